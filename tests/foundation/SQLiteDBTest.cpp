#include "foundation/IException.h"
#include "foundation/AConfigFile.h"
#include "foundation/SQLiteDB.h"
#include "foundation/SQLiteTable.h"
#include "SQLiteTestSupport.h"
#include "support/Python.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace TW;
using TWTest::LockHolder;
using TWTest::LogCapture;
using TWTest::TempDatabase;

namespace {

class SectionSource : public SQLiteSettingsSource {
public:
    explicit SectionSource(const VDictionary* sqlite) : m_sqlite(sqlite) {}
    bool getSection(const TWString& section, VDictionary& out) const override
    {
        if (section != "sqlite" || !m_sqlite)
            return false;
        out = *m_sqlite;
        return true;
    }

private:
    // Borrowed, not owned: the dictionary must live at least as long as the call that is given
    // this source.
    const VDictionary* m_sqlite;
};

// Puts the built-in PRAGMA list back after a test that replaced it.
void restoreDefaultPragmas()
{
    VDictionary defaults{{"pragma1", "journal_mode = WAL;"},
                         {"pragma2", "synchronous = NORMAL;"},
                         {"pragma3", "page_size = 8196;"},
                         {"pragma4", "cache_size = 2000;"},
                         {"pragma5", "temp_store = 2;"}};
    SQLiteDB::loadPragmaSettings(SectionSource(&defaults));
}

std::vector<std::string> pragmaLines(const TWTest::CapturingLogger& log)
{
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.find("PRAGMA") != std::string::npos)
            out.push_back(TWTest::trimmedOutput(line.substr(line.find("PRAGMA"))));
    return out;
}

// Passes only if f throws an IException with exactly this code and text. Returning normally is
// recorded as a failure, and an exception of another type is not caught here.
template <class F>
void expectCode(int code, const std::string& message, F&& f)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), message);
    }
}

} // namespace

TEST(SQLiteDB, SharedConnectionCreatesTheFileWithTheDefaultPragmas)
{
    TempDatabase t;
    LogCapture log;
    {
        // The inner scope gives the connection back before the tool looks at the file. WAL mode is
        // recorded in the database file itself, which is why a separate process can see it.
        auto conn = t.db()->getConnection(true);
        EXPECT_EQ(conn->exec("create table t (x); insert into t values (1), (2);"), SQLITE_OK);
    }
    EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "wal");
    // 8196 is not a power of two, so SQLite keeps its own page size.
    EXPECT_EQ(t.cli("PRAGMA page_size;"), "4096");
    EXPECT_EQ(t.cli("select count(*) from t;"), "2");
    EXPECT_EQ(pragmaLines(*log), (std::vector<std::string>{
                                     "PRAGMA s for " + t.name(), "PRAGMA journal_mode = WAL;",
                                     "PRAGMA synchronous = NORMAL;", "PRAGMA page_size = 8196;",
                                     "PRAGMA cache_size = 2000;", "PRAGMA temp_store = 2;"}));

    // The file exists now: the next handle is a pooled open with the same set-up.
    t.db()->closeIdle();
    log->clear();
    auto again = t.db()->getConnection(true);
    EXPECT_EQ(pragmaLines(*log).size(), 6u);
    EXPECT_EQ(again->exec("insert into t values (3);"), SQLITE_OK);
    EXPECT_EQ(t.cli("select group_concat(x) from t;"), "1,2,3");
}

TEST(SQLiteDB, RegisteredPragmasReplaceTheDefaults)
{
    TempDatabase t({"user_version = 7;"});
    LogCapture log;
    t.db()->getConnection(true)->exec("create table t (x);");
    EXPECT_EQ(t.cli("PRAGMA user_version;"), "7");
    EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "delete");
    EXPECT_EQ(pragmaLines(*log), (std::vector<std::string>{"PRAGMA s for " + t.name(), "PRAGMA user_version = 7;"}));
}

