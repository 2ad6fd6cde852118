/*
 * Converts between the RTU frames the poll tick exchanges and Modbus TCP frames. mbapFrame and
 * rtuFrame build the two framings, readMbapHeader parses the 7-byte header, and replyPduConsistent
 * checks a reply's byte count against its size. ModbusTcpGateway::request checks an RTU request's
 * CRC, then wraps its PDU with a new transaction id and marks a reply as awaited. received buffers
 * TCP bytes, cuts out complete frames by their length field and re-frames each one as RTU. If any
 * frame fails the checks, it spoils the CRC at the end of the whole returned block.
 */
#include "netport/mbap.h"

#include "core/crc16.h"

#include <algorithm>

namespace tav {
namespace {

// Big-endian read: the bytes 0x01 0x02 give 258. The caller must supply two readable bytes.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Appends the high byte first, so 258 becomes 0x01 0x02, which is the MBAP byte order.
void appendBe16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Makes the last two bytes of `block` differ from the CRC of the rest, so
// the tick's check refuses the whole block.
void spoil(Bytes& block)
{
    // Even an empty block is grown to two zero bytes, so there is always a CRC position to
    // overwrite.
    if (block.size() < 2)
        block.resize(2, 0);
    const auto crc = CalcCRC16(ByteView(block).first(block.size() - 2));
    // Each byte is the bitwise complement of the computed CRC byte, so the trailing pair differs
    // in every bit and can never equal the CRC.
    block[block.size() - 2] = static_cast<std::uint8_t>(~crc[0]);
    block[block.size() - 1] = static_cast<std::uint8_t>(~crc[1]);
}

} // namespace

std::optional<MbapHeader> readMbapHeader(ByteView bytes) noexcept
{
    if (bytes.size() < kMbapHeaderSize)
        return std::nullopt;
    // Fields sit at offsets 0, 2 and 4, big-endian, with the unit at 6. For example, 00 05 00 00
    // 00 06 11 gives transaction 5, protocol 0, length 6, unit 17.
    return MbapHeader{be16(&bytes[0]), be16(&bytes[2]), be16(&bytes[4]), bytes[6]};
}

Bytes mbapFrame(std::uint16_t transaction, std::uint8_t unit, ByteView pdu)
{
    Bytes out;
    out.reserve(kMbapHeaderSize + pdu.size());
    appendBe16(out, transaction);
    appendBe16(out, 0);
    // The length counts the unit byte plus the PDU, so a 5-byte PDU gives 6.
    appendBe16(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out.push_back(unit);
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

Bytes rtuFrame(std::uint8_t unit, ByteView pdu)
{
    Bytes out;
    out.reserve(pdu.size() + 3);
    out.push_back(unit);
    out.insert(out.end(), pdu.begin(), pdu.end());
    // The CRC covers the address and the PDU. Its two bytes are appended in the order CalcCRC16
    // returns them.
    const auto crc = CalcCRC16(out);
    out.insert(out.end(), crc.begin(), crc.end());
    return out;
}

bool replyPduConsistent(ByteView pdu) noexcept
{
    // An empty PDU has no function code and is never consistent.
    if (pdu.empty())
        return false;
    const std::uint8_t function = pdu[0];
    // Bit 7 marks an exception reply, which is the function code plus one exception code: exactly
    // two bytes.
    if (function & 0x80)
        return pdu.size() == 2;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 23:
        // The second byte is the data byte count. A read of two registers gives 03 04 plus 4 data
        // bytes, so the size is 6 = 4 + 2.
        return pdu.size() >= 2 && pdu[1] + 2u == pdu.size();
    default:
        // Other function codes carry no count to check, so they pass.
        return true;
    }
}

Bytes ModbusTcpGateway::request(ByteView rtuRequest)
{
    // Needs at least an address, a function code and two CRC bytes; a shorter request gives
    // nothing to send.
    if (rtuRequest.size() < 4)
        return {};
    const ByteView body = rtuRequest.first(rtuRequest.size() - 2);
    const auto crc = CalcCRC16(body);
    // The CRC is compared in place against the request's last two bytes. On a mismatch, the
    // transaction counter and m_awaiting stay unchanged.
    if (!std::equal(crc.begin(), crc.end(), rtuRequest.end() - 2))
        return {};
    // The counter is incremented before use, so the first request carries 1; past 65535 the
    // uint16_t wraps to 0.
    ++m_transaction;
    m_awaiting = true;
    // body[0], the RTU address, becomes the unit id; the rest, without the CRC, is the PDU.
    return mbapFrame(m_transaction, body[0], body.subspan(1));
}

Bytes ModbusTcpGateway::received(ByteView bytes)
{
    // New bytes join any incomplete frame kept from earlier calls. `at` counts how much of the
    // buffer has been consumed.
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    Bytes out;
    bool damaged = false;
    std::size_t at = 0;
    // Parsing runs only while a whole 7-byte header is present, so readMbapHeader cannot return
    // nothing and the dereference below holds.
    while (m_buffer.size() - at >= kMbapHeaderSize) {
        const ByteView rest = ByteView(m_buffer).subspan(at);
        const MbapHeader h = *readMbapHeader(rest);
        // A length below 2 cannot hold a unit and a function code. A length above 254 exceeds the
        // unit plus a 253-byte PDU.
        if (h.protocol != 0 || h.length < 2 || h.length > kMbapLongestLength) {
            // Not a frame this gateway can delimit: whatever follows the
            // header stands for the reply, damaged.
            Bytes piece(rest.begin() + 6, rest.end());
            // Two zero bytes give spoil a CRC position to overwrite. The rest of the buffer is
            // consumed with this piece.
            piece.resize(piece.size() + 2);
            out.insert(out.end(), piece.begin(), piece.end());
            damaged = true;
            at = m_buffer.size();
            break;
        }
        // The 6 header bytes before the counted part, plus the length: a length of 6 gives a
        // 12-byte frame.
        const std::size_t size = 6u + h.length;
        // An incomplete frame stops the loop and stays buffered for the next call.
        if (rest.size() < size)
            break;
        const ByteView pdu = rest.subspan(kMbapHeaderSize, size - kMbapHeaderSize);
        const Bytes frame = rtuFrame(h.unit, pdu);
        out.insert(out.end(), frame.begin(), frame.end());
        at += size;
        const bool consistent = replyPduConsistent(pdu);
        // Only the first consistent reply carrying the last request's id clears m_awaiting. A
        // second copy of it then marks the block damaged.
        if (m_awaiting && h.transaction == m_transaction && consistent) {
            m_awaiting = false;
            continue;
        }
        damaged = true;
        // A well-formed but stale or foreign frame only damages the block, and parsing goes on. An
        // inconsistent PDU drops everything after it.
        if (!consistent) {
            at = m_buffer.size();
            break;
        }
    }
    // Removes the consumed bytes, so at most a partial frame stays buffered.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    if (damaged)
        spoil(out);
    return out;
}

void ModbusTcpGateway::reset()
{
    // m_transaction is left as it is, so ids keep rising across connections.
    m_buffer.clear();
    m_awaiting = false;
}

} // namespace tav
