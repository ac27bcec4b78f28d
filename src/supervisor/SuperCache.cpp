// The super cache's state, its start and end, and the store operations it forwards.
#include "supervisor/SuperCache.h"

#include "supervisor/SQLiteSuperCache.h"

#include "distribution/ProjectService.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <map>

namespace TW {

// Holds the one process-wide cache state and moves it from not started, through started, to shut
// down. Configuration only records choices; the first operation that needs the store opens it,
// either as SQLite or as files, and then joins the default local peer group. Later operations
// fetch the store pointer under the lock and forward to it. Cleanup leaves the group, closes the
// store and blocks any restart until a reset. Two helpers work above the store: one checks a
// cached entry point against a wanted CRC and version, the other compares two entry point lists.
const char* const kSuperCacheCommands[6] = {"UserEPUpdateRequest2",     "UserEPUpdateNotify2",
                                            "EntryPointsUpdateRequest", "EntryPointUpdateNotify",
                                            "DefinitionUpdateRequest",  "DefinitionUpdateNotify"};

namespace {

constexpr const char* kCacheLogClass = "CSuperCache";

// The default local peer group with one user: the super cache.
class LocalSuperCachePeers : public ISuperCachePeers {
public:
    explicit LocalSuperCachePeers(LocalPeerGroupPtr group) : m_group(std::move(group)) {}
    // Leaves on destruction too, so a join is balanced even when the owner never called leave().
    ~LocalSuperCachePeers() override { leave(); }

    TWString interfaceName() override { return m_group->getName(); }
    void members(std::vector<Endpoint>& out) override { m_group->getMembers(out); }
    bool isMember(const Endpoint& member) override { return m_group->isMember(member); }
    RequestConnectionPtr connect(const Endpoint& member, int timeout) override
    {
        const ConnectionPtr connection = ConnectionManager::currentConnection(member, true, timeout);
        // Gives null for a missing or unconnected connection, so callers need only one test.
        if (!connection || !connection->connected())
            return RequestConnectionPtr();
        return RequestConnectionPtr(connection);
    }
    void invokeToMembersAsync(const Request& request) override { m_group->invokeToGroupMembersAsync(request); }
    void sync() override
    {
        // A failed sync is logged and swallowed, so the caller carries on.
        try {
            m_group->sync();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", kCacheLogClass, "sync", "Sync threw " << e);
        }
    }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_group->addDispatchCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_group->removeDispatchCallback(command); }
    void join() override
    {
        // The flag keeps addUser and removeUser paired: repeated joins or leaves count this object
        // as a user of the group at most once.
        if (!m_joined) {
            m_joined = true;
            m_group->addUser();
        }
    }
    void leave() override
    {
        if (m_joined) {
            m_joined = false;
            m_group->removeUser();
        }
    }

private:
    LocalPeerGroupPtr m_group;
    bool m_joined = false;
};

struct SuperCacheState {
    // Must be recursive: reset() calls Cleanup() and getCachedEP() calls store() while already
    // holding it.
    Mutex lock;
    bool initialised = false;
    // Set by Cleanup() and cleared only by reset(); while true, a late operation cannot reopen the
    // store.
    bool shutDown = false;
    bool useSQLite = false;
    // Non-null whenever useSQLite is true; the start dereferences it without a test, so change the
    // two together.
    CountedPointer<SQLiteDBConfig> dbConfig;
    SuperCacheStorePtr store;
    TWString root;
    Endpoint nameServer;
    TWString folder;
    std::shared_ptr<ISuperCachePeers> peers;
    int threshold = 20;
    int timeout = -1;
    CSuperCache::PeersFactory peersFactory;
};

SuperCacheState& cacheState()
{
    // Built on first use, so code running during static initialisation can already reach the
    // state.
    static SuperCacheState state;
    return state;
}

} // namespace

std::shared_ptr<ISuperCachePeers> makeLocalSuperCachePeers(const TWString& groupName)
{
    return std::make_shared<LocalSuperCachePeers>(LocalPeerGroup::findOrCreate(groupName));
}

Mutex& CSuperCache::lock()
{
    return cacheState().lock;
}

