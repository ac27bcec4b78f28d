#pragma once
// The local store that keeps asset files as blobs in one SQLite database
// ("localstore.db"): a file is a row of as_file in a folder row of as_directory,
// and its bytes are the row of as_resource_blob with the same oid. A new file's
// blob is made at its full size, zero-filled, and downloads write their pieces
// into it in place with incremental blob writes, in any order; the row's status
// says whether the file is complete. Several revisions of a name stand side by side.
//
// Every store operation runs under the store's lock, every write of a file under
// the file's own lock and then the store's, and every change inside an immediate
// transaction, so that processes sharing the database are serialised by SQLite
// itself. A busy database is retried where that is worth it (blob opens, blob-row
// inserts, file-row creation), then reported as a failure.
//
// Reads are different: SQLite finds an offset in a blob by walking the blob's page
// chain from its start each time the blob is opened, so a file read piece by piece
// through fresh opens costs time quadratic in its size. A handle therefore keeps
// its blob open for reading, on a connection of its own taken from the store's
// small pool (never a thread's shared one, so the handle may be read from any
// thread), and reads under its own lock only. In WAL mode the open blob is a read
// snapshot that blocks no writer and needs no write lock. It is
// given up when the handle has not been read for a while, after a few seconds of
// use however busy it is (so a checkpoint can catch up and other processes' changes
// come through), when the handle writes, is invalidated or goes away, when the
// store's cache is flushed, and when this process changes or removes the file; the
// handle's chunk cache goes at the same time. Without WAL a held read would block
// writers, so each read then opens and closes the blob as before.
//
// A small complete file (up to WholeWithLookup bytes) needs none of this: its bytes
// come with the open's lookup, in the same statement, and its reads of any size serve
// them from the handle's cache, given up after the same spans as a blob kept open, when
// the handle writes, and when this process changes any file of the store or flushes its
// cache. The lookup of an open runs on one of the read connections too, with its
// statements kept prepared there.
#include "assets/LocalStore.h"
#include "assets/WrittenRanges.h"
#include "foundation/Mutex.h"
#include "foundation/SQLiteTable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace TW {

class ASSQLite;
class ASResourceBlobTable;
class ASSQLiteBlobReader;
class ASSQLiteReaders;
class ASSQLiteReadConnection;

// The columns of an as_file row that handles use.
struct ASFileRow {
    std::int64_t oid = -1;
    std::int64_t dirOid = -1;
    TWString name;
    std::int64_t revision = -1;
    std::int64_t size = 0;
    std::int64_t status = -1;
    std::int64_t bytesWritten = 0;
    // -1 while nothing has been written (the column is empty).
    std::int64_t greatestPosition = -1;
    // The whole blob of a small complete file, when the lookup was asked for it.
    std::optional<std::vector<unsigned char>> bytes;

    CountedPointer<VDictionary> toDictionary() const;
    // The bytes from 0 on that are all there (see ASSQLiteFile::FileSeekWrite).
    std::int64_t presentBytes() const;
};

// as_file, with the queries the store needs.
class ASFileTable : public SQLiteTable {
public:
    ASFileTable(const TWString& databaseName, Mutex& storeLock, const CountedPointer<SQLiteTable>& directories,
                const CountedPointer<ASResourceBlobTable>& blobs);

    // The row of the highest revision that is at least ref.version (any status, or
    // the given one), or null.
    CountedPointer<VDictionary> findFile(const FileRef& ref);
    CountedPointer<VDictionary> findFile(const FileRef& ref, int status);
    // The row of exactly ref.version (any status when status is -1), or null.
    CountedPointer<VDictionary> findRevision(const FileRef& ref, int status = -1);
    // The same lookups without a dictionary: status -1 for any; exact: exactly
    // ref.version, else the highest revision at least ref.version. One prepared
    // statement, the folder joined by its path. A complete file of at most
    // bytesUpTo bytes comes with its blob, read in the same statement, into the memory
    // of spare when one is given (taken from it when the blob comes).
    std::optional<ASFileRow> findRow(const FileRef& ref, int status, bool exact, std::int64_t bytesUpTo = -1,
                                     std::vector<unsigned char>* spare = nullptr);
    // The statement text of those lookups, with a status or not, of a revision exactly
    // or at least.
    static const TWString& lookupText(bool withStatus, bool exact);
    // A lookup with that statement prepared on a connection of the caller's.
    static std::optional<ASFileRow> findRowWith(SQLitePreparedStatement& lookup, const FileRef& ref, int status,
                                                std::int64_t bytesUpTo = -1,
                                                std::vector<unsigned char>* spare = nullptr);
    // Makes the row of ref's name and revision (and its zero blob of the size), or
    // resets the row that exists.
    bool saveFile(const VDictionary& values, const FileRef& ref);
    bool updateStatus(std::int64_t oid, int status, std::int64_t bytesWritten, std::int64_t greatestPosition);
    // Every revision of the name, with their blobs.
    bool removeFile(const FileRef& ref);
    // The names of every file in the folder; true when there was any.
    bool listFiles(const TWString& folder, std::vector<TWString>& out);

