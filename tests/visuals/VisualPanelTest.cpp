// The panel visual: its five frame kinds drawn on a Cairo image and judged by
// tests/ui/panel_ref.py, what it draws (and leaves alone) in a renderer's
// journal, its caption's size, its hits and its stored form.
#include "VisualsDoubles.h"
#include "foundation/ScopedInstall.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "graphics/IGraphicsSystem.h"
#include "graphics/TextRenderers.h"
#include "graphics/RendererManagers.h"
#include "support/GraphicsDoubles.h"
#include "support/Python.h"
#include "support/JournalLines.h"
#include "support/TempFolder.h"
#include "visuals/IVisualPanel.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {
using namespace VisualsTest;

std::string panelRefScript()
{
    return std::string(TW_TEST_SOURCE_DIR) + "/../ui/panel_ref.py";
}

// A panel over the rectangle (in the screen's pixels) after a bounds pass.
void place(IVisualPanel& panel, const IRect& r)
{
    // Forced, so position and size locks cannot alter the rectangle. The screen rectangle comes
    // from updateBounds, and a default UpdateFrame neither moves nor scales, which is why the two
    // must be equal. A failed ASSERT leaves only this helper; the calling test runs on.
    panel.setRect({float(r.left), float(r.top), float(r.right), float(r.bottom)}, true);
    UpdateFrame frame;
    panel.updateBounds(frame);
    ASSERT_EQ(panel.getScreenRect(), r);
}

// An artist that draws on a real canvas of its own, for tests that look at pixels. The manager is
// declared before the artist, so the artist is destroyed first. The constructor uses EXPECT
// because ASSERT returns from its function with a value, which a constructor cannot do.
struct CairoImage {
    CountedPointer<Tarnwick::SkiaRendererManager> manager = makeCounted<Tarnwick::SkiaRendererManager>();
    std::unique_ptr<IArtistCommune> artist;
    CairoImage(std::int32_t w, std::int32_t h)
    {
        EXPECT_EQ(manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist), 0);
        EXPECT_TRUE(artist->createOwnCanvas(w, h, 1, 0));
        // The pixel checks compare against this background, as 0x204080 without its alpha; change
        // them together.
        artist->getCanvas()->clear(0xFF204080u);
        artist->setClipRect({0, 0, w, h});
    }
};

// Each case draws one panel, saves the canvas as a PNG and hands it to the script, whose exit
// status is the verdict. The panel's state and the script's options both come from the same row,
// so a row's extra options must agree with its width and filled fields.
TEST(VisualPanel, FiveKindsInPixels)
{
    struct Case {
        const char* what;
        std::uint32_t kind;
        const char* caption;
        bool filled;
        std::int32_t width; // of the solid frame
        const char* extra;
    } cases[] = {
        {"solid, 2 wide", PanelKind::Solid, "Hg", true, 2, "--width 2"},
        {"solid, 1 wide, by kind", PanelKind::Solid, "Hg", true, 1, "--width 1"},
        {"solid, 0 wide: the fill alone", PanelKind::Solid, "", true, 0, "--width 0"},
        {"solid, 3 wide, unfilled", PanelKind::Solid, "", false, 3, "--width 3 --unfilled"},
        {"raised", PanelKind::Raised, "Hg", true, 2, ""},
        {"sunken", PanelKind::Sunken, "Hg", true, 2, ""},
        {"button", PanelKind::Button, "Hg", true, 2, ""},
        {"button, unfilled", PanelKind::Button, "", false, 2, "--unfilled"},
        {"etched", PanelKind::Etched, "Hg", true, 2, ""},
    };
    TWTest::TempFolder folder("tw-panel-");
    // 100 by 60 pixels, with background left on all four sides of the 130 by 90 image. The same
    // four numbers are spelled out in the script's command line and must change with it.
    const IRect rect{13, 11, 113, 71};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CairoImage image(130, 90);
        IVisualPanel panel;
        place(panel, rect);
        // The one-pixel solid case goes through the setter that takes only a text and a kind; the
        // others start from a whole frame style.
        if (c.kind == PanelKind::Solid && c.width == 1)
            panel.setTextAndStyleKind(c.caption, PanelKind::Solid);
        else
            panel.applyFrameStyle(c.caption, PanelFrameStyle::defaultStyle());
        // After the style, because applyFrameStyle replaces the kind along with every other word.
        panel.setStyleKind(c.kind);
        if (c.kind == PanelKind::Solid)
            panel.setFrameWidth(static_cast<std::uint16_t>(c.width));
        // Last of the setters, since setTextAndStyleKind switches filling back on.
        panel.setFilled(c.filled);
        DrawContext context(image.artist.get());
        EXPECT_TRUE(panel.Draw(context));
        EXPECT_EQ(image.artist->getClipRect(), (IRect{0, 0, 130, 90})); // given back
        const std::string png = folder.path() + "/panel.png";
        ASSERT_TRUE(image.artist->getCanvas()->saveToFile(TWString(png)));
        // The extra options stay unquoted so that the shell splits them into separate arguments.
        // An empty caption has the terminating zero as its first character, so --caption is left
        // out for it.
        std::string command = "python3 " + TWTest::shellQuote(panelRefScript()) + " check " + TWTest::shellQuote(png) +
            " 13,11,113,71 " + std::to_string(c.kind) + " " + c.extra + (c.caption[0] ? " --caption" : "");
        int status = 0;
        const std::string verdict = TWTest::runCommand(command, &status);
        // EXPECT rather than ASSERT, so one wrong picture does not hide the cases after it; the
        // script's output becomes the message.
        EXPECT_EQ(status, 0) << verdict;
        // Nothing outside the rectangle was touched.
        ACanvas& canvas = *image.artist->getCanvas();
        // One pixel beyond each edge. The rectangle is half-open: it covers x 13 to 112 and y 11
        // to 70, so 113 and 71 are already outside while on the left and top the first outside
        // pixels are 12 and 10.
        for (const auto& [x, y] : {std::pair{12, 40}, std::pair{113, 40}, std::pair{60, 10}, std::pair{60, 71}})
            EXPECT_EQ(canvas.getPixel(x, y) & 0xFFFFFFu, 0x204080u) << x << "," << y;
    }
}

