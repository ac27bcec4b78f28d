// Asset-group descriptions over memory stores: a local store and a source behind an
// archive store that records, holds and fails pre-loads, on the real "AssetGroup"
// and "interrupts" policies.
#include "../assets/AssetDescFixture.h"

#include "assets/ASArchive.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/ProjectService.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// Copies from its files into the local store, recording the names each pre-load was
// offered; can hold pre-loads until released (or the group is cancelled) and throw.
class RecordingSource : public ASArchive {
public:
    // The archive store gets both ends: `files` is where content is taken from and `local` is
    // where it is copied to.
    RecordingSource(const CountedPointer<MemoryStore>& files, const CountedPointer<LocalStore>& local)
        : ASArchive(files, local)
    {
    }

    // Notes the offered names, waits while held, throws if told to, and otherwise leaves the
    // copying to ASArchive. The names are noted first, so a held or failing attempt is in calls()
    // as well.
    void preLoad(AssetGroup& group) override
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            std::vector<std::string> names;
            for (const FileRef& ref : group.files())
                names.push_back(ref.name);
            m_calls.push_back(names);
            m_changed.notify_all();
            // The wait gives the lock up, so the test can call hold() or calls() meanwhile.
            // Cancelling the group does not signal this condition, which is why the wait wakes
            // every 10 ms to look at isRunning() again.
            while (m_holding && group.isRunning())
                m_changed.wait_for(lock, std::chrono::milliseconds(10));
            if (m_throwing)
                throw IException(0x1234, "the source failed");
        }
        // Runs after the block has released the lock, so that calls() is not blocked while files
        // are copied.
        ASArchive::preLoad(group);
    }

    void hold(bool on)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = on;
        // Wakes a held pre-load at once, without its having to wait out the 10 ms.
        m_changed.notify_all();
    }
    void setThrowing(bool on) { m_throwing = on; }
    // Waits (bounded) until a pre-load has been offered.
    bool waitForCall()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate looks at the recorded calls, so an offer made before this wait began
        // counts too. False means 20 seconds passed without one.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return !m_calls.empty(); });
    }
    std::vector<std::vector<std::string>> calls()
    {
        // Hands out a copy taken under the lock, since a worker thread may be adding a call at the
        // same time.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::vector<std::string>> m_calls;
    bool m_holding = false;
    bool m_throwing = false;
};

// Comparing the text and not the number makes a failed check name the state.
const char* stateName(const IAssetGroupDesc::Ptr& group)
{
    return IAssetGroupDesc::stateToString(static_cast<std::int32_t>(group->state()));
}

// The scene "proj.s1" (key file TW\proj\s1.irt at version 1) naming a.bin and b.bin.
class AssetGroupDesc : public testing::Test {
public:
    void SetUp() override
    {
        // Shutdown is a state of the whole process. Left on by an earlier test, it would make the
        // creators return null here.
        IAssetGroupDesc::resetShutdownForTests();
        AssetStore::unregisterPath(AssetStore::DefaultPath);
        // The local store goes on the path ahead of the source. Both must exist by now, as SetUp
        // registers whatever the members point to.
        AssetStore::addStoreToPath(local, AssetStore::DefaultPath);
        AssetStore::addStoreToPath(source, AssetStore::DefaultPath);
        KeyFileLayout layout;
        layout.kind = KeyAssetFile::Scene;
        layout.revision = 1;
        layout.files = {FileRef("proj\\a.bin", 1), FileRef("proj\\b.bin", 1)};
        scene = makeCounted<IAssetDesc>("proj.s1", 1, IAssetDesc::Scene);
        keyFile = scene->getFileRef().name;
        sourceFiles->put(keyFile, 1, makeKeyFile(layout));
        // Four bytes each for a.bin and b.bin; the size test counts on that.
        sourceFiles->put("proj\\a.bin", 1, "aaaa");
        sourceFiles->put("proj\\b.bin", 1, "bbbb");
    }
    void TearDown() override
    {
        // Lets a held pre-load go before the policies are cleared, as a worker may still be inside
        // it.
        source->hold(false);
        ThreadManager::ClearPolicy("AssetGroup");
        ThreadManager::ClearPolicy("interrupts");
        IAssetGroupDesc::resetShutdownForTests();
        IAssetDesc::releaseDependencyCache();
        IAssetDesc::cleanupFixupMaps();
        AssetStore::unregisterPath(AssetStore::DefaultPath);
    }

