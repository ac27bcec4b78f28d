// Event natives as a scene script calls them: events go through the runtime's
// queue to the scene's input handler, which reads them by their handle; a handle
// kept past its delivery fails.
#include "../runtime/SceneWorld.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeInterface.h"
#include "platform/WindowMessages.h"
#include "scenegraph/MGroup.h"
#include "scenegraph/SceneEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
using namespace TW;
using namespace RuntimeTest;

// Drives the event natives from inside an event delivery. A test pushes an IEvent and calls
// processEvents; the recording interpreter then runs answer, which takes the event's handle from
// the recorded call, reads it through call() and appends one row to reads. The test compares that
// row once processEvents has returned, and uses the stored handle to try the natives after the
// delivery. SetUp has to finish first, since answer is empty until then.
class EventNatives : public testing::Test {
protected:
    void SetUp() override
    {
        DisplaySettings display;
        display.width = 1024;
        display.height = 768;
        runtime = std::make_unique<IRuntime>();
        ASSERT_TRUE(runtime->Init(display, &app));
        scene = new IScene("Lesson");
        // The class list goes in before createOvoClassRef, and the assertion after it ends the
        // setup if the scene got no script class.
        scene->setClassList({KeyAssetClass{NameAtomTable::intern("Unit1.Lesson"), 1, true}});
        scene->createOvoClassRef();
        ASSERT_NE(scene->scriptClass(), 0);
        runtime->setCurrentSceneGraph(scene);
        // The scene's handler reads the event it is given through the natives.
        answer = [this](NameAtom) {
            // The newest recorded call ends in the event's handle, so the text after its last
            // space is parsed: a line ending in " 7" gives 7. The value stays in a member so that
            // a test can use it after the delivery.
            const std::string& line = scriptCalls.back();
            handle = std::stoi(line.substr(line.rfind(' ') + 1));
            std::vector<std::int32_t> row;
            // The eleven kReads fill row indices 0 to 10, the four key queries 11 to 14, and the
            // flag read after clearing is 15.
            for (const char* m : kReads)
                row.push_back(call(m, {handle}));
            row.push_back(call("isKeyPressed", {handle, Platform::VK::RSHIFT}));
            row.push_back(call("isKeyPressed", {handle, Platform::VK::RCONTROL}));
            row.push_back(call("isKeyPressed", {handle, 'Q'}));
            row.push_back(call("isKeyPressed", {handle, 100000}));
            // Clearing comes last because index 10 has to hold the hardware flag as it was
            // delivered.
            call("setHWEvent", {handle, 0});
            row.push_back(call("isHWEvent", {handle}));
            reads.push_back(row);
            return IVariant();
        };
    }
    void TearDown() override
    {
        // The runtime was given the scene as its current graph, so it goes before the scene is
        // deleted by hand.
        runtime.reset();
        delete scene;
        LogChannelTable::reset();
    }

    // Finds the native by class and method name and runs it on a four-slot frame. Arguments fill
    // the slots from the front, so a caller passes at most four; the answer is whatever stands in
    // slot 0 afterwards, which means nothing for a method without a result.
    std::int32_t call(const char* method, std::vector<std::int32_t> args)
    {
        const NativeInterface::NativeFunction* f =
            vm.natives().find(NameAtomTable::intern("com.tarnwick.Event"), NameAtomTable::intern(method));
        if (!f)
            throw std::runtime_error(std::string("not bound: ") + method);
        std::int32_t slots[4] = {0, 0, 0, 0};
        std::copy(args.begin(), args.end(), slots);
        (*f)(vm.natives(), slots, vm.objectTable());
        return slots[0];
    }
    bool fails(const char* method, std::vector<std::int32_t> args)
    {
        try {
            call(method, std::move(args));
        } catch (const std::runtime_error&) {
            // call() throws runtime_error for a name that is not bound. Passing it on keeps a
            // misspelt method from counting as the expected failure.
            throw;
        } catch (...) {
            return true;
        }
        return false;
    }

    // The order here fixes the row indices that the expected rows rely on.
    static constexpr const char* kReads[] = {"getEventType", "getButton",       "getButtonModifiers", "getMouseX",
                                             "getMouseY",    "isAltDown",       "isShiftDown",        "isControlDown",
                                             "isClickKey",   "isKeyDownARepeat", "isHWEvent"};

