// Reading a 10 MB asset through the SQLite store (in pieces the read cache serves,
// and in large pieces that go straight to the blob), against reading the same blob
// with sqlite3_blob_read on a handle of our own (opened once, or once per piece) and
// against reading a plain file; and many small assets, each opened and read whole,
// where what a handle costs beside its bytes shows. The small-file comparison opens
// files of 2 KB and 16 KB among 100 to 100,000 in a seeded random order, through the
// store, through the search path the program reads with (AssetStore::open over a path
// holding the store), and with SQLite alone on a connection kept for the set's life,
// with the store's PRAGMAs and memory map: as an expert reads a small file by name (one
// prepared statement finds the file's complete row and its blob and the bytes are copied
// out of the result row, no blob handle opened), and as the store's lookup and blob read
// done directly (a blob opened per file); beside them, as a floor, the file's row and
// blob read by keys known beforehand (SQLite's own keyed read, what no lookup by name
// can go below). The reads go on through the order from run to run, so a large set is
// read over its whole span. "store/expert", judged: speed as a share of the expert's
// statement; "store/direct": of the direct lookup and blob read; "per file/1k": the cost
// of a file over its cost among 1,000 files, for each way (the floor's shows how much of
// that growth is the database's own); "store/expert paired": the store's speed as a
// share of the expert's from blocks of reads timed in turn within the store's row, at
// least 0.9 for files of 16 KB ("goal_min" beside it).
#include "assets/ASSQLite.h"
#include "assets/AssetStore.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TW;

namespace {

constexpr std::int32_t kSize = 10 * 1024 * 1024;
const char* const kName = "TW\\bench\\asset.bin";
constexpr int kSmallFiles = 200;
constexpr std::int32_t kSmallSize = 16 * 1024;

TWString smallName(int i)
{
    return formatString(64, "TW\\bench\\small%d.bin", i);
}

class Fixture {
public:
    Fixture()
    {
        char pattern[] = "/tmp/tw-bench-store-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        std::mt19937 random(5);
        m_data.resize(kSize);
        for (char& c : m_data)
            c = static_cast<char>(random());

        m_store = makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>("bench-store", m_dir + "/localstore.db"));
        auto handle = m_store->create(FileRef(kName, 1, kSize));
        if (!handle)
            throw std::runtime_error("cannot create the asset");
        constexpr std::int32_t piece = 256 * 1024;
        for (std::int32_t at = 0; at < kSize; at += piece)
            handle->FileSeekWrite(m_data.data() + at, piece, static_cast<std::uint32_t>(at));
        m_oid = dynamic_cast<ASSQLiteFile&>(*handle).oid();
        for (int i = 0; i < kSmallFiles; ++i) {
            auto small = m_store->create(FileRef(smallName(i), 1, kSmallSize));
            if (!small || small->FileSeekWrite(m_data.data() + i, kSmallSize, 0) != kSmallSize)
                throw std::runtime_error("cannot create a small asset");
        }

