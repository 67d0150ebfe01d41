#include "testing/odd_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "testing/file_image.h"

namespace topbin::testing {
namespace {

// A whole field of `dim1` x `dim2` plain reals at density 1, value i being
// step + i / 8, with a data record of `words` words (the label requires
// dim1 x dim2; fewer is damage, more a legal surplus).
std::string plain(std::int64_t step, std::int64_t dim1, std::int64_t dim2, std::int64_t words) {
  std::vector<double> values(static_cast<std::size_t>(words));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<double>(step) + static_cast<double>(i % 64) / 8.0;
  }
  return field1(grid(step, dim1, dim2, 1), values);
}
std::string plain(std::int64_t step, std::int64_t dim1, std::int64_t dim2) {
  return plain(step, dim1, dim2, dim1 * dim2);
}

// The small field of two values: 72 + 4 + 16 + 4 = 96 bytes.
std::string small(std::int64_t step) { return plain(step, 2, 1); }
constexpr std::size_t kSmall = 96;

// A field that the two threads split: 80 x 64 = 5120 values, 41040 bytes.
std::string medium(std::int64_t step) { return plain(step, 80, 64); }
constexpr std::size_t kMedium = 72 + 4 + 5120 * 8 + 4;

// A field larger than the arrays' least room of 65341 values: 300 x 300.
std::string large(std::int64_t step) { return plain(step, 300, 300); }

// `bytes` with the 4-byte marker at `at` replaced by `value`.
std::string with_marker(std::string bytes, std::size_t at, std::uint32_t value) {
  bytes.replace(at, 4, marker(value));
  return bytes;
}

// A label record of `words` words: the 8 of a grid label of two values,
// cut to `words` or followed by words of junk.
std::string label_of(std::int64_t step, std::size_t words) {
  const std::string eight = label_record(grid(step, 2, 1, 1)).substr(4, 64);
  std::string payload = eight.substr(0, std::min<std::size_t>(words, 8) * 8);
  for (std::size_t w = 8; w < words; ++w) payload += word(kJunk);
  const auto n = static_cast<std::uint32_t>(payload.size());
  return marker(n) + payload + marker(n);
}

// A label record of `l` then an empty data record.
std::string bare(const Label& l) { return label_record(l) + data_record({}); }

// The two records of one field of every legal sort the readers accept.
std::string every_kind() {
  const std::int64_t r15 = 0x3FF8000000000000;  // 1.5
  std::string s;
  // Ten text words, file form: each the byte reversal of its characters.
  std::string text = label_record({"LABL", 0, "INFO", 0, 10, 1, 0, 1}) + marker(80);
  for (int i = 0; i < 10; ++i) text += " 0987654";
  s += text + marker(80);
  // Two text words of "CHAR".
  s += label_record({"CHAR", 1, "NOTE", 0, 2, 1, 0, 1}) + marker(16) + "DCBA    " + "HGFE    " +
       marker(16);
  // Density 2: two 32-bit codes a word after the two header words.
  s += label_record(grid(2, 3, 1, 2)) +
       data_record({0, 0x4008000000000000, 0x0000000100000002, 0x0000000300000000});
  // "SPEC" of 2 x 1 complex points, density 2: three header words, then
  // the three other values in two words.
  s += label_record({"SPEC", 3, "Q   ", 0, 2, 1, 0, 2}) +
       data_record(
           {0, 0x3FF0000000000000, 0x4014000000000000, 0x0000FFFF00000001, 0x0000000200000000});
  // "FOUR" of one complex point at density 0: two words as they are.
  s += label_record({"FOUR", 4, "F   ", 0, 1, 1, 0, 0}) + data_record({r15, r15});
  // A level stored as an unsigned 32-bit -5.
  s += label_record({"GRID", 5, "LEVL", 4294967291, 1, 1, 0, 1}) + data_record({r15});
  return s;
}

std::vector<OddFile> build() {
  std::vector<OddFile> files;
  const auto add = [&files](std::string name, std::string bytes, std::int64_t field, Stop stop,
                            Look look = Look::none, bool splits = false) {
    files.push_back(
        {std::move(name) + ".fld", std::move(bytes), field, stop, look, false, 0, 0, splits});
  };
  const std::string two = small(1) + small(2);

  // Clean files, and the legal oddities: a surplus after the data, a label
  // record longer than 8 words.
  add("empty", "", 1, Stop::end);
  add("one-field", small(1), 2, Stop::end);
  add("two-fields", two, 3, Stop::end);
  add("every-kind", every_kind(), 7, Stop::end);
  files.back().other_grid = 2;
  // A field without values: an empty data record.
  add("no-values", bare(grid(1, 0, 0, 1)) + bare(grid(2, 0, 0, 1)), 3, Stop::end);
  add("surplus-data", plain(1, 2, 1, 3) + small(2), 3, Stop::end);
  add("label-9-words", label_of(1, 9) + data_record({0, 0}) + small(2), 3, Stop::end);
  add("label-100-words", label_of(1, 100) + data_record({0, 0}), 2, Stop::end);

  // The two small fields cut at each interesting offset: in the first
  // label's leading marker, its payload and trailing marker, between the
  // records, in the data record's markers and payload; then the same in the
  // second field.
  for (std::size_t cut : {1, 3, 4, 40, 68, 71, 72, 75, 76, 84, 92, 95}) {
    add("cut-at-" + std::to_string(cut), two.substr(0, cut), 1, Stop::damaged);
  }
  for (std::size_t cut : {97, 99, 100, 164, 168, 172, 180, 191}) {
    add("cut-at-" + std::to_string(cut), two.substr(0, cut), 2, Stop::damaged);
  }

  // Stray tails after the last field: fewer bytes than a marker, a lone
  // marker, and an empty record where a label should be.
  add("tail-1", two + "\x01", 3, Stop::damaged);
  add("tail-2", two + "\x01\x02", 3, Stop::damaged);
  add("tail-3", two + std::string("\x40\x00\x00", 3), 3, Stop::damaged);
  add("tail-marker", two + marker(0), 3, Stop::damaged);
  add("tail-empty-record", two + data_record({}), 3, Stop::damaged);

  // Unequal markers, on either record of either field.
  add("label-trailer-65", small(1) + with_marker(small(2), 68, 65), 2, Stop::damaged);
  add("label-leader-72", with_marker(two, 0, 72), 1, Stop::damaged);
  add("data-trailer-8", with_marker(two, 92, 8), 1, Stop::damaged);
  add("data-leader-24", with_marker(two, 72, 24), 1, Stop::damaged);
  add("second-data-trailer-0", with_marker(two, kSmall + 92, 0), 2, Stop::damaged);

  // Label records shorter than 8 words.
  add("label-7-words", label_of(1, 7) + data_record({0, 0}), 1, Stop::damaged);
  add("label-0-words", label_of(1, 0) + data_record({0, 0}), 1, Stop::damaged);
  add("second-label-7-words", small(1) + label_of(2, 7) + data_record({0, 0}), 2, Stop::damaged);

  // Data records shorter than their label requires, and lengths that run
  // past the end of the file.
  add("data-1-word", small(1) + plain(2, 2, 1, 1), 2, Stop::damaged);
  files.back().short_data = true;
  files.back().unsized_end = 3;
  add("data-empty", bare(grid(1, 2, 1, 1)) + small(2), 1, Stop::damaged);
  files.back().short_data = true;
  files.back().unsized_end = 3;
  add("data-marker-4096", label_record(grid(1, 2, 1, 1)) + marker(4096) + word(0) + word(0), 1,
      Stop::damaged);
  add("data-marker-4GiB", with_marker(with_marker(two, 72, 0xFFFFFFF8), 92, 0xFFFFFFF8), 1,
      Stop::damaged);
  add("label-marker-2GiB", marker(0x7FFFFFF0) + two.substr(4), 1, Stop::damaged);

  // Labels that cannot be sized, decided before their data record.
  add("density-33", small(1) + bare(grid(2, 2, 1, 33)), 2, Stop::bad_density);
  add("density-minus-33", small(1) + bare(grid(2, 2, 1, -33)), 2, Stop::bad_density);
  add("density-most-negative",
      small(1) + bare(grid(2, 2, 1, std::numeric_limits<std::int64_t>::min())), 2,
      Stop::bad_density);
  add("first-density-33", bare(grid(1, 2, 1, 33)), 1, Stop::bad_density);
  add("dimensions-overflow",
      small(1) + bare(grid(2, std::numeric_limits<std::int64_t>::max(), 3, 1)), 2,
      Stop::bad_dimensions);
  add("dimensions-2-to-80",
      small(1) + bare(grid(2, std::int64_t{1} << 40, std::int64_t{1} << 40, 1)), 2,
      Stop::bad_dimensions);

  // Sizes: a field that frames exactly and is larger than the room (the
  // larger of 65341 values and the first field's) is too large; one that
  // does not frame is damage whatever size its label claims.
  add("huge-claim-tiny-record", label_record(grid(1, 16384, 8192, 32)) + data_record({1, 2, 3}), 1,
      Stop::damaged);
  files.back().short_data = true;
  files.back().unsized_end = 2;
  add("larger-second", small(1) + large(2), 2, Stop::too_large);
  add("larger-second-no-data", small(1) + label_record(grid(2, 300, 300, 1)), 2, Stop::damaged);
  add("larger-second-cut", small(1) + label_record(grid(2, 300, 300, 1)) + data_record({1, 2, 3}),
      2, Stop::damaged);
  files.back().short_data = true;
  files.back().unsized_end = 3;
  add("first-large", large(1) + large(2), 3, Stop::end, Look::none, true);
  add("first-large-then-larger", large(1) + plain(2, 301, 300), 2, Stop::too_large, Look::none,
      true);
  add("first-large-cut", large(1).substr(0, 400000), 1, Stop::damaged);
  add("first-large-second-cut", large(1) + large(2).substr(0, 5000), 2, Stop::damaged, Look::none,
      true);
  add("first-large-label-9-words",
      label_of(1, 9).replace(36, 16, word(300) + word(300)) + large(1).substr(72) + large(2), 3,
      Stop::end);
  add("first-large-trailer", with_marker(large(1), 72 + 4 + 720000, 7), 1, Stop::damaged);

  // Fields the two threads read in pieces, damaged in the same ways.
  const std::string m1 = medium(1), m2 = medium(2), m3 = medium(3);
  add("split-three", m1 + m2 + m3, 4, Stop::end, Look::none, true);
  add("split-cut-label", m1 + m2.substr(0, 40), 2, Stop::damaged, Look::none, true);
  add("split-cut-data", m1 + m2.substr(0, 20000), 2, Stop::damaged, Look::none, true);
  add("split-cut-trailer", m1 + m2.substr(0, kMedium - 2), 2, Stop::damaged, Look::none, true);
  add("split-data-trailer", m1 + with_marker(m2, kMedium - 4, 8) + m3, 2, Stop::damaged, Look::none,
      true);
  add("split-label-trailer", m1 + with_marker(m2, 68, 65) + m3, 2, Stop::damaged, Look::none, true);
  add("split-data-short", m1 + plain(2, 80, 64, 5119) + m3, 2, Stop::damaged, Look::none, true);
  files.back().short_data = true;
  files.back().unsized_end = 4;
  add("split-tail", m1 + m2 + "\x01\x02\x03", 3, Stop::damaged, Look::none, true);
  add("split-surplus", m1 + plain(2, 80, 64, 5121) + m3, 4, Stop::end, Look::none, true);
  add("split-other-size", m1 + m2 + plain(3, 81, 64), 4, Stop::end, Look::none, true);
  files.back().other_grid = 3;

  // Files that are no field files, the first bytes saying what they are.
  add("gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "compressed bytes", 1,
      Stop::damaged, Look::gzip);
  std::string big_endian = two;
  for (std::size_t at : {0, 68, 72, 92, 96, 164, 168, 188}) {
    std::swap(big_endian[at], big_endian[at + 3]);
    std::swap(big_endian[at + 1], big_endian[at + 2]);
  }
  add("big-endian", big_endian, 1, Stop::damaged, Look::big_endian);
  add("text", "not a field file\n", 1, Stop::damaged);
  return files;
}

}  // namespace

