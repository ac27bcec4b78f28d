// One peer group in the test process; the other members are tw-peer processes on
// 127.0.0.1, whose state files the tests read.
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/LocalPeerGroup.h"
#include "net/PeerGroup.h"
#include "support/SteppedLimiterClock.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "NetTestSupport.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace TW;

namespace {

template <class Predicate>
bool waitFor(Predicate holds, int seconds = 60)
{
    return TWTest::eventually(holds, seconds);
}

// A member of the plain group "school".
class PeerProcess : public TWTest::ToolPeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> extra, int heartbeat = 0)
        : ToolPeerProcess(groupOptions(std::move(extra), heartbeat))
    {
    }

private:
    static std::vector<std::string> groupOptions(std::vector<std::string> extra, int heartbeat)
    {
        std::vector<std::string> options = {"--group", "school", "--listen", "127.0.0.1:0"};
        if (heartbeat > 0) {
            options.push_back("--heartbeat");
            options.push_back(std::to_string(heartbeat));
        }
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }
};

// The group of the test process, served through a listener on 127.0.0.1.
struct PeerGroupFixture : ::testing::Test {
    void SetUp() override
    {
        manager = std::make_unique<ConnectionManager>();
        port = manager->addListenerOnPort(0, TWString(), false, nullptr, true);
        group = makeCounted<PeerGroup>("school");
        group->setSelf(PeerLocation(Endpoint("127.0.0.1", port)));
        // As tw-peer builds it: 127.0.0.1 << 16 keeps only the low address bits.
        group->setId((ntohl(inet_addr("127.0.0.1")) << 16) + port);
        group->setConnectTimeout(4);
        ConnectionManager::registerInterface(group);
        group->makeAvailable();
    }
    void TearDown() override
    {
        ConnectionManager::clearInterfaces();
        group = nullptr;
        manager.reset();
    }
    std::string at() const { return "127.0.0.1:" + std::to_string(port); }
    std::string serverAt()
    {
        const PeerLocation s = group->serverLocation();
        return std::string(s.first().host()) + ":" + std::to_string(s.first().port());
    }
    bool join(const PeerProcess& target, bool follow = true)
    {
        PeerLocation to = target.location();
        std::int32_t status = 0;
        std::int32_t role = PeerGroup::waiting;
        return group->joinYou(to, status, role, follow);
    }
    struct JoinAnswer {
        bool accepted = false;
        std::int32_t status = 0;
        PeerGroup::MemberMap list;
    };
    // A "joinYou" to the group of the test process, as the joiner sends it.
    JoinAnswer joinAs(std::uint32_t id, const PeerLocation& joiner, const PeerGroup::MemberMap& list = {})
    {
        JoinAnswer answer;
        const ConnectionPtr connection = manager->getConnection(Endpoint("127.0.0.1", port), true, 4);
        if (!connection)
            return answer;
        std::unique_ptr<Request> r(connection->createRequest("school", "joinYou"));
        *r << id << joiner;
        PeerGroup::writeMemberList(*r, list);
        r->setTimeout(PeerGroup::JoinTimeout);
        r->invoke(true, true);
        char role = 0;
        char status = 0;
        *r >> answer.accepted >> role >> status;
        answer.status = static_cast<unsigned char>(status);
        if (answer.accepted) {
            PeerLocation backup;
            *r >> backup;
            PeerGroup::readMemberList(*r, answer.list);
        }
        return answer;
    }

    // Every limiter afresh: the lines a test asserts pass whatever ran before it.
    TWTest::SteppedLimiterClock freshLimiter;
    TWTest::LogCapture log;
    std::unique_ptr<ConnectionManager> manager;
    std::uint16_t port = 0;
    PeerGroupPtr group;
};

using PeerGroupRolesServed = PeerGroupFixture;
using PeerGroupJoin = PeerGroupFixture;
using PeerGroupLeave = PeerGroupFixture;
using PeerGroupElections = PeerGroupFixture;
using PeerGroupDelivery = PeerGroupFixture;

} // namespace

