/*
 * Lets a scene script read the input event being delivered to it, through an integer handle in
 * slot 0. Most natives are a small reader passed to bindEventRead, which resolves the handle and
 * returns what the reader gives; setHWEvent and isKeyPressed resolve it themselves because they
 * take a second argument. Nothing is kept between calls, so the handle is looked up afresh each
 * time. captureMouse acts on the runtime and needs no event.
 */
#include "natives/EventNatives.h"

#include "natives/NativeArgs.h"
#include "platform/WindowMessages.h"
#include "runtime/IRuntime.h"
#include "scenegraph/SceneEvents.h"

#include <cstdint>

namespace TW {

namespace {

// A handle kept past its delivery resolves to nothing: the native failure.
IEvent& eventArg(NativeArgs& a)
{
    IEvent* event = EventHandleScope::resolve(a.i(0));
    if (!event)
        NativeArgs::fail();
    // The dereference relies on fail() not coming back to this function.
    return *event;
}

// Scripts see positions from the centre of the screen.
void screenHalves(std::int32_t& halfWidth, std::int32_t& halfHeight)
{
    // Without a runtime both sizes stay 0, and mouse positions then come back unshifted.
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (IRuntime* runtime = theRuntime())
        runtime->desktopSize(width, height);
    // With a width of 1920 the half is 960, so an event at x 100 reads as -860. An odd size rounds
    // down: 1025 gives 512.
    halfWidth = width / 2;
    halfHeight = height / 2;
}

// The type the reader returns decides which kind of result a.ret hands over, hence the casts in
// some readers.
template <class Fn>
void bindEventRead(NativeBindingTable& t, const char* method, Fn read)
{
    t.bind("com.tarnwick.Event", method, nativeFn([read](NativeArgs& a) { return a.ret(read(eventArg(a))); }));
}

} // namespace

void bindEventNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Event";
    bindEventRead(t, "getEventType", [](const IEvent& e) { return e.kind(); });
    bindEventRead(t, "getTimestamp", [](const IEvent& e) { return static_cast<std::int32_t>(e.time()); });
    bindEventRead(t, "getButton", [](const IEvent& e) { return e.key(); });
    bindEventRead(t, "getButtonModifiers", [](const IEvent& e) { return static_cast<std::int32_t>(e.modifiers()); });
    bindEventRead(t, "getMouseX", [](const IEvent& e) {
        std::int32_t hw = 0, hh = 0;
        screenHalves(hw, hh);
        return e.x() - hw;
    });
    bindEventRead(t, "getMouseY", [](const IEvent& e) {
        std::int32_t hw = 0, hh = 0;
        screenHalves(hw, hh);
        return e.y() - hh;
    });
    bindEventRead(t, "isAltDown", [](const IEvent& e) { return (e.modifiers() & EventModifier::Alt) != 0; });
    bindEventRead(t, "isShiftDown", [](const IEvent& e) { return (e.modifiers() & EventModifier::Shift) != 0; });
    bindEventRead(t, "isControlDown", [](const IEvent& e) { return (e.modifiers() & EventModifier::Ctrl) != 0; });
    bindEventRead(t, "isClickKey", [](const IEvent& e) { return e.key() == 1; });
    bindEventRead(t, "isKeyDownARepeat", [](const IEvent& e) { return e.repeat(); });
    bindEventRead(t, "isHWEvent", [](const IEvent& e) { return e.isHardwareEvent(); });
    t.bind(c, "setHWEvent", nativeFn([](NativeArgs& a) {
               eventArg(a).setHardwareEvent(a.b(1));
               return a.none();
           }));
    t.bind(c, "isKeyPressed", nativeFn([](NativeArgs& a) {
               const IEvent& e = eventArg(a);
               return a.ret(e.getAsyncKeyState(a.i(1)));
           }));
    bindEventRead(t, "isMouseDown", [](const IEvent& e) { return e.getAsyncKeyState(Platform::VK::LBUTTON); });
    bindEventRead(t, "isClickKeyPressed", [](const IEvent& e) { return e.getAsyncKeyState(Platform::VK::LBUTTON); });
    t.bind(c, "captureMouse", nativeFn([](NativeArgs& a) {
               // Slot 0 holds the capture flag here, not an event handle.
               if (IRuntime* runtime = theRuntime())
                   runtime->CaptureMouse(a.b(0), nullptr);
               return a.none();
           }));
}

} // namespace TW
