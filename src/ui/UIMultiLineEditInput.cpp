// The multi-line edit's keys, pointer and clipboard (version 2 through commands,
// versions 0 and 1 directly on the body), its script hooks, the word queries and
// the read-along sound.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "scenegraph/SceneGraphNames.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/ISequence.h"

#include <algorithm>

namespace TW {

namespace {

// Virtual-key codes the edit acts on.
constexpr std::int32_t kMleKeyEnd = 35, kMleKeyHome = 36, kMleKeyLeft = 37, kMleKeyUp = 38, kMleKeyRight = 39,
                       kMleKeyDown = 40, kMleKeyDelete = 46, kMleKeyA = 65, kMleKeyC = 67, kMleKeyV = 86,
                       kMleKeyX = 88;
// Pointer buttons arrive through event->key() like keys do, so onKeyUp tests this value before it
// treats the event as a keystroke.
constexpr std::int32_t kMleLeftButton = 1;
// Class ids of the read-along sound's children.
constexpr std::int32_t kMleAudioTrackClass = 20;
// playWordSound does not play a child of this class itself: it loads the child's dependency and
// goes on with the first child of its group.
constexpr std::int32_t kMleProtoRefClass = 77;
// A marker segment this close to a child's end plays from the next child.
constexpr std::int32_t kMleReadAlongSlack = 30;

// The Shift branch of onKeyDownLegacy uses this to turn other keys away before it touches the
// selection.
bool isNavigationKey(std::int32_t key)
{
    return key == kMleKeyEnd || key == kMleKeyHome || key == kMleKeyLeft || key == kMleKeyRight ||
           key == kMleKeyUp || key == kMleKeyDown;
}

// Gives -1 for a null node or one without a class description, so callers can compare the answer
// with a class id without a null check of their own.
std::int32_t classIdOf(ISceneGNode* node)
{
    const ISceneGNodeClassDescription* d = node ? node->GetClassDescription() : nullptr;
    return d ? d->classId() : -1;
}

} // namespace

// --- Script hooks.

bool UIMultiLineEdit::callScript(NameAtom method, const std::vector<IVariant>& args, IVariant* result)
{
    try {
        IVariant answer = CallMethod(method, args);
        if (result)
            *result = answer;
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "UI", "UIMultiLineEdit", "CallMethod",
               "Script handler " << (method.isNull() || method.empty() ? "(own)" : method.c_str())
                                 << " failed: " << e.message());
    }
    // What the handling changed so far goes back.
    if (m_openGroup) {
        // The group is moved out of the member first, so m_openGroup is already empty while Undo
        // runs and the commands are destroyed when this block ends.
        std::unique_ptr<MLECommandSequence> group = std::move(m_openGroup);
        if (group->size() > 0)
            group->Undo();
    }
    return false;
}

// Lets the script replace or drop a typed character. The script gets the character code and a
// handle to the event; the first character of its answer becomes the new code. If the call fails,
// the result is false and code stays as it was.
bool UIMultiLineEdit::prefilterChar(IEvent* event, char16_t& code)
{
    static const NameAtom method = NameAtomTable::intern("PrefilterKeys");
    // The handle must outlive the call below, since the script receives it as an argument.
    const EventHandleScope handle(event);
    IVariant answer;
    if (!callScript(method, {IVariant(static_cast<std::int32_t>(code)), IVariant(handle.handle())}, &answer))
        return false;
    const TWWString text = UISingleLineEdit::widen1252Text(answer.toString());
    // An empty answer becomes 0, which onCharLegacy takes as a character to drop. An answer of
    // several characters counts by its first one.
    code = text.empty() ? 0 : text[0];
    return true;
}

// Decides whether text may go in at a position: one writable neighbour is enough, so typing works
// at the edge of a read-only stretch but not inside it. At position 0 the character after decides
// alone, at the end of the text the one before. Empty text has no neighbours and accepts input.
bool UIMultiLineEdit::neighbourAllows(std::int32_t at, std::int32_t length)
{
    if (length == 0)
        return true;
    const bool writableBefore = at > 0 && body().getReadOnlyState(TSelection(at - 1, at)) == 0;
    const bool writableAfter = at < length && body().getReadOnlyState(TSelection(at, at + 1)) == 0;
    return writableBefore || writableAfter;
}

