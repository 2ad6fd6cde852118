/*
 * Parses and prints the two network port-name forms. The scheme selects the framing; then a
 * bracketed IPv6 host, or a name or IPv4 host, is split from an optional :port and checked
 * character by character. The port is parsed strictly as 1 to 65535; when it is missing, Modbus
 * TCP defaults to 502 and plain TCP is refused.
 */
#include "netport/networkaddress.h"

#include <algorithm>
#include <charconv>

namespace tav {
namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kModbusTcpScheme = "modbus-tcp://";

bool isNameChar(char c)
{
    // Letters, digits, hyphen, dot and underscore; an IPv4 address passes as digits and dots.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be digits: "502" passes, while "+502", "502x", "" and "0" fail. Values
    // above 65535 are refused before the cast.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 1 || n > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

} // namespace

std::string NetworkAddress::name() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(framing == NetworkFraming::ModbusTcp ? kModbusTcpScheme : kTcpScheme)
        + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool isNetworkName(std::string_view name)
{
    return name.starts_with(kTcpScheme) || name.starts_with(kModbusTcpScheme);
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view name)
{
    NetworkAddress a;
    if (name.starts_with(kTcpScheme)) {
        name.remove_prefix(kTcpScheme.size());
    } else if (name.starts_with(kModbusTcpScheme)) {
        name.remove_prefix(kModbusTcpScheme.size());
        a.framing = NetworkFraming::ModbusTcp;
    } else {
        return std::nullopt;
    }

    std::string_view host = name;
    std::optional<std::string_view> port;
    if (name.starts_with("[")) {
        const auto close = name.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets are dropped: [fe80::1]:502 gives the host fe80::1 and the port text 502.
        host = name.substr(1, close - 1);
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty()) {
            // Anything after ']' other than a colon, such as a path, is refused.
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
        // Digits, hex letters, colons and dots (an IPv4 tail); at least one colon.
        if (host.find(':') == std::string_view::npos
            || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::nullopt;
    } else {
        // The first colon splits host from port. An unbracketed IPv6 address such as fe80::1 gives
        // the port text ":1", which parsePort refuses.
        if (const auto colon = name.find(':'); colon != std::string_view::npos) {
            host = name.substr(0, colon);
            port = name.substr(colon + 1);
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), isNameChar))
            return std::nullopt;
    }

    if (port) {
        const auto n = parsePort(*port);
        if (!n)
            return std::nullopt;
        a.port = *n;
    } else if (a.framing == NetworkFraming::ModbusTcp) {
        a.port = kModbusTcpPort;
    } else {
        return std::nullopt; // a device server has no standard port
    }
    a.host = std::string(host);
    return a;
}

} // namespace tav
