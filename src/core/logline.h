#pragma once
// The log line: "hh:mm:ss,value" with the value in "%.1f" and the user's
// decimal separator, and the clock-field functions it is built from; the
// dated line of the logger and the journal, "yyyy-MM-ddTHH:mm:ss.zzz,value".
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Date-times are days since 1899-12-30 as a double, the time of day in the
// fraction, with millisecond resolution.
using DateTime = double;

// The local wall clock, handed in so that tests can pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() = 0;
};

std::uint16_t HourOfTime(DateTime t) noexcept;
std::uint16_t MinuteOfTime(DateTime t) noexcept;
std::uint16_t SecondOfTime(DateTime t) noexcept;

// Builds a date-time from a calendar date and a time of day.
DateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond = 0) noexcept;

// The calendar date and time of day of a date-time, rounded to the
// millisecond as the clock-field functions round it. A negative date-time
// counts its whole days back from 1899-12-30 and its fraction forward, as the
// clock-field functions read it. Not-a-number and infinities read as 0.
struct DateTimeFields {
    int year, month, day, hour, minute, second, millisecond;
};
DateTimeFields decodeDateTime(DateTime t) noexcept;

// "%.1f" of `value` widened without change, with `decimalSeparator` in place of
// the full stop: 1500 -> "1500.0", -0.1 -> "-0.1".
std::string formatFixed1(double value, std::string_view decimalSeparator);

// "%.2d:%.2d:%.2d" of hour, minute and second, each from its own reading of
// the clock, in that order; then "," and the value. Carries no line break.
std::string formatLogLine(Clock& clock, std::string_view decimalSeparator, float reading);

// "yyyy-MM-ddTHH:mm:ss.zzz" of `t`, a local date-time (no zone designator).
std::string formatIsoDateTime(DateTime t);

// The dated log line: formatIsoDateTime(t), "," and formatFixed1 of the
// reading, e.g. "2026-12-11T14:30:00.123,23.4". Carries no line break. The
// replay reads it as any log line: the value is what follows the first comma.
std::string formatIsoLogLine(DateTime t, std::string_view decimalSeparator, float reading);

} // namespace tav
