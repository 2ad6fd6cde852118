#pragma once
// Port names that reach a sensor over the network instead of a serial line:
//   tcp://HOST:PORT          the RTU frames as they are, CRC included, over a
//                            TCP connection (a serial device server in TCP
//                            server mode);
//   modbus-tcp://HOST[:PORT] Modbus TCP framing (MBAP header, no CRC), port
//                            502 when none is given (a Modbus TCP gateway).
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

enum class NetworkFraming {
    RtuOverTcp,
    ModbusTcp,
};

struct NetworkAddress {
    NetworkFraming framing = NetworkFraming::RtuOverTcp;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // The address as a port name, with the port always given.
    std::string name() const;
};

inline constexpr std::uint16_t kModbusTcpPort = 502;

// True when `name` begins with one of the network schemes: such a name is
// never a serial device, whether or not the rest of it is well formed.
bool isNetworkName(std::string_view name);

// Nothing when `name` is not one of the two forms exactly: no user, path,
// trailing slash, spaces or port 0.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view name);

} // namespace tav
