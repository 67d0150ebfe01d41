// The next fields of a binary unit, framed ahead and handed out to be read in
// pieces (split_field.h) by several threads, while the unit's own reader
// stands aside.
//
// The reader keeps what taking fields that way changes on the unit: where
// the next field starts, the read-ahead of the unit's reader (dropped while
// fields are taken here, since the descriptor's offset is then out of date),
// and the unit's record count.  Whenever fewer fields are taken than were
// asked for, the unit is handed back standing at the label record of the
// first field not taken, so that the one-thread reader (read_field) reads
// that field, from the same place, and reports whatever it finds.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/format/layout.h"
#include "fieldio/io/split_field.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Fields framed at once, with their labels in memory form.
struct FieldBatch {
  static constexpr std::int64_t kMaxFields = 32;
  std::int64_t count = 0;
  SplitField fields[kMaxFields];
  std::int64_t labels[kMaxFields][kLabelWords] = {};
};

class SplitReader {
 public:
  SplitReader() = default;
  // For binary unit `unit`, whose fields hold `values` values each, read
  // through a record buffer with `room` data words behind the label.
  // usable() is false, and frame() frames nothing, when the unit is not a
  // regular file, when it is the file of `written_unit` (a file the run also
  // writes must be read when the one-thread reader would read it), or when
  // the fields have fewer values than kSplitMinValues.
  SplitReader(std::int64_t unit, std::int64_t written_unit, std::int64_t values, std::int64_t room);

  [[nodiscard]] bool usable() const { return usable_; }
  // No more fields are framed here: the unit stays with the one-thread
  // reader.
  void disable() { usable_ = false; }

  // Frames up to `count` fields (at most FieldBatch::kMaxFields) from where
  // the unit stands: those that plan_split_field accepts, up to the first it
  // does not.  Reads their labels and markers, never their values.  Returns
  // how many.  Every frame() is followed by take(), which hands the unit
  // back when the batch holds fewer fields than were asked for (none
  // included).
  [[nodiscard]] std::int64_t frame(std::int64_t count, FieldBatch& batch);

  // The first `taken` fields of the batch framed last have been read: they
  // are counted on the unit (two records each) and the label of the last
  // goes to label[0..7].  When `taken` is less than frame() was asked for,
  // the unit is handed back at the first field not taken.  Fails
  // (read_failed, with errno) only when the unit cannot be positioned
  // there.
  [[nodiscard]] runtime::Status take(const FieldBatch& batch, std::int64_t taken,
                                     std::span<std::int64_t> label);

  // Hands the unit back to the one-thread reader, standing at the first
  // field not taken here, without framing anything; the next frame() takes
  // over from where that reader then stands.  Fails as take() does.
  [[nodiscard]] runtime::Status hand_back() { return give_back(next_); }

 private:
  // Hands the unit back standing at `offset`.
  [[nodiscard]] runtime::Status give_back(std::int64_t offset);

  bool usable_ = false;
  std::int64_t unit_ = 0;
  std::int64_t values_ = 0;
  std::int64_t room_ = 0;
  // While `owned`, fields are framed from `next` and the unit's read-ahead is
  // dropped.
  bool owned_ = false;
  std::int64_t next_ = 0;
  // Of the last frame(): where it started and how many fields it was asked
  // for.
  std::int64_t start_ = 0;
  std::int64_t asked_ = 0;
};

}  // namespace topbin::fieldio
