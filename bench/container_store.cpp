// Reading assets through the container store (open by name, read every byte through
// the handle in pieces) beside reading the same bytes from plain files as a reader with
// a buffer does (pread in blocks of 64 KiB, handing out the pieces from the block, and
// a piece of 64 KiB or more read straight into it), and through the file-system store
// over those plain files. Not judged: no goal. Each size holds 8 MiB of files (at
// least two), 64 to a folder. "store/pread": a store's speed as a share of the
// buffered reads', from the rows' medians; "store/pread paired": the median over the
// row's iterations of the same ratio, each iteration timing a pass through the store
// and then a pass of the buffered reads over the same files, so that both meet the
// same load.
#include "assets/ASContainer.h"
#include "assets/ASFileSystem.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace TW;

namespace {

constexpr std::size_t kTotal = 8u << 20;

std::string bytesFor(std::size_t file, std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + file * 7) % 251);
    return s;
}

// One folder with a container and plain copies of the same files, per file size.
class Fixture {
public:
    explicit Fixture(std::size_t size) : m_size(size), m_count(std::max<std::size_t>(2, kTotal / size))
    {
        char pattern[] = "/tmp/tw-bench-container-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        m_dir = pattern;
        m_container = makeCounted<ASContainer>(m_dir + "/store");
        m_files = makeCounted<ASFileSystem>(m_dir + "/plain", 1000);
        for (std::size_t f = 0; f < m_count; ++f) {
            const std::string bytes = bytesFor(f, size);
            // The plain copies are the file-system store's files.
            for (LocalStore* store : {static_cast<LocalStore*>(m_container.get()), static_cast<LocalStore*>(m_files.get())}) {
                const auto handle = store->create(FileRef(name(f), 1, static_cast<std::int32_t>(size)));
                if (!handle || handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(size), 0) !=
                                   static_cast<std::int32_t>(size))
                    std::abort();
            }
        }
        m_container->flushCache(8 | 4);
    }
    ~Fixture()
    {
        m_container.reset();
        m_files.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // 64 files a folder, as content packages spread them.
    static TWString name(std::size_t f)
    {
        return "assets/set" + std::to_string(f / 64) + "/file" + std::to_string(f) + ".dat";
    }
    std::string plainPath(std::size_t f) const { return m_dir + "/plain/" + name(f); }

    std::size_t m_size;
    std::size_t m_count;
    std::string m_dir;
    CountedPointer<ASContainer> m_container;
    CountedPointer<ASFileSystem> m_files;
};

Fixture& fixture(std::size_t size)
{
    static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[size];
    if (!slot)
        slot = std::make_unique<Fixture>(size);
    return *slot;
}

// Reads every file of the fixture through the store; the bytes read.
std::size_t readThroughStore(StoreBackend& store, Fixture& f, std::vector<char>& buffer)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < f.m_count; ++i) {
        const auto handle = store.open(FileRef(Fixture::name(i), 1), StoreBackend::CompleteOnly);
        if (!handle)
            std::abort();
        for (std::uint32_t at = 0; at < handle->size();) {
            const std::int32_t n = handle->FileSeekRead(buffer.data(), static_cast<std::int32_t>(buffer.size()), at);
            if (n <= 0)
                std::abort();
            at += static_cast<std::uint32_t>(n);
            total += static_cast<std::size_t>(n);
        }
    }
    return total;
}

// The baseline: each file opened and read whole as a buffered reader hands it out in
// pieces: pread in blocks of 64 KiB, each piece copied out of the block; a piece of the
// block's size or more is read with pread straight into the caller's memory, as such a
// reader does with a request its buffer cannot improve on. The bytes read.
constexpr std::size_t kBlock = 64u << 10;