TEST(VisualPanel, TheMissingImagePictureIsOpaque)
{
    CairoImage image(80, 80);
    DrawContext context(image.artist.get());
    // A rectangle without size is drawn 50 by 50 from its top left corner, here from 10,10 to
    // 60,60. Its diagonals cross at 35,35; the point 40,20 lies on neither, and 70,70 is beyond
    // the square.
    drawMissingImagePlaceholder(context, {10, 10, 10, 10});
    ACanvas& canvas = *image.artist->getCanvas();
    EXPECT_EQ(canvas.getPixel(40, 20) & 0xFFFFFFu, 0xFFFFFFu); // the white fill
    // On a diagonal: red (the line's edges blend a little with the white).
    EXPECT_EQ(canvas.getPixel(35, 35) & 0xFF0000u, 0xFF0000u);
    // White has full red too, so only low green and blue prove that the line is there. The limit
    // of 0x40 leaves room for the blended edges.
    EXPECT_LT((canvas.getPixel(35, 35) >> 8) & 0xFFu, 0x40u);
    EXPECT_LT(canvas.getPixel(35, 35) & 0xFFu, 0x40u);
    EXPECT_EQ(canvas.getPixel(70, 70) & 0xFFFFFFu, 0x204080u); // outside
}

// An artist whose back end writes its calls to a journal, for tests that compare calls instead of
// pixels. The back end is declared first because the manager is given its address, so it is also
// destroyed last.
struct Journaled {
    TWTest::TestBackEnd backEnd;
    CountedPointer<Tarnwick::ARendererManager> manager{makeCounted<TWTest::TestRendererManager>(&backEnd)};
    std::unique_ptr<IArtistCommune> artist;
    CountedPointer<TWTest::TestCanvas> canvas = makeCounted<TWTest::TestCanvas>();
    Journaled()
    {
        manager->createArtist(PixelFormat::kPix32, RendererKind::All, artist);
        canvas->allocate(200, 200, PixelFormat::kPix32);
        artist->setCanvas(canvas.get());
        artist->setClipRect({0, 0, 200, 200});
        // Setting up the canvas and the clip must not count as something the test drew.
        backEnd.journal.clear();
    }
    std::vector<std::string> drawn() const { return TWTest::linesStartingWith(backEnd.journal, "2d."); }
};

