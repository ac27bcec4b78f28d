#include "foundation/SQLiteDB.h"

#include "foundation/AConfigFile.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/SQLiteTable.h"
#include "platform/FileSystem.h"
#include "platform/NeverDestroyed.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <string>

namespace TW {

namespace {

const char* const kDefaultConfig = "DEFAULT";

// State shared by all databases; lock guards each of the containers. The first three are keyed by
// database name, while refusedFiles holds native paths, each once and in the order they were first
// noted.
struct Registry {
    Mutex lock;
    std::map<TWString, TWString> files;
    std::map<TWString, CountedPointer<SQLiteDBConfig>> configs;
    std::map<TWString, CountedPointer<SQLiteDB>> databases;
    std::vector<TWString> refusedFiles;
};

Registry& registry()
{
    // Built at the first call; the language makes sure that threads arriving together build it
    // only once.
    static NeverDestroyed<Registry> instance;
    return *instance;
}

// A file the system kept SQLite from reading or writing is noted (the handle may be null).
void noteAccessRefusal(sqlite3* handle, const TWString& path)
{
    // Called after successful opens too, because SQLite may answer a read-write request with a
    // read-only handle and still report success. The system error alone would miss that case, so
    // the handle is asked as well.
    const int system = handle ? sqlite3_system_errno(handle) : 0;
    const bool refused =
        system == EACCES || system == EPERM || system == EROFS || (handle && sqlite3_db_readonly(handle, "main") == 1);
    if (!refused)
        return;
    Registry& r = registry();
    MutexLock hold(r.lock);
    if (std::find(r.refusedFiles.begin(), r.refusedFiles.end(), path) == r.refusedFiles.end())
        r.refusedFiles.push_back(path);
}

bool isPragmaKey(const TWString& key)
{
    TWString upper(key);
    upper.toUpper();
    return upper.find("PRAG") != TWString::npos;
}

std::vector<TWString> pragmaTexts(const VDictionary& section)
{
    std::vector<TWString> out;
    for (const auto& [key, value] : section) {
        if (isPragmaKey(key))
            out.push_back(value.toString());
    }
    return out;
}

// Guards names that are pasted into SQL without quotes: letters, digits and underscores only, no
// digit in front, not empty. "cache_2" passes; "2cache" and "a b" do not.
bool isPlainName(const TWString& s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// A setting from the configuration is one "name = value" pair: an identifier, and a
// number or an identifier, with an optional ';' after it. Anything else could carry
// a second statement, which sqlite3_exec would run.
bool isPlainPragma(const TWString& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto blanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    // Moves i only when it succeeds, so that number can be tried from the same place after it
    // fails.
    const auto identifier = [&] {
        if (i >= n || !(std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_'))
            return false;
        while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
            ++i;
        return true;
    };
    // Accepts an optional sign, at least one digit and an optional fraction: "-20", "1.5" and "3."
    // pass, ".5" does not, since the character where the digits should start must be a digit.
    const auto number = [&] {
        if (i < n && (text[i] == '-' || text[i] == '+'))
            ++i;
        const std::size_t digits = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < n && text[i] == '.')
            for (++i; i < n && std::isdigit(static_cast<unsigned char>(text[i]));)
                ++i;
        return i > digits && std::isdigit(static_cast<unsigned char>(text[digits]));
    };
    blanks();
    if (!identifier())
        return false;
    blanks();
    if (i >= n || text[i] != '=')
        return false;
    ++i;
    blanks();
    if (!identifier() && !number())
        return false;
    blanks();
    if (i < n && text[i] == ';')
        ++i;
    blanks();
    // Only text used up to its end passes. "cache_size = 2000;" ends here with i == n, while "a =
    // 1; b = 2" stops at the b and is refused.
    return i == n;
}

// Doubles each single quote, so that the text can stand inside a quoted SQL literal: it's becomes
// it''s.
TWString quoteDoubled(const TWString& s)
{
    TWString out;
    for (char c : s) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------
// Configuration

SQLiteDBConfig::SQLiteDBConfig(const VDictionary& settings)
{
    if (const IVariant* v = settings.find("name"))
        m_name = v->toString();
    if (const IVariant* v = settings.find("filename"))
        m_fileName = v->toString();
    m_pragmas = pragmaTexts(settings);
}

// ---------------------------------------------------------------------------------
// Registries

struct SQLiteDB::OpenSettings {
    bool known = false;
    TWString path;
    std::vector<TWString> pragmas;
};

void SQLiteDB::registerDatabase(const CountedPointer<SQLiteDBConfig>& config)
{
    if (!config)
        return;
    Registry& r = registry();
    MutexLock hold(r.lock);
    // A second registration under the same name replaces the first. Handles already open stay on
    // the old file, as the path is read only when a handle is opened.
    r.files[config->m_name] = config->m_fileName;
    r.configs[config->m_name] = config;
}

void SQLiteDB::loadPragmaSettings(AConfigFile& settings)
{
    // The configuration hands out copies of its sections.
    struct ConfigSource : SQLiteSettingsSource {
        explicit ConfigSource(AConfigFile& c) : config(c) {}
        bool getSection(const TWString& section, VDictionary& out) const override
        {
            CountedPointer<VDictionary> copy = config.getSection(section);
            if (!copy)
                return false;
            out = *copy;
            return true;
        }
        AConfigFile& config;
    };
    // The temporary source lives until the called overload returns, and that overload keeps no
    // reference to it.
    loadPragmaSettings(ConfigSource(settings));
}

void SQLiteDB::loadPragmaSettings(const SQLiteSettingsSource& settings)
{
    VDictionary section;
    if (!settings.getSection("sqlite", section))
        return;
    auto config = makeCounted<SQLiteDBConfig>(kDefaultConfig, TWString(), pragmaTexts(section));
    Registry& r = registry();
    MutexLock hold(r.lock);
    r.configs[kDefaultConfig] = config;
}

CountedPointer<SQLiteDB> SQLiteDB::getDatabase(const TWString& name)
{
    Registry& r = registry();
    MutexLock hold(r.lock);
    auto it = r.databases.find(name);
    // The object is made for names that have no registered file as well; that only shows in
    // getConnection, which throws. Looking up and inserting under one lock gives threads asking
    // for the same name the same object.
    if (it == r.databases.end())
        it = r.databases.emplace(name, CountedPointer<SQLiteDB>::adopt(new SQLiteDB(name))).first;
    return it->second;
}

// Closes idle handles only and keeps the databases registered, so they can be used again
// afterwards. Handles in use are closed when their connections let go of them, because closeIdle
// raises the generation.
void SQLiteDB::shutdownAll()
{
    Registry& r = registry();
    MutexLock hold(r.lock);
    SQLiteSchema::clearRegistry();
    for (auto& [name, db] : r.databases)
        db->closeIdle();
}

// The file and PRAGMA list are read before the database's own lock is taken, so that
// the registry lock is never taken inside it (shutdownAll nests them the other way).
SQLiteDB::OpenSettings SQLiteDB::openSettings(const TWString& name)
{
    OpenSettings out;
    Registry& r = registry();
    MutexLock hold(r.lock);
    auto file = r.files.find(name);
    if (file != r.files.end()) {
        out.known = true;
        out.path = file->second;
    }
    auto config = r.configs.find(name);
    // A database's own list is used only when it has entries, and then it stands alone: it is not
    // merged with the default list.
    if (config != r.configs.end() && config->second && !config->second->m_pragmas.empty()) {
        out.pragmas = config->second->m_pragmas;
        return out;
    }
    // Creates the default entry on first need and leaves it in the registry, where a later
    // loadPragmaSettings can replace it.
    auto& fallback = r.configs[kDefaultConfig];
    if (!fallback)
        fallback = makeCounted<SQLiteDBConfig>(
            kDefaultConfig, TWString(),
            std::vector<TWString>{"journal_mode = WAL;", "synchronous = NORMAL;",
                                  // 8196 as configured for years: SQLite ignores it (not a power of two).
                                  "page_size = 8196;", "cache_size = 2000;", "temp_store = 2;"});
    out.pragmas = fallback->m_pragmas;
    return out;
}

// ---------------------------------------------------------------------------------
// Handles

SQLiteDB::~SQLiteDB()
{
    // Each connection holds a counted pointer to its database, so by now no connection is open and
    // the idle handles are the ones left to close.
    for (sqlite3* h : m_idleHandles) {
        dropSparesLocked(h);
        sqlite3_close_v2(h);
    }
}

// Gives the calling thread its own handle again, or else an idle one; null when there is neither.
// Needs m_lock held. A thread with two shared connections has one handle with users at 2: they
// therefore share its transaction, and the handle goes back only when both are closed.
CountedPointer<SQLiteConnection> SQLiteDB::reuseLocked(bool shared)
{
    const std::thread::id me = std::this_thread::get_id();
    auto it = m_threadHandles.find(me);
    if (it != m_threadHandles.end()) {
        ++it->second.users;
        // The generation the handle was entered with is passed on, not the current one, so that a
        // handle older than the last closeIdle is still retired in the end.
        return CountedPointer<SQLiteConnection>::adopt(new SQLiteConnection(
            CountedPointer<SQLiteDB>::share(this), it->second.handle, it->second.generation, shared));
    }
    if (m_idleHandles.empty())
        return nullptr;
    sqlite3* handle = *m_idleHandles.begin();
    m_idleHandles.erase(m_idleHandles.begin());
    m_threadHandles[me] = ThreadHandle{handle, 1, m_generation};
    return CountedPointer<SQLiteConnection>::adopt(
        new SQLiteConnection(CountedPointer<SQLiteDB>::share(this), handle, m_generation, shared));
}

CountedPointer<SQLiteConnection> SQLiteDB::getConnection(bool shared, bool serialized)
{
    if (shared) {
        // The common case, the thread's own or an idle handle, asks nothing of the
        // registry.
        MutexLock hold(m_lock);
        if (CountedPointer<SQLiteConnection> reused = reuseLocked(true))
            return reused;
    }
    const OpenSettings settings = openSettings(m_name);
    const CountedPointer<SQLiteDB> self = CountedPointer<SQLiteDB>::share(this);
    const std::thread::id me = std::this_thread::get_id();
    MutexLock hold(m_lock);
    // release pools a handle only when its key equals the current generation; a private connection
    // carries -1 instead of a generation.
    int key = -1;
    if (shared) {
        key = m_generation;
        // Another connection of this thread may have come or gone meanwhile.
        if (CountedPointer<SQLiteConnection> reused = reuseLocked(true))
            return reused;
        sqlite3* handle = settings.known ? openPooled(settings) : nullptr;
        if (handle) {
            m_threadHandles[me] = ThreadHandle{handle, 1, key};
            return CountedPointer<SQLiteConnection>::adopt(new SQLiteConnection(self, handle, key, true));
        }
    }

    if (!settings.known)
        throw IException(SQLiteError::OpenFailed, "SQLiteConnection: Unknown DB name specified: " + m_name);
    sqlite3* handle = nullptr;
    const TWString path = IFile::nativePath(settings.path);
    // Without its mutex a handle must not be used by two threads at once. Only private connections
    // that did not ask for serialized use are opened that way.
    const int locking = shared || serialized ? 0 : SQLITE_OPEN_NOMUTEX;
    // SQLite would make a new file readable by others only (0644 less the umask): made
    // here, it gets the mode of every file the program makes, and its journals copy it.
    const bool named = !path.empty() && path[0] != ':' && path.std().rfind("file:", 0) != 0;
    if (const int made = named ? Platform::openFile(path.std(), false, true, Platform::Creation::New) : -1; made >= 0)
        Platform::closeHandle(made);
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | locking, nullptr) !=
        SQLITE_OK) {
        noteAccessRefusal(handle, path);
        // SQLite usually hands out a handle even when opening fails, and it has to be closed;
        // closing a null one does nothing.
        sqlite3_close_v2(handle);
        throw IException(SQLiteError::OpenFailed, "SQLiteConnection::open failed for: " + settings.path);
    }
    noteAccessRefusal(handle, path);
    if (shared) {
        // This handle joins the pool like any other, so it gets the pooled set-up too.
        setUpPooled(handle, settings);
        m_threadHandles[me] = ThreadHandle{handle, 1, key};
    } else {
        setMemoryMapOf(handle);
    }
    attachAll(handle);
    return CountedPointer<SQLiteConnection>::adopt(new SQLiteConnection(self, handle, key, shared));
}

std::vector<TWString> SQLiteDB::accessRefusals()
{
    Registry& r = registry();
    MutexLock hold(r.lock);
    return r.refusedFiles;
}

// Read-write only: a missing file is not created here but by the private open.
sqlite3* SQLiteDB::openPooled(const OpenSettings& settings)
{
    sqlite3* handle = nullptr;
    const TWString path = IFile::nativePath(settings.path);
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        noteAccessRefusal(handle, path);
        sqlite3_close_v2(handle);
        return nullptr;
    }
    noteAccessRefusal(handle, path);
    setUpPooled(handle, settings);
    attachAll(handle);
    return handle;
}

// Any negative size becomes -1, which leaves SQLite's own default in place, while 0 turns memory
// mapping off. Only handles opened afterwards are affected.
void SQLiteDB::setMemoryMap(std::int64_t bytes)
{
    MutexLock hold(m_lock);
    m_memoryMap = std::max<std::int64_t>(bytes, -1);
}

void SQLiteDB::setMemoryMapOf(sqlite3* handle)
{
    if (m_memoryMap < 0)
        return;
    const std::string statement = "PRAGMA mmap_size = " + std::to_string(m_memoryMap) + ";";
    sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, nullptr);
}

void SQLiteDB::setUpPooled(sqlite3* handle, const OpenSettings& settings)
{
    setMemoryMapOf(handle);
    TW_LOG(LogLevel::Debug, "Download", "SQLiteDB", "openSQLiteDB", "Setting PRAGMA s for " << m_name);
    for (const TWString& text : settings.pragmas) {
        if (!isPlainPragma(text)) {
            TW_LOG(LogLevel::Warning, "Download", "SQLiteDB", "setPragmaHelper",
                   "Refused PRAGMA setting for " << m_name << " (not one name = value pair): " << text);
            continue;
        }
        const TWString statement = "PRAGMA " + text;
        sqlite3_exec(handle, statement.c_str(), nullptr, nullptr, nullptr);
        TW_LOG(LogLevel::Debug, "Download", "SQLiteDB", "setPragmaHelper", statement);
    }
    // A pooled handle waits up to 500 milliseconds for a lock held by another connection before a
    // call returns SQLITE_BUSY.
    sqlite3_busy_timeout(handle, 500);
}

void SQLiteDB::attachAll(sqlite3* handle)
{
    for (const auto& [alias, file] : m_attachments) {
        const TWString sql = "ATTACH DATABASE '" + quoteDoubled(IFile::nativePath(file)) + "' AS " + alias + ";";
        sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    }
}

// The alias goes into the ATTACH statement unquoted, hence the strict check; false means it was
// refused and nothing was stored. Attachments are made when a handle is opened, so handles already
// open do not get the new one.
bool SQLiteDB::addAttachment(const TWString& alias, const TWString& fileName)
{
    if (!isPlainName(alias))
        return false;
    MutexLock hold(m_lock);
    m_attachments.emplace_back(alias, fileName);
    return true;
}

// Takes a handle back from a closing connection. True means the database has kept the handle and
// dealt with the statements, leaving the map empty. False means the caller must finalize its
// statements and close the handle itself.
bool SQLiteDB::release(sqlite3* handle, int key, bool shared, std::thread::id owner, StatementMap& statements)
{
    MutexLock hold(m_lock);
    bool kept = false;
    if (shared) {
        // The owner recorded by the connection is looked up, not the calling thread, so a
        // connection closed on another thread still finds its entry. With users at 2 the first
        // close leaves 1 and keeps the handle; the second removes the entry and goes on to the
        // pooling checks.
        auto it = m_threadHandles.find(owner);
        if (it != m_threadHandles.end() && it->second.handle == handle) {
            // Other connections of the thread still use the handle.
            if (--it->second.users > 0)
                kept = true;
            else
                m_threadHandles.erase(it);
        }
    }
    if (!kept) {
        if (key != m_generation || m_idleHandles.size() > static_cast<std::size_t>(m_maxIdle)) {
            // The handle is about to be closed by the caller, so the statements parked for it by
            // earlier connections must go first.
            dropSparesLocked(handle);
            return false;
        }
        if (!sqlite3_get_autocommit(handle)) {
            // A pooled handle must not carry a transaction (and its lock) to its next user.
            sqlite3_exec(handle, "rollback transaction;", nullptr, nullptr, nullptr);
            TW_LOG(LogLevel::Warning, "Download", "SQLiteDB", "release",
                   "Rolled back a transaction left open on " << m_name);
        }
    }
    // Statements stay with the handle, reset, so that none keeps a read open, and
    // without their bindings; one that a caller still holds is not handed on.
    StatementMap& spares = m_spares[handle];
    for (auto& [sql, statement] : statements) {
        // A count of 1 means that only the connection's map holds the statement. One that is still
        // held elsewhere, or whose SQL is already parked, is finalized; a holder's later calls on
        // it then return SQLITE_MISUSE.
        if (statement->count() == 1 && statement->statement() && !spares.count(sql)) {
            statement->reset();
            statement->clearBindings();
            spares.emplace(sql, std::move(statement));
        } else {
            statement->finalize();
        }
    }
    statements.clear();
    if (!kept)
        m_idleHandles.insert(handle);
    return true;
}

// Moves a parked statement out of the pool, so that two connections on the same handle cannot both
// receive it. Null means that the caller has to prepare a new one.
CountedPointer<SQLitePreparedStatement> SQLiteDB::takeSpare(sqlite3* handle, const TWString& sql)
{
    MutexLock hold(m_lock);
    auto spares = m_spares.find(handle);
    if (spares == m_spares.end())
        return nullptr;
    auto it = spares->second.find(sql);
    if (it == spares->second.end())
        return nullptr;
    CountedPointer<SQLitePreparedStatement> statement = std::move(it->second);
    spares->second.erase(it);
    return statement;
}

void SQLiteDB::dropSparesLocked(sqlite3* handle)
{
    auto spares = m_spares.find(handle);
    if (spares == m_spares.end())
        return;
    for (auto& [sql, statement] : spares->second)
        statement->finalize();
    m_spares.erase(spares);
}

void SQLiteDB::releaseMemory()
{
    MutexLock hold(m_lock);
    // Handles in use are left alone, as other threads may be working with them.
    for (sqlite3* h : m_idleHandles)
        sqlite3_db_release_memory(h);
}

void SQLiteDB::closeIdle()
{
    MutexLock hold(m_lock);
    for (sqlite3* h : m_idleHandles) {
        dropSparesLocked(h);
        sqlite3_close_v2(h);
    }
    m_idleHandles.clear();
    // Retires the handles still in use: one handed out with key 4 no longer matches once the
    // generation is 5, so release refuses it and the connection closes it.
    ++m_generation;
}

int SQLiteDB::generation() const
{
    MutexLock hold(m_lock);
    return m_generation;
}

std::size_t SQLiteDB::idleCount() const
{
    MutexLock hold(m_lock);
    return m_idleHandles.size();
}

std::size_t SQLiteDB::sharingThreadCount() const
{
    MutexLock hold(m_lock);
    return m_threadHandles.size();
}

// ---------------------------------------------------------------------------------
// Connections

SQLiteConnection::SQLiteConnection(const CountedPointer<SQLiteDB>& db, sqlite3* handle, int key, bool shared)
    : m_name(db->name()), m_handle(handle), m_key(key), m_shared(shared), m_owner(std::this_thread::get_id()),
      m_db(db)
{
}

SQLiteConnection::~SQLiteConnection()
{
    close();
}

int SQLiteConnection::exec(const TWString& sql)
{
    if (!m_handle)
        return SQLITE_MISUSE;
    return sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr);
}

