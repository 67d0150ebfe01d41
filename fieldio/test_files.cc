/*
 * Builds field file images in memory and moves whole files between memory and disk for the tests.
 * FileImage's appending methods add to one byte vector and return the object, so calls chain and
 * their order is the order of the bytes in the image. A record is its data framed by the same
 * length marker on both sides.
 */
#include "fieldio/test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "runtime/coding.h"

namespace topbin::fieldio::testing {

// The counter separates paths within one process and the process id separates test processes
// running at once. The remove clears a file left by an earlier process that had the same id.
std::string temp_path(std::string_view stem) {
  static int counter = 0;
  std::string path = ::testing::TempDir();
  path += "fieldio_";
  path += stem;
  path += "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::remove(path.c_str());
  return path;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT macros return without a value, so this function must stay void. A failure ends only
  // this function; the calling test runs on.
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

Bytes read_file(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty result as an empty file.
  if (f == nullptr) return out;
  unsigned char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  std::fclose(f);
  return out;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

FileImage& FileImage::marker(std::uint32_t length) {
  unsigned char b[4];
  coding::store_u32(b, length);
  bytes_.insert(bytes_.end(), b, b + 4);
  return *this;
}

FileImage& FileImage::word(std::int64_t w) {
  unsigned char b[8];
  coding::store_word(b, w);
  bytes_.insert(bytes_.end(), b, b + 8);
  return *this;
}

FileImage& FileImage::raw(std::string_view eight_bytes) {
  for (char c : eight_bytes) bytes_.push_back(static_cast<unsigned char>(c));
  return *this;
}

FileImage& FileImage::record(std::span<const std::int64_t> words) {
  // The length counts the data without the markers: three words give 24, in a record of 32 bytes.
  const auto length = static_cast<std::uint32_t>(8 * words.size());
  marker(length);
  for (std::int64_t w : words) word(w);
  return marker(length);
}

FileImage& FileImage::record(std::initializer_list<std::int64_t> words) {
  return record(std::span<const std::int64_t>(words.begin(), words.size()));
}

FileImage& FileImage::label(std::string_view kind, std::int64_t nstep, std::string_view name,
                            std::int64_t level, std::int64_t dim1, std::int64_t dim2,
                            std::int64_t extra, std::int64_t npack) {
  // "TEMP" becomes four blanks and "PMET". Indexes 3 to 0 are read without a check, so the
  // argument needs at least four characters.
  auto file_form = [](std::string_view four) {
    std::string s = "    ";
    for (int i = 3; i >= 0; --i) s.push_back(four[static_cast<std::size_t>(i)]);
    return s;
  };
  marker(64);
  raw(file_form(kind));
  word(nstep);
  raw(file_form(name));
  word(level).word(dim1).word(dim2).word(extra).word(npack);
  return marker(64);
}

Bytes bytes_of(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

}  // namespace topbin::fieldio::testing
