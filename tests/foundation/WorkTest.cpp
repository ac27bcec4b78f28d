#include "foundation/IAsyncWork.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/SystemInfo.h"
#include "foundation/Thread.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "support/TestLog.h"
#include "WaitHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;
using TWTest::finishesWithin;
using TWTest::LogCapture;

namespace {

// The order in which works ran, shared by the works of one test.
struct Trace {
    void add(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(id);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
    std::mutex mutex;
    std::vector<std::string> ids;
};

// Records its id on every run; a repeating one stops repeating after its runs.
class TraceWork : public Work {
public:
    TraceWork(Trace* trace, std::string id, int priority, int runs = 1)
        : Work(runs > 1, priority), m_trace(trace), m_id(std::move(id)), m_runsLeft(runs)
    {
    }
    void run() override
    {
        m_trace->add(m_id);
        if (--m_runsLeft <= 0)
            setRepeat(false);
    }

private:
    Trace* m_trace;
    std::string m_id;
    int m_runsLeft;
};

// Runs until released; honours a cancel request only when told to.
class GateWork : public Work {
public:
    explicit GateWork(bool honourCancel = false, int priority = 0) : Work(false, priority), m_honour(honourCancel) {}
    void run() override
    {
        thread.store(Thread::currentId());
        entered.store(true);
        while (!released.load()) {
            if (m_honour && cancelRequested())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sawCancel.store(cancelRequested());
        finished.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<std::int64_t> thread{0};

private:
    bool m_honour;
};

// A fresh registered pool that is cleared at the end of the scope.
template <class Policy = PoolThreadPolicy>
struct ScopedPool {
    ScopedPool(const char* name, int minimum, int maximum) : policy(Policy::create(minimum, maximum, 3, name)) {}
    ~ScopedPool() { ThreadManager::ClearPolicy(policy->name()); }
    Policy* operator->() { return policy.get(); }
    CountedPointer<Policy> policy;
};

void waitIdle(ThreadPolicy* policy)
{
    ASSERT_TRUE(eventually([&] { return policy->queuedCount() == 0 && policy->runningCount() == 0; }));
}

} // namespace

TEST(ThreadManager, PolicyTableGivesKindsSizesAndPriorities)
{
    struct Case {
        const char* name;
        const char* kind;
        int minimum;
        int maximum;
        int priority;
    };
    const int processors = static_cast<int>(std::max(1u, processorCount()));
    const Case cases[] = {
        {"free", "free", 0, 0, 3},        {"pool", "pool", 5, 5, 3},       {"fairpool", "fair", 5, 5, 3},
        {"AssetGroup", "pool", 1, 1, 3},  {"prediction", "pool", 1, 1, 2}, {"interrupts", "pool", 0, 2, 3},
        {"defer", "pool", 0, 1, 3},       {"PeerGroup", "pool", 1, 8, 3},  {"priority", "pool", 0, 1, 4},
        {"reaper", "pool", 1, 1, 2},      {"ASHttp", "pool", 0, 2, 3},     {"none", "none", 0, 0, 0},
        {"low", "fair", 0, processors, 2}, {"SomethingElse", "pool", 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(c.name);
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->name(), c.name);
        EXPECT_EQ(policy->kind(), c.kind);
        EXPECT_TRUE(ThreadManager::isRegistered(c.name));
        // The same object on every later request.
        EXPECT_EQ(ThreadManager::getPolicy(c.name).get(), policy.get());
        if (auto* pool = dynamic_cast<PoolThreadPolicy*>(policy.get())) {
            EXPECT_EQ(pool->minimumThreads(), c.minimum);
            EXPECT_EQ(pool->maximumThreads(), c.maximum);
            EXPECT_EQ(pool->priorityCode(), c.priority);
            // The minimum of workers start at once.
            EXPECT_EQ(pool->workerCount(), c.minimum);
        } else if (auto* free = dynamic_cast<FreeThreadPolicy*>(policy.get())) {
            EXPECT_EQ(free->priorityCode(), c.priority);
        } else {
            EXPECT_NE(dynamic_cast<NoneThreadPolicy*>(policy.get()), nullptr);
        }
    }
    EXPECT_EQ(ThreadManager::defaultPolicyName(), "free");
    EXPECT_EQ(ThreadManager::getPolicy("default").get(), ThreadManager::getPolicy("free").get());
    EXPECT_EQ(ThreadManager::getDefaultPolicy().get(), ThreadManager::getPolicy("free").get());
    for (const Case& c : cases)
        ThreadManager::ClearPolicy(c.name);
    for (const Case& c : cases)
        EXPECT_FALSE(ThreadManager::isRegistered(c.name));
}

TEST(ThreadPolicy, HigherPriorityFirstAndEqualPrioritiesInQueueOrder)
{
    ScopedPool<> pool("test.order", 1, 1);
    Trace trace;
    auto gate = makeCounted<GateWork>();
    pool->queueWork(gate);
    ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
    pool->queueWork(makeCounted<TraceWork>(&trace, "a5", 5));
    pool->queueWork(makeCounted<TraceWork>(&trace, "b5", 5));
    pool->queueWork(makeCounted<TraceWork>(&trace, "c6", 6));
    pool->queueWork(makeCounted<TraceWork>(&trace, "d1", 1));
    EXPECT_EQ(pool->queuedCount(), 4);
    // Queued work of a higher priority asked the running gate to give way.
    EXPECT_TRUE(gate->cancelRequested());
    gate->released.store(true);
    waitIdle(pool.policy.get());
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"c6", "a5", "b5", "d1"}));
}

