/*
 * Runs a program as a child process in one of two ways. runProgram waits for the end and returns
 * its exit and output together. RunningProgram keeps the process alive and rereads its pipes on
 * each call, so tests can poll for lines or error text. The free functions parse what came out:
 * splitLines into lines, summaryOf the logger's counters, valuesOf the value fields of its lines.
 */
#include "programrun.h"

#include "peers.h"

#include <QRegularExpression>

#include <csignal>

namespace tavtest {

ProgramRun runProgram(const QString& program, const QStringList& args, std::chrono::milliseconds timeout,
    const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun run;
    // A program that never starts gives the defaults: exit code -1, not crashed, no output.
    if (!p.waitForStarted(5000))
        return run;
    // After a timeout the process is killed, so its exit status is a crash and `crashed` is true.
    if (!p.waitForFinished(static_cast<int>(timeout.count()))) {
        p.kill();
        p.waitForFinished(3000);
    }
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = splitLines(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

RunningProgram::RunningProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    m_proc.setProcessEnvironment(env);
    m_proc.start(program, args);
    m_proc.waitForStarted(5000);
}

RunningProgram::~RunningProgram()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

QStringList RunningProgram::lines()
{
    // Raw bytes accumulate before splitting, so a line read in two pieces is joined. A last line
    // still missing its line feed shows up as a line anyway.
    m_out += m_proc.readAllStandardOutput();
    return splitLines(m_out);
}

QString RunningProgram::err()
{
    m_err += QString::fromUtf8(m_proc.readAllStandardError());
    return m_err;
}

bool RunningProgram::waitForLines(qsizetype n, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return lines().size() >= n; }, timeout);
}

bool RunningProgram::waitForErr(const QString& text, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return err().contains(text); }, timeout);
}

void RunningProgram::signal(int signo) { ::kill(static_cast<pid_t>(m_proc.processId()), signo); }

int RunningProgram::finish(std::chrono::milliseconds timeout)
{
    // Output still in the pipes is read first. -1 when the process still runs after `timeout` or
    // died by a signal.
    m_proc.waitForFinished(static_cast<int>(timeout.count()));
    lines();
    err();
    return m_proc.state() == QProcess::NotRunning && m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode()
                                                                                                : -1;
}

QStringList splitLines(const QByteArray& text)
{
    // "a\nb\n" gives ["a", "b"]. Empty text gives an empty list, since its one empty piece is
    // dropped.
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

std::map<std::string, long long> summaryOf(const QString& err)
{
    // Only these counter names are taken. MultilineOption makes ^ and $ match at each line of
    // standard error. A name seen twice keeps its last value.
    static const QRegularExpression line(
        QStringLiteral("^(requests sent|readings|short or empty replies|CRC mismatches|reconnections|published|"
                       "refused|queued now|dropped|damaged stretches|damaged bytes): (\\d+)$"),
        QRegularExpression::MultilineOption);
    std::map<std::string, long long> out;
    for (auto it = line.globalMatch(err); it.hasNext();) {
        const auto m = it.next();
        out[m.captured(1).toStdString()] = m.captured(2).toLongLong();
    }
    return out;
}

QStringList valuesOf(const QStringList& lines)
{
    // Exactly one decimal: "12:00:01,-3.5" gives "-3.5", but "12:00:01,3" gives "<bad:
    // 12:00:01,3>".
    static const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d,(-?\\d+\\.\\d)$"));
    QStringList values;
    for (const QString& l : lines) {
        const auto m = shape.match(l);
        values << (m.hasMatch() ? m.captured(1) : QStringLiteral("<bad: ") + l + QStringLiteral(">"));
    }
    return values;
}

} // namespace tavtest
