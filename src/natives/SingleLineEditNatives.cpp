/*
 * Binds the script methods of a single-line edit: text, caret, scroll, selection and fonts. Most
 * natives need only the IEditControl interface, so controlOf accepts other edit controls as well;
 * the selection rectangle and the node-owned font records need a real UISingleLineEdit. Simple
 * values travel as numbers or strings, while cursors, ranges, colours and fonts travel as script
 * objects built or read by the record helpers. The highlight colour natives find their control
 * through a field of the script object instead of through slot 0 directly.
 */
#include "natives/SingleLineEditNatives.h"

#include "foundation/UString.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "natives/TextRecords.h"
#include "ovo/NativeSupport.h"
#include "ui/IEditControl.h"
#include "ui/UISingleLineEdit.h"

namespace TW {

namespace {

constexpr const char* kSleClass = "com.tarnwick.SingleLineEdit";

IEditControl& controlOf(NativeArgs& a) { return a.nodeOfClass<IEditControl>(0); }

// Builds a new script object of class cls and fills two integer fields by name. The names must be
// fields of that class.
std::int32_t* retPair(NativeArgs& a, const char* cls, const char* first, std::int32_t v1, const char* second,
                      std::int32_t v2)
{
    const std::int32_t h = a.newValueObject(nativeAtom(cls));
    setObjectField(a.vm(), h, nativeAtom(first), v1);
    setObjectField(a.vm(), h, nativeAtom(second), v2);
    return a.ret(h);
}

// A single-line edit's own records; for another edit control (a multi-line edit) a
// copy the natives keep, one for all calls.
template <class Record>
std::int32_t controlRecordId(NativeArgs& a, const char* which, const Record* (IEditControl::*get)() const,
                             void (IEditControl::*set)(const Record&))
{
    // The dynamic type picks the path. For another edit control the current value, or a default
    // Record when the control has none, is handed to the kept record, and set is not used on that
    // path.
    IEditControl& control = controlOf(a);
    if (!dynamic_cast<UISingleLineEdit*>(&control)) {
        const Record* now = (control.*get)();
        return keptRecordId<Record>(a, which, now ? *now : Record());
    }
    // For a real single-line edit the record is tied to the node: the two callbacks let the record
    // code read the value from the edit and write a changed one back. They capture the member
    // pointers by value, so they do not depend on this call's locals.
    return nodeRecordId<Record>(
        a, control, which,
        [get](ISceneGNode& n) -> const Record* {
            // The getter checks the type again and answers null for another kind of node, whereas
            // the setter casts without a check and relies on the node being the edit tested above.
            auto* e = dynamic_cast<UISingleLineEdit*>(&n);
            return e ? (e->*get)() : nullptr;
        },
        [set](ISceneGNode& n, const Record& r) { (static_cast<UISingleLineEdit&>(n).*set)(r); });
}

// The four automatic-highlight natives take the script object: the control is in its "m_resource".
IEditControl& resourceControlOf(NativeArgs& a)
{
    const std::int32_t self = recordObjectArg(a, 0);
    // A dynamic_cast of null gives null, so a field that names no node and a node that is no edit
    // control both end in the same failure below.
    auto* control = dynamic_cast<IEditControl*>(
        NativeInterface::nodeOf(getObjectField(a.vm(), self, nativeAtom("m_resource"))));
    if (!control)
        NativeArgs::fail();
    return *control;
}

void bindSingleLineFontNatives(NativeBindingTable& t)
{
    const char* c = kSleClass;
    // The string keeps this record apart from the style record below, which goes through the same
    // helper.
    t.bind(c, "getFontDesc", nativeFn([](NativeArgs& a) {
               return a.ret(controlRecordId<FontDesc>(a, "SingleLineEdit.font", &IEditControl::getFontDesc,
                                                      &IEditControl::setFontDesc));
           }));
    t.bind(c, "getFontStyle", nativeFn([](NativeArgs& a) {
               return a.ret(controlRecordId<FontStyle>(a, "SingleLineEdit.style", &IEditControl::getFontStyle,
                                                       &IEditControl::setFontStyle));
           }));
    t.bind(c, "setFontDesc", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               control.setFontDesc(fontRecordValue<FontDesc>(a, 1));
               return a.none();
           }));
    t.bind(c, "setFontStyle", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               control.setFontStyle(fontRecordValue<FontStyle>(a, 1));
               return a.none();
           }));
    // Fills the object the script passes in slot 1 instead of creating one. The control may have
    // no font or style of its own, in which case default values are written, so the object is
    // always given both parts.
    t.bind(c, "getFontProperties", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               const FontDesc* font = control.getFontDesc();
               const FontStyle* style = control.getFontStyle();
               writeFontProperties(a, recordObjectArg(a, 1), font ? *font : FontDesc(), style ? *style : FontStyle());
               return a.none();
           }));
    // The counterpart of getFontProperties: one script object is split into a font and a style.
    // Both are read before either is set, so the control is not changed until the whole object has
    // been read.
    t.bind(c, "setFontProperties", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               FontDesc font;
               FontStyle style;
               readFontProperties(a, recordObjectArg(a, 1), font, style);
               control.setFontDesc(font);
               control.setFontStyle(style);
               return a.none();
           }));
    // Slot 0 is the script object here, not the node value, so these four must use
    // resourceControlOf; controlOf would take the object's handle for a node.
    t.bind(c, "getAutoHLTextColor",
           nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, resourceControlOf(a).autoHLTextColor())); }));
    t.bind(c, "getAutoHLBGColor",
           nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, resourceControlOf(a).autoHLBGColor())); }));
    t.bind(c, "setAutoHLTextColor", nativeFn([](NativeArgs& a) {
               IEditControl& control = resourceControlOf(a);
               control.setAutoHLTextColor(colourArg(a, 1));
               return a.none();
           }));
    t.bind(c, "setAutoHLBGColor", nativeFn([](NativeArgs& a) {
               IEditControl& control = resourceControlOf(a);
               control.setAutoHLBGColor(colourArg(a, 1));
               return a.none();
           }));
}

} // namespace

