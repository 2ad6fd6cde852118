/*
 * Wraps a PlotModel in a widget that paints it with paintPlot and lets the operator freeze, zoom,
 * pan, read and export it. The ranges in view come from view(). While tracking, it reads axis 0 of
 * X and Y from the model, whose axes follow incoming points. While paused, it returns m_view, the
 * frozen or operator-chosen ranges. Every zoom and pan goes through setView, which checks the
 * ranges, stores them and pauses, so the chosen view holds while data keeps arriving. syncButtons
 * mirrors the pause state, mouse mode and cursor flag into the toolbar after each change.
 */
#include "plot/trendplot.h"

#include "plot/plotsvg.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRubberBand>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace tav {

TrendPlot::TrendPlot(QWidget* parent)
    : QWidget(parent)
    , m_toolbar(new PlotToolbar(this))
{
    // Tells Qt that paintEvent covers every pixel, so Qt skips clearing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, which is exactly the drag
    // case mouseMoveEvent handles.
    setMouseTracking(false);
    // A click gives the chart the keyboard (for Home); Tab passes it by, so
    // the window's tab order stays as laid out.
    setFocusPolicy(Qt::ClickFocus);
    // The toolbar overlays the top-left corner; topInset keeps the chart's drawing below it.
    m_toolbar->move(0, 0);
    m_toolbar->adjustSize();
    connect(m_toolbar, &PlotToolbar::clicked, this, &TrendPlot::onToolbar);
    // Sets the initial enabled and checked states: Pause enabled, Resume disabled, nothing
    // checked.
    syncButtons();
}

void TrendPlot::setTitleText(const QString& text)
{
    m_model.titleText = text;
    update();
}

void TrendPlot::removeAllChannels()
{
    m_model.removeAllChannels();
    update();
}

void TrendPlot::removeAllXAxes()
{
    m_model.removeAllXAxes();
    update();
}

int TrendPlot::addChannel()
{
    const int i = m_model.addChannel();
    update();
    return i;
}

int TrendPlot::addXAxis()
{
    const int i = m_model.addXAxis();
    update();
    return i;
}

void TrendPlot::appendPoint(int channel, double x, double y)
{
    m_model.appendPoint(channel, x, y);
    // update() does nothing for a hidden chart either, at the cost of a call:
    // a replay appends millions of points.
    if (isVisible())
        update();
}

void TrendPlot::appendPoints(int channel, PlotPoints&& points)
{
    m_model.appendPoints(channel, std::move(points));
    update();
}

// Axes that exist override m_view's ranges one direction at a time, so a model with no axes still
// yields m_view's ranges.
PlotView TrendPlot::view() const
{
    if (m_paused)
        return m_view;
    PlotView v = m_view;
    if (m_model.xAxisCount() > 0) {
        v.xMin = m_model.xAxis(0).min;
        v.xSpan = m_model.xAxis(0).span;
    }
    if (m_model.yAxisCount() > 0) {
        v.yMin = m_model.yAxis(0).min;
        v.ySpan = m_model.yAxis(0).span;
    }
    return v;
}

void TrendPlot::pause()
{
    if (!m_paused) {
        // The snapshot must be taken before m_paused is set, or view() would return the old
        // m_view. A second pause keeps the first snapshot.
        m_view = view();
        m_paused = true;
    }
    syncButtons();
    update();
}

void TrendPlot::resume()
{
    m_paused = false;
    syncButtons();
    update();
}

void TrendPlot::setView(const PlotView& v)
{
    // Zooming stops where the scale would lose its digits or its range.
    auto usable = [](double min, double span) {
        // For example, a span of 1e-10 after repeated zoom-ins is refused, and the view stays at
        // its last accepted span. NaN or infinite values are refused too.
        return std::isfinite(min) && std::isfinite(span) && span >= 1e-9 && span <= 1e15 && std::fabs(min) <= 1e15;
    };
    if (!usable(v.xMin, v.xSpan) || !usable(v.yMin, v.ySpan))
        return;
    m_view = v;
    // Any accepted view pauses the chart, so tracking no longer moves it.
    m_paused = true;
    syncButtons();
    update();
}

