// The project work over the scripted "Supervisor" projects and a real project store:
// one Load pass per level of dependencies, the end states, abort and stop, and the
// end notification with a failing listener, inline and on a thread policy.
// Built outside the folder's unity batch: the fixture shares the work's name, which
// the other files bring in with their using-directives.
#include "ProjectsFixture.h"
#include "distribution/ProjectWork.h"
#include "foundation/ThreadPolicy.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace {

using TW::CountedPointer;
using TW::TWString;
using TW::IntTriple;

// These oids differ from kRoot (100), so the expected request lists show at a glance which request
// was for the root.
constexpr std::int32_t kA = 201;
constexpr std::int32_t kB = 202;
constexpr std::int32_t kC = 203;
// Printed unsigned in the log.
constexpr std::int32_t kUnlisted = static_cast<std::int32_t>(0xFFFFFFF0u);

// One row of a scripted scene. Dependencies are oids, not names, so a project can depend on an oid
// that the root list lacks.
struct Project {
    const char* name;
    std::int32_t oid;
    TW::ProjectOidSet dependencies;
};

// Counts the completion notifications and keeps the state the work had during the latest one.
// Notifications may come on a policy thread while the test waits, so the count and the state are
// guarded by the mutex.
class EndListener : public TW::ANotifyMethod {
public:
    explicit EndListener(bool throws) : m_throws(throws) {}
    // Disconnects here because the mutex and the condition variable still exist; the base
    // destructor runs only after they are gone.
    ~EndListener() override { disconnectAll(); }
    void notify(const TW::Notification& n) override
    {
        if (n.name != TW::ProjectWork::completeNotificationName())
            return;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_calls;
            // The casts check nothing at run time, so this listener may only be attached to a
            // TW::ProjectWork. The state is read during the notification, which lets a test tell
            // it from the state read later.
            m_state = static_cast<TW::ProjectWork*>(static_cast<TW::MTNotificationSender*>(n.sender))->getState();
        }
        // Count and state are stored before the wake-up and before the throw, so waitForCall also
        // sees the call of a listener that fails.
        m_changed.notify_all();
        if (m_throws)
            throw TW::IException(77, "listener refused");
    }
    // The number of calls once the first came, or 0 after ten seconds.
    int waitForCall()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate covers a notification that came before the wait began: with m_calls
        // already 1 it returns at once.
        m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_calls > 0; });
        return m_calls;
    }
    std::int32_t state()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_state;
    }

private:
    bool m_throws;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    std::int32_t m_state = -1;
};

} // namespace

class ProjectWork : public TWTest::Projects::AssetProjects {
protected:
    // Replaces the standard Main and Shared projects, so it must follow startOver, which would put
    // them back. Every project is listed in the root and holds one asset of its own name; its oid
    // doubles as its crc. Dependencies are taken over unchecked, which is how kUnlisted gets in.
    void script(const std::vector<Project>& projects)
    {
        std::map<TWString, std::int32_t> list;
        for (const Project& p : projects)
            list[p.name] = p.oid;
        std::lock_guard<std::mutex> hold(m_script.lock);
        m_script.oids = list;
        // The root goes into the name lookup only. The packed list is built from the map without
        // it, so it names just the given projects.
        m_script.oids["/"] = TWTest::Projects::kRoot;
        m_script.projects = {{TWTest::Projects::kRoot, {11, 1, TWTest::Projects::rootData(list), {}}}};
        for (const Project& p : projects)
            m_script.projects[p.oid] = {static_cast<std::uint32_t>(p.oid), 1,
                                        TWTest::Projects::projectData({{p.name, 1}}), p.dependencies};
    }
    // One inner list for each getAssetProjects call, in call order, with crc and version dropped.
    // It copies under the lock, so the result can be compared freely.
    std::vector<std::vector<std::int32_t>> askedOids()
    {
        std::lock_guard<std::mutex> hold(m_script.lock);
        std::vector<std::vector<std::int32_t>> out;
        for (const auto& keys : m_script.askedKeys) {
            out.emplace_back();
            for (const IntTriple& key : keys)
                out.back().push_back(key.first);
        }
        return out;
    }
};

