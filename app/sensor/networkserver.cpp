/*
 * Serves the virtual sensor over TCP from one ppoll loop. serveNetwork binds through listenOn,
 * then accepts clients into a list, each with its own VirtualSensor, byte inbox and queue of timed
 * answers. Received bytes go through take, which either feeds them straight to the sensor or cuts
 * Modbus TCP frames from the inbox, hands them to the sensor as RTU frames and wraps the answers
 * in MBAP headers again. Due answers are sent after each wait; a client that closes, fails or
 * breaks framing is dropped, and its counters are added to the total returned when `stop` is set.
 */
#include "networkserver.h"

#include "core/crc16.h"
#include "netport/mbap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tav {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Pending {
    SteadyClock::time_point due;
    Bytes bytes;
};

struct Client {
    // Each connection gets its own sensor, so partial requests and fault draws of one client never
    // mix with another's.
    Client(int socket, const SensorSettings& settings) : fd(socket), sensor(settings) { }
    int fd;
    VirtualSensor sensor;
    Bytes inbox; // Modbus TCP bytes of a frame not yet complete
    std::deque<Pending> pending;
};

void addCounters(SensorCounters& total, const SensorCounters& c)
{
    total.requests += c.requests;
    total.answered += c.answered;
    total.dropped += c.dropped;
    total.corrupted += c.corrupted;
}

// With fewer than three bytes there is no data in front of a two-byte CRC to check.
bool crcHolds(ByteView frame)
{
    if (frame.size() < 3)
        return false;
    const auto crc = CalcCRC16(frame.first(frame.size() - 2));
    return std::equal(crc.begin(), crc.end(), frame.end() - 2);
}

// Tries each resolved address in turn until one binds and listens, keeping the last error for the
// message; `address.port` is then overwritten with the bound port, so a request for port 0 comes
// back as the port the system chose.
int listenOn(NetworkAddress& address)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    if (const int r = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found); r != 0)
        throw std::runtime_error("cannot listen on " + address.name() + ": " + ::gai_strerror(r));
    std::string why = "no address";
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + address.name() + ": " + why);
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        if (bound.ss_family == AF_INET6)
            address.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
        else
            address.port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    }
    return fd;
}

void report(bool verbose, const std::string& event)
{
    if (!verbose)
        return;
    std::printf("%s\n", event.c_str());
    std::fflush(stdout);
}