void TrendPlot::showAll()
{
    // Without any finite point there are no bounds, and the view is left as it is.
    const auto b = m_model.dataBounds();
    if (!b)
        return;
    const PlotView current = view();
    // A single value keeps the current span, centred on it.
    auto fit = [](double lo, double hi, double margin, double currentSpan, double& min, double& span) {
        if (hi > lo) {
            // For example, X from 10 to 20 with margin 0 gives min 10 and span 10. Y from 0 to 100
            // with margin 0.05 gives min -5 and span 110.
            min = lo - (hi - lo) * margin;
            span = (hi - lo) * (1 + 2 * margin);
        } else {
            // For example, all Y equal to 3 with a current span of 10 gives min -2 and span 10.
            min = lo - currentSpan / 2;
            span = currentSpan;
        }
    };
    PlotView v;
    fit(b->xMin, b->xMax, 0.0, current.xSpan, v.xMin, v.xSpan);
    fit(b->yMin, b->yMax, 0.05, current.ySpan, v.yMin, v.ySpan);
    // setView may still refuse the fit, for instance a range wider than 1e15, leaving the view
    // unchanged.
    setView(v);
}

void TrendPlot::zoomBy(double factor, const QPointF& pixelCentre)
{
    const PlotView v = view();
    const QRectF area = dataArea();
    // fx and fy are the centre's fraction across the data area, with Y measured up from the
    // bottom. A zero-sized area falls back to its middle.
    const double fx = area.width() > 0 ? (pixelCentre.x() - area.left()) / area.width() : 0.5;
    const double fy = area.height() > 0 ? (area.bottom() - pixelCentre.y()) / area.height() : 0.5;
    const double cx = v.xMin + fx * v.xSpan, cy = v.yMin + fy * v.ySpan;
    PlotView z = v;
    z.xSpan = v.xSpan / factor;
    z.ySpan = v.ySpan / factor;
    // The data point under the centre stays put. For example, xMin 0, span 100, fx 0.25 and factor
    // 2 give cx 25, a new span of 50 and a new xMin of 12.5.
    z.xMin = cx - fx * z.xSpan;
    z.yMin = cy - fy * z.ySpan;
    setView(z);
}

void TrendPlot::zoomIn() { zoomBy(2.0, dataArea().center()); }

void TrendPlot::zoomOut() { zoomBy(0.5, dataArea().center()); }

void TrendPlot::panByPixels(const QPointF& delta)
{
    const QRectF area = dataArea();
    if (area.width() <= 0 || area.height() <= 0)
        return;
    PlotView v = view();
    // Dragging right moves the data right, so xMin falls. Pixel Y grows downward, so a downward
    // drag raises yMin. For example, 50 px right on a 500 px area with span 100 lowers xMin by 10.
    v.xMin -= delta.x() * v.xSpan / area.width();
    v.yMin += delta.y() * v.ySpan / area.height();
    setView(v);
}

void TrendPlot::zoomToPixelRect(const QRect& rect)
{
    const QRectF area = dataArea();
    // The rectangle is clipped to the data area. Under 3 px in either direction is ignored, so a
    // click without a drag does not zoom.
    const QRectF r = QRectF(rect.normalized()).intersected(area);
    if (r.width() < 3 || r.height() < 3)
        return;
    const PlotView v = view();
    PlotView z;
    z.xMin = v.xMin + (r.left() - area.left()) / area.width() * v.xSpan;
    z.xSpan = r.width() / area.width() * v.xSpan;
    // Y is measured up from the area's bottom, so the rectangle's bottom edge becomes the new
    // yMin.
    z.yMin = v.yMin + (area.bottom() - r.bottom()) / area.height() * v.ySpan;
    z.ySpan = r.height() / area.height() * v.ySpan;
    setView(z);
}

