#pragma once
// Replaying a log: every line that holds a comma becomes a point of chart
// channel 0, at X = SampleCount counted up from 0.
#include "core/modulestate.h"
#include "core/sensorport.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tav {

// A value text longer than this is cut, with "…" after it, in the conversion
// error's message: a corrupt file may hold megabytes after a comma, and the
// report must stay readable.
inline constexpr std::size_t kMaxShownValueText = 200;

// The text after the first "," of `line`, to the end of the line; nullopt when
// the line holds no comma.
std::optional<std::string_view> valueText(std::string_view line) noexcept;

// The first CR or LF of `text` at or after `from`; text.size() when there is
// none.
std::size_t findLineBreak(std::string_view text, std::size_t from) noexcept;

// Calls `visit(line)` for each line of `text`, first to last. Lines end at CR
// LF, a lone CR or a lone LF; the place after a closing line break is no line.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit)
{
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t end = findLineBreak(text, start);
        visit(text.substr(start, end - start));
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}

struct LineStats {
    std::size_t lines = 0;
    std::size_t longest = 0; // bytes, without the line break
};

// The lines of `text` as forEachLine sees them: how many, and the longest.
LineStats lineStats(std::string_view text) noexcept;

// The number a value text stands for: textToFloat with the user's decimal
// separator, rounded to single precision. Throws Error with "'<text>' is not a
// valid floating point value" (the text cut as above, a NUL shown as U+FFFD)
// or "Floating point overflow".
float replayValue(std::string_view text, std::string_view decimalSeparator);

// The replay: SampleCount := 0, then for each line of `log` that holds a comma
// the point (SampleCount, value) goes to channel 0 of `sink` and SampleCount
// goes up by one, wrapping from 65535 to 0. Lines without a comma are skipped.
// A value that does not convert ends the replay with its Error; the points
// appended before it stay, and SampleCount counts them.
void replayLog(std::string_view log, std::string_view decimalSeparator, ModuleState& state, ReadingSink& sink);
// The same over a log given in pieces, first to last, each ending with a line
// break but the last (no line runs on from one piece into the next): a log
// held in chunks is replayed where it lies.
void replayLog(std::span<const std::string_view> pieces, std::string_view decimalSeparator, ModuleState& state,
    ReadingSink& sink);

// Where a ReplayParser puts the points it parses: called on the parser's
// thread, first to last.
class ReplayPoints {
public:
    virtual ~ReplayPoints() = default;
    // The points (firstX + i, ys[i]), X stepping by one.
    virtual void appendSteps(double firstX, std::span<const float> ys) = 0;
};

// The replay of a log that is still being read, in two halves: the values
// are parsed on a thread of their own as the pieces of the log come in and
// handed to a point store there, which the caller puts on the chart only
// once the whole log is known good, so that a log refused at its end leaves
// the chart and SampleCount as they were. The points, their order and the
// error are those replayLog gives.
class ReplayParser {
public:
    // The points go to `points`, on the parser's thread, until finish().
    ReplayParser(std::string decimalSeparator, ReplayPoints& points);
    // Stops parsing and waits for the thread.
    ~ReplayParser();
    ReplayParser(const ReplayParser&) = delete;
    ReplayParser& operator=(const ReplayParser&) = delete;

    // The next piece of the log, as replayLog takes them. Its bytes must stay
    // where they are until finish() returns. Any thread may call it.
    void add(std::string_view piece);
    // Waits until every piece given has been parsed and its points handed on.
    void finish();
    // The end of the replay, once the points handed on are on the chart:
    // SampleCount as replayLog leaves it, then the error, if a value did not
    // convert, thrown.
    void end(ModuleState& state);

private:
    // SampleCount's values: X wraps from 65535 to 0.
    static constexpr std::size_t kSampleCounts = 65536;

    void run();

    const std::string m_decimalSeparator;
    ReplayPoints& m_points;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string_view> m_queue;
    bool m_ending = false;
    // Kept by the thread; read once it has ended.
    std::size_t m_count = 0;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace tav
