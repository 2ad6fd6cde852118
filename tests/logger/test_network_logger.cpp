// The logger and the virtual sensor on the network: pymodbus's TCP servers
// through both framings, a connection lost and found again, several clients
// of one virtual sensor at once, and mbpoll (libmodbus) as a second,
// independent client of the virtual sensor.
#include "netpeers.h"
#include "programrun.h"
#include "sensorprocess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kLogger = QStringLiteral(TAV_LOGGER_EXE);

struct Framing {
    const char* scheme;
};
void PrintTo(const Framing& f, std::ostream* os) { *os << f.scheme; }
std::string framingName(const ::testing::TestParamInfo<Framing>& info)
{
    return std::string(info.param.scheme) == "tcp" ? "RtuOverTcp" : "ModbusTcp";
}
const auto kFramings = ::testing::Values(Framing {"tcp"}, Framing {"modbus-tcp"});

QString scheme(const Framing& f) { return QString::fromLatin1(f.scheme); }
QString loopback(const Framing& f) { return scheme(f) + QStringLiteral("://127.0.0.1:0"); }

class OverTheNetwork : public ::testing::TestWithParam<Framing> { };

TEST_P(OverTheNetwork, LogsWhatPymodbusServes)
{
    tavtest::NetworkModbusSlave slave(scheme(GetParam()), QStringLiteral("253"));
    ASSERT_TRUE(slave.ready());
    const tavtest::ProgramRun run
        = tavtest::runProgram(kLogger, { "--port", slave.address(), "--period", "0.2", "--count", "3" });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(tavtest::valuesOf(run.out), QStringList({ "25.3", "25.3", "25.3" }));
    const auto s = tavtest::summaryOf(run.err);
    EXPECT_EQ(s.at("readings"), 3);
    EXPECT_EQ(s.at("CRC mismatches"), 0);
}

TEST_P(OverTheNetwork, OneVirtualSensorServesSeveralLoggersAtOnce)
{
    tavtest::SensorProcess sensor({ "--listen", loopback(GetParam()), "--registers", "2" });
    ASSERT_TRUE(sensor.device().startsWith(scheme(GetParam()) + QStringLiteral("://127.0.0.1:")))
        << sensor.device().toStdString() << sensor.errorText().toStdString();
    std::vector<std::unique_ptr<tavtest::RunningProgram>> loggers;
    for (int i = 0; i < 3; ++i)
        loggers.push_back(std::make_unique<tavtest::RunningProgram>(
            kLogger, QStringList { "--port", sensor.device(), "--period", "0.1", "--count", "5" }));
    QStringList logged;
    for (auto& logger : loggers) {
        EXPECT_EQ(logger->finish(15s), 0) << logger->err().toStdString();
        EXPECT_EQ(logger->lines().size(), 5);
        logged += tavtest::valuesOf(logger->lines());
    }
    // Every value logged is one the sensor answered with (in tenths).
    QStringList answered;
    for (const QString& e : sensor.requestEvents()) {
        ASSERT_TRUE(e.startsWith(QLatin1String("answered "))) << e.toStdString();
        answered << QString::number(e.section(QLatin1Char(' '), 1, 1).toInt() / 10.0, 'f', 1);
    }
    for (const QString& v : logged)
        EXPECT_TRUE(answered.contains(v)) << v.toStdString();
    EXPECT_EQ(sensor.events().count(QStringLiteral("connected")), 3);
}

TEST_P(OverTheNetwork, MbpollReadsTheVirtualSensor)
{
    tavtest::SensorProcess sensor({ "--listen", loopback(GetParam()), "--registers", "2" });
    ASSERT_FALSE(sensor.device().isEmpty()) << sensor.errorText().toStdString();
    const QString port = sensor.device().section(QLatin1Char(':'), -1);
    QStringList args { "-1", "-0", "-r", "0", "-c", "2" };
    // mbpoll speaks RTU only on a serial device: over TCP it reaches the
    // sensor through socat's pseudo-terminal, as through a device server's
    // virtual COM port.
    QTemporaryDir dir;
    QProcess socat;
    const QString pty = dir.filePath(QStringLiteral("pty"));
    if (scheme(GetParam()) == QLatin1String("tcp")) {
        socat.start(QStringLiteral("socat"),
            { QStringLiteral("pty,raw,echo=0,link=") + pty, QStringLiteral("tcp:127.0.0.1:") + port });
        ASSERT_TRUE(tavtest::waitFor([&] { return QFile::exists(pty); }, 5s));
        args += { "-m", "rtu", "-b", "9600", "-P", "none", pty };
    } else {
        args += { "-p", port, "127.0.0.1" };
    }
    const tavtest::ProgramRun run = tavtest::runProgram(QStringLiteral("mbpoll"), args);
    socat.terminate();
    socat.waitForFinished(3000);
    ASSERT_EQ(run.exitCode, 0) << run.out.join(QLatin1Char('\n')).toStdString() << run.err.toStdString();

    static const QRegularExpression reg(QStringLiteral("^\\[(\\d)\\]:\\s+(-?\\d+)$"));
    std::vector<int> values;
    for (const QString& line : run.out)
        if (const auto m = reg.match(line); m.hasMatch())
            values.push_back(m.captured(2).toInt());
    ASSERT_EQ(values.size(), 2u) << run.out.join(QLatin1Char('\n')).toStdString();
    const QStringList events = sensor.requestEvents();
    ASSERT_FALSE(events.isEmpty());
    // mbpoll shows signed 16-bit values; the sensor says what it sent.
    EXPECT_EQ(events.last(),
        QStringLiteral("answered %1 %2").arg(values[0] & 0xFFFF).arg(values[1] & 0xFFFF));
}

