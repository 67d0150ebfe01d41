// fieldgen: writes a field file of synthetic grids with the library's own
// writer, for demonstrations and benchmarks.
//
//   fieldgen OUTPUT [--grid NLONxNLAT] [--records N] [--density D]
//                   [--missing FRACTION] [--seed S] [--name NAME]
//
// Each record is a smooth pattern that drifts with the time step plus
// pseudo-random noise; a share of the points is set to the missing value
// 1.E38.  The same arguments always give the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fieldio/nc4to8.h"
#include "fieldio/putfld2.h"
#include "runtime/startup.h"
#include "runtime/stream.h"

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

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: fieldgen OUTPUT [--grid NLONxNLAT] [--records N] [--density D]\n"
               "                [--missing FRACTION] [--seed S] [--name NAME]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // An output name that looks like an option (--help, say) is a slip, not
  // a file to create.
  if (argc < 2 || argv[1][0] == '-') usage();
  std::string output = argv[1];
  std::int64_t nlon = 256, nlat = 128, records = 10, density = 1;
  double missing = 0.0;
  std::uint64_t seed = 1;
  std::string name = "TEMP";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    const char* val = argv[i + 1];
    if (opt == "--grid") {
      if (std::sscanf(val, "%ldx%ld", &nlon, &nlat) != 2) usage();
    } else if (opt == "--records") {
      records = std::atol(val);
    } else if (opt == "--density") {
      density = std::atol(val);
    } else if (opt == "--missing") {
      missing = std::atof(val);
    } else if (opt == "--seed") {
      seed = std::strtoull(val, nullptr, 10);
    } else if (opt == "--name") {
      name = val;
    } else {
      usage();
    }
  }
  if ((argc - 2) % 2 != 0 || nlon <= 0 || nlat <= 0 || nlon * nlat > 65341 || records < 0) usage();
  name.resize(4, ' ');

  char* fake_argv[] = {argv[0], nullptr};
  topbin::runtime::start(1, fake_argv);
  topbin::runtime::open_unit(2, output, topbin::runtime::FileKind::binary);
  topbin::runtime::rewind_unit(2);

  const std::int64_t nwds = nlon * nlat;
  std::vector<double> g(static_cast<std::size_t>(nwds));
  // A packed record holds up to 3 header words besides its codes, which
  // take more words than values only in fields of a few points.
  const std::int64_t maxpk = nwds + 3;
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
    ibuf[0] = topbin::fieldio::nc4to8("GRID");
    ibuf[1] = r;
    ibuf[2] = topbin::fieldio::nc4to8(name);
    ibuf[3] = 500;
    ibuf[4] = nlon;
    ibuf[5] = nlat;
    ibuf[6] = 0;
    ibuf[7] = density;
    topbin::fieldio::putfld2(2, g, ibuf, maxpk);
  }
  topbin::runtime::truncate_here(2);
  return topbin::runtime::flush_close_all() ? 0 : 1;
}
