/*
 * Implements a scrolling rich-text edit field as a scene node; the text itself lives in a TCol
 * body, and this code adds layout upkeep, caret, selection, undo, drawing, properties and storage.
 * Edits and setters mark the layout dirty, and body() lays it out again on the next read, so code
 * that needs rows or positions goes through body() and touches m_body directly only once the
 * layout is current. Input arrives in HandleEvent, becomes command objects run by executeCommand,
 * and lands in the undo history or in the open group. Update then settles scroll origin, caret and
 * scroll bar, and Draw paints the result. m_version selects the body class and the input handlers,
 * and several methods behave differently for version 0.
 */
#include "ui/UIMultiLineEdit.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/Storage.h"
#include "foundation/UString.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "richtext/TGraphic.h"
#include "richtext/TextRenderContext.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/StoredValues.h"
#include "ui/UIComponents.h"
#include "ui/UIScrollbar.h"
#include "ui/UISingleLineEdit.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace TW {

namespace {

// Record versions of the multi-line edit.
constexpr std::uint32_t kMleIgnoreTextColour = 0x80001;
// Read tests this one with >, so a record of exactly 0x8000B holds neither flag yet and 0x8000C is
// the first that does. kMlePrefilter and kMleDirections work the same way, while
// kMleIgnoreTextColour, kMleHighlightColours, kMleVersionStored and kMleScalingOption name the
// first version on the new side. Check the comparison before adding or moving a limit.
constexpr std::uint32_t kMleWordClicks = 0x8000B;
constexpr std::uint32_t kMlePrefilter = 0x90000;
constexpr std::uint32_t kMleHighlightColours = 0x90006;
constexpr std::uint32_t kMleOpaqueColours = 0x9000A;
constexpr std::uint32_t kMleVersionStored = 0x90014;
constexpr std::uint32_t kMleDirections = 0x90022;
constexpr std::uint32_t kMleScalingOption = 0x90027;

// Class ids a new child never becomes an inline graphic for.
constexpr std::int32_t kMleScrollbarClass = 27;
constexpr std::int32_t kMleExcludedClass = 64;
// QueryInterface kind of the size-and-move interface.
constexpr std::int32_t kMleSizeMoveKind = 17;

// The caret last placed by a version-0 edit.
TCursor g_mleLastCaret(-1, -1);

// Rounds to the whole number further from zero: 10.2 becomes 11 and -10.2 becomes -11, while whole
// values stay as they are.
float awayFromZero(float v)
{
    return v < 0.0f ? std::floor(v) : std::ceil(v);
}

} // namespace

ISceneGNode* makeMultiLineEdit()
{
    return new UIMultiLineEdit();
}

UIMultiLineEdit::UIMultiLineEdit(const char* name) : IEditControl(name)
{
    // The body has to exist before anything asks for the layout, because refreshLayout
    // dereferences m_body without a test.
    recreateBody(m_version);
    m_baseflags |= ComponentFlag::TabStop;
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::None;
    // Only the children are hit until a stored group record turns clipping on again.
    setClipping(false);
    m_lockDimensions = 0;
    m_lockPosition = 0;
    m_options |= kAllowScaling;
    m_worldRect = m_finalRect = FRect{};
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, 200.0f, 150.0f}, true);
}

// The body is cloned so that the copy edits its own text, while the notification base is built
// afresh instead of being copied. Inline graphics in the cloned body still need pointing at the
// copy's own children, which Clone does afterwards.
UIMultiLineEdit::UIMultiLineEdit(const UIMultiLineEdit& other)
    : IEditControl(other), MNotificationSender(), m_textRect(other.m_textRect), m_tabSize(other.m_tabSize),
      m_editDirections(other.m_editDirections), m_directionsText(other.m_directionsText),
      m_bodyKind(other.m_bodyKind), m_body(other.m_body->clone()), m_layoutDirty(other.m_layoutDirty),
      m_redrawPending(other.m_redrawPending), m_muFlags(other.m_muFlags), m_maxChars(other.m_maxChars),
      m_readOnly(other.m_readOnly), m_trackWordClicks(other.m_trackWordClicks),
      m_ignoreHLBGColor(other.m_ignoreHLBGColor), m_ignoreHLTextColor(other.m_ignoreHLTextColor),
      m_autoHLScroll(other.m_autoHLScroll), m_bgTransparent(other.m_bgTransparent),
      m_controlBGColor(other.m_controlBGColor), m_acceptCursor(other.m_acceptCursor), m_prefilter(other.m_prefilter),
      m_version(other.m_version)
{
    // Both rectangles start from the source's world rectangle; syncTextRect compares m_textRect
    // with m_finalRect again when it next runs and marks the layout if they differ.
    m_worldRect = m_finalRect = other.m_worldRect;
}

// Commands are built with a pointer to this edit, so the open group and the history go while the
// object is still whole. The text cursor is given back only if this edit owns it, otherwise
// another edit would lose its cursor.
UIMultiLineEdit::~UIMultiLineEdit()
{
    m_openGroup.reset();
    m_history.clear();
    if (IRuntime* rt = theRuntime(); rt && rt->getTextCursorOwner() == this)
        rt->releaseTextCursor(this);
}

// Replaces the body and whatever text it held: a positive version gets a TCol2, zero or less a
// TCol. Pointers to rows or runs of the old body dangle afterwards. m_version itself is left
// alone, so a caller that changes the kind must set both, as Read does.
void UIMultiLineEdit::recreateBody(std::int32_t version)
{
    m_bodyKind = version;
    if (version > 0)
        m_body = std::make_unique<TCol2>();
    else
        m_body = std::make_unique<TCol>();
    m_layoutDirty = m_redrawPending = true;
}

const ISceneGNodeClassDescription* UIMultiLineEdit::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UIMultiLineEdit);
}

ISceneGNode* UIMultiLineEdit::Clone() const
{
    auto copy = std::make_unique<UIMultiLineEdit>(*this);
    if (childCount() > 0) {
        // Insertion is off while the children are cloned: the copied body already holds the runs
        // of the inline graphics, and AddChild could otherwise insert a second one at the caret
        // for a child.
        copy->m_childInsertEnabled = false;
        cloneChildrenInto(copy.get());
        copy->m_childInsertEnabled = true;
        // Pairs each original child with its clone by position, which relies on cloneChildrenInto
        // keeping the order. The body uses the map to exchange references to the old nodes for the
        // new ones.
        NodeCloneMap map;
        const auto& mine = children();
        const auto& theirs = copy->children();
        for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
            map[mine[i]] = theirs[i];
        copy->m_body->resolveResources(map);
    }
    copy->markChanged();
    return copy.release();
}

void UIMultiLineEdit::accept(IVisitor& visitor)
{
    visitor.visitMultiLineEdit(this);
}

void UIMultiLineEdit::Dump(int indent)
{
    // A negative indent counts as zero; cast to an unsigned size, -1 would ask for an enormous
    // string.
    const TWString pad(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
    debugTracef("%s SC '%s' [%s] maxChars=%d World: (%3.2f %3.2f %3.2f %3.2f) Canvas=(%3.2f %3.2f %3.2f %3.2f)",
                pad.c_str(), GetClassDescription()->name(), m_name.c_str(), m_maxChars,
                static_cast<double>(m_worldRect.left), static_cast<double>(m_worldRect.top),
                static_cast<double>(m_worldRect.right), static_cast<double>(m_worldRect.bottom),
                static_cast<double>(m_finalRect.left), static_cast<double>(m_finalRect.top),
                static_cast<double>(m_finalRect.right), static_cast<double>(m_finalRect.bottom));
}

// --- Record.

void UIMultiLineEdit::registerStrings(INodeRecordFile& file)
{
    IEditControl::registerStrings(file);
    m_body->registerFontAndStyle(file);
}

// The order of the fields is the record format and must match Read step by step. A new field needs
// a format version of its own there, so that older records still load. The highlight colours are
// not written, since Read expects them only in records below kMleHighlightColours.
void UIMultiLineEdit::Write(INodeRecordFile& file, Storage& storage)
{
    IEditControl::Write(file, storage);
    storage.writeCompactInt(m_version);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_muFlags));
    storage.writeCompactInt(m_maxChars);
    storage.writeBool(isReadOnly());
    // A fixed 1 that Read takes off the stream and discards; removing it would shift the fields
    // after it.
    storage.writeCompactUInt(1);
    // The body is reached through m_body here, so a pending layout has to be done by hand first.
    refreshLayout();
    m_body->Write(file, storage);
    storage.writeBool(m_autoHLScroll);
    storage.writeBool(m_bgTransparent);
    storage.writeCompactUInt(m_controlBGColor);
    storage.writeBool(m_ignoreHLBGColor);
    storage.writeBool(m_ignoreHLTextColor);
    storage.writeBool(m_trackWordClicks);
    storage.writeBool(m_acceptCursor);
    storage.writeBool(m_prefilter);
    storage << m_editDirections;
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_tabSize));
}

