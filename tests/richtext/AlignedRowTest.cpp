// Rows of the aligned model on the renderer whose characters are 10 wide and
// whose "I" is 20 high: alignment in the laid-out width, tab stops, runs kept
// apart until normalised, formats run by run, hits before a line end, the format
// new text takes from the row above, and the stored alignment.
#include "RichTextDoubles.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow2.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// Runs made here share the default format, so two of them count as equal until a test changes one.
// The line end is a flag on the run and not a character of its text, yet it takes one position in
// the row.
std::unique_ptr<TText2> alignedRun(const char16_t* text, bool newline = false)
{
    auto run = std::make_unique<TText2>(TWWString(text));
    run->setNewline(newline);
    return run;
}

TLayoutParams alignedArea(float width)
{
    TLayoutParams params;
    params.right = width;
    params.bottom = 100;
    return params;
}

// "abc" red, then "def" italic ending the line.
void fillTwoRuns(TRow2& row)
{
    // Positions the tests below count on: "abc" is 0 to 2, "def" 3 to 5 and the line end 6, so the
    // row is 7 long. The two colours and the italic show which run a new piece took its format
    // from.
    auto red = alignedRun(u"abc");
    red->setTextColor(0xFFFF0000u);
    row.appendRun(std::move(red));
    auto italic = alignedRun(u"def", true);
    italic->setItalic(true);
    row.appendRun(std::move(italic));
}

// Each run's text, "|" for a line end and "G" for a graphic.
std::vector<std::u16string> runTexts(const TRow2& row)
{
    std::vector<std::u16string> texts;
    for (std::int32_t i = 0; i < row.runCount(); ++i) {
        const TRun& run = *row.getRunAt(i);
        TWWString text;
        run.getText(text);
        // A graphic's own text is a single space, as the typing test shows, so it is written as
        // "G" to tell it from a text run holding a space.
        std::u16string t = run.getKind() == RunKind::Graphic ? u"G" : std::u16string(text.view());
        texts.push_back(run.hasNewline() ? t + u"|" : t);
    }
    return texts;
}

TEST(AlignedRow, ContentIsAlignedInTheLaidOutWidth)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        std::int32_t align;
        float left;
    };
    // 80 of content in 200: centred 60 in, right 120 in; wider than 200: at the origin.
    const Case cases[] = {{u"abcdefgh", 0, 10},  {u"abcdefgh", 1, 70},  {u"abcdefgh", 2, 130},
                          {u"abcdefghijklmnopqrstuvwxy", 1, 10}, {u"abcdefghijklmnopqrstuvwxy", 2, 10},
                          {u"abcdefg", 1, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.align) + " " + std::to_string(std::u16string(c.text).size()));
        TRow2 row;
        row.setHorizontalAlignment(c.align);
        row.appendRun(alignedRun(c.text));
        // measure comes first, as it fixes the width that layoutRuns aligns in. The origin given
        // to layoutRuns is added on top: "abcdefg" is 70 wide, so (200 - 70) / 2 = 65 and 10 more
        // make 75. The measured area itself stays at 0, 0.
        row.measure(alignedArea(200));
        EXPECT_EQ(row.layoutRect(), (FRect{0, 0, 200, 100}));
        row.layoutRuns({10, 5});
        EXPECT_EQ(row.getRunAt(0)->bounds().left, c.left);
    }
}

TEST(AlignedRow, TabRunsReachTheirStops)
{
    FixedWidthMeasuring measuring;
    TRow2 row;
    row.appendRun(alignedRun(u"abc"));
    auto tab = std::make_unique<TTab>();
    // One run stands for both tabs. "abc" ends at 30, so the first tab is 20 wide up to the stop
    // at 50 and the second 50 wide up to 100, where "d" starts.
    tab->setTabCount(2);
    row.appendRun(std::move(tab));
    row.appendRun(alignedRun(u"d"));
    row.measure(alignedArea(400));
    row.layoutRuns({0, 0});
    const TTab& placed = static_cast<const TTab&>(*row.getRunAt(1));
    EXPECT_EQ(placed.tabWidths(), (std::vector<std::int32_t>{20, 50}));
    EXPECT_EQ(placed.bounds().left, 30);
    EXPECT_EQ(placed.bounds().right, 100);
    EXPECT_EQ(row.getRunAt(2)->bounds().left, 100);
}

