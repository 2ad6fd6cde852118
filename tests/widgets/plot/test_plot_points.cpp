// The chart's point store and the spline: every point kept exactly, range
// queries across runs and the summaries' column extents against a
// brute-force scan of random fixtures, and the spline's defining properties.
// None of this needs an application object.
#include "plot/plotpoints.h"
#include "plot/plotspline.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tav::PlotPoints;

// Points as the program produces them and worse: a counter that wraps and
// replays from zero, repeated X values, and long rising stretches crossing
// chunk boundaries.
struct Fixture {
    std::vector<double> xs, ys;
    PlotPoints points;

    explicit Fixture(unsigned seed, std::size_t n = 3 * PlotPoints::kChunkSize + 123)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> step(0, 3), jump(0, 400), value(-500, 500);
        double x = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (jump(rng) == 0)
                x = jump(rng); // X goes back: wrap or replay
            else
                x += step(rng); // steps of 0 repeat X
            // A reading in tenths, single precision widened to double as the
            // program passes it.
            const double y = static_cast<float>(value(rng) / 10.0);
            xs.push_back(x);
            ys.push_back(y);
            points.append(x, y);
        }
    }

    // Runs found the slow way.
    std::vector<PlotPoints::Range> runs() const
    {
        std::vector<PlotPoints::Range> out;
        std::size_t start = 0;
        for (std::size_t i = 1; i <= xs.size(); ++i)
            if (i == xs.size() || xs[i] < xs[i - 1]) {
                out.push_back({ start, i });
                start = i;
            }
        return out;
    }

    std::vector<PlotPoints::Range> visibleBruteForce(double lo, double hi) const
    {
        std::vector<PlotPoints::Range> out;
        for (const PlotPoints::Range& run : runs()) {
            std::size_t b = run.end, e = run.begin;
            for (std::size_t i = run.begin; i < run.end; ++i)
                if (xs[i] >= lo && xs[i] <= hi) {
                    b = std::min(b, i);
                    e = i + 1;
                }
            if (b < e)
                out.push_back({ b, e });
        }
        return out;
    }
};

TEST(PlotPoints, KeepsEveryPointInOrder)
{
    const Fixture f(1);
    ASSERT_EQ(f.points.size(), f.xs.size());
    for (std::size_t i = 0; i < f.xs.size(); ++i) {
        ASSERT_EQ(f.points.x(i), f.xs[i]) << i;
        ASSERT_EQ(f.points.y(i), f.ys[i]) << i;
    }
    const auto runs = f.runs();
    ASSERT_EQ(f.points.runCount(), runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
        EXPECT_EQ(f.points.run(r), runs[r]);
}

TEST(PlotPoints, VisibleRangesMatchABruteForceScan)
{
    for (unsigned seed : { 2u, 3u, 4u }) {
        const Fixture f(seed);
        std::mt19937 rng(seed * 7);
        const double xmax = *std::max_element(f.xs.begin(), f.xs.end());
        std::uniform_real_distribution<double> at(-10, xmax + 10), width(0, 300);
        for (int q = 0; q < 200; ++q) {
            // Bounds on sample numbers exactly, and between them.
            double lo = at(rng);
            if (q % 2 == 0)
                lo = std::round(lo);
            const double hi = q % 5 == 0 ? lo : lo + width(rng);
            ASSERT_EQ(f.points.visible(lo, hi), f.visibleBruteForce(lo, hi))
                << "seed " << seed << " [" << lo << ", " << hi << "]";
        }
    }
}

TEST(PlotPoints, MinMaxYMatchesAScanForAnyRange)
{
    const Fixture f(5);
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> at(0, f.xs.size() - 1);
    for (int q = 0; q < 300; ++q) {
        std::size_t a = at(rng), b = at(rng);
        if (a > b)
            std::swap(a, b);
        ++b;
        const auto [lo, hi] = f.points.minMaxY({ a, b });
        EXPECT_EQ(lo, *std::min_element(f.ys.begin() + static_cast<long>(a), f.ys.begin() + static_cast<long>(b)));
        EXPECT_EQ(hi, *std::max_element(f.ys.begin() + static_cast<long>(a), f.ys.begin() + static_cast<long>(b)));
    }
}

TEST(PlotPoints, ColumnExtentsMatchAScan)
{
    const Fixture f(6, 5 * PlotPoints::kChunkSize);
    for (const PlotPoints::Range& run : f.runs()) {
        if (run.size() < 2)
            continue;
        for (double scale : { 0.05, 0.7, 3.0 }) {
            const double x0 = f.xs[run.begin] - 3.3;
            std::vector<PlotPoints::Column> got;
            f.points.columns(run, x0, scale, got);
            std::vector<PlotPoints::Column> want;
            for (std::size_t i = run.begin; i < run.end; ++i) {
                const double col = std::floor((f.xs[i] - x0) * scale);
                if (want.empty() || want.back().column != col)
                    want.push_back({ col, i, i, f.ys[i], f.ys[i] });
                want.back().last = i;
                want.back().minY = std::min(want.back().minY, f.ys[i]);
                want.back().maxY = std::max(want.back().maxY, f.ys[i]);
            }
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(got[k].column, want[k].column);
                EXPECT_EQ(got[k].first, want[k].first);
                EXPECT_EQ(got[k].last, want[k].last);
                EXPECT_EQ(got[k].minY, want[k].minY);
                EXPECT_EQ(got[k].maxY, want[k].maxY);
            }
        }
    }
}

