/*
 * Keeps a stretch of text in one font and style, measures and edits it, cuts it to fit a width,
 * stores it and draws it. Edits clear the bounds, and measure lays the run out again just when the
 * bounds have no size; layout also works out the alignment offsets that setPosition adds. The line
 * end is a flag beside the text, so length() can be one more than the text's size, and the TText2
 * overrides treat it as a position that can be deleted or split off. Drawing runs in a background
 * pass and a text pass, each divided around the effect range.
 */
#include "richtext/TText.h"

#include "foundation/Storage.h"
#include "graphics/IArtistCommune.h"
#include "richtext/TextMeasure.h"
#include "richtext/TextRenderContext.h"
#include "richtext/TextWords.h"
#include "scenegraph/NodeRecordFile.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>

namespace TW {

namespace {

FontDesc defaultRunFont()
{
    return FontDesc(TWString("Arial"), 14, 0, 0, 0.0f, 0);
}

std::int32_t clampInto(std::int32_t v, std::int32_t low, std::int32_t high)
{
    // std::clamp needs low <= high; raising the upper bound to low makes an inverted range answer
    // low. clampInto(5, 3, 1) gives 3.
    return std::clamp(v, low, std::max(low, high));
}

locale_t runLowerCaseLocale()
{
    // Independent of the process locale, as the platform layer's own case mapping.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Created on the first call and kept for the life of the process.
    return loc;
}

// Limits a string read to the units the stream still holds, so that a damaged
// length fails with the stream's overflow error before anything is read.
class StringLimit {
public:
    explicit StringLimit(Storage& storage) : m_storage(storage), m_previous(storage.maxStringLength())
    {
        if (storage.canSeek()) {
            // With 100 bytes in the stream and the position at 90, five units can still follow.
            // The earlier limit stays as a ceiling, and a stream that cannot seek keeps it
            // unchanged.
            const std::uint64_t size = storage.size(), at = storage.position();
            const std::uint64_t units = at < size ? (size - at) / sizeof(char16_t) : 0;
            storage.setMaxStringLength(std::uint32_t(std::min<std::uint64_t>(units, m_previous)));
        }
    }
    // Restores the earlier limit also when the read throws, so later strings are not held to this
    // one's bound.
    ~StringLimit() { m_storage.setMaxStringLength(m_previous); }
    // A copy would restore the limit a second time, at the wrong moment.
    StringLimit(const StringLimit&) = delete;
    StringLimit& operator=(const StringLimit&) = delete;

private:
    Storage& m_storage;
    std::uint32_t m_previous;
};

} // namespace

TText::TText() : m_font(defaultRunFont())
{
}

TText::TText(const TWWString& text) : m_text(text), m_font(defaultRunFont())
{
}

// The kept line metrics are left out and start unknown, so the copy measures its font on the first
// getLineMetrics.
TText::TText(const TText& other)
    : TRun(other), m_text(other.m_text), m_style(other.m_style), m_font(other.m_font), m_hOffset(other.m_hOffset),
      m_vOffset(other.m_vOffset)
{
}

TText& TText::operator=(const TText& other)
{
    TRun::operator=(other);
    m_text = other.m_text;
    m_style = other.m_style;
    m_font = other.m_font;
    // Assignment changes the font, so metrics kept for the old one must go.
    m_lineMetrics = LineMetrics();
    m_hOffset = other.m_hOffset;
    m_vOffset = other.m_vOffset;
    return *this;
}

// --- Measuring.

std::vector<float> TText::measuredWidths(std::int32_t start, std::int32_t end) const
{
    // Built from the current font and style for each call, so a format change shows at once
    // without anything to reset.
    TextMeasure measure(m_font, m_style);
    return measure.widths(m_text, start, end);
}

float TText::measuredLineHeight() const
{
    TextMeasure measure(m_font, m_style);
    return measure.lineHeight();
}

// --- Text.

void TText::rangeOf(const TWWString& text, const TSelection& range, TWWString& out)
{
    // The range is cut to the text: 3 to 9 in a text of 5 gives the two units from 3. A range that
    // misses the text clears out instead of leaving the caller's old content.
    const std::int32_t s = std::max(range.low(), 0);
    const std::int32_t e = std::min(std::int32_t(text.size()), range.high());
    if (s < e)
        out = text.substr(std::size_t(s), std::size_t(e - s));
    else
        out.clear();
}

void TText::getRangeText(TWWString& out, const TSelection& range) const
{
    rangeOf(m_text, range, out);
}

// Walks from word to word and answers the separator stretch after the nth word, counted from 1,
// not the word itself. The stretch runs from the delimiter g to the next word's start d, or to the
// text's end, and the result is false when it begins with a space.
bool TText::getWord(std::int32_t n, TWWString& out, TSelection& outRange) const
{
    const std::u16string_view text = m_text.view();
    const std::int32_t length = std::int32_t(text.size());
    std::int32_t start = findWordStart(text, 0);
    bool passed = false;
    char16_t lastSeparator = 0;
    for (std::int32_t i = 1; start >= 0; ++i) {
        const std::int32_t g = findWordDelimiter(text, start + 1);
        if (g < 0)
            break; // the last word has no separator after it
        std::int32_t d = findWordStart(text, g);
        if (d < 0)
            d = length;
        if (i == n) {
            out = m_text.substr(std::size_t(g), std::size_t(d - g));
            outRange = TSelection(g, d - g);
            return text[std::size_t(g)] != u' ';
        }
        passed = true;
        lastSeparator = text[std::size_t(g)];
        // A separator stretch that reaches the text's end leaves no further word, and -1 ends the
        // loop.
        start = d < length ? d : -1;
    }
    // Reached when the text has fewer than n separated words: the answer then depends on the last
    // separator passed, and out and outRange stay untouched.
    return passed && lastSeparator != u' ';
}

bool TText::wordAt(const TCursor&, const TCursor& position, std::int32_t& count, std::int32_t& offset, bool) const
{
    if (m_text.empty())
        return false;
    const std::u16string_view text = m_text.view();
    std::int32_t a = findWordStart(text, 0);
    std::int32_t c = 0;
    while (a >= 0 && a < position.x) {
        // count is added to and not reset, so the caller sets its starting value.
        ++count;
        c = findWordDelimiter(text, a + 1);
        // The position lies within this word, so the offset is taken from the word's start. In
        // "hello world" with position 8, the second word starts at 6 and the offset is 8 - 6 - 1 =
        // 1, the index of the character before the position.
        if (c < 0 || c >= position.x) {
            c = a;
            break;
        }
        a = findWordStart(text, c + 1);
    }
    offset = position.x - c - 1;
    return true;
}

// --- Geometry.

void TText::charRect(const TCursor& from, const TCursor& to, FRect& outRect, std::int32_t& outLineHeight)
{
    // A run without a size leaves both outputs alone, so a caller that filled in a fallback box
    // beforehand keeps it.
    if (m_bounds.right == m_bounds.left && m_bounds.bottom == m_bounds.top)
        return;
    outRect = FRect{m_bounds.left, m_bounds.top, m_bounds.left, m_bounds.top};
    const std::int32_t textLength = std::int32_t(m_text.size());
    const std::int32_t a = clampInto(from.x, 0, textLength);
    const std::int32_t b = clampInto(to.x, a, textLength);
    TextMeasure measure(m_font, m_style);
    const float h = measure.lineHeight();
    // Each step moves the box one character on, so it ends around the last character before to.x.
    // From 0 to 3 with widths 5, 6 and 7 and a left bound of 10, the box runs from 21 to 28.
    for (float w : measure.widths(m_text, a, b)) {
        outRect.left = outRect.right;
        outRect.right += w;
    }
    if (from.x == to.x)
        outRect.right += 1.0f; // a one-unit caret
    outRect.bottom = outRect.top + h;
    outLineHeight = std::int32_t(h + 0.5f);
}

void TText::getRangeRect(const TSelection& range, FRect& outRect)
{
    outRect = FRect{m_bounds.left, m_bounds.top, m_bounds.left, m_bounds.top};
    const std::int32_t textLength = std::int32_t(m_text.size());
    const std::int32_t end = clampInto(range.high(), 0, textLength);
    const std::int32_t start = clampInto(range.low(), 0, end);
    TextMeasure measure(m_font, m_style);
    const float h = measure.lineHeight();
    // Measured from the text's start so that a width's index is its character's index. With widths
    // 5, 6 and 7, the range 1 to 3 starts 5 and ends 18 units right of the run's left edge.
    const std::vector<float> widths = measure.widths(m_text, 0, end);
    for (std::int32_t i = 0; i < start; ++i)
        outRect.left += widths[std::size_t(i)];
    outRect.right = outRect.left;
    for (std::int32_t i = start; i < end; ++i)
        outRect.right += widths[std::size_t(i)];
    outRect.bottom = m_bounds.top + std::round(h);
}

std::int32_t TText::getLineMetrics(std::int32_t& outAscent, std::int32_t& outDescent)
{
    // Rows place every run on their baseline each layout: the font's metrics are
    // kept until the font changes.
    if (!m_lineMetrics.known) {
        TextMeasure measure(m_font, m_style);
        const FontMetrics m = measure.metrics();
        // Adding a half before the cast rounds these positive values to the nearest unit. Each is
        // rounded by itself, so ascent and descent need not add up to the height.
        m_lineMetrics.ascent = std::int32_t(m.ascent + 0.5f);
        m_lineMetrics.descent = std::int32_t(m.descent + 0.5f);
        m_lineMetrics.height = std::int32_t(m.height + 0.5f);
        m_lineMetrics.known = true;
    }
    outAscent = m_lineMetrics.ascent;
    outDescent = m_lineMetrics.descent;
    // Leading is added outside the kept values, which is why setLeading does not have to reset
    // them.
    return m_font.leading + m_lineMetrics.height;
}

// Starts at the anchor and steps over characters while they lie left of the point; the result is
// true in every case. A point at exactly (0, 0) or a run of length 0 answers the anchor itself.
bool TText::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outCursor, bool whole)
{
    outCursor = TCursor(anchor.x, 0);
    if (point.x == 0.0f && point.y == 0.0f)
        return true;
    if (length() == 0)
        return true;
    float right = m_bounds.left;
    for (float w : measuredWidths(anchor.x, length())) {
        right += w;
        // Normally a character is passed once the point is beyond its middle; with whole, once it
        // is beyond its left edge. For two characters of width 10 from 0 and a point at 14, the
        // cursor is 1, or 2 with whole.
        const float limit = whole ? point.x + w : point.x + w * 0.5f;
        if (!(right < limit))
            break;
        ++outCursor.x;
    }
    return true;
}

