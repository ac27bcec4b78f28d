// The look-ahead as the program installs it: alice logs in at tw-standin with a
// two-activity curriculum (Intro, then Scene carrying the served scene Main.login),
// the login's prefetch runs on the login's thread, the first activity's prediction
// check and a completed activity's prefetch fetch Scene's group through the store
// chain from tw-serve, and "ActivityReady" moves the walk on to Scene.
#include "app/ProgramServices.h"
#include "assets/AssetStore.h"
#include "distribution/AssetGroupDesc.h"
#include "distribution/IAssetProject.h"
#include "distribution/ProjectService.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "services/AdminFixture.h"
#include "services/LoginSupervisor.h"
#include "supervisor/Evaluator.h"
#include "supervisor/SuperLog.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SupervisorNames.h"
#include "supervisor/SupervisorTestSupport.h"
#include "support/ToolPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

std::string readText(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The look-ahead's messages as the main thread gets them, one line each.
class SuperMessages : public AMThreadMessageHandler {
public:
    SuperMessages() { addSource("Super"); }
    ~SuperMessages() override { removeAllSources(); }
    bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) override
    {
        const TWString name = message->name().text();
        if (name == "DownloadProgress" || name == "ActivityReady")
            lines.push_back(SupervisorEvaluator::describeMessage(name, message->value()).std());
        return false;
    }
    std::vector<std::string> lines;
};

class ProgramLookAhead : public AdminFixture {
protected:
    void SetUp() override
    {
        AdminFixture::SetUp();
        m_cacheFolder = std::make_unique<ScopedInstall<TWString>>(&setLocalCacheFolder, TWString(path("cache")));
        ThreadMessageList stale;
        ThreadMessageDispatcher::instance().takeAll(stale);
        const std::string data = TW_TEST_DATA_DIR;
        std::string curriculum = readText(data + "/supervisor/lookahead_session.ini");
        const std::string fileKey = "file = lookahead_session.ini";
        curriculum.replace(curriculum.find(fileKey), fileKey.size(),
                           "file = " + data + "/supervisor/lookahead_session.ini");
        startStandin(readText(data + "/standin/supervisor.ini") + "\n" + curriculum);
        m_serve = std::make_unique<ToolPeer>(
            TW_SERVE_TOOL, std::vector<std::string>{"--root", data + "/distribution/served", "--version", "1"});
        std::ofstream(path("download.ini")) << "[Download]\nassetSearchPath = localStore netStore\n"
                                            << "[netStore]\ntype = net\nserverEP = 127.0.0.1:" << m_serve->port()
                                            << "\n[localStore]\ntype = fs\npath = " << path("local") << "\n";
        ConfigFile config(TWString(path("download.ini")), 0);
        ASSERT_TRUE(AssetStore::initialize(config, "Download"));
        IAssetProject::restart();
        ASSERT_TRUE(IAssetProject::initialize(config));
        openCache();
        ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
        m_oid = IAdmin::instance().getLoginInfo().number;
        m_services = std::make_unique<ProgramServices>();
    }
    void TearDown() override
    {
        if (m_oid != 0 && CSupervisor::Exists(m_oid))
            CSupervisor::PreLogoutCleanup(m_oid);
        CSupervisor::removeFromMap(m_oid);
        CSupervisor::reopenAfterCleanup();
        ThreadMessageList left;
        ThreadMessageDispatcher::instance().takeAll(left);
        m_services.reset();
        IAssetGroupDesc::shutdownAll();
        IAssetGroupDesc::resetShutdownForTests();
        IAssetDesc::ClearNameCache();
        IAssetProject::Cleanup();
        IAssetProject::restart();
        AssetStore::deinitialize();
        m_cacheFolder.reset();
        IAdmin::instance().endSession();
        SupervisorEvaluator::setLookAheadDepth(SupervisorEvaluator::kDefaultLookAhead);
        m_serve.reset();
        // The event log's forwarder uploads the records on the timer thread; it goes
        // before the network layer does, as in the program's shutdown.
        ISuperLog::Shutdown();
        ISuperLog::reopenAfterShutdown();
        AdminFixture::TearDown();
    }