TEST(PlotPoints, DenseColumnsCoverTheRangeAndItsExtent)
{
    PlotPoints p;
    std::vector<double> ys;
    for (int i = 0; i < 20000; ++i) {
        ys.push_back(static_cast<float>(std::sin(i * 0.01) * 10 + (i == 12345 ? 50 : 0)));
        p.append(i, ys.back());
    }
    std::vector<PlotPoints::Column> cols;
    p.columns({ 0, p.size() }, 0, 0.01, cols); // 100 points a column
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front().first, 0u);
    EXPECT_EQ(cols.back().last, p.size() - 1);
    double top = -1e9;
    for (std::size_t k = 0; k < cols.size(); ++k) {
        if (k > 0) {
            EXPECT_EQ(cols[k].first, cols[k - 1].last + 1);
            EXPECT_GT(cols[k].column, cols[k - 1].column);
        }
        top = std::max(top, cols[k].maxY);
    }
    EXPECT_EQ(top, *std::max_element(ys.begin(), ys.end())); // the spike is not lost
    // The spike at X 12345 lands in its own column.
    const auto spike = std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.maxY == top; });
    EXPECT_EQ(spike->column, 123);
}

TEST(PlotPoints, MemoryPerPointStaysUnderFiveBytesWithTheCounterWrapping)
{
    PlotPoints p;
    for (int i = 0; i < 1'000'000; ++i)
        p.append(i % 65536, 20.0);
    EXPECT_LE(static_cast<double>(p.bytesUsed()) / static_cast<double>(p.size()), 5.0);
    // X costs nothing where the counter steps by one: one segment a pass.
    EXPECT_EQ(p.segmentCount(), p.runCount());
    EXPECT_EQ(p.runCount(), 16u);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(PlotPoints, KeepsEveryXAndSinglePrecisionYToTheBit)
{
    const double big = 9007199254740990.0; // 2^53 - 2: steps of one end at 2^53
    const double tiny = std::numeric_limits<float>::denorm_min();
    const double fmax = std::numeric_limits<float>::max();
    const std::vector<std::pair<double, double>> points = { { 65533, 20.5 }, { 65534, 0.1f }, { 65535, -0.0 },
        { 0, kNaN }, { 1, kInf }, { 2, -kInf }, // the counter wraps
        { 3, tiny }, { 5, fmax }, { 5, -fmax }, { 6, 1e-3f }, // a step of two, a repeat
        { 0.1, 1 }, { 1.1, 2 }, { 2.1, 3 }, // first X with a fraction
        { -1, 4 }, { -0.0, 5 }, { 0.0, 6 }, { 1, 7 }, // zero and minus zero
        { big, 8 }, { big + 1, 9 }, { big + 2, 10 }, { big + 2, 11 }, // where steps of one run out
        { kNaN, 12 }, { kInf, 13 }, { kInf, 14 }, { -kInf, 15 }, { 7, 16 }, { 8, 17 } };
    PlotPoints p;
    for (const auto& [x, y] : points)
        p.append(x, y);
    ASSERT_EQ(p.size(), points.size());
    std::vector<std::pair<double, double>> read;
    p.forEach({ 0, p.size() }, [&](double x, double y) { read.emplace_back(x, y); });
    ASSERT_EQ(read.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_TRUE(sameBits(p.x(i), points[i].first)) << i << ": " << p.x(i);
        EXPECT_TRUE(sameBits(p.y(i), points[i].second)) << i << ": " << p.y(i);
        EXPECT_TRUE(sameBits(read[i].first, points[i].first)) << i;
        EXPECT_TRUE(sameBits(read[i].second, points[i].second)) << i;
    }
}

// The contract for a Y that is not a single precision value.
TEST(PlotPoints, KeepsOtherDoublesAsTheNearestSinglePrecisionValue)
{
    const double fmax = std::numeric_limits<float>::max();
    struct Row {
        double given, kept;
    };
    const Row rows[] = { { 25.5, 25.5 }, { 0.1, static_cast<double>(0.1f) }, { 1e300, fmax }, { -1e300, -fmax },
        { 1e-300, 0.0 }, { -1e-300, -0.0 }, { kInf, kInf }, { -kInf, -kInf }, { kNaN, kNaN } };
    PlotPoints p;
    for (const Row& r : rows) {
        EXPECT_TRUE(sameBits(PlotPoints::keptY(r.given), r.kept)) << r.given;
        p.append(static_cast<double>(p.size()), r.given);
        EXPECT_TRUE(sameBits(p.y(p.size() - 1), r.kept)) << r.given;
    }
}

// Readings as a sensor gives them, and worse: a slow wave with noise, NaN
// here and there and in long stretches (whole blocks and groups of them
// without a number), and infinities. X is the sample counter from a random
// start, wrapping from 65535 to 0, or an index that keeps rising.
struct Readings {
    std::vector<double> xs, ys;
    PlotPoints points;

    Readings(unsigned seed, std::size_t n, bool wrap)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> start(0, 65535), odds(0, 999);
        std::normal_distribution<double> noise(0, 2);
        const int first = start(rng);
        const std::size_t nanFrom = n / 3, nanTo = n / 3 + 5000;
        for (std::size_t i = 0; i < n; ++i) {
            const int k = odds(rng);
            double y = 25 + 10 * std::sin(static_cast<double>(i) * 1e-4) + noise(rng);
            if ((i >= nanFrom && i < nanTo) || k < 20)
                y = kNaN;
            else if (k == 20)
                y = kInf;
            else if (k == 21)
                y = -kInf;
            const double x = wrap ? static_cast<double>(static_cast<std::uint16_t>(first + i))
                                  : static_cast<double>(first) + static_cast<double>(i);
            xs.push_back(x);
            ys.push_back(static_cast<float>(y));
            points.append(x, ys.back());
        }
    }

    // The columns of a view the slow way: per run, the points with
    // lo <= X <= hi grouped by column, NaN values left out of the extents.
    std::vector<PlotPoints::Column> columnsBruteForce(double lo, double hi, double x0, double scale) const
    {
        std::vector<PlotPoints::Column> out;
        bool open = false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            if (i > 0 && xs[i] < xs[i - 1])
                open = false; // a new run
            if (xs[i] < lo || xs[i] > hi)
                continue;
            const double column = std::floor((xs[i] - x0) * scale);
            if (!open || out.back().column != column) {
                out.push_back({ column, i, i, kNaN, kNaN });
                open = true;
            }
            PlotPoints::Column& c = out.back();
            c.last = i;
            if (!std::isnan(ys[i])) {
                c.minY = std::isnan(c.minY) ? ys[i] : std::min(c.minY, ys[i]);
                c.maxY = std::isnan(c.maxY) ? ys[i] : std::max(c.maxY, ys[i]);
            }
        }
        return out;
    }
};

