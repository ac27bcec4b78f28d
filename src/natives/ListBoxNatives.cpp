/*
 * Gives scripts access to a multi-column list box: its rows, cells, columns, selection and text
 * styles. Each native finds the list from slot 0 through listOf and then forwards the remaining
 * arguments, which start at slot 1. Most work is done by the list itself; the code here adds
 * conversions, layout updates, scrolling and the choice between a scene graph command and a direct
 * change. Font and style records pass between the list and script objects through the shared
 * record helpers.
 */
#include "natives/ListBoxNatives.h"

#include "foundation/UString.h"
#include "natives/NativeArgs.h"
#include "natives/TextRecords.h"
#include "scenegraph/ISGCommand.h"
#include "scenegraph/ISGMgr.h"
#include "ui/UIListBox.h"

#include <algorithm>

namespace TW {

namespace {

constexpr const char* kListBoxClass = "com.tarnwick.ListBox";

UIListBox& listOf(NativeArgs& a) { return a.nodeOfClass<UIListBox>(0); }

// A list without columns has nowhere to put the text: nothing is appended.
std::int32_t appendRow(UIListBox& list, const TWString& text)
{
    // The -1 is also what scripts get back from appendItem and appendItemScroll in this case.
    if (list.getNumberOfColumns() == 0)
        return -1;
    return list.appendItem(text, 0);
}

// Puts the node from slot 1 into the cell whose row and column are in slots 2 and 3. The answer is
// the command's result or that of the direct placement, depending on the path taken.
std::int32_t* setCell(NativeArgs& a)
{
    UIListBox& list = listOf(a);
    // A cell cannot be emptied this way: a handle that leads to no node fails before the list is
    // touched.
    ISceneGNode* node = NativeInterface::nodeOf(a.i(1));
    if (!node)
        NativeArgs::fail();
    const std::int32_t row = a.i(2), column = a.i(3);
    // When the list's file has a scene graph manager, the change must go through it as a command.
    // Only a list without one is changed directly.
    if (ISGMgr* manager = sceneGraphManager(list.GetFileBase()))
        return a.ret(manager->Execute(manager->CreateSetCellCmd(ISGSelection(node, false), &list, row, column)));
    return a.ret(list.placeNodeInCell(row, column, node));
}

std::int32_t* selection(NativeArgs& a)
{
    UIListBox& list = listOf(a);
    // The given rows replace the old selection: they are read first, then the list is cleared,
    // then they are selected one by one.
    const std::vector<std::int32_t> rows = a.intArray(1);
    list.clearSelection();
    for (std::int32_t row : rows) {
        // Selecting a selected row again would take it out of a multiple selection.
        const std::vector<std::int32_t> now = list.getSelection();
        if (std::find(now.begin(), now.end(), row) == now.end())
            list.selectRow(row);
    }
    return a.none();
}

void bindListBoxFontNatives(NativeBindingTable& t)
{
    const char* c = kListBoxClass;
    t.bind(c, "getFontDesc", nativeFn([](NativeArgs& a) {
               // The record is tied to the list node through two functions, one that reads the
               // list's current font and one that stores a changed font back into the list.
               return a.ret(nodeRecordId<FontDesc>(
                   a, listOf(a), "ListBox.font",
                   [](ISceneGNode& n) -> const FontDesc* {
                       // A node of another class gives no font. The writing function below casts
                       // without a check, so it relies on being called with a list box only.
                       auto* list = dynamic_cast<UIListBox*>(&n);
                       return list ? &list->fontDesc() : nullptr;
                   },
                   [](ISceneGNode& n, const FontDesc& f) { static_cast<UIListBox&>(n).setFontDesc(f); }));
           }));
    t.bind(c, "setFontDesc", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               list.setFontDesc(fontRecordValue<FontDesc>(a, 1));
               return a.none();
           }));
    t.bind(c, "setFontStyle", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               // Slots 1 and 2 are the row and column, and slot 3 is the style. The row and column
               // forms below have one index, so their style is in slot 2.
               list.setCellTextStyle(a.i(1), a.i(2), fontRecordValue<FontStyle>(a, 3));
               return a.none();
           }));
    t.bind(c, "setRowFontStyle", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               list.setRowFontStyle(a.i(1), fontRecordValue<FontStyle>(a, 2));
               return a.none();
           }));
    t.bind(c, "setColFontStyle", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               list.setColFontStyle(a.i(1), fontRecordValue<FontStyle>(a, 2));
               return a.none();
           }));
    // A cell that does not exist reads as the list's own style.
    t.bind(c, "getFontStyle", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               // The returned handle is not needed, because pointObjectAt below takes the slot
               // number.
               recordObjectArg(a, 3);
               // The style is filled in beforehand and the result of getCellTextStyle is ignored,
               // so this value is what remains when the cell supplies none.
               FontStyle style = list.textStyle();
               list.getCellTextStyle(a.i(1), a.i(2), style);
               // The answer reaches the script through its own object in slot 3, which is pointed
               // at the kept record. The native itself returns nothing.
               pointObjectAt(a, 3, keptRecordId<FontStyle>(a, "ListBox.getFontStyle", style));
               return a.none();
           }));
}

} // namespace

