/*
 * Edits and places a line of runs by mapping a row position to a run and a position inside it,
 * letting that run do the work, and then tidying the run list. Typing goes through typingRun,
 * which finds or makes a run that accepts text; replacing, deleting and formatting go through
 * splitRange, which first cuts the range into runs of its own. Run pointers stay good while runs
 * are inserted, but a merge or a removal destroys the runs it takes out. measure stores the
 * rectangle whose width layoutRuns aligns in, so it has to come before placing.
 */
#include "richtext/TRow2.h"

#include "foundation/Storage.h"
#include "richtext/TCol.h"
#include "richtext/TGraphic.h"

#include <algorithm>

namespace TW {

TRow2::TRow2(const TRow2& other) : TRow(other), m_layoutRect(other.m_layoutRect)
{
}

void TRow2::measure(const TLayoutParams& params)
{
    // The base measures the runs first; the rectangle kept afterwards is what layoutRuns takes its
    // available width from.
    TRow::measure(params);
    m_layoutRect = FRect{params.left, params.top, params.right, params.bottom};
}

std::unique_ptr<TRun> TRow2::createRun(std::int32_t kind) const
{
    if (kind == RunKind::Text)
        return inRowFormat(std::make_unique<TText2>());
    if (kind == RunKind::Graphic)
        return inRowFormat(std::make_unique<TGraphic2>());
    if (kind == RunKind::Tab)
        return inRowFormat(std::make_unique<TTab>());
    return nullptr;
}

void TRow2::appendRun(std::unique_ptr<TRun> run)
{
    if (run)
        m_runs.push_back(std::move(run));
}

void TRow2::prependRun(std::unique_ptr<TRun> run)
{
    if (run)
        m_runs.insert(m_runs.begin(), std::move(run));
}

// The answer can be -1, unlike the plain row's, so callers here test the index before they use the
// extent.
std::int32_t TRow2::findRunRange(const TCursor& position, TSelection* outRange) const
{
    return runHolding(position, outRange);
}

std::int32_t TRow2::findRunAt(const TCursor& position, TCursor* out) const
{
    TSelection extent;
    const std::int32_t i = findRunRange(position, &extent);
    // The position within the run is the row position less the run's start: position 7 in a run
    // that starts at 5 gives 2. With no run found, out keeps what the caller put in it.
    if (out && i >= 0)
        *out = TCursor(position.x - extent.start, 0);
    return i;
}

TRun* TRow2::getLastRun()
{
    if (!m_runs.empty())
        return m_runs.back().get();
    std::unique_ptr<TRun> run = createRun(RunKind::Text);
    // Without a TCol as owner the new run keeps the row format that createRun gave it. With one, a
    // row above that has no runs counts as no model, and the body's defaults are used.
    TCol* body = dynamic_cast<TCol*>(m_owner);
    if (body) {
        const TRow* above = body->previousRow(this);
        const TRun* model = above ? above->getRunAt(-1) : nullptr;
        run->setFontDescriptor(model ? model->getFontDescriptor() : body->getDefaultFontDesc());
        run->setTextStyle(model ? model->getTextStyle() : body->getDefaultTextStyle());
    }
    m_runs.push_back(std::move(run));
    if (body)
        body->invalidateFrom(0);
    return m_runs.back().get();
}

// Relies on runHolding answering the first run whose extent, ends included, holds the position: at
// the border of two runs the earlier one is asked first, so text typed there goes on in that run's
// format.
TRun* TRow2::typingRun(const TCursor& position, TCursor& at)
{
    // Gives an empty row its first run, so that the search below has something to find.
    getLastRun();
    TSelection extent;
    const std::int32_t i = findRunRange(position, &extent);
    if (i < 0)
        return nullptr;
    TRun* run = m_runs[std::size_t(i)].get();
    at = TCursor(position.x - extent.start, position.y);
    if (run->acceptsTyping())
        return run;
    if (at.x < run->length()) {
        // Before or inside a tab or a graphic: a text run of its format there, so the
        // text lands where it was typed.
        std::unique_ptr<TRun> fresh = createRun(RunKind::Text);
        fresh->setTextStyle(run->getTextStyle());
        fresh->setFontDescriptor(run->getFontDescriptor());
        // The raw pointer is taken before the move, because insertRun then owns the run; at
        // becomes 0 since typing starts at the new run's beginning.
        TRun* taking = fresh.get();
        at = TCursor(0, position.y);
        return insertRun(position, std::move(fresh)) ? taking : nullptr;
    }
    // The position is at the refusing run's end. A following run that accepts typing is used from
    // its start; otherwise a new run goes directly after the refusing one, in its format.
    at = TCursor(0, position.y);
    if (i + 1 < runCount() && m_runs[std::size_t(i + 1)]->acceptsTyping())
        return m_runs[std::size_t(i + 1)].get();
    std::unique_ptr<TRun> fresh = createRun(RunKind::Text);
    fresh->setTextStyle(run->getTextStyle());
    fresh->setFontDescriptor(run->getFontDescriptor());
    TRun* taking = fresh.get();
    insertRunAt(i + 1, std::move(fresh));
    return taking;
}

bool TRow2::insertText(const TCursor& position, const TWWString& text)
{
    TCursor at;
    TRun* run = typingRun(position, at);
    return run && run->insertText(at, text);
}

bool TRow2::insertChar(const TCursor& position, char16_t ch)
{
    TCursor at;
    TRun* run = typingRun(position, at);
    return run && run->insertChar(at, ch);
}

// With runs "ab" and "cd", position 2 is found as the end of "ab"; the step to the next run makes
// the deletion take "c". removeRunIfEmpty may destroy the run, so it must not be touched after
// that call.
bool TRow2::deleteChar(const TCursor& position)
{
    TCursor local;
    const std::int32_t i = findRunAt(position, &local);
    if (i < 0)
        return false;
    TRun* run = m_runs[std::size_t(i)].get();
    // On a boundary the character after it is the next run's first.
    if (local.x >= run->length() && i + 1 < runCount()) {
        run = m_runs[std::size_t(i + 1)].get();
        local = TCursor(0, local.y);
    }
    const bool changed = run->deleteChar(local);
    removeRunIfEmpty(run);
    return changed;
}

void TRow2::charRect(const TCursor& anchor, const TCursor& position, FRect& outRect, std::int32_t& outLineHeight)
{
    (void)anchor;
    // A collapsed box at the row's origin is the answer when the row has runs but none holds the
    // position; outLineHeight is then left as it was.
    outRect = FRect{m_position.x, m_position.y, m_position.x, m_position.y};
    TCursor local;
    std::int32_t i = findRunAt(position, &local);
    if (i < 0) {
        if (!m_runs.empty())
            return;
        getLastRun();
        i = 0;
        local = TCursor(0, position.y);
    }
    TRun& run = *m_runs[std::size_t(i)];
    run.charRect(TCursor(0, position.y), TCursor(local.x, position.y), outRect, outLineHeight);
    // The run supplies the horizontal extent, while the vertical one comes from the row, so carets
    // in small and large runs of one row are equally tall apart from leading. A row height of 20
    // and a leading of 3 give a box 17 high.
    outRect.top = m_position.y;
    outRect.bottom = outRect.top + float(getRowHeight()) - float(run.getFontDescriptor().leading);
}

bool TRow2::replaceRange(const TSelection& range, const TWWString& text)
{
    std::vector<TRun*> runs;
    splitRange(range, runs);
    if (runs.empty()) {
        if (!m_runs.empty())
            return false;
        getLastRun()->setText(text);
        return true;
    }
    TRun* first = runs.front();
    // Merging destroys the runs after the first, so from here on just the first pointer of the
    // list may be used.
    if (runs.size() > 1)
        mergeRunRange(indexOfRun(first), indexOfRun(runs.back()) + 1);
    if (!first->acceptsTyping()) {
        // A tab or a graphic cannot hold the text: a text run of its format takes its place.
        std::unique_ptr<TRun> taking = createRun(RunKind::Text);
        taking->setFontDescriptor(first->getFontDescriptor());
        taking->setTextStyle(first->getTextStyle());
        // The line end passes to the replacement, or the row would stop ending its line. Format
        // and flag are read before removeRunAt, which destroys the old run.
        taking->setNewline(first->hasNewline());
        const std::int32_t at = indexOfRun(first);
        removeRunAt(at);
        first = taking.get();
        insertRunAt(at, std::move(taking));
    }
    // setText leaves the line end flag alone, so a run that ended the line still does so with its
    // new text.
    first->setText(text);
    return false;
}

bool TRow2::deleteRange(const TSelection& range)
{
    // An empty range deletes nothing (splitting it would cut off the line end).
    if (range.isEmpty())
        return false;
    std::vector<TRun*> runs;
    splitRange(range, runs);
    for (TRun* run : runs) {
        // The format is saved before the last run goes, so a run made later by createRun can start
        // in it. The count is tested at each step because the row shrinks as the loop goes on.
        if (runCount() == 1 && run->getKind() == RunKind::Text) {
            setRowFontDescriptor(run->getFontDescriptor());
            setRowTextStyle(run->getTextStyle());
        }
        removeRunAt(indexOfRun(run));
    }
    return !runs.empty();
}

bool TRow2::insertRun(const TCursor& position, std::unique_ptr<TRun> run)
{
    // Unlike the plain row, an empty run holding the position gets the new run before it.
    std::int32_t d = 0;
    // A null run is not looked up and goes straight to the base. The special case needs offset 0
    // in a run of length 0; every other position is left to the plain row's insertion.
    const std::int32_t at = run ? soleRunAt(position, d) : -1;
    if (at < 0 || d != 0 || m_runs[std::size_t(at)]->length() != 0)
        return TRow::insertRun(position, std::move(run));
    insertRunAt(at, std::move(run));
    formatPlacedGraphic(at);
    return true;
}

void TRow2::removeRunIfEmpty(TRun* run)
{
    const std::int32_t i = indexOfRun(run);
    // A line end counts towards a run's length, so a run that holds nothing but a line end stays
    // in the row.
    if (i < 0 || run->length() != 0)
        return;
    // Holding the removed run here keeps it alive until its format has been copied to the row.
    const std::unique_ptr<TRun> removed = removeRunAt(i);
    if (removed->getKind() == RunKind::Text) {
        setRowFontDescriptor(removed->getFontDescriptor());
        setRowTextStyle(removed->getTextStyle());
    }
}

// The merged run keeps the first run's format and ends the line if any of the runs did. A stop
// beyond the row is cut to the run count, and an empty or outside range changes nothing.
void TRow2::mergeRunRange(std::int32_t first, std::int32_t stop)
{
    if (first < 0 || first >= stop || first >= runCount())
        return;
    TRun& head = *m_runs[std::size_t(first)];
    bool newline = head.hasNewline();
    const std::int32_t end = std::min(stop, runCount());
    for (std::int32_t i = first + 1; i < end; ++i) {
        TRun& run = *m_runs[std::size_t(i)];
        TWWString text;
        run.getText(text);
        head.appendText(text);
        newline = newline || run.hasNewline();
    }
    m_runs.erase(m_runs.begin() + first + 1, m_runs.begin() + end);
    head.setNewline(newline);
}

// Makes at most count - 1 comparisons. After a merge q stays put, so the grown run is compared
// with its new neighbour: of three runs where the first two match, step 0 joins them and step 1
// tests the result against the third.
void TRow2::mergeRunsFrom(std::int32_t first, std::int32_t count)
{
    std::int32_t q = first;
    for (std::int32_t step = 0; step + 1 < count && q + 1 < runCount(); ++step) {
        if (m_runs[std::size_t(q)]->canMergeWith(*m_runs[std::size_t(q + 1)], true))
            mergeRunRange(q, q + 2);
        else
            ++q;
    }
}

void TRow2::normalizeRuns()
{
    mergeRunsFrom(0, runCount());
}

// The original run object keeps a part outside the range when it is cut, and the part inside
// becomes a new run that is handed out. Splitting moves no text, so the extents collected at the
// start stay right through the loop.
void TRow2::splitRange(const TSelection& range, std::vector<TRun*>& outRuns)
{
    outRuns.clear();
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TRun* run = runs[i];
        // Looked up afresh for each run, because earlier splits have inserted runs and shifted the
        // indexes.
        const std::int32_t at = indexOfRun(run);
        if (run->getKind() == RunKind::Graphic) {
            outRuns.push_back(run);
            continue;
        }
        const std::int32_t e = run->length();
        const std::int32_t s = std::clamp(range.low() - extents[i].start, 0, e);
        const std::int32_t f = std::clamp(range.high() - extents[i].start, s, e);
        const bool newline = run->hasNewline();
        TWWString text;
        run->getText(text);
        // A run's length also counts its line end, which its text may not hold, so part cuts both
        // ends to the text. For "hello" with a line end, the range 5 to 6 gives a run with empty
        // text that carries just the line end.
        const std::int32_t visible = std::int32_t(text.size());
        auto part = [&](std::int32_t a, std::int32_t b) {
            a = std::min(a, visible);
            b = std::min(b, visible);
            return a < b ? text.substr(std::size_t(a), std::size_t(b - a)) : TWWString();
        };
        if (s == 0 && f == e) {
            outRuns.push_back(run);
        } else if (s == 0) {
            auto head = run->clone();
            head->setText(part(0, f));
            head->setNewline(false);
            run->setText(part(f, e));
            outRuns.push_back(head.get());
            insertRunAt(at, std::move(head));
        } else if (f == e) {
            auto tail = run->clone();
            tail->setText(part(s, e));
            tail->setNewline(newline);
            run->setText(part(0, s));
            run->setNewline(false);
            outRuns.push_back(tail.get());
            insertRunAt(at + 1, std::move(tail));
        } else {
            // Three parts: "hello" with a line end (length 6) and the range 1 to 3 leave "h" in
            // the run, hand out "el" and put "lo" behind it. The line end goes to the last part
            // alone, so the line still ends once.
            auto middle = run->clone();
            middle->setText(part(s, f));
            middle->setNewline(false);
            auto rest = run->clone();
            rest->setText(part(f, e));
            rest->setNewline(newline);
            run->setText(part(0, s));
            run->setNewline(false);
            outRuns.push_back(middle.get());
            insertRunAt(at + 1, std::move(middle));
            insertRunAt(at + 2, std::move(rest));
        }
    }
}

