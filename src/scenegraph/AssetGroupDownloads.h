#pragma once
// What the scene graph asks of the asset distribution: a group of asset
// descriptions downloaded on a named thread policy. The distribution code
// installs the service; without one no group can be downloaded.
#include "assets/AssetError.h"
#include "assets/IAssetDesc.h"
#include "foundation/IException.h"

#include <cstdint>

namespace TW {

namespace AssetGroupError {
// A dependency of the group could not be downloaded (its file is not to be had).
inline constexpr int DependencyFailed = AssetError::FileNotFound;
// No distribution service is installed.
inline constexpr int NoService = ErrorCode::NotImplemented;
} // namespace AssetGroupError

class IAssetGroupDownloads {
public:
    virtual ~IAssetGroupDownloads() = default;
    // Makes the group of the members under the name, to run on the thread policy
    // of that name, runs its Download with the priority, and lets go of the group
    // whether Download returned or threw. Once the runtime has shut the groups
    // down no group is made and nothing happens. Throws IException on failure
    // (AssetGroupError::DependencyFailed for a dependency that failed).
    virtual void download(const IAssetDesc::MemberList& members, const TWString& groupName, const TWString& policy,
                          std::int32_t priority) = 0;
    // Downloads one asset file again now, on the calling thread (a group of that
    // one file on the policy "none"); true when nothing of it is left missing or
    // failed. By default through the asset descriptions' file fetcher.
    virtual bool fetchFile(const FileRef& ref) { return IAssetDesc::fetchFile(ref); }
    // The runtime is going: every group ends, none is made afterwards. By default the
    // groups' thread policies are cleared.
    virtual void shutDownGroups();
};

// Installs the service (null: none); returns the one installed before.
IAssetGroupDownloads* setAssetGroupDownloads(IAssetGroupDownloads* service);
IAssetGroupDownloads* assetGroupDownloads();
// The installed service's shutDownGroups; without one the groups' policies are cleared.
void shutDownAssetGroups();

// The "AdHoc Download" of one asset: the whole of the description, as the only
// member of the group, on the policy "AssetGroup" with priority 1. Without a
// service throws IException AssetGroupError::NoService.
void adHocDownload(const IAssetDesc::DescPtr& desc);

// Fetches one file again through the service (without one, through the file
// fetcher); an IException of the fetch is logged and answers false.
bool fetchAssetFile(const FileRef& ref);

} // namespace TW