TEST(ThreadPolicy, SetPriorityAndBoostReorderQueuedWork)
{
    ScopedPool<> pool("test.reorder", 1, 1);
    Trace trace;
    auto gate = makeCounted<GateWork>(false, 10);
    pool->queueWork(gate);
    ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
    auto a = makeCounted<TraceWork>(&trace, "a", 1);
    auto b = makeCounted<TraceWork>(&trace, "b", 2);
    auto c = makeCounted<TraceWork>(&trace, "c", 3);
    pool->queueWork(a);
    pool->queueWork(b);
    pool->queueWork(c);
    pool->setPriority(a.get(), 5);
    EXPECT_EQ(a->priority(), 5);
    EXPECT_EQ(pool->highestRunningPriority(), 10);
    pool->boost(b.get());
    EXPECT_EQ(b->priority(), 11);
    gate->released.store(true);
    waitIdle(pool.policy.get());
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(ThreadPolicy, FairPoolRotatesRepeatingWorksAndPlainPoolKeepsTheFirst)
{
    struct Case {
        bool fair;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, {"A", "B", "A", "B", "A", "B"}},
        {false, {"A", "A", "A", "B", "B", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fair ? "fair" : "pool");
        CountedPointer<PoolThreadPolicy> policy =
            c.fair ? CountedPointer<PoolThreadPolicy>(FairThreadPolicy::create(1, 3, "test.rotation"))
                   : PoolThreadPolicy::create(1, 3, "test.rotation");
        Trace trace;
        // Paused: the first work is taken but not run until the second is queued.
        policy->pause();
        policy->queueWork(makeCounted<TraceWork>(&trace, "A", 0, 3));
        ASSERT_TRUE(eventually([&] { return policy->runningCount() == 1; }));
        policy->queueWork(makeCounted<TraceWork>(&trace, "B", 0, 3));
        EXPECT_TRUE(trace.get().empty());
        policy->resume();
        waitIdle(policy.get());
        EXPECT_EQ(trace.get(), c.expected);
        ThreadManager::ClearPolicy("test.rotation");
    }
}

TEST(ThreadPolicy, RepeatingWorkOnAPlainPoolGivesWayToAHigherPriority)
{
    ScopedPool<> pool("test.giveway", 1, 1);
    Trace trace;
    struct Spinner : Work {
        Spinner(Trace* t) : Work(true, 0), trace(t) {}
        void run() override
        {
            if (runs++ == 0)
                trace->add("spin");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop.load())
                setRepeat(false);
        }
        Trace* trace;
        int runs = 0;
        std::atomic<bool> stop{false};
    };
    auto spinner = makeCounted<Spinner>(&trace);
    pool->queueWork(spinner);
    ASSERT_TRUE(eventually([&] { return !trace.get().empty(); }));
    pool->queueWork(makeCounted<TraceWork>(&trace, "urgent", 1));
    ASSERT_TRUE(eventually([&] { return trace.get().size() == 2; }));
    EXPECT_EQ(trace.get()[1], "urgent");
    spinner->stop.store(true);
    waitIdle(pool.policy.get());
}

TEST(ThreadPolicy, PoolWithoutMinimumHasAThreadOnlyWhileItHasWork)
{
    SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("defer");
    auto* pool = dynamic_cast<PoolThreadPolicy*>(policy.get());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->workerCount(), 0);
    auto gate = makeCounted<GateWork>();
    pool->queueWork(gate);
    ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
    EXPECT_EQ(pool->workerCount(), 1);
    gate->released.store(true);
    EXPECT_TRUE(eventually([&] { return pool->workerCount() == 0; }));
    ThreadManager::ClearPolicy("defer");
}

TEST(ThreadPolicy, ThreadCountsCanBeChanged)
{
    ScopedPool<> pool("test.counts", 1, 1);
    EXPECT_EQ(pool->workerCount(), 1);
    pool->setThreadCounts(3, 4);
    EXPECT_EQ(pool->workerCount(), 3);
    pool->setThreadCount(1);
    EXPECT_TRUE(eventually([&] { return pool->workerCount() == 1; }));
    Trace trace;
    pool->queueWork(makeCounted<TraceWork>(&trace, "still works", 0));
    waitIdle(pool.policy.get());
    EXPECT_EQ(trace.get().size(), 1u);
}

TEST(ThreadPolicy, PausedPolicyRunsNothingUntilResumed)
{
    ScopedPool<> pool("test.pause", 1, 1);
    Trace trace;
    pool->pause();
    EXPECT_TRUE(pool->paused());
    pool->queueWork(makeCounted<TraceWork>(&trace, "x", 0));
    // Taken by the worker, which waits before the run.
    ASSERT_TRUE(eventually([&] { return pool->runningCount() == 1; }));
    EXPECT_TRUE(trace.get().empty());
    pool->resume();
    waitIdle(pool.policy.get());
    EXPECT_EQ(trace.get().size(), 1u);
}

TEST(ThreadPolicy, FreePolicyRunsEachWorkOnANewThreadAndNoneOnTheCaller)
{
    SmartPointer<ThreadPolicy> free = ThreadManager::getPolicy("free");
    std::vector<CountedPointer<GateWork>> gates;
    for (int i = 0; i < 3; ++i) {
        gates.push_back(makeCounted<GateWork>());
        free->queueWork(gates.back());
    }
    // All three run at once, each on a thread of its own.
    std::set<std::int64_t> threads;
    for (auto& g : gates) {
        ASSERT_TRUE(eventually([&] { return g->entered.load(); }));
        threads.insert(g->thread.load());
    }
    EXPECT_EQ(free->runningCount(), 3);
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads.count(Thread::currentId()), 0u);
    for (auto& g : gates)
        g->released.store(true);
    EXPECT_TRUE(free->waitUntilIdle(20));

    std::int64_t ranOn = 0;
    ThreadManager::getPolicy("none")->queueWork(makeBackgroundWork("here", [&] { ranOn = Thread::currentId(); }));
    EXPECT_EQ(ranOn, Thread::currentId());
}

