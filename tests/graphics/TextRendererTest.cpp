// The text renderers, the font manager and the font installer against the
// fonts of this machine (fonts-liberation, fonts-dejavu-core).
#include "foundation/AppLog.h"
#include "foundation/UString.h"
#include "graphics/FontManager.h"
#include "graphics/IPalette.h"
#include "graphics/PixelFormat.h"
#include "graphics/RendererManagers.h"
#include "graphics/SkiaRenderer.h"
#include "graphics/TextRenderers.h"
#include "platform/Fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
using namespace TW;
using Tarnwick::IPrimitiveRendererFont_GDI;
using Tarnwick::IPrimitiveRendererFont_Skia;

FontDesc fontOf(const char* face, std::int32_t points, std::uint8_t flags = 0, float angle = 0.0f)
{
    FontDesc f;
    f.setFace(face);
    f.setPointSize(points);
    f.flags = flags;
    f.setAngle(angle);
    return f;
}

// The rows pin built-in ascent and descent in whole pixels for a point size. 12 points are 16
// pixels and 10 points are 13, the fraction of 13.33 being dropped. The "Arial" and "arial" rows
// expect the same answer, so the lookup must ignore case.
TEST(TextMetricsTable, RowsAndFormula)
{
    struct Case {
        const char* face;
        std::int32_t points;
        std::int32_t ascent, descent;
    } cases[] = {
        {"Arial", 12, 15, 3},           {"Arial", 100, 120, 28},       {"Arial", 8, 11, 3},
        {"Arial", 72, 86, 21},          {"arial", 12, 15, 3},          {"Times New Roman", 12, 15, 4},
        {"Times New Roman", 72, 86, 23}, {"Verdana", 12, 15, 3},        {"Verdana", 72, 96, 20},
        // No per-size table: 947 x 16 / 1000 and 253 x 16 / 1000, rounded.
        {"Report School Rg", 12, 15, 4}, {"tarnwickMuli", 12, 15, 8},
        // The first pair: 680 x 13 / 1000 = 8.84, 347 x 13 / 1000 = 4.51.
        {"ZB Manuscript Bold", 10, 9, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.points));
        auto m = builtInFontMetrics(c.face, c.points);
        // Stops the test here, because reading an empty optional in the next two lines would be
        // undefined behaviour.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->ascent, c.ascent);
        EXPECT_EQ(m->descent, c.descent);
    }
    // A face with no built-in row has to give an empty result, not a guess. The next test uses the
    // same face to check the metrics taken from the typeface itself.
    EXPECT_FALSE(builtInFontMetrics("DejaVu Sans", 12).has_value());
}

TEST(SkiaTextRenderer, MetricsFromTheTableAndFromTheFace)
{
    // This renderer has no canvas. Font, metrics and paint all have to work without a target, and
    // a fresh renderer already carries Arial at 10 points.
    auto r = CountedPointer<IPrimitiveRendererFont_Skia>::adopt(new IPrimitiveRendererFont_Skia());
    EXPECT_EQ(r->name(), "Skia");
    EXPECT_EQ(r->font().face, "Arial");
    EXPECT_EQ(r->font().pointSize, 10);
    FontMetrics m;
    r->setFont(fontOf("Arial", 12));
    r->getFontMetrics(m);
    // With table metrics the baseline is the ascent itself and the height is the plain sum, 15 + 3
    // = 18. The next font follows another rule.
    EXPECT_EQ(m.ascent, 15.0f);
    EXPECT_EQ(m.baseline, 15.0f);
    EXPECT_EQ(m.descent, 3.0f);
    EXPECT_EQ(m.height, 18.0f);
    EXPECT_FLOAT_EQ(r->textPaint().textSize, 16.0f);

    // A face outside the table: DejaVu Sans (ascender 1901, descender 483, no gap) at 16 px.
    r->setFont(fontOf("DejaVu Sans", 12));
    r->getFontMetrics(m);
    // Metrics from the face keep their fractions: the ascent is 14.85 and the descent 3.77. The
    // baseline lies one pixel below ascent plus gap, at 15.85, and the height is 19.625. Rounding
    // these like the table values would break the checks.
    EXPECT_NEAR(m.ascent, 1901.0 * 16 / 2048, 1e-3);
    EXPECT_NEAR(m.descent, 483.0 * 16 / 2048, 1e-3);
    EXPECT_NEAR(m.baseline, m.ascent + m.lineGap + 1.0f, 1e-4);
    EXPECT_NEAR(m.height, m.baseline + m.descent, 1e-4);

    // Bold: a regular face is emboldened; a bold face is used as it is.
    r->setFont(fontOf("Liberation Sans", 12, 1));
    // The bold flag is met here by a typeface that is bold in itself, so synthetic emboldening
    // must stay off; both together would thicken the stems twice.
    EXPECT_FALSE(r->textPaint().fakeBold);
    EXPECT_GE(r->textPaint().typeface->weight(), 600);
    r->setFont(fontOf("Liberation Sans", 12, 4 | 8));
    EXPECT_TRUE(r->textPaint().underline);
    EXPECT_TRUE(r->textPaint().strikeThrough);
}

