// tavrelon-logger feeding a real broker (Debian's mosquitto, started here on
// free loopback ports) watched by an independent subscriber (paho-mqtt).
#include "core/logline.h"
#include "mosquittobroker.h"
#include "netpeers.h"
#include "peers.h"
#include "programrun.h"
#include "core/simulation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

using namespace std::chrono_literals;
using tavtest::MosquittoBroker;
using tavtest::ProgramRun;
using tavtest::RunningProgram;

namespace {

const QString kLogger = QStringLiteral(TAV_LOGGER_EXE);

struct Reading {
    qint64 seq = -1;
    QString value; // as the payload spells it
    std::optional<QString> value2;
    QString unit;
    QString time;
};

struct Message {
    QString topic;
    QString payload;
    bool retain = false;
};

// The paho subscriber on the broker's plain listener, for tavrelon/#.
class Subscriber : public tavtest::PeerProcess {
public:
    explicit Subscriber(int port, const QString& session = {})
        : PeerProcess(QStringLiteral("mqtt_subscriber.py"),
              QStringList { "--port", QString::number(port), "--topic", "tavrelon/#" }
                  + (session.isEmpty() ? QStringList {} : QStringList { "--session", session }))
    {
    }
    std::vector<Message> messages()
    {
        std::vector<Message> out;
        for (const QString& line : lines()) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            out.push_back({ o[QLatin1String("topic")].toString(), o[QLatin1String("payload")].toString(),
                o[QLatin1String("retain")].toBool() });
        }
        return out;
    }
    std::vector<Reading> readings();
    QStringList statuses()
    {
        QStringList out;
        for (const Message& m : messages())
            if (m.topic.endsWith(QLatin1String("/status")))
                out << m.payload;
        return out;
    }
    // The readings with each seq once, in the order they first came.
    std::vector<Reading> firstArrivals()
    {
        std::set<qint64> seen;
        std::vector<Reading> out;
        for (const Reading& r : readings())
            if (seen.insert(r.seq).second)
                out.push_back(r);
        return out;
    }
    bool waitForReadings(std::size_t n, std::chrono::milliseconds timeout = 10s)
    {
        return tavtest::waitFor([&] { return firstArrivals().size() >= n; }, timeout);
    }
};

// A payload to its fields; a payload that is not the expected JSON object
// gives seq -1 and fails the test.
Reading parseReading(const QString& payload)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload.toStdString();
    const QJsonObject o = doc.object();
    Reading r;
    r.seq = o[QLatin1String("seq")].toInteger(-1);
    r.unit = o[QLatin1String("unit")].toString();
    r.time = o[QLatin1String("time")].toString();
    // The number as written: one decimal, a full stop.
    static const QRegularExpression value(QStringLiteral("\"value\":(-?\\d+\\.\\d)[,}]"));
    static const QRegularExpression value2(QStringLiteral("\"value2\":(-?\\d+\\.\\d)[,}]"));
    const auto m = value.match(payload);
    r.value = m.hasMatch() ? m.captured(1) : QStringLiteral("<bad: ") + payload + QLatin1Char('>');
    if (o.contains(QLatin1String("value2"))) {
        const auto m2 = value2.match(payload);
        r.value2 = m2.hasMatch() ? m2.captured(1) : QStringLiteral("<bad: ") + payload + QLatin1Char('>');
    }
    EXPECT_EQ(o.keys().size(), o.contains(QLatin1String("value2")) ? 5 : 4) << payload.toStdString();
    return r;
}

std::vector<Reading> Subscriber::readings()
{
    std::vector<Reading> out;
    for (const Message& m : messages())
        if (m.topic.endsWith(QLatin1String("/reading"))) {
            EXPECT_FALSE(m.retain);
            out.push_back(parseReading(m.payload));
        }
    return out;
}

QStringList valuesOfReadings(const std::vector<Reading>& readings)
{
    QStringList out;
    for (const Reading& r : readings)
        out << r.value;
    return out;
}

std::vector<qint64> seqs(const std::vector<Reading>& readings)
{
    std::vector<qint64> out;
    for (const Reading& r : readings)
        out.push_back(r.seq);
    return out;
}

