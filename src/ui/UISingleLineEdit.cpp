/*
 * Implements a one-line text field of the scene graph, with a length limit, forced upper or lower
 * case, password masking and a grey prompt for an empty field. Input enters through HandleEvent,
 * which passes keys, characters and drags to handlers that change m_text, m_caret and m_selection.
 * Drawing, hit testing and caret placement first go through refreshLayout, which lays out the real
 * text, the prompt and the password mask again while m_layoutDirty is set. Horizontal scrolling is
 * a character index, m_scrollOrigin, that caret placement adjusts. The text is held as UTF-16,
 * while typed characters, the clipboard and the password character property pass through code page
 * 1252.
 */
#include "ui/UISingleLineEdit.h"

#include "foundation/Storage.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/IArtistCommune.h"
#include "richtext/TextRenderContext.h"
#include "foundation/UString.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneEvents.h"
#include "ui/UIComponents.h"

#include <algorithm>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <wctype.h>

namespace TW {

namespace {

// Record versions of the single-line edit.
constexpr std::uint32_t kSleTransparentKept = 0x90004;
// Compared with "greater than", unlike the two other versions: a record of exactly 0x90018 still
// has no prompt text to read.
constexpr std::uint32_t kSleDirectionsAfter = 0x90018;
constexpr std::uint32_t kSleScalingOption = 0x90027;

// Key codes of ButtonDown events, used in onKeyDown. In a Character event the same numbers are
// printable characters (39 is an apostrophe, 46 a full stop), so onChar must not test for them.
constexpr std::int32_t kKeyEnd = 35, kKeyHome = 36, kKeyLeft = 37, kKeyRight = 39, kKeyDelete = 46;

// The upper half of code page 1252 from 0x80 to 0x9F; 0 where the page has no character.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Case mapping by the wide-character rules of a UTF-8 locale, whatever LC_ALL says.
locale_t utf8Locale()
{
    // Created once on first use and kept for the life of the process, because a locale object is
    // too costly to build for each character.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        // Where the system has no C.UTF-8, the plain C locale takes over, and then only the ASCII
        // letters change case.
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

} // namespace

ISceneGNode* makeSingleLineEdit()
{
    return new UISingleLineEdit();
}

// Bytes outside 0x80 to 0x9F have the same number in Unicode and pass unchanged; the rest go
// through the table, so 0x80 becomes U+20AC. A byte without a character keeps its own value: 0x81
// becomes U+0081.
char16_t UISingleLineEdit::widen1252(unsigned char c)
{
    if (c >= 0x80 && c < 0xA0)
        return kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
    return static_cast<char16_t>(c);
}

// Searches the table backwards: U+20AC is found at index 0 and gives 0x80. The zero entries cannot
// match, since a zero character has already returned as ASCII. What the page lacks becomes '?',
// and that includes U+0081, so the five bytes without a character do not survive a round trip
// through widen1252.
char UISingleLineEdit::narrow1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c < 0x100))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Sets the defaults of a new field: 200 by 25, Arial 14, a tab stop, scaling allowed. Font and
// style are fetched, changed and set back whole, so the fields not named here keep the defaults of
// m_text.
UISingleLineEdit::UISingleLineEdit(const char* name) : IEditControl(name)
{
    m_autoHLTextColor = 0xFFFFFFFFu;
    m_autoHLBGColor = 0xFF000000u;
    m_baseflags |= ComponentFlag::TabStop;
    m_sizeTo = m_savedSizeTo = ComponentSizeTo::None;
    m_lockDimensions = 2;
    m_lockPosition = 0;
    m_options |= kAllowScaling;
    FontDesc font = m_text.getFontDescriptor();
    font.face = "Arial";
    font.pointSize = 14;
    m_text.setFontDescriptor(font);
    FontStyle style = m_text.getTextStyle();
    style.horzAlignment = style.vertAlignment = 0;
    m_text.setTextStyle(style);
    UIScreenComponent::setRect(FRect{0.0f, 0.0f, 200.0f, 25.0f}, true);
    // Taken after setRect, so that the text rectangle starts out equal to the bounds;
    // onSizeChanged and moveBy keep the two equal later.
    m_textRect = getBounds();
}

// MNotificationSender is default constructed rather than copied, so the copy takes over nothing
// from the sender part of the original. Children are not handled here either; Clone adds them.
UISingleLineEdit::UISingleLineEdit(const UISingleLineEdit& other)
    : IEditControl(other), MNotificationSender(), m_sleFlags(other.m_sleFlags), m_maxChars(other.m_maxChars),
      m_readOnly(other.m_readOnly), m_text(other.m_text), m_directionsText(other.m_directionsText),
      m_maskText(other.m_maskText), m_textRect(other.m_textRect), m_editDirections(other.m_editDirections),
      m_asPassword(other.m_asPassword), m_passwordChar(other.m_passwordChar)
{
}

// The runtime may still name this edit as owner of the text cursor. Releasing it here keeps the
// runtime from holding a pointer to a destroyed object; the runtime itself may already be gone,
// hence the null test.
UISingleLineEdit::~UISingleLineEdit()
{
    if (IRuntime* rt = theRuntime(); rt && rt->getTextCursorOwner() == this)
        rt->releaseTextCursor(this);
}

const ISceneGNodeClassDescription* UISingleLineEdit::GetClassDescription() const
{
    return &nodeClassDescription(NodeClass::UISingleLineEdit);
}

ISceneGNode* UISingleLineEdit::Clone() const
{
    // The unique_ptr frees the half-built copy if cloning a child throws. Once released, the copy
    // belongs to the caller.
    auto copy = std::make_unique<UISingleLineEdit>(*this);
    cloneChildrenInto(copy.get());
    return copy.release();
}

void UISingleLineEdit::accept(IVisitor& visitor)
{
    visitor.visitSingleLineEdit(this);
}

