// The framework's display modes over the real graphics system and video card on
// a fake display layer: the full-screen fallbacks, full-screen windowed at the
// display's size, the doubled window, the fit of the desktop into the window,
// the message filter's keys and the Windows keys.
#include "app/IAppFramework.h"
#include "app/WindowsKey.h"
#include "foundation/ScopedInstall.h"
#include "graphics/VideoCard.h"
#include "platform/WindowMessages.h"
#include "runtime/IRuntime.h"
#include "support/GraphicsDoubles.h"
#include "support/NullWindow.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace TW;

namespace {

// A display whose mode changes succeed only at the listed depths.
class FakeDisplay : public IDisplayLayer {
public:
    FakeDisplay(std::int32_t w, std::int32_t h) : current(w, h, 32, 60) { }
    std::vector<IVideoModeDesc> listModes() override { return {current}; }
    // Mode changes never alter current, so the display keeps the size given to the constructor
    // even after a successful switch.
    bool currentMode(IVideoModeDesc& mode) override
    {
        mode = current;
        return true;
    }
    std::int32_t pixelsPerInch() override { return 96; }
    // Testing and changing share one answer, so a mode that passes the test cannot then fail in
    // the change.
    DisplayChange testMode(const DisplayModeRequest& r) override { return answer(r); }
    DisplayChange changeMode(const DisplayModeRequest& r) override { return answer(r); }
    bool restoreDesktopMode() override { return true; }

    IVideoModeDesc current;
    // Bits per pixel accepted (0: a request that names no depth).
    std::set<std::int32_t> accepted;

private:
    // Looks up the depth the request names, or 0 when the kBits field is not set. With accepted =
    // {24} a 32-bit request is a BadMode and a 24-bit one succeeds; with {0} only a request that
    // leaves the depth open succeeds; an empty set refuses them all.
    DisplayChange answer(const DisplayModeRequest& r)
    {
        const std::int32_t bits = (r.fields & DisplayModeRequest::kBits) ? r.bitsPerPixel : 0;
        return accepted.count(bits) ? DisplayChange::Successful : DisplayChange::BadMode;
    }
};

// Writes the calls that change the window into heard, in their order, and answers later queries
// from what it was told. A test can thus compare the whole sequence as text.
class RecordingWindow : public NullWindow {
public:
    bool SwitchToFullscreen() override
    {
        heard.push_back("fullscreen");
        m_full = true;
        return true;
    }
    bool SwitchToWindowed() override
    {
        heard.push_back("windowed");
        m_full = false;
        return true;
    }
    bool getFullscreen() const override { return m_full; }
    bool getActive() const override { return true; }
    bool setPosition(std::int32_t x, std::int32_t y) override
    {
        heard.push_back("at " + std::to_string(x) + "," + std::to_string(y));
        return true;
    }
    // The new size is stored as well as recorded, so getClientSize reports what the application
    // last asked for.
    bool setClientSize(std::int32_t w, std::int32_t h) override
    {
        heard.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        width = w;
        height = h;
        return true;
    }
    void getClientSize(std::int32_t& w, std::int32_t& h) const override
    {
        w = width;
        h = height;
    }

    std::vector<std::string> heard;
    std::int32_t width = 1024, height = 768;

private:
    bool m_full = false;
};

class ModesApp : public IAppFramework {
public:
    explicit ModesApp(AConfigFile& config) : IAppFramework(config, "/data", nullptr)
    {
        m_runtime = std::make_unique<IRuntime>();
        // The desktop of 1024x768 is the size from which the expected rectangles of the fit test
        // follow.
        m_runtime->SetDesktopSize(1024, 768, false);
        m_windowedSwitchingAllowed = true;
    }
    bool startApplication(bool, std::int32_t) override { return true; }
    void setStretch(bool on) { m_stretchToWindow = on; }
    void allowSwitching(bool on) { m_windowedSwitchingAllowed = on; }
    using IAppFramework::messageFilter;
};

// Puts the graphics system, the application and the window together on the fake display. The order
// of the members matters: graphics is built and installed before app, and app is destroyed before
// both are undone.
struct Screen {
    explicit Screen(std::int32_t w, std::int32_t h) : display(w, h)
    {
        // The renderer has to be registered before init asks for it by the name "Test".
        graphics.registry().registerRenderer(&registration);
        IVideoManagerWin32 manager(display);
        graphics.init({"Test"}, manager.getDefaultCard());
        app.setWindow(window);
    }
    // Takes the window from the application while the graphics system, which is destroyed after
    // app, still exists.
    ~Screen() { app.setWindow(nullptr); }
    IRect viewport()
    {
        IRect r;
        AffineTransform2D t;
        EXPECT_TRUE(graphics.screenViewport(r, t));
        return r;
    }

