// Projects shared with the members of the default local peer group: the two questions
// and two announcements this client sends, and its handler of the four commands, over
// a scripted group whose members answer from real file stores with the same handler.
// Members only are served; project data whose CRC does not match is dropped.
#include "ProjectsFixture.h"
#include "distribution/FileAssetProjectStore.h"
#include "distribution/ProjectPeers.h"
#include "net/LocalPeerGroup.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace TW;
using namespace TWTest;
using namespace TWTest::Projects;

namespace {

// The address this client's requests come from. Each member's handler is given it as a fellow
// member, so its questions are not refused.
const Endpoint kSelf("10.0.0.1", 5000);
// This client uses this name server, and so do the members unless a case says otherwise. Root oids
// are compared only between clients of the same one.
const Endpoint kOwnNameServer("ns.example", 12500);

// One member: its own file store, answering with the project handler.
struct ScriptedMember {
    Endpoint endpoint;
    // Separate from the store under test, so what a member holds reaches this client only through
    // a reply.
    CountedPointer<FileAssetProjectStore> store;
    Endpoint nameServer = kOwnNameServer;
    // When false, invoke returns false and the request is not counted.
    bool reachable = true;
    // Answers the root question with "not found" as a client without it would.
    bool servesRoot = true;
    // Throws in place of an answer.
    bool fails = false;
    // Leaves the group after the member list was taken, before its turn.
    bool leavesBeforeTurn = false;
    // Writes this reply in place of the handler's.
    std::function<void(Request&)> forgedReply;
    // One entry per project question that arrived, in order. It shows which CRC and version the
    // client claimed to hold at that moment.
    std::vector<std::vector<IntTriple>> askedTriples;
    // Requests that reached the member, including those it then met with an exception.
    int asked = 0;
};

// A request as it arrives: sent bytes parsed again, from the sender's endpoint.
Request arrived(Request& sent, const Endpoint& from)
{
    // True closes the message as a request; replies are closed with false.
    sent.finalize(true);
    Request received;
    received.setFromBuffer(sent.data(), sent.size());
    // The handler takes the sender from the destination of the received request, so this decides
    // whether it counts as coming from a member.
    received.setDestination(from);
    return received;
}

// Stands in for the group this client has joined. invoke carries a question to a member and brings
// the reply back in the same Request, while announcements, callback names, syncs and leaves are
// only recorded.
class ScriptedProjectPeers : public IProjectPeers {
public:
    TWString interfaceName() override { return "LocalPeer::school"; }
    // Members that leave are listed under their old endpoint first and renamed afterwards, so a
    // later isMember or invoke with the listed endpoint finds nobody. They stay in memberList,
    // where their asked count can still be read.
    void members(std::vector<Endpoint>& out) override
    {
        out.clear();
        for (const auto& m : memberList)
            out.push_back(m->endpoint);
        for (const auto& m : memberList)
            if (m->leavesBeforeTurn)
                m->endpoint = Endpoint("10.9.9.9", 1);
    }
    bool isMember(const Endpoint& e) override { return find(e) != nullptr; }
    // The client can see three outcomes: false for a member that cannot be reached, an exception
    // for one that fails, and true with request overwritten by the reply.
    bool invoke(const Endpoint& e, Request& request) override
    {
        ScriptedMember* m = find(e);
        if (!m || !m->reachable)
            return false;
        // Counted after the reachability check and before any throw, so an unreachable member
        // shows 0 and a failing one shows 1.
        ++m->asked;
        if (m->fails)
            throw IException(3079, "connection reset");
        Request received = arrived(request, kSelf);
        if (request.commandName() == kProjectUpdateRequest) {
            std::vector<IntTriple> triples;
            // Reading moves the position in a Request, so the triples are taken from a copy and
            // the handler below still finds them unread.
            Request copy(received);
            copy >> triples;
            m->askedTriples.push_back(triples);
        }
        // Thrown for the root question only; such a member still answers project questions.
        if (!m->servesRoot && request.commandName() == kProjectUpdateRootRequest)
            throw IException(0xC02, "LocalPeer::school::ProjectUpdateRootRequest not found");
        if (m->forgedReply) {
            // Drops the question, so that the reply holds only what forgedReply writes.
            received.resetBuffer();
            m->forgedReply(received);
            received.finalize(false);
            request.setFromBuffer(received.data(), received.size());
            return true;
        }
        // Runs the same handler as the client's own, but on the member's store and name server, so
        // both ends of the exchange are exercised.
        ProjectPeerHost host;
        host.store = m->store.get();
        host.nameServer = m->nameServer;
        // Without kSelf in this list the handler would refuse the question as coming from a
        // stranger.
        host.members = {kSelf, m->endpoint};
        handleProjectPeerRequest(received, host);
        received.finalize(false);
        request.setFromBuffer(received.data(), received.size());
        return true;
    }
    // Keeps a copy and delivers it to nobody; a test parses it later through arrived.
    void invokeToMembersAsync(const Request& request) override { announced.push_back(request); }
    void sync() override { ++syncs; }
    // Only the command name is kept. Tests reach the handler by calling onPeerDispatchCallback
    // directly.
    void addCallback(const TWString& command, PeerDispatchCallback) override { callbacks.push_back(command); }
    void removeCallback(const TWString& command) override
    {
        callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), command), callbacks.end());
    }
    void leave() override { ++leaves; }

    // Returns the first match, or null, which isMember and invoke both turn into false.
    ScriptedMember* find(const Endpoint& e)
    {
        for (const auto& m : memberList)
            if (m->endpoint == e)
                return m.get();
        return nullptr;
    }

    // Held by pointer, so that references from addMember stay valid while the vector grows.
    std::vector<std::unique_ptr<ScriptedMember>> memberList;
    std::vector<Request> announced;
    std::vector<TWString> callbacks;
    int syncs = 0;
    int leaves = 0;
};

} // namespace