void CSuperCache::Init(AConfigFile& config)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // Cleared first, so that a missing section or a type other than "sql" leaves the file store
    // chosen.
    s.useSQLite = false;
    ConfigNameSet sections;
    config.getSections(sections);
    if (sections.count("SuperCache") == 0)
        return;
    // A [SuperCache] section without a type counts as "sql", so the section's mere presence
    // selects SQLite.
    const TWString type = config.getValue("SuperCache", "type", IVariant("sql")).toString();
    if (type != "sql")
        return;
    CountedPointer<VDictionary> section = config.getSection("SuperCache");
    s.dbConfig = makeCounted<SQLiteDBConfig>(section ? *section : VDictionary());
    if (s.dbConfig->m_name.empty())
        s.dbConfig->m_name = "super";
    s.useSQLite = true;
}

void CSuperCache::chooseDatabase(const CountedPointer<SQLiteDBConfig>& config)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // A null configuration selects the files. Like the other setters, this does not touch a store
    // that is already open; the choice is read at the next start.
    s.useSQLite = static_cast<bool>(config);
    s.dbConfig = config;
}

void CSuperCache::setLocation(const TWString& root, const Endpoint& nameServer)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    s.root = root;
    s.nameServer = nameServer;
}

TWString CSuperCache::cacheFolder()
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // Reads the folder without starting the cache. Only the file branch of the start fills it in,
    // so it stays empty for a first start with SQLite.
    return s.folder;
}

SuperCacheStorePtr CSuperCache::store()
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // Returns a counted pointer, which keeps the store object alive for the caller after the lock
    // is released, even if Cleanup() drops the state's own pointer meanwhile.
    return ensureInitLocked() ? s.store : SuperCacheStorePtr();
}

bool CSuperCache::ensureInit()
{
    MutexLock hold(lock());
    return ensureInitLocked();
}

// The caller must hold the lock. A failed open leaves the initialised flag false, so the next
// operation tries the whole start again.
bool CSuperCache::ensureInitLocked()
{
    SuperCacheState& s = cacheState();
    if (s.initialised)
        return true;
    if (s.shutDown)
        return false;
    const TWString root = s.root.empty() ? localCacheFolder() : s.root;
    if (s.useSQLite) {
        // The default path is written into the shared configuration object, so later starts with
        // the same object keep it even if the root has changed.
        if (s.dbConfig->m_fileName.empty())
            s.dbConfig->m_fileName = root + "/super.db";
        auto database = makeCounted<SQLiteSuperCacheStore>(s.dbConfig);
        if (!database->open())
            return false;
        s.store = database;
        // Set before joining the group, so a call that re-enters on this thread during the join
        // finds the cache started instead of opening a second store.
        s.initialised = true;
        joinPeerGroupLocked();
        return true;
    }
    Endpoint nameServer = s.nameServer;
    // An explicit location wins; only an empty host falls back to the configured name server.
    if (nameServer.host().empty())
        NetApp::getNameServerEndpoint(nameServer);
    TWString folder;
    // The 24 spare characters cover the fixed text and the port: "/super/" and "_" take 8 and a
    // port at most 5, 13 in all. Root "/data", host "ns" and port 80 give "/data/super/ns_80", so
    // each server gets its own cache folder.
    folder.sprintf(root.size() + nameServer.host().size() + 24, "%s/super/%s_%hu", root.c_str(),
                   nameServer.host().c_str(), nameServer.port());
    s.folder = folder;
    auto files = makeCounted<SuperCacheFileStore>(folder);
    if (!files->open())
        return false;
    s.store = files;
    s.initialised = true;
    joinPeerGroupLocked();
    return s.initialised;
}

void CSuperCache::joinPeerGroupLocked()
{
    SuperCacheState& s = cacheState();
    // Without a default group the peers stay null and the cache works alone, so users of peers()
    // must test for null.
    if (!s.peers) {
        const TWString group = LocalPeerGroup::getDefaultGroup();
        if (!group.empty()) {
            s.peers = s.peersFactory ? s.peersFactory(group) : makeLocalSuperCachePeers(group);
            if (s.peers) {
                // The callbacks go in before join(), so that no command arrives for a member that
                // cannot answer it yet.
                for (const char* command : kSuperCacheCommands)
                    s.peers->addCallback(command, &CSuperCache::onPeerDispatchCallback);
                s.peers->join();
            }
        }
    }
}

