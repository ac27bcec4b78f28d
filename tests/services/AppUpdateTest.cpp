// The self-update's state machine over memory stores and a real installation folder:
// the states and names, the actions, the manifest-only update, the background download
// of a manifest not yet in effect, staging with backup and rollback, the old systems'
// staging folder; and hostile manifests, each refused with the installation unchanged.
#include "AppUpdateFixture.h"

#include "distribution/ASNet.h"
#include "net/NetApp.h"
#include "support/ToolPeer.h"
#include "wire/Endpoint.h"

#include <sys/stat.h>

using namespace UpdateTest;

TEST(AppUpdateStates, NamesOfStatesAndActions)
{
    // The rows cover the edges as well as the names: 6 lies between two named states and still
    // gives the placeholder, as do 8 and -1 from outside the range.
    const std::vector<std::pair<std::int32_t, const char*>> states{
        {0, "initialized"}, {1, "prepare"}, {2, "download"}, {3, "staging"}, {4, "complete"},
        {5, "versionOk"},   {6, "<unknown>"}, {7, "error"},  {8, "<unknown>"}, {-1, "<unknown>"}};
    for (const auto& [state, name] : states) {
        SCOPED_TRACE(state);
        TWString out;
        IAppUpdate::stateName(state, out);
        EXPECT_EQ(out, name);
    }
    // "SOFT" and "Notify" show that case does not matter, empty text counts as "update", and a
    // word nobody knows gives 5 instead of failing.
    const std::vector<std::pair<const char*, std::int32_t>> actions{
        {"update", 0}, {"", 0}, {"SOFT", 1}, {"Notify", 2}, {"ignore", 3}, {"fail", 4}, {"later", 5}};
    for (const auto& [text, code] : actions) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IAppUpdate::parseAction(text), code);
    }
    // A round trip: each code from 0 to 4 goes to its name, back to a code and to a name again,
    // and both names must agree. Code 5 is what parsing gives for an unknown word, so its name is
    // fixed as "unknown".
    for (std::int32_t code = 0; code <= 5; ++code)
        EXPECT_EQ(IAppUpdate::actionName(code),
                  std::string(code == 5 ? "unknown" : IAppUpdate::actionName(IAppUpdate::parseAction(
                                                          IAppUpdate::actionName(code)))));
    // The loop above compares the names of 0 to 4 only with themselves, so one literal spelling is
    // pinned here.
    EXPECT_STREQ(IAppUpdate::actionName(2), "notify");
}

TEST(AppUpdateStates, UpToDateOrANewerServerRuntime)
{
    struct Case {
        const char* what;
        std::int32_t serverRt;
        std::int32_t state;
        std::int32_t action;
    };
    // Both rows have 1 as the latest version, equal to the installed one, so only the server
    // runtime, one higher in the second row, can turn the result from 5 into 6. The run itself
    // then changes the action from 0 to 1, which is "soft".
    for (const Case& c : {Case{"same version", 0x90028, 5, 0}, Case{"newer server runtime", 0x90029, 6, 1}}) {
        SCOPED_TRACE(c.what);
        UpdateWorld w;
        w.system.latest = 1;
        w.system.serverRt = c.serverRt;
        const auto update = w.run();
        EXPECT_EQ(update->state(), c.state);
        EXPECT_EQ(IAppUpdate::getUpdateAction(), c.action);
        EXPECT_EQ(w.log->contains("Current version OK."), c.state == 5);
        EXPECT_TRUE(w.log->contains("Our version is 1, with a format version of 2"));
        // With equal versions not even the manifest is requested.
        EXPECT_TRUE(w.net->asked.empty());
        TWString message;
        // False means that no further progress will come; the message is filled in all the same,
        // so callers can show it after the last round.
        EXPECT_FALSE(update->waitForProgress(0, message));
        EXPECT_EQ(message, c.state == 5 ? "Update process completed successfully."
                                        : "An update is available, but a manual update is needed.");
    }
}

