// The aligned body's word wrapper. Each paragraph's runs are taken out of its
// rows as one list (neighbours of one format merged, so that a paragraph wraps
// the same however it was cut before) and laid into new rows in three modes:
// normal, carry (spaces at the end of a full row stay on it) and back-up (the
// last word of a full row moves down). Every step moves at least one character
// or run, or starts a row after a non-empty one, so the wrapper always ends.
#include "richtext/TCol2.h"

#include "foundation/Assert.h"
#include "richtext/TGraphic.h"
#include "richtext/TRow2.h"
#include "richtext/TText.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>
#include <type_traits>

namespace TW {

namespace {

// The text of a styled run (not of a tab or a graphic), else null. Only TText and
// the classes it makes answer RunKind::Text (a tab, made from it, answers Tab).
const TWWString* styledText(const TRun& run)
{
    if (run.getKind() != RunKind::Text)
        return nullptr;
    TW_ASSERT(dynamic_cast<const TText*>(&run));
    return &static_cast<const TText&>(run).getTextString();
}

// The run as a tab, when it is one: only TTab answers RunKind::Tab.
TTab* tabOf(TRun& run)
{
    if (run.getKind() != RunKind::Tab)
        return nullptr;
    TW_ASSERT(dynamic_cast<TTab*>(&run));
    return static_cast<TTab*>(&run);
}

bool holdsSpace(const TRun& run)
{
    const TWWString* text = styledText(run);
    return text && text->find(u' ') != TWWString::npos;
}

enum class WrapMode { Normal, Carry, BackUp };

class ParagraphWrapper {
public:
    ParagraphWrapper(const TCol2& body, const TLayoutParams& params, const FRect& bounds,
                     std::vector<std::unique_ptr<TRow>>& out, std::int32_t align)
        : m_body(body), m_params(params), m_left(bounds.left), m_right(bounds.right), m_out(out), m_align(align)
    {
    }

    void wrap(std::deque<std::unique_ptr<TRun>>& runs);

private:
    // The run's width where it would stand now (a tab reaches for the stops from there).
    std::int32_t widthHere(TRun& run);
    void moveFront(std::deque<std::unique_ptr<TRun>>& runs);
    // The front run's head up to `at` goes to the row, the tail back to the front; a new row starts.
    void cutFront(std::deque<std::unique_ptr<TRun>>& runs, std::int32_t at);
    void startRow();
    void normalStep(std::deque<std::unique_ptr<TRun>>& runs);
    void carryStep(std::deque<std::unique_ptr<TRun>>& runs);
    void backUp(std::deque<std::unique_ptr<TRun>>& runs);

