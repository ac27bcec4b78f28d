// 64 files of 1 MiB and one of 64 MiB fetched from one busybox httpd on 127.0.0.1:
// through the HTTP store (two parallel requests, as it is configured by default) into
// a file-system store, beside curl's command line doing the same with two parallel
// transfers into files. Items are bytes.
#include "BenchRatios.h"
#include "assets/ASFileSystem.h"
#include "assets/AssetGroup.h"
#include "distribution/ASHttp.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Two benchmarks share one fixture, which writes the files under a temporary folder, starts the
// server as a child process and waits until it accepts connections. Each pass empties its own
// output folder with the clock paused, then fetches the fixture's whole list of names. The curl
// row does this in a child process and waits for its exit code; the store row does it in this
// process through preLoad. Both count the same number of bytes, so their rates can be compared.
extern char** environ;

using namespace TW;

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 64;
constexpr std::uint32_t kSmallBytes = 1u << 20;
constexpr std::uint32_t kBigBytes = 64u << 20;
// 64 x 1,048,576 + 67,108,864 = 134,217,728 bytes for a pass, half of it in the big file.
constexpr std::int64_t kAllBytes = std::int64_t(kSmallFiles) * kSmallBytes + kBigBytes;

// The program is looked up on PATH. The caller owns the returned pid and has to pass it to
// exitCode, or the ended child stays a zombie.
pid_t spawn(std::vector<std::string> args)
{
    // These pointers lead into the strings of args, the function's own copy, which must not change
    // before the spawn call.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Blocks until the child ends. A child killed by a signal gives -1, so it never passes for a
// success.
int exitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port in the address is left at zero, so bind lets the kernel choose one and getsockname
// reads it back.
std::uint16_t unusedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

bool listening(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return up;
}

// The served folder and busybox httpd over it, made once.
struct HttpBench {
    HttpBench() : folder("tw-http-bench-")
    {
        std::string piece(kSmallBytes, '\0');
        // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2 gives
        // 0x3C.
        for (std::uint32_t i = 0; i < kSmallBytes; ++i)
            piece[i] = static_cast<char>(i * 2654435761u >> 24);
        for (int i = 0; i < kSmallFiles; ++i)
            put("f" + std::to_string(i) + ".bin", [&](std::ofstream& out) { out.write(piece.data(), kSmallBytes); });
        put("big.bin", [&](std::ofstream& out) {
            for (std::uint32_t at = 0; at < kBigBytes; at += kSmallBytes)
                out.write(piece.data(), kSmallBytes);
        });
        port = unusedPort();
        // The pid kept is that of timeout, which ends the server after 900 seconds even if the
        // destructor never runs; -f keeps httpd in the foreground, under timeout.
        server = spawn({"timeout", "-s", "KILL", "900", "busybox", "httpd", "-f", "-p",
                        "127.0.0.1:" + std::to_string(port), "-h", folder / "www"});
        // Up to 1,000 tries 10 ms apart, so about ten seconds at the longest.
        for (int i = 0; i < 1000 && !listening(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!listening(port))
            throw std::runtime_error("busybox httpd did not listen");
    }
    ~HttpBench()
    {
        ::kill(server, SIGTERM);
        // Waits for the child before the members, the served folder among them, are destroyed.
        exitCode(server);
    }
    HttpBench(const HttpBench&) = delete;
    HttpBench& operator=(const HttpBench&) = delete;

    template <class Write>
    void put(const std::string& name, Write write)
    {
        // Each file is a folder holding "1.ver": f0.bin is served as /c/Main/f0.bin/1.ver and
        // listed as Main\f0.bin.
        const fs::path path = fs::path(folder / "www/c/Main") / name / "1.ver";
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        write(out);
        names.push_back("Main\\" + name);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/c"; }

    TWTest::TempFolder folder;
    std::vector<std::string> names;
    std::uint16_t port = 0;
    pid_t server = -1;
};

HttpBench& bench()
{
    // Built by whichever benchmark asks first, before its timed loop, and destroyed at exit.
    static HttpBench b;
    return b;
}

void BM_Curl(benchmark::State& state)
{
    HttpBench& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string out = b.folder / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"curl", "-s", "--parallel", "--parallel-max", "2"};
        for (std::size_t i = 0; i < b.names.size(); ++i) {
            std::string path = b.names[i];
            std::replace(path.begin(), path.end(), '\\', '/');
            // Each -o goes with the URL after it; outputs are named by index, so the first file
            // lands in "0".
            args.insert(args.end(), {"-o", out + "/" + std::to_string(i), b.base() + "/" + path + "/1.ver"});
        }
        state.ResumeTiming();
        if (exitCode(spawn(args)) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kAllBytes);
    state.SetItemsProcessed(state.iterations() * kAllBytes);
}

void BM_HttpStore(benchmark::State& state)
{
    HttpBench& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string into = b.folder / "store";
        fs::remove_all(into);
        const auto local = makeCounted<ASFileSystem>(TWString(into), 1000);
        const auto http = makeCounted<ASHttp>(CountedPointer<LocalStore>(local), TWString(b.base()));
        // Filled anew for each pass, because an empty group after preLoad is what counts as
        // complete.
        auto group = makeCounted<AssetGroup>();
        for (const std::string& name : b.names)
            group->addFile(FileRef(name, 1, 0));
        state.ResumeTiming();
        http->preLoad(*group);
        if (!group->files().empty())
            state.SkipWithError("files were left");
    }
    state.SetBytesProcessed(state.iterations() * kAllBytes);
    state.SetItemsProcessed(state.iterations() * kAllBytes);
}

} // namespace

// One iteration is one full fetch, repeated five times. Wall time is used because curl's work runs
// in another process, outside this one's processor time.
BENCHMARK(BM_Curl)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpStore)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

TW_BENCH_RATIOS({"store/curl", "BM_HttpStore", "BM_Curl"})
