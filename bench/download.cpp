// One 100 MiB file pulled in 65536-byte pages from a file-system store through the
// download servant over a loopback connection into memory, beside a plain TCP copy of
// the same file's bytes: a sender thread that lives as long as the servant's threads
// do reads the file in 64 KiB pieces (the page size the pull asks for) and sends each
// whole; the receiver takes whatever has come straight into the same memory the pull
// fills. That memory is made and touched once, before any timing, so that neither side
// pays for 100 MiB of fresh pages. Items are bytes.
//
// "pull/plain": the pull's speed as a share of the copy's, from the rows' medians.
// "pull/plain paired", judged: BM_PullPaired times a copy and a pull one right after
// the other in each iteration (the row's time is the pull's) and shows the median of
// their speed ratios, both having met the same load. On a loaded machine each side
// waits for a processor at every hand-off between its threads, and a row alone then
// measures the load more than the transfer. "goal_min": the least it is judged to reach.
//
// Pushes beside pulls of the same bytes, in pages of 64 KiB:
//   - BM_Pull4MiB / BM_Push4MiB: a 4 MiB file pulled and pushed into the same memory. A
//     push runs in rounds as tw-fetch runs them: a round carries the server's budget of
//     pages (the reply's and two pushed ones at this page size), the next resumes where
//     it stopped, and a round's waiter gives up after 2 s without a page, as tw-fetch's
//     does. "push/pull": the push's speed as a share of the pull's.
//   - BM_PullExit / BM_PushExit: tw-fetch started by exec for a file of one page and one
//     pushed page (100,000 bytes), from just before the exec to its exit with 0 and the
//     file whole. "push exit/pull exit": the push's time over the pull's; a process must
//     not wait for anything once its file is whole.
#include "distribution/Download.h"
#include "BenchRatios.h"
#include "ExecTime.h"
#include "SocketIo.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "distribution/DownloadClient.h"
#include "distribution/PushDownload.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

constexpr std::uint32_t kFileBytes = 100u << 20;
constexpr std::uint32_t kPiece = 64u << 10;
constexpr std::uint32_t kPushedBytes = 4u << 20;
constexpr std::uint32_t kOnePageBytes = 100000;
// Seconds without a pushed page before a round is given up, and the rounds at most.
constexpr std::int32_t kPushSilence = 2;
constexpr int kPushRounds = 1000;

// The store, the served files and the servant on a loopback listener, made once.
struct DownloadBench {
    DownloadBench() : folder("tw-download-bench-")
    {
        store = makeCounted<ASFileSystem>(TWString(folder / "store"), 100);
        put("Main\\big.bin", kFileBytes);
        put("Main\\push.bin", kPushedBytes);
        put("Main\\one.bin", kOnePageBytes);
        AssetStore::addStoreToPath(CountedPointer<StoreBackend>(store), AssetStore::DefaultPath);
        if (!NetApp::realInit())
            throw std::runtime_error("no network layer");
        ConnectionManager::registerInterface(makeCounted<Download_i>("Download", "127.0.0.0/8", ""));
        ISocket socket;
        Endpoint bound;
        if (!socket.create(ISocket::KindTcp, false) || !socket.bind(Endpoint("127.0.0.1", 0)) ||
            !socket.listen(-1) || !socket.getLocalEndpoint(bound))
            throw std::runtime_error("cannot listen");
        port = bound.port();
        NetApp::connMgr().addListener(bound, socket, TWString(), false, true, nullptr);
    }
    ~DownloadBench()
    {
        ConnectionManager::clearInterfaces();
        NetApp::shutdown();
        AssetStore::deinitialize();
        store.reset();
    }
    DownloadBench(const DownloadBench&) = delete;
    DownloadBench& operator=(const DownloadBench&) = delete;
    std::string path() const { return folder / "store/Main/big.bin"; }
    void put(const TWString& name, std::uint32_t size)
    {
        const FileRef ref(name, 2, static_cast<std::int32_t>(size));
        auto handle = store->create(ref);
        std::vector<char> piece(kPiece);
        for (std::uint32_t at = 0; handle && at < size; at += kPiece) {
            const std::uint32_t n = std::min(kPiece, size - at);
            for (std::size_t i = 0; i < n; ++i)
                piece[i] = static_cast<char>((at + i) * 2654435761u >> 24);
            if (handle->FileSeekWrite(piece.data(), static_cast<std::int32_t>(n), at) != static_cast<std::int32_t>(n))
                throw std::runtime_error("cannot write the file");
        }
        handle->MarkEOF();
        store->done(ref);
    }

