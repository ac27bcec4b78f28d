// The administration client against tw-standin: logins and their fall-backs, the
// local login, permissions, configuration items, name normalising and server time.
#include "AdminFixture.h"

#include "foundation/PasswordHash.h"
#include "foundation/ThreadMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>

using namespace TW;
using namespace TWTest;

namespace {

class AdminLogin : public AdminFixture {
protected:
    // The stand-in again, with other faults.
    void restartStandin(const std::string& extra)
    {
        m_standin.reset();
        NetApp::shutdown();
        startStandin(extra);
    }
    // alice's section as an earlier login would have left it.
    void cacheAlice(const char* avatar = "1 2 3 4 5 6 7 8")
    {
        // The values differ on purpose from what the service answers, so a test can tell the
        // source: ICachedUser against IUser, school year 2019 against 2026, 3 logins against 7.
        // The password goes in as a hash, the form a service login stores too.
        VDictionary section;
        section["LOGIN_ID"] = "alice";
        section["DOMAIN"] = "school";
        section["PASSWORD"] = PasswordHash("pw-secret", "").hash();
        section["OID"] = 1001;
        section["CLASSNAME"] = "ICachedUser";
        section["SCHOOL_YEAR"] = 2019;
        section["DESCRIPTION"] = "from the cache";
        section["LOGIN_COUNT"] = 3;
        // A null avatar leaves the key out altogether, which makes the client show its default of
        // seven zeros and 120.
        if (avatar)
            section["AvatarInfo"] = avatar;
        IAdmin::writeCacheEntry("alice.school", section);
    }
};
// These add nothing to AdminLogin; they give the tests below suite names of their own, so that a
// group can be run by itself.
class AdminLocalLogin : public AdminLogin {};
class AdminPermissions : public AdminLogin {};
class AdminConfigItems : public AdminLogin {};
class ServerTimeSkew : public AdminLogin {};

bool nilSession(const UUID& id)
{
    // Default-made, it is the value a client carries while no session id has been given, as after
    // authenticate.
    static const UUID nil;
    return std::memcmp(&id, &nil, sizeof nil) == 0;
}

// The year is counted from 1900 and the month from 0, so 1 September 2026 becomes tm_year 126 and
// tm_mon 8.
ITime utcDay(int year, int month, int day)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // Noon keeps the calendar day the same when the time is read in a zone less than twelve hours
    // from UTC; midnight would slip to the day before west of it.
    tm.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would make the result depend on the machine's
    // time zone.
    return ITime(static_cast<std::int64_t>(::timegm(&tm)));
}

} // namespace

TEST_F(AdminLogin, LogsInAgainstTheServiceAndCachesTheUser)
{
    startStandin();
    openCache();
    // Joined before the login, because the notification counted further down is sent while the
    // login is handled.
    joinPeers();
    IAdmin& admin = IAdmin::instance();
    EXPECT_FALSE(admin.isLoggedIn());
    // The stray spaces and capitals are there to be removed: the service has to see "alice school"
    // and the cache key has to be "alice.school", or the same user would end up with several
    // sections.
    EXPECT_EQ(admin.login(" Alice", "pw-secret", "School "), loginOk);
    EXPECT_FALSE(admin.answeredFromCache());
    EXPECT_EQ(admin.getLoginInfo(), (NumberedName{1001, "IUser"}));
    EXPECT_FALSE(nilSession(admin.getSessionID()));
    EXPECT_EQ(admin.description(), "Alice in class 4");
    EXPECT_EQ(admin.avatar(), (std::vector<std::int32_t>{3, 1, 4, 1, 5, 9, 2, 120}));
    EXPECT_EQ(admin.loginCount(), 7);
    EXPECT_EQ(admin.locationId(), "loc-1001");
    EXPECT_EQ(admin.schoolYear(), 2026);
    EXPECT_EQ(admin.cacheKey(), "alice.school");
    EXPECT_EQ(m_standin->countOf("Security::login alice school"), 1u);
    for (const std::string& line : m_standin->requests())
        EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;

    VDictionary section;
    ASSERT_TRUE(IAdmin::readCacheEntry("alice.school", section));
    EXPECT_EQ(section.find("LOGIN_ID")->toString(), "alice");
    EXPECT_EQ(section.find("DOMAIN")->toString(), "school");
    const TWString stored = section.find("PASSWORD")->toString();
    // The stored text is handed back as the second argument and has to reproduce itself. That is
    // how a later offline login can check a password without the section holding it.
    EXPECT_EQ(PasswordHash("pw-secret", stored).hash(), stored);
    EXPECT_EQ(stored.find("pw-secret"), TWString::npos);
    EXPECT_EQ(section.find("OID")->toInt(), 1001);
    EXPECT_EQ(section.find("AvatarInfo")->toString(), "3 1 4 1 5 9 2 120");
    EXPECT_EQ(section.find("LOGIN_COUNT")->toInt(), 7);
    EXPECT_TRUE(section.contains("SERVER_TIME"));
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(m_peers->notifiedCount(), 1u);
    EXPECT_EQ(m_peers->notified.front().commandName(), "LoginUpdateNotify");

    admin.endSession();
    EXPECT_FALSE(admin.isLoggedIn());
    // The client is logged out as soon as endSession returns, but the logoff may reach the service
    // later, so it is waited for and not counted.
    EXPECT_TRUE(m_standin->waitFor("Security::logoff 1001 IUser"));
    EXPECT_THROW(admin.getLoginInfo(), IException);
    EXPECT_EQ(admin.avatar(), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 120}));
}

