// A reading's JSON and the broker URL.
#include "mqtt/brokeraddress.h"
#include "mqtt/readingpayload.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

TEST(ReadingPayload, TheLogLinesNumbersWithAFullStop)
{
    // Cases cover a missing value2 (its key left out), a negative value2, the largest uint64 seq
    // written in full, -0.04 rounded to -0.0 with one decimal, and NaN or infinity written as null
    // alongside a time with a quote, a backslash and a newline escaped.
    const struct {
        tav::ReadingFields fields;
        const char* json;
    } cases[] = {
        { { 1234, "2026-12-11T14:30:00.123+08:00", 25.3f, std::nullopt, "\u00B0C" },
            "{\"seq\":1234,\"time\":\"2026-12-11T14:30:00.123+08:00\",\"value\":25.3,\"unit\":\"\u00B0C\"}" },
        { { 1, "t", -19.9f, -200.0f, "\u00B0C" }, "{\"seq\":1,\"time\":\"t\",\"value\":-19.9,\"value2\":-200.0,\"unit\":\"\u00B0C\"}" },
        { { 18446744073709551615ull, "t", 1500.0f, std::nullopt, "mm" },
            "{\"seq\":18446744073709551615,\"time\":\"t\",\"value\":1500.0,\"unit\":\"mm\"}" },
        { { 2, "t", -0.04f, std::nullopt, "mm" }, "{\"seq\":2,\"time\":\"t\",\"value\":-0.0,\"unit\":\"mm\"}" },
        // Never produced by a register, but the object stays JSON.
        { { 3, "a\"b\\\n", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), "mm" },
            "{\"seq\":3,\"time\":\"a\\\"b\\\\\\u000a\",\"value\":null,\"value2\":null,\"unit\":\"mm\"}" },
    };
    // A comma locale, where the C library would write 25,3.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases) {
        // Starting from a non-empty string checks that readingPayload replaces what `out` holds
        // rather than appending to it.
        std::string out = "left over";
        tav::readingPayload(c.fields, out);
        EXPECT_EQ(out, c.json);
    }
    // The loop uses EXPECT, not ASSERT, so this line is always reached and later tests run in the
    // C locale again.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(BrokerUrl, HostPortAndTls)
{
    // Cases cover the default ports 1883 and 8883, explicit ports, bracketed IPv6 hosts given back
    // without brackets, and rejections: empty host or port, port 0 or above 65535, non-digits,
    // user info, a path or query, another or upper-case scheme, and an unclosed bracket.
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        { "mqtt://broker.plant", true, "broker.plant", 1883, false },
        { "mqtt://10.0.0.5:1884", true, "10.0.0.5", 1884, false },
        { "mqtts://broker", true, "broker", 8883, true },
        { "mqtts://broker:443/", true, "broker", 443, true },
        { "mqtt://[::1]:1883", true, "::1", 1883, false },
        { "mqtt://[::1]", true, "::1", 1883, false },
        { "mqtt://", false, "", 0, false },
        { "mqtt://host:", false, "", 0, false },
        { "mqtt://host:0", false, "", 0, false },
        { "mqtt://host:65536", false, "", 0, false },
        { "mqtt://host:1x", false, "", 0, false },
        { "mqtt://user:pw@host", false, "", 0, false },
        { "mqtt://host/path", false, "", 0, false },
        { "mqtt://host?x=1", false, "", 0, false },
        { "tcp://host", false, "", 0, false },
        { "MQTT://host", false, "", 0, false },
        { "mqtt://[::1", false, "", 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto a = tav::parseBrokerUrl(c.url);
        // ASSERT ends the whole test at the first URL accepted or refused wrongly, since its host
        // and port would then mean nothing.
        ASSERT_EQ(a.has_value(), c.ok);
        if (!a)
            continue;
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->tls, c.tls);
    }
    // url() writes the port even when it is the default and puts an IPv6 host back in brackets.
    EXPECT_EQ(tav::parseBrokerUrl("mqtts://[::1]")->url(), "mqtts://[::1]:8883");
}

} // namespace
