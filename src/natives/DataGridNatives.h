#pragma once
// The natives of com.tarnwick.DataGrid (the text cells of a data-grid node) and
// com.tarnwick.DataTable (the integer list of a data-table node).
#include "foundation/TWString.h"
#include "ovo/NativeBindingTable.h"

#include <cstdint>
#include <vector>

namespace TW {

class DataGridCells;

void bindDataGridNatives(NativeBindingTable& table);
void bindDataTableNatives(NativeBindingTable& table);

// Grid edits as scripts ask for them. Negative counts do nothing; an edit that
// would take the grid past the limits below throws NativeFailure and changes nothing.
constexpr std::int64_t kGridCellLimit = 1048576;
constexpr std::int64_t kGridColumnLimit = 65536;
void gridInsertRows(DataGridCells& cells, std::int32_t position, std::int32_t count);
void gridInsertColumns(DataGridCells& cells, std::int32_t position, std::int32_t count);
void gridRemoveRows(DataGridCells& cells, std::int32_t position, std::int32_t count);
void gridRemoveColumns(DataGridCells& cells, std::int32_t position, std::int32_t count);
// Tab between cells, CR LF between rows, clipped to the grid.
TWString gridCopy(const DataGridCells& cells, std::int32_t row, std::int32_t column, std::int32_t rows,
                  std::int32_t columns);
// Rows at CR LF, cells at tab; what falls outside the grid is dropped.
void gridPaste(DataGridCells& cells, std::int32_t row, std::int32_t column, const TWString& text);

} // namespace TW
