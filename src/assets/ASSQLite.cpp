#include "assets/ASSQLite.h"

#include "foundation/Assert.h"
#include "foundation/AppLog.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/Thread.h"
#include "platform/FileSystem.h"
#include "platform/NeverDestroyed.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace TW {

namespace {

const char* const kSchema[] = {
    "CREATE TABLE as_directory ( oid  INTEGER PRIMARY KEY AUTOINCREMENT,path text not null ); ",
    "create unique index  as_directory_path_idx on as_directory(path);",
    "CREATE TABLE as_file ( oid       INTEGER PRIMARY KEY AUTOINCREMENT,dir_oid   int,name      text ,revision  "
    "int,size      int,status    int,bytes_written int ,greatest_pos_written int ); ",
    "create unique index  as_file_dirnamerevision_idx on as_file(dir_oid, name, revision);",
    "CREATE TABLE as_resource_blob ( oid       INTEGER PRIMARY KEY ,data      blob ); ",
};

constexpr int kComplete = 0;
constexpr int kBeingWritten = 1;

// Revisions are compared unsigned (a requested -1 matches only -1), so they are
// stored as their unsigned value and SQL's comparisons serve as they are.
long long storedRevision(std::int32_t version)
{
    return static_cast<long long>(static_cast<std::uint32_t>(version));
}

std::int64_t columnValue(const VDictionary& row, const char* column, std::int64_t whenNull)
{
    const IVariant* v = row.find(column);
    return v && !v->isNull() ? v->toLongLong() : whenNull;
}

// The gap-free prefix of a file from its row's counters. Every byte of the prefix
// was written at least once, so a count below the prefix's span means the row
// holds the highest write's end instead, with a gap somewhere below it. A file
// that is not complete never reports all its bytes: a download fetches at least
// its last byte again, and that write completes it.
std::int64_t presentPrefix(std::int64_t status, std::int64_t size, std::int64_t written, std::int64_t greatest)
{
    if (size <= 0)
        return 0;
    if (status == kComplete)
        return size;
    const std::int64_t span = std::max<std::int64_t>(greatest, -1) + 1;
    if (written < span)
        return 0;
    return std::min(span, size - 1);
}

// A store makes at most its own database file in a folder that exists, or the
// missing folders too when they lie under the data folder (the current folder, where
// relative names point; a fresh installation has no cache folder yet). A name that
// points anywhere else is taken as damaged: nothing is made, and the store is left
// without tables. True when the database may be opened.
bool placeDatabase(const TWString& fileName)
{
    namespace fs = std::filesystem;
    if (fileName.empty())
        return true;
    const fs::path file(IFile::nativePath(fileName).c_str());
    const fs::path folder = file.parent_path();
    std::error_code error;
    if (fs::exists(file, error) || folder.empty() || fs::is_directory(folder, error))
        return true;
    const fs::path data = fs::current_path(error).lexically_normal();
    const fs::path wanted = fs::absolute(folder, error).lexically_normal();
    const fs::path inside = error ? fs::path() : wanted.lexically_relative(data);
    if (!inside.empty() && *inside.begin() != "..") {
        if (IDir::makePath(IPath::directory(fileName)))
            return true;
        TW_LOG(LogLevel::Error, "Download", "ASSQLite", "ASSQLite", "Unable to make the folder of " << fileName);
        return false;
    }
    TW_LOG(LogLevel::Error, "Download", "ASSQLite", "ASSQLite",
           "Refused to make the database " << fileName << ": its folder " << wanted.string()
                                           << " does not exist and is not under the data folder " << data.string());
    return false;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// An immediate transaction on the calling thread's shared connection of the
// database, or a part of the one already open there. When the database is busy the
// work goes on without one: each statement then meets the busy database itself and
// is retried where the store retries.
class StoreTransaction {
public:
    explicit StoreTransaction(SQLiteDB& database) : m_connection(database.getConnection(true))
    {
        if (!sqlite3_get_autocommit(m_connection->handle()))
            return;
        const int rc = m_connection->beginTransaction();
        m_began = rc == SQLITE_OK;
        if (!m_began)
            TW_LOG(LogLevel::Note, "Download", "ASSQLite", "transaction",
                   "unexpected status = " << rc << " while beginning a transaction on " << database.name());
    }
    ~StoreTransaction()
    {
        if (m_began)
            m_connection->rollbackTransaction();
    }
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;

    SQLiteConnection& connection() { return *m_connection; }

    // Ends the transaction this object began; true when its work is kept.
    bool commit()
    {
        if (!m_began)
            return true;
        m_began = false;
        const int rc = m_connection->endTransaction();
        if (rc == SQLITE_OK)
            return true;
        TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "transaction",
               "unexpected status = " << rc << " while ending a transaction");
        m_connection->rollbackTransaction();
        return false;
    }

private:
    CountedPointer<SQLiteConnection> m_connection;
    bool m_began = false;
};

// Clears bindings and resets a cached statement however the step ends.
class Statement {
public:
    Statement(SQLiteConnection& connection, const TWString& sql) : m_statement(connection.prepare(sql)) {}
    ~Statement()
    {
        m_statement->clearBindings();
        m_statement->reset();
    }
    SQLitePreparedStatement* operator->() const { return m_statement.get(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

private:
    CountedPointer<SQLitePreparedStatement> m_statement;
};

// Database names are process-wide: a store over another file must not take over the
// name (and the pooled handles) of a store that already uses it.
struct NameClaims {
    Mutex lock;
    std::map<TWString, std::pair<TWString, int>> byName; // name -> (file, stores)
};

NameClaims& claims()
{
    static NeverDestroyed<NameClaims> c;
    return *c;
}

TWString claimDatabaseName(const TWString& wanted, const TWString& file)
{
    NameClaims& c = claims();
    MutexLock hold(c.lock);
    TWString name = wanted;
    auto it = c.byName.find(name);
    if (it != c.byName.end() && it->second.first != file) {
        name = wanted + "|" + file;
        it = c.byName.find(name);
    }
    if (it == c.byName.end())
        c.byName.emplace(name, std::make_pair(file, 1));
    else
        ++it->second.second;
    return name;
}

// True when no store uses the name any longer.
bool releaseDatabaseName(const TWString& name)
{
    NameClaims& c = claims();
    MutexLock hold(c.lock);
    const auto it = c.byName.find(name);
    if (it == c.byName.end())
        return true;
    if (--it->second.second > 0)
        return false;
    c.byName.erase(it);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------
// Reading blobs

namespace {

using ReadClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough to span the pauses of a parser between its reads; short enough that an
// idle handle does not hold back the checkpoint for long.
constexpr milliseconds kReadIdle{250};
// Renewing the snapshot costs one open (a walk of the page chain up to the offset).
constexpr milliseconds kReadHeld{2000};
constexpr std::size_t kIdleReadConnections = 4;
constexpr int kReadBusyTimeoutMs = 500;

// The same clock at the resolution of the system's tick, read without asking the
// time source: enough for spans of a quarter second and more.
ReadClock::time_point coarseNow()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return ReadClock::now();
    return ReadClock::time_point(std::chrono::duration_cast<ReadClock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

} // namespace

// The connections that handles read their blobs on: private ones, so that a handle
// can be read from any thread, and kept for the next handle, so that opening a
// handle does not mean opening the database. They never write.
class ASSQLiteReadConnections : public CountedBody {
public:
    // A connection with what travels with it from use to use.
    struct Pooled {
        CountedPointer<SQLiteConnection> connection;
        // Whether the database is in WAL mode, where a held read blocks no writer.
        bool wal = false;
        // The file lookups, prepared on first use (see ASFileTable::lookup): held here,
        // they are found without a search of the connection's statements by their text.
        std::array<CountedPointer<SQLitePreparedStatement>, 4> lookups;
    };

    explicit ASSQLiteReadConnections(const TWString& database) : m_database(database) {}

    // Throws IException when the database does not open.
    Pooled take()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_idle.empty()) {
                Pooled idle = std::move(m_idle.back());
                m_idle.pop_back();
                return idle;
            }
        }
        Pooled made;
        // Used by one thread at a time (a lookup under the store's lock, a handle's
        // blob under its reader's lock), so SQLite need not lock it in every call.
        made.connection = SQLiteDB::getDatabase(m_database)->getConnection(false, false);
        SQLiteConnection& connection = *made.connection;
        sqlite3_busy_timeout(connection.handle(), kReadBusyTimeoutMs);
        connection.exec("PRAGMA query_only = 1;");
        // Asked once per connection: leaving WAL takes every other connection's
        // consent, and should another process manage it, a held read only makes its
        // writers wait until the read is given up.
        Statement mode(connection, "PRAGMA journal_mode;");
        IVariant value;
        if (mode->step() == SQLITE_ROW)
            mode->getColumn(0, value);
        TWString text = value.toString();
        text.toLower();
        made.wal = text == "wal";
        return made;
    }

    void give(Pooled pooled)
    {
        if (!pooled.connection || !pooled.connection->handle())
            return;
        if (!sqlite3_get_autocommit(pooled.connection->handle()))
            pooled.connection->rollbackTransaction();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_idle.size() < kIdleReadConnections)
            m_idle.push_back(std::move(pooled));
        // else it closes when the last reference goes, after the lock.
    }