// --- Version 2 keys.

std::int32_t UIMultiLineEdit::rowEndOf(const TCursor& c)
{
    TCol& b = body();
    const std::int32_t r = b.rowIndexOf(c, nullptr);
    const TRow* row = b.rowAtOrNull(r);
    if (!row)
        return 0;
    std::int32_t end = std::min(b.rowStart(r) + row->length(), b.length());
    // The aligned body counts a line break as a character of its row.
    if (m_bodyKind > 0 && row->runCount() > 0 && row->getRunAt(row->runCount() - 1)->hasNewline())
        --end;
    // Keeps the answer from falling before the row's own start.
    return std::max(end, b.rowStart(r));
}

// Moves by geometry instead of by character count: it takes the caret's point, shifts it by one
// row height, and hit-tests the new point to find the position. The starting row comes from
// m_caret, while c receives the result. At the first or last row c stays unchanged.
void UIMultiLineEdit::moveCaretVertically(TCursor& c, std::int32_t direction)
{
    TCol& b = body();
    const std::int32_t r = b.rowIndexOf(m_caret, nullptr);
    const std::int32_t next = r + direction;
    if (next < 0 || next >= b.rowCount())
        return;
    FloatPoint p;
    float caretHeight = 0.0f;
    caretGeometry(p, caretHeight);
    // Going up crosses the height of the row above, going down that of the caret's own row, so
    // rows of different heights are stepped over correctly.
    const TRow* measured = b.rowAtOrNull(direction < 0 ? next : r);
    const float h = measured ? static_cast<float>(const_cast<TRow*>(measured)->getRowHeight()) : 0.0f;
    const FRect bounds = m_textRect;
    // If the next row would lie outside the text rectangle, the view scrolls by one and the point
    // stays put, because the wanted row moves under it. Otherwise the point moves, with one unit
    // added so that it lands inside the row and not on its border: from y 40 with a height of 20,
    // up gives 21 and down gives 61.
    if (direction < 0) {
        if (bounds.top > p.y - h)
            setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y - 1), true);
        else
            p.y -= h - 1.0f;
    } else {
        if (bounds.bottom < p.y + h)
            setScrollOrigin(TCursor(m_scrollOrigin.x, m_scrollOrigin.y + 1), true);
        else
            p.y += h + 1.0f;
    }
    // Just inside the left edge: a row's hit test leaves a point on a run's left edge out
    // and would answer the row's end for a caret at its start.
    p.x = std::clamp(p.x, bounds.left + 0.5f, std::max(bounds.left + 0.5f, bounds.right - 1.0f));
    TCursor at = c;
    hitTest(p, at, false);
    c = at;
}

// Shared by both key handlers: works out where a navigation key leads and writes it to c without
// setting the caret. False means the key is not a navigation key and c is unchanged, though Up and
// Down may already have scrolled the view on a true answer.
bool UIMultiLineEdit::navigationTarget(std::int32_t key, TCursor& c)
{
    switch (key) {
    case kMleKeyEnd:
        c.x = rowEndOf(c);
        return true;
    case kMleKeyHome:
        c.x = body().rowStart(body().rowIndexOf(c, nullptr));
        return true;
    case kMleKeyLeft:
    case kMleKeyRight:
        moveCursor(c, key == kMleKeyLeft ? -1 : 1);
        return true;
    case kMleKeyUp:
    case kMleKeyDown:
        moveCaretVertically(c, key == kMleKeyUp ? -1 : 1);
        return true;
    default:
        return false;
    }
}