void TText::firstVisible(TCursor& out, const TCursor& caret, const FRect& rect)
{
    const std::vector<float> widths = measuredWidths(0, caret.x);
    float x = rect.right;
    out.x = 0;
    for (auto it = widths.rbegin(); it != widths.rend(); ++it) {
        x -= *it;
        if (rect.left >= x)
            ++out.x;
    }
}

void TText::layout(const TLayoutParams& params)
{
    TextMeasure measure(m_font, m_style);
    float sum = 0.0f;
    for (float w : measure.widths(m_text, 0, std::int32_t(m_text.size())))
        sum += w;
    const float h = measure.lineHeight();
    const FontMetrics metrics = measure.metrics();
    // The left and top edges stay where they are; layout changes the size and leaves placing to
    // setPosition.
    m_bounds.bottom = m_bounds.top + h;
    m_bounds.right = m_bounds.left + sum;
    const float areaWidth = params.width(), areaHeight = params.height();
    const float width = m_bounds.right - m_bounds.left, height = m_bounds.bottom - m_bounds.top;
    // Value 1 centres, 2 aligns right and others align left: a text 50 wide in an area of 200 gets
    // an offset of 75, 150 or 0.
    if (m_style.horzAlignment == 1)
        m_hOffset = areaWidth * 0.5f - width * 0.5f;
    else if (m_style.horzAlignment == 2)
        m_hOffset = areaWidth - width;
    else
        m_hOffset = 0.0f;
    if (m_style.vertAlignment == 0)
        m_vOffset = 0.0f;
    else if (m_style.vertAlignment == 1)
        m_vOffset = areaHeight * 0.5f - height * 0.5f;
    else
        m_vOffset = areaHeight - metrics.height;
    // Added after the vertical offset is worked out, so leading enlarges the run's box without
    // shifting its text.
    m_bounds.bottom += float(m_font.leading);
}

