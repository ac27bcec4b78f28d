/*
 * Supplies default store operations on top of the open() and publish() that each concrete store
 * implements.
 */
#include "assets/StoreBackend.h"

#include "assets/AssetStore.h"

namespace TW {

StoreBackend::~StoreBackend()
{
    AssetStore::forgetStore(this);
}

bool StoreBackend::statFiles(FileRefList& refs)
{
    bool all = true;
    // The call stands left of && so that an earlier failure does not skip it.
    for (FileRef& ref : refs)
        all = stat(ref) && all;
    return all;
}

bool StoreBackend::stat(FileRef& ref)
{
    // Cleared before open(), which takes the version as the lowest acceptable revision: 0 admits
    // whatever complete file there is.
    ref.version = 0;
    ref.size = 0;
    const CountedPointer<AssetFileHandle> handle = open(ref, CompleteOnly);
    if (!handle || handle->revision() == AssetFileHandle::InvalidRevision)
        return false;
    ref.version = static_cast<std::int32_t>(handle->revision());
    ref.size = static_cast<std::int32_t>(handle->size());
    return true;
}

bool StoreBackend::publishFiles(const PublishList& records)
{
    bool all = true;
    for (const PublishRecord& record : records)
        all = publish(record) && all;
    return all;
}

void StoreBackend::flushCache(int) {}

} // namespace TW
