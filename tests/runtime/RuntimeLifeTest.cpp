// The runtime's life: construction, Init with the default desktop scene, the
// audio hand-over, pause and resume, the error boxes and the guarded shutdown.
#include "RuntimeFixture.h"
#include "assets/AssetStore.h"
#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/PerformanceSampler.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/ISceneGraph.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace RuntimeTest;

namespace {

// Notes the names of the notifications it hears.
class Listener : public ANotifyMethod {
public:
    // The name alone is kept, copied as text, so nothing of the notification has to live beyond
    // the call.
    void notify(const Notification& n) override { heard.push_back(n.name.text()); }
    std::vector<std::string> heard;
};

} // namespace

TEST(RuntimeLife, ConstructionInstallsTheRuntimeWithA1024By768Desktop)
{
    // The instance pointers are global. Were a runtime left over from elsewhere, the checks below
    // would say nothing about this constructor.
    ASSERT_EQ(sceneRuntime(), nullptr);
    {
        // Declared before the runtime because the desktop size is logged during construction and
        // would be missed otherwise.
        TWTest::LogCapture log;
        IRuntime runtime;
        EXPECT_EQ(sceneRuntime(), &runtime);
        EXPECT_EQ(IRuntime::instance(), &runtime);
        EXPECT_EQ(runtime.desktopWidth(), 1024);
        EXPECT_EQ(runtime.desktopHeight(), 768);
        EXPECT_TRUE(log->contains("Changing desktop size to 1024x768"));
        EXPECT_TRUE(runtime.eventQueue().empty());
        EXPECT_EQ(runtime.eventQueue().capacity(), 50u);
        EXPECT_EQ(runtime.phase(), 0);
        EXPECT_TRUE(runtime.nodeFactory());
        EXPECT_EQ(runtime.interpreter(), nullptr) << "no interpreter factory installed";
    }
    // The block above has ended and with it the runtime, whose destructor must clear both
    // pointers, or later users would reach a dead object.
    EXPECT_EQ(sceneRuntime(), nullptr);
    EXPECT_EQ(IRuntime::instance(), nullptr);
}

TEST(RuntimeLife, InitPutsTheEmptyDefaultDesktopSceneInPlace)
{
    // Declared before the runtime and so destroyed after it, since the shutdown still calls
    // LogUserOut() on the application.
    TestApp app;
    TWTest::LogCapture log;
    IRuntime runtime;
    // Two pauses, so that a single resume inside Init() would leave the count at 1 and be noticed.
    runtime.Pause(false);
    runtime.Pause(false);
    DisplaySettings display;
    display.width = 800;
    display.height = 600;
    ASSERT_TRUE(runtime.Init(display, &app));
    EXPECT_EQ(runtime.pauseCount(), 0) << "a pause from start-up is resumed completely";
    EXPECT_EQ(runtime.desktopWidth(), 800);
    EXPECT_EQ(runtime.desktopHeight(), 600);
    ISceneGraph* desktop = runtime.desktopSceneGraph();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->name().text(), "DefaultDesktopScene");
    EXPECT_EQ(desktop->loadState(), LoadState::Ready);
    EXPECT_TRUE(desktop->isActive());
    // The default scene has to be the sole active one, so Init() leaves nothing else running.
    EXPECT_EQ(runtime.activeScenes(), std::vector<ISceneGraph*>{desktop});
    EXPECT_FALSE(runtime.programFolder().empty());
    EXPECT_EQ(runtime.programName(), "test_runtime");
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(runtime.counterIndex(i), 0);
    auto* fps = PerformanceSamplerRegistry::instance().counter(runtime.counterIndex(0));
    ASSERT_TRUE(fps);
    EXPECT_EQ(fps->name(), "True FPS:");
    EXPECT_EQ(fps->history(), 3u);
    // Each line is looked up separately: the check proves that the steps were logged, not the
    // order they came in.
    for (const char* line : {"Running.", "Calling AssetStore::initialize().", "Calling SelfHealing::CheckForWork().",
                             "Calling StartInterpreter().", "Calling SubmitDesktopScene(0).",
                             "Runtime Initialization Completed"})
        EXPECT_TRUE(log->contains(line)) << line;
    EXPECT_TRUE(runtime.runFrame());
}

