// 64 loopback connections, each making 1,000 small round trips ("Echo"/"echo" with a
// long and a 32-byte string) one after another on a client thread of its own, against
// three servers: the completion-port listener (a worker per processor, dispatch on a
// pool of as many threads), free mode (a listener thread, a serving thread per
// connection), and, as the baseline, a plain epoll echo of the same bytes with as many
// threads as the listener has workers. The clients are the same raw sockets for all
// three. Items are round trips; one run each. Counters: "overlapped/free" and
// "overlapped/plain" from the rows' medians, the whole process's processor time and
// context switches per round trip, and a paired row whose rounds run a short block
// against each server in turn with the same clients ("... paired": the medians of the
// rounds' ratios, which a machine whose load changes from second to second still
// measures fairly; with each server's processor time and context switches per trip).
// "goal_min" beside them: the least "overlapped/free paired" is judged to reach.
#include "BenchRatios.h"
#include "ProcessCost.h"
#include "SocketIo.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "net/OverlappedListener.h"
#include "net/ServingLimits.h"
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

constexpr int kConnections = 64;
constexpr int kRoundTrips = 1000;

std::vector<std::uint8_t> echoRequestBytes()
{
    Request r("Echo", "echo");
    r << std::int32_t(258) << std::string(32, 'p');
    r.finalize(true);
    return r.buffer();
}

// The total a message header announces (in this machine's order: the clients send in it).
std::uint32_t announcedTotal(const std::uint8_t* header)
{
    std::uint32_t total = 0;
    std::memcpy(&total, header + 4, sizeof total);
    return total;
}

// One connection's round trips on a blocking socket; false when a reply was missing.
bool roundTrips(int fd, const std::vector<std::uint8_t>& request, int count)
{
    std::vector<std::uint8_t> reply(Request::HeaderSize);
    for (int i = 0; i < count; ++i) {
        reply.resize(Request::HeaderSize);
        if (!BenchSocket::sendAll(fd, request.data(), request.size()) ||
            !BenchSocket::recvAll(fd, reply.data(), reply.size()))
            return false;
        const std::uint32_t total = announcedTotal(reply.data());
        if (total < Request::HeaderSize || total > 4096)
            return false;
        reply.resize(total);
        if (!BenchSocket::recvAll(fd, reply.data() + Request::HeaderSize, total - Request::HeaderSize))
            return false;
    }
    return true;
}

// Every connection's round trips on a thread of its own; false when a reply was missing.
bool runClients(int port)
{
    const std::vector<std::uint8_t> request = echoRequestBytes();
    std::atomic<bool> ok{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&] {
            const int fd = BenchSocket::connectLoopback(port);
            if (!roundTrips(fd, request, kRoundTrips))
                ok = false;
            ::close(fd);
        });
    }
    for (std::thread& t : clients)
        t.join();
    return ok.load();
}

// The same clients kept for blocks against one server after another: each opens its
// connection and makes one round trip untimed (so the server has taken it on), then
// all make the block's round trips at once, timed from the start to the last reply.
class ClientCrew {
public:
    ClientCrew() : m_request(echoRequestBytes())
    {
        for (int c = 0; c < kConnections; ++c)
            m_threads.emplace_back([this] { run(); });
    }
    ClientCrew(const ClientCrew&) = delete;
    ClientCrew& operator=(const ClientCrew&) = delete;
    ~ClientCrew()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    // Seconds of the block; negative when a round trip failed.
    double runBlock(int port, int trips)
    {
        std::unique_lock lock(m_mutex);
        m_port = port;
        m_trips = trips;
        m_ready = m_done = 0;
        m_ok = true;
        m_go = false;
        ++m_block;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_ready == kConnections; });
        const auto start = std::chrono::steady_clock::now();
        m_go = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done == kConnections; });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return m_ok ? took.count() : -1.0;
    }

private:
    void run()
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_block != seen; });
            if (m_stop)
                return;
            seen = m_block;
            const int port = m_port;
            const int trips = m_trips;
            lock.unlock();
            const int fd = BenchSocket::connectLoopback(port);
            bool ok = roundTrips(fd, m_request, 1);
            lock.lock();
            ++m_ready;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_go; });
            lock.unlock();
            ok = ok && roundTrips(fd, m_request, trips);
            ::close(fd);
            lock.lock();
            m_ok = m_ok && ok;
            ++m_done;
            m_changed.notify_all();
        }
    }

    const std::vector<std::uint8_t> m_request;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    std::uint64_t m_block = 0;
    int m_port = 0;
    int m_trips = 0;
    int m_ready = 0;
    int m_done = 0;
    bool m_ok = true;
    bool m_go = false;
    bool m_stop = false;
};

