// The user session against tw-standin, with a Supervisor of the test's own: the
// "LoadDef" codes, the progress, the remembered user, the logout's order and the
// listen proxy.
#include "AdminFixture.h"

#include "assets/AssetStore.h"
#include "foundation/CommandLineOptions.h"
#include "foundation/ConfigFile.h"
#include "foundation/ThreadMessage.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "services/IProxy.h"
#include "services/LoginSupervisor.h"
#include "services/UserLoggedIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

// Answers are read from the public fields, which a test sets before the login, and calls leave
// their arguments in other fields for later checks. The defaults describe a login in which each
// step succeeds, so a case changes only the one field it is about.
class SessionSupervisor : public ILoginSupervisor {
public:
    // Answers alike for any oid. True ends a login with code 2 even though the service accepted
    // it, as the "still logging off" case shows.
    bool exists(std::int32_t) override { return stillLoggingOff; }
    std::int32_t load(std::int32_t oid) override
    {
        loadedFor = oid;
        return loadAnswer;
    }
    void logSupervisorLoaded() override {}
    bool overrideGraph(const TWString& file, const TWString& section, std::int32_t) override
    {
        graph = file + "|" + section;
        return true;
    }
    void setSharingAccount() override {}
    void setProxyLocation(const PeerLocation& location) override { proxyLocation = location; }
    bool hasEvaluator() override { return evaluator; }
    std::uint64_t preFetchDefaultActivity() override
    {
        // Counted rather than flagged, so that a second prefetch in one login would show:
        // EveryLoadDefCode expects 1 after a success and 0 after a failure.
        ++prefetches;
        return firstSceneBytes;
    }
    void preLogoutCleanup(std::int32_t oid) override { cleanedUp = oid; }
    // Stays 0 until a login is discarded, which the tests tell apart from alice's oid 1001.
    void discardFailedLogin(std::int32_t oid) override { discarded = oid; }

    std::int32_t loadAnswer = ILoginSupervisor::Loaded;
    bool stillLoggingOff = false;
    bool evaluator = true;
    std::int32_t loadedFor = 0;
    int prefetches = 0;
    std::uint64_t firstSceneBytes = 0;
    std::int32_t cleanedUp = 0;
    std::int32_t discarded = 0;
    TWString graph;
    PeerLocation proxyLocation;
};

