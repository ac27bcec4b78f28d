// The aligned body's position space: no separators between rows, a line end is
// a character of its row, an emptied row stays, and text set with CR LF.
#include "AlignedBodyTools.h"
#include "RecordTool.h"
#include "RichTextDoubles.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol2.h"
#include "richtext/TRow2.h"
#include "richtext/TextRenderContext.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// "ab" ending its line, then "cd": positions 0-2 in the first row, 3-4 in the second.
void fillTwoRows(TCol2& body)
{
    body.setText(u"ab\ncd");
}

TEST(AlignedBody, PositionsWithoutSeparators)
{
    FixedWidthMeasuring measuring;
    TCol2 body;
    fillTwoRows(body);
    ASSERT_EQ(body.rowCount(), 2);
    EXPECT_NE(dynamic_cast<TRow2*>(body.rowAt(0)), nullptr);
    // The line end counts as one character of the first row: 3 + 2.
    EXPECT_EQ(body.length(), 5);
    struct Case {
        std::int32_t position;
        std::int32_t row;
        TSelection extent;
    };
    // Position 2 is the line end and still in row 0; position 3, where row 0's extent ends,
    // already belongs to row 1. Positions past the end answer the last row.
    const Case cases[] = {{0, 0, TSelection(0, 3)}, {2, 0, TSelection(0, 3)}, {3, 1, TSelection(3, 5)},
                          {5, 1, TSelection(3, 5)}, {40, 1, TSelection(3, 5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        TSelection extent;
        EXPECT_EQ(body.rowIndexOf(TCursor(c.position), &extent), c.row);
        EXPECT_EQ(extent, c.extent);
    }
    // A body without rows answers row 0, so callers cannot take the index as proof that the row
    // exists.
    EXPECT_EQ(TCol2().rowIndexOf(TCursor(3), nullptr), 0);
}

TEST(AlignedBody, RowsInRange)
{
    FixedWidthMeasuring measuring;
    struct Case {
        TSelection range;
        std::vector<std::int32_t> rows;
    };
    // Rows "ab|", "" (emptied, kept) and "cd".
    const Case cases[] = {{TSelection(3, 3), {2}}, {TSelection(3, 5), {2}}, {TSelection(2, 3), {0}},
                          {TSelection(0, 5), {0, 2}}, {TSelection(1, 4), {0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + "-" + std::to_string(c.range.end));
        TCol2 body;
        body.setText(u"ab\nx\ncd");
        // The first delete takes the "x", which moves its line end to position 3, and the second
        // takes that. The middle row is left with the extent 3-3, between 0-3 and 3-5.
        ASSERT_TRUE(body.deleteChar(TCursor(3)));
        ASSERT_TRUE(body.deleteChar(TCursor(3)));
        ASSERT_EQ(body.rowCount(), 3);
        std::vector<TRow*> rows;
        std::vector<TSelection> extents;
        body.rowsInRange(rows, extents, c.range);
        std::vector<std::int32_t> indexes;
        for (TRow* row : rows)
            indexes.push_back(body.indexOfRow(row));
        // The emptied row is in none of the answers, not even for the empty range 3-3, which gives
        // the row that starts there. A range's end is exclusive: 2-3 touches row 0 alone.
        EXPECT_EQ(indexes, c.rows);
    }
}

TEST(AlignedBody, TextAndDeletes)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> rows;
    };
    // Each row's text, "|" where it ends its line.
    const Case cases[] = {{u"a\rb", {u"ab"}},
                          {u"ab\r\ncd", {u"ab|", u"cd"}},
                          {u"ab\n", {u"ab|"}},
                          {u"\n\nx", {u"|", u"|", u"x"}},
                          {u"", {}}};
    // A lone CR is dropped and CR LF makes one line end. A line end after the last text adds no
    // empty row behind it, and an empty text gives no rows at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        TCol2 body;
        // Filled first, so that the next setText must replace the old rows rather than add to
        // them.
        body.setText(u"old");
        body.setText(TWWString(c.text));
        std::vector<std::u16string> rows;
        for (std::int32_t i = 0; i < body.rowCount(); ++i) {
            TWWString text;
            body.rowAt(i)->getText(text);
            // Index -1 gives the last run, the one that carries the row's line end; a row without
            // runs gives null.
            const TRun* last = body.rowAt(i)->getRunAt(-1);
            rows.push_back(std::u16string(text.view()) + (last && last->hasNewline() ? u"|" : u""));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(body.isLayoutDirty());
    }

    TCol2 body;
    fillTwoRows(body);
    // Without its line end the first row still stands apart from the second: deleting joins
    // nothing by itself.
    EXPECT_TRUE(body.deleteChar(TCursor(2))) << "the line end";
    EXPECT_EQ(body.length(), 4);
    EXPECT_TRUE(body.deleteChar(TCursor(0)));
    EXPECT_TRUE(body.deleteChar(TCursor(0)));
    ASSERT_EQ(body.rowCount(), 2) << "an emptied row stays";
    // The emptied row keeps one run of length 0, so that typed text has a run and a format to go
    // into.
    EXPECT_EQ(body.rowAt(0)->runCount(), 1);
    EXPECT_EQ(body.rowAt(0)->length(), 0);
    EXPECT_EQ(body.length(), 2);

    TCol2 aligned;
    aligned.setVAlign(2);
    EXPECT_EQ(aligned.getVAlign(), 2);
    EXPECT_TRUE(aligned.isLayoutDirty());
    // A clone carries the body's vertical alignment with it.
    EXPECT_EQ(aligned.clone()->getVAlign(), 2);
}

// "aaaa bbbb cccc" wrapped at 45 (characters 10 wide, rows 20 high) from the top 10:
// rows "aaaa " (0-5), "bbbb " (5-10) and "cccc" (10-14).
std::unique_ptr<TCol2> wrappedThreeRows()
{
    // The text is one paragraph without line ends, so each row boundary comes from wrapping alone.
    // The blank stays with the row it ends, although "aaaa " is 50 wide and the bounds only 45.
    auto body = std::make_unique<TCol2>();
    body->setText(u"aaaa bbbb cccc");
    body->setBounds(FRect{0, 10, 45, 1010});
    body->measure(TLayoutParams{0, 10, 45, 1010});
    return body;
}

TEST(AlignedBody, LineBreaks)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        std::int32_t position;
        std::string text;
        std::int32_t rows; // before the next layout
    };
    // Position 5 is the start of row 1, but the break becomes the line end of row 0, so the count
    // stays 3. At 7 the row is cut in two, which makes 4.
    const Case cases[] = {
        {"at the start of a wrapped row the row above ends", 5, "aaaa \nbbbb cccc", 3},
        {"at the start of the body", 0, "\naaaa bbbb cccc", 4},
        {"inside a row", 7, "aaaa bb\nbb cccc", 4},
        {"at the end: an empty row to type into", 14, "aaaa bbbb cccc\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TCol2> body = wrappedThreeRows();
        ASSERT_EQ(alignedRowsOf(*body), (std::vector<std::string>{"aaaa ", "bbbb ", "cccc"}));
        EXPECT_TRUE(body->insertLineBreak(TCursor(c.position)));
        EXPECT_EQ(textWithBreaks(*body), c.text);
        EXPECT_EQ(body->rowCount(), c.rows);
        // The line end takes one position: 14 + 1.
        EXPECT_EQ(body->length(), 15);
        EXPECT_TRUE(body->isLayoutDirty());
    }
    // After a last line end the break adds a line; typing there starts a row.
    TCol2 ended;
    // The text is 3 long, so the break goes in at the very end and the following "x" at 4, behind
    // both line ends.
    ended.setText(u"ab\n");
    EXPECT_TRUE(ended.insertLineBreak(TCursor(3)));
    EXPECT_EQ(textWithBreaks(ended), "ab\n\n");
    EXPECT_TRUE(ended.insertText(TCursor(4), u"x"));
    EXPECT_EQ(textWithBreaks(ended), "ab\n\nx");
}