// Draw narrows the artist's clip to the overlap with the panel, draws, and sets the old clip
// again, so even a kind that draws nothing leaves two clip lines. With no overlap it answers false
// before it touches the artist.
TEST(VisualPanel, WhatIsDrawnAndWhatIsLeftAlone)
{
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::int32_t width;
        // The artist's clip before drawing, and what must be there afterwards. For the panel 10,20
        // to 50,40, a clip of 30,0 to 200,30 leaves 30,20 to 50,30. A clip starting at x 50 leaves
        // nothing, because the panel's right edge is exclusive.
        IRect clip;
        bool answer;
        // The whole 2D journal in order, so an extra call fails a case just as a missing one does.
        std::vector<std::string> drawn;
    } cases[] = {
        {"kind 0: nothing, clip set and given back", 0, 2, {0, 0, 200, 200}, true,
         {"2d.clip 10 20 50 40 true", "2d.clip 0 0 200 200 true"}},
        {"kind 6: nothing", 6, 2, {0, 0, 200, 200}, true, {"2d.clip 10 20 50 40 true", "2d.clip 0 0 200 200 true"}},
        {"solid of width 0: the fill alone",
         PanelKind::Solid,
         0,
         {0, 0, 200, 200},
         true,
         {"2d.clip 10 20 50 40 true", "2d.beginDraw", "2d.setBrush ffc0c0c0", "2d.fillRect 10 20 50 40",
          "2d.setPen fffffbf0 1 0", "2d.setBrush fffffbf0", "2d.endDraw", "2d.clip 0 0 200 200 true"}},
        {"clipped to the overlap", 0, 2, {30, 0, 200, 30}, true, {"2d.clip 30 20 50 30 true", "2d.clip 30 0 200 30 true"}},
        {"outside the clip: false, the artist untouched", PanelKind::Button, 2, {60, 0, 200, 200}, false, {}},
        {"touching the clip's edge is outside", PanelKind::Button, 2, {50, 0, 200, 200}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Journaled j;
        j.artist->setClipRect(c.clip);
        // Setting the case's own clip is journaled as well and would otherwise stand ahead of
        // Draw's lines.
        j.backEnd.journal.clear();
        IVisualPanel panel;
        place(panel, {10, 20, 50, 40});
        // A new panel is filled, yet kinds 0 and 6 expect no fill either: an unknown kind draws
        // nothing at all, not merely no frame.
        panel.setStyleKind(c.kind);
        panel.setFrameWidth(static_cast<std::uint16_t>(c.width));
        DrawContext context(j.artist.get());
        EXPECT_EQ(panel.Draw(context), c.answer);
        EXPECT_EQ(j.drawn(), c.drawn);
        EXPECT_EQ(j.artist->getClipRect(), c.clip);
    }
}

TEST(VisualPanel, TheButtonFramesLines)
{
    // The raised, sunken and button frames' eight lines, each drawn as the pixels
    // of a one-pixel line without its last point.
    Journaled j;
    // No kind is set, so these are the lines of the default style, and the four pens are its
    // light, highlight, shadow and dark colours with full alpha added.
    IVisualPanel panel;
    place(panel, {10, 20, 50, 40});
    // The fill would add a fillRect of its own to the lines picked out below.
    panel.setFilled(false);
    DrawContext context(j.artist.get());
    EXPECT_TRUE(panel.Draw(context));
    std::vector<std::string> rects;
    // rfind with position 0 tests for a prefix only; substr(3) then drops the "2d.".
    for (const std::string& line : j.drawn())
        if (line.rfind("2d.fillRect", 0) == 0 || line.rfind("2d.setPen", 0) == 0)
            rects.push_back(line.substr(3));
    // The top light line runs from 10,20 to 49,20 and leaves out its last point, so it fills x 10
    // to 48, written as 10 20 49 21. The corner at 49,20 belongs to the dark right-hand column,
    // which fills y 20 to 39. The second pair of colours follows the same pattern one pixel
    // further in.
    EXPECT_EQ(rects, (std::vector<std::string>{
                         "setPen fffffbf0 1 0", "fillRect 10 20 49 21", "fillRect 10 21 11 39",  // light
                         "setPen ffd8d8d8 1 0", "fillRect 11 21 48 22", "fillRect 11 21 12 38",  // highlight
                         "setPen ff808080 1 0", "fillRect 11 38 49 39", "fillRect 48 21 49 38",  // shadow
                         "setPen ff000000 1 0", "fillRect 10 39 49 40", "fillRect 49 20 50 40"})); // dark
}

