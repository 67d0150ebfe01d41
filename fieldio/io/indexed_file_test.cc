// An indexed file read by several threads at once, closed while they read:
// every read gives the opened file's values or Code::closed, never the
// values of a file opened after the close on the same descriptor number.
// Run under the thread sanitizer (make tsan), this is the Python package's
// use of the field layer: many threads reading one data set.
#include "fieldio/io/indexed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/suite/nc4to8.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;

constexpr int kFields = 200;
constexpr int kValues = 64;

// kFields fields of kValues values, every value `value`.
std::string constant_file(double value) {
  std::vector<double> values(kValues, value);
  std::string image;
  for (int step = 1; step <= kFields; ++step) {
    image += testing::field1(testing::grid(step, kValues, 1, 1), values);
  }
  return image;
}

// Where field k's values start: fields of equal size, after the label
// record and the data record's marker.
std::int64_t data_offset(int k) {
  const std::int64_t field_bytes = 72 + 8 + 8 * kValues;
  return k * field_bytes + 72 + 4;
}

TEST(IndexedFile, ReadsRacingCloseNeverSeeAnotherFile) {
  const std::string a = testing::temp_path("indexed-a");
  const std::string b = testing::temp_path("indexed-b");
  testing::write_text(a, constant_file(1.0));
  testing::write_text(b, constant_file(2.0));
  const std::vector<std::int64_t> label = {nc4to8("GRID"), 1, nc4to8("TEMP"), 1, kValues, 1, 0, 1};
  for (int trial = 0; trial < 20; ++trial) {
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    runtime::Result<std::unique_ptr<IndexedFile>> adopted = IndexedFile::adopt(fd);
    ASSERT_TRUE(adopted.ok());
    IndexedFile& file = *adopted.value();
    std::atomic<int> started{0};
    std::atomic<int> foreign{0};
    std::atomic<int> closed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
      readers.emplace_back([&] {
        std::vector<std::int64_t> buffer(static_cast<std::size_t>(kMaxValues));
        std::vector<double> out(kValues);
        started.fetch_add(1);
        for (int round = 0; round < 5; ++round) {
          for (int k = 0; k < kFields; ++k) {
            // The kind words are asked for from every thread, the first
            // use of nc4to8 among them.
            EXPECT_FALSE(is_text_kind(nc4to8("GRID")));
            const Status s = file.read([&](const ByteSource& bytes) {
              return read_field_at(bytes, label, data_offset(k), buffer, out, k + 1, "f");
            });
            if (s.is(Code::closed)) {
              closed.fetch_add(1);
              return;
            }
            ASSERT_TRUE(s.ok()) << s.reason();
            for (double v : out) {
              if (v != 1.0) foreign.fetch_add(1);
            }
          }
        }
      });
    }
    while (started.load() < 3) std::this_thread::yield();
    file.close();
    // The descriptor number just freed goes to the other file.
    const int other = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::thread& t : readers) t.join();
    ::close(other);
    EXPECT_EQ(foreign.load(), 0) << "trial " << trial;
    std::vector<double> out(kValues);
    std::vector<std::int64_t> buffer(static_cast<std::size_t>(kMaxValues));
    EXPECT_TRUE(file.read([&](const ByteSource& bytes) {
                      return read_field_at(bytes, label, data_offset(0), buffer, out, 1, "f");
                    })
                    .is(Code::closed));
  }
}

TEST(IndexedFile, AFileRewrittenInPlaceIsChanged) {
  const std::string a = testing::temp_path("indexed-changed");
  testing::write_text(a, constant_file(1.0));
  const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  runtime::Result<std::unique_ptr<IndexedFile>> adopted = IndexedFile::adopt(fd);
  ASSERT_TRUE(adopted.ok());
  const auto ok = [](const ByteSource&) { return Status(); };
  EXPECT_TRUE(adopted.value()->read(ok).ok());
  testing::write_text(a, constant_file(1.0) + "more");
  EXPECT_TRUE(adopted.value()->read(ok).is(Code::changed));
  // A descriptor that is not open cannot be adopted.
  EXPECT_TRUE(IndexedFile::adopt(-1).status().is(Code::read_failed));
}