void TrendPlot::setMouseMode(MouseMode mode)
{
    m_mouseMode = mode;
    syncButtons();
}

void TrendPlot::setCursorEnabled(bool on)
{
    m_cursorEnabled = on;
    // The first enable puts the cursor at the middle of the view; enabling it again keeps its
    // earlier X.
    if (on && !m_cursorX) {
        const PlotView v = view();
        m_cursorX = v.xMin + v.xSpan / 2;
    }
    syncButtons();
    update();
}

void TrendPlot::setCursorX(double x)
{
    m_cursorX = x;
    update();
}

std::optional<PlotCursorMark> TrendPlot::cursorMark() const
{
    if (!m_cursorEnabled || !m_cursorX)
        return std::nullopt;
    const int channel = m_model.channelIndex(m_model.cursorChannelName);
    if (channel < 0)
        return std::nullopt;
    const PlotView v = view();
    // The search is limited to the visible X range, so a cursor outside the view shows no mark.
    const auto i = m_model.nearestPoint(channel, *m_cursorX, v.xMin, v.xMin + v.xSpan);
    if (!i)
        return std::nullopt;
    const PlotPoints& pts = m_model.channel(channel).points;
    PlotCursorMark mark;
    mark.x = pts.x(*i);
    mark.y = pts.y(*i);
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // X gets 10 significant digits and Y gets 7, in the system locale without group separators.
    mark.text = QStringLiteral("X: %1  Y: %2").arg(locale.toString(mark.x, 'g', 10), locale.toString(mark.y, 'g', 7));
    return mark;
}

PlotEditValues TrendPlot::editValues() const
{
    PlotEditValues e;
    const PlotView v = view();
    e.xMin = v.xMin;
    e.xSpan = v.xSpan;
    e.yMin = v.yMin;
    e.ySpan = v.ySpan;
    for (int i = 0; i < m_model.channelCount(); ++i) {
        e.channelTitles.push_back(m_model.channel(i).titleText);
        e.channelVisible.push_back(m_model.channel(i).visible);
    }
    return e;
}

void TrendPlot::applyEdit(const PlotEditValues& e)
{
    // Ranges go into axis 0 only when it exists and the span is positive, so tracking continues
    // from them after a resume.
    if (m_model.xAxisCount() > 0 && e.xSpan > 0) {
        m_model.xAxis(0).min = e.xMin;
        m_model.xAxis(0).span = e.xSpan;
    }
    if (m_model.yAxisCount() > 0 && e.ySpan > 0) {
        m_model.yAxis(0).min = e.yMin;
        m_model.yAxis(0).span = e.ySpan;
    }
    // While paused, the frozen view takes the edited ranges too; setView may still refuse them.
    if (m_paused)
        setView({ e.xMin, e.xSpan, e.yMin, e.ySpan });
    // Visibility is copied only for as many channels as both the model and the values hold.
    for (int i = 0; i < m_model.channelCount() && static_cast<std::size_t>(i) < e.channelVisible.size(); ++i)
        m_model.channel(i).visible = e.channelVisible[static_cast<std::size_t>(i)];
    update();
}

void TrendPlot::openEditor()
{
    PlotEditDialog dialog(editValues(), this);
    // The dialog is modal, and its values apply only when it is accepted.
    if (dialog.exec() == QDialog::Accepted)
        applyEdit(dialog.values());
}

PlotPaintStats TrendPlot::paintTo(QPainter& painter, const QRectF& area, qreal inset) const
{
    return paintPlot(painter, m_model, view(), area, inset, cursorMark());
}

