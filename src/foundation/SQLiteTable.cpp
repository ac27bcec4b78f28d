/*
 * Builds and runs the SQL for tables of a named database: row selects, inserts, updates, deletes
 * and blob access, with a registry of schemas that hand out table objects. A table operation
 * typically takes the table's lock, checks the keys against the loaded columns, borrows the
 * calling thread's shared connection, gets the statement cached under its SQL text and binds the
 * values in dictionary key order. Row records and blobs hold a reference to their table and work
 * through it later. Refused SQL and databases that do not open come out as exceptions, while most
 * other failures come out as false, -1 or a null pointer.
 */
#include "foundation/SQLiteTable.h"

#include "foundation/Assert.h"
#include "foundation/AppLog.h"
#include "platform/NeverDestroyed.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace TW {

namespace {

// Clears the bindings and resets the statement when an operation ends, however it ends.
class StatementScope {
public:
    // Statements are cached and used again, so one left unreset would refuse new bindings and
    // could keep a read transaction open. Declare the scope after the connection, as the methods
    // below do: it is then destroyed first, before the handle can go back to its database.
    explicit StatementScope(const CountedPointer<SQLitePreparedStatement>& statement) : m_statement(statement) {}
    ~StatementScope()
    {
        m_statement->clearBindings();
        m_statement->reset();
    }
    SQLitePreparedStatement* operator->() const { return m_statement.get(); }
    SQLitePreparedStatement& operator*() const { return *m_statement; }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    CountedPointer<SQLitePreparedStatement> m_statement;
};

// "a = ?<joiner>b = ?" over the keys, skipping one key (compared in any case).
TWString assignments(const VDictionary& values, const char* joiner, const TWString& skip = TWString())
{
    // Keys a and b with the joiner " AND " give "a = ? AND b = ?"; no keys give an empty text.
    // Column names go into the SQL as they are, so callers pass the dictionary through knownKeys
    // first.
    TWString out;
    for (const auto& [column, value] : values) {
        if (!skip.empty() && column.equalsNoCase(skip))
            continue;
        if (!out.empty())
            out += joiner;
        out += column + " = ?";
    }
    return out;
}

// Binds the values from index 1 in key order. A value that does not bind (a name atom,
// a dictionary...) stops the operation rather than leaving its column NULL.
bool bindValues(SQLitePreparedStatement& statement, const VDictionary& values, const TWString& table,
                const char* method, const TWString& skip = TWString())
{
    // The index advances only for values that are bound, so the skipped key must be the one given
    // to assignments. With keys a, id and z and id skipped, the text is "a = ? , z = ?", and z
    // binds at 2, not 3.
    int index = 1;
    for (const auto& [column, value] : values) {
        if (!skip.empty() && column.equalsNoCase(skip))
            continue;
        if (statement.bind(index++, value) != SQLITE_OK) {
            TW_LOG(LogLevel::Warning, "download", "SQLiteTable", method,
                   "Cannot bind the value of " << column << " for table: " << table);
            return false;
        }
    }
    return true;
}

// One lock guards the registry and the table maps of the schemas. Take no database lock while
// holding it, or the order used by shutdownAll is reversed and two threads can deadlock.
Mutex& schemaLock()
{
    static Mutex lock;
    return lock;
}

// Callers hold schemaLock() for as long as they use the returned reference.
std::map<TWString, CountedPointer<SQLiteSchema>>& schemaRegistry()
{
    static NeverDestroyed<std::map<TWString, CountedPointer<SQLiteSchema>>> registry;
    return *registry;
}

} // namespace

// ---------------------------------------------------------------------------------
// Records and blobs

bool SQLiteRowRecord::update(const VDictionary& values)
{
    // Writes to the table only: a row this record has already fetched keeps its earlier values.
    return m_table->update(m_key, values);
}

CountedPointer<VDictionary> SQLiteRowRecord::row()
{
    // Fetched once, without blob columns. When no row has the key, selectByKey still leaves an
    // empty dictionary here, so the result is empty rather than null and later calls do not query
    // again.
    if (!m_row)
        m_table->selectByKey(m_key, m_row, false);
    return m_row;
}

