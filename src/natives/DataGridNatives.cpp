/*
 * Gives scripts access to the cells of data grids and data tables. Grid natives fetch the
 * DataGridCells of the node in slot 0 and hand it to the grid functions here, which work on rows
 * of text and know nothing of scripts. Those functions clamp or ignore positions outside the grid,
 * and growth past the size limits is a native failure. Table natives work on one flat list of
 * 32-bit values, which get2dData reads as a row count followed by the cells.
 */
#include "natives/DataGridNatives.h"

#include "natives/NativeArgs.h"
#include "ovo/Interpreter.h"
#include "scenegraph/IDataTable.h"
#include "ui/IDataGridNode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace TW {

namespace {

constexpr const char* kGridClass = "com.tarnwick.DataGrid";
constexpr const char* kTableClass = "com.tarnwick.DataTable";

// Gives at least one part: empty text yields one empty string, and "a\t\tb" split at tabs yields
// "a", "" and "b". The separator must not be empty, or the search would find the same place
// forever.
std::vector<TWString> splitAt(std::string_view text, std::string_view separator)
{
    std::vector<TWString> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(from));
            return parts;
        }
        parts.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

// Takes 64-bit values so that adding a large count cannot wrap before the comparison. The column
// test comes first and bounds the factor used in the product. Callers run this before they change
// anything, so a failure leaves the grid as it was.
void checkSize(std::int64_t rows, std::int64_t columns)
{
    if (columns > kGridColumnLimit || rows * columns > kGridCellLimit)
        NativeArgs::fail();
}

IDataGridNode& gridOf(NativeArgs& a) { return a.nodeOfClass<IDataGridNode>(0); }
DataGridCells& cellsOf(NativeArgs& a) { return gridOf(a).cells(); }
IDataTable& tableOf(NativeArgs& a) { return a.nodeOfClass<IDataTable>(0); }

// Builds an array of int arrays from the flat list. For {2, 1, 2, 3, 4} the row length is (5 - 1)
// / 2 = 2 and the result is {1, 2} and {3, 4}. Values left over when the cells do not divide
// evenly are not copied.
std::int32_t* get2dData(NativeArgs& a)
{
    const std::vector<std::uint32_t>& list = tableOf(a).cells();
    Interpreter& vm = a.vm();
    // A first value above the signed range turns negative in the cast and is treated as no rows.
    const std::int32_t rows = list.empty() ? 0 : std::max(static_cast<std::int32_t>(list.front()), 0);
    // Checks the outer array's size, at four bytes a row handle, before anything is allocated.
    if (static_cast<std::uint64_t>(rows) * 4 > JArray::MaxBytes)
        NativeArgs::fail();
    const std::int32_t outer = vm.newObjectArray(rows, nativeAtom("[I"));
    std::int32_t* top = a.ret(outer); // the result slot keeps the outer array while the rows are made
    if (rows == 0)
        return top;
    // Reached only with at least one row, so the list is not empty and the divisor is not zero.
    const std::size_t length = (list.size() - 1) / static_cast<std::size_t>(rows);
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t row = vm.newArray(static_cast<std::int32_t>(length), JType::Int);
        if (length)
            std::memcpy(static_cast<JArray*>(vm.entryOf(row)->data)->bytes(), &list[1 + std::size_t(i) * length],
                        length * 4);
        // Each row is stored in the outer array before the next one is allocated, so it is
        // reachable from there. The outer array's bytes are looked up afresh each time, not kept
        // in a pointer across allocations.
        std::memcpy(static_cast<JArray*>(vm.entryOf(outer)->data)->bytes() + 4 * std::size_t(i), &row, 4);
    }
    return top;
}

} // namespace

// Position -1 appends, and a position past the end is clamped to it: with 3 rows, position 10
// inserts at 3. Anything below -1, or a count that is not positive, changes nothing. New rows get
// the grid's present width in empty cells.
void gridInsertRows(DataGridCells& cells, std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position < -1)
        return;
    checkSize(std::int64_t(cells.rowCount()) + count, cells.columnCount());
    auto& rows = cells.rows();
    const std::size_t at = position == -1 ? rows.size() : std::min(std::size_t(position), rows.size());
    rows.insert(rows.begin() + std::ptrdiff_t(at), std::size_t(count),
                std::vector<TWString>(std::size_t(cells.columnCount())));
}

