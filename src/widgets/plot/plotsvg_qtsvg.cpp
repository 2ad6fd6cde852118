// SVG export through Qt SVG's QSvgGenerator.
#include "plot/plotsvg.h"

#include <QRect>
#include <QSvgGenerator>

namespace tav {

bool svgExportAvailable() { return true; }

bool writeSvg(const QString& path, QSize size, const QString& title, const std::function<void(QPainter&)>& paint)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(size);
    // The view box equals the size, so painter pixels map one to one onto SVG user units.
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    QPainter p;
    if (!p.begin(&svg))
        return false;
    paint(p);
    // end() reports whether painting finished, and that result is returned.
    return p.end();
}

} // namespace tav