// Version 2 key handling. Delete runs as a command and returns at once; the caret keys work out a
// new position in c and share the caret and selection update at the end. Ctrl with any key but A,
// Home and End returns false here, and the clipboard chords are carried out in onKeyUp.
bool UIMultiLineEdit::onKeyDown(IEvent* event)
{
    const std::int32_t key = event->key();
    const bool ctrl = (event->modifiers() & EventModifier::Ctrl) != 0;
    const bool shift = (event->modifiers() & EventModifier::Shift) != 0;
    const TCursor o = m_caret;
    TCursor c = m_caret;
    // Remembered for onKeyUp, which needs to know that Ctrl was down when this key was pressed. A
    // key pressed without Ctrl clears it.
    m_ctrlChordKey = ctrl ? key : 0;
    if (ctrl) {
        if (key == kMleKeyA) {
            setSelection(TSelection(0, getLength()));
            setCaret(TCursor(0, 0));
            revealCaret();
            return true;
        }
        if (key == kMleKeyEnd)
            c = TCursor(getLength(), 0);
        else if (key == kMleKeyHome)
            c = TCursor(0, 0);
        else
            return false;
    } else {
        switch (key) {
        case kMleKeyDelete: {
            // True without a change: the key counts as handled even though the text may not be
            // edited.
            if (effectiveReadOnly())
                return true;
            const TSelection s(m_selection.low(), m_selection.high());
            TSelection range = s;
            // With nothing selected, Delete takes the one character after the caret, so at the end
            // of the text there is nothing to remove.
            if (s.isEmpty()) {
                if (m_caret.x >= getLength())
                    return true;
                range = TSelection(m_caret.x, m_caret.x + 1);
            }
            // In run mode 1 the read-only marks do not hold the deletion back; in other modes a
            // range with a read-only state other than 0 is left alone.
            if (runMode() == 1 || body().getReadOnlyState(range) == 0)
                if (executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, range, true)))
                    textChanged();
            return true;
        }
        default:
            if (!navigationTarget(key, c))
                return false;
        }
    }
    // extendSelectionTo does nothing unless this flag is set, so it has to be raised before the
    // call below.
    if (shift)
        m_selecting = true;
    setCaret(c);
    if (shift)
        extendSelectionTo(c, o);
    else
        collapseSelection();
    revealCaret();
    return true;
}

// Moves the end of the selection that sat at the old caret and leaves the other end as the anchor.
// With 3 to 7 selected and the caret at 7, moving to 9 gives 3 to 9, and moving to 1 crosses the
// anchor and gives 1 to 3. An empty selection grows from the old caret to the new one. If neither
// end matches the old caret, the range stays the same.
void UIMultiLineEdit::extendSelectionTo(const TCursor& caret, const TCursor& oldCaret)
{
    if (!m_selecting)
        return;
    std::int32_t s = m_selection.low(), e = m_selection.high();
    if (s == e) {
        s = caret.x;
        e = oldCaret.x;
    } else if (s == oldCaret.x) {
        s = caret.x;
    } else if (e == oldCaret.x) {
        e = caret.x;
    }
    setSelection(TSelection(std::min(s, e), std::max(s, e)));
}

// Ends a selection when the left button is released and carries out the Ctrl chords for select
// all, copy, cut and paste. Chords are ignored in run mode 1 and when isReadOnly() holds. Apart
// from the button release, the answer is false even when a chord has been carried out.
bool UIMultiLineEdit::onKeyUp(IEvent* event)
{
    const std::int32_t key = event->key();
    if (key == kMleLeftButton) {
        m_selecting = false;
        return true;
    }
    // Ctrl counts when it was held as the key went down: it may be let go first.
    const bool ctrl = (event->modifiers() & EventModifier::Ctrl) != 0 || key == m_ctrlChordKey;
    if (key == m_ctrlChordKey)
        m_ctrlChordKey = 0;
    if (!ctrl || runMode() == 1 || isReadOnly())
        return false;
    const TSelection s(m_selection.low(), m_selection.high());
    TWWString text;
    // The text is collected before the switch, so a cut has its copy before the command removes
    // the range.
    if (!s.isEmpty() && (key == kMleKeyC || key == kMleKeyX))
        clipboardText(text, s);
    bool changed = false;
    switch (key) {
    case kMleKeyA:
        setSelection(TSelection(0, getLength()));
        setCaret(TCursor(0, 0));
        revealCaret();
        break;
    case kMleKeyC:
        if (!s.isEmpty())
            setClipboardText(UISingleLineEdit::narrow1252Text(text.view()));
        break;
    case kMleKeyX:
        if (!s.isEmpty()) {
            setClipboardText(UISingleLineEdit::narrow1252Text(text.view()));
            // Read-only text is copied, never cut.
            if (body().getReadOnlyState(s) == 0)
                changed = executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, s, false));
        }
        break;
    case kMleKeyV:
        changed = pasteClipboard();
        break;
    default:
        break;
    }
    if (changed)
        textChanged();
    return false;
}

