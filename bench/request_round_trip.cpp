// One small request ("Echo"/"echo" with a long and a 32-byte string) invoked with
// wait over one loopback connection to the program's own server, serving a thread
// per connection (free) and through the pool the socket monitor wakes (pooled),
// beside a plain blocking send/recv echo of the same request and reply bytes over a
// loopback TCP pair. Items are round trips.
#include "SocketIo.h"
#include "BenchRatios.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <atomic>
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

// The baseline: the request's bytes sent, the same bytes (reply flag cleared, as the
// server's reply) echoed by a thread doing blocking receives and sends.
void BM_PlainEcho(benchmark::State& state)
{
    Request r("Echo", "echo");
    fillEcho(r);
    r.finalize(true);
    const std::vector<std::uint8_t> request = r.buffer();
    std::vector<std::uint8_t> reply = request;
    reply[3] = 0;
    int port = 0;
    const int listener = listenLoopback(port);
    const int client = BenchSocket::connectLoopback(port);
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread echo([&] {
        std::vector<std::uint8_t> in(request.size());
        while (BenchSocket::recvAll(served, in.data(), in.size()) &&
               BenchSocket::sendAll(served, reply.data(), reply.size())) {
        }
    });
    std::vector<std::uint8_t> answer(reply.size());
    for (auto _ : state) {
        if (!BenchSocket::sendAll(client, request.data(), request.size()) ||
            !BenchSocket::recvAll(client, answer.data(), answer.size()))
            state.SkipWithError("the echo failed");
        benchmark::DoNotOptimize(answer.data());
    }
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(served);
    ::close(listener);
    state.SetItemsProcessed(state.iterations());
}

// The program's server: a manager in the mode, "Echo", and an accept loop handing
// sockets to it. Arg 0: free mode; 1: pooled (4 threads).
void BM_RoundTrip(benchmark::State& state)
{
    NetApp::setMaxThreads(state.range(0) == 0 ? -1 : 4);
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
    for (auto _ : state) {
        Request r("Echo", "echo", RequestConnectionPtr(connection));
        fillEcho(r);
        r.invoke(true, true);
        benchmark::DoNotOptimize(r.data());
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