void TText2::layout(const TLayoutParams& params)
{
    TText::layout(params);
    // TRow2 aligns the row as a whole in layoutRuns; offsets kept here would shift each run once
    // more.
    m_hOffset = 0.0f;
    m_vOffset = 0.0f;
}

void TText::measure(const TLayoutParams& params)
{
    // A run that has a size is not laid out again, even for other params. A change of text
    // therefore has to end in clearBounds, or the old size would stay in use.
    if (m_bounds.right - m_bounds.left == 0.0f && m_bounds.bottom - m_bounds.top == 0.0f)
        layout(params);
}

void TText::setPosition(const FloatPoint& point)
{
    TRun::setPosition(point);
    // The offsets come from the last layout, so the run has to be laid out before it is placed.
    m_bounds.left += m_hOffset;
    m_bounds.right += m_hOffset;
    m_bounds.top += m_vOffset;
    m_bounds.bottom += m_vOffset;
}

// --- Editing.

bool TText::appendText(const TWWString& text)
{
    m_text += text;
    clearBounds();
    return true;
}

bool TText::appendChar(char16_t ch)
{
    m_text.push_back(ch);
    clearBounds();
    return true;
}

bool TText::replaceRange(const TSelection& range, const TWWString& text)
{
    const std::int32_t textLength = std::int32_t(m_text.size());
    // An empty range is accepted just at start 0, and the text then goes to the end of the run.
    if (range.isEmpty()) {
        if (range.start != 0)
            return false;
        m_text += text;
        clearBounds();
        return true;
    }
    // Both ends are held inside the text; a range wholly beyond it becomes empty at the text's
    // end, so the new text is appended.
    const std::int32_t low = clampInto(range.low(), 0, textLength);
    const std::int32_t high = clampInto(range.high(), low, textLength);
    m_text.replace(std::size_t(low), std::size_t(high - low), text);
    clearBounds();
    return true;
}

