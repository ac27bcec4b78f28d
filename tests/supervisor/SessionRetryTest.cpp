// A login whose Supervisor load fails leaves no Supervisor behind, so that the user's
// next login in the same run signs in; and tw-login ends with 0 or 1 after every
// outcome of a session against tw-standin, never by a signal.
#include "SupervisorEventSupport.h"

#include "foundation/ConfigFile.h"
#include "foundation/ScopedInstall.h"
#include "runtime/AppSettings.h"
#include "services/AdminFixture.h"
#include "services/UserLoggedIn.h"
#include "supervisor/SupervisorLogin.h"
#include "support/Run.h"

#include <chrono>
#include <sys/wait.h>
#include <thread>

namespace SupervisorTest {

namespace {

constexpr std::int32_t kAlice = 1001;

// alice's session at tw-standin with the user's own Supervisor, its entry points scripted.
class SessionRetry : public TWTest::AdminFixture {
protected:
    void SetUp() override
    {
        AdminFixture::SetUp();
        takePostedLines();
        openCache();
        m_config = std::make_unique<ConfigFile>(TWString(path("TW.Ini")), 1);
        m_settings = std::make_unique<AppSettings>(*m_config, TWString(m_dir), nullptr);
        m_session = std::make_unique<UserLoggedIn>(*m_settings, nullptr);
    }
    void TearDown() override
    {
        m_session.reset();
        takePostedLines();
        CSupervisor::removeFromMap(kAlice);
        CSupervisor::reopenAfterCleanup();
        IAdmin::instance().endSession();
        m_settings.reset();
        m_config.reset();
        AdminFixture::TearDown();
    }
    // The code of "LoadDef" that ends the login (-1 when none came).
    std::int32_t logIn()
    {
        takePostedLines();
        m_session->LoginUser("alice", "pw-secret", "school");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            ThreadMessageList posted;
            ThreadMessageDispatcher::instance().takeAll(posted);
            for (const auto& message : posted)
                if (message->name().text() == "LoadDef")
                    return message->value().toInt();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    std::shared_ptr<MemoryDataStore> m_store = std::make_shared<MemoryDataStore>();
    ScopedInstall<std::shared_ptr<AGDataStore>> m_storeInstalled{&AGData::setStore, m_store};
    ScriptedEntryPoints m_entryPoints;
    SupervisorNodeServices m_services;
    SupervisorParts m_parts;
    ScopedInstall<std::shared_ptr<ILoginSupervisor>> m_login{&setLoginSupervisor, makeSupervisorLogin()};
    std::unique_ptr<ConfigFile> m_config;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<UserLoggedIn> m_session;
};

} // namespace

TEST_F(SessionRetry, AFailedLoadLeavesNoSupervisorAndTheNextLoginSignsIn)
{
    startStandin();
    struct Case {
        const char* name;
        std::int32_t loadAnswer;
        std::int32_t code;
    };
    for (const Case& c :
         {Case{"no subscription", 4, 3}, Case{"the entry points nowhere", 6, 4}, Case{"a load that failed", 0, 5}}) {
        SCOPED_TRACE(c.name);
        m_entryPoints.code = c.loadAnswer;
        ASSERT_EQ(logIn(), c.code);
        EXPECT_FALSE(m_session->isLoggedIn());
        EXPECT_FALSE(CSupervisor::Exists(kAlice)) << "the failed load's Supervisor is left registered";
        EXPECT_TRUE(m_standin->waitFor("Security::logoff"));
        EXPECT_EQ(m_store->saves, 0) << "nothing was loaded, so nothing of the user's is saved";

        m_entryPoints.code = 5;
        EXPECT_EQ(logIn(), 0) << "the user signs in at the next try";
        EXPECT_TRUE(m_session->isLoggedIn());
        EXPECT_TRUE(CSupervisor::Exists(kAlice));
        m_session->LogoutUser();
        EXPECT_FALSE(CSupervisor::Exists(kAlice));
        m_store->saves = 0;
    }
}

// Every outcome of "tw-login --session" against tw-standin's faults: "LoadDef 0" exits
// 0, any other 1; the process ends by itself (a Supervisor left by a failed load used
// to be destroyed among the statics at exit, after the factories it reaches).
TEST_F(SessionRetry, TwLoginExitCodes)
{
    struct Case {
        const char* name;
        const char* faults;
        int code;
        int exit;
    };
    const Case cases[] = {
        {"signed in", "", 0, 0},
        {"a duplicate login", "[Fault.Security.login]\nResult = 2\n", 2, 1},
        {"no subscription", "[SupervisorUsers]\nbob = 1700000000; 1: 1\n", 3, 1},
        {"the Supervisor service fails", "[Fault.Supervisor.getUserEntryPoints]\nException = 9\n", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::TempFolder data("tw-login-");
        TWTest::StandinPeer standin(TW_STANDIN_TOOL, TW_TEST_DATA_DIR, c.faults);
        int status = 0;
        const std::string out = TWTest::runCommand(
            "timeout -s KILL 120 " TW_LOGIN_TOOL " --session -d " + TWTest::shellQuote(data.path() + "/data") +
                " --ns 127.0.0.1:" + std::to_string(standin.port()) +
                " --key " TW_TEST_DATA_DIR "/standin/server-pub.der alice pw-secret school 2>&1",
            &status);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << out;
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << out;
        EXPECT_NE(out.find("\nLoadDef " + std::to_string(c.code) + "\n"), std::string::npos) << out;
    }
}

} // namespace SupervisorTest