TEST(ThreadPolicy, WorkQueuedOnAClearedPolicyNeverRuns)
{
    for (const char* name : {"test.cleared", "free", "none"}) {
        SCOPED_TRACE(name);
        SmartPointer<ThreadPolicy> kept = ThreadManager::getPolicy(name);
        ThreadManager::ClearPolicy(name);
        EXPECT_FALSE(ThreadManager::isRegistered(name));
        std::atomic<int> runs{0};
        kept->queueWork(makeBackgroundWork("late", [&] { ++runs; }));
        EXPECT_EQ(kept->runningCount(), 0);
        if (auto* pool = dynamic_cast<PoolThreadPolicy*>(kept.get())) {
            // Queued, with no worker to take it.
            EXPECT_EQ(pool->queuedCount(), 1);
            EXPECT_EQ(pool->workerCount(), 0);
        }
        EXPECT_EQ(runs.load(), 0);
        // A later request makes a fresh policy.
        SmartPointer<ThreadPolicy> fresh = ThreadManager::getPolicy(name);
        EXPECT_NE(fresh.get(), kept.get());
        EXPECT_FALSE(fresh->shuttingDown());
        ThreadManager::ClearPolicy(name);
    }
}

TEST(ThreadManager, ClearPolicyAndShutdownAreBounded)
{
    LogCapture log;
    const int stopWait = ThreadManager::stopWaitSeconds();
    ThreadManager::setStopWaitSeconds(1);
    // One running work honours the cancel request; the other never ends by itself.
    auto polite = makeCounted<GateWork>(true);
    auto stuck = makeCounted<GateWork>(false);
    ThreadManager::getPolicy("test.polite")->queueWork(polite);
    ThreadManager::getPolicy("test.stuck")->queueWork(stuck);
    ASSERT_TRUE(eventually([&] { return polite->entered.load() && stuck->entered.load(); }));

    ASSERT_TRUE(finishesWithin([] { ThreadManager::ClearPolicy("test.polite"); }));
    EXPECT_TRUE(polite->finished.load());
    EXPECT_TRUE(polite->sawCancel.load());
    EXPECT_TRUE(log->contains("Clearing Thread Policy (test.polite)"));
    EXPECT_TRUE(log->contains("Clearing Complete for Thread Policy (test.polite)"));

    // Bounded: it gives the stuck work its second and goes on (the wait's bound is one a
    // machine ten times slower meets, not a time goal).
    ASSERT_TRUE(finishesWithin([] { ThreadManager::Shutdown(); }));
    EXPECT_TRUE(ThreadManager::policyNames().empty());
    EXPECT_FALSE(stuck->finished.load());
    EXPECT_TRUE(stuck->cancelRequested());
    EXPECT_TRUE(log->contains("Shutting Down Thread Policy (test.stuck)"));
    EXPECT_TRUE(log->contains("Shut Down Complete for Thread Policy (test.stuck)"));
    stuck->released.store(true);
    EXPECT_TRUE(eventually([&] { return stuck->finished.load(); }));
    ThreadManager::setStopWaitSeconds(stopWait);
}

// Background works hold their callable themselves (a move-only one too), or run a
// bound handle; either way an exception is logged under the work's name.
TEST(ThreadPolicy, BackgroundWorksRunTheirCallOnce)
{
    LogCapture log;
    SmartPointer<ThreadPolicy> none = ThreadManager::getPolicy("none");
    auto owned = std::make_unique<int>(7);
    int seen = 0;
    none->queueWork(makeBackgroundWork("owned", [p = std::move(owned), &seen] { seen += *p; }));
    EXPECT_EQ(seen, 7);

    struct Counter {
        int calls = 0;
        void add() { ++calls; }
    } counter;
    auto bound = makeCounted<IBackgroundWork>(bindMember(&counter, &Counter::add), "bound");
    none->queueWork(bound);
    EXPECT_EQ(counter.calls, 1);
    none->queueWork(makeCounted<IBackgroundWork>(std::unique_ptr<FuncHandle<void>>(), "nothing"));
    none->queueWork(makeCounted<IBackgroundWork>(makeFuncHandle<void>([] { throw IException(0x43, "bound"); }),
                                                 "bound throw"));
    EXPECT_TRUE(log->contains("Caught IException: code(0x43), message: 'bound' for: bound throw"));
}

TEST(ThreadPolicy, ExceptionsOfWorkAreLoggedAndTheWorkerGoesOn)
{
    LogCapture log;
    SmartPointer<ThreadPolicy> none = ThreadManager::getPolicy("none");
    none->queueWork(makeBackgroundWork("bad call", [] { throw IException(0x42, "went wrong"); }));
    EXPECT_TRUE(log->contains("Caught IException: code(0x42), message: 'went wrong' for: bad call"));
    none->queueWork(makeBackgroundWork("odd call", [] { throw 5; }));
    EXPECT_TRUE(log->contains("Caught unknown exception: odd call"));

    struct Throwing : Work {
        Throwing(int how) : Work(false, 0), how(how) {}
        void run() override
        {
            if (how == 0)
                throw IException(9, "in run");
            if (how == 1)
                throw "text";
        }
        void done() override
        {
            if (how == 2)
                throw IException(9, "in done");
        }
        int how;
    };
    ScopedPool<> pool("test.throwing", 1, 1);
    for (int how = 0; how < 3; ++how)
        pool->queueWork(makeCounted<Throwing>(how));
    Trace trace;
    pool->queueWork(makeCounted<TraceWork>(&trace, "after", 0));
    waitIdle(pool.policy.get());
    EXPECT_EQ(trace.get().size(), 1u);
    EXPECT_TRUE(log->contains("test.throwing (start): Caught IException: code(0x9), message: 'in run'"));
    EXPECT_TRUE(log->contains("test.throwing (start): Caught Unknown Exception"));
    EXPECT_TRUE(log->contains("test.throwing (done): Caught IException: code(0x9), message: 'in done'"));
}

