// Render contexts and effects on recording renderers: the calls the runs make
// and the renderer state the effects leave behind.
#include "RichTextDoubles.h"
#include "richtext/TText.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

#include <limits>

namespace RichTextTest {
namespace {

// Builds a run that is ready to draw: it is measured first and then placed. A test that relies on
// 10 by 20 characters creates its FixedWidthMeasuring before calling this, since the size is taken
// here. With aligned set the run is a TText2, otherwise a plain TText.
std::unique_ptr<TText> placedRun(bool aligned, const char16_t* text, FloatPoint at)
{
    std::unique_ptr<TText> run = aligned ? std::make_unique<TText2>(TWWString(text)) : std::make_unique<TText>(text);
    run->measure(TLayoutParams{});
    run->setPosition(at);
    return run;
}

// Checks a fresh context before anything is drawn, then how the effect's range is turned into
// positions within a run.
TEST(TextRenderContext, StartsWithThePartsInitialValues)
{
    RecordingArtist a;
    DrawContext draw(&a.artist);
    THiLiteWordEffect effect(TSelection(12, 15), 0xFF0000FFu, 0xFFFFFF00u, false, false);
    const TCursor first(3);
    TTextRenderContext context(draw, AffineTransform2D(), FRect{1, 2, 3, 4}, &first, &effect, true);
    EXPECT_EQ(context.markColour(), 0xFFFFFF00u);
    EXPECT_TRUE(context.isFocused());
    EXPECT_FALSE(context.showsEffect());
    EXPECT_EQ(context.drawingMode(), DrawingMode::Both);
    EXPECT_EQ(context.runOffset(), 0);
    EXPECT_EQ(context.segmentRect(), FRect{});
    EXPECT_EQ(context.rowRect(), (FRect{1, 2, 3, 4}));
    // The first visible x comes from the cursor passed in; without a cursor it is 0, as the second
    // context shows.
    EXPECT_EQ(context.firstVisibleX(), 3);
    EXPECT_EQ(context.currentRow(), nullptr);
    EXPECT_TRUE(context.appliesFont());
    EXPECT_EQ(context.fontRenderer(), a.font);
    EXPECT_EQ(context.renderer2d(), a.renderer2d);

    struct Case {
        std::int32_t offset;
        TSelection range;
    };
    // The run's offset is taken off both ends of the effect's 12 to 15, and negative results
    // become 0. Offset 10 gives 2 to 5, offset 13 gives -1 to 2 and so 0 to 2, and offset 20 puts
    // both ends below zero and leaves the empty range 0 to 0.
    const Case cases[] = {{10, {2, 5}}, {20, {0, 0}}, {0, {12, 15}}, {13, {0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        context.setRunOffset(c.offset);
        // Starts from values no case expects, so a call that wrote nothing would fail.
        TSelection out(-1, -1);
        context.getEffectRange(out);
        EXPECT_EQ(out, c.range);
    }
    TTextRenderContext none(draw, AffineTransform2D(), FRect{}, nullptr, nullptr, false);
    // Without an effect getEffectRange leaves its argument alone, so a caller has to set it
    // beforehand; 7 and 8 are there to show that nothing was written.
    TSelection out(7, 8);
    none.getEffectRange(out);
    EXPECT_EQ(out, TSelection(7, 8));
    EXPECT_EQ(none.firstVisibleX(), 0);
}

// The list context answers for whole rows: the current row is looked up among the selected ones,
// wherever it stands in that list. A null current row counts as not selected.
TEST(TextRenderContext, AListRowInTheSelectedListIsSelectedWhole)
{
    RecordingArtist a;
    DrawContext draw(&a.artist);
    const TText rowA(u"a"), rowB(u"b");
    struct Case {
        std::vector<const TBase*> selected;
        const TBase* current;
        bool whole;
    };
    const Case cases[] = {{{&rowA}, &rowA, true}, {{&rowA}, &rowB, false}, {{}, &rowA, false},
                          {{&rowB, &rowA}, &rowA, true}, {{&rowA}, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected.size()) + (c.whole ? " selected" : ""));
        TListRenderContext::Setup setup;
        setup.drawContext = &draw;
        setup.selectedRows = c.selected;
        TListRenderContext context(setup);
        context.setCurrentRow(c.current);
        TSelection out(4, 4);
        context.getEffectRange(out);
        // A selected row gets 0 up to the largest int, which covers a run of any length without
        // knowing it. For other rows the argument keeps its 4 to 4.
        EXPECT_EQ(out, c.whole ? TSelection(0, std::numeric_limits<std::int32_t>::max()) : TSelection(4, 4));
        // The context's own selection effect is installed whether or not the row is selected; the
        // range alone tells the two apart.
        EXPECT_EQ(context.effect(), &context.selectionEffect());
        EXPECT_TRUE(context.appliesFont());
        // No colours were given in the setup, so the defaults apply: white text on a black fill.
        EXPECT_EQ(context.selectionEffect().rowTextColour(), 0xFFFFFFFFu);
        EXPECT_EQ(context.selectionEffect().rowFillColour(), 0xFF000000u);
    }
    const Colour text = 0xFF010203u, fill = 0xFF040506u;
    TListRenderContext::Setup setup;
    setup.drawContext = &draw;
    // The setup holds pointers to the colours, so both variables must exist while the context is
    // built from it.
    setup.selectedTextColour = &text;
    setup.selectionFillColour = &fill;
    TListRenderContext coloured(setup);
    EXPECT_EQ(coloured.selectionEffect().rowTextColour(), text);
    EXPECT_EQ(coloured.selectionEffect().rowFillColour(), fill);
    EXPECT_EQ(*coloured.selectionEffect().getHighlightColor(), 0xFF000000u); // the base's fill colour
}

// Each effect is begun and ended by hand on a font renderer with known state, and the state is
// read after both steps. This pins down what a run finds once an effect is over, which differs
// between the effects.
TEST(TextRenderContext, EffectsChangeTheRendererAndPutItBack)
{
    FontStyle selection;
    selection.textColour = 0xFF3060C0u;
    selection.backgroundColour = 0xFFFFFFFFu;
    struct State {
        Colour text, background;
        bool transparent;
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TTextEffect>()> make;
        // The state expected between begin and end, and the one expected after end.
        State during, after;
        Colour highlight;
    };
    // These greys occur in none of the effects, so a value that was put back can be told from one
    // an effect left behind.
    const State start{0xFF111111u, 0xFF222222u, true};
    const Case cases[] = {
        {"highlight, opaque",
         [] { return std::make_unique<THiLiteWordEffect>(TSelection(), 0xFF0000FFu, 0xFFFFFF00u, false, false); },
         {0xFF0000FFu, 0xFFFFFF00u, false}, start, 0xFFFFFF00u},
        {"highlight keeping the text colour",
         [] { return std::make_unique<THiLiteWordEffect>(TSelection(), 0xFF0000FFu, 0xFFFFFF00u, true, true); },
         {0xFF111111u, 0xFFFFFF00u, true}, start, 0xFFFFFF00u},
        // Its end leaves the text in the fill colour; aligned runs set their own again.
        {"selection", [&] { return std::make_unique<TSelectionEffect>(TSelection(), selection); },
         {0xFFFFFFFFu, 0xFF222222u, true}, {0xFF3060C0u, 0xFF222222u, true}, 0xFF3060C0u},
        // A list row stays in the selection's colours: its end does nothing.
        {"row selection",
         [] { return std::make_unique<TRowSelectionEffect>(TSelection(), 0xFFFFFFFFu, 0xFF000080u); },
         {0xFFFFFFFFu, 0xFF000080u, false}, {0xFFFFFFFFu, 0xFF000080u, false}, 0xFF000000u},
    };
    // Both starting flags are tried because an end that simply switched transparency on would pass
    // with a transparent start alone.
    for (const Case& c : cases)
        for (bool transparent : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (transparent ? "" : " over an opaque background"));
            RecordingArtist a;
            DrawContext draw(&a.artist);
            std::unique_ptr<TTextEffect> effect = c.make();
            TTextRenderContext context(draw, AffineTransform2D(), FRect{}, nullptr, effect.get(), true);
            // The known state goes in before begin, since that is what the highlight has to put
            // back at its end.
            a.font->setTextColor(start.text);
            a.font->setBackgroundColor(start.background);
            a.font->setTransparentBackground(transparent);
            effect->begin(context, *a.font);
            EXPECT_EQ(a.font->textStyle().textColour, c.during.text);
            EXPECT_EQ(a.font->textStyle().backgroundColour, c.during.background);
            const bool keepsFlag = std::string(c.name) == "highlight keeping the text colour";
            EXPECT_EQ(a.font->textStyle().transparent, c.during.transparent || (keepsFlag && transparent));
            effect->end(context, *a.font);
            EXPECT_EQ(a.font->textStyle().textColour, c.after.text);
            EXPECT_EQ(a.font->textStyle().backgroundColour, c.after.background);
            const bool rowStays = std::string(c.name) == "row selection";
            // The row selection leaves the background opaque; the other effects return the flag to
            // what it was before begin.
            EXPECT_EQ(a.font->textStyle().transparent, rowStays ? false : transparent);
            EXPECT_EQ(*effect->getHighlightColor(), c.highlight);
        }
}

// The drawing mode picks the passes: Background fills the box, Text draws the characters, Both
// does the two in that order so the fill cannot cover the letters. The value 3 matches none of
// them and draws nothing.
TEST(TextRenderContext, DrawingModesChooseThePasses)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t mode;
        Journal calls;
    };
    const Case cases[] = {
        {DrawingMode::Background, {"2d.setBrush ff00ff00", "2d.fillRect 10 5 30 25"}},
        {DrawingMode::Text, {"draw.drawText \"ab\" at 10 5 colours ff000000 ff00ff00 transparent"}},
        {DrawingMode::Both,
         {"2d.setBrush ff00ff00", "2d.fillRect 10 5 30 25",
          "draw.drawText \"ab\" at 10 5 colours ff000000 ff00ff00 transparent"}},
        {3, {}},
    };
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mode) + (aligned ? " TText2" : " TText"));
            RecordingArtist a;
            DrawContext draw(&a.artist);
            std::unique_ptr<TText> run = placedRun(aligned, u"ab", {10.0f, 5.0f});
            run->setBackgroundColor(0xFF00FF00u);
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 5, 200, 25}, nullptr, nullptr, true);
            context.setDrawingMode(c.mode);
            run->draw(context);
            // Compares just the brush, fill and text calls, so font and style calls in the journal
            // do not matter to these cases.
            EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.setBrush", "2d.fillRect", "draw.drawText"}), c.calls);
            // The opaque background came back after each text draw.
            EXPECT_EQ(a.font->textStyle().transparent, c.mode == 3);
        }
    // The font and style go to the renderer only when the context asks for it.
    for (bool applyFont : {true, false}) {
        SCOPED_TRACE(applyFont ? "applies the font" : "leaves the font");
        RecordingArtist a;
        DrawContext draw(&a.artist);
        std::unique_ptr<TText> run = placedRun(true, u"ab", {0.0f, 0.0f});
        run->setPointSize(31);
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 20}, nullptr, nullptr, applyFont);
        run->draw(context);
        // The default mode Both makes a background and a text pass, which gives two setFont calls
        // even though this run has no background colour.
        EXPECT_EQ(linesStartingWith(a.journal, "draw.setFont").size(), applyFont ? 2u : 0u); // once per pass
    }
    // An empty run draws nothing at all.
    RecordingArtist a;
    DrawContext draw(&a.artist);
    TText2 empty;
    TTextRenderContext context(draw, AffineTransform2D(), FRect{}, nullptr, nullptr, true);
    empty.draw(context);
    // The whole journal is checked here, unfiltered: an empty run does not even set its font,
    // although the context asks for it.
    EXPECT_TRUE(a.journal.empty());
}

