#pragma once
// Named SQLite databases: a database is registered under a name with its file and
// PRAGMA list, and hands out connections. Shared connections of one thread use one
// SQLite handle; handles no connection uses wait in a small idle pool. Connections
// cache their prepared statements by SQL text; when a connection over a pooled
// handle closes, its statements (reset, their bindings cleared) stay with the handle
// for the next connection over it, and are finalised when the handle closes.
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"

#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace TW {

namespace SQLiteError {
// An unregistered database name, or a file that does not open.
constexpr int OpenFailed = 0x802;
// SQLite refused to prepare a statement.
constexpr int PrepareFailed = 0x809;
} // namespace SQLiteError

// The name, file and PRAGMA texts (each without the leading "PRAGMA ") of a database.
class SQLiteDBConfig : public CountedBody {
public:
    SQLiteDBConfig() = default;
    SQLiteDBConfig(const TWString& name, const TWString& fileName, std::vector<TWString> pragmas = {})
        : m_name(name), m_fileName(fileName), m_pragmas(std::move(pragmas))
    {
    }
    // "name", "filename", and in key order the text of every key holding "PRAG" in
    // any case.
    explicit SQLiteDBConfig(const VDictionary& settings);

    TWString m_name;
    TWString m_fileName;
    std::vector<TWString> m_pragmas;
};

// Where the application's settings come from when the PRAGMA defaults are loaded.
class SQLiteSettingsSource {
public:
    virtual ~SQLiteSettingsSource() = default;
    // A copy of the named section; false when the settings have no such section.
    virtual bool getSection(const TWString& section, VDictionary& out) const = 0;
};

class AConfigFile;
class SQLiteConnection;
class SQLitePreparedStatement;

class SQLiteDB : public CountedBody {
public:
    // Process-wide registries.
    static void registerDatabase(const CountedPointer<SQLiteDBConfig>& config);
    // With a "sqlite" section, its PRAG keys become the "DEFAULT" PRAGMA list
    // (possibly empty); without one nothing changes.
    static void loadPragmaSettings(const SQLiteSettingsSource& settings);
    static void loadPragmaSettings(AConfigFile& settings);
    // Created empty on first use and kept for the life of the process.
    static CountedPointer<SQLiteDB> getDatabase(const TWString& name);
    // Empties the table-schema registry and closes the idle handles of every database.
    static void shutdownAll();
    // The files SQLite was refused access to by the system in this process: an open that
    // failed for permission, or a file opened for reading only (it is write-protected).
    static std::vector<TWString> accessRefusals();

    // A new connection. Shared: the calling thread's handle, an idle one or a newly
    // opened pooled one; it must be used on the calling thread only. Throws
    // SQLiteError::OpenFailed for an unknown name or a file that does not open.
    // A private connection that is not serialized takes no lock of its own in each
    // call (SQLITE_OPEN_NOMUTEX): its owner lets one thread at a time use it.
    CountedPointer<SQLiteConnection> getConnection(bool shared, bool serialized = true);
    void releaseMemory();
    // Closes the idle handles; handles in use at the time close when released.
    void closeIdle();
    // Every handle this database opens attaches the file under the alias. The alias
    // must be a plain SQL name; false otherwise.
    [[nodiscard]] bool addAttachment(const TWString& alias, const TWString& fileName);
    // Every handle this database opens from now on maps up to `bytes` of its file into
    // memory (PRAGMA mmap_size; SQLite caps it), set before the PRAGMA list, which may
    // set it otherwise; a negative size leaves SQLite's default. Pages read from the
    // map cost no system call.
    void setMemoryMap(std::int64_t bytes);

    const TWString& name() const { return m_name; }
    int generation() const;
    std::size_t idleCount() const;
    // Threads that currently share a handle.
    std::size_t sharingThreadCount() const;

    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;
    ~SQLiteDB() override;

private:
    friend class SQLiteConnection;
    struct ThreadHandle {
        sqlite3* handle;
        int users;      // shared connections of the thread over it
        int generation; // when it was handed to the thread
    };
    struct OpenSettings;
    using StatementMap = std::map<TWString, CountedPointer<SQLitePreparedStatement>>;

