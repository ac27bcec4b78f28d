// The super cache's SQLite store.
#include "supervisor/SQLiteSuperCache.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace TW {

// No table declares a key or unique constraint, so SQLite accepts several rows for one id. Keeping
// one row per id is left to the writers, which delete the old rows before they insert. In
// curriculum and cachedcurriculum, epid holds different things: a member entry point in the first,
// a curriculum key in the second.
const std::array<const char*, 8> SQLiteSuperCacheStore::kCreateTables = {
    "CREATE TABLE definition_info (id int, crc int, version int, data blob)",
    "CREATE TABLE entrypoint_info (id int, crc int, version int, data blob)",
    "CREATE TABLE dependency (epid int, dependid int, type text)",
    "CREATE TABLE curriculum (useroid int, seq int, deflt boolean, epid int)",
    "CREATE TABLE cachedcurriculum (useroid int, seq int, epid int)",
    "CREATE TABLE startpoints (startingPointCurriculum text, defaultEntryPoint text)",
    "CREATE TABLE userinfo (useroid int, timestamp text, cachedstartpoint text)",
    "CREATE TABLE avail_ep_info (id int, crc int, version int)",
};

// Holds what differs between definitions and entry points, so that info, update, read, remove and
// dropRows can each be written once for both.
struct SQLiteSuperCacheStore::Kind {
    TableIndex table;
    // Written into dependency.type and matched on every read and delete of those rows. A
    // definition and an entry point with the same oid therefore keep separate dependency lists.
    const char* type;
    const char* selectInfo;
    const char* selectData;
    const char* updateWarning;
    // Entry points count as stored without their data.
    bool needsData;
};

namespace {

constexpr const char* kSqlScLogClass = "SQLiteSuperCacheStore";
// Entry i becomes m_tables[i] in open, and table() indexes that array by TableIndex. The order
// here has to follow the enum, or a write would go to another table.
const char* const kSqlScTableNames[8] = {"definition_info", "entrypoint_info", "dependency", "curriculum",
                                          "cachedcurriculum", "startpoints", "userinfo", "avail_ep_info"};

// sqlScDefinitions and sqlScEntries pick these by position, so the definitions row has to stay
// first.
const SQLiteSuperCacheStore::Kind kSqlScKinds[2] = {
    {SQLiteSuperCacheStore::Definitions, "A", "select crc, version from definition_info where id = ?",
     "select data from definition_info where id = ?", "While trying to update a definition, caught << ", true},
    {SQLiteSuperCacheStore::Entries, "E", "select crc, version from entrypoint_info where id = ?",
     "select data from entrypoint_info where id = ?", "While trying to update an entry point, caught << ", false},
};

const SQLiteSuperCacheStore::Kind& sqlScDefinitions()
{
    return kSqlScKinds[0];
}

const SQLiteSuperCacheStore::Kind& sqlScEntries()
{
    return kSqlScKinds[1];
}

// Another writer may have stored any integer, or text: only the low 32 bits count.
std::uint32_t sqlScLow32(const IVariant& value)
{
    // The narrowing keeps the bit pattern: a stored -5 becomes 4294967291 here, and callers that
    // want an oid cast it back to -5.
    return value.isNull() ? 0 : static_cast<std::uint32_t>(value.toLongLong());
}

IVariant sqlScOid(std::int32_t oid)
{
    // Widened with its sign, so oid -5 is stored and looked up as -5. Going through unsigned would
    // bind 4294967291 and miss the row.
    return IVariant(static_cast<long long>(oid));
}

IVariant sqlScUnsigned(std::uint32_t value)
{
    // Widened without a sign: a crc of 0xFFFFFFFF is stored as 4294967295, not as -1.
    return IVariant(static_cast<long long>(value));
}

// A cached statement of the schema, its bindings cleared and reset when done.
class SqlScQuery {
public:
    SqlScQuery(SQLiteSchema& schema, const char* sql) : m_holder(schema.prepareStatement(sql)) {}
    // The statement outlives this object, so it is handed back clean; otherwise the next user
    // would meet old bindings or a half-read result. A SELECT left unreset would also keep its
    // read lock on the database, which is why callers put queries in short scopes.
    ~SqlScQuery()
    {
        (*m_holder)->clearBindings();
        (*m_holder)->reset();
    }
    // A copy would share the one statement, and the first of the two to be destroyed would reset
    // it under the other.
    SqlScQuery(const SqlScQuery&) = delete;
    SqlScQuery& operator=(const SqlScQuery&) = delete;

