// The text body on the renderer whose characters are 10 wide and whose "I" is
// 20 high: its position model and edits, its layout and geometry, and its
// stored form against the independent writer (text_records.py).
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol.h"

#include <gtest/gtest.h>

#include <functional>

namespace RichTextTest {
namespace {

std::string narrowBody(const TWWString& text)
{
    TWString narrow;
    UString::NarrowString(narrow, text);
    return narrow.c_str();
}

// Rows joined by "/", runs by "|"; "[b]" bold, "[n]" a line end, "[t]" the tabs flag.
std::string describeBody(const TCol& body)
{
    // A row without text still shows through its separator: a trailing "/" means an empty last
    // row, while no "/" means that row does not exist.
    std::string out;
    for (std::int32_t r = 0; r < body.rowCount(); ++r) {
        const TRow& row = *body.rowAtOrNull(r);
        if (r > 0)
            out += "/";
        for (std::int32_t i = 0; i < row.runCount(); ++i) {
            const TRun& run = *row.getRunAt(i);
            TWWString text;
            run.getText(text);
            out += (i > 0 ? "|" : "") + narrowBody(text);
            // Bit 1 is bold. Italic is bit 2 and has no mark here, so an italic change shows up
            // only as a split between runs.
            if (run.getFontDescriptor().flags & 1)
                out += "[b]";
            if (run.hasNewline())
                out += "[n]";
            if (run.hasTabs())
                out += "[t]";
        }
    }
    return out;
}

// The body comes back unmeasured and with zero bounds; tests that need wrapping must call
// setBounds() and measure() themselves.
std::unique_ptr<TCol> bodyOf(const char16_t* text)
{
    auto body = std::make_unique<TCol>();
    body->setText(text);
    return body;
}

// One row of three runs: 'abc', 'def' bold, 'ghi'.
std::unique_ptr<TCol> threeRunBody()
{
    auto body = std::make_unique<TCol>();
    // The runs cover positions 0 to 3, 3 to 6 and 6 to 9, so 3 and 6 are run boundaries that the
    // break tests can aim at.
    body->appendRun(std::make_unique<TText>(u"abc"));
    auto bold = std::make_unique<TText>(u"def");
    bold->setBold(true);
    body->appendRun(std::move(bold));
    body->appendRun(std::make_unique<TText>(u"ghi"));
    return body;
}

TEST(TextBody, AnEmptyBodyGetsItsFirstRowWhenAsked)
{
    FixedWidthMeasuring measuring;
    TCol body;
    EXPECT_EQ(body.length(), 0);
    EXPECT_EQ(body.rowCount(), 0);
    EXPECT_TRUE(body.isLayoutDirty());
    // A new body has no first dirty row although its layout is dirty, so the two answers have to
    // be read separately.
    EXPECT_EQ(body.firstDirtyRow(), -1);
    EXPECT_EQ(body.getDefaultFontDesc().pointSize, 10);
    // lastRow() is more than a lookup: on an empty body it creates the row, and the count goes
    // from 0 to 1.
    TRow* row = body.lastRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(body.rowCount(), 1);
    EXPECT_EQ(row->rowFontDescriptor(), body.getDefaultFontDesc());
    FontDesc big = body.getDefaultFontDesc();
    big.setPointSize(30);
    // The row already exists at this point, so the new default has to be carried over to it.
    body.setDefaultFontDesc(big);
    EXPECT_EQ(row->rowFontDescriptor().pointSize, 30) << "the only, empty row takes the default too";
    TCol other;
    // Appending text or a run to an empty body also creates the row it needs.
    EXPECT_TRUE(other.appendText(u"xy"));
    EXPECT_EQ(describeBody(other), "xy");
    TCol runs;
    EXPECT_TRUE(runs.appendRun(std::make_unique<TText>(u"z")));
    EXPECT_EQ(runs.length(), 1);
}

TEST(TextBody, EveryRowBoundaryTakesOnePosition)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab\rcd");
    // Two characters, one position for the row boundary, and two more characters.
    EXPECT_EQ(body->length(), 5);
    struct Case {
        std::int32_t position;
        std::int32_t row;
    };
    // Position 2 is the end of the first row and 3 the start of the second. Position 9 lies beyond
    // the body and answers with the last row.
    for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{5, 1}, Case{9, 1}}) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        EXPECT_EQ(body->rowIndexOf(TCursor(c.position, 1), nullptr), c.row);
    }
    struct Range {
        TSelection range;
        std::vector<TSelection> extents;
    };
    // The extents are those of whole rows and are not cut to the range: {1, 4} yields {0, 2} and
    // {3, 5}. A range beyond the end yields no rows, whereas rowIndexOf() falls back to the last
    // one.
    const Range ranges[] = {{{2, 2}, {{0, 2}}}, {{3, 3}, {{3, 5}}}, {{1, 4}, {{0, 2}, {3, 5}}}, {{6, 6}, {}}};
    for (const Range& c : ranges) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        std::vector<TRow*> rows;
        std::vector<TSelection> extents;
        body->rowsInRange(rows, extents, c.range);
        EXPECT_EQ(extents, c.extents);
    }
    EXPECT_EQ(body->rowStart(1), 3);
}