bool TText::insertText(const TCursor& position, const TWWString& text)
{
    const std::int32_t textLength = std::int32_t(m_text.size());
    // length() can include the line end, so the position is also held to the text's size: in "abc"
    // with a line end, position 3 is below the length of 4 and inserts at the end of the text.
    // Negative positions insert at 0.
    if (!text.empty() && position.x < length())
        m_text.insert(std::size_t(clampInto(position.x, 0, textLength)), text);
    else
        m_text += text;
    clearBounds();
    return true;
}

bool TText::insertChar(const TCursor& position, char16_t ch)
{
    return insertText(position, TWWString(1, ch));
}

bool TText::deleteRange(const TSelection& range)
{
    const std::int32_t textLength = std::int32_t(m_text.size());
    if (range.isEmpty() || m_text.empty())
        return false;
    const std::int32_t low = clampInto(range.low(), 0, textLength);
    const std::int32_t high = clampInto(range.high(), low, textLength);
    // Nothing of the range lies in the text; false is answered and the bounds stay valid.
    if (low == high)
        return false;
    m_text.erase(std::size_t(low), std::size_t(high - low));
    clearBounds();
    return true;
}

bool TText2::deleteRange(const TSelection& range)
{
    if (range.isEmpty() || m_text.empty())
        return false;
    const std::int32_t textLength = std::int32_t(m_text.size());
    // Clamped to length() and not to the text, so that the range can reach the line end.
    const std::int32_t low = clampInto(range.low(), 0, length());
    const std::int32_t high = clampInto(range.high(), low, length());
    if (low == high)
        return false;
    if (high > textLength)
        m_newline = false; // the line end was inside the range
    // For "abc" with a line end, the range 2 to 4 clears the flag and erases one unit, "c". The
    // range 3 to 4 takes away just the line end and skips the erase.
    if (low < textLength)
        m_text.erase(std::size_t(low), std::size_t(std::min(high, textLength) - low));
    clearBounds();
    return true;
}

bool TText::deleteChar(const TCursor& position)
{
    if (m_text.empty() || position.x < 0 || position.x >= std::int32_t(m_text.size()))
        return false;
    m_text.erase(std::size_t(position.x), 1);
    clearBounds();
    return true;
}

bool TText2::deleteChar(const TCursor& position)
{
    if (m_text.empty() || position.x < 0)
        return false;
    // The position directly after the text stands for the line end, which is a flag and has no
    // character to erase. A run without text was turned away above, so this method does not remove
    // a lone line end.
    if (position.x == std::int32_t(m_text.size()) && m_newline) {
        m_newline = false;
        clearBounds();
        return true;
    }
    return TText::deleteChar(position);
}