// Settings from the configuration run only as one "name = value" pair; anything that
// could carry more is refused with a log line, and the settings around it still run.
TEST(SQLiteDB, PragmaSettingsRunOnlyAsOneNameValuePair)
{
    // The entries try a second statement after the semicolon, an expression or a quoted text as
    // the value, a missing value, a missing name, a name with a schema prefix and a trailing
    // comment. Several would set user_version to 1, 4 or 5 if they ran.
    const std::vector<TWString> refused = {
        "user_version = 1; create table evil (x);",
        "user_version = 1; attach database '/tmp/x.db' as x",
        "cache_size = 100; DROP TABLE t",
        "user_version = (select 5)",
        "journal_mode = 'wal'",
        "user_version",
        "= 4",
        "main.user_version = 4",
        "user_version = 4 -- comment",
    };
    // Good settings stand before and after the refused ones. The final user_version of 7 therefore
    // shows both that the last entry was reached and that the list did not stop at a refusal.
    std::vector<TWString> pragmas = {"cache_size = -4000"};
    pragmas.insert(pragmas.end(), refused.begin(), refused.end());
    pragmas.push_back("user_version = 7;");
    TempDatabase t(pragmas);
    LogCapture log;
    auto conn = t.db()->getConnection(true);
    EXPECT_EQ(conn->exec("create table t (x);"), SQLITE_OK);
    conn->close();
    EXPECT_EQ(t.cli("select count(*) from sqlite_master where name = 'evil';"), "0");
    EXPECT_EQ(t.cli("PRAGMA user_version;"), "7");
    EXPECT_EQ(t.cli("select count(*) from sqlite_master where name = 't';"), "1");
    for (const TWString& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(log->contains("Refused PRAGMA setting for " + t.name() + " (not one name = value pair): " + text));
    }
    std::vector<std::string> ran = pragmaLines(*log);
    std::erase_if(ran, [](const std::string& line) { return line.starts_with("PRAGMA setting"); });
    EXPECT_EQ(ran,
              (std::vector<std::string>{"PRAGMA s for " + t.name(), "PRAGMA cache_size = -4000",
                                        "PRAGMA user_version = 7;"}));
}

TEST(SQLiteDB, ConfigFromSettingsTakesPragKeysInKeyOrder)
{
    VDictionary settings{{"name", "store"},  {"filename", "cache/localstore.db"}, {"pragma2", "b"},
                         {"Pragma1", "a"},   {"other", "not a pragma"},           {"xPRAGy", "c"},
                         {"prAgmA0", "first"}};
    SQLiteDBConfig config(settings);
    EXPECT_EQ(config.m_name, "store");
    EXPECT_EQ(config.m_fileName, "cache/localstore.db");
    // Byte order of the keys: upper case first.
    EXPECT_EQ(config.m_pragmas, (std::vector<TWString>{"a", "first", "b", "c"}));
}

TEST(SQLiteDB, PragmaSettingsReplaceTheDefaultList)
{
    LogCapture log;
    // No "sqlite" section: the built-in list stays.
    SQLiteDB::loadPragmaSettings(SectionSource(nullptr));
    {
        TempDatabase t;
        t.db()->getConnection(true)->exec("create table t (x);");
        EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "wal");
    }
    // The second key holds a valid setting under a name without "prag". If the key were not
    // checked, user_version could end as 99 instead of 3.
    VDictionary section{{"PRAGMA_version", "user_version = 3;"}, {"ignored", "user_version = 99;"}};
    SQLiteDB::loadPragmaSettings(SectionSource(&section));
    {
        TempDatabase t;
        t.db()->getConnection(true)->exec("create table t (x);");
        EXPECT_EQ(t.cli("PRAGMA user_version;"), "3");
        EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "delete");
    }
    // A section without PRAGMA keys leaves an empty list: nothing runs.
    VDictionary empty{{"something", "else"}};
    SQLiteDB::loadPragmaSettings(SectionSource(&empty));
    {
        TempDatabase t;
        log->clear();
        t.db()->getConnection(true)->exec("create table t (x);");
        EXPECT_EQ(pragmaLines(*log), (std::vector<std::string>{"PRAGMA s for " + t.name()}));
        EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "delete");
    }
    // Later tests rely on the built-in list, and the check below proves that WAL is back.
    restoreDefaultPragmas();
    TempDatabase t;
    t.db()->getConnection(true)->exec("create table t (x);");
    EXPECT_EQ(t.cli("PRAGMA journal_mode;"), "wal");
}