    // Indexes start at 1 here, while column, isNull and blob count from 0. Returns the query
    // itself, so that binds can be chained.
    SqlScQuery& bind(int index, const IVariant& value)
    {
        if ((*m_holder)->bind(index, value) != SQLITE_OK)
            throw IException(SQLiteError::PrepareFailed, "Cannot bind a value of: " + (*m_holder)->sql());
        return *this;
    }
    // True with a row, false when done; a busy database is tried twice more.
    bool next()
    {
        int rc = (*m_holder)->step();
        // Three steps at most with 30 ms between them, so a locked database costs up to 60 ms of
        // sleep before the busy code falls through to the throw below. The caller holds its locks
        // during that time.
        for (int attempt = 0; rc == SQLITE_BUSY && attempt < 2; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            rc = (*m_holder)->step();
        }
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Reached by any code other than a row or the end, with the SQLite code as the exception's
        // code.
        throw IException(rc, "SQL statement failed (" + TWString(std::to_string(rc)) + "): " + (*m_holder)->sql());
    }
    IVariant column(int index) const
    {
        IVariant value;
        (*m_holder)->getColumn(index, value);
        return value;
    }
    // Asks SQLite directly, so it is meaningful only while next() has just returned true.
    bool isNull(int index) const { return sqlite3_column_type((*m_holder)->statement(), index) == SQLITE_NULL; }
    void blob(int index, Blob& out) const
    {
        int size = 0;
        const void* bytes = (*m_holder)->getBlob(index, size);
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        // Copies the bytes, since SQLite's column memory lasts only until the next step or reset.
        // A null pointer or a size of zero gives an empty range and so an empty blob.
        out.assign(first, first + (bytes != nullptr && size > 0 ? size : 0));
    }

private:
    CountedPointer<SQLiteStatementHolder> m_holder;
};

void sqlScInsert(SQLiteTable& table, const VDictionary& row)
{
    // Turns a false result into an exception, so that a sequence of writes stops at the first one
    // that fails.
    if (!table.create(row))
        throw IException(SQLiteError::PrepareFailed, "Cannot insert a row into " + table.name());
}

void sqlScDelete(SQLiteTable& table, const VDictionary& criteria)
{
    if (!table.deleteWhere(criteria))
        throw IException(SQLiteError::PrepareFailed, "Cannot delete rows of " + table.name());
}

void sqlScDelete(SQLiteTable& table, const char* column, const IVariant& value)
{
    VDictionary criteria;
    criteria[column] = value;
    sqlScDelete(table, criteria);
}

} // namespace

SQLiteSuperCacheStore::SQLiteSuperCacheStore(const CountedPointer<SQLiteDBConfig>& config) : m_config(config) {}

SQLiteSuperCacheStore::~SQLiteSuperCacheStore()
{
    close();
}

bool SQLiteSuperCacheStore::open()
{
    MutexLock hold(m_lock);
    // Without a configuration the store falls back to the database "super" in the file super.db.
    if (!m_config)
        m_config = makeCounted<SQLiteDBConfig>(TWString("super"), TWString("super.db"));
    m_name = m_config->m_name;
    SQLiteDB::registerDatabase(m_config);
    CountedPointer<SQLiteDB> database = SQLiteDB::getDatabase(m_name);
    // Idle handles may still be open on another file registered under this name.
    database->closeIdle();
    try {
        CountedPointer<SQLiteConnection> connection = database->getConnection(true);
        // Run on every open, so a new file gets its tables and an existing one keeps its rows.
        for (const char* create : kCreateTables)
            connection->exec(create); // fails harmlessly for a table that exists
        auto schema = makeCounted<SQLiteSchema>(m_name);
        for (std::size_t i = 0; i < m_tables.size(); ++i) {
            m_tables[i] = makeCounted<SQLiteTable>(m_name, TWString(kSqlScTableNames[i]));
            // The results of the CREATE statements are not looked at, so this is where a table
            // that could not be made shows up: it has no columns.
            if (m_tables[i]->getColumns().empty())
                throw IException(SQLiteError::OpenFailed,
                                 "No table " + TWString(kSqlScTableNames[i]) + " in " + m_config->m_fileName);
            schema->addTable(m_tables[i]);
        }
        SQLiteSchema::registerSchema(schema);
        // Set last, because a non-null m_schema is what marks the store as open. Tables filled in
        // before a failure stay out of reach, since table() asks for the schema first.
        m_schema = schema;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Supervisor", kSqlScLogClass, "open",
               "Cannot open " << m_config->m_fileName << ": " << e);
        m_schema = nullptr;
        return false;
    }
    return true;
}