    // The connection the store's opens look their files up on, kept for them and used
    // under the store's lock only, and so without this pool's lock.
    Pooled& forLookups()
    {
        if (!m_forLookups.connection)
            m_forLookups = take();
        return m_forLookups;
    }
    void dropForLookups() { m_forLookups = Pooled{}; }

    void countPrepared() { m_prepared.fetch_add(1, std::memory_order_relaxed); }
    int prepared() const { return m_prepared.load(std::memory_order_relaxed); }

    void clear()
    {
        std::vector<Pooled> closing;
        std::lock_guard<std::mutex> hold(m_lock);
        closing.swap(m_idle);
    }

private:
    TWString m_database;
    std::mutex m_lock;
    std::vector<Pooled> m_idle;
    Pooled m_forLookups;
    std::atomic<int> m_prepared{0};
};

// The read connection for the store's lookups; under the store's lock. A lookup ends
// its statement's read when it is done, so the connection holds no snapshot between.
class ASSQLiteReadConnection {
public:
    explicit ASSQLiteReadConnection(ASSQLiteReadConnections& pool) : m_pool(pool), m_pooled(pool.forLookups()) { }
    ASSQLiteReadConnection(const ASSQLiteReadConnection&) = delete;
    ASSQLiteReadConnection& operator=(const ASSQLiteReadConnection&) = delete;

    // The lookup of ASFileTable::lookupText(withStatus, exact), prepared once per connection.
    SQLitePreparedStatement& lookup(bool withStatus, bool exact)
    {
        CountedPointer<SQLitePreparedStatement>& slot = m_pooled.lookups[withStatus * 2 + exact];
        if (!slot) {
            slot = m_pooled.connection->prepare(ASFileTable::lookupText(withStatus, exact));
            m_pool.countPrepared();
        }
        return *slot;
    }

private:
    ASSQLiteReadConnections& m_pool;
    ASSQLiteReadConnections::Pooled& m_pooled;
};

// The blob of one handle, kept open for reading between reads. A handle's read holds
// the reader's lock throughout (see lock()), so that the blob is not given up halfway
// through a read; it is taken after the handle's lock and before the pool's and the
// store readers' locks, never the other way round.
class ASSQLiteBlobReader : public CountedBody {
public:
    enum Stage { Opening, Reading };

    ASSQLiteBlobReader(const CountedPointer<ASSQLiteReadConnections>& connections, std::int64_t oid)
        : m_connections(connections), m_oid(oid)
    {
    }
    ~ASSQLiteBlobReader() override { release(); }
    ASSQLiteBlobReader(const ASSQLiteBlobReader&) = delete;
    ASSQLiteBlobReader& operator=(const ASSQLiteBlobReader&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_lock); }

    // The rest of this block runs under lock().
    // A snapshot kept too long holds back the checkpoint and other processes' changes.
    void renewIfOld(milliseconds held)
    {
        if (m_blob && ReadClock::now() - m_openedAt >= held)
            endSnapshotLocked();
    }
    // count bytes at offset: SQLITE_OK, or the failing result and the stage it failed
    // in. keep: the blob may stay open afterwards (it does only in WAL mode);
    // nowHeld tells that it was opened and stays open. Throws IException when the
    // database does not open.
    int readLocked(void* destination, int count, int offset, bool keep, Stage& failed, bool& nowHeld)
    {
        nowHeld = false;
        bool opened = false;
        int rc = SQLITE_OK;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_blob) {
                rc = openLocked();
                if (rc != SQLITE_OK) {
                    failed = Opening;
                    return rc;
                }
                opened = true;
            }
            rc = sqlite3_blob_read(m_blob, destination, count, offset);
            if (rc != SQLITE_ABORT)
                break;
            // The row changed under the blob: once more on a fresh one. What the
            // handle cached is of the old row.
            closeLocked();
            markStale();
        }
        m_lastUse = ReadClock::now();
        if (rc != SQLITE_OK) {
            failed = Reading;
            closeLocked();
        } else if (!keep || !m_pooled.wal) {
            closeLocked();
        } else {
            nowHeld = opened;
            m_held.store(true, std::memory_order_relaxed);
        }
        return rc;
    }

    void closeLocked()
    {
        if (m_blob) {
            sqlite3_blob_close(m_blob);
            m_blob = nullptr;
        }
        m_held.store(false, std::memory_order_relaxed);
        if (m_pooled.connection)
            m_connections->give(std::move(m_pooled));
        m_pooled = {};
    }

    // What the handle cached came from the snapshot that ends here: it goes too.
    void endSnapshotLocked()
    {
        closeLocked();
        markStale();
    }

    // Without the lock.
    void release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        closeLocked();
    }

    // Gives the blob up when it has been idle or held long enough; otherwise answers
    // when to look again (none when nothing is held). Never waits for a read.
    std::optional<ReadClock::time_point> releaseIfDue(ReadClock::time_point now, milliseconds idle, milliseconds held)
    {
        std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
        if (!hold.owns_lock())
            return now + idle;
        if (!m_blob)
            return std::nullopt;
        const ReadClock::time_point due = std::min(m_lastUse + idle, m_openedAt + held);
        if (now < due)
            return due;
        endSnapshotLocked();
        return std::nullopt;
    }

    // The file changed: the next read drops what the handle holds of it.
    void markStale() { m_stale.store(true, std::memory_order_release); }
    bool takeStale() { return m_stale.exchange(false, std::memory_order_acq_rel); }
    bool held() const { return m_held.load(std::memory_order_relaxed); }
    int opens() const { return m_opens.load(std::memory_order_relaxed); }
    std::int64_t oid() const { return m_oid; }