TEST(AppUpdateStates, AFullUpdateReplacesBacksUpAndMakesTheProgramExecutable)
{
    UpdateWorld w;
    auto entries = w.version2();
    // The file is served under its plain name; the relativePath line decides that it lands in
    // docs, a folder the update has to create.
    entries.push_back({"new.txt", 2, "FILE", "brand new\n", true, "relativePath = docs\n"});
    w.serve(2, entries);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    // The result is 3 when listed files have to be replaced or added, against 1 when the manifest
    // alone is newer.
    EXPECT_EQ(update->compareResult(), 3);
    EXPECT_EQ(w.file("readme.txt"), "readme v2\n");
    EXPECT_EQ(w.file("tarnwick"), "program v2\n");
    EXPECT_EQ(w.file("docs/new.txt"), "brand new\n");
    EXPECT_EQ(w.file("backup/readme.txt"), "readme v1\n");
    EXPECT_EQ(w.file("backup/tarnwick"), "program v1\n");
    // The permission bits are masked down to the owner's execute bit; a result of none would mean
    // that the replaced program can no longer be started.
    EXPECT_NE(fs::status(w.install / "tarnwick").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(w.log->contains("Update download complete"));
    EXPECT_TRUE(w.log->contains("readme.txt revision 2 is an updated file which must be downloaded."));
    EXPECT_TRUE(w.log->contains("new.txt revision 2 is a new file which must be downloaded."));
    TWString message;
    EXPECT_FALSE(update->waitForProgress(0, message));
    EXPECT_EQ(message, "Update process completed successfully.");
}

// What the update writes is as open as the umask leaves it, no more: an executable
// 0755 or 0700, any other file 0644 or 0600, under a umask of 022 or 077.
TEST(AppUpdateStates, TheFilesItWritesAreAsOpenAsTheUmaskLeaves)
{
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, and the call returns the previous one. It is put
        // back right after the run and before the ASSERT, which can leave the test early;
        // otherwise every later test would create its files under this mask.
        const mode_t before = ::umask(mask);
        UpdateWorld w;
        auto entries = w.version2();
        entries.push_back({"new.txt", 2, "FILE", "brand new\n", true, "relativePath = docs\n"});
        w.serve(2, entries);
        const auto update = w.run();
        ::umask(before);
        ASSERT_EQ(update->state(), IAppUpdate::Complete);
        const auto mode = [&](const char* name) {
            // The mask keeps the set-id and sticky bits along with the usual nine, so the
            // comparisons below also fail if one of those were set.
            return static_cast<unsigned>(fs::status(w.install / name).permissions() & fs::perms::mask);
        };
        const unsigned file = 0666 & ~mask, program = 0777 & ~mask;
        EXPECT_EQ(mode("tarnwick"), program);
        EXPECT_EQ(mode("readme.txt"), file);
        EXPECT_EQ(mode("tarnwick.man"), file);
        EXPECT_EQ(mode("docs/new.txt"), file);
        // A folder gets the bits of a program, not of a file: without the execute bit nobody could
        // enter it.
        EXPECT_EQ(mode("docs"), program);
    }
}

TEST(AppUpdateStates, OnlyTheManifestChanged)
{
    UpdateWorld w;
    auto entries = w.installed;
    // Entry 0 is the manifest's own line. The other entries keep the installed versions, so the
    // comparison finds no file to fetch.
    entries[0].version = 2;
    w.serve(2, entries);
    const auto update = w.run();
    EXPECT_EQ(update->compareResult(), 1);
    EXPECT_EQ(update->state(), IAppUpdate::VersionOk);
    // The new manifest is in place although the state is VersionOk and not Complete. Without this
    // the next run would find the same difference again.
    EXPECT_EQ(w.file("tarnwick.man"), manifestText(2, entries));
    EXPECT_EQ(w.net->asked, (std::set<std::string>{"tarnwick.man"}));
    EXPECT_FALSE(fs::exists(w.install / "backup"));
}