void UISingleLineEdit::Dump(int indent)
{
    // A negative indent counts as zero; cast directly to size_t it would ask for an enormous
    // string.
    const TWString pad(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
    debugTracef("%s SC '%s' [%s] maxChars=%d", pad.c_str(), GetClassDescription()->name(), m_name.c_str(),
                m_maxChars);
}

// --- Record.

void UISingleLineEdit::registerStrings(INodeRecordFile& file)
{
    IEditControl::registerStrings(file);
    file.addFont(m_text.getFontDescriptor());
    file.addStyle(m_text.getTextStyle());
}

// The order and the types written here are the record format, and Read takes the fields back in
// the same order. A new field goes at the end, with a version test in Read, or older records can
// no longer be read.
void UISingleLineEdit::Write(INodeRecordFile& file, Storage& storage)
{
    IEditControl::Write(file, storage);
    storage.writeCompactUInt(static_cast<std::uint32_t>(m_sleFlags));
    storage.writeCompactInt(m_maxChars);
    storage.writeBool(isReadOnly());
    storage.writeBool(m_asPassword);
    storage << static_cast<unsigned short>(m_passwordChar);
    m_text.Write(file, storage);
    storage << m_editDirections;
}

// Mirrors Write field by field and then adapts older records by their format version. The version
// tests stand after the shared fields, because those are present whatever the version.
void UISingleLineEdit::Read(INodeRecordFile& file, Storage& storage)
{
    IEditControl::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    m_sleFlags = static_cast<std::int32_t>(storage.readCompactUInt());
    m_maxChars = storage.readCompactInt();
    setReadOnly(storage.readBool());
    m_asPassword = storage.readBool();
    // The character is stored as an unsigned short, so it is read into one and then converted.
    unsigned short mask = 0;
    storage >> mask;
    m_passwordChar = static_cast<char16_t>(mask);
    m_text.Read(file, storage);
    markChanged();
    // Records below this version get an opaque background, whatever the style just read says.
    // Going through setFontStyle also reports the change of the property.
    if (version < kSleTransparentKept) {
        FontStyle style = m_text.getTextStyle();
        style.transparent = false;
        setFontStyle(style);
    }
    if (version > kSleDirectionsAfter) {
        TWWString directions;
        storage >> directions;
        setEditDirections(directions);
    }
    // The constructor switches scaling on, so records older than the option have to switch it off
    // here to stay upright.
    if (version < kSleScalingOption)
        m_options = static_cast<std::uint16_t>(m_options & ~kAllowScaling);
}

// Restores the locks and the alignment to what the constructor gives them. The text, the limit,
// the case flags and the password settings are not touched at this level.
void UISingleLineEdit::Reset()
{
    IEditControl::Reset();
    m_lockDimensions = 2;
    m_lockPosition = 0;
    FontStyle style = m_text.getTextStyle();
    style.horzAlignment = style.vertAlignment = 0;
    m_text.setTextStyle(style);
}

// --- The editing interface.

void UISingleLineEdit::setFontDesc(const FontDesc& font)
{
    m_text.setFontDescriptor(font);
    markChanged();
    // The height follows the font.
    refreshLayout();
    // Reads the height that refreshLayout has just measured with the new font, so the order
    // matters. A text height of 16 gives a control 18 high; the width stays.
    resizeUnlocked(getWidth(), static_cast<float>(m_text.getHeight() + 2));
}

// Clears both locks while setDims runs, since the constructor locks the dimensions of every edit,
// and then puts back the values found on entry. With the locks left at zero, the edit would stay
// unlocked after its first automatic resize.
void UISingleLineEdit::resizeUnlocked(float width, float height)
{
    const std::int32_t lockPosition = m_lockPosition, lockDimensions = m_lockDimensions;
    m_lockPosition = m_lockDimensions = 0;
    setDims(width, height, false);
    m_lockPosition = lockPosition;
    m_lockDimensions = lockDimensions;
}

// Measures a throwaway text of the same font and style in a rectangle so large that its edges do
// not limit the width. An empty text is measured as "X" to get a height. Fewer than two characters
// give a fixed width of 30, so the control becomes 32 wide; a text measuring 80 by 16 gives 82 by
// 18.
void UISingleLineEdit::sizeToText(const TWWString& text)
{
    TText probe(text.empty() ? TWWString(u"X") : text);
    probe.setFontDescriptor(m_text.getFontDescriptor());
    probe.setTextStyle(m_text.getTextStyle());
    TLayoutParams params;
    params.right = 100000.0f;
    params.bottom = 100000.0f;
    probe.measure(params);
    const float width = text.size() < 2 ? 30.0f : static_cast<float>(probe.getWidth());
    resizeUnlocked(width + 2.0f, static_cast<float>(probe.getHeight() + 2));
}

// For this control, sizing to children means sizing to its own text, so the base class handles
// only the switching off. Switching on a second time returns early and does not measure again.
void UISingleLineEdit::setSizeToChildren(bool on)
{
    if (!on) {
        IEditControl::setSizeToChildren(false);
        return;
    }
    if (m_sizeTo == ComponentSizeTo::Children)
        return;
    m_sizeTo = ComponentSizeTo::Children;
    TWWString text;
    m_text.getText(text);
    sizeToText(text);
    invalidateLayout();
    propertyChanged(PropId::SizeTo);
    propertyChanged(PropId::SizeToChildren);
}

void UISingleLineEdit::setFontStyle(const FontStyle& style)
{
    // A copy, not a reference: setTextStyle overwrites the style held by m_text, and the
    // comparisons below need the old values to report only the properties that differ.
    const FontStyle before = m_text.getTextStyle();
    m_text.setTextStyle(style);
    markChanged();
    if (before.backgroundColour != style.backgroundColour)
        propertyChanged(PropId::BG);
    if (before.textColour != style.textColour)
        propertyChanged(PropId::FG);
    if (before.transparent != style.transparent)
        propertyChanged(PropId::Transparent);
}

// Text beyond the new limit is cut off at the end: with "abcdef" and a count of 4, positions 4 to
// 6 go and a caret at 6 moves to 4. A negative count empties the text, although m_maxChars keeps
// the number as given.
void UISingleLineEdit::setMaxChars(std::int32_t count)
{
    m_maxChars = count;
    const std::int32_t limit = std::max(0, count);
    if (getLength() > limit) {
        m_text.deleteRange(TSelection(limit, getLength()));
        markChanged();
        if (m_caret.x > getLength())
            setCaret(TCursor(getLength()));
    }
}

void UISingleLineEdit::setFlags(std::int32_t flags)
{
    // Upper and lower case together contradict each other, so both are dropped and the text keeps
    // its case.
    if ((flags & FlagUpper) && (flags & FlagLower))
        flags &= ~(FlagUpper | FlagLower);
    m_sleFlags = flags;
}

// Keeps the caret between 0 and the text length, both included. A caret left of the first visible
// character pulls the scroll origin back to it; scrolling the other way needs measured text and is
// left to caretPlace. The selection is not changed, so callers set or collapse it themselves.
void UISingleLineEdit::setCaret(const TCursor& caret)
{
    m_caret = TCursor(std::clamp(caret.x, 0, getLength()), caret.y);
    if (m_caret.x < m_scrollOrigin.x)
        setScrollOrigin(m_caret, true);
    markForRedraw();
}

// An origin past the end of the text is ignored and the old one stays. The second argument has no
// effect here.
void UISingleLineEdit::setScrollOrigin(const TCursor& origin, bool)
{
    if (origin.x <= getLength())
        m_scrollOrigin = origin;
}

// Maps one character to one character, so the length of a text never changes. paste relies on this
// when it counts characters for the limit and the caret.
char16_t UISingleLineEdit::cased(char16_t c) const
{
    if (m_sleFlags & FlagUpper)
        return static_cast<char16_t>(towupper_l(static_cast<wint_t>(c), utf8Locale()));
    if (m_sleFlags & FlagLower)
        return static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), utf8Locale()));
    return c;
}