// Each value is stored in a row numbered by its case and then read twice: by the tool, which shows
// what SQLite holds, and by the wrapper, which shows what a caller gets back. Types narrow on the
// way: bool, short, int and time come back as 64-bit integers, float and date as doubles.
TEST(SQLiteDB, EveryVariantTypeBindsAndReadsBack)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    ASSERT_EQ(conn->exec("create table v (i integer primary key, x);"), SQLITE_OK);
    auto dict = makeCounted<VDictionary>();
    int object = 0;
    const IDate date(2024, 3, 1, 12, 0, 0);
    struct Case {
        IVariant value;
        // Zero means the value was bound. One means the type has no SQLite form, as for a single
        // character, an atom, a container or a raw pointer; the row is still inserted, with null
        // in its place.
        int bindResult;
        std::string stored; // typeof and quote() as the sqlite3 tool shows them
        IVariant readBack;
    };
    // The date is stored as a day count whose fraction is the time of day: 1 March 2024 at noon is
    // 45352.5. An empty blob must stay a blob of length zero and not turn into null.
    const std::vector<Case> cases = {
        {IVariant(), 0, "null|NULL", IVariant()},
        {IVariant(true), 0, "integer|1", IVariant(1LL)},
        {IVariant('a'), 1, "null|NULL", IVariant()},
        {IVariant(short(-5)), 0, "integer|-5", IVariant(-5LL)},
        {IVariant(123456), 0, "integer|123456", IVariant(123456LL)},
        {IVariant(2.5), 0, "real|2.5", IVariant(2.5)},
        {IVariant("h\xC3\xA9llo 'quoted'"), 0, "text|'h\xC3\xA9llo ''quoted'''", IVariant("h\xC3\xA9llo 'quoted'")},
        {IVariant(ITime(1700000000)), 0, "integer|1700000000", IVariant(1700000000LL)},
        {IVariant(date), 0, "real|45352.5", IVariant(45352.5)},
        {IVariant(atom("name")), 1, "null|NULL", IVariant()},
        {IVariant(Blob{0, 1, 2, 255}), 0, "blob|X'000102FF'", IVariant(Blob{0, 1, 2, 255})},
        {IVariant(Blob{}), 0, "blob|X''", IVariant(Blob{})},
        {IVariant(1.5f), 0, "real|1.5", IVariant(1.5)},
        {IVariant(dict), 1, "null|NULL", IVariant()},
        {IVariant(VArray{IVariant(1)}), 1, "null|NULL", IVariant()},
        {IVariant(1LL << 40), 0, "integer|1099511627776", IVariant(1LL << 40)},
        {IVariant(static_cast<void*>(&object)), 1, "null|NULL", IVariant()},
    };
    auto insert = conn->prepare("insert into v (i, x) values (?, ?);");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        insert->bindInt(1, static_cast<int>(i));
        EXPECT_EQ(insert->bind(2, cases[i].value), cases[i].bindResult) << "case " << i;
        EXPECT_EQ(insert->step(), SQLITE_DONE);
        // In SQLite a reset alone keeps the bindings. Without this call a refused value could
        // leave the previous one bound, so the character 'a' might be stored as the 1 of the row
        // before it.
        insert->clearBindings();
        insert->reset();
    }
    // Ordering by i makes output line n belong to case n, and the size check guards the indexing
    // in the loop below.
    const auto stored = TWTest::splitLines(t.cli("select typeof(x) || '|' || quote(x) from v order by i;"));
    ASSERT_EQ(stored.size(), cases.size());
    auto select = conn->prepare("select x from v where i = ?;");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i], cases[i].stored) << "case " << i;
        select->bindInt64(1, static_cast<std::int64_t>(i));
        ASSERT_EQ(select->step(), SQLITE_ROW);
        // Starts with a value that is not null, so a null column passes only if getColumn really
        // overwrites it.
        IVariant read(42);
        EXPECT_EQ(select->getColumn(0, read), 0);
        EXPECT_EQ(read.type(), cases[i].readBack.type()) << "case " << i;
        EXPECT_TRUE(read == cases[i].readBack) << "case " << i;
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // round needs this.
        select->reset();
    }
}

