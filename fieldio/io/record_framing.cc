#include "fieldio/io/record_framing.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/unit_table.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::DescriptorReader;
using runtime::Status;

namespace {

Status damaged() { return Status(Code::damaged); }

// What a read that did not give all its bytes means inside a record: the
// file ending there cuts the record, which is damage; a refused read stays
// what it is.
Status inside_record(Status status) { return status.is(Code::read_failed) ? status : damaged(); }

}  // namespace

Status read_frame(DescriptorReader& reader, unsigned char* dest, std::size_t dest_bytes) {
  // The marker states at most 2^32 - 1 bytes; a larger request cannot match.
  if (dest_bytes > static_cast<std::size_t>(kMaxPayloadBytes)) return damaged();
  constexpr auto kMarker = static_cast<std::size_t>(kMarkerBytes);
  Status status = reader.fill(kMarker);
  if (status.is(Code::read_failed)) return status;
  // The file ends where a record would start: a clean end.
  if (reader.buffered() == 0) return Status(Code::end);
  // Fewer than 4 bytes left: a stray tail, not a record.
  if (!status.ok()) {
    reader.consume(reader.buffered());
    return damaged();
  }
  const std::uint32_t lead = coding::load_u32(reader.data());
  reader.consume(kMarker);
  // A record shorter than the bytes asked for cannot be what the caller expects.
  if (lead < dest_bytes) return damaged();
  // The payload cut by the end of the file: damage.
  status = reader.take(dest, dest_bytes);
  if (!status.ok()) return inside_record(std::move(status));
  // A surplus beyond the bytes asked for is legal and passed over; cut short,
  // it is damage.
  status = reader.skip(lead - dest_bytes);
  if (!status.ok()) return inside_record(std::move(status));
  // The closing marker missing or cut: damage.
  status = reader.fill(kMarker);
  if (status.is(Code::end)) reader.consume(reader.buffered());
  if (!status.ok()) return inside_record(std::move(status));
  const std::uint32_t trail = coding::load_u32(reader.data());
  reader.consume(kMarker);
  // Unequal markers: the framing cannot be trusted from here on.
  if (trail != lead) return damaged();
  return {};
}

Status write_frame(int fd, std::span<const std::int64_t> words) {
  std::span<const std::byte> payload = std::as_bytes(words);
  if (payload.size() > static_cast<std::size_t>(kMaxPayloadBytes)) {
    return Status(Code::write_failed, 0, EFBIG, "a record longer than a length marker can state");
  }
  unsigned char lead[kMarkerBytes];
  coding::store_u32(lead, static_cast<std::uint32_t>(payload.size()));
  iovec iov[3] = {{lead, sizeof lead},
                  {const_cast<std::byte*>(payload.data()), payload.size()},
                  {lead, sizeof lead}};
  return runtime::writev_all(fd, iov, 3);
}

namespace {

Status read_unit_frame(std::int64_t unit, unsigned char* dest, std::size_t dest_bytes) {
  Status status = read_frame(runtime::binary_reader(unit), dest, dest_bytes);
  if (status.is(Code::read_failed)) {
    std::string what = "read error: ";
    what += std::strerror(status.error());
    runtime::stream_failure(unit, what);
  }
  if (status.ok()) ++runtime::record_count(unit);
  return status;
}

}  // namespace

Status read_record(std::int64_t unit, std::span<std::int64_t> dest) {
  auto bytes = std::as_writable_bytes(dest);
  return read_unit_frame(unit, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

Status read_record(std::int64_t unit, std::span<double> dest) {
  auto bytes = std::as_writable_bytes(dest);
  return read_unit_frame(unit, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

Status skip_record(std::int64_t unit) { return read_unit_frame(unit, nullptr, 0); }

Status write_record(std::int64_t unit, std::span<const std::int64_t> words) {
  const runtime::Result<int> fd = runtime::binary_write_fd(unit);
  if (!fd.ok()) return fd.status();
  Status status = write_frame(fd.value(), words);
  if (status.ok()) ++runtime::record_count(unit);
  return status;
}

}  // namespace topbin::fieldio