// The session's messages as the main thread gets them (the session's own handler
// gets them too).
class SessionMessages : public AMThreadMessageHandler {
public:
    SessionMessages()
    {
        addSource("Login");
        addSource("IAdmin");
    }
    // The dispatcher is shared by the whole process and outlives this object, so the handler has
    // to be off its sources before `seen` goes.
    ~SessionMessages() override { removeAllSources(); }
    bool handleThreadMessage(const CountedPointer<ThreadMessage>& message) override
    {
        // Each message becomes one string, so a test can compare whole sequences. A "Status" with
        // percent 10 gives "Status 10" and a "LoadDef" with value 0 gives "LoadDef 0". The
        // separate message named "LoadDef0" falls to the last branch and keeps its name, without a
        // space.
        const std::string name = message->name().text();
        if (name == "Status")
            seen.push_back("Status " + std::to_string(message->value().toDictionary()->find("percent")->toInt()));
        else if (name == "LoadDef")
            seen.push_back("LoadDef " + std::to_string(message->value().toInt()));
        else
            seen.push_back(name);
        return false;
    }
    // Dispatches until a message of that name came (within the seconds).
    bool waitFor(const std::string& name, int seconds = 60)
    {
        // The session's messages arrive only through dispatch(), so a test that merely slept would
        // never see them. False means that the time ran out, not that the login failed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            ThreadMessageDispatcher::instance().dispatch();
            // A prefix test over everything seen so far, so a message that came before this call
            // counts too. Callers write "LoadDef " with the space: "LoadDef0" comes early in a
            // login and would otherwise end the wait before the result is there.
            for (const std::string& s : seen)
                if (s.rfind(name, 0) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<std::string> seen;
};

class SessionFixture : public AdminFixture {
protected:
    void SetUp() override
    {
        AdminFixture::SetUp();
        // Messages that an earlier test left in the shared queue are taken out and dropped; a late
        // "LoadDef" among them would otherwise pass for this test's result.
        ThreadMessageList stale;
        ThreadMessageDispatcher::instance().takeAll(stale);
        m_config = std::make_unique<ConfigFile>(TWString(path("TW.Ini")), 1);
        // m_options is still null here, so these settings know no command line. A test of the
        // options has to build settings of its own.
        m_settings = std::make_unique<AppSettings>(*m_config, TWString(m_dir), m_options.get());
        m_supervisor = std::make_shared<SessionSupervisor>();
        // The supervisor is set for the whole process, so the one before is kept and put back in
        // TearDown.
        m_savedSupervisor = setLoginSupervisor(m_supervisor);
        openCache();
    }
    void TearDown() override
    {
        // The session goes first, while the settings and the supervisor it works with are still in
        // place: its destructor waits for a running login and logs out. The messages it leaves are
        // then delivered before the supervisor is swapped back. The settings go before the
        // configuration they were built on.
        m_session.reset();
        ThreadMessageDispatcher::instance().dispatch();
        setLoginSupervisor(m_savedSupervisor);
        IProxy::destroyInstance();
        m_settings.reset();
        m_config.reset();
        AdminFixture::TearDown();
    }
    void restartStandin(const std::string& extra)
    {
        m_session.reset();
        m_standin.reset();
        NetApp::shutdown();
        startStandin(extra);
    }
    UserLoggedIn& session()
    {
        // Made at the first call and kept. After m_session.reset() the next call makes a new one,
        // and a session that a test puts into m_session itself is used as it is.
        if (!m_session)
            m_session = std::make_unique<UserLoggedIn>(*m_settings, nullptr);
        return *m_session;
    }
    TWString userConfig(const char* key)
    {
        // A missing value and an empty one both come back as "", so a check against "" means
        // "nothing stored" without telling which.
        const IVariant v = m_settings->getValue(AppSettings::UserConfig(), key, IVariant());
        return v.isNull() ? TWString() : v.toString();
    }
    std::int32_t logIn(const char* name = "alice", const char* password = "pw-secret", const char* domain = "school")
    {
        // Listens before the login starts, so that its first status is not missed. Being local, it
        // begins each login with an empty list.
        SessionMessages messages;
        // Returns while the login still runs on a worker; the outcome comes as a "LoadDef"
        // message, which waitFor dispatches on this thread.
        session().LoginUser(name, password, domain);
        EXPECT_TRUE(messages.waitFor("LoadDef "));
        // The login's own messages.
        m_seen.clear();
        for (const std::string& m : messages.seen)
            if (m.rfind("Status", 0) == 0 || m.rfind("LoadDef", 0) == 0)
                m_seen.push_back(m);
        // The code has to be the last message kept. "LoadDef " is eight characters long, so
        // "LoadDef 12" leaves "12" and gives 12. With no message at all the answer is -1, which is
        // no code the tests expect.
        return m_seen.empty() ? -1 : std::stoi(m_seen.back().substr(8));
    }

    // Declared in the order of use, since members are destroyed in reverse. TearDown leaves the
    // options alone, so they outlast the settings that were given a pointer to them.
    std::unique_ptr<CommandLineOptions> m_options;
    std::unique_ptr<ConfigFile> m_config;
    std::unique_ptr<AppSettings> m_settings;
    std::shared_ptr<SessionSupervisor> m_supervisor;
    std::shared_ptr<ILoginSupervisor> m_savedSupervisor;
    std::unique_ptr<UserLoggedIn> m_session;
    std::vector<std::string> m_seen;
};

// The empty classes only give the tests their group names; each group shares the whole fixture.
class LoginWork : public SessionFixture {};
class LoginProgress : public SessionFixture {};
class RememberedUser : public SessionFixture {};
class LogoutOrder : public SessionFixture {};
class UserSession : public SessionFixture {};
class ListenProxy : public SessionFixture {};

} // namespace

TEST_F(LoginWork, EveryLoadDefCode)
{
    struct Case {
        const char* name;
        const char* faults;
        std::function<void(SessionSupervisor&)> supervisor;
        const char* password;
        std::int32_t code;
        bool loggedOffAgain; // the service's login held, a later step failed
    };
    // The inner function captures `answer` by value, because the parameter is gone by the time the
    // case runs.
    const auto loads = [](std::int32_t answer) { return [answer](SessionSupervisor& s) { s.loadAnswer = answer; }; };
    const auto none = [](SessionSupervisor&) {};
    const auto result = [](int r) { return "[Fault.Security.login]\nResult = " + std::to_string(r) + "\n"; };
    // Two sets of numbers end in one set of codes: what the service answers to the login and what
    // the supervisor answers to the load. They must not be mixed up: the service's 3 gives code 4,
    // while the load answer 4 gives code 3. Code 11 catches what neither set knows, here the
    // service's 42 and the load answer 9.
    const std::vector<Case> cases = {
        {"logged in", "", none, "pw-secret", 0, false},
        {"authFailure", "", none, "wrong", 1, false},
        {"dupLogin", "", none, "pw-secret", 2, false},
        {"still logging off", "", [](SessionSupervisor& s) { s.stillLoggingOff = true; }, "pw-secret", 2, true},
        {"load answers 4", "", loads(4), "pw-secret", 3, true},
        {"netFailure", "", none, "pw-secret", 4, false},
        {"load answers 6", "", loads(6), "pw-secret", 4, true},
        {"load answers 0", "", loads(0), "pw-secret", 5, true},
        {"load answers 7", "", loads(7), "pw-secret", 7, true},
        {"no evaluator", "", [](SessionSupervisor& s) { s.evaluator = false; }, "pw-secret", 8, true},
        {"disabled", "", none, "pw-secret", 9, false},
        {"noClass", "", none, "pw-secret", 10, false},
        {"an unknown answer", "", none, "pw-secret", 11, false},
        {"another load answer", "", loads(9), "pw-secret", 11, true},
        {"restricted", "", none, "pw-secret", 12, false},
        {"invalidToken", "", none, "pw-secret", 13, false},
        {"ssoConfig", "", none, "pw-secret", 14, false},
    };
    const std::map<std::string, int> answers = {{"dupLogin", 2},   {"netFailure", 3}, {"disabled", 4},
                                                {"noClass", 5},    {"restricted", 6}, {"invalidToken", 7},
                                                {"ssoConfig", 8}, {"an unknown answer", 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = answers.find(c.name);
        // The restart comes before the supervisor is reset, because the session that goes can
        // still write into its fields while logging out. The reset assigns to the same object, so
        // the pointer installed in SetUp stays valid.
        restartStandin(answer == answers.end() ? std::string(c.faults) : result(answer->second));
        *m_supervisor = SessionSupervisor();
        c.supervisor(*m_supervisor);
        EXPECT_EQ(logIn("alice", c.password), c.code);
        EXPECT_EQ(session().isLoggedIn(), c.code == 0);
        EXPECT_EQ(m_supervisor->prefetches, c.code == 0 ? 1 : 0);
        if (c.loggedOffAgain) {
            EXPECT_TRUE(m_standin->waitFor("Security::logoff")) << "a failed post-login step logs off again";
        }
        // The Supervisor a failed load made goes; the one still logging off is not this login's.
        const bool madeOne = c.loggedOffAgain && !m_supervisor->stillLoggingOff;
        // "load answers 4" made a supervisor and must discard 1001. "still logging off" also ends
        // in a logoff but met a supervisor of an earlier login, so it must leave 0, and a refused
        // login never came as far as a load.
        EXPECT_EQ(m_supervisor->discarded, madeOne ? 1001 : 0);
    }
}

// The first scene's size as the Supervisor's prefetch took it from the local store,
// logged only while the store "localStore" is there and ready.
TEST_F(LoginProgress, TheFirstScenesSizeWhileTheLocalStoreIsReady)
{
    // Only enabled() and isLocalStore() bear on this test; the other members do as little as the
    // interface permits.
    class ReadyStore : public StoreBackend {
    public:
        bool enabled() override { return ready; }
        void preLoad(AssetGroup&) override {}
        CountedPointer<AssetFileHandle> open(const FileRef&, OpenMode) override { return {}; }
        bool isLocalStore() override { return true; }
        bool publish(const PublishRecord&) override { return false; }
        bool ready = true;
    };
    startStandin();
    m_supervisor->firstSceneBytes = 4321;
    const std::string line = "Have the first scene, and container is: 4321 bytes in size.";
    // The two turns differ only in whether the store is registered. The prefetch gives 4321 bytes
    // in both, so the line can depend on nothing but the store.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with the local store" : "without it");
        const auto store = makeCounted<ReadyStore>();
        if (cached)
            AssetStore::cacheStore("localStore", store.get());
        // Captures from before the login on, and only what is logged under "Supervisor".
        LogCapture log("Supervisor");
        m_session.reset();
        EXPECT_EQ(logIn(), 0);
        EXPECT_EQ(log->countOf(line), cached ? 1u : 0u);
        const std::vector<std::string> lines = log->lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(line) != std::string::npos) {
                // levels() runs parallel to lines(), so the index of the line found is also that
                // of its level.
                EXPECT_EQ(log->levels()[i], LogLevel::Note);
            }
        }
        // Taken out before `store` leaves its scope, so the next test finds no "localStore". In
        // the first turn nothing was registered and the call has nothing to remove.
        AssetStore::forgetStore(store.get());
    }
}