    std::vector<std::string> scriptCalls;
    TestApp app;
    Boxes boxes;
    ScopedInstall<InterpreterFactory> interpreter{&setInterpreterFactory, InterpreterFactory([this] {
                                                      auto made = std::make_unique<RecordingInterpreter>(scriptCalls);
                                                      script = made.get();
                                                      // Looks answer up on each call instead of copying
                                                      // it, so a function assigned after the interpreter
                                                      // was made still takes effect.
                                                      made->answer = [this](NameAtom m) { return answer(m); };
                                                      return made;
                                                  })};
    RecordingInterpreter* script = nullptr;
    std::function<IVariant(NameAtom)> answer;
    std::unique_ptr<IRuntime> runtime;
    IScene* scene = nullptr;
    // Declared before vm, because members are initialised in this order and the builders have to
    // be installed when the interpreter is constructed.
    std::unique_ptr<NativeBuilders> builders = installNativeBuilders();
    Interpreter vm;
    std::int32_t handle = 0;
    std::vector<std::vector<std::int32_t>> reads;
};

TEST_F(EventNatives, TheSceneScriptReadsItsEventsFromTheCentreOfTheScreen)
{
    using Row = std::vector<std::int32_t>;
    // Mouse positions are measured from the middle of the 1024 by 768 display: x 1023 gives 1023 -
    // 512 = 511 and y 700 gives 700 - 384 = 316. The right-hand keys answer 1 only in the row with
    // RightHand; Ctrl alone, in the third row, leaves RCONTROL at 0.
    struct Case {
        const char* name;
        std::int32_t kind, key;
        std::uint16_t modifiers;
        bool repeat;
        std::int32_t x, y;
        // kReads, then RSHIFT, RCONTROL, 'Q', an unknown key, the hardware flag after clearing it.
        Row expected;
    } cases[] = {
        {"left edge", EventKind::ButtonDown, 'K', 0, false, 0, 0, {0, 'K', 0, -512, -384, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"centre, click key released", EventKind::ButtonUp, 1, 0, false, 512, 384, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}},
        {"odd corner with modifiers", EventKind::ButtonDown, 'A', EventModifier::Alt | EventModifier::Ctrl, true, 1023, 767,
         {0, 'A', 5, 511, 383, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"right-hand shift and control", EventKind::ButtonDown, 'B',
         EventModifier::Shift | EventModifier::Ctrl | EventModifier::RightHand, false, 100, 700,
         {0, 'B', 14, -412, 316, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reads.clear();
        runtime->setCurrentSceneGraph(scene);
        runtime->eventQueue().push(std::make_unique<IEvent>(c.kind, c.key, c.modifiers, c.repeat, c.x, c.y));
        runtime->processEvents();
        ASSERT_EQ(reads.size(), 1u) << (scriptCalls.empty() ? "" : scriptCalls.back());
        EXPECT_EQ(reads[0], c.expected);
        // The handle is gone with the delivery.
        EXPECT_TRUE(fails("getButton", {handle}));
        EXPECT_TRUE(fails("setHWEvent", {handle, 1}));
    }
    EXPECT_TRUE(fails("getEventType", {0}));
}

// The event is for 'K' without modifiers, so the 1 for 'Q' at index 13 can only come from the
// platform's key state. The unknown key at index 14 stays 0.
TEST_F(EventNatives, KeysHeldDownAreAnsweredLive)
{
    Platform::setKeyState('Q', true);
    runtime->setCurrentSceneGraph(scene);
    runtime->eventQueue().push(std::make_unique<IEvent>(EventKind::ButtonDown, 'K', 0, false, 0, 0));
    runtime->processEvents();
    // Reset before the assertions, since a failing ASSERT returns at once and would leave 'Q' down
    // for later tests.
    Platform::setKeyState('Q', false);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0][13], 1);
    EXPECT_EQ(reads[0][14], 0);
}

// captureMouse names no node: it takes the component set by setDragComponent, and 0 leaves the
// capture null.
TEST_F(EventNatives, CaptureMouseTakesAndReleasesTheCurrentTarget)
{
    auto* target = new MGroup("Target");
    ASSERT_TRUE(scene->AddChild(target, -1));
    runtime->setDragComponent(target);
    call("captureMouse", {1});
    EXPECT_EQ(runtime->getMouseCapture(), target);
    call("captureMouse", {0});
    EXPECT_EQ(runtime->getMouseCapture(), nullptr);
}

} // namespace
