// Self-update: the start-up check over a scripted updater, the failed
// re-execution, the background update after a version mismatch, the
// completion check and the countdown with a stepped clock.
#include "AppWorld.h"

using namespace AppTest;

namespace {

// Installs an updater factory handing out scripted updaters; notes the priorities asked for.
struct Updates {
    // Borrowed from the AppWorld, which must be declared before the Updates and so outlive it.
    Journal& journal;
    // The script handed to each updater as it is made, so a second updater starts again from the
    // first state.
    std::vector<std::int32_t> states;
    // Read when the factory is called and not when Updates is built, so a test may set it at any
    // time before the update begins.
    std::int32_t manualKind = 0;
    std::vector<std::int32_t> priorities;
    ScriptedUpdate* last = nullptr;
    // The lambda keeps this, so an Updates must not be moved. As the last member it is destroyed
    // first, and the factory is gone before the lists it writes to.
    ScopedInstall<AppUpdateFactory> installed{&setAppUpdateFactory,
                                              AppUpdateFactory([this](const AConfigFile*, std::int32_t priority) {
                                                  priorities.push_back(priority);
                                                  auto u = makeCounted<ScriptedUpdate>(states, journal,
                                                                                       manualKind);
                                                  last = u.get();
                                                  return CountedPointer<IAppUpdate>(std::move(u));
                                              })};
    explicit Updates(Journal& j, std::vector<std::int32_t> s = {}) : journal(j), states(std::move(s)) {}
};

// Compares whole entries: "update start" does not match a longer line that begins with it.
bool contains(const Journal& journal, const std::string& entry)
{
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

} // namespace

TEST(SelfUpdate, TheStartupCheckFollowsTheUpdaterToAFinalState)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> states;
        bool restart;
        bool slept3s;
        const char* lastText;
    };
    // The last state of each script decides. With {1, 7} the check ends on 7, so it waits 3000 ms,
    // leaves "state 7" as the last text and asks for no restart. Only a script ending in 4 gives
    // true, and there the shutdown of the peer network is the last text.
    for (const Case& c : {Case{"up to date", {0, 1, 5}, false, false, "state 5"},
                          Case{"installed", {1, 2, 3, 4}, true, false, "Shutting down peer network"},
                          Case{"error", {1, 7}, false, true, "state 7"},
                          Case{"manual", {6}, false, false, "state 6"}}) {
        SCOPED_TRACE(c.what);
        // A new world in each round, so the journal holds the entries of this case alone.
        AppWorld w;
        Updates updates(w.journal, c.states);
        RecordingSplash splash(w.journal);
        EXPECT_EQ(w.sequencer.checkForUpdate(&splash), c.restart);
        // One entry means that one updater was made, and with the start-up priority.
        EXPECT_EQ(updates.priorities, std::vector<std::int32_t>{IAppUpdate::kStartupPriority});
        EXPECT_TRUE(contains(w.journal, "update start"));
        EXPECT_EQ(contains(w.journal, "sleep 3000"), c.slept3s);
        // Searched from the end, because entries of other kinds may follow the last text.
        const auto lastText = std::find_if(w.journal.rbegin(), w.journal.rend(),
                                           [](const std::string& e) { return e.rfind("text ", 0) == 0; });
        ASSERT_NE(lastText, w.journal.rend());
        EXPECT_EQ(*lastText, std::string("text ") + c.lastText);
        EXPECT_EQ(contains(w.journal, "update shutdownUpdateServices true"), c.restart);
        EXPECT_EQ(w.log->contains("IAppUpdate is complete. Running updater."), c.restart);
    }
}

TEST(SelfUpdate, AnEmptyStatusReadsUpToDateAndTheBuildIsRecordedOnce)
{
    AppWorld w;
    // Finished at the first wait: waitForProgress returns false at once, and state() already gives
    // VersionOk.
    struct Silent : IAppUpdate {
        Silent() : IAppUpdate(Scripted{}) {}
        void Start() override {}
        bool waitForProgress(std::int32_t, TWString& text) override
        {
            // Leaves the sequencer nothing to show, so the text expected below must be its own.
            text.clear();
            return false;
        }
        std::int32_t state() const override { return VersionOk; }
        std::int32_t manualUpdateKind() const override { return 0; }
        void shutdownUpdateServices(bool) override {}
    };
    ScopedInstall<AppUpdateFactory> installed(&setAppUpdateFactory, AppUpdateFactory([](const AConfigFile*, int) {
        return CountedPointer<IAppUpdate>(makeCounted<Silent>());
    }));
    w.sequencer.configuration().addLayer(std::make_unique<MemoryConfigFile>(), 4);
    RecordingSplash splash(w.journal);
    EXPECT_FALSE(w.sequencer.checkForUpdate(&splash));
    EXPECT_EQ(w.journal.back(), "text Current Version is up to date.");
    EXPECT_EQ(w.sequencer.configuration().getValue("AppConfig", "CurrentVersion").toInt(), 852);
    // Without an installed updater, updating is off: the version in place runs.
    ScopedInstall<AppUpdateFactory> none(&setAppUpdateFactory, AppUpdateFactory());
    // The empty factory now covers the silent one. False again means no restart, so start-up goes
    // on with the build it has.
    EXPECT_FALSE(w.sequencer.checkForUpdate(&splash));
}

