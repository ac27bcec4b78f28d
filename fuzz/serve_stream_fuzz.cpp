// Arbitrary bytes as the stream of a served connection: written into one end of a
// socket pair (then its end), while a ConnectionWork serves the other end with the
// "Echo" servant behind it, and a reader drains the replies. Serving must end by
// itself, whatever the bytes, without a crash or an exception leaving it.
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/ConnectionWork.h"
#include "net/EchoServant.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

// Echo without its sleep, so that no input can stall a run.
class FuzzEchoServant : public EchoServant {
public:
    bool handleRequest(Request* request) override
    {
        return request->commandName() != "sleep" && EchoServant::handleRequest(request);
    }
};

ConnectionManager& servingManager()
{
    static ConnectionManager* manager = [] {
        auto* m = new ConnectionManager();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<FuzzEchoServant>()));
        return m;
    }();
    return *manager;
}

// Inputs larger than this would only test the socket buffers.
constexpr std::size_t kServeFuzzMaxInput = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kServeFuzzMaxInput)
        return 0;
    servingManager();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    const int client = fds[0];
    auto served = makeCounted<Connection>(ISocket(fds[1]), true, Endpoint("127.0.0.1", 4000),
                                          Endpoint("127.0.0.1", 5000));
    std::thread writer([client, data, size] {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        // The replies are drained until the server ends the connection.
        char buffer[4096];
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    });
    const auto work = makeCounted<ConnectionWork>(served, true);
    work->start();
    if (served->socketValid())
        std::abort();
    writer.join();
    ::close(client);
    return 0;
}
