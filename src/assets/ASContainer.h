#pragma once
// A local store that keeps any number of asset files in one data file (base +
// ".twc"), with an index file (base + ".twi") so that it starts without reading the
// data file through. Every file is a record that reserves the file's whole size when
// it is created, so a download may write its pieces in any order; a record's written
// count is the end of the prefix written without a gap, and the file is promoted to
// complete only when that prefix reaches its size. Removal only marks
// a record; compaction copies the live files into a fresh pair and swaps it in.
//
// The index file exists only while it describes the data file: the first change
// deletes it, a flush (flag 8) or the store's end writes it again. A store that
// crashed finds no index and rebuilds it by scanning, cutting the data file before
// the first damaged record.
//
// Locks: the index lock (tables, counters, dirty flag) is always taken before the
// file lock (every seek-and-transfer on the data file).
#include "assets/LocalStore.h"
#include "assets/WrittenRanges.h"
#include "foundation/AFile.h"
#include "foundation/FileStorage.h"
#include "foundation/Mutex.h"
#include "foundation/Storage.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace TW {

class ASContainer;
class TWTimer;

// The data file's bytes seen as a Storage that never closes its file: a short
// transfer throws, and the file stays open for the truncation that follows.
class ContainerFileStorage : public FileStorage {
public:
    explicit ContainerFileStorage(AFile* file = nullptr) : FileStorage(file, false) {}

    std::size_t write(const void* data, std::size_t n) override;
    std::size_t read(void* data, std::size_t n) override;
};

class ContainerFileHandle : public AssetFileHandle {
public:
    // Size of the stored header with plain 4-byte words.
    static constexpr std::uint32_t HeaderBytes = 28;

    ContainerFileHandle(ASContainer* container, std::uint32_t revision, std::uint32_t size)
        : AssetFileHandle(revision, size), m_container(container)
    {
    }

    // Nothing for an invalid handle; else the container's write.
    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override;
    // The base's numbers, then capacity, state, headerOffset and dataOffset.
    void streamOut(Storage& storage) override;
    void streamIn(Storage& storage) override;

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t headerOffset() const { return m_headerOffset; }
    std::uint32_t dataOffset() const { return m_dataOffset; }
    std::int32_t state() const { return m_state; }

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override;

private:
    friend class ASContainer;
    ASContainer* m_container; // not counted: the container invalidates its handles as it goes
    std::uint32_t m_capacity = 0;
    std::uint32_t m_headerOffset = 0;
    std::uint32_t m_dataOffset = 0;
    std::int32_t m_state = 0;
    // Pieces written beyond bytesWritten (the end of the written prefix); under the
    // container's locks.
    WrittenRanges m_pieces;
};

class ASContainer : public LocalStore {
public:
    using Handle = CountedPointer<ContainerFileHandle>;

    static constexpr std::uint32_t DataMagic = 0x01234567;
    static constexpr std::uint32_t IndexMagic = 0xFEDCBA97;
    static constexpr std::uint32_t CurrentFormat = 1;
    static constexpr std::uint32_t MaxNameLength = 8192;
    static constexpr std::int32_t Live = 0;
    static constexpr std::int32_t Removed = 1;

    // Exception codes.
    static constexpr int ErrorFailure = 4096;  // a damaged record, a failed seek or transfer
    static constexpr int ErrorNotContainer = 4098;
    static constexpr int ErrorFlush = 7168;

    // Points inside a compaction, for tests that stop the process there.
    enum class CompactionStep { Copied, OldIndexDeleted, DataReplaced, IndexReplaced };
    using CompactionHook = void (*)(CompactionStep step);
    // Returns the one installed before (install with ScopedInstall).
    static CompactionHook setCompactionHook(CompactionHook hook);

    // The base path: the path made absolute, without a ".twc" extension.
    static TWString basePath(const TWString& path);

    // Opens (or creates) the pair, reading the index or rebuilding it. A data file
    // that is not a container throws ErrorNotContainer.
    explicit ASContainer(const TWString& path);
    ~ASContainer() override;

    bool isContainerStore() override { return true; }
    bool isFileStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    void preLoad(AssetGroup& group) override;
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    // Partial files up to the version, and the complete file when its revision is
    // the version (any revision for version 0).
    bool remove(const FileRef& ref) override;
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    bool isWriteable() override;
    // 8: write the index when it is missing; 4: flush the data file.
    void flushCache(int flags) override;