TEST(TextBody, SetTextSplitsAtCarriageReturnsAndDropsLineFeeds)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        const char* expected;
    };
    // A line feed disappears without breaking the row. A carriage return ends its row, but one at
    // the very end opens no further row, so "a\r" stays a single row. Two in a row leave an empty
    // row between them.
    const Case cases[] = {{u"a\r\nb", "a[n]/b"}, {u"a\nb", "ab"},          {u"a\r", "a[n]"},
                          {u"", ""},             {u"a\r\rb", "a[n]/[n]/b"}, {u"one\rtwo\r", "one[n]/two[n]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(describeBody(*bodyOf(c.text)));
        const auto body = bodyOf(c.text);
        EXPECT_EQ(describeBody(*body), c.expected);
        EXPECT_TRUE(body->isLayoutDirty());
        // Setting text marks the body dirty from row 0 even when the text is empty and there are
        // no rows, unlike a newly constructed body, which answers -1.
        EXPECT_EQ(body->firstDirtyRow(), 0);
    }
}

TEST(TextBody, TextWithAndWithoutBreaks)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab\rcd\ref");
    struct Case {
        TSelection range;
        const char16_t* plain;
        const char16_t* lf;
        const char16_t* crlf;
    };
    // The rows cover 0 to 2, 3 to 5 and 6 to 8. A range that reaches a row's end takes that row's
    // break too, so {0, 2} gives "ab" plus a break; {6, 8} gives none because the last row has no
    // line end.
    const Case cases[] = {{{0, 8}, u"abcdef", u"ab\ncd\nef", u"ab\r\ncd\r\nef"},
                          {{1, 4}, u"bc", u"b\nc", u"b\r\nc"},
                          {{0, 2}, u"ab", u"ab\n", u"ab\r\n"},
                          {{1, 7}, u"bcde", u"b\ncd\ne", u"b\r\ncd\r\ne"},
                          {{6, 8}, u"ef", u"ef", u"ef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        // The same string goes through all three calls, so each one has to replace the earlier
        // content and not append to it.
        TWWString out;
        body->getRangeText(out, c.range);
        EXPECT_EQ(out, TWWString(c.plain));
        body->getRangeTextWithBreaks(out, c.range, false);
        EXPECT_EQ(out, TWWString(c.lf));
        body->getRangeTextWithBreaks(out, c.range, true);
        EXPECT_EQ(out, TWWString(c.crlf));
    }
    TWWString all;
    body->getTextWithBreaks(all, true);
    EXPECT_EQ(all, TWWString(u"ab\r\ncd\r\nef"));
    body->getText(all);
    EXPECT_EQ(all, TWWString(u"abcdef"));
}

