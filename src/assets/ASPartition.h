#pragma once
// A local store that holds nothing itself: each file lives in one of a fixed set of
// inner stores, chosen by a hash of its name.
//
// The partitions are filled by the store chain before the store is shared and only
// read afterwards, so the store needs no lock of its own.
#include "assets/LocalStore.h"
#include "assets/NameHash.h"

#include <map>

namespace TW {

class ASPartition : public LocalStore {
public:
    ASPartition() = default;
    explicit ASPartition(const CountedPointer<NameHash>& hash) : m_hash(hash) {}

    void setHash(const CountedPointer<NameHash>& hash) { m_hash = hash; }
    const CountedPointer<NameHash>& hash() const { return m_hash; }
    // The store of partition n (replacing an earlier one).
    void add(std::int32_t partition, const CountedPointer<LocalStore>& store);

    // The store of the file's partition, or null.
    CountedPointer<LocalStore> storeFor(const FileRef& ref) const;
    std::size_t partitionCount() const { return m_partitions.size(); }

    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    bool remove(const FileRef& ref) override;
    // True when there is no store for the file: nothing is left to do.
    bool done(const FileRef& ref) override;
    void requested(const FileRef& ref) override;
    // Every partition in number order appends; true only when each one answered true.
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    // True only when every partition is.
    bool isWriteable() override;
    void flushCache(int) override {}

private:
    CountedPointer<NameHash> m_hash;
    std::map<std::int32_t, CountedPointer<LocalStore>> m_partitions;
};

} // namespace TW
