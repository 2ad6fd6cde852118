// What start-up sets on the chart and the displays: the axes as they follow
// live points, and the texts, spans and colours per measurement variant.
#include "plot/plotmodel.h"
#include "plot/trendplot.h"
#include "sevensegment/sevensegmentdisplay.h"
#include "window/tform1.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <ostream>
#include <string>

namespace {

struct Range {
    double min, max;
};

// Resets the global tav::Unit1 to its value-initialised state; any fixture that holds one must
// declare it before the form, because members are built in declaration order and the form's
// constructor reads Unit1.
struct FreshModule {
    FreshModule() { tav::Unit1 = {}; }
};

// The chart as start-up leaves it (temperature variant).
struct SetUpChart : ::testing::Test {
    // Declared before form so Unit1 is cleared before TForm1's constructor runs.
    FreshModule fresh;
    tav::TForm1 form;
    // Bound after form is constructed; the reference lives exactly as long as the fixture's form.
    tav::TrendPlot& plot = *form.iPlot1;

    // Both helpers read axis 0 afresh on each call, so they reflect the range after the latest
    // appendPoint; min is a field and max comes from max().
    Range x() const { return { plot.model().xAxis(0).min, plot.model().xAxis(0).max() }; }
    Range y() const { return { plot.model().yAxis(0).min, plot.model().yAxis(0).max() }; }
};

// One point's Y value and the Y range expected once it has been appended.
struct YStep {
    double y;
    Range expected;
};

TEST_F(SetUpChart, YRangeGrowsUpMovesDownAndNeverNarrows)
{
    ASSERT_DOUBLE_EQ(y().min, 0);
    ASSERT_DOUBLE_EQ(y().max, 40);
    // Trace from the 0..40 start: 55 lifts the top to 0..55, -5 shifts the range down to -5..50 at
    // the same width, 52 widens it to -5..52, and 20 and -5 fall inside it, so nothing changes.
    const YStep steps[] = { { 55.0, { 0, 55 } }, { -5.0, { -5, 50 } }, { 52.0, { -5, 52 } }, { 20.0, { -5, 52 } },
        { -5.0, { -5, 52 } } };
    // Each step gets a new X in 0..4, which stays inside the 100-wide X view, so only Y moves.
    double xv = 0;
    for (const YStep& s : steps) {
        plot.appendPoint(0, xv++, s.y);
        EXPECT_DOUBLE_EQ(y().min, s.expected.min) << "after " << s.y;
        EXPECT_DOUBLE_EQ(y().max, s.expected.max) << "after " << s.y;
    }
}

// Channel 1 shares Y axis 0: -250 lies below the 0..40 view, so the whole 40-wide range moves down
// to -250..-210.
TEST_F(SetUpChart, SecondChannelMovesTheSharedAxes)
{
    plot.appendPoint(1, 0, -250.0);
    EXPECT_DOUBLE_EQ(y().min, -250);
    EXPECT_DOUBLE_EQ(y().max, -210);
    EXPECT_EQ(plot.pointCount(1), 1u);
}

// The X span is 100, so points 0..100 fit exactly; each later point slides the view by one,
// keeping the newest point on the right edge.
TEST_F(SetUpChart, XRangeScrollsToTheNewestPoint)
{
    for (int i = 0; i <= 100; ++i)
        plot.appendPoint(0, i, 20);
    EXPECT_DOUBLE_EQ(x().min, 0);
    EXPECT_DOUBLE_EQ(x().max, 100);
    plot.appendPoint(0, 101, 20);
    EXPECT_DOUBLE_EQ(x().min, 1);
    EXPECT_DOUBLE_EQ(x().max, 101);
    plot.appendPoint(0, 102, 20);
    EXPECT_DOUBLE_EQ(x().max, 102);
}

// After points 0..65535 the view is 65435..65535; an X of 0 lies below it, so the view jumps back
// to 0..100 instead of sliding, and no stored point is dropped, leaving 65537 points.
TEST_F(SetUpChart, XJumpsBackAfterTheCounterWrapsAndKeepsEveryPoint)
{
    for (int i = 0; i <= 65535; ++i)
        plot.appendPoint(0, i, 20);
    EXPECT_DOUBLE_EQ(x().min, 65435);
    plot.appendPoint(0, 0, 21);
    EXPECT_DOUBLE_EQ(x().min, 0);
    EXPECT_DOUBLE_EQ(x().max, 100);
    ASSERT_EQ(plot.pointCount(0), 65537u);
    EXPECT_DOUBLE_EQ(plot.pointX(0, 0), 0);
    EXPECT_DOUBLE_EQ(plot.pointX(0, 65536), 0);
    EXPECT_DOUBLE_EQ(plot.pointY(0, 65536), 21);
    // The two passes over X = 0 are two runs, both in view.
    EXPECT_EQ(plot.model().channel(0).points.visible(0, 100).size(), 2u);
}

// 300 points at X 0..299 leave the view at 199..299; X values 0..4 then lie below it, so the view
// resets to 0..100 while all 305 points stay on channel 0.
TEST_F(SetUpChart, ReplayFromZeroAfterLivePointsJumpsBack)
{
    for (int i = 0; i < 300; ++i)
        plot.appendPoint(0, i, 20);
    EXPECT_DOUBLE_EQ(x().min, 199);
    for (int i = 0; i < 5; ++i)
        plot.appendPoint(0, i, 30);
    EXPECT_DOUBLE_EQ(x().min, 0);
    EXPECT_DOUBLE_EQ(x().max, 100);
    EXPECT_EQ(plot.pointCount(0), 305u);
    EXPECT_EQ(plot.pointCount(1), 0u);
}

// Expected chart texts and Y span for one MeasureMode value; texts are UTF-8 and compared via
// QString::fromUtf8.
struct VariantCase {
    int measureMode;
    const char* title;
    double ySpan;
    const char* yTitle;
    const char* channel0;
    const char* channel1;
};

// Found by gtest through argument-dependent lookup in this namespace; it prints only the mode and
// span when a case fails.
void PrintTo(const VariantCase& c, std::ostream* os)
{
    *os << "MeasureMode " << c.measureMode << ", Y span " << c.ySpan;
}

class ChartSetUp : public ::testing::TestWithParam<VariantCase> { };

// Here the form is built before MeasureMode is set, so iplot_init is called again; the exact axis
// and channel counts show the second call replaced the chart's set-up rather than adding to it.
TEST_P(ChartSetUp, PerMeasurementVariant)
{
    const VariantCase v = GetParam();
    FreshModule fresh;
    tav::TForm1 form;
    tav::Unit1.MeasureMode = v.measureMode;
    form.iplot_init();
    const tav::PlotModel& m = form.iPlot1->model();

    EXPECT_EQ(m.titleText, QString::fromUtf8(v.title));
    ASSERT_EQ(m.yAxisCount(), 1);
    EXPECT_EQ(m.yAxis(0).name, QStringLiteral("Y-Axis 1"));
    EXPECT_DOUBLE_EQ(m.yAxis(0).min, 0);
    EXPECT_DOUBLE_EQ(m.yAxis(0).span, v.ySpan);
    EXPECT_EQ(m.yAxis(0).title, QString::fromUtf8(v.yTitle));
    EXPECT_TRUE(m.yAxis(0).titleShow);

    ASSERT_EQ(m.xAxisCount(), 1);
    const tav::PlotAxis& ax = m.xAxis(0);
    EXPECT_EQ(ax.name, QStringLiteral("X-Axis 1"));
    EXPECT_EQ(ax.title, QStringLiteral("采样时间(S)"));
    EXPECT_TRUE(ax.titleShow);
    EXPECT_DOUBLE_EQ(ax.min, 0);
    EXPECT_DOUBLE_EQ(ax.span, 100);
    EXPECT_EQ(ax.labelsColor, (tav::PlotColor { 255, 0, 0 }));

    ASSERT_EQ(m.channelCount(), 2);
    const tav::PlotChannel& c0 = m.channel(0);
    const tav::PlotChannel& c1 = m.channel(1);
    EXPECT_EQ(c0.name, QStringLiteral("Channel 1"));
    EXPECT_EQ(c1.name, QStringLiteral("Channel 2"));
    EXPECT_EQ(c0.titleText, QString::fromUtf8(v.channel0));
    EXPECT_EQ(c1.titleText, QString::fromUtf8(v.channel1));
    EXPECT_EQ(c0.color, (tav::PlotColor { 255, 0, 0 }));
    EXPECT_EQ(c1.color, (tav::PlotColor { 255, 255, 0 }));
    EXPECT_EQ(c0.interpolation, tav::Interpolation::CubicSpline);
    EXPECT_EQ(c1.interpolation, tav::Interpolation::StraightLine);
    EXPECT_EQ(c0.traceLineWidth, 2);
    EXPECT_EQ(c1.traceLineWidth, 2);
    EXPECT_EQ(c0.xAxisName, QStringLiteral("X-Axis 1"));
    EXPECT_EQ(c1.xAxisName, QStringLiteral("X-Axis 1"));
    // Compared by address, so c0 must be tied to Y axis 0 itself, not to an equal copy.
    EXPECT_EQ(m.yAxisOf(c0), &m.yAxis(0));
    // The cursor follows channel 0.
    EXPECT_EQ(m.channelIndex(m.cursorChannelName), 0);
}

INSTANTIATE_TEST_SUITE_P(Variants, ChartSetUp,
    ::testing::Values(VariantCase { 2, "实时温度曲线", 40.0, "温度值(°C)", "温度1", "温度2" },
        VariantCase { 1, "实时距离曲线", 4000.0, "距离值(mm)", "距离1", "距离2" },
        // Any value other than 2 gives the distance texts.
        VariantCase { 0, "实时距离曲线", 4000.0, "距离值(mm)", "距离1", "距离2" },
        VariantCase { 3, "实时距离曲线", 4000.0, "距离值(mm)", "距离1", "距离2" }),
    [](const ::testing::TestParamInfo<VariantCase>& info) {
        // Names such as "MeasureMode2"; each case has a distinct measureMode, which keeps the
        // generated names unique.
        return "MeasureMode" + std::to_string(info.param.measureMode);
    });

TEST(DisplaySetUp, TemperatureCaptionPrecisionAndPlace)
{
    tav::Unit1 = {};
    tav::TForm1 form;
    EXPECT_EQ(form.rzlabel1->text(), QStringLiteral("实时温度(°C)"));
    EXPECT_EQ(form.iSevenSegmentAnalog1->geometry(), QRect(170, 24, 84, 28));
    EXPECT_EQ(form.iSevenSegmentAnalog2->geometry(), QRect(296, 24, 84, 28));
    // Before any reading, display 1 shows a sign, padding and one decimal.
    EXPECT_EQ(form.iSevenSegmentAnalog1->text(), QStringLiteral("+  0.0"));
    EXPECT_EQ(form.iSevenSegmentAnalog1->segmentColor(), QColor(0, 255, 0));
}

} // namespace
