/*
 * Exposes the multi-line text editor to scripts: text, formats, undo, layout queries, and the
 * fonts and styles of ranges. Most changes split on the control's version: undoable controls
 * receive commands, while older ones have their body changed directly and are then marked as
 * changed. Queries that depend on rows or positions refresh the layout first. Ranges, rectangles
 * and font records travel as script objects, either returned, written into a record the caller
 * supplies, or placed in holder objects that carry an array. Fonts and styles are collected as
 * runs, stretches of text with one value each, and then reduced to one record or listed.
 */
#include "natives/MultiLineEditNatives.h"

#include "foundation/UString.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "natives/TextRecords.h"
#include "ovo/NativeSupport.h"
#include "ui/MLECommands.h"
#include "ui/MLEFormatCommands.h"
#include "ui/UIMultiLineEdit.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/ISequence.h"

#include <algorithm>

#include <memory>

namespace TW {

namespace {

constexpr const char* kMleClass = "com.tarnwick.MultiLineEdit";

// Slot 0 is the control in every native of this class, so the other arguments start at slot 1.
UIMultiLineEdit& editOf(NativeArgs& a) { return a.nodeOfClass<UIMultiLineEdit>(0); }
// The natives that accept a control of 0 (and then do nothing).
UIMultiLineEdit* editOrNull(NativeArgs& a) { return a.i(0) ? &editOf(a) : nullptr; }
// This test decides how a change is made. Code that adds a new change needs both branches, because
// commands and undo groups are used only from version 2 on.
bool undoable(const UIMultiLineEdit& edit) { return edit.version() >= 2; }

std::int32_t* retRange(NativeArgs& a, const TSelection& range) { return a.ret(newRangeRecord(a, range)); }

// Replaces the range: one undo step (or an open sequence) on an undoable control.
void replaceText(UIMultiLineEdit& edit, const TSelection& given, const TWWString& text, bool leaveOpen)
{
    // A range may be given backwards, with its end before its start. Here 9 to 4 becomes 4 to 9,
    // so that range.start below is the lower position.
    const TSelection range(given.low(), given.high());
    // Without undo the body is edited in one call, and the change must be marked and announced by
    // hand.
    if (!undoable(edit)) {
        edit.body().replaceRange(range, text);
        edit.markChanged();
        edit.textChanged();
        return;
    }
    // Removal and insertion are two commands, and the group makes them one undo step. Without it a
    // single undo would bring back only half of the replacement.
    edit.beginGroup();
    // An empty range has nothing to remove, so the call is then a plain insertion.
    if (!range.isEmpty())
        edit.executeCommand(std::make_unique<MLERemoveSelectionCommand>(&edit, range, leaveOpen));
    // The insertion comes after the removal and at the lower end, the position where the removed
    // text began.
    edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(range.start), text));
    // With leaveOpen the group begun above stays open after the call, so later changes can still
    // join it.
    if (!leaveOpen)
        edit.endGroup();
    edit.markChanged();
    edit.textChanged();
}

// Applies one format to a range, as a command or straight to the body. The Format type supplies
// both the value's type and the function that applies it, so a new format needs no further code
// here. The text itself stays the same, so textChanged is not called.
template <class Format>
void applyFormat(UIMultiLineEdit& edit, const TSelection& range, const typename Format::Value& value)
{
    if (undoable(edit)) {
        edit.executeCommand(std::make_unique<MLESetRangeCommand<Format>>(&edit, range, value));
    } else {
        Format::apply(edit.body(), range, value);
        edit.markChanged();
    }
}

// Makes the native for a format that is on or off. The three setter makers share one argument
// order: the control, the value in slot 1, the range in slot 2.
template <class Format>
NativeInterface::NativeFunction boolSetter()
{
    return nativeFn([](NativeArgs& a) {
        applyFormat<Format>(editOf(a), rangeArg(a, 2), a.b(1));
        return a.none();
    });
}

template <class Format>
NativeInterface::NativeFunction intSetter()
{
    return nativeFn([](NativeArgs& a) {
        applyFormat<Format>(editOf(a), rangeArg(a, 2), a.i(1));
        return a.none();
    });
}