void UIMultiLineEdit::Read(INodeRecordFile& file, Storage& storage)
{
    IEditControl::Read(file, storage);
    const std::uint32_t v = file.formatVersion();
    // Records older than the stored version count as version 0, which gives them the TCol body and
    // the legacy input handlers.
    m_version = v < kMleVersionStored ? 0 : storage.readCompactInt();
    m_muFlags = static_cast<std::int32_t>(storage.readCompactUInt());
    m_maxChars = storage.readCompactInt();
    setReadOnly(storage.readBool());
    storage.readCompactUInt();
    // The body kind must fit the version just read before the body loads its own part of the
    // stream.
    recreateBody(m_version);
    m_body->Read(file, storage);
    markChanged();
    syncTextRect();
    m_autoHLScroll = storage.readBool();
    m_bgTransparent = storage.readBool();
    m_controlBGColor = readColor(storage, v);
    if (v < kMleHighlightColours) {
        m_autoHLTextColor = readColor(storage, v);
        m_autoHLBGColor = readColor(storage, v);
    }
    m_ignoreHLBGColor = storage.readBool();
    m_ignoreHLTextColor = v >= kMleIgnoreTextColour ? storage.readBool() : false;
    if (v > kMleWordClicks) {
        m_trackWordClicks = storage.readBool();
        m_acceptCursor = storage.readBool();
    }
    if (v > kMlePrefilter)
        m_prefilter = storage.readBool();
    // Colours from these records are made fully opaque by setting the top byte: 0x00FF8040 becomes
    // 0xFFFF8040.
    if (v <= kMleOpaqueColours) {
        m_controlBGColor |= 0xFF000000u;
        m_autoHLTextColor |= 0xFF000000u;
        m_autoHLBGColor |= 0xFF000000u;
    }
    if (v > kMleDirections) {
        TWWString directions;
        storage >> directions;
        setEditDirections(directions);
        const auto tab = static_cast<std::int32_t>(storage.readCompactUInt());
        if (tab != m_tabSize) {
            m_tabSize = tab;
            markChanged();
        }
    }
    // The constructor turns the scaling option on, so older records have to switch it off again to
    // keep their text unscaled.
    if (v < kMleScalingOption)
        m_options = static_cast<std::uint16_t>(m_options & ~kAllowScaling);
    setPivotPointAnchored(1);
}

void UIMultiLineEdit::Reset()
{
    IEditControl::Reset();
    m_lockDimensions = 2;
    m_lockPosition = 0;
}

// --- Layout.

TCol& UIMultiLineEdit::body()
{
    refreshLayout();
    return *m_body;
}

const TCol& UIMultiLineEdit::body() const
{
    refreshLayout();
    return *m_body;
}

// Lays the body out if something marked it dirty and returns at once otherwise, so calling it
// often costs little. It is const because readers trigger it through body(). The rectangle, tab
// size and display origin used are remembered, since the next pass may start part-way down only if
// all three are unchanged.
void UIMultiLineEdit::refreshLayout() const
{
    if (!m_layoutDirty)
        return;
    TLayoutParams params;
    params.left = m_textRect.left;
    params.top = m_textRect.top;
    params.right = m_textRect.right;
    params.bottom = m_textRect.bottom;
    params.caller = &m_displayOrigin;
    params.firstRow = -1;
    params.rowCount = -1;
    params.tabUnit = m_tabSize;
    // Cleared first: the body's own reads below must not lay it out again.
    m_layoutDirty = false;
    // In the same frame the rows before the body's first changed one come out the
    // same: the layout starts there (typing in a long text stays cheap).
    const FRect& last = m_laidOutRect;
    const bool sameFrame = m_laidOut && last.left == m_textRect.left && last.top == m_textRect.top &&
                           last.right == m_textRect.right && last.bottom == m_textRect.bottom &&
                           m_laidOutTabSize == m_tabSize && m_laidOutOrigin == m_displayOrigin;
    // With an unchanged frame and row 40 as the first changed one, rows 0 to 39 are kept. If the
    // body reports no change of its own, something else asked for the layout and it starts at row
    // 0; a negative answer also becomes 0.
    const std::int32_t first = sameFrame && m_body->isLayoutDirty() ? std::max(m_body->firstDirtyRow(), 0) : 0;
    m_body->setBounds(m_textRect);
    m_body->invalidateFrom(first);
    m_body->measure(params);
    m_laidOut = true;
    m_laidOutRect = m_textRect;
    m_laidOutTabSize = m_tabSize;
    m_laidOutOrigin = m_displayOrigin;
    // The hint shown in an empty edit is measured with the same parameters, in the body's default
    // font made italic (flag 2) and in the directions colour. This happens only during a layout
    // pass, so a change to the hint must mark the layout dirty, as setEditDirections does.
    if (m_body->length() == 0 && !m_editDirections.empty()) {
        m_directionsText.setText(m_editDirections);
        FontDesc font = m_body->getDefaultFontDesc();
        font.flags = static_cast<std::uint8_t>(font.flags | 2);
        m_directionsText.setFontDescriptor(font);
        FontStyle style = m_body->getDefaultTextStyle();
        style.textColour = kDirectionsColour;
        m_directionsText.setTextStyle(style);
        m_directionsText.clearBounds();
        m_directionsText.measure(params);
        m_directionsText.setPosition(FloatPoint{m_textRect.left, m_textRect.top});
    }
}

// Refreshes the layout first, so that m_directionsText has been measured by the time Draw uses it.
bool UIMultiLineEdit::showsDirections() const
{
    refreshLayout();
    return !m_editDirections.empty() && bodyEmpty();
}

bool UIMultiLineEdit::bodyEmpty() const
{
    // Without walking a long text.
    const TRow* first = m_body->rowAtOrNull(0);
    // A single row of no length counts as empty, two empty rows do not. The row pointer is
    // dereferenced only when there is exactly one row, so a body without rows is no problem.
    return m_body->rowCount() == 0 || (m_body->rowCount() == 1 && first->length() == 0);
}

std::int32_t UIMultiLineEdit::rowCount() const
{
    return body().rowCount();
}

// Copies the final rectangle into the one the text is laid out in. The comparison matters because
// this runs on each Update: marking the layout without a real change would lay the text out again
// each frame. A plain move counts as a change too, since the row positions start from this
// rectangle.
void UIMultiLineEdit::syncTextRect()
{
    const FRect f = m_finalRect;
    if (f.left != m_textRect.left || f.top != m_textRect.top || f.right != m_textRect.right ||
        f.bottom != m_textRect.bottom) {
        m_textRect = f;
        markChanged();
    }
}

bool UIMultiLineEdit::updateBounds(UpdateFrame& frame)
{
    const bool changed = IEditControl::updateBounds(frame);
    syncTextRect();
    if (changed)
        markChanged();
    return changed;
}

void UIMultiLineEdit::onSizeChanged(float width, float height)
{
    IEditControl::onSizeChanged(width, height);
    syncTextRect();
}

void UIMultiLineEdit::moveBy(float dx, float dy, bool force)
{
    IEditControl::moveBy(dx, dy, force);
    syncTextRect();
}

// Version 0 edits that are not sized to their children report whole-number edges. Each edge is
// rounded away from zero on its own, so a box from 10.2 to 20.2 is reported as 11 to 21, not
// widened to 10 to 21.
FRect UIMultiLineEdit::getRect(std::int32_t kind) const
{
    FRect r = IEditControl::getRect(kind);
    if (m_sizeTo == ComponentSizeTo::Children || m_version != 0)
        return r;
    return FRect{awayFromZero(r.left), awayFromZero(r.top), awayFromZero(r.right), awayFromZero(r.bottom)};
}