std::vector<qint64> range(qint64 first, qint64 last)
{
    std::vector<qint64> out;
    for (qint64 s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

// The values the deterministic simulation logs, from the `skip`th on.
QStringList simulatedValues(int n, int skip = 0)
{
    tav::SimulationSource source;
    QStringList out;
    for (int i = 0; i < skip + n; ++i) {
        const QString v = QString::fromStdString(tav::formatFixed1(tav::simulatedValue(source.drawDigit()), "."));
        if (i >= skip)
            out << v;
    }
    return out;
}

QStringList fileLines(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? tavtest::splitLines(f.readAll()) : QStringList {};
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QStringList mqttArgs(const QString& url, const QString& queue)
{
    return { "--mqtt", url, "--mqtt-queue", queue };
}

QString plainUrl(const MosquittoBroker& b) { return QStringLiteral("mqtt://127.0.0.1:%1").arg(b.port()); }

// --- every reading once, in order, with its log line's value ---------------

struct FeedCase {
    const char* name;
    bool slave; // the pymodbus slave with two registers, else COM0
    QStringList args;
    QString unit;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class EveryReading : public ::testing::TestWithParam<FeedCase> { };

TEST_P(EveryReading, ArrivesOnceInOrderWithTheValueOfItsLine)
{
    const FeedCase& c = GetParam();
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());

    std::unique_ptr<tavtest::PtyPair> pty;
    std::unique_ptr<tavtest::ModbusSlave> slave;
    QStringList args = c.args;
    if (c.slave) {
        pty = std::make_unique<tavtest::PtyPair>();
        ASSERT_TRUE(pty->ok());
        slave = std::make_unique<tavtest::ModbusSlave>(pty->b(), QStringLiteral("250,65336"), 2, 1);
        ASSERT_TRUE(slave->ready());
        args = QStringList { "--port", pty->a() } + args;
    }
    const ProgramRun run = tavtest::runProgram(kLogger, args + mqttArgs(plainUrl(broker), dir.filePath("q")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const qsizetype n = run.out.size();
    ASSERT_GE(n, 4);
    const auto summary = tavtest::summaryOf(run.err);
    EXPECT_EQ(summary.at("published"), n);
    EXPECT_EQ(summary.at("queued now"), 0);
    EXPECT_EQ(summary.at("dropped"), 0);

    ASSERT_TRUE(sub.waitForReadings(static_cast<std::size_t>(n)));
    ASSERT_TRUE(tavtest::waitFor([&] { return sub.statuses().endsWith(QStringLiteral("offline")); }, 5s));
    const std::vector<Reading> got = sub.readings();
    EXPECT_EQ(seqs(got), range(1, n)) << "each reading once, in order";
    EXPECT_EQ(valuesOfReadings(got), tavtest::valuesOf(run.out));
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    for (const Reading& r : got) {
        EXPECT_EQ(r.unit, c.unit);
        EXPECT_TRUE(iso.match(r.time).hasMatch()) << r.time.toStdString();
        if (c.slave)
            EXPECT_EQ(r.value2, QStringLiteral("-19.9"));
        else
            EXPECT_FALSE(r.value2);
    }
    EXPECT_EQ(sub.statuses(), (QStringList { "online", "offline" }));
}

INSTANTIATE_TEST_SUITE_P(Sources, EveryReading,
    ::testing::Values(FeedCase { "Com0", false, { "--port", "COM0", "--period", "0.02", "--count", "25" }, "°C" },
        FeedCase { "Com0Distance", false,
            { "--port", "COM0", "--period", "0.02", "--count", "10", "--mode", "distance" }, "mm" },
        FeedCase { "SlaveWithTwoRegisters", true, { "--period", "0.2", "--count", "5" }, "°C" }),
    [](const auto& info) { return std::string(info.param.name); });

// Both registers of a sensor behind a network, through pymodbus's TCP
// servers: RTU over TCP (its RTU framer) and Modbus TCP (its socket framer).
class BehindANetwork : public ::testing::TestWithParam<const char*> { };

TEST_P(BehindANetwork, BothRegistersReachTheBroker)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());
    tavtest::NetworkModbusSlave slave(QString::fromLatin1(GetParam()), QStringLiteral("253,65336"), 2);
    ASSERT_TRUE(slave.ready());

    const ProgramRun run = tavtest::runProgram(kLogger,
        QStringList { "--port", slave.address(), "--period", "0.2", "--count", "3" }
            + mqttArgs(plainUrl(broker), dir.filePath("q")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(tavtest::valuesOf(run.out), QStringList({ "25.3", "25.3", "25.3" }));
    ASSERT_TRUE(sub.waitForReadings(3));
    for (const Reading& r : sub.firstArrivals()) {
        EXPECT_EQ(r.value, QStringLiteral("25.3"));
        EXPECT_EQ(r.value2, QStringLiteral("-19.9"));
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, BehindANetwork, ::testing::Values("tcp", "modbus-tcp"),
    [](const auto& info) { return std::string(info.param) == "tcp" ? "RtuOverTcp" : "ModbusTcp"; });

// --- the broker away ----------------------------------------------------------

// What arrived, each seq once, is 1..n in order and holds `values`.
void expectComplete(Subscriber& sub, const QStringList& values)
{
    const auto n = static_cast<qint64>(values.size());
    ASSERT_TRUE(sub.waitForReadings(static_cast<std::size_t>(n), 15s)) << sub.firstArrivals().size() << " of " << n;
    const std::vector<Reading> first = sub.firstArrivals();
    EXPECT_EQ(seqs(first), range(1, n)) << "order kept, nothing lost";
    EXPECT_EQ(valuesOfReadings(first), values);
}

TEST(BrokerAway, StoppedForTenSecondsMidRunLosesNothing)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort(), QStringLiteral("outage"));
    ASSERT_TRUE(sub.ready());

    RunningProgram logger(kLogger,
        QStringList { "--port", "COM0", "--period", "0.05" } + mqttArgs(plainUrl(broker), dir.filePath("q")));
    ASSERT_TRUE(sub.waitForReadings(10));
    broker.stop();
    ASSERT_TRUE(logger.waitForErr(QStringLiteral("cannot reach "))) << logger.err().toStdString();
    const qsizetype atStop = logger.lines().size();
    tavtest::waitFor([] { return false; }, 10s);
    // Polling and lines went on without the broker: some two hundred
    // readings in the ten seconds, fewer when the machine is busy, but a
    // hundred of them before it comes back.
    EXPECT_TRUE(tavtest::waitFor([&] { return logger.lines().size() >= atStop + 100; }, 60s))
        << logger.lines().size() - atStop << " lines while the broker was away";
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(logger.waitForErr(QStringLiteral(" again; "), 40s)) << logger.err().toStdString();
    tavtest::waitFor([] { return false; }, 500ms);
    logger.signal(SIGTERM);
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();

    const QStringList lines = logger.lines();
    const auto summary = tavtest::summaryOf(logger.err());
    EXPECT_EQ(summary.at("readings"), lines.size());
    EXPECT_EQ(summary.at("published"), lines.size());
    EXPECT_EQ(summary.at("queued now"), 0);
    expectComplete(sub, tavtest::valuesOf(lines));
}

TEST(BrokerAway, SigkilledDuringAnOutageTheNextRunSendsTheQueueFirst)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort(), QStringLiteral("killed"));
    ASSERT_TRUE(sub.ready());
    const QString file = dir.filePath("log.csv");
    const QStringList common = QStringList { "--port", "COM0", "--period", "0.05", "--output", file }
        + mqttArgs(plainUrl(broker), dir.filePath("q"));

    RunningProgram first(kLogger, common);
    ASSERT_TRUE(sub.waitForReadings(5));
    broker.stop();
    ASSERT_TRUE(first.waitForErr(QStringLiteral("cannot reach ")));
    const qsizetype atStop = fileLines(file).size();
    ASSERT_TRUE(tavtest::waitFor([&] { return fileLines(file).size() >= atStop + 10; }, 5s));
    first.signal(SIGKILL);
    EXPECT_EQ(first.finish(), -1);
    const qsizetype firstLines = fileLines(file).size();

    // Started while the broker is still away, then the broker comes back;
    // what is still queued at the end has 5 s to go.
    RunningProgram second(kLogger, common + QStringList { "--count", "10" });
    ASSERT_TRUE(second.waitForErr(QStringLiteral("cannot reach ")));
    ASSERT_TRUE(broker.start());
    ASSERT_EQ(second.finish(40s), 0) << second.err().toStdString();
    EXPECT_EQ(tavtest::summaryOf(second.err()).at("queued now"), 0);

    // The first run queued every line it wrote, and perhaps the reading it
    // was killed before writing.
    ASSERT_TRUE(sub.waitForReadings(static_cast<std::size_t>(firstLines + 10), 15s));
    tavtest::waitFor([] { return false; }, 300ms);
    const std::vector<Reading> got = sub.firstArrivals();
    const auto queuedByFirst = static_cast<qint64>(got.size()) - 10;
    ASSERT_TRUE(queuedByFirst == firstLines || queuedByFirst == firstLines + 1) << queuedByFirst;
    EXPECT_EQ(seqs(got), range(1, queuedByFirst + 10));
    EXPECT_EQ(valuesOfReadings(got), simulatedValues(static_cast<int>(queuedByFirst)) + simulatedValues(10));
    EXPECT_EQ(tavtest::valuesOf(fileLines(file)), simulatedValues(static_cast<int>(firstLines)) + simulatedValues(10));
}

TEST(BrokerAway, BeyondTheQueueMaximumTheOldestAreDroppedAndCounted)
{
    QTemporaryDir dir;
    const int port = tavtest::freeLoopbackPort(); // nobody there yet
    const QString queue = dir.filePath("q");
    const ProgramRun away = tavtest::runProgram(kLogger,
        QStringList { "--port", "COM0", "--period", "0.02", "--count", "12", "--mqtt-queue-max", "5" }
            + mqttArgs(QStringLiteral("mqtt://127.0.0.1:%1").arg(port), queue));
    ASSERT_EQ(away.exitCode, 0) << away.err.toStdString();
    EXPECT_TRUE(away.err.contains(QLatin1String("cannot reach mqtt://127.0.0.1:"))) << away.err.toStdString();
    auto summary = tavtest::summaryOf(away.err);
    EXPECT_EQ(summary.at("published"), 0);
    EXPECT_EQ(summary.at("queued now"), 5);
    EXPECT_EQ(summary.at("dropped"), 7);

    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());
    const ProgramRun back = tavtest::runProgram(
        kLogger, QStringList { "--port", "COM0", "--period", "0.02", "--count", "1" } + mqttArgs(plainUrl(broker), queue));
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    summary = tavtest::summaryOf(back.err);
    EXPECT_EQ(summary.at("published"), 6);
    EXPECT_EQ(summary.at("queued now"), 0);
    ASSERT_TRUE(sub.waitForReadings(6));
    EXPECT_EQ(seqs(sub.readings()), range(8, 13));
    EXPECT_EQ(valuesOfReadings(sub.readings()), simulatedValues(5, 7) + simulatedValues(1));
}

// --- a full disk -----------------------------------------------------------------

// The logger with its queue on a small tmpfs of its own (mounted over
// `queue` in a user and mount namespace of the logger's own).
QStringList onSmallDisk(const QString& queue, const QString& size, const QStringList& loggerArgs)
{
    return QStringList { "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=$1 none \"$0\" && shift && exec \"$@\"",
               queue, size, kLogger }
        + loggerArgs;
}

// The broker away until the queue has filled its disk: once the broker has
// taken what the queue held, the queue takes readings again and they go out.
TEST(FullDisk, AcknowledgedRecordsGiveTheirSpaceBack)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort(), QStringLiteral("fulldisk"));
    ASSERT_TRUE(sub.ready());
    broker.stop();
    const QString queue = dir.filePath("q");
    ASSERT_TRUE(QDir().mkpath(queue));

    RunningProgram logger(QStringLiteral("unshare"),
        onSmallDisk(queue, QStringLiteral("32k"),
            QStringList { "--port", "COM0", "--period", "0.01" } + mqttArgs(plainUrl(broker), queue)));
    ASSERT_TRUE(logger.waitForErr(QStringLiteral("until the queue takes them again"), 30s)) << logger.err().toStdString();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(logger.waitForErr(QStringLiteral("takes readings again"), 30s)) << logger.err().toStdString();
    // And keeps taking them: a few more readings queued and published.
    const std::size_t backlog = sub.firstArrivals().size();
    ASSERT_TRUE(sub.waitForReadings(backlog + 50, 20s)) << logger.err().toStdString();
    logger.signal(SIGTERM);
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();

    const auto summary = tavtest::summaryOf(logger.err());
    const QStringList lines = logger.lines();
    EXPECT_EQ(summary.at("readings"), lines.size());
    EXPECT_EQ(summary.at("queued now"), 0);
    EXPECT_GT(summary.at("dropped"), 0) << "readings that found the disk full";
    const qint64 published = summary.at("published");
    EXPECT_EQ(published + summary.at("dropped"), lines.size());
    ASSERT_TRUE(sub.waitForReadings(static_cast<std::size_t>(published), 15s));
    const std::vector<Reading> got = sub.firstArrivals();
    EXPECT_EQ(seqs(got), range(1, published)) << "each queued reading once; the unqueued ones took no number";
    // What arrived is what the log shows, less the readings the full disk
    // kept out of the queue.
    const QStringList logged = tavtest::valuesOf(lines);
    qsizetype at = 0;
    for (const Reading& r : got) {
        while (at < logged.size() && logged[at] != r.value)
            ++at;
        ASSERT_LT(at, logged.size()) << "seq " << r.seq << " is not in the log in order";
        ++at;
    }
    std::printf("full disk: %lld readings, %lld published, %lld kept out of the queue\n",
        static_cast<long long>(lines.size()), static_cast<long long>(published),
        static_cast<long long>(summary.at("dropped")));
}