TEST(PeerGroupRoles, TextsAndValuesOutsideTheTables)
{
    const struct {
        std::int32_t value;
        const char* role;
        const char* status;
    } cases[] = {{0, "server", "uninitialized"}, {1, "backup", "available"}, {2, "peer", "unavailable"},
                 {3, "waiting", "inUse"},        {4, nullptr, "full"},       {5, nullptr, "notAllowed"},
                 {6, nullptr, "redirect"},       {7, nullptr, nullptr},      {-1, nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.role) {
            EXPECT_EQ(PeerGroup::roleToString(c.value), c.role);
        } else {
            try {
                PeerGroup::roleToString(c.value);
                ADD_FAILURE() << "no exception";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), 3);
                EXPECT_EQ(e.message(), "Role " + std::to_string(c.value) + " was invalid in PeerGroup::roleToString(Role r)");
            }
        }
        if (c.status) {
            EXPECT_EQ(PeerGroup::stateToString(c.value), c.status);
        } else {
            try {
                PeerGroup::stateToString(c.value);
                ADD_FAILURE() << "no exception";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), 3);
                EXPECT_EQ(e.message(),
                          "Status " + std::to_string(c.value) + " was invalid in PeerGroup::stateToString(Status s)");
            }
        }
    }
}

TEST(PeerGroupRoles, MembersOrderedByUnsignedId)
{
    Request r("school", "syncGroup");
    PeerGroup::MemberMap list{{0x80000001u, PeerLocation(Endpoint("10.0.0.3", 3))},
                              {5u, PeerLocation(Endpoint("10.0.0.1", 1))},
                              {0x7fffffffu, PeerLocation(Endpoint("10.0.0.2", 2))}};
    PeerGroup::writeMemberList(r, list);
    r.finalize(false);
    Request in;
    in.setFromBuffer(r.data(), r.size());
    PeerGroup::MemberMap read;
    PeerGroup::readMemberList(in, read);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, location] : read)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5u, 0x7fffffffu, 0x80000001u}));
}

TEST(PeerGroupSync, MergedListKeepsThePresentLocation)
{
    const PeerLocation old(Endpoint("10.0.0.1", 1));
    const PeerLocation moved(Endpoint("10.0.0.9", 9));
    const PeerLocation added(Endpoint("10.0.0.2", 2));
    Request r("school", "sync");
    PeerGroup::writeMemberList(r, {{1u, moved}, {2u, added}});
    r.finalize(false);
    Request in;
    in.setFromBuffer(r.data(), r.size());
    PeerGroup::MemberMap members{{1u, old}};
    PeerGroup::readMemberList(in, members);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1u], old);
    EXPECT_EQ(members[2u], added);
}

TEST(PeerGroupSync, ListLongerThanTheMessageIsRefused)
{
    Request r("school", "syncGroup");
    r.writeMapHeader(1000000);
    r << 1u;
    r.finalize(false);
    Request in;
    in.setFromBuffer(r.data(), r.size());
    PeerGroup::MemberMap members;
    EXPECT_THROW(PeerGroup::readMemberList(in, members), IException);
    EXPECT_TRUE(members.empty());
}

TEST_F(PeerGroupRolesServed, RefusesARoleOutsideTheTable)
{
    // A role broadcast naming role 9: refused, nothing stored.
    for (const int roleByte : {9, 200}) {
        SCOPED_TRACE(roleByte);
        Request r("school", "notifyPeersOfNewRole");
        r << 7u << PeerLocation(Endpoint("10.0.0.7", 7)) << static_cast<char>(roleByte);
        r.finalize(false);
        Request in;
        in.setFromBuffer(r.data(), r.size());
        try {
            group->handleRequest(&in);
            ADD_FAILURE() << "accepted";
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 3);
        }
        EXPECT_EQ(group->getMemberCount(), 0u);
        EXPECT_TRUE(group->serverLocation().first().isEmpty());
    }
}

TEST_F(PeerGroupJoin, LoneGroupBecomesServerThirdJoinerAPeer)
{
    PeerProcess first({"--join", at()});
    ASSERT_TRUE(waitFor([&] { return first.stateHas("role backup"); })) << first.state();
    EXPECT_EQ(group->role(), PeerGroup::server);
    EXPECT_EQ(group->status(), PeerGroup::inUse);
    EXPECT_TRUE(first.stateHas("server " + at()));
    // The third asks the backup and is sent on to the server.
    PeerProcess second({"--join", first.at()});
    ASSERT_TRUE(waitFor([&] { return second.stateHas("role peer"); })) << second.state();
    EXPECT_TRUE(second.stateHas("server " + at()));
    EXPECT_TRUE(second.stateHas("backup " + first.at()));
    EXPECT_EQ(group->getMemberCount(), 2u);
    EXPECT_TRUE(waitFor([&] { return first.stateHas("members 2"); })) << first.state();
    EXPECT_TRUE(log->contains(second.at() + " has joined the school group"));
}