// Without the scaling option the box keeps its size and only its centre follows the transform, so
// the text is never stretched. For a box of 0,0 to 200,150 under a doubling, the centre 100,75
// goes to 200,150 and the result is 100,75 to 300,225.
void UIMultiLineEdit::getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const
{
    if (allowScalingAndRotation()) {
        IEditControl::getTransformedBounds(out, rect, transform);
        return;
    }
    if (!transform.scalesOrRotates()) {
        out = rect.moved(transform.tx, transform.ty);
        return;
    }
    FloatPoint centre{(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f};
    transform.transformInPlace(centre);
    const float halfW = (rect.right - rect.left) / 2.0f, halfH = (rect.bottom - rect.top) / 2.0f;
    out = FRect{centre.x - halfW, centre.y - halfH, centre.x + halfW, centre.y + halfH};
}

void UIMultiLineEdit::invalidate(DirtyList& dirty)
{
    // The pending flag is turned into a redraw mark before the base class handles the same pass.
    // The scroll bar is marked with it, because changed text may have changed the number of rows;
    // updateScrollBar picks that up in Update.
    if (m_redrawPending) {
        m_redrawPending = false;
        markForRedraw();
        m_scrollBarDirty = true;
    }
    IEditControl::invalidate(dirty);
}

// --- The editing interface.

std::int32_t UIMultiLineEdit::getLength() const
{
    return body().length();
}

// Answers the font of the first run of the first row, whatever is selected, or the body's default
// if there is none. The pointer leads into the body, so do not keep it across an edit.
const FontDesc* UIMultiLineEdit::getFontDesc() const
{
    const TCol& b = body();
    if (TRow* row = b.rowAtOrNull(0); row && row->runCount() > 0)
        return &row->getRunAt(0)->getFontDescriptor();
    return &b.getDefaultFontDesc();
}

const FontStyle* UIMultiLineEdit::getFontStyle() const
{
    const TCol& b = body();
    if (TRow* row = b.rowAtOrNull(0); row && row->runCount() > 0)
        return &row->getRunAt(0)->getTextStyle();
    return &b.getDefaultTextStyle();
}

void UIMultiLineEdit::setFontDesc(const FontDesc& font)
{
    TCol& b = body();
    // The end of the range is the length plus the row count less one: 10 characters in 3 rows give
    // 0 to 12.
    const TSelection all(0, b.length() + b.rowCount() - 1);
    b.setFontDescriptor(all, font);
    // The default changes along with the existing runs, as it is what getFontDesc answers and the
    // hint is drawn with when the body has no runs.
    b.setDefaultFontDesc(font);
    markChanged();
}

void UIMultiLineEdit::setFontStyle(const FontStyle& style)
{
    TCol& b = body();
    const TSelection all(0, b.length() + b.rowCount() - 1);
    b.applyTextStyle(all, style);
    b.setDefaultTextStyle(style);
    markChanged();
}

// Text beyond the new limit is cut off: a limit of 5 on 8 characters deletes 5 to 8, and a caret
// at 7 goes to 5. A negative count is stored as given but cuts as if it were 0. The cut goes
// straight to the body, not through a command, so it adds no undo step.
void UIMultiLineEdit::setMaxChars(std::int32_t count)
{
    m_maxChars = count;
    const std::int32_t limit = std::max(0, count);
    if (getLength() > limit) {
        m_body->deleteRange(TSelection(limit, getLength()));
        markChanged();
        if (m_caret.x > getLength())
            setCaret(TCursor(getLength(), 0));
    }
}

bool UIMultiLineEdit::isKeyboardFocus() const
{
    IRuntime* rt = theRuntime();
    return rt && rt->getKeyboardFocus() == static_cast<const MGroup*>(this);
}

// Owning the text cursor is separate from holding the keyboard focus above; the runtime keeps the
// two apart, and several callers accept either.
bool UIMultiLineEdit::isEditFocus() const
{
    IRuntime* rt = theRuntime();
    return rt && rt->getTextCursorOwner() == static_cast<const ISceneGNode*>(this);
}

// Becoming read-only gives up the text cursor if this edit may be holding it. The selection is
// collapsed in both directions, also when Read restores the flag.
void UIMultiLineEdit::setReadOnly(bool on)
{
    m_readOnly = on;
    if (on && (isKeyboardFocus() || isEditFocus()))
        if (IRuntime* rt = theRuntime())
            rt->releaseTextCursor(this);
    collapseSelection();
}

void UIMultiLineEdit::setAcceptCursor(bool on)
{
    m_acceptCursor = on;
    if (!on && (isKeyboardFocus() || isEditFocus()))
        if (IRuntime* rt = theRuntime())
            rt->releaseTextCursor(this);
    collapseSelection();
}

// Being read-only plays no part here: a read-only edit can still take a caret and a selection, and
// the editing paths test effectiveReadOnly for themselves.
bool UIMultiLineEdit::acceptsCaret() const
{
    return runMode() == 1 || m_acceptCursor;
}

// Stores the position as given, without holding it within the text; callers clamp first, for
// example with moveCursor. It does not scroll either, as that is left to revealCaret.
void UIMultiLineEdit::setCaret(const TCursor& caret)
{
    if (caret == m_caret)
        return;
    m_caret = caret;
    markForRedraw();
}

void UIMultiLineEdit::setSelection(const TSelection& selection)
{
    markForRedraw();
    if (acceptsCaret())
        m_selection.set(selection.start, selection.end);
    else
        collapseSelection();
}

// Moves the first visible row, held between 0 and the last row, and carries the layout, the caret
// and the scroll bar along. Callers that want the caret to stay at its place on the screen set
// m_pendingScrollRows to the number of rows beforehand; revealCaret sets it to 0 so that the caret
// stays in the text instead. Version 0 does the full work even if the origin is the same.
void UIMultiLineEdit::setScrollOrigin(const TCursor& origin, bool updateBar)
{
    if (m_version > 0 && origin == m_scrollOrigin)
        return;
    const TCol& b = body();
    const std::int32_t rows = b.rowCount();
    m_scrollOrigin.x = std::clamp(origin.x, 0, b.length());
    m_scrollOrigin.y = std::clamp(origin.y, 0, std::max(rows - 1, 0));
    // The layout is made for m_displayOrigin, so a new origin has to reach it and mark the layout
    // before body() is used below.
    if (!(m_scrollOrigin == m_displayOrigin)) {
        m_displayOrigin = m_scrollOrigin;
        markChanged();
    }
    if (m_pendingScrollRows != 0) {
        // The caret keeps its place on the screen.
        const std::int32_t n = m_pendingScrollRows;
        m_pendingScrollRows = 0;
        TCol& body = this->body();
        const std::int32_t caretRow = body.rowIndexOf(m_caret, nullptr);
        float s = 0.0f;
        // Adds up the heights of the rows the caret has to cross. With the caret in row 5, n = 2
        // adds rows 5 and 6, and n = -2 adds rows 4 and 3. The walk stops at the first or last
        // row, so the sum may cover fewer rows than asked.
        for (std::int32_t i = 0, r = caretRow; i < std::abs(n); ++i) {
            const std::int32_t next = n > 0 ? r + 1 : r - 1;
            if (next < 0 || next >= body.rowCount())
                break;
            if (TRow* row = body.rowAtOrNull(n > 0 ? r : next))
                s += static_cast<float>(row->getRowHeight());
            r = next;
        }
        FRect rect;
        std::int32_t lineHeight = 0;
        body.charRect(m_scrollOrigin, m_caret, rect, lineHeight);
        // The rectangle is measured from the new origin: the caret's old place on
        // the screen lies s further down (up for a scroll back).
        const FloatPoint centre{(rect.left + rect.right) / 2.0f,
                                (rect.top + rect.bottom) / 2.0f + (n > 0 ? s : -s)};
        // hitTest overwrites its output before it looks, so it gets a copy, and the caret moves
        // only on a hit.
        TCursor at = m_caret;
        if (hitTest(centre, at, true))
            m_caret = at;
    }
    // The bar's value is the index of the top row. Scrolling that came from the bar passes false,
    // since the bar already stands there.
    if (UIScrollbar* bar = scrollBar(); bar && updateBar)
        bar->setValue(static_cast<float>(m_scrollOrigin.y), true);
    markForRedraw();
}

void UIMultiLineEdit::getRangeText(TWWString& out, const TSelection& range) const
{
    out.clear();
    if (!range.isEmpty())
        body().getRangeTextWithBreaks(out, range, true);
}

// Answers the caret's rectangle measured from the current scroll origin. For version 0 it also
// scrolls by one row if the caret lies below or above the box, so it is more than a query. The
// rectangle is the one from before that scroll, and a caret several rows away needs several calls.
void UIMultiLineEdit::caretRect(const TCursor& caret, FRect& out)
{
    std::int32_t lineHeight = 0;
    body().charRect(m_scrollOrigin, caret, out, lineHeight);
    if (m_version != 0)
        return;
    const std::int32_t rows = m_body->rowCount();
    if (out.bottom > m_textRect.bottom && m_scrollOrigin.y + 1 < rows)
        setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y + 1), true);
    else if (out.top < m_textRect.top && m_scrollOrigin.y > 0)
        setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y - 1), true);
}

