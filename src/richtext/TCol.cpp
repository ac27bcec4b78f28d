/*
 * Holds a text body as an owned sequence of rows and turns positions counted over the whole body
 * into positions within one row. For a range, rowsInRange finds the touched rows and their
 * extents, and each row then edits, formats or answers for its own part. Line breaks are newline
 * flags on runs, so after text is inserted or replaced the rows are cut until a flagged run stands
 * last in its row. Layout is not done here: invalidateFrom records the lowest row from which it
 * must start again. The stored form begins with an extra row that carries the default font and
 * style.
 */
#include "richtext/TCol.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "richtext/TText.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <cstdlib>

namespace TW {

namespace {

// The smallest stored row: its font id, style id and run count.
constexpr std::uint64_t kBodyRowMinBytes = 3;

TWWString rowTextOf(const TRow& row)
{
    TWWString text;
    row.getText(text);
    return text;
}

// Clamps from first, because the limit for count depends on it. Values out of range shorten the
// result: "Hello" from 3 for 5 characters gives "lo", and from 9 gives an empty string.
TWWString textPart(const TWWString& text, std::int32_t from, std::int32_t count)
{
    from = std::clamp(from, 0, std::int32_t(text.size()));
    count = std::clamp(count, 0, std::int32_t(text.size()) - from);
    return text.substr(std::size_t(from), std::size_t(count));
}

} // namespace

TCol::TCol() = default;

// Clones the rows that hold runs and leaves the others out, so the copy can have fewer rows than
// the original. The clones must name this column as their owner, not the one they were cloned
// from.
TCol::TCol(const TCol& other)
    : TBase(other), m_bounds(other.m_bounds), m_layoutDirty(other.m_layoutDirty),
      m_firstDirtyRow(other.m_firstDirtyRow), m_defaultStyle(other.m_defaultStyle),
      m_defaultFont(other.m_defaultFont), m_layoutSuspended(other.m_layoutSuspended)
{
    for (const auto& row : other.m_rows)
        if (row->runCount() > 0) {
            m_rows.push_back(row->clone());
            m_rows.back()->setOwner(this);
        }
}

TCol::~TCol() = default;

// --- Rows.

std::unique_ptr<TRow> TCol::newRow() const
{
    auto row = std::make_unique<TRow>();
    row->setRowFontDescriptor(m_defaultFont);
    row->setRowTextStyle(m_defaultStyle);
    // The row wants a non-const owner, but this method is const so that it only reads the
    // defaults; hence the cast.
    row->setOwner(const_cast<TCol*>(this));
    return row;
}

// An empty column gets its first row here, so index 0 gives a row in any case. Other indexes
// outside the rows still give null.
TRow* TCol::rowAt(std::int32_t index)
{
    if (m_rows.empty())
        m_rows.push_back(newRow());
    return rowAtOrNull(index);
}

TRow* TCol::rowAtOrNull(std::int32_t index) const
{
    return index >= 0 && index < rowCount() ? m_rows[std::size_t(index)].get() : nullptr;
}

// A row that is not in the column answers rowCount(), one past the last index. Callers must allow
// for that value; removeRowAt and previousRow answer null for it.
std::int32_t TCol::indexOfRow(const TRow* row) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == row)
            return std::int32_t(i);
    return rowCount();
}

// Ownership passes to the caller. Where the result is dropped, the row is destroyed at once and
// pointers to it go stale.
std::unique_ptr<TRow> TCol::removeRowAt(std::int32_t index)
{
    if (index < 0 || index >= rowCount())
        return nullptr;
    std::unique_ptr<TRow> row = std::move(m_rows[std::size_t(index)]);
    m_rows.erase(m_rows.begin() + index);
    return row;
}

void TCol::removeAllRows()
{
    m_rows.clear();
}

TRow* TCol::lastRow()
{
    if (m_rows.empty())
        m_rows.push_back(newRow());
    return m_rows.back().get();
}

TRow* TCol::previousRow(const TRow* row) const
{
    const std::int32_t i = indexOfRow(row);
    return i > 0 && i < rowCount() ? m_rows[std::size_t(i - 1)].get() : nullptr;
}