TEST(TextBody, EditsKeepThePositionModel)
{
    FixedWidthMeasuring measuring;
    using Edit = std::function<bool(TCol&)>;
    struct Case {
        const char* name;
        const char16_t* start;
        Edit edit;
        // What the edit returns: false where the text is left as it was.
        bool answer;
        const char* expected;
        // First row to lay out again, or -1 for none. It does not tell whether the text changed:
        // deleteLastChar answers true and still leaves -1.
        std::int32_t dirtyFrom;
    };
    // In "abc\rdef" the second row starts at 4. Replacing 1 to 6 removes "bc", the break and "de",
    // and the new run "X" then carries the line end, so the rows stay apart. Deleting 1 to 5 also
    // leaves two rows, "a" and "ef", but the first has lost its line end.
    const Case cases[] = {
        {"insertText in the first row", u"ab\rcd", [](TCol& b) { return b.insertText(TCursor(1), u"X"); }, true,
         "aXb[n]/cd", 0},
        {"insertText at the second row's start", u"ab\rcd", [](TCol& b) { return b.insertText(TCursor(3), u"X"); },
         true, "ab[n]/Xcd", 1},
        {"insertText beyond the body: the last row's end", u"ab\rcd",
         [](TCol& b) { return b.insertText(TCursor(99), u"X"); }, true, "ab[n]/cdX", 1},
        {"insertText with a carriage return splits the row", u"ab\rcd",
         [](TCol& b) { return b.insertText(TCursor(1), u"1\r2"); }, true, "a1[n]/2b[n]/cd", 0},
        {"deleteChar in the second row", u"ab\rcd", [](TCol& b) { return b.deleteChar(TCursor(3)); }, true,
         "ab[n]/d", 1},
        {"deleteChar on a row end deletes nothing", u"ab\rcd", [](TCol& b) { return b.deleteChar(TCursor(2)); },
         false, "ab[n]/cd", -1},
        {"replaceRange from the middle of one row to the middle of the next", u"abc\rdef",
         [](TCol& b) { return b.replaceRange(TSelection(1, 6), u"X"); }, true, "a|X[n]/f", 0},
        {"replaceRange outside the body", u"ab", [](TCol& b) { return b.replaceRange(TSelection(5, 7), u"X"); },
         false, "ab", -1},
        {"replaceRange of an empty body", u"", [](TCol& b) { return b.replaceRange(TSelection(0, 0), u"new"); },
         true, "new", 0},
        {"deleteRange across rows", u"abc\rdef", [](TCol& b) { return b.deleteRange(TSelection(1, 5)); }, true,
         "a/ef", 0},
        {"deleteRange outside the body", u"ab", [](TCol& b) { return b.deleteRange(TSelection(4, 6)); }, false,
         "ab", -1},
        {"deleteLastChar", u"ab\rc", [](TCol& b) { return b.deleteLastChar(); }, true, "ab[n]", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = bodyOf(c.start);
        TLayoutParams params;
        body->setBounds(FRect{0, 0, 500, 500});
        // Measuring with real bounds first clears the dirty state, so firstDirtyRow() afterwards
        // reports the edit alone. With zero bounds the body would still be dirty. The texts are
        // short enough not to wrap at 500.
        body->measure(params);
        ASSERT_FALSE(body->isLayoutDirty());
        EXPECT_EQ(c.edit(*body), c.answer);
        EXPECT_EQ(describeBody(*body), c.expected);
        EXPECT_EQ(body->firstDirtyRow(), c.dirtyFrom);
    }
}

TEST(TextBody, DeletingTheLastCharacterLeavesItsFormatAsTheDefaults)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"a");
    body->setBold(TSelection(0, 1), true);
    EXPECT_EQ(describeBody(*body), "a[b]");
    // Removing the last character removes the row as well, so the format has to move to the body's
    // defaults or text typed next would lose its bold.
    EXPECT_TRUE(body->deleteChar(TCursor(0)));
    EXPECT_EQ(body->rowCount(), 0);
    EXPECT_EQ(body->length(), 0);
    EXPECT_EQ(body->getDefaultFontDesc().flags & 1, 1);
    EXPECT_TRUE(body->appendText(u"b"));
    EXPECT_EQ(describeBody(*body), "b[b]");
}

TEST(TextBody, LineBreaksAndTabsSplitTheRow)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        std::int32_t position;
        bool tab;
        const char* expected;
    };
    // A break on a run boundary goes to the run before it, and the new row then starts with an
    // empty run ahead of "def". At position 0 the first row keeps an empty run that holds the line
    // end. A tab also starts a new row, but the row before it gets no line end.
    const Case cases[] = {
        {"inside the first of three runs", 1, false, "a[n]/bc|def[b]|ghi"},
        {"at the row's start", 0, false, "[n]/abc|def[b]|ghi"},
        {"on a run boundary: the run before", 3, false, "abc[n]/|def[b]|ghi"},
        {"at the row's end", 9, false, "abc|def[b]|ghi[n]/"},
        {"a tab inside the first run", 1, true, "a/bc[t]|def[b]|ghi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = threeRunBody();
        EXPECT_TRUE(c.tab ? body->insertTab(TCursor(c.position), 4) : body->insertLineBreak(TCursor(c.position)));
        EXPECT_EQ(describeBody(*body), c.expected);
        // Nine characters plus one new row boundary, whether a break or a tab made it.
        EXPECT_EQ(body->length(), 10);
    }
}

