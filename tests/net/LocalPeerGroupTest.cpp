// The local peer group in the test process: naming, registry, member order, callbacks
// and the presence decisions. Broadcasts are recorded instead of sent; the timer clock
// is stepped so the 60-s and 120-s rules run at once. Members on other computers are
// tw-peer --local processes on 127.0.0.1, whose servants get the presence messages
// handed to them directly (no broadcast leaves this machine); presence messages reach
// the process's own "udp" and TCP listeners from other loopback addresses.
#include "net/LocalPeerGroup.h"
#include "DatagramSupport.h"
#include "NetTestSupport.h"
#include "PeerProcess.h"
#include "foundation/AConfigFile.h"
#include "foundation/IException.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/SteppedLimiterClock.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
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
    static constexpr std::uint32_t kServerId = 0x0200'0000;
    static constexpr std::uint32_t kPeerId = 0x0300'0000;
    static PeerLocation peerLocation() { return at("127.0.0.1", 1); }
    void become(std::int32_t role, const PeerLocation& server = PeerLocation(), std::uint32_t serverId = kServerId,
                const PeerLocation& otherPeer = peerLocation())
    {
        std::lock_guard lock(m_lock);
        m_role = role;
        m_server = server;
        if (!server.first().isEmpty() && role != PeerGroup::server) {
            // The server and one more peer, so a promoted backup still has a group.
            m_members[serverId] = server;
            m_members[kPeerId] = otherPeer;
        }
    }
    int sent(const std::string& command)
    {
        std::lock_guard lock(m_lock);
        return m_sent[command];
    }
    // Counted only: the base would talk to every member and drop the unreachable one.
    void sync() override { ++m_syncs; }
    int syncs() const { return m_syncs; }
    // Counted, then as the base does.
    bool joinYou(PeerLocation& target, std::int32_t& status, std::int32_t& role, bool follow) override
    {
        ++m_joins;
        return LocalPeerGroup::joinYou(target, status, role, follow);
    }
    int joins() const { return m_joins; }
    void syncGroupAll(bool inlineRun) override
    {
        ++m_syncRounds;
        LocalPeerGroup::syncGroupAll(inlineRun);
    }
    int syncRounds() const { return m_syncRounds; }
    void setBackup(const PeerLocation& location)
    {
        std::lock_guard lock(m_lock);
        m_backup = location;
    }
    void setGroupStatus(std::int32_t status) { setStatus(status); }

protected:
    bool broadcast(const TWString& command, const std::function<void(Request&)>&) override
    {
        std::lock_guard lock(m_lock);
        ++m_sent[command];
        return true;
    }

private:
    std::map<std::string, int> m_sent;
    std::atomic<int> m_syncs{0};
    std::atomic<int> m_joins{0};
    std::atomic<int> m_syncRounds{0};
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
    // Every limiter afresh: the lines a test asserts pass whatever ran before it.
    TWTest::SteppedLimiterClock m_freshLimiter;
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
    auto group = LocalPeerGroupPtr::adopt(new RecordingGroup("members", 9));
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
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("callbacks"));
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
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("drops"));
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
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("table"));
        const PeerLocation sender = at("10.0.1.20", 4096);
        group->become(c.own, c.senderIsOurServer ? sender : at("10.0.1.30", 4096));
        group->announce_i(sender, c.sender, c.senderIsOurServer ? RecordingGroup::kServerId : 0x0114'1000,
                          group->startTime() + c.timeOffset);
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
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("equal", 0x0109'1000));
        group->announce_i(at("127.0.0.1", 1), PeerGroup::waiting, c.senderId, group->startTime());
        EXPECT_EQ(group->sent("announce"), c.announces);
        EXPECT_EQ(group->announceTimerRunning(), c.announceTimer);
    }
}

TEST_F(PresenceAnnounce, FiveAnnouncesInOnePeriodIgnoreFour)
{
    SteppedClock clock;
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("five"));
    TWTest::LogCapture log;
    for (int i = 0; i < 5; ++i)
        group->announce_i(at("10.0.1.20", 4096), PeerGroup::waiting, 0x0114'1000, group->startTime() + 10);
    EXPECT_EQ(group->sent("announce"), 1);
    EXPECT_EQ(group->ignoredAnnounces(), 4);
    ASSERT_TRUE(group->announceTimerRunning());
    clock.advance(5);
    ASSERT_TRUE(TWTest::eventually([&] { return !group->announceTimerRunning(); }));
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
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("silence"));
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
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("minute"));
    group->become(PeerGroup::peer, at("10.0.1.30", 4096));
    group->setLastKeepAlive(TWTimer::now());
    clock.advance(60);
    clock.advance(60);
    EXPECT_EQ(group->role(), PeerGroup::peer);
    clock.advance(61);
    EXPECT_TRUE(TWTest::eventually([&] { return group->role() == PeerGroup::waiting; }));
}

TEST_F(PresenceRecovery, ServerAndStragglers)
{
    SteppedClock clock;
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("stragglers"));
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
    // A computer the server does not list changes nothing: it could otherwise make the
    // group start over at will.
    TWTest::LogCapture log;
    group->keepAlive_i(0x0115'1000, at("10.0.1.21", 4096));
    EXPECT_FALSE(group->recoveryTimerRunning());
    EXPECT_TRUE(group->stragglers().empty());
    EXPECT_TRUE(log->contains("Ignoring keepAlive from 10.0.1.21, which is no member of LocalPeer::stragglers"));
    EXPECT_FALSE(log->contains("Scheduling recovery"));
    // A member that straggles makes the server start over when the recovery expires.
    group->keepAliveCallback();
    EXPECT_TRUE(group->recoveryTimerRunning());
    clock.advance(8);
    ASSERT_TRUE(TWTest::eventually([&] { return group->role() == PeerGroup::waiting; }));
    EXPECT_TRUE(log->contains("Abandoning LocalPeer::stragglers group and starting over."));
    EXPECT_TRUE(TWTest::eventually([&] { return group->sent("announce") == 1; }));
}

TEST_F(PresenceLeave, ByRole)
{
    const PeerLocation server = at("10.0.1.30", 4096);
    struct Case {
        const char* name;
        std::int32_t own;
        std::uint32_t id;
        PeerLocation from;
        std::int32_t roleAfter;
        bool recovery;
    };
    constexpr std::uint32_t kServerId = RecordingGroup::kServerId;
    const Case cases[] = {
        {"backup loses its server", PeerGroup::backup, kServerId, server, PeerGroup::server, false},
        {"peer loses its server", PeerGroup::peer, kServerId, server, PeerGroup::waiting, true},
        {"peer hears another member leave", PeerGroup::peer, RecordingGroup::kPeerId, RecordingGroup::peerLocation(),
         PeerGroup::peer, true},
        {"peer hears a computer that is no member", PeerGroup::peer, 0x0400'0000, at("10.0.1.40", 1), PeerGroup::peer,
         false},
        {"waiting ignores it", PeerGroup::waiting, kServerId, server, PeerGroup::waiting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("leave"));
        group->become(c.own, server);
        group->leaveGroup_i(c.id, c.from);
        EXPECT_EQ(group->role(), c.roleAfter);
        EXPECT_EQ(group->recoveryTimerRunning(), c.recovery);
    }
}

TEST_F(PresenceAnnounce, NoUdpListenerNoAnnounce)
{
    LocalPeerGroup::setBroadcastPortQuery([] { return std::uint16_t(0); });
    auto group = LocalPeerGroupPtr::adopt(new LocalPeerGroup("nolistener"));
    TWTest::SteppedLimiterClock limiterClock;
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
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("search"));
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
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("count"));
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