        m_plain = m_dir + "/asset.bin";
        FILE* f = std::fopen(m_plain.c_str(), "wb");
        if (!f || std::fwrite(m_data.data(), 1, m_data.size(), f) != m_data.size())
            throw std::runtime_error("cannot write the plain file");
        std::fclose(f);
    }
    ~Fixture()
    {
        m_store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    ASSQLite& store() { return *m_store; }
    std::int64_t oid() const { return m_oid; }
    const std::string& databaseFile() const { return m_store->fileName(); }
    const std::string& plainFile() const { return m_plain; }

private:
    std::string m_dir;
    std::string m_data;
    std::string m_plain;
    CountedPointer<ASSQLite> m_store;
    std::int64_t m_oid = 0;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ReadThroughStore(benchmark::State& state)
{
    const auto piece = static_cast<std::int32_t>(state.range(0));
    std::vector<char> buffer(piece);
    ASSQLite& store = fixture().store(); // made before the timing starts
    for (auto _ : state) {
        auto handle = store.open(FileRef(kName, 1), StoreBackend::CompleteOnly);
        for (std::int32_t at = 0; at < kSize; at += piece)
            benchmark::DoNotOptimize(handle->FileSeekRead(buffer.data(), piece, static_cast<std::uint32_t>(at)));
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ReadThroughStore)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_ReadSmallFilesThroughStore(benchmark::State& state)
{
    std::vector<char> buffer(4096);
    ASSQLite& store = fixture().store();
    for (auto _ : state) {
        for (int i = 0; i < kSmallFiles; ++i) {
            auto handle = store.open(FileRef(smallName(i), 1), StoreBackend::CompleteOnly);
            for (std::int32_t at = 0; at < kSmallSize; at += 4096)
                benchmark::DoNotOptimize(handle->FileSeekRead(buffer.data(), 4096, static_cast<std::uint32_t>(at)));
        }
    }
    state.SetBytesProcessed(state.iterations() * kSmallFiles * kSmallSize);
}
BENCHMARK(BM_ReadSmallFilesThroughStore)->Unit(benchmark::kMillisecond);

// Reads the blob with sqlite3_blob_read on a connection of our own, the blob
// opened once per pass or once per piece.
void readBlob(benchmark::State& state, bool openPerPiece)
{
    const auto piece = static_cast<int>(state.range(0));
    std::vector<char> buffer(piece);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture().databaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        return;
    }
    // As the store's read connections map the file.
    const std::string map = "PRAGMA mmap_size = " + std::to_string(ASSQLite::MemoryMap) + ";";
    sqlite3_exec(db, map.c_str(), nullptr, nullptr, nullptr);
    const int span = openPerPiece ? piece : kSize;
    for (auto _ : state) {
        for (int from = 0; from < kSize; from += span) {
            sqlite3_blob* blob = nullptr;
            if (sqlite3_blob_open(db, "main", "as_resource_blob", "data", fixture().oid(), 0, &blob) != SQLITE_OK) {
                state.SkipWithError("cannot open the blob");
                break;
            }
            for (int at = from; at < from + span; at += piece)
                benchmark::DoNotOptimize(sqlite3_blob_read(blob, buffer.data(), piece, at));
            sqlite3_blob_close(blob);
        }
    }
    sqlite3_close_v2(db);
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_ReadBlobDirectly(benchmark::State& state)
{
    readBlob(state, false);
}
BENCHMARK(BM_ReadBlobDirectly)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// A fresh blob handle walks the blob's page chain from its start again.
void BM_ReadBlobOpenedPerPiece(benchmark::State& state)
{
    readBlob(state, true);
}
BENCHMARK(BM_ReadBlobOpenedPerPiece)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

void BM_ReadPlainFile(benchmark::State& state)
{
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<char> buffer(piece);
    for (auto _ : state) {
        FILE* f = std::fopen(fixture().plainFile().c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open the plain file");
            break;
        }
        while (std::fread(buffer.data(), 1, piece, f) == piece)
            benchmark::ClobberMemory();
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ReadPlainFile)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

// ---- Many small files

// The store's own PRAGMA defaults, given to the direct connection too, after the
// memory map the store sets on its handles.
const char* const kPragmas[] = {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;",
                                "PRAGMA page_size = 8196;", "PRAGMA cache_size = 2000;", "PRAGMA temp_store = 2;"};

TWString smallFolder(int i)
{
    return formatString(64, "TW/lesson%d/", i / 100);
}

TWString smallFile(int i)
{
    return formatString(64, "part%d.bin", i);
}

// A store of `count` files of `size` bytes, 100 to a folder, filled with SQL in one
// transaction (the store's own writes would take minutes for 100,000 files), and the
// order the files are opened in.
class SmallFiles {
public:
    struct ExpertRow {
        std::int64_t oid, revision, size, written, greatest;
    };

    SmallFiles(int count, int size) : m_size(size)
    {
        char pattern[] = "/tmp/tw-bench-small-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        const TWString name = formatString(64, "bench-small-%d-%d", count, size);
        m_store = makeCounted<ASSQLite>(makeCounted<SQLiteDBConfig>(name, m_dir + "/localstore.db"));
        sqlite3* db = openDirect();
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        std::mt19937 random(11);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        exec(db, "begin;");
        sqlite3_stmt* folder = prepare(db, "insert into as_directory (path) values (?);");
        sqlite3_stmt* file = prepare(db,
                                     "insert into as_file (dir_oid, name, revision, size, status, bytes_written, "
                                     "greatest_pos_written) values (?, ?, 1, ?, 0, ?, ?);");
        sqlite3_stmt* blob = prepare(db, "insert into as_resource_blob (oid, data) values (?, ?);");
        sqlite3_int64 dir = 0;
        for (int i = 0; i < count; ++i) {
            if (i % 100 == 0) {
                const TWString path = smallFolder(i);
                sqlite3_bind_text(folder, 1, path.c_str(), -1, SQLITE_TRANSIENT);
                stepOnce(folder);
                dir = sqlite3_last_insert_rowid(db);
            }
            const TWString component = smallFile(i);
            sqlite3_bind_int64(file, 1, dir);
            sqlite3_bind_text(file, 2, component.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(file, 3, size);
            sqlite3_bind_int(file, 4, size);
            sqlite3_bind_int(file, 5, size - 1);
            stepOnce(file);
            bytes[0] = static_cast<unsigned char>(i); // each file its own bytes
            sqlite3_bind_int64(blob, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_blob(blob, 2, bytes.data(), size, SQLITE_TRANSIENT);
            stepOnce(blob);
        }
        sqlite3_finalize(folder);
        sqlite3_finalize(file);
        sqlite3_finalize(blob);
        exec(db, "commit;");
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
        sqlite3_close_v2(db);

        m_order.resize(static_cast<std::size_t>(count));
        std::iota(m_order.begin(), m_order.end(), 0);
        std::shuffle(m_order.begin(), m_order.end(), std::mt19937(1234));
        for (int i : m_order) {
            m_folders.push_back(smallFolder(i));
            m_files.push_back(smallFile(i));
            m_names.push_back(m_folders.back() + m_files.back());
            m_refs.emplace_back(m_names.back(), 1);
        }
        m_path = "bench-small-path-" + std::to_string(count) + "-" + std::to_string(size);
        AssetStore::addStoreToPath(CountedPointer<StoreBackend>(m_store), m_path);
        m_direct = openDirect();
        m_find = prepare(m_direct,
                         "select f.oid, f.size from as_file f join as_directory d on f.dir_oid = d.oid "
                         "where d.path = ? and f.name = ? and f.status = 0 and f.revision >= ? "
                         "order by f.revision desc limit 1");
        // Every file read once each way before any timing: the figures are of the set as
        // a program finds it once it has read the files, in the page cache and in each
        // connection's map, at 1,000 files as at 100,000.
        std::vector<char> buffer(static_cast<std::size_t>(size));
        for (std::size_t n = 0; n < m_names.size(); ++n) {
            std::int64_t oid = 0;
            if (!readThroughStore(n, buffer.data()) || !readDirectly(n, buffer.data(), &oid))
                throw std::runtime_error("cannot read a small file");
            m_oids.push_back(oid);
        }
        m_byKey = prepare(m_direct,
                          "select f.size, f.status, f.revision, b.data from as_file f "
                          "left join as_resource_blob b on b.oid = f.oid where f.oid = ?");
        m_expert = prepare(m_direct,
                           "select f.oid, f.revision, f.size, f.bytes_written, f.greatest_pos_written, b.data "
                           "from as_directory d join as_file f on f.dir_oid = d.oid join as_resource_blob b on "
                           "b.oid = f.oid where d.path = ? and f.name = ? and f.status = 0 and f.revision >= ? "
                           "order by f.revision desc limit 1");
        for (std::size_t n = 0; n < m_names.size(); ++n)
            if (!readExpertly(n, buffer.data()))
                throw std::runtime_error("cannot read a small file in one statement");
    }
    ~SmallFiles()
    {
        sqlite3_finalize(m_expert);
        sqlite3_finalize(m_byKey);
        sqlite3_finalize(m_find);
        sqlite3_close_v2(m_direct);
        AssetStore::unregisterPath(m_path);
        m_store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // A connection of our own with the store's PRAGMAs, used by this thread alone, so
    // opened without SQLite's lock in every call.
    sqlite3* openDirect() const
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(m_store->fileName().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open the database");
        exec(db, ("PRAGMA mmap_size = " + std::to_string(ASSQLite::MemoryMap) + ";").c_str());
        for (const char* pragma : kPragmas)
            exec(db, pragma);
        sqlite3_busy_timeout(db, 500);
        return db;
    }

    // The n-th file of the seeded order opened and read whole through the store.
    bool readThroughStore(std::size_t n, char* buffer)
    {
        auto handle = m_store->open(ref(n), StoreBackend::CompleteOnly);
        return handle && handle->FileSeekRead(buffer, m_size, 0) == m_size;
    }
    // The same done directly: the file row found by folder, name and revision with a
    // prepared statement on a connection kept for the set's life (as the store keeps
    // its own), then its blob opened and read whole.
    bool readDirectly(std::size_t n, char* buffer, std::int64_t* oidFound = nullptr)
    {
        const TWString& dir = folder(n);
        const TWString& component = file(n);
        sqlite3_bind_text(m_find, 1, dir.c_str(), static_cast<int>(dir.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(m_find, 2, component.c_str(), static_cast<int>(component.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(m_find, 3, 1);
        bool ok = sqlite3_step(m_find) == SQLITE_ROW;
        const sqlite3_int64 oid = ok ? sqlite3_column_int64(m_find, 0) : 0;
        const int length = ok ? sqlite3_column_int(m_find, 1) : 0;
        sqlite3_reset(m_find);
        sqlite3_clear_bindings(m_find);
        sqlite3_blob* blob = nullptr;
        ok = ok && sqlite3_blob_open(m_direct, "main", "as_resource_blob", "data", oid, 0, &blob) == SQLITE_OK &&
            sqlite3_blob_read(blob, buffer, length, 0) == SQLITE_OK;
        sqlite3_blob_close(blob);
        if (oidFound)
            *oidFound = oid;
        return ok && length == m_size;
    }
    // What an expert writes to read a small file by its name: the name split in place
    // at its last '/', and one prepared statement that finds the folder, the file's
    // complete row of the highest revision and its blob in one step, the row's
    // figures that a handle of the store tells (its key, revision, size and the bytes
    // written) taken, the blob's bytes copied straight out of the result row. No blob
    // handle is opened.
    bool readExpertly(std::size_t n, char* buffer)
    {
        const TWString& whole = name(n);
        const std::size_t slash = whole.rfind('/');
        sqlite3_bind_text(m_expert, 1, whole.data(), static_cast<int>(slash + 1), SQLITE_STATIC);
        sqlite3_bind_text(m_expert, 2, whole.data() + slash + 1, static_cast<int>(whole.size() - slash - 1),
                          SQLITE_STATIC);
        sqlite3_bind_int64(m_expert, 3, 1);
        bool ok = sqlite3_step(m_expert) == SQLITE_ROW;
        if (ok) {
            const ExpertRow row{sqlite3_column_int64(m_expert, 0), sqlite3_column_int64(m_expert, 1),
                                sqlite3_column_int64(m_expert, 2), sqlite3_column_int64(m_expert, 3),
                                sqlite3_column_type(m_expert, 4) == SQLITE_NULL ? -1
                                                                                : sqlite3_column_int64(m_expert, 4)};
            benchmark::DoNotOptimize(row);
            ok = row.size == m_size && sqlite3_column_bytes(m_expert, 5) == m_size;
            if (ok)
                std::memcpy(buffer, sqlite3_column_blob(m_expert, 5), static_cast<std::size_t>(m_size));
        }
        sqlite3_reset(m_expert);
        return ok;
    }
    // Less work than any reader by name can do: the n-th file's row and its blob read
    // by their keys, known beforehand, in one statement. The cost of touching a row and
    // a blob among many, below which no lookup by name goes.
    bool readByKey(std::size_t n, char* buffer)
    {
        sqlite3_bind_int64(m_byKey, 1, m_oids[n % m_oids.size()]);
        bool ok = sqlite3_step(m_byKey) == SQLITE_ROW && sqlite3_column_bytes(m_byKey, 3) == m_size;
        if (ok)
            std::memcpy(buffer, sqlite3_column_blob(m_byKey, 3), static_cast<std::size_t>(m_size));
        sqlite3_reset(m_byKey);
        return ok;
    }

    int size() const { return m_size; }
    // The next file of the seeded order. Every run and repetition goes on where the
    // last one stopped, so that the reads spread over the whole set rather than its
    // first files each time.
    std::size_t next() { return m_next++; }
    // The n-th name of the seeded order, whole ("TW/lesson3/part312.bin") and split.
    const TWString& name(std::size_t n) const { return m_names[n % m_names.size()]; }
    // The same name as the reference a reader of the program holds when it opens the
    // file, made beforehand as the expert's names are. A search path's open writes the
    // revision and size found back into it: revision 1, what it asks for.
    FileRef& ref(std::size_t n) { return m_refs[n % m_refs.size()]; }
    const TWString& folder(std::size_t n) const { return m_folders[n % m_folders.size()]; }
    const TWString& file(std::size_t n) const { return m_files[n % m_files.size()]; }
    // The search path that holds the store alone.
    const TWString& path() const { return m_path; }

private:
    static void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    static sqlite3_stmt* prepare(sqlite3* db, const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return st;
    }
    static void stepOnce(sqlite3_stmt* st)
    {
        if (sqlite3_step(st) != SQLITE_DONE)
            throw std::runtime_error("insert failed");
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

    int m_size;
    std::string m_dir;
    CountedPointer<ASSQLite> m_store;
    std::vector<int> m_order;
    std::vector<TWString> m_names;
    std::vector<FileRef> m_refs;
    std::vector<TWString> m_folders;
    std::vector<TWString> m_files;
    TWString m_path;
    sqlite3* m_direct = nullptr;
    sqlite3_stmt* m_find = nullptr;
    sqlite3_stmt* m_byKey = nullptr;
    sqlite3_stmt* m_expert = nullptr;
    std::vector<std::int64_t> m_oids; // in the seeded order
    std::size_t m_next = 0;
};

SmallFiles& smallFiles(int count, int size)
{
    static auto* const made = new std::map<std::pair<int, int>, std::unique_ptr<SmallFiles>>;
    auto& slot = (*made)[{count, size}];
    if (!slot) {
        // One set at a time keeps the disk use to the largest one.
        made->clear();
        (*made)[{count, size}] = std::make_unique<SmallFiles>(count, size);
        // Registered once the first set has made the database registry, so the sets
        // go at exit before it does.
        static const int atExit = std::atexit([] { made->clear(); });
        (void)atExit;
        return *(*made)[{count, size}];
    }
    return *slot;
}

// Arguments: the file size, the number of files. Each iteration reads the next file of
// the seeded order whole with read(files, n, buffer).
//
// With a baseline, the row also shows `paired`: after every block of reads the
// baseline reads as many files, the next ones of the order (others than the block's,
// as cold as they were), outside the timing; both blocks are timed by the clock, and
// the counter is the median of the blocks' speed ratios, both sides having met the
// same load.
constexpr int kPairedBlock = 64;
using ReadFile = bool (*)(SmallFiles&, std::size_t, char*);

void readSmallFiles(benchmark::State& state, const char* failure, ReadFile read, ReadFile baseline = nullptr,
                    const char* paired = nullptr)
{
    using Clock = std::chrono::steady_clock;
    SmallFiles& files = smallFiles(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
    std::vector<char> buffer(static_cast<std::size_t>(files.size()));
    std::vector<double> ratios;
    int inBlock = 0;
    auto blockStart = Clock::now();
    for (auto _ : state) {
        if (!read(files, files.next(), buffer.data())) {
            state.SkipWithError(failure);
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        if (!baseline || ++inBlock < kPairedBlock)
            continue;
        const auto blockEnd = Clock::now();
        state.PauseTiming();
        const auto baselineStart = Clock::now();
        bool ok = true;
        for (int k = 0; k < kPairedBlock; ++k)
            ok = baseline(files, files.next(), buffer.data()) && ok;
        const std::chrono::duration<double> other = Clock::now() - baselineStart, own = blockEnd - blockStart;
        if (!ok) {
            state.SkipWithError("the baseline failed to read a small file");
            break;
        }
        if (own.count() > 0)
            ratios.push_back(other / own);
        state.ResumeTiming();
        inBlock = 0;
        blockStart = Clock::now();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * files.size());
    if (paired)
        TW::BenchRatios::setPairedMedian(state, paired, ratios);
}

bool readThroughStore(SmallFiles& files, std::size_t n, char* buffer)
{
    return files.readThroughStore(n, buffer);
}

bool readExpertly(SmallFiles& files, std::size_t n, char* buffer)
{
    return files.readExpertly(n, buffer);
}

void BM_SmallFileOpenReadStore(benchmark::State& state)
{
    readSmallFiles(state, "cannot read a small file through the store", readThroughStore, readExpertly,
                   "store/expert paired");
    // The goal for files of 16 KB.
    if (state.range(0) == 16384)
        state.counters["goal_min"] = 0.9;
}

// Through the search path, as the program's readers open files.
void BM_SmallFileOpenReadChain(benchmark::State& state)
{
    readSmallFiles(state, "cannot read a small file through the search path",
                   [](SmallFiles& files, std::size_t n, char* buffer) {
                       auto handle = AssetStore::open(files.ref(n), files.path(), true);
                       return handle && handle->FileSeekRead(buffer, files.size(), 0) == files.size();
                   });
}

void BM_SmallFileRowsByKeyLessWorkFloor(benchmark::State& state)
{
    readSmallFiles(state, "cannot read a small file's rows by key",
                   [](SmallFiles& files, std::size_t n, char* buffer) { return files.readByKey(n, buffer); });
}

// The baseline the store is judged by.
void BM_SmallFileExpertStatement(benchmark::State& state)
{
    readSmallFiles(state, "cannot read a small file in one statement", readExpertly);
}

void BM_SmallFileOpenReadDirect(benchmark::State& state)
{
    readSmallFiles(state, "cannot read a small file directly",
                   [](SmallFiles& files, std::size_t n, char* buffer) { return files.readDirectly(n, buffer); });
}

constexpr long kSmallSizes[] = {2048L, 16384L};
constexpr long kSmallCounts[] = {100L, 1000L, 10000L, 100000L};

// The ways over the same set, side by side (the direct one first), for each size and count.
const bool registered = [] {
    for (long size : kSmallSizes)
        for (long count : kSmallCounts) {
            using Body = void (*)(benchmark::State&);
            for (auto [name, body] :
                 {std::pair<const char*, Body>{"BM_SmallFileExpertStatement", BM_SmallFileExpertStatement},
                  std::pair<const char*, Body>{"BM_SmallFileOpenReadDirect", BM_SmallFileOpenReadDirect},
                  std::pair<const char*, Body>{"BM_SmallFileOpenReadStore", BM_SmallFileOpenReadStore},
                  std::pair<const char*, Body>{"BM_SmallFileOpenReadChain", BM_SmallFileOpenReadChain},
                  std::pair<const char*, Body>{"BM_SmallFileRowsByKeyLessWorkFloor",
                                               BM_SmallFileRowsByKeyLessWorkFloor}})
                benchmark::RegisterBenchmark(name, body)
                    ->Args({size, count})
                    ->ArgNames({"bytes", "files"})
                    ->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

} // namespace

namespace {

std::vector<TW::BenchRatios::Ratio> smallFileRatios()
{
    using TW::BenchRatios::Ratio;
    std::vector<Ratio> out;
    for (long size : kSmallSizes)
        for (long count : kSmallCounts) {
            const auto args = [size](long files) {
                return "/bytes:" + std::to_string(size) + "/files:" + std::to_string(files);
            };
            for (const char* way : {"BM_SmallFileOpenReadStore", "BM_SmallFileOpenReadChain"}) {
                out.push_back({"store/expert", way + args(count), "BM_SmallFileExpertStatement" + args(count)});
                out.push_back({"store/direct", way + args(count), "BM_SmallFileOpenReadDirect" + args(count)});
            }
            if (count > 1000)
                for (const char* way :
                     {"BM_SmallFileExpertStatement", "BM_SmallFileOpenReadDirect", "BM_SmallFileOpenReadStore",
                      "BM_SmallFileOpenReadChain", "BM_SmallFileRowsByKeyLessWorkFloor"})
                    out.push_back({"per file/1k", way + args(count), way + args(1000), Ratio::Growth});
        }
    return out;
}

} // namespace

TW_BENCH_RATIO_LIST(smallFileRatios())
