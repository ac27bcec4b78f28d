/*
 * Keeps asset projects in two SQLite tables, one row per project and one row per dependency.
 * open() registers the database, runs the schema and creates the two table objects that the other
 * methods work through, so most of them call it first. Lookups by oid go through readRow(), which
 * tells a row that exists from one that counts as stored. updateProj() uses that answer to ignore
 * versions that are not newer, then lets writeProject() change both tables inside one transaction,
 * so a failure leaves neither half written.
 */
#include "distribution/SQLiteAssetProjectStore.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"

#include <filesystem>

#include <sqlite3.h>

namespace TW {

namespace {

// The one dependency type this store writes and reads. Updating or removing a project deletes only
// its rows of this type.
constexpr const char* kDependencyType = "R";

// Also used for CRCs and versions. The sign is kept on widening, so 0xFFFFFFFF cast to int32 is
// stored as -1, and columnNumber() casts it back to 0xFFFFFFFF.
IVariant oidValue(std::int32_t oid)
{
    return IVariant(static_cast<long long>(oid));
}

// Columns hold the 32-bit numbers as signed integers.
std::uint32_t columnNumber(const VDictionary& row, const char* column)
{
    const IVariant* value = row.find(column);
    // An absent column reads as 0, which for crc and version means "not stored".
    return value ? static_cast<std::uint32_t>(value->toLongLong()) : 0u;
}

// Undoes the transaction unless it was ended: a failed write must not leave it open
// on the thread's connection, where it would swallow later writes.
class ProjectTransaction {
public:
    explicit ProjectTransaction(const CountedPointer<SQLiteConnection>& connection) : m_connection(connection)
    {
        // When this throws, the destructor does not run, so no rollback is tried for a transaction
        // that never began.
        if (m_connection->beginTransaction() != SQLITE_OK)
            throw IException(0x80A, "Cannot begin a transaction on " + m_connection->name());
    }
    ~ProjectTransaction()
    {
        if (!m_ended)
            m_connection->rollbackTransaction();
    }
    ProjectTransaction(const ProjectTransaction&) = delete;
    ProjectTransaction& operator=(const ProjectTransaction&) = delete;
    void end()
    {
        // If ending fails, m_ended stays false and the destructor still rolls back while the
        // exception unwinds.
        if (m_connection->endTransaction() != SQLITE_OK)
            throw IException(0x80A, "Cannot end the transaction on " + m_connection->name());
        m_ended = true;
    }

private:
    CountedPointer<SQLiteConnection> m_connection;
    bool m_ended = false;
};

} // namespace

// The table name is joined into the text because SQL cannot bind an identifier; only the oid is a
// parameter.
AssetProjectResTable::AssetProjectResTable(const TWString& databaseName, const TWString& tableName)
    : SQLiteTable(databaseName, tableName),
      m_hasDataSql("SELECT  1 FROM " + tableName + " where oid = ? and data is not null ")
{
}

bool AssetProjectResTable::hasData(std::int32_t oid)
{
    MutexLock hold(lock());
    const CountedPointer<SQLiteConnection> conn = connection();
    const CountedPointer<SQLitePreparedStatement> st = conn->prepare(m_hasDataSql);
    st->bindInt(1, oid);
    const int rc = st->step();
    // The result of the step is already kept in rc, so the statement can be reset and its binding
    // cleared before the answer is given.
    st->reset();
    st->clearBindings();
    return rc == SQLITE_ROW;
}

void DependencyTable::readDependencies(std::int32_t epid, std::set<std::int32_t>& out, const TWString& type)
{
    RowList rows;
    selectRows(VDictionary{{"epid", oidValue(epid)}, {"type", IVariant(type)}}, rows, true);
    // Emptied only after the select. The set also folds repeated dependids into one, since the
    // table does not forbid duplicate rows.
    out.clear();
    for (const auto& row : rows)
        out.insert(static_cast<std::int32_t>(columnNumber(*row, "dependid")));
}

bool DependencyTable::writeDependencies(std::int32_t epid, const std::set<std::int32_t>& oids, const TWString& type)
{
    // Stops at the first row that fails and leaves the earlier ones in place; the caller's
    // transaction has to undo them. An empty set writes nothing and succeeds.
    for (const std::int32_t oid : oids)
        if (!create(VDictionary{{"epid", oidValue(epid)}, {"dependid", oidValue(oid)}, {"type", IVariant(type)}}))
            return false;
    return true;
}

// Neither table declares a key or a unique column, so the database itself would accept two rows of
// one oid. Keeping one row per project is up to updateProj(), which looks for the row before it
// writes.
const char* const SQLiteAssetProjectStore::kSchema[5] = {
    "CREATE TABLE dependency ( epid int,dependid  int,type  text ); ",
    "create index dependency_epid_idx on dependency(epid);",
    "CREATE TABLE asset_project_res ( oid       int,name      text,crc       int,version   int,data      blob ); ",
    "create index asset_project_res_oid_idx on asset_project_res(oid);",
    "create index asset_project_res_name_idx on asset_project_res(name);",
};

SQLiteAssetProjectStore::SQLiteAssetProjectStore(const CountedPointer<SQLiteDBConfig>& config) : m_config(config) {}

// Methods that already hold m_lock call this, so the lock has to be recursive. Once it has
// succeeded, later calls return at once; after a failure the next call tries everything again.
bool SQLiteAssetProjectStore::open()
{
    MutexLock hold(m_lock);
    if (m_opened)
        return true;
    try {
        m_databaseName = m_config->m_name;
        // SQLite makes the file, not the folders above it.
        const std::filesystem::path file(std::string(m_config->m_fileName));
        // The overload with an error code is used so that a failure here does not throw a
        // filesystem exception, which the handler for IException below would not catch.
        std::error_code ignored;
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ignored);
        SQLiteDB::registerDatabase(m_config);
        const CountedPointer<SQLiteConnection> conn = SQLiteDB::getDatabase(m_databaseName)->getConnection(true);
        for (const char* statement : kSchema)
            conn->exec(statement);
        m_resTable = makeCounted<AssetProjectResTable>(m_databaseName, "asset_project_res");
        m_dependencyTable = makeCounted<DependencyTable>(m_databaseName, "dependency");
        CountedPointer<SQLiteSchema> schema = SQLiteSchema::findSchema(m_databaseName);
        // A schema already registered under this database name is kept and gets the two tables
        // added, rather than being replaced.
        if (!schema) {
            schema = makeCounted<SQLiteSchema>(m_databaseName);
            SQLiteSchema::registerSchema(schema);
        }
        schema->addTable(CountedPointer<SQLiteTable>(m_resTable));
        schema->addTable(CountedPointer<SQLiteTable>(m_dependencyTable));
        // Set last, so an exception in any step above leaves the store closed.
        m_opened = true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Res", "SQLiteAssetProjectStore", "open",
               "Cannot open the project cache " << m_config->m_fileName << ": " << e);
    }
    return m_opened;
}