TEST_F(PresenceAnnounce, TruncatedDatagramIsDropped)
{
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("truncated"));
    const PeerLocation sender = at("10.0.1.20", 4096);
    // A whole announce from a younger waiting computer, then the same cut short.
    Request whole(group->getName(), "announce");
    whole << sender << static_cast<char>(PeerGroup::waiting) << std::uint32_t(0x0114'1000)
          << std::uint32_t(group->startTime() + 10);
    whole.finalize(false);
    struct Case {
        const char* name;
        std::size_t cut; // bytes taken off the end of the datagram
        int valuesKept; // or: a well-framed message with only the first values
    };
    const Case cases[] = {{"cut in the middle", whole.size() / 2, -1},
                          {"cut before the end marker", 4, -1},
                          {"no values", 0, 0},
                          {"location only", 0, 1},
                          {"without the id", 0, 2},
                          {"without the start time", 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request received;
        if (c.valuesKept < 0) {
            EXPECT_THROW(received.setFromBuffer(whole.data(), whole.size() - c.cut), IException);
            continue;
        }
        Request part(group->getName(), "announce");
        if (c.valuesKept > 0)
            part << sender;
        if (c.valuesKept > 1)
            part << static_cast<char>(PeerGroup::waiting);
        if (c.valuesKept > 2)
            part << std::uint32_t(0x0114'1000);
        part.finalize(false);
        received.setFromBuffer(part.data(), part.size());
        EXPECT_THROW(group->handleRequest(&received), IException);
        EXPECT_EQ(group->sent("announce"), 0);
        EXPECT_FALSE(group->announceTimerRunning());
        EXPECT_EQ(group->role(), PeerGroup::waiting);
    }
    // The whole one is taken from the computer it names.
    Request received;
    received.setFromBuffer(whole.data(), whole.size());
    received.setDestination(sender.first());
    EXPECT_TRUE(group->handleRequest(&received));
    EXPECT_EQ(group->sent("announce"), 1);
}

TEST(LocalPeerGroupRegistry, SetDefaultGroupMovesTheRunningGroup)
{
    const TWString oldDefault = LocalPeerGroup::getDefaultGroup();
    LocalPeerGroup::setDefaultGroupName("rn-old");
    LocalPeerGroupPtr group = LocalPeerGroup::findOrCreate("rn-old");
    MemoryConfigFile config;
    config.setValue("UserConfig", "DefaultDomain", TWString("rn-domain"));
    struct Case {
        const char* name;
        const char* interfacePrefix;
        const char* defaultAfter;
    };
    // An empty name removes the key: the configured name (with its network address) is used.
    const Case cases[] = {{"rn-new", "LocalPeer::rn-new", "rn-new"}, {"", "LocalPeer::rn-domain", "rn-domain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeerGroup::setDefaultGroup(c.name, config);
        EXPECT_EQ(config.getValue("Network", "LocalPeerGroupName", TWString("(none)")).toString(),
                  *c.name ? c.name : "(none)");
        const TWString name = group->getName();
        EXPECT_EQ(name.rfind(c.interfacePrefix, 0), 0u) << name;
        EXPECT_EQ(LocalPeerGroup::getDefaultGroup(), c.defaultAfter);
        // The registry entry followed the group; a group without users stays withdrawn.
        EXPECT_EQ(LocalPeerGroup::findOrCreate(name.substr(11)).get(), group.get());
        EXPECT_FALSE(ConnectionManager::findInterface(name));
    }
    LocalPeerGroup::setDefaultGroupName(oldDefault);
}

TEST_F(LocalPeerGroupMembers, UsersPublishWithdrawAndRename)
{
    auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("pub"));
    struct Step {
        const char* name;
        std::function<int()> act;
        int usersAfter;
        const char* servedAs; // the servant's name, or "" when withdrawn
        int announces;
    };
    const Step steps[] = {
        {"first user publishes and announces", [&] { return group->addUser(); }, 1, "LocalPeer::pub", 1},
        {"second user changes nothing", [&] { return group->addUser(); }, 2, "LocalPeer::pub", 1},
        {"one user left", [&] { return group->removeUser(); }, 1, "LocalPeer::pub", 1},
        {"last user withdraws", [&] { return group->removeUser(); }, 0, "", 1},
        {"a new user publishes again", [&] { return group->addUser(); }, 1, "LocalPeer::pub", 2},
        {"rename moves the servant and announces",
         [&] {
             group->rename("LocalPeer::pub2");
             return 1;
         },
         1, "LocalPeer::pub2", 3},
        {"withdrawn under the new name", [&] { return group->removeUser(); }, 0, "", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.act(), step.usersAfter);
        for (const char* name : {"LocalPeer::pub", "LocalPeer::pub2"})
            EXPECT_EQ(ConnectionManager::findInterface(name).get(),
                      std::string(step.servedAs) == name ? group.get() : nullptr);
        EXPECT_EQ(group->status(), *step.servedAs ? PeerGroup::available : PeerGroup::unavailable);
        EXPECT_EQ(group->sent("announce"), step.announces);
    }
    EXPECT_EQ(group->getName(), "LocalPeer::pub2");
}

namespace {

// The test process's end of a group whose other members are tw-peer --local processes
// on 127.0.0.1. This end is older than every member: handed its "announce", each of them
// joins it, so it becomes the server. Its own id is 2, below every member's.
class LoopbackLocalGroup {
public:
    LoopbackLocalGroup(const char* name, int members)
        : m_online(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return true; }))
    {
        m_manager = std::make_unique<ConnectionManager>();
        m_port = m_manager->addListenerOnPort(0, TWString(), false, nullptr, true);
        ISocket udp;
        m_manager->addDatagramListener(udp, m_udpPort, "udp", nullptr);
        const PeerLocation self(TWTest::loopback(m_port));
        m_manager->setLocalLocation(self);
        group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup(name, 2));
        group->setSelf(self);
        group->setStartTime(1);
        group->addUser();
        for (int i = 0; i < members; ++i)
            peers.push_back(std::make_unique<TWTest::ToolPeerProcess>(
                std::vector<std::string>{"--local", name, "--listen", "127.0.0.1:0"}));
        for (auto& peer : peers) {
            Request announce(group->getName(), "announce");
            announce << group->self() << static_cast<char>(group->role()) << group->id() << group->startTime();
            ConnectionPtr connection = m_manager->getConnection(peer->location().first(), true, 4);
            announce.invoke(RequestConnectionPtr(connection), false, true);
        }
        for (auto& peer : peers)
            if (!TWTest::eventually([&] { return peer->stateHas("role backup") || peer->stateHas("role peer"); }))
                throw std::runtime_error("a member did not join: " + peer->log());
        if (!TWTest::eventually([&] { return group->getMemberCount() == peers.size(); }))
            throw std::runtime_error("the members are not all listed");
    }
    ~LoopbackLocalGroup()
    {
        group->removeUser();
        peers.clear();
        ConnectionManager::clearInterfaces();
        group = nullptr;
        m_manager.reset();
    }
    // The member process listening on the port.
    TWTest::ToolPeerProcess* peerAt(int port)
    {
        for (auto& peer : peers)
            if (peer->port() == port)
                return peer.get();
        return nullptr;
    }
    // The request as one datagram to the group's "udp" listener, from 127.0.0.1.
    bool datagram(Request& request)
    {
        const std::vector<std::uint8_t> bytes = TWTest::ServedDatagrams::bytesOf(request);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_udpPort);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const bool sent = fd >= 0 && ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                              sizeof to) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0)
            ::close(fd);
        return sent;
    }
    // "hellos N" of the member's state file, as last written.
    static int hellos(const TWTest::ToolPeerProcess& peer)
    {
        const std::string state = peer.state();
        const auto at = state.find("hellos ");
        return at == std::string::npos ? -1 : std::stoi(state.substr(at + 7));
    }

    CountedPointer<RecordingGroup> group;
    std::vector<std::unique_ptr<TWTest::ToolPeerProcess>> peers;

private:
    TW::ScopedInstall<NetApp::OnlineQuery> m_online;
    std::unique_ptr<ConnectionManager> m_manager;
    std::uint16_t m_port = 0;
    std::uint16_t m_udpPort = 0;
};

} // namespace

