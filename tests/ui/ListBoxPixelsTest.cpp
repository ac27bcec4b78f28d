// The list box drawn on the "Skia" renderers: its background, the selected rows
// in the highlight colours, the column borders and the frame, each compared with
// what the same renderer's own fill and line give on a canvas of the same size.
#include "foundation/GraphicAttributes.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "scenegraph/RenderServices.h"
#include "ui/UIListBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace TW;

// Draws a list box on a memory canvas and compares single pixels with the expected colours.
// ListCanvas sets up an artist on a white canvas, and reference() runs a plain fill on another
// such canvas to learn what colour the renderer really leaves. The list needs its layout
// invalidated, its bounds updated and its area marked dirty before Draw. Sample points are worked
// out from the row height the list reports, not from a fixed font size.
constexpr std::int32_t kListCanvasW = 240, kListCanvasH = 160;

class ListCanvas {
public:
    ListCanvas()
    {
        // createArtist() gives 0 on success. If any step fails the artist is dropped, so artist()
        // returns null and callers must check it before using at().
        if (m_manager->createArtist(PixelFormat::kPix32, RendererKind::All, m_artist) != 0 || !m_artist ||
            !m_artist->createOwnCanvas(kListCanvasW, kListCanvasH, 1, 0)) {
            m_artist.reset();
            return;
        }
        // White marks what has not been drawn on, so an untouched pixel reads as 0xFFFFFF.
        m_artist->getCanvas()->clear(0xFFFFFFFFu);
        m_artist->setClipRect({0, 0, kListCanvasW, kListCanvasH});
    }
    IArtistCommune* artist() const { return m_artist.get(); }
    // The top byte is masked off, so only the three colour bytes are compared.
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return m_artist->getCanvas()->getPixel(x, y) & 0xFFFFFFu; }

private:
    // Declared before the artist it creates, so it is destroyed after it.
    CountedPointer<Tarnwick::SkiaRendererManager> m_manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> m_artist;
};

// The colour the renderer itself leaves at a point after the drawing.
std::uint32_t reference(const std::function<void(APrimitiveRenderer2d&)>& draw, std::int32_t x, std::int32_t y)
{
    ListCanvas canvas;
    APrimitiveRenderer2d* r2d = canvas.artist() ? canvas.artist()->get2dRenderer() : nullptr;
    // The value returned here has bits above the low 24, which at() never gives, so a missing
    // renderer cannot match a drawn pixel.
    if (!r2d)
        return 0xDEADBEEFu;
    r2d->beginDraw();
    draw(*r2d);
    r2d->endDraw();
    return canvas.at(x, y);
}

TEST(ListBoxPixels, SelectedRowsBordersAndFrame)
{
    ListCanvas canvas;
    ASSERT_TRUE(canvas.artist());
    UIListBox list;
    list.numberOfColumns(2);
    for (const char* item : {"one\t1", "two\t2", "three\t3", "four\t4"})
        list.appendItem(item, 0);
    list.setControlBGColor(0xFFE0F0E0u);
    list.setHiliteColors(0xFFFFFFFFu, 0xFF203080u);
    list.setShowColumnBorders(true);
    list.multiSelect(true);
    // Rows 1 and 3 are selected with rows 0 and 2 left between them, which needs multiple
    // selection to be on already.
    list.selectRow(1);
    list.selectRow(3);
    list.setActorLocationIsCenter(false);
    list.setRect(FRect{20, 10, 220, 150}, true);
    UpdateFrame frame;
    list.invalidateLayout();
    list.updateBounds(frame);
    DirtyList dirty;
    list.invalidate(dirty);
    DrawContext context(canvas.artist());
    ASSERT_TRUE(list.Draw(context));

    const std::int32_t h = static_cast<std::int32_t>(list.column(0)->rowAt(0)->getRowHeight());
    // Keeps the middle of a row clear of its edges and of the frame.
    ASSERT_GT(h, 4);
    // The list's top is at 10. With a row height of 16, the middle of row 2 is 10 + 32 + 8 = 50.
    const auto rowMid = [&](std::int32_t row) { return 10 + h * row + h / 2; };
    const std::uint32_t fill = reference([](APrimitiveRenderer2d& r) {
        r.setBrush(IBrushAttributes(0xFFE0F0E0u));
        r.fillRect(0, 0, kListCanvasW, kListCanvasH, nullptr);
    }, 60, 60);
    const std::uint32_t highlight = reference([](APrimitiveRenderer2d& r) {
        r.setBrush(IBrushAttributes(0xFF203080u));
        r.fillRect(0, 0, kListCanvasW, kListCanvasH, nullptr);
    }, 60, 60);
    // The list is 200 wide from x = 20 and has two columns, so the first ends at 120. Its border
    // is the one pixel column at 119, and the reference fills just that.
    const std::uint32_t line = reference([](APrimitiveRenderer2d& r) {
        r.setBrush(IBrushAttributes(0xFF000000u));
        r.fillRect(119, 0, 120, 150, nullptr);
    }, 119, 60);
    struct Case {
        const char* what;
        std::int32_t x, y;
        std::uint32_t colour;
    };
    // The point at y = 140 is below the rows only while four of them end above it, so a row must
    // be less than 32.5 high.
    const Case cases[] = {
        {"an unselected row's background", 100, rowMid(0), fill},
        {"a selected row in the first column", 100, rowMid(1), highlight},
        {"a selected row in the second column", 200, rowMid(1), highlight},
        {"another selected row", 100, rowMid(3), highlight},
        {"below the rows", 100, 140, fill},
        {"the column border one pixel left of the first column's right", 119, rowMid(2), line},
        {"the frame's left edge", 20, 140, line},
        {"the frame's top edge", 60, 10, line},
        {"outside the list", 10, 5, 0xFFFFFFu},
        {"right of the border", 120, rowMid(2), fill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canvas.at(c.x, c.y), c.colour) << std::hex << "at " << std::dec << c.x << "," << c.y;
    }
    // If both colours came out the same, the row checks above could not tell a selected row from
    // another.
    EXPECT_NE(fill, highlight);
}

TEST(ListBoxPixels, TransparentDrawsNoBackgroundAndASelectionPastTheEndNothing)
{
    ListCanvas canvas;
    ASSERT_TRUE(canvas.artist());
    UIListBox list;
    list.appendItem("only", 0);
    list.selectRow(0);
    // Removing the only row leaves the selection at 0 with no row behind it. Drawing must cope
    // with that and leave the selection as it is.
    list.removeItem(0);
    list.setBGTransparent(true);
    list.setActorLocationIsCenter(false);
    list.setRect(FRect{20, 10, 220, 150}, true);
    UpdateFrame frame;
    list.invalidateLayout();
    list.updateBounds(frame);
    DirtyList dirty;
    list.invalidate(dirty);
    DrawContext context(canvas.artist());
    EXPECT_TRUE(list.Draw(context));
    EXPECT_EQ(list.selectedRow(), 0);
    // Samples every seventh pixel both ways, inside the list and around it.
    for (std::int32_t y = 0; y < kListCanvasH; y += 7)
        for (std::int32_t x = 0; x < kListCanvasW; x += 7)
            ASSERT_EQ(canvas.at(x, y), 0xFFFFFFu) << x << "," << y;
}

} // namespace