template <class Format>
NativeInterface::NativeFunction colourSetter()
{
    return nativeFn([](NativeArgs& a) {
        UIMultiLineEdit& edit = editOf(a);
        // The colour is read into a local before the range, so both arguments are taken before
        // anything changes.
        const Colour colour = colourArg(a, 1);
        applyFormat<Format>(edit, rangeArg(a, 2), colour);
        return a.none();
    });
}

// The hard line or laid-out row's range; false outside the lines.
bool lineRangeOf(UIMultiLineEdit& edit, std::int32_t line, bool rows, TSelection& out)
{
    // Laid-out rows exist only after a layout, so it is refreshed before the line number is
    // compared with the count.
    edit.refreshLayout();
    // On failure the output is left untouched. Callers therefore set it beforehand or skip using
    // it: getSelectionForLine starts with 0 to 0, and getLine keeps its text empty.
    if (line < 0 || line >= edit.body().lineCount(rows))
        return false;
    edit.body().lineRange(line, out, rows);
    return true;
}

// Undo natives work on undoable controls only.
template <class Fn>
NativeInterface::NativeFunction historyNative(Fn fn)
{
    // The function is captured by value because the native outlives this call. A control without
    // undo is passed over silently.
    return nativeFn([fn](NativeArgs& a) {
        UIMultiLineEdit& edit = editOf(a);
        if (undoable(edit))
            fn(edit, a);
        return a.none();
    });
}

void bindTextNatives(NativeBindingTable& t)
{
    const char* c = kMleClass;
    t.bind(c, "setText", nativeFn([](NativeArgs& a) {
               // The range in slot 2 says what is replaced, so this is not always the whole text.
               // The group is closed at once, which makes the call one undo step.
               replaceText(editOf(a), rangeArg(a, 2), UString::toUtf16(a.s(1)), false);
               return a.none();
           }));
    t.bind(c, "appendText", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               const TWWString text = UString::toUtf16(a.s(1));
               if (undoable(edit)) {
                   // The current length is the position after the last character, so inserting
                   // there appends. The control is not grouped here because one command is enough.
                   edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(edit.getLength()), text));
               } else {
                   edit.body().appendText(text);
                   edit.markChanged();
               }
               edit.markChanged();
               edit.textChanged();
               return a.none();
           }));
    t.bind(c, "setUnicodeChar", nativeFn([](NativeArgs& a) {
               // The character at position n is replaced through the range n to n + 1, so position
               // 5 means 5 to 6. The code in slot 1 becomes one UTF-16 unit, and the undo group is
               // left open.
               if (UIMultiLineEdit* edit = editOrNull(a))
                   replaceText(*edit, TSelection(a.i(2), a.i(2) + 1),
                               TWWString(1, static_cast<char16_t>(a.i(1))), true);
               return a.none();
           }));
    t.bind(c, "getNumLines", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               // The number of rows changes with the layout, so it is refreshed first. Slot 1
               // chooses laid-out rows when true and hard lines when false.
               edit.refreshLayout();
               return a.ret(edit.body().lineCount(a.b(1)));
           }));
    t.bind(c, "getLine", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit* edit = editOrNull(a);
               // A control of 0 gives a null string, while a line outside the text gives an empty
               // one. Scripts can tell the two apart.
               if (!edit)
                   return a.ret(std::int32_t{0});
               TSelection range;
               TWWString text;
               if (lineRangeOf(*edit, a.i(1), a.b(2), range))
                   edit->body().getRangeText(text, range);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "getSelectionForLine", nativeFn([](NativeArgs& a) {
               TSelection range(0, 0);
               lineRangeOf(editOf(a), a.i(1), a.b(2), range);
               return retRange(a, range);
           }));
    t.bind(c, "getNumWords", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().wordCount()); }));
    t.bind(c, "getWord", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit* edit = editOrNull(a);
               if (!edit)
                   return a.ret(std::int32_t{0});
               TWWString text;
               TSelection range;
               // The result is ignored: text starts empty, so that is what the script gets when no
               // word is written to it.
               edit->body().getWord(a.i(1), text, range);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "getSelectionForWord", nativeFn([](NativeArgs& a) {
               TWWString text;
               TSelection range(0, 0);
               // A failed lookup may have left something in the range, so it is set back to 0 to
               // 0.
               if (!editOf(a).body().getWord(a.i(1), text, range))
                   range = TSelection(0, 0);
               return retRange(a, range);
           }));
    t.bind(c, "highlightWord", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).highlightWord(a.i(1))); }));
    t.bind(c, "getHighlightedWord", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).highlightedWord()); }));
    t.bind(c, "getVersion", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).version()); }));
    // This native and the next two do not even look up the control. Scripts may call them, but
    // they change nothing, and ignoringReflow answers 0.
    t.bind(c, "forceUpdate", nativeFn([](NativeArgs& a) { return a.none(); }));
    t.bind(c, "ignoreReflow", nativeFn([](NativeArgs& a) { return a.none(); }));
    t.bind(c, "ignoringReflow", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{0}); }));
}

