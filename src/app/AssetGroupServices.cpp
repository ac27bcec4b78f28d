/*
 * Turns asset members named by the scene graph or the application into asset-group descriptions
 * and starts their download. A member tree is flattened into subsets, a group is created from them
 * under a policy, and the group's state after Download decides between a plain return and an
 * exception. For the application, one description becomes a group behind a thin adapter that
 * forwards its calls.
 */
#include "app/AssetGroupServices.h"

#include "assets/AssetGroup.h"
#include "assets/AssetGroupMember.h"
#include "distribution/AssetGroupDesc.h"
#include "foundation/IException.h"

#include <vector>

namespace TW {

namespace {

// Each member and the further members it carries, as subsets of their descriptions.
void addSubsets(const IAssetDesc::MemberList& members, IAssetGroupDesc::SubsetList& out)
{
    // Depth first: a member's subset comes before those of the members it carries. A member
    // without a description adds no subset, yet its own members are still visited.
    for (const IAssetDesc::MemberPtr& member : members) {
        if (!member)
            continue;
        if (member->desc())
            out.push_back(makeCounted<IAssetDescSubset>(
                member->desc(), std::vector<TWString>(member->keys().begin(), member->keys().end())));
        addSubsets(member->members(), out);
    }
}

class DistributionAppGroup : public IAppAssetGroup {
public:
    explicit DistributionAppGroup(IAssetGroupDesc::Ptr group) : m_group(std::move(group)) {}
    void Download(std::int32_t priority) override { m_group->Download(priority); }
    bool isAssetAvailable(const TWString& name) override { return m_group->isAssetAvailable(name); }

private:
    IAssetGroupDesc::Ptr m_group;
};

} // namespace

void DistributionGroupDownloads::download(const IAssetDesc::MemberList& members, const TWString& groupName,
                                          const TWString& policy, std::int32_t priority)
{
    IAssetGroupDesc::SubsetList subsets;
    addSubsets(members, subsets);
    const IAssetGroupDesc::Ptr group = IAssetGroupDesc::create(subsets, groupName, policy);
    if (!group)
        return;
    group->Download(priority);
    const AssetGroupState state = group->state();
    // With a priority of 0 or less the call returns whatever the state, since the download may
    // still be under way. From 1 up the group has to be local by now; a group that was shut down
    // meanwhile is exempt, so ending the program does not raise an error.
    if (priority >= 1 && !group->isDownloaded() && state != AssetGroupState::Shutdown)
        throw IException(AssetGroupError::DependencyFailed,
                         "Unable to download " + groupName + ": " +
                             IAssetGroupDesc::stateToString(static_cast<std::int32_t>(state)));
}

bool DistributionGroupDownloads::fetchFile(const FileRef& ref)
{
    return AssetGroup::fetchFile(ref);
}

void DistributionGroupDownloads::shutDownGroups()
{
    IAssetGroupDesc::shutdownAll();
}

std::unique_ptr<IAppAssetGroup> distributionAssetGroup(const IAssetDesc::DescPtr& desc, const TWString& groupName,
                                                       std::int32_t)
{
    IAssetGroupDesc::Ptr group = IAssetGroupDesc::createForAsset(desc, groupName, IAssetGroupDesc::policyName());
    if (!group)
        return nullptr;
    return std::make_unique<DistributionAppGroup>(std::move(group));
}

} // namespace TW