// The steps share one panel, and each starts from the state the last one left, so their order
// matters.
TEST(VisualPanel, StyleOperations)
{
    IVisualPanel panel;
    const PanelFrameStyle& d = PanelFrameStyle::defaultStyle();
    EXPECT_EQ(panel.frameStyle(), d);
    EXPECT_EQ(d.words, (std::array<std::uint32_t, 11>{4, 1, 1, 2, 0xC0C0C0u, 0xFFFBF0u, 0xD8D8D8u, 0, 0x808080u, 0,
                                                       0x800000u}));
    EXPECT_EQ(panel.sflags(), kPanelKeptFlag | kPanelFilled);
    EXPECT_FALSE(panel.fillsComponent());
    EXPECT_EQ(panel.contentWidth(), 0);

    // Without a screen artist nothing is measured: the width is 20.
    panel.setPanelSize(33.9f, 12.2f);
    panel.setText("Caption");
    EXPECT_EQ(panel.text(), "Caption");
    EXPECT_EQ(panel.contentWidth(), 20);
    EXPECT_EQ(panel.contentHeight(), 12);
    EXPECT_EQ(panel.getWidth(), 20.0f);
    EXPECT_EQ(panel.getHeight(), 12.0f);
    EXPECT_EQ(panel.getLocation(), (FloatPoint{0, 0}));

    // Both flags are put opposite to what setTextAndStyleKind leaves behind, so that its resetting
    // them shows.
    panel.setFilled(false);
    panel.setFillsComponent(true);
    panel.setTextAndStyleKind("", PanelKind::Solid);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::Kind], PanelKind::Solid);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::FrameWidth], 1u);
    EXPECT_TRUE(panel.filled());
    EXPECT_FALSE(panel.fillsComponent());
    panel.setTextAndStyleKind("x", PanelKind::Etched);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::FrameWidth], 1u); // only a solid frame takes width 1

    // A copy, because d refers to the shared default style.
    PanelFrameStyle style = d;
    style.words[PanelWord::Kind] = PanelKind::Sunken;
    style.words[PanelWord::Text] = 0x123456u;
    panel.applyFrameStyle("y", style);
    EXPECT_EQ(panel.frameStyle(), style);
    // Setting a fill or frame colour also turns the panel into a solid one; here it was sunken
    // before.
    panel.setFillColor(0x00FF00u);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::Fill], 0x00FF00u);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::Kind], PanelKind::Solid);
    // Moves the kind away from solid again, so that the frame colour's own switch back to it can
    // be seen.
    panel.setStyleKind(PanelKind::Raised);
    panel.setFrameColor(0x0000FFu);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::Light], 0x0000FFu);
    EXPECT_EQ(panel.frameStyle().words[PanelWord::Kind], PanelKind::Solid);

    // Copies keep every field.
    panel.setPanelSize(40, 30);
    // Clone hands back an object the caller must delete, hence the unique_ptr.
    std::unique_ptr<ISceneGNode> copy(panel.Clone());
    auto* cloned = dynamic_cast<IVisualPanel*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->frameStyle(), panel.frameStyle());
    EXPECT_EQ(cloned->text(), "y");
    EXPECT_EQ(cloned->contentWidth(), 40);
    EXPECT_EQ(cloned->sflags(), panel.sflags());
}

TEST(VisualPanel, CaptionsAreMeasuredWithTheScreensTextRenderer)
{
    IGraphicsSystem graphics;
    ASSERT_TRUE(graphics.init({"Skia"}, std::make_unique<TWTest::TestVideoCard>(nullptr)));
    ASSERT_EQ(graphics.setOffscreenMode(320, 200, PixelFormat::kPix32), 0);
    // From here on the panel finds a screen text renderer. Without one, setText falls back to the
    // width 20, as the style test shows.
    ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, static_cast<AGraphicsSystem*>(&graphics));
    struct Case {
        const char* text;
    } cases[] = {{"Caption"}, {"W"}, {"a longer caption, with a comma"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TWWString wide = UString::toUtf16(c.text);
        float w = 0.0f, h = 0.0f;
        APrimitiveRendererFont* renderer = screenTextRenderer();
        // The expected size is measured with the default font, so the panel must measure its
        // caption with that font as well.
        renderer->setFont(FontDesc());
        // The length is counted in UTF-16 units, not in the bytes of the original text.
        renderer->measureText(wide.c_str(), w, h, std::int32_t(wide.size()), 0, nullptr, nullptr);
        ASSERT_GT(w, 0.0f);
        IVisualPanel panel;
        panel.setText(c.text);
        // Five pixels' worth on either side, 10 in all, is added before the fraction is dropped: a
        // measured 37.6 would give 47.
        EXPECT_EQ(panel.contentWidth(), static_cast<std::int32_t>(w + 10.0f));
        EXPECT_EQ(panel.contentHeight(), static_cast<std::int32_t>(h + 10.0f));
    }
    // No text: the width 20, the height left as it was.
    IVisualPanel panel;
    // Gives the panel a size first, so that the width being replaced and the height being kept can
    // be told apart.
    panel.setPanelSize(50, 30);
    panel.setText("");
    EXPECT_EQ(panel.contentWidth(), 20);
    EXPECT_EQ(panel.contentHeight(), 30);
    graphics.shutdown();
}

