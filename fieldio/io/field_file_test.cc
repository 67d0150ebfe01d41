#include "fieldio/io/field_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/suite/nc4to8.h"
#include "fieldio/suite/putfld2.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;
using testing::Bytes;
using testing::FileImage;
using Label = std::array<std::int64_t, 8>;

Label grid(std::int64_t nstep, std::int64_t dim1, std::int64_t dim2, std::int64_t npack) {
  return {nc4to8("GRID"), nstep, nc4to8("TEMP"), 500, dim1, dim2, 0, npack};
}

// Opens `path` for reading or for writing (created, emptied).
int open_for(const std::string& path, bool write) {
  return write ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

struct Read {
  std::vector<Status> results;  // ok with the field read, then the failure
  std::vector<Label> labels;
  std::vector<std::vector<double>> values;
};

// Reads fields until the reader says anything but ok.
Read read_all(int fd, const std::string& name) {
  FieldReader reader(fd, name);
  Read out;
  std::vector<double> values(kMaxValues);
  for (;;) {
    Label label{};
    const runtime::Result<FieldValues> r = reader.next(label, values);
    if (!r.ok()) {
      out.results.push_back(r.status());
      return out;
    }
    out.results.push_back(Status(Code::ok, r->field));
    out.labels.push_back(label);
    out.values.emplace_back(values.begin(), values.begin() + r->count);
  }
}

TEST(FieldReader, ReadsEveryFieldThenACleanEnd) {
  const std::string path = testing::temp_path("reader_fields");
  // A density-1 field of two values, then a density-0 field of one word.
  FileImage image;
  image.label("GRID", 10, "TEMP", 500, 2, 1, 0, 1)
      .record({std::bit_cast<std::int64_t>(1.5), std::bit_cast<std::int64_t>(-0.0)})
      .label("GRID", 20, "TEMP", 500, 1, 1, 0, 0)
      .record({std::bit_cast<std::int64_t>(-0.0)});
  testing::write_file(path, image.bytes());
  const int fd = open_for(path, false);
  ASSERT_GE(fd, 0);
  const Read got = read_all(fd, "in.fld");
  ::close(fd);
  std::remove(path.c_str());
  ASSERT_EQ(got.results.size(), 3u);
  EXPECT_EQ(got.results[2].code(), Code::end);
  EXPECT_EQ(got.results[2].reason(), "");
  EXPECT_EQ(got.labels[0], grid(10, 2, 1, 1));
  EXPECT_EQ(got.labels[1], grid(20, 1, 1, 0));
  // Density 1 reads a negative zero as zero; density 0 keeps the word.
  EXPECT_EQ(std::bit_cast<std::int64_t>(got.values[0][1]), 0);
  EXPECT_EQ(got.values[0][0], 1.5);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.values[1][0]), 0x8000000000000000u);
}