int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    return fd;
}

// The baseline server: one epoll set (one-shot per connection), N threads in epoll_wait,
// accepting while the listening socket is readable, each whole request answered with
// its own bytes, reply flag cleared.
class PlainEpollEcho {
public:
    explicit PlainEpollEcho(int threads)
    {
        m_listener = listenOnLoopback(m_port);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        watch(m_stop, nullptr, EPOLL_CTL_ADD, EPOLLIN);
        watch(m_listener, &m_listenerKey, EPOLL_CTL_ADD, EPOLLIN | EPOLLONESHOT);
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    PlainEpollEcho(const PlainEpollEcho&) = delete;
    PlainEpollEcho& operator=(const PlainEpollEcho&) = delete;
    ~PlainEpollEcho()
    {
        const std::uint64_t n = m_threads.size();
        [[maybe_unused]] const ssize_t w = ::write(m_stop, &n, sizeof n);
        for (std::thread& t : m_threads)
            t.join();
        for (auto& c : m_connections)
            ::close(c->fd);
        ::close(m_listener);
        ::close(m_epoll);
        ::close(m_stop);
    }
    int port() const { return m_port; }

private:
    struct EchoConnection {
        int fd = -1;
        std::vector<std::uint8_t> buffer;
        std::size_t filled = 0;
    };

    void watch(int fd, void* key, int op, std::uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = key;
        ::epoll_ctl(m_epoll, op, fd, &ev);
    }

    void run()
    {
        for (;;) {
            epoll_event ev{};
            if (::epoll_wait(m_epoll, &ev, 1, -1) != 1)
                continue;
            if (!ev.data.ptr) {
                std::uint64_t one = 0;
                if (::read(m_stop, &one, sizeof one) == sizeof one)
                    return;
                continue;
            }
            if (ev.data.ptr == &m_listenerKey) {
                acceptAll();
                continue;
            }
            serve(*static_cast<EchoConnection*>(ev.data.ptr));
        }
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto c = std::make_unique<EchoConnection>();
            c->fd = fd;
            c->buffer.resize(4096);
            EchoConnection* key = c.get();
            {
                std::lock_guard lock(m_mutex);
                m_connections.push_back(std::move(c));
            }
            watch(fd, key, EPOLL_CTL_ADD, EPOLLIN | EPOLLONESHOT);
        }
        watch(m_listener, &m_listenerKey, EPOLL_CTL_MOD, EPOLLIN | EPOLLONESHOT);
    }

    void serve(EchoConnection& c)
    {
        for (;;) {
            const ssize_t n = ::recv(c.fd, c.buffer.data() + c.filled, c.buffer.size() - c.filled, 0);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN)
                    break;
                return; // closed: left out of the set
            }
            c.filled += static_cast<std::size_t>(n);
            while (c.filled >= Request::HeaderSize) {
                const std::uint32_t total = announcedTotal(c.buffer.data());
                if (total < Request::HeaderSize || total > c.buffer.size())
                    return;
                if (c.filled < total)
                    break;
                c.buffer[3] = 0;
                if (!BenchSocket::sendAll(c.fd, c.buffer.data(), total))
                    return;
                std::memmove(c.buffer.data(), c.buffer.data() + total, c.filled - total);
                c.filled -= total;
            }
        }
        watch(c.fd, &c, EPOLL_CTL_MOD, EPOLLIN | EPOLLONESHOT);
    }

    int m_listener = -1;
    int m_port = 0;
    int m_epoll = -1;
    int m_stop = -1;
    int m_listenerKey = 0;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<EchoConnection>> m_connections;
    std::vector<std::thread> m_threads;
};

void BM_PlainEpollEcho(benchmark::State& state)
{
    PlainEpollEcho server(OverlappedListener::defaultWorkerCount());
    const BenchCost::ProcessCost cost;
    for (auto _ : state) {
        if (!runClients(server.port()))
            state.SkipWithError("a round trip failed");
    }
    cost.report(state, static_cast<double>(state.iterations() * kConnections * kRoundTrips));
    state.SetItemsProcessed(state.iterations() * kConnections * kRoundTrips);
}