TEST(SQLiteDB, TypedNamedAndDirectBinds)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    ASSERT_EQ(conn->exec("create table v (a, b, c, d, e);"), SQLITE_OK);
    // The named parameters take the numbers 1 and 2 in order of appearance, so ?3 to ?5 follow on
    // without a gap and all five can be reached by index.
    auto st = conn->prepare("insert into v values (:a, :b, ?3, ?4, ?5);");
    // The text converts to the integer type before it is bound; the temporary need not outlive the step.
    EXPECT_EQ(st->bind(1, IVariant("42"), IVariant::TInt), SQLITE_OK);
    EXPECT_EQ(st->bindByName(":b", IVariant(TWString("by name"))), SQLITE_OK);
    // An unknown parameter name is reported by the return value and leaves the bindings already
    // made as they are.
    EXPECT_EQ(st->bindByName(":nosuch", IVariant(1)), 1);
    EXPECT_EQ(st->bindZeroBlob(3, 3), SQLITE_OK);
    EXPECT_EQ(st->bindText(4, "text"), SQLITE_OK);
    // This is -(2^50), or -1125899906842624, which would be lost if the value passed through 32
    // bits.
    EXPECT_EQ(st->bindInt64(5, -(1LL << 50)), SQLITE_OK);
    EXPECT_EQ(st->step(), SQLITE_DONE);
    EXPECT_EQ(t.cli("select quote(a), quote(b), quote(c), quote(d), quote(e) from v;"),
              "42|'by name'|X'000000'|'text'|-1125899906842624");

    auto all = conn->prepare("select ?, ?, ?;");
    // The array fills the parameters from number 1 upwards. Columns, in contrast, are counted from
    // 0 in the calls below.
    EXPECT_EQ(all->bindAll(VArray{IVariant(1), IVariant("two"), IVariant(3.0)}), SQLITE_OK);
    ASSERT_EQ(all->step(), SQLITE_ROW);
    EXPECT_EQ(all->dataCount(), 3);
    // Starts at -1 so that the later check proves getBlob wrote the length.
    int size = -1;
    auto blob = conn->prepare("select x'0A0B', 7 as id, 'row' as data;");
    ASSERT_EQ(blob->step(), SQLITE_ROW);
    const auto* bytes = static_cast<const std::uint8_t*>(blob->getBlob(0, size));
    ASSERT_EQ(size, 2);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x0B);
    VDictionary row;
    EXPECT_EQ(blob->getRow(row), 0);
    EXPECT_TRUE(*row.find("id") == IVariant(7LL));
    EXPECT_TRUE(*row.find("data") == IVariant("row"));
    // The blob column was given no alias but still gets an entry of its own, so the row has three.
    EXPECT_EQ(row.size(), 3u);
}

// The cache compares the SQL text exactly: the same text gives the same object, while one extra
// blank makes another statement.
TEST(SQLiteDB, StatementsAreCachedPerSqlText)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    auto a = conn->prepare("select 1;");
    auto b = conn->prepare("select 1;");
    auto c = conn->prepare("select 1 ;");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(a->sql(), "select 1;");
    // Another connection has its own cache, even over the same handle.
    auto other = t.db()->getConnection(true);
    EXPECT_EQ(other->handle(), conn->handle());
    EXPECT_NE(other->prepare("select 1;").get(), a.get());
    // Closing a connection takes the SQLite statement away from objects that callers still hold.
    // Such an object stays usable as an object, but has a null statement and answers step with
    // SQLITE_MISUSE.
    conn->close();
    EXPECT_EQ(a->statement(), nullptr);
    EXPECT_EQ(a->step(), SQLITE_MISUSE);
}

// The statements of the handle's earlier connections, left mid-step and bound, come
// back reset and without their bindings; one a caller still holds is not handed on.
TEST(SQLiteDB, LaterConnectionsOverAHandleReuseItsStatements)
{
    TempDatabase t;
    sqlite3_stmt* first = nullptr;
    // Declared outside the block so that it outlives the connection. The local st is destroyed
    // before conn, so its statement is no longer held when the connection closes and can be kept
    // for reuse, unlike this one.
    CountedPointer<SQLitePreparedStatement> kept;
    {
        auto conn = t.db()->getConnection(true);
        auto st = conn->prepare("select ?;");
        ASSERT_EQ(st->bindInt(1, 7), SQLITE_OK);
        ASSERT_EQ(st->step(), SQLITE_ROW);
        first = st->statement();
        kept = conn->prepare("select 2;");
    }
    EXPECT_EQ(kept->statement(), nullptr) << "still held when its connection closed";

    auto conn = t.db()->getConnection(true);
    auto st = conn->prepare("select ?;");
    // The same SQLite pointer shows that the statement was taken over and not prepared again.
    EXPECT_EQ(st->statement(), first);
    EXPECT_FALSE(sqlite3_stmt_busy(first));
    ASSERT_EQ(st->step(), SQLITE_ROW);
    // The earlier connection had bound 7. Reading null into a variable that starts as 1 shows that
    // the binding was cleared.
    IVariant value(1);
    st->getColumn(0, value);
    EXPECT_TRUE(value.isNull());
    st->reset();
    // Two connections at once over the handle never share a statement.
    auto second = t.db()->getConnection(true);
    ASSERT_EQ(second->handle(), conn->handle());
    // The first statement is still in use by conn, so the second connection has to prepare its own
    // although the text and the handle are the same.
    EXPECT_NE(second->prepare("select ?;")->statement(), first);
    second->close();
    // Walks through all statements SQLite knows on this handle. A higher number would mean that
    // statements pile up as connections come and go.
    int prepared = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn->handle(), nullptr); s; s = sqlite3_next_stmt(conn->handle(), s))
        ++prepared;
    EXPECT_EQ(prepared, 2) << "one for each connection, no more";
}