TEST(TextBody, FormatsOverRows)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab\rcd");
    body->setBold(TSelection(0, 2), true);
    // The state is 0 for no bold, 1 for mixed and 2 for all bold; a range outside the body answers
    // 0.
    EXPECT_EQ(body->getBoldState(TSelection(0, 5)), 1);
    EXPECT_EQ(body->getBoldState(TSelection(0, 2)), 2);
    EXPECT_EQ(body->getBoldState(TSelection(3, 5)), 0);
    EXPECT_EQ(body->getBoldState(TSelection(7, 9)), 0);
    body->setItalic(TSelection(1, 4), true);
    // The range 1 to 4 begins and ends inside runs, so both rows are split at its edges. "b" keeps
    // its bold, since setting italic leaves the other flags alone.
    EXPECT_EQ(describeBody(*body), "a[b]|b[b][n]/c|d");
    EXPECT_EQ(body->getItalicState(TSelection(1, 4)), 2);
    FontDesc font;
    EXPECT_TRUE(body->fontDescAt(TCursor(1), font));
    EXPECT_EQ(font.flags, 1 | 2);

    // Alignment goes to whole paragraphs: the soft-wrapped row before and after.
    TCol para;
    para.appendRun(std::make_unique<TText>(u"ab"));
    para.splitRowsAtBreaks();
    auto second = para.newRow();
    auto ends = std::make_unique<TText>(u"cd");
    // "ab" has no line end and "cd" has one, so these two rows form one paragraph and the row
    // after them starts another.
    ends->setNewline(true);
    second->appendRun(std::move(ends));
    para.appendRow(std::move(second));
    para.appendRow(std::move(para.newRow()));
    para.lastRow()->appendText(u"ef");
    // Position 3 is in the second row, yet the first row is aligned too because the paragraph
    // reaches back to it. "ef" lies behind the line end and keeps 0.
    para.setHAlign(TSelection(3, 3), 2);
    EXPECT_EQ(para.rowAtOrNull(0)->horizontalAlignment(), 2);
    EXPECT_EQ(para.rowAtOrNull(1)->horizontalAlignment(), 2);
    EXPECT_EQ(para.rowAtOrNull(2)->horizontalAlignment(), 0);
    // True counts rows, false counts paragraphs.
    EXPECT_EQ(para.lineCount(true), 3);
    EXPECT_EQ(para.lineCount(false), 2);
    TWWString line;
    // With false the index names a paragraph and its rows are joined. That is why index 2 below
    // finds a row but no paragraph.
    EXPECT_TRUE(para.getLineText(0, line, false));
    EXPECT_EQ(line, TWWString(u"abcd"));
    EXPECT_TRUE(para.getLineText(2, line, true));
    EXPECT_EQ(line, TWWString(u"ef"));
    EXPECT_FALSE(para.getLineText(2, line, false));
}

TEST(TextBody, ACopySkipsRowsWithoutRuns)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab\rcd");
    body->appendRow(body->newRow());
    EXPECT_EQ(body->rowCount(), 3);
    const std::unique_ptr<TCol> copy = body->clone();
    // The copy can have fewer rows than its source, so row indexes taken from one need not fit the
    // other.
    EXPECT_EQ(copy->rowCount(), 2);
    EXPECT_EQ(describeBody(*copy), "ab[n]/cd");
}

// --- Layout.

TLayoutParams bodyParams()
{
    return TLayoutParams{};
}