void TCol::appendRow(std::unique_ptr<TRow> row)
{
    if (!row)
        return;
    row->setOwner(this);
    // Asked before the move, which leaves row null. A row without text does not mark the layout.
    const bool hasText = row->length() > 0;
    m_rows.push_back(std::move(row));
    if (hasText)
        invalidateFrom(rowCount() - 1);
}

// Sums the rows ahead of index, with one rowSeparator() for each. An index past the end sums all
// rows, and a negative one gives 0.
std::int32_t TCol::rowStart(std::int32_t index) const
{
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < index && i < rowCount(); ++i)
        start += m_rows[std::size_t(i)]->length() + rowSeparator();
    return start;
}

std::int32_t TCol::length() const
{
    if (m_rows.empty())
        return 0;
    // One position for each boundary between rows: rows of 5 and 3 characters give 1 + 5 + 3 = 9.
    std::int32_t total = rowCount() - 1;
    for (const auto& row : m_rows)
        total += row->length();
    return total;
}

// The break is read from the last run's newline flag, not from the text. Without a last run the
// row ends no line.
bool TCol::endsLine(const TRow& row) const
{
    const TRun* last = row.getRunAt(-1);
    return last && last->hasNewline();
}

// The row is destroyed when it has no text, so the pointer must not be used after this call.
void TCol::removeRowIfEmpty(TRow* row)
{
    if (row && row->length() == 0)
        removeRowAt(indexOfRow(row));
}

// The end of a row still belongs to it, and the next row starts one further on. With rows of 5 and
// 3 characters, position 5 is in row 0, 6 is in row 1, and 20 falls back to the last row. An empty
// column answers 0, although no row has that index.
std::int32_t TCol::rowIndexOf(const TCursor& position, TSelection*) const
{
    if ((position.x == 0 && position.y == 0) || m_rows.empty())
        return 0;
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < rowCount(); ++i) {
        const std::int32_t end = start + m_rows[std::size_t(i)]->length();
        if (start <= position.x && position.x <= end)
            return i;
        start = end + 1;
    }
    return rowCount() - 1;
}

// Each extent covers a row's first to last caret position in the column, so rows of 5 and 3
// characters have extents 0 to 5 and 6 to 9. The row pointers are borrowed from m_rows and hold
// only until a row is removed; the extents are a snapshot and do not follow later edits.
void TCol::rowsInRange(std::vector<TRow*>& outRows, std::vector<TSelection>& outExtents,
                       const TSelection& range) const
{
    outRows.clear();
    outExtents.clear();
    std::int32_t start = 0;
    for (const auto& row : m_rows) {
        // Rows further on start past the range: none of them overlaps it.
        if (start > range.high())
            break;
        const TSelection extent(start, start + row->length());
        start = extent.end + 1;
        if (range.overlaps(extent)) {
            outRows.push_back(row.get());
            outExtents.push_back(extent);
        }
    }
}

void TCol::invalidateFrom(std::int32_t row)
{
    m_layoutDirty = 1;
    // A negative value means that no row is marked yet. After that only a lower row replaces it:
    // marks at 4, 2 and 7 leave 2.
    m_firstDirtyRow = m_firstDirtyRow < 0 ? row : std::min(m_firstDirtyRow, row);
}

