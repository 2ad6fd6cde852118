// The serial-port component built for Windows, run under wine on real
// pseudo-terminal pairs of the build machine (socat), which wine opens as
// serial ports: port names, reading everything received, sending, line
// settings refused by things that are no port, and a device that disappears
// under an open port. Wine does not keep a second opener of a device out (a
// real Windows driver does), so exclusive opening is not tried here.
#include "serialtestkit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using namespace serialtest;
using tav::SerialPort;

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
    EXPECT_EQ(readUntil(port, big.size(), 2s), big);

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_TRUE(port.send(request));
    EXPECT_TRUE(port.send(Bytes{}));
    EXPECT_EQ(peer.drain(200ms), request);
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

TEST(SerialPortErrors, NamesWithoutAPort)
{
    // No such device; a file; a device that is no serial port.
    for (const char* name : {"", "COM0", "NoSuchPort", "Z:\\etc\\hostname", "NUL"}) {
        SerialPort port;
        port.setDeviceName(QString::fromUtf8(name));
        EXPECT_EQ(errorOf([&] { port.open(); }), std::string("Cannot open device ") + name) << name;
        EXPECT_FALSE(port.isOpen()) << name;
    }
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
