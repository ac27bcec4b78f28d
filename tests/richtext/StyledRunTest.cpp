// TText beside TText2 on a renderer whose characters are 10 wide and whose "I" is 20 high.
#include "RichTextDoubles.h"
#include "richtext/TText.h"

#include <gtest/gtest.h>

#include <functional>

namespace RichTextTest {
namespace {

// A run of either class.
std::unique_ptr<TText> makeRun(bool aligned, const char16_t* text, bool newline = false)
{
    std::unique_ptr<TText> run = aligned ? std::make_unique<TText2>(TWWString(text)) : std::make_unique<TText>(text);
    run->setNewline(newline);
    return run;
}

const char* className(bool aligned)
{
    return aligned ? "TText2" : "TText";
}

TWWString textOf(const TRun& run)
{
    TWWString out;
    run.getText(out);
    return out;
}

void laidOut(TRun& run, const TLayoutParams& params = TLayoutParams{})
{
    run.clearBounds();
    run.measure(params);
}

TEST(StyledRun, ANewRunHasTheDefaultFontAndStyle)
{
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(className(aligned));
        const std::unique_ptr<TText> run = makeRun(aligned, u"");
        EXPECT_EQ(run->getFontDescriptor().face, "Arial");
        EXPECT_EQ(run->getFontDescriptor().pointSize, 14);
        EXPECT_EQ(run->getFontDescriptor().leading, 0);
        EXPECT_EQ(run->getFontDescriptor().flags, 0);
        EXPECT_EQ(run->getFontDescriptor().angle, 0.0f);
        EXPECT_EQ(run->getFontDescriptor().language, 0);
        EXPECT_EQ(run->getTextStyle(), FontStyle());
        EXPECT_EQ(run->getKind(), RunKind::Text);
        EXPECT_TRUE(run->isMergeable() && run->acceptsTyping());
        EXPECT_EQ(run->horizontalOffset(), 0.0f);
        EXPECT_EQ(run->bounds(), FRect{});
    }
}

TEST(StyledRun, LengthCountsALineEndOnlyInTheAlignedRun)
{
    struct Case {
        const char16_t* text;
        bool newline;
        std::int32_t plain, aligned;
    };
    const Case cases[] = {{u"ab", false, 2, 2}, {u"ab", true, 2, 3}, {u"", true, 0, 1}, {u"\U0001F600", false, 2, 2}};
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(className(aligned)) + (c.newline ? " newline" : ""));
            const std::unique_ptr<TText> run = makeRun(aligned, c.text, c.newline);
            EXPECT_EQ(run->length(), aligned ? c.aligned : c.plain);
            EXPECT_EQ(run->getVisibleLength(), run->length());
        }
}