// --- a broker that refuses readings ---------------------------------------------

// An access rule forbids the reading topic: mosquitto takes the message and
// drops it, and under MQTT 5 says so in its PUBACK. The readings stay queued
// until the rule is lifted, then all arrive.
TEST(Refusal, ReadingsTheBrokerDropsStayQueuedUntilItTakesThem)
{
    QTemporaryDir dir;
    const QString acl = dir.filePath("acl");
    ASSERT_TRUE(writeFile(acl, "topic write tavrelon/+/status\n"));
    MosquittoBroker broker(dir.path(), { "allow_anonymous true", QStringLiteral("acl_file %1").arg(acl) });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort(), QStringLiteral("refusal"));
    ASSERT_TRUE(sub.ready());

    RunningProgram logger(kLogger,
        QStringList { "--port", "COM0", "--period", "0.05" } + mqttArgs(plainUrl(broker), dir.filePath("q")));
    ASSERT_TRUE(logger.waitForErr(QStringLiteral(" refuses readings: Not authorized; "), 20s))
        << logger.err().toStdString();
    ASSERT_TRUE(logger.waitForLines(20));
    EXPECT_TRUE(sub.readings().empty());
    EXPECT_EQ(logger.err().count(QLatin1String(" refuses readings")), 1) << "one line for the stretch";

    broker.stop();
    ASSERT_TRUE(writeFile(acl, "topic readwrite tavrelon/#\n"));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(logger.waitForErr(QStringLiteral(" takes readings again"), 40s)) << logger.err().toStdString();
    const qsizetype shown = logger.lines().size();
    ASSERT_TRUE(sub.waitForReadings(static_cast<std::size_t>(shown), 20s));
    logger.signal(SIGTERM);
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();

    const QStringList lines = logger.lines();
    const auto summary = tavtest::summaryOf(logger.err());
    EXPECT_EQ(summary.at("published"), lines.size());
    EXPECT_GE(summary.at("refused"), 1);
    EXPECT_EQ(summary.at("queued now"), 0);
    expectComplete(sub, tavtest::valuesOf(lines));
    std::printf("refusal: %lld readings, %lld refusals, %lld published\n", static_cast<long long>(lines.size()),
        static_cast<long long>(summary.at("refused")), static_cast<long long>(summary.at("published")));
}

