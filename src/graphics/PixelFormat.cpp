/*
 * Answers questions about pixel-format codes from one table of rows: name, bytes per pixel and
 * display depth. The lookups share rowOf(), and an unknown code gives an empty name or 0. The way
 * back from a display depth to a code is a separate switch.
 */
#include "graphics/PixelFormat.h"

#include <vector>

namespace TW {

namespace {

struct FormatRow {
    std::int32_t code;
    const char* name;
    std::int32_t bytes;
    std::int32_t bits;
};

// The 15-bit and 16-bit formats have a depth but 0 bytes, so a caller must handle 0 before
// dividing or multiplying by it.
constexpr FormatRow kFormats[] = {
    {PixelFormat::kPixUseCurrent, "kPixUseCurrent", 0, 0},
    {PixelFormat::kPixPalette8, "kPixPalette8", 1, 8},
    {PixelFormat::kPix555, "kPix555", 0, 15},
    {PixelFormat::kPix565, "kPix565", 0, 16},
    {PixelFormat::kPix24, "kPix24", 3, 24},
    {PixelFormat::kPix32, "kPix32", 4, 32},
    {PixelFormat::kPix32Alpha, "kPix32Alpha", 4, 32},
    {PixelFormat::kPixRLE8, "kPixRLE8", 0, 0},
    {PixelFormat::kPixRLEAlpha8, "kPixRLEAlpha8", 0, 0},
    {PixelFormat::kOtherPixelFormat, "kOtherPixelFormat", 0, 0},
};

// The codes have gaps, so they are searched for and not used as indexes.
const FormatRow* rowOf(std::int32_t code)
{
    for (const FormatRow& row : kFormats)
        if (row.code == code)
            return &row;
    return nullptr;
}

} // namespace

const TWString& pixelFormatName(std::int32_t code)
{
    // Built once in the order of kFormats, so a row's offset is also its name's index, and the
    // returned references stay valid.
    static const std::vector<TWString> names = [] {
        std::vector<TWString> out;
        for (const FormatRow& row : kFormats)
            out.emplace_back(row.name);
        return out;
    }();
    static const TWString empty;
    const FormatRow* row = rowOf(code);
    return row ? names[static_cast<std::size_t>(row - kFormats)] : empty;
}

std::int32_t bytesPerPixel(std::int32_t code)
{
    const FormatRow* row = rowOf(code);
    return row ? row->bytes : 0;
}

std::int32_t displayBitsOfFormat(std::int32_t code)
{
    const FormatRow* row = rowOf(code);
    return row ? row->bits : 0;
}

std::int32_t formatOfDisplayBits(std::int32_t bits)
{
    // Not a full inverse of displayBitsOfFormat(): 15 gives kOtherPixelFormat, and 32 gives
    // kPix32, never kPix32Alpha.
    switch (bits) {
    case 8:
        return PixelFormat::kPixPalette8;
    case 16:
        return PixelFormat::kPix565;
    case 24:
        return PixelFormat::kPix24;
    case 32:
        return PixelFormat::kPix32;
    default:
        return PixelFormat::kOtherPixelFormat;
    }
}

} // namespace TW
