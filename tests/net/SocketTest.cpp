// ISocket on real loopback sockets: readiness masks, listening, binding, options as
// the system reads them back, copies that never close, resets, datagrams, and the
// address functions.
#include "net/ISocket.h"
#include "NetTestSupport.h"
#include "support/PythonPeer.h"
#include "support/Run.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

// These parts are printed into each captured line, which lets tests search a line for the category
// "Net", the class "ISocket" or a method name such as "bind".
constexpr int kLogFlags = LogFormat::Category | LogFormat::Class | LogFormat::Method;

// Asks the kernel about the number itself, whatever ISocket::valid() says of its object. The
// kernel hands out freed numbers again, so call it before anything else opens a descriptor.
bool descriptorOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A TCP socket connected to a tcp_peer.py of the mode.
struct PeerConnection {
    // Declared before the socket, so the peer is up and its port known before connect runs. The
    // destructor body closes the socket before the peer is destroyed.
    PythonPeer peer;
    ISocket socket;

    explicit PeerConnection(const std::vector<std::string>& args) : peer(kPeersDir, "tcp_peer.py", args)
    {
        // Expectations here are non-fatal because gtest's ASSERT macros cannot be used in a
        // constructor. After a failed connect the test body still runs, with the failure recorded.
        EXPECT_TRUE(socket.create(ISocket::KindTcp, false));
        EXPECT_TRUE(socket.connect(Endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port())), true));
    }
    ~PeerConnection() { socket.close(false); }
};

// A listening socket of our own on 127.0.0.1 at a free port.
struct LoopbackListener {
    ISocket socket;
    // The address the kernel really gave, port included; tests connect to this one, not to the
    // port 0 that was asked for.
    Endpoint local;

    // The order matters: port 0 makes the kernel choose a free port at bind, so the real number
    // can only be read back afterwards.
    explicit LoopbackListener(int backlog = 4)
    {
        EXPECT_TRUE(socket.create(ISocket::KindTcp, false));
        EXPECT_TRUE(socket.bind(Endpoint("127.0.0.1", 0)));
        EXPECT_TRUE(socket.listen(backlog));
        EXPECT_TRUE(socket.getLocalEndpoint(local));
    }
    ~LoopbackListener() { socket.close(false); }
};

// A UDP socket bound at the endpoint; its local endpoint.
Endpoint bindDatagram(ISocket& s, const Endpoint& at)
{
    // With port 0 in the argument, the returned endpoint carries the port the kernel chose. The
    // caller keeps the socket and has to close it.
    EXPECT_TRUE(s.create(ISocket::KindUdp, false));
    EXPECT_TRUE(s.bind(at));
    Endpoint local;
    EXPECT_TRUE(s.getLocalEndpoint(local));
    return local;
}

// Reads SO_RCVTIMEO or SO_SNDTIMEO straight from the kernel and turns it into milliseconds,
// dropping any remainder: 2 s and 500000 us give 2000 + 500 = 2500.
long long timeOptionMs(int fd, int name)
{
    timeval tv{};
    socklen_t size = sizeof tv;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, name, &tv, &size), 0);
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::uint32_t socketTestAddress(const char* dotted)
{
    return ::inet_addr(dotted);
}

} // namespace

// Covers the two ways to have no descriptor: an object that was not created and one that was
// closed. The test name gives Closed as eight, one bit above the 7 that the three readiness bits
// make together in ReadinessMasks.
TEST(Socket, ClosedSocketSelectsEightWithoutTheSystem)
{
    ISocket never;
    EXPECT_EQ(never.select(ISocket::Read), ISocket::Closed);
    EXPECT_EQ(never.select(0, 0, ISocket::Read | ISocket::Write), ISocket::Closed);
    // -1 and not 0, because 0 is what recv returns when the other side has ended the stream.
    EXPECT_EQ(never.recv(nullptr, 0), -1);
    EXPECT_EQ(never.send("x", 1), -1);
    EXPECT_EQ(never.sendTo(Endpoint("127.0.0.1", 9), "x", 1), -1);
    Endpoint sender;
    EXPECT_EQ(never.recvFrom(nullptr, 0, sender), -1);
    EXPECT_FALSE(never.bind(Endpoint("127.0.0.1", 0)));
    EXPECT_FALSE(never.listen(1));

    ISocket closed;
    ASSERT_TRUE(closed.create(ISocket::KindTcp, false));
    closed.close(true);
    EXPECT_FALSE(closed.valid());
    EXPECT_EQ(closed.select(ISocket::Read | ISocket::Write | ISocket::Error), ISocket::Closed);
    closed.close(true); // nothing when invalid
}

