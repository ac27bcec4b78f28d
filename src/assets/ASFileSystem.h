#pragma once
// A local store that keeps every asset file as a plain file under a root folder, at
// the file's own relative name, for update folders and for folders that other tools
// read. A file being written has a side file "_#_" + its name with its revision and
// size; a complete file's revision is the one embedded in it (a file with a known
// signature), else the one recorded in its folder's index file "idx". A bounded
// cache keeps index entries in memory. A small complete file opened for reading is
// read whole at open and read from memory after (see WholeReadLimit).
//
// Names are kept inside the root: an absolute name, one with a drive, or one with a
// ".." component is refused.
//
// The store's rule against a writer killed at any step: nothing vouches for bytes it did
// not see written. A replace removes the old data file, then the name's index entry,
// writes the side file, then makes the new data file; the last write of a file records
// its revision (in the index, unless the bytes carry it) before the side file goes. So
// a side file proves all the bytes beside it only when their revision is the side
// file's, and a prefix of them only when nothing names another revision: partial bytes
// whose own or indexed revision differs are an earlier build's replace cut short, and
// the file is fetched afresh. A power loss is not covered: nothing is flushed to the
// disk (no fsync), so the file system may keep the steps in another order.
//
// Locks: one store lock (open handles, the revision cache, the folder index files)
// and a lock per handle around its seeks and transfers.
#include "assets/LocalStore.h"
#include "foundation/AFile.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace TW {

class ASFileSystem;

class FileSystemFileHandle : public AssetFileHandle {
public:
    // Opens the existing file (for reading only, or reading and writing); a file
    // that does not open makes an invalid handle with bytesWritten all ones.
    FileSystemFileHandle(const TWString& name, ASFileSystem* store, bool readOnly);
    ~FileSystemFileHandle() override;

    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override;
    // Also lets go of the bytes read at open: a writer's handle now stands for the name.
    void markInvalid() override;

    const TWString& name() const { return m_name; }
    bool readOnly() const { return m_readOnly; }
    bool opened() const { return m_file.isOpen(); }
    // Whether reads are answered from the bytes read at open.
    bool readWhole() const { return m_wholeSize != 0; }

    // A complete file up to this size opened for reading is read whole at open: one
    // read then serves its signature, its embedded revision and the caller's reads.
    static constexpr std::uint32_t WholeReadLimit = 16 * 1024;

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override;

private:
    friend class ASFileSystem;
    // The revision word of a file with a known signature, else 0.
    std::uint32_t embeddedRevision();
    // Reads go to the file from now on (m_lock held, or the handle still being made).
    void dropWhole();

    Mutex m_lock;
    // Counted: a handle may outlive every other holder of its store, and its end
    // still takes it out of the store's table.
    CountedPointer<ASFileSystem> m_store;
    TWString m_name;
    Win32File m_file;
    bool m_readOnly;
    // False when a side file is there that cannot vouch for the bytes: never opened.
    bool m_proven = true;
    // The whole file as read at open (see WholeReadLimit), else none.
    std::unique_ptr<char[]> m_whole;
    std::uint32_t m_wholeSize = 0;
};

class ASFileSystem : public LocalStore {
public:
    using Handle = CountedPointer<FileSystemFileHandle>;

    // The root is the path made absolute; cacheLimit bounds the revision cache.
    ASFileSystem(const TWString& path, std::uint32_t cacheLimit);

    bool isFileStore() override { return true; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return false; }
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    // A new empty file with its side file, or the file being written of the same
    // revision (a download resumes where the file ends).
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    bool isWriteable() override { return m_writeable; }
    // True when the data file was deleted; revisions are not compared.
    bool remove(const FileRef& ref) override;
    // The files of the folder, without side files and the folder index.
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    // 1: empties the revision cache.
    void flushCache(int flags) override;

    const TWString& root() const { return m_root; }
    // Where the store keeps a name's bytes, side file and folder index.
    TWString dataPath(const TWString& name) const;
    TWString sidecarPath(const TWString& name) const;
    TWString indexPath(const TWString& name) const;
    // The name stays inside the root (not absolute, no drive, no ".." component).
    static bool safeName(const TWString& name);

    // The revision cache, oldest first.
    std::vector<std::pair<TWString, std::uint32_t>> cachedRevisions();

    // Folder index maintenance (public for the handles and for tests).
    void forget(const TWString& name, const FileSystemFileHandle* handle);
    // A removal leaves the folder index file as it is (only the cache forgets the name).
    void updateIndex(const TWString& name, bool add, std::uint32_t revision);
    // The name out of its folder index file and the cache (a replace, before its side file).
    void dropIndexEntry(const TWString& name);
    void readIndex(const TWString& name, std::map<TWString, std::uint32_t>& out);
    void writeIndex(const TWString& name, const std::map<TWString, std::uint32_t>& entries);
    std::uint32_t lookupRevision(const FileSystemFileHandle& handle);
    void mergeCache(const std::map<TWString, std::uint32_t>& entries);

    // The side file's revision and size, when there is one that reads whole.
    enum class SideFile { None, Read, Unreadable };
    SideFile readSidecar(const TWString& name, std::uint32_t& revision, std::uint32_t& size);

private:
    Handle openLocked(const FileRef& ref, OpenMode mode);
    bool refused(const TWString& name, const char* method);

    TWString m_root;
    bool m_writeable = false;
    Mutex m_lock;
    std::map<TWString, FileSystemFileHandle*> m_openFiles;
    std::uint32_t m_cacheLimit;
    // The revision cache: entries oldest first, and each found by its name (a view of
    // the entry's own name).
    using Revisions = std::list<std::pair<TWString, std::uint32_t>>;
    Revisions m_recent;
    using RevisionIndex = std::unordered_map<std::string_view, Revisions::iterator>;
    RevisionIndex m_revisions;
};

} // namespace TW
