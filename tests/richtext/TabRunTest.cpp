// Tab runs: the count they stand for, how edits change it, tab stops, fitting
// and drawing, on the renderer whose characters are 10 wide.
#include "RichTextDoubles.h"
#include "richtext/TGraphic.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

#include <functional>

namespace RichTextTest {
namespace {

TTab tabOf(std::int32_t count, bool newline = false)
{
    TTab tab;
    tab.setTabCount(count);
    tab.setNewline(newline);
    return tab;
}

TEST(TabRun, ANewTabIsOneTabOfUnitFive)
{
    TTab tab;
    EXPECT_EQ(tab.tabCount(), 1);
    EXPECT_EQ(tab.tabUnit(), 5);
    EXPECT_EQ(tab.length(), 1);
    EXPECT_EQ(tab.getKind(), RunKind::Tab);
    EXPECT_TRUE(tab.isMergeable());
    EXPECT_FALSE(tab.acceptsTyping());
    EXPECT_TRUE(tab.getTextString().empty());
    TWWString text;
    tab.getText(text);
    EXPECT_EQ(text, TWWString(u"\t"));
    EXPECT_EQ(tab.getFontDescriptor().face, "Arial");
    EXPECT_EQ(tab.getFontDescriptor().pointSize, 14);
    EXPECT_FALSE(tab.getTextStyle().transparent);
    EXPECT_TRUE(tab.canMergeWith(TTab(), true));
    EXPECT_FALSE(tab.canMergeWith(TText2(u"a"), true));

    // A copy keeps the count and the style's colours, and goes back to the default font.
    FontDesc big(TWString("Courier"), 30, 2, 1, 0.0f, 0);
    FontStyle style;
    style.textColour = 0xFF112233u;
    style.transparent = true;
    TTab styled(big, style);
    EXPECT_EQ(styled.getFontDescriptor(), big);
    EXPECT_TRUE(styled.getTextStyle().transparent);
    styled.setTabCount(3);
    const std::unique_ptr<TRun> copy = styled.clone();
    EXPECT_EQ(copy->length(), 3);
    EXPECT_EQ(copy->getFontDescriptor().pointSize, 14);
    EXPECT_EQ(copy->getTextStyle().textColour, 0xFF112233u);
    EXPECT_FALSE(copy->getTextStyle().transparent);
}

TEST(TabRun, EditsChangeTheCount)
{
    using Edit = std::function<bool(TTab&)>;
    struct Case {
        const char* name;
        std::int32_t count;
        bool newline;
        Edit edit;
        bool answer;
        std::int32_t afterCount;
        bool afterNewline;
    };
    const Case cases[] = {
        {"setText of three tabs", 1, false, [](TTab& t) { return t.setText(u"\t\t\t"); }, true, 3, false},
        {"setText of no text", 2, false, [](TTab& t) { return t.setText(u""); }, true, 0, false},
        {"setText of tabs then a letter: first non-tab - 1", 1, false,
         [](TTab& t) { return t.setText(u"\t\tx"); }, true, 1, false},
        {"setText not starting with a tab keeps the count", 2, false, [](TTab& t) { return t.setText(u"ab"); },
         true, 2, false},
        {"appendText of two tabs", 1, false, [](TTab& t) { return t.appendText(u"\t\t"); }, true, 3, false},
        {"appendText not starting with a tab", 2, false, [](TTab& t) { return t.appendText(u"x\t"); }, true, 2,
         false},
        {"appendChar of a letter", 1, false, [](TTab& t) { return t.appendChar(u'a'); }, true, 1, false},
        {"appendChar of a tab", 1, false, [](TTab& t) { return t.appendChar(u'\t'); }, true, 2, false},
        {"insertText of tabs only", 1, false, [](TTab& t) { return t.insertText(TCursor(0), u"\t"); }, true, 2,
         false},
        {"insertText of a mixed text", 1, false, [](TTab& t) { return t.insertText(TCursor(0), u"\t\tx"); }, false,
         2, false},
        {"insertChar of a letter", 1, false, [](TTab& t) { return t.insertChar(TCursor(0), u'x'); }, false, 1,
         false},
        {"deleteLastChar", 2, false, [](TTab& t) { return t.deleteLastChar(); }, true, 1, false},
        {"deleteLastChar never goes below 0", 0, false, [](TTab& t) { return t.deleteLastChar(); }, true, 0,
         false},
        {"deleteChar at the line end clears it", 2, true, [](TTab& t) { return t.deleteChar(TCursor(2)); }, true,
         2, false},
        {"deleteChar inside", 2, true, [](TTab& t) { return t.deleteChar(TCursor(0)); }, true, 1, true},
        {"deleteRange of two", 3, false, [](TTab& t) { return t.deleteRange(TSelection(2, 0)); }, true, 1, false},
        {"deleteRange through the line end", 3, true, [](TTab& t) { return t.deleteRange(TSelection(2, 4)); },
         true, 2, false},
        {"deleteRange longer than the run", 1, false, [](TTab& t) { return t.deleteRange(TSelection(0, 2)); },
         false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTab tab = tabOf(c.count, c.newline);
        EXPECT_EQ(c.edit(tab), c.answer);
        EXPECT_EQ(tab.tabCount(), c.afterCount);
        EXPECT_EQ(tab.hasNewline(), c.afterNewline);
        EXPECT_EQ(tab.length(), c.afterCount + (c.afterNewline ? 1 : 0));
    }
}

TEST(TabRun, SplitAtShareTheTabs)
{
    struct Case {
        std::int32_t count;
        bool newline;
        std::int32_t index;
        bool split;
        std::int32_t kept, moved;
    };
    const Case cases[] = {{3, false, 0, true, 0, 3}, {3, false, 2, true, 2, 1}, {3, false, 3, false, 3, 0},
                          {3, true, 3, true, 3, 0},  {3, false, -1, false, 3, 0}, {1, false, 1, false, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " at " + std::to_string(c.index) +
                     (c.newline ? " with a line end" : ""));
        TTab tab = tabOf(c.count, c.newline);
        const std::unique_ptr<TRun> tail = tab.splitAt(c.index);
        ASSERT_EQ(tail != nullptr, c.split);
        EXPECT_EQ(tab.tabCount(), c.kept);
        if (!tail)
            continue;
        EXPECT_EQ(static_cast<TTab&>(*tail).tabCount(), c.moved);
        EXPECT_EQ(tail->hasNewline(), c.newline);
        EXPECT_FALSE(tab.hasNewline());
    }
}

TEST(TabRun, LayoutAtReachesTheNextStop)
{
    struct Case {
        std::int32_t count;
        float x, rowX;
        std::vector<std::int32_t> widths;
        float width;
    };
    const Case cases[] = {{3, 120, 0, {30, 50, 50}, 130}, {1, 100, 0, {50}, 50}, {2, 0, 0, {50, 50}, 100},
                          {1, 148, 20, {22}, 22},         {0, 120, 0, {}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " at " + std::to_string(c.x));
        TTab tab = tabOf(c.count);
        tab.layoutAt({c.x, 5}, {c.rowX, 5}, 24.0f);
        EXPECT_EQ(tab.tabWidths(), c.widths);
        if (c.count == 0)
            continue;
        EXPECT_EQ(tab.bounds(), (FRect{c.x, 5, c.x + c.width, 29}));
    }
    TTab tab = tabOf(2);
    TLayoutParams params;
    params.tabUnit = 3;
    tab.layout(params);
    EXPECT_EQ(tab.tabUnit(), 3);
    EXPECT_EQ(tab.getWidth(), 60);
}

TEST(TabRun, CountFittingCharsTakesTabsWhileRoomIsLeft)
{
    struct Case {
        const char* name;
        std::int32_t count;
        bool laidOut;
        float width;
        std::int32_t fitting;
    };
    // Laid out at 120: widths 30, 50, 50. A tab is taken while the sum before it is below the width.
    const Case cases[] = {{"no room", 3, true, 0, 0},
                          {"room for the start of the first", 3, true, 20, 1},
                          {"exactly the first", 3, true, 30, 1},
                          {"into the second", 3, true, 31, 2},
                          {"all", 3, true, 500, 3},
                          {"not laid out: whole stops", 3, false, 60, 2},
                          {"more tabs than widths: whole stops beyond", 5, true, 181, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTab tab = tabOf(c.count == 5 ? 3 : c.count);
        if (c.laidOut)
            tab.layoutAt({120, 0}, {0, 0}, 20.0f);
        if (c.count == 5)
            tab.setTabCount(5); // the widths still hold three
        EXPECT_EQ(tab.countFittingChars(FRect{0, 0, c.width, 10}), c.fitting);
    }
}

TEST(TabRun, ColumnOffsetAndTabText)
{
    TTab tab = tabOf(3);
    EXPECT_EQ(tab.getTabColumnOffset(27), 7 + 30 - 10);
    EXPECT_EQ(tabOf(0).getTabColumnOffset(27), 0);
    TWWString out;
    EXPECT_EQ(tab.getTabText(out, TSelection(5, 3)), 0);
    EXPECT_EQ(out, TWWString(u"\t\t"));
    tab.getTabText(out, TSelection(0, 9));
    EXPECT_EQ(out, TWWString(u"\t\t\t"));
}

TEST(TabRun, DrawingFillsThePlaceAndRunsTheEffectOverItsTabs)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        bool transparent;
        bool marked;
        bool effect;
        TSelection range;
        std::int32_t count;
        std::vector<std::string> expected;
    };
    // The tab laid out at 120 (widths 30, 50, 50) in a row from 4 to 44.
    const Case cases[] = {
        {"opaque: the background", false, false, false, {}, 3, {"fillRect 120 4 250 44 colour ffffffff"}},
        {"marked: the mark colour", true, true, false, {}, 3, {"fillRect 120 4 250 44 colour ffffff00"}},
        {"transparent: nothing", true, false, false, {}, 3, {}},
        {"highlight of the second tab", true, false, true, {1, 2}, 3, {"fillRect 150 0 200 20 colour ff00ff00"}},
        {"highlight beyond the widths: whole stops", true, false, true, {3, 5}, 5,
         {"fillRect 250 0 350 0 colour ff00ff00"}},
        {"highlight after the tabs", true, false, true, {3, 4}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArtist recording;
        DrawContext draw(&recording.artist);
        FontStyle fillStyle;
        fillStyle.textColour = 0xFF00FF00u;
        TSelectionEffect effect(c.range, fillStyle);
        TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 4, 400, 44}, nullptr,
                                   c.effect ? &effect : nullptr, true);
        FontStyle style;
        style.backgroundColour = 0xFFFFFFFFu;
        style.transparent = c.transparent;
        TTab tab(FontDesc(), style);
        tab.setTabCount(3);
        tab.setMarked(c.marked);
        tab.layoutAt({120, 0}, {0, 0}, 20.0f);
        if (c.count != 3) {
            // More tabs than the widths laid out: laid out again only as a whole.
            tab.setTabCount(c.count);
            tab.layout(TLayoutParams{});
            tab.setPosition({120, 0});
        }
        recording.journal.clear();
        tab.draw(context);
        std::vector<std::string> fills;
        std::string brush;
        for (const std::string& line : recording.journal) {
            if (line.find("setBrush") != std::string::npos)
                brush = line.substr(line.rfind(' ') + 1);
            if (line.find("fillRect") != std::string::npos)
                fills.push_back(line.substr(line.find("fillRect")) + " colour " + brush);
        }
        EXPECT_EQ(fills, c.expected);
    }
}

} // namespace
} // namespace RichTextTest