    const TCol2& m_body;
    const TLayoutParams& m_params;
    float m_left;
    float m_right;
    std::vector<std::unique_ptr<TRow>>& m_out;
    std::int32_t m_align;
    TRow* m_row = nullptr;
    float m_x = 0.0f;
    bool m_breakable = false;
    WrapMode m_mode = WrapMode::Normal;
};

std::int32_t ParagraphWrapper::widthHere(TRun& run)
{
    run.measure(m_params);
    if (TTab* tab = tabOf(run))
        tab->layoutAt(FloatPoint{m_x, 0.0f}, FloatPoint{m_left, 0.0f}, float(tab->getHeight()));
    return run.getWidth();
}

void ParagraphWrapper::startRow()
{
    m_x = m_left;
    m_breakable = false;
    if (m_row && m_row->runCount() == 0)
        return;
    std::unique_ptr<TRow> row = m_body.newRow();
    row->setHorizontalAlignment(m_align);
    m_row = row.get();
    m_out.push_back(std::move(row));
}

void ParagraphWrapper::moveFront(std::deque<std::unique_ptr<TRun>>& runs)
{
    m_x += float(widthHere(*runs.front()));
    m_row->appendRun(std::move(runs.front()));
    runs.pop_front();
}

void ParagraphWrapper::cutFront(std::deque<std::unique_ptr<TRun>>& runs, std::int32_t at)
{
    std::unique_ptr<TRun> tail = runs.front()->splitAt(at);
    moveFront(runs);
    if (tail)
        runs.push_front(std::move(tail));
    startRow();
}

void ParagraphWrapper::normalStep(std::deque<std::unique_ptr<TRun>>& runs)
{
    TRun& run = *runs.front();
    const float room = m_right - m_x;
    if (float(widthHere(run)) <= room) {
        const bool newline = run.hasNewline(), space = holdsSpace(run);
        moveFront(runs);
        if (newline)
            startRow();
        else if (space)
            m_breakable = true;
        return;
    }
    const std::int32_t n = run.countFittingChars(FRect{m_x, 0.0f, m_right, 0.0f});
    const TWWString* text = styledText(run);
    if (text && n >= 0 && std::size_t(n) < text->size() && (*text)[std::size_t(n)] == u' ') {
        // The spaces stay on the row, however far they reach.
        const std::int32_t after = run.findFirstNotChar(u' ', n);
        if (after >= 0) {
            cutFront(runs, after);
        } else if (!run.hasNewline()) {
            moveFront(runs);
            m_mode = WrapMode::Carry;
        } else {
            cutFront(runs, std::int32_t(text->size()));
        }
        return;
    }
    const std::size_t space =
        text && n > 0 ? text->rfind(u' ', std::size_t(std::min<std::int32_t>(n, std::int32_t(text->size())) - 1))
                      : TWWString::npos;
    if (space != TWWString::npos) {
        cutFront(runs, std::int32_t(space) + 1);
    } else if (m_breakable) {
        m_mode = WrapMode::BackUp;
    } else if (n <= 0) {
        if (m_row->runCount() == 0)
            moveFront(runs);
        startRow();
    } else {
        cutFront(runs, n);
    }
}

void ParagraphWrapper::carryStep(std::deque<std::unique_ptr<TRun>>& runs)
{
    TRun& run = *runs.front();
    const TWWString* text = styledText(run);
    if (text && run.findFirstNotChar(u' ', 0) < 0) {
        const bool newline = run.hasNewline();
        moveFront(runs);
        if (newline) {
            startRow();
            m_mode = WrapMode::Normal;
        }
        return;
    }
    m_mode = WrapMode::Normal;
    if (text && !text->empty() && text->front() == u' ')
        cutFront(runs, run.findFirstNotChar(u' ', 0));
    else
        startRow();
}

void ParagraphWrapper::backUp(std::deque<std::unique_ptr<TRun>>& runs)
{
    while (m_row->runCount() > 0) {
        TRun& last = *m_row->getRunAt(-1);
        const TWWString* text = styledText(last);
        const std::size_t space = text ? text->rfind(u' ') : TWWString::npos;
        if (space == TWWString::npos) {
            runs.push_front(m_row->removeRunAt(m_row->runCount() - 1));
            continue;
        }
        // A run whose last space is its last character stays whole.
        if (space + 1 < text->size()) {
            std::unique_ptr<TRun> tail = last.splitAt(std::int32_t(space) + 1);
            if (tail)
                runs.push_front(std::move(tail));
        }
        break;
    }
    m_mode = WrapMode::Normal;
    startRow();
}

void ParagraphWrapper::wrap(std::deque<std::unique_ptr<TRun>>& runs)
{
    startRow();
    // A bound on the steps guards against a run that would not measure the same twice.
    std::size_t steps = 0, bound = 64;
    for (const auto& run : runs)
        bound += 8 * (std::size_t(std::max(run->length(), 0)) + 2);
    while (!runs.empty()) {
        if (++steps > bound) {
            while (!runs.empty())
                moveFront(runs);
            break;
        }
        if (m_mode == WrapMode::Normal)
            normalStep(runs);
        else if (m_mode == WrapMode::Carry)
            carryStep(runs);
        else
            backUp(runs);
    }
    if (m_row && m_row->runCount() == 0) {
        m_out.pop_back();
        m_row = nullptr;
    }
}

// A 64-bit mix of what the wrapper sees.
class WrapStamp {
public:
    template <class T>
    void value(T v)
    {
        if constexpr (std::is_floating_point_v<T>) {
            std::uint32_t bits = 0;
            const float f = float(v);
            std::memcpy(&bits, &f, sizeof bits);
            mix(bits);
        } else {
            mix(std::uint64_t(v));
        }
    }
    // Eight bytes at a time.
    void text(std::u16string_view s)
    {
        const char* bytes = reinterpret_cast<const char*>(s.data());
        std::size_t left = s.size() * sizeof(char16_t);
        std::uint64_t h = left;
        for (; left >= 8; left -= 8, bytes += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, bytes, 8);
            h = (h ^ chunk) * 0x9e3779b97f4a7c15ull;
            h ^= h >> 32;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes, left);
        mix(h ^ tail);
    }
    // A face like the one before it is not hashed again.
    void face(const TWString& s)
    {
        if (m_face && *m_face == s) {
            mix(1);
            return;
        }
        m_face = &s;
        mix(std::hash<std::string_view>{}(s.c_str()));
    }
    std::uint64_t result() const { return m_value; }

private:
    void mix(std::uint64_t v)
    {
        m_value = (m_value ^ v) * 0x9e3779b97f4a7c15ull;
        m_value ^= m_value >> 29;
    }

