#pragma once
// SVG export of the chart, where this build has an SVG writer (Qt SVG: the
// Linux build). The Windows build's static Qt has none, so there the chart
// saves raster images only and its save dialog offers no SVG.
#include <QPainter>
#include <QSize>
#include <QString>

#include <functional>

namespace tav {

// True when writeSvg can write files.
bool svgExportAvailable();
// Writes `paint`'s drawing of a `size` area as an SVG file at `path`; false
// when the file could not be written or there is no SVG writer.
bool writeSvg(const QString& path, QSize size, const QString& title, const std::function<void(QPainter&)>& paint);

} // namespace tav
