// Self-healing's stage 3 over the asset projects and the asset groups of the program.
#include "supervisor/SelfHealing.h"

#include "distribution/AssetGroupDesc.h"
#include "distribution/AssetProjectStore.h"
#include "distribution/IAssetProject.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

namespace TW {

namespace {

// Drives the program's asset projects and asset groups for one healing run. The root refresh drops
// the known project tables, asks again and reports the sub-project names; a refresh by name then
// loads those projects, and each one's assets are fetched through an asset group built from its
// stored descriptions. The object keeps no state of its own: the calls share only the global
// project tables and the project store, so a project has to be in the store before its assets can
// be downloaded.
class ProgramHealingProjects : public SelfHealing::IProjects {
public:
    bool refreshRoot(std::vector<TWString>& subProjects) override
    {
        if (!IAssetProject::isInitialized())
            return false;
        // Forgetting the tables makes the next question go to the server.
        IAssetProject::resetProjects();
        if (IAssetProject::checkForNewProjectLists())
            return false;
        const AssetProjectTables tables = IAssetProject::tables();
        if (tables.oidsByName.empty())
            return false;
        for (const auto& [name, oid] : tables.oidsByName)
            if (name != "/")
                subProjects.push_back(name);
        return true;
    }

    bool refresh(const std::set<TWString>& names, std::set<TWString>& loaded) override
    {
        const bool all = IAssetProject::Load(names, true);
        // Runs even when Load failed, so the caller still learns which of the names are usable
        // after a partial refresh.
        for (const TWString& name : names)
            if (IAssetProject::isProjectLoaded(name))
                loaded.insert(name);
        return all;
    }

    bool downloadAssets(const TWString& project, const std::function<bool()>& stop) override
    {
        const CountedPointer<AssetProjectStore> store = IAssetProject::store();
        std::int32_t oid = 0;
        if (!store || !store->getProjectOid(project, oid))
            return false;
        Blob data;
        ProjectOidSet dependencies;
        if (!store->readProject(oid, data, dependencies))
            return false;
        IAssetDesc::DescList descriptions;
        try {
            IAssetProject::readDescriptions(data, descriptions);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", "SelfHealing", "getProjects",
                   "The descriptions of " << project << " cannot be read: " << e);
            return false;
        }
        IAssetGroupDesc::Ptr group = IAssetGroupDesc::createForAssets(descriptions, "SelfHealing: " + project,
                                                                      IAssetGroupDesc::policyName());
        if (!group)
            return false;
        group->Download(IAssetGroupDesc::BackgroundPriority);
        for (;;) {
            // Asked before the state and stop(), so a group that has just finished counts as
            // downloaded even when a stop is requested at the same moment.
            if (group->isDownloaded())
                return true;
            const AssetGroupState state = group->state();
            // A partial download fails like an error does, since waiting on would not end the
            // loop.
            if (state == AssetGroupState::Error || state == AssetGroupState::Shutdown ||
                state == AssetGroupState::DownloadedPartial || stop()) {
                group->Abort(false);
                return false;
            }
            // The wait is bounded so that stop() is asked again about every five seconds.
            group->WaitForCompletion(5);
        }
    }
};

} // namespace

std::unique_ptr<SelfHealing::IProjects> SelfHealing::makeProgramProjects()
{
    return std::make_unique<ProgramHealingProjects>();
}

} // namespace TW