TEST_F(PeerDispatchCallbacks, InvokeToGroupMembers)
{
    LoopbackLocalGroup loop("invoke", 3);
    RecordingGroup& group = *loop.group;
    ASSERT_EQ(group.role(), PeerGroup::server);
    const PeerLocation unreachable(TWTest::loopback(TWTest::closedPort()));
    constexpr std::uint32_t kUnreachableId = 3; // first after the own id 2
    std::map<int, int> expected; // member port -> hellos
    for (auto& peer : loop.peers)
        expected[peer->port()] = 0;
    TWTest::LogCapture log;
    NetApp::setTrace(true);
    struct Case {
        const char* name;
        bool withUnreachable;
        int answerTrueAt; // the member (by position) whose reply ends the pass; -1 never; -2 no callback
        bool async;
        bool dropSecond; // the first reply takes the second member out of the group
        int replies;
        int syncs;
    };
    const Case cases[] = {
        {"second member answers true", false, 1, false, false, 2, 0},
        {"first unreachable, second answers true", true, 1, false, false, 1, 0},
        {"one unreachable, every other asked", true, -1, false, false, 3, 1},
        {"one-way to every member", false, -2, false, false, 0, 0},
        {"one-way with one unreachable", true, -2, false, false, 0, 1},
        {"asynchronous one-way", false, -2, true, false, 0, 0},
        {"a member gone meanwhile is skipped", false, -1, false, true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t role = 0;
        if (c.withUnreachable && !group.isMember(unreachable.first()))
            ASSERT_TRUE(group.addToList(kUnreachableId, unreachable, role));
        else if (!c.withUnreachable)
            group.removePeerById(kUnreachableId);
        std::vector<Endpoint> order;
        group.getMembers(order);
        ASSERT_EQ(order.size(), loop.peers.size() + (c.withUnreachable ? 1 : 0));
        const int syncsBefore = group.syncs();
        std::vector<int> replied;
        Request hello(group.getName(), "hello");
        auto onReply = [&](Request& reply) {
            std::uint32_t port = 0;
            reply >> port;
            replied.push_back(static_cast<int>(port));
            if (c.dropSecond && replied.size() == 1)
                for (const auto& [id, location] : group.getMembers())
                    if (location.first() == order[1])
                        group.removePeerById(id);
            return c.answerTrueAt >= 0 && order[c.answerTrueAt].port() == port;
        };
        if (c.async)
            group.invokeToGroupMembersAsync(hello);
        else if (c.answerTrueAt == -2)
            group.invokeToGroupMembers(hello);
        else
            group.invokeToGroupMembers(hello, onReply);
        // Who was asked: the live members of the order up to the one that answered true.
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (c.answerTrueAt >= 0 && static_cast<int>(i) > c.answerTrueAt)
                break;
            if (!(order[i] == unreachable.first()) && !(c.dropSecond && i == 1))
                ++expected[order[i].port()];
        }
        EXPECT_EQ(static_cast<int>(replied.size()), c.replies);
        for (std::size_t i = 0; i < replied.size(); ++i)
            EXPECT_EQ(replied[i], order[i + (c.withUnreachable || (c.dropSecond && i > 0) ? 1 : 0)].port());
        for (const auto& entry : expected) {
            // Plain names: clang 14 cannot capture a structured binding in a lambda.
            const auto port = entry.first;
            const auto count = entry.second;
            SCOPED_TRACE(port);
            const TWTest::ToolPeerProcess* peer = loop.peerAt(port);
            ASSERT_NE(peer, nullptr);
            EXPECT_TRUE(TWTest::eventually([&] { return LoopbackLocalGroup::hellos(*peer) == count; }, 10))
                << LoopbackLocalGroup::hellos(*peer) << " hellos, expected " << count;
        }
        EXPECT_EQ(group.syncs() - syncsBefore, c.syncs);
    }
    NetApp::setTrace(false);
    EXPECT_TRUE(log->contains("Invoking LocalPeer::invoke::hello to 127.0.0.1: "));
}

TEST(LocalPeerGroupNaming, ToolNamesItsGroupFromTheConfiguration)
{
    struct Case {
        const char* name;
        const char* ini;
        const char* group;
        const char* timeout;
    };
    const Case cases[] = {
        {"group name, mask and time-out",
         "[Network]\nLocalPeerGroupName = lab\nLocalPeerGroupMask = 8\n[Network/LocalPeerGroup/lab]\n"
         "ConnectionTimeout = 7\n",
         "group LocalPeer::lab/127.0.0.0", "timeout 7"},
        {"the domain, all 32 bits", "[UserConfig]\nDefaultDomain = campus\n[Network]\nLocalPeerGroupMask = 32\n",
         "group LocalPeer::campus/127.0.0.1", "timeout 4"},
        {"nothing configured: the fallback, 26 bits", "[Other]\nx = 1\n", "group LocalPeer::fallback/127.0.0.0",
         "timeout 4"},
        {"a mask outside 0 to 32 keeps 26", "[Network]\nLocalPeerGroupMask = 33\n",
         "group LocalPeer::fallback/127.0.0.0", "timeout 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::TempFolder folder;
        TWTest::writeAll(folder / "peer.ini", c.ini);
        TWTest::ToolPeerProcess peer(
            {"--local", "fallback", "--config", folder / "peer.ini", "--listen", "127.0.0.1:0"});
        EXPECT_TRUE(TWTest::eventually([&] { return peer.stateHas(c.group) && peer.stateHas(c.timeout); }, 10))
            << peer.state();
    }
}

namespace {

// What a held keep-alive tick and the group's end saw, in order.
struct TickWitness {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool released = false;
    bool destroyed = false;
    bool sawDestroyed = false;

    template <class Predicate>
    bool waitFor(Predicate holds)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), holds);
    }
    void set(bool TickWitness::*flag)
    {
        {
            std::lock_guard hold(lock);
            this->*flag = true;
        }
        changed.notify_all();
    }
};

// A server whose keep-alive broadcast waits for the test, counting into its own member;
// its destructor does nothing about the timers.
class HeldTickGroup : public LocalPeerGroup {
public:
    explicit HeldTickGroup(std::shared_ptr<TickWitness> witness) : LocalPeerGroup("held"), m_witness(std::move(witness))
    {
        setSelf(at("10.0.1.9", 4096));
        setStatus(available);
        std::lock_guard lock(m_lock);
        m_role = server;
    }
    ~HeldTickGroup() override
    {
        m_witness->set(&TickWitness::destroyed);
        // Leave quietly: nothing to tell a peer of a group made by hand.
        std::lock_guard lock(m_lock);
        m_role = waiting;
    }

protected:
    bool broadcast(const TWString& command, const std::function<void(Request&)>&) override
    {
        if (command != "keepAlive")
            return true;
        m_witness->set(&TickWitness::entered);
        {
            std::unique_lock hold(m_witness->lock);
            m_witness->changed.wait(hold, [&] { return m_witness->open; });
            m_witness->sawDestroyed = m_witness->destroyed;
        }
        ++m_keepAlives;
        return true;
    }

private:
    std::shared_ptr<TickWitness> m_witness;
    int m_keepAlives = 0;
};

class LocalPeerGroupTimers : public LocalPeerGroupEnv { };

} // namespace

TEST_F(LocalPeerGroupTimers, ATickUnderWayKeepsItsGroupWhole)
{
    // The last holder lets the group go while its keep-alive tick runs: the group stays
    // whole (subclass included) until the tick has ended, and then goes.
    SteppedClock clock;
    const auto witness = std::make_shared<TickWitness>();
    auto group = CountedPointer<HeldTickGroup>::adopt(new HeldTickGroup(witness));
    clock.advance(60);
    ASSERT_TRUE(witness->waitFor([&] { return witness->entered; }));
    std::thread releaser([&] {
        group.reset();
        witness->set(&TickWitness::released);
    });
    EXPECT_TRUE(witness->waitFor([&] { return witness->released || witness->destroyed; }));
    EXPECT_FALSE(witness->destroyed) << "the group was taken apart while its tick ran";
    witness->set(&TickWitness::open);
    releaser.join();
    EXPECT_TRUE(witness->waitFor([&] { return witness->destroyed; }));
    EXPECT_FALSE(witness->sawDestroyed);
}

namespace {

enum class Transport { Datagram, Tcp };

// Presence messages from loopback addresses to a group of the test process, by datagram
// to its "udp" listener or over a connection to its TCP listener: 127.0.0.3 is a
// computer of the group, 127.0.0.2 another one of the network.
class AnnounceFromItsSender : public LocalPeerGroupEnv {
protected:
    static constexpr std::uint32_t kThirdId = 0x0003'0000;
    static constexpr std::uint32_t kSecondId = 0x0002'0000;
    static constexpr Transport kTransports[] = {Transport::Datagram, Transport::Tcp};
    static const char* nameOf(Transport t) { return t == Transport::Datagram ? "datagram" : "TCP"; }

