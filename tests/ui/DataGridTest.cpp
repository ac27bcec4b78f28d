// The data grid: cells, resizing, copying, pasting (against Python's split and
// strip), the balanced column shuffle on a scripted random source, the "Grid"
// blob and the record, and counts from bytes that are refused.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "support/PlainRecordFile.h"
#include "support/Python.h"
#include "ui/IDataGridNode.h"
#include "visuals/VisualNumerics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace TW;

// The grid as Python's repr of a list of lists of strings.
std::string shown(const IDataGridNode& grid)
{
    // Cells go out without escaping, just as the Python model below joins its own by hand, so the
    // two texts can be compared byte for byte. A grid without rows gives "[]".
    std::string out = "[";
    for (std::int32_t r = 0; r < grid.cells().rowCount(); ++r) {
        out += r ? ", [" : "[";
        for (std::int32_t c = 0; c < grid.cells().columnCount(); ++c)
            out += (c ? ", '" : "'") + grid.cells().getCell(r, c).std() + "'";
        out += "]";
    }
    return out + "]";
}

// Each case is five arguments; one line of hex per case, of the grid shown as shown() does.
const char* const kPasteModel = R"(
import sys
def paste(text, rs, cs, fr, fc):
    lines = text.split(rs) if rs else [text]
    if '' in lines:
        lines = lines[:lines.index('')]
    width = max([(l.count(cs[0]) if cs else 0) + 1 for l in lines] or [0])
    grid = [['']]
    if lines:
        rows, cols = fr + len(lines), fc + width
        grid = [[(grid[r][c] if r < len(grid) and c < len(grid[r]) else '') for c in range(cols)] for r in range(rows)]
        for i, l in enumerate(lines):
            for j, f in enumerate(l.split(cs) if cs else [l]):
                grid[fr + i][fc + j] = f.strip(' \t\r\n\v\f')
    return '[' + ', '.join('[' + ', '.join("'" + c + "'" for c in row) + ']' for row in grid) + ']'
a = sys.argv[1:]
for k in range(0, len(a), 5):
    print(paste(a[k], a[k + 1], a[k + 2], int(a[k + 3]), int(a[k + 4])).encode().hex())
)";

// Python runs once for all the cases and prints one line for each, so the order of the arguments
// and of the output lines is what ties a result to its case.
TEST(DataGrid, PasteAgreesWithPythonSplitAndStrip)
{
    struct Case {
        const char* what;
        const char* text;
        const char* rows;
        const char* columns;
        std::int32_t firstRow, firstColumn;
    };
    // Width and splitting use the separator differently. For "a::b:c" and "::" the split gives "a"
    // and "b:c", but the three colons count as 3 + 1 = 4 columns, so two empty cells follow. At
    // (1, 1) the text "x,y\nz" makes a 3 x 3 grid whose first row and column are empty.
    const Case cases[] = {
        {"one line, no separators", "hello", "\n", ",", 0, 0},
        {"two and three fields make three columns", "a,b\nc,d,e", "\n", ",", 0, 0},
        {"fields trimmed", "  a ,\tb  \n c ,d", "\n", ",", 0, 0},
        {"a trailing separator adds nothing", "a,b\n", "\n", ",", 0, 0},
        {"the first empty line ends the text", "a\n\nb", "\n", ",", 0, 0},
        {"at (1, 1)", "x,y\nz", "\n", ",", 1, 1},
        {"whole separators split, first characters count", "a::b:c\nd", "\n", "::", 0, 0},
        {"CRLF rows", "a;b\r\nc;d", "\r\n", ";", 0, 0},
        {"an empty row separator: one line", "a,b\nc", "", ",", 0, 0},
        {"an empty column separator: one field a line", "a,b\nc", "\n", "", 0, 0},
        {"empty text changes nothing", "", "\n", ",", 0, 0},
    };
    std::vector<std::string> args;
    // Each case adds exactly five arguments, in the order the model reads them. Empty texts and
    // separators are passed too, since leaving one out would shift all the cases after it.
    for (const Case& c : cases)
        args.insert(args.end(), {c.text, c.rows, c.columns, std::to_string(c.firstRow), std::to_string(c.firstColumn)});
    const std::vector<std::string> expected = TWTest::splitLines(TWTest::runPython(kPasteModel, args));
    // Has to stop the test on a mismatch, because the loop below indexes the lines by case number.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // A new grid is one empty cell, the same start as the model's, so no case sees what an
        // earlier one pasted.
        IDataGridNode grid;
        grid.pasteData(c.firstRow, c.firstColumn, c.text, c.rows, c.columns);
        EXPECT_EQ(TWTest::hexOf(shown(grid)), expected[i]) << shown(grid);
    }
}