bool TText::deleteLastChar()
{
    if (m_text.empty())
        return false;
    m_text.pop_back();
    clearBounds();
    return true;
}

bool TText::overwriteFrom(const TWWString& text, const TSelection& range)
{
    const std::int32_t textLength = std::int32_t(m_text.size());
    const std::int32_t s = std::max(range.low(), 0);
    const std::int32_t e = std::min(textLength, range.high());
    if (s >= e)
        return false;
    m_text.replace(std::size_t(s), std::size_t(e + 1), text); // std::replace stops at the text's end
    clearBounds();
    return true;
}

// The line end flag is not touched; code that divides a run, such as TRow2::splitRange, sets it
// separately on each part.
bool TText::setText(const TWWString& text)
{
    m_text = text;
    clearBounds();
    return true;
}

// --- Format.

void TText::setTextStyle(const FontStyle& style)
{
    m_style = style;
    clearBounds();
}

void TText::setFontDescriptor(const FontDesc& font)
{
    m_font = font;
    // The metrics belong to the old font, and rows would otherwise go on placing the run by its
    // old ascent.
    m_lineMetrics = LineMetrics();
    clearBounds();
}

void TText::setFontFlag(std::uint8_t flag, bool on)
{
    // Switches just the bits in flag and keeps the others: with flags 5, switching 1 off leaves 4.
    m_font.flags = static_cast<std::uint8_t>(on ? (m_font.flags | flag) : (m_font.flags & ~flag));
    // The key is dropped with each change of a font field, so that none made for the earlier font
    // stays with the new one.
    m_font.cacheKey.clear();
    m_lineMetrics = LineMetrics();
}

bool TText::setBackgroundColor(Colour colour)
{
    m_style.backgroundColour = colour;
    // Just the colour's top eight bits decide: when they are zero the background is transparent
    // and drawBackground fills nothing. The return value is that transparency, not success.
    m_style.transparent = (colour >> 24) == 0;
    return m_style.transparent;
}

void TText::setFaceName(const TWString& name)
{
    m_font.face = name;
    m_font.cacheKey.clear();
    m_lineMetrics = LineMetrics();
}

void TText::setPointSize(std::int32_t size)
{
    m_font.pointSize = size;
    m_font.cacheKey.clear();
    m_lineMetrics = LineMetrics();
}

void TText::setLeading(std::int32_t leading)
{
    m_font.leading = leading;
    m_font.cacheKey.clear();
}

void TText::makeLowerCase()
{
    // Maps one UTF-16 unit to one unit, so the length and all positions in the text stay the same.
    for (char16_t& c : m_text)
        c = static_cast<char16_t>(::towlower_l(static_cast<wint_t>(c), runLowerCaseLocale()));
}

// --- Merging and splitting.

bool TText::canMergeWith(const TRun& other, bool) const
{
    return other.getKind() == RunKind::Text;
}

bool TText2::canMergeWith(const TRun& other, bool appending) const
{
    // When appending, other comes after this run, so a line end here forbids the merge, since text
    // would land behind it. In the other direction it is other's line end that forbids it.
    if (appending) {
        if (other.getKind() != RunKind::Text || m_newline)
            return false;
    } else if (other.hasNewline()) {
        return false;
    }
    if (m_font == other.getFontDescriptor() && m_style == other.getTextStyle() && m_readOnly == other.isReadOnly())
        return true;
    // Different formats do not stand in the way when one of the runs is empty or, below, when
    // other is nothing but a line end. TRow2::mergeRunRange then keeps the first run's format.
    if (length() == 0 || other.length() == 0)
        return true;
    return other.length() == 1 && other.hasNewline();
}

// Cuts strictly inside the text; at either end it answers null and changes nothing. The tail is
// copied from the whole run first, so it has the format and the line end before this run gives its
// line end up.
std::unique_ptr<TRun> TText::splitAt(std::int32_t index)
{
    if (index <= 0 || index >= std::int32_t(m_text.size()))
        return nullptr;
    auto tail = std::make_unique<TText>(*this);
    tail->m_text = m_text.substr(std::size_t(index));
    // Where dropsLeadingLineFeed holds, a line feed that would open the tail is discarded, so the
    // two parts together can be one unit shorter than the run was.
    if (dropsLeadingLineFeed() && !tail->m_text.empty() && tail->m_text.front() == u'\n')
        tail->m_text.erase(0, 1);
    tail->clearBounds();
    m_text.erase(std::size_t(index));
    m_newline = false;
    clearBounds();
    return tail;
}

