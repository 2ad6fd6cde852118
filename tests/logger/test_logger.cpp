// tavrelon-logger as a real process: against the pymodbus slave on a
// pseudo-terminal pair, against the virtual sensor, under signals and with
// wrong command lines.
#include "core/logline.h"
#include "core/simulation.h"
#include "peers.h"
#include "programrun.h"
#include "sensorprocess.h"
#include "steppedsensor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdint>
#include <string>

using namespace std::chrono_literals;
using tavtest::ProgramRun;

namespace {

const QString kLogger = QStringLiteral(TAV_LOGGER_EXE);

ProgramRun runLogger(const QStringList& args) { return tavtest::runProgram(kLogger, args); }

// "answered 251 [V2]" to the first register in tenths, as the logger writes it.
QString tenths(const QString& event)
{
    const int raw = event.section(QLatin1Char(' '), 1, 1).toInt();
    return QString::number(raw / 10.0, 'f', 1);
}

// The first `n` values the deterministic simulation logs, with a full stop.
QStringList simulatedValues(int n)
{
    tav::SimulationSource source;
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::fromStdString(tav::formatFixed1(tav::simulatedValue(source.drawDigit()), "."));
    return out;
}

// True when `part` is `whole` with some entries left out, the rest in order.
bool inOrderWithin(const QStringList& part, const QStringList& whole)
{
    qsizetype at = 0;
    for (const QString& v : part) {
        while (at < whole.size() && whole[at] != v)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Raw register values from `first` on, as the logger writes them in tenths
// and in whole units.
QStringList tenthsFrom(int first, int n = 16)
{
    QStringList out;
    for (int raw = first; raw < first + n; ++raw)
        out << QString::number(raw / 10.0, 'f', 1);
    return out;
}
QStringList wholesFrom(int first, int n = 16)
{
    QStringList out;
    for (int raw = first; raw < first + n; ++raw)
        out << QString::number(raw) + QStringLiteral(".0");
    return out;
}

// A logger that runs until told otherwise, its output read as it comes.
class RunningLogger : public tavtest::RunningProgram {
public:
    explicit RunningLogger(const QStringList& args)
        : RunningProgram(kLogger, args)
    {
    }
};

// --- against the independent pymodbus slave ------------------------------

struct SlaveCase {
    const char* name;
    QStringList modeArgs;
    QString values;
    int registers;
    // The readings of the slave's replies in the order it serves them.
    QStringList expected;
};

void PrintTo(const SlaveCase& c, std::ostream* os) { *os << c.name; }

class AgainstSlave : public ::testing::TestWithParam<SlaveCase> { };

TEST_P(AgainstSlave, LogsEachReadingAndCountsTheTicks)
{
    const SlaveCase& c = GetParam();
    tavtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    tavtest::ModbusSlave slave(pty.b(), c.values, c.registers, 1);
    ASSERT_TRUE(slave.ready());

    const ProgramRun run = runLogger(QStringList { "--port", pty.a(), "--period", "0.2", "--count", "4" } + c.modeArgs);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList values = tavtest::valuesOf(run.out);
    const auto s = tavtest::summaryOf(run.err);
    EXPECT_EQ(s.at("readings"), 4);
    EXPECT_EQ(values.size(), 4);
    EXPECT_EQ(s.at("reconnections"), 0);
    EXPECT_TRUE(tavtest::waitFor([&] { return slave.lines().size() >= 4; }, 10s));

    // Every tick but a CRC mismatch sends a request.
    EXPECT_EQ(s.at("requests sent"), s.at("readings") + s.at("short or empty replies"));
    if (s.at("short or empty replies") == 1 && s.at("CRC mismatches") == 0) {
        // First tick: nothing there yet, the request goes out; then each
        // reply read whole by the next tick, one reading each.
        EXPECT_EQ(values, c.expected.mid(0, 4));
    } else {
        // A reply that missed its tick on a busy machine: that tick found
        // nothing and asked again, and the late reply arrived joined with the
        // next one, failed the CRC and cost both readings, as the poll cycle
        // says. Each mismatch follows such a tick (the first tick has no reply
        // to miss), and the readings made are still the slave's values in the
        // order it served them, none twice.
        EXPECT_LE(s.at("CRC mismatches"), s.at("short or empty replies") - 1);
        EXPECT_TRUE(inOrderWithin(values, c.expected))
            << values.join(QLatin1Char(' ')).toStdString() << " from " << slave.lines().join(QLatin1Char(' ')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AgainstSlave,
    ::testing::Values(SlaveCase { "Temperature", {}, "250", 0, tenthsFrom(250) },
        SlaveCase { "Distance", { "--mode", "distance" }, "250", 0, wholesFrom(250) },
        // Sign rule on the logged first register (65336 - 65535 = -199); the
        // second is never logged.
        SlaveCase { "TwoRegistersNegative", {}, "65336,250", 2, tenthsFrom(-199) },
        // 60000 stays, 60001 - 65535 = -5534.
        SlaveCase { "DistanceSignRule", { "--mode", "distance" }, "60000", 0,
            QStringList { "60000.0" } + wholesFrom(-5534, 15) }),
    [](const auto& info) { return std::string(info.param.name); });

// --- against the virtual sensor ------------------------------------------

TEST(AgainstVirtualSensor, ReadingsAreTheAnswersAndFaultsAreCounted)
{
    tavtest::SensorProcess sensor({ "--seed", "7", "--drop", "0.2", "--corrupt", "0.2" });
    ASSERT_FALSE(sensor.device().isEmpty()) << sensor.errorText().toStdString();

    const ProgramRun run = runLogger({ "--port", sensor.device(), "--period", "0.1", "--count", "8" });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto s = tavtest::summaryOf(run.err);
    // Every request reaches the sensor, the last one after the logger has gone.
    const auto sent = s.at("requests sent");
    EXPECT_TRUE(tavtest::waitFor([&] { return sensor.requestEvents().size() >= sent; }, 10s));
    sensor.stop();
    const QStringList events = sensor.requestEvents();
    EXPECT_EQ(events.size(), sent);

    // The answer to the last request comes after the logger's last tick.
    QStringList answered;
    int dropped = 0, corrupted = 0;
    bool damagedTwiceInARow = false;
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        if (events[i].startsWith(QLatin1String("answered")))
            answered << tenths(events[i]);
        else if (events[i] == QLatin1String("dropped"))
            ++dropped;
        else if (events[i].startsWith(QLatin1String("corrupted"))) {
            ++corrupted;
            damagedTwiceInARow = damagedTwiceInARow || (i > 0 && events[i - 1].startsWith(QLatin1String("corrupted")));
        }
    }
    ASSERT_GT(dropped + corrupted, 0) << "seed 7 should inject faults";
    for (const QString& v : answered) {
        EXPECT_GE(v.toDouble(), 20.0);
        EXPECT_LE(v.toDouble(), 30.0);
    }
    const QStringList values = tavtest::valuesOf(run.out);
    EXPECT_EQ(s.at("readings"), 8);
    EXPECT_EQ(values.size(), 8);
    // Every tick but a CRC mismatch sends a request.
    EXPECT_EQ(sent, s.at("readings") + s.at("short or empty replies"));
    const auto lost = answered.size() - values.size();
    if (lost == 0) {
        // Each good answer read alone: every one a reading, every damaged
        // one a CRC mismatch (unless a late one arrived joined with the
        // damaged answer after it: one mismatch for both), and the empty
        // ticks are the first, one for each dropped request and one after
        // each damaged answer.
        EXPECT_EQ(values, answered);
        if (damagedTwiceInARow) {
            EXPECT_LE(s.at("CRC mismatches"), corrupted);
            EXPECT_GE(s.at("CRC mismatches"), 1);
        } else {
            EXPECT_EQ(s.at("CRC mismatches"), corrupted);
        }
        EXPECT_EQ(s.at("short or empty replies"), 1 + dropped + corrupted);
    } else {
        // Answers that missed their tick on a busy machine arrive joined with
        // the next, fail the CRC and cost their readings, as the poll cycle
        // says: the readings made are still the good answers in the order
        // given, none twice, and each mismatch holds a damaged answer or a
        // lost one.
        EXPECT_TRUE(inOrderWithin(values, answered))
            << values.join(QLatin1Char(' ')).toStdString() << " from " << events.join(QLatin1Char(',')).toStdString();
        EXPECT_LE(s.at("CRC mismatches"), corrupted + lost);
        EXPECT_GE(s.at("CRC mismatches"), corrupted > 0 ? 1 : 0);
    }
}

TEST(AgainstVirtualSensor, ReconnectCarriesOnWhenTheDeviceComesBack)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("sensor"));
    auto first = std::make_unique<tavtest::SensorProcess>(QStringList { "--link", link });
    ASSERT_FALSE(first->device().isEmpty());
    RunningLogger logger({ "--port", link, "--period", "0.1", "--reconnect" });
    ASSERT_TRUE(logger.waitForLines(2));

    first.reset(); // the device goes away, and its link with it
    ASSERT_TRUE(tavtest::waitFor([&] { return logger.err().contains(QLatin1String("lost ")); }, 3s));
    const qsizetype before = logger.lines().size();
    tavtest::waitFor([] { return false; }, 300ms); // a few failed attempts to reopen
    EXPECT_EQ(logger.lines().size(), before);
    EXPECT_TRUE(logger.running());

    tavtest::SensorProcess second({ "--link", link });
    ASSERT_FALSE(second.device().isEmpty());
    ASSERT_TRUE(tavtest::waitFor([&] { return logger.err().contains(QLatin1String("reopened ")); }, 3s));
    ASSERT_TRUE(logger.waitForLines(before + 2));

    logger.signal(SIGTERM);
    EXPECT_EQ(logger.finish(), 0);
    const auto s = tavtest::summaryOf(logger.err());
    EXPECT_EQ(s.at("reconnections"), 1);
    EXPECT_EQ(s.at("readings"), logger.lines().size());
    EXPECT_EQ(logger.err().count(QLatin1String("lost ")), 1);
    EXPECT_EQ(logger.err().count(QLatin1String("reopened ")), 1);
}

TEST(AgainstVirtualSensor, WithoutReconnectALostDeviceEndsTheLogger)
{
    auto sensor = std::make_unique<tavtest::SensorProcess>(QStringList {});
    ASSERT_FALSE(sensor->device().isEmpty());
    RunningLogger logger({ "--port", sensor->device(), "--period", "0.1" });
    ASSERT_TRUE(logger.waitForLines(2));
    sensor.reset();
    EXPECT_EQ(logger.finish(), 1);
    EXPECT_TRUE(logger.err().contains(QLatin1String("tavrelon-logger: "))) << logger.err().toStdString();
    EXPECT_EQ(tavtest::summaryOf(logger.err()).at("readings"), logger.lines().size());
}

// --- simulation, signals, command line ------------------------------------

TEST(Simulation, Com0LogsTheSameSequenceEveryRun)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sim.csv"));
    for (int run = 0; run < 2; ++run) {
        const ProgramRun r = runLogger({ "--port", "COM0", "--period", "0.02", "--count", "6", "--output", file });
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        const auto s = tavtest::summaryOf(r.err);
        EXPECT_EQ(s.at("readings"), 6);
        EXPECT_EQ(s.at("requests sent"), 0);
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // --output appends: the second run follows the first.
    const QStringList expected = simulatedValues(6);
    EXPECT_EQ(tavtest::valuesOf(tavtest::splitLines(f.readAll())), expected + expected);
}

TEST(Simulation, IsoTimestampsCarryDateAndMilliseconds)
{
    const ProgramRun r = runLogger({ "--port", "COM0", "--period", "0.02", "--count", "3", "--timestamps", "iso" });
    ASSERT_EQ(r.exitCode, 0);
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3},(\\d+\\.\\d)$"));
    ASSERT_EQ(r.out.size(), 3);
    const QStringList expected = simulatedValues(3);
    for (int i = 0; i < 3; ++i) {
        const auto m = iso.match(r.out[i]);
        ASSERT_TRUE(m.hasMatch()) << r.out[i].toStdString();
        EXPECT_EQ(m.captured(1), expected[i]);
    }
}

TEST(Signals, StopCleanlyWithSummaryAndStatusZero)
{
    for (const int signo : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signo == SIGTERM ? "SIGTERM" : "SIGINT");
        RunningLogger logger({ "--port", "COM0", "--period", "0.05" });
        ASSERT_TRUE(logger.waitForLines(3));
        logger.signal(signo);
        ASSERT_EQ(logger.finish(), 0);
        const auto s = tavtest::summaryOf(logger.err());
        ASSERT_EQ(s.size(), 5u) << logger.err().toStdString();
        EXPECT_EQ(s.at("readings"), logger.lines().size());
        EXPECT_EQ(tavtest::valuesOf(logger.lines()), simulatedValues(static_cast<int>(logger.lines().size())));
    }
}