    std::uint64_t m_value = 0xcbf29ce484222325ull;
    const TWString* m_face = nullptr;
};

std::uint64_t placementStamp(TRow& row, const FloatPoint& origin)
{
    WrapStamp stamp;
    stamp.value(origin.x);
    stamp.value(origin.y);
    stamp.value(row.horizontalAlignment());
    if (const FRect* area = row.alignedArea()) {
        stamp.value(area->left);
        stamp.value(area->right);
    }
    stamp.value(row.getPosition().x);
    stamp.value(row.getPosition().y);
    stamp.value(row.runCount());
    for (std::int32_t i = 0; i < row.runCount(); ++i) {
        const TRun& run = *row.getRunAt(i);
        const FRect& b = run.bounds();
        stamp.value(reinterpret_cast<std::uintptr_t>(&run));
        stamp.value(b.left);
        stamp.value(b.top);
        stamp.value(b.right);
        stamp.value(b.bottom);
        const FontDesc& font = run.getFontDescriptor();
        stamp.value(font.pointSize);
        stamp.value(font.flags);
        stamp.value(font.leading);
    }
    return stamp.result();
}

} // namespace

void TCol2::placeRows(const TCursor* anchor)
{
    place(anchor, 0);
}

void TCol2::place(const TCursor* anchor, std::size_t asTheyWere)
{
    const std::int32_t count = rowCount();
    const std::int32_t first = anchor && anchor->y > 0 && anchor->y < count ? anchor->y : 0;
    std::vector<float> tops(std::size_t(count), 0.0f);
    std::int32_t total = 0;
    float top = m_bounds.top;
    for (std::int32_t i = first; i < count; ++i) {
        const std::int32_t height = std::int32_t(m_rows[std::size_t(i)]->getRowHeight());
        tops[std::size_t(i)] = top;
        top += float(height);
        total += height;
    }
    float bottom = m_bounds.top;
    for (std::int32_t i = first - 1; i >= 0; --i) {
        const std::int32_t height = std::int32_t(m_rows[std::size_t(i)]->getRowHeight());
        bottom -= float(height);
        tops[std::size_t(i)] = bottom;
        total += height;
    }
    const std::int32_t height = std::int32_t(m_bounds.bottom - m_bounds.top);
    std::int32_t offset = 0;
    if (m_vAlign == 1)
        offset = height / 2 - total / 2;
    else if (m_vAlign == 2)
        offset = height - total;
    // The record is kept in place; a row's entry is marked with this placing, and
    // entries of rows no longer here (their addresses may come back) go at the end.
    ++m_placing;
    for (std::int32_t i = 0; i < count; ++i) {
        TRow& row = *m_rows[std::size_t(i)];
        const FloatPoint origin{m_bounds.left, tops[std::size_t(i)] + float(offset)};
        const auto [entry, added] = m_placed.try_emplace(&row);
        if (!added && std::size_t(i) < asTheyWere && entry->second.x == origin.x && entry->second.y == origin.y) {
            // As the last placement left it, at the same place.
            entry->second.placing = m_placing;
            continue;
        }
        std::uint64_t stamp = placementStamp(row, origin);
        if (added || entry->second.stamp != stamp) {
            row.layoutRuns(origin);
            stamp = placementStamp(row, origin);
        }
        entry->second = Placement{stamp, m_placing, origin.x, origin.y};
    }
    if (m_placed.size() > std::size_t(count))
        std::erase_if(m_placed, [this](const auto& entry) { return entry.second.placing != m_placing; });
}

