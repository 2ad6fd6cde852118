/*
 * Parses and prints broker URLs: parseBrokerUrl strips the scheme, one trailing '/', a bracketed
 * or plain host and an optional port, and url() writes the result back in the same form.
 */
#include "mqtt/brokeraddress.h"

#include <algorithm>
#include <charconv>

namespace tav {

std::string BrokerAddress::url() const
{
    // Only a bracketed parse lets a ':' into the host, so a colon marks IPv6 and gets its brackets
    // back.
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<BrokerAddress> parseBrokerUrl(std::string_view url)
{
    BrokerAddress a;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return std::nullopt;
    }
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    std::string_view host = url, port;
    if (url.starts_with("[")) {
        const auto close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = url.substr(1, close - 1);
        const std::string_view rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::nullopt;
    } else {
        if (const auto colon = url.find(':'); colon != std::string_view::npos) {
            host = url.substr(0, colon);
            port = url.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
        const bool ok = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_';
        });
        if (!ok)
            return std::nullopt;
    }
    if (!port.empty()) {
        unsigned n = 0;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
        if (r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 1 || n > 65535)
            return std::nullopt;
        a.port = static_cast<std::uint16_t>(n);
    }
    a.host = std::string(host);
    return a;
}

} // namespace tav