TEST(AlignedBody, Tabs)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        std::int32_t position;
        std::vector<std::string> rows;
    };
    // As with a line break, a tab at a wrapped row's start goes to the end of the row above. The
    // rows are read before any new layout, so they show where the tab was put and not how it
    // wraps.
    const Case cases[] = {
        {"at the start of a wrapped row: the end of the row above", 5, {"aaaa \t", "bbbb ", "cccc"}},
        {"inside a run", 2, {"aa\taa ", "bbbb ", "cccc"}},
        {"at the end", 14, {"aaaa ", "bbbb ", "cccc\t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TCol2> body = wrappedThreeRows();
        EXPECT_TRUE(body->insertTab(TCursor(c.position), 0));
        EXPECT_EQ(alignedRowsOf(*body), c.rows);
        EXPECT_EQ(body->length(), 15);
    }
    // The tab takes the format of the row's last text run.
    TCol2 bold;
    bold.setText(u"ab");
    bold.setBold(TSelection(0, 2), true);
    EXPECT_TRUE(bold.insertTab(TCursor(1), 0));
    // The tab cuts the run "ab" in two: "a", the tab, "b".
    ASSERT_EQ(bold.rowAt(0)->runCount(), 3);
    EXPECT_EQ(bold.rowAt(0)->getRunAt(1)->getKind(), RunKind::Tab);
    EXPECT_EQ(bold.rowAt(0)->getRunAt(1)->getFontDescriptor().flags & 1, 1);
    TCol2 empty;
    // With no rows to go into, the tab makes the first one.
    EXPECT_TRUE(empty.insertTab(TCursor(0), 0));
    EXPECT_EQ(alignedRowsOf(empty), std::vector<std::string>{"\t"});
    // Text typed before a tab stands before it, typed after it after it.
    TCol2 typed;
    typed.setText(u"ab");
    ASSERT_TRUE(typed.insertTab(TCursor(0), 0));
    // Typing at 0 moves the tab to position 1, so position 2 is the first one behind it.
    EXPECT_TRUE(typed.insertText(TCursor(0), u"x"));
    EXPECT_TRUE(typed.insertText(TCursor(2), u"y"));
    EXPECT_EQ(textWithBreaks(typed), "x\tyab");
}

TEST(AlignedBody, HitsAndCarets)
{
    FixedWidthMeasuring measuring;
    const std::unique_ptr<TCol2> body = wrappedThreeRows();
    struct Hit {
        const char* name;
        FloatPoint point;
        std::int32_t position;
    };
    // The rows stand at 10-30, 30-50 and 50-70. Inside row 1, x 22 is in its third character,
    // which gives 5 + 2 = 7. Position 10 is both the end of row 1 and the start of row 2, so a
    // point right of the one and a point left of the other get the same answer.
    const Hit hits[] = {
        {"above the rows: the anchor row", {22, 2}, 2},
        {"inside row 1", {22, 35}, 7},
        {"beside the rows at row 1's height", {400, 35}, 10},
        {"left of row 2", {-30, 55}, 10},
        {"on the bottom edge of row 0", {12, 30}, 1},
        {"below the rows: the last row", {12, 900}, 11},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.name);
        TCursor out;
        body->hitTest(TCursor(0), h.point, out, false);
        EXPECT_EQ(out.x, h.position);
    }
    // Starts at a value no answer has, so the anchor found in it below was written by the call
    // even though it returned false.
    TCursor out(-1, -1);
    EXPECT_FALSE(body->hitTest(TCursor(4, 0), FloatPoint{0, 0}, out, false));
    EXPECT_EQ(out, TCursor(4, 0)) << "(0, 0) answers the anchor";

    struct Caret {
        std::int32_t position;
        FRect rect;
    };
    // The box of the character before the position (a sliver at a row's start); a row's
    // end position is the next row's start; past the end the last row has no run there.
    const Caret carets[] = {{0, {0, 10, 1, 30}}, {3, {20, 10, 30, 30}}, {5, {0, 30, 1, 50}},
                            {12, {10, 50, 20, 70}}, {14, {30, 50, 40, 70}}, {40, {0, 50, 0, 50}}};
    // Position 3 gives the box of the third character, 20-30. Position 5 is row 1's start and
    // gives a box 1 wide at its left edge. Position 40 gives a box without width at the last row's
    // left.
    for (const Caret& c : carets) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        // The caret's box depends on the position alone: an anchor in the first or the last row
        // must not change it.
        for (const std::int32_t anchorRow : {0, 2}) {
            FRect rect;
            std::int32_t lineHeight = 0;
            body->charRect(TCursor(0, anchorRow), TCursor(c.position), rect, lineHeight);
            EXPECT_EQ(rect, c.rect) << "anchor row " << anchorRow;
        }
    }
}

