/*
 * Places scene nodes and tab characters as runs inside a line of rich text. A graphic run keeps
 * the handle of its node and two flags set by bind; its methods resolve the handle again when they
 * need the node and fall back to the styled base run when it has no size-and-move part. Measuring
 * comes before positioning, because measure records the centre that setPosition subtracts to get
 * the node's location. Copies start without a node and get one through resolveResources. Tab runs
 * store a count instead of characters: layout gives a provisional width, then layoutAt fills the
 * width list that drawing and fitting read.
 */
#include "richtext/TGraphic.h"

#include "foundation/Storage.h"
#include "foundation/UString.h"
#include "graphics/IArtistCommune.h"
#include "richtext/TextRenderContext.h"
#include "scenegraph/ISceneGNode.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "visuals/MJoint.h"
#include "visuals/MSizeMove.h"

#include <algorithm>
#include <cstdlib>

namespace TW {

namespace {

// Screen components and joint nodes carry a joint whose pivot shifts the node.
constexpr std::int32_t kJointClassScreenComponent = 12;
constexpr std::int32_t kJointClassJointNode = 47;

} // namespace

// --- Graphic runs.

template <class Base>
TGraphicRun<Base>::TGraphicRun(ISceneGNode* node)
{
    if (node)
        m_node = node->handle();
    // The text is the node's name between two spaces, so a node named pic gives " pic ", and a
    // null node gives one space.
    Base::setText(nodeText());
    bind();
}

// The handle and both flags of the copy keep their zero defaults, so it acts as a styled run until
// resolveResources. A copy of a run that is itself still waiting takes over that run's source, so
// copies of copies can be resolved too.
template <class Base>
TGraphicRun<Base>::TGraphicRun(const TGraphicRun& other)
    : Base(other), m_centre(other.m_centre), m_pendingSource(other.node() ? other.m_node : other.m_pendingSource)
{
}

template <class Base>
ISceneGNode* TGraphicRun<Base>::node() const
{
    return m_node ? NodeHandles::resolve(m_node) : nullptr;
}

template <class Base>
MSizeMove* TGraphicRun<Base>::sizeMove() const
{
    return m_hasSizeMove ? querySizeMove(node()) : nullptr;
}

template <class Base>
MJoint* TGraphicRun<Base>::joint() const
{
    return m_hasJoint ? queryJoint(node()) : nullptr;
}

template <class Base>
bool TGraphicRun<Base>::isAttached() const
{
    return sizeMove() != nullptr;
}

// Both flags describe the node that m_node names at this moment, so this has to run again after
// each change of the handle. The constructor, resolveResources and Read do so; detach clears the
// flags itself.
template <class Base>
void TGraphicRun<Base>::bind()
{
    ISceneGNode* n = node();
    m_hasSizeMove = querySizeMove(n) != nullptr;
    const std::int32_t classId = n ? n->GetClassID() : 0;
    // The class test comes first: a joint on a node of another class is ignored and shifts
    // nothing.
    m_hasJoint = (classId == kJointClassScreenComponent || classId == kJointClassJointNode) && queryJoint(n);
}

template <class Base>
void TGraphicRun<Base>::detach()
{
    // The node is hidden, not deleted. It draws itself with the scene, so it would otherwise stay
    // on screen with no place in the line.
    if (ISceneGNode* n = node())
        n->SetVisible(false);
    m_node = 0;
    m_hasSizeMove = false;
    m_hasJoint = false;
    this->m_text.clear();
    this->clearBounds();
}

template <class Base>
TWWString TGraphicRun<Base>::nodeText() const
{
    TWWString text(u" ");
    if (ISceneGNode* n = node()) {
        TWWString name;
        UString::WidenString(name, TWString(n->name().c_str()));
        text += name;
        text += u' ';
    }
    return text;
}

template <class Base>
void TGraphicRun<Base>::resolveResources(const NodeCloneMap& map)
{
    // An empty map keeps the pending source, so a later call with a filled map can still bind the
    // run.
    if (!m_pendingSource || map.empty())
        return;
    // A source that is gone, or that the map lacks, leaves the run without a node.
    ISceneGNode* source = NodeHandles::resolve(m_pendingSource);
    const auto it = source ? map.find(source) : map.end();
    ISceneGNode* clone = it != map.end() ? it->second : nullptr;
    m_node = clone ? clone->handle() : 0;
    // Cleared whether or not a clone was found: the lookup is done once.
    m_pendingSource = 0;
    bind();
    // The old bounds were not taken from this node, so they must not survive the change.
    this->clearBounds();
}

template <class Base>
void TGraphicRun<Base>::getRangeText(TWWString& out, const TSelection& range) const
{
    if (!node()) {
        Base::getRangeText(out, range);
        return;
    }
    // Positions count in the padded name: the leading space is 0 and the name itself starts at 1.
    TText::rangeOf(nodeText(), range, out);
}

template <class Base>
void TGraphicRun<Base>::getText(TWWString& out) const
{
    if (ISceneGNode* n = node())
        UString::WidenString(out, TWString(n->name().c_str()));
    else
        out = this->m_text;
}

template <class Base>
bool TGraphicRun<Base>::getWord(std::int32_t n, TWWString& out, TSelection& outRange) const
{
    if (!isAttached())
        return Base::getWord(n, out, outRange);
    // The whole graphic is one word whatever n is, and outRange stays as the caller passed it.
    out = this->m_text;
    return true;
}

template <class Base>
bool TGraphicRun<Base>::wordAt(const TCursor& anchor, const TCursor& position, std::int32_t& count,
                               std::int32_t& offset, bool flag) const
{
    if (!isAttached())
        return Base::wordAt(anchor, position, count, offset, flag);
    // Adds to the caller's count, so the caller has to give it a start value.
    ++count;
    offset = 0;
    return true;
}

template <class Base>
void TGraphicRun<Base>::charRect(const TCursor& from, const TCursor& to, FRect& outRect, std::int32_t& outLineHeight)
{
    if (!isAttached()) {
        Base::charRect(from, to, outRect, outLineHeight);
        return;
    }
    const FRect& b = this->m_bounds;
    // The caret has no width, so left and right take the same edge. TRow::charRect passes a
    // position of at least 1, which selects the left edge.
    outRect = FRect{b.left, b.top, b.left, b.top};
    outLineHeight = getHeight();
    if (to.x <= 0) {
        outRect.left = outRect.right = b.right;
    }
}

template <class Base>
void TGraphicRun<Base>::draw(TTextRenderContext& context)
{
    if (!isAttached()) {
        Base::draw(context);
        return;
    }
    TTextEffect* effect = context.effect();
    if (!effect)
        return;
    TSelection range;
    context.getEffectRange(range);
    // The run is one position long, so an effect whose low end is 1 or more begins behind it and
    // paints nothing here.
    if (range.isEmpty() || range.low() >= length())
        return;
    IArtistCommune* artist = context.artist();
    APrimitiveRenderer2d* renderer = artist ? artist->get2dRenderer() : nullptr;
    const Colour* colour = effect->getHighlightColor();
    if (renderer && colour)
        fillTextRect(*renderer, *colour, highlightPlace(context), context.transform());
}

template <class Base>
void TGraphicRun<Base>::measure(const TLayoutParams& params)
{
    layout(params);
    // This is the centre of the whole layout area, not of the run; setPosition expresses the
    // node's location relative to it.
    m_centre = FloatPoint{(params.left + params.right) * 0.5f, (params.top + params.bottom) * 0.5f};
}

template <class Base>
void TGraphicRun<Base>::layout(const TLayoutParams& params)
{
    MSizeMove* part = sizeMove();
    if (!part) {
        Base::layout(params);
        return;
    }
    FRect& b = this->m_bounds;
    // The extra unit is the same one that getWidth adds to the node's width.
    b.right = b.left + part->getWidth() + 1.0f;
    b.bottom = b.top + part->getHeight();
}

template <class Base>
bool TGraphicRun<Base>::deleteRange(const TSelection& range)
{
    if (!isAttached())
        return Base::deleteRange(range);
    // A graphic cannot be cut in part: the range is not looked at and the node goes as a whole.
    detach();
    return true;
}

template <class Base>
bool TGraphicRun<Base>::deleteChar(const TCursor& position)
{
    if (!isAttached())
        return Base::deleteChar(position);
    detach();
    return true;
}

template <class Base>
bool TGraphicRun<Base>::deleteLastChar()
{
    if (!isAttached())
        Base::deleteLastChar();
    detach();
    return true;
}

template <class Base>
bool TGraphicRun<Base>::setText(const TWWString&)
{
    // The argument is ignored, so the stored text keeps following the node's name.
    return Base::setText(nodeText());
}

template <class Base>
void TGraphicRun<Base>::setPosition(const FloatPoint& point)
{
    Base::setPosition(point);
    MSizeMove* part = sizeMove();
    if (!part)
        return;
    const FRect& b = this->m_bounds;
    // The run's middle, measured from the centre of the layout area. With an area of 200 by 100 at
    // the origin the centre is (100, 50); bounds from (20, 10) to (60, 30) have their middle at
    // (40, 20), which gives the location (-60, -30).
    FloatPoint location{b.left - m_centre.x + (b.right - b.left) * 0.5f,
                        b.top - m_centre.y + (b.bottom - b.top) * 0.5f};
    if (MJoint* j = joint())
        location.y += j->pivot().y;
    part->setLocation(location, false);
}

template <class Base>
std::int32_t TGraphicRun<Base>::getWidth() const
{
    const std::int32_t styled = Base::getWidth();
    MSizeMove* part = sizeMove();
    if (!part)
        return styled;
    const FRect nb = part->getBounds();
    // The fraction is dropped before the extra unit is added: bounds 40.7 wide give 41. The styled
    // width is the lower limit.
    return std::max(std::int32_t(nb.right - nb.left) + 1, styled);
}

template <class Base>
std::int32_t TGraphicRun<Base>::getHeight() const
{
    const std::int32_t styled = Base::getHeight();
    MSizeMove* part = sizeMove();
    if (!part)
        return styled;
    const FRect nb = part->getBounds();
    return std::max(std::int32_t(nb.bottom - nb.top), styled);
}

template <class Base>
std::int32_t TGraphicRun<Base>::getLineMetrics(std::int32_t& outAscent, std::int32_t& outDescent)
{
    MSizeMove* part = sizeMove();
    if (!part)
        return Base::getLineMetrics(outAscent, outDescent);
    const FRect nb = part->getBounds();
    const float h = nb.bottom - nb.top;
    float ascent = h, descent = 0.0f;
    if (MJoint* j = joint()) {
        // The pivot decides how far the node hangs below the baseline. With a height of 40 and a
        // pivot y of 5 the descent is 20 - 5 = 15 and the ascent 25; without a joint the node
        // stands on the baseline with its full height.
        descent = h * 0.5f - j->pivot().y;
        ascent = h - descent;
    }
    // Truncated as unsigned values: a pivot below the middle gives no negative descent.
    outAscent = std::int32_t(std::uint32_t(std::max(ascent, 0.0f)));
    outDescent = std::int32_t(std::uint32_t(std::max(descent, 0.0f)));
    // This is the node's own height, even where the styled height makes getHeight larger.
    // TRow::placeOnBaseline compares it with the row height.
    return std::int32_t(std::uint32_t(std::max(h, 0.0f)));
}

template <class Base>
bool TGraphicRun<Base>::hitTest(const TCursor& anchor, const FloatPoint& point, TCursor& outCursor, bool whole)
{
    if (!isAttached())
        return Base::hitTest(anchor, point, outCursor, whole);
    outCursor = TCursor(anchor.x, 0);
    // The point (0, 0) stands for no point, so the cursor stays at the anchor.
    if (point.x == 0.0f && point.y == 0.0f)
        return false;
    const FRect& b = this->m_bounds;
    ++outCursor.x;
    // The first step put the cursor at the graphic; a point in the right half moves it one
    // further, unless the caller wants the graphic as a whole. With bounds from 10 to 29 the
    // middle is 10 + 20 * 0.5 = 20, so x = 25 gives anchor.x + 2.
    if (!whole && point.x > b.left + (b.right - b.left + 1.0f) * 0.5f)
        ++outCursor.x;
    return true;
}

template <class Base>
void TGraphicRun<Base>::getRangeRect(const TSelection& range, FRect& outRect)
{
    if (!isAttached()) {
        Base::getRangeRect(range, outRect);
        return;
    }
    outRect = this->m_bounds;
}

template <class Base>
void TGraphicRun<Base>::Write(INodeRecordFile& file, Storage& storage)
{
    Base::Write(file, storage);
    const ISceneGNode* n = node();
    storage.writeCompactUInt(n ? n->GetResID() : 0);
}

template <class Base>
void TGraphicRun<Base>::Read(INodeRecordFile& file, Storage& storage)
{
    Base::Read(file, storage);
    const std::uint32_t resid = storage.readCompactUInt();
    // A resid of 0 is what Write stores for a run without a node, so it is not looked up.
    ISceneGNode* n = resid != 0 ? file.findNode(resid) : nullptr;
    m_node = n ? n->handle() : 0;
    m_pendingSource = 0;
    // The flags are not stored; they are asked from the node just found.
    bind();
}

// The member bodies stand in this source file and the header declares both instances extern, so
// they must be instantiated here or other sources fail to link.
template class TGraphicRun<TText>;
template class TGraphicRun<TText2>;

void TGraphic::firstVisible(TCursor& out, const TCursor& caret, const FRect& rect)
{
    FRect copy = rect;
    std::int32_t lineHeight = 0;
    charRect(out, caret, copy, lineHeight);
}

FRect TGraphic::highlightPlace(const TTextRenderContext&) const
{
    return m_bounds;
}

TGraphic2::TGraphic2(ISceneGNode* node) : TGraphicRun<TText2>(node)
{
    m_readOnly = false;
    m_marked = false;
    m_hOffset = 0.0f;
    m_vOffset = 0.0f;
}

std::int32_t TGraphic2::countFittingChars(const FRect& rect)
{
    return rect.right - rect.left >= float(getWidth()) ? 1 : 0;
}

FRect TGraphic2::highlightPlace(const TTextRenderContext& context) const
{
    // The bounds give the column and the row gives the height, so the highlight joins up with that
    // of taller neighbours.
    return FRect{m_bounds.left, context.rowRect().top, m_bounds.right, context.rowRect().bottom};
}

// --- Tab runs.

namespace {

FontDesc defaultTabFont()
{
    return FontDesc(TWString("Arial"), 14, 0, 0, 0.0f, 0);
}

} // namespace

TTab::TTab()
{
    m_font = defaultTabFont();
    m_style.transparent = false;
}

TTab::TTab(const FontDesc& font, const FontStyle& style)
{
    m_font = font;
    m_style = style;
}

// clone and splitAt both come through here, so the runs they return carry the default font and a
// background that is painted until someone sets them again.
TTab::TTab(const TTab& other)
    : TText2(other), m_count(other.m_count), m_unit(other.m_unit), m_widths(other.m_widths)
{
    m_font = defaultTabFont();
    m_style.transparent = false;
}

void TTab::getText(TWWString& out) const
{
    out = TWWString(std::size_t(std::max(m_count, 0)), u'\t');
}

bool TTab::tabCountOf(const TWWString& text, std::int32_t& out)
{
    // Three tabs give 3; two tabs followed by "ab" stop at f = 2 and give 1; "ab" alone gives no
    // count. An empty text counts as all tabs and gives 0, so setText with it empties the run.
    std::size_t f = 0;
    while (f < text.size() && text[f] == u'\t')
        ++f;
    if (f == text.size()) {
        out = std::int32_t(text.size());
        return true;
    }
    if (f == 0)
        return false; // not a tab text: the count stays as it is
    out = std::int32_t(f) - 1;
    return true;
}

bool TTab::appendText(const TWWString& text)
{
    std::int32_t n = 0;
    if (tabCountOf(text, n))
        m_count += n;
    clearBounds();
    return true;
}

bool TTab::appendChar(char16_t ch)
{
    if (ch == u'\t') {
        ++m_count;
        clearBounds();
    }
    return true;
}

bool TTab::setText(const TWWString& text)
{
    std::int32_t n = 0;
    if (tabCountOf(text, n))
        m_count = n;
    clearBounds();
    return true;
}

bool TTab::insertText(const TCursor&, const TWWString& text)
{
    // The position does not matter, since one tab in the run is like another; the result tells
    // whether the text held tabs only.
    appendText(text);
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u'\t'; });
}

