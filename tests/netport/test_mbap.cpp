// The gateway between the tick's RTU frames and Modbus TCP, with frames
// written out byte by byte (their CRCs computed apart, by a bitwise CRC-16
// in Python).
#include "core/polltick.h"
#include "netport/mbap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tav::Bytes;

Bytes hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string show(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (auto v : b) {
        if (!s.empty())
            s += ' ';
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

TEST(ModbusTcpGateway, TheTicksRequestGoesOutWithAFreshTransactionEachTime)
{
    tav::ModbusTcpGateway g;
    EXPECT_EQ(show(g.request(tav::ReadRequest)), "00 01 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(show(g.request(tav::ReadRequest)), "00 02 00 00 00 06 01 03 00 00 00 01");
    // A request with a wrong CRC or too short to carry one goes nowhere and
    // uses no transaction id.
    EXPECT_TRUE(g.request(hex("01 03 00 00 00 01 84 0B")).empty());
    EXPECT_TRUE(g.request(hex("01 03 84")).empty());
    EXPECT_EQ(show(g.request(tav::ReadRequest)), "00 03 00 00 00 06 01 03 00 00 00 01");
}

TEST(ModbusTcpGateway, TransactionIdsWrapAround)
{
    tav::ModbusTcpGateway g;
    for (int i = 0; i < 65535; ++i)
        g.request(tav::ReadRequest);
    EXPECT_EQ(show(g.request(tav::ReadRequest)), "00 00 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(show(g.received(hex("00 00 00 00 00 05 01 03 02 00 FD"))), "01 03 02 00 FD 79 C5");
}

// After one request (transaction 1), what arrives and what the tick gets.
struct ReplyCase {
    const char* name;
    std::vector<const char*> pieces; // received in this order, one call each
    const char* handed;              // everything handed on, joined
    bool accepted;                   // the tick's CRC check takes it
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, ReachTheTickAsASerialSensorsWould)
{
    const ReplyCase& c = GetParam();
    tav::ModbusTcpGateway g;
    g.request(tav::ReadRequest);
    Bytes handed;
    for (const char* piece : c.pieces) {
        const Bytes out = g.received(hex(piece));
        handed.insert(handed.end(), out.begin(), out.end());
    }
    if (c.handed) {
        EXPECT_EQ(show(handed), c.handed);
    }
    EXPECT_EQ(tav::replyAccepted(handed), c.accepted) << show(handed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        // 253 in register 0: the reply a serial sensor gives, CRC 79 C5.
        ReplyCase{"one_register", {"00 01 00 00 00 05 01 03 02 00 FD"}, "01 03 02 00 FD 79 C5", true},
        ReplyCase{"two_registers", {"00 01 00 00 00 07 01 03 04 00 FD FF 38"}, "01 03 04 00 FD FF 38 2B E1", true},
        // TCP may cut a frame anywhere: nothing is handed on before it is whole.
        ReplyCase{"split_in_header", {"00 01 00", "00 00 05 01 03 02 00 FD"}, "01 03 02 00 FD 79 C5", true},
        ReplyCase{"split_in_data", {"00 01 00 00 00 05 01 03 02 00", "FD"}, "01 03 02 00 FD 79 C5", true},
        ReplyCase{"byte_by_byte", {"00", "01", "00", "00", "00", "05", "01", "03", "02", "00", "FD"},
            "01 03 02 00 FD 79 C5", true},
        ReplyCase{"incomplete", {"00 01 00 00 00 05 01 03 02 00"}, "", false},
        // An exception reply passes through; the tick's length test drops it.
        ReplyCase{"exception", {"00 01 00 00 00 03 01 83 02"}, "01 83 02 C0 F1", false},
        // A foreign unit passes through as a foreign address does on a line.
        ReplyCase{"unit_17", {"00 01 00 00 00 05 11 03 02 00 FD"}, nullptr, true},
        ReplyCase{"wrong_transaction", {"00 02 00 00 00 05 01 03 02 00 FD"}, nullptr, false},
        ReplyCase{"foreign_protocol", {"00 01 00 01 00 05 01 03 02 00 FD"}, nullptr, false},
        ReplyCase{"length_too_long", {"00 01 00 00 00 06 01 03 02 00 FD 00"}, nullptr, false},
        ReplyCase{"length_too_short", {"00 01 00 00 00 04 01 03 02 00 FD"}, nullptr, false},
        ReplyCase{"length_zero", {"00 01 00 00 00 00 01 03 02 00 FD"}, nullptr, false},
        ReplyCase{"length_beyond_a_frame", {"00 01 00 00 01 00 01 03 02 00 FD"}, nullptr, false},
        // Two replies joined: the second has no request; the block fails as
        // two RTU replies in one block do.
        ReplyCase{"joined", {"00 01 00 00 00 05 01 03 02 00 FD 00 01 00 00 00 05 01 03 02 00 FE"}, nullptr, false},
        // A stale reply followed by the right one.
        ReplyCase{"stale_then_right", {"00 00 00 00 00 05 01 03 02 00 FC 00 01 00 00 00 05 01 03 02 00 FD"}, nullptr,
            false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ModbusTcpGateway, AfterAFrameThatLiedTheNextReplyIsTakenAgain)
{
    tav::ModbusTcpGateway g;
    g.request(tav::ReadRequest);
    // The length says 9: the next reply's bytes would complete it.
    EXPECT_TRUE(g.received(hex("00 01 00 00 00 09 01 03 02 00 FD")).empty());
    g.request(tav::ReadRequest);
    EXPECT_FALSE(tav::replyAccepted(g.received(hex("00 02 00 00 00 05 01 03 02 00 FE"))));
    g.request(tav::ReadRequest);
    EXPECT_EQ(show(g.received(hex("00 03 00 00 00 05 01 03 02 00 FF"))), "01 03 02 00 FF F8 04");
}

TEST(ModbusTcpGateway, AReplyWithoutARequestIsNeverTaken)
{
    tav::ModbusTcpGateway g;
    EXPECT_FALSE(tav::replyAccepted(g.received(hex("00 00 00 00 00 05 01 03 02 00 FD"))));
    g.request(tav::ReadRequest);
    EXPECT_TRUE(tav::replyAccepted(g.received(hex("00 01 00 00 00 05 01 03 02 00 FD"))));
    // The same reply once more: its request is answered already.
    EXPECT_FALSE(tav::replyAccepted(g.received(hex("00 01 00 00 00 05 01 03 02 00 FD"))));
}

TEST(ModbusTcpGateway, ANewConnectionForgetsAHalfReceivedFrame)
{
    tav::ModbusTcpGateway g;
    g.request(tav::ReadRequest);
    EXPECT_TRUE(g.received(hex("00 01 00 00 00 05 01")).empty());
    g.reset();
    g.request(tav::ReadRequest);
    EXPECT_EQ(show(g.received(hex("00 02 00 00 00 05 01 03 02 00 FD"))), "01 03 02 00 FD 79 C5");
}

} // namespace
