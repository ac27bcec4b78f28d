/*
 * Keeps one line of rich text as an ordered list of owned runs and maps row positions to positions
 * inside those runs. Queries gather their runs through collectRunsInRange; edits and format
 * changes on a range go through isolateRange, which cuts the runs until one of them holds exactly
 * that range. Run starts are summed from the lengths and not stored, so offsets gathered before an
 * edit do not hold after it. The row's own font and style serve the runs it creates. For wrapping,
 * reflowRows walks a list of rows, pushing overflow down with wrapToWidth and prependRuns and
 * pulling short rows up.
 */
#include "richtext/TRow.h"

#include "assets/AssetError.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "richtext/TGraphic.h"
#include "richtext/TText.h"
#include "richtext/TextMeasure.h"
#include "richtext/TextRenderContext.h"
#include "richtext/TextWords.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <cmath>

namespace TW {

namespace {

// The smallest stored run: two flag bytes, the font and style ids and a text length.
constexpr std::uint64_t kRowRunMinBytes = 5;

bool isTextRun(const TRun& run)
{
    return run.getKind() == RunKind::Text;
}

bool sameFormat(const TRun& a, const TRun& b)
{
    return a.getFontDescriptor() == b.getFontDescriptor() && a.getTextStyle() == b.getTextStyle();
}

TWWString textOf(const TRun& run)
{
    TWWString text;
    run.getText(text);
    return text;
}

TWWString displayTextOf(const TRun& run)
{
    TWWString text;
    run.getDisplayText(text);
    return text;
}

FRect uniteRowRects(const FRect& a, const FRect& b)
{
    // An empty rectangle is skipped, since uniting with it would stretch the result to wherever
    // its coordinates happen to lie, such as the origin.
    if (b.isEmpty())
        return a;
    if (a.isEmpty())
        return b;
    return a.united(b);
}

// A word token of a run's display text.
struct RowToken {
    std::int32_t start = 0;
    std::int32_t end = 0;
};

std::vector<RowToken> rowTokens(std::u16string_view text)
{
    // Tokens are half-open index pairs with break characters left out. With the space as a break
    // character, " ab c" gives 1 to 3 and 4 to 5.
    std::vector<RowToken> tokens;
    std::int32_t i = 0;
    const std::int32_t n = std::int32_t(text.size());
    while (i < n) {
        while (i < n && isBreakChar(text[std::size_t(i)]))
            ++i;
        if (i >= n)
            break;
        const std::int32_t start = i;
        while (i < n && !isBreakChar(text[std::size_t(i)]))
            ++i;
        tokens.push_back(RowToken{start, i});
    }
    return tokens;
}

// Such a token has nothing that counts as a word, so getWord passes over it without counting.
bool onlySkipChars(std::u16string_view text, const RowToken& token)
{
    for (std::int32_t i = token.start; i < token.end; ++i)
        if (!isWordSkipChar(text[std::size_t(i)]))
            return false;
    return true;
}

} // namespace

TRow::TRow() = default;

TRow::TRow(const TRow& other)
    : TBase(other), m_hAlign(other.m_hAlign), m_height(other.m_height), m_owner(other.m_owner),
      m_style(other.m_style), m_font(other.m_font)
{
    for (const auto& run : other.m_runs)
        if (run->length() != 0 || run->hasNewline())
            m_runs.push_back(run->clone());
}

TRow::~TRow() = default;

std::int32_t TRow::startOf(std::int32_t index) const
{
    std::int32_t start = 0;
    // An index past the last run gives the length of the row.
    for (std::int32_t i = 0; i < index && i < runCount(); ++i)
        start += m_runs[std::size_t(i)]->length();
    return start;
}

std::int32_t TRow::indexOfRun(const TRun* run) const
{
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        if (m_runs[i].get() == run)
            return std::int32_t(i);
    return -1;
}

// --- Text and words.

void TRow::resolveResources(const NodeCloneMap& map)
{
    for (auto& run : m_runs)
        run->resolveResources(map);
}

void TRow::getRangeText(TWWString& out, const TSelection& range) const
{
    out.clear();
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TWWString part;
        // The range is shifted into each run but not cut to it. With runs at 0 to 5 and 5 to 9,
        // the range 3 to 7 becomes 3 to 7 for the first and -2 to 2 for the second.
        runs[i]->getRangeText(part, TSelection(range.low() - extents[i].start, range.high() - extents[i].start));
        out += part;
    }
}

void TRow::getText(TWWString& out) const
{
    out.clear();
    for (const auto& run : m_runs)
        out += textOf(*run);
}

void TRow::getDisplayText(TWWString& out) const
{
    out.clear();
    for (const auto& run : m_runs)
        out += displayTextOf(*run);
}

std::int32_t TRow::wordCount() const
{
    // Wrapping asks every row it passes: the buffers are kept between calls.
    thread_local TWWString text, part;
    text.clear();
    for (const auto& run : m_runs) {
        run->getDisplayText(part);
        text += part;
    }
    return wordCountOf(text.view());
}