TEST_F(AdminLogin, ResultsAndFallBacks)
{
    struct Case {
        const char* name;
        const char* faults;
        const char* password;
        std::int32_t result;
        bool fromCache;
    };
    // An answer from the service is final, even an unknown one such as 42, although a matching
    // section lies in the cache. The cache is asked when no usable answer came: an exception, a
    // dropped connection or a short reply. A password that fails against the cache gives
    // netFailure and not authFailure, since the service never judged it, and still counts as
    // answered from the cache.
    const Case cases[] = {
        {"a wrong password never falls back", "", "wrong", authFailure, false},
        {"an unknown result byte passes on", "[Fault.Security.login]\nResult = 42\n", "pw-secret", 42, false},
        {"disabled", "[Fault.Security.login]\nResult = 4\n", "pw-secret", disabled, false},
        {"an exception falls back to the cache", "[Fault.Security.login]\nException = 3075\n", "pw-secret", loginOk,
         true},
        {"a dropped connection falls back", "[Fault.Security.login]\nDrop = 1\n", "pw-secret", loginOk, true},
        {"a reply cut short falls back", "[Fault.Security.login]\nShort = 1\n", "pw-secret", loginOk, true},
        {"a wrong password against the cache", "[Fault.Security.login]\nException = 3075\n", "nope", netFailure,
         true},
    };
    openCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each pass, so that no case depends on what the login before it left in
        // the section.
        cacheAlice();
        restartStandin(c.faults);
        IAdmin& admin = IAdmin::instance();
        EXPECT_EQ(admin.login("alice", c.password, "school"), c.result);
        EXPECT_EQ(admin.answeredFromCache(), c.fromCache);
        // getLoginInfo throws when nobody is logged in, so it is asked after a success alone. The
        // cases that succeed here do so from the cache, hence the class name of the seeded
        // section.
        if (c.result == loginOk) {
            EXPECT_EQ(admin.getLoginInfo().name, "ICachedUser");
        }
        admin.reset();
    }
}

TEST_F(AdminLogin, SingleSignOnNeverUsesTheCache)
{
    startStandin();
    openCache();
    // Seeded so that a fall-back would have something to find; without it the netFailure at the
    // end would prove nothing.
    cacheAlice();
    IAdmin& admin = IAdmin::instance();
    EXPECT_EQ(admin.ssoLogin("tok-alice-7f3e"), loginOk);
    EXPECT_EQ(admin.getLoginInfo(), (NumberedName{1001, "IUser"}));
    EXPECT_EQ(admin.cacheKey(), "") << "no cache key and no section written";
    EXPECT_TRUE(m_standin->waitFor("Security::ssoLogin alice"));
    for (const std::string& line : m_standin->requests())
        EXPECT_EQ(line.find("tok-alice"), std::string::npos) << line;
    admin.reset();
    EXPECT_EQ(admin.ssoLogin("forged"), invalidToken);
    // The same exception sends a password login to the cache in ResultsAndFallBacks; here it has
    // to end as netFailure with nobody logged in.
    restartStandin("[Fault.Security.ssoLogin]\nException = 3075\n");
    EXPECT_EQ(IAdmin::instance().ssoLogin("tok-alice-7f3e"), netFailure);
    EXPECT_FALSE(IAdmin::instance().isLoggedIn());
}