TEST(AlignedRow, RunsStayApartUntilNormalised)
{
    FixedWidthMeasuring measuring;
    TRow2 row;
    row.appendRun(alignedRun(u"ab"));
    row.appendRun(alignedRun(u"cd"));
    row.prependRun(alignedRun(u"xy"));
    // A null run is ignored: the count below stays at 3.
    row.appendRun(nullptr);
    EXPECT_EQ(row.runCount(), 3);
    auto red = alignedRun(u"ef", true);
    red->setTextColor(0xFFFF0000u);
    row.appendRun(std::move(red));
    // The three plain runs become one in row order, with the prepended "xy" in front. The red run
    // differs in colour and stays on its own.
    row.normalizeRuns();
    ASSERT_EQ(row.runCount(), 2);
    TWWString text;
    row.getRunAt(0)->getText(text);
    EXPECT_EQ(text, TWWString(u"xyabcd"));
    // Unlike normalizeRuns, this joins runs of different formats. The line end of the last run
    // passes to the joined one.
    row.mergeRunRange(0, 2);
    ASSERT_EQ(row.runCount(), 1);
    EXPECT_TRUE(row.getRunAt(0)->hasNewline());
    EXPECT_EQ(row.findRunRange(TCursor(99), nullptr), -1);
    EXPECT_EQ(TRow2().findRunRange(TCursor(1), nullptr), -1);
}

TEST(AlignedRow, FormatsGoRunByRunKeepingTheOthers)
{
    FixedWidthMeasuring measuring;
    TRow2 row;
    fillTwoRuns(row);
    // The range starts inside "abc" and stops inside "def", so both runs are cut: "a" and "f" keep
    // their old format, while "bc" and "de" turn bold and stay red and italic. The line end goes
    // with "f", the last part of its run.
    row.applyBold(TSelection(1, 5), true);
    struct Expected {
        const char16_t* text;
        bool bold, italic, red, newline;
    };
    const Expected expected[] = {{u"a", false, false, true, false},
                                 {u"bc", true, false, true, false},
                                 {u"de", true, true, false, false},
                                 {u"f", false, true, false, true}};
    ASSERT_EQ(row.runCount(), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const TRun& run = *row.getRunAt(i);
        TWWString text;
        run.getText(text);
        EXPECT_EQ(text, TWWString(expected[i].text));
        // In the descriptor's flags, bit 1 is bold and bit 2 italic. The colour is kept apart from
        // them, in the text style.
        EXPECT_EQ((run.getFontDescriptor().flags & 1) != 0, expected[i].bold);
        EXPECT_EQ((run.getFontDescriptor().flags & 2) != 0, expected[i].italic);
        EXPECT_EQ(run.getTextStyle().textColour == 0xFFFF0000u, expected[i].red);
        EXPECT_EQ(run.hasNewline(), expected[i].newline);
    }
}

TEST(AlignedRow, HitsRightOfALineEndLandBeforeIt)
{
    FixedWidthMeasuring measuring;
    struct Case {
        bool newline;
        float x;
        std::int32_t position;
        bool hit;
    };
    // 'abcd' from 10 to 50 (its line end counts one position).
    const Case cases[] = {{true, 90, 4, false}, {false, 90, 4, false}, {true, 10, 0, false},
                          {true, 5, 0, false},  {true, 26, 2, true}};
    // The nearer character edge wins: x 26 is 16 into the text, closer to the edge at 30 than to
    // the one at 20, so the position is 2. At x 90 the answer is 4 and not 5, since 5 would lie
    // behind the line end and typing there would land on the next line.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.newline ? "line end, " : "") + "x " + std::to_string(c.x));
        TRow2 row;
        row.appendRun(alignedRun(u"abcd", c.newline));
        row.measure(alignedArea(200));
        row.layoutRuns({10, 0});
        TCursor out;
        // The position is filled in even when the answer is false, so callers can use it for a
        // point beside the text. The left edge itself, x 10, does not count as a hit.
        EXPECT_EQ(row.hitTest(TCursor(0), {c.x, 5}, out, false), c.hit);
        EXPECT_EQ(out.x, c.position);
    }
}