std::uint64_t TCol2::paragraphStamp(const std::vector<std::unique_ptr<TRow>>& rows, std::size_t first,
                                    std::size_t end, const TLayoutParams& params)
{
    WrapStamp stamp;
    stamp.value(params.tabUnit);
    stamp.value(end - first);
    for (std::size_t r = first; r < end; ++r) {
        TRow& row = *rows[r];
        stamp.value(row.horizontalAlignment());
        stamp.value(row.runCount());
        for (std::int32_t i = 0; i < row.runCount(); ++i) {
            TRun& run = *row.getRunAt(i);
            run.measure(params);
            stamp.value(run.getKind());
            stamp.value(run.length());
            stamp.value(run.hasNewline());
            stamp.value(run.isReadOnly());
            if (run.getKind() != RunKind::Tab)
                stamp.value(run.getWidth());
            if (const TWWString* text = styledText(run))
                stamp.text(std::u16string_view(text->data(), text->size()));
            const FontDesc& font = run.getFontDescriptor();
            stamp.face(font.face);
            stamp.value(font.pointSize);
            stamp.value(font.leading);
            stamp.value(font.angle);
            stamp.value(font.language);
            stamp.value(font.flags);
            const FontStyle& style = run.getTextStyle();
            stamp.value(style.textColour);
            stamp.value(style.backgroundColour);
            stamp.value(style.transparent);
            stamp.value(style.horzAlignment);
            stamp.value(style.vertAlignment);
            stamp.value(style.renderStyle);
            if (style.extension) {
                stamp.value(style.extension->width);
                stamp.value(style.extension->style);
            }
        }
    }
    return stamp.result();
}

void TCol2::wrapParagraph(std::vector<std::unique_ptr<TRow>>& out, std::int32_t first, std::int32_t end,
                          const TLayoutParams& params)
{
    std::int32_t align = -1;
    std::deque<std::unique_ptr<TRun>> runs;
    for (std::int32_t i = first; i < end; ++i) {
        TRow& row = *m_rows[std::size_t(i)];
        // The old rows go; a new row made where one of them was is placed afresh.
        m_placed.erase(&row);
        if (align < 0 && row.runCount() > 0)
            align = row.horizontalAlignment();
        while (row.runCount() > 0) {
            std::unique_ptr<TRun> run = row.removeRunAt(0);
            TRun* last = runs.empty() ? nullptr : runs.back().get();
            if (last && last->canMergeWith(*run, true)) {
                TWWString text;
                run->getText(text);
                last->appendText(text);
                last->setNewline(last->hasNewline() || run->hasNewline());
            } else {
                runs.push_back(std::move(run));
            }
        }
    }
    if (runs.empty())
        return;
    ParagraphWrapper wrapper(*this, params, m_bounds, out, align);
    wrapper.wrap(runs);
}