TEST(SelfUpdate, AFailedReexecutionReleasesTheLockAndShowsTheBox)
{
    AppWorld w;
    int released = 0;
    // Counts the releases in place of the real lock.
    ScopedInstall<InstanceLockRelease> lock(&setInstanceLockRelease, InstanceLockRelease([&] { ++released; }));
    std::vector<std::string> boxes;
    // Joins caption, text and kind into one string, so that a single comparison covers all three.
    ScopedInstall<MessageBoxHandler> box(&setMessageBoxHandler, [&](const TWString& c, const TWString& t, int k) {
        boxes.push_back(c.std() + "|" + t.std() + "|" + std::to_string(k));
        return MessageBoxAnswer::Ok;
    });
    // A folder with no such program, and a relative one (never searched for).
    EXPECT_FALSE(w.sequencer.execUpdater(TWString(w.dir.path()) + "/", "tarnwick"));
    EXPECT_FALSE(w.sequencer.execUpdater("", "tarnwick"));
    // One release for each attempt, although neither led to a new program. A caller that goes on
    // after a failure no longer holds the instance lock.
    EXPECT_EQ(released, 2);
    const std::string expected = "Error!|Unable to exec new exe.|" + std::to_string(MessageBoxKinds::Error);
    EXPECT_EQ(boxes, (std::vector<std::string>{expected, expected}));
}

TEST(SelfUpdate, OneBackgroundUpdatePerMismatch)
{
    AppWorld w;
    // The script stops at 2, which is not a final state, so the update is still running at the end
    // of the test.
    Updates updates(w.journal, {2});
    const Notification mismatch(IRuntime::sceneVersionMismatchAtom(), nullptr);
    const Notification other(IRuntime::sceneLoadedAtom(), nullptr);
    w.app.onRuntimeNotification(other);
    EXPECT_EQ(w.app.runningUpdate(), nullptr);
    w.app.onRuntimeNotification(mismatch);
    // Arrives while the first update is running and is dropped: the factory is not asked again and
    // no second start is written.
    w.app.onRuntimeNotification(mismatch);
    EXPECT_EQ(updates.priorities, std::vector<std::int32_t>{IAppUpdate::kMismatchPriority});
    EXPECT_EQ(std::count(w.journal.begin(), w.journal.end(), "update start"), 1);
    EXPECT_TRUE(w.log->contains("IAppFramework received a RT Version Mismatch and is starting RT update"));
    // Still running: frames leave it alone.
    w.app.RunGameLoopOnce();
    EXPECT_NE(w.app.runningUpdate(), nullptr);
}

TEST(SelfUpdate, AFinishedUpdateWaitsWhileAUserIsLoggedIn)
{
    AppWorld w;
    // Final from the start, so the very first frame finds the update finished.
    Updates updates(w.journal, {4});
    bool loggedIn = true;
    // Reads loggedIn by reference, so changing the variable later changes the answer without
    // installing a new query.
    ScopedInstall<AdminHooks::LoggedInQuery> admin(&AdminHooks::setLoggedInQuery,
                                               AdminHooks::LoggedInQuery([&] { return loggedIn; }));
    w.app.onRuntimeNotification(Notification(IRuntime::sceneVersionMismatchAtom(), nullptr));
    w.app.RunGameLoopOnce();
    // A second frame with the user still logged in. It shows that the finish is logged once and
    // not on every frame, hence the count of 1 below.
    w.app.RunGameLoopOnce();
    EXPECT_NE(w.app.runningUpdate(), nullptr);
    EXPECT_FALSE(contains(w.journal, "splash made"));
    std::size_t finished = 0;
    for (const std::string& line : w.log->lines())
        finished += line.find("AppUpdater has finished, with status = complete") != std::string::npos;
    EXPECT_EQ(finished, 1u);
    // Logged out: the countdown, then the restart.
    loggedIn = false;
    // The whole countdown runs inside this one call. When it returns the update has been let go
    // and the restart is decided.
    w.app.RunGameLoopOnce();
    EXPECT_EQ(w.app.runningUpdate(), nullptr);
    EXPECT_TRUE(contains(w.journal, "splash made"));
    EXPECT_TRUE(w.sequencer.restartAfterUpdate());
    EXPECT_TRUE(Platform::quitRequested());
}

