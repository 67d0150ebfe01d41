// Test helpers: field files built byte by byte, temporary paths, and the
// capture of what a routine prints on unit 6.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace topbin::fieldio::testing {

using Bytes = std::vector<unsigned char>;

// A fresh path in the test temporary directory (the file does not exist).
std::string temp_path(std::string_view stem);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// The file's lines without their line ends.
std::vector<std::string> read_lines(const std::string& path);

// Builds a field file image by hand.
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
  Bytes bytes_;
};

// Bytes written out as text, for readable assertions.
Bytes bytes_of(std::initializer_list<unsigned> values);

}  // namespace topbin::fieldio::testing