// Words are numbered from 1 and may run over several text runs. With the runs "foo ba" and "r
// baz", word 2 starts as "ba" at 4, takes "r" from the next run and ends as "bar" with the range 4
// to 7. Word 3 is then "baz", because the leading "r" continues an open word and is not counted
// again. If the row has no such word, out and outRange stay cleared.
bool TRow::getWord(std::int32_t n, TWWString& out, TSelection& outRange) const
{
    out.clear();
    outRange = TSelection();
    if (n <= 0)
        return false;
    std::int32_t count = 0, offset = 0;
    // Whether the previous run's last token ran to its end (a word may go on).
    bool previousOpen = false;
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        const TRun& run = *m_runs[r];
        const bool graphic = run.getKind() == RunKind::Graphic;
        const TWWString display = displayTextOf(run);
        const std::u16string_view text = display.view();
        const std::vector<RowToken> tokens = rowTokens(text);
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const RowToken& token = tokens[t];
            if (onlySkipChars(text, token))
                continue;
            // A word never continues through a graphic.
            if (token.start == 0 && previousOpen && !graphic)
                continue;
            if (++count != n)
                continue;
            if (graphic) {
                // A graphic displays a placeholder character, so its word is taken from getText
                // instead, and the range covers the run's length.
                out = textOf(run);
                outRange = TSelection(offset, offset + run.length());
                return false;
            }
            out = display.substr(std::size_t(token.start), std::size_t(token.end - token.start));
            outRange = TSelection(offset + token.start, offset + token.end);
            // Only a word that touches the end of its run can go on in the next one.
            if (token.end != std::int32_t(text.size()) || t + 1 != tokens.size())
                return false;
            for (std::size_t next = r + 1; next < m_runs.size(); ++next) {
                const TRun& following = *m_runs[next];
                if (following.getKind() == RunKind::Graphic)
                    break;
                const TWWString more = displayTextOf(following);
                const std::vector<RowToken> moreTokens = rowTokens(more.view());
                // The word ends here if the next run starts with a break character or has nothing
                // that counts as a word at its front.
                if (more.empty() || isBreakChar(more[0]) || moreTokens.empty() ||
                    onlySkipChars(more.view(), moreTokens.front()))
                    break;
                const RowToken& first = moreTokens.front();
                out += more.substr(0, std::size_t(first.end));
                outRange.end += first.end;
                // The next run is used up completely only if the token reaches its end; otherwise
                // the word stops inside it.
                if (first.end != std::int32_t(more.size()))
                    break;
            }
            return false;
        }
        // Remembered for the next run, whose first token is then a continuation and not a new
        // word.
        previousOpen = !graphic && !tokens.empty() && tokens.back().end == std::int32_t(text.size());
        offset += run.length();
    }
    return false;
}

// Finds which word the position lies in and how far into it. Position x stands behind character x
// - 1: in "foo bar" x = 6 is the "a", the second word starts at e = 4, and offset becomes 6 - 4 -
// 1 = 1. The count is added to what the caller passed, except on a delimiter, where it is set to
// 0.
bool TRow::wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count, std::int32_t& offset,
                  bool) const
{
    TWWString display;
    getDisplayText(display);
    const std::u16string_view t = display.view();
    const std::int32_t x = position.x;
    // Past the end, or with no text, both outputs are left untouched.
    if (t.empty() || std::int32_t(t.size()) + anchor.x < x)
        return false;
    if (x >= 1 && x - 1 < std::int32_t(t.size()) && findWordDelimiter(t, x - 1) == x - 1) {
        offset = 0;
        count = 0;
        return false;
    }
    std::int32_t e = findWordStart(t, 0);
    if (e < 0) {
        offset = 0;
    } else {
        for (;;) {
            ++count;
            const std::int32_t g = findWordDelimiter(t, e);
            // No further delimiter, or one at or behind the position: the current word is the one
            // wanted.
            if (g < 0 || g >= x)
                break;
            const std::int32_t next = findWordStart(t, g);
            if (next < 0)
                break;
            e = next;
        }
        offset = x < 2 ? 0 : x - e - 1;
    }
    return true;
}

// --- Geometry.

std::uint32_t TRow::getRowHeight()
{
    std::int32_t tallest = 0;
    for (const auto& run : m_runs)
        tallest = std::max(tallest, run->getHeight());
    // A row without runs, or with runs that have no height, still takes up a line of the row's own
    // font, rounded up so that glyphs are not cut.
    if (tallest == 0) {
        TextMeasure measure(m_font, m_style);
        tallest = std::int32_t(std::ceil(measure.lineHeight()));
    }
    m_height = std::uint32_t(std::max(tallest, 0));
    return m_height;
}

std::int32_t TRow::getContentWidth(bool& endsLine) const
{
    std::int32_t width = 0;
    endsLine = false;
    for (const auto& run : m_runs) {
        width += run->getWidth();
        if (run->hasNewline())
            endsLine = true;
    }
    return width;
}

void TRow::measure(const TLayoutParams& params)
{
    for (auto& run : m_runs) {
        run->measure(params);
        // The height only grows here; getRowHeight sets it afresh and clearRuns puts it back to 0.
        m_height = std::max(m_height, std::uint32_t(std::max(run->getHeight(), 0)));
    }
}

// Puts runs of different height on one baseline, from left to right. In a row of height 20 whose
// tallest run has a descent of 5, a run of height 10 with a descent of 2 gets its top at 20 - 10 -
// (5 - 2) = 7, so its baseline at 7 + 8 = 15 meets the tall run's 20 - 5. What is done with each
// place is left to the callback.
void TRow::placeOnBaseline(const FloatPoint& origin, float startX, const RunPlacer& place)
{
    const std::int32_t h = std::int32_t(getRowHeight());
    std::int32_t deepest = 0;
    for (auto& run : m_runs) {
        std::int32_t ascent = 0, descent = 0;
        // Only runs as tall as the row decide the baseline; the deepest descent among them wins.
        if (run->getLineMetrics(ascent, descent) == h)
            deepest = std::max(deepest, descent);
    }
    // Asked again rather than kept: runs keep their metrics, and a row places often.
    float x = startX;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        std::int32_t ascent = 0, descent = 0;
        const std::int32_t g = m_runs[i]->getLineMetrics(ascent, descent);
        // A run without a descent stands on the bottom edge of the row instead of the baseline.
        const float top = descent != 0 ? origin.y + float(h - g - (deepest - descent)) : origin.y + float(h - g);
        place(*m_runs[i], FloatPoint{x, top}, float(h));
        x += float(m_runs[i]->getWidth());
    }
}

void TRow::layoutRuns(const FloatPoint& origin)
{
    m_position = origin;
    if (m_runs.empty())
        return;
    placeOnBaseline(origin, origin.x, [](TRun& run, const FloatPoint& at, float) { run.setPosition(at); });
}