// A broker that knows only MQTT 3.1.1 refuses version 5 at connect: the
// logger speaks 3.1.1 to it instead.
TEST(Refusal, ABrokerWithoutVersion5GetsVersion311)
{
    QTemporaryDir dir;
    const int port = tavtest::freeLoopbackPort();
    tavtest::PeerProcess broker(QStringLiteral("mqtt311_broker.py"), { "--port", QString::number(port) });
    ASSERT_TRUE(broker.ready());
    const ProgramRun run = tavtest::runProgram(kLogger,
        QStringList { "--port", "COM0", "--period", "0.02", "--count", "5" }
            + mqttArgs(QStringLiteral("mqtt://127.0.0.1:%1").arg(port), dir.filePath("q")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(tavtest::summaryOf(run.err).at("published"), 5) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String(" refuse"))) << run.err.toStdString();
    ASSERT_TRUE(tavtest::waitFor([&] { return broker.lines().size() >= 7; }, 5s));
    const QStringList lines = broker.lines();
    EXPECT_EQ(lines.first(), QStringLiteral("refused level 5"));
    std::vector<qint64> got;
    for (const QString& l : lines.mid(1)) {
        const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
        if (o[QLatin1String("topic")].toString().endsWith(QLatin1String("/reading")))
            got.push_back(parseReading(o[QLatin1String("payload")].toString()).seq);
    }
    EXPECT_EQ(got, range(1, 5));
}

