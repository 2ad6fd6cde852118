#include "plot/plotmodel.h"

#include <cmath>

namespace tav {
namespace {

template <class T> QString nextName(const std::vector<T>& items, const QString& word)
{
    int highest = 0;
    const QString prefix = word + QLatin1Char(' ');
    for (const T& item : items) {
        if (!item.name.startsWith(prefix))
            continue;
        bool ok = false;
        const int n = item.name.mid(prefix.size()).toInt(&ok);
        if (ok)
            highest = std::max(highest, n);
    }
    return prefix + QString::number(highest + 1);
}

PlotFont arial(int pixelSize, bool bold) { return { QStringLiteral("Arial"), pixelSize, 0, bold }; }

PlotFont sansSerif11() { return { QStringLiteral("MS Sans Serif"), 11, 0, false }; }

PlotAxis newXAxis(const QString& name)
{
    PlotAxis a;
    a.name = name;
    a.title = name;
    a.trackingStyle = TrackingStyle::ScrollSmooth;
    a.trackingAlignFirst = true;
    a.titleFont = { QStringLiteral("Arial"), 0, 10, true };
    a.labelsFont = sansSerif11();
    return a;
}

} // namespace

namespace {

// The rules themselves, for a finite value, inline: a replay applies them to
// millions of points. The window keeps its span and slides to the value.
inline void scrollSmooth(double& min, double span, double value)
{
    if (value > min + span)
        min = value - span;
    else if (value < min)
        min = value;
}

// The window grows to take the value in.
inline void scaleMinMax(double& min, double& span, double value)
{
    if (value > min + span)
        span = value - min;
    else if (value < min)
        min = value;
}

inline void follow(PlotAxis& axis, double value)
{
    if (!std::isfinite(value))
        return;
    switch (axis.trackingStyle) {
    case TrackingStyle::ScrollSmooth:
        if (axis.trackingAlignFirst && !axis.firstValueSeen && (value < axis.min || value > axis.max()))
            axis.min = value;
        scrollSmooth(axis.min, axis.span, value);
        break;
    case TrackingStyle::ScaleMinMax:
        scaleMinMax(axis.min, axis.span, value);
        break;
    }
    axis.firstValueSeen = true;
}

// follow() for the points of `range` in order, `value` picking X or Y: the
// rule is chosen once, and the axis kept in registers.
template <class Value> void followAll(PlotAxis& axis, const PlotPoints& points, PlotPoints::Range range, Value value)
{
    // Until a first value is seen, the general rule.
    std::size_t i = range.begin;
    for (; i < range.end && !axis.firstValueSeen; ++i)
        follow(axis, value(points.x(i), points.y(i)));
    if (i == range.end)
        return;
    double min = axis.min, span = axis.span;
    switch (axis.trackingStyle) {
    case TrackingStyle::ScrollSmooth:
        points.forEach({i, range.end}, [&](double x, double y) {
            if (const double v = value(x, y); std::isfinite(v))
                scrollSmooth(min, span, v);
        });
        break;
    case TrackingStyle::ScaleMinMax:
        points.forEach({i, range.end}, [&](double x, double y) {
            if (const double v = value(x, y); std::isfinite(v))
                scaleMinMax(min, span, v);
        });
        break;
    }
    axis.min = min;
    axis.span = span;
}

} // namespace

void followValue(PlotAxis& axis, double value)
{
    follow(axis, value);
}

PlotModel::PlotModel()
{
    titleText = QStringLiteral("Untitled");
    titleFont = arial(19, true);
    legendFont = sansSerif11();

    PlotAxis y;
    y.name = QStringLiteral("Y-Axis 1");
    y.title = y.name;
    y.trackingStyle = TrackingStyle::ScaleMinMax;
    y.titleFont = arial(13, true);
    y.labelsFont = sansSerif11();
    m_yAxes.push_back(y);
    m_xAxes.push_back(newXAxis(QStringLiteral("X-Axis 1")));
    addChannel();
}

int PlotModel::addChannel()
{
    PlotChannel c;
    c.name = nextName(m_channels, QStringLiteral("Channel"));
    c.titleText = c.name;
    if (!m_channels.empty()) {
        // A colour of the chart's own; the only channel is red.
        static constexpr PlotColor kColors[]
            = { { 0, 0, 255 }, { 0, 255, 0 }, { 0, 255, 255 }, { 255, 0, 255 }, kPlotYellow, kPlotWhite };
        c.color = kColors[(m_channels.size() - 1) % std::size(kColors)];
    }
    if (!m_xAxes.empty())
        c.xAxisName = m_xAxes.front().name;
    m_channels.push_back(std::move(c));
    return channelCount() - 1;
}

int PlotModel::addXAxis()
{
    m_xAxes.push_back(newXAxis(nextName(m_xAxes, QStringLiteral("X-Axis"))));
    return xAxisCount() - 1;
}

PlotAxis* PlotModel::findXAxis(const QString& name)
{
    for (PlotAxis& a : m_xAxes)
        if (a.name == name)
            return &a;
    return nullptr;
}

PlotAxis* PlotModel::findYAxis(const QString& name)
{
    if (name.isEmpty())
        return m_yAxes.empty() ? nullptr : &m_yAxes.front();
    for (PlotAxis& a : m_yAxes)
        if (a.name == name)
            return &a;
    return nullptr;
}

const PlotAxis* PlotModel::xAxisOf(const PlotChannel& c) const
{
    return const_cast<PlotModel*>(this)->findXAxis(c.xAxisName);
}

const PlotAxis* PlotModel::yAxisOf(const PlotChannel& c) const
{
    return const_cast<PlotModel*>(this)->findYAxis(c.yAxisName);
}

int PlotModel::channelIndex(const QString& name) const
{
    for (int i = 0; i < channelCount(); ++i)
        if (m_channels[static_cast<std::size_t>(i)].name == name)
            return i;
    return -1;
}

void PlotModel::appendPoint(int channelIndex, double x, double y)
{
    PlotChannel& c = channel(channelIndex);
    // The axis follows the value drawn, which is the one appended whenever
    // that is a single precision reading.
    const double kept = c.points.append(x, y);
    if (c.xAxisTrackingEnabled)
        if (PlotAxis* ax = findXAxis(c.xAxisName))
            followValue(*ax, x);
    if (c.yAxisTrackingEnabled)
        if (PlotAxis* ay = findYAxis(c.yAxisName))
            followValue(*ay, kept);
}

void PlotModel::appendPoints(int channelIndex, PlotPoints&& points)
{
    PlotChannel& c = channel(channelIndex);
    const std::size_t from = c.points.size();
    c.points.append(std::move(points));
    PlotAxis* ax = c.xAxisTrackingEnabled ? findXAxis(c.xAxisName) : nullptr;
    PlotAxis* ay = c.yAxisTrackingEnabled ? findYAxis(c.yAxisName) : nullptr;
    if (!ax && !ay)
        return;
    // Axis by axis, each rule applied to every point in turn; the X and Y
    // axes are apart, so this is the order appendPoint gives.
    const PlotPoints::Range added{from, c.points.size()};
    if (ax)
        followAll(*ax, c.points, added, [](double x, double) { return x; });
    if (ay)
        followAll(*ay, c.points, added, [](double, double y) { return y; });
}

std::optional<std::size_t> PlotModel::nearestPoint(int channelIndex, double x, double xLo, double xHi) const
{
    const PlotPoints& pts = channel(channelIndex).points;
    std::optional<std::size_t> best;
    double bestDistance = 0;
    auto consider = [&](std::size_t i) {
        const double d = std::fabs(pts.x(i) - x);
        if (!best || d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    };
    for (const PlotPoints::Range& r : pts.visible(xLo, xHi)) {
        const std::size_t at = pts.lowerBound(r, x);
        // The last point left of x and the first at or right of it; of equal
        // X values the latest, so take the end of the equal stretch.
        if (at > r.begin)
            consider(at - 1);
        if (at < r.end)
            consider(pts.upperBound({ at, r.end }, pts.x(at)) - 1);
    }
    return best;
}

std::optional<PlotModel::Bounds> PlotModel::dataBounds() const
{
    std::optional<Bounds> b;
    for (const PlotChannel& c : m_channels) {
        if (!c.visible || !xAxisOf(c) || !yAxisOf(c))
            continue;
        const auto cb = c.points.finiteBounds();
        if (!cb)
            continue;
        if (!b) {
            b = cb;
            continue;
        }
        b->xMin = std::min(b->xMin, cb->xMin);
        b->xMax = std::max(b->xMax, cb->xMax);
        b->yMin = std::min(b->yMin, cb->yMin);
        b->yMax = std::max(b->yMax, cb->yMax);
    }
    return b;
}

std::size_t PlotModel::bytesUsed() const
{
    std::size_t total = sizeof(*this);
    for (const PlotChannel& c : m_channels)
        total += c.points.bytesUsed();
    return total;
}

} // namespace tav
