// The start-up sequencer with a fake for every step: the exit code of each
// failing step and what it deleted, exceptions in each phase, the run as a
// service, and a re-execution after an update that comes back.
#include "app/AppSequencer.h"
#include "app/IAppFramework.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "runtime/AppServices.h"
#include "runtime/PlatformUtilities.h"
#include "support/NullWindow.h"
#include "support/TestAudioEngine.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

using namespace TW;

namespace {

using Journal = std::vector<std::string>;

// Runs the real start-up sequencer with its steps replaced, and checks the exit code, the message
// boxes and the order of events. FakeSequencer answers the steps as a test tells it and makes the
// fake application, window, splash screen and card. They write to one journal owned by the test,
// which must be declared before the sequencer so that entries made during deletion still have
// somewhere to go. A test sets the sequencer's public fields first, then calls run() once and
// compares the journal with what it expects.
class FakeApp : public IAppFramework {
public:
    FakeApp(AConfigFile& config, Journal& journal, bool initWorks, bool runThrows)
        : IAppFramework(config, "/data", nullptr), m_journal(journal), m_initWorks(initWorks), m_runThrows(runThrows)
    {
    }
    ~FakeApp() override { m_journal.push_back("app deleted"); }
    // The entry shows the size and which pointers were set, as in "Init 1024x768 card engine". The
    // card and engine are not stored, so they die with the call's parameters and nothing may use
    // them afterwards.
    bool Init(const DisplaySettings& display, IWindow*, std::unique_ptr<AVideoCard> card,
              std::unique_ptr<TWAudio::AAudioEngine> engine) override
    {
        m_journal.push_back("Init " + std::to_string(display.width) + "x" + std::to_string(display.height) +
                            (card ? " card" : "") + (engine ? " engine" : ""));
        // False here is the "Init" row of the failing steps, which must end with 5.
        return m_initWorks;
    }
    bool Run() override
    {
        m_journal.push_back("Run");
        // The entry is written before the throw, so a journal shows "Run" even for a loop that
        // broke.
        if (m_runThrows)
            throw IException(0x2222, "loop broke");
        // A normal run expects exit code 0 despite this false: the loop's answer must not become
        // the program's.
        return false;
    }
    bool shutdown() override
    {
        m_journal.push_back("shutdown");
        return true;
    }
    // Forwards to the base so that the framework really gets the window; only the call itself is
    // added to the journal.
    bool setWindow(IWindow* window) override
    {
        m_journal.push_back("setWindow");
        return IAppFramework::setWindow(window);
    }
    bool startApplication(bool, std::int32_t) override
    {
        m_journal.push_back("startApplication");
        return true;
    }

private:
    Journal& m_journal;
    bool m_initWorks;
    bool m_runThrows;
};

class FakeWindow : public NullWindow {
public:
    explicit FakeWindow(Journal& journal) : m_journal(journal) {}
    ~FakeWindow() override { m_journal.push_back("window deleted"); }

private:
    Journal& m_journal;
};

class FakeSplash : public IRTSplashScreen {
public:
    explicit FakeSplash(Journal& journal) : m_journal(journal) {}
    ~FakeSplash() { m_journal.push_back("splash deleted"); }
    void show() override {}

private:
    Journal& m_journal;
};

// A card with a fixed 1024x768 desktop that refuses mode changes, so a test never touches a real
// display.
class FakeCard : public AVideoCard {
public:
    FakeCard()
    {
        m_width = 1024;
        m_height = 768;
        m_pixelFormat = 16; // 32 bits
    }
    std::int32_t testMode(std::int32_t, std::int32_t, std::int32_t) override { return VideoModeResult::Failed; }
    std::int32_t SetFullScreenMode(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return VideoModeResult::Failed;
    }
    std::int32_t restoreDisplayMode() override { return VideoModeResult::Ok; }
    bool supportsModeChange() const override { return false; }
    bool updateVideoData() override { return true; }
};

// Every step answers as told; a step named in throwAt throws.
class FakeSequencer : public AppSequencer {
public:
    // The count leaves out the closing null: {"tarnwick", "-a", "ignored"} gives 3, with four
    // pointers in the array. The base is built before m_journal is bound, so its constructor must
    // not need the journal.
    FakeSequencer(Journal& journal, std::vector<const char*> args = {"tarnwick"})
        : AppSequencer(nullptr, static_cast<int>(args.size()), argvOf(args)), m_journal(journal)
    {
    }

    // Names of the steps that answer false. Only a name given to step() has an effect here;
    // "createWindow", for one, goes through check() alone and can throw but not fail.
    std::set<std::string> failing;
    // Compared with the name a step gives to check(); left empty, no step throws.
    std::string throwAt;
    // Chooses std::runtime_error over IException, to reach the handling of exceptions that are not
    // the program's own.
    bool throwOther = false;
    // This and runThrows are copied into the FakeApp when it is created, so changing them after
    // that has no effect.
    bool initWorks = true;
    bool runThrows = false;
    bool update = false;
    // Called once the settings are loaded, so that a value a test sets here is not replaced by the
    // load.
    std::function<void(LayeredConfigFile&)> afterIni;