    // The oid of the folder's row: -1 when there is none, or more than one.
    std::int64_t folderKey(const TWString& folder);

private:
    Mutex& m_storeLock;
    CountedPointer<SQLiteTable> m_directories;
    CountedPointer<ASResourceBlobTable> m_blobs;
};

// as_resource_blob.
class ASResourceBlobTable : public SQLiteTable {
public:
    explicit ASResourceBlobTable(const TWString& databaseName) : SQLiteTable(databaseName, "as_resource_blob") {}

    // A zero-filled blob of the size under the oid; a busy database is tried again
    // up to 10 times, 100 ms apart.
    bool createBlobRow(std::int64_t oid, int size);
    // The blob's length, or -1 when the oid has none.
    std::int64_t blobLength(std::int64_t oid);
};

// An open file of the SQLite store.
class ASSQLiteFile : public AssetFileHandle {
public:
    static constexpr std::uint32_t Chunk = 4096;
    // A complete file of at most this many bytes is read whole by the open's lookup.
    static constexpr std::uint32_t WholeWithLookup = 16 * 1024;

    ASSQLiteFile(CountedPointer<ASSQLite> store, ASFileRow row);
    ~ASSQLiteFile() override;

    // Writes the bytes into the blob in place and records the piece: bytes_written
    // grows by count (every write counts, as it always has); greatest_pos_written is
    // the last byte of the prefix written without a gap, which grows when the piece
    // (and the pieces beyond the prefix that the store keeps in memory for the file)
    // reaches it; the file is complete once that prefix reaches its end, and a
    // complete file stays complete. The handle's bytesWritten() is that prefix, where
    // a download resumes. The count, or 0 when nothing was written.
    //
    // Rows written before the prefix was kept hold the last byte of the highest write
    // in greatest_pos_written. Where their bytes_written is smaller than the span up
    // to it, a gap lies somewhere below: such a partial file counts as holding
    // nothing, and is written again from its start.
    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override;
    void MarkEOF() override {}

    std::int64_t oid() const { return m_oid; }
    // How many times the blob was read (reads of up to Chunk bytes go through a cache
    // of one chunk; a small file read whole by the open's lookup counts one read),
    // and how many times it was opened for that.
    int blobReads() const;
    int blobOpens() const;
    // Also gives up the blob kept open for reading.
    void markInvalid() override;

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override;

private:
    // FileSeekWrite under both locks.
    std::int32_t writeLocked(const void* data, std::int32_t count, std::uint32_t offset);
    // count bytes at offset straight from the blob; count on success, else 0.
    std::int32_t blobRead(void* destination, std::int32_t count, std::uint32_t offset);
    bool fillCache(std::uint32_t offset);
    // m_reader, made on first use; under m_lock.
    ASSQLiteBlobReader& reader();
    void dropCache();

    mutable Mutex m_lock;
    CountedPointer<ASSQLite> m_store;
    std::int64_t m_oid = -1;
    // bytes_written as this handle last stored or read it.
    std::int64_t m_written = 0;
    std::vector<unsigned char> m_cache;
    std::uint32_t m_cachedLength = 0;
    std::uint32_t m_cacheStart = 0;
    int m_blobReads = 0;
    // A small file's bytes come with its lookup, from that read's snapshot: the cache
    // holds them, and is given up after the same idle and held spans as a blob kept
    // open for reading.
    bool m_cacheFromLookup = false;
    std::uint64_t m_changesAtLookup = 0;
    std::chrono::steady_clock::time_point m_lookupAt;
    std::chrono::steady_clock::time_point m_lastRead;
    // The blob kept open for reading, made when the handle first needs the blob (a
    // small file whose bytes came with the lookup may never); the store knows it from
    // the first blob read on (m_registered), to release it when idle and to tell it
    // of changes. Set under m_lock; m_readerMade lets markInvalid see it without.
    CountedPointer<ASSQLiteBlobReader> m_reader;
    std::atomic<ASSQLiteBlobReader*> m_readerMade{nullptr};
    bool m_registered = false;
};

