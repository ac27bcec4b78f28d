/*
 * Decides whether two pen or brush records match, field by field and with no tolerance for floats.
 */
#include "foundation/GraphicAttributes.h"

namespace TW {

bool penEquals(const IPenAttributes& a, const IPenAttributes& b)
{
    // Widths 1 and 65537 count as equal, their low 16 bits both being 1; the dash pattern counts
    // even when the style is not Custom.
    return a.color == b.color && a.width16() == b.width16() && a.style == b.style && a.alignment == b.alignment &&
        a.startCap == b.startCap && a.endCap == b.endCap && a.join == b.join && a.dashCap == b.dashCap &&
        a.dashOffset == b.dashOffset && a.dashPattern == b.dashPattern;
}

bool brushEquals(const IBrushAttributes& a, const IBrushAttributes& b)
{
    return a.color == b.color && a.fillOption2 == b.fillOption2 && a.fillOption3 == b.fillOption3 &&
        a.fillOption4 == b.fillOption4;
}

bool brushDiffers(const IBrushAttributes& a, const IBrushAttributes& b)
{
    return !brushEquals(a, b);
}

} // namespace TW