    TWTest::TempFolder folder;
    CountedPointer<ASFileSystem> store;
    std::uint16_t port = 0;
    // Where both sides put the bytes, touched through once.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kFileBytes, 1);
};

DownloadBench& bench()
{
    static DownloadBench b;
    return b;
}

int plainLoopbackPair(int& served)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return client;
}

// The copy's sending side: a thread made once that sends the file on each socket it
// is handed, then shuts the socket's sending half.
class Sender {
public:
    explicit Sender(std::string path) : m_path(std::move(path)), m_thread([this] { loop(); }) { }
    ~Sender()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void send(int socket)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_socket = socket;
        }
        m_wake.notify_all();
    }
    // Waits until the socket handed last is sent and shut.
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_wake.wait(hold, [this] { return m_socket < 0; });
    }

private:
    void loop()
    {
        std::vector<char> piece(kPiece);
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            m_wake.wait(hold, [this] { return m_stop || m_socket >= 0; });
            if (m_stop)
                return;
            const int served = m_socket;
            hold.unlock();
            const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            for (std::uint32_t at = 0; fd >= 0 && at < kFileBytes; at += kPiece) {
                const ssize_t n = ::pread(fd, piece.data(), kPiece, at);
                if (n <= 0 ||
                    !BenchSocket::sendAll(served, reinterpret_cast<const std::uint8_t*>(piece.data()),
                                          static_cast<std::size_t>(n)))
                    break;
            }
            if (fd >= 0)
                ::close(fd);
            ::shutdown(served, SHUT_WR);
            hold.lock();
            m_socket = -1;
            m_wake.notify_all();
        }
    }

    std::string m_path;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_socket = -1;
    bool m_stop = false;
    std::thread m_thread;
};

Sender& sender()
{
    static Sender s(bench().path());
    return s;
}

// One plain copy into the bench's memory; the bytes that came.
std::size_t plainCopy()
{
    std::vector<std::uint8_t>& memory = bench().memory;
    int served = -1;
    const int client = plainLoopbackPair(served);
    sender().send(served);
    std::size_t got = 0;
    for (ssize_t n; got < memory.size() && (n = ::recv(client, memory.data() + got, memory.size() - got, 0)) > 0;)
        got += static_cast<std::size_t>(n);
    sender().wait();
    ::close(client);
    ::close(served);
    return got;
}

// One pull through the download servant into the bench's memory; the bytes that came.
std::size_t pull()
{
    DownloadBench& b = bench();
    std::vector<std::uint8_t>& memory = b.memory;
    DownloadClient client("Download", 65536);
    client.setEndpoint(Endpoint("127.0.0.1", b.port));
    FileDataList page;
    std::size_t got = 0;
    auto take = [&] {
        for (const FileData& d : page) {
            if (static_cast<std::size_t>(d.offset) + d.data.size() <= memory.size())
                std::memcpy(memory.data() + d.offset, d.data.data(), d.data.size());
            got += d.data.size();
        }
    };
    const std::uint32_t token = client.prepare({{"Main\\big.bin", 2, 0}}, TWString(), 1, false, -1, page);
    take();
    bool more = token != 0;
    while (more) {
        more = client.getNext(token, page);
        take();
    }
    return got;
}

