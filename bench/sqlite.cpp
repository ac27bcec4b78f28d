// Statements taken from a connection's cache against statements prepared afresh for
// every use, for inserts and for selects by key.
#include "foundation/SQLiteDB.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace TW;

namespace {

const char* const kInsert = "insert into items (name, size) values (?, ?);";
// oid is SQLite's built-in row number, since the table declares no column of that name. Rows put
// into the empty table get 1, 2, 3 and so on.
const char* const kSelect = "select name, size from items where oid = ?;";
constexpr int kRows = 1000;

// One database for the whole run, with kRows rows to select from.
class BenchDatabase {
public:
    BenchDatabase()
    {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tw-bench-sqlite-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        SQLiteDB::registerDatabase(makeCounted<SQLiteDBConfig>("bench", m_dir + "/bench.db"));
        auto conn = connection();
        conn->exec("create table items (name text, size integer);");
        // One transaction for the whole fill, or each insert would commit by itself.
        conn->beginTransaction();
        auto insert = conn->prepare(kInsert);
        for (int i = 0; i < kRows; ++i) {
            insert->bind(1, IVariant("row " + std::to_string(i)));
            insert->bind(2, IVariant(i));
            insert->step();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            insert->reset();
        }
        conn->endTransaction();
    }
    ~BenchDatabase()
    {
        // The databases are shut down before the folder holding their file is removed.
        SQLiteDB::shutdownAll();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    CountedPointer<SQLiteConnection> connection() const { return SQLiteDB::getDatabase("bench")->getConnection(true); }

private:
    std::string m_dir;
};

// Built at the first call and kept until the program exits. The benchmarks call it ahead of their
// loops, so filling the table is not timed.
BenchDatabase& database()
{
    static BenchDatabase db;
    return db;
}

// Leaves the statement stepped, for the caller to reset or discard. An insert yields no rows, so
// success is SQLITE_DONE.
void insertRow(SQLitePreparedStatement& st, std::int64_t i)
{
    st.bind(1, IVariant("bench row"));
    st.bind(2, IVariant(static_cast<long long>(i)));
    if (st.step() != SQLITE_DONE)
        throw std::runtime_error("insert failed");
}

std::int64_t selectRow(SQLitePreparedStatement& st, std::int64_t i)
{
    // Keys cycle through 1 to 1000 as i counts up from 0: i = 1234 selects oid 235, whose size is
    // 234.
    st.bindInt64(1, 1 + i % kRows);
    if (st.step() != SQLITE_ROW)
        throw std::runtime_error("select failed");
    IVariant size;
    st.getColumn(1, size);
    return size.toLongLong();
}

// Inserts run inside one transaction per measurement, rolled back afterwards, so the
// table stays the same size and no commit is measured.
void BM_InsertCached(benchmark::State& state)
{
    auto conn = database().connection();
    conn->beginTransaction();
    std::int64_t i = 0;
    for (auto _ : state) {
        auto st = conn->prepare(kInsert);
        insertRow(*st, i++);
        st->reset();
    }
    conn->rollbackTransaction();
}

void BM_InsertFreshPrepare(benchmark::State& state)
{
    auto conn = database().connection();
    conn->beginTransaction();
    std::int64_t i = 0;
    for (auto _ : state) {
        // Made on the raw handle, past the connection's prepare(), and destroyed at the end of
        // each pass, so both costs are timed and no reset is needed.
        SQLitePreparedStatement st(conn->handle(), kInsert);
        insertRow(st, i++);
    }
    conn->rollbackTransaction();
}

void BM_SelectCached(benchmark::State& state)
{
    auto conn = database().connection();
    std::int64_t i = 0;
    for (auto _ : state) {
        auto st = conn->prepare(kSelect);
        benchmark::DoNotOptimize(selectRow(*st, i++));
        // The select stopped on a row, so it stays active until this reset.
        st->reset();
    }
}

void BM_SelectFreshPrepare(benchmark::State& state)
{
    auto conn = database().connection();
    std::int64_t i = 0;
    for (auto _ : state) {
        SQLitePreparedStatement st(conn->handle(), kSelect);
        benchmark::DoNotOptimize(selectRow(st, i++));
    }
}

} // namespace

BENCHMARK(BM_InsertCached);
BENCHMARK(BM_InsertFreshPrepare);
BENCHMARK(BM_SelectCached);
BENCHMARK(BM_SelectFreshPrepare);
