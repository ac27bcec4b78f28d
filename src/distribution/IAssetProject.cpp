/*
 * Loads asset projects by name: it finds their oids, takes newer data from peers or the project
 * service, falls back on the local store, and unpacks the data into descriptions or, for the root
 * project "/", into the list of names and oids. A registry shared by the static methods holds the
 * store, the peers, the project objects and the name tables under one lock. isInitialized opens
 * the store and joins the peers on demand. Load first checks the root project, which itself goes
 * through Load, and a flag in the registry ends that circle. After Cleanup nothing initialises
 * again until restart.
 */
#include "distribution/IAssetProject.h"

#include "assets/IAssetDesc.h"
#include "distribution/FileAssetProjectStore.h"
#include "distribution/ProjectPeers.h"
#include "distribution/ProjectService.h"
#include "distribution/SQLiteAssetProjectStore.h"
#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/GzipStorage.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "foundation/ThreadFixupMap.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <exception>
#include <list>
#include <map>
#include <vector>

namespace TW {

namespace {

constexpr const char* kRootProject = "/";

// A thread that holds the lock may take it again, as when initialize calls isInitialized or Load
// calls getProject, so the lock has to stay re-entrant.
struct ProjectRegistry {
    Mutex lock;
    std::map<TWString, CountedPointer<IAssetProject>> projects;
    AssetProjectTables tables;
    // Set while the root project still has to be compared with the service. A check clears it on
    // starting and sets it again if the root does not load.
    bool checkNeeded = true;
    CountedPointer<AssetProjectStore> store;
    bool initialised = false;
    // Stops isInitialized from making a new store after Cleanup, when late callers may still come
    // in.
    bool cleanedUp = false;
    std::shared_ptr<IProjectPeers> peers;
    IAssetProject::PeersFactory peersFactory;
};

ProjectRegistry& registry()
{
    // Not destroyed at exit, so code that still runs during shutdown finds a live lock.
    static NeverDestroyed<ProjectRegistry> r;
    return *r;
}

const char* const kProjectCommands[] = {kProjectUpdateRequest, kProjectUpdateNotify, kProjectUpdateRootRequest,
                                        kProjectUpdateRootNotify};

// Under the projects lock.
void leavePeersLocked(ProjectRegistry& r)
{
    // Without peers there is nothing to undo, so Cleanup and restart may be called repeatedly and
    // in any state.
    if (!r.peers)
        return;
    for (const char* command : kProjectCommands)
        r.peers->removeCallback(command);
    r.peers->leave();
    r.peers = nullptr;
}

// The caller gets its own share of the peers and can use them without the registry lock. They stay
// alive even if Cleanup drops the registry's share meanwhile.
std::shared_ptr<IProjectPeers> heldPeers()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    return r.peers;
}

Endpoint ownNameServer()
{
    Endpoint nameServer;
    NetApp::getNameServerEndpoint(nameServer);
    return nameServer;
}

// Under the projects lock.
void resetTablesLocked(ProjectRegistry& r)
{
    r.checkNeeded = true;
    // Objects that callers still hold live on but are no longer the registered ones: the next
    // getProject for the name makes a new object, which is not loaded.
    r.projects.clear();
    r.tables.namesByOid.clear();
    r.tables.oidsByName.clear();
}

CountedPointer<AssetProjectStore> makeSQLiteStore(const TWString& name, const TWString& file,
                                                  std::vector<TWString> pragmas = {})
{
    return CountedPointer<AssetProjectStore>(
        makeCounted<SQLiteAssetProjectStore>(makeCounted<SQLiteDBConfig>(name, file, std::move(pragmas))));
}

std::uint32_t unsignedOid(std::int32_t oid)
{
    return static_cast<std::uint32_t>(oid);
}

// Project data is a gzip stream holding one request; its uncompressed size may not
// pass the message limit, checked before a buffer is made.
Request unpackProjectData(const Blob& data)
{
    MemStorage packed(std::string(data.begin(), data.end()), false);
    // Reads through a pointer to packed, which therefore has to outlive it; the order of the two
    // declarations sees to that.
    GzipStorage gunzip(&packed);
    // Asks for one byte more than the limit. An answer of at most the limit is then the full size,
    // while limit + 1 shows that the data is too large without unpacking the rest.
    const std::uint64_t ready = gunzip.Read(std::uint64_t(Request::MaxMessageSize) + 1);
    if (ready > Request::MaxMessageSize)
        throw IException(NetError::MalformedMessage, "Project data larger than the message limit");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ready));
    if (ready != 0)
        gunzip.read(bytes.data(), bytes.size());
    Request request;
    request.setFromBuffer(std::move(bytes));
    return request;
}

} // namespace

