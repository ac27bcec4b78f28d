// Runs with a highlight, a selection and a mark drawn on the "Skia" renderers,
// against the same picture drawn in the test by the renderers' own fillRect and
// drawText at the positions the runs are to use; "hello world" against pango.
#include "RichTextDoubles.h"
#include "graphics/RendererManagers.h"
#include "richtext/TText.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace RichTextTest {
namespace {

// Both pictures in a comparison are made at this size, so one pair of loop bounds serves either
// canvas.
constexpr std::int32_t kPixelsWide = 240;
constexpr std::int32_t kPixelsHigh = 48;

std::unique_ptr<IArtistCommune> whiteCanvas()
{
    return whiteSkiaCanvas(kPixelsWide, kPixelsHigh);
}

// Masks off the alpha byte, so a result compares with a colour such as 0xFF3060C0 once that is
// masked to 0x3060C0.
std::uint32_t rgbAt(ACanvas& canvas, std::int32_t x, std::int32_t y)
{
    return canvas.getPixel(x, y) & 0xFFFFFFu;
}

// Pixels whose channels differ by more than a little.
std::int32_t differingPixels(ACanvas& a, ACanvas& b)
{
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < kPixelsHigh; ++y)
        for (std::int32_t x = 0; x < kPixelsWide; ++x) {
            const std::uint32_t p = rgbAt(a, x, y), q = rgbAt(b, x, y);
            // The three 8-bit channels are compared one by one: a difference of 24 still passes,
            // 25 counts the pixel.
            for (int shift : {0, 8, 16})
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 24) {
                    ++n;
                    // One differing channel is enough; without the break a pixel could be counted
                    // three times.
                    break;
                }
        }
    return n;
}

// Counts exact matches, so pixels where text is blended into a fill are left out.
std::int32_t pixelsOf(ACanvas& canvas, std::uint32_t rgb)
{
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < kPixelsHigh; ++y)
        for (std::int32_t x = 0; x < kPixelsWide; ++x)
            n += rgbAt(canvas, x, y) == rgb;
    return n;
}

// The recipe for a reference picture. The fills go down before the text, or they would cover it.
// Spans are half open: {black, 0, 6} and {blue, 6, 11} cover the eleven characters of "hello
// world" with no overlap.
struct Expected {
    // Filled first, each (colour, left, top, right, bottom).
    std::vector<std::pair<Colour, FRect>> fills;
    // Then the text: (text colour, from, to).
    std::vector<std::tuple<Colour, std::int32_t, std::int32_t>> spans;
};

struct PixelCase {
    const char* name;
    // Null when the case draws without an effect, as the mark does; the test checks for that
    // before calling it.
    std::function<std::unique_ptr<TTextEffect>(const TSelection&)> effect;
    TSelection range;
    bool marked;
    // Takes widths measured at run time, so no glyph width is written into the cases: the text
    // ahead of the range, the width and height of the range, and the width of the whole run.
    std::function<Expected(float before, float width, float height, float runWidth)> expected;
};

