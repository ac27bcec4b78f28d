/*
 * Runs SQLiteTable, its records and blobs, and SQLiteSchema against a real database file. The
 * fixture creates the tables with the sqlite3 tool; the tests then work through the table object
 * and check the outcome in its results and again through the tool, which reads the file from a
 * process of its own. Where the wording of SQL matters, a trace on the connection collects it, and
 * where a failure is reported through the log, a capturing logger does. The busy cases add a child
 * process that keeps the write lock while the table tries to insert.
 */
#include "foundation/IException.h"
#include "foundation/SQLiteTable.h"
#include "SQLiteTestSupport.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace TW;
using TWTest::LockHolder;
using TWTest::LogCapture;
using TWTest::TempDatabase;

namespace {

// Records the text of every statement the calling thread's shared handle runs; the
// table's operations on this thread use the same handle while this is alive.
class StatementTrace {
public:
    // The counted pointer keeps the connection, and with it the traced handle, in existence until
    // the destructor has removed the hook.
    explicit StatementTrace(const CountedPointer<SQLiteDB>& db) : m_connection(db->getConnection(true))
    {
        // SQLite passes this pointer back to record() with each event, so the object must stay at
        // one address while the hook is set.
        sqlite3_trace_v2(m_connection->handle(), SQLITE_TRACE_STMT, &StatementTrace::record, this);
    }
    // The shared handle can outlive this object, so an empty mask and a null callback end the
    // tracing before the pointer given to SQLite goes stale.
    ~StatementTrace() { sqlite3_trace_v2(m_connection->handle(), 0, nullptr, nullptr); }
    // Leaves an empty list behind, so each call returns just what ran since the call before.
    std::vector<std::string> take() { return std::exchange(m_statements, {}); }

private:
    static int record(unsigned, void* self, void* statement, void*)
    {
        auto* trace = static_cast<StatementTrace*>(self);
        // sqlite3_sql gives the text as prepared, with its ? marks and without bound values, which
        // is why the expected strings contain no data.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        // Repeats in a row collapse into one entry: A, A, B is recorded as A, B, while A, B, A
        // keeps three. After take() the list is empty, so the next statement is recorded even if
        // it equals the last one taken.
        if (sql && (trace->m_statements.empty() || trace->m_statements.back() != sql))
            trace->m_statements.push_back(sql);
        return 0;
    }
    CountedPointer<SQLiteConnection> m_connection;
    std::vector<std::string> m_statements;
};

long busyLines(const TWTest::CapturingLogger& log)
{
    // A single local result is needed, because begin() and end() must refer to the same container.
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("Busy on SQL insert") != std::string::npos; });
}

class SQLiteTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No key column is declared, so SQLite numbers the rows itself: oid 1 and 2, here equal to
        // the ids. The table held, with its column v, is what LockHolder's child inserts into.
        m_db.cli("create table items (id INTEGER, name TEXT, data BLOB);"
                 "insert into items values (1, 'one', x'01'), (2, 'two', x'0202');"
                 "create table held (v);");
        m_table = makeCounted<SQLiteTable>(m_db.name(), "items");
    }

    // Declared before m_table and therefore destroyed after it: the table is let go before the
    // database folder is removed.
    TempDatabase m_db;
    CountedPointer<SQLiteTable> m_table;
};

} // namespace

TEST_F(SQLiteTableTest, ColumnsAndTheirValueTypes)
{
    m_db.cli("create table typed (a INTEGER, b text, c Blob, d varchar(20), e TIME, f datetime, g);");
    auto typed = makeCounted<SQLiteTable>(m_db.name(), "typed");
    std::map<std::string, int> types;
    for (const auto& [name, column] : typed->getColumns())
        types[name] = column.type;
    // The declared type picks the number whatever its letter case: text gives 6 and Blob gives 10.
    // A varchar(20) column and one without a type both give 0.
    EXPECT_EQ(types, (std::map<std::string, int>{{"a", 14}, {"b", 6}, {"c", 10}, {"d", 0}, {"e", 7}, {"f", 8},
                                                 {"g", 0}}));
    EXPECT_EQ(typed->name(), "typed");
    EXPECT_EQ(typed->label(), "typed");
    EXPECT_EQ(typed->database(), m_db.name());
    // With no key declared, the key is oid, SQLite's built-in name for the row number.
    EXPECT_EQ(typed->key(), "oid");
    // A varchar column is an ordinary column of the blob-less selects.
    m_db.cli("insert into typed (a, c, d) values (1, x'00', 'v');");
    CountedPointer<VDictionary> row;
    EXPECT_TRUE(typed->selectByKey(1, row, false));
    EXPECT_TRUE(*row->find("d") == IVariant("v"));
    EXPECT_FALSE(row->contains("c"));
}

