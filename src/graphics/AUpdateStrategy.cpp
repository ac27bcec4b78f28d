#include "graphics/AUpdateStrategy.h"

#include "foundation/Assert.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/ISceneGNode.h"

#include <algorithm>
#include <bit>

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

// Ascending; the neighbours of one rectangle are mostly a few.
void sortShort(std::vector<std::uint32_t>& list)
{
    if (list.size() > 16) {
        std::sort(list.begin(), list.end());
        return;
    }
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::uint32_t v = list[i];
        std::size_t j = i;
        for (; j > 0 && list[j - 1] > v; --j)
            list[j] = list[j - 1];
        list[j] = v;
    }
}

} // namespace

void IFrameUpdateStrategy::fitGrid()
{
    m_gridWindow = m_frameWindow;
    const std::int32_t width = std::max(m_frameWindow.width(), 1), height = std::max(m_frameWindow.height(), 1);
    const auto shiftFor = [](std::int32_t extent) {
        std::int32_t shift = 0;
        while ((std::int64_t{MaxCells} << shift) < extent)
            ++shift;
        return shift;
    };
    m_shiftX = shiftFor(width);
    m_shiftY = shiftFor(height);
    m_columns = ((width - 1) >> m_shiftX) + 1;
    m_rows = ((height - 1) >> m_shiftY) + 1;
    m_cells.assign(std::size_t(m_columns) * std::size_t(m_rows), {});
    m_filled.fill(0);
    m_slotEntry.clear();
    for (std::uint32_t i = 0; i < m_pending.size(); ++i) {
        m_entrySlot[i] = std::uint32_t(m_slotEntry.size());
        m_slotEntry.push_back(i);
        if (!m_pending[i].done)
            list(m_entrySlot[i], spanOf(m_pending[i].rect), CellSpan{});
    }
}

inline IFrameUpdateStrategy::CellSpan IFrameUpdateStrategy::spanOf(const IRect& r) const
{
    return {(r.left - m_gridWindow.left) >> m_shiftX, (r.right - 1 - m_gridWindow.left) >> m_shiftX,
            (r.top - m_gridWindow.top) >> m_shiftY, (r.bottom - 1 - m_gridWindow.top) >> m_shiftY};
}

void IFrameUpdateStrategy::list(std::uint32_t slot, const CellSpan& span, const CellSpan& listed)
{
    for (std::int32_t row = span.firstRow; row <= span.lastRow; ++row) {
        std::uint32_t bits = span.columnBits();
        if (row >= listed.firstRow && row <= listed.lastRow)
            bits &= ~listed.columnBits();
        m_filled[std::size_t(row)] |= bits;
        for (; bits != 0; bits &= bits - 1)
            m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(std::countr_zero(bits))].push_back(slot);
    }
}

void IFrameUpdateStrategy::beginSearch()
{
    if (m_seen.size() < m_pending.size())
        m_seen.resize(std::max(m_pending.size(), 2 * m_seen.size()), 0);
    if (++m_search == 0) {
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_search = 1;
    }
}

void IFrameUpdateStrategy::gather(const CellSpan& span, const CellSpan& known)
{
    const auto adding = std::uint32_t(m_pending.size());
    for (std::int32_t row = span.firstRow; row <= span.lastRow; ++row) {
        std::uint32_t bits = m_filled[std::size_t(row)] & span.columnBits();
        if (row >= known.firstRow && row <= known.lastRow)
            bits &= ~known.columnBits();
        for (; bits != 0; bits &= bits - 1) {
            const auto column = std::int32_t(std::countr_zero(bits));
            std::vector<std::uint32_t>& cell = m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
            // Slots of absorbed entries leave a cell as it is read: a cell lists only
            // what may still be compared, however many rectangles passed through it.
            auto kept = cell.begin();
            for (const std::uint32_t slot : cell) {
                const std::uint32_t i = m_slotEntry[slot];
                if (i == adding) {
                    *kept++ = slot;
                    continue;
                }
                if (m_pending[i].done)
                    continue;
                *kept++ = slot;
                if (m_seen[i] != m_search) {
                    m_seen[i] = m_search;
                    m_near.push_back(i);
                }
            }
            if (kept != cell.end()) {
                cell.erase(kept, cell.end());
                if (cell.empty())
                    m_filled[std::size_t(row)] &= ~(1u << column);
            }
        }
    }
}

