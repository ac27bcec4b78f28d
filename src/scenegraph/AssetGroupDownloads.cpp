/*
 * Keeps one process-wide pointer to the installed download service and routes group downloads,
 * single-file fetches and shutdown through it. The pointer is borrowed: nothing here deletes it.
 * Without a service an ad hoc download is refused, while a fetch and a shutdown each have a
 * fallback of their own.
 */
#include "scenegraph/AssetGroupDownloads.h"

#include "assets/AssetGroupMember.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"

#include <atomic>

namespace TW {

namespace {

std::atomic<IAssetGroupDownloads*> g_downloads{nullptr};

void clearGroupPolicies()
{
    ThreadManager::ClearPolicy("AssetGroup");
    ThreadManager::ClearPolicy("PushDownload");
}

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
    // The pointer is loaded once, so the null check and the call see the same service even when
    // another thread swaps it in between.
    IAssetGroupDownloads* service = assetGroupDownloads();
    if (!service)
        throw IException(AssetGroupError::NoService, "No asset group can be downloaded: the distribution is not running");
    const IAssetDesc::MemberList members{makeCounted<AssetGroupMember>(desc)};
    service->download(members, "AdHoc Download", "AssetGroup", 1);
}

void IAssetGroupDownloads::shutDownGroups()
{
    clearGroupPolicies();
}

void shutDownAssetGroups()
{
    if (IAssetGroupDownloads* service = assetGroupDownloads()) {
        service->shutDownGroups();
        return;
    }
    clearGroupPolicies();
}

bool fetchAssetFile(const FileRef& ref)
{
    IAssetGroupDownloads* service = assetGroupDownloads();
    if (!service)
        return IAssetDesc::fetchFile(ref);
    try {
        return service->fetchFile(ref);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "RT", "AssetGroup", "fetchFile", "Caught " << e);
        return false;
    }
}

} // namespace TW