TEST(AlignedBody, RangesWordsAndSelections)
{
    FixedWidthMeasuring measuring;
    const std::unique_ptr<TCol2> body = wrappedThreeRows();
    struct Line {
        std::int32_t index;
        bool byRow;
        TSelection range;
    };
    // By row the wrapped rows count, by paragraph the whole text is a single line, 0-14. An index
    // past the last line gives the empty range 0-0.
    const Line lines[] = {{0, true, {0, 5}}, {1, true, {5, 10}}, {2, true, {10, 14}}, {3, true, {0, 0}},
                          {0, false, {0, 14}}, {1, false, {0, 0}}};
    for (const Line& l : lines) {
        SCOPED_TRACE(std::to_string(l.index) + (l.byRow ? " by row" : " by paragraph"));
        // Neither end is valid, so an index that finds no line must still set the range.
        TSelection range(-1, -1);
        body->lineRange(l.index, range, l.byRow);
        EXPECT_EQ(range, l.range);
    }
    TCol2 paragraphs;
    // Each paragraph's range includes its line end, so the empty third one is 6-7 and the next
    // starts at 7.
    paragraphs.setText(u"ab\ncd\n\nef");
    for (const Line& l : {Line{0, false, {0, 3}}, Line{1, false, {3, 6}}, Line{2, false, {6, 7}},
                          Line{3, false, {7, 9}}}) {
        TSelection range;
        paragraphs.lineRange(l.index, range, false);
        EXPECT_EQ(range, l.range) << "paragraph " << l.index;
    }

    // Each word's range holds its text, without separators between rows.
    ASSERT_EQ(body->wordCount(), 3);
    // Words are numbered from 1. Each is four letters and a blank after the one before, so they
    // start at 0, 5 and 10.
    for (std::int32_t n = 1; n <= 3; ++n) {
        TWWString word, text;
        TSelection range;
        ASSERT_TRUE(body->getWord(n, word, range));
        body->getRangeText(text, range);
        EXPECT_EQ(text, word) << "word " << n;
        EXPECT_EQ(range.start, 5 * (n - 1));
    }
    std::int32_t index = 0, offset = 0;
    EXPECT_TRUE(body->wordAt(TCursor(0), TCursor(11), index, offset, false));
    EXPECT_EQ(index, 3);

    std::vector<FRect> rects;
    body->selectionRects(TCursor(0), TSelection(3, 12), rects);
    // One box for each row touched: row 0 from its fourth character through the trailing blank,
    // which reaches past the bounds to 50, the whole of row 1, and the first two characters of row
    // 2.
    const std::vector<FRect> expected{{30, 10, 50, 30}, {0, 30, 50, 50}, {0, 50, 20, 70}};
    EXPECT_EQ(rects, expected);
}