    // A group of the test process, served by both listeners while the test runs.
    CountedPointer<RecordingGroup> servedGroup(std::int32_t role)
    {
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("senders"));
        group->setSelf(at("127.0.0.1", 4096));
        const bool member = role == PeerGroup::backup || role == PeerGroup::peer;
        group->become(role, member ? third : PeerLocation(), kThirdId, otherPeer);
        ConnectionManager::registerInterface(group);
        return group;
    }
    // True once the group has handled the request, sent from the address.
    bool deliver(Transport transport, const char* from, Request& request)
    {
        if (transport == Transport::Datagram)
            return served.sendFrom(from, TWTest::ServedDatagrams::bytesOf(request)) && served.settled();
        return served.askFrom(from, request);
    }

    // The lines of each case pass whatever an earlier one wrote (stepped per case); the
    // group's timers wait for the test.
    TWTest::SteppedLimiterClock clock;
    SteppedClock timers;
    TWTest::ServedDatagrams served;
    // Where nothing answers: a group that joins it, or syncs with it, is refused at once.
    PeerLocation third = at("127.0.0.3", static_cast<std::uint16_t>(TWTest::closedPort()));
    PeerLocation second = at("127.0.0.2", third.first().port());
    PeerLocation otherPeer = RecordingGroup::peerLocation();
};

} // namespace

TEST_F(AnnounceFromItsSender, PresenceComesFromTheAddressItNamesOnEveryTransport)
{
    // 127.0.0.3 speaks for itself, 127.0.0.2 for 127.0.0.3: only the first is heard, by
    // datagram and over TCP alike. Commands that travel over TCP are taken over TCP only.
    TWTest::LogCapture log("PeerGroup");
    struct Case {
        const char* name;
        const char* from;
        std::int32_t role; // of the group
        std::function<void(Request&, RecordingGroup&)> write;
        std::function<bool(RecordingGroup&, std::size_t joins)> heard;
        bool heardByDatagram;
        bool heardOverTcp;
    };
    const auto olderServer = [&](Request& r, RecordingGroup& g) {
        r << third << static_cast<char>(PeerGroup::server) << kThirdId << g.startTime() - 100;
    };
    const auto joined = [](RecordingGroup&, std::size_t joins) { return joins > 0; };
    const auto idAndLocation = [&](Request& r, RecordingGroup&) { r << kThirdId << third; };
    // A member's answer to the server's keep-alive: it straggles no more.
    const auto answered = [&](RecordingGroup& g, std::size_t) { return g.stragglers().count(kThirdId) == 0; };
    const auto left = [&](RecordingGroup& g, std::size_t) { return !g.isMember(third.first()); };
    // The server (127.0.0.3) makes the other member the backup.
    const auto newBackup = [&](Request& r, RecordingGroup&) {
        r << RecordingGroup::kPeerId << otherPeer << static_cast<char>(PeerGroup::backup);
    };
    const auto tookBackup = [&](RecordingGroup& g, std::size_t) { return g.backupLocation() == otherPeer; };
    const Case cases[] = {
        {"announce", "127.0.0.3", PeerGroup::waiting, olderServer, joined, true, true},
        {"announce", "127.0.0.2", PeerGroup::waiting, olderServer, joined, false, false},
        // Members answer the server's keep-alive over TCP: a datagram that names one shows nothing.
        {"keepAlive", "127.0.0.3", PeerGroup::server, idAndLocation, answered, false, true},
        {"keepAlive", "127.0.0.2", PeerGroup::server, idAndLocation, answered, false, false},
        {"leaveGroup", "127.0.0.3", PeerGroup::server, idAndLocation, left, true, true},
        {"leaveGroup", "127.0.0.2", PeerGroup::server, idAndLocation, left, false, false},
        {"notifyPeersOfNewRole", "127.0.0.3", PeerGroup::peer, newBackup, tookBackup, false, true},
    };
    for (const Transport transport : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + c.from + " by " + nameOf(transport));
            clock.advance(std::chrono::seconds(10));
            CountedPointer<RecordingGroup> group = servedGroup(c.role);
            // A member that leaves, or that answers the server's keep-alive.
            std::int32_t role = 0;
            if (std::string(c.name) == "leaveGroup" || std::string(c.name) == "keepAlive") {
                ASSERT_TRUE(group->addToList(kThirdId, third, role));
            }
            if (std::string(c.name) == "keepAlive")
                group->keepAliveCallback();
            const std::size_t joinsBefore = log->countOf(", and joining.");
            Request request(group->getName(), c.name);
            c.write(request, *group);
            ASSERT_TRUE(deliver(transport, c.from, request));
            // A sender that is refused is refused as its message is read; a member's leave by
            // datagram is taken once a check of the member has found nobody there.
            const bool expected = transport == Transport::Datagram ? c.heardByDatagram : c.heardOverTcp;
            const auto heard = [&] { return c.heard(*group, log->countOf(", and joining.") - joinsBefore); };
            if (expected)
                EXPECT_TRUE(TWTest::eventually(heard));
            else
                EXPECT_FALSE(heard());
            ConnectionManager::unregisterInterface(group->getName());
        }
        EXPECT_TRUE(log->contains("Dropped announce for LocalPeer::senders from 127.0.0.2: it speaks for 127.0.0.3"));
        log->clear();
    }
}

TEST_F(AnnounceFromItsSender, AMemberIsRemovedOrRefreshedOnlyByItsOwnIdAndLocation)
{
    // A computer of the network names itself as the location, as it must, beside the id
    // of a member (the server's included): no member leaves and none is refreshed, on
    // either transport. The member's own messages, id and location both its own, still do.
    struct Case {
        const char* name;
        std::int32_t role; // of the group; its server, if any, is 127.0.0.3
        const char* command;
        const char* from;
        std::uint32_t id;
        bool asSecond; // the location named is 127.0.0.2's, else 127.0.0.3's
        std::int32_t roleAfter;
        bool thirdListed;
        bool recovery;
        bool refreshed; // keep-alives: the member took it as its server's
    };
    const Case cases[] = {
        {"server: a member's id from another computer", PeerGroup::server, "leaveGroup", "127.0.0.2", kThirdId, true,
         PeerGroup::server, true, false, false},
        {"server: its only member leaves", PeerGroup::server, "leaveGroup", "127.0.0.3", kThirdId, false,
         PeerGroup::waiting, false, false, false},
        {"peer: its server's id from another computer", PeerGroup::peer, "leaveGroup", "127.0.0.2", kThirdId, true,
         PeerGroup::peer, true, false, false},
        {"peer: its server leaves", PeerGroup::peer, "leaveGroup", "127.0.0.3", kThirdId, false, PeerGroup::waiting,
         false, true, false},
        {"backup: another id from its server's computer", PeerGroup::backup, "leaveGroup", "127.0.0.3", kSecondId,
         false, PeerGroup::backup, true, false, false},
        {"backup: its server leaves", PeerGroup::backup, "leaveGroup", "127.0.0.3", kThirdId, false, PeerGroup::server,
         false, false, false},
        {"peer: a keep-alive with another id from its server's computer", PeerGroup::peer, "keepAlive", "127.0.0.3",
         kSecondId, false, PeerGroup::peer, true, false, false},
        {"peer: its server's keep-alive", PeerGroup::peer, "keepAlive", "127.0.0.3", kThirdId, false, PeerGroup::peer,
         true, false, true},
    };
    const TWTest::SilentListener member("127.0.0.3"), another("127.0.0.4");
    third = at("127.0.0.3", member.port());
    second = at("127.0.0.2", member.port());
    otherPeer = at("127.0.0.4", another.port());
    for (const Transport transport : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " by " + nameOf(transport));
            clock.advance(std::chrono::seconds(10));
            CountedPointer<RecordingGroup> group = servedGroup(c.role);
            std::int32_t role = 0;
            if (c.role == PeerGroup::server) {
                ASSERT_TRUE(group->addToList(kThirdId, third, role));
            }
            group->setLastKeepAlive(1);
            Request request(group->getName(), c.command);
            request << c.id << (c.asSecond ? second : third);
            ASSERT_TRUE(deliver(transport, c.from, request));
            // A leave by datagram is taken once the member named, asked over TCP, has not
            // answered as a member (here it never answers).
            if (transport == Transport::Datagram && std::string(c.command) == "leaveGroup" && !c.thirdListed) {
                EXPECT_TRUE(TWTest::eventually([&] { return !group->isMemberAt(kThirdId, third); }, 60));
            }
            EXPECT_EQ(group->role(), c.roleAfter);
            EXPECT_EQ(group->isMemberAt(kThirdId, third), c.thirdListed);
            EXPECT_EQ(group->recoveryTimerRunning(), c.recovery);
            if (std::string(c.command) == "keepAlive") {
                EXPECT_EQ(group->lastKeepAlive() != 1, c.refreshed);
            }
            ConnectionManager::unregisterInterface(group->getName());
        }
    }
}

