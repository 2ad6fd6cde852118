#include "core/replay.h"

#include "core/error.h"
#include "core/numbertext.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tav {
namespace {

// The value text as the error report shows it: at most kMaxShownValueText
// bytes, cut before a UTF-8 continuation byte, and a NUL (which would end the
// message early) as U+FFFD.
std::string shownText(std::string_view text)
{
    std::string shown;
    std::size_t end = text.size();
    if (end > kMaxShownValueText) {
        end = kMaxShownValueText;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    for (char c : text.substr(0, end)) {
        if (c == '\0')
            shown += "\xEF\xBF\xBD";
        else
            shown += c;
    }
    if (end < text.size())
        shown += "\xE2\x80\xA6";
    return shown;
}

// The single of a value of the shape every value the program writes has,
// "[-]digits[<separator>digits]" with at most 18 digits, read without the
// general conversion: the digits as an integer (`mantissa`), divided once by
// a power of ten. Both are exact in extended precision, so the one correctly
// rounded division gives the value the general conversion gives. With at
// most 15 digits and 8 of them after the separator a double division serves
// as well: its quotient, as the extended one's, is off by less than the
// distance of any m / 10^f from a midpoint between two singles, so both
// round to the same single.
inline float commonSingle(std::uint64_t mantissa, std::size_t digits, std::size_t fraction, bool negative)
{
    static constexpr double kDoublePowers[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8 };
    static constexpr long double kPowersOfTen[] = { 1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L, 1e8L, 1e9L, 1e10L,
        1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L };
    if (digits <= 15 && fraction <= 8) {
        const double magnitude = static_cast<double>(mantissa) / kDoublePowers[fraction];
        return static_cast<float>(negative ? -magnitude : magnitude);
    }
    const long double magnitude = static_cast<long double>(mantissa) / kPowersOfTen[fraction];
    return static_cast<float>(negative ? -magnitude : magnitude);
}

// Where a common value at `p` (up to `end`) ends, when it ends a line: the
// line break or `end`, with `value` set; null for any other text, which the
// general conversion then reads.
inline const char* lineValue(const char* p, const char* end, std::string_view decimalSeparator, float& value)
{
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    std::size_t digits = 0, fraction = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10 && digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
        ++digits;
    }
    const std::size_t sepSize = decimalSeparator.size();
    if (digits > 0 && sepSize > 0 && static_cast<std::size_t>(end - p) >= sepSize && *p == decimalSeparator[0]
        && (sepSize == 1 || std::memcmp(p + 1, decimalSeparator.data() + 1, sepSize - 1) == 0)) {
        p += sepSize;
        while (p < end && static_cast<unsigned>(*p - '0') < 10 && digits < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
            ++digits;
            ++fraction;
        }
    }
    if (digits == 0 || digits > 18 || (p < end && *p != '\r' && *p != '\n'))
        return nullptr;
    value = commonSingle(mantissa, digits, fraction, negative);
    return p;
}

// The first comma, CR or LF at or after `p`, or `end`.
inline const char* commaOrBreak(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return p + std::countr_zero(mask);
    }
#endif
    for (; p < end; ++p)
        if (*p == ',' || *p == '\r' || *p == '\n')
            return p;
    return end;
}

// Calls take(y) with the value of each line of `text` that holds a comma,
// first to last, lines split as forEachLine splits them; the first value
// that does not convert throws replayValue's Error. One pass over the bytes:
// the text before the comma is skipped sixteen bytes at a time, and a value
// of the program's own shape is read where it stands.
template <class Take> void forEachValue(std::string_view text, std::string_view decimalSeparator, Take&& take)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = commaOrBreak(p, end);
        if (q < end && *q == ',') {
            const char* const value = q + 1;
            float y;
            q = lineValue(value, end, decimalSeparator, y);
            if (!q) {
                // Any other value text, to the end of its line.
                q = value;
                while (q < end && *q != '\r' && *q != '\n')
                    ++q;
                y = replayValue(std::string_view(value, static_cast<std::size_t>(q - value)), decimalSeparator);
            }
            take(y);
        }
        if (q == end)
            return;
        p = q + (*q == '\r' && q + 1 < end && q[1] == '\n' ? 2 : 1);
    }
}

} // namespace

