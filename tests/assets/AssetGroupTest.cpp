// Download groups over a real SQLite local store in a temporary folder and a source
// store that copies from an in-memory store through the archive store: the states,
// the fetch with its retries, files shared between running groups, stop, the kept
// exceptions, progress messages and the immediate fetch of one file.
#include "MemoryStore.h"

#include "assets/ASArchive.h"
#include "assets/ASSQLite.h"
#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "../foundation/WaitHelpers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

using namespace TW;
using namespace TWTest;

namespace {

// The fixture registers its stores under this path, and makeGroup creates its groups on it.
const char* const kGroupPath = "groupTest";

// Copies from its in-memory files into the local store (through the archive store),
// recording every pre-load. It can hold a group's pre-load until released or
// interrupted, supply nothing to some groups, take one file per call, or throw.
class SourceStore : public ASArchive {
public:
    // The base class gets the files as the place to copy from. They are kept here as well, because
    // the one-per-call mode has to ask which names exist.
    SourceStore(const CountedPointer<MemoryStore>& files, const CountedPointer<LocalStore>& local)
        : ASArchive(files, local), m_files(files)
    {
    }

    // The group pointer serves for comparison alone and is not followed later, when the group may
    // be gone. The names are copied because the group's file list shrinks as files are taken.
    struct Call {
        const AssetGroup* group;
        std::vector<TWString> names;
    };

    // Runs on the thread that fetches for the group. The call is recorded before anything can
    // throw or block, so calls() also shows attempts that failed or were interrupted. After that
    // come the thrower, the hold, the refusal to supply, and last the copying itself.
    void preLoad(AssetGroup& group) override
    {
        {
            // This lock ends with its block. The hook below must run without it, and holdIfAsked
            // takes the same mutex again, which a std::mutex does not allow on one thread.
            std::unique_lock<std::mutex> lock(m_lock);
            Call call{&group, {}};
            for (const FileRef& ref : group.files())
                call.names.push_back(ref.name);
            m_calls.push_back(call);
            m_changed.notify_all();
        }
        // The hook does not have to throw. If it returns, the pre-load goes on as usual, which the
        // single-file test uses to note the calling thread.
        if (m_throw)
            m_throw();
        holdIfAsked(group);
        {
            // Checked after the hold, so a group can first be kept waiting and then get nothing.
            // Its files stay in the list, which tells the group that they are still missing.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_noSupply.count(&group))
                return;
        }
        if (!m_onePerCall) {
            // Reports what it stored, as the network store does.
            const std::size_t before = group.files().size();
            // The base class removes each file it has stored from the group's list, so the drop in
            // size is the number taken. Each file is reported as 100 bytes whatever its real
            // length, which gives the progress test a round figure.
            ASArchive::preLoad(group);
            if (const std::size_t taken = before - group.files().size())
                group.addProgress(static_cast<std::uint32_t>(taken), taken * 100);
            return;
        }
        for (auto entry = group.files().begin(); entry != group.files().end(); ++entry) {
            // Names the source does not have are passed over, so an unobtainable file at the head
            // of the list does not block those behind it.
            if (!m_files->has(entry->name))
                continue;
            // The base class works on whole groups, so a temporary group with this one file limits
            // the copy to it. The validate setting is carried over so that the file is treated as
            // it would be in the real group.
            AssetGroup one;
            one.setValidate(group.validate());
            one.addFile(*entry);
            ASArchive::preLoad(one);
            // The file leaves the real list only if the copy succeeded. Erasing invalidates the
            // iterator, which is why the loop must end right afterwards.
            if (one.files().empty())
                group.files().erase(entry);
            break;
        }
    }

    // ---- Set-up

    void hold(const AssetGroup* group)
    {
        // Call this before posting the group, because the hold is looked up when its pre-load
        // begins. It stays in force for later pre-loads until release is called.
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold.insert(group);
    }
    void release(const AssetGroup* group)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Lifts the hold for later pre-loads too, so a retry or a second run of the group passes
        // straight through.
        m_hold.erase(group);
        m_changed.notify_all();
    }
    void supplyNothingTo(const AssetGroup* group)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_noSupply.insert(group);
    }
    // This setter and the next take no lock, so use them while no group is fetching.
    void setOnePerCall(bool on) { m_onePerCall = on; }
    void setThrow(std::function<void()> thrower) { m_throw = std::move(thrower); }

    // ---- Inspection

    std::vector<Call> calls()
    {
        // Returns a copy, so that the caller can walk through it while running groups add more
        // calls.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    // Counts the pre-loads that listed the name, over all groups. A retry that still lists it
    // counts again.
    int timesAsked(const TWString& name)
    {
        int n = 0;
        for (const Call& call : calls())
            n += static_cast<int>(std::count(call.names.begin(), call.names.end(), name));
        return n;
    }
    bool askedBy(const AssetGroup* group, const TWString& name)
    {
        for (const Call& call : calls())
            if (call.group == group && std::count(call.names.begin(), call.names.end(), name))
                return true;
        return false;
    }
    // Waits (bounded) until the group's pre-load is held here.
    bool waitUntilHeld(const AssetGroup* group)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // By the time a group is marked as held, its "interrupt" listener is already in place, so
        // a stop issued after this returns will reach it. The answer is false if nothing is held
        // within 20 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held.count(group) != 0; });
    }

