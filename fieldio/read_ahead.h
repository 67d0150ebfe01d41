// Reading the fields of an input unit ahead, on a second thread, so that the
// system's copy of the input and the decoding of packed records overlap the
// caller's work on the fields before.
//
// What the caller sees is exactly what getfld2(unit, g, kAny, kAny, kAny,
// kAny, ibuf, kMaxValues, ok) would give it, field after field: the same
// labels and values, and the same lines and stops at the same field.  The
// thread only reads and decodes; everything that prints or stops happens on
// the caller's thread when it reaches that field:
// - a read error, damage or a label that cannot be used travels as the
//   search's result and is reported at its turn;
// - a packed record is decoded with floating-point traps masked; when the
//   decoding raised invalid, divide-by-zero or overflow, the caller decodes
//   it again at its turn with its own traps, which then stop the run there.
//
// The fields wait in a few fixed slots (a label and 65341-word record
// buffer and a 65341-value array each), allocated at start; nothing is
// allocated per field.  The thread ends by itself after the last field, the
// end of the input or the first fault.  A stop of the run (xit, a trap) ends
// the process without waiting for it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace topbin::fieldio {

class ReadAhead {
 public:
  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading binary unit `unit` from where it stands, which must be
  // where nothing has been read yet (after its rewind).  Returns false, with
  // nothing read, when the thread cannot be had; the caller then reads with
  // getfld2.
  bool start(std::int64_t unit);

  // The next field: its label into label[0..8), and in `values` its values,
  // which stay valid until the next call.  False at the end of the input or
  // after damage (last_read(unit) tells which, as after getfld2).  Prints and
  // stops as getfld2 does.
  bool next(std::span<std::int64_t, 8> label, std::span<const double>& values);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace topbin::fieldio
