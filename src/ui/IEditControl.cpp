/*
 * Keeps an edit's caret, selection and composition span in step while an input method rewrites
 * text, and passes colours, fonts and limits to storage and properties. An input-method event goes
 * from HandleEvent to the installed handler, which calls back into the composition methods. Those
 * change text through putCompositionText, which returns where the text went in, and then place the
 * caret with moveCursor and setCaret. The span, m_compositionStart plus m_compositionLength, must
 * match the text last put in, because the next update replaces exactly that range. Candidate lists
 * are stored in the mix-in and announced by command, so that the receiver fetches them from the
 * sender.
 */
#include "ui/IEditControl.h"

#include "foundation/Storage.h"
#include "runtime/IRuntime.h"
#include "scenegraph/NodeRecordFile.h"
#include "scenegraph/PropertyConversions.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/StoredValues.h"

#include <algorithm>

namespace TW {

namespace {

// Files from this version on store the highlight colours.
constexpr std::uint32_t kEditColours = 0x90006;
// What the word queries of the base answer.
constexpr std::int32_t kEditWordAnswer = 99;

// Not owned: nothing here deletes it, so a handler has to outlive its installation or be replaced
// first.
IImeHandler* g_imeHandler = nullptr;

} // namespace

IImeHandler* imeHandler()
{
    return g_imeHandler;
}

IImeHandler* setImeHandler(IImeHandler* handler)
{
    // The old pointer goes back to the caller, who can reinstall it later; passing null switches
    // input-method handling off.
    IImeHandler* previous = g_imeHandler;
    g_imeHandler = handler;
    return previous;
}

// --- The input-method mix-in.

MImeScreenComponent::~MImeScreenComponent()
{
    m_candidates.clear();
}

std::int32_t MImeScreenComponent::handleImeEvent(IEvent* event)
{
    IImeHandler* handler = imeHandler();
    // 0 means "not handled", which makes HandleEvent pass the event on to the base class.
    return handler ? handler->handle(*this, event) : 0;
}

void MImeScreenComponent::setCandidates(const std::vector<TWWString>& list, std::int32_t selection,
                                        std::int32_t pageStart, std::int32_t pageSize)
{
    // The list is copied, so the caller may reuse its own. The selection and page values are
    // stored as given, without being checked against the list size.
    m_candidates = list;
    m_candidateSelection = selection;
    m_candidatePageStart = pageStart;
    m_candidatePageSize = pageSize;
}

void MImeScreenComponent::getCandidates(std::vector<TWWString>& list, std::int32_t& selection,
                                        std::int32_t& pageStart, std::int32_t& pageSize) const
{
    list = m_candidates;
    selection = m_candidateSelection;
    pageStart = m_candidatePageStart;
    pageSize = m_candidatePageSize;
}

// --- The edit base.

NameAtom IEditControl::keyEnterAtom()
{
    // Interned on the first call and kept, so later calls cost no table lookup. The two atoms
    // below work alike.
    static const NameAtom a = NameAtomTable::intern("SLEditKeyEnter");
    return a;
}

NameAtom IEditControl::keyTabAtom()
{
    static const NameAtom a = NameAtomTable::intern("SLEditKeyTab");
    return a;
}

NameAtom IEditControl::maxSizeAtom()
{
    static const NameAtom a = NameAtomTable::intern("SLEditMaxSize");
    return a;
}

// The mix-in is built with its default constructor on purpose: a copy made during a composition is
// not composing itself and holds no candidates.
IEditControl::IEditControl(const IEditControl& other)
    : UIScreenComponent(other), MImeScreenComponent(), m_autoHLTextColor(other.m_autoHLTextColor),
      m_autoHLBGColor(other.m_autoHLBGColor), m_selectionBGColor(other.m_selectionBGColor)
{
}

// The base part comes first, then text colour, then background. Read takes them in the same order,
// so a change here needs the same change there and a new version limit.
void IEditControl::Write(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Write(file, storage);
    storage.writeCompactUInt(m_autoHLTextColor);
    storage.writeCompactUInt(m_autoHLBGColor);
}

void IEditControl::Read(INodeRecordFile& file, Storage& storage)
{
    UIScreenComponent::Read(file, storage);
    const std::uint32_t version = file.formatVersion();
    // Older files hold no colours at this point; reading them anyway would consume bytes of
    // whatever follows. The node then keeps the colours it already had.
    if (version >= kEditColours) {
        m_autoHLTextColor = readColor(storage, version);
        m_autoHLBGColor = readColor(storage, version);
    }
    // Forces full opacity whatever was read: 0x00FFFF00 becomes 0xFFFFFF00.
    m_autoHLTextColor |= 0xFF000000u;
    m_autoHLBGColor |= 0xFF000000u;
}

int IEditControl::GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags)
{
    if (!d)
        return 0;
    // The font helpers are asked first and report how many values they added. 0 means the property
    // is not theirs, and the search goes on to the switch. An edit that returns null for its style
    // or font skips that helper.
    if (const FontStyle* style = getFontStyle())
        if (const int n = getFontStyleProperty(d, values, *style))
            return n;
    if (const FontDesc* font = getFontDesc())
        if (const int n = getFontDescProperty(d, values, *font))
            return n;
    switch (d->id()) {
    case PropId::ReadOnly:
        return values.addOne(d, IVariant(isReadOnly()));
    case PropId::MaxChars:
        return values.addOne(d, IVariant(getMaxChars()));
    case PropId::NextWord:
    case PropId::PrevWord:
    case PropId::GetDimensionsOfWord:
    case PropId::HiLiteWord:
        // The word queries give a fixed number; no text is examined.
        return values.addOne(d, IVariant(kEditWordAnswer));
    case PropId::AutoHLTextColor:
        return values.addOne(d, IVariant(colorToString(m_autoHLTextColor)));
    case PropId::AutoHLBGColor:
        return values.addOne(d, IVariant(colorToString(m_autoHLBGColor)));
    case PropId::SelectionBGColor:
        return values.addOne(d, IVariant(colorToString(m_selectionBGColor)));
    default:
        return UIScreenComponent::GetProperty(d, values, flags);
    }
}