int SQLiteConnection::beginTransaction()
{
    // Immediate takes the write lock at once, so a busy database is reported here and not at the
    // first write inside the transaction.
    return exec("begin immediate transaction;");
}

int SQLiteConnection::endTransaction()
{
    return exec("end transaction;");
}

int SQLiteConnection::rollbackTransaction()
{
    return exec("rollback transaction;");
}

// The same SQL text gives the same statement object for the life of the connection, so callers
// share its bindings and its position and must reset it before running it again. A new text first
// looks among the spares of the handle and is compiled only when none is found.
CountedPointer<SQLitePreparedStatement> SQLiteConnection::prepare(const TWString& sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    CountedPointer<SQLitePreparedStatement> statement;
    if (m_db && m_handle)
        statement = m_db->takeSpare(m_handle, sql);
    if (!statement)
        statement = makeCounted<SQLitePreparedStatement>(m_handle, sql);
    m_statements.emplace(sql, statement);
    return statement;
}

std::int64_t SQLiteConnection::lastInsertRowid() const
{
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

void SQLiteConnection::close()
{
    sqlite3* handle = m_handle;
    // Cleared first, so that a second close, such as the one from the destructor after an explicit
    // call, finds no handle to give back.
    m_handle = nullptr;
    if (handle && m_db && m_db->release(handle, m_key, m_shared, m_owner, m_statements))
        return;
    // Reached when the database did not take the handle. Statements are finalized before the
    // handle is closed, including those that callers still hold.
    for (auto& [sql, statement] : m_statements)
        statement->finalize();
    m_statements.clear();
    if (handle)
        sqlite3_close_v2(handle);
}

// ---------------------------------------------------------------------------------
// Statements

SQLitePreparedStatement::SQLitePreparedStatement(sqlite3* handle, const TWString& sql)
{
    int rc = SQLITE_MISUSE;
    // The length is passed as an int, hence the size check before the cast. With no tail pointer,
    // only the first statement of the text is compiled and the rest goes unreported.
    if (handle && sql.size() < static_cast<std::size_t>(INT_MAX))
        rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &m_statement, nullptr);
    // Empty text or a mere comment compiles without error but gives no statement; that counts as a
    // failure too. The destructor does not run when a constructor throws, so cleaning up happens
    // here.
    if (rc != SQLITE_OK || !m_statement) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw IException(SQLiteError::PrepareFailed,
                         "SQLitePreparedStatement: Error creating prepared statement: " + sql);
    }
}