INSTANTIATE_TEST_SUITE_P(Framings, OverTheNetwork, kFramings, framingName);

TEST(NetworkLogger, ARefusedConnectionGivesStatus1)
{
    const QString port = QStringLiteral("tcp://127.0.0.1:") + QString::number(tavtest::refusingPort());
    const tavtest::ProgramRun run = tavtest::runProgram(kLogger, { "--port", port, "--count", "1" });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Cannot open device ") + port + QStringLiteral(" (Connection refused)")))
        << run.err.toStdString();
}

TEST(NetworkLogger, AHostNamesAddressesAreTriedInTurn)
{
    // The name stands for ::1 first (the resolver puts IPv6 loopback ahead)
    // and 127.0.0.1, where alone the sensor listens: the first address
    // refuses, the second takes the connection. The name comes from a hosts
    // file of the test's own, bound over /etc/hosts in a mount namespace of
    // the logger's own.
    tavtest::SensorProcess sensor({ "--listen", "tcp://127.0.0.1:0" });
    ASSERT_FALSE(sensor.device().isEmpty()) << sensor.errorText().toStdString();
    QTemporaryDir dir;
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    QFile f(hosts);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("::1 plant-sensor\n127.0.0.1 plant-sensor\n");
    f.close();
    const QString port = QStringLiteral("tcp://plant-sensor:") + sensor.device().section(QLatin1Char(':'), -1);
    const tavtest::ProgramRun run = tavtest::runProgram(QStringLiteral("unshare"),
        { "-rm", "sh", "-c", "mount --bind \"$1\" /etc/hosts && exec \"$2\" --port \"$3\" --period 0.2 --count 2", "sh",
            hosts, kLogger, port });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.size(), 2);
}

TEST(NetworkLogger, WithoutReconnectALostConnectionEndsTheLogger)
{
    auto sensor = std::make_unique<tavtest::SensorProcess>(QStringList { "--listen", "modbus-tcp://127.0.0.1:0" });
    ASSERT_FALSE(sensor->device().isEmpty());
    tavtest::RunningProgram logger(kLogger, { "--port", sensor->device(), "--period", "0.1" });
    ASSERT_TRUE(logger.waitForLines(2));
    sensor.reset();
    EXPECT_EQ(logger.finish(), 1);
    // Found by the read that also took the last reply, and reported by the
    // request that could not follow it, or by the next read.
    static const QRegularExpression lost(
        QStringLiteral("tavrelon-logger: Unable to (read from|write to) port. \\(the other end closed the connection\\)"));
    EXPECT_TRUE(logger.err().contains(lost)) << logger.err().toStdString();
    EXPECT_EQ(tavtest::summaryOf(logger.err()).at("readings"), logger.lines().size());
}

TEST(NetworkLogger, ReconnectWaitsAsForTheBrokerAndCarriesOn)
{
    auto first = std::make_unique<tavtest::SensorProcess>(QStringList { "--listen", "tcp://127.0.0.1:0" });
    const QString address = first->device();
    ASSERT_FALSE(address.isEmpty());
    tavtest::RunningProgram logger(kLogger, { "--port", address, "--period", "0.1", "--reconnect" });
    ASSERT_TRUE(logger.waitForLines(2));

    first.reset();
    ASSERT_TRUE(logger.waitForErr(QStringLiteral("lost ") + address, 3s)) << logger.err().toStdString();
    QElapsedTimer sinceLost;
    sinceLost.start();
    const qsizetype before = logger.lines().size();
    // Back at once, on the same port: the logger still waits its first second.
    tavtest::SensorProcess second({ "--listen", address });
    ASSERT_EQ(second.device(), address) << second.errorText().toStdString();
    ASSERT_TRUE(logger.waitForErr(QStringLiteral("reopened ") + address, 10s)) << logger.err().toStdString();
    EXPECT_GE(sinceLost.elapsed(), 900);
    ASSERT_TRUE(logger.waitForLines(before + 2));

    logger.signal(SIGTERM);
    EXPECT_EQ(logger.finish(), 0);
    const auto s = tavtest::summaryOf(logger.err());
    EXPECT_EQ(s.at("reconnections"), 1);
    EXPECT_EQ(s.at("readings"), logger.lines().size());
}

} // namespace