void TRow::draw(TTextRenderContext& context)
{
    const FRect visible = context.rowRect();
    // The row is taken to be as wide as the visible area, whatever its runs measure.
    const FRect rowRect{m_position.x, m_position.y, m_position.x + (visible.right - visible.left),
                        m_position.y + float(m_height)};
    const bool across = rowRect.left < visible.right && visible.left < rowRect.right;
    const bool down = rowRect.top < visible.bottom && visible.top < rowRect.bottom;
    if (!across || !down)
        return;
    context.setRowRect(rowRect);
    for (auto& run : m_runs) {
        run->draw(context);
        // The offset is left advanced when the row is done, so the next row drawn with this
        // context goes on counting from there.
        context.setRunOffset(context.runOffset() + run->length());
    }
    // The next row compares itself with the visible area again, so the narrowed rectangle must not
    // stay in the context.
    context.setRowRect(visible);
}

bool TRow::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& out, bool whole)
{
    // The point (0, 0) stands for no point and answers with the anchor.
    if (point.x == 0.0f && point.y == 0.0f) {
        out = anchor;
        return false;
    }
    std::int32_t sum = 0;
    for (auto& run : m_runs) {
        const FRect& b = run->bounds();
        // The left edge is excluded and the right edge included, so a point on the border of two
        // runs goes to the left one.
        if (b.left < point.x && point.x <= b.right) {
            run->hitTest(TCursor(0, anchor.y), point, out, whole);
            // The run answered with a position of its own; the lengths before it and the anchor
            // turn that into a row position.
            out.x += sum + anchor.x;
            return true;
        }
        sum += isTextRun(*run) ? run->length() : 1;
    }
    // No run was hit, so the cursor goes behind the last character while the result says that
    // nothing was met.
    out = TCursor(anchor.x + length(), anchor.y);
    return false;
}

void TRow::charRect(const TCursor& anchor, const TCursor& position, FRect& outRect, std::int32_t& outLineHeight)
{
    // The answer when no run holds the position: a rectangle without size at the row's origin.
    // outLineHeight is not touched in that case.
    outRect = FRect{m_position.x, m_position.y, m_position.x, m_position.y};
    if ((position.x == 0 && position.y == 0) || m_runs.empty())
        return;
    std::int32_t d = anchor.x;
    for (auto& run : m_runs) {
        const std::int32_t len = run->length();
        // A position on a border belongs to the run before it. With runs of 3 and 4 and an anchor
        // of 0, position 3 is place 3 of the first run and position 4 is place 1 of the second.
        if (d < position.x && position.x <= d + len) {
            run->charRect(TCursor(0, position.y), TCursor(position.x - d, position.y), outRect, outLineHeight);
            // The run supplies the horizontal place only; the caret spans the row from its top,
            // less the run's leading, so it keeps one height beside runs of other sizes.
            outRect.top = m_position.y;
            outRect.bottom = outRect.top + float(getRowHeight()) - float(run->getFontDescriptor().leading);
            return;
        }
        d += len;
    }
}

void TRow::getRowRangeRect(const TCursor& anchor, const TSelection& range, FRect& outRect)
{
    outRect = FRect{};
    const std::int32_t total = length();
    if ((range.start == 0 && range.end == 0) || total == 0)
        return;
    const std::int32_t start = range.low(), end = range.high();
    if (start < anchor.x || start >= total || anchor.x >= end)
        return;
    std::int32_t runStart = 0;
    for (auto& run : m_runs) {
        const std::int32_t len = run->length();
        const std::int32_t runEnd = runStart + len;
        if (runEnd > start && runStart < end) {
            FRect part;
            // The range is cut to the run. With runs of 3 and 4, the range 2 to 5 asks the first
            // for 2 to 3 and the second for 0 to 2.
            run->getRangeRect(TSelection(std::max(start - runStart, 0), std::min(end - runStart, len)), part);
            outRect = uniteRowRects(outRect, part);
        }
        if (runEnd >= end)
            break;
        runStart = runEnd;
    }
}

// --- Runs.

std::int32_t TRow::length() const
{
    std::int32_t total = 0;
    for (const auto& run : m_runs)
        total += run->length();
    return total;
}

TRun* TRow::getLastRun()
{
    // An empty row gets a text run in its own format first, so the editing methods can use the
    // result without a null test.
    if (m_runs.empty())
        m_runs.push_back(createRun(RunKind::Text));
    return m_runs.back().get();
}

// A position on a border goes to the earlier run, while collectRunsInRange keeps the later one for
// an empty range.
std::int32_t TRow::runHolding(const TCursor& position, TSelection* outRange) const
{
    std::int32_t start = 0;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        const std::int32_t end = start + m_runs[i]->length();
        if (start <= position.x && position.x <= end) {
            if (outRange)
                *outRange = TSelection(start, end);
            return std::int32_t(i);
        }
        start = end;
    }
    return -1;
}

std::int32_t TRow::findRunRange(const TCursor& position, TSelection* outRange) const
{
    // The answer 0 is also given for a row without runs, so it does not prove that a run exists;
    // outRange is left as it was.
    if ((position.x == 0 && position.y == 0) || m_runs.empty())
        return 0;
    const std::int32_t i = runHolding(position, outRange);
    // A position no run holds is taken to be in the last run.
    return i >= 0 ? i : runCount() - 1;
}

std::int32_t TRow::findRunAt(const TCursor& position, TCursor* out) const
{
    const std::int32_t i = findRunRange(position, nullptr);
    if (out)
        *out = TCursor(position.x - startOf(i), 0);
    return i;
}

TRun* TRow::getRunAt(std::int32_t i) const
{
    if (m_runs.empty())
        return nullptr;
    // Negative indexes count from the end, so -1 is the last run.
    if (i < 0)
        i += runCount();
    if (i < 0 || i >= runCount())
        return nullptr;
    return m_runs[std::size_t(i)].get();
}

// Joins the new run to the last one where it can, which keeps the list short. A last run that ends
// the line is not extended, because the break would then stand behind the added text.
void TRow::appendRun(std::unique_ptr<TRun> run)
{
    if (!run)
        return;
    if (run->isMergeable() && !m_runs.empty()) {
        TRun* last = getLastRun();
        // A run that brings nothing but a line end is joined whatever its format, since only its
        // flag is passed on.
        if (last->isMergeable() && !last->hasNewline() &&
            (sameFormat(*last, *run) || (run->hasNewline() && run->length() == 0))) {
            last->setText(textOf(*last) + textOf(*run));
            last->setNewline(run->hasNewline());
            return;
        }
    }
    m_runs.push_back(std::move(run));
}