IAssetProject::IAssetProject(const TWString& name) : m_name(name)
{
    if (!isInitialized())
        throw IException(kUnableToInitialize, "Unable to initialize IAssetProject.");
}

// Has to come before anything that calls isInitialized, because a store is opened only while the
// initialised flag is clear. Type "sql" in either case, also the default, selects SQLite; another
// value selects plain files. The database name and file fall back to "project" and "project.db" in
// the local cache folder.
bool IAssetProject::initialize(AConfigFile& config)
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    const TWString type = config.getValue("AssetProject", "type", IVariant("sql")).toString();
    const CountedPointer<VDictionary> section = config.getSection("AssetProject");
    SQLiteDBConfig settings(section ? *section : VDictionary());
    if (settings.m_name.empty())
        settings.m_name = "project";
    if (settings.m_fileName.empty())
        settings.m_fileName = localCacheFolder() + "/project.db";
    if (type.equalsNoCase("sql"))
        r.store = makeSQLiteStore(settings.m_name, settings.m_fileName, settings.m_pragmas);
    else
        r.store = CountedPointer<AssetProjectStore>(makeCounted<FileAssetProjectStore>(localCacheFolder()));
    return isInitialized();
}

bool IAssetProject::isInitialized()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    if (!r.initialised && !r.cleanedUp) {
        // A store chosen by initialize is kept; this default serves programs that never called it.
        if (!r.store)
            r.store = makeSQLiteStore("project", localCacheFolder() + "/project.db");
        // The outcome is dropped, so being initialised means that opening was tried, not that the
        // store is usable.
        static_cast<void>(r.store->open());
        r.initialised = true;
    }
    // Tried again on later calls while there are no peers, so a group that gets its name after
    // start-up is still joined. A failed join does not change the answer.
    if (r.initialised && !r.peers) {
        const TWString groupName = LocalPeerGroup::getDefaultGroup();
        if (!groupName.empty()) {
            r.peers = r.peersFactory ? r.peersFactory(groupName) : joinLocalProjectPeers(groupName);
            if (r.peers)
                for (const char* command : kProjectCommands)
                    r.peers->addCallback(command, &IAssetProject::onPeerDispatchCallback);
        }
    }
    return r.initialised;
}

// The flags are set after the catch blocks, so that even a failure while leaving the peers or
// dropping the store ends in the cleaned-up state.
void IAssetProject::Cleanup()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    try {
        leavePeersLocked(r);
        r.store = nullptr;
        resetTablesLocked(r);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Res", "IAssetProject", "Cleanup", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Critical, "Res", "IAssetProject", "Cleanup", "Caught unknown exception!");
    }
    r.initialised = false;
    r.cleanedUp = true;
}

// Returns the registry to its first state, except that the peers factory stays. The next
// isInitialized then makes the default store, unless initialize chooses one before.
void IAssetProject::restart()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    leavePeersLocked(r);
    r.store = nullptr;
    resetTablesLocked(r);
    r.initialised = false;
    r.cleanedUp = false;
}

// The counted pointer keeps the store alive for the caller after Cleanup or restart has let go of
// it.
CountedPointer<AssetProjectStore> IAssetProject::store()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    return r.store;
}

// A copy, which later loads do not change.
AssetProjectTables IAssetProject::tables()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    return r.tables;
}

CountedPointer<IAssetProject> IAssetProject::getProject(const TWString& name)
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    auto found = r.projects.find(name);
    if (found != r.projects.end())
        return found->second;
    // The constructor throws when the registry cannot be initialised, and nothing has been
    // registered by then. Lookup and insertion share one lock, so two threads cannot make two
    // objects for one name.
    auto project = makeCounted<IAssetProject>(name);
    r.projects.emplace(name, project);
    return project;
}