// --- kills, outages and damage in one run -----------------------------------------

struct QueueRecord {
    qint64 seq = 0;
    qint64 offset = 0;
    QByteArray payload;
};

// The records of a segment file as the queue writes them: [u32 length]
// [u64 seq][payload][u32 CRC-32], little endian. Only lengths are trusted.
std::vector<QueueRecord> recordsOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray d = f.readAll();
    std::vector<QueueRecord> out;
    qint64 at = 0;
    const auto u = [&](qint64 p, int n) {
        quint64 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<quint8>(d[p + i]);
        return v;
    };
    while (at + 16 <= d.size()) {
        const auto length = static_cast<qint64>(u(at, 4));
        if (at + 16 + length > d.size())
            break;
        out.push_back({ static_cast<qint64>(u(at + 4, 8)), at, d.mid(at + 12, length) });
        at += 16 + length;
    }
    return out;
}

QString newestSegment(const QString& queue)
{
    const QStringList names = QDir(queue).entryList({ QStringLiteral("*.seg") }, QDir::Files, QDir::Name);
    return names.isEmpty() ? QString() : queue + QLatin1Char('/') + names.last();
}

// Rounds of: the logger runs with the broker up, the broker stops, the
// logger is killed (SIGKILL), a byte is flipped in a reading still queued,
// the broker comes back. Checked against the subscriber: every reading the
// logger logged arrives but the damaged ones, no seq carries two readings,
// and each damaged record is reported once.
TEST(FaultInjection, KillsOutagesAndDamageLoseOnlyTheDamagedReadings)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort(), QStringLiteral("faults"));
    ASSERT_TRUE(sub.ready());
    const QString queue = dir.filePath("q");
    const QString file = dir.filePath("log.csv");
    const QStringList args = QStringList { "--port", "COM0", "--period", "0.01", "--output", file }
        + mqttArgs(plainUrl(broker), queue);

    constexpr int kRounds = 8;
    std::map<qint64, QString> damaged; // seq to its value
    std::vector<std::pair<qint64, qint64>> runs; // seqs of each run: (first, last)
    std::vector<qsizetype> linesOfRun;
    QString errors;
    qint64 lastSeq = 0;
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        const qsizetype before = fileLines(file).size();
        RunningProgram logger(kLogger, args);
        ASSERT_TRUE(tavtest::waitFor([&] { return fileLines(file).size() >= before + 20; }, 10s));
        if (round == kRounds) {
            // The last run ends cleanly with the broker there.
            logger.signal(SIGTERM);
            ASSERT_EQ(logger.finish(20s), 0) << logger.err().toStdString();
        } else {
            broker.stop();
            const qsizetype atStop = fileLines(file).size();
            ASSERT_TRUE(tavtest::waitFor([&] { return fileLines(file).size() >= atStop + 15; }, 10s));
            logger.signal(SIGKILL);
            EXPECT_EQ(logger.finish(), -1);
        }
        errors += logger.err();
        linesOfRun.push_back(fileLines(file).size() - before);
        const std::vector<QueueRecord> records = recordsOf(newestSegment(queue));
        ASSERT_FALSE(records.empty());
        runs.emplace_back(lastSeq + 1, records.back().seq);
        lastSeq = records.back().seq;
        if (round % 2 == 0 && round < kRounds && records.size() >= 6) {
            // A reading queued while the broker was away: one byte of its payload.
            const QueueRecord& r = records[records.size() - 4];
            damaged[r.seq] = parseReading(QString::fromUtf8(r.payload)).value;
            QFile f(newestSegment(queue));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(r.offset + 12 + 3));
            char c = 0;
            ASSERT_TRUE(f.getChar(&c));
            ASSERT_TRUE(f.seek(r.offset + 12 + 3));
            ASSERT_TRUE(f.putChar(static_cast<char>(c ^ 0x04)));
        }
        if (round < kRounds) {
            ASSERT_TRUE(broker.start());
        }
    }

    const auto expected = static_cast<std::size_t>(lastSeq) - damaged.size();
    ASSERT_TRUE(sub.waitForReadings(expected, 30s)) << sub.firstArrivals().size() << " of " << expected;
    tavtest::waitFor([] { return false; }, 300ms);

    // No seq carries two readings.
    std::map<qint64, QString> bySeq;
    for (const Message& m : sub.messages()) {
        if (!m.topic.endsWith(QLatin1String("/reading")))
            continue;
        const Reading r = parseReading(m.payload);
        const auto [it, fresh] = bySeq.emplace(r.seq, m.payload);
        EXPECT_TRUE(fresh || it->second == m.payload) << "seq " << r.seq << ": " << it->second.toStdString()
                                                      << " and " << m.payload.toStdString();
    }
    // Every seq arrived but the damaged ones, and those did not.
    for (qint64 s = 1; s <= lastSeq; ++s)
        EXPECT_EQ(bySeq.count(s), damaged.count(s) ? 0u : 1u) << "seq " << s;
    EXPECT_EQ(static_cast<qint64>(bySeq.size()), lastSeq - static_cast<qint64>(damaged.size()));
    // Each run's readings, the damaged ones filled in, are what it logged
    // (and perhaps the one it was killed before writing).
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        QStringList values;
        for (qint64 s = runs[i].first; s <= runs[i].second; ++s)
            values << (damaged.count(s) ? damaged[s] : parseReading(bySeq[s]).value);
        const auto n = static_cast<int>(values.size());
        EXPECT_TRUE(n == linesOfRun[i] || n == linesOfRun[i] + 1) << n << " queued, " << linesOfRun[i] << " logged";
        EXPECT_EQ(values, simulatedValues(n));
    }
    // Each damaged record reported, with where and how much (again only by
    // a run killed before the head that passes it reached the disk).
    EXPECT_GE(errors.count(QLatin1String("A damaged stretch in ")), static_cast<qsizetype>(damaged.size()))
        << errors.toStdString();
    static const QRegularExpression report(QStringLiteral("A damaged stretch in \\S+\\.seg at byte \\d+: (\\d+) bytes skipped"));
    qint64 skipped = 0;
    for (auto it = report.globalMatch(errors); it.hasNext();)
        skipped += it.next().captured(1).toLongLong();
    std::printf("fault injection: %d kills, %d broker stops, %zu damaged records (%lld bytes skipped), "
                "%lld readings queued, %zu delivered\n",
        kRounds, kRounds, damaged.size(), static_cast<long long>(skipped), static_cast<long long>(lastSeq),
        bySeq.size());
}

