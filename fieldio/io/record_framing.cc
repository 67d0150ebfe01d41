/*
 * Frames words as one record by gathering marker, payload and marker into one vectored write,
 * without copying the payload.
 */
#include "fieldio/io/record_framing.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstddef>

#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

Status write_frame(int fd, std::span<const std::int64_t> words) {
  std::span<const std::byte> payload = std::as_bytes(words);
  // Checked before the cast to 32 bits below, which could otherwise cut the length short.
  if (payload.size() > static_cast<std::size_t>(kMaxPayloadBytes)) {
    return Status(Code::write_failed, 0, EFBIG, "a record longer than a length marker can state");
  }
  unsigned char lead[kMarkerBytes];
  // The marker counts bytes: three words give 24, an empty span 0.
  coding::store_u32(lead, static_cast<std::uint32_t>(payload.size()));
  // iovec takes only non-const pointers, hence the cast; writing just reads the payload.
  iovec iov[3] = {{lead, sizeof lead},
                  {const_cast<std::byte*>(payload.data()), payload.size()},
                  {lead, sizeof lead}};
  return runtime::writev_all(fd, iov, 3);
}

}  // namespace topbin::fieldio
