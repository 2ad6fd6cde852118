/*
 * Rasterises chart traces into a premultiplied ARGB32 image by storing one colour straight into
 * its pixels, with no blending. line() clips a segment to the image plus a pen margin, then steps
 * along its longer axis in 16.16 fixed point, stamping a pen of lineWidth pixels across that axis;
 * polyline() chains such segments, and verticalBar() fills a rectangle. columnSpan() instead
 * gathers vertical spans as per-column bitmasks of rows, which covered() can query; they reach the
 * image only when flushColumns() paints them and clears the masks.
 */
#include "plot/plotraster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tav {
namespace {

// std::floor and std::ceil are calls into libm on the baseline instruction
// set; these are enough for the clipped pixel coordinates here.
inline double floorFast(double v)
{
    // Truncation toward zero, corrected by one for negative fractions: -2.5 truncates to -2, which
    // is above -2.5, so the result is -3.
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    return t > v ? t - 1 : t;
}

inline double ceilFast(double v)
{
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    // Likewise 2.5 truncates to 2, below 2.5, giving 3; a whole value is returned as it is.
    return t < v ? t + 1 : t;
}

} // namespace

// Draws into the object's own image rather than a caller's buffer.
TraceRaster::TraceRaster(QSize size, const QColor& color, int lineWidth)
    : TraceRaster(m_own, size, color, lineWidth)
{
}

// The colour is premultiplied to match the image format, since pixels are written directly.
TraceRaster::TraceRaster(QImage& buffer, QSize size, const QColor& color, int lineWidth)
    : m_image(buffer)
    , m_pixel(qPremultiply(color.rgba()))
    , m_lineWidth(std::clamp(lineWidth, 1, 16))
{
    // A zero or negative size becomes one pixel, so the image always has pixels.
    size = size.expandedTo(QSize(1, 1));
    // A caller's buffer of the right size and format is reused without reallocating; it is cleared
    // either way.
    if (m_image.size() != size || m_image.format() != QImage::Format_ARGB32_Premultiplied)
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    m_w = m_image.width();
    m_h = m_image.height();
    m_bits = reinterpret_cast<quint32*>(m_image.bits());
    // Rows may be padded, so the stride in 32-bit pixels comes from bytesPerLine rather than the
    // width.
    m_stride = m_image.bytesPerLine() / 4;
}

// Pen offsets: a width of 3 gives first = -1 and covers x-1..x+1; a width of 4 also gives -1 and
// covers x-1..x+2. A vertical line takes its pen along a row, any other along a column.
void TraceRaster::span(int x, int y, bool vertical)
{
    // A pen of lineWidth pixels, centred on the line, across its direction.
    const int first = -(m_lineWidth - 1) / 2;
    if (vertical) {
        if (y < 0 || y >= m_h)
            return;
        quint32* row = m_bits + y * m_stride;
        const int from = std::max(0, x + first), to = std::min(m_w, x + first + m_lineWidth);
        for (int px = from; px < to; ++px)
            row[px] = m_pixel;
    } else {
        if (x < 0 || x >= m_w)
            return;
        const int from = std::max(0, y + first), to = std::min(m_h, y + first + m_lineWidth);
        for (int py = from; py < to; ++py)
            m_bits[py * m_stride + x] = m_pixel;
    }
}