std::optional<std::string_view> valueText(std::string_view line) noexcept
{
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    return line.substr(comma + 1);
}

std::size_t findLineBreak(std::string_view text, std::size_t from) noexcept
{
    // Eight bytes at a time: a log of a year has 30 million lines to split.
    // A word holds a CR or an LF when the word XOR that byte repeated has a
    // zero byte, which (w - 0x01…01) & ~w & 0x80…80 shows exactly.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const char* const bytes = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        const std::uint64_t cr = word ^ (kOnes * '\r');
        const std::uint64_t lf = word ^ (kOnes * '\n');
        if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs)
            break;
    }
    for (; i < n; ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n')
            return i;
    return n;
}

LineStats lineStats(std::string_view text) noexcept
{
    LineStats stats;
    forEachLine(text, [&](std::string_view line) {
        ++stats.lines;
        if (line.size() > stats.longest)
            stats.longest = line.size();
    });
    return stats;
}

float replayValue(std::string_view text, std::string_view decimalSeparator)
{
    float common;
    const char* const end = text.data() + text.size();
    if (const char* stop = lineValue(text.data(), end, decimalSeparator, common); stop && stop == end)
        return common;
    long double value = 0;
    try {
        value = textToFloat(text, decimalSeparator);
    } catch (const Error&) {
        if (text.size() > kMaxShownValueText || text.find('\0') != std::string_view::npos)
            throw Error(invalidFloatMessage(shownText(text)));
        throw;
    }
    return toSingle(value);
}

void replayLog(std::string_view log, std::string_view decimalSeparator, ModuleState& state, ReadingSink& sink)
{
    replayLog(std::span<const std::string_view>(&log, 1), decimalSeparator, state, sink);
}

void replayLog(std::span<const std::string_view> pieces, std::string_view decimalSeparator, ModuleState& state,
    ReadingSink& sink)
{
    state.SampleCount = 0;
    for (std::string_view piece : pieces) {
        forEachValue(piece, decimalSeparator, [&](float y) {
            sink.appendPoint(0, state.SampleCount, y);
            ++state.SampleCount;
        });
    }
}

ReplayParser::ReplayParser(std::string decimalSeparator, ReplayPoints& points)
    : m_decimalSeparator(std::move(decimalSeparator))
    , m_points(points)
    , m_thread([this] { run(); })
{
}

ReplayParser::~ReplayParser()
{
    finish();
}

void ReplayParser::add(std::string_view piece)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(piece);
    }
    m_wake.notify_one();
}

void ReplayParser::finish()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ReplayParser::run()
{
    std::vector<float> values;
    for (;;) {
        std::string_view piece;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            piece = m_queue.front();
            m_queue.pop_front();
        }
        // After a value that does not convert, the replay ends.
        if (m_error)
            continue;
        values.clear();
        try {
            try {
                forEachValue(piece, m_decimalSeparator, [&](float y) { values.push_back(y); });
            } catch (const Error&) {
                // The values before the one that failed are replayed.
                m_error = std::current_exception();
            }
            // X is SampleCount as the replay counts it, from 0, wrapping
            // from 65535 to 0.
            for (std::size_t i = 0; i < values.size();) {
                const std::size_t x = m_count % kSampleCounts;
                const std::size_t n = std::min(values.size() - i, kSampleCounts - x);
                m_points.appendSteps(static_cast<double>(x), std::span<const float>(values.data() + i, n));
                m_count += n;
                i += n;
            }
        } catch (...) {
            m_error = std::current_exception();
        }
    }
}

void ReplayParser::end(ModuleState& state)
{
    finish();
    state.SampleCount = static_cast<std::uint16_t>(m_count % kSampleCounts);
    if (m_error)
        std::rethrow_exception(m_error);
}

} // namespace tav
