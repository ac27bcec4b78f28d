#pragma once
// Span procedures: each produces one destination row of a blit from a source row
// (pixels, palette indices or coded rows), an optional mask row and the draw's
// settings held in a SpanContext. The blitters pick one per draw by operation and
// the source and destination formats; the arithmetic is integer throughout.
#include "graphics/RleRowCodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace TW {

namespace SpanOp {
inline constexpr std::int32_t kSpanCopy = 1;
inline constexpr std::int32_t kSpanMaskedCopy = 2;
inline constexpr std::int32_t kSpanInverseMaskedCopy = 3;
inline constexpr std::int32_t kSpanOpacity = 4;
inline constexpr std::int32_t kSpanAlpha = 5;
inline constexpr std::int32_t kSpanMirrorCopy = 6;
inline constexpr std::int32_t kSpanMirrorAlpha = 7;
inline constexpr std::int32_t kSpanRleCopy = 8;
inline constexpr std::int32_t kSpanRleCopyClipped = 9;
inline constexpr std::int32_t kSpanRleMirror = 10;
inline constexpr std::int32_t kSpanRleMirrorClipped = 11;
inline constexpr std::int32_t kSpanRleScaled = 12;
inline constexpr std::int32_t kSpanRleOpacity = 13;
inline constexpr std::int32_t kSpanInverseMaskedOpacity = 14;
inline constexpr std::int32_t kSpanMaskedOpacity = 15;
inline constexpr std::int32_t kSpanTile = 16;
} // namespace SpanOp

struct SpanContext {
    std::uint8_t* dst = nullptr; // first destination pixel of the row
    std::int32_t dstWidth = 0;
    std::int32_t dstFormat = 0;
    RleRowCodec* rle8 = nullptr;
    RleRowCodec* rleAlpha = nullptr;
    std::int32_t srcWidth = 0; // coded sources: the image width
    std::int32_t spanStart = 0;
    std::int32_t spanEnd = 0;
    const std::uint8_t* src = nullptr; // first source pixel of the row
    const std::uint8_t* srcRowBase = nullptr;
    std::int32_t imageWidth = 0;
    const std::uint8_t* mask = nullptr;
    std::int32_t maskBytes = 0; // 1 or 4
    const std::uint32_t* colours = nullptr; // by palette index, chosen by destination
    const std::uint8_t* inverse = nullptr; // 15-bit key to index, 8-bit destinations
    std::int32_t opacity = 255;
    float sx = 1.0f;
    float sy = 1.0f;
};

using SpanProc = void (*)(SpanContext&);

// d + floor((s - d) * k / 256) per colour channel, alpha 255; k from 1 to 256.
inline std::uint32_t blend(std::uint32_t d, std::uint32_t s, std::uint32_t k)
{
    const std::uint32_t rb = (d & 0x00FF00FFu) + ((((s & 0x00FF00FFu) - (d & 0x00FF00FFu)) * k) >> 8);
    const std::uint32_t g = (d & 0x0000FF00u) + ((((s & 0x0000FF00u) - (d & 0x0000FF00u)) * k) >> 8);
    return (rb & 0x00FF00FFu) | (g & 0x0000FF00u) | 0xFF000000u;
}

inline std::uint32_t blendOrSeed(std::uint32_t d, std::uint32_t s, std::uint32_t a)
{
    if ((d & 0x00FFFFFFu) == 0)
        return (a << 24) | (s & 0x00FFFFFFu);
    return blend(d, s, a + 1);
}

inline std::uint32_t blendPixel(std::uint32_t d, std::uint32_t s)
{
    if ((d & 0x00FFFFFFu) == 0)
        return s;
    return blend(d, s, (s >> 24) + 1);
}

inline std::uint32_t mix255(std::uint32_t d, std::uint32_t s, std::uint32_t o)
{
    return (o * s + (255 - o) * d) / 255;
}

// mix255 on the three colour channels, alpha 255.
inline std::uint32_t mixColour(std::uint32_t d, std::uint32_t s, std::uint32_t o)
{
    return mix255(d & 0xFF, s & 0xFF, o) | mix255((d >> 8) & 0xFF, (s >> 8) & 0xFF, o) << 8 |
        mix255((d >> 16) & 0xFF, (s >> 16) & 0xFF, o) << 16 | 0xFF000000u;
}

// The procedure of each blitter's table, or null.
SpanProc spanProc32(std::int32_t op, std::int32_t srcFormat, std::int32_t dstFormat);
// The alpha span of 32-bit sources (kPix32, kPix32Alpha) drawn one pixel at a time,
// which the four-pixel procedure of spanProc32 draws alike; null for other formats.
SpanProc alphaSpanByPixel32(std::int32_t srcFormat);
SpanProc spanProc8(std::int32_t op, std::int32_t srcFormat);
SpanProc spanProc24(std::int32_t op, std::int32_t srcFormat);

// Bresenham picks of sw source elements for dw destination elements; a pick
// past the source's end reads its last element.
template <class T>
void scaleRow(const T* src, std::int32_t sw, T* dst, std::int32_t dw)
{
    const std::int32_t m = std::abs(sw), n = std::abs(dw);
    if (m == 0)
        return;
    std::int64_t error = 2 * std::int64_t(m) - n;
    std::int32_t p = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        dst[i] = src[p < m ? p : m - 1];
        while (error >= 0) {
            ++p;
            error -= 2 * std::int64_t(n);
        }
        error += 2 * std::int64_t(m);
    }
}

// Which source row each destination row of a scaled draw reads.
class VerticalStepper {
public:
    VerticalStepper(std::int32_t sh, std::int32_t dh)
    {
        const std::int64_t s = std::abs(sh), d = std::abs(dh);
        if (s == d) {
            m_rows = std::int32_t(s);
            m_error = s;
            m_increment = m_decrement = 2 * s;
        } else {
            m_rows = std::int32_t(d);
            m_increment = 2 * s;
            m_decrement = 2 * d;
            m_error = 2 * s - 3 * d;
        }
    }
    std::int32_t rows() const { return m_rows; }
    // Source rows to move on after a destination row (0 repeats the row).
    std::int32_t next()
    {
        std::int32_t skip = 0;
        while (m_error >= 0 && m_decrement > 0) {
            m_error -= m_decrement;
            ++skip;
        }
        m_error += m_increment;
        return skip;
    }

private:
    std::int32_t m_rows = 0;
    std::int64_t m_error = 0;
    std::int64_t m_increment = 0;
    std::int64_t m_decrement = 0;
};

} // namespace TW