// Keeps the connection for as long as the blob is open, because the blob handle lives on that
// SQLite handle. A failed open does not throw: the code stays in m_status, bytes() gives 0, and
// read and write give SQLITE_MISUSE.
SQLiteBlob::SQLiteBlob(const CountedPointer<SQLiteTable>& table, const TWString& column, std::int64_t key,
                       const CountedPointer<SQLiteConnection>& connection, bool readOnly)
    : m_table(table), m_column(column), m_key(key), m_connection(connection)
{
    // The schema is the connection's own database ("main"), whatever name it was registered under.
    m_status = sqlite3_blob_open(connection->handle(), "main", table->name().c_str(), column.c_str(), key,
                                 readOnly ? 0 : 1, &m_blob);
    if (m_status != SQLITE_OK) {
        sqlite3_blob_close(m_blob);
        m_blob = nullptr;
    }
}

SQLiteBlob::~SQLiteBlob()
{
    close();
}

int SQLiteBlob::bytes() const
{
    return m_blob ? sqlite3_blob_bytes(m_blob) : 0;
}

int SQLiteBlob::read(void* destination, int count, int offset)
{
    return m_blob ? sqlite3_blob_read(m_blob, destination, count, offset) : SQLITE_MISUSE;
}

int SQLiteBlob::write(const void* source, int count, int offset)
{
    // Incremental writes cannot change a blob's size: a range past its end fails. Give the blob
    // its size with resizeBlob before opening it.
    return m_blob ? sqlite3_blob_write(m_blob, source, count, offset) : SQLITE_MISUSE;
}

int SQLiteBlob::close()
{
    // The blob is closed before the connection is let go, since dropping the last reference can
    // return or close the handle beneath it. A second call, such as the destructor's after an
    // explicit close, is harmless because sqlite3_blob_close accepts null.
    const int rc = sqlite3_blob_close(m_blob);
    m_blob = nullptr;
    m_connection.reset();
    return rc;
}

// ---------------------------------------------------------------------------------
// Tables

SQLiteTable::SQLiteTable(const TWString& databaseName, const TWString& tableName)
    : m_tableName(tableName), m_tableLabel(tableName), m_databaseName(databaseName),
      m_database(SQLiteDB::getDatabase(databaseName))
{
    // Throws when the database is not registered or does not open. A table that does not exist yet
    // is no error: table_info gives no rows, the column map stays empty and ensureColumns tries
    // again later.
    loadColumns();
}

int SQLiteTable::valueTypeOf(const TWString& declaredType)
{
    // The whole declared type must match, in any case: "text" gives TString, but "VARCHAR(20)" or
    // "REAL" gives TNull. Here the result serves to tell blob columns apart; values read from a
    // row take their type from what SQLite stored.
    static const std::map<TWString, int> types = {
        {"TEXT", IVariant::TString}, {"DATETIME", IVariant::TDate}, {"TIME", IVariant::TTime},
        {"INTEGER", IVariant::TInt64}, {"BLOB", IVariant::TBlob},
    };
    TWString upper(declaredType);
    upper.toUpper();
    auto it = types.find(upper);
    return it == types.end() ? IVariant::TNull : it->second;
}

CountedPointer<SQLiteConnection> SQLiteTable::connection() const
{
    // Shared connections of one thread use one handle, so nested operations see each other's
    // uncommitted changes. What is returned must stay on the calling thread.
    return m_database->getConnection(true);
}

void SQLiteTable::loadColumns()
{
    MutexLock hold(m_lock);
    loadColumnsLocked();
}

