#pragma once
// Debian's mosquitto as a real broker for the logger's tests: a
// configuration of the test's own in a folder of its own, on free loopback
// ports, started and stopped at will (the same ports again after a stop).
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavtest {

class MosquittoBroker {
public:
    // `listenerLines` configure the logger's listener (allow_anonymous,
    // password_file, cafile/certfile/keyfile); a second, plain anonymous
    // listener is for the subscriber. Messages for a subscriber away are
    // kept, across a restart too. The logger's listener is on `address`.
    MosquittoBroker(const QString& dir, const QStringList& listenerLines,
        const QString& address = QStringLiteral("127.0.0.1"));
    ~MosquittoBroker();
    // True once both listeners take connections.
    bool start();
    // SIGTERM, as a system stops it; waits for the end.
    void stop();
    int port() const { return m_port; }
    int subscriberPort() const { return m_subscriberPort; }
    QString log() const;

private:
    QString m_dir;
    QString m_address;
    int m_port = 0;
    int m_subscriberPort = 0;
    QProcess m_proc;
};

// A port nobody listens on at the moment.
int freeLoopbackPort();

// Runs `script` with sh -e in `dir`; false (and the output in `output`) when it fails.
bool runShell(const QString& dir, const QString& script, QString* output = nullptr);

} // namespace tavtest