QImage TrendPlot::renderImage(QSize size) const
{
    // An empty size falls back to the widget's size, then to sizeHint's 770 x 520.
    if (size.isEmpty())
        size = this->size().isEmpty() ? sizeHint() : this->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The image is filled with black first, because a new QImage's contents are undefined.
    image.fill(Qt::black);
    QPainter p(&image);
    // No top inset is passed, so the image has no gap for the toolbar.
    paintTo(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

void TrendPlot::copyToClipboard() const { QGuiApplication::clipboard()->setImage(renderImage()); }

bool TrendPlot::saveImage(const QString& path) const
{
    const QSize size = this->size().isEmpty() ? sizeHint() : this->size();
    // The .svg suffix check ignores case, so "plot.SVG" also goes to the SVG writer.
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0)
        return writeSvg(path, size, m_model.titleText,
                        [&](QPainter& p) { paintTo(p, QRectF(QPointF(0, 0), QSizeF(size))); });
    // An explicit format is given only when there is no suffix; otherwise nullptr lets
    // QImage::save choose the format from the suffix.
    const QByteArray format = QFileInfo(path).suffix().isEmpty() ? QByteArray("PNG") : QByteArray();
    return renderImage(size).save(path, format.isEmpty() ? nullptr : format.constData());
}

void TrendPlot::openSaveDialog()
{
    QString selected;
    const QString filter = svgExportAvailable() ? QStringLiteral("PNG (*.png);;SVG (*.svg)") : QStringLiteral("PNG (*.png)");
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存"), QString(), filter, &selected);
    if (path.isEmpty())
        return;
    // A name without a suffix gets one from the chosen filter, so "plot" with the SVG filter
    // becomes "plot.svg".
    if (QFileInfo(path).suffix().isEmpty())
        path += selected.startsWith(QLatin1String("SVG")) ? QStringLiteral(".svg") : QStringLiteral(".png");
    if (!saveImage(path))
        QMessageBox::warning(this, QStringLiteral("保存"), QStringLiteral("无法保存文件 %1").arg(path));
}

void TrendPlot::printTo(QPrinter& printer) const
{
    QPainter p;
    if (!p.begin(&printer))
        return;
    const QSizeF logical = this->size().isEmpty() ? QSizeF(sizeHint()) : QSizeF(this->size());
    // The printable rectangle in device pixels, moved to the origin so that only its size matters.
    const QRectF page = printer.pageLayout()
                            .paintRectPixels(printer.resolution())
                            .translated(-printer.pageLayout().paintRectPixels(printer.resolution()).topLeft());
    // One uniform scale fits the widget's size on the page and keeps its aspect ratio. For
    // example, 770 x 520 on a 4000 x 6000 page scales by about 5.19.
    const qreal scale = std::min(page.width() / logical.width(), page.height() / logical.height());
    p.scale(scale, scale);
    paintTo(p, QRectF(QPointF(0, 0), logical));
    p.end();
}

void TrendPlot::openPrintDialog()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        printTo(printer);
}

qreal TrendPlot::topInset() const
{
    // A hidden chart's toolbar also reports itself as not visible. Reserving the height then as
    // well keeps dataArea the same before and after the chart is shown.
    return m_toolbar->isVisible() || !isVisible() ? m_toolbar->sizeHint().height() : 0;
}

// Uses the same geometry as painting, so the mouse handlers' pixel-to-data mapping matches what is
// drawn.
QRectF TrendPlot::dataArea() const { return plotGeometry(m_model, view(), QRectF(rect()), topInset()).dataArea; }

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintTo(p, QRectF(rect()), topInset());
}