void bindListBoxNatives(NativeBindingTable& t)
{
    bindListBoxFontNatives(t);
    const char* c = kListBoxClass;
    t.bind(c, "appendItem", nativeFn([](NativeArgs& a) { return a.ret(appendRow(listOf(a), a.s(1))); }));
    t.bind(c, "appendItemScroll", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               const std::int32_t row = appendRow(list, a.s(1));
               list.keepRowVisible(row);
               return a.ret(row);
           }));
    t.bind(c, "getItem", nativeFn([](NativeArgs& a) {
               TWWString text;
               // Column 0 is the one appendRow writes to. The text starts empty, so a row that
               // supplies none reads as an empty string.
               listOf(a).getItem(a.i(1), 0, text);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "removeItem", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).removeItem(a.i(1))); }));
    t.bind(c, "clearContents", nativeFn([](NativeArgs& a) {
               listOf(a).clearContents();
               return a.none();
           }));
    t.bind(c, "setCell", nativeFn(setCell));
    t.bind(c, "getNumberOfRows", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).getNumberOfRows()); }));
    t.bind(c, "getNumberOfColumns", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).getNumberOfColumns()); }));
    t.bind(c, "numberOfColumns", nativeFn([](NativeArgs& a) {
               listOf(a).numberOfColumns(a.i(1));
               return a.none();
           }));
    t.bind(c, "getNumberVisibleRows", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               // How many rows fit depends on the layout, so it is brought up to date before the
               // count is taken.
               list.updateLayout();
               return a.ret(list.getNumberVisibleRows());
           }));
    t.bind(c, "getFirstVisibleRow", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).getFirstVisibleRow()); }));
    t.bind(c, "getRowFromPoint",
           nativeFn([](NativeArgs& a) { return a.ret(listOf(a).getRowFromPoint(a.i(1), a.i(2))); }));
    t.bind(c, "selectRow", nativeFn([](NativeArgs& a) {
               UIListBox& list = listOf(a);
               list.selectRow(a.i(1));
               // Selecting a single row also scrolls it into view, which the selection native does
               // not do for the rows it selects.
               list.keepRowVisible(a.i(1));
               return a.none();
           }));
    t.bind(c, "selectedRow", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).selectedRow()); }));
    t.bind(c, "getSelection", nativeFn([](NativeArgs& a) { return a.retInts(listOf(a).getSelection()); }));
    t.bind(c, "selection", nativeFn(selection));
    t.bind(c, "clearSelection", nativeFn([](NativeArgs& a) {
               // Only the selection is dropped here; clearContents is the native for the rows
               // themselves.
               listOf(a).clearSelection();
               return a.none();
           }));
    t.bind(c, "multiSelect", nativeFn([](NativeArgs& a) {
               listOf(a).multiSelect(a.b(1));
               return a.none();
           }));
    t.bind(c, "getMultiSelect", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).getMultiSelect()); }));
    t.bind(c, "actLikeAMenu", nativeFn([](NativeArgs& a) {
               listOf(a).actLikeAMenu(a.b(1));
               return a.none();
           }));
    t.bind(c, "isActLikeAMenu", nativeFn([](NativeArgs& a) { return a.ret(listOf(a).isActLikeAMenu()); }));
    t.bind(c, "getColumnWidths", nativeFn([](NativeArgs& a) { return a.retInts(listOf(a).getColumnWidths()); }));
    t.bind(c, "setColumnWidths", nativeFn([](NativeArgs& a) {
               // The widths come as one integer array, in the same form that getColumnWidths
               // returns.
               listOf(a).setColumnWidths(a.intArray(1));
               return a.none();
           }));
    t.bind(c, "resizeColumns", nativeFn([](NativeArgs& a) {
               listOf(a).resizeColumns();
               return a.none();
           }));
    // The list holds the column as an unsigned number and scripts have only signed ones. A
    // script's -1 is passed on as 4294967295, and that value is cast back to -1 here.
    t.bind(c, "getSpringColumn",
           nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(listOf(a).springColumn())); }));
    t.bind(c, "setSpringColumn", nativeFn([](NativeArgs& a) {
               listOf(a).setSpringColumn(static_cast<std::uint32_t>(a.i(1)));
               return a.none();
           }));
}

} // namespace TW