TEST(Socket, ReadinessMasks)
{
    PeerConnection quiet({"--mode", "hold"});
    // Nothing to read: writable only; a time-out of 0 answers 0 at once.
    EXPECT_EQ(quiet.socket.select(0, 0, ISocket::Read), 0);
    // Write is ready at once, so the five seconds are not used up; the answer holds only the bits
    // that are ready, not those asked for.
    EXPECT_EQ(quiet.socket.select(5, 0, ISocket::Read | ISocket::Write), ISocket::Write);

    // The data is given in hex: 68 69 is "hi".
    PeerConnection talking({"--mode", "send", "--data", "6869"});
    // Waits up to 30 seconds for the bytes to arrive. The checks after it rely on that: without
    // the wait, the one with a time-out of 0 could run too early and see Write alone.
    ASSERT_EQ(talking.socket.select(30, 0, ISocket::Read), ISocket::Read);
    // 3 is Read and Write together. This form takes no time-out, and returns because both are
    // already ready.
    EXPECT_EQ(talking.socket.select(ISocket::Read | ISocket::Write), 3);
    EXPECT_EQ(talking.socket.select(0, 0, ISocket::Read | ISocket::Write | ISocket::Error), 3);
    char buffer[8] = {};
    // The last argument peeks: the two bytes stay queued, which is why the next recv gets the same
    // 2 again.
    EXPECT_EQ(talking.socket.recv(buffer, sizeof buffer, true), 2);
    EXPECT_EQ(talking.socket.recv(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");

    // A reset leaves an error pending: readable, writable and in error.
    PeerConnection reset({"--mode", "reset"});
    // Masked with Read so that the wait asks only whether the reset has arrived; the exact mask is
    // checked on the next line.
    ASSERT_EQ(reset.socket.select(30, 0, ISocket::Read) & ISocket::Read, ISocket::Read);
    EXPECT_EQ(reset.socket.select(0, 0, ISocket::Read | ISocket::Write | ISocket::Error), 7);
    EXPECT_EQ(reset.socket.pendingError(), Platform::WSAECONNRESET);
}

TEST(Socket, SendToAResetPeerIsAnErrorNotASignal)
{
    // The struct keyword is needed because a function has the same name. Passing no new action to
    // sigaction only reads the present one.
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    // A precondition: if SIGPIPE were ignored already, the sends below would pass without showing
    // that ISocket suppresses the signal.
    ASSERT_EQ(current.sa_handler, SIG_DFL); // a SIGPIPE would end this test program

    PeerConnection reset({"--mode", "reset"});
    ASSERT_EQ(reset.socket.select(30, 0, ISocket::Read) & ISocket::Read, ISocket::Read);
    // The first send meets the reset, the second the closed connection.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Cleared in each round, so the second cannot pass on the error number the first one left
        // behind.
        Platform::WSASetLastError(0);
        EXPECT_EQ(reset.socket.send("ping", 4), -1);
        // Linux reports a send on a connection already reset as EPIPE, so the same number in both
        // rounds means that EPIPE, too, comes out as WSAECONNRESET.
        EXPECT_EQ(Platform::WSAGetLastError(), Platform::WSAECONNRESET);
    }
    // A failed send leaves the socket open, unlike a failed bind or getRemoteEndpoint, which close
    // it.
    EXPECT_TRUE(reset.socket.valid());
}

TEST(Socket, EchoThroughAPeer)
{
    PeerConnection echo({"--mode", "echo"});
    EXPECT_TRUE(echo.socket.setTcpNoDelay(true));
    ASSERT_EQ(echo.socket.send("abc", 3, false), 3);
    ASSERT_EQ(echo.socket.select(30, 0, ISocket::Read), ISocket::Read);
    char buffer[3];
    int got = 0;
    // TCP keeps no message borders, so the echo may come in pieces: after 1 byte, got is 1 and the
    // next call asks for 2 more at buffer + 1.
    while (got < 3) {
        const int n = echo.socket.recv(buffer + got, 3 - got);
        // Ends the test on 0, the end of the stream, or on -1; otherwise the loop could spin
        // without progress.
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 3), "abc");
    Endpoint remote;
    EXPECT_TRUE(echo.socket.getRemoteEndpoint(remote));
    EXPECT_EQ(remote, Endpoint("127.0.0.1", static_cast<std::uint16_t>(echo.peer.port())));
}