// Killed with SIGKILL, the logger has lost no line it wrote: each line goes
// out to the pipe or the file as its reading is made.
TEST(Signals, SigkillLosesNoLineAlreadyWritten)
{
    for (const bool toFile : { false, true }) {
        SCOPED_TRACE(toFile ? "--output FILE" : "standard output");
        tavtest::SteppedSensor sensor;
        ASSERT_FALSE(sensor.device().isEmpty()) << sensor.errorText().toStdString();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("log.csv"));
        QStringList args { "--port", sensor.device(), "--period", "0.05" };
        if (toFile)
            args << "--output" << file;
        RunningLogger logger(args);

        auto written = [&] {
            if (!toFile)
                return logger.lines();
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? tavtest::splitLines(f.readAll()) : QStringList {};
        };
        // One reply at a time, each to a fresh request and the next only once
        // the line of the one before is out. Replies that arrive joined fail
        // the CRC and cost their readings, as the poll cycle says; one at a
        // time, every reply is a reading, however slowly either side runs.
        // A line held back until the next reading never shows.
        const int replies = 6;
        QStringList answered;
        for (int i = 0; i < replies; ++i) {
            const int asked = sensor.requests();
            ASSERT_TRUE(tavtest::waitFor([&] { return sensor.requests() > asked; }, 10s));
            const auto raw = static_cast<std::uint16_t>(213 + 7 * i); // each reply a value of its own
            ASSERT_TRUE(sensor.answer(raw));
            answered << QString::number(raw / 10.0, 'f', 1);
            if (i + 1 < replies) {
                ASSERT_TRUE(tavtest::waitFor([&] { return written().size() > i; }, 10s))
                    << "no line for reply " << i + 1;
            }
        }
        // The kill comes a few ticks after the last reply: the logger has
        // normally made its reading and polled on; if that reply was still on
        // its way, it made none.
        const int asked = sensor.requests();
        ASSERT_TRUE(tavtest::waitFor([&] { return sensor.requests() >= asked + 3; }, 10s));
        logger.signal(SIGKILL);
        EXPECT_EQ(logger.finish(), -1);

        const QStringList values = tavtest::valuesOf(written());
        if (values.size() < replies)
            EXPECT_EQ(values, answered.mid(0, replies - 1));
        else
            EXPECT_EQ(values, answered);
        if (toFile) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll().endsWith('\n')) << "a line was cut";
        }
    }
}