private:
    // Turns a group's "interrupt" into a mark that wakes the held pre-load. The notification comes
    // from the thread asking for the interruption, while the held thread is asleep on the
    // condition variable.
    class InterruptListener : public ANotifyMethod {
    public:
        explicit InterruptListener(SourceStore& store) : m_store(store) {}
        // Disconnects before the object goes away, so no later notification can reach a dead
        // listener.
        ~InterruptListener() override { disconnectAll(); }
        void notify(const Notification& n) override
        {
            std::lock_guard<std::mutex> lock(m_store.m_lock);
            m_store.m_interrupted.insert(static_cast<const AssetGroup*>(static_cast<AssetGroup*>(n.sender)));
            m_store.m_changed.notify_all();
        }

    private:
        SourceStore& m_store;
    };

    void holdIfAsked(AssetGroup& group)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A group without a hold leaves here, before any listener is added.
            if (!m_hold.count(&group))
                return;
        }
        InterruptListener listener(*this);
        group.addListener(atom("interrupt"), &listener);
        std::unique_lock<std::mutex> lock(m_lock);
        // Marked while the lock is held and announced before sleeping, so waitUntilHeld cannot
        // miss it. The wait below gives the lock up.
        m_held.insert(&group);
        m_changed.notify_all();
        // The cancel request is set before "interrupt" goes out, so one of the two is seen.
        m_changed.wait(lock, [&] { return !m_hold.count(&group) || m_interrupted.count(&group) || !group.isRunning(); });
        // Both marks are removed, so a later hold of the same group waits afresh and is not ended
        // by an old interruption.
        m_held.erase(&group);
        m_interrupted.erase(&group);
        // The lock is given up before the listener is removed, since a notify running at that
        // moment needs the same mutex.
        lock.unlock();
        group.removeListener(atom("interrupt"), &listener);
    }

    CountedPointer<MemoryStore> m_files;
    // Guards the recorded calls and the four sets of groups. The mode flag and the hook are not
    // covered.
    std::mutex m_lock;
    // Shared by waits with different conditions, those of held pre-loads and those of tests
    // waiting for a hold. That is why each change wakes all waiters and not just one.
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::set<const AssetGroup*> m_hold;
    std::set<const AssetGroup*> m_held;
    std::set<const AssetGroup*> m_interrupted;
    std::set<const AssetGroup*> m_noSupply;
    bool m_onePerCall = false;
    std::function<void()> m_throw;
};

// A local store whose pre-load throws (the local pass, outside the fetch loop).
class ThrowingLocal : public MemoryStore {
public:
    // Throws an int, which is not an IException, so the group has to deal with a type it knows
    // nothing about.
    void preLoad(AssetGroup&) override { throw 42; }
};

// Counts a group's "done" notifications and the state each one saw, and runs an
// optional reaction on the notifying thread.
class DoneWatch : public ANotifyMethod {
public:
    // Keeps a reference to the group, so it must be destroyed first. The tests ensure this by
    // declaring the watch after the group's counted pointer.
    explicit DoneWatch(AssetGroup& group, std::function<void(AssetGroup&, int)> react = nullptr)
        : m_group(group), m_react(std::move(react))
    {
        group.addListener(atom("done"), this);
        group.addListener(atom("interrupt"), this);
    }
    ~DoneWatch() override { disconnectAll(); }
    // Receives both notifications and tells them apart by name. Interruptions are merely counted;
    // each "done" is stored with the group's state at that moment, which lets a test tell a
    // finished run from a stopped or requeued one.
    void notify(const Notification& n) override
    {
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (n.name == atom("interrupt")) {
                ++m_interrupts;
                return;
            }
            m_states.push_back(m_group.state());
            count = static_cast<int>(m_states.size());
            m_changed.notify_all();
        }
        // Runs after the lock is released, so the reaction may use the watch, and waiters were
        // woken before it. A return from waitFor(1) therefore does not mean that the first
        // reaction has finished.
        if (m_react)
            m_react(m_group, count);
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_states.size());
    }
    int interrupts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_interrupts;
    }
    std::vector<AssetGroupRunState> states()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Compares with the total since the watch was created, so a "done" that came before the
        // call counts as well. To wait for a second run, ask for 2. False means that 20 seconds
        // passed.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return static_cast<int>(m_states.size()) >= count; });
    }

private:
    AssetGroup& m_group;
    std::function<void(AssetGroup&, int)> m_react;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<AssetGroupRunState> m_states;
    int m_interrupts = 0;
};

std::vector<std::string> namesOf(const AssetGroup::FileList& list)
{
    std::vector<std::string> out;
    for (const FileRef& ref : list)
        out.push_back(ref.name);
    return out;
}

// Text and level must belong to the same entry; the two lists are matched by index.
bool loggedAt(const CapturingLogger& log, const std::string& text, int level)
{
    const auto lines = log.lines();
    const auto levels = log.levels();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos && levels[i] == level)
            return true;
    return false;
}

// Bytes the stores accept as a whole file ("DATA" is a known signature).
std::string dataFile(const std::string& tag)
{
    // For the tag "a" this gives "DATA-a" and 64 times x, 70 bytes in all. Different tags give
    // different contents, so a test can tell which copy it got.
    return "DATA-" + tag + std::string(64, 'x');
}

class AssetGroupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The first call of a process runs the hash self-test, which logs.
        AssetStore::createStore("no-such-store", nullptr);
        m_dir = std::make_unique<TempFolder>("tw-group-");
        const std::string file = *m_dir / "localstore.db";
        m_local = makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("store:" + file, file));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // database. TearDown still runs and copes with what was not created.
        ASSERT_TRUE(m_local->isOpen());
        // The source store writes into the same local store that stands before it on the path, so
        // what it fetches is found there by the next lookup.
        m_source = makeCounted<SourceStore>(m_sourceFiles, CountedPointer<LocalStore>::share(m_local.get()));
        // The local store comes first, so it is asked before the source. The default path gets the
        // same stores because fetchFile is called with a file reference and no path.
        for (const TWString& path : {TWString(kGroupPath), AssetStore::DefaultPath})
            usePath(path, {m_local.get(), m_source.get()});
        // Messages left by an earlier test are taken out and dropped, so the progress tests count
        // just their own.
        ThreadMessageList drop;
        ThreadMessageDispatcher::instance().takeAll(drop);
    }
    void TearDown() override
    {
        // The order matters: paths and policies go first, so that nothing new reaches the stores,
        // then the stores themselves, and last the folder, which holds the database file they use.
        for (const TWString& path : m_paths)
            AssetStore::unregisterPath(path);
        for (const TWString& policy : m_policies)
            ThreadManager::ClearPolicy(policy);
        m_source.reset();
        m_local.reset();
        m_dir.reset();
    }

    void usePath(const TWString& path, std::initializer_list<StoreBackend*> stores)
    {
        // Clearing the path first lets a test replace the stores of a path instead of adding to
        // them. It also runs for paths that were not registered before.
        AssetStore::unregisterPath(path);
        for (StoreBackend* store : stores)
            AssetStore::addStoreToPath(CountedPointer<StoreBackend>::share(store), path);
        m_paths.push_back(path);
    }
    // A pool of one thread of its own, cleared at the end of the test.
    TWString policy(const char* name)
    {
        const TWString full = TWString("groupTest-") + name;
        // Remembered for TearDown. Tests also take the last entry to post a group again on the
        // policy it ran on before.
        m_policies.push_back(full);
        ThreadManager::getPolicy(full);
        return full;
    }
    // The group is returned open and not yet posted, with each file at version 1, the version the
    // helpers here use for local and source files.
    CountedPointer<AssetGroup> makeGroup(std::initializer_list<const char*> names)
    {
        auto group = makeCounted<AssetGroup>(kGroupPath);
        for (const char* name : names)
            EXPECT_TRUE(group->addFile(name, 1));
        return group;
    }
    // Posted on a policy of its own; true when "done" came.
    bool runToDone(const CountedPointer<AssetGroup>& group, const char* policyName = "run")
    {
        // The watch is connected before the group is posted, because a short run could otherwise
        // end before anyone listens. It is gone again when this returns, so a later run needs a
        // watch of its own.
        DoneWatch watch(*group);
        group->post(policy(policyName));
        return watch.waitFor(1);
    }
    // Writes a complete file straight into the database without checking its content, so a test
    // can also plant junk. It returns nothing because the ASSERT macros need a void function.
    void putLocal(const TWString& name, const std::string& bytes)
    {
        auto handle = m_local->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
        // Without this the file would not count as complete, and localContents, which opens
        // complete files alone, would not see it.
        m_local->done(FileRef(name, 1));
    }
    std::string localContents(const TWString& name)
    {
        // No complete file gives an empty string, so callers cannot tell a missing file from one
        // of length zero.
        auto handle = m_local->open(FileRef(name, 1), StoreBackend::CompleteOnly);
        if (!handle)
            return std::string();
        std::string bytes(handle->size(), '\0');
        // The buffer has the stated size at first and is then cut to what was really read. A
        // negative answer is treated as 0, since resize would take it for an enormous length.
        bytes.resize(static_cast<std::size_t>(std::max(0, handle->FileSeekRead(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0))));
        return bytes;
    }
    bool isLocal(const TWString& name)
    {
        FileRef ref(name, 1);
        return AssetStore::open(ref, kGroupPath, true) != nullptr;
    }

    std::unique_ptr<TempFolder> m_dir;
    CountedPointer<ASSQLite> m_local;
    // Created together with the fixture, before SetUp needs it for the source store. Tests put
    // files in here to make them obtainable.
    CountedPointer<MemoryStore> m_sourceFiles = makeCounted<MemoryStore>();
    CountedPointer<SourceStore> m_source;
    std::vector<TWString> m_paths;
    std::vector<TWString> m_policies;
};

// ---- States

class AssetGroupStates : public AssetGroupTest {};

