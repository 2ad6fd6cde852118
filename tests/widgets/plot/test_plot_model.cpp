// The chart's model: how the axes follow appended points, how new elements
// are named and the bounds that "show all" fits. None of this needs an
// application object.
#include "plot/plotmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

TEST(AxisFollowing, FirstPointOutsideTheRangeMovesMinToIt)
{
    tav::PlotAxis ax; // a new X axis: 0..100, scroll, align first
    ax.trackingStyle = tav::TrackingStyle::ScrollSmooth;
    ax.trackingAlignFirst = true;
    tav::followValue(ax, 500);
    EXPECT_DOUBLE_EQ(ax.min, 500); // not 400: the first point sits at the left
    tav::followValue(ax, 650);
    EXPECT_DOUBLE_EQ(ax.min, 550);
    tav::followValue(ax, 560);
    EXPECT_DOUBLE_EQ(ax.min, 550);

    tav::PlotAxis late = ax;
    late.min = 0;
    late.firstValueSeen = true; // the rule applies only once
    tav::followValue(late, 500);
    EXPECT_DOUBLE_EQ(late.min, 400);
}

TEST(AxisFollowing, ValuesThatAreNotNumbersMoveNoAxisButAreKept)
{
    tav::PlotModel m;
    m.appendPoint(0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(m.xAxis(0).min, 0);
    EXPECT_DOUBLE_EQ(m.yAxis(0).span, 100);
    EXPECT_EQ(m.channel(0).points.size(), 1u);
    EXPECT_TRUE(m.channel(0).points.visible(-1e9, 1e9).empty());
    EXPECT_THROW(m.appendPoint(5, 0, 0), std::out_of_range);
}

TEST(AxisFollowing, TheYAxisFollowsTheValueTheChannelKeeps)
{
    tav::PlotModel m; // Y axis 0..100, growing to larger values
    m.appendPoint(0, 0, 155.5); // a single precision value: kept as given
    EXPECT_EQ(m.yAxis(0).max(), 155.5);
    m.appendPoint(0, 1, 1e300); // beyond single precision: kept as its largest value
    EXPECT_EQ(m.yAxis(0).max(), static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_EQ(m.channel(0).points.y(1), m.yAxis(0).max());
}

TEST(AxisFollowing, PointsAppendedInBulkMoveTheAxesAsOneByOne)
{
    // The rules are applied in order, so the axes end where appending the
    // points one at a time leaves them, whatever their tracking and values.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        std::vector<float> ys;
        tav::TrackingStyle yStyle;
        bool alignFirst;
        std::vector<std::pair<double, double>> before;
    };
    std::vector<float> wave;
    for (int i = 0; i < 70000; ++i)
        wave.push_back(static_cast<float>(20.0 + 9.0 * std::sin(i / 500.0) + (i % 7) * 0.1));
    const Row rows[] = {
        {"a wave, Y scaling", wave, tav::TrackingStyle::ScaleMinMax, false, {}},
        {"a wave, Y scrolling", wave, tav::TrackingStyle::ScrollSmooth, true, {}},
        {"onto points held", wave, tav::TrackingStyle::ScaleMinMax, false, {{40, 1e6}, {41, -1e6}}},
        {"values that are no number first", {static_cast<float>(kNaN), std::numeric_limits<float>::infinity(), 5.0f,
                                                -300.0f, 7.5f},
            tav::TrackingStyle::ScrollSmooth, true, {}},
        {"nothing finite", {static_cast<float>(kNaN), -std::numeric_limits<float>::infinity()},
            tav::TrackingStyle::ScaleMinMax, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tav::PlotModel one, bulk;
        for (tav::PlotModel* m : {&one, &bulk}) {
            m->yAxis(0).trackingStyle = row.yStyle;
            m->yAxis(0).trackingAlignFirst = row.alignFirst;
            for (const auto& [x, y] : row.before)
                m->appendPoint(0, x, y);
        }
        // As a replay gives them: X from 0, wrapping after 65535.
        tav::PlotPoints gathered;
        for (std::size_t i = 0; i < row.ys.size(); ++i)
            one.appendPoint(0, static_cast<double>(i % 65536), static_cast<double>(row.ys[i]));
        for (std::size_t i = 0; i < row.ys.size(); i += 65536)
            gathered.appendSteps(0, std::span<const float>(row.ys).subspan(i, std::min<std::size_t>(65536, row.ys.size() - i)));
        bulk.appendPoints(0, std::move(gathered));
        const auto expectSame = [](const tav::PlotAxis& a, const tav::PlotAxis& b) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.min), std::bit_cast<std::uint64_t>(b.min)) << a.name.toStdString();
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.span), std::bit_cast<std::uint64_t>(b.span)) << a.name.toStdString();
            EXPECT_EQ(a.firstValueSeen, b.firstValueSeen) << a.name.toStdString();
        };
        expectSame(bulk.xAxis(0), one.xAxis(0));
        expectSame(bulk.yAxis(0), one.yAxis(0));
        EXPECT_EQ(bulk.channel(0).points.size(), one.channel(0).points.size());
    }
}