void TRow::prependRun(std::unique_ptr<TRun> run)
{
    if (!run)
        return;
    if (!m_runs.empty()) {
        TRun* first = m_runs.front().get();
        // A run that ends the line cannot be joined in front: its break would fall in the middle
        // of the joined text.
        if (first->isMergeable() && run->isMergeable() && !run->hasNewline() && sameFormat(*first, *run)) {
            first->setText(textOf(*run) + textOf(*first));
            return;
        }
    }
    m_runs.insert(m_runs.begin(), std::move(run));
}

std::int32_t TRow::soleRunAt(const TCursor& position, std::int32_t& offset) const
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    // An empty range finds at most one run, so -1 means that none touches the position; offset is
    // then not set.
    collectRunsInRange(runs, extents, TSelection(position.x, position.x));
    if (runs.size() != 1)
        return -1;
    offset = position.x - extents.front().start;
    return indexOfRun(runs.front());
}

void TRow::formatPlacedGraphic(std::int32_t placed)
{
    TRun& inserted = *m_runs[std::size_t(placed)];
    if (inserted.getKind() != RunKind::Graphic || m_runs.size() < 2)
        return;
    // The run before the graphic is the model; at the front of the row it is the one after. Its
    // font gives the graphic a styled height that suits its neighbours.
    const TRun& model = *m_runs[std::size_t(placed > 0 ? placed - 1 : placed + 1)];
    inserted.setTextStyle(model.getTextStyle());
    inserted.setFontDescriptor(model.getFontDescriptor());
}

// Takes ownership in any case, so the run is destroyed when the answer is false. A position inside
// a run cuts that run: "Hello" at 2 becomes "He", the new run and "llo". A position no run touches
// appends instead.
bool TRow::insertRun(const TCursor& position, std::unique_ptr<TRun> run)
{
    if (!run)
        return false;
    std::int32_t d = 0;
    const std::int32_t at = soleRunAt(position, d);
    if (at < 0) {
        appendRun(std::move(run));
        return true;
    }
    TRun* holder = m_runs[std::size_t(at)].get();
    const std::int32_t e = holder->length();
    std::int32_t placed = -1;
    if (d == 0 && e == 0) {
        return false; // an empty run takes nothing
    } else if (d == 0) {
        // The index is that of the holder, so the new run pushes it one place to the right.
        placed = at;
    } else if (d >= e) {
        placed = at + 1;
    } else {
        // Cutting to the end may take the line end off the run: the tail gets it.
        const bool newline = holder->hasNewline();
        TWWString selected, after;
        // An empty range inside the run makes this a cut of kind 4: the text behind d comes back
        // in after and is deleted from the holder.
        cutRunText(*holder, TSelection(d, d), selected, after);
        auto tail = holder->clone();
        tail->setText(after);
        tail->setNewline(newline);
        holder->setNewline(false);
        m_runs.insert(m_runs.begin() + at + 1, std::move(tail));
        placed = at + 1;
    }
    m_runs.insert(m_runs.begin() + placed, std::move(run));
    formatPlacedGraphic(placed);
    return true;
}

std::unique_ptr<TRun> TRow::removeRunAt(std::int32_t i)
{
    if (i < 0 || i >= runCount())
        return nullptr;
    std::unique_ptr<TRun> run = std::move(m_runs[std::size_t(i)]);
    m_runs.erase(m_runs.begin() + i);
    return run;
}

void TRow::moveRunsFrom(TRow& source, std::int32_t index)
{
    if (&source == this || index < 0 || index >= source.runCount())
        return;
    // The runs change owner but not address, so pointers to them stay good. They are not joined
    // with this row's last run as appendRun would do.
    for (auto it = source.m_runs.begin() + index; it != source.m_runs.end(); ++it)
        m_runs.push_back(std::move(*it));
    // The moved entries are null now and must leave the list before anything walks it.
    source.m_runs.erase(source.m_runs.begin() + index, source.m_runs.end());
}

void TRow::insertRunAt(std::int32_t i, std::unique_ptr<TRun> run)
{
    if (!run)
        return;
    i = std::clamp(i, 0, runCount());
    m_runs.insert(m_runs.begin() + i, std::move(run));
}

void TRow::clearRuns()
{
    m_runs.clear();
    m_height = 0;
}

void TRow::removeRunIfEmpty(TRun* run)
{
    // A pointer that is not in this row gives -1 and is ignored. After a removal the caller's
    // pointer no longer refers to a living run.
    const std::int32_t i = indexOfRun(run);
    if (i < 0 || run->length() != 0)
        return;
    // The line end passes to the run before, so that deleting the last character of a run does not
    // join two lines.
    if (run->hasNewline() && m_runs.size() > 1 && i > 0)
        m_runs[std::size_t(i - 1)]->setNewline(true);
    const std::unique_ptr<TRun> removed = removeRunAt(i);
    // The removed run is still held here so that its format can be read. The row takes that over,
    // and text typed into an emptied row looks like the text before it.
    if (isTextRun(*removed)) {
        setRowFontDescriptor(removed->getFontDescriptor());
        setRowTextStyle(removed->getTextStyle());
    }
}

// Gives the runs the range overlaps, in row order, each with its extent in row positions at the
// same index. The pointers are borrowed from the row.
void TRow::collectRunsInRange(std::vector<TRun*>& outRuns, std::vector<TSelection>& outRanges,
                              const TSelection& range) const
{
    outRuns.clear();
    outRanges.clear();
    std::int32_t start = 0;
    for (const auto& run : m_runs) {
        const TSelection extent(start, start + run->length());
        start = extent.end;
        if (!range.overlaps(extent))
            continue;
        outRuns.push_back(run.get());
        outRanges.push_back(extent);
        // An empty range between two runs can match both; the earlier is dropped, so a caret there
        // belongs to the run that starts at it.
        if (range.isEmpty() && outRuns.size() == 2) {
            outRuns.erase(outRuns.begin());
            outRanges.erase(outRanges.begin());
        }
    }
}

