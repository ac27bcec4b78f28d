#pragma once
// Writes the pages of one transfer into a local store on behalf of a group: each
// chunk at its offset, a finished file taken off the group's list, a broken one
// removed from the local store at its last chunk, a file still arriving given the
// offset to resume from. Only names the transfer asked for are written.
#include "assets/AssetGroup.h"
#include "assets/LocalStore.h"
#include "distribution/DownloadTypes.h"

#include <cstdint>
#include <map>

namespace TW {

class ASProxyStoreHelper {
public:
    // Indexes the group's entries by name (the entries stay in the group's list).
    ASProxyStoreHelper(const CountedPointer<LocalStore>& localStore, AssetGroup& group);

    // Every chunk of the page, in order. True.
    bool storeData(const FileDataList& page);

    // Names still expected.
    std::size_t pendingNames() const;
    std::uint64_t bytesStored() const { return m_bytes; }
    std::uint32_t filesFinished() const { return m_finished; }

private:
    using Entry = AssetGroup::FileList::iterator;
    void storeOne(const FileData& d);

    std::multimap<TWString, Entry> m_index;
    CountedPointer<LocalStore> m_localStore;
    AssetGroup& m_group;
    std::uint64_t m_bytes = 0;
    std::uint32_t m_finished = 0;
};

} // namespace TW
