// Self-healing: the memory check, the resumable stages over a scripted Supervisor
// service, a definition that keeps failing, a stop during stage 2, and a whole run.
#include "supervisor/SelfHealing.h"
#include "SuperCacheFixture.h"
#include "foundation/ConfigFile.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "services/IResSuper.h"
#include "support/TestLog.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace TW;
using namespace SuperCacheTest;

namespace {

// Definitions by oid: their dependencies when they load, nothing when they fail.
struct HealingScript {
    // An oid that is missing here fails just like one that is listed without a value.
    std::map<std::int32_t, std::optional<IntSet>> definitions;
    // Holds the oids in the order of the requests, failed ones included, so a test can tell what
    // was asked again and what was not.
    std::vector<std::int32_t> asked;
    std::function<void(std::int32_t)> onAsked;
};

// Answers only the requests for definitions. The others throw, so stage 1 cannot get its entry
// points, and a run gets further only if its file already names a later stage.
class HealingSupervisor : public ISupervisor {
public:
    // The script is held by reference and belongs to the fixture. The factory makes a new service
    // on each call, and the record of requests has to outlast them.
    explicit HealingSupervisor(HealingScript& script) : m_script(script) {}
    bool getCurriculumInfo(const IntSet&, CurriculumMap&) override
    {
        throw IException(3079, "Supervisor unreachable");
    }
    bool getStartPoints(const std::vector<std::int32_t>&, std::list<AssetProjectData>&) override
    {
        throw IException(3079, "Supervisor unreachable");
    }
    bool getUserEntryPoints(std::int32_t, std::list<IntTriple>&, ITime&, CurriculumMap&) override
    {
        throw IException(3079, "Supervisor unreachable");
    }
    bool getAGDefn(std::int32_t oid, Blob& data, std::int32_t& crc, std::int32_t& version, bool& upToDate,
                   IntSet& dependencies) override
    {
        m_script.asked.push_back(oid);
        // Called before the answer is given, so a test can cancel the work while this definition
        // is still under way.
        if (m_script.onAsked)
            m_script.onAsked(oid);
        upToDate = false;
        const auto found = m_script.definitions.find(oid);
        if (found == m_script.definitions.end() || !found->second)
            return false;
        data = bytesOf("definition " + std::to_string(oid));
        // A real checksum of the data, since the cache compares the two when it reads the
        // definition back.
        crc = static_cast<std::int32_t>(CSuperCache::crc32(data));
        version = 1;
        dependencies = *found->second;
        return true;
    }

private:
    HealingScript& m_script;
};

class ScriptedProjects : public TW::SelfHealing::IProjects {
public:
    bool refreshRoot(std::vector<TWString>& subProjects) override
    {
        // The second name holds an equals sign, which cannot be part of a key in an INI file; the
        // whole run checks that this project is left out.
        subProjects = {"Reading", "Bad=Name", "Maths"};
        return true;
    }
    bool refresh(const std::set<TWString>& names, std::set<TWString>& loaded) override
    {
        loaded = names;
        return true;
    }
    bool downloadAssets(const TWString& project, const std::function<bool()>&) override
    {
        return failing.count(project) == 0;
    }
    std::set<TWString> failing;
};

// The project list cannot be had.
class UnlistedProjects : public ScriptedProjects {
public:
    bool refreshRoot(std::vector<TWString>&) override { return false; }
};

} // namespace

