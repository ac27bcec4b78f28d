#pragma once
// The super cache: the process-wide cache of the curriculum data the "Supervisor"
// service hands out. Per user the entry points (start points of the curriculum, join
// nodes in stream form) with their curricula; per deferred activity graph its
// definition in stream form. Kept on disk between runs, checked against the service by
// version and CRC, shared with the members of the default local peer group, and read
// back from disk when neither the service nor a peer answers.
//
// Everything is static over one set of process-wide fields guarded by one recursive
// lock. The store has two forms behind ASuperCacheStore: the files of this folder's
// SuperCacheFiles.cpp (INI indexes and raw data files in "<root>/super/<host>_<port>")
// and an SQLite store (not built yet: asking for it falls back to the files).
#include "activity/IActivityGraphDefinition.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"
#include "net/LocalPeerGroup.h"
#include "services/IResSuper.h"
#include "wire/Endpoint.h"
#include "wire/IRequestConnection.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace TW {

class AConfigFile;
class ConfigFile;
class Request;

// One entry point or definition with its bytes; empty data carries only the triple.
using EntryPointData = AssetProjectData;
using EntryPointList = std::list<EntryPointData>;
using IntTripleList = std::list<IntTriple>;

// The store of the cache. "entry" means entry point. CRCs and versions are unsigned;
// the oid -1 makes every operation fail.
class ASuperCacheStore : public CountedBody {
public:
    virtual bool open() = 0;
    // Stores a definition whose version is higher than the stored one.
    virtual bool updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                           const IntSet& dependencies) = 0;
    // True when CRC and version are both non-zero (both 0 when missing).
    virtual bool getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                            bool noDependencies) = 0;
    // getDefInfo, the data and the CRC check; any failure removes the definition.
    virtual bool getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                        IntSet& dependencies) = 0;
    virtual bool removeDef(std::int32_t oid) = 0;
    virtual bool updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                          const IntSet& dependencies) = 0;
    virtual bool getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                       IntSet& dependencies) = 0;
    virtual bool getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                           bool noDependencies) = 0;
    virtual bool removeEp(std::int32_t oid) = 0;
    // Stores a user's entry points when they are newer than the cached ones.
    virtual void mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                              const CurriculumMap& map) = 0;
    virtual bool loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map) = 0;
    virtual void saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                             const CurriculumMap& map) = 0;
    virtual void storeUserCurriculum(std::int32_t user, std::int32_t startPoint, const ITime& time,
                                     const CurriculumMap& map) = 0;
    virtual void removeUserInfo(std::int32_t user) = 0;
    virtual void getAllCurriculum(IntSet& keys, IntSet& members) = 0;
    virtual void removeCurriculum(std::int32_t key) = 0;
    // Leaves the triple as it is for an unknown oid.
    virtual void getAvailEpInfo(std::int32_t oid, IntTriple& out) = 0;
    virtual void setAvailEpInfo(const IntTriple& triple) = 0;

    // Without dependencies.
    bool getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version);
    bool getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version);
};
using SuperCacheStorePtr = CountedPointer<ASuperCacheStore>;

// The file form: "version" (the compact integer 23), "schedule.dat" (entry points,
// curricula, users), "defs.dat" (definitions), "ep_<oid>.bin" and "ag_<oid>.bin" (the
// data exactly as received). Takes the cache lock for every operation.
class SuperCacheFileStore : public ASuperCacheStore {
public:
    static constexpr std::uint32_t kCacheVersion = 23;
    // Larger data files count as damaged (the request limit).
    static constexpr std::uint64_t kMaxDataFile = 33554432;

    explicit SuperCacheFileStore(const TWString& folder);
    ~SuperCacheFileStore() override;

