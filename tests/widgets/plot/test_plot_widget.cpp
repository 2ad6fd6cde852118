// The chart widget offscreen: what it paints, and the toolbar's functions.
#include "plot/plotrenderer.h"
#include "plot/plotsvg.h"
#include "plot/trendplot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMouseEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// A chart set up as the temperature variant has it.
void setUpAsTemperature(tav::TrendPlot& plot)
{
    // Sets the size the checks rely on: renders, saved files and the clipboard image are expected
    // at 770 by 520 pixels, and the geometry recomputed below uses the same rectangle.
    plot.resize(770, 520);
    // Clearing channels and X axes first puts the ones added below at indices 0 and 1, which is
    // how every test addresses them.
    plot.removeAllChannels();
    plot.removeAllXAxes();
    plot.setTitleText(QStringLiteral("实时温度曲线"));
    // With min 0 and span 40 the tests expect a starting Y view of 0 to 40, so zooming in by two
    // around its centre gives 10 to 30.
    plot.yAxis(0).span = 40;
    plot.yAxis(0).min = 0;
    plot.yAxis(0).title = QStringLiteral("温度值(°C)");
    plot.yAxis(0).titleShow = true;
    plot.addChannel();
    plot.channel(0).titleText = QStringLiteral("温度1");
    plot.channel(0).interpolation = tav::Interpolation::CubicSpline;
    plot.channel(0).traceLineWidth = 2;
    plot.addXAxis();
    plot.xAxis(0).title = QStringLiteral("采样时间(S)");
    plot.xAxis(0).titleShow = true;
    // Channel 0 is tied to the X axis just added by its name; channel 1 gets no axis name here.
    plot.channel(0).xAxisName = plot.xAxis(0).name;
    // The paint test finds these labels by counting red pixels in the label strip.
    plot.xAxis(0).labelsColor = tav::PlotColor { 255, 0, 0 };
    plot.addChannel();
    plot.channel(1).titleText = QStringLiteral("温度2");
    // Yellow tells the second legend row from the first; channel 0 keeps its default colour, which
    // the checks expect to paint red.
    plot.channel(1).color = tav::PlotColor { 255, 255, 0 };
    plot.channel(1).traceLineWidth = 2;
}

// gtest builds a new fixture for each test, so every test starts from a freshly set-up chart with
// no points.
struct Chart : ::testing::Test {
    tav::TrendPlot plot;

    Chart() { setUpAsTemperature(plot); }

    // Finds a toolbar button by object name, or null when none has it, which is why several tests
    // assert on it before clicking.
    QToolButton* button(const char* name) { return plot.findChild<QToolButton*>(QLatin1String(name)); }

    // QRect's right and bottom are inclusive, so a 10 by 5 area at the origin tests 50 pixels.
    static int countPixels(const QImage& image, const QRect& area, bool (*match)(QColor))
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += match(image.pixelColor(x, y));
        return n;
    }
};