TEST(AppUpdateStates, TheActionDecidesBeforeAnyDownload)
{
    struct Case {
        std::int32_t action;
        std::int32_t after;
    };
    // "soft" becomes "notify" once the manifest is in effect.
    for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 4}}) {
        SCOPED_TRACE(c.action);
        UpdateWorld w;
        // The action is static, not part of one update object, so it can be set before the run
        // that hands back the update.
        IAppUpdate::setUpdateAction(c.action);
        w.serve(2, w.version2());
        const auto before = snapshot(w.install);
        const auto update = w.run();
        EXPECT_EQ(update->state(), IAppUpdate::ManualUpdate);
        EXPECT_EQ(IAppUpdate::getUpdateAction(), c.after);
        EXPECT_EQ(update->manualUpdateKind(), c.after);
        // The manifest is still fetched, since only it tells whether there is anything to update;
        // the action then stops the run before the first listed file.
        EXPECT_EQ(w.net->asked, (std::set<std::string>{"tarnwick.man"}));
        EXPECT_EQ(snapshot(w.install), before);
    }
}

TEST(AppUpdateStates, AManifestNotYetInEffectDownloadsInTheBackground)
{
    UpdateWorld w;
    // The same files as in the full update, but with the last effective date still ahead, so the
    // run may put off the installation.
    w.serve(2, w.version2(), "maxEffectiveDate = 01/01/2030\n");
    const auto before = snapshot(w.install);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::VersionOk);
    EXPECT_EQ(AssetStore::defaultRuntimeVersion(), 2);
    EXPECT_TRUE(w.log->contains("NOT yet local, so go ahead and download in the background."));
    // The run returns before the background download is done. Waiting for the first request comes
    // first, because a policy whose work has not been queued yet could look idle at once.
    ASSERT_TRUE(w.net->waitAsked("readme.txt"));
    ThreadManager::getPolicy("AssetGroup")->waitUntilIdle(10);
    EXPECT_TRUE(w.updatefs->holds("readme.txt"));
    EXPECT_TRUE(w.updatefs->holds("tarnwick"));
    // The files have reached the local update store only; the installation must not change until
    // the manifest is staged.
    EXPECT_EQ(snapshot(w.install), before);
}

TEST(AppUpdateStates, AManifestNotYetInEffectWithEverythingLocalIsStagedAtOnce)
{
    UpdateWorld w;
    w.serve(2, w.version2(), "minEffectiveDate = 01/01/2020\nmaxEffectiveDate = 01/01/2030\n");
    // Puts all listed files except the manifest into the local store, so nothing is left to
    // download. That is what separates this run, which ends in Complete, from the one above, which
    // ends in VersionOk.
    for (const Entry& e : w.version2())
        if (e.type != "MAN")
            w.updatefs->put(e.name, e.version, e.content);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    EXPECT_TRUE(w.log->contains("are local, so go ahead and update."));
    EXPECT_EQ(w.file("readme.txt"), "readme v2\n");
}

TEST(AppUpdateStates, ANewFileThatExistsIsBackedUpAndReplaced)
{
    UpdateWorld w;
    // This file is on disk but not in the installed manifest, so by comparing manifests it counts
    // as new although its place is taken.
    TWTest::writeAll(w.install / "extra.txt", "left behind\n");
    auto entries = w.version2();
    entries.push_back({"extra.txt", 2, "FILE", "extra v2\n"});
    w.serve(2, entries);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    EXPECT_TRUE(w.log->contains("File was not new, will attempt an update for: extra.txt"));
    EXPECT_EQ(w.file("extra.txt"), "extra v2\n");
    // The stray file is kept in the backup like any replaced file, so its content is not lost.
    EXPECT_EQ(w.file("backup/extra.txt"), "left behind\n");
}