// Calls back with each touched row and its part of the range in the row's own positions. With a
// separator of 1, range 3 to 8 over rows of 5 and 3 characters gives 3 to 5 in the first row,
// which consumes 3 of the 5 positions, then 0 to 2 in the second. The callback may shorten the row
// but must not destroy it, since the row is looked at again afterwards.
void TCol::forEachRowInRange(const TSelection& range, const RowPart& callback)
{
    // Taken before the callbacks, because rows removed below would shift the indexes.
    const std::int32_t first = rowIndexOf(TCursor(range.low()), nullptr);
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    const std::int32_t total = range.high() - range.low();
    std::int32_t p = range.low(), consumed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TRow* row = rows[i];
        const std::int32_t rowLength = extents[i].end - extents[i].start;
        const std::int32_t start = std::max(0, p - extents[i].start);
        const std::int32_t end = std::min(rowLength, start + total - consumed);
        callback(TSelection(start, end), *row);
        // Counted from the part as it was handed out, so text deleted by the callback does not
        // upset the share of the following rows.
        consumed += end - start + rowSeparator();
        p += end - start + rowSeparator();
        // A row left without text is dropped unless its first run carries a break, since that row
        // is a blank line. The rows vector is a copy of pointers, so the loop is not disturbed by
        // the removal.
        const TRun* lead = row->getRunAt(0);
        if (lead && row->length() == 0 && !lead->hasNewline())
            removeRowAt(indexOfRow(row));
    }
    // A range that touches no row changes nothing, the layout included.
    if (!rows.empty())
        invalidateFrom(first);
}

// Divides the range among the rows as forEachRowInRange does, but changes nothing. The runs stay
// owned by their rows.
void TCol::runsInRange(std::vector<TRun*>& outRuns, std::vector<TSelection>& outRanges, const TSelection& range)
{
    outRuns.clear();
    outRanges.clear();
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    const std::int32_t total = range.high() - range.low();
    std::int32_t p = range.low(), consumed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int32_t rowLength = extents[i].end - extents[i].start;
        const std::int32_t start = std::max(0, p - extents[i].start);
        const std::int32_t end = std::min(rowLength, start + total - consumed);
        std::vector<TRun*> runs;
        std::vector<TSelection> ranges;
        rows[i]->collectRunsInRange(runs, ranges, TSelection(start, end));
        for (std::size_t r = 0; r < runs.size(); ++r) {
            outRuns.push_back(runs[r]);
            // The row reports positions within itself; adding its start turns them into column
            // positions. A run at 1 to 3 in a row starting at 6 is reported as 7 to 9.
            outRanges.push_back(TSelection(ranges[r].start + extents[i].start, ranges[r].end + extents[i].start));
        }
        consumed += end - start + rowSeparator();
        p += end - start + rowSeparator();
    }
}

// --- Text.

void TCol::resolveResources(const NodeCloneMap& map)
{
    for (auto& row : m_rows)
        row->resolveResources(map);
}

// Rows are joined without a separator, although length() counts a position between them. Rows
// "Hello" and "abc" give "Helloabc".
void TCol::getText(TWWString& out) const
{
    out.clear();
    for (const auto& row : m_rows)
        out += rowTextOf(*row);
}

// Takes the tail of the first row, whole rows between, and the head of the last. Over "Hello" and
// "abc", range 3 to 8 gives "lo" and "ab"; if breaks are wanted and the first row ends a line, a
// break goes between them.
void TCol::rangeParts(TWWString& out, const TSelection& range, bool breaks, bool crlf) const
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    out.clear();
    const std::int32_t s = range.low(), e = range.high();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TWWString text = rowTextOf(*rows[i]);
        const std::int32_t extentLength = extents[i].end - extents[i].start;
        const bool last = i + 1 == rows.size();
        // The count may run past the row's end, here 5 from position 3 of "Hello"; textPart cuts
        // it to the 2 characters there are.
        if (i == 0)
            out += textPart(text, s - extents[i].start, std::min(extentLength, e - s));
        else if (last)
            out += textPart(text, 0, e - extents[i].start);
        else
            out += text;
        if (breaks && (!last || rows.size() == 1) && endsLine(*rows[i])) {
            if (crlf)
                out += u'\r';
            out += u'\n';
        }
    }
}

void TCol::getRangeText(TWWString& out, const TSelection& range) const
{
    // The whole range goes to getText, which this class overrides. The base version would call
    // back into this method.
    if (range.low() == 0 && range.high() == length())
        getText(out);
    else
        rangeParts(out, range, false, false);
}

void TCol::getRangeTextWithBreaks(TWWString& out, const TSelection& range, bool crlf) const
{
    if (range.low() == 0 && range.high() == length())
        getTextWithBreaks(out, crlf);
    else
        rangeParts(out, range, true, crlf);
}