TEST(SQLiteDB, RefusedPrepareThrowsWithTheSqlText)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    // The second attempt must fail in just the same way, so a failed prepare must not leave an
    // entry in the cache. Once the table exists, the same text has to work on the same connection.
    for (int attempt = 0; attempt < 2; ++attempt)
        expectCode(0x809, "SQLitePreparedStatement: Error creating prepared statement: select * from nowhere;",
                   [&] { conn->prepare("select * from nowhere;"); });
    conn->exec("create table nowhere (x);");
    EXPECT_EQ(conn->prepare("select * from nowhere;")->step(), SQLITE_DONE);
}

TEST(SQLiteDB, UnknownNamesAndUnopenableFilesThrow)
{
    // Shared and private connections take different ways to a handle, so both are tried and must
    // give the same code and text.
    for (bool shared : {true, false})
        expectCode(0x802, "SQLiteConnection: Unknown DB name specified: never registered",
                   [&] { SQLiteDB::getDatabase("never registered")->getConnection(shared); });
    const TWString name = "db:in a missing folder";
    SQLiteDB::registerDatabase(makeCounted<SQLiteDBConfig>(name, "/nonexistent-folder/sub/x.db"));
    for (bool shared : {true, false})
        expectCode(0x802, "SQLiteConnection::open failed for: /nonexistent-folder/sub/x.db",
                   [&] { SQLiteDB::getDatabase(name)->getConnection(shared); });
    // A failed opening must not leave this thread entered as a user of a shared handle.
    EXPECT_EQ(SQLiteDB::getDatabase(name)->sharingThreadCount(), 0u);
}

TEST(SQLiteDB, SharedConnectionsShareOneHandlePerThread)
{
    TempDatabase t;
    auto db = t.db();
    auto a = db->getConnection(true);
    auto b = db->getConnection(true);
    EXPECT_EQ(a->handle(), b->handle());
    // A shared connection carries the generation current when its handle was obtained; a private
    // one carries -1, which marks it as not belonging to the pool.
    EXPECT_EQ(a->key(), db->generation());
    auto privateConnection = db->getConnection(false);
    EXPECT_NE(privateConnection->handle(), a->handle());
    EXPECT_EQ(privateConnection->key(), -1);
    sqlite3* otherThread = nullptr;
    // The thread is joined at once, so otherThread is written before it is read. Its connection is
    // closed by then, and the pointer serves only for comparison.
    std::thread([&] { otherThread = db->getConnection(true)->handle(); }).join();
    EXPECT_NE(otherThread, nullptr);
    EXPECT_NE(otherThread, a->handle());
    // A private connection never joins the pool.
    const std::size_t idle = db->idleCount();
    privateConnection->close();
    EXPECT_EQ(db->idleCount(), idle);
}

TEST(SQLiteDB, ThreadHandleIsPooledOnlyWhenItsLastConnectionCloses)
{
    TempDatabase t;
    auto db = t.db();
    auto first = db->getConnection(true);
    auto second = db->getConnection(true);
    sqlite3* handle = first->handle();
    // The handle is counted by its open connections. With second still open, nothing may reach the
    // pool, and the thread stays listed as sharing.
    first->close();
    EXPECT_EQ(db->idleCount(), 0u);
    EXPECT_EQ(db->sharingThreadCount(), 1u);
    // Still this thread's: another thread cannot get it from the pool.
    sqlite3* elsewhere = nullptr;
    std::thread([&] { elsewhere = db->getConnection(true)->handle(); }).join();
    EXPECT_NE(elsewhere, handle);
    // This one is the other thread's handle, returned when its temporary connection ended.
    EXPECT_EQ(db->idleCount(), 1u);
    EXPECT_EQ(second->exec("create table t (x);"), SQLITE_OK);
    // The same thread keeps sharing it meanwhile.
    EXPECT_EQ(db->getConnection(true)->handle(), handle);
    second->close();
    EXPECT_EQ(db->sharingThreadCount(), 0u);
    // The other thread's handle and now this thread's own make two.
    EXPECT_EQ(db->idleCount(), 2u);
}