private:
    int openLocked()
    {
        ASSQLiteReadConnections::Pooled pooled = m_connections->take();
        // Outside a transaction the open blob is a read transaction of its own, ended
        // when the blob closes.
        const int rc =
            sqlite3_blob_open(pooled.connection->handle(), "main", "as_resource_blob", "data", m_oid, 0, &m_blob);
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(m_blob);
            m_blob = nullptr;
            m_connections->give(std::move(pooled));
            return rc;
        }
        m_pooled = std::move(pooled);
        m_openedAt = ReadClock::now();
        m_opens.fetch_add(1, std::memory_order_relaxed);
        return rc;
    }

    std::mutex m_lock;
    CountedPointer<ASSQLiteReadConnections> m_connections;
    const std::int64_t m_oid;
    ASSQLiteReadConnections::Pooled m_pooled;
    sqlite3_blob* m_blob = nullptr;
    ReadClock::time_point m_openedAt;
    ReadClock::time_point m_lastUse;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_stale{false};
    std::atomic<int> m_opens{0};
};

// The store's side of reading: every handle's reader (to tell them of changes), the
// pool of read connections, and a thread that gives up the blobs of idle handles.
// Its lock is never held while a reader's lock is waited for.
class ASSQLiteReaders {
public:
    explicit ASSQLiteReaders(const TWString& database) : m_connections(makeCounted<ASSQLiteReadConnections>(database))
    {
    }
    ~ASSQLiteReaders()
    {
        Thread* sweeper = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopping = true;
            sweeper = m_sweeper;
            m_sweeper = nullptr;
        }
        m_wake.notify_all();
        if (sweeper) {
            try {
                sweeper->join(nullptr);
            } catch (const IException& e) {
                TW_LOG(LogLevel::Warning, "Res", "ASSQLite", "~ASSQLite", "Caught " << e);
            }
        }
        for (auto& reader : m_readers)
            reader->release();
        m_connections->clear();
        // The store goes: no lookup runs any longer.
        m_connections->dropForLookups();
    }
    ASSQLiteReaders(const ASSQLiteReaders&) = delete;
    ASSQLiteReaders& operator=(const ASSQLiteReaders&) = delete;

    const CountedPointer<ASSQLiteReadConnections>& connections() const { return m_connections; }

    void add(const CountedPointer<ASSQLiteBlobReader>& reader)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_readers.push_back(reader);
    }
    void remove(const CountedPointer<ASSQLiteBlobReader>& reader)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = std::find(m_readers.begin(), m_readers.end(), reader);
        if (it != m_readers.end()) {
            std::swap(*it, m_readers.back());
            m_readers.pop_back();
        }
    }

    // Whether a reader may keep its blob open: only while a sweeper looks after it.
    bool canKeep()
    {
        if (m_sweeping.load(std::memory_order_acquire))
            return true;
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_sweeper && !m_sweeperFailed && !m_stopping) {
            try {
                m_sweeper = Thread::create(&ASSQLiteReaders::sweepMain, this);
                m_sweeping.store(true, std::memory_order_release);
            } catch (const IException& e) {
                // Reads then open and close the blob each time, as slow as that is.
                m_sweeperFailed = true;
                TW_LOG(LogLevel::Warning, "Res", "ASSQLite", "read", "Caught " << e);
            }
        }
        return m_sweeper != nullptr && !m_stopping;
    }
    // A reader began to hold its blob. The sweeper is woken only when it would not
    // look again before the reader can be due: most files are opened, read and
    // closed well within that.
    void nowHeld()
    {
        m_heldEvents.fetch_add(1);
        const milliseconds span = std::min(milliseconds(m_idleMs.load(std::memory_order_relaxed)), heldLimit());
        if (m_sweepAt.load() <= (ReadClock::now() + span).time_since_epoch().count())
            return;
        // Between its test of the events and its wait the sweeper holds the lock.
        {
            std::lock_guard<std::mutex> hold(m_lock);
        }
        m_wake.notify_all();
    }

    // oid -1: every file.
    void changed(std::int64_t oid)
    {
        m_changes.fetch_add(1, std::memory_order_acq_rel);
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& reader : m_readers)
            if (oid < 0 || reader->oid() == oid)
                reader->markStale();
    }

    void releaseAll()
    {
        m_changes.fetch_add(1, std::memory_order_acq_rel);
        std::vector<CountedPointer<ASSQLiteBlobReader>> readers;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            readers = m_readers;
        }
        for (auto& reader : readers) {
            reader->markStale();
            reader->release();
        }
        m_connections->clear();
    }

    void setHold(milliseconds idle, milliseconds held)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_idleMs.store(std::max(idle, milliseconds(1)).count(), std::memory_order_relaxed);
            m_heldMs.store(std::max(held, milliseconds(1)).count(), std::memory_order_relaxed);
            m_heldEvents.fetch_add(1);
        }
        m_wake.notify_all();
    }
    milliseconds heldLimit() const { return milliseconds(m_heldMs.load(std::memory_order_relaxed)); }
    // Counts the changes this process made to the store's files, and the flushes of
    // its cache: what a handle holds from before one may be out of date.
    std::uint64_t changes() const { return m_changes.load(std::memory_order_acquire); }
    milliseconds idleLimit() const { return milliseconds(m_idleMs.load(std::memory_order_relaxed)); }

    std::size_t heldCount() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return static_cast<std::size_t>(
            std::count_if(m_readers.begin(), m_readers.end(), [](const auto& r) { return r->held(); }));
    }