TEST(TextBodyLayout, ZeroBoundsAreNotWrappedButRowsArePlaced)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"aaa bbb ccc\rdd");
    body->measure(bodyParams());
    // The rows have been placed, but without a width the layout does not count as finished.
    EXPECT_TRUE(body->isLayoutDirty());
    EXPECT_EQ(body->rowCount(), 2);
    EXPECT_EQ(body->rowAtOrNull(1)->getPosition(), (FloatPoint{0, 20}));
    EXPECT_EQ(body->rowsPerPage(), 2u);
    // While layout is suspended neither new bounds nor measure() settles anything; the wrap
    // happens at the first measure() after it is resumed.
    body->setLayoutSuspended(true);
    body->setBounds(FRect{0, 0, 85, 200});
    body->measure(bodyParams());
    EXPECT_TRUE(body->isLayoutDirty());
    body->setLayoutSuspended(false);
    body->measure(bodyParams());
    EXPECT_FALSE(body->isLayoutDirty());
    EXPECT_EQ(describeBody(*body), "aaa bbb /ccc[n]/dd");
    // A height of 200 holds ten rows of 20.
    EXPECT_EQ(body->rowsPerPage(), 10u);
}

TEST(TextBodyLayout, WrapPointsRowTopsAndHeights)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        float width;
        const char* rows;
        // Expected y of each row; x is the left bound, 5, throughout.
        std::vector<float> tops;
    };
    // The space after a word counts toward the width. "aaa bbb " takes 80, which fits in 85 but
    // not in 80, where the row breaks after "aaa ". A word without spaces breaks between
    // characters: 45 holds four of them.
    const Case cases[] = {
        {u"aaa bbb ccc", 85, "aaa bbb /ccc", {10, 30}},
        {u"aaa bbb ccc", 80, "aaa /bbb ccc", {10, 30}},
        {u"aaa\rbbb ccc ddd", 85, "aaa[n]/bbb ccc /ddd", {10, 30, 50}},
        {u"abcdefghijkl", 45, "abcd/efgh/ijkl", {10, 30, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describeBody(*bodyOf(c.text)) + " at " + std::to_string(c.width));
        const auto body = bodyOf(c.text);
        body->setBounds(FRect{5, 10, 5 + c.width, 300});
        body->measure(bodyParams());
        EXPECT_EQ(describeBody(*body), c.rows);
        ASSERT_EQ(std::size_t(body->rowCount()), c.tops.size());
        for (std::int32_t i = 0; i < body->rowCount(); ++i) {
            EXPECT_EQ(body->rowAtOrNull(i)->getPosition(), (FloatPoint{5, c.tops[std::size_t(i)]})) << i;
            EXPECT_EQ(body->rowAtOrNull(i)->height(), 20u);
        }
    }
    // An edit rewraps from its row on.
    const auto body = bodyOf(u"aaa bbb ccc");
    body->setBounds(FRect{0, 0, 85, 300});
    body->measure(bodyParams());
    // The rows were "aaa bbb " and "ccc". With "zz " in front, "bbb" no longer fits the first row
    // and joins "ccc", so the wrap has to cross the old row boundary.
    EXPECT_TRUE(body->insertText(TCursor(0), u"zz "));
    EXPECT_EQ(body->firstDirtyRow(), 0);
    body->measure(bodyParams());
    EXPECT_EQ(describeBody(*body), "zz aaa /bbb ccc");
}

TEST(TextBodyLayout, AnAnchorRowIsPlacedAtTheTop)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"a\rb\rc\rd");
    body->setBounds(FRect{10, 100, 200, 300});
    body->measure(bodyParams());
    // The cursor's second member is the row index, so the third row is the anchor.
    const TCursor anchor(0, 2);
    body->placeRows(&anchor);
    // Row 2 lands on the top bound, 100, and the rows before it go above it in steps of 20.
    const float tops[] = {60, 80, 100, 120};
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(body->rowAtOrNull(i)->getPosition().y, tops[i]) << i;
    // Hits count from the anchor row.
    TCursor out;
    // y 105 falls in the anchor row, which starts at position 4. x 15 is exactly half a character
    // in and stays on its left side.
    EXPECT_TRUE(body->hitTest(anchor, {15, 105}, out, false));
    EXPECT_EQ(out.x, 4);
}

