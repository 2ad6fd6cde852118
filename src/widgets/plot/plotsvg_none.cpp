// No SVG writer in this build (the Windows build's static Qt has no Qt SVG).
#include "plot/plotsvg.h"

namespace tav {

bool svgExportAvailable() { return false; }

bool writeSvg(const QString&, QSize, const QString&, const std::function<void(QPainter&)>&) { return false; }

} // namespace tav