TEST(AlignedRow, NewTextTakesTheFormatOfTheRowAbove)
{
    FixedWidthMeasuring measuring;
    TCol body;
    auto above = std::make_unique<TRow2>();
    auto red = alignedRun(u"ab", true);
    red->setTextColor(0xFFFF0000u);
    above->appendRun(std::move(red));
    body.appendRow(std::move(above));
    auto below = std::make_unique<TRow2>();
    // The row is moved into the body on the next line, so this plain pointer is what the test
    // reaches it by. The body owns the row from then on.
    TRow2* empty = below.get();
    body.appendRow(std::move(below));
    body.setBounds(FRect{0, 0, 100, 100});
    body.measure(TLayoutParams{});
    // The layout has to be clean here, or the dirty check after getLastRun would show nothing.
    ASSERT_FALSE(body.isLayoutDirty());
    // Asking an empty row for its last run is not a plain read: it gives a run in the format of
    // the row above and leaves the layout dirty, from row 0 on, although the empty row is row 1.
    EXPECT_EQ(empty->getLastRun()->getTextStyle().textColour, 0xFFFF0000u);
    EXPECT_TRUE(body.isLayoutDirty());
    EXPECT_EQ(body.firstDirtyRow(), 0);
    // The first row has none above: the body's defaults.
    TCol alone;
    // The description is a copy, so the new size counts only once it is set back. It must be set
    // before the row is asked for its run.
    FontDesc big = alone.getDefaultFontDesc();
    big.setPointSize(33);
    alone.setDefaultFontDesc(big);
    auto first = std::make_unique<TRow2>();
    TRow2* only = first.get();
    alone.appendRow(std::move(first));
    EXPECT_EQ(only->getLastRun()->getFontDescriptor().pointSize, 33);
}

TEST(AlignedRow, TypingAndDeletingRunByRun)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        bool graphicFirst;
        std::int32_t at;
        bool answer;
        std::vector<std::u16string> texts;
    };
    // Typed before a graphic, the text stands before it (in a new run of its format).
    const Case cases[] = {{"before a graphic: a new run before it", true, 0, true, {u"x", u" ", u"ab"}},
                          {"after a first graphic: the next run", true, 1, true, {u" ", u"xab"}},
                          {"after a last graphic: a new run", false, 3, true, {u"ab", u" ", u"x"}},
                          {"inside the text", false, 1, true, {u"axb", u" "}},
                          {"beyond the row", true, 9, false, {u" ", u"ab"}}};
    // A graphic takes one position. With the graphic first, position 1 is both its end and the
    // start of "ab", and the text joins "ab". With the graphic last, position 3 has no text run
    // behind it, so a new run is made. Position 9 lies beyond the row: the answer is false and the
    // runs stay as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow2 row;
        if (c.graphicFirst) {
            row.appendRun(std::make_unique<TGraphic2>(nullptr));
            row.appendRun(alignedRun(u"ab"));
        } else {
            row.appendRun(alignedRun(u"ab"));
            row.appendRun(std::make_unique<TGraphic2>(nullptr));
        }
        EXPECT_EQ(row.insertChar(TCursor(c.at), u'x'), c.answer);
        std::vector<std::u16string> texts;
        for (std::int32_t i = 0; i < row.runCount(); ++i) {
            TWWString text;
            row.getRunAt(i)->getText(text);
            texts.emplace_back(text.view());
        }
        EXPECT_EQ(texts, c.texts);
    }
    // A row without runs makes one for the text instead of refusing it.
    TRow2 empty;
    EXPECT_TRUE(empty.insertText(TCursor(0), u"new"));
    EXPECT_EQ(empty.length(), 3);

    TRow2 row;
    row.appendRun(alignedRun(u"ab", true));
    auto bold = alignedRun(u"c");
    bold->setBold(true);
    row.appendRun(std::move(bold));
    // Two letters, the line end of "ab" and "c" make 4. A line end counts on whichever run carries
    // it, not just on the last.
    EXPECT_EQ(row.length(), 4);
    EXPECT_TRUE(row.deleteChar(TCursor(2))) << "the line end of 'ab'";
    EXPECT_FALSE(row.getRunAt(0)->hasNewline());
    // With the line end gone, "c" has moved from position 3 to 2, so the same position now deletes
    // it. Its run is left empty and is removed, but the row remembers its bold format for text
    // typed later.
    EXPECT_TRUE(row.deleteChar(TCursor(2)));
    EXPECT_EQ(row.runCount(), 1);
    EXPECT_EQ(row.rowFontDescriptor().flags & 1, 1) << "the removed run's format";
    EXPECT_FALSE(row.deleteChar(TCursor(7)));
}

