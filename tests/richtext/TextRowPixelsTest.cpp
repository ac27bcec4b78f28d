// Wrapped rows with a graphic and a highlight drawn on the "Skia" renderers,
// against the same picture drawn in the test by the renderers' own fillRect and
// drawText at the places the rows give their runs.
#include "RichTextDoubles.h"
#include "graphics/RendererManagers.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow.h"
#include "richtext/TextRenderContext.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/RenderServices.h"
#include "visuals/ISimpleShape2d.h"

#include <gtest/gtest.h>

#include <cmath>

namespace RichTextTest {
namespace {

// The canvas is wider than the 160 at which the rows wrap, so rows that begin at x 8 still end
// inside it, and 140 leaves height for three rows below y 8.
constexpr std::int32_t kRowsWide = 200;
constexpr std::int32_t kRowsHigh = 140;

std::unique_ptr<IArtistCommune> whiteRowsCanvas()
{
    return whiteSkiaCanvas(kRowsWide, kRowsHigh);
}

// One row is wrapped into three and drawn through TRow::draw on one canvas. The second canvas gets
// plain fills and text at the origins and bounds those same rows report, so the test covers how
// runs are painted, while their positions are taken as given.
TEST(TextRowPixels, WrappedRowsWithAGraphicAndAHighlight)
{
    const Colour green = 0xFF20A040u, yellow = 0xFFFFFF00u, black = 0xFF000000u;
    struct Case {
        const char* name;
        // Positions count characters over the three rows together, the graphic being one
        // character. {22, 30} takes "mps " at 22 to 26, the graphic at 26, the space at 27 and
        // "ov" on the third row.
        TSelection range;
        bool graphicHighlighted;
    };
    // Rows "The quick brown ", "fox jumps X ", "over the lazy dog" at 160.
    const Case cases[] = {{"across the first two rows", {10, 20}, false},
                          {"over the graphic", {22, 30}, true},
                          {"nothing", {0, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* shape = new ISimpleShape2d("Pic");
        // The graphic run gets the bare pointer, so the owner is declared before the rows and is
        // destroyed after them.
        NodeOwner node(shape);
        shape->setDims(30, 20, true);
        shape->setPaint(IBrushAttributes(green));
        shape->setPen(IPenAttributes(green, 0, 0));
        auto row = std::make_unique<TRow>();
        row->appendRun(std::make_unique<TText>(u"The quick "));
        auto bold = std::make_unique<TText>(u"brown fox");
        bold->setBold(true);
        row->appendRun(std::move(bold));
        row->appendRun(std::make_unique<TText>(u" jumps "));
        row->appendRun(std::make_unique<TGraphic>(shape));
        row->appendRun(std::make_unique<TText>(u" over the lazy dog"));
        TLayoutParams params;
        params.right = float(kRowsWide);
        params.bottom = float(kRowsHigh);
        row->measure(params);
        TRowReflow reflow;
        // The list borrows the row; ownership stays with the local pointer until it moves into the
        // vector below.
        reflow.rows.push_back(row.get());
        TRow::reflowRows(params, FRect{0, 0, 160, float(kRowsHigh)}, reflow);
        std::vector<std::unique_ptr<TRow>> rows;
        rows.push_back(std::move(row));
        // Rows made by the wrap belong to the reflow's created list and are moved behind the first
        // row, which keeps the vector in reading order.
        for (auto& made : reflow.created)
            rows.push_back(std::move(made));
        ASSERT_EQ(rows.size(), 3u);
        float top = 8;
        // Wrapping has changed which runs a row holds, so each is measured again before it is laid
        // out and its height moves the next one down.
        for (auto& r : rows) {
            r->measure(params);
            r->layoutRuns({8, top});
            top += float(r->getRowHeight());
        }

        std::unique_ptr<IArtistCommune> drawn = whiteRowsCanvas(), expected = whiteRowsCanvas();
        ASSERT_TRUE(drawn && expected);
        THiLiteWordEffect effect(c.range, black, yellow, false, true);
        {
            DrawContext draw(drawn.get());
            draw.setClipRect({0, 0, kRowsWide, kRowsHigh});
            drawn->beginDraw();
            // With an empty range no effect is passed at all, so the "nothing" case draws plain
            // rows.
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, float(kRowsWide), float(kRowsHigh)},
                                       nullptr, c.range.isEmpty() ? nullptr : &effect, true);
            for (auto& r : rows)
                r->draw(context);
            UpdateFrame frame;
            frame.transform = AffineTransform2D::translation(kRowsWide / 2.0f, kRowsHigh / 2.0f);
            node->updateBounds(frame);
            // The node is drawn after the rows, so its green lies over the highlight behind it;
            // the expected picture keeps the same order.
            node->Draw(draw);
            drawn->endDraw();
        }

        // The same picture straight through the renderers.
        APrimitiveRendererFont& font = *expected->getFontRenderer();
        APrimitiveRenderer2d& renderer = *expected->get2dRenderer();
        expected->beginDraw();
        // Edges are rounded down to whole pixels, and the brush is set on every call because fills
        // switch between yellow and green.
        auto fill = [&](Colour colour, float l, float t, float r, float b) {
            renderer.setBrush(IBrushAttributes(colour));
            renderer.fillRect(std::floor(l), std::floor(t), std::floor(r), std::floor(b), nullptr);
        };
        // Character position of the current run's start. It is not reset between rows, because the
        // range counts through them.
        std::int32_t at = 0;
        FRect graphic;
        for (auto& r : rows)
            for (std::int32_t i = 0; i < r->runCount(); ++i) {
                TRun& run = *r->getRunAt(i);
                // The range is cut to this run's own characters. For {22, 30} and " jumps ", which
                // starts at 19 and is 7 long, from is 3 and to is min(11, 7) = 7. A run outside
                // the range gets from >= to and no fill.
                const std::int32_t from = std::max(c.range.low() - at, 0);
                const std::int32_t to = std::min(c.range.high() - at, run.length());
                if (run.getKind() == RunKind::Graphic) {
                    graphic = run.bounds();
                    if (from < to)
                        fill(yellow, graphic.left, graphic.top, graphic.right, graphic.bottom);
                    at += run.length();
                    continue;
                }
                const TText& text = static_cast<TText&>(run);
                const TWWString& chars = text.getTextString();
                // The font renderer is shared by the runs, so font and style must be set before
                // this run is measured or drawn.
                font.setFont(text.getFontDescriptor());
                font.setTextStyle(text.getTextStyle());
                if (from < to) {
                    float before = 0.0f, width = 0.0f, height = 0.0f, unused = 0.0f;
                    if (from > 0)
                        font.measureText(chars.c_str(), before, unused, from, 0, nullptr, nullptr);
                    // Measures to - from characters starting at from, in the example 4 characters
                    // from index 3; the width of the 3 before them shifts the fill to the right.
                    font.measureText(chars.c_str(), width, height, to - from, from, nullptr, nullptr);
                    const FloatPoint o = text.getOrigin();
                    fill(yellow, o.x + before, o.y, o.x + before + width, o.y + height);
                }
                // The text goes over the yellow already filled, and an opaque background would
                // cover it.
                font.setTransparentBackground(true);
                font.drawText(std::floor(text.getOrigin().x), std::floor(text.getOrigin().y), nullptr, chars.c_str(),
                              std::int32_t(chars.size()), 0);
                at += run.length();
            }
        // The node fills its 30 x 20 around the middle of its place.
        const float cx = (graphic.left + graphic.right) * 0.5f, cy = (graphic.top + graphic.bottom) * 0.5f;
        // Half of 30 and half of 20 on either side of the centre, filled last so that it covers
        // the highlight.
        fill(green, cx - 15, cy - 10, cx + 15, cy + 10);
        expected->endDraw();

        ACanvas& picture = *drawn->getCanvas();
        // The node covers 600 pixels when fully painted, so the limit leaves room for pixels at
        // its edges that come out in another shade.
        EXPECT_GT(canvasPixelsOf(picture, kRowsWide, kRowsHigh, green & 0xFFFFFFu), 500) << "the graphic shows";
        if (c.graphicHighlighted) {
            EXPECT_GT(canvasPixelsOf(picture, kRowsWide, kRowsHigh, yellow & 0xFFFFFFu), 20)
                << "the highlight beside it";
        }
        // At most 45 of the 28000 pixels may differ.
        EXPECT_LE(canvasPixelsDiffering(picture, *expected->getCanvas(), kRowsWide, kRowsHigh), 45);
    }
}

} // namespace
} // namespace RichTextTest
