#pragma once
// The points of one chart channel, kept for the life of the program.
//
// Y is kept in single precision. The readings the chart is given are single
// precision values widened to double, so each is kept exactly. Any other
// finite double is rounded to the nearest single precision value (beyond that
// range, to the largest one of its sign); NaN and the infinities are kept as
// they are. keptY() says what a value becomes.
//
// X is kept exactly, and mostly without storage: the sample counter steps by
// exactly one, so a stretch of points whose X rises by one from each point to
// the next (a segment) is held as its first X and where it starts. Only a
// point that takes another step starts a new segment, so X costs 16 bytes
// where a caller takes a step other than one, and nothing elsewhere.
//
// The channel is also split into runs of non-decreasing X: a new run starts
// wherever X goes back (the counter wrapped, or a replay began) or is not a
// number. Inside a run the points of an X range are found by searching the
// segments, then by arithmetic inside one.
//
// A pyramid of Y extents summarises the points: level 0 holds the smallest
// and largest Y of every block of 16 points, level 1 of every 16 blocks of
// level 0, and so on. The extent of any index range then costs at most 30
// entries a level, O(16 log16 n), whatever its length; so a view of a channel
// costs O(pixel columns x log n) however many points it shows. Y and the
// pyramid take about 4.53 bytes a point.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tav {

class PlotPoints {
public:
    // Y values live in pages of kChunkSize; summaries cover blocks of kBlock.
    static constexpr std::size_t kChunkBits = 14;
    static constexpr std::size_t kChunkSize = std::size_t { 1 } << kChunkBits;
    static constexpr std::size_t kBlockBits = 4;
    static constexpr std::size_t kBlock = std::size_t { 1 } << kBlockBits;

