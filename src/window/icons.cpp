/*
 * Paints the window's pictures into transparent pixmaps with QPainter at fixed pixel coordinates:
 * an antialiased green tick, plus flat-coloured 16-pixel save and open glyphs built from outlined
 * rectangles and polygons.
 */
#include "window/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tav {

QIcon checkMarkIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A 6-pixel pen with round caps and joins keeps the tick's ends and corner rounded.
    QPen pen(QColor(0, 170, 0), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath tick;
    tick.moveTo(5, 17);
    tick.lineTo(13, 25);
    tick.lineTo(27, 7);
    p.drawPath(tick);
    return QIcon(pm);
}

QPixmap saveGlyph()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // floppy disk
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(2, 7, 12, 8);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(5, 11, 6, 4);
    // page
    p.setBrush(Qt::white);
    p.drawRect(4, 0, 8, 6);
    // red arrow pointing down into the disk
    p.setPen(Qt::NoPen);
    // The arrow is painted last, over the page, and its head's tip at (8, 9) reaches below the
    // page into the disk.
    p.setBrush(Qt::red);
    p.drawRect(7, 1, 2, 5);
    const QPoint head[] = {QPoint(5, 5), QPoint(11, 5), QPoint(8, 9)};
    p.drawPolygon(head, 3);
    return pm;
}

QPixmap openGlyph()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(128, 128, 0));
    p.setBrush(QColor(255, 255, 0));
    // back of the folder with its tab
    const QPoint back[] = {QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(13, 5), QPoint(13, 13), QPoint(1, 13)};
    p.drawPolygon(back, 6);
    // the opened front leaf
    p.setBrush(QColor(255, 220, 0));
    // The front leaf is drawn after the back, so it covers the back's lower part.
    const QPoint front[] = {QPoint(1, 13), QPoint(4, 8), QPoint(15, 8), QPoint(12, 13)};
    p.drawPolygon(front, 4);
    return pm;
}

} // namespace tav