int IEditControl::SetProperty(PropertyValueIter& cursor, PropertyValueIter end)
{
    if (cursor == end || !cursor->descriptor)
        return 0;
    if (const FontStyle* current = getFontStyle()) {
        // The helper changes a copy, which is handed back through the virtual setter, so the
        // concrete edit learns of the change. Nothing is set when the helper returns 0.
        FontStyle style = *current;
        if (const int n = setFontStyleProperty(cursor, end, style)) {
            setFontStyle(style);
            return n;
        }
    }
    if (const FontDesc* current = getFontDesc()) {
        FontDesc font = *current;
        if (const int n = setFontDescProperty(cursor, end, font)) {
            setFontDesc(font);
            return n;
        }
    }
    const IVariant& value = cursor->value;
    switch (cursor->descriptor->id()) {
    case PropId::ReadOnly:
        setReadOnly(value.toBool());
        break;
    case PropId::MaxChars:
        setMaxChars(value.toInt());
        break;
    case PropId::NextWord:
    case PropId::PrevWord:
    case PropId::GetDimensionsOfWord:
    case PropId::HiLiteWord:
        // Accepted without effect: the value still counts as consumed, so the cursor moves past
        // it.
        break;
    case PropId::AutoHLTextColor:
        m_autoHLTextColor = stringToColor(value.toString().view());
        break;
    case PropId::AutoHLBGColor:
        m_autoHLBGColor = stringToColor(value.toString().view());
        break;
    case PropId::SelectionBGColor:
        m_selectionBGColor = stringToColor(value.toString().view());
        break;
    default:
        // Returns directly, so the step below runs only for properties handled in this switch.
        return UIScreenComponent::SetProperty(cursor, end);
    }
    ++cursor;
    return 1;
}

int IEditControl::QueryInterface(std::int32_t kind, void** out)
{
    // The cast matters: with two base classes the mix-in lies at another address than the node.
    // Callers turn the void pointer straight back into MImeScreenComponent, so exactly that
    // pointer must be stored. A result of 0 means success.
    if (kind == kQueryKind) {
        *out = static_cast<MImeScreenComponent*>(this);
        return 0;
    }
    return UIScreenComponent::QueryInterface(kind, out);
}

ISceneGNode* IEditControl::HandleEvent(IEvent* event)
{
    // An edit with input disabled never offers the event to the handler; it takes the base route
    // like other events.
    if (event && event->kind() == EventKind::InputMethod && isInputEnabled()) {
        if (handleImeEvent(event) != 0)
            return this;
    }
    return UIScreenComponent::HandleEvent(event);
}

void IEditControl::setSelection(const TSelection& selection)
{
    m_selection.set(selection.start, selection.end);
    markForRedraw();
}

void IEditControl::collapseSelection()
{
    // An empty selection is one whose start and end are equal; here both become the caret
    // position.
    m_selection.set(m_caret.x, m_caret.x);
    markForRedraw();
}

void IEditControl::toLocal(FloatPoint& point) const
{
    point.x -= m_position.x;
    point.y -= m_position.y;
}

void IEditControl::moveCursor(TCursor& cursor, std::int32_t delta) const
{
    if (delta == 0)
        return;
    // Added in 64 bits so that a large delta cannot overflow before the limits apply. With length
    // 10, x 5 and delta -9 give 0, and delta 20 gives 10.
    const std::int64_t moved = std::int64_t(cursor.x) + delta;
    cursor.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, 0, getLength()));
}

