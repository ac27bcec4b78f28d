#include "graphics/AUpdateStrategy.h"

#include "foundation/Assert.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/ISceneGNode.h"

#include <algorithm>

namespace TW {

void UpdateStrategyBase::beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist)
{
    m_context = &context;
    m_root = root;
    // Every artist of the program is an IArtistCommune.
    TW_ASSERT(!artist || dynamic_cast<IArtistCommune*>(artist));
    m_artist = static_cast<IArtistCommune*>(artist);
    if (m_artist)
        m_artist->beginFrame();
}

void UpdateStrategyBase::drawRect(const IRect& rect)
{
    if (rect.isZeroSize() || !m_root || !m_artist || !m_context)
        return;
    m_artist->beginDraw();
    if (m_context->setClipRect(rect)) {
        m_root->Draw(*m_context);
        APrimitiveRenderer2d* outline = m_showUpdateAreas ? m_artist->get2dRenderer() : nullptr;
        if (outline) {
            outline->beginDraw();
            const IRect clip = outline->getClipRect();
            outline->setClipRect(m_artist->getWindowRect());
            outline->setPen(
                IPenAttributes(UpdateAreaColors[static_cast<std::size_t>(m_frameColorIndex)], 1, PenStyle::Solid));
            outline->frameRect(static_cast<float>(rect.left), static_cast<float>(rect.top),
                               static_cast<float>(rect.right), static_cast<float>(rect.bottom), nullptr);
            outline->setClipRect(clip);
            outline->endDraw();
        }
    }
    m_artist->endDraw();
}

// --- Full screen.

void IFullscreenUpdateStrategy::beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist)
{
    UpdateStrategyBase::beginFrame(context, root, artist);
    m_whole = m_artist ? m_artist->getWindowRect() : IRect();
}

void IFullscreenUpdateStrategy::endFrame()
{
    if (!m_dirty)
        return;
    drawRect(m_whole);
    advanceFrameColor();
    if (m_artist)
        m_artist->endFrame();
}

void IFullscreenUpdateStrategy::getDirtyRects(std::vector<IRect>& out) const
{
    if (m_dirty && !m_whole.isZeroSize())
        out.push_back(m_whole);
}

// --- Immediate.

void IImmediateUpdateStrategy::beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist)
{
    UpdateStrategyBase::beginFrame(context, root, artist);
    m_inFrame = true;
}

void IImmediateUpdateStrategy::endFrame()
{
    advanceFrameColor();
    m_inFrame = false;
    if (m_artist)
        m_artist->endFrame();
}

// --- Dirty rectangles.

void IFrameUpdateStrategy::beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist)
{
    m_frameWindow = artist ? static_cast<IArtistCommune*>(artist)->getWindowRect() : IRect();
    UpdateStrategyBase::beginFrame(context, root, artist);
    if (m_framesBegun++ == 0)
        addDirtyRect(m_frameWindow);
}

namespace {

bool absorbs(const IRect& grown, const IRect& entry)
{
    if (grown.isZeroSize() || entry.isZeroSize() || grown.isInverted() || entry.isInverted())
        return false;
    if (grown.contains(entry))
        return true;
    const bool overlap =
        grown.left < entry.right && entry.left < grown.right && grown.top < entry.bottom && entry.top < grown.bottom;
    const bool sharedExtent = (grown.top == entry.top && grown.bottom == entry.bottom) ||
        (grown.left == entry.left && grown.right == entry.right);
    return overlap && sharedExtent;
}

} // namespace

void IFrameUpdateStrategy::addDirtyRect(const IRect& rect)
{
    if (m_framesBegun == 0 || rect.isZeroSize())
        return;
    IRect r;
    r.left = std::max(rect.left, m_frameWindow.left);
    r.right = std::min(rect.right, m_frameWindow.right);
    if (r.left >= r.right)
        return;
    r.top = std::max(rect.top, m_frameWindow.top);
    r.bottom = std::min(rect.bottom, m_frameWindow.bottom);
    if (r.top >= r.bottom)
        return;
    for (const Entry& e : m_pending)
        if (!e.done && e.rect.contains(r))
            return;
    for (Entry& e : m_pending) {
        if (e.done || !absorbs(r, e.rect))
            continue;
        e.done = true;
        if (!r.contains(e.rect))
            r = {std::min(r.left, e.rect.left), std::min(r.top, e.rect.top), std::max(r.right, e.rect.right),
                 std::max(r.bottom, e.rect.bottom)};
    }
    m_pending.push_back({r, false});
}

void IFrameUpdateStrategy::endFrame()
{
    if (hasDirtyRects()) {
        // drawRect reaches node code; the list is walked by index in case it grows.
        for (std::size_t i = 0; i < m_pending.size(); ++i)
            if (!m_pending[i].done)
                drawRect(IRect(m_pending[i].rect));
        advanceFrameColor();
    }
    if (m_artist)
        m_artist->endFrame();
}

void IFrameUpdateStrategy::getDirtyRects(std::vector<IRect>& out) const
{
    for (const Entry& e : m_pending)
        if (!e.done)
            out.push_back(e.rect);
}

// --- No-op.

void INopUpdateStrategy::endFrame()
{
    if (m_artist)
        m_artist->endFrame();
}

std::unique_ptr<AUpdateStrategy> createUpdateStrategy(std::int32_t type)
{
    switch (type) {
    case UpdateStrategyType::Fullscreen:
        return std::make_unique<IFullscreenUpdateStrategy>();
    case UpdateStrategyType::Immediate:
        return std::make_unique<IImmediateUpdateStrategy>();
    case UpdateStrategyType::Nop:
        return std::make_unique<INopUpdateStrategy>();
    default:
        return std::make_unique<IFrameUpdateStrategy>();
    }
}

} // namespace TW