std::unique_ptr<TRun> TText2::splitAt(std::int32_t index)
{
    // The bound is length(), so a cut between text and line end is allowed: "abc" with a line end
    // split at 3 keeps "abc" and gives a tail with no text that ends the line.
    if (index <= 0 || index >= length())
        return nullptr;
    auto tail = std::make_unique<TText2>(*this);
    tail->m_text = index < std::int32_t(m_text.size()) ? m_text.substr(std::size_t(index)) : TWWString();
    tail->clearBounds();
    m_text.erase(std::min(std::size_t(index), m_text.size()));
    m_newline = false;
    clearBounds();
    return tail;
}

// Null means either that the whole text fits or that the run cannot be cut here, so the caller has
// to tell the two apart. Otherwise this run keeps the part that fits and the rest is returned.
std::unique_ptr<TRun> TText::splitToFit(const FRect& rect, const FRect* lineRect)
{
    const std::int32_t textLength = std::int32_t(m_text.size());
    const std::vector<float> widths = measuredWidths(0, textLength);
    const float room = rect.right - rect.left;
    float sum = 0.0f;
    std::int32_t fitting = 0, lastBreak = -1;
    for (float w : widths) {
        sum += w;
        // The comparison is strict: text exactly as wide as the room does not fit.
        if (!(sum < room))
            break;
        ++fitting;
        // A break lies after a break character that itself fits. For "ab cd" with widths of 10 and
        // a room of 45, four characters fit and the cut falls at 3, giving "ab " and "cd".
        if (isBreakChar(m_text[std::size_t(fitting - 1)]))
            lastBreak = fitting;
        // Where breaksBefore holds, the line may also break in front of the next character, whose
        // own width need not fit.
        if (breaksBefore() && fitting < textLength && isBreakChar(m_text[std::size_t(fitting)]))
            lastBreak = fitting;
    }
    if (fitting == textLength)
        return nullptr;
    std::int32_t at = lastBreak;
    // Room equal to the full line width means that nothing stands before the run. Moving it on
    // would not gain any space, so it has to be cut even without a break.
    const bool startsRow = !lineRect || lineRect->right - lineRect->left == room;
    if (at < 0) {
        if (!startsRow)
            return nullptr; // the row moves the whole run on
        at = cutWithoutBreak(fitting);
    }
    if (at <= 0)
        return nullptr;
    return splitAt(at);
}

// Uses the same strict comparison as splitToFit, so both agree on how much fits.
std::int32_t TText::countFittingChars(const FRect& rect)
{
    const float room = rect.right - rect.left;
    float sum = 0.0f;
    std::int32_t n = 0;
    for (float w : measuredWidths(0, std::int32_t(m_text.size()))) {
        sum += w;
        if (!(sum < room))
            break;
        ++n;
    }
    return n;
}

// --- Searches.

std::int32_t TText::findChar(char16_t ch, std::int32_t from) const
{
    for (std::int32_t i = std::max(from, 0); i < std::int32_t(m_text.size()); ++i)
        if (m_text[std::size_t(i)] == ch)
            return i;
    return -1;
}

// Looks for the last occurrence in the whole text and then tests it against from: in "a,b,c" the
// last comma is at 3, so from 2 gives 3 and from 4 gives -1.
std::int32_t TText::findLastCharFrom(char16_t ch, std::int32_t from) const
{
    for (std::int32_t i = std::int32_t(m_text.size()) - 1; i >= 0; --i)
        if (m_text[std::size_t(i)] == ch)
            return i >= from ? i : -1;
    return -1;
}

std::int32_t TText::findFirstNotChar(char16_t ch, std::int32_t from) const
{
    for (std::int32_t i = std::max(from, 0); i < std::int32_t(m_text.size()); ++i)
        if (m_text[std::size_t(i)] != ch)
            return i;
    return -1;
}