// --- credentials and TLS ------------------------------------------------------

struct RefusalCase {
    const char* name;
    QStringList args; // besides port, count and queue
    QString passwordFileText; // written to pw when not empty
    QString passwordEnv; // TAVRELON_MQTT_PASSWORD when not empty
    int status;
    QString reason; // on standard error, for status 1
};

// Runs each case against one broker: status, reason, and for the accepted
// ones, their readings at the subscriber.
void runCases(MosquittoBroker& broker, const QString& dir, const QString& url, const std::vector<RefusalCase>& cases)
{
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());
    std::size_t accepted = 0;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = QStringList { "--port", "COM0", "--period", "0.02", "--count", "3", "--name", c.name }
            + mqttArgs(url, dir + QStringLiteral("/q-") + QLatin1String(c.name)) + c.args;
        if (!c.passwordFileText.isEmpty()) {
            QFile f(dir + QStringLiteral("/pw"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.passwordFileText.toUtf8());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TAVRELON_MQTT_PASSWORD"));
        if (!c.passwordEnv.isEmpty())
            env.insert(QStringLiteral("TAVRELON_MQTT_PASSWORD"), c.passwordEnv);
        const ProgramRun run = tavtest::runProgram(kLogger, args, 20s, env);
        EXPECT_EQ(run.exitCode, c.status) << run.err.toStdString();
        if (c.status == 0) {
            accepted += 3;
            // Each case has its own queue, so seqs start at 1 each time.
            EXPECT_TRUE(tavtest::waitFor([&] { return sub.readings().size() >= accepted; }, 10s))
                << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.err.contains(url + QStringLiteral(" refused the connection: ") + c.reason))
                << run.err.toStdString();
        }
    }
    tavtest::waitFor([] { return false; }, 300ms);
    EXPECT_EQ(sub.readings().size(), accepted) << "a refused logger published nothing";
}

