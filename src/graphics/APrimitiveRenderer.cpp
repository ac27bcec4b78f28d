/*
 * Keeps a renderer's target, clip and image state consistent, and sets up the scan conversion of
 * textured polygons. Attaching a canvas resets the clip through setClipRect, which clamps against
 * the current target, and scanTexturedPolygon hands that clip with the opacity and fill modes to
 * PolygonScanConverter. The scan picks a converter from the target and image formats, after
 * widening a 24-bit image where the target is not 24-bit itself, and puts the shared drawing state
 * back at the end.
 */
#include "graphics/APrimitiveRenderer.h"

#include "graphics/IImageBase.h"
#include "graphics/PixelFormat.h"
#include "graphics/PolygonScanConverter.h"

#include <algorithm>
#include <cstdint>

namespace TW {

APrimitiveRenderer::APrimitiveRenderer(std::int32_t kind, TWString name, ACanvas* target)
    : m_name(std::move(name)), m_kind(kind), m_target(CountedPointer<ACanvas>::share(target))
{
    if (target)
        m_clip = {0, 0, target->width(), target->height()};
}

APrimitiveRenderer::~APrimitiveRenderer() = default;

bool APrimitiveRenderer::attachTarget(ACanvas* canvas)
{
    // Attaching the same canvas again keeps a clip that was narrowed since.
    if (canvas == m_target.get())
        return true;
    if (canvas && !supportsPixelFormat(canvas->pixelFormat()))
        return false;
    // Must come before setClipRect, which clamps to m_target and would otherwise use the old
    // canvas's size.
    m_target = CountedPointer<ACanvas>::share(canvas);
    if (!canvas)
        return true;
    setClipRect({0, 0, canvas->width(), canvas->height()});
    return true;
}

bool APrimitiveRenderer::setClipRect(const IRect& rect)
{
    if (m_target) {
        const std::int32_t left = std::max(rect.left, 0);
        const std::int32_t right = std::min(rect.right, m_target->width());
        // Right and bottom are exclusive: on a 640 by 480 target, {-5, 10, 700, 50} becomes {0,
        // 10, 640, 50}, while a rectangle starting at x = 640 leaves nothing.
        if (left < right) {
            const std::int32_t top = std::max(rect.top, 0);
            const std::int32_t bottom = std::min(rect.bottom, m_target->height());
            if (top < bottom) {
                m_clip = {left, top, right, bottom};
                return true;
            }
        }
    }
    m_clip = IRect();
    return false;
}

void APrimitiveRenderer::applyImageState(const ArtistImageState& state)
{
    IImageBase* image = imageOf(state);
    if (!image) {
        m_imageState.active = false;
        m_imageState.image.reset();
        return;
    }
    m_imageState = state;
    m_imageState.active = true;
    // The far edges are summed in 64 bits and then clamped: x = 2147483000 with width 1000 gives
    // 2147483647 instead of overflowing.
    const auto edge = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    m_imageRect = {state.x, state.y, edge(std::int64_t(state.x) + image->width()),
                   edge(std::int64_t(state.y) + image->height())};
}
namespace {

// A 24-bit image as opaque 32-bit pixels, for the scan converters that read
// 32-bit textures; null when it cannot be made.
CountedPointer<MemoryImage> widenedTexture(IImageBase& image)
{
    const std::int32_t w = image.width(), h = image.height();
    auto wide = makeCounted<MemoryImage>();
    const std::uint8_t* from = image.lockPixels();
    // The last row needs only its pixels, not the full stride: 5 by 2 pixels with 16-byte rows
    // need 16 + 15 = 31 bytes.
    const bool held = from && w > 0 && h > 0 && image.rowBytes() >= 3 * w &&
        std::size_t(image.getPixelsEnd() - from) >= std::size_t(image.rowBytes()) * std::size_t(h - 1) + 3 * std::size_t(w);
    if (!held || !wide->allocate(w, h, PixelFormat::kPix32)) {
        image.unlockPixels();
        return {};
    }
    wide->setSize(w, h, 4 * w);
    wide->setPixelFormat(PixelFormat::kPix32);
    std::uint8_t* to = wide->lockPixels();
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = from + std::size_t(y) * std::size_t(image.rowBytes());
        std::uint8_t* d = to + 4 * std::size_t(y) * std::size_t(w);
        for (std::int32_t x = 0; x < w; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
    image.unlockPixels();
    return wide;
}

} // namespace

void APrimitiveRenderer2d::scanTexturedPolygon(ACanvas& target, const TexturedVertex* vertices, std::int32_t count,
                                                IImageBase* image, bool blendIntoAlpha)
{
    const std::int32_t format = target.pixelFormat();
    // Owns the widened copy until the function returns, since image is only a plain pointer to it.
    CountedPointer<MemoryImage> widened;
    if (image && image->pixelFormat() == PixelFormat::kPix24 && format != PixelFormat::kPix24 &&
        (widened = widenedTexture(*image)))
        image = widened.get();
    const bool wasTextured = texturedFill;
    texturedFill = true;
    CountedPointer<CountedBody> previous = swapSharedObject(CountedPointer<CountedBody>::share(image));
    const ScanConvertState state{m_clip, m_opacity, horizontalFillMode, verticalFillMode, &target, true, image};
    if (format == PixelFormat::kPixPalette8) {
        PolygonScanConverter::scanConvertIndexed8(state, count, vertices);
    } else if (format == PixelFormat::kPix32 || format == PixelFormat::kPix32Alpha) {
        // An image with neither 32-bit pixels nor a colour plane is scanned by its indices,
        // including a 24-bit one that could not be widened.
        const bool colours = image && (image->pixelFormat() == PixelFormat::kPix32 ||
                                       image->pixelFormat() == PixelFormat::kPix32Alpha ||
                                       image->findProperty(ImagePropKind::ColorPlane));
        if (!colours)
            PolygonScanConverter::scanConvertIndexed32(state, count, vertices);
        else if (blendIntoAlpha && format == PixelFormat::kPix32Alpha)
            PolygonScanConverter::scanConvert32Alpha(state, count, vertices);
        else
            PolygonScanConverter::scanConvert32(state, count, vertices);
    }
    // Puts the previous source image back and drops the shared reference to this one.
    swapSharedObject(std::move(previous));
    texturedFill = wasTextured;
}

} // namespace TW
