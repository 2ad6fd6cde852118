// libFuzzer target: the Modbus TCP gateway of the network port, fed a script
// of requests and received pieces as a peer on the network might send them.
//
// Input: a sequence of steps. A step byte with bit 0 set sends the tick's
// request; otherwise the next ((byte >> 1) % 64) + 1 bytes arrive as one
// piece.
//
// Besides memory and undefined-behaviour faults it checks that whatever the
// gateway hands the tick and the tick's CRC check accepts is exactly the RTU
// form of one whole Modbus TCP frame that arrived, carrying the last
// request's transaction id and protocol 0, and that a request gets at most
// one such reply.
#include "check.h"
#include "core/polltick.h"
#include "netport/mbap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tav::ModbusTcpGateway gateway;
    std::vector<std::uint8_t> stream; // everything received, in order
    bool requested = false;
    int acceptedSinceRequest = 0;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t step = data[i++];
        if (step & 1) {
            const tav::Bytes frame = gateway.request(tav::ReadRequest);
            TAV_CHECK(frame.size() == 12);
            TAV_CHECK(frame[0] == (gateway.lastTransaction() >> 8) && frame[1] == (gateway.lastTransaction() & 0xFF));
            requested = true;
            acceptedSinceRequest = 0;
            continue;
        }
        const std::size_t n = std::min<std::size_t>((step >> 1) % 64 + 1, size - i);
        const tav::ByteView piece(data + i, n);
        i += n;
        stream.insert(stream.end(), piece.begin(), piece.end());
        const tav::Bytes out = gateway.received(piece);
        if (!tav::replyAccepted(out))
            continue;
        TAV_CHECK(requested);
        TAV_CHECK(++acceptedSinceRequest == 1);
        // The frame it came from: transaction, protocol 0, length, unit, PDU.
        const std::uint16_t t = gateway.lastTransaction();
        const std::size_t pduSize = out.size() - 3;
        TAV_CHECK(pduSize + 1 <= tav::kMbapLongestLength);
        std::vector<std::uint8_t> frame {static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF), 0, 0,
            static_cast<std::uint8_t>((pduSize + 1) >> 8), static_cast<std::uint8_t>((pduSize + 1) & 0xFF)};
        frame.insert(frame.end(), out.begin(), out.end() - 2);
        TAV_CHECK(std::search(stream.begin(), stream.end(), frame.begin(), frame.end()) != stream.end());
        TAV_CHECK(tav::replyPduConsistent(tav::ByteView(out).subspan(1, pduSize)));
    }
    return 0;
}
