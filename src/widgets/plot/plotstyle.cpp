/*
 * Writes a PlotColor as rgb(r, g, b); int{} makes each byte print as a number, not a character.
 */
#include "plot/plotstyle.h"

#include <ostream>

namespace tav {

std::ostream& operator<<(std::ostream& os, const PlotColor& c)
{
    return os << "rgb(" << int { c.red } << ", " << int { c.green } << ", " << int { c.blue } << ")";
}

} // namespace tav