void gridInsertColumns(DataGridCells& cells, std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position < -1)
        return;
    // The widened size is checked once for the whole grid, before the first row is touched.
    checkSize(cells.rowCount(), std::int64_t(cells.columnCount()) + count);
    for (auto& row : cells.rows()) {
        // Past a row's end the cells are appended, so rows stay the same length.
        const std::size_t at = position == -1 ? row.size() : std::min(std::size_t(position), row.size());
        row.insert(row.begin() + std::ptrdiff_t(at), std::size_t(count), TWString());
    }
}

// Unlike the insert functions, -1 has no special meaning here and is ignored.
void gridRemoveRows(DataGridCells& cells, std::int32_t position, std::int32_t count)
{
    auto& rows = cells.rows();
    if (count <= 0 || position < 0 || std::size_t(position) >= rows.size())
        return;
    // The count is cut to what remains. With 5 rows, position 3 and count 10, two rows go.
    const std::size_t n = std::min(std::size_t(count), rows.size() - std::size_t(position));
    rows.erase(rows.begin() + position, rows.begin() + std::ptrdiff_t(std::size_t(position) + n));
}

void gridRemoveColumns(DataGridCells& cells, std::int32_t position, std::int32_t count)
{
    if (count <= 0 || position < 0)
        return;
    for (auto& row : cells.rows()) {
        // The bounds are tested against each row's own length, so a row too short for the position
        // is skipped and the rest are still handled.
        if (std::size_t(position) >= row.size())
            continue;
        const std::size_t n = std::min(std::size_t(count), row.size() - std::size_t(position));
        row.erase(row.begin() + position, row.begin() + std::ptrdiff_t(std::size_t(position) + n));
    }
}

// Writes cells with tabs between columns and CR LF between rows, the form gridPaste splits again.
// No separator follows the last cell or row.
TWString gridCopy(const DataGridCells& cells, std::int32_t row, std::int32_t column, std::int32_t rows,
                  std::int32_t columns)
{
    TWString out;
    if (row < 0 || column < 0)
        return out;
    // Limiting the count first keeps the sum from overflowing when a script passes a huge one.
    // With 10 rows, a start of 8 and a count of 5, the end is 8 + 2 = 10. A start past the end
    // gives an end below it, so the loop does not run.
    const std::int32_t lastRow = row + std::min(rows, cells.rowCount() - row);
    const std::int32_t lastColumn = column + std::min(columns, cells.columnCount() - column);
    for (std::int32_t r = row; r < lastRow; ++r) {
        if (r > row)
            out += "\r\n";
        for (std::int32_t c = column; c < lastColumn; ++c) {
            if (c > column)
                out += "\t";
            out += cells.getCell(r, c);
        }
    }
    return out;
}

// Writes over existing cells and never makes the grid larger; fields that land outside it are
// dropped. Only CR LF ends a row, so a lone line feed stays inside its cell.
void gridPaste(DataGridCells& cells, std::int32_t row, std::int32_t column, const TWString& text)
{
    const std::vector<TWString> lines = splitAt(text.view(), "\r\n");
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const std::vector<TWString> fields = splitAt(lines[r].view(), "\t");
        for (std::size_t c = 0; c < fields.size(); ++c) {
            // Summed in 64 bits so that a start near the integer limit cannot wrap into a valid
            // index. A start row of -1 drops the first line and puts the second in row 0.
            const std::int64_t rr = std::int64_t(row) + std::int64_t(r), cc = std::int64_t(column) + std::int64_t(c);
            if (rr >= 0 && rr < cells.rowCount() && cc >= 0 && cc < cells.columnCount())
                cells.setCell(std::int32_t(rr), std::int32_t(cc), fields[c]);
        }
    }
}

