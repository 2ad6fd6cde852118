#include "sevensegment/sevensegmentmodel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tav {

QString SevenSegmentPlaces::text(const QString& decimalSeparator) const
{
    QString out(sign);
    for (int i = 0; i < kDigitPlaces; ++i) {
        if (i == markBefore)
            out += decimalSeparator;
        out += digits[static_cast<std::size_t>(i)];
    }
    return out;
}

SevenSegmentPlaces sevenSegmentPlaces(double value, int precision)
{
    SevenSegmentPlaces places;
    places.sign = value < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int p = std::clamp(precision, 0, SevenSegmentPlaces::kDigitPlaces - 1);
    const int integerPlaces = SevenSegmentPlaces::kDigitPlaces - p;

    const double magnitude = std::fabs(value);
    // Anything from 10^4 on cannot fit; checking first keeps the text short.
    bool overflow = !std::isfinite(magnitude) || magnitude >= 1e5;
    // The digits come from to_chars: exactly rounded like printf, but with a
    // '.' whatever the C library's locale, whose separator may be longer than
    // one byte. The widget draws the user's separator as the mark.
    char buffer[32] = {};
    int integerDigits = 0;
    if (!overflow) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, p);
        const auto length = static_cast<int>(result.ptr - buffer);
        integerDigits = p > 0 ? length - p - 1 : length;
        overflow = result.ec != std::errc() || integerDigits > integerPlaces;
    }
    if (overflow) {
        places.overflow = true;
        places.digits.fill(QLatin1Char('-'));
        return places;
    }

    // buffer: integer digits, then (with p > 0) '.' and p decimals.
    for (int i = 0; i < integerDigits; ++i)
        places.digits[static_cast<std::size_t>(integerPlaces - integerDigits + i)] = QLatin1Char(buffer[i]);
    for (int i = 0; i < p; ++i)
        places.digits[static_cast<std::size_t>(integerPlaces + i)] = QLatin1Char(buffer[integerDigits + 1 + i]);
    if (p > 0)
        places.markBefore = integerPlaces;
    return places;
}

} // namespace tav