std::size_t readBuffered(Fixture& f, std::vector<char>& piece, std::vector<char>& block)
{
    const bool direct = piece.size() >= block.size();
    std::size_t total = 0;
    for (std::size_t i = 0; i < f.m_count; ++i) {
        const int fd = ::open(f.plainPath(i).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            std::abort();
        off_t at = 0;
        if (direct) {
            for (ssize_t n; (n = ::pread(fd, piece.data(), piece.size(), at)) > 0; at += n)
                benchmark::DoNotOptimize(piece.data());
        } else {
            for (ssize_t n; (n = ::pread(fd, block.data(), block.size(), at)) > 0; at += n)
                for (ssize_t from = 0; from < n; from += static_cast<ssize_t>(piece.size())) {
                    const auto length = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(n - from));
                    std::memcpy(piece.data(), block.data() + from, length);
                    benchmark::DoNotOptimize(piece.data());
                }
        }
        ::close(fd);
        total += static_cast<std::size_t>(at);
    }
    return total;
}

using Clock = std::chrono::steady_clock;

// Arguments: the file size, the piece size.
void storeRead(benchmark::State& state, bool container)
{
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    StoreBackend& store = container ? static_cast<StoreBackend&>(*f.m_container) : *f.m_files;
    std::vector<char> buffer(static_cast<std::size_t>(state.range(1)));
    std::vector<char> block(kBlock);
    std::vector<double> paired;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(readThroughStore(store, f, buffer));
        const auto between = Clock::now();
        state.PauseTiming();
        benchmark::DoNotOptimize(readBuffered(f, buffer, block));
        const std::chrono::duration<double> own = between - start, baseline = Clock::now() - between;
        if (own.count() > 0)
            paired.push_back(baseline / own);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.m_count * f.m_size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.m_count));
    TW::BenchRatios::setPairedMedian(state, "store/pread paired", paired);
}

void BM_ContainerStoreRead(benchmark::State& state)
{
    storeRead(state, true);
}

void BM_FileSystemStoreRead(benchmark::State& state)
{
    storeRead(state, false);
}

void BM_PlainFileBufferedPread(benchmark::State& state)
{
    Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::vector<char> piece(static_cast<std::size_t>(state.range(1)));
    std::vector<char> block(kBlock);
    for (auto _ : state)
        benchmark::DoNotOptimize(readBuffered(f, piece, block));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.m_count * f.m_size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.m_count));
}

// File sizes and piece sizes, each piece no larger than its file.
std::vector<std::pair<long, long>> sizePairs()
{
    std::vector<std::pair<long, long>> out;
    for (long size : {4L << 10, 64L << 10, 1L << 20, 10L << 20})
        for (long piece : {4L << 10, 64L << 10})
            if (piece <= size)
                out.emplace_back(size, piece);
    return out;
}

// The ways over the same files side by side, the baseline first, so that a change in
// the machine's load between them weighs little in their ratio.
const bool registered = [] {
    using Body = void (*)(benchmark::State&);
    for (const auto& [size, piece] : sizePairs())
        for (auto [name, body] : {std::pair<const char*, Body>{"BM_PlainFileBufferedPread", BM_PlainFileBufferedPread},
                                  std::pair<const char*, Body>{"BM_ContainerStoreRead", BM_ContainerStoreRead},
                                  std::pair<const char*, Body>{"BM_FileSystemStoreRead", BM_FileSystemStoreRead}})
            benchmark::RegisterBenchmark(name, body)->ArgNames({"file", "piece"})->Args({size, piece});
    return true;
}();

} // namespace

namespace {

std::vector<TW::BenchRatios::Ratio> storeRatios()
{
    std::vector<TW::BenchRatios::Ratio> out;
    for (const auto& [size, piece] : sizePairs()) {
        const std::string args = "/file:" + std::to_string(size) + "/piece:" + std::to_string(piece);
        for (const char* store : {"BM_ContainerStoreRead", "BM_FileSystemStoreRead"})
            out.push_back({"store/pread", store + args, "BM_PlainFileBufferedPread" + args});
    }
    return out;
}

} // namespace

TW_BENCH_RATIO_LIST(storeRatios())