// Files dated far from now (by hand, or by another machine's clock), as far
// as a time stamp goes, are adopted at once with their stamps as they are,
// and a rewrite still shows.
TEST(IndexedFile, FilesDatedFarFromNowAreAdoptedAtOnce) {
  const std::string a = testing::temp_path("indexed-dated");
  for (const std::int64_t seconds : {std::int64_t{-4102444800}, std::int64_t{0},
                                     std::int64_t{32503680000}, std::int64_t{1} << 62}) {
    testing::write_text(a, constant_file(1.0));
    const timespec when[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, a.c_str(), when, 0) != 0) continue;  // a date the file system refuses
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    runtime::Result<std::unique_ptr<IndexedFile>> adopted = IndexedFile::adopt(fd);
    ASSERT_TRUE(adopted.ok()) << seconds;
    const auto ok = [](const ByteSource&) { return Status(); };
    EXPECT_TRUE(adopted.value()->read(ok).ok()) << seconds;
    testing::write_text(a, constant_file(1.0) + "more");
    EXPECT_TRUE(adopted.value()->read(ok).is(Code::changed)) << seconds;
  }
}

// Writes `bytes` over the start of `path` in place (no truncation), or cuts
// the file to `cut` bytes when `cut` >= 0.
void rewrite_in_place(const std::string& path, const std::string& bytes, std::int64_t cut = -1) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (cut >= 0) {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(cut)), 0);
  } else {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fd);
}

// One read of many fields (as a load of a data set is) meets a rewrite of
// the file in place between two of its fields, or just after its last: the
// look after every positioned read and the one when the read is over make
// it Code::changed, and no field of the other content is kept as read.
TEST(IndexedFile, ARewriteDuringOneReadOfManyFieldsIsChanged) {
  struct Case {
    const char* what;
    int rewrite_after;  // fields read before the rewrite
    bool cut;           // the rewrite cuts the file to 3 fields
    int read_ok;        // fields that read ok before the failure
  };
  const Case cases[] = {
      {"same size, between fields 3 and 4", 3, false, 3},
      {"same size, after the last field", kFields, false, kFields},
      {"cut short, between fields 3 and 4", 3, true, 3},
      {"same size, before the first field", 0, false, 0},
  };
  const std::vector<std::int64_t> label = {nc4to8("GRID"), 1, nc4to8("TEMP"), 1, kValues, 1, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = testing::temp_path("indexed-rewritten");
    testing::write_text(a, constant_file(1.0));
    // An old modification time, so that the rewrite moves it on any file
    // system, however coarse its clock.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), old_times, 0), 0);
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    runtime::Result<std::unique_ptr<IndexedFile>> adopted = IndexedFile::adopt(fd);
    ASSERT_TRUE(adopted.ok());
    std::vector<std::int64_t> buffer(static_cast<std::size_t>(kMaxValues));
    std::vector<double> out(kValues);
    int read_ok = 0;
    int foreign = 0;
    const std::string other = constant_file(2.0);
    const Status s = adopted.value()->read([&](const ByteSource& bytes) {
      for (int k = 0; k <= kFields; ++k) {
        if (k == c.rewrite_after) rewrite_in_place(a, other, c.cut ? data_offset(3) - 76 : -1);
        if (k == kFields) break;
        const Status field = read_field_at(bytes, label, data_offset(k), buffer, out, k + 1, a);
        if (!field.ok()) return field;
        ++read_ok;
        for (double v : out) foreign += v != 1.0;
      }
      return Status();
    });
    EXPECT_TRUE(s.is(Code::changed)) << s.reason();
    EXPECT_EQ(read_ok, c.read_ok);
    EXPECT_EQ(foreign, 0);
    ::unlink(a.c_str());
  }
}

}  // namespace
}  // namespace topbin::fieldio
