// Data-grid and data-table natives on nodes made here.
#include "NativeTestSupport.h"
#include "natives/DataGridNatives.h"
#include "ovo/JObject.h"
#include "scenegraph/IDataTable.h"
#include "ui/IDataGridNode.h"
#include "support/KeyedLines.h"
#include "support/ScriptCache.h"

#include <algorithm>
#include <sstream>

namespace NativesTest {
namespace {

// Calls the grid and table natives by class and method name and compares their answers with the
// C++ objects behind them. GridWorld joins one Natives harness to one grid node and can refill it
// with letters between cases. allCells renders the whole grid as one string, tabs between cells
// and CR LF between rows, so a write that lands in the wrong place shows up too. Natives name a
// grid or table by the int from NativeInterface::valueOf, and 0 in its place makes the call fail.
// The table test needs no GridWorld and reads returned arrays back through intsOf.
const char* const kGrid = "com.tarnwick.DataGrid";
const char* const kTable = "com.tarnwick.DataTable";

std::string allCells(const DataGridCells& cells)
{
    return std::string(gridCopy(cells, 0, 0, cells.rowCount(), cells.columnCount()).view());
}

struct GridWorld {
    GridWorld(std::int32_t rows, std::int32_t columns) { fill(rows, columns); }
    // Cells "a", "b", ... row by row.
    void fill(std::int32_t rows, std::int32_t columns)
    {
        // Going through 0 by 0 first means that no size or text from an earlier case carries over.
        grid.resize(0, 0);
        grid.resize(rows, columns);
        // The letter is 'a' + r * columns + c: in a 2 by 2 grid row 1, column 0 gets 'a' + 2, "c".
        // Grids of more than 26 cells run past 'z'.
        for (std::int32_t r = 0; r < rows; ++r)
            for (std::int32_t c = 0; c < columns; ++c)
                grid.cells().setCell(r, c, TWString(std::string(1, char('a' + r * columns + c))));
    }
    std::int32_t h() { return NativeInterface::valueOf(&grid); }
    Natives n;
    IDataGridNode grid;
};

TEST(DataGridNatives, CellsAsTextIntsAndFloats)
{
    GridWorld w(2, 2);
    EXPECT_EQ(w.n.text(kGrid, "getData", {w.h(), 1, 0}), "c");
    // Reading text outside the grid answers the word "Error", while reading an int there answers
    // 0; neither makes the call fail.
    EXPECT_EQ(w.n.text(kGrid, "getData", {w.h(), -1, 0}), "Error");
    EXPECT_EQ(w.n.text(kGrid, "getData", {w.h(), 0, 2}), "Error");
    EXPECT_EQ(w.n.one(kGrid, "getDataAsInt", {w.h(), 0, 5}), 0);
    // The int read skips the leading blanks and stops at the first character that is no digit, so
    // "  12abc" reads as 12. The cell keeps its full text, as the dump further down shows.
    w.n.none(kGrid, "setData", {w.h(), 0, 0, w.n.str("  12abc")});
    EXPECT_EQ(w.n.one(kGrid, "getDataAsInt", {w.h(), 0, 0}), 12);
    // A float travels in an int slot as its bit pattern. The cell stores it as text with six
    // decimals, and the float read parses that text back.
    w.n.none(kGrid, "setDataAsFloat", {w.h(), 0, 1, Natives::bits(1.5f)});
    EXPECT_EQ(w.n.text(kGrid, "getData", {w.h(), 0, 1}), "1.500000");
    EXPECT_FLOAT_EQ(Natives::asFloat(w.n.one(kGrid, "getDataAsFloat", {w.h(), 0, 1})), 1.5f);
    w.n.none(kGrid, "setDataAsInt", {w.h(), 1, 1, -42});
    EXPECT_EQ(w.n.text(kGrid, "getData", {w.h(), 1, 1}), "-42");
    // A write outside the grid is dropped: the dump that follows still has two rows and two
    // columns, without an "x".
    w.n.none(kGrid, "setData", {w.h(), 5, 5, w.n.str("x")});
    EXPECT_EQ(allCells(w.grid.cells()), "  12abc\t1.500000\r\nc\t-42");
    EXPECT_EQ(w.n.one(kGrid, "getNumRows", {w.h()}), 2);
    EXPECT_EQ(w.n.one(kGrid, "getNumColumns", {w.h()}), 2);
    EXPECT_TRUE(w.n.fails(kGrid, "getNumRows", {0}));
}

TEST(DataGridNatives, CopyAndPasteWithoutGrowth)
{
    GridWorld w(2, 2);
    EXPECT_EQ(w.n.text(kGrid, "copyData", {w.h(), 0, 0, 2, 2}), "a\tb\r\nc\td");
    // The arguments are row, column, row count and column count. A block reaching past the edge is
    // cut to the grid, so 9 by 9 from cell 1, 1 leaves just "d"; one starting past the last row
    // gives the empty text.
    EXPECT_EQ(w.n.text(kGrid, "copyData", {w.h(), 1, 1, 9, 9}), "d");
    EXPECT_EQ(w.n.text(kGrid, "copyData", {w.h(), 2, 0, 1, 1}), "");
    // The pasted text lands with its first cell at row, column, and whatever falls outside the 2
    // by 2 grid is lost. Pasting p, q, r down column 1 keeps p and q. An empty text still counts
    // as one empty cell, so it clears "a", while a start at row -1 changes nothing.
    struct Case {
        const char* text;
        std::int32_t row, column;
        const char* after;
    } cases[] = {
        {"x\ty\r\nz\tw", 0, 0, "x\ty\r\nz\tw"},
        {"x\ty\tdropped\r\nz", 1, 0, "a\tb\r\nx\ty"},
        {"p\r\nq\r\nr", 0, 1, "a\tp\r\nc\tq"},
        {"", 0, 0, "\tb\r\nc\td"},
        {"n", -1, 0, "a\tb\r\nc\td"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        w.fill(2, 2);
        w.n.none(kGrid, "pasteData", {w.h(), c.row, c.column, w.n.str(c.text)});
        EXPECT_EQ(allCells(w.grid.cells()), c.after);
        EXPECT_EQ(w.grid.cells().rowCount(), 2);
        EXPECT_EQ(w.grid.cells().columnCount(), 2);
    }
}

// Pasting against Python's own split of the same texts (tests/natives/paste_oracle.py).
TEST(DataGridNatives, PasteAgainstPythonSplit)
{
    // The script writes "-" for an empty text, because fields split at blanks could not carry an
    // empty one.
    const auto fromHex = [](const std::string& hex) { return hex == "-" ? std::string() : TWTest::bytesFromHex(hex); };
    std::istringstream lines(TWTest::cachedScriptOutput(TW_TEST_SOURCE_DIR "/paste_oracle.py"));
    int cases = 0;
    GridWorld w(1, 1);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string tag, text, after;
        std::int32_t row = 0, column = 0, rows = 0, columns = 0;
        fields >> tag >> text >> row >> column >> rows >> columns >> after;
        ASSERT_EQ(tag, "paste") << line;
        SCOPED_TRACE(line);
        // The line gives the grid's size before the paste, and the same size is expected after it,
        // since pasting must not grow the grid.
        w.fill(rows, columns);
        w.n.none(kGrid, "pasteData", {w.h(), row, column, w.n.str(fromHex(text))});
        EXPECT_EQ(allCells(w.grid.cells()), fromHex(after));
        EXPECT_EQ(w.grid.cells().rowCount(), rows);
        EXPECT_EQ(w.grid.cells().columnCount(), columns);
        ++cases;
    }
    // Guards against a script that prints little or nothing, with which the loop would pass
    // without testing much.
    EXPECT_GE(cases, 10);
}

TEST(DataGridNatives, GrowAndShrink)
{
    // Starting from 4 by 2: an insert at -1 or past the end appends, and a negative count inserts
    // nothing. A remove at -1 or past the end does nothing, and a count that is too large stops at
    // the edge, so removing 100 rows from row 1 leaves 1.
    struct Case {
        const char* name;
        const char* method;
        std::int32_t position, count;
        std::int32_t rows, columns;
    } cases[] = {
        {"insert rows before 1", "insertRows", 1, 2, 6, 2},
        {"insert rows appended", "insertRows", -1, 1, 5, 2},
        {"insert rows past the end", "insertRows", 9, 1, 5, 2},
        {"insert no rows", "insertRows", 0, -3, 4, 2},
        {"insert columns", "insertColumns", 1, 3, 4, 5},
        {"insert columns appended", "insertColumns", -1, 1, 4, 3},
        {"remove rows at -1", "removeRows", -1, 3, 4, 2},
        {"remove rows past the end", "removeRows", 1, 100, 1, 2},
        {"remove columns", "removeColumns", 1, 5, 4, 1},
        {"remove columns past a row", "removeColumns", 2, 1, 4, 2},
    };
    GridWorld w(4, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.fill(4, 2);
        w.n.none(kGrid, c.method, {w.h(), c.position, c.count});
        EXPECT_EQ(w.n.one(kGrid, "getNumRows", {w.h()}), c.rows);
        EXPECT_EQ(w.n.one(kGrid, "getNumColumns", {w.h()}), c.columns);
        // The column count alone would not reveal a row of another length, so the rows are
        // measured too.
        for (const auto& row : w.grid.cells().rows())
            EXPECT_EQ(std::int32_t(row.size()), c.columns);
    }
    w.fill(4, 2);
    // The new row is inserted first and then gains a cell from the new column, so it holds three
    // empty cells, two tabs in the dump. Removing the same row and column brings the letters back
    // as they were.
    w.n.none(kGrid, "insertRows", {w.h(), 1, 1});
    w.n.none(kGrid, "insertColumns", {w.h(), 1, 1});
    EXPECT_EQ(allCells(w.grid.cells()), "a\t\tb\r\n\t\t\r\nc\t\td\r\ne\t\tf\r\ng\t\th");
    w.n.none(kGrid, "removeRows", {w.h(), 1, 1});
    w.n.none(kGrid, "removeColumns", {w.h(), 1, 1});
    EXPECT_EQ(allCells(w.grid.cells()), "a\tb\r\nc\td\r\ne\tf\r\ng\th");
    // Counts past the limits fail and change nothing.
    EXPECT_TRUE(w.n.fails(kGrid, "insertRows", {w.h(), 0, 1048576 / 2}));
    // 2 + 65536 = 65538 columns are refused, but 2 + 65534 = 65536 are accepted. The row count of
    // 4 afterwards shows that the refused row insert left nothing behind.
    EXPECT_TRUE(w.n.fails(kGrid, "insertColumns", {w.h(), 0, 65536}));
    EXPECT_FALSE(w.n.fails(kGrid, "insertColumns", {w.h(), 0, 65534}));
    EXPECT_EQ(w.grid.cells().rowCount(), 4);
    EXPECT_EQ(w.grid.cells().columnCount(), 65536);
}

TEST(DataGridNatives, ShuffleKeepsTheRowsTexts)
{
    GridWorld w(2, 6);
    // A range that starts and ends at column 2 has nothing to trade, so the row must stay in
    // order.
    w.n.none(kGrid, "shuffleColumns", {w.h(), 0, 2, 2});
    EXPECT_EQ(allCells(w.grid.cells()), "a\tb\tc\td\te\tf\r\ng\th\ti\tj\tk\tl");
    for (int round = 0; round < 20; ++round) {
        w.n.none(kGrid, "shuffleColumns", {w.h(), 1, 1, 4});
        const auto& row = w.grid.cells().rows()[1];
        EXPECT_EQ(row[0], "g");
        EXPECT_EQ(row[5], "l");
        std::vector<std::string> mid{row[1], row[2], row[3], row[4]};
        // The order after a shuffle cannot be predicted, so the middle cells are sorted before
        // comparing: the texts must survive and the two outer cells must not move.
        std::sort(mid.begin(), mid.end());
        EXPECT_EQ(mid, (std::vector<std::string>{"h", "i", "j", "k"}));
    }
    // Six letters and five tabs make 11 characters, the whole of row 0, which shuffling row 1 must
    // leave alone.
    EXPECT_EQ(allCells(w.grid.cells()).substr(0, 11), "a\tb\tc\td\te\tf");
}

// Copies an int array out of the interpreter. A value that is no array gives an empty vector, like
// an array of length 0. Elements must be 4 bytes wide; the outer array of get2dData fits as well,
// its elements being the ints that name the row arrays.
std::vector<std::int32_t> intsOf(Natives& n, std::int32_t array)
{
    const ObjectEntry* e = n.vm->entryOf(array);
    const JArray* a = e && e->data && e->data->isArray() ? static_cast<const JArray*>(e->data) : nullptr;
    std::vector<std::int32_t> out(a ? a->length() : 0);
    if (!out.empty())
        std::memcpy(out.data(), a->bytes(), out.size() * 4);
    return out;
}

TEST(DataTableNatives, WholeTwoDimensionalAndByElement)
{
    Natives n;
    IDataTable table;
    // The first cell is the row count and the rest are the cells row by row: 2 rows over 4 cells
    // make {1, 2} and {3, 4}.
    table.setCells({2, 1, 2, 3, 4});
    const std::int32_t t = NativeInterface::valueOf(&table);
    EXPECT_EQ(intsOf(n, n.one(kTable, "getData", {t})), (std::vector<std::int32_t>{2, 1, 2, 3, 4}));
    const std::vector<std::int32_t> rows = intsOf(n, n.one(kTable, "get2dData", {t}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(intsOf(n, rows[0]), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(intsOf(n, rows[1]), (std::vector<std::int32_t>{3, 4}));
    // The index counts the leading row count too, so index 3 is the third cell after the 2.
    // Outside the list a read gives 0 and a write is dropped.
    EXPECT_EQ(n.one(kTable, "getAt", {t, 3}), 3);
    EXPECT_EQ(n.one(kTable, "getAt", {t, -1}), 0);
    EXPECT_EQ(n.one(kTable, "getAt", {t, 5}), 0);
    n.none(kTable, "setAt", {t, -1, 5});
    n.none(kTable, "setAt", {t, 5, 5});
    n.none(kTable, "setAt", {t, 4, -7});
    EXPECT_EQ(table.cells(), (std::vector<std::uint32_t>{2, 1, 2, 3, std::uint32_t(-7)}));
    struct Case {
        const char* name;
        std::vector<std::uint32_t> list;
    } empties[] = {{"empty", {}}, {"zero rows", {0, 1, 2}}, {"negative rows", {std::uint32_t(-3), 1}}};
    // A list that is empty, or whose row count is zero or negative, gives an outer array without
    // rows and no failure.
    for (const Case& c : empties) {
        SCOPED_TRACE(c.name);
        table.setCells(c.list);
        EXPECT_TRUE(intsOf(n, n.one(kTable, "get2dData", {t})).empty());
    }
    // A huge row count with no cells behind it must fail and not be answered with an array.
    table.setCells({0x7FFFFFFF});
    EXPECT_TRUE(n.fails(kTable, "get2dData", {t}));
    EXPECT_TRUE(n.fails(kTable, "getData", {0}));
}

} // namespace
} // namespace NativesTest
