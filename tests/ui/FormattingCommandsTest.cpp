// The multi-line edit's formatting commands over three runs of different
// values: executed, undone and redone, every character compared; the vertical
// alignment of the aligned body; an empty range. And the edit's run queries.
#include "foundation/UString.h"
#include "ui/MLEFormatCommands.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIMultiLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Checks that formatting commands and run queries on a multi-line edit report and restore the
// right values. This fixture puts a writable edit in an active world, sets its text and is shared
// by the tests below. The command tests give the body known values, read them back as a string,
// run a command through Execute, Undo and Redo, and compare the strings after each step. The query
// tests ask for ranges that cut through runs and rows, or for points over words. The last tests
// drive the edit's own history with inserted text, where the limit decides what can still be
// undone.
struct Formatted {
    const ScreenComponentFactories components;
    DragWorld world;
    UIMultiLineEdit* edit = nullptr;

    explicit Formatted(const char16_t* text)
    {
        edit = world.add(world.contents, new UIMultiLineEdit("Notes"));
        edit->setReadOnly(false);
        edit->setAcceptCursor(true);
        world.activate();
        edit->setText(TWWString(text));
    }
};

// The value of the kind at each position of [0, n), one word per position.
std::string valuesOf(UIMultiLineEdit& edit, std::int32_t kind, std::int32_t n)
{
    // The answer is a string so that two states compare with one ==. For bold on "boldplain" with
    // [0, 4) set, n = 6 gives "1 1 1 1 0 0".
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) {
        RunPropertyList list;
        MLERunPairs runs;
        // The range holds one character, its end being exclusive, so the first entry of the list
        // is that character's value. The list is new for each position, and an empty one leaves
        // "?" in the output.
        edit.collectRunProperties(list, kind, TSelection(i, i + 1), runs);
        std::string v = "?";
        switch (kind) {
        case RunProperty::ReadOnly: v = list.readOnly.empty() ? "?" : std::to_string(int(list.readOnly[0])); break;
        case RunProperty::Bold: v = list.bold.empty() ? "?" : std::to_string(int(list.bold[0])); break;
        case RunProperty::Italic: v = list.italic.empty() ? "?" : std::to_string(int(list.italic[0])); break;
        case RunProperty::StrikeThrough:
            v = list.strikeThrough.empty() ? "?" : std::to_string(int(list.strikeThrough[0]));
            break;
        case RunProperty::Underline: v = list.underline.empty() ? "?" : std::to_string(int(list.underline[0])); break;
        case RunProperty::BackgroundColour:
            // Only the low byte of a colour is kept, so colours compared this way must differ
            // there.
            v = list.backgroundColours.empty() ? "?" : std::to_string(list.backgroundColours[0] & 0xFF);
            break;
        case RunProperty::TextColour:
            v = list.textColours.empty() ? "?" : std::to_string(list.textColours[0] & 0xFF);
            break;
        // A face name shrinks to its first letter. This keeps spaces out of the output, but names
        // used in one comparison need different initials.
        case RunProperty::FaceName: v = list.faceNames.empty() ? "?" : list.faceNames[0].std().substr(0, 1); break;
        case RunProperty::PointSize: v = list.pointSizes.empty() ? "?" : std::to_string(list.pointSizes[0]); break;
        case RunProperty::Leading: v = list.leadings.empty() ? "?" : std::to_string(list.leadings[0]); break;
        case RunProperty::Style:
            // A style is told apart by its text colour alone, and a font below by its point size
            // alone. Changes in their other fields do not show here.
            v = list.styles.empty() ? "?" : std::to_string(list.styles[0].textColour & 0xFF);
            break;
        case RunProperty::Font: v = list.fonts.empty() ? "?" : std::to_string(list.fonts[0].pointSize); break;
        default: break;
        }
        // The space goes between values and not after the last, so words() finds exactly n
        // entries.
        out += v + (i + 1 < n ? " " : "");
    }
    return out;
}

std::vector<std::string> words(const std::string& text)
{
    // Starts with one empty word, so back() is valid from the first character on. An empty text
    // therefore gives one empty word, not none.
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back() += c;
    }
    // "1 0 0" gives three words. Two spaces in a row would give an empty word between them, which
    // would shift no other word's meaning but raise the count.
    return out;
}

