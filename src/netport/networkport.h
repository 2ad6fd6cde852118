#pragma once
// A sensor reached over TCP instead of a serial line: through a serial
// device server that passes the RTU frames through (tcp://HOST:PORT), or
// through a Modbus TCP gateway (modbus-tcp://HOST[:PORT]), in which case
// this port is the gateway's other half and the tick still sees the RTU
// replies a serial sensor gives. Standard C++ and the system's sockets.
#include "core/sensorport.h"
#include "netport/mbap.h"
#include "netport/networkaddress.h"
#include "netport/netsocket.h"

#include <chrono>
#include <stdexcept>

namespace tav {

// Failures of the network port, carrying the message text shown. `lost` is
// set when the connection has gone (the peer closed or reset it, or stopped
// answering) and the port has closed itself.
class NetworkPortError : public std::runtime_error {
public:
    NetworkPortError(const std::string& what, bool lost) : std::runtime_error(what), m_lost(lost) { }
    bool lost() const noexcept { return m_lost; }

private:
    bool m_lost;
};

class NetworkPort : public SensorPort {
public:
    explicit NetworkPort(NetworkAddress address);
    // Closes an open connection.
    ~NetworkPort() override;
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    const NetworkAddress& address() const { return m_address; }

    // Connects within `limit`, trying the host's addresses in turn. Throws
    // NetworkPortError "Cannot open device <name> (<why>)" when no address
    // took the connection in time; the port is then closed.
    void open(std::chrono::milliseconds limit);
    void close();

    // True from a successful open() until close(), or until a read or send
    // finds the connection gone.
    bool isOpen() const override { return m_open; }

    // Everything received (at most kInputSize bytes a call), without waiting;
    // through a Modbus TCP gateway, the RTU bytes of the frames completed.
    // Throws NetworkPortError "Unable to read from port. (...)"; when the
    // peer has closed the connection, after handing on what came before.
    Bytes readAll() override;
    // Bytes the connection has received that readAll has not taken yet, as
    // they came over the network (through a gateway, Modbus TCP frames not
    // yet turned into RTU bytes); without reading them. Throws
    // NetworkPortError "Unable to read from port. (...)".
    std::size_t bytesWaiting();
    // Sends the frame (through a gateway, as Modbus TCP), giving up when
    // nothing could be sent for more than kOutputTimeoutMs; true when every
    // byte went. Throws NetworkPortError "Unable to write to port. (...)".
    bool send(ByteView frame) override;

    static constexpr std::size_t kInputSize = 2048;
    static constexpr int kOutputTimeoutMs = 500;

private:
    [[noreturn]] void fail(const char* what, const std::string& why);

    NetworkAddress m_address;
    netsocket::Socket m_socket = -1;
    bool m_open = false;
    // Why the connection ended, found while reading bytes that came before
    // it; the next read or send reports it.
    std::string m_lostWhy;
    ModbusTcpGateway m_gateway;
};

} // namespace tav
