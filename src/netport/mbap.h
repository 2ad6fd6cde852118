#pragma once
// Modbus TCP framing and the gateway between it and the RTU frames the poll
// tick speaks.
//
// A Modbus TCP frame is the MBAP header and the PDU:
//   transaction id (2 bytes), protocol id (2, always 0), length (2: the unit
//   id and the PDU), unit id (1), PDU (function code and data)
// all big-endian; there is no CRC, TCP checks the bytes. An RTU frame is the
// unit (slave address), the PDU and the CRC-16, low byte first.
#include "core/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tav {

inline constexpr std::size_t kMbapHeaderSize = 7;
// The length field counts the unit id and a PDU of at most 253 bytes.
inline constexpr std::uint16_t kMbapLongestLength = 254;

struct MbapHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;
    std::uint8_t unit = 0;
};

// The header at the start of `bytes`; nothing when fewer than 7 bytes.
std::optional<MbapHeader> readMbapHeader(ByteView bytes) noexcept;

// The Modbus TCP frame of `pdu` (at most 253 bytes) for `unit`.
Bytes mbapFrame(std::uint16_t transaction, std::uint8_t unit, ByteView pdu);

// The RTU frame of `pdu` for `unit`: address, PDU, CRC.
Bytes rtuFrame(std::uint8_t unit, ByteView pdu);

// True when the PDU's own structure agrees with its size: an exception reply
// is two bytes, a reply that carries a byte count (functions 1 to 4 and 23)
// is that count and two bytes more; other functions are taken as they come.
bool replyPduConsistent(ByteView pdu) noexcept;

// The master's side of a Modbus TCP to RTU gateway, for one connection.
// Each request goes out with a fresh transaction id; each complete frame
// received comes back as an RTU frame. Only the reply with the transaction id
// of the last request, protocol 0 and a length that agrees with its PDU is
// handed on as it was sent (its CRC computed here). Anything else received
// (a stale or foreign transaction, a second reply, a foreign protocol, a
// length that lies) is handed on as a damaged block that no CRC check
// accepts, so it costs a reading as a damaged reply on a serial line does
// and never makes one.
class ModbusTcpGateway {
public:
    // The Modbus TCP frame for an RTU request; empty when the request is
    // shorter than address, function and CRC, or its CRC is wrong (a gateway
    // sends nothing on).
    Bytes request(ByteView rtuRequest);

    // Takes bytes received and returns the RTU bytes of every frame they
    // complete, in order. Bytes of a frame not yet complete are kept (at
    // most one frame's worth); after a frame fails the checks, what else was
    // received with it is dropped, as the stream's framing can no longer be
    // trusted.
    Bytes received(ByteView bytes);

    // A new connection: nothing awaited, nothing kept; transaction ids go on.
    void reset();

    std::uint16_t lastTransaction() const { return m_transaction; }

private:
    Bytes m_buffer;
    std::uint16_t m_transaction = 0;
    bool m_awaiting = false;
};

} // namespace tav