TEST(UpdateCountdown, TextsAndDecisions)
{
    struct Case {
        const char* what;
        std::int32_t state;
        std::int32_t manualKind;
        bool countdown;
        const char* head; // the text before the seconds
        // Kept apart from quit because the two can differ: after an error the program quits
        // without coming back.
        bool restart;
        bool quit;
    };
    const char* downloaded = "\nAn updated version of The Tarnwick has been downloaded.\n\nThe Tarnwick will restart in: ";
    const char* failed = "\nAn updated version of The Tarnwick is required to run.\nHowever, an error has prevented "
                         "automatic update. Please try again soon.\n\nThe Tarnwick will shutdown in: ";
    // State 6 is decided by the manual kind. Kind 1 counts down and then carries on, kind 2
    // restarts, and an unknown kind such as 9 also restarts but has no explanation before the
    // countdown line.
    const Case cases[] = {
        {"version ok: silent", 5, 0, false, "", false, false},
        {"downloaded", 4, 0, true, downloaded, true, true},
        {"error: shutdown without restart", 7, 0, true, failed, false, true},
        {"optional manual update", 6, 1, true,
         "An updated version is available, but must be manually applied.\nThe Tarnwick will continue in: ", false,
         false},
        {"required manual update", 6, 2, true,
         "A required update is available, but must be manually applied.\nThe Tarnwick will restart in: ", true, true},
        {"unknown manual kind", 6, 9, true, "\nThe Tarnwick will restart in: ", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppWorld w;
        Updates updates(w.journal, {c.state});
        // Must come before the notification, because that is when the factory makes the updater
        // and passes the kind on.
        updates.manualKind = c.manualKind;
        w.app.onRuntimeNotification(Notification(IRuntime::sceneVersionMismatchAtom(), nullptr));
        const std::uint32_t start = w.clock;
        w.app.RunGameLoopOnce();
        EXPECT_EQ(w.app.runningUpdate(), nullptr);
        // Only the countdown texts, with the five characters of "text " cut off. The banner is
        // written the same way and has to be left out.
        Journal texts;
        for (const std::string& e : w.journal)
            if (e.rfind("text ", 0) == 0 && e != "text banner")
                texts.push_back(e.substr(5));
        if (c.countdown) {
            // Eleven texts, from 10 down to 0, since both ends are shown.
            Journal expected;
            for (int s = 10; s >= 0; --s)
                expected.push_back(std::string(c.head) + std::to_string(s) + "secs");
            EXPECT_EQ(texts, expected);
            EXPECT_TRUE(contains(w.journal, "splash hide"));
            // Ten seconds of the clock, not a tick more than a wait.
            EXPECT_GE(w.clock - start, 10000u);
            // Leaves room for the length of the waits, so the total may pass ten seconds by less
            // than 100 ms.
            EXPECT_LT(w.clock - start, 10100u);
        } else {
            // With the version in order, the update ends without a single countdown text.
            EXPECT_TRUE(texts.empty());
        }
        EXPECT_EQ(w.sequencer.restartAfterUpdate(), c.restart);
        EXPECT_EQ(Platform::quitRequested(), c.quit);
    }
}

TEST(UpdateCountdown, AQuitMessageEndsItWithoutRestart)
{
    AppWorld w;
    Platform::DesktopMessage quit;
    quit.kind = Platform::DesktopMessage::Quit;
    // Due in the middle of a second. The texts change at 0, 1000, 2000 and 3000 ms, so 10, 9, 8
    // and 7 are shown and the quit at 3500 ms comes before the next one.
    w.pump.due.push_back({w.clock + 3500, quit});
    // Called directly, without an update, so the false result comes from the quit message and not
    // from an updater's state.
    const bool decision = w.app.showUpdateCountdown(TarnwickApp::Downloaded, "", true);
    EXPECT_FALSE(decision);
    EXPECT_TRUE(contains(w.journal, "splash hide"));
    // The countdown itself took the message from the pump.
    EXPECT_TRUE(w.pump.due.empty());
    // 10, 9, 8, 7 and 6 seconds were shown before the quit.
    const std::string& last = w.journal[w.journal.size() - 2];
    EXPECT_NE(last.find("will restart in: 7secs"), std::string::npos) << last;
}