TEST(TextRenderContext, TheEffectShowsOnlyWithFocusOrWhenAskedTo)
{
    FixedWidthMeasuring measuring;
    for (bool focused : {true, false})
        for (bool show : {false, true}) {
            SCOPED_TRACE(std::string(focused ? "focused" : "unfocused") + (show ? ", show-effect" : ""));
            RecordingArtist a;
            DrawContext draw(&a.artist);
            std::unique_ptr<TText> run = placedRun(true, u"hello", {0.0f, 0.0f});
            // The range 1 to 3 cuts "hello" into "h", "el" and "lo".
            THiLiteWordEffect effect(TSelection(1, 3), 0xFF0000FFu, 0xFFFFFF00u, false, false);
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 20}, nullptr, &effect, true);
            context.setFocused(focused);
            context.setShowEffect(show);
            run->draw(context);
            const bool shows = focused || show;
            // The run is drawn in three pieces even when the effect is hidden; what changes is the
            // box and the colours of "el". The box runs from 1 * 10 to 3 * 10 and is filled first,
            // ahead of the pieces. All pieces are drawn at the run's origin, not at shifted
            // positions.
            const Journal expected =
                shows ? Journal{"2d.setBrush ffffff00", "2d.fillRect 10 0 30 20",
                                "draw.drawText \"h\" at 0 0 colours ff000000 ffffffff transparent",
                                "draw.drawText \"el\" at 0 0 colours ff0000ff ffffff00 transparent",
                                "draw.drawText \"lo\" at 0 0 colours ff000000 ffffffff transparent"}
                      : Journal{"draw.drawText \"h\" at 0 0 colours ff000000 ffffffff transparent",
                                "draw.drawText \"el\" at 0 0 colours ff000000 ffffffff transparent",
                                "draw.drawText \"lo\" at 0 0 colours ff000000 ffffffff transparent"};
            EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.setBrush", "2d.fillRect", "draw.drawText"}), expected);
            EXPECT_EQ(context.segmentRect(), FRect{}); // put back after the highlight
        }
}