void UIMultiLineEdit::caretGeometry(FloatPoint& topLeft, float& height)
{
    FRect r;
    caretRect(m_caret, r);
    // The caret stands at the right edge of the rectangle, as it does in positionTextCursor.
    topLeft = FloatPoint{r.right, r.top};
    height = r.bottom - r.top;
}

bool UIMultiLineEdit::hitTest(const FloatPoint& point, TCursor& out, bool whole)
{
    // The output is set even if nothing is hit, so pass a variable whose old value may be lost.
    out = TCursor(m_scrollOrigin.x, 0);
    return body().hitTest(m_scrollOrigin, point, out, whole);
}

void UIMultiLineEdit::moveCursor(TCursor& cursor, std::int32_t delta) const
{
    const TCol& b = body();
    // In version 0 a caret position also counts the row breaks: 10 characters in 3 rows allow
    // positions up to 12, against 10 in later versions.
    const std::int32_t limit = b.length() + (m_version == 0 ? std::max(b.rowCount() - 1, 0) : 0);
    // Added in 64 bits, so a very large delta is clamped to an end of the text instead of
    // overflowing.
    const std::int64_t moved = std::int64_t(cursor.x) + delta;
    cursor.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, 0, limit));
}

// --- Commands and history.

bool UIMultiLineEdit::executeCommand(std::unique_ptr<MLECommand> command)
{
    // A command is recorded only after it has run successfully. A null or refused one is dropped
    // here, and the false answer tells callers such as onChar that the text did not change.
    if (!command || !command->Execute())
        return false;
    if (m_openGroup)
        m_openGroup->add(std::move(command));
    else
        m_history.push(std::move(command));
    return true;
}

// Commands run from here to endGroup become a single undo step. Groups do not nest: a second call
// closes the first group. Every path out of the caller must reach endGroup, or later edits join
// the same step; HandleEvent does this after an exception.
void UIMultiLineEdit::beginGroup()
{
    endGroup();
    m_openGroup = std::make_unique<MLECommandSequence>(this);
    // The sequence is executed while still empty; the commands added later have already run in
    // executeCommand.
    m_openGroup->Execute();
}

void UIMultiLineEdit::endGroup()
{
    if (!m_openGroup)
        return;
    std::unique_ptr<MLECommandSequence> group = std::move(m_openGroup);
    // A group that gathered nothing is thrown away, so undo never meets a step without effect from
    // here.
    if (group->size() > 0)
        m_history.push(std::move(group));
}

void UIMultiLineEdit::undo()
{
    // An open group is closed first, which makes it the newest step, so it is undone as a whole.
    // The command stays with the history, so nothing is deleted here.
    endGroup();
    if (MLECommand* command = m_history.takeUndo())
        command->Undo();
}

void UIMultiLineEdit::redo()
{
    if (MLECommand* command = m_history.takeRedo())
        command->Redo();
}

void UIMultiLineEdit::clearHistory()
{
    m_history.clear();
}

// Removes the range, whose ends may come in either order, then inserts the text. The insertion
// goes to m_caret as it stands after the removal, not to the start of the range, so the caret must
// already be in the right place. The two commands are separate undo steps unless the caller has
// opened a group.
void UIMultiLineEdit::replaceRange(const TWWString& text, const TSelection& range)
{
    const TSelection r(std::min(range.start, range.end), std::max(range.start, range.end));
    const TSelection s(m_selection.low(), m_selection.high());
    if (!r.isEmpty() && (s.isEmpty() || body().getReadOnlyState(s) == 0))
        executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, r, true));
    executeCommand(std::make_unique<MLEInsertTextCommand>(this, m_caret, text));
    markForRedraw();
    textChanged();
}

// Fills the list with clones of the runs touching the range, trimmed to it; the body's own runs
// stay as they are.
void UIMultiLineEdit::copyRunsInRange(MLERunList& out, const TSelection& range) const
{
    out.clear();
    std::vector<TRun*> runs;
    std::vector<TSelection> ranges;
    const_cast<TCol&>(body()).runsInRange(runs, ranges, range);
    for (std::size_t i = 0; i < runs.size() && i < ranges.size(); ++i) {
        std::unique_ptr<TRun> copy = runs[i]->clone();
        // k characters fall off the front and m off the end. A run covering 10 to 20 with the
        // range 13 to 17 gives k = 3 and m = 3, leaving 4 characters from offset 3.
        std::int32_t k = std::max(range.start - ranges[i].start, 0);
        std::int32_t m = std::max(ranges[i].end - range.end, 0);
        if (k > 0 || m > 0) {
            // The line break counts as the run's last position, so it is the first thing cut from
            // the end. With m = 3 the break takes one and two characters of the text go. It must
            // be cleared before getText is called below.
            if (copy->hasNewline() && m > 0) {
                copy->setNewline(false);
                --m;
            }
            TWWString text;
            copy->getText(text);
            const auto n = static_cast<std::int32_t>(text.size());
            const std::int32_t keep = std::max(n - m - k, 0);
            copy->setText(k < n ? text.substr(static_cast<std::size_t>(k), static_cast<std::size_t>(keep)) : TWWString());
        }
        out.push_back(std::move(copy));
    }
}

// --- Queries.

void UIMultiLineEdit::collectRunProperties(RunPropertyList& out, std::int32_t kind, const TSelection& range,
                                           MLERunPairs& runs)
{
    // Starts from empty lists and fills the one that belongs to the kind, with one entry per run
    // in the same order as the run and range pairs. An unknown kind gives the pairs alone. The run
    // pointers belong to the body and last only until the text changes.
    out = RunPropertyList();
    runs.clear();
    std::vector<TRun*> found;
    std::vector<TSelection> ranges;
    body().runsInRange(found, ranges, range);
    for (std::size_t i = 0; i < found.size() && i < ranges.size(); ++i) {
        const TRun& run = *found[i];
        runs.emplace_back(found[i], ranges[i]);
        const FontDesc& font = run.getFontDescriptor();
        const FontStyle& style = run.getTextStyle();
        switch (kind) {
        case RunProperty::ReadOnly:
            out.readOnly.push_back(run.isReadOnly());
            break;
        case RunProperty::Bold:
            out.bold.push_back((font.flags & 1) != 0);
            break;
        case RunProperty::Italic:
            out.italic.push_back((font.flags & 2) != 0);
            break;
        case RunProperty::StrikeThrough:
            out.strikeThrough.push_back((font.flags & 8) != 0);
            break;
        case RunProperty::Underline:
            out.underline.push_back((font.flags & 4) != 0);
            break;
        case RunProperty::BackgroundColour:
            out.backgroundColours.push_back(style.backgroundColour);
            break;
        case RunProperty::TextColour:
            out.textColours.push_back(style.textColour);
            break;
        case RunProperty::FaceName:
            out.faceNames.push_back(font.face);
            break;
        case RunProperty::PointSize:
            out.pointSizes.push_back(font.pointSize);
            break;
        case RunProperty::Leading:
            out.leadings.push_back(font.leading);
            break;
        case RunProperty::Style:
            out.styles.push_back(style);
            break;
        case RunProperty::Font:
            out.fonts.push_back(font);
            break;
        default:
            break;
        }
    }
}

void UIMultiLineEdit::getTextStyles(const TSelection& range, MLERunPairs& runs, std::vector<FontStyle>& styles)
{
    RunPropertyList list;
    collectRunProperties(list, RunProperty::Style, range, runs);
    styles = std::move(list.styles);
}