// Each row starts from a group queued on a paused policy, so no run can begin by itself and the
// state before the event is certain.
TEST_F(AssetGroupStates, Transitions)
{
    struct Case {
        const char* name;
        // Brings a fresh group (one file "a.dat", queued on a paused policy) into the
        // state the row starts from.
        std::function<void(const TWString& policy, AssetGroup&)> before;
        // The result is compared with the answer column. Events without a result of their own,
        // such as stop, return a fixed true or ask a second question instead.
        std::function<bool(AssetGroup&)> event;
        bool answer;
        AssetGroupRunState after;
        // Counts every "done" since the group was created, including one caused by bringing it
        // into the starting state.
        int dones;
        std::size_t filesAfter;
    };
    auto completeRun = [](const TWString& policy, AssetGroup& g) {
        // Resumed, the policy runs it: "a.dat" is nowhere, so it completes with it failed.
        ThreadManager::getPolicy(policy)->resume();
        ASSERT_TRUE(eventually([&] { return g.state() == AssetGroupRunState::Complete; }));
    };
    // Stop keeps the files of a queued group, while reset empties the list, hence 1 and 0 files
    // afterwards. In the row "stop open" two stops in a row give a single "done", and the second
    // file is accepted since the group is open again. The rows that start complete have no files
    // left, because "a.dat" has moved to the failed list.
    const std::vector<Case> cases = {
        {"post while queued", nullptr, [](AssetGroup& g) { return g.post("unused"); }, false,
         AssetGroupRunState::Queued, 0, 1},
        {"addFile after post", nullptr, [](AssetGroup& g) { return g.addFile("b.dat", 1); }, false,
         AssetGroupRunState::Queued, 0, 1},
        {"stop queued", nullptr, [](AssetGroup& g) { g.stop(); return true; }, true, AssetGroupRunState::Open, 1, 1},
        {"reset queued", nullptr, [](AssetGroup& g) { return g.reset(); }, true, AssetGroupRunState::Open, 1, 0},
        {"stop open",
         [](const TWString&, AssetGroup& g) { g.stop(); },
         [](AssetGroup& g) { g.stop(); return g.addFile("b.dat", 1); }, true, AssetGroupRunState::Open, 1, 2},
        {"stop complete", completeRun, [](AssetGroup& g) { g.stop(); return g.failed().empty(); }, true,
         AssetGroupRunState::Open, 1, 0},
        {"reset complete", completeRun, [](AssetGroup& g) { return g.reset() && g.failed().empty(); }, true,
         AssetGroupRunState::Open, 1, 0},
        {"post complete", completeRun, [](AssetGroup& g) { return g.post("unused"); }, false,
         AssetGroupRunState::Complete, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = makeGroup({"a.dat"});
        DoneWatch watch(*group);
        const TWString paused = policy(c.name);
        // Paused before posting. Otherwise the policy's thread could start the group before the
        // checks below see it as queued.
        ThreadManager::getPolicy(paused)->pause();
        EXPECT_EQ(group->state(), AssetGroupRunState::Open);
        EXPECT_TRUE(group->post(paused));
        EXPECT_EQ(group->state(), AssetGroupRunState::Queued);
        // Rows that start from the queued state have nothing to prepare and leave this empty.
        if (c.before)
            c.before(paused, *group);
        EXPECT_EQ(c.event(*group), c.answer);
        EXPECT_EQ(group->state(), c.after);
        EXPECT_EQ(watch.count(), c.dones);
        EXPECT_EQ(group->files().size(), c.filesAfter);
        // In the first two rows the group is still queued at this point, so the policy goes before
        // the group does.
        ThreadManager::ClearPolicy(paused);
    }
}

TEST_F(AssetGroupStates, StateNames)
{
    const std::vector<std::pair<AssetGroupRunState, std::string>> names = {
        {AssetGroupRunState::Open, "open"},           {AssetGroupRunState::Queued, "queued"},
        {AssetGroupRunState::Processing, "processing"}, {AssetGroupRunState::Stopping, "stopping"},
        {AssetGroupRunState::Complete, "complete"},
    };
    for (const auto& [state, name] : names)
        EXPECT_EQ(assetGroupStateName(state), name);
}

TEST_F(AssetGroupStates, ADoneListenerThatRepostsRunsTheGroupAgain)
{
    m_sourceFiles->put("early.dat", 1, dataFile("early"));
    auto group = makeGroup({"early.dat", "late.dat"});
    std::vector<bool> reposted;
    // Runs on the policy's thread, inside the notification at the end of the first run. The second
    // "done" must not post again, or the group would run without end.
    DoneWatch watch(*group, [&](AssetGroup& g, int count) {
        if (count != 1)
            return;
        // The first run failed "late.dat"; it has arrived since: ask again.
        m_sourceFiles->put("late.dat", 1, dataFile("late"));
        // Has to come first: a complete group refuses to be posted, and reset makes it open again.
        // It also clears the failed list, so the checks at the end speak for the second run alone.
        const bool emptied = g.reset();
        g.addFile("late.dat", 1);
        reposted.push_back(emptied);
        reposted.push_back(g.post(m_policies.back()));
        // The policy's one thread is still busy with this callback, so the group it has just
        // queued cannot have started.
        reposted.push_back(g.state() == AssetGroupRunState::Queued);
    });
    group->post(policy("repost"));
    ASSERT_TRUE(watch.waitFor(2));
    EXPECT_EQ(reposted, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(watch.states(), (std::vector<AssetGroupRunState>{AssetGroupRunState::Complete, AssetGroupRunState::Complete}));
    EXPECT_TRUE(group->failed().empty());
    EXPECT_TRUE(isLocal("early.dat"));
    EXPECT_TRUE(isLocal("late.dat"));
}

// Runs once, more urgent than any group.
class UrgentWork : public Work {
public:
    UrgentWork() : Work(false, 5) {}
    void run() override { ran = true; }
    // Set on the policy's thread and read by the test, hence atomic.
    std::atomic<bool> ran{false};
};

TEST_F(AssetGroupStates, AGroupThatGivesWayKeepsItsFilesAndIsQueuedAgain)
{
    m_sourceFiles->put("q.dat", 1, dataFile("q"));
    auto group = makeGroup({"q.dat"});
    DoneWatch watch(*group);
    m_source->hold(group.get());
    const TWString shared = policy("one thread");
    group->post(shared);
    ASSERT_TRUE(m_source->waitUntilHeld(group.get()));
    // The policy's one thread is wanted for more urgent work: the group is asked to
    // give way, ends its run with its file still missing, and waits its turn.
    auto urgent = makeCounted<UrgentWork>();
    ThreadManager::getPolicy(shared)->queueWork(urgent);
    ASSERT_TRUE(watch.waitFor(1));
    // The first "done" reports the state queued, not complete: the run ended but the group keeps
    // its place for another.
    EXPECT_EQ(watch.states(), std::vector<AssetGroupRunState>{AssetGroupRunState::Queued});
    EXPECT_EQ(watch.interrupts(), 1);
    // The hold is still registered, so without this the second run could be held in the source
    // again with nothing to interrupt it.
    m_source->release(group.get());
    // Two in total: the run that gave way and the one that finished the file.
    ASSERT_TRUE(watch.waitFor(2));
    EXPECT_TRUE(urgent->ran.load());
    EXPECT_EQ(watch.states().back(), AssetGroupRunState::Complete);
    EXPECT_TRUE(group->failed().empty());
    EXPECT_TRUE(isLocal("q.dat"));
}

// ---- Fetching

class AssetGroupFetch : public AssetGroupTest {};

TEST_F(AssetGroupFetch, LocalFilesFirstThenTheSourceForWhatIsMissing)
{
    putLocal("here.dat", dataFile("here"));
    m_sourceFiles->put("there.dat", 1, dataFile("there"));
    auto group = makeGroup({"here.dat", "there.dat"});
    ASSERT_TRUE(runToDone(group));
    EXPECT_EQ(group->state(), AssetGroupRunState::Complete);
    EXPECT_TRUE(group->failed().empty());
    ASSERT_EQ(m_source->calls().size(), 1u);
    // The file already present was found in the local pass and did not reach the source.
    EXPECT_EQ(m_source->calls()[0].names, std::vector<TWString>{"there.dat"});
    EXPECT_EQ(localContents("there.dat"), dataFile("there"));
    // Files being fetched are counted across all groups, so an entry left behind by this group
    // would show here.
    EXPECT_EQ(AssetGroup::inFlightCount(), 0u);
}

TEST_F(AssetGroupFetch, RetriesWhileAnAttemptMakesProgress)
{
    struct Case {
        const char* name;
        std::vector<const char*> inSource;
        std::vector<const char*> wanted;
        std::size_t preLoads;
        std::size_t retryLines;
        std::vector<std::string> failed;
    };
    // With one file per call, three files take three calls and two retries. When a fourth cannot
    // be had, the third call leaves one file and counts as progress, so there is a third retry;
    // that call brings nothing and the group gives up. If the first call brings nothing, there is
    // no retry at all.
    const std::vector<Case> cases = {
        {"all come one by one", {"a", "b", "c"}, {"a", "b", "c"}, 3, 2, {}},
        {"one never comes", {"a", "b", "c"}, {"a", "b", "c", "gone"}, 4, 3, {"gone"}},
        {"no progress at all", {}, {"x", "y"}, 1, 0, {"x", "y"}},
    };
    m_source->setOnePerCall(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("Download");
        // The source keeps its record across the rows, so each row counts from here.
        const std::size_t before = m_source->calls().size();
        auto group = makeCounted<AssetGroup>(kGroupPath);
        // The row's name serves as a folder. The same letters appear in several rows, and without
        // it a later row would find them in the local store.
        for (const char* name : c.inSource)
            m_sourceFiles->put(TWString(c.name) + "/" + name, 1, dataFile(name));
        for (const char* name : c.wanted)
            group->addFile(TWString(c.name) + "/" + name, 1);
        ASSERT_TRUE(runToDone(group, c.name));
        EXPECT_EQ(m_source->calls().size() - before, c.preLoads);
        std::size_t retries = 0;
        // Each comparison adds 0 or 1.
        for (const std::string& line : log->lines())
            retries += line.find("Retrying download.  ") != std::string::npos;
        EXPECT_EQ(retries, c.retryLines);
        std::vector<std::string> failed;
        // Takes the row's folder off again: "one never comes/gone" becomes "gone".
        for (const std::string& name : namesOf(group->failed()))
            failed.push_back(name.substr(name.find('/') + 1));
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(group->state(), AssetGroupRunState::Complete);
        EXPECT_FALSE(group->hasException());
    }
}

TEST_F(AssetGroupFetch, TheRetryLineCountsDown)
{
    LogCapture log("Download");
    m_source->setOnePerCall(true);
    m_sourceFiles->put("r1", 1, dataFile("1"));
    m_sourceFiles->put("r2", 1, dataFile("2"));
    // The list holds one name more than the source, so the counts go from 3 to 2 and from 2 to 1.
    // The attempt after that changes nothing and writes no line.
    auto group = makeGroup({"r1", "r2", "r3"});
    ASSERT_TRUE(runToDone(group));
    EXPECT_TRUE(log->contains("Retrying download.  2 remaining, down from 3"));
    EXPECT_TRUE(log->contains("Retrying download.  1 remaining, down from 2"));
    EXPECT_EQ(namesOf(group->failed()), std::vector<std::string>{"r3"});
}

TEST_F(AssetGroupFetch, ExceptionsEndTheRunAndAreKept)
{
    struct Case {
        const char* name;
        bool inLocalPass;
        std::function<void()> thrower;
        int code;
        std::string message;
        std::string logLine;
        int logLevel;
    };
    // An IException keeps its code and text. Any other type thrown in the fetch loop is replaced
    // by code 2, and one thrown outside it, here by the local store, by code 1. The log levels
    // differ too, from note to error.
    const std::vector<Case> cases = {
        {"IException in the fetch loop", false, [] { throw IException(77, "source broke"); }, 77, "source broke",
         "Caught and rethrowing ", LogLevel::Note},
        {"anything else in the fetch loop", false, [] { throw 5; }, 2, "AssetGroup::start",
         "Caught and recasting unknown exception.", LogLevel::Warning},
        {"anything outside the loop", true, nullptr, 1, "Unknown exception in AssetGroup::start",
         "Caught unknown exception", LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("Download");
        auto throwing = makeCounted<ThrowingLocal>();
        if (c.inLocalPass)
            usePath("throwing", {throwing.get(), m_source.get()});
        else
            m_source->setThrow(c.thrower);
        // The third row uses a path of its own, whose first store throws in the local pass before
        // the source is asked. The other two use the normal path and throw from the source's hook.
        auto group = makeCounted<AssetGroup>(c.inLocalPass ? "throwing" : kGroupPath);
        group->addFile("t.dat", 1);
        group->setReportProgress(true, "thrown");
        ASSERT_TRUE(runToDone(group, c.name));
        // Removed once the run is over, so that the next row does not inherit it.
        m_source->setThrow(nullptr);
        EXPECT_EQ(group->state(), AssetGroupRunState::Complete);
        ASSERT_TRUE(group->hasException());
        // Starts with values that no row expects, so the checks below prove that it was
        // overwritten.
        IException kept(0, "");
        group->getException(kept);
        EXPECT_EQ(kept.code(), c.code);
        EXPECT_EQ(kept.message(), c.message);
        EXPECT_TRUE(loggedAt(*log, c.logLine, c.logLevel));
        EXPECT_EQ(AssetGroup::inFlightCount(), 0u);
        ThreadMessageList messages;
        ThreadMessageDispatcher::instance().takeAll(messages);
        ASSERT_FALSE(messages.empty());
        // Just the last message counts. It must report the run as aborted although the group's
        // state is complete.
        EXPECT_EQ((*messages.back()->value().dictionary())["State"].toString(), "Aborted");
        // Reuse starts clean.
        EXPECT_TRUE(group->reset());
        EXPECT_FALSE(group->hasException());
    }
}

TEST_F(AssetGroupFetch, NoExceptionHeld)
{
    auto group = makeGroup({});
    // Asking without a stored exception is allowed: the old code and text are replaced by 0 and a
    // fixed sentence, and nothing is thrown.
    IException out(5, "before");
    group->getException(out);
    EXPECT_EQ(out.code(), 0);
    EXPECT_EQ(out.message(), "No exception in AssetGroup, but exception called!");
}

TEST_F(AssetGroupFetch, ThrowingDoneListenersAreLogged)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string line;
        int level;
    };
    const std::vector<Case> cases = {
        {"IException", [] { throw IException(9, "listener broke"); }, "While notifying listeners, Caught ",
         LogLevel::Error},
        {"anything else", [] { throw 1.5; }, "While notifying listeners, Caught Unknown Exception", LogLevel::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("Download");
        // A group without files still runs, completes and sends "done", which is all this test
        // needs.
        auto group = makeGroup({});
        DoneWatch thrower(*group, [&](AssetGroup&, int) { c.thrower(); });
        DoneWatch after(*group);
        // Uses a further watch of its own. That it sees "done" shows that an exception in one
        // listener does not keep the notification from the others.
        ASSERT_TRUE(runToDone(group, c.name));
        EXPECT_EQ(group->state(), AssetGroupRunState::Complete);
        EXPECT_TRUE(loggedAt(*log, c.line, c.level));
    }
}

TEST_F(AssetGroupFetch, ProgressOnlyWhenTurnedOn)
{
    m_sourceFiles->put("p1", 1, dataFile("p1"));
    m_sourceFiles->put("p2", 1, dataFile("p2"));
    auto quiet = makeGroup({"p1"});
    EXPECT_FALSE(quiet->reportProgress());
    // While reporting is off, the call answers false and, as the empty message list below shows,
    // posts nothing.
    EXPECT_FALSE(quiet->addProgress(1, 10));
    ASSERT_TRUE(runToDone(quiet, "quiet"));
    ThreadMessageList messages;
    ThreadMessageDispatcher::instance().takeAll(messages);
    EXPECT_TRUE(messages.empty());

    // "p1" is local by now: two files to count, of which the source stores one.
    auto loud = makeGroup({"p1", "p2", "p3"});
    loud->setReportProgress(true, "Lesson");
    ASSERT_TRUE(runToDone(loud, "loud"));
    ThreadMessageDispatcher::instance().takeAll(messages);
    struct Row {
        const char* state;
        int total;
        int current;
        const char* bytes;
    };
    // The total is 2, for "p2" and "p3", since "p1" is already local. The source stores one of
    // them and reports 100 bytes for it. "p3" fails, yet the last message says complete, because a
    // missing file does not abort a run.
    const std::vector<Row> rows = {{"Update", 2, 1, "100"}, {"Complete", 2, 1, "100"}};
    // Fatal on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(messages.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].state);
        EXPECT_EQ(messages[i]->source(), atom("AssetGroup"));
        EXPECT_EQ(messages[i]->name(), atom("Progress"));
        VDictionary& d = *messages[i]->value().dictionary();
        EXPECT_EQ(d["Name"].toString(), "Lesson");
        EXPECT_EQ(d["State"].toString(), rows[i].state);
        EXPECT_EQ(d["TotalFiles"].toInt(), rows[i].total);
        EXPECT_EQ(d["CurrentFiles"].toInt(), rows[i].current);
        EXPECT_EQ(d["CurrentBytes"].toString(), rows[i].bytes);
    }
}

// ---- Sharing files between running groups

class AssetGroupSharing : public AssetGroupTest {};

TEST_F(AssetGroupSharing, TheLaterGroupWaitsAndTakesTheFileFromTheLocalStore)
{
    m_sourceFiles->put("shared.dat", 1, dataFile("shared"));
    m_sourceFiles->put("own.dat", 1, dataFile("own"));
    auto first = makeGroup({"shared.dat"});
    auto second = makeGroup({"shared.dat", "own.dat"});
    DoneWatch firstDone(*first);
    DoneWatch secondDone(*second);
    m_source->hold(first.get());
    first->post(policy("first"));
    // The first group is known to be fetching the file before the second is posted, so which of
    // them has to wait is not left to chance.
    ASSERT_TRUE(m_source->waitUntilHeld(first.get()));
    second->post(policy("second"));
    ASSERT_TRUE(eventually([&] { return second->deferred().size() == 1; }));
    // A group with a deferred file is not done, even if its other files could be fetched at once.
    EXPECT_EQ(secondDone.count(), 0);
    m_source->release(first.get());
    ASSERT_TRUE(firstDone.waitFor(1));
    ASSERT_TRUE(secondDone.waitFor(1));
    EXPECT_EQ(second->state(), AssetGroupRunState::Complete);
    EXPECT_TRUE(second->failed().empty());
    EXPECT_TRUE(second->deferred().empty());
    // The budget starts at 2, and the one wait has used up 1.
    EXPECT_EQ(second->deferBudget(), 1);
    // One request for two groups: the second took the file from the local store after the first
    // had put it there.
    EXPECT_EQ(m_source->timesAsked("shared.dat"), 1);
    EXPECT_FALSE(m_source->askedBy(second.get(), "shared.dat"));
    EXPECT_TRUE(m_source->askedBy(second.get(), "own.dat"));
    EXPECT_TRUE(isLocal("shared.dat"));
    EXPECT_EQ(AssetGroup::inFlightCount(), 0u);
}

TEST_F(AssetGroupSharing, WithoutABudgetAGroupFetchesItself)
{
    m_sourceFiles->put("shared.dat", 1, dataFile("shared"));
    auto first = makeGroup({"shared.dat"});
    auto second = makeGroup({"shared.dat"});
    // With nothing left to spend, the group may not wait for others and asks the source itself.
    second->setDeferBudget(0);
    DoneWatch firstDone(*first);
    m_source->hold(first.get());
    first->post(policy("first"));
    ASSERT_TRUE(m_source->waitUntilHeld(first.get()));
    // Completes while the first group is still held, which could not happen if it were waiting for
    // it.
    ASSERT_TRUE(runToDone(second, "second"));
    EXPECT_TRUE(m_source->askedBy(second.get(), "shared.dat"));
    EXPECT_TRUE(second->failed().empty());
    m_source->release(first.get());
    ASSERT_TRUE(firstDone.waitFor(1));
    // The price of not waiting: both groups asked for the same file.
    EXPECT_EQ(m_source->timesAsked("shared.dat"), 2);
}

TEST_F(AssetGroupSharing, AfterTwoDeferralsAGroupFetchesRegardless)
{
    m_sourceFiles->put("x.dat", 1, dataFile("x"));
    // Three groups fetch "x.dat" in turn, each held in the source and none of them
    // getting it; the last two never wait for others.
    std::vector<CountedPointer<AssetGroup>> holders = {makeGroup({"x.dat"}), makeGroup({"x.dat"}),
                                                       makeGroup({"x.dat"})};
    std::vector<std::unique_ptr<DoneWatch>> holderDone;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0)
            holders[i]->setDeferBudget(0);
        // The later holders have no budget, so each of them goes to the source at once and does
        // not queue up behind the first.
        m_source->hold(holders[i].get());
        m_source->supplyNothingTo(holders[i].get());
        holderDone.push_back(std::make_unique<DoneWatch>(*holders[i]));
    }
    auto waiter = makeGroup({"x.dat"});
    DoneWatch waiterDone(*waiter);
    holders[0]->post(policy("h0"));
    ASSERT_TRUE(m_source->waitUntilHeld(holders[0].get()));
    holders[1]->post(policy("h1"));
    ASSERT_TRUE(m_source->waitUntilHeld(holders[1].get()));

    waiter->post(policy("waiter"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Waiting for the first registered holder, then for the second.
        ASSERT_TRUE(eventually([&] { return waiter->deferred().size() == 1 && waiter->deferBudget() == 2 - round; }));
        if (round == 1) {
            // A third holder is fetching when the waiter's budget runs out.
            holders[2]->post(policy("h2"));
            ASSERT_TRUE(m_source->waitUntilHeld(holders[2].get()));
        }
        // The holder goes on, gets nothing and ends, so the file is still missing when the waiter
        // takes it back. The next holder is then already fetching it, and the waiter has to decide
        // again.
        m_source->release(holders[round].get());
        ASSERT_TRUE(holderDone[round]->waitFor(1));
    }
    // The third holder is still held here. The waiter finishes all the same, so it fetched the
    // file itself once its budget was used up.
    ASSERT_TRUE(waiterDone.waitFor(1));
    EXPECT_EQ(waiter->deferBudget(), 0);
    EXPECT_TRUE(m_source->askedBy(waiter.get(), "x.dat"));
    EXPECT_TRUE(waiter->failed().empty());
    EXPECT_EQ(waiter->state(), AssetGroupRunState::Complete);
    m_source->release(holders[2].get());
    ASSERT_TRUE(holderDone[2]->waitFor(1));
}