// Builds the text of a range row by row and writes each real line break as CR LF. Rows that end in
// a soft wrap join without a break. With the rows "ab" and "cd" split by a line break, the range 0
// to 4 gives "ab", CR LF, "c".
void UIMultiLineEdit::clipboardText(TWWString& out, const TSelection& range)
{
    out.clear();
    TCol& b = body();
    for (std::int32_t r = 0; r < b.rowCount(); ++r) {
        const TRow* row = b.rowAtOrNull(r);
        const std::int32_t start = b.rowStart(r);
        // Rows come in text order, so once one starts at or past the end of the range, no later
        // row can add anything.
        if (start >= range.end)
            break;
        const TRun* last = row->runCount() > 0 ? row->getRunAt(row->runCount() - 1) : nullptr;
        const bool endsLine = last && last->hasNewline();
        // The aligned body counts the line break as the row's last character, the
        // plain body as the position after the row.
        const std::int32_t content = row->length() - (m_bodyKind > 0 && endsLine ? 1 : 0);
        const std::int32_t from = std::max(range.start, start), to = std::min(range.end, start + content);
        if (from < to) {
            TWWString part;
            b.getRangeText(part, TSelection(from, to));
            out += part;
        }
        // In both body kinds this is the position the line break occupies, so it is copied when
        // the half-open range covers it, even if no other character of the row is included.
        const std::int32_t lineBreak = start + content;
        if (endsLine && range.start <= lineBreak && lineBreak < range.end)
            out += u"\r\n";
    }
}

// Puts the clipboard text at the caret in place of a selection and shortens it to fit m_maxChars.
// The result tells whether a command changed the text; the caller then reports the change.
bool UIMultiLineEdit::pasteClipboard()
{
    TWString clip;
    if (!getClipboardText(clip) || clip.empty())
        return false;
    const TWWString text = UISingleLineEdit::widen1252Text(clip);
    const auto n = static_cast<std::int32_t>(text.size());
    const std::int32_t length = getLength();
    const TSelection s(m_selection.low(), m_selection.high());
    const std::int32_t selected = s.end - s.start;
    std::int32_t take = n;
    // At the limit, a selection is replaced by at most as many characters as it held, so the text
    // does not grow; without one, only the free room is filled. With a limit of 100, a length of
    // 95 and 10 characters to paste, 5 go in; with 3 selected, 3 go in.
    if (n + length - selected >= m_maxChars)
        take = selected > 0 ? selected : m_maxChars - length;
    // No room is left, or the text already exceeds the limit and take is negative. This must
    // return before take is turned into a size for substr.
    if (selected == 0 && take < 1) {
        beep();
        notify(maxSizeAtom());
        return false;
    }
    bool changed = false;
    if (selected > 0) {
        // The removal and the insertion belong to one group, so they are kept or undone as one
        // step. Without a selection there is a single command and no group is needed.
        beginGroup();
        if (body().getReadOnlyState(s) == 0)
            changed = executeCommand(std::make_unique<MLERemoveSelectionCommand>(this, s, true));
    }
    // m_caret is read after the removal has run, so the text goes in where that command left the
    // caret. A take larger than the text is harmless, as substr stops at the end.
    changed |= executeCommand(std::make_unique<MLEInsertTextCommand>(this, m_caret, text.substr(0, std::size_t(take))));
    if (selected > 0)
        endGroup();
    return changed;
}

// --- Pointer.

FloatPoint UIMultiLineEdit::localPoint(const IEvent* event) const
{
    FloatPoint p{static_cast<float>(event->x()), static_cast<float>(event->y())};
    AffineTransform2D toLocal;
    if (toLocal.setToInverse(cachedTransform()))
        toLocal.transformInPlace(p);
    return p;
}

