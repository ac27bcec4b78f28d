// Cursors, ranges, the layout record and the run base.
#include "RichTextDoubles.h"
#include "richtext/TBase.h"
#include "richtext/TText.h"

#include <gtest/gtest.h>

namespace RichTextTest {
namespace {

// In a TCursor x is the offset and y the line, and the line decides first: {9, 1} comes before {0,
// 2} despite its larger offset. Equal cursors are not less than each other.
TEST(TextPositions, CursorsOrderByLineThenOffset)
{
    struct Case {
        TCursor a, b;
        bool less;
    };
    const Case cases[] = {
        {{9, 1}, {0, 2}, true}, {{3, 2}, {2, 2}, false}, {{2, 2}, {3, 2}, true},
        {{0, 2}, {9, 1}, false}, {{4, 4}, {4, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.x) + "," + std::to_string(c.a.y) + " < " + std::to_string(c.b.x) + "," +
                     std::to_string(c.b.y));
        EXPECT_EQ(c.a < c.b, c.less);
    }
    const TCursor origin;
    EXPECT_EQ(origin, TCursor(0, 0));
}

TEST(TextPositions, RangesAreNotNormalised)
{
    const TSelection fromCursors(TCursor(7, 3), TCursor(2, 9));
    EXPECT_EQ(fromCursors, TSelection(7, 2));
    EXPECT_EQ(fromCursors.low(), 2);
    EXPECT_EQ(fromCursors.high(), 7);
    EXPECT_EQ(TSelection(), TSelection(0, 0));
    TSelection r(1, 2);
    // A negative end is stored as given, with no clamping.
    r.setEnd(-4);
    EXPECT_EQ(r, TSelection(1, -4));

    struct Case {
        TSelection range;
        TSelection extended;
    };
    // The larger end moves, whichever field holds it: {7, 3} extended by 2 becomes {9, 3}, and {3,
    // 7} becomes {3, 9}. When both are equal, the end moves.
    const Case cases[] = {{{7, 3}, {9, 3}}, {{3, 7}, {3, 9}}, {{4, 4}, {4, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        TSelection e = c.range;
        e.extendFarEnd(2);
        EXPECT_EQ(e, c.extended);
    }
}

TEST(TextPositions, OverlapsTakesEndsIncluded)
{
    struct Case {
        TSelection a, b;
        bool overlaps;
    };
    // The order of the operands matters for empty ranges. {3, 3} overlaps {3, 7}, because an empty
    // left range counts when it touches an end, yet {0, 3} does not overlap {3, 3}. Two filled
    // ranges that merely touch, {0, 3} and {3, 7}, do not overlap either.
    const Case cases[] = {
        {{3, 3}, {0, 3}, true},   {{3, 3}, {3, 7}, true},  {{3, 3}, {4, 7}, false}, {{0, 10}, {2, 4}, true},
        {{2, 4}, {0, 10}, true},  {{0, 3}, {3, 7}, false}, {{0, 5}, {3, 7}, true},  {{5, 0}, {7, 3}, true},
        {{2, 5}, {5, 2}, true},   {{4, 7}, {3, 3}, false}, {{0, 3}, {3, 3}, false}, {{3, 7}, {8, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("(" + std::to_string(c.a.start) + "," + std::to_string(c.a.end) + ") overlaps (" +
                     std::to_string(c.b.start) + "," + std::to_string(c.b.end) + ")");
        EXPECT_EQ(c.a.overlaps(c.b), c.overlaps);
        // Reversing either range changes nothing.
        EXPECT_EQ(TSelection(c.a.end, c.a.start).overlaps(TSelection(c.b.end, c.b.start)), c.overlaps);
    }
}

TEST(TextPositions, LayoutParamsDefaultToAllRowsAndTabUnitFive)
{
    const TLayoutParams params;
    EXPECT_EQ(params.firstRow, -1);
    EXPECT_EQ(params.tabUnit, 5);
    EXPECT_EQ(params.caller, nullptr);
    EXPECT_EQ((FRect{params.left, params.top, params.right, params.bottom}), FRect{});
}

TEST(TextPositions, ACopiedRunKeepsFlagsAndBoundsButNotItsOwner)
{
    FixedWidthMeasuring measuring;
    TText2 run(u"abc");
    TRun& base = run;
    EXPECT_FALSE(base.isReadOnly() || base.isMarked() || base.hasNewline() || base.hasTabs());
    EXPECT_EQ(base.bounds(), FRect{});
    TRunOwner owner;
    base.getOwner(owner);
    EXPECT_EQ(owner, TRunOwner{});

    base.setReadOnly(true);
    base.setMarked(true);
    base.setNewline(true);
    base.setTabs(true);
    base.setOwner(TRunOwner{7, 9});
    base.measure(TLayoutParams{});
    base.setPosition({5.0f, 6.0f});
    EXPECT_EQ(base.bounds(), (FRect{5.0f, 6.0f, 35.0f, 26.0f}));

    // The clone takes flags and bounds but starts with an empty owner, while the original's owner
    // stays {7, 9}.
    const std::unique_ptr<TRun> copy = base.clone();
    EXPECT_TRUE(copy->isReadOnly() && copy->isMarked() && copy->hasNewline() && copy->hasTabs());
    EXPECT_EQ(copy->bounds(), base.bounds());
    copy->getOwner(owner);
    EXPECT_EQ(owner, TRunOwner{});
    base.getOwner(owner);
    EXPECT_EQ(owner, (TRunOwner{7, 9}));
    EXPECT_EQ(copy->wordCount(), 0);

    TText2 assigned;
    assigned.setOwner(TRunOwner{1, 2});
    // Assignment clears the owner: the target neither keeps its {1, 2} nor takes over {7, 9} from
    // the source.
    assigned = run;
    assigned.getOwner(owner);
    EXPECT_EQ(owner, TRunOwner{});
    EXPECT_TRUE(assigned.isMarked());
}

TEST(TextPositions, BaseTextIsTheRangeThroughTheEnd)
{
    // getText of the base asks for (0, length + 1): the whole text, clamped.
    TText2 run(u"abc");
    // The newline is a flag on the run and adds no character to the text returned below.
    run.setNewline(true);
    TWWString out;
    // The qualified name calls the base's own version, even if a derived class overrides it.
    run.TBase::getText(out);
    EXPECT_EQ(out, u"abc");
}

} // namespace
} // namespace RichTextTest