// m_maxChars is not checked here; paste does so before it calls. With sizing to children on, the
// control is sized to the inserted text alone, which is the whole text when the range covers
// everything.
void UISingleLineEdit::replaceRange(const TWWString& text, const TSelection& range)
{
    TWWString put = text;
    for (char16_t& c : put)
        c = cased(c);
    if (m_sizeTo == ComponentSizeTo::Children)
        sizeToText(put);
    if (m_text.replaceRange(range, put))
        markChanged();
    // Selection and scroll origin refer to positions in the old text, so they go back to the start
    // before setCaret compares the new caret with the origin.
    m_selection.set(0, 0);
    m_scrollOrigin = TCursor();
    setCaret(TCursor(static_cast<std::int32_t>(put.size())));
    propertyChanged(PropId::Text);
    textChanged();
}

// Inserts at the caret but leaves m_caret where it was, in front of the new text. Unlike
// replaceRange it reports a change only when something was inserted, and it does not check
// m_maxChars.
void UISingleLineEdit::insertText(const TWWString& text)
{
    TWWString put = text;
    for (char16_t& c : put)
        c = cased(c);
    if (!put.empty() && m_text.insertText(m_caret, put)) {
        markChanged();
        propertyChanged(PropId::Text);
        textChanged();
    }
}

void UISingleLineEdit::getRangeText(TWWString& out, const TSelection& range) const
{
    // Cleared first, so an empty range gives an empty string and not what the caller had in it.
    out.clear();
    if (!range.isEmpty())
        m_text.getRangeText(out, range);
}

namespace {
// The caret and caret point last placed, shared by every single-line edit.
TCursor g_sleLastCaret(-1, -1);
// One pair is enough for all edits, because updateCaretDisplay uses it only for the edit that owns
// the text cursor. The starting caret of -1 equals no caret that setCaret stores, so the first
// placement is not skipped.
FloatPoint g_sleLastCaretPoint{0.0f, 0.0f};
} // namespace

// With scaling off, the field keeps its size and stays upright, and only its centre follows the
// transform. For a rectangle 0, 0, 200, 25 scaled by 2, the centre (100, 12.5) moves to (200, 25)
// and the result is 100, 12.5, 300, 37.5.
void UISingleLineEdit::getTransformedBounds(FRect& out, const FRect& rect, const AffineTransform2D& transform) const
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

// A password field is measured on its mask, whose characters have other widths than the real ones.
// The mask has one character for each character of the text, so the same range is valid in both.
FRect UISingleLineEdit::rangeRect(const TSelection& range)
{
    refreshLayout();
    FRect out;
    (m_asPassword ? m_maskText : m_text).getRangeRect(range, out);
    return out;
}

// Asking for the geometry can scroll the text, because caretPlace may move m_scrollOrigin.
void UISingleLineEdit::caretGeometry(FloatPoint& topLeft, float& height)
{
    FRect r;
    caretPlace(m_caret, topLeft, &r);
    height = r.bottom - r.top;
}

// Finds where the caret stands in the text's coordinates and scrolls as a side effect when it
// would lie at or beyond an edge. The optional rect receives the rectangle of the caret's
// character position. A right edge of exactly 0 is returned as 1, so point.x is never 0, a value
// scrollToCaret does not scroll right for.
void UISingleLineEdit::caretPlace(const TCursor& caret, FloatPoint& point, FRect* rect)
{
    refreshLayout();
    TText& shown = m_asPassword ? m_maskText : m_text;
    const FRect b = getBounds();
    FRect r;
    std::int32_t lineHeight = 0;
    shown.charRect(m_scrollOrigin, caret, r, lineHeight);
    // At the left edge with characters scrolled off: up to four of them come back.
    if (m_scrollOrigin.x >= 1 && r.left == b.left) {
        // An origin of 10 becomes 6 and one of 3 becomes 0. The rectangle depends on the origin,
        // so it has to be measured again after each scroll, here and below.
        setScrollOrigin(TCursor(m_scrollOrigin.x - std::min(m_scrollOrigin.x, 4)), true);
        shown.charRect(m_scrollOrigin, caret, r, lineHeight);
    }
    // Past the right edge: from the first position whose characters up to the caret fit.
    if (r.right > b.right) {
        TCursor first;
        shown.firstVisible(first, caret, b);
        setScrollOrigin(first, true);
        shown.charRect(m_scrollOrigin, caret, r, lineHeight);
    }
    if (rect)
        *rect = r;
    // The caret stands at the right edge of the characters before it.
    point = FloatPoint{r.right == 0.0f ? 1.0f : r.right, r.top};
}

