/*
 * Edits, position lookup, hit testing and storage for a body whose flat positions run from row to
 * row without a gap. An edit finds its row through rowIndexOf, turns the body position into one
 * relative to that row, changes the row's runs and calls invalidateFrom, which leaves wrapping and
 * placing to a later layout. A newline flag on a row's last run is what separates a real line end
 * from a soft wrap, so the break, tab, range and paragraph code all branch on it. Row starts are
 * summed from row lengths on demand, so positions taken before an edit are stale after it.
 */
#include "richtext/TCol2.h"

#include "foundation/Storage.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow2.h"

#include <algorithm>

namespace TW {

// The wrap and placement records are left to start empty: they are keyed by row address, and the
// copy has rows of its own.
TCol2::TCol2(const TCol2& other) : TCol(other), m_vAlign(other.m_vAlign)
{
}

std::unique_ptr<TRow> TCol2::newRow() const
{
    auto row = std::make_unique<TRow2>();
    row->setRowFontDescriptor(getDefaultFontDesc());
    row->setRowTextStyle(getDefaultTextStyle());
    // The row keeps a mutable pointer to its body, hence the cast in a const method. The row is
    // not in m_rows yet; the caller inserts it.
    row->setOwner(const_cast<TCol2*>(this));
    return row;
}

// Rows of 5 and 3 give 8; the plain body, with its separator, would count 9.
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
    // Keyed by row address, which a later row may reuse, so the entries go with the rows.
    m_placed.clear();
    invalidateFrom(0);
}

void TCol2::setVAlign(std::int32_t value)
{
    m_vAlign = value;
    invalidateFrom(0);
}

// With rows of 5 and 3, position 5 is in row 1. Position 8 matches no row, so the index is clamped
// to 1 and the extent is 5..8. An empty row can only be answered as the last one. With no rows the
// answer is 0 and outExtent is left untouched.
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
        // The start stops at the last row, so that a position past the end still gets that row's
        // extent.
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
    // "a\r\nb" gives a row "a" that ends its line and a row "b"; the plain body splits at CR
    // instead.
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

// Without the new row, text at the end would land behind the line end in the same row. With one
// row of 3 that ends its line, position 3 adds an empty row starting at 3, and rowIndexOf(3) then
// falls through to it. An empty body is left alone.
void TCol2::rowAfterLastLineEnd(const TCursor& position)
{
    if (m_rows.empty() || position.x < length() || !endsLine(*m_rows.back()))
        return;
    std::unique_ptr<TRow> row = newRow();
    row->setHorizontalAlignment(m_rows.back()->horizontalAlignment());
    m_rows.push_back(std::move(row));
}

bool TCol2::insertText(const TCursor& position, const TWWString& text)
{
    rowAfterLastLineEnd(position);
    return TCol::insertText(position, text);
}

bool TCol2::insertChar(const TCursor& position, char16_t ch)
{
    rowAfterLastLineEnd(position);
    return TCol::insertChar(position, ch);
}

void TCol2::invalidateWrap()
{
    m_wrapped.clear();
    invalidateFrom(0);
}

bool TCol2::replaceRange(const TSelection& range, const TWWString& text)
{
    if (m_rows.empty()) {
        lastRow()->getLastRun()->setText(text);
        invalidateFrom(0);
        return true;
    }
    const std::int32_t r = rowIndexOf(TCursor(range.low()), nullptr);
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    if (rows.empty())
        return false;
    const std::int32_t s = range.low(), e = range.high();
    // The extents were taken before any change, so they stay valid as rows shrink. For rows 0..5
    // and 5..9 and the range 3..7, the first row replaces its 3..5 with the text and the second
    // deletes its 0..2. Only later rows can leave the body here, and a row's pointer is not used
    // again after that.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TRow* row = rows[i];
        const std::int32_t extentLength = extents[i].end - extents[i].start;
        if (i == 0) {
            row->replaceRange(
                TSelection(std::max(0, s - extents[i].start), std::min(extentLength, e - extents[i].start)), text);
        } else {
            row->deleteRange(TSelection(0, std::min(row->length(), e - extents[i].start)));
            removeRowIfEmpty(row);
        }
    }
    invalidateFrom(r);
    return true;
}