// The "healing" policy, which counts a work finished before its thread lets go of it
// (as a pool worker may); the thread lets go when the test says so.
class LateReleasePolicy : public ThreadPolicy {
public:
    static CountedPointer<LateReleasePolicy> create()
    {
        auto policy = CountedPointer<LateReleasePolicy>::adopt(new LateReleasePolicy);
        policy->publish();
        return policy;
    }
    using ThreadPolicy::queueWork;
    // Runs the work on a thread of its own and then keeps the thread's reference until release is
    // called. That opens a gap between "finished" and "destroyed", which with a real pool would
    // depend on chance.
    void queueWork(const CountedPointer<Work>& work) override
    {
        if (!work || !admit(work.get()))
            return;
        // The lambda owns a counted pointer to the work, and is mutable so that it can give it up.
        // Only one work fits in m_thread: assigning to a thread that was not joined ends the
        // process.
        m_thread = std::thread([this, held = work]() mutable {
            doWork(held.get());
            std::unique_lock<std::mutex> hold(m_gate);
            m_finished = true;
            m_changed.notify_all();
            // With the condition given, a release that came before the wait is not missed, and a
            // spurious wake-up does not end it.
            m_changed.wait(hold, [this] { return m_release; });
            // Drops the thread's reference at a known moment; if it is the last one, the work's
            // destructor runs here.
            held = nullptr;
        });
    }
    bool waitFinished()
    {
        std::unique_lock<std::mutex> hold(m_gate);
        return m_changed.wait_for(hold, std::chrono::seconds(60), [this] { return m_finished; });
    }
    void release()
    {
        {
            // The lock is confined to this block. The thread needs the same mutex to come out of
            // its wait, so joining it with the lock held would hang.
            std::lock_guard<std::mutex> hold(m_gate);
            m_release = true;
            m_changed.notify_all();
        }
        // Lets release be called twice, as the test and its cleanup both do, or without any work
        // having been queued.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    LateReleasePolicy() : ThreadPolicy("healing", "late release") {}

    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_release = false;
    std::thread m_thread;
};

// Its own namespace: the suite shares its name with the class under test.
namespace HealingTests {

class SelfHealing : public SuperCacheFixture {
protected:
    // The base comes first because it provides the root folder. The hooks sit in optionals so that
    // they are installed here and taken out at a chosen point in TearDown, not when the members
    // are built and destroyed.
    void SetUp() override
    {
        SuperCacheFixture::SetUp();
        m_previousFolder = std::filesystem::current_path();
        // SelfHealing.ini is opened by its bare name, so the current folder decides which file is
        // used. The old folder is kept and restored in TearDown.
        std::filesystem::current_path(m_root.path());
        m_service.emplace(&CSuperCache::setServiceFactory, CSuperCache::ServiceFactory([this] {
                              return std::unique_ptr<ISupervisor>(new HealingSupervisor(script));
                          }));
        m_online.emplace(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return true; }));
        // Reads the members through this at the time of the call, so a test can change total and
        // available after SetUp.
        m_memory.emplace(&TW::SelfHealing::setMemoryReader, TW::SelfHealing::MemoryReader([this](Platform::MemoryStatus& m) {
                             m.totalPhysical = total;
                             m.availablePhysical = available;
                             return true;
                         }));
    }
    void TearDown() override
    {
        m_memory.reset();
        m_online.reset();
        m_service.reset();
        std::filesystem::current_path(m_previousFolder);
        SuperCacheFixture::TearDown();
    }
    void writeFile(const std::string& text) const { std::ofstream("SelfHealing.ini") << text; }
    // Reads the file from disk on every call, so it shows what a run has saved and not what it
    // holds in memory. A key that is not there gives a null value.
    IVariant value(const char* section, const char* key) const
    {
        ConfigFile file(TWString("SelfHealing.ini"), 0);
        return file.getValue(section, key);
    }
    // One run on this thread, as the policy would run it.
    std::int32_t runOnce(const std::function<void(TW::SelfHealing&)>& prepare = {})
    {
        auto work = makeCounted<TW::SelfHealing>();
        if (prepare)
            prepare(*work);
        work->run();
        return work->stage();
    }

    HealingScript script;
    // 4 GiB in all with 2 GiB free, well above both limits, so only a test that lowers them meets
    // the memory check.
    std::uint64_t total = 1ull << 32;
    std::uint64_t available = 1ull << 31;
    std::filesystem::path m_previousFolder;
    std::optional<ScopedInstall<CSuperCache::ServiceFactory>> m_service;
    std::optional<ScopedInstall<NetApp::OnlineQuery>> m_online;
    std::optional<ScopedInstall<TW::SelfHealing::MemoryReader>> m_memory;
};

