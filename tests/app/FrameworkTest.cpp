// The framework's main loop with a driven clock and a scripted message queue
// (pacing, the quit message inside a burst, minimised windows, failures, the
// window shown with its first frame), the renderer list, the accessibility
// settings and the network object's start.
#include "app/IAppFramework.h"
#include "app/StandIns.h"
#include "net/ConnectionManager.h"
#include "foundation/AppClock.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "platform/WindowMessages.h"
#include "runtime/IRuntime.h"
#include "runtime/PerformanceSampler.h"
#include "support/NullWindow.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

using namespace TW;
using Message = Platform::DesktopMessage;

namespace {

// The queue of each pass of the loop, and the waits asked for.
class ScriptedPump : public IMessagePump {
public:
    // The clock is held by reference and shared with LoopApp and the clock source, so a wait is
    // seen by the loop as time that has passed.
    explicit ScriptedPump(std::uint32_t& clock) : m_clock(clock) {}
    // Each inner deque is one pass of the loop. An empty one at the front is dropped and answered
    // with false, which tells the loop that the pass has no more messages. For {{}, {Quit}} the
    // first peek drops the empty pass, and the second returns Quit and drops its pass too. Once
    // the script has run out every peek answers false, so a script needs a Quit to end the loop.
    bool peek(Message& message) override
    {
        if (passes.empty() || passes.front().empty()) {
            if (!passes.empty())
                passes.pop_front();
            return false;
        }
        message = passes.front().front();
        passes.front().pop_front();
        // The loop ends at a quit: its pass is over.
        if (message.kind == Message::Quit && passes.front().empty())
            passes.pop_front();
        return true;
    }
    void wait(std::uint32_t ms) override
    {
        waits.push_back(ms);
        // Moves the driven clock instead of sleeping: the test takes no real time, yet the next
        // frame starts as much later as was asked.
        m_clock += ms;
    }
    std::deque<std::deque<Message>> passes;
    std::vector<std::uint32_t> waits;

private:
    std::uint32_t& m_clock;
};

class LoopApp : public IAppFramework {
public:
    LoopApp(AConfigFile& config, std::uint32_t& clock) : IAppFramework(config, "/data", nullptr), m_clock(clock)
    {
        // The id goes into the base class's member, and idle() looks the counter up again by it to
        // read the samples taken during Run().
        m_idleCounter = PerformanceSamplerRegistry::instance().registerCounter("Idle Time:", 0, 10);
    }
    // Replaces the framework's own frame step, so that messages and pacing can be tested without a
    // runtime. A minimised pass returns before the clock moves and before anything is noted, which
    // leaves its whole period to be waited.
    bool RunGameLoopOnce() override
    {
        if (minimised)
            return true;
        // Noted before the throw, so a frame that fails still counts as one that was started.
        frames.push_back(m_clock);
        if (throwInFrame)
            throw IException(0x3333, "frame broke");
        // The durations are used in turn and start over: with {40, 10, 33} a fourth frame would
        // take 40 ms again. The frame is already in the list, hence the - 1. The test for an empty
        // list also avoids a remainder by zero.
        m_clock += frameMs.empty() ? 0 : frameMs[(frames.size() - 1) % frameMs.size()];
        return true;
    }
    void dispatchMessage(const Message& message) override { dispatched.push_back(message.kind); }
    bool startApplication(bool, std::int32_t) override { return true; }
    PerformanceSampler& idle() { return *PerformanceSamplerRegistry::instance().counter(m_idleCounter); }

    std::vector<std::uint32_t> frameMs;
    std::vector<std::uint32_t> frames;
    std::vector<int> dispatched;
    bool minimised = false;
    bool throwInFrame = false;

private:
    std::uint32_t& m_clock;
};

// The members are built in the order they depend on each other: the clock first, then the source
// that reads it, the settings, and the app and pump that keep references to them. Keep that order
// when adding a member.
struct Loop {
    explicit Loop(int maxFrameRate = 30)
    {
        // The frame period outlives a single app object, so one left by an earlier test would hide
        // the rate set below.
        IAppFramework::forgetFramePeriod();
        // The app already exists here. The rate still counts because the period is read later than
        // construction.
        config.setValue("Graphics", "MaxFrameRate", IVariant(maxFrameRate));
        app.setMessagePump(&pump);
    }
    // Forgets the period again, so that this test's rate does not reach the next one.
    ~Loop() { IAppFramework::forgetFramePeriod(); }
    // Passes of the loop, each with its messages; the last one quits.
    void passes(std::vector<std::deque<Message>> list)
    {
        for (auto& p : list)
            pump.passes.push_back(p);
    }

    std::uint32_t clock = 5000;
    // The lambda reads the member at each call, so every step made by a frame or a wait shows at
    // once.
    ScopedInstall<std::function<std::uint32_t()>> installed{&setAppClockSource, [this] { return clock; }};
    MemoryConfigFile config;
    LoopApp app{config, clock};
    ScriptedPump pump{clock};
};

Message message(Message::Kind kind)
{
    Message m;
    m.kind = kind;
    return m;
}

} // namespace

