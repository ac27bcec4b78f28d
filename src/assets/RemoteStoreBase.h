#pragma once
// The base of the stores that fetch files from elsewhere (network, peers, replica,
// HTTP, archive) into a local store, which it keeps referenced for its whole life.
// It holds no file itself.
#include "assets/LocalStore.h"

#include <atomic>
#include <cstdint>

namespace TW {

class RemoteStoreBase : public StoreBackend {
public:
    explicit RemoteStoreBase(const CountedPointer<LocalStore>& localStore) : m_localStore(localStore) {}

    bool enabled() override { return true; }
    CountedPointer<AssetFileHandle> open(const FileRef&, OpenMode) override { return nullptr; }
    bool isLocalStore() override { return false; }
    bool isFileStore() override { return false; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    // Passed on to the local store.
    void flushCache(int flags) override;

    // The runtime format version announced to servers; -1 when made.
    virtual std::int32_t runtimeVersion() { return m_runtimeVersion.load(std::memory_order_relaxed); }
    virtual void setRuntimeVersion(std::int32_t version) { m_runtimeVersion.store(version, std::memory_order_relaxed); }
    // Kept for the chain's runtime-version changes; the transfers do not read it.
    virtual void setAllowRuntimeVersionChange(bool allow) { m_allowRuntimeVersionChange.store(allow); }
    virtual bool allowRuntimeVersionChange() { return m_allowRuntimeVersionChange.load(); }

    const CountedPointer<LocalStore>& localStore() const { return m_localStore; }

private:
    CountedPointer<LocalStore> m_localStore;
    std::atomic<std::int32_t> m_runtimeVersion{-1};
    std::atomic<bool> m_allowRuntimeVersionChange{false};
};

} // namespace TW