TEST(ShowAllBounds, EveryFinitePointOfTheVisibleChannelsDrawnAgainstAnAxis)
{
    tav::PlotModel m;
    EXPECT_FALSE(m.dataBounds()); // nothing held
    const int c1 = m.addChannel();
    m.appendPoint(0, std::numeric_limits<double>::quiet_NaN(), 5);
    m.appendPoint(0, 3, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(m.dataBounds()); // no point with both a finite X and a finite Y
    for (int i = 0; i < 70000; ++i) // the counter wraps: X 0..65535
        m.appendPoint(0, static_cast<std::uint16_t>(i), 20 + (i % 7));
    m.appendPoint(c1, 70000, -250);
    auto b = m.dataBounds();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->xMin, 0);
    EXPECT_EQ(b->xMax, 70000);
    EXPECT_EQ(b->yMin, -250);
    EXPECT_EQ(b->yMax, 26);

    m.channel(c1).visible = false;
    b = m.dataBounds();
    EXPECT_EQ(b->xMax, 65535);
    EXPECT_EQ(b->yMin, 20);
    m.channel(c1).visible = true;
    m.channel(c1).xAxisName = QStringLiteral("X-Axis 9"); // drawn against no axis
    EXPECT_EQ(m.dataBounds()->yMin, 20);
}

TEST(ElementNaming, OneMoreThanTheHighestNumberOfItsKind)
{
    tav::PlotModel m;
    EXPECT_EQ(m.channel(0).name, QStringLiteral("Channel 1"));
    EXPECT_EQ(m.xAxis(0).name, QStringLiteral("X-Axis 1"));
    EXPECT_EQ(m.channel(m.addChannel()).name, QStringLiteral("Channel 2"));
    m.channel(0).name = QStringLiteral("Channel 7");
    EXPECT_EQ(m.channel(m.addChannel()).name, QStringLiteral("Channel 8"));

    m.removeAllChannels();
    m.removeAllXAxes();
    EXPECT_EQ(m.yAxisCount(), 1);
    const int c0 = m.addChannel();
    EXPECT_EQ(m.channel(c0).name, QStringLiteral("Channel 1"));
    EXPECT_EQ(m.channel(c0).titleText, QStringLiteral("Channel 1"));
    EXPECT_EQ(m.channel(c0).color, tav::kPlotRed); // the only channel
    EXPECT_TRUE(m.channel(c0).xAxisName.isEmpty()); // no X axis to bind to
    const int x0 = m.addXAxis();
    EXPECT_EQ(m.xAxis(x0).name, QStringLiteral("X-Axis 1"));
    EXPECT_EQ(m.xAxis(x0).title, QStringLiteral("X-Axis 1"));
    EXPECT_FALSE(m.xAxis(x0).titleShow);
    EXPECT_EQ(m.channel(m.addChannel()).name, QStringLiteral("Channel 2"));
    EXPECT_EQ(m.channel(1).xAxisName, QStringLiteral("X-Axis 1"));
    // The cursor's reference by name binds to the new "Channel 1".
    EXPECT_EQ(m.channelIndex(m.cursorChannelName), 0);
}

} // namespace
