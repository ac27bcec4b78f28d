#include "natives/SingleLineEditNatives.h"

#include "foundation/UString.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/NativeSupport.h"
#include "ui/IEditControl.h"
#include "ui/UISingleLineEdit.h"

namespace TW {

namespace {

constexpr const char* kSleClass = "com.tarnwick.SingleLineEdit";

IEditControl& controlOf(NativeArgs& a) { return a.nodeOfClass<IEditControl>(0); }

// A record argument; null is the native failure.
std::int32_t recordArg(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return h;
}

std::int32_t* retPair(NativeArgs& a, const char* cls, const char* first, std::int32_t v1, const char* second,
                      std::int32_t v2)
{
    const std::int32_t h = a.newValueObject(nativeAtom(cls));
    setObjectField(a.vm(), h, nativeAtom(first), v1);
    setObjectField(a.vm(), h, nativeAtom(second), v2);
    return a.ret(h);
}

TSelection selectionArg(NativeArgs& a, int slot)
{
    const std::int32_t h = recordArg(a, slot);
    return TSelection(getObjectField(a.vm(), h, nativeAtom("m_startx")),
                      getObjectField(a.vm(), h, nativeAtom("m_stopx")));
}

} // namespace

void bindSingleLineEditNatives(NativeBindingTable& t)
{
    const char* c = kSleClass;
    t.bind(c, "getText", nativeFn([](NativeArgs& a) {
               TWWString text;
               controlOf(a).getText(text);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "setText", nativeFn([](NativeArgs& a) {
               controlOf(a).setText(UString::toUtf16(a.s(1)));
               return a.none();
           }));
    t.bind(c, "getRange", nativeFn([](NativeArgs& a) { return a.ret(controlOf(a).getLength()); }));
    t.bind(c, "getMaxNumChars", nativeFn([](NativeArgs& a) { return a.ret(controlOf(a).getMaxChars()); }));
    t.bind(c, "setMaxNumChars", nativeFn([](NativeArgs& a) {
               controlOf(a).setMaxChars(a.i(1));
               return a.none();
           }));
    t.bind(c, "isReadOnly", nativeFn([](NativeArgs& a) { return a.ret(controlOf(a).isReadOnly()); }));
    t.bind(c, "setReadOnly", nativeFn([](NativeArgs& a) {
               controlOf(a).setReadOnly(a.b(1));
               return a.none();
           }));
    t.bind(c, "getCursor", nativeFn([](NativeArgs& a) {
               TCursor caret;
               controlOf(a).getCaret(caret);
               return a.ret(caret.x);
           }));
    t.bind(c, "moveCursor", nativeFn([](NativeArgs& a) {
               controlOf(a).setCaret(TCursor(a.i(1)));
               return a.none();
           }));
    t.bind(c, "getScroll", nativeFn([](NativeArgs& a) {
               TCursor origin;
               controlOf(a).getScrollOrigin(origin);
               return retPair(a, "com.tarnwick.TCursor", "x", origin.x, "y", origin.y);
           }));
    t.bind(c, "scrollTo", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               const std::int32_t h = recordArg(a, 1);
               control.setScrollOrigin(
                   TCursor(getObjectField(a.vm(), h, nativeAtom("x")), getObjectField(a.vm(), h, nativeAtom("y"))),
                   true);
               return a.none();
           }));
    t.bind(c, "getSelection", nativeFn([](NativeArgs& a) {
               TSelection range;
               controlOf(a).getSelection(range);
               return retPair(a, "com.tarnwick.TSelection", "m_startx", range.start, "m_stopx", range.end);
           }));
    t.bind(c, "setSelection", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               control.setSelection(selectionArg(a, 1));
               return a.none();
           }));
    t.bind(c, "getSelectionLocation", nativeFn([](NativeArgs& a) {
               UISingleLineEdit& edit = a.nodeOfClass<UISingleLineEdit>(0);
               return retRect(a, edit.rangeRect(selectionArg(a, 1)));
           }));
}

} // namespace TW