// A selection's end leaves the text colour set to the fill colour. This fixes what the two kinds
// of run do next: TText2 sets its own red again for "lo", while TText carries on in 0xFF3060C0.
TEST(TextRenderContext, TheAlignedRunTakesItsColourBackAfterASelection)
{
    FixedWidthMeasuring measuring;
    FontStyle selection;
    selection.textColour = 0xFF3060C0u;
    selection.backgroundColour = 0xFFFFFFFFu;
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(aligned ? "TText2" : "TText");
        RecordingArtist a;
        DrawContext draw(&a.artist);
        std::unique_ptr<TText> run = placedRun(aligned, u"hello", {0.0f, 0.0f});
        run->setTextColor(0xFFFF0000u);
        TSelectionEffect effect(TSelection(1, 3), selection);
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 20}, nullptr, &effect, true);
        // The box still appears in this mode, because the selection fills it while the text is
        // being drawn. That is also why the fill stands between "h" and "el" in the journal, where
        // a highlight's box comes before all the text.
        context.setDrawingMode(DrawingMode::Text);
        run->draw(context);
        // The letters "el" are drawn in the style's background colour, white, over a box in its
        // text colour.
        const Journal expected = {
            "draw.drawText \"h\" at 0 0 colours ffff0000 ffffffff transparent",
            "2d.setBrush ff3060c0",
            "2d.fillRect 10 0 30 20",
            "draw.drawText \"el\" at 0 0 colours ffffffff ffffffff transparent",
            std::string("draw.drawText \"lo\" at 0 0 colours ") + (aligned ? "ffff0000" : "ff3060c0") +
                " ffffffff transparent",
        };
        EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.setBrush", "2d.fillRect", "draw.drawText"}), expected);
    }
}