TEST(AppUpdateStates, ABackupFailureRestoresTheFilesBackedUpBefore)
{
    UpdateWorld w;
    w.installed = {{"tarnwick.man", 1, "MAN", "", false},
                   {"a.txt", 1, "FILE", "a1"},
                   {"b.txt", 1, "FILE", "b1"},
                   {"c.txt", 1, "FILE", "c1"}};
    // Files and manifest must agree before the run: version 1 on disk for what the manifest lists
    // as version 1.
    for (const Entry& e : w.installed)
        if (e.type != "MAN")
            TWTest::writeAll(w.install / e.name, e.content);
    TWTest::writeAll(w.install / "tarnwick.man", manifestText(1, w.installed));
    // c.txt cannot be moved: its place in the backup is a folder that is not empty.
    fs::create_directories(w.install / "backup/c.txt/keep");
    // c.txt is listed last, so a run that goes through the list in order has already moved a.txt
    // and b.txt when the third move fails. All three are changed files, so all three need a
    // backup.
    w.serve(2, {{"tarnwick.man", 2, "MAN", "", false},
                {"a.txt", 2, "FILE", "a2"},
                {"b.txt", 2, "FILE", "b2"},
                {"c.txt", 2, "FILE", "c2"}});
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_TRUE(w.log->contains("Failed to backup a non-busy file: "));
    EXPECT_TRUE(w.log->contains("Rolling back modifications due to error in update process."));
    EXPECT_EQ(w.file("a.txt"), "a1");
    EXPECT_EQ(w.file("b.txt"), "b1");
    EXPECT_EQ(w.file("c.txt"), "c1");
    // The rollback moves the file back and does not copy it: no second a.txt stays behind in the
    // backup.
    EXPECT_FALSE(fs::exists(w.install / "backup/a.txt"));
    TWString message;
    update->waitForProgress(0, message);
    EXPECT_EQ(message, "The update process encountered errors.");
}

TEST(AppUpdateStates, OldSystemsWriteABusyFileIntoTheStagingFolder)
{
    UpdateWorld w;
    w.system.staging = AppUpdateSystem::Windows9x;
    auto entries = w.version2();
    // Entry 1 is readme.txt; the lock line is what makes the run treat it as busy.
    entries[1].extra = "lock = 1\n";
    entries.erase(entries.begin() + 2); // only the busy readme changes
    w.serve(2, entries);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    EXPECT_EQ(update->compareResult(), 3);
    // Complete means staged here, not in place: the installed copy keeps its old content while the
    // new one waits in the update folder.
    EXPECT_EQ(w.file("readme.txt"), "readme v1\n");
    EXPECT_EQ(w.file("update/readme.txt"), "readme v2\n");
    EXPECT_TRUE(w.log->contains("Not backing up or deleting busy file since Windows 9x won't co-operate."));
}