TEST(Credentials, TheRightPasswordWorksAWrongOrNoneIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(tavtest::runShell(dir.path(), QStringLiteral("mosquitto_passwd -c -b passwords plant 's3cret pass'")));
    MosquittoBroker broker(dir.path(),
        { "allow_anonymous false", QStringLiteral("password_file %1/passwords").arg(dir.path()) });
    ASSERT_TRUE(broker.start());
    const QString pw = dir.filePath("pw");
    runCases(broker, dir.path(), plainUrl(broker),
        {
            { "PasswordFile", { "--mqtt-user", "plant", "--mqtt-password-file", pw }, "s3cret pass\n", {}, 0, {} },
            { "Environment", { "--mqtt-user", "plant" }, {}, "s3cret pass", 0, {} },
            // mosquitto 2 answers a wrong password as "not authorised".
            { "WrongPassword", { "--mqtt-user", "plant", "--mqtt-password-file", pw }, "secret\n", {}, 1,
                "not authorised" },
            { "WrongUser", { "--mqtt-user", "plants" }, {}, "s3cret pass", 1, "not authorised" },
            { "NoCredentials", {}, {}, {}, 1, "not authorised" },
        });
}

// A certificate authority, another one of the same name, and the broker's
// certificate for localhost signed by the first, in `dir`.
bool makeCertificates(const QString& dir, QString* output)
{
    return tavtest::runShell(dir, QStringLiteral(R"(
        key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
        key ca.key; key other.key; key server.key
        openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj '/CN=Test plant CA'
        openssl req -x509 -new -key other.key -out other.pem -days 2 -subj '/CN=Test plant CA'
        openssl req -new -key server.key -out server.csr -subj '/CN=localhost'
        printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem 2>&1
    )"),
        output);
}

QStringList tlsListener(const QString& dir)
{
    return { "allow_anonymous true", QStringLiteral("cafile %1/ca.pem").arg(dir),
        QStringLiteral("certfile %1/server.pem").arg(dir), QStringLiteral("keyfile %1/server.key").arg(dir) };
}

TEST(Tls, VerifiedWithTheRightAuthorityRefusedOtherwise)
{
    QTemporaryDir dir;
    QString output;
    ASSERT_TRUE(makeCertificates(dir.path(), &output)) << output.toStdString();
    MosquittoBroker broker(dir.path(), tlsListener(dir.path()));
    ASSERT_TRUE(broker.start());
    const QString url = QStringLiteral("mqtts://localhost:%1").arg(broker.port());
    runCases(broker, dir.path(), url,
        {
            { "RightAuthority", { "--mqtt-ca", dir.filePath("ca.pem") }, {}, {}, 0, {} },
            // Same name, another key: only the signature tells them apart.
            { "AnotherAuthority", { "--mqtt-ca", dir.filePath("other.pem") }, {}, {}, 1, "TLS failed: " },
            { "SystemAuthorities", {}, {}, {}, 1, "TLS failed: " },
        });
    // The certificate names localhost, not the address.
    runCases(broker, dir.path(), QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()),
        { { "NameNotInCertificate", { "--mqtt-ca", dir.filePath("ca.pem") }, {}, {}, 1, "TLS failed: " } });

    const ProgramRun noCa = tavtest::runProgram(kLogger,
        QStringList { "--port", "COM0", "--count", "1", "--mqtt-ca", dir.filePath("missing.pem") }
            + mqttArgs(url, dir.filePath("q-missing")));
    EXPECT_EQ(noCa.exitCode, 1);
    EXPECT_TRUE(noCa.err.contains(QLatin1String("Cannot read the certificate authority"))) << noCa.err.toStdString();
}