TEST_F(AdminLogin, AuthenticateWritesThePlainSectionAndAFalseNeverFallsBack)
{
    startStandin();
    openCache();
    IAdmin& admin = IAdmin::instance();
    EXPECT_TRUE(admin.authenticate("alice", "pw-secret", "school", "check"));
    EXPECT_EQ(admin.getLoginInfo(), (NumberedName{1001, "IUser"}));
    EXPECT_TRUE(nilSession(admin.getSessionID())) << "auth leaves the session id";
    VDictionary section;
    ASSERT_TRUE(IAdmin::readCacheEntry("alice.school", section));
    EXPECT_TRUE(section.contains("PASSWORD"));
    EXPECT_FALSE(section.contains("DESCRIPTION")) << "not a full write";
    // The success above has just written a section for alice, so a fall-back would be possible;
    // the refusal has to come from the service.
    EXPECT_FALSE(admin.authenticate("alice", "wrong", "school", "check"));
    EXPECT_FALSE(admin.answeredFromCache());
}

TEST_F(AdminLogin, TheSingletonIsMadeOnceWhenRaced)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes a slot of its own
    // without a lock; the joins make the slots visible to the checks.
    std::vector<IAdmin*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Spinning on the flag lets the threads reach instance() nearly together, after all of
            // them have been created. Starting them one by one would leave little overlap.
            while (!go.load()) {
            }
            seen[i] = &IAdmin::instance();
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (IAdmin* p : seen)
        EXPECT_EQ(p, seen.front());
}

TEST_F(AdminLocalLogin, OfflineTheCacheAnswers)
{
    const ScopedInstall<NetApp::OnlineQuery> offline(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return false; }));
    openCache();
    struct Case {
        const char* name;
        bool section;
        const char* avatar;
        const char* password;
        std::int32_t result;
        std::vector<std::int32_t> expectedAvatar;
    };
    // The wrong password comes with a section whose avatar is "1", yet the default avatar is
    // expected: nothing is taken from a section whose password did not match.
    const Case cases[] = {
        {"matching password", true, "1 2 3 4 5 6 7 8", "pw-secret", loginOk, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"no AvatarInfo", true, nullptr, "pw-secret", loginOk, {0, 0, 0, 0, 0, 0, 0, 120}},
        {"wrong password", true, "1", "pw-wrong", netFailure, {0, 0, 0, 0, 0, 0, 0, 120}},
        {"no section", false, nullptr, "pw-secret", netFailure, {0, 0, 0, 0, 0, 0, 0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites what the case before left, so that "no section" does not find alice's old
        // password hash.
        IAdmin::writeCacheEntry("alice.school", VDictionary());
        if (c.section)
            cacheAlice(c.avatar);
        LogCapture log;
        IAdmin& admin = IAdmin::instance();
        // The client is one object for the whole loop; without the reset a login from the case
        // before would make isLoggedIn true in a failing case.
        admin.reset();
        // The domain comes from the name: "Alice.School" splits into alice and school, which gives
        // the key alice.school, and the domain passed in is dropped.
        EXPECT_EQ(admin.login("Alice.School", c.password, "ignored"), c.result);
        EXPECT_TRUE(log->contains("Using local cache"));
        EXPECT_EQ(admin.avatar(), c.expectedAvatar);
        if (c.result == loginOk) {
            EXPECT_EQ(admin.getLoginInfo(), (NumberedName{1001, "ICachedUser"}));
            EXPECT_FALSE(nilSession(admin.getSessionID()));
            EXPECT_EQ(admin.schoolYear(), 2019);
            EXPECT_EQ(admin.description(), "from the cache");
            EXPECT_EQ(admin.loginCount(), 3);
        } else {
            EXPECT_FALSE(admin.isLoggedIn());
        }
    }
    EXPECT_EQ(IAdmin::instance().ssoLogin("tok-alice-7f3e"), netFailure) << "no token login offline";
}

TEST_F(AdminPermissions, FetchedOnceCachedAndEqualSetsSendNothing)
{
    // The delay holds the reply back long enough for the lock to be tried while the request is
    // still open.
    startStandin("[Fault.Security.permissions]\nDelay = 1\n");
    openCache();
    joinPeers();
    IAdmin& admin = IAdmin::instance();
    EXPECT_FALSE(admin.hasPermission("qa", false)) << "nobody logged in";
    EXPECT_EQ(m_standin->countOf("Security::permissions"), 0u);
    ASSERT_EQ(admin.login("alice", "pw-secret", "school"), loginOk);
    // Logging in may notify the peers too, so the counts below are taken relative to this one.
    const std::size_t afterLogin = m_peers->notifiedCount();

    // The lock is free while the service is asked.
    std::atomic<bool> result{false};
    // Asked on another thread, because the call blocks until the delayed reply has come and the
    // lock has to be tried meanwhile.
    std::thread asking([&] { result = admin.hasPermission("qa", false); });
    ASSERT_TRUE(m_standin->waitFor("Security::permissions 1001 IUser"));
    const bool free = IAdmin::lock().tryLock();
    // Given back before the join: the asking thread may need the lock to store the list, and
    // joining while holding it could then wait for ever.
    if (free)
        IAdmin::lock().unlock();
    asking.join();
    EXPECT_TRUE(free);
    EXPECT_TRUE(result);
    EXPECT_EQ(m_peers->notifiedCount(), afterLogin + 1) << "the first list is cached and sent";
    VDictionary section;
    ASSERT_TRUE(IAdmin::readCacheEntry("alice.school", section));
    ASSERT_EQ(section.find("permissions")->toVArray().size(), 2u);

    // With true as second argument the kept list answers and the request count stays at 1. With
    // false the service is asked again, which makes it 2, but the list is equal and the peers hear
    // nothing.
    EXPECT_FALSE(admin.hasPermission("admin", true));
    EXPECT_TRUE(admin.hasPermission("student", true));
    EXPECT_EQ(m_standin->countOf("Security::permissions"), 1u) << "cached only";
    EXPECT_TRUE(admin.hasPermission("student", false));
    EXPECT_EQ(m_standin->countOf("Security::permissions"), 2u);
    EXPECT_EQ(m_peers->notifiedCount(), afterLogin + 1) << "an equal list sends nothing";

    // Offline the cached list answers.
    m_standin.reset();
    NetApp::shutdown();
    const ScopedInstall<NetApp::OnlineQuery> offline(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return false; }));
    EXPECT_TRUE(admin.hasPermission("qa", false));
    EXPECT_FALSE(admin.hasPermission("dev", false));
}

