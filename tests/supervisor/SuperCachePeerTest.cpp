// The super cache shared with the members of the default local peer group. The handler
// in process against members and strangers; then the three questions and the three
// announcements against tw-supercache serve members on 127.0.0.1, joined over TCP: the
// newest copy, entries asked only while wanted, the time budget of a pass on the stepped
// application clock, an unreachable member then sync, a stranger and a wrong CRC dropped.
#include "SuperCacheFixture.h"
#include "foundation/AppClock.h"
#include "foundation/ConfigFile.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves it to the program to declare this. ServeMember passes it to posix_spawn, so a
// member runs with the environment of the test process.
extern char** environ;

using namespace TW;
using namespace SuperCacheTest;

namespace {

// Also the only entry of the member list that HandlerServesMembersOnly gives the handler, which
// makes kScStranger below a sender outside the group.
const Endpoint kScMember("127.0.0.1", 6001);
const Endpoint kScStranger("10.9.9.9", 6002);

// Polls every 20 ms on the real steady clock, so stepping the application clock cannot shorten or
// stretch the wait. The deadline is looked at only after a failed try: the predicate runs at least
// once, and it must bear being called many times.
template <class Predicate>
bool scEventually(Predicate holds, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A request as it arrives from the sender: the sent bytes parsed again.
Request scArrived(Request& sent, const Endpoint& from)
{
    // Finalizing with true closes the bytes as a request; the handler's answer is later closed
    // with false. It has to come before data() and size() are read.
    sent.finalize(true);
    Request received;
    received.setFromBuffer(sent.data(), sent.size());
    // Parsed bytes carry no sender. The handler takes the peer's address from the destination, and
    // this is what it compares with the member list.
    received.setDestination(from);
    return received;
}

// One tw-supercache serve member with a cache root of its own, killed at the end.
class ServeMember {
public:
    explicit ServeMember(std::string group) : m_folder("sc-member-"), m_group(std::move(group)) {}
    // Starts serving, joined to the member given (none: alone), until the lifetime ends.
    void start(const std::string& join, int lifetime = 60)
    {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the process that reads it is started.
        std::ofstream(m_folder.path() + "/member.ini") << "[AppConfig]\nNetworkTrace = true\n";
        // Port 0 lets the system choose a free port, so several members can run side by side. The
        // member reports the chosen one through the port file, which is read at the end of
        // start().
        std::vector<std::string> argv = {TW_SUPERCACHE_TOOL, "--root",      root(),       "--ns",
                                         "ns.example:12500", "--config",    m_folder.path() + "/member.ini",
                                         "--listen",         "127.0.0.1:0", "--port-file", m_folder.path() + "/port",
                                         "--group",          m_group,       "--log",       log()};
        if (!join.empty()) {
            argv.push_back("--join");
            argv.push_back(join);
        }
        for (const std::string& extra : {std::string("serve"), std::string("--lifetime"), std::to_string(lifetime)})
            argv.push_back(extra);
        // Collected only after the last push_back: growing argv moves its strings, and pointers
        // taken earlier could dangle. data() gives the writable char* that posix_spawn wants.
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        pointers.push_back(nullptr);
        // The child's standard output is discarded and its standard error goes to a file in the
        // member's own folder, so neither mixes with the output of the test.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (m_folder.path() + "/stderr").c_str(), O_WRONLY | O_CREAT, 0600);
        // Takes the program by its path, without a search of PATH, and returns the error number
        // itself instead of setting errno.
        const int rc = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start tw-supercache");
        // A missing or still empty port file makes the extraction fail, and the poll goes on. Once
        // this succeeds m_port is set, so at() and port() can be used as soon as start() returns,
        // and the next member can be told whom to join.
        if (!scEventually([&] {
                std::ifstream in(m_folder.path() + "/port");
                return static_cast<bool>(in >> m_port);
            }))
            throw std::runtime_error("tw-supercache wrote no port file");
    }
    // A copy would hold the same process id, and both destructors would kill and wait for it.
    ServeMember(const ServeMember&) = delete;
    ServeMember& operator=(const ServeMember&) = delete;
    // The guard matters for a member that was never started: m_pid is then -1, and kill(-1)
    // signals every process the user may signal. waitpid reaps the child, so no zombie stays and
    // the process is gone before m_folder, destroyed after this body, goes too.
    ~ServeMember()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // Valid before start(), because the folder is made with the object. startGroup relies on this
    // to fill the member's cache before its process exists.
    std::string root() const { return m_folder.path() + "/root"; }
    std::string log() const { return m_folder.path() + "/cache.log"; }
    std::string at() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t port() const { return m_port; }
    // The folder name is the name server's address with the colon turned into an underscore. It
    // has to agree with the --ns argument here and with the Endpoint that startGroup gives to
    // setLocation.
    std::string folder() const { return root() + "/super/ns.example_12500"; }
    std::string logText() const
    {
        // The file is opened afresh on each call, so a polling caller sees lines added since the
        // last one. A log that does not exist yet reads as empty text.
        std::ifstream in(log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Counts the trace lines of one command. The leading "::" and the trailing " from " pin the
    // whole name, so a command that is only the beginning or end of another is not counted with
    // it. The count covers the member's whole life; a test with several passes subtracts what it
    // had before.
    std::size_t received(const std::string& command) const
    {
        const std::string text = logText();
        std::size_t n = 0;
        for (std::size_t at = text.find("::" + command + " from "); at != std::string::npos;
             at = text.find("::" + command + " from ", at + 1))
            ++n;
        return n;
    }
    // A command of the tool on this member's cache while it serves.
    std::string tool(const std::string& args, int* status = nullptr) const
    {
        // Runs a second process on the root that the serving member uses, so the answer shows what
        // is really stored. Only standard output is returned; the exit status tells whether the
        // command found something.
        return TWTest::runCommand(std::string(TW_SUPERCACHE_TOOL) + " --root " + root() +
                                      " --ns ns.example:12500 " + args + " 2>/dev/null",
                                  status);
    }

private:
    TWTest::TempFolder m_folder;
    std::string m_group;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

// The real group, with the application clock stepped where a test asks.
class SteppingPeers : public ISuperCachePeers {
public:
    explicit SteppingPeers(std::shared_ptr<ISuperCachePeers> real) : m_real(std::move(real)) {}
    TWString interfaceName() override { return m_real->interfaceName(); }
    void members(std::vector<Endpoint>& out) override { m_real->members(out); }
    bool isMember(const Endpoint& member) override
    {
        // Calls are numbered from 1 by the increment, so a stepAt value of 0 matches none. With 2,
        // the clock jumps as the second member is looked up, after the first has been dealt with.
        step(++isMemberCalls == stepAtIsMember);
        return m_real->isMember(member);
    }
    RequestConnectionPtr connect(const Endpoint& member, int timeout) override
    {
        // The jump comes before the connection is made, so to the caller it looks as if connecting
        // itself had taken the time.
        step(++connectCalls == stepAtConnect);
        return m_real->connect(member, timeout);
    }
    void invokeToMembersAsync(const Request& request) override { m_real->invokeToMembersAsync(request); }
    // Counted but not passed on, so the real group keeps its member list, including an unreachable
    // member a test has put there.
    void sync() override { ++syncs; }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_real->addCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_real->removeCallback(command); }
    void join() override { m_real->join(); }
    void leave() override { m_real->leave(); }

    void step(bool now)
    {
        // 21000 ms is one second over the 20 second budget of a pass, hence the "total = 21" in
        // the expected log lines.
        if (now)
            clock += 21000;
    }

    std::shared_ptr<ISuperCachePeers> m_real;
    int stepAtIsMember = 0;
    int stepAtConnect = 0;
    int isMemberCalls = 0;
    int connectCalls = 0;
    std::atomic<int> syncs{0};
    // Static, so the clock source installed by a test can read it without an instance. It only
    // moves forward: two stepped cases take it from 1000 to 22000 and then to 43000.
    static std::atomic<std::uint32_t> clock;
};

std::atomic<std::uint32_t> SteppingPeers::clock{1000};

} // namespace

// Holds the whole group for a test: the connection manager, the local group, the wrapper around
// the cache's peers, and the member processes. Tests that never call startGroup leave all of these
// empty.
class SuperCachePeerExchange : public SuperCacheFixture {
protected:
    void TearDown() override
    {
        // The cache goes first, while the peers and the group it uses still exist. This also runs
        // between the cases of NewestDefinitionFromTheMembers, so it has to cope with fields that
        // are already empty.
        CSuperCache::reset();
        m_factory.reset();
        m_online.reset();
        m_stepping = nullptr;
        m_members.clear();
        // Without startGroup there is no manager and nothing to take down. Otherwise the
        // interfaces are cleared and the group released before the manager they work with is
        // destroyed.
        if (m_manager) {
            ConnectionManager::clearInterfaces();
            m_group = nullptr;
            m_manager.reset();
        }
        SuperCacheFixture::TearDown();
    }

    // The test process as a member of a group named for the test, and n tw-supercache
    // members: the first one alone, the test joining it, the others joining the first.
    // Each member's cache is filled first, through the cache itself.
    void startGroup(int n, const std::function<void(int)>& seed)
    {
        // The counter separates the groups of one process and the process id those of test
        // programs running at the same time, so members of different runs do not meet.
        static int groups = 0;
        m_groupName = "supercache" + std::to_string(::getpid()) + "_" + std::to_string(++groups);
        for (int i = 0; i < n; ++i) {
            m_members.push_back(std::make_unique<ServeMember>(m_groupName));
            // The cache is one per process, so it is pointed at each member's root in turn. The
            // reset before drops the previous location, and the one after seeding lets go of the
            // member's files before its own process opens them.
            CSuperCache::reset();
            CSuperCache::setLocation(TWString(m_members.back()->root()), Endpoint("ns.example", 12500));
            seed(i);
            CSuperCache::reset();
        }
        // From here on the cache in this process is the test's own, the asker's side of the
        // exchange.
        CSuperCache::setLocation(TWString(m_root.path()), Endpoint("ns.example", 12500));
        // Announcements go out only while the network is up.
        m_online.emplace(&NetApp::setOnlineQuery, NetApp::OnlineQuery([] { return true; }));
        m_manager = std::make_unique<ConnectionManager>();
        // Port 0 again: the listener has to exist first, because the port the system chose goes
        // into both the location and the peer id of this process.
        const std::uint16_t port = m_manager->addListenerOnPort(0, TWString(), false, nullptr, true);
        const PeerLocation self(Endpoint("127.0.0.1", port));
        m_manager->setLocalLocation(self);
        LocalPeerGroup::setDefaultGroupName(TWString(m_groupName));
        m_group = LocalPeerGroup::findOrCreate(TWString(m_groupName));
        m_group->setSelf(self);
        m_group->setId(LocalPeerGroup::peerId("127.0.0.1", port));
        // The factory keeps a second reference to the wrapper it makes, so a test can set the
        // steps and read the counters of the object the cache really uses. It must be installed
        // before ensureInit(), which asks for the peers.
        m_factory.emplace(&CSuperCache::setPeersFactory, CSuperCache::PeersFactory([this](const TWString& name) {
                              m_stepping = std::make_shared<SteppingPeers>(makeLocalSuperCachePeers(name));
                              return m_stepping;
                          }));
        ASSERT_TRUE(CSuperCache::ensureInit());
        // The first member is started alone and this process joins it at once; later members get
        // its address on the command line. The order cannot change, since at() is meaningful only
        // once the first member's start() has returned.
        for (int i = 0; i < n; ++i) {
            m_members[i]->start(i == 0 ? "" : m_members[0]->at());
            if (i == 0) {
                PeerLocation target(Endpoint("127.0.0.1", m_members[0]->port()));
                std::int32_t status = 0;
                std::int32_t role = PeerGroup::waiting;
                ASSERT_TRUE(m_group->joinYou(target, status, role, true));
            }
        }
        // The list does not count this process itself, so with two members the wait ends at a size
        // of 2. Members join from their own processes, so their arrival has to be waited for.
        ASSERT_TRUE(scEventually([&] {
            std::vector<Endpoint> members;
            m_group->getMembers(members);
            return members.size() == static_cast<std::size_t>(n);
        })) << "the members did not all join";
    }

    // Optional, so that TearDown can end the installation at a chosen point and startGroup can
    // make a new one for the next case.
    std::optional<ScopedInstall<CSuperCache::PeersFactory>> m_factory;
    std::optional<ScopedInstall<NetApp::OnlineQuery>> m_online;
    std::shared_ptr<SteppingPeers> m_stepping;
    std::unique_ptr<ConnectionManager> m_manager;
    LocalPeerGroupPtr m_group;
    std::string m_groupName;
    std::vector<std::unique_ptr<ServeMember>> m_members;
};

TEST_F(SuperCachePeerExchange, HandlerServesMembersOnly)
{
    const Blob bytes = bytesOf(kCheckText);
    // One message: who sends it, how its body is written, and what must hold for the reply and the
    // store afterwards. handled tells whether the command is known, not whether it was granted: a
    // stranger's question counts as handled and gets a plain false.
    struct Case {
        const char* name;
        Endpoint from;
        std::function<void(Request&)> write;
        const char* command;
        bool handled;
        std::function<void(Request&)> checkReply;
        std::function<void()> checkStore;
    };
    const auto noReply = [](Request&) {};
    const auto answersFalse = [](Request& reply) {
        // Starts as true, so a reply that leaves the value unread fails the check.
        bool answer = true;
        reply >> answer;
        EXPECT_FALSE(answer);
    };
    const auto defStored = [](std::uint32_t wantVersion) {
        return [wantVersion] {
            std::uint32_t crc = 0;
            std::uint32_t version = 0;
            IntSet deps;
            CSuperCache::getDefInfo(20, crc, version, deps);
            EXPECT_EQ(version, wantVersion);
        };
    };
    // The cases share one cache and their order matters: definition 20 has to stay at version 2
    // until the byte-reversed CRC stores version 9, and user 4242 is removed only after the
    // questions about it.
    const Case cases[] = {
        {"a member's question for a newer definition", kScMember,
         [](Request& r) { r << std::int32_t(20) << std::int32_t(0) << std::int32_t(1); }, "DefinitionUpdateRequest",
         true,
         [&](Request& reply) {
             // Each variable starts with a value other than the expected one, and the extraction
             // below follows the order in which the reply is written.
             bool answer = false;
             std::int32_t oid = 0;
             std::uint32_t crc = 0;
             std::uint32_t version = 0;
             Blob data;
             std::vector<std::int32_t> deps;
             reply >> answer >> oid >> crc >> version >> data >> deps;
             EXPECT_TRUE(answer);
             EXPECT_EQ(oid, 20);
             EXPECT_EQ(crc, kCheckCrc);
             EXPECT_EQ(version, 2u);
             EXPECT_EQ(data, bytes);
             EXPECT_EQ(deps, (std::vector<std::int32_t>{5}));
         },
         nullptr},
        {"the same version is not sent", kScMember,
         [](Request& r) { r << std::int32_t(20) << std::int32_t(0) << std::int32_t(2); }, "DefinitionUpdateRequest",
         true, answersFalse, nullptr},
        {"a stranger's question is answered with nothing", kScStranger,
         [](Request& r) { r << std::int32_t(20) << std::int32_t(0) << std::int32_t(1); }, "DefinitionUpdateRequest",
         true, answersFalse, nullptr},
        {"a stranger's notification changes nothing", kScStranger,
         [&](Request& r) { r << std::int32_t(20) << kCheckCrc << 9u << bytes << std::vector<std::int32_t>{}; },
         "DefinitionUpdateNotify", true, noReply, defStored(2)},
        {"a member's notification with another CRC changes nothing", kScMember,
         [&](Request& r) { r << std::int32_t(20) << 77u << 9u << bytes << std::vector<std::int32_t>{}; },
         "DefinitionUpdateNotify", true, noReply, defStored(2)},
        {"a member's notification with the byte-reversed CRC is stored", kScMember,
         [&](Request& r) {
             // The data's CRC is accepted in either byte order, while the 77 of the case before
             // matches neither. Version 9 is above the stored 2, so a change is visible in
             // defStored.
             r << std::int32_t(20) << __builtin_bswap32(kCheckCrc) << 9u << bytes << std::vector<std::int32_t>{};
         },
         "DefinitionUpdateNotify", true, noReply, defStored(9)},
        {"entries: only those stored at the wanted version or newer", kScMember,
         [](Request& r) {
             // Entry 30 is stored at version 3 and wanted at 1, so it is sent. Entry 31 is stored
             // at 3 but wanted at 4, and 32 is not stored, so the reply holds one record.
             r << std::vector<IntTriple>{{30, 0, 1}, {31, 0, 4}, {32, 0, 1}};
         },
         "EntryPointsUpdateRequest", true,
         [&](Request& reply) {
             bool answer = false;
             std::vector<EntryPointData> records;
             reply >> answer >> records;
             EXPECT_TRUE(answer);
             ASSERT_EQ(records.size(), 1u);
             // The record's key carries the stored version 3, not the wanted 1, and the CRC as a
             // signed number in the middle place.
             EXPECT_EQ(records[0].key, (IntTriple{30, static_cast<std::int32_t>(kCheckCrc), 3}));
             EXPECT_EQ(records[0].data, bytes);
         },
         nullptr},
        {"a user's newer entry points", kScMember,
         [](Request& r) { r << std::int32_t(4242) << ITime(10) << IntTripleList{{30, 1, 1}} << CurriculumMap{}; },
         "UserEPUpdateRequest2", true,
         [](Request& reply) {
             // The asker states time 10 and the store holds time 100, so the full list and map
             // come back. The next case states 100 itself and gets false: equal is not newer.
             bool answer = false;
             std::int32_t user = 0;
             ITime time(0);
             IntTripleList list;
             CurriculumMap map;
             reply >> answer >> user >> time >> list >> map;
             EXPECT_TRUE(answer);
             EXPECT_EQ(user, 4242);
             EXPECT_EQ(time, ITime(100));
             EXPECT_EQ(list, (IntTripleList{{30, 1, 3}, {31, 2, 1}}));
             EXPECT_EQ(map, (CurriculumMap{{500, {30, 31}}}));
         },
         nullptr},
        {"not newer than the asker's", kScMember,
         [](Request& r) { r << std::int32_t(4242) << ITime(100) << IntTripleList{} << CurriculumMap{}; },
         "UserEPUpdateRequest2", true, answersFalse, nullptr},
        {"an empty list removes the user", kScMember,
         [](Request& r) { r << std::int32_t(4242) << ITime(1) << IntTripleList{} << CurriculumMap{}; },
         "UserEPUpdateNotify2", true, noReply,
         [] {
             // The notification carries time 1, older than the stored 100, and the user is gone
             // all the same: for an empty list the time does not protect what is stored.
             ITime time(0);
             IntTripleList list;
             CurriculumMap map;
             EXPECT_FALSE(CSuperCache::loadUserEPs(4242, time, list, map));
         }},
        {"another command", kScMember, [](Request&) {}, "ProjectUpdateRequest", false, noReply, nullptr},
    };
    ASSERT_TRUE(CSuperCache::updateDef(20, kCheckCrc, 2, bytes, {5}));
    ASSERT_TRUE(CSuperCache::updateEp(30, kCheckCrc, 3, bytes, {}));
    ASSERT_TRUE(CSuperCache::updateEp(31, kCheckCrc, 3, bytes, {}));
    CSuperCache::saveUserEPs(4242, ITime(100), {{30, 1, 3}, {31, 2, 1}}, {{500, {30, 31}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        TWTest::LogCapture log;
        Request sent("LocalPeer::school", c.command);
        c.write(sent);
        Request received = scArrived(sent, c.from);
        EXPECT_EQ(CSuperCache::handlePeerRequest(received, {kScMember}), c.handled);
        // The log must name a non-member exactly when the sender is the stranger, so a member's
        // message dropped for that reason would fail here too.
        EXPECT_EQ(log->contains("not a member"), c.from == kScStranger);
        if (c.handled) {
            // The handler writes its answer into the request it was given. Closing it as a reply
            // and parsing its bytes again checks what would go over the wire.
            received.finalize(false);
            Request reply;
            reply.setFromBuffer(received.data(), received.size());
            c.checkReply(reply);
        }
        if (c.checkStore)
            c.checkStore();
    }
}

TEST_F(SuperCachePeerExchange, NoGroupNoMessages)
{
    // Without ensureInit() there are no peers. The calls below must return quietly, and asking for
    // definition 3 must not have created it.
    EXPECT_EQ(CSuperCache::peers(), nullptr);
    CSuperCache::getLatestDefFromGroup(3);
    CSuperCache::getEntryPointsFromGroup({{3, 0, 0}});
    CSuperCache::getLatestUserEPsFromGroup(3);
    CSuperCache::informGroupOfNewEP(3, 1, 1, {}, {});
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    IntSet deps;
    EXPECT_FALSE(CSuperCache::getDefInfo(3, crc, version, deps));
}

TEST_F(SuperCachePeerExchange, NewestDefinitionFromTheMembers)
{
    const Blob older = bytesOf("older definition");
    const Blob newer = bytesOf("newer definition");
    struct Case {
        const char* name;
        std::function<void(int)> seed; // per member
        std::uint32_t localVersion;     // 0: none
        std::uint32_t versionAfter;
        const Blob* dataAfter;
        bool firstMemberKeeps;
    };
    const Case cases[] = {
        {"the newest of two",
         [&](int i) { CSuperCache::updateDef(7, zlibCrc(i == 0 ? older : newer), i == 0 ? 2 : 3, i == 0 ? older : newer, {8}); },
         0, 3, &newer, true},
        {"a member's damaged copy is removed there, not sent",
         [&](int i) {
             // The first member's version 5 would win over 3, but its stored CRC 12345 does not
             // fit the bytes. The asker must end with version 3, and get-def on the first member
             // must fail afterwards.
             if (i == 0)
                 CSuperCache::updateDef(7, 12345, 5, older, {});
             else
                 CSuperCache::updateDef(7, zlibCrc(newer), 3, newer, {8});
         },
         0, 3, &newer, false},
        {"the asker's own version is kept",
         [&](int) { CSuperCache::updateDef(7, zlibCrc(older), 4, older, {}); }, 4, 4, &newer, true},
    };
    NetApp::setTrace(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run by hand so that every case gets new member processes with empty logs, which is why
        // exactly one request per member can be expected. The folder is emptied too, or a
        // definition fetched in one case would count as the asker's own in the next.
        TearDown();
        SetUp();
        std::filesystem::remove_all(folder());
        startGroup(2, c.seed);
        if (c.localVersion != 0) {
            // Same version 4 as the members but other bytes, so the data check below shows whether
            // an equal version replaced the asker's copy.
            ASSERT_TRUE(CSuperCache::updateDef(7, zlibCrc(newer), c.localVersion, newer, {}));
        }
        TWTest::LogCapture log;
        CSuperCache::getLatestDefFromGroup(7);
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob data;
        IntSet deps;
        ASSERT_TRUE(CSuperCache::getDef(7, crc, version, data, deps));
        EXPECT_EQ(version, c.versionAfter);
        EXPECT_EQ(data, *c.dataAfter);
        for (const auto& member : m_members) {
            // Both members are asked even when the first has a copy, since only the last answer
            // settles which version is newest. Entry points differ: there the pass ends once
            // nothing is wanted.
            EXPECT_EQ(member->received("DefinitionUpdateRequest"), 1u) << member->logText();
            EXPECT_TRUE(log->contains("Invoking LocalPeer::" + m_groupName + "::DefinitionUpdateRequest to 127.0.0.1: " +
                                      std::to_string(member->port())));
            EXPECT_TRUE(log->contains("Finished invoking LocalPeer::" + m_groupName +
                                      "::DefinitionUpdateRequest to 127.0.0.1: " + std::to_string(member->port())));
        }
        int status = 0;
        m_members[0]->tool("get-def 7", &status);
        EXPECT_EQ(status == 0, c.firstMemberKeeps);
    }
    NetApp::setTrace(false);
}

TEST_F(SuperCachePeerExchange, EntriesAskedOnlyWhileWanted)
{
    const Blob a = bytesOf("entry eight");
    const Blob b = bytesOf("entry nine");
    startGroup(2, [&](int) {
        CSuperCache::updateEp(8, zlibCrc(a), 2, a, {20});
        CSuperCache::updateEp(9, zlibCrc(b), 1, b, {});
    });
    NetApp::setTrace(true);
    // Each triple names the entry and, last, the lowest version that will do. Both members hold 8
    // at version 2 and 9 at version 1, so one answer satisfies the whole list.
    CSuperCache::getEntryPointsFromGroup({{8, 0, 2}, {9, 0, 1}});
    NetApp::setTrace(false);
    EntryPointData record;
    ASSERT_TRUE(CSuperCache::getCachedEP({8, 0, 2}, record));
    EXPECT_EQ(record.data, a);
    EXPECT_EQ(record.dependencies, IntSet{20});
    ASSERT_TRUE(CSuperCache::getCachedEP({9, 0, 1}, record));
    // The first member had both: the second was not asked.
    EXPECT_EQ(m_members[0]->received("EntryPointsUpdateRequest") + m_members[1]->received("EntryPointsUpdateRequest"),
              1u);
}

TEST_F(SuperCachePeerExchange, UserEntryPointsFromAMember)
{
    startGroup(2, [&](int i) {
        // Only the second member knows the user, so the pass has to go on past a member that has
        // nothing to offer.
        if (i == 1)
            CSuperCache::saveUserEPs(4242, ITime(500), {{7, 11, 3}, {8, 12, 1}}, {{500, {7, 8}}});
    });
    CSuperCache::saveUserEPs(4242, ITime(100), {{7, 11, 2}}, {{500, {7}}});
    CSuperCache::getLatestUserEPsFromGroup(4242);
    ITime time(0);
    IntTripleList list;
    CurriculumMap map;
    ASSERT_TRUE(CSuperCache::loadUserEPs(4242, time, list, map));
    EXPECT_EQ(time, ITime(500));
    // The member's list at time 500 replaces the one of time 100 as a whole: entry 7 moves from
    // version 2 to 3 and entry 8 is added, with the map taken along.
    EXPECT_EQ(list, (IntTripleList{{7, 11, 3}, {8, 12, 1}}));
    EXPECT_EQ(map, (CurriculumMap{{500, {7, 8}}}));
}

TEST_F(SuperCachePeerExchange, AnnouncementsReachMembersWithTheirCrcChecked)
{
    startGroup(2, [&](int) {
        CSuperCache::saveUserEPs(4242, ITime(500), {{7, 11, 3}}, {{500, {7}}});
    });
    const Blob data = bytesOf("announced entry");
    // Three announcements with different fates: entry 8 has a matching CRC and is stored, entry 9
    // claims 77 and is dropped, and the empty list removes user 4242. Sending does not wait for
    // the members, so the effects are polled for below.
    CSuperCache::informGroupOfNewEP(8, zlibCrc(data), 2, data, {3});
    CSuperCache::informGroupOfNewEP(9, 77, 2, data, {});
    CSuperCache::informGroupOfNewUserEPs(4242, ITime(900), {}, {});
    for (const auto& member : m_members) {
        EXPECT_TRUE(scEventually([&] { return member->tool("get-ep 8").find("8 ") == 0; })) << member->logText();
        EXPECT_TRUE(scEventually([&] { return member->logText().find("does not match its CRC") != std::string::npos; }));
        EXPECT_TRUE(scEventually([&] {
            // Looks for the user's id between tabs, only after the section heading, as the number
            // could occur elsewhere in the file. The heading has to be there, so a missing or
            // half-written file does not pass for a removal.
            std::ifstream in(member->folder() + "/schedule.dat");
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            return text.find("[ CachedCurriculum ]") != std::string::npos &&
                   text.find("\t4242\t", text.find("[ CachedCurriculum ]")) == std::string::npos;
        }));
        int status = 0;
        // Meaningful only after the CRC message was seen in the log: the announcement has arrived
        // by then, so the missing entry is a refusal and not a delay.
        member->tool("get-ep 9", &status);
        EXPECT_NE(status, 0);
    }
    // A stranger's announcement, from 127.0.0.2, changes nothing.
    const std::string sent = TWTest::runCommand(
        "timeout -s KILL 20 python3 " TW_PEERS_DIR "/supercache_notify.py --from 127.0.0.2 --to " +
        m_members[0]->at() + " --interface LocalPeer::" + m_groupName + " ep 10 " + std::to_string(kCheckCrc) +
        " 1 313233343536373839");
    ASSERT_EQ(sent, "sent\n");
    // Waiting for the line that names the sender shows that the message arrived and was dropped.
    // Without it, the missing entry 10 could just mean that nothing had come in yet.
    EXPECT_TRUE(scEventually([&] {
        return m_members[0]->logText().find("Dropped EntryPointUpdateNotify from 127.0.0.2, not a member") !=
               std::string::npos;
    }));
    int status = 0;
    m_members[0]->tool("get-ep 10", &status);
    EXPECT_NE(status, 0);
}

TEST_F(SuperCachePeerExchange, PassBudgetAndUnreachableMembers)
{
    const Blob data = bytesOf("entry");
    startGroup(2, [&](int) { CSuperCache::updateEp(8, zlibCrc(data), 1, data, {}); });
    // Installed after startGroup, so the joining runs on the ordinary clock and only the passes
    // see the stepped one.
    ScopedInstall<std::function<std::uint32_t()>> clock(&setAppClockSource,
                                                        std::function<std::uint32_t()>([] {
                                                            return SteppingPeers::clock.load();
                                                        }));
    struct Case {
        const char* name;
        int stepAtIsMember;
        int stepAtConnect;
        bool unreachable;
        const char* line;
        std::size_t asked;
        int syncs;
    };
    // In the first case the jump comes at the second membership check, when one member has been
    // asked. In the second it comes at the first connection, so the request is not sent even
    // though a connection was made. In the third no time passes and both live members are asked
    // around the dead one.
    const Case cases[] = {
        {"(1): over the budget before the second member", 2, 0, false,
         "Broke from peer comm(1) for exceeding threshold of 20 seconds: total = 21", 1, 0},
        {"(2): a connection that took the pass over the budget", 0, 1, false,
         "Broke from peer comm(2) for exceeding threshold of 20 seconds: total = 21", 0, 0},
        {"an unreachable member is skipped and the group tested", 0, 0, true, "Could not get a connection to: ", 2,
         1},
    };
    std::size_t askedBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteppingPeers& peers = *m_stepping;
        peers.stepAtIsMember = c.stepAtIsMember;
        peers.stepAtConnect = c.stepAtConnect;
        peers.isMemberCalls = 0;
        peers.connectCalls = 0;
        peers.syncs = 0;
        constexpr std::uint32_t kGoneId = 3;
        std::int32_t role = 0;
        if (c.unreachable) {
            const Endpoint gone("127.0.0.1", 1);
            // Put straight into the list without joining, so the group offers a member that no
            // process stands behind.
            m_group->addToList(kGoneId, PeerLocation(gone), role);
        }
        // An entry left in the asker's own cache could change what the next pass asks for.
        CSuperCache::removeEp(8);
        TWTest::LogCapture log;
        // Version 5 is wanted and the members hold 1, so no answer ends the pass early; only the
        // budget or the end of the member list does.
        CSuperCache::getEntryPointsFromGroup({{8, 0, 5}});
        EXPECT_TRUE(log->contains(c.line));
        const std::size_t asked =
            m_members[0]->received("EntryPointsUpdateRequest") + m_members[1]->received("EntryPointsUpdateRequest");
        // Nothing newer than version 5 anywhere: every member reached is asked.
        EXPECT_TRUE(scEventually([&] {
            // The logs keep growing over the cases, so the requests of earlier ones are taken off.
            // The count is polled because the members write their logs in their own processes.
            return m_members[0]->received("EntryPointsUpdateRequest") +
                       m_members[1]->received("EntryPointsUpdateRequest") - askedBefore ==
                   c.asked;
        })) << asked;
        askedBefore += c.asked;
        EXPECT_EQ(peers.syncs.load(), c.syncs);
        if (c.unreachable)
            m_group->removePeerById(kGoneId);
    }
}

namespace {

// A Supervisor service that cannot be reached.
class UnreachableSupervisor : public ISupervisor {
public:
    bool getUserEntryPoints(std::int32_t, std::list<IntTriple>&, ITime&, CurriculumMap&) override
    {
        // Thrown from the call itself, so the cache does get a service object and fails only when
        // it uses it.
        throw IException(3079, "Supervisor unreachable");
    }
};

} // namespace

TEST_F(SuperCachePeerExchange, WithoutTheServiceTheMembersSupplyTheUsersEntryPoints)
{
    const Blob seven = bytesOf("entry seven");
    const Blob eight = bytesOf("entry eight");
    // Builds the triples with the real CRC of the data as a signed number, so entries cached in
    // the second case match the list that the member supplies.
    const auto key = [](std::int32_t oid, const Blob& data, std::int32_t version) {
        return IntTriple{oid, static_cast<std::int32_t>(CSuperCache::crc32(data)), version};
    };
    startGroup(2, [&](int i) {
        if (i == 1)
            CSuperCache::saveUserEPs(4242, ITime(500), {key(7, seven, 3), key(8, eight, 1)}, {{500, {7, 8}}});
    });
    ScopedInstall<CSuperCache::ServiceFactory> service(
        &CSuperCache::setServiceFactory,
        CSuperCache::ServiceFactory([] { return std::unique_ptr<ISupervisor>(new UnreachableSupervisor); }));
    NetApp::setTrace(true);
    struct Case {
        const char* name;
        bool dataCached;
        std::int32_t code;
    };
    const Case cases[] = {
        {"the list from a member, the data not cached", false, 6},
        {"the list from a member, the data cached here", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the user's list in the local cache. Removing it makes the second
        // case fetch the list from the members again.
        CSuperCache::removeUserInfo(4242);
        if (c.dataCached) {
            CSuperCache::updateEp(7, CSuperCache::crc32(seven), 3, seven, {});
            CSuperCache::updateEp(8, CSuperCache::crc32(eight), 1, eight, {});
        }
        const std::size_t askedBefore =
            m_members[0]->received("UserEPUpdateRequest2") + m_members[1]->received("UserEPUpdateRequest2");
        TWTest::LogCapture log;
        EntryPointList out;
        // The list arrives in both cases; the code tells whether its data was at hand. With
        // entries 7 and 8 cached the result is 5 and two entries, without them 6 and none.
        EXPECT_EQ(CSuperCache::LoadEntryPoints(4242, out), c.code);
        EXPECT_EQ(out.size(), c.dataCached ? 2u : 0u);
        EXPECT_TRUE(log->contains("LoadError - Calling getLatestUserEPsFromGroup."));
        // One pass: each member asked once.
        EXPECT_TRUE(scEventually([&] {
            // Only the second member has the list, yet both are asked, and once each: two more
            // requests than before this case.
            return m_members[0]->received("UserEPUpdateRequest2") + m_members[1]->received("UserEPUpdateRequest2") ==
                   askedBefore + 2;
        }));
    }
    NetApp::setTrace(false);
}

namespace {

// A group that records what the cache does with it.
class RecordingPeers : public ISuperCachePeers {
public:
    TWString interfaceName() override { return "LocalPeer::school"; }
    // No members, no connections: the cache has nobody to question, and the journal holds only
    // registrations, announcements, joining and leaving, in the order they happen.
    void members(std::vector<Endpoint>& out) override { out.clear(); }
    bool isMember(const Endpoint&) override { return false; }
    RequestConnectionPtr connect(const Endpoint&, int) override { return RequestConnectionPtr(); }
    void invokeToMembersAsync(const Request& request) override { journal.push_back("send " + request.commandName()); }
    void sync() override { journal.push_back("sync"); }
    void addCallback(const TWString& command, PeerDispatchCallback) override { journal.push_back("add " + command); }
    void removeCallback(const TWString& command) override { journal.push_back("remove " + command); }
    void join() override { journal.push_back("join"); }
    void leave() override { journal.push_back("leave"); }

    std::vector<TWString> journal;
};

} // namespace

TEST_F(SuperCachePeerExchange, JoinsTheDefaultGroupWithTheSixCommandsAndLeavesAtCleanup)
{
    auto peers = std::make_shared<RecordingPeers>();
    std::vector<TWString> groups;
    // Declared after peers and groups, which its function uses by reference, so it is destroyed
    // before them.
    ScopedInstall<CSuperCache::PeersFactory> factory(&CSuperCache::setPeersFactory,
                                                     CSuperCache::PeersFactory([&](const TWString& name) {
                                                         groups.push_back(name);
                                                         return peers;
                                                     }));
    LocalPeerGroup::setDefaultGroupName("school");
    ASSERT_TRUE(CSuperCache::ensureInit());
    const Blob data = bytesOf(kCheckText);
    ASSERT_TRUE(CSuperCache::updateDef(20, kCheckCrc, 2, data, {}));
    // Called with CRC and version 0, yet it is sent, since definition 20 is in the cache.
    // Definition 21 is not, and its announcement leaves no trace in the journal.
    CSuperCache::informGroupOfNewDef(20, 0, 0, {5});
    CSuperCache::informGroupOfNewDef(21, 0, 0, {});
    CSuperCache::informGroupOfNewEP(8, kCheckCrc, 1, data, {});
    CSuperCache::informGroupOfNewUserEPs(4242, ITime(5), {}, {});
    CSuperCache::Cleanup();
    EXPECT_EQ(groups, std::vector<TWString>{"school"});
    // The whole journal is compared, so order counts as well: all six callbacks are in place
    // before the join, and they are removed before the leave. A single "send
    // DefinitionUpdateNotify" shows that only definition 20 went out.
    EXPECT_EQ(peers->journal,
              (std::vector<TWString>{"add UserEPUpdateRequest2", "add UserEPUpdateNotify2", "add EntryPointsUpdateRequest",
                                     "add EntryPointUpdateNotify", "add DefinitionUpdateRequest",
                                     "add DefinitionUpdateNotify", "join", "send DefinitionUpdateNotify",
                                     "send EntryPointUpdateNotify", "send UserEPUpdateNotify2",
                                     "remove UserEPUpdateRequest2", "remove UserEPUpdateNotify2",
                                     "remove EntryPointsUpdateRequest", "remove EntryPointUpdateNotify",
                                     "remove DefinitionUpdateRequest", "remove DefinitionUpdateNotify", "leave"}));
}