    FakeDisplay display;
    TWTest::TestBackEnd backEnd;
    RendererRegistration registration = TWTest::testRegistration(&backEnd);
    IGraphicsSystem graphics;
    ScopedInstall<AGraphicsSystem*> installed{&setGraphicsSystem, &graphics};
    // Stands in for the keyboard hook and reports success, so a full-screen switch in these tests
    // leaves the real keyboard alone.
    ScopedInstall<WindowsKey::Hook> hook{&WindowsKey::setHook, WindowsKey::Hook([](bool) { return true; })};
    MemoryConfigFile config;
    ModesApp app{config};
    RecordingWindow* window = new RecordingWindow;
};

Platform::DesktopMessage keyMessage(std::uint32_t message, std::uint32_t key)
{
    Platform::DesktopMessage m;
    m.kind = Platform::DesktopMessage::Window;
    m.message.message = message;
    m.message.wParam = key;
    return m;
}

} // namespace

TEST(DesktopFit, TheDesktopIsScaledAndCentredInTheWindow)
{
    // The content rectangle is left, top, right, bottom. Stretched into 1280x800, the 1024x768
    // desktop takes the smaller ratio, 800/768, and becomes about 1066.7 wide; half of the
    // remaining 213.3 gives a left edge of 106 and a right edge of 1173. Unstretched it keeps its
    // size: (1280 - 1024) / 2 = 128 and (800 - 768) / 2 = 16. In an 800x600 window the same sum
    // turns negative, -112 and -84, so the edges are cut off evenly.
    struct Case {
        bool stretch;
        std::int32_t w, h;
        IRect content;
    } cases[] = {{true, 1280, 800, {106, 0, 1173, 800}},
                 {false, 1280, 800, {128, 16, 1152, 784}},
                 {false, 800, 600, {-112, -84, 912, 684}},
                 {true, 512, 384, {0, 0, 512, 384}},
                 {true, 2048, 1536, {0, 0, 2048, 1536}}};
    Screen s(1280, 1024);
    // The mode is set once; the cases then change just the window size through onSize.
    ASSERT_TRUE(s.app.ChangeToFullscreenOrWindow(false, 1024, 768, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.stretch ? " stretched" : ""));
        s.app.setStretch(c.stretch);
        s.app.onSize(c.w, c.h);
        EXPECT_EQ(s.viewport(), c.content);
        EXPECT_EQ(s.window->viewport(), c.content);
    }
}