void SQLiteSuperCacheStore::close()
{
    MutexLock hold(m_lock);
    // Makes a second close harmless, such as the destructor's after an explicit one, and keeps a
    // store that never opened from looking up a database.
    if (!m_schema)
        return;
    m_schema = nullptr;
    for (auto& table : m_tables)
        table = nullptr;
    SQLiteDB::getDatabase(m_name)->closeIdle();
}

CountedPointer<SQLiteSchema> SQLiteSuperCacheStore::schema() const
{
    // Throws instead of returning null. Inside update this becomes a logged false; the other
    // methods pass the exception to their caller.
    if (!m_schema)
        throw IException(SQLiteError::OpenFailed, "The super cache database is not open");
    return m_schema;
}

SQLiteTable& SQLiteSuperCacheStore::table(TableIndex index) const
{
    // Called only for its check: on a closed store it throws before a null table pointer could be
    // dereferenced.
    schema();
    return *m_tables[static_cast<std::size_t>(index)];
}

// --- Definitions and entry points ---

bool SQLiteSuperCacheStore::info(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version,
                                 IntSet& dependencies, bool noDependencies)
{
    // Zeroed before any return, so an unknown oid reports crc 0 and version 0. The dependencies
    // set is only added to, never cleared.
    crc = 0;
    version = 0;
    // -1 stands for "no oid" throughout the store: reads find nothing and writes do nothing.
    if (oid == -1)
        return false;
    CountedPointer<SQLiteSchema> s = schema();
    bool withData = false;
    {
        // The scope resets this statement before the next query starts. If the oid has several
        // rows, the first one returned supplies crc and version.
        SqlScQuery q(*s, kind.selectInfo);
        q.bind(1, sqlScOid(oid));
        if (q.next()) {
            crc = sqlScLow32(q.column(0));
            version = sqlScLow32(q.column(1));
        }
    }
    {
        // Any row of the oid with data, not only the first.
        SqlScQuery q(*s, kind.table == Definitions
                             ? "select count(*) from definition_info where id = ? and data is not null"
                             : "select count(*) from entrypoint_info where id = ? and data is not null");
        q.bind(1, sqlScOid(oid));
        withData = q.next() && q.column(0).toLongLong() > 0;
    }
    if (!noDependencies) {
        SqlScQuery q(*s, "select dependid from dependency where epid = ? and type = ?");
        // Both conditions are needed, as the other kind may have rows for the same oid.
        q.bind(1, sqlScOid(oid)).bind(2, IVariant(kind.type));
        while (q.next())
            dependencies.insert(static_cast<std::int32_t>(sqlScLow32(q.column(0))));
    }
    // A row whose crc and version are both 0 counts as absent. With crc 0, version 3 and no data,
    // an entry point is reported as stored but a definition is not.
    return (crc != 0 || version != 0) && (withData || !kind.needsData);
}

bool SQLiteSuperCacheStore::update(const Kind& kind, std::int32_t oid, std::uint32_t crc, std::uint32_t version,
                                   const Blob& data, const IntSet& dependencies)
{
    // Methods that hold this lock call others that take it again, as read does with remove, so the
    // mutex has to allow re-entry by its owner.
    MutexLock hold(m_lock);
    if (oid == -1)
        return false;
    try {
        std::uint32_t storedCrc = 0;
        std::uint32_t storedVersion = 0;
        IntSet none;
        const bool stored = info(kind, oid, storedCrc, storedVersion, none, true);
        // Only a strictly newer version replaces what is stored. With version 5 stored, an offer
        // of 5 or 4 writes nothing and returns whether the stored one is usable. An unknown oid
        // has stored version 0, so an offer of version 0 is refused with false.
        if (version <= storedVersion)
            return stored;
        // The insert would not replace an old row, so the row and its dependency links go first.
        dropRows(kind, oid, true);
        VDictionary row;
        row["id"] = sqlScOid(oid);
        row["crc"] = sqlScUnsigned(crc);
        row["version"] = sqlScUnsigned(version);
        // Empty data is stored as null, which the "data is not null" count in info treats as
        // having none.
        row["data"] = data.empty() ? IVariant() : IVariant(data);
        sqlScInsert(table(kind.table), row);
        for (const std::int32_t dependency : dependencies) {
            VDictionary link;
            link["epid"] = sqlScOid(oid);
            link["dependid"] = sqlScOid(dependency);
            link["type"] = IVariant(kind.type);
            sqlScInsert(table(Dependencies), link);
        }
        return true;
    } catch (const IException& e) {
        // Failures end here: the caller gets only false, the same answer as for a refused version.
        TW_LOG(LogLevel::Warning, "Supervisor", kSqlScLogClass, "update", kind.updateWarning << e);
        return false;
    }
}

