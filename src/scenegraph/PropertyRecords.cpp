/*
 * Converts packed colours to and from text and hue, saturation and lightness, and keeps font and
 * text style records consistent as they change. The HSL setters share one path: rgbToHsl splits
 * the colour, one component is replaced, and hslToRgb rebuilds it with the old alpha. Font setters
 * empty the cache key when a change could make it stale, and setRenderStyle keeps the text style's
 * extension in step with its render style.
 */
#include "scenegraph/PropertyRecords.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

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

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The C conversion of the number at the position, as a 32-bit long would give
// it, modulo 256. The position does not move.
std::uint8_t numberAt(const std::string& text, std::size_t pos)
{
    long v = std::strtol(text.c_str() + pos, nullptr, 10);
    // Where long has 64 bits, strtol can return more than an int holds; the clamp gives the 32-bit
    // result there too. So 300 is stored as 44, -1 as 255, and 99999999999 becomes INT_MAX, whose
    // low byte is 255.
    v = std::clamp<long>(v, INT_MIN, INT_MAX);
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
}

std::size_t skipDigits(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    return pos;
}

std::size_t skipNonDigits(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && !isDigit(text[pos]))
        ++pos;
    return pos;
}

} // namespace

void parseColorComponents(std::string_view view, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue,
                          std::uint8_t& alpha)
{
    // strtol reads up to a NUL: the text is copied so that it ends where the view does.
    const std::string text(view.substr(0, view.find('\0')));
    alpha = 255;
    std::size_t pos = 0;
    std::uint8_t* parts[] = {&red, &green, &blue};
    for (std::uint8_t* part : parts) {
        *part = numberAt(text, pos);
        // Separators are skipped up to the next digit, so a minus before a later number is lost:
        // 10,-20,30 gives green 20. At the end of the text numberAt converts an empty string to 0,
        // so 10,20 gives blue 0 and alpha 255.
        pos = skipNonDigits(text, skipDigits(text, pos));
    }
    // After blue: alpha only when another number follows. (The walk above already
    // moved past blue's digits and the non-digits after them.)
    if (pos < text.size())
        alpha = numberAt(text, pos);
}

Colour stringToColor(std::string_view text)
{
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    parseColorComponents(text, r, g, b, a);
    return makeColour(r, g, b, a);
}

ColorHSL rgbToHsl(Colour c)
{
    const int r = colourRed(c), g = colourGreen(c), b = colourBlue(c);
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});
    ColorHSL hsl;
    // Grey leaves here, before a delta of 0 could divide anything.
    if (max == min) {
        hsl.lightness = static_cast<float>(min) / 255.0f;
        return hsl;
    }
    const auto sum = static_cast<float>(max + min);
    const auto delta = static_cast<float>(max - min);
    hsl.lightness = sum / 510.0f;
    // Both divisors are above 0 because max and min differ. For 255,128,0 sum and delta are 255,
    // so lightness is 0.5 and saturation 1.
    hsl.saturation = hsl.lightness <= 0.5f ? delta / sum : delta / (510.0f - sum);
    float hue;
    if (b > r && b > g)
        hue = 60.0f * static_cast<float>(r - g) / delta + 240.0f;
    else if (g > r)
        hue = 60.0f * static_cast<float>(b - r) / delta + 120.0f;
    else
        hue = 60.0f * static_cast<float>(g - b) / delta + 360.0f;
    // The red branch adds 360 so that a negative g - b cannot give a negative hue; its range is
    // 300 to 420, so one subtraction is enough. For 255,128,0 the hue goes from 390.1 to 30.1.
    if (hue >= 360.0f)
        hue -= 360.0f;
    hsl.hue = hue;
    return hsl;
}

namespace {

// A component in [0, 1] as a byte, truncated; out-of-range and NaN values are
// held to the byte's range instead of overflowing the conversion.
std::uint8_t truncatedByte(float v)
{
    const float scaled = v * 255.0f;
    // Negated so that NaN, which fails the comparison, also gives 0.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
}

float channel(float m1, float m2, float h)
{
    // fmod keeps the sign of h, hence the added turn: -120 becomes 240.
    h = std::fmod(h, 360.0f);
    if (h < 0.0f)
        h += 360.0f;
    if (h < 60.0f)
        return m1 + (m2 - m1) * h / 60.0f;
    if (h < 180.0f)
        return m2;
    if (h < 240.0f)
        return m1 + (m2 - m1) * (240.0f - h) / 60.0f;
    return m1;
}

} // namespace