private:
    static void* sweepMain(void* self)
    {
        static_cast<ASSQLiteReaders*>(self)->sweep();
        return nullptr;
    }

    void sweep()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stopping) {
            // Read before the scan: a reader held after it changes the count.
            const std::uint64_t seen = m_heldEvents.load();
            std::vector<CountedPointer<ASSQLiteBlobReader>> held;
            for (auto& reader : m_readers)
                if (reader->held())
                    held.push_back(reader);
            const milliseconds idle(m_idleMs.load(std::memory_order_relaxed));
            const milliseconds limit = heldLimit();
            std::optional<ReadClock::time_point> next;
            if (!held.empty()) {
                hold.unlock();
                const ReadClock::time_point now = ReadClock::now();
                for (auto& reader : held)
                    if (auto due = reader->releaseIfDue(now, idle, limit))
                        next = next ? std::min(*next, *due) : *due;
                // The last reference to a reader may go here: not under the lock.
                held.clear();
                hold.lock();
            }
            // Stored before the events are tested again (see nowHeld).
            m_sweepAt.store(next ? next->time_since_epoch().count() : kNever);
            const auto woken = [&] { return m_stopping || m_heldEvents.load() != seen; };
            if (next)
                m_wake.wait_until(hold, *next, woken);
            else
                m_wake.wait(hold, woken);
        }
    }

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<CountedPointer<ASSQLiteBlobReader>> m_readers;
    CountedPointer<ASSQLiteReadConnections> m_connections;
    Thread* m_sweeper = nullptr;
    std::atomic<bool> m_sweeping{false};
    bool m_sweeperFailed = false;
    bool m_stopping = false;
    static constexpr ReadClock::rep kNever = std::numeric_limits<ReadClock::rep>::max();
    // Readers that began to hold, and when the sweeper looks next (kNever: not
    // before it is woken).
    std::atomic<std::uint64_t> m_heldEvents{0};
    std::atomic<std::uint64_t> m_changes{0};
    std::atomic<ReadClock::rep> m_sweepAt{kNever};
    std::atomic<milliseconds::rep> m_idleMs{kReadIdle.count()};
    std::atomic<milliseconds::rep> m_heldMs{kReadHeld.count()};
};

// ---------------------------------------------------------------------------------
// Names

namespace {

// A name's folder and component as ASSQLite::folderOf and componentOf tell them, made
// without allocating for a name of ordinary length: the folder in a buffer of its own,
// the component a view into the name, which must outlive this.
class NameParts {
public:
    explicit NameParts(const TWString& name)
    {
        // The last separator of either kind: every '\\' is a '/' in the folder.
        std::size_t separator = name.size();
        while (separator > 0 && name[separator - 1] != '/' && name[separator - 1] != '\\')
            --separator;
        separator = separator == 0 ? TWString::npos : separator - 1;
        const std::size_t length = separator == TWString::npos ? name.size() : separator + 1;
        char* out = m_local.data();
        if (length > m_local.size()) {
            m_heap.resize(length);
            out = m_heap.data();
        }
        std::replace_copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), out, '\\', '/');
        folder = std::string_view(out, length);
        // Never a null pointer, which SQLite would bind as NULL rather than as text.
        if (separator == 0)
            component = name;
        else
            component = std::string_view(name).substr(separator == TWString::npos ? name.size() : separator + 1);
    }
    NameParts(const NameParts&) = delete;
    NameParts& operator=(const NameParts&) = delete;

    std::string_view folder;
    std::string_view component;

private:
    std::array<char, 256> m_local;
    std::string m_heap;
};

} // namespace

TWString ASSQLite::folderOf(const TWString& name)
{
    const NameParts parts(name);
    return TWString(parts.folder.data(), parts.folder.size());
}

TWString ASSQLite::componentOf(const TWString& name)
{
    const NameParts parts(name);
    return TWString(parts.component.data(), parts.component.size());
}

TWString ASSQLite::normalisedFolder(const TWString& folder)
{
    TWString out(folder);
    std::replace(out.begin(), out.end(), '\\', '/');
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

// ---------------------------------------------------------------------------------
// as_resource_blob

bool ASResourceBlobTable::createBlobRow(std::int64_t oid, int size)
{
    static const TWString sql = "insert into as_resource_blob (oid, data ) VALUES (?, zeroblob(?) ); ";
    auto conn = connection();
    Statement st(*conn, sql);
    st->bindInt64(1, oid);
    st->bindInt(2, size);
    int rc = st->step();
    for (int attempt = 0; rc == SQLITE_BUSY && attempt < 10; ++attempt) {
        TW_LOG(LogLevel::Warning, "download", "ASResourceBlobTable", "createBlobRow",
               "DB busy on insert with zeroblob, will retry. ");
        sleepMs(100);
        st->reset();
        rc = st->step();
    }
    if (rc == SQLITE_DONE)
        return true;
    if (rc == SQLITE_CONSTRAINT)
        TW_LOG(LogLevel::Warning, "download", "ASResourceBlobTable", "createBlobRow",
               "Constraint violation on createBlobRow");
    return false;
}

std::int64_t ASResourceBlobTable::blobLength(std::int64_t oid)
{
    auto conn = connection();
    Statement st(*conn, "select length(data) from as_resource_blob where oid = ? ;");
    st->bindInt64(1, oid);
    if (st->step() != SQLITE_ROW)
        return -1;
    IVariant length;
    st->getColumn(0, length);
    return length.isNull() ? 0 : length.toLongLong();
}

// ---------------------------------------------------------------------------------
// as_file

ASFileTable::ASFileTable(const TWString& databaseName, Mutex& storeLock, const CountedPointer<SQLiteTable>& directories,
                         const CountedPointer<ASResourceBlobTable>& blobs)
    : SQLiteTable(databaseName, "as_file"), m_storeLock(storeLock), m_directories(directories), m_blobs(blobs)
{
}

std::int64_t ASFileTable::folderKey(const TWString& folder)
{
    MutexLock hold(m_storeLock);
    RowList rows;
    if (!m_directories->selectRows(VDictionary{{"path", folder}}, rows, true) || rows.size() != 1)
        return -1;
    return columnValue(*rows.front(), "oid", -1);
}

CountedPointer<VDictionary> ASFileRow::toDictionary() const
{
    auto row = makeCounted<VDictionary>();
    VDictionary& r = *row;
    r["oid"] = IVariant(static_cast<long long>(oid));
    r["dir_oid"] = IVariant(static_cast<long long>(dirOid));
    r["name"] = IVariant(name);
    r["revision"] = IVariant(static_cast<long long>(revision));
    r["size"] = IVariant(static_cast<long long>(size));
    r["status"] = IVariant(static_cast<long long>(status));
    r["bytes_written"] = IVariant(static_cast<long long>(bytesWritten));
    r["greatest_pos_written"] = greatestPosition < 0 ? IVariant() : IVariant(static_cast<long long>(greatestPosition));
    return row;
}

std::int64_t ASFileRow::presentBytes() const
{
    return presentPrefix(status, size, bytesWritten, greatestPosition);
}

const TWString& ASFileTable::lookupText(bool withStatus, bool exact)
{
    // The folder's row is found through its unique path, in the same statement.
    // The blob of a small complete file comes in the same read, straight into the
    // result row (parameter 1, :bytes: the largest size wanted; null wants none).
    static const NeverDestroyed<std::array<std::array<TWString, 2>, 2>> kSql([] {
        const TWString select =
            "SELECT f.oid, f.dir_oid, f.revision, f.size, f.status, f.bytes_written, f.greatest_pos_written, "
            "b.data FROM as_directory AS d, as_file AS f LEFT JOIN as_resource_blob AS b ON f.status = 0 AND "
            "f.size <= :bytes AND b.oid = f.oid WHERE d.path = ? AND f.dir_oid = d.oid AND f.name = ? ";
        return std::array<std::array<TWString, 2>, 2>{{
            {select + "AND f.revision >= ? ORDER BY f.revision DESC LIMIT 1", select + "AND f.revision = ? LIMIT 1"},
            {select + "AND f.revision >= ? AND f.status = ? ORDER BY f.revision DESC LIMIT 1",
             select + "AND f.revision = ? AND f.status = ? LIMIT 1"},
        }};
    }());
    return (*kSql)[withStatus][exact];
}

std::optional<ASFileRow> ASFileTable::findRow(const FileRef& ref, int status, bool exact, std::int64_t bytesUpTo,
                                              std::vector<unsigned char>* spare)
{
    MutexLock hold(m_storeLock);
    auto conn = connection();
    std::optional<ASFileRow> row =
        findRowWith(*conn->prepare(lookupText(status >= 0, exact)), ref, status, bytesUpTo, spare);
    // The name matched is the component, byte for byte.
    if (row)
        row->name = ASSQLite::componentOf(ref.name);
    return row;
}

std::optional<ASFileRow> ASFileTable::findRowWith(SQLitePreparedStatement& lookup, const FileRef& ref, int status,
                                                  std::int64_t bytesUpTo, std::vector<unsigned char>* spare)
{
    // The folder and the component are bound where they lie, without copies.
    const NameParts parts(ref.name);
    sqlite3_stmt* const row = lookup.statement();
    if (!row)
        return std::nullopt;
    // The name's parts are bound where they lie (no copies) and unbound on the way out:
    // the cached statement keeps no pointer into this call's memory. The other
    // parameters are numbers, bound anew each time.
    const struct Done {
        sqlite3_stmt* statement;
        ~Done()
        {
            sqlite3_reset(statement);
            sqlite3_bind_null(statement, 2);
            sqlite3_bind_null(statement, 3);
        }
    } done{row};
    if (bytesUpTo >= 0)
        sqlite3_bind_int64(row, 1, bytesUpTo);
    else
        sqlite3_bind_null(row, 1);
    sqlite3_bind_text(row, 2, parts.folder.data(), static_cast<int>(parts.folder.size()), SQLITE_STATIC);
    sqlite3_bind_text(row, 3, parts.component.data(), static_cast<int>(parts.component.size()), SQLITE_STATIC);
    sqlite3_bind_int64(row, 4, storedRevision(ref.version));
    if (status >= 0)
        sqlite3_bind_int(row, 5, status);
    if (sqlite3_step(row) != SQLITE_ROW)
        return std::nullopt;
    // Empty columns read as 0 with sqlite3_column_int64: only those where that is not
    // what an empty one means are asked for their type (oid, dir_oid and revision are
    // matched by the statement, so never empty).
    const auto orWhenNull = [row](int column, std::int64_t whenNull) {
        return sqlite3_column_type(row, column) == SQLITE_NULL ? whenNull : sqlite3_column_int64(row, column);
    };
    ASFileRow out;
    out.oid = sqlite3_column_int64(row, 0);
    out.dirOid = sqlite3_column_int64(row, 1);
    out.revision = sqlite3_column_int64(row, 2);
    out.size = sqlite3_column_int64(row, 3);
    out.status = orWhenNull(4, -1);
    out.bytesWritten = sqlite3_column_int64(row, 5);
    out.greatestPosition = orWhenNull(6, -1);
    if (sqlite3_column_type(row, 7) == SQLITE_BLOB) {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(row, 7));
        std::vector<unsigned char> memory;
        if (spare)
            memory.swap(*spare);
        memory.assign(data, data + sqlite3_column_bytes(row, 7));
        out.bytes.emplace(std::move(memory));
    }
    return out;
}