    bool preInit() override { return step("preInit"); }
    bool addRegistryConfig() override { return step("addRegistryConfig"); }
    bool resolveFolders(TWString& data, TWString& cache) override
    {
        data = cache = "/data";
        return step("resolveFolders");
    }
    bool createProgramFiles() override { return step("createProgramFiles"); }
    // Records the folder the sequencer asked for but loads from another path, so that settings in
    // a real /data cannot change the result.
    bool loadIni(const TWString& data, const TWString& name) override
    {
        m_journal.push_back("loadIni " + data + " " + name);
        const bool loaded = AppSequencer::loadIni("/nonexistent-tw", name);
        if (afterIni)
            afterIni(m_config);
        return loaded && step("");
    }
    bool setProcessDPIAware() override { return step("setProcessDPIAware"); }
    // Turned round, because true is the bad answer here: listing the name in failing means that
    // another copy runs, and start-up ends with 2.
    bool isAlreadyRunning(const TWString&) override { return !step("isAlreadyRunning"); }
    // The check comes first, so a throw here leaves no "createApplication" entry and no
    // application.
    std::unique_ptr<IAppFramework> createApplication(const TWString&) override
    {
        check("createApplication");
        m_journal.push_back("createApplication");
        return std::make_unique<FakeApp>(m_config, m_journal, initWorks, runThrows);
    }
    std::unique_ptr<IRTSplashScreen> createSplashScreen() override
    {
        check("createSplashScreen");
        return std::make_unique<FakeSplash>(m_journal);
    }
    void createNetwork(IRTSplashScreen*, IAppFramework&) override { check("createNetwork"); }
    std::unique_ptr<IWindow> createWindow(const TWString&, std::int32_t, std::int32_t) override
    {
        check("createWindow");
        return std::make_unique<FakeWindow>(m_journal);
    }
    bool checkForUpdate(IRTSplashScreen*) override
    {
        check("checkForUpdate");
        return update;
    }
    // False stands for a re-execution that came back; run() then gives 1.
    bool execUpdater(const TWString&, const TWString&) override
    {
        m_journal.push_back("execUpdater");
        return false;
    }
    // The real handlers would end every name atom the later tests still hold.
    void runExitHandlers() override { m_journal.push_back("exit handlers"); }
    // Notes whether the request was still set when the restart came, then clears it. The flag is
    // outside this object, so left set it would reach the next test.
    bool restartProgram() override
    {
        m_journal.push_back(std::string("restartProgram") + (restartRequested() ? " requested" : ""));
        setRestartRequested(false);
        return false;
    }
    std::unique_ptr<AVideoCard> createVideoCardObj(IWindow*, bool) override
    {
        return step("createVideoCardObj") ? std::make_unique<FakeCard>() : nullptr;
    }
    // The engine gets its own journal, so that its calls cannot disturb the one the tests compare
    // entry by entry.
    std::unique_ptr<TWAudio::AAudioEngine> createAudioWavePlayer(IWindow*, const std::vector<TWString>&) override
    {
        return step("createAudioWavePlayer") ? std::make_unique<TWTest::TestAudioEngine>(m_engineCalls) : nullptr;
    }
    bool loadInitialScene() override { return step("loadInitialScene"); }
    // A failing step stops before the base call, so the application's own startApplication is not
    // reached.
    bool startApplication() override { return step("startApplication") && AppSequencer::startApplication(); }

private:
    Journal m_engineCalls;
    // Builds an argv that outlives the constructor's argument vector. The strings are not copied,
    // so they must be literals or live as long, and nobody may write through them.
    static char** argvOf(std::vector<const char*>& args)
    {
        // Growing the outer list moves the inner vectors and keeps their buffers, so pointers
        // handed out earlier stay valid.
        static std::vector<std::vector<char*>> kept;
        kept.emplace_back();
        for (const char* a : args)
            kept.back().push_back(const_cast<char*>(a));
        kept.back().push_back(nullptr);
        return kept.back().data();
    }
    void check(const char* name)
    {
        if (!throwAt.empty() && throwAt == name) {
            if (throwOther)
                throw std::runtime_error("odd");
            throw IException(0x1111, std::string(name) + " broke");
        }
    }
    // Throwing wins over failing when both name the same step. A step that passes writes nothing
    // here, which is why preInit and others are missing from the expected journals.
    bool step(const char* name)
    {
        check(name);
        return failing.count(name) == 0;
    }