    IAssetGroupDesc::Ptr sceneGroup()
    {
        // The group starts in Initial, as nothing but the scene's name and version is known until
        // its key file is there.
        return IAssetGroupDesc::createForAsset(scene, "Test Scene", IAssetGroupDesc::policyName());
    }

    CountedPointer<MemoryStore> local = makeCounted<MemoryStore>();
    CountedPointer<MemoryStore> sourceFiles = makeCounted<MemoryStore>();
    // The source writes into the very object that `local` points to, so tests see its copies
    // there. The members it is built from are declared above it because initialisers run in
    // declaration order.
    CountedPointer<RecordingSource> source =
        makeCounted<RecordingSource>(sourceFiles, CountedPointer<LocalStore>::share(local.get()));
    IAssetDesc::DescPtr scene;
    TWString keyFile;
};

// Runs the download to its end for each case and compares the exact list of offers. The number of
// attempts is therefore under test as well as the final state.
TEST_F(AssetGroupDesc, DownloadEndStates)
{
    using Calls = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        std::function<void(AssetGroupDesc&)> prepare;
        AssetGroupState end;
        // What the source was offered, attempt by attempt.
        Calls calls;
        std::vector<const char*> localFiles;
    };
    // With b.bin missing, the first offer brings the key file, the second asks for a.bin and b.bin
    // and gets a.bin, and the third asks for b.bin alone. That one brings nothing, so the group
    // stops as partial. Without the key file there is nothing further to ask for, and one offer
    // ends in an error.
    const Case cases[] = {
        {"both passes", [](AssetGroupDesc&) {}, AssetGroupState::Downloaded,
         Calls{{"TW\\proj\\s1.irt"}, {"proj\\a.bin", "proj\\b.bin"}},
         {"TW\\proj\\s1.irt", "proj\\a.bin", "proj\\b.bin"}},
        {"a file missing", [](AssetGroupDesc& t) { t.sourceFiles->remove(FileRef("proj\\b.bin", 1)); },
         AssetGroupState::DownloadedPartial,
         // The group tries again while an attempt brings something.
         Calls{{"TW\\proj\\s1.irt"}, {"proj\\a.bin", "proj\\b.bin"}, {"proj\\b.bin"}},
         {"TW\\proj\\s1.irt", "proj\\a.bin"}},
        {"the key file missing", [](AssetGroupDesc& t) { t.sourceFiles->remove(FileRef(t.keyFile, 1)); },
         AssetGroupState::Error, Calls{{"TW\\proj\\s1.irt"}}, {}},
        {"the store throws", [](AssetGroupDesc& t) { t.source->setThrowing(true); }, AssetGroupState::Error,
         Calls{{"TW\\proj\\s1.irt"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes down the stores of the previous round while the members still point to them. New
        // stores then replace them and SetUp registers those; the framework's own TearDown matches
        // the last round.
        TearDown();
        local = makeCounted<MemoryStore>();
        sourceFiles = makeCounted<MemoryStore>();
        source = makeCounted<RecordingSource>(sourceFiles, CountedPointer<LocalStore>::share(local.get()));
        SetUp();
        // Comes after SetUp, which would put a removed file back and has to have made the source
        // that is told to throw.
        c.prepare(*this);
        LogCapture log;
        IAssetGroupDesc::Ptr group = sceneGroup();
        ASSERT_TRUE(group);
        EXPECT_EQ(group->state(), AssetGroupState::Initial);
        // Priority 1 waits for the end, so the state can be read right after. With priority 0 the
        // call returns while the work goes on, as the background tests below use it.
        group->Download(1);
        EXPECT_STREQ(stateName(group), IAssetGroupDesc::stateToString(static_cast<std::int32_t>(c.end)));
        EXPECT_EQ(source->calls(), c.calls);
        for (const char* name : c.localFiles)
            EXPECT_TRUE(local->has(name)) << name;
        // A partial download counts as downloaded, and the scene as available, because the key
        // file did arrive.
        EXPECT_EQ(group->isDownloaded(), c.end == AssetGroupState::Downloaded ||
                                             c.end == AssetGroupState::DownloadedPartial);
        EXPECT_EQ(group->isAssetAvailable("proj.s1"), c.end != AssetGroupState::Error);
        if (c.end == AssetGroupState::DownloadedPartial) {
            EXPECT_TRUE(log->contains("Unable to retrieve all files for 'Test Scene'!"));
            EXPECT_TRUE(log->contains("Unable to retrieve proj\\b.bin (1)"));
        }
        // The description lets go of its working group once the download is over, in success and
        // in error alike.
        EXPECT_FALSE(group->assetGroup());
        scene->setAvailable(false);
    }
}

namespace {

// Holds the notifying thread where the description's lock is released while it lets
// go of its finished group, until the test has dropped its reference.
struct ReleaseWindow {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the notifying thread when it reaches the hook; `dropped` is the test's answer. Both
    // change under the mutex.
    bool entered = false;
    bool dropped = false;
};
// The hook is a plain function without arguments, so it finds its window through this pointer,
// which has to be set before the hook is installed.
ReleaseWindow* g_releaseWindow = nullptr;

void holdInReleaseWindow()
{
    ReleaseWindow& w = *g_releaseWindow;
    std::unique_lock<std::mutex> lock(w.mutex);
    // Holds the first arrival alone. Later calls through the hook pass straight on, so they cannot
    // block the rest of the test.
    if (w.entered)
        return;
    w.entered = true;
    w.changed.notify_all();
    // Bounded, so that a test that gave up early does not leave this thread waiting for good.
    w.changed.wait_for(lock, std::chrono::seconds(30), [&] { return w.dropped; });
}

} // namespace

// The waiter wakes on the error state while the notification is still at work: it
// lets go of the group with the lock released, then takes the lock again. The last
// reference dropped meanwhile ends the description only after the notification.
TEST_F(AssetGroupDesc, TheLastReferenceDroppedWhileTheDoneNotificationRunsWaitsForIt)
{
    // Without its key file the group ends in an error after a single attempt, which is a short way
    // to the done notification.
    sourceFiles->remove(FileRef(keyFile, 1));
    ReleaseWindow window;
    g_releaseWindow = &window;
    IAssetGroupDesc::setReleaseHookForTests(&holdInReleaseWindow);
    IAssetGroupDesc::Ptr group = sceneGroup();
    group->Download(1);
    EXPECT_EQ(group->state(), AssetGroupState::Error);
    {
        std::unique_lock<std::mutex> lock(window.mutex);
        // The reference may be dropped only once the other thread is known to be inside the hook;
        // otherwise the overlap under test might not happen.
        ASSERT_TRUE(window.changed.wait_for(lock, std::chrono::seconds(30), [&] { return window.entered; }));
    }
    // The description holds the scene through its member while it lives.
    const int whileAlive = scene->count();
    group = nullptr;
    // An unchanged count shows that the description still lives, since its member holds the scene.
    EXPECT_EQ(scene->count(), whileAlive);
    {
        std::lock_guard<std::mutex> lock(window.mutex);
        window.dropped = true;
        window.changed.notify_all();
    }
    // The description now ends on the notifying thread at a time of its own choosing, so the fall
    // of the scene's count is waited for and not checked once.
    EXPECT_TRUE(waitUntil([&] { return scene->count() < whileAlive; }));
    // The hook goes before its pointer is cleared, the reverse of how they were set, so it cannot
    // run with a null window.
    IAssetGroupDesc::setReleaseHookForTests(nullptr);
    g_releaseWindow = nullptr;
}

TEST_F(AssetGroupDesc, KeyFilesAlreadyLocalTakeOnePass)
{
    // The same bytes under the same version as in the source, so the local copy satisfies the
    // scene's reference.
    local->put(keyFile, 1, sourceFiles->contents(keyFile));
    scene->setAvailable(true);
    auto member = makeCounted<IAssetDescSubset>(scene);
    // Loads the member from the local key file. The group is then created with its file list known
    // and goes straight to the scene's files.
    ASSERT_TRUE(member->ensureLoaded());
    IAssetGroupDesc::Ptr group = IAssetGroupDesc::create({member}, "Loaded", IAssetGroupDesc::policyName());
    group->Download(1);
    EXPECT_EQ(group->state(), AssetGroupState::Downloaded);
    // One attempt, without the key file that the local store held.
    EXPECT_EQ(source->calls(), (std::vector<std::vector<std::string>>{{"proj\\a.bin", "proj\\b.bin"}}));
}

// The group's size as the local store "localStore" reports it: the key file and the two
// files it names; logged when a download ends with a size other than the last logged.
TEST_F(AssetGroupDesc, TheDownloadedLineGivesTheGroupsSizeInTheLocalStore)
{
    // The size is looked up through the store registered under this name; being on the search path
    // is not enough, as the last check shows.
    AssetStore::cacheStore("localStore", local.get());
    // The size last reported is the process's: a smaller scene first, so that it is not this
    // group's whatever ran before.
    KeyFileLayout smaller;
    smaller.kind = KeyAssetFile::Scene;
    smaller.revision = 1;
    // One file where the test scene names two, so the two groups differ in size and the second has
    // something new to report.
    smaller.files = {FileRef("proj\\a.bin", 1)};
    const auto first = makeCounted<IAssetDesc>("proj.s0", 1, IAssetDesc::Scene);
    sourceFiles->put(first->getFileRef().name, 1, makeKeyFile(smaller));
    IAssetGroupDesc::Ptr before =
        IAssetGroupDesc::createForAsset(first, "Smaller Scene", IAssetGroupDesc::policyName());
    before->Download(1);
    ASSERT_EQ(before->state(), AssetGroupState::Downloaded);
    // The key file's own length plus four bytes for each of the two files.
    const std::uint64_t size = sourceFiles->contents(keyFile).size() + 4 + 4;
    const std::string line =
        "Downloaded: Test Scene, container is " + std::to_string(size) + " bytes in size. Delta = ";
    // Capturing starts after the smaller scene is done, so its line is not among those counted.
    LogCapture log("Supervisor");
    IAssetGroupDesc::Ptr group = sceneGroup();
    // The smaller scene has already brought a.bin into the local store, yet this group counts
    // nothing before its own download.
    EXPECT_EQ(group->localBytes(), 0u);
    group->Download(1);
    ASSERT_EQ(group->state(), AssetGroupState::Downloaded);
    EXPECT_EQ(group->localBytes(), size);
    EXPECT_EQ(log->countOf(line), 1u) << ::testing::PrintToString(log->lines());
    // Another scene of the same size: nothing new to tell.
    const auto twin = makeCounted<IAssetDesc>("proj.s2", 1, IAssetDesc::Scene);
    // The twin gets the same key file content and so names the same two files. Its size is equal
    // and no second line may be logged.
    sourceFiles->put(twin->getFileRef().name, 1, sourceFiles->contents(keyFile));
    IAssetGroupDesc::Ptr same = IAssetGroupDesc::createForAsset(twin, "Twin Scene", IAssetGroupDesc::policyName());
    same->Download(1);
    ASSERT_EQ(same->state(), AssetGroupState::Downloaded);
    EXPECT_EQ(same->localBytes(), size);
    EXPECT_EQ(log->countOf("Downloaded: "), 1u);
    AssetStore::forgetStore(local.get());
    EXPECT_EQ(group->localBytes(), 0u) << "without the store nothing is counted";
}

TEST_F(AssetGroupDesc, CreatorsAndNames)
{
    IAssetGroupDesc::Ptr empty = IAssetGroupDesc::createForAssets({}, "Empty", IAssetGroupDesc::policyName());
    ASSERT_TRUE(empty);
    // A group with nothing to fetch is finished from the start, and downloading it must not reach
    // the source.
    EXPECT_EQ(empty->state(), AssetGroupState::Downloaded);
    empty->Download(1);
    EXPECT_TRUE(source->calls().empty());
    EXPECT_EQ(IAssetGroupDesc::createForProjects({}, "None", "AssetGroup")->state(), AssetGroupState::Downloaded);
    // A group made from projects has to look up its descriptions first, so it starts one stage
    // before a group that was given its scene.
    EXPECT_EQ(IAssetGroupDesc::createForProjects({{AssetDescKeyEx("p.s", 1), ""}}, "P", "AssetGroup")->state(),
              AssetGroupState::PreLoadRequired);
    // Pins the number of each state together with its name. 10 and -1 lie just outside the range
    // on either side and must give the placeholder text.
    const std::pair<int, const char*> names[] = {{0, "Error"},           {1, "PreLoadRequired"}, {2, "InPreLoadPass"},
                                                 {3, "PreLoadComplete"}, {4, "Initial"},         {5, "InFirstPass"},
                                                 {6, "InSecondPass"},    {7, "Downloaded"},      {8, "DownloadedPartial"},
                                                 {9, "Shutdown"},        {10, "<unknown>"},      {-1, "<unknown>"}};
    for (const auto& [value, name] : names)
        EXPECT_STREQ(IAssetGroupDesc::stateToString(value), name) << value;
}

TEST_F(AssetGroupDesc, BadInputEndsInError)
{
    // With an empty project loader neither "gone.scene" nor "Nowhere.scene" can be found, whatever
    // projects the machine has.
    const ScopedInstall<IAssetDesc::ProjectLoader> noProjects(&IAssetDesc::setProjectLoader,
                                                              IAssetDesc::ProjectLoader());
    // The pre-load's project cache stays out of the working folder.
    const TempFolder cacheDir("tw-groupdesc-");
    // Declared after the folder, so on leaving the test the old cache setting is back before the
    // folder object goes.
    const ScopedInstall<TWString> cache(&setLocalCacheFolder, TWString(cacheDir / "cache"));
    struct Case {
        const char* what;
        IAssetGroupDesc::Ptr group;
    };
    // The groups are made after the loader and the cache folder have been swapped, so their work
    // runs against those settings from the start.
    const Case cases[] = {
        {"a subset without description or key",
         IAssetGroupDesc::create({makeCounted<IAssetDescSubset>()}, "Nothing", "AssetGroup")},
        {"a key whose description cannot be found",
         IAssetGroupDesc::create({makeCounted<IAssetDescSubset>(AssetDescKey("gone.scene", 1), "")}, "Gone",
                                 "AssetGroup")},
        {"an unknown project",
         IAssetGroupDesc::createForProjects({{AssetDescKeyEx("Nowhere.scene", 1), ""}}, "Nowhere", "AssetGroup")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.group->Download(1);
        EXPECT_EQ(c.group->state(), AssetGroupState::Error);
        EXPECT_FALSE(c.group->isDownloaded());
    }
    // None of the three got as far as a file list, so no store was asked for anything.
    EXPECT_TRUE(source->calls().empty());
}

TEST_F(AssetGroupDesc, BackgroundThenForeground)
{
    // Held before the download starts, so the group stays in its first pass for as long as the
    // test needs to look at it.
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    // Returns at once; the wait on the next line makes sure that the worker has reached the source
    // before the state is read.
    group->Download(0);
    ASSERT_TRUE(source->waitForCall());
    EXPECT_EQ(group->state(), AssetGroupState::InFirstPass);
    ASSERT_TRUE(group->assetGroup());
    EXPECT_EQ(group->assetGroup()->priority(), 0);
    // A second download of a running group joins it and raises its priority; it does not start
    // another one.
    auto waiter = std::async(std::launch::async, [&] { group->Download(5); });
    // Raised while it waits.
    while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           (!group->assetGroup() || group->assetGroup()->priority() < 1))
        ;
    EXPECT_GE(group->assetGroup()->priority(), 1);
    // The raised priority must not release the waiter: the source is still held, so the work
    // cannot be done.
    EXPECT_NE(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    source->hold(false);
    // Waits for the thread and would pass on an exception thrown in it.
    waiter.get();
    EXPECT_EQ(group->state(), AssetGroupState::Downloaded);
}

TEST_F(AssetGroupDesc, BoundedWaitOnInitialStartsInTheBackground)
{
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    // The source is held, so these 30 ms run out. The wait itself has started the download, and
    // the group goes on at background priority after the call returns.
    group->WaitForCompletion(30);
    EXPECT_EQ(group->state(), AssetGroupState::InFirstPass);
    ASSERT_TRUE(group->assetGroup());
    EXPECT_EQ(group->assetGroup()->priority(), IAssetGroupDesc::BackgroundPriority);
    source->hold(false);
    // Without a limit the call returns when the download is over, so the source has to be let go
    // first.
    group->WaitForCompletion();
    EXPECT_EQ(group->state(), AssetGroupState::Downloaded);
}

// Abort(false) leaves a group alone while somebody waits for it; Abort(true) stops it all the
// same, and the waiter finds an error.
TEST_F(AssetGroupDesc, AbortBesideAWaiter)
{
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    auto waiter = std::async(std::launch::async, [&] { group->Download(1); });
    ASSERT_TRUE(source->waitForCall());
    // The waiter is in its wait once the state is set and it holds the lock no more.
    while (group->state() != AssetGroupState::InFirstPass)
        std::this_thread::yield();
    group->Abort(false);
    EXPECT_TRUE(group->assetGroup());
    EXPECT_EQ(group->state(), AssetGroupState::InFirstPass);
    // The description drops its group in the forced abort, so the test keeps a reference of its
    // own to follow the work to its end.
    const CountedPointer<AssetGroup> running = group->assetGroup();
    group->Abort(true);
    EXPECT_FALSE(group->assetGroup());
    // The source is still held here. Its pre-load ends because the group is no longer running, not
    // because hold() was called.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    waiter.get();
    EXPECT_EQ(group->state(), AssetGroupState::Error);
    // The stop ran on "interrupts": the work ends open.
    for (int i = 0; i < 2000 && running->state() != AssetGroupRunState::Open; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 2000 rounds of 10 ms, about 20 seconds; this check tells whether the
    // state was reached or the time ran out.
    EXPECT_EQ(running->state(), AssetGroupRunState::Open);
}

TEST_F(AssetGroupDesc, AbortWithoutWaiterReturnsToInitial)
{
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    group->Download(0);
    ASSERT_TRUE(source->waitForCall());
    // With no waiter the mild form is enough to stop the work, and the description goes back to
    // Initial, not to Error.
    group->Abort(false);
    EXPECT_EQ(group->state(), AssetGroupState::Initial);
    EXPECT_FALSE(group->assetGroup());
    // The second download waits in this thread, so it could not end while the source was held.
    source->hold(false);
    group->Download(1);
    EXPECT_EQ(group->state(), AssetGroupState::Downloaded);
}

// Shutting down marks the group that is running and makes all three creators return null
// afterwards. SetUp and TearDown reset this for the tests that follow.
TEST_F(AssetGroupDesc, ShutdownAll)
{
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    group->Download(0);
    ASSERT_TRUE(source->waitForCall());
    IAssetGroupDesc::shutdownAll();
    EXPECT_EQ(group->state(), AssetGroupState::Shutdown);
    EXPECT_FALSE(group->assetGroup());
    EXPECT_FALSE(sceneGroup());
    EXPECT_FALSE(IAssetGroupDesc::createForProjects({{AssetDescKeyEx("p.s", 1), ""}}, "P", "AssetGroup"));
    EXPECT_FALSE(IAssetGroupDesc::create({}, "E", "AssetGroup"));
    // Nothing waits or starts any more.
    group->Download(1);
    // Both calls must return although the source is still held; a call that waited would hang the
    // test here.
    group->WaitForCompletion();
    EXPECT_EQ(group->state(), AssetGroupState::Shutdown);
}

TEST_F(AssetGroupDesc, WaitersOnTwoThreads)
{
    source->hold(true);
    IAssetGroupDesc::Ptr group = sceneGroup();
    auto first = std::async(std::launch::async, [&] { group->Download(1); });
    auto second = std::async(std::launch::async, [&] {
        // Waits until the first thread has started the group, so that this one joins a running
        // download and does not start it.
        while (group->state() == AssetGroupState::Initial)
            std::this_thread::yield();
        group->WaitForCompletion();
    });
    ASSERT_TRUE(source->waitForCall());
    source->hold(false);
    // One finished download has to wake both threads; if either were missed, its get() would not
    // return.
    first.get();
    second.get();
    EXPECT_EQ(group->state(), AssetGroupState::Downloaded);
}

} // namespace