// For callers that already hold m_lock; loadColumns is the entry that takes it.
void SQLiteTable::loadColumnsLocked()
{
    TW_ASSERT(m_lock.heldByCurrentThread());
    auto conn = connection();
    StatementScope st(conn->prepare("PRAGMA table_info(" + m_tableName + ");"));
    // Filled aside and swapped in at the end, so an exception on the way leaves the earlier
    // columns in place.
    ColumnMap columns;
    while (st->step() == SQLITE_ROW) {
        VDictionary row;
        st->getRow(row);
        const IVariant* name = row.find("name");
        const IVariant* type = row.find("type");
        if (!name)
            continue;
        SQLiteColumn column{name->toString(), type ? valueTypeOf(type->toString()) : 0};
        columns[column.name] = column;
    }
    m_columns.swap(columns);
}

void SQLiteTable::ensureColumns()
{
    // Only an empty map is loaded again. Columns added to the table after a successful load stay
    // unknown until loadColumns runs.
    if (m_columns.empty())
        loadColumnsLocked();
}

SQLiteTable::ColumnMap SQLiteTable::getColumns()
{
    MutexLock hold(m_lock);
    ensureColumns();
    return m_columns;
}

// Needs m_lock held. The names come in the map's order, not in the table's declared order, so read
// results by name rather than by position.
TWString SQLiteTable::columnList(bool withBlobs)
{
    ensureColumns();
    TWString out;
    for (const auto& [name, column] : m_columns) {
        if (!withBlobs && column.type == IVariant::TBlob)
            continue;
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

// SQLite compares column names without regard to case.
bool SQLiteTable::isColumn(const TWString& name) const
{
    // The exact lookup settles the usual case; only a name in different case, or an unknown one,
    // needs the scan.
    if (m_columns.count(name))
        return true;
    for (const auto& [column, description] : m_columns)
        if (column.equalsNoCase(name))
            return true;
    return false;
}

// Needs m_lock held. The key column passes even when the table does not declare it, because
// table_info does not list a plain row id although SQL can use it.
bool SQLiteTable::knownKeys(const VDictionary& values, const char* method)
{
    ensureColumns();
    for (const auto& [key, value] : values) {
        if (!key.equalsNoCase(m_keyColumn) && !isColumn(key)) {
            TW_LOG(LogLevel::Warning, "download", "SQLiteTable", method,
                   "Unknown column " << key << " for table: " << m_tableName);
            return false;
        }
    }
    return true;
}

CountedPointer<SQLiteRowRecord> SQLiteTable::makeRecord(std::int64_t key, const CountedPointer<VDictionary>& row)
{
    // The record's reference keeps this table alive, so the table must itself be owned by counted
    // pointers. A null row means that it is fetched on the first call to row().
    return makeCounted<SQLiteRowRecord>(CountedPointer<SQLiteTable>::share(this), key, row);
}

int SQLiteTable::rowCount()
{
    MutexLock hold(m_lock);
    auto conn = connection();
    StatementScope st(conn->prepare("select count(*) from " + m_tableName + ";"));
    // -1 tells a failed count from an empty table, which gives 0. A missing table throws already
    // in prepare.
    if (st->step() != SQLITE_ROW)
        return -1;
    IVariant count;
    st->getColumn(0, count);
    return count.toInt();
}

bool SQLiteTable::selectByKey(std::int64_t key, CountedPointer<VDictionary>& out, bool withBlobs)
{
    MutexLock hold(m_lock);
    out = makeCounted<VDictionary>();
    // The two column lists differ, so each variant keeps its own text. The key is bound rather
    // than written in, which lets one prepared statement serve all keys.
    TWString& cached = withBlobs ? m_selectByKeyWithBlobsSql : m_selectByKeySql;
    TWString sql = cached;
    if (sql.empty()) {
        sql = "select " + columnList(withBlobs) + " from " + m_tableName + " where " + m_keyColumn + " = ?;";
        // Not kept while the table has no columns: it may be created later.
        if (!m_columns.empty())
            cached = sql;
    }
    auto conn = connection();
    StatementScope st(conn->prepare(sql));
    st->bindInt64(1, key);
    if (st->step() != SQLITE_ROW)
        return false;
    st->getRow(*out);
    return true;
}

// Empty criteria select the whole table. Rows are added to out without clearing it, so pass an
// empty list if the result is to mean that a row matched.
bool SQLiteTable::selectRows(const VDictionary& criteria, RowList& out, bool full)
{
    MutexLock hold(m_lock);
    if (!knownKeys(criteria, "selectRows"))
        return false;
    TWString sql = "select " + (full ? columnList(false) : m_keyColumn) + " from " + m_tableName;
    if (!criteria.empty())
        sql += " where " + assignments(criteria, " AND ") + " ;";
    auto conn = connection();
    StatementScope st(conn->prepare(sql));
    if (!bindValues(*st, criteria, m_tableName, "selectRows"))
        return false;
    while (st->step() == SQLITE_ROW) {
        auto row = makeCounted<VDictionary>();
        if (full)
            st->getRow(*row);
        out.push_back(row);
    }
    return !out.empty();
}

bool SQLiteTable::selectRecords(const VDictionary& criteria, SQLiteRecordSet& out, bool full)
{
    return selectRecordsAs(criteria, out, full, false, false, "selectRecords");
}

bool SQLiteTable::selectRecordsWithBlobs(const VDictionary& criteria, SQLiteRecordSet& out, bool full)
{
    // The second true is alwaysWhere: with empty criteria the text ends in a bare "where", SQLite
    // refuses it and prepare throws, whereas selectRecords would return the whole table.
    return selectRecordsAs(criteria, out, full, true, true, "selectRecordsWithBlobs");
}

bool SQLiteTable::selectRecordsAs(const VDictionary& criteria, SQLiteRecordSet& out, bool full, bool withBlobs,
                                  bool alwaysWhere, const char* method)
{
    MutexLock hold(m_lock);
    if (!knownKeys(criteria, method))
        return false;
    // Every record needs its key: a table that does not declare the key column (the
    // plain row id) gets it selected in front, then dropped from the row.
    const bool keyInFront = full && !isColumn(m_keyColumn);
    // With key column oid, undeclared, and columns a and b, a full select reads "select oid, a, b
    // from ..."; one that is not full reads only oid.
    TWString columns = m_keyColumn;
    if (full)
        columns = (keyInFront ? m_keyColumn + ", " : TWString()) + columnList(withBlobs);
    TWString sql = "select " + columns + " from " + m_tableName;
    if (alwaysWhere || !criteria.empty())
        sql += " where " + assignments(criteria, " AND ") + " ;";
    auto conn = connection();
    StatementScope st(conn->prepare(sql));
    if (!bindValues(*st, criteria, m_tableName, method))
        return false;
    while (st->step() == SQLITE_ROW) {
        CountedPointer<VDictionary> row;
        IVariant key;
        if (full) {
            row = makeCounted<VDictionary>();
            // The key in front is erased by the name SQLite reports, which may differ from
            // m_keyColumn: a select of oid can come back as rowid. A declared key column stays in
            // the row and is read from there.
            st->getRow(*row);
            if (keyInFront)
                row->erase(st->columnName(0));
            else if (const IVariant* k = row->find(m_keyColumn))
                key = *k;
        }
        // Column 0 is the key only in these two cases; otherwise the list is in name order and the
        // key can stand anywhere.
        if (!full || keyInFront)
            st->getColumn(0, key);
        // Without full, row is null here and the record fetches it when asked.
        out.push_back(makeRecord(key.toLongLong(), row));
    }
    return !out.empty();
}

CountedPointer<SQLiteRowRecord> SQLiteTable::getRecord(std::int64_t key, bool fetch)
{
    // Does not check that the key exists. m_lock is not taken here, since selectByKey takes it
    // itself when the row is fetched.
    auto record = makeRecord(key, CountedPointer<VDictionary>());
    if (fetch)
        record->row();
    return record;
}

bool SQLiteTable::deleteWhere(const VDictionary& criteria)
{
    MutexLock hold(m_lock);
    if (!knownKeys(criteria, "deleteWhere"))
        return false;
    auto conn = connection();
    // The "where" is written even for empty criteria, so SQLite refuses the statement and prepare
    // throws. Making it optional, as in selectRows, would let an empty dictionary delete every
    // row.
    StatementScope st(
        conn->prepare("delete from " + m_tableName + " where " + assignments(criteria, " AND ") + " ;"));
    if (!bindValues(*st, criteria, m_tableName, "deleteWhere"))
        return false;
    // SQLITE_DONE means that the statement ran, so the result is true even when no row matched.
    return st->step() == SQLITE_DONE;
}

bool SQLiteTable::deleteByKey(std::int64_t key)
{
    MutexLock hold(m_lock);
    if (m_deleteByKeySql.empty())
        m_deleteByKeySql = "delete from " + m_tableName + " where " + m_keyColumn + " = ?1 ;";
    auto conn = connection();
    StatementScope st(conn->prepare(m_deleteByKeySql));
    // SQLite gives a numbered parameter its own text as name, so "?1" can be found; a plain "?"
    // has no name and could not be bound this way.
    if (st->bindByName("?1", IVariant(static_cast<long long>(key))) != SQLITE_OK)
        return false;
    return st->step() == SQLITE_DONE;
}

bool SQLiteTable::deleteAll()
{
    MutexLock hold(m_lock);
    if (m_deleteAllSql.empty())
        m_deleteAllSql = "delete from " + m_tableName + ";";
    auto conn = connection();
    StatementScope st(conn->prepare(m_deleteAllSql));
    return st->step() == SQLITE_DONE;
}

bool SQLiteTable::update(std::int64_t key, const VDictionary& values)
{
    MutexLock hold(m_lock);
    if (!knownKeys(values, "update"))
        return false;
    // The key column is left out of both the assignments and the binding, so an update never
    // changes a row's key. With key column id, key 7 and values id = 7 and size = 9, the text is
    // "update T set size = ? where id = 7;" and 9 binds at index 1.
    const TWString sql = "update " + m_tableName + " set " + assignments(values, " , ", m_keyColumn) + " where " +
                         m_keyColumn + " = " + std::to_string(static_cast<std::uint64_t>(key)) + ";";
    auto conn = connection();
    StatementScope st(conn->prepare(sql));
    if (!bindValues(*st, values, m_tableName, "update", m_keyColumn))
        return false;
    return st->step() == SQLITE_DONE;
}

bool SQLiteTable::resizeBlob(std::int64_t key, int size)
{
    MutexLock hold(m_lock);
    auto conn = connection();
    // Replaces the content with size zero bytes, so the old bytes are lost and a blob already open
    // on the row expires. The column is fixed as data and the row is found by oid, whatever
    // m_keyColumn is.
    StatementScope st(conn->prepare("update " + m_tableName + "  set  data=? where oid=?"));
    if (st->bindZeroBlob(1, size) != SQLITE_OK || st->bindInt64(2, key) != SQLITE_OK)
        return false;
    return st->step() == SQLITE_DONE;
}

bool SQLiteTable::create(const VDictionary& row, std::int64_t* outKey)
{
    MutexLock hold(m_lock);
    if (!knownKeys(row, "create"))
        return false;
    // Names and marks grow in step and in the order bindValues uses, so the first "?" belongs to
    // the first name.
    TWString names;
    TWString marks;
    for (const auto& [column, value] : row) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += column;
        marks += " ?";
    }
    auto conn = connection();
    StatementScope st(
        conn->prepare("insert into " + m_tableName + " ( " + names + " ) " + " VALUES ( " + marks + " ) ;"));
    if (!bindValues(*st, row, m_tableName, "create"))
        return false;
    int rc = st->step();
    // A statement that gave SQLITE_BUSY can be stepped again with its bindings intact. At most two
    // more tries follow, each after 30 ms, so up to about 60 ms is slept with m_lock held and
    // other users of this table object wait.
    if (rc == SQLITE_BUSY) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            TW_LOG(LogLevel::Info, "download", "SQLiteTable", "create", "Busy on SQL insert");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            rc = st->step();
            if (rc == SQLITE_DONE) {
                TW_LOG(LogLevel::Info, "download", "SQLiteTable", "create",
                       "Finally able to insert a row into table: " << m_tableName);
                break;
            }
            // Another error, such as a broken constraint, would not go away by waiting.
            if (rc != SQLITE_BUSY)
                break;
        }
        if (rc == SQLITE_BUSY)
            TW_LOG(LogLevel::Info, "download", "SQLiteTable", "create",
                   "Unable to insert a row into table ( will retry shortly. ): " << m_tableName);
    }
    if (rc != SQLITE_DONE)
        return false;
    // The row id belongs to the handle, which conn still holds and other threads do not share, so
    // no insert of theirs can come between. On failure *outKey is left untouched.
    if (outKey)
        *outKey = conn->lastInsertRowid();
    return true;
}

