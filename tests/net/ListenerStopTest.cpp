// A stopping listener shuts its own socket down, never one that took its number: the
// stop's shutdown and the thread's close of the socket are never interleaved. This
// program's calls of the system's shutdown pass through a wrapper here (each is passed
// on), which lets the test look at the stop's call on its way: if the listener's thread
// could close the socket at that moment, the test lets it (a connection wakes it) and
// gives the freed number to another socket, as any thread of the process might.
#include "net/Listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace TW;

namespace {

using ShutdownProbe = int (*)(int fd, int how);
std::atomic<ShutdownProbe> g_shutdownProbe{nullptr};

int systemShutdown(int fd, int how)
{
    return static_cast<int>(::syscall(SYS_shutdown, fd, how));
}

// The listener's lock, reached as its subclasses reach it.
struct ListenerLockOf : Listener {
    static Mutex Listener::*member() { return &ListenerLockOf::m_lock; }
};

struct StopWatch {
    ListenerThread* listener = nullptr;
    int fd = -1;
    std::uint16_t port = 0;
    std::thread::id stopper;
    bool seen = false;
    bool underTheLock = false;
    // The socket that took the listener's number, and its other end.
    int other = -1;
    int otherPeer = -1;
};
StopWatch* g_stopWatch = nullptr;

bool descriptorClosed(int fd)
{
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

int watchStop(int fd, int how)
{
    StopWatch* w = g_stopWatch;
    if (!w || w->seen || fd != w->fd || std::this_thread::get_id() != w->stopper)
        return systemShutdown(fd, how);
    w->seen = true;
    w->underTheLock = (w->listener->*ListenerLockOf::member()).heldByCurrentThread();
    if (w->underTheLock)
        return systemShutdown(fd, how);
    // Nothing keeps the listener's thread from closing the socket now: a connection wakes it.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(w->port);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!descriptorClosed(fd) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(client);
    // Another socket of the process takes the number.
    int pair[2];
    if (descriptorClosed(fd) && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        ::dup2(pair[0], fd);
        ::close(pair[0]);
        w->other = fd;
        w->otherPeer = pair[1];
    }
    return systemShutdown(fd, how);
}

} // namespace

// Every shutdown of this program, passed on to the system unless a test looks at it.
extern "C" int shutdown(int fd, int how) noexcept
{
    if (const ShutdownProbe probe = g_shutdownProbe.load())
        return probe(fd, how);
    return systemShutdown(fd, how);
}

TEST(Listener, StopShutsItsOwnSocketDownNeverOneThatTookItsNumber)
{
    Endpoint bound(TWString("127.0.0.1"), 0);
    const ISocket listening = createListeningSocket(bound, ISocket::KindTcp);
    ASSERT_TRUE(listening.valid());
    ListenerThread listener(listening, true);
    listener.setHandoff([](ConnectionPtr) {});
    StopWatch watch;
    watch.listener = &listener;
    watch.fd = static_cast<int>(listening.handle());
    watch.port = bound.port();
    watch.stopper = std::this_thread::get_id();
    g_stopWatch = &watch;
    g_shutdownProbe = &watchStop;
    listener.stop();
    g_shutdownProbe = nullptr;
    listener.join();
    g_stopWatch = nullptr;
    EXPECT_TRUE(watch.seen) << "the stop did not shut the socket down";
    // One of the two cases was seen: the shutdown under the listener's lock (its thread
    // cannot close the socket meanwhile), or outside it with the number taken by another.
    EXPECT_TRUE(watch.underTheLock || watch.other >= 0)
        << "the shutdown came outside the listener's lock and its number was never taken again";
    if (watch.other >= 0) {
        // Still open both ways.
        EXPECT_EQ(::send(watch.other, "x", 1, MSG_NOSIGNAL), 1) << "the stop shut down a socket that took its number";
        char byte = 0;
        EXPECT_EQ(::send(watch.otherPeer, "y", 1, MSG_NOSIGNAL), 1);
        EXPECT_EQ(::recv(watch.other, &byte, 1, MSG_DONTWAIT), 1);
        ::close(watch.other);
        ::close(watch.otherPeer);
    }
}