TEST_F(SQLiteTableTest, GeneratedSql)
{
    // An INTEGER PRIMARY KEY named oid is an ordinary listed column, so the selects on files name
    // it last, whereas those on items need it added in front.
    m_db.cli("create table files (oid INTEGER PRIMARY KEY, name TEXT, data BLOB);"
             "insert into files values (5, 'f', x'05');");
    auto files = makeCounted<SQLiteTable>(m_db.name(), "files");
    StatementTrace trace(m_db.db());
    int64_t newKey = 0;
    SQLiteTable::RowList rows;
    SQLiteRecordSet records;
    struct Case {
        // Held as a function so that the statement runs inside the loop, between two calls of
        // take(), and not while the list is being built.
        std::function<bool()> run;
        bool result;
        std::string sql;
    };
    // The cases share one database and depend on their order. Rows 1 and 2 must survive until the
    // selects have found them, and create has to produce row 3 before the updates and resizeBlob
    // address it. The update that also passes oid shows that the key is left out of the set list.
    const std::vector<Case> cases = {
        {[&] { return m_table->rowCount() == 2; }, true, "select count(*) from items;"},
        {[&] {
             CountedPointer<VDictionary> row;
             return m_table->selectByKey(1, row, false) && row->size() == 2;
         },
         true,
         "select id, name from items where oid = ?;"},
        {[&] {
             CountedPointer<VDictionary> row;
             return m_table->selectByKey(2, row, true) && row->find("data")->toBlob() == Blob{2, 2};
         },
         true, "select data, id, name from items where oid = ?;"},
        {[&] { return m_table->selectRows(VDictionary(), rows, true); }, true, "select id, name from items"},
        {[&] { return m_table->selectRows(VDictionary{{"name", "two"}}, rows, false); }, true,
         "select oid from items where name = ? ;"},
        {[&] { return m_table->selectRows(VDictionary{{"name", "one"}, {"id", 1}}, rows, true); }, true,
         "select id, name from items where id = ? AND name = ? ;"},
        {[&] { return files->selectRecords(VDictionary{{"name", "f"}}, records, true); }, true,
         "select name, oid from files where name = ? ;"},
        {[&] { return files->selectRecordsWithBlobs(VDictionary{{"name", "f"}}, records, true); }, true,
         "select data, name, oid from files where name = ? ;"},
        {[&] { return files->selectRecords(VDictionary{{"name", "f"}}, records, false); }, true,
         "select oid from files where name = ? ;"},
        // Without a declared key column the records' keys are selected in front.
        {[&] { return m_table->selectRecords(VDictionary{{"name", "one"}}, records, true); }, true,
         "select oid, id, name from items where name = ? ;"},
        {[&] { return m_table->selectRecordsWithBlobs(VDictionary{{"name", "one"}}, records, true); }, true,
         "select oid, data, id, name from items where name = ? ;"},
        {[&] { return m_table->create(VDictionary{{"name", "three"}, {"id", 3}}, &newKey); }, true,
         "insert into items ( id, name )  VALUES (  ?,  ? ) ;"},
        {[&] { return m_table->update(3, VDictionary{{"name", "THREE"}, {"oid", 3}}); }, true,
         "update items set name = ? where oid = 3;"},
        {[&] { return m_table->update(3, VDictionary{{"name", "3"}, {"id", 33}}); }, true,
         "update items set id = ? , name = ? where oid = 3;"},
        {[&] { return m_table->resizeBlob(3, 4); }, true, "update items  set  data=? where oid=?"},
        {[&] { return m_table->deleteWhere(VDictionary{{"name", "one"}}); }, true,
         "delete from items where name = ? ;"},
        {[&] { return m_table->deleteByKey(2); }, true, "delete from items where oid = ?1 ;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.result) << c.sql;
        // Expects a single text per case and empties the trace for the next one.
        EXPECT_EQ(trace.take(), std::vector<std::string>{c.sql});
    }
    EXPECT_EQ(newKey, 3);
    std::vector<std::int64_t> keys;
    for (const auto& record : records)
        keys.push_back(record->key());
    // The selects append to records without clearing it: three selects on files add key 5 each,
    // then two on items add key 1 each.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{5, 5, 5, 1, 1}));
    // Rows 1 and 2 are deleted by the last two cases. Row 3 was created with id 3, then got name 3
    // and id 33, and resizing its blob to 4 left four zero bytes.
    EXPECT_EQ(m_db.cli("select oid, id, name, typeof(id), typeof(name), hex(data) from items;"),
              "3|33|3|integer|text|00000000");
    EXPECT_TRUE(m_table->deleteAll());
    EXPECT_EQ(trace.take(), std::vector<std::string>{"delete from items;"});
    EXPECT_EQ(m_table->rowCount(), 0);
    // Drops the count just run, so that the next take() shows only what constructing a table
    // causes.
    trace.take();

    auto other = makeCounted<SQLiteTable>(m_db.name(), "held");
    EXPECT_EQ(trace.take(), std::vector<std::string>{"PRAGMA table_info(held);"});
}

// Unlike selectRows and selectRecords, which accept an empty dictionary and return all rows, this
// call writes the where keyword even without conditions. SQLite cannot parse the result, and
// preparing it throws.
TEST_F(SQLiteTableTest, SelectRecordsWithBlobsAlwaysHasAWhereClause)
{
    SQLiteRecordSet records;
    try {
        m_table->selectRecordsWithBlobs(VDictionary(), records, false);
        ADD_FAILURE() << "an empty where clause was accepted";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 0x809);
        EXPECT_EQ(e.message(), "SQLitePreparedStatement: Error creating prepared statement: select oid from items "
                               "where  ;");
    }
}