SQLitePreparedStatement::~SQLitePreparedStatement()
{
    finalize();
}

// Values are copied into SQLite (SQLITE_TRANSIENT): a bound variant need not outlive
// the step, which keeps temporaries and converted copies safe to bind.
int SQLitePreparedStatement::bind(int index, const IVariant& value)
{
    if (!m_statement)
        return SQLITE_MISUSE;
    // The variant's type picks the storage class: dates are stored as floating point, times as
    // 64-bit integers. Types not listed bind nothing and return SQLITE_ERROR.
    switch (value.type()) {
    case IVariant::TNull:
        return sqlite3_bind_null(m_statement, index);
    case IVariant::TBool:
    case IVariant::TShort:
    case IVariant::TInt:
        return sqlite3_bind_int(m_statement, index, value.toInt());
    case IVariant::TDouble:
    case IVariant::TDate:
    case IVariant::TFloat:
        return sqlite3_bind_double(m_statement, index, value.toDouble());
    case IVariant::TString: {
        const TWString& text = value.toStringRef();
        return sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case IVariant::TTime:
    case IVariant::TInt64:
        return sqlite3_bind_int64(m_statement, index, value.toLongLong());
    case IVariant::TBlob: {
        const Blob& bytes = value.toBlobRef();
        // A null pointer would bind NULL instead of an empty blob.
        static const std::uint8_t none = 0;
        return sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &none : bytes.data(), bytes.size(),
                                   SQLITE_TRANSIENT);
    }
    default:
        return SQLITE_ERROR;
    }
}

