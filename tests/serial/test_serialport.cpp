// What the serial-port component does alike on every system: misuse of a
// closed port, and a second opening by the same program.
#include "serialtestkit.h"

namespace {

using namespace serialtest;
using tav::SerialPort;

TEST(SerialPortErrors, ACallOnAClosedPortSaysSo)
{
    SerialPort port;
    EXPECT_EQ(errorOf([&] { port.close(); }), "Device not opened.");
    EXPECT_EQ(errorOf([&] { port.readAll(); }), "Device not opened.");
    EXPECT_EQ(errorOf([&] { port.bytesWaiting(); }), "Device not opened.");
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

} // namespace
