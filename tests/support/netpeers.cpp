#include "netpeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavtest {
namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

quint16 boundPort(int fd)
{
    sockaddr_in a {};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace

QString listeningAddress(PeerProcess& peer)
{
    for (const QString& line : peer.lines())
        if (line.startsWith(QLatin1String("listening ")))
            return line.mid(10);
    return {};
}

NetworkModbusSlave::NetworkModbusSlave(const QString& scheme, const QString& values, int registers, int step)
    : PeerProcess(QStringLiteral("modbus_slave.py"),
          {QStringLiteral("--listen"), scheme + QStringLiteral("://127.0.0.1:0"), QStringLiteral("--values"), values,
              QStringLiteral("--registers"), QString::number(registers), QStringLiteral("--step"),
              QString::number(step)})
{
}

quint16 refusingPort()
{
    // A port the system just handed out and took back: nothing listens on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const quint16 port = boundPort(fd);
    ::close(fd);
    return port;
}

SilentListener::SilentListener()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::listen(m_listener, 0) != 0)
        return;
    m_port = boundPort(m_listener);
    // Linux keeps one more connection than the backlog in the accept queue;
    // once the queue is full it drops further SYNs. Fill it, then check that
    // one more connection hangs.
    a = loopback(m_port);
    for (int& f : m_fillers) {
        f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        pollfd p {f, POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0) {
            m_ok = true; // this one hangs: the queue is full
            return;
        }
    }
}

SilentListener::~SilentListener()
{
    for (int f : m_fillers)
        if (f >= 0)
            ::close(f);
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace tavtest
