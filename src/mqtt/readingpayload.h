#pragma once
// A reading as the broker gets it: one JSON object,
//   {"seq":1234,"time":"2026-12-11T14:30:00.123+08:00","value":25.3,"unit":"°C"}
// with "value2" after "value" when the reply carried a second register.
// Numbers are written with a full stop whatever the locale, with the one
// decimal of the log line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

struct ReadingFields {
    std::uint64_t seq = 0;
    std::string_view time; // ISO 8601 local time with milliseconds and offset
    float value = 0;
    std::optional<float> value2;
    std::string_view unit; // UTF-8
};

// Appends the JSON text to `out` (cleared first).
void readingPayload(const ReadingFields& fields, std::string& out);

} // namespace tav
