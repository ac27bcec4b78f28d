// The local peer group in the test process: naming, registry, member order, callbacks
// and the presence decisions. Broadcasts are recorded instead of sent; the timer clock
// is stepped so the 60-s and 120-s rules run at once.
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "foundation/TWTimer.h"
#include "net/LocalPeerGroup.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace TW;

namespace {

std::atomic<std::int64_t> g_lpgClock{1'700'000'000};

// Steps the timer clock for the length of one test.
class SteppedClock {
public:
    SteppedClock()
    {
        g_lpgClock = 1'700'000'000;
        m_old = TWTimer::setClock([] { return g_lpgClock.load(); });
    }
    ~SteppedClock() { TWTimer::setClock(m_old); }
    void advance(std::int64_t seconds)
    {
        g_lpgClock += seconds;
        TWTimer::wakeWorker();
    }

private:
    TWTimer::Clock m_old;
};

template <class Predicate>
bool lpgWaitFor(Predicate holds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

PeerLocation at(const char* host, std::uint16_t port)
{
    return PeerLocation(Endpoint(host, port));
}

// A group whose broadcasts are counted, with its role and status set by the test.
class RecordingGroup : public LocalPeerGroup {
public:
    explicit RecordingGroup(const TWString& name, std::uint32_t id = 0x0109'1000)
        : LocalPeerGroup(name)
    {
        setId(id);
        setSelf(at("10.0.1.9", 4096));
        setStatus(available);
    }
    ~RecordingGroup() override
    {
        // Leave quietly: nothing to tell a peer of a group made by hand.
        std::lock_guard lock(m_lock);
        m_role = waiting;
    }
    void become(std::int32_t role, const PeerLocation& server = PeerLocation())
    {
        std::lock_guard lock(m_lock);
        m_role = role;
        m_server = server;
        if (!server.first().isEmpty() && role != PeerGroup::server) {
            // The server and one more peer, so a promoted backup still has a group.
            m_members[0x0200'0000] = server;
            m_members[0x0300'0000] = at("127.0.0.1", 1);
        }
    }
    int sent(const std::string& command)
    {
        std::lock_guard lock(m_lock);
        return m_sent[command];
    }

protected:
    bool broadcast(const TWString& command, const std::function<void(Request&)>&) override
    {
        std::lock_guard lock(m_lock);
        ++m_sent[command];
        return true;
    }

private:
    std::map<std::string, int> m_sent;
};

class LocalPeerGroupEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldPort = LocalPeerGroup::setBroadcastPortQuery([] { return std::uint16_t(12499); });
        m_oldMask = LocalPeerGroup::maskBits();
        LocalPeerGroup::setMaskBits(26);
    }
    void TearDown() override
    {
        LocalPeerGroup::setBroadcastPortQuery(m_oldPort);
        LocalPeerGroup::setMaskBits(m_oldMask);
    }
    LocalPeerGroup::PortQuery m_oldPort;
    int m_oldMask = 26;
};

class LocalPeerGroupMembers : public LocalPeerGroupEnv {};
class PeerDispatchCallbacks : public LocalPeerGroupEnv {};
class LocalPeerGroupSearch : public LocalPeerGroupEnv {};
class PresenceAnnounce : public LocalPeerGroupEnv {};
class PresenceKeepAlive : public LocalPeerGroupEnv {};
class PresenceRecovery : public LocalPeerGroupEnv {};
class PresenceLeave : public LocalPeerGroupEnv {};

} // namespace

TEST(LocalPeerGroupNaming, MaskTable)
{
    struct Case {
        const char* address;
        int bits;
        const char* expected;
    };
    const Case cases[] = {
        {"192.168.7.130", 24, "x/192.168.7.0"},  {"192.168.7.130", 0, "x/192.168.7.130"},
        {"10.0.1.23", 26, "x/10.0.1.0"},         {"10.0.1.100", 26, "x/10.0.1.64"},
        {"192.168.7.130", 32, "x/192.168.7.130"}, {"0.0.0.0", 24, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " /" + std::to_string(c.bits));
        EXPECT_EQ(LocalPeerGroup::networkName("x", LocalPeerGroup::hostAddress(c.address), c.bits), c.expected);
    }
}

TEST(LocalPeerGroupNaming, ConfiguredNameAndMask)
{
    const int oldMask = LocalPeerGroup::maskBits();
    const TWString oldDefault = LocalPeerGroup::getDefaultGroup();
    struct Case {
        const char* groupName;
        const char* domain;
        const char* mask;
        const char* expectedPrefix;
        bool named;
        int expectedMask;
    };
    const Case cases[] = {
        {"school", "", "", "school", true, 26},
        {"", "library", "24", "library", true, 24},
        {"", "", "", "fallback", false, 24},
        {"lab", "other", "40", "lab", true, 24},  // out of range keeps the current mask
        {"lab", "", "-1", "lab", true, 24},
        {"lab", "", "0", "lab", true, 0},
    };
    LocalPeerGroup::setMaskBits(26);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.groupName) + "|" + c.domain + "|" + c.mask);
        MemoryConfigFile config;
        if (*c.groupName)
            config.setValue("Network", "LocalPeerGroupName", TWString(c.groupName));
        if (*c.domain)
            config.setValue("UserConfig", "DefaultDomain", TWString(c.domain));
        if (*c.mask)
            config.setValue("Network", "LocalPeerGroupMask", TWString(c.mask));
        LocalPeerGroup::setDefaultGroupName("");
        TWString name;
        EXPECT_EQ(LocalPeerGroup::getConfiguredGroupName(name, config, "fallback"), c.named);
        EXPECT_EQ(name.rfind(c.expectedPrefix, 0), 0u) << name;
        EXPECT_EQ(LocalPeerGroup::getDefaultGroup(), c.expectedPrefix);
        EXPECT_EQ(LocalPeerGroup::maskBits(), c.expectedMask);
    }
    LocalPeerGroup::setMaskBits(oldMask);
    LocalPeerGroup::setDefaultGroupName(oldDefault);
}