// With nothing displayed, the answer is the first visible position. In an empty field the prompt
// is what gets hit, so the result can lie beyond the real text; positionAt clamps it for that
// reason.
bool UISingleLineEdit::hitTest(const FloatPoint& point, TCursor& out, bool whole)
{
    out = TCursor(m_scrollOrigin.x);
    // What is shown is what is hit: the mask's characters have their own widths.
    if (TText* shown = displayText())
        shown->hitTest(m_scrollOrigin, point, out, whole);
    return true;
}

// Drawing and mouse positions share this transform, so a click lands on the character drawn there.
// Without scaling it only shifts the text rectangle's top left corner onto the screen rectangle's:
// with m_textRect.left at -100 and m_screenRect.left at 50 the shift is 150.
AffineTransform2D UISingleLineEdit::textToScreen() const
{
    if (allowScalingAndRotation())
        return cachedTransform();
    return AffineTransform2D::translation(static_cast<float>(m_screenRect.left) - m_textRect.left,
                                          static_cast<float>(m_screenRect.top) - m_textRect.top);
}

// The comparison ignores case, so replacing "Name" by "NAME" keeps the old prompt and reports
// nothing.
void UISingleLineEdit::setEditDirections(const TWWString& text)
{
    auto lower = [](const TWWString& s) {
        TWWString out = s;
        for (char16_t& c : out)
            c = static_cast<char16_t>(towlower_l(static_cast<wint_t>(c), utf8Locale()));
        return out;
    };
    if (lower(text) == lower(m_editDirections))
        return;
    m_editDirections = text;
    markChanged();
    propertyChanged(PropId::EditDirections);
}

void UISingleLineEdit::setAllowScalingAndRotation(bool on)
{
    if (on == allowScalingAndRotation())
        return;
    m_options = static_cast<std::uint16_t>(on ? (m_options | kAllowScaling) : (m_options & ~kAllowScaling));
    // getTransformedBounds and textToScreen take another path after the switch, so bounds computed
    // earlier no longer hold.
    invalidateLayout();
    markForRedraw();
    propertyChanged(PropId::AllowScalingAndRotation);
}

// Calls the script method OnTextChanged on this node. The script may delete the edit, which is why
// HandleEvent looks up its handle again before going on.
void UISingleLineEdit::textChanged()
{
    static const NameAtom method = NameAtomTable::intern("OnTextChanged");
    CallMethod(method, {nodeValue(this)});
}

// --- Focus and input.

void UISingleLineEdit::SetInputEnabled(bool enabled)
{
    IEditControl::SetInputEnabled(enabled);
    // A disabled field gives up the text cursor, since HandleEvent ignores its input from now on.
    if (!enabled)
        if (IRuntime* rt = theRuntime(); rt && rt->getTextCursorOwner() == this)
            rt->releaseTextCursor(this);
}

// The text cursor is taken only by a field that accepts input and edits; a read-only one can have
// the focus without it. Losing the focus does not release the cursor here.
bool UISingleLineEdit::setFocused(bool focused)
{
    IEditControl::setFocused(focused);
    if (focused && isInputEnabled() && !refusesEdits())
        if (IRuntime* rt = theRuntime()) {
            if (auto* cursor = dynamic_cast<UITextCursor*>(rt->GrabTextCursor(this)))
                cursor->setCursorSize(1.0f, static_cast<float>(measureLineHeight()));
            // The text may have become shorter since the caret was set; setting it again clamps it
            // and brings the scroll origin back if needed.
            setCaret(m_caret);
            // The cursor is placed for this edit even where the last one left the same caret.
            g_sleLastCaret = TCursor(-1, -1);
            updateCaretDisplay();
        }
    // Draw highlights a selection only for the owner of the text cursor, so a change of focus can
    // change how the selection looks.
    if (!m_selection.isEmpty())
        markForRedraw();
    return true;
}

std::int32_t UISingleLineEdit::GetCursorType() const
{
    return runMode() == 1 || isInputEnabled() ? 5 : IEditControl::GetCursorType();
}

// In run mode 1 the read-only mark is ignored. Only the keyboard handlers ask this; replaceRange,
// insertText and setMaxChars change a read-only field all the same.
bool UISingleLineEdit::refusesEdits() const
{
    return m_readOnly && runMode() != 1;
}

int UISingleLineEdit::QueryInterface(std::int32_t kind, void** out)
{
    // The class has more than one base, so the cast is needed: the void pointer must hold the
    // address of the IEditControl part, which a caller casts back to.
    if (kind == kQueryEdit) {
        *out = static_cast<IEditControl*>(this);
        return 0;
    }
    return IEditControl::QueryInterface(kind, out);
}

// Runs the handler for the kind of event and then UIScreenComponent's handling, whether or not the
// event was used. The edit itself is the answer when its handler used the event; otherwise the
// base answer passes through, as for Enter and Tab.
ISceneGNode* UISingleLineEdit::HandleEvent(IEvent* event)
{
    if (!isInputEnabled() || !event)
        return nullptr;
    // Taken before the handlers run: afterwards this object may be gone, and the handle can be
    // checked without touching it.
    const std::uint32_t self = NodeHandles::handleOf(this);
    bool handled = false;
    switch (event->kind()) {
    case EventKind::ButtonDown:
        handled = onKeyDown(event);
        break;
    case EventKind::Character:
        handled = onChar(event);
        break;
    case EventKind::InputMethod:
        handled = handleImeEvent(event) != 0;
        break;
    case EventKind::BrowseOver:
        handled = onDrag(event);
        break;
    default:
        break;
    }
    // A script may have deleted the edit.
    if (!NodeHandles::resolve(self))
        return nullptr;
    ISceneGNode* answer = UIScreenComponent::HandleEvent(event);
    return handled ? this : answer;
}