TEST(AlignedRow, ReplacingAndDeletingRanges)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        bool replace;
        TSelection range;
        const char16_t* text;
        bool answer;
        std::vector<std::u16string> runs;
    };
    // The new text always gets a run of its own: in the first case "X" stays apart from "a"
    // although both are red. An empty range still inserts, cutting "def" at position 4 into "d"
    // and "ef".
    const Case cases[] = {
        {"replace across two runs", true, TSelection(1, 5), u"X", false, {u"a", u"X", u"f|"}},
        {"replace a whole run", true, TSelection(0, 3), u"Y", false, {u"Y", u"def|"}},
        {"replace an empty range: a run of its own", true, TSelection(4, 4), u"Z", false,
         {u"abc", u"d", u"Z", u"ef|"}},
        {"replace beyond the row", true, TSelection(9, 12), u"Q", false, {u"abc", u"def|"}},
        {"delete across two runs", false, TSelection(1, 5), u"", true, {u"a", u"f|"}},
        {"delete the line end", false, TSelection(6, 7), u"", true, {u"abc", u"def"}},
        {"delete an empty range", false, TSelection(6, 6), u"", false, {u"abc", u"def|"}},
        {"delete beyond the row", false, TSelection(9, 12), u"", false, {u"abc", u"def|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow2 row;
        fillTwoRuns(row);
        // The two answers mean different things. deleteRange says whether something was removed.
        // replaceRange gives false in all the cases above, even where it changed the row, and true
        // further down where an empty row makes its first run, so false must not be read as
        // failure.
        const bool answer = c.replace ? row.replaceRange(c.range, TWWString(c.text)) : row.deleteRange(c.range);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(runTexts(row), c.runs);
    }
    TRow2 row;
    fillTwoRuns(row);
    ASSERT_TRUE(row.replaceRange(TSelection(1, 5), u"X") == false);
    EXPECT_EQ(row.getRunAt(1)->getTextStyle().textColour, 0xFFFF0000u) << "the first run's format";
    // After the replacement the row holds "a", "X" and "f" with its line end, 4 positions, so this
    // range empties it. The row's format then comes from "f", which is italic.
    EXPECT_TRUE(row.deleteRange(TSelection(0, 4)));
    EXPECT_EQ(row.runCount(), 0);
    EXPECT_NE(row.rowFontDescriptor().flags & 2, 0) << "the last text run's format";
    EXPECT_TRUE(row.replaceRange(TSelection(0, 0), u"new")) << "an empty row makes its first run";
    EXPECT_EQ(runTexts(row), (std::vector<std::u16string>{u"new"}));
}

TEST(AlignedRow, InsertingRuns)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t at;
        std::vector<std::u16string> runs;
        bool italic; // the graphic's format: the run before it, else the one after
    };
    const Case cases[] = {{0, {u"G", u"abc", u"def|"}, false},
                          {3, {u"abc", u"G", u"def|"}, false},
                          {5, {u"abc", u"de", u"G", u"f|"}, true},
                          {7, {u"abc", u"def|", u"G"}, true},
                          {20, {u"abc", u"def|", u"G"}, false}}; // appended as it is
    // At 3, between two runs, nothing is cut and the graphic takes the format of "abc" before it.
    // At 5 it cuts the italic "def" and turns italic. Position 7 is the row's end and still takes
    // the format of "def", while 20 is beyond it and leaves the graphic's own format.
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at));
        TRow2 row;
        fillTwoRuns(row);
        EXPECT_TRUE(row.insertRun(TCursor(c.at), std::make_unique<TGraphic2>(nullptr)));
        EXPECT_EQ(runTexts(row), c.runs);
        for (std::int32_t i = 0; i < row.runCount(); ++i) {
            if (row.getRunAt(i)->getKind() == RunKind::Graphic) {
                EXPECT_EQ((row.getRunAt(i)->getFontDescriptor().flags & 2) != 0, c.italic);
            }
        }
    }
    TRow2 row;
    // A null run is refused with false, while appendRun passes over one silently.
    EXPECT_FALSE(row.insertRun(TCursor(0), nullptr));
    EXPECT_TRUE(row.insertRun(TCursor(0), alignedRun(u"x")));
    EXPECT_EQ(runTexts(row), (std::vector<std::u16string>{u"x"}));
    TRow2 holdingEmpty;
    holdingEmpty.appendRun(alignedRun(u""));
    EXPECT_TRUE(holdingEmpty.insertRun(TCursor(0), alignedRun(u"y"))) << "an empty run takes one before it";
    EXPECT_EQ(runTexts(holdingEmpty), (std::vector<std::u16string>{u"y", u""}));
}