TEST(AppUpdateStates, FailuresEndInTheErrorState)
{
    struct Case {
        const char* what;
        std::function<void(UpdateWorld&)> set;
        const char* logged;
    };
    // Each row breaks a different step: finding the latest version, fetching the manifest,
    // staging, and fetching a listed file. The logged text shows that the run failed at the step
    // meant and not earlier.
    const std::vector<Case> cases{
        {"no newest version anywhere", [](UpdateWorld& w) { w.system.serviceThrows = true; },
         "Querying peer group for latest version"},
        {"the manifest cannot be had", [](UpdateWorld& w) { w.system.latest = 2; }, "Still lacking 1 files"},
        {"a system that cannot stage", [](UpdateWorld& w) {
             w.serve(2, w.version2());
             w.system.staging = AppUpdateSystem::Other;
         },
         "Finished state machine."},
        {"a file missing on the server", [](UpdateWorld& w) {
             // The files are served first and one is taken away afterwards, so the manifest still
             // lists readme.txt and the gap shows only when the files are fetched.
             w.serve(2, w.version2());
             w.net->files.erase("readme.txt");
         },
         "Update missing 1 files:\n\treadme.txt version 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateWorld w;
        c.set(w);
        const auto before = snapshot(w.install);
        const auto update = w.run();
        EXPECT_EQ(update->state(), IAppUpdate::Error);
        EXPECT_TRUE(w.log->contains(c.logged));
        EXPECT_TRUE(w.log->contains("The update process encountered errors."));
        EXPECT_EQ(snapshot(w.install), before);
    }
}

TEST(AppUpdateStates, WithoutALocalUpdateStoreNothingRuns)
{
    UpdateWorld w;
    // The store has to go before the update is made, because the constructor already looks for it
    // and sets the error state.
    AssetStore::forgetStore(w.updatefs.get());
    w.serve(2, w.version2());
    const auto update = makeCounted<IAppUpdate>(IAppUpdate::kMismatchPriority);
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_TRUE(w.log->contains("updatefs is not configured as a local store"));
    // Starting an update whose construction failed must neither leave the error state nor ask the
    // network for anything.
    update->start();
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_TRUE(w.net->asked.empty());
}

TEST(AppUpdateStates, StartRunsOnTheAssetGroupPolicyAndReportsProgress)
{
    UpdateWorld w;
    w.serve(2, w.version2());
    const auto update = makeCounted<IAppUpdate>(static_cast<const AConfigFile&>(w.config));
    update->Start();
    std::vector<std::string> messages;
    TWString message;
    // The call that returns false also fills in the closing message, so after the loop the
    // variable holds the final text. The limit of 60 rounds turns a stuck update into a failed
    // test instead of an endless one.
    for (int i = 0; i < 60 && update->waitForProgress(1, message); ++i)
        messages.push_back(message.std());
    EXPECT_TRUE(update->isFinished());
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    EXPECT_EQ(message, "Update process completed successfully.");
    // Shutting down must reach the system exactly once, with 10, and leave no store in the update
    // path.
    update->shutdownUpdateServices(true);
    EXPECT_EQ(w.system.shutdowns, std::vector<std::int32_t>{10});
    EXPECT_TRUE(AssetStore::pathStores(IAppUpdate::kUpdatePath).empty());
}

namespace {

// Holds the logging thread at the first line that holds the text until released (at
// most 20 s), so that a test sees what the others see at that moment.
class LineGate : public Logger {
public:
    explicit LineGate(std::string text) : Logger(0x1FF, 0), m_text(std::move(text)) { }
    bool write(int, const TWString& line) override
    {
        if (line.std().find(m_text) == std::string::npos)
            return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the first matching line is held. The wait below gives up the mutex, so another
        // thread may log a matching line meanwhile, and it passes straight through.
        if (m_reached)
            return true;
        m_reached = true;
        m_changed.notify_all();
        // Waiting releases the mutex, which lets the test take it in waitReached() and release().
        // The predicate covers spurious wake-ups and a release that came before the line: then the
        // wait ends at once.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
        return true;
    }
    bool waitReached()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag is checked under the mutex, so a line reached before this call is not missed.
        // False means that the time ran out.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_reached; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is never cleared, so releasing twice is harmless; the test below does so, once
        // by hand and once through its guard.
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::string m_text;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

} // namespace

// The run's state turns final before it posts its last message: a reader that sees the
// update finished also sees that message, not the last "Copying file".
TEST(AppUpdateStates, AFinishedUpdateShowsItsLastMessage)
{
    UpdateWorld w;
    w.serve(2, w.version2());
    const auto gate = makeCounted<LineGate>("Finished state machine.");
    AppLog::addLogger(SmartPointer<Logger>(gate), "");
    // The guard opens the gate on every way out. If the ASSERT below failed, the test would return
    // with the logging thread still held until its own timeout. It is declared after the gate
    // pointer and so destroyed before it, which keeps its reference valid.
    struct Release {
        LineGate& gate;
        ~Release() { gate.release(); }
    } release{*gate};
    const auto update = makeCounted<IAppUpdate>(static_cast<const AConfigFile&>(w.config));
    update->Start();
    ASSERT_TRUE(gate->waitReached());
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    TWString message;
    // This is the moment in between: the state is already final, but the last message is not
    // posted, so the update must still count as running.
    EXPECT_FALSE(update->isFinished());
    EXPECT_TRUE(update->waitForProgress(0, message)) << message;
    gate->release();
    // The body is empty because only the message of the last round matters; the earlier ones are
    // overwritten.
    for (int i = 0; i < 60 && update->waitForProgress(1, message); ++i) { }
    EXPECT_TRUE(update->isFinished());
    EXPECT_EQ(message, "Update process completed successfully.");
}

TEST(AppUpdateStates, AutomaticUpdateOffEndsAtOnce)
{
    UpdateWorld w;
    w.serve(2, w.version2());
    IAppUpdate::setAutoUpdateDisabled(true);
    const auto update = makeCounted<IAppUpdate>(static_cast<const AConfigFile&>(w.config));
    update->Start();
    // The state is read straight after Start() without waiting, so the switch has to take effect
    // within the call itself.
    EXPECT_EQ(update->state(), IAppUpdate::VersionOk);
    EXPECT_TRUE(w.net->asked.empty());
}

TEST(AppUpdateSafety, TheManifestNeverComesFromAPeer)
{
    UpdateWorld w;
    // Each test that looks at what the peer was asked turns development mode off first.
    w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
    w.serve(2, w.version2(), "", true);
    // With the manifest gone from the network store, the run has to fail rather than turn to the
    // peer for it.
    w.net->files.erase("tarnwick.man");
    const auto before = snapshot(w.install);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_EQ(w.peer->asked.count("tarnwick.man"), 0u);
    EXPECT_EQ(snapshot(w.install), before);
}

TEST(AppUpdateSafety, PeersAreNotAskedForTheListedFiles)
{
    UpdateWorld w;
    w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
    w.serve(2, w.version2());
    // The peer gets the very file the network store had, with the right content. The failure can
    // thus come only from not asking the peer, not from a failed check of what it sent.
    w.peer->files["readme.txt"] = w.net->files["readme.txt"];
    w.net->files.erase("readme.txt");
    const auto before = snapshot(w.install);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_TRUE(w.peer->asked.empty());
    EXPECT_TRUE(w.log->contains("Update missing 1 files:\n\treadme.txt version 2\n"));
    EXPECT_EQ(snapshot(w.install), before);
}

TEST(AppUpdateSafety, HostileManifestsLeaveTheInstallationAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<Entry>&, UpdateWorld&)> change;
        // Tells whether the refusal comes only after listed files were requested; where false, the
        // manifest alone must be enough to refuse.
        bool fetchesFiles;
        const char* logged = "leads outside its folder: the update is refused";
    };
    auto add = [](std::string name, std::string extra = "") {
        // Name and extra are captured by value: add() has returned long before the row is run, so
        // references to its parameters would dangle.
        return [name, extra](std::vector<Entry>& e, UpdateWorld&) {
            e.push_back({name, 2, "FILE", "escaped\n", true, extra});
        };
    };
    // The path rows are refused on the manifest alone, as is the program without CRC. The others
    // have a well-formed manifest and fail on the bytes that arrive.
    const std::vector<Case> cases{
        {"climbing name", add("../x"), false},
        {"absolute name", add("/etc/x"), false},
        {"drive name", add("C:\\x"), false},
        {"climbing inside the name", add("a/../../x"), false},
        {"climbing relative path", add("x", "relativePath = ..\n"), false},
        {"absolute relative path", add("x", "relativePath = /tmp\n"), false},
        {"a program without CRC", [](std::vector<Entry>& e, UpdateWorld&) { e[2].withCrc = false; }, false,
         "The program tarnwick has no CRC in the new manifest: the update is refused"},
        {"a wrong CRC", [](std::vector<Entry>& e, UpdateWorld&) { e[1].crcOverride = 0x12345678u; }, true,
         "readme.txt revision 2 does not match its CRC"},
        {"a short file", [](std::vector<Entry>&, UpdateWorld& w) { w.net->files["readme.txt"].shortByOne = true; },
         true, "Update missing 1 files:\n\treadme.txt version 2\n"},
        {"a program that differs", [](std::vector<Entry>&, UpdateWorld& w) {
             // Only the served bytes change; the manifest keeps the CRC of the genuine program.
             w.net->files["tarnwick"].bytes = "program v2 with a payload\n";
         },
         true, "tarnwick revision 2 does not match its CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateWorld w;
        auto entries = w.version2();
        // Serving comes before the change, since some rows alter files already in the network
        // store. Rows that alter the entries take effect only through the manifest text built
        // again below.
        w.serve(2, entries);
        c.change(entries, w);
        const std::string served = manifestText(2, entries);
        w.net->files["tarnwick.man"].bytes = served;
        const auto before = snapshot(w.install);
        const auto update = w.run();
        EXPECT_EQ(update->state(), IAppUpdate::Error);
        EXPECT_TRUE(w.log->contains(c.logged));
        EXPECT_EQ(snapshot(w.install), before);
        EXPECT_FALSE(fs::exists(w.install / "backup"));
        // With the installation directly inside the root folder, "../x" would land here, and so
        // would "a/../../x", whose first ".." only cancels the "a".
        EXPECT_FALSE(fs::exists(fs::path(w.root.path()) / "x"));
        if (!c.fetchesFiles) {
            EXPECT_EQ(w.net->asked, (std::set<std::string>{"tarnwick.man"}));
        }
        TWString message;
        update->waitForProgress(0, message);
        EXPECT_EQ(message, "The update process encountered errors.");
    }
}

TEST(AppUpdateSafety, AManifestTheNewOneListsNeverComesFromAPeer)
{
    UpdateWorld w;
    w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
    auto entries = w.version2();
    // The manifest's own entry now asks for revision 3, so the manifest becomes one more listed
    // file to fetch, and the peer is the one offering that revision.
    entries[0].version = 3;
    w.serve(2, entries);
    w.peer->files["tarnwick.man"] = {3, "[ Header ]\nformat = 2\nversion = 3\n"};
    const auto before = snapshot(w.install);
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Error);
    EXPECT_TRUE(w.log->contains("Update missing 1 files:\n\ttarnwick.man version 3\n"));
    EXPECT_EQ(w.peer->asked.count("tarnwick.man"), 0u);
    EXPECT_EQ(snapshot(w.install), before);
}