bool TCol2::insertLineBreak(const TCursor& position)
{
    const std::int32_t r = rowIndexOf(position, nullptr);
    TRow* row = rowAt(r);
    const std::int32_t p = std::clamp(position.x - rowStart(r), 0, row->length());
    // At the start of a wrapped row the break ends the row above.
    if (p == 0 && r > 0) {
        TRun* above = m_rows[std::size_t(r - 1)]->getRunAt(-1);
        if (above && !above->hasNewline()) {
            above->setNewline(true);
            invalidateFrom(r - 1);
            return true;
        }
    }
    // Makes sure there is a run to carry the line end.
    row->getLastRun();
    TCursor within;
    const std::int32_t index = std::max(row->findRunAt(TCursor(p), &within), 0);
    TRun* run = row->getRunAt(index);
    std::unique_ptr<TRun> tail;
    if (within.x <= 0 && run->length() > 0) {
        // At the start of a run the break goes before it: the run moves down and an
        // empty run of its format stays to carry the line end.
        std::unique_ptr<TRun> carrier = run->clone();
        carrier->setText(TWWString());
        carrier->setNewline(false);
        tail = row->removeRunAt(index);
        // Taken before the move; the run object itself stays where it is, so the flag set below
        // reaches it.
        run = carrier.get();
        row->insertRunAt(index, std::move(carrier));
    } else if (within.x >= run->length() && run->hasNewline()) {
        // After the last line end: a new line of its own.
        tail = run->clone();
        tail->setText(TWWString());
        tail->setNewline(true);
    } else {
        tail = run->splitAt(within.x);
    }
    run->setNewline(true);
    std::unique_ptr<TRow> next = newRow();
    next->setHorizontalAlignment(row->horizontalAlignment());
    // The tail goes in before the moved runs to keep the text order: runs A B C cut inside B
    // become A B1 and B2 C.
    if (tail)
        next->appendRun(std::move(tail));
    next->moveRunsFrom(*row, index + 1);
    if (next->runCount() == 0) {
        // A break at the row's end: the caret gets a row to stand on.
        std::unique_ptr<TRun> empty = run->clone();
        empty->setText(TWWString());
        empty->setNewline(false);
        next->appendRun(std::move(empty));
    }
    m_rows.insert(m_rows.begin() + r + 1, std::move(next));
    invalidateFrom(r);
    return true;
}

namespace {

// The font and style of the row's last text run, else the row's own.
std::unique_ptr<TTab> tabInFormatOf(const TRow& row)
{
    for (std::int32_t i = row.runCount() - 1; i >= 0; --i) {
        const TRun& run = *row.getRunAt(i);
        if (run.getKind() == RunKind::Text)
            return std::make_unique<TTab>(run.getFontDescriptor(), run.getTextStyle());
    }
    return std::make_unique<TTab>(row.rowFontDescriptor(), row.rowTextStyle());
}

} // namespace

// The tab takes the format of the row's last text run, even when it goes in further forward.
bool TCol2::insertTab(const TCursor& position, std::int32_t)
{
    // Must come before the row lookup, so that the lookup finds the new row.
    rowAfterLastLineEnd(position);
    const std::int32_t r = rowIndexOf(position, nullptr);
    TRow* row = rowAt(r);
    const std::int32_t p = std::clamp(position.x - rowStart(r), 0, row->length());
    if (p == 0 && r > 0) {
        TRow& above = *m_rows[std::size_t(r - 1)];
        const TRun* last = above.getRunAt(-1);
        if (last && !last->hasNewline()) {
            above.appendRun(tabInFormatOf(above));
            invalidateFrom(r);
            return true;
        }
    }
    row->getLastRun();
    const bool placed = row->insertRun(TCursor(p), tabInFormatOf(*row));
    invalidateFrom(r);
    return placed;
}