// Looks in the tables in memory alone. An oid that is known only to the store is not found until
// the root list is loaded or the service has named it.
bool IAssetProject::getProjectName(std::int32_t oid, TWString& name)
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    const auto found = r.tables.namesByOid.find(oid);
    if (found == r.tables.namesByOid.end())
        return false;
    name = found->second;
    return true;
}

bool IAssetProject::isProjectLoaded(const TWString& name)
{
    CountedPointer<IAssetProject> project;
    {
        ProjectRegistry& r = registry();
        MutexLock hold(r.lock);
        const auto found = r.projects.find(name);
        if (found == r.projects.end())
            return false;
        // The pointer is taken out so that the registry lock is free before the project's own lock
        // is taken in isLoaded.
        project = found->second;
    }
    return project->isLoaded();
}

bool IAssetProject::isProjectLoaded(std::int32_t oid)
{
    TWString name;
    return getProjectName(oid, name) && isProjectLoaded(name);
}

bool IAssetProject::resetProjects()
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    resetTablesLocked(r);
    return true;
}

bool IAssetProject::isLoaded()
{
    MutexLock hold(m_lock);
    return m_loaded;
}

bool IAssetProject::load()
{
    if (isLoaded())
        return true;
    // The project's lock must not be held here. Load takes the registry lock and then, in
    // setLoaded, the project's lock; holding them in the opposite order could leave two threads
    // waiting for each other.
    const bool loaded = Load({m_name}, false);
    MutexLock hold(m_lock);
    m_loaded = loaded;
    return loaded;
}

void IAssetProject::setLoaded()
{
    MutexLock hold(m_lock);
    m_loaded = true;
}

// Adds to what out already holds, so a caller can gather the dependencies of several projects.
// setDependencies replaces the set instead.
void IAssetProject::getDependencies(ProjectOidSet& out)
{
    MutexLock hold(m_lock);
    out.insert(m_dependencies.begin(), m_dependencies.end());
}

void IAssetProject::setDependencies(const ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    m_dependencies = dependencies;
}

void IAssetProject::readProjectList(const Blob& data, std::map<TWString, std::int32_t>& list)
{
    Request request = unpackProjectData(data);
    list.clear();
    request >> list;
}

void IAssetProject::readDescriptions(const Blob& data, std::vector<CountedPointer<IAssetDesc>>& out)
{
    Request request = unpackProjectData(data);
    IAssetDesc::readList(request, out);
}

// Answers whether a check is still needed: true when the root project failed to load, false when
// it loaded, when an earlier check was enough, or before initialisation.
bool IAssetProject::checkForNewProjectLists()
{
    ProjectRegistry& r = registry();
    CountedPointer<AssetProjectStore> projectStore;
    {
        MutexLock hold(r.lock);
        if (!r.checkNeeded || !r.initialised)
            return false;
        // Cleared before the work begins. Loading the root further down calls Load, which calls
        // this method again, and that inner call has to return at once.
        r.checkNeeded = false;
        projectStore = r.store;
    }
    std::int32_t oid = 0;
    // Whether the learner was told why the service did not answer (its server cannot be reached).
    bool told = false;
    try {
        oid = makeProjectService()->getProjectOid(kRootProject);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Info, "Res", "IAssetProject", "checkForNewProjectLists",
               "Caught " << e << ", while trying to getProjectOid('/').");
        told = e.toldToLearner();
        oid = 0;
    } catch (...) {
        TW_LOG(LogLevel::Error, "Res", "IAssetProject", "checkForNewProjectLists",
               "Caught unknown exception, while trying to getProjectOid('/').");
        oid = 0;
    }
    const bool fromService = oid != 0;
    if (oid == 0) {
        if (told)
            TW_LOG_DETAIL(LogLevel::Warning, "Res", "IAssetProject", "checkForNewProjectLists",
                          "Unable to get root project from network. Try the peers, and arbitrate.");
        else
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "checkForNewProjectLists",
                   "Unable to get root project from network. Try the peers, and arbitrate.");
        // Without a group this gives back the stored root oid. It then equals storedOid below, so
        // the cache survives when the service cannot be reached.
        getNewRootProjOidFromGroup(oid);
    }
    std::int32_t storedOid = 0;
    if (!projectStore->getProjectOid(kRootProject, storedOid))
        storedOid = 0;
    // A different root oid means another project list, so the stored projects are dropped as a
    // whole. With nothing stored there is nothing to clear. The root's oid is not saved here; Load
    // looks it up again.
    if (oid != 0 && oid != storedOid) {
        if (storedOid != 0 && isInitialized()) {
            MutexLock hold(r.lock);
            projectStore->clear();
        }
        // An oid learned from the peers is not announced back to them.
        if (fromService)
            notifyNewRootProject(oid);
    }
    // Sets the flag again so that a later Load repeats the check instead of going on without a
    // root list.
    if (!getProject(kRootProject)->load()) {
        MutexLock hold(r.lock);
        r.checkNeeded = true;
    }
    MutexLock hold(r.lock);
    return r.checkNeeded;
}

