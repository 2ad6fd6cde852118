#include "core/logline.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tav {
namespace {

constexpr long long kMSecsPerDay = 86'400'000;

// Milliseconds since midnight: the whole date-time is rounded to the
// millisecond first, so 23:59:59.9996 reads as the next midnight, never as 24 h.
long long timeOfDayMs(DateTime t) noexcept
{
    if (!std::isfinite(t))
        return 0;
    const long long ms = std::llround(t * static_cast<double>(kMSecsPerDay));
    return std::llabs(ms) % kMSecsPerDay;
}

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) noexcept
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468 + 25569; // 1970-01-01 is day 25569
}

// The civil date of a day count from 1899-12-30 (proleptic Gregorian), the
// inverse of daysFromCivil.
void civilFromDays(long long days, int& year, int& month, int& day) noexcept
{
    const long long z = days - 25569 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

} // namespace

std::uint16_t HourOfTime(DateTime t) noexcept
{
    return static_cast<std::uint16_t>(timeOfDayMs(t) / 3'600'000);
}

std::uint16_t MinuteOfTime(DateTime t) noexcept
{
    return static_cast<std::uint16_t>(timeOfDayMs(t) / 60'000 % 60);
}

std::uint16_t SecondOfTime(DateTime t) noexcept
{
    return static_cast<std::uint16_t>(timeOfDayMs(t) / 1000 % 60);
}

DateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond) noexcept
{
    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const long long ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
}

DateTimeFields decodeDateTime(DateTime t) noexcept
{
    // Beyond some 270 million years the milliseconds no longer fit in 64 bits.
    if (!std::isfinite(t) || std::fabs(t) > 1e11)
        t = 0;
    const long long ms = std::llround(t * static_cast<double>(kMSecsPerDay));
    // Whole days toward zero, the time of day from the fraction's magnitude:
    // the reading of timeOfDayMs, so the fields always agree with HourOfTime
    // and its siblings.
    const long long days = ms / kMSecsPerDay;
    const long long tod = std::llabs(ms) % kMSecsPerDay;
    DateTimeFields f{};
    civilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(tod / 3'600'000);
    f.minute = static_cast<int>(tod / 60'000 % 60);
    f.second = static_cast<int>(tod / 1000 % 60);
    f.millisecond = static_cast<int>(tod % 1000);
    return f;
}

std::string formatFixed1(double value, std::string_view decimalSeparator)
{
    // to_chars is exact and ignores the C locale, unlike printf once Qt has
    // called setlocale().
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    std::string out(buf, res.ptr);
    if (const auto dot = out.find('.'); dot != std::string::npos)
        out.replace(dot, 1, decimalSeparator);
    return out;
}

std::string formatLogLine(Clock& clock, std::string_view decimalSeparator, float reading)
{
    const unsigned hour = HourOfTime(clock.now());
    const unsigned minute = MinuteOfTime(clock.now());
    const unsigned second = SecondOfTime(clock.now());
    char time[32]; // room for any 16-bit field, though each is below 60
    std::snprintf(time, sizeof time, "%.2u:%.2u:%.2u", hour, minute, second);
    std::string line = time;
    line += ',';
    line += formatFixed1(static_cast<double>(reading), decimalSeparator);
    return line;
}

std::string formatIsoDateTime(DateTime t)
{
    const DateTimeFields f = decodeDateTime(t);
    char text[64]; // room for any year an int holds
    if (f.year < 0 || f.year > 9999) {
        std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, f.millisecond);
        return text;
    }
    // Digit by digit: a line per reading is built on the GUI thread, and
    // snprintf takes ten times as long.
    char* p = text;
    const auto put = [&p](int value, int width, char after) {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        p += width;
        if (after)
            *p++ = after;
    };
    put(f.year, 4, '-');
    put(f.month, 2, '-');
    put(f.day, 2, 'T');
    put(f.hour, 2, ':');
    put(f.minute, 2, ':');
    put(f.second, 2, '.');
    put(f.millisecond, 3, 0);
    return std::string(text, p);
}

std::string formatIsoLogLine(DateTime t, std::string_view decimalSeparator, float reading)
{
    std::string line = formatIsoDateTime(t);
    line += ',';
    line += formatFixed1(static_cast<double>(reading), decimalSeparator);
    return line;
}

} // namespace tav