void TCol2::measure(const TLayoutParams& params)
{
    measureRows(params);
    if (m_layoutDirty == 1)
        wrapAndPlace(params, static_cast<const TCursor*>(params.caller), params.firstRow == -1);
}

bool TCol2::layout(const TLayoutParams& params, std::int32_t, bool, const TCursor* placement)
{
    return wrapAndPlace(params, placement, false);
}

bool TCol2::wrapAndPlace(const TLayoutParams& params, const TCursor* placement, bool rowsMeasured)
{
    if (m_layoutSuspended || (m_bounds.right - m_bounds.left == 0.0f && m_bounds.bottom - m_bounds.top == 0.0f) ||
        m_rows.empty())
        return false;
    const float width = m_bounds.right - m_bounds.left;
    if (width != m_wrapWidth) {
        m_wrapped.clear();
        m_wrapWidth = width;
    }
    std::vector<std::unique_ptr<TRow>> rows;
    // Where the paragraphs wrapped now start and end in the new rows.
    std::vector<std::pair<std::size_t, std::size_t>> wrappedNow;
    std::unordered_map<const TRow*, std::uint64_t> kept;
    // Rows before the first one changed since the last layout are as it left them (the
    // plain body reflows from there too): their paragraphs are kept without a stamp.
    const std::int32_t firstChanged = std::max(m_firstDirtyRow, 0);
    std::size_t keptAsTheyWere = 0;
    for (std::int32_t first = 0; first < rowCount();) {
        const std::int32_t end = paragraphEnd(first);
        const TRow* lead = m_rows[std::size_t(first)].get();
        const auto found = m_wrapped.find(lead);
        const bool unchanged = end <= firstChanged && rows.size() == keptAsTheyWere;
        if (found != m_wrapped.end() &&
            (unchanged || found->second == paragraphStamp(m_rows, std::size_t(first), std::size_t(end), params))) {
            if (unchanged)
                keptAsTheyWere += std::size_t(end - first);
            // Still as the last wrap made it: wrapping it again would give these rows.
            kept.emplace(lead, found->second);
            for (std::int32_t i = first; i < end; ++i)
                rows.push_back(std::move(m_rows[std::size_t(i)]));
        } else {
            const std::size_t from = rows.size();
            wrapParagraph(rows, first, end, params);
            for (std::size_t i = from; i < rows.size(); ++i)
                rows[i]->normalizeRuns();
            if (rows.size() > from)
                wrappedNow.emplace_back(from, rows.size());
        }
        first = end;
    }
    // After a last line end the caret has an empty row to stand on.
    if (!rows.empty() && endsLine(*rows.back())) {
        const TRun& last = *rows.back()->getRunAt(-1);
        std::unique_ptr<TRow> row = newRow();
        row->setHorizontalAlignment(rows.back()->horizontalAlignment());
        std::unique_ptr<TRun> empty = row->createRun(RunKind::Text);
        empty->setFontDescriptor(last.getFontDescriptor());
        empty->setTextStyle(last.getTextStyle());
        row->appendRun(std::move(empty));
        wrappedNow.emplace_back(rows.size(), rows.size() + 1);
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
    m_firstDirtyRow = -1;
    m_layoutDirty = 0;
    // Kept rows measured just now with the same parameters would measure the same.
    if (rowsMeasured) {
        for (const auto& [from, to] : wrappedNow)
            for (std::size_t i = from; i < to; ++i)
                m_rows[i]->measure(params);
    } else {
        measureRows(params);
    }
    m_wrapped = std::move(kept);
    for (const auto& [from, to] : wrappedNow)
        m_wrapped[m_rows[from].get()] = paragraphStamp(m_rows, from, to, params);
    place(placement, keptAsTheyWere);
    return true;
}

} // namespace TW
