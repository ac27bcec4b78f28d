#pragma once
// The frame update strategies (AUpdateStrategy, declared where the runtime drives
// them): per frame, beginFrame, any number of addDirtyRect, endFrame (which
// draws), then getDirtyRects / hasDirtyRects for presenting and clearDirtyRects.
// A strategy belongs to the canvas it is set on.
//
//   code  class                      name
//   1     IFullscreenUpdateStrategy  "Fullscreen"  the whole window when anything changed
//   2     IImmediateUpdateStrategy   "Immediate"   nodes draw as they change
//   3     IFrameUpdateStrategy       "Dirty Rect"  the damaged rectangles, merged
//   4     INopUpdateStrategy         "No-op"       nothing
#include "foundation/TWString.h"
#include "runtime/GraphicsServices.h"
#include "scenegraph/RenderServices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace TW {

class IArtistCommune;
class ISceneGNode;

namespace UpdateStrategyType {
inline constexpr std::int32_t Fullscreen = AUpdateStrategy::FullScreen;
inline constexpr std::int32_t Immediate = AUpdateStrategy::Immediate;
inline constexpr std::int32_t DirtyRect = AUpdateStrategy::DirtyRects;
inline constexpr std::int32_t Nop = AUpdateStrategy::None;
} // namespace UpdateStrategyType

// The outline colours of update areas, one per frame in turn.
inline constexpr std::array<std::uint32_t, 13> UpdateAreaColors = {
    0xFF800000u, 0xFF808000u, 0xFFFF0000u, 0xFFFFFF00u, 0xFF008000u, 0xFF008080u, 0xFF00FF00u,
    0xFF00FFFFu, 0xFF000080u, 0xFF800080u, 0xFF0000FFu, 0xFFFF00FFu, 0xFFFFFFFFu};

// What the four kinds share: the frame's context, root and artist, the name, the
// update-areas outline and its colour, and the drawing of one rectangle.
class UpdateStrategyBase : public AUpdateStrategy {
public:
    explicit UpdateStrategyBase(TWString name) : m_name(std::move(name)) {}
    UpdateStrategyBase(const UpdateStrategyBase&) = delete;
    UpdateStrategyBase& operator=(const UpdateStrategyBase&) = delete;

    // Keeps the three (not owned) and begins the artist's frame.
    void beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist) override;
    bool coversWholeFrame() const override { return false; }
    const TWString& name() const override { return m_name; }
    bool showUpdateAreas() const override { return m_showUpdateAreas; }
    void setShowUpdateAreas(bool on) override { m_showUpdateAreas = on; }

    // Draws the root into one rectangle through the frame's context, and its
    // outline when update areas are shown.
    void drawRect(const IRect& rect);

    std::int32_t frameColorIndex() const { return m_frameColorIndex; }

protected:
    // After 12 comes 0.
    void advanceFrameColor() { m_frameColorIndex = (m_frameColorIndex + 1) % 13; }

    TWString m_name;
    DrawContext* m_context = nullptr;
    ISceneGNode* m_root = nullptr;
    IArtistCommune* m_artist = nullptr;
    bool m_showUpdateAreas = false;
    std::int32_t m_frameColorIndex = 0;
};

class IFullscreenUpdateStrategy : public UpdateStrategyBase {
public:
    IFullscreenUpdateStrategy() : UpdateStrategyBase("Fullscreen") { }
    void beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist) override;
    void addDirtyRect(const IRect&) override { m_dirty = true; }
    void endFrame() override;
    void getDirtyRects(std::vector<IRect>& out) const override;
    bool hasDirtyRects() const override { return m_dirty; }
    void clearDirtyRects() override { m_dirty = false; }
    bool coversWholeFrame() const override { return true; }
    std::int32_t getType() const override { return UpdateStrategyType::Fullscreen; }

private:
    IRect m_whole;
    bool m_dirty = false;
};

class IImmediateUpdateStrategy : public UpdateStrategyBase {
public:
    IImmediateUpdateStrategy() : UpdateStrategyBase("Immediate") { }
    void beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist) override;
    void addDirtyRect(const IRect&) override { }
    void endFrame() override;
    void getDirtyRects(std::vector<IRect>&) const override { }
    bool hasDirtyRects() const override { return true; }
    void clearDirtyRects() override { }
    std::int32_t getType() const override { return UpdateStrategyType::Immediate; }
    bool inFrame() const { return m_inFrame; }

private:
    bool m_inFrame = false;
};