bool SQLiteSuperCacheStore::read(const Kind& kind, std::int32_t oid, std::uint32_t& crc, std::uint32_t& version,
                                 Blob& data, IntSet& dependencies)
{
    MutexLock hold(m_lock);
    if (oid == -1)
        return false;
    // On success crc, version and dependencies are filled. They keep these values even if the data
    // check below then fails.
    bool good = info(kind, oid, crc, version, dependencies, false);
    if (good) {
        SqlScQuery q(*schema(), kind.selectData);
        q.bind(1, sqlScOid(oid));
        data.clear();
        // A null column leaves the blob empty, and the crc check still runs on it. That is the
        // case of an entry point stored without data.
        if (q.next() && !q.isNull(0))
            q.blob(0, data);
        good = CSuperCache::crcMatches(data, crc);
    }
    if (!good) {
        // Dropping the row also brings the stored version back to 0. Without that, a fresh copy of
        // the same version would be refused by update as not newer, and the bad row would stay.
        // The query above is already reset, as its scope has ended.
        remove(kind, oid);
        data.clear();
    }
    return good;
}

bool SQLiteSuperCacheStore::remove(const Kind& kind, std::int32_t oid)
{
    MutexLock hold(m_lock);
    if (oid == -1)
        return false;
    // An entry point's dependency rows are replaced at its next store.
    dropRows(kind, oid, kind.table == Definitions);
    // True means the delete ran, not that a row was there.
    return true;
}

void SQLiteSuperCacheStore::dropRows(const Kind& kind, std::int32_t oid, bool withDependencies)
{
    sqlScDelete(table(kind.table), "id", sqlScOid(oid));
    if (withDependencies) {
        VDictionary byOwner;
        byOwner["epid"] = sqlScOid(oid);
        // The type keeps the dependency rows of the other kind with the same oid.
        byOwner["type"] = IVariant(kind.type);
        sqlScDelete(table(Dependencies), byOwner);
    }
}

bool SQLiteSuperCacheStore::updateDef(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                                      const IntSet& dependencies)
{
    return update(sqlScDefinitions(), oid, crc, version, data, dependencies);
}

bool SQLiteSuperCacheStore::getDefInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version,
                                       IntSet& dependencies, bool noDependencies)
{
    return info(sqlScDefinitions(), oid, crc, version, dependencies, noDependencies);
}

bool SQLiteSuperCacheStore::getDef(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                                   IntSet& dependencies)
{
    return read(sqlScDefinitions(), oid, crc, version, data, dependencies);
}

bool SQLiteSuperCacheStore::removeDef(std::int32_t oid)
{
    return remove(sqlScDefinitions(), oid);
}

bool SQLiteSuperCacheStore::updateEp(std::int32_t oid, std::uint32_t crc, std::uint32_t version, const Blob& data,
                                     const IntSet& dependencies)
{
    return update(sqlScEntries(), oid, crc, version, data, dependencies);
}

bool SQLiteSuperCacheStore::getEp(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version, Blob& data,
                                  IntSet& dependencies)
{
    return read(sqlScEntries(), oid, crc, version, data, dependencies);
}

bool SQLiteSuperCacheStore::getEpInfo(std::int32_t oid, std::uint32_t& crc, std::uint32_t& version,
                                      IntSet& dependencies, bool noDependencies)
{
    MutexLock hold(m_lock);
    return info(sqlScEntries(), oid, crc, version, dependencies, noDependencies);
}

bool SQLiteSuperCacheStore::removeEp(std::int32_t oid)
{
    return remove(sqlScEntries(), oid);
}

// --- Available versions ---

void SQLiteSuperCacheStore::getAvailEpInfo(std::int32_t oid, IntTriple& out)
{
    MutexLock hold(m_lock);
    if (oid == -1)
        return;
    SqlScQuery q(*schema(), "select crc, version from avail_ep_info where id = ?");
    q.bind(1, sqlScOid(oid));
    // Without a row, out is left as it came. loadUserEPs relies on this and passes in a triple
    // already filled with the oid and zeros. The triple's order is oid, crc, version, with the
    // unsigned values carried as signed bit patterns.
    if (q.next())
        out = IntTriple{oid, static_cast<std::int32_t>(sqlScLow32(q.column(0))),
                        static_cast<std::int32_t>(sqlScLow32(q.column(1)))};
}