TEST(Socket, ListenBacklogAsTheSystemShowsIt)
{
    // Stays at SOMAXCONN if the file cannot be opened, since the extraction then does not touch
    // the variable.
    int systemMax = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemMax;
    struct Row {
        int backlog;
        int shown;
    };
    // A backlog of -1 stands for the largest one, which the kernel cuts to its own limit: with
    // SOMAXCONN 4096 and a system limit of 128, 128 is shown. 5 and 0 pass through unchanged.
    const Row rows[] = {{-1, std::min(SOMAXCONN, systemMax)}, {5, 5}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.backlog);
        LoopbackListener listener(row.backlog);
        int status = 0;
        // For a listening socket the third column of ss, Send-Q, holds the backlog. The filter on
        // the port keeps other listeners of the machine out, and -H drops the heading, so one
        // number and a line break remain.
        const std::string out = runCommand(
            "ss -Hltn src 127.0.0.1:" + std::to_string(listener.local.port()) + " | awk '{print $3}'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(out, std::to_string(row.shown) + "\n");
    }
}

TEST(Socket, BindConflictLogsAndCloses)
{
    LoopbackListener first;
    // Begun after the first listener is set up, so the single line counted below can only come
    // from the second socket.
    LogCapture log("", 0x1FF, kLogFlags);
    ISocket second;
    ASSERT_TRUE(second.create(ISocket::KindTcp, false));
    // Kept now, because the object gives up its handle when bind fails and the number is still
    // needed to ask the kernel.
    const int fd = second.handle();
    // The first socket is listening on this address and port, and Linux then refuses a second bind
    // to them.
    EXPECT_FALSE(second.bind(first.local));
    EXPECT_FALSE(second.valid());
    EXPECT_FALSE(descriptorOpen(fd));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->levels()[0], LogLevel::Warning);
    // 10048 is the Winsock number for an address in use; the log carries that and not the Linux
    // errno.
    EXPECT_NE(log->lines()[0].find("::bind failed, code = 10048"), std::string::npos) << log->lines()[0];
    EXPECT_NE(log->lines()[0].find("ISocket"), std::string::npos) << log->lines()[0];
    EXPECT_NE(log->lines()[0].find("bind"), std::string::npos) << log->lines()[0];
    EXPECT_NE(log->lines()[0].find("Net"), std::string::npos) << log->lines()[0];
}

TEST(Socket, AcceptGivesThePeer)
{
    LoopbackListener listener;
    ISocket client;
    ASSERT_TRUE(client.create(ISocket::KindTcp, false));
    // The kernel completes the handshake and queues the connection by itself, so connect returns
    // before accept is called and one thread is enough.
    ASSERT_TRUE(client.connect(listener.local, true));
    ISocket served;
    Endpoint peer;
    ASSERT_TRUE(listener.socket.accept(served, peer));
    Endpoint clientLocal;
    ASSERT_TRUE(client.getLocalEndpoint(clientLocal));
    // The endpoint accept fills in is the client's own end, so it must match what the client's
    // socket says of itself.
    EXPECT_EQ(peer, clientLocal);
    EXPECT_EQ(peer.host(), "127.0.0.1");
    // One byte sent through the accepted socket and received by the client shows that the two are
    // ends of one connection.
    EXPECT_EQ(served.send("x", 1), 1);
    char c = 0;
    EXPECT_EQ(client.recv(&c, 1), 1);
    served.close(true);
    client.close(false);
}