// Answers the requests in `bytes` from one client; false when the client
// broke the framing and is to be dropped.
bool take(Client& c, ByteView bytes, const ServerSettings& s, double seconds)
{
    const auto due = SteadyClock::now() + std::chrono::milliseconds(s.delayMs);
    // In raw RTU mode the sensor's own buffer finds frame boundaries by CRC, so the bytes are
    // passed on unchanged.
    if (s.listen.framing == NetworkFraming::RtuOverTcp) {
        for (auto& a : c.sensor.feed(bytes, seconds)) {
            report(s.verbose, a.event);
            if (!a.frame.empty())
                c.pending.push_back({due, std::move(a.frame)});
        }
        return true;
    }
    c.inbox.insert(c.inbox.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (c.inbox.size() - at >= kMbapHeaderSize) {
        // The loop condition guarantees a full header is present, so the read has enough bytes.
        const MbapHeader h = *readMbapHeader(ByteView(c.inbox).subspan(at));
        // A stream whose frames cannot be delimited cannot be answered:
        // as Modbus TCP servers do, the connection is closed.
        if (h.protocol != 0 || h.length < 2 || h.length > kMbapLongestLength)
            return false;
        // The length field counts the unit byte and the PDU, which follow six header bytes: a read
        // request with length 6 occupies 12 bytes.
        const std::size_t size = 6u + h.length;
        // A frame still arriving stays in the inbox, together with the bytes after `at`, until the
        // next call.
        if (c.inbox.size() - at < size)
            break;
        const ByteView pdu = ByteView(c.inbox).subspan(at + kMbapHeaderSize, size - kMbapHeaderSize);
        // The unit id and PDU are passed to the sensor as an RTU frame, so both framings share one
        // request parser and one fault sequence.
        for (auto& a : c.sensor.feed(rtuFrame(h.unit, pdu), seconds)) {
            report(s.verbose, a.event);
            if (a.frame.empty())
                continue;
            // Modbus TCP has no CRC to damage: a damaged answer goes out
            // under a transaction id the client did not use.
            const std::uint16_t transaction = crcHolds(a.frame) ? h.transaction : h.transaction ^ 0x8000;
            const ByteView f(a.frame);
            // The slave byte becomes the unit id, and the two CRC bytes are left out: a seven-byte
            // one-register answer leaves a four-byte PDU.
            c.pending.push_back({due, mbapFrame(transaction, f[0], f.subspan(1, f.size() - 3))});
        }
        at += size;
    }
    // Only whole frames are removed; the unfinished tail moves to the front of the inbox.
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

} // namespace

std::optional<NetworkAddress> parseListenAddress(std::string_view text)
{
    // Port 0 is no port to connect to, but a fine one to listen on.
    if (text.ends_with(":0")) {
        std::string withPort(text.substr(0, text.size() - 1));
        withPort += '1';
        auto a = parseNetworkAddress(withPort);
        if (a)
            a->port = 0;
        return a;
    }
    return parseNetworkAddress(text);
}

SensorCounters serveNetwork(const ServerSettings& settings, const sigset_t& unblocked, const volatile std::sig_atomic_t& stop)
{
    NetworkAddress address = settings.listen;
    const int listener = listenOn(address);
    std::printf("%s\n", address.name().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "tavrelon-sensor: serving slave 1 on %s, seed %llu\n", address.name().c_str(),
        static_cast<unsigned long long>(settings.sensor.seed));
    std::fflush(stderr);

    const auto start = SteadyClock::now();
    std::list<Client> clients;
    SensorCounters total;
    std::uint64_t accepted = 0;
    // Adds the client's counters to the total before the entry is erased, so closed clients still
    // appear in the final summary; it returns the next iterator for the loops that call it.
    auto drop = [&](std::list<Client>::iterator it) {
        addCounters(total, it->sensor.counters());
        ::close(it->fd);
        report(settings.verbose, "closed");
        return clients.erase(it);
    };

    while (!stop) {
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        // The earliest due answer across all clients bounds the wait; with nothing queued ppoll
        // waits until a socket or a signal wakes it.
        std::optional<SteadyClock::time_point> next;
        for (const Client& c : clients) {
            fds.push_back({c.fd, POLLIN, 0});
            if (!c.pending.empty() && (!next || c.pending.front().due < *next))
                next = c.pending.front().due;
        }
        timespec ts {};
        timespec* tsp = nullptr;
        if (next) {
            // An answer already overdue gives a zero timeout, so ppoll only polls and the answer
            // goes out in this round.
            const auto left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - SteadyClock::now()).count());
            ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
            tsp = &ts;
        }
        // EINTR is expected when a stop signal arrives during the wait; the stop check right after
        // handles it.
        if (::ppoll(fds.data(), fds.size(), tsp, &unblocked) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        if (stop)
            break;

        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                SensorSettings own = settings.sensor;
                // The first client gets the seed as given, the second seed + 1, and so on, so runs
                // with one seed repeat per connection order.
                own.seed += accepted++; // each client its own sequence of faults
                clients.emplace_back(fd, own);
                report(settings.verbose, "connected");
            }
        }
        // fds[i] belongs to the i-th client of the list as it was before ppoll; ++i runs in the
        // loop header for every client, dropped or not, so the two stay in step.
        std::size_t i = 1;
        for (auto it = clients.begin(); it != clients.end(); ++i) {
            // A client accepted during this round has no entry in fds yet.
            if (i >= fds.size() || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ++it;
                continue;
            }
            std::uint8_t buf[512];
            const ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                ++it;
                continue;
            }
            const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
            // recv returning 0 means the peer closed; that client, a recv error, or framing
            // rejected by take drops the client.
            if (n <= 0 || !take(*it, ByteView(buf, static_cast<std::size_t>(n)), settings, seconds)) {
                it = drop(it);
                continue;
            }
            ++it;
        }

        const auto now = SteadyClock::now();
        for (auto it = clients.begin(); it != clients.end();) {
            bool failed = false;
            while (!it->pending.empty() && it->pending.front().due <= now) {
                const Bytes& bytes = it->pending.front().bytes;
                // A short answer is a fault like any other; the client copes.
                if (::send(it->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN)
                    failed = true;
                it->pending.pop_front();
            }
            it = failed ? drop(it) : std::next(it);
        }
    }
    // Clients still open at stop are dropped too, so their counters reach the returned total.
    while (!clients.empty())
        drop(clients.begin());
    ::close(listener);
    return total;
}

} // namespace tav
