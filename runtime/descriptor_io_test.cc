#include "runtime/descriptor_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace topbin::runtime {
namespace {

// The reader follows the descriptor's offset through its own reads, skips
// and seeks instead of asking the system each time: after every step of
// a mixed walk, offset() must be where the bytes taken say the reader
// stands, and the next bytes must be the file's bytes from there.
TEST(DescriptorReader, OffsetFollowsEveryReadSkipAndSeek) {
  constexpr std::size_t kSize = (std::size_t{3} << 20) + 12345;
  testing::Bytes bytes(kSize);
  for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<unsigned char>((i * 131) >> 3);
  const std::string path = testing::temp_path("descriptor_reader");
  testing::write_file(path, bytes);

  enum class Op { take, skip, fill, seek, moved_elsewhere };
  struct Step {
    Op op;
    std::int64_t amount;  // bytes to take, skip or fill; the offset of a seek or move
  };
  const Step walk[] = {
      {Op::take, 8},      {Op::take, 100000},          {Op::fill, 40},
      {Op::skip, 16},     {Op::skip, 2000000},         {Op::take, 3},
      {Op::seek, 777},    {Op::take, 20000},           {Op::fill, 1 << 20},
      {Op::take, 500000}, {Op::moved_elsewhere, 4096}, {Op::take, 17},
      {Op::skip, 600000}, {Op::take, 262144},          {Op::seek, 0},
      {Op::take, 1},
  };
  for (const bool seekable : {true, false}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    DescriptorReader reader(fd, seekable);
    EXPECT_TRUE(reader.regular_file());
    std::int64_t at = 0;
    std::vector<unsigned char> got;
    int step = 0;
    for (const Step& s : walk) {
      ++step;
      switch (s.op) {
        case Op::take:
          got.resize(static_cast<std::size_t>(s.amount));
          ASSERT_TRUE(reader.take(got.data(), got.size()).ok()) << step;
          for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], bytes[static_cast<std::size_t>(at) + i]) << "step " << step;
          }
          at += s.amount;
          break;
        case Op::skip:
          ASSERT_TRUE(reader.skip(static_cast<std::uint64_t>(s.amount)).ok()) << step;
          at += s.amount;
          break;
        case Op::fill:
          ASSERT_TRUE(reader.fill(static_cast<std::size_t>(s.amount)).ok()) << step;
          break;
        case Op::seek:
          ASSERT_TRUE(reader.seek(s.amount).ok()) << step;
          at = s.amount;
          break;
        case Op::moved_elsewhere:
          // Someone else moves the descriptor and tells the reader.
          ASSERT_EQ(::lseek(fd, static_cast<off_t>(s.amount), SEEK_SET), s.amount);
          reader.drop();
          at = s.amount;
          break;
      }
      EXPECT_EQ(reader.offset().value(), at) << "seekable " << seekable << ", step " << step;
    }
    // A skip past the end leaves the reader at the end.
    EXPECT_TRUE(reader.skip(kSize).is(Code::end));
    if (seekable) {
      EXPECT_EQ(reader.offset().value(), static_cast<std::int64_t>(kSize));
    }
    ::close(fd);
  }
}

TEST(DescriptorReader, APipeIsNoRegularFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const DescriptorReader reader(fds[0], false);
  EXPECT_FALSE(reader.regular_file());
  const Result<std::int64_t> offset = reader.offset();
  EXPECT_TRUE(offset.status().is(Code::read_failed));
  EXPECT_EQ(offset.status().error(), ESPIPE);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace topbin::runtime