// Returns an object even when the open fails, so check its status. m_lock covers only the opening,
// not later reads and writes, and the shared connection ties the blob to the calling thread.
CountedPointer<SQLiteBlob> SQLiteTable::openBlob(const TWString& column, std::int64_t key, bool readOnly)
{
    MutexLock hold(m_lock);
    return CountedPointer<SQLiteBlob>::adopt(
        new SQLiteBlob(CountedPointer<SQLiteTable>::share(this), column, key, connection(), readOnly));
}

// ---------------------------------------------------------------------------------
// Schemas

CountedPointer<SQLiteTable> SQLiteSchema::getTable(const TWString& name, bool create)
{
    {
        // Here create means making the table object; no table is created in the database.
        MutexLock hold(schemaLock());
        auto it = m_tables.find(name);
        if (it != m_tables.end())
            return it->second;
        if (!create)
            return CountedPointer<SQLiteTable>();
    }
    // Made outside the schema lock: loading the columns takes the database's locks,
    // which shutdownAll holds while it takes the schema lock.
    auto table = makeCounted<SQLiteTable>(m_name, name);
    MutexLock hold(schemaLock());
    // Two threads can both get here for one name. emplace keeps the first table and returns it to
    // both, so they share one lock and one column map; the second table is dropped.
    return m_tables.emplace(name, table).first->second;
}