TEST(AlignedBody, ReplaceRange)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* text;
        TSelection range;
        const char16_t* with;
        std::string result;
    };
    // A replaced range keeps the first row's line end even when it covers it: 1-4 of "ab\ncd"
    // takes "b" and "c" but the rows stay apart, and replacing all by nothing leaves "\n". At 2-2
    // the text goes in before the line end.
    const Case cases[] = {
        {"ab\ncd", {1, 4}, u"X", "aX\nd"}, // the first row takes the text, the next loses its part
        {"ab\ncd", {0, 5}, u"", "\n"},
        {"ab\ncd", {3, 5}, u"Y", "ab\nY"},
        {"ab\ncd", {2, 2}, u"Z", "abZ\ncd"},
        {"", {0, 0}, u"new", "new"}, // no rows: the last row's run takes the text
        {"a\tb", {1, 2}, u"X", "aXb"}, // a tab replaced by text
        {"a\tb", {0, 2}, u"X", "Xb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.range.start) + "-" + std::to_string(c.range.end));
        TCol2 body;
        TWWString text;
        UString::WidenString(text, TWString(c.text));
        // A tab in the case's text is a tab run.
        const std::size_t tab = text.find(u'\t');
        // The text is set without its tab, which is then inserted as a run at the same place:
        // "a\tb" becomes "ab" and a tab at 1.
        body.setText(tab == TWWString::npos ? text : text.substr(0, tab) + text.substr(tab + 1));
        if (tab != TWWString::npos) {
            ASSERT_TRUE(body.insertTab(TCursor(std::int32_t(tab)), 0));
        }
        EXPECT_TRUE(body.replaceRange(c.range, TWWString(c.with)));
        EXPECT_EQ(textWithBreaks(body), c.result);
    }
    // A deleted range takes the line end inside it; a row it leaves without runs goes at
    // the next layout, which joins what is left of the paragraph.
    struct Deleted {
        TSelection range;
        std::vector<std::string> rows;
        std::vector<std::string> laidOut;
    };
    // Unlike a replacement, a deletion does take the line end: 1-4 leaves "a" and "d" in two rows,
    // which the next layout makes one row "ad".
    for (const Deleted& d : {Deleted{{1, 4}, {"a", "d"}, {"ad"}}, Deleted{{2, 5}, {"ab", ""}, {"ab"}},
                             Deleted{{0, 3}, {"", "cd"}, {"cd"}}}) {
        SCOPED_TRACE(std::to_string(d.range.start) + "-" + std::to_string(d.range.end));
        TCol2 body;
        body.setText(u"ab\ncd");
        EXPECT_TRUE(body.deleteRange(d.range));
        EXPECT_EQ(alignedRowsOf(body), d.rows);
        // Wide enough for ten characters, so a joined paragraph stays in one row.
        body.setBounds(FRect{0, 0, 100, 100});
        body.measure(TLayoutParams{0, 0, 100, 100});
        EXPECT_EQ(alignedRowsOf(body), d.laidOut);
    }
}

