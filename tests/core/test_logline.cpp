// The log line: time fields from three clock readings, "%.2d" and "%.1f" with
// the user's decimal separator; the dated line of the logger and the journal.
#include "core/logline.h"
#include "core/systemclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <iomanip>
#include <limits>
#include <ostream>
#include <string>

namespace {

// Hands out the given date-times one per reading, then repeats the last.
class ScriptedClock : public tav::Clock {
public:
    explicit ScriptedClock(std::deque<tav::DateTime> times) : m_times(std::move(times)) {}
    tav::DateTime now() override
    {
        ++readings;
        const tav::DateTime t = m_times.front();
        if (m_times.size() > 1)
            m_times.pop_front();
        return t;
    }
    int readings = 0;

private:
    std::deque<tav::DateTime> m_times;
};

tav::DateTime at(int h, int m, int s, int ms = 0) { return tav::encodeDateTime(2026, 12, 11, h, m, s, ms); }

struct LineRow {
    int h, m, s;
    float reading;
    const char* separator;
    const char* line;
};

// "23.4 at 08:05:09, separator , -> 08:05:09,23,4"
void PrintTo(const LineRow& row, std::ostream* os)
{
    *os << row.reading << " at " << std::setfill('0') << std::setw(2) << row.h << ':' << std::setw(2) << row.m << ':'
        << std::setw(2) << row.s << ", separator " << row.separator << " -> " << row.line;
}

class LogLines : public ::testing::TestWithParam<LineRow> {};

TEST_P(LogLines, Format)
{
    const auto& r = GetParam();
    ScriptedClock clock({at(r.h, r.m, r.s, 500)});
    EXPECT_EQ(tav::formatLogLine(clock, r.separator, r.reading), r.line);
    EXPECT_EQ(clock.readings, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LogLines,
    ::testing::Values(LineRow{8, 5, 9, 23.4f, ".", "08:05:09,23.4"},
                      LineRow{14, 30, 0, -12.5f, ".", "14:30:00,-12.5"},
                      LineRow{0, 0, 7, 1500.0f, ".", "00:00:07,1500.0"},
                      LineRow{8, 5, 9, 23.4f, ",", "08:05:09,23,4"},
                      LineRow{9, 5, 3, -0.1f, ".", "09:05:03,-0.1"},
                      LineRow{0, 0, 0, 0.0f, ".", "00:00:00,0.0"},
                      LineRow{23, 59, 59, 0.5f, ",", "23:59:59,0,5"},
                      LineRow{12, 0, 0, 4711.3f, ".", "12:00:00,4711.3"},
                      LineRow{12, 0, 0, -553.4f, ".", "12:00:00,-553.4"}),
    // Named by the line, e.g. "t080509_23_4_comma".
    [](const ::testing::TestParamInfo<LineRow>& info) {
        std::string name = "t";
        for (const char* c = info.param.line; *c != '\0'; ++c)
            if (*c != ':')
                name += *c == ',' || *c == '.' ? '_' : *c == '-' ? 'm' : *c;
        return name + (std::string(info.param.separator) == "." ? "_point" : "_comma");
    });

TEST(LogLine, FieldsComeFromThreeSuccessiveClockReadings)
{
    // The clock passes 08:59:59.999 -> 09:00:00.000 between the first and the
    // second reading: hour from the first, minute and second from the later ones.
    ScriptedClock clock({at(8, 59, 59, 999), at(9, 0, 0, 0), at(9, 0, 0, 1)});
    EXPECT_EQ(tav::formatLogLine(clock, ".", 1.0f), "08:00:00,1.0");
}

TEST(LogLine, ClockFieldsSplitTheTimeOfDay)
{
    const tav::DateTime t = at(23, 59, 59, 999);
    EXPECT_EQ(tav::HourOfTime(t), 23);
    EXPECT_EQ(tav::MinuteOfTime(t), 59);
    EXPECT_EQ(tav::SecondOfTime(t), 59);
    const tav::DateTime midnight = at(0, 0, 0);
    EXPECT_EQ(tav::HourOfTime(midnight), 0);
    EXPECT_EQ(tav::MinuteOfTime(midnight), 0);
    EXPECT_EQ(tav::SecondOfTime(midnight), 0);
    // Half a millisecond before midnight rounds to the next day's 00:00:00, never 24 h.
    EXPECT_EQ(tav::HourOfTime(at(23, 59, 59, 999) + 0.0006 / 86400.0), 0);
}

TEST(LogLine, ValueRoundsToNearestOneDecimal)
{
    EXPECT_EQ(tav::formatFixed1(25.04, "."), "25.0");
    EXPECT_EQ(tav::formatFixed1(25.06, "."), "25.1");
    // The float nearest 0.25 is exactly 0.25: a tie, resolved as printf does.
    EXPECT_EQ(tav::formatFixed1(static_cast<double>(0.25f), "."), "0.2");
    EXPECT_EQ(tav::formatFixed1(static_cast<double>(20.1f), ","), "20,1");
}

TEST(LogLine, SystemClockReadsTheLocalTimeOfDay)
{
    const std::time_t before = std::time(nullptr);
    const tav::DateTime t = tav::SystemClock().now();
    const std::tm local = *std::localtime(&before);
    const tav::DateTime expected = tav::encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                                       local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_GE(t, expected);
    EXPECT_LT(t, expected + 2.0 / 86400.0);
}

struct IsoRow {
    tav::DateTime t;
    float reading;
    const char* separator;
    const char* line;
};

class IsoLines : public ::testing::TestWithParam<IsoRow> {};

TEST_P(IsoLines, Format)
{
    const auto& r = GetParam();
    EXPECT_EQ(tav::formatIsoLogLine(r.t, r.separator, r.reading), r.line);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, IsoLines,
    ::testing::Values(
        IsoRow{tav::encodeDateTime(2026, 12, 11, 14, 30, 0, 123), 23.4f, ".", "2026-12-11T14:30:00.123,23.4"},
        IsoRow{tav::encodeDateTime(2026, 12, 11, 8, 5, 9), 23.4f, ",", "2026-12-11T08:05:09.000,23,4"},
        IsoRow{tav::encodeDateTime(2024, 2, 29, 23, 59, 59, 999), -12.5f, ".", "2024-02-29T23:59:59.999,-12.5"},
        IsoRow{tav::encodeDateTime(2000, 3, 1, 0, 0, 7, 5), 1500.0f, ".", "2000-03-01T00:00:07.005,1500.0"},
        IsoRow{0.0, 0.0f, ".", "1899-12-30T00:00:00.000,0.0"},
        // Half a millisecond before the new year rounds into it, whole.
        IsoRow{tav::encodeDateTime(2026, 12, 31, 23, 59, 59, 999) + 0.0006 / 86400.0, -0.1f, ".",
               "2027-01-01T00:00:00.000,-0.1"},
        // What no clock gives still makes a line, never garbage.
        IsoRow{std::numeric_limits<double>::quiet_NaN(), 1.0f, ".", "1899-12-30T00:00:00.000,1.0"}));

TEST(IsoLogLine, DateFieldsAgreeWithTheCalendarAndTheClockFields)
{
    // Every day from 1900 to 2400 (leap centuries, month ends), each at a
    // different time of day, against the standard library's calendar.
    using namespace std::chrono;
    const sys_days epoch = sys_days{year{1899} / December / 30};
    for (sys_days d = sys_days{year{1900} / January / 1}; d < sys_days{year{2400} / March / 2}; d += days{1}) {
        const year_month_day ymd{d};
        const long long n = (d - epoch).count();
        const int msOfDay = static_cast<int>((n * 7919) % 86'400'000);
        const tav::DateTime t = tav::encodeDateTime(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                                                    static_cast<int>(unsigned(ymd.day())), 0, 0, 0, msOfDay);
        const tav::DateTimeFields f = tav::decodeDateTime(t);
        ASSERT_EQ(f.year, static_cast<int>(ymd.year())) << n;
        ASSERT_EQ(f.month, static_cast<int>(unsigned(ymd.month()))) << n;
        ASSERT_EQ(f.day, static_cast<int>(unsigned(ymd.day()))) << n;
        ASSERT_EQ(f.hour, tav::HourOfTime(t)) << n;
        ASSERT_EQ(f.minute, tav::MinuteOfTime(t)) << n;
        ASSERT_EQ(f.second, tav::SecondOfTime(t)) << n;
        ASSERT_EQ(((f.hour * 60 + f.minute) * 60 + f.second) * 1000 + f.millisecond, msOfDay) << n;
    }
}

} // namespace