TEST_F(AdminConfigItems, FetchedCachedAndTakenFromTheCacheWhenTheServiceFails)
{
    startStandin();
    openCache();
    joinPeers();
    VDictionary temp, perm;
    ASSERT_TRUE(IAdmin::getConfigItems("school", temp, perm));
    ASSERT_TRUE(temp.find("banner"));
    const CountedPointer<VDictionary> banner = temp.find("banner")->toDictionary();
    EXPECT_EQ(banner->find("text")->toString(), "Welcome");
    EXPECT_EQ(banner->find("colour")->toString(), "blue");
    ASSERT_TRUE(perm.find("limits"));
    EXPECT_EQ(perm.find("limits")->toDictionary()->find("maxUsers")->toString(), "30");
    VDictionary section;
    ASSERT_TRUE(IAdmin::readCacheEntry("CONFIG.school", section));
    EXPECT_TRUE(section.contains("SERVER_TIME"));
    EXPECT_TRUE(section.contains("TEMP_CONFIG"));
    EXPECT_TRUE(section.contains("PERM_CONFIG"));
    EXPECT_EQ(m_peers->notifiedCount(), 1u);

    VDictionary otherTemp, otherPerm;
    // Put in to show that the caller's dictionaries are emptied even when the call returns false,
    // so old items cannot be taken for the domain's.
    otherTemp["stale"] = 1;
    EXPECT_FALSE(IAdmin::getConfigItems("nowhere", otherTemp, otherPerm));
    EXPECT_TRUE(otherTemp.empty());
    ASSERT_TRUE(IAdmin::readCacheEntry("CONFIG.nowhere", section));
    // An unknown domain still gets a section, holding one entry. The variable held the school's
    // entries before, so the size also shows that reading replaces the contents and does not merge
    // them.
    EXPECT_EQ(section.size(), 1u);

    restartStandin("[Fault.Security.getConfigItems]\nException = 3075\n");
    LogCapture log;
    VDictionary cachedTemp, cachedPerm;
    EXPECT_TRUE(IAdmin::getConfigItems("school", cachedTemp, cachedPerm));
    // Shows that the service was asked and failed; otherwise the items could have come from the
    // cache without a call.
    EXPECT_TRUE(log->contains("Caught "));
    ASSERT_TRUE(cachedTemp.find("banner"));
    EXPECT_EQ(cachedTemp.find("banner")->toDictionary()->find("text")->toString(), "Welcome");
    EXPECT_TRUE(cachedPerm.find("limits"));
}

