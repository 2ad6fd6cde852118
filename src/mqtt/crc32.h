#pragma once
// CRC-32 (IEEE 802.3, the one of zlib and PNG) for the queue's records.
#include <cstddef>
#include <cstdint>

namespace tav {

// `crc` carries a running checksum over several calls; start with 0.
std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc = 0) noexcept;

} // namespace tav
