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
//
// A regular output is written beside the target and renamed over it once
// whole, so that a failed write (a full disk, a file size limit), a target
// that may not be written or a termination signal leaves the old file as it
// was, or no file: one line on standard error names the file, the system's
// reason and what the target holds, and the exit status is 1.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fieldio/format/field_frame.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_codec.h"
#include "fieldio/io/field_file.h"
#include "fieldio/suite/nc4to8.h"
#include "runtime/startup.h"
#include "runtime/status.h"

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
    "file is created; 1 when the output cannot be opened or written, after a line\n"
    "on standard error (the old file is left as it was).\n";

// The largest grid a field may have: one whose data record at density 1
// still fits the 2^32 - 1 bytes a length marker states.
constexpr std::int64_t kMaxPoints = topbin::fieldio::kMaxFieldWords;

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

// The bytes each field of the grid of `o` takes in the file, as written.
std::int64_t framed_grid_bytes(const Options& o) {
  using namespace topbin::fieldio;  // the label word names
  std::array<std::int64_t, kLabelWords> label{};
  label[kKind] = nc4to8("GRID");
  label[kDim1] = o.nlon;
  label[kDim2] = o.nlat;
  label[kDensity] = o.density;
  settle_density(label);
  FieldSize size;
  // A grid of at most kMaxPoints points at a density of -32..32 is sized.
  if (!size_field(label, kMaxFieldWords, 0, size).ok()) return INT64_MAX;
  return framed_field_bytes(size);
}

// Refuses options that are each legal but not together.  `missing_text`:
// the --missing argument as given.
void check_together(const Options& o, std::string_view missing_text) {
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
  // The whole file must have a size a file offset can state: every field
  // takes what the framer says a field of its label takes.
  const std::int64_t field_bytes = framed_grid_bytes(o);
  std::int64_t file_bytes = 0;
  if (__builtin_mul_overflow(o.records, field_bytes, &file_bytes)) {
    bad_argument("--records", std::to_string(o.records),
                 "the file would be larger than 2^63 - 1 bytes");
  }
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
  check_together(o, missing_text);
  return o;
}

// Where the fields go.  A regular file (or a name that does not exist yet)
// is written as a temporary file beside it and renamed over it only once
// every field is written, so that a failed write, a file size limit or a
// termination signal leaves the old file as it was, or none; a pipe, a FIFO
// or a device is written directly.
struct Destination {
  int fd = -1;
  std::string temp;      // the temporary file; empty when written directly
  std::string final;     // the file the temporary file replaces
  bool existed = false;  // whether the target existed before this run
};

// The temporary file a termination signal removes: a fixed buffer and an
// atomic flag, so that the handler touches no heap memory.
char temp_for_signal[PATH_MAX];
std::atomic<bool> temp_live{false};

void on_stop_signal(int sig) {
  if (temp_live.load()) ::unlink(temp_for_signal);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

// A file size limit must fail the write (EFBIG) rather than kill the
// program inside a record; a termination signal removes the temporary file.
void install_signals() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) ::sigaction(sig, &stop, nullptr);
  }
}

// Holds the termination signals while the temporary file is created,
// renamed or removed, so that the handler sees it recorded or gone.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

void remove_temp(Destination& d) {
  if (d.temp.empty()) return;
  SignalsHeld held;
  ::unlink(d.temp.c_str());
  temp_live.store(false);
}

// Reports a write that failed and exits 1: the system's reason, and what
// the target holds now.
[[noreturn]] void write_failed(Destination& d, const std::string& name, int err,
                               std::int64_t fields) {
  if (d.fd >= 0 && !d.temp.empty()) ::close(d.fd);
  remove_temp(d);
  std::string line;
  if (d.temp.empty() && d.fd >= 0) {
    // A pipe or device keeps what it took.
    line = topbin::fieldio::write_failed_reason(name, err, fields, /*regular=*/false, 0);
  } else if (d.existed) {
    line = topbin::fieldio::unchanged_reason(name, err);
  } else {
    line = "the output field file " + name + " could not be written: " + std::strerror(err) +
           "; no file was created";
  }
  std::fprintf(stderr, "fieldgen: %s\n", line.c_str());
  std::exit(1);
}

