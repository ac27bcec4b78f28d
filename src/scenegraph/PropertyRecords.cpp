#include "scenegraph/PropertyRecords.h"

#include <algorithm>
#include <cmath>

namespace TW {

Colour withAlpha(Colour c, std::uint8_t a)
{
    return (c & 0x00FFFFFFu) | (Colour(a) << 24);
}

Colour withRed(Colour c, std::uint8_t r)
{
    return (c & 0xFF00FFFFu) | (Colour(r) << 16);
}

Colour withGreen(Colour c, std::uint8_t g)
{
    return (c & 0xFFFF00FFu) | (Colour(g) << 8);
}

Colour withBlue(Colour c, std::uint8_t b)
{
    return (c & 0xFFFFFF00u) | Colour(b);
}

TWString colorToString(Colour c)
{
    return formatString(32, "%u,%u,%u,%u", unsigned(colourRed(c)), unsigned(colourGreen(c)), unsigned(colourBlue(c)),
                        unsigned(colourAlpha(c)));
}

Colour stringToColor(std::string_view text)
{
    unsigned parts[4] = {0, 0, 0, 255};
    int found = 0;
    std::size_t i = 0;
    while (i < text.size() && found < 4) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = std::min(255u, value * 10 + unsigned(text[i] - '0'));
            ++i;
        }
        parts[found++] = value;
    }
    return makeColour(std::uint8_t(parts[0]), std::uint8_t(parts[1]), std::uint8_t(parts[2]), std::uint8_t(parts[3]));
}

namespace {

struct Hsl {
    float h = 0.0f;
    float s = 0.0f;
    float l = 0.0f;
};

Hsl toHsl(Colour c)
{
    const float r = colourRed(c) / 255.0f;
    const float g = colourGreen(c) / 255.0f;
    const float b = colourBlue(c) / 255.0f;
    const float hi = std::max({r, g, b});
    const float lo = std::min({r, g, b});
    Hsl out;
    out.l = (hi + lo) / 2.0f;
    if (hi == lo)
        return out;
    const float d = hi - lo;
    out.s = out.l > 0.5f ? d / (2.0f - hi - lo) : d / (hi + lo);
    float h;
    if (hi == r)
        h = (g - b) / d + (g < b ? 6.0f : 0.0f);
    else if (hi == g)
        h = (b - r) / d + 2.0f;
    else
        h = (r - g) / d + 4.0f;
    out.h = h * 60.0f;
    if (out.h >= 360.0f)
        out.h -= 360.0f;
    return out;
}

float hueChannel(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (t < 1.0f / 6.0f)
        return p + (q - p) * 6.0f * t;
    if (t < 0.5f)
        return q;
    if (t < 2.0f / 3.0f)
        return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

std::uint8_t toByte(float v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

Colour fromHsl(Hsl hsl, std::uint8_t alpha)
{
    float h = std::fmod(hsl.h, 360.0f);
    if (h < 0.0f)
        h += 360.0f;
    const float s = std::clamp(hsl.s, 0.0f, 1.0f);
    const float l = std::clamp(hsl.l, 0.0f, 1.0f);
    if (s == 0.0f)
        return makeColour(toByte(l), toByte(l), toByte(l), alpha);
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    const float t = h / 360.0f;
    return makeColour(toByte(hueChannel(p, q, t + 1.0f / 3.0f)), toByte(hueChannel(p, q, t)),
                      toByte(hueChannel(p, q, t - 1.0f / 3.0f)), alpha);
}

} // namespace

Colour colorFromHsl(float hue, float saturation, float lightness, std::uint8_t alpha)
{
    return fromHsl(Hsl{hue, saturation, lightness}, alpha);
}

float colorHue(Colour c)
{
    return toHsl(c).h;
}

float colorSaturation(Colour c)
{
    return toHsl(c).s;
}

float colorLightness(Colour c)
{
    return toHsl(c).l;
}

Colour setColorHue(Colour c, float hue)
{
    Hsl hsl = toHsl(c);
    hsl.h = hue;
    return fromHsl(hsl, colourAlpha(c));
}

Colour setColorSaturation(Colour c, float saturation)
{
    Hsl hsl = toHsl(c);
    hsl.s = saturation;
    return fromHsl(hsl, colourAlpha(c));
}

Colour setColorLightness(Colour c, float lightness)
{
    Hsl hsl = toHsl(c);
    hsl.l = lightness;
    return fromHsl(hsl, colourAlpha(c));
}

void FontStyle::setRenderStyle(std::int32_t style)
{
    renderStyle = style;
    if (style == 0)
        outline.reset();
    else if (!outline)
        outline = FontOutline{};
}

void FontStyle::setOutlineWidth(std::int32_t width)
{
    if (!outline)
        setRenderStyle(3);
    outline->width = static_cast<std::int16_t>(width);
}

void FontStyle::setOutlineStyle(std::int32_t style)
{
    if (!outline)
        setRenderStyle(3);
    outline->style = style;
}

} // namespace TW
