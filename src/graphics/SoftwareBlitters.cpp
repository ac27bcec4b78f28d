/*
 * Fills rectangles and picks row procedures for targets of one, three or four bytes a pixel. Each
 * fillRect hands its rectangle to forClippedRows, which clips it, locks the target once and calls
 * a small writer for every remaining row. The getSpanProc methods draw nothing themselves: they
 * pass the request on to the choosers of SpanProcs and return what those give, null included. The
 * eight-bit fill first turns its colour into a palette index, so the target's palette decides what
 * is written.
 */
#include "graphics/SoftwareBlitters.h"

#include "graphics/SpanProcs.h"

#include <algorithm>
#include <cstring>

namespace TW {

namespace {

// The clipped rectangle's rows, each handed its first pixel; nothing when the
// rectangle or the target's buffer does not hold them.
template <class Row>
void forClippedRows(ACanvas* target, const IRect& clip, const IRect& rect, std::int32_t bpp, Row&& row)
{
    if (!target)
        return;
    const IRect r{std::max(rect.left, clip.left), std::max(rect.top, clip.top), std::min(rect.right, clip.right),
                  std::min(rect.bottom, clip.bottom)};
    // An empty intersection ends here, before the pixels are locked. The clip may reach beyond the
    // target, so the result is held against the target's size as well.
    if (r.left >= r.right || r.top >= r.bottom || r.left < 0 || r.top < 0 || r.right > target->width() ||
        r.bottom > target->height())
        return;
    std::uint8_t* pixels = target->lockPixels(1, 0);
    const std::uint8_t* end = target->getPixelsEnd();
    const std::size_t stride = std::size_t(target->rowBytes());
    // Bytes up to the end of the last drawn pixel; the last row need not be a full stride long.
    // With stride 40, bottom 3, right 5 and 4 bytes a pixel this is 40 * 2 + 20 = 100.
    const std::size_t need = stride * std::size_t(r.bottom - 1) + std::size_t(bpp) * std::size_t(r.right);
    if (pixels && end >= pixels && std::size_t(end - pixels) >= need && stride >= std::size_t(bpp) * target->width())
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            row(pixels + std::size_t(y) * stride + std::size_t(bpp) * std::size_t(r.left), r.right - r.left);
    // Reached when the size check fails too, so the lock above is paired with an unlock either
    // way.
    target->unlockPixels();
}

} // namespace

void IPrimitiveRendererBlitter32::fillRect(std::uint32_t colour, const IRect& rect)
{
    forClippedRows(m_target.get(), m_clip, rect, 4, [&](std::uint8_t* p, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i)
            std::memcpy(p + 4 * std::size_t(i), &colour, 4);
    });
}

void IPrimitiveRendererBlitter24::fillRect(std::uint32_t colour, const IRect& rect)
{
    // The pixel layout of 24-bit targets: bits 0-7, 8-15 and 16-23 in that order.
    forClippedRows(m_target.get(), m_clip, rect, 3, [&](std::uint8_t* p, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i, p += 3) {
            p[0] = std::uint8_t(colour);
            p[1] = std::uint8_t(colour >> 8);
            p[2] = std::uint8_t(colour >> 16);
        }
    });
}

void IPrimitiveRendererBlitter8::fillRect(std::uint32_t colour, const IRect& rect)
{
    if (!m_target)
        return;
    CountedPointer<IPalette> palette = m_target->getPalette();
    if (!palette)
        palette = IPalette::getDefault();
    // Built before lookupTable() is read on the next line. m_fillIndex is then set even when
    // clipping leaves nothing to fill.
    palette->buildLookupTable();
    m_fillIndex = palette->lookupTable()->nearestIndex(colour);
    forClippedRows(m_target.get(), m_clip, rect, 1,
                   [&](std::uint8_t* p, std::int32_t n) { std::memset(p, m_fillIndex, std::size_t(n)); });
}

SpanProc IPrimitiveRendererBlitter32::getSpanProc(std::int32_t op, std::int32_t srcFormat,
                                                  std::int32_t dstFormat) const
{
    return spanProc32(op, srcFormat, dstFormat);
}

SpanProc IPrimitiveRendererBlitter8::getSpanProc(std::int32_t op, std::int32_t srcFormat, std::int32_t) const
{
    return spanProc8(op, srcFormat);
}

SpanProc IPrimitiveRendererBlitter24::getSpanProc(std::int32_t op, std::int32_t srcFormat, std::int32_t) const
{
    return spanProc24(op, srcFormat);
}

CountedPointer<APrimitiveRendererBlitter> createSoftwareBlitter(std::int32_t pixelFormat)
{
    switch (pixelFormat) {
    case PixelFormat::kPixPalette8:
        return CountedPointer<APrimitiveRendererBlitter>::adopt(new IPrimitiveRendererBlitter8());
    case PixelFormat::kPix24:
        return CountedPointer<APrimitiveRendererBlitter>::adopt(new IPrimitiveRendererBlitter24());
    case PixelFormat::kPix32:
    case PixelFormat::kPix32Alpha:
        return CountedPointer<APrimitiveRendererBlitter>::adopt(new IPrimitiveRendererBlitter32());
    default:
        return CountedPointer<APrimitiveRendererBlitter>();
    }
}

} // namespace TW