class IFrameUpdateStrategy : public UpdateStrategyBase {
public:
    struct Entry {
        IRect rect;
        bool done = false;
    };

    IFrameUpdateStrategy() : UpdateStrategyBase("Dirty Rect")
    {
        m_pending.reserve(60);
        m_overlappedLater.reserve(60);
        m_entrySlot.reserve(60);
        m_slotEntry.reserve(60);
        m_slotRect.reserve(60);
    }
    // The whole window is drawn on the strategy's first frame.
    void beginFrame(DrawContext& context, ISceneGNode* root, ISceneArtist* artist) override;
    // Clipped to the frame window, dropped when an earlier rectangle contains it;
    // it absorbs the earlier ones it contains or overlaps along a shared vertical
    // or horizontal extent. Nothing before the first frame.
    void addDirtyRect(const IRect& rect) override;
    void endFrame() override;
    void getDirtyRects(std::vector<IRect>& out) const override;
    // Absorbed entries count until the list is cleared.
    bool hasDirtyRects() const override { return !m_pending.empty(); }
    void clearDirtyRects() override;
    std::int32_t getType() const override { return UpdateStrategyType::DirtyRect; }

    const std::vector<Entry>& pending() const { return m_pending; }
    std::int32_t framesBegun() const { return m_framesBegun; }

private:
    // A grid over the frame window, each cell listing the entries whose rectangles reach
    // into it, so that a new rectangle is compared with its neighbours only (every
    // rectangle it can drop on or absorb overlaps it) and a frame's merge stays linear.
    // The cells start at most 16 a side; while the entries outnumber half the cells,
    // cells more than four times as large as the entries are halved (at most 64 a
    // side), so that however many small rectangles stay apart, a cell lists about one;
    // a frame starts in the cells of the last one unless those were far too fine for it.
    // Cells list slots, each naming one entry and holding its rectangle (none once the
    // entry is absorbed): an entry that grows out of an absorbed one takes over its slot
    // and is listed again with its grown rectangle.
    static constexpr std::int32_t BaseCells = 16;
    static constexpr std::int32_t MaxCells = 64;
    struct CellSpan {
        std::int32_t firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
        // The span's columns as bits.
        std::uint64_t columnBits() const
        {
            return ((std::uint64_t{2} << lastColumn) - 1u) & ~((std::uint64_t{1} << firstColumn) - 1u);
        }
    };
    // The parts that a rectangle reaches into in the cells at the edges of its span: its
    // first and last columns of parts (a bit each) and its first and last rows of parts
    // (a byte each); the cells within take all.
    struct Parts {
        std::uint64_t firstColumn, lastColumn, firstRow, lastRow;
        std::uint64_t of(const CellSpan& span, std::int32_t column, std::int32_t row) const
        {
            std::uint64_t columns = 0xFFu, rows = 0x0101010101010101u;
            if (column == span.firstColumn)
                columns &= firstColumn;
            if (column == span.lastColumn)
                columns &= lastColumn;
            if (row == span.firstRow)
                rows &= firstRow;
            if (row == span.lastRow)
                rows &= lastRow;
            // The columns' bits repeated in a byte for each row of parts.
            return columns * rows;
        }
    };
    Parts partsOf(const IRect& r) const
    {
        // Parts are 1 << shift - 3 pixels a side (8 a cell), or a pixel in cells smaller
        // than that.
        const std::int32_t partShiftX = m_shiftX > 3 ? m_shiftX - 3 : 0, partShiftY = m_shiftY > 3 ? m_shiftY - 3 : 0;
        const std::int32_t lastX = (1 << (m_shiftX - partShiftX)) - 1, lastY = (1 << (m_shiftY - partShiftY)) - 1;
        const std::int32_t left = ((r.left - m_gridWindow.left) >> partShiftX) & lastX;
        const std::int32_t right = ((r.right - 1 - m_gridWindow.left) >> partShiftX) & lastX;
        const std::int32_t top = ((r.top - m_gridWindow.top) >> partShiftY) & lastY;
        const std::int32_t bottom = ((r.bottom - 1 - m_gridWindow.top) >> partShiftY) & lastY;
        return {~((std::uint64_t{1} << left) - 1u), (std::uint64_t{2} << right) - 1u,
                ~((std::uint64_t{1} << (8 * top)) - 1u), ~std::uint64_t{0} >> (8 * (7 - bottom))};
    }
    // Made again for a new window or other cell sizes, from the entries not absorbed.
    void fitGrid(std::int32_t shiftX, std::int32_t shiftY);
    // The coarsest shift for an extent, and whether a finer one keeps MaxCells.
    static std::int32_t baseShift(std::int32_t extent);
    static bool canHalve(std::int32_t extent, std::int32_t shift);
    // Halves the cells along the sides where the entries not absorbed are, on average,
    // less than a quarter of a cell across, while they outnumber half the cells.
    void refine();
    // Empties the cells listed.
    void clearCells();
    // The cells a rectangle within the window reaches into.
    CellSpan spanOf(const IRect& r) const;
    // Lists the slot, with r, in the cells of r (span and parts its), and marks the parts
    // of r in them.
    void list(std::uint32_t slot, const IRect& r, const CellSpan& span, const Parts& parts);
    // A new search: each entry is gathered once until the next.
    void beginSearch()
    {
        if (m_seen.size() < m_pending.size())
            m_seen.resize(m_pending.size() < 2 * m_seen.size() ? 2 * m_seen.size() : m_pending.size(), 0);
        if (++m_search == 0)
            restartSearches();
    }
    void restartSearches();
    // Appends to m_near the entries listed in the cells of r (span and parts its) whose
    // rectangles overlap r (each once a search); absorbed ones leave the cells. True,
    // at once, when asked to stop at one that contains r and there is one.
    bool gather(const IRect& r, const CellSpan& span, const Parts& parts, bool stopWhenContained);
    void addLive(const IRect& r, int sign);