TEST_F(PeerGroupJoin, RedirectsAndLoops)
{
    PeerProcess server({});
    PeerProcess backup({"--join", server.at()});
    ASSERT_TRUE(waitFor([&] { return backup.stateHas("role backup"); })) << backup.state();

    // Not following: the backup answers redirect with its server's location.
    PeerLocation target = backup.location();
    std::int32_t status = 0;
    std::int32_t role = PeerGroup::waiting;
    EXPECT_FALSE(group->joinYou(target, status, role, false));
    EXPECT_EQ(status, PeerGroup::redirect);
    EXPECT_EQ(target, server.location());

    // A join to a location already tried (here: ourselves) would loop.
    PeerLocation self = group->self();
    EXPECT_FALSE(group->joinYou(self, status, role, true));
    EXPECT_EQ(status, PeerGroup::notAllowed);
    EXPECT_TRUE(log->contains("Cannot attempt to join to 127.0.0.1 (" + std::to_string(port) +
                              "), which would cause an endless loop."));

    // Following: joined as a peer of the server.
    EXPECT_TRUE(join(backup, true));
    EXPECT_EQ(group->role(), PeerGroup::peer);
    EXPECT_EQ(group->serverLocation(), server.location());
    EXPECT_EQ(group->backupLocation(), backup.location());
    EXPECT_TRUE(log->contains("Performing automatic redirect to 127.0.0.1 (" + std::to_string(server.port()) + ")"));
    EXPECT_TRUE(log->contains("school: Joined with server at " + server.at() + " as peer"));
}

TEST_F(PeerGroupLeave, ServerLeaves)
{
    PeerProcess backup({"--join", at()});
    PeerProcess peer({"--join", at()});
    ASSERT_TRUE(waitFor([&] { return peer.stateHas("role peer") && backup.stateHas("members 2"); }))
        << peer.state() << backup.state();
    group->leaveGroup();
    EXPECT_EQ(group->role(), PeerGroup::waiting);
    EXPECT_EQ(group->status(), PeerGroup::available);
    EXPECT_TRUE(waitFor([&] { return backup.stateHas("role server"); })) << backup.state();
    // The lowest other member becomes the backup and everybody hears of the new server.
    EXPECT_TRUE(waitFor([&] { return peer.stateHas("role backup") && peer.stateHas("server " + backup.at()); }))
        << peer.state();
    EXPECT_TRUE(log->contains("Leaving school group"));
}

TEST_F(PeerGroupLeave, BackupLeaves)
{
    PeerProcess backup({"--join", at()});
    PeerProcess peer({"--join", at()});
    ASSERT_TRUE(waitFor([&] { return peer.stateHas("role peer"); })) << peer.state();
    ASSERT_EQ(group->backupLocation(), backup.location());
    backup.stop(SIGTERM);
    EXPECT_TRUE(waitFor([&] { return group->backupLocation() == peer.location(); }));
    EXPECT_TRUE(waitFor([&] { return peer.stateHas("role backup"); })) << peer.state();
    EXPECT_EQ(group->getMemberCount(), 1u);
    EXPECT_TRUE(log->contains(backup.at() + " has left the school group"));
}

TEST_F(PeerGroupLeave, LastMemberLeavesServerWaiting)
{
    {
        PeerProcess only({"--join", at()});
        ASSERT_TRUE(waitFor([&] { return only.stateHas("role backup"); })) << only.state();
        only.stop(SIGTERM);
    }
    EXPECT_TRUE(waitFor([&] { return group->role() == PeerGroup::waiting; }));
    EXPECT_EQ(group->status(), PeerGroup::available);
    EXPECT_EQ(group->getMemberCount(), 0u);
}

