#pragma once
// What the serial-port tests of both systems share: the error a call
// raises, the peer's end of a pseudo-terminal pair, and reads that collect
// what arrives.
#include "peers.h"
#include "serial/serialport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace serialtest {

using namespace std::chrono_literals;
using tav::Bytes;

// The text of the device error `f` raises, or "(no error)".
std::string errorOf(const std::function<void()>& f);

// Runs the event loop for `d`.
void spin(std::chrono::milliseconds d);

// Collects readAll() results until `count` bytes have come or `limit` passed.
Bytes readUntil(tav::SerialPort& port, std::size_t count, std::chrono::milliseconds limit);

// The peer's end of the pair, opened by the test itself (peerend_<system>.cpp).
class PeerEnd {
public:
    explicit PeerEnd(const QString& path);
    ~PeerEnd();
    PeerEnd(const PeerEnd&) = delete;
    PeerEnd& operator=(const PeerEnd&) = delete;
    bool ok() const;
    void write(const Bytes& bytes);
    // Everything that arrives within `quiet` of the last byte.
    Bytes drain(std::chrono::milliseconds quiet);

private:
    // Reads what has arrived without waiting: 0 when nothing has.
    std::size_t readSome(std::uint8_t* data, std::size_t size);
    std::intptr_t m_handle;
};

struct OnPty : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "socat did not create the pseudo-terminal pair"; }
    tavtest::PtyPair pty;
};

} // namespace serialtest
