// Loading from the service, the peers and the cache, over a scripted Supervisor service
// and a counting stream reader: the codes of a user's entry points, the side-by-side
// walk of the service's start points, stale entries, every curriculum, and deferred
// definitions online and offline; then against tw-standin, its faults, and killed.
#include "SuperCacheFixture.h"
#include "activity/AGStream.h"
#include "net/NetApp.h"
#include "support/TestLog.h"
#include "supervisor/SupervisorNames.h"

#include <functional>
#include <optional>

using namespace TW;
using namespace SuperCacheTest;

namespace {

// What the scripted service answers; a set "throws" makes that command fail.
struct ServiceScript {
    // False is an answer too: the call succeeds, hands out an empty list and map, and returns
    // false, which the cache reads as no subscription. Leaving it unset means the service cannot
    // be reached.
    std::optional<bool> userAnswer; // none: throws
    IntTripleList userList;
    CurriculumMap userMap;
    ITime userTime{1000};
    std::optional<std::list<AssetProjectData>> startPoints; // none: throws
    // One inner vector per call, in call order. An empty outer vector therefore proves that start
    // points were not requested at all.
    std::vector<std::vector<std::int32_t>> startPointsAsked;
    std::optional<CurriculumMap> curricula; // none: throws
    // Overwritten by each call, so it shows the latest request rather than a history.
    IntSet curriculaAsked;
    // getAGDefn: 0 up to date, 1 new data, 2 not found, 3 throws.
    int definitionAnswer = 2;
    // The four fields from here on are handed out just for answer 1; the other answers leave the
    // caller's data, CRC, version and dependencies as they were.
    Blob definitionData;
    std::int32_t definitionCrc = 0;
    std::int32_t definitionVersion = 0;
    IntSet definitionDependencies;
    // What the cache sent as oid, CRC and version, which describe the copy it holds already.
    std::vector<IntTriple> definitionAsked;
};

class ScriptedSupervisor : public ISupervisor {
public:
    // Holds a reference, because the cache gets its service from a factory and the test never sees
    // the object. What was asked has to survive in the fixture's script, which must outlive the
    // service.
    explicit ScriptedSupervisor(ServiceScript& script) : m_script(script) {}
    bool getUserEntryPoints(std::int32_t, std::list<IntTriple>& triples, ITime& time, CurriculumMap& map) override
    {
        if (!m_script.userAnswer)
            throw IException(3079, "Supervisor unreachable");
        // Both out parameters are overwritten even when the answer is false, so nothing the caller
        // had in them can pass for the service's list.
        triples = *m_script.userAnswer ? m_script.userList : IntTripleList{};
        map = *m_script.userAnswer ? m_script.userMap : CurriculumMap{};
        time = m_script.userTime;
        return *m_script.userAnswer;
    }
    bool getStartPoints(const std::vector<std::int32_t>& oids, std::list<AssetProjectData>& records) override
    {
        // Recorded before the throw, so that a failed request still counts as asked: the
        // unreachable case expects {{7}} here.
        m_script.startPointsAsked.push_back(oids);
        if (!m_script.startPoints)
            throw IException(3079, "Supervisor unreachable");
        records = *m_script.startPoints;
        return true;
    }
    bool getCurriculumInfo(const IntSet& oids, CurriculumMap& map) override
    {
        m_script.curriculaAsked = oids;
        if (!m_script.curricula)
            throw IException(3079, "Supervisor unreachable");
        map = *m_script.curricula;
        // False when the service knows fewer curricula than asked. With 500 and 600 asked and just
        // 500 answered this is 1 == 2, yet the cache must still use the partial map.
        return map.size() == oids.size();
    }
    bool getAGDefn(std::int32_t oid, Blob& data, std::int32_t& crc, std::int32_t& version, bool& upToDate,
                   IntSet& dependencies) override
    {
        // CRC and version go both ways: on entry they describe the caller's copy, and answer 1
        // replaces them. The record has to be taken before the switch, or it would show the new
        // values.
        m_script.definitionAsked.push_back(IntTriple{oid, crc, version});
        upToDate = m_script.definitionAnswer == 0;
        switch (m_script.definitionAnswer) {
        case 0:
            return true;
        case 1:
            data = m_script.definitionData;
            crc = m_script.definitionCrc;
            version = m_script.definitionVersion;
            dependencies = m_script.definitionDependencies;
            return true;
        case 2:
            return false;
        default:
            throw IException(3079, "Supervisor unreachable");
        }
    }

private:
    ServiceScript& m_script;
};

// Builds an entry that agrees with itself: the key is oid, CRC of the text, version. A different
// text for the same oid thus gives a different CRC, which is how the tests make a cached copy
// stale.
EntryPointData entry(std::int32_t oid, std::uint32_t version, const std::string& text)
{
    const Blob data = bytesOf(text);
    return EntryPointData{IntTriple{oid, static_cast<std::int32_t>(CSuperCache::crc32(data)),
                                    static_cast<std::int32_t>(version)},
                          data,
                          {}};
}

} // namespace