    explicit SQLiteDB(const TWString& name) : m_name(name) {}
    static OpenSettings openSettings(const TWString& name);
    // Under m_lock: the calling thread's handle or an idle one, or null.
    CountedPointer<SQLiteConnection> reuseLocked(bool shared);
    sqlite3* openPooled(const OpenSettings& settings);
    void setUpPooled(sqlite3* handle, const OpenSettings& settings);
    // Under m_lock.
    void setMemoryMapOf(sqlite3* handle);
    void attachAll(sqlite3* handle);
    // The handle goes back to the idle set or stays with its thread (true), or must
    // be closed by the caller (false). The connection's statements stay with a handle
    // that is kept; the caller finalises them otherwise.
    bool release(sqlite3* handle, int key, bool shared, std::thread::id owner, StatementMap& statements);
    // A statement of the handle that no connection holds, or null.
    CountedPointer<SQLitePreparedStatement> takeSpare(sqlite3* handle, const TWString& sql);
    // Under m_lock, before the handle closes.
    void dropSparesLocked(sqlite3* handle);

    TWString m_name;
    int m_generation = 0;
    int m_maxIdle = 5;
    std::set<sqlite3*> m_idleHandles;
    std::map<std::thread::id, ThreadHandle> m_threadHandles;
    // Prepared statements of open pooled handles that no connection holds now.
    std::map<sqlite3*, StatementMap> m_spares;
    mutable Mutex m_lock;
    std::vector<std::pair<TWString, TWString>> m_attachments;
    // -1: SQLite's own default.
    std::int64_t m_memoryMap = -1;
};

// One open SQLite handle with its prepared statements by SQL text.
class SQLiteConnection : public CountedBody {
public:
    ~SQLiteConnection() override;

    // sqlite3_exec without a callback: the result code.
    int exec(const TWString& sql);
    int beginTransaction();
    int endTransaction();
    // Undoes the open transaction.
    int rollbackTransaction();
    // The cached statement of exactly this text, prepared on first use (or taken over
    // from an earlier connection over the same handle); throws
    // SQLiteError::PrepareFailed with the text when SQLite refuses it.
    CountedPointer<SQLitePreparedStatement> prepare(const TWString& sql);
    std::int64_t lastInsertRowid() const;
    // Finalises the statements and gives the handle back to its database.
    void close();

    sqlite3* handle() const { return m_handle; }
    const TWString& name() const { return m_name; }
    // The generation it was handed out under; -1 for a private connection.
    int key() const { return m_key; }
    bool isShared() const { return m_shared; }

    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

private:
    friend class SQLiteDB;
    SQLiteConnection(const CountedPointer<SQLiteDB>& db, sqlite3* handle, int key, bool shared);

    TWString m_name;
    sqlite3* m_handle;
    SQLiteDB::StatementMap m_statements;
    int m_key;
    bool m_shared;
    std::thread::id m_owner;
    CountedPointer<SQLiteDB> m_db;
};

// One prepared statement. Parameter indexes start at 1, column indexes at 0; the
// results are SQLite result codes.
class SQLitePreparedStatement : public CountedBody {
public:
    // Throws SQLiteError::PrepareFailed with the text when SQLite refuses it.
    SQLitePreparedStatement(sqlite3* handle, const TWString& sql);
    ~SQLitePreparedStatement() override;

    // By the variant's own type; char, atom, dictionary, array and object values bind
    // nothing and give 1.
    int bind(int index, const IVariant& value);
    // The value converted to the type first.
    int bind(int index, const IVariant& value, int type);
    // 1 without binding when the name is unknown.
    int bindByName(const TWString& parameter, const IVariant& value);
    int bindAll(const VArray& values);
    int bindInt(int index, std::int32_t value);
    int bindInt64(int index, std::int64_t value);
    int bindText(int index, const TWString& text);
    int bindZeroBlob(int index, int size);
    int clearBindings();
    int reset();
    int step();
    int finalize();

    // INTEGER gives a 64-bit integer, FLOAT a double, TEXT a string, BLOB a blob,
    // NULL the null variant.
    int getColumn(int index, IVariant& out) const;
    // The blob bytes of the column, valid until the next step or reset.
    const void* getBlob(int index, int& size) const;
    // Every column under its name (or its index in decimal when it has none).
    int getRow(VDictionary& out) const;
    int dataCount() const;
    int columnCount() const;
    TWString columnName(int index) const;
    TWString sql() const;

    sqlite3_stmt* statement() const { return m_statement; }

    SQLitePreparedStatement(const SQLitePreparedStatement&) = delete;
    SQLitePreparedStatement& operator=(const SQLitePreparedStatement&) = delete;

private:
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace TW