TEST(DataGrid, CellsResizeAndCopy)
{
    IDataGridNode grid;
    EXPECT_EQ(grid.cells().rowCount(), 1);
    EXPECT_EQ(grid.cells().columnCount(), 1);
    EXPECT_EQ(grid.cells().getCell(0, 0).std(), "");
    // Reading outside the grid gives the text "Error" instead of throwing, for a row past the end
    // as well as for a negative column.
    EXPECT_EQ(grid.cells().getCell(1, 0).std(), "Error");
    EXPECT_EQ(grid.cells().getCell(0, -1).std(), "Error");
    // Writing outside the grid is dropped: it neither stores the value nor makes the grid larger.
    grid.cells().setCell(3, 3, "x");
    EXPECT_EQ(shown(grid), "[['']]");

    grid.pasteData(0, 0, "a,b,c\nd,e,f\ng,h,i", "\n", ",");
    struct Case {
        const char* what;
        std::int32_t row, column, rows, columns;
        const char* text;
    };
    // The counts are limits, not demands: 9 x 9 from (1, 1) in a 3 x 3 grid yields the 2 x 2 cells
    // that exist. A start outside the grid yields empty text, without even the row separators.
    const Case cases[] = {
        {"2 x 2 from (0, 0)", 0, 0, 2, 2, "a|b/d|e"},
        {"cut at the edges", 1, 1, 9, 9, "e|f/h|i"},
        {"from beyond the last row", 3, 0, 2, 2, ""},
        {"no columns taken", 0, 3, 2, 2, ""},
        {"negative first row", -1, 0, 2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(grid.copyData(c.row, c.column, c.rows, c.columns, "/", "|").std(), c.text);
    }
    // Resizing keeps the cells that lie in both sizes and fills the rest with empty ones. The row
    // "g", "h", "i" is lost here, so growing back to three rows below gives an empty cell and not
    // "g".
    grid.resize(2, 4);
    EXPECT_EQ(shown(grid), "[['a', 'b', 'c', ''], ['d', 'e', 'f', '']]");
    grid.resize(3, 1);
    EXPECT_EQ(shown(grid), "[['a'], ['d'], ['']]");
    // With no rows there are no columns either: the 5 is not remembered.
    grid.resize(0, 5);
    EXPECT_EQ(grid.cells().rowCount(), 0);
    EXPECT_EQ(grid.cells().columnCount(), 0);
    grid.pasteData(-1, 0, "a", "\n", ",");
    EXPECT_EQ(grid.cells().rowCount(), 0) << "a negative first row does nothing";
}

TEST(DataGrid, ShuffleIsBalancedAndInBounds)
{
    struct Case {
        const char* what;
        std::int32_t first, last;
        std::vector<std::int32_t> draws;
    };
    // A script shorter than the shuffle needs is repeated from its start, so {0} stands for a
    // source that returns 0 on each draw.
    const Case cases[] = {
        {"all columns, a source stuck at 0", 0, 4, {0}},
        {"the middle three, a varied source", 1, 3, {5, 1, 7, 2, 0, 3}},
        {"clamped to the row", -3, 99, {3, 8, 1}},
        {"two columns", 2, 3, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t next = 0;
        std::int32_t drawn = 0;
        // The lambda holds references to the counters above. It is declared after them and so
        // destroyed before them, which keeps the references valid for as long as it is installed.
        ScopedInstall<RandomDraw> scripted(&setRandomDraw, RandomDraw([&] {
            ++drawn;
            return c.draws[next++ % c.draws.size()];
        }));
        IDataGridNode grid;
        grid.pasteData(0, 0, "a,b,c,d,e\nv,w,x,y,z", "\n", ",");
        grid.shuffleColumns(0, c.first, c.last);
        std::string row;
        for (std::int32_t i = 0; i < 5; ++i)
            row += grid.cells().getCell(0, i).std();
        // Sorting removes the order, so this detects a cell that was lost or doubled whatever the
        // shuffle did.
        std::string sorted = row;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, "abcde") << "a permutation: " << row;
        // The same clamping the shuffle is expected to do: -3 to 99 becomes 0 to 4, so all five
        // columns may move, while for 1 to 3 the first and last must stay.
        const std::int32_t lo = std::max(c.first, 0), hi = std::min(c.last, 4);
        for (std::int32_t i = 0; i < 5; ++i) {
            if (i < lo || i > hi) {
                EXPECT_EQ(row[std::size_t(i)], "abcde"[i]) << "column " << i << " stays";
            }
        }
        if (c.draws.size() == 1) {
            EXPECT_NE(row, "abcde") << "a source stuck on one column still moves cells";
        }
        // With n columns there are 2n rounds of at least two draws, 4n in all: for the middle
        // three columns that is 12.
        EXPECT_GE(drawn, 4 * (hi - lo + 1)) << "at least two draws for each of 2n rounds";
        EXPECT_EQ(grid.copyData(1, 0, 1, 5, "", "").std(), "vwxyz") << "other rows stay";
    }
    IDataGridNode grid;
    grid.pasteData(0, 0, "a,b", "\n", ",");
    grid.shuffleColumns(0, 1, 1);
    grid.shuffleColumns(0, 1, 0);
    grid.shuffleColumns(5, 0, 1);
    EXPECT_EQ(shown(grid), "[['a', 'b']]") << "fewer than two columns or no row: nothing";
}

// Writes the two counts that open a "Grid" blob, rows and then columns, with no cells after them,
// for the cases where the counts themselves must be refused.
std::string compactPair(std::int32_t a, std::int32_t b)
{
    MemStorage out;
    out.setCompact(true);
    out.writeCompactInt(a);
    out.writeCompactInt(b);
    return out.buffer();
}

TEST(DataGrid, GridBlobAndRecord)
{
    IDataGridNode grid;
    grid.pasteData(0, 0, "a,b\nc,d", "\n", ",");
    PropertyValueList values;
    ASSERT_EQ(grid.GetProperty(propertyDescriptor(PropId::Grid), values), 1);
    const Blob blob = values[0].value.toBlobRef();
    // The bytes are 02 rows and 02 columns, then the cells row by row, each a length and its
    // characters: 01 61 is "a", 01 62 is "b", and so on to "d".
    EXPECT_EQ(TWTest::hexOf(std::string(blob.begin(), blob.end())), "02020161016201630164");

    IDataGridNode other;
    PropertyValueList set;
    set.addOne(propertyDescriptor(PropId::Grid), IVariant(blob));
    PropertyValueIter at = set.begin();
    EXPECT_EQ(other.SetProperty(at, set.end()), 1);
    EXPECT_EQ(shown(other), "[['a', 'b'], ['c', 'd']]");

    struct Bad {
        const char* what;
        std::string bytes;
    };
    // The lengths are given because a literal with a zero byte would otherwise end there. The last
    // case announces 2 x 2 cells and a first cell of one character, then stops before that
    // character.
    const Bad bads[] = {
        {"negative rows", compactPair(-1, 2)},
        {"negative columns", compactPair(2, -3)},
        {"more cells than bytes", std::string("\x7e\x7e\x00", 3)},
        {"cut in a cell", std::string("\x02\x02\x01", 3)},
    };
    // The same grid takes all the bad blobs in turn, so the cells checked after each one must have
    // survived the earlier ones as well. A refusal may not leave the grid half changed.
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.what);
        PropertyValueList badSet;
        badSet.addOne(propertyDescriptor(PropId::Grid), IVariant(Blob(b.bytes.begin(), b.bytes.end())));
        PropertyValueIter it = badSet.begin();
        EXPECT_THROW(other.SetProperty(it, badSet.end()), IException);
        EXPECT_EQ(shown(other), "[['a', 'b'], ['c', 'd']]") << "the cells stay";
    }

    // Copied through the record into a new grid, a way separate from the property above and from
    // Clone below; the three must agree on the cells.
    IDataGridNode back;
    EXPECT_EQ(copyRecord(grid, back), 0u);
    EXPECT_EQ(shown(back), "[['a', 'b'], ['c', 'd']]");
    std::unique_ptr<ISceneGNode> clone(grid.Clone());
    EXPECT_EQ(shown(*dynamic_cast<IDataGridNode*>(clone.get())), shown(grid));
}

} // namespace