TEST(IAsyncWork, NotifiesCompletionThenDisconnects)
{
    struct Case {
        bool fail;
        const char* policy;
    };
    for (const Case& c : {Case{false, "none"}, Case{true, "none"}, Case{false, "test.async"}, Case{true, "test.async"}}) {
        SCOPED_TRACE(std::string(c.policy) + (c.fail ? " failing" : ""));
        std::mutex mutex;
        std::vector<std::string> trace;
        bool failed = false;
        int value = 0;
        int code = 0;
        struct Probe : CountedBody {
            int tag = 17;
        };
        auto probe = makeCounted<Probe>();
        class Listener : public ANotifyMethod {
        public:
            std::function<void(const Notification&)> f;
            ~Listener() override { disconnectAll(); }
            void notify(const Notification& n) override { f(n); }
        } listener;
        const NameAtom doneName = atom("LoadDone");
        listener.f = [&](const Notification& n) {
            std::lock_guard<std::mutex> lock(mutex);
            trace.push_back(n.name.text());
            if (n.name == doneName) {
                const auto& completion = static_cast<const IAsyncWork::Completion&>(n);
                failed = completion.failed;
                value = completion.value.toInt();
                code = static_cast<IAsyncWork*>(n.sender)->exception().code();
                EXPECT_EQ(static_cast<Probe*>(completion.data.get())->tag, 17);
            }
        };
        const bool fail = c.fail;
        auto work = makeCounted<IAsyncWork>(makeFuncHandle<void>([fail] {
                                                if (fail)
                                                    throw IException(0x77, "load failed");
                                            }),
                                            doneName, IVariant(42), SmartPointer<CountedBody>(probe));
        work->addListener(doneName, &listener);
        ThreadManager::getPolicy(c.policy)->queueWork(work);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return trace.size() == 2;
        }));
        EXPECT_EQ(trace, (std::vector<std::string>{"LoadDone", "Disconnect"}));
        EXPECT_EQ(failed, c.fail);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(code, c.fail ? 0x77 : 1);
        EXPECT_EQ(work->listenerCount(), 0u);
    }
    ThreadManager::ClearPolicy("test.async");
}

// ---- Threads

namespace {

// Counts every stage of its life in shared counters.
struct Counters {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> runs{0};
    std::atomic<int> finals{0};
    std::atomic<int> doneOnOtherThread{0};
};

class CountedWork : public Work {
public:
    CountedWork(Counters* c, int priority, int runs) : Work(runs > 1, priority), m_c(c), m_runsLeft(runs)
    {
        m_c->created.fetch_add(1);
    }
    ~CountedWork() override { m_c->destroyed.fetch_add(1); }
    void run() override
    {
        m_thread = Thread::currentId();
        m_c->runs.fetch_add(1);
        if (--m_runsLeft <= 0)
            setRepeat(false);
        for (int i = 0; i < 50 && !cancelRequested(); ++i)
            m_spin = m_spin + i;
    }
    void done() override
    {
        if (m_thread != Thread::currentId())
            m_c->doneOnOtherThread.fetch_add(1);
        if (!repeat())
            m_c->finals.fetch_add(1);
    }

private:
    Counters* m_c;
    int m_runsLeft;
    std::int64_t m_thread = 0;
    volatile int m_spin = 0;
};

} // namespace

TEST(ThreadPolicy, WorkQueuedAndCancelledFromManyThreadsAllFinishes)
{
    Counters counters;
    for (bool fair : {false, true}) {
        SCOPED_TRACE(fair ? "fair" : "pool");
        CountedPointer<PoolThreadPolicy> policy =
            fair ? CountedPointer<PoolThreadPolicy>(FairThreadPolicy::create(0, 4, 3, "test.stress"))
                 : PoolThreadPolicy::create(1, 3, 3, "test.stress");
        const int before = counters.created.load();
        std::vector<std::thread> producers;
        for (int t = 0; t < 6; ++t) {
            producers.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t) + (fair ? 100 : 0));
                std::vector<CountedPointer<Work>> mine;
                for (int i = 0; i < 300; ++i) {
                    auto work = CountedPointer<Work>::adopt(
                        new CountedWork(&counters, static_cast<int>(random() % 4), 1 + static_cast<int>(random() % 3)));
                    policy->queueWork(work);
                    mine.push_back(work);
                    const auto pick = mine[random() % mine.size()];
                    switch (random() % 4) {
                    case 0:
                        pick->requestCancel();
                        break;
                    case 1:
                        policy->setPriority(pick.get(), static_cast<int>(random() % 4));
                        break;
                    case 2:
                        policy->boost(pick.get());
                        break;
                    default:
                        break;
                    }
                }
            });
        }
        for (auto& p : producers)
            p.join();
        const int queued = counters.created.load() - before;
        EXPECT_EQ(queued, 1800);
        // Every work finishes its last series: nothing is lost or left waiting.
        EXPECT_TRUE(eventually([&] { return counters.finals.load() - before == queued; }))
            << "finished " << counters.finals.load() - before << " of " << queued;
        waitIdle(policy.get());
        ThreadManager::ClearPolicy("test.stress");
        policy.reset();
        EXPECT_TRUE(eventually([&] { return counters.destroyed.load() == counters.created.load(); }));
    }
    EXPECT_EQ(counters.doneOnOtherThread.load(), 0);
}

