// Under wine, CreateProcess starts a Linux program (wine forks and execs it)
// but returns no process handle. The program is started through /bin/sh,
// which writes its process id to a file and then becomes the program with
// its standard output in another file; both live in a folder under /tmp that
// the test reaches as Z:\tmp. The test signals and watches it with kill(1)
// and /proc.
#include "hostprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <windows.h>

namespace tavtest {
namespace {

// One argument on a Windows command line, as CommandLineToArgvW (and wine,
// for a Linux program's argv) splits it.
QString quoted(const QString& arg)
{
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
        }
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    return out + QLatin1Char('"');
}

// Runs a Linux program and forgets it.
bool spawn(const QStringList& argv)
{
    QString line;
    for (const QString& a : argv)
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + quoted(a);
    std::wstring cmd = line.toStdWString();
    const std::wstring exe = QDir::toNativeSeparators(QStringLiteral("Z:") + argv.front()).toStdWString();
    STARTUPINFOW si {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi {};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess)
        ::CloseHandle(pi.hProcess);
    if (pi.hThread && pi.hThread != INVALID_HANDLE_VALUE)
        ::CloseHandle(pi.hThread);
    return true;
}

} // namespace

struct HostProcess::Impl {
    QTemporaryDir dir { HostProcess::sharedTempTemplate() };
    qint64 pid = 0;
    qint64 readOffset = 0;
    QString pidFile() const { return dir.filePath(QStringLiteral("pid")); }
    QString outFile() const { return dir.filePath(QStringLiteral("out")); }
};

HostProcess::HostProcess() : d(std::make_unique<Impl>()) { }

HostProcess::~HostProcess() { stop(); }

bool HostProcess::start(const QString& program, const QStringList& args)
{
    // $1: the pid file, $2: the output file, then the program and its
    // arguments. The shell's PATH is the Windows one: programs by full path.
    const QString script = QStringLiteral("echo $$ > \"$1.new\" && /bin/mv \"$1.new\" \"$1\" && out=$2 && shift 2 && exec \"$@\" > \"$out\"");
    if (!spawn(QStringList { QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                             hostPath(d->pidFile()), hostPath(d->outFile()), program } + args))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        QFile f(d->pidFile());
        if (f.open(QIODevice::ReadOnly)) {
            d->pid = f.readAll().trimmed().toLongLong();
            return d->pid > 0;
        }
        QThread::msleep(5);
    }
    return false;
}

bool HostProcess::running()
{
    if (d->pid <= 0)
        return false;
    // Gone, or a zombie nobody reaps: wine's children are not its to wait for.
    QFile stat(QStringLiteral("Z:/proc/%1/stat").arg(d->pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

QByteArray HostProcess::readOutput()
{
    QFile f(d->outFile());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(d->readOffset))
        return {};
    const QByteArray more = f.readAll();
    d->readOffset += more.size();
    return more;
}

void HostProcess::stop()
{
    if (!running())
        return;
    const auto waitEnd = [this](int ms) {
        QElapsedTimer t;
        t.start();
        while (running() && t.elapsed() < ms)
            QThread::msleep(5);
        return !running();
    };
    spawn({ QStringLiteral("/bin/kill"), QString::number(d->pid) });
    if (!waitEnd(3000)) {
        spawn({ QStringLiteral("/bin/kill"), QStringLiteral("-KILL"), QString::number(d->pid) });
        waitEnd(3000);
    }
    d->pid = 0;
}

QString HostProcess::sharedTempTemplate() { return QStringLiteral("Z:/tmp/tavtest-XXXXXX"); }

QString HostProcess::hostPath(const QString& path)
{
    QString p = QDir::fromNativeSeparators(path);
    if (p.startsWith(QLatin1String("Z:"), Qt::CaseInsensitive))
        p.remove(0, 2);
    return p;
}

} // namespace tavtest
