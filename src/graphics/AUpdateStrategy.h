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
    // A grid over the frame window, at most 16 cells a side, each cell listing the
    // entries whose rectangles reach into it, so that a new rectangle is compared with
    // its neighbours only (every rectangle it can drop on or absorb overlaps it) and a
    // frame's merge stays linear. Cells list slots, each naming one entry: an entry
    // that grows out of an absorbed one takes over its slot, so that a strip growing
    // along a row is listed again only in the cells it newly reaches.
    static constexpr std::int32_t MaxCells = 16;
    struct CellSpan {
        std::int32_t firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;
        // The span's columns as bits.
        std::uint32_t columnBits() const { return ((2u << lastColumn) - 1u) & ~((1u << firstColumn) - 1u); }
    };
    // Made again for a new window, from the entries not absorbed.
    void fitGrid();
    // The cells a rectangle within the window reaches into.
    CellSpan spanOf(const IRect& r) const;
    // Lists the slot in the cells of span but not in those of listed.
    void list(std::uint32_t slot, const CellSpan& span, const CellSpan& listed);
    // A new search: each entry is gathered once until the next.
    void beginSearch();
    // Appends to m_near the entries not absorbed listed in the cells of span but not
    // in those of known (searched already); absorbed ones leave the cells.
    void gather(const CellSpan& span, const CellSpan& known);

    std::vector<Entry> m_pending;
    IRect m_frameWindow;
    std::int32_t m_framesBegun = 0;
    IRect m_gridWindow;
    // Cells are 1 << m_shiftX by 1 << m_shiftY pixels.
    std::int32_t m_shiftX = 0, m_shiftY = 0, m_columns = 0, m_rows = 0;
    std::vector<std::vector<std::uint32_t>> m_cells;
    // Per row of cells, a bit per cell that may list slots: empty cells cost nothing
    // to pass over.
    std::array<std::uint32_t, MaxCells> m_filled{};
    // The entry of each slot (one past the last entry: the one being added), and the
    // slot of each entry.
    std::vector<std::uint32_t> m_slotEntry;
    std::vector<std::uint32_t> m_entrySlot;
    // Per entry, the last search that listed it.
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_search = 0;
    std::vector<std::uint32_t> m_near;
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