// --- the broker's name ---------------------------------------------------------

// Runs the logger with `hosts` as its /etc/hosts: in a user and mount
// namespace of its own, so that the real resolver reads the test's file.
ProgramRun runWithHosts(const QString& hosts, const QStringList& args)
{
    return tavtest::runProgram(QStringLiteral("unshare"),
        QStringList { "-rm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts, kLogger }
            + args);
}

// The name resolves to addresses nobody listens on first (::1 as on a
// stock Debian, then 127.0.0.1) and to the broker's last.
TEST(BrokerName, EveryAddressIsTriedInTurn)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" }, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());
    const QString hosts = dir.filePath("hosts");
    ASSERT_TRUE(writeFile(hosts, "::1 plant-broker\n127.0.0.1 plant-broker\n127.0.0.2 plant-broker\n"));

    const ProgramRun run = runWithHosts(hosts,
        QStringList { "--port", "COM0", "--period", "0.02", "--count", "5" }
            + mqttArgs(QStringLiteral("mqtt://plant-broker:%1").arg(broker.port()), dir.filePath("q")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("cannot reach"))) << run.err.toStdString();
    EXPECT_EQ(tavtest::summaryOf(run.err).at("published"), 5);
    ASSERT_TRUE(sub.waitForReadings(5));
    EXPECT_EQ(seqs(sub.readings()), range(1, 5));
}

// TLS keeps the name for the certificate: localhost as Debian names it,
// ::1 first, with the broker on 127.0.0.1 only.
TEST(BrokerName, TlsToLocalhostWhereItIsIpv6First)
{
    QTemporaryDir dir;
    QString output;
    ASSERT_TRUE(makeCertificates(dir.path(), &output)) << output.toStdString();
    MosquittoBroker broker(dir.path(), tlsListener(dir.path()));
    ASSERT_TRUE(broker.start());
    const QString hosts = dir.filePath("hosts");
    ASSERT_TRUE(writeFile(hosts, "::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n"));

    const ProgramRun run = runWithHosts(hosts,
        QStringList { "--port", "COM0", "--period", "0.02", "--count", "3", "--mqtt-ca", dir.filePath("ca.pem") }
            + mqttArgs(QStringLiteral("mqtts://localhost:%1").arg(broker.port()), dir.filePath("q")));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("cannot reach"))) << run.err.toStdString();
    EXPECT_EQ(tavtest::summaryOf(run.err).at("published"), 3);
}

// --- locale and log rotation ---------------------------------------------------

TEST(PayloadAndOutput, FullStopUnderACommaLocaleAndSighupReopensTheOutput)
{
    QTemporaryDir dir;
    MosquittoBroker broker(dir.path(), { "allow_anonymous true" });
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.subscriberPort());
    ASSERT_TRUE(sub.ready());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    const QString file = dir.filePath("sensor.csv");
    RunningProgram logger(kLogger,
        QStringList { "--port", "COM0", "--period", "0.05", "--output", file }
            + mqttArgs(plainUrl(broker), dir.filePath("q")),
        env);
    ASSERT_TRUE(tavtest::waitFor([&] { return fileLines(file).size() >= 5; }, 5s));
    // logrotate: move the file away, then the signal.
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".1")));
    tavtest::waitFor([] { return false; }, 100ms);
    logger.signal(SIGHUP);
    ASSERT_TRUE(tavtest::waitFor([&] { return fileLines(file).size() >= 5; }, 5s)) << logger.err().toStdString();
    logger.signal(SIGTERM);
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();

    const QStringList rotated = fileLines(file + QStringLiteral(".1"));
    const QStringList lines = rotated + fileLines(file);
    ASSERT_TRUE(rotated.size() >= 5);
    // The lines follow the locale: a comma before the decimal.
    static const QRegularExpression commaLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d,(-?\\d+),(\\d)$"));
    QStringList lineValues;
    for (const QString& l : lines) {
        const auto m = commaLine.match(l);
        lineValues << (m.hasMatch() ? m.captured(1) + QLatin1Char('.') + m.captured(2) : QStringLiteral("<bad: ") + l);
    }
    EXPECT_EQ(lineValues, simulatedValues(static_cast<int>(lines.size()))) << "no line lost or doubled by SIGHUP";
    // The payload does not.
    expectComplete(sub, lineValues);

    // Without --output, SIGHUP leaves the logger running.
    RunningProgram toStdout(kLogger, { "--port", "COM0", "--period", "0.05" });
    ASSERT_TRUE(toStdout.waitForLines(2));
    toStdout.signal(SIGHUP);
    const qsizetype before = toStdout.lines().size();
    ASSERT_TRUE(toStdout.waitForLines(before + 2));
    toStdout.signal(SIGTERM);
    EXPECT_EQ(toStdout.finish(), 0);
}

} // namespace