// Installs three hooks around the cache: the service, the decoder of definitions and the online
// query. All of them capture the fixture, so a test steers them by changing its members, even
// between two loads.
class SuperCacheLoading : public SuperCacheFixture {
public:
    void SetUp() override
    {
        SuperCacheFixture::SetUp();
        // Makes a new service per call of the factory; they all share the one script, so answers
        // and records carry over from one to the next.
        m_service.emplace(&CSuperCache::setServiceFactory, CSuperCache::ServiceFactory([this] {
                              return std::unique_ptr<ISupervisor>(new ScriptedSupervisor(script));
                          }));
        m_decoder.emplace(&CSuperCache::setDefinitionDecoder,
                          CSuperCache::DefinitionDecoder([this](std::int32_t user, const Blob& data) {
                              // Noted before the check below can throw, so a failed decoding is
                              // visible too: the undecodable case expects its text in this list.
                              decoded.push_back(std::string(data.begin(), data.end()));
                              decodedFor = user;
                              if (data == bytesOf("undecodable"))
                                  throw IException(1, "Bad stream");
                              return makeCounted<IActivityGraphDefinition>("decoded");
                          }));
        // Reads the member when the cache asks, so assigning to online takes effect without
        // installing the hook again.
        m_online.emplace(&NetApp::setOnlineQuery, NetApp::OnlineQuery([this] { return online; }));
    }
    void TearDown() override
    {
        // The session goes first, which stops the peer and shuts the network layer down; then the
        // hooks are removed in reverse order of SetUp, while the fixture they capture still
        // exists.
        m_session.reset();
        m_online.reset();
        m_decoder.reset();
        m_service.reset();
        SuperCacheFixture::TearDown();
    }
    // The real client and reader, against tw-standin.
    void useStandin(const std::string& faults)
    {
        // Removing the scripted service and decoder lets the registered factories and the real
        // reader take over. The online hook stays installed, so a test against tw-standin can
        // still go offline through the member.
        registerSupervisorFactories();
        m_service.reset();
        m_decoder.reset();
        // The new session is built before the old one is destroyed, and a session's destructor
        // shuts the network layer down. A caller that already has a session must reset it first,
        // or the new one loses its network.
        m_session = std::make_unique<StandinSession>(faults);
    }
    void store(const EntryPointData& e)
    {
        // A failed ASSERT leaves just this helper, not the test that called it; the test is marked
        // as failed but runs on without the entry.
        ASSERT_TRUE(CSuperCache::updateEp(e.key.first, static_cast<std::uint32_t>(e.key.second),
                                          static_cast<std::uint32_t>(e.key.third), e.data, e.dependencies));
    }

    ServiceScript script;
    std::vector<std::string> decoded;
    std::int32_t decodedFor = -1;
    bool online = true;
    // Optional, so that each hook can be installed in SetUp and dropped at a chosen moment, as
    // useStandin and TearDown do, instead of living as long as the fixture.
    std::optional<ScopedInstall<CSuperCache::ServiceFactory>> m_service;
    std::optional<ScopedInstall<CSuperCache::DefinitionDecoder>> m_decoder;
    std::optional<ScopedInstall<NetApp::OnlineQuery>> m_online;
    std::unique_ptr<StandinSession> m_session;
};

