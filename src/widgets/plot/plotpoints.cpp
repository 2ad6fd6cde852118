#include "plot/plotpoints.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tav {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::size_t roundUp(std::size_t i, std::size_t to) { return (i + to - 1) & ~(to - 1); }

} // namespace

// The scans below are the inner loops of a repaint; a call apiece costs
// more than they do.
#if defined(__GNUC__)
#define TAV_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define TAV_ALWAYS_INLINE inline
#endif

// The extents of two neighbouring parts of one aligned block of kBlock Y
// values: [from, mid) into `left` and [mid, to) into `right`; NaN values
// ignored. The block's values outside [from, to) may be read, never used.
TAV_ALWAYS_INLINE void PlotPoints::scanBlock(
    const float* block, unsigned from, unsigned mid, unsigned to, Extent& left, Extent& right)
{
#if defined(__SSE2__)
    // Lanes outside a part are made NaN, which minps and maxps pass over
    // when it is their first operand.
    const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7fc00000));
    const __m128i vFrom = _mm_set1_epi32(static_cast<int>(from)), vMid = _mm_set1_epi32(static_cast<int>(mid)),
                  vTo = _mm_set1_epi32(static_cast<int>(to));
    __m128 lMin = _mm_set1_ps(left.min), lMax = _mm_set1_ps(left.max);
    __m128 rMin = _mm_set1_ps(right.min), rMax = _mm_set1_ps(right.max);
    for (unsigned q = from / 4; q < (to + 3) / 4; ++q) {
        const __m128i lane = _mm_add_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(static_cast<int>(4 * q)));
        const __m128 v = _mm_loadu_ps(block + 4 * q);
        const __m128i belowMid = _mm_cmplt_epi32(lane, vMid);
        const __m128 inLeft = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmplt_epi32(lane, vFrom), belowMid));
        const __m128 inRight = _mm_castsi128_ps(_mm_andnot_si128(belowMid, _mm_cmplt_epi32(lane, vTo)));
        const __m128 l = _mm_or_ps(_mm_and_ps(inLeft, v), _mm_andnot_ps(inLeft, nan));
        const __m128 r = _mm_or_ps(_mm_and_ps(inRight, v), _mm_andnot_ps(inRight, nan));
        lMin = _mm_min_ps(l, lMin);
        lMax = _mm_max_ps(l, lMax);
        rMin = _mm_min_ps(r, rMin);
        rMax = _mm_max_ps(r, rMax);
    }
    auto lowest = [](__m128 v) {
        v = _mm_min_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
    };
    auto highest = [](__m128 v) {
        v = _mm_max_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
    };
    left = { lowest(lMin), highest(lMax) };
    right = { lowest(rMin), highest(rMax) };
#else
    // Written so that a NaN value changes neither bound.
    for (unsigned k = from; k < to; ++k) {
        Extent& e = k < mid ? left : right;
        const float v = block[k];
        e.min = v < e.min ? v : e.min;
        e.max = v > e.max ? v : e.max;
    }
#endif
}

// The extent of entries [from, to) of an aligned group of kBlock entries of
// a level.
TAV_ALWAYS_INLINE PlotPoints::Extent PlotPoints::scanGroup(const Extent* group, unsigned from, unsigned to, Extent acc)
{
#if defined(__SSE2__)
    // Two entries (min, max, min, max) a vector; lanes outside [from, to)
    // are made NaN, as above. Entries themselves are never NaN.
    const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(0x7fc00000));
    const __m128i vFrom = _mm_set1_epi32(static_cast<int>(from)), vTo = _mm_set1_epi32(static_cast<int>(to));
    __m128 lo = _mm_set1_ps(acc.min), hi = _mm_set1_ps(acc.max);
    const float* values = &group[0].min;
    for (unsigned q = from / 2; q < (to + 1) / 2; ++q) {
        const __m128i entry = _mm_add_epi32(_mm_set_epi32(1, 1, 0, 0), _mm_set1_epi32(static_cast<int>(2 * q)));
        const __m128 in
            = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmplt_epi32(entry, vFrom), _mm_cmplt_epi32(entry, vTo)));
        const __m128 v = _mm_or_ps(_mm_and_ps(in, _mm_loadu_ps(values + 4 * q)), _mm_andnot_ps(in, nan));
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    // The minima stand in lanes 0 and 2, the maxima in lanes 1 and 3.
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    return { _mm_cvtss_f32(lo), _mm_cvtss_f32(_mm_shuffle_ps(hi, hi, 1)) };
#else
    for (unsigned k = from; k < to; ++k) {
        acc.min = std::min(acc.min, group[k].min);
        acc.max = std::max(acc.max, group[k].max);
    }
    return acc;