void UIMultiLineEdit::getRowAlignments(const TSelection& range, std::vector<TSelection>& rows,
                                       std::vector<std::int32_t>& out)
{
    rows.clear();
    out.clear();
    std::vector<TRow*> found;
    body().rowsInRange(found, rows, range);
    for (const TRow* row : found)
        out.push_back(row->horizontalAlignment());
}

// --- Scrolling and the caret's display.

void UIMultiLineEdit::textChanged()
{
    // Emptied text brings the directions back into view, which needs a redraw of its own.
    if (bodyEmpty())
        markForRedraw();
    // The reveal is put off until Update, so several edits in one frame scroll once, after the
    // layout has settled.
    m_caretRevealPending = true;
    static const NameAtom method = NameAtomTable::intern("OnTextChanged");
    // A failing script handler is logged and goes no further, so the edit that caused it still
    // completes.
    try {
        CallMethod(method, {nodeValue(this)});
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "UI", "UIMultiLineEdit", "textChanged", "OnTextChanged failed: " << e.message());
    }
}

// Scrolls until the caret's row is visible. A caret above the top row becomes the new top at once;
// one below is reached row by row. With rows 20 high in a box of 100 and the caret in row 7, the
// bottom edge goes 160, 140, 120, 100 and the loop stops with row 3 on top.
void UIMultiLineEdit::revealCaret()
{
    TCol& b = body();
    const std::int32_t c = b.rowIndexOf(m_caret, nullptr);
    TCursor o = m_scrollOrigin;
    if (c < o.y) {
        setScrollOrigin(TCursor(0, c), true);
        return;
    }
    const FRect bounds = m_textRect;
    float scrolled = 0.0f;
    // o is captured by reference, so each call measures from the top row reached so far.
    auto caretBottom = [&]() {
        float top = bounds.top;
        for (std::int32_t r = o.y; r < c; ++r)
            if (TRow* row = b.rowAtOrNull(r))
                top += static_cast<float>(row->getRowHeight());
        TRow* row = b.rowAtOrNull(c);
        return top + (row ? static_cast<float>(row->getRowHeight()) : 0.0f);
    };
    // Stopping at the caret's own row keeps the loop finite when that row is taller than the box.
    while (o.y < c && o.y < b.rowCount() - 1 && caretBottom() > bounds.bottom) {
        // Cleared on each pass, otherwise setScrollOrigin would move the caret to hold its place
        // on the screen, and there would be nothing left to reveal.
        m_pendingScrollRows = 0;
        if (TRow* row = b.rowAtOrNull(o.y))
            scrolled += static_cast<float>(row->getRowHeight());
        o.y += 1;
        setScrollOrigin(o, true);
    }
}

void UIMultiLineEdit::positionTextCursor()
{
    IRuntime* rt = theRuntime();
    auto* cursor = rt ? dynamic_cast<UITextCursor*>(rt->getTextCursor()) : nullptr;
    if (!cursor)
        return;
    FRect r;
    caretRect(m_caret, r);
    const float h = r.bottom - r.top;
    cursor->setCursorSize(1.0f, h);
    const FRect b = getBounds();
    // The cursor is placed relative to the centre of the bounds and kept just inside the side
    // edges. In bounds from 0 to 200, a caret at 250 is held at 198 and gives x = 98. Vertically
    // its middle counts: top 30 and height 20 in a box from 0 to 150 give 30 - 75 + 10 = -35.
    const float x = std::min(std::max(r.right, b.left + 1.5f), b.right - 2.0f) - (b.left + b.right) / 2.0f;
    const float y = r.top - (b.top + b.bottom) / 2.0f + h / 2.0f;
    cursor->moveTo(x, y, false);
}

bool UIMultiLineEdit::contentOverflows()
{
    TCol& b = body();
    if (b.rowCount() == 0)
        return false;
    const FRect bounds = m_textRect;
    TRow* lastRow = b.rowAtOrNull(b.rowCount() - 1);
    // A last row ending exactly on the bottom edge already counts as overflowing. The second test
    // catches text that has been scrolled up, so the wheel can still bring it back.
    return lastRow->getPosition().y + static_cast<float>(lastRow->getRowHeight()) >= bounds.bottom ||
           bounds.top > b.rowAtOrNull(0)->getPosition().y;
}

void UIMultiLineEdit::onWheel(std::int32_t amount)
{
    UIScrollbar* bar = scrollBar();
    if (!bar || !bar->isInputEnabled() || !contentOverflows())
        return;
    // Small wheel amounts add up until they make a row, and a change of direction starts the sum
    // again.
    if (m_wheelSum == 0 || (m_wheelSum > 0) != (amount > 0))
        m_wheelSum = amount;
    else
        m_wheelSum += amount;
    // Three steps of 4 give 4, 8 and 12: the third scrolls one row, and the remaining 2 are
    // dropped with the sum. Division rounds toward zero, so -12 scrolls one row back.
    const std::int32_t n = m_wheelSum / 10;
    if (n != 0) {
        m_wheelSum = 0;
        m_pendingScrollRows = n;
        setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y + n), true);
    }
}

UIScrollbar* UIMultiLineEdit::scrollBar() const
{
    // The bar is held as a handle and resolved on each use, so a bar deleted in the meantime comes
    // back as null instead of a dangling pointer.
    return dynamic_cast<UIScrollbar*>(NodeHandles::resolve(m_scrollBar));
}

// Works only when marked dirty. The bar is hidden while the edit has no size on the screen or at
// most one row; otherwise its range runs over row indexes, so 12 rows give 0 to 11 and the last
// row can become the top one.
void UIMultiLineEdit::updateScrollBar()
{
    if (!m_scrollBarDirty)
        return;
    m_scrollBarDirty = false;
    UIScrollbar* bar = scrollBar();
    if (!bar)
        return;
    const IRect screen = m_screenRect;
    if (screen.right - screen.left == 0 && screen.bottom - screen.top == 0) {
        bar->show(false);
        return;
    }
    const std::int32_t rows = rowCount();
    if (rows <= 1) {
        bar->show(false);
        return;
    }
    bar->show(true);
    bar->setRange(0.0f, static_cast<float>(rows - 1));
    bar->setUnitIncrement(1.0f);
    bar->setPageIncrement(10.0f);
}

bool UIMultiLineEdit::OnCommand(ToolCommand& command)
{
    const TWString target = command.getTarget();
    auto is = [&](const char* text) { return strcasecmp(target.c_str(), text) == 0; };
    auto* scroll = dynamic_cast<ScrollCommand*>(&command);
    if (is("_ScrollbarActivation")) {
        if (scroll && scroll->orientation() == ScrollDirection::Vertical) {
            auto* bar = dynamic_cast<UIScrollbar*>(command.sender);
            // An activation remembers the sending bar; a deactivation, or a sender that is no
            // scroll bar, forgets the current one.
            m_scrollBar = scroll->activationFlag() && bar ? NodeHandles::handleOf(bar) : 0;
        }
        m_scrollBarDirty = true;
        return true;
    }
    if (is("Scroll")) {
        // These commands are answered as handled but move nothing.
        if (!scroll || strcasecmp(command.command.c_str(), "ToLocation") == 0 || scroll->previousValue() == -1.0f ||
            !scrollBar())
            return true;
        const float delta = scroll->newValue() - static_cast<float>(m_scrollOrigin.y);
        // Converting a NaN or an infinity to an integer is undefined, so such values stop here.
        if (!std::isfinite(delta))
            return true;
        // Fractions are cut toward zero: from row 4, a value of 4.6 moves nothing and 6.5 moves
        // two rows.
        const auto t = static_cast<std::int32_t>(delta);
        if (t != 0) {
            m_pendingScrollRows = t;
            setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y + t), false);
        }
        return true;
    }
    return IEditControl::OnCommand(command);
}

bool UIMultiLineEdit::onActiveTraversal(bool active)
{
    const bool result = IEditControl::onActiveTraversal(active);
    if (active) {
        static const NameAtom name = NameAtomTable::intern("Scrollbar");
        // Picks up a child bar by name when the edit becomes active, so it works without an
        // activation command having arrived.
        if (auto* bar = dynamic_cast<UIScrollbar*>(FindChild(1000, name))) {
            m_scrollBar = NodeHandles::handleOf(bar);
            m_scrollBarDirty = true;
        }
    }
    return result;
}