// The left mouse button's virtual-key code.
constexpr int kSleLeftButton = 1;

TCursor UISingleLineEdit::positionAt(std::int32_t x, std::int32_t y)
{
    // The screen point in the text's own coordinates, where it is laid out.
    AffineTransform2D toText;
    // A transform without an inverse, such as a scale of zero, has no matching text position, so
    // the caret stays where it is.
    if (!toText.setToInverse(textToScreen()))
        return m_caret;
    FloatPoint local{static_cast<float>(x), static_cast<float>(y)};
    toText.transformInPlace(local);
    TCursor at;
    hitTest(local, at, false);
    at.x = std::clamp(at.x, 0, getLength());
    return at;
}

// Extends the selection from a fixed anchor while the caret follows the mouse. After a click at 2,
// dragging to 5 selects 2 to 5 with the caret at 5. Dragging on to 1 finds the end at the caret,
// keeps the start 2 as anchor and selects 1 to 2. Moving to 4 then finds the end 2 away from the
// caret and selects 2 to 4.
bool UISingleLineEdit::onDrag(IEvent* event)
{
    // The button is asked of the system now: a hover without it selects nothing.
    if (!event->getAsyncKeyState(kSleLeftButton))
        return false;
    const TCursor at = positionAt(event->x(), event->y());
    if (at == m_caret)
        return true;
    // The anchor is the end of the selection the caret is not at (the click's place).
    const std::int32_t anchor = m_selection.end == m_caret.x ? m_selection.start : m_selection.end;
    setCaret(at);
    m_selection = TSelection(std::min(anchor, at.x), std::max(anchor, at.x));
    markForRedraw();
    return true;
}

// Handles the mouse press, caret movement, Shift selection and Delete; printable keys, Backspace
// and the Ctrl shortcuts arrive in onChar instead. Each path returns true, so HandleEvent answers
// with this edit even for keys that do nothing here.
bool UISingleLineEdit::onKeyDown(IEvent* event)
{
    const std::int32_t key = event->key();
    // Other modifier bits are masked off so that the comparisons below mean one modifier alone.
    // Ctrl and Shift together match none of them and the key is treated as unmodified.
    const std::uint32_t mods = event->modifiers() & (EventModifier::Alt | EventModifier::Shift | EventModifier::Ctrl);
    if (key == 1) {
        const IRect& r = m_screenRect;
        // The right and bottom edges lie outside. A press outside the rectangle moves nothing but
        // still counts as handled.
        if (event->x() >= r.left && event->x() < r.right && event->y() >= r.top && event->y() < r.bottom) {
            // The caret moves first and the selection collapses afterwards, which gives onDrag its
            // anchor at the clicked place.
            setCaret(positionAt(event->x(), event->y()));
            collapseSelection();
            if (IRuntime* rt = theRuntime(); rt && rt->getTextCursorOwner() == this) {
                OnscreenKeyboard& keyboard = rt->onscreenKeyboard();
                if (keyboard.isAvailable() && !keyboard.isShown())
                    keyboard.show(key);
            }
        }
        return true;
    }
    // The signed number of characters the key moves the caret: with 8 characters and the caret at
    // 3, End gives 5 and Home gives -3. Other keys give 0.
    auto delta = [&]() -> std::int32_t {
        switch (key) {
        case kKeyEnd:
            return getLength() - m_caret.x;
        case kKeyHome:
            return -m_caret.x;
        case kKeyLeft:
            return -1;
        case kKeyRight:
            return 1;
        default:
            return 0;
        }
    };
    const bool moveKey = key == kKeyEnd || key == kKeyHome || key == kKeyLeft || key == kKeyRight;
    if (mods == EventModifier::Shift) {
        // extendSelection runs while m_caret still holds the old place; the caret is moved on a
        // copy and stored afterwards.
        const std::int32_t d = delta();
        extendSelection(d);
        TCursor c = m_caret;
        moveCursor(c, d);
        if (moveKey)
            setCaret(c);
        return true;
    }
    // Swallowed here, because the shortcuts with Ctrl are carried out in onChar.
    if (mods == EventModifier::Alt || mods == EventModifier::Ctrl)
        return true;
    if (moveKey) {
        // Moves a copy and stores it through setCaret, whose clamping keeps Left at position 0 and
        // Right at the end of the text in place.
        TCursor c = m_caret;
        moveCursor(c, delta());
        collapseSelection();
        setCaret(c);
        collapseSelection();
        return true;
    }
    if (key == kKeyDelete && !refusesEdits()) {
        TCursor c = m_caret;
        bool deleted = false;
        if (m_selection.isEmpty()) {
            if (c.x < getLength())
                deleted = m_text.deleteRange(TSelection(c.x, c.x + 1));
        } else {
            // Taken before deleteSelection, which empties the selection.
            const std::int32_t length = m_selection.high() - m_selection.low();
            deleted = deleteSelection(c);
            // Shifts the view by the removed characters so that the remaining text stays in sight:
            // an origin of 10 with 4 characters deleted becomes 6. An origin not greater than the
            // length stays, and setCaret lowers it if the caret ends up before it.
            if (m_scrollOrigin.x > 0 && m_scrollOrigin.x > length)
                m_scrollOrigin.x -= length;
        }
        collapseSelection();
        // Delete at the end of the text removes nothing, and then no change is reported.
        if (deleted) {
            markChanged();
            setCaret(c);
            collapseSelection();
            textChanged();
        }
    }
    return true;
}

// Works on the caller's caret, not on m_caret, so the caller has to store it and report the
// change. With 2 to 5 selected, a caret at 5 moves to 2, while one already at 2 stays. An empty
// selection returns false and leaves everything as it is.
bool UISingleLineEdit::deleteSelection(TCursor& caret)
{
    const std::int32_t low = m_selection.low(), high = m_selection.high();
    if (low == high)
        return false;
    const bool deleted = m_text.deleteRange(TSelection(low, high));
    if (caret.x == high)
        caret.x -= high - low;
    m_selection.set(caret.x, caret.x);
    return deleted;
}