TEST_F(AssetGroupSharing, TwoGroupsNeverWaitForEachOther)
{
    m_sourceFiles->put("a.dat", 1, dataFile("a"));
    // "b.dat" is not in the source at all, so whoever fetches it ends with it failed. That makes
    // it visible who really tried.
    auto blocker = makeGroup({"b.dat"});
    auto first = makeGroup({"a.dat", "b.dat"});
    auto second = makeGroup({"a.dat", "b.dat"});
    DoneWatch blockerDone(*blocker);
    DoneWatch firstDone(*first);
    DoneWatch secondDone(*second);
    // All three are held from the start, so the test decides step by step who goes on.
    for (const auto& group : {blocker, first, second})
        m_source->hold(group.get());
    m_source->supplyNothingTo(blocker.get());
    // The first leaves "b" to the blocker and fetches "a".
    blocker->post(policy("blocker"));
    ASSERT_TRUE(m_source->waitUntilHeld(blocker.get()));
    first->post(policy("first"));
    // At this point the first group is fetching "a.dat" and has put "b.dat" off because the
    // blocker holds it.
    ASSERT_TRUE(m_source->waitUntilHeld(first.get()));
    m_source->release(blocker.get());
    ASSERT_TRUE(blockerDone.waitFor(1));
    // The second leaves "a" to the first and fetches "b".
    second->post(policy("second"));
    ASSERT_TRUE(m_source->waitUntilHeld(second.get()));
    EXPECT_EQ(namesOf(second->deferred()), std::vector<std::string>{"a.dat"});
    // The first takes "b" back while the second is fetching it, and the second
    // waits for the first: the first must fetch "b" itself.
    m_source->release(first.get());
    // Would time out if the first group now waited for the second, which is held in the source and
    // itself waits for the first.
    ASSERT_TRUE(firstDone.waitFor(1));
    EXPECT_TRUE(m_source->askedBy(first.get(), "b.dat"));
    EXPECT_EQ(namesOf(first->failed()), std::vector<std::string>{"b.dat"});
    m_source->release(second.get());
    ASSERT_TRUE(secondDone.waitFor(1));
    // Once the first group has ended, the second finds "a.dat" in the local store, so "b.dat"
    // alone is left as failed.
    EXPECT_EQ(namesOf(second->failed()), std::vector<std::string>{"b.dat"});
    EXPECT_TRUE(isLocal("a.dat"));
}