TEST(LocalPeerGroupNaming, ConnectionTimeoutFromTheGroupsSection)
{
    MemoryConfigFile config;
    config.setValue("Network/LocalPeerGroup/school", "ConnectionTimeout", 9);
    EXPECT_EQ(LocalPeerGroup::readConnectionTimeout("school", config), 9);
    EXPECT_EQ(LocalPeerGroup::readConnectionTimeout("other", config), LocalPeerGroup::getConnectionTimeout());
}

TEST(LocalPeerGroupRegistry, SameNameSameObject)
{
    LocalPeerGroupPtr a = LocalPeerGroup::findOrCreate("reg-a");
    LocalPeerGroupPtr again = LocalPeerGroup::findOrCreate("reg-a");
    LocalPeerGroupPtr b = LocalPeerGroup::findOrCreate("reg-b");
    EXPECT_EQ(a.get(), again.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getName(), "LocalPeer::reg-a");
    EXPECT_EQ(b->getName(), "LocalPeer::reg-b");
    EXPECT_EQ(a->getConnectionTimeout(), 4);
    a.reset();
    again.reset();
    // The last reference removed the entry: a new group is made.
    LocalPeerGroupPtr fresh = LocalPeerGroup::findOrCreate("reg-a");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->getName(), "LocalPeer::reg-a");
}

TEST_F(LocalPeerGroupMembers, MembersStartAfterTheOwnId)
{
    LocalPeerGroupPtr group(new RecordingGroup("members", 9));
    std::int32_t role = 0;
    ASSERT_TRUE(group->addToList(5, at("10.0.1.5", 5), role));
    ASSERT_TRUE(group->addToList(12, at("10.0.1.12", 12), role));
    std::vector<Endpoint> members;
    group->getMembers(members);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].port(), 12);
    EXPECT_EQ(members[1].port(), 5);
}

