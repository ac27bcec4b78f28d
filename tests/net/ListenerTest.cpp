// Listeners on loopback: a port-0 listener learns its port and stops through its
// own wake-up connection; connect-and-close gives one line and one hand-off; an
// unread datagram is offered again; failed accepts (descriptors exhausted) are paced
// and the listener goes on; pooled sockets share one pool; the manager's listener
// rules, default hand-offs, listener endpoints, local location and "InetAddrChanged".
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/DataGram.h"
#include "net/EchoServant.h"
#include "net/Listener.h"
#include "net/Message.h"
#include "net/NetApp.h"
#include "NetTestSupport.h"
#include "ServingSupport.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/RequestText.h"

#include <future>
#include <thread>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <netinet/in.h>
#include <sys/resource.h>

using namespace TW;
using namespace TWTest;

namespace {

// What the test hand-offs received. Hand-offs are plain functions, so they share this.
struct HandoffLog {
    // The hand-offs add from listener threads while the test waits on its own, so add, waitFor,
    // count and reset all take this lock.
    std::mutex mutex;
    std::condition_variable changed;
    // Each entry holds a counted reference, so a connection handed off stays alive until the next
    // reset, even past the end of its test.
    std::vector<ConnectionPtr> received;
    int readAfter = 0; // datagram hand-offs read the datagram from this call on

    void add(const ConnectionPtr& c)
    {
        std::lock_guard lock(mutex);
        received.push_back(c);
        changed.notify_all();
    }
    // The predicate looks at the total since the last reset, so an entry added before the wait
    // began counts too. Returns false when the time runs out first.
    bool waitFor(std::size_t count, int seconds = 60)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return received.size() >= count; });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return received.size();
    }
    // The log is shared by the whole program: a test that checks counts calls this first, or it
    // would see the entries of an earlier test.
    void reset(int readFrom = 0)
    {
        std::lock_guard lock(mutex);
        received.clear();
        readAfter = readFrom;
    }
};

// One log for all hand-offs, made on first use; the language makes that first use happen once even
// when listener threads race for it.
HandoffLog& handoffLog()
{
    static HandoffLog log;
    return log;
}

void recordingHandoff(ConnectionPtr c)
{
    handoffLog().add(c);
}

// Does the same as recordingHandoff but has another address. ListenerPool::find goes by the
// function, so this is the key for which no pool exists.
void otherRecordingHandoff(ConnectionPtr c)
{
    handoffLog().add(c);
}

// Reads the datagram only from the configured call on.
void datagramHandoff(ConnectionPtr c)
{
    HandoffLog& log = handoffLog();
    // Adding comes before the check, so the count includes this very call: with readAfter 3, calls
    // 1 and 2 leave the datagram in the socket and call 3 reads it. With 0 each call reads.
    log.add(c);
    if (static_cast<int>(log.count()) >= log.readAfter) {
        char buffer[64];
        c->recvData(buffer, sizeof buffer);
    }
}

// Replaces whatever the caller's endpoint held. Port 0 lets the system choose a free port, and the
// endpoint holds the chosen one afterwards, which is how the tests know where to connect.
ISocket listeningOn(Endpoint& endpoint, int kind)
{
    endpoint = Endpoint("127.0.0.1", 0);
    return createListeningSocket(endpoint, kind);
}

// Returns the result of connect: 0 when something listens on the loopback port, -1 when it is
// refused. The system completes the handshake from the listen queue, so 0 does not show that the
// listener has accepted yet.
int connectAndClose(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(port));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::close(fd);
    return rc;
}

// A connection manager for one test, together with the cleaning up of the process-wide state such
// a test touches.
struct ManagerScope {
    ManagerScope() { manager = std::make_unique<ConnectionManager>(); }
    ~ManagerScope()
    {
        // The manager ends first, which stops and joins its listeners, so no listener of its own
        // is still serving when the interfaces are cleared. The interfaces and the overlapped
        // setting belong to the process and would otherwise reach the next test.
        manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setUseOverlappedIO(false);
    }
    std::unique_ptr<ConnectionManager> manager;
};

} // namespace