// Fills in the word under a position: its text, the single character hit, the word's index, the
// offset in it and its range. Indexes below 1 count as no word. out is written only once both
// lookups have succeeded, so a false answer leaves it alone.
bool UIMultiLineEdit::wordAtPosition(const TCursor& position, MLEWordHit& out)
{
    TCol& b = body();
    std::int32_t w = 0, offset = 0;
    if (!b.wordAt(m_scrollOrigin, position, w, offset, false) || w < 1)
        return false;
    TWWString word;
    TSelection range(0, 0);
    if (!b.getWord(w, word, range))
        return false;
    out.word = UISingleLineEdit::narrow1252Text(word.view());
    // The character is picked from the wide text, which offset refers to, and narrowed afterwards.
    // An offset outside the word gives an empty string.
    out.character = offset >= 0 && offset < static_cast<std::int32_t>(word.size())
                        ? UISingleLineEdit::narrow1252Text(word.view().substr(std::size_t(offset), 1))
                        : TWString();
    out.index = w;
    out.offset = offset;
    out.start = range.start;
    out.end = range.end;
    return true;
}

// With word clicks tracked in an active scene graph, a press clears the selection and reports to
// the script, and the caret stays put. Otherwise it places the caret, and Shift extends the
// selection to it.
bool UIMultiLineEdit::onButtonDown(IEvent* event)
{
    if (event->key() != kMleLeftButton)
        return false;
    // Lets onDrag extend the selection from here on; the release in onKeyUp clears it.
    m_selecting = true;
    const FloatPoint p = localPoint(event);
    auto* graph = dynamic_cast<ISceneGraph*>(GetFileBase());
    if (m_trackWordClicks && graph && graph->isActive()) {
        TCursor position;
        bool hit = hitTest(p, position, true);
        if (hit) {
            FRect rect;
            std::int32_t lineHeight = 0;
            body().charRect(m_scrollOrigin, position, rect, lineHeight);
            // Hit testing can settle on a character although the pointer is above or below it, so
            // the press counts only if its height lies within that character's rectangle.
            hit = p.y >= rect.top && p.y <= rect.bottom;
        }
        collapseSelection();
        if (!hit)
            return false;
        MLEWordHit word;
        std::int32_t w = 0, offset = 0;
        // A press on text that belongs to no word goes to OnClicked with the position and the
        // point. A press on a word calls the edit's own handler, named by the null atom, with the
        // details of the word.
        if (!body().wordAt(m_scrollOrigin, position, w, offset, false)) {
            static const NameAtom method = NameAtomTable::intern("OnClicked");
            callScript(method, {nodeValue(this), IVariant(position.x), IVariant(position.y),
                                IVariant(static_cast<double>(p.x)), IVariant(static_cast<double>(p.y))});
        } else if (wordAtPosition(position, word)) {
            callScript(NameAtom(), {nodeValue(this), IVariant(word.word), IVariant(word.character),
                                    IVariant(word.index), IVariant(word.offset), IVariant(word.start),
                                    IVariant(word.end)});
        }
        return false;
    }
    TCursor position = m_caret;
    hitTest(p, position, false);
    // Saved before setCaret overwrites it, because extendSelectionTo finds the moving end by the
    // old caret.
    const TCursor old = m_caret;
    setCaret(position);
    if ((event->modifiers() & EventModifier::Shift) != 0)
        extendSelectionTo(position, old);
    else
        collapseSelection();
    return false;
}

// Extends the selection while the left button is held down. Movement within the same character
// position is skipped, so the caret and selection are updated only when the position changes.
bool UIMultiLineEdit::onDrag(IEvent* event)
{
    if (!event->getAsyncKeyState(kMleLeftButton) || !acceptsCaret())
        return false;
    TCursor position = m_caret;
    hitTest(localPoint(event), position, false);
    if (position.x != m_caret.x) {
        const TCursor old = m_caret;
        setCaret(position);
        extendSelectionTo(position, old);
    }
    return false;
}

// --- Versions 0 and 1.