TEST(StyledRun, EditsTakeRangesByTheirEndsAndClampThem)
{
    FixedWidthMeasuring measuring;
    using Edit = std::function<bool(TText&)>;
    struct Case {
        const char* name;
        const char16_t* text;
        bool newline;
        Edit edit;
        bool answer;
        const char16_t* after;
        bool newlineAfter;
        bool alignedOnly = false;
    };
    const Case cases[] = {
        {"replace empty range at 0 appends", u"abc", false, [](TText& r) { return r.replaceRange({0, 0}, u"x"); },
         true, u"abcx", false},
        {"replace empty range at 2", u"abc", false, [](TText& r) { return r.replaceRange({2, 2}, u"x"); }, false,
         u"abc", false},
        {"replace (1, 2)", u"abc", false, [](TText& r) { return r.replaceRange({1, 2}, u"XY"); }, true, u"aXYc",
         false},
        {"replace reversed (2, 1)", u"abc", false, [](TText& r) { return r.replaceRange({2, 1}, u"XY"); }, true,
         u"aXYc", false},
        {"replace past the end", u"abc", false, [](TText& r) { return r.replaceRange({1, 9}, u"Z"); }, true, u"aZ",
         false},
        {"replace from before 0", u"abc", false, [](TText& r) { return r.replaceRange({-3, 1}, u"Z"); }, true,
         u"Zbc", false},
        {"insert inside", u"abc", false, [](TText& r) { return r.insertText(TCursor(1), u"xy"); }, true, u"axybc",
         false},
        {"insert at the end appends", u"abc", false, [](TText& r) { return r.insertText(TCursor(3), u"x"); }, true,
         u"abcx", false},
        {"insert an empty text", u"abc", false, [](TText& r) { return r.insertText(TCursor(1), u""); }, true, u"abc",
         false},
        {"insert a character", u"abc", false, [](TText& r) { return r.insertChar(TCursor(0), u'z'); }, true,
         u"zabc", false},
        {"append", u"ab", false, [](TText& r) { return r.appendText(u"cd") && r.appendChar(u'e'); }, true,
         u"abcde", false},
        {"delete a range", u"abcd", false, [](TText& r) { return r.deleteRange({1, 3}); }, true, u"ad", false},
        {"delete a reversed range", u"abcd", false, [](TText& r) { return r.deleteRange({3, 1}); }, true, u"ad",
         false},
        {"delete an empty range", u"abcd", false, [](TText& r) { return r.deleteRange({2, 2}); }, false, u"abcd",
         false},
        {"delete from an empty text", u"", false, [](TText& r) { return r.deleteRange({0, 2}); }, false, u"", false},
        {"delete past the end", u"abcd", false, [](TText& r) { return r.deleteRange({2, 40}); }, true, u"ab", false},
        {"delete (1, 3) of a line", u"ab", true, [](TText& r) { return r.deleteRange({1, 3}); }, true, u"a", false,
         true},
        {"delete a char", u"abc", false, [](TText& r) { return r.deleteChar(TCursor(1)); }, true, u"ac", false},
        {"delete a char before 0", u"abc", false, [](TText& r) { return r.deleteChar(TCursor(-1)); }, false, u"abc",
         false},
        {"delete the line end", u"ab", true, [](TText& r) { return r.deleteChar(TCursor(2)); }, true, u"ab", false,
         true},
        {"delete the last char", u"abc", false, [](TText& r) { return r.deleteLastChar(); }, true, u"ab", false},
        {"delete the last char of nothing", u"", false, [](TText& r) { return r.deleteLastChar(); }, false, u"",
         false},
        {"overwrite from 1", u"abcdef", false, [](TText& r) { return r.overwriteFrom(u"X", {1, 2}); }, true, u"aXef",
         false},
        {"overwrite an empty range", u"abc", false, [](TText& r) { return r.overwriteFrom(u"X", {2, 2}); }, false,
         u"abc", false},
        {"set the text", u"abc", true, [](TText& r) { return r.setText(u"new"); }, true, u"new", true},
    };
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            if (c.alignedOnly && !aligned)
                continue;
            SCOPED_TRACE(std::string(className(aligned)) + ": " + c.name);
            const std::unique_ptr<TText> run = makeRun(aligned, c.text, c.newline);
            laidOut(*run);
            EXPECT_EQ(c.edit(*run), c.answer);
            EXPECT_EQ(textOf(*run), c.after);
            EXPECT_EQ(run->hasNewline(), c.newlineAfter);
            if (c.answer && !std::u16string_view(c.text).empty()) {
                EXPECT_EQ(run->bounds(), FRect{}); // laid out again next time
            }
        }
}

TEST(StyledRun, DeletingAtOrPastTheTextEnd)
{
    // The plain run has nothing there; the aligned one only its line end.
    for (bool aligned : {false, true})
        for (bool newline : {false, true}) {
            SCOPED_TRACE(std::string(className(aligned)) + (newline ? " newline" : ""));
            const std::unique_ptr<TText> run = makeRun(aligned, u"ab", newline);
            EXPECT_EQ(run->deleteChar(TCursor(2)), aligned && newline);
            EXPECT_FALSE(run->deleteChar(TCursor(3)));
            EXPECT_EQ(textOf(*run), u"ab");
            EXPECT_FALSE(run->hasNewline() && aligned);
        }
}