TEST(ThreadPolicy, PoolShutDownWhileWorkRunsReleasesEverything)
{
    Counters counters;
    auto policy = PoolThreadPolicy::create(2, 4, 3, "test.shutdown");
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; producing.load() && i < 5000; ++i)
                policy->queueWork(CountedPointer<Work>::adopt(new CountedWork(&counters, (i + t) % 3, 1 + i % 50)));
        });
    }
    ASSERT_TRUE(eventually([&] { return counters.runs.load() > 200; }));
    ASSERT_TRUE(finishesWithin([] { ThreadManager::ClearPolicy("test.shutdown"); }));
    producing.store(false);
    for (auto& p : producers)
        p.join();
    EXPECT_TRUE(policy->shuttingDown());
    EXPECT_TRUE(eventually([&] { return policy->workerCount() == 0; }));
    EXPECT_EQ(policy->runningCount(), 0);
    // Nothing runs any more: no worker, and none starts for late work.
    const int runs = counters.runs.load();
    policy->queueWork(CountedPointer<Work>::adopt(new CountedWork(&counters, 9, 1)));
    EXPECT_EQ(policy->workerCount(), 0);
    EXPECT_EQ(counters.runs.load(), runs);
    policy.reset();
    EXPECT_TRUE(eventually([&] { return counters.destroyed.load() == counters.created.load(); }));
}

TEST(ThreadPolicy, PausedPolicyShutDownLetsItsTakenWorkGoUnrun)
{
    Counters counters;
    auto policy = PoolThreadPolicy::create(1, 3, "test.pausedstop");
    policy->pause();
    policy->queueWork(CountedPointer<Work>::adopt(new CountedWork(&counters, 0, 1)));
    ASSERT_TRUE(eventually([&] { return policy->runningCount() == 1; }));
    // A stop wait far past the bound: the clear must not wait for the work it let go.
    const int stopWait = ThreadManager::stopWaitSeconds();
    ThreadManager::setStopWaitSeconds(600);
    ASSERT_TRUE(finishesWithin([] { ThreadManager::ClearPolicy("test.pausedstop"); }));
    ThreadManager::setStopWaitSeconds(stopWait);
    EXPECT_EQ(policy->runningCount(), 0);
    EXPECT_EQ(counters.runs.load(), 0);
    EXPECT_EQ(counters.finals.load(), 0);
    policy.reset();
    EXPECT_TRUE(eventually([&] { return counters.destroyed.load() == 1; }));
}

// ---- The pool's queue

namespace {

class NamedWork : public Work {
public:
    explicit NamedWork(int id) : Work(false, 0), id(id) {}
    void run() override {}
    const int id;
};

std::vector<int> idsOf(std::deque<CountedPointer<NamedWork>> model)
{
    std::vector<int> ids;
    for (const auto& w : model)
        ids.push_back(w->id);
    return ids;
}

} // namespace

// The ring of one priority against a plain double-ended queue: pushes at both ends,
// takes from the front and removals from the middle, through growth and wrap-around.
TEST(WorkRing, KeepsTheOrderOfADoubleEndedQueue)
{
    WorkRing ring;
    std::deque<CountedPointer<NamedWork>> model;
    std::mt19937 random(7);
    int next = 0;
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE(step);
        const unsigned op = random() % 10;
        if (op < 4 || model.empty()) {
            auto work = makeCounted<NamedWork>(next++);
            ring.pushBack(work);
            model.push_back(work);
        } else if (op < 6) {
            auto work = makeCounted<NamedWork>(next++);
            ring.pushFront(work);
            model.push_front(work);
        } else if (op < 9) {
            CountedPointer<Work> taken = ring.popFront();
            ASSERT_EQ(taken.get(), model.front().get());
            model.pop_front();
        } else {
            const std::size_t at = random() % model.size();
            CountedPointer<Work> taken = ring.remove(model[at].get());
            ASSERT_EQ(taken.get(), model[at].get());
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            auto stranger = makeCounted<NamedWork>(-1);
            EXPECT_FALSE(ring.remove(stranger.get()));
        }
        ASSERT_EQ(ring.size(), model.size());
        ASSERT_EQ(ring.empty(), model.empty());
    }
    std::vector<int> drained;
    while (!ring.empty())
        drained.push_back(static_cast<NamedWork*>(ring.popFront().get())->id);
    EXPECT_EQ(drained, idsOf(model));
}