void TCol::getTextWithBreaks(TWWString& out, bool crlf) const
{
    out.clear();
    // Goes run by run, so a break is written after each flagged run, the very last one included.
    for (const auto& row : m_rows)
        for (std::int32_t i = 0; i < row->runCount(); ++i) {
            const TRun& run = *row->getRunAt(i);
            TWWString text;
            run.getText(text);
            out += text;
            if (run.hasNewline()) {
                if (crlf)
                    out += u'\r';
                out += u'\n';
            }
        }
}

void TCol::setText(const TWWString& text)
{
    // Text breaks at the carriage return and line feeds are dropped, so a CR LF pair makes one
    // break, not two.
    rowsFromText(text, u'\n', u'\r');
    splitRowsAtBreaks();
    invalidateFrom(0);
}

// Replaces all rows with one row for each piece of the text. With \n dropped and \r as the break,
// "ab\r\ncd\r" becomes two rows, "ab" and "cd", both flagged as ending a line. Empty text leaves
// no rows at all.
void TCol::rowsFromText(const TWWString& text, char16_t dropped, char16_t lineBreak)
{
    removeAllRows();
    TWWString copy;
    for (char16_t c : text)
        if (c != dropped)
            copy += c;
    std::size_t from = 0;
    for (std::size_t at = copy.find(lineBreak); at != TWWString::npos; at = copy.find(lineBreak, from)) {
        std::unique_ptr<TRow> row = newRow();
        row->appendText(copy.substr(from, at - from));
        // The break character itself is not stored; this flag stands for it. An empty piece, as
        // between two breaks in succession, also needs a run here to carry the flag.
        row->getRunAt(0)->setNewline(true);
        m_rows.push_back(std::move(row));
        from = at + 1;
    }
    // Only text after the last break makes another row, so a break at the very end adds no empty
    // row.
    if (from < copy.size()) {
        std::unique_ptr<TRow> row = newRow();
        row->appendText(copy.substr(from));
        m_rows.push_back(std::move(row));
    }
}

void TCol::splitRowsAtBreaks()
{
    // The step is the number of rows that now stand where one stood, at least 1, so rows just made
    // are not split again.
    for (std::int32_t i = 0; i < rowCount(); i += splitRowAtBreaks(i)) {
    }
}

// Cuts one row behind each flagged run and answers how many rows it became. Runs A, B and C with
// breaks on A and B become three rows: the first pass moves B and C on, the second moves C on, and
// the third finds nothing behind C and stops.
std::int32_t TCol::splitRowAtBreaks(std::int32_t index)
{
    m_rows[std::size_t(index)]->splitAtLineBreaks();
    std::int32_t made = 1;
    for (std::size_t i = std::size_t(index); i < m_rows.size(); ++i, ++made) {
        TRow& row = *m_rows[i];
        std::int32_t r = 0;
        // Stops at the first flagged run or at the last run. A flag on the last run needs no cut,
        // since nothing follows it.
        while (r + 1 < row.runCount() && !row.getRunAt(r)->hasNewline())
            ++r;
        if (r + 1 >= row.runCount())
            break;
        std::unique_ptr<TRow> next = newRow();
        next->moveRunsFrom(row, r + 1);
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(i) + 1, std::move(next));
    }
    return made;
}

// --- Editing.

bool TCol::appendText(const TWWString& text)
{
    const bool changed = lastRow()->appendText(text);
    // The layout is marked even when the row reports no change, because lastRow may just have
    // added a row.
    invalidateFrom(rowCount() - 1);
    return changed;
}

bool TCol::appendChar(char16_t ch)
{
    const bool changed = lastRow()->appendChar(ch);
    invalidateFrom(rowCount() - 1);
    return changed;
}

bool TCol::appendRun(std::unique_ptr<TRun> run)
{
    lastRow()->appendRun(std::move(run));
    invalidateFrom(std::max(rowCount() - 1, 0));
    return true;
}