TEST(SQLiteDB, IdlePoolKeepsAtMostSixHandles)
{
    TempDatabase t;
    auto db = t.db();
    // A private connection creates the file before the threads start, and leaves the pool empty
    // because it never joins it.
    db->getConnection(false)->exec("create table t (x);");
    constexpr int threads = 8;
    // No thread may release its handle before all eight have one. Otherwise an early thread could
    // put its handle into the pool and a later one could pick it up, and there would be fewer than
    // eight different handles.
    std::barrier allHolding(threads);
    std::vector<sqlite3*> handles(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            auto conn = db->getConnection(true);
            // Each thread writes its own element of a vector that is not resized meanwhile, so no
            // lock is needed.
            handles[i] = conn->handle();
            allHolding.arrive_and_wait();
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(std::set<sqlite3*>(handles.begin(), handles.end()).size(), 8u);
    // Eight handles come back, six are kept and the other two are closed.
    EXPECT_EQ(db->idleCount(), 6u);
    EXPECT_EQ(db->sharingThreadCount(), 0u);
    // Pooled handles serve new connections.
    auto reused = db->getConnection(true);
    EXPECT_NE(std::find(handles.begin(), handles.end(), reused->handle()), handles.end());
    EXPECT_EQ(db->idleCount(), 5u);
}

TEST(SQLiteDB, ConnectionFromBeforeCloseIdleIsClosedOnRelease)
{
    TempDatabase t;
    auto db = t.db();
    // Puts one handle into the pool, which the two connections opened next then share.
    db->getConnection(true)->close();
    EXPECT_EQ(db->idleCount(), 1u);
    const int generation = db->generation();
    auto old = db->getConnection(true);
    auto other = db->getConnection(true);
    // The shared handle is in use, so it cannot be closed now. Raising the generation marks it as
    // outdated, and when its last connection closes it is dropped instead of pooled, which leaves
    // the idle count at 0.
    db->closeIdle();
    EXPECT_EQ(db->generation(), generation + 1);
    old->close();
    other->close();
    EXPECT_EQ(db->idleCount(), 0u);
    auto fresh = db->getConnection(true);
    EXPECT_EQ(fresh->key(), generation + 1);
    fresh->close();
    EXPECT_EQ(db->idleCount(), 1u);
    db->releaseMemory();
    EXPECT_EQ(db->getConnection(true)->exec("select 1;"), SQLITE_OK);
}

TEST(SQLiteDB, ExplicitTransactionsCommitAndRollBack)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    ASSERT_EQ(conn->exec("create table t (x);"), SQLITE_OK);
    EXPECT_EQ(conn->beginTransaction(), SQLITE_OK);
    EXPECT_EQ(conn->exec("insert into t values ('kept');"), SQLITE_OK);
    EXPECT_EQ(conn->endTransaction(), SQLITE_OK);
    EXPECT_EQ(conn->beginTransaction(), SQLITE_OK);
    EXPECT_EQ(conn->exec("insert into t values ('undone');"), SQLITE_OK);
    EXPECT_EQ(conn->rollbackTransaction(), SQLITE_OK);
    EXPECT_EQ(t.cli("select group_concat(x) from t;"), "kept");
    // The row that was rolled back had received rowid 2, and SQLite does not take the last rowid
    // back on a rollback, so 2 is right although only one row remains.
    EXPECT_EQ(conn->lastInsertRowid(), 2);

    // A handle pooled with a transaction still open would keep the write lock.
    LogCapture log;
    EXPECT_EQ(conn->beginTransaction(), SQLITE_OK);
    EXPECT_EQ(conn->exec("insert into t values ('abandoned');"), SQLITE_OK);
    // Closing has to roll back before the handle goes to the pool. The insert by the tool, a
    // separate process, works only if the write lock is gone, and the missing 'abandoned' shows
    // that nothing was committed.
    conn->close();
    EXPECT_TRUE(log->contains("Rolled back a transaction left open on " + t.name()));
    EXPECT_EQ(t.cli("insert into t values ('tool'); select group_concat(x) from t;"), "kept,tool");
}