TEST(RuntimeLife, TheAudioEngineIsHandedOverInTheOldEnginesPauseState)
{
    std::vector<std::string> journal;
    TWTest::LogCapture log;
    IRuntime runtime;
    EXPECT_TRUE(runtime.AdoptAudioWavePlayer(std::make_unique<TestEngine>(journal, "first")));
    // With no engine before it and no pause, the new engine is told to resume.
    EXPECT_EQ(journal, std::vector<std::string>{"first resume"});
    // Paused on the device itself, not through Pause(), so the runtime's count stays 0. The state
    // handed over below is therefore the old engine's own.
    runtime.audioEngine()->pauseDevice();
    auto second = std::make_unique<TestEngine>(journal, "second");
    // Makes the old engine's shutdown report failure. The runtime has to log it and carry on, or
    // it would be left without a working replacement.
    static_cast<TestEngine*>(runtime.audioEngine())->shutdownWorks = false;
    journal.clear();
    runtime.AdoptAudioWavePlayer(std::move(second));
    // The old engine is already deleted when the new one is told to pause, so its pause state must
    // be read before it is let go.
    EXPECT_EQ(journal, (std::vector<std::string>{"first shutdown", "first deleted", "second pause"}));
    EXPECT_TRUE(log->contains("Error shutting down Audio Wave Player..."));
    EXPECT_TRUE(runtime.audioEngine()->isPaused());
}

TEST(RuntimeLife, PausesNestAndAreAnnouncedOnceEachWay)
{
    std::vector<std::string> journal;
    IRuntime runtime;
    runtime.AdoptAudioWavePlayer(std::make_unique<TestEngine>(journal));
    Listener listener;
    runtime.addListener(IRuntime::pausedAtom(), &listener);
    runtime.addListener(IRuntime::resumedAtom(), &listener);
    // Taking over the engine already wrote a "resume" line, which would disturb the comparison of
    // the journal below.
    journal.clear();
    EXPECT_FALSE(runtime.Resume());
    EXPECT_TRUE(runtime.Pause(true));
    EXPECT_TRUE(runtime.Pause(false));
    EXPECT_EQ(runtime.pauseCount(), 2);
    EXPECT_TRUE(runtime.Resume());
    // The count went from 2 to 1, so the listener has heard of the first pause and nothing since.
    EXPECT_EQ(listener.heard, std::vector<std::string>{"IAERTPaused"});
    // The lock works in both directions: neither call changes the count, which stays at 1, and the
    // one resume after unlocking reaches 0.
    runtime.allowPauseChanges(false);
    EXPECT_FALSE(runtime.Resume());
    EXPECT_FALSE(runtime.Pause(true));
    runtime.allowPauseChanges(true);
    EXPECT_TRUE(runtime.Resume());
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"IAERTPaused", "IAERTResumed"}));
    // The engine is switched exactly when the listeners are told, not on the nested calls or the
    // refused ones.
    EXPECT_EQ(journal, (std::vector<std::string>{"engine pause", "engine resume"}));
    runtime.beginLengthyOp();
    runtime.beginLengthyOp();
    EXPECT_EQ(runtime.pauseCount(), 1);
    runtime.endLengthyOp();
    runtime.endLengthyOp();
    // One end more than there were begins; the count must stay at 0.
    runtime.endLengthyOp();
    EXPECT_EQ(runtime.pauseCount(), 0);
}