void SQLiteAssetProjectStore::saveProjectList(const AssetProjectTables&)
{
    // The list lives in memory; the project rows alone name the stored projects.
}

// Two answers come back: rowFound says that a row exists, the return value that it counts as
// stored. A row with crc 0 and version 0 gives rowFound true and the result false. Without a row,
// crc and version are 0 and name keeps what the caller had in it.
bool SQLiteAssetProjectStore::readRow(std::int32_t oid, TWString& name, std::uint32_t& crc, std::uint32_t& version,
                                      Blob* data, bool& rowFound)
{
    crc = 0;
    version = 0;
    CountedPointer<VDictionary> row;
    rowFound = m_resTable->selectByKey(oid, row, data != nullptr);
    if (!rowFound)
        return false;
    crc = columnNumber(*row, "crc");
    version = columnNumber(*row, "version");
    if (const IVariant* text = row->find("name"))
        name = text->isNull() ? TWString() : text->toString();
    if (data) {
        const IVariant* bytes = row->find("data");
        // A value that is not a blob empties the caller's buffer, so no bytes of an earlier read
        // remain in it.
        if (bytes && bytes->type() == IVariant::TBlob)
            *data = bytes->toBlobRef();
        else
            data->clear();
    }
    return crc != 0 || version != 0;
}

bool SQLiteAssetProjectStore::getProjectInfo(std::int32_t oid, TWString& name, std::uint32_t& crc,
                                             std::uint32_t& version, ProjectOidSet& dependencies,
                                             bool skipDependencies)
{
    MutexLock hold(m_lock);
    if (oid == 0 || !open())
        return false;
    bool rowFound = false;
    const bool stored = readRow(oid, name, crc, version, nullptr, rowFound);
    // Depends on rowFound, not on stored: a row with crc 0 and version 0 still delivers its
    // dependencies although the answer is false. Without a row the caller's set is left as it was.
    if (rowFound && !skipDependencies)
        m_dependencyTable->readDependencies(oid, dependencies, kDependencyType);
    return stored;
}

bool SQLiteAssetProjectStore::readProject(std::int32_t oid, TWString& name, std::uint32_t& crc,
                                          std::uint32_t& version, Blob& data, ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    if (oid == 0 || !open())
        return false;
    bool rowFound = false;
    const bool stored = readRow(oid, name, crc, version, &data, rowFound);
    if (rowFound)
        m_dependencyTable->readDependencies(oid, dependencies, kDependencyType);
    return stored;
}