namespace {

// Every command a local peer group takes, from a computer of the network (127.0.0.2)
// that speaks for another: the group's members are 127.0.0.3 and 127.0.0.4, which take
// connections and never answer.
class PeerGroupCommandsFromTheirSender : public AnnounceFromItsSender {
protected:
    struct State {
        std::int32_t role;
        PeerLocation server, backup;
        PeerGroup::MemberVector members;
        PeerGroup::MemberMap searchList, stragglers;
        bool recovery;
        friend bool operator==(const State&, const State&) = default;
    };
    static State stateOf(RecordingGroup& g)
    {
        return {g.role(),           g.serverLocation(), g.backupLocation(),        g.getMembers(),
                g.currentSearchList(), g.stragglers(),  g.recoveryTimerRunning()};
    }
    // The server with 127.0.0.3 as its backup and 127.0.0.4 as a peer, or a member of
    // the group 127.0.0.3 serves.
    CountedPointer<RecordingGroup> groupAs(std::int32_t role)
    {
        CountedPointer<RecordingGroup> group = servedGroup(role);
        if (role == PeerGroup::server) {
            group->become(PeerGroup::server, group->self());
            std::int32_t given = 0;
            group->addToList(kThirdId, third, given);
            group->addToList(RecordingGroup::kPeerId, otherPeer, given);
            group->endSearch_i(RecordingGroup::kPeerId, otherPeer);
        }
        return group;
    }
    PeerLocation stranger() const { return at("127.0.0.2", third.first().port()); }
};

} // namespace

TEST_F(PeerGroupCommandsFromTheirSender, AStrangerSpeakingForAMemberChangesNothing)
{
    // 127.0.0.2 names 127.0.0.3 (or its id beside its own location) in every command, over
    // TCP and as a datagram: the group's server, backup, members, search list and
    // stragglers stay as they were, and each request writes one limited line.
    const TWTest::SilentListener member("127.0.0.3"), another("127.0.0.4");
    third = at("127.0.0.3", member.port());
    otherPeer = at("127.0.0.4", another.port());
    const PeerLocation stranger = this->stranger();
    const std::uint32_t peerId = RecordingGroup::kPeerId;
    struct Case {
        const char* command;
        std::int32_t role; // of the group
        std::function<void(Request&)> write;
        const char* line; // over TCP; as a datagram a command other than the presence ones is never taken
    };
    const auto idAndThird = [&](Request& r) { r << kThirdId << third; };
    const auto thirdsIdAndOwnLocation = [&](Request& r) { r << kThirdId << stranger; };
    PeerGroup::MemberMap strangersList{{kSecondId, stranger}};
    const Case cases[] = {
        {"announce", PeerGroup::waiting,
         [&](Request& r) { r << third << static_cast<char>(PeerGroup::server) << kThirdId << 1u; }, "Dropped announce"},
        {"keepAlive", PeerGroup::server, idAndThird, "Dropped keepAlive"},
        {"keepAlive", PeerGroup::peer, idAndThird, "Dropped keepAlive"},
        {"leaveGroup", PeerGroup::server, idAndThird, "Dropped leaveGroup"},
        {"leaveGroup", PeerGroup::peer, idAndThird, "Dropped leaveGroup"},
        {"getPeersToSearch", PeerGroup::server, idAndThird, "Dropped getPeersToSearch"},
        {"endSearch", PeerGroup::server, idAndThird, "Dropped endSearch"},
        {"endSearch", PeerGroup::server, thirdsIdAndOwnLocation, "Dropped endSearch"},
        {"joinMe", PeerGroup::peer, idAndThird, "Dropped joinMe"},
        {"joinYou", PeerGroup::server,
         [&](Request& r) {
             r << kThirdId << third;
             PeerGroup::writeMemberList(r, strangersList);
         },
         "Dropped joinYou"},
        // The backup's id beside the stranger's own location, with another member's id in its list.
        {"joinYou", PeerGroup::server,
         [&](Request& r) {
             r << kThirdId << stranger;
             PeerGroup::writeMemberList(r, {{peerId, stranger}});
         },
         "Refusing the join of 127.0.0.2"},
        {"canIJoinYou", PeerGroup::backup, idAndThird, "Dropped canIJoinYou"},
        {"canYouJoinMe", PeerGroup::peer, idAndThird, "Dropped canYouJoinMe"},
        {"spliceGroups", PeerGroup::server, [&](Request& r) { r << stranger; }, "Dropped spliceGroups"},
        {"spliceGroups", PeerGroup::peer, [&](Request& r) { r << stranger; }, "Dropped spliceGroups"},
        {"abandonGroup", PeerGroup::peer, [&](Request& r) { r << third; }, "Dropped abandonGroup"},
        {"abandonGroup", PeerGroup::backup, [&](Request& r) { r << third; }, "Dropped abandonGroup"},
        {"sync", PeerGroup::server, [&](Request& r) { r << kThirdId; }, "Dropped sync"},
        {"syncGroup", PeerGroup::peer,
         [&](Request& r) {
             r << kThirdId << third << stranger;
             PeerGroup::writeMemberList(r, strangersList);
         },
         "Dropped syncGroup"},
        {"tellServerToPickNewBackup", PeerGroup::server, idAndThird, "Dropped tellServerToPickNewBackup"},
        {"promoteBackupToServer", PeerGroup::backup, idAndThird, "Dropped promoteBackupToServer"},
        {"pleaseHoldElections", PeerGroup::backup,
         [&](Request& r) { r << kThirdId << static_cast<char>(PeerGroup::server); }, "Dropped pleaseHoldElections"},
        {"pleaseHoldElections", PeerGroup::server,
         [&](Request& r) { r << kThirdId << static_cast<char>(PeerGroup::backup); }, "Dropped pleaseHoldElections"},
        {"notifyPeersOfNewRole", PeerGroup::peer,
         [&](Request& r) { r << peerId << otherPeer << static_cast<char>(PeerGroup::server); },
         "Dropped notifyPeersOfNewRole"},
        {"notifyPeersOfNewRole", PeerGroup::backup,
         [&](Request& r) { r << kSecondId << stranger << static_cast<char>(PeerGroup::server); },
         "Dropped notifyPeersOfNewRole"},
        {"reportAWOLPeer", PeerGroup::server, [&](Request& r) { r << kThirdId; }, "Dropped reportAWOLPeer"},
    };
    for (const Transport transport : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " to a " + std::string(PeerGroup::roleToString(c.role)) + " by " +
                         nameOf(transport));
            clock.advance(std::chrono::seconds(10));
            TWTest::LogCapture log("PeerGroup");
            CountedPointer<RecordingGroup> group = groupAs(c.role);
            const State before = stateOf(*group);
            Request request(group->getName(), c.command);
            c.write(request);
            ASSERT_TRUE(deliver(transport, "127.0.0.2", request));
            EXPECT_TRUE(stateOf(*group) == before);
            EXPECT_EQ(group->role(), c.role);
            EXPECT_TRUE(group->serverLocation() == before.server);
            EXPECT_TRUE(group->backupLocation() == before.backup);
            const bool presence = std::string(c.command) == "announce" || std::string(c.command) == "keepAlive" ||
                                  std::string(c.command) == "leaveGroup";
            const std::string line = transport == Transport::Tcp || presence
                                         ? std::string(c.line)
                                         : std::string("Dropped ") + c.command;
            EXPECT_EQ(log->countOf(line), 1u) << line;
            if (transport == Transport::Datagram && !presence) {
                EXPECT_EQ(log->countOf("it is not sent by datagram"), 1u);
            }
            ConnectionManager::unregisterInterface(group->getName());
        }
    }
}