// More priorities than the pool keeps room for, and more works of one priority than
// its first ring holds: highest first, equal priorities in queue order.
TEST(ThreadPolicy, ManyPrioritiesAndLongQueuesKeepTheirOrder)
{
    struct Case {
        const char* what;
        int works;
        int (*priorityOf)(int);
    } cases[] = {
        {"one priority", 40, [](int) { return 3; }},
        {"twenty priorities", 40, [](int i) { return (i * 7) % 20; }},
        {"negative and large", 12, [](int i) { return (i % 3 - 1) * 1000000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedPool<> pool("test.bands", 1, 1);
        Trace trace;
        auto gate = makeCounted<GateWork>(false, std::numeric_limits<int>::max());
        pool->queueWork(gate);
        ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
        std::vector<std::pair<int, int>> byPriority;
        for (int i = 0; i < c.works; ++i) {
            pool->queueWork(makeCounted<TraceWork>(&trace, std::to_string(i), c.priorityOf(i)));
            byPriority.emplace_back(-c.priorityOf(i), i);
        }
        EXPECT_EQ(pool->queuedCount(), c.works);
        std::stable_sort(byPriority.begin(), byPriority.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> expected;
        for (const auto& e : byPriority)
            expected.push_back(std::to_string(e.second));
        gate->released.store(true);
        waitIdle(pool.policy.get());
        EXPECT_EQ(trace.get(), expected);
    }
}

// Works handed over at every pace: back to back (an idle worker looking for work takes
// them), one at a time after the last ran, and after pauses long enough for the
// workers to sleep. Every work runs once, with one worker or four.
TEST(ThreadPolicy, WorkQueuedAtAnyPaceRunsOnce)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        ScopedPool<> pool("test.pace", workers, workers);
        std::atomic<int> ran{0};
        int queued = 0;
        for (int round = 0; round < 300; ++round) {
            const int pace = round % 3;
            const int burst = pace == 0 ? 50 : 1;
            for (int i = 0; i < burst; ++i, ++queued)
                pool->queueWork(makeBackgroundWork("pace", [&ran] {
                    ran.fetch_add(1);
                    ran.notify_all();
                }));
            if (pace == 1) {
                for (int seen; (seen = ran.load()) < queued;)
                    ran.wait(seen);
            } else if (pace == 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(200 + round));
            }
        }
        ASSERT_TRUE(eventually([&] { return ran.load() == queued; })) << ran.load() << " of " << queued;
        waitIdle(pool.policy.get());
        EXPECT_EQ(ran.load(), queued);
    }
}

// ---- The worker's hand-over from one work to the next

namespace {

// A work that repeats until cancelled; its done may throw.
class CancelledRepeater : public Work {
public:
    CancelledRepeater(Counters* c, bool throwInDone) : Work(true, 0), m_c(c), m_throw(throwInDone) {}
    void run() override
    {
        m_c->runs.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void done() override
    {
        m_c->finals.fetch_add(1);
        if (m_throw)
            throw IException(0x43, "done failed");
    }

private:
    Counters* m_c;
    bool m_throw;
};

} // namespace

// A finished work leaves the running set and is let go while its worker waits for
// more, whether it was queued as a shared reference or handed over.
TEST(ThreadPolicy, PoolLetsGoOfAFinishedWorkBeforeItsWorkerWaits)
{
    for (const bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "handed over" : "shared");
        ScopedPool<> pool("test.letgo", 1, 1);
        Counters counters;
        if (handOver) {
            pool->queueWork(makeCounted<CountedWork>(&counters, 0, 1));
        } else {
            const CountedPointer<Work> work = makeCounted<CountedWork>(&counters, 0, 1);
            pool->queueWork(work);
        }
        ASSERT_TRUE(eventually([&] { return counters.destroyed.load() == 1; }));
        EXPECT_EQ(counters.runs.load(), 1);
        EXPECT_EQ(counters.finals.load(), 1);
        EXPECT_EQ(pool->runningCount(), 0);
        EXPECT_TRUE(pool->waitUntilIdle(5));
        EXPECT_EQ(pool->workerCount(), 1);
    }
}

// A repeating work whose series was cut short by a cancel request goes back to the
// queue after its done, unless that done threw.
TEST(ThreadPolicy, RepeatingWorkIsQueuedAgainOnlyAfterADoneThatReturned)
{
    for (const bool throwInDone : {false, true}) {
        SCOPED_TRACE(throwInDone ? "done throws" : "done returns");
        LogCapture log;
        ScopedPool<> pool("test.again", 1, 1);
        Counters counters;
        auto work = makeCounted<CancelledRepeater>(&counters, throwInDone);
        pool->queueWork(work);
        ASSERT_TRUE(eventually([&] { return counters.runs.load() > 0; }));
        work->requestCancel();
        ASSERT_TRUE(eventually([&] { return counters.finals.load() == 1; }));
        if (throwInDone) {
            // Logged once the throw is caught, just after done counted itself.
            EXPECT_TRUE(eventually(
                [&] { return log->contains("test.again (done): Caught IException: code(0x43), message: 'done failed'"); }));
            waitIdle(pool.policy.get());
            const int runs = counters.runs.load();
            // Another work goes through the same worker; the thrower is not among them.
            Trace trace;
            pool->queueWork(makeCounted<TraceWork>(&trace, "after", 0));
            ASSERT_TRUE(eventually([&] { return trace.get().size() == 1u; }));
            waitIdle(pool.policy.get());
            EXPECT_EQ(counters.runs.load(), runs);
        } else {
            // Queued again, it runs a new series until it is told to stop.
            const int runs = counters.runs.load();
            ASSERT_TRUE(eventually([&] { return counters.runs.load() > runs; }));
            work->setRepeat(false);
            waitIdle(pool.policy.get());
            EXPECT_EQ(counters.finals.load(), 2);
        }
    }
}

// ---- Works a worker takes together

