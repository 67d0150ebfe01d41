// Helpers for end-to-end tests: a fresh working directory per test, the
// real binary run with an argument vector, and field file bytes built by hand
// (independently of the library's writer).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace topbin::e2e {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// A temporary working directory, removed with its content on destruction.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Runs `exe` with argv[0] = `argv0` and the given arguments in this
  // directory; standard input is /dev/null.  With `unprivileged`, a run by
  // root drops to uid/gid 65534 first, so that file permissions hold.  A
  // `file_size_limit` >= 0 (bytes) becomes the child's RLIMIT_FSIZE, with
  // SIGXFSZ ignored so that a write beyond it fails with EFBIG; its standard
  // output and error then go through pipes, which the limit does not touch.
  RunResult run(const std::string& exe, const std::string& argv0,
                const std::vector<std::string>& args, bool unprivileged = false,
                std::int64_t file_size_limit = -1) const;

 private:
  std::string path_;
};

// The built topbin, fldinfo and fieldgen executables.
std::string topbin_exe();
std::string fldinfo_exe();
std::string fieldgen_exe();

// --- Field file bytes ------------------------------------------------------

std::string marker(std::uint32_t n);
std::string word(std::int64_t w);
std::string real(double x);
// A four-character word in file form: four blanks then the characters reversed.
std::string text4(const char* four);

struct Label {
  const char* kind = "GRID";
  std::int64_t nstep = 0;
  const char* name = "TEMP";
  std::int64_t level = 1;
  std::int64_t dim1 = 1;
  std::int64_t dim2 = 1;
  std::int64_t extra = 0;
  std::int64_t npack = 1;
};

// A "GRID" label of "TEMP" with the given step, dimensions and density.
Label grid(std::int64_t nstep, std::int64_t dim1, std::int64_t dim2, std::int64_t npack);

// Label record (72 bytes).
std::string label_record(const Label& l);
// A data record of raw words.
std::string data_record(const std::vector<std::int64_t>& words);
// A whole density-1 field: label record and the values as binary64 words.
std::string field1(const Label& l, std::initializer_list<double> values);
std::string field1(const Label& l, const std::vector<double>& values);

// A card with the given fields in columns 11-20, 21-30, ...
std::string card(std::initializer_list<const char*> fields);

// `v` right-aligned in `width` columns, "*" across a field too narrow.
std::string right(std::int64_t v, std::size_t width);
// An integer item of a list line: 22 columns.
std::string v22(std::int64_t v);

// The listing lines that every run ends with.
std::string count_lines(std::int64_t nin, std::int64_t nout);
std::string end_line(std::int64_t n);  // termination line for TOPBIN
std::string prtlab_line(const Label& l);

}  // namespace topbin::e2e