std::unique_ptr<TRun> TRow::inRowFormat(std::unique_ptr<TRun> run) const
{
    if (run) {
        run->setFontDescriptor(m_font);
        run->setTextStyle(m_style);
    }
    return run;
}

std::unique_ptr<TRun> TRow::createRun(std::int32_t kind) const
{
    if (kind == RunKind::Text)
        return inRowFormat(std::make_unique<TText>());
    if (kind == RunKind::Graphic)
        return inRowFormat(std::make_unique<TGraphic>());
    // Other kinds have no place in a plain row; Read turns this null into an error.
    return nullptr;
}

// Cuts the range out of a run and reports how it lay: 1 the whole run, 2 its front, 3 its end, 4
// the middle. "Hello" with 1 to 3 is kind 4: selected is "el", after is "lo", and the run keeps
// "H". For kind 3 the cut text comes back in outAfter, not in outSelected.
std::int32_t TRow::cutRunText(TRun& run, const TSelection& range, TWWString& outSelected, TWWString& outAfter) const
{
    outSelected.clear();
    outAfter.clear();
    const TWWString t = textOf(run);
    const std::int32_t e = run.length();
    std::int32_t s = range.start, f = range.end;
    // Decided before the clamping below: a range that starts inside the run and ends beyond it is
    // kind 4, with an empty outAfter.
    const std::int32_t kind = s == 0 ? (f >= e ? 1 : 2) : (f == e ? 3 : 4);
    s = std::clamp(s, 0, e);
    f = std::clamp(f, s, e);
    const std::int32_t textLength = std::int32_t(t.size());
    auto part = [&](std::int32_t a, std::int32_t b) {
        // The run's length may count positions its text lacks, so both ends are held to the text
        // before substr.
        a = std::min(a, textLength);
        b = std::min(b, textLength);
        return a < b ? t.substr(std::size_t(a), std::size_t(b - a)) : TWWString();
    };
    switch (kind) {
    case 1:
        outSelected = part(s, f);
        run.deleteRange(TSelection(0, e));
        break;
    case 2:
        outSelected = part(s, f);
        run.deleteRange(TSelection(0, f));
        break;
    case 3:
        outAfter = part(s, f);
        run.deleteRange(TSelection(s, f));
        break;
    default:
        outSelected = part(s, f);
        outAfter = part(f, e);
        // Deletes up to the end, not just the range: the remainder is in outAfter, and the caller
        // has to put it back as a run of its own.
        run.deleteRange(TSelection(s, e));
        break;
    }
    return kind;
}

// Makes one run hold exactly the range and returns it, or null when no run overlaps it; the row
// keeps ownership. With "Hello" and "World", the range 3 to 7 cuts the first run to "Hel", starts
// a new run with "lo", appends "Wo" and leaves "rld" in the second. The joined run has the format
// of the first one touched, and the text of later runs takes it on.
TRun* TRow::isolateRange(const TSelection& range)
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    if (runs.empty())
        return nullptr;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (extents[i].start == range.low() && extents[i].end == range.high())
            return runs[i];
    TRun* answer = nullptr;
    std::unique_ptr<TRun> before, answerClone, afterClone;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TRun* run = runs[i];
        const TSelection relative(std::max(range.low() - extents[i].start, 0), range.high() - extents[i].start);
        const std::int32_t e = run->length();
        const bool wholly = relative.start == 0 && relative.end >= e;
        if (wholly && !answer) {
            answer = run; // the run itself, untouched
            continue;
        }
        TWWString selected, after;
        const std::int32_t kind = cutRunText(*run, relative, selected, after);
        // Only reached once there is an answer, since a first run that is wholly covered was taken
        // above. The run is absorbed with its line end and then removed.
        if (kind == 1) {
            answer->appendText(selected);
            answer->setNewline(run->hasNewline());
            removeRunAt(indexOfRun(run));
        } else if (kind == 2) {
            if (answer) {
                answer->appendText(selected);
            } else {
                // The range covers the front of the first run: its copy becomes the answer and
                // goes before the run, which keeps the rest. The line end stays with that rest.
                before = run->clone();
                before->setText(selected);
                before->setNewline(false);
                answer = before.get();
            }
        } else if (kind == 3) {
            if (answer) {
                answer->appendText(after);
            } else {
                answerClone = run->clone();
                answerClone->setText(after);
                // The line end belongs behind the cut-off part, so the copy keeps its flag and the
                // front run loses it.
                run->setNewline(false);
                answer = answerClone.get();
            }
        } else {
            if (!answer) {
                answerClone = run->clone();
                answerClone->setText(selected);
                answerClone->setNewline(false);
                answer = answerClone.get();
            }
            // What follows the range in this run becomes a third run, placed behind the answer.
            afterClone = run->clone();
            afterClone->setText(after);
            run->setNewline(false);
        }
    }
    // The first run touched is still in the row, because only later ones are removed; the index is
    // looked up now, after those removals.
    const std::int32_t first = indexOfRun(runs.front());
    if (before) {
        m_runs.insert(m_runs.begin() + std::max(first, 0), std::move(before));
    } else if (answerClone) {
        const std::int32_t at = first + 1;
        m_runs.insert(m_runs.begin() + at, std::move(answerClone));
        // An empty remainder stays out when the answer took a line end from a later
        // run: after a line end it would open a row of its own.
        if (afterClone && !(afterClone->length() == 0 && answer->hasNewline()))
            m_runs.insert(m_runs.begin() + at + 1, std::move(afterClone));
    }
    return answer;
}

// --- Editing.

bool TRow::appendText(const TWWString& text)
{
    // On an empty row getLastRun creates the run that takes the text.
    return getLastRun()->appendText(text);
}

bool TRow::appendChar(char16_t ch)
{
    return getLastRun()->appendChar(ch);
}