bool TTab::insertChar(const TCursor&, char16_t ch)
{
    appendChar(ch);
    return ch == u'\t';
}

bool TTab::deleteLastChar()
{
    if (m_count > 0)
        --m_count;
    clearBounds();
    return true;
}

bool TTab::deleteChar(const TCursor& position)
{
    // With the caret behind the last tab, the line end is what gets deleted first; the tabs stay.
    if (position.x == m_count && m_newline) {
        m_newline = false;
        clearBounds();
        return true;
    }
    return deleteLastChar();
}

bool TTab::deleteRange(const TSelection& range)
{
    const std::int32_t d = std::abs(range.end - range.start);
    if (length() < d)
        return false;
    // The line end takes up one position of the range. With 3 tabs and a line end the length is 4;
    // deleting 2 to 4 removes the line end and 2 - 1 = 1 tab, leaving 2.
    if (range.high() >= length() && m_newline) {
        m_newline = false;
        m_count -= d - 1;
    } else {
        m_count -= d;
    }
    m_count = std::max(m_count, 0);
    clearBounds();
    return true;
}

std::unique_ptr<TRun> TTab::splitAt(std::int32_t index)
{
    if (index < 0 || index >= length())
        return nullptr;
    // The tail takes the tabs from index on and the line end. 5 tabs with a line end split at 2
    // leave 2 here and give 3 with the line end; an index equal to the tab count gives a tail with
    // the line end alone.
    auto tail = std::make_unique<TTab>(*this);
    tail->m_count = std::max(m_count - index, 0);
    tail->m_newline = m_newline;
    tail->clearBounds();
    m_count = index;
    m_newline = false;
    clearBounds();
    return tail;
}

