// The list box: items, cells, selection and columns; its record written and
// read back; the even, fitted and explicit column layouts; row scrolling; and
// the pointer, arrow keys and wheel through the runtime's event queue; the scene's
// script offered the list's input first; the focused list as the text-input target.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/UString.h"
#include "richtext/TGraphic.h"
#include "runtime/IRuntime.h"
#include "support/PlainRecordFile.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIListBox.h"
#include "ui/UIScrollbar.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/BehaviourDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace TW;
using BehaviourTest::DragWorld;

std::string cell(const UIListBox& list, std::int32_t row, std::int32_t column)
{
    TWWString text;
    if (!list.getItem(row, column, text))
        return "<none>";
    return UString::toUtf8(text).std();
}

std::string joined(const std::vector<std::int32_t>& values)
{
    std::string out;
    for (std::int32_t v : values)
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

TEST(ListBoxModel, AppendItemSplitsAtTabsOverTheColumns)
{
    struct Case {
        const char* what;
        std::int32_t columns;
        const char* text;
        std::vector<std::string> cells;
    };
    const Case cases[] = {
        {"three pieces on two columns: the third dropped", 2, "a\tb\tc", {"a", "b"}},
        {"two pieces on three columns: the third empty", 3, "a\tb", {"a", "b", ""}},
        {"no tab fills the first", 2, "whole", {"whole", ""}},
        {"an empty piece between tabs", 3, "a\t\tc", {"a", "", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIListBox list;
        list.numberOfColumns(c.columns);
        EXPECT_EQ(list.appendItem("first", 7), 0);
        EXPECT_EQ(list.appendItem(c.text, 0), 1);
        EXPECT_EQ(list.getNumberOfRows(), 2);
        EXPECT_EQ(list.rowValue(0), 7);
        for (std::int32_t i = 0; i < c.columns; ++i)
            EXPECT_EQ(cell(list, 1, i), c.cells[std::size_t(i)]) << "column " << i;
        EXPECT_EQ(cell(list, 1, c.columns), "<none>");
        for (std::int32_t i = 0; i < c.columns; ++i)
            EXPECT_EQ(list.column(i)->rowCount(), 2) << "every column has every row";
    }
}

// Applies the picks one after another and compares the state after the last. In multi mode a pick
// toggles its row: {1, 3, 1} selects 1, adds 3, then takes 1 away and leaves "3". selectedRow
// gives 0, the lowest, after {3, 0, 2}, and -1 when nothing is selected.
TEST(ListBoxModel, SelectionSingleAndMulti)
{
    struct Case {
        const char* what;
        bool multi;
        std::vector<std::int32_t> picks;
        std::string selection;
        std::int32_t selected;
    };
    const Case cases[] = {
        {"single replaces", false, {2, 0}, "0", 0},
        {"single twice keeps", false, {1, 1}, "1", 1},
        {"multi keeps ascending", true, {3, 0, 2}, "0,2,3", 0},
        {"multi toggles off", true, {1, 3, 1}, "3", 3},
        {"minus one clears", true, {1, 2, -1}, "", -1},
        {"beyond the last does nothing", false, {2, 9}, "2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIListBox list;
        for (const char* item : {"a", "b", "c", "d"})
            list.appendItem(item, 0);
        list.multiSelect(c.multi);
        for (std::int32_t row : c.picks)
            list.selectRow(row);
        EXPECT_EQ(joined(list.getSelection()), c.selection);
        EXPECT_EQ(list.selectedRow(), c.selected);
        EXPECT_TRUE(list.layoutDirty());
    }
}

TEST(ListBoxModel, RemoveClearColumnsAndCells)
{
    UIListBox list;
    list.numberOfColumns(2);
    for (const char* item : {"a\t1", "b\t2", "c\t3"})
        list.appendItem(item, 0);
    list.selectRow(2);
    EXPECT_TRUE(list.removeItem(2));
    EXPECT_FALSE(list.removeItem(2));
    EXPECT_EQ(list.getNumberOfRows(), 2);
    // The selected index may therefore lie past the last row after a removal: rows 0 and 1 are
    // left and selectedRow still gives 2. Code that uses it as an index must check it against
    // getNumberOfRows.
    EXPECT_EQ(list.selectedRow(), 2) << "the selection is left as it was";
    EXPECT_EQ(cell(list, 1, 1), "2");

    list.setCellText(4, 1, u"far");
    EXPECT_EQ(list.getNumberOfRows(), 5) << "setCellText makes the rows up to it";
    EXPECT_EQ(cell(list, 4, 0), "");
    EXPECT_EQ(cell(list, 4, 1), "far");
    list.setCellText(0, 5, u"nowhere");
    EXPECT_EQ(cell(list, 0, 0), "a");

    list.numberOfColumns(3);
    EXPECT_EQ(list.column(2)->rowCount(), 5) << "a new column gets the rows";
    list.numberOfColumns(1);
    EXPECT_EQ(list.getNumberOfColumns(), 1);

    list.multiSelect(true);
    list.selectRow(1);
    list.multiSelect(false);
    EXPECT_EQ(list.selectedRow(), -1) << "leaving multi-select clears";

    list.clearContents();
    EXPECT_EQ(list.getNumberOfRows(), 0);
    EXPECT_EQ(list.getFirstVisibleRow(), 0);

    std::int32_t row = 5, column = 5;
    list.nodeCell(&list, row, column);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(column, -1);
}

// With no column there is nowhere to keep a row. appendItem still answers 0, the same as for a
// first row that was added, so its result alone does not show that a row exists; getNumberOfRows
// does.
TEST(ListBoxModel, WithoutColumnsAnswersNothing)
{
    UIListBox list;
    list.numberOfColumns(0);
    EXPECT_EQ(list.appendItem("a", 0), 0);
    EXPECT_EQ(list.getNumberOfRows(), 0);
    EXPECT_EQ(list.getNumberVisibleRows(), 0);
    EXPECT_EQ(list.getRowFromPoint(10, 10), -1);
    list.selectRow(0);
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_TRUE(list.getColumnWidths().empty());
}

// What AddChild does depends on the load state at that moment: in state Read a component also gets
// a cell in a new row, while otherwise it is just a child. Scroll bars are kept out of the cells
// even in a loaded list.
TEST(ListBoxModel, ChildrenBecomeCellsOnlyWhenLoaded)
{
    const ScreenComponentFactories components;
    struct Case {
        const char* what;
        bool loaded;
        std::int32_t classId;
        std::int32_t rows;
    };
    const Case cases[] = {
        {"a component in a loaded list", true, 0, 1},
        {"not loaded: only a child", false, 0, 0},
        {"a scroll bar is no cell", true, 27, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIListBox list;
        if (c.loaded)
            list.setLoadState(LoadState::Read);
        ISceneGNode* child = c.classId == 27 ? makeScrollbar() : new UIScreenComponent("Cell");
        EXPECT_TRUE(list.AddChild(child, 4));
        EXPECT_EQ(list.getNumberOfRows(), c.rows);
        EXPECT_TRUE(list.ContainsChild(child)) << "it stays a child";
        if (c.rows == 1) {
            std::unique_ptr<ISceneGNode> copy(list.Clone());
            auto* clone = dynamic_cast<UIListBox*>(copy.get());
            ASSERT_TRUE(clone);
            EXPECT_EQ(clone->getNumberOfRows(), 1) << "cloned children make no new cells";
            // The cell's run refers to its node by pointer. A plain copy of that pointer would
            // still name the child of the original list, so the clone has to point its run at its
            // own copy.
            auto* run = dynamic_cast<TGraphic*>(clone->column(0)->rowAt(0)->getRunAt(-1));
            ASSERT_TRUE(run);
            EXPECT_EQ(run->node(), clone->children().back()) << "the run points at the clone's child";
        }
    }
}

TEST(ListBoxRecord, CurrentWrittenAndReadBack)
{
    UIListBox list;
    list.numberOfColumns(2);
    list.appendItem("one\t1", 0);
    list.appendItem("two\t2", 0);
    list.setHiliteColors(0xFF112233u, 0xFF445566u);
    list.setControlBGColor(0xFF778899u);
    list.setShowColumnBorders(true);
    list.multiSelect(true);
    // Naming a spring column also switches the layout mode, which is why the list read back is
    // expected to be in LayoutSpring without a call to setColumnLayout.
    list.setSpringColumn(1);
    UIListBox back;
    EXPECT_EQ(copyRecord(list, back), 0u) << "the whole record is read";
    EXPECT_EQ(back.getNumberOfColumns(), 2);
    EXPECT_EQ(back.getNumberOfRows(), 2);
    EXPECT_EQ(cell(back, 1, 1), "2");
    EXPECT_EQ(back.hiliteTextColor(), 0xFF112233u);
    EXPECT_EQ(back.hiliteBGColor(), 0xFF445566u);
    EXPECT_EQ(back.controlBGColor(), 0xFF778899u);
    EXPECT_TRUE(back.showColumnBorders());
    EXPECT_TRUE(back.getMultiSelect());
    EXPECT_EQ(back.springColumn(), 1u);
    EXPECT_EQ(back.columnLayout(), UIListBox::LayoutSpring);
    EXPECT_TRUE(back.layoutDirty()) << "columns are resized after reading";

    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    list.Write(writing, out);
    const std::string bytes(out.buffer().begin(), out.buffer().end());
    PlainRecordFile reading(RecordFormat::Current);
    for (std::size_t cut : {bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        MemStorage shortIn(bytes.substr(0, cut), false);
        // Read expects the stream to stand after the two compact integers at the head, so they are
        // taken off first. These calls are outside EXPECT_THROW, so even the shorter cut has to
        // contain both.
        shortIn.readCompactUInt();
        shortIn.readCompactUInt();
        UIListBox broken;
        EXPECT_THROW(broken.Read(reading, shortIn), IException);
    }
}

// A list whose column bounds are W: cells made of components of given widths.
struct SizedList {
    UIListBox list;
    // The outer index of contents is the column and the inner one the row, so {{49}, {79}} is two
    // columns with one row each. placeNodeInCell takes the row first, so the indexes are passed
    // the other way round.
    explicit SizedList(float width, const std::vector<std::vector<float>>& contents)
    {
        list.setRect(FRect{0.0f, 0.0f, width, 100.0f}, true);
        list.setLoadState(LoadState::Read);
        list.numberOfColumns(std::int32_t(contents.size()));
        for (std::size_t c = 0; c < contents.size(); ++c)
            for (std::size_t r = 0; r < contents[c].size(); ++r) {
                auto* node = new UIScreenComponent("Cell");
                node->setRect(FRect{0.0f, 0.0f, contents[c][r], 10.0f}, true);
                list.placeNodeInCell(std::int32_t(r), std::int32_t(c), node);
            }
    }
};

TEST(ListBoxLayout, FittedEvenAndExplicitWidths)
{
    // The graphic run is one pixel wider than its node.
    struct Case {
        const char* what;
        float width;
        std::vector<std::vector<float>> contents;
        std::int32_t mode;
        std::uint32_t spring;
        std::string widths;
    };
    // A column asks for its node's width plus 4: 1 for the run and 3 more, so 49 gives 53 and 79
    // gives 83. The 399 column is held to an even share, 300 / 3 = 100. These add up to 236, and
    // the mode decides who gets the other 64: the wide column (164), the spring column (53 + 64 =
    // 117) or nobody. In the case by shares the columns ask for 20 and 40 of 200, so the first
    // gets 200 * 20 / 60, cut to 66, and the last the remaining 134.
    const Case cases[] = {
        {"fit: the wide column takes the slack", 300, {{49}, {79}, {399}}, 1, 0, "53,83,164"},
        {"spring 0 takes the slack", 300, {{49}, {79}, {399}}, 2, 0, "117,83,100"},
        {"fit by shares, the rest to the last", 200, {{16}, {36}}, 1, 0, "66,134"},
        {"even", 300, {{49}, {79}, {399}}, 0, 0, "100,100,100"},
        {"a spring naming no column leaves the slack", 300, {{49}, {79}, {399}}, 2, 7, "53,83,100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SizedList s(c.width, c.contents);
        if (c.mode == 2)
            s.list.setSpringColumn(c.spring);
        else
            s.list.setColumnLayout(c.mode);
        EXPECT_EQ(joined(s.list.getColumnWidths()), c.widths);
    }
    SizedList s(300, {{10}, {10}});
    // Three widths for two columns are refused as a whole: the first two are not used either, and
    // the 300 stays split as 150 and 150.
    s.list.setColumnWidths({40, 70, 5});
    EXPECT_EQ(joined(s.list.getColumnWidths()), "150,150") << "one width per column or nothing";
    s.list.setColumnWidths({40, 70});
    EXPECT_EQ(s.list.columnLayout(), UIListBox::LayoutExplicit);
    EXPECT_EQ(joined(s.list.getColumnWidths()), "40,70");
    EXPECT_EQ(s.list.column(1)->bounds().left, 40.0f);
}

// Ten rows in a list 100 high. The first visible row is kept between 0 and 10 - visible, so the
// last page stays full; with rows 20 high, 5 would show and the limit would be 5.
TEST(ListBoxLayout, VisibleRowsAndScrolling)
{
    SizedList s(100, {std::vector<float>(10, 20.0f)});
    s.list.updateLayout();
    const std::int32_t rowHeight = static_cast<std::int32_t>(s.list.column(0)->rowAt(0)->getRowHeight());
    ASSERT_GT(rowHeight, 0);
    const std::int32_t visible = s.list.getNumberVisibleRows();
    EXPECT_EQ(visible, 100 / rowHeight);
    s.list.scrollBy(-5, false);
    EXPECT_EQ(s.list.getFirstVisibleRow(), 0);
    EXPECT_FALSE(s.list.layoutDirty()) << "nothing changed";
    s.list.scrollBy(3, false);
    EXPECT_EQ(s.list.getFirstVisibleRow(), std::min(3, 10 - visible));
    s.list.scrollBy(100, false);
    EXPECT_EQ(s.list.getFirstVisibleRow(), 10 - visible);
    s.list.keepRowVisible(0);
    EXPECT_EQ(s.list.getFirstVisibleRow(), 0);
    // Row 9 is below the view, so the list scrolls just far enough to show it at the bottom: the
    // first row becomes 9 - visible + 1, which is 10 - visible.
    s.list.keepRowVisible(9);
    EXPECT_EQ(s.list.getFirstVisibleRow(), 10 - visible) << "the row becomes the last visible";
}

// A list of six rows in a world, its rows 20 high at (0, 0).
struct ListWorld {
    const ScreenComponentFactories components;
    DragWorld world;
    UIListBox* list = nullptr;
    int clicks = 0;
    NotifyViaFunction listener{&ListWorld::heard};
    // The listener calls a plain function that has no object, so heard finds the counter through
    // this pointer. It holds one world at a time: a second ListWorld alive at once would take over
    // the clicks of the first.
    static ListWorld* current;
    static void heard(const Notification&) { ++current->clicks; }

    ListWorld()
    {
        list = world.add(world.contents, new UIListBox("Menu"));
        list->setActorLocationIsCenter(false);
        list->setRect(FRect{0.0f, 0.0f, 200.0f, 100.0f}, true);
        for (const char* item : {"one", "two", "three", "four", "five", "six"})
            list->appendItem(item, 0);
        world.runtime->targets.push_back(list);
        world.activate();
        UpdateFrame frame;
        // rowY needs real row heights, so one layout pass is run here by hand: the layout is
        // marked dirty, the bounds are brought up to date, and updateLayout then works from them.
        list->invalidateLayout();
        list->updateBounds(frame);
        list->updateLayout();
        current = this;
        list->addListener(NameAtomTable::intern("UIListBoxMouseClick"), &listener);
    }
    ~ListWorld() { current = nullptr; }
    // Gives the y of the middle of a row, counted from the first visible one. With rows 20 high,
    // row 2 is at 20 * 2.5 = 50, or at 30 once the list has scrolled by one. A row above the view
    // gives a negative y.
    std::int32_t rowY(std::int32_t row) const
    {
        const float h = float(list->column(0)->rowAt(0)->getRowHeight());
        return static_cast<std::int32_t>(h * (float(row - list->getFirstVisibleRow()) + 0.5f));
    }
    void key(std::int32_t code, std::uint16_t mods = 0)
    {
        world.post(std::make_unique<IEvent>(EventKind::ButtonDown, code, mods, false, 0, 0));
        world.frame();
    }
    // The pointer is moved to the point before the press, so in menu mode the move has already
    // selected the row. No release is posted; a test that needs one calls it itself.
    void click(std::int32_t x, std::int32_t y)
    {
        world.moveTo(x, y);
        world.press(x, y);
    }
    void wheel(std::int32_t amount)
    {
        world.moveTo(10, 10);
        world.post(std::make_unique<IEvent>(EventKind::Wheel, amount, 0, false, 10, 10));
        world.frame();
    }
};
ListWorld* ListWorld::current = nullptr;

// The script hears OnButtonPressed before the list acts. If it answers true, the list does nothing
// with the press: no pressed row, no notification, no menu handler. Without that answer the list
// records row 2 as pressed, then either announces the click or, in menu mode, runs the menu
// handler.
TEST(ListBoxScriptFirst, APressTheScriptTakesLeavesTheListAsItWas)
{
    struct Case {
        const char* what;
        bool scriptTakes;
        bool menu;
        std::int32_t selected;
        int clicks;
        int menuCalls;
    };
    const Case cases[] = {
        {"taken: no row selected, no click announced", true, false, -1, 0, 0},
        {"declined: the list selects and announces", false, false, 2, 1, 0},
        {"taken in menu mode: the menu handler does not run", true, true, 2, 0, 0},
        {"declined in menu mode: the menu handler runs once", false, true, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWorld w;
        w.list->actLikeAMenu(c.menu);
        w.world.script->methods.insert("OnButtonPressed");
        if (c.scriptTakes)
            w.world.script->answers["OnButtonPressed"] = IVariant(true);
        w.click(10, w.rowY(2));
        // In menu mode the pointer over the row selected it before the press.
        EXPECT_EQ(w.list->selectedRow(), c.selected);
        EXPECT_EQ(w.list->pressedRow(), c.scriptTakes ? -1 : 2);
        EXPECT_EQ(w.clicks, c.clicks);
        EXPECT_EQ(w.world.script->callsStartingWith("<own> 1"), c.menuCalls);
        EXPECT_EQ(w.world.script->callsStartingWith("OnButtonPressed"), 1) << "the script hears the press once";
    }
}

TEST(ListBoxScriptFirst, TheFocusedListTakesTheKeysFromAnEdit)
{
    ListWorld w;
    auto* edit = w.world.add(w.world.contents, new UISingleLineEdit("Name"));
    edit->setText(u"ab");
    IRuntime& rt = *w.world.runtime;
    rt.setKeyboardFocus(edit, false);
    ASSERT_EQ(rt.getKeyEditControl(), edit);
    // The press does two things the next checks rely on: it gives the list the keyboard focus and
    // it selects row 1, from which the down arrow goes to 2.
    w.click(10, w.rowY(1));
    EXPECT_EQ(rt.getKeyEditControl(), w.list) << "the focused list is the text-input target";
    w.key(40);
    EXPECT_EQ(w.list->selectedRow(), 2) << "the down arrow reached the list";
    EXPECT_EQ(edit->getLength(), 2);
    rt.setKeyboardFocus(edit, false);
    EXPECT_EQ(rt.getKeyEditControl(), edit);
    rt.setKeyboardFocus(w.list, false);
    EXPECT_EQ(rt.getKeyEditControl(), w.list);
    rt.setKeyboardFocus(nullptr, false);
    EXPECT_EQ(rt.getKeyEditControl(), nullptr) << "the list lets the keys go with the focus";
}

TEST(ListBoxInput, PressSelectsAndAnnounces)
{
    ListWorld w;
    w.click(10, w.rowY(2));
    EXPECT_EQ(w.list->selectedRow(), 2);
    EXPECT_EQ(w.list->pressedRow(), 2);
    EXPECT_EQ(w.clicks, 1);
    w.world.release(10, w.rowY(2));
    w.list->clearContents();
    w.click(10, w.rowY(2));
    EXPECT_EQ(w.list->selectedRow(), -1) << "a press on no row clears";
    EXPECT_EQ(w.clicks, 2);
}

// An arrow moves a single selected row by one and stops at both ends, 0 and 5. With two rows
// selected, or with Shift held, it changes nothing.
TEST(ListBoxInput, ArrowsMoveASingleSelection)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> start;
        bool multi;
        std::vector<std::int32_t> keys;
        std::uint16_t mods;
        std::string selection;
    };
    const Case cases[] = {
        {"down", {2}, false, {40}, 0, "3"},
        {"up twice", {2}, false, {38, 38}, 0, "0"},
        {"up at the top stays", {0}, false, {38}, 0, "0"},
        {"down on the last does nothing", {5}, false, {40}, 0, "5"},
        {"two selected: nothing", {1, 3}, true, {40}, 0, "1,3"},
        {"with shift: nothing", {2}, false, {40}, 2, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWorld w;
        w.list->multiSelect(c.multi);
        for (std::int32_t row : c.start)
            w.list->selectRow(row);
        w.world.runtime->setKeyboardFocus(w.list, false);
        for (std::int32_t k : c.keys)
            w.key(k, c.mods);
        EXPECT_EQ(joined(w.list->getSelection()), c.selection);
    }
    ListWorld w;
    w.list->selectRow(0);
    w.world.runtime->setKeyboardFocus(w.list, false);
    for (int i = 0; i < 5; ++i)
        w.key(40);
    EXPECT_EQ(w.list->selectedRow(), 5);
    EXPECT_EQ(w.list->getFirstVisibleRow() + w.list->getNumberVisibleRows() - 1, 5) << "the view follows";
}

// Wheel amounts add up until they reach 10. 4, 4, 4 makes 12: one row is scrolled and the
// accumulator goes back to 0, so the extra 2 is dropped. 25 scrolls 25 / 10 = 2 rows at once. A
// change of direction throws away what was gathered and starts from the new amount, so 4 then -4
// leaves -4 and not 0.
TEST(ListBoxInput, WheelAccumulatesByTens)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> amounts;
        std::int32_t accumulator;
        std::int32_t first;
    };
    const Case cases[] = {
        {"4, 4, 4 scroll one row on the third", {4, 4, 4}, 0, 1},
        {"4 then -4 restarts", {4, -4}, -4, 0},
        {"a big step scrolls two", {25}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWorld w;
        for (std::int32_t a : c.amounts)
            w.wheel(a);
        EXPECT_EQ(w.list->wheelAccumulator(), c.accumulator);
        // The expected row is held to the last possible one: if 5 of the 6 rows show, the list can
        // scroll by 1 only, and the step of two rows ends at row 1.
        EXPECT_EQ(w.list->getFirstVisibleRow(), std::min(c.first, 6 - w.list->getNumberVisibleRows()));
    }
}

TEST(ListBoxInput, MenuModeFollowsThePointer)
{
    ListWorld w;
    w.list->actLikeAMenu(true);
    w.world.moveTo(10, w.rowY(1));
    EXPECT_EQ(w.list->selectedRow(), 1);
    w.click(10, w.rowY(1));
    EXPECT_EQ(w.clicks, 0) << "menu mode runs the script handler instead";
    w.world.moveTo(500, 500);
    EXPECT_EQ(w.list->selectedRow(), -1) << "leaving clears the selection";
}

} // namespace