TEST(CommandLine, WrongArgumentsGiveStatus2AndAUsageLine)
{
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        { {}, "--port is required" },
        { { "--port", "COM0", "--period", "0" }, "period must be at least 1 ms" },
        { { "--port", "COM0", "--period", "0.0004" }, "period must be at least 1 ms" },
        { { "--port", "COM0", "--period", "-1" }, "period must be at least 1 ms" },
        { { "--port", "COM0", "--period", "abc" }, "'abc' is not a valid floating point value" },
        { { "--port", "COM0", "--period", "1,5" }, "'1,5' is not a valid floating point value" },
        { { "--port", "COM0", "--period", "1e7" }, "period must be at most" },
        { { "--port", "COM0", "--period" }, "option --period needs a value" },
        { { "--port", "COM0", "--mode", "speed" }, "--mode is temperature or distance, not 'speed'" },
        { { "--port", "COM0", "--count", "0" }, "--count needs a whole number of at least 1" },
        { { "--port", "COM0", "--count", "-3" }, "--count needs a whole number of at least 1" },
        { { "--port", "COM0", "--timestamps", "unix" }, "--timestamps is time or iso" },
        { { "--port", "COM0", "--reconnect=yes" }, "option --reconnect takes no value" },
        { { "--port", "COM0", "--frobnicate" }, "unknown option --frobnicate" },
        { { "--port", "COM0", "extra" }, "unexpected argument 'extra'" },
        { { "--port=COM0", "--count=x" }, "--count needs a whole number of at least 1, not 'x'" },
        { { "--port", "COM0", "--mqtt", "http://localhost" }, "--mqtt needs mqtt://host[:port] or mqtts://" },
        { { "--port", "COM0", "--mqtt", "mqtt://user:secret@localhost" }, "--mqtt needs mqtt://host[:port]" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost:0" }, "--mqtt needs mqtt://host[:port]" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost:65536" }, "--mqtt needs mqtt://host[:port]" },
        { { "--port", "COM0", "--mqtt-user", "u" }, "option --mqtt-user needs --mqtt" },
        { { "--port", "COM0", "--mqtt-queue-max", "5" }, "option --mqtt-queue-max needs --mqtt" },
        { { "--port", "COM0", "--mqtt=mqtt://localhost", "--mqtt-queue-max=0" },
            "--mqtt-queue-max needs a whole number of at least 1, not '0'" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost", "--mqtt-ca", "ca.pem" },
            "option --mqtt-ca needs an mqtts:// broker" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost", "--mqtt-password-file", "pw" },
            "option --mqtt-password-file needs --mqtt-user" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost", "--mqtt-password", "secret" },
            "unknown option --mqtt-password" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost", "--name", "a/b" }, "--name needs a name without '/'" },
        { { "--port", "COM0", "--mqtt", "mqtt://localhost", "--mqtt-topic", "plant/#" },
            "--mqtt-topic needs a topic prefix without '+', '#'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ProgramRun r = runLogger(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tavrelon-logger: ") + QLatin1String(c.message)))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("\nUsage: tavrelon-logger --port NAME")));
    }
}

TEST(CommandLine, PortOrOutputThatCannotBeOpenedGivesStatus1)
{
    ProgramRun r = runLogger({ "--port", "tavrelon-no-such-port", "--period", "0.1" });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, QStringLiteral("tavrelon-logger: Cannot open device tavrelon-no-such-port\n"));

    r = runLogger({ "--port", "COM0", "--output", "/nonexistent-dir/log.csv" });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tavrelon-logger: Cannot open /nonexistent-dir/log.csv: ")))
        << r.err.toStdString();
}

TEST(CommandLine, HelpAndVersion)
{
    ProgramRun r = runLogger({ "--help" });
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_TRUE(r.out.front().startsWith(QLatin1String("Usage: tavrelon-logger")));
    EXPECT_TRUE(r.out.join(QLatin1Char('\n')).contains(QLatin1String("--reconnect")));

    r = runLogger({ "--version" });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringList { QStringLiteral("tavrelon-logger " TAV_VERSION) });
}

} // namespace