TEST(StyledRun, RangeTextIsClampedIntoTheText)
{
    const TText run(u"hello");
    struct Case {
        TSelection range;
        const char16_t* text;
    };
    const Case cases[] = {{{1, 3}, u"el"}, {{3, 1}, u"el"}, {{-4, 2}, u"he"}, {{3, 99}, u"lo"}, {{6, 9}, u""},
                          {{2, 2}, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        TWWString out = u"old";
        run.getRangeText(out, c.range);
        EXPECT_EQ(out, c.text);
    }
}

TEST(StyledRun, LayoutAlignsOnlyThePlainRun)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t horz, vert, leading;
        float hOffset, vOffset; // of the plain run
        float bottom;
    };
    // The area is 100 x 60; the text "abcd" is 40 x 20; the metrics' line height is 20.
    const Case cases[] = {
        {0, 0, 0, 0.0f, 0.0f, 20.0f}, {1, 0, 0, 30.0f, 0.0f, 20.0f}, {2, 0, 0, 60.0f, 0.0f, 20.0f},
        {0, 1, 0, 0.0f, 20.0f, 20.0f}, {0, 2, 3, 0.0f, 40.0f, 23.0f}, {0, 7, 0, 0.0f, 40.0f, 20.0f},
    };
    TLayoutParams params;
    params.right = 100.0f;
    params.bottom = 60.0f;
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(className(aligned)) + " " + std::to_string(c.horz) + "/" +
                         std::to_string(c.vert));
            const std::unique_ptr<TText> run = makeRun(aligned, u"abcd");
            FontStyle style;
            style.horzAlignment = c.horz;
            style.vertAlignment = c.vert;
            run->setTextStyle(style);
            run->setLeading(c.leading);
            run->measure(params);
            EXPECT_EQ(run->bounds(), (FRect{0.0f, 0.0f, 40.0f, c.bottom}));
            EXPECT_EQ(run->horizontalOffset(), aligned ? 0.0f : c.hOffset);
            EXPECT_EQ(run->verticalOffset(), aligned ? 0.0f : c.vOffset);
            EXPECT_EQ(run->getWidth(), 40);
            EXPECT_EQ(run->getHeight(), std::int32_t(c.bottom));
            // Placed: the plain run adds its offsets; the aligned run's origin adds them (none).
            run->setPosition({5.0f, 7.0f});
            const float h = aligned ? 0.0f : c.hOffset, v = aligned ? 0.0f : c.vOffset;
            EXPECT_EQ(run->bounds(), (FRect{5.0f + h, 7.0f + v, 45.0f + h, 7.0f + c.bottom + v}));
            EXPECT_EQ(run->getOrigin(), (FloatPoint{run->bounds().left, run->bounds().top}));
        }
}

TEST(StyledRun, MeasuresOnTheInstalledRendererBetweenBeginAndEnd)
{
    FixedWidthMeasuring measuring;
    TText2 run(u"ab");
    run.setPointSize(20);
    run.measure(TLayoutParams{});
    ASSERT_GE(measuring.journal.size(), 3u);
    EXPECT_EQ(measuring.journal.front(), "text.beginDraw");
    EXPECT_EQ(measuring.journal[1], "text.setFont Arial 20");
    EXPECT_EQ(measuring.journal.back(), "text.endDraw");
    // Laid out already: nothing more is measured until a change clears the bounds.
    measuring.journal.clear();
    run.measure(TLayoutParams{});
    EXPECT_TRUE(measuring.journal.empty());
    run.setBold(true); // flag setters keep the bounds
    run.measure(TLayoutParams{});
    EXPECT_TRUE(measuring.journal.empty());
    run.setFontDescriptor(run.getFontDescriptor());
    run.measure(TLayoutParams{});
    EXPECT_FALSE(measuring.journal.empty());
}

