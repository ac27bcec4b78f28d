// Discovery datagrams handed straight to the servant, and the waiter on a stepped clock.
#include "net/LocalPeerDiscovery.h"
#include "foundation/ScopedInstall.h"
#include "foundation/TWTimer.h"
#include "net/ConnectionManager.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace TW;

namespace {

// Records each "discoveredGroups" it is told of.
struct RecordingDiscovery : DiscoveryHandler {
    // Being registered is also what keeps the discovery servant in existence, so a test makes this
    // object before it asks for the instance.
    RecordingDiscovery() { LocalPeerDiscovery::addListener(this); }
    ~RecordingDiscovery() override { LocalPeerDiscovery::removeListener(this); }
    void discoveredGroups(const std::set<std::string>& groups, const std::string& domain) override
    {
        heard.emplace_back(groups, domain);
    }
    // One entry for each call, in order of arrival: the group names and the domain that came with
    // them.
    std::vector<std::pair<std::set<std::string>, std::string>> heard;
};

// The datagram as a receiver reads it.
Request received(Request& sent)
{
    // The message has to be finalized before its bytes are taken. Parsing them into a new request
    // makes the servant read from the first value, as from a real datagram.
    sent.finalize(false);
    Request in;
    in.setFromBuffer(sent.data(), sent.size());
    return in;
}

// Makes a group with a fixed role and status. The local subclass is needed to reach the protected
// fields, which are otherwise set by joining and leaving.
PeerGroupPtr groupIn(const char* name, std::int32_t role, std::int32_t status)
{
    struct FixedGroup : PeerGroup {
        FixedGroup(const char* n, std::int32_t r, std::int32_t s) : PeerGroup(n)
        {
            m_role = r;
            m_status = s;
        }
        // Back to waiting before the base destructor runs, so that it finds no group membership to
        // give up.
        ~FixedGroup() override { m_role = waiting; }
    };
    return makeCounted<FixedGroup>(name, role, status);
}

} // namespace

TEST(LocalPeerDiscovery, AnnounceReadWithItsOptionalValues)
{
    // Starts the log limiters afresh, so that a line written by an earlier test cannot suppress
    // the one looked for here.
    TWTest::SteppedLimiterClock limiterClock;
    TWTest::LogCapture log;
    RecordingDiscovery listener;
    auto discovery = LocalPeerDiscovery::instance();
    ASSERT_TRUE(discovery);
    const struct {
        int extra; // 0: names only, 1: and the domain, 2: and a long
        const char* domain;
    } cases[] = {{0, ""}, {1, "school"}, {2, "school"}};
    // The three datagrams grow by one value each. All must be accepted, and a missing domain is
    // reported as an empty one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        listener.heard.clear();
        Request sent("LocalPeerDiscovery", "announce");
        sent << std::set<std::string>{"lab", "school/10.0.1.0"};
        if (c.extra >= 1)
            sent << std::string_view(c.domain);
        if (c.extra >= 2)
            sent << 42;
        Request in = received(sent);
        EXPECT_TRUE(discovery->handleRequest(&in));
        ASSERT_EQ(listener.heard.size(), 1u);
        EXPECT_EQ(listener.heard[0].first, (std::set<std::string>{"lab", "school/10.0.1.0"}));
        EXPECT_EQ(listener.heard[0].second, c.domain);
        // The number shows up in the log only when it was sent. The text is matched letter for
        // letter, so it has to stay the same as the line written.
        EXPECT_EQ(log->contains("Received annouce 42"), c.extra == 2);
    }
}

TEST(LocalPeerDiscovery, OnlyLeadingOrReadyGroupsAreAnnounced)
{
    // Six groups give three names. The member in the peer role and the waiting group that is
    // unavailable drop out; a waiting group that is available counts. The prefix is removed where
    // there is one, so "plain" stays as it is, and the two "art" groups fall together in the set.
    const std::vector<PeerGroupPtr> groups = {
        groupIn("LocalPeer::school/10.0.1.0", PeerGroup::server, PeerGroup::inUse),
        groupIn("LocalPeer::lab", PeerGroup::peer, PeerGroup::inUse),
        groupIn("LocalPeer::art", PeerGroup::waiting, PeerGroup::available),
        groupIn("LocalPeer::closed", PeerGroup::waiting, PeerGroup::unavailable),
        groupIn("plain", PeerGroup::server, PeerGroup::inUse),
        groupIn("LocalPeer::art", PeerGroup::server, PeerGroup::inUse),
    };
    EXPECT_EQ(LocalPeerDiscovery::announcedNames(groups),
              (std::set<std::string>{"art", "plain", "school/10.0.1.0"}));
}

