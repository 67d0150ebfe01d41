// fieldgen: writes a field file of synthetic grids with the library's own
// writer, for demonstrations and benchmarks.
//
//   fieldgen OUTPUT [--grid NLONxNLAT] [--records N] [--density D]
//                   [--missing FRACTION] [--seed S] [--name NAME]
//                   [--lossy-packing]
//   fieldgen --help | -h
//   fieldgen --version
//
// Each record is a smooth pattern that drifts with the time step plus
// pseudo-random noise; a share of the points is set to the missing value
// 1.E38.  The same arguments always give the same file.
//
// Range packing (density 2 or more) spans a field's smallest to largest
// value, 1.E38 included, so the present values of a field with missing points
// all decode to about the smallest.  Such files are refused unless
// --lossy-packing asks for them on purpose (to test how old files of that
// kind are read).  An argument that is
// not what its option takes (a malformed or out-of-range number, a grid with
// more points than a field holds, a file too large to address) is refused
// with one line on standard error and exit status 2, before any file is
// created.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/nc4to8.h"
#include "fieldio/putfld2.h"
#include "fieldio/record_format.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"

namespace {

std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double uniform(std::uint64_t& state) {
  return static_cast<double>(next(state) >> 11) * (1.0 / 9007199254740992.0);
}

constexpr const char* kUsage =
    "usage: fieldgen OUTPUT [--grid NLONxNLAT] [--records N] [--density D]\n"
    "                [--missing FRACTION] [--seed S] [--name NAME]\n"
    "                [--lossy-packing]\n";

// What --help prints on standard output.
constexpr const char* kHelp =
    "Usage: fieldgen OUTPUT [--grid NLONxNLAT] [--records N] [--density D]\n"
    "                [--missing FRACTION] [--seed S] [--name NAME]\n"
    "                [--lossy-packing]\n"
    "       fieldgen --help | -h\n"
    "       fieldgen --version\n"
    "Writes a field file of synthetic grids: each record a smooth pattern that\n"
    "drifts with the step, plus noise; the same arguments give the same file.\n"
    "  --grid NLONxNLAT    points per row and rows (default 256x128, at most\n"
    "                      536870908 points, what a record holds)\n"
    "  --records N         fields to write, steps 1 to N (default 10)\n"
    "  --density D         packing density, -32..32 (default 1)\n"
    "  --missing FRACTION  share of points set to the missing value 1.E38,\n"
    "                      0 to 1 (default 0); refused at density 2 or more\n"
    "  --seed S            seed of the noise, 0 to 2^64 - 1 (default 1)\n"
    "  --name NAME         field name, 1 to 4 characters (default TEMP)\n"
    "  --lossy-packing     allow --missing at density 2 or more\n"
    "Exit status: 0 when the file is written; 2 for a bad argument, before any\n"
    "file is created; any other when a write fails, after a line on standard error.\n";

// A packed data record holds up to 3 header words besides its codes.
constexpr std::int64_t kHeaderWords = 3;
// The largest grid a field may have: one whose data record at density 1
// still fits the 2^32 - 1 bytes a length marker states.
constexpr std::int64_t kMaxPoints =
    topbin::fieldio::record_format::kMaxPayloadBytes / topbin::fieldio::record_format::kWordBytes -
    kHeaderWords;

[[noreturn]] void usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// Refuses the run: one line naming the option and its value, then the usage;
// exit status 2, before any file is created.
[[noreturn]] void bad_argument(std::string_view option, std::string_view value,
                               std::string_view why) {
  std::fprintf(stderr, "fieldgen: %.*s %.*s: %.*s\n", static_cast<int>(option.size()),
               option.data(), static_cast<int>(value.size()), value.data(),
               static_cast<int>(why.size()), why.data());
  usage();
}

// A whole decimal number filling all of `text` (no sign other than a leading
// '-', no blanks, no trailing characters); false otherwise or when it does
// not fit.
template <typename Int>
bool parse_whole(std::string_view text, Int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// The number `text`, a part of the option's value `whole` (the value itself
// unless it holds two numbers), in lowest..highest; refused otherwise.
std::int64_t parse_count(std::string_view option, std::string_view whole, std::string_view text,
                         std::int64_t lowest, std::int64_t highest, std::string_view range) {
  std::int64_t v = 0;
  if (!parse_whole(text, v)) bad_argument(option, whole, "not a whole number");
  if (v < lowest || v > highest) bad_argument(option, whole, range);
  return v;
}

struct Options {
  std::string output;
  std::int64_t nlon = 256, nlat = 128, records = 10, density = 1;
  double missing = 0.0;
  std::uint64_t seed = 1;
  std::string name = "TEMP";
  bool lossy_packing = false;
};

// Prints `text` on standard output and exits 0, or 1 when it cannot be
// written.
[[noreturn]] void print_and_exit(const char* text) {
  const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
  std::exit(written ? 0 : 1);
}

Options parse(int argc, char** argv) {
  // --help and --version, given alone, print and touch no file.
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") print_and_exit(kHelp);
    if (only == "--version") print_and_exit("fieldgen " TOPBIN_VERSION "\n");
  }
  // An output name that looks like an option (--help, say) is a slip, not
  // a file to create.
  if (argc < 2 || argv[1][0] == '-' || argv[1][0] == '\0') usage();
  Options o;
  o.output = argv[1];
  std::string_view missing_text;
  for (int i = 2; i < argc; i += 2) {
    const std::string_view opt = argv[i];
    if (opt == "--lossy-packing") {
      o.lossy_packing = true;
      --i;  // a flag: no value follows
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "fieldgen: %s: the option has no value\n", argv[i]);
      usage();
    }
    const std::string_view val = argv[i + 1];
    if (opt == "--grid") {
      const std::size_t x = val.find('x');
      if (x == std::string_view::npos) bad_argument(opt, val, "not of the form NLONxNLAT");
      const std::string_view range = "both sizes must be at least 1";
      o.nlon = parse_count(opt, val, val.substr(0, x), 1, INT64_MAX, range);
      o.nlat = parse_count(opt, val, val.substr(x + 1), 1, INT64_MAX, range);
      std::int64_t points = 0;
      if (__builtin_mul_overflow(o.nlon, o.nlat, &points) || points > kMaxPoints) {
        bad_argument(opt, val,
                     "more points than a record can hold (" + std::to_string(kMaxPoints) + ")");
      }
    } else if (opt == "--records") {
      o.records = parse_count(opt, val, val, 0, INT64_MAX, "must be 0 or more");
    } else if (opt == "--density") {
      o.density = parse_count(opt, val, val, -32, 32, "must lie in -32..32");
    } else if (opt == "--missing") {
      const std::string text(val);
      char* end = nullptr;
      errno = 0;
      o.missing = std::strtod(text.c_str(), &end);
      // strtod takes leading blanks, "nan" and "inf"; none is a fraction.
      if (text.empty() || end != text.c_str() + text.size() || errno != 0 ||
          std::isspace(static_cast<unsigned char>(text[0])) || !(o.missing >= 0.0) ||
          o.missing > 1.0) {
        bad_argument(opt, val, "not a fraction from 0 to 1");
      }
      missing_text = val;
    } else if (opt == "--seed") {
      if (!parse_whole(val, o.seed)) {
        bad_argument(opt, val, "not a whole number from 0 to 2^64 - 1");
      }
    } else if (opt == "--name") {
      // A name is one four-character word of printable characters.
      const bool printable =
          std::all_of(val.begin(), val.end(), [](char ch) { return ch >= ' ' && ch <= '~'; });
      if (val.empty() || val.size() > 4 || !printable) {
        bad_argument(opt, val, "not 1 to 4 printable characters");
      }
      o.name = val;
    } else {
      std::fprintf(stderr, "fieldgen: %s: unknown option\n", argv[i]);
      usage();
    }
  }
  // Fields with some points missing lose their present values to range
  // packing; all missing or none missing packs without loss.
  if (o.missing > 0.0 && o.missing < 1.0 && (o.density >= 2 || o.density <= -2) &&
      !o.lossy_packing) {
    bad_argument("--missing", missing_text,
                 "range packing at --density " + std::to_string(o.density) +
                     " turns the present values of a field with missing points into its "
                     "smallest; use --density 1, or --lossy-packing to write such fields "
                     "on purpose");
  }
  // The whole file must have a size a file offset can state: per field a
  // 72-byte label record and a data record of at most nlon * nlat + 3 words
  // between two 4-byte markers.
  const std::int64_t field_bytes = 72 + 8 + 8 * (o.nlon * o.nlat + kHeaderWords);
  std::int64_t file_bytes = 0;
  if (__builtin_mul_overflow(o.records, field_bytes, &file_bytes)) {
    bad_argument("--records", std::to_string(o.records),
                 "the file would be larger than 2^63 - 1 bytes");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opts = parse(argc, argv);
  const std::int64_t nlon = opts.nlon, nlat = opts.nlat, records = opts.records,
                     density = opts.density;
  const double missing = opts.missing;
  const std::uint64_t seed = opts.seed;
  std::string name = opts.name;
  const std::string& output = opts.output;
  name.resize(4, ' ');

  char* fake_argv[] = {argv[0], nullptr};
  topbin::runtime::start(1, fake_argv);
  topbin::runtime::open_unit(2, output, topbin::runtime::FileKind::binary);
  topbin::runtime::rewind_unit(2);

  const std::int64_t nwds = nlon * nlat;
  std::vector<double> g(static_cast<std::size_t>(nwds));
  // The header words take the codes beyond the value count only in fields
  // of a few points.
  const std::int64_t maxpk = nwds + kHeaderWords;
  std::vector<std::int64_t> ibuf(static_cast<std::size_t>(8 + maxpk));
  std::uint64_t state = seed;
  const double pi = 3.141592653589793;
  for (std::int64_t r = 1; r <= records; ++r) {
    for (std::int64_t j = 0; j < nlat; ++j) {
      double lat = pi * (static_cast<double>(j) + 0.5) / static_cast<double>(nlat) - pi / 2;
      for (std::int64_t i = 0; i < nlon; ++i) {
        double lon = 2 * pi * static_cast<double>(i) / static_cast<double>(nlon);
        double v = 250.0 + 40.0 * std::cos(lat) +
                   8.0 * std::sin(lon + 0.3 * static_cast<double>(r)) +
                   4.0 * (uniform(state) - 0.5);
        if (missing > 0.0 && uniform(state) < missing) v = 1.E38;
        g[static_cast<std::size_t>(j * nlon + i)] = v;
      }
    }
    using namespace topbin::fieldio;  // the label word names
    ibuf[kKind] = nc4to8("GRID");
    ibuf[kStep] = r;
    ibuf[kName] = nc4to8(name);
    ibuf[kLevel] = 500;
    ibuf[kDim1] = nlon;
    ibuf[kDim2] = nlat;
    ibuf[kExtra] = 0;
    ibuf[kDensity] = density;
    topbin::fieldio::putfld2(2, g, ibuf, maxpk);
  }
  topbin::runtime::truncate_here(2);
  return topbin::runtime::flush_close_all() ? 0 : 1;
}