    bool open() override;
    bool updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                   const IntSet& dependencies) override;
    bool getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                    bool noDependencies) override;
    bool getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                IntSet& dependencies) override;
    bool removeDef(std::int32_t oid) override;
    bool updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                  const IntSet& dependencies) override;
    bool getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
               IntSet& dependencies) override;
    bool getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                   bool noDependencies) override;
    bool removeEp(std::int32_t oid) override;
    void mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                      const CurriculumMap& map) override;
    bool loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map) override;
    void saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                     const CurriculumMap& map) override;
    void storeUserCurriculum(std::int32_t user, std::int32_t startPoint, const ITime& time,
                             const CurriculumMap& map) override;
    void removeUserInfo(std::int32_t user) override;
    void getAllCurriculum(IntSet& keys, IntSet& members) override;
    void removeCurriculum(std::int32_t key) override;
    void getAvailEpInfo(std::int32_t oid, IntTriple& out) override;
    void setAvailEpInfo(const IntTriple& triple) override;
    using ASuperCacheStore::getDefInfo;
    using ASuperCacheStore::getEpInfo;

    // Empties the folder (no link followed) unless "version" holds 23, then writes 23.
    bool purgeOldCaches();
    // Releases both INI files (written back when changed); every operation fails after.
    void close();
    const TWString& folder() const { return m_folder; }

    // Which index and data files an item kind uses.
    struct Kind;

private:
    bool update(const Kind& kind, std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                const IntSet& dependencies);
    bool info(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
              bool noDependencies);
    bool read(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
              IntSet& dependencies);
    bool remove(const Kind& kind, std::int32_t oid);
    TWString dataPath(const Kind& kind, std::int32_t oid) const;
    ConfigFile* index(const Kind& kind) const;
    void save(ConfigFile& file);

    TWString m_folder;
    std::unique_ptr<ConfigFile> m_schedule;
    std::unique_ptr<ConfigFile> m_defs;
    bool m_opened = false;
};

// The members of the default local peer group as the cache uses them; the program's
// form sits on a LocalPeerGroup, tests may wrap it.
class ISuperCachePeers {
public:
    virtual ~ISuperCachePeers() = default;
    virtual TWString interfaceName() = 0;
    virtual void members(std::vector<Endpoint>& out) = 0;
    virtual bool isMember(const Endpoint& member) = 0;
    // A connected connection to the member (the time-out in seconds, -1 the
    // connection's own), or null.
    virtual RequestConnectionPtr connect(const Endpoint& member, int timeout) = 0;
    virtual void invokeToMembersAsync(const Request& request) = 0;
    virtual void sync() = 0;
    virtual void addCallback(const TWString& command, PeerDispatchCallback callback) = 0;
    virtual void removeCallback(const TWString& command) = 0;
    // Becomes a user of the group (after the callbacks are in place) and stops being one.
    virtual void join() = 0;
    virtual void leave() = 0;
};

// The named local peer group with the cache's callbacks to come (joined by join()).
std::shared_ptr<ISuperCachePeers> makeLocalSuperCachePeers(const TWString& groupName);

// The six command names, in the order they are registered.
extern const char* const kSuperCacheCommands[6];

class CSuperCache {
public:
    // Loading's answers.
    enum : std::int32_t { Failed = 0, FromNet = 1, FromCache = 2, NoSubscription = 4, Loaded = 5, NotFound = 6 };

    CSuperCache() = delete;

    // --- Lifecycle ---
    // Chooses the store from [SuperCache] (no section: the files).
    static void Init(AConfigFile& config);
    static bool ensureInit();
    static void Cleanup();
    // The network start's setter: threshold 2·W and time-out W for W above 0.
    static void setPeerConnectionTimeout(int seconds);
    // Both at once (the network start's hook).
    static void setPeerLimits(int threshold, int timeout);
    static int peerThreshold();
    static int peerTimeout();
    // The cache root (empty: the session's cache folder) and the name server the folder
    // is named after (empty host: the configured one). For tools and tests.
    static void setLocation(const TWString& root, const Endpoint& nameServer);
    // Back to "not started" with nothing chosen (tests, tools).
    static void reset();
    static TWString cacheFolder();
    static SuperCacheStorePtr store();
    static Mutex& lock();