TEST(StyledRun, HitTestLandsOnTheNearerBoundaryOrAfterTheCharacter)
{
    FixedWidthMeasuring measuring;
    struct Case {
        float x;
        bool whole;
        std::int32_t anchor;
        std::int32_t at;
    };
    // "hello" laid out at left 100: characters at 100, 110, ... 150.
    const Case cases[] = {
        {115.0f, false, 0, 1}, {115.0f, true, 0, 2}, {114.0f, false, 0, 1}, {116.0f, false, 0, 2},
        {105.0f, true, 0, 1},  {99.0f, false, 0, 0},  {500.0f, false, 0, 5}, {500.0f, true, 2, 5},
        {115.0f, false, 2, 3}, // widths from the anchor, walked from the left
    };
    for (bool aligned : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(className(aligned)) + " x " + std::to_string(c.x) + (c.whole ? " whole" : ""));
            const std::unique_ptr<TText> run = makeRun(aligned, u"hello");
            laidOut(*run);
            run->setPosition({100.0f, 0.0f});
            TCursor out(-1, -1);
            EXPECT_TRUE(run->hitTest(TCursor(c.anchor, 4), {c.x, 3.0f}, out, c.whole));
            EXPECT_EQ(out, TCursor(c.at, 0));
        }
    // The point (0, 0) answers the anchor.
    TText run(u"hello");
    laidOut(run);
    TCursor out;
    EXPECT_TRUE(run.hitTest(TCursor(3), {0.0f, 0.0f}, out, false));
    EXPECT_EQ(out, TCursor(3, 0));
}

