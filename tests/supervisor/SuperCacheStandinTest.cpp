// The Supervisor's curriculum served by tw-standin from tests/data/standin/curriculum.ini
// (items built from definition files, in stream form, packed with gzip), asked by the
// real client; then the super cache loading from it, with its faults and after it is
// killed.
#include "SuperCacheFixture.h"
#include "activity/AGStream.h"
#include "foundation/GzipStorage.h"
#include "foundation/MemStorage.h"
#include "net/NetApp.h"
#include "support/StandinPeer.h"
#include "support/TestLog.h"
#include "supervisor/SupervisorNames.h"

#include <functional>
#include <memory>

using namespace TW;
using namespace SuperCacheTest;

namespace {

const std::string kCurriculumIni = std::string(TW_TEST_DATA_DIR) + "/standin/curriculum.ini";

// The graph an entry point's bytes hold.
CountedPointer<AGNode> entryGraph(const Blob& bytes)
{
    return readStoredAGGraph(bytes, true);
}

} // namespace

class StandInCurriculum : public SuperCacheFixture {
public:
    void SetUp() override
    {
        SuperCacheFixture::SetUp();
        registerSupervisorFactories();
    }
    void TearDown() override
    {
        // The session goes before the base fixture takes down what it set up, the reverse of the
        // order in which they came. From here on m_standin points at nothing valid.
        m_session.reset();
        SuperCacheFixture::TearDown();
    }
    void startStandin(const std::string& extra, bool withCurriculum = true)
    {
        // A second call in one test would build the new session before the old one is destroyed,
        // because make_unique runs before the assignment. The peer pointer is therefore taken
        // again after each start.
        m_session = std::make_unique<StandinSession>(extra, withCurriculum);
        m_standin = m_session->peer.get();
    }

    std::unique_ptr<StandinSession> m_session;
    // Borrowed from m_session, which owns the peer: null until startStandin, and usable only while
    // that session lives.
    TWTest::StandinPeer* m_standin = nullptr;
};

