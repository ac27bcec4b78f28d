#pragma once
// The interface of every asset store, local or remote. The asset store's search
// paths, the download machinery and the stores that wrap other stores (tee,
// partition, archive) talk to a store only through these operations.
#include "assets/AssetFileHandle.h"
#include "assets/FileRef.h"
#include "foundation/CountedBody.h"

#include <cstdint>
#include <vector>

namespace TW {

class AssetGroup;

// One piece of a file to publish: length bytes of data go at offset into the file
// named by file (revision to create, total size).
struct PublishRecord {
    FileRef file;
    std::uint32_t offset = 0;
    // Meaningful to the download service only; local stores do not read it.
    std::uint32_t extra = 0;
    const void* data = nullptr;
    std::uint32_t length = 0;
};

using PublishList = std::vector<PublishRecord>;

class StoreBackend : public CountedBody {
public:
    // Modes of open.
    enum class OpenMode : int {
        CompleteOnly = 0,
        IncludePartial = 1, // also files still being written
    };
    using enum OpenMode;

    StoreBackend() = default;
    // Drops every entry of the asset store's cache that names this store.
    ~StoreBackend() override;
    StoreBackend(const StoreBackend&) = delete;
    StoreBackend& operator=(const StoreBackend&) = delete;

    virtual bool enabled() { return true; }
    // Accounts for what the group still lacks: takes the files this store holds off
    // its list of missing files.
    virtual void preLoad(AssetGroup& group) = 0;
    // The file when its revision is at least ref.version (compared unsigned, so that
    // -1 matches only -1), or null.
    virtual CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) = 0;
    virtual bool isLocalStore() = 0;
    virtual bool isFileStore() { return false; }
    virtual bool isContainerStore() { return false; }
    virtual bool isSQLiteStore() { return false; }
    // stat on every element, failures included; true when all succeeded.
    virtual bool statFiles(FileRefList& refs);
    // Version and size become 0, then those of the complete file of that name with a
    // valid revision, when there is one (true).
    virtual bool stat(FileRef& ref);
    // publish on every element, failures included; true when all succeeded.
    [[nodiscard]] virtual bool publishFiles(const PublishList& records);
    [[nodiscard]] virtual bool publish(const PublishRecord& record) = 0;
    virtual void publishingIncrement(std::int32_t increment) { m_publishingIncrement = increment; }
    virtual std::int32_t publishingIncrement() { return m_publishingIncrement; }
    virtual void flushCache(int flags);
    // Why the store cannot be read at all, its file named ("" when it can): what a
    // learner is told when nothing could be found in it.
    virtual TWString unreadableReason() { return {}; }
    // The store's file when it is there but damaged (no store, or a broken one): trying
    // again cannot mend it. "" otherwise.
    virtual TWString damagedFile() { return {}; }
    // Whether this process made the store's file, so that it started empty.
    virtual bool madeEmpty() { return false; }
    // The database files of the writeable stores behind this one, appended to out: each
    // user of the folder they lie in must read and write them, and their journals.
    virtual void writtenFiles(std::vector<TWString>&) {}

    void setPublishingIncrement(std::int32_t increment) { publishingIncrement(increment); }

private:
    std::int32_t m_publishingIncrement = 1;
};

} // namespace TW