bool UIMultiLineEdit::onKeyDownLegacy(IEvent* event)
{
    const std::int32_t key = event->key();
    const std::uint32_t mods = event->modifiers() & (EventModifier::Alt | EventModifier::Shift | EventModifier::Ctrl);
    const std::int32_t length = getLength();
    TCursor c = m_caret;
    if (mods == EventModifier::Shift) {
        if (!isNavigationKey(key))
            return false;
        // Home and End here go to the ends of the whole text, not of the row, so the selection is
        // extended by the full length in that direction.
        if (key == kMleKeyEnd || key == kMleKeyHome) {
            extendSelection(key == kMleKeyEnd ? length : -length);
            c.x = key == kMleKeyEnd ? length : 0;
        } else if (key == kMleKeyLeft || key == kMleKeyRight) {
            extendSelection(key == kMleKeyLeft ? -1 : 1);
            moveCursor(c, key == kMleKeyLeft ? -1 : 1);
        } else {
            // From the end of the selection the caret is not at.
            const std::int32_t anchor = m_selection.isEmpty()          ? m_caret.x
                                        : m_selection.low() == m_caret.x ? m_selection.high()
                                                                         : m_selection.low();
            moveCaretVertically(c, key == kMleKeyUp ? -1 : 1);
            m_selection.set(std::min(anchor, c.x), std::max(anchor, c.x));
            markForRedraw();
        }
        setCaret(c);
        revealCaret();
        return true;
    }
    if (mods == EventModifier::Ctrl) {
        if (key == kMleKeyEnd) {
            setCaret(TCursor(length, 0));
            collapseSelection();
        } else if (key == kMleKeyHome || key == kMleKeyA) {
            setCaret(TCursor(0, 0));
            setScrollOrigin(TCursor(0, 0), true);
            if (key == kMleKeyA)
                setSelection(TSelection(0, length));
            else
                collapseSelection();
        } else {
            return false;
        }
        return true;
    }
    if (mods == EventModifier::Alt)
        return false;
    switch (key) {
    case kMleKeyDelete: {
        if (mods != 0 || effectiveReadOnly())
            return true;
        const TSelection s(m_selection.low(), m_selection.high());
        const TSelection range = s.isEmpty() ? TSelection(c.x, c.x + 1) : s;
        // At the end of the text the single-character range would reach past the length, so the
        // key is consumed without a deletion.
        if (range.end > length || (runMode() != 1 && body().getReadOnlyState(range) != 0))
            return true;
        if (body().deleteRange(range)) {
            markChanged();
            // A caret at the end of the removed range moves back by its size: with 3 to 7 deleted
            // and the caret at 7, it goes to 3. A caret at the start is already right.
            if (!s.isEmpty() && c.x == s.end)
                c.x -= s.end - s.start;
        }
        break;
    }
    default:
        if (!navigationTarget(key, c))
            return false;
    }
    if (mods == 0)
        collapseSelection();
    setCaret(c);
    if (mods == 0) {
        collapseSelection();
        revealCaret();
    }
    return true;
}

// Tab puts no character into the text; it is passed on as a notification.
bool UIMultiLineEdit::onTabLegacy()
{
    notify(keyTabAtom());
    return false;
}

// Breaks the line at the caret. With text selected nothing happens, and outside run mode 1 one
// neighbour of the caret must be writable. The position is kept from before the insertion because
// afterDirectInsert needs the place of the new break.
bool UIMultiLineEdit::onEnterLegacy()
{
    if (effectiveReadOnly() || !m_selection.isEmpty())
        return false;
    const std::int32_t at = m_caret.x;
    if (runMode() != 1 && !neighbourAllows(at, getLength()))
        return false;
    if (body().insertLineBreak(m_caret))
        afterDirectInsert(at);
    return false;
}

// Common last steps after one character or line break went in at the given position. The new
// character is made writable, so that it can be deleted again even if it was typed beside
// read-only text; the caret then goes behind it, and textChanged runs once the caret and selection
// are settled.
void UIMultiLineEdit::afterDirectInsert(std::int32_t at)
{
    body().setReadOnly(TSelection(at, at + 1), false);
    markChanged();
    setCaret(TCursor(at + 1, 0));
    collapseSelection();
    revealCaret();
    textChanged();
}

