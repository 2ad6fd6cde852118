/*
 * Starts the real peers the serial tests talk to, and waits on them by spinning the Qt event loop.
 * PtyPair runs socat with two links in a fresh folder and is ready once both names appear.
 * PeerProcess runs a Python script and splits its standard output into lines, taking "ready" as
 * its signal and keeping the rest. ModbusSlave only turns its device and values into command-line
 * options.
 */
#include "peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace tavtest {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // done is tried before the deadline is checked, so it runs at least once even with a zero
        // timeout; each round lets events and timers run for up to 10 ms.
        if (t.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

PtyPair::PtyPair()
{
    const QString hostA = HostProcess::hostPath(m_dir.filePath(QStringLiteral("a")));
    m_ok = m_socat.start(QStringLiteral("/usr/bin/socat"),
                         {QStringLiteral("pty,raw,echo=0,link=") + hostA, QStringLiteral("pty,raw,echo=0,link=") + b()})
           && waitFor([this] {
                  // By the folder's names: under wine a link to a terminal
                  // device has no file attributes of its own.
                  const QStringList names =
                      QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
                  return names.contains(QStringLiteral("a")) && names.contains(QStringLiteral("b"));
              }, std::chrono::seconds(5));
}

PtyPair::~PtyPair() { kill(); }

QString PtyPair::a() const { return QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("a"))); }

void PtyPair::kill() { m_socat.stop(); }

PeerProcess::PeerProcess(const QString& script, const QStringList& args)
{
    // Ready only when the peer said so: a peer that ends first is not.
    if (m_proc.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TAV_PEERS_DIR "/") + script} + args))
        waitFor([this] {
            collect();
            // Waiting also stops when the peer ends, so a script that fails at start costs no 15 s
            // wait and ready() stays false.
            return m_ready || !m_proc.running();
        }, std::chrono::seconds(15));
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::collect()
{
    m_pending += m_proc.readOutput();
    int nl;
    // Only whole lines are taken; a trailing fragment waits in m_pending for its newline, so "rea"
    // then "dy\n" gives one "ready".
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(nl)).trimmed();
        m_pending.remove(0, nl + 1);
        if (line == QLatin1String("ready"))
            m_ready = true;
        else
            m_lines << line;
    }
}

QStringList PeerProcess::lines()
{
    collect();
    return m_lines;
}

void PeerProcess::stop()
{
    m_proc.stop();
    // Collected after stopping, so lines printed just before the end still reach lines().
    collect();
}

ModbusSlave::ModbusSlave(const QString& device, const QString& values, int registers, int step)
    : PeerProcess(QStringLiteral("modbus_slave.py"),
                  {QStringLiteral("--port"), device, QStringLiteral("--values"), values,
                   QStringLiteral("--registers"), QString::number(registers),
                   QStringLiteral("--step"), QString::number(step)})
{
}

} // namespace tavtest