    // Dispatches the main thread's messages until the condition holds (within 60 s).
    template <class Condition>
    bool dispatchUntil(Condition done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            ThreadMessageDispatcher::instance().dispatch();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string current()
    {
        const CountedPointer<AGNode> node = CSupervisor::GetSupervisor(m_oid)->GetCurrentActivity();
        return node ? node->GetName().std() : std::string();
    }
    // The login's own steps: load, then the default activity's prefetch on this thread.
    void logInAndStart()
    {
        const std::shared_ptr<ILoginSupervisor> login = loginSupervisor();
        ASSERT_EQ(login->load(m_oid), ILoginSupervisor::Loaded);
        ASSERT_TRUE(login->hasEvaluator());
        login->preFetchDefaultActivity();
        // Intro carries nothing to fetch; it is ready all the same.
        ASSERT_TRUE(dispatchUntil([&] { return !messages.lines.empty(); }));
        EXPECT_EQ(messages.lines, std::vector<std::string>{"ActivityReady"});
        messages.lines.clear();
        CSupervisor::GetSupervisor(m_oid)->RunFirstActivity();
        ASSERT_TRUE(dispatchUntil([&] { return current() == "Intro"; }));
    }
    // The look-ahead's last check predicted Scene, and every group Scene carries is downloaded:
    // files in the local store alone may still belong to a download under way.
    bool predictedSceneDownloaded()
    {
        const CountedPointer<SupervisorEvaluator> evaluator = evaluatorOf(*CSupervisor::GetSupervisor(m_oid));
        if (!evaluator)
            return false;
        for (const CountedPointer<AGNode>& node : evaluator->previousPrediction()) {
            if (node->GetName().std() != "Scene")
                continue;
            const std::vector<CountedPointer<AGAssetGroup>> groups = assetGroupsOf(node);
            return !groups.empty() &&
                std::all_of(groups.begin(), groups.end(), [](const auto& g) { return g->isDownloaded(); });
        }
        return false;
    }
    bool sceneIsLocal() const
    {
        return std::filesystem::exists(path("local") + "/TW/Main/login.irt") &&
            std::filesystem::exists(path("local") + "/TarnwickLogo.cmp");
    }

    // The network store among the store kinds, as main makes them.
    const RemoteStoreBuilders m_remoteStores;
    std::unique_ptr<ToolPeer> m_serve;
    std::unique_ptr<ProgramServices> m_services;
    std::unique_ptr<ScopedInstall<TWString>> m_cacheFolder;
    ScopedInstall<std::shared_ptr<AGDataStore>> m_dataStore{&AGData::setStore,
                                                            std::make_shared<SupervisorTest::MemoryDataStore>()};
    std::int32_t m_oid = 0;
    SuperMessages messages;
};

} // namespace

TEST_F(ProgramLookAhead, ACompletedActivityFetchesTheNextBeforeTheWalkGoesOn)
{
    // So shallow that the checks find nothing: only the prefetch fetches.
    SupervisorEvaluator::setLookAheadDepth(1);
    ASSERT_NO_FATAL_FAILURE(logInAndStart());
    EXPECT_FALSE(sceneIsLocal());
    const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(m_oid);
    supervisor->NI_CompleteCurrentActivity(true);
    EXPECT_TRUE(supervisor->waitingForDownload());
    ASSERT_TRUE(dispatchUntil([&] { return current() == "Scene"; }));
    EXPECT_EQ(messages.lines,
              (std::vector<std::string>{"DownloadProgress 0/1", "DownloadProgress 1/1", "ActivityReady"}));
    EXPECT_TRUE(sceneIsLocal());
    EXPECT_FALSE(supervisor->waitingForDownload());
}

TEST_F(ProgramLookAhead, TheFirstActivitysCheckFetchesWhatFollowsInTheBackground)
{
    LogCapture log("Supervisor");
    ASSERT_NO_FATAL_FAILURE(logInAndStart());
    // Nothing is asked of the walk: the check alone brings Scene's content.
    ASSERT_TRUE(dispatchUntil([&] { return log->contains("Prediction Complete.") && predictedSceneDownloaded(); }));
    EXPECT_TRUE(sceneIsLocal());
    EXPECT_TRUE(log->contains("Beginning Prediction."));
    EXPECT_EQ(current(), "Intro");
    EXPECT_TRUE(messages.lines.empty());
    // The group is local now: completing Intro fetches nothing more.
    CSupervisor::GetSupervisor(m_oid)->NI_CompleteCurrentActivity(true);
    ASSERT_TRUE(dispatchUntil([&] { return current() == "Scene"; }));
    EXPECT_EQ(messages.lines, (std::vector<std::string>{"DownloadProgress 1/1", "ActivityReady"}));
}
