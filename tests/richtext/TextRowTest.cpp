// Rows of runs on the renderer whose characters are 10 wide and whose "I" is
// 20 high (ascent 15, descent 5): positions, merging, isolating ranges, typing,
// format states, heights, baselines, hits, words, line breaks and wrapping.
#include "RichTextDoubles.h"
#include "foundation/UString.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow.h"
#include "scenegraph/NodeOwner.h"
#include "visuals/AVisual.h"

#include <gtest/gtest.h>

#include <functional>

namespace RichTextTest {
namespace {

// One run of a row under test: its text, bold or not, whether it ends its line.
struct RowRunSpec {
    // An aggregate, so a case can write {u"cd", true} and leave out what keeps its default.
    const char16_t* text;
    bool bold = false;
    bool newline = false;
};

std::unique_ptr<TText> styledRun(const RowRunSpec& spec)
{
    auto run = std::make_unique<TText>(spec.text);
    run->setBold(spec.bold);
    run->setNewline(spec.newline);
    return run;
}

// The runs as given, laid out (nothing merges: they go in one by one at the end).
std::unique_ptr<TRow> rowWith(std::initializer_list<RowRunSpec> specs)
{
    auto row = std::make_unique<TRow>();
    // A position 1000 past the end puts every run last, in the order given. insertRun does not
    // merge, unlike appendRun, so neighbours of one format stay separate runs.
    for (const RowRunSpec& spec : specs)
        row->insertRun(TCursor(row->length() + 1000), styledRun(spec));
    // Gives the runs their sizes but no places; tests that check coordinates call layoutRuns
    // themselves.
    row->measure(TLayoutParams{});
    return row;
}

// "text[b][n]" for each run: b bold, n ends its line; a graphic is "X".
std::string describeRow(const TRow& row)
{
    std::string out;
    for (std::int32_t i = 0; i < row.runCount(); ++i) {
        const TRun& run = *row.getRunAt(i);
        TWWString text;
        // The display text of a graphic is "X", whatever its node is called. An empty run between
        // two others shows as nothing between two bars, as in "a||d[b][n]".
        run.getDisplayText(text);
        TWString narrow;
        UString::NarrowString(narrow, text);
        out += std::string(out.empty() ? "" : "|") + narrow.c_str();
        if (run.getFontDescriptor().flags & 1)
            out += "[b]";
        if (run.hasNewline())
            out += "[n]";
    }
    return out;
}

std::string describeRuns(const std::vector<std::unique_ptr<TRun>>& runs)
{
    // The runs are cloned into a scratch row because the vector keeps owning them, and inserted
    // rather than appended so that the description shows them unmerged.
    TRow holder;
    for (const auto& run : runs)
        holder.insertRun(TCursor(holder.length() + 1000), run->clone());
    return describeRow(holder);
}

NodeOwner rowPicture(float width, float height)
{
    auto* rect = new AVisualRect("Pic");
    // Takes ownership at once; the graphics made from this node hold its bare pointer, so the
    // owner must stay alive as long as their rows.
    NodeOwner owner(rect);
    rect->setDims(width, height, true);
    return owner;
}

TEST(TextRow, AppendingAndPrependingMergeRunsOfOneFormat)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = rowPicture(30, 20);
    using Build = std::function<void(TRow&)>;
    struct Case {
        const char* name;
        Build build;
        const char* expected;
    };
    // Two text runs join when their format is equal and the first does not end its line. An empty
    // run that ends a line is different: its format is dropped and only its line end passes to the
    // run before, so "ab" plus an empty bold line end gives "ab[n]".
    const Case cases[] = {
        {"same format", [](TRow& r) { r.appendRun(styledRun({u"ab"})); r.appendRun(styledRun({u"cd"})); }, "abcd"},
        {"the last ends its line",
         [](TRow& r) { r.appendRun(styledRun({u"ab", false, true})); r.appendRun(styledRun({u"cd"})); },
         "ab[n]|cd"},
        {"another format", [](TRow& r) { r.appendRun(styledRun({u"ab"})); r.appendRun(styledRun({u"cd", true})); },
         "ab|cd[b]"},
        {"an empty line end of another format",
         [](TRow& r) { r.appendRun(styledRun({u"ab"})); r.appendRun(styledRun({u"", true, true})); }, "ab[n]"},
        {"a graphic never merges",
         [&](TRow& r) { r.appendRun(styledRun({u"ab"})); r.appendRun(std::make_unique<TGraphic>(pic.get()));
                        r.appendRun(styledRun({u"cd"})); }, "ab|X|cd"},
        {"prepending the same format",
         [](TRow& r) { r.appendRun(styledRun({u"cd"})); r.prependRun(styledRun({u"ab"})); }, "abcd"},
        {"prepending a run that ends its line",
         [](TRow& r) { r.appendRun(styledRun({u"cd"})); r.prependRun(styledRun({u"ab", false, true})); },
         "ab[n]|cd"},
        {"prepending another format",
         [](TRow& r) { r.appendRun(styledRun({u"cd"})); r.prependRun(styledRun({u"ab", true})); }, "ab[b]|cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow row;
        c.build(row);
        EXPECT_EQ(describeRow(row), c.expected);
    }
}

TEST(TextRow, CollectRunsInRangeKeepsTheLaterRunOnABoundary)
{
    FixedWidthMeasuring measuring;
    // "ab" covers 0 to 2 and bold "cd" 2 to 4, so position 2 belongs to both as a boundary.
    const auto row = rowWith({{u"ab"}, {u"cd", true}});
    struct Case {
        // The span of each collected run in row positions, whole even when the range touches just
        // part of it: {1, 3} gives {0, 2} and {2, 4}.
        TSelection range;
        std::vector<TSelection> extents;
    };
    // An empty range on the boundary picks the later run, and one at the row's end picks the last.
    // {3, 1} reads like {1, 3}, and {5, 5} lies past the end and finds nothing.
    const Case cases[] = {{{2, 2}, {{2, 4}}}, {{0, 0}, {{0, 2}}},         {{4, 4}, {{2, 4}}},
                          {{1, 3}, {{0, 2}, {2, 4}}}, {{3, 1}, {{0, 2}, {2, 4}}}, {{0, 2}, {{0, 2}}},
                          {{2, 4}, {{2, 4}}}, {{5, 5}, {}},                {{0, 9}, {{0, 2}, {2, 4}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        std::vector<TRun*> runs;
        std::vector<TSelection> extents;
        row->collectRunsInRange(runs, extents, c.range);
        EXPECT_EQ(extents, c.extents);
        ASSERT_EQ(runs.size(), extents.size());
        // The row has two runs, so an extent that starts at 0 means the first and any other start
        // means the second.
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i], row->getRunAt(extents[i].start == 0 ? 0 : 1));
    }
}

TEST(TextRow, CutRunTextInItsFourCases)
{
    struct Case {
        TSelection range;
        std::int32_t kind;
        const char16_t* selected;
        const char16_t* after;
        // What the run keeps, compared for kinds 1 to 3. For kind 4 the run is checked against
        // "ab" instead.
        const char16_t* kept;
    };
    // The answer tells where the range lies. 1 takes the whole run, even if the range goes past
    // it; 2 starts at 0 and ends inside; 3 starts inside and ends exactly at 6, giving the text
    // back as the after part; 4 is the rest. {2, 9} therefore counts as 4, with its text in
    // selected, and {2, 6} as 3.
    const Case cases[] = {{{0, 6}, 1, u"abcdef", u"", u""},   {{0, 9}, 1, u"abcdef", u"", u""},
                          {{0, 2}, 2, u"ab", u"", u"cdef"},   {{2, 6}, 3, u"", u"cdef", u"ab"},
                          {{2, 4}, 4, u"cd", u"ef", u"abef"}, {{2, 9}, 4, u"cdef", u"", u"ab"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        TRow row;
        TText run(u"abcdef");
        // Filled with other text first, so an output that should be empty has to be cleared by the
        // call.
        TWWString selected(u"x"), after(u"y");
        EXPECT_EQ(row.cutRunText(run, c.range, selected, after), c.kind);
        EXPECT_EQ(selected, TWWString(c.selected));
        EXPECT_EQ(after, TWWString(c.after));
        // Case 4 deletes from the range start to the run's end: the after text is the caller's.
        EXPECT_EQ(run.getTextString(), TWWString(c.kind == 4 ? u"ab" : c.kept));
    }
}

TEST(TextRow, IsolateRangeMakesTheRangeOneRun)
{
    FixedWidthMeasuring measuring;
    struct Case {
        TSelection range;
        const char* expected;
        const char* answer;
        // A range from 0 reuses the first run's object, while a start further in answers with
        // another one. Callers may not assume that a run pointer they hold is the isolated run.
        bool answerIsFirstRun;
    };
    // The isolated run takes the format where the range starts. For {1, 5}, "bc" is cut from bold
    // "abc", then "de" is taken out of the plain run and joined to it, so "bcde" is bold. The
    // empty bold run is what was left behind the cut. A range that already matches a run, such as
    // {3, 6}, changes nothing.
    const Case cases[] = {
        {{0, 5}, "abcde[b]|f", "abcde[b]", true},
        {{1, 5}, "a[b]|bcde[b]|[b]|f", "bcde[b]", false},
        {{3, 6}, "abc[b]|def", "def", false},
        {{0, 3}, "abc[b]|def", "abc[b]", true},
        {{4, 5}, "abc[b]|d|e|f", "e", false},
        {{0, 6}, "abcdef[b]", "abcdef[b]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        const auto row = rowWith({{u"abc", true}, {u"def"}});
        // Remembered before the call and used for comparing addresses only.
        TRun* first = row->getRunAt(0);
        TRun* answer = row->isolateRange(c.range);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(describeRow(*row), c.expected);
        // The row owns the answer, so a clone is put into a row of its own to be described.
        TRow alone;
        alone.insertRun(TCursor(0), answer->clone());
        EXPECT_EQ(describeRow(alone), c.answer);
        EXPECT_EQ(answer == first, c.answerIsFirstRun);
    }
    const auto row = rowWith({{u"abc", true}, {u"def"}});
    // The row is 6 characters long; a range wholly behind it yields null and leaves the runs
    // alone, so callers need a null check.
    EXPECT_EQ(row->isolateRange(TSelection(7, 9)), nullptr);
    EXPECT_EQ(describeRow(*row), "abc[b]|def");
}

TEST(TextRow, TypingGoesToARunThatTakesIt)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = rowPicture(30, 20);
    struct Case {
        const char* name;
        bool graphicFirst;
        std::int32_t at;
        const char* expected;
    };
    // A graphic cannot take characters. Typing at one goes to the front of the text that follows,
    // or into a new run when nothing follows: in "ab|X" position 3 is behind the graphic. A
    // position past the row falls back to the last run.
    const Case cases[] = {{"on a graphic, the text after it", true, 0, "X|xab"},
                          {"after a last graphic, a new run", false, 3, "ab|X|x"},
                          {"inside the text", false, 1, "axb|X"},
                          {"beyond the row: the last run", true, 9, "X|abx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow row;
        auto graphic = std::make_unique<TGraphic>(pic.get());
        if (c.graphicFirst) {
            row.appendRun(std::move(graphic));
            row.appendRun(styledRun({u"ab"}));
        } else {
            row.appendRun(styledRun({u"ab"}));
            row.appendRun(std::move(graphic));
        }
        // The position counts the graphic as one character, so the row is 3 long in both
        // arrangements.
        EXPECT_TRUE(row.insertChar(TCursor(c.at), u'x'));
        EXPECT_EQ(describeRow(row), c.expected);
    }
    const auto row = rowWith({{u"ab"}, {u"cd", true}});
    EXPECT_TRUE(row->insertText(TCursor(3), u"zz"));
    EXPECT_EQ(describeRow(*row), "ab|czzd[b]");
    // Position 2 is the end of "ab" and the start of "czzd"; the later run takes the text, so the
    // new character is bold.
    EXPECT_TRUE(row->insertText(TCursor(2), u"y"));
    EXPECT_EQ(describeRow(*row), "ab|yczzd[b]");
}

TEST(TextRow, FormatStatesCountOnlyRunsInsideTheRange)
{
    FixedWidthMeasuring measuring;
    const auto row = rowWith({{u"abc", true}, {u"def"}});
    // One call per run: each range matches a run exactly, so bold "abc" and plain "def" stay
    // apart.
    row->applyItalic(TSelection(0, 3), true);
    row->applyItalic(TSelection(3, 6), true);
    // Splits "def" into "d" and a read-only "ef", which is why the ranges below meet three runs.
    row->applyReadOnly(TSelection(4, 6), true);
    struct Case {
        TSelection range;
        // 0 means no run in the range has the format, 1 some of them and 2 all. {2, 4} meets "abc"
        // and "d": one of two is bold, both are italic, neither is read-only. The empty range {3,
        // 3} answers 0 throughout.
        std::int32_t bold, italic, readOnly;
    };
    // (3, 6) touches the bold run only at its end; (4, 6) is read-only after the isolation.
    const Case cases[] = {{{0, 6}, 1, 2, 1}, {{0, 3}, 2, 2, 0}, {{3, 6}, 0, 2, 1},
                          {{2, 4}, 1, 2, 0}, {{3, 3}, 0, 0, 0}, {{4, 6}, 0, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        EXPECT_EQ(row->getBoldState(c.range), c.bold);
        EXPECT_EQ(row->getItalicState(c.range), c.italic);
        EXPECT_EQ(row->getReadOnlyState(c.range), c.readOnly);
        EXPECT_EQ(row->getUnderlineState(c.range), 0);
        EXPECT_EQ(row->getStrikeThroughState(c.range), 0);
    }
    bool uniform = true;
    // With mixed fonts in the range the answer is the row's own descriptor and uniform turns
    // false; within one run it is that run's descriptor.
    EXPECT_EQ(row->getFontDescriptorInRange(TSelection(0, 6), uniform), row->rowFontDescriptor());
    EXPECT_FALSE(uniform);
    // uniform is still false from the call before, so the call has to set it to true itself.
    EXPECT_EQ(row->getFontDescriptorInRange(TSelection(1, 2), uniform).flags & 1, 1);
    EXPECT_TRUE(uniform);
}

TEST(TextRow, RowHeightIsTheTallestRunOrTheRoundedLineOfItsFont)
{
    FixedWidthMeasuring measuring;
    measuring.renderer().lineHeight = 20.4f;
    TRow empty;
    // An empty row has no run to measure and takes the line height of its own font, rounded up
    // from 20.4 to 21.
    EXPECT_EQ(empty.getRowHeight(), 21u);
    NodeOwner pic = rowPicture(30, 35);
    TRow row;
    row.appendRun(styledRun({u"ab"}));
    row.appendRun(std::make_unique<TGraphic>(pic.get()));
    row.measure(TLayoutParams{});
    EXPECT_EQ(row.getRowHeight(), 35u);
    // Without the graphic the text decides again. Its height is 20, the height of "I", and not the
    // 21 of the rounded line, which counts for an empty row.
    row.removeRunAt(1);
    EXPECT_EQ(row.getRowHeight(), 20u);
    // Starts as true so that the call must clear it: the last run does not end its line. The width
    // is two characters of 10.
    bool endsLine = true;
    EXPECT_EQ(row.getContentWidth(endsLine), 20);
    EXPECT_FALSE(endsLine);
}

// A run of a fixed height and descent.
class BaselineRun : public TText {
public:
    BaselineRun(std::int32_t height, std::int32_t descent) : TText(u"ab"), m_h(height), m_d(descent) { }
    std::int32_t getHeight() const override { return m_h; }
    // Keeps neighbouring test runs from joining, which would lose their separate heights.
    bool isMergeable() const override { return false; }
    // Ascent and descent add up to the height: 20 high with descent 4 has an ascent of 16.
    std::int32_t getLineMetrics(std::int32_t& ascent, std::int32_t& descent) override
    {
        ascent = m_h - m_d;
        descent = m_d;
        return m_h;
    }

private:
    std::int32_t m_h, m_d;
};

TEST(TextRow, LayoutRunsPutsEveryRunOnTheTallestRunsBaseline)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> runs; // height, descent
        std::vector<float> tops;
    };
    // The row's top is 5. A run 20 high with descent 4 puts the baseline at 5 + 16 = 21, so the
    // one 12 high with ascent 10 starts at 11. Without descent a run stands on the bottom instead:
    // 25 - 12 = 13. Of two equally tall runs the deeper descent wins: baseline 5 + 14 = 19, which
    // lifts the other one to 3, above the row's top.
    const Case cases[] = {
        {"20 high (descent 4) beside 12 high (descent 2)", {{20, 4}, {12, 2}}, {5, 11}},
        {"the other way round", {{12, 2}, {20, 4}}, {11, 5}},
        {"no descent: on the row's bottom", {{20, 4}, {12, 0}}, {5, 13}},
        {"two tall runs: the deeper descent", {{20, 4}, {20, 6}, {10, 1}}, {3, 5, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow row;
        for (const auto& [h, d] : c.runs) {
            auto run = std::make_unique<BaselineRun>(h, d);
            // The run must know its width before layoutRuns, which places each run at the end of
            // the one before.
            run->measure(TLayoutParams{});
            row.insertRun(TCursor(row.length() + 1000), std::move(run));
        }
        row.layoutRuns({8, 5});
        EXPECT_EQ(row.getPosition(), (FloatPoint{8, 5}));
        float x = 8;
        for (std::int32_t i = 0; i < row.runCount(); ++i) {
            EXPECT_EQ(row.getRunAt(i)->bounds().top, c.tops[std::size_t(i)]) << "run " << i;
            EXPECT_EQ(row.getRunAt(i)->bounds().left, x) << "run " << i;
            // Every run holds "ab", two characters of 10, whatever its height.
            x += 20;
        }
    }
}

TEST(TextRow, HitTestFindsTheRunUnderThePoint)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = rowPicture(30, 20);
    TRow row;
    row.appendRun(styledRun({u"ab"}));
    row.appendRun(std::make_unique<TGraphic>(pic.get()));
    row.appendRun(styledRun({u"cd", true}));
    row.measure(TLayoutParams{});
    row.layoutRuns({0, 0});
    // 'ab' 0-20, the graphic 20-51, 'cd' 51-71.
    struct Case {
        float x;
        // A position in the whole row, in which the graphic is one character and the row 5 long.
        std::int32_t position;
        bool hit;
    };
    // Within text the nearer character edge wins: x 4 gives 0 and x 6 gives 1. x 20, the end of
    // "ab", still belongs to that run. Points at x 0 and x 90 hit no run and answer with 5, the
    // row's length.
    const Case cases[] = {{0, 5, false}, {4, 0, true},   {6, 1, true},  {20, 2, true}, {30, 3, true},
                          {40, 4, true}, {52, 3, true},  {57, 4, true}, {70, 5, true}, {90, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x));
        TCursor out;
        EXPECT_EQ(row.hitTest(TCursor(0, 2), {c.x, 10}, out, false), c.hit);
        EXPECT_EQ(out.x, c.position);
    }
    TCursor out;
    // At (0, 0) the cursor that was passed in comes back unchanged, unlike the misses at height 10
    // above, which move it to the row's end.
    EXPECT_FALSE(row.hitTest(TCursor(3, 1), {0, 0}, out, false));
    EXPECT_EQ(out, TCursor(3, 1));
}

TEST(TextRow, CaretAndRangeRectangles)
{
    FixedWidthMeasuring measuring;
    const auto row = rowWith({{u"ab"}, {u"cd", true}});
    row->layoutRuns({8, 8});
    struct Case {
        std::int32_t position;
        FRect rect;
    };
    // The rectangle covers the character before the position, so its right edge is the caret.
    // Position 3 is behind "c", the third character: 8 + 20 = 28 to 38. Position 0 has no
    // character before it and position 9 is past the row; both give an empty rectangle at the
    // row's place.
    const Case cases[] = {{0, {8, 8, 8, 8}}, {1, {8, 8, 18, 28}}, {2, {18, 8, 28, 28}}, {3, {28, 8, 38, 28}},
                          {9, {8, 8, 8, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        FRect rect;
        std::int32_t lineHeight = 0;
        row->charRect(TCursor(0), TCursor(c.position), rect, lineHeight);
        EXPECT_EQ(rect, c.rect);
    }
    FRect range;
    // Characters 1 and 2 lie in different runs, and one rectangle spans them, from 8 + 10 to 8 +
    // 30.
    row->getRowRangeRect(TCursor(0), TSelection(1, 3), range);
    EXPECT_EQ(range, (FRect{18, 8, 38, 28}));
    // The range begins at the row's end and covers no character, so the rectangle left from the
    // call above must be reset.
    row->getRowRangeRect(TCursor(0), TSelection(4, 6), range);
    EXPECT_EQ(range, FRect{});
}

TEST(TextRow, WordsRunAcrossRunsButNotThroughAGraphic)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = rowPicture(30, 20);
    struct Word {
        // Word numbers start at 1; a number past the last word gives an empty text and the range
        // {0, 0}.
        std::int32_t n;
        const char16_t* text;
        TSelection range;
    };
    struct Case {
        const char* name;
        std::function<void(TRow&)> build;
        std::int32_t count;
        std::vector<Word> words;
    };
    // "hel" and "lo" join into one word although their formats differ. A graphic breaks the text,
    // and getWord numbers it as a word with its node's name, so "cd" is word 3, while wordCount
    // answers 1 for that row. The two results cannot be used as bounds for each other.
    const Case cases[] = {
        {"a word over two runs",
         [](TRow& r) { r.appendRun(styledRun({u"hel", true})); r.appendRun(styledRun({u"lo world"})); }, 2,
         {{1, u"hello", {0, 5}}, {2, u"world", {6, 11}}, {3, u"", {0, 0}}}},
        {"a graphic between words",
         [&](TRow& r) { r.appendRun(styledRun({u"ab"})); r.appendRun(std::make_unique<TGraphic>(pic.get()));
                        r.appendRun(styledRun({u"cd"})); }, 1,
         {{1, u"ab", {0, 2}}, {2, u"Pic", {2, 3}}, {3, u"cd", {3, 5}}}},
        {"hyphens alone are no word",
         [](TRow& r) { r.appendRun(styledRun({u"a -- b"})); }, 2, {{1, u"a", {0, 1}}, {2, u"b", {5, 6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRow row;
        c.build(row);
        EXPECT_EQ(row.wordCount(), c.count);
        for (const Word& w : c.words) {
            SCOPED_TRACE("word " + std::to_string(w.n));
            // Text and range start with wrong values, so a word that is not found must clear both.
            TWWString out(u"junk");
            TSelection range(7, 7);
            row.getWord(w.n, out, range);
            EXPECT_EQ(out, TWWString(w.text));
            EXPECT_EQ(range, w.range);
        }
    }
    const auto row = rowWith({{u"one two"}});
    // Both start at 5 to show that a call that answers false sets them to 0.
    std::int32_t count = 5, offset = 5;
    EXPECT_FALSE(row->wordAt(TCursor(0), TCursor(4), count, offset, false));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(offset, 0);
    count = 0;
    EXPECT_TRUE(row->wordAt(TCursor(0), TCursor(6), count, offset, false));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(offset, 1);
}

TEST(TextRow, EditsThroughTheRow)
{
    FixedWidthMeasuring measuring;
    using Edit = std::function<bool(TRow&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool answer;
        const char* expected;
    };
    // Positions 0 to 2 are "ab" and 2 to 4 bold "cd". deleteRange works on the isolated range, so
    // cutting 1 to 3 leaves an empty run between "a" and "d". The replacement text takes the
    // format where the range starts, here plain.
    const Case cases[] = {
        {"deleteChar at a boundary takes the next run's first", [](TRow& r) { return r.deleteChar(TCursor(2)); },
         true, "ab|d[b][n]"},
        {"deleteChar beyond the row", [](TRow& r) { return r.deleteChar(TCursor(9)); }, false, "ab|cd[b][n]"},
        {"deleteRange across runs: the empty cut stays", [](TRow& r) { return r.deleteRange(TSelection(1, 3)); },
         true, "a||d[b][n]"},
        {"deleteRange beyond the row", [](TRow& r) { return r.deleteRange(TSelection(7, 9)); }, false,
         "ab|cd[b][n]"},
        {"replaceRange across runs", [](TRow& r) { return r.replaceRange(TSelection(1, 3), u"XY"); }, true,
         "a|XY||d[b][n]"},
        {"deleteRange of a whole run takes its line end too", [](TRow& r) { return r.deleteRange(TSelection(2, 4)); },
         true, "ab"},
        {"deleteLastChar", [](TRow& r) { return r.deleteLastChar(); }, true, "ab|c[b][n]"},
        {"appendText", [](TRow& r) { return r.appendText(u"!"); }, true, "ab|cd![b][n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh row for every case, as the edits change it.
        const auto row = rowWith({{u"ab"}, {u"cd", true, true}});
        EXPECT_EQ(c.edit(*row), c.answer);
        EXPECT_EQ(describeRow(*row), c.expected);
    }
    // An emptied text run leaves its format to the row, which an empty row's typing takes.
    const auto row = rowWith({{u"a", true}});
    // Deleting the only character removes the run as well. Its bold has to pass to the row first,
    // or the text typed next would come out plain.
    EXPECT_TRUE(row->deleteChar(TCursor(0)));
    EXPECT_EQ(row->runCount(), 0);
    EXPECT_EQ(row->rowFontDescriptor().flags & 1, 1);
    EXPECT_TRUE(row->replaceRange(TSelection(0, 0), u"z"));
    EXPECT_EQ(describeRow(*row), "z[b]");
    // Emptied by deleteChar, a run hands its line end to the run before it.
    const auto lineEnd = rowWith({{u"ab"}, {u"c", true, true}});
    // Compare deleteRange over a whole run above, which drops the line end together with the run.
    EXPECT_TRUE(lineEnd->deleteChar(TCursor(2)));
    EXPECT_EQ(describeRow(*lineEnd), "ab[n]");
    // A copy drops the empty runs that end no line.
    const auto withEmpty = rowWith({{u"abc", true}, {u"def"}});
    withEmpty->isolateRange(TSelection(1, 5));
    EXPECT_EQ(describeRow(*withEmpty), "a[b]|bcde[b]|[b]|f");
    // The row itself keeps its empty run; it is the clone that comes out with three.
    EXPECT_EQ(describeRow(*withEmpty->clone()), "a[b]|bcde[b]|f");
}

TEST(TextRow, LineBreaksEndTheLineOnceEach)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        bool newline;
        const char* expected;
    };
    // "\r\n" is one break, but "\n\r" is two, so it leaves an empty line between. A break at the
    // very end adds no empty run after it. With newline set, the last piece keeps the run's own
    // line end, as in "a[n]|b[n]".
    const Case cases[] = {{u"a\rb", false, "a[n]|b"},         {u"a\r\nb", false, "a[n]|b"},
                          {u"a\nb", false, "a[n]|b"},         {u"a\r", false, "a[n]"},
                          {u"\r\n", false, "[n]"},            {u"a\r\rb", false, "a[n]|[n]|b"},
                          {u"a\n\rb", false, "a[n]|[n]|b"},   {u"a\rb", true, "a[n]|b[n]"},
                          {u"plain", false, "plain"}};
    for (const Case& c : cases) {
        // The trace is described from a throwaway row, before the row under test is split.
        SCOPED_TRACE(describeRow(*rowWith({{c.text, false, c.newline}})));
        const auto row = rowWith({{c.text, false, c.newline}});
        row->splitAtLineBreaks();
        std::string shown = describeRow(*row);
        EXPECT_EQ(shown, c.expected);
    }
    const auto row = rowWith({{u"a\tb"}, {u"c", true}});
    // Marks the runs whose text has a tab; "c" has none and stays unmarked.
    row->markTabRuns();
    EXPECT_TRUE(row->getRunAt(0)->hasTabs());
    EXPECT_FALSE(row->getRunAt(1)->hasTabs());
}

// --- Wrapping.

TEST(TextRowWrap, WrapToWidthKeepsWhatFitsAndMovesTheRest)
{
    FixedWidthMeasuring measuring;
    NodeOwner wide = rowPicture(80, 20);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TRow>()> build;
        float width;
        const char* kept;
        const char* overflow;
    };
    // Characters are 10 wide, so "aaa " and "bbb" need 70 of 60 and the second run moves whole. At
    // 35 three characters of "abcdefgh" fit, and the cut falls inside the word. At 5 not even one
    // fits, and the whole first run stays; a row must keep something, since the next row would be
    // no wider.
    const Case cases[] = {
        {"'aaa ' + 'bbb' at 60: 'bbb' moves whole", [] { return rowWith({{u"aaa "}, {u"bbb", true}}); }, 60,
         "aaa ", "bbb[b]"},
        {"one run splits after its last break", [] { return rowWith({{u"aaa bbb"}}); }, 60, "aaa ", "bbb"},
        {"a line end with runs after it: they move although they fit",
         [] { return rowWith({{u"ab", false, true}, {u"cd", true}}); }, 500, "ab[n]", "cd[b]"},
        {"the runs before fill the width exactly", [] { return rowWith({{u"aaaaaa"}, {u"b", true}}); }, 60,
         "aaaaaa", "b[b]"},
        {"filled exactly before a line end",
         [] { return rowWith({{u"aaaaaa"}, {u"b", true, true}, {u"c"}}); }, 60, "aaaaaa", "b[b][n]|c"},
        {"a word wider than the row at its start is cut", [] { return rowWith({{u"abcdefgh"}}); }, 35, "abc",
         "defgh"},
        {"a first character wider than the row stays", [] { return rowWith({{u"ab"}, {u"c", true}}); }, 5, "ab",
         "c[b]"},
        {"a graphic wider than the row stays at its start",
         [&] {
             auto row = std::make_unique<TRow>();
             row->appendRun(std::make_unique<TGraphic>(wide.get()));
             row->appendRun(styledRun({u"cd"}));
             // Built by hand rather than by rowWith, so the sizes that wrapping relies on have to
             // be measured here.
             row->measure(TLayoutParams{});
             return row;
         },
         50, "X", "cd"},
        {"everything fits", [] { return rowWith({{u"ab"}, {u"cd", true}}); }, 40, "ab|cd[b]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = c.build();
        // Receives ownership of the runs that leave the row, in reading order.
        std::vector<std::unique_ptr<TRun>> overflow;
        row->wrapToWidth(FRect{0, 0, c.width, 100}, overflow);
        EXPECT_EQ(describeRow(*row), c.kept);
        EXPECT_EQ(describeRuns(overflow), c.overflow);
    }
}

struct ReflowResult {
    // True when runs were pushed down to another row. Pulling a row up without pushing anything on
    // answers false.
    bool answer = false;
    std::vector<std::string> rows; // every row's runs, the rows made last
    // Rows emptied by a pull; they are still owned by the caller's list.
    std::size_t removed = 0;
    std::size_t made = 0;
    // Rows that reflow.rows lists after the pass; when the pass stops at its first row, both rows
    // of the case are still there.
    std::size_t left = 0;
};

// The caller keeps owning its rows, and reflow works on bare pointers to them. Rows it makes
// belong to reflow.created and are gone when this returns, so they are described here.
ReflowResult reflowOf(std::vector<std::unique_ptr<TRow>>& rows, float width)
{
    TRowReflow reflow;
    for (auto& row : rows)
        reflow.rows.push_back(row.get());
    ReflowResult result;
    result.answer = TRow::reflowRows(TLayoutParams{}, FRect{0, 0, width, 100}, reflow);
    result.removed = reflow.removedRows.size();
    result.made = reflow.created.size();
    result.left = reflow.rows.size();
    // A removed row is still in the caller's list and is skipped by its address.
    for (auto& row : rows)
        if (std::find(reflow.removedRows.begin(), reflow.removedRows.end(), row.get()) == reflow.removedRows.end())
            result.rows.push_back(describeRow(*row));
    for (auto& row : reflow.created)
        result.rows.push_back(describeRow(*row));
    return result;
}

TEST(TextRowWrap, ReflowRowsPushesDownAndPullsUp)
{
    FixedWidthMeasuring measuring;
    NodeOwner pic = rowPicture(30, 20);
    struct Case {
        const char* name;
        std::function<std::vector<std::unique_ptr<TRow>>()> build;
        float width;
        ReflowResult expected;
    };
    // Builds one measured row from each inner list.
    auto rows = [](std::initializer_list<std::initializer_list<RowRunSpec>> specs) {
        std::vector<std::unique_ptr<TRow>> out;
        for (const auto& spec : specs)
            out.push_back(rowWith(spec));
        return out;
    };
    // "aaa bbb " is 80 wide. At 85 it fits before a break, at 80 it does not, so "aaa " and "bbb "
    // become rows of their own. "aaaaaaaa " leaves 10 of 100 free, too little to pull; "aaaaaaa "
    // leaves 20, and "bbbb", 40 wide, is pulled, does not fit and goes down into a new row, hence
    // one row removed and one made.
    const Case cases[] = {
        {"one long row becomes two", [&] { return rows({{{u"aaa bbb ccc ddd"}}}); }, 85,
         {true, {"aaa bbb ", "ccc ddd"}, 0, 1, 1}},
        {"a break must fit strictly: three rows", [&] { return rows({{{u"aaa bbb ccc ddd"}}}); }, 80,
         {true, {"aaa ", "bbb ", "ccc ddd"}, 0, 2, 2}},
        {"a row with room pulls the next one up", [&] { return rows({{{u"aa "}}, {{u"bb", true}}}); }, 100,
         {false, {"aa |bb[b]"}, 1, 0, 0}},
        {"room below width / (words + 1): no pull", [&] { return rows({{{u"aaaaaaaa "}}, {{u"bbbbbbbbb", true}}}); },
         100, {false, {"aaaaaaaa ", "bbbbbbbbb[b]"}, 0, 0, 1}},
        {"room exactly width / (words + 1): pulled, then pushed down again",
         [&] { return rows({{{u"aaaaaaa "}}, {{u"bbbb", true}}}); }, 100,
         {true, {"aaaaaaa ", "bbbb[b]"}, 1, 1, 1}},
        {"a graphic wider than the room is not pulled",
         [&] {
             // This row is 80 wide and leaves 20, less than the 30 of the graphic in the next row.
             auto out = rows({{{u"aaaaaaa "}}});
             auto second = std::make_unique<TRow>();
             second->appendRun(std::make_unique<TGraphic>(pic.get()));
             second->measure(TLayoutParams{});
             out.push_back(std::move(second));
             return out;
         },
         100, {false, {"aaaaaaa ", "X"}, 0, 0, 1}},
        {"a row ending its line that needs no change stops the pass",
         [&] { return rows({{{u"ab", false, true}}, {{u"cd"}}}); }, 100, {false, {"ab[n]", "cd"}, 0, 0, 2}},
        {"runs after a line end go to the next row's front",
         [&] { return rows({{{u"ab", false, true}, {u"cd", true}}, {{u"ef"}}}); }, 100,
         {true, {"ab[n]", "cd[b]|ef"}, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the rows for the whole case, because the reflow refers to them by pointer.
        auto list = c.build();
        const ReflowResult got = reflowOf(list, c.width);
        EXPECT_EQ(got.answer, c.expected.answer);
        EXPECT_EQ(got.rows, c.expected.rows);
        EXPECT_EQ(got.removed, c.expected.removed);
        EXPECT_EQ(got.made, c.expected.made);
        EXPECT_EQ(got.left, c.expected.left);
    }
}

} // namespace
} // namespace RichTextTest