TEST_F(StandInCurriculum, UsersEntryPointsByOidOrLoginName)
{
    // The added line gives alice a time and two curricula, 600 before 500. User 1001 must get
    // exactly this back: time 1700000500 and the entry points in the written order 8, 7, while the
    // map groups them by curriculum.
    startStandin("[SupervisorUsers]\nalice = 1700000500; 600: 8; 500: 7\n");
    struct Case {
        const char* name;
        std::int32_t user;
        bool answer;
        std::vector<std::int32_t> oids;
        CurriculumMap map;
        std::int64_t time;
    };
    const Case cases[] = {
        {"listed by oid", 4242, true, {7, 8}, {{500, {7, 8}}}, 1700000000},
        {"listed by login name", 1001, true, {8, 7}, {{500, {7}}, {600, {8}}}, 1700000500},
        {"not listed: no subscription", 4243, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISupervisor client;
        std::list<IntTriple> triples;
        ITime time(0);
        CurriculumMap map;
        EXPECT_EQ(client.getUserEntryPoints(c.user, triples, time, map), c.answer);
        std::vector<std::int32_t> oids;
        for (const IntTriple& t : triples) {
            oids.push_back(t.first);
            // Only a CRC of 0 is ruled out here; the value itself is compared with the data in the
            // start point test.
            EXPECT_NE(t.second, 0);
        }
        EXPECT_EQ(oids, c.oids);
        EXPECT_EQ(map, c.map);
        if (c.answer) {
            EXPECT_EQ(time.seconds(), c.time);
            // Kept under c.answer because front() on the empty list of a refused user would be
            // undefined. Entry point 7 has version 3 and entry point 8 has version 1, so the first
            // row expects 3 and the second 1.
            EXPECT_EQ(triples.front().third, c.oids.front() == 7 ? 3 : 1);
        }
    }
    EXPECT_EQ(m_standin->countOf("Supervisor::getUserEntryPoints"), 3u);
}

TEST_F(StandInCurriculum, WithoutUsersEveryoneHasNoEntryPoints)
{
    startStandin("", false);
    ISupervisor client;
    // The list starts with a made-up triple so that the empty result proves the call cleared it.
    // Unlike an unlisted user among listed ones, this user gets true with nothing in it.
    std::list<IntTriple> triples{{1, 1, 1}};
    ITime time(5);
    CurriculumMap map;
    EXPECT_TRUE(client.getUserEntryPoints(4243, triples, time, map));
    EXPECT_TRUE(triples.empty());
    EXPECT_TRUE(map.empty());
}

TEST_F(StandInCurriculum, StartPointsDefinitionsAndCurricula)
{
    startStandin("");
    ISupervisor client;
    std::list<AssetProjectData> records;
    // Oid 99 is unknown: it is left out without failing the call, and the two others keep the
    // order of the request, so front() is 7 and back() is 8.
    ASSERT_TRUE(client.getStartPoints({7, 99, 8}, records));
    ASSERT_EQ(records.size(), 2u);
    const AssetProjectData& seven = records.front();
    EXPECT_EQ(seven.key.first, 7);
    EXPECT_EQ(seven.key.third, 3);
    EXPECT_EQ(seven.dependencies, IntSet{20});
    // The CRC is zlib's CRC-32 of the packed bytes.
    EXPECT_EQ(static_cast<std::uint32_t>(seven.key.second), zlibCrc(seven.data));
    const CountedPointer<AGNode> root = entryGraph(seven.data);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetName(), "Seven");
    releaseAGGraph(root);
    EXPECT_EQ(entryGraph(records.back().data)->GetName(), "Eight");

    struct Case {
        const char* name;
        std::int32_t oid;
        bool sendCurrent;
        bool answer;
        bool upToDate;
    };
    Blob definitionBytes;
    std::int32_t definitionCrc = 0;
    // The rows must stay in this order: the first one fetches the data and leaves its CRC in
    // definitionCrc, which the second sends back with version 2 to be told that its copy is
    // current.
    const Case cases[] = {
        {"no copy: the data", 20, false, true, false},
        {"the current copy: up to date", 20, true, true, true},
        {"unknown", 99, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob data;
        std::int32_t crc = c.sendCurrent ? definitionCrc : 0;
        std::int32_t version = c.sendCurrent ? 2 : 0;
        bool upToDate = false;
        IntSet dependencies;
        EXPECT_EQ(client.getAGDefn(c.oid, data, crc, version, upToDate, dependencies), c.answer);
        EXPECT_EQ(upToDate, c.upToDate);
        // True for the first row only; an up-to-date answer or a refusal must not overwrite the
        // bytes unpacked after the loop.
        if (c.answer && !c.upToDate) {
            EXPECT_EQ(version, 2);
            EXPECT_EQ(static_cast<std::uint32_t>(crc), zlibCrc(data));
            definitionBytes = data;
            definitionCrc = crc;
        }
    }
    MemStorage packed(std::string(definitionBytes.begin(), definitionBytes.end()), false);
    CountedPointer<IActivityGraphDefinition> definition;
    // The user oid is given while unpacking and must come out again from GetUserOid.
    IAGStreamStorage::uncompress(packed, definition, 4242);
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->GetName(), "Deferred");
    EXPECT_EQ(definition->GetUserOid(), 4242);
    releaseAGDefinition(definition);

    CurriculumMap map;
    // Curriculum 9 is unknown, which makes the answer false, yet the map still receives 500. A
    // caller can't take false to mean that nothing was filled in.
    EXPECT_FALSE(client.getCurriculumInfo({500, 9}, map));
    EXPECT_EQ(map, (CurriculumMap{{500, {7, 8}}}));
    map.clear();
    // An empty request names no curriculum and still gets 500. The map was cleared before it, so
    // the entry can't be left over from the call above.
    client.getCurriculumInfo({}, map);
    EXPECT_EQ(map, (CurriculumMap{{500, {7, 8}}}));
}

