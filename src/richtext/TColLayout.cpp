// The body's layout and geometry: wrapping its rows to the bounds, placing and
// drawing them, and mapping between points, positions and words.
#include "richtext/TCol.h"
#include "richtext/TextRenderContext.h"

#include <algorithm>
#include <set>

namespace TW {

// Wraps only while the layout is marked dirty; otherwise rows are just measured and keep their
// places. In both dirty paths params.caller is read as the TCursor to place from, so whoever fills
// in the params must put a cursor or null there.
void TCol::measure(const TLayoutParams& params)
{
    if (m_layoutDirty != 1) {
        measureRows(params);
        return;
    }
    if (params.firstRow != -1) {
        measureRows(params);
        layout(params, m_firstDirtyRow, true, static_cast<const TCursor*>(params.caller));
        return;
    }
    // Each row measured once: those from the first dirty one before they are
    // wrapped (wrapping measures what it changes), those before it after.
    const std::int32_t from = std::clamp(m_firstDirtyRow, 0, rowCount());
    // With ten rows and row 6 the first dirty one, fromDirty covers rows 6 to 9 and beforeDirty
    // rows 0 to 5. A first dirty row of -1 clamps to 0, so everything is measured up front and
    // beforeDirty covers no rows.
    TLayoutParams fromDirty = params, beforeDirty = params;
    fromDirty.firstRow = from;
    fromDirty.rowCount = rowCount() - from;
    beforeDirty.firstRow = 0;
    beforeDirty.rowCount = from;
    measureRows(fromDirty);
    layout(beforeDirty, m_firstDirtyRow, true, static_cast<const TCursor*>(params.caller));
}

// A firstRow of -1 means all rows. Any other range is cut to the rows that exist: with five rows,
// firstRow 3 and rowCount 4 measure rows 3 and 4. A negative rowCount measures nothing.
void TCol::measureRows(const TLayoutParams& params)
{
    std::int32_t from = 0, to = rowCount();
    if (params.firstRow != -1) {
        from = std::clamp(params.firstRow, 0, rowCount());
        to = std::clamp(from + std::max(params.rowCount, 0), from, rowCount());
    }
    for (std::int32_t i = from; i < to; ++i)
        m_rows[std::size_t(i)]->measure(params);
}

// The result tells whether wrapping ran, not whether any row changed. Measuring and placing happen
// either way.
bool TCol::layout(const TLayoutParams& params, std::int32_t firstRow, bool retry, const TCursor* placement)
{
    bool wrapped = false;
    const bool empty = m_bounds.right - m_bounds.left == 0.0f && m_bounds.bottom - m_bounds.top == 0.0f;
    // Bounds count as empty only when width and height are both zero. When wrapping is skipped
    // here the dirty marks stay set, so a later measure tries again.
    if (!m_layoutSuspended && !empty) {
        TRowReflow reflow;
        // The list borrows plain pointers while m_rows goes on owning the rows, so no row may be
        // taken out of m_rows until the passes are over.
        for (std::int32_t i = std::max(firstRow, 0); i < rowCount(); ++i)
            reflow.rows.push_back(m_rows[std::size_t(i)].get());
        bool changed = false;
        // Every row of the list is reflowed: a pass that ends at a row which needs
        // nothing drops it and the next pass goes on after it. Each pass takes at
        // least one row off the list; the bound guards against a wrapper that would not.
        std::size_t passes = 0;
        // Grows with the square of the list: two rows allow 4 * 10 * 10 = 400 passes.
        const std::size_t bound = 4 * (reflow.rows.size() + 8) * (reflow.rows.size() + 8);
        while (!reflow.rows.empty() && passes++ < bound) {
            const TRow* front = reflow.rows.front();
            const bool pushed = TRow::reflowRows(params, m_bounds, reflow);
            changed = changed || pushed;
            // Without retry a single pass is made, and rows still on the list are left as they
            // are.
            if (!retry)
                break;
            // The front row is dropped only if the pass reported nothing and left that same row in
            // front; otherwise the list has moved on by itself.
            if (!pushed && !reflow.rows.empty() && reflow.rows.front() == front)
                reflow.rows.pop_front();
        }
        // A set, so that a row reported twice is removed once. After the removals its pointers
        // serve only as addresses to compare and must not be followed.
        const std::set<TRow*> removed(reflow.removedRows.begin(), reflow.removedRows.end());
        for (TRow* row : removed) {
            const std::int32_t at = indexOfRow(row);
            if (at < rowCount())
                removeRowAt(at);
        }
        // A row both made and removed during the reflow never enters m_rows; it stays in
        // reflow.created and goes away with it.
        for (auto& made : reflow.created)
            if (!removed.count(made.get())) {
                made->setOwner(this);
                made->setRowFontDescriptor(m_defaultFont);
                made->setRowTextStyle(m_defaultStyle);
                m_rows.push_back(std::move(made));
            }
        (void)changed;
        m_firstDirtyRow = -1;
        m_layoutDirty = 0;
        wrapped = true;
    }
    // Placing stacks rows by their heights, so the measuring has to come first.
    measureRows(params);
    placeRows(placement);
    return wrapped;
}

// The anchor's row sits at the top of the bounds, later rows stack below it and earlier ones
// above. With a top of 100, rows 10 high and anchor row 2, rows 2 and 3 start at 100 and 110, rows
// 1 and 0 at 90 and 80. A null anchor, or one out of range, places from row 0.
void TCol::placeRows(const TCursor* anchor)
{
    const std::int32_t count = rowCount();
    std::int32_t first = 0;
    if (anchor && anchor->y > 0 && anchor->y < count)
        first = anchor->y;
    float top = m_bounds.top;
    for (std::int32_t i = first; i < count; ++i) {
        TRow& row = *m_rows[std::size_t(i)];
        row.layoutRuns({m_bounds.left, top});
        top += float(row.getRowHeight());
    }
    float bottom = m_bounds.top;
    for (std::int32_t i = first - 1; i >= 0; --i) {
        TRow& row = *m_rows[std::size_t(i)];
        bottom -= float(row.getRowHeight());
        row.layoutRuns({m_bounds.left, bottom});
    }
}

// Moves the run offset past the skipped rows as if they had been drawn, so that the first drawn
// row starts at its true text position. Without an anchor nothing is skipped.
std::int32_t TCol::skipRows(TTextRenderContext& context, std::int32_t from, std::int32_t to)
{
    const TCursor* anchor = context.firstVisible();
    std::int32_t i = from;
    for (std::int32_t skipped = 0; anchor && skipped < anchor->y && i < to; ++skipped, ++i)
        context.setRunOffset(context.runOffset() + m_rows[std::size_t(i)]->length() + rowSeparator());
    return i;
}

void TCol::drawRows(TTextRenderContext& context, std::int32_t from, std::int32_t to)
{
    for (std::int32_t i = from; i < to && i < rowCount(); ++i) {
        m_rows[std::size_t(i)]->draw(context);
        // Only the separator is added here, unlike in skipRows: the row's own draw has to carry
        // the offset over its text.
        context.setRunOffset(context.runOffset() + rowSeparator());
    }
}

void TCol::draw(TTextRenderContext& context)
{
    const std::int32_t offset = context.runOffset();
    const std::int32_t mode = context.drawingMode();
    const std::int32_t first = skipRows(context, 0, rowCount());
    const std::int32_t firstOffset = context.runOffset();
    // All backgrounds are drawn before any text, so one row's background can't cover a neighbour's
    // glyphs. The offset is rewound between the passes, and the caller's mode and offset are put
    // back at the end.
    context.setDrawingMode(DrawingMode::Background);
    drawRows(context, first, rowCount());
    context.setRunOffset(firstOffset);
    context.setDrawingMode(DrawingMode::Text);
    drawRows(context, first, rowCount());
    context.setDrawingMode(mode);
    context.setRunOffset(offset);
}

// Rows are stacked from the anchor's row at the top of the bounds, as in placeRows, so both need
// the same anchor to agree. A point of exactly (0, 0) counts as no point and gives back the
// anchor.
bool TCol::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outPosition, bool)
{
    if ((point.x == 0.0f && point.y == 0.0f) || m_rows.empty()) {
        outPosition = anchor;
        return false;
    }
    const std::int32_t first = std::clamp(anchor.y, 0, rowCount() - 1);
    float top = m_bounds.top;
    const bool across = m_bounds.left <= point.x && point.x <= m_bounds.right;
    for (std::int32_t i = first; i < rowCount(); ++i) {
        TRow& row = *m_rows[std::size_t(i)];
        const float height = float(row.getRowHeight());
        // The lower edge is excluded, so a point on the line between two rows belongs to the lower
        // one.
        if (across && top <= point.y && point.y < top + height) {
            TCursor out;
            row.hitTest(TCursor(0), point, out, false);
            // x becomes an offset into the whole body, while y keeps the anchor's row rather than
            // the row that was hit.
            outPosition = TCursor(rowStart(i) + out.x, anchor.y);
            return true;
        }
        top += height;
    }
    // A miss, even above or beside the rows, still yields a position, taken from the last row and
    // held to its length; only the false result tells it from a hit.
    const std::int32_t last = rowCount() - 1;
    TCursor out;
    m_rows.back()->hitTest(TCursor(0), point, out, false);
    outPosition = TCursor(rowStart(last) + std::min(out.x, m_rows.back()->length()), anchor.y);
    return false;
}

