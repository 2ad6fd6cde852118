#pragma once
// Peers on the network for the network port's tests: the pymodbus slave as
// a TCP server, and the addresses a connection fails at.
#include "peers.h"

#include <QString>

namespace tavtest {

// The address a peer printed as "listening <address>", empty when none.
QString listeningAddress(PeerProcess& peer);

// The pymodbus slave as a TCP server on a free loopback port: with
// "tcp" its RTU framer (RTU frames over TCP), with "modbus-tcp" its socket
// framer (Modbus TCP). Values, registers and step as ModbusSlave's.
class NetworkModbusSlave : public PeerProcess {
public:
    NetworkModbusSlave(const QString& scheme, const QString& values, int registers = 0, int step = 0);
    // The port name to poll it by.
    QString address() { return listeningAddress(*this); }
};

// A loopback port where nothing listens: a connection is refused.
quint16 refusingPort();

// A loopback listener whose queue of connections is full and never
// accepted: a further connection gets no answer and times out.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    quint16 port() const { return m_port; }
    bool ok() const { return m_ok; }

private:
    int m_listener = -1;
    int m_fillers[4] = {-1, -1, -1, -1};
    quint16 m_port = 0;
    bool m_ok = false;
};

} // namespace tavtest