void SQLiteSuperCacheStore::setAvailEpInfo(const IntTriple& triple)
{
    MutexLock hold(m_lock);
    if (triple.first == -1)
        return;
    // Deleting first keeps one row per oid; the new triple wins whatever its version.
    sqlScDelete(table(Available), "id", sqlScOid(triple.first));
    VDictionary row;
    row["id"] = sqlScOid(triple.first);
    // Back to unsigned before widening, so a crc carried as -1 is stored as 4294967295.
    row["crc"] = sqlScUnsigned(static_cast<std::uint32_t>(triple.second));
    row["version"] = sqlScUnsigned(static_cast<std::uint32_t>(triple.third));
    sqlScInsert(table(Available), row);
}

// --- Users and curricula ---

void SQLiteSuperCacheStore::storeUserCurriculum(std::int32_t user, std::int32_t startPoint, const ITime& time,
                                                const CurriculumMap& map)
{
    MutexLock hold(m_lock);
    if (user == -1)
        return;
    // Replaces the user's list of curriculum keys. The curricula themselves are stored per key, so
    // users with the same key share one set of rows.
    sqlScDelete(table(CachedCurricula), "useroid", sqlScOid(user));
    // Counts on across curricula instead of restarting: with two members in the first and one in
    // the second, seq runs 0, 1 and then 2. Only the order within a key matters to the reader.
    std::int32_t seq = 0;
    std::int32_t keyIndex = 0;
    std::optional<std::int32_t> startKey;
    for (const auto& [key, members] : map) {
        // In this table the useroid column holds the curriculum key, not the user. Only keys in
        // the map are replaced; others keep their rows.
        sqlScDelete(table(Curricula), "useroid", sqlScOid(key));
        for (const std::int32_t member : members) {
            VDictionary row;
            row["useroid"] = sqlScOid(key);
            row["seq"] = IVariant(seq++);
            row["deflt"] = IVariant(member == startPoint ? 1 : 0);
            row["epid"] = sqlScOid(member);
            sqlScInsert(table(Curricula), row);
            // If several curricula contain the start point, the first one visited becomes the
            // starting curriculum.
            if (member == startPoint && !startKey)
                startKey = key;
        }
        VDictionary cached;
        cached["useroid"] = sqlScOid(user);
        cached["seq"] = IVariant(keyIndex++);
        cached["epid"] = sqlScOid(key);
        sqlScInsert(table(CachedCurricula), cached);
    }
    const std::uint32_t start = static_cast<std::uint32_t>(startKey.value_or(0));
    // Without a curriculum that holds the start point, no startpoints row is written, yet the user
    // row below still is, with "0" as its starting curriculum.
    if (startKey && startPoint != 0) {
        VDictionary byCurriculum;
        // The key is matched as text, so it must be spelled as loadUserEPs spells it, in unsigned
        // decimal: key -5 is "4294967291" on both sides.
        byCurriculum["startingPointCurriculum"] = IVariant(TWString(std::to_string(start)));
        sqlScDelete(table(StartPoints), byCurriculum);
        VDictionary row = byCurriculum;
        row["defaultEntryPoint"] = IVariant(TWString(std::to_string(static_cast<std::uint32_t>(startPoint))));
        sqlScInsert(table(StartPoints), row);
    }
    sqlScDelete(table(Users), "useroid", sqlScOid(user));
    VDictionary info;
    info["useroid"] = sqlScOid(user);
    info["timestamp"] = IVariant(TWString(std::to_string(time.seconds())));
    info["cachedstartpoint"] = IVariant(TWString(std::to_string(start)));
    sqlScInsert(table(Users), info);
}

