// Requests served through a listener of the program's own, so that the serving limits
// look at every connection (its place, its deadlines, what its replies' reader took),
// in free serving (a thread per connection), pooled serving (the socket monitor and 4
// workers) and completion-style serving (4 workers): a small round trip ("Echo" "echo" with a long and a 32-byte string) and a
// reply of 64 MiB to a small request ("Bulk" "reply"), each beside a plain loopback
// baseline moving the same bytes (a blocking echo; a long-lived sender writing the
// reply's bytes). Items are round trips. The "paired" figures time blocks of the
// program's round trips alternating with blocks of the baseline's in one row, which a
// machine whose load changes from second to second still measures fairly. The 64 MiB
// replies of free and pooled serving are judged: "goal_min" beside them, a paired figure
// of at least 0.8 (the reply's bytes are copied into it once, which the baseline does
// not do). The small
// round trips compare two builds of the serving (one before a change, one after), run
// one after the other under the same load.
#include "BenchRatios.h"
#include "SocketIo.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/Interface.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

constexpr std::size_t kLargeReply = 64u << 20;

// "Bulk" "reply": a blob of the bytes asked for.
class BulkServant : public Interface {
public:
    BulkServant() : Interface("Bulk") { }
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "reply")
            return false;
        std::int32_t size = 0;
        *request >> size;
        if (m_blob.size() != static_cast<std::size_t>(size))
            m_blob.assign(static_cast<std::size_t>(size), 'b');
        request->resetBuffer();
        request->appendValue(m_blob.data(), Request::TagBlob, m_blob.size());
        return true;
    }

private:
    std::vector<std::uint8_t> m_blob;
};

// The request's bytes, as a client sends them.
std::vector<std::uint8_t> requestBytes(bool large)
{
    Request r(large ? "Bulk" : "Echo", large ? "reply" : "echo");
    if (large)
        r << static_cast<std::int32_t>(kLargeReply);
    else
        r << std::int32_t(258) << std::string(32, 'p');
    r.finalize(true);
    return r.buffer();
}

// Reads one reply whole into the sink, whatever its size; its length, 0 when the
// connection ended.
std::uint32_t readReply(int fd, std::vector<std::uint8_t>& sink)
{
    std::uint8_t header[Request::HeaderSize];
    if (!BenchSocket::recvAll(fd, header, sizeof header))
        return 0;
    std::uint32_t total = 0;
    std::memcpy(&total, header + 4, 4);
    if (header[2] == 0)
        total = __builtin_bswap32(total);
    if (total < Request::HeaderSize)
        return 0;
    std::size_t left = total - Request::HeaderSize;
    while (left > 0) {
        const std::size_t step = std::min(left, sink.size());
        if (!BenchSocket::recvAll(fd, sink.data(), step))
            return 0;
        left -= step;
    }
    return total;
}

// The baseline: a thread that answers each request's bytes with the reply's, read and
// written whole on blocking sockets.
class PlainServer {
public:
    PlainServer(std::size_t requestSize, std::size_t replySize) : m_request(requestSize), m_reply(replySize, 'b')
    {
        // A header that announces the reply's length, so the client reads it as it reads the program's.
        const auto total = static_cast<std::uint32_t>(replySize);
        m_reply[0] = 'T';
        m_reply[1] = 'W';
        m_reply[2] = 1;
        m_reply[3] = 0;
        std::memcpy(m_reply.data() + 4, &total, 4);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        m_client = BenchSocket::connectLoopback(ntohs(address.sin_port));
        m_served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        m_thread = std::thread([this] {
            while (BenchSocket::recvAll(m_served, m_request.data(), m_request.size()) &&
                   BenchSocket::sendAll(m_served, m_reply.data(), m_reply.size())) { }
        });
    }
    PlainServer(const PlainServer&) = delete;
    PlainServer& operator=(const PlainServer&) = delete;
    ~PlainServer()
    {
        ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        ::close(m_client);
        ::close(m_served);
    }
    int client() const { return m_client; }

private:
    std::vector<std::uint8_t> m_request;
    std::vector<std::uint8_t> m_reply;
    int m_client = -1;
    int m_served = -1;
    std::thread m_thread;
};

std::uint32_t roundTrip(int fd, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& sink)
{
    return BenchSocket::sendAll(fd, request.data(), request.size()) ? readReply(fd, sink) : 0;
}

// The program's server in the mode, through its own listener, beside the plain one.
// Arg 0: free (0), pooled (1) or completion-style (2); arg 1: small (0) or 64 MiB replies (1).
void BM_Served(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int mode = static_cast<int>(state.range(0));
    const bool large = state.range(1) != 0;
    NetApp::setMaxThreads(mode == 0 ? -1 : 4);
    NetApp::setUseOverlappedIO(mode == 2);
    auto manager = std::make_unique<ConnectionManager>();
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<BulkServant>()));
    const int port = manager->addListenerOnPort(0, TWString(), false, nullptr, true);
    const std::vector<std::uint8_t> request = requestBytes(large);
    std::vector<std::uint8_t> sink(1 << 20);
    const int served = BenchSocket::connectLoopback(port);
    // The plain server answers with as many bytes as the program's reply has.
    const std::uint32_t replySize = roundTrip(served, request, sink);
    if (replySize == 0) {
        state.SkipWithError("the first round trip failed");
        return;
    }
    PlainServer plain(request.size(), replySize);
    // Blocks of round trips: many small ones, a few large.
    const int block = large ? 2 : 64;
    std::vector<double> paired;
    int inBlock = 0;
    auto blockStart = Clock::now();
    for (auto _ : state) {
        if (roundTrip(served, request, sink) == 0)
            state.SkipWithError("a round trip failed");
        if (++inBlock < block)
            continue;
        const auto blockEnd = Clock::now();
        state.PauseTiming();
        const auto plainStart = Clock::now();
        for (int k = 0; k < block; ++k) {
            if (roundTrip(plain.client(), request, sink) == 0)
                state.SkipWithError("the plain round trip failed");
        }
        const auto plainEnd = Clock::now();
        const std::chrono::duration<double> plainTime = plainEnd - plainStart, own = blockEnd - blockStart;
        if (own.count() > 0)
            paired.push_back(plainTime / own);
        state.ResumeTiming();
        inBlock = 0;
        blockStart = Clock::now();
    }
    TW::BenchRatios::setPairedMedian(state, "served/plain paired", paired);
    if (large && mode != 2)
        state.counters["goal_min"] = 0.8;
    ::close(served);
    manager.reset();
    ConnectionManager::clearInterfaces();
    NetApp::setMaxThreads(-1);
    NetApp::setUseOverlappedIO(false);
    state.SetItemsProcessed(state.iterations());
    if (large)
        state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(replySize));
}

} // namespace

BENCHMARK(BM_Served)->ArgsProduct({{0, 1, 2}, {0}})->ArgNames({"mode", "large"})->UseRealTime();
// Enough blocks of large round trips for their paired figure to settle.
BENCHMARK(BM_Served)->ArgsProduct({{0, 1, 2}, {1}})->ArgNames({"mode", "large"})->MinTime(3)->UseRealTime();