// Resolves names to oids from the store, the peers and then the service, asks the service for
// projects newer than the stored ones, and registers what was received or cached. One project that
// fails makes the answer false, but the others are still loaded. With requireNetwork, being
// offline or a service call that throws ends the load early with false, where it would otherwise
// go on from the cache.
bool IAssetProject::Load(const std::set<TWString>& names, bool requireNetwork)
{
    if (!isInitialized() || names.empty())
        return false;
    checkForNewProjectLists();
    ProjectRegistry& r = registry();
    const CountedPointer<AssetProjectStore> projectStore = store();
    if (!projectStore)
        return false;

    std::map<TWString, std::int32_t> work;
    std::set<std::int32_t> wanted;
    std::vector<TWString> unknown;
    for (const TWString& name : names) {
        if (isProjectLoaded(name))
            continue;
        std::int32_t oid = 0;
        if (projectStore->getProjectOid(name, oid)) {
            work[name] = oid;
            wanted.insert(oid);
        } else {
            unknown.push_back(name);
            // A single 0 in the set stands for the names without an oid. It also keeps the set
            // from being empty, which would end the load as if everything were loaded.
            wanted.insert(0);
        }
    }
    if (wanted.empty())
        return true;

    // Comes before the lookups below, because the peers may bring oids and project data into the
    // store. Names unknown so far are therefore looked up again, and the versions sent to the
    // service are read after this.
    getLatestProjectFromGroup(wanted);
    std::set<TWString> stillUnknown;
    for (const TWString& name : unknown) {
        if (isProjectLoaded(name))
            continue;
        std::int32_t oid = 0;
        if (projectStore->getProjectOid(name, oid))
            work[name] = oid;
        else
            stillUnknown.insert(name);
    }
    if (!stillUnknown.empty()) {
        std::map<TWString, std::int32_t> oids;
        bool answered = false;
        try {
            makeProjectService()->getProjectOids(stillUnknown, oids);
            answered = true;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "Load",
                   e << " caught while trying to get project oids from network.");
        } catch (...) {
            TW_LOG(LogLevel::Error, "Res", "IAssetProject", "Load",
                   "Unknown exception while trying to get project oids from network.");
        }
        if (!answered && requireNetwork)
            return false;
        if (answered) {
            // If the root was asked for and has no oid, the whole load fails here, even for other
            // names that were resolved.
            if (stillUnknown.count(kRootProject) != 0) {
                const auto root = oids.find(kRootProject);
                if (root == oids.end() || root->second == 0) {
                    TW_LOG(LogLevel::Error, "Res", "IAssetProject", "Load",
                           "Unable to get root project from network or cache.");
                    return false;
                }
            }
            MutexLock hold(r.lock);
            for (const auto& [name, oid] : oids) {
                // An oid of 0 is an answer without a project. The name stays out of work and makes
                // the result false below.
                if (oid == 0)
                    continue;
                work[name] = oid;
                r.tables.oidsByName[name] = oid;
                r.tables.namesByOid[oid] = name;
            }
        }
    }
    // A name with no oid anywhere cannot be loaded: that is a failure, not a success.
    bool overall = true;
    for (const TWString& name : stillUnknown)
        if (work.count(name) == 0)
            overall = false;

    std::list<IntTriple> requests;
    for (const auto& [name, oid] : work) {
        MutexLock hold(r.lock);
        TWString storedName;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        // The index entry alone is not enough. If the data file is gone, sending the stored
        // version could bring the answer that nothing is newer, with no data to load from.
        if (projectStore->getProjectInfo(oid, storedName, crc, version) && projectStore->hasProjectData(oid)) {
            if (!name.empty() && name != storedName)
                TW_LOG(LogLevel::Error, "Res", "IAssetProject", "Load",
                       "Problem with project info. " << name << " doesn't match " << storedName);
            requests.push_back(IntTriple{oid, static_cast<std::int32_t>(crc), static_cast<std::int32_t>(version)});
        } else {
            projectStore->removeProject(oid);
            // Zero for CRC and version says that nothing is held.
            requests.push_back(IntTriple{oid, 0, 0});
        }
    }

    std::list<AssetProjectData> results;
    bool returned = false;
    if (!NetApp::isOnline()) {
        if (requireNetwork)
            return false;
    } else if (!requests.empty()) {
        try {
            returned = makeProjectService()->getAssetProjects(requests, results);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "Load", "Caught " << e);
            if (requireNetwork)
                return false;
        }
    }
    if (!returned) {
        results.clear();
        // Empty data makes the loop below read the stored copy. A partly filled answer is
        // discarded first, so that results again line up with requests.
        for (const IntTriple& key : requests)
            results.push_back(AssetProjectData{key, {}, {}});
    }

    auto entry = work.begin();
    // Results are matched to names by position, not by oid. The requests were built by walking the
    // same ordered map, and that order must be kept.
    for (auto result = results.begin(); entry != work.end() && result != results.end(); ++entry, ++result) {
        const TWString& name = entry->first;
        AssetProjectData& project = *result;
        const std::int32_t oid = project.key.first;
        // Data in the result is a new version: it is stored, passed on to the peers and used
        // straight from memory, so a failed store does not stop the load. No data means that the
        // stored copy is to be used.
        if (!project.data.empty()) {
            projectStore->updateProj(oid, name, static_cast<std::uint32_t>(project.key.second),
                                     static_cast<std::uint32_t>(project.key.third), project.data,
                                     project.dependencies);
            notifyProjectUpdate(oid, name, static_cast<std::uint32_t>(project.key.second),
                                static_cast<std::uint32_t>(project.key.third), project.data, project.dependencies);
        } else {
            bool read = false;
            {
                MutexLock hold(r.lock);
                read = projectStore->readProject(oid, project.data, project.dependencies);
            }
            if (!read)
                overall = false;
        }
        try {
            TW_LOG(LogLevel::Debug, "Res", "IAssetProject", "Load",
                   "Attempting to load asset project " << unsignedOid(oid) << " from the cache.");
            if (name == kRootProject) {
                std::map<TWString, std::int32_t> list;
                readProjectList(project.data, list);
                MutexLock hold(r.lock);
                // The new root list replaces both tables, including entries the service gave
                // earlier. The list is moved only after the loop has read it for the other
                // direction.
                r.tables.namesByOid.clear();
                for (const auto& [listed, listedOid] : list)
                    r.tables.namesByOid[listedOid] = listed;
                r.tables.oidsByName = std::move(list);
                projectStore->saveProjectList(r.tables);
            } else {
                IAssetDesc::DescList descriptions;
                readDescriptions(project.data, descriptions);
                IAssetDesc::registerAll(descriptions);
            }
            {
                MutexLock hold(r.lock);
                // A project that was loaded by name alone gets its object here, so that
                // isProjectLoaded finds it from now on.
                const CountedPointer<IAssetProject> loaded = getProject(name);
                loaded->setLoaded();
                loaded->setDependencies(project.dependencies);
            }
            TW_LOG(LogLevel::Debug, "Res", "IAssetProject", "Load",
                   "Loaded asset project " << unsignedOid(oid) << " from the cache.");
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "Load",
                   "While reading " << unsignedOid(oid) << " from cache, Caught " << e);
            // Data that cannot be unpacked would fail the same way next time, so the stored copy
            // goes and a later load can fetch it again.
            projectStore->removeProject(oid);
            overall = false;
        } catch (const std::exception& e) {
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "Load",
                   "While reading " << unsignedOid(oid) << " from cache, caught std::exception: " << e.what());
            projectStore->removeProject(oid);
            overall = false;
        } catch (...) {
            TW_LOG(LogLevel::Error, "Res", "IAssetProject", "Load",
                   "While reading " << unsignedOid(oid) << " from cache, Caught unknown exception.");
            projectStore->removeProject(oid);
            overall = false;
        }
    }
    return overall;
}

