#pragma once
// The asset projects' questions (distribution/ProjectService.h) answered by the
// "Supervisor" service, one client per question.
#include "distribution/ProjectService.h"

namespace TW {

class SupervisorProjectService : public IProjectService {
public:
    std::int32_t getProjectOid(const TWString& name) override;
    bool getProjectOids(const std::set<TWString>& names, std::map<TWString, std::int32_t>& oids) override;
    bool getAssetProjects(const std::list<IntTriple>& keys, std::list<AssetProjectData>& records) override;
};

// The factory to install with setProjectServiceFactory.
ProjectServiceFactory supervisorProjectServiceFactory();

} // namespace TW