    // Half-open range of point indices.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
        bool empty() const { return begin == end; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    PlotPoints() = default;
    PlotPoints(PlotPoints&&) noexcept = default;
    PlotPoints& operator=(PlotPoints&&) noexcept = default;

    // Amortised O(1). A point whose X is below the previous one's, or is not
    // a number, starts a new run. Returns Y as kept.
    double append(double x, double y);
    // The points (firstX + i, ys[i]) in order, as append() would add them one
    // by one, in a fraction of the time: a replay appends tens of millions.
    void appendSteps(double firstX, std::span<const float> ys);
    // The points of `other` after these, as append() would add them one by
    // one; taken over whole when there are none here.
    void append(PlotPoints&& other);
    // The value kept for a Y of `y` (see above).
    static double keptY(double y)
    {
        constexpr double kMax = std::numeric_limits<float>::max();
        if (y > kMax || y < -kMax)
            y = std::isinf(y) ? y : std::copysign(kMax, y);
        return static_cast<double>(static_cast<float>(y));
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // O(log segments).
    double x(std::size_t i) const;
    double y(std::size_t i) const { return m_y[i]; }

    std::size_t runCount() const { return m_runStarts.size(); }
    Range run(std::size_t r) const
    {
        return { m_runStarts[r], r + 1 < m_runStarts.size() ? m_runStarts[r + 1] : m_size };
    }
    // Stretches of points whose X steps by exactly one.
    std::size_t segmentCount() const { return m_segmentStarts.size(); }

    // The points of `within` (a range inside one run) whose X is at least lo,
    // and then at most hi. O(log segments).
    std::size_t lowerBound(Range within, double lo) const;
    std::size_t upperBound(Range within, double hi) const;
    // For each run that has points with lo <= X <= hi, their index range, in
    // run order. O(runs * log segments).
    std::vector<Range> visible(double lo, double hi) const;

    // Smallest and largest Y in a range (NaN values ignored; both NaN when
    // there is nothing else). From the pyramid: O(log n).
    std::pair<double, double> minMaxY(Range range) const;
    // The same for the whole blocks of kBlock points that the range touches:
    // its extent or wider, from the summaries alone (no point is read but in
    // the last block, while it fills).
    std::pair<double, double> minMaxYAround(Range range) const;
    // Asks the processor to fetch the memory of point i, which is about to
    // be read.
    void prefetch(std::size_t i) const
    {
#if defined(__GNUC__)
        __builtin_prefetch(m_y.at(i));
#else
        (void)i;
#endif
    }

    // The smallest and largest X and Y of the points whose X and Y are both
    // finite (the points that can be drawn); none while there is no such
    // point. O(1).
    struct Bounds {
        double xMin, xMax, yMin, yMax;
        friend bool operator==(const Bounds&, const Bounds&) = default;
    };
    std::optional<Bounds> finiteBounds() const
    {
        if (!(m_finite.xMin <= m_finite.xMax))
            return std::nullopt;
        return m_finite;
    }

    // The points of `range` (inside one run) grouped by pixel column, column =
    // floor((X - x0) * scale) for scale > 0, in order; NaN Y values ignored in
    // the extents, which are NaN for a column of nothing else.
    struct Column {
        double column = 0;
        std::size_t first = 0; // index of the column's first and last point
        std::size_t last = 0;
        double minY = 0;
        double maxY = 0;
    };
    // Column bounds kept from one range to the next of the same view: ranges
    // that lie in segments with the same first X (the passes of a wrapping
    // counter) have their columns at the same offsets from the segment's
    // start, so the bounds are found once for all of them.
    struct ColumnBounds {
        double x0 = 0;
        double scale = 0;
        double firstX = 0;
        std::size_t from = 0; // the range's offsets from its segment's start
        std::size_t to = 0;
        std::vector<Column> columns; // first and last as such offsets
    };
    // Each column's bounds come from arithmetic on its segment and its extent
    // from the pyramid: O(columns * log n), however many points the columns
    // hold.
    void columns(Range range, double x0, double scale, std::vector<Column>& out, ColumnBounds* reuse = nullptr) const;
    // The two steps of columns(), for a caller that needs the extents of some
    // columns only: the bounds (extents left NaN), then the extents of
    // columns[from, to), which follow one another in one range.
    void columnBounds(Range range, double x0, double scale, std::vector<Column>& out, ColumnBounds* reuse = nullptr) const;
    void columnExtents(std::vector<Column>& columns, std::size_t from, std::size_t to) const;

    // Calls f(x, y) for each point of `range` in order, reading X and Y
    // sequentially.
    template <class F> void forEach(Range range, F&& f) const;

    // Memory held for the points, their segments, runs and summaries.
    std::size_t bytesUsed() const;

private:
    // Summary entries; an extent with min > max holds no value.
    struct Extent {
        float min;
        float max;
    };

    // An array that grows by fixed pages: no copying as it grows, no more
    // than one page unused.
    template <class T, std::size_t Bits> class Paged {
    public:
        static constexpr std::size_t kPage = std::size_t { 1 } << Bits;
        const T& operator[](std::size_t i) const { return m_pages[i >> Bits]->v[i & (kPage - 1)]; }
        // The element at i and those after it on its page.
        const T* at(std::size_t i) const { return &m_pages[i >> Bits]->v[i & (kPage - 1)]; }
        std::size_t size() const { return m_size; }
        // Copies `values` in at the end, a page at a time.
        void append(std::span<const T> values)
        {
            while (!values.empty()) {
                if ((m_size & (kPage - 1)) == 0) {
                    m_pages.push_back(std::make_unique<Page>());
                    m_tail = m_pages.back()->v;
                }
                const std::size_t at = m_size & (kPage - 1);
                const std::size_t n = std::min(values.size(), kPage - at);
                std::copy_n(values.data(), n, m_tail + at);
                m_size += n;
                values = values.subspan(n);
            }
        }
        void push_back(const T& v)
        {
            // Zeroed, so that whole blocks can be read at the end as well.
            if ((m_size & (kPage - 1)) == 0) {
                m_pages.push_back(std::make_unique<Page>());
                m_tail = m_pages.back()->v;
            }
            m_tail[m_size & (kPage - 1)] = v;
            ++m_size;
        }
        std::size_t bytesUsed() const
        {
            return m_pages.capacity() * sizeof(m_pages[0]) + m_pages.size() * sizeof(Page);
        }

    private:
        // Aligned to cache lines: a block of 16 values, or of 8 entries,
        // is then one line.
        struct alignas(64) Page {
            T v[kPage];
        };
        std::vector<std::unique_ptr<Page>> m_pages;
        T* m_tail = nullptr; // the last page
        std::size_t m_size = 0;
    };
    using Level = Paged<Extent, 10>;

    std::size_t segmentOf(std::size_t i) const;
    std::size_t segmentEnd(std::size_t s) const
    {
        return s + 1 < m_segmentStarts.size() ? m_segmentStarts[s + 1] : m_size;
    }
    double segmentX(std::size_t s, std::size_t i) const { return stepX(m_segmentFirstX[s], i - m_segmentStarts[s]); }
    // The first X itself at step 0: adding 0 would turn a first X of -0 into 0.
    static double stepX(double firstX, std::size_t step)
    {
        return step == 0 ? firstX : firstX + static_cast<double>(step);
    }
    static void scanBlock(const float* block, unsigned from, unsigned mid, unsigned to, Extent& left, Extent& right);
    static Extent scanGroup(const Extent* group, unsigned from, unsigned to, Extent acc);
    void closeBlocks();
    Extent extent(std::size_t begin, std::size_t end) const;
    Extent blocksExtent(std::size_t a, std::size_t b, Extent acc) const;
    void findColumnBounds(Range range, std::size_t s, double x0, double scale, std::vector<Column>& out) const;
    template <class Before, class Guess>
    std::size_t partition(Range within, std::size_t& segment, Before before, Guess guess) const;

    Paged<float, kChunkBits> m_y;
    std::vector<Level> m_levels;
    std::vector<std::size_t> m_segmentStarts;
    std::vector<double> m_segmentFirstX;
    std::vector<std::size_t> m_runStarts;
    std::size_t m_size = 0;
    double m_lastX = 0;
    // Empty while xMin > xMax.
    Bounds m_finite { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() };
};

template <class F> void PlotPoints::forEach(Range range, F&& f) const
{
    if (range.empty())
        return;
    std::size_t s = segmentOf(range.begin);
    std::size_t i = range.begin;
    while (i < range.end) {
        const std::size_t segEnd = std::min(range.end, segmentEnd(s));
        const double firstX = m_segmentFirstX[s];
        const std::size_t start = m_segmentStarts[s];
        while (i < segEnd) {
            const float* ys = m_y.at(i);
            const std::size_t pageEnd = std::min(segEnd, (i | (kChunkSize - 1)) + 1);
            for (const std::size_t first = i; i < pageEnd; ++i)
                f(stepX(firstX, i - start), static_cast<double>(ys[i - first]));
        }
        ++s;
    }
}

} // namespace tav
