/*
 * Builds field file bytes from small string pieces: markers and words are written low byte first,
 * records put equal markers around their words, and a field is a label record followed by a data
 * record. FileImage gathers the same pieces in one byte vector, and its methods return the image
 * so that calls can be chained.
 */
#include "testing/file_image.h"

#include <cstring>

namespace topbin::testing {

Bytes bytes_of(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

// Shifting out the low byte first fixes the order whatever machine runs the test: 64 becomes the
// bytes 40 00 00 00 in hexadecimal.
std::string marker(std::uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

std::string word(std::int64_t w) {
  auto u = static_cast<std::uint64_t>(w);
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return s;
}

std::string real(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return word(static_cast<std::int64_t>(u));
}

// "GRID" becomes four blanks and "DIRG". The argument must have at least four characters, since
// they are indexed without a check; later ones are ignored.
std::string text4(std::string_view four) {
  return std::string("    ") + four[3] + four[2] + four[1] + four[0];
}

Label grid(std::int64_t nstep, std::int64_t dim1, std::int64_t dim2, std::int64_t npack) {
  Label l;
  l.nstep = nstep;
  l.dim1 = dim1;
  l.dim2 = dim2;
  l.npack = npack;
  return l;
}

// The markers count only the payload, 8 words of 8 bytes = 64; with the two markers of 4 the
// record takes 72.
std::string label_record(const Label& l) {
  return marker(64) + text4(l.kind) + word(l.nstep) + text4(l.name) + word(l.level) + word(l.dim1) +
         word(l.dim2) + word(l.extra) + word(l.npack) + marker(64);
}

std::string data_record(const std::vector<std::int64_t>& words) {
  std::string s = marker(static_cast<std::uint32_t>(8 * words.size()));
  for (std::int64_t w : words) s += word(w);
  return s + marker(static_cast<std::uint32_t>(8 * words.size()));
}

// The data markers follow the number of values given, not the dimensions in the label, so a caller
// can build a record that is shorter or longer than its label says.
std::string field1(const Label& l, const std::vector<double>& values) {
  std::string s = label_record(l) + marker(static_cast<std::uint32_t>(8 * values.size()));
  for (double v : values) s += real(v);
  return s + marker(static_cast<std::uint32_t>(8 * values.size()));
}

std::string field1(const Label& l, std::initializer_list<double> values) {
  return field1(l, std::vector<double>(values));
}

FileImage& FileImage::append(const std::string& piece) {
  bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  return *this;
}

// The member functions hide the free functions of the same name, hence the testing:: in front of
// these calls.
FileImage& FileImage::marker(std::uint32_t length) { return append(testing::marker(length)); }

FileImage& FileImage::word(std::int64_t w) { return append(testing::word(w)); }

FileImage& FileImage::raw(std::string_view eight_bytes) { return append(std::string(eight_bytes)); }

FileImage& FileImage::record(std::span<const std::int64_t> words) {
  return append(data_record(std::vector<std::int64_t>(words.begin(), words.end())));
}

FileImage& FileImage::record(std::initializer_list<std::int64_t> words) {
  // The explicit span selects the other overload; passing the list itself would call this one
  // again without end.
  return record(std::span<const std::int64_t>(words.begin(), words.size()));
}

FileImage& FileImage::label(std::string_view kind, std::int64_t nstep, std::string_view name,
                            std::int64_t level, std::int64_t dim1, std::int64_t dim2,
                            std::int64_t extra, std::int64_t npack) {
  return append(testing::marker(64) + text4(kind) + testing::word(nstep) + text4(name) +
                testing::word(level) + testing::word(dim1) + testing::word(dim2) +
                testing::word(extra) + testing::word(npack) + testing::marker(64));
}

}  // namespace topbin::testing