TEST(TextBodyLayout, HitsAndCaretsPerRow)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab\rcd\ref");
    body->setBounds(FRect{10, 10, 110, 300});
    body->measure(bodyParams());
    struct Hit {
        FloatPoint point;
        std::int32_t position;
        bool inRow;
    };
    // A point goes to the nearer edge of a character: 4 pixels in gives 0, 6 gives 1. Below the
    // rows the last row is searched by x and the answer is 6. Left or right of the bounds the
    // result is the end of the body, 8, not the end of the row at that height.
    const Hit hits[] = {{{14, 15}, 0, true},  {{16, 15}, 1, true},  {{24, 35}, 4, true},  {{29, 55}, 8, true},
                        {{14, 200}, 6, false}, {{300, 35}, 8, false}, {{5, 35}, 8, false}};
    for (const Hit& h : hits) {
        SCOPED_TRACE("point " + std::to_string(h.point.x) + "," + std::to_string(h.point.y));
        TCursor out;
        EXPECT_EQ(body->hitTest(TCursor(0), h.point, out, false), h.inRow);
        EXPECT_EQ(out.x, h.position);
        EXPECT_LE(out.x, body->length());
    }
    // The start value 7 shows that a miss above the text overwrites the cursor with the anchor's
    // position.
    TCursor out(7, 0);
    EXPECT_FALSE(body->hitTest(TCursor(2), {0, 0}, out, false));
    EXPECT_EQ(out.x, 2);
    struct Caret {
        std::int32_t position;
        FRect rect;
    };
    // The rectangle is that of the character before the position: position 4 gives the box of "c".
    // Position 0 has no such character and gives an empty rectangle at the row's origin.
    const Caret carets[] = {{0, {10, 10, 10, 10}}, {1, {10, 10, 20, 30}}, {2, {20, 10, 30, 30}},
                            {4, {10, 30, 20, 50}}, {8, {20, 50, 30, 70}}};
    for (const Caret& c : carets) {
        SCOPED_TRACE("caret " + std::to_string(c.position));
        FRect rect;
        std::int32_t lineHeight = 0;
        body->charRect(TCursor(0), TCursor(c.position), rect, lineHeight);
        EXPECT_EQ(rect, c.rect);
    }
}

TEST(TextBodyLayout, SelectionRectanglesAndWords)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"ab cd\ref gh\rij");
    body->setBounds(FRect{0, 0, 200, 300});
    body->measure(bodyParams());
    std::vector<FRect> rects;
    // The rows start at 0, 6 and 12. The first rectangle skips one character, the second covers
    // its whole row and the last ends after "i".
    body->selectionRects(TCursor(0), TSelection(1, 13), rects);
    const std::vector<FRect> expected{{10, 0, 50, 20}, {0, 20, 50, 40}, {0, 40, 10, 60}};
    EXPECT_EQ(rects, expected);
    FRect first;
    body->selectionRect(TCursor(0), TSelection(1, 13), first);
    EXPECT_EQ(first, expected.front());
    // The vector still holds three rectangles here, so a range beyond the body has to clear it.
    body->selectionRects(TCursor(0), TSelection(20, 22), rects);
    EXPECT_TRUE(rects.empty());

    EXPECT_EQ(body->wordCount(), 5);
    TWWString word;
    TSelection range;
    // Words count from 1 across the rows, so 3 is "ef", 5 would be "ij" and 6 does not exist.
    EXPECT_TRUE(body->getWord(3, word, range));
    EXPECT_EQ(word, TWWString(u"ef"));
    EXPECT_EQ(range, TSelection(6, 8));
    EXPECT_FALSE(body->getWord(6, word, range));
    std::int32_t index = 0, offset = 0;
    // Position 11 is the end of "gh", the fourth word, and still belongs to it.
    EXPECT_TRUE(body->wordAt(TCursor(0), TCursor(11), index, offset, false));
    EXPECT_EQ(index, 4);
}

// --- Stored form.

void fillBodyTables(RunRecordFile& file)
{
    // The order fixes the ids used in the writer's commands: font 0 is the row default with size
    // 10 and font 1 the run default with size 14.
    const TRow row;
    const TText plain;
    file.addFont(row.rowFontDescriptor());
    file.addFont(plain.getFontDescriptor());
    file.addStyle(FontStyle());
}