TEST_F(LoginProgress, StatusesInOrder)
{
    startStandin();
    EXPECT_EQ(logIn(), 0);
    // The steps 40 and 50 belong to the listen proxy and are missing here because none is set up;
    // AlwaysAtLoginTheServiceReachesBackThroughTheConnection has them.
    EXPECT_EQ(m_seen, (std::vector<std::string>{"Status 10", "LoadDef0", "Status 20", "Status 30", "Status 60",
                                                 "Status 100", "LoadDef 0"}));
    m_session.reset();
    EXPECT_EQ(logIn("alice", "wrong"), 1);
    // A refused login goes straight from 10 to 100, without "LoadDef0", and still ends with its
    // code as the last message.
    EXPECT_EQ(m_seen, (std::vector<std::string>{"Status 10", "Status 100", "LoadDef 1"}));
}

TEST_F(RememberedUser, SavedEncipheredReadBackAndForgotten)
{
    startStandin();
    // Set before the login, because a successful login is what writes the user's data.
    m_settings->setValue(AppSettings::UserConfig(), "RememberLastUser", IVariant(true));
    ASSERT_EQ(logIn(), 0);
    EXPECT_EQ(userConfig("LastOid"), "1001");
    EXPECT_EQ(userConfig("UserName"), "alice");
    EXPECT_EQ(userConfig("DefaultDomain"), "school");
    const TWString stored = userConfig("UserPassword");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("pw-secret"), TWString::npos);
    // Looks at the file as well as at the value in memory. grep prints the count 0 but exits with
    // 1 when nothing matches, hence "|| true".
    EXPECT_EQ(sh("grep -c pw-secret " + shellQuote(path("TW.Ini")) + " || true"), "0\n");
    EXPECT_EQ(sh("printf %s " + shellQuote(stored) + " | base64 -d | wc -c") .size() > 0, true);

    // A second session that never logged in, so what it knows can only come from the stored
    // settings.
    UserLoggedIn again(*m_settings, nullptr);
    again.readUserConfigData();
    EXPECT_EQ(again.getUserData().password, "pw-secret");
    EXPECT_EQ(again.getUserData().userName, "alice");

    m_settings->setValue(AppSettings::UserConfig(), "RememberLastUser", IVariant(false));
    // This session still holds alice's data from the login; with the setting off, writing must
    // blank the stored values instead of saving them again.
    EXPECT_TRUE(session().writeUserConfigData());
    EXPECT_EQ(userConfig("UserName"), "");
    EXPECT_EQ(userConfig("UserPassword"), "");
    UserLoggedIn forgetting(*m_settings, nullptr);
    forgetting.readUserConfigData();
    EXPECT_EQ(forgetting.getUserData().userName, "") << "not remembering clears the name";
}

