// The output field file (unit 2) of the chunk loop: one field per chunk.
#pragma once

#include <cstdint>
#include <span>

#include "driver/mixed_chunk.h"
#include "driver/two_threads.h"
#include "fieldio/suite/recpk2.h"
#include "fieldio/suite/recput.h"
#include "runtime/run_array.h"
#include "runtime/task_hand_off.h"

namespace topbin::driver {

// Writes the chunks' maxima.  When two threads read the run and the output
// is a regular file, a field's write goes to the helper thread (its pack
// too, by pieces, when the field allows): it is packed into the output's
// own buffer, allocated once at the first field, and the main thread goes
// on reading while the helper writes.  A write so handed over is pending
// until the next call here, which first finishes it: it waits for the
// helper and reports a failed write with the listing line, message and
// status of a write on one thread.  settle() does only that, for whoever is
// about to let anything of the run be seen (print, stop, read on one
// thread).
//
// While a write is pending the main thread keeps the termination signals
// blocked (from FieldPut::begin to FieldPut::finish), so that their handler,
// which runs on the main thread, always finds the output ending at a whole
// field; a signal is then delivered at most one batch of records late.
class OutputFields {
 public:
  // For fields of up to `capacity` values; `two` must outlive this.
  OutputFields(std::int64_t capacity, TwoThreads& two) : capacity_(capacity), two_(two) {}
  // Waits for a write still on the helper without finishing it (a run ends
  // through settle(), which reports it).
  ~OutputFields();
  OutputFields(const OutputFields&) = delete;
  OutputFields& operator=(const OutputFields&) = delete;

  // Writes `values` as output field `field` (counted from 1) under the label
  // at the head of `record_buffer`, which holds on return what it held.
  // First warns, each once per run, that the chunk mixes names or levels
  // (`chunk`), and that range packing loses the field's present values
  // (looking at its first `checked` values).
  void write(std::int64_t field, std::span<double> values, std::span<std::int64_t> record_buffer,
             std::int64_t checked, const MixedChunk& chunk);

  // Finishes the write handed to the helper, if any.
  void settle();

 private:
  // The write handed to the helper.
  class WriteTask final : public runtime::HelperTask {
   public:
    explicit WriteTask(fieldio::FieldPut& put) : put_(put) {}
    void run_task() noexcept override { put_.write(); }

   private:
    fieldio::FieldPut& put_;
  };

  // True when the fields are written on the helper: two threads are in
  // use, the output is a regular file (the termination signals may then
  // wait for a whole field), and its buffer could be had.  Decided at the
  // first field written.
  bool on_helper();
  bool warn_lost_values(std::int64_t field, std::span<const double> values,
                        std::span<const std::int64_t> label, std::int64_t checked,
                        const fieldio::RangeScan* scan) const;

  const std::int64_t capacity_;
  TwoThreads& two_;
  enum class Overlap { undecided, yes, no };
  Overlap overlap_ = Overlap::undecided;
  runtime::RunArray<std::int64_t> buffer_;  // the helper's: label and data words
  fieldio::FieldPut put_;
  // The packer's once-per-run notes (density capped, density 3).
  fieldio::PackerMessages messages_;
  WriteTask write_{put_};
  bool handed_off_ = false;
  bool warned_mixed_ = false;
  bool warned_packing_ = false;
};

}  // namespace topbin::driver
