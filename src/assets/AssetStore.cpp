#include "assets/AssetStore.h"

#include "assets/ResStorage.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <array>
#include <cstring>
#include <map>

namespace TW::AssetStore {

const TWString DefaultPath("default");

namespace {

struct Registry {
    std::map<TWString, StoreBackend*> storeCache;
    std::map<TWString, std::vector<CountedPointer<StoreBackend>>> paths;
};

// Guarded by storeLock().
Registry& registry()
{
    static Registry* r = new Registry; // outlives stores destroyed at exit
    return *r;
}

} // namespace

ReadWriteLock& storeLock()
{
    static ReadWriteLock* lock = new ReadWriteLock; // as above
    return *lock;
}

void cacheStore(const TWString& name, StoreBackend* store)
{
    WriteLock lock(storeLock());
    registry().storeCache[name] = store;
}

CountedPointer<StoreBackend> cachedStore(const TWString& name)
{
    ReadLock lock(storeLock());
    const auto it = registry().storeCache.find(name);
    return it == registry().storeCache.end() ? CountedPointer<StoreBackend>()
                                             : CountedPointer<StoreBackend>::share(it->second);
}

TWString cachedName(const StoreBackend* store)
{
    ReadLock lock(storeLock());
    for (const auto& [name, cached] : registry().storeCache)
        if (cached == store)
            return name;
    return TWString();
}

void forgetStore(const StoreBackend* store)
{
    WriteLock lock(storeLock());
    auto& cache = registry().storeCache;
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second == store ? cache.erase(it) : std::next(it);
}

void addStoreToPath(const CountedPointer<StoreBackend>& store, const TWString& path)
{
    if (!store)
        return;
    WriteLock lock(storeLock());
    registry().paths[path].push_back(store);
}

void unregisterPath(const TWString& path)
{
    std::vector<CountedPointer<StoreBackend>> released;
    {
        WriteLock lock(storeLock());
        const auto it = registry().paths.find(path);
        if (it == registry().paths.end())
            return;
        released.swap(it->second);
        registry().paths.erase(it);
    }
    // Released here, outside the lock: a store's destructor takes it again.
}

std::vector<CountedPointer<StoreBackend>> pathStores(const TWString& path)
{
    ReadLock lock(storeLock());
    const auto it = registry().paths.find(path);
    return it == registry().paths.end() ? std::vector<CountedPointer<StoreBackend>>() : it->second;
}

CountedPointer<AssetFileHandle> open(FileRef& ref, const TWString& path, bool localOnly)
{
    ReadLock lock(storeLock());
    const auto it = registry().paths.find(path);
    if (it == registry().paths.end())
        return nullptr;
    for (const CountedPointer<StoreBackend>& store : it->second) {
        if (!store->enabled() || (localOnly && !store->isLocalStore()))
            continue;
        CountedPointer<AssetFileHandle> handle = store->open(ref, StoreBackend::CompleteOnly);
        if (handle && handle->revision() != AssetFileHandle::InvalidRevision) {
            ref.version = static_cast<std::int32_t>(handle->revision());
            ref.size = static_cast<std::int32_t>(handle->size());
            return handle;
        }
    }
    return nullptr;
}

bool hasKnownSignature(AssetFileHandle& handle)
{
    static const std::array<std::array<unsigned char, 4>, 12> known = {{
        {'C', 'M', 'P', '2'}, {'S', 'C', 'E', 'N'}, {'A', 'S', 'B', 'G'}, {'C', 'A', 'C', 'H'},
        {'C', 'H', 'A', 'R'}, {'P', 'H', 'O', 'S'}, {'A', 'U', 'D', 'O'}, {'G', 'S', 'M', 'A'},
        {'A', 'D', 'P', 'C'}, {'T', 'M', 'S', 'S'}, {'D', 'A', 'T', 'A'}, {0xCA, 0xFE, 0xB0, 0xEF},
    }};
    if (handle.bytesWritten() < 5)
        return false;
    std::array<unsigned char, 4> head{};
    if (handle.FileSeekRead(head.data(), 4, 0) != 4)
        return false;
    for (const auto& signature : known)
        if (signature == head)
            return true;
    return false;
}

bool Validate(const CountedPointer<AssetFileHandle>& handle)
{
    try {
        if (!handle || !hasKnownSignature(*handle))
            return false;
        unsigned char head[4];
        if (handle->FileSeekRead(head, 4, 0) == 4 && std::memcmp(head, "CMP2", 4) == 0)
            ResStorage unpacked(handle, false);
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "AssetStore", "Validate", "Caught " << e);
    } catch (...) {
        TW_LOG(LogLevel::Note, "Download", "AssetStore", "Validate", "Caught unknown exception");
    }
    return false;
}

} // namespace TW::AssetStore