namespace {

// A pool of the given workers, each held in a gate of its own; then a gate work and
// the given works, all of priority 0, are queued, and the first worker is let go.
// It takes the gate work, and may take the works behind it with it, to start them
// after the gate without the pool's lock.
struct TakenBehindAGate {
    TakenBehindAGate(const char* name, int workers, bool fair, bool honourCancel)
        : policy(fair ? CountedPointer<PoolThreadPolicy>(FairThreadPolicy::create(workers, workers, 3, name))
                      : PoolThreadPolicy::create(workers, workers, 3, name)),
          gate(makeCounted<GateWork>(honourCancel, 0))
    {
        for (int i = 0; i < workers; ++i) {
            blockers.push_back(makeCounted<GateWork>(false, 0));
            policy->queueWork(blockers.back());
        }
        for (const auto& blocker : blockers)
            EXPECT_TRUE(eventually([&] { return blocker->entered.load(); }));
    }
    ~TakenBehindAGate()
    {
        gate->released.store(true);
        for (const auto& blocker : blockers)
            blocker->released.store(true);
        ThreadManager::ClearPolicy(policy->name());
    }
    // Queues the gate and the works behind it, then lets the first worker go.
    void start(const std::vector<CountedPointer<Work>>& behind)
    {
        policy->queueWork(gate);
        for (const auto& work : behind)
            policy->queueWork(work);
        blockers.front()->released.store(true);
        EXPECT_TRUE(eventually([&] { return gate->entered.load(); }));
    }

    CountedPointer<PoolThreadPolicy> policy;
    CountedPointer<GateWork> gate;
    std::vector<CountedPointer<GateWork>> blockers;
};

} // namespace

// Works waiting behind a running work on its worker still count as queued and keep
// the queue's order: a higher priority queued later, a priority changed or boosted,
// and the rotation of a fair pool go ahead of them as they would in the queue.
TEST(ThreadPolicy, WorksTakenTogetherKeepTheQueuesOrder)
{
    struct Case {
        const char* what;
        bool fair;
        // Works behind the gate: id and runs (more than one: a repeating work).
        std::vector<std::pair<const char*, int>> behind;
        // Done while the gate runs, given the policy and the works behind it.
        void (*meanwhile)(PoolThreadPolicy*, Trace*, std::vector<CountedPointer<Work>>&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing else", false, {{"a", 1}, {"b", 1}, {"c", 1}}, [](PoolThreadPolicy*, Trace*, auto&) {},
         {"a", "b", "c"}},
        {"higher priority queued", false, {{"a", 1}, {"b", 1}, {"c", 1}},
         [](PoolThreadPolicy* p, Trace* t, auto&) { p->queueWork(makeCounted<TraceWork>(t, "h", 5)); },
         {"h", "a", "b", "c"}},
        {"priority set and boosted", false, {{"a", 1}, {"b", 1}, {"c", 1}},
         [](PoolThreadPolicy* p, Trace*, auto& w) {
             p->setPriority(w[2].get(), 5);
             p->boost(w[1].get());
         },
         {"c", "b", "a"}},
        {"lowered below a later one", false, {{"a", 1}, {"b", 1}},
         [](PoolThreadPolicy* p, Trace* t, auto& w) {
             p->queueWork(makeCounted<TraceWork>(t, "d", 0));
             p->setPriority(w[0].get(), -1);
         },
         {"b", "d", "a"}},
        {"plain pool keeps a repeating first", false, {{"A", 3}, {"B", 3}}, [](PoolThreadPolicy*, Trace*, auto&) {},
         {"A", "A", "A", "B", "B", "B"}},
        {"fair pool rotates", true, {{"A", 3}, {"B", 3}}, [](PoolThreadPolicy*, Trace*, auto&) {},
         {"A", "B", "A", "B", "A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trace trace;
        TakenBehindAGate pool("test.taken", 1, c.fair, false);
        std::vector<CountedPointer<Work>> behind;
        for (const auto& [id, runs] : c.behind)
            behind.push_back(makeCounted<TraceWork>(&trace, id, 0, runs));
        pool.start(behind);
        EXPECT_EQ(pool.policy->queuedCount(), static_cast<int>(behind.size()));
        EXPECT_EQ(pool.policy->runningCount(), 1);
        c.meanwhile(pool.policy.get(), &trace, behind);
        EXPECT_TRUE(trace.get().empty());
        pool.gate->released.store(true);
        waitIdle(pool.policy.get());
        EXPECT_EQ(trace.get(), c.expected);
    }
}

// A pool stopped while works wait behind a running one never starts them: they are
// let go as queued works are, counted as queued until then.
TEST(ThreadPolicy, WorksTakenTogetherNeverStartOnAStoppedPool)
{
    Counters counters;
    CountedPointer<PoolThreadPolicy> kept;
    {
        TakenBehindAGate pool("test.takenstop", 1, false, true);
        kept = pool.policy;
        std::vector<CountedPointer<Work>> behind;
        for (int i = 0; i < 3; ++i)
            behind.push_back(CountedPointer<Work>::adopt(new CountedWork(&counters, 0, 1)));
        pool.start(behind);
        behind.clear();
        ASSERT_TRUE(finishesWithin([&] { ThreadManager::ClearPolicy("test.takenstop"); }));
        EXPECT_TRUE(pool.gate->sawCancel.load());
        EXPECT_TRUE(eventually([&] { return kept->workerCount() == 0; }));
        EXPECT_EQ(kept->runningCount(), 0);
        EXPECT_EQ(kept->queuedCount(), 3);
    }
    EXPECT_EQ(counters.runs.load(), 0);
    EXPECT_EQ(counters.finals.load(), 0);
    kept.reset();
    EXPECT_TRUE(eventually([&] { return counters.destroyed.load() == 3; }));
}

// Works one worker took with a long one go to another worker that has nothing to do.
TEST(ThreadPolicy, AnIdleWorkerStartsWorksAnotherTookTogether)
{
    Trace trace;
    TakenBehindAGate pool("test.takenidle", 2, false, false);
    std::vector<CountedPointer<Work>> behind;
    for (const char* id : {"x", "y", "z"})
        behind.push_back(makeCounted<TraceWork>(&trace, id, 0));
    pool.start(behind);
    // The second worker is let go while the gate still runs on the first.
    pool.blockers[1]->released.store(true);
    ASSERT_TRUE(eventually([&] { return trace.get().size() == 3; }));
    EXPECT_FALSE(pool.gate->finished.load());
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(pool.policy->queuedCount(), 0);
    // The second worker counts "z" done only after it has run: the gate alone then runs.
    EXPECT_TRUE(eventually([&] { return pool.policy->runningCount() == 1; })) << pool.policy->runningCount();
    EXPECT_FALSE(pool.gate->finished.load());
}

// ---- Waking sleeping workers

// A burst queued while every worker sleeps reaches them all: each work of the burst
// runs until all have started, so a worker left asleep would hold the others up.
// The burst comes from one thread or from one thread a work.
TEST(ThreadPolicy, ABurstQueuedWhileEveryWorkerSleepsStartsOnEveryWorker)
{
    constexpr int kWorkers = 4;
    ScopedPool<> pool("test.wakeall", kWorkers, kWorkers);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return pool->sleepingWorkers() == kWorkers; }));
        std::vector<CountedPointer<GateWork>> gates;
        for (int i = 0; i < kWorkers; ++i)
            gates.push_back(makeCounted<GateWork>());
        if (round % 2 == 0) {
            for (const auto& gate : gates)
                pool->queueWork(gate);
        } else {
            std::vector<std::thread> producers;
            for (const auto& gate : gates)
                producers.emplace_back([&pool, gate] { pool->queueWork(gate); });
            for (auto& producer : producers)
                producer.join();
        }
        const bool allStarted = eventually([&] {
            return std::all_of(gates.begin(), gates.end(), [](const auto& gate) { return gate->entered.load(); });
        });
        for (const auto& gate : gates)
            gate->released.store(true);
        ASSERT_TRUE(allStarted);
        waitIdle(pool.policy.get());
    }
}