TEST(PlotPoints, ColumnExtentsFromTheSummariesMatchAScanAtAnyView)
{
    for (const bool wrap : { false, true }) {
        const Readings r(wrap ? 21 : 22, 300'000, wrap);
        std::mt19937 rng(wrap ? 31 : 32);
        const double xMin = *std::min_element(r.xs.begin(), r.xs.end());
        const double xMax = *std::max_element(r.xs.begin(), r.xs.end());
        std::uniform_real_distribution<double> at(xMin - 100, xMax + 100), logSpan(0, std::log(2 * (xMax - xMin)));
        std::uniform_int_distribution<int> width(1, 2000);
        // Kept across the runs of a view, as the renderer keeps it, and
        // across views, where it must not be taken for the new view's.
        PlotPoints::ColumnBounds bounds;
        for (int v = 0; v < 60; ++v) {
            // Views from a few points a column to hundreds of thousands, with
            // bounds on sample numbers and between them.
            double lo = at(rng);
            if (v % 3 == 0)
                lo = std::round(lo);
            const double span = v == 0 ? xMax - xMin : std::exp(logSpan(rng));
            const double hi = lo + span;
            const double x0 = v == 0 ? xMin : lo, scale = width(rng) / span;
            std::vector<PlotPoints::Column> got;
            for (const PlotPoints::Range& range : r.points.visible(lo, hi))
                r.points.columns(range, x0, scale, got, &bounds);
            const std::vector<PlotPoints::Column> want = r.columnsBruteForce(lo, hi, x0, scale);
            ASSERT_EQ(got.size(), want.size()) << (wrap ? "wrapping" : "rising") << " view " << v;
            for (std::size_t k = 0; k < want.size(); ++k) {
                SCOPED_TRACE(testing::Message() << (wrap ? "wrapping" : "rising") << " view " << v << " column " << k);
                EXPECT_EQ(got[k].column, want[k].column);
                EXPECT_EQ(got[k].first, want[k].first);
                EXPECT_EQ(got[k].last, want[k].last);
                EXPECT_TRUE(sameValue(got[k].minY, want[k].minY)) << got[k].minY << " " << want[k].minY;
                EXPECT_TRUE(sameValue(got[k].maxY, want[k].maxY)) << got[k].maxY << " " << want[k].maxY;
            }
        }
    }
}

TEST(PlotPoints, ExtentsOfLongRangesWithNaNAndInfinitiesMatchAScan)
{
    const Readings r(41, 200'000, true);
    std::mt19937 rng(43);
    std::uniform_int_distribution<std::size_t> at(0, r.ys.size());
    auto scan = [&](std::size_t a, std::size_t b) {
        std::pair<double, double> e { kNaN, kNaN };
        for (std::size_t i = a; i < b; ++i)
            if (!std::isnan(r.ys[i])) {
                e.first = std::isnan(e.first) ? r.ys[i] : std::min(e.first, r.ys[i]);
                e.second = std::isnan(e.second) ? r.ys[i] : std::max(e.second, r.ys[i]);
            }
        return e;
    };
    // Everything, the stretch without a number, and random ranges.
    std::vector<std::pair<std::size_t, std::size_t>> ranges
        = { { 0, r.ys.size() }, { r.ys.size() / 3 + 16, r.ys.size() / 3 + 4096 }, { 5, 5 } };
    for (int q = 0; q < 300; ++q) {
        std::size_t a = at(rng), b = at(rng);
        ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto& [a, b] : ranges) {
        const auto got = r.points.minMaxY({ a, b });
        const auto want = scan(a, b);
        EXPECT_TRUE(sameValue(got.first, want.first) && sameValue(got.second, want.second))
            << "[" << a << ", " << b << "): " << got.first << ".." << got.second << " against " << want.first << ".."
            << want.second;
        // Around: the whole blocks of 16 that the range touches.
        if (a == b)
            continue;
        const auto around = r.points.minMaxYAround({ a, b });
        const auto blocks = scan(a & ~std::size_t { 15 }, std::min(r.ys.size(), (b + 15) & ~std::size_t { 15 }));
        EXPECT_TRUE(sameValue(around.first, blocks.first) && sameValue(around.second, blocks.second))
            << "around [" << a << ", " << b << ")";
    }
    EXPECT_TRUE(std::isnan(r.points.minMaxY({ r.ys.size() / 3 + 16, r.ys.size() / 3 + 4096 }).first));
}

TEST(PlotPoints, FiniteBoundsHoldThePointsThatCanBeDrawn)
{
    PlotPoints p;
    EXPECT_FALSE(p.finiteBounds());
    p.append(kNaN, 5);
    p.append(3, kInf);
    p.append(-kInf, -5);
    p.append(9, kNaN);
    EXPECT_FALSE(p.finiteBounds());
    p.append(65535, 20);
    p.append(0, 21);
    p.append(12, 1e300); // kept as the largest single precision value
    EXPECT_EQ(p.finiteBounds(),
        (PlotPoints::Bounds { 0.0, 65535.0, 20.0, static_cast<double>(std::numeric_limits<float>::max()) }));
}

// Everything a store shows of its points, to the bit.
void expectSameStore(const PlotPoints& bulk, const PlotPoints& one)
{
    ASSERT_EQ(bulk.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(bulk.x(i)), std::bit_cast<std::uint64_t>(one.x(i))) << i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(bulk.y(i)), std::bit_cast<std::uint64_t>(one.y(i))) << i;
    }
    ASSERT_EQ(bulk.runCount(), one.runCount());
    for (std::size_t r = 0; r < one.runCount(); ++r)
        EXPECT_EQ(bulk.run(r), one.run(r));
    EXPECT_EQ(bulk.segmentCount(), one.segmentCount());
    const auto bits = [](const std::optional<PlotPoints::Bounds>& b) {
        return b ? std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(b->xMin), std::bit_cast<std::uint64_t>(b->xMax),
                       std::bit_cast<std::uint64_t>(b->yMin), std::bit_cast<std::uint64_t>(b->yMax)}
                 : std::vector<std::uint64_t>{};
    };
    EXPECT_EQ(bits(bulk.finiteBounds()), bits(one.finiteBounds()));
    // The summaries, over ranges that end anywhere.
    for (std::size_t b = 0; b < one.size(); b += 1 + b / 3) {
        for (std::size_t e = b; e <= one.size(); e += 1 + (e - b) / 2) {
            const auto [bulkMin, bulkMax] = bulk.minMaxY({b, e});
            const auto [oneMin, oneMax] = one.minMaxY({b, e});
            ASSERT_EQ(std::bit_cast<std::uint64_t>(bulkMin), std::bit_cast<std::uint64_t>(oneMin)) << b << ".." << e;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(bulkMax), std::bit_cast<std::uint64_t>(oneMax)) << b << ".." << e;
        }
    }
}