TEST(FrameworkLoop, ThePacingWaitsTheRestOfThePeriod)
{
    Loop loop(30);
    loop.app.frameMs = {40, 10, 33};
    // From 5000 the first frame ends at 5040 with nothing to wait, the second at 5050 and waits
    // until 5073, and the third at 5106 with its 33 ms used up exactly.
    loop.passes({{}, {}, {}, {message(Message::Quit)}});
    EXPECT_TRUE(loop.app.Run());
    EXPECT_EQ(loop.app.frames.size(), 3u);
    // 1000 / 30 = 33 ms: a 40 ms pass waits nothing, a 10 ms one 23 ms.
    EXPECT_EQ(loop.pump.waits, std::vector<std::uint32_t>{23});
    // Idle time is sampled in seconds for each pass that ran a frame, as 0.0 where nothing was
    // waited. The pass with the quit adds no sample.
    EXPECT_EQ(loop.app.idle().samples(), (std::vector<double>{0.0, 0.023, 0.0}));

    // The period is read once: a later change does not count.
    loop.config.setValue("Graphics", "MaxFrameRate", IVariant(0));
    loop.app.frameMs = {1};
    // The pump collects the waits of all runs, so those of the first are cleared away.
    loop.pump.waits.clear();
    loop.passes({{}, {message(Message::Quit)}});
    loop.app.Run();
    // 33 - 1 = 32 ms. Had the new rate of 0 been read, there would be no wait at all.
    EXPECT_EQ(loop.pump.waits, std::vector<std::uint32_t>{32});
}

TEST(FrameworkLoop, WithoutAFrameRateFramesRunBackToBack)
{
    // A rate of 0 means no limit: there is no period to wait for, but each frame still adds an
    // idle sample of zero.
    Loop loop(0);
    loop.app.frameMs = {5};
    loop.passes({{}, {}, {message(Message::Quit)}});
    loop.app.Run();
    EXPECT_EQ(loop.app.frames.size(), 2u);
    EXPECT_TRUE(loop.pump.waits.empty());
    EXPECT_EQ(loop.app.idle().samples(), (std::vector<double>{0.0, 0.0}));
}

TEST(FrameworkLoop, AQuitInsideABurstEndsTheLoopAtOnce)
{
    Loop loop(30);
    loop.passes({{message(Message::Other), message(Message::Window)},
                 {message(Message::Other), message(Message::Quit), message(Message::Window)}});
    loop.app.Run();
    EXPECT_EQ(loop.app.frames.size(), 1u) << "no frame after the quit";
    // The messages ahead of the quit are dispatched. The quit itself is not, nor is the Window
    // message queued behind it.
    EXPECT_EQ(loop.app.dispatched, (std::vector<int>{Message::Other, Message::Window, Message::Other}));
}

TEST(FrameworkLoop, AMinimisedWindowRunsNoFrameButThePacingStillWaits)
{
    Loop loop(50);
    loop.app.minimised = true;
    loop.passes({{}, {}, {message(Message::Quit)}});
    loop.app.Run();
    EXPECT_TRUE(loop.app.frames.empty());
    // 1000 / 50 = 20 ms, and a minimised pass uses none of it, so both passes wait the full
    // period. Without that wait a minimised program would spin.
    EXPECT_EQ(loop.pump.waits, (std::vector<std::uint32_t>{20, 20}));
}

TEST(FrameworkLoop, AnExceptionInAFrameEndsTheLoop)
{
    TWTest::LogCapture log;
    Loop loop(30);
    loop.app.throwInFrame = true;
    loop.passes({{}, {}, {message(Message::Quit)}});
    // Run() catches the exception itself and still answers true. The script has two frame passes,
    // so a count of one shows that the loop ended at the failure and did not go on to the next
    // pass.
    EXPECT_TRUE(loop.app.Run());
    EXPECT_EQ(loop.app.frames.size(), 1u);
    EXPECT_TRUE(log->contains("Caught IException in IApp::Run()\nIException: code(0x3333), message: 'frame broke'"));
}

namespace {

using Journal = std::vector<std::string>;

// Window and runtime write to the same journal, which is what makes the order between drawing and
// showing testable.
class JournalWindow : public NullWindow {
public:
    explicit JournalWindow(Journal& journal) : m_journal(journal) { }
    bool show(bool visible) override
    {
        m_journal.push_back(visible ? "show" : "hide");
        return true;
    }
    void setFocus() override { m_journal.push_back("focus"); }
    std::intptr_t wndProc(const Platform::WindowMessage& m) override
    {
        // A paint message without paint data is noted as one for the whole window. Messages of
        // other kinds leave no entry.
        if (m.message == Platform::WM::PAINT)
            m_journal.push_back(m.paint ? "paint part" : "paint all");
        return 0;
    }

private:
    Journal& m_journal;
};

class JournalRuntime : public IRuntime {
public:
    explicit JournalRuntime(Journal& journal) : m_journal(journal) { }
    bool runFrame() override
    {
        m_journal.push_back("frame");
        return true;
    }

private:
    Journal& m_journal;
};

// The framework's own frame step over a runtime and a window that note what they are asked.
class ShowingApp : public IAppFramework {
public:
    // RunGameLoopOnce() is left as the base class has it, so the real frame step runs over the
    // journal's runtime.
    ShowingApp(AConfigFile& config, Journal& journal) : IAppFramework(config, "/data", nullptr)
    {
        m_runtime = std::make_unique<JournalRuntime>(journal);
    }
    bool startApplication(bool, std::int32_t) override { return true; }
};

} // namespace