void bindFormatNatives(NativeBindingTable& t)
{
    const char* c = kMleClass;
    t.bind(c, "setBold", boolSetter<MLEFormat::Bold>());
    t.bind(c, "setItalic", boolSetter<MLEFormat::Italic>());
    t.bind(c, "setUnderline", boolSetter<MLEFormat::Underline>());
    t.bind(c, "setStrikethru", boolSetter<MLEFormat::Strikethru>());
    t.bind(c, "setReadOnly", boolSetter<MLEFormat::ReadOnly>());
    t.bind(c, "setPtSize", intSetter<MLEFormat::PtSize>());
    t.bind(c, "setLeading", intSetter<MLEFormat::Leading>());
    t.bind(c, "setHorzAlign", intSetter<MLEFormat::HAlign>());
    t.bind(c, "setTextColor", colourSetter<MLEFormat::TextColor>());
    t.bind(c, "setBGColor", colourSetter<MLEFormat::BGColor>());
    // The value is a string, which none of the setter makers above reads, so this native is
    // written out with the same slots.
    t.bind(c, "setFontName", nativeFn([](NativeArgs& a) {
               applyFormat<MLEFormat::FontName>(editOf(a), rangeArg(a, 2), a.s(1));
               return a.none();
           }));
    // The queries have no value argument, so their range is in slot 1 and not in slot 2 as for the
    // setters.
    t.bind(c, "getBold", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getBoldState(rangeArg(a, 1))); }));
    t.bind(c, "getItalic",
           nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getItalicState(rangeArg(a, 1))); }));
    t.bind(c, "getUnderline",
           nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getUnderlineState(rangeArg(a, 1))); }));
    t.bind(c, "getStrikethru",
           nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getStrikeThroughState(rangeArg(a, 1))); }));
    t.bind(c, "getReadOnly",
           nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getReadOnlyState(rangeArg(a, 1))); }));
}

void bindHistoryNatives(NativeBindingTable& t)
{
    const char* c = kMleClass;
    t.bind(c, "undo", historyNative([](UIMultiLineEdit& e, NativeArgs&) { e.undo(); }));
    t.bind(c, "redo", historyNative([](UIMultiLineEdit& e, NativeArgs&) { e.redo(); }));
    t.bind(c, "startUndoSequence", historyNative([](UIMultiLineEdit& e, NativeArgs&) { e.beginGroup(); }));
    t.bind(c, "stopUndoSequence", historyNative([](UIMultiLineEdit& e, NativeArgs&) { e.endGroup(); }));
    // The history is emptied before the new limit is set, so steps recorded so far can no longer
    // be undone, even when the limit grows.
    t.bind(c, "setMaxUndoLevels", historyNative([](UIMultiLineEdit& e, NativeArgs& a) {
               e.clearHistory();
               e.history().setLimit(a.i(1));
           }));
    t.bind(c, "getMaxUndoLevels", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               // A control without undo reports 0 levels.
               return a.ret(undoable(edit) ? edit.history().limit() : 0);
           }));
    // Unlike the other history natives, this one does not test for undo and calls the control
    // whatever its version.
    t.bind(c, "clearUndo", nativeFn([](NativeArgs& a) {
               editOf(a).clearHistory();
               return a.none();
           }));
}