void transferred(benchmark::State& state, std::uint32_t bytes = kFileBytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

// The bytes of a file taken into the bench's memory in order.
struct Taken {
    std::uint32_t bytes = 0;
    void take(const FileDataList& page)
    {
        std::vector<std::uint8_t>& memory = bench().memory;
        for (const FileData& d : page) {
            if (static_cast<std::uint32_t>(d.offset) != bytes || d.offset + d.data.size() > memory.size())
                continue;
            std::memcpy(memory.data() + d.offset, d.data.data(), d.data.size());
            bytes += static_cast<std::uint32_t>(d.data.size());
        }
    }
};

class MemoryPush : public PushDownload {
public:
    explicit MemoryPush(Taken& taken) : PushDownload(kPushSilence), m_taken(taken) {}
    void consume(const FileDataList& page) override { m_taken.take(page); }

private:
    Taken& m_taken;
};

// A pull of the 4 MiB file: the bytes that came.
std::uint32_t pullPushed()
{
    DownloadClient client("Download", kPiece);
    client.setEndpoint(Endpoint("127.0.0.1", bench().port));
    Taken taken;
    FileDataList page;
    const std::uint32_t token = client.prepare({{"Main\\push.bin", 2, 0}}, TWString(), 1, false, -1, page);
    taken.take(page);
    for (bool more = token != 0; more;) {
        more = client.getNext(token, page);
        taken.take(page);
    }
    return taken.bytes;
}

// A push of it in rounds: the bytes that came.
std::uint32_t push()
{
    Taken taken;
    for (int round = 0; round < kPushRounds && taken.bytes < kPushedBytes; ++round) {
        const std::uint32_t before = taken.bytes;
        MemoryPush p(taken);
        if (!p.connectToEndpoint(Endpoint("127.0.0.1", bench().port)))
            break;
        const bool complete = p.pushDownload({{"Main\\push.bin", 2, static_cast<std::int32_t>(taken.bytes)}},
                                             kPiece, TWString(), 1, false, -1);
        if (complete || taken.bytes == before)
            break;
    }
    return taken.bytes;
}

void timeTransfers(benchmark::State& state, std::uint32_t (*transfer)(), const char* shortText)
{
    bench();
    for (auto _ : state) {
        if (transfer() != kPushedBytes)
            state.SkipWithError(shortText);
    }
    transferred(state, kPushedBytes);
}

void BM_Pull4MiB(benchmark::State& state)
{
    timeTransfers(state, pullPushed, "the pull stopped short");
}

void BM_Push4MiB(benchmark::State& state)
{
    timeTransfers(state, push, "the push stopped short");
}

// tw-fetch's time from exec to exit with the file whole, in the mode given.
void timeFetchExits(benchmark::State& state, const char* mode)
{
    const std::string out = bench().folder / (std::string("out") + mode);
    const std::string from = "127.0.0.1:" + std::to_string(bench().port);
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        const double ms = TW::BenchExec::execToExit({TW_FETCH, "--from", from, mode, "--out", out, "Main\\one.bin:2"}, 0);
        std::error_code error;
        if (ms < 0 || std::filesystem::file_size(out + "/Main/one.bin", error) != kOnePageBytes) {
            state.SkipWithError("tw-fetch did not end with the file whole");
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
}

void BM_PullExit(benchmark::State& state)
{
    timeFetchExits(state, "--pull");
}

void BM_PushExit(benchmark::State& state)
{
    timeFetchExits(state, "--push");
}

void BM_PlainCopy(benchmark::State& state)
{
    sender(); // made before the timing starts
    for (auto _ : state) {
        if (plainCopy() != kFileBytes)
            state.SkipWithError("the copy stopped short");
        benchmark::DoNotOptimize(bench().memory.data());
    }
    transferred(state);
}

void BM_Pull(benchmark::State& state)
{
    bench();
    for (auto _ : state) {
        if (pull() != kFileBytes)
            state.SkipWithError("the pull stopped short");
        benchmark::DoNotOptimize(bench().memory.data());
    }
    transferred(state);
}

void BM_PullPaired(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    sender();
    std::vector<double> paired;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t copied = plainCopy();
        const auto between = Clock::now();
        const std::size_t pulled = pull();
        const std::chrono::duration<double> copy = between - start, own = Clock::now() - between;
        if (copied != kFileBytes || pulled != kFileBytes) {
            state.SkipWithError("a transfer stopped short");
            break;
        }
        state.SetIterationTime(own.count());
        paired.push_back(copy / own);
        benchmark::DoNotOptimize(bench().memory.data());
    }
    transferred(state);
    TW::BenchRatios::setPairedMedian(state, "pull/plain paired", paired);
    state.counters["goal_min"] = 0.5;
}

} // namespace

BENCHMARK(BM_PlainCopy)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pull)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullPaired)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Pull4MiB)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push4MiB)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullExit)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushExit)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

TW_BENCH_RATIOS({"pull/plain", "BM_Pull", "BM_PlainCopy"}, {"push/pull", "BM_Push4MiB", "BM_Pull4MiB"},
                {"push exit/pull exit", "BM_PushExit", "BM_PullExit", TW::BenchRatios::Ratio::Growth})