TEST(DisplayModes, FullScreenFallsBackThroughTheDepthsToFullScreenWindowed)
{
    // The depths are tried in the order 32, 24, then the current one, and accepted decides where
    // that stops. With {0} and format 16, the 32-bit and 24-bit attempts fail and the request
    // without a depth succeeds. Format 8 begins at 24 bits, so "First Attempt" must not be logged.
    // With an empty set all fail and the window covers the screen without a mode change.
    struct Case {
        const char* name;
        std::set<std::int32_t> accepted;
        std::int32_t format;
        std::vector<const char*> logged, notLogged;
        bool realFullScreen;
    } cases[] = {
        {"32-bit works", {32}, 16, {"Successfully changed to FULLSCREEN mode."}, {"FAILED"}, true},
        {"24-bit after 32-bit",
         {24},
         16,
         {"First Attempt FAILED. Trying to use 24-bit depth", "Successfully changed to FULLSCREEN mode."},
         {"24-bit Attempt FAILED"},
         true},
        {"the current depth",
         {0},
         16,
         {"First Attempt FAILED", "24-bit Attempt FAILED. Trying to use current bit depth"},
         {"Second Attempt"},
         true},
        {"a 24-bit request skips the second try", {0}, 8, {"24-bit Attempt FAILED"}, {"First Attempt"}, true},
        {"nothing works",
         {},
         16,
         {"First Attempt FAILED", "24-bit Attempt FAILED", "Second Attempt FAILED. Running with current parameters.",
          "Failed to change Vidoe Resolution, will run in fullscreen stretched mode.",
          "ChangeToFullscreenOrWindow - Going to FULLSCREEN WINDOWED mode..."},
         {"Successfully changed"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        Screen s(1280, 1024);
        s.display.accepted = c.accepted;
        // The count is shared by the whole process and may not start at 0, so the check below is
        // on its growth: one more for a real mode change, none for the windowed fallback.
        const std::uint32_t before = WindowsKey::referenceCount();
        EXPECT_TRUE(s.app.ChangeToFullscreenOrWindow(true, 1024, 768, c.format));
        for (const char* text : c.logged)
            EXPECT_TRUE(log->contains(text)) << text;
        for (const char* text : c.notLogged)
            EXPECT_FALSE(log->contains(text)) << text;
        // fullScreen() is true for the fallback as well; what tells the two apart is the graphics
        // mode and whether the Windows keys are blocked.
        EXPECT_TRUE(s.app.fullScreen());
        EXPECT_EQ(s.window->heard.front(), "fullscreen");
        EXPECT_EQ(WindowsKey::blocked(), c.realFullScreen);
        EXPECT_EQ(WindowsKey::referenceCount(), before + (c.realFullScreen ? 1u : 0u));
        EXPECT_EQ(s.graphics.getMode(), c.realFullScreen ? GraphicsMode::Fullscreen : GraphicsMode::Windowed);
        // The switch has to leave nothing half done on any path: its progress flag is cleared and
        // its pauses are balanced, even when the attempts failed.
        EXPECT_FALSE(s.app.modeSwitchInProgress());
        EXPECT_EQ(s.app.runtime()->pauseCount(), 0);
        EXPECT_EQ(WindowsKey::installed(), WindowsKey::referenceCount() > 0);
    }
}

TEST(DisplayModes, AWindowIsDoubledOnALargeDisplayAndTheDisplaysSizeIsFullScreenWindowed)
{
    // On 2560x1600 the doubled 2048x1536 fits and is used; on 1280x1024 it would not, so the
    // window stays at 1024x768. Across, it is centred: (2560 - 2048) / 2 = 256. Down, a third of
    // the free height lies above it: (1600 - 1536) / 3 gives 21, and (1024 - 768) / 3 gives 85. A
    // request equal to the display's size goes to full screen with no size or position call.
    struct Case {
        std::int32_t displayW, displayH, w, h;
        std::vector<std::string> heard;
        bool full;
    } cases[] = {
        {2560, 1600, 1024, 768, {"size 2048x1536", "at 256,21"}, false},
        {1280, 1024, 1024, 768, {"size 1024x768", "at 128,85"}, false},
        {1024, 768, 1024, 768, {"fullscreen"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.displayW << "x" << c.displayH);
        Screen s(c.displayW, c.displayH);
        EXPECT_TRUE(s.app.ChangeToFullscreenOrWindow(false, c.w, c.h, 16));
        std::vector<std::string> heard = s.window->heard;
        // Dropped so that the table lists just the calls that decide size, position or full
        // screen.
        std::erase(heard, "windowed");
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(s.app.fullScreen(), c.full);
        EXPECT_FALSE(WindowsKey::blocked());
    }
}

// A refused toggle logs its message all the same, so the log does not prove a switch; the return
// value and the untouched window do.
TEST(DisplayModes, ToggleWithoutWindowedSwitchingChangesNothing)
{
    Screen s(1280, 1024);
    s.app.allowSwitching(false);
    TWTest::LogCapture log;
    EXPECT_FALSE(s.app.ToggleFullscreen());
    EXPECT_TRUE(log->contains("ToggleFullscreen - switching screen modes..."));
    EXPECT_TRUE(s.window->heard.empty());
    s.app.allowSwitching(true);
    EXPECT_TRUE(s.app.ToggleFullscreen()); // windowed now: to full screen
    EXPECT_TRUE(s.app.fullScreen());
}

TEST(DisplayModes, AltPAndAltPauseAreConsumedAndGuiKeysOnlyWhileBlocked)
{
    namespace WM = Platform::WM;
    Screen s(1280, 1024);
    IRuntime& rt = *s.app.runtime();
    // The cases run in order on one runtime and build on each other: the first raises the pause
    // count to 1, the second brings it back to 0, and the rest must leave it there. The same keys
    // without SYSKEYDOWN are not consumed.
    struct Case {
        std::uint32_t message, key;
        bool consumed;
        std::int32_t pauseAfter;
    } cases[] = {{WM::SYSKEYDOWN, 0x50, true, 1}, {WM::SYSKEYDOWN, 0x13, true, 0}, {WM::KEYDOWN, 0x50, false, 0},
                 {WM::KEYDOWN, 0x13, false, 0},   {WM::SYSKEYUP, 0x50, false, 0},  {WM::KEYDOWN, 0x5B, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << c.key);
        TWTest::LogCapture log;
        EXPECT_EQ(s.app.messageFilter(keyMessage(c.message, c.key)), c.consumed);
        // Both consumed keys log this same text, the second one too.
        EXPECT_EQ(log->contains("Alt-P Pressed"), c.consumed);
        EXPECT_EQ(rt.pauseCount(), c.pauseAfter);
    }
    // Blocking is a static state, not one of this application, so it is switched off again below;
    // the last check needs that as well.
    WindowsKey::setBlocked(true);
    for (std::uint32_t message : {WM::KEYDOWN, WM::KEYUP, WM::SYSKEYDOWN, WM::SYSKEYUP})
        for (std::uint32_t key : {0x5Bu, 0x5Cu}) {
            // While blocked, the filter consumes both keys on press and release, with and without
            // Alt. The hook procedure still lets them through when its first argument is 1.
            EXPECT_TRUE(s.app.messageFilter(keyMessage(message, key)));
            EXPECT_FALSE(WindowsKey::hookProc(1, message, key)); // not an action
        }
    EXPECT_FALSE(s.app.messageFilter(keyMessage(WM::KEYDOWN, 0x41)));
    WindowsKey::setBlocked(false);
    EXPECT_FALSE(s.app.messageFilter(keyMessage(WM::KEYDOWN, 0x5B)));
}

// The count and the hook are separate: a capture adds to the count even when the hook fails, and a
// later capture tries again as long as no hook is in place.
TEST(DisplayModes, TheWindowsKeyHookIsCountedAndAFailedHookIsLogged)
{
    std::vector<bool> calls;
    bool works = false;
    ScopedInstall<WindowsKey::Hook> hook{&WindowsKey::setHook, WindowsKey::Hook([&](bool install) {
                                             calls.push_back(install);
                                             return works;
                                         })};
    // Other tests may have left captures behind in the shared count; the exact numbers below need
    // it to start at 0.
    while (WindowsKey::referenceCount() > 0)
        WindowsKey::release();
    EXPECT_FALSE(WindowsKey::capture());
    EXPECT_EQ(WindowsKey::referenceCount(), 1u);
    works = true;
    EXPECT_TRUE(WindowsKey::capture());
    EXPECT_TRUE(WindowsKey::capture());
    // Three captures made two hook calls: the first failed, the second succeeded, and the third
    // found the hook in place and merely counted.
    EXPECT_EQ(calls, (std::vector<bool>{true, true}));
    WindowsKey::release();
    WindowsKey::release();
    // Two of the three references are gone, and the hook stays until the last one is released,
    // including the one whose own capture had failed.
    EXPECT_TRUE(WindowsKey::installed());
    WindowsKey::release();
    EXPECT_FALSE(WindowsKey::installed());
    EXPECT_EQ(calls.back(), false);
    WindowsKey::release(); // at 0: nothing
    EXPECT_EQ(WindowsKey::referenceCount(), 0u);

    // A full-screen switch whose hook fails says so and runs on.
    works = false;
    TWTest::LogCapture log;
    Screen s(1280, 1024);
    // Must come after the Screen, whose constructor installs a hook that succeeds; this one
    // replaces it.
    ScopedInstall<WindowsKey::Hook> failing{&WindowsKey::setHook, WindowsKey::Hook([](bool) { return false; })};
    s.display.accepted = {32};
    // The switch still returns true without the hook, so the log line is the only sign checked
    // here that the keys are not held back.
    EXPECT_TRUE(s.app.SwitchToFullscreenMode(1024, 768, 16));
    EXPECT_TRUE(log->contains("Failed to set low level keyboard hook."));
}