void TCol::charRect(const TCursor&, const TCursor& position, FRect& outRect, std::int32_t& outLineHeight)
{
    outRect = FRect{m_bounds.left, m_bounds.top, m_bounds.left, m_bounds.top};
    // A position of zero in both fields gets the empty rectangle at the top left corner, and
    // outLineHeight is left untouched.
    if ((position.x == 0 && position.y == 0) || m_rows.empty())
        return;
    const std::int32_t i = rowIndexOf(position, nullptr);
    TRow& row = *m_rows[std::size_t(i)];
    row.charRect(TCursor(0), TCursor(position.x - rowStart(i), position.y), outRect, outLineHeight);
}

std::int32_t TCol::wordCount() const
{
    std::int32_t n = 0;
    for (const auto& row : m_rows)
        n += row->wordCount();
    return n;
}

// wordIndex is added to, not set, so the caller chooses its starting value. From 0, with anchor
// row 1, rows 0 and 1 holding 4 and 3 words and a hit on word 1 of row 2, it ends at 4 + 3 + 1 =
// 8.
bool TCol::wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& wordIndex, std::int32_t& offset,
                  bool flag) const
{
    offset = -1;
    if (m_rows.empty())
        return false;
    const std::int32_t first = std::clamp(anchor.y, 0, rowCount());
    for (std::int32_t i = 0; i < first; ++i)
        wordIndex += m_rows[std::size_t(i)]->wordCount();
    std::int32_t running = 0, start = rowStart(first);
    for (std::int32_t i = first; i < rowCount(); ++i) {
        const TRow& row = *m_rows[std::size_t(i)];
        // The end is included, so a position just after a row's last character belongs to that
        // row.
        if (start <= position.x && position.x <= start + row.length()) {
            std::int32_t own = 0;
            const bool found = row.wordAt(TCursor(0), TCursor(position.x - start), own, offset, flag);
            if (found)
                wordIndex += running + own;
            else
                wordIndex = 0;
            return found;
        }
        running += row.wordCount();
        start += row.length() + rowSeparator();
    }
    return false;
}

