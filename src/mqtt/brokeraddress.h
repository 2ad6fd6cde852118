#pragma once
// Where the broker is: mqtt://host[:port] (port 1883) or mqtts://host[:port]
// (TLS, port 8883). A numeric IPv6 address goes in brackets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

struct BrokerAddress {
    std::string host;
    std::uint16_t port = 1883;
    bool tls = false;

    // The address as a URL, for messages.
    std::string url() const;
};

// Nothing when `url` is not of that form: no user, password, path, query or
// fragment (credentials have their own options, out of the process list).
std::optional<BrokerAddress> parseBrokerUrl(std::string_view url);

} // namespace tav