TEST(SQLiteDB, BusyTransactionIsReportedWhileAnotherProcessHoldsTheLock)
{
    TempDatabase t;
    auto conn = t.db()->getConnection(true);
    ASSERT_EQ(conn->exec("create table held (v);"), SQLITE_OK);
    {
        LockHolder holder(t.path());
        // A plain BEGIN in SQLite takes no lock and would succeed here, so the busy answer shows
        // that beginTransaction asks for the write lock at once. Both calls return the code and do
        // not throw.
        EXPECT_EQ(conn->beginTransaction(), SQLITE_BUSY);
        EXPECT_EQ(conn->exec("insert into held values ('parent');"), SQLITE_BUSY);
        // From here the same connection must work again, so the busy answers may leave nothing
        // behind. The holder's row is committed first, hence "child,parent".
        holder.release();
        EXPECT_EQ(conn->beginTransaction(), SQLITE_OK);
        EXPECT_EQ(conn->exec("insert into held values ('parent');"), SQLITE_OK);
        EXPECT_EQ(conn->endTransaction(), SQLITE_OK);
    }
    EXPECT_EQ(t.cli("select group_concat(v) from held;"), "child,parent");
}

TEST(SQLiteDB, AttachmentsAreAttachedToEveryHandle)
{
    TempDatabase t;
    TempDatabase other;
    other.cli("create table extra (x); insert into extra values ('attached');");
    auto db = t.db();
    // An alias with blanks or a semicolon is refused by the return value, and the valid one after
    // it is still accepted.
    EXPECT_FALSE(db->addAttachment("bad alias; drop", other.path()));
    EXPECT_TRUE(db->addAttachment("aux", other.path()));
    // The attachment is recorded before any handle is opened, and both kinds of connection must
    // see it without attaching anything themselves.
    for (bool shared : {true, false}) {
        auto conn = db->getConnection(shared);
        auto st = conn->prepare("select x from aux.extra;");
        ASSERT_EQ(st->step(), SQLITE_ROW);
        IVariant v;
        st->getColumn(0, v);
        EXPECT_EQ(v.toString(), "attached");
    }
}

// The owner's memory map reaches every handle opened after it is set, shared or
// private; a configured PRAGMA list that sets mmap_size itself wins on the handles it
// runs on.
TEST(SQLiteDB, MemoryMapIsSetOnHandlesOpenedAfterIt)
{
    // Asks the handle itself for its limit. The reset ends the read, so the statement does not
    // stay active on the handle.
    const auto mapOf = [](SQLiteConnection& conn) {
        auto st = conn.prepare("PRAGMA mmap_size;");
        IVariant v;
        if (st->step() == SQLITE_ROW)
            st->getColumn(0, v);
        st->reset();
        return v.toLongLong();
    };
    TempDatabase t;
    TempDatabase configured({"mmap_size = 4096;"});
    // The configured list runs on shared handles only, so there 4096 stands before and after. A
    // private handle skips the list and starts at 0, then takes the owner's 1 << 20, which is
    // 1048576 bytes.
    const struct {
        TempDatabase* database;
        bool shared;
        long long before;
        long long after;
    } cases[] = {
        {&t, true, 0, 1 << 20},
        {&t, false, 0, 1 << 20},
        {&configured, true, 4096, 4096},
        {&configured, false, 0, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database->name() + (c.shared ? " shared" : " private"));
        auto db = c.database->db();
        db->getConnection(true)->exec("create table if not exists t (x); insert into t values (1);");
        // Without closing the idle handles, the next shared connection would get one that was set
        // up earlier and show its old limit.
        db->closeIdle();
        // Here -1 leaves SQLite's own setting alone. It also undoes the size that the case before
        // set on the same database.
        db->setMemoryMap(-1);
        EXPECT_EQ(mapOf(*db->getConnection(c.shared)), c.before);
        db->closeIdle();
        db->setMemoryMap(1 << 20);
        {
            auto conn = db->getConnection(c.shared);
            EXPECT_EQ(mapOf(*conn), c.after);
            // A read through the table shows that the handle still works with the map in force.
            auto st = conn->prepare("select count(*) from t;");
            ASSERT_EQ(st->step(), SQLITE_ROW);
        }
        db->closeIdle();
    }
}

TEST(SQLiteDB, ShutdownAllClearsSchemasAndClosesIdleHandles)
{
    TempDatabase t;
    auto db = t.db();
    db->getConnection(true)->exec("create table t (x);");
    EXPECT_EQ(db->idleCount(), 1u);
    SQLiteSchema::registerSchema(makeCounted<SQLiteSchema>(t.name()));
    ASSERT_TRUE(SQLiteSchema::findSchema(t.name()));
    const int generation = db->generation();
    // The shutdown is not final: it forgets the schemas, empties the pool and raises the
    // generation, but the database stays registered and opens again on the next request.
    SQLiteDB::shutdownAll();
    EXPECT_FALSE(SQLiteSchema::findSchema(t.name()));
    EXPECT_EQ(db->idleCount(), 0u);
    EXPECT_EQ(db->generation(), generation + 1);
    EXPECT_EQ(db->getConnection(true)->exec("insert into t values (1);"), SQLITE_OK);
}