// Each case is drawn twice on equal white canvases, once by TText2::draw with the effect and once
// by plain renderer calls built from the case's expected function. The two pictures must then
// agree within a small tolerance.
TEST(TextEffectPixels, EffectsDrawWhereTheRendererDrawsThem)
{
    const Colour black = 0xFF000000u, yellow = 0xFFFFFF00u, blue = 0xFF0000FFu, fill = 0xFF3060C0u,
                 white = 0xFFFFFFFFu, mark = 0xFFFFC0C0u;
    FontStyle selection;
    // The roles are swapped here: the style's text colour fills the box and its background colour
    // paints the selected letters, which is why the selection case expects a 0xFF3060C0 box with
    // white text.
    selection.textColour = fill;
    selection.backgroundColour = white;
    const FloatPoint origin{8.0f, 8.0f};
    const PixelCase cases[] = {
        {"highlight",
         [&](const TSelection& r) { return std::make_unique<THiLiteWordEffect>(r, blue, yellow, false, false); },
         {6, 11}, false,
         [&](float before, float width, float height, float) {
             // The box starts after the text ahead of the range: with the range 6 to 11 that is
             // the width of "hello " past the origin, and it is as tall as the measured text.
             return Expected{{{yellow, {origin.x + before, origin.y, origin.x + before + width, origin.y + height}}},
                             {{black, 0, 6}, {blue, 6, 11}}};
         }},
        {"selection", [&](const TSelection& r) { return std::make_unique<TSelectionEffect>(r, selection); },
         {0, 5}, false,
         [&](float before, float width, float height, float) {
             return Expected{{{fill, {origin.x + before, origin.y, origin.x + before + width, origin.y + height}}},
                             {{white, 0, 5}, {black, 5, 11}}};
         }},
        {"mark", nullptr, {}, true,
         [&](float, float, float, float runWidth) {
             // The mark takes its left and right from the run but its top and bottom from the row
             // rectangle given to the context, 4 to 40, not from the text height.
             return Expected{{{mark, {origin.x, 4.0f, origin.x + runWidth, 40.0f}}}, {{black, 0, 11}}};
         }},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IArtistCommune> drawn = whiteCanvas(), expected = whiteCanvas();
        ASSERT_TRUE(drawn && expected);

        TText2 run(u"hello world");
        run.setMarked(c.marked);
        // The run is measured and then placed before it is drawn, so that its size and origin are
        // settled when the context is used.
        run.measure(TLayoutParams{});
        run.setPosition(origin);
        // Owned here because the context gets a bare pointer; the effect has to outlive the
        // drawing below.
        std::unique_ptr<TTextEffect> effect = c.effect ? c.effect(c.range) : nullptr;
        {
            DrawContext draw(drawn.get());
            drawn->beginDraw();
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0.0f, 4.0f, 200.0f, 40.0f}, nullptr,
                                       effect.get(), true);
            context.setMarkColour(mark);
            run.draw(context);
            drawn->endDraw();
        }

        // The same picture straight through the renderers.
        APrimitiveRendererFont& font = *expected->getFontRenderer();
        APrimitiveRenderer2d& renderer = *expected->get2dRenderer();
        expected->beginDraw();
        font.setFont(run.getFontDescriptor());
        font.setTextStyle(run.getTextStyle());
        const TWWString& text = run.getTextString();
        float before = 0.0f, width = 0.0f, height = 0.0f, unused = 0.0f, runWidth = 0.0f;
        // Measures the first low() characters to find where the range begins. For the highlight
        // that is the six characters of "hello ".
        font.measureText(text.c_str(), before, unused, c.range.low(), 0, nullptr, nullptr);
        // A range at the start has nothing ahead of it, so whatever a length of 0 measured is
        // dropped.
        if (c.range.low() == 0)
            before = 0.0f;
        // The arguments are a length and then a start: the range 6 to 11 asks for 5 characters
        // from index 6.
        font.measureText(text.c_str(), width, height, c.range.high() - c.range.low(), c.range.low(), nullptr,
                         nullptr);
        // A length of -1 asks for the whole text.
        font.measureText(text.c_str(), runWidth, unused, -1, 0, nullptr, nullptr);
        const Expected e = c.expected(before, width, height, runWidth);
        for (const auto& [colour, r] : e.fills) {
            renderer.setBrush(IBrushAttributes(colour));
            // Edges are rounded down to whole pixels, as the runs are expected to do; a fractional
            // edge would give blended columns that differ from the run's box.
            renderer.fillRect(std::floor(r.left), std::floor(r.top), std::floor(r.right), std::floor(r.bottom),
                              nullptr);
        }
        for (const auto& [colour, from, to] : e.spans) {
            font.setTextColor(colour);
            // Every span is given the run's own origin and its start index, so nothing here adds
            // the width of the earlier characters.
            font.drawText(origin.x, origin.y, nullptr, text.c_str(), to - from, from);
        }
        expected->endDraw();

        // Guards against a hollow pass: two pictures that both lacked the fill would match as
        // well, so the run's picture must hold more than 40 pixels of the exact colour.
        for (const auto& [colour, r] : e.fills)
            EXPECT_GT(pixelsOf(*drawn->getCanvas(), colour & 0xFFFFFFu), 40) << "the fill shows";
        EXPECT_LE(differingPixels(*drawn->getCanvas(), *expected->getCanvas()), 8);
    }
}