TEST_F(PeerGroupCommandsFromTheirSender, AFloodOfStrangersKeepAlivesWritesABoundedNumberOfLines)
{
    // Computers the server does not list, each naming itself as it must: their keep-alives
    // change nothing, the recovery of stragglers is never scheduled, and in one period the
    // log gets a line or two, however many came.
    const TWTest::SilentListener member("127.0.0.3"), another("127.0.0.4");
    third = at("127.0.0.3", member.port());
    otherPeer = at("127.0.0.4", another.port());
    // The TCP listener opens first, with lines of its own.
    Request warmUp(TWTest::DatagramProbe::Name, "probe");
    ASSERT_TRUE(served.askFrom("127.0.0.1", warmUp));
    CountedPointer<RecordingGroup> group = groupAs(PeerGroup::server);
    TWTest::LogCapture log("");
    const State before = stateOf(*group);
    const char* const strangers[] = {"127.0.0.2", "127.0.0.5", "127.0.0.6"};
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* from : strangers) {
            Request keepAlive(group->getName(), "keepAlive");
            keepAlive << LocalPeerGroup::peerId(from, third.first().port()) << at(from, third.first().port());
            ASSERT_TRUE(served.sendFrom(from, TWTest::ServedDatagrams::bytesOf(keepAlive)));
        }
        if (round % 4 == 3) {
            ASSERT_TRUE(served.settled()) << "round " << round;
        }
    }
    ASSERT_TRUE(served.settled());
    EXPECT_LE(log->lines().size(), 2u) << log->lines().size() << " lines for " << kRounds * 3 << " datagrams";
    // Over TCP too (each connection's own lines are the listener's).
    for (const char* from : strangers) {
        Request keepAlive(group->getName(), "keepAlive");
        keepAlive << LocalPeerGroup::peerId(from, third.first().port()) << at(from, third.first().port());
        ASSERT_TRUE(served.askFrom(from, keepAlive));
    }
    EXPECT_TRUE(stateOf(*group) == before);
    EXPECT_FALSE(group->recoveryTimerRunning());
    EXPECT_TRUE(group->stragglers().empty());
    EXPECT_FALSE(log->contains("Scheduling recovery to recover stragglers"));
    EXPECT_FALSE(log->contains("Cancelling recovery timer"));
    const auto lines = log->lines();
    const auto groupLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("New Connection") == std::string::npos && l.find("Disconnected from") == std::string::npos;
    });
    EXPECT_LE(groupLines, 2) << groupLines << " lines for " << (kRounds + 1) * 3 << " keep-alives";
    EXPECT_EQ(log->countOf("Dropped keepAlive for " + group->getName()), 1u);
    ConnectionManager::unregisterInterface(group->getName());
}

TEST_F(PeerGroupCommandsFromTheirSender, TheSenderTheTableAllowsIsHeard)
{
    // Every command from the computer the table allows it from, over TCP and as a datagram:
    // over TCP each takes effect; as a datagram only the presence broadcasts do, and of
    // those a server does not take its members' keep-alives (they answer over TCP).
    const TWTest::SilentListener member("127.0.0.3"), another("127.0.0.4"), newcomer("127.0.0.3");
    third = at("127.0.0.3", member.port());
    otherPeer = at("127.0.0.4", another.port());
    // Another computer's process at 127.0.0.3 that joins.
    const PeerLocation joiner = at("127.0.0.3", newcomer.port());
    // A member at 127.0.0.3 that is gone: nothing listens at its port.
    const PeerLocation gone = at("127.0.0.3", static_cast<std::uint16_t>(TWTest::closedPort()));
    const std::uint32_t goneId = 0x0003'0001;
    const std::uint32_t peerId = RecordingGroup::kPeerId;
    struct Case {
        const char* command;
        std::int32_t role; // of the group (groupAs)
        const char* from;
        std::function<void(RecordingGroup&)> prepare;
        std::function<void(Request&, RecordingGroup&)> write;
        // With the answer read from its first value; as a datagram there is none (null).
        std::function<bool(RecordingGroup&, Request*)> tookEffect;
        bool byDatagram; // takes effect as a datagram too
    };
    const auto nothing = [](RecordingGroup&) {};
    const auto idAndThird = [&](Request& r, RecordingGroup&) { r << kThirdId << third; };
    const auto answered = [](Request* reply) {
        bool answer = false;
        if (reply)
            *reply >> answer;
        return answer;
    };
    const Case cases[] = {
        {"announce", PeerGroup::waiting, "127.0.0.3", nothing,
         [&](Request& r, RecordingGroup& g) {
             r << gone << static_cast<char>(PeerGroup::server) << goneId << g.startTime() - 100;
         },
         [](RecordingGroup& g, Request*) { return g.joins() == 1; }, true},
        {"keepAlive", PeerGroup::server, "127.0.0.3", [](RecordingGroup& g) { g.keepAliveCallback(); }, idAndThird,
         [&](RecordingGroup& g, Request*) { return g.stragglers().count(kThirdId) == 0; }, false},
        {"keepAlive", PeerGroup::peer, "127.0.0.3", [](RecordingGroup& g) { g.setLastKeepAlive(1); }, idAndThird,
         [](RecordingGroup& g, Request*) { return g.lastKeepAlive() != 1; }, true},
        {"leaveGroup", PeerGroup::server, "127.0.0.3",
         [&](RecordingGroup& g) {
             std::int32_t given = 0;
             g.addToList(goneId, gone, given);
         },
         [&](Request& r, RecordingGroup&) { r << goneId << gone; },
         [&](RecordingGroup& g, Request*) { return !g.isMemberAt(goneId, gone); }, true},
        {"getPeersToSearch", PeerGroup::server, "127.0.0.3", [&](RecordingGroup& g) { g.endSearch_i(kThirdId, third); },
         idAndThird,
         [&](RecordingGroup& g, Request* reply) {
             char ok = 0;
             if (reply)
                 *reply >> ok;
             return ok == 1 && g.currentSearchList().count(kThirdId) == 0;
         },
         false},
        {"endSearch", PeerGroup::server, "127.0.0.3", nothing, idAndThird,
         [&](RecordingGroup& g, Request*) { return g.currentSearchList().count(kThirdId) == 1; }, false},
        {"joinMe", PeerGroup::waiting, "127.0.0.3", nothing, [&](Request& r, RecordingGroup&) { r << goneId << gone; },
         [](RecordingGroup& g, Request*) { return g.joins() == 1; }, false},
        {"joinYou", PeerGroup::server, "127.0.0.3", nothing,
         [&](Request& r, RecordingGroup&) {
             r << goneId << joiner;
             PeerGroup::writeMemberList(r, {});
         },
         [&](RecordingGroup& g, Request* reply) { return answered(reply) && g.isMemberAt(goneId, joiner); }, false},
        {"canIJoinYou", PeerGroup::server, "127.0.0.3", nothing, idAndThird,
         [&](RecordingGroup&, Request* reply) { return answered(reply); }, false},
        {"canYouJoinMe", PeerGroup::waiting, "127.0.0.3", nothing, idAndThird,
         [&](RecordingGroup&, Request* reply) { return answered(reply); }, false},
        {"spliceGroups", PeerGroup::server, "127.0.0.3", nothing, [&](Request& r, RecordingGroup&) { r << gone; },
         [](RecordingGroup& g, Request*) { return g.joins() == 1; }, false},
        {"abandonGroup", PeerGroup::peer, "127.0.0.3", nothing, [&](Request& r, RecordingGroup&) { r << third; },
         [](RecordingGroup& g, Request*) { return g.role() == PeerGroup::waiting && g.sent("announce") == 1; },
         false},
        {"sync", PeerGroup::server, "127.0.0.3", nothing, [&](Request& r, RecordingGroup&) { r << kThirdId; },
         [](RecordingGroup& g, Request* reply) {
             std::uint32_t serverId = 0;
             if (reply)
                 *reply >> serverId;
             return serverId == g.id();
         },
         false},
        {"syncGroup", PeerGroup::peer, "127.0.0.3", nothing,
         [&](Request& r, RecordingGroup& g) {
             r << kThirdId << third << otherPeer;
             PeerGroup::writeMemberList(r, {{peerId, otherPeer}, {g.id(), g.self()}});
         },
         [&](RecordingGroup& g, Request*) { return g.backupLocation() == otherPeer; }, false},
        // The backup that took over from a server it could not reach: its list no longer
        // names that server.
        {"syncGroup", PeerGroup::peer, "127.0.0.4", [&](RecordingGroup& g) { g.setBackup(otherPeer); },
         [&](Request& r, RecordingGroup& g) {
             r << peerId << otherPeer << PeerLocation();
             PeerGroup::writeMemberList(r, {{peerId, otherPeer}, {g.id(), g.self()}});
         },
         [&](RecordingGroup& g, Request*) { return g.serverLocation() == otherPeer; }, false},
        {"tellServerToPickNewBackup", PeerGroup::server, "127.0.0.3", nothing, idAndThird,
         [&](RecordingGroup& g, Request* reply) { return answered(reply) && g.backupLocation() == otherPeer; }, false},
        {"promoteBackupToServer", PeerGroup::backup, "127.0.0.3", nothing, idAndThird,
         [&](RecordingGroup& g, Request* reply) { return answered(reply) && g.role() == PeerGroup::server; }, false},
        {"pleaseHoldElections", PeerGroup::backup, "127.0.0.3", nothing,
         [&](Request& r, RecordingGroup&) { r << kThirdId << static_cast<char>(PeerGroup::server); },
         [&](RecordingGroup& g, Request* reply) { return answered(reply) && g.role() == PeerGroup::server; }, false},
        {"notifyPeersOfNewRole", PeerGroup::peer, "127.0.0.3", nothing,
         [&](Request& r, RecordingGroup&) { r << peerId << otherPeer << static_cast<char>(PeerGroup::backup); },
         [&](RecordingGroup& g, Request*) { return g.backupLocation() == otherPeer; }, false},
        {"reportAWOLPeer", PeerGroup::server, "127.0.0.3", nothing, [&](Request& r, RecordingGroup&) { r << peerId; },
         [](RecordingGroup& g, Request*) { return g.syncRounds() > 0; }, false},
    };
    for (const Transport transport : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " from " + c.from + " to a " +
                         std::string(PeerGroup::roleToString(c.role)) + " by " + nameOf(transport));
            clock.advance(std::chrono::seconds(10));
            TWTest::LogCapture log("PeerGroup");
            CountedPointer<RecordingGroup> group = groupAs(c.role);
            c.prepare(*group);
            const int roundsBefore = group->syncRounds();
            Request request(group->getName(), c.command);
            c.write(request, *group);
            Request reply;
            if (transport == Transport::Datagram) {
                ASSERT_TRUE(deliver(transport, c.from, request));
            } else {
                ASSERT_TRUE(served.askFrom(c.from, request, &reply));
            }
            const bool byDatagram = transport == Transport::Datagram;
            Request* answer = byDatagram ? nullptr : &reply;
            const bool expected = !byDatagram || c.byDatagram;
            const std::string command = c.command;
            if (expected && ((command == "leaveGroup" && byDatagram) || command == "announce" || command == "joinMe" ||
                             command == "spliceGroups")) {
                // A leave by datagram is taken once the member named, asked over TCP, has
                // not answered as a member; a join runs on the group's policy.
                EXPECT_TRUE(TWTest::eventually([&] { return c.tookEffect(*group, nullptr); }, 60));
            } else if (std::string(c.command) == "reportAWOLPeer") {
                EXPECT_EQ(group->syncRounds() > roundsBefore, expected);
            } else {
                EXPECT_EQ(c.tookEffect(*group, answer), expected);
            }
            const bool presence = command == "announce" || command == "keepAlive" || command == "leaveGroup";
            EXPECT_EQ(log->countOf("Dropped " + command), byDatagram && !presence ? 1u : 0u);
            ConnectionManager::unregisterInterface(group->getName());
        }
    }
}