TEST(TextBodyRecord, WritesADefaultsRowFirst)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        const char16_t* text;
        const char* command;
    };
    // The first row in each command holds the defaults and is counted, so an empty body is stored
    // with count 1 and a body of two rows with three.
    const Case cases[] = {
        {"an empty body: count 1", u"", "body 'row'"},
        {"two rows", u"ab\rcd", "body 'row' \"row 'run --font-id 1 --newline ab'\" \"row 'run --font-id 1 cd'\""},
    };
    const std::vector<std::string> expected = recordsOfCases(cases);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        TCol body;
        body.setText(cases[i].text);
        // Runs made by setText take the row's font; give them the run default, as the writer says.
        for (std::int32_t r = 0; r < body.rowCount(); ++r)
            body.rowAtOrNull(r)->applyFontDescriptor(TText().getFontDescriptor(), TSelection(0, 2));
        RunRecordFile file;
        // The tables must be filled before the body registers its own fonts, or the ids could
        // differ from those in the commands.
        fillBodyTables(file);
        body.registerFontAndStyle(file);
        MemStorage out;
        body.Write(file, out);
        EXPECT_EQ(hexOf(out.buffer()), expected[i]);
    }
}

TEST(TextBodyRecord, ReadsDefaultsAndRows)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        const char* command;
        const char* expected;
        std::int32_t defaultSize;
    };
    // An empty body takes its default size from the stored defaults row, here font 1 with size 14.
    // With count 0 there is no such row and the size comes from the table, 10.
    const Case cases[] = {
        {"count 1: an empty body with the defaults row's font", "body 'row --font-id 1'", "", 14},
        {"rows after the defaults", "body 'row' \"row 'run --newline ab'\" \"row 'run cd'\"", "ab[n]/cd", 10},
        {"count 0: the table's defaults", "body", "", 10},
    };
    const std::vector<std::string> stored = recordsOfCases(cases);
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        RunRecordFile file;
        fillBodyTables(file);
        MemStorage in(bytesOf(stored[i]), false);
        TCol body;
        body.Read(file, in);
        EXPECT_EQ(describeBody(body), cases[i].expected);
        EXPECT_EQ(body.getDefaultFontDesc().pointSize, cases[i].defaultSize);
        EXPECT_TRUE(body.isLayoutDirty());
        // The reader must end exactly at the last byte, since leftover bytes would shift whatever
        // is read next from the same storage.
        EXPECT_EQ(in.position(), in.size());
    }
}

TEST(TextBodyRecord, DamagedRecordsFailAsCorruptFiles)
{
    FixedWidthMeasuring measuring;
    const std::vector<std::string> stored =
        recordsTool({"body 'row' \"row 'run --newline ab'\" \"row 'run cd'\""});
    ASSERT_EQ(stored.size(), 1u);
    const std::string bytes = bytesOf(stored[0]);
    // Tries each proper prefix, from no bytes to all but the last, so a cut inside any field has
    // to raise an exception.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        RunRecordFile file;
        // The tables are complete for each prefix, which leaves the cut itself as the reason for
        // the failure.
        fillBodyTables(file);
        MemStorage in(bytes.substr(0, n), false);
        TCol body;
        EXPECT_THROW(body.Read(file, in), IException);
    }
    RunRecordFile file;
    // The stored count promises far more rows than the remaining bytes could hold.
    MemStorage huge(bytesOf("fe1027000000"), false);
    TCol body;
    try {
        body.Read(file, huge);
        // Reading without an exception has to fail the test; the catch block would otherwise
        // simply be skipped.
        ADD_FAILURE() << "a count of 10000 over four bytes was read";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), AssetError::CorruptFile);
    }
    // The failed read must not leave rows behind.
    EXPECT_EQ(body.rowCount(), 0);
}

TEST(TextBodyRecord, ABodyReadsBackAsItWasWritten)
{
    FixedWidthMeasuring measuring;
    const auto body = bodyOf(u"one\rtwo three\rfour");
    // "two" covers positions 4 to 7, so the bold splits the second row into two runs and the
    // record carries more than one font.
    body->setBold(TSelection(4, 7), true);
    RunRecordFile file;
    // The body enters its own fonts and styles here instead of using fillBodyTables(), and the
    // same tables then serve the reading.
    body->registerFontAndStyle(file);
    MemStorage out;
    body->Write(file, out);
    MemStorage in(out.buffer(), false);
    TCol back;
    back.Read(file, in);
    EXPECT_EQ(describeBody(back), describeBody(*body));
    // The literal catches a change that would alter the original and the copy in the same way.
    EXPECT_EQ(describeBody(back), "one[n]/two[b]| three[n]/four");
}

} // namespace
} // namespace RichTextTest