TEST_F(SuperCacheLoading, UserEntryPointCodes)
{
    const EntryPointData e7 = entry(7, 3, "entry seven v3");
    const EntryPointData e8 = entry(8, 1, "entry eight");
    // Same oid as e7 but another text, so both the version and the CRC differ from what the
    // service's list wants.
    const EntryPointData e7old = entry(7, 2, "entry seven v2");
    struct Case {
        const char* name;
        // Runs after the loop has put the default script in place, so a case states just what
        // differs from it. Unless changed, the user's answer and the start points are unset and
        // both calls throw.
        std::function<void(SuperCacheLoading&)> arrange;
        // As the cases below show: 5 when the whole list could be delivered, 0 when the service
        // gave the list but an entry is missing, 4 without a subscription, 6 when the service is
        // unreachable and the cache cannot fill the gap.
        std::int32_t code;
        std::vector<std::int32_t> delivered;
        std::vector<std::vector<std::int32_t>> asked; // getStartPoints calls
        const char* logLine;
    };
    const Case cases[] = {
        {"the service's list, both fetched",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = true;
             t.script.startPoints = std::list<AssetProjectData>{e7, e8};
         },
         5, {7, 8}, {{7, 8}}, "NetOK - Calling getEntryPointsFromGroup."},
        {"the service's list, both cached already",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = true;
             t.store(e7);
             t.store(e8);
         },
         5, {7, 8}, {}, "NetOK - No need to call getEntryPointsFromGroup."},
        {"one stale: asked for alone, the other from the cache",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = true;
             t.store(e7old);
             t.store(e8);
             t.script.startPoints = std::list<AssetProjectData>{e7};
         },
         5, {7, 8}, {{7}}, nullptr},
        {"an answer without data: the cached copy does not match",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = true;
             t.store(e7old);
             t.store(e8);
             // The record carries the wanted key but no bytes. The v2 copy in the cache has
             // another CRC than that key, so 7 is withheld rather than delivered old, and 8 alone
             // gives code 0.
             t.script.startPoints = std::list<AssetProjectData>{AssetProjectData{e7.key, {}, {}}};
         },
         0, {8}, {{7}}, nullptr},
        {"start points unreachable: the cache decides",
         [&](SuperCacheLoading& t) {
             // Start points stay unset, so the request for 7 throws. 8 is current in the cache and
             // is still delivered; 7 is nowhere, hence 0.
             t.script.userAnswer = true;
             t.store(e8);
         },
         0, {8}, {{7}}, "Caught "},
        {"no subscription",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = false;
             // A list saved earlier must not rescue this user: the service did answer, and its
             // refusal outranks the cache, unlike a service that cannot be reached.
             CSuperCache::saveUserEPs(42, ITime(1), {e7.key}, {{500, {7}}});
         },
         4, {}, {},
         "Unable to getUserEntryPoints from the network. This indicates that the user has no subscription."},
        {"service unreachable, nothing cached", [](SuperCacheLoading&) {}, 6, {}, {},
         "Could not find entry points for 42 in local cache."},
        {"service unreachable, the cache has them",
         [&](SuperCacheLoading& t) {
             // Saved as 8 then 7 on purpose: the delivery has to follow the order of the saved
             // list, not that of the oids.
             CSuperCache::saveUserEPs(42, ITime(1), {e8.key, e7.key}, {{500, {7, 8}}});
             t.store(e7);
             t.store(e8);
         },
         5, {8, 7}, {}, "LoadError - Calling loadUserEPs."},
        {"service unreachable, the cache has the list but not the data",
         [&](SuperCacheLoading& t) {
             // The list is there but 7 has no data. The result is 6, not 0 as in the cases where
             // the service supplied the list, although 8 is delivered all the same.
             CSuperCache::saveUserEPs(42, ITime(1), {e8.key, e7.key}, {{500, {7, 8}}});
             t.store(e8);
         },
         6, {8}, {}, nullptr},
        {"an empty list from the service: start point 0, nothing delivered",
         [&](SuperCacheLoading& t) {
             t.script.userAnswer = true;
             // The loop has already filled in 7 and 8, so both have to be emptied for the service
             // to say yes with nothing in it.
             t.script.userList.clear();
             t.script.userMap.clear();
         },
         5, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cached state and files both go, or an entry stored by one case would satisfy the next
        // and hide a missing request.
        CSuperCache::reset();
        std::filesystem::remove_all(folder());
        script = ServiceScript();
        script.userList = {e7.key, e8.key};
        script.userMap = {{500, {7, 8}}};
        c.arrange(*this);
        // Starts after arrange, so the lines checked below come from the load and not from storing
        // the entries.
        TWTest::LogCapture log;
        EntryPointList out;
        EXPECT_EQ(CSuperCache::LoadEntryPoints(42, out), c.code);
        std::vector<std::int32_t> delivered;
        for (const EntryPointData& e : out) {
            delivered.push_back(e.key.first);
            // Compares with the CRC in the delivered key, so data of one version cannot go out
            // under the key of another.
            EXPECT_TRUE(CSuperCache::crcMatches(e.data, static_cast<std::uint32_t>(e.key.second)));
        }
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(script.startPointsAsked, c.asked);
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine));
        }
        EXPECT_TRUE(log->contains("Leaving LoadEntryPoints."));
        // Whether the list is cached is separate from whether its data is: it must be found after
        // code 0, and after the code 6 where just the data of 7 was missing.
        ITime time(0);
        IntTripleList list;
        CurriculumMap map;
        // A user without a subscription loses the cached entry points.
        EXPECT_EQ(CSuperCache::loadUserEPs(42, time, list, map),
                  c.code != 4 && std::string(c.name) != "service unreachable, nothing cached");
    }
}