// ---- Layout, hits, highlight and read-along

TWString narrowText(const TWWString& text) { return UISingleLineEdit::narrow1252Text(text.view()); }

// Returns text with the line breaks of the layout, for the whole text or for a range. The range
// takes slot 1, which moves the flag for the breaks from slot 1 to slot 2. A control of 0 gives an
// empty string here, not null as in getLine. The result goes through narrowText, so it is not the
// UTF-8 that getLine returns.
std::int32_t* formattedText(NativeArgs& a, bool ranged)
{
    UIMultiLineEdit* edit = editOrNull(a);
    if (!edit)
        return a.retString(TWString());
    // The breaks come from the laid-out rows, so an old layout would put them in the wrong places.
    edit->refreshLayout();
    TWWString text;
    if (ranged) {
        const TSelection range = rangeArg(a, 1);
        // The ends are put in order, as in replaceText, so a backwards range gives the same text.
        edit->body().getRangeTextWithBreaks(text, TSelection(range.low(), range.high()), a.b(2));
    } else {
        edit->body().getTextWithBreaks(text, a.b(1));
    }
    return a.retString(narrowText(text));
}

// Answers where a range is shown: as one rectangle, or as an array of rectangles when each is set.
// Both are worked out from the scroll origin, so the answers are out of date once the control
// scrolls.
std::int32_t* selectionLocations(NativeArgs& a, bool each)
{
    UIMultiLineEdit& edit = editOf(a);
    const TSelection range = rangeArg(a, 1);
    // The layout is refreshed before the origin and the rectangles are read, so that both belong
    // to the same state.
    edit.refreshLayout();
    TCursor origin;
    edit.getScrollOrigin(origin);
    if (!each) {
        FRect rect;
        edit.body().selectionRect(origin, range, rect);
        return retRect(a, rect);
    }
    std::vector<FRect> rects;
    edit.body().selectionRects(origin, range, rects);
    std::vector<std::int32_t> handles;
    for (const FRect& r : rects)
        handles.push_back(newRectRecord(a, r));
    // This array is exactly as long as the list, without the spare last element that the arrays
    // put in holders have.
    return a.ret(newRecordArray(a, "com.tarnwick.Rect", handles, handles.size()));
}

// Always true; the record gets the hit's fields in this order, empty when no word was hit.
std::int32_t* hitTestPoint(NativeArgs& a)
{
    UIMultiLineEdit& edit = editOf(a);
    const std::int32_t record = recordObjectArg(a, 3);
    MLEWordHit hit;
    const bool answer =
        edit.wordHitAt(FloatPoint{static_cast<float>(a.i(1)), static_cast<float>(a.i(2))}, hit);
    Interpreter& vm = a.vm();
    // All five fields are written whatever the answer is, so a record used again keeps nothing
    // from an earlier hit.
    setObjectField(vm, record, nativeAtom("wPos"), hit.index);
    setObjectField(vm, record, nativeAtom("lPos"), hit.offset);
    setObjectField(vm, record, nativeAtom("startWord"), hit.start);
    setObjectField(vm, record, nativeAtom("endWord"), hit.end);
    setObjectStringField(vm, record, nativeAtom("word"), hit.word);
    return a.ret(answer);
}

// The word timings of the track the timing node is, as names and durations.
std::int32_t* playWordClip(NativeArgs& a)
{
    UIMultiLineEdit& edit = editOf(a);
    // The casts yield null for a missing node as well as for one of another class. In either case
    // nothing is played and the script is not told.
    auto* clips = dynamic_cast<ISequence*>(NativeInterface::nodeOf(a.i(1)));
    auto* timing = dynamic_cast<IAudioTrack2*>(NativeInterface::nodeOf(a.i(2)));
    if (!clips || !timing)
        return a.none();
    MLESpeechTimings timings;
    WordTiming word;
    for (std::int32_t i = 0; i < timing->getNumberOfWords(); ++i)
        if (timing->getWordAtIndex(i, word)) {
            timings.names.push_back(word.word);
            timings.durations.push_back(word.end - word.start);
        }
    edit.playWordSound(clips, timings, a.i(3));
    return a.none();
}