// Here from is the upper end and the search goes backwards; a value beyond the text starts at its
// last character. In "ab" followed by two spaces, skipping spaces from 3 gives 1.
std::int32_t TText::findLastNotChar(char16_t ch, std::int32_t from) const
{
    for (std::int32_t i = std::min(from, std::int32_t(m_text.size()) - 1); i >= 0; --i)
        if (m_text[std::size_t(i)] != ch)
            return i;
    return -1;
}

// --- Stored form.

void TText::registerFontAndStyle(INodeRecordFile& file)
{
    // Write stores positions in the file's font and style lists, so this has to run for the run's
    // current format before Write.
    file.addFont(m_font);
    file.addStyle(m_style);
}

void TText::Write(INodeRecordFile& file, Storage& storage)
{
    TRun::Write(file, storage);
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findFont(m_font)));
    storage.writeCompactUInt(static_cast<std::uint32_t>(file.findStyle(m_style)));
    // The line end is written as a carriage return at the end of the string, which Read takes off
    // again; m_text itself is not changed.
    if (m_newline)
        storage << TWWString(m_text + u'\r');
    else
        storage << m_text;
}

void TText::Read(INodeRecordFile& file, Storage& storage)
{
    TRun::Read(file, storage);
    m_font = file.fontAt(static_cast<std::int32_t>(storage.readCompactUInt()));
    m_font.cacheKey.clear();
    m_lineMetrics = LineMetrics();
    m_style = file.styleAt(static_cast<std::int32_t>(storage.readCompactUInt()));
    {
        // The block ends the limit directly after the string, so whatever is read next has the
        // stream's earlier limit again.
        const StringLimit limit(storage);
        storage >> m_text;
    }
    // The line feed is tested before the carriage return, so endings of CR, LF or CR LF all leave
    // the bare text. Without the flag a trailing carriage return is ordinary text and stays.
    if (m_newline) {
        if (!m_text.empty() && m_text.back() == u'\n')
            m_text.pop_back();
        if (!m_text.empty() && m_text.back() == u'\r')
            m_text.pop_back();
    }
    clearBounds();
}

// --- Drawing.

void TText::applyFont(IArtistCommune& artist)
{
    if (APrimitiveRendererFont* font = artist.getFontRenderer()) {
        font->setFont(m_font);
        font->setTextStyle(m_style);
    }
}

void TText::drawSpan(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from, std::int32_t to)
{
    const std::int32_t first = context.firstVisibleX();
    if (to <= from)
        return;
    FloatPoint origin = getOrigin();
    const AffineTransform2D& transform = context.transform();
    const AffineTransform2D* passed = &transform;
    // A transform that just moves is added to the origin and rounded down to whole units, and none
    // is passed on: 10.3 with a shift of 0.5 draws at 10. Otherwise the origin stays as it is and
    // the renderer applies the transform.
    if (!transform.scalesOrRotates()) {
        origin = {std::floor(origin.x + transform.tx), std::floor(origin.y + transform.ty)};
        passed = nullptr;
    }
    const bool transparent = font.textStyle().transparent;
    // The background pass has already filled the area, so the glyphs are drawn without a
    // background of their own. The font object is shared with other drawing, hence the restored
    // setting.
    font.setTransparentBackground(true);
    // The string starts at the first visible character and the span is given relative to it, so
    // from must not lie before first.
    font.drawText(origin.x, origin.y, passed, m_text.c_str() + first, to - from, from - first);
    font.setTransparentBackground(transparent);
}

void TText::drawTail(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from)
{
    const std::int32_t visible = std::min(getVisibleLength(), std::int32_t(m_text.size()));
    if (from >= visible)
        return;
    drawSpan(context, font, from, visible);
}

void TText2::drawTail(TTextRenderContext& context, APrimitiveRendererFont& font, std::int32_t from)
{
    const std::int32_t visible = std::min(getVisibleLength(), std::int32_t(m_text.size()));
    if (from >= visible)
        return;
    // Sets the run's own text colour again for the part after the effect, whatever colour the
    // effect left on the font.
    font.setTextColor(m_style.textColour);
    drawSpan(context, font, from, visible);
}

void TText::drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font, APrimitiveRenderer2d* renderer,
                           const FRect& rect)
{
    if (font.textStyle().transparent || !renderer)
        return;
    fillTextRect(*renderer, font.textStyle().backgroundColour, rect, context.transform());
}

