#pragma once
// What the application-object tests stand on: a sequencer whose steps do
// nothing but whose update check and re-execution are the real ones, a splash
// that records its texts (no window, no wait), a message pump driven by a
// stepped application clock, an updater whose states the test sets, and the
// application object over an in-memory configuration whose store chain is one
// SQLite store in a temporary folder, with a real runtime on request.
#include "app/AppHooks.h"
#include "app/AppSequencer.h"
#include "app/TarnwickApp.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/LocalStore.h"
#include "foundation/AppClock.h"
#include "foundation/ConfigFile.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace AppTest {
using namespace TW;
using Journal = std::vector<std::string>;

class RecordingSplash : public IRTSplashScreen {
public:
    explicit RecordingSplash(Journal& journal) : m_journal(journal) {}
    void show() override
    {
        m_journal.push_back("splash show");
        ShowStatusMsg("banner");
    }
    void hide() override { m_journal.push_back("splash hide"); }
    void ShowStatusMsg(const TWString& text) override
    {
        IRTSplashScreen::ShowStatusMsg(text);
        m_journal.push_back("text " + text.std());
    }

private:
    Journal& m_journal;
};

class TestSequencer : public AppSequencer {
public:
    explicit TestSequencer(Journal& journal) : AppSequencer(nullptr, 1, s_argv), m_journal(journal) {}
    bool isAlreadyRunning(const TWString&) override { return false; }
    std::unique_ptr<IRTSplashScreen> createSplashScreen() override
    {
        m_journal.push_back("splash made");
        return std::make_unique<RecordingSplash>(m_journal);
    }
    void createNetwork(IRTSplashScreen*, IAppFramework&) override {}
    std::unique_ptr<IWindow> createWindow(const TWString&, std::int32_t, std::int32_t) override { return nullptr; }
    bool checkForUpdate(IRTSplashScreen* splash) override { return runUpdateCheck(splash); }
    bool execUpdater(const TWString& folder, const TWString& name) override { return execProgram(folder, name); }
    std::unique_ptr<AVideoCard> createVideoCardObj(IWindow*, bool) override { return nullptr; }
    std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer(IWindow*, const std::vector<TWString>&) override
    {
        return nullptr;
    }
    bool loadInitialScene() override { return true; }
    std::unique_ptr<IAppFramework> createApplication(const TWString&) override { return nullptr; }
    void setRunAsService(bool on) { m_runAsService = on; }

private:
    static inline char s_name[] = "tarnwick";
    static inline char* s_argv[] = {s_name, nullptr};
    Journal& m_journal;
};

// The queue the countdown pumps: messages due at clock times; each wait moves
// the clock on.
class SteppedPump : public IMessagePump {
public:
    explicit SteppedPump(std::uint32_t& clock) : m_clock(clock) {}
    bool peek(Platform::DesktopMessage& message) override
    {
        if (due.empty() || due.front().first > m_clock)
            return false;
        message = due.front().second;
        due.pop_front();
        return true;
    }
    void wait(std::uint32_t ms) override { m_clock += ms; }
    std::deque<std::pair<std::uint32_t, Platform::DesktopMessage>> due;

private:
    std::uint32_t& m_clock;
};

// An updater that goes through the states it is given, one per status wait.
class ScriptedUpdate : public IAppUpdate {
public:
    ScriptedUpdate(std::vector<std::int32_t> states, Journal& journal, std::int32_t manualKind = 0)
        : IAppUpdate(Scripted{}), m_states(std::move(states)), m_journal(journal), m_kind(manualKind)
    {
    }
    void Start() override { m_journal.push_back("update start"); }
    bool waitForProgress(std::int32_t, TWString& text) override
    {
        if (m_at + 1 < m_states.size())
            ++m_at;
        text = "state " + std::to_string(state());
        return !isFinal(state());
    }
    std::int32_t state() const override { return m_states.empty() ? Initialized : m_states[m_at]; }
    void setState(std::int32_t s) { m_states = {s}, m_at = 0; }
    std::int32_t manualUpdateKind() const override { return m_kind; }
    void shutdownUpdateServices(bool wait) override
    {
        m_journal.push_back(std::string("update shutdownUpdateServices ") + (wait ? "true" : "false"));
    }

private:
    std::vector<std::int32_t> m_states;
    std::size_t m_at = 0;
    Journal& m_journal;
    std::int32_t m_kind;
};

// The application object with access to what the tests look at.
class TestTarnwickApp : public TarnwickApp {
public:
    using TarnwickApp::TarnwickApp;
    void adoptRuntime(std::unique_ptr<IRuntime> runtime) { m_runtime = std::move(runtime); }
    void adoptSession(std::unique_ptr<IUserLoggedIn> session) { m_userSession = std::move(session); }
};

// A scene file of the program's own writer: the standard groups and one group.
inline std::string sceneBytes(const char* project, const char* name)
{
    ISceneGraphFactory factory;
    IScene scene(name);
    scene.setFactory(&factory);
    scene.setProjectName(NameAtomTable::intern(project));
    scene.setRevision(1);
    scene.InitNew(true);
    if (MGroup* contents = scene.contentsGroup())
        contents->AddChild(factory.CreateMGroup("Panel"));
    MemStorage out(true);
    scene.writeFile(out);
    return out.buffer();
}

struct AppWorld {
    AppWorld()
    {
        config.setValue("Download", "assetSearchPath", "localStore");
        config.setValue("localStore", "type", "sqlite");
        config.setValue("localStore", "name", "app");
        config.setValue("localStore", "filename", TWString(dir / "localstore.db"));
        app.setMessagePump(&pump);
        TarnwickApp::forgetUpdateFinishLogged();
        Platform::clearQuitRequest();
    }
    ~AppWorld()
    {
        Platform::clearQuitRequest();
        TarnwickApp::forgetUpdateFinishLogged();
    }

    // A started runtime owned by the application (its store chain is the folder's).
    IRuntime& startRuntime()
    {
        auto runtime = std::make_unique<IRuntime>();
        IRuntime& r = *runtime;
        DisplaySettings display;
        display.width = 800;
        display.height = 600;
        EXPECT_TRUE(r.Init(display, &app));
        app.adoptRuntime(std::move(runtime));
        return r;
    }
    // The scene file in the local store as version 1 (the store chain must be up).
    void storeScene(const char* project, const char* name)
    {
        const std::string bytes = sceneBytes(project, name);
        FileRef ref;
        makeFileName(TWString(project) + "." + name, 1, AssetKinds::Scene, ref);
        ref.size = static_cast<std::int32_t>(bytes.size());
        auto store = AssetStore::cachedStore("localStore");
        auto* local = dynamic_cast<LocalStore*>(store.get());
        ASSERT_TRUE(local);
        auto handle = local->create(ref);
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->FileSeekWrite(bytes.data(), ref.size, 0), ref.size);
    }

    Journal journal;
    std::uint32_t clock = 100000;
    ScopedInstall<std::function<std::uint32_t()>> clockSource{&setAppClockSource, [this] { return clock; }};
    ScopedInstall<SleepHook> sleeps{&setSleepHook, SleepHook([this](std::uint32_t ms) {
                                        journal.push_back("sleep " + std::to_string(ms));
                                        clock += ms;
                                    })};
    TWTest::TempFolder dir{"tw-app-"};
    MemoryConfigFile config;
    TestSequencer sequencer{journal};
    TestTarnwickApp app{1, nullptr, config, TWString(dir.path()), sequencer};
    SteppedPump pump{clock};
    TWTest::LogCapture log;
};

} // namespace AppTest