namespace {

// The bytes with four more appended so that their CRC-32 becomes the wanted one, as
// anybody can make them: the CRC of a fixed length is affine in the appended bits.
std::string forgedToCrc(const std::string& bytes, std::uint32_t wanted)
{
    const auto crcWith = [&](std::uint32_t tail) {
        std::string b = bytes;
        // The lowest byte goes first: a tail of 0x01020304 appends 04 03 02 01. The loop that
        // builds the result must use the same order, or the solved tail would give another CRC.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<char>(tail >> (8 * i)));
        return standardCrc(b);
    };
    // The CRC with a zero tail is the constant part. Any other tail gives this value XORed with
    // the columns of its set bits: crcWith(9) is base ^ columns[0] ^ columns[3].
    const std::uint32_t base = crcWith(0);
    // Column i: what bit i of the tail changes. Solve columns · tail = wanted ^ base.
    std::uint32_t columns[32];
    std::uint32_t picks[32];
    for (int i = 0; i < 32; ++i) {
        columns[i] = crcWith(1u << i) ^ base;
        // Each pick records which tail bits its column stands for. At the start that is one bit
        // each; columns[i] stays the effect of picks[i] through all the steps below.
        picks[i] = 1u << i;
    }
    std::uint32_t target = wanted ^ base;
    std::uint32_t tail = 0;
    // Gauss-Jordan elimination over single bits, where XOR is addition. The outer loop goes
    // through the CRC's bits, and row counts the columns already used as pivots.
    for (int bit = 0, row = 0; bit < 32; ++bit) {
        int pivot = -1;
        for (int i = row; i < 32 && pivot < 0; ++i)
            if (columns[i] >> bit & 1)
                pivot = i;
        // No unused column touches this bit, so it is passed over without using up a row. For
        // CRC-32 the four appended bytes can reach every value, so each bit does find its pivot.
        if (pivot < 0)
            continue;
        // Columns and picks are swapped, and later XORed, in pairs; changing one alone would break
        // their link and give a wrong tail.
        std::swap(columns[row], columns[pivot]);
        std::swap(picks[row], picks[pivot]);
        for (int i = 0; i < 32; ++i) {
            // The bit is cleared in the rows above as well as below, so each later pivot has zeros
            // at all earlier pivot bits. The shift binds tighter than the &, so this tests a
            // single bit.
            if (i != row && (columns[i] >> bit & 1)) {
                columns[i] ^= columns[row];
                picks[i] ^= picks[row];
            }
        }
        // Using this column settles the bit for good, because later pivots no longer touch it. The
        // picks gathered on the way add up to the tail.
        if (target >> bit & 1) {
            target ^= columns[row];
            tail ^= picks[row];
        }
        ++row;
    }
    std::string out = bytes;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(tail >> (8 * i)));
    return out;
}

} // namespace