void TraceRaster::line(QPointF a, QPointF b)
{
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
        return;
    // Clip to the layer (with a pen's margin) first, so that a segment
    // reaching far outside costs no more than its visible part.
    const double margin = m_lineWidth + 1;
    const double xmin = -margin, ymin = -margin, xmax = m_w + margin, ymax = m_h + margin;
    // Clipping by line parameter: t0 and t1 bound the visible part of a to b. Edges the segment
    // enters (p < 0) raise t0, edges it leaves lower t1. A segment parallel to an edge (p == 0) is
    // dropped when it lies outside it (q < 0).
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    auto inside = [&](QPointF q) { return q.x() >= xmin && q.x() <= xmax && q.y() >= ymin && q.y() <= ymax; };
    if (!inside(a) || !inside(b)) {
        const double p[4] = { -dx, dx, -dy, dy };
        const double q[4] = { a.x() - xmin, xmax - a.x(), a.y() - ymin, ymax - a.y() };
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0)
                    return;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1)
                return;
        }
    }
    const double x0 = a.x() + t0 * dx, y0 = a.y() + t0 * dy;
    const double x1 = a.x() + t1 * dx, y1 = a.y() + t1 * dy;
    const double ddx = x1 - x0, ddy = y1 - y0;
    const bool xMajor = std::fabs(ddx) >= std::fabs(ddy);
    // Unit steps along the longer axis; the loops run steps + 1 times, so both ends are drawn.
    // From (0.5, 0.5) to (10.2, 3), the 9.7 pixels in x give 10 steps.
    const int steps = static_cast<int>(ceilFast(std::max(std::fabs(ddx), std::fabs(ddy))));
    // 16.16 fixed point; an arithmetic shift floors negative values as well.
    constexpr double kOne = 65536.0;
    std::int64_t fx = static_cast<std::int64_t>(floorFast(x0 * kOne));
    // For example, x0 = -0.25 gives -16384, and shifting right by 16 yields pixel -1.
    std::int64_t fy = static_cast<std::int64_t>(floorFast(y0 * kOne));
    // Only when the clipped ends coincide: a single pen stamp, as polyline() asks for a lone
    // point.
    if (steps == 0) {
        span(static_cast<int>(fx >> 16), static_cast<int>(fy >> 16), false);
        return;
    }
    const double perStep = kOne / steps;
    const std::int64_t stepX = static_cast<std::int64_t>(ddx * perStep);
    const std::int64_t stepY = static_cast<std::int64_t>(ddy * perStep);
    // Most segments lie well inside the layer: write them without a bounds
    // check per pixel.
    const int pen = m_lineWidth;
    const double lo = pen + 1.0;
    // Both ends at least pen + 1 pixels from every edge keep each stamped pen inside the image.
    if (std::min(x0, x1) >= lo && std::max(x0, x1) < m_w - lo && std::min(y0, y1) >= lo
        && std::max(y0, y1) < m_h - lo) {
        const int first = -(pen - 1) / 2;
        if (xMajor) {
            for (int s = 0; s <= steps; ++s) {
                quint32* p = m_bits + ((fy >> 16) + first) * m_stride + (fx >> 16);
                for (int k = 0; k < pen; ++k, p += m_stride)
                    *p = m_pixel;
                fx += stepX;
                fy += stepY;
            }
        } else {
            for (int s = 0; s <= steps; ++s) {
                quint32* p = m_bits + (fy >> 16) * m_stride + (fx >> 16) + first;
                for (int k = 0; k < pen; ++k)
                    p[k] = m_pixel;
                fx += stepX;
                fy += stepY;
            }
        }
        return;
    }
    // Near the edges, span() clips each stamp to the image.
    for (int s = 0; s <= steps; ++s) {
        span(static_cast<int>(fx >> 16), static_cast<int>(fy >> 16), !xMajor);
        fx += stepX;
        fy += stepY;
    }
}

void TraceRaster::verticalBar(qreal x, qreal y0, qreal y1)
{
    if (!std::isfinite(x) || !std::isfinite(y0) || !std::isfinite(y1))
        return;
    if (y0 > y1)
        std::swap(y0, y1);
    const int first = -(m_lineWidth - 1) / 2;
    // Columns floor(x)+first onward for lineWidth pixels; rows floor(y0) through floor(y1)
    // inclusive, both clipped to the image.
    const int left = std::max(0, static_cast<int>(std::floor(x)) + first);
    const int right = std::min(m_w, static_cast<int>(std::floor(x)) + first + m_lineWidth);
    const int top = std::max(0, static_cast<int>(std::floor(y0)));
    const int bottom = std::min(m_h - 1, static_cast<int>(std::floor(y1)));
    for (int y = top; y <= bottom; ++y) {
        quint32* row = m_bits + y * m_stride;
        for (int px = left; px < right; ++px)
            row[px] = m_pixel;
    }
}

