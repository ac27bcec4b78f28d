// One 100 MiB file pulled in 65536-byte pages from a file-system store through the
// download servant over a loopback connection into memory, beside a plain TCP copy of
// the same file's bytes (read from disk in 64 KiB pieces, written in 64 KiB sends).
// Items are bytes.
#include "BenchRatios.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetStore.h"
#include "distribution/Download.h"
#include "distribution/DownloadClient.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

constexpr std::uint32_t kFileBytes = 100u << 20;
constexpr std::uint32_t kPiece = 64u << 10;

// The store, the served file and the servant on a loopback listener, made once.
struct DownloadBench {
    DownloadBench() : folder("tw-download-bench-")
    {
        store = makeCounted<ASFileSystem>(TWString(folder / "store"), 100);
        const FileRef ref("Main\\big.bin", 2, static_cast<std::int32_t>(kFileBytes));
        auto handle = store->create(ref);
        std::vector<char> piece(kPiece);
        for (std::uint32_t at = 0; handle && at < kFileBytes; at += kPiece) {
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((at + i) * 2654435761u >> 24);
            if (handle->FileSeekWrite(piece.data(), static_cast<std::int32_t>(kPiece), at) !=
                static_cast<std::int32_t>(kPiece))
                throw std::runtime_error("cannot write the file");
        }
        handle->MarkEOF();
        store->done(ref);
        handle.reset();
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

    TWTest::TempFolder folder;
    CountedPointer<ASFileSystem> store;
    std::uint16_t port = 0;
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

void BM_PlainCopy(benchmark::State& state)
{
    const std::string path = bench().path();
    std::vector<std::uint8_t> memory(kFileBytes);
    for (auto _ : state) {
        int served = -1;
        const int client = plainLoopbackPair(served);
        std::thread sender([&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<char> piece(kPiece);
            for (std::uint32_t at = 0; fd >= 0 && at < kFileBytes; at += kPiece) {
                const ssize_t n = ::pread(fd, piece.data(), kPiece, at);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t sent = ::send(served, piece.data() + done, static_cast<std::size_t>(n - done),
                                                MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    done += sent;
                }
            }
            ::close(fd);
            ::shutdown(served, SHUT_WR);
        });
        std::size_t got = 0;
        for (ssize_t n = 1; n > 0 && got < memory.size(); got += static_cast<std::size_t>(std::max<ssize_t>(n, 0)))
            n = ::recv(client, memory.data() + got, memory.size() - got, 0);
        sender.join();
        ::close(client);
        ::close(served);
        if (got != kFileBytes)
            state.SkipWithError("the copy stopped short");
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

void BM_Pull(benchmark::State& state)
{
    DownloadBench& b = bench();
    std::vector<std::uint8_t> memory(kFileBytes);
    for (auto _ : state) {
        DownloadClient client("Download", 65536);
        client.setEndpoint(Endpoint("127.0.0.1", b.port));
        FileDataList page;
        std::size_t got = 0;
        auto take = [&] {
            for (const FileData& d : page) {
                if (static_cast<std::size_t>(d.offset) + d.data.size() <= memory.size())
                    std::copy(d.data.begin(), d.data.end(), memory.begin() + d.offset);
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
        if (got != kFileBytes)
            state.SkipWithError("the pull stopped short");
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

} // namespace

BENCHMARK(BM_PlainCopy)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pull)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

TW_BENCH_RATIOS({"pull/plain", "BM_Pull", "BM_PlainCopy"})