IAssetProject::PeersFactory IAssetProject::setPeersFactory(PeersFactory factory)
{
    ProjectRegistry& r = registry();
    MutexLock hold(r.lock);
    // Hands back the former factory, so a caller can restore it. Peers already joined stay as they
    // are; the new factory is used at the next join, for instance after restart.
    std::swap(r.peersFactory, factory);
    return factory;
}

void IAssetProject::getLatestProjectFromGroup(const std::set<std::int32_t>& wanted)
{
    // The call also joins the peers if that has become possible, so it has to come before
    // heldPeers.
    if (!isInitialized())
        return;
    const std::shared_ptr<IProjectPeers> peers = heldPeers();
    const CountedPointer<AssetProjectStore> projectStore = store();
    if (peers && projectStore)
        askPeersForProjects(*peers, *projectStore, wanted);
}

void IAssetProject::getNewRootProjOidFromGroup(std::int32_t& rootOid)
{
    if (!isInitialized())
        return;
    const std::shared_ptr<IProjectPeers> peers = heldPeers();
    const CountedPointer<AssetProjectStore> projectStore = store();
    if (!projectStore)
        return;
    if (!peers) {
        // No group: the peers agree on the stored root oid.
        if (!projectStore->getProjectOid(kRootProject, rootOid))
            rootOid = 0;
        return;
    }
    // The own name server goes along, since a root oid has meaning only for the server it came
    // from.
    rootOid = askPeersForRootOid(*peers, *projectStore, ownNameServer());
}

