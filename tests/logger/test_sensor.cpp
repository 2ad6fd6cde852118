// tavrelon-sensor as a real process, spoken to through its pseudo-terminal
// the way a monitor opens it.
#include "core/crc16.h"
#include "peers.h"
#include "programrun.h"
#include "sensorprocess.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes the frame by value and returns the copy with the two bytes from tav::CalcCRC16 appended,
// so a test writes only a frame's fields and leaves the checksum to the routine that crcOk also
// checks replies with.
Bytes withCrc(Bytes frame)
{
    const auto crc = tav::CalcCRC16(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
    return frame;
}

// A complete request frame with its checksum already in place, sent unchanged by most tests; a
// sensor answering one register replies to it with 7 bytes.
const Bytes kReadRequest { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A };

// The device end, opened raw as a serial port is.
class Device {
public:
    // O_NONBLOCK keeps read from ever waiting, since receive and receiveAtLeast wait with poll
    // instead; O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal;
    // cfmakeraw turns off line buffering and byte translation so each frame byte arrives as sent.
    // If open fails the descriptor stays -1 and ok() reports it.
    explicit Device(const QString& path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0) {
            termios t {};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~Device()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // ASSERT_EQ is allowed here only because send returns void; a short write fails the test but
    // returns from send alone, and the caller carries on.
    void send(const Bytes& b) { ASSERT_EQ(::write(m_fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Everything that arrives within `quiet` of silence, at most `limit` in all.
    Bytes receive(std::chrono::milliseconds quiet = 150ms, std::chrono::milliseconds limit = 2s)
    {
        // Stops on the first poll that sees nothing for `quiet`, on a failed or empty read, or
        // once `limit` has passed; the limit is checked only between reads, so a call can run up
        // to `quiet` past it. With the defaults, a 7-byte reply sent in one burst comes back about
        // 150 ms after its last byte.
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
                break;
            std::uint8_t buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // Sends a request and takes what comes back.
    // At least `n` bytes, or what came within `limit`.
    Bytes receiveAtLeast(std::size_t n, std::chrono::milliseconds limit)
    {
        // Unlike receive, a silent gap does not end it: poll waits in 10 ms slices and an empty
        // slice just loops, so a slow reply is still caught. Only reaching `n`, the limit or a
        // failed read stops it, and more than `n` bytes may come back if one read brings them.
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 10) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    Bytes ask(const Bytes& request, std::chrono::milliseconds quiet = 150ms)
    {
        // The reply is read only after the whole request is written; an empty result means nothing
        // came within `quiet`.
        send(request);
        return receive(quiet);
    }

private:
    // -1 until the open succeeds; ok() and the destructor both test it.
    int m_fd = -1;
};

// Fewer than three bytes cannot hold anything plus a checksum, so an empty reply counts as bad
// here; callers that must tell nothing from bad test empty() first.
bool crcOk(const Bytes& b)
{
    if (b.size() < 3)
        return false;
    const auto crc = tav::CalcCRC16(std::span(b).first(b.size() - 2));
    return crc[0] == b[b.size() - 2] && crc[1] == b[b.size() - 1];
}

// Register i is two big-endian bytes after the three leading bytes (address, function, byte count)
// checked below; bytes 0x00 and 0xFD give 253.
unsigned reg(const Bytes& b, std::size_t i) { return 256u * b[3 + 2 * i] + b[4 + 2 * i]; }

TEST(VirtualSensor, AnswersReadHoldingRegistersAsSlave1)
{
    for (const int registers : { 1, 2 }) {
        SCOPED_TRACE(registers);
        tavtest::SensorProcess sensor({ "--registers", QString::number(registers) });
        ASSERT_TRUE(sensor.device().startsWith(QLatin1String("/dev/pts/"))) << sensor.errorText().toStdString();
        Device dev(sensor.device());
        ASSERT_TRUE(dev.ok());

        const Bytes reply = dev.ask(kReadRequest);
        // Three leading bytes, two per register and two of checksum: 7 bytes for one register, 9
        // for two.
        ASSERT_EQ(reply.size(), 5u + 2u * registers);
        EXPECT_EQ(reply[0], 0x01);
        EXPECT_EQ(reply[1], 0x03);
        EXPECT_EQ(reply[2], 2 * registers);
        EXPECT_TRUE(crcOk(reply));
        EXPECT_GE(reg(reply, 0), 200u);
        EXPECT_LE(reg(reply, 0), 300u);
        if (registers == 2) { // -10.0 to 10.0, negative ones as 65535 + value
            EXPECT_TRUE(reg(reply, 1) <= 100u || reg(reply, 1) >= 65435u) << reg(reply, 1);
        }
    }
}

TEST(VirtualSensor, IgnoresWhatIsNotARequestForIt)
{
    tavtest::SensorProcess sensor({});
    Device dev(sensor.device());
    ASSERT_TRUE(dev.ok());

    EXPECT_TRUE(dev.ask({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B }).empty()) << "damaged CRC";
    EXPECT_TRUE(dev.ask(withCrc({ 0x02, 0x03, 0x00, 0x00, 0x00, 0x01 })).empty()) << "another slave";
    // An unknown function gets the "illegal function" exception.
    EXPECT_EQ(dev.ask(withCrc({ 0x01, 0x04, 0x00, 0x00, 0x00, 0x01 })), withCrc({ 0x01, 0x84, 0x01 }));
    // After noise and half a frame the next whole request is found.
    Bytes noisy { 0x55, 0x01, 0x03, 0x00 };
    // The stray byte and the half frame come first, so the sensor must discard them and find the
    // complete request that follows.
    noisy.insert(noisy.end(), kReadRequest.begin(), kReadRequest.end());
    const Bytes reply = dev.ask(noisy);
    EXPECT_EQ(reply.size(), 7u);
    EXPECT_TRUE(crcOk(reply));
    // Two events: the exception reply and the request found after the noise; the damaged and
    // foreign frames leave none.
    EXPECT_EQ(sensor.requestEvents().size(), 2);
}

TEST(VirtualSensor, KeepsAnsweringWhenThePortIsClosedAndReopened)
{
    tavtest::SensorProcess sensor({});
    // Each pass opens the device anew and closes it through Device's destructor at the end of the
    // pass; the sensor must answer every time.
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE(opening);
        Device dev(sensor.device());
        ASSERT_TRUE(dev.ok());
        const Bytes reply = dev.ask(kReadRequest);
        EXPECT_EQ(reply.size(), 7u);
        EXPECT_TRUE(crcOk(reply));
    }
    // The logger, a real serial client, after the raw openings above.
    const tavtest::ProgramRun run = tavtest::runProgram(
        QStringLiteral(TAV_LOGGER_EXE), { "--port", sensor.device(), "--period", "0.1", "--count", "2" });
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.size(), 2);
}

TEST(VirtualSensor, OneSeedGivesOneFaultSequence)
{
    // Sends 12 requests one at a time to a sensor seeded with `seed` that drops and corrupts at
    // 0.3 each, classifies what came back, and returns the 12 kinds.
    auto faults = [](const QString& seed) {
        tavtest::SensorProcess sensor({ "--seed", seed, "--drop", "0.3", "--corrupt", "0.3" });
        Device dev(sensor.device());
        QStringList kinds;
        for (int i = 0; i < 12; ++i) {
            dev.send(kReadRequest);
            // The sensor says what it does with a request just before its
            // answer goes down the line, so one request at a time, however
            // slowly the sensor runs, each answer is read alone.
            QStringList events;
            const bool said = tavtest::waitFor([&] {
                events = sensor.requestEvents();
                return events.size() > i;
            }, 10s);
            EXPECT_TRUE(said) << "no word for request " << i + 1;
            // A request the sensor says it dropped gets only a 20 ms look, keeping the loop quick;
            // otherwise up to 10 s are allowed for a full 7-byte reply, corrupted or not.
            const bool answers = said && events[i] != QLatin1String("dropped");
            const Bytes reply = answers ? dev.receiveAtLeast(7, 10s) : dev.receive(20ms);
            // Empty counts as dropped, a good checksum as answered, anything else as corrupted.
            kinds << (reply.empty() ? "dropped" : crcOk(reply) ? "answered" : "corrupted");
        }
        // What the sensor says it did is what came down the line.
        QStringList said;
        for (const QString& e : sensor.requestEvents())
            said << e.section(QLatin1Char(' '), 0, 0);
        // The first word of each event must match the kind seen on the line, request by request.
        EXPECT_EQ(said, kinds);
        return kinds;
    };
    // The same seed twice must give the same 12 kinds and another seed different ones; with 0.3
    // each, the run with 42 must hold all three kinds.
    const QStringList first = faults(QStringLiteral("42"));
    EXPECT_EQ(faults(QStringLiteral("42")), first);
    EXPECT_NE(faults(QStringLiteral("43")), first);
    EXPECT_TRUE(first.contains(QStringLiteral("dropped")));
    EXPECT_TRUE(first.contains(QStringLiteral("corrupted")));
    EXPECT_TRUE(first.contains(QStringLiteral("answered")));
}

TEST(VirtualSensor, DelayHoldsTheAnswerBack)
{
    tavtest::SensorProcess sensor({ "--delay", "300" });
    Device dev(sensor.device());
    dev.send(kReadRequest);
    // With a 300 ms delay nothing arrives in the first 150 ms of quiet, so this returns empty; the
    // next call's 400 ms quiet spans the rest of the delay and catches the reply.
    EXPECT_TRUE(dev.receive(150ms, 200ms).empty());
    const Bytes reply = dev.receive(400ms, 1s);
    EXPECT_EQ(reply.size(), 7u);
}

TEST(VirtualSensor, LinkPointsAtTheDeviceAndGoesAtTheEnd)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("sensor"));
    tavtest::SensorProcess sensor({ "--link", link });
    ASSERT_FALSE(sensor.device().isEmpty());
    // The link must resolve to the pseudo-terminal's path, and opening the link must reach the
    // same sensor.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sensor.device());
    Device dev(link);
    EXPECT_EQ(dev.ask(kReadRequest).size(), 7u);
    // stop must end with status 0, remove the link and leave a summary counting the one request
    // above.
    EXPECT_EQ(sensor.stop(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(sensor.errorText().contains(QLatin1String("1 requests, 1 answered, 0 dropped, 0 corrupted")))
        << sensor.errorText().toStdString();
}

TEST(VirtualSensor, WrongArgumentsGiveStatus2)
{
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        { { "--registers", "3" }, "--registers needs a whole number from 1 to 2" },
        { { "--drop", "1.5" }, "--drop needs a probability from 0 to 1" },
        { { "--corrupt", "x" }, "--corrupt needs a probability from 0 to 1" },
        { { "--delay", "-1" }, "--delay needs a whole number" },
        { { "--seed" }, "option --seed needs a value" },
        { { "--bogus" }, "unknown option --bogus" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // 5 s bounds each run; each bad argument must end with status 2 and a message that begins
        // with the program's prefix.
        const tavtest::ProgramRun r = tavtest::runProgram(QStringLiteral(TAV_SENSOR_EXE), c.args, 5s);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tavrelon-sensor: ") + QLatin1String(c.message)))
            << r.err.toStdString();
    }
}

} // namespace