#endif
}

double PlotPoints::append(double x, double y)
{
    const float kept = static_cast<float>(keptY(y));
    const std::size_t i = m_size;
    if (i == 0 || !(x >= m_lastX))
        m_runStarts.push_back(i);
    // A segment goes on while X is exactly (to the bit: 0 and -0 differ) what
    // its first X and the step of one give, and rises; so x(i) returns the X
    // appended.
    if (i == 0 || !(x > m_lastX)
        || std::bit_cast<std::uint64_t>(segmentX(m_segmentStarts.size() - 1, i)) != std::bit_cast<std::uint64_t>(x)) {
        m_segmentStarts.push_back(i);
        m_segmentFirstX.push_back(x);
    }
    m_y.push_back(kept);
    m_lastX = x;
    ++m_size;
    if (std::isfinite(x) && std::isfinite(kept)) {
        m_finite.xMin = std::min(m_finite.xMin, x);
        m_finite.xMax = std::max(m_finite.xMax, x);
        m_finite.yMin = std::min(m_finite.yMin, static_cast<double>(kept));
        m_finite.yMax = std::max(m_finite.yMax, static_cast<double>(kept));
    }
    if ((m_size & (kBlock - 1)) == 0)
        closeBlocks();
    return kept;
}

void PlotPoints::appendSteps(double firstX, std::span<const float> ys)
{
    if (ys.empty())
        return;
    append(firstX, static_cast<double>(ys[0]));
    // Whole numbers below 2^53 step by one exactly, so each point continues
    // the segment the first one is in, as append() would find. Other first
    // X values take the general way.
    constexpr double kExact = 9007199254740992.0; // 2^53
    const double lastX = firstX + static_cast<double>(ys.size() - 1);
    if (!(std::trunc(firstX) == firstX && std::fabs(firstX) < kExact && std::fabs(lastX) < kExact)) {
        for (std::size_t i = 1; i < ys.size(); ++i)
            append(stepX(firstX, i), static_cast<double>(ys[i]));
        return;
    }
    // The extents in order, point by point, as append() takes them: the
    // bounds of two equal values (0 and -0) are then the same ones.
    const std::size_t count = ys.size();
    std::size_t firstFinite = count, lastFinite = 0;
    double yMin = m_finite.yMin, yMax = m_finite.yMax;
    for (std::size_t i = 1; i < count; ++i) {
        const double y = static_cast<double>(ys[i]);
        if (std::isfinite(y)) {
            firstFinite = std::min(firstFinite, i);
            lastFinite = i;
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    if (firstFinite < count) {
        m_finite.xMin = std::min(m_finite.xMin, stepX(firstX, firstFinite));
        m_finite.xMax = std::max(m_finite.xMax, stepX(firstX, lastFinite));
        m_finite.yMin = yMin;
        m_finite.yMax = yMax;
    }
    // The values go in up to the end of each block, which is then summarised.
    for (std::size_t i = 1; i < count;) {
        const std::size_t n = std::min(count - i, kBlock - (m_size & (kBlock - 1)));
        m_y.append(ys.subspan(i, n));
        m_size += n;
        i += n;
        if ((m_size & (kBlock - 1)) == 0)
            closeBlocks();
    }
    if (count > 1)
        m_lastX = lastX;
}

void PlotPoints::append(PlotPoints&& other)
{
    if (m_size == 0) {
        *this = std::move(other);
        other = PlotPoints();
        return;
    }
    for (std::size_t s = 0; s < other.m_segmentStarts.size(); ++s) {
        const std::size_t end = other.segmentEnd(s);
        // A segment's values a page at a time.
        for (std::size_t i = other.m_segmentStarts[s]; i < end;) {
            const std::size_t n = std::min(end - i, (i | (kChunkSize - 1)) + 1 - i);
            appendSteps(other.segmentX(s, i), std::span<const float>(other.m_y.at(i), n));
            i += n;
        }
    }
    other = PlotPoints();
}

// Summarises the block of points just completed, and each level's group of
// entries that this completes in turn. Amortised O(1) per point.
void PlotPoints::closeBlocks()
{
    Extent e { kInf, -kInf }, unused { kInf, -kInf };
    scanBlock(m_y.at(m_size - kBlock), 0, kBlock, kBlock, e, unused);
    for (std::size_t level = 0;; ++level) {
        if (level == m_levels.size())
            m_levels.emplace_back();
        Level& l = m_levels[level];
        l.push_back(e);
        if ((l.size() & (kBlock - 1)) != 0)
            return;
        e = scanGroup(l.at(l.size() - kBlock), 0, kBlock, { kInf, -kInf });
    }
}

// Bottom-up over the pyramid: at each level, the entries before the first
// and after the last whole group of kBlock are taken one by one, and the
// groups between them from the level above. Only complete blocks are ever
// read from a level.
PlotPoints::Extent PlotPoints::extent(std::size_t a, std::size_t b) const
{
    Extent acc { kInf, -kInf };
    if (a >= b)
        return acc;
    const std::size_t ca = roundUp(a, kBlock), fb = b & ~(kBlock - 1);
    Extent unused { kInf, -kInf };
    if (ca > fb) {
        const std::size_t block = a & ~(kBlock - 1);
        scanBlock(m_y.at(block), static_cast<unsigned>(a - block), static_cast<unsigned>(b - block),
            static_cast<unsigned>(b - block), acc, unused);
        return acc;
    }
    if (a != ca)
        scanBlock(m_y.at(ca - kBlock), static_cast<unsigned>(a & (kBlock - 1)), kBlock, kBlock, acc, unused);
    if (b != fb)
        scanBlock(m_y.at(fb), 0, static_cast<unsigned>(b - fb), static_cast<unsigned>(b - fb), acc, unused);
    return blocksExtent(ca >> kBlockBits, fb >> kBlockBits, acc);
}

// The extent of whole blocks [a, b), added to `acc`.
PlotPoints::Extent PlotPoints::blocksExtent(std::size_t a, std::size_t b, Extent acc) const
{
    for (std::size_t level = 0; a < b; ++level) {
        const Level& l = m_levels[level];
        const std::size_t ca = roundUp(a, kBlock), fb = b & ~(kBlock - 1);
        if (ca > fb) {
            const std::size_t group = a & ~(kBlock - 1);
            return scanGroup(l.at(group), static_cast<unsigned>(a - group), static_cast<unsigned>(b - group), acc);
        }
        if (a != ca)
            acc = scanGroup(l.at(ca - kBlock), static_cast<unsigned>(a & (kBlock - 1)), kBlock, acc);
        if (b != fb)
            acc = scanGroup(l.at(fb), 0, static_cast<unsigned>(b - fb), acc);
        a = ca >> kBlockBits;
        b = fb >> kBlockBits;
    }
    return acc;
}

std::size_t PlotPoints::segmentOf(std::size_t i) const
{
    if (i >= m_segmentStarts.back())
        return m_segmentStarts.size() - 1;
    return static_cast<std::size_t>(
               std::upper_bound(m_segmentStarts.begin(), m_segmentStarts.end(), i) - m_segmentStarts.begin())
        - 1;
}

double PlotPoints::x(std::size_t i) const { return segmentX(segmentOf(i), i); }

// The first index of `within` (inside one run) whose X fails `before`, which
// holds for a leading part of the run. `segment` holds within.begin or lies
// before it, and on return holds the result when that is inside `within`.
// The segment is found by bisection over segments, the index inside it from
// guess(first X of the segment), an offset from the segment's start, checked
// against `before` and bisected where the guess misses.
template <class Before, class Guess>
std::size_t PlotPoints::partition(Range within, std::size_t& segment, Before before, Guess guess) const
{
    if (within.empty())
        return within.begin;
    std::size_t s = segment;
    while (segmentEnd(s) <= within.begin)
        ++s;
    auto lastXOf = [&](std::size_t t) { return segmentX(t, std::min(segmentEnd(t), within.end) - 1); };
    if (segmentEnd(s) < within.end && before(lastXOf(s))) {
        const std::size_t last = segmentOf(within.end - 1);
        std::size_t lo = s + 1, hi = last + 1;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(lastXOf(mid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > last) {
            segment = last;
            return within.end;
        }
        s = lo;
    }
    segment = s;
    const std::size_t start = m_segmentStarts[s];
    std::size_t lo = std::max(start, within.begin), hi = std::min(segmentEnd(s), within.end);
    const double g = guess(m_segmentFirstX[s]);
    if (g >= static_cast<double>(lo - start) && g <= static_cast<double>(hi - start)) {
        // The guess may be one short (a guess is a guess).
        std::size_t k = start + static_cast<std::size_t>(g);
        if (k == lo || before(segmentX(s, k - 1))) {
            if (k < hi && before(segmentX(s, k)))
                ++k;
            if (k == hi || !before(segmentX(s, k)))
                return k;
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (before(segmentX(s, mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t PlotPoints::lowerBound(Range within, double lo) const
{
    if (within.empty())
        return within.begin;
    std::size_t s = segmentOf(within.begin);
    return partition(
        within, s, [lo](double x) { return x < lo; }, [lo](double firstX) { return lo - firstX; });
}

std::size_t PlotPoints::upperBound(Range within, double hi) const
{
    if (within.empty())
        return within.begin;
    std::size_t s = segmentOf(within.begin);
    return partition(
        within, s, [hi](double x) { return x <= hi; }, [hi](double firstX) { return hi - firstX + 1; });
}

std::vector<PlotPoints::Range> PlotPoints::visible(double lo, double hi) const
{
    std::vector<Range> out;
    for (std::size_t r = 0; r < runCount(); ++r) {
        const Range run = this->run(r);
        const double first = x(run.begin);
        // A run of one point may be a NaN X, which no range holds.
        if (std::isnan(first) || first > hi || x(run.end - 1) < lo)
            continue;
        const std::size_t b = lowerBound(run, lo);
        const std::size_t e = upperBound({ b, run.end }, hi);
        if (b < e)
            out.push_back({ b, e });
    }
    return out;
}

std::pair<double, double> PlotPoints::minMaxY(Range range) const
{
    const Extent e = extent(range.begin, range.end);
    if (e.min > e.max)
        return { kNaN, kNaN };
    return { e.min, e.max };
}

std::pair<double, double> PlotPoints::minMaxYAround(Range range) const
{
    if (range.empty())
        return { kNaN, kNaN };
    const std::size_t whole = m_size & ~(kBlock - 1); // the points summarised
    Extent e = range.end > whole ? extent(std::max(range.begin, whole), range.end) : Extent { kInf, -kInf };
    if (range.begin < whole)
        e = blocksExtent(range.begin >> kBlockBits, roundUp(std::min(range.end, whole), kBlock) >> kBlockBits, e);
    if (e.min > e.max)
        return { kNaN, kNaN };
    return { e.min, e.max };
}

void PlotPoints::columns(Range range, double x0, double scale, std::vector<Column>& out, ColumnBounds* reuse) const
{
    const std::size_t first = out.size();
    columnBounds(range, x0, scale, out, reuse);
    columnExtents(out, first, out.size());
}

void PlotPoints::columnBounds(
    Range range, double x0, double scale, std::vector<Column>& out, ColumnBounds* reuse) const
{
    if (range.empty())
        return;
    const std::size_t firstColumn = out.size();
    std::size_t s = segmentOf(range.begin);
    const std::size_t start = m_segmentStarts[s];
    const bool oneSegment = segmentEnd(s) >= range.end;
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    if (reuse && oneSegment && same(reuse->x0, x0) && same(reuse->scale, scale)
        && same(reuse->firstX, m_segmentFirstX[s]) && reuse->from == range.begin - start
        && reuse->to == range.end - start) {
        for (const Column& c : reuse->columns)
            out.push_back({ c.column, c.first + start, c.last + start, kNaN, kNaN });
        return;
    }
    findColumnBounds(range, s, x0, scale, out);
    if (reuse && oneSegment) {
        *reuse = { x0, scale, m_segmentFirstX[s], range.begin - start, range.end - start, {} };
        for (std::size_t k = firstColumn; k < out.size(); ++k)
            reuse->columns.push_back({ out[k].column, out[k].first - start, out[k].last - start, kNaN, kNaN });
    }
}

// The columns' bounds, from the segments alone: arithmetic where a segment
// steps by one. `s` holds range.begin.
void PlotPoints::findColumnBounds(Range range, std::size_t s, double x0, double scale, std::vector<Column>& out) const
{
    auto columnOf = [&](double xv) { return std::floor((xv - x0) * scale); };
    const double perColumn = 1 / scale;
    double column = columnOf(segmentX(s, range.begin));
    for (std::size_t i = range.begin; i < range.end;) {
        std::size_t end = i + 1;
        // floor(v) <= column exactly when v < column + 1, which needs no
        // rounding; where the next column starts is guessed from the view's
        // scale and checked against that.
        const bool exactNext = std::fabs(column) < 0x1p52;
        const double next = column + 1;
        if (exactNext && segmentEnd(s) >= range.end) {
            // The rest of the range steps by one from the segment's first X
            // (the usual case): the guess is the arithmetic's, and is off by
            // a step at most.
            const double firstX = m_segmentFirstX[s];
            const std::size_t start = m_segmentStarts[s];
            auto before = [&](std::size_t k) { return (firstX + static_cast<double>(k - start) - x0) * scale < next; };
            const double g = x0 + next * perColumn - firstX;
            std::size_t k = range.end;
            if (!(g < static_cast<double>(range.end - start)))
                k = range.end;
            else if (g > static_cast<double>(i + 1 - start))
                k = start + static_cast<std::size_t>(g);
            else
                k = i + 1;
            int steps = 0;
            while (k > i + 1 && !before(k - 1) && ++steps < 4)
                --k;
            while (k < range.end && before(k) && ++steps < 4)
                ++k;
            if ((k == i + 1 || before(k - 1)) && (k == range.end || !before(k)))
                end = k;
            else
                end = partition(
                    { i + 1, range.end }, s, [&](double xv) { return (xv - x0) * scale < next; },
                    [](double) { return -1.0; });
        } else if (exactNext) {
            const double nextX = x0 + next * perColumn;
            end = partition(
                { i + 1, range.end }, s, [&](double xv) { return (xv - x0) * scale < next; },
                [nextX](double firstX) { return nextX - firstX; });
        } else if (!std::isnan(column)) {
            end = partition(
                { i + 1, range.end }, s, [&](double xv) { return columnOf(xv) <= column; },
                [](double) { return -1.0; });
        }
        out.push_back({ column, i, end - 1, kNaN, kNaN });
        i = end;
        if (i < range.end) {
            while (segmentEnd(s) <= i)
                ++s;
            const double v = (segmentX(s, i) - x0) * scale;
            column = exactNext && v < next + 1 ? next : std::floor(v);
        }
    }
}

// The block where a column ends is read once for both columns: the part
// after the boundary is kept for the next one. Those blocks lie apart in
// memory (a column of a view of everything holds thousands of points), so
// each is fetched a few columns ahead of its use.
void PlotPoints::columnExtents(std::vector<Column>& out, std::size_t from, std::size_t to) const
{
    constexpr std::size_t kAhead = 8;
    Extent carry { kInf, -kInf };
    std::size_t carryFrom = static_cast<std::size_t>(-1);
    for (std::size_t k = from; k < to; ++k) {
#if defined(__GNUC__)
        if (k + kAhead < to)
            __builtin_prefetch(m_y.at(out[k + kAhead].last & ~(kBlock - 1)));
#endif
        Column& c = out[k];
        const std::size_t i = c.first, end = c.last + 1;
        const std::size_t ca = roundUp(i, kBlock), fb = end & ~(kBlock - 1);
        Extent e { kInf, -kInf };
        if (ca > fb) {
            e = extent(i, end);
        } else {
            Extent unused { kInf, -kInf };
            if (i != ca) {
                if (carryFrom == i)
                    e = carry;
                else
                    scanBlock(m_y.at(ca - kBlock), static_cast<unsigned>(i & (kBlock - 1)), kBlock, kBlock, e, unused);
            }
            e = blocksExtent(ca >> kBlockBits, fb >> kBlockBits, e);
            if (end != fb) {
                carry = { kInf, -kInf };
                scanBlock(m_y.at(fb), 0, static_cast<unsigned>(end - fb),
                    static_cast<unsigned>(std::min(kBlock, m_size - fb)), e, carry);
                carryFrom = end;
            }
        }
        const bool none = e.min > e.max;
        c.minY = none ? kNaN : e.min;
        c.maxY = none ? kNaN : e.max;
    }
}

std::size_t PlotPoints::bytesUsed() const
{
    std::size_t levels = m_levels.capacity() * sizeof(Level);
    for (const Level& l : m_levels)
        levels += l.bytesUsed();
    return sizeof(*this) + m_y.bytesUsed() + levels
        + (m_segmentStarts.capacity() + m_runStarts.capacity()) * sizeof(std::size_t)
        + m_segmentFirstX.capacity() * sizeof(double);
}

} // namespace tav