TEST(Listener, PortZeroLearnsItsPortAndStopsThroughItsOwnPort)
{
    handoffLog().reset();
    Endpoint bound;
    const ISocket socket = listeningOn(bound, ISocket::KindTcp);
    ASSERT_TRUE(socket.valid());
    ASSERT_NE(bound.port(), 0);
    // The flag goes with the kind of socket: true for a stream listener, false for a datagram one.
    ListenerThread listener(socket, true);
    listener.setHandoff(&recordingHandoff);
    EXPECT_TRUE(listener.started());
    EXPECT_EQ(listener.localEndpoint().port(), bound.port());
    // stop only asks the thread to end; join waits until it has. The count and the refused
    // connection below are final only after both.
    listener.stop();
    listener.join();
    // The wake-up connection is not handed off, and the socket is closed.
    EXPECT_EQ(handoffLog().count(), 0u);
    EXPECT_NE(connectAndClose(bound.port()), 0);
}

// A datagram listener bound to another address than 127.0.0.1 never sees the wake-up
// datagram sent there: its stop must wake it all the same (it waited for the next datagram).
TEST(Listener, ADatagramListenerOnAnotherAddressStopsWithoutADatagram)
{
    Endpoint bound("127.0.0.2", 0);
    const ISocket socket = createListeningSocket(bound, ISocket::KindUdp);
    ASSERT_TRUE(socket.valid());
    ASSERT_NE(bound.port(), 0);
    ListenerThread listener(socket, false);
    listener.setHandoff(&recordingHandoff);
    ASSERT_TRUE(listener.started());
    std::promise<void> joined;
    std::future<void> done = joined.get_future();
    // stop and join run on a thread of their own so that the test can limit its wait. A join on
    // the test's thread would hang the program if the listener never woke. The promise is set only
    // after the join has returned.
    std::thread stopper([&] {
        listener.stop();
        listener.join();
        joined.set_value();
    });
    const bool stopped = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "the listener still waits for a datagram";
    if (!stopped) {
        // Ends the wait the test found, so that the test itself ends.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(bound.port());
        in.sin_addr.s_addr = htonl(0x7f000002);
        ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::close(fd);
    }
    // The thread uses the listener and the promise by reference and must end before they do;
    // destroying a std::thread that was not joined would also terminate the program.
    stopper.join();
}

TEST(Listener, ConnectAndCloseGivesOneLineAndOneHandoff)
{
    handoffLog().reset();
    LogCapture log("Net");
    Endpoint bound;
    ListenerThread listener(listeningOn(bound, ISocket::KindTcp), true);
    listener.setHandoff(&recordingHandoff);
    ASSERT_EQ(connectAndClose(bound.port()), 0);
    // Waits for the hand-off before stopping, so that the stop cannot overtake the accept of this
    // connection.
    ASSERT_TRUE(handoffLog().waitFor(1));
    listener.stop();
    listener.join();
    EXPECT_EQ(handoffLog().count(), 1u);
    // Only the start of the line is matched, as the client's port differs from run to run. A count
    // of one after the stop also shows that the wake-up connection wrote no such line.
    EXPECT_EQ(log->countOf("New Connection: Host = 127.0.0.1, port = "), 1u);
    // The log's lock is not taken here: the only thread that adds to it has been joined.
    EXPECT_TRUE(handoffLog().received[0]->serverSide());
}

TEST(Listener, UnreadDatagramIsOfferedAgain)
{
    // The first two calls leave the datagram unread and the third reads it, so the single datagram
    // sent below has to give three hand-offs.
    handoffLog().reset(3);
    Endpoint bound;
    ListenerThread listener(listeningOn(bound, ISocket::KindUdp), false);
    listener.setHandoff(&datagramHandoff);
    const auto sender = makeCounted<DataGram>(loopback(bound.port()));
    sender->sendData("d", 1);
    ASSERT_TRUE(handoffLog().waitFor(3));
    listener.stop();
    listener.join();
    // Offered until read on the third hand-off (the stop's own byte may make one more).
    EXPECT_GE(handoffLog().count(), 3u);
    EXPECT_LE(handoffLog().count(), 4u);
}