// ---- Stop

class AssetGroupStop : public AssetGroupTest {};

TEST_F(AssetGroupStop, StopDuringABlockedFetchReturnsOnceTheRunEnded)
{
    m_sourceFiles->put("slow.dat", 1, dataFile("slow"));
    auto group = makeGroup({"slow.dat"});
    DoneWatch watch(*group);
    m_source->hold(group.get());
    group->post(policy("blocked"));
    ASSERT_TRUE(m_source->waitUntilHeld(group.get()));
    EXPECT_EQ(group->state(), AssetGroupRunState::Processing);
    // Nobody releases the hold before this, so the interruption alone has to free the blocked
    // pre-load. Running it with a time limit turns a hang into a failed test.
    ASSERT_TRUE(finishesWithin([&] { group->stop(); }));
    EXPECT_EQ(group->state(), AssetGroupRunState::Open);
    // A stopped run reports open in its single "done", where a finished one would report complete.
    EXPECT_EQ(watch.states(), std::vector<AssetGroupRunState>{AssetGroupRunState::Open});
    EXPECT_EQ(watch.interrupts(), 1);
    EXPECT_EQ(AssetGroup::inFlightCount(), 0u);
    // Open again: it takes files and runs anew.
    m_source->release(group.get());
    EXPECT_TRUE(group->addFile("more.dat", 1));
    // Posted on the same policy as before, which must be free again after the stop.
    EXPECT_TRUE(group->post(m_policies.back()));
    ASSERT_TRUE(watch.waitFor(2));
    // "more.dat" is not in the source and ends up failed, but a failed file does not keep the
    // group from completing.
    EXPECT_EQ(group->state(), AssetGroupRunState::Complete);
    EXPECT_TRUE(isLocal("slow.dat"));
}