// Answers two lists that belong together by index: the alignments as the returned integer array,
// and the rows' ranges through the holder in slot 2.
std::int32_t* horzAlignments(NativeArgs& a)
{
    UIMultiLineEdit& edit = editOf(a);
    const TSelection range = rangeArg(a, 1);
    const std::int32_t holder = recordObjectArg(a, 2);
    std::vector<TSelection> rows;
    std::vector<std::int32_t> alignments;
    edit.getRowAlignments(range, rows, alignments);
    std::vector<std::int32_t> handles;
    for (const TSelection& row : rows)
        handles.push_back(newRangeRecord(a, row));
    const auto n = static_cast<std::int32_t>(handles.size());
    // The array has one element more than there are rows, and the holder is given both numbers.
    // Three rows give a count of 3 and a size of 4.
    setHolder(a, holder, newRecordArray(a, "com.tarnwick.TSelection", handles, handles.size() + 1), n, n + 1);
    return a.retInts(alignments);
}

void bindLayoutNatives(NativeBindingTable& t)
{
    const char* c = kMleClass;
    t.bind(c, "setFormattedText", nativeFn([](NativeArgs& a) {
               // The text goes to setTextDirect, without the group and the commands that setText
               // uses.
               if (UIMultiLineEdit* edit = editOrNull(a))
                   edit->setTextDirect(UString::toUtf16(a.s(1)));
               return a.none();
           }));
    t.bind(c, "getFormattedText", nativeFn([](NativeArgs& a) { return formattedText(a, false); }));
    t.bind(c, "getFormattedTextSelection", nativeFn([](NativeArgs& a) { return formattedText(a, true); }));
    t.bind(c, "getSelectionLocation", nativeFn([](NativeArgs& a) { return selectionLocations(a, false); }));
    t.bind(c, "getSelectionLocations", nativeFn([](NativeArgs& a) { return selectionLocations(a, true); }));
    t.bind(c, "hitTestPoint", nativeFn(hitTestPoint));
    t.bind(c, "highlightSelection", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               edit.highlightRange(rangeArg(a, 1));
               return a.none();
           }));
    t.bind(c, "playWordClip", nativeFn(playWordClip));
    t.bind(c, "getHorzAlign", nativeFn(horzAlignments));
    // Vertical alignment belongs to the whole control, so there is no range argument. The two
    // paths are the same as in applyFormat.
    t.bind(c, "setVertAlign", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               if (undoable(edit)) {
                   edit.executeCommand(std::make_unique<MLESetVAlignCommand>(&edit, a.i(1)));
               } else {
                   edit.body().setVAlign(a.i(1));
                   edit.markChanged();
               }
               return a.none();
           }));
    t.bind(c, "getVertAlign", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).body().getVAlign()); }));
}

// ---- Fonts and styles of ranges

// The runs of the range and each one's font (Font) or style (Style).
template <std::int32_t Kind>
auto runRecords(UIMultiLineEdit& edit, const TSelection& range, std::vector<TSelection>& ranges)
{
    // Both lists are local: the records are moved out and returned by value, since a reference
    // would outlive them.
    RunPropertyList list;
    MLERunPairs runs;
    edit.collectRunProperties(list, Kind, range, runs);
    ranges.clear();
    // The ranges go to the caller's list in run order, so that ranges[i] is the stretch record i
    // covers. The list is cleared first, so nothing from an earlier use can shift that match.
    for (const auto& run : runs)
        ranges.push_back(run.second);
    return std::move(list.template of<Kind>());
}

// Maps the record type to the kind of run to collect. Any type other than FontDesc counts as a
// style, so a third record type would need its own case here.
template <class Record>
constexpr std::int32_t runKind()
{
    return std::is_same_v<Record, FontDesc> ? RunProperty::Font : RunProperty::Style;
}

