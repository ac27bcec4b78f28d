// What a crowd of hostile addresses costs the hosts the server should still answer, through
// a listener of the program's own under the default serving limits (256 connections a
// listener, 16 from one address), in free serving (a thread per connection, the program's
// default) and pooled serving (the socket monitor and 4 workers).
//
// BM_NewHostBesideReconnectingAddresses: 64 addresses (127.0.9.1 on) each hold 16
// connections, four times the listener's cap, and open a new one as soon as the server
// closes one, so that every connection the listener accepts takes the place of another;
// meanwhile a new host (127.0.0.2) connects and pings until it is answered (a connection
// refused at once, every place being busy at that moment, comes again), one iteration a
// first answer. Its time is the iteration's time; "slowest_ms" is the slowest first answer
// of the row against "goal_ms" (3 s), "unanswered" the hosts not answered within a
// minute; "shed/s" the connections the server closed a second, as the attackers saw them.
// Arg firstByte: each attacking connection sends the first byte of a message.
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 64;
constexpr int kEach = 16;

sockaddr_in loopback(const char* host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

std::string attackerAddress(int i)
{
    return "127.0.9." + std::to_string(i + 1);
}

// A socket from the address to the server, its connect under way (non-blocking).
int openFrom(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in source = loopback(host.c_str(), 0);
    const sockaddr_in server = loopback("127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The addresses' connections, each opened again as soon as the server ends it, on one
// thread of their own.
class ReconnectingAddresses {
public:
    ReconnectingAddresses(int port, bool firstByte)
        : m_port(port), m_firstByte(firstByte), m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        for (int a = 0; a < kAddresses; ++a)
            for (int k = 0; k < kEach; ++k)
                open(a);
        m_thread = std::thread([this] { run(); });
    }
    ReconnectingAddresses(const ReconnectingAddresses&) = delete;
    ReconnectingAddresses& operator=(const ReconnectingAddresses&) = delete;
    ~ReconnectingAddresses()
    {
        m_stop = true;
        m_thread.join();
        for (const auto& [fd, address] : m_open) {
            (void)address;
            ::close(fd);
        }
        ::close(m_epoll);
    }
    // Connections the server ended so far.
    std::uint64_t ended() const { return m_ended.load(); }

private:
    void open(int address)
    {
        const int fd = openFrom(attackerAddress(address), m_port);
        if (fd < 0) {
            m_failedOpens.push_back(address);
            return;
        }
        if (m_firstByte) {
            // Written once the connect is through (the system holds it meanwhile).
            const char t = 'T';
            (void)::send(fd, &t, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = static_cast<std::uint64_t>(fd);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_open.emplace_back(fd, address);
    }
    void run()
    {
        std::vector<epoll_event> events(256);
        char sink[256];
        while (!m_stop) {
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int i = 0; i < n; ++i) {
                const int fd = static_cast<int>(events[i].data.u64);
                if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0)
                    continue;
                if (errno == EAGAIN && (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) == 0)
                    continue;
                const auto it = std::find_if(m_open.begin(), m_open.end(), [fd](const auto& e) { return e.first == fd; });
                const int address = it->second;
                m_open.erase(it);
                ::close(fd);
                m_ended.fetch_add(1);
                open(address);
            }
            // Opens that failed (out of ports for a moment) are tried again.
            std::vector<int> again;
            again.swap(m_failedOpens);
            for (const int address : again)
                open(address);
        }
    }

    const int m_port;
    const bool m_firstByte;
    const int m_epoll;
    std::vector<std::pair<int, int>> m_open;
    std::vector<int> m_failedOpens;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_ended{0};
    std::thread m_thread;
};

// Reads one whole message; false when the connection ended or nothing came in time.
bool readMessage(int fd, std::vector<std::uint8_t>& bytes, int timeoutMs)
{
    bytes.clear();
    std::uint32_t total = Request::HeaderSize;
    std::uint8_t buffer[4096];
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < total) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, std::min<std::size_t>(sizeof buffer, total - bytes.size()), 0);
        if (n <= 0)
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() == Request::HeaderSize) {
            std::memcpy(&total, bytes.data() + 4, 4);
            if (bytes[2] == 0)
                total = __builtin_bswap32(total);
            if (total < Request::HeaderSize)
                return false;
        }
    }
    return true;
}

// Connects from the host and pings; whether the answer came within the time.
bool pingFrom(const char* host, int port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in source = loopback(host, 0);
    const sockaddr_in server = loopback("127.0.0.1", port);
    bool answered = false;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        Request ping("Echo", "ping");
        ping.finalize(true);
        std::vector<std::uint8_t> reply;
        answered = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size()) &&
                   readMessage(fd, reply, timeoutMs);
    }
    if (fd >= 0)
        ::close(fd);
    return answered;
}

// The descriptors the attack needs, and more.
void raiseDescriptorLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 16384));
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The program's server in the mode (0 free, 1 pooled) on its own listener.
struct Server {
    explicit Server(bool pooled)
    {
        NetApp::setMaxThreads(pooled ? 4 : -1);
        manager = std::make_unique<ConnectionManager>();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        port = manager->addListenerOnPort(0, TWString(), false, nullptr, true);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server()
    {
        manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setMaxThreads(-1);
    }
    std::unique_ptr<ConnectionManager> manager;
    int port = 0;
};

constexpr double kGoalMs = 3000;

void BM_NewHostBesideReconnectingAddresses(benchmark::State& state)
{
    raiseDescriptorLimit();
    const Server server(state.range(0) != 0);
    ReconnectingAddresses attack(server.port, state.range(1) != 0);
    // The attack in full swing first: every place taken, and taken again.
    const std::uint64_t start = attack.ended();
    const auto swing = Clock::now();
    while (attack.ended() < start + 2000 && Clock::now() - swing < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t before = attack.ended();
    const auto from = Clock::now();
    double slowest = 0;
    int unanswered = 0;
    for (auto _ : state) {
        // A host whose connection is refused (every place busy at that moment) comes again.
        const auto t0 = Clock::now();
        while (!pingFrom("127.0.0.2", server.port, 60000)) {
            if (Clock::now() - t0 > std::chrono::seconds(60)) {
                ++unanswered;
                break;
            }
        }
        const std::chrono::duration<double> took = Clock::now() - t0;
        state.SetIterationTime(took.count());
        slowest = std::max(slowest, took.count() * 1000);
    }
    const std::chrono::duration<double> elapsed = Clock::now() - from;
    state.counters["slowest_ms"] = slowest;
    state.counters["goal_ms"] = kGoalMs;
    state.counters["unanswered"] = unanswered;
    state.counters["shed/s"] = static_cast<double>(attack.ended() - before) / elapsed.count();
}

} // namespace

BENCHMARK(BM_NewHostBesideReconnectingAddresses)
    ->ArgNames({"pooled", "firstByte"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