void CSuperCache::Cleanup()
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    try {
        if (s.peers) {
            // Undoes the start in reverse: callbacks first, then the membership, then the store,
            // so peer commands stop being dispatched here before the store closes.
            for (const char* command : kSuperCacheCommands)
                s.peers->removeCallback(command);
            s.peers->leave();
            s.peers.reset();
        }
        // close() is not part of the store interface, hence the casts; with a null store both give
        // null and nothing is closed.
        if (auto* files = dynamic_cast<SuperCacheFileStore*>(s.store.get()))
            files->close();
        if (auto* database = dynamic_cast<SQLiteSuperCacheStore*>(s.store.get()))
            database->close();
        s.store = nullptr;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Supervisor", kCacheLogClass, "Cleanup", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Critical, "Supervisor", kCacheLogClass, "Cleanup", "Caught unknown exception!");
    }
    // Placed after the handlers, so the cache ends up shut down even when a step above threw.
    s.initialised = false;
    s.shutDown = true;
}

void CSuperCache::reset()
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    Cleanup();
    // Undoes the block set by Cleanup(), so the next operation may start the cache again. The
    // location and the peers factory keep their values.
    s.shutDown = false;
    s.useSQLite = false;
    s.dbConfig = nullptr;
    s.folder.clear();
    // These two repeat the initial values in SuperCacheState; keep them in step.
    s.threshold = 20;
    s.timeout = -1;
}

void CSuperCache::setPeerConnectionTimeout(int seconds)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // Zero or a negative value leaves both limits as they are; 10 gives a time-out of 10 and a
    // threshold of 20.
    if (seconds > 0) {
        s.threshold = 2 * seconds;
        s.timeout = seconds;
    }
}

void CSuperCache::setPeerLimits(int threshold, int timeout)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    s.threshold = threshold;
    s.timeout = timeout;
}

int CSuperCache::peerThreshold()
{
    MutexLock hold(lock());
    return cacheState().threshold;
}

int CSuperCache::peerTimeout()
{
    MutexLock hold(lock());
    return cacheState().timeout;
}

CSuperCache::PeersFactory CSuperCache::setPeersFactory(PeersFactory factory)
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // After the swap the parameter holds the previous factory, which is returned so the caller can
    // put it back. Peers that already exist are not replaced.
    std::swap(s.peersFactory, factory);
    return factory;
}

std::shared_ptr<ISuperCachePeers> CSuperCache::peers()
{
    SuperCacheState& s = cacheState();
    MutexLock hold(s.lock);
    // Asking for the peers starts the cache, because the group is joined only as part of the
    // start.
    if (!ensureInitLocked())
        return nullptr;
    return s.peers;
}

std::uint32_t CSuperCache::crc32(const Blob& data) { return crc32Of(data); }

bool CSuperCache::crcMatches(const Blob& data, std::uint32_t crc) { return crc32MatchesEitherOrder(data, crc); }

// --- Forwarding: each starts the cache first and fails when it cannot ---

bool CSuperCache::updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                            const IntSet& dependencies)
{
    // The state lock is held only inside store(), not during the operation itself. The same
    // pattern serves the forwarders below; when the store is null, their output parameters stay
    // untouched.
    const SuperCacheStorePtr s = store();
    return s && s->updateDef(oid, crc, version, data, dependencies);
}

bool CSuperCache::getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                             bool noDependencies)
{
    const SuperCacheStorePtr s = store();
    return s && s->getDefInfo(oid, crc, version, dependencies, noDependencies);
}

bool CSuperCache::getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                         IntSet& dependencies)
{
    const SuperCacheStorePtr s = store();
    return s && s->getDef(oid, crc, version, data, dependencies);
}

bool CSuperCache::removeDef(std::int32_t oid)
{
    const SuperCacheStorePtr s = store();
    return s && s->removeDef(oid);
}

bool CSuperCache::updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                           const IntSet& dependencies)
{
    const SuperCacheStorePtr s = store();
    return s && s->updateEp(oid, crc, version, data, dependencies);
}

bool CSuperCache::getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                        IntSet& dependencies)
{
    const SuperCacheStorePtr s = store();
    return s && s->getEp(oid, crc, version, data, dependencies);
}

bool CSuperCache::getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, IntSet& dependencies,
                            bool noDependencies)
{
    const SuperCacheStorePtr s = store();
    return s && s->getEpInfo(oid, crc, version, dependencies, noDependencies);
}

bool CSuperCache::removeEp(std::int32_t oid)
{
    const SuperCacheStorePtr s = store();
    return s && s->removeEp(oid);
}

void CSuperCache::mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                               const CurriculumMap& map)
{
    if (const SuperCacheStorePtr s = store())
        s->mergeUserEPs(user, time, list, map);
}

