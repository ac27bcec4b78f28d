/*
 * Registers script methods by class and method name, each as a small lambda that forwards to a UI
 * object. Slot 0 of the arguments holds the node the method is called on, which nodeOfClass turns
 * into a typed reference; the script's own arguments start at slot 1. Getters hand their value
 * back through a.ret or a record helper, and setters end in a.none(). Nothing is kept here between
 * calls.
 */
#include "natives/ScrollNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ui/UIDialogBehaviors.h"
#include "ui/UIScrollbar.h"
#include "ui/UIScrollingForm.h"

namespace TW {

namespace {

constexpr const char* kScrollbarClass = "com.tarnwick.Scrollbar";
constexpr const char* kScrollerClass = "com.tarnwick.Scroller";

UIScrollbar& barOf(NativeArgs& a) { return a.nodeOfClass<UIScrollbar>(0); }
UIScrollingForm& formOf(NativeArgs& a) { return a.nodeOfClass<UIScrollingForm>(0); }

} // namespace

void bindScrollbarNatives(NativeBindingTable& t)
{
    const char* c = kScrollbarClass;
    t.bind(c, "getMin", nativeFn([](NativeArgs& a) { return a.ret(barOf(a).minimum()); }));
    t.bind(c, "getMax", nativeFn([](NativeArgs& a) { return a.ret(barOf(a).maximum()); }));
    t.bind(c, "getValue", nativeFn([](NativeArgs& a) { return a.ret(barOf(a).value()); }));
    t.bind(c, "getUnitInc", nativeFn([](NativeArgs& a) { return a.ret(barOf(a).unitIncrement()); }));
    t.bind(c, "getPageInc", nativeFn([](NativeArgs& a) { return a.ret(barOf(a).pageIncrement()); }));
    // Both limits go over in a single setRange call, so the bar is never given one new limit
    // beside an old one.
    t.bind(c, "setMinMax", nativeFn([](NativeArgs& a) {
               barOf(a).setRange(a.f(1), a.f(2));
               return a.none();
           }));
    t.bind(c, "setValue", nativeFn([](NativeArgs& a) {
               barOf(a).setValue(a.f(1), true);
               return a.none();
           }));
    t.bind(c, "setUnitInc", nativeFn([](NativeArgs& a) {
               barOf(a).setUnitIncrement(a.f(1));
               return a.none();
           }));
    t.bind(c, "setPageInc", nativeFn([](NativeArgs& a) {
               barOf(a).setPageIncrement(a.f(1));
               return a.none();
           }));
}

void bindScrollerNatives(NativeBindingTable& t)
{
    const char* c = kScrollerClass;
    t.bind(c, "_getContentRect", nativeFn([](NativeArgs& a) { return retRect(a, formOf(a).content()); }));
    t.bind(c, "_getScrollPoint", nativeFn([](NativeArgs& a) {
               const FloatPoint p = formOf(a).scrollPoint();
               return retPoint2d(a, p.x, p.y);
           }));
    t.bind(c, "_scrollTo", nativeFn([](NativeArgs& a) {
               formOf(a).scrollTo(FloatPoint{a.f(1), a.f(2)});
               return a.none();
           }));
    // A relative move is built from the current scroll point and an absolute scrollTo: at (10,
    // 40), arguments 0 and -15 scroll to (10, 25).
    t.bind(c, "_scrollBy", nativeFn([](NativeArgs& a) {
               UIScrollingForm& form = formOf(a);
               const FloatPoint p = form.scrollPoint();
               form.scrollTo(FloatPoint{p.x + a.f(1), p.y + a.f(2)});
               return a.none();
           }));
}

void bindRadioButtonNatives(NativeBindingTable& t)
{
    // Slot 0 is the behavior and slot 1 the button to select, passed on as a plain node.
    t.bind("com.tarnwick.RadioButtonBehavior", "setActiveButton", nativeFn([](NativeArgs& a) {
               a.nodeOfClass<UIRadioButtonBehavior>(0).select(a.node(1));
               return a.none();
           }));
}

} // namespace TW