// A Skia-named canvas, white, and a renderer on it.
struct SkiaPage {
    // Every page starts fully white, which is what the pixel counts compare against. The renderer
    // is made last because it is handed the canvas as a raw pointer, and the canvas must be
    // allocated before text is drawn on it.
    explicit SkiaPage(std::int32_t w = 160, std::int32_t h = 48)
    {
        canvas->allocate(1, 0, w, h, PixelFormat::kPix32);
        canvas->clear(0xFFFFFFFFu);
        renderer = CountedPointer<IPrimitiveRendererFont_Skia>::adopt(new IPrimitiveRendererFont_Skia(canvas.get()));
        renderer->setFont(fontOf("Liberation Sans", 20));
    }
    // Pixels of exactly the colour.
    int count(std::uint32_t colour)
    {
        // The comparison covers all 32 bits, so an antialiased edge pixel does not count as the
        // colour.
        int n = 0;
        for (std::int32_t y = 0; y < canvas->height(); ++y)
            for (std::int32_t x = 0; x < canvas->width(); ++x)
                n += canvas->getPixel(x, y) == colour;
        return n;
    }
    // Pixels where one channel clearly leads (0 blue, 8 green, 16 red).
    int countLeading(int shift)
    {
        // Exact colours would miss blended edges, so this accepts a pixel whose channel is above
        // 160 while both others stay below 100. Pure blue, 0xFF0000FF, counts for shift 0. White
        // does not, as its other channels are 255, and neither does blue half mixed with white,
        // whose others are about 128.
        int n = 0;
        for (std::int32_t y = 0; y < canvas->height(); ++y)
            for (std::int32_t x = 0; x < canvas->width(); ++x) {
                const std::uint32_t p = canvas->getPixel(x, y);
                int others = 0;
                for (int s : {0, 8, 16})
                    if (s != shift)
                        others = std::max<int>(others, (p >> s) & 0xFF);
                n += int((p >> shift) & 0xFF) > 160 && others < 100;
            }
        return n;
    }
    // Declared before the renderer so that it is built first and destroyed last; the renderer then
    // never outlives the page's own hold on its canvas.
    CountedPointer<Tarnwick::twSkiaCanvas> canvas{makeCounted<Tarnwick::twSkiaCanvas>()};
    CountedPointer<IPrimitiveRendererFont_Skia> renderer;
};