TEST(Listener, FailedAcceptsArePacedAndTheListenerGoesOn)
{
#if defined(TW_UNDEFINED_SANITIZER)
    // With no descriptor free, the sanitizer's type check of any object finds its memory
    // unreadable (it probes memory through a pipe) and reports an invalid vptr.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors this test takes away";
#endif
    handoffLog().reset();
    LogCapture log("Net");
    Endpoint bound;
    ListenerThread listener(listeningOn(bound, ISocket::KindTcp), true);
    listener.setHandoff(&recordingHandoff);
    // Made before the limit is lowered, since this call needs a free descriptor itself.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // No descriptor is left for the accept.
    const int lowest = ::dup(0);
    ::close(lowest);
    // The limit is one above the highest number allowed, and dup gave the lowest free number. If 0
    // to 9 are open, dup gives 10, and a limit of 10 allows 0 to 9 only, all of them taken.
    // Descriptors already open keep working.
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    // Taken before the limit is lowered, so the elapsed time covers the whole span in which
    // accepts can fail.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(bound.port());
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although no accept can: the system completes the connection in the listen queue,
    // where it stays and makes the listener try again.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    const char* failure = "accept returned INVALID_SOCKET.";
    const auto deadline = start + std::chrono::seconds(10);
    // The deadline keeps a listener that stopped trying from holding the test; the check of at
    // least three failures then reports it.
    while (log->countOf(failure) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::size_t failures = log->countOf(failure);
    EXPECT_GE(failures, 3u);
    // About one failure per 100 ms, never a spin.
    EXPECT_LE(failures, static_cast<std::size_t>(elapsed / 50 + 2));
    // The connection still waits in the queue. Its hand-off, once descriptors are free again,
    // shows that the listener outlived the failures.
    ASSERT_TRUE(handoffLog().waitFor(1));
    listener.stop();
    listener.join();
    ::close(client);
}

TEST(ListenerPool, TwoPooledSocketsShareOnePool)
{
    handoffLog().reset();
    {
        // The inner block ends the manager before the last check, which is about what its end
        // leaves behind.
        ManagerScope scope;
        ConnectionManager& m = *scope.manager;
        Endpoint a;
        Endpoint b;
        m.addListener(a, listeningOn(a, ISocket::KindTcp), "a", true, true, &recordingHandoff);
        m.addListener(b, listeningOn(b, ISocket::KindTcp), "b", true, true, &recordingHandoff);
        // Both sockets were added with the same hand-off, so they join one pool, and the pool
        // counts as one listener.
        EXPECT_EQ(m.listenerCount(), 1u);
        ListenerPool* pool = ListenerPool::find(&recordingHandoff);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->socketCount(), 2u);
        EXPECT_EQ(ListenerPool::find(&otherRecordingHandoff), nullptr);
        ASSERT_EQ(connectAndClose(a.port()), 0);
        ASSERT_EQ(connectAndClose(b.port()), 0);
        EXPECT_TRUE(handoffLog().waitFor(2));
        // Sharing a pool does not merge the names: each still gives the port of its own socket.
        EXPECT_EQ(m.getListenerPort("a"), a.port());
        EXPECT_EQ(m.getListenerPort("b"), b.port());
    }
    // The manager deleted its pool: it is never found again.
    EXPECT_EQ(ListenerPool::find(&recordingHandoff), nullptr);
}

