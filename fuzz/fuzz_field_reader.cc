// Arbitrary bytes as a field file: every field is read and unpacked until the
// reader reports anything but a field.  The run must end at a clean end or
// at another outcome that names the field after the last one read, with its
// reason; never by a crash or undefined behaviour.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "fieldio/format/layout.h"
#include "fieldio/io/field_file.h"
#include "fuzz/fuzz_harness.h"

namespace {

using topbin::fieldio::kMaxValues;
using topbin::fuzz::check;
using topbin::runtime::Code;

double values[kMaxValues];

void read_every_field(int fd) {
  topbin::fieldio::FieldReader reader(fd, "input.fld");
  std::int64_t label[8];
  std::int64_t fields = 0;
  for (;;) {
    const auto r = reader.next(label, values);
    const std::int64_t field = r.ok() ? r->field : r.status().number();
    check(field == fields + 1, "outcome reported at the wrong field");
    if (!r.ok()) {
      const topbin::runtime::Status& s = r.status();
      check(!s.is(Code::write_failed) && !s.is(Code::label_write_failed),
            "a reader reported a failed write");
      check(s.is(Code::end) || !s.reason().empty(), "a failed read without a reason");
      check(!s.is(Code::end) || s.reason().empty(), "a clean end with a reason");
      return;
    }
    check(r->count >= 0 && r->count <= kMaxValues, "a field count outside the values' room");
    ++fields;
  }
}

}  // namespace

extern "C" int TOPBIN_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const int fd = topbin::fuzz::scratch_fd(data, size);
  read_every_field(fd);
  ::close(fd);
  return 0;
}