TEST(VisualPanel, HitsAreHalfOpenWithoutAnInputTest)
{
    IVisualPanel panel;
    place(panel, {10, 20, 50, 40});
    // A panel is hit even with its input disabled, unlike the plain rectangle visual, which then
    // misses.
    panel.SetInputEnabled(false);
    struct Case {
        HitPoint at;
        bool hit;
    } cases[] = {{{10, 20}, true}, {{49.9f, 39.9f}, true}, {{50, 30}, false},
                 {{30, 40}, false}, {{9.9f, 30}, false},  {{30, 19.9f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        HitTestResult result;
        EXPECT_EQ(panel.HitTest(c.at, result), c.hit);
        // Each case has a fresh result, so a miss must leave its pointer null.
        EXPECT_EQ(result.hit, c.hit ? &panel : nullptr);
    }
}

// The script prints a line per stored record: two leading words, then key=value words. Each record
// is read into a new panel, compared with the listed values and, where a rewritten form is given,
// written again in the current format.
TEST(VisualPanel, StoredFormOfEachVersion)
{
    const VisualNodeFactories factories;
    std::size_t seen = 0;
    int status = 0;
    const std::string table = TWTest::runCommand(
        "python3 " + TWTest::shellQuote(std::string(TW_TEST_SOURCE_DIR) + "/../ui/ui_scenes.py") + " records", &status);
    ASSERT_EQ(status, 0);
    for (const std::string& line : TWTest::splitLines(table)) {
        SCOPED_TRACE(line.substr(0, 60));
        std::istringstream words(line);
        std::string kind, name;
        std::map<std::string, std::string> f;
        words >> kind >> name;
        // Splits at the first '=', so a value may contain further ones but no blanks. A key that
        // is absent reads as an empty string later on.
        for (std::string w; words >> w;)
            f[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
        std::string bytes;
        // Two hex digits make one byte, so "48ff" becomes 0x48 and 0xff; a single digit left over
        // at the end is ignored.
        for (std::size_t i = 0; i + 1 < f["bytes"].size(); i += 2)
            bytes += static_cast<char>(std::stoi(f["bytes"].substr(i, 2), nullptr, 16));
        IVisualPanel panel;
        PlainRecordFile file(static_cast<std::uint32_t>(std::stoul(f["version"], nullptr, 16)));
        MemStorage in(bytes, false);
        panel.Read(file, in);
        // Reading must use up the record exactly; a field skipped in one version would leave bytes
        // over.
        EXPECT_EQ(in.position(), in.size());
        const FRect r = panel.getRect(0);
        EXPECT_EQ(std::string(formatString(96, "%g,%g,%g,%g", double(r.left), double(r.top), double(r.right),
                                           double(r.bottom))),
                  f["rect"]);
        EXPECT_EQ(panel.getFinalRect(), r);
        EXPECT_EQ(std::to_string(panel.sflags()), f["sflags"]);
        // A blank-separated word cannot be empty, so the table writes "-" for no text, as it does
        // for no rewritten form.
        EXPECT_EQ(panel.text().empty() ? std::string("-") : std::string(panel.text().c_str()), f["text"]);
        if (f["rewrite"] != "-") {
            PlainRecordFile writing(RecordFormat::Current);
            MemStorage out;
            panel.Write(writing, out);
            MemStorage check(out.buffer(), false);
            // Write puts two compact integers ahead of the part that Read takes and that the table
            // lists, so they are stepped over before comparing.
            check.readCompactUInt();
            check.readCompactUInt();
            EXPECT_EQ(TWTest::hexOf(out.buffer().substr(std::size_t(check.position()))), f["rewrite"]);
        }
        ++seen;
    }
    // Guards against a table that comes out empty or short, which would otherwise pass without
    // checking anything.
    EXPECT_EQ(seen, 4u);

    // A cut record fails cleanly.
    IVisualPanel panel;
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    panel.Write(writing, out);
    // Only the last byte is missing, so the failure has to come from the end of the record. The
    // two leading integers are consumed first, because Read starts behind them.
    MemStorage cut(out.buffer().substr(0, out.buffer().size() - 1), false);
    cut.readCompactUInt();
    cut.readCompactUInt();
    EXPECT_THROW(panel.Read(writing, cut), IException);
}

TEST(VisualPanel, ComesFromTheNodeFactory)
{
    const VisualNodeFactories factories;
    std::unique_ptr<ISceneGNode> made(nodeClassDescription(NodeClass::IVisualPanel).createInstance());
    auto* panel = dynamic_cast<IVisualPanel*>(made.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetClassDescription()->name(), std::string("IVisualPanel"));
    EXPECT_EQ(panel->GetClassID(), 33);
}

} // namespace