// For a password field the clipboard receives an empty string instead of the text. Characters
// outside code page 1252 are copied as '?'.
void UISingleLineEdit::copySelection()
{
    TWWString selected;
    getRangeText(selected, TSelection(m_selection.low(), m_selection.high()));
    setClipboardText(m_asPassword ? TWString() : UISingleLineEdit::narrow1252Text(selected.view()));
}

// Changes the caller's caret and inserts as much of the clipboard as m_maxChars permits. With a
// limit of 10 and 6 characters present, pasting 3 gives 9 and goes in whole. Pasting 6 fails the
// first test, finds room for 4 and inserts the first 4.
void UISingleLineEdit::paste(TCursor& caret)
{
    TWString clip;
    if (!getClipboardText(clip) || clip.empty())
        return;
    TWWString text = UISingleLineEdit::widen1252Text(clip);
    for (char16_t& c : text)
        c = cased(c);
    const auto n = static_cast<std::int32_t>(text.size());
    const std::int32_t length = getLength();
    const std::int32_t selected = m_selection.high() - m_selection.low();
    if (n + length - selected < m_maxChars) {
        if (selected == 0) {
            if (m_text.insertText(caret, text))
                markChanged();
            caret.x += n;
        } else {
            // replaceRange leaves the caret after the text's length, not after the
            // pasted characters; the user's caret goes where the paste ended.
            const std::int32_t low = m_selection.low();
            replaceRange(text, TSelection(low, m_selection.high()));
            caret = TCursor(low + n);
        }
        return;
    }
    if (selected == 0) {
        // The first test failed, so the clipboard holds at least this many characters; substr
        // therefore returns exactly room of them, and adding room to the caret is right.
        const std::int32_t room = m_maxChars - length;
        if (room < 1) {
            beep();
            notify(maxSizeAtom());
            return;
        }
        if (m_text.insertText(caret, text.substr(0, static_cast<std::size_t>(room))))
            markChanged();
        caret.x += room;
        return;
    }
    // When the paste is too long, the selection is replaced by equally many characters, so the
    // length stays the same: with a limit of 10, 9 characters and 3 of them selected, pasting 6
    // inserts the first 3.
    deleteSelection(caret);
    if (m_text.insertText(caret, text.substr(0, static_cast<std::size_t>(selected))))
        markChanged();
    caret.x += selected;
}

// The branches below edit m_text and the local caret c. The comparison at the end decides whether
// anything changed, and only then is the caret stored and the change reported. Escape does
// nothing.
bool UISingleLineEdit::onChar(IEvent* event)
{
    // Only the low byte counts; it is a character of code page 1252 and is widened before it
    // enters the text.
    const auto code = static_cast<unsigned char>(event->key() & 0xFF);
    const std::uint32_t mods = event->modifiers() & (EventModifier::Alt | EventModifier::Ctrl);
    if (code == 9)
        return onTab();
    if (code == 13)
        return onEnter();
    const std::int32_t lengthBefore = getLength();
    TWWString before;
    m_text.getText(before);
    TCursor c = m_caret;
    if (code == 8) {
        if (!refusesEdits()) {
            if (!m_selection.isEmpty()) {
                deleteSelection(c);
            } else if (c.x > 0 && m_text.deleteRange(TSelection(c.x - 1, c.x))) {
                --c.x;
            }
        }
    } else if (code == 27) {
    } else if (code == 127) {
        debugTracef("DELETE KEY: %d", 127);
    } else if (refusesEdits()) {
    } else if (mods != 0) {
        if (mods == EventModifier::Ctrl) {
            // Each shortcut is accepted as a letter or as the control code that Ctrl produces,
            // which is the letter's place in the alphabet: 3 for C, 22 for V, 1 for A and 24 for
            // X.
            if (code == 'C' || code == 'c' || code == 3) {
                copySelection();
            } else if (code == 'V' || code == 'v' || code == 22) {
                paste(c);
            } else if (code == 'A' || code == 'a' || code == 1) {
                // Select all, as every text field does: what is typed next replaces the whole text.
                setCaret(TCursor(lengthBefore, 0));
                setSelection(TSelection(0, lengthBefore));
                // Returns at once, because the collapseSelection after the branches would undo the
                // selection just made.
                return true;
            } else if (code == 'X' || code == 'x' || code == 24) {
                // Cutting from a password field empties the clipboard and leaves the text alone.
                if (m_asPassword) {
                    setClipboardText(TWString());
                } else {
                    copySelection();
                    IEvent del(EventKind::ButtonDown, kKeyDelete, 0, false, event->x(), event->y());
                    onKeyDown(&del);
                    // onKeyDown has already moved m_caret, so the copy made at the start of this
                    // method is out of date.
                    c = m_caret;
                }
            }
        }
    } else if (lengthBefore - (m_selection.high() - m_selection.low()) < m_maxChars) {
        // A character typed over a selection takes its place: only a field that stays full refuses it.
        deleteSelection(c);
        // The test above counts the selection as already gone. With a limit of 5, a full field
        // with 2 characters selected counts 3 and accepts the key; with nothing selected it counts
        // 5, and only the notification is sent.
        if (m_text.insertChar(c, cased(widen1252(code))))
            ++c.x;
    } else {
        notify(maxSizeAtom());
    }
    collapseSelection();
    TWWString after;
    m_text.getText(after);
    if (after != before) {
        markChanged();
        setCaret(c);
        collapseSelection();
        textChanged();
    }
    return true;
}

// Hides the on-screen keyboard if this edit owns the text cursor, then notifies in either case.
// The result is false, so HandleEvent passes on the base class's answer and the event is not taken
// as used up.
bool UISingleLineEdit::onEnter()
{
    if (IRuntime* rt = theRuntime(); rt && rt->getTextCursorOwner() == this) {
        OnscreenKeyboard& keyboard = rt->onscreenKeyboard();
        if (keyboard.isAvailable() && keyboard.isShown())
            keyboard.hide();
    }
    notify(keyEnterAtom());
    return false;
}

