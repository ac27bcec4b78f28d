#pragma once
// What the asset projects ask of the curriculum service ("Supervisor"): the oid of
// the root project, the oids of project names and the projects of (oid, CRC,
// version) triples. The services library implements it; the program and tools
// install a factory with ScopedInstall. Each call makes one service object for one
// question on the calling thread; its operations throw IException when the service
// cannot be reached or answers in another form. No lock of the projects is held
// while they run.
//
// Also here: the local cache folder, where the project store keeps "project.db":
// "cache" until the administration client sets it at network start.
#include "foundation/TWString.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>

namespace TW {

class IProjectService {
public:
    virtual ~IProjectService() = default;
    // "getProjectOid" of a name ("/" for the root project); 0 when there is none.
    virtual std::int32_t getProjectOid(const TWString& name) = 0;
    // "getProjectOids": false empties the map.
    virtual bool getProjectOids(const std::set<TWString>& names, std::map<TWString, std::int32_t>& oids) = 0;
    // "getAssetProjects": true with one record per triple, in their order (a
    // service may answer fewer).
    virtual bool getAssetProjects(const std::list<IntTriple>& keys, std::list<AssetProjectData>& records) = 0;
};

using ProjectServiceFactory = std::function<std::unique_ptr<IProjectService>()>;
// Returns the factory installed before.
ProjectServiceFactory setProjectServiceFactory(ProjectServiceFactory factory);
// A new service object; throws IException 3111 "No project service installed" without
// a factory.
std::unique_ptr<IProjectService> makeProjectService();

// The folder of the local caches ("cache" at first).
TWString localCacheFolder();
// Returns the folder set before.
TWString setLocalCacheFolder(TWString folder);

} // namespace TW