CountedPointer<SQLiteStatementHolder> SQLiteSchema::prepareStatement(const TWString& sql)
{
    auto conn = SQLiteDB::getDatabase(m_name)->getConnection(true);
    auto statement = conn->prepare(sql);
    // The holder gets the connection along with the statement, because the statement is usable
    // only while its handle is open. Both are for the calling thread only.
    return makeCounted<SQLiteStatementHolder>(conn, statement);
}

void SQLiteSchema::addTable(const CountedPointer<SQLiteTable>& table)
{
    if (!table)
        return;
    MutexLock hold(schemaLock());
    // Stored under the label, which getTable then takes as the name. An earlier table with that
    // label is replaced here, but lives on for those who still hold it.
    m_tables[table->label()] = table;
}

void SQLiteSchema::registerSchema(const CountedPointer<SQLiteSchema>& schema)
{
    if (!schema)
        return;
    MutexLock hold(schemaLock());
    schemaRegistry()[schema->name()] = schema;
}

CountedPointer<SQLiteSchema> SQLiteSchema::findSchema(const TWString& name)
{
    MutexLock hold(schemaLock());
    auto& registry = schemaRegistry();
    auto it = registry.find(name);
    return it == registry.end() ? CountedPointer<SQLiteSchema>() : it->second;
}

void SQLiteSchema::clearRegistry()
{
    // Declared before the lock, so it is destroyed after the lock is released: the schemas and
    // tables that go with it are torn down without holding schemaLock(). Schemas still referenced
    // elsewhere stay alive.
    std::map<TWString, CountedPointer<SQLiteSchema>> old;
    MutexLock hold(schemaLock());
    old.swap(schemaRegistry());
}

} // namespace TW
