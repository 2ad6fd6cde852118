/*
 * Runs a real mosquitto process on a configuration written into the test's own folder, with two
 * listeners on loopback ports chosen once in the constructor, so a start after a stop reuses the
 * same ports. start waits until the process runs and both ports take TCP connections; stop sends
 * SIGTERM and kills after five seconds; log reads the file the configuration sends the broker's
 * log to. freeLoopbackPort and runShell are helpers the logger's tests also use on their own.
 */
#include "mosquittobroker.h"

#include "peers.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavtest {
namespace {

// Probes with a plain TCP connect: true only when something accepts on that address and port. The
// socket is closed either way.
bool accepts(int port, const QString& address = QStringLiteral("127.0.0.1"))
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed at once, so the port is only free at that moment. Returns 0 when bind or getsockname
// fails.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// sh -e stops at the first failing command. Success needs the script to finish within 30 seconds,
// exit normally and return 0. Standard output and error are merged into `output`.
bool runShell(const QString& dir, const QString& script, QString* output)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), { QStringLiteral("-ec"), script });
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return ok;
}

MosquittoBroker::MosquittoBroker(const QString& dir, const QStringList& listenerLines, const QString& address)
    : m_dir(dir)
    , m_address(address)
    , m_port(freeLoopbackPort())
    , m_subscriberPort(freeLoopbackPort())
{
    // The listener lines come right after the logger's listener, so with per_listener_settings
    // they apply to it. The subscriber's listener added below then gets only allow_anonymous.
    QStringList conf {
        // Started as root (CI), the broker would change to the user
        // mosquitto, who cannot read the test's files.
        QStringLiteral("user root"),
        QStringLiteral("per_listener_settings true"),
        QStringLiteral("persistence true"),
        QStringLiteral("persistence_location %1/").arg(dir),
        QStringLiteral("max_queued_messages 0"),
        QStringLiteral("log_dest file %1/broker.log").arg(dir),
        QStringLiteral("log_type all"),
        QStringLiteral("listener %1 %2").arg(m_port).arg(address),
    };
    conf << listenerLines;
    conf << QStringLiteral("listener %1 127.0.0.1").arg(m_subscriberPort) << QStringLiteral("allow_anonymous true");
    QFile f(dir + QStringLiteral("/mosquitto.conf"));
    if (f.open(QIODevice::WriteOnly))
        f.write(conf.join(QLatin1Char('\n')).toUtf8() + '\n');
    // The broker's own output goes straight to the test's standard output and error.
    m_proc.setProcessChannelMode(QProcess::ForwardedChannels);
}

MosquittoBroker::~MosquittoBroker() { stop(); }

bool MosquittoBroker::start()
{
    m_proc.start(QStringLiteral("/usr/sbin/mosquitto"), { QStringLiteral("-c"), m_dir + QStringLiteral("/mosquitto.conf") });
    if (!m_proc.waitForStarted(5000))
        return false;
    return waitFor(
        [this] {
            // The process state is checked first, so a broker that exited on a bad configuration
            // does not wait on the connects.
            return m_proc.state() == QProcess::Running && accepts(m_port, m_address) && accepts(m_subscriberPort);
        },
        std::chrono::seconds(10));
}

// A stopped broker is left alone, so the destructor after an explicit stop does nothing. kill
// follows only when SIGTERM has not ended it within five seconds.
void MosquittoBroker::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

// An empty string when the log cannot be opened, for instance before the first start.
QString MosquittoBroker::log() const
{
    QFile f(m_dir + QStringLiteral("/broker.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace tavtest