bool TRow::replaceRange(const TSelection& range, const TWWString& text)
{
    if (TRun* run = isolateRange(range)) {
        const bool changed = run->replaceRange(TSelection(0, run->length()), text);
        // Replacing with an empty text may leave an empty run behind, which is dropped here with
        // its format saved in the row.
        removeRunIfEmpty(run);
        return changed;
    }
    // A row that has runs but none in the range is left unchanged; only an empty row gets a run
    // for the text.
    if (!m_runs.empty())
        return false;
    TRun* last = getLastRun();
    last->replaceRange(TSelection(0, last->length()), text);
    return true;
}

bool TRow::insertText(const TCursor& position, const TWWString& text)
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, TSelection(position.x, position.x));
    // The run counts from its own start, so the position is shifted; without a run there, the last
    // one gets it as it came.
    if (runs.size() == 1)
        return runs.front()->insertText(TCursor(position.x - extents.front().start, position.y), text);
    return getLastRun()->insertText(position, text);
}

bool TRow::insertChar(const TCursor& position, char16_t ch)
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, TSelection(position.x, position.x));
    TRun* target = nullptr;
    TCursor at = position;
    if (runs.size() == 1) {
        target = runs.front();
        at = TCursor(position.x - extents.front().start, position.y);
    } else {
        target = getLastRun();
    }
    // A graphic takes no typing, so the character goes to the front of the next run if that
    // accepts it, else into a new text run placed right behind.
    if (!target->acceptsTyping()) {
        const std::int32_t i = indexOfRun(target);
        TRun* next = getRunAt(i + 1);
        if (i + 1 < runCount() && next && next->acceptsTyping()) {
            target = next;
        } else {
            std::unique_ptr<TRun> fresh = createRun(RunKind::Text);
            // The new run copies the format of the row's last run and not the row's own.
            const TRun* last = getLastRun();
            fresh->setTextStyle(last->getTextStyle());
            fresh->setFontDescriptor(last->getFontDescriptor());
            target = fresh.get();
            m_runs.insert(m_runs.begin() + i + 1, std::move(fresh));
        }
        at = TCursor(0, position.y);
    }
    return target->insertChar(at, ch);
}

bool TRow::deleteRange(const TSelection& range)
{
    TRun* run = isolateRange(range);
    if (!run)
        return false;
    // After the isolation the range is one whole run, so deleting it means dropping that run.
    removeRunAt(indexOfRun(run));
    return true;
}

bool TRow::deleteChar(const TCursor& position)
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, TSelection(position.x, position.x));
    if (runs.size() != 1)
        return false;
    TRun* run = runs.front();
    const bool changed = run->deleteChar(TCursor(position.x - extents.front().start, position.y));
    // The run may have lost its last character; run is not used after this call.
    removeRunIfEmpty(run);
    return changed;
}

bool TRow::deleteLastChar()
{
    if (m_runs.empty())
        return false;
    TRun* last = m_runs.back().get();
    const bool changed = last->deleteLastChar();
    removeRunIfEmpty(last);
    return changed;
}

// --- Format.

void TRow::runsToFormat(const TSelection& range, std::vector<TRun*>& outRuns)
{
    outRuns.clear();
    // Cutting first keeps the change off the text on either side of the range. The single result
    // is also why several runs in the range end up joined.
    if (TRun* run = isolateRange(range))
        outRuns.push_back(run);
}

template <class Change>
void TRow::applyToRange(const TSelection& range, Change change)
{
    std::vector<TRun*> runs;
    runsToFormat(range, runs);
    for (TRun* run : runs)
        change(*run);
}

void TRow::applyTextStyle(const FontStyle& style, const TSelection& range)
{
    std::vector<TRun*> runs;
    runsToFormat(range, runs);
    // The alignment belongs to the whole row, so it is set even if the range touches no run.
    m_hAlign = style.horzAlignment;
    for (TRun* run : runs)
        run->setTextStyle(style);
}

void TRow::applyFontDescriptor(const FontDesc& font, const TSelection& range)
{
    applyToRange(range, [&](TRun& run) { run.setFontDescriptor(font); });
}

void TRow::applyReadOnly(const TSelection& range, bool on)
{
    applyToRange(range, [&](TRun& run) { run.setReadOnly(on); });
}

void TRow::applyBold(const TSelection& range, bool on)
{
    applyToRange(range, [&](TRun& run) { run.setBold(on); });
}

void TRow::applyItalic(const TSelection& range, bool on)
{
    applyToRange(range, [&](TRun& run) { run.setItalic(on); });
}

void TRow::applyStrikeThrough(const TSelection& range, bool on)
{
    applyToRange(range, [&](TRun& run) { run.setStrikeThrough(on); });
}

void TRow::applyUnderline(const TSelection& range, bool on)
{
    applyToRange(range, [&](TRun& run) { run.setUnderline(on); });
}

void TRow::applyTextColor(const TSelection& range, Colour colour)
{
    applyToRange(range, [&](TRun& run) { run.setTextColor(colour); });
}

void TRow::applyBackgroundColor(const TSelection& range, Colour colour)
{
    applyToRange(range, [&](TRun& run) { run.setBackgroundColor(colour); });
}

void TRow::applyFaceName(const TSelection& range, const TWString& name)
{
    applyToRange(range, [&](TRun& run) { run.setFaceName(name); });
}

void TRow::applyPointSize(const TSelection& range, std::int32_t size)
{
    applyToRange(range, [&](TRun& run) { run.setPointSize(size); });
}

void TRow::applyLeading(const TSelection& range, std::int32_t leading)
{
    applyToRange(range, [&](TRun& run) { run.setLeading(leading); });
}

// Answers 0 when no run in the range has the property, 1 when some have it and 2 when all have it.
// With two bold runs out of three it is 1.
std::int32_t TRow::formatState(const TSelection& range, RunProperty has) const
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    std::int32_t voters = 0, n = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Runs that only touch the range have no vote, so a caret on the border between two runs
        // gives 0.
        if (extents[i].end <= range.low() || extents[i].start >= range.high())
            continue;
        ++voters;
        if (has(*runs[i]))
            ++n;
    }
    return n == 0 ? 0 : n < voters ? 1 : 2;
}

std::int32_t TRow::getReadOnlyState(const TSelection& range) const
{
    return formatState(range, [](const TRun& run) { return run.isReadOnly(); });
}