TEST_F(RememberedUser, AnUndecipherablePasswordIsLoggedAndClearedAClearTextOneServes)
{
    m_settings->setValue(AppSettings::UserConfig(), "RememberLastUser", IVariant(true));
    // A value that the session did not encipher itself. Deciphering it fails, and the read must
    // log that and go on with an empty password and the default name.
    m_settings->setValue(AppSettings::UserConfig(), "UserPassword", IVariant("bm49QHGcA1yinMAeFYVieUA="));
    LogCapture log;
    UserLoggedIn s(*m_settings, nullptr);
    s.readUserConfigData();
    EXPECT_EQ(s.getUserData().password, "");
    EXPECT_TRUE(log->contains("Caught "));
    EXPECT_EQ(s.getUserData().userName, UserLoggedIn::accountName()) << "the account name by default";
    // The undecipherable value is still stored, so the second read also shows that it does not get
    // in the way of the clear text.
    m_settings->setValue(AppSettings::UserConfig(), "ClearTextPassword", IVariant("plain"));
    s.readUserConfigData();
    EXPECT_EQ(s.getUserData().password, "plain");
}

TEST_F(RememberedUser, AStoredTokenWinsAndIsRemoved)
{
    startStandin();
    m_settings->setValue(AppSettings::UserConfig(), "SSOToken", IVariant("tok-alice-7f3e"));
    session().readUserConfigData();
    EXPECT_TRUE(session().getUserData().autoLogin);
    EXPECT_EQ(logIn("someone", "anything", "elsewhere"), 0);
    EXPECT_TRUE(m_standin->waitFor("Security::ssoLogin alice"));
    // "Security::ssoLogin" does not contain "Security::login", so the count covers password logins
    // alone.
    EXPECT_EQ(m_standin->countOf("Security::login"), 0u);
    // A token serves once: after the login it is gone from the settings and from the session.
    EXPECT_EQ(userConfig("SSOToken"), "");
    EXPECT_EQ(session().getUserData().ssoToken, "");
}