void TraceRaster::columnSpan(qreal x, qreal y0, qreal y1)
{
    // The negated range test also rejects a NaN x.
    if (!(x >= 0 && x < m_w) || !std::isfinite(y0) || !std::isfinite(y1))
        return;
    if (y0 > y1)
        std::swap(y0, y1);
    if (y1 < 0 || y0 >= m_h)
        return;
    const int top = y0 < 0 ? 0 : static_cast<int>(y0); // y0 >= 0: truncation is floor
    const int bottom = std::min(m_h - 1, static_cast<int>(y1));
    // The masks are allocated at the first span: one 64-bit word per 64 rows, rounded up, for each
    // column; 100 rows take 2 words.
    if (m_cover.empty()) {
        m_words = (m_h + 63) / 64;
        m_cover.assign(static_cast<std::size_t>(m_words) * static_cast<std::size_t>(m_w), 0);
    }
    const int column = static_cast<int>(x);
    // While m_coverTo is below m_coverFrom no column is gathered, and the first column sets both
    // ends.
    m_coverFrom = m_coverTo < m_coverFrom ? column : std::min(m_coverFrom, column);
    m_coverTo = std::max(m_coverTo, column);
    quint64* words = m_cover.data() + static_cast<std::size_t>(column) * static_cast<std::size_t>(m_words);
    const int firstWord = top >> 6, lastWord = bottom >> 6;
    // Rows 70 to 130 fall in words 1 and 2: fromTop keeps bits 6..63 of word 1 (rows 70..127),
    // toBottom bits 0..2 of word 2 (rows 128..130).
    const quint64 fromTop = ~quint64 { 0 } << (top & 63), toBottom = ~quint64 { 0 } >> (63 - (bottom & 63));
    if (firstWord == lastWord) {
        words[firstWord] |= fromTop & toBottom;
        return;
    }
    words[firstWord] |= fromTop;
    for (int k = firstWord + 1; k < lastWord; ++k)
        words[k] = ~quint64 { 0 };
    words[lastWord] |= toBottom;
}

bool TraceRaster::covered(int x0, int x1, int y0, int y1) const
{
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_w - 1);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, m_h - 1);
    // A rectangle that lies wholly outside the image has nothing left to cover, so it counts as
    // covered.
    if (x0 > x1 || y0 > y1)
        return true;
    if (x0 < m_coverFrom || x1 > m_coverTo)
        return false; // no bits outside the columns gathered
    const int firstWord = y0 >> 6, lastWord = y1 >> 6;
    const quint64 fromTop = ~quint64 { 0 } << (y0 & 63), toBottom = ~quint64 { 0 } >> (63 - (y1 & 63));
    for (int x = x0; x <= x1; ++x) {
        const quint64* words = m_cover.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(m_words);
        if (firstWord == lastWord) {
            if ((words[firstWord] & fromTop & toBottom) != (fromTop & toBottom))
                return false;
            continue;
        }
        if ((words[firstWord] & fromTop) != fromTop || (words[lastWord] & toBottom) != toBottom)
            return false;
        for (int k = firstWord + 1; k < lastWord; ++k)
            if (words[k] != ~quint64 { 0 })
                return false;
    }
    return true;
}

void TraceRaster::flushColumns()
{
    const int first = -(m_lineWidth - 1) / 2;
    for (int column = m_coverFrom; column <= m_coverTo; ++column) {
        quint64* words = m_cover.data() + static_cast<std::size_t>(column) * static_cast<std::size_t>(m_words);
        const int left = std::max(0, column + first), right = std::min(m_w, column + first + m_lineWidth);
        // Words are zeroed as they are read, so the next gathering starts from empty masks.
        for (int k = 0; k < m_words; ++k) {
            quint64 bits = words[k];
            words[k] = 0;
            while (bits != 0) {
                const int from = std::countr_zero(bits);
                // Each pass paints one run of set rows: bits 0b01110000 give from = 4 and length =
                // 3, rows k*64+4 to k*64+6. The pen widens the run across neighbouring columns, as
                // in span().
                const int length = std::countr_one(bits >> from);
                for (int y = k * 64 + from; y < k * 64 + from + length; ++y) {
                    quint32* row = m_bits + y * m_stride;
                    for (int px = left; px < right; ++px)
                        row[px] = m_pixel;
                }
                // Bits below the run's end are cleared; a run reaching bit 63 ends the word, as
                // shifting a 64-bit value by 64 is undefined.
                bits = from + length >= 64 ? 0 : bits & (~quint64 { 0 } << (from + length));
            }
        }
    }
    // The range is left empty, so covered() answers false until spans are gathered again.
    m_coverFrom = 0;
    m_coverTo = -1;
}

void TraceRaster::polyline(const QPointF* points, std::size_t count)
{
    // A lone point draws as a dot; zero points draw nothing.
    if (count == 1)
        line(points[0], points[0]);
    for (std::size_t i = 1; i < count; ++i)
        line(points[i - 1], points[i]);
}

} // namespace tav
