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

template <class Visit>
void IFrameUpdateStrategy::forCells(const IRect& r, Visit visit)
{
    const Grid& g = m_grid;
    const std::int32_t c0 = (r.left - g.window.left) / g.cellWidth, c1 = (r.right - 1 - g.window.left) / g.cellWidth;
    const std::int32_t r0 = (r.top - g.window.top) / g.cellHeight, r1 = (r.bottom - 1 - g.window.top) / g.cellHeight;
    for (std::int32_t row = std::max(r0, 0); row <= std::min(r1, g.rows - 1); ++row)
        for (std::int32_t column = std::max(c0, 0); column <= std::min(c1, g.columns - 1); ++column)
            visit(m_grid.cells[std::size_t(row) * std::size_t(g.columns) + std::size_t(column)]);
}

void IFrameUpdateStrategy::fitGrid()
{
    if (m_grid.window == m_frameWindow && !m_grid.cells.empty())
        return;
    constexpr std::int32_t kCells = 16;
    Grid& g = m_grid;
    g.window = m_frameWindow;
    const std::int32_t width = std::max(m_frameWindow.width(), 1), height = std::max(m_frameWindow.height(), 1);
    g.columns = std::min(kCells, width);
    g.rows = std::min(kCells, height);
    g.cellWidth = (width + g.columns - 1) / g.columns;
    g.cellHeight = (height + g.rows - 1) / g.rows;
    g.cells.assign(std::size_t(g.columns) * std::size_t(g.rows), {});
    g.used.clear();
    for (std::uint32_t i = 0; i < m_pending.size(); ++i)
        if (!m_pending[i].done)
            enter(i);
}

void IFrameUpdateStrategy::enter(std::uint32_t index)
{
    forCells(m_pending[index].rect, [this, index](std::vector<std::uint32_t>& cell) {
        if (cell.empty())
            m_grid.used.push_back(std::uint32_t(&cell - m_grid.cells.data()));
        cell.push_back(index);
    });
}

void IFrameUpdateStrategy::neighbours(const IRect& r, std::vector<std::uint32_t>& out)
{
    out.clear();
    m_seen.resize(m_pending.size(), 0);
    if (++m_search == 0) {
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_search = 1;
    }
    forCells(r, [&](const std::vector<std::uint32_t>& cell) {
        for (std::uint32_t i : cell)
            if (m_seen[i] != m_search && !m_pending[i].done) {
                m_seen[i] = m_search;
                out.push_back(i);
            }
    });
    std::sort(out.begin(), out.end());
}

void IFrameUpdateStrategy::clearDirtyRects()
{
    m_pending.clear();
    for (std::uint32_t cell : m_grid.used)
        m_grid.cells[cell].clear();
    m_grid.used.clear();
}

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
    fitGrid();
    // As a walk over every entry in order would: an entry that contains or is absorbed
    // by the rectangle overlaps it, so only the neighbours are looked at, in order, and
    // looked up again (past the last one seen) whenever the rectangle grows.
    neighbours(r, m_near);
    for (std::uint32_t i : m_near)
        if (m_pending[i].rect.contains(r))
            return;
    std::int64_t last = -1;
    for (bool grew = true; grew;) {
        grew = false;
        for (std::uint32_t i : m_near) {
            if (std::int64_t(i) <= last)
                continue;
            last = i;
            Entry& e = m_pending[i];
            if (e.done || !absorbs(r, e.rect))
                continue;
            e.done = true;
            if (!r.contains(e.rect)) {
                r = {std::min(r.left, e.rect.left), std::min(r.top, e.rect.top), std::max(r.right, e.rect.right),
                     std::max(r.bottom, e.rect.bottom)};
                grew = true;
                break;
            }
        }
        if (grew)
            neighbours(r, m_near);
    }
    m_pending.push_back({r, false});
    enter(std::uint32_t(m_pending.size() - 1));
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