// Finds the row at the position and lets the callback insert there. With rows of 5 and 3
// characters, position 7 becomes position 1 of the second row; a position that no row covers goes
// to the end of the last row, which is made if the column is empty. The callback must keep the row
// alive, as its index is looked up afterwards.
bool TCol::insertInRow(const TCursor& position, const std::function<bool(TRow&, const TCursor&)>& insert)
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, TSelection(position.x, position.x));
    TRow* row = rows.empty() ? lastRow() : rows.front();
    const TCursor at = rows.empty() ? TCursor(row->length(), position.y)
                                    : TCursor(position.x - extents.front().start, position.y);
    const bool changed = insert(*row, at);
    if (changed) {
        // Only this row can have taken a line break.
        const std::int32_t index = indexOfRow(row);
        splitRowAtBreaks(index);
        invalidateFrom(index);
    }
    return changed;
}

bool TCol::insertText(const TCursor& position, const TWWString& text)
{
    return insertInRow(position, [&](TRow& row, const TCursor& at) { return row.insertText(at, text); });
}

bool TCol::insertChar(const TCursor& position, char16_t ch)
{
    return insertInRow(position, [&](TRow& row, const TCursor& at) { return row.insertChar(at, ch); });
}

bool TCol::insertRun(const TCursor& position, std::unique_ptr<TRun> run)
{
    // The run is moved away inside the callback, which works because insertInRow calls it exactly
    // once.
    return insertInRow(position, [&](TRow& row, const TCursor& at) { return row.insertRun(at, std::move(run)); });
}

// Answers whether the range reached a row, not whether characters went.
bool TCol::deleteRange(const TSelection& range)
{
    bool touched = false;
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) {
        touched = true;
        row.deleteRange(part);
    });
    return touched;
}

bool TCol::deleteChar(const TCursor& position)
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, TSelection(position.x, position.x));
    if (rows.size() == 1) {
        TRow* row = rows.front();
        const bool changed = row->deleteChar(TCursor(position.x - extents.front().start, position.y));
        const std::int32_t index = indexOfRow(row);
        if (row->length() == 0) {
            if (rowCount() == 1) {
                // The last row is about to go and its format with it. Kept as the defaults, the
                // format passes to the next row that newRow makes.
                setDefaultFontDesc(row->rowFontDescriptor());
                setDefaultTextStyle(row->rowTextStyle());
            }
            removeRowAt(index);
        } else if (changed) {
            invalidateFrom(index);
        }
        return changed;
    }
    if (m_rows.empty())
        return false;
    TRow* last = m_rows.back().get();
    // No row covers the position, so the deletion is tried at the end of the last row.
    const bool changed = last->deleteChar(TCursor(last->length(), position.y));
    removeRowIfEmpty(last);
    return changed;
}

bool TCol::deleteLastChar()
{
    if (m_rows.empty())
        return false;
    TRow* last = m_rows.back().get();
    const bool changed = last->deleteLastChar();
    removeRowIfEmpty(last);
    return changed;
}

// The first touched row takes all the new text and the others only lose their part. Replacing 3 to
// 8 over "Hello" and "abc" with "X" leaves "HelX" and "c", still as two rows. The first row stays
// even if it ends up empty, while later rows that become empty are removed.
bool TCol::replaceRange(const TSelection& range, const TWWString& text)
{
    bool result = false;
    std::int32_t r = 0;
    if (!m_rows.empty() && length() != 0) {
        r = rowIndexOf(TCursor(range.low()), nullptr);
        std::vector<TRow*> rows;
        std::vector<TSelection> extents;
        rowsInRange(rows, extents, range);
        if (rows.empty())
            return false;
        const std::int32_t s = range.low(), e = range.high();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            TRow* row = rows[i];
            const std::int32_t extentLength = extents[i].end - extents[i].start;
            if (i == 0) {
                row->replaceRange(TSelection(std::max(0, s - extents[i].start),
                                             std::min(extentLength, e - extents[i].start)),
                                  text);
            } else {
                row->deleteRange(TSelection(0, std::min(row->length(), e - extents[i].start)));
                removeRowIfEmpty(row);
            }
        }
        result = true;
    } else {
        // With no text to replace, the range is ignored and the new text is set on the last row's
        // last run.
        TRun* run = lastRow()->getLastRun();
        run->setText(text);
        result = true;
        r = rowCount() - 1;
    }
    // The new text may hold breaks, so rows are cut before the layout is marked.
    splitRowsAtBreaks();
    invalidateFrom(r);
    return result;
}

