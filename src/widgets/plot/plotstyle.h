#pragma once
// The look of the chart's elements as plain values, so that the model holds
// them without any GUI: the renderer turns them into QColor and QFont
// (toQColor, toQFont in plot/plotrenderer.h) when it paints.
#include <QString>

#include <cstdint>
#include <iosfwd>

namespace tav {

struct PlotColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const PlotColor&, const PlotColor&) = default;
};
std::ostream& operator<<(std::ostream& os, const PlotColor& c);

inline constexpr PlotColor kPlotWhite { 255, 255, 255 };
inline constexpr PlotColor kPlotRed { 255, 0, 0 };
inline constexpr PlotColor kPlotYellow { 255, 255, 0 };

// A font by family, size and weight. An empty family is the application's
// font; a size of 0 keeps that font's size.
struct PlotFont {
    QString family;
    int pixelSize = 0;
    int pointSize = 0;
    bool bold = false;
    friend bool operator==(const PlotFont&, const PlotFont&) = default;
};

} // namespace tav