TEST_F(PeerGroupElections, BackupAnswersItselfAfterAFailedSend)
{
    PeerProcess server({});
    ASSERT_TRUE(join(server));
    PeerProcess peer({"--join", server.at()});
    ASSERT_EQ(group->role(), PeerGroup::backup);
    // The peer has taken the server's word on the group (us as its backup): a word still
    // on its way when the server goes would come after ours and undo the election.
    ASSERT_TRUE(waitFor([&] { return peer.stateHas("role peer") && peer.stateHas("backup " + at()); }))
        << peer.state();
    // The server tells us of the peer on its own time; a backup that never heard of it
    // has nobody to serve once elected and goes back to waiting.
    ASSERT_TRUE(waitFor([&] { return group->getMemberCount() == 2; })) << group->getMemberCount();
    server.stop(SIGKILL);

    ConnectionPtr connection;
    auto request = group->createServerRequest("sync", connection);
    *request << group->id();
    group->sendToServer(*request, true);
    EXPECT_EQ(group->role(), PeerGroup::server);
    EXPECT_TRUE(log->contains("school: Asking backup to hold elections"));
    EXPECT_TRUE(log->contains("Avoiding attempt to connect to myself after elections."));
    // Answered here: our own id, then ourselves as the server.
    std::uint32_t serverId = 0;
    PeerLocation serverIn;
    *request >> serverId >> serverIn;
    EXPECT_EQ(serverId, group->id());
    EXPECT_EQ(serverIn, group->self());
    EXPECT_EQ(group->backupLocation(), peer.location());
    EXPECT_TRUE(waitFor([&] { return peer.stateHas("role backup") && peer.stateHas("server " + at()); }))
        << peer.state();
}

TEST_F(PeerGroupElections, PeerGivesUp)
{
    PeerProcess server({});
    PeerProcess backup({"--join", server.at()});
    ASSERT_TRUE(waitFor([&] { return backup.stateHas("role backup"); }));
    ASSERT_TRUE(join(server));
    ASSERT_EQ(group->role(), PeerGroup::peer);
    server.stop(SIGKILL);

    ConnectionPtr connection;
    auto request = group->createServerRequest("sync", connection);
    *request << group->id();
    try {
        group->sendToServer(*request, true);
        ADD_FAILURE() << "sent";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 3072);
        EXPECT_EQ(e.message(), "Elections failed or still incomplete in sendToServer.");
    }
    EXPECT_TRUE(log->contains("school: Asking backup to hold elections"));
    EXPECT_TRUE(log->contains("school: Elections failed or still incomplete. Unable to send school::sync"));
    EXPECT_EQ(group->role(), PeerGroup::peer);
}

TEST_F(PeerGroupDelivery, AWOLReports)
{
    PeerProcess member({"--join", at()});
    ASSERT_TRUE(waitFor([&] { return member.stateHas("role backup"); })) << member.state();
    // A stale endpoint for the id is not the member.
    group->reportAWOLPeer(member.id(), Endpoint("127.0.0.1", 1));
    EXPECT_TRUE(log->contains("127.0.0.1 (1) is not a peer.  Ignoring"));
    EXPECT_EQ(group->getMemberCount(), 1u);
    member.stop(SIGKILL);
    group->reportAWOLPeer(member.id(), Endpoint("127.0.0.1", static_cast<std::uint16_t>(member.port())));
    EXPECT_TRUE(log->contains("127.0.0.1 (" + std::to_string(member.port()) +
                              ") has been reported AWOL.  Removing from group."));
    EXPECT_EQ(group->getMemberCount(), 0u);
    // Its last member gone, the server leaves the group.
    EXPECT_EQ(group->role(), PeerGroup::waiting);
}

TEST_F(PeerGroupElections, RestoreOrderPicksLowestReachable)
{
    PeerProcess a({});
    PeerProcess b({});
    const PeerProcess* low = a.id() < b.id() ? &a : &b;
    ASSERT_TRUE(join(a));
    ASSERT_EQ(group->role(), PeerGroup::backup);
    // The members as a group's list would hold them; the lowest is gone, the next is reachable.
    PeerProcess gone({});
    const std::uint32_t goneId = 1;
    const PeerLocation goneAt = gone.location();
    gone.stop(SIGKILL);
    std::int32_t role = 0;
    group->addToList(goneId, goneAt, role);
    group->addToList(b.id(), b.location(), role);
    EXPECT_TRUE(group->restoreOrderFromChaos(false));
    EXPECT_EQ(group->serverLocation(), low->location());
    EXPECT_TRUE(waitFor([&] { return low->stateHas("role server"); })) << low->state();
}