bool UIMultiLineEdit::AddChild(ISceneGNode* node, std::int32_t index)
{
    if (!IEditControl::AddChild(node, index))
        return false;
    // The node is already a child at this point, so the answer stays true even if it does not
    // become part of the text. Inactive edits and Clone stop here, because their body receives its
    // graphics from the record or the copied text.
    if (!m_childInsertEnabled || !node || !isActive())
        return true;
    const std::int32_t cls = node->GetClassDescription() ? node->GetClassDescription()->classId() : -1;
    void* sizeMove = nullptr;
    // QueryInterface answers 0 for success, so anything else means the node lacks the interface
    // needed to place it within a row.
    if (cls == kMleScrollbarClass || cls == kMleExcludedClass || node->QueryInterface(kMleSizeMoveKind, &sizeMove) != 0 ||
        !sizeMove)
        return true;
    std::unique_ptr<TRun> run;
    // The graphic class goes with the body class chosen in recreateBody: TGraphic for version 0,
    // TGraphic2 with a TCol2. The run is inserted directly, without a command, so undo does not
    // take it out.
    if (m_version == 0)
        run = std::make_unique<TGraphic>(node);
    else
        run = std::make_unique<TGraphic2>(node);
    body().insertRun(m_caret, std::move(run));
    markChanged();
    return true;
}

// --- Word highlighting.

void UIMultiLineEdit::highlightRange(const TSelection& range)
{
    // An empty range removes the effect. A later range only moves an existing effect, which keeps
    // the colours and ignore flags it was made with; changed ones show once the effect has been
    // dropped and made anew.
    if (range.isEmpty()) {
        m_highlightEffect.reset();
        m_highlightActive = false;
    } else {
        if (m_highlightEffect)
            m_highlightEffect->setRange(range);
        else
            m_highlightEffect = std::make_unique<THiLiteWordEffect>(range, m_autoHLTextColor, m_autoHLBGColor,
                                                                    m_ignoreHLBGColor, m_ignoreHLTextColor);
        m_highlightActive = true;
    }
    markForRedraw();
}

// Words are numbered from 1, and the answer is the number to ask for next, or 0 when there is no
// such word and the highlight was cleared. In a text of three words, 3 answers 4, and 4 answers 0.
// An end of 0 stands for nothing found.
std::int32_t UIMultiLineEdit::highlightWord(std::int32_t n)
{
    TSelection range(0, 0);
    TWWString word;
    if (n < 1 || !body().getWord(n, word, range))
        range = TSelection(0, 0);
    highlightRange(range.end != 0 ? range : TSelection(0, 0));
    if (range.end != 0) {
        m_highlightedWord = n;
        return n + 1;
    }
    m_highlightedWord = 0;
    return 0;
}

// --- Characters.

bool UIMultiLineEdit::effectiveReadOnly() const
{
    // Run mode 1 overrides the read-only flag, so such an edit can be changed there.
    return runMode() != 1 && isReadOnly();
}

// Sends the tab notification in any case, then inserts a tab only for version 2 and up, in an edit
// that is no tab stop, owns the text cursor and may be changed. The answer is false even after an
// insertion; onChar treats the key as handled regardless.
bool UIMultiLineEdit::onTab()
{
    notify(keyTabAtom());
    if (m_version < 2 || hasComponentFlag(ComponentFlag::TabStop) || !isEditFocus() || effectiveReadOnly())
        return false;
    const TSelection s(m_selection.low(), m_selection.high());
    // The selection is about to be replaced, so its length does not count: 50 characters with 3
    // selected and a limit of 50 leave room, but without a selection the tab is refused.
    if (getLength() - (s.end - s.start) >= m_maxChars)
        return false;
    if (!s.isEmpty()) {
        beginGroup();
        if (body().getReadOnlyState(s) == 0)
            executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, s, true));
    }
    if (neighbourAllows(m_caret.x, getLength()))
        if (executeCommand(std::make_unique<MLEInsertTabCommand>(this, m_caret, m_tabSize)))
            textChanged();
    endGroup();
    return false;
}

// Handles one typed character: tab, backspace and escape first, then ordinary text. Answering
// false lets HandleEvent return the base class's answer instead of this edit. Once a group has
// been opened for replacing a selection, each way out must leave it closed.
bool UIMultiLineEdit::onChar(IEvent* event)
{
    // Only the low byte of the key is used, read as code page 1252, where 0x80 for example is the
    // euro sign U+20AC.
    auto code = static_cast<char16_t>(UISingleLineEdit::widen1252(static_cast<unsigned char>(event->key() & 0xFF)));
    const std::uint32_t mods = event->modifiers() & (EventModifier::Alt | EventModifier::Ctrl);
    const TSelection s(m_selection.low(), m_selection.high());
    const bool runMode1 = runMode() == 1;
    if (code == 9) {
        onTab();
        return true;
    }
    // Backspace removes the selection, or else the character before the caret. Outside run mode 1,
    // read-only text stops it. The key counts as handled even if nothing could be removed.
    if (code == 8) {
        if (effectiveReadOnly())
            return true;
        if (!s.isEmpty()) {
            if (runMode1 || body().getReadOnlyState(s) == 0) {
                executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, s, true));
                textChanged();
            }
        } else if (m_caret.x > 0) {
            const TSelection before(m_caret.x - 1, m_caret.x);
            if (runMode1 || body().getReadOnlyState(before) == 0) {
                executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, before, false));
                textChanged();
            }
        }
        return true;
    }
    if (code == 27) {
        collapseSelection();
        return true;
    }
    if (effectiveReadOnly() || mods != 0)
        return false;
    std::int32_t length = getLength();
    if (length - (s.end - s.start) >= m_maxChars) {
        beep();
        notify(maxSizeAtom());
        return false;
    }
    bool put = false;
    if (!s.isEmpty()) {
        // Removing the selection and inserting the character share one group, so a single undo
        // restores what was typed over.
        beginGroup();
        if (!runMode1 && body().getReadOnlyState(s) != 0) {
            // Refused: the group closes at once.
            endGroup();
            return false;
        }
        executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, s, true));
        // The removal shortened the text, and the neighbour test below needs the current length.
        length = getLength();
    }
    // A prefilter that failed has taken back the removal and closed the group.
    if (m_prefilter && !prefilterChar(event, code))
        return false;
    // The neighbour rule, round the insertion point.
    if (runMode1 || neighbourAllows(m_caret.x, length)) {
        // Kept by value, because the insertion may move m_caret while the new character's range is
        // still needed below.
        const TCursor where = m_caret;
        if (code == 13)
            put = executeCommand(std::make_unique<MLEInsertLineBreakCommand>(this, where));
        else if (code != 0)
            put = executeCommand(std::make_unique<MLEInsertTextCommand>(this, where, TWWString(1, code)));
        if (put) {
            // Only a read-only character needs marking (and another layout).
            const TSelection inserted(where.x, where.x + 1);
            if (body().getReadOnlyState(inserted) != 0) {
                body().setReadOnly(inserted, false);
                markChanged();
            }
            textChanged();
        }
    }
    // Closing is also right when nothing was inserted: a removal already done is then still
    // recorded, and without a group this does nothing.
    endGroup();
    return put;
}

// --- Focus, input and update.

bool UIMultiLineEdit::setFocused(bool focused)
{
    IEditControl::setFocused(focused);
    if (focused && acceptsCaret())
        if (IRuntime* rt = theRuntime()) {
            rt->GrabTextCursor(this);
            positionTextCursor();
        }
    // Draw passes the focus state on to the text, so a visible selection has to be painted again
    // when the focus changes.
    if (!m_selection.isEmpty())
        markForRedraw();
    return true;
}

std::int32_t UIMultiLineEdit::GetCursorType() const
{
    if (acceptsCaret())
        return 5;
    if (m_trackWordClicks)
        return 3;
    return IEditControl::GetCursorType();
}

int UIMultiLineEdit::QueryInterface(std::int32_t kind, void** out)
{
    // The pointer is converted to IEditControl before it becomes void, so the caller must cast it
    // back to exactly that type; with several base classes the address may differ from that of
    // this object.
    if (kind == kQueryEdit) {
        *out = static_cast<IEditControl*>(this);
        return 0;
    }
    return IEditControl::QueryInterface(kind, out);
}