TEST_F(PeerGroupCommandsFromTheirSender, OneJoinAtATimeAndNoAskerWaitsForIt)
{
    // Each joinMe makes the group join the asker, which may take the join's time: the answer
    // comes at once, and while that join is under way the next is refused; once it has
    // ended another is taken.
    const TWTest::SilentListener asker("127.0.0.3");
    const PeerLocation slow = at("127.0.0.3", asker.port());
    const PeerLocation gone = at("127.0.0.3", static_cast<std::uint16_t>(TWTest::closedPort()));
    CountedPointer<RecordingGroup> group = groupAs(PeerGroup::waiting);
    TWTest::LogCapture log("PeerGroup");
    const auto joinMe = [&](std::uint32_t id, const PeerLocation& named) {
        Request request(group->getName(), "joinMe");
        request << id << named;
        Request reply;
        bool answer = false;
        if (served.askFrom("127.0.0.3", request, &reply))
            reply >> answer;
        return answer;
    };
    EXPECT_TRUE(joinMe(7, slow));
    // The join has reached the asker, which never answers.
    ASSERT_TRUE(TWTest::eventually([&] { return group->joins() == 1; }, 60));
    EXPECT_FALSE(joinMe(8, gone));
    EXPECT_EQ(group->joins(), 1);
    EXPECT_TRUE(log->contains("Refusing to splice with 127.0.0.3 while another join is under way"));
    EXPECT_TRUE(TWTest::eventually([&] { return joinMe(9, gone); }, 60));
    EXPECT_TRUE(TWTest::eventually([&] { return group->joins() == 2; }, 60));
    ConnectionManager::unregisterInterface(group->getName());
}