TEST_F(PeerGroupJoin, TheMemberTableAndAJoinersListAreBounded)
{
    // At the bound a join is taken, one past it refused as full; a joiner's list as long as
    // the bound is read, one longer refused; and the list admits no one: a member is
    // admitted by its own join only.
    const std::size_t oldLimit = PeerGroup::memberLimit();
    PeerGroup::setMemberLimit(3);
    std::vector<std::unique_ptr<TWTest::SilentListener>> members;
    std::vector<PeerLocation> at;
    for (int i = 0; i < 5; ++i) {
        members.push_back(std::make_unique<TWTest::SilentListener>("127.0.0.1"));
        at.push_back(PeerLocation(TWTest::loopback(members.back()->port())));
    }
    const auto idOf = [&](int i) { return 0x0001'0000u + at[i].first().port(); };
    const PeerGroup::MemberMap three{{1u, at[2]}, {2u, at[3]}, {3u, at[4]}};
    PeerGroup::MemberMap four = three;
    four.emplace(4u, PeerLocation(Endpoint("127.0.0.9", 9)));

    JoinAnswer first = joinAs(idOf(0), at[0], three);
    EXPECT_TRUE(first.accepted);
    EXPECT_EQ(group->getMemberCount(), 1u);
    for (const auto& [id, location] : three)
        EXPECT_FALSE(group->isMemberAt(id, location)) << id;
    EXPECT_EQ(first.list.size(), 1u); // the server alone, ourselves

    JoinAnswer longList = joinAs(idOf(1), at[1], four);
    EXPECT_FALSE(longList.accepted);
    EXPECT_EQ(longList.status, PeerGroup::full);
    EXPECT_EQ(group->getMemberCount(), 1u);

    EXPECT_TRUE(joinAs(idOf(1), at[1]).accepted);
    EXPECT_TRUE(joinAs(idOf(2), at[2]).accepted);
    EXPECT_EQ(group->getMemberCount(), 3u);
    JoinAnswer past = joinAs(idOf(3), at[3]);
    EXPECT_FALSE(past.accepted);
    EXPECT_EQ(past.status, PeerGroup::full);
    EXPECT_EQ(group->getMemberCount(), 3u);
    EXPECT_TRUE(log->contains("school: Refusing the join of 127.0.0.1: the group holds 3 members, its most"));
    // A member already listed joins again at the bound.
    EXPECT_TRUE(joinAs(idOf(2), at[2]).accepted);
    EXPECT_EQ(group->getMemberCount(), 3u);
    PeerGroup::setMemberLimit(oldLimit);
}

TEST_F(PeerGroupJoin, AMembersIdFromAnotherPortOfItsComputerIsRefused)
{
    // Another process of the member's computer (another user's) bears the member's id: it
    // takes no member's place. The member itself joins again from its own location.
    const TWTest::SilentListener member("127.0.0.1"), other("127.0.0.1");
    const PeerLocation at(TWTest::loopback(member.port()));
    const PeerLocation elsewhere(TWTest::loopback(other.port()));
    const std::uint32_t id = 0x0001'0000u + member.port();
    ASSERT_TRUE(joinAs(id, at).accepted);
    const JoinAnswer taken = joinAs(id, elsewhere);
    EXPECT_FALSE(taken.accepted);
    EXPECT_EQ(taken.status, PeerGroup::notAllowed);
    EXPECT_TRUE(group->isMemberAt(id, at));
    EXPECT_EQ(group->backupLocation(), at);
    EXPECT_TRUE(log->contains("school: Refusing the join of 127.0.0.1:" + std::to_string(other.port()) +
                              " with the id " + std::to_string(id)));
    EXPECT_TRUE(joinAs(id, at).accepted);
    EXPECT_TRUE(group->isMemberAt(id, at));
}

TEST_F(PeerGroupJoin, AServerThatJoinsAnotherLetsItsMembersGo)
{
    // The group joined admits the joining server alone; the joiner lets its members go, and
    // each joins by its own request.
    PeerProcess member({"--join", at()});
    ASSERT_TRUE(waitFor([&] { return member.stateHas("role backup"); })) << member.state();
    ASSERT_EQ(group->role(), PeerGroup::server);
    PeerProcess other({});
    ASSERT_TRUE(join(other));
    EXPECT_EQ(group->role(), PeerGroup::backup);
    EXPECT_EQ(group->serverLocation(), other.location());
    EXPECT_TRUE(waitFor([&] { return other.stateHas("members 1"); })) << other.state();
    EXPECT_TRUE(waitFor([&] { return member.stateHas("role waiting"); })) << member.state();
    EXPECT_FALSE(group->isMember(member.location().first()));
}

namespace {

// Counts the "syncGroup" requests a group builds.
class SyncCounter : public PeerGroupObserver {
public:
    explicit SyncCounter(std::atomic<int>& built) : m_built(built) {}
    void syncGroupBuilt(PeerGroup&, Request&) override { ++m_built; }

private:
    std::atomic<int>& m_built;
};

} // namespace

TEST_F(PeerGroupDelivery, UnreachableMembersStartOneSyncRoundAtATime)
{
    // Members nobody answers for: each failed delivery asks for a round of "syncGroup" to
    // everybody, and so does every change. One round waits at most; the rounds asked for
    // meanwhile are that one, which tells the members the state of its time.
    constexpr int kMembers = 20;
    constexpr int kAsks = 50;
    std::atomic<int> built{0};
    group->addObserver(std::make_unique<SyncCounter>(built));
    std::int32_t status = 0, role = 0;
    for (int i = 1; i < kMembers; ++i)
        group->addToList(static_cast<std::uint32_t>(i), PeerLocation(TWTest::loopback(TWTest::closedPort())), role);
    // The last one's join makes the group their server.
    PeerLocation backupOut, redirect;
    PeerGroup::MemberMap list;
    ASSERT_TRUE(group->joinYou_i(kMembers, PeerLocation(TWTest::loopback(TWTest::closedPort())), status, role,
                                 backupOut, list, redirect));
    ASSERT_EQ(group->role(), PeerGroup::server);
    for (int i = 0; i < kAsks; ++i)
        group->syncGroupAll();
    // Every member is reported and removed; the server, alone, leaves.
    EXPECT_TRUE(waitFor([&] { return group->role() == PeerGroup::waiting; })) << group->getMemberCount();
    EXPECT_LE(built.load(), 4 * kMembers) << built.load() << " syncGroup requests built";
}

TEST_F(PeerGroupElections, APeerFollowsTheBackupThatTookOverFromAKilledServer)
{
    // The backup's request to the server fails: it removes the server, takes over and tells
    // every member, in a list that no longer names the old server. A peer that still names
    // that server follows its backup at once.
    ConnectionManager::clearInterfaces();
    auto local = LocalPeerGroupPtr::adopt(new LocalPeerGroup("school"));
    local->setSelf(PeerLocation(Endpoint("127.0.0.1", port)));
    local->setId(LocalPeerGroup::peerId("127.0.0.1", port));
    local->setConnectTimeout(4);
    ConnectionManager::registerInterface(local);
    local->makeAvailable();
    TWTest::ToolPeerProcess server({"--local", "school", "--listen", "127.0.0.1:0"});
    TWTest::ToolPeerProcess peer({"--local", "school", "--listen", "127.0.0.1:0"});
    PeerLocation target = server.location();
    std::int32_t status = 0, role = 0;
    ASSERT_TRUE(local->joinYou(target, status, role, true));
    ASSERT_EQ(local->role(), PeerGroup::backup);
    // The peer hears the server announce itself (handed over here, as the network would).
    {
        const ConnectionPtr connection = manager->getConnection(peer.location().first(), true, 4);
        ASSERT_TRUE(connection);
        std::unique_ptr<Request> announce(connection->createRequest("LocalPeer::school", "announce"));
        *announce << server.location() << static_cast<char>(PeerGroup::server) << server.id() << 1u;
        announce->invoke(false, true);
    }
    // Its own request to the server answered: a request still under way when the server
    // goes would fail and make it start over by itself.
    ASSERT_TRUE(waitFor([&] {
        return peer.stateHas("role peer") && peer.stateHas("backup " + at()) && local->getMemberCount() == 2 &&
               peer.log().find("Finished invoking endSearch") != std::string::npos;
    })) << peer.state() << peer.log();
    server.stop(SIGKILL);

    ConnectionPtr connection;
    auto request = local->createServerRequest("sync", connection);
    *request << local->id();
    local->sendToServer(*request, true);
    EXPECT_EQ(local->role(), PeerGroup::server);
    EXPECT_TRUE(waitFor([&] { return peer.stateHas("server " + at()); })) << peer.state() << peer.log();
    EXPECT_EQ(peer.log().find("Dropped syncGroup"), std::string::npos) << peer.log();
    EXPECT_EQ(peer.log().find("starting over"), std::string::npos) << peer.log();
    local->leaveGroup();
    ConnectionManager::unregisterInterface(local->getName());
}
