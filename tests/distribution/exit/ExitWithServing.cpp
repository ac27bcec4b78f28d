// Returns from main while its serving threads run, as the program does: the manager
// is never destroyed and its threads are not joined. An exit handler registered before
// anything else (so it runs after every static made later was torn down) then asks
// for service on a connection opened in main and on a new one: "Echo" (the servant
// table), a "dir" of a store the service does not serve (the download service's
// bounds and its refusal log). Each reply must be the one main got for the same bytes.
//
//   exit-with-serving MODE     MODE: thread | pooled | listener | completion
// Prints "ok" and exits 0; exits 1 with a reason on stderr.
#include "distribution/Download.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "wire/Request.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;

namespace {

// Plain storage only: the exit handler runs after the statics went.
struct Bytes {
    unsigned char data[4096];
    std::size_t size = 0;
};

Bytes g_echoRequest;
Bytes g_dirRequest;
Bytes g_echoReply;
Bytes g_dirReply;
int g_port = 0;
int g_kept = -1;
ConnectionManager* g_manager = nullptr;

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "exit-with-serving: %s (errno %d)\n", why, errno);
    std::fflush(stderr);
    ::_exit(1);
}

int connectToServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(g_port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect");
    return fd;
}

bool readExactly(int fd, unsigned char* out, std::size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // Bounded for a machine ten times slower; a served reply takes milliseconds.
        if (::poll(&p, 1, 30000) != 1)
            return false;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the request and reads one whole message back.
void exchange(int fd, const Bytes& request, Bytes& reply)
{
    if (::send(fd, request.data, request.size, MSG_NOSIGNAL) != static_cast<ssize_t>(request.size))
        fail("cannot send");
    if (!readExactly(fd, reply.data, Request::HeaderSize))
        fail("no reply header");
    std::uint32_t total = 0;
    std::memcpy(&total, reply.data + 4, 4);
    if (reply.data[2] == 0)
        total = __builtin_bswap32(total);
    if (total < Request::HeaderSize || total > sizeof reply.data)
        fail("a reply of a wrong size");
    if (!readExactly(fd, reply.data + Request::HeaderSize, total - Request::HeaderSize))
        fail("a reply cut short");
    reply.size = total;
}

void expectSame(const Bytes& got, const Bytes& wanted, const char* what)
{
    if (got.size != wanted.size || std::memcmp(got.data, wanted.data, got.size) != 0)
        fail(what);
}

void keep(Request& request, Bytes& out)
{
    request.finalize(true);
    if (request.size() > sizeof out.data)
        fail("a request too large");
    std::memcpy(out.data, request.data(), request.size());
    out.size = request.size();
}

void afterStatics()
{
    Bytes reply;
    exchange(g_kept, g_echoRequest, reply);
    expectSame(reply, g_echoReply, "the echo on the kept connection differs after main returned");
    const int fresh = connectToServer();
    exchange(fresh, g_dirRequest, reply);
    expectSame(reply, g_dirReply, "the refused dir differs after main returned");
    exchange(fresh, g_echoRequest, reply);
    expectSame(reply, g_echoReply, "the echo on a new connection differs after main returned");
    std::printf("ok\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // First, so that it runs last.
    std::atexit(&afterStatics);
    const std::string mode = argc == 2 ? argv[1] : "";
    bool pool = false;
    if (mode == "thread") {
        NetApp::setMaxThreads(-1);
    } else if (mode == "pooled" || mode == "listener") {
        NetApp::setMaxThreads(4);
        pool = mode == "listener";
    } else if (mode == "completion") {
        NetApp::setMaxThreads(4);
        NetApp::setUseOverlappedIO(true);
    } else {
        std::fprintf(stderr, "usage: exit-with-serving thread|pooled|listener|completion\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Left to the process, as the program leaves its network object.
    g_manager = new ConnectionManager;
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
    ConnectionManager::registerInterface(makeCounted<Download_i>("Download", TWString("127.0.0.0/8"), TWString()));
    g_port = g_manager->addListenerOnPort(0, TWString(), pool, nullptr, true);

    Request echo("Echo", "echo");
    echo << std::string("served after main");
    keep(echo, g_echoRequest);
    Request dir("Download", "dir");
    dir << std::vector<FileRef>{} << std::string_view("not served here");
    keep(dir, g_dirRequest);

    g_kept = connectToServer();
    exchange(g_kept, g_echoRequest, g_echoReply);
    const int other = connectToServer();
    exchange(other, g_dirRequest, g_dirReply);
    ::close(other);
    return 0;
}
