// The multi-line edit: defaults, properties, word highlighting, inline
// graphics and copies; wheel scrolling and the scroll bar; the undoable edit
// commands and their state machine.
#include "foundation/IException.h"
#include "richtext/TGraphic.h"
#include "runtime/IRuntime.h"
#include "scenegraph/PropertyIds.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIComponents.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UIScrollbar.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

// Gives the first value the node adds, or a default IVariant if it adds none. Properties that
// answer with several values need readAll.
IVariant readProperty(ISceneGNode& node, std::uint32_t id)
{
    PropertyValueList values;
    node.GetProperty(propertyDescriptor(id), values);
    return values.size() > 0 ? values[0].value : IVariant();
}

// Keeps the values in the order the node added them, which the word's rectangle depends on: left,
// top, right, bottom.
std::vector<IVariant> readAll(ISceneGNode& node, std::uint32_t id)
{
    PropertyValueList values;
    node.GetProperty(propertyDescriptor(id), values);
    std::vector<IVariant> out;
    for (const auto& v : values)
        out.push_back(v.value);
    return out;
}

// Passes on SetProperty's result, which is 1 when the single property was taken. The cursor has to
// be a named variable because SetProperty moves it.
int writeProperty(ISceneGNode& node, std::uint32_t id, IVariant value)
{
    PropertyValueList values;
    values.add(propertyDescriptor(id), std::move(value));
    PropertyValueIter cursor = values.begin();
    return node.SetProperty(cursor, values.end());
}

// Goes through the Text property, so a line break comes back as "\r\n" although the body counts it
// as one position.
std::string textOf(UIMultiLineEdit& edit)
{
    return readProperty(edit, PropId::Text).toString().std();
}

// An edit in an active scene, writable and taking a caret.
struct Notes {
    // Declared before the world, so the factories are there when the scene is built and are
    // destroyed after it.
    const ScreenComponentFactories components;
    DragWorld world;
    UIMultiLineEdit* edit = nullptr;

    // A new edit is read-only and takes no caret, so both are switched here. An empty text isn't
    // written at all, which leaves the content as the constructor made it.
    explicit Notes(const char* text = "", FRect rect = FRect{0.0f, 0.0f, 200.0f, 150.0f})
    {
        edit = world.add(world.contents, new UIMultiLineEdit("Notes"));
        edit->setRect(rect, true);
        edit->setReadOnly(false);
        edit->setAcceptCursor(true);
        world.activate();
        if (*text)
            writeProperty(*edit, PropId::Text, IVariant(text));
    }
    // The scene is already active when the bar is added, and the edit looks for its bar by name on
    // activation. The traversal is therefore run again by hand, and the name "Scrollbar" must
    // stay.
    UIScrollbar* addScrollbar()
    {
        auto* bar = world.add<UIScrollbar>(edit, new UIScrollbar("Scrollbar"));
        edit->onActiveTraversal(true);
        return bar;
    }
};

TEST(MultiLineEdit, DefaultsOfANewControl)
{
    const ScreenComponentFactories components;
    UIMultiLineEdit edit;
    EXPECT_EQ(edit.name().text().std(), "MLE");
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_FALSE(edit.acceptsCaret());
    EXPECT_EQ(edit.getMaxChars(), 10240);
    EXPECT_EQ(edit.getWidth(), 200.0f);
    EXPECT_EQ(edit.getHeight(), 150.0f);
    EXPECT_TRUE(edit.hasComponentFlag(ComponentFlag::TabStop));
    EXPECT_TRUE(edit.allowScalingAndRotation());
    EXPECT_EQ(edit.version(), 2);
    // The cast succeeds only for the TCol2 body, which goes with the default version 2.
    EXPECT_NE(dynamic_cast<TCol2*>(&edit.body()), nullptr) << "the aligned body above version 0";
    EXPECT_EQ(edit.tabSize(), 5);
    EXPECT_EQ(edit.getFlags(), 1);
    EXPECT_EQ(edit.controlBGColor(), 0xFFFFFFFFu);
    EXPECT_TRUE(edit.ignoreHLTextColor());
    EXPECT_FALSE(edit.ignoreHLBGColor());
    EXPECT_EQ(edit.history().limit(), 0);
    EXPECT_EQ(edit.GetCursorType(), UIScreenComponent().GetCursorType());
    EXPECT_EQ(readProperty(edit, PropId::MinLines).toInt(), -1);
    EXPECT_EQ(readProperty(edit, PropId::MaxLines).toInt(), -1);
}

