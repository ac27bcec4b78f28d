/*
 * Sends each per-file call to the one store that storeFor picks from the name's hash, while files
 * and isWriteable ask all partitions. A name without a store gets a plain negative answer, except
 * in done.
 */
#include "assets/ASPartition.h"

namespace TW {

void ASPartition::add(std::int32_t partition, const CountedPointer<LocalStore>& store)
{
    // Must not be null: files and isWriteable call each entry without testing it.
    m_partitions[partition] = store;
}

CountedPointer<LocalStore> ASPartition::storeFor(const FileRef& ref) const
{
    // Without a hash no file has a store, even when partitions were added.
    if (!m_hash)
        return nullptr;
    // A lookup never inserts: readers on several threads share the map.
    const auto it = m_partitions.find(m_hash->hash(ref.name));
    return it == m_partitions.end() ? nullptr : it->second;
}

CountedPointer<AssetFileHandle> ASPartition::open(const FileRef& ref, OpenMode mode)
{
    const CountedPointer<LocalStore> store = storeFor(ref);
    return store ? store->open(ref, mode) : nullptr;
}

CountedPointer<AssetFileHandle> ASPartition::create(const FileRef& ref)
{
    const CountedPointer<LocalStore> store = storeFor(ref);
    return store ? store->create(ref) : nullptr;
}

bool ASPartition::remove(const FileRef& ref)
{
    const CountedPointer<LocalStore> store = storeFor(ref);
    return store && store->remove(ref);
}

bool ASPartition::done(const FileRef& ref)
{
    const CountedPointer<LocalStore> store = storeFor(ref);
    return !store || store->done(ref);
}

void ASPartition::requested(const FileRef& ref)
{
    if (const CountedPointer<LocalStore> store = storeFor(ref))
        store->requested(ref);
}

bool ASPartition::files(const TWString& folder, std::vector<TWString>& out)
{
    bool all = true;
    // The call stands before the && so that a partition answering false does not keep later ones
    // from appending their names.
    for (const auto& [number, store] : m_partitions)
        all = store->files(folder, out) && all;
    return all;
}

bool ASPartition::isWriteable()
{
    // Stays true when there are no partitions.
    bool all = true;
    for (const auto& [number, store] : m_partitions)
        all = store->isWriteable() && all;
    return all;
}

} // namespace TW