// Drawing "abcdef" from index 3 must leave "def" exactly where it would stand in the whole string.
// The second page rebuilds that by hand: it measures the first three characters and draws "def"
// that much further right. Both pages must then agree pixel for pixel. In drawText and measureText
// the count comes before the start index, and a count of -1 means up to the end.
TEST(SkiaTextRenderer, StartIndexDrawsTheRestWhereItStood)
{
    const TWWString text = u"abcdef";
    SkiaPage whole, rest;
    whole.renderer->drawText(5.0f, 5.0f, nullptr, text.c_str(), -1, 3);
    float before = 0, h = 0;
    ASSERT_TRUE(rest.renderer->measureText(text.c_str(), before, h, 3, 0, nullptr, nullptr));
    // A width near zero would place both drawings at the left edge and prove nothing about the
    // skipped characters.
    EXPECT_GT(before, 20.0f);
    rest.renderer->drawText(5.0f + before, 5.0f, nullptr, u"def", -1, 0);
    int differing = 0, inked = 0;
    for (std::int32_t y = 0; y < 48; ++y)
        for (std::int32_t x = 0; x < 160; ++x) {
            differing += whole.canvas->getPixel(x, y) != rest.canvas->getPixel(x, y);
            inked += whole.canvas->getPixel(x, y) != 0xFFFFFFFFu;
        }
    EXPECT_EQ(differing, 0);
    // Two blank pages would also agree, so some ink is required. The check that follows stops at
    // least two pixels short of where "d" starts, x = 5 + before, which leaves room for a soft
    // left edge.
    EXPECT_GT(inked, 50);
    // Nothing left of where "d" starts.
    for (std::int32_t y = 0; y < 48; ++y)
        for (std::int32_t x = 0; x < std::int32_t(before) + 3; ++x)
            ASSERT_EQ(whole.canvas->getPixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST(SkiaTextRenderer, RenderStylesByPixels)
{
    // Each colour is pure in a different channel, blue for the text and green for the background,
    // so countLeading can tell them apart on the same page.
    constexpr std::uint32_t ink = 0xFF0000FFu, paper = 0xFF00FF00u;
    struct Case {
        std::int32_t renderStyle;
        bool transparent;
        bool inkSeen, paperSeen;
    } cases[] = {
        {0, true, true, false}, // glyphs in the text colour
        {0, false, true, true}, // and the measured box behind them
        {1, true, true, false}, // outlines only
        {2, true, false, true}, // glyphs in the background colour
        {3, true, true, true},  // filled with the background, outlined in the text colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderStyle);
        // A new page for each case keeps the ink of one style out of the counts of the next. At 36
        // points the text is 48 pixels high, which the 64 rows can hold.
        SkiaPage page(200, 64);
        page.renderer->setFont(fontOf("Liberation Sans", 36)); // stems wide enough to show a fill inside an outline
        FontStyle style;
        style.textColour = ink;
        style.backgroundColour = paper;
        style.transparent = c.transparent;
        style.setRenderStyle(c.renderStyle);
        // The width is set only when setRenderStyle has left an extension on the style, so the
        // render style has to be chosen before this test.
        if (style.extension)
            style.setWidth(2);
        page.renderer->setTextStyle(style);
        page.renderer->drawText(4.0f, 4.0f, nullptr, u"HHH", -1, 0);
        const int inked = page.countLeading(0), papered = page.countLeading(8);
        // Only the presence of each colour is compared, not the amount, so small differences in
        // how the glyphs are rasterised do not matter.
        EXPECT_EQ(inked > 0, c.inkSeen);
        EXPECT_EQ(papered > 0, c.paperSeen);

    }
}

// Empty and null text must leave all 160 x 48 = 7680 pixels white. A renderer without a canvas
// must accept drawText and do nothing, yet still be able to measure, since measuring needs only
// the font.
TEST(SkiaTextRenderer, EmptyTextAndNoTargetDrawNothing)
{
    SkiaPage page;
    page.renderer->drawText(4, 4, nullptr, u"", -1, 0);
    page.renderer->drawText(4, 4, nullptr, nullptr, -1, 0);
    EXPECT_EQ(page.count(0xFFFFFFFFu), 160 * 48);
    auto loose = CountedPointer<IPrimitiveRendererFont_Skia>::adopt(new IPrimitiveRendererFont_Skia());
    loose->drawText(4, 4, nullptr, u"abc", -1, 0);
    float w = 0, h = 0;
    EXPECT_TRUE(loose->measureText(u"abc", w, h, -1, 0, nullptr, nullptr));
    EXPECT_GT(w, 0.0f);
    std::vector<float> widths;
    // Empty text gives no widths and is reported as false. Note the argument order: here the start
    // index comes before the count, the reverse of measureText. Start 1 with count -1 therefore
    // covers "bc" and gives two widths.
    EXPECT_FALSE(loose->getCharWidths(u"", widths, 0, -1));
    ASSERT_TRUE(loose->getCharWidths(u"abc", widths, 1, -1));
    EXPECT_EQ(widths.size(), 2u);
}

// The key joins face, points, flags and the angle with one decimal. The logical font takes the
// pixel height as a negative number, which asks for character height and not cell height. Its
// escapement is in tenths of a degree with the sign turned round, after the angle is rounded to
// whole degrees: 45.5 becomes 46 and then -460. The key keeps 45.5. Flags 14 is 2 + 4 + 8, which
// sets italic, underline and strike-out together.
TEST(FontManager, KeyAndLogicalFont)
{
    struct Case {
        FontDesc font;
        const char* key;
        std::int32_t height, escapement, weight;
        std::uint8_t italic, underline, strikeOut, charSet;
    } cases[] = {
        {fontOf("Arial", 12, 1), "Arial_12_1_0.0", -16, 0, 700, 0, 0, 0, 1},
        {fontOf("Arial", 12, 0, 45.5f), "Arial_12_0_45.5", -16, -460, 0, 0, 0, 0, 1},
        {fontOf("Arial", 12, 0, -45.5f), "Arial_12_0_-45.5", -16, 460, 0, 0, 0, 0, 1},
        {fontOf("Verdana", 10, 14), "Verdana_10_14_0.0", -13, 0, 0, 1, 1, 1, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(fontCacheKeyOf(c.font), c.key);
        const Platform::LogFont lf = logFontOf(c.font);
        EXPECT_EQ(lf.height, c.height);
        EXPECT_EQ(lf.escapement, c.escapement);
        EXPECT_EQ(lf.weight, c.weight);
        EXPECT_EQ(lf.italic, c.italic);
        EXPECT_EQ(lf.underline, c.underline);
        EXPECT_EQ(lf.strikeOut, c.strikeOut);
        EXPECT_EQ(lf.charSet, c.charSet);
        EXPECT_EQ(lf.quality, 4);
    }
    FontDesc japanese = fontOf("Arial", 12);
    // The language alone changes the character set, from 1 to 128; face, size and flags are the
    // same as in the rows above.
    japanese.language = 1;
    EXPECT_EQ(logFontOf(japanese).charSet, 128);
    // Long names are cut, not refused. The logical font's face field holds 32 characters including
    // the terminator, so 31 remain, and the whole cache key stops at 160.
    const FontDesc longFace = fontOf(std::string(200, 'x').c_str(), 12);
    EXPECT_EQ(std::string(logFontOf(longFace).faceName).size(), 31u);
    EXPECT_EQ(fontCacheKeyOf(longFace).size(), 160u);
}

// The cache holds 30 fonts and drops the one used longest ago. The test fills it exactly, touches
// the oldest entry and adds one more, so the order of the calls is what is being tested.
TEST(FontManager, CachesThirtyAndRefreshesOnUse)
{
    iGDIFontManager manager;
    FontDesc first = fontOf("Liberation Sans", 8);
    FontMetrics m1, m2;
    auto font = manager.createFont(nullptr, first, &m1);
    ASSERT_TRUE(font);
    EXPECT_EQ(first.cacheKey, "Liberation Sans_8_0_0.0"); // stored back
    EXPECT_GT(m1.height, 0.0f);
    EXPECT_EQ(m1.baseline, m1.ascent);
    EXPECT_EQ(m1.lineSpacing, m1.height + m1.lineGap);
    FontDesc again = fontOf("Liberation Sans", 8);
    // A separate but equal description must find the same font through its key, make no second
    // one, and still fill in the same metrics on a hit.
    EXPECT_EQ(manager.createFont(nullptr, again, &m2), font);
    EXPECT_EQ(manager.fontsMade(), 1);
    EXPECT_EQ(m1, m2);

    // Sizes 9 to 37 are 29 fonts, which with the 8-point one make exactly 30. Nothing has been
    // evicted yet and the 8-point font is the oldest. The metrics pointer may be null.
    for (std::int32_t points = 9; points < 9 + 29; ++points) {
        FontDesc f = fontOf("Liberation Sans", points);
        manager.createFont(nullptr, f, nullptr);
    }
    EXPECT_EQ(manager.size(), 30u);
    // Using the first again makes it the most recent: the 31st evicts the second.
    manager.createFont(nullptr, again, nullptr);
    FontDesc extra = fontOf("Liberation Serif", 12);
    manager.createFont(nullptr, extra, nullptr);
    EXPECT_EQ(manager.size(), 30u);
    // Without the refresh the 8-point font would have been dropped here. Since it was used again,
    // the 9-point one was the oldest, and the newest key stands at the back of the list.
    EXPECT_TRUE(manager.contains("Liberation Sans_8_0_0.0"));
    EXPECT_FALSE(manager.contains("Liberation Sans_9_0_0.0"));
    EXPECT_EQ(manager.keys().back(), "Liberation Serif_12_0_0.0");
    // The evicted font lives on with whoever holds it.
    EXPECT_GT(font->metrics().height, 0);
}

// "Hello" in white at (2, 2), in one drawing pass.
void drawWhiteHello(IPrimitiveRendererFont_GDI& r)
{
    FontStyle style;
    style.textColour = 0xFFFFFFFFu;
    r.setTextStyle(style);
    // Both callers count white pixels and neither clears its bitmap first, so the counts rely on a
    // newly allocated section not being white already.
    r.beginDraw();
    r.drawText(2.0f, 2.0f, nullptr, u"Hello", -1, 0);
    r.endDraw();
}

TEST(GdiTextRenderer, DrawsAndMeasuresOnADibSection)
{
    auto dib = CountedPointer<Tarnwick::ICanvasDibSection>::adopt(new Tarnwick::ICanvasDibSection());
    ASSERT_TRUE(dib->allocate(1, 0, 120, 40, PixelFormat::kPix32));
    auto r = CountedPointer<IPrimitiveRendererFont_GDI>::adopt(new IPrimitiveRendererFont_GDI(dib.get()));
    EXPECT_EQ(r->name(), "NativeOS");
    // Measuring and drawing below go through this context, so the test stops if the renderer did
    // not get one from the section.
    ASSERT_NE(r->deviceContext(), nullptr);
    // False is the expected answer for a font that then measures and draws normally; do not read
    // the result as "font is ready".
    EXPECT_FALSE(r->setFont(fontOf("Liberation Sans", 12)));
    FontMetrics m;
    r->getFontMetrics(m);
    EXPECT_EQ(m.ascent, 15.0f); // FreeType's size metrics at 16 pixels
    EXPECT_EQ(m.height, m.ascent + m.descent);

    float w = 0, h = 0;
    ASSERT_TRUE(r->measureText(u"Hello", w, h, -1, 0, nullptr, nullptr));
    EXPECT_GT(w, 30.0f);
    EXPECT_EQ(h, m.height);
    drawWhiteHello(*r);
    // The top byte is masked off so that only the colour decides. Fully white pixels are counted,
    // and the soft edges of the glyphs are left out.
    int lit = 0;
    for (std::int32_t y = 0; y < 40; ++y)
        for (std::int32_t x = 0; x < 120; ++x)
            lit += (dib->getPixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu;
    EXPECT_GT(lit, 20);

    // "A" and a character far above it: each is measured on its own.
    std::vector<float> widths;
    ASSERT_TRUE(r->getCharWidths(u"A\u0416", widths, 0, -1));
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_GT(widths[0], 0.0f);
    EXPECT_GT(widths[1], 0.0f);
    // The list is filled beforehand so that a call that cleared or resized it would show. Null
    // text returns true here, whereas the Skia renderer's test expects false for empty text.
    widths.assign(3, 1.0f);
    EXPECT_TRUE(r->getCharWidths(nullptr, widths, 0, -1));
    EXPECT_EQ(widths.size(), 3u); // a null text leaves the list

    // Unlike the Skia renderer, this one cannot measure without a canvas, because it then has no
    // section to measure on.
    auto loose = CountedPointer<IPrimitiveRendererFont_GDI>::adopt(new IPrimitiveRendererFont_GDI());
    EXPECT_FALSE(loose->measureText(u"x", w, h, -1, 0, nullptr, nullptr));
}

TEST(GdiTextRenderer, DrawsOnPaletteAnd24BitBitmaps)
{
    for (const std::int32_t format : {PixelFormat::kPixPalette8, PixelFormat::kPix24}) {
        SCOPED_TRACE(format);
        auto dib = CountedPointer<Tarnwick::ICanvasDibSection>::adopt(new Tarnwick::ICanvasDibSection());
        ASSERT_TRUE(dib->allocate(1, 0, 120, 40, format));
        // The palette is set before the renderer is made. White text has to end up as index 1 on
        // the 8-bit bitmap, which is what the count below looks for.
        dib->setPalette(CountedPointer<IPalette>::adopt(new IPalette("two", {0xFF000000u, 0xFFFFFFFFu})));
        auto r = CountedPointer<IPrimitiveRendererFont_GDI>::adopt(new IPrimitiveRendererFont_GDI(dib.get()));
        ASSERT_FALSE(r->setFont(fontOf("Liberation Sans", 12)));
        drawWhiteHello(*r);
        // Read while the renderer still holds the context: the drawing is written back.
        const std::uint8_t* pixels = dib->lockPixels();
        const std::int32_t bytes = format == PixelFormat::kPix24 ? 3 : 1;
        int lit = 0;
        for (std::int32_t y = 0; y < 40; ++y)
            for (std::int32_t x = 0; x < 120; ++x)
            {
                // Rows are stepped by rowBytes and not by width times pixel size, as bitmap rows
                // can be padded. For 24 bits, pixel (10, 2) starts at 2 * rowBytes + 30. One byte
                // is enough to judge it, since white is bright in all three.
                const std::uint8_t v = pixels[std::size_t(y) * std::size_t(dib->rowBytes()) + std::size_t(x * bytes)];
                lit += bytes == 1 ? v == 1 : v > 0x80; // white: index 1, or a bright byte
            }
        dib->unlockPixels();
        EXPECT_GT(lit, 20);
    }
}

// A slanted "f" reaches outside its advance width. The two overhangs are added because the side it
// shows on depends on the font. The bitmap can be 8 x 8 because nothing is drawn on it.
TEST(GdiTextRenderer, ItalicOverhangs)
{
    auto dib = CountedPointer<Tarnwick::ICanvasDibSection>::adopt(new Tarnwick::ICanvasDibSection());
    ASSERT_TRUE(dib->allocate(1, 0, 8, 8, PixelFormat::kPix32));
    auto r = CountedPointer<IPrimitiveRendererFont_GDI>::adopt(new IPrimitiveRendererFont_GDI(dib.get()));
    r->setFont(fontOf("Liberation Serif", 40, 2));
    float w = 0, h = 0, leading = 0, trailing = 0;
    ASSERT_TRUE(r->measureText(u"f", w, h, -1, 0, &leading, &trailing));
    EXPECT_GT(leading + trailing, 0.0f);
}

// Gives each test its own folder of font files, made from one real font on this machine. The
// process id and the test name in the path keep tests that run at the same time apart, and
// TearDown removes the whole tree.
class FontFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
            ("text-fonts-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder / "sub");
        // The match is dereferenced at once, so these tests need a typeface to be found for DejaVu
        // Sans.
        source = Platform::matchTypeface("DejaVu Sans", false, false)->file();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string put(const std::string& name)
    {
        // copy_file throws if the target exists, so a name can be used only once in a test.
        std::filesystem::copy_file(source, folder / name);
        return (folder / name).string();
    }
    std::filesystem::path folder;
    std::string source;
};

TEST_F(FontFolder, FindsInstallsOnceAndUninstalls)
{
    put("a.ttf");
    // The same font data under another extension: the search goes by file name, while installing
    // depends on what the file contains.
    put("b.otf");
    put("sub/c.ttf");
    // The temporary streams close at the end of each statement, so both files are complete on disk
    // before the search runs.
    std::ofstream(folder / "notes.txt") << "no font";
    std::ofstream(folder / "broken.ttf") << "not a font at all";
    std::vector<TWString> found;
    const std::int32_t n = FontInstaller::findFonts(folder.string(), found);
    // Two patterns find a.ttf and broken.ttf twice each, and b.otf is found once: 2 x 2 + 1 = 5.
    // The text file and the font in "sub" are not among them.
    EXPECT_EQ(n, std::int32_t(found.size()));
    // "*.ttf" and "*.TTF" both match the two .ttf files; the sub-folder is not searched.
    EXPECT_EQ(n, 5);
    FontInstaller installer;
    // Of the five entries, a.ttf and b.otf are installed, the second a.ttf is refused as already
    // installed, and both broken.ttf entries fail.
    EXPECT_EQ(installer.installFonts(found), 2); // the broken file is skipped
    EXPECT_EQ(installer.installed().size(), 2u);
    // Installing a font again and removing one that was never installed both return false, and the
    // list stays as it was.
    EXPECT_FALSE(installer.installFont(installer.installed()[0]));
    EXPECT_FALSE(installer.uninstallFont((folder / "missing.ttf").string()));
    EXPECT_TRUE(installer.uninstallFont(installer.installed()[0]));
    EXPECT_EQ(installer.installed().size(), 1u);
    installer.uninstallAll();
    EXPECT_TRUE(installer.installed().empty());
}

} // namespace