class ProjectPeerExchange : public AssetProjects {
public:
    void SetUp() override
    {
        AssetProjects::SetUp();
        NetApp::getNameServerEndpoint(m_savedNameServer);
        NetApp::setNameServer(kOwnNameServer.host(), kOwnNameServer.port());
        // The group name and the factory have to be in place before useFileStore, since initialize
        // joins the group through them.
        LocalPeerGroup::setDefaultGroupName("school");
        // The lambda reads m_peers when it is called, so each later useFileStore gets its new
        // group without installing the factory again.
        m_factory.emplace(&IAssetProject::setPeersFactory,
                          IAssetProject::PeersFactory([this](const TWString&) { return m_peers; }));
        useFileStore();
    }
    // Undoes SetUp from the inside out: the subsystem is restarted while the factory is still
    // there, then the factory, group name and name server go back, and the base fixture closes
    // last.
    void TearDown() override
    {
        IAssetProject::restart();
        m_factory.reset();
        LocalPeerGroup::setDefaultGroupName("");
        NetApp::setNameServer(m_savedNameServer.host(), m_savedNameServer.port());
        AssetProjects::TearDown();
    }

    // A new subsystem on a file store of its own, joined to a new scripted group.
    void useFileStore()
    {
        // Static, so the number keeps rising over all tests of the process and no two calls name
        // the same self folder: self1, self2 and so on.
        static int stores = 0;
        IAssetProject::restart();
        // Replaced after the restart and before initialize, which registers its callbacks on the
        // new group.
        m_peers = std::make_shared<ScriptedProjectPeers>();
        setLocalCacheFolder(TWString(m_dir + "/self" + std::to_string(++stores)));
        ConfigFile config;
        config.setValue("AssetProject", "type", IVariant("file"));
        // A failed ASSERT leaves only this function; the calling test runs on.
        ASSERT_TRUE(IAssetProject::initialize(config));
    }
    // Adds to the current m_peers, so call it after useFileStore; members added earlier belong to
    // the group before. The reference is good until that group is released.
    ScriptedMember& addMember(const char* host)
    {
        auto m = std::make_unique<ScriptedMember>();
        m->endpoint = Endpoint(host, 5000);
        m->store = makeCounted<FileAssetProjectStore>(TWString(m_dir + "/" + host));
        m_peers->memberList.push_back(std::move(m));
        return *m_peers->memberList.back();
    }
    // zlib's CRC-32 of the bytes: gzip's trailer holds it.
    std::uint32_t zlibCrc(const Blob& data)
    {
        const std::string file = m_dir + "/crc.bin";
        // The temporary stream closes at the end of this statement, so gzip reads a complete file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        // The last 8 bytes of gzip output are the CRC and the length, 4 bytes each; -N4 keeps the
        // CRC and -tu4 prints it as an unsigned number. A CRC can exceed the range of int, hence
        // stoul.
        return static_cast<std::uint32_t>(std::stoul(sh("gzip -c " + file + " | tail -c8 | od -An -tu4 -N4")));
    }
    // Puts a project with its right CRC into a store.
    void put(AssetProjectStore& store, std::int32_t oid, const TWString& name, std::uint32_t version, const Blob& data,
             const ProjectOidSet& deps = {})
    {
        // The real CRC matters because a receiver drops data that does not match it.
        ASSERT_TRUE(store.updateProj(oid, name, zlibCrc(data), version, data, deps));
    }
    // Looks the store up anew each time, since useFileStore replaces it.
    AssetProjectStore& own() { return *IAssetProject::store(); }
    // Gives 0 when the oid is not stored, so the projects put here carry versions from 1 up.
    std::uint32_t ownVersion(std::int32_t oid)
    {
        TWString name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        return own().getProjectInfo(oid, name, crc, version) ? version : 0;
    }