TEST(NormalizeLogin, NamesAndDomains)
{
    struct Case {
        const char* name;
        const char* domain;
        const char* expectedName;
        const char* expectedDomain;
    };
    // Names and domains are trimmed and put in lower case. A dot splits the name at its first
    // place, and the rest replaces the domain: "Carol.Class4.NorthSchool" gives carol and
    // class4.northschool. A name with an @ is a mail address: its dots do not split it, and both
    // name and domain keep their capitals and are merely trimmed.
    const Case cases[] = {
        {"Alice", "School", "alice", "school"},
        {"  Bob ", " Home ", "bob", "home"},
        {"Carol.Class4.NorthSchool", "anything", "carol", "class4.northschool"},
        {"Dave.Home", "", "dave", "home"},
        {" Eve@Mail.Example ", " Some Domain ", "Eve@Mail.Example", "Some Domain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWString name = c.name;
        TWString domain = c.domain;
        IAdmin::normalizeLogin(name, domain);
        EXPECT_EQ(name, c.expectedName);
        EXPECT_EQ(domain, c.expectedDomain);
    }
}

TEST_F(ServerTimeSkew, StoredLoggedToldAndPosted)
{
    // The dispatcher is shared by the whole process, so messages left by earlier tests are taken
    // out first; otherwise the count of one below would not hold.
    ThreadMessageList drained;
    ThreadMessageDispatcher::instance().takeAll(drained);
    LogCapture log;
    IAdmin::serverTimeSkew(5);
    EXPECT_EQ(IAdmin::getServerTimeSkew(), 5);
    EXPECT_EQ(AppLog::getTimeSkew(), 5);
    EXPECT_TRUE(log->contains("Server Time: "));
    EXPECT_TRUE(log->contains("  Skew: 5 seconds."));
    // The two clock readings can fall on either side of a full second, which makes the difference
    // 4 instead of 5, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(IAdmin::getServerTime().seconds() - ITime().seconds()), 5.0, 1.0);
    ThreadMessageList posted;
    ThreadMessageDispatcher::instance().takeAll(posted);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.front()->source().text(), "IAdmin");
    EXPECT_EQ(posted.front()->name().text(), "ServerTimeSkew");
    EXPECT_EQ(posted.front()->value().type(), IVariant::TInt);
    EXPECT_EQ(posted.front()->value().toInt(), 5);
}

TEST_F(ServerTimeSkew, HalfTheRoundTripIsAddedToTheServerTime)
{
    const std::int64_t serverTime = 2000000000;
    // The local clock stands 100 seconds behind the server, so 100 is the skew before anything is
    // added for the round trip.
    const std::int64_t localTime = serverTime - 100;
    // The round trip is the test's: each reading of the clock is that much later than the
    // one before (the login reads it when it sends and when the reply has come), so a
    // machine slowed by sanitizers or load measures what the case says.
    std::atomic<std::int64_t> roundTrip{0};
    std::atomic<std::int64_t> reading{0};
    // The first function is the fixed time of day, the second the reading used to measure. Two
    // readings in a row differ by exactly roundTrip, so the running total need not be set back
    // between cases.
    const ScopedInstall<IAdmin::Clock> clock(
        &IAdmin::setClock, IAdmin::Clock{[localTime] { return ITime(localTime); }, [&] { return reading += roundTrip; }});
    struct Case {
        const char* name;
        std::int64_t roundTripMs;
        std::int64_t skew;
    };
    // Half the round trip is rounded to whole seconds: 900 ms gives 450 ms and so 0, 1000 ms gives
    // 500 ms and so 1, and 3000 ms gives 1500 ms and so 2.
    const Case cases[] = {
        {"a quick reply adds nothing", 0, 100},
        {"a reply after 0.9 s adds nothing", 900, 100},
        {"a reply after 1 s adds 1 s (half a second rounds up)", 1000, 101},
        {"a reply after 3 s adds 2 s", 3000, 102},
    };
    openCache();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartStandin(std::string("[Standin]\nServerTime = ") + std::to_string(serverTime) + "\n");
        roundTrip = c.roundTripMs;
        ASSERT_EQ(IAdmin::instance().login("alice", "pw-secret", "school"), loginOk);
        EXPECT_EQ(IAdmin::getServerTimeSkew(), c.skew);
    }
}

TEST_F(ServerTimeSkew, TheSchoolYearBeginsInSeptember)
{
    struct Case {
        const char* name;
        ITime day;
        std::int32_t year;
    };
    // The year is named after the autumn it began in, so January 2027 still belongs to 2026, and
    // August 2026 to 2025.
    const Case cases[] = {
        {"15 August", utcDay(2026, 8, 15), 2025},
        {"1 September", utcDay(2026, 9, 1), 2026},
        {"1 January", utcDay(2027, 1, 1), 2026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied and captured by value, because the installed clock can be called after this pass
        // of the loop has ended.
        const ITime day = c.day;
        IAdmin::setClock({[day] { return day; }, {}});
        // Reset after the clock is set: with nobody logged in, the school year follows from the
        // clock's date and not from the service.
        IAdmin::instance().reset();
        EXPECT_EQ(IAdmin::instance().schoolYear(), c.year);
    }
}
