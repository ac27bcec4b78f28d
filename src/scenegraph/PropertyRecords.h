#pragma once
// The compound records that several node classes hold and that property value
// lists flatten: colours with their text and hue/saturation/lightness forms, font
// descriptors, text styles, sizes. Pens and brushes are the foundation's
// IPenAttributes and IBrushAttributes.
#include "foundation/Geometry.h"
#include "foundation/GraphicAttributes.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace TW {

// 0xAARRGGBB: byte 0 blue, byte 1 green, byte 2 red, byte 3 alpha (255 opaque).
using Colour = std::uint32_t;

inline constexpr std::uint8_t colourAlpha(Colour c) { return static_cast<std::uint8_t>(c >> 24); }
inline constexpr std::uint8_t colourRed(Colour c) { return static_cast<std::uint8_t>(c >> 16); }
inline constexpr std::uint8_t colourGreen(Colour c) { return static_cast<std::uint8_t>(c >> 8); }
inline constexpr std::uint8_t colourBlue(Colour c) { return static_cast<std::uint8_t>(c); }
inline constexpr Colour makeColour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return (Colour(a) << 24) | (Colour(r) << 16) | (Colour(g) << 8) | Colour(b);
}
Colour withAlpha(Colour c, std::uint8_t a);
Colour withRed(Colour c, std::uint8_t r);
Colour withGreen(Colour c, std::uint8_t g);
Colour withBlue(Colour c, std::uint8_t b);

// "red,green,blue,alpha" in decimal, no spaces.
TWString colorToString(Colour c);
// Reads red, green and blue as C integer conversions (white space and a sign
// allowed), each starting at the next digit after the previous number, then
// alpha when another number follows (255 otherwise). Each number is clamped to
// the int range and stored modulo 256; missing numbers read as 0.
void parseColorComponents(std::string_view text, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue,
                          std::uint8_t& alpha);
Colour stringToColor(std::string_view text);

// Hue in degrees [0, 360), saturation and lightness in [0, 1].
struct ColorHSL {
    float scale = 255.0f;
    float hue = 0.0f;
    float saturation = 0.0f;
    float lightness = 0.0f;
};
// Grey has hue and saturation 0; red counts as the largest on a tie with green,
// blue only when strictly above both.
ColorHSL rgbToHsl(Colour c);
// Red, green and blue truncated to bytes; alpha is the one given.
Colour hslToRgb(const ColorHSL& hsl, std::uint8_t alpha);
float getHue(Colour c);
float getSaturation(Colour c);
float getLightness(Colour c);
// One component replaced, the others as the colour has them; alpha kept.
Colour setHue(Colour c, float hue);
Colour setSaturation(Colour c, float saturation);
Colour setLightness(Colour c, float lightness);

// Which font: face, size, leading, angle, language and the flag bits 1 bold,
// 2 italic, 4 underline, 8 strike-through. A text renderer keeps its lookup key
// in the record; the key is emptied whenever the face, the point size or the
// angle change, and is never copied.
struct FontDesc {
    FontDesc() = default;
    FontDesc(TWString face, std::int32_t pointSize, std::int32_t leading, std::uint8_t flags, float angle,
             std::int32_t language);
    FontDesc(std::int32_t pointSize, std::int32_t leading, std::uint8_t flags, float angle, std::int32_t language);
    FontDesc(const FontDesc& other);
    FontDesc& operator=(const FontDesc& other);

    void setFace(const TWString& name);
    void setPointSize(std::int32_t size);
    // A NaN angle always counts as a change.
    void setAngle(float degrees);

    // The key takes no part; a NaN angle equals nothing.
    bool operator==(const FontDesc& o) const
    {
        return flags == o.flags && language == o.language && angle == o.angle && pointSize == o.pointSize &&
               face == o.face && leading == o.leading;
    }

    TWString cacheKey;
    TWString face = "Arial";
    std::int32_t pointSize = 10; // stored in 16 bits
    std::int32_t leading = 0;
    float angle = 0.0f;
    std::int32_t language = 0; // not stored in files
    std::uint8_t flags = 0;
};

// The width and style of a text render style.
struct FontRenderStyleExtension {
    std::int16_t width = 1;
    std::int32_t style = 0;
    friend bool operator==(const FontRenderStyleExtension&, const FontRenderStyleExtension&) = default;
};

// How text is coloured and aligned. The render-style extension exists exactly
// when the render style is not 0.
struct FontStyle {
    FontStyle() = default;
    FontStyle(Colour textColour, Colour backgroundColour, bool transparent, std::int32_t horzAlignment,
              std::int32_t vertAlignment, std::int32_t renderStyle);

    // 0 drops the extension; another value makes one (width 1, style 0) when missing.
    void setRenderStyle(std::int32_t style);
    // On a style without an extension these first set render style 3.
    void setWidth(std::int32_t width);
    void setStyle(std::int32_t style);
    friend bool operator==(const FontStyle&, const FontStyle&) = default;

    Colour textColour = makeColour(0, 0, 0);
    Colour backgroundColour = makeColour(255, 255, 255);
    bool transparent = true;
    std::int32_t horzAlignment = 0;
    std::int32_t vertAlignment = 0;
    std::int32_t renderStyle = 0;
    std::optional<FontRenderStyleExtension> extension;
};

struct IntSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const IntSize&, const IntSize&) = default;
};

} // namespace TW