TEST(PlotPoints, AppendedInBulkAsOneByOne)
{
    // Runs of steps as a replay gives them, onto stores empty or not, of
    // every length around a block and a page, with values that are no
    // number, infinite or a zero of either sign.
    const std::vector<float> specials = {static_cast<float>(kNaN), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 25.3f, -25.3f};
    std::mt19937 rng(20261213);
    const std::size_t lengths[] = {1, 2, 15, 16, 17, 31, 33, PlotPoints::kChunkSize - 1, PlotPoints::kChunkSize + 1,
        3 * PlotPoints::kChunkSize + 5};
    struct Row {
        const char* name;
        std::vector<std::pair<double, double>> before; // what the store holds already
        double firstX;
    };
    const Row rows[] = {
        {"an empty store", {}, 0.0},
        {"after a wrap", {{65534, 1.0}, {65535, 2.0}}, 0.0},
        {"continuing the last segment", {{3, 1.0}, {4, -0.0}}, 5.0},
        {"from minus zero", {}, -0.0},
        {"from a negative X", {{-9, 4.0}}, -3.0},
        {"from X that is not whole", {{0, 1.0}}, 0.5},
        {"from a huge X", {}, 9007199254740990.0},
        {"from X that is no number", {{1, 1.0}}, kNaN},
    };
    for (const Row& row : rows) {
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(length) + " points");
            std::vector<float> ys(length);
            for (float& y : ys)
                y = rng() % 5 == 0 ? specials[rng() % specials.size()] : static_cast<float>(rng() % 1000) / 10.0f;
            PlotPoints one, bulk, whole;
            for (const auto& [x, y] : row.before) {
                one.append(x, y);
                bulk.append(x, y);
                whole.append(x, y);
            }
            for (std::size_t i = 0; i < length; ++i)
                one.append(i == 0 ? row.firstX : row.firstX + static_cast<double>(i), static_cast<double>(ys[i]));
            bulk.appendSteps(row.firstX, ys);
            expectSameStore(bulk, one);

            // The same points gathered in a store of their own, then taken
            // over by another.
            PlotPoints gathered;
            gathered.appendSteps(row.firstX, ys);
            whole.append(std::move(gathered));
            expectSameStore(whole, one);
            EXPECT_TRUE(gathered.empty());
        }
    }
}