bool TCol::splitRowAt(const TCursor& position, bool forTab)
{
    // In an empty column this gives 0, for which rowAt then makes a row.
    const std::int32_t r = rowIndexOf(position, nullptr);
    TRow* row = rowAt(r);
    if (!row)
        return false;
    const std::int32_t p = position.x - rowStart(r);
    // The run found below is used without a null check, so the row must hold one by now.
    row->getLastRun();
    TCursor within;
    std::int32_t index = row->findRunAt(TCursor(p), &within);
    TRun* run = row->getRunAt(index);
    std::unique_ptr<TRun> tail = run->splitAt(within.x);
    // Nothing could be split off at this place, so an empty run with the same format becomes the
    // tail. Splitting "HelloWorld" at 5 would instead give "Hello" and the tail "World".
    if (!tail) {
        tail = run->clone();
        tail->setText(TWWString());
        if (within.x <= 0 && run->length() > 0) {
            // At the start of a run the break goes before it: the run moves on and
            // an empty run of its format stays to carry the break.
            std::unique_ptr<TRun> moving = row->removeRunAt(index);
            // The clone may bring along the break of the run that moves on; that break belongs to
            // the moving run.
            tail->setNewline(false);
            // Taken before the move: the row then owns the run, but the object stays at the same
            // address.
            run = tail.get();
            row->insertRunAt(index, std::move(tail));
            tail = std::move(moving);
        }
    }
    if (forTab) {
        tail->setTabs(true);
        // A tab starts a new row within the same line. The break therefore moves from the head to
        // the tail, and the head row no longer ends a line.
        tail->setNewline(tail->hasNewline() || run->hasNewline());
        run->setNewline(false);
    } else {
        run->setNewline(true);
    }
    auto next = std::make_unique<TRow>();
    next->setOwner(this);
    next->setHorizontalAlignment(row->horizontalAlignment());
    next->setRowFontDescriptor(row->rowFontDescriptor());
    next->setRowTextStyle(row->rowTextStyle());
    // The tail goes in before the runs that followed it, which keeps the reading order. Either way
    // the run at index is the one that stays behind, so index + 1 is the first to move.
    next->insertRunAt(0, std::move(tail));
    next->moveRunsFrom(*row, index + 1);
    m_rows.insert(m_rows.begin() + r + 1, std::move(next));
    invalidateFrom(r);
    return true;
}

bool TCol::insertLineBreak(const TCursor& position)
{
    return splitRowAt(position, false);
}

bool TCol::insertTab(const TCursor& position, std::int32_t)
{
    return splitRowAt(position, true);
}

// --- Formats.

std::int32_t TCol::stateOver(const TSelection& range, RowState state) const
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    if (rows.empty())
        return 0;
    // Answers 2 when all rows report 2, 0 when all report 0, and 1 for a mixture: rows reporting 2
    // and 0 give 1. A range that touches no row has answered 0 above.
    bool all = true, any = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int32_t rowLength = extents[i].end - extents[i].start;
        const TSelection part(std::max(0, range.low() - extents[i].start),
                              std::min(rowLength, range.high() - extents[i].start));
        const std::int32_t answer = (rows[i]->*state)(part);
        all = all && answer == 2;
        any = any || answer != 0;
    }
    return all ? 2 : any ? 1 : 0;
}

std::int32_t TCol::getReadOnlyState(const TSelection& range) const
{
    return stateOver(range, &TRow::getReadOnlyState);
}

std::int32_t TCol::getBoldState(const TSelection& range) const
{
    return stateOver(range, &TRow::getBoldState);
}

std::int32_t TCol::getItalicState(const TSelection& range) const
{
    return stateOver(range, &TRow::getItalicState);
}

std::int32_t TCol::getStrikeThroughState(const TSelection& range) const
{
    return stateOver(range, &TRow::getStrikeThroughState);
}