namespace {
CountedPointer<VDictionary> dictionaryOf(const std::optional<ASFileRow>& row)
{
    return row ? row->toDictionary() : nullptr;
}
} // namespace

CountedPointer<VDictionary> ASFileTable::findFile(const FileRef& ref)
{
    return dictionaryOf(findRow(ref, -1, false));
}

CountedPointer<VDictionary> ASFileTable::findFile(const FileRef& ref, int status)
{
    return dictionaryOf(findRow(ref, status, false));
}

CountedPointer<VDictionary> ASFileTable::findRevision(const FileRef& ref, int status)
{
    return dictionaryOf(findRow(ref, status, true));
}

bool ASFileTable::saveFile(const VDictionary& values, const FileRef& ref)
{
    MutexLock hold(m_storeLock);
    const TWString folder = ASSQLite::folderOf(ref.name);
    std::int64_t dir = folderKey(folder);
    if (dir < 0 && !m_directories->create(VDictionary{{"path", folder}}, &dir)) {
        TW_LOG(LogLevel::Warning, "download", "ASSQLite", "saveFile", "Unable to create directory" << folder);
        return false;
    }
    StoreTransaction transaction(*SQLiteDB::getDatabase(database()));
    const IVariant* size = values.find("size");
    const int bytes = size ? size->toInt() : 0;
    VDictionary identity{{"dir_oid", static_cast<long long>(dir)},
                         {"name", ASSQLite::componentOf(ref.name)},
                         {"revision", storedRevision(ref.version)}};
    RowList existing;
    if (selectRows(identity, existing, true)) {
        const std::int64_t oid = columnValue(*existing.front(), "oid", -1);
        VDictionary row(identity);
        for (const char* column : {"revision", "size", "status", "bytes_written"})
            if (const IVariant* v = values.find(column))
                row[column] = *v;
        // The file starts again: the earlier pieces no longer tell where it ends.
        row["greatest_pos_written"] = IVariant();
        bool ok = update(oid, row);
        // A blob lost on the way, or of another size, is made again.
        const std::int64_t length = m_blobs->blobLength(oid);
        if (ok && length < 0)
            ok = m_blobs->createBlobRow(oid, bytes);
        else if (ok && length != bytes)
            ok = m_blobs->resizeBlob(oid, bytes);
        if (!ok)
            TW_LOG(LogLevel::Warning, "download", "ASSQLite", "saveFile", "Unable to create " << ref.name);
        return transaction.commit() && ok;
    }
    VDictionary row(identity);
    for (const char* column : {"size", "status"})
        if (const IVariant* v = values.find(column))
            row[column] = *v;
    std::int64_t oid = -1;
    if (!create(row, &oid)) {
        TW_LOG(LogLevel::Warning, "download", "ASSQLite", "saveFile", "Unable to create " << ref.name);
        return false;
    }
    if (!m_blobs->createBlobRow(oid, bytes)) {
        TW_LOG(LogLevel::Warning, "download", "ASSQLite", "saveFile", "Unable to create a zero'd blob");
        // No file row without its blob: a later attempt starts clean.
        deleteByKey(oid);
        transaction.commit();
        return false;
    }
    return transaction.commit();
}