TEST_F(SQLiteTableTest, UnknownKeysAreRefusedBeforeAnySqlRuns)
{
    StatementTrace trace(m_db.db());
    LogCapture log;
    // A dictionary key ends up as a column name in the statement text, where it cannot be bound
    // like a value, so it has to match a known column.
    const TWString hostile = "name = name; drop table items; --";
    // One good column beside the unknown one: a single unknown key must refuse the whole
    // operation, not just drop that condition.
    const VDictionary bad{{"name", "one"}, {hostile, 1}};
    SQLiteTable::RowList rows;
    SQLiteRecordSet records;
    // A marker value, to show that a refused create leaves the caller's key untouched.
    int64_t key = -7;
    const std::vector<std::function<bool()>> operations = {
        [&] { return m_table->selectRows(bad, rows, true); },
        [&] { return m_table->selectRecords(bad, records, false); },
        [&] { return m_table->selectRecordsWithBlobs(bad, records, true); },
        [&] { return m_table->deleteWhere(bad); },
        [&] { return m_table->update(1, bad); },
        [&] { return m_table->create(bad, &key); },
        [&] { return m_table->create(VDictionary{{"nosuch", 1}}, &key); },
    };
    for (const auto& op : operations) {
        // Clears the earlier messages, so that the one found below comes from this operation.
        log->clear();
        EXPECT_FALSE(op());
        EXPECT_TRUE(log->contains("Unknown column")) << log->lines().size();
        EXPECT_EQ(trace.take(), std::vector<std::string>{});
    }
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(key, -7);
    EXPECT_EQ(m_db.cli("select count(*) from items;"), "2");

    // Column names compare as SQLite compares them; the key column is always known.
    EXPECT_TRUE(m_table->selectRows(VDictionary{{"NAME", "one"}, {"oid", 1}}, rows, true));
    ASSERT_EQ(rows.size(), 1u);
    // Values are bound, never part of the text.
    EXPECT_TRUE(m_table->create(VDictionary{{"name", hostile}}, &key));
    EXPECT_EQ(m_db.cli("select name from items where oid = " + std::to_string(key) + ";"), hostile);
}

