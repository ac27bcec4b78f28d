#include "natives/VisualTextNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/PropertyRecords.h"
#include "visuals/IVisualText.h"

namespace TW {

namespace {

constexpr const char* kVisualTextClass = "com.tarnwick.VisualText";

IVisualText& visualOf(NativeArgs& a) { return a.nodeOfClass<IVisualText>(0); }

std::int32_t colourRecordArg(NativeArgs& a, int slot)
{
    const std::int32_t h = a.i(slot);
    if (!h)
        NativeArgs::fail();
    return h;
}

// The channels of a Color record, each modulo 256.
Colour colourArg(NativeArgs& a, int slot)
{
    const std::int32_t h = colourRecordArg(a, slot);
    const auto channel = [&](const char* name) {
        return static_cast<std::uint8_t>(getObjectField(a.vm(), h, nativeAtom(name)));
    };
    return makeColour(channel("r"), channel("g"), channel("b"), channel("a"));
}

std::int32_t* retColour(NativeArgs& a, Colour c)
{
    const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.Color"));
    setObjectField(a.vm(), h, nativeAtom("r"), colourRed(c));
    setObjectField(a.vm(), h, nativeAtom("g"), colourGreen(c));
    setObjectField(a.vm(), h, nativeAtom("b"), colourBlue(c));
    setObjectField(a.vm(), h, nativeAtom("a"), colourAlpha(c));
    return a.ret(h);
}

TSelection selectionRecordArg(NativeArgs& a, int slot)
{
    const std::int32_t h = colourRecordArg(a, slot);
    return TSelection(getObjectField(a.vm(), h, nativeAtom("m_startx")),
                      getObjectField(a.vm(), h, nativeAtom("m_stopx")));
}

} // namespace

void bindVisualTextNatives(NativeBindingTable& t)
{
    const char* c = kVisualTextClass;
    t.bind(c, "getText", nativeFn([](NativeArgs& a) { return a.retString(visualOf(a).getText()); }));
    t.bind(c, "setText", nativeFn([](NativeArgs& a) {
               visualOf(a).setText(a.s(1));
               return a.none();
           }));
    t.bind(c, "getSelection", nativeFn([](NativeArgs& a) {
               const TSelection range = visualOf(a).getHighlightRange();
               const std::int32_t h = a.newValueObject(nativeAtom("com.tarnwick.TSelection"));
               setObjectField(a.vm(), h, nativeAtom("m_startx"), range.start);
               setObjectField(a.vm(), h, nativeAtom("m_stopx"), range.end);
               return a.ret(h);
           }));
    t.bind(c, "setSelection", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setHighlightRange(selectionRecordArg(a, 1));
               return a.none();
           }));
    t.bind(c, "getSelectionLocation", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               return retRect(a, visual.getRangeRect(selectionRecordArg(a, 1)));
           }));
    t.bind(c, "getLocation", nativeFn([](NativeArgs& a) {
               const FloatPoint p = visualOf(a).getLocation();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "getX", nativeFn([](NativeArgs& a) { return a.ret(visualOf(a).getLocation().x); }));
    t.bind(c, "getY", nativeFn([](NativeArgs& a) { return a.ret(visualOf(a).getLocation().y); }));
    t.bind(c, "getAutoHLTextColor",
           nativeFn([](NativeArgs& a) { return retColour(a, visualOf(a).highlightTextColor()); }));
    t.bind(c, "getAutoHLBGColor",
           nativeFn([](NativeArgs& a) { return retColour(a, visualOf(a).highlightBackgroundColor()); }));
    t.bind(c, "setAutoHLTextColor", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setHighlightTextColor(colourArg(a, 1));
               return a.none();
           }));
    t.bind(c, "setAutoHLBGColor", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setHighlightBackgroundColor(colourArg(a, 1));
               return a.none();
           }));
}

} // namespace TW