class ASSQLite : public LocalStore {
public:
    // How much of the database each of the store's handles maps into memory (SQLite
    // caps it at its own limit, 2 GB as built here): a lookup or read among many
    // files then finds the pages its cache no longer holds without a system call per
    // page. A configured PRAGMA list may set mmap_size otherwise.
    static constexpr std::int64_t MemoryMap = std::int64_t{2} << 30;

    // The configuration's name and file name are those of the database; an empty
    // name becomes "store". A name that another store uses for another file is made
    // unique with the file name, so two stores never share a database by accident.
    explicit ASSQLite(const CountedPointer<SQLiteDBConfig>& config);
    ~ASSQLite() override;

    bool enabled() override { return true; }
    bool isLocalStore() override { return true; }
    bool isFileStore() override { return false; }
    bool isContainerStore() override { return false; }
    bool isSQLiteStore() override { return true; }
    bool isWriteable() override { return m_writeable; }

    // Mode 0: the highest complete revision at least ref.version; mode 1 falls back
    // to a file being written.
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override;
    // Null when the file is complete already; the partial file of that revision when
    // it is being written; else a new file of the size (none for size 0).
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override;
    // Every revision of the name, with their blobs.
    bool remove(const FileRef& ref) override;
    bool files(const TWString& folder, std::vector<TWString>& out) override;
    // Flag 1 releases the database's memory, and the blobs that handles keep open
    // for reading with their cached chunks.
    void flushCache(int flags) override;

    // How long a handle keeps its blob open for reading: given up after `idle`
    // without a read, and renewed after `held` however busy the handle is.
    void setReadHold(std::chrono::milliseconds idle, std::chrono::milliseconds held);
    // Handles that keep their blob open for reading now.
    std::size_t heldReaders() const;
    // How many times a lookup of the opens was prepared on a read connection (once
    // per connection and kind of lookup, while the connection lives).
    int lookupsPrepared() const;

    // False when the database did not open: every operation then answers as for an
    // absent file.
    bool isOpen() const { return static_cast<bool>(m_files); }
    // The file and SQLite's words for why it did not open ("" when it did).
    TWString unreadableReason() override { return m_openProblem; }
    TWString damagedFile() override { return m_damaged ? m_fileName : TWString(); }
    bool madeEmpty() override { return m_madeEmpty; }
    void writtenFiles(std::vector<TWString>& out) override;
    const TWString& databaseName() const { return m_databaseName; }
    const TWString& fileName() const { return m_fileName; }

    // How a name is filed: its folder ('\' turned into '/', up to and with the last
    // '/'; a name without one is its own folder) and its component (after the last
    // separator; a separator in the first position belongs to it).
    static TWString folderOf(const TWString& name);
    static TWString componentOf(const TWString& name);
    // A folder argument of files(): '/' separators and a trailing '/'.
    static TWString normalisedFolder(const TWString& folder);

private:
    friend class ASSQLiteFile;
    // withBytes: a small complete file comes with its bytes. The lookup runs on the
    // read connection given, else on the thread's shared one.
    CountedPointer<AssetFileHandle> openLocked(const FileRef& ref, OpenMode mode, bool withBytes,
                                               ASSQLiteReadConnection* on = nullptr);
    CountedPointer<ASSQLiteFile> handleFor(ASFileRow row);

    Mutex m_lock;
    CountedPointer<SQLiteDB> m_database;
    CountedPointer<SQLiteTable> m_directories;
    CountedPointer<ASResourceBlobTable> m_blobs;
    CountedPointer<ASFileTable> m_files;
    TWString m_databaseName;
    TWString m_fileName;
    bool m_writeable = true;
    TWString m_openProblem;
    bool m_madeEmpty = false;
    bool m_damaged = false;
    std::unique_ptr<ASSQLiteReaders> m_readers;
    // By file oid: pieces written beyond a file's prefix, under m_lock. Oids are
    // never reused; a row made anew over an old one starts without pieces.
    std::map<std::int64_t, WrittenRanges> m_pieces;
    // The memory of a small file's bytes that a handle gave back when it went, for the
    // next open's bytes to be read into: a file opened, read and closed in turn needs no
    // new block of its size each time. Under m_lock.
    std::vector<unsigned char> m_spareBytes;
};

} // namespace TW