TEST_F(RememberedUser, DemoIsTheDefaultDomainAndNeverWrittenBack)
{
    startStandin("[User.dan]\nPassword = dan-pass\nDomain = demo\nOid = 1003\n");
    EXPECT_EQ(logIn("dan", "dan-pass", ""), 0);
    EXPECT_EQ(session().getUserData().domain, "demo");
    // The login did save its data, as LastOid below shows, so the empty value means that "demo"
    // was held back and not that nothing was written.
    EXPECT_EQ(userConfig("DefaultDomain"), "");
    EXPECT_EQ(userConfig("LastOid"), "1003");
}

TEST_F(RememberedUser, CommandLineOptionsReplaceTheStoredUser)
{
    m_options = std::make_unique<CommandLineOptions>("i:s:u:p:r:d:a:o:l", false);
    const char* args[] = {"tarnwick", "-u", "carol", "-p", "from-line", "-l"};
    // The 6 counts the program's name too. Here -u and -p take the argument after them, while -l
    // stands alone and asks for the automatic login.
    ASSERT_TRUE(m_options->parse(6, args));
    // The fixture's own settings were built before the options existed and would not see them.
    AppSettings settings(*m_config, TWString(m_dir), m_options.get());
    UserLoggedIn s(settings, nullptr);
    s.readUserConfigData();
    EXPECT_EQ(s.getUserData().userName, "carol");
    EXPECT_EQ(s.getUserData().password, "from-line");
    EXPECT_TRUE(s.getUserData().autoLogin);
}

TEST_F(LogoutOrder, SavesCleansUpThenLogsOffTheNetwork)
{
    startStandin();
    ASSERT_EQ(logIn(), 0);
    // The login already stored this value. With it removed, finding 1001 again proves that the
    // logout saves too.
    m_config->removeValue(AppSettings::UserConfig(), "LastOid");
    LogCapture log;
    SessionMessages messages;
    session().LogoutUser();
    EXPECT_FALSE(session().isLoggedIn());
    EXPECT_EQ(userConfig("LastOid"), "1001") << "saved first";
    EXPECT_EQ(m_supervisor->cleanedUp, 1001);
    EXPECT_TRUE(m_standin->waitFor("Security::logoff 1001 IUser"));
    EXPECT_TRUE(messages.waitFor("Logoff"));
    const std::vector<std::string> lines = log->lines();
    std::vector<std::string> order;
    // Keeps only the three steps, in the order in which they were logged. Other lines are passed
    // over, but a step logged twice would appear twice and fail the comparison.
    for (const std::string& line : lines)
        for (const char* step : {"pre-logoff cleanup", "Preparing network logoff...", "Finished network logoff..."})
            if (line.find(step) != std::string::npos)
                order.push_back(step);
    EXPECT_EQ(order, (std::vector<std::string>{"pre-logoff cleanup", "Preparing network logoff...",
                                                "Finished network logoff..."}));
}