TEST(LocalPeerDiscovery, DiscoverIgnoredWithoutADomainAnnouncedWithOne)
{
    ConnectionManager manager;
    ISocket udp;
    std::uint16_t udpPort = 0;
    manager.addDatagramListener(udp, udpPort, "udp", nullptr);
    TWTest::SteppedLimiterClock limiterClock;
    TWTest::LogCapture log;
    auto group = groupIn("LocalPeer::school/10.77.0.0", PeerGroup::server, PeerGroup::inUse);
    LocalPeerDiscovery::addGroup(group);
    for (const char* domain : {"", "school"}) {
        SCOPED_TRACE(domain);
        // Each round looks only at its own lines; otherwise a line of one round could answer for
        // the other.
        log->clear();
        LocalPeerDiscovery::setDomain(domain);
        Request sent("LocalPeerDiscovery", "discover");
        Request in = received(sent);
        // True in both rounds: a request ignored for want of a domain still counts as handled, and
        // only the log tells the two apart.
        EXPECT_TRUE(LocalPeerDiscovery::instance()->handleRequest(&in));
        EXPECT_EQ(log->contains("Announcing 1 group(s)"), *domain != '\0');
    }
    // The domain, the groups and the interfaces are shared by the whole process, so they are put
    // back for the tests that follow.
    LocalPeerDiscovery::setDomain("");
    LocalPeerDiscovery::removeGroup(group);
    ConnectionManager::clearInterfaces();
}

TEST(LocalPeerDiscovery, ServantPresentWhileUsed)
{
    // Holds only if no earlier test left a listener or a group registered.
    EXPECT_FALSE(LocalPeerDiscovery::instance());
    {
        RecordingDiscovery listener;
        EXPECT_TRUE(ConnectionManager::findInterface("LocalPeerDiscovery"));
        auto group = groupIn("LocalPeer::lab", PeerGroup::waiting, PeerGroup::available);
        LocalPeerDiscovery::addGroup(group);
        LocalPeerDiscovery::removeGroup(group);
        // The group has come and gone, but the listener still uses the servant. It goes only with
        // its last user, at the end of this block.
        EXPECT_TRUE(LocalPeerDiscovery::instance());
    }
    EXPECT_FALSE(LocalPeerDiscovery::instance());
    EXPECT_FALSE(ConnectionManager::findInterface("LocalPeerDiscovery"));
}

// The waiter's ticks run on a clock the test moves.
TEST(DiscoveryWaiter, FinishOnFirstAndLaterAnswersReplace)
{
    // Atomic because the timer's thread reads it while the test moves it.
    std::atomic<std::int64_t> now{1000000};
    // Declared ahead of the waiters, so the stepped clock stays installed until each of them is
    // gone; the earlier clock then comes back.
    ScopedInstall<TWTimer::Clock> clock(&TWTimer::setClock, [&now] { return now.load(); });
    auto announce = [](const std::set<std::string>& groups, const char* domain) {
        Request sent("LocalPeerDiscovery", "announce");
        sent << groups << std::string_view(domain);
        Request in = received(sent);
        LocalPeerDiscovery::instance()->handleRequest(&in);
    };
    // The result maps each group to the domain that announced it. Finishing on the first answer
    // keeps only school from "a"; otherwise the second answer moves school to "b" and adds lab.
    const struct {
        bool finishOnFirst;
        std::map<std::string, std::string> expected;
    } cases[] = {{true, {{"school", "a"}}}, {false, {{"lab", "b"}, {"school", "b"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finishOnFirst);
        TW::DiscoveryWaiter waiter(2, c.finishOnFirst);
        announce({"school"}, "a");
        announce({"school", "lab"}, "b");
        EXPECT_EQ(waiter.done(), c.finishOnFirst);
        // Without the first: done at the tick after the limit.
        for (int i = 0; i < 500 && !waiter.done(); ++i) {
            // Each round is one second for the timer: the worker is woken to see the new time, and
            // the short sleep lets its tick run. 500 rounds of 10 ms limit the real wait to about
            // 5 seconds.
            now += 1;
            TWTimer::wakeWorker();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(waiter.wait(), c.expected);
    }
}
