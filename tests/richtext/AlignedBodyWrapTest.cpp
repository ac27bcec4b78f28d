// The aligned body's wrapper on characters 10 wide: the order of its decisions
// (normal, carry, back-up), long words, line ends, tabs, each row's alignment
// from its paragraph, and that it ends at every width.
#include "AlignedBodyTools.h"
#include "RichTextDoubles.h"
#include "richtext/TRow2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace RichTextTest {
namespace {

// Each case goes through alignedBodyOf, so its rows come from one measure of freshly appended
// runs, one run a piece. The bold pieces keep neighbouring runs different, which the carry and
// back-up cases need: as the last case shows, equal neighbours wrap as if they were one run.
TEST(AlignedBodyWrap, DecisionOrder)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        float width;
        std::vector<AlignedPiece> pieces;
        std::vector<std::string> rows;
    };
    // A width ending in 5 falls between two characters, so no case hangs on an exact fit: 45 holds
    // four, 75 seven. In "spaceless runs go down first", "ab cd" and "ef" fill 70 and the "g"
    // would reach 80. No space stands before "ghij" or in "ef", so the break goes back to the one
    // in "ab cd". The next row starts with "cd", takes seven characters, "cdefghi", and leaves
    // "j".
    const Case cases[] = {
        {"a word longer than the width is cut where it stops fitting", 45, {{u"abcdefgh"}}, {"abcd", "efgh"}},
        {"a run is cut after its last space that fits", 45, {{u"ab cd ef"}}, {"ab ", "cd ", "ef"}},
        {"spaces at the end of a full row stay on it", 45, {{u"abcd      efg"}}, {"abcd      ", "efg"}},
        {"carry: the next run's leading spaces stay too", 45, {{u"abc  "}, boldPiece(u"   de")}, {"abc     ", "de"}},
        {"back-up: a run ending in its space stays whole", 45, {{u"ab "}, boldPiece(u"cdef")}, {"ab ", "cdef"}},
        {"back-up: the last word moves down", 65, {{u"ab cd"}, boldPiece(u"efgh")}, {"ab ", "cdefgh"}},
        {"back-up: spaceless runs go down first", 75, {{u"ab cd"}, boldPiece(u"ef"), {u"ghij"}},
         {"ab ", "cdefghi", "j"}},
        {"nothing fits: an empty row takes the whole run", 5, {{u"ab"}, boldPiece(u"cd")}, {"ab", "cd"}},
        {"a line end starts a row", 45, {lineEnd(u"ab"), {u"cd"}}, {"ab|", "cd"}},
        {"after a last line end an empty row", 45, {lineEnd(u"ab")}, {"ab|", ""}},
        {"spaces before a line end that do not fit", 45, {lineEnd(u"abcd   ")}, {"abcd   ", "|", ""}},
        {"a tab between text", 100, {{u"ab"}, tabPiece(), {u"c"}}, {"ab\tc"}},
        {"a tab that starts on a full row stays on it", 45, {{u"abcd"}, tabPiece(), {u"e"}}, {"abcd\t", "e"}},
        {"equal neighbours wrap as one run", 45, {{u"ab "}, {u"cd ef"}}, {"ab ", "cd ", "ef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TCol2> body = alignedBodyOf(c.pieces, c.width);
        EXPECT_EQ(alignedRowsOf(*body), c.rows);
        EXPECT_FALSE(body->isLayoutDirty());
        // Wrapped again from its own rows, the body stays as it is.
        const std::vector<std::string> once = alignedRowsOf(*body);
        // The layout is clean at this point, so measure alone might keep the rows and the
        // comparison would prove nothing. The second wrap starts from rows already split, which
        // must join again before they are cut.
        body->invalidateWrap();
        body->measure(alignedArea(c.width));
        EXPECT_EQ(alignedRowsOf(*body), once);
    }
}

TEST(AlignedBodyWrap, RowsTakeTheAlignmentOfTheirParagraphsFirstRow)
{
    FixedWidthMeasuring measuring;
    TCol2 body;
    body.setText(u"aaaa bbbb cccc\nxx");
    // Before the first measure the body has one row a line, so row 1 is "xx" here. After wrapping
    // at 45 it is row 3, behind the three rows made from the first line, and row 1 is "bbbb ".
    body.rowAt(0)->setHorizontalAlignment(2);
    body.rowAt(1)->setHorizontalAlignment(1);
    body.setBounds(FRect{0, 0, 45, 1000});
    body.measure(alignedArea(45));
    EXPECT_EQ(alignedRowsOf(body), (std::vector<std::string>{"aaaa <2", "bbbb <2", "cccc|<2", "xx<1"}));
    // A later row of a paragraph does not decide.
    body.rowAt(1)->setHorizontalAlignment(0);
    // The 0 just set on "bbbb " is overwritten by the re-wrap, which takes the 2 of "aaaa " for
    // the whole paragraph. An alignment meant to last has to be set on the paragraph's first row.
    body.invalidateWrap();
    body.measure(alignedArea(45));
    EXPECT_EQ(alignedRowsOf(body), (std::vector<std::string>{"aaaa <2", "bbbb <2", "cccc|<2", "xx<1"}));
    // Centred in the area 45 wide: "xx" (20) starts at int(22.5 - 10) = 12; "cccc" (40) right-aligned at 5.
    EXPECT_EQ(body.rowAt(3)->getRunAt(0)->bounds().left, 12);
    EXPECT_EQ(body.rowAt(2)->getRunAt(0)->bounds().left, 5);
}

TEST(AlignedBodyWrap, TabsAtTheirStopsInAlignedRows)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t align;
        std::vector<float> lefts; // "ab", the tab, "c"
        float tabRight;
    };
    // "ab" (20), a tab to the stop at 50 (30), "c" (10): 60 of content in 200.
    // Centred it starts at 70 (tab from 90 to the stop at 100), right-aligned at 140.
    for (const Case& c : {Case{0, {0, 20, 50}, 50}, Case{1, {70, 90, 100}, 100}, Case{2, {140, 160, 200}, 200}}) {
        // The 60 of content is counted with the row starting at 0, and the tab is then fitted
        // again from where the shift puts it. Right-aligned, "ab" ends at 160 and the next stop is
        // 200, so the tab grows from 30 to 40 and "c" starts at the area's right edge.
        SCOPED_TRACE("alignment " + std::to_string(c.align));
        const std::unique_ptr<TCol2> body = alignedBodyOf({{u"ab"}, tabPiece(), {u"c"}}, 200);
        body->rowAt(0)->setHorizontalAlignment(c.align);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE("placement " + std::to_string(pass + 1) + " (the same each time)");
            // alignedBodyOf has already measured the row with alignment 0, so it must be marked
            // dirty to be placed with the new one. The second pass starts from a tab already
            // resized by the first and must not shift the row again.
            body->invalidateFrom(0);
            body->measure(alignedArea(200));
            TRow& row = *body->rowAt(0);
            ASSERT_EQ(row.runCount(), 3);
            std::vector<float> lefts;
            for (std::int32_t i = 0; i < 3; ++i)
                lefts.push_back(row.getRunAt(i)->bounds().left);
            EXPECT_EQ(lefts, c.lefts);
            EXPECT_EQ(row.getRunAt(1)->bounds().right, c.tabRight);
        }
    }
}

