#include "graphics/APrimitiveRenderer.h"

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
    if (canvas == m_target.get())
        return true;
    if (canvas && !supportsPixelFormat(canvas->pixelFormat()))
        return false;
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
    const auto edge = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    m_imageRect = {state.x, state.y, edge(std::int64_t(state.x) + image->width()),
                   edge(std::int64_t(state.y) + image->height())};
}
} // namespace TW
