/*
 * Binds the static natives of two script classes: the on-screen keyboard and a modal message box.
 * Each keyboard native looks the keyboard up again through runtimeKeyboard at the moment it is
 * called and forwards its one argument, if it has one, from slot 0. The message box native takes a
 * script record instead and reads the fields it needs from it by name.
 */
#include "natives/KeyboardNatives.h"

#include "natives/NativeArgs.h"
#include "natives/TextRecords.h"
#include "ovo/NativeSupport.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"

namespace TW {

namespace {

constexpr const char* kKeyboardClass = "com.tarnwick.Keyboard";

// Without a runtime scripts see the keyboard the runtime would hold.
OnscreenKeyboard& runtimeKeyboard()
{
    // One shared object that lasts for the whole program, because the function hands out a
    // reference. The runtime is asked for on each call, so a runtime that appears or goes away
    // later is noticed.
    static OnscreenKeyboard_Null none;
    IRuntime* runtime = theRuntime();
    return runtime ? runtime->onscreenKeyboard() : none;
}

} // namespace

void bindKeyboardNatives(NativeBindingTable& t)
{
    const char* c = kKeyboardClass;
    t.bind(c, "isOnscreenKeyboardAvailable",
           nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().isAvailable()); }));
    t.bind(c, "isOnscreenKeyboardDisplayed",
           nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().isShown()); }));
    t.bind(c, "allowOnscreenKeyboard", nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().allow(a.b(0))); }));
    t.bind(c, "showOnscreenKeyboard", nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().show(a.i(0))); }));
    t.bind(c, "hideOnscreenKeyboard", nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().hide()); }));
    t.bind(c, "getKeyboardLayout", nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().getLayout()); }));
    t.bind(c, "setKeyboardReturnKeyLabel",
           nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().setReturnKeyLabel(a.i(0))); }));
    t.bind(c, "enableAccessoryBar",
           nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().enableAccessoryBar(a.b(0))); }));
    t.bind(c, "showAccessoryBarItems",
           nativeFn([](NativeArgs& a) { return a.ret(runtimeKeyboard().showAccessoryBarItems(a.i(0))); }));
    // Capture and release answer 0 without reading an argument or looking up the keyboard.
    t.bind(c, "_captureKeyboard", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{0}); }));
    t.bind(c, "_releaseKeyboard", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{0}); }));
}

void bindMessageBoxNatives(NativeBindingTable& t)
{
    t.bind("com.tarnwick.MessageBox", "DoModal", nativeFn([](NativeArgs& a) {
               // Slot 0 holds the record itself. The two text fields contain string handles, which
               // stringText turns into text, while type is used as a plain number.
               const std::int32_t record = recordObjectArg(a, 0);
               Interpreter& vm = a.vm();
               const TWString message = vm.stringText(getObjectField(vm, record, nativeAtom("message")));
               const TWString caption = vm.stringText(getObjectField(vm, record, nativeAtom("caption")));
               const std::int32_t kind = getObjectField(vm, record, nativeAtom("type"));
               // The caption comes before the message in this call, the reverse of the order they
               // are read in.
               return a.ret(static_cast<std::int32_t>(showMessageBox(caption, message, kind)));
           }));
}

} // namespace TW
