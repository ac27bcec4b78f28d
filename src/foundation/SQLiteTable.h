#pragma once
// Generic row access to one table of a registered database: rows travel as
// dictionaries keyed by column name, the SQL is built from the table's columns, and
// values are always bound, never written into the SQL text. A schema files the
// tables of one database under their names, in a process-wide registry.
#include "foundation/SQLiteDB.h"

#include <cstdint>
#include <map>
#include <vector>

struct sqlite3_blob;

namespace TW {

class SQLiteTable;

struct SQLiteColumn {
    TWString name;
    // An IVariant type code from the declared type; 0 when the type is not one we know.
    int type = 0;
};

// A key and, once fetched, the row (without blob columns) of one table.
class SQLiteRowRecord : public CountedBody {
public:
    SQLiteRowRecord(const CountedPointer<SQLiteTable>& table, std::int64_t key, const CountedPointer<VDictionary>& row)
        : m_table(table), m_key(key), m_row(row)
    {
    }
    std::int64_t key() const { return m_key; }
    bool update(const VDictionary& values);
    // Fetched on first use when the record was made without it.
    CountedPointer<VDictionary> row();

private:
    CountedPointer<SQLiteTable> m_table;
    std::int64_t m_key;
    CountedPointer<VDictionary> m_row;
};

using SQLiteRecordSet = std::vector<CountedPointer<SQLiteRowRecord>>;

// An incremental blob handle on one cell, over a shared connection of the calling
// thread; closed with the object.
class SQLiteBlob : public CountedBody {
public:
    ~SQLiteBlob() override;
    // The result of the open (0 when open, 5 when the database was busy).
    int status() const { return m_status; }
    bool isOpen() const { return m_blob != nullptr; }
    int bytes() const;
    int read(void* destination, int count, int offset);
    int write(const void* source, int count, int offset);
    int close();

    SQLiteBlob(const SQLiteBlob&) = delete;
    SQLiteBlob& operator=(const SQLiteBlob&) = delete;

private:
    friend class SQLiteTable;
    SQLiteBlob(const CountedPointer<SQLiteTable>& table, const TWString& column, std::int64_t key,
               const CountedPointer<SQLiteConnection>& connection, bool readOnly);

    CountedPointer<SQLiteTable> m_table;
    TWString m_column;
    std::int64_t m_key;
    CountedPointer<SQLiteConnection> m_connection;
    sqlite3_blob* m_blob = nullptr;
    int m_status = 0;
};

class SQLiteTable : public CountedBody {
public:
    using ColumnMap = std::map<TWString, SQLiteColumn>;
    using RowList = std::vector<CountedPointer<VDictionary>>;

    // Learns the columns from the database at once.
    SQLiteTable(const TWString& databaseName, const TWString& tableName);

    virtual CountedPointer<SQLiteRowRecord> makeRecord(std::int64_t key, const CountedPointer<VDictionary>& row);
    virtual const TWString& label() const { return m_tableLabel; }
    virtual const TWString& name() const { return m_tableName; }
    virtual const TWString& database() const { return m_databaseName; }
    virtual const TWString& key() const { return m_keyColumn; }
    // -1 when the count cannot be read.
    virtual int rowCount();
    // Appends one entry per matching row: the row without blob columns when full,
    // else an empty dictionary. True when the list is not empty.
    virtual bool selectRows(const VDictionary& criteria, RowList& out, bool full);
    virtual bool selectRecords(const VDictionary& criteria, SQLiteRecordSet& out, bool full);
    // out is always a new dictionary, filled when the row exists (the result).
    virtual bool selectByKey(std::int64_t key, CountedPointer<VDictionary>& out, bool withBlobs);
    virtual CountedPointer<SQLiteRowRecord> getRecord(std::int64_t key, bool fetch);
    virtual bool selectRecordsWithBlobs(const VDictionary& criteria, SQLiteRecordSet& out, bool full);
    virtual bool deleteWhere(const VDictionary& criteria);
    virtual bool deleteByKey(std::int64_t key);
    virtual bool deleteAll();
    // Every value except the key column's is assigned.
    virtual bool update(std::int64_t key, const VDictionary& values);
    // An insert that meets a busy database is tried twice more, 30 ms apart.
    virtual bool create(const VDictionary& row, std::int64_t* outKey = nullptr);
    // The "data" column becomes a zero-filled blob of the size.
    virtual bool resizeBlob(std::int64_t key, int size);
    virtual ColumnMap getColumns();
    // Read-write unless readOnly; see SQLiteBlob::status for the outcome.
    virtual CountedPointer<SQLiteBlob> openBlob(const TWString& column, std::int64_t key, bool readOnly = false);

    void loadColumns();
    // "TEXT" 6, "DATETIME" 8, "TIME" 7, "INTEGER" 14, "BLOB" 10 (in any case), else 0.
    static int valueTypeOf(const TWString& declaredType);

    SQLiteTable(const SQLiteTable&) = delete;
    SQLiteTable& operator=(const SQLiteTable&) = delete;

protected:
    // A shared connection of the table's database for the calling thread.
    CountedPointer<SQLiteConnection> connection() const;
    Mutex& lock() const { return m_lock; }

private:
    void loadColumnsLocked();
    void ensureColumns();
    TWString columnList(bool withBlobs);
    bool isColumn(const TWString& name) const;
    // Every key must name a column (or the key column); an unknown one is logged.
    bool knownKeys(const VDictionary& values, const char* method);
    bool selectRecordsAs(const VDictionary& criteria, SQLiteRecordSet& out, bool full, bool withBlobs,
                         bool alwaysWhere, const char* method);

    mutable Mutex m_lock;
    TWString m_tableName;
    TWString m_tableLabel;
    TWString m_databaseName;
    // Databases live as long as the process: looked up once.
    CountedPointer<SQLiteDB> m_database;
    TWString m_keyColumn = "oid";
    TWString m_selectByKeySql;
    TWString m_selectByKeyWithBlobsSql;
    TWString m_deleteByKeySql;
    TWString m_deleteAllSql;
    ColumnMap m_columns;
};

// A statement prepared on a shared connection, with the connection that keeps it.
class SQLiteStatementHolder : public CountedBody {
public:
    SQLiteStatementHolder(const CountedPointer<SQLiteConnection>& connection,
                          const CountedPointer<SQLitePreparedStatement>& statement)
        : m_connection(connection), m_statement(statement)
    {
    }
    SQLiteConnection* connection() const { return m_connection.get(); }
    SQLitePreparedStatement* statement() const { return m_statement.get(); }
    SQLitePreparedStatement* operator->() const { return m_statement.get(); }

private:
    CountedPointer<SQLiteConnection> m_connection;
    CountedPointer<SQLitePreparedStatement> m_statement;
};

class SQLiteSchema : public CountedBody {
public:
    explicit SQLiteSchema(const TWString& databaseName) : m_name(databaseName) {}

    // The table of that name; when absent, a new one when create is set, else null.
    virtual CountedPointer<SQLiteTable> getTable(const TWString& name, bool create);
    virtual CountedPointer<SQLiteStatementHolder> prepareStatement(const TWString& sql);
    // Files the table under its label.
    void addTable(const CountedPointer<SQLiteTable>& table);
    const TWString& name() const { return m_name; }

    // Replaces an earlier schema of the same name.
    static void registerSchema(const CountedPointer<SQLiteSchema>& schema);
    static CountedPointer<SQLiteSchema> findSchema(const TWString& name);
    static void clearRegistry();

private:
    TWString m_name;
    std::map<TWString, CountedPointer<SQLiteTable>> m_tables;
};

} // namespace TW