TEST(AlignedBody, DrawingCountsNoSeparators)
{
    FixedWidthMeasuring measuring;
    RecordingArtist artist;
    DrawContext draw(&artist.artist);
    TCol2 body;
    body.setText(u"ab\ncde\nf");
    body.setBounds(FRect{0, 0, 100, 100});
    body.measure(TLayoutParams{0, 0, 100, 100});
    const TCursor anchor(0, 1);
    TTextRenderContext context(draw, AffineTransform2D(), FRect{0, 0, 100, 100}, &anchor, nullptr, true);
    // Row 0 skipped: its length with its line end, and no separator.
    EXPECT_EQ(body.skipRows(context, 0, body.rowCount()), 1);
    EXPECT_EQ(context.runOffset(), 3);
    body.drawRows(context, 1, 3);
    // 3 + 4 ("cde" and its line end) + 1 = 8, the body's length. A separator counted between rows
    // would shift the offsets of the runs that follow it.
    EXPECT_EQ(context.runOffset(), 8);
}

TEST(AlignedBody, BlockPlacedByVerticalAlignment)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t align;
        float firstTop;
    };
    // Two rows of 20 (40 in all) in a body 101 high: middle 50 - 20 = 30 lower, bottom 61.
    for (const Case& c : {Case{0, 0}, Case{1, 30}, Case{2, 61}, Case{7, 0}}) {
        SCOPED_TRACE("alignment " + std::to_string(c.align));
        TCol2 body;
        fillTwoRows(body);
        body.setVAlign(c.align);
        body.setBounds(FRect{0, 0, 100, 101});
        // The parameters are left at their defaults; the block is placed within the bounds set
        // above. Alignment 7 is none of the known ones and leaves the block at the top.
        body.measure(TLayoutParams{});
        ASSERT_EQ(body.rowAt(0)->getRowHeight() + body.rowAt(1)->getRowHeight(), 40u);
        EXPECT_EQ(body.rowAt(0)->getPosition().y, c.firstTop);
        EXPECT_EQ(body.rowAt(1)->getPosition().y, c.firstTop + 20);
        EXPECT_EQ(body.rowAt(1)->getRunAt(0)->bounds().top, c.firstTop + 20) << "the runs move too";
    }
}