    Journal& m_journal;
};

// Collects message boxes as "first text|second text" instead of showing them, and answers each
// with 1. The handler holds this object's address, so a Boxes must not be copied or moved.
struct Boxes {
    std::vector<std::string> shown;
    // Declared after shown, so the list exists before a box can arrive and is destroyed after the
    // handler.
    ScopedInstall<MessageBoxHandler> handler{&setMessageBoxHandler, [this](const TWString& c, const TWString& t, int) {
                                                 shown.push_back(c + "|" + t);
                                                 return 1;
                                             }};
};

// Matches a whole entry: "restartProgram" does not find "restartProgram requested".
bool has(const Journal& j, const std::string& entry)
{
    return std::find(j.begin(), j.end(), entry) != j.end();
}

} // namespace

TEST(Sequencer, EachFailingStepEndsStartUpWithItsCodeAndDeletesWhatItMade)
{
    struct Case {
        const char* step;
        int code;
        // False also claims that no application and no splash screen were made.
        bool appMade;
        // False only skips the check for the window's deletion; it does not claim that there was
        // no window.
        bool windowMade;
    };
    // The codes do not follow the order of the steps, and the last two rows share 6.
    const std::vector<Case> cases{
        {"preInit", 1, false, false},          {"addRegistryConfig", 9, false, false},
        {"resolveFolders", 8, false, false},   {"createProgramFiles", 10, false, false},
        {"setProcessDPIAware", 7, false, false}, {"isAlreadyRunning", 2, false, false},
        {"createVideoCardObj", 3, true, true}, {"createAudioWavePlayer", 4, true, true},
        {"Init", 5, true, true},               {"loadInitialScene", 6, true, false},
        {"startApplication", 6, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Boxes boxes;
        Journal journal;
        FakeSequencer sequencer(journal);
        // Init belongs to the application and never passes through step(), so its failure is set
        // by a flag.
        if (std::string(c.step) == "Init")
            sequencer.initWorks = false;
        else
            sequencer.failing.insert(c.step);
        EXPECT_EQ(sequencer.run(), c.code);
        EXPECT_EQ(has(journal, "createApplication"), c.appMade);
        EXPECT_EQ(has(journal, "Run"), false);
        // The splash screen goes whenever a splash was made.
        EXPECT_EQ(has(journal, "splash deleted"), c.appMade);
        // A window not yet handed to the framework is deleted by start-up.
        if (c.windowMade) {
            EXPECT_TRUE(has(journal, "window deleted"));
        }
        if (c.appMade) {
            EXPECT_TRUE(has(journal, "app deleted")) << "Cleanup deletes the application";
            EXPECT_TRUE(has(journal, "shutdown"));
        }
        const bool audioBox = c.code == 4;
        // Of these failures only the missing audio device is told in a box; the others must stay
        // silent.
        EXPECT_EQ(boxes.shown.size(), audioBox ? 1u : 0u);
        if (audioBox) {
            // Searching from position 0 backwards makes this a starts-with test, so the rest of
            // the text is free to change.
            EXPECT_EQ(boxes.shown[0].rfind("Audio Device Failure|The audio device on this computer is missing", 0), 0u);
        }
    }
}

TEST(Sequencer, ANormalRunEndsWithZeroWhateverTheLoopAnswered)
{
    Boxes boxes;
    Journal journal;
    // Option -a with a word after it passes the command-line check, where -x in the next test does
    // not.
    FakeSequencer sequencer(journal, {"tarnwick", "-a", "ignored"});
    EXPECT_EQ(sequencer.run(), 0);
    // The splash stays until the loop's first frame (this loop presents none: it goes when the loop ends).
    EXPECT_EQ(journal, (Journal{"loadIni /data TW.Ini", "createApplication", "Init 1024x768 card engine", "setWindow",
                                "startApplication", "Run", "splash deleted", "shutdown", "app deleted",
                                "window deleted", "exit handlers"}));
    // The front element is read only when the check fails, and then the list is not empty.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    EXPECT_EQ(sequencer.mutexName().rfind("Global\\Tarnwick_", 0), 0u);
    EXPECT_EQ(AppSequencer::uniqueInstanceName("/Home/A.b:c\\d"), "Global\\Tarnwick__home_a_b_c_d_tw_twc");
}

TEST(Sequencer, ACommandLineTheProgramDoesNotReadEndsBeforeAnyStep)
{
    struct Case {
        std::vector<const char*> args;
        int code;
        const char* logged; // on the log (and so the standard error), or null
    };
    // The first bad option is the one named, even after a good one. A control character is logged
    // as the text \x1B, so it cannot act on a terminal. Help gives 0 wherever it stands.
    const Case cases[] = {
        {{"tarnwick", "-x", "-d", "/somewhere"}, AppSequencer::kBadCommandLine, "Unknown option '-x'"},
        {{"tarnwick", "-d", "/somewhere", "--data", "x"}, AppSequencer::kBadCommandLine, "Unknown option '--data'"},
        {{"tarnwick", "-l", "-d"}, AppSequencer::kBadCommandLine, "Option '-d' needs a value"},
        {{"tarnwick", "-x\x1B[2J"}, AppSequencer::kBadCommandLine, "Unknown option '-x\\x1B[2J'"},
        {{"tarnwick", "--help"}, 0, nullptr},
        {{"tarnwick", "-d", "/somewhere", "-h"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Boxes boxes;
        Journal journal;
        // Must exist before run(), which is when the messages are logged.
        TWTest::LogCapture log;
        FakeSequencer sequencer(journal, c.args);
        EXPECT_EQ(sequencer.run(), c.code);
        // No step ran: no folder, no configuration, no window.
        EXPECT_EQ(journal, Journal{"exit handlers"});
        EXPECT_TRUE(boxes.shown.empty());
        if (c.logged) {
            EXPECT_TRUE(log->contains(c.logged));
            EXPECT_TRUE(log->contains("Usage: tarnwick [-d data-folder]"));
        }
    }
}

TEST(Sequencer, AnExceptionInAPhaseShowsTheFatalBoxAndGivesTwo)
{
    struct Case {
        const char* what;
        const char* throwAt;
        bool other;
        bool runThrows;
        const char* box;
    };
    for (const Case& c : {Case{"step", "createNetwork", false, false,
                               "Fatal Error!|Caught IException: code(0x1111), message: 'createNetwork broke'"},
                          Case{"step, not an IException", "createWindow", true, false,
                               "Fatal Error!|Caught std::exception: odd"},
                          Case{"main loop", "", false, true,
                               "Fatal Error!|Caught IException: code(0x2222), message: 'loop broke'"}}) {
        SCOPED_TRACE(c.what);
        Boxes boxes;
        Journal journal;
        FakeSequencer sequencer(journal);
        sequencer.throwAt = c.throwAt;
        sequencer.throwOther = c.other;
        sequencer.runThrows = c.runThrows;
        // The code is the same as for a copy that already runs; the box is what tells the two
        // apart.
        EXPECT_EQ(sequencer.run(), 2);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{c.box});
        EXPECT_TRUE(has(journal, "shutdown"));
        EXPECT_TRUE(has(journal, "app deleted"));
        // The deleted application must not stay reachable through the sequencer.
        EXPECT_EQ(sequencer.application(), nullptr);
    }
}

TEST(Sequencer, RunningAsAServiceStopsAfterTheApplicationObject)
{
    Boxes boxes;
    Journal journal;
    FakeSequencer sequencer(journal);
    // Set through the hook because the flag is read from the settings, after they are loaded and
    // before the splash screen would be made.
    sequencer.afterIni = [](LayeredConfigFile& config) {
        config.setValue("AppConfig", "RunAsService", IVariant(true), false);
    };
    EXPECT_EQ(sequencer.run(), 0);
    EXPECT_TRUE(sequencer.runAsServiceFlag());
    EXPECT_EQ(journal, (Journal{"loadIni /data TW.Ini", "createApplication", "app deleted", "exit handlers"}))
        << "no splash, window, network or loop; no shutdown";
}

TEST(Sequencer, AnUpdateWhoseReExecutionComesBackGivesOne)
{
    Boxes boxes;
    Journal journal;
    FakeSequencer sequencer(journal);
    sequencer.update = true;
    EXPECT_EQ(sequencer.run(), 1);
    // The window and application go before the new program is started, while the splash screen
    // stays until the attempt has come back. Init is never reached.
    EXPECT_EQ(journal, (Journal{"loadIni /data TW.Ini", "createApplication", "window deleted", "app deleted",
                                "exit handlers", "execUpdater", "splash deleted", "exit handlers"}))
        << "the handlers run before the re-execution; clean-up runs them again (none left)";
    EXPECT_EQ(sequencer.application(), nullptr);
}

TEST(Sequencer, ARestartAScriptAskedForRunsAfterTheCleanUp)
{
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        Boxes boxes;
        Journal journal;
        FakeSequencer sequencer(journal);
        // Set in both rounds, so the result does not depend on what an earlier test left in the
        // flag.
        setRestartRequested(asked);
        EXPECT_EQ(sequencer.run(), 0);
        // Guards the step back of two entries from the end below.
        ASSERT_GE(journal.size(), 2u);
        if (asked)
            EXPECT_EQ(Journal(journal.end() - 2, journal.end()), (Journal{"exit handlers", "restartProgram requested"}));
        else
            EXPECT_FALSE(has(journal, "restartProgram requested") || has(journal, "restartProgram"));
        // Holds in the asked round because the fake restartProgram clears the flag.
        EXPECT_FALSE(restartRequested());
    }
}
