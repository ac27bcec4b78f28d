/*
 * Tests how stub graph definitions are loaded, in the background through works on the "defer"
 * policy or at once on the calling thread. The factory keeps static tables of requested works and
 * retrieved definitions, which is why the fixture clears them around each test. A scripted loader
 * decides per oid whether a load succeeds, fails or throws, and records who asked and on which
 * thread. Where the order of events matters, a test pauses the policy, queues its requests, lets a
 * thread start waiting and only then resumes, instead of relying on timing.
 */
#include "GraphTestSupport.h"
#include "activity/DeferralWork.h"
#include "foundation/ThreadManager.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace ActivityTest {

namespace {

// Loads what the test scripts per oid: a definition named "Loaded <oid>" (the default),
// a failure or an exception. An oid on hold blocks its load until released.
class ScriptedLoader : public IAGDeferredLoader {
public:
    enum Outcome { Load, Fail, Throw };

    // Records the call first and only then waits out a hold, so a test can see that a load has
    // begun while it is still blocked. The outcome is looked up after the hold ends.
    bool LoadDeferred(std::int32_t userOid, std::int32_t oid,
                      CountedPointer<IActivityGraphDefinition>& definition) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        loads.push_back(oid);
        users.push_back(userOid);
        threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        // Waiting gives up the mutex, so hold, release and loadsSoFar can still be called while a
        // load is blocked here.
        m_changed.wait(lock, [&] { return held.count(oid) == 0; });
        const auto it = outcomes.find(oid);
        const Outcome outcome = it == outcomes.end() ? Load : it->second;
        if (outcome == Throw)
            throw IException(77, "the cache is unreachable");
        if (outcome == Fail)
            return false;
        // For oid 81 this gives a definition "Loaded 81" with a start point "in" that leads to an
        // activity "Inside 81".
        definition = makeGraphDefinition(("Loaded " + std::to_string(oid)).c_str(), oid);
        addStart(*definition, "in", makeActivity(("Inside " + std::to_string(oid)).c_str()));
        return true;
    }
    void hold(std::int32_t oid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.insert(oid);
    }
    void release(std::int32_t oid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.erase(oid);
        // Held loads and waitForLoads share one condition variable, so all waiters are woken and
        // each checks its own condition.
        m_changed.notify_all();
    }
    // Counts loads that have begun, not ones that have ended. A load on hold is already included.
    void waitForLoads(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return loads.size() >= n; });
    }
    std::vector<std::int32_t> loadsSoFar()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return loads;
    }

    // Tests touch these fields directly, without the mutex, which is only sound while no load is
    // running. During a load, loadsSoFar is the way to read the list.
    std::map<std::int32_t, Outcome> outcomes;
    std::vector<std::int32_t> loads;
    std::vector<std::int32_t> users;
    std::vector<std::thread::id> threads;
    // Installs this object as the deferred loader as part of its construction, so declaring one in
    // a test is enough.
    ScopedInstall<IAGDeferredLoader*> installed{&setAGDeferredLoader, this};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::int32_t> held;
};

// Every test starts and ends with empty tables and no "defer" policy.
struct Deferral : ::testing::Test {
    void SetUp() override { IActivityGraphDefinitionFactory::ClearCachedDeferrals(); }
    void TearDown() override { IActivityGraphDefinitionFactory::ClearCachedDeferrals(); }

    // The node "Unit" gets a stub definition named "UnitDef" with the given oid, so it starts out
    // deferred.
    static CountedPointer<IActivityGraph> stubNode(const char* name, std::int32_t oid)
    {
        return makeGraph(name, makeStub((std::string(name) + "Def").c_str(), oid));
    }
    static void pauseDefer() { ThreadManager::getPolicy("defer")->pause(); }
    // The node's load, queued on the paused "defer" policy.
    static CountedPointer<DeferralWork> queuePaused(const CountedPointer<IActivityGraph>& node, std::int32_t oid)
    {
        // The pause has to come before the request. Otherwise the work could run and leave the
        // table before it is looked up, and the caller would get null.
        pauseDefer();
        IActivityGraphDefinitionFactory::RequestDeferred(oid, node);
        return IActivityGraphDefinitionFactory::requestedWork(oid);
    }
    static void resumeDefer() { ThreadManager::getPolicy("defer")->resume(); }
    // Until a thread waits on the work (it does so only after raising it).
    static void waitForWaiter(const CountedPointer<DeferralWork>& work)
    {
        // Spins without a time limit, so a test hangs here if no thread ever comes to wait on the
        // work.
        while (work->waiters() == 0)
            std::this_thread::yield();
    }
};

} // namespace