    // Taken in SetUp and put back in TearDown, because the name server is a setting of the whole
    // process.
    Endpoint m_savedNameServer;
    std::shared_ptr<ScriptedProjectPeers> m_peers;
    // Optional, so that TearDown can end the installation at a set point instead of at the
    // fixture's destruction.
    std::optional<ScopedInstall<IAssetProject::PeersFactory>> m_factory;
};

// SetUp has already joined the group. The four commands are compared in the order they were
// registered; Cleanup has to take back each of them and leave the group once.
TEST_F(ProjectPeerExchange, JoinsTheDefaultGroupAndLeavesAtCleanup)
{
    EXPECT_EQ(m_peers->callbacks, (std::vector<TWString>{kProjectUpdateRequest, kProjectUpdateNotify,
                                                         kProjectUpdateRootRequest, kProjectUpdateRootNotify}));
    IAssetProject::Cleanup();
    EXPECT_TRUE(m_peers->callbacks.empty());
    EXPECT_EQ(m_peers->leaves, 1);
}

// Every case asks the group once and then looks at the versions stored here, how often each member
// was asked, and how often the group synced.
TEST_F(ProjectPeerExchange, AskingForProjects)
{
    const Blob main3 = projectData({{"Main.Intro", 1}});
    const Blob main5 = projectData({{"Main.Intro", 1}, {"Main.Song", 2}});
    const Blob shared2 = projectData({{"Shared.Button", 1}});
    const Blob root = rootData({{"Main", kMain}, {"Shared", kShared}});
    struct Case {
        const char* name;
        // Runs after useFileStore, so t.own() and the group are those of this case.
        std::function<void(ProjectPeerExchange&)> arrange;
        std::set<std::int32_t> wanted;
        std::map<std::int32_t, std::uint32_t> versions; // stored here afterwards (0: none)
        std::vector<int> asks;                          // per member
        int syncs;
        const char* logLine;
    };
    const Case cases[] = {
        {"a newer version is stored; the next member is asked for newer than that",
         [&](ProjectPeerExchange& t) {
             t.put(*t.addMember("10.0.0.2").store, kMain, "Main", 3, main3);
             t.put(*t.addMember("10.0.0.3").store, kMain, "Main", 5, main5);
         },
         {kMain}, {{kMain, 5}}, {1, 1}, 0, nullptr},
        {"an equal version is not sent",
         [&](ProjectPeerExchange& t) {
             t.put(t.own(), kShared, "Shared", 2, shared2);
             t.put(*t.addMember("10.0.0.2").store, kShared, "Shared", 2, projectData({{"Other", 1}}));
         },
         {kShared}, {{kShared, 2}}, {1}, 0, nullptr},
        {"oid 0 is answered with the root project",
         [&](ProjectPeerExchange& t) {
             // The question carries oid 0, and the answer is stored under the root's real oid,
             // kRoot.
             ScriptedMember& m = t.addMember("10.0.0.2");
             t.put(*m.store, kRoot, "/", 4, root);
         },
         {0}, {{kRoot, 4}}, {1}, 0, nullptr},
        {"a member gone meanwhile is skipped without a request",
         [&](ProjectPeerExchange& t) {
             ScriptedMember& m = t.addMember("10.0.0.2");
             t.put(*m.store, kMain, "Main", 3, main3);
             // The member holds version 3, so an own version of 0 and no ask show that it was
             // passed over.
             m.leavesBeforeTurn = true;
         },
         {kMain}, {{kMain, 0}}, {0}, 0, nullptr},
        {"unreachable and failing members: one sync after all",
         [&](ProjectPeerExchange& t) {
             t.addMember("10.0.0.2").reachable = false;
             t.addMember("10.0.0.3").fails = true;
             t.put(*t.addMember("10.0.0.4").store, kMain, "Main", 3, main3);
         },
         {kMain}, {{kMain, 3}}, {0, 1, 1}, 1, "connection reset', while trying to send to 10.0.0.3 (5000)"},
        {"data whose CRC does not match is dropped",
         [&](ProjectPeerExchange& t) {
             t.addMember("10.0.0.2").forgedReply = [&](Request& reply) {
                 // Laid out like a true reply, a flag and then the projects by name, but claiming
                 // CRC 1234 for main3.
                 reply << true << std::map<TWString, AssetProjectData>{{"Main", {{kMain, 1234, 3}, main3, {}}}};
             };
         },
         {kMain}, {{kMain, 0}}, {1}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFileStore();
        LogCapture log("Res");
        c.arrange(*this);
        IAssetProject::getLatestProjectFromGroup(c.wanted);
        for (const auto& [oid, version] : c.versions)
            EXPECT_EQ(ownVersion(oid), version) << oid;
        // An ASSERT, as the loop below indexes both lists with the same i.
        ASSERT_EQ(m_peers->memberList.size(), c.asks.size());
        for (std::size_t i = 0; i < c.asks.size(); ++i)
            EXPECT_EQ(m_peers->memberList[i]->asked, c.asks[i]) << i;
        EXPECT_EQ(m_peers->syncs, c.syncs);
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine)) << ::testing::PrintToString(log->lines());
        }
    }
}

