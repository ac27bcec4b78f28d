/*
 * Lets scripts clear, refresh and configure canvases, copy part of one into a new canvas, and
 * drive button and drop behaviours. Each native resolves its node from slot 0 by class and
 * forwards to it. What the forwarding adds is the follow-up work: a redraw mark after the canvas
 * contents change, and a propertyChanged call after a drop behaviour is altered.
 */
#include "natives/CanvasBehaviorNatives.h"

#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "scenegraph/ISGMgr.h"
#include "scenegraph/PropertyIds.h"
#include "ui/UIBehaviors.h"
#include "visuals/IBehaviorDrop.h"
#include "visuals/ICanvasNode.h"

#include <string>

namespace TW {

namespace {

// Returns a reference, so the natives below have no null case to handle.
ICanvasNode& canvasArg(NativeArgs& a)
{
    return a.nodeOfClass<ICanvasNode>(0);
}

// Clearing and refreshing mark a visible canvas for redraw (the flag setters do it themselves).
void redrawIfVisible(ICanvasNode& canvas)
{
    // A hidden canvas is left unmarked.
    if (canvas.isVisible())
        canvas.setNeedsRedraw();
}

// Copies width x height pixels from the source rectangle's corner into a new
// upside-down "ExtractImg" canvas added at the end of parent, undoably.
std::int32_t* canvasExtractImage(NativeArgs& a)
{
    ICanvasNode& canvas = canvasArg(a);
    const FRect source = rectArg(a, 1);
    MGroup& parent = a.nodeOfClass<MGroup>(4);
    // Coordinates lose their fraction toward zero, so a left edge of 10.7 becomes 10.
    const std::int32_t left = static_cast<std::int32_t>(source.left);
    const std::int32_t top = static_cast<std::int32_t>(source.top);
    std::int32_t width = a.i(2);
    std::int32_t height = a.i(3);
    // Zero means "take it from the rectangle". With a source of (10, 20, 110, 70), width 40 and
    // height 0, the height becomes 50 and the copied area is (10, 20, 50, 70). A size that is
    // given wins over the rectangle's far edges.
    if (width == 0)
        width = static_cast<std::int32_t>(source.right - source.left);
    if (height == 0)
        height = static_cast<std::int32_t>(source.bottom - source.top);
    // Taken from the parent's file, since that is where the new canvas is added.
    ISGMgr* manager = sceneGraphManager(parent.GetFileBase());
    // An inverted rectangle gives a negative size and ends here, as does a parent without a
    // manager. The script gets no error, and nothing is created.
    if (width <= 0 || height <= 0 || !manager)
        return a.none();
    canvas.extractImage({left, top, left + width, top + height}, width, height, *manager, true, &parent);
    return a.none();
}

} // namespace

void bindCanvasNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Canvas";
    t.bind(c, "clear", nativeFn([](NativeArgs& a) {
               ICanvasNode& canvas = canvasArg(a);
               // A canvas without a drawing surface has nothing to clear, but it is still marked
               // for redraw below.
               if (canvas.canvas())
                   canvas.clearCanvas();
               redrawIfVisible(canvas);
               return a.none();
           }));
    t.bind(c, "refreshContents", nativeFn([](NativeArgs& a) {
               ICanvasNode& canvas = canvasArg(a);
               // The contents are updated first and the redraw is requested after that.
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
               // The flag means that optimizing is off, so the answer is its negation. A canvas
               // without the flag reports true.
               return a.ret(!canvasArg(a).hasDisplayFlag(CanvasFlag::OptimizeOff));
           }));
    t.bind(c, "setOptomizeUpdates", nativeFn([](NativeArgs& a) {
               canvasArg(a).setOptimize(a.b(1));
               return a.none();
           }));
    t.bind(c, "extractImage", nativeFn(canvasExtractImage));
    t.bind(c, "setUpdateContentsOnly", nativeFn([](NativeArgs& a) {
               canvasArg(a).setUpdateContentsOnly(a.b(1));
               return a.none();
           }));
}

void bindBehaviorNodeNatives(NativeBindingTable& t)
{
    t.bind("com.tarnwick.ButtonBehavior", "setState", nativeFn([](NativeArgs& a) {
               // Resolved before the message is written, so the log line is reached only with a
               // button in hand.
               UIButtonBehavior_FSM& button = a.nodeOfClass<UIButtonBehavior_FSM>(0);
               nativeInfo("===> ButtonBehavior SetState=" + TWString(std::to_string(a.i(1))));
               button.SetState(a.i(1));
               return a.none();
           }));
    const char* c = "com.tarnwick.DropBehavior";
    t.bind(c, "acceptFrom", nativeFn([](NativeArgs& a) {
               IBehaviorDrop& drop = a.nodeOfClass<IBehaviorDrop>(0);
               drop.setAcceptDropItems(a.s(1));
               // Announced after the new value is stored, so whoever reacts to the change reads
               // the new list. setInsets below keeps the same order.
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