// Compares the written bytes with those of a separate writer, then reads them back. The record
// begins with a row of alignment 0 without runs, ahead of the two the body has, yet reading gives
// two rows again.
TEST(AlignedBodyRecord, WrittenAsTheIndependentWriterWritesIt)
{
    FixedWidthMeasuring measuring;
    TCol2 body;
    body.setText(u"ab\ncd");
    body.rowAt(0)->setHorizontalAlignment(2);
    body.rowAt(1)->setHorizontalAlignment(1);
    body.setVAlign(2);
    RunRecordFile file;
    file.addFont(body.getDefaultFontDesc());
    file.addStyle(body.getDefaultTextStyle());
    // The fonts and styles must be in the file object before the body is written; the same object
    // then serves for reading.
    body.registerFontAndStyle(file);
    MemStorage out;
    body.Write(file, out);
    EXPECT_EQ(hexOf(out.buffer()),
              recordsTool({"body --valign 2 'row --halign 0' \"row --halign 2 'run --newline ab'\" "
                           "\"row --halign 1 'run cd'\""})
                  .at(0));
    // Read back, each row keeps its alignment; a truncated record fails as a corrupt file.
    MemStorage in(out.buffer(), false);
    TCol2 back;
    back.Read(file, in);
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(back.rowAt(0)->horizontalAlignment(), 2);
    EXPECT_EQ(back.rowAt(1)->horizontalAlignment(), 1);
    EXPECT_EQ(back.getVAlign(), 2);
    // The cuts lose the last byte, which holds the vertical alignment, then one more, and last
    // nearly everything, so reading has to fail at different depths.
    for (std::size_t cut : {out.buffer().size() - 1, out.buffer().size() - 2, std::size_t(5)}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        MemStorage truncated(out.buffer().substr(0, cut), false);
        TCol2 broken;
        EXPECT_THROW(broken.Read(file, truncated), IException);
    }
}

TEST(AlignedBodyRecord, VerticalAlignmentAfterTheBody)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t stored;
        std::int32_t read;
    };
    // Any value is stored as it is, but 9 is no known alignment and reads back as 0, the top.
    for (const Case& c : {Case{2, 2}, Case{1, 1}, Case{0, 0}, Case{9, 0}}) {
        SCOPED_TRACE("alignment " + std::to_string(c.stored));
        TCol2 body;
        fillTwoRows(body);
        body.setVAlign(c.stored);
        RunRecordFile file;
        body.registerFontAndStyle(file);
        MemStorage out;
        body.Write(file, out);
        // The alignment is the record's last byte, behind all of the rows.
        EXPECT_EQ(out.buffer().back(), char(c.stored));
        MemStorage in(out.buffer(), false);
        TCol2 back;
        back.Read(file, in);
        EXPECT_EQ(back.getVAlign(), c.read);
        EXPECT_EQ(back.length(), 5);
        // Reading must take that last byte too, or whatever follows the body in a larger record
        // would be read one byte off.
        EXPECT_EQ(in.position(), in.size()) << "the whole record read";
    }
}

} // namespace
} // namespace RichTextTest