TEST(Spline, NaturalSecondDerivativesSolveTheTridiagonalSystem)
{
    const QPointF peak[] = { { 0, 0 }, { 1, 1 }, { 2, 0 } };
    const std::vector<double> m = tav::naturalSplineSecondDerivatives(peak);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_DOUBLE_EQ(m[0], 0);
    EXPECT_DOUBLE_EQ(m[1], -3);
    EXPECT_DOUBLE_EQ(m[2], 0);

    // A straight line is its own spline.
    const QPointF line[] = { { 0, 1 }, { 1, 3 }, { 3, 7 }, { 4, 9 } };
    for (double v : tav::naturalSplineSecondDerivatives(line))
        EXPECT_NEAR(v, 0, 1e-12);
}

TEST(Spline, PassesThroughThePointsAndBreaksWhereXRepeats)
{
    const std::vector<QPointF> pts = { { 0, 0 }, { 10, 5 }, { 20, -3 }, { 20, 8 }, { 30, 2 }, { 40, 0 } };
    QPainterPath path;
    tav::addCubicSpline(path, pts);
    std::vector<QPointF> ends;
    for (int i = 0; i < path.elementCount(); ++i) {
        QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement) { // two control points, then the end
            i += 2;
            e = path.elementAt(i);
        }
        ends.emplace_back(e.x, e.y);
    }
    EXPECT_EQ(ends, pts);

    std::vector<QPointF> flat;
    tav::flattenCubicSpline(pts, flat, 2.0);
    for (const QPointF& p : pts)
        EXPECT_NE(std::find(flat.begin(), flat.end(), p), flat.end());
    EXPECT_GT(flat.size(), pts.size() * 3);
    for (std::size_t i = 1; i < flat.size(); ++i)
        EXPECT_GE(flat[i].x(), flat[i - 1].x());
}

} // namespace