bool TCol::getWord(std::int32_t n, TWWString& outText, TSelection& outRange) const
{
    outText.clear();
    outRange = TSelection();
    std::int32_t before = 0;
    for (std::int32_t i = 0; i < rowCount(); ++i) {
        const TRow& row = *m_rows[std::size_t(i)];
        const std::int32_t words = row.wordCount();
        // With rows of 3 and 2 words, n = 3 is asked of the first row as 3, and n = 4 of the
        // second as 1.
        if (n <= before + words) {
            row.getWord(n - before, outText, outRange);
            const std::int32_t start = rowStart(i);
            // The row answers in its own offsets; adding its start makes them offsets into the
            // body.
            outRange = TSelection(outRange.start + start, outRange.end + start);
            return true;
        }
        before += words;
    }
    return false;
}

bool TCol::getWordRange(std::int32_t n, TSelection& outRange) const
{
    TWWString scratch;
    return getWord(n, scratch, outRange);
}

void TCol::selectionRects(const TCursor& anchor, const TSelection& range, std::vector<FRect>& outRects)
{
    outRects.clear();
    const std::int32_t total = length();
    const std::int32_t first = anchor.y;
    // The list stays empty when the range lies past the text or ends at or before the anchor's x.
    if ((range.start == 0 && range.end == 0) || m_rows.empty() || first >= rowCount() || range.low() >= total ||
        anchor.x >= range.high())
        return;
    const std::int32_t end = std::min(range.high(), total);
    std::int32_t s = std::max(range.low(), anchor.x);
    for (std::int32_t i = std::max(first, 0); i < rowCount(); ++i) {
        TRow& row = *m_rows[std::size_t(i)];
        const std::int32_t start = rowStart(i), rowLength = row.length();
        if (s >= start && s < start + rowLength) {
            // The part of the range within this row: for a row of length 5 starting at 6, a range
            // from 8 to 20 gives 8 to 11, passed on as 2 to 5.
            const std::int32_t partEnd = std::min(start + rowLength, end);
            FRect rect;
            row.getRowRangeRect(TCursor(0), TSelection(s - start, partEnd - start), rect);
            outRects.push_back(rect);
            if (partEnd >= end)
                return;
            s = start + rowLength + rowSeparator();
        }
    }
}

// Gives the first rectangle only, even when the range spans several rows, and a default one when
// there is none.
void TCol::selectionRect(const TCursor& anchor, const TSelection& range, FRect& outRect)
{
    std::vector<FRect> rects;
    selectionRects(anchor, range, rects);
    outRect = rects.empty() ? FRect{} : rects.front();
}

} // namespace TW