    // --- The store operations (false, 0 or nothing when the cache cannot start) ---
    static bool updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                          const IntSet& dependencies);
    static bool getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                           bool noDependencies = false);
    static bool getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data, IntSet& dependencies);
    static bool removeDef(std::int32_t oid);
    static bool updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                         const IntSet& dependencies);
    static bool getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data, IntSet& dependencies);
    static bool getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                          bool noDependencies = false);
    static bool removeEp(std::int32_t oid);
    static void mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list, const CurriculumMap& map);
    static bool loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map);
    static void saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list, const CurriculumMap& map);
    static void removeUserInfo(std::int32_t user);
    static void getAllCurriculum(IntSet& keys, IntSet& members);
    static void removeCurriculum(std::int32_t key);
    static void getAvailEpInfo(std::int32_t oid, IntTriple& out);

    // --- Helpers ---
    static bool readFromCacheFile(const TWString& path, Blob& data);
    static bool getCachedEP(const IntTriple& wanted, EntryPointData& out);
    // Changed = updated + added, with a new default start point in front.
    static bool diffEPLists(const IntTripleList& oldList, const IntTripleList& newList, IntTripleList& changed,
                            IntTripleList& removed, IntTripleList& updated, IntTripleList& added);
    static void parseOidList(const TWString& text, IntSet& out);
    static std::uint32_t crc32(const Blob& data);
    // Equal to the data's CRC-32 or to it with its bytes reversed.
    static bool crcMatches(const Blob& data, std::uint32_t crc);

    // --- Peer exchange ---
    using PeersFactory = std::function<std::shared_ptr<ISuperCachePeers>(const TWString& groupName)>;
    // Returns the factory installed before (install with ScopedInstall).
    static PeersFactory setPeersFactory(PeersFactory factory);
    static std::shared_ptr<ISuperCachePeers> peers();
    static void getEntryPointsFromGroup(IntTripleList wanted);
    static void getLatestDefFromGroup(std::int32_t oid);
    static void getLatestUserEPsFromGroup(std::int32_t user);
    static void informGroupOfNewDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version,
                                    const IntSet& dependencies);
    static void informGroupOfNewEP(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                                   const IntSet& dependencies);
    static void informGroupOfNewUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                        const CurriculumMap& map);
    // True for one of the six commands; the reply, where one is due, is written into the
    // request. Members only.
    static bool onPeerDispatchCallback(Request& request);
    // The same against a given member list (fuzzing, tests).
    static bool handlePeerRequest(Request& request, const std::vector<Endpoint>& members);

    // --- Loading ---
    using ServiceFactory = std::function<std::unique_ptr<ISupervisor>()>;
    static ServiceFactory setServiceFactory(ServiceFactory factory);
    // Reads a definition from its stream form for the user (throws on bad data); without
    // one, the gzip-compressed stream form's own reader.
    using DefinitionDecoder =
        std::function<CountedPointer<IActivityGraphDefinition>(std::int32_t userOid, const Blob& data)>;
    static DefinitionDecoder setDefinitionDecoder(DefinitionDecoder decoder);

    static std::int32_t LoadEntryPoints(std::int32_t user, EntryPointList& out);
    static std::int32_t GetEntryPointsForUser(std::int32_t user, IntTripleList& out);
    static bool getEntryPointsOutOfDate(const IntTripleList& wanted, IntTripleList& stale);
    static bool loadEPsFromCache(const IntTripleList& wanted, EntryPointList& out);
    static bool fetchStartPoints(const IntTripleList& wanted, EntryPointList& out);
    static bool GetEntryPointsFromNetThenCache(const IntTripleList& wanted, EntryPointList& out);
    static std::int32_t GetAllCurriculum(IntTripleList& out);
    static bool LoadAllEntryPoints(EntryPointList& out);
    static bool LoadDeferred(std::int32_t user, std::int32_t oid, CountedPointer<IActivityGraphDefinition>& definition,
                             IntSet& dependencies, bool decode);

private:
    static bool ensureInitLocked();
};

} // namespace TW