bool CSuperCache::loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map)
{
    const SuperCacheStorePtr s = store();
    return s && s->loadUserEPs(user, time, list, map);
}

void CSuperCache::saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                              const CurriculumMap& map)
{
    if (const SuperCacheStorePtr s = store())
        s->saveUserEPs(user, time, list, map);
}

void CSuperCache::removeUserInfo(std::int32_t user)
{
    if (const SuperCacheStorePtr s = store())
        s->removeUserInfo(user);
}

void CSuperCache::getAllCurriculum(IntSet& keys, IntSet& members)
{
    if (const SuperCacheStorePtr s = store())
        s->getAllCurriculum(keys, members);
}

void CSuperCache::removeCurriculum(std::int32_t key)
{
    if (const SuperCacheStorePtr s = store())
        s->removeCurriculum(key);
}

void CSuperCache::getAvailEpInfo(std::int32_t oid, IntTriple& out)
{
    if (const SuperCacheStorePtr s = store())
        s->getAvailEpInfo(oid, out);
}

bool CSuperCache::getCachedEP(const IntTriple& wanted, EntryPointData& out)
{
    // Held over the read and the possible removal, so another thread using this lock cannot store
    // a newer entry between them and have it deleted.
    MutexLock hold(lock());
    const SuperCacheStorePtr s = store();
    if (!s || wanted.first == -1)
        return false;
    std::uint32_t crc = 0;
    std::uint32_t version = 0;
    Blob data;
    IntSet dependencies;
    if (!s->getEp(wanted.first, crc, version, data, dependencies))
        return false;
    const auto wantedCrc = static_cast<std::uint32_t>(wanted.second);
    const auto wantedVersion = static_cast<std::uint32_t>(wanted.third);
    // A zero in the wanted triple means "any". Wanted {5, 0, 3} accepts oid 5 at version 3 with
    // whatever CRC; if version 2 is stored, the entry is removed and the call fails, so the
    // outdated copy is not offered again.
    if ((wantedCrc != 0 && wantedCrc != crc) || (wantedVersion != 0 && wantedVersion != version)) {
        s->removeEp(wanted.first);
        return false;
    }
    // The key carries the stored CRC and version, so a caller that asked with zeros learns what it
    // actually received.
    out.key = IntTriple{wanted.first, static_cast<std::int32_t>(crc), static_cast<std::int32_t>(version)};
    out.data = std::move(data);
    out.dependencies = std::move(dependencies);
    return true;
}

bool CSuperCache::diffEPLists(const IntTripleList& oldList, const IntTripleList& newList, IntTripleList& changed,
                              IntTripleList& removed, IntTripleList& updated, IntTripleList& added)
{
    // Keyed by unsigned oid. Entries are erased as old ones match them, so what remains at the end
    // is new. If an oid occurs twice in the new list, the last one wins.
    std::map<std::uint32_t, IntTriple> index;
    for (const IntTriple& triple : newList)
        index[static_cast<std::uint32_t>(triple.first)] = triple;
    for (const IntTriple& old : oldList) {
        const auto found = index.find(static_cast<std::uint32_t>(old.first));
        if (found == index.end()) {
            removed.push_back(old);
            continue;
        }
        // Versions compare as unsigned, so one that is negative as a signed integer still counts
        // as high. Only a higher version is an update; a differing CRC alone is not.
        if (static_cast<std::uint32_t>(found->second.third) > static_cast<std::uint32_t>(old.third)) {
            changed.push_back(found->second);
            updated.push_back(found->second);
        }
        index.erase(found);
    }
    const std::int32_t oldFirst = oldList.empty() ? 0 : oldList.front().first;
    const std::int32_t newFirst = newList.empty() ? 0 : newList.front().first;
    // The first entry is the default start point, so a new one goes in front even if its version
    // did not rise. Example with oid and version: old 7 v1, 8 v2 and new 9 v1, 8 v3 give removed
    // 7, updated 8 and changed 9, 8.
    if (oldFirst != newFirst && !newList.empty()) {
        changed.push_front(newList.front());
        // Keeps the loop below from appending the same entry again; a new default start point is
        // therefore reported in changed but not in added.
        index.erase(static_cast<std::uint32_t>(newFirst));
    }
    for (const auto& [oid, triple] : index) {
        changed.push_back(triple);
        added.push_back(triple);
    }
    // Removals alone give false, so a caller that cares about them must look at the removed list
    // itself.
    return !changed.empty();
}

} // namespace TW