TEST(MultiLineEdit, PropertiesReadBackWhatWasWritten)
{
    Notes notes;
    UIMultiLineEdit& edit = *notes.edit;
    struct Case {
        std::uint32_t id;
        IVariant value;
        std::string back;
    };
    // The cases share one edit and run in order. Text comes before ReadOnly and MaxChars, so
    // neither is set yet when the text is written. The checks after the loop rely on what the
    // cases leave behind.
    const Case cases[] = {
        {PropId::AutoHLScroll, IVariant(true), "1"},
        {PropId::ControlBackgroundTransparent, IVariant(true), "1"},
        {PropId::ControlBGColor, IVariant("16,32,48,255"), "16,32,48,255"},
        {PropId::IgnoreHLBGColor, IVariant(true), "1"},
        {PropId::IgnoreHLTextColor, IVariant(false), "0"},
        {PropId::TrackWordClicks, IVariant(true), "1"},
        {PropId::AcceptCursor, IVariant(false), "0"},
        {PropId::Prefilter, IVariant(true), "1"},
        {PropId::TabSizeSpaces, IVariant(8), "8"},
        {PropId::MinLines, IVariant(2), "2"},
        {PropId::MaxLines, IVariant(9), "9"},
        {PropId::AllowScalingAndRotation, IVariant(false), "0"},
        {PropId::EditDirections, IVariant("Type here"), "Type here"},
        {PropId::Text, IVariant("one\r\ntwo"), "one\r\ntwo"},
        {PropId::ReadOnly, IVariant(true), "1"},
        {PropId::MaxChars, IVariant(50), "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(propertyDescriptor(c.id)->name().c_str());
        ASSERT_EQ(writeProperty(edit, c.id, c.value), 1);
        const IVariant got = readProperty(edit, c.id);
        // Bools are reduced to "1" or "0" here, so the table doesn't depend on how toString spells
        // them.
        const std::string text = got.type() == IVariant::TBool ? (got.toBool() ? "1" : "0") : got.toString().std();
        EXPECT_EQ(text, c.back);
    }
    EXPECT_EQ(readProperty(edit, PropId::Version).toInt(), 2);
    EXPECT_EQ(edit.rowCount(), 2) << "the line break splits the rows";
    EXPECT_EQ(edit.tabSize(), 8);
    EXPECT_FALSE(edit.acceptsCaret());
}

TEST(MultiLineEdit, WordHighlighting)
{
    Notes notes("alpha beta");
    UIMultiLineEdit& edit = *notes.edit;
    struct Step {
        const char* what;
        std::uint32_t id;
        IVariant value;
        std::int32_t word;
        bool active;
    };
    // The steps run on one edit, each from the state the last one left. Words count from 1, and 0
    // means none: 2 goes back to 1, on to 2, then past the end to 0 with the highlight off. An
    // empty value leaves word 1 as it was.
    const Step steps[] = {
        {"the second word", PropId::HiLiteWord, IVariant(2), 2, true},
        {"back one", PropId::PrevWord, IVariant(true), 1, true},
        {"on to the last", PropId::NextWord, IVariant(true), 2, true},
        {"NextWord on the last word", PropId::NextWord, IVariant(true), 0, false},
        {"the first again", PropId::HiLiteWord, IVariant(1), 1, true},
        {"an empty text on the first word does nothing", PropId::NextWord, IVariant(""), 1, true},
        {"HiLiteWord 3 of two words", PropId::HiLiteWord, IVariant(3), 0, false},
        {"PrevWord without a word", PropId::PrevWord, IVariant(true), 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        writeProperty(edit, s.id, s.value);
        EXPECT_EQ(readProperty(edit, PropId::HiLiteWord).toInt(), s.word);
        EXPECT_EQ(edit.highlightActive(), s.active);
        // The effect object must exist exactly while a word is highlighted, so one left over after
        // the highlight ends fails here.
        EXPECT_EQ(edit.highlightEffect() != nullptr, s.active);
    }
    EXPECT_EQ(edit.highlightWord(2), 3);
    // Read rather than written, the two properties give the numbers beside the current word. With
    // word 2 on they are 3 and 1, although the text has no third word.
    EXPECT_EQ(readProperty(edit, PropId::NextWord).toInt(), 3);
    EXPECT_EQ(readProperty(edit, PropId::PrevWord).toInt(), 1);
    // The four values are left, top, right and bottom, so 0 pairs with 2 and 1 with 3.
    const std::vector<IVariant> rect = readAll(edit, PropId::GetDimensionsOfWord);
    ASSERT_EQ(rect.size(), 4u);
    EXPECT_LT(rect[0].toInt(), rect[2].toInt()) << "the word has a width";
    EXPECT_LT(rect[1].toInt(), rect[3].toInt()) << "and a height";
    edit.highlightWord(1);
    const std::vector<IVariant> first = readAll(edit, PropId::GetDimensionsOfWord);
    // Both values are right edges: that of "alpha" must lie before that of "beta".
    EXPECT_LT(first[2].toInt(), rect[2].toInt()) << "the first word stands left of the second";
}

TEST(MultiLineEdit, FontPropertiesFollowTheSelection)
{
    Notes notes("aa bb");
    UIMultiLineEdit& edit = *notes.edit;
    // Sizes are checked relative to the default, so the test holds whatever that default is.
    const std::int32_t base = edit.body().getDefaultFontDesc().pointSize;
    // Positions 3 to 5 are "bb", so the body now has two runs: "aa " in the default size and "bb"
    // ten points larger.
    edit.body().setPointSize(TSelection(3, 5), base + 10);
    struct Case {
        const char* what;
        TSelection selection;
        std::int32_t reads;
    };
    const Case reads[] = {
        {"over both runs: the last", TSelection(0, 5), base + 10},
        {"inside the first run", TSelection(0, 2), base},
        {"no selection: the body's default", TSelection(1, 1), base},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        edit.setSelection(c.selection);
        EXPECT_EQ(readProperty(edit, PropId::PointSize).toInt(), c.reads);
    }
    edit.setSelection(TSelection(0, 2));
    ASSERT_EQ(writeProperty(edit, PropId::PointSize, IVariant(base + 4)), 1);
    FontDesc font;
    // Position 1 lies in "aa", inside the selection just written to; position 4, below, lies in
    // "bb", outside it.
    ASSERT_TRUE(edit.body().fontDescAt(TCursor(1, 0), font));
    EXPECT_EQ(font.pointSize, base + 4) << "applied to the selection";
    ASSERT_TRUE(edit.body().fontDescAt(TCursor(4, 0), font));
    EXPECT_EQ(font.pointSize, base + 10) << "the rest keeps its own";
    // An empty selection sends the written colour to the body's default style. The string is red,
    // green, blue, alpha, while the Colour has alpha in its top byte, hence 0xFF00FF00.
    edit.setSelection(TSelection(0, 0));
    writeProperty(edit, PropId::FG, IVariant("0,255,0,255"));
    EXPECT_EQ(edit.body().getDefaultTextStyle().textColour, 0xFF00FF00u) << "without a selection: the default";
}

TEST(MultiLineEdit, DirectionsShowUntilTextComes)
{
    Notes notes;
    UIMultiLineEdit& edit = *notes.edit;
    // The edit is empty but has no directions yet. Both are needed: an empty content and a
    // directions text.
    EXPECT_FALSE(edit.showsDirections());
    writeProperty(edit, PropId::EditDirections, IVariant("Write here"));
    EXPECT_TRUE(edit.showsDirections());
    writeProperty(edit, PropId::Text, IVariant("x"));
    EXPECT_FALSE(edit.showsDirections());
    writeProperty(edit, PropId::Text, IVariant(""));
    EXPECT_TRUE(edit.showsDirections());
}

TEST(MultiLineEdit, ChildrenBecomeInlineGraphicsAtTheCaret)
{
    const ScreenComponentFactories components;
    struct Case {
        const char* what;
        ISceneGNode* child;
        bool inline_;
    };
    Notes notes("ab");
    UIMultiLineEdit& edit = *notes.edit;
    // The caret stands between "a" and "b", so an inserted graphic takes position 1.
    edit.setCaret(TCursor(1, 0));
    const std::int32_t before = edit.getLength();
    auto* bar = new UIScrollbar("Scrollbar");
    notes.world.add<UIScrollbar>(&edit, bar);
    EXPECT_EQ(edit.getLength(), before) << "a scroll bar is no graphic";
    auto* button = static_cast<UIScreenComponent*>(makeButton());
    notes.world.add<UIScreenComponent>(&edit, button);
    EXPECT_EQ(edit.getLength(), before + 1) << "a button goes in at the caret";
    std::vector<TRun*> runs;
    std::vector<TSelection> ranges;
    // A graphic takes one position, so the range 1 to 2 holds just the button.
    edit.body().runsInRange(runs, ranges, TSelection(1, 2));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front()->getKind(), RunKind::Graphic);

    // The copied text already contains the button's graphic. If copying the children inserted
    // graphics as adding them does, the length would grow by one.
    std::unique_ptr<ISceneGNode> copy(edit.Clone());
    auto* other = dynamic_cast<UIMultiLineEdit*>(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->childCount(), edit.childCount());
    EXPECT_EQ(other->getLength(), edit.getLength()) << "the children are not inserted again";
    EXPECT_EQ(textOf(*other), textOf(edit));
}

TEST(MultiLineEdit, ReadOnlyAndAcceptCursorReleaseTheEditFocus)
{
    for (const bool viaReadOnly : {true, false}) {
        SCOPED_TRACE(viaReadOnly ? "read-only" : "no caret");
        Notes notes("abc");
        UIMultiLineEdit& edit = *notes.edit;
        notes.world.runtime->setKeyboardFocus(&edit, false);
        notes.world.runtime->GrabTextCursor(&edit);
        ASSERT_EQ(notes.world.runtime->getTextCursorOwner(), &edit);
        edit.setCaret(TCursor(2, 0));
        // The selection must hold something before the switch, or finding it empty afterwards
        // would prove nothing.
        edit.setSelection(TSelection(0, 2));
        if (viaReadOnly)
            edit.setReadOnly(true);
        else
            edit.setAcceptCursor(false);
        EXPECT_NE(notes.world.runtime->getTextCursorOwner(), &edit);
        TSelection s;
        edit.getSelection(s);
        EXPECT_TRUE(s.isEmpty());
    }
}

// --- Scrolling.

struct Scrolled : Notes {
    UIScrollbar* bar;
    // Twelve rows in a height of 60 overflow the edit, which the wheel tests require. The rows
    // count from 0, so the last is row 11.
    Scrolled() : Notes("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12", FRect{0, 0, 200, 60})
    {
        bar = addScrollbar();
        // The bounds are brought up to date first, because the bar's range is taken from the rows
        // as laid out.
        UpdateFrame frame;
        world.contents->updateBounds(frame);
        edit->updateScrollBar();
    }
    // The y of the scroll origin is a row number, not pixels: 0 shows the text from its first row.
    std::int32_t origin() const
    {
        TCursor o;
        edit->getScrollOrigin(o);
        return o.y;
    }
};

TEST(MultiLineEditScroll, WheelSums)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> amounts;
        std::vector<std::int32_t> origins;
        std::int32_t rest;
    };
    // Ten units make a row. 25 gives two rows and drops the other 5. With 4, 4, 4 the sum reaches
    // 12 at the third event, which gives one row and a rest of 0. In the third case 6 is waiting
    // when -4 starts a new sum; -7 brings it to -11, one row back. 6 and 3 stay at 9, short of a
    // row.
    const Case cases[] = {
        {"25 units: two rows, the rest dropped", {25}, {2}, 0},
        {"4, 4, 4: a row at the third", {4, 4, 4}, {0, 0, 1}, 0},
        {"a change of sign restarts the sum", {30, 6, -4, -7}, {3, 3, 3, 2}, 0},
        {"the same sign adds up", {6, 3}, {0, 0}, 9},
        {"one notch is three rows", {30}, {3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scrolled s;
        ASSERT_TRUE(s.edit->contentOverflows());
        for (std::size_t i = 0; i < c.amounts.size(); ++i) {
            IEvent wheel(EventKind::Wheel, c.amounts[i], 0, false, 10, 10);
            // HandleEvent returns the node that took the event, here the edit itself, even when
            // the sum is still too small to scroll.
            EXPECT_EQ(s.edit->HandleEvent(&wheel), s.edit);
            EXPECT_EQ(s.origin(), c.origins[i]) << "after event " << i;
        }
        EXPECT_EQ(s.edit->wheelSum(), c.rest);
        EXPECT_EQ(s.bar->value(), static_cast<float>(s.origin())) << "the bar follows";
    }
}

TEST(MultiLineEditScroll, WheelNeedsAnEnabledBarAndOverflow)
{
    IEvent wheel(EventKind::Wheel, 30, 0, false, 10, 10);
    {
        // Nine rows overflow a height of 40, so the missing bar is the reason that the view stays
        // put.
        Notes notes("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9", FRect{0, 0, 200, 40});
        notes.edit->HandleEvent(&wheel);
        TCursor o;
        notes.edit->getScrollOrigin(o);
        EXPECT_EQ(o.y, 0) << "no bar";
    }
    Scrolled s;
    // Here the bar is present and the text overflows; only the bar's input is switched off.
    s.bar->SetInputEnabled(false);
    s.edit->HandleEvent(&wheel);
    EXPECT_EQ(s.origin(), 0) << "a disabled bar";
}

TEST(MultiLineEditScroll, ScrollBarRangeAndProtocol)
{
    struct Case {
        const char* what;
        const char* text;
        bool shown;
    };
    // The bar appears from the second row on. Each case starts with a shown bar and replaces the
    // twelve rows, so the first two also check that it is hidden again.
    const Case cases[] = {{"no text", "", false}, {"one row", "one", false}, {"two rows", "a\r\nb", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scrolled s;
        writeProperty(*s.edit, PropId::Text, IVariant(c.text));
        DirtyList dirty;
        s.edit->invalidate(dirty);
        s.edit->updateScrollBar();
        EXPECT_EQ(s.bar->isVisible(), c.shown);
    }
    Scrolled s;
    EXPECT_TRUE(s.bar->isVisible());
    EXPECT_EQ(s.bar->minimum(), 0.0f);
    // The maximum is the number of the last row, 12 - 1, not the number of rows.
    EXPECT_EQ(s.bar->maximum(), 11.0f);
    EXPECT_EQ(s.bar->unitIncrement(), 1.0f);
    EXPECT_EQ(s.bar->pageIncrement(), 10.0f);
    EXPECT_EQ(s.edit->scrollBar(), s.bar) << "found by name on activation";

    // The command carries the previous value and the new one: from 0 to 4 scrolls to row 4. A
    // previous value of -1 makes the edit ignore the new one, so the 8 below leaves it at row 4.
    ScrollCommand scroll = ScrollCommand::scroll(s.bar, ScrollDirection::Vertical, 0.0f, 4.0f);
    EXPECT_TRUE(s.edit->OnCommand(scroll));
    EXPECT_EQ(s.origin(), 4);
    ScrollCommand unknown = ScrollCommand::scroll(s.bar, ScrollDirection::Vertical, -1.0f, 8.0f);
    EXPECT_TRUE(s.edit->OnCommand(unknown));
    EXPECT_EQ(s.origin(), 4) << "a previous value of -1 does nothing";
    // The view stands at row 4. A value of 100 stops at row 11 and -100 at row 0, so the origin
    // can't leave the text at either end.
    writeProperty(*s.edit, PropId::ScrollVert, IVariant(100));
    EXPECT_EQ(s.origin(), 11) << "ScrollVert is limited to the last row";
    writeProperty(*s.edit, PropId::ScrollVert, IVariant(-100));
    EXPECT_EQ(s.origin(), 0);

    // Deactivation makes the edit forget the bar, but the bar itself lives on, and the activation
    // command below brings the same pointer back.
    ScrollCommand off = ScrollCommand::activation(s.bar, false, ScrollDirection::Vertical);
    EXPECT_TRUE(s.edit->OnCommand(off));
    EXPECT_EQ(s.edit->scrollBar(), nullptr);
    ScrollCommand on = ScrollCommand::activation(s.bar, true, ScrollDirection::Vertical);
    EXPECT_TRUE(s.edit->OnCommand(on));
    EXPECT_EQ(s.edit->scrollBar(), s.bar);
}

TEST(MultiLineEditScroll, TheCaretKeepsItsPlaceOnScreen)
{
    {
    Scrolled s;
    TCursor caret;
    s.edit->setCaret(TCursor(4, 0)); // in row 2 ("3")
    // The row is noted before scrolling. 20 units are two rows, so a caret that keeps its place on
    // screen has to move from row 2 to row 4 of the text.
    const std::int32_t row = s.edit->body().rowIndexOf(TCursor(4, 0), nullptr);
    IEvent wheel(EventKind::Wheel, 20, 0, false, 10, 10);
    s.edit->HandleEvent(&wheel);
    ASSERT_EQ(s.origin(), 2);
    s.edit->getCaret(caret);
    EXPECT_EQ(s.edit->body().rowIndexOf(caret, nullptr), row + 2) << "two rows on in the text, the same place on screen";
    }

    // A caret made visible again after a change of the text: the view follows.
    Scrolled t;
    t.world.runtime->setKeyboardFocus(t.edit, false);
    // The caret goes to the end of the text, in the last row, while the view still starts at row
    // 0. Only scrolling can bring it into sight.
    t.edit->setCaret(TCursor(t.edit->getLength(), 0));
    t.edit->textChanged();
    t.edit->revealCaret();
    EXPECT_GT(t.origin(), 0);
    FRect r;
    // Measured after the scroll, the caret's bottom must lie within the text rectangle, so a row
    // that is only partly in view isn't enough.
    t.edit->caretRect(TCursor(t.edit->getLength(), 0), r);
    EXPECT_LE(r.bottom, t.edit->textRect().bottom);
}

// --- Commands.

TEST(EditCommands, InsertTextWithATabAndALineBreak)
{
    Notes notes("hello world");
    UIMultiLineEdit& edit = *notes.edit;
    auto insert = std::make_unique<MLEInsertTextCommand>(&edit, TCursor(5, 0), TWWString(u"a\tb\r\nc"));
    MLEInsertTextCommand* command = insert.get();
    ASSERT_TRUE(command->Execute());
    TCursor caret;
    edit.getCaret(caret);
    // The inserted text takes five positions: "a", the tab, "b", the line break as one, and "c".
    // From 5 the caret therefore ends at 10, although the string has six characters.
    EXPECT_EQ(caret.x, 10);
    EXPECT_EQ(textOf(edit), "helloa\tb\r\nc world");
    EXPECT_EQ(edit.rowCount(), 2);
    EXPECT_FALSE(command->savedRuns().empty());
    ASSERT_TRUE(command->Undo());
    EXPECT_EQ(textOf(edit), "hello world") << "exactly the inserted characters go";
    edit.getCaret(caret);
    EXPECT_EQ(caret.x, 5);
    ASSERT_TRUE(command->Redo());
    EXPECT_EQ(textOf(edit), "helloa\tb\r\nc world");
}

TEST(EditCommands, RemovalOverStyledRunsComesBackInOrderAndStyle)
{
    Notes notes("red green blue");
    UIMultiLineEdit& edit = *notes.edit;
    // The three ranges cover "red ", "green " and "blue", and the middle one is also bold, so the
    // removal below crosses three differently styled runs.
    edit.body().setTextColor(TSelection(0, 4), 0xFFFF0000u);
    edit.body().setTextColor(TSelection(4, 10), 0xFF00FF00u);
    edit.body().setTextColor(TSelection(10, 14), 0xFF0000FFu);
    edit.body().setBold(TSelection(4, 10), true);
    // Writes one letter per position, with a "*" after it when bit 0 of the font flags, the bold
    // bit, is set. A colour that is neither the red nor the green reads as "b".
    auto colours = [&](std::int32_t from, std::int32_t to) {
        std::string out;
        for (std::int32_t i = from; i < to; ++i) {
            FontStyle style;
            FontDesc font;
            edit.body().textStyleAt(TCursor(i, 0), style);
            edit.body().fontDescAt(TCursor(i, 0), font);
            out += style.textColour == 0xFFFF0000u ? 'r' : style.textColour == 0xFF00FF00u ? 'g' : 'b';
            if (font.flags & 1)
                out += '*';
        }
        return out;
    };
    // The span starts one position before the removed range and ends one after it, so it also
    // shows whether the neighbours kept their style.
    const std::string before = colours(1, 13);
    edit.setSelection(TSelection(2, 12));
    // Replacing with an empty text deletes: the first two and the last two characters stay, "re"
    // and "ue".
    edit.replaceRange(TWWString(), TSelection(2, 12));
    EXPECT_EQ(textOf(edit), "reue");
    // The command is made while the text is still "reue", too short for its range. The text and
    // its styles are put back before Execute, when the range 2 to 12 is valid again.
    auto remove = std::make_unique<MLERemoveSelectionCommand>(&edit, TSelection(2, 12), true);
    writeProperty(edit, PropId::Text, IVariant("red green blue"));
    edit.body().setTextColor(TSelection(0, 4), 0xFFFF0000u);
    edit.body().setTextColor(TSelection(4, 10), 0xFF00FF00u);
    edit.body().setTextColor(TSelection(10, 14), 0xFF0000FFu);
    edit.body().setBold(TSelection(4, 10), true);
    ASSERT_TRUE(remove->Execute());
    EXPECT_EQ(textOf(edit), "reue");
    // The range cuts the outer runs, so the clones hold "d ", "green " and "bl".
    ASSERT_EQ(remove->savedRuns().size(), 3u) << "one clone per run touched";
    ASSERT_TRUE(remove->Undo());
    EXPECT_EQ(textOf(edit), "red green blue");
    EXPECT_EQ(colours(1, 13), before);
    TCursor caret;
    edit.getCaret(caret);
    // Undo puts the caret at the end of the restored range, not where the deletion had left it.
    EXPECT_EQ(caret.x, 12);
    TSelection s;
    edit.getSelection(s);
    EXPECT_EQ(s.start, 2);
    EXPECT_EQ(s.end, 12) << "the selection is restored";
    ASSERT_TRUE(remove->Redo());
    EXPECT_EQ(textOf(edit), "reue");
}

TEST(EditCommands, LineBreakTabAndSequences)
{
    Notes notes("abcd");
    UIMultiLineEdit& edit = *notes.edit;
    auto sequence = std::make_unique<MLECommandSequence>(&edit);
    // With no members there is nothing that can fail, so all three calls succeed in their usual
    // order.
    EXPECT_TRUE(sequence->Execute()) << "an empty sequence";
    EXPECT_TRUE(sequence->Undo());
    EXPECT_TRUE(sequence->Redo());

    MLECommandSequence group(&edit);
    // Each position refers to the text as the members before it left it. The break splits "abcd"
    // after "ab", then the tab goes in front. With the two swapped, position 2 would fall between
    // "a" and "b".
    group.add(std::make_unique<MLEInsertLineBreakCommand>(&edit, TCursor(2, 0)));
    group.add(std::make_unique<MLEInsertTabCommand>(&edit, TCursor(0, 0), 5));
    ASSERT_TRUE(group.Execute()) << "every member runs";
    EXPECT_EQ(textOf(edit), "\tab\r\ncd");
    TCursor caret;
    edit.getCaret(caret);
    EXPECT_EQ(caret.x, 1) << "after the tab";
    // The tab has to go first: while it is there, the line break stands at 3 and not at the 2 its
    // command was given.
    ASSERT_TRUE(group.Undo()) << "the members from the last to the first";
    EXPECT_EQ(textOf(edit), "abcd");
    ASSERT_TRUE(group.Redo());
    EXPECT_EQ(textOf(edit), "\tab\r\ncd");
}

TEST(EditCommands, SequenceUndoesItsMembersInReverse)
{
    Notes notes("abcd");
    UIMultiLineEdit& edit = *notes.edit;
    edit.beginGroup();
    // Inside a group each command still runs at once, as the text read before endGroup shows; the
    // group only gathers them for the history.
    EXPECT_TRUE(edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(4, 0), TWWString(u"X"))));
    EXPECT_TRUE(edit.executeCommand(std::make_unique<MLEInsertLineBreakCommand>(&edit, TCursor(1, 0))));
    EXPECT_EQ(textOf(edit), "a\r\nbcdX");
    // A new edit has a limit of 0, which keeps no entries. The limit must be raised before
    // endGroup, where the group goes into the history.
    edit.history().setLimit(3);
    edit.endGroup();
    EXPECT_EQ(edit.history().size(), 1u) << "the group is one entry";
    edit.undo();
    EXPECT_EQ(textOf(edit), "abcd");
    edit.redo();
    EXPECT_EQ(textOf(edit), "a\r\nbcdX");
}