bool TRow2::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& out, bool whole)
{
    std::int32_t b = 0;
    if (!m_runs.empty() && point.x > m_runs.front()->bounds().left) {
        std::int32_t sum = 0;
        for (auto& run : m_runs) {
            const FRect& r = run->bounds();
            if (r.left <= point.x && point.x <= r.right) {
                run->hitTest(TCursor(0, anchor.y), point, out, whole);
                // The run answers from its own start; the lengths of the runs before it and the
                // anchor make that a row position. After a run of 3, a hit at 2 in the next with
                // anchor 10 gives 15.
                out.x += sum + anchor.x;
                return true;
            }
            sum += run->length();
        }
        // A point beyond the runs or in a gap between them gets the row's end, short of the line
        // end so that the caret stays on this line. False tells the caller that no run was hit.
        b = m_runs.back()->hasNewline() ? length() - 1 : length();
    }
    out = TCursor(anchor.x + b, anchor.y);
    return false;
}

void TRow2::layoutRuns(const FloatPoint& origin)
{
    // The content's width with its tabs at their stops as if the row were left-aligned:
    // the width a tab had at its last aligned place would move the row each time.
    std::int32_t content = 0;
    for (const auto& run : m_runs) {
        if (auto* tab = dynamic_cast<TTab*>(run.get()))
            tab->layoutAt(FloatPoint{origin.x + float(content), origin.y}, origin, float(tab->getHeight()));
        content += run->getWidth();
    }
    // Content wider than the area is cut to it, which makes the offset 0 and starts the row at the
    // origin. With 200 available and a content of 51, centring gives 100 - 25 = 75 and right
    // alignment 149.
    const float avail = m_layoutRect.right - m_layoutRect.left;
    const float a = std::min(avail, float(content));
    float offset = 0.0f;
    if (m_hAlign == 1)
        offset = avail * 0.5f - float(std::int32_t(a) / 2);
    else if (m_hAlign == 2)
        offset = avail - a;
    // The fraction is dropped so that the runs start a whole number of units from the origin.
    offset = float(std::int32_t(offset));
    // Set even for an empty row, because charRect places the caret from it before any run exists.
    m_position = origin;
    if (m_runs.empty())
        return;
    placeOnBaseline(origin, origin.x + offset, [&](TRun& run, const FloatPoint& at, float rowHeight) {
        if (auto* tab = dynamic_cast<TTab*>(&run))
            tab->layoutAt(FloatPoint{at.x, origin.y}, origin, rowHeight);
        else
            run.setPosition(at);
    });
}

void TRow2::Write(INodeRecordFile& file, Storage& storage)
{
    TRow::Write(file, storage);
    storage.writeByte(static_cast<char>(m_hAlign));
}

void TRow2::Read(INodeRecordFile& file, Storage& storage)
{
    TRow::Read(file, storage);
    m_hAlign = readAlignmentByte(storage);
}

std::int32_t readAlignmentByte(Storage& storage)
{
    // Read as unsigned, so a byte of 255 is 255 and not -1, and falls to 0 with the other values
    // above 2.
    const std::int32_t align = static_cast<unsigned char>(storage.readByte());
    return align <= 2 ? align : 0;
}

} // namespace TW
