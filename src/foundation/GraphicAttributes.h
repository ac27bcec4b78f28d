#pragma once
// The pen and brush records that nodes hand to the 2D renderers. Renderers
// compare what they get with what they hold, so that a device pen or brush is
// rebuilt only when something changed. Colours are 0xAARRGGBB.
#include <cstdint>
#include <vector>

namespace TW {

class AGraphicAttributes {
public:
    virtual ~AGraphicAttributes() = default;
};

namespace PenStyle {
inline constexpr std::int32_t Solid = 0;
inline constexpr std::int32_t Dash = 1;
inline constexpr std::int32_t Dot = 2;
inline constexpr std::int32_t DashDot = 3;
inline constexpr std::int32_t DashDotDot = 4;
inline constexpr std::int32_t Custom = 5; // the dash pattern
} // namespace PenStyle

namespace PenCap {
inline constexpr std::int32_t Flat = 0;
inline constexpr std::int32_t Square = 1;
inline constexpr std::int32_t Round = 2;
inline constexpr std::int32_t Arrow = 8;
} // namespace PenCap

class IPenAttributes : public AGraphicAttributes {
public:
    explicit IPenAttributes(std::uint32_t color = 0xFF000000u, std::int32_t width = 1,
                            std::int32_t style = PenStyle::Solid)
        : color(color), width(width), style(style)
    {
    }

    // Only the low 16 bits count: renderers keep 16 bits and equality compares 16.
    std::uint16_t width16() const { return static_cast<std::uint16_t>(width); }

    std::uint32_t color;
    std::int32_t width;
    std::int32_t style;
    std::int32_t alignment = 0; // 1 inset, else centred
    std::int32_t startCap = PenCap::Round;
    std::int32_t endCap = PenCap::Round;
    std::int32_t join = 0; // 0 miter, 1 bevel, 2 round
    std::int32_t dashCap = 0;
    float dashOffset = 0.0f;
    std::vector<float> dashPattern;
};

class IBrushAttributes : public AGraphicAttributes {
public:
    explicit IBrushAttributes(std::uint32_t color = 0xFFFFFFFFu) : color(color) { }

    std::uint32_t color;
    std::int32_t fillOption1 = 0;
    std::int32_t fillOption2 = 0;
    std::int32_t fillOption3 = 0;
    std::int16_t fillOption4 = 0;
};

// Colour, the 16-bit width, style, the six options and the dash pattern.
bool penEquals(const IPenAttributes& a, const IPenAttributes& b);
// The colour and the last three fill options; the first one is not compared.
bool brushEquals(const IBrushAttributes& a, const IBrushAttributes& b);
bool brushDiffers(const IBrushAttributes& a, const IBrushAttributes& b);

inline bool operator==(const IPenAttributes& a, const IPenAttributes& b)
{
    return penEquals(a, b);
}
inline bool operator==(const IBrushAttributes& a, const IBrushAttributes& b)
{
    return brushEquals(a, b);
}

} // namespace TW
