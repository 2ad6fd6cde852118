// The serial-port component built for Windows, run under wine on real
// pseudo-terminal pairs of the build machine (socat), which wine opens as
// serial ports: port names, reading everything received, sending, line
// settings refused by things that are no port, and a device that disappears
// under an open port. Wine does not keep a second opener of a device out (a
// real Windows driver does), so exclusive opening is not tried here.
#include "serial/edeviceerror.h"
#include "peers.h"
#include "serial/serialport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using tav::Bytes;
using tav::EDeviceError;
using tav::SerialPort;

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EDeviceError& e) {
        return e.what();
    }
    return "(no error)";
}

// The peer's end of the pair, opened by the test itself as a port of its own.
class PeerEnd {
public:
    explicit PeerEnd(const QString& hostPath)
        : m_h(::CreateFileW(QDir::toNativeSeparators(QStringLiteral("\\\\.\\Z:") + hostPath).toStdWString().c_str(),
                            GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
        COMMTIMEOUTS t { MAXDWORD, 0, 0, 0, 100 };
        if (ok())
            ::SetCommTimeouts(m_h, &t);
    }
    ~PeerEnd()
    {
        if (ok())
            ::CloseHandle(m_h);
    }
    bool ok() const { return m_h != INVALID_HANDLE_VALUE; }
    void write(const Bytes& bytes)
    {
        DWORD n = 0;
        ASSERT_TRUE(::WriteFile(m_h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
        ASSERT_EQ(n, bytes.size());
    }
    // Everything that arrives within `quiet` of the last byte.
    Bytes drain(std::chrono::milliseconds quiet = 200ms)
    {
        Bytes out;
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last < quiet) {
            std::uint8_t buf[4096];
            DWORD got = 0;
            if (::ReadFile(m_h, buf, sizeof buf, &got, nullptr) && got > 0) {
                out.insert(out.end(), buf, buf + got);
                last = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        return out;
    }

private:
    HANDLE m_h;
};

void spin(std::chrono::milliseconds d)
{
    tavtest::waitFor([] { return false; }, d);
}

Bytes readUntil(SerialPort& port, std::size_t count)
{
    Bytes got;
    tavtest::waitFor([&] {
        const Bytes more = port.readAll();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= count;
    }, 2s);
    return got;
}

struct OnPty : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(pty.ok()) << "socat did not create the pseudo-terminal pair"; }
    tavtest::PtyPair pty;
};

TEST(DevicePath, WindowsNamesOpenInTheDeviceNamespace)
{
    const std::pair<const char*, const char*> rows[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"COM256", "\\\\.\\COM256"},
        {"com3", "\\\\.\\com3"},
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"\\\\?\\COM7", "\\\\?\\COM7"},
        {"", "\\\\.\\"},
    };
    for (const auto& [name, path] : rows)
        EXPECT_EQ(SerialPort::devicePath(QString::fromUtf8(name)), QString::fromUtf8(path)) << name;
}

TEST_F(OnPty, DiscardsWhatWaitedReadsEverythingReceivedAndSends)
{
    PeerEnd peer(pty.b());
    ASSERT_TRUE(peer.ok());
    SerialPort port;
    port.setDeviceName(pty.a());
    port.open();
    port.close();
    peer.write({0xDE, 0xAD}); // waits in the queue while the port is closed
    std::this_thread::sleep_for(50ms);
    port.open();
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(port.readAll().empty());

    // Zero bytes are data; nothing more returns at once.
    peer.write({0x01, 0x03, 0x02, 0x00});
    spin(100ms);
    peer.write({0xF0, 0xB8, 0x00});
    // Counted where they wait, without being taken.
    ASSERT_TRUE(tavtest::waitFor([&] { return port.bytesWaiting() == 7; }, 10s)) << port.bytesWaiting();
    EXPECT_EQ(port.bytesWaiting(), 7);
    EXPECT_EQ(port.readAll(), (Bytes{0x01, 0x03, 0x02, 0x00, 0xF0, 0xB8, 0x00}));
    EXPECT_EQ(port.bytesWaiting(), 0);
    EXPECT_TRUE(port.readAll().empty());

    Bytes big(1500);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    peer.write(big);
    EXPECT_EQ(readUntil(port, big.size()), big);

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_TRUE(port.send(request));
    EXPECT_TRUE(port.send(Bytes{}));
    EXPECT_EQ(peer.drain(), request);
}

TEST_F(OnPty, SendGivesUpWhenNothingDrains)
{
    SerialPort port;
    port.setDeviceName(pty.a());
    port.open();
    // Far more than the queues hold, with nobody reading the far end.
    const Bytes flood(1 << 20, 0x55);
    EXPECT_FALSE(port.send(flood));
    EXPECT_TRUE(port.isOpen());
}

TEST(SerialPortErrors, NamesWithoutAPortAndMisuse)
{
    // No such device; a file; a device that is no serial port.
    for (const char* name : {"", "COM0", "NoSuchPort", "Z:\\etc\\hostname", "NUL"}) {
        SerialPort port;
        port.setDeviceName(QString::fromUtf8(name));
        EXPECT_EQ(errorOf([&] { port.open(); }), std::string("Cannot open device ") + name) << name;
        EXPECT_FALSE(port.isOpen()) << name;
    }
    SerialPort port;
    EXPECT_EQ(errorOf([&] { port.close(); }), "Device not opened.");
    EXPECT_EQ(errorOf([&] { port.bytesWaiting(); }), "Device not opened.");
    EXPECT_EQ(errorOf([&] { port.readAll(); }), "Device not opened.");
    EXPECT_EQ(errorOf([&] { port.send(Bytes{1}); }), "Device not opened.");
}

TEST_F(OnPty, OpeningTwiceIsRefused)
{
    SerialPort port;
    port.setDeviceName(pty.a());
    port.open();
    EXPECT_EQ(errorOf([&] { port.open(); }), "Device is allready opened.");
    EXPECT_TRUE(port.isOpen());
}

// The far end disappears under the open port (as when a USB adapter is
// pulled): the read or send that finds out raises the system's error with
// its text, and the port has closed itself, once.
struct Unplugged : OnPty, ::testing::WithParamInterface<bool> {};

TEST_P(Unplugged, PortClosesItselfAndOpensAgainOnANewDevice)
{
    const bool sending = GetParam();
    SerialPort port;
    QSignalSpy closed(&port, &SerialPort::closedByDevice);
    port.setDeviceName(pty.a());
    port.open();
    pty.kill();
    spin(100ms);
    EXPECT_TRUE(port.isOpen()); // until a read or send finds out
    const std::string error = errorOf([&] {
        if (sending)
            port.send(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
        else
            port.readAll();
    });
    const std::string what = sending ? "Unable to write to port. (error " : "Unable to read from port. (error ";
    EXPECT_EQ(error.substr(0, what.size()), what) << error;
    EXPECT_GT(error.size(), what.size() + 6) << "no system text: " << error;
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(errorOf([&] { port.readAll(); }), "Device not opened.");

    tavtest::PtyPair again;
    ASSERT_TRUE(again.ok());
    port.setDeviceName(again.a());
    port.open();
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(port.readAll().empty());
    EXPECT_EQ(closed.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(ReadOrSend, Unplugged, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Send" : "Read"); });

} // namespace