TEST(AlignedBodyWrap, EndsAtEveryWidth)
{
    FixedWidthMeasuring measuring;
    const std::vector<AlignedPiece> pieces{{u"a  longerwordthanmost   "}, boldPiece(u"   x y"), tabPiece(),
                                           lineEnd(u" zz  "), {u"          "}, tabPiece(),
                                           boldPiece(u"incomprehensibilities")};
    // The expected text has "\t" for a tab and "\n" for a line end, as textWithBreaks writes them.
    // Rows made by wrapping alone must add nothing to it. Copying char16_t to char works because
    // the pieces are ASCII.
    std::string all;
    for (const AlignedPiece& piece : pieces)
        all += std::string(piece.text.begin(), piece.text.end()) + (piece.tab ? "\t" : "") +
               (piece.newline ? "\n" : "");
    // At widths 1 and 8 not even one character fits, which is where a wrapper that takes nothing
    // into a row would loop for good. The text has 69 positions with its tabs and line end, so 80
    // rows leave room for about one row a character.
    for (float width = 1; width <= 300; width += 7) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::unique_ptr<TCol2> body = alignedBodyOf(pieces, width);
        EXPECT_EQ(textWithBreaks(*body), all) << "no character lost or added";
        EXPECT_LE(body->rowCount(), 80);
    }
}