ISceneGNode* UIMultiLineEdit::HandleEvent(IEvent* event)
{
    if (!isInputEnabled() || !event)
        return nullptr;
    // Taken before the event is handled, as it is the one thing that can be used to ask whether
    // the object still exists; no member may be touched until the handle resolves again.
    const std::uint32_t self = NodeHandles::handleOf(this);
    bool handled = false;
    const bool current = m_version > 1;
    try {
        switch (event->kind()) {
        // Mouse buttons and keys share this event kind: 1, 2 and 4 are the buttons, and other
        // codes go to the key handler for the version. Versions 0 and 1 use the legacy handlers.
        case EventKind::ButtonDown:
            if (event->key() == 1 || event->key() == 2 || event->key() == 4)
                handled = onButtonDown(event);
            else
                handled = current ? onKeyDown(event) : onKeyDownLegacy(event);
            break;
        case EventKind::ButtonUp:
            handled = onKeyUp(event);
            break;
        case EventKind::Character:
            handled = current ? onChar(event) : onCharLegacy(event);
            break;
        case EventKind::InputMethod:
            handled = handleImeEvent(event) != 0;
            break;
        case EventKind::BrowseOver:
            handled = onDrag(event);
            break;
        case EventKind::Wheel:
            onWheel(event->key());
            handled = true;
            break;
        default:
            break;
        }
    } catch (const IException& e) {
        // A failed edit leaves no group open.
        if (NodeHandles::resolve(self))
            endGroup();
        TW_LOG(LogLevel::Error, "UI", "UIMultiLineEdit", "HandleEvent", "Input failed: " << e.message());
    }
    // A script may have deleted the edit.
    if (!NodeHandles::resolve(self))
        return nullptr;
    // The base class sees the event even if it was handled here; its answer counts only when it
    // was not.
    ISceneGNode* answer = UIScreenComponent::HandleEvent(event);
    return handled ? this : answer;
}

// Settles the edit once per frame, and the order matters: the rectangle and display origin first,
// then the reveal of the caret, then the range of the origin, the scroll bar, and last the text
// cursor, which needs the final positions.
void UIMultiLineEdit::Update(UpdateFrame& frame)
{
    TCol& b = body();
    const std::int32_t r0 = b.rowIndexOf(m_caret, nullptr);
    syncTextRect();
    if (!(m_scrollOrigin == m_displayOrigin)) {
        m_displayOrigin = m_scrollOrigin;
        markChanged();
    }
    if (m_version > 0) {
        // The request stays pending until the edit takes a caret and has the keyboard focus, so
        // text changed from elsewhere does not scroll an edit nobody is typing in.
        if (m_caretRevealPending && acceptsCaret() && isKeyboardFocus()) {
            m_caretRevealPending = false;
            revealCaret();
        }
        const std::int32_t rows = body().rowCount();
        // Shortened text can leave the origin past the end: row 12 in a text that now has 5 rows
        // goes back to row 4.
        if (m_scrollOrigin.y >= rows && m_scrollOrigin.y != std::max(rows - 1, 0))
            setScrollOrigin(TCursor(m_scrollOrigin.x, std::max(rows - 1, 0)), true);
        else if (m_scrollOrigin.y < 0)
            setScrollOrigin(TCursor(m_scrollOrigin.x, 0), true);
    }
    updateScrollBar();
    if (m_version == 0) {
        const std::int32_t r1 = body().rowIndexOf(m_caret, nullptr);
        // Version 0 positions count row breaks, so when new wrapping moves the caret from row 2 to
        // row 3, its position grows by one to stay at the same character.
        if (r1 != r0)
            m_caret.x += r1 - r0;
    }
    if (acceptsCaret() && isEditFocus()) {
        // Version 0 moves the text cursor only when the caret differs from the last one placed;
        // later versions place it on each update.
        if (m_version != 0 || !(m_caret == g_mleLastCaret)) {
            g_mleLastCaret = m_caret;
            positionTextCursor();
        }
    }
    IEditControl::Update(frame);
}

bool UIMultiLineEdit::Draw(DrawContext& context)
{
    if (!isVisible() || !context.artist || m_screenRect.isEmpty())
        return false;
    auto* artist = dynamic_cast<IArtistCommune*>(context.artist);
    const IRect outer = context.artist->getClipRect();
    const IRect screen = m_screenRect.moved(context.offsetX, context.offsetY);
    const IRect visible = screen.intersected(outer);
    if (visible.isEmpty() || !artist)
        return false;
    // The word's highlight, else the selection in SelectionBGColor on white.
    FontStyle selectionStyle = body().getDefaultTextStyle();
    selectionStyle.textColour = m_selectionBGColor;
    selectionStyle.backgroundColour = 0xFFFFFFFFu;
    TSelectionEffect selection(TSelection(m_selection.low(), m_selection.high()), selectionStyle);
    // A highlighted word takes the place of the selection. The selection effect is a local object
    // and must outlive the drawing below.
    TTextEffect* effect = m_highlightEffect ? static_cast<TTextEffect*>(m_highlightEffect.get()) : &selection;

    const std::int32_t savedOpacity = artist->getOpacity();
    // Opacity and clip rectangle belong to the shared artist and are put back at the end, so a
    // return added between here and there has to restore both.
    artist->setOpacity(m_opacity);
    context.artist->setClipRect(visible);
    const AffineTransform2D offsets =
        AffineTransform2D::translation(static_cast<float>(context.offsetX), static_cast<float>(context.offsetY));
    const AffineTransform2D world = offsets * cachedTransform();
    const bool transformed = allowScalingAndRotation();
    if (!m_bgTransparent)
        if (APrimitiveRenderer2d* r2d = artist->get2dRenderer()) {
            r2d->beginDraw();
            r2d->setBrush(IBrushAttributes(m_controlBGColor));
            // A scaled or rotated background is drawn as the text rectangle through the transform;
            // otherwise the visible part of the screen rectangle is filled directly.
            if (transformed && world.scalesOrRotates())
                r2d->fillRect(m_textRect.left, m_textRect.top, m_textRect.right, m_textRect.bottom, &world);
            else
                r2d->fillRect(static_cast<float>(visible.left), static_cast<float>(visible.top),
                              static_cast<float>(visible.right), static_cast<float>(visible.bottom), nullptr);
            r2d->endDraw();
        }
    // Without scaling, the text is only shifted from its layout corner to the corner of the screen
    // rectangle: a text left of 100 and a screen left of 140 move it by 40, plus the context's
    // offset.
    const AffineTransform2D place =
        transformed ? world
                    : offsets * AffineTransform2D::translation(static_cast<float>(m_screenRect.left) - m_textRect.left,
                                                               static_cast<float>(m_screenRect.top) - m_textRect.top);
    {
        DrawContext draw(context.artist);
        draw.setClipRect(visible);
        artist->beginDraw();
        TTextRenderContext text(draw, place, m_textRect, &m_scrollOrigin, effect, true);
        text.setShowEffect(m_highlightActive);
        text.setFocused(isKeyboardFocus() || isEditFocus());
        if (showsDirections())
            m_directionsText.draw(text);
        else
            m_body->draw(text);
        artist->endDraw();
    }
    // The base class draws after the text, so what it paints lies on top; it still runs under this
    // edit's clip and opacity.
    UIScreenComponent::Draw(context);
    context.artist->setClipRect(outer);
    artist->setOpacity(savedOpacity);
    return true;
}

// --- Properties.

std::int32_t UIMultiLineEdit::selectionRuns(std::vector<TRun*>& runs, std::vector<TSelection>& ranges)
{
    // An empty selection gives 0 and empty lists, which callers take as the sign to use the body's
    // defaults. The pointers lead into the body and do not survive an edit.
    runs.clear();
    ranges.clear();
    const TSelection s(m_selection.low(), m_selection.high());
    if (!s.isEmpty())
        body().runsInRange(runs, ranges, s);
    return static_cast<std::int32_t>(runs.size());
}