void IAssetProject::notifyProjectUpdate(std::int32_t oid, const TWString& name, std::uint32_t crc,
                                        std::uint32_t version, const Blob& data, const ProjectOidSet& dependencies)
{
    if (!isInitialized())
        return;
    if (const std::shared_ptr<IProjectPeers> peers = heldPeers())
        announceProject(*peers, oid, name, crc, version, data, dependencies);
}

void IAssetProject::notifyNewRootProject(std::int32_t oid)
{
    if (!isInitialized())
        return;
    if (const std::shared_ptr<IProjectPeers> peers = heldPeers())
        announceRootOid(*peers, oid, ownNameServer());
}

// Works on a snapshot of peers and store, taken before the request is handled. A Cleanup on
// another thread therefore does not pull them away in the middle.
bool IAssetProject::onPeerDispatchCallback(Request& request)
{
    const std::shared_ptr<IProjectPeers> peers = heldPeers();
    const CountedPointer<AssetProjectStore> projectStore = store();
    ProjectPeerHost host;
    // A plain pointer, null without a store; projectStore above keeps the object alive until the
    // handler returns.
    host.store = projectStore.get();
    host.nameServer = ownNameServer();
    if (peers)
        peers->members(host.members);
    host.rootLoaded = [] { return isProjectLoaded(TWString(kRootProject)); };
    // The reset sets the flag that lets the check run and forgets the loaded root, so the check
    // really loads the new list. The registry lock is held over both, so no other thread can take
    // up the flag in between.
    host.onNewRoot = [] {
        ProjectRegistry& r = registry();
        MutexLock hold(r.lock);
        resetProjects();
        checkForNewProjectLists();
    };
    return handleProjectPeerRequest(request, host);
}

} // namespace TW