// Backspace at the start of a row: removes the line break before it by moving the row's runs onto
// the row above. False means there is no break to remove here and the caller should delete a
// character instead. True means the key is dealt with, which includes a read-only break that
// stays.
bool UIMultiLineEdit::joinRowAtCaret()
{
    TCol& b = body();
    const std::int32_t r = b.rowIndexOf(m_caret, nullptr);
    if (r < 1 || b.rowStart(r) != m_caret.x)
        return false;
    TRow* previous = b.rowAtOrNull(r - 1);
    TRun* last = previous && previous->runCount() > 0 ? previous->getRunAt(previous->runCount() - 1) : nullptr;
    // The aligned body counts its line breaks as characters; a soft wrap has none to remove.
    if (m_bodyKind > 0 && !(last && last->hasNewline()))
        return false;
    // The break sits one position before the row's start. If the upper row holds 5 characters and
    // the caret is at 6, the break is at 5, and the caret ends up there after the join.
    const std::int32_t at = m_caret.x - 1;
    if (runMode() != 1 && b.getReadOnlyState(TSelection(at, at + 1)) != 0)
        return true;
    // Must be cleared before the runs are appended, since this run will then no longer be the last
    // of its row.
    if (last)
        last->setNewline(false);
    std::unique_ptr<TRow> next = b.removeRowAt(r);
    // Taking the first run each time keeps the runs in their order, and each one passes from the
    // removed row to the one above.
    while (next && next->runCount() > 0)
        previous->appendRun(next->removeRunAt(0));
    // The upper row has changed and the rows below have moved up, so the layout is out of date
    // from the upper row on.
    b.invalidateFrom(r - 1);
    markChanged();
    setCaret(TCursor(at, 0));
    collapseSelection();
    return true;
}

// Typed characters for versions 0 and 1. Tab, Enter, Escape and Backspace are handled first, each
// with its own checks. An ordinary character must pass the read-only, modifier and length checks;
// then a selection is deleted, the prefilter may change the character, and the insertion follows.
bool UIMultiLineEdit::onCharLegacy(IEvent* event)
{
    // The low byte of the key is a Windows-1252 character and is widened to UTF-16 before use.
    char16_t code = static_cast<char16_t>(UISingleLineEdit::widen1252(static_cast<unsigned char>(event->key() & 0xFF)));
    const std::uint32_t mods = event->modifiers() & (EventModifier::Alt | EventModifier::Ctrl);
    const bool runMode1 = runMode() == 1;
    const TSelection s(m_selection.low(), m_selection.high());
    if (code == 9)
        return onTabLegacy();
    if (code == 13)
        return onEnterLegacy();
    if (code == 27) {
        collapseSelection();
        return true;
    }
    if (code == 8) {
        if (effectiveReadOnly())
            return true;
        TSelection range = s;
        if (s.isEmpty()) {
            if (m_caret.x <= 0)
                return true;
            // Joining rows is tried first and only without a selection; if the caret is not behind
            // a removable line break, the character before it is deleted.
            if (joinRowAtCaret())
                return true;
            range = TSelection(m_caret.x - 1, m_caret.x);
        }
        if (!runMode1 && body().getReadOnlyState(range) != 0)
            return true;
        if (body().deleteRange(range)) {
            markChanged();
            setCaret(TCursor(range.start, 0));
            collapseSelection();
        }
        return true;
    }
    if (effectiveReadOnly() || mods != 0)
        return false;
    if (getLength() >= m_maxChars) {
        notify(maxSizeAtom());
        return false;
    }
    if (!s.isEmpty()) {
        if (!runMode1 && body().getReadOnlyState(s) != 0)
            return false;
        if (body().deleteRange(s)) {
            markChanged();
            setCaret(TCursor(s.start, 0));
            collapseSelection();
        }
    }
    if (m_prefilter && !prefilterChar(event, code))
        return false;
    // Read after the selection has been deleted and the script has run, as both can leave the
    // caret elsewhere.
    const std::int32_t at = m_caret.x;
    if (code == 0 || (!runMode1 && !neighbourAllows(at, getLength())))
        return false;
    if (!body().insertChar(m_caret, code))
        return false;
    afterDirectInsert(at);
    return true;
}

// --- Queries.

bool UIMultiLineEdit::wordHitAt(const FloatPoint& point, MLEWordHit& out)
{
    FloatPoint p = point;
    AffineTransform2D toLocal;
    if (toLocal.setToInverse(cachedTransform()))
        toLocal.transformInPlace(p);
    const FRect& f = m_finalRect;
    if (p.x < f.left || p.x >= f.right || p.y < f.top || p.y >= f.bottom)
        return true;
    TCursor position;
    if (!hitTest(p, position, true))
        return true;
    MLEWordHit word;
    if (wordAtPosition(position, word))
        out = word;
    return true;
}