// Producers queueing at once while the workers sleep: every work runs once, whether
// a burst is smaller or larger than the pool.
TEST(ThreadPolicy, WorkQueuedByManyProducersWhileWorkersSleepRunsOnce)
{
    constexpr int kProducers = 4;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        ScopedPool<> pool("test.producers", workers, workers);
        std::atomic<int> ran{0};
        int queued = 0;
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(eventually([&] { return pool->sleepingWorkers() == workers; }));
            const int burst = 1 + round % 7;
            std::vector<std::thread> producers;
            for (int p = 0; p < kProducers; ++p)
                producers.emplace_back([&pool, &ran, burst] {
                    for (int i = 0; i < burst; ++i)
                        pool->queueWork(makeBackgroundWork("producer", [&ran] { ran.fetch_add(1); }));
                });
            for (auto& producer : producers)
                producer.join();
            queued += kProducers * burst;
            ASSERT_TRUE(eventually([&] { return ran.load() == queued; })) << ran.load() << " of " << queued;
        }
        waitIdle(pool.policy.get());
        EXPECT_EQ(ran.load(), queued);
    }
}

// Works queued while every worker sleeps, when the pool has just lowered its maximum:
// the workers woken for them may end instead, and the works still run on those left.
TEST(ThreadPolicy, WorkQueuedAsThePoolShrinksStillRuns)
{
    ScopedPool<> pool("test.shrink", 4, 4);
    std::atomic<int> ran{0};
    int queued = 0;
    for (int size = 4; size >= 1; --size) {
        SCOPED_TRACE(size);
        pool->setThreadCounts(size, size);
        for (int i = 0; i < 8; ++i, ++queued)
            pool->queueWork(makeBackgroundWork("shrink", [&ran] { ran.fetch_add(1); }));
        ASSERT_TRUE(eventually([&] { return ran.load() == queued; })) << ran.load() << " of " << queued;
        ASSERT_TRUE(eventually([&] { return pool->workerCount() == size && pool->sleepingWorkers() == size; }));
    }
    waitIdle(pool.policy.get());
    EXPECT_EQ(ran.load(), queued);
}

namespace {

// Queues the next of a line of works from its destructor, on the pool that ran it.
class RelayWork : public Work {
public:
    RelayWork(PoolThreadPolicy* pool, std::atomic<int>* ran, int left)
        : Work(false, 0), m_pool(pool), m_ran(ran), m_left(left)
    {
    }
    ~RelayWork() override
    {
        if (m_left > 0)
            m_pool->queueWork(makeCounted<RelayWork>(m_pool, m_ran, m_left - 1));
    }
    void run() override { m_ran->fetch_add(1); }

private:
    PoolThreadPolicy* m_pool;
    std::atomic<int>* m_ran;
    int m_left;
};

} // namespace

// A finished work let go by its worker may queue the next from its destructor, whether
// the pool is otherwise idle or busy with others: every one of the line runs.
TEST(ThreadPolicy, WorkQueuedFromAFinishedWorksDestructorRuns)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        ScopedPool<> pool("test.relay", workers, workers);
        std::atomic<int> ran{0};
        std::atomic<int> others{0};
        constexpr int kLine = 200;
        pool->queueWork(makeCounted<RelayWork>(pool.policy.get(), &ran, kLine - 1));
        for (int i = 0; i < 100 * (workers - 1); ++i)
            pool->queueWork(makeBackgroundWork("other", [&others] { others.fetch_add(1); }));
        ASSERT_TRUE(eventually([&] { return ran.load() == kLine; })) << ran.load() << " of " << kLine;
        ASSERT_TRUE(eventually([&] { return others.load() == 100 * (workers - 1); }));
        waitIdle(pool.policy.get());
    }
}