std::int32_t TCol::getUnderlineState(const TSelection& range) const
{
    return stateOver(range, &TRow::getUnderlineState);
}

// This and the setters below share forEachRowInRange, so they mark the layout even for a colour,
// and they too drop touched rows that are empty and carry no break.
void TCol::setBackgroundColor(const TSelection& range, Colour colour)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyBackgroundColor(part, colour); });
}

void TCol::setBold(const TSelection& range, bool on)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyBold(part, on); });
}

void TCol::setItalic(const TSelection& range, bool on)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyItalic(part, on); });
}

void TCol::setStrikeThrough(const TSelection& range, bool on)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyStrikeThrough(part, on); });
}

void TCol::setUnderline(const TSelection& range, bool on)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyUnderline(part, on); });
}

void TCol::setReadOnly(const TSelection& range, bool on)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyReadOnly(part, on); });
}

void TCol::setFontDescriptor(const TSelection& range, const FontDesc& font)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyFontDescriptor(font, part); });
}

void TCol::setFaceName(const TSelection& range, const TWString& name)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyFaceName(part, name); });
}

void TCol::setPointSize(const TSelection& range, std::int32_t size)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyPointSize(part, size); });
}

void TCol::setLeading(const TSelection& range, std::int32_t leading)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyLeading(part, leading); });
}

void TCol::setTextColor(const TSelection& range, Colour colour)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyTextColor(part, colour); });
}

void TCol::applyTextStyle(const TSelection& range, const FontStyle& style)
{
    forEachRowInRange(range, [&](const TSelection& part, TRow& row) { row.applyTextStyle(style, part); });
}

void TCol::setHAlign(const TSelection& range, std::int32_t value)
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, range);
    if (rows.empty())
        return;
    // Alignment belongs to whole lines, so the touched rows are widened to them. If only rows 1
    // and 3 end a line, a range in row 1 aligns rows 0 and 1, and a range in row 2 aligns rows 2
    // and 3.
    std::int32_t first = indexOfRow(rows.front()), last = indexOfRow(rows.back());
    while (first > 0 && !endsLine(*m_rows[std::size_t(first - 1)]))
        --first;
    while (last + 1 < rowCount() && !endsLine(*m_rows[std::size_t(last)]))
        ++last;
    for (std::int32_t i = first; i <= last; ++i)
        m_rows[std::size_t(i)]->setHorizontalAlignment(value);
}

// Rows that already hold runs keep their format. A single row without runs has no text to protect,
// so it follows the new default.
void TCol::setDefaultFontDesc(const FontDesc& font)
{
    m_defaultFont = font;
    if (m_rows.size() == 1 && m_rows.front()->runCount() == 0)
        m_rows.front()->setRowFontDescriptor(font);
}

void TCol::setDefaultTextStyle(const FontStyle& style)
{
    m_defaultStyle = style;
    if (m_rows.size() == 1 && m_rows.front()->runCount() == 0)
        m_rows.front()->setRowTextStyle(style);
}

// Asks the row for the format of an empty range at the position. If no row covers it, out stays
// untouched; otherwise out is written even when the answer is false, so use it only on true.
bool TCol::fontDescAt(const TCursor& position, FontDesc& out) const
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, TSelection(position.x, position.x));
    if (rows.size() != 1)
        return false;
    bool found = false;
    const std::int32_t p = position.x - extents.front().start;
    out = rows.front()->getFontDescriptorInRange(TSelection(p, p), found);
    return found;
}

bool TCol::textStyleAt(const TCursor& position, FontStyle& out) const
{
    std::vector<TRow*> rows;
    std::vector<TSelection> extents;
    rowsInRange(rows, extents, TSelection(position.x, position.x));
    if (rows.size() != 1)
        return false;
    bool found = false;
    const std::int32_t p = position.x - extents.front().start;
    out = rows.front()->getTextStyleInRange(TSelection(p, p), found);
    return found;
}

// --- Lines.

