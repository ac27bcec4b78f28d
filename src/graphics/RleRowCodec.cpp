/*
 * Decodes run-length coded image rows into indices, 32-bit colours or 24-bit pixels, and checks or
 * searches them. walkRow parses each row and calls one lambda for a run and another for a literal
 * pixel, so the functions differ in what their lambdas write. Rows carry no offsets: a walk starts
 * where the last one ended, and going back means rewinding. A damaged row can fail after part of
 * it was written.
 */
#include "graphics/RleRowCodec.h"

#include <cstring>

namespace TW {

// Callbacks that do nothing leave the bounds tests in walkRow as the whole check. Bytes left over
// after the last row are accepted.
bool RleRowCodec::validate(const std::uint8_t* start, const std::uint8_t* end, std::int32_t width,
                           std::int32_t height, bool modeCoded)
{
    if (!start || end < start || width < 1 || height < 1)
        return false;
    RleRowCodec codec(start, end, width, height, modeCoded);
    const auto none = [](auto...) {};
    for (std::int32_t y = 0; y < height && !codec.bad(); ++y)
        codec.walkRow(none, none);
    return !codec.bad();
}

void RleRowCodec::skipRows(std::int32_t count)
{
    const auto none = [](auto...) {};
    for (std::int32_t i = 0; i < count && !m_bad && m_row < m_height; ++i)
        walkRow(none, none);
}

// Moves the shared cursor, which stands after row y on success, so a caller in the middle of
// decoding needs mark() and restore() around it.
bool RleRowCodec::indexAt(std::int32_t x, std::int32_t y, std::uint8_t& index, std::int32_t* alpha)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    rewind();
    skipRows(y);
    bool found = false;
    walkRow(
        [&](std::int32_t x0, std::int32_t n, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            if (x >= x0 && x < x0 + n) {
                index = i;
                if (alpha)
                    *alpha = hasAlpha ? std::int32_t(a) : -1;
                found = true;
            }
        },
        [&](std::int32_t at, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            if (at == x) {
                index = hasAlpha && a == 0 ? 0 : i;
                if (alpha)
                    *alpha = hasAlpha ? std::int32_t(a) : -1;
                found = true;
            }
        });
    // The lambdas may have found x before the rest of the row proved damaged.
    return found && !m_bad;
}

void RleRowCodec::decodeRowToIndices(std::uint8_t* out, bool fillZero)
{
    walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t, bool) {
            if (i != 0 || fillZero)
                std::memset(out + x, i, std::size_t(n));
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t, bool) { out[x] = i; });
}

void RleRowCodec::decodeRowToColors(const std::uint32_t* colours, std::uint32_t* out, bool fillZero)
{
    walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            if (i == 0 && !fillZero)
                return;
            // A stored alpha replaces the colour's top byte: 0x80 with 0xFF102030 gives
            // 0x80102030.
            const std::uint32_t c = hasAlpha ? (a << 24) | (colours[i] & 0xFFFFFFu) : colours[i];
            for (std::int32_t k = 0; k < n; ++k)
                out[x + k] = c;
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t a, bool hasAlpha) {
            out[x] = hasAlpha ? (a << 24) | (colours[i] & 0xFFFFFFu) : colours[i];
        });
}

void RleRowCodec::decodeRowTo24(const std::uint32_t* colours, std::uint8_t* out, bool fillZero)
{
    // Low byte first, top byte dropped: 0xFF102030 is stored as 30 20 10.
    const auto put = [&](std::int32_t x, std::uint32_t c) {
        std::uint8_t* q = out + 3 * std::size_t(x);
        q[0] = std::uint8_t(c);
        q[1] = std::uint8_t(c >> 8);
        q[2] = std::uint8_t(c >> 16);
    };
    walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t, bool) {
            if (i == 0 && !fillZero)
                return;
            for (std::int32_t k = 0; k < n; ++k)
                put(x + k, colours[i]);
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t, bool) { put(x, colours[i]); });
}

void RleRowCodec::decodeSpanToIndices(std::int32_t x0, std::int32_t count, std::uint8_t* out)
{
    const std::int32_t x1 = x0 + count;
    walkRow(
        [&](std::int32_t x, std::int32_t n, std::uint8_t i, std::uint32_t, bool) {
            // Clips the run to the span: with x0 = 10 and count = 5, a run of 4 at column 8 gives
            // a = 10 and b = 12, so two bytes are written.
            const std::int32_t a = x > x0 ? x : x0;
            const std::int32_t b = x + n < x1 ? x + n : x1;
            if (a < b)
                std::memset(out + (a - x0), i, std::size_t(b - a));
        },
        [&](std::int32_t x, std::uint8_t i, std::uint32_t, bool) {
            if (x >= x0 && x < x1)
                out[x - x0] = i;
        });
}

} // namespace TW
