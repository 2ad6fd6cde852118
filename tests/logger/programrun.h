#pragma once
// Runs the logger or the sensor as a real process and collects what it says.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <ostream>
#include <string>

namespace tavtest {

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    QStringList out; // standard output, split into lines
    QString err; // standard error as it came
};

// Runs `program` with `args` to its end (killed after `timeout`).
ProgramRun runProgram(const QString& program, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(20),
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// A program that runs until told otherwise, its output read as it comes.
class RunningProgram {
public:
    RunningProgram(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    ~RunningProgram();
    QStringList lines();
    QString err();
    bool waitForLines(qsizetype n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until standard error holds `text`.
    bool waitForErr(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void signal(int signo);
    // Waits for the end; the exit code, or -1 after a crash or a signal death.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const { return m_proc.state() != QProcess::NotRunning; }

private:
    QProcess m_proc;
    QByteArray m_out;
    QString m_err;
};

// Standard output split into lines, without the empty piece after the last line feed.
QStringList splitLines(const QByteArray& text);

// "name: value" lines of the logger's summary.
std::map<std::string, long long> summaryOf(const QString& err);

// "hh:mm:ss,value" lines to their value fields; a line of another shape
// gives "<bad: line>".
QStringList valuesOf(const QStringList& lines);

} // namespace tavtest
