#pragma once
// Asset projects: named packages of asset descriptions that the "Supervisor" service
// publishes, each with a 32-bit oid, CRC and version and the oids it depends on. The
// root project "/" holds the project list (name → oid). IAssetProject is one project
// and, through its static operations, the registry of all of them: it brings
// projects from the service into one project store (the cache), reads them back,
// registers their descriptions in the asset-description name cache and answers which
// projects are loaded.
//
// Locks: the projects lock (recursive) guards the tables, the store pointer and the
// flags; each store has its own lock and each project its own. Order: projects lock,
// then a store's, then a project's. None of them is held while the service is asked
// or while project data is decompressed and parsed.
//
// The clients of the default local peer group share projects (ProjectPeers.h):
// isInitialized joins the group and serves the four project commands there.
#include "distribution/AssetProjectStore.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace TW {

class AConfigFile;
class IProjectPeers;
class Request;

class IAssetProject : public CountedBody {
public:
    static constexpr std::int32_t kUnableToInitialize = 0x1005;

    // Throws IException 0x1005 "Unable to initialize IAssetProject." when the
    // subsystem is not (or no longer) initialised.
    explicit IAssetProject(const TWString& name);

    // --- The registry ---

    // Chooses the store from [AssetProject] "type" ("sql", the default, in any case:
    // the SQLite store over the section's database settings, database "project",
    // file <local cache>/project.db), then answers isInitialized.
    static bool initialize(AConfigFile& config);
    // Initialises on first use (the default SQLite store "project.db"); false after Cleanup.
    static bool isInitialized();
    // Drops the store and the tables; the subsystem stays off afterwards.
    static void Cleanup();
    // Created on first request; throws 0x1005 like the constructor.
    static CountedPointer<IAssetProject> getProject(const TWString& name);
    static bool getProjectName(std::int32_t oid, TWString& name);
    // Never creates a project object.
    static bool isProjectLoaded(const TWString& name);
    static bool isProjectLoaded(std::int32_t oid);
    // Forgets the tables (the project objects live on with their holders); true.
    static bool resetProjects();
    // Brings the named projects up to date and reads them: true when all were loaded
    // already or every project read was read without failure; false for no names.
    static bool Load(const std::set<TWString>& names, bool requireNetwork);
    // Asks for the root project once after each reset; answers whether it must be
    // asked again (the root project could not be loaded).
    static bool checkForNewProjectLists();

    // The store in use (null before initialisation and after Cleanup).
    static CountedPointer<AssetProjectStore> store();
    // The project list in memory, copied.
    static AssetProjectTables tables();
    // Back to the state at program start (tools and tests that start over): no store,
    // no tables, neither initialised nor cleaned up.
    static void restart();

    // --- One project ---

    const TWString& name() const { return m_name; }
    bool isLoaded();
    // Load of the own name (network not required) when not loaded; the answer becomes
    // the loaded flag.
    bool load();
    void setLoaded();
    // Adds the project's dependencies to the set.
    void getDependencies(ProjectOidSet& out);
    void setDependencies(const ProjectOidSet& dependencies);

    // Parses project data (gzip of one request): the root project's map of names to
    // oids, or another project's vector of asset descriptions. Data whose request
    // would pass the message limit is refused before it is unpacked. Throws IException
    // for damaged data.
    // --- The peers (the default local peer group; nothing without one) ---

    // Makes the group's form for a group name (tests give their own); returns the one before.
    using PeersFactory = std::function<std::shared_ptr<IProjectPeers>(const TWString& groupName)>;
    static PeersFactory setPeersFactory(PeersFactory factory);
    // Asks the members for newer versions of the oids and stores what they send.
    static void getLatestProjectFromGroup(const std::set<std::int32_t>& wanted);
    // The highest (unsigned) root oid among the stored one and the members' answers.
    static void getNewRootProjOidFromGroup(std::int32_t& rootOid);
    static void notifyProjectUpdate(std::int32_t oid, const TWString& name, std::uint32_t crc, std::uint32_t version,
                                    const Blob& data, const ProjectOidSet& dependencies);
    static void notifyNewRootProject(std::int32_t oid);
    // Handles the four project commands (true); false for any other.
    static bool onPeerDispatchCallback(Request& request);

    static void readProjectList(const Blob& data, std::map<TWString, std::int32_t>& list);
    static void readDescriptions(const Blob& data, std::vector<CountedPointer<class IAssetDesc>>& out);

private:
    Mutex m_lock;
    TWString m_name;
    ProjectOidSet m_dependencies;
    bool m_loaded = false;
};

} // namespace TW
