#include "scenegraph/AssetGroupDownloads.h"

#include "assets/AssetGroupMember.h"
#include "foundation/IException.h"

#include <atomic>

namespace TW {

namespace {

std::atomic<IAssetGroupDownloads*> g_downloads{nullptr};

} // namespace

IAssetGroupDownloads* setAssetGroupDownloads(IAssetGroupDownloads* service)
{
    return g_downloads.exchange(service);
}

IAssetGroupDownloads* assetGroupDownloads()
{
    return g_downloads.load();
}

void adHocDownload(const IAssetDesc::DescPtr& desc)
{
    IAssetGroupDownloads* service = assetGroupDownloads();
    if (!service)
        throw IException(AssetGroupError::NoService, "No asset group can be downloaded: the distribution is not running");
    const IAssetDesc::MemberList members{makeCounted<AssetGroupMember>(desc)};
    service->download(members, "AdHoc Download", "AssetGroup", 1);
}

} // namespace TW