std::int32_t TRow::getBoldState(const TSelection& range) const
{
    return formatState(range, [](const TRun& run) { return (run.getFontDescriptor().flags & 1) != 0; });
}

std::int32_t TRow::getItalicState(const TSelection& range) const
{
    return formatState(range, [](const TRun& run) { return (run.getFontDescriptor().flags & 2) != 0; });
}

std::int32_t TRow::getStrikeThroughState(const TSelection& range) const
{
    return formatState(range, [](const TRun& run) { return (run.getFontDescriptor().flags & 8) != 0; });
}

std::int32_t TRow::getUnderlineState(const TSelection& range) const
{
    return formatState(range, [](const TRun& run) { return (run.getFontDescriptor().flags & 4) != 0; });
}

const FontDesc& TRow::getFontDescriptorInRange(const TSelection& range, bool& uniform) const
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    // Uniform means exactly one run, so two neighbours in the same font still count as mixed and
    // the row's own font is returned. The reference lasts only as long as the run it came from.
    uniform = runs.size() == 1;
    return uniform ? runs.front()->getFontDescriptor() : m_font;
}

const FontStyle& TRow::getTextStyleInRange(const TSelection& range, bool& uniform) const
{
    std::vector<TRun*> runs;
    std::vector<TSelection> extents;
    collectRunsInRange(runs, extents, range);
    uniform = runs.size() == 1;
    return uniform ? runs.front()->getTextStyle() : m_style;
}

// --- Line breaks.

void TRow::splitAtLineBreaks()
{
    // Each break ends its run, and the text behind it becomes a new run that the loop visits next.
    // "a", CR LF, "b", LF, "c" gives "a" and "b", both ending the line, and "c" with the line end
    // the run had before.
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        TRun& run = *m_runs[i];
        if (!isTextRun(run) || (run.findChar(u'\r', 0) < 0 && run.findChar(u'\n', 0) < 0))
            continue;
        const TWWString t = textOf(run);
        std::size_t a = 0;
        while (a < t.size() && t[a] != u'\r' && t[a] != u'\n')
            ++a;
        if (a == t.size())
            continue;
        // CR LF ends the line once, as a lone CR or LF does.
        const std::size_t breakLength = t[a] == u'\r' && a + 1 < t.size() && t[a + 1] == u'\n' ? 2 : 1;
        const bool endedLine = run.hasNewline();
        // A break at the very end of the text leaves nothing for a further run; the flag alone
        // stands for it.
        if (a + breakLength < t.size()) {
            std::unique_ptr<TRun> tail = run.clone();
            tail->setText(t.substr(a + breakLength));
            tail->setNewline(endedLine);
            m_runs.insert(m_runs.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
        }
        run.setText(t.substr(0, a));
        run.setNewline(true);
    }
}

void TRow::markTabRuns()
{
    for (auto& run : m_runs)
        if (textOf(*run).find(u'\t') != TWWString::npos)
            run->setTabs(true);
}

void TRow::upgradeLegacyRow(INodeRecordFile& file)
{
    if (file.formatVersion() >= RowFormat::NoLegacyUpgrade)
        return;
    // Splitting comes first, so that only the pieces that really hold a tab are marked.
    splitAtLineBreaks();
    markTabRuns();
}

// --- Stored form.

void TRow::registerFontAndStyle(INodeRecordFile& file)
{
    // Write stores positions found by findFont and findStyle, so this has to run for the row
    // before Write does.
    file.addFont(m_font);
    file.addStyle(m_style);
    for (auto& run : m_runs)
        if (run->length() != 0)
            run->registerFontAndStyle(file);
}

void TRow::Write(INodeRecordFile& file, Storage& storage)
{
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findFont(m_font)));
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findStyle(m_style)));
    // Empty runs are removed from the row itself before the count is written, so the count matches
    // the records that follow.
    std::erase_if(m_runs, [](const std::unique_ptr<TRun>& run) { return run->length() == 0 && !run->hasNewline(); });
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_runs.size()));
    for (auto& run : m_runs) {
        storage.writeCompactInt(run->getKind());
        run->Write(file, storage);
    }
}

void TRow::Read(INodeRecordFile& file, Storage& storage)
{
    m_font = file.fontAt(static_cast<std::int32_t>(storage.readCompactUInt()));
    m_font.cacheKey.clear();
    m_style = file.styleAt(static_cast<std::int32_t>(storage.readCompactUInt()));
    const std::uint32_t count = storage.readCompactUInt();
    // Checked before the loop: a damaged count larger than the remaining data could hold must not
    // drive the reading.
    checkStoredCount(storage, count, kRowRunMinBytes, "TRow runs");
    // Files up to that version store no kind in front of a run, so each one is read as text.
    const bool kinds = file.formatVersion() > RowFormat::RunKinds;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t kind = kinds ? static_cast<std::int32_t>(storage.readCompactUInt()) : RunKind::Text;
        std::unique_ptr<TRun> run = createRun(kind);
        if (!run)
            throw IException(AssetError::CorruptFile,
                             formatString(96, "TRow: a run of kind %d in a plain row", int(kind)));
        run->Read(file, storage);
        if (run->length() != 0 || run->hasNewline())
            appendRun(std::move(run));
    }
    upgradeLegacyRow(file);
}

// --- Wrapping.

