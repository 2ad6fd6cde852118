// The network port's side of Windows: Winsock 2 (started once, on first
// use), getaddrinfo, non-blocking connect and WSAPoll, keep-alive with
// SIO_KEEPALIVE_VALS and TCP_MAXRT, recv and send without waiting, and
// WSAGetLastError with the system's texts.
#include "netport/netsocket.h"
#include "netport/netdeadline.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <utility>

namespace tav::netsocket {
namespace {

// As on Linux: a silent peer is given up within seconds (see netsocket_posix.cpp).
constexpr ULONG kKeepIdleMs = 5'000;
// Probe interval once the idle time has passed without traffic. Both keep-alive values go into
// tcp_keepalive in milliseconds.
constexpr ULONG kKeepIntervalMs = 2'000;
// Seconds a sent segment may go unacknowledged before the system drops the connection; applied
// through kTcpMaxRt.
constexpr DWORD kMaxRetransmitSeconds = 10;
// TCP_MAXRT of the Windows SDK's ws2ipdef.h, which mingw-w64 lacks.
constexpr int kTcpMaxRt = 5;

// Only connectWithin calls this. The other functions work on a socket it produced.
void startWinsock()
{
    // Function-local static: WSAStartup runs once, on the first call, and its initialisation is
    // thread-safe in C++11 and later. A failed start is not retried.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Owns a getaddrinfo list and frees it with freeaddrinfo. It can be moved, so it can travel inside
// Found out of the lookup thread, but it cannot be assigned.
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

// What the lookup thread hands back: getaddrinfo's result code and, on success, the address list.
struct Found {
    int result = 0;
    AddressList addresses;
};

// Returns 0 with the list in `out`, WSAETIMEDOUT when the deadline passes first, or getaddrinfo's
// error code.
int lookUp(const std::string& host, std::uint16_t port, SteadyClock::time_point deadline, AddressList& out)
{
    const std::string service = std::to_string(port);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A numeric-only parse comes first; it returns at once for an IPv4 or IPv6 literal.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.first) == 0)
        return 0;
    // Reset so AddressList's destructor frees nothing that the failed call did not produce.
    out.first = nullptr;

    // getaddrinfo cannot be given a time limit: when the limit passes
    // first, its thread is left to finish alone and its answer thrown away.
    hints.ai_flags = AI_NUMERICSERV;
    // host, service and hints are captured by value, because the detached thread may outlive this
    // frame.
    auto found = callWithin<Found>(deadline, [host, service, hints] {
        Found f;
        f.result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &f.addresses.first);
        if (f.result != 0)
            f.addresses.first = nullptr;
        return f;
    });
    // A passed deadline is reported as WSAETIMEDOUT, which connectWithin turns into its own text.
    if (!found)
        return WSAETIMEDOUT;
    // Swapping leaves the null from `out` in `found`, so only `out` frees the list.
    if (found->result == 0)
        std::swap(out.first, found->addresses.first);
    return found->result;
}

SOCKET connectOne(const addrinfo& a, int ms, int& err)
{
    // Created blocking, then switched to non-blocking so that connect returns at once.
    const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) {
        err = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    err = 0;
    // A non-blocking connect normally fails with WSAEWOULDBLOCK; any other error is final for this
    // address.
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            WSAPOLLFD p {s, POLLWRNORM, 0};
            // Waits at most `ms` for the socket to become writable, which ends the attempt whether
            // it connected or not.
            const int r = ::WSAPoll(&p, 1, ms);
            int len = sizeof err;
            // r == 0 means the wait ran out. A positive r still needs SO_ERROR to tell a
            // connection from a refused attempt.
            if (r == 0)
                err = WSAETIMEDOUT;
            else if (r < 0)
                err = ::WSAGetLastError();
            else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
                err = ::WSAGetLastError();
        }
    }
    // A failed attempt closes its own socket, so no socket is left behind when the next address is
    // tried.
    if (err != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

} // namespace

std::string connectWithin(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit, Socket& out)
{
    startWinsock();
    // One deadline covers the lookup and every connect attempt, so a slow lookup leaves less time
    // for connecting.
    const auto deadline = SteadyClock::now() + limit;
    AddressList addresses;
    if (const int r = lookUp(host, port, deadline, addresses); r != 0)
        return r == WSAETIMEDOUT ? "no address for " + host + " in time" : errorText(r);

    // When the list holds no address, tryInTurn reports AllFailed and this timeout text is
    // returned. Otherwise it is the last attempt's error.
    int err = WSAETIMEDOUT;
    const auto next = [](const addrinfo* a) { return a->ai_next; };
    const InTurn outcome = tryInTurn(addresses.first, next, deadline, [&](const addrinfo& a, int ms) {
        const SOCKET s = connectOne(a, ms, err);
        if (s == INVALID_SOCKET)
            return false;
        // Keep-alive on: first probe after 5 s idle, then a probe every 2 s.
        tcp_keepalive keep {1, kKeepIdleMs, kKeepIntervalMs};
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
        const DWORD maxRetransmit = kMaxRetransmitSeconds;
        ::setsockopt(s, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&maxRetransmit), sizeof maxRetransmit);
        const BOOL noDelay = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        // The SOCKET is stored as the port's intptr_t Socket type.
        out = static_cast<Socket>(s);
        return true;
    });
    if (outcome == InTurn::Connected)
        return {};
    if (outcome == InTurn::OutOfTime)
        err = WSAETIMEDOUT;
    return errorText(err);
}

// Bytes queued for receiving, read through FIONREAD; count stays 0 on error.
int bytesReceived(Socket s, std::size_t& count)
{
    count = 0;
    u_long n = 0;
    if (::ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &n) != 0)
        return ::WSAGetLastError();
    count = n;
    return 0;
}

int receiveSome(Socket s, std::uint8_t* data, std::size_t size, std::size_t& got, bool& closed)
{
    got = 0;
    closed = false;
    // No flag is needed: connectOne made the socket non-blocking, so recv returns WSAEWOULDBLOCK
    // instead of waiting.
    const int n = ::recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return 0;
    }
    // Zero bytes means the peer closed, but only when there was room to receive; a zero-size call
    // tells nothing.
    if (n == 0) {
        closed = size > 0;
        return 0;
    }
    const int err = ::WSAGetLastError();
    // No data yet, or an interrupted call, is not an error: got stays 0.
    return err == WSAEWOULDBLOCK || err == WSAEINTR ? 0 : err;
}

int sendSome(Socket s, const std::uint8_t* data, std::size_t size, std::size_t& sent)
{
    sent = 0;
    // A full send buffer gives WSAEWOULDBLOCK, which is reported as 0 bytes sent.
    const int n = ::send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        return 0;
    }
    const int err = ::WSAGetLastError();
    return err == WSAEWOULDBLOCK || err == WSAEINTR ? 0 : err;
}

void waitWritable(Socket s, int ms)
{
    // The result is ignored: the caller loops and checks its own time limit.
    WSAPOLLFD p {static_cast<SOCKET>(s), POLLWRNORM, 0};
    ::WSAPoll(&p, 1, ms);
}

void closeSocket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }

std::string errorText(int error)
{
    char* text = nullptr;
    // The system allocates the text, and LocalFree releases it below. n is its length, or 0 when
    // the system has no text for the code.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A code without system text, such as 12345, gives "error 12345".
    std::string out = n ? std::string(text, n) : "error " + std::to_string(error);
    if (text)
        ::LocalFree(text);
    // Trailing newlines, carriage returns, spaces and periods are trimmed, so the text fits inside
    // the port's parenthesised messages.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

} // namespace tav::netsocket