bool SQLiteAssetProjectStore::getProjectOid(const TWString& name, std::int32_t& oid)
{
    MutexLock hold(m_lock);
    if (!open())
        return false;
    SQLiteTable::RowList rows;
    m_resTable->selectRows(VDictionary{{"name", IVariant(name)}}, rows, true);
    // Names are not unique in the table. Two projects of the same name give false, not an
    // arbitrary one of them, and oid stays untouched.
    if (rows.size() != 1)
        return false;
    oid = static_cast<std::int32_t>(columnNumber(*rows.front(), "oid"));
    return true;
}

bool SQLiteAssetProjectStore::hasProjectData(std::int32_t oid)
{
    MutexLock hold(m_lock);
    // Does not open the database: until open() has created the table object, the answer is false.
    return m_resTable && m_resTable->hasData(oid);
}

// Here stored means that a row exists, whatever its crc and version; updateProj() passes its
// rowFound. A failed write is thrown, not returned, so that the caller's transaction is rolled
// back.
void SQLiteAssetProjectStore::writeProject(std::int32_t oid, bool stored, const VDictionary& values,
                                           const ProjectOidSet& dependencies)
{
    if (stored) {
        if (!m_resTable->update(oid, values))
            throw IException(0x80A, "Cannot update project " + std::to_string(static_cast<std::uint32_t>(oid)));
    } else {
        // The update finds its row by the oid argument, while a new row needs the oid among its
        // columns.
        VDictionary row = values;
        row["oid"] = oidValue(oid);
        if (!m_resTable->create(row))
            throw IException(0x80A, "Cannot insert project " + std::to_string(static_cast<std::uint32_t>(oid)));
    }
    // The old dependencies are deleted before the new ones are inserted; otherwise dropped ones
    // would linger and kept ones would be doubled.
    if (!m_dependencyTable->deleteWhere(VDictionary{{"epid", oidValue(oid)}, {"type", IVariant(kDependencyType)}}) ||
        !m_dependencyTable->writeDependencies(oid, dependencies, kDependencyType))
        throw IException(0x80A, "Cannot write the dependencies of project " +
                                    std::to_string(static_cast<std::uint32_t>(oid)));
}

bool SQLiteAssetProjectStore::updateProj(std::int32_t oid, const TWString& name, std::uint32_t crc,
                                         std::uint32_t version, const Blob& data, const ProjectOidSet& dependencies)
{
    MutexLock hold(m_lock);
    if (!open())
        return false;
    TWString storedName;
    std::uint32_t storedCrc = 0;
    std::uint32_t storedVersion = 0;
    bool rowFound = false;
    bool result = readRow(oid, storedName, storedCrc, storedVersion, nullptr, rowFound);
    if (!result) {
        storedCrc = 0;
        storedVersion = 0;
    }
    // Only a higher version is written. With version 5 stored, an incoming 5 changes nothing and
    // returns true, while 6 goes on to the write. Without a row the stored version is 0, so an
    // incoming 0 returns false and writes nothing.
    if (storedVersion >= version)
        return result;
    try {
        VDictionary values{{"name", IVariant(name)},
                           {"crc", oidValue(static_cast<std::int32_t>(crc))},
                           {"version", oidValue(static_cast<std::int32_t>(version))}};
        // An equal CRC is taken to mean equal bytes, so the blob is left out of the update: going
        // from version 3 to 4 under the same CRC rewrites only name, crc, version and the
        // dependencies.
        if (storedCrc != crc)
            values["data"] = data.empty() ? IVariant() : IVariant(data);
        // Lives inside the try block, so an exception rolls the transaction back before the
        // handler logs it and turns it into false.
        ProjectTransaction transaction(SQLiteDB::getDatabase(m_databaseName)->getConnection(true));
        // A row that exists but does not count as stored is updated, never doubled.
        writeProject(oid, rowFound, values, dependencies);
        transaction.end();
        result = true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Supervisor", "IAssetProject", "updateProj",
               "While trying to update a definition, caught << " << e);
        result = false;
    }
    return result;
}

bool SQLiteAssetProjectStore::updateProjOid(const TWString&, std::int32_t)
{
    // Nothing to bind here: a name is known through its project's row.
    return false;
}

// The dependency rows are deleted even when the project has no row of its own; the result speaks
// only of the project row.
bool SQLiteAssetProjectStore::removeProject(std::int32_t oid)
{
    MutexLock hold(m_lock);
    if (oid == 0 || !open())
        return false;
    m_dependencyTable->deleteWhere(VDictionary{{"epid", oidValue(oid)}, {"type", IVariant(kDependencyType)}});
    CountedPointer<VDictionary> row;
    if (!m_resTable->selectByKey(oid, row, false))
        return false;
    return m_resTable->deleteByKey(oid);
}

// Empties both tables entirely, dependency rows of other types included. Before the tables have
// been created there is nothing to do; this does not open the database.
void SQLiteAssetProjectStore::clear()
{
    if (!m_resTable)
        return;
    m_dependencyTable->deleteAll();
    m_resTable->deleteAll();
}

} // namespace TW
