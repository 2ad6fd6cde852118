#pragma once
// The virtual sensor served over TCP: RTU frames as they are
// (tcp://HOST:PORT, as a serial device server passes them) or Modbus TCP
// (modbus-tcp://HOST[:PORT]), to any number of clients at once, each with a
// request parser of its own.
#include "netport/networkaddress.h"
#include "virtualsensor.h"

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

struct ServerSettings {
    NetworkAddress listen; // port 0: any free port
    SensorSettings sensor;
    int delayMs = 0;
    bool verbose = false;
};

// A --listen address: a network port name, where port 0 asks for any free
// port. Nothing when malformed.
std::optional<NetworkAddress> parseListenAddress(std::string_view text);

// Listens, prints the address it listens on (with the port it got) on the
// first line of standard output and serves until `stop` is set. SIGINT and
// SIGTERM must be blocked; they are let through only while waiting
// (`unblocked`). Throws std::runtime_error when it cannot listen.
SensorCounters serveNetwork(
    const ServerSettings& settings, const sigset_t& unblocked, const volatile std::sig_atomic_t& stop);

} // namespace tav
