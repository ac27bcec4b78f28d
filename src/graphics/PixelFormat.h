#pragma once
// The pixel-format codes every part of the drawing path uses, their names, the
// bytes of an uncoded pixel and the display depths they stand for.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

namespace PixelFormat {
inline constexpr std::int32_t kPixUseCurrent = 0;
inline constexpr std::int32_t kPixPalette8 = 1;
inline constexpr std::int32_t kPix555 = 2;
inline constexpr std::int32_t kPix565 = 4;
inline constexpr std::int32_t kPix24 = 8;
inline constexpr std::int32_t kPix32 = 16;
inline constexpr std::int32_t kPix32Alpha = 17;
inline constexpr std::int32_t kPixRLE8 = 32; // run-length coded rows
inline constexpr std::int32_t kPixRLEAlpha8 = 64; // run-length coded rows with alpha
inline constexpr std::int32_t kOtherPixelFormat = 128;
} // namespace PixelFormat

// The code's name as the log prints it; the empty string for an unknown code.
const TWString& pixelFormatName(std::int32_t code);
// 1 for palette images, 3 for 24-bit, 4 for 32-bit; 0 where no uncoded layout exists.
std::int32_t bytesPerPixel(std::int32_t code);
std::int32_t displayBitsOfFormat(std::int32_t code);
// 8 → 1, 16 → 4, 24 → 8, 32 → 16, anything else → 128.
std::int32_t formatOfDisplayBits(std::int32_t bits);
// Formats 32 and 64 hold coded rows rather than pixels.
inline bool isCodedFormat(std::int32_t code)
{
    return code == PixelFormat::kPixRLE8 || code == PixelFormat::kPixRLEAlpha8;
}

} // namespace TW