// The mark needs both an aligned run and focus: of the four combinations, three must leave no fill
// at all.
TEST(TextRenderContext, AMarkedAlignedRunShowsTheMarkColourWithFocus)
{
    FixedWidthMeasuring measuring;
    for (bool aligned : {false, true})
        for (bool focused : {true, false}) {
            SCOPED_TRACE(std::string(aligned ? "TText2" : "TText") + (focused ? " focused" : ""));
            RecordingArtist a;
            DrawContext draw(&a.artist);
            std::unique_ptr<TText> run = placedRun(aligned, u"ab", {4.0f, 2.0f});
            run->setMarked(true);
            TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 1, 50, 30}, nullptr, nullptr, true);
            context.setMarkColour(0xFF00FFFFu);
            context.setFocused(focused);
            context.setDrawingMode(DrawingMode::Background);
            run->draw(context);
            // The width comes from the run, 4 to 4 + 20 = 24, and the height from the row
            // rectangle, 1 to 30, although the run itself sits at y 2.
            const Journal expected = aligned && focused ? Journal{"2d.setBrush ff00ffff", "2d.fillRect 4 1 24 30"}
                                                        : Journal{};
            EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.setBrush", "2d.fillRect"}), expected);
        }
}

// A pure translation is folded into the origin, which is then rounded down to whole pixels. Other
// transforms keep the exact origin and are left for the renderer to apply.
TEST(TextRenderContext, PlainTranslationsMoveTheOriginRoundedDown)
{
    FixedWidthMeasuring measuring;
    AffineTransform2D scaled;
    scaled.scale(2.0f, 2.0f);
    struct Case {
        const char* name;
        AffineTransform2D transform;
        Journal calls;
    };
    // The sum is rounded, not its parts alone: 0.3 + 10.6 = 10.9 becomes 10, and 3.2 becomes 3.
    // The identity counts as a translation, so 0.3 becomes 0. Under the scale the origin stays 0.3
    // and the text call is recorded as transformed.
    const Case cases[] = {
        {"translation", AffineTransform2D::translation(10.6f, 3.2f),
         {"2d.fillRect 10 3 30 23", "draw.drawText \"ab\" at 10 3 colours ff000000 ff00ff00 transparent"}},
        {"identity", AffineTransform2D(),
         {"2d.fillRect 0 0 20 20", "draw.drawText \"ab\" at 0 0 colours ff000000 ff00ff00 transparent"}},
        {"scale", scaled,
         {"2d.fillRect 0.3 0 20.3 20",
          "draw.drawText \"ab\" at 0.3 0 transformed colours ff000000 ff00ff00 transparent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArtist a;
        DrawContext draw(&a.artist);
        std::unique_ptr<TText> run = placedRun(false, u"ab", {0.3f, 0.0f});
        run->setBackgroundColor(0xFF00FF00u);
        TTextRenderContext context(draw, c.transform, FRect{0, 0, 100, 20}, nullptr, nullptr, true);
        run->draw(context);
        EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.fillRect", "draw.drawText"}), c.calls);
    }
}

// With text scrolled out on the left, the box has to be measured from the first visible character.
// The range 3 to 5 with 2 characters hidden covers places 1 to 3, so the box runs from 10 to 30;
// counting from the start of the text would put it at 30 to 50.
TEST(TextRenderContext, TheHighlightBoxStandsUnderItsShownCharacters)
{
    FixedWidthMeasuring measuring;
    RecordingArtist a;
    DrawContext draw(&a.artist);
    std::unique_ptr<TText> run = placedRun(false, u"abcdef", {0.0f, 0.0f});
    THiLiteWordEffect effect(TSelection(3, 5), 0xFF0000FFu, 0xFFFFFF00u, false, false);
    const TCursor first(2);
    // The context receives the address of the cursor, so the cursor is declared in this scope
    // beside it.
    TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 20}, &first, &effect, true);
    run->draw(context);
    // "ab" is scrolled out: "c" stands at 0, the box over "de" at 10.
    const Journal expected = {
        "2d.fillRect 10 0 30 20",
        "draw.drawText \"c\" at 0 0 colours ff000000 ffffffff transparent",
        "draw.drawText \"de\" at 0 0 colours ff0000ff ffffff00 transparent",
        "draw.drawText \"f\" at 0 0 colours ff000000 ffffffff transparent",
    };
    EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.fillRect", "draw.drawText"}), expected);
}

// A range that misses the run must not cut it into pieces: the text goes out in one call, in the
// run's own colours and with no box.
TEST(TextRenderContext, ARangeOutsideTheRunDrawsItWhole)
{
    FixedWidthMeasuring measuring;
    // The two offsets miss on opposite sides. At 0 the range 12 to 15 lies beyond the five
    // characters; at 20 the run covers 20 to 25 and the range ends before it, which getEffectRange
    // reports as 0 to 0.
    for (std::int32_t offset : {0, 20}) {
        SCOPED_TRACE(offset);
        RecordingArtist a;
        DrawContext draw(&a.artist);
        std::unique_ptr<TText> run = placedRun(true, u"hello", {0.0f, 0.0f});
        THiLiteWordEffect effect(TSelection(12, 15), 0xFF0000FFu, 0xFFFFFF00u, false, false);
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 20}, nullptr, &effect, true);
        context.setRunOffset(offset);
        run->draw(context);
        EXPECT_EQ(linesStartingWithAny(a.journal, {"2d.fillRect", "draw.drawText"}),
                  Journal{"draw.drawText \"hello\" at 0 0 colours ff000000 ffffffff transparent"});
    }
}

} // namespace
} // namespace RichTextTest
