// The network port against a peer in the test itself (plain POSIX sockets):
// the order of a last reply and the connection's end, a send into a reset
// connection, and Modbus TCP frames as the peer sees them.
#include "core/polltick.h"
#include "netport/networkport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// One loopback listener; accept() hands over the port's connection.
class Peer {
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Peer()
    {
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listener);
    }
    tav::NetworkAddress address(tav::NetworkFraming framing) const { return {framing, "127.0.0.1", m_port}; }
    int accept()
    {
        m_client = ::accept(m_listener, nullptr, nullptr);
        return m_client;
    }
    void send(const tav::Bytes& b) { ASSERT_EQ(::send(m_client, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }
    tav::Bytes receive(std::size_t n)
    {
        tav::Bytes b(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_client, b.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        b.resize(got);
        return b;
    }
    // Closes the connection; with `reset`, at once with an RST.
    void close(bool reset = false)
    {
        if (reset) {
            linger l {1, 0};
            ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(m_client);
        m_client = -1;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    std::uint16_t m_port = 0;
};

// Reads until something arrives (or the port throws).
tav::Bytes readSomething(tav::NetworkPort& port)
{
    for (int i = 0; i < 2000; ++i) {
        tav::Bytes b = port.readAll();
        if (!b.empty())
            return b;
        std::this_thread::sleep_for(1ms);
    }
    return {};
}

const tav::Bytes kReply253 {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};

TEST(NetworkPort, TheLastReplyBeforeTheEndIsHandedOnThenTheLossReported)
{
    Peer peer;
    tav::NetworkPort port(peer.address(tav::NetworkFraming::RtuOverTcp));
    port.open(3s);
    ASSERT_GE(peer.accept(), 0);
    ASSERT_TRUE(port.send(tav::ReadRequest));
    EXPECT_EQ(peer.receive(8), tav::Bytes(tav::ReadRequest.begin(), tav::ReadRequest.end()));
    peer.send(kReply253);
    peer.close();
    EXPECT_EQ(readSomething(port), kReply253);
    bool lost = false;
    try {
        for (int i = 0; i < 2000 && !lost; ++i) {
            port.readAll();
            std::this_thread::sleep_for(1ms);
        }
    } catch (const tav::NetworkPortError& e) {
        lost = e.lost();
        EXPECT_STREQ(e.what(), "Unable to read from port. (the other end closed the connection)");
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(port.isOpen());
    EXPECT_THROW(port.readAll(), tav::NetworkPortError);
}

TEST(NetworkPort, SendingIntoAResetConnectionIsAnErrorNotASignal)
{
    Peer peer;
    tav::NetworkPort port(peer.address(tav::NetworkFraming::RtuOverTcp));
    port.open(3s);
    ASSERT_GE(peer.accept(), 0);
    peer.close(true);
    // The first send may still be taken by the system; one after the RST
    // has arrived fails (with EPIPE or ECONNRESET, never SIGPIPE).
    bool lost = false;
    for (int i = 0; i < 2000 && !lost; ++i) {
        try {
            port.send(tav::ReadRequest);
            port.readAll();
        } catch (const tav::NetworkPortError& e) {
            lost = e.lost();
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(port.isOpen());
}

TEST(NetworkPort, ModbusTcpGoesOutWithFreshTransactionsAndComesBackAsRtu)
{
    Peer peer;
    tav::NetworkPort port(peer.address(tav::NetworkFraming::ModbusTcp));
    port.open(3s);
    ASSERT_GE(peer.accept(), 0);
    for (std::uint8_t t = 1; t <= 3; ++t) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(port.send(tav::ReadRequest));
        EXPECT_EQ(peer.receive(12), (tav::Bytes {0x00, t, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
        // Sent in two pieces: nothing is handed on before the frame is whole.
        peer.send({0x00, t, 0x00, 0x00, 0x00, 0x05, 0x01});
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(port.readAll().empty());
        peer.send({0x03, 0x02, 0x00, 0xFD});
        EXPECT_EQ(readSomething(port), kReply253);
    }
}

TEST(NetworkPort, ARefusedConnectionSaysSoAndLeavesThePortClosed)
{
    tav::NetworkAddress nowhere;
    {
        Peer gone;
        nowhere = gone.address(tav::NetworkFraming::RtuOverTcp);
    }
    tav::NetworkPort port(nowhere);
    try {
        port.open(3s);
        FAIL() << "opened";
    } catch (const tav::NetworkPortError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open device " + nowhere.name() + " (Connection refused)");
        EXPECT_FALSE(e.lost());
    }
    EXPECT_FALSE(port.isOpen());
}

} // namespace