template <class Record>
Record defaultRecord(UIMultiLineEdit& edit)
{
    // The two branches return different types, so the choice must be made at compile time. An
    // ordinary if would not compile.
    if constexpr (std::is_same_v<Record, FontDesc>)
        return edit.body().getDefaultFontDesc();
    else
        return edit.body().getDefaultTextStyle();
}

// The range's first record (the body's default without runs); whether every run has the same.
template <class Record>
bool rangeRecord(UIMultiLineEdit& edit, const TSelection& range, Record& out)
{
    std::vector<TSelection> ranges;
    const std::vector<Record> records = runRecords<runKind<Record>()>(edit, range, ranges);
    // Without runs the caller still gets a usable record, but the answer is false because the
    // range itself has none.
    if (records.empty()) {
        out = defaultRecord<Record>(edit);
        return false;
    }
    out = records.front();
    // Each run is compared with the first, so a single run gives true. For runs A, A, B the record
    // is A and the answer is false.
    return std::all_of(records.begin(), records.end(), [&](const Record& r) { return r == records.front(); });
}

// getFontDesc, getFontStyle: the kept record, the object pointed at it, whether the range has one.
template <class Record>
std::int32_t* keptRangeRecord(NativeArgs& a, const char* key)
{
    UIMultiLineEdit& edit = editOf(a);
    const TSelection range = rangeArg(a, 1);
    // Only the call matters here; its result is dropped because pointObjectAt works from the slot
    // number.
    recordObjectArg(a, 2);
    Record record;
    const bool single = rangeRecord(edit, range, record);
    // The key names the kept record, and each calling native passes a different one. Asking for
    // the style therefore does not go through the font's record.
    pointObjectAt(a, 2, keptRecordId<Record>(a, key, record));
    return a.ret(single);
}

// The run queries: with fresh arrays (n + 1 elements each), or into the holders' own.
template <class Record>
std::int32_t* runQuery(NativeArgs& a, const char* key, bool intoHolders)
{
    UIMultiLineEdit& edit = editOf(a);
    const TSelection range = rangeArg(a, 1);
    const std::int32_t rangeHolder = recordObjectArg(a, 2);
    const std::int32_t recordHolder = recordObjectArg(a, 3);
    std::vector<TSelection> ranges;
    std::vector<Record> records = runRecords<runKind<Record>()>(edit, range, ranges);
    // Without arrays of the caller's own, every run gets an object in both lists.
    std::uint32_t rangeRoom = static_cast<std::uint32_t>(ranges.size());
    std::uint32_t recordRoom = rangeRoom;
    if (intoHolders) {
        std::uint32_t room = 0;
        holderList(a, rangeHolder, room);
        // Each list is cut to its own holder's room. With five runs, a range holder for 3 and a
        // record holder for 8, three ranges and five records are made.
        rangeRoom = std::min(rangeRoom, room);
        holderList(a, recordHolder, room);
        recordRoom = std::min(recordRoom, room);
    }
    // The records are moved away here, so from now on the number of runs must be taken from
    // ranges. All of them go into the buffer, even when fewer objects are made.
    const std::vector<std::int32_t> ids = refillRecordBuffer<Record>(a, key, std::move(records));
    std::vector<std::int32_t> rangeObjects, recordObjects;
    // The room never exceeds the number of runs, so the index stays inside ranges here and inside
    // the ids below.
    for (std::uint32_t i = 0; i < rangeRoom; ++i)
        rangeObjects.push_back(newRangeRecord(a, ranges[i]));
    for (std::uint32_t i = 0; i < recordRoom; ++i)
        recordObjects.push_back(newFontRecordObject(a, fontRecordKind<Record>(), ids[i]));
    const char* recordClass = std::is_same_v<Record, FontDesc> ? "com.tarnwick.FontDesc" : "com.tarnwick.FontStyle";
    // New arrays have one spare element, as in horzAlignments: for two runs the holder gets a
    // count of 2 and a size of 3.
    if (!intoHolders) {
        const auto n = static_cast<std::int32_t>(ranges.size());
        setHolder(a, rangeHolder, newRecordArray(a, "com.tarnwick.TSelection", rangeObjects, ranges.size() + 1), n,
                  n + 1);
        setHolder(a, recordHolder, newRecordArray(a, recordClass, recordObjects, ranges.size() + 1), n, n + 1);
        return a.none();
    }
    // The arrays are found again after the objects were made.
    std::uint32_t room = 0;
    JArray* list = holderList(a, rangeHolder, room);
    // The holder keeps its own array, so 0 and -1 are passed in place of a new array and its size.
    // The number between them is what fillRecordArray reports, or 0 when there is no array.
    setHolder(a, rangeHolder, 0, list ? std::int32_t(fillRecordArray(*list, rangeObjects, room)) : 0, -1);
    list = holderList(a, recordHolder, room);
    setHolder(a, recordHolder, 0, list ? std::int32_t(fillRecordArray(*list, recordObjects, room)) : 0, -1);
    return a.none();
}