TEST(FrameworkLoop, TheWindowIsShownOnceItsFirstFrameIsDrawnAndGetsItAtOnce)
{
    // Made hidden, a window shown before its frame was drawn was an empty (black) one on the
    // screen for as long as that frame took, over the splash.
    Journal journal;
    std::uint32_t clock = 0;
    ScopedInstall<std::function<std::uint32_t()>> installed{&setAppClockSource, [&clock] { return clock; }};
    IAppFramework::forgetFramePeriod();
    MemoryConfigFile config;
    // Without pacing the clock stays at 0 and no wait plays a part in the order of the entries.
    config.setValue("Graphics", "MaxFrameRate", IVariant(0));
    ShowingApp app(config, journal);
    ScriptedPump pump(clock);
    app.setMessagePump(&pump);
    app.setWindow(new JournalWindow(journal));
    EXPECT_FALSE(app.firstFrameShown());
    pump.passes = {{}, {}, {message(Message::Quit)}};
    app.Run();
    // The first pass draws, shows the window, has all of it painted and gives it the focus. The
    // second pass only draws.
    EXPECT_EQ(journal, (Journal{"frame", "show", "paint all", "focus", "frame"}));
    EXPECT_TRUE(app.firstFrameShown());

    // Shown once: a loop run again shows nothing more.
    journal.clear();
    pump.passes = {{}, {message(Message::Quit)}};
    app.Run();
    EXPECT_EQ(journal, Journal{"frame"});
    // No Loop object cleans up here, so the period is forgotten by hand.
    IAppFramework::forgetFramePeriod();
}

namespace {

class RendererRegistry : public StandInGraphicsSystem {
public:
    std::vector<TWString> rendererNames() const override { return {"Skia", "GDIPlus", "GDI"}; }
};

} // namespace

TEST(Framework, TheRequestedRendererComesFirstAndAnUnknownOneIsReplaced)
{
    RendererRegistry graphics;
    ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, &graphics);
    struct Case {
        const char* requested;
        std::vector<std::string> list;
        const char* stored;
    };
    // A known name moves to the front and the others keep their order: GDI gives GDI, Skia,
    // GDIPlus. Names are compared with their case, so "default" counts as unknown and is stored
    // back as "Default".
    for (const Case& c : {Case{"Default", {"Skia", "GDIPlus", "GDI"}, "Default"},
                          Case{"GDI", {"GDI", "Skia", "GDIPlus"}, "GDI"},
                          Case{"Skia", {"Skia", "GDIPlus", "GDI"}, "Skia"},
                          Case{"default", {"Skia", "GDIPlus", "GDI"}, "Default"},
                          Case{"", {"Skia", "GDIPlus", "GDI"}, "Default"}}) {
        SCOPED_TRACE(c.requested);
        TWTest::LogCapture log;
        MemoryConfigFile config;
        config.setValue("AppConfig", "RenderEngine", IVariant(c.requested));
        std::uint32_t clock = 0;
        LoopApp app(config, clock);
        const auto& list = app.GetRenderAPIs();
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.list);
        EXPECT_EQ(config.getValue("AppConfig", "RenderEngine").toString(), c.stored);
        // An empty setting asked for nothing: it is not reported as a missing renderer.
        EXPECT_EQ(log->contains("is not available; using default"),
                  std::string(c.stored) != c.requested && *c.requested != '\0');
        EXPECT_EQ(log->contains("No renderer requested; using default"), *c.requested == '\0');
    }
}

TEST(Framework, AccessibilityHotKeysAreOffWhileTheProgramRunsUnlessTheFeatureIsOn)
{
    using Platform::AccessibilityFeature;
    // The lowest bit marks a feature as on. StickyKeys (0x6) and FilterKeys (0xE) have it clear
    // and lose 0x4 and 0x8 while the app lives, which leaves 0x2 for both. ToggleKeys (0xD) has it
    // set and stays as it is.
    Platform::setAccessibilityFlags(AccessibilityFeature::StickyKeys, 0x6);
    Platform::setAccessibilityFlags(AccessibilityFeature::ToggleKeys, 0x1 | 0x4 | 0x8);
    Platform::setAccessibilityFlags(AccessibilityFeature::FilterKeys, 0xE);
    {
        MemoryConfigFile config;
        std::uint32_t clock = 0;
        LoopApp app(config, clock);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::StickyKeys), 0x2u);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::ToggleKeys), 0xDu);
        EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::FilterKeys), 0x2u);
    }
    // The app's end puts back the flags found at its start, so the user's own settings survive the
    // program.
    EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::StickyKeys), 0x6u);
    EXPECT_EQ(Platform::accessibilityFlags(AccessibilityFeature::FilterKeys), 0xEu);
}