TEST_F(SQLiteTableTest, RecordsRowsAndCounts)
{
    auto empty = makeCounted<SQLiteTable>(m_db.name(), "held");
    EXPECT_EQ(empty->rowCount(), 0);
    SQLiteTable::RowList rows;
    // False here means that no row was found, not that the statement failed.
    EXPECT_FALSE(empty->selectRows(VDictionary(), rows, true));

    EXPECT_TRUE(m_table->selectRows(VDictionary(), rows, false));
    ASSERT_EQ(rows.size(), 2u);
    // Without values only the oid is selected; there is one dictionary per row, but nothing is put
    // into it.
    EXPECT_TRUE(rows[0]->empty());

    SQLiteRecordSet records;
    EXPECT_TRUE(m_table->selectRecords(VDictionary(), records, false));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]->key(), 2);
    // Fetched on first use, without the blob column.
    auto row = records[1]->row();
    EXPECT_TRUE(*row->find("name") == IVariant("two"));
    EXPECT_FALSE(row->contains("data"));
    EXPECT_TRUE(records[1]->update(VDictionary{{"name", "deux"}}));
    EXPECT_EQ(m_db.cli("select name from items where oid = 2;"), "deux");

    SQLiteRecordSet withBlobs;
    EXPECT_TRUE(m_table->selectRecordsWithBlobs(VDictionary{{"id", 1}}, withBlobs, true));
    ASSERT_EQ(withBlobs.size(), 1u);
    EXPECT_EQ(withBlobs[0]->key(), 1);
    EXPECT_TRUE(*withBlobs[0]->row()->find("data") == IVariant(Blob{1}));
    // The size is 3 for data, id and name. The oid selected in front of them is reachable through
    // key() and is not part of the row.
    EXPECT_EQ(withBlobs[0]->row()->size(), 3u);

    auto fetched = m_table->getRecord(1, true);
    EXPECT_TRUE(*fetched->row()->find("id") == IVariant(1LL));
    CountedPointer<VDictionary> missing;
    EXPECT_FALSE(m_table->selectByKey(99, missing, true));
    // When no row matches, the result is still set, to an empty dictionary and not to null.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    // Deleting a row that is not there is no failure.
    EXPECT_TRUE(m_table->deleteByKey(99));
    EXPECT_EQ(m_table->rowCount(), 2);
}

// An atom and an array cannot be bound to a statement. The write then returns false and the rows
// stay as they were, with no null or partial value stored.
TEST_F(SQLiteTableTest, ValuesThatCannotBeBoundStopTheWrite)
{
    LogCapture log;
    EXPECT_FALSE(m_table->create(VDictionary{{"name", IVariant(atom("one"))}}));
    EXPECT_TRUE(log->contains("Cannot bind the value of name for table: items"));
    EXPECT_FALSE(m_table->update(1, VDictionary{{"name", VArray{}}}));
    EXPECT_EQ(m_db.cli("select count(*), group_concat(name) from items;"), "2|one,two");
}

TEST_F(SQLiteTableTest, IncrementalBlobs)
{
    // SQLite's incremental blob calls cannot change a blob's length, so the room is made first;
    // row 1 held a single byte.
    ASSERT_TRUE(m_table->resizeBlob(1, 8));
    {
        // The inner scope lets go of the handle before the tool reads the file, since SQLite may
        // hold back the commit while a written blob is still open.
        auto blob = m_table->openBlob("data", 1);
        ASSERT_EQ(blob->status(), SQLITE_OK);
        EXPECT_EQ(blob->bytes(), 8);
        EXPECT_EQ(blob->write("hello", 5, 2), SQLITE_OK);
        // Offset 4 plus 8 bytes would end at 12, past the 8 available, and none of it is written.
        EXPECT_NE(blob->write("too long", 8, 4), SQLITE_OK);
    }
    // Two zero bytes, the five letters from offset 2, and the untouched eighth byte.
    EXPECT_EQ(m_db.cli("select hex(data) from items where oid = 1;"), "000068656C6C6F00");
    // The third argument opens the blob for reading only, so the write below is refused.
    auto reader = m_table->openBlob("data", 1, true);
    // One zeroed byte more than is read, which ends the string for the comparison.
    char text[6] = {};
    EXPECT_EQ(reader->read(text, 5, 2), SQLITE_OK);
    EXPECT_STREQ(text, "hello");
    EXPECT_NE(reader->write("x", 1, 0), SQLITE_OK);
    reader->close();
    EXPECT_FALSE(reader->isOpen());
    // A row that does not exist gives a blob object that is not open, without an exception; its
    // status holds the error and reading from it returns SQLITE_MISUSE.
    auto missing = m_table->openBlob("data", 99);
    EXPECT_FALSE(missing->isOpen());
    EXPECT_NE(missing->status(), SQLITE_OK);
    EXPECT_EQ(missing->read(text, 1, 0), SQLITE_MISUSE);
}