TEST(SQLiteDB, PragmaSettingsFromTheConfiguration)
{
    // The same loading as above, with a real configuration object as the source, to show that its
    // "sqlite" section is found and read.
    MemoryConfigFile settings;
    settings.setValue("sqlite", "PRAGMA_version", IVariant("user_version = 4;"));
    SQLiteDB::loadPragmaSettings(settings);
    {
        TempDatabase t;
        t.db()->getConnection(true)->exec("create table t (x);");
        EXPECT_EQ(t.cli("PRAGMA user_version;"), "4");
    }
    restoreDefaultPragmas();
}

// A new database and its journals ask for 0666 and take what the umask leaves: under a
// umask of 007 they are the group's to read and write, others get nothing.
TEST(SQLiteDB, ANewDatabaseAndItsJournalsTakeTheModeTheUmaskLeaves)
{
    for (const mode_t mask : {mode_t{007}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TempDatabase t;
        // The umask belongs to the whole process and counts at the moment a file is created, so it
        // is set before the connection opens. It is put back before the first assertion, since a
        // failing ASSERT leaves the function at once.
        const mode_t before = ::umask(mask);
        auto conn = t.db()->getConnection(true);
        const int made = conn->exec("create table t (x); insert into t values (1);");
        ::umask(before);
        ASSERT_EQ(made, SQLITE_OK);
        // For 007 this gives 0660 and for 077 it gives 0600.
        const unsigned expected = 0666u & ~static_cast<unsigned>(mask);
        // The two journal files exist only while a connection has the database open in WAL mode,
        // so conn must still be alive here.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st{};
            ASSERT_EQ(::stat((t.path() + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 07777, expected) << suffix;
        }
    }
}

// A database the system keeps SQLite from writing (it opens for reading only) or from
// opening at all is noted by its file; one this user may write is not. Checked as an
// ordinary user (root passes every permission test).
TEST(SQLiteDB, AFileTheSystemRefusedIsNoted)
{
    TempDatabase t;
    ::chmod(t.dir().c_str(), 0777);
    const std::string readOnly = t.dir() + "/read-only.db";
    const std::string closed = t.dir() + "/closed.db";
    {
        // The connection ends with this block, before the file is copied, so that the copies
        // contain the finished table.
        auto conn = t.db()->getConnection(false);
        ASSERT_EQ(conn->exec("create table t (x);"), SQLITE_OK);
    }
    t.db()->closeIdle();
    std::filesystem::copy_file(t.path(), readOnly);
    std::filesystem::copy_file(t.path(), closed);
    ::chmod(readOnly.c_str(), 0444);
    ::chmod(closed.c_str(), 0000);
    // Runs in the child process of EXPECT_EXIT. The group is changed before the user, because
    // after giving up root the process may no longer change its group. It leaves through _Exit,
    // which runs no destructors, so the child does not remove the temporary folder that the parent
    // still uses. Exit code 3 means the rights could not be dropped.
    auto check = [&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(3);
        const std::string writable = t.dir() + "/writable.db";
        // The list of refusals grows over the life of the process, so only the entries added after
        // this point are compared.
        const std::size_t earlier = SQLiteDB::accessRefusals().size();
        // Registers the path under a name of its own and tells whether a private connection could
        // be opened, turning the exception into false.
        const auto opened = [](const std::string& path) {
            const TWString name = "db:" + TWString(path);
            SQLiteDB::registerDatabase(makeCounted<SQLiteDBConfig>(name, path));
            try {
                SQLiteDB::getDatabase(name)->getConnection(false);
                return true;
            } catch (const IException&) {
                return false;
            }
        };
        // The read-only file opens, the closed one does not, and the writable one is newly
        // created. The order of these calls is also the order expected in the list, where the
        // read-only file must appear although its opening succeeded.
        bool ok = opened(readOnly) && !opened(closed) && opened(writable);
        const std::vector<TWString> all = SQLiteDB::accessRefusals();
        const std::vector<TWString> refused(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
        ok = ok && refused == std::vector<TWString>{TWString(readOnly), TWString(closed)};
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
    ::chmod(closed.c_str(), 0600);
}