// With a runtime that is not shutting down the logoff runs on a worker: the network's
// shutdown, which deletes the administration client and then the network layer, waits
// for it. The stand-in holds its answer back so that the shutdown comes mid-logoff.
TEST_F(LogoutOrder, TheNetworksShutdownWaitsForALogoffOnAWorker)
{
    startStandin("[Fault.Security.logoff]\nDelay = 1\n");
    // The runtime has no Supervisor tool to start: its error box is answered at once.
    ScopedInstall<MessageBoxHandler> boxes(&setMessageBoxHandler,
                                           [](const TWString&, const TWString&, int) { return 0; });
    // Declared after the message box handler and so destroyed before it is put back.
    IRuntime runtime;
    // Put in place before session() is first called, which would otherwise make a session without
    // a runtime.
    m_session = std::make_unique<UserLoggedIn>(*m_settings, &runtime);
    ASSERT_EQ(logIn(), 0);
    LogCapture log;
    session().LogoutUser();
    ASSERT_TRUE(m_standin->waitFor("Security::logoff 1001"));
    IAdmin::deinitialize();
    // Checked at once and without a wait: the line must be there by the time deinitialize()
    // returns.
    EXPECT_TRUE(log->contains("Finished network logoff...")) << "the client was deleted under the logoff";
    EXPECT_FALSE(IAdmin::hasInstance());
    // The session has a pointer to the local runtime and must go before it.
    m_session.reset();
}

TEST_F(UserSession, TheDestructorWaitsForARunningLoginAndLogsOut)
{
    startStandin("[Fault.Security.login]\nDelay = 1\n");
    session().LoginUser("alice", "pw-secret", "school");
    // The worker now waits for the delayed answer, so the destructor below is sure to meet a
    // running login.
    ASSERT_TRUE(m_standin->waitFor("Security::login alice"));
    EXPECT_TRUE(session().busy());
    LogCapture log;
    m_session.reset();
    EXPECT_TRUE(log->contains("Waiting for background thread to die. Count = 0"));
    EXPECT_TRUE(log->contains("Leaving Destructor."));
    // Made only after the session is gone; the login's messages were queued meanwhile and come
    // with the first dispatch.
    SessionMessages messages;
    EXPECT_TRUE(messages.waitFor("LoadDef "));
    EXPECT_EQ(messages.seen.back(), "LoadDef 6") << "the closing session ends the login";
    // The service accepted the login before the session's end was noticed, so the user has to be
    // logged off there again.
    EXPECT_TRUE(m_standin->waitFor("Security::logoff"));
}

TEST_F(UserSession, AWorkerOutlivingTheSessionTouchesNothingFreed)
{
    startStandin("[Fault.Security.login]\nDelay = 2\n");
    // One wait is too short for the delay of 2, so the destructor gives up while the worker still
    // runs. The number holds for all sessions and is put back afterwards.
    const int saved = UserLoggedIn::setDestructorWaits(1);
    session().LoginUser("alice", "pw-secret", "school");
    ASSERT_TRUE(m_standin->waitFor("Security::login alice"));
    m_session.reset();
    UserLoggedIn::setDestructorWaits(saved);
    // The worker goes on with the shared state alone and still reports.
    SessionMessages messages;
    EXPECT_TRUE(messages.waitFor("LoadDef "));
    EXPECT_EQ(messages.seen.back(), "LoadDef 6");
    EXPECT_TRUE(m_standin->waitFor("Security::logoff"));
}