TEST_F(SQLiteTableTest, BusyInsertSucceedsOnceTheOtherProcessLetsGo)
{
    // A logger that lets the other process go when the first retry is announced.
    class ReleasingLogger : public TWTest::CapturingLogger {
    public:
        LockHolder* holder = nullptr;
        bool write(int level, const TWString& line) override
        {
            // The pointer is set to null before release() is called, so later busy lines do not
            // release again.
            if (holder && line.find("Busy on SQL insert") != std::string::npos)
                std::exchange(holder, nullptr)->release();
            return CapturingLogger::write(level, line);
        }
    };
    auto logger = makeCounted<ReleasingLogger>();
    AppLog::addLogger(SmartPointer<Logger>(logger), "");
    auto held = makeCounted<SQLiteTable>(m_db.name(), "held");
    int64_t key = 0;
    {
        LockHolder holder(m_db.path());
        logger->holder = &holder;
        EXPECT_TRUE(held->create(VDictionary{{"v", "parent"}}, &key));
    }
    AppLog::clearLoggers(2, "");
    // The counted pointer still owns the logger after it has left the log, so its lines can be
    // read here.
    EXPECT_EQ(busyLines(*logger), 1);
    EXPECT_TRUE(logger->contains("Finally able to insert a row into table: held"));
    EXPECT_FALSE(logger->contains("Unable to insert"));
    EXPECT_EQ(m_db.cli("select group_concat(v) from (select v from held order by oid);"), "child,parent");
    // The child's row was committed first and took oid 1.
    EXPECT_EQ(key, 2);
}

TEST_F(SQLiteTableTest, BusyInsertIsReportedWhenTheLockStays)
{
    auto held = makeCounted<SQLiteTable>(m_db.name(), "held");
    LogCapture log;
    {
        LockHolder holder(m_db.path());
        int64_t key = -1;
        EXPECT_FALSE(held->create(VDictionary{{"v", "parent"}}, &key));
        EXPECT_EQ(key, -1);
    }
    // With the lock never released, the insert announces being busy twice and then gives up,
    // returning false.
    EXPECT_EQ(busyLines(*log), 2);
    EXPECT_TRUE(log->contains("Unable to insert a row into table ( will retry shortly. ): held"));
    EXPECT_FALSE(log->contains("Finally able"));
    // The holder's destructor has committed the child's row by now; the refused insert left
    // nothing behind.
    EXPECT_EQ(m_db.cli("select group_concat(v) from held;"), "child");
    // Once the lock is gone the same insert goes through.
    EXPECT_TRUE(held->create(VDictionary{{"v", "parent"}}));
    EXPECT_EQ(m_db.cli("select group_concat(v) from (select v from held order by oid);"), "child,parent");
}

TEST_F(SQLiteTableTest, TablesServeSeveralThreads)
{
    auto held = makeCounted<SQLiteTable>(m_db.name(), "held");
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // As i stays below 100 no two threads write the same value: thread 2 at step 7
                // writes 207. In all 4 times 20 gives 80 distinct rows.
                EXPECT_TRUE(held->create(VDictionary{{"v", t * 100 + i}}));
                SQLiteTable::RowList rows;
                EXPECT_TRUE(held->selectRows(VDictionary{{"v", t * 100 + i}}, rows, true));
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(held->rowCount(), 80);
    EXPECT_EQ(m_db.cli("select count(distinct v) from held;"), "80");
}

TEST_F(SQLiteTableTest, SchemasFileTablesByName)
{
    auto schema = makeCounted<SQLiteSchema>(m_db.name());
    // With false, getTable only looks the table up and gives null for one not filed yet; with true
    // it makes and files it.
    EXPECT_FALSE(schema->getTable("items", false));
    auto made = schema->getTable("items", true);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->rowCount(), 2);
    EXPECT_EQ(schema->getTable("items", false).get(), made.get());
    // Filing a table under a name already in use replaces the earlier one.
    schema->addTable(m_table);
    EXPECT_EQ(schema->getTable("items", true).get(), m_table.get());

    SQLiteSchema::registerSchema(schema);
    EXPECT_EQ(SQLiteSchema::findSchema(m_db.name()).get(), schema.get());
    auto replacement = makeCounted<SQLiteSchema>(m_db.name());
    // The registry is keyed by database name, so a second schema for the same database takes the
    // place of the first.
    SQLiteSchema::registerSchema(replacement);
    EXPECT_EQ(SQLiteSchema::findSchema(m_db.name()).get(), replacement.get());

    auto holder = schema->prepareStatement("select name from items where id = ?;");
    // SQLite counts parameters from 1 but result columns from 0.
    ASSERT_EQ(holder->statement()->bindInt(1, 2), SQLITE_OK);
    ASSERT_EQ(holder->statement()->step(), SQLITE_ROW);
    IVariant name;
    holder->statement()->getColumn(0, name);
    EXPECT_TRUE(name == IVariant("two"));
    SQLiteSchema::clearRegistry();
    EXPECT_FALSE(SQLiteSchema::findSchema(m_db.name()));
}