void bindRangeFontNatives(NativeBindingTable& t)
{
    const char* c = kMleClass;
    t.bind(c, "setFontDesc", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               // The font is copied out of the script's record before the change, so later edits
               // to that record do not reach the text through this value.
               const FontDesc font = fontRecordValue<FontDesc>(a, 1);
               applyFormat<MLEFormat::FontDescriptor>(edit, rangeArg(a, 2), font);
               return a.none();
           }));
    t.bind(c, "setFontStyle", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               const FontStyle style = fontRecordValue<FontStyle>(a, 1);
               applyFormat<MLEFormat::TextStyle>(edit, rangeArg(a, 2), style);
               return a.none();
           }));
    t.bind(c, "getFontDesc",
           nativeFn([](NativeArgs& a) { return keptRangeRecord<FontDesc>(a, "MultiLineEdit.getFontDesc"); }));
    t.bind(c, "getFontStyle",
           nativeFn([](NativeArgs& a) { return keptRangeRecord<FontStyle>(a, "MultiLineEdit.getFontStyle"); }));
    t.bind(c, "getFontProperties", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               const TSelection range = rangeArg(a, 1);
               const std::int32_t record = recordObjectArg(a, 2);
               FontDesc font;
               FontStyle style;
               // Whether the range is uniform is ignored. A mixed range reports the font of its
               // first font run and the style of its first style run, or the body's defaults where
               // there are none.
               rangeRecord(edit, range, font);
               rangeRecord(edit, range, style);
               writeFontProperties(a, record, font, style);
               return a.none();
           }));
    // The font first, then the style, each its own change.
    t.bind(c, "setFontProperties", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               const TSelection range = rangeArg(a, 1);
               FontDesc font;
               FontStyle style;
               // The record is read completely before the first change. On an undoable control the
               // two changes below are two commands, with no group around them here.
               readFontProperties(a, recordObjectArg(a, 2), font, style);
               applyFormat<MLEFormat::FontDescriptor>(edit, range, font);
               applyFormat<MLEFormat::TextStyle>(edit, range, style);
               return a.none();
           }));
    t.bind(c, "getFontDescs",
           nativeFn([](NativeArgs& a) { return runQuery<FontDesc>(a, "MultiLineEdit.getFontDescs", false); }));
    t.bind(c, "getFontStyles",
           nativeFn([](NativeArgs& a) { return runQuery<FontStyle>(a, "MultiLineEdit.getFontStyles", false); }));
    // The two natives ending in 2 fill arrays the script already owns, which saves making new ones
    // on each call. Their keys differ from those above, so the two forms do not share a buffer
    // name.
    t.bind(c, "getFontDescs2",
           nativeFn([](NativeArgs& a) { return runQuery<FontDesc>(a, "MultiLineEdit.getFontDescs2", true); }));
    t.bind(c, "getFontStyles2",
           nativeFn([](NativeArgs& a) { return runQuery<FontStyle>(a, "MultiLineEdit.getFontStyles2", true); }));
}

} // namespace

// The five groups bind different names, so their order here does not matter.
void bindMultiLineEditNatives(NativeBindingTable& table)
{
    bindTextNatives(table);
    bindFormatNatives(table);
    bindHistoryNatives(table);
    bindLayoutNatives(table);
    bindRangeFontNatives(table);
}

} // namespace TW