bool SQLiteSuperCacheStore::loadUserEPs(std::int32_t user, ITime& time, IntTripleList& list, CurriculumMap& map)
{
    MutexLock hold(m_lock);
    if (user == -1)
        return false;
    CountedPointer<SQLiteSchema> s = schema();
    IVariant startKey;
    // Set before the lookups, so a caller gets 0 or the stored time even when the result is false.
    time = ITime(0);
    {
        SqlScQuery q(*s, "select cachedstartpoint, timestamp from userinfo where useroid = ?");
        q.bind(1, sqlScOid(user));
        if (q.next()) {
            startKey = q.column(0);
            if (!q.isNull(1))
                time = ITime(q.column(1).toLongLong());
        }
    }
    std::vector<std::int32_t> keys;
    {
        SqlScQuery q(*s, "select epid from cachedcurriculum where useroid = ? order by seq");
        q.bind(1, sqlScOid(user));
        while (q.next())
            keys.push_back(static_cast<std::int32_t>(sqlScLow32(q.column(0))));
    }
    // No user row, so nothing to load. The caller's list and map are still untouched here and at
    // the next return.
    if (startKey.isNull())
        return false;
    IVariant startPoint;
    {
        SqlScQuery q(*s, "select defaultEntryPoint from startpoints where startingPointCurriculum = ?");
        q.bind(1, IVariant(TWString(std::to_string(sqlScLow32(startKey)))));
        if (q.next())
            startPoint = q.column(0);
    }
    if (startPoint.isNull())
        return false;
    const std::uint32_t start = sqlScLow32(startPoint);
    // Cleared only once the start point is known, so a failed load leaves the caller's list and
    // map as they were.
    list.clear();
    map.clear();
    // The start point goes to the front, where saveUserEPs expects it. The zeros stay if no
    // available version is recorded for it.
    IntTriple first{static_cast<std::int32_t>(start), 0, 0};
    getAvailEpInfo(first.first, first);
    list.push_back(first);
    std::vector<std::uint32_t> members;
    for (const std::int32_t key : keys) {
        // Creates the entry even if the curriculum has no rows, so each cached key appears in the
        // map.
        IntSet& set = map[key];
        SqlScQuery q(*s, "select epid from curriculum where useroid = ? order by seq");
        q.bind(1, sqlScOid(key));
        while (q.next()) {
            const std::uint32_t member = sqlScLow32(q.column(0));
            set.insert(static_cast<std::int32_t>(member));
            members.push_back(member);
        }
    }
    // Sorted so that unique can drop members shared by several curricula. The order is unsigned,
    // which puts negative oids last. With start 7 and curricula {7, 9} and {3, 9}, the list
    // becomes 7, 3, 9.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    for (const std::uint32_t member : members) {
        // Already at the front of the list.
        if (member == start)
            continue;
        IntTriple triple{static_cast<std::int32_t>(member), 0, 0};
        getAvailEpInfo(triple.first, triple);
        list.push_back(triple);
    }
    return true;
}

void SQLiteSuperCacheStore::saveUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                        const CurriculumMap& map)
{
    MutexLock hold(m_lock);
    if (user == -1)
        return;
    for (const IntTriple& triple : list)
        setAvailEpInfo(triple);
    // The first triple names the start point. An empty list gives 0, for which no startpoints row
    // is written.
    storeUserCurriculum(user, list.empty() ? 0 : list.front().first, time, map);
}

void SQLiteSuperCacheStore::mergeUserEPs(std::int32_t user, const ITime& time, const IntTripleList& list,
                                         const CurriculumMap& map)
{
    MutexLock hold(m_lock);
    if (user == -1)
        return;
    // Runs with the lock held throughout, so another thread's locked calls on this store cannot
    // come in the middle of the merge.
    mergeByTimeStamp(user, time, list, map);
}

void SQLiteSuperCacheStore::removeUserInfo(std::int32_t user)
{
    MutexLock hold(m_lock);
    if (user == -1)
        return;
    // Removes only what is keyed by the user. Curricula, start points and available versions stay,
    // as other users may share them; loadUserEPs then returns false for this user.
    sqlScDelete(table(CachedCurricula), "useroid", sqlScOid(user));
    sqlScDelete(table(Users), "useroid", sqlScOid(user));
}

void SQLiteSuperCacheStore::getAllCurriculum(IntSet& keys, IntSet& members)
{
    MutexLock hold(m_lock);
    // Both sets are added to without being cleared, and keys that repeat over many rows collapse
    // into one.
    SqlScQuery q(*schema(), "select useroid, epid from curriculum");
    while (q.next()) {
        keys.insert(static_cast<std::int32_t>(sqlScLow32(q.column(0))));
        members.insert(static_cast<std::int32_t>(sqlScLow32(q.column(1))));
    }
}

void SQLiteSuperCacheStore::removeCurriculum(std::int32_t key)
{
    MutexLock hold(m_lock);
    if (key == -1)
        return;
    // Only the member rows go. A user's cached key list may still name this key, and loadUserEPs
    // then returns it with an empty set.
    sqlScDelete(table(Curricula), "useroid", sqlScOid(key));
}

} // namespace TW