TEST(ListenerPool, MisuseIsRefusedBeforeAnythingIsMade)
{
    ManagerScope scope;
    ConnectionManager& m = *scope.manager;
    LogCapture log("Net");
    Endpoint udp;
    ISocket udpSocket = listeningOn(udp, ISocket::KindUdp);
    // The first flag asks for a pool and the second says whether the socket is a stream. A pool
    // for a datagram socket is the refused pair.
    IException e = thrownBy([&] { m.addListener(udp, udpSocket, "u", true, false, nullptr); });
    EXPECT_EQ(e.code(), 3073);
    EXPECT_EQ(e.message(), "Cannot use a pool for udp listeners.");
    EXPECT_EQ(m.listenerCount(), 0u);
    // The refused call did not take the socket over, so the test closes it.
    udpSocket.close(true);

    // Applies to the whole process; ManagerScope turns it off again, also when an assertion ends
    // the test early.
    NetApp::setUseOverlappedIO(true);
    Endpoint tcp;
    ISocket tcpSocket = listeningOn(tcp, ISocket::KindTcp);
    e = thrownBy([&] { m.addListener(tcp, tcpSocket, "t", true, true, nullptr); });
    EXPECT_EQ(e.code(), 3073);
    EXPECT_EQ(e.message(), "Cannot use a pool for overlapped listeners.");
    EXPECT_TRUE(log->contains("Cannot use overlapped io for listener pools yet."));
    EXPECT_EQ(m.listenerCount(), 0u);
    // Without a pool the socket gets a thread of its own.
    m.addListener(tcp, tcpSocket, "t", false, true, nullptr);
    EXPECT_EQ(m.listenerCount(), 1u);
}

TEST(Listener, DefaultHandoffsServeStreamsAndDatagrams)
{
    ManagerScope scope;
    ConnectionManager& m = *scope.manager;
    ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
    const auto servant = makeCounted<RecordingServant>("Rec");
    ConnectionManager::registerInterface(InterfacePtr(servant));
    // Port 0 lets the system choose, and the chosen port is returned. The null hand-off selects
    // the default one, which is what this test is about.
    const std::uint16_t port = m.addListenerOnPort(0, TWString(), false, nullptr, true);
    ASSERT_NE(port, 0);
    ISocket udp;
    std::uint16_t udpPort = 0;
    // Both arguments are filled in: the socket made and, in place of the 0 passed, the port it was
    // bound to.
    m.addDatagramListener(udp, udpPort, "udp", nullptr);
    ASSERT_NE(udpPort, 0);
    EXPECT_TRUE(udp.valid());
    EXPECT_EQ(m.getListenerPort("udp"), udpPort);

    auto connection = makeCounted<Connection>(loopback(port), 10);
    Request echo("Echo", "echo", RequestConnectionPtr(connection));
    echo << std::string("over the listener");
    echo.invoke(true, true);
    EXPECT_EQ(briefValue(echo), "string:over the listener");

    // Sent ahead of the valid message on purpose: no servant has this name, and the listener has
    // to get past it to serve the next one.
    Message unknown("Nope", "x", makeCounted<DataGram>(loopback(udpPort)));
    unknown.sendOneWay();
    Message note("Rec", "note", makeCounted<DataGram>(loopback(udpPort)));
    note.sendOneWay();
    // One-way messages bring no reply to wait for, so the servant is polled until the call shows
    // up.
    EXPECT_TRUE(eventually([&] { return servant->callCount() >= 1; }));
    // The exact list also shows that the call for the unknown servant did not end up here.
    EXPECT_EQ(servant->calls(), std::vector<TWString>{"note"});
}

TEST(Listener, ShutdownStopsTheListenersPromptly)
{
    std::uint16_t port = 0;
    {
        // The stop under test is the destructor of this scope. No time is measured: a listener
        // that did not wake would keep the test from ending.
        ManagerScope scope;
        port = scope.manager->addListenerOnPort(0, TWString(), false, nullptr, true);
        std::uint16_t udpPort = 0;
        ISocket udp;
        scope.manager->addDatagramListener(udp, udpPort, "udp", nullptr);
        EXPECT_EQ(scope.manager->listenerCount(), 2u);
    }
    // Joined, and the listening socket is gone.
    EXPECT_NE(connectAndClose(port), 0);
}