std::int32_t TCol::lineCount(bool byRow) const
{
    if (byRow)
        return rowCount();
    // A line ends at a row with a break or at the last row. Three rows with a break only on the
    // second make 2 lines, and a break on the last row adds none.
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < rowCount(); ++i)
        if (endsLine(*m_rows[std::size_t(i)]) || i + 1 == rowCount())
            ++n;
    return n;
}

// Joins the rows of line n, counted from 0, by the same line rule as lineCount. An n out of range
// leaves out empty and answers false.
bool TCol::getLineText(std::int32_t n, TWWString& out, bool byRow) const
{
    out.clear();
    if (byRow) {
        const TRow* row = rowAtOrNull(n);
        if (row)
            out = rowTextOf(*row);
        return row != nullptr;
    }
    std::int32_t line = 0;
    for (std::int32_t i = 0; i < rowCount(); ++i) {
        const TRow& row = *m_rows[std::size_t(i)];
        if (line == n)
            out += rowTextOf(row);
        if (endsLine(row) || i + 1 == rowCount()) {
            if (line == n)
                return true;
            ++line;
        }
    }
    return false;
}

// Takes the first row's height for all rows: bounds 100 high and a first row of 16 give 6. With
// bounds of no size all rows count as one page.
std::uint32_t TCol::rowsPerPage() const
{
    if (m_bounds.right - m_bounds.left == 0.0f && m_bounds.bottom - m_bounds.top == 0.0f)
        return std::uint32_t(rowCount());
    if (m_rows.empty())
        return 0;
    // A negative height must not reach the unsigned conversion, and the minimum of 1 below keeps
    // the division from dividing by zero.
    const std::uint32_t height = std::uint32_t(std::max(m_bounds.bottom - m_bounds.top, 0.0f));
    const std::uint32_t first = std::max(m_rows.front()->height(), 1u);
    return height / first;
}

void TCol::setBounds(const FRect& rect)
{
    // Setting the same bounds again must not cause a new layout.
    if (rect == m_bounds)
        return;
    m_bounds = rect;
    invalidateFrom(0);
}

// --- Stored form.

void TCol::registerFontAndStyle(INodeRecordFile& file)
{
    // The defaults are registered too, because Write stores them as a row of their own.
    file.addFont(m_defaultFont);
    file.addStyle(m_defaultStyle);
    for (auto& row : m_rows)
        if (row->length() > 0)
            row->registerFontAndStyle(file);
}

void TCol::Write(INodeRecordFile& file, Storage& storage)
{
    std::unique_ptr<TRow> defaults = newRow();
    // The count includes the defaults row, which comes first: two rows are stored as 3, and an
    // empty column as 1.
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_rows.size() + 1));
    defaults->Write(file, storage);
    for (auto& row : m_rows)
        row->Write(file, storage);
}

void TCol::Read(INodeRecordFile& file, Storage& storage)
{
    removeAllRows();
    const std::uint32_t count = storage.readCompactUInt();
    // Checked before the count controls how many rows are read.
    checkStoredCount(storage, count, kBodyRowMinBytes, "TCol rows");
    if (count == 0) {
        // No defaults row: the file's default font and style.
        m_defaultFont = file.fontAt(-1);
        m_defaultFont.cacheKey.clear();
        m_defaultStyle = file.styleAt(-1);
        invalidateFrom(0);
        return;
    }
    // The defaults row is of the kind the writer made (newRow).
    const std::unique_ptr<TRow> defaults = newRow();
    defaults->Read(file, storage);
    m_defaultFont = defaults->rowFontDescriptor();
    m_defaultStyle = defaults->rowTextStyle();
    // Starts at 1 because the defaults row, already read, is part of the count.
    for (std::uint32_t i = 1; i < count; ++i) {
        std::unique_ptr<TRow> row = newRow();
        row->Read(file, storage);
        // With no runs to show a format, the row must take the defaults just read.
        if (row->runCount() == 0) {
            row->setRowFontDescriptor(m_defaultFont);
            row->setRowTextStyle(m_defaultStyle);
        }
        appendRow(std::move(row));
    }
    // Needed even after appendRow, which leaves the layout unmarked for rows without text.
    invalidateFrom(0);
}

} // namespace TW
