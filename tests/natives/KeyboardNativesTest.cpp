// The Keyboard natives on the runtime's on-screen keyboard, and MessageBox.DoModal
// reading its record into the message box (a recording box handler here).
#include "NativeTestSupport.h"

#include "foundation/ScopedInstall.h"
#include "natives/NativeArgs.h"
#include "ovo/NativeSupport.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"

#include <cstdlib>

using namespace TW;
using namespace NativesTest;

namespace {

// Calls the keyboard and message box natives by class and method name and checks what a script
// would get back. The keyboard test runs one table of calls twice, without a runtime and then with
// one, and expects the same answers both times. The message box tests build a record object in the
// interpreter, pass its handle to DoModal, and compare what reaches the box handler with the
// fields that were written. The last test installs no handler of its own, so its answers depend on
// the display settings it makes first.
const char* const kKeyboard = "com.tarnwick.Keyboard";
const char* const kMessageBox = "com.tarnwick.MessageBox";

TEST(KeyboardNatives, TheNullKeyboardRefusesEverythingWithLayoutOne)
{
    Natives n;
    struct Row {
        const char* method;
        std::int32_t argument;
        std::int32_t answer;
    };
    const Row rows[] = {
        {"isOnscreenKeyboardAvailable", 0, 0},
        {"isOnscreenKeyboardDisplayed", 0, 0},
        {"allowOnscreenKeyboard", 1, 0},
        {"showOnscreenKeyboard", 13, 0},
        {"hideOnscreenKeyboard", 0, 0},
        {"getKeyboardLayout", 0, 1},
        {"setKeyboardReturnKeyLabel", 3, 0},
        {"enableAccessoryBar", 1, 0},
        {"showAccessoryBarItems", 7, 0},
        {"_captureKeyboard", 5, 0},
        {"_releaseKeyboard", 5, 0},
    };
    // Without a runtime, and with one (whose keyboard they then ask).
    for (const bool withRuntime : {false, true}) {
        // The runtime lives for one pass of the loop, so the first pass sees none and the second
        // sees this one. The assertion below stops the test if an earlier runtime is still
        // registered, since both passes would then ask a keyboard.
        std::unique_ptr<IRuntime> runtime = withRuntime ? std::make_unique<IRuntime>() : nullptr;
        ASSERT_EQ(theRuntime(), runtime.get());
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.method) + (withRuntime ? " with a runtime" : ""));
            EXPECT_EQ(n.one(kKeyboard, r.method, {r.argument}), r.answer);
        }
        if (runtime) {
            EXPECT_FALSE(runtime->onscreenKeyboard().isLayoutZero());
            EXPECT_FALSE(runtime->onscreenKeyboard().isShown());
        }
    }
}

class MessageBoxNatives : public ::testing::Test {
protected:
    // Makes a record in the fixture's interpreter and returns its handle. A null message or
    // caption leaves that field as the new object has it, which the all-null row relies on, while
    // type is written on each call.
    std::int32_t record(const char* message, const char* caption, std::int32_t type)
    {
        std::int32_t slots[4] = {};
        NativeArgs a(n.vm->natives(), slots);
        const std::int32_t h = a.newValueObject(nativeAtom(kMessageBox));
        if (message)
            setObjectField(*n.vm, h, nativeAtom("message"), n.str(message));
        if (caption)
            setObjectField(*n.vm, h, nativeAtom("caption"), n.str(caption));
        setObjectField(*n.vm, h, nativeAtom("type"), type);
        return h;
    }

    Natives n;
};

TEST_F(MessageBoxNatives, DoModalShowsTheRecordAndAnswersThePressedButton)
{
    struct Shown {
        std::string caption, text;
        int kind;
    };
    std::vector<Shown> shown;
    int answer = 0;
    // Declared after shown and answer, which the lambda captures by reference, so it is destroyed
    // before them.
    ScopedInstall<MessageBoxHandler> handler(
        &setMessageBoxHandler, MessageBoxHandler([&](const TWString& caption, const TWString& text, int kind) {
            shown.push_back({caption.std(), text.std(), kind});
            return answer;
        }));
    struct Row {
        const char* message;
        const char* caption;
        std::int32_t type;
        int pressed;
    };
    const Row rows[] = {
        {"Saved.", "Note", 0, MessageBoxAnswer::Ok},         {"It broke.", "Error", 1, MessageBoxAnswer::Ok},
        {"Go on?", "Question", 2, MessageBoxAnswer::Cancel}, {"Delete it?", "Delete", 3, MessageBoxAnswer::Yes},
        {"Save first?", "Leaving", 4, MessageBoxAnswer::No}, {"Plain", "Other kind", 99, MessageBoxAnswer::Ok},
        {nullptr, nullptr, 0, MessageBoxAnswer::Ok},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        shown.clear();
        // Set before the call because the handler reads it while DoModal is running.
        answer = r.pressed;
        EXPECT_EQ(n.one(kMessageBox, "DoModal", {record(r.message, r.caption, r.type)}), r.pressed);
        // Exactly one box per call, and the indexing below needs that element to exist.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, r.caption ? r.caption : "");
        EXPECT_EQ(shown[0].text, r.message ? r.message : "");
        EXPECT_EQ(shown[0].kind, r.type);
    }
    // No record: the native failure, no box.
    shown.clear();
    // A null handle, then a live handle to an int array instead of a record. Both must fail before
    // the handler is reached, which the empty list confirms.
    EXPECT_TRUE(n.fails(kMessageBox, "DoModal", {0}));
    EXPECT_TRUE(n.fails(kMessageBox, "DoModal", {n.vm->newArray(3, JType::Int)}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(MessageBoxNatives, AnOtherKindIsAPlainOkBoxAnsweringOk)
{
    // No display: the desktop's box cannot show and answers its only button.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EQ(n.one(kMessageBox, "DoModal", {record("Plain", "Other kind", 99)}), MessageBoxAnswer::Ok);
    // Type 2 still answers Cancel with no box on screen, so the fallback answer depends on the
    // type and is not Ok for all of them.
    EXPECT_EQ(n.one(kMessageBox, "DoModal", {record("Go on?", "Question", 2)}), MessageBoxAnswer::Cancel);
}

} // namespace
