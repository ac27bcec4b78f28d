#include "richtext/TCol2.h"

#include "foundation/Storage.h"
#include "richtext/TRow2.h"

namespace TW {

TCol2::TCol2(const TCol2& other) : TCol(other), m_vAlign(other.m_vAlign)
{
}

std::unique_ptr<TRow> TCol2::newRow() const
{
    auto row = std::make_unique<TRow2>();
    row->setRowFontDescriptor(getDefaultFontDesc());
    row->setRowTextStyle(getDefaultTextStyle());
    row->setOwner(const_cast<TCol2*>(this));
    return row;
}

std::int32_t TCol2::length() const
{
    std::int32_t total = 0;
    for (const auto& row : m_rows)
        total += row->length();
    return total;
}

void TCol2::removeAllRows()
{
    TCol::removeAllRows();
    invalidateFrom(0);
}

void TCol2::setVAlign(std::int32_t value)
{
    m_vAlign = value;
    invalidateFrom(0);
}

std::int32_t TCol2::rowIndexOf(const TCursor& position, TSelection* outExtent) const
{
    if (m_rows.empty())
        return 0;
    std::int32_t start = 0;
    std::int32_t i = 0;
    for (; i < rowCount(); ++i) {
        const std::int32_t end = start + m_rows[std::size_t(i)]->length();
        if (start <= position.x && position.x < end)
            break;
        if (i + 1 < rowCount())
            start = end;
    }
    i = std::min(i, rowCount() - 1);
    if (outExtent)
        *outExtent = TSelection(start, start + m_rows[std::size_t(i)]->length());
    return i;
}

void TCol2::rowsInRange(std::vector<TRow*>& outRows, std::vector<TSelection>& outExtents,
                        const TSelection& range) const
{
    outRows.clear();
    outExtents.clear();
    std::int32_t start = 0;
    for (const auto& row : m_rows) {
        const TSelection extent(start, start + row->length());
        start = extent.end;
        if (extent.isEmpty() || !range.overlaps(extent))
            continue;
        const TRun* last = row->getRunAt(-1);
        if (range.low() == extent.end && last && last->hasNewline())
            continue;
        outRows.push_back(row.get());
        outExtents.push_back(extent);
    }
}

void TCol2::setText(const TWWString& text)
{
    rowsFromText(text, u'\r', u'\n');
    invalidateFrom(0);
}

bool TCol2::deleteChar(const TCursor& position)
{
    if (m_rows.empty())
        return false;
    TSelection extent;
    const std::int32_t index = rowIndexOf(position, &extent);
    TRow& row = *m_rows[std::size_t(index)];
    const std::int32_t at = position.x - extent.start;
    const bool changed = row.deleteRange(TSelection(at, at + 1));
    row.getLastRun();
    if (changed)
        invalidateFrom(index);
    return changed;
}

void TCol2::placeRows(const TCursor* anchor)
{
    TCol::placeRows(anchor);
    std::int32_t total = 0;
    for (const auto& row : m_rows)
        total += std::int32_t(row->getRowHeight());
    const std::int32_t height = std::int32_t(m_bounds.bottom - m_bounds.top);
    std::int32_t offset = 0;
    if (m_vAlign == 1)
        offset = height / 2 - total / 2;
    else if (m_vAlign == 2)
        offset = height - total;
    if (offset == 0)
        return;
    for (const auto& row : m_rows) {
        const FloatPoint at = row->getPosition();
        row->layoutRuns({at.x, at.y + float(offset)});
    }
}

void TCol2::Write(INodeRecordFile& file, Storage& storage)
{
    TCol::Write(file, storage);
    storage.writeByte(static_cast<char>(m_vAlign));
}

void TCol2::Read(INodeRecordFile& file, Storage& storage)
{
    TCol::Read(file, storage);
    m_vAlign = readAlignmentByte(storage);
}

} // namespace TW