// Replaces the text on the body itself, without a command. A caret or selection end past the new
// length is pulled back to it, and textChanged comes last so that it sees valid positions. With
// the selection at 4 to 9 and a new length of 6, 4 to 6 remains.
void UIMultiLineEdit::setTextDirect(const TWWString& text)
{
    m_body->setText(text);
    markChanged();
    // The caret and the selection stay inside the new text.
    const std::int32_t length = getLength();
    if (m_caret.x > length)
        setCaret(TCursor(length, 0));
    setSelection(TSelection(std::min(m_selection.low(), length), std::min(m_selection.high(), length)));
    textChanged();
}

// Finds the stretch of sound for the nth marker, counted from 1, and maps it to one child.
// Durations are summed to get the marker's start and end on a common time line, and holds gives
// the length of each child laid end to end. False means there are no timings or the start lies
// past the last child.
bool findReadAlongSegment(const MLESpeechTimings& timings, const std::vector<std::int32_t>& holds, std::int32_t n,
                          MLEReadAlongSegment& out)
{
    // Names and durations are read in pairs, so surplus entries in the longer list are ignored.
    const std::size_t count = std::min(timings.names.size(), timings.durations.size());
    if (count == 0)
        return false;
    static const TWString marker = "highlightNextWord";
    std::int64_t a = 0, b = 0, sum = 0;
    std::int32_t seen = 0;
    bool found = false;
    for (std::size_t i = 0; i < count && !found; ++i) {
        const std::int64_t d = timings.durations[i];
        if (timings.names[i] == marker && ++seen == n) {
            a = sum;
            b = sum + d;
            found = true;
        }
        sum += d;
    }
    // With fewer than n markers, the last timing entry is used instead.
    if (!found) {
        a = sum - timings.durations[count - 1];
        b = sum;
    }
    std::int64_t c = 0;
    for (std::size_t j = 0; j < holds.size(); ++j) {
        const std::int64_t d = c + holds[j];
        if (a >= c && a < d) {
            // Too little of this child is left, so the start moves to the next child and the end
            // moves by the same amount, which keeps the length. With a segment from 150 to 350 and
            // children of 160 and 300, 10 remain; it becomes 160 to 360, which is child 1 from 0
            // to 200.
            if (d - a > kMleReadAlongSlack) {
                out.child = static_cast<std::int32_t>(j);
                out.from = static_cast<std::int32_t>(a - c);
                // Both ends are relative to the child's start, and a segment that runs past the
                // child is cut at its end.
                out.to = static_cast<std::int32_t>(std::min(d, b) - c);
                return true;
            }
            b += d - a;
            a = d;
        }
        c = d;
    }
    return false;
}

// Plays the sound of the nth word: collects the children's lengths, lets findReadAlongSegment
// choose the child and the range, and plays that part if the child is an audio track. If any step
// finds nothing, no sound is played.
void UIMultiLineEdit::playWordSound(ISequence* sequence, const MLESpeechTimings& timings, std::int32_t n)
{
    if (!sequence)
        return;
    std::vector<std::int32_t> holds;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(sequence->childCount()); ++i)
        holds.push_back(sequence->getHoldCount(i));
    MLEReadAlongSegment segment;
    if (!findReadAlongSegment(timings, holds, n, segment))
        return;
    ISceneGNode* child = sequence->children()[static_cast<std::size_t>(segment.child)];
    if (classIdOf(child) == kMleProtoRefClass) {
        // The dependency is loaded before the group is asked for, since the track is looked up
        // among the group's children. An empty group gives null, which the class check below turns
        // away.
        child->LoadDependency();
        MGroup* group = child->asGroup();
        child = group && group->childCount() > 0 ? group->children()[0] : nullptr;
    }
    if (classIdOf(child) != kMleAudioTrackClass)
        return;
    if (auto* track = dynamic_cast<IAudioTrack2*>(child))
        track->playChunk(segment.from, segment.to);
}

} // namespace TW
