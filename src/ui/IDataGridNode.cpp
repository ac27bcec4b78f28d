/*
 * Holds a grid of text cells as a scene graph node and moves it in and out in three forms: the
 * node record, a blob property, and separated text for copy and paste. The record and the blob
 * share one cell format, so a change to it affects both. Rows are kept equally wide, and an empty
 * grid has neither rows nor columns. Shuffling swaps cells within one row, with a picker that
 * spreads the swaps evenly over the columns.
 */
#include "ui/IDataGridNode.h"

#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "visuals/VisualNumerics.h"

#include <algorithm>

namespace TW {

ISceneGNode* makeDataGridNode()
{
    return new IDataGridNode();
}

// --- Cells.

TWString DataGridCells::getCell(std::int32_t row, std::int32_t column) const
{
    // The row is checked first because the column check indexes it. Callers cannot tell this
    // answer from a cell that really holds "Error".
    if (row < 0 || row >= rowCount() || column < 0 || column >= std::int32_t(m_rows[std::size_t(row)].size()))
        return TWString("Error");
    return m_rows[std::size_t(row)][std::size_t(column)];
}

void DataGridCells::setCell(std::int32_t row, std::int32_t column, const TWString& text)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= std::int32_t(m_rows[std::size_t(row)].size()))
        return;
    m_rows[std::size_t(row)][std::size_t(column)] = text;
}

void DataGridCells::resize(std::int32_t rows, std::int32_t columns)
{
    rows = std::max(rows, 0);
    columns = std::max(columns, 0);
    // A grid without columns keeps no rows either: 3 by 0 becomes 0 by 0.
    if (rows == 0 || columns == 0) {
        m_rows.clear();
        return;
    }
    // Existing rows are fitted first, then rows are cut or added at full width, which keeps all
    // rows equally long. Going from 2 by 2 to 3 by 1 keeps the first column, drops the second and
    // adds one empty row.
    for (auto& row : m_rows)
        row.resize(std::size_t(columns));
    m_rows.resize(std::size_t(rows), std::vector<TWString>(std::size_t(columns)));
}

void DataGridCells::write(Storage& storage) const
{
    // Counts first, then the cells row by row; read depends on this order.
    storage.writeCompactInt(rowCount());
    storage.writeCompactInt(columnCount());
    for (const auto& row : m_rows)
        for (const TWString& cell : row)
            storage << cell;
}

void DataGridCells::read(Storage& storage)
{
    const std::int32_t rows = storage.readCompactInt();
    const std::int32_t columns = storage.readCompactInt();
    // Negative counts must go before the unsigned casts, which would make them huge. The product
    // is taken in 64 bits: 65536 by 65536 would be 0 in 32.
    if (rows < 0 || columns < 0)
        throw IException(ErrorCode::General, "data grid: negative row or column count");
    // Every cell takes at least its length byte.
    checkStoredCount(storage, std::uint64_t(rows) * std::uint64_t(columns), 1, "data grid cells");
    // Sizes the grid so that the loop reads exactly the announced cells; with either count 0 it
    // reads none.
    resize(rows, columns);
    for (auto& row : m_rows)
        for (TWString& cell : row)
            storage >> cell;
}

// --- Node.

const ISceneGNodeClassDescription* IDataGridNode::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::IDataGridNode);
}

void IDataGridNode::accept(IVisitor& visitor)
{
    visitor.visitDataGridNode(this);
}

void IDataGridNode::Write(INodeRecordFile& file, Storage& storage)
{
    // The base part comes first, here and in Read, or the cells would be read from the wrong
    // place.
    ISceneGNode::Write(file, storage);
    m_cells.write(storage);
}

void IDataGridNode::Read(INodeRecordFile& file, Storage& storage)
{
    ISceneGNode::Read(file, storage);
    m_cells.read(storage);
}

int IDataGridNode::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    const int base = ISceneGNode::GetProperty(d, values, flags);
    // A non-zero answer from the base stands; the cells are added only when the grid property
    // itself is asked for.
    if (base != 0 || !d || d->id() != PropId::Grid)
        return base;
    MemStorage out;
    // Must match the setting in SetProperty, which parses these bytes.
    out.setCompact(true);
    m_cells.write(out);
    const std::string& bytes = out.buffer();
    return values.addOne(d, IVariant(Blob(bytes.begin(), bytes.end())));
}

int IDataGridNode::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    const int base = ISceneGNode::SetProperty(cursor, end);
    // The end is tested after the base call, which receives the cursor and may have moved it.
    if (base != 0 || cursor == end || !cursor->descriptor || cursor->descriptor->id() != PropId::Grid)
        return base;
    const Blob& blob = cursor->value.toBlobRef();
    // The cursor passes the entry before the blob is parsed, so it has moved on even if the read
    // throws.
    ++cursor;
    MemStorage in(std::string(blob.begin(), blob.end()), false);
    in.setCompact(true);
    // Read aside first: a broken blob leaves the cells as they were.
    DataGridCells cells;
    cells.read(in);
    m_cells = std::move(cells);
    return 1;
}

bool IDataGridNode::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool IDataGridNode::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

// --- Copy and paste.

