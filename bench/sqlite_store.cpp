// Reading a 10 MB asset through the SQLite store (in pieces the read cache serves,
// and in large pieces that go straight to the blob), against reading the same blob
// with sqlite3_blob_read on a handle of our own (opened once, or once per piece) and
// against reading a plain file; and many small assets, each opened and read whole,
// where what a handle costs beside its bytes shows.
#include "assets/ASSQLite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

} // namespace
