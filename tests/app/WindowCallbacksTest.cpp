// The framework's answers to the main window: painting, closing, activation
// with the accessibility hot keys, the minimum size, the system-key commands,
// counted pauses and power notifications, against a recording runtime and a
// recording graphics system.
#include "app/IAppFramework.h"
#include "app/StandIns.h"
#include "foundation/ScopedInstall.h"
#include "runtime/IRuntime.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

class RecordingGraphics : public StandInGraphicsSystem {
public:
    // A null rectangle gets an entry of its own, "dirty all", so it cannot be mistaken for a
    // rectangle covering the whole desktop.
    void invalidateRect(const IRect* r) override
    {
        journal.push_back(r ? "dirty " + std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                                  std::to_string(r->right) + "," + std::to_string(r->bottom)
                            : "dirty all");
    }
    void present(IWindow*, bool) override { journal.push_back("present"); }
    std::vector<std::string> journal;
};

class RecordingRuntime : public IRuntime {
public:
    // Records the change and then runs the real handling. Without the base call, the test of
    // pausing on focus loss would see no pause.
    void onChangeOfFocus(bool gaining) override
    {
        focus.push_back(gaining);
        IRuntime::onChangeOfFocus(gaining);
    }
    std::vector<bool> focus;
};

class CallbackApp : public IAppFramework {
public:
    explicit CallbackApp(AConfigFile& config) : IAppFramework(config, "/data", nullptr) {}
    bool startApplication(bool, std::int32_t) override { return true; }
    // A separate step, so tests can also exercise the framework before a runtime exists. The
    // framework owns the object; the returned pointer is good until the app is destroyed or this
    // is called again.
    RecordingRuntime* makeRuntime()
    {
        m_runtime = std::make_unique<RecordingRuntime>();
        return static_cast<RecordingRuntime*>(m_runtime.get());
    }
    void setTaskSwitch(bool allowed) { m_taskSwitchAllowed = allowed; }
    void allowWindowedSwitching(bool allowed) { m_windowedSwitchingAllowed = allowed; }
    // Notes the requested mode and size instead of switching anything, and reports success. The
    // fourth argument is ignored.
    bool ChangeToFullscreenOrWindow(bool fullScreen, std::int32_t w, std::int32_t h, std::int32_t) override
    {
        switches.push_back((fullScreen ? "full " : "window ") + std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    std::vector<std::string> switches;
};

// The graphics system is installed before the app is built and, by reverse destruction, removed
// after the app is gone. The config also has to come before the app that takes it.
struct Fixture {
    RecordingGraphics graphics;
    ScopedInstall<AGraphicsSystem*> installed{&setGraphicsSystem, &graphics};
    MemoryConfigFile config;
    CallbackApp app{config};
};

} // namespace

TEST(WindowCallbacks, TheInterfaceDefaultsAreTheBareAnswers)
{
    IWindowCallback bare;
    int a = 7, b = 7, c = 7, d = 7;
    EXPECT_TRUE(bare.onClose());
    EXPECT_FALSE(bare.getMinMaxSize(a, b, c, d));
    // All four start at 7, so 4 * 7 = 28 shows that the refused call left them untouched.
    EXPECT_EQ(a + b + c + d, 28);
    EXPECT_FALSE(bare.onAppCommand(1, 1, 0, 0));
    EXPECT_EQ(bare.OnPowerNotification(0), 1);
    EXPECT_TRUE(bare.allowTaskSwitch());
    EXPECT_EQ(bare.onCommand(5), 0);
    EXPECT_TRUE(bare.onReserved15());
    EXPECT_TRUE(bare.onReserved16());
}

TEST(WindowCallbacks, PaintInvalidatesAndPresentsAZeroRectangleMeaningTheWholeDesktop)
{
    Fixture f;
    f.app.makeRuntime();
    f.app.onPaint(nullptr, IRect{});
    // Only a rectangle of four zeros stands for the whole desktop. This one has no width, yet it
    // is passed on as it is.
    f.app.onPaint(nullptr, IRect{0, 10, 0, 50});
    f.app.onPaint(nullptr, IRect{5, 6, 7, 8});
    // A display change marks everything dirty but presents nothing, hence the single last entry in
    // the journal.
    f.app.onDisplayChange();
    EXPECT_EQ(f.graphics.journal, (std::vector<std::string>{"dirty 0,0,1024,768", "present", "dirty 0,10,0,50",
                                                            "present", "dirty 5,6,7,8", "present", "dirty all"}));
}

TEST(WindowCallbacks, CloseAsksTheScenesAndDestroyForgetsTheWindow)
{
    Fixture f;
    // With no runtime there are no scenes to ask, and the close is allowed.
    EXPECT_TRUE(f.app.onClose());
    f.app.makeRuntime();
    EXPECT_TRUE(f.app.onClose());
    f.app.onDestroy();
    EXPECT_EQ(f.app.window(), nullptr);
    EXPECT_EQ(f.app.runtime()->mainWindow(), nullptr);
}

TEST(WindowCallbacks, ActivationReachesTheRuntimeAndSwitchesTheHotKeys)
{
    using Platform::AccessibilityFeature;
    // Set before the fixture is built, because these are the values that must be in force again
    // while the app is inactive and after it is destroyed.
    Platform::setAccessibilityFlags(AccessibilityFeature::StickyKeys, 0x6);
    Platform::setAccessibilityFlags(AccessibilityFeature::ToggleKeys, 0x2 | 0x8);
    Platform::setAccessibilityFlags(AccessibilityFeature::FilterKeys, 0x1 | 0x4 | 0x8);
    {
        Fixture f;
        RecordingRuntime* runtime = f.app.makeRuntime();
        f.app.onActivate(false);
        // Another program in front: the user's own records.
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::StickyKeys), 0x6u);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::ToggleKeys), 0xAu);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::FilterKeys), 0xDu);
        f.app.onActivate(true);
        // Features that are off lose their hot keys; filter keys, switched on, keep them.
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::StickyKeys), 0x2u);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::ToggleKeys), 0x2u);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::FilterKeys), 0xDu);
        EXPECT_EQ(runtime->focus, (std::vector<bool>{false, true}));
    }
    // The fixture died while active, with ToggleKeys at 0x2. Getting 0xA back shows that
    // destroying the app restores the records too.
    EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::ToggleKeys), 0xAu);
}

