#pragma once
// An invisible node that keeps a table of text cells for scripts: stored with
// its scene, copied out and pasted in as separated text, resized, and its
// columns shuffled within a row so that no position is picked far more often
// than the others. Main thread only.
#include "scenegraph/ISceneGNode.h"

#include <cstdint>
#include <vector>

namespace TW {

class Storage;

// Rows of equal length; the column count is the first row's length.
class DataGridCells {
public:
    DataGridCells() : m_rows(1, std::vector<TWString>(1)) { }

    std::int32_t rowCount() const { return std::int32_t(m_rows.size()); }
    std::int32_t columnCount() const { return m_rows.empty() ? 0 : std::int32_t(m_rows.front().size()); }
    // "Error" outside the grid.
    TWString getCell(std::int32_t row, std::int32_t column) const;
    // Outside the grid nothing changes.
    void setCell(std::int32_t row, std::int32_t column, const TWString& text);
    void resize(std::int32_t rows, std::int32_t columns);
    // The rows themselves, for edits that keep every row the same length.
    std::vector<std::vector<TWString>>& rows() { return m_rows; }
    // The counts and the cells as compact signed counts and texts.
    void write(Storage& storage) const;
    // Refuses counts that are negative or need more bytes than are left.
    void read(Storage& storage);

private:
    std::vector<std::vector<TWString>> m_rows;
};

class IDataGridNode : public ISceneGNode {
public:
    explicit IDataGridNode(const char* name = nullptr) : ISceneGNode(name) { }
    IDataGridNode(const IDataGridNode& other) = default;
    IDataGridNode& operator=(const IDataGridNode&) = delete;

    const ISceneGNodeClassDescription* GetClassDescription() const override;
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;
    void accept(IVisitor& visitor) override;
    ISceneGNode* Clone() const override { return new IDataGridNode(*this); }
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags = 0) override;
    int SetProperty(PropertyValueIter& cursor, PropertyValueIter end) override;
    bool GetPropertiesByName(VDictionary& values, bool all) override;
    bool SetPropertiesByName(const VDictionary& values) override;

    DataGridCells& cells() { return m_cells; }
    const DataGridCells& cells() const { return m_cells; }
    void resize(std::int32_t rows, std::int32_t columns) { m_cells.resize(rows, columns); }
    // The cells of the block joined by the separators; empty when nothing is taken.
    TWString copyData(std::int32_t firstRow, std::int32_t firstColumn, std::int32_t rowCount,
                      std::int32_t columnCount, const TWString& rowSeparator, const TWString& columnSeparator) const;
    // Lines up to the first empty one; the grid becomes exactly as large as the
    // paste reaches. An empty row separator takes the text as one line, an
    // empty column separator each line as one field.
    void pasteData(std::int32_t firstRow, std::int32_t firstColumn, const TWString& text,
                   const TWString& rowSeparator, const TWString& columnSeparator);
    // Permutes the cells of columns first..last of the row.
    void shuffleColumns(std::int32_t row, std::int32_t first, std::int32_t last);

private:
    DataGridCells m_cells;
};

// The node factory's maker of class 85.
ISceneGNode* makeDataGridNode();

} // namespace TW