void TrendPlot::mousePressEvent(QMouseEvent* event)
{
    // Presses of other buttons go to the base class, so only the left button starts a drag.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragStart = m_dragLast = event->position().toPoint();
    if (m_mouseMode == MouseMode::ZoomBox) {
        if (!m_rubberBand)
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
        m_rubberBand->setGeometry(QRect(m_dragStart, QSize()));
        m_rubberBand->show();
    } else if (m_mouseMode == MouseMode::None && m_cursorEnabled) {
        // In the plain mode with the cursor on, a click moves the cursor to the clicked X.
        const QRectF area = dataArea();
        const PlotView v = view();
        setCursorX(v.xMin + (event->position().x() - area.left()) / area.width() * v.xSpan);
    }
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    if (m_mouseMode == MouseMode::Axes) {
        // Panning uses the movement since the last event, because each earlier step has already
        // moved the view.
        panByPixels(at - m_dragLast);
    } else if (m_mouseMode == MouseMode::ZoomBox && m_rubberBand) {
        // The band follows the drag; normalized() allows dragging up or to the left.
        m_rubberBand->setGeometry(QRect(m_dragStart, at).normalized());
    } else if (m_cursorEnabled) {
        const QRectF area = dataArea();
        const PlotView v = view();
        setCursorX(v.xMin + (at.x() - area.left()) / area.width() * v.xSpan);
    }
    m_dragLast = at;
}

void TrendPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    if (m_mouseMode == MouseMode::ZoomBox && m_rubberBand) {
        m_rubberBand->hide();
        // zoomToPixelRect ignores rectangles under 3 px, so a plain click in box mode changes
        // nothing.
        zoomToPixelRect(QRect(m_dragStart, event->position().toPoint()).normalized());
    }
}

void TrendPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double-clicks outside the data area, such as on the axes or the toolbar, go to the base
    // class.
    if (event->button() != Qt::LeftButton || !dataArea().contains(event->position()))
        return QWidget::mouseDoubleClickEvent(event);
    showAll();
}

void TrendPlot::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Home || event->modifiers() != Qt::NoModifier)
        return QWidget::keyPressEvent(event);
    showAll();
}

void TrendPlot::wheelEvent(QWheelEvent* event)
{
    if (m_mouseMode != MouseMode::Axes)
        return QWidget::wheelEvent(event);
    // One notch is 120 units, and each notch zooms by 1.25. For example, two notches up give a
    // factor of 1.5625, and a negative count zooms out.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        zoomBy(std::pow(1.25, notches), event->position());
    // The event is accepted even for a zero delta, so a parent does not scroll while the chart is
    // in axes mode.
    event->accept();
}

void TrendPlot::onToolbar(PlotToolbar::Button which)
{
    using B = PlotToolbar::Button;
    switch (which) {
    case B::Resume:
        resume();
        break;
    case B::Pause:
        pause();
        break;
    case B::AxesMode:
        // Pressing the button again returns to the plain mode. syncButtons then sets both mode
        // buttons' checked state, so the two modes never show as checked together.
        setMouseMode(m_mouseMode == MouseMode::Axes ? MouseMode::None : MouseMode::Axes);
        break;
    case B::ZoomIn:
        zoomIn();
        break;
    case B::ZoomOut:
        zoomOut();
        break;
    case B::ZoomBox:
        setMouseMode(m_mouseMode == MouseMode::ZoomBox ? MouseMode::None : MouseMode::ZoomBox);
        break;
    case B::Cursor:
        setCursorEnabled(!m_cursorEnabled);
        break;
    case B::Edit:
        openEditor();
        break;
    case B::Copy:
        copyToClipboard();
        break;
    case B::Save:
        openSaveDialog();
        break;
    case B::Print:
        openPrintDialog();
        break;
    }
}

void TrendPlot::syncButtons()
{
    using B = PlotToolbar::Button;
    // Exactly one of Resume and Pause is enabled, matching m_paused.
    m_toolbar->button(B::Resume)->setEnabled(m_paused);
    m_toolbar->button(B::Pause)->setEnabled(!m_paused);
    m_toolbar->button(B::AxesMode)->setChecked(m_mouseMode == MouseMode::Axes);
    m_toolbar->button(B::ZoomBox)->setChecked(m_mouseMode == MouseMode::ZoomBox);
    m_toolbar->button(B::Cursor)->setChecked(m_cursorEnabled);
}

} // namespace tav