TWString IDataGridNode::copyData(std::int32_t firstRow, std::int32_t firstColumn, std::int32_t rowCount,
                                 std::int32_t columnCount, const TWString& rowSeparator,
                                 const TWString& columnSeparator) const
{
    TWString text;
    if (firstRow < 0 || firstColumn < 0)
        return text;
    // Clips the block to the grid: from row 3 of 5, a request for 10 rows gives 2. A start beyond
    // the grid gives zero or less, and so an empty text.
    const std::int32_t rows = std::min(rowCount, m_cells.rowCount() - firstRow);
    const std::int32_t columns = std::min(columnCount, m_cells.columnCount() - firstColumn);
    for (std::int32_t r = 0; r < rows && columns > 0; ++r) {
        if (r > 0)
            text += rowSeparator;
        for (std::int32_t c = 0; c < columns; ++c) {
            if (c > 0)
                text += columnSeparator;
            text += m_cells.getCell(firstRow + r, firstColumn + c);
        }
    }
    return text;
}

namespace {

// The pieces of the text between the separators; an empty separator gives the whole text.
std::vector<std::string_view> splitAtSeparator(std::string_view text, std::string_view separator)
{
    // Holds at least one piece on return, and keeps empty ones: "a,b," gives "a", "b" and "". The
    // pieces are views, so the text must outlive them.
    std::vector<std::string_view> parts;
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

} // namespace

void IDataGridNode::pasteData(std::int32_t firstRow, std::int32_t firstColumn, const TWString& text,
                              const TWString& rowSeparator, const TWString& columnSeparator)
{
    if (firstRow < 0 || firstColumn < 0)
        return;
    std::vector<std::string_view> lines = splitAtSeparator(text.view(), rowSeparator.view());
    // The paste ends at the first empty line, and whatever follows is dropped. This also removes
    // the empty piece after a closing row separator.
    const auto firstEmpty = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.empty(); });
    lines.erase(firstEmpty, lines.end());
    if (lines.empty())
        return;
    std::size_t widest = 0;
    for (std::string_view line : lines) {
        const std::size_t fields =
            columnSeparator.empty() ? 1 : std::size_t(std::count(line.begin(), line.end(), columnSeparator.view()[0])) + 1;
        widest = std::max(widest, fields);
    }
    // Sets the exact size rather than a minimum: two lines of up to three fields pasted at row 1,
    // column 1 make the grid 3 by 4, and cells beyond that are lost.
    m_cells.resize(firstRow + std::int32_t(lines.size()), firstColumn + std::int32_t(widest));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line with fewer fields than the widest leaves the cells after its last field as they
        // are.
        const std::vector<std::string_view> fields = splitAtSeparator(lines[i], columnSeparator.view());
        for (std::size_t j = 0; j < fields.size(); ++j)
            m_cells.setCell(firstRow + std::int32_t(i), firstColumn + std::int32_t(j), TWString(fields[j]).trimmed());
    }
}

// --- Shuffle.

namespace {

// Picks positions 0..n-1 so that none runs ahead of another by the threshold.
class BalancedPicker {
public:
    BalancedPicker(std::int32_t count, std::int32_t offset) : m_counters(std::size_t(count), 0), m_offset(offset) { }

    std::int32_t pick()
    {
        const std::int32_t n = std::int32_t(m_counters.size());
        // Needs a count of at least 1; shuffleColumns ensures 2.
        std::int32_t i = randomInRange(0, n - 1);
        std::int32_t best = -1, bestLead = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            // Looks for the position furthest behind the drawn one; on a tie the lowest index
            // wins.
            const std::int32_t lead = m_counters[std::size_t(i)] - m_counters[std::size_t(j)];
            if (j != i && lead > bestLead) {
                best = j;
                bestLead = lead;
            }
        }
        // With counts 2, 0, 1 and position 0 drawn, the lead over position 1 is 2, so 1 is picked
        // instead. As a result no two counts differ by more than 2.
        if (best >= 0 && bestLead >= kThreshold)
            i = best;
        ++m_counters[std::size_t(i)];
        return m_offset + i;
    }

private:
    static constexpr std::int32_t kThreshold = 2;
    std::vector<std::int32_t> m_counters;
    std::int32_t m_offset;
};

} // namespace

void IDataGridNode::shuffleColumns(std::int32_t row, std::int32_t first, std::int32_t last)
{
    if (row < 0 || row >= m_cells.rowCount())
        return;
    first = std::max(first, 0);
    last = std::min(last, m_cells.columnCount() - 1);
    // Below 2 also for a range that is reversed or lies outside the grid.
    const std::int32_t n = last - first + 1;
    if (n < 2)
        return;
    // The offset turns the picker's positions into column numbers.
    BalancedPicker picker(n, first);
    // Equal pairs draw again; the balance soon forbids them, the cap guards a source that would not.
    std::int32_t swaps = 2 * n;
    // Aims at 2n real swaps, as each equal pair raises the target by one. For three columns that
    // is 6 swaps within at most 192 rounds.
    for (std::int32_t round = 0; round < swaps && round < 64 * n; ++round) {
        const std::int32_t a = picker.pick();
        const std::int32_t b = picker.pick();
        if (a == b) {
            ++swaps;
            continue;
        }
        // Both texts are copied out before either cell is written, so the first write cannot lose
        // one.
        const TWString textA = m_cells.getCell(row, a);
        const TWString textB = m_cells.getCell(row, b);
        m_cells.setCell(row, a, textB);
        m_cells.setCell(row, b, textA);
    }
}

} // namespace TW
