/*
 * Computes CRC-32 byte by byte through a 256-entry table built at compile time from the reflected
 * polynomial.
 */
#include "mqtt/crc32.h"

#include <array>

namespace tav {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> t {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto kTable = makeTable();

} // namespace

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t crc) noexcept
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Inverting on entry and exit makes a previous result a valid start, so crc32(b, nb, crc32(a,
    // na)) equals the checksum over a then b.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace tav