TEST(WindowCallbacks, FocusLossPausesOnlyWithPauseWhenLoseFocus)
{
    for (bool setting : {false, true}) {
        SCOPED_TRACE(setting);
        Fixture f;
        // Has to be stored before Init runs below. Each round builds a new fixture, so no setting
        // or pause count carries over.
        f.config.setValue("AppConfig", "PauseWhenLoseFocus", IVariant(setting));
        RecordingRuntime* runtime = f.app.makeRuntime();
        runtime->Init(DisplaySettings{}, &f.app);
        f.app.onActivate(false);
        EXPECT_EQ(runtime->pauseCount(), setting ? 1 : 0);
        f.app.onActivate(true);
        EXPECT_EQ(runtime->pauseCount(), 0);
    }
}

TEST(WindowCallbacks, TheMinimumSizeIsTheStartUpDisplaySize)
{
    Fixture f;
    f.app.makeRuntime();
    // The maxima start at odd negative values, so the checks show that just the minima are
    // written.
    int minW = 0, minH = 0, maxW = -5, maxH = -6;
    EXPECT_TRUE(f.app.getMinMaxSize(minW, minH, maxW, maxH));
    EXPECT_EQ(minW, 1024);
    EXPECT_EQ(minH, 768);
    EXPECT_EQ(maxW, -5);
    EXPECT_EQ(maxH, -6);
}

TEST(WindowCallbacks, AltEnterTogglesAltTabFollowsTheSettingAltF4IsLeftAlone)
{
    Fixture f;
    f.app.makeRuntime();
    struct Row {
        int command;
        bool taskSwitch;
        bool handled;
    };
    // Command 1 is taken whatever the setting. Command 9 is taken when task switching is
    // forbidden, which swallows the key, and left to the system when it is allowed. Commands 4 and
    // 0 are not handled.
    const Row rows[] = {{1, true, true}, {9, true, false}, {9, false, true}, {4, false, false}, {0, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.command << " " << r.taskSwitch);
        f.app.setTaskSwitch(r.taskSwitch);
        EXPECT_EQ(f.app.onAppCommand(r.command, 1, 0, 0), r.handled);
        EXPECT_EQ(f.app.allowTaskSwitch(), r.taskSwitch);
    }
    // Without windowed switching the toggle changes nothing, yet the key is taken.
    EXPECT_TRUE(f.app.switches.empty());
    f.app.allowWindowedSwitching(true);
    EXPECT_TRUE(f.app.onAppCommand(1, 1, 0, 0));
    // The app starts windowed, so the first toggle asks for full screen at the start-up size.
    EXPECT_EQ(f.app.switches, std::vector<std::string>{"full 1024x768"});
}

TEST(WindowCallbacks, PausesAreCountedSoAPausedRuntimeStaysPaused)
{
    Fixture f;
    {
        TWTest::LogCapture log;
        // Before a runtime exists, a pause just logs a line.
        f.app.onPause(true);
        EXPECT_TRUE(log->contains("App.onPause No RT!"));
    }
    RecordingRuntime* runtime = f.app.makeRuntime();
    // A resume without a pause leaves the count at 0, so the pair that follows starts level.
    f.app.onPause(false);
    EXPECT_EQ(runtime->pauseCount(), 0);
    f.app.onPause(true);
    f.app.onPause(false);
    EXPECT_EQ(runtime->pauseCount(), 0);
    // The count goes to 1 here, to 2 when minimised and back to 1 when restored, so the runtime's
    // own pause survives the pair.
    runtime->Pause(true);
    f.app.onPause(true); // minimised
    f.app.onPause(false); // restored
    EXPECT_EQ(runtime->pauseCount(), 1);
    EXPECT_TRUE(runtime->isPaused());
}

TEST(WindowCallbacks, PowerKindsPauseAndResumeAndNeverDenyASuspension)
{
    Fixture f;
    RecordingRuntime* runtime = f.app.makeRuntime();
    TWTest::LogCapture log;
    // Kind 0 asks for permission and gets 1 without pausing. Kind 1 pauses, kind 2 resumes, and a
    // kind with no handling, such as 7, is still answered with 1.
    EXPECT_EQ(f.app.OnPowerNotification(0), 1);
    EXPECT_EQ(runtime->pauseCount(), 0);
    EXPECT_EQ(f.app.OnPowerNotification(1), 1);
    EXPECT_EQ(runtime->pauseCount(), 1);
    EXPECT_TRUE(log->contains("OnPowerNotification - Going to sleep, pausing..."));
    EXPECT_EQ(f.app.OnPowerNotification(2), 1);
    EXPECT_EQ(runtime->pauseCount(), 0);
    EXPECT_TRUE(log->contains("OnPowerNotification - Waking up, un-pausing..."));
    EXPECT_EQ(f.app.OnPowerNotification(7), 1);
}
