// Arbitrary bytes as what one completion-style reader receives: the first byte gives
// the chunk size (0: all at once), the rest is written into one end of a socket pair
// a chunk at a time, each chunk's completions taken before the next is written, then
// the end. The reader on the other end ("Echo" behind it) must finish by itself:
// the connection closed and every operation gone, without a crash or a leak.
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "net/OverlappedIO.h"
#include "wire/Request.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

// Echo without its sleep, so that no input can stall a run.
class OverlappedFuzzEcho : public EchoServant {
public:
    bool handleRequest(Request* request) override
    {
        return request->commandName() != "sleep" && EchoServant::handleRequest(request);
    }
};

void overlappedFuzzSetup()
{
    static ConnectionManager* manager = [] {
        NetApp::setMaxThreads(2);
        NetApp::setUseOverlappedIO(true);
        auto* m = new ConnectionManager();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<OverlappedFuzzEcho>()));
        return m;
    }();
    (void)manager;
}

// Inputs larger than this would only test the socket buffers.
constexpr std::size_t kOverlappedFuzzMaxInput = 1 << 16;

// Reads whatever replies wait, so that the server's sends never stall.
void drainReplies(int fd)
{
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Takes completions until none comes within the time.
void takeCompletions(CompletionPort& port, int client, int timeoutMs)
{
    do
        drainReplies(client);
    while (port.takeOne(timeoutMs) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > kOverlappedFuzzMaxInput)
        return 0;
    overlappedFuzzSetup();
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    ++data;
    --size;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    const int client = fds[0];
    const auto port = makeCounted<CompletionPort>();
    const auto served = makeCounted<Connection>(ISocket(fds[1]), true, Endpoint("127.0.0.1", 4000),
                                                Endpoint("127.0.0.1", 5000));
    (new OverlappedRequest(port, served))->getNextMessage();
    // Dispatches run on the serving pool; their replies come back through the port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::size_t sent = 0; sent < size && port->liveCount() != 0;) {
        if (std::chrono::steady_clock::now() > deadline)
            std::abort();
        const ssize_t n = ::send(client, data + sent, std::min(chunk, size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        takeCompletions(*port, client, 0);
    }
    ::shutdown(client, SHUT_WR);
    while (port->liveCount() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            std::abort();
        takeCompletions(*port, client, 5);
    }
    if (served->socketValid())
        std::abort();
    port->close();
    ::close(client);
    return 0;
}