bool isRed(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isYellow(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 60; }
bool isWhite(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }

TEST_F(Chart, PaintsGradientTraceLegendAndRedXLabels)
{
    // 61 points at X 0 to 60, a sawtooth from 20 to 24.5, inside the default 0 to 40 Y range.
    for (int i = 0; i <= 60; ++i)
        plot.appendPoint(0, i, 20 + (i % 10) * 0.5);
    const QImage image = plot.renderImage();
    ASSERT_EQ(image.size(), QSize(770, 520));

    // Corner pixels clear of the frame: the background is expected blue at the top and near black
    // at the bottom.
    const QColor top = image.pixelColor(3, 3), bottom = image.pixelColor(3, 516);
    EXPECT_GT(top.blue(), 220);
    EXPECT_LT(top.red() + top.green(), 20);
    EXPECT_LT(bottom.blue(), 20);
    EXPECT_LT(bottom.red() + bottom.green(), 20);

    // Recomputes the layout from the same model, view and rectangle the widget painted with, so
    // the regions below line up with the picture.
    const tav::PlotGeometry g = tav::plotGeometry(plot.model(), plot.view(), QRectF(0, 0, 770, 520), 0);
    // Shrinking by 2 pixels each side keeps frame and axis lines out of the counts.
    const QRect data = g.dataArea.toRect().adjusted(2, 2, -2, -2);
    EXPECT_GT(countPixels(image, data, isRed), 200); // channel 0 over 60 % of the width
    // The legend is split into two equal rows, one per channel in order: red for channel 0, yellow
    // for channel 1.
    const int rowH = g.legend.height() / 2;
    const QRect legendRow0(g.legend.left(), g.legend.top(), g.legend.width(), rowH);
    const QRect legendRow1(g.legend.left(), g.legend.top() + rowH, g.legend.width(), rowH);
    EXPECT_GT(countPixels(image, legendRow0, isRed), 10);
    EXPECT_GT(countPixels(image, legendRow1, isYellow), 10);
    EXPECT_GT(countPixels(image, g.legend.toRect(), isWhite), 10); // the titles
    EXPECT_GT(countPixels(image, g.xLabels.toRect(), isRed), 10);
    EXPECT_GT(countPixels(image, g.title.toRect(), isWhite), 50);
    // Grid lines in dark grey with r = g = b = 27.
    EXPECT_GT(countPixels(image, data, [](QColor c) { return c == QColor(27, 27, 27); }), 100);
}

TEST_F(Chart, RepaintVisitsOnlyThePointsInView)
{
    // The 16-bit X wraps every 65536 points: four full passes, then a newest pass ending at X
    // 37855 (300000 − 4 × 65536 = 37856 points).
    for (int i = 0; i < 300000; ++i)
        plot.appendPoint(0, static_cast<quint16>(i), 20);
    QImage image(770, 520, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The live view: 101 samples of the newest pass and their neighbours in
    // the earlier passes; never the 300000 points held.
    const tav::PlotPaintStats live = plot.paintTo(p, QRectF(0, 0, 770, 520));
    // pointsVisited and columnsDrawn show which path painting took: point by point for a narrow
    // view, per pixel column for a wide one.
    EXPECT_LT(live.pointsVisited, 1000u);
    EXPECT_EQ(live.columnsDrawn, 0u);
    // Everything in view: drawn per pixel column, not point by point.
    plot.setView({ 0, 65536, 0, 40 });
    const tav::PlotPaintStats all = plot.paintTo(p, QRectF(0, 0, 770, 520));
    EXPECT_EQ(all.pointsVisited, 0u);
    EXPECT_GT(all.columnsDrawn, 0u);
    // The bound allows a few drawn columns per pixel of the 770-pixel width, but nothing that
    // grows with the points held.
    EXPECT_LT(all.columnsDrawn, 5u * 800u);
}

TEST_F(Chart, PauseFreezesTheViewAndResumeReturnsToTracking)
{
    ASSERT_TRUE(button("pauseButton"));
    ASSERT_TRUE(button("resumeButton"));
    // Tracking shows the newest 100 X units, so with X up to 150 the view starts at 50 when the
    // pause comes.
    for (int i = 0; i <= 150; ++i)
        plot.appendPoint(0, i, 20);
    button("pauseButton")->click();
    EXPECT_TRUE(plot.isPaused());
    EXPECT_FALSE(button("pauseButton")->isEnabled());
    for (int i = 151; i <= 400; ++i)
        plot.appendPoint(0, i, 60);
    EXPECT_DOUBLE_EQ(plot.view().xMin, 50); // frozen
    EXPECT_DOUBLE_EQ(plot.view().ySpan, 40);
    // After X 400, tracking would start at 400 − 100 = 300; the axis got there while the view
    // stayed at 50.
    EXPECT_DOUBLE_EQ(plot.xAxis(0).min, 300); // the axes kept following
    // Points are still stored while paused: all 401 appended are held.
    EXPECT_EQ(plot.pointCount(0), 401u);
    button("resumeButton")->click();
    EXPECT_FALSE(plot.isPaused());
    // Resuming copies the axes into the view: X from 300 and a Y span of 60, widened while
    // readings of 60 arrived.
    EXPECT_DOUBLE_EQ(plot.view().xMin, 300);
    EXPECT_DOUBLE_EQ(plot.view().ySpan, 60);
}

TEST_F(Chart, ZoomInAndOutByTwoAroundTheCentre)
{
    // Zoom halves both spans around the view's centre: X 0 to 100 has centre 50, so span 50 from
    // 25; Y 0 to 40 has centre 20, so span 20 from 10.
    button("zoomInButton")->click();
    tav::PlotView v = plot.view();
    EXPECT_TRUE(plot.isPaused()); // the zoomed view holds while points arrive
    EXPECT_DOUBLE_EQ(v.xMin, 25);
    EXPECT_DOUBLE_EQ(v.xSpan, 50);
    EXPECT_DOUBLE_EQ(v.yMin, 10);
    EXPECT_DOUBLE_EQ(v.ySpan, 20);
    // Two zoom-outs double the span twice, 50 to 100 to 200, around the same centre 50, giving a
    // start of −50.
    button("zoomOutButton")->click();
    button("zoomOutButton")->click();
    v = plot.view();
    EXPECT_DOUBLE_EQ(v.xMin, -50);
    EXPECT_DOUBLE_EQ(v.xSpan, 200);
    button("resumeButton")->click();
    EXPECT_DOUBLE_EQ(plot.view().xSpan, 100);
}

TEST_F(Chart, ZoomBoxDragsARubberBandAndZoomsToIt)
{
    button("zoomBoxButton")->click();
    EXPECT_EQ(plot.mouseMode(), tav::TrendPlot::MouseMode::ZoomBox);
    // The band runs from a quarter to three quarters of the data area each way, which should map
    // to X 25 to 75 and, with Y growing upward, Y 10 to 30; the tolerances absorb pixel rounding.
    const QRectF area = plot.dataArea();
    const QPointF from(area.left() + area.width() / 4, area.top() + area.height() / 4);
    const QPointF to(area.left() + area.width() * 3 / 4, area.top() + area.height() * 3 / 4);
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        // The event names the left button as the one that changed and buttons as those held
        // afterwards, so the release passes NoButton.
        QMouseEvent e(type, at, plot.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&plot, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    const tav::PlotView v = plot.view();
    EXPECT_NEAR(v.xMin, 25, 1.0);
    EXPECT_NEAR(v.xSpan, 50, 1.0);
    EXPECT_NEAR(v.yMin, 10, 0.5);
    EXPECT_NEAR(v.ySpan, 20, 0.5);
}

TEST_F(Chart, AxesModePansByDragAndZoomsByWheel)
{
    button("axesModeButton")->click();
    EXPECT_TRUE(button("axesModeButton")->isChecked());
    const QRectF area = plot.dataArea();
    const QPointF c = area.center();
    QMouseEvent press(QEvent::MouseButtonPress, c, plot.mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &press);
    // The content follows the mouse: moving a tenth of the width left moves the 100-unit view
    // right by 10, from X 0 to X 10.
    const QPointF left = c - QPointF(area.width() / 10, 0);
    QMouseEvent move(QEvent::MouseMove, left, plot.mapToGlobal(left), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    EXPECT_NEAR(plot.view().xMin, 10, 0.2); // a tenth of the width to the left, to the pixel
    QMouseEvent release(
        QEvent::MouseButtonRelease, left, plot.mapToGlobal(left), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &release);

    // One wheel notch forward (an angle delta of 120); the checks expect the X span to shrink from
    // 100 to 80.
    QWheelEvent wheel(area.center(), plot.mapToGlobal(area.center()), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plot, &wheel);
    EXPECT_NEAR(plot.view().xSpan, 80, 1e-6);
    // After the pan the view is 10 to 110 with centre 60 under the wheel; keeping 60 central with
    // span 80 gives a start of 60 − 40 = 20.
    EXPECT_NEAR(plot.view().xMin, 20, 0.2); // around the wheel's place
}

TEST_F(Chart, CursorReadsTheNearestPointOfChannel1)
{
    // Channel 0 holds y = x / 2, so the cursor at X 20.4 should snap to the nearest point, X 20,
    // and read Y 10.
    for (int i = 0; i <= 50; ++i)
        plot.appendPoint(0, i, i * 0.5);
    plot.appendPoint(1, 10, 99); // another channel: not read
    button("cursorButton")->click();
    EXPECT_TRUE(plot.cursorEnabled());
    plot.setCursorX(20.4);
    const auto mark = plot.cursorMark();
    ASSERT_TRUE(mark);
    EXPECT_DOUBLE_EQ(mark->x, 20);
    EXPECT_DOUBLE_EQ(mark->y, 10);
    EXPECT_EQ(mark->text, QStringLiteral("X: 20  Y: 10"));
    button("cursorButton")->click();
    EXPECT_FALSE(plot.cursorMark());
}

TEST_F(Chart, CursorReadsTheReadingAsAppended)
{
    // Two readings fall before the counter wraps at 65536 and two after; the expected Y is the
    // float widened to double, so any rounding on the way fails the exact comparison.
    const float readings[] = { 23.1f, -19.9f, 999.9f, 0.3f };
    for (int i = 0; i < 4; ++i)
        plot.appendPoint(0, static_cast<quint16>(65534 + i), readings[i]); // X 65534, 65535, then 0 and 1
    plot.setCursorEnabled(true);
    struct Row {
        double cursorX, x;
        float y;
        const char* text;
    };
    // The first row lies in the older pass, so the loop sets a view from 65500 over 100 units; for
    // the others resume returns to tracking, whose view the checks expect to hold X 0 and 1.
    const Row rows[] = { { 65534.2, 65534, 23.1f, "X: 65534  Y: 23.1" }, { 0.4, 0, 999.9f, "X: 0  Y: 999.9" },
        { 1, 1, 0.3f, "X: 1  Y: 0.3" } };
    for (const Row& r : rows) {
        if (r.x > 100)
            plot.setView({ 65500, 100, 0, 40 });
        else
            plot.resume();
        plot.setCursorX(r.cursorX);
        const auto mark = plot.cursorMark();
        ASSERT_TRUE(mark) << r.text;
        EXPECT_EQ(mark->x, r.x);
        EXPECT_EQ(mark->y, static_cast<double>(r.y)); // the value appended, to the bit
        EXPECT_EQ(mark->text, QString::fromLatin1(r.text));
    }
}

TEST_F(Chart, DoubleClickShowsEveryPointUntilResume)
{
    // A pass and a half of the counter in channel 0, one low reading in
    // channel 1.
    for (int i = 0; i < 100000; ++i)
        plot.appendPoint(0, static_cast<quint16>(i), 20.0f + static_cast<float>(i % 100) / 10);
    // Channel 1's one reading at −250 sets the bottom of the fitted Y range.
    plot.appendPoint(1, 500, -250);
    const tav::PlotView tracking = plot.view();
    ASSERT_DOUBLE_EQ(tracking.xSpan, 100);

    // Double-clicking inside the data area fits the view to every held point and pauses.
    QTest::mouseDClick(&plot, Qt::LeftButton, Qt::NoModifier, plot.dataArea().center().toPoint());
    EXPECT_TRUE(plot.isPaused());
    EXPECT_TRUE(button("resumeButton")->isEnabled());
    const tav::PlotView all = plot.view();
    EXPECT_DOUBLE_EQ(all.xMin, 0);
    EXPECT_DOUBLE_EQ(all.xMin + all.xSpan, 65535);
    // Channel 0 tops out at 29.9, so the range is 279.9 and the margin 13.995 each side: Y from
    // −263.995 to 43.895.
    const double top = 20.0f + 9.9f, range = top + 250; // Y with 5 % to spare each side
    EXPECT_DOUBLE_EQ(all.yMin, -250 - 0.05 * range);
    EXPECT_DOUBLE_EQ(all.yMin + all.ySpan, top + 0.05 * range);

    // The view holds while points arrive, as a zoom does; resume returns to
    // the axes, which kept following.
    for (int i = 0; i < 300; ++i)
        plot.appendPoint(0, 34464 + i, 60);
    // The appends continue the counter where the 100000th point left it (100000 − 65536 = 34464),
    // up to 34763.
    EXPECT_DOUBLE_EQ(plot.view().xMin, all.xMin);
    EXPECT_DOUBLE_EQ(plot.view().ySpan, all.ySpan);
    button("resumeButton")->click();
    EXPECT_FALSE(plot.isPaused());
    // Tracking ends at the newest X, 34763, so resuming shows 34663 to 34763.
    EXPECT_DOUBLE_EQ(plot.view().xMin, 34763 - 100);
    EXPECT_DOUBLE_EQ(plot.view().xSpan, 100);
}

TEST_F(Chart, HomeShowsEveryPointAndOtherPlacesAndKeysDoNot)
{
    // Click focus lets a click give the widget the keyboard focus the Home key needs.
    EXPECT_TRUE(plot.focusPolicy() & Qt::ClickFocus);
    // Nothing held: nothing to fit.
    QTest::keyClick(&plot, Qt::Key_Home);
    EXPECT_FALSE(plot.isPaused());

    plot.appendPoint(0, 1000, 25);
    // Ctrl+Home and a double-click on the title, above the data area, both leave the chart
    // tracking.
    QTest::keyClick(&plot, Qt::Key_Home, Qt::ControlModifier);
    QTest::mouseDClick(&plot, Qt::LeftButton, Qt::NoModifier, QPoint(plot.width() / 2, 8)); // on the title
    EXPECT_FALSE(plot.isPaused());

    // A single point keeps the spans, centred on it.
    QTest::keyClick(&plot, Qt::Key_Home);
    EXPECT_TRUE(plot.isPaused());
    const tav::PlotView v = plot.view();
    // The single point at X 1000, Y 25 is centred with spans 100 and 40: X 950 to 1050, Y 5 to 45.
    EXPECT_DOUBLE_EQ(v.xMin, 950);
    EXPECT_DOUBLE_EQ(v.xSpan, 100);
    EXPECT_DOUBLE_EQ(v.yMin, 5);
    EXPECT_DOUBLE_EQ(v.ySpan, 40);
}

// The same test as isRed, on the QRgb that QImage::pixel returns.
bool isRedPixel(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

TEST_F(Chart, AViewOfEverythingDrawsEachPassApart)
{
    // Two passes of the counter at temperatures far apart, each with noise
    // and one spike: drawn per pixel column, not point by point.
    for (int i = 0; i < 2 * 65536; ++i) {
        // Pass 0 reads 10.0 to 10.6 and pass 1 30.0 to 30.6 through i % 7 / 10; i 40000, in pass
        // 0, reads 15.
        const bool second = i >= 65536;
        float y = (second ? 30.0f : 10.0f) + static_cast<float>(i % 7) / 10;
        if (i == 40000)
            y = 15;
        plot.appendPoint(0, static_cast<quint16>(i), y);
    }
    plot.showAll();
    const tav::PlotView v = plot.view();
    QImage image(770, 520, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const tav::PlotPaintStats stats = plot.paintTo(p, QRectF(0, 0, 770, 520));
    p.end();
    EXPECT_EQ(stats.pointsVisited, 0u);
    EXPECT_GT(stats.columnsDrawn, 0u);

    const QRectF area = tav::plotGeometry(plot.model(), v, QRectF(0, 0, 770, 520), 0).dataArea;
    // Maps a value to a pixel row, counting upward from the data area's bottom.
    auto row = [&](double y) { return static_cast<int>(area.bottom() - (y - v.yMin) / v.ySpan * area.height()); };
    auto redIn = [&](int x, double yLo, double yHi) {
        // Searches one pixel beyond the band on each side for rounding and line width.
        for (int y = row(yHi) - 1; y <= row(yLo) + 1; ++y)
            if (isRedPixel(image.pixel(x, y)))
                return true;
        return false;
    };
    const int spikeX = static_cast<int>(area.left() + (40000 - v.xMin) / v.xSpan * area.width());
    // Every seventh column, three pixels inside the data area's edges.
    for (int x = static_cast<int>(area.left()) + 3; x < static_cast<int>(area.right()) - 3; x += 7) {
        EXPECT_TRUE(redIn(x, 10, 10.6)) << x;
        EXPECT_TRUE(redIn(x, 30, 30.6)) << x;
        // Between the passes only the spike's column (and its joins) is drawn.
        if (std::abs(x - spikeX) > 2) {
            EXPECT_FALSE(redIn(x, 16, 29)) << x;
        }
    }
    // After rounding the spike may land a column either side, so any of three columns passes.
    EXPECT_TRUE(redIn(spikeX, 14.9, 15.1) || redIn(spikeX + 1, 14.9, 15.1) || redIn(spikeX - 1, 14.9, 15.1));
}

// A view of many passes draws what each pass drawn alone would: passes that
// lie on pixels drawn already are left out only where nothing of them
// shows.
TEST_F(Chart, OverlaidPassesLookAsEachPassDrawnAlone)
{
    constexpr int kPasses = 12;
    auto reading = [](int pass, int i) {
        // Pass 5 has a gap of NaN readings from i 20001 to 29999.
        if (pass == 5 && i > 20000 && i < 30000)
            return std::numeric_limits<float>::quiet_NaN(); // no reading
        if (pass == 7 && i == 50000)
            return 39.0f; // a spike
        // Noise of a few degrees, so that passes cover one another; one pass
        // far from the others.
        const float noise = static_cast<float>((static_cast<std::uint32_t>(i + pass * 7919) * 2654435761u) >> 24) / 64;
        // Pass 3 lies near 8 degrees; the others overlap near 25.
        const float base = pass == 3 ? 8.0f : 25.0f;
        return base + 0.3f * static_cast<float>(std::sin(i * 2e-5 + pass)) + noise;
    };
    // Both kinds of chart get this fixed view of the whole counter so their pixels compare one for
    // one.
    const tav::PlotView view { 0, 65535, 5, 40 };
    auto redOf = [&](tav::TrendPlot& p) {
        p.setView(view);
        QImage image(770, 520, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        p.paintTo(painter, QRectF(0, 0, 770, 520));
        painter.end();
        // Only the data area is compared, row by row, as a flat vector of red flags.
        const QRect area = tav::plotGeometry(p.model(), view, QRectF(0, 0, 770, 520), 0).dataArea.toRect();
        std::vector<bool> red;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                red.push_back(isRedPixel(image.pixel(x, y)));
        return red;
    };
    for (int pass = 0; pass < kPasses; ++pass)
        for (int i = 0; i < 65536; ++i)
            plot.appendPoint(0, i, reading(pass, i));
    const std::vector<bool> all = redOf(plot);
    std::vector<bool> alone(all.size(), false);
    for (int pass = 0; pass < kPasses; ++pass) {
        // A fresh chart per pass, set up the same way, so its layout matches the overlaid chart's.
        tav::TrendPlot one;
        setUpAsTemperature(one);
        for (int i = 0; i < 65536; ++i)
            one.appendPoint(0, i, reading(pass, i));
        const std::vector<bool> red = redOf(one);
        for (std::size_t k = 0; k < red.size(); ++k)
            alone[k] = alone[k] || red[k];
    }
    // Rules out an empty match: two nearly blank pictures would also compare equal.
    EXPECT_GT(std::count(all.begin(), all.end(), true), 10000);
    EXPECT_EQ(all, alone);
}

TEST_F(Chart, EditSetsAxisRangesAndChannelVisibility)
{
    // editValues lists one title per channel, in channel order.
    tav::PlotEditValues e = plot.editValues();
    ASSERT_EQ(e.channelTitles.size(), 2u);
    EXPECT_EQ(e.channelTitles[1], QStringLiteral("温度2"));
    e.xMin = 500;
    e.xSpan = 250;
    e.yMin = -10;
    e.ySpan = 80;
    e.channelVisible = { true, false };
    // applyEdit writes the ranges to X axis 0 and Y axis 0, hides channel 1 and moves the view to
    // the new X start.
    plot.applyEdit(e);
    EXPECT_DOUBLE_EQ(plot.xAxis(0).min, 500);
    EXPECT_DOUBLE_EQ(plot.xAxis(0).span, 250);
    EXPECT_DOUBLE_EQ(plot.yAxis(0).min, -10);
    EXPECT_DOUBLE_EQ(plot.yAxis(0).span, 80);
    EXPECT_FALSE(plot.channel(1).visible);
    EXPECT_DOUBLE_EQ(plot.view().xMin, 500);

    // A dialog built from the current values reports them back unchanged before any user input.
    tav::PlotEditDialog dialog(plot.editValues());
    EXPECT_EQ(dialog.values().xSpan, 250);
    EXPECT_EQ(dialog.values().channelVisible, (std::vector<bool> { true, false }));
}

TEST_F(Chart, SavesPngAndSvgAndCopiesToTheClipboard)
{
    for (int i = 0; i <= 30; ++i)
        plot.appendPoint(0, i, 25);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("chart.png"));
    const QString svg = dir.filePath(QStringLiteral("chart.svg"));
    // saveImage returns whether it wrote; the PNG keeps the widget's size and its blue top corner.
    ASSERT_TRUE(plot.saveImage(png));
    const QImage loaded(png);
    EXPECT_EQ(loaded.size(), QSize(770, 520));
    EXPECT_GT(loaded.pixelColor(3, 3).blue(), 220);
    // Without an SVG writer (the Windows build) an SVG name is refused, not
    // answered with a raster image under that name.
    ASSERT_EQ(plot.saveImage(svg), tav::svgExportAvailable());
    if (tav::svgExportAvailable()) {
        QFile file(svg);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains("<svg"));
        EXPECT_TRUE(text.contains("width=\"770"));
    } else {
        EXPECT_FALSE(QFile::exists(svg));
    }
    // A folder that does not exist makes the save return false.
    EXPECT_FALSE(plot.saveImage(dir.filePath(QStringLiteral("missing/dir/chart.png"))));

    // The copy button puts a picture of the widget's size on the clipboard.
    button("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(770, 520));
}

TEST_F(Chart, ToolbarHasEverySmallFlatButton)
{
    const char* names[] = { "resumeButton", "pauseButton", "axesModeButton", "zoomInButton", "zoomOutButton",
        "zoomBoxButton", "cursorButton", "editButton", "copyButton", "saveButton", "printButton" };
    // The buttons sit in a container named "Toolbar 1".
    ASSERT_TRUE(plot.findChild<QWidget*>(QStringLiteral("Toolbar 1")));
    for (const char* name : names) {
        QToolButton* b = button(name);
        ASSERT_TRUE(b) << name;
        EXPECT_TRUE(b->autoRaise()) << name;
        // Flat means autoRaise, small means at most 24 pixels high, and each needs a tooltip.
        EXPECT_LE(b->sizeHint().height(), 24) << name;
        EXPECT_FALSE(b->toolTip().isEmpty()) << name;
    }
}

} // namespace

namespace {

TEST_F(Chart, PrintsThePictureOntoThePrintersPage)
{
    for (int i = 0; i <= 30; ++i)
        plot.appendPoint(0, i, 25);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // PDF output to a file lets printing run without a printer; the file must start with the %PDF
    // header.
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("chart.pdf")));
    plot.printTo(printer);
    QFile pdf(printer.outputFileName());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));
    EXPECT_GT(pdf.size(), 2000);
}

TEST_F(Chart, ZoomStopsAtTheLimitsOfTheScale)
{
    // 200 halvings would take a span of 100 far below 1e-9, so the check shows zoom in stops at a
    // limit; the 400 doublings after likewise stop at or below 1e15.
    for (int i = 0; i < 200; ++i)
        plot.zoomIn();
    EXPECT_GE(plot.view().xSpan, 1e-9);
    for (int i = 0; i < 400; ++i)
        plot.zoomOut();
    EXPECT_LE(plot.view().xSpan, 1e15);
    const QImage image = plot.renderImage(); // paints without failing at either end
    EXPECT_FALSE(image.isNull());
}

} // namespace