TEST(LocalEndpoints, ListenerEndpointsAndTheExternalAddress)
{
    ManagerScope scope;
    ConnectionManager& m = *scope.manager;
    // The external address is the latest local address a service was reached from; a
    // listener bound to any address is known under it.
    m.setNamedEndpoint("Svc", Endpoint("10.1.2.3", 4444));
    const std::uint16_t port = m.addListenerOnPort(0, TWString(), false, nullptr, true);
    // The listener was added with an empty name, so the empty name finds it; a name nobody used
    // gives port 0.
    EXPECT_EQ(m.getListenerPort(""), port);
    EXPECT_EQ(m.getListenerPort("unknown"), 0);
    Endpoint e;
    LogCapture log("Net");
    EXPECT_TRUE(m.getListenerEndpoint(e, ""));
    EXPECT_EQ(e, Endpoint("10.1.2.3", port));
    // The lookup fails, yet the endpoint is completed: the empty host becomes the external address
    // and port 7 stays as given.
    Endpoint missing("", 7);
    EXPECT_FALSE(m.getListenerEndpoint(missing, "nothing"));
    EXPECT_EQ(missing, Endpoint("10.1.2.3", 7));
    EXPECT_TRUE(log->contains("Setting listener host to: 10.1.2.3 when it was not specified."));

    // Put together from the external host and the port of the unnamed listener; the id is the bare
    // host.
    const PeerLocation location = m.getLocalEndpoint();
    EXPECT_EQ(location.first(), Endpoint("10.1.2.3", port));
    EXPECT_EQ(location.id(), "10.1.2.3");
    // Setting the location publishes its parts under three reserved names: the first endpoint, the
    // second one as the proxy, and the id as a host with port 0.
    m.setLocalLocation(PeerLocation(Endpoint("10.0.0.9", 1), Endpoint("proxy", 2), "observed"));
    Endpoint named;
    ASSERT_TRUE(m.namedEndpoint("*LISTENER", named));
    EXPECT_EQ(named, Endpoint("10.0.0.9", 1));
    ASSERT_TRUE(m.namedEndpoint("*OBSERVED", named));
    EXPECT_EQ(named, Endpoint("observed", 0));
    ASSERT_TRUE(m.namedEndpoint("*PROXY", named));
    EXPECT_EQ(named, Endpoint("proxy", 2));
    // An unknown name leaves the caller's endpoint as it was, so a default can be passed in.
    Endpoint kept("keep", 1);
    m.getNamedEndpoint("none", kept);
    EXPECT_EQ(kept, Endpoint("keep", 1));
}

TEST(LocalEndpoints, InetAddrChangedOncePerHostChange)
{
    ManagerScope scope;
    ConnectionManager& m = *scope.manager;
    int changes = 0;
    struct Counter {
        int* changes;
        void onChange(const Notification& n)
        {
            // Other notifications that might reach this observer are not counted.
            if (n.name == ConnectionManager::inetAddrChangedName())
                ++*changes;
        }
    } counter{&changes};
    // The adapter is registered by address, and both it and the counter live on this stack frame,
    // hence the removal at the end of the test.
    INotifyViaMember<Counter> listener(&counter, &Counter::onChange);
    m.addListener(ConnectionManager::inetAddrChangedName(), &listener);
    const struct {
        const char* name;
        const char* host;
        int port;
        int changesAfter;
    } steps[] = {
        {"A", "10.0.0.1", 5, 0}, // the first one only sets it
        {"B", "10.0.0.1", 6, 0}, // a port alone is no change
        {"C", "10.0.0.2", 6, 1},
        {"C", "10.0.0.2", 6, 1},
        {"D", "10.0.0.1", 7, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        m.setNamedEndpoint(s.name, Endpoint(s.host, static_cast<std::uint16_t>(s.port)));
        EXPECT_EQ(changes, s.changesAfter);
    }
    Endpoint internet;
    // Holds the endpoint set last, with its port, not only the host that decides about
    // notifications.
    ASSERT_TRUE(m.namedEndpoint("*INTERNET", internet));
    EXPECT_EQ(internet, Endpoint("10.0.0.1", 7));
    m.removeListener(ConnectionManager::inetAddrChangedName(), &listener);
}
