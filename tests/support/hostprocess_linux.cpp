/*
 * Runs a build-machine program as a QProcess, with its standard error forwarded to the test's and
 * its standard output buffered until readOutput takes it; paths need no translation, so hostPath
 * returns its argument unchanged.
 */
#include "hostprocess.h"

#include <QDir>
#include <QProcess>

namespace tavtest {

struct HostProcess::Impl {
    QProcess proc;
};

HostProcess::HostProcess() : d(std::make_unique<Impl>()) { d->proc.setProcessChannelMode(QProcess::ForwardedErrorChannel); }

HostProcess::~HostProcess() { stop(); }

bool HostProcess::start(const QString& program, const QStringList& args)
{
    d->proc.start(program, args);
    return d->proc.waitForStarted(5000);
}

bool HostProcess::running() { return d->proc.state() != QProcess::NotRunning; }

QByteArray HostProcess::readOutput() { return d->proc.readAllStandardOutput(); }

void HostProcess::stop()
{
    if (d->proc.state() != QProcess::NotRunning) {
        d->proc.terminate();
        // SIGTERM first; a program still running after 3 s is killed, and the end is awaited
        // again.
        if (!d->proc.waitForFinished(3000)) {
            d->proc.kill();
            d->proc.waitForFinished(3000);
        }
    }
}

QString HostProcess::sharedTempTemplate() { return QDir::tempPath() + QStringLiteral("/tavtest-XXXXXX"); }

QString HostProcess::hostPath(const QString& path) { return path; }

} // namespace tavtest
