#pragma once
// The compound records that several node classes hold and that property value
// lists flatten: colours, font descriptions, text styles, pens, sizes, points.
#include "foundation/TWString.h"
#include "scenegraph/RenderServices.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace TW {

// Byte 0 blue, byte 1 green, byte 2 red, byte 3 alpha.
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

// "red,green,blue,alpha" in decimal.
TWString colorToString(Colour c);
// Up to four decimal numbers separated by anything else: red, green, blue,
// alpha (255 when missing); a number above 255 counts as 255.
Colour stringToColor(std::string_view text);

// HSL of the 8-bit red, green and blue: hue in degrees [0, 360), saturation
// and lightness [0, 1]; grey has hue and saturation 0.
float colorHue(Colour c);
float colorSaturation(Colour c);
float colorLightness(Colour c);
Colour colorFromHsl(float hue, float saturation, float lightness, std::uint8_t alpha);
// One component replaced, the other two kept as computed; alpha unchanged.
Colour setColorHue(Colour c, float hue);
Colour setColorSaturation(Colour c, float saturation);
Colour setColorLightness(Colour c, float lightness);

struct FontDesc {
    TWString face;
    // Cleared whenever face, point size or angle change.
    TWString cachedKey;
    std::int32_t pointSize = 10;
    std::int32_t leading = 0;
    float angle = 0.0f;
    std::int32_t language = 0;
    std::uint8_t effects = 0;

    void setFace(const TWString& name)
    {
        cachedKey.clear();
        face = name;
    }
    // The cached key takes no part.
    bool operator==(const FontDesc& o) const
    {
        return face == o.face && pointSize == o.pointSize && leading == o.leading && angle == o.angle &&
               language == o.language && effects == o.effects;
    }
};

struct FontOutline {
    std::int16_t width = 1;
    std::int32_t style = 0;
    friend bool operator==(const FontOutline&, const FontOutline&) = default;
};

struct FontStyle {
    Colour textColour = makeColour(0, 0, 0);
    Colour backgroundColour = makeColour(255, 255, 255);
    std::uint8_t transparent = 1;
    std::int32_t horzAlignment = 0;
    std::int32_t vertAlignment = 0;
    std::int32_t renderStyle = 0;
    // Present exactly when the render style is not 0.
    std::optional<FontOutline> outline;

    // 0 removes the outline; any other value makes one (width 1, style 0) when missing.
    void setRenderStyle(std::int32_t style);
    // On a style without an outline these first set the render style to 3.
    void setOutlineWidth(std::int32_t width);
    void setOutlineStyle(std::int32_t style);
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

struct PenAttributes {
    Colour colour = makeColour(0, 0, 0);
    std::int16_t width = 1;
    std::int32_t style = 0;
    std::int32_t alignment = 0;
    std::int32_t startCapStyle = 0;
    std::int32_t endCapStyle = 0;
    std::int32_t dashCapStyle = 0;
    std::int32_t joinStyle = 0;
    float dashOffset = 0.0f;
    friend bool operator==(const PenAttributes&, const PenAttributes&) = default;
};

struct IntSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const IntSize&, const IntSize&) = default;
};

} // namespace TW