TEST(StyledRun, CharacterRectanglesAndTheOneUnitCaret)
{
    FixedWidthMeasuring measuring;
    struct Case {
        std::int32_t from, to;
        FRect rect;
    };
    const Case cases[] = {
        {0, 0, {5.0f, 7.0f, 6.0f, 27.0f}},   {0, 1, {5.0f, 7.0f, 15.0f, 27.0f}},
        {0, 3, {25.0f, 7.0f, 35.0f, 27.0f}}, {2, 2, {5.0f, 7.0f, 6.0f, 27.0f}},
        {1, 9, {15.0f, 7.0f, 25.0f, 27.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        TText2 run(u"abc");
        laidOut(run);
        run.setPosition({5.0f, 7.0f});
        FRect rect;
        std::int32_t lineHeight = 0;
        run.charRect(TCursor(c.from), TCursor(c.to), rect, lineHeight);
        EXPECT_EQ(rect, c.rect);
        EXPECT_EQ(lineHeight, 20);
    }
    // Not laid out: the rectangle is left as it was.
    TText run(u"abc");
    FRect rect{1.0f, 2.0f, 3.0f, 4.0f};
    std::int32_t lineHeight = -1;
    run.charRect(TCursor(0), TCursor(1), rect, lineHeight);
    EXPECT_EQ(rect, (FRect{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(lineHeight, -1);
}

TEST(StyledRun, RangeRectanglesAndLineMetrics)
{
    FixedWidthMeasuring measuring;
    TText run(u"abcdef");
    laidOut(run);
    run.setPosition({5.0f, 7.0f});
    struct Case {
        TSelection range;
        FRect rect;
    };
    const Case cases[] = {{{1, 3}, {15.0f, 7.0f, 35.0f, 27.0f}},
                          {{3, 1}, {15.0f, 7.0f, 35.0f, 27.0f}},
                          {{4, 40}, {45.0f, 7.0f, 65.0f, 27.0f}},
                          {{0, 0}, {5.0f, 7.0f, 5.0f, 27.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + "," + std::to_string(c.range.end));
        FRect rect;
        run.getRangeRect(c.range, rect);
        EXPECT_EQ(rect, c.rect);
    }
    run.setLeading(4);
    std::int32_t ascent = 0, descent = 0;
    EXPECT_EQ(run.getLineMetrics(ascent, descent), 24);
    EXPECT_EQ(ascent, 15);
    EXPECT_EQ(descent, 5);
}

TEST(StyledRun, MergingRules)
{
    struct Case {
        const char* name;
        std::function<void(TText2& self, TText2& other)> setUp;
        bool appending;
        bool plain, aligned;
    };
    auto red = [](TText2&, TText2& other) { other.setTextColor(0xFFFF0000u); };
    const Case cases[] = {
        {"equal formats", [](TText2&, TText2&) {}, true, true, true},
        {"equal formats, preceding", [](TText2&, TText2&) {}, false, true, true},
        {"other colour", red, true, true, false},
        {"other font", [](TText2&, TText2& o) { o.setBold(true); }, false, true, false},
        {"other read-only", [](TText2&, TText2& o) { o.setReadOnly(true); }, true, true, false},
        {"this ends its line", [](TText2& s, TText2&) { s.setNewline(true); }, true, true, false},
        {"this ends its line, other precedes", [](TText2& s, TText2&) { s.setNewline(true); }, false, true, true},
        {"other ends its line and precedes", [](TText2&, TText2& o) { o.setNewline(true); }, false, true, false},
        {"other colour but empty",
         [](TText2&, TText2& o) {
             o.setTextColor(0xFFFF0000u);
             o.setText(u"");
         },
         true, true, true},
        {"other colour, this empty",
         [](TText2& s, TText2& o) {
             o.setTextColor(0xFFFF0000u);
             s.setText(u"");
         },
         true, true, true},
        {"other is a lone line end",
         [](TText2&, TText2& o) {
             o.setTextColor(0xFFFF0000u);
             o.setText(u"");
             o.setNewline(true);
         },
         true, true, true},
        {"other colour, other one character and a line end",
         [](TText2&, TText2& o) {
             o.setTextColor(0xFFFF0000u);
             o.setText(u"x");
             o.setNewline(true);
         },
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TText2 self(u"abc"), other(u"de");
        c.setUp(self, other);
        EXPECT_EQ(self.canMergeWith(other, c.appending), c.aligned);
        const TText plain = self;
        EXPECT_EQ(plain.canMergeWith(other, c.appending), c.plain);
    }
}

TEST(StyledRun, SplitAtMovesTheLineEndToTheTail)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char16_t* text;
        bool newline;
        std::int32_t index;
        bool plainSplits, alignedSplits;
        const char16_t* head;
        const char16_t* plainTail;
        const char16_t* alignedTail;
    };
    const Case cases[] = {
        {u"hello", false, 0, false, false, u"hello", nullptr, nullptr},
        {u"hello", false, 5, false, false, u"hello", nullptr, nullptr},
        {u"hello", false, 2, true, true, u"he", u"llo", u"llo"},
        {u"ab\ncd", false, 2, true, true, u"ab", u"cd", u"\ncd"},
        {u"ab", true, 2, false, true, u"ab", nullptr, u""},
        {u"abc", true, 1, true, true, u"a", u"bc", u"bc"},
    };
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(className(aligned)) + " at " + std::to_string(c.index));
            const std::unique_ptr<TText> run = makeRun(aligned, c.text, c.newline);
            run->setTextColor(0xFF123456u);
            laidOut(*run);
            const std::unique_ptr<TRun> tail = run->splitAt(c.index);
            const bool splits = aligned ? c.alignedSplits : c.plainSplits;
            ASSERT_EQ(tail != nullptr, splits);
            EXPECT_EQ(textOf(*run), splits ? c.head : c.text);
            if (!splits)
                continue;
            EXPECT_EQ(textOf(*tail), aligned ? c.alignedTail : c.plainTail);
            EXPECT_FALSE(run->hasNewline());
            EXPECT_EQ(tail->hasNewline(), c.newline);
            EXPECT_EQ(tail->getTextStyle().textColour, 0xFF123456u);
            EXPECT_EQ(run->bounds(), FRect{});
            EXPECT_EQ(tail->bounds(), FRect{});
            EXPECT_EQ(dynamic_cast<TText2*>(tail.get()) != nullptr, aligned);
        }
}

TEST(StyledRun, SplitToFitBreaksByTheClassRules)
{
    FixedWidthMeasuring measuring;
    struct Case {
        const char* name;
        const char16_t* text;
        float room;        // from the run's start to the row's right edge
        bool startsRow;    // whether the row is as wide as the room
        const char16_t* plainHead; // null: no split
        const char16_t* alignedHead;
    };
    const Case cases[] = {
        {"'hello wo' fits", u"hello world", 85.0f, true, u"hello ", u"hello "},
        {"'hello wo' fits, not at the row start", u"hello world", 85.0f, false, u"hello ", u"hello "},
        {"exactly 'hello' fits, not at the row start", u"hello world", 55.0f, false, nullptr, u"hello"},
        {"exactly 'hello' fits at the row start", u"hello world", 55.0f, true, u"hello", u"hello"},
        {"everything fits", u"hello world", 200.0f, true, nullptr, nullptr},
        {"a long word at the row start", u"abcdefgh", 35.0f, true, u"abc", u"abc"},
        {"a long word, nothing fits", u"abcdefgh", 5.0f, true, nullptr, u"a"},
        {"a long word not at the row start", u"abcdefgh", 35.0f, false, nullptr, nullptr},
        {"the width is strictly below the room", u"abcd", 40.0f, true, u"abc", u"abc"},
    };
    for (const Case& c : cases)
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(className(aligned)) + ": " + c.name);
            const std::unique_ptr<TText> run = makeRun(aligned, c.text, true);
            const FRect room{10.0f, 0.0f, 10.0f + c.room, 20.0f};
            const FRect row{c.startsRow ? 10.0f : 0.0f, 0.0f, 10.0f + c.room, 20.0f};
            const std::unique_ptr<TRun> tail = run->splitToFit(room, &row);
            const char16_t* head = aligned ? c.alignedHead : c.plainHead;
            ASSERT_EQ(tail != nullptr, head != nullptr);
            if (!head) {
                EXPECT_EQ(textOf(*run), c.text);
                EXPECT_TRUE(run->hasNewline());
                continue;
            }
            EXPECT_EQ(textOf(*run), head);
            EXPECT_EQ(textOf(*run) + textOf(*tail), c.text);
            EXPECT_FALSE(run->hasNewline());
            EXPECT_TRUE(tail->hasNewline());
        }
    // Without a row rectangle the run counts as starting the row.
    TText2 run(u"abcdefgh");
    const std::unique_ptr<TRun> tail = run.splitToFit(FRect{0.0f, 0.0f, 5.0f, 20.0f}, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(textOf(*tail), u"bcdefgh");
}

TEST(StyledRun, FittingAndFirstVisibleCharacters)
{
    FixedWidthMeasuring measuring;
    TText run(u"abcdefgh");
    EXPECT_EQ(run.countFittingChars(FRect{0.0f, 0.0f, 35.0f, 1.0f}), 3);
    EXPECT_EQ(run.countFittingChars(FRect{0.0f, 0.0f, 30.0f, 1.0f}), 2);
    EXPECT_EQ(run.countFittingChars(FRect{0.0f, 0.0f, 500.0f, 1.0f}), 8);
    struct Case {
        std::int32_t caret;
        float left, right;
        std::int32_t first;
    };
    // Every step that leaves the left edge at or past the characters counts, the exact fit too.
    const Case cases[] = {{6, 0.0f, 40.0f, 3}, {6, 0.0f, 60.0f, 1}, {6, 0.0f, 35.0f, 3}, {0, 0.0f, 10.0f, 0},
                          {8, 20.0f, 60.0f, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.caret) + " in " + std::to_string(c.right - c.left));
        TCursor out(-1, 5);
        run.firstVisible(out, TCursor(c.caret), FRect{c.left, 0.0f, c.right, 20.0f});
        EXPECT_EQ(out.x, c.first);
    }
}

TEST(StyledRun, FormatSetters)
{
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(className(aligned));
        const std::unique_ptr<TText> run = makeRun(aligned, u"abc");
        EXPECT_FALSE(run->setBackgroundColor(0xFF00FF00u));
        EXPECT_FALSE(run->getTextStyle().transparent);
        EXPECT_EQ(run->getTextStyle().backgroundColour, 0xFF00FF00u);
        EXPECT_TRUE(run->setBackgroundColor(0x00FF00FFu));
        EXPECT_TRUE(run->getTextStyle().transparent);
        EXPECT_EQ(run->getTextStyle().backgroundColour, 0x00FF00FFu);
        run->setTextColor(0xFF010203u);
        EXPECT_EQ(run->getTextStyle().textColour, 0xFF010203u);

        const std::pair<std::function<void(bool)>, std::uint8_t> flags[] = {
            {[&](bool on) { run->setBold(on); }, 1}, {[&](bool on) { run->setItalic(on); }, 2},
            {[&](bool on) { run->setUnderline(on); }, 4}, {[&](bool on) { run->setStrikeThrough(on); }, 8}};
        for (const auto& [set, flag] : flags) {
            SCOPED_TRACE(int(flag));
            FontDesc keyed = run->getFontDescriptor();
            keyed.cacheKey = "stale";
            run->setFontDescriptor(keyed);
            set(true);
            EXPECT_EQ(run->getFontDescriptor().flags & flag, flag);
            EXPECT_TRUE(run->getFontDescriptor().cacheKey.empty());
            set(false);
            EXPECT_EQ(run->getFontDescriptor().flags & flag, 0);
        }
        run->setFaceName("Courier New");
        run->setPointSize(9);
        run->setLeading(2);
        EXPECT_EQ(run->getFontDescriptor().face, "Courier New");
        EXPECT_EQ(run->getFontDescriptor().pointSize, 9);
        EXPECT_EQ(run->getFontDescriptor().leading, 2);
    }
}