TEST(EditCommands, HistoryLimitZeroKeepsNothing)
{
    Notes notes("abc");
    UIMultiLineEdit& edit = *notes.edit;
    // The command runs and reports success although the history won't keep it, so the undo below
    // finds nothing and leaves the "d" in place.
    EXPECT_TRUE(edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(3, 0), TWWString(u"d"))));
    EXPECT_EQ(edit.history().size(), 0u);
    edit.undo();
    EXPECT_EQ(textOf(edit), "abcd") << "nothing to undo";
    // A null command is refused with false rather than used.
    EXPECT_FALSE(edit.executeCommand(nullptr));
}

TEST(EditCommands, CopyRunsInRangeCutsTheRuns)
{
    Notes notes("boldplain\r\nnext");
    UIMultiLineEdit& edit = *notes.edit;
    edit.body().setBold(TSelection(0, 4), true);
    MLERunList runs;
    // The range cuts both runs: positions 2 and 3 are "ld" from the bold one, 4 and 5 are "pl"
    // from the plain one. Each copy keeps the font of its run.
    edit.copyRunsInRange(runs, TSelection(2, 6));
    ASSERT_EQ(runs.size(), 2u);
    TWWString a, b;
    runs[0]->getText(a);
    runs[1]->getText(b);
    EXPECT_EQ(a, TWWString(u"ld"));
    EXPECT_EQ(b, TWWString(u"pl"));
    EXPECT_TRUE(runs[0]->getFontDescriptor().flags & 1);
    EXPECT_FALSE(runs[1]->getFontDescriptor().flags & 1);
    // The same list is passed again and ends with one run, so the call replaces the old content
    // and doesn't add to it.
    edit.copyRunsInRange(runs, TSelection(4, 8));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0]->hasNewline()) << "the range stops before the line break";
    // "boldplain" fills positions 0 to 8 and the line break is at 9. A range ending at 10
    // therefore includes it, and one ending at 8 doesn't.
    edit.copyRunsInRange(runs, TSelection(4, 10));
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(runs.back()->hasNewline()) << "the line break is inside the range";
}