// --- DeferralWork ---

using DeferralWork = Deferral;

// A failure, an exception and an absent loader all end the work as Failed and leave the node
// deferred. In every case the work leaves the requested table, and only a successful load puts a
// definition into the retrieved one.
TEST_F(DeferralWork, OutcomesOfALoad)
{
    struct Case {
        const char* name;
        ScriptedLoader::Outcome outcome;
        bool installLoader;
        std::int32_t state;
        bool deferredAfter;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"loaded", ScriptedLoader::Load, true, TW::DeferralWork::Loaded, false,
         "Finished loading deferred definition with oid = 81, name = Loaded 81", "status:true"},
        {"failed", ScriptedLoader::Fail, true, TW::DeferralWork::Failed, true,
         "Error loading deferred definition with oid = 81!", "status:false"},
        {"thrown", ScriptedLoader::Throw, true, TW::DeferralWork::Failed, true, "Caught ", "status:false"},
        {"no loader yet", ScriptedLoader::Load, false, TW::DeferralWork::Failed, true,
         "Error loading deferred definition with oid = 81!", "status:false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use oid 81, so without this the definition loaded by the first would be handed
        // to the later ones.
        IActivityGraphDefinitionFactory::ClearCachedDeferrals();
        std::unique_ptr<ScriptedLoader> loader;
        if (c.installLoader) {
            loader = std::make_unique<ScriptedLoader>();
            loader->outcomes[81] = c.outcome;
        }
        SuperMessages messages;
        TWTest::LogCapture log;
        auto node = stubNode("Unit", 81);
        node->SetUserOid(7);
        // The type is qualified because plain DeferralWork names the test fixture from here on.
        const CountedPointer<TW::DeferralWork> work = queuePaused(node, 81);
        ASSERT_TRUE(work);
        resumeDefer();
        work->waitUntilEnded();
        EXPECT_EQ(work->state(), c.state);
        EXPECT_EQ(node->IsDeferred(), c.deferredAfter);
        EXPECT_FALSE(IActivityGraphDefinitionFactory::requestedWork(81));
        EXPECT_EQ(static_cast<bool>(IActivityGraphDefinitionFactory::retrievedDefinition(81)), !c.deferredAfter);
        EXPECT_TRUE(log->contains("Loading deferred definition UnitDef"));
        EXPECT_TRUE(log->contains(c.line));
        if (loader) {
            // The loader is given the user oid set on the node, and it runs on a thread of the
            // policy rather than on this one.
            EXPECT_EQ(loader->users, (std::vector<std::int32_t>{7}));
            EXPECT_NE(loader->threads[0], std::this_thread::get_id());
        }
        if (!c.deferredAfter) {
            EXPECT_EQ(node->GetDefinitionName().std(), "Loaded 81");
        }
        // The message comes once the work has ended.
        const std::vector<std::string> posted = messages.take();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NE(posted[0].find("LoadDef"), std::string::npos);
        EXPECT_NE(posted[0].find("oid:81"), std::string::npos);
        EXPECT_NE(posted[0].find(c.message), std::string::npos);
    }
}

// A queued work checks its node again when it finally runs. If the node has a definition by then,
// the loader is not called and that definition stays.
TEST_F(DeferralWork, WorkThatFindsItsGraphLoadedEndsWithThree)
{
    ScriptedLoader loader;
    TWTest::LogCapture log;
    auto node = stubNode("Unit", 83);
    const CountedPointer<TW::DeferralWork> work = queuePaused(node, 83);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->state(), TW::DeferralWork::Queued);
    // Someone else brought it local meanwhile.
    auto loaded = makeGraphDefinition("Elsewhere", 83);
    node->TakeDefinition(loaded);
    // The request finds the work still queued for 83 and waits on it, even though the node already
    // has its definition.
    std::thread waiter([&] { IActivityGraphDefinitionFactory::RequestImmediate(83, node); });
    waitForWaiter(work);
    resumeDefer();
    waiter.join();
    EXPECT_EQ(work->state(), TW::DeferralWork::NotNeeded);
    EXPECT_TRUE(loader.loadsSoFar().empty());
    EXPECT_EQ(node->GetDefinition().get(), loaded.get());
    EXPECT_TRUE(log->contains("Problem averted! Will not try to continue LoadDeferred process because another "
                              "thread has already loaded it."));
    EXPECT_FALSE(IActivityGraphDefinitionFactory::requestedWork(83));
}

