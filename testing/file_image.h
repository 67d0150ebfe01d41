// Field file bytes built by hand, independently of the library's writer:
// record markers, words, labels and whole fields, little-endian as the files
// are on disk.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace topbin::testing {

using Bytes = std::vector<unsigned char>;

// Bytes written out as numbers, for readable assertions.
Bytes bytes_of(std::initializer_list<unsigned> values);

// A word written as its hexadecimal bit pattern.
inline std::int64_t hex(std::uint64_t w) { return static_cast<std::int64_t>(w); }
// Filler for words a routine must not touch.
inline constexpr std::int64_t kJunk = static_cast<std::int64_t>(0xA5A5A5A5A5A5A5A5ull);

// A 4-byte record marker.
std::string marker(std::uint32_t n);
// An 8-byte word.
std::string word(std::int64_t w);
// A binary64 value as its 8-byte word.
std::string real(double x);
// A four-character word in file form: four blanks then the characters reversed.
std::string text4(std::string_view four);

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

// Builds a field file image piece by piece.
class FileImage {
 public:
  FileImage& marker(std::uint32_t length);
  FileImage& word(std::int64_t w);
  // Eight bytes exactly as given (a text word in file form, say).
  FileImage& raw(std::string_view eight_bytes);
  // marker 8*n, the words, marker 8*n.
  FileImage& record(std::span<const std::int64_t> words);
  FileImage& record(std::initializer_list<std::int64_t> words);
  // A label record: kind and name given as four characters; they go to disk
  // as four blanks then the characters in reverse order.
  FileImage& label(std::string_view kind, std::int64_t nstep, std::string_view name,
                   std::int64_t level, std::int64_t dim1, std::int64_t dim2, std::int64_t extra,
                   std::int64_t npack);
  const Bytes& bytes() const { return bytes_; }

 private:
  FileImage& append(const std::string& piece);
  Bytes bytes_;
};

}  // namespace topbin::testing