TEST_F(UserSession, ATokenHandedOverByMessageStartsATokenLogin)
{
    startStandin();
    // The session must exist before the message is dispatched, since its own handler is what
    // starts the login.
    session();
    SessionMessages messages;
    postThreadMessage("IAdmin", "SSOLogin", IVariant("tok-alice-7f3e"));
    // One wait does both jobs: its dispatching first hands the token to the session and later
    // delivers the result of the login.
    EXPECT_TRUE(messages.waitFor("LoadDef "));
    EXPECT_EQ(messages.seen.back(), "LoadDef 0");
    EXPECT_TRUE(session().isLoggedIn());
    EXPECT_TRUE(session().getUserData().autoLogin);
}

TEST_F(ListenProxy, NothingWithoutAnEndpointAndOneInstanceOnly)
{
    startStandin();
    EXPECT_FALSE(IProxy::instance().establishConnection(1001));
    EXPECT_EQ(m_standin->countOf("Proxy::"), 0u) << "no traffic";
    try {
        // The call to instance() above made the one client, so this constructor has to throw.
        IProxy second;
        FAIL() << "a second proxy client was made";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 3072);
        EXPECT_EQ(e.message(), "Proxy not created.");
    }
}

TEST_F(ListenProxy, AlwaysAtLoginTheServiceReachesBackThroughTheConnection)
{
    startStandin();
    MemoryConfigFile proxy;
    proxy.setValue("Proxy", "UseListenProxy", IVariant("always"));
    // These settings hold for the whole process and not for this session, which is why the test
    // sets "never" at its end.
    NetApp::readProxySettings(proxy, "Proxy");
    EXPECT_EQ(logIn(), 0);
    // The same sequence as in StatusesInOrder with 40 and 50 added, so the proxy is set up between
    // the load and the later steps.
    EXPECT_EQ(m_seen, (std::vector<std::string>{"Status 10", "LoadDef0", "Status 20", "Status 30", "Status 40",
                                                 "Status 50", "Status 60", "Status 100", "LoadDef 0"}));
    EXPECT_TRUE(m_standin->waitFor("Proxy::makeProxy 1001"));
    EXPECT_TRUE(m_standin->waitFor("Proxy ping answered"));
    EXPECT_FALSE(IProxy::instance().proxyEndpoint().isEmpty());
    // The supervisor is given the proxy's endpoint as the second address of the location.
    EXPECT_EQ(m_supervisor->proxyLocation.second(), IProxy::instance().proxyEndpoint());
    MemoryConfigFile never;
    never.setValue("Proxy", "UseListenProxy", IVariant("never"));
    NetApp::readProxySettings(never, "Proxy");
}

// A listen proxy the server cannot be reached for (the learner is offline) is no error;
// a proxy the service refuses is one. The login goes on either way.
TEST_F(ListenProxy, AServerThatCannotBeReachedIsAWarningARefusalAnError)
{
    struct Case {
        const char* name;
        const char* fault;
        int level;
    };
    const Case cases[] = {
        {"the connection dropped", "[Fault.Proxy.makeProxy]\nDrop = 1\n", LogLevel::Warning},
        {"the service refused", "[Fault.Proxy.makeProxy]\nException = 3075\n", LogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartStandin(c.fault);
        MemoryConfigFile proxy;
        proxy.setValue("Proxy", "UseListenProxy", IVariant("always"));
        NetApp::readProxySettings(proxy, "Proxy");
        // With bits 0 to Error set, this mask takes Error and the levels numbered below it; the
        // next one has the single bit of Warning. Each capture can thus show that the message did
        // not come at the other level.
        LogCapture errors("", (1 << (LogLevel::Error + 1)) - 1);
        LogCapture warnings("", 1 << LogLevel::Warning);
        // Both faults leave the login's code at 0; only the level of the log line differs.
        EXPECT_EQ(logIn(), 0);
        EXPECT_TRUE(m_standin->waitFor("Proxy::makeProxy 1001"));
        const bool warned = warnings->contains("while trying to set up proxy!");
        const bool erred = errors->contains("while trying to set up proxy!");
        EXPECT_EQ(warned, c.level == LogLevel::Warning);
        EXPECT_EQ(erred, c.level == LogLevel::Error);
        m_session.reset();
    }
    MemoryConfigFile never;
    never.setValue("Proxy", "UseListenProxy", IVariant("never"));
    NetApp::readProxySettings(never, "Proxy");
}
