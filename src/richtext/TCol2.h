#pragma once
// The aligned text body: rows of the aligned model with no separator position
// between them (a line end is a character of the row that ends the line), and a
// vertical alignment of the block of rows. Main thread only.
#include "richtext/TCol.h"

namespace TW {

class TCol2 : public TCol {
public:
    TCol2() = default;
    TCol2(const TCol2& other);

    std::unique_ptr<TCol> clone() const override { return std::make_unique<TCol2>(*this); }
    // The plain sum of the rows' lengths.
    std::int32_t length() const override;
    void removeAllRows() override;
    void setVAlign(std::int32_t value) override;
    std::int32_t getVAlign() const override { return m_vAlign; }
    // A row's end position belongs to the next row, except at the end of the last row.
    std::int32_t rowIndexOf(const TCursor& position, TSelection* outExtent) const override;
    // No empty extents; not a row ending a line when the range starts at its end.
    void rowsInRange(std::vector<TRow*>& outRows, std::vector<TSelection>& outExtents,
                     const TSelection& range) const override;
    // CRs dropped, a row per LF (ending its line), a last row only when not empty.
    void setText(const TWWString& text) override;
    // A row left empty stays, with an empty run.
    bool deleteChar(const TCursor& position) override;
    std::unique_ptr<TRow> newRow() const override;
    // Stacked as in the plain body, then the block moved down by the vertical alignment.
    void placeRows(const TCursor* anchor) override;
    // The body's record, then the vertical alignment as one byte.
    void Write(INodeRecordFile& file, Storage& storage) override;
    void Read(INodeRecordFile& file, Storage& storage) override;

private:
    std::int32_t m_vAlign = 0;
};

} // namespace TW