TEST(AlignedRow, CaretBoxesAndCutsByLength)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t position;
        float left, right;
        bool inRun;
    };
    // "ab" then "cd" from x 10: a box in the run holding the position, none beyond the row.
    const Case cases[] = {{0, 10, 11, true}, {2, 20, 30, true}, {3, 30, 40, true}, {9, 10, 10, false}};
    // The box covers the character before the position: at 2 it is "b" from 20 to 30, at 3 it is
    // "c" from 30 to 40. Position 0 has no character before it and gets a box 1 wide at the row's
    // left edge.
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        TRow2 row;
        row.appendRun(alignedRun(u"ab"));
        row.appendRun(alignedRun(u"cd"));
        row.measure(alignedArea(200));
        row.layoutRuns({10, 5});
        FRect box;
        std::int32_t lineHeight = 0;
        row.charRect(TCursor(0), TCursor(c.position), box, lineHeight);
        EXPECT_EQ(box.left, c.left);
        EXPECT_EQ(box.right, c.right);
        EXPECT_EQ(box.top, 5);
        // Beyond the row the box has no width and no height and sits at the row's origin, 10, 5.
        EXPECT_EQ(box.bottom, c.inRun ? 5 + float(row.getRowHeight()) : 5);
    }
    TRow2 empty;
    FRect box;
    std::int32_t lineHeight = 0;
    // Asking for a caret box changes an empty row: it gains a run, since a box needs a font to
    // take its height from.
    empty.charRect(TCursor(0), TCursor(0), box, lineHeight);
    EXPECT_EQ(empty.runCount(), 1) << "the first run gives the font";

    struct Cut {
        TSelection range;
        std::int32_t kind;
        bool newline;
    };
    // "ab" with its line end is 3 long.
    for (const Cut& c : {Cut{TSelection(0, 3), 1, false}, Cut{TSelection(0, 2), 2, true},
                         Cut{TSelection(1, 3), 3, false}, Cut{TSelection(1, 2), 4, false}}) {
        SCOPED_TRACE(std::to_string(c.range.start) + "-" + std::to_string(c.range.end));
        const TRow2 row;
        auto run = alignedRun(u"ab", true);
        TWWString selected, after;
        // The run handed in is changed by the cut, so its line end is checked afterwards. The row
        // is const and holds no runs.
        EXPECT_EQ(row.cutRunText(*run, c.range, selected, after), c.kind);
        EXPECT_EQ(run->hasNewline(), c.newline);
    }
}

TEST(AlignedRow, KindsAndTheStoredAlignment)
{
    FixedWidthMeasuring measuring;
    const TRow2 maker;
    EXPECT_NE(dynamic_cast<TText2*>(maker.createRun(RunKind::Text).get()), nullptr);
    EXPECT_NE(dynamic_cast<TGraphic2*>(maker.createRun(RunKind::Graphic).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTab*>(maker.createRun(RunKind::Tab).get()), nullptr);
    // A kind the row does not know gives null, so the result has to be checked before use.
    EXPECT_EQ(maker.createRun(9), nullptr);
    struct Case {
        std::int32_t stored;
        std::int32_t read;
    };
    // An alignment of 7 is written as it stands, and only reading turns it into 0.
    for (const Case& c : {Case{2, 2}, Case{1, 1}, Case{0, 0}, Case{7, 0}}) {
        SCOPED_TRACE("alignment " + std::to_string(c.stored));
        TRow2 row;
        row.setHorizontalAlignment(c.stored);
        row.appendRun(alignedRun(u"ab"));
        row.appendRun(std::make_unique<TTab>());
        RunRecordFile file;
        // The run's font and style are registered before Write, and the same file object then
        // serves Read.
        row.registerFontAndStyle(file);
        MemStorage out;
        row.Write(file, out);
        // The alignment is the last byte, behind the runs. Reading must use up exactly the two
        // runs to find it, which the run count and the tab's kind below confirm.
        EXPECT_EQ(out.buffer().back(), char(c.stored));
        MemStorage in(out.buffer(), false);
        TRow2 back;
        back.Read(file, in);
        EXPECT_EQ(back.horizontalAlignment(), c.read);
        EXPECT_EQ(back.runCount(), 2);
        EXPECT_EQ(back.getRunAt(1)->getKind(), RunKind::Tab);
    }
}

} // namespace
} // namespace RichTextTest