const std::vector<OddFile>& odd_files() {
  static const std::vector<OddFile> files = build();
  return files;
}

namespace {
bool passed(const OddFile& f, bool sizes) {
  if (f.stop == Stop::too_large) return true;
  if (sizes || f.stop == Stop::end) return false;
  return f.stop != Stop::damaged || f.short_data;
}
}  // namespace

std::int64_t passed_over_field(const OddFile& f, bool sizes) {
  if (!passed(f, sizes)) return f.field;
  return f.unsized_end != 0 ? f.unsized_end : f.field + 1;
}

Stop passed_over_stop(const OddFile& f, bool sizes) {
  return passed(f, sizes) ? Stop::end : f.stop;
}

std::string_view stop_name(Stop stop) {
  switch (stop) {
    case Stop::end:
      return "end";
    case Stop::damaged:
      return "damaged";
    case Stop::too_large:
      return "too_large";
    case Stop::bad_density:
      return "bad_density";
    case Stop::bad_dimensions:
      return "bad_dimensions";
  }
  return "?";
}

std::string_view look_name(Look look) {
  switch (look) {
    case Look::none:
      return "none";
    case Look::gzip:
      return "gzip";
    case Look::big_endian:
      return "big_endian";
  }
  return "?";
}

std::string damage_reason(std::string_view name, std::int64_t field, Look look) {
  std::string reason = "damaged or truncated field file " + std::string(name) + ": record " +
                       std::to_string(field) + " is incomplete or malformed";
  if (look == Look::gzip) {
    reason +=
        "; the file seems to be compressed with gzip: decompress it, or read it through a pipe";
  } else if (look == Look::big_endian) {
    reason += "; the file seems to be written with big-endian byte order";
  }
  return reason;
}

bool write_odd_files(const std::string& dir, std::string& error) {
  const auto put = [&error](const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int err = errno;
    if (f != nullptr && std::fclose(f) != 0 && ok) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (!ok) error = path + ": " + std::strerror(err);
    return ok;
  };
  std::string table;
  for (const OddFile& f : odd_files()) {
    if (!put(dir + "/" + f.name, f.bytes)) return false;
    table += f.name + "\t" + std::to_string(f.field) + "\t" + std::string(stop_name(f.stop)) +
             "\t" + std::string(look_name(f.look)) + "\t" + (f.splits ? "1" : "0") + "\n";
  }
  return put(dir + "/verdicts.tsv", table);
}

}  // namespace topbin::testing