// A wild label and a field too large come back as outcomes with the field
// where they start and the reason in the programs' words; the process goes
// on.  Damage is the corpus's (odd_files_test.cc).
TEST(FieldReader, FaultsAreOutcomesWithTheirField) {
  FileImage good;
  good.label("GRID", 1, "TEMP", 1, 1, 1, 0, 1).record({std::bit_cast<std::int64_t>(2.0)});
  FileImage wild = good;
  wild.label("GRID", 2, "TEMP", 1, 1, 1, 0, 33).record({0});
  FileImage cut_huge = good;
  cut_huge.label("GRID", 2, "TEMP", 1, 720, 360, 0, 1);
  FileImage huge = cut_huge;
  huge.record(std::vector<std::int64_t>(720 * 360, 0));
  FileImage dense = good;
  dense.label("GRID", 2, "TEMP", 1, 300, 300, 0, 32).record(std::vector<std::int64_t>(2 + 2813, 0));
  struct Case {
    const char* what;
    Bytes bytes;
    Code outcome;
    std::int64_t field;
    std::string reason;
  } cases[] = {
      {"density 33", wild.bytes(), Code::bad_density, 2,
       "a label's packing density 33 is outside -32..32"},
      {"record longer than the buffer", huge.bytes(), Code::too_large, 2,
       "a data record of 259200 words is longer than the 65341-word record buffer"},
      {"more values than the array", dense.bytes(), Code::too_large, 2,
       "a field holds 90000 values, more than the 65341 the array holds"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::temp_path("reader_faults");
    testing::write_file(path, c.bytes);
    const int fd = open_for(path, false);
    ASSERT_GE(fd, 0);
    const Read got = read_all(fd, "in.fld");
    ::close(fd);
    std::remove(path.c_str());
    ASSERT_EQ(got.results.size(), 2u) << c.what;
    EXPECT_EQ(got.results[1].code(), c.outcome) << c.what;
    EXPECT_EQ(got.results[1].number(), c.field) << c.what;
    EXPECT_EQ(got.results[1].reason(), c.reason) << c.what;
  }
}

TEST(FieldReader, EveryCutIsDamageOrACleanEnd) {
  FileImage image;
  image.label("GRID", 1, "TEMP", 1, 2, 1, 0, 2).record({0, 0x4000000000000000, 0x0000FFFF00000000});
  image.label("CHAR", 2, "TEXT", 0, 1, 1, 0, 1).marker(8).raw("HGFEDCBA").marker(8);
  const Bytes whole = image.bytes();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string path = testing::temp_path("reader_cut");
    testing::write_file(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    const int fd = open_for(path, false);
    ASSERT_GE(fd, 0);
    const Read got = read_all(fd, "in.fld");
    ::close(fd);
    std::remove(path.c_str());
    const Status& last = got.results.back();
    // 0 bytes and the end of the first field are clean ends.
    const bool clean = cut == 0 || cut == 72 + 32;
    EXPECT_EQ(last.code(), clean ? Code::end : Code::damaged) << cut;
    EXPECT_EQ(last.number(), cut < 72 + 32 ? 1 : 2) << cut;
  }
}

TEST(FieldReader, ReadsAPipeThatDeliversSlowly) {
  FileImage image;
  for (int k = 1; k <= 3; ++k) {
    image.label("GRID", k, "TEMP", 1, 3, 1, 0, 1)
        .record({std::bit_cast<std::int64_t>(1.0 * k), std::bit_cast<std::int64_t>(2.0 * k),
                 std::bit_cast<std::int64_t>(3.0 * k)});
  }
  const Bytes bytes = image.bytes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&bytes, out = fds[1]] {
    // Seven bytes at a time: every marker and word arrives in pieces.
    for (std::size_t i = 0; i < bytes.size(); i += 7) {
      const std::size_t n = std::min<std::size_t>(7, bytes.size() - i);
      if (::write(out, bytes.data() + i, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(out);
  });
  const Read got = read_all(fds[0], "pipe");
  writer.join();
  ::close(fds[0]);
  ASSERT_EQ(got.results.size(), 4u);
  EXPECT_EQ(got.results[3].code(), Code::end);
  EXPECT_EQ(got.values[2], (std::vector<double>{3.0, 6.0, 9.0}));
}

// The writer and the suite's putfld2 give the same bytes at every density,
// and the reader gets back what the writer says it wrote.
TEST(FieldWriter, SameBytesAsTheSuiteWriterAtEveryDensity) {
  std::vector<double> field(12);
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = 250.0 + 3.25 * static_cast<double>(i);
  field[5] = 1.E38;
  for (std::int64_t density : {0, 1, 2, 3, 4, 7, -2}) {
    const std::string core_path = testing::temp_path("writer_core");
    const std::string suite_path = testing::temp_path("writer_suite");
    Label label = grid(1, 4, 3, density);
    std::vector<double> core_values = field;
    const int fd = open_for(core_path, true);
    ASSERT_GE(fd, 0);
    Status r;
    {
      FieldWriter writer(fd, "out.fld");
      r = writer.write(label, core_values);
    }
    ::close(fd);
    EXPECT_TRUE(r.ok()) << r.reason();

    runtime::init_streams();
    runtime::open_unit(6, "/dev/null", runtime::FileKind::text);
    runtime::open_unit(3, suite_path, runtime::FileKind::binary);
    std::vector<std::int64_t> ibuf(kRecordBufferWords);
    const Label original = grid(1, 4, 3, density);
    std::copy(original.begin(), original.end(), ibuf.begin());
    std::vector<double> suite_values = field;
    PackerMessages messages;
    putfld2(3, suite_values, ibuf, kMaxValues, messages);
    ASSERT_TRUE(runtime::flush_close_all().ok());
    runtime::init_streams();

    EXPECT_EQ(testing::read_file(core_path), testing::read_file(suite_path)) << density;
    EXPECT_EQ(core_values, suite_values) << density;
    // Capped at 4; range packing leaves the density positive.
    const std::int64_t capped = std::clamp<std::int64_t>(density, -4, 4);
    EXPECT_EQ(label[7], capped <= -2 ? -capped : capped) << density;

    const int in = open_for(core_path, false);
    const Read back = read_all(in, "out.fld");
    ::close(in);
    ASSERT_EQ(back.results.size(), 2u) << density;
    EXPECT_EQ(back.values[0], core_values) << density;
    std::remove(core_path.c_str());
    std::remove(suite_path.c_str());
  }
}

TEST(FieldWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    Label label;
    std::size_t values;
    Code outcome;
  } cases[] = {
      {"dimensions that overflow", grid(1, INT64_MAX, 2, 1), 2, Code::bad_dimensions},
      // 2^29 values: a data record of 2^32 bytes, more than a marker states.
      {"more values than a data record holds", grid(1, 32768, 16384, 1), 2, Code::too_large},
      {"fewer values than the label", grid(1, 3, 2, 1), 5, Code::misfit},
  };
  for (const Case& c : cases) {
    const std::string path = testing::temp_path("writer_refuse");
    const int fd = open_for(path, true);
    ASSERT_GE(fd, 0);
    std::vector<double> values(c.values, 1.0);
    Label label = c.label;
    Status r;
    {
      FieldWriter writer(fd, "out.fld");
      r = writer.write(label, values);
    }
    ::close(fd);
    EXPECT_EQ(r.code(), c.outcome) << c.what;
    EXPECT_FALSE(r.reason().empty()) << c.what;
    EXPECT_TRUE(testing::read_file(path).empty()) << c.what;
    std::remove(path.c_str());
  }
}

// Range packing scales values between the smallest and the largest: an
// infinity, a NaN or a range wider than the largest real cannot be packed,
// and the writer refuses them at every density that range-packs rather than
// write a record that reads back as something else.  Density 1 stores the
// same values bit for bit.
TEST(FieldWriter, RefusesValuesRangePackingCannotHold) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<double> values;
    const char* reason;
  } cases[] = {
      {"an infinity", {1.0, kInf}, "range packing cannot hold an infinity or a NaN"},
      {"a negative infinity", {-kInf, 1.0}, "range packing cannot hold an infinity or a NaN"},
      {"a NaN",
       {std::numeric_limits<double>::quiet_NaN(), 1.0},
       "range packing cannot hold an infinity or a NaN"},
      {"a range of -1e308 to 1e308",
       {-1e308, 1e308},
       "the range of the values overflows range packing: it is wider than the largest real"},
  };
  for (const auto& c : cases) {
    for (std::int64_t density : {2, 3, 4, 1}) {
      SCOPED_TRACE(std::string(c.what) + " at density " + std::to_string(density));
      const std::string path = testing::temp_path("writer_unpackable");
      const int fd = open_for(path, true);
      ASSERT_GE(fd, 0);
      std::vector<double> values = c.values;
      Label label = grid(1, 2, 1, density);
      Status r;
      {
        FieldWriter writer(fd, "out.fld");
        r = writer.write(label, values);
      }
      ::close(fd);
      const testing::Bytes written = testing::read_file(path);
      std::remove(path.c_str());
      if (density == 1) {
        EXPECT_TRUE(r.ok()) << r.reason();
        EXPECT_EQ(written.size(), 72u + 4 + 16 + 4);
        continue;
      }
      EXPECT_EQ(r.code(), Code::unpackable);
      EXPECT_EQ(r.number(), 1);
      EXPECT_EQ(r.reason(), c.reason);
      EXPECT_TRUE(written.empty());
    }
  }
}

// Under a file size limit the file ends after the last whole field.
TEST(FieldWriter, AFailedWriteLeavesOnlyWholeFields) {
  const std::string path = testing::temp_path("writer_limit");
  auto body = [&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Each field: 72-byte label record and 8 + 8*100 + ... bytes of data.
    rlimit limit{2000, 2000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = open_for(path, true);
    FieldWriter writer(fd, "out.fld");
    std::vector<double> values(100, 7.0);
    for (std::int64_t k = 1;; ++k) {
      Label label = grid(k, 10, 10, 1);
      const Status r = writer.write(label, values);
      if (!r.ok()) {
        struct stat st {};
        ::fstat(fd, &st);
        // Two whole fields of 72 + 808 bytes fit in 2000 bytes, the third not.
        const bool whole =
            r.is(Code::write_failed) && r.number() == 3 && st.st_size == 2 * (72 + 808) &&
            r.reason().find("it holds the 2 fields written before") != std::string::npos;
        std::_Exit(whole ? 0 : 1);
      }
    }
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace topbin::fieldio
