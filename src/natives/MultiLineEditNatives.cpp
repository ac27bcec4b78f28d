#include "natives/MultiLineEditNatives.h"

#include "foundation/UString.h"
#include "natives/NativeArgs.h"
#include "ovo/NativeSupport.h"
#include "ui/MLECommands.h"
#include "ui/MLEFormatCommands.h"
#include "ui/UIMultiLineEdit.h"

#include <memory>

namespace TW {

namespace {

constexpr const char* kMleClass = "com.tarnwick.MultiLineEdit";
constexpr const char* kSelectionClass = "com.tarnwick.TSelection";

UIMultiLineEdit& editOf(NativeArgs& a) { return a.nodeOfClass<UIMultiLineEdit>(0); }
// The natives that accept a control of 0 (and then do nothing).
UIMultiLineEdit* editOrNull(NativeArgs& a) { return a.i(0) ? &editOf(a) : nullptr; }
bool undoable(const UIMultiLineEdit& edit) { return edit.version() >= 2; }

// A TSelection record argument; null is the native failure.
TSelection rangeArg(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return TSelection(getObjectField(a.vm(), h, nativeAtom("m_startx")),
                      getObjectField(a.vm(), h, nativeAtom("m_stopx")));
}

std::int32_t* retRange(NativeArgs& a, const TSelection& range)
{
    const std::int32_t h = a.newValueObject(nativeAtom(kSelectionClass));
    setObjectField(a.vm(), h, nativeAtom("m_startx"), range.start);
    setObjectField(a.vm(), h, nativeAtom("m_stopx"), range.end);
    return a.ret(h);
}

// Replaces the range: one undo step (or an open sequence) on an undoable control.
void replaceText(UIMultiLineEdit& edit, const TSelection& given, const TWWString& text, bool leaveOpen)
{
    const TSelection range(given.low(), given.high());
    if (!undoable(edit)) {
        edit.body().replaceRange(range, text);
        edit.markChanged();
        edit.textChanged();
        return;
    }
    edit.beginGroup();
    if (!range.isEmpty())
        edit.executeCommand(std::make_unique<MLERemoveSelectionCommand>(&edit, range, leaveOpen));
    edit.executeCommand(std::make_unique<MLEInsertTextCommand>(&edit, TCursor(range.start), text));
    if (!leaveOpen)
        edit.endGroup();
    edit.markChanged();
    edit.textChanged();
}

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
        const std::int32_t h = a.i(1);
        if (!h)
            NativeArgs::fail();
        Interpreter& vm = a.vm();
        const auto channel = [&](const char* name) {
            return static_cast<std::uint8_t>(getObjectField(vm, h, nativeAtom(name)));
        };
        applyFormat<Format>(editOf(a), rangeArg(a, 2),
                            makeColour(channel("r"), channel("g"), channel("b"), channel("a")));
        return a.none();
    });
}

// The hard line or laid-out row's range; false outside the lines.
bool lineRangeOf(UIMultiLineEdit& edit, std::int32_t line, bool rows, TSelection& out)
{
    edit.refreshLayout();
    if (line < 0 || line >= edit.body().lineCount(rows))
        return false;
    edit.body().lineRange(line, out, rows);
    return true;
}

// Undo natives work on undoable controls only.
template <class Fn>
NativeInterface::NativeFunction historyNative(Fn fn)
{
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
               replaceText(editOf(a), rangeArg(a, 2), UString::toUtf16(a.s(1)), false);
               return a.none();
           }));
    t.bind(c, "appendText", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               const TWWString text = UString::toUtf16(a.s(1));
               if (undoable(edit)) {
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
               if (UIMultiLineEdit* edit = editOrNull(a))
                   replaceText(*edit, TSelection(a.i(2), a.i(2) + 1),
                               TWWString(1, static_cast<char16_t>(a.i(1))), true);
               return a.none();
           }));
    t.bind(c, "getNumLines", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               edit.refreshLayout();
               return a.ret(edit.body().lineCount(a.b(1)));
           }));
    t.bind(c, "getLine", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit* edit = editOrNull(a);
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
               edit->body().getWord(a.i(1), text, range);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "getSelectionForWord", nativeFn([](NativeArgs& a) {
               TWWString text;
               TSelection range(0, 0);
               if (!editOf(a).body().getWord(a.i(1), text, range))
                   range = TSelection(0, 0);
               return retRange(a, range);
           }));
    t.bind(c, "highlightWord", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).highlightWord(a.i(1))); }));
    t.bind(c, "getHighlightedWord", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).highlightedWord()); }));
    t.bind(c, "getVersion", nativeFn([](NativeArgs& a) { return a.ret(editOf(a).version()); }));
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
    t.bind(c, "setFontName", nativeFn([](NativeArgs& a) {
               applyFormat<MLEFormat::FontName>(editOf(a), rangeArg(a, 2), a.s(1));
               return a.none();
           }));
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
    t.bind(c, "setMaxUndoLevels", historyNative([](UIMultiLineEdit& e, NativeArgs& a) {
               e.clearHistory();
               e.history().setLimit(a.i(1));
           }));
    t.bind(c, "getMaxUndoLevels", nativeFn([](NativeArgs& a) {
               UIMultiLineEdit& edit = editOf(a);
               return a.ret(undoable(edit) ? edit.history().limit() : 0);
           }));
    t.bind(c, "clearUndo", nativeFn([](NativeArgs& a) {
               editOf(a).clearHistory();
               return a.none();
           }));
}

} // namespace

void bindMultiLineEditNatives(NativeBindingTable& table)
{
    bindTextNatives(table);
    bindFormatNatives(table);
    bindHistoryNatives(table);
}

} // namespace TW