void TText2::drawBackground(TTextRenderContext& context, APrimitiveRendererFont& font, APrimitiveRenderer2d* renderer,
                            const FRect& rect)
{
    // In a focused context a marked run gets the mark colour instead of its own background, even
    // when that background is transparent.
    if (m_marked && context.isFocused()) {
        if (renderer)
            fillTextRect(*renderer, context.markColour(), rect, context.transform());
        return;
    }
    TText::drawBackground(context, font, renderer, rect);
}

void TText::draw(TTextRenderContext& context)
{
    // A run holding just a line end has no text and draws nothing, not even a background.
    if (m_text.empty())
        return;
    switch (context.drawingMode()) {
    case DrawingMode::Background:
        drawPass(context, true);
        break;
    case DrawingMode::Text:
        drawPass(context, false);
        break;
    case DrawingMode::Both:
        // The background goes first, or its fill would cover the glyphs.
        drawPass(context, true);
        drawPass(context, false);
        break;
    default:
        break;
    }
}

void TText::drawPass(TTextRenderContext& context, bool background)
{
    IArtistCommune* artist = context.artist();
    APrimitiveRendererFont* font = artist ? artist->getFontRenderer() : nullptr;
    if (!font)
        return;
    APrimitiveRenderer2d* renderer = artist->get2dRenderer();
    const FloatPoint origin = getOrigin();
    // The height is the row's and not the run's, so backgrounds of runs with different font sizes
    // line up.
    const FRect drawRect{origin.x, context.rowRect().top, origin.x + (m_bounds.right - m_bounds.left),
                         context.rowRect().bottom};
    TSelection effect;
    context.getEffectRange(effect);
    const std::int32_t visible = getVisibleLength();
    // The visible length can exceed the text, so spans are cut to shownEnd before characters are
    // read.
    const std::int32_t shownEnd = std::min(visible, std::int32_t(m_text.size()));
    const std::int32_t first = clampInto(context.firstVisibleX(), 0, shownEnd);

    if (context.appliesFont())
        applyFont(*artist);
    if (background)
        drawBackground(context, *font, renderer, drawRect);
    if (effect.isEmpty() || effect.low() > visible) {
        if (!background)
            drawSpan(context, *font, first, shownEnd);
        return;
    }
    // From here the run is drawn in three parts. With ten characters shown from 0 and an effect on
    // 3 to 6, they are 0 to 3, 3 to 6 and the tail from 6 to 10.
    const std::int32_t highlightStart = std::max(first, effect.low());
    const std::int32_t highlightEnd = std::min(effect.high(), visible);
    if (!background && highlightStart > first)
        drawSpan(context, *font, first, std::min(highlightStart, shownEnd));
    if (highlightStart < highlightEnd) {
        const FRect savedSegment = context.segmentRect();
        float before = 0.0f, width = 0.0f, height = 0.0f;
        {
            TextMeasure measure(m_font, m_style);
            const std::int32_t from = std::min(highlightStart, shownEnd);
            measure.extent(m_text, from, std::min(highlightEnd, shownEnd) - from, width, height);
            // Measured within the shown text, so the box stands under its characters.
            if (highlightStart != first) {
                float unused = 0.0f;
                measure.extent(m_text, first, from - first, before, unused);
            }
        }
        // Set before the effect begins, because the effect is handed the context. The saved
        // rectangle goes back afterwards, so the next run does not inherit this one's segment.
        context.setSegmentRect(
            FRect{origin.x + before, origin.y, origin.x + before + width, origin.y + height});
        // With no effect to show, the middle part is still drawn, in the run's own format.
        TTextEffect* shown = context.effectShows() ? context.effect() : nullptr;
        if (shown) {
            shown->begin(context, *font);
            shown->drawBackground(context, *font);
        }
        // Fills the segment again after the effect has begun, so this lies over the fill made for
        // the whole run.
        if (background)
            drawBackground(context, *font, renderer, context.segmentRect());
        else
            drawSpan(context, *font, std::min(highlightStart, shownEnd), std::min(highlightEnd, shownEnd));
        if (shown)
            shown->end(context, *font);
        context.setSegmentRect(savedSegment);
    }
    // An effect range that ends left of the first visible character draws no middle part; the
    // maximum then makes the tail start at first and cover all the shown text.
    if (!background)
        drawTail(context, *font, std::max(highlightEnd, first));
}

} // namespace TW
