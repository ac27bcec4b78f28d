/*
 * Ties a canvas, a list of renderers and the window-to-viewport mapping together. Renderers are
 * added first; setCanvas then attaches them and resets the window rectangle and clip to the canvas
 * size, and setViewportRect completes the mapping and narrows the clip. Clip, opacity, image state
 * and the frame and draw brackets are forwarded by walking the list, while the typed renderer
 * pointers only borrow from it.
 */
#include "graphics/IArtistCommune.h"

#include "graphics/ARendererManager.h"
#include "graphics/AUpdateStrategy.h"

#include <algorithm>

namespace TW {

IArtistCommune::IArtistCommune(std::int32_t pixelFormat, CountedPointer<Tarnwick::ARendererManager> manager)
    : m_pixelFormat(pixelFormat), m_manager(std::move(manager))
{
}

IArtistCommune::~IArtistCommune()
{
    // Runs while m_canvas still holds the canvas, since members are destroyed after this body; the
    // counted renderers may live on elsewhere and must not keep the target.
    if (m_canvas)
        forEachRenderer([](APrimitiveRenderer& r) { r.attachTarget(nullptr); });
}

bool IArtistCommune::makeCanvas(CountedPointer<ACanvas>& out, std::int32_t esfc, std::int32_t eloc, std::int32_t width,
                                std::int32_t height, std::int32_t pixelFormat, std::int32_t further)
{
    out.reset();
    if (!m_manager)
        return false;
    m_manager->createCanvas(out, esfc, eloc, width, height, pixelFormat, further);
    // The status code of createCanvas is not looked at; only the pointer counts.
    return out != nullptr;
}

bool IArtistCommune::createOwnCanvas(std::int32_t width, std::int32_t height, std::int32_t esfc, std::int32_t eloc)
{
    CountedPointer<ACanvas> canvas;
    if (!makeCanvas(canvas, esfc, eloc, width, height, m_pixelFormat, 1))
        return false;
    canvas->setUpdateStrategy(std::make_unique<IFrameUpdateStrategy>());
    setCanvas(canvas.get());
    return true;
}

void IArtistCommune::setCanvas(ACanvas* canvas)
{
    if (canvas == m_canvas.get())
        return;
    // The renderers move to the new target before the assignment below can release the old canvas.
    forEachRenderer([canvas](APrimitiveRenderer& r) { r.attachTarget(canvas); });
    m_canvas = CountedPointer<ACanvas>::share(canvas);
    if (canvas) {
        m_windowRect = {0, 0, canvas->width(), canvas->height()};
        m_clip = m_windowRect;
        recomputeTransforms();
    }
}

void IArtistCommune::recomputeTransforms()
{
    // A zero extent would divide by zero or give a mapping without an inverse, so the former
    // transforms stay.
    if (m_windowRect.width() == 0 || m_windowRect.height() == 0 || m_viewportRect.width() == 0 ||
        m_viewportRect.height() == 0)
        return;
    AffineTransform2D t;
    t.translate(static_cast<float>(m_viewportRect.left), static_cast<float>(m_viewportRect.top));
    // The casts come before the division: a viewport 400 wide over a window 800 wide gives 0.5,
    // where integers would give 0.
    t.scale(static_cast<float>(m_viewportRect.width()) / static_cast<float>(m_windowRect.width()),
            static_cast<float>(m_viewportRect.height()) / static_cast<float>(m_windowRect.height()));
    t.translate(-static_cast<float>(m_windowRect.left), -static_cast<float>(m_windowRect.top));
    m_windowToViewport = t;
    // Left as it was when the mapping cannot be inverted.
    (void)m_viewportToWindow.setToInverse(m_windowToViewport);
}

bool IArtistCommune::setViewportRect(const IRect& rect)
{
    m_viewportRect = rect;
    m_viewportClip = rect;
    recomputeTransforms();
    // The clip is limited to the canvas, but the viewport itself is stored as given, even when
    // this answers false.
    return setClipRect(rect);
}

void IArtistCommune::setWindowRect(const IRect& rect)
{
    m_windowRect = rect;
    recomputeTransforms();
}

void IArtistCommune::setRenderers(const std::vector<CountedPointer<APrimitiveRenderer>>& renderers)
{
    for (const auto& r : renderers)
        addRenderer(r.get());
}

bool IArtistCommune::addRenderer(APrimitiveRenderer* renderer)
{
    if (!renderer)
        return false;
    for (const auto& r : m_renderers)
        if (r.get() == renderer)
            return false;
    m_renderers.push_back(CountedPointer<APrimitiveRenderer>::share(renderer));
    // A renderer whose class does not match its kind only joins the list.
    switch (renderer->kind()) {
    case RendererKind::Blitter:
        if (auto* blitter = dynamic_cast<APrimitiveRendererBlitter*>(renderer))
            m_blitter = blitter;
        break;
    case RendererKind::Text:
        if (auto* font = dynamic_cast<APrimitiveRendererFont*>(renderer))
            m_fontRenderer = font;
        break;
    case RendererKind::TwoD:
        if (auto* twoD = dynamic_cast<APrimitiveRenderer2d*>(renderer))
            m_renderer2d = twoD;
        break;
    default:
        break;
    }
    return true;
}

bool IArtistCommune::removeRenderer(APrimitiveRenderer* renderer)
{
    const auto it =
        std::find_if(m_renderers.begin(), m_renderers.end(),
                     [renderer](const CountedPointer<APrimitiveRenderer>& r) { return r.get() == renderer; });
    if (it == m_renderers.end())
        return false;
    // The slots are emptied before erase, which may drop the last reference. An earlier renderer
    // of the same kind does not step in.
    if (static_cast<APrimitiveRenderer*>(m_blitter) == renderer)
        m_blitter = nullptr;
    if (static_cast<APrimitiveRenderer*>(m_fontRenderer) == renderer)
        m_fontRenderer = nullptr;
    if (static_cast<APrimitiveRenderer*>(m_renderer2d) == renderer)
        m_renderer2d = nullptr;
    m_renderers.erase(it);
    return true;
}

void IArtistCommune::beginFrame()
{
    // Without a canvas the renderers still get the call, with a null strategy.
    AUpdateStrategy* strategy = m_canvas ? m_canvas->updateStrategy() : nullptr;
    forEachRenderer([strategy](APrimitiveRenderer& r) { r.beginFrame(strategy); });
}

void IArtistCommune::endFrame()
{
    AUpdateStrategy* strategy = m_canvas ? m_canvas->updateStrategy() : nullptr;
    forEachRenderer([strategy](APrimitiveRenderer& r) { r.endFrame(strategy); });
}

void IArtistCommune::beginDraw()
{
    forEachRenderer([](APrimitiveRenderer& r) { r.beginDraw(); });
}

void IArtistCommune::endDraw()
{
    forEachRenderer([](APrimitiveRenderer& r) { r.endDraw(); });
}

bool IArtistCommune::setClipRect(const IRect& rect)
{
    if (!m_canvas) {
        m_clip = IRect();
        return false;
    }
    IRect clamped = rect;
    // On a 640 by 480 canvas {-10, 20, 700, 500} becomes {0, 20, 640, 480}. A rectangle wholly to
    // the right, such as {700, 10, 720, 50}, ends with left 700 and right 640 and gets a height of
    // zero.
    clamped.left = std::max(rect.left, 0);
    clamped.right = std::min(rect.right, m_canvas->width());
    if (clamped.left < clamped.right) {
        clamped.top = std::max(rect.top, 0);
        clamped.bottom = std::min(rect.bottom, m_canvas->height());
    } else {
        clamped.top = 0;
        clamped.bottom = 0;
    }
    if (clamped == m_clip)
        return true;
    m_clip = clamped;
    bool any = false;
    // The |= calls every renderer, with no short cut once one has answered true.
    forEachRenderer([&any, clamped](APrimitiveRenderer& r) { any |= r.setClipRect(clamped); });
    return any;
}

ISceneImage* IArtistCommune::setImageState(const ArtistImageState& state)
{
    // Read before the state is overwritten; the answer is a bare pointer and holds no reference.
    ISceneImage* previous = m_imageState.image.get();
    m_imageState = state;
    const ArtistImageState& current = m_imageState;
    forEachRenderer([&current](APrimitiveRenderer& r) { r.applyImageState(current); });
    return previous;
}

bool IArtistCommune::enableImageState(bool on)
{
    forEachRenderer([on](APrimitiveRenderer& r) { r.setImageStateActive(on); });
    return m_imageState.active;
}

void IArtistCommune::setOpacity(std::int32_t opacity)
{
    m_opacity = opacity;
    forEachRenderer([opacity](APrimitiveRenderer& r) { r.setOpacity(opacity); });
}

} // namespace TW
