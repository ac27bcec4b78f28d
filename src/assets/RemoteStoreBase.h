#pragma once
// The base of the stores that fetch files from elsewhere (network, peers, replica,
// HTTP, archive) into a local store, which it keeps referenced for its whole life.
#include "assets/LocalStore.h"

namespace TW {

class RemoteStoreBase : public StoreBackend {
public:
    explicit RemoteStoreBase(const CountedPointer<LocalStore>& localStore) : m_localStore(localStore) {}

    bool isLocalStore() override { return false; }
    // Passed on to the local store.
    void flushCache(int flags) override;

    virtual std::int32_t runtimeVersion() = 0;
    virtual void setRuntimeVersion(std::int32_t version) = 0;
    virtual void setAllowRuntimeVersionChange(bool allow) = 0;
    virtual bool allowRuntimeVersionChange() = 0;

    const CountedPointer<LocalStore>& localStore() const { return m_localStore; }

private:
    CountedPointer<LocalStore> m_localStore;
};

} // namespace TW