Colour hslToRgb(const ColorHSL& hsl, std::uint8_t alpha)
{
    const float l = hsl.lightness;
    const float s = hsl.saturation;
    if (s == 0.0f) {
        const std::uint8_t grey = truncatedByte(l);
        return makeColour(grey, grey, grey, alpha);
    }
    // m2 is the highest channel and m1 the lowest, with lightness halfway between. Hue 0,
    // saturation 1 and lightness 0.5 give m2 = 1 and m1 = 0; red is sampled at 120 and gets 255,
    // green at 0 and blue at 240 get 0.
    const float m2 = l <= 0.5f ? l * s + l : l + s - l * s;
    const float m1 = 2.0f * l - m2;
    return makeColour(truncatedByte(channel(m1, m2, hsl.hue + 120.0f)), truncatedByte(channel(m1, m2, hsl.hue)),
                      truncatedByte(channel(m1, m2, hsl.hue - 120.0f)), alpha);
}

float getHue(Colour c)
{
    return rgbToHsl(c).hue;
}

float getSaturation(Colour c)
{
    return rgbToHsl(c).saturation;
}

float getLightness(Colour c)
{
    return rgbToHsl(c).lightness;
}

Colour setHue(Colour c, float hue)
{
    ColorHSL hsl = rgbToHsl(c);
    hsl.hue = hue;
    return hslToRgb(hsl, colourAlpha(c));
}

// A grey has hue 0, so raising its saturation tints it red.
Colour setSaturation(Colour c, float saturation)
{
    ColorHSL hsl = rgbToHsl(c);
    hsl.saturation = saturation;
    return hslToRgb(hsl, colourAlpha(c));
}

Colour setLightness(Colour c, float lightness)
{
    ColorHSL hsl = rgbToHsl(c);
    hsl.lightness = lightness;
    return hslToRgb(hsl, colourAlpha(c));
}

// --- Font descriptors.

FontDesc::FontDesc(TWString face_, std::int32_t pointSize_, std::int32_t leading_, std::uint8_t flags_,
                   float angle_, std::int32_t language_)
    : face(std::move(face_)), pointSize(pointSize_), leading(leading_), angle(angle_), language(language_),
      flags(flags_)
{
}

FontDesc::FontDesc(std::int32_t pointSize_, std::int32_t leading_, std::uint8_t flags_, float angle_,
                   std::int32_t language_)
    : FontDesc("Arial", pointSize_, leading_, flags_, angle_, language_)
{
}

// The cache key is left out and starts empty; a new field has to be added by hand here and in
// operator=.
FontDesc::FontDesc(const FontDesc& other)
    : face(other.face), pointSize(other.pointSize), leading(other.leading), angle(other.angle),
      language(other.language), flags(other.flags)
{
}

FontDesc& FontDesc::operator=(const FontDesc& other)
{
    cacheKey.clear();
    face = other.face;
    pointSize = other.pointSize;
    leading = other.leading;
    angle = other.angle;
    language = other.language;
    flags = other.flags;
    return *this;
}

void FontDesc::setFace(const TWString& name)
{
    cacheKey.clear();
    face = name;
}

void FontDesc::setPointSize(std::int32_t size)
{
    if (size != pointSize)
        cacheKey.clear();
    pointSize = size;
}

void FontDesc::setAngle(float degrees)
{
    if (!(degrees == angle))
        cacheKey.clear();
    angle = degrees;
}

// --- Text styles.

FontStyle::FontStyle(Colour textColour_, Colour backgroundColour_, bool transparent_, std::int32_t horzAlignment_,
                     std::int32_t vertAlignment_, std::int32_t renderStyle_)
    : textColour(textColour_), backgroundColour(backgroundColour_), transparent(transparent_),
      horzAlignment(horzAlignment_), vertAlignment(vertAlignment_)
{
    setRenderStyle(renderStyle_);
}

void FontStyle::setRenderStyle(std::int32_t style)
{
    renderStyle = style;
    if (style == 0)
        extension.reset();
    else if (!extension)
        extension = FontRenderStyleExtension{};
}

void FontStyle::setWidth(std::int32_t width)
{
    // The extension must exist before it is dereferenced below. The width is then cut to 16 bits:
    // 70000 is stored as 4464.
    if (renderStyle == 0)
        setRenderStyle(3);
    extension->width = static_cast<std::int16_t>(width);
}

void FontStyle::setStyle(std::int32_t style)
{
    if (renderStyle == 0)
        setRenderStyle(3);
    extension->style = style;
}

} // namespace TW