// With a selection the style or font goes to the selected text, without one to the body's default.
// Callers pass one of the two; given both without a selection, only the style would be applied.
void UIMultiLineEdit::applyToSelection(const FontStyle* style, const FontDesc* font)
{
    const TSelection s(m_selection.low(), m_selection.high());
    std::vector<TRun*> runs;
    std::vector<TSelection> ranges;
    if (selectionRuns(runs, ranges) > 0) {
        if (style)
            m_body->applyTextStyle(s, *style);
        if (font)
            m_body->setFontDescriptor(s, *font);
    } else if (style) {
        m_body->setDefaultTextStyle(*style);
    } else if (font) {
        m_body->setDefaultFontDesc(*font);
    }
    markChanged();
}

int UIMultiLineEdit::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    {
        std::vector<TRun*> runs;
        std::vector<TSelection> ranges;
        // Style and font properties describe the last run of the selection, or the defaults
        // without one. They are tried first, and a count other than 0 means the property was
        // answered.
        const bool selected = selectionRuns(runs, ranges) > 0;
        const FontStyle& style = selected ? runs.back()->getTextStyle() : m_body->getDefaultTextStyle();
        const FontDesc& font = selected ? runs.back()->getFontDescriptor() : m_body->getDefaultFontDesc();
        if (const int n = getFontStyleProperty(d, values, style))
            return n;
        if (const int n = getFontDescProperty(d, values, font))
            return n;
    }
    switch (d->id()) {
    case PropId::Text: {
        TWWString text;
        body().getTextWithBreaks(text, true);
        return values.addOne(d, IVariant(UISingleLineEdit::narrow1252Text(text.view())));
    }
    case PropId::Version:
        return values.addOne(d, IVariant(m_version));
    case PropId::NextWord:
        return values.addOne(d, IVariant(m_highlightedWord + 1));
    case PropId::PrevWord:
        return values.addOne(d, IVariant(std::max(m_highlightedWord - 1, 0)));
    // Answers four values for one property, in the order left, top, right, bottom, with fractions
    // cut off.
    case PropId::GetDimensionsOfWord: {
        FRect r;
        TSelection range(0, 0);
        TWWString word;
        if (m_highlightedWord > 0 && body().getWord(m_highlightedWord, word, range))
            m_body->selectionRect(m_scrollOrigin, range, r);
        values.addOne(d, IVariant(static_cast<std::int32_t>(r.left)));
        values.addOne(d, IVariant(static_cast<std::int32_t>(r.top)));
        values.addOne(d, IVariant(static_cast<std::int32_t>(r.right)));
        return values.addOne(d, IVariant(static_cast<std::int32_t>(r.bottom)));
    }
    case PropId::HiLiteWord:
        return values.addOne(d, IVariant(m_highlightedWord));
    case PropId::AutoHLScroll:
        return values.addOne(d, IVariant(m_autoHLScroll));
    case PropId::ControlBackgroundTransparent:
        return values.addOne(d, IVariant(m_bgTransparent));
    case PropId::ControlBGColor:
        return values.addOne(d, IVariant(colorToString(m_controlBGColor)));
    case PropId::IgnoreHLBGColor:
        return values.addOne(d, IVariant(m_ignoreHLBGColor));
    case PropId::IgnoreHLTextColor:
        return values.addOne(d, IVariant(m_ignoreHLTextColor));
    case PropId::TrackWordClicks:
        return values.addOne(d, IVariant(m_trackWordClicks));
    case PropId::AcceptCursor:
        return values.addOne(d, IVariant(m_acceptCursor));
    case PropId::Prefilter:
        return values.addOne(d, IVariant(m_prefilter));
    case PropId::EditDirections:
        return values.addOne(d, IVariant(UISingleLineEdit::narrow1252Text(m_editDirections.view())));
    case PropId::TabSizeSpaces:
        return values.addOne(d, IVariant(m_tabSize));
    case PropId::MinLines:
        return values.addOne(d, IVariant(m_minLines));
    case PropId::MaxLines:
        return values.addOne(d, IVariant(m_maxLines));
    case PropId::AllowScalingAndRotation:
        return values.addOne(d, IVariant(allowScalingAndRotation()));
    default:
        return IEditControl::GetProperty(d, values, flags);
    }
}

int UIMultiLineEdit::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    {
        std::vector<TRun*> runs;
        std::vector<TSelection> ranges;
        const bool selected = selectionRuns(runs, ranges) > 0;
        // A copy of the last selected run's style is changed in one property and then applied
        // whole, so the rest of a mixed selection is given that run's other style values too.
        FontStyle style = selected ? runs.back()->getTextStyle() : m_body->getDefaultTextStyle();
        if (const int n = setFontStyleProperty(cursor, end, style)) {
            applyToSelection(&style, nullptr);
            return n;
        }
        FontDesc font = selected ? runs.back()->getFontDescriptor() : m_body->getDefaultFontDesc();
        if (const int n = setFontDescProperty(cursor, end, font)) {
            applyToSelection(nullptr, &font);
            return n;
        }
    }
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::Text:
        setText(UISingleLineEdit::widen1252Text(value.toString()));
        break;
    case PropId::ScrollVert:
        if (const std::int32_t n = value.toInt(); n != 0 && scrollBar())
            setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y + n), true);
        break;
    // Accepted without effect, since changing the version would call for another kind of body; the
    // cursor still moves on to the next value.
    case PropId::Version:
        break;
    case PropId::NextWord:
        if (value.type() == IVariant::TString) {
            // An empty string advances only from the last word, where the step finds no further
            // word and so clears the highlight.
            if (!value.toString().empty() || m_highlightedWord == body().wordCount())
                highlightWord(m_highlightedWord + 1);
        } else {
            highlightWord(m_highlightedWord + 1);
        }
        break;
    case PropId::PrevWord:
        if (m_highlightedWord > 0)
            highlightWord(m_highlightedWord - 1);
        break;
    case PropId::GetDimensionsOfWord:
        break;
    case PropId::HiLiteWord:
        highlightWord(value.toInt());
        break;
    case PropId::AutoHLScroll:
        m_autoHLScroll = value.toBool();
        break;
    case PropId::ControlBackgroundTransparent:
        if (value.toBool() != m_bgTransparent) {
            m_bgTransparent = value.toBool();
            markForRedraw();
            propertyChanged(PropId::ControlBackgroundTransparent);
        }
        break;
    case PropId::ControlBGColor:
        m_controlBGColor = stringToColor(value.toString().view());
        markForRedraw();
        break;
    case PropId::IgnoreHLBGColor:
        m_ignoreHLBGColor = value.toBool();
        break;
    case PropId::IgnoreHLTextColor:
        m_ignoreHLTextColor = value.toBool();
        break;
    case PropId::TrackWordClicks:
        m_trackWordClicks = value.toBool();
        break;
    case PropId::AcceptCursor:
        setAcceptCursor(value.toBool());
        break;
    case PropId::Prefilter:
        m_prefilter = value.toBool();
        break;
    case PropId::EditDirections:
        setEditDirections(UISingleLineEdit::widen1252Text(value.toString()));
        break;
    case PropId::TabSizeSpaces:
        if (value.toInt() != m_tabSize) {
            m_tabSize = value.toInt();
            markChanged();
        }
        break;
    case PropId::MinLines:
        m_minLines = value.toInt();
        break;
    case PropId::MaxLines:
        m_maxLines = value.toInt();
        break;
    case PropId::AllowScalingAndRotation:
        setAllowScalingAndRotation(value.toBool());
        break;
    default:
        return IEditControl::SetProperty(cursor, end);
    }
    // Steps over the single value used by the cases above. The font helpers and the base class
    // return earlier and receive the cursor by reference.
    ++cursor;
    return 1;
}

bool UIMultiLineEdit::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool UIMultiLineEdit::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

void UIMultiLineEdit::setEditDirections(const TWWString& text)
{
    if (text == m_editDirections)
        return;
    m_editDirections = text;
    // The hint is measured during layout, so new text needs another pass before it can be drawn.
    markChanged();
    propertyChanged(PropId::EditDirections);
}

// The option decides how getTransformedBounds sizes the box and whether Draw uses the full
// transform, so both the layout and the picture have to be renewed.
void UIMultiLineEdit::setAllowScalingAndRotation(bool on)
{
    if (on == allowScalingAndRotation())
        return;
    m_options = static_cast<std::uint16_t>(on ? (m_options | kAllowScaling) : (m_options & ~kAllowScaling));
    invalidateLayout();
    markForRedraw();
    propertyChanged(PropId::AllowScalingAndRotation);
}

} // namespace TW