TEST(RuntimeLife, ErrorBoxesCutTheTextAndAFatalErrorEndsTheMainLoop)
{
    // Installed before the runtime exists, so the errors are recorded here and answered at once,
    // with no real box waiting for a user.
    Boxes boxes;
    TWTest::LogCapture log;
    IRuntime runtime;
    // The quit request belongs to the process, not to the runtime, so it is cleared before the
    // test and again after each fatal error; a leftover one would falsify the checks.
    Platform::clearQuitRequest();
    // The log's error counter runs on across tests, hence the comparison with a starting value.
    const unsigned errorsBefore = AppLog::count(LogLevel::Error);
    // Text from outside is an argument, never the format.
    runtime.FatalError(TWString("100% broken %s%n"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Tarnwick - Critical Error");
    EXPECT_EQ(boxes.shown[0].text, "100% broken %s%n\n\nTarnwick will now exit.");
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxKinds::Error);
    EXPECT_TRUE(Platform::quitRequested());
    EXPECT_EQ(AppLog::count(LogLevel::Error), errorsBefore + 1);
    Platform::clearQuitRequest();

    runtime.RecoverableError("%s", std::string(3000, 'r').c_str());
    EXPECT_EQ(boxes.shown[1].caption, "Tarnwick - Error");
    // 3000 characters go in and the first 1023 remain.
    EXPECT_EQ(boxes.shown[1].text, std::string(1023, 'r'));
    EXPECT_EQ(boxes.shown[1].kind, MessageBoxKinds::Warning);
    runtime.ScriptError("Script Error: %s", std::string(20000, 's').c_str());
    // The limit for script errors is higher and includes the prefix: "Script Error: " takes 14 of
    // the 10239 characters, which leaves room for 10225 of the 20000.
    EXPECT_EQ(boxes.shown[2].text.size(), 10239u);
    EXPECT_EQ(boxes.shown[2].kind, MessageBoxKinds::OkCancel);
    // Recoverable and script errors inform the user but must not end the main loop.
    EXPECT_FALSE(Platform::quitRequested());

    // The scene graph's fatal errors reach the same box and return.
    sceneFatalError("Scene crashed on load: Lesson");
    EXPECT_EQ(boxes.shown.back().text, "Scene crashed on load: Lesson\n\nTarnwick will now exit.");
    EXPECT_TRUE(Platform::quitRequested());
    Platform::clearQuitRequest();
}

TEST(RuntimeLife, AShutdownWhoseLogOutThrowsStillReportsMemoryAndLetsGo)
{
    // Lives outside the blocks, so its journal can be read after each runtime is gone and the
    // second one can use it again.
    TestApp app;
    app.logOutThrows = true;
    TWTest::LogCapture log;
    {
        IRuntime runtime;
        DisplaySettings display;
        ASSERT_TRUE(runtime.Init(display, &app));
        // Proves that there are stores before the shutdown; without it, finding some afterwards
        // would mean little.
        ASSERT_FALSE(AssetStore::pathStores(AssetStore::DefaultPath).empty());
    }
    EXPECT_EQ(app.journal.back(), "LogUserOut");
    // The exception has to be caught within the shutdown, because one that leaves a destructor
    // ends the process.
    EXPECT_TRUE(log->contains("Caught IException: code(0x1234), message: 'session refused to end' while shutting down."))
        << (log->lines().empty() ? "" : log->lines().back());
    // The throw skips the rest of the guarded part, so neither the store's step nor the completion
    // line is logged. The memory report and the clearing of the instance pointers lie beyond it
    // and still happen.
    EXPECT_FALSE(log->contains("Time in AssetStore::deinitialize()"));
    EXPECT_FALSE(log->contains("Runtime Shutdown Completed"));
    EXPECT_TRUE(log->contains("Memory usage stats  ==== Memory Usage for Process ID: "));
    EXPECT_FALSE(AssetStore::pathStores(AssetStore::DefaultPath).empty()) << "the store was not de-initialised";
    EXPECT_EQ(sceneRuntime(), nullptr);
    EXPECT_EQ(IRuntime::instance(), nullptr);
    // The test does by hand what the interrupted shutdown skipped, so the second runtime starts
    // without leftovers from the first.
    AssetStore::deinitialize();
    FileBase::deleteAllFileBases();

    app.logOutThrows = false;
    // Emptied so that the completion line found below can only come from the second shutdown.
    log->clear();
    {
        IRuntime runtime;
        DisplaySettings display;
        ASSERT_TRUE(runtime.Init(display, &app));
    }
    EXPECT_TRUE(log->contains("Runtime Shutdown Completed"));
    EXPECT_TRUE(AssetStore::pathStores(AssetStore::DefaultPath).empty());
    EXPECT_EQ(FileBase::registeredFileCount(), 0u);
}