bool UISingleLineEdit::onTab()
{
    // No tab character enters the text. As with Enter, returning false leaves the answer to the
    // base class.
    notify(keyTabAtom());
    return false;
}

// --- Properties.

int UISingleLineEdit::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    // A null descriptor is treated as id 0 instead of being dereferenced, and the base class
    // decides what to do with it.
    switch (d ? d->id() : 0) {
    case PropId::Text: {
        TWWString text;
        getText(text);
        return values.addOne(d, IVariant(UString::toUtf8(text)));
    }
    case PropId::AsPassword:
        return values.addOne(d, IVariant(m_asPassword));
    case PropId::PasswordChar:
        // A character property is 8-bit: code page 1252, as the keys and the clipboard.
        return values.addOne(d, IVariant(narrow1252(m_passwordChar)));
    case PropId::SLEFlags:
        return values.addOne(d, IVariant(m_sleFlags));
    case PropId::EditDirections:
        return values.addOne(d, IVariant(UString::toUtf8(m_editDirections)));
    case PropId::AllowScalingAndRotation:
        return values.addOne(d, IVariant(allowScalingAndRotation()));
    default:
        return IEditControl::GetProperty(d, values, flags);
    }
}

// Takes one value from the list: the cursor moves past it and 1 is returned. At the end of the
// list, or without a descriptor, the result is 0 and the cursor stays. Properties not known here
// go to the base class, which receives the cursor unmoved.
int UISingleLineEdit::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::Text:
        setText(UString::toUtf16(value.toString()));
        break;
    case PropId::AsPassword:
        // refreshLayout builds the mask only while this is set, so a change has to be followed by
        // a new layout.
        m_asPassword = value.toBool();
        markChanged();
        break;
    case PropId::PasswordChar:
        m_passwordChar = widen1252(static_cast<unsigned char>(value.toChar()));
        markChanged();
        break;
    case PropId::SLEFlags:
        setFlags(value.toInt());
        break;
    case PropId::EditDirections:
        setEditDirections(UString::toUtf16(value.toString()));
        break;
    case PropId::AllowScalingAndRotation:
        setAllowScalingAndRotation(value.toBool());
        break;
    default:
        return IEditControl::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

bool UISingleLineEdit::GetPropertiesByName(VDictionary& values, bool all)
{
    getPropertiesByName(GetClassDescription()->properties(), values, all);
    return true;
}

bool UISingleLineEdit::SetPropertiesByName(const VDictionary& values)
{
    setPropertiesByName(GetClassDescription()->properties(), values);
    return true;
}

// --- Layout, caret and drawing.

void UISingleLineEdit::onSizeChanged(float width, float height)
{
    IEditControl::onSizeChanged(width, height);
    // refreshLayout places the text inside m_textRect, so the rectangle must follow the bounds
    // after each change of size, and likewise after a move.
    m_textRect = getBounds();
    markChanged();
}

void UISingleLineEdit::moveBy(float dx, float dy, bool force)
{
    IEditControl::moveBy(dx, dy, force);
    m_textRect = getBounds();
    markChanged();
}

// Must run before anything reads positions or sizes from the texts. It returns at once when
// nothing changed, so callers can call it freely. The three texts share one rectangle and one
// starting point, which lets the others stand in for m_text on screen.
void UISingleLineEdit::refreshLayout()
{
    if (!m_layoutDirty)
        return;
    TLayoutParams params;
    params.left = m_textRect.left;
    params.top = m_textRect.top;
    params.right = m_textRect.right;
    params.bottom = m_textRect.bottom;
    const FloatPoint at{m_textRect.left, m_textRect.top};
    auto place = [&](TText& run) {
        run.clearBounds();
        run.measure(params);
        run.setPosition(at);
    };
    place(m_text);
    if (!m_editDirections.empty()) {
        // The prompt takes the field's current font and style each time, with one more font flag
        // and a grey colour, so it follows a change of font.
        m_directionsText.setText(m_editDirections);
        FontDesc font = m_text.getFontDescriptor();
        font.flags = static_cast<std::uint8_t>(font.flags | 2);
        m_directionsText.setFontDescriptor(font);
        FontStyle style = m_text.getTextStyle();
        style.textColour = 0xFFB2B2B2u;
        m_directionsText.setTextStyle(style);
        place(m_directionsText);
    }
    if (m_asPassword) {
        // One mask character for each real one, so caret, selection and scroll positions mean the
        // same in both texts.
        m_maskText.setText(TWWString(static_cast<std::size_t>(getLength()), m_passwordChar));
        m_maskText.setFontDescriptor(m_text.getFontDescriptor());
        m_maskText.setTextStyle(m_text.getTextStyle());
        place(m_maskText);
    }
    m_layoutDirty = false;
}

// Chooses the text to draw and to hit. An empty field shows the prompt if there is one. Without a
// prompt, an empty password field gives null, which callers must test for, while a plain field
// gives its own empty text.
TText* UISingleLineEdit::displayText()
{
    refreshLayout();
    if (m_asPassword) {
        if (m_maskText.length() != 0)
            return &m_maskText;
        return m_editDirections.empty() ? nullptr : &m_directionsText;
    }
    if (m_text.length() != 0 || m_editDirections.empty())
        return &m_text;
    return &m_directionsText;
}

// Measures a sample letter rather than the content, so an empty field has a caret height too.
// Adding 0.5 before the cast rounds to the nearest whole number.
std::int32_t UISingleLineEdit::measureLineHeight()
{
    TText probe(u"I");
    probe.setFontDescriptor(m_text.getFontDescriptor());
    probe.setTextStyle(m_text.getTextStyle());
    TLayoutParams params;
    params.right = 1000.0f;
    params.bottom = 1000.0f;
    probe.measure(params);
    return static_cast<std::int32_t>(static_cast<float>(probe.getHeight()) + 0.5f);
}

