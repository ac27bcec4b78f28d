// One small request ("Echo"/"echo" with a long and a 32-byte string) invoked with
// wait over one loopback connection to the program's own server, serving a thread
// per connection (free) and through the pool the socket monitor wakes (pooled),
// beside a plain blocking send/recv echo of the same request and reply bytes over a
// loopback TCP pair. Items are round trips. Counters: "free/plain" and "pooled/plain"
// (speed as a share of the echo's, from the rows' medians), the same "paired" (from
// blocks of the program's round trips alternating with blocks of the echo's in one
// row, which a machine whose load changes from second to second still measures
// fairly), and the whole process's processor time and context switches per round trip.
// Pooled is judged: "goal_min" and "goal_per_s" beside it (paired ratio, round trips a second).
#include "BenchRatios.h"
#include "ProcessCost.h"
#include "SocketIo.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

const std::string kPayload(32, 'p');

void fillEcho(Request& r)
{
    r << std::int32_t(258) << kPayload;
}

// A listening socket on 127.0.0.1 and its port.
int listenLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    return fd;
}

// The plain echo: the same bytes (reply flag cleared, as the server's reply) echoed by
// a thread doing blocking receives and sends, to a client doing the same.
class PlainEcho {
public:
    PlainEcho()
    {
        Request r("Echo", "echo");
        fillEcho(r);
        r.finalize(true);
        m_request = r.buffer();
        m_reply = m_request;
        m_reply[3] = 0;
        m_answer.resize(m_reply.size());
        int port = 0;
        m_listener = listenLoopback(port);
        m_client = BenchSocket::connectLoopback(port);
        m_served = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int on = 1;
        ::setsockopt(m_served, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_echo = std::thread([this] {
            std::vector<std::uint8_t> in(m_request.size());
            while (BenchSocket::recvAll(m_served, in.data(), in.size()) &&
                   BenchSocket::sendAll(m_served, m_reply.data(), m_reply.size())) { }
        });
    }
    PlainEcho(const PlainEcho&) = delete;
    PlainEcho& operator=(const PlainEcho&) = delete;
    ~PlainEcho()
    {
        ::shutdown(m_client, SHUT_RDWR);
        m_echo.join();
        ::close(m_client);
        ::close(m_served);
        ::close(m_listener);
    }

    bool roundTrip()
    {
        return BenchSocket::sendAll(m_client, m_request.data(), m_request.size()) &&
            BenchSocket::recvAll(m_client, m_answer.data(), m_answer.size());
    }

private:
    std::vector<std::uint8_t> m_request;
    std::vector<std::uint8_t> m_reply;
    std::vector<std::uint8_t> m_answer;
    int m_listener = -1;
    int m_client = -1;
    int m_served = -1;
    std::thread m_echo;
};

// The baseline.
void BM_PlainEcho(benchmark::State& state)
{
    PlainEcho echo;
    const BenchCost::ProcessCost cost;
    for (auto _ : state) {
        if (!echo.roundTrip())
            state.SkipWithError("the echo failed");
    }
    cost.report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

// Round trips paired with the plain echo's: after every block of them, as many plain
// round trips run outside the timing, each block timed by the clock; the median of the
// blocks' speed ratios is the paired figure, both sides having met the same load.
constexpr int kPairedBlock = 64;

// The program's server: a manager in the mode, "Echo", and an accept loop handing
// sockets to it. Arg 0: free mode; 1: pooled (4 threads).
void BM_RoundTrip(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool pooled = state.range(0) != 0;
    NetApp::setMaxThreads(pooled ? 4 : -1);
    auto manager = std::make_unique<ConnectionManager>();
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
    int port = 0;
    const int listener = listenLoopback(port);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread acceptor([&] {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                manager->addConnection(makeCounted<Connection>(ISocket(fd), true, Endpoint(), Endpoint()), true);
        }
    });
    auto connection = makeCounted<Connection>(Endpoint("127.0.0.1", static_cast<std::uint16_t>(port)), 10);
    PlainEcho echo;
    std::vector<double> paired;
    int inBlock = 0;
    auto blockStart = Clock::now();
    BenchCost::ProcessCost cost;
    for (auto _ : state) {
        Request r("Echo", "echo", RequestConnectionPtr(connection));
        fillEcho(r);
        r.invoke(true, true);
        benchmark::DoNotOptimize(r.data());
        if (++inBlock < kPairedBlock)
            continue;
        const auto blockEnd = Clock::now();
        state.PauseTiming();
        cost.pause();
        const auto plainStart = Clock::now();
        for (int k = 0; k < kPairedBlock; ++k) {
            if (!echo.roundTrip())
                state.SkipWithError("the echo failed");
        }
        const auto plainEnd = Clock::now();
        cost.resume();
        const std::chrono::duration<double> plain = plainEnd - plainStart, own = blockEnd - blockStart;
        if (own.count() > 0)
            paired.push_back(plain / own);
        state.ResumeTiming();
        inBlock = 0;
        blockStart = Clock::now();
    }
    cost.report(state, static_cast<double>(state.iterations()));
    TW::BenchRatios::setPairedMedian(state, pooled ? "pooled/plain paired" : "free/plain paired", paired);
    if (pooled) {
        // Judged: half the echo's speed at least, and 20,000 round trips a second.
        state.counters["goal_min"] = 0.5;
        state.counters["goal_per_s"] = 20000;
    }
    connection->disconnect();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop, &one, sizeof one);
    acceptor.join();
    ::close(stop);
    ::close(listener);
    manager.reset();
    ConnectionManager::clearInterfaces();
    NetApp::setMaxThreads(-1);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PlainEcho)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->UseRealTime();

TW_BENCH_RATIOS({"free/plain", "BM_RoundTrip/0", "BM_PlainEcho"}, {"pooled/plain", "BM_RoundTrip/1", "BM_PlainEcho"})