bool TCol2::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outPosition, bool)
{
    // A point of exactly (0, 0) counts as no point, and the anchor is answered.
    if ((point.x == 0.0f && point.y == 0.0f) || m_rows.empty()) {
        outPosition = anchor;
        return false;
    }
    const std::int32_t first = std::clamp(anchor.y, 0, rowCount() - 1);
    std::int32_t start = rowStart(first);
    std::int32_t answering = first;
    bool held = false;
    float top = m_rows[std::size_t(first)]->getPosition().y;
    if (point.y >= top) {
        answering = rowCount() - 1;
        for (std::int32_t i = first; i < rowCount(); ++i) {
            TRow& row = *m_rows[std::size_t(i)];
            const float bottom = top + float(row.getRowHeight());
            // The bottom edge is included: with a top of 10 and heights of 20, y = 30 still
            // belongs to the first row.
            if (point.y <= bottom) {
                answering = i;
                held = true;
                break;
            }
            top = bottom;
            if (i + 1 < rowCount())
                start += row.length();
        }
    }
    TCursor out;
    m_rows[std::size_t(answering)]->hitTest(TCursor(0), point, out, false);
    // The row answers in its own positions, so its start is added; y keeps the anchor row.
    outPosition = TCursor(start + out.x, anchor.y);
    return held;
}

// Walks from the anchor row rather than from row 0. With rows of 5, 4 and 3 and anchor row 2
// (start 9), position 6 steps back once to row 1, start 5, and asks it for position 1. With no
// rows outRect is empty at the body's top left and outLineHeight is not set.
void TCol2::charRect(const TCursor& anchor, const TCursor& position, FRect& outRect, std::int32_t& outLineHeight)
{
    outRect = FRect{m_bounds.left, m_bounds.top, m_bounds.left, m_bounds.top};
    if (m_rows.empty())
        return;
    std::int32_t i = std::clamp(anchor.y, 0, rowCount() - 1);
    std::int32_t start = rowStart(i);
    while (position.x < start && i > 0)
        start -= m_rows[std::size_t(--i)]->length();
    while (position.x >= start + m_rows[std::size_t(i)]->length() && i + 1 < rowCount())
        start += m_rows[std::size_t(i++)]->length();
    m_rows[std::size_t(i)]->charRect(TCursor(0), TCursor(position.x - start, position.y), outRect, outLineHeight);
}

void TCol2::lineRange(std::int32_t index, TSelection& outRange, bool byRow) const
{
    outRange = TSelection(0, 0);
    if (byRow) {
        if (index >= 0 && index < rowCount()) {
            const std::int32_t start = rowStart(index);
            outRange = TSelection(start, start + m_rows[std::size_t(index)]->length());
        }
        return;
    }
    std::int32_t paragraph = 0, start = 0;
    for (std::int32_t first = 0; first < rowCount();) {
        const std::int32_t end = paragraphEnd(first);
        std::int32_t length = 0;
        for (std::int32_t i = first; i < end; ++i)
            length += m_rows[std::size_t(i)]->length();
        if (paragraph == index) {
            outRange = TSelection(start, start + length);
            return;
        }
        start += length;
        ++paragraph;
        first = end;
    }
}

// The result is exclusive and, for a valid row, greater than first, which is what lets lineRange's
// loop advance. Rows after the last line end form a closing paragraph.
std::int32_t TCol2::paragraphEnd(std::int32_t first) const
{
    for (std::int32_t i = std::max(first, 0); i < rowCount(); ++i)
        if (endsLine(*m_rows[std::size_t(i)]))
            return i + 1;
    return rowCount();
}

void TCol2::Write(INodeRecordFile& file, Storage& storage)
{
    TCol::Write(file, storage);
    // Only the low byte is kept. Read must take it after the base record, in this same order.
    storage.writeByte(static_cast<char>(m_vAlign));
}

void TCol2::Read(INodeRecordFile& file, Storage& storage)
{
    TCol::Read(file, storage);
    m_vAlign = readAlignmentByte(storage);
}

} // namespace TW
