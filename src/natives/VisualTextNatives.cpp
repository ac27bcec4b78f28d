/*
 * Connects the script methods of a text visual to the native object behind them. Each bound
 * function finds its visual from argument 0 through visualOf, reads what else it needs from index
 * 1 on, and returns through NativeArgs. Ranges and colours cross as values, while the font and
 * style getters give ids of records tied to the visual by a getter and setter pair.
 * bindVisualTextNatives enters the functions in the table, keyed by class and method name.
 */
#include "natives/VisualTextNatives.h"

#include "foundation/UString.h"
#include "graphics/APrimitiveRenderer.h"
#include "graphics/TextRenderers.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "natives/TextRecords.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/PropertyRecords.h"
#include "visuals/IVisualText.h"

#include <algorithm>

namespace TW {

namespace {

constexpr const char* kVisualTextClass = "com.tarnwick.VisualText";

IVisualText& visualOf(NativeArgs& a) { return a.nodeOfClass<IVisualText>(0); }

// The visual's own record (the same id for it while it lives).
template <class Record>
std::int32_t visualRecordId(NativeArgs& a, const char* which, const Record& (IVisualText::*get)() const,
                            void (IVisualText::*set)(const Record&))
{
    // Both accessors are handed the node when they run and capture only a member pointer, so they
    // keep no reference to this visual. One template thus serves font and style, told apart by the
    // record type and the text in which.
    return nodeRecordId<Record>(
        a, visualOf(a), which,
        [get](ISceneGNode& n) -> const Record* {
            // A node of another kind yields null here; the setter below makes no such test, so it
            // must be given an IVisualText.
            auto* v = dynamic_cast<IVisualText*>(&n);
            return v ? &(v->*get)() : nullptr;
        },
        [set](ISceneGNode& n, const Record& r) { (static_cast<IVisualText&>(n).*set)(r); });
}

// The text's height; its width without the overhangs of the first and the last
// character (a negative A or C width widens it) into the array's first element.
std::int32_t* textDimensions(NativeArgs& a)
{
    IVisualText& visual = visualOf(a);
    const TWWString wide = UString::toUtf16(visual.getText());
    APrimitiveRendererFont* renderer = screenTextRenderer();
    float width = 0.0f, height = 0.0f, leading = 0.0f, trailing = 0.0f;
    // The size depends on the font and style the renderer holds, so both are set before measuring,
    // inside the beginDraw and endDraw pair.
    renderer->beginDraw();
    renderer->setFont(visual.getFontDescriptor());
    renderer->setTextStyle(visual.getTextStyle());
    renderer->measureText(wide.c_str(), width, height, -1, 0, &leading, &trailing);
    renderer->endDraw();
    // Only positive overhangs count, so a negative one does not narrow the text. A width of 40.5
    // with leading 1.75 and trailing -3 gives 42.25, stored as 42 because the cast drops the
    // fraction.
    const float overhangs = std::max(leading, 0.0f) + std::max(trailing, 0.0f);
    setIntElement(a, 1, 0, static_cast<std::int32_t>(width + overhangs));
    return a.ret(static_cast<std::int32_t>(height));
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
    t.bind(c, "getSelection",
           nativeFn([](NativeArgs& a) { return a.ret(newRangeRecord(a, visualOf(a).getHighlightRange())); }));
    t.bind(c, "setSelection", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setHighlightRange(rangeArg(a, 1));
               return a.none();
           }));
    // Measures the range passed in, which need not be the highlighted one, and leaves the
    // highlight as it is.
    t.bind(c, "getSelectionLocation", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               return retRect(a, visual.getRangeRect(rangeArg(a, 1)));
           }));
    // One read of the location supplies both coordinates, so they belong together; getX and getY
    // each read it anew.
    t.bind(c, "getLocation", nativeFn([](NativeArgs& a) {
               const FloatPoint p = visualOf(a).getLocation();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "getX", nativeFn([](NativeArgs& a) { return a.ret(visualOf(a).getLocation().x); }));
    t.bind(c, "getY", nativeFn([](NativeArgs& a) { return a.ret(visualOf(a).getLocation().y); }));
    // The record is built from the colour alone, with no setter passed along as for the fonts; a
    // script changes the highlight through setAutoHLTextColor.
    t.bind(c, "getAutoHLTextColor",
           nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, visualOf(a).highlightTextColor())); }));
    t.bind(c, "getAutoHLBGColor",
           nativeFn([](NativeArgs& a) { return a.ret(newColourRecord(a, visualOf(a).highlightBackgroundColor())); }));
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
    // Gives the id of the visual's own font record, so the setter passed here is the way back for
    // changes made to that record.
    t.bind(c, "getFontDesc", nativeFn([](NativeArgs& a) {
               return a.ret(visualRecordId<FontDesc>(a, "VisualText.font", &IVisualText::getFontDescriptor,
                                                     &IVisualText::setFontDescriptor));
           }));
    t.bind(c, "getFontStyle", nativeFn([](NativeArgs& a) {
               return a.ret(visualRecordId<FontStyle>(a, "VisualText.style", &IVisualText::getTextStyle,
                                                      &IVisualText::setTextStyle));
           }));
    // Takes the font out of the record in argument 1 and sets it on the visual, leaving the text
    // style alone.
    t.bind(c, "setFontDesc", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setFontDescriptor(fontRecordValue<FontDesc>(a, 1));
               return a.none();
           }));
    t.bind(c, "setFontStyle", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               visual.setTextStyle(fontRecordValue<FontStyle>(a, 1));
               return a.none();
           }));
    // Fills the object the script supplies as argument 1 from both font and style, instead of
    // returning a new one.
    t.bind(c, "getFontProperties", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               writeFontProperties(a, recordObjectArg(a, 1), visual.getFontDescriptor(), visual.getTextStyle());
               return a.none();
           }));
    t.bind(c, "setFontProperties", nativeFn([](NativeArgs& a) {
               IVisualText& visual = visualOf(a);
               // Both parts are read into locals before either setter runs, so an exception while
               // reading leaves the visual with its old font and style.
               FontDesc font;
               FontStyle style;
               readFontProperties(a, recordObjectArg(a, 1), font, style);
               visual.setFontDescriptor(font);
               visual.setTextStyle(style);
               return a.none();
           }));
    t.bind(c, "getTextDimensions", nativeFn(textDimensions));
}

} // namespace TW
