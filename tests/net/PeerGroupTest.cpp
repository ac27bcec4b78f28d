// One peer group in the test process; the other members are tw-peer processes on
// 127.0.0.1, whose state files the tests read.
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/PeerGroup.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace TW;

namespace {

template <class Predicate>
bool waitFor(Predicate holds, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A tw-peer process: started, waited for until its port file appears, killed at the end.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> extra, int heartbeat = 0) : m_folder("tw-peer-proc-")
    {
        std::vector<std::string> argv = {TW_PEER_TOOL, "--group", "school", "--listen", "127.0.0.1:0", "--port-file",
                                         m_folder / "port", "--state-file", m_folder / "state", "--lifetime", "90"};
        if (heartbeat > 0) {
            argv.push_back("--heartbeat");
            argv.push_back(std::to_string(heartbeat));
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (m_folder / "log").c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start tw-peer");
        if (!waitFor([&] {
                std::ifstream in(m_folder / "port");
                return static_cast<bool>(in >> m_port);
            }))
            throw std::runtime_error("tw-peer wrote no port file");
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(SIGKILL); }

    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    int port() const { return m_port; }
    std::string at() const { return "127.0.0.1:" + std::to_string(m_port); }
    PeerLocation location() const { return PeerLocation(Endpoint("127.0.0.1", static_cast<std::uint16_t>(m_port))); }
    std::uint32_t id() const { return 0x10000u + static_cast<std::uint32_t>(m_port); }
    std::string state() const { return fileText(m_folder / "state"); }
    bool stateHas(const std::string& line) const { return state().find(line + "\n") != std::string::npos; }

private:
    TWTest::TempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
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
    ASSERT_TRUE(waitFor([&] { return peer.stateHas("role peer"); })) << peer.state();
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