TEST_F(AssetGroupStop, StopWhileWaitingForAnotherGroup)
{
    m_sourceFiles->put("shared.dat", 1, dataFile("shared"));
    auto first = makeGroup({"shared.dat"});
    auto second = makeGroup({"shared.dat"});
    DoneWatch firstDone(*first);
    m_source->hold(first.get());
    first->post(policy("first"));
    ASSERT_TRUE(m_source->waitUntilHeld(first.get()));
    second->post(policy("second"));
    ASSERT_TRUE(eventually([&] { return second->deferred().size() == 1; }));
    // The second group is not in the source here but waiting for the first, so stop has to end
    // that wait as well, without help from the first.
    ASSERT_TRUE(finishesWithin([&] { second->stop(); }));
    EXPECT_EQ(second->state(), AssetGroupRunState::Open);
    // Stopping the group that waits must not disturb the one it waits for.
    EXPECT_EQ(first->state(), AssetGroupRunState::Processing);
    m_source->release(first.get());
    ASSERT_TRUE(firstDone.waitFor(1));
    EXPECT_EQ(first->state(), AssetGroupRunState::Complete);
    EXPECT_TRUE(second->reset());
    // The file it was waiting for may still be listed after the stop, and reset has to drop that
    // as well.
    EXPECT_TRUE(second->deferred().empty());
}

