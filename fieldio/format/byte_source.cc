/*
 * Serves reads by position from bytes held in memory, whole or not at all.
 */
#include "fieldio/format/byte_source.h"

#include <cstring>

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

Status MemoryBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // The offset is checked first, so the difference cannot be negative when cast.
  if (offset < 0 || offset > size || static_cast<std::uint64_t>(size - offset) < dest.size()) {
    return Status(Code::end);
  }
  if (!dest.empty()) std::memcpy(dest.data(), bytes_.data() + offset, dest.size());
  return {};
}

}  // namespace topbin::fieldio
