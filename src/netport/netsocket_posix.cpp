// The network port's side of Linux (and any POSIX system): getaddrinfo,
// non-blocking connect and poll, keep-alive and TCP_USER_TIMEOUT, recv and
// send without waiting or SIGPIPE, errno with strerror's texts.
#include "netport/netsocket.h"
#include "netport/netdeadline.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tav::netsocket {
namespace {

// A silent peer is given up when sent bytes stay unacknowledged, or the
// connection idle and unanswered, for this long: the poll sends a request
// every period, so a peer that vanished without a word (cable pulled,
// device server switched off) is found within seconds, not the minutes of
// the system's retransmission limits.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10'000;

struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    AddressList(AddressList&& other) noexcept : first(std::exchange(other.first, nullptr)) { }
    AddressList& operator=(AddressList&&) = delete;
    ~AddressList()
    {
        if (first)
            ::freeaddrinfo(first);
    }
};

struct Found {
    int result = 0;
    AddressList addresses;
};

int lookUp(const std::string& host, std::uint16_t port, SteadyClock::time_point deadline, AddressList& out)
{
    const std::string service = std::to_string(port);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // An address needs no resolver.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.first) == 0)
        return 0;
    out.first = nullptr;

    // getaddrinfo cannot be given a time limit: when the limit passes
    // first, its thread is left to finish alone and its answer thrown away.
    hints.ai_flags = AI_NUMERICSERV;
    auto found = callWithin<Found>(deadline, [host, service, hints] {
        Found f;
        f.result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &f.addresses.first);
        if (f.result != 0)
            f.addresses.first = nullptr;
        return f;
    });
    if (!found)
        return EAI_AGAIN;
    if (found->result == 0)
        std::swap(out.first, found->addresses.first);
    return found->result;
}

void setOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// Connects one address within `ms`; returns the socket, or -1 with `err` set.
int connectOne(const addrinfo& a, int ms, int& err)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            pollfd p { fd, POLLOUT, 0 };
            int r = 0;
            do
                r = ::poll(&p, 1, ms);
            while (r < 0 && errno == EINTR);
            socklen_t len = sizeof err;
            if (r == 0)
                err = ETIMEDOUT;
            else if (r < 0)
                err = errno;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string connectWithin(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit, Socket& out)
{
    const auto deadline = SteadyClock::now() + limit;
    AddressList addresses;
    if (const int r = lookUp(host, port, deadline, addresses); r != 0)
        return r == EAI_AGAIN ? std::string("no address for ") + host + " in time" : ::gai_strerror(r);

    int err = ETIMEDOUT;
    const auto next = [](const addrinfo* a) { return a->ai_next; };
    const InTurn outcome = tryInTurn(addresses.first, next, deadline, [&](const addrinfo& a, int ms) {
        const int fd = connectOne(a, ms, err);
        if (fd < 0)
            return false;
        setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
        setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
        // A request is one small write that should leave at once.
        setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        out = fd;
        return true;
    });
    if (outcome == InTurn::Connected)
        return {};
    if (outcome == InTurn::OutOfTime)
        err = ETIMEDOUT;
    return errorText(err);
}

int bytesReceived(Socket s, std::size_t& count)
{
    count = 0;
    int n = 0;
    if (::ioctl(static_cast<int>(s), FIONREAD, &n) < 0)
        return errno;
    count = static_cast<std::size_t>(n);
    return 0;
}

int receiveSome(Socket s, std::uint8_t* data, std::size_t size, std::size_t& got, bool& closed)
{
    got = 0;
    closed = false;
    const ssize_t n = ::recv(static_cast<int>(s), data, size, MSG_DONTWAIT);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return 0;
    }
    if (n == 0) {
        closed = size > 0;
        return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
}

int sendSome(Socket s, const std::uint8_t* data, std::size_t size, std::size_t& sent)
{
    sent = 0;
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        return 0;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
}

void waitWritable(Socket s, int ms)
{
    pollfd p { static_cast<int>(s), POLLOUT, 0 };
    ::poll(&p, 1, ms);
}

void closeSocket(Socket s) { ::close(static_cast<int>(s)); }

std::string errorText(int error) { return std::strerror(error); }

} // namespace tav::netsocket
