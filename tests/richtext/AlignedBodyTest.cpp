// The aligned body's position space: no separators between rows, a line end is
// a character of its row, an emptied row stays, and text set with CR LF.
#include "RichTextDoubles.h"
#include "foundation/MemStorage.h"
#include "richtext/RunRecordFile.h"
#include "richtext/TCol2.h"
#include "richtext/TRow2.h"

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
    EXPECT_EQ(body.length(), 5);
    struct Case {
        std::int32_t position;
        std::int32_t row;
        TSelection extent;
    };
    const Case cases[] = {{0, 0, TSelection(0, 3)}, {2, 0, TSelection(0, 3)}, {3, 1, TSelection(3, 5)},
                          {5, 1, TSelection(3, 5)}, {40, 1, TSelection(3, 5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        TSelection extent;
        EXPECT_EQ(body.rowIndexOf(TCursor(c.position), &extent), c.row);
        EXPECT_EQ(extent, c.extent);
    }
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
        ASSERT_TRUE(body.deleteChar(TCursor(3)));
        ASSERT_TRUE(body.deleteChar(TCursor(3)));
        ASSERT_EQ(body.rowCount(), 3);
        std::vector<TRow*> rows;
        std::vector<TSelection> extents;
        body.rowsInRange(rows, extents, c.range);
        std::vector<std::int32_t> indexes;
        for (TRow* row : rows)
            indexes.push_back(body.indexOfRow(row));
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
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        TCol2 body;
        body.setText(u"old");
        body.setText(TWWString(c.text));
        std::vector<std::u16string> rows;
        for (std::int32_t i = 0; i < body.rowCount(); ++i) {
            TWWString text;
            body.rowAt(i)->getText(text);
            const TRun* last = body.rowAt(i)->getRunAt(-1);
            rows.push_back(std::u16string(text.view()) + (last && last->hasNewline() ? u"|" : u""));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(body.isLayoutDirty());
    }

    TCol2 body;
    fillTwoRows(body);
    EXPECT_TRUE(body.deleteChar(TCursor(2))) << "the line end";
    EXPECT_EQ(body.length(), 4);
    EXPECT_TRUE(body.deleteChar(TCursor(0)));
    EXPECT_TRUE(body.deleteChar(TCursor(0)));
    ASSERT_EQ(body.rowCount(), 2) << "an emptied row stays";
    EXPECT_EQ(body.rowAt(0)->runCount(), 1);
    EXPECT_EQ(body.rowAt(0)->length(), 0);
    EXPECT_EQ(body.length(), 2);

    TCol2 aligned;
    aligned.setVAlign(2);
    EXPECT_EQ(aligned.getVAlign(), 2);
    EXPECT_TRUE(aligned.isLayoutDirty());
    EXPECT_EQ(aligned.clone()->getVAlign(), 2);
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
        body.measure(TLayoutParams{});
        ASSERT_EQ(body.rowAt(0)->getRowHeight() + body.rowAt(1)->getRowHeight(), 40u);
        EXPECT_EQ(body.rowAt(0)->getPosition().y, c.firstTop);
        EXPECT_EQ(body.rowAt(1)->getPosition().y, c.firstTop + 20);
        EXPECT_EQ(body.rowAt(1)->getRunAt(0)->bounds().top, c.firstTop + 20) << "the runs move too";
    }
}

TEST(AlignedBodyRecord, VerticalAlignmentAfterTheBody)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t stored;
        std::int32_t read;
    };
    for (const Case& c : {Case{2, 2}, Case{1, 1}, Case{0, 0}, Case{9, 0}}) {
        SCOPED_TRACE("alignment " + std::to_string(c.stored));
        TCol2 body;
        fillTwoRows(body);
        body.setVAlign(c.stored);
        RunRecordFile file;
        body.registerFontAndStyle(file);
        MemStorage out;
        body.Write(file, out);
        EXPECT_EQ(out.buffer().back(), char(c.stored));
        MemStorage in(out.buffer(), false);
        TCol2 back;
        back.Read(file, in);
        EXPECT_EQ(back.getVAlign(), c.read);
        EXPECT_EQ(back.length(), 5);
        EXPECT_EQ(in.position(), in.size()) << "the whole record read";
    }
}

} // namespace
} // namespace RichTextTest
