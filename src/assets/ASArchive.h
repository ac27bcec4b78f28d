#pragma once
// A store that answers no file itself: during a download's pre-load it copies every
// missing file that its source holds into its local store, so that only what the
// source lacks is left to fetch from elsewhere. Container compaction and the
// archiving container copy through it too.
#include "assets/RemoteStoreBase.h"

#include <cstdint>

namespace TW {

class ASArchive : public RemoteStoreBase {
public:
    // Files are copied in pieces of at most this many bytes, so that a large file
    // never needs its whole size in memory.
    static constexpr std::uint32_t CopyChunk = 1u << 20;

    ASArchive(const CountedPointer<StoreBackend>& source, const CountedPointer<LocalStore>& local);

    // Both the source and the local store are enabled.
    bool enabled() override;
    // Copies the complete files the source holds (checked first when the group
    // validates) into the local store; each one copied, or refused by the local
    // store, leaves the missing list.
    void preLoad(AssetGroup& group) override;
    // Never a file: the copies are the local store's.
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    bool isLocalStore() override { return false; }
    bool isFileStore() override { return false; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    bool stat(FileRef& ref) override;
    bool publish(const PublishRecord& record) override;
    // The source's, then the local store's.
    void flushCache(int flags) override;

    const CountedPointer<StoreBackend>& source() const { return m_source; }

private:
    CountedPointer<StoreBackend> m_source;
};

} // namespace TW
