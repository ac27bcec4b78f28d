#pragma once
// The asset distribution's groups as the application and the scene graph ask for
// them: the application's asset group of one description (the "Login Scene") and
// the scene graph's group downloads (scenes, bags, ad-hoc downloads), both real
// asset-group descriptions; and the end of all groups when the runtime goes.
// ProgramServices installs them for the program's run.
#include "app/AppHooks.h"
#include "scenegraph/AssetGroupDownloads.h"

namespace TW {

// Member lists become subsets of one description on the named policy; a group that
// a foreground download did not bring local throws AssetGroupError::DependencyFailed.
// Once shutDownGroups has run no group is made and nothing happens.
class DistributionGroupDownloads : public IAssetGroupDownloads {
public:
    void download(const IAssetDesc::MemberList& members, const TWString& groupName, const TWString& policy,
                  std::int32_t priority) override;
    bool fetchFile(const FileRef& ref) override;
    void shutDownGroups() override;
};

// The application's group of one description: an asset-group description on the
// policy "AssetGroup"; null once the groups are shut down.
std::unique_ptr<IAppAssetGroup> distributionAssetGroup(const IAssetDesc::DescPtr& desc, const TWString& groupName,
                                                       std::int32_t groupKind);

} // namespace TW