bool ASFileTable::updateStatus(std::int64_t oid, int status, std::int64_t bytesWritten, std::int64_t greatestPosition)
{
    MutexLock hold(m_storeLock);
    static const TWString sql =
        "update as_file SET status = ?, bytes_written = ?, greatest_pos_written = ?  where oid = ? ;";
    auto conn = connection();
    Statement st(*conn, sql);
    st->bindInt(1, status);
    st->bindInt64(2, bytesWritten);
    // Nothing written from the start yet: the column stays empty, as on a new row.
    if (greatestPosition < 0)
        st->bind(3, IVariant());
    else
        st->bindInt64(3, greatestPosition);
    st->bindInt64(4, oid);
    return st->step() == SQLITE_DONE;
}

bool ASFileTable::removeFile(const FileRef& ref)
{
    MutexLock hold(m_storeLock);
    const std::int64_t dir = folderKey(ASSQLite::folderOf(ref.name));
    if (dir < 0)
        return false;
    StoreTransaction transaction(*SQLiteDB::getDatabase(database()));
    const TWString component = ASSQLite::componentOf(ref.name);
    {
        auto conn = connection();
        Statement st(*conn, "delete from as_resource_blob where oid in "
                            "(select oid from as_file where dir_oid = ? and name = ?) ;");
        st->bindInt64(1, dir);
        st->bindText(2, component);
        if (st->step() != SQLITE_DONE)
            return false;
    }
    if (!deleteWhere(VDictionary{{"dir_oid", static_cast<long long>(dir)}, {"name", component}}))
        return false;
    return transaction.commit();
}

bool ASFileTable::listFiles(const TWString& folder, std::vector<TWString>& out)
{
    MutexLock hold(m_storeLock);
    static const TWString sql =
        "SELECT name FROM as_file as f, as_directory as d where f.dir_oid = d.oid and d.path = ? ";
    auto conn = connection();
    Statement st(*conn, sql);
    st->bindText(1, ASSQLite::normalisedFolder(folder));
    bool any = false;
    while (st->step() == SQLITE_ROW) {
        IVariant name;
        st->getColumn(0, name);
        if (name.type() == IVariant::TString) {
            out.push_back(name.toStringRef());
            any = true;
        }
    }
    return any;
}

// ---------------------------------------------------------------------------------
// Files

ASSQLiteFile::ASSQLiteFile(CountedPointer<ASSQLite> store, ASFileRow row)
    : AssetFileHandle(static_cast<std::uint32_t>(row.revision), static_cast<std::uint32_t>(row.size)),
      m_store(std::move(store)), m_oid(row.oid)
{
    m_written = row.bytesWritten;
    setBytesWritten(static_cast<std::uint32_t>(row.presentBytes()));
    // Bytes of another length than the row's (a damaged row) are left to the blob
    // reads, which report them.
    if (row.bytes && row.size > 0 && static_cast<std::int64_t>(row.bytes->size()) == row.size) {
        m_cache = std::move(*row.bytes);
        m_cacheStart = 0;
        m_cachedLength = static_cast<std::uint32_t>(row.size);
        m_blobReads = 1;
        m_cacheFromLookup = true;
        // Made under the store's lock, as every change is.
        m_changesAtLookup = m_store->m_readers->changes();
        m_lookupAt = m_lastRead = coarseNow();
    }
}

ASSQLiteFile::~ASSQLiteFile()
{
    // A reader the store never knew never opened its blob.
    if (m_registered) {
        m_store->m_readers->remove(m_reader);
        m_reader->release();
    }
    // Waits for a store operation that may still use the file.
    if (valid()) {
        MutexLock hold(m_store->m_lock);
        // The memory of a small file's bytes serves the next open's.
        std::vector<unsigned char>& spare = m_store->m_spareBytes;
        if (spare.capacity() == 0 && m_cache.capacity() <= WholeWithLookup)
            spare.swap(m_cache);
    }
}

void ASSQLiteFile::markInvalid()
{
    AssetFileHandle::markInvalid();
    if (ASSQLiteBlobReader* reader = m_readerMade.load(std::memory_order_acquire))
        reader->release();
}

ASSQLiteBlobReader& ASSQLiteFile::reader()
{
    TW_ASSERT(m_lock.heldByCurrentThread());
    if (!m_reader) {
        m_reader = makeCounted<ASSQLiteBlobReader>(m_store->m_readers->connections(), m_oid);
        m_readerMade.store(m_reader.get(), std::memory_order_release);
    }
    return *m_reader;
}

int ASSQLiteFile::blobReads() const
{
    MutexLock hold(m_lock);
    return m_blobReads;
}

int ASSQLiteFile::blobOpens() const
{
    const ASSQLiteBlobReader* reader = m_readerMade.load(std::memory_order_acquire);
    return reader ? reader->opens() : 0;
}

void ASSQLiteFile::dropCache()
{
    m_cacheFromLookup = false;
    m_cache.clear();
    m_cache.shrink_to_fit();
    m_cachedLength = 0;
    m_cacheStart = 0;
}

std::int32_t ASSQLiteFile::FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset)
{
    MutexLock hold(m_lock);
    dropCache();
    if (m_reader)
        m_reader->release();
    ASSQLite& store = *m_store;
    if (!valid() || m_oid < 0 || !store.m_files || !data || count <= 0)
        return 0;
    if (offset > 0x7FFFFFFF) {
        TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "FileSeekWrite",
               "unexpected status = " << SQLITE_ERROR << " while writing blob");
        return 0;
    }
    MutexLock holdStore(store.m_lock);
    const std::int32_t written = writeLocked(data, count, offset);
    // Once the transaction is over: readers of the file in this process see the
    // bytes as they are now from their next read on.
    store.m_readers->changed(m_oid);
    return written;
}

std::int32_t ASSQLiteFile::writeLocked(const void* data, std::int32_t count, std::uint32_t offset)
{
    ASSQLite& store = *m_store;
    TW_ASSERT(store.m_lock.heldByCurrentThread());
    try {
        StoreTransaction transaction(*store.m_database);
        CountedPointer<SQLiteBlob> blob = store.m_blobs->openBlob("data", m_oid, false);
        for (int attempt = 0; blob->status() == SQLITE_BUSY && attempt < 2; ++attempt) {
            TW_LOG(LogLevel::Note, "Download", "ASSQLiteFile", "FileSeekWrite", "DB busy on blob open, will retry.");
            sleepMs(30);
            blob = store.m_blobs->openBlob("data", m_oid, false);
        }
        if (!blob->isOpen()) {
            TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "FileSeekWrite",
                   "unexpected status = " << blob->status() << " while opening blob");
            return 0;
        }
        const int rc = blob->write(data, count, static_cast<int>(offset));
        if (rc != SQLITE_OK) {
            TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "FileSeekWrite",
                   "unexpected status = " << rc << " while writing blob");
            return 0;
        }
        blob->close();

        // The counters as stored now: another handle (or process) may have written
        // pieces of the same file since this one was opened.
        CountedPointer<VDictionary> row;
        std::int64_t written = m_written;
        std::int64_t present = bytesWritten();
        bool wasComplete = false;
        if (store.m_files->selectByKey(m_oid, row, false)) {
            written = columnValue(*row, "bytes_written", 0);
            wasComplete = columnValue(*row, "status", kBeingWritten) == kComplete;
            present = presentPrefix(wasComplete ? kComplete : kBeingWritten, size(), written,
                                    columnValue(*row, "greatest_pos_written", -1));
        }
        written += count;
        WrittenRanges& pieces = store.m_pieces[m_oid];
        const auto prefix = static_cast<std::int64_t>(
            pieces.add(static_cast<std::uint64_t>(present), offset, static_cast<std::uint64_t>(count)));
        // A piece written again never takes the completeness back.
        const bool complete = wasComplete || prefix >= static_cast<std::int64_t>(size());
        if (complete)
            store.m_pieces.erase(m_oid);
        const std::int64_t end = complete ? static_cast<std::int64_t>(size()) : prefix;
        if (!store.m_files->updateStatus(m_oid, complete ? kComplete : kBeingWritten, written, end - 1) ||
            !transaction.commit())
            return 0;
        m_written = written;
        setBytesWritten(static_cast<std::uint32_t>(
            presentPrefix(complete ? kComplete : kBeingWritten, size(), written, end - 1)));
        return count;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "FileSeekWrite", "Caught " << e);
        return 0;
    }
}

