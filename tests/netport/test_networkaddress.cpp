#include "netport/networkaddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tav::NetworkFraming;

// One table row. Framing, host and port are checked only when valid is true; rejected rows carry
// placeholders.
struct NameCase {
    const char* name;
    bool valid;
    NetworkFraming framing;
    const char* host;
    int port;
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, ParseAsTheFormsSay)
{
    const NameCase& c = GetParam();
    const auto a = tav::parseNetworkAddress(c.name);
    // ASSERT, so a row whose validity differs stops here before the fields are read.
    ASSERT_EQ(a.has_value(), c.valid) << c.name;
    if (!a)
        return;
    EXPECT_EQ(a->framing, c.framing);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    // The name it gives back parses to the same address.
    const auto again = tav::parseNetworkAddress(a->name());
    ASSERT_TRUE(again.has_value()) << a->name();
    EXPECT_EQ(again->host, a->host);
    EXPECT_EQ(again->port, a->port);
    EXPECT_EQ(again->framing, a->framing);
}

constexpr auto Rtu = NetworkFraming::RtuOverTcp;
constexpr auto Mb = NetworkFraming::ModbusTcp;

// The rejected rows cover a missing, empty, zero, signed or too large port, trailing path or
// space, user info, unbracketed or non-address bracketed hosts, and a scheme in the wrong case or
// an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Table, PortNames,
    ::testing::Values(NameCase{"tcp://127.0.0.1:5020", true, Rtu, "127.0.0.1", 5020},
        NameCase{"tcp://devserver-3.plant.example:4001", true, Rtu, "devserver-3.plant.example", 4001},
        NameCase{"tcp://[::1]:5020", true, Rtu, "::1", 5020},
        NameCase{"tcp://[fe80::1:2]:1", true, Rtu, "fe80::1:2", 1},
        NameCase{"tcp://[::ffff:10.0.0.1]:65535", true, Rtu, "::ffff:10.0.0.1", 65535},
        NameCase{"modbus-tcp://10.0.0.7", true, Mb, "10.0.0.7", 502},
        NameCase{"modbus-tcp://10.0.0.7:5502", true, Mb, "10.0.0.7", 5502},
        NameCase{"modbus-tcp://[2001:db8::7]", true, Mb, "2001:db8::7", 502},
        NameCase{"modbus-tcp://[2001:db8::7]:1502", true, Mb, "2001:db8::7", 1502},
        NameCase{"modbus-tcp://gateway", true, Mb, "gateway", 502},
        // A device server has no standard port.
        NameCase{"tcp://127.0.0.1", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:0", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:65536", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:+80", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:80/", false, Rtu, "", 0},
        NameCase{"tcp://127.0.0.1:80 ", false, Rtu, "", 0},
        NameCase{"tcp:// 127.0.0.1:80", false, Rtu, "", 0},
        NameCase{"tcp://:80", false, Rtu, "", 0},
        NameCase{"tcp://user@host:80", false, Rtu, "", 0},
        NameCase{"tcp://::1:5020", false, Rtu, "", 0},
        NameCase{"tcp://[::1:5020", false, Rtu, "", 0},
        NameCase{"tcp://[::1]5020", false, Rtu, "", 0},
        NameCase{"tcp://[host]:5020", false, Rtu, "", 0},
        NameCase{"tcp://[]:5020", false, Rtu, "", 0},
        NameCase{"modbus-tcp://", false, Mb, "", 0},
        NameCase{"modbus-tcp://[::1]:", false, Mb, "", 0},
        NameCase{"Modbus-TCP://10.0.0.7", false, Mb, "", 0},
        NameCase{"TCP://10.0.0.7:1", false, Mb, "", 0},
        NameCase{"udp://10.0.0.7:1", false, Mb, "", 0},
        NameCase{"ttyUSB0", false, Mb, "", 0}));

TEST(NetworkNames, AreNeverSerialDevicesWhateverFollowsTheScheme)
{
    EXPECT_TRUE(tav::isNetworkName("tcp://"));
    EXPECT_TRUE(tav::isNetworkName("tcp://nonsense here"));
    EXPECT_TRUE(tav::isNetworkName("modbus-tcp://x"));
    EXPECT_FALSE(tav::isNetworkName("tcp:/x"));
    EXPECT_FALSE(tav::isNetworkName("COM1"));
    EXPECT_FALSE(tav::isNetworkName("/dev/ttyUSB0"));
    EXPECT_FALSE(tav::isNetworkName(" tcp://x:1"));
}

} // namespace