// Called on each Update, but moves the cursor only when something changed. The point is compared
// as well as the caret, because scrolling or moving the field shifts the point while the caret
// index stays the same.
void UISingleLineEdit::updateCaretDisplay()
{
    IRuntime* rt = theRuntime();
    if (!rt || rt->getTextCursorOwner() != this)
        return;
    FloatPoint point;
    caretPlace(m_caret, point, nullptr);
    if (m_caret == g_sleLastCaret && point.x == g_sleLastCaretPoint.x && point.y == g_sleLastCaretPoint.y)
        return;
    g_sleLastCaret = m_caret;
    g_sleLastCaretPoint = point;
    scrollToCaret(point);
}

void UISingleLineEdit::scrollToCaret(const FloatPoint& point)
{
    IRuntime* rt = theRuntime();
    const FRect b = getBounds();
    // One character of scrolling per change of the caret's place until it is inside.
    if (point.x != 0.0f && point.x >= b.right && m_scrollOrigin.x < getLength())
        setScrollOrigin(TCursor(m_scrollOrigin.x + 1), true);
    else if (m_scrollOrigin.x > 0 && point.x <= b.left)
        setScrollOrigin(TCursor(m_scrollOrigin.x - 1), true);
    if (auto* cursor = rt ? dynamic_cast<UITextCursor*>(rt->getTextCursor()) : nullptr) {
        const std::int32_t h = measureLineHeight();
        cursor->setCursorSize(1.0f, static_cast<float>(h));
        // The cursor's position is given as an offset from the centre of the bounds, with half the
        // line height added to reach the middle of the line. For bounds 0, 0, 200, 25, a point
        // (60, 1) and a height of 16 this gives -40 and -3.5.
        cursor->moveTo(point.x - (b.left + b.right) / 2.0f, point.y - (b.top + b.bottom) / 2.0f + float(h / 2), false);
    }
}

void UISingleLineEdit::invalidate(DirtyList& dirty)
{
    // A change made while hidden is drawn once the control shows again.
    if (m_redrawPending) {
        m_redrawPending = false;
        markForRedraw();
    }
    IEditControl::invalidate(dirty);
}

void UISingleLineEdit::Update(UpdateFrame& frame)
{
    updateCaretDisplay();
    IEditControl::Update(frame);
}

// Returns false before touching the artist when there is nothing to show. Otherwise it narrows the
// clip to the visible part, draws background and then text, and restores clip and opacity before
// the base class draws.
bool UISingleLineEdit::Draw(DrawContext& context)
{
    if (!isVisible() || !context.artist || m_screenRect.isEmpty())
        return false;
    auto* artist = dynamic_cast<IArtistCommune*>(context.artist);
    const IRect outer = context.artist->getClipRect();
    const IRect screen = m_screenRect.moved(context.offsetX, context.offsetY);
    const IRect visible = screen.intersected(outer);
    if (visible.isEmpty() || !artist)
        return false;
    const std::int32_t savedOpacity = artist->getOpacity();
    artist->setOpacity(m_opacity);
    context.artist->setClipRect(visible);
    // Turned or scaled with its parent only when allowed; else the text sits
    // upright in the screen rectangle.
    const bool transformed = allowScalingAndRotation();
    const AffineTransform2D offsets =
        AffineTransform2D::translation(static_cast<float>(context.offsetX), static_cast<float>(context.offsetY));
    const AffineTransform2D world = offsets * cachedTransform();
    const FontStyle& style = m_text.getTextStyle();
    if (!style.transparent)
        if (APrimitiveRenderer2d* r2d = artist->get2dRenderer()) {
            r2d->beginDraw();
            r2d->setBrush(IBrushAttributes(style.backgroundColour));
            // A turned or scaled background is filled in the text's own coordinates and needs the
            // transform. An upright one is filled directly as the visible screen rectangle,
            // without a transform.
            if (transformed && world.scalesOrRotates())
                r2d->fillRect(m_textRect.left, m_textRect.top, m_textRect.right, m_textRect.bottom, &world);
            else
                r2d->fillRect(static_cast<float>(visible.left), static_cast<float>(visible.top),
                              static_cast<float>(visible.right), static_cast<float>(visible.bottom), nullptr);
            r2d->endDraw();
        }
    if (TText* shown = displayText()) {
        std::int32_t ascent = 0, descent = 0;
        const std::int32_t lineHeight = shown->getLineMetrics(ascent, descent);
        const AffineTransform2D place = offsets * textToScreen();
        IRuntime* rt = theRuntime();
        const bool focused = rt && rt->getTextCursorOwner() == this;
        // Built for each drawing but passed on only if this edit owns the text cursor and
        // something is selected, so a field without the cursor shows no highlight.
        THiLiteWordEffect effect(TSelection(m_selection.low(), m_selection.high()), m_autoHLTextColor,
                                 m_autoHLBGColor, false, false);
        DrawContext draw(context.artist);
        draw.setClipRect(visible);
        artist->beginDraw();
        TTextRenderContext text(
            draw, place,
            FRect{m_finalRect.left, m_finalRect.top, m_finalRect.right, m_finalRect.top + static_cast<float>(lineHeight)},
            &m_scrollOrigin, focused && !m_selection.isEmpty() ? &effect : nullptr, true);
        shown->draw(text);
        artist->endDraw();
    }
    // Clip and opacity belong to the shared artist; left changed, they would affect whatever is
    // drawn next.
    context.artist->setClipRect(outer);
    artist->setOpacity(savedOpacity);
    UIScreenComponent::Draw(context);
    return true;
}

// Each byte gives one character, so the length stays the same.
TWWString UISingleLineEdit::widen1252Text(const TWString& text)
{
    TWWString out;
    for (char c : text.view())
        out += widen1252(static_cast<unsigned char>(c));
    return out;
}

// Works on single UTF-16 units, so a character stored as a surrogate pair becomes two question
// marks.
TWString UISingleLineEdit::narrow1252Text(std::u16string_view text)
{
    TWString out;
    for (char16_t c : text)
        out += narrow1252(c);
    return out;
}

} // namespace TW