TEST(UpdateFilesFromUpdateStores, APeerOfferingAForgedFileIsNotAsked)
{
    UpdateWorld w;
    w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
    w.serve(2, w.version2());
    // The program a peer would hand over, with the CRC the manifest asks for.
    const std::string forged = forgedToCrc("program v2 with a payload\n", standardCrc("program v2\n"));
    // Checks the forgery itself: if the CRCs differed, a CRC check could reject the peer's file,
    // and the test would say nothing about where files come from.
    ASSERT_EQ(standardCrc(forged), standardCrc("program v2\n"));
    w.peer->files["tarnwick"] = {2, forged};
    w.peer->files["readme.txt"] = {2, forgedToCrc("readme v2 of a peer\n", standardCrc("readme v2\n"))};
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    // Since the forged files would pass a CRC check, not asking the peer at all is what keeps them
    // out.
    EXPECT_TRUE(w.peer->asked.empty());
    EXPECT_EQ(w.file("tarnwick"), "program v2\n");
    EXPECT_EQ(w.file("readme.txt"), "readme v2\n");
}

// A file whose entry gives no CRC comes from the update stores the manifest came from,
// never from a peer, even one a site's configuration adds to the update path; a
// program needs its CRC wherever it is.
TEST(UpdateFilesFromUpdateStores, AFileWithoutCrcComesFromTheUpdateStoresOfTheManifest)
{
    const struct {
        const char* what;
        bool readmeCrc;
        bool peerInUpdatePath;
    } cases[] = {
        {"the file with its CRC", true, false},
        {"the file without CRC", false, false},
        {"the file without CRC, a peer in the update path", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateWorld w;
        w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
        auto entries = w.version2();
        // Entry 1 is readme.txt; the program keeps its CRC in all three rows, as the update is
        // refused without it.
        entries[1].withCrc = c.readmeCrc;
        w.serve(2, entries);
        // Bytes the peer would hand over instead, which no CRC could catch.
        w.peer->files["readme.txt"] = {2, "readme v2 of a peer\n"};
        if (c.peerInUpdatePath)
            AssetStore::addStoreToPath(CountedPointer<StoreBackend>(w.peer), IAppUpdate::kUpdatePath);
        const auto update = w.run();
        EXPECT_EQ(update->state(), IAppUpdate::Complete);
        EXPECT_EQ(w.peer->asked.count("readme.txt"), 0u);
        // The peer's text differs from the store's, so the content also shows where the file came
        // from.
        EXPECT_EQ(w.file("readme.txt"), "readme v2\n");
    }
}

// The same through a network store against tw-serve, as from the maker's server.
TEST(UpdateFilesFromUpdateStores, EntriesWithoutCrcThroughANetStoreFromTwServe)
{
    UpdateWorld w;
    w.config.setValue("AppConfig", "DevelopmentMode", IVariant(false));
    auto entries = w.version2();
    entries[1].withCrc = false;
    // The folder is declared before the tool that serves it, so it is removed only after the tool
    // object is gone.
    TWTest::TempFolder served("twupdate-served");
    TWTest::writeAll(fs::path(served.path()) / "tarnwick.man", manifestText(2, entries));
    for (const Entry& e : entries)
        if (e.type != "MAN")
            TWTest::writeAll(fs::path(served.path()) / e.name, e.content);
    TWTest::ToolPeer serve(TW_SERVE_TOOL, {"--root", served.path(), "--version", "2"});
    ASSERT_TRUE(NetApp::realInit());
    auto net = makeCounted<ASNet>(CountedPointer<LocalStore>(w.updatefs), "Download");
    net->setServerEP(Endpoint("127.0.0.1", static_cast<std::uint16_t>(serve.port())));
    // The memory store leaves before the real one is registered, so only tw-serve can supply the
    // files.
    AssetStore::forgetStore(w.net.get());
    AssetStore::cacheStore("updatenet", net.get());
    // Set by hand because w.serve() is not called here; the files come from the folder instead.
    w.system.latest = 2;
    const auto update = w.run();
    EXPECT_EQ(update->state(), IAppUpdate::Complete);
    EXPECT_EQ(w.file("readme.txt"), "readme v2\n");
    EXPECT_EQ(w.file("tarnwick"), "program v2\n");
    EXPECT_TRUE(w.peer->asked.empty());
    // The store is taken out of the shared list before the network layer it works through is shut
    // down.
    AssetStore::forgetStore(net.get());
    NetApp::shutdown();
}
