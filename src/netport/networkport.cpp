/*
 * Presents a TCP connection as a port that is read and written like a serial line. open connects
 * within a limit; send, readAll and bytesWaiting throw NetworkPortError and close the socket on a
 * system error. For Modbus TCP framing, send passes each RTU request through
 * ModbusTcpGateway::request and readAll passes the received bytes through received, so the caller
 * sees RTU frames either way. A failure met after some bytes were read is kept in m_lostWhy and
 * thrown on the next call, so those bytes are still delivered first.
 */
#include "netport/networkport.h"

#include <chrono>

namespace tav {
namespace {

const char kReadFailed[] = "Unable to read from port.";
const char kWriteFailed[] = "Unable to write to port.";
const char kClosedByPeer[] = "the other end closed the connection";

std::string systemError(int err) { return "error " + std::to_string(err) + ": " + netsocket::errorText(err); }

} // namespace

NetworkPort::NetworkPort(NetworkAddress address) : m_address(std::move(address)) { }

NetworkPort::~NetworkPort()
{
    if (m_open)
        close();
}

void NetworkPort::open(std::chrono::milliseconds limit)
{
    // Reopening drops the old connection first.
    if (m_open)
        close();
    netsocket::Socket s = -1;
    const std::string why = netsocket::connectWithin(m_address.host, m_address.port, limit, s);
    if (!why.empty())
        throw NetworkPortError("Cannot open device " + m_address.name() + " (" + why + ")", false);
    m_socket = s;
    m_open = true;
    m_lostWhy.clear();
    // A new connection starts with no buffered frame and no reply awaited.
    m_gateway.reset();
}

void NetworkPort::close()
{
    if (m_open)
        netsocket::closeSocket(m_socket);
    m_socket = -1;
    m_open = false;
    m_lostWhy.clear();
    m_gateway.reset();
}

void NetworkPort::fail(const char* what, const std::string& why)
{
    const std::string text = std::string(what) + " (" + why + ")";
    // close() runs before the throw, so the socket is released and m_open is false by the time any
    // handler runs.
    close();
    throw NetworkPortError(text, true);
}

Bytes NetworkPort::readAll()
{
    if (!m_open)
        throw NetworkPortError("Device not opened.", false);
    if (!m_lostWhy.empty())
        fail(kReadFailed, m_lostWhy);

    // At most kInputSize bytes are read per call; the rest stays in the socket for the next call.
    Bytes in(kInputSize);
    std::size_t have = 0;
    while (have < in.size()) {
        std::size_t got = 0;
        bool closed = false;
        if (const int err = netsocket::receiveSome(m_socket, in.data() + have, in.size() - have, got, closed)) {
            // With nothing read, the failure is thrown now. With bytes in hand, they are returned
            // and the error is saved for the next call.
            if (have == 0)
                fail(kReadFailed, systemError(err));
            m_lostWhy = systemError(err);
            break;
        }
        have += got;
        if (closed) {
            if (have == 0)
                fail(kReadFailed, kClosedByPeer);
            m_lostWhy = kClosedByPeer;
            break;
        }
        // Nothing more can be had without waiting, so what was read is returned.
        if (got == 0)
            break;
    }
    in.resize(have);
    if (m_address.framing == NetworkFraming::ModbusTcp)
        return m_gateway.received(in);
    return in;
}

std::size_t NetworkPort::bytesWaiting()
{
    if (!m_open)
        throw NetworkPortError("Device not opened.", false);
    std::size_t count = 0;
    if (const int err = netsocket::bytesReceived(m_socket, count))
        fail(kReadFailed, systemError(err));
    return count;
}

bool NetworkPort::send(ByteView frame)
{
    if (!m_open)
        throw NetworkPortError("Device not opened.", false);
    if (!m_lostWhy.empty())
        fail(kWriteFailed, m_lostWhy);

    Bytes translated;
    if (m_address.framing == NetworkFraming::ModbusTcp) {
        // A request with a bad CRC translates to nothing, so the loop sends no bytes and returns
        // true.
        translated = m_gateway.request(frame);
        frame = translated;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < frame.size()) {
        std::size_t sent = 0;
        if (const int err = netsocket::sendSome(m_socket, frame.data() + done, frame.size() - done, sent))
            fail(kWriteFailed, systemError(err));
        if (sent > 0) {
            done += sent;
            continue;
        }
        // kOutputTimeoutMs is counted from the start of the send and checked only when the socket
        // took nothing. The frame may then be partly sent, and the connection stays open.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kOutputTimeoutMs))
            return false;
        // Waits up to 1 ms for room to send, so the loop does not spin.
        netsocket::waitWritable(m_socket, 1);
    }
    return true;
}

} // namespace tav