int SQLitePreparedStatement::bind(int index, const IVariant& value, int type)
{
    if (value.type() == type)
        return bind(index, value);
    // The conversion works on a copy, so the caller's value keeps its type.
    IVariant converted(value);
    converted.convertTo(type);
    return bind(index, converted);
}

// The name must include its prefix, as in ":id". SQLite numbers parameters from 1, so index 0
// means that the name is not in the statement.
int SQLitePreparedStatement::bindByName(const TWString& parameter, const IVariant& value)
{
    const int index = m_statement ? sqlite3_bind_parameter_index(m_statement, parameter.c_str()) : 0;
    if (index == 0)
        return SQLITE_ERROR;
    return bind(index, value);
}

int SQLitePreparedStatement::bindAll(const VArray& values)
{
    int rc = SQLITE_OK;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first value goes to parameter 1. The first failure ends the loop, with the values
        // before it already bound; an empty array gives SQLITE_OK.
        rc = bind(static_cast<int>(i + 1), values[i]);
        if (rc != SQLITE_OK)
            return rc;
    }
    return rc;
}

int SQLitePreparedStatement::bindInt(int index, std::int32_t value)
{
    return m_statement ? sqlite3_bind_int(m_statement, index, value) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::bindInt64(int index, std::int64_t value)
{
    return m_statement ? sqlite3_bind_int64(m_statement, index, value) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::bindText(int index, const TWString& text)
{
    return m_statement
               ? sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
               : SQLITE_MISUSE;
}

int SQLitePreparedStatement::bindZeroBlob(int index, int size)
{
    return m_statement ? sqlite3_bind_zeroblob(m_statement, index, size) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::clearBindings()
{
    return m_statement ? sqlite3_clear_bindings(m_statement) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::reset()
{
    return m_statement ? sqlite3_reset(m_statement) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::step()
{
    return m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE;
}

int SQLitePreparedStatement::finalize()
{
    // Finalizing a null statement is harmless and returns SQLITE_OK, so this may be called
    // repeatedly. Clearing the pointer is what makes the other methods answer SQLITE_MISUSE
    // afterwards.
    const int rc = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return rc;
}

// Columns count from 0, unlike parameters. The type SQLite reports for this row's value decides
// the variant's type, and NULL clears out.
int SQLitePreparedStatement::getColumn(int index, IVariant& out) const
{
    if (!m_statement) {
        out.clear();
        return SQLITE_MISUSE;
    }
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        out = IVariant(static_cast<long long>(sqlite3_column_int64(m_statement, index)));
        break;
    case SQLITE_FLOAT:
        out = IVariant(sqlite3_column_double(m_statement, index));
        break;
    case SQLITE_TEXT: {
        // The text is fetched before its length, because fetching may convert the value and the
        // length must match the converted bytes. Using the length keeps zero bytes inside the
        // text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
        const int n = sqlite3_column_bytes(m_statement, index);
        out = IVariant(text ? TWString(text, static_cast<std::size_t>(n)) : TWString());
        break;
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, index));
        const int n = sqlite3_column_bytes(m_statement, index);
        // SQLite returns a null pointer for a blob of length zero; it becomes an empty blob, not a
        // cleared variant.
        out = IVariant(bytes ? Blob(bytes, bytes + n) : Blob());
        break;
    }
    default:
        out.clear();
        break;
    }
    return SQLITE_OK;
}

// The bytes belong to SQLite and last only until the statement is stepped, reset or finalized, so
// a caller who needs them longer must copy them.
const void* SQLitePreparedStatement::getBlob(int index, int& size) const
{
    if (!m_statement) {
        size = 0;
        return nullptr;
    }
    const void* bytes = sqlite3_column_blob(m_statement, index);
    size = sqlite3_column_bytes(m_statement, index);
    return bytes;
}

int SQLitePreparedStatement::getRow(VDictionary& out) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(m_statement, i);
        // Entries already in out stay unless a column has the same name, and of two columns with
        // one name the later wins. A column without a name is stored under its position, such as
        // "2".
        getColumn(i, out[name ? TWString(name) : formatString(16, "%d", i)]);
    }
    return SQLITE_OK;
}

// Gives 0 when there is no current row, for example before the first step, whereas columnCount
// already knows the width of the result.
int SQLitePreparedStatement::dataCount() const
{
    return m_statement ? sqlite3_data_count(m_statement) : 0;
}

int SQLitePreparedStatement::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

TWString SQLitePreparedStatement::columnName(int index) const
{
    const char* name = m_statement ? sqlite3_column_name(m_statement, index) : nullptr;
    return name ? TWString(name) : TWString();
}

TWString SQLitePreparedStatement::sql() const
{
    const char* text = m_statement ? sqlite3_sql(m_statement) : nullptr;
    return text ? TWString(text) : TWString();
}

} // namespace TW
