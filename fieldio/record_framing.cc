#include "fieldio/record_framing.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fieldio/record_format.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/unit_table.h"

namespace topbin::fieldio {

using runtime::DescriptorReader;
using runtime::ReadStatus;

RecordStatus read_frame(DescriptorReader& reader, unsigned char* dest, std::size_t dest_bytes) {
  // The marker states at most 2^32 - 1 bytes; a larger request cannot match.
  if (dest_bytes > static_cast<std::size_t>(record_format::kMaxPayloadBytes)) {
    return RecordStatus::damaged;
  }
  constexpr auto kMarker = static_cast<std::size_t>(record_format::kMarkerBytes);
  ReadStatus status = reader.fill(kMarker);
  if (status == ReadStatus::error) return RecordStatus::read_failed;
  // The file ends where a record would start: a clean end.
  if (reader.buffered() == 0) return RecordStatus::end_of_file;
  // Fewer than 4 bytes left: a stray tail, not a record.
  if (status == ReadStatus::end) {
    reader.consume(reader.buffered());
    return RecordStatus::damaged;
  }
  const std::uint32_t lead = coding::load_u32(reader.data());
  reader.consume(kMarker);
  // A record shorter than the bytes asked for cannot be what the caller expects.
  if (lead < dest_bytes) return RecordStatus::damaged;
  // The payload cut by the end of the file: damage.
  status = reader.take(dest, dest_bytes);
  if (status == ReadStatus::error) return RecordStatus::read_failed;
  if (status == ReadStatus::end) return RecordStatus::damaged;
  // A surplus beyond the bytes asked for is legal and passed over; cut short,
  // it is damage.
  status = reader.skip(lead - dest_bytes);
  if (status == ReadStatus::error) return RecordStatus::read_failed;
  if (status == ReadStatus::end) return RecordStatus::damaged;
  // The closing marker missing or cut: damage.
  status = reader.fill(kMarker);
  if (status == ReadStatus::error) return RecordStatus::read_failed;
  if (status == ReadStatus::end) {
    reader.consume(reader.buffered());
    return RecordStatus::damaged;
  }
  const std::uint32_t trail = coding::load_u32(reader.data());
  reader.consume(kMarker);
  // Unequal markers: the framing cannot be trusted from here on.
  if (trail != lead) return RecordStatus::damaged;
  return RecordStatus::ok;
}

int write_frame(int fd, std::span<const std::int64_t> words) {
  std::span<const std::byte> payload = std::as_bytes(words);
  if (payload.size() > static_cast<std::size_t>(record_format::kMaxPayloadBytes)) return EFBIG;
  unsigned char lead[record_format::kMarkerBytes];
  coding::store_u32(lead, static_cast<std::uint32_t>(payload.size()));
  iovec iov[3] = {{lead, sizeof lead},
                  {const_cast<std::byte*>(payload.data()), payload.size()},
                  {lead, sizeof lead}};
  return runtime::writev_all(fd, iov, 3);
}

namespace {

RecordStatus read_unit_frame(std::int64_t unit, unsigned char* dest, std::size_t dest_bytes) {
  DescriptorReader& reader = runtime::binary_reader(unit);
  const RecordStatus status = read_frame(reader, dest, dest_bytes);
  if (status == RecordStatus::read_failed) {
    std::string what = "read error: ";
    what += std::strerror(reader.error());
    runtime::stream_failure(unit, what);
  }
  if (status == RecordStatus::ok) ++runtime::record_count(unit);
  return status;
}

}  // namespace

RecordStatus read_record(std::int64_t unit, std::span<std::int64_t> dest) {
  auto bytes = std::as_writable_bytes(dest);
  return read_unit_frame(unit, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

RecordStatus read_record(std::int64_t unit, std::span<double> dest) {
  auto bytes = std::as_writable_bytes(dest);
  return read_unit_frame(unit, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

RecordStatus skip_record(std::int64_t unit) { return read_unit_frame(unit, nullptr, 0); }

bool write_record(std::int64_t unit, std::span<const std::int64_t> words) {
  int err = 0;
  const int fd = runtime::binary_write_fd(unit, err);
  if (fd < 0) {
    errno = err;
    return false;
  }
  err = write_frame(fd, words);
  if (err != 0) {
    errno = err;
    return false;
  }
  ++runtime::record_count(unit);
  return true;
}

}  // namespace topbin::fieldio
