#pragma once
// A program of the build machine that a test runs beside itself (socat, a
// Python peer): started, its standard output collected, stopped. On Linux a
// QProcess; a test built for Windows runs under wine, which starts a Linux
// program but hands back no process to wait for or signal, so there the
// program's shell tells its process id and its output goes to a file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavtest {

class HostProcess {
public:
    HostProcess();
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts `program` (an absolute path on the build machine) with `args`;
    // its standard error goes to the test's. False when it could not start.
    bool start(const QString& program, const QStringList& args);
    bool running();
    // What it wrote to its standard output since the last call.
    QByteArray readOutput();
    // Asks it to end (SIGTERM), kills it after 3 s, and waits for its end.
    void stop();

    // A folder for files both the test and host programs use, and the build
    // machine's path of a file in it (the same path on Linux; wine's drive Z:
    // on Windows).
    static QString sharedTempTemplate();
    static QString hostPath(const QString& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tavtest
