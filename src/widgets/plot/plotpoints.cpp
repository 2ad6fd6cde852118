#include "plot/plotpoints.h"

#include <cmath>
#include <limits>

namespace tav {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Written so that a NaN value changes neither bound.
inline void take(float v, float& mn, float& mx)
{
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
}

constexpr std::size_t roundUp(std::size_t i, std::size_t to) { return (i + to - 1) & ~(to - 1); }

} // namespace

double PlotPoints::keptY(double y)
{
    if (std::isfinite(y))
        y = std::clamp(y, -static_cast<double>(std::numeric_limits<float>::max()),
            static_cast<double>(std::numeric_limits<float>::max()));
    return static_cast<double>(static_cast<float>(y));
}

void PlotPoints::append(double x, double y)
{
    const float kept = static_cast<float>(keptY(y));
    const std::size_t i = m_size;
    if (i == 0 || !(x >= m_lastX))
        m_runStarts.push_back(i);
    // A segment goes on while X is exactly what its first X and the step of
    // one give, and rises; so x(i) returns the X appended.
    if (i == 0 || !(x > m_lastX) || segmentX(m_segmentStarts.size() - 1, i) != x) {
        m_segmentStarts.push_back(i);
        m_segmentFirstX.push_back(x);
    }
    m_y.push_back(kept);
    m_lastX = x;
    ++m_size;
    if (std::isfinite(x)) {
        m_xMin = m_haveFiniteX ? std::min(m_xMin, x) : x;
        m_xMax = m_haveFiniteX ? std::max(m_xMax, x) : x;
        m_haveFiniteX = true;
    }
    if (std::isfinite(kept)) {
        m_yMin = m_haveFiniteY ? std::min(m_yMin, static_cast<double>(kept)) : kept;
        m_yMax = m_haveFiniteY ? std::max(m_yMax, static_cast<double>(kept)) : kept;
        m_haveFiniteY = true;
    }
    if ((m_size & (kBlock - 1)) == 0)
        closeBlocks();
}

// Summarises the block of points just completed, and each level's group of
// entries that this completes in turn. Amortised O(1) per point.
void PlotPoints::closeBlocks()
{
    Extent e { kInf, -kInf };
    for (const float* p = m_y.at(m_size - kBlock); p != m_y.at(m_size - kBlock) + kBlock; ++p)
        take(*p, e.min, e.max);
    for (std::size_t level = 0;; ++level) {
        if (level == m_levels.size())
            m_levels.emplace_back();
        Level& l = m_levels[level];
        l.push_back(e);
        if ((l.size() & (kBlock - 1)) != 0)
            return;
        e = { kInf, -kInf };
        const Extent* group = l.at(l.size() - kBlock);
        for (std::size_t k = 0; k < kBlock; ++k) {
            e.min = std::min(e.min, group[k].min);
            e.max = std::max(e.max, group[k].max);
        }
    }
}

// Bottom-up over the pyramid: at each level, the entries before the first
// and after the last whole group of kBlock are taken one by one, and the
// groups between them from the level above. Only complete blocks are ever
// read from a level.
PlotPoints::Extent PlotPoints::extent(std::size_t a, std::size_t b) const
{
    Extent acc { kInf, -kInf };
    auto points = [&](std::size_t from, std::size_t to) {
        if (from >= to)
            return;
        const float* p = m_y.at(from); // [from, to) lies in one block, so on one page
        for (std::size_t k = 0; k < to - from; ++k)
            take(p[k], acc.min, acc.max);
    };
    auto entries = [&](const Level& l, std::size_t from, std::size_t to) {
        if (from >= to)
            return;
        const Extent* p = l.at(from);
        for (std::size_t k = 0; k < to - from; ++k) {
            acc.min = std::min(acc.min, p[k].min);
            acc.max = std::max(acc.max, p[k].max);
        }
    };
    if (a >= b)
        return acc;
    std::size_t ca = roundUp(a, kBlock), fb = b & ~(kBlock - 1);
    if (ca > fb) {
        points(a, b);
        return acc;
    }
    points(a, ca);
    points(fb, b);
    a = ca >> kBlockBits;
    b = fb >> kBlockBits;
    for (std::size_t level = 0; a < b; ++level) {
        const Level& l = m_levels[level];
        ca = roundUp(a, kBlock);
        fb = b & ~(kBlock - 1);
        if (ca > fb) {
            entries(l, a, b);
            break;
        }
        entries(l, a, ca);
        entries(l, fb, b);
        a = ca >> kBlockBits;
        b = fb >> kBlockBits;
    }
    return acc;
}

std::size_t PlotPoints::segmentOf(std::size_t i) const
{
    if (i >= m_segmentStarts.back())
        return m_segmentStarts.size() - 1;
    return static_cast<std::size_t>(std::upper_bound(m_segmentStarts.begin(), m_segmentStarts.end(), i)
               - m_segmentStarts.begin())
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
        const std::size_t k = start + static_cast<std::size_t>(g);
        if ((k == lo || before(segmentX(s, k - 1))) && (k == hi || !before(segmentX(s, k))))
            return k;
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
        within, s, [lo](double x) { return x < lo; }, [lo](double firstX) { return std::ceil(lo - firstX); });
}

std::size_t PlotPoints::upperBound(Range within, double hi) const
{
    if (within.empty())
        return within.begin;
    std::size_t s = segmentOf(within.begin);
    return partition(
        within, s, [hi](double x) { return x <= hi; }, [hi](double firstX) { return std::floor(hi - firstX) + 1; });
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

std::optional<std::pair<double, double>> PlotPoints::finiteXRange() const
{
    if (!m_haveFiniteX)
        return std::nullopt;
    return std::pair { m_xMin, m_xMax };
}

std::optional<std::pair<double, double>> PlotPoints::finiteYRange() const
{
    if (!m_haveFiniteY)
        return std::nullopt;
    return std::pair { m_yMin, m_yMax };
}

void PlotPoints::columns(Range range, double x0, double scale, std::vector<Column>& out) const
{
    if (range.empty())
        return;
    auto columnOf = [&](double xv) { return std::floor((xv - x0) * scale); };
    std::size_t s = segmentOf(range.begin);
    std::size_t i = range.begin;
    while (i < range.end) {
        while (segmentEnd(s) <= i)
            ++s;
        const double column = columnOf(segmentX(s, i));
        std::size_t end = i + 1;
        if (!std::isnan(column)) {
            // Where the next column starts, give or take the rounding.
            const double next = x0 + (column + 1) / scale;
            end = partition(
                { i + 1, range.end }, s, [&](double xv) { return columnOf(xv) <= column; },
                [next](double firstX) { return std::ceil(next - firstX); });
        }
        const Extent e = extent(i, end);
        const bool none = e.min > e.max;
        out.push_back({ column, i, end - 1, none ? kNaN : e.min, none ? kNaN : e.max });
        i = end;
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
