/*
 * Draws a value as one sign place and four seven-segment digit places, stretched to fill the
 * widget inside its margin. setValue and setPrecision go through refresh, which recomputes the
 * places with sevenSegmentPlaces and stores them, but repaints only when the text with the
 * locale's decimal point changes. paintEvent then draws from the stored places. segmentsOf turns
 * each place's character into a mask of lit segments, and SegmentPainter fills each segment
 * rectangle in the lit colour or the dimmed unlit colour, so unlit segments stay faintly visible.
 */
#include "sevensegment/sevensegmentdisplay.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace tav {
namespace {

// Segment bits: a top, b upper right, c lower right, d bottom, e lower left,
// f upper left, g middle.
enum : unsigned { A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64 };

// Digits index the table by their value; '-' (the overflow mark) lights only the middle segment;
// anything else, such as the blank ' ', lights none.
unsigned segmentsOf(QChar ch)
{
    static constexpr unsigned kDigits[10] = {
        A | B | C | D | E | F,
        B | C,
        A | B | G | E | D,
        A | B | G | C | D,
        F | G | B | C,
        A | F | G | C | D,
        A | F | G | E | D | C,
        A | B | C,
        A | B | C | D | E | F | G,
        A | B | C | D | F | G,
    };
    if (ch.isDigit())
        return kDigits[ch.digitValue()];
    if (ch == QLatin1Char('-'))
        return G;
    return 0;
}

struct SegmentPainter {
    QPainter& p;
    QColor on, off;

    void fill(const QRectF& r, bool lit) { p.fillRect(r, lit ? on : off); }

    void digit(const QRectF& r, unsigned lit)
    {
        // The bar thickness is a fifth of the shorter side, at least one pixel; for the natural 10
        // x 18 place t = 2, s = 0.3 and innerW = 5.4.
        const qreal t = std::max<qreal>(1.0, std::min(r.width(), r.height()) * 0.2);
        const qreal halfH = r.height() / 2;
        const qreal s = t * 0.15; // a hairline gap between neighbouring segments
        const qreal innerW = r.width() - 2 * t - 2 * s;
        const qreal upperH = halfH - t * 1.5 - 2 * s;
        const qreal l = r.left(), top = r.top(), rt = r.right() - t;
        fill(QRectF(l + t + s, top, innerW, t), lit & A);
        fill(QRectF(rt, top + t + s, t, upperH + t / 2), lit & B);
        fill(QRectF(rt, top + halfH + t / 2 + s, t, upperH + t / 2), lit & C);
        fill(QRectF(l + t + s, r.bottom() - t, innerW, t), lit & D);
        fill(QRectF(l, top + halfH + t / 2 + s, t, upperH + t / 2), lit & E);
        fill(QRectF(l, top + t + s, t, upperH + t / 2), lit & F);
        fill(QRectF(l + t + s, top + halfH - t / 2, innerW, t), lit & G);
    }

    // The horizontal bar is lit for both signs; the vertical halves are lit only for plus and stop
    // a small gap short of the bar.
    void sign(const QRectF& r, bool plus)
    {
        const qreal t = std::max<qreal>(1.0, std::min(r.width(), r.height()) * 0.2);
        const qreal cy = r.center().y();
        const qreal cx = r.center().x();
        const qreal arm = std::min(r.width() / 2, r.height() / 2);
        fill(QRectF(r.left(), cy - t / 2, r.width(), t), true);
        // The vertical bar of the plus, as long as the horizontal one.
        fill(QRectF(cx - t / 2, cy - arm, t, arm - t / 2 - t * 0.15), plus);
        fill(QRectF(cx - t / 2, cy + t / 2 + t * 0.15, t, arm - t / 2 - t * 0.15), plus);
    }
};

} // namespace

SevenSegmentDisplay::SevenSegmentDisplay(QWidget* parent)
    : QWidget(parent)
{
    // paintEvent fills its whole rectangle black first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Sets the text and accessible name for the initial value 0 before any setValue.
    refresh();
}

void SevenSegmentDisplay::setValue(double value)
{
    m_value = value;
    refresh();
}

void SevenSegmentDisplay::setPrecision(int precision)
{
    if (precision == m_precision)
        return;
    m_precision = precision;
    // With the default constants this fits the widget to 84 x 28.
    if (m_autoSize)
        resize(sizeHint());
    refresh();
}

void SevenSegmentDisplay::setSegmentColor(const QColor& color)
{
    if (color == m_segmentColor)
        return;
    m_segmentColor = color;
    update();
}

QColor SevenSegmentDisplay::offSegmentColor() const
{
    // For lime (0, 255, 0) this gives (0, 85, 0).
    return QColor(m_segmentColor.red() / 3, m_segmentColor.green() / 3, m_segmentColor.blue() / 3);
}

QSize SevenSegmentDisplay::sizeHint() const
{
    // 5 places x (10 + 6) - 6 + 2 x 5 = 84 wide, 18 + 2 x 5 = 28 high.
    return QSize(kPlaces * (kPlaceWidth + kPlaceGap) - kPlaceGap + 2 * kMargin, kPlaceHeight + 2 * kMargin);
}

void SevenSegmentDisplay::refresh()
{
    SevenSegmentPlaces places = sevenSegmentPlaces(m_value, m_precision);
    const QString text = places.text(QLocale().decimalPoint()); // the user's separator, as the log uses
    m_places = places;
    // m_places is always stored, but a repaint follows only when the text differs.
    if (text != m_text) {
        m_text = text;
        setAccessibleName(m_text);
        update();
    }
}

void SevenSegmentDisplay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);

    // The five places fill the area inside the margin, whatever its size.
    const qreal naturalW = kPlaces * (kPlaceWidth + kPlaceGap) - kPlaceGap;
    // Only the width is scaled: a 119-wide widget gives sx = (119 - 10) / 74, about 1.47, while
    // each place takes the full inner height.
    const qreal sx = std::max<qreal>(0.0, width() - 2 * kMargin) / naturalW;
    const qreal h = std::max<qreal>(0.0, height() - 2 * kMargin);
    // A widget no wider or taller than both margins shows only black.
    if (sx <= 0 || h <= 0)
        return;
    // Place 0 is the sign, and places 1 to 4 are the digits; the gaps scale with sx as well.
    auto place
        = [&](int i) { return QRectF(kMargin + i * (kPlaceWidth + kPlaceGap) * sx, kMargin, kPlaceWidth * sx, h); };

    SegmentPainter seg { p, m_segmentColor, offSegmentColor() };
    seg.sign(place(0), m_places.sign == QLatin1Char('+'));
    for (int i = 0; i < SevenSegmentPlaces::kDigitPlaces; ++i)
        seg.digit(place(i + 1), segmentsOf(m_places.digits[static_cast<std::size_t>(i)]));

    // The decimal mark sits at the foot of the gap before its place.
    if (m_precision > 0) {
        // With precision 1, markPlace is 3, so the dot sits in the gap before place 4, the last
        // digit; clamping to 3 follows the model's precision range.
        const int markPlace = SevenSegmentPlaces::kDigitPlaces - std::min(m_precision, 3);
        const QRectF r = place(markPlace + 1);
        const qreal d = std::max<qreal>(1.0, std::min(r.width(), r.height()) * 0.2);
        const qreal cx = r.left() - kPlaceGap * sx / 2;
        // The dot is unlit during overflow, when markBefore stays -1.
        seg.fill(QRectF(cx - d / 2, r.bottom() - d, d, d), m_places.markBefore >= 0);
    }
}

} // namespace tav