TEST_F(SuperCacheLoading, StaleEntries)
{
    const EntryPointData e7 = entry(7, 3, "entry seven");
    store(e7);
    const std::int32_t crc = e7.key.second;
    struct Case {
        const char* name;
        IntTriple wanted;
        bool stale;
    };
    // The cache holds version 3. With an equal CRC, a wanted version up to 3 is current and 4 is
    // stale; with another CRC the version no longer matters, so wanting version 1 is stale too.
    const Case cases[] = {
        {"same CRC, same version", {7, crc, 3}, false},
        {"same CRC, a higher version cached than wanted", {7, crc, 2}, false},
        {"same CRC, a newer version wanted", {7, crc, 4}, true},
        {"another CRC, whatever the version", {7, crc + 1, 1}, true},
        {"not cached", {9, crc, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWTest::LogCapture log;
        IntTripleList stale;
        EXPECT_EQ(CSuperCache::getEntryPointsOutOfDate({c.wanted}, stale), c.stale);
        // Checked in both directions: the line must appear for a stale entry and must be absent
        // for a current one.
        EXPECT_EQ(log->contains("Entry point out of date, must download new version for oid: " +
                                std::to_string(c.wanted.first)),
                  c.stale);
        if (!c.stale) {
            EXPECT_TRUE(log->contains("Entry point 7 has ver = 3, and CRC = 0x"));
        }
    }
}

TEST_F(SuperCacheLoading, AllCurricula)
{
    const EntryPointData e7 = entry(7, 3, "entry seven");
    store(e7);
    struct Case {
        const char* name;
        std::optional<CurriculumMap> answer;
        std::int32_t result;
        // Expected members of the curricula as oid, CRC, version. 7 is stored and shows its real
        // values; 8 is known from the map alone and so comes out as {8, 0, 0}.
        IntTripleList list;
        IntSet keysAfter;
    };
    // Keys are dropped just when the service names some curricula: {500} removes 600. An empty
    // answer is treated like an unreachable service and leaves both keys, so one bad reply cannot
    // wipe the cache.
    const Case cases[] = {
        {"keys the service lacks are dropped", CurriculumMap{{500, {7, 8}}}, 1,
         {{7, e7.key.second, 3}, {8, 0, 0}}, {500}},
        {"an empty answer", CurriculumMap{}, 0, {}, {500, 600}},
        {"service unreachable", std::nullopt, 0, {}, {500, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each case, since the first one removes 600 and the later ones expect to
        // start with both keys.
        CSuperCache::saveUserEPs(1, ITime(1), {{7, 0, 0}}, {{500, {7}}, {600, {9}}});
        script.curricula = c.answer;
        IntTripleList list;
        EXPECT_EQ(CSuperCache::GetAllCurriculum(list), c.result);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(script.curriculaAsked, (IntSet{500, 600}));
        IntSet keys;
        IntSet members;
        CSuperCache::getAllCurriculum(keys, members);
        EXPECT_EQ(keys, c.keysAfter);
    }
    // The last case left 500 and 600 cached, with members 7 and 9. 7 was stored at the start and 9
    // has to be fetched from the start points below, which makes the two entries expected.
    script.curricula = CurriculumMap{{500, {7}}, {600, {9}}};
    script.startPoints = std::list<AssetProjectData>{entry(9, 1, "entry nine")};
    EntryPointList all;
    EXPECT_TRUE(CSuperCache::LoadAllEntryPoints(all));
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(SuperCacheLoading, DeferredDefinitions)
{
    const Blob v2 = bytesOf("definition v2");
    const Blob v3 = bytesOf("definition v3");
    const std::uint32_t crc2 = CSuperCache::crc32(v2);
    const std::uint32_t crc3 = CSuperCache::crc32(v3);
    struct Case {
        const char* name;
        bool cached;
        bool isOnline;
        int answer;
        bool decode;
        // Null stands for the undecodable bytes. It matters just with answer 1, where the service
        // hands data out; the offline case sets that answer as well, so a wrongly made request
        // would show up.
        const Blob* served;
        bool loaded;
        const char* decodedText; // nullptr: nothing decoded
        std::uint32_t versionAfter; // 0: removed
        const char* logLine;
    };
    const Case cases[] = {
        {"online, the copy is current", true, true, 0, true, nullptr, true, "definition v2", 2,
         "Local copy is up to date."},
        {"online, new data is stored and decoded", true, true, 1, true, &v3, true, "definition v3", 3,
         "Loaded graph definition 20 from the network."},
        {"online, nothing new and nothing cached", false, true, 2, true, nullptr, false, nullptr, 0,
         "Could not load graph definition 20 from the network."},
        {"online, not found there: the cached copy", true, true, 2, true, nullptr, true, "definition v2", 2, nullptr},
        {"the service fails: the cached copy", true, true, 3, true, nullptr, true, "definition v2", 2, "Caught "},
        {"offline: the cached copy, the service not asked", true, false, 1, true, nullptr, true, "definition v2", 2,
         nullptr},
        {"without decoding (self-healing)", true, true, 0, false, nullptr, true, nullptr, 2, nullptr},
        {"undecodable data is removed", false, true, 1, true, nullptr, false, "undecodable", 0,
         "While reading 20 from disk cache, Caught "},
    };
    const Blob undecodable = bytesOf("undecodable");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so that cached alone decides whether there is a
        // copy to begin with.
        CSuperCache::removeDef(20);
        if (c.cached) {
            // Dependency 5 marks the cached copy, as 6 marks the service's data below; the set
            // that comes back tells which of the two was used.
            ASSERT_TRUE(CSuperCache::updateDef(20, crc2, 2, v2, {5}));
        }
        script = ServiceScript();
        script.definitionAnswer = c.answer;
        const Blob& served = c.served ? *c.served : undecodable;
        script.definitionData = served;
        // The CRC belongs to the bytes served, undecodable ones included, so that case fails in
        // the decoder and not because the CRC disagrees.
        script.definitionCrc = static_cast<std::int32_t>(c.served ? crc3 : CSuperCache::crc32(undecodable));
        script.definitionVersion = 3;
        script.definitionDependencies = {6};
        online = c.isOnline;
        decoded.clear();
        TWTest::LogCapture log;
        CountedPointer<IActivityGraphDefinition> definition;
        IntSet dependencies;
        EXPECT_EQ(CSuperCache::LoadDeferred(77, 20, definition, dependencies, c.decode), c.loaded);
        // Without decoding the load still reports success, but the pointer stays null: callers
        // must not take true to mean that there is a definition.
        EXPECT_EQ(definition != nullptr, c.loaded && c.decode);
        if (c.decodedText) {
            EXPECT_EQ(decoded, std::vector<std::string>{c.decodedText});
            EXPECT_EQ(decodedFor, 77);
        } else {
            EXPECT_TRUE(decoded.empty());
        }
        if (c.isOnline) {
            ASSERT_EQ(script.definitionAsked.size(), 1u);
            // The request carries the CRC and version of the cached copy, which lets the service
            // answer that it is current; with nothing cached it is {20, 0, 0}.
            EXPECT_EQ(script.definitionAsked[0],
                      (IntTriple{20, c.cached ? static_cast<std::int32_t>(crc2) : 0, c.cached ? 2 : 0}));
        } else {
            EXPECT_TRUE(script.definitionAsked.empty());
        }
        std::uint32_t crc = 0;
        // Starts at 0, the value versionAfter uses for an entry that is gone.
        std::uint32_t version = 0;
        IntSet ignored;
        CSuperCache::getDefInfo(20, crc, version, ignored);
        EXPECT_EQ(version, c.versionAfter);
        if (c.loaded) {
            EXPECT_EQ(dependencies, c.served ? IntSet{6} : IntSet{5});
        }
        if (c.logLine) {
            EXPECT_TRUE(log->contains(c.logLine));
        }
    }
    CSuperCache::Cleanup();
    CountedPointer<IActivityGraphDefinition> definition;
    IntSet dependencies;
    EXPECT_FALSE(CSuperCache::LoadDeferred(77, 20, definition, dependencies, true));
}

TEST_F(SuperCacheLoading, FromTheServiceItsFaultsAndTheCacheAfterIt)
{
    struct Case {
        const char* name;
        std::string faults;
        bool keepCache;
        bool killed;
        std::int32_t code;
        std::vector<std::int32_t> delivered;
    };
    const Case cases[] = {
        {"a fresh cache from the service", "", false, false, 5, {7, 8}},
        {"fewer start points than asked, nothing cached", "[Fault.Supervisor.getStartPoints]\nResult = 1\n", false,
         false, 0, {7}},
        {"start points failing: the cache decides", "[Fault.Supervisor.getStartPoints]\nException = 3079\n", true,
         false, 5, {7, 8}},
        {"the user's entry points failing: the cache decides", "[Fault.Supervisor.getUserEntryPoints]\nDrop = 1\n",
         true, false, 5, {7, 8}},
        {"the service killed, the cache has them", "", true, true, 5, {7, 8}},
        {"the service killed, nothing cached", "", false, true, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the cache a fresh load leaves, or from none.
        TearDown();
        SetUp();
        // The temporary folder is a member and outlives the TearDown and SetUp above, so the files
        // of the previous case have to be deleted by hand.
        std::filesystem::remove_all(folder());
        if (c.keepCache) {
            useStandin("");
            EntryPointList first;
            ASSERT_EQ(CSuperCache::LoadEntryPoints(4242, first), 5);
            // Forgets what the first load left in memory, so the load under test must find its
            // entries in the files.
            CSuperCache::reset();
            // Has to happen before the next useStandin: otherwise the old session would be
            // destroyed after the new one has started, and would shut down the network layer under
            // it.
            m_session.reset();
        }
        useStandin(c.faults);
        // Stopped after the session is up, because starting it needs a running peer for its port;
        // the load then meets a service that has gone away.
        if (c.killed)
            m_session->peer->stop();
        EntryPointList out;
        EXPECT_EQ(CSuperCache::LoadEntryPoints(4242, out), c.code);
        std::vector<std::int32_t> delivered;
        for (const EntryPointData& e : out) {
            delivered.push_back(e.key.first);
            // Reads the delivered bytes with the real reader, which shows that they form a graph
            // and not merely that the right oid arrived.
            const CountedPointer<AGNode> root = readStoredAGGraph(e.data, true);
            EXPECT_TRUE(root);
            releaseAGGraph(root);
        }
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(SuperCacheLoading, DeferredDefinitionOnlineThenOffline)
{
    useStandin("");
    struct Case {
        const char* name;
        bool isOnline;
        bool killed;
        bool decode;
        bool loaded;
        std::size_t asked; // getAGDefn requests so far
    };
    // The cases share one peer and one cache, so their order matters: the first fills the cache
    // that the others rely on, and the counts add up. The count stays at 3 once the client is
    // offline or the peer is stopped.
    const Case cases[] = {
        {"from the service", true, false, true, true, 1},
        {"the copy is current", true, false, true, true, 2},
        {"self-healing: no decoding", true, false, false, true, 3},
        {"offline: the cached copy", false, false, true, true, 3},
        {"the service killed: the cached copy", true, true, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        online = c.isOnline;
        // Comes last, as the peer is not started again. The client still believes it is online
        // here, so the load tries the service, fails and falls back to the cache.
        if (c.killed)
            m_session->peer->stop();
        CountedPointer<IActivityGraphDefinition> definition;
        IntSet dependencies;
        EXPECT_EQ(CSuperCache::LoadDeferred(4242, 20, definition, dependencies, c.decode), c.loaded);
        EXPECT_EQ(definition != nullptr, c.decode);
        if (definition) {
            EXPECT_EQ(definition->GetName(), "Deferred");
            // The definition carries the user passed to LoadDeferred, also when it is decoded from
            // the cached copy.
            EXPECT_EQ(definition->GetUserOid(), 4242);
            releaseAGDefinition(definition);
        }
        EXPECT_EQ(m_session->peer->countOf("Supervisor::getAGDefn"), c.asked);
    }
    // A definition nobody has.
    CountedPointer<IActivityGraphDefinition> definition;
    IntSet dependencies;
    // The peer is stopped by now and 99 was never cached, so neither source can supply it and the
    // load reports false instead of throwing.
    EXPECT_FALSE(CSuperCache::LoadDeferred(4242, 99, definition, dependencies, true));
}
