/*
 * Passes each project question to a new IResSuper client that lives only for that call, so the
 * service object holds no state between questions.
 */
#include "services/SupervisorProjects.h"

#include "services/IResSuper.h"

namespace TW {

std::int32_t SupervisorProjectService::getProjectOid(const TWString& name)
{
    IResSuper client;
    return client.getProjectOid(name);
}

bool SupervisorProjectService::getProjectOids(const std::set<TWString>& names,
                                              std::map<TWString, std::int32_t>& oids)
{
    IResSuper client;
    return client.getProjectOids(names, oids);
}

bool SupervisorProjectService::getAssetProjects(const std::list<IntTriple>& keys,
                                                std::list<AssetProjectData>& records)
{
    IResSuper client;
    return client.getAssetProjects(keys, records);
}

ProjectServiceFactory supervisorProjectServiceFactory()
{
    // Each call of the factory makes a new service, which the caller owns through the unique_ptr.
    return [] { return std::unique_ptr<IProjectService>(std::make_unique<SupervisorProjectService>()); };
}

} // namespace TW