// Asks two members for three oids at once, to see how the list of triples changes from one to the
// next.
TEST_F(ProjectPeerExchange, OidsAscendingAndTheTripleReplaced)
{
    const Blob main5 = projectData({{"Main.Intro", 1}});
    put(own(), kShared, "Shared", 2, projectData({{"Shared.Button", 1}}));
    put(*addMember("10.0.0.2").store, kMain, "Main", 5, main5);
    addMember("10.0.0.3");
    // 7 is stored nowhere, so it goes out with CRC 0 and version 0.
    IAssetProject::getLatestProjectFromGroup({kMain, kShared, 7});
    const auto& first = m_peers->memberList[0]->askedTriples;
    const auto& second = m_peers->memberList[1]->askedTriples;
    // One entry for each member means that all three oids travelled in a single question.
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Ascending as signed oids (kMain is negative), the stored CRC and version of each.
    EXPECT_EQ(first[0], (std::vector<IntTriple>{{kMain, 0, 0},
                                                 {7, 0, 0},
                                                 {kShared, static_cast<std::int32_t>(zlibCrc(
                                                               projectData({{"Shared.Button", 1}}))),
                                                  2}}));
    EXPECT_EQ(second[0][0], (IntTriple{kMain, static_cast<std::int32_t>(zlibCrc(main5)), 5}));
}

