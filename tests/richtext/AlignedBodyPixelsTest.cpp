// Centred and right-aligned rows and middle and bottom blocks of the aligned body
// drawn on the "Skia" renderers, against the renderer's own drawText at the places
// the alignment rules give, worked out here from the renderer's own measures.
#include "RichTextDoubles.h"
#include "richtext/TCol2.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace RichTextTest {
namespace {

constexpr std::int32_t kAlignedWide = 240;
constexpr std::int32_t kAlignedHigh = 120;
// Inset by 8 on each side of the canvas, which leaves an area 224 wide and 104 high.
const FRect kAlignedArea{8, 8, 232, 112};

// Draws the body on one canvas and the same two lines with plain drawText on another, then counts
// the pixels that differ. The expected places are computed without asking the body for its row
// positions.
TEST(AlignedBodyPixels, RowsAndBlocksWhereTheirAlignmentsPutThem)
{
    struct Case {
        const char* name;
        std::int32_t hAlign;
        std::int32_t vAlign;
    };
    const Case cases[] = {{"centred rows", 1, 0}, {"right-aligned rows", 2, 0}, {"a middle block", 0, 1},
                          {"a bottom block", 0, 2}, {"centred rows in a middle block", 1, 1},
                          {"right-aligned rows in a bottom block", 2, 2}};
    const std::u16string lines[] = {u"centred row", u"and another one"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCol2 body;
        body.setText(u"centred row\nand another one");
        // Horizontal alignment belongs to each row, so it is set after the text has made the rows;
        // vertical alignment belongs to the body.
        for (std::int32_t i = 0; i < body.rowCount(); ++i)
            body.rowAt(i)->setHorizontalAlignment(c.hAlign);
        body.setVAlign(c.vAlign);
        body.setBounds(kAlignedArea);
        body.measure(TLayoutParams{kAlignedArea.left, kAlignedArea.top, kAlignedArea.right, kAlignedArea.bottom});
        // The places below assume one row for each line, so neither line may have wrapped.
        ASSERT_EQ(body.rowCount(), 2);

        std::unique_ptr<IArtistCommune> drawn = whiteSkiaCanvas(kAlignedWide, kAlignedHigh),
                                        expected = whiteSkiaCanvas(kAlignedWide, kAlignedHigh);
        ASSERT_TRUE(drawn && expected);
        {
            DrawContext draw(drawn.get());
            draw.setClipRect({0, 0, kAlignedWide, kAlignedHigh});
            drawn->beginDraw();
            TTextRenderContext context(draw, AffineTransform2D(),
                                       FRect{0, 0, float(kAlignedWide), float(kAlignedHigh)}, nullptr, nullptr, true);
            body.draw(context);
            drawn->endDraw();
        }

        APrimitiveRendererFont& font = *expected->getFontRenderer();
        // The rows' text in the body's own font and style.
        const TRun& run = *body.rowAt(0)->getRunAt(0);
        expected->beginDraw();
        font.setFont(run.getFontDescriptor());
        font.setTextStyle(run.getTextStyle());
        font.setTransparentBackground(true);
        font.setTextColor(0xFF000000u);
        float unused = 0.0f, lineHeight = 0.0f;
        // Only the height is wanted here; the width goes to `unused`.
        font.measureText(u"I", unused, lineHeight, -1, 0, nullptr, nullptr);
        // Row heights are cut to whole pixels before they are added up, as a rounded total could
        // put the second row one pixel off.
        const std::int32_t rowHeight = std::int32_t(lineHeight);
        const std::int32_t areaWide = std::int32_t(kAlignedArea.right - kAlignedArea.left);
        const std::int32_t areaHigh = std::int32_t(kAlignedArea.bottom - kAlignedArea.top);
        const std::int32_t total = 2 * rowHeight;
        // With rows 15 high the total is 30: a middle block starts 52 - 15 = 37 below the area's
        // top, a bottom block 104 - 30 = 74 below it.
        const std::int32_t down = c.vAlign == 1 ? areaHigh / 2 - total / 2 : c.vAlign == 2 ? areaHigh - total : 0;
        for (std::int32_t r = 0; r < 2; ++r) {
            const TWWString text(lines[r]);
            std::vector<float> widths;
            font.getCharWidths(text.c_str(), widths, 0, std::int32_t(text.size()));
            float sum = 0.0f;
            for (float w : widths)
                sum += w;
            // The sum of the character widths is cut to whole pixels and never exceeds the area,
            // so `across` cannot be negative.
            const std::int32_t content = std::min(std::int32_t(sum), areaWide);
            // For a content 101 wide, centred text starts at 112 - 50 = 62 (101 / 2 is an integer
            // division) and right-aligned text at 224 - 101 = 123.
            const std::int32_t across = c.hAlign == 1   ? std::int32_t(float(areaWide) * 0.5f - float(content / 2))
                                        : c.hAlign == 2 ? areaWide - content
                                                        : 0;
            font.drawText(kAlignedArea.left + float(across), kAlignedArea.top + float(down + r * rowHeight), nullptr,
                          text.c_str(), std::int32_t(text.size()), 0);
        }
        expected->endDraw();

        // All pixels less the white ones: two blank canvases would agree with each other, so the
        // comparison below counts only if text was drawn.
        EXPECT_GT(kAlignedWide * kAlignedHigh - canvasPixelsOf(*drawn->getCanvas(), kAlignedWide, kAlignedHigh,
                                                               0xFFFFFF),
                  200)
            << "text is drawn";
        // A few differing pixels out of 28800 are accepted; a row standing one pixel off would
        // change far more.
        EXPECT_LE(canvasPixelsDiffering(*drawn->getCanvas(), *expected->getCanvas(), kAlignedWide, kAlignedHigh), 12);
    }
}

} // namespace
} // namespace RichTextTest