TEST_F(AnnounceFromItsSender, HostNamesArePeersWordsNeverLookedUp)
{
    // A location named by a host name speaks for no address: it is not looked up (a slow
    // resolver would hold the group). Addresses compare as addresses.
    TWTest::LogCapture log("PeerGroup");
    for (const Transport transport : kTransports) {
        SCOPED_TRACE(nameOf(transport));
        clock.advance(std::chrono::seconds(10));
        CountedPointer<RecordingGroup> group = servedGroup(PeerGroup::waiting);
        Request announce(group->getName(), "announce");
        announce << at("localhost", third.first().port()) << static_cast<char>(PeerGroup::server) << kThirdId
                 << group->startTime() - 100;
        const std::string dropped = "Dropped announce for LocalPeer::senders from 127.0.0.1: it speaks for localhost";
        const std::size_t droppedBefore = log->countOf(dropped);
        ASSERT_TRUE(deliver(transport, "127.0.0.1", announce));
        EXPECT_EQ(group->joins(), 0);
        EXPECT_EQ(log->countOf(dropped) - droppedBefore, 1u);
        // Named by its address, the same computer is heard.
        Request byAddress(group->getName(), "announce");
        byAddress << at("127.0.0.1", third.first().port()) << static_cast<char>(PeerGroup::server) << kThirdId
                  << group->startTime() - 100;
        ASSERT_TRUE(deliver(transport, "127.0.0.1", byAddress));
        EXPECT_TRUE(TWTest::eventually([&] { return group->joins() == 1; }, 60));
        ConnectionManager::unregisterInterface(group->getName());
    }
    EXPECT_FALSE(PeerGroup::sameComputer("localhost", "127.0.0.1"));
    EXPECT_TRUE(PeerGroup::sameComputer("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(LocalPeerGroup::isMemberAddress({Endpoint("localhost", 1)}, Endpoint("127.0.0.1", 5)));
    EXPECT_TRUE(LocalPeerGroup::isMemberAddress({Endpoint("127.0.0.1", 1)}, Endpoint("127.0.0.1", 5)));
}

TEST_F(PresenceKeepAlive, AComputerInNoGroupAnnouncesEveryPeriod)
{
    // Until it is in a group a computer says so once a period, so that two computers left
    // waiting (an announce lost, a group split) find each other again; a group without
    // users, and a member, do not.
    SteppedClock clock;
    struct Case {
        const char* name;
        std::int32_t role;
        std::int32_t status;
        int announces; // after two periods
    };
    const Case cases[] = {
        {"waiting and available", PeerGroup::waiting, PeerGroup::available, 2},
        {"waiting without users", PeerGroup::waiting, PeerGroup::unavailable, 0},
        {"a peer", PeerGroup::peer, PeerGroup::inUse, 0},
        {"a server", PeerGroup::server, PeerGroup::inUse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = CountedPointer<RecordingGroup>::adopt(new RecordingGroup("period"));
        group->become(c.role, c.role == PeerGroup::peer ? at("10.0.1.30", 4096) : PeerLocation());
        group->setGroupStatus(c.status);
        group->setLastKeepAlive(TWTimer::now());
        group->keepAliveCallback();
        clock.advance(60);
        EXPECT_TRUE(TWTest::eventually([&] { return group->sent("announce") >= c.announces; }, 30));
        EXPECT_EQ(group->sent("announce"), c.announces);
        EXPECT_EQ(group->role(), c.role);
    }
}

TEST(LocalPeerGroupNaming, MemberLimitFromTheConfiguration)
{
    const std::size_t oldLimit = PeerGroup::memberLimit();
    const TWString oldDefault = LocalPeerGroup::getDefaultGroup();
    struct Case {
        const char* value; // of [Network] LocalPeerGroupMaxMembers, or none
        std::size_t limit;
    };
    // Below 1 keeps the bound in force.
    const Case cases[] = {{nullptr, PeerGroup::DefaultMemberLimit}, {"5", 5}, {"1", 1}, {"0", 1}, {"-3", 1}, {"300", 300}};
    PeerGroup::setMemberLimit(PeerGroup::DefaultMemberLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        MemoryConfigFile config;
        config.setValue("Network", "LocalPeerGroupName", TWString("lab"));
        if (c.value)
            config.setValue("Network", "LocalPeerGroupMaxMembers", TWString(c.value));
        TWString name;
        LocalPeerGroup::getConfiguredGroupName(name, config, "fallback");
        EXPECT_EQ(PeerGroup::memberLimit(), c.limit);
    }
    PeerGroup::setMemberLimit(oldLimit);
    LocalPeerGroup::setDefaultGroupName(oldDefault);
}

TEST_F(PresenceLeave, ALeaveByDatagramTakesAMemberOutOnlyOnceItNoLongerAnswers)
{
    // Anyone can send a datagram with a member's address: the member named is asked over TCP
    // first. One that answers as a member of the group stays; one that does not answer leaves.
    LoopbackLocalGroup loop("spoofed", 2);
    RecordingGroup& group = *loop.group;
    ASSERT_EQ(group.role(), PeerGroup::server);
    TWTest::ToolPeerProcess& live = *loop.peers[0];
    TWTest::ToolPeerProcess& dead = *loop.peers[1];
    TWTest::LogCapture log("PeerGroup");
    Request leave(group.getName(), "leaveGroup");
    leave << live.id() << live.location();
    ASSERT_TRUE(loop.datagram(leave));
    EXPECT_TRUE(TWTest::eventually([&] {
        return log->contains("Ignoring the leave of " + live.at() + ", which still answers as a member");
    }));
    EXPECT_TRUE(group.isMemberAt(live.id(), live.location()));
    EXPECT_EQ(group.getMemberCount(), 2u);
    dead.stop(SIGKILL);
    Request gone(group.getName(), "leaveGroup");
    gone << dead.id() << dead.location();
    ASSERT_TRUE(loop.datagram(gone));
    EXPECT_TRUE(TWTest::eventually([&] { return !group.isMemberAt(dead.id(), dead.location()); }));
    EXPECT_TRUE(group.isMemberAt(live.id(), live.location()));
    EXPECT_EQ(group.role(), PeerGroup::server);
    EXPECT_EQ(group.getMemberCount(), 1u);
}

TEST_F(LocalPeerGroupSearch, AMemberTheServerDroppedComesBackAtItsNextSearch)
{
    // A member the server dropped still counts itself one: its next search is dropped by the
    // server, the answer it reads is empty, and it starts over: it leaves, announces itself,
    // and joins again when the server answers.
    ScopedInstall<NetApp::OnlineQuery> online(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return true; }));
    auto manager = std::make_unique<ConnectionManager>();
    const std::uint16_t port = manager->addListenerOnPort(0, TWString(), false, nullptr, true);
    const PeerLocation self(TWTest::loopback(port));
    manager->setLocalLocation(self);
    auto group = CountedPointer<RecordingGroup>::adopt(
        new RecordingGroup("dropped", LocalPeerGroup::peerId("127.0.0.1", port)));
    group->setSelf(self);
    group->addUser();
    TWTest::LogCapture log("PeerGroup");
    {
        TWTest::ToolPeerProcess server({"--local", "dropped", "--listen", "127.0.0.1:0"});
        PeerLocation target = server.location();
        std::int32_t status = 0, role = 0;
        ASSERT_TRUE(group->joinYou(target, status, role, true));
        ASSERT_EQ(group->role(), PeerGroup::backup);
        ASSERT_TRUE(TWTest::eventually([&] { return server.stateHas("members 1"); })) << server.state();
        // The member's own "endSearch" after the server's word on the group has been
        // answered: the next request it makes is the one the test makes.
        ASSERT_TRUE(TWTest::eventually([&] { return log->contains("Finished invoking endSearch to"); }));
        // The server drops it (here at a leave sent in its name over TCP; a delivery that
        // fails does the same), and the member hears nothing of it.
        {
            const ConnectionPtr connection = manager->getConnection(server.location().first(), true, 4);
            ASSERT_TRUE(connection);
            std::unique_ptr<Request> drop(connection->createRequest(group->getName(), "leaveGroup"));
            *drop << group->id() << self;
            drop->invoke(true, true);
        }
        ASSERT_TRUE(TWTest::eventually([&] { return server.stateHas("members 0"); })) << server.state();
        EXPECT_EQ(group->role(), PeerGroup::backup);
        const int announcesBefore = group->sent("announce");
        std::vector<LocalPeerGroup::SearchCandidate> candidates;
        EXPECT_FALSE(group->getPeersToSearch(candidates));
        group->releaseSearch();
        EXPECT_EQ(group->role(), PeerGroup::waiting);
        EXPECT_GT(group->sent("announce"), announcesBefore);
        // The server's answer to its announce: the member joins again.
        group->announce_i(server.location(), PeerGroup::server, server.id(), 1);
        EXPECT_TRUE(TWTest::eventually([&] { return group->role() != PeerGroup::waiting; }));
        EXPECT_EQ(group->serverLocation(), server.location());
        EXPECT_TRUE(TWTest::eventually([&] { return server.stateHas("members 1"); })) << server.state();
    }
    group->removeUser();
    ConnectionManager::clearInterfaces();
    group = nullptr;
    manager.reset();
}

namespace {

// The child case runs in a process of its own: the groups drain there for good.
class LocalPeerGroupDrainChild : public LocalPeerGroupEnv { };

std::atomic<bool> g_lpgLateProbe{false};

} // namespace

TEST_F(LocalPeerGroupTimers, DrainingWaitsForATickUnderWayAndStartsNothingMore)
{
    std::string out;
    EXPECT_EQ(TWTest::runChildCase("LocalPeerGroupDrainChild.DISABLED_DrainsForGood", out), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST_F(LocalPeerGroupDrainChild, DISABLED_DrainsForGood)
{
    // The last holder lets a group go while its keep-alive tick runs; draining waits for
    // the tick, and the group ends before draining does (on the tick's thread, not later
    // while the process exits). Afterwards no tick and no request does anything.
    SteppedClock clock;
    const auto witness = std::make_shared<TickWitness>();
    auto group = CountedPointer<HeldTickGroup>::adopt(new HeldTickGroup(witness));
    clock.advance(60);
    ASSERT_TRUE(witness->waitFor([&] { return witness->entered; }));
    group.reset();
    std::atomic<int> drained{-1};
    std::thread drainer([&] { drained = PeerGroup::drainAll(60) ? 1 : 0; });
    ASSERT_TRUE(TWTest::eventually([] { return PeerGroup::draining(); }));
    // The tick cannot end before it is let through: nor can the drain.
    EXPECT_EQ(drained.load(), -1);
    EXPECT_FALSE(witness->destroyed);
    witness->set(&TickWitness::open);
    drainer.join();
    EXPECT_EQ(drained.load(), 1);
    EXPECT_TRUE(witness->destroyed);

    const auto later = std::make_shared<TickWitness>();
    auto after = CountedPointer<HeldTickGroup>::adopt(new HeldTickGroup(later));
    // A timer due after the group's tick tells when the timer thread has been past it.
    TWTimer probe(makeFuncHandle<void>([] { g_lpgLateProbe = true; }), 61);
    clock.advance(61);
    ASSERT_TRUE(TWTest::eventually([] { return g_lpgLateProbe.load(); }));
    EXPECT_FALSE(later->entered);
    Request endSearch(after->getName(), "endSearch");
    endSearch << 5u << at("10.0.1.5", 5);
    endSearch.finalize(false);
    Request received;
    received.setFromBuffer(endSearch.data(), endSearch.size());
    EXPECT_TRUE(after->handleRequest(&received));
    EXPECT_EQ(after->currentSearchList().count(5), 0u);
}
