// The draw paths of the software blitters: rectangle classes, scaled clipping,
// the row loop of uncoded images and the paths of coded ones. The per-pixel work
// is in SpanProcs.cpp.
#include "graphics/APrimitiveRenderer.h"
#include "graphics/RleRowCodec.h"
#include "graphics/IImageBase.h"
#include "graphics/SpanProcs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TW {

namespace {

using namespace SpanOp;

// Negative for a rectangle whose edges are swapped, which is why the draw paths test for <= 0 and
// not just for zero.
std::int32_t width(const IRect& r)
{
    return r.right - r.left;
}

std::int32_t height(const IRect& r)
{
    return r.bottom - r.top;
}

// 0 nothing to draw, 1 reaches outside the clip, 2 wholly inside.
int classify(const IRect& dst, const IRect& clip)
{
    // The right and bottom edges are exclusive, so rectangles that merely touch the clip give 0. A
    // rectangle that is empty in just one direction can still pass here; the size tests of the
    // later steps turn it away.
    if ((dst.right == dst.left && dst.bottom == dst.top) || clip.left >= dst.right || dst.left >= clip.right ||
        clip.top >= dst.bottom || dst.top >= clip.bottom)
        return 0;
    if (dst.left < clip.left || dst.top < clip.top || dst.right > clip.right || dst.bottom > clip.bottom)
        return 1;
    return 2;
}

// Cuts dst to the clip and moves src by the matching amount. The factors sx and sy are source
// pixels per destination pixel, 1 where nothing is scaled. False means that nothing is left to
// draw; dst and src may already be changed by then, so callers pass copies.
bool clipRectsScaled(const IRect& clip, IRect& dst, IRect& src, float sx, float sy)
{
    std::int32_t dx = 0, dy = 0;
    if (dst.left < clip.left) {
        dx = clip.left - dst.left;
        dst.left = clip.left;
    }
    if (dst.top < clip.top) {
        dy = clip.top - dst.top;
        dst.top = clip.top;
    }
    dst.right = std::min(dst.right, clip.right);
    dst.bottom = std::min(dst.bottom, clip.bottom);
    if (dst.left >= dst.right || dst.top >= dst.bottom)
        return false;
    // Whole numbers keep the 1:1 case exact. With dst 10 to 110, clip.left 30 and src.left 0, dx
    // is 20, dst becomes 30 to 110 and src 20 to 100. The source takes the size of the cut
    // destination even where it was smaller, so callers must still bound it by the image.
    if (sx == 1.0f && sy == 1.0f) {
        src.left += dx;
        src.top += dy;
        src.right = src.left + width(dst);
        src.bottom = src.top + height(dst);
    } else {
        src.left = std::int32_t(float(src.left + dx) * sx);
        src.top = std::int32_t(float(src.top + dy) * sy);
        // The size comes from the destination that is left, and the conversion drops the fraction:
        // 5 destination pixels at sx 0.5 from src.left 0 end at 2.5, which becomes 2.
        src.right = std::int32_t(float(width(dst)) * sx + float(src.left));
        src.bottom = std::int32_t(float(height(dst)) * sy + float(src.top));
    }
    // A thin remainder can round down to no source at all: one destination pixel at sx 0.25 from
    // src.left 4 ends at 4.25, cut to 4, so the width is 0 and the draw is dropped.
    return width(src) != 0 && height(src) != 0;
}

// Keeps a 1:1 source inside the image, moving the destination with it.
bool clampSource1to1(IRect& dst, IRect& src, const IImageBase& image)
{
    // A source starting at -5 has no pixels for the first 5 destination columns, so dst.left moves
    // 5 to the right while src.left becomes 0.
    if (src.left < 0) {
        dst.left -= src.left;
        src.left = 0;
    }
    if (src.top < 0) {
        dst.top -= src.top;
        src.top = 0;
    }
    src.right = std::min(src.right, image.width());
    src.bottom = std::min(src.bottom, image.height());
    // Both rectangles end with the smaller size. As dst only ever shrinks here, one that was
    // inside the clip stays inside it.
    const std::int32_t w = std::min(width(src), width(dst));
    const std::int32_t h = std::min(height(src), height(dst));
    if (w <= 0 || h <= 0)
        return false;
    src.right = src.left + w;
    src.bottom = src.top + h;
    dst.right = dst.left + w;
    dst.bottom = dst.top + h;
    return true;
}

bool inside(const IRect& r, const IRect& clip)
{
    return r.left >= clip.left && r.top >= clip.top && r.right <= clip.right && r.bottom <= clip.bottom;
}

// Unlocks on every way out.
struct Locked {
    IImageBase* image;
    std::uint8_t* pixels;
    // The pixels are null when there is no image or the lock gives none, so users must test them
    // before drawing. The unlock follows for every image that is not null, even when the lock gave
    // no pixels.
    explicit Locked(IImageBase* i) : image(i), pixels(i ? i->lockPixels(1, 0) : nullptr) { }
    ~Locked()
    {
        if (image)
            image->unlockPixels();
    }
    // A copy would unlock the same image a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Bytes the buffer holds from p on; 0 outside it.
bool covers(const IImageBase& image, const std::uint8_t* base, std::int32_t rows, std::int32_t bpp)
{
    // True when the locked buffer really holds the given number of rows at this pixel size. A null
    // base is refused too, so a failed lock of a source or mask needs no test of its own.
    if (!base || image.rowBytes() < image.width() * bpp || image.width() <= 0 || image.height() < rows)
        return false;
    const std::uint8_t* end = image.getPixelsEnd();
    // The last row needs its pixels only, not its padding: 3 rows of 10 pixels at 4 bytes with 48
    // bytes a row need 2 * 48 + 40 = 136 bytes.
    const std::size_t need = std::size_t(image.rowBytes()) * std::size_t(rows - 1) + std::size_t(image.width()) * bpp;
    return end >= base && std::size_t(end - base) >= need;
}

// Scratch rows for pipeline, kept between calls so that a draw does not allocate for each row, and
// one pair per thread so that threads do not share them. A row returned from them holds only until
// the next pipeline call on the same thread.
thread_local std::vector<std::uint32_t> t_rowA;
thread_local std::vector<std::uint32_t> t_rowB;

// Lends the vector's storage as elements of T; 32-bit words keep it aligned for both index bytes
// and pixels. Growing may move the storage, so a pointer from an earlier call on the same vector
// must not be used afterwards.
template <class T>
T* buffer(std::vector<std::uint32_t>& v, std::int32_t elements)
{
    // Bytes rounded up to words, and one word more: 10 index bytes take 13 / 4 + 1 = 4 words. The
    // storage is thus never empty, even for no elements.
    const std::size_t words = (std::size_t(elements) * sizeof(T) + 3) / 4 + 1;
    if (v.size() < words)
        v.resize(words);
    return reinterpret_cast<T*>(v.data());
}

// Steps 2 to 4 of the row pipeline: scale, reverse, scale up or tile to out.
template <class T>
const T* pipeline(const T* row, std::int32_t sw, std::int32_t dw, float sx, std::int32_t hMode, bool mirror)
{
    // Each buffer may hold the row at either width, as a row that is to be widened is reversed
    // while it still has sw elements; hence the larger of the two sizes.
    T* a = buffer<T>(t_rowA, std::max(sw, dw));
    T* b = buffer<T>(t_rowB, std::max(sw, dw));
    const T* cur = row;
    std::int32_t n = sw;
    // Shrinking comes before the reversal and widening after it, so the reversal handles the
    // shorter row. Setting n to dw keeps the later step from running as well.
    if (sx > 1.0f && hMode == 1) {
        scaleRow(cur, n, a, dw);
        cur = a;
        n = dw;
    }
    if (mirror) {
        // No step can work in place, so each writes to the buffer that does not hold the current
        // row. When no step applies, the caller's own row is returned uncopied.
        T* out = cur == a ? b : a;
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = cur[n - 1 - i];
        cur = out;
    }
    if (sx <= 1.0f && n != dw) {
        T* out = cur == a ? b : a;
        if (hMode == 1) {
            scaleRow(cur, n, out, dw);
        } else if (hMode == 2 && n > 0) {
            // A row of 3 spread over 7 gives elements 0 1 2 0 1 2 0. The reversal has already
            // happened, so each tile is mirrored by itself.
            for (std::int32_t i = 0; i < dw; ++i)
                out[i] = cur[i % n];
        } else {
            // In the remaining modes a short row is padded with zeros, and a long one is cut to
            // dw.
            std::memset(out, 0, sizeof(T) * std::size_t(dw));
            std::memcpy(out, cur, sizeof(T) * std::size_t(std::min(n, dw)));
        }
        cur = out;
    }
    return cur;
}

} // namespace

// Gives the context what turns palette indices into target pixels. The context holds plain
// pointers into the palette's tables and no reference, so the palette must live on until the last
// span is drawn.
void APrimitiveRendererBlitter::setColourTables(SpanContext& context, IImageBase* image) const
{
    CountedPointer<IPalette> palette = image->getPalette();
    if (!palette)
        palette = IPalette::getDefault();
    const std::int32_t format = m_target ? m_target->pixelFormat() : 0;
    if (format == PixelFormat::kPix32 || format == PixelFormat::kPix32Alpha) {
        context.colours = palette->colours();
        return;
    }
    // A palette target needs the lookup table, so it is built here. For the other formats a table
    // is used if the palette already has one, otherwise its plain colours.
    if (format == PixelFormat::kPixPalette8)
        palette->buildLookupTable();
    if (const PaletteLookupTable* table = palette->lookupTable()) {
        context.colours = table->colours.data();
        context.inverse = table->inverse.data();
    } else {
        context.colours = palette->colours();
    }
}

bool APrimitiveRendererBlitter::drawImage(const IRect& dstRect, IImageBase* image, const IRect& srcRect)
{
    if (!image || !m_target)
        return false;
    IRect dst = dstRect;
    // Swapped edges are put in order and do not mirror the image; mirroring comes from flipFlags
    // alone.
    if (dst.right < dst.left)
        std::swap(dst.left, dst.right);
    if (dst.bottom < dst.top)
        std::swap(dst.top, dst.bottom);
    switch (classify(dst, m_clip)) {
    case 0:
        return false;
    case 1:
        return clipAndBlit(dst, image, srcRect);
    default:
        return blitSpans(dst, image, srcRect);
    }
}

bool APrimitiveRendererBlitter::clipAndBlit(const IRect& dstRect, IImageBase* image, const IRect& srcRect)
{
    IRect dst = dstRect, src = srcRect;
    float sx = 1.0f, sy = 1.0f;
    // Only fill mode 1 relates the two sizes; the other modes keep a factor of 1, so clipping
    // moves the source pixel for pixel. The zero test avoids a division by zero.
    if (horizontalFillMode == 1 && width(dst) != 0)
        sx = float(width(src)) / float(width(dst));
    if (verticalFillMode == 1 && height(dst) != 0)
        sy = float(height(src)) / float(height(dst));
    if (!clipRectsScaled(m_clip, dst, src, sx, sy))
        return false;
    return blitSpans(dst, image, src);
}

// Draws uncoded rows 1:1 or tiled, without looking at m_clip: the caller has to clip first. Every
// refusal comes before the first pixel is written, so false means that the target is unchanged.
// Coded images are refused because their rows cannot be reached by a fixed stride.
bool APrimitiveRendererBlitter::blitSpans(const IRect& dstRect, IImageBase* image, const IRect& srcRect)
{
    if (!image || !m_target || image->rleCoded())
        return false;
    const std::int32_t srcFormat = image->pixelFormat();
    const std::int32_t srcBpp = bytesPerPixel(srcFormat);
    const std::int32_t dstFormat = m_target->pixelFormat();
    const std::int32_t dstBpp = bytesPerPixel(dstFormat);
    if (srcBpp == 0 || dstBpp == 0)
        return false;
    IImageBase* mask = m_imageState.active ? imageOf(m_imageState) : nullptr;
    if (mask && mask->width() != image->width() && mask->height() != image->height())
        return false;

    // Nothing beyond what both rectangles and both images hold.
    IRect src = srcRect, dst = dstRect;
    if (src.left < 0 || src.top < 0)
        return false;
    src.right = std::min(src.right, image->width());
    src.bottom = std::min(src.bottom, image->height());
    const bool hTile = horizontalFillMode == 2, vTile = verticalFillMode == 2;
    // Without tiling both rectangles shrink to the smaller size: a 100 wide destination for a 64
    // wide source becomes 64 wide, and a 40 wide one cuts the source to 40. With tiling the source
    // keeps its size, as that is the length of the repeat.
    if (!hTile)
        dst.right = dst.left + std::min(width(dst), width(src));
    if (!vTile)
        dst.bottom = dst.top + std::min(height(dst), height(src));
    if (width(src) <= 0 || height(src) <= 0 || width(dst) <= 0 || height(dst) <= 0)
        return false;
    if (!hTile)
        src.right = src.left + width(dst);
    if (!vTile)
        src.bottom = src.top + height(dst);
    // The test is against the target itself, because the caller compared the rectangle with m_clip
    // only and the row addresses below are formed without further checks.
    if (!inside(dst, {0, 0, m_target->width(), m_target->height()}))
        return false;

    Locked target(m_target.get());
    if (!target.pixels || !covers(*m_target, target.pixels, m_target->height(), dstBpp))
        return false;
    Locked source(image);
    if (!covers(*image, source.pixels, image->height(), srcBpp))
        return false;

    SpanContext context;
    const bool mirrored = (flipFlags & 1) != 0;
    std::int32_t op;
    std::unique_ptr<Locked> maskLock;
    const std::uint8_t* maskStart = nullptr;
    if (mask) {
        const std::int32_t maskBpp = bytesPerPixel(mask->pixelFormat());
        // The mask is read at the same coordinates as the source, so it has to reach as far as src
        // does.
        if ((maskBpp != 1 && maskBpp != 4) || mask->width() < src.right || mask->height() < src.bottom)
            return false;
        maskLock = std::make_unique<Locked>(mask);
        if (!covers(*mask, maskLock->pixels, mask->height(), maskBpp))
            return false;
        maskStart = maskLock->pixels + std::size_t(src.top) * std::size_t(mask->rowBytes()) +
            std::size_t(maskBpp) * std::size_t(src.left);
        context.maskBytes = maskBpp;
        const bool inverted = m_imageState.option1 != 0;
        // The order of the cases sets the precedence: a mask comes before opacity, opacity before
        // the image's own alpha, and alpha before tiling.
        if (m_opacity >= 255) {
            op = inverted ? kSpanInverseMaskedCopy : kSpanMaskedCopy;
        } else {
            op = inverted ? kSpanInverseMaskedOpacity : kSpanMaskedOpacity;
            context.opacity = m_opacity;
        }
    } else if (m_opacity < 255) {
        op = kSpanOpacity;
        context.opacity = m_opacity;
    } else if (image->hasAlpha()) {
        op = mirrored ? kSpanMirrorAlpha : kSpanAlpha;
    } else if (hTile) {
        op = kSpanTile;
    } else {
        op = mirrored ? kSpanMirrorCopy : kSpanCopy;
    }
    const SpanProc proc = getSpanProc(op, srcFormat, dstFormat);
    if (!proc)
        return false;

    context.dstWidth = width(dst);
    context.dstFormat = dstFormat;
    context.srcWidth = width(src);
    context.spanStart = dst.left;
    context.spanEnd = dst.right;
    context.imageWidth = image->width();
    if (srcFormat == PixelFormat::kPixPalette8)
        setColourTables(context, image);

    const std::size_t srcStride = std::size_t(image->rowBytes());
    // The source rectangle counts columns of the mirrored image. In an image 100 wide, columns 10
    // to 29 of the mirrored view are stored columns 70 to 89, so x is 100 - 30 = 70.
    const std::int32_t x = mirrored ? image->width() - src.right : src.left;
    const bool flipped = (flipFlags & 2) != 0;
    // Upside down, the walk starts at the last source row and the stride turns negative: rows 5 to
    // 14 are read from 14 up to 5, while the destination still goes downwards.
    const std::int32_t firstRow = flipped ? src.bottom - 1 : src.top;
    const std::ptrdiff_t step = flipped ? -std::ptrdiff_t(srcStride) : std::ptrdiff_t(srcStride);
    const std::uint8_t* firstSrc = source.pixels + std::size_t(firstRow) * srcStride + std::size_t(srcBpp) * x;
    const std::uint8_t* firstBase = source.pixels + std::size_t(firstRow) * srcStride;
    const std::size_t dstStride = std::size_t(m_target->rowBytes());
    std::uint8_t* d = target.pixels + std::size_t(dst.top) * dstStride + std::size_t(dstBpp) * std::size_t(dst.left);

    const bool pieces = hTile && op != kSpanTile && width(dst) > width(src);
    // Each pass draws the source once, starting over at its first row while d goes on. A
    // destination of 50 rows over a source of 20 takes passes of 20, 20 and 10. Without vertical
    // tiling both heights are equal by now, so one pass does it.
    std::int32_t remaining = vTile ? height(dst) : height(src);
    while (remaining > 0) {
        const std::int32_t rows = std::min(remaining, height(src));
        context.src = firstSrc;
        context.srcRowBase = firstBase;
        context.mask = maskStart;
        for (std::int32_t r = 0; r < rows; ++r) {
            if (pieces) {
                // Procedures other than tiling read one source span: they are
                // called once for each piece of the tiled row.
                SpanContext piece = context;
                // A row of 100 over a source of 40 is drawn in pieces at 0, 40 and 80, the last
                // one 20 wide. Each piece starts from the same source pixels, since the copy of
                // the context is changed only in its destination and widths.
                for (std::int32_t at = 0; at < width(dst); at += width(src)) {
                    piece.dst = d + std::size_t(dstBpp) * std::size_t(at);
                    piece.dstWidth = piece.srcWidth = std::min(width(src), width(dst) - at);
                    proc(piece);
                }
            } else {
                context.dst = d;
                proc(context);
            }
            d += dstStride;
            context.src += step;
            context.srcRowBase += step;
            if (context.mask)
                context.mask += mask->rowBytes();
        }
        remaining -= rows;
    }
    return true;
}

// Picks the path for a coded image: blitCompressed for a whole one that fits,
// blitCompressedClipped for a part of one, and drawScaledCompressed for flips, scaling, tiling and
// a translucent image cut by the clip.
bool APrimitiveRendererBlitter::drawCompressedImage(const IRect& dstRect, IImageBase* image, const IRect& srcRect)
{
    if (!image || !m_target || !image->rleCoded() || !isCodedFormat(image->pixelFormat()))
        return false;
    IRect dst = dstRect, src = srcRect;
    const int cls = classify(dst, m_clip);
    if (cls == 0)
        return false;
    bool clipped = cls == 1;
    if (clipped && (horizontalFillMode == 2 || verticalFillMode == 2)) {
        // The tile phase comes from the moved source start.
        dst.bottom = std::min(dst.bottom, m_clip.bottom);
        if (dst.top < m_clip.top && height(src) > 0) {
            // With 35 rows cut off above the clip and a source of 10 rows, drawing starts 35 % 10
            // = 5 rows into the tile, just as if the hidden rows had been drawn.
            src.top += (m_clip.top - dst.top) % height(src);
            dst.top = m_clip.top;
        }
        dst.right = std::min(dst.right, m_clip.right);
        if (dst.left < m_clip.left && width(src) > 0) {
            src.left += (m_clip.left - dst.left) % width(src);
            dst.left = m_clip.left;
        }
        // The destination is inside the clip now. Clearing the flag keeps drawScaledCompressed
        // from clipping again and moving the source a second time.
        clipped = false;
    }
    const bool bothOnce = horizontalFillMode == 0 && verticalFillMode == 0;
    // blitCompressedClipped puts no opacity in its context, so a translucent image that the clip
    // cuts must not count as simple.
    const bool simple = bothOnce && (flipFlags & 3) == 0 && (m_opacity >= 255 || !clipped);
    bool sizeDiffers = width(src) != width(dst) || height(src) != height(dst);
    if (bothOnce) {
        dst.right = dst.left + std::min(width(dst), width(src));
        dst.bottom = dst.top + std::min(height(dst), height(src));
        // A source larger than its destination is cut to it, and counts as clipped so that the
        // path for whole images is not taken.
        if (width(src) > width(dst) || height(src) > height(dst)) {
            src.right = src.left + width(dst);
            src.bottom = src.top + height(dst);
            clipped = true;
        }
        sizeDiffers = false;
    }
    if (simple && !sizeDiffers) {
        const bool wholeImage = src.left == 0 && src.top == 0 && src.right == image->width() &&
            src.bottom == image->height();
        // blitCompressed takes no source rectangle and draws every row and column, so it serves
        // only an uncut, whole image.
        if (!clipped && wholeImage)
            return blitCompressed(dst, image);
        return blitCompressedClipped(dst, image, src);
    }
    return drawScaledCompressed(dst, image, src, clipped);
}

bool APrimitiveRendererBlitter::blitCompressed(const IRect& dst, IImageBase* image)
{
    if (!image || !m_target)
        return false;
    // Only the top left corner of dst counts here; the extent drawn is the image's own. When that
    // does not fit in the clip, the clipped path takes over.
    const IRect whole{dst.left, dst.top, dst.left + image->width(), dst.top + image->height()};
    if (!inside(whole, m_clip))
        return blitCompressedClipped(dst, image, {0, 0, image->width(), image->height()});
    std::int32_t op = kSpanRleCopy;
    SpanContext context;
    if (m_opacity < 255) {
        op = kSpanRleOpacity;
        context.opacity = m_opacity;
    } else if (flipFlags & 1) {
        op = kSpanRleMirror;
    }
    const std::int32_t dstFormat = m_target->pixelFormat();
    const SpanProc proc = getSpanProc(op, image->pixelFormat(), dstFormat);
    const std::int32_t dstBpp = bytesPerPixel(dstFormat);
    if (!proc || dstBpp == 0)
        return false;
    Locked target(m_target.get());
    if (!target.pixels || !covers(*m_target, target.pixels, m_target->height(), dstBpp))
        return false;
    RleRowCodec reader(image->getData(), image->getDataEnd(), image->width(), image->height(),
                       image->pixelFormat() == PixelFormat::kPixRLEAlpha8);
    (image->pixelFormat() == PixelFormat::kPixRLEAlpha8 ? context.rleAlpha : context.rle8) = &reader;
    context.dstWidth = image->width();
    context.dstFormat = dstFormat;
    context.srcWidth = image->width();
    context.imageWidth = image->width();
    context.spanEnd = image->width();
    setColourTables(context, image);
    const std::size_t stride = std::size_t(m_target->rowBytes());
    std::uint8_t* d = target.pixels + std::size_t(whole.top) * stride + std::size_t(dstBpp) * std::size_t(whole.left);
    // Nothing here moves the source: the procedure takes its row from the reader in the context,
    // so it must run once per row, in order. Bad data ends the loop; the rows drawn so far stay,
    // and the result is still true.
    for (std::int32_t y = 0; y < image->height() && !reader.bad(); ++y, d += stride) {
        context.dst = d;
        proc(context);
    }
    return true;
}

bool APrimitiveRendererBlitter::blitCompressedClipped(const IRect& dstRect, IImageBase* image, const IRect& srcRect)
{
    if (!image || !m_target)
        return false;
    IRect dst = dstRect, src = srcRect;
    const float sx = width(dst) ? float(width(src)) / float(width(dst)) : 1.0f;
    const float sy = height(dst) ? float(height(src)) / float(height(dst)) : 1.0f;
    if (!clipRectsScaled(m_clip, dst, src, sx, sy))
        return false;
    // The sizes are compared after clipping. At equal size the destination can move along with a
    // source that leaves the image; otherwise only the source is bounded.
    const bool sameSize = width(src) == width(dst) && height(src) == height(dst);
    if (sameSize && !clampSource1to1(dst, src, *image))
        return false;
    if (!sameSize) {
        src.left = std::max(src.left, 0);
        src.top = std::max(src.top, 0);
        src.right = std::min(src.right, image->width());
        src.bottom = std::min(src.bottom, image->height());
        if (width(src) <= 0 || height(src) <= 0)
            return false;
    }
    if (!inside(dst, m_clip))
        return false;
    const std::int32_t op = sameSize ? ((flipFlags & 1) ? kSpanRleMirrorClipped : kSpanRleCopyClipped) : kSpanRleScaled;
    const std::int32_t dstFormat = m_target->pixelFormat();
    const SpanProc proc = getSpanProc(op, image->pixelFormat(), dstFormat);
    const std::int32_t dstBpp = bytesPerPixel(dstFormat);
    if (!proc || dstBpp == 0)
        return false;
    // The addresses below are formed from dst, which is bounded by m_clip alone, so the clip has
    // to lie within the target.
    Locked target(m_target.get());
    if (!target.pixels || !covers(*m_target, target.pixels, m_target->height(), dstBpp))
        return false;
    SpanContext context;
    RleRowCodec reader(image->getData(), image->getDataEnd(), image->width(), image->height(),
                       image->pixelFormat() == PixelFormat::kPixRLEAlpha8);
    (image->pixelFormat() == PixelFormat::kPixRLEAlpha8 ? context.rleAlpha : context.rle8) = &reader;
    // Coded rows vary in length, so the first row wanted is reached by passing over those above
    // it.
    reader.skipRows(src.top);
    context.dstWidth = width(dst);
    context.dstFormat = dstFormat;
    context.srcWidth = image->width();
    context.imageWidth = image->width();
    // These are source columns, the part of each decoded row to show; blitSpans puts destination
    // columns in the same two fields.
    context.spanStart = src.left;
    context.spanEnd = src.right;
    setColourTables(context, image);
    const std::size_t stride = std::size_t(m_target->rowBytes());
    std::uint8_t* d = target.pixels + std::size_t(dst.top) * stride + std::size_t(dstBpp) * std::size_t(dst.left);
    const std::int32_t rows = std::min(height(src), height(dst));
    for (std::int32_t y = 0; y < rows && !reader.bad(); ++y, d += stride) {
        context.dst = d;
        proc(context);
    }
    return true;
}

// Decodes one row at a time into memory, brings it to the destination's width with pipeline, and
// writes it with a procedure for uncoded rows. That way flips, scaling, tiling and opacity need no
// coded procedures of their own.
bool APrimitiveRendererBlitter::drawScaledCompressed(IRect dst, IImageBase* image, IRect src, bool clipped)
{
    const std::int32_t format = image->pixelFormat();
    const bool alphaRows = format == PixelFormat::kPixRLEAlpha8;
    const std::int32_t dstFormat = m_target->pixelFormat();
    if (alphaRows && dstFormat != PixelFormat::kPix32 && dstFormat != PixelFormat::kPix32Alpha)
        return false;
    if (width(dst) <= 0 || height(dst) <= 0 || width(src) <= 0 || height(src) <= 0)
        return false;
    const std::int32_t W = image->width(), H = image->height();
    float sx = 1.0f, sy = 1.0f;
    if (horizontalFillMode == 1)
        sx = float(width(src)) / float(width(dst));
    if (verticalFillMode == 1)
        sy = float(height(src)) / float(height(dst));
    // Turns a rectangle into its mirror image within the whole picture: with W 100, columns 10 to
    // 30 become 70 to 90. Applying it twice gives the rectangle back.
    const auto reflect = [&](IRect& q) {
        if (flipFlags & 2)
            q = {q.left, H - q.bottom, q.right, H - q.top};
        if (flipFlags & 1)
            q = {W - q.right, q.top, W - q.left, q.bottom};
    };
    if (clipped) {
        // For alpha rows src names stored pixels, so it is turned into the flipped view for
        // clipping and back again. For index rows it names the flipped view already and is turned
        // once, after clipping. Mirrored and 100 wide, a whole image losing 20 columns at the left
        // of the destination keeps stored columns 0 to 80 either way.
        if (alphaRows)
            reflect(src);
        if (!clipRectsScaled(m_clip, dst, src, sx, sy))
            return false;
        if (alphaRows)
            reflect(src);
    }
    if (!alphaRows)
        reflect(src);
    src.left = std::max(src.left, 0);
    src.top = std::max(src.top, 0);
    src.right = std::min(src.right, W);
    src.bottom = std::min(src.bottom, H);
    // The destination never leaves the clip, whatever the rectangles said.
    dst.right = std::min(dst.right, m_clip.right);
    dst.bottom = std::min(dst.bottom, m_clip.bottom);
    if (width(src) <= 0 || height(src) <= 0 || dst.left < m_clip.left || dst.top < m_clip.top || width(dst) <= 0 ||
        height(dst) <= 0)
        return false;

    const std::int32_t dstBpp = bytesPerPixel(dstFormat);
    const bool opaque = m_opacity >= 255;
    const std::int32_t writeOp = opaque || dstFormat == PixelFormat::kPix24 ? kSpanAlpha : kSpanOpacity;
    // The decoded row is handed over as if it came from an uncoded image: alpha rows already hold
    // 32-bit colours, index rows still get theirs from the tables in the context.
    const std::int32_t rowFormat = alphaRows
        ? (dstFormat == PixelFormat::kPix32Alpha ? PixelFormat::kPix32Alpha : PixelFormat::kPix32)
        : PixelFormat::kPixPalette8;
    const SpanProc write = getSpanProc(writeOp, rowFormat, dstFormat);
    if (!write || dstBpp == 0)
        return false;
    Locked target(m_target.get());
    if (!target.pixels || !covers(*m_target, target.pixels, m_target->height(), dstBpp))
        return false;

    RleRowCodec reader(image->getData(), image->getDataEnd(), W, H, alphaRows);
    reader.skipRows(src.top);
    SpanContext context;
    setColourTables(context, image);
    context.dstFormat = dstFormat;
    context.opacity = m_opacity;
    context.sx = sx;
    context.sy = sy;
    // In mode 0 the row is no wider than source and destination both allow; the other modes fill
    // the destination's width. All widths in the context are dw, because pipeline delivers the row
    // at that width.
    const std::int32_t dw = horizontalFillMode ? width(dst) : std::min(width(dst), width(src));
    const std::int32_t sw = width(src);
    context.dstWidth = dw;
    context.srcWidth = dw;
    context.imageWidth = dw;

    VerticalStepper stepper(height(src), height(dst));
    std::int32_t rows = stepper.rows();
    if (verticalFillMode == 0)
        rows = std::min(rows, height(src));
    // Whatever the stepper gives, no more rows are written than the destination has.
    rows = std::min(rows, height(dst));
    const bool flipped = (flipFlags & 2) != 0;
    const std::size_t stride = std::size_t(m_target->rowBytes());
    // The reader runs forwards through the rows, so a vertical flip is made by filling the
    // destination from the bottom up, unlike in blitSpans, which walks the source backwards.
    std::int32_t y = flipped ? dst.bottom - 1 : dst.top;
    std::vector<std::uint8_t> indexRow;
    std::vector<std::uint32_t> pixelRow;
    if (alphaRows)
        pixelRow.resize(std::size_t(W));
    else
        indexRow.resize(std::size_t(sw));
    for (std::int32_t r = 0; r < rows; ++r, y += flipped ? -1 : 1) {
        if (reader.bad())
            break;
        // When tiling, the image starts over; in the other modes a source that runs out ends the
        // drawing.
        if (reader.atEnd()) {
            if (verticalFillMode != 2)
                break;
            reader.rewind();
        }
        // Taken before the row is decoded, so that scaling can come back to this row.
        const RleRowCodec::Mark mark = reader.mark();
        const void* row;
        if (alphaRows) {
            // Clearing first means that a pixel the decoder leaves alone is 0 and not a leftover
            // of the row before.
            std::fill(pixelRow.begin(), pixelRow.end(), 0u);
            reader.decodeRowToColors(context.colours, pixelRow.data(), false);
            // Alpha rows are decoded at full width and cut at src.left here, while index rows are
            // decoded for the wanted span only.
            row = pipeline<std::uint32_t>(pixelRow.data() + src.left, sw, dw, sx, horizontalFillMode, flipFlags & 1);
        } else {
            reader.decodeSpanToIndices(src.left, sw, indexRow.data());
            row = pipeline<std::uint8_t>(indexRow.data(), sw, dw, sx, horizontalFillMode, flipFlags & 1);
        }
        context.src = static_cast<const std::uint8_t*>(row);
        context.srcRowBase = context.src;
        context.dst = target.pixels + std::size_t(y) * stride + std::size_t(dstBpp) * std::size_t(dst.left);
        write(context);
        const std::int32_t skip = stepper.next();
        // Scaling goes back to the row just drawn and moves on by the stepper's count: 0 draws the
        // same row again, 2 leaves one out. In the other modes decoding has already moved the
        // reader on to the next row.
        if (verticalFillMode == 1) {
            reader.restore(mark);
            reader.skipRows(skip);
        } else if (verticalFillMode == 2 && reader.atEnd()) {
            reader.rewind();
        }
    }
    return true;
}

} // namespace TW