std::int32_t TTab::tabWidth(std::int32_t index) const
{
    if (index >= 0 && std::size_t(index) < m_widths.size())
        return m_widths[std::size_t(index)];
    return m_unit * 10;
}

std::int32_t TTab::countFittingChars(const FRect& rect)
{
    const std::int32_t w = std::int32_t(rect.right - rect.left);
    std::int32_t taken = 0, running = 0;
    // A tab is taken while there is still room before it, so the last one may reach over the edge.
    // With widths of 50 and a room of 120 the sums are 50, 100 and 150, and 3 tabs are taken.
    while (taken < m_count && running < w)
        running += tabWidth(taken++);
    return taken;
}

void TTab::layout(const TLayoutParams& params)
{
    m_unit = params.tabUnit;
    // Provisional: each tab counts as a whole stop, since the start position is not known yet.
    // layoutAt uses the unit stored here, so layout has to come first.
    m_bounds.right = m_bounds.left + float(m_count * m_unit * 10);
}

void TTab::layoutAt(const FloatPoint& position, const FloatPoint& rowOrigin, float height)
{
    if (m_count == 0)
        return;
    const std::int32_t stop = m_unit * 10;
    const std::uint32_t b = std::uint32_t(std::max(position.x - rowOrigin.x, 0.0f));
    m_widths.clear();
    if (stop > 0) {
        const std::uint32_t s = std::uint32_t(stop);
        // The first tab only reaches the next stop. With a stop of 50 and a start at 70 it is (1 +
        // 1) * 50 - 70 = 30 wide; a start exactly on a stop gets a full 50.
        m_widths.push_back(std::int32_t((b / s + 1) * s - b));
    } else {
        // A unit of 0 must not reach the division above.
        m_widths.push_back(0);
    }
    for (std::int32_t i = 1; i < m_count; ++i)
        m_widths.push_back(stop);
    std::int32_t sum = 0;
    for (std::int32_t w : m_widths)
        sum += w;
    m_bounds.right = m_bounds.left + float(sum);
    TText2::setPosition(position);
    // Set last, so that the bottom is taken from the top as it stands after the move.
    m_bounds.bottom = m_bounds.top + height;
}

