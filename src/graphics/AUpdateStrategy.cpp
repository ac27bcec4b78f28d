#include "graphics/AUpdateStrategy.h"

#include "foundation/Assert.h"
#include "graphics/IArtistCommune.h"
#include "scenegraph/ISceneGNode.h"

#include <algorithm>
#include <bit>
#include <limits>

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

// In entry order; the neighbours of one rectangle are mostly a few.
template <class T>
void sortShort(std::vector<T>& list)
{
    const auto before = [](const T& a, const T& b) { return a.index < b.index; };
    if (list.size() > 16) {
        std::sort(list.begin(), list.end(), before);
        return;
    }
    for (std::size_t i = 1; i < list.size(); ++i) {
        const T v = list[i];
        std::size_t j = i;
        for (; j > 0 && before(v, list[j - 1]); --j)
            list[j] = list[j - 1];
        list[j] = v;
    }
}

} // namespace

namespace {

// The rectangle of a slot whose entry is absorbed: it overlaps nothing.
constexpr IRect kNoRect{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};

bool overlaps(const IRect& a, const IRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

void IFrameUpdateStrategy::clearCells()
{
    for (std::int32_t row = 0; row < m_rows; ++row) {
        for (std::uint64_t bits = m_filled[std::size_t(row)]; bits != 0; bits &= bits - 1)
            m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(std::countr_zero(bits))] = Cell{};
        m_filled[std::size_t(row)] = 0;
    }
    m_links.resize(1);
}

std::int32_t IFrameUpdateStrategy::baseShift(std::int32_t extent)
{
    std::int32_t shift = 0;
    while ((std::int64_t{BaseCells} << shift) < extent)
        ++shift;
    return shift;
}

bool IFrameUpdateStrategy::canHalve(std::int32_t extent, std::int32_t shift)
{
    return shift > 0 && ((extent - 1) >> (shift - 1)) < MaxCells;
}

void IFrameUpdateStrategy::fitGrid(std::int32_t shiftX, std::int32_t shiftY)
{
    clearCells();
    m_gridWindow = m_frameWindow;
    const std::int32_t width = std::max(m_frameWindow.width(), 1), height = std::max(m_frameWindow.height(), 1);
    m_shiftX = shiftX;
    m_shiftY = shiftY;
    m_refined = shiftX != baseShift(width) || shiftY != baseShift(height);
    m_columns = ((width - 1) >> m_shiftX) + 1;
    m_rows = ((height - 1) >> m_shiftY) + 1;
    // Nothing to look at while the cells outnumber twice the entries.
    m_refineAt = (std::int64_t{m_columns} * m_rows) / 2 + 1;
    const std::size_t cells = std::size_t(m_columns) * std::size_t(m_rows);
    if (m_cells.size() < cells)
        m_cells.resize(cells);
    m_slotEntry.clear();
    m_slotRect.clear();
    for (std::uint32_t i = 0; i < m_pending.size(); ++i) {
        m_entrySlot[i] = i;
        m_slotEntry.push_back(i);
        m_slotRect.push_back(m_pending[i].done ? kNoRect : m_pending[i].rect);
        if (!m_pending[i].done)
            list(i, m_pending[i].rect, spanOf(m_pending[i].rect), partsOf(m_pending[i].rect));
    }
}

void IFrameUpdateStrategy::refine()
{
    while (2 * m_live > std::int64_t{m_columns} * m_rows) {
        const std::int32_t width = std::max(m_gridWindow.width(), 1), height = std::max(m_gridWindow.height(), 1);
        // A side is halved while its cells are more than four times as large as the entries.
        const bool x = canHalve(width, m_shiftX) && (std::int64_t{1} << m_shiftX) * m_live > 4 * m_liveWidths;
        const bool y = canHalve(height, m_shiftY) && (std::int64_t{1} << m_shiftY) * m_live > 4 * m_liveHeights;
        if (!x && !y) {
            // As fine as the entries' sizes want: looked at again once they doubled.
            m_refineAt = 2 * m_live;
            return;
        }
        fitGrid(m_shiftX - (x ? 1 : 0), m_shiftY - (y ? 1 : 0));
    }
}

void IFrameUpdateStrategy::addLive(const IRect& r, int sign)
{
    m_live += sign;
    m_peakLive = std::max(m_peakLive, m_live);
    m_liveWidths += sign * std::int64_t{r.width()};
    m_liveHeights += sign * std::int64_t{r.height()};
}

inline IFrameUpdateStrategy::CellSpan IFrameUpdateStrategy::spanOf(const IRect& r) const
{
    return {(r.left - m_gridWindow.left) >> m_shiftX, (r.right - 1 - m_gridWindow.left) >> m_shiftX,
            (r.top - m_gridWindow.top) >> m_shiftY, (r.bottom - 1 - m_gridWindow.top) >> m_shiftY};
}

void IFrameUpdateStrategy::list(std::uint32_t slot, const IRect& r, const CellSpan& span, const Parts& parts)
{
    for (std::int32_t row = span.firstRow; row <= span.lastRow; ++row) {
        m_filled[std::size_t(row)] |= span.columnBits();
        for (std::uint64_t bits = span.columnBits(); bits != 0; bits &= bits - 1) {
            const auto column = std::int32_t(std::countr_zero(bits));
            Cell& cell = m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
            cell.mask |= parts.of(span, column, row);
            m_links.push_back({slot, cell.head, r});
            cell.head = std::uint32_t(m_links.size() - 1);
        }
    }
}

void IFrameUpdateStrategy::restartSearches()
{
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_search = 1;
}

bool IFrameUpdateStrategy::gather(const IRect& r, const CellSpan& span, const Parts& parts, bool stopWhenContained)
{
    const auto adding = std::uint32_t(m_pending.size());
    for (std::int32_t row = span.firstRow; row <= span.lastRow; ++row) {
        for (std::uint64_t bits = m_filled[std::size_t(row)] & span.columnBits(); bits != 0; bits &= bits - 1) {
            const auto column = std::int32_t(std::countr_zero(bits));
            Cell& cell = m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
            if ((cell.mask & parts.of(span, column, row)) == 0)
                continue;
            // Slots of absorbed entries leave a cell as it is read: a cell lists only
            // what may still be compared, however many rectangles passed through it.
            for (std::uint32_t* at = &cell.head; *at != 0;) {
                Link& link = m_links[*at];
                if (overlaps(link.rect, r)) {
                    // As listed; the slot's rectangle now contains that one, or is none.
                    const IRect& current = m_slotRect[link.slot];
                    if (current.left < current.right) {
                        if (stopWhenContained && current.contains(r))
                            return true;
                        const std::uint32_t i = m_slotEntry[link.slot];
                        if (m_seen[i] != m_search) {
                            m_seen[i] = m_search;
                            m_near.push_back({i, false, current});
                        }
                    } else if (m_slotEntry[link.slot] != adding) {
                        *at = link.next;
                        continue;
                    }
                }
                at = &link.next;
            }
            if (cell.head == 0) {
                cell.mask = 0;
                m_filled[std::size_t(row)] &= ~(std::uint64_t{1} << column);
            }
        }
    }
    return false;
}

void IFrameUpdateStrategy::clearDirtyRects()
{
    m_pending.clear();
    m_overlappedLater.clear();
    m_entrySlot.clear();
    m_slotEntry.clear();
    m_slotRect.clear();
    clearCells();
    // The next frame starts with the cells of this one, as frames mostly look alike,
    // unless they were far too fine for it.
    if (m_refined && 8 * m_peakLive < std::int64_t{m_columns} * m_rows)
        fitGrid(baseShift(std::max(m_gridWindow.width(), 1)), baseShift(std::max(m_gridWindow.height(), 1)));
    m_live = m_liveWidths = m_liveHeights = m_peakLive = 0;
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
        fitGrid(baseShift(std::max(m_frameWindow.width(), 1)), baseShift(std::max(m_frameWindow.height(), 1)));
    if (m_live >= m_refineAt)
        refine();
    // As a walk over every entry in order would: an entry that contains or is absorbed
    // by the rectangle overlaps it, so only the overlapping neighbours are looked at, in
    // order. Growing by an entry (sharing its top and bottom or its left and right)
    // makes the rectangle the union of the two, so the entries past that one that it
    // may meet next overlap it already or overlap the entry: those are looked up (the
    // cells of the grown rectangle) only when a later entry overlapped the absorbed one.
    beginSearch();
    m_near.clear();
    CellSpan span = spanOf(r);
    Parts parts = partsOf(r);
    // An entry that contains it overlaps it: nothing is added.
    if (gather(r, span, parts, true))
        return;
    if (m_near.size() > 1)
        sortShort(m_near);
    const auto adding = std::uint32_t(m_pending.size());
    // The absorbed entry reaching into the most cells gives the new one its slot.
    std::int64_t inherited = -1;
    std::int32_t inheritedCells = 0;
    const auto cellsOf = [](const CellSpan& span) {
        return (span.lastColumn - span.firstColumn + 1) * (span.lastRow - span.firstRow + 1);
    };
    std::int64_t last = -1;
    bool grown = false;
    for (bool grew = !m_near.empty(); grew;) {
        grew = false;
        for (Near& n : m_near) {
            const std::uint32_t i = n.index;
            if (std::int64_t(i) <= last)
                continue;
            last = i;
            if (!absorbs(r, n.rect))
                continue;
            n.absorbed = true;
            Entry& e = m_pending[i];
            e.done = true;
            addLive(e.rect, -1);
            m_slotRect[m_entrySlot[i]] = kNoRect;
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
                grown = true;
                grew = m_overlappedLater[i] != 0;
                if (grew)
                    break;
            }
        }
        if (grew) {
            span = spanOf(r);
            parts = partsOf(r);
            gather(r, span, parts, false);
            sortShort(m_near);
        }
    }
    // Every entry the new one overlaps is among the neighbours, or overlaps an absorbed
    // entry and was marked when that one came.
    for (const Near& n : m_near)
        if (!n.absorbed && overlaps(n.rect, r))
            m_overlappedLater[n.index] = 1;
    m_pending.push_back({r, false});
    m_overlappedLater.push_back(0);
    addLive(r, 1);
    if (grown) {
        span = spanOf(r);
        parts = partsOf(r);
    }
    if (inherited >= 0) {
        const std::uint32_t slot = m_entrySlot[std::size_t(inherited)];
        m_entrySlot.push_back(slot);
        m_slotRect[slot] = r;
        list(slot, r, span, parts);
    } else {
        const auto slot = std::uint32_t(m_slotEntry.size());
        m_slotEntry.push_back(adding);
        m_slotRect.push_back(r);
        m_entrySlot.push_back(slot);
        list(slot, r, span, parts);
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