// The dark pixels of a picture: their count and the box around them.
struct Ink {
    std::int32_t count = 0;
    // The starting values lie outside any picture used here, so the first dark pixel sets all four
    // sides. Right and bottom are exclusive: a lone pixel at (3, 5) gives the box 3, 5, 4, 6, one
    // pixel wide.
    std::int32_t left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    void add(std::int32_t x, std::int32_t y, std::uint32_t rgb)
    {
        // The plain mean of the channels decides: grey 127 is ink, grey 128 is not. The faint rims
        // of smoothed letters therefore stay out of the box.
        const std::uint32_t luma = (((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3;
        if (luma >= 128)
            return;
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
    }
};

// Pango's picture is made by an outside program and read back through cairo, then reduced to the
// same Ink record as the run's own picture. Extent and amount of ink are compared instead of
// pixels, since two rasterisers need not agree on each one.
TEST(TextEffectPixels, HelloWorldMatchesPango)
{
    if (std::system("command -v pango-view >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pango-view is not installed";
    // The process id in the folder name keeps test processes running at the same time from
    // overwriting each other's picture.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tw-richtext-pango-" +
                                                                                    std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string png = (folder / "hello.png").string();
    // The default face resolves to Liberation Sans through fontconfig.
    const std::string command = "pango-view --font 'Liberation Sans 14' --dpi 96 --margin 0 --hinting=none "
                                "--antialias=gray -q -o '" + png + "' --text 'hello world'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Ink pango;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    // Cairo asks for a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            std::uint32_t word;
            // Rows are stride bytes apart, which may be more than width times 4. The four bytes
            // are copied into a native word, the layout cairo uses for 32-bit pixels, and the mask
            // drops the top byte.
            std::memcpy(&word, data + y * stride + x * 4, 4);
            pango.add(x, y, word & 0xFFFFFFu);
        }
    cairo_surface_destroy(surface);
    std::filesystem::remove_all(folder);

    std::unique_ptr<IArtistCommune> artist = whiteCanvas();
    ASSERT_TRUE(artist);
    TText run(u"hello world");
    run.measure(TLayoutParams{});
    {
        DrawContext draw(artist.get());
        artist->beginDraw();
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0.0f, 0.0f, 240.0f, 48.0f}, nullptr, nullptr,
                                   true);
        run.draw(context);
        artist->endDraw();
    }
    Ink ours;
    for (std::int32_t y = 0; y < kPixelsHigh; ++y)
        for (std::int32_t x = 0; x < kPixelsWide; ++x)
            ours.add(x, y, rgbAt(*artist->getCanvas(), x, y));
    // An almost empty reference would make the comparisons below meaningless, so the test stops
    // here in that case.
    ASSERT_GT(pango.count, 100);
    EXPECT_NEAR(ours.right - ours.left, pango.right - pango.left, 1);
    EXPECT_NEAR(ours.left, pango.left, 1);
    EXPECT_NEAR(ours.bottom - ours.top, pango.bottom - pango.top, 2);
    EXPECT_NEAR(double(ours.count), double(pango.count), double(pango.count) * 0.1);
    // The run's measured width is the ink's advance, as pango lays it out.
    EXPECT_NEAR(run.bounds().right - run.bounds().left, double(pango.right), 3.0);
}

} // namespace
} // namespace RichTextTest