TEST(FormattingCommands, ExecutedUndoneAndRedoneOverThreeRuns)
{
    // Runs [0, 4), [4, 8), [8, 11) get the three values; the command covers [2, 9).
    const TSelection runs[] = {TSelection(0, 4), TSelection(4, 8), TSelection(8, 11)};
    // The range starts inside the first run, covers the second whole and ends inside the third.
    // Undo must therefore restore three different values, two of them on only part of a run.
    const TSelection range(2, 9);
    struct Case {
        const char* what;
        std::int32_t kind;
        std::function<void(TCol&, const TSelection&, int)> prepare; // the i-th value of the three
        // Takes the edit as an argument because each case runs on a new one. The command is made
        // only after the three runs have their values.
        std::function<std::unique_ptr<MLECommand>(UIMultiLineEdit*)> make;
    };
    // The low bytes are 10, 11 and 12 for the three runs and 19 for the command's colour(9), so
    // valuesOf() can tell them apart.
    auto colour = [](int i) { return Colour(0xFF000000u | std::uint32_t(10 + i)); };
    auto style = [&](int i) {
        FontStyle s;
        s.textColour = colour(i);
        return s;
    };
    // The point sizes are 10, 11 and 12 for the runs and 19 for the command.
    auto font = [](int i) {
        FontDesc f;
        f.pointSize = 10 + i;
        return f;
    };
    // Each command's value must differ from at least one run in the range, or nothing would
    // change. Bold, for example, starts as "0 0 0 0 1 1 1 1 0 0 0" and becomes "0 0 1 1 1 1 1 1 1
    // 0 0". The lambdas hold references to the locals above, so the table must not outlive them.
    const Case cases[] = {
        {"background colour", RunProperty::BackgroundColour,
         [&](TCol& b, const TSelection& r, int i) { b.setBackgroundColor(r, colour(i)); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetBGColorCommand>(e, range, colour(9)); }},
        {"bold", RunProperty::Bold, [](TCol& b, const TSelection& r, int i) { b.setBold(r, i == 1); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetBoldCommand>(e, range, true); }},
        {"font", RunProperty::Font, [&](TCol& b, const TSelection& r, int i) { b.setFontDescriptor(r, font(i)); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetFontDescCommand>(e, range, font(9)); }},
        {"face name", RunProperty::FaceName,
         [](TCol& b, const TSelection& r, int i) { b.setFaceName(r, TWString(i == 0 ? "Arial" : i == 1 ? "Bold" : "Cour")); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetFontNameCommand>(e, range, TWString("Zed")); }},
        {"style", RunProperty::Style, [&](TCol& b, const TSelection& r, int i) { b.applyTextStyle(r, style(i)); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetFontStyleCommand>(e, range, style(9)); }},
        {"italic", RunProperty::Italic, [](TCol& b, const TSelection& r, int i) { b.setItalic(r, i != 1); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetItalicCommand>(e, range, false); }},
        {"leading", RunProperty::Leading, [](TCol& b, const TSelection& r, int i) { b.setLeading(r, i + 1); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetLeadingCommand>(e, range, 7); }},
        {"point size", RunProperty::PointSize, [](TCol& b, const TSelection& r, int i) { b.setPointSize(r, 12 + i); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetPtSizeCommand>(e, range, 30); }},
        {"read-only", RunProperty::ReadOnly, [](TCol& b, const TSelection& r, int i) { b.setReadOnly(r, i == 2); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetReadOnlyCommand>(e, range, true); }},
        {"strike-through", RunProperty::StrikeThrough,
         [](TCol& b, const TSelection& r, int i) { b.setStrikeThrough(r, i == 0); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetStrikethruCommand>(e, range, true); }},
        {"text colour", RunProperty::TextColour,
         [&](TCol& b, const TSelection& r, int i) { b.setTextColor(r, colour(i)); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetTextColorCommand>(e, range, colour(9)); }},
        {"underline", RunProperty::Underline, [](TCol& b, const TSelection& r, int i) { b.setUnderline(r, i == 1); },
         [&](UIMultiLineEdit* e) { return std::make_unique<MLESetUnderlineCommand>(e, range, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new edit for each case keeps one kind's values from reaching the next, for instance a
        // font set before a point size.
        Formatted f(u"aaa bbb ccc");
        UIMultiLineEdit& edit = *f.edit;
        for (int i = 0; i < 3; ++i)
            c.prepare(edit.body(), runs[i], i);
        // Taken after the runs are prepared and before the command exists: this is the state Undo
        // must bring back. The text has 11 characters, and so the string has 11 values.
        const std::string before = valuesOf(edit, c.kind, 11);
        std::unique_ptr<MLECommand> command = c.make(&edit);
        ASSERT_TRUE(command->Execute());
        const std::string after = valuesOf(edit, c.kind, 11);
        // Without this a command that does nothing would pass the comparisons below, at least for
        // a kind whose runs already agree.
        EXPECT_NE(after, before);
        const std::vector<std::string> was = words(before), now = words(after);
        // Stops here if the count is wrong, since the loop indexes both lists by the same
        // position.
        ASSERT_EQ(now.size(), 11u);
        for (std::size_t i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(i);
            // Positions 2 to 8 are inside, 9 is already outside. Inside, each value is compared
            // with the one at position 2; outside, with the value before the command.
            if (i >= 2 && i < 9)
                EXPECT_EQ(now[i], now[2]) << "one value over the range";
            else
                EXPECT_EQ(now[i], was[i]) << "outside the range nothing changed";
        }
        ASSERT_TRUE(command->Undo());
        EXPECT_EQ(valuesOf(edit, c.kind, 11), before) << "each run has its own value back";
        ASSERT_TRUE(command->Redo());
        EXPECT_EQ(valuesOf(edit, c.kind, 11), after) << "the new value over the range again";
    }
}

TEST(FormattingCommands, AlignmentsAndAnEmptyRange)
{
    Formatted f(u"aa\nbb\ncc");
    UIMultiLineEdit& edit = *f.edit;
    // One digit for each row of the whole text, in row order, so "102" reads as 1 for the first
    // row, 0 for the second and 2 for the third.
    auto aligns = [&] {
        std::vector<TSelection> rows;
        std::vector<std::int32_t> values;
        edit.getRowAlignments(TSelection(0, edit.getLength()), rows, values);
        std::string out;
        for (std::int32_t v : values)
            out += std::to_string(v);
        return out;
    };
    // Position 0 is in the first row and position 6 is the first letter of the third, as each
    // break takes a position too. One character is enough to set its row's alignment; the middle
    // row keeps 0.
    edit.body().setHAlign(TSelection(0, 1), 1);
    edit.body().setHAlign(TSelection(6, 7), 2);
    ASSERT_EQ(aligns(), "102");
    // The command covers all three rows, whose alignments differ, so a single remembered value
    // could not undo it.
    MLESetHAlignCommand h(&edit, TSelection(0, edit.getLength()), 2);
    ASSERT_TRUE(h.Execute());
    EXPECT_EQ(aligns(), "222");
    ASSERT_TRUE(h.Undo());
    EXPECT_EQ(aligns(), "102") << "each row's own alignment back";
    ASSERT_TRUE(h.Redo());
    EXPECT_EQ(aligns(), "222");

    ASSERT_EQ(edit.body().getVAlign(), 0);
    // Takes no range: the vertical alignment belongs to the body as a whole and is read back with
    // getVAlign().
    MLESetVAlignCommand v(&edit, 2);
    ASSERT_TRUE(v.Execute());
    EXPECT_EQ(edit.body().getVAlign(), 2);
    ASSERT_TRUE(v.Undo());
    EXPECT_EQ(edit.body().getVAlign(), 0);
    ASSERT_TRUE(v.Redo());
    EXPECT_EQ(edit.body().getVAlign(), 2);

    const std::string before = valuesOf(edit, RunProperty::Bold, 3);
    // Start and end are equal, so no character is selected. Execute and Undo are still expected to
    // report success.
    MLESetBoldCommand empty(&edit, TSelection(1, 1), true);
    EXPECT_TRUE(empty.Execute());
    EXPECT_TRUE(empty.Undo());
    EXPECT_EQ(valuesOf(edit, RunProperty::Bold, 3), before) << "an empty range: undo changes nothing";
}

TEST(MultiLineEditQueries, HalfABoldAndHalfAPlainRun)
{
    Formatted f(u"boldplain");
    UIMultiLineEdit& edit = *f.edit;
    // Ends the bold run at position 4, so the range [2, 6) asked for below takes two characters
    // from each side: "ld" and "pl".
    edit.body().setBold(TSelection(0, 4), true);
    RunPropertyList list;
    MLERunPairs runs;
    edit.collectRunProperties(list, RunProperty::Bold, TSelection(2, 6), runs);
    ASSERT_EQ(list.bold.size(), 2u);
    EXPECT_TRUE(list.bold[0]);
    EXPECT_FALSE(list.bold[1]);
    EXPECT_TRUE(list.italic.empty()) << "only the asked kind";
    std::vector<FontStyle> styles;
    // The pair list used by the query above is passed in again. It must end with two pairs, one
    // for each run in the range, and not with the sum of both queries.
    edit.getTextStyles(TSelection(2, 6), runs, styles);
    EXPECT_EQ(styles.size(), 2u);
    EXPECT_EQ(runs.size(), 2u);
    MLERunList clones;
    // The copied runs are cut to the range. They can be read on their own, so the text and the
    // font of each clone are checked directly.
    edit.copyRunsInRange(clones, TSelection(2, 6));
    ASSERT_EQ(clones.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& run : clones) {
        TWWString text;
        run->getText(text);
        texts.push_back(UString::toUtf8(text).std());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ld", "pl"})) << "exactly the selected halves";
    // The first clone comes from the bold half, so the lowest flag bit must be set in its own font
    // descriptor.
    EXPECT_TRUE((clones[0]->getFontDescriptor().flags & 1) != 0);
}

TEST(MultiLineEditQueries, ACopyStoppingBeforeALineBreakLeavesItsFlag)
{
    Formatted f(u"ab\ncd");
    struct Case {
        const char* what;
        TSelection range;
        const char* text;
        bool lineBreak;
    };
    // In "ab\ncd" the break is at position 2. A range ending at 2 stops before it and one ending
    // at 3 includes it, yet the text is "ab" both times: the break shows only in the run's flag.
    const Case cases[] = {
        {"the row's end before its break", TSelection(0, 2), "ab", false},
        {"the row with its break", TSelection(0, 3), "ab", true},
        {"inside the row", TSelection(1, 2), "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MLERunList clones;
        f.edit->copyRunsInRange(clones, c.range);
        // All the ranges lie in the first row, so one run is expected.
        ASSERT_EQ(clones.size(), 1u);
        TWWString text;
        clones[0]->getText(text);
        EXPECT_EQ(UString::toUtf8(text).std(), c.text);
        EXPECT_EQ(clones[0]->hasNewline(), c.lineBreak);
    }
}

TEST(MultiLineEditQueries, WordHitAtFillsTheWordUnderThePoint)
{
    Formatted f(u"one two three");
    UIMultiLineEdit& edit = *f.edit;
    // Three quarters into the character before the position: its nearer boundary is the position.
    auto pointAt = [&](std::int32_t position) {
        FRect r;
        std::int32_t lineHeight = 0;
        edit.body().charRect(TCursor(0, 0), TCursor(position, 0), r, lineHeight);
        FloatPoint p{r.left + (r.right - r.left) * 0.75f, (r.top + r.bottom) / 2.0f};
        // The point is worked out from the body's rectangle and then put through the edit's
        // transform, as wordHitAt() is given points in the outer coordinates.
        edit.cachedTransform().transformInPlace(p);
        return p;
    };
    struct Case {
        const char* what;
        FloatPoint point;
        const char* word;
        const char* character;
        std::int32_t index, offset, start, end;
    };
    // The letter hit is the one before the position. pointAt(7) lands on the letter at 6, the "o"
    // of "two", which spans [4, 7), so its offset is 6 - 4 = 2. The expected index counts words
    // from 1, the offset counts letters from 0. pointAt(4) lands on the space at 3.
    const Case cases[] = {
        {"the space between two words fills nothing", pointAt(4), "-", "-", -1, -1, -1, -1},
        {"the third letter of the second word", pointAt(7), "two", "o", 2, 2, 4, 7},
        {"the first letter of the first word", pointAt(1), "one", "o", 1, 0, 0, 3},
        {"outside the control fills nothing", FloatPoint{-50.0f, -50.0f}, "-", "-", -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with values no hit would give, so a field left alone can be seen. The call
        // returns true even where it fills nothing.
        MLEWordHit hit{"-", "-", -1, -1, -1, -1};
        EXPECT_TRUE(edit.wordHitAt(c.point, hit));
        EXPECT_EQ(hit.word.std(), c.word);
        EXPECT_EQ(hit.character.std(), c.character);
        EXPECT_EQ(hit.index, c.index);
        EXPECT_EQ(hit.offset, c.offset);
        EXPECT_EQ(hit.start, c.start);
        EXPECT_EQ(hit.end, c.end);
    }
}

TEST(MultiLineEditQueries, SetTextDirectStaysOutsideTheHistory)
{
    Formatted f(u"abcdef");
    UIMultiLineEdit& edit = *f.edit;
    // With a limit of zero nothing would be kept anyway, and the empty history checked below would
    // prove nothing.
    edit.history().setLimit(3);
    // The caret stands at the end of the old six characters. The new text is shorter, so the caret
    // has to move to stay within it.
    edit.setCaret(TCursor(6, 0));
    // Drops the calls made while setting up, so the single call counted below comes from
    // setTextDirect().
    f.world.script->calls.clear();
    edit.setTextDirect(u"xy\nz");
    TWWString text;
    edit.body().getTextWithBreaks(text, true);
    // The "\n" passed in comes back as "\r\n" when the text is read with its breaks.
    EXPECT_EQ(UString::toUtf8(text).std(), "xy\r\nz");
    EXPECT_EQ(edit.history().size(), 0u) << "nothing to undo";
    ASSERT_EQ(f.world.script->calls.size(), 1u);
    EXPECT_EQ(f.world.script->calls[0], "OnTextChanged Notes");
    TCursor caret;
    edit.getCaret(caret);
    EXPECT_LE(caret.x, edit.getLength()) << "the caret stays inside the text";
    // The history is empty, so undo must leave the new text and not bring "abcdef" back.
    edit.undo();
    text.clear();
    edit.body().getTextWithBreaks(text, true);
    EXPECT_EQ(UString::toUtf8(text).std(), "xy\r\nz");
}

} // namespace

namespace {

using namespace TW;

// Each character is cut to one byte, which is right only for the plain ASCII letters typed in
// these tests.
std::string historyText(UIMultiLineEdit& edit)
{
    TWWString text;
    edit.body().getTextWithBreaks(text, true);
    std::string out;
    for (char16_t c : text)
        out += static_cast<char>(c);
    return out;
}

TEST(EditHistory, LimitZeroKeepsNothingUndoable)
{
    Formatted f(u"ab");
    UIMultiLineEdit& edit = *f.edit;
    // The limit is zero without being set, so an edit keeps no history until a caller asks for
    // one.
    EXPECT_EQ(edit.history().limit(), 0);
    edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(2, 0), TWWString(u"c")));
    // The same holds for a group: its command changes the text, but closing the group must leave
    // no entry.
    edit.beginGroup();
    edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(3, 0), TWWString(u"d")));
    edit.endGroup();
    EXPECT_EQ(edit.history().size(), 0u);
    edit.undo();
    edit.redo();
    EXPECT_EQ(historyText(edit), "abcd");
}

TEST(EditHistory, ALimitOfThreeWalksAndEvicts)
{
    Formatted f(u"");
    UIMultiLineEdit& edit = *f.edit;
    edit.history().setLimit(3);
    // Appends at the end of the text as it is when the step runs, so undone letters do not shift
    // the position.
    auto type = [&](const char16_t* text) {
        edit.executeCommand(
            std::make_unique<MLEInsertTextCommand>(&edit, TCursor(edit.getLength(), 0), TWWString(text)));
    };
    // The steps share one edit, and each starts from the state the one before left, so their order
    // matters. "index" is the entry last applied, and -1 means that all kept entries are undone.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* text;
        std::size_t kept;
        std::int32_t index;
    };
    // Undo moves the index but keeps the entries: after "d" the history is b, c, d, and three
    // undos go from 2 to -1 with the size still 3. Redoing "b" sets the index to 0, so pushing "x"
    // drops c and d and leaves b, x. The group then becomes the third entry.
    const Step steps[] = {
        {"push a", [&] { type(u"a"); }, "a", 1, 0},
        {"push b", [&] { type(u"b"); }, "ab", 2, 1},
        {"push c", [&] { type(u"c"); }, "abc", 3, 2},
        {"push d evicts a", [&] { type(u"d"); }, "abcd", 3, 2},
        {"undo d", [&] { edit.undo(); }, "abc", 3, 1},
        {"undo c", [&] { edit.undo(); }, "ab", 3, 0},
        {"undo b", [&] { edit.undo(); }, "a", 3, -1},
        {"nothing left to undo: a was evicted", [&] { edit.undo(); }, "a", 3, -1},
        {"redo b", [&] { edit.redo(); }, "ab", 3, 0},
        {"a push drops the undone", [&] { type(u"x"); }, "abx", 2, 1},
        {"redo has nothing", [&] { edit.redo(); }, "abx", 2, 1},
        {"a group is one entry",
         [&] {
             edit.beginGroup();
             type(u"y");
             type(u"z");
             // Only closing the group completes the entry, so "y" and "z" are undone and redone
             // together.
             edit.endGroup();
         },
         "abxyz", 3, 2},
        {"undo the group", [&] { edit.undo(); }, "abx", 3, 1},
        {"redo the group", [&] { edit.redo(); }, "abxyz", 3, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(historyText(edit), s.text);
        EXPECT_EQ(edit.history().size(), s.kept);
        EXPECT_EQ(edit.history().index(), s.index);
    }
    // Clearing must also remove entries that were just redone, not only those past the index.
    edit.clearHistory();
    EXPECT_EQ(edit.history().size(), 0u);
}

} // namespace