TEST(StyledRun, LowerCaseAndSearches)
{
    TText2 run(u"\u00C9COLE \U0001F600 Ab");
    run.makeLowerCase();
    TWWString text;
    run.getText(text);
    EXPECT_EQ(text, u"\u00E9cole \U0001F600 ab");

    const TText s(u"aabcaa");
    struct Case {
        const char* name;
        std::int32_t got, expected;
    };
    const Case cases[] = {
        {"findChar", s.findChar(u'a', 2), 4},
        {"findChar none", s.findChar(u'z', 0), -1},
        {"findChar from before 0", s.findChar(u'b', -5), 2},
        {"findLastCharFrom", s.findLastCharFrom(u'a', 3), 5},
        {"findLastCharFrom before from", s.findLastCharFrom(u'b', 3), -1},
        {"findFirstNotChar", s.findFirstNotChar(u'a', 0), 2},
        {"findFirstNotChar none", s.findFirstNotChar(u'a', 4), -1},
        {"findLastNotChar", s.findLastNotChar(u'a', 99), 3},
        {"findLastNotChar from 2", s.findLastNotChar(u'a', 2), 2},
        {"findLastNotChar none", s.findLastNotChar(u'a', 1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    TWWString display;
    s.getDisplayText(display);
    EXPECT_EQ(display, u"aabcaa");
    EXPECT_EQ(&s.getTextString(), &s.getTextString());
}

} // namespace
} // namespace RichTextTest
