#pragma once
// A fast, non-antialiased line rasteriser for dense traces: when a view holds
// thousands of points (many passes of the sample counter overlaid, or a view
// of everything), stroking them through QPainter costs microseconds a
// segment, while setting the few pixels each short segment covers costs
// nanoseconds. The layer is composited over the chart in one drawImage.
#include <QColor>
#include <QImage>
#include <QPointF>

#include <vector>

namespace tav {

class TraceRaster {
public:
    // A transparent layer of `size` pixels; lines are `lineWidth` pixels
    // thick in `color`.
    TraceRaster(QSize size, const QColor& color, int lineWidth);
    // The same on `buffer`, which is reallocated only when its size differs
    // (repaints of one chart reuse one layer).
    TraceRaster(QImage& buffer, QSize size, const QColor& color, int lineWidth);

    // Segments between consecutive points; a point with a NaN coordinate
    // breaks the line. Coordinates are in the layer's pixels.
    void polyline(const QPointF* points, std::size_t count);
    void line(QPointF a, QPointF b);
    // A vertical stroke at `x` from y0 to y1 (either order).
    void verticalBar(qreal x, qreal y0, qreal y1);
    // The same stroke, gathered by pixel column and drawn by flushColumns():
    // where many traces overlap (the passes of a wrapped counter in a view of
    // everything) each pixel is written once, so the cost is bounded by the
    // layer's pixels rather than by the number of traces.
    void columnSpan(qreal x, qreal y0, qreal y1);
    void flushColumns();
    // Whether the gathered strokes cover rows y0..y1 of every pixel column
    // x0..x1 (what lies outside the layer counts as covered).
    bool covered(int x0, int x1, int y0, int y1) const;

    // The layer; strokes gathered by columnSpan appear after flushColumns().
    const QImage& image() const { return m_image; }

private:
    void span(int x, int y, bool vertical);

    QImage m_own;
    QImage& m_image;
    quint32 m_pixel;
    int m_lineWidth;
    int m_w;
    int m_h;
    quint32* m_bits;
    qsizetype m_stride;
    // One bit a pixel, column by column (m_words a column): the rows that
    // gathered strokes cover. Columns m_coverFrom..m_coverTo hold bits.
    std::vector<quint64> m_cover;
    int m_words = 0;
    int m_coverFrom = 0;
    int m_coverTo = -1;
};

} // namespace tav