// The result is the highest root oid among this client's stored one and those of members on the
// same name server, or 0 if there is none.
TEST_F(ProjectPeerExchange, AskingForTheRootOid)
{
    struct Member {
        const char* host;
        std::int32_t root; // 0: none stored
        Endpoint nameServer;
        bool servesRoot;
        bool reachable;
    };
    const Endpoint otherServer("other.example", 12500);
    struct Case {
        const char* name;
        std::int32_t ownRoot;
        std::vector<Member> members;
        std::int32_t result;
        int syncs;
    };
    // As a signed number this is -1879048192, so a signed comparison would pick 300 in the first
    // case.
    const std::int32_t high = static_cast<std::int32_t>(0x90000000u);
    // A member that throws for the missing command is not treated as a failed one: there is no
    // sync, and 200 from the next member wins. Two unreachable members together give one sync.
    const Case cases[] = {
        {"the highest unsigned wins", 100,
         {{"10.0.0.2", 300, kOwnNameServer, true, true}, {"10.0.0.3", high, kOwnNameServer, true, true},
          {"10.0.0.4", 200, kOwnNameServer, true, true}},
         high, 0},
        {"the own stored oid counts; lower answers do not win", 500,
         {{"10.0.0.2", 300, kOwnNameServer, true, true}}, 500, 0},
        {"another name server's clients answer false", 0, {{"10.0.0.2", 300, otherServer, true, true}}, 0, 0},
        {"a member without the command is ignored, no sync", 0,
         {{"10.0.0.2", 300, kOwnNameServer, false, true}, {"10.0.0.3", 200, kOwnNameServer, true, true}}, 200, 0},
        {"an unreachable member: sync once", 0,
         {{"10.0.0.2", 300, kOwnNameServer, true, false}, {"10.0.0.3", 200, kOwnNameServer, true, false}}, 0, 1},
    };
    const Blob root = rootData({{"Main", kMain}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFileStore();
        if (c.ownRoot != 0)
            put(own(), c.ownRoot, "/", 1, root);
        for (const Member& spec : c.members) {
            ScriptedMember& m = addMember(spec.host);
            m.nameServer = spec.nameServer;
            m.servesRoot = spec.servesRoot;
            m.reachable = spec.reachable;
            if (spec.root != 0)
                put(*m.store, spec.root, "/", 1, root);
        }
        LogCapture log("Res");
        // Starts at -1, so an expected 0 shows that the call wrote its result.
        std::int32_t result = -1;
        IAssetProject::getNewRootProjOidFromGroup(result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(m_peers->syncs, c.syncs);
        // Matters for the member that throws "not found": that exception must leave no line in the
        // log.
        EXPECT_FALSE(log->contains("not found"));
    }
}

TEST_F(ProjectPeerExchange, Announcements)
{
    const Blob data = projectData({{"Main.Intro", 1}});
    // CRC 77 is not computed from data and goes out as given; checking it is left to the receiver.
    IAssetProject::notifyProjectUpdate(kMain, "Main", 77, 3, data, {kShared, 5});
    IAssetProject::notifyNewRootProject(kRoot);
    ASSERT_EQ(m_peers->announced.size(), 2u);
    Request update = arrived(m_peers->announced[0], kSelf);
    EXPECT_EQ(update.commandName(), kProjectUpdateNotify);
    EXPECT_EQ(update.interfaceName(), "LocalPeer::school");
    std::int32_t oid = 0;
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob sent;
    std::vector<std::int32_t> deps;
    // This is the order of the fields on the wire, and the handler has to read them in the same
    // order.
    update >> oid >> name >> crc >> version >> sent >> deps;
    EXPECT_EQ(oid, kMain);
    EXPECT_EQ(name, "Main");
    EXPECT_EQ(crc, 77u);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(sent, data);
    // Dependencies go out in ascending order: passed in as kShared, 5, they arrive as 5, kShared.
    EXPECT_EQ(deps, (std::vector<std::int32_t>{5, kShared}));
    Request rootNotice = arrived(m_peers->announced[1], kSelf);
    EXPECT_EQ(rootNotice.commandName(), kProjectUpdateRootNotify);
    Endpoint nameServer;
    // The name server goes along so that a receiver can ignore a root oid that belongs to another
    // one.
    rootNotice >> oid >> nameServer;
    EXPECT_EQ(oid, kRoot);
    EXPECT_EQ(nameServer, kOwnNameServer);
}

// Feeds single messages to onPeerDispatchCallback. A reply is written into the same Request that
// came in, so check reads it from there.
TEST_F(ProjectPeerExchange, Handler)
{
    const Blob main3 = projectData({{"Main.Intro", 1}});
    const Endpoint member("10.0.0.2", 5000);
    const Endpoint stranger("10.0.0.66", 5000);
    struct Case {
        const char* name;
        std::function<void(ProjectPeerExchange&, Request&)> write;
        const char* command;
        Endpoint from;
        std::function<void(ProjectPeerExchange&, Request&)> check; // the reply or the state
        // Text expected in the exception, or null when the call has to return true.
        const char* thrown;
    };
    // The inner lambda outlives this call, so crc is captured by value; main3 lasts as long as the
    // test and is taken by reference.
    const auto noticeOf = [&](std::uint32_t crc) {
        return [&main3, crc](ProjectPeerExchange&, Request& r) {
            r << kMain << std::string("Main") << crc << 3u << main3 << std::vector<std::int32_t>{kShared};
        };
    };
    // What happens to a stranger depends on the command: a question throws, while an announcement
    // is ignored without an error. In the byte order case a CRC of 0x12345678 would be announced
    // as 0x78563412 and still match.
    const Case cases[] = {
        {"an announcement is stored though never asked for",
         [&](ProjectPeerExchange& t, Request& r) { noticeOf(t.zlibCrc(main3))(t, r); }, kProjectUpdateNotify, member,
         [](ProjectPeerExchange& t, Request&) {
             EXPECT_EQ(t.ownVersion(kMain), 3u);
             // Storing is all that happens; the announcement does not load the project.
             EXPECT_FALSE(IAssetProject::isProjectLoaded("Main"));
         },
         nullptr},
        {"an announcement in the other byte order of the CRC is stored",
         [&](ProjectPeerExchange& t, Request& r) { noticeOf(__builtin_bswap32(t.zlibCrc(main3)))(t, r); },
         kProjectUpdateNotify, member, [](ProjectPeerExchange& t, Request&) { EXPECT_EQ(t.ownVersion(kMain), 3u); },
         nullptr},
        {"an announcement with a wrong CRC is dropped", noticeOf(12345), kProjectUpdateNotify, member,
         [](ProjectPeerExchange& t, Request&) { EXPECT_EQ(t.ownVersion(kMain), 0u); }, nullptr},
        {"an announcement from a non-member is dropped",
         [&](ProjectPeerExchange& t, Request& r) { noticeOf(t.zlibCrc(main3))(t, r); }, kProjectUpdateNotify,
         stranger, [](ProjectPeerExchange& t, Request&) { EXPECT_EQ(t.ownVersion(kMain), 0u); }, nullptr},
        {"a question from a non-member is refused",
         [](ProjectPeerExchange&, Request& r) { r << std::vector<IntTriple>{{kMain, 0, 0}}; }, kProjectUpdateRequest,
         stranger, nullptr, "IAssetProject::ProjectUpdateRequest - Not Authorized"},
        {"a root question from a non-member is refused",
         [](ProjectPeerExchange&, Request& r) { r << 0 << kOwnNameServer; }, kProjectUpdateRootRequest, stranger,
         nullptr, "IAssetProject::ProjectUpdateRootRequest - Not Authorized"},
        {"only strictly newer versions are answered",
         [&](ProjectPeerExchange& t, Request& r) {
             t.put(t.own(), kMain, "Main", 3, main3);
             t.put(t.own(), kShared, "Shared", 2, main3);
             // Main is held at 3 and asked for above 2, so it is sent. Shared is 2 against 2 and
             // 99 is not held, so both are left out.
             r << std::vector<IntTriple>{{kMain, 0, 2}, {kShared, 0, 2}, {99, 0, 0}};
         },
         kProjectUpdateRequest, member,
         [&](ProjectPeerExchange& t, Request& reply) {
             bool newer = false;
             std::map<TWString, AssetProjectData> answer;
             reply >> newer >> answer;
             EXPECT_TRUE(newer);
             ASSERT_EQ(answer.size(), 1u);
             EXPECT_EQ(answer["Main"].key, (IntTriple{kMain, static_cast<std::int32_t>(t.zlibCrc(main3)), 3}));
             EXPECT_EQ(answer["Main"].data, main3);
         },
         nullptr},
        {"the root oid differs",
         [&](ProjectPeerExchange& t, Request& r) {
             t.put(t.own(), kRoot, "/", 1, main3);
             // The asker names 5 as its root while kRoot is stored here, so the reply is true
             // followed by kRoot.
             r << 5 << kOwnNameServer;
         },
         kProjectUpdateRootRequest, member,
         [](ProjectPeerExchange&, Request& reply) {
             bool differs = false;
             std::int32_t oid = 0;
             reply >> differs >> oid;
             EXPECT_TRUE(differs);
             EXPECT_EQ(oid, kRoot);
         },
         nullptr},
        {"another name server's root is not compared",
         [&](ProjectPeerExchange& t, Request& r) {
             t.put(t.own(), kRoot, "/", 1, main3);
             // Only the port differs from the own name server, and that is enough to make it
             // another one.
             r << 5 << Endpoint("ns.example", 12501);
         },
         kProjectUpdateRootRequest, member,
         [](ProjectPeerExchange&, Request& reply) {
             // Starts as true, so a false can only come from the reply.
             bool differs = true;
             reply >> differs;
             EXPECT_FALSE(differs);
             // No oid follows a false, so a reader must not try to take one.
             EXPECT_EQ(reply.remaining(), 0u);
         },
         nullptr},
        {"a new root oid announced while the root is loaded: tables reset, root asked again",
         [](ProjectPeerExchange& t, Request& r) {
             ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
             // Clears what Load itself asked, so that rootAsks counts only what the announcement
             // causes.
             t.forgetCalls();
             r << 555 << kOwnNameServer;
         },
         kProjectUpdateRootNotify, member, [](ProjectPeerExchange& t, Request&) { EXPECT_EQ(t.m_script.rootAsks, 1); },
         nullptr},
        {"a root announced by another name server's client changes nothing",
         [](ProjectPeerExchange& t, Request& r) {
             ASSERT_TRUE(IAssetProject::Load({"Main"}, false));
             t.forgetCalls();
             r << 555 << Endpoint("ns.example", 1);
         },
         kProjectUpdateRootNotify, member,
         [](ProjectPeerExchange& t, Request&) {
             EXPECT_EQ(t.m_script.rootAsks, 0);
             // Still loaded, which shows that the tables were not reset.
             EXPECT_TRUE(IAssetProject::isProjectLoaded("Main"));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFileStore();
        // Makes member a member of this case's new group; stranger is never added.
        addMember("10.0.0.2");
        Request sent("LocalPeer::school", c.command);
        c.write(*this, sent);
        Request received = arrived(sent, c.from);
        if (c.thrown) {
            // Caught by hand, because both the code and the text of the exception are checked.
            try {
                IAssetProject::onPeerDispatchCallback(received);
                ADD_FAILURE() << "not refused";
            } catch (const IException& e) {
                EXPECT_EQ(e.code(), 4);
                EXPECT_EQ(e.toString().find(c.thrown) != std::string::npos, true) << e.toString();
            }
            continue;
        }
        // True means that the command was recognised, which also holds for announcements that are
        // then dropped.
        EXPECT_TRUE(IAssetProject::onPeerDispatchCallback(received));
        if (c.check)
            c.check(*this, received);
    }
    // An unknown command is answered with false instead of an exception, even when it comes from a
    // member.
    Request other("LocalPeer::school", "hello");
    Request received = arrived(other, member);
    EXPECT_FALSE(IAssetProject::onPeerDispatchCallback(received));
}

TEST_F(ProjectPeerExchange, TraceLinesOnlyWithTheTraceFlag)
{
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace);
        const bool before = NetApp::trace();
        NetApp::setTrace(trace);
        LogCapture log("Res");
        Request sent("LocalPeer::school", kProjectUpdateRootRequest);
        sent << 0 << kOwnNameServer;
        // Port 5123 is not the 5000 the member is registered with, yet the request is answered: a
        // sender is matched by its host.
        Request received = arrived(sent, Endpoint("10.0.0.2", 5123));
        addMember("10.0.0.2");
        EXPECT_TRUE(IAssetProject::onPeerDispatchCallback(received));
        // The flag belongs to the whole process, so each round puts it back.
        NetApp::setTrace(before);
        EXPECT_EQ(log->contains("Received LocalPeer::school::ProjectUpdateRootRequest from 10.0.0.2: 5123"), trace);
    }
}

TEST_F(ProjectPeerExchange, LoadFromPeersWithoutTheService)
{
    // A member holds the root and Main; the service cannot be reached.
    ScriptedMember& m = addMember("10.0.0.2");
    // The root project maps the name Main to kMain; without it Load would have no oid to ask the
    // members for.
    put(*m.store, kRoot, "/", 1, rootData({{"Main", kMain}}));
    put(*m.store, kMain, "Main", 3, projectData({{"Main.Intro", 1}}));
    {
        std::lock_guard<std::mutex> hold(m_script.lock);
        m_script.rootOid = 0;
        m_script.oidsThrow = true;
    }
    m_isOnline = false;
    EXPECT_TRUE(IAssetProject::Load({"Main"}, false));
    EXPECT_TRUE(IAssetProject::isProjectLoaded("Main"));
    EXPECT_TRUE(IAssetProject::isProjectLoaded("/"));
}