void TTab::setTabCount(std::int32_t n)
{
    m_count = std::max(n, 0);
    clearBounds();
}

std::int32_t TTab::getTabColumnOffset(std::int32_t value) const
{
    return m_count == 0 ? 0 : value % 10 + m_count * 10 - 10;
}

std::int32_t TTab::getTabText(TWWString& out, const TSelection& range) const
{
    // Only the length of the range counts, not where it starts, and it is capped at the tabs
    // present.
    const std::int32_t n = std::min(m_count, std::abs(range.end - range.start));
    out = TWWString(std::size_t(std::max(n, 0)), u'\t');
    return 0;
}

void TTab::draw(TTextRenderContext& context)
{
    if (m_count == 0)
        return;
    IArtistCommune* artist = context.artist();
    if (!artist)
        return;
    if (context.appliesFont()) {
        const bool transparent = m_style.transparent;
        // The font is applied as transparent for this call only, because the background is filled
        // separately below; the style gets its own value back.
        m_style.transparent = true;
        applyFont(*artist);
        m_style.transparent = transparent;
    }
    const float left = m_bounds.left + m_hOffset;
    const FRect place{left, context.rowRect().top, left + (m_bounds.right - m_bounds.left),
                      context.rowRect().bottom};
    APrimitiveRenderer2d* renderer = artist->get2dRenderer();
    if (renderer && (!m_style.transparent || m_marked)) {
        renderer->setPen(IPenAttributes(0, 0, 0));
        fillTextRect(*renderer, m_marked ? context.markColour() : m_style.backgroundColour, place,
                     context.transform());
    }
    TSelection effect;
    context.getEffectRange(effect);
    // Cuts the effect to the tabs that exist and are visible; the line end has no width and is
    // left out.
    const std::int32_t from = std::max(context.firstVisibleX(), effect.low());
    const std::int32_t to = std::min(effect.high(), m_count);
    if (from >= to || m_count < from)
        return;
    float before = 0.0f, width = 0.0f;
    for (std::int32_t i = 0; i < from; ++i)
        before += float(tabWidth(i));
    for (std::int32_t i = from; i < to; ++i)
        width += float(tabWidth(i));
    const FRect saved = context.segmentRect();
    const float top = m_bounds.top + m_vOffset;
    // The effect paints the segment rectangle, so that is narrowed to the covered tabs and put
    // back afterwards. With widths 30, 50, 50 and tabs 1 to 3 covered, it starts 30 from the left
    // and is 100 wide.
    context.setSegmentRect(FRect{left + before, top, left + before + width, top + (m_bounds.bottom - m_bounds.top)});
    if (TTextEffect* shown = context.effectShows() ? context.effect() : nullptr) {
        if (APrimitiveRendererFont* font = artist->getFontRenderer()) {
            shown->begin(context, *font);
            shown->drawBackground(context, *font);
            shown->end(context, *font);
        }
    }
    context.setSegmentRect(saved);
}

} // namespace TW