void bindDataGridNatives(NativeBindingTable& t)
{
    const char* c = kGridClass;
    t.bind(c, "getData", nativeFn([](NativeArgs& a) { return a.retString(cellsOf(a).getCell(a.i(1), a.i(2))); }));
    t.bind(c, "getDataAsInt", nativeFn([](NativeArgs& a) {
               // atoi reads leading digits and gives 0 for text that has none, so an empty cell
               // reads as 0.
               return a.ret(std::int32_t(std::atoi(cellsOf(a).getCell(a.i(1), a.i(2)).c_str())));
           }));
    t.bind(c, "getDataAsFloat", nativeFn([](NativeArgs& a) {
               return a.ret(float(std::atof(cellsOf(a).getCell(a.i(1), a.i(2)).c_str())));
           }));
    t.bind(c, "setData", nativeFn([](NativeArgs& a) {
               cellsOf(a).setCell(a.i(1), a.i(2), a.s(3));
               return a.none();
           }));
    t.bind(c, "setDataAsInt", nativeFn([](NativeArgs& a) {
               TWString text;
               // The longest value, -2147483648, takes 11 characters and fits the limit of 16.
               text.sprintf(16, "%d", a.i(3));
               cellsOf(a).setCell(a.i(1), a.i(2), text);
               return a.none();
           }));
    t.bind(c, "setDataAsFloat", nativeFn([](NativeArgs& a) {
               TWString text;
               // Six decimals are written, so 0.5 is stored as "0.500000". The longest float needs
               // 47 characters, within the limit of 64.
               text.sprintf(64, "%f", double(a.f(3)));
               cellsOf(a).setCell(a.i(1), a.i(2), text);
               return a.none();
           }));
    t.bind(c, "getNumRows", nativeFn([](NativeArgs& a) { return a.ret(cellsOf(a).rowCount()); }));
    t.bind(c, "getNumColumns", nativeFn([](NativeArgs& a) { return a.ret(cellsOf(a).columnCount()); }));
    t.bind(c, "insertRows", nativeFn([](NativeArgs& a) {
               gridInsertRows(cellsOf(a), a.i(1), a.i(2));
               return a.none();
           }));
    t.bind(c, "insertColumns", nativeFn([](NativeArgs& a) {
               gridInsertColumns(cellsOf(a), a.i(1), a.i(2));
               return a.none();
           }));
    t.bind(c, "removeRows", nativeFn([](NativeArgs& a) {
               gridRemoveRows(cellsOf(a), a.i(1), a.i(2));
               return a.none();
           }));
    t.bind(c, "removeColumns", nativeFn([](NativeArgs& a) {
               gridRemoveColumns(cellsOf(a), a.i(1), a.i(2));
               return a.none();
           }));
    t.bind(c, "copyData", nativeFn([](NativeArgs& a) {
               // Slots 1 and 2 are the starting row and column, slots 3 and 4 the numbers of rows
               // and columns.
               return a.retString(gridCopy(cellsOf(a), a.i(1), a.i(2), a.i(3), a.i(4)));
           }));
    t.bind(c, "pasteData", nativeFn([](NativeArgs& a) {
               gridPaste(cellsOf(a), a.i(1), a.i(2), a.s(3));
               return a.none();
           }));
    t.bind(c, "shuffleColumns", nativeFn([](NativeArgs& a) {
               // Goes to the grid node itself, not to its cells.
               gridOf(a).shuffleColumns(a.i(1), a.i(2), a.i(3));
               return a.none();
           }));
}

void bindDataTableNatives(NativeBindingTable& t)
{
    const char* c = kTableClass;
    t.bind(c, "getData", nativeFn([](NativeArgs& a) {
               const std::vector<std::uint32_t>& list = tableOf(a).cells();
               // Hands out the flat list as it is, including the leading value that get2dData
               // takes as the row count.
               return a.retInts(std::vector<std::int32_t>(list.begin(), list.end()));
           }));
    t.bind(c, "get2dData", nativeFn(get2dData));
    t.bind(c, "getAt", nativeFn([](NativeArgs& a) {
               const std::vector<std::uint32_t>& list = tableOf(a).cells();
               const std::int32_t i = a.i(1);
               // An index outside the list answers 0, which a script cannot tell from a stored 0.
               return a.ret(i >= 0 && std::size_t(i) < list.size() ? std::int32_t(list[std::size_t(i)]) : 0);
           }));
    t.bind(c, "setAt", nativeFn([](NativeArgs& a) {
               IDataTable& table = tableOf(a);
               const std::int32_t i = a.i(1);
               if (i >= 0 && std::size_t(i) < table.cells().size()) {
                   // The list is copied, changed and handed back whole, so the change goes through
                   // setCells. Index 0 is the value get2dData reads as the row count, so setting
                   // it reshapes that result. An index outside the list is ignored.
                   std::vector<std::uint32_t> list = table.cells();
                   list[std::size_t(i)] = std::uint32_t(a.i(2));
                   table.setCells(std::move(list));
               }
               return a.none();
           }));
}

} // namespace TW