// Opens where the fields go; a failure is reported with the system's reason
// of the failed open or creation (no permission, a read-only file system, a
// missing directory).
Destination open_destination(const std::string& name) {
  Destination d;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    d.existed = true;
  } else if (errno != ENOENT) {
    write_failed(d, name, errno, 0);
  }
  if (d.existed && S_ISDIR(st.st_mode)) write_failed(d, name, EISDIR, 0);
  if (d.existed && !S_ISREG(st.st_mode)) {
    d.fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (d.fd < 0) write_failed(d, name, errno, 0);
    return d;
  }
  if (d.existed) {
    // A file the user may not write is refused, as a program that opened
    // it for writing would be, though the directory may allow a rename.
    const int probe = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) write_failed(d, name, errno, 0);
    ::close(probe);
  }
  // A symbolic link is written through: the file it names is replaced.
  d.final = name;
  if (d.existed) {
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) d.final = resolved;
  }
  const std::size_t slash = d.final.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : d.final.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? d.final : d.final.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX.part";
  if (pattern.size() >= sizeof temp_for_signal) write_failed(d, name, ENAMETOOLONG, 0);
  {
    SignalsHeld held;
    d.fd = ::mkstemps(pattern.data(), 5);
    if (d.fd < 0) {
      const int err = errno;
      d.fd = -1;
      write_failed(d, name, err, 0);
    }
    d.temp = pattern;
    std::memcpy(temp_for_signal, pattern.c_str(), pattern.size() + 1);
    temp_live.store(true);
  }
  // The new file gets the old one's permission bits, or those the umask
  // gives a new file.
  mode_t mode = st.st_mode & 07777;
  if (!d.existed) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(d.fd, mode) != 0) write_failed(d, name, errno, 0);
  return d;
}

// Makes the temporary file the target, durably: flushed before the rename,
// the directory after it.
void finish(Destination& d, const std::string& name, std::int64_t fields) {
  if (d.temp.empty()) {
    if (::close(d.fd) != 0) write_failed(d, name, errno, fields);
    return;
  }
  if (::fsync(d.fd) != 0 || ::close(d.fd) != 0) {
    const int err = errno;
    d.fd = -1;
    write_failed(d, name, err, fields);
  }
  d.fd = -1;
  {
    SignalsHeld held;
    if (::rename(d.temp.c_str(), d.final.c_str()) != 0) write_failed(d, name, errno, fields);
    temp_live.store(false);
  }
  const std::size_t slash = d.final.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : d.final.substr(0, slash + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  install_signals();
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
  Destination dest = open_destination(output);
  topbin::fieldio::FieldWriter writer(dest.fd, output);

  const std::int64_t nwds = nlon * nlat;
  std::vector<double> g(static_cast<std::size_t>(nwds));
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
    std::array<std::int64_t, 8> label{};
    label[kKind] = nc4to8("GRID");
    label[kStep] = r;
    label[kName] = nc4to8(name);
    label[kLevel] = 500;
    label[kDim1] = nlon;
    label[kDim2] = nlat;
    label[kExtra] = 0;
    label[kDensity] = density;
    topbin::runtime::set_trap_field(topbin::runtime::TrapField::output, r);
    const topbin::runtime::Status s = writer.write(label, g);
    if (!s.ok()) {
      if (s.error() != 0) write_failed(dest, output, s.error(), r - 1);
      remove_temp(dest);
      std::fprintf(stderr, "fieldgen: %s\n", s.reason().c_str());
      std::exit(1);
    }
  }
  finish(dest, output, records);
  return 0;
}