TEST(EditCommandStates, OutOfOrderCallsThrowAndChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<char> before; // e execute, u undo, r redo
        char call;
        const char* message;
    };
    // A command runs Execute once, then Undo and Redo in turn. Each case makes the calls in
    // "before", which are legal, and then one that breaks this order. Execute stays forbidden
    // after an Undo; only Redo may apply the change again.
    const Case cases[] = {
        {"Execute twice", {'e'}, 'e', "MLECommand::Execute() called twice. Invalid state."},
        {"Execute after Undo", {'e', 'u'}, 'e', "MLECommand::Execute() called twice. Invalid state."},
        {"Undo before Execute", {}, 'u',
         "MLECommand::Undo() called before calling MLECommand::Execute(). Invalid state."},
        {"Undo twice", {'e', 'u'}, 'u',
         "MLECommand::Undo() called twice without intervening call to MLECommand::Redo(). Invalid state."},
        {"Redo before Execute", {}, 'r',
         "MLECommand::Redo() called before calling MLECommand::Execute(). Invalid state."},
        {"Redo right after Execute", {'e'}, 'r',
         "MLECommand::Redo() called without calling MLECommand::Undo(). Invalid state."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Notes notes("abc");
        UIMultiLineEdit& edit = *notes.edit;
        MLEInsertTextCommand command(&edit, TCursor(1, 0), TWWString(u"X"));
        // Any letter other than "e" and "u" means Redo, so the table must keep to the three
        // letters.
        auto call = [&](char which) {
            return which == 'e' ? command.Execute() : which == 'u' ? command.Undo() : command.Redo();
        };
        for (char step : c.before)
            ASSERT_TRUE(call(step));
        // Text and state are noted after the legal calls, so the comparison at the end shows what
        // the refused call alone did.
        const std::string text = textOf(edit);
        const std::int32_t state = command.state();
        try {
            call(c.call);
            // Reached only if the call returns. It records the failure without leaving the test,
            // so the text and the state are still compared.
            ADD_FAILURE() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.message().std(), c.message);
        }
        EXPECT_EQ(textOf(edit), text);
        EXPECT_EQ(command.state(), state);
    }
}

} // namespace