    // Marks the handle's record removed on disk.
    virtual bool remove(const Handle& handle);
    // Every complete file, with "/" in front of each folder and name.
    virtual void listFiles(FileRefList& out);
    // Copies the live files into a fresh pair and swaps it in.
    virtual void compact();
    virtual void reopen(bool loadIndex);

    const TWString& base() const { return m_base; }
    TWString dataPath() const { return m_base + ".twc"; }
    TWString indexPath() const { return m_base + ".twi"; }
    std::uint32_t total();
    std::uint32_t unused();
    bool dirty();
    bool readOnly();
    // The byte order of the data file is the opposite of the machine's.
    bool foreignOrder() const { return m_foreignOrder; }
    // The names of the files being written.
    std::vector<TWString> partialNames();
    // Retired handles no caller holds any more are dropped (the purge timer's work).
    void purge();
    // Reads that went to the data file so far; a block read ahead counts once.
    std::uint64_t dataFileReads();

private:
    friend class ContainerFileHandle;
    struct Node {
        std::map<TWString, std::unique_ptr<Node>> folders;
        std::map<TWString, Handle> files;
    };

    std::int32_t write(ContainerFileHandle& handle, const void* data, std::int32_t count, std::uint32_t offset);
    std::int32_t readData(ContainerFileHandle& handle, void* data, std::int32_t count, std::uint32_t offset);
    // Under the file lock: whatever changes or replaces the data file drops the blocks
    // read ahead of it.
    void dropReadAhead();

    static std::vector<TWString> split(const TWString& name);
    static TWString joined(const std::vector<TWString>& parts);
    // The folder of the parts but the last, made when asked, else null when missing.
    Node* folderOf(const std::vector<TWString>& parts, bool make);
    Handle openLocked(const FileRef& ref, OpenMode mode);
    void promote(ContainerFileHandle& handle);
    void retire(const TWString& name, const Handle& handle);
    void listFiles(FileRefList& out, const TWString& prefix, const Node& node);

    void writeHeader(AFile& file, std::uint32_t magic);
    // True when the file is in the opposite byte order; throws for a file that is
    // not a container (closing it) or of an unknown format.
    bool checkHeader(AFile& file, std::uint32_t magic, Storage& storage);
    void invalidateIndex();
    void saveIndex();
    // saveIndex, logging a failure instead of throwing.
    void trySaveIndex();
    bool loadIndex();
    void buildIndex();
    // Under the file lock, for the scan: the record at the position when its header
    // passes every check (its data offset set), else null; the next position after
    // `from` where such a record starts; and a damaged span made one removed record.
    Handle readRecord(std::uint32_t start, TWString& name);
    std::optional<std::uint32_t> findRecord(std::uint32_t from);
    void markDamaged(std::uint32_t start, std::uint32_t next);
    void clearTables();
    void closeData();
    std::uint32_t dataFileSize();
    bool flushData(const char* method);

    TWString m_base;
    Mutex m_indexLock;
    Mutex m_fileLock;
    Node m_root;
    std::multimap<TWString, Handle> m_partial;
    std::multimap<TWString, Handle> m_retired;
    std::unique_ptr<TWTimer> m_purgeTimer;
    bool m_dirty = false;
    bool m_readOnly = false;
    bool m_foreignOrder = false;
    std::unique_ptr<AFile> m_dataFile;
    ContainerFileStorage m_records;
    std::uint32_t m_formatVersion = CurrentFormat;
    std::uint32_t m_total = 0;
    std::uint32_t m_unused = 0;
    std::uint32_t m_end = 0;

    // Small reads that carry on where an earlier one ended are served from a block of
    // the same record read ahead of them, one system call for many pieces; a few
    // blocks serve readers of several files in turn. Under the file lock.
    // Aligned to a cache line (see readData).
    struct alignas(64) BlockBytes {
        char bytes[64 * 1024];
    };
    struct ReadBlock {
        std::unique_ptr<BlockBytes> block;
        std::uint64_t start = 0;
        std::uint32_t length = 0;
        std::uint64_t lastUse = 0;
    };
    std::vector<ReadBlock> m_readBlocks;
    // Where the last few small reads ended, most recent last.
    std::vector<std::uint64_t> m_readEnds;
    std::uint64_t m_readTick = 0;
    std::uint64_t m_fileReads = 0;
};

} // namespace TW