std::int32_t ASSQLiteFile::blobRead(void* destination, std::int32_t count, std::uint32_t offset)
{
    ASSQLite& store = *m_store;
    if (!store.m_files)
        return 0;
    try {
        ++m_blobReads;
        ASSQLiteReaders& readers = *store.m_readers;
        // From its first blob read on, the store tells the reader of changes and
        // gives up its blob when due.
        if (!m_registered) {
            reader();
            readers.add(m_reader);
            m_registered = true;
        }
        ASSQLiteBlobReader::Stage failed = ASSQLiteBlobReader::Reading;
        bool nowHeld = false;
        const int rc =
            m_reader->readLocked(destination, count, static_cast<int>(offset), readers.canKeep(), failed, nowHeld);
        if (nowHeld)
            readers.nowHeld();
        if (rc != SQLITE_OK) {
            const char* const stage = failed == ASSQLiteBlobReader::Opening ? "opening" : "reading";
            TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "read",
                   "unexpected status = " << rc << " while " << stage << " blob");
            return 0;
        }
        return count;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Res", "ASSQLiteFile", "read", "Caught " << e);
        return 0;
    }
}

bool ASSQLiteFile::fillCache(std::uint32_t offset)
{
    const std::uint32_t length = std::min(Chunk, size() - offset);
    m_cache.resize(Chunk);
    if (length == 0 || blobRead(m_cache.data(), static_cast<std::int32_t>(length), offset) != static_cast<std::int32_t>(length)) {
        dropCache();
        return false;
    }
    m_cacheStart = offset;
    m_cachedLength = length;
    return true;
}

std::int32_t ASSQLiteFile::read(void* destination, std::int32_t count, std::uint32_t offset)
{
    MutexLock hold(m_lock);
    if (m_cacheFromLookup) {
        // A small file's bytes from its lookup are given up when the store changed
        // since, and after the spans of a blob kept open.
        const ReadClock::time_point now = coarseNow();
        const ASSQLiteReaders& readers = *m_store->m_readers;
        if (readers.changes() != m_changesAtLookup || now - m_lookupAt >= readers.heldLimit() ||
            now - m_lastRead >= readers.idleLimit())
            dropCache();
        m_lastRead = now;
    }
    if (!valid() || m_oid < 0 || !destination || count <= 0 || offset >= size())
        return 0;
    // Never past the blob, whatever the byte count says.
    count = static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count), size() - offset));
    auto* out = static_cast<unsigned char*>(destination);
    if (m_cacheFromLookup) {
        std::memcpy(out, m_cache.data() + offset, static_cast<std::size_t>(count));
        return count;
    }

    const std::unique_lock<std::mutex> holdReader = reader().lock();
    // The chunk cache never outlives the snapshot it was read from, nor a change.
    m_reader->renewIfOld(m_store->m_readers->heldLimit());
    if (m_reader->takeStale()) {
        dropCache();
        m_reader->closeLocked();
    }
    // Whatever the cache holds whole is served from it, a large read included.
    if (!m_cache.empty() && offset >= m_cacheStart &&
        offset - m_cacheStart + static_cast<std::uint32_t>(count) <= m_cachedLength) {
        std::memcpy(out, m_cache.data() + (offset - m_cacheStart), static_cast<std::size_t>(count));
        return count;
    }
    if (static_cast<std::uint32_t>(count) > Chunk) {
        dropCache();
        return blobRead(destination, count, offset);
    }
    std::uint32_t copied = 0;
    while (copied < static_cast<std::uint32_t>(count)) {
        const std::uint32_t position = offset + copied;
        const bool held = !m_cache.empty() && position >= m_cacheStart && position < m_cacheStart + m_cachedLength;
        if (!held && !fillCache(position))
            break;
        const std::uint32_t n =
            std::min(static_cast<std::uint32_t>(count) - copied, m_cacheStart + m_cachedLength - position);
        std::memcpy(out + copied, m_cache.data() + (position - m_cacheStart), n);
        copied += n;
    }
    return static_cast<std::int32_t>(copied);
}

// ---------------------------------------------------------------------------------
// The store

ASSQLite::ASSQLite(const CountedPointer<SQLiteDBConfig>& config)
{
    const TWString wanted = config && !config->m_name.empty() ? config->m_name : TWString("store");
    m_fileName = config ? config->m_fileName : TWString();
    m_databaseName = claimDatabaseName(wanted, m_fileName);
    m_database = SQLiteDB::getDatabase(m_databaseName);
    m_database->setMemoryMap(MemoryMap);
    m_readers = std::make_unique<ASSQLiteReaders>(m_databaseName);
    SQLiteDB::registerDatabase(makeCounted<SQLiteDBConfig>(m_databaseName, m_fileName,
                                                           config ? config->m_pragmas : std::vector<TWString>()));
    const bool existed = m_fileName.empty() || IFile::exists(m_fileName);
    if (!placeDatabase(m_fileName)) {
        m_openProblem = m_fileName + ": its folder could not be made";
        return;
    }
    CountedPointer<SQLiteConnection> connection;
    bool tablesMissing = false;
    try {
        connection = m_database->getConnection(true);
        // Each fails harmlessly when the table or index is there already.
        for (const char* statement : kSchema)
            connection->exec(statement);
        m_directories = makeCounted<SQLiteTable>(m_databaseName, "as_directory");
        m_blobs = makeCounted<ASResourceBlobTable>(m_databaseName);
        auto files = makeCounted<ASFileTable>(m_databaseName, m_lock, m_directories, m_blobs);
        tablesMissing =
            files->getColumns().empty() || m_directories->getColumns().empty() || m_blobs->getColumns().empty();
        if (tablesMissing)
            throw IException(SQLiteError::OpenFailed, "The tables of the store are missing in " + m_fileName);
        auto schema = makeCounted<SQLiteSchema>(m_databaseName);
        schema->addTable(m_directories);
        schema->addTable(CountedPointer<SQLiteTable>(m_blobs));
        schema->addTable(CountedPointer<SQLiteTable>(files));
        SQLiteSchema::registerSchema(schema);
        m_files = files;
        m_madeEmpty = !existed;
    } catch (const IException& e) {
        // The statement that met the damage is for the log file: what the learner is told
        // names the store and SQLite's words for it.
        TW_LOG_DETAIL(LogLevel::Error, "Download", "ASSQLite", "ASSQLite",
                      "Unable to open " << m_fileName << ": " << e);
        m_directories.reset();
        m_blobs.reset();
        // SQLite's own words ("file is not a database") say more than the statement that met them.
        const int code = connection && connection->handle() ? sqlite3_errcode(connection->handle()) : SQLITE_OK;
        m_openProblem = m_fileName + ": " +
            (code != SQLITE_OK ? TWString(sqlite3_errmsg(connection->handle())) : TWString(e.message()));
        // A file that is no database, a broken one, or one without the store's tables.
        const int primary = code & 0xFF;
        m_damaged = existed && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || tablesMissing);
    }
}