void bindSingleLineEditNatives(NativeBindingTable& t)
{
    const char* c = kSleClass;
    // The control works in UTF-16 and scripts exchange UTF-8, so text is converted here on the way
    // out and in setText on the way in.
    t.bind(c, "getText", nativeFn([](NativeArgs& a) {
               TWWString text;
               controlOf(a).getText(text);
               return a.retString(UString::toUtf8(text));
           }));
    t.bind(c, "setText", nativeFn([](NativeArgs& a) {
               controlOf(a).setText(UString::toUtf16(a.s(1)));
               return a.none();
           }));
    // The range is the length the control reports, as one number and not as a start and end pair.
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
    // Only the caret's x is returned, since a single line needs no row. moveCursor likewise builds
    // its TCursor from one number.
    t.bind(c, "getCursor", nativeFn([](NativeArgs& a) {
               TCursor caret;
               controlOf(a).getCaret(caret);
               return a.ret(caret.x);
           }));
    t.bind(c, "moveCursor", nativeFn([](NativeArgs& a) {
               controlOf(a).setCaret(TCursor(a.i(1)));
               return a.none();
           }));
    // Unlike the caret, the scroll origin keeps both coordinates and goes out as an object;
    // scrollTo reads the same x and y fields back, so a saved origin can be passed in again.
    t.bind(c, "getScroll", nativeFn([](NativeArgs& a) {
               TCursor origin;
               controlOf(a).getScrollOrigin(origin);
               return retPair(a, "com.tarnwick.TCursor", "x", origin.x, "y", origin.y);
           }));
    t.bind(c, "scrollTo", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               const std::int32_t h = recordObjectArg(a, 1);
               control.setScrollOrigin(
                   TCursor(getObjectField(a.vm(), h, nativeAtom("x")), getObjectField(a.vm(), h, nativeAtom("y"))),
                   true);
               return a.none();
           }));
    t.bind(c, "getSelection", nativeFn([](NativeArgs& a) {
               TSelection range;
               controlOf(a).getSelection(range);
               return a.ret(newRangeRecord(a, range));
           }));
    // The range arrives as a script object in slot 1, the counterpart of the record that
    // getSelection returns.
    t.bind(c, "setSelection", nativeFn([](NativeArgs& a) {
               IEditControl& control = controlOf(a);
               control.setSelection(rangeArg(a, 1));
               return a.none();
           }));
    // Asks for UISingleLineEdit because rangeRect is called on that type. The rectangle is for the
    // range passed in slot 1, which need not be the current selection.
    t.bind(c, "getSelectionLocation", nativeFn([](NativeArgs& a) {
               UISingleLineEdit& edit = a.nodeOfClass<UISingleLineEdit>(0);
               return retRect(a, edit.rangeRect(rangeArg(a, 1)));
           }));
    // The font and highlight methods belong to the same script class, so they are registered as
    // part of this call.
    bindSingleLineFontNatives(t);
}

} // namespace TW