    std::vector<Entry> m_pending;
    IRect m_frameWindow;
    std::int32_t m_framesBegun = 0;
    IRect m_gridWindow;
    // Entries not absorbed, and the sums of their widths and heights; the most entries
    // not absorbed this frame.
    std::int64_t m_live = 0, m_liveWidths = 0, m_liveHeights = 0, m_peakLive = 0;
    // Cells are 1 << m_shiftX by 1 << m_shiftY pixels.
    std::int32_t m_shiftX = 0, m_shiftY = 0, m_columns = 0, m_rows = 0;
    // Whether the cells are finer than at the start of a frame, and the entries not
    // absorbed from which refine looks again.
    bool m_refined = false;
    std::int64_t m_refineAt = 0;
    // Each cell's list of slots, linked through m_links (entry 0 unused: 0 ends a list),
    // row-major for the current columns; every list is made again each frame. A cell is
    // cut into 8 by 8 parts, and its mask has a bit for each part that a rectangle listed
    // in it reaches into: a rectangle that meets none of them passes the cell without
    // reading its list.
    struct Link {
        std::uint32_t slot;
        std::uint32_t next;
        // The slot's rectangle when listed here: a slot taken over is listed again, with
        // its grown rectangle, in every cell it reaches.
        IRect rect;
    };
    struct Cell {
        std::uint32_t head = 0;
        std::uint64_t mask = 0;
    };
    std::vector<Cell> m_cells;
    std::vector<Link> m_links;
    // Per row of cells, a bit per cell whose list is not empty: empty cells cost
    // nothing to pass over.
    std::array<std::uint64_t, MaxCells> m_filled{};
    // The entry of each slot (one past the last entry: the one being added), the slot of
    // each entry, and each slot's rectangle (none when its entry is absorbed, or is the
    // one being added).
    std::vector<std::uint32_t> m_slotEntry;
    std::vector<std::uint32_t> m_entrySlot;
    std::vector<IRect> m_slotRect;
    // Per entry, the last search that listed it.
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_search = 0;
    // The entries gathered, with their rectangles, and whether this rectangle absorbed them.
    struct Near {
        std::uint32_t index;
        bool absorbed;
        IRect rect;
    };
    std::vector<Near> m_near;
    // Per entry, whether a later entry overlapped it.
    std::vector<std::uint8_t> m_overlappedLater;
};

class INopUpdateStrategy : public UpdateStrategyBase {
public:
    INopUpdateStrategy() : UpdateStrategyBase("No-op") { }
    void addDirtyRect(const IRect&) override { }
    void endFrame() override;
    void getDirtyRects(std::vector<IRect>&) const override { }
    bool hasDirtyRects() const override { return m_flag; }
    void clearDirtyRects() override { }
    std::int32_t getType() const override { return UpdateStrategyType::Nop; }

private:
    bool m_flag = false; // nothing sets it
};

// 1 full screen, 2 immediate, 4 no-op, any other code dirty rectangles.
std::unique_ptr<AUpdateStrategy> createUpdateStrategy(std::int32_t type);

} // namespace TW