void TRow::wrapToWidth(const FRect& rect, std::vector<std::unique_ptr<TRun>>& overflow)
{
    overflow.clear();
    const float widthF = rect.right - rect.left;
    // A width that is zero or negative becomes 0, since a negative float must not be converted to
    // unsigned.
    const std::uint32_t w = widthF > 0.0f ? std::uint32_t(widthF) : 0u;
    std::int64_t sum = 0;
    std::size_t p = 0;
    const std::size_t count = m_runs.size();
    // Finds the first run that does not fit, or that ends the line with others behind it. With a
    // width of 100 and runs of 40, 50 and 30 the loop stops at p = 2 with sum = 90, and the last
    // run is offered the remaining 10.
    for (; p < count; ++p) {
        const TRun& run = *m_runs[p];
        if (sum + run.getWidth() > std::int64_t(w))
            break;
        if (run.hasNewline() && p + 1 != count)
            break;
        sum += run.getWidth();
    }
    // Everything fits and no line end stands before the last run, so overflow stays empty;
    // reflowRows reads that as nothing to push down.
    if (p == count)
        return;
    std::size_t from = p;
    const float x0 = rect.left + float(sum);
    std::unique_ptr<TRun> tail;
    if (rect.right > x0)
        tail = m_runs[p]->splitToFit(FRect{x0, rect.top, rect.right, rect.bottom}, &rect);
    if (tail) {
        // The run was cut: its front stays in this row and its tail leads the overflow.
        overflow.push_back(std::move(tail));
        from = p + 1;
    } else if (rect.right > x0 && m_runs[p]->hasNewline() && p + 1 != count) {
        // A run that ends the line stays, and only what follows it goes down.
        from = p + 1;
    }
    // The first run stays whatever its width: a row emptied here would be made
    // again below from the same run, without end.
    if (from == 0)
        from = 1;
    for (std::size_t i = from; i < m_runs.size(); ++i)
        overflow.push_back(std::move(m_runs[i]));
    m_runs.erase(m_runs.begin() + std::ptrdiff_t(std::min(from, m_runs.size())), m_runs.end());
}

void TRow::prependRuns(std::vector<std::unique_ptr<TRun>>& runs)
{
    // prependRun for each, last first, in one pass over the row: the new front
    // runs are gathered back to front, then put before the row's runs at once.
    std::vector<std::unique_ptr<TRun>> front;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        std::unique_ptr<TRun>& run = *it;
        if (!run)
            continue;
        // The front run at this moment: the last one gathered, or the row's own first run while
        // none has been.
        TRun* first = !front.empty() ? front.back().get() : !m_runs.empty() ? m_runs.front().get() : nullptr;
        if (first && first->isMergeable() && run->isMergeable() && !run->hasNewline() && sameFormat(*first, *run)) {
            first->setText(textOf(*run) + textOf(*first));
            continue;
        }
        front.push_back(std::move(run));
    }
    runs.clear();
    // The reverse iterators turn the back-to-front list into reading order again.
    m_runs.insert(m_runs.begin(), std::make_move_iterator(front.rbegin()), std::make_move_iterator(front.rend()));
}

// Called after the wrapped row has left the list, so the front is the row below it. A new row is
// owned by reflow.created, while reflow.rows holds a plain pointer; it takes the owner of the row
// it continues.
TRow* TRow::firstRowOrNew(TRowReflow& reflow, const TRow& like, bool& made)
{
    made = reflow.rows.empty();
    if (!made)
        return reflow.rows.front();
    auto row = std::make_unique<TRow>();
    row->setOwner(like.owner());
    TRow* raw = row.get();
    reflow.created.push_back(std::move(row));
    reflow.rows.push_front(raw);
    return raw;
}

// Works on the front row of the list: if it is too wide or holds a line end, its overflow goes to
// the next row, which is then handled the same way; otherwise the next row is pulled up as long as
// that pays. The result tells whether anything was pushed down. Rows emptied by pulling up are
// listed in removedRows, and new ones are in created.
bool TRow::reflowRows(const TLayoutParams& params, const FRect& rect, TRowReflow& reflow)
{
    // Each step that pushes runs down goes on with the rows after it; a row it
    // made is put back at the front of the list once those are done.
    std::vector<TRow*> madeRows;
    bool pushedDown = false;
    const float width = rect.right - rect.left;
    bool descend = true;
    while (descend && !reflow.rows.empty()) {
        descend = false;
        TRow* r = reflow.rows.front();
        for (;;) {
            bool endsLine = false;
            const std::int32_t w = r->getContentWidth(endsLine);
            if (float(w) > width || endsLine) {
                std::vector<std::unique_ptr<TRun>> overflow;
                r->wrapToWidth(rect, overflow);
                // Nothing can be moved: the line end is on the last run, or a single run is wider
                // than the row. The walk stops here, with this row and those behind it still in
                // the list.
                if (overflow.empty())
                    break;
                // The cut run lost its bounds: measured again, so that a later pass
                // does not take the row for empty and pull the next one up into it.
                r->measure(params);
                reflow.rows.pop_front();
                bool made = false;
                TRow* next = firstRowOrNew(reflow, *r, made);
                next->prependRuns(overflow);
                next->measure(params);
                madeRows.push_back(made ? next : nullptr);
                pushedDown = true;
                descend = true;
                break;
            }
            if (reflow.rows.size() < 2) {
                reflow.rows.pop_front();
                break;
            }
            TRow* s = reflow.rows[1];
            const TRun* lead = s->getRunAt(0);
            const float room = width - float(w);
            bool unused = false;
            const std::int32_t c = s->getContentWidth(unused);
            const std::int32_t k = s->wordCount();
            // Pulls up only if an average word of the next row would fit, and not if that row
            // starts with a graphic wider than the room. With a room of 60, a content of 300 and 5
            // words the test is 300 / 6 = 50, so the row comes up; with 3 words it is 75 and the
            // row stays. The added 1 also prevents a division by zero.
            if ((lead && !lead->isMergeable() && float(lead->getWidth()) > room) || room < float(c / (k + 1))) {
                reflow.rows.pop_front();
                break;
            }
            for (std::int32_t i = 0; i < s->runCount(); ++i)
                r->appendRun(std::move(s->m_runs[std::size_t(i)]));
            // The entries are null after the move, so they are dropped before the row is handed
            // over as removed.
            s->m_runs.clear();
            reflow.removedRows.push_back(s);
            reflow.rows.erase(reflow.rows.begin() + 1);
            r->measure(params);
        }
    }
    // A made row that a step left in the list (it needed nothing) is there once:
    // twice, a later pull-up could fill the copy of a row it removes.
    for (auto it = madeRows.rbegin(); it != madeRows.rend(); ++it)
        if (*it && std::find(reflow.rows.begin(), reflow.rows.end(), *it) == reflow.rows.end())
            reflow.rows.push_front(*it);
    return pushedDown;
}

} // namespace TW