// The program's server with its own TCP listener; overlapped: the completion-port
// listener and a dispatch pool of one thread per worker, else free mode.
class ProgramServer {
public:
    explicit ProgramServer(bool overlapped)
    {
        NetApp::setUseOverlappedIO(overlapped);
        NetApp::setMaxThreads(overlapped ? OverlappedListener::defaultWorkerCount() : -1);
        // Every client is on this host: more connections than one host's share by default.
        ServingLimits::setMaxConnectionsPerHost(kConnections);
        m_manager = std::make_unique<ConnectionManager>();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        m_port = m_manager->addListenerOnPort(0, TWString(), false, nullptr, true);
    }
    ProgramServer(const ProgramServer&) = delete;
    ProgramServer& operator=(const ProgramServer&) = delete;
    ~ProgramServer()
    {
        m_manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setUseOverlappedIO(false);
        NetApp::setMaxThreads(-1);
        ServingLimits::setMaxConnectionsPerHost(ServingLimits::DefaultMaxConnectionsPerHost);
    }
    int port() const { return m_port; }

private:
    std::unique_ptr<ConnectionManager> m_manager;
    int m_port = 0;
};

void runProgramServer(benchmark::State& state, bool overlapped)
{
    const ProgramServer server(overlapped);
    const BenchCost::ProcessCost cost;
    for (auto _ : state) {
        if (!runClients(server.port()))
            state.SkipWithError("a round trip failed");
    }
    cost.report(state, static_cast<double>(state.iterations() * kConnections * kRoundTrips));
    state.SetItemsProcessed(state.iterations() * kConnections * kRoundTrips);
}

void BM_FreeMode(benchmark::State& state)
{
    runProgramServer(state, false);
}

void BM_Overlapped(benchmark::State& state)
{
    runProgramServer(state, true);
}

// The three servers in short blocks, one after another in each round (each round
// starting with the next of them), the same clients for all: a round's ratios compare
// blocks that met the same load. "overlapped/free paired" and "overlapped/plain paired"
// are the medians over the rounds; the row's time is the overlapped blocks'.
constexpr int kPairedRounds = 9;
constexpr int kPairedTrips = 150;

void BM_OverlappedPaired(benchmark::State& state)
{
    ClientCrew crew;
    PlainEpollEcho plain(OverlappedListener::defaultWorkerCount());
    std::vector<double> toFree;
    std::vector<double> toPlain;
    double overlappedSeconds = 0;
    // Processor time and context switches of the blocks, per server.
    BenchCost::ProcessCost::Sample cost[3];
    const auto timedBlock = [&](int which, int port) {
        const auto before = BenchCost::ProcessCost::now();
        const double seconds = crew.runBlock(port, kPairedTrips);
        const auto after = BenchCost::ProcessCost::now();
        cost[which].cpu += after.cpu - before.cpu;
        cost[which].switches += after.switches - before.switches;
        return seconds;
    };
    for (auto _ : state) {
        for (int round = 0; round < kPairedRounds; ++round) {
            double seconds[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int which = (round + k) % 3;
                if (which == 0) {
                    seconds[0] = timedBlock(0, plain.port());
                } else {
                    const ProgramServer server(which == 2);
                    seconds[which] = timedBlock(which, server.port());
                }
            }
            if (seconds[0] <= 0 || seconds[1] <= 0 || seconds[2] <= 0) {
                state.SkipWithError("a round trip failed");
                break;
            }
            toPlain.push_back(seconds[0] / seconds[2]);
            toFree.push_back(seconds[1] / seconds[2]);
            overlappedSeconds += seconds[2];
        }
        state.SetIterationTime(overlappedSeconds);
    }
    const double trips = static_cast<double>(state.iterations()) * kPairedRounds * kConnections * kPairedTrips;
    const char* names[3] = {"plain", "free", "overlapped"};
    for (int which = 0; which < 3; ++which) {
        state.counters[std::string("cpu us/trip ") + names[which]] = cost[which].cpu * 1e6 / trips;
        state.counters[std::string("switches/trip ") + names[which]] = cost[which].switches / trips;
    }
    TW::BenchRatios::setPairedMedian(state, "overlapped/free paired", toFree);
    // Judged: at least as fast as free serving.
    state.counters["goal_min"] = 1.0;
    TW::BenchRatios::setPairedMedian(state, "overlapped/plain paired", toPlain);
    state.SetItemsProcessed(state.iterations() * kPairedRounds * kConnections * kPairedTrips);
}

} // namespace

BENCHMARK(BM_PlainEpollEcho)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FreeMode)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Overlapped)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OverlappedPaired)->Iterations(1)->UseManualTime();

TW_BENCH_RATIOS({"overlapped/plain", "BM_Overlapped", "BM_PlainEpollEcho"},
                {"overlapped/free", "BM_Overlapped", "BM_FreeMode"})
