// A three-row body with a selection across its rows drawn on the "Skia"
// renderers, against the same picture drawn in the test by the renderers' own
// fillRect and drawText at the places the body gives its runs.
#include "RichTextDoubles.h"
#include "richtext/TCol.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace RichTextTest {
namespace {

// The canvas leaves a margin of 8 pixels around the body's bounds, which run from 8,8 to 232,92.
constexpr std::int32_t kBodyWide = 240;
constexpr std::int32_t kBodyHigh = 100;

// Each case is painted twice, by body.draw() and by hand, and the two canvases are compared pixel
// by pixel.
TEST(TextBodyPixels, ASelectionAcrossThreeRows)
{
    const Colour fill = 0xFF3060C0u, white = 0xFFFFFFFFu, black = 0xFF000000u;
    struct Case {
        const char* name;
        TSelection range;
        // The number of rectangles selectionRects() must return; it also scales the least amount
        // of fill colour expected in the picture.
        std::int32_t rowsSelected;
    };
    // Rows "alpha beta", "gamma delta", "epsilon" start at 0, 11 and 23.
    const Case cases[] = {{"from the first row's middle to the end", {6, 30}, 3},
                          {"the second row only", {11, 22}, 1},
                          {"nothing", {0, 0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCol body;
        body.setText(u"alpha beta\rgamma delta\repsilon");
        body.setBounds(FRect{8, 8, 232, 92});
        body.measure(TLayoutParams{});
        // The hand-drawn picture reads one run per row, so the test stops here if a row has
        // wrapped or is missing.
        ASSERT_EQ(body.rowCount(), 3);
        std::vector<FRect> rects;
        body.selectionRects(TCursor(0), c.range, rects);
        EXPECT_EQ(std::int32_t(rects.size()), c.rowsSelected);

        std::unique_ptr<IArtistCommune> drawn = whiteSkiaCanvas(kBodyWide, kBodyHigh),
                                        expected = whiteSkiaCanvas(kBodyWide, kBodyHigh);
        ASSERT_TRUE(drawn && expected);
        FontStyle selection;
        // The colours swap roles when painted: the selection's text colour fills the background
        // and its background colour is used for the letters, as the expected picture below shows.
        selection.textColour = fill;
        selection.backgroundColour = white;
        TSelectionEffect effect(c.range, selection);
        {
            DrawContext draw(drawn.get());
            draw.setClipRect({0, 0, kBodyWide, kBodyHigh});
            drawn->beginDraw();
            // An empty range passes no effect, so the third case draws plain text.
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, float(kBodyWide), float(kBodyHigh)},
                                       nullptr, c.range.isEmpty() ? nullptr : &effect, true);
            body.draw(context);
            drawn->endDraw();
        }

        APrimitiveRendererFont& font = *expected->getFontRenderer();
        APrimitiveRenderer2d& renderer = *expected->get2dRenderer();
        expected->beginDraw();
        // Backgrounds of every row first, then the text.
        for (int pass = 0; pass < 2; ++pass)
            for (std::int32_t r = 0; r < body.rowCount(); ++r) {
                const TText& run = static_cast<const TText&>(*body.rowAtOrNull(r)->getRunAt(0));
                const TWWString& text = run.getTextString();
                const std::int32_t start = body.rowStart(r), n = std::int32_t(text.size());
                // Turns the body range into offsets within this row. For {6, 30} the rows give 6
                // to 10, 0 to 11 and 0 to 7; for {11, 22} the first row gives 10 to 10, which
                // means nothing selected.
                const std::int32_t from = std::clamp(c.range.low() - start, 0, n);
                const std::int32_t to = std::clamp(c.range.high() - start, 0, n);
                const FloatPoint o = run.getOrigin();
                font.setFont(run.getFontDescriptor());
                font.setTextStyle(run.getTextStyle());
                if (pass == 0) {
                    if (from < to) {
                        float before = 0.0f, width = 0.0f, height = 0.0f, unused = 0.0f;
                        // Measures the text ahead of the selection to find its left edge; a
                        // selection from the row's start keeps 0.
                        if (from > 0)
                            font.measureText(text.c_str(), before, unused, from, 0, nullptr, nullptr);
                        font.measureText(text.c_str(), width, height, to - from, from, nullptr, nullptr);
                        renderer.setBrush(IBrushAttributes(fill));
                        // The edges are floored after the widths are added, since flooring each
                        // width by itself could move the right edge by a pixel.
                        renderer.fillRect(std::floor(o.x + before), std::floor(o.y), std::floor(o.x + before + width),
                                          std::floor(o.y + height), nullptr);
                    }
                    continue;
                }
                // An opaque text background would paint over the fill from the first pass.
                font.setTransparentBackground(true);
                font.setTextColor(black);
                // Black text is the part before the selection, or the whole row when nothing in it
                // is selected. No part after the selection is drawn, which holds because the
                // selections here reach the end of the rows they touch.
                if (from > 0 || from == to)
                    font.drawText(std::floor(o.x), std::floor(o.y), nullptr, text.c_str(), from < to ? from : n, 0);
                if (from < to) {
                    font.setTextColor(white);
                    // Keeps the run's own origin and passes the start index, so "before" is not
                    // added to x.
                    font.drawText(std::floor(o.x), std::floor(o.y), nullptr, text.c_str(), to - from, from);
                }
            }
        expected->endDraw();

        if (c.rowsSelected > 0) {
            // Guards against two pictures that agree because both lack the fill: three selected
            // rows need more than 450 pixels of it. The mask removes the alpha byte.
            EXPECT_GT(canvasPixelsOf(*drawn->getCanvas(), kBodyWide, kBodyHigh, fill & 0xFFFFFFu), 150 * c.rowsSelected)
                << "the fill";
        }
        // Up to 12 differing pixels are tolerated.
        EXPECT_LE(canvasPixelsDiffering(*drawn->getCanvas(), *expected->getCanvas(), kBodyWide, kBodyHigh), 12);
    }
}

} // namespace
} // namespace RichTextTest