// Seeded edits with tabs, formats and deleted ranges besides typing: the text keeps
// one position a character, and a layout that keeps unchanged paragraphs gives the
// rows a complete re-wrap gives. The seed is printed; TW_TEST_SEED replays it.
TEST(AlignedBodyWrap, SeededEditsWithTabsAndFormats)
{
    FixedWidthMeasuring measuring;
    const char* fixed = std::getenv("TW_TEST_SEED");
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (TW_TEST_SEED=%u replays)\n", seed, seed);
    // One generator feeds all 300 sequences, so a seed replays only from the start of the test.
    // Adding, removing or reordering draws changes what every old seed stands for.
    std::mt19937 random(seed);
    // Gives 0 to n - 1, and 0 for an n of 0 or less, which keeps the modulo from dividing by zero.
    auto below = [&](std::int32_t n) { return n <= 0 ? 0 : std::int32_t(random() % std::uint32_t(n)); };
    const std::u16string words[] = {u"a", u"bb ", u"ccc", u"  ", u"dddd dd", u"eeeeeeeeeeeeeee", u" f"};
    for (int sequence = 0; sequence < 300; ++sequence) {
        const float width = float(10 + below(120));
        // Both bodies get the same edits. The first is only measured after each one and may keep
        // unchanged paragraphs, the second is wrapped anew each time and serves as the reference.
        TCol2 kept, complete;
        for (TCol2* body : {&kept, &complete})
            body->setBounds(FRect{0, 0, width, 1000});
        for (int step = 0; step < 25; ++step) {
            const std::int32_t n = kept.length();
            // With n = 4, p runs from 0 to 5 and q up to 5 beyond p, so positions past the end and
            // empty ranges come up too.
            const std::int32_t p = below(n + 2), q = p + below(6);
            const std::int32_t op = below(8);
            // The word is drawn even for an edit that does not use it, so each step takes four
            // draws whatever the edit is.
            const std::u16string word = words[below(std::int32_t(std::size(words)))];
            // Built before the edit, so "after" shows the text the edit was applied to.
            std::string trace = "width " + std::to_string(width) + " op " + std::to_string(op) + " at " +
                                std::to_string(p) + " after " + textWithBreaks(kept);
            for (TCol2* body : {&kept, &complete}) {
                if (op == 0 || op == 1)
                    body->insertText(TCursor(p), TWWString(word));
                else if (op == 2)
                    body->insertTab(TCursor(p), 0);
                else if (op == 3)
                    body->insertLineBreak(TCursor(p));
                else if (op == 4)
                    body->deleteChar(TCursor(p));
                else if (op == 5)
                    body->deleteRange(TSelection(p, q));
                else if (op == 6)
                    body->setBold(TSelection(p, q), true);
                else
                    body->replaceRange(TSelection(p, q), TWWString(word));
            }
            kept.measure(alignedArea(width));
            complete.invalidateWrap();
            complete.measure(alignedArea(width));
            const std::string text = textWithBreaks(kept);
            ASSERT_EQ(std::int32_t(text.size()), kept.length()) << trace; // all ASCII
            ASSERT_EQ(alignedRowsOf(kept), alignedRowsOf(complete)) << trace;
            // A row's start must be the sum of the lengths before it: rows of 3 and 5 positions
            // start at 0 and 3, and the next at 8. This catches starts left stale behind a kept
            // paragraph.
            std::int32_t start = 0;
            for (std::int32_t i = 0; i < kept.rowCount(); ++i) {
                ASSERT_EQ(kept.rowStart(i), start) << trace;
                start += kept.rowAtOrNull(i)->length();
            }
        }
    }
}

} // namespace
} // namespace RichTextTest