TEST_F(PeerDispatchCallbacks, DispatchCallbacksByCommandName)
{
    CountedPointer<RecordingGroup> group(new RecordingGroup("callbacks"));
    int calls = 0;
    group->addDispatchCallback("LoginUpdateRequest", [&calls](Request&) {
        ++calls;
        return true;
    });
    group->addDispatchCallback("Throws", [](Request&) -> bool { throw IException(3, "bad"); });
    group->become(PeerGroup::server);
    struct Case {
        const char* command;
        bool answer;
        int callsAfter;
    };
    const Case cases[] = {{"LoginUpdateRequest", true, 1}, {"SomethingElse", false, 1}, {"LoginUpdateRequest", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Request r(group->getName(), c.command);
        EXPECT_EQ(group->handleRequest(&r), c.answer);
        EXPECT_EQ(calls, c.callsAfter);
    }
    group->removeDispatchCallback("LoginUpdateRequest");
    Request r(group->getName(), "LoginUpdateRequest");
    EXPECT_FALSE(group->handleRequest(&r));
    Request bad(group->getName(), "Throws");
    EXPECT_THROW(group->handleRequest(&bad), IException);
}

TEST_F(PresenceAnnounce, AnnouncesDroppedBySource)
{
    CountedPointer<RecordingGroup> group(new RecordingGroup("drops"));
    LocalPeerGroup::setMaskBits(24);
    struct Case {
        const char* name;
        PeerLocation from;
    };
    const Case cases[] = {{"own broadcast", at("10.0.1.9", 4096)}, {"other subnet", at("10.0.2.5", 4096)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        group->announce_i(c.from, PeerGroup::waiting, 1, group->startTime() + 10);
        EXPECT_EQ(group->sent("announce"), 0);
        EXPECT_FALSE(group->announceTimerRunning());
    }
}

TEST_F(PresenceAnnounce, RoleTable)
{
    SteppedClock clock;
    struct Case {
        const char* name;
        std::int32_t own;
        std::int32_t sender;
        bool senderIsOurServer;
        int timeOffset; // sender's start time minus ours
        int announces;
        bool recovery;
        std::int32_t roleAfter;
    };
    const Case cases[] = {
        {"server hears younger waiting", PeerGroup::server, PeerGroup::waiting, false, 10, 1, false, PeerGroup::server},
        {"waiting hears younger waiting", PeerGroup::waiting, PeerGroup::waiting, false, 10, 1, false,
         PeerGroup::waiting},
        {"peer hears other waiting", PeerGroup::peer, PeerGroup::waiting, false, 10, 0, true, PeerGroup::peer},
        {"backup hears other waiting", PeerGroup::backup, PeerGroup::waiting, false, -10, 0, true, PeerGroup::backup},
        {"peer hears a server", PeerGroup::peer, PeerGroup::server, false, -10, 0, false, PeerGroup::peer},
        {"peer hears its server waiting (younger)", PeerGroup::peer, PeerGroup::waiting, true, 10, 1, false,
         PeerGroup::waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPointer<RecordingGroup> group(new RecordingGroup("table"));
        const PeerLocation sender = at("10.0.1.20", 4096);
        group->become(c.own, c.senderIsOurServer ? sender : at("10.0.1.30", 4096));
        group->announce_i(sender, c.sender, 0x0114'1000, group->startTime() + c.timeOffset);
        EXPECT_EQ(group->sent("announce"), c.announces);
        EXPECT_EQ(group->recoveryTimerRunning(), c.recovery);
        EXPECT_EQ(group->role(), c.roleAfter);
    }
}

TEST_F(PresenceAnnounce, EqualStartTimesSmallerIdIsOlder)
{
    // Two waiting groups started in the same second: the smaller id counts as older. The
    // younger one tries to join (here refused at once), the older one answers by announcing.
    LocalPeerGroup::setMaskBits(0);
    struct Case {
        std::uint32_t senderId;
        int announces;
        bool announceTimer;
    };
    for (const Case c : {Case{1u, 0, false}, Case{0xffff'fff0u, 1, true}}) {
        SCOPED_TRACE(c.senderId);
        CountedPointer<RecordingGroup> group(new RecordingGroup("equal", 0x0109'1000));
        group->announce_i(at("127.0.0.1", 1), PeerGroup::waiting, c.senderId, group->startTime());
        EXPECT_EQ(group->sent("announce"), c.announces);
        EXPECT_EQ(group->announceTimerRunning(), c.announceTimer);
    }
}

TEST_F(PresenceAnnounce, FiveAnnouncesInOnePeriodIgnoreFour)
{
    SteppedClock clock;
    CountedPointer<RecordingGroup> group(new RecordingGroup("five"));
    TWTest::LogCapture log;
    for (int i = 0; i < 5; ++i)
        group->announce_i(at("10.0.1.20", 4096), PeerGroup::waiting, 0x0114'1000, group->startTime() + 10);
    EXPECT_EQ(group->sent("announce"), 1);
    EXPECT_EQ(group->ignoredAnnounces(), 4);
    ASSERT_TRUE(group->announceTimerRunning());
    clock.advance(5);
    ASSERT_TRUE(lpgWaitFor([&] { return !group->announceTimerRunning(); }));
    EXPECT_TRUE(log->contains("Announce Timer has expired.  We ignored 4 announces while waiting."));
    group->announce_i(at("10.0.1.20", 4096), PeerGroup::waiting, 0x0114'1000, group->startTime() + 10);
    EXPECT_EQ(group->sent("announce"), 2);
}

TEST_F(PresenceKeepAlive, SilenceOfTheServer)
{
    SteppedClock clock;
    struct Case {
        std::int64_t silence;
        bool restores;
    };
    for (const Case c : {Case{120, false}, Case{121, true}}) {
        SCOPED_TRACE(c.silence);
        CountedPointer<RecordingGroup> group(new RecordingGroup("silence"));
        group->become(PeerGroup::peer, at("10.0.1.30", 4096));
        group->setLastKeepAlive(TWTimer::now() - c.silence);
        group->keepAliveCallback();
        EXPECT_EQ(group->role(), c.restores ? PeerGroup::waiting : PeerGroup::peer);
        EXPECT_EQ(group->sent("announce"), c.restores ? 1 : 0);
    }
}

TEST_F(PresenceKeepAlive, TimerRunsEveryMinute)
{
    SteppedClock clock;
    CountedPointer<RecordingGroup> group(new RecordingGroup("minute"));
    group->become(PeerGroup::peer, at("10.0.1.30", 4096));
    group->setLastKeepAlive(TWTimer::now());
    clock.advance(60);
    clock.advance(60);
    EXPECT_EQ(group->role(), PeerGroup::peer);
    clock.advance(61);
    EXPECT_TRUE(lpgWaitFor([&] { return group->role() == PeerGroup::waiting; }));
}

TEST_F(PresenceRecovery, ServerAndStragglers)
{
    SteppedClock clock;
    CountedPointer<RecordingGroup> group(new RecordingGroup("stragglers"));
    group->become(PeerGroup::server);
    std::int32_t role = 0;
    const PeerLocation member = at("10.0.1.20", 4096);
    ASSERT_TRUE(group->addToList(0x0114'1000, member, role));
    group->keepAliveCallback();
    EXPECT_EQ(group->sent("keepAlive"), 1);
    EXPECT_EQ(group->stragglers().size(), 1u);
    EXPECT_TRUE(group->recoveryTimerRunning());
    // The member answers: no stragglers, recovery dropped.
    group->keepAlive_i(0x0114'1000, member);
    EXPECT_TRUE(group->stragglers().empty());
    EXPECT_FALSE(group->recoveryTimerRunning());
    // An unknown computer keeps recovery pending; at expiry the group starts over.
    TWTest::LogCapture log;
    group->keepAlive_i(0x0115'1000, at("10.0.1.21", 4096));
    EXPECT_TRUE(group->recoveryTimerRunning());
    EXPECT_TRUE(log->contains("Scheduling recovery to recover stragglers LocalPeer::stragglers"));
    clock.advance(2);
    ASSERT_TRUE(lpgWaitFor([&] { return group->role() == PeerGroup::waiting; }));
    EXPECT_TRUE(log->contains("Abandoning LocalPeer::stragglers group and starting over."));
    EXPECT_TRUE(lpgWaitFor([&] { return group->sent("announce") == 1; }));
}

TEST_F(PresenceLeave, ByRole)
{
    const PeerLocation server = at("10.0.1.30", 4096);
    struct Case {
        const char* name;
        std::int32_t own;
        PeerLocation from;
        std::int32_t roleAfter;
        bool recovery;
    };
    const Case cases[] = {
        {"backup loses its server", PeerGroup::backup, server, PeerGroup::server, false},
        {"peer loses its server", PeerGroup::peer, server, PeerGroup::waiting, true},
        {"peer hears another leave", PeerGroup::peer, at("10.0.1.40", 1), PeerGroup::peer, true},
        {"waiting ignores it", PeerGroup::waiting, server, PeerGroup::waiting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPointer<RecordingGroup> group(new RecordingGroup("leave"));
        group->become(c.own, server);
        group->leaveGroup_i(0x0200'0000, c.from);
        EXPECT_EQ(group->role(), c.roleAfter);
        EXPECT_EQ(group->recoveryTimerRunning(), c.recovery);
    }
}

TEST_F(PresenceAnnounce, NoUdpListenerNoAnnounce)
{
    LocalPeerGroup::setBroadcastPortQuery([] { return std::uint16_t(0); });
    LocalPeerGroupPtr group(new LocalPeerGroup("nolistener"));
    TWTest::LogCapture log;
    group->announce();
    EXPECT_TRUE(log->contains("Cannot announce masters by broadcast - not listening for udp."));
}

TEST_F(LocalPeerGroupSearch, ServerAnswersWithTheIdleMembers)
{
    struct Case {
        std::int32_t role;
        bool ok;
    };
    for (const Case c : {Case{PeerGroup::server, true}, Case{PeerGroup::peer, false}, Case{PeerGroup::backup, false}}) {
        SCOPED_TRACE(c.role);
        CountedPointer<RecordingGroup> group(new RecordingGroup("search"));
        group->become(c.role, c.role == PeerGroup::server ? PeerLocation() : at("10.0.1.30", 4096));
        EXPECT_EQ(group->endSearch_i(5, at("10.0.1.5", 5)), c.ok);
        EXPECT_EQ(group->endSearch_i(6, at("10.0.1.6", 6)), c.ok);
        PeerGroup::MemberMap list;
        EXPECT_EQ(group->getPeersToSearch_i(5, at("10.0.1.5", 5), list), c.ok);
        EXPECT_EQ(list.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(group->currentSearchList().count(5), 0u);
    }
}

TEST_F(LocalPeerGroupSearch, SecondSearchFindsNobodySearchableAndNeedsTwoReleases)
{
    // A server handles its own search requests.
    CountedPointer<RecordingGroup> group(new RecordingGroup("count"));
    group->become(PeerGroup::server);
    std::int32_t role = 0;
    ASSERT_TRUE(group->addToList(0x0114'1000, at("10.0.1.20", 4096), role));
    ASSERT_TRUE(group->endSearch_i(0x0114'1000, at("10.0.1.20", 4096)));
    std::vector<LocalPeerGroup::SearchCandidate> first, second;
    ASSERT_TRUE(group->getPeersToSearch(first));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].searchable);
    ASSERT_TRUE(group->getPeersToSearch(second));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].searchable);
    EXPECT_EQ(group->searchCount(), 2);
    TWTest::LogCapture log;
    EXPECT_TRUE(group->releaseSearch());
    EXPECT_FALSE(log->contains("Invoking endSearch to "));
    EXPECT_TRUE(group->releaseSearch());
    EXPECT_TRUE(log->contains("Invoking endSearch to "));
    EXPECT_EQ(group->currentSearchList().count(group->id()), 1u);
}
