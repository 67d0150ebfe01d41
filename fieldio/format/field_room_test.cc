/*
 * Checks how much array room is asked for on the strength of a file's first field, and that asking
 * leaves the reader where it stood. A table of byte images runs through room_of_file, which writes
 * each to a temporary file, and the room is compared with kMaxValues or with the field's own size.
 * A second test asks the same of a pipe, where bytes once taken could not be read again.
 */
#include "fieldio/format/field_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "fieldio/format/layout.h"
#include "fieldio/io/field_io.h"
#include "runtime/descriptor_io.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::data_record;
using testing::grid;
using testing::label_record;
using testing::marker;

// The room asked for a file holding `bytes`, and whether the reader still
// stands at its first byte afterwards.
std::int64_t room_of_file(const std::string& bytes, bool& unmoved) {
  testing::TempDir dir("field_room_test");
  dir.write("f.fld", bytes);
  const int fd = ::open(dir.file("f.fld").c_str(), O_RDONLY);
  runtime::DescriptorReader reader(fd, true);
  const std::int64_t room = first_field_room(reader);
  const runtime::Result<std::int64_t> at = reader.offset();
  // A failed offset() counts as moved, so the caller's check cannot pass on an unknown position.
  unmoved = at.ok() && at.value() == 0;
  ::close(fd);
  return room;
}

TEST(FirstFieldRoom, TrustsOnlyAFieldWhoseFramingConfirmsItsSize) {
  const std::string big_label = label_record(grid(1, 720, 360, 1));
  const std::int64_t big_bytes = 720 * 360 * 8;
  const std::string big_data = marker(static_cast<std::uint32_t>(big_bytes)) +
                               std::string(big_bytes, '\0') +
                               marker(static_cast<std::uint32_t>(big_bytes));
  // At 720 x 360 and density 1 there are 259200 values in as many words. At 1440 x 721 and density
  // 4 there are 1038240 values in 2 + 259560 words, so the value count decides. For the unequal
  // markers, substr(0, 68) keeps the leading marker and the 64 label bytes, and 65 stands where
  // the closing 64 was.
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t room;
  } cases[] = {
      {"an empty file", "", kMaxValues},
      {"a small field", label_record(grid(1, 2, 2, 1)) + data_record({0, 0, 0, 0}), kMaxValues},
      {"a 720 x 360 field at density 1", big_label + big_data, 720 * 360},
      {"a 1440 x 721 field at density 4: values, not data words",
       label_record(grid(1, 1440, 721, 4)) + marker(8 * (2 + 1440 * 721 / 4)) +
           std::string(8 * (2 + 1440 * 721 / 4), '\0') + marker(8 * (2 + 1440 * 721 / 4)),
       1440 * 721},
      {"a large label with no data record", big_label, kMaxValues},
      {"a data marker shorter than the label requires",
       big_label + marker(8) + std::string(8, '\0') + marker(8), kMaxValues},
      {"a data record cut by the end of the file", (big_label + big_data).substr(0, 100000),
       kMaxValues},
      {"a label record of 7 words", marker(56) + std::string(56, '\0') + marker(56), kMaxValues},
      {"unequal label markers", big_label.substr(0, 68) + marker(65) + big_data, kMaxValues},
      {"absurd dimensions, 2^31 x 2^31",
       label_record(grid(1, std::int64_t{1} << 31, std::int64_t{1} << 31, 1)) + data_record({0}),
       kMaxValues},
      {"a density out of range", label_record(grid(1, 720, 360, 33)) + big_data, kMaxValues},
  };
  for (const Case& c : cases) {
    bool unmoved = false;
    EXPECT_EQ(room_of_file(c.bytes, unmoved), c.room) << c.what;
    EXPECT_TRUE(unmoved) << c.what;
  }
}

// Only 76 bytes go in, the 72 of the label record and the data marker, so the room has to come
// from these alone.
TEST(FirstFieldRoom, LooksAtAPipeWithoutConsumingIt) {
  const std::string label = label_record(grid(1, 720, 360, 1));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    const std::string head = label + marker(720 * 360 * 8);
    static_cast<void>(::write(fds[1], head.data(), head.size()));
    ::close(fds[1]);
  });
  runtime::DescriptorReader reader(fds[0], false);
  EXPECT_EQ(first_field_room(reader), 720 * 360);
  writer.join();
  // The label record is still to be read, from the read-ahead.
  unsigned char first[4] = {};
  EXPECT_TRUE(reader.take(first, 4).ok());
  // The low byte of the label's length marker comes first: 8 words of 8 bytes make 64.
  EXPECT_EQ(first[0], 64);
  ::close(fds[0]);
}

}  // namespace
}  // namespace topbin::fieldio