// Both memory limits are exclusive, and a machine that exactly meets one is turned down. A run
// that starts fails in stage 1, and the file must still hold the request so that the next start
// tries again.
TEST_F(SelfHealing, MemoryCheckThenEntryPointsFailingKeepsStage1)
{
    struct Case {
        const char* name;
        std::uint64_t total;
        std::uint64_t available;
        bool runs;
    };
    // The first case fails on the total and the second on the free memory alone. The third has one
    // byte more than each limit and runs.
    const Case cases[] = {
        {"exactly 64 MiB", TW::SelfHealing::kMinTotalMemory, TW::SelfHealing::kMinTotalMemory, false},
        {"48 MiB free", TW::SelfHealing::kMinTotalMemory + 1, TW::SelfHealing::kMinAvailableMemory, false},
        {"64 MiB + 1 with 48 MiB + 1 free", TW::SelfHealing::kMinTotalMemory + 1, TW::SelfHealing::kMinAvailableMemory + 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in every round, because a run that started leaves its stage in the file.
        writeFile("[Control]\nStart = true\n");
        total = c.total;
        available = c.available;
        TWTest::LogCapture log;
        EXPECT_EQ(TW::SelfHealing::CheckForWork(), c.runs);
        EXPECT_EQ(log->contains("Not enough free RAM to perform SelfHealing. " + std::to_string(c.available) +
                                " bytes free."),
                  !c.runs);
        // The run is on another thread, so the file may be read only after it has ended.
        ASSERT_TRUE(TW::SelfHealing::waitUntilIdle(60));
        // The entry points cannot be had: the run stops in stage 1 and keeps the request.
        EXPECT_EQ(value("Control", "Stage").isNull(), !c.runs);
        if (c.runs) {
            // The stage of the work and the stage in the file differ on purpose: 5 says that this
            // run stopped early, while the 1 in the file says where the next one begins.
            EXPECT_EQ(TW::SelfHealing::lastStage(), 5);
            EXPECT_EQ(value("Control", "Stage").toInt(), 1);
            EXPECT_TRUE(value("Control", "Start").toBool());
        }
    }
    // No request, no file: nothing starts.
    writeFile("[Control]\nStart = false\n");
    EXPECT_FALSE(TW::SelfHealing::CheckForWork());
    std::filesystem::remove("SelfHealing.ini");
    EXPECT_FALSE(TW::SelfHealing::CheckForWork());
    EXPECT_TRUE(TW::SelfHealing::RequestHealing());
    EXPECT_TRUE(value("Control", "Start").toBool());
}

// The work's destructor still uses self-healing's state: a waiter (the tool, before the
// process ends) goes on only once it has run, not when the policy counts the run ended.
TEST_F(SelfHealing, WaitersGoOnOnlyOnceTheWorkIsGone)
{
    const CountedPointer<LateReleasePolicy> policy = LateReleasePolicy::create();
    // A fatal assertion returns from the test at once. The thread must still be released and
    // joined then, as destroying a running one ends the process, and the policy must not stay for
    // the next test.
    struct Restore {
        LateReleasePolicy& policy;
        ~Restore()
        {
            policy.release();
            ThreadManager::ClearPolicy("healing");
        }
    } restore{*policy};
    writeFile("[Control]\nStart = true\n");
    ASSERT_TRUE(TW::SelfHealing::CheckForWork());
    ASSERT_TRUE(policy->waitFinished());
    EXPECT_EQ(policy->runningCount(), 0);
    // The policy already counts no running work, but the thread still holds it. With a timeout of
    // 0 the answer is false at once, without a wait.
    EXPECT_FALSE(TW::SelfHealing::waitUntilIdle(0));
    policy->release();
    EXPECT_TRUE(TW::SelfHealing::waitUntilIdle(60));
    EXPECT_EQ(TW::SelfHealing::lastStage(), 5);
}

// In [Definitions] true means done and false means still to do. The first run is cancelled during
// 7, and the second must take up exactly what is left.
TEST_F(SelfHealing, StopDuringStage2ThenResumeWithTheFalseKeys)
{
    writeFile("[Control]\nStart = true\nStage = 2\n[Definitions]\n7 = false\n8 = false\n9 = true\n");
    // Definition 9 is not scripted: it is already marked true, so it should not be asked for, and
    // a request would show in the record.
    script.definitions = {{7, IntSet{10, 9}}, {8, IntSet{}}, {10, IntSet{}}};
    EXPECT_EQ(runOnce([this](TW::SelfHealing& work) {
                  script.onAsked = [&work](std::int32_t oid) {
                      if (oid == 7)
                          work.requestCancel();
                  };
              }),
              5);
    // Definition 7 was under way when the cancel came and is still completed: it becomes true, its
    // new dependency 10 is entered as false, and 9 keeps its true. 8 was not reached.
    EXPECT_EQ(script.asked, (std::vector<std::int32_t>{7}));
    EXPECT_EQ(value("Control", "Stage").toInt(), 2);
    EXPECT_TRUE(value("Definitions", "7").toBool());
    EXPECT_FALSE(value("Definitions", "8").toBool());
    // Tells a key that is present with false from one that is missing, as the next check alone
    // could not.
    EXPECT_FALSE(value("Definitions", "10").isNull());
    EXPECT_FALSE(value("Definitions", "10").toBool());
    EXPECT_TRUE(value("Definitions", "9").toBool());

    script.asked.clear();
    // The hook refers to the work of the first run, which no longer exists.
    script.onAsked = nullptr;
    // Without the project list stage 3 stops.
    ScopedInstall<TW::SelfHealing::ProjectsFactory> projects(
        &TW::SelfHealing::setProjectsFactory, TW::SelfHealing::ProjectsFactory([] {
            return std::unique_ptr<TW::SelfHealing::IProjects>(new UnlistedProjects);
        }));
    TWTest::LogCapture log;
    EXPECT_EQ(runOnce(), 5);
    // Sorted because the order in which the remaining definitions are asked for is not part of
    // what is tested.
    std::sort(script.asked.begin(), script.asked.end());
    EXPECT_EQ(script.asked, (std::vector<std::int32_t>{8, 10}));
    // Stage 2 is complete, so the file has moved on to 3, where the next run would begin although
    // this one ended with 5.
    EXPECT_EQ(value("Control", "Stage").toInt(), 3);
    EXPECT_TRUE(log->contains("Unable to retrieve projectList from server. Cannot finish Self Healing process."));
}

// Definition 7 fails and 8 loads. The failure must not hold up the run, which goes on through the
// projects to stage 4, the end of a complete run.
TEST_F(SelfHealing, FailingDefinitionSkippedOnceThenAWholeRun)
{
    writeFile("[Control]\nStart = true\nStage = 2\n[Definitions]\n7 = false\n8 = false\n");
    script.definitions = {{7, std::nullopt}, {8, IntSet{}}};
    ScopedInstall<TW::SelfHealing::ProjectsFactory> projects(
        &TW::SelfHealing::setProjectsFactory,
        TW::SelfHealing::ProjectsFactory([] { return std::unique_ptr<TW::SelfHealing::IProjects>(new ScriptedProjects); }));
    TWTest::LogCapture log;
    EXPECT_EQ(runOnce([](TW::SelfHealing&) {}), 4);
    const auto lines = log->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Skipping 7, oid = 7") != std::string::npos; }),
              1);
    EXPECT_TRUE(log->contains("Erasing 7"));
    EXPECT_TRUE(log->contains("Leaving out the project Bad=Name"));
    // A single request shows that the failed definition is not tried over and over within one run.
    EXPECT_EQ(std::count(script.asked.begin(), script.asked.end(), 7), 1);
    // Done: the request and its progress are gone.
    std::ifstream in("SelfHealing.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Without an opening bracket there is no section left. The file itself may remain, so its
    // absence is not asked for.
    EXPECT_EQ(text.find('['), std::string::npos) << text;
}

// The file is written once and not between the two cases, so the second run continues from what
// the first one saved.
TEST_F(SelfHealing, ProjectWhoseAssetsFailStaysToBeDownloaded)
{
    writeFile("[Control]\nStart = true\nStage = 3\n");
    struct Case {
        const char* name;
        std::set<TWString> failing;
        std::int32_t stage;
        // A project whose assets failed stays at 1, and one that is done has 2, as Reading does
        // after the first run. The 0 after the second run comes from the key being gone with the
        // finished request.
        int maths; // its value in [Projects] after the run
    };
    const Case cases[] = {
        {"Maths fails", {"Maths"}, 5, 1},
        {"the next start finishes", {}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Installed anew in every round, because the factory refers to the case of that round.
        ScopedInstall<TW::SelfHealing::ProjectsFactory> projects(
            &TW::SelfHealing::setProjectsFactory, TW::SelfHealing::ProjectsFactory([&c] {
                auto made = std::make_unique<ScriptedProjects>();
                made->failing = c.failing;
                return std::unique_ptr<TW::SelfHealing::IProjects>(std::move(made));
            }));
        EXPECT_EQ(runOnce(), c.stage);
        EXPECT_EQ(value("Projects", "Maths").toInt(), c.maths);
        EXPECT_EQ(value("Projects", "Reading").toInt(), c.stage == 4 ? 0 : 2);
        // The first run stays at stage 3 in the file, so the next start goes straight to the
        // projects. After the second nothing is kept, and the missing key reads as 0.
        EXPECT_EQ(value("Control", "Stage").toInt(), c.stage == 4 ? 0 : 3);
    }
}

} // namespace HealingTests