// Calls start directly on this thread, with a work that was never entered in the requested table,
// to reach the checks made before a load.
TEST_F(DeferralWork, StartedOutsideTheTables)
{
    ScriptedLoader loader;
    struct Case {
        const char* name;
        bool graphNode;
        bool retrieved;
        std::int32_t state;
    };
    // Without a node the work fails. With a node but no request entry it ends as not needed and
    // the node stays deferred. With a definition already retrieved, the node takes that one and
    // the work counts as loaded.
    const Case cases[] = {
        {"no graph node", false, false, TW::DeferralWork::Failed},
        {"no longer requested", true, false, TW::DeferralWork::NotNeeded},
        {"retrieved meanwhile", true, true, TW::DeferralWork::Loaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IActivityGraphDefinitionFactory::ClearCachedDeferrals();
        // Loads 90 through another node, which fills the retrieved table. This is the single load
        // counted at the end, so none of the works started below called the loader.
        if (c.retrieved)
            IActivityGraphDefinitionFactory::RequestImmediate(90, stubNode("First", 90));
        auto node = stubNode("Unit", 90);
        auto work = makeCounted<TW::DeferralWork>(90, c.graphNode ? node : CountedPointer<IActivityGraph>());
        work->start();
        EXPECT_EQ(work->state(), c.state);
        EXPECT_EQ(node->IsDeferred(), !c.retrieved);
        // A second start does nothing.
        work->start();
        EXPECT_EQ(work->state(), c.state);
    }
    EXPECT_EQ(loader.loadsSoFar(), (std::vector<std::int32_t>{90}));
}

// --- The factory ---

using DeferralFactory = Deferral;

// An oid is loaded once however many nodes ask for it. A request during the load joins the pending
// work, and one after it takes the retrieved definition.
TEST_F(DeferralFactory, TwoNodesSharingAnOidLoadOnce)
{
    ScriptedLoader loader;
    pauseDefer();
    auto first = stubNode("First", 81);
    auto second = stubNode("Second", 81);
    IActivityGraphDefinitionFactory::RequestDeferred(81, first);
    const CountedPointer<TW::DeferralWork> work = IActivityGraphDefinitionFactory::requestedWork(81);
    // The second request must not replace the entry, so the table still holds the same work object
    // afterwards.
    IActivityGraphDefinitionFactory::RequestDeferred(81, second);
    EXPECT_EQ(IActivityGraphDefinitionFactory::requestedWork(81).get(), work.get());
    resumeDefer();
    work->waitUntilEnded();
    EXPECT_EQ(work->state(), TW::DeferralWork::Loaded);
    EXPECT_FALSE(first->IsDeferred());
    // The second keeps its stub until it is needed; then it takes the loaded one.
    EXPECT_TRUE(second->IsDeferred());
    second->bringLocal(true);
    EXPECT_FALSE(second->IsDeferred());
    EXPECT_EQ(second->GetDefinition().get(), first->GetDefinition().get());
    auto third = stubNode("Third", 81);
    // With 81 already retrieved, even a deferred request hands over the definition at once, with
    // nothing to wait for.
    IActivityGraphDefinitionFactory::RequestDeferred(81, third);
    EXPECT_EQ(third->GetDefinition().get(), first->GetDefinition().get());
    EXPECT_EQ(loader.loadsSoFar(), (std::vector<std::int32_t>{81}));
}

// An immediate request for an oid that is already queued does not load it a second time. It moves
// the queued work forward and waits for it.
TEST_F(DeferralFactory, ImmediateRequestOvertakesQueuedWorks)
{
    ScriptedLoader loader;
    pauseDefer();
    std::vector<CountedPointer<IActivityGraph>> nodes;
    for (std::int32_t oid : {2, 3, 4}) {
        nodes.push_back(stubNode(("N" + std::to_string(oid)).c_str(), oid));
        IActivityGraphDefinitionFactory::RequestDeferred(oid, nodes.back());
    }
    const CountedPointer<TW::DeferralWork> last = IActivityGraphDefinitionFactory::requestedWork(4);
    std::thread waiter([&] { IActivityGraphDefinitionFactory::RequestImmediate(4, nodes[2]); });
    // The work is raised before its waiter is counted, so once this returns the queue already has
    // 4 in front and can be resumed.
    waitForWaiter(last);
    resumeDefer();
    waiter.join();
    // The waiter returned with its definition, loaded before the others.
    EXPECT_FALSE(nodes[2]->IsDeferred());
    // The waiter returns as soon as 4 is done, when 2 and 3 may not have begun, so the order is
    // read only after three loads were recorded.
    loader.waitForLoads(3);
    // The one worker may have taken 2 before the pause held it; 4 still goes before 3.
    const std::vector<std::int32_t> order = loader.loadsSoFar();
    ASSERT_EQ(order.size(), 3u);
    // Gives the position of an oid in the load order: in 2, 4, 3 it is 1 for 4 and 2 for 3.
    const auto at = [&](std::int32_t oid) { return std::find(order.begin(), order.end(), oid) - order.begin(); };
    EXPECT_LT(at(4), at(3));
    EXPECT_TRUE(order == (std::vector<std::int32_t>{4, 2, 3}) || order == (std::vector<std::int32_t>{2, 4, 3}));
}

// Clearing the tables has to end the works still queued, or a thread waiting on one would never
// return.
TEST_F(DeferralFactory, WaiterReleasedByClearCachedDeferrals)
{
    ScriptedLoader loader;
    TWTest::LogCapture log;
    auto node = stubNode("Unit", 85);
    const CountedPointer<TW::DeferralWork> work = queuePaused(node, 85);
    std::thread waiter([&] { IActivityGraphDefinitionFactory::RequestImmediate(85, node); });
    waitForWaiter(work);
    // The policy is still paused, so the work cannot have run. It is the clearing that ends it as
    // Failed and lets the waiter go.
    IActivityGraphDefinitionFactory::ClearCachedDeferrals();
    waiter.join();
    EXPECT_EQ(work->state(), TW::DeferralWork::Failed);
    EXPECT_TRUE(node->IsDeferred());
    EXPECT_TRUE(loader.loadsSoFar().empty());
    EXPECT_TRUE(log->contains("Unexpected condition: Waited for a deferral to be done, and it wasn't cached when "
                              "we finished waiting for oid = 85\n\tSo - there was probably an error loading from "
                              "the network."));
    for (const char* line : {"Clearing alreadyRequested.", "Clearing alreadyRetrieved.",
                             "Finished with ClearCachedDeferrals."})
        EXPECT_TRUE(log->contains(line)) << line;
    EXPECT_FALSE(IActivityGraphDefinitionFactory::requestedWork(85));
}

// Dropping the policy ends its queued works as Failed too. Unlike clearing the tables, it leaves
// the request entry behind.
TEST_F(DeferralFactory, WaiterReleasedWhenThePolicyGoes)
{
    ScriptedLoader loader;
    TWTest::LogCapture log;
    auto node = stubNode("Unit", 86);
    const CountedPointer<TW::DeferralWork> work = queuePaused(node, 86);
    std::thread waiter([&] { IActivityGraphDefinitionFactory::RequestImmediate(86, node); });
    waitForWaiter(work);
    // As at shutdown: the queued work is dropped with its policy, the tables stay.
    ThreadManager::ClearPolicy("defer");
    waiter.join();
    EXPECT_EQ(work->state(), TW::DeferralWork::Failed);
    EXPECT_TRUE(node->IsDeferred());
    EXPECT_TRUE(log->contains("Unexpected condition: Waited for a deferral to be done"));
    // The dead entry does not block a later request.
    IActivityGraphDefinitionFactory::RequestImmediate(86, node);
    EXPECT_FALSE(node->IsDeferred());
    EXPECT_EQ(loader.loadsSoFar(), (std::vector<std::int32_t>{86}));
}

// With no work pending, the request loads on the calling thread. A failure or an exception from
// the loader does not reach the caller, and the node simply stays deferred.
TEST_F(DeferralFactory, ImmediateWithoutPendingWorkLoadsOnTheCallingThread)
{
    ScriptedLoader loader;
    struct Case {
        const char* name;
        std::int32_t oid;
        ScriptedLoader::Outcome outcome;
        bool deferredAfter;
    };
    const Case cases[] = {
        {"loads", 91, ScriptedLoader::Load, false},
        {"fails", 92, ScriptedLoader::Fail, true},
        {"throws", 93, ScriptedLoader::Throw, true},
        {"oid 0 does nothing", 0, ScriptedLoader::Load, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loader.outcomes[c.oid] = c.outcome;
        auto node = stubNode("Unit", c.oid);
        IActivityGraphDefinitionFactory::RequestImmediate(c.oid, node);
        EXPECT_EQ(node->IsDeferred(), c.deferredAfter);
        EXPECT_EQ(static_cast<bool>(IActivityGraphDefinitionFactory::retrievedDefinition(c.oid)), !c.deferredAfter);
    }
    // Oid 0 is absent because the request returned before reaching the loader, although a
    // successful outcome was scripted for it.
    EXPECT_EQ(loader.loadsSoFar(), (std::vector<std::int32_t>{91, 92, 93}));
    for (const auto& thread : loader.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    // A node that is no longer deferred is not loaded again.
    auto loaded = makeGraph("Loaded", makeGraphDefinition("Here", 94));
    // The node has its definition already, so the count stays at 3 even though 94 was never
    // retrieved.
    IActivityGraphDefinitionFactory::RequestImmediate(94, loaded);
    EXPECT_EQ(loader.loadsSoFar().size(), 3u);
}

// When a definition arrives by another path during a load, the one that was there first stays, and
// the loaded one is neither given to the node nor kept in the retrieved table.
TEST_F(DeferralFactory, LoserOfARaceIsDropped)
{
    ScriptedLoader loader;
    // The hold is set before the thread starts, so the load is sure to block.
    loader.hold(95);
    auto node = stubNode("Unit", 95);
    std::thread loading([&] { IActivityGraphDefinitionFactory::RequestImmediate(95, node); });
    // Once the load is known to have begun, the definition taken below falls between its start and
    // its end.
    loader.waitForLoads(1);
    // Another path brings the definition local while the load runs.
    auto first = makeGraphDefinition("First", 95);
    node->TakeDefinition(first);
    loader.release(95);
    loading.join();
    EXPECT_EQ(node->GetDefinition().get(), first.get());
    EXPECT_FALSE(IActivityGraphDefinitionFactory::retrievedDefinition(95));
}

// Fetching a graph node whose definition is a stub also brings the definition in. The second
// argument decides how: 0 only queues the load, 1 waits until it is done.
TEST_F(DeferralFactory, GraphFetchBringsItsStubLocal)
{
    ScriptedLoader loader;
    RecordingSupervisors supervisors;
    auto rootDef = makeGraphDefinition("RootDef");
    auto node = stubNode("Unit", 96);
    addStart(*rootDef, "begin", node);
    supervisors.user->rootGraph = makeGraph("Root", rootDef);
    // Listing the nodes before the load matters, since the list must later grow to include what
    // the loaded definition contains.
    EXPECT_EQ(namesOf(rootDef->GetAllNodes()), (std::vector<std::string>{"begin", "Unit"}));
    // Predicting only asks for the background load.
    pauseDefer();
    // Returns true although the definition is not there yet. With the policy paused, the work
    // stays queued and the node stays deferred.
    EXPECT_TRUE(node->FetchData(*supervisors.user->data, 0));
    const CountedPointer<TW::DeferralWork> work = IActivityGraphDefinitionFactory::requestedWork(96);
    ASSERT_TRUE(work);
    EXPECT_TRUE(node->IsDeferred());
    // Waiting loads it (the queued work raised and waited for), then the root's caches
    // are rebuilt through all levels.
    loader.outcomes[96] = ScriptedLoader::Load;
    std::thread fetching([&] { node->FetchData(*supervisors.user->data, 1); });
    waitForWaiter(work);
    resumeDefer();
    fetching.join();
    EXPECT_FALSE(node->IsDeferred());
    // The two new names come from the scripted definition inside Unit, so the root's list now
    // reaches into the nested graph.
    EXPECT_EQ(namesOf(rootDef->GetAllNodes()), (std::vector<std::string>{"begin", "Unit", "in", "Inside 96"}));
    rootDef->ClearStartPoints();
}

} // namespace ActivityTest