void IFrameUpdateStrategy::clearDirtyRects()
{
    m_pending.clear();
    m_overlappedLater.clear();
    m_entrySlot.clear();
    m_slotEntry.clear();
    for (std::int32_t row = 0; row < m_rows; ++row) {
        for (std::uint32_t bits = m_filled[std::size_t(row)]; bits != 0; bits &= bits - 1)
            m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(std::countr_zero(bits))].clear();
        m_filled[std::size_t(row)] = 0;
    }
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
    if (!(m_gridWindow == m_frameWindow) || m_cells.empty())
        fitGrid();
    // As a walk over every entry in order would: an entry that contains or is absorbed
    // by the rectangle overlaps it, so only the neighbours are looked at, in order.
    // Growing by an entry (sharing its top and bottom or its left and right) makes the
    // rectangle the union of the two, so the entries past that one that it may meet
    // next overlap it already or overlap the entry: those are looked up (the cells the
    // rectangle newly reaches) only when a later entry overlapped the absorbed one.
    beginSearch();
    m_near.clear();
    CellSpan searched = spanOf(r);
    gather(searched, CellSpan{});
    sortShort(m_near);
    for (std::uint32_t i : m_near)
        if (m_pending[i].rect.contains(r))
            return;
    const auto adding = std::uint32_t(m_pending.size());
    // The absorbed entry reaching into the most cells gives the new one its slot.
    std::int64_t inherited = -1;
    std::int32_t inheritedCells = 0;
    const auto cellsOf = [](const CellSpan& span) {
        return (span.lastColumn - span.firstColumn + 1) * (span.lastRow - span.firstRow + 1);
    };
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
            if (const std::int32_t cells = cellsOf(spanOf(e.rect)); cells > inheritedCells) {
                if (inherited >= 0)
                    m_slotEntry[m_entrySlot[std::size_t(inherited)]] = std::uint32_t(inherited);
                inherited = i;
                inheritedCells = cells;
                m_slotEntry[m_entrySlot[i]] = adding;
            }
            if (!r.contains(e.rect)) {
                r = {std::min(r.left, e.rect.left), std::min(r.top, e.rect.top), std::max(r.right, e.rect.right),
                     std::max(r.bottom, e.rect.bottom)};
                grew = m_overlappedLater[i] != 0;
                if (grew)
                    break;
            }
        }
        if (grew) {
            const CellSpan wider = spanOf(r);
            gather(wider, searched);
            searched = wider;
            sortShort(m_near);
        }
    }
    // Every entry the new one overlaps is among the neighbours, or overlaps an absorbed
    // entry and was marked when that one came.
    for (std::uint32_t i : m_near) {
        const IRect& e = m_pending[i].rect;
        if (!m_pending[i].done && e.left < r.right && r.left < e.right && e.top < r.bottom && r.top < e.bottom)
            m_overlappedLater[i] = 1;
    }
    m_pending.push_back({r, false});
    m_overlappedLater.push_back(0);
    if (inherited >= 0) {
        const std::uint32_t slot = m_entrySlot[std::size_t(inherited)];
        m_entrySlot.push_back(slot);
        list(slot, spanOf(r), spanOf(m_pending[std::size_t(inherited)].rect));
    } else {
        const auto slot = std::uint32_t(m_slotEntry.size());
        m_slotEntry.push_back(adding);
        m_entrySlot.push_back(slot);
        list(slot, spanOf(r), CellSpan{});
    }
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