// Runs each scene on the test's own thread and compares the exact sequence of requests, so an
// extra pass, a missing one or a repeated oid fails the case.
TEST_F(ProjectWork, PassesAndEndStates)
{
    enum class Interrupt { None, Abort, Stop };
    struct Case {
        const char* name;
        std::vector<Project> projects;
        std::set<TWString> names;
        Interrupt interrupt; // during the first project request
        std::int32_t state;
        std::vector<std::vector<std::int32_t>> asked; // the root first
        std::set<TWString> loaded;
        std::set<TWString> notLoaded;
        // Null leaves the log unchecked for the case.
        const char* logLine;
    };
    // In the chain, A names B and B names C, so the requests are {100}, {201}, {202}, {203}; two
    // names known from the start share one request, {201, 202}. With an unlisted dependency the
    // pass for B still runs, and A and B both load, yet the end state is Error. Its log line shows
    // 0xFFFFFFF0 as 4294967280.
    const Case cases[] = {
        {"no dependencies: one pass", {{"A", kA, {}}, {"B", kB, {}}}, {"A", "B"}, Interrupt::None,
         TW::ProjectWork::Done, {{TWTest::Projects::kRoot}, {kA, kB}}, {"A", "B"}, {}, nullptr},
        {"a chain A, B, C: three passes", {{"A", kA, {kB}}, {"B", kB, {kC}}, {"C", kC, {}}}, {"A"}, Interrupt::None,
         TW::ProjectWork::Done, {{TWTest::Projects::kRoot}, {kA}, {kB}, {kC}}, {"A", "B", "C"}, {}, nullptr},
        {"a loaded dependency is not asked again", {{"A", kA, {kB}}, {"B", kB, {}}}, {"A", "B"}, Interrupt::None,
         TW::ProjectWork::Done, {{TWTest::Projects::kRoot}, {kA, kB}}, {"A", "B"}, {}, nullptr},
        {"a dependency the list does not name", {{"A", kA, {kUnlisted, kB}}, {"B", kB, {}}}, {"A"}, Interrupt::None,
         TW::ProjectWork::Error, {{TWTest::Projects::kRoot}, {kA}, {kB}}, {"A", "B"}, {},
         "Could not find project name for oid = 4294967280"},
        {"a name the list does not know", {{"A", kA, {}}}, {"A", "Nowhere"}, Interrupt::None, TW::ProjectWork::Error,
         {{TWTest::Projects::kRoot}, {kA}}, {"A"}, {"Nowhere"},
         "Unable to load asset project 'Nowhere' even after the Load() returned."},
        {"aborted while Load runs: no next pass", {{"A", kA, {kB}}, {"B", kB, {}}}, {"A"}, Interrupt::Abort,
         TW::ProjectWork::Aborted, {{TWTest::Projects::kRoot}, {kA}}, {"A"}, {"B"}, nullptr},
        {"stopped while Load runs: back to initialised", {{"A", kA, {kB}}, {"B", kB, {}}}, {"A"}, Interrupt::Stop,
         TW::ProjectWork::Initialized, {{TWTest::Projects::kRoot}, {kA}}, {"A"}, {"B"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        script(c.projects);
        TWTest::LogCapture log;
        auto work = TW::makeCounted<TW::ProjectWork>(c.names, 3);
        EXPECT_EQ(work->getState(), TW::ProjectWork::Initialized);
        int asks = 0;
        // Runs inside run(), on the thread that makes the request and before the answer is given.
        // It holds references to locals of this loop turn, so it is cleared right after run().
        m_script.onAskProjects = [&] {
            // The first request is for the root and the second for the first level of projects.
            // Interrupting at the second lets that answer still arrive: A gets loaded, while B,
            // found only through A, is never asked for.
            if (++asks != 2)
                return;
            EXPECT_EQ(work->getState(), TW::ProjectWork::Working);
            if (c.interrupt == Interrupt::Abort)
                work->abort();
            else if (c.interrupt == Interrupt::Stop)
                work->requestCancel();
        };
        work->run();
        m_script.onAskProjects = nullptr;
        EXPECT_EQ(work->getState(), c.state);
        EXPECT_EQ(askedOids(), c.asked);
        for (const TWString& name : c.loaded)
            EXPECT_TRUE(TW::IAssetProject::isProjectLoaded(name)) << name;
        for (const TWString& name : c.notLoaded)
            EXPECT_FALSE(TW::IAssetProject::isProjectLoaded(name)) << name;
        if (c.logLine) {
            EXPECT_EQ(log->countOf(c.logLine), 1u) << c.logLine;
        }
        // Whatever the end, the thread policy does not run the work again.
        EXPECT_FALSE(work->shouldRun());
    }
}

// A listener that throws must neither keep the other one from its call nor change the end state.
TEST_F(ProjectWork, DoneNotifiesEveryListenerAndLogsFailures)
{
    script({{"A", kA, {}}});
    TWTest::LogCapture log;
    EndListener failing(true);
    EndListener quiet(false);
    auto work = TW::makeCounted<TW::ProjectWork>(std::set<TWString>{"A"}, 3);
    work->addListener(TW::ProjectWork::completeNotificationName(), &failing);
    work->addListener(TW::ProjectWork::completeNotificationName(), &quiet);
    work->run();
    // The test calls run() and done() itself here, while the policy test only queues the work.
    work->done();
    EXPECT_EQ(failing.waitForCall(), 1);
    EXPECT_EQ(quiet.waitForCall(), 1);
    EXPECT_EQ(quiet.state(), TW::ProjectWork::Done);
    // Two listeners were called but only one threw, hence exactly one line.
    EXPECT_EQ(log->countOf("While notifying listeners, Caught "), 1u);
    EXPECT_TRUE(log->contains("listener refused"));
}

// The same end states, reached on another thread. The test learns of the end only through the
// listener, so it waits for the call before it reads any state.
TEST_F(ProjectWork, OnAThreadPolicy)
{
    struct Case {
        const char* name;
        std::vector<Project> projects;
        std::int32_t state;
    };
    const Case cases[] = {
        {"a chain ends done", {{"A", kA, {kB}}, {"B", kB, {}}}, TW::ProjectWork::Done},
        {"a missing dependency ends in error", {{"A", kA, {kUnlisted}}}, TW::ProjectWork::Error},
    };
    // One policy serves all cases, so the second also shows that it takes new work after an
    // earlier one ended.
    auto policy = TW::PoolThreadPolicy::create(1, 2, "test.projectwork");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        script(c.projects);
        EndListener listener(false);
        auto work = TW::makeCounted<TW::ProjectWork>(std::set<TWString>{"A"}, 3);
        work->addListener(TW::ProjectWork::completeNotificationName(), &listener);
        policy->queueWork(CountedPointer<TW::Work>(work));
        ASSERT_EQ(listener.waitForCall(), 1);
        EXPECT_EQ(listener.state(), c.state);
        EXPECT_EQ(work->getState(), c.state);
        // An abort after the end still reads as aborted.
        work->abort();
        EXPECT_EQ(work->getState(), TW::ProjectWork::Aborted);
        // The listener dies with this turn of the loop, but the policy was handed a counted
        // pointer of its own and the work may live longer, so the listener is detached first.
        work->removeListener(TW::ProjectWork::completeNotificationName(), &listener);
    }
    policy->stop(true);
}