TEST(Socket, CreateKinds)
{
    struct Row {
        int kind;
        int type;
    };
    for (const Row& row : {Row{ISocket::KindTcp, SOCK_STREAM}, Row{ISocket::KindUdp, SOCK_DGRAM}}) {
        SCOPED_TRACE(row.kind);
        ISocket s;
        ASSERT_TRUE(s.create(row.kind, false));
        EXPECT_EQ(intOption(s.handle(), SOL_SOCKET, SO_TYPE), row.type);
        EXPECT_EQ(intOption(s.handle(), SOL_SOCKET, SO_DOMAIN), AF_INET);
        s.close(false);
    }
    ISocket six;
    // A machine without IPv6 fails the create, and the check is then left out rather than failed.
    if (six.create(ISocket::KindTcp, true)) {
        EXPECT_EQ(intOption(six.handle(), SOL_SOCKET, SO_DOMAIN), AF_INET6);
        six.close(false);
    }

    // Another kind makes nothing and keeps the handle, open or not.
    ISocket kept;
    ASSERT_TRUE(kept.create(ISocket::KindTcp, false));
    const int fd = kept.handle();
    // The first round uses the open socket, the second, marked by null, a socket that was not
    // created. The cast gives both list elements one type, without which the list's type cannot be
    // deduced.
    for (ISocket* s : {&kept, static_cast<ISocket*>(nullptr)}) {
        ISocket empty;
        ISocket& target = s ? *s : empty;
        const SOCKET before = target.handle();
        LogCapture log("", 0x1FF, kLogFlags);
        EXPECT_FALSE(target.create(2, false));
        EXPECT_EQ(target.handle(), before);
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_EQ(log->levels()[0], LogLevel::Warning);
        EXPECT_NE(log->lines()[0].find("Unable to create socket. SOCKERRNO = "), std::string::npos);
        EXPECT_NE(log->lines()[0].find("create"), std::string::npos);
    }
    // Asked of the kernel, so it also shows that the refused create did not close the descriptor
    // behind an unchanged handle.
    EXPECT_TRUE(descriptorOpen(fd));
    kept.close(false);
}

