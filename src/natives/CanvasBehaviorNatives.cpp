#include "natives/CanvasBehaviorNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "scenegraph/PropertyIds.h"
#include "ui/UIBehaviors.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/ICanvasNode.h"

#include <string>

namespace TW {

namespace {

ICanvasNode& canvasArg(NativeArgs& a)
{
    return a.nodeOfClass<ICanvasNode>(0);
}

// Clearing and refreshing mark a visible canvas for redraw (the flag setters do it themselves).
void redrawIfVisible(ICanvasNode& canvas)
{
    if (canvas.isVisible())
        canvas.setNeedsRedraw();
}

} // namespace

void bindCanvasNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Canvas";
    t.bind(c, "clear", nativeFn([](NativeArgs& a) {
               ICanvasNode& canvas = canvasArg(a);
               if (canvas.canvas())
                   canvas.clearCanvas();
               redrawIfVisible(canvas);
               return a.none();
           }));
    t.bind(c, "refreshContents", nativeFn([](NativeArgs& a) {
               ICanvasNode& canvas = canvasArg(a);
               canvas.update();
               redrawIfVisible(canvas);
               return a.none();
           }));
    t.bind(c, "isContentsStatic", nativeFn([](NativeArgs& a) {
               return a.ret(canvasArg(a).hasDisplayFlag(CanvasFlag::ContentsStatic));
           }));
    t.bind(c, "setContentsStatic", nativeFn([](NativeArgs& a) {
               canvasArg(a).setContentsStatic(a.b(1));
               return a.none();
           }));
    t.bind(c, "isOptomizeUpdates", nativeFn([](NativeArgs& a) {
               return a.ret(!canvasArg(a).hasDisplayFlag(CanvasFlag::OptimizeOff));
           }));
    t.bind(c, "setOptomizeUpdates", nativeFn([](NativeArgs& a) {
               canvasArg(a).setOptimize(a.b(1));
               return a.none();
           }));
    t.bind(c, "setUpdateContentsOnly", nativeFn([](NativeArgs& a) {
               canvasArg(a).setUpdateContentsOnly(a.b(1));
               return a.none();
           }));
}

void bindBehaviorNodeNatives(NativeBindingTable& t)
{
    t.bind("com.tarnwick.ButtonBehavior", "setState", nativeFn([](NativeArgs& a) {
               UIButtonBehavior_FSM& button = a.nodeOfClass<UIButtonBehavior_FSM>(0);
               nativeInfo("===> ButtonBehavior SetState=" + TWString(std::to_string(a.i(1))));
               button.SetState(a.i(1));
               return a.none();
           }));
    const char* c = "com.tarnwick.DropBehavior";
    t.bind(c, "acceptFrom", nativeFn([](NativeArgs& a) {
               IBehaviorDrop& drop = a.nodeOfClass<IBehaviorDrop>(0);
               drop.setAcceptDropItems(a.s(1));
               drop.propertyChanged(PropId::AcceptDropItems);
               return a.none();
           }));
    t.bind(c, "getInsets", nativeFn([](NativeArgs& a) { return retRect(a, a.nodeOfClass<IBehaviorDrop>(0).insets()); }));
    t.bind(c, "setInsets", nativeFn([](NativeArgs& a) {
               IBehaviorDrop& drop = a.nodeOfClass<IBehaviorDrop>(0);
               drop.setInsets(rectArg(a, 1));
               drop.propertyChanged(PropId::Insets);
               return a.none();
           }));
}

} // namespace TW