void IEditControl::extendSelection(std::int32_t delta)
{
    // An empty selection may still lie where the caret was earlier. It is moved to the caret
    // first, since the branches below act only if the caret is at one of its ends.
    if (m_selection.start == m_selection.end)
        m_selection.set(m_caret.x, m_caret.x);
    if (delta == 0)
        return;
    const std::int32_t length = getLength();
    const std::int32_t caret = m_caret.x;
    if (caret == m_selection.start) {
        // Nothing selected yet, so the direction decides which end moves. With caret 4 and length
        // 6, delta -2 gives 2 to 4, and delta 3 gives 4 to 6.
        if (caret == m_selection.end) {
            if (delta < 0)
                m_selection.start = std::max(0, m_selection.start + delta);
            else
                m_selection.end = std::min(length, m_selection.end + delta);
            return;
        }
        const std::int32_t n = std::max(0, m_selection.start + delta);
        if (n > m_selection.end)
            m_selection.end = n;
        else
            m_selection.start = n;
        return;
    }
    if (caret == m_selection.end) {
        const std::int32_t n = std::min(length, m_selection.end + delta);
        if (n < m_selection.start)
            m_selection.start = n;
        else
            m_selection.end = n;
    }
}

// --- Input-method composition.

void IEditControl::beginComposition()
{
    MImeScreenComponent::beginComposition();
    // The span opens empty at the caret, so the first update inserts instead of replacing.
    m_compositionStart = m_caret;
    m_compositionLength = 0;
}

void IEditControl::endComposition()
{
    // Text already composed stays in the edit; only the record of the span is dropped.
    MImeScreenComponent::endComposition();
    m_compositionStart = m_caret;
    m_compositionLength = 0;
}

std::int32_t IEditControl::putCompositionText(const TWWString& text)
{
    // An empty span at the caret means plain insertion. Otherwise the span is replaced, even an
    // empty one if the caret has moved away, so the text still lands where the composition began.
    if (!(m_compositionStart == m_caret) || m_compositionLength != 0) {
        // The text may have become shorter since the span was recorded. Start 3 and length 4 in a
        // text of 5 give the range 3 to 5.
        const std::int32_t start = std::clamp(m_compositionStart.x, 0, getLength());
        const std::int32_t end = std::clamp(start + m_compositionLength, start, getLength());
        replaceRange(text, TSelection(start, end));
        return start;
    }
    // Remembered before the insertion, which might move the caret.
    const std::int32_t at = m_caret.x;
    insertText(text);
    return at;
}

void IEditControl::updateComposition(const ImeComposition& record)
{
    const auto n = static_cast<std::int32_t>(record.text.size());
    if (n < 1)
        return;
    TCursor c = m_caret;
    const std::int32_t start = putCompositionText(record.text);
    m_compositionStart.x = start;
    m_compositionLength = n;
    // The delta is chosen so that the caret lands on start + cursor, limited to the new text
    // length. A caret at 3, text put in at 3 and a cursor offset of 2 give 5.
    moveCursor(c, start + record.cursor - c.x);
    setCaret(c);
    markForRedraw();
}

void IEditControl::commitResult(const ImeComposition& record)
{
    const auto n = static_cast<std::int32_t>(record.text.size());
    if (n < 1)
        return;
    const std::int32_t start = putCompositionText(record.text);
    // After the result, whatever the length of the span it replaced.
    TCursor c = m_caret;
    moveCursor(c, start + n - c.x);
    setCaret(c);
    // Closes the span at the new caret, so the next composition text is inserted after the result
    // and does not overwrite it.
    m_compositionStart = m_caret;
    m_compositionLength = 0;
    markForRedraw();
}

void IEditControl::clearComposition()
{
    if (m_compositionLength > 0) {
        const std::int32_t start = std::clamp(m_compositionStart.x, 0, getLength());
        const std::int32_t end = std::clamp(start + m_compositionLength, start, getLength());
        replaceRange(TWWString(), TSelection(start, end));
        TCursor c = m_caret;
        // Brings the caret back to where the removed text began; the span is then reset from that
        // caret below.
        moveCursor(c, start - c.x);
        setCaret(c);
        markForRedraw();
    }
    m_compositionStart = m_caret;
    m_compositionLength = 0;
}

void IEditControl::sendImeCommand(const char* text, ISceneGNode* sender)
{
    ToolCommand command{TWString(text), sender};
    if (ISceneRuntime* rt = sceneRuntime())
        rt->sendCommand(nullptr, command);
}

void IEditControl::setCandidates(const std::vector<TWWString>& list, std::int32_t selection, std::int32_t pageStart,
                                 std::int32_t pageSize)
{
    // Stored before the command goes out, because the tool answers it by calling getCandidates on
    // the sender.
    MImeScreenComponent::setCandidates(list, selection, pageStart, pageSize);
    sendImeCommand("ImeCandidate.CandidateChange", this);
}

void IEditControl::showCandidates()
{
    MImeScreenComponent::showCandidates();
    ISceneFile* file = GetFileBase();
    // The sender is the file group, not the edit: the tool uses it to find the scene the edit
    // belongs to. Without a file the sender is null, which the tool accepts.
    sendImeCommand("ImeCandidate.Show", file ? file->fileGroup() : nullptr);
}

void IEditControl::hideCandidates()
{
    MImeScreenComponent::hideCandidates();
    ISceneFile* file = GetFileBase();
    sendImeCommand("ImeCandidate.Hide", file ? file->fileGroup() : nullptr);
}

} // namespace TW