TEST(Socket, OptionsAsTheSystemReadsThemBack)
{
    ISocket tcp;
    ASSERT_TRUE(tcp.create(ISocket::KindTcp, false));
    ISocket udp;
    ASSERT_TRUE(udp.create(ISocket::KindUdp, false));
    // The rows' lambdas capture this number and both sockets by reference, so the sockets have to
    // stay open until the loop is done.
    const int t = tcp.handle();
    struct Row {
        const char* name;
        std::function<bool()> set;
        // Goes to getsockopt directly and not through ISocket, so a setter that reports success
        // without effect is noticed.
        std::function<long long()> read;
        long long expected;
    };
    // Time-outs are cut to whole milliseconds before they are set: 999 us become 0, and 980999 us
    // become 980, which with 1 s makes 1980. An "off" row follows its "on" row on the same socket,
    // so it has a set option to undo.
    const Row rows[] = {
        {"no delay on", [&] { return tcp.setTcpNoDelay(true); }, [&] { return intOption(t, IPPROTO_TCP, TCP_NODELAY); }, 1},
        {"no delay off", [&] { return tcp.setTcpNoDelay(false); }, [&] { return intOption(t, IPPROTO_TCP, TCP_NODELAY); }, 0},
        {"keep-alive on", [&] { return tcp.setKeepAlive(true); }, [&] { return intOption(t, SOL_SOCKET, SO_KEEPALIVE); }, 1},
        {"keep-alive off", [&] { return tcp.setKeepAlive(false); }, [&] { return intOption(t, SOL_SOCKET, SO_KEEPALIVE); }, 0},
        {"reuse on", [&] { return tcp.setReuseAddr(true); }, [&] { return intOption(t, SOL_SOCKET, SO_REUSEADDR); }, 1},
        {"broadcast on", [&] { return udp.setBroadcast(true); },
         [&] { return intOption(udp.handle(), SOL_SOCKET, SO_BROADCAST); }, 1},
        {"receive time-out 2 s 500000 us", [&] { return tcp.setRecvTimeout(2, 500000); },
         [&] { return timeOptionMs(t, SO_RCVTIMEO); }, 2500},
        {"receive time-out below a millisecond", [&] { return tcp.setRecvTimeout(0, 999); },
         [&] { return timeOptionMs(t, SO_RCVTIMEO); }, 0},
        // Milliseconds by integer division; 1980 is a whole number of clock ticks at every tick rate.
        {"send time-out 1 s 980999 us", [&] { return tcp.setSendTimeout(1, 980999); },
         [&] { return timeOptionMs(t, SO_SNDTIMEO); }, 1980},
        {"linger 70000 s keeps the low 16 bits", [&] { return tcp.setLinger(true, 70000); },
         [&] {
             linger l{};
             socklen_t size = sizeof l;
             ::getsockopt(t, SOL_SOCKET, SO_LINGER, &l, &size);
             // Packs both fields into one number. Of 70000 the low 16 bits are 70000 - 65536 =
             // 4464, so 104464 is expected; a 16-bit value stays below 100000 and cannot disturb
             // the on flag.
             return static_cast<long long>(l.l_onoff) * 100000 + l.l_linger;
         },
         100000 + 4464},
        {"linger off", [&] { return tcp.setLinger(false, 5); },
         [&] {
             linger l{};
             socklen_t size = sizeof l;
             ::getsockopt(t, SOL_SOCKET, SO_LINGER, &l, &size);
             // Only the flag is compared; the seconds have no effect while lingering is off.
             return static_cast<long long>(l.l_onoff);
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.set());
        EXPECT_EQ(row.read(), row.expected);
    }
    tcp.close(false);
    udp.close(false);
}

TEST(Socket, FailedOptionsLogTheirOption)
{
    // Not created, so each setter below works on an invalid handle and must fail.
    ISocket closed;
    struct Row {
        const char* method;
        const char* option;
        std::function<bool()> set;
    };
    const Row rows[] = {
        {"setTcpNoDelay", "TCP_NODELAY", [&] { return closed.setTcpNoDelay(true); }},
        {"setLinger", "SO_LINGER", [&] { return closed.setLinger(true, 1); }},
        {"setKeepAlive", "SO_KEEPALIVE", [&] { return closed.setKeepAlive(true); }},
        {"setReuseAddr", "SO_REUSEADDR", [&] { return closed.setReuseAddr(true); }},
        {"setBroadcast", "SO_BROADCAST", [&] { return closed.setBroadcast(true); }},
        {"setRecvTimeout", "SO_RCVTIMEO", [&] { return closed.setRecvTimeout(1, 0); }},
        {"setSendTimeout", "SO_SNDTIMEO", [&] { return closed.setSendTimeout(1, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        // A new capture for each row keeps the count of one line to the setter just called.
        LogCapture log("", 0x1FF, kLogFlags);
        EXPECT_FALSE(row.set());
        ASSERT_EQ(log->lines().size(), 1u);
        // A refused option is logged as a Note, where a failed bind or create is a Warning.
        EXPECT_EQ(log->levels()[0], LogLevel::Note);
        const std::string line = log->lines()[0];
        EXPECT_NE(line.find(std::string("setsockopt returned SOCKET_ERROR for ") + row.option), std::string::npos)
            << line;
        EXPECT_NE(line.find(row.method), std::string::npos) << line;
    }
    LogCapture log("", 0x1FF, kLogFlags);
    // The blocking mode is no socket option: it is set through ioctl, so its failure has a text of
    // its own.
    EXPECT_FALSE(closed.setBlocking(false));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].find("ioctl failed trying to set socket to non blocking."), std::string::npos);
}

TEST(Socket, NonBlockingReceiveWouldBlock)
{
    PeerConnection quiet({"--mode", "hold"});
    ASSERT_TRUE(quiet.socket.setBlocking(false));
    EXPECT_NE(::fcntl(quiet.socket.handle(), F_GETFL) & O_NONBLOCK, 0);
    char c;
    // The peer sends nothing, so if the socket were still blocking this call would hang instead of
    // returning -1.
    EXPECT_EQ(quiet.socket.recv(&c, 1), -1);
    EXPECT_EQ(Platform::WSAGetLastError(), Platform::WSAEWOULDBLOCK);
    // Switched back to show that setBlocking clears the flag as well as setting it.
    ASSERT_TRUE(quiet.socket.setBlocking(true));
    EXPECT_EQ(::fcntl(quiet.socket.handle(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Socket, CopiesNeverClose)
{
    ISocket owner;
    ASSERT_TRUE(owner.create(ISocket::KindTcp, false));
    const int fd = owner.handle();
    {
        // The inner block makes the destructors of three copies run before the descriptor is
        // checked. They share the owner's number, and a close in any of them would take it from
        // the owner.
        ISocket copy(owner);
        // The cast selects construction from the base class; without it the ordinary copy
        // constructor would be chosen.
        ISocket fromBase(static_cast<const ASocket&>(owner));
        ISocket assigned;
        assigned = owner;
        EXPECT_EQ(copy.handle(), fd);
        EXPECT_EQ(fromBase.handle(), fd);
        EXPECT_EQ(assigned.handle(), fd);
        // Counted copies too: the last release deletes the object, not the socket.
        CountedBody::release(new ISocket(owner));
    }
    EXPECT_TRUE(descriptorOpen(fd));
    EXPECT_TRUE(owner.valid());
    // Only this explicit close gives the descriptor back.
    owner.close(false);
    EXPECT_FALSE(descriptorOpen(fd));
}

TEST(Socket, ShutdownOfACopyWakesTheOwnerAndLeavesTheNumber)
{
    LoopbackListener listener;
    ISocket client;
    ASSERT_TRUE(client.create(ISocket::KindTcp, false));
    ASSERT_TRUE(client.connect(listener.local, true));
    ISocket served;
    Endpoint peer;
    ASSERT_TRUE(listener.socket.accept(served, peer));

    // The owner waits in select without limit; a copy ends the traffic abortively.
    int woke = -1;
    // The thread writes woke and the test reads it only after join, which orders the two, so no
    // atomic is needed.
    std::thread waiter([&] { woke = served.select(ISocket::Read); });
    ISocket copy(served);
    // It does not matter whether select was entered yet: the end of the stream stays readable, so
    // a select begun later returns too.
    ASSERT_TRUE(copy.shutdownCopy(true));
    waiter.join();
    EXPECT_EQ(woke, ISocket::Read);
    char c;
    EXPECT_EQ(served.recv(&c, 1), 0);
    // Shutdown ends the traffic but keeps the descriptor. While the owner holds it, the kernel
    // cannot give the same number to another file under a thread still using it.
    EXPECT_TRUE(descriptorOpen(served.handle()));

    // The listener's own thread wakes the same way from accept.
    std::thread acceptor([&] {
        ISocket none;
        Endpoint nobody;
        // Reuses woke, which still holds Read from the first part; the 0 expected below therefore
        // has to come from this accept.
        woke = listener.socket.accept(none, nobody) ? 1 : 0;
    });
    // accept is entered or not: a shut-down listener refuses at once either way.
    ISocket(listener.socket).shutdownCopy(false);
    acceptor.join();
    EXPECT_EQ(woke, 0);
    EXPECT_TRUE(listener.socket.valid());
    served.close(false);
    client.close(false);
}

TEST(Socket, LocalAndRemoteEndpoints)
{
    ISocket any;
    ASSERT_TRUE(any.create(ISocket::KindTcp, false));
    // An empty host means any local address.
    ASSERT_TRUE(any.bind(Endpoint("", 0)));
    Endpoint local;
    ASSERT_TRUE(any.getLocalEndpoint(local));
    EXPECT_EQ(local.host(), "");
    EXPECT_NE(local.port(), 0);
    Endpoint kept;
    ASSERT_TRUE(any.getLocalEndpoint(kept, true));
    EXPECT_EQ(kept, Endpoint("0.0.0.0", local.port()));

    // Not connected: the remote endpoint fails and the socket is closed.
    const int fd = any.handle();
    Endpoint remote;
    // Asking for the remote end has an effect here: on failure the call closes the socket, so
    // callers must not go on using its handle.
    EXPECT_FALSE(any.getRemoteEndpoint(remote));
    EXPECT_FALSE(any.valid());
    EXPECT_FALSE(descriptorOpen(fd));
}

TEST(Socket, DatagramsOnLoopback)
{
    ISocket receiver;
    const Endpoint at = bindDatagram(receiver, Endpoint("127.0.0.1", 0));
    ISocket sender;
    // The sender is bound as well, so its address is known and can be compared with the one the
    // receiver is told.
    const Endpoint from = bindDatagram(sender, Endpoint("127.0.0.1", 0));

    ASSERT_EQ(sender.sendTo(at, "datagram", 8), 8);
    ASSERT_EQ(receiver.select(30, 0, ISocket::Read), ISocket::Read);
    char buffer[16];
    Endpoint peeked;
    // The last argument peeks, leaving the datagram queued for the next recvFrom, which would
    // otherwise wait for one that does not come.
    EXPECT_EQ(receiver.recvFrom(buffer, sizeof buffer, peeked, true), 8);
    Endpoint got;
    EXPECT_EQ(receiver.recvFrom(buffer, sizeof buffer, got), 8);
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    EXPECT_EQ(got, from);
    EXPECT_EQ(peeked, from);
    receiver.close(false);
    sender.close(false);
}

TEST(Socket, ResolveHost)
{
    struct Row {
        const char* text;
        std::uint32_t address;
    };
    // Failure is 0, so the broadcast address with its bits all set is still an ordinary result.
    // Five parts, a part above 255 and a negative number give 0, as does empty text. "localhost"
    // depends on the machine's own name lookup.
    const Row rows[] = {
        {"", 0},
        {"127.0.0.1", socketTestAddress("127.0.0.1")},
        {"10.1.2.3", socketTestAddress("10.1.2.3")},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"localhost", socketTestAddress("127.0.0.1")},
        {"1.2.3.4.5", 0},
        {"10.0.0.256", 0},
        {"-1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ISocket::resolveHost(row.text), row.address);
    }
    // Starts with an entry to show that results are appended and the vector is not cleared.
    std::vector<std::uint32_t> all{1};
    EXPECT_TRUE(ISocket::resolveHostAll("10.0.0.1", all));
    EXPECT_EQ(all, (std::vector<std::uint32_t>{1, socketTestAddress("10.0.0.1")}));
    std::vector<std::uint32_t> none;
    EXPECT_FALSE(ISocket::resolveHostAll("", none));
}

TEST(Socket, AddressFunctions)
{
    struct MaskRow {
        const char* address;
        int prefix;
        const char* masked;
    };
    const MaskRow masks[] = {
        {"10.1.2.3", 8, "10.0.0.0"},     {"10.1.2.3", 32, "10.1.2.3"}, {"10.1.2.3", 0, "0.0.0.0"},
        {"172.31.1.1", 12, "172.16.0.0"}, {"192.168.1.77", 25, "192.168.1.0"}, {"1.2.3.4", 1, "0.0.0.0"},
        {"129.2.3.4", 1, "128.0.0.0"},
    };
    for (const MaskRow& row : masks) {
        SCOPED_TRACE(std::string(row.address) + "/" + std::to_string(row.prefix));
        EXPECT_EQ(ISocket::maskAddress(socketTestAddress(row.address), row.prefix), socketTestAddress(row.masked));
    }
    struct SubnetRow {
        const char* a;
        const char* b;
        int prefix;
        bool same;
    };
    // With prefix 0 no bit is compared, so unrelated addresses share a subnet; with 32 the
    // addresses must be equal.
    const SubnetRow subnets[] = {
        {"10.1.2.3", "10.200.0.1", 8, true}, {"10.1.2.3", "11.1.2.3", 8, false},
        {"10.1.2.3", "10.1.2.4", 32, false}, {"1.1.1.1", "200.2.2.2", 0, true},
        {"192.168.1.1", "192.168.1.200", 24, true},
    };
    for (const SubnetRow& row : subnets) {
        SCOPED_TRACE(std::string(row.a) + " " + row.b + "/" + std::to_string(row.prefix));
        EXPECT_EQ(ISocket::sameSubnet(socketTestAddress(row.a), socketTestAddress(row.b), row.prefix), row.same);
        // The second address may also be given as text, and has to lead to the same answer as the
        // number.
        EXPECT_EQ(ISocket::sameSubnet(socketTestAddress(row.a), TWString(row.b), row.prefix), row.same);
    }
    EXPECT_TRUE(ISocket::sameSubnet(socketTestAddress("127.1.1.1"), TWString("localhost"), 8));

    TWString text;
    ISocket::addressToText(0, text, false);
    EXPECT_EQ(text, "");
    ISocket::addressToText(0, text, true);
    EXPECT_EQ(text, "0.0.0.0");
    ISocket::addressToText(socketTestAddress("10.0.0.7"), text, false);
    EXPECT_EQ(text, "10.0.0.7");

    const Platform::SocketAddress4 broadcast = ISocket::broadcastAddress(12500);
    EXPECT_EQ(broadcast.address, 0xFFFFFFFFu);
    // Address and port in this structure are in network byte order, hence htons.
    EXPECT_EQ(broadcast.port, htons(12500));
    const Platform::SocketAddress4 a = ISocket::endpointToAddress(Endpoint("10.0.0.7", 80));
    EXPECT_EQ(a.address, socketTestAddress("10.0.0.7"));
    EXPECT_EQ(a.port, htons(80));
    Endpoint back;
    ISocket::addressToEndpoint(a, back, false);
    EXPECT_EQ(back, Endpoint("10.0.0.7", 80));
}

TEST(Socket, ConnectRefusedIsTheWinsockNumber)
{
    // A port that was just free and has no listener.
    ISocket probe;
    ASSERT_TRUE(probe.create(ISocket::KindTcp, false));
    ASSERT_TRUE(probe.bind(Endpoint("127.0.0.1", 0)));
    Endpoint free;
    ASSERT_TRUE(probe.getLocalEndpoint(free));
    // The port becomes free only here, after its number was read.
    probe.close(false);

    struct Row {
        bool closeOnFailure;
    };
    for (const Row row : {Row{true}, Row{false}}) {
        SCOPED_TRACE(row.closeOnFailure);
        ISocket s;
        ASSERT_TRUE(s.create(ISocket::KindTcp, false));
        EXPECT_FALSE(s.connect(free, row.closeOnFailure));
        // Read directly after connect, before another socket call can change the last error.
        EXPECT_EQ(Platform::WSAGetLastError(), Platform::WSAECONNREFUSED);
        // The flag decides who closes after a failure: with true connect has done it, with false
        // the socket is still open and the close below is needed.
        EXPECT_EQ(s.valid(), !row.closeOnFailure);
        s.close(false);
    }
}

// Runs in a network namespace of its own (see BroadcastToAnEmptyHost): nothing it
// sends can leave the machine.
TEST(SocketChild, DISABLED_BroadcastInANamespace)
{
    // The DISABLED_ prefix keeps gtest from running this test in a normal run, where the route it
    // needs would be missing.
    ISocket receiver;
    const Endpoint at = bindDatagram(receiver, Endpoint("", 0));
    ISocket sender;
    ASSERT_TRUE(sender.create(ISocket::KindUdp, false));
    // Linux refuses to send to a broadcast address from a socket without this option.
    ASSERT_TRUE(sender.setBroadcast(true));
    // As a destination the empty host means broadcast, whereas in bind it means any local address.
    ASSERT_EQ(sender.sendTo(Endpoint("", at.port()), "everyone", 8), 8);
    ASSERT_EQ(receiver.select(30, 0, ISocket::Read), ISocket::Read);
    char buffer[16];
    Endpoint from;
    ASSERT_EQ(receiver.recvFrom(buffer, sizeof buffer, from), 8);
    EXPECT_EQ(std::string(buffer, 8), "everyone");
    // The loopback broadcast arrives from the unspecified address, given as its text.
    EXPECT_EQ(from.host(), "0.0.0.0");
    receiver.close(false);
    sender.close(false);
}

TEST(Socket, BroadcastToAnEmptyHost)
{
    if (!networkNamespacesAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    // A new network namespace starts with its loopback device down and no routes, so a broadcast
    // would find no way out. Both are set up first, and the && stops if the device does not come
    // up.
    expectPassesInNamespace("ip link set lo up && ip route add 255.255.255.255 dev lo",
                            "SocketChild.DISABLED_BroadcastInANamespace");
}