void ASSQLite::writtenFiles(std::vector<TWString>& out)
{
    if (!m_fileName.empty() && isWriteable())
        out.push_back(IFile::nativePath(m_fileName));
}

ASSQLite::~ASSQLite()
{
    m_readers.reset();
    m_files.reset();
    m_blobs.reset();
    m_directories.reset();
    if (releaseDatabaseName(m_databaseName))
        SQLiteDB::getDatabase(m_databaseName)->closeIdle();
}

CountedPointer<ASSQLiteFile> ASSQLite::handleFor(ASFileRow row)
{
    return makeCounted<ASSQLiteFile>(CountedPointer<ASSQLite>::share(this), std::move(row));
}

CountedPointer<AssetFileHandle> ASSQLite::openLocked(const FileRef& ref, OpenMode mode, bool withBytes,
                                                     ASSQLiteReadConnection* on)
{
    TW_ASSERT(m_lock.heldByCurrentThread());
    // A lookup only reads: no transaction (inside create, it is part of create's).
    // For a small file it reads the bytes too: one read of the database for the file.
    const auto find = [&](int status, std::int64_t bytesUpTo) {
        std::vector<unsigned char>* spare = bytesUpTo >= 0 ? &m_spareBytes : nullptr;
        return on ? ASFileTable::findRowWith(on->lookup(status >= 0, false), ref, status, bytesUpTo, spare)
                  : m_files->findRow(ref, status, false, bytesUpTo, spare);
    };
    std::optional<ASFileRow> row = find(kComplete, withBytes ? ASSQLiteFile::WholeWithLookup : -1);
    if (!row && mode != CompleteOnly)
        row = find(-1, -1);
    return row ? handleFor(std::move(*row)) : nullptr;
}

CountedPointer<AssetFileHandle> ASSQLite::open(const FileRef& ref, OpenMode mode)
{
    MutexLock hold(m_lock);
    if (!m_files)
        return nullptr;
    try {
        // Inside another operation of the store on this thread, the lookup must see
        // that operation's transaction, on the thread's shared connection. Otherwise
        // it runs on one of the read connections, whose statements stay prepared with
        // it: no shared connection is taken from the pool and given back for it.
        if (m_lock.depth() > 1)
            return openLocked(ref, mode, true);
        ASSQLiteReadConnection connection(*m_readers->connections());
        return openLocked(ref, mode, true, &connection);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "ASSQLite", "open", "Caught " << e);
        return nullptr;
    }
}

CountedPointer<AssetFileHandle> ASSQLite::create(const FileRef& ref)
{
    MutexLock hold(m_lock);
    if (!m_files)
        return nullptr;
    try {
        StoreTransaction transaction(*m_database);
        if (openLocked(ref, CompleteOnly, false))
            return nullptr;
        // Exactly this revision: a file being written under another revision is
        // neither resumed nor answered for this one.
        if (std::optional<ASFileRow> partial = m_files->findRow(ref, kBeingWritten, true)) {
            transaction.commit();
            return handleFor(std::move(*partial));
        }
        if (ref.size == 0) {
            TW_LOG(LogLevel::Debug, "Download", "ASSQLite", "create", "Did not try to create 0 byte file " << ref.name);
        } else if (ref.size < 0) {
            TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "create",
                   "Did not try to create " << ref.name << " of size " << ref.size);
        } else {
            const VDictionary values{{"revision", storedRevision(ref.version)},
                                     {"size", ref.size},
                                     {"status", kBeingWritten},
                                     {"bytes_written", 0}};
            if (!m_files->saveFile(values, ref)) {
                TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "create", "Unable to create " << ref.name);
                for (int attempt = 0; attempt < 10; ++attempt) {
                    sleepMs(30);
                    if (m_files->saveFile(values, ref)) {
                        TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "create",
                               "Success trying to recreate " << ref.name);
                        break;
                    }
                    TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "create",
                           "Failed trying to recreate " << ref.name);
                }
            }
        }
        std::optional<ASFileRow> row;
        if (ref.size > 0)
            row = m_files->findRow(ref, -1, true);
        if (!transaction.commit())
            row.reset();
        if (!row) {
            TW_LOG(LogLevel::Warning, "Download", "ASSQLite", "create",
                   "Failed to create " << ref.name << " (" << ref.version << ") size = " << ref.size);
            return nullptr;
        }
        // The row may be one made anew over an old one: its readers start again, and
        // the pieces kept for the old one go.
        m_readers->changed(row->oid);
        m_pieces.erase(row->oid);
        return handleFor(std::move(*row));
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "ASSQLite", "create", "Caught " << e);
        return nullptr;
    }
}

bool ASSQLite::remove(const FileRef& ref)
{
    MutexLock hold(m_lock);
    if (!m_files)
        return false;
    bool removed = false;
    try {
        removed = m_files->removeFile(ref);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "ASSQLite", "remove", "Caught " << e);
    }
    // Handles of the removed revisions answer nothing from their next read on.
    m_readers->changed(-1);
    return removed;
}

bool ASSQLite::files(const TWString& folder, std::vector<TWString>& out)
{
    MutexLock hold(m_lock);
    if (!m_files)
        return false;
    try {
        // A plain read: no write lock.
        return m_files->listFiles(folder, out);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "ASSQLite", "files", "Caught " << e);
        return false;
    }
}

void ASSQLite::flushCache(int flags)
{
    if (!(flags & 1) || !m_files)
        return;
    m_readers->releaseAll();
    {
        MutexLock hold(m_lock);
        m_readers->connections()->dropForLookups();
        m_spareBytes = {};
    }
    m_database->releaseMemory();
}

void ASSQLite::setReadHold(std::chrono::milliseconds idle, std::chrono::milliseconds held)
{
    m_readers->setHold(idle, held);
}

std::size_t ASSQLite::heldReaders() const
{
    return m_readers->heldCount();
}

int ASSQLite::lookupsPrepared() const
{
    return m_readers->connections()->prepared();
}

} // namespace TW