// ---- One file now

class FetchFile : public AssetGroupTest {};

TEST_F(FetchFile, OneFileOnTheCallersThread)
{
    // An empty string for the local or source bytes means that no file is put there, and an empty
    // result means that no complete local file remains.
    struct Case {
        const char* name;
        std::string local;  // bytes of a local copy, or none
        std::string source; // bytes in the source, or none
        bool answer;
        std::string after; // local bytes afterwards
    };
    // A local copy that is damaged counts as missing and is replaced from the source. If the
    // source has junk as well, the answer is false and neither version stays in the local store.
    const std::vector<Case> cases = {
        {"already local", dataFile("l"), "", true, dataFile("l")},
        {"from the source", "", dataFile("s"), true, dataFile("s")},
        {"nowhere", "", "", false, ""},
        {"damaged local copy", "junk-not-a-file", dataFile("good"), true, dataFile("good")},
        {"damaged everywhere", "junk-not-a-file", "more-junk", false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a file name of its own, so copies stored by earlier rows do not count.
        const TWString name = "fetch" + std::to_string(++n) + ".dat";
        if (!c.local.empty())
            putLocal(name, c.local);
        if (!c.source.empty())
            m_sourceFiles->put(name, 1, c.source);
        // A default thread id equals that of no running thread, so it stands for "the source was
        // not asked".
        std::thread::id askedOn;
        // Here the hook does not throw. It notes the thread and returns, and the pre-load then
        // carries on normally.
        m_source->setThrow([&] { askedOn = std::this_thread::get_id(); });
        EXPECT_EQ(AssetGroup::fetchFile(FileRef(name, 1)), c.answer);
        // The hook refers to a local variable of this round, so it must be gone before the round
        // ends.
        m_source->setThrow(nullptr);
        EXPECT_EQ(localContents(name), c.after);
        // The source is asked only for what the local store lacks, on the caller's thread.
        EXPECT_EQ(askedOn, c.local == dataFile("l") ? std::thread::id() : std::this_thread::get_id());
    }
}

} // namespace
