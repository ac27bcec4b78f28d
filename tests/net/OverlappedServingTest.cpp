// Completion-style serving (UseOverlappedIO) on loopback, against burst.py, client.py
// and the network layer's own client: bursts of connections, the workers as threads
// of their own ending on one empty completion each, no error of a completion ending a
// worker, completions spread over the workers, traced and handed-off accepts, waiting
// connections closed at shutdown; the request state machine: replies as the
// tools print them (also one byte a segment, also a body larger than one receive),
// bytes that are no request, one-way requests, requests without a reply served in
// order, pipelined requests, secure requests and a wrong session key.
#include "NetSecurityServant.h"
#include "NetTestSupport.h"
#include "SecureTestSupport.h"
#include "ServingSupport.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "net/OverlappedListener.h"
#include "net/ServingLimits.h"
#include "support/Run.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "support/Thrown.h"
#include "wire/RequestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>

using namespace TW;
using namespace TWTest;

namespace {

constexpr int kOverlappedModes[] = {-1, 4};
constexpr const char* kShutdownLine = "Received completion status indicating shutdown!";

std::string overlappedModeName(int maxThreads)
{
    return maxThreads < 1 ? "a thread per dispatch" : "a pool of 4 for dispatch";
}

// The connections the recording hand-off received.
struct OverlappedHandoffs {
    std::mutex mutex;
    std::vector<ConnectionPtr> received;
};

OverlappedHandoffs& overlappedHandoffs()
{
    static OverlappedHandoffs handoffs;
    return handoffs;
}

void overlappedRecordingHandoff(ConnectionPtr connection)
{
    OverlappedHandoffs& h = overlappedHandoffs();
    std::lock_guard lock(h.mutex);
    h.received.push_back(connection);
}

std::size_t overlappedHandoffCount()
{
    OverlappedHandoffs& h = overlappedHandoffs();
    std::lock_guard lock(h.mutex);
    return h.received.size();
}

// The threads of this process of that name, or (others) of any other name.
std::size_t threadsOfThisProcess(const std::string& name, bool others = false)
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::ifstream(entry.path() / "comm") >> comm;
        n += (comm == name) != others;
    }
    return n;
}

// A manager made with UseOverlappedIO, "Echo" registered, and its TCP listener on a free port.
class OverlappedServer {
public:
    explicit OverlappedServer(int maxThreads, ListenerHandoff handoff = nullptr, bool listen = true)
    {
        NetApp::setMaxThreads(maxThreads);
        NetApp::setUseOverlappedIO(true);
        m_manager = std::make_unique<ConnectionManager>();
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<EchoServant>()));
        if (listen)
            startListening(handoff);
    }
    OverlappedServer(const OverlappedServer&) = delete;
    OverlappedServer& operator=(const OverlappedServer&) = delete;
    ~OverlappedServer()
    {
        m_manager.reset();
        ConnectionManager::clearInterfaces();
        NetApp::setUseOverlappedIO(false);
        NetApp::setMaxThreads(-1);
    }

    void startListening(ListenerHandoff handoff) { m_port = m_manager->addListenerOnPort(0, TWString(), false, handoff, true); }
    int port() const { return m_port; }
    ConnectionManager& manager() { return *m_manager; }
    std::string client(const std::string& args, int* status = nullptr) const
    {
        return runCommand("python3 " + kPeersDir + "/client.py --port " + std::to_string(m_port) + " " + args +
                              " 2>&1",
                          status);
    }
    ConnectionPtr connect() const { return makeCounted<Connection>(loopback(m_port), 10); }

private:
    std::unique_ptr<ConnectionManager> m_manager;
    int m_port = 0;
};

// Reads one byte a completion from its socket and, after submitting itself for the
// next, hands the byte to the function (which may throw); the end finishes it.
class ByteOperation : public OverlappedOperation {
public:
    ByteOperation(const CompletionPortPtr& port, int fd, std::function<void(char)> onByte)
        : OverlappedOperation(port, true), m_fd(fd), m_onByte(std::move(onByte))
    {
    }
    SOCKET handle() const override { return m_fd; }
    int transfer() override
    {
        const ssize_t n = ::recv(m_fd, &m_byte, 1, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN ? -1 : 0;
        return static_cast<int>(n);
    }
    bool onComplete(std::uint32_t bytes) override
    {
        if (bytes == 0)
            return true;
        port()->submit(this);
        m_onByte(m_byte);
        return false;
    }

private:
    int m_fd;
    std::function<void(char)> m_onByte;
    char m_byte = 0;
};

// Both ends of a socket pair, closed at the end of the scope.
struct OverlappedSocketPair {
    OverlappedSocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
    }
    ~OverlappedSocketPair()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    OverlappedSocketPair(const OverlappedSocketPair&) = delete;
    OverlappedSocketPair& operator=(const OverlappedSocketPair&) = delete;
    bool sendByte(char byte) { return ::send(fds[0], &byte, 1, MSG_NOSIGNAL) == 1; }
    void closeWriter()
    {
        ::close(fds[0]);
        fds[0] = -1;
    }
    int fds[2] = {-1, -1};
};

// Answers even one-way requests itself, as a servant may.
class StrayReplyServant : public Interface {
public:
    StrayReplyServant() : Interface("OvStray") {}
    bool handleRequest(Request* request) override
    {
        request->resetBuffer();
        *request << std::string("stray");
        request->send();
        ++m_calls;
        return true;
    }
    int calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
};

// Records the number each request carries in the order they run, and whether two ran
// at once.
class OrderServant : public Interface {
public:
    OrderServant() : Interface("OvOrder") {}
    bool handleRequest(Request* request) override
    {
        const bool alone = m_running.fetch_add(1) == 0;
        std::int32_t number = -1;
        *request >> number;
        {
            std::lock_guard lock(m_mutex);
            m_numbers.push_back(number);
            m_overlapped = m_overlapped || !alone;
        }
        m_running.fetch_sub(1);
        return true;
    }
    std::vector<std::int32_t> numbers() const
    {
        std::lock_guard lock(m_mutex);
        return m_numbers;
    }
    bool overlapped() const
    {
        std::lock_guard lock(m_mutex);
        return m_overlapped;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::int32_t> m_numbers;
    bool m_overlapped = false;
    std::atomic<int> m_running{0};
};

std::string echoOver(const ConnectionPtr& connection, const std::string& text)
{
    Request echo("Echo", "echo", RequestConnectionPtr(connection));
    echo << text;
    echo.invoke(true, true);
    return briefValue(echo);
}

} // namespace

TEST(OverlappedListener, BurstsOfConnectionsAreAllServed)
{
    for (const int mode : kOverlappedModes) {
        SCOPED_TRACE(overlappedModeName(mode));
        OverlappedServer server(mode);
        int status = -1;
        const std::string out = runCommand("python3 " + kPeersDir + "/burst.py --port " +
                                               std::to_string(server.port()) +
                                               " --conns 200 --requests 5 --deadline 60 2>&1",
                                           &status);
        EXPECT_EQ(out, "ok 1000\n");
        EXPECT_EQ(status, 0);
    }
}

TEST(OverlappedListener, AWorkerPerProcessorEachEndingOnItsEmptyCompletion)
{
    LogCapture log("Net");
    OverlappedServer server(4, nullptr, false);
    // The manager's own threads (its pool, its timers) are there before the listener.
    const std::size_t others = threadsOfThisProcess("TWOverlapped", true);
    EXPECT_EQ(threadsOfThisProcess("TWOverlapped"), 0u);
    server.startListening(nullptr);
    const auto workers = static_cast<std::size_t>(OverlappedListener::defaultWorkerCount());
    // The processors this process may run on (a cpuset, taskset), not all the machine has.
    EXPECT_EQ(workers, processorsByNproc());
    EXPECT_EQ(server.manager().overlappedWorkerCount(), workers);
    // The workers and nothing else: no accept thread (threads of earlier work may still be ending).
    EXPECT_EQ(threadsOfThisProcess("TWOverlapped"), workers);
    EXPECT_LE(threadsOfThisProcess("TWOverlapped", true), others);
    EXPECT_EQ(echoOver(server.connect(), "served"), "string:served");
    EXPECT_EQ(log->countOf(kShutdownLine), 0u);
    server.manager().shutdownListeners();
    EXPECT_EQ(log->countOf(kShutdownLine), workers);
    // Joined: gone from the process (the system lists a joined thread a moment longer).
    EXPECT_TRUE(eventually([] { return threadsOfThisProcess("TWOverlapped") == 0; }));
    EXPECT_EQ(server.manager().listenerCount(), 0u);
}

TEST(OverlappedListener, AcceptsAreTracedHandedOffAndServed)
{
    overlappedHandoffs().received.clear();
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "trace on" : "trace off");
        NetApp::setTrace(trace);
        LogCapture log("Net");
        OverlappedServer server(4, &overlappedRecordingHandoff);
        const std::size_t before = overlappedHandoffCount();
        const ConnectionPtr client = server.connect();
        ASSERT_TRUE(eventually([&] { return overlappedHandoffCount() == before + 1; }));
        ConnectionPtr served = overlappedHandoffs().received.back();
        EXPECT_TRUE(served->serverSide());
        EXPECT_EQ(served->remoteEndpoint().port(), client->localEndpoint().port());
        // Served though the hand-off kept it to itself; each request makes it fresh for the reaper.
        served->setIdle(7);
        EXPECT_EQ(echoOver(client, "kept"), "string:kept");
        EXPECT_EQ(served->idle(), 0);
        // Written by the worker that accepted, before it read the first request.
        const std::string line = "Incoming connection from: 127.0.0.1, " +
            std::to_string(client->localEndpoint().port());
        EXPECT_EQ(log->countOf(line), trace ? 1u : 0u);
        EXPECT_EQ(server.manager().managedCount(), 0);
    }
    NetApp::setTrace(false);
    overlappedHandoffs().received.clear();
}

TEST(OverlappedListener, NoErrorOfACompletionEndsAWorker)
{
    LogCapture log("Net");
    const auto port = makeCounted<CompletionPort>();
    std::thread worker([port] { port->runWorker(); });
    OverlappedSocketPair pair;
    std::atomic<int> completions{0};
    port->submit(new ByteOperation(port, pair.fds[1], [&](char byte) {
        ++completions;
        if (byte == 'i')
            throw IException(77, "from a completion");
        if (byte == 's')
            throw std::runtime_error("standard");
        throw 42;
    }));
    const struct {
        char byte;
        const char* logged;
    } cases[] = {
        {'i', "Caught IException: code(0x4d), message: 'from a completion'"},
        {'s', "Caught std::exception standard"},
        {'u', "Caught unknown exception!"},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_TRUE(pair.sendByte(c.byte));
        ++expected;
        ASSERT_TRUE(eventually([&] { return completions.load() == expected; }));
        EXPECT_TRUE(eventually([&] { return log->countOf(c.logged) == 1; }));
    }
    // The same worker takes the end of the socket: the operation finishes and goes.
    pair.closeWriter();
    EXPECT_TRUE(eventually([&] { return port->liveCount() == 0; }));
    port->postShutdown(1);
    worker.join();
    EXPECT_EQ(log->countOf(kShutdownLine), 1u);
    port->close();
}

TEST(OverlappedListener, CompletionsAreSpreadOverTheWorkers)
{
    const auto port = makeCounted<CompletionPort>();
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([port] { port->runWorker(); });
    OverlappedSocketPair first;
    OverlappedSocketPair second;
    std::mutex mutex;
    std::condition_variable changed;
    bool secondDone = false;
    bool firstDone = false;
    std::set<std::thread::id> threads;
    // The first completion holds its worker until the second one ran: only another worker can run it.
    port->submit(new ByteOperation(port, first.fds[1], [&](char) {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        firstDone = changed.wait_for(lock, std::chrono::seconds(10), [&] { return secondDone; });
    }));
    port->submit(new ByteOperation(port, second.fds[1], [&](char) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        secondDone = true;
        changed.notify_all();
    }));
    ASSERT_TRUE(first.sendByte('a'));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !threads.empty();
    }));
    ASSERT_TRUE(second.sendByte('b'));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return firstDone;
    }, 15));
    EXPECT_EQ(threads.size(), 2u);
    first.closeWriter();
    second.closeWriter();
    EXPECT_TRUE(eventually([&] { return port->liveCount() == 0; }));
    port->postShutdown(2);
    for (std::thread& t : workers)
        t.join();
    port->close();
}

TEST(OverlappedListener, ShutdownClosesTheConnectionsThatWait)
{
    OverlappedServer server(4);
    const ConnectionPtr client = server.connect();
    EXPECT_EQ(echoOver(client, "before"), "string:before");
    ASSERT_TRUE(eventually([&] { return server.manager().managedCount() == 1; }));
    server.manager().shutdownListeners();
    // Its reader waited for the next header: the port closed the connection.
    EXPECT_TRUE(client->waitForData(10, 0));
    char byte = 0;
    EXPECT_EQ(::recv(client->socket().handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0);
}

TEST(OverlappedRequest, RequestsAreServedAfterTheServingPolicyWasCleared)
{
    OverlappedServer server(4);
    const ConnectionPtr client = server.connect();
    EXPECT_EQ(echoOver(client, "before"), "string:before");
    // Every worker but the one reading is held by a servant: what comes next goes to
    // the serving policy.
    const OpenedAtTheEnd gate{makeCounted<GateServant>()};
    ConnectionManager::registerInterface(InterfacePtr(gate.gate));
    std::vector<ConnectionPtr> holders;
    for (int i = 1; i < OverlappedListener::defaultWorkerCount(); ++i) {
        holders.push_back(server.connect());
        Request hold("Gate", "hold", RequestConnectionPtr(holders.back()));
        hold << std::string("held");
        hold.send();
        EXPECT_TRUE(eventually([&] { return gate.gate->waiting() == i; }, 30)) << "request " << i;
    }
    // Cleared while the listener serves: what goes to the serving policy (here a
    // request that wants no reply) goes to the policy made in its place.
    ThreadManager::ClearPolicy("ConnMgr");
    Request oneWay("Echo", "echo", RequestConnectionPtr(client));
    oneWay << std::string("one-way");
    oneWay.send();
    EXPECT_TRUE(eventually([] { return ThreadManager::isRegistered("ConnMgr"); }));
    gate.gate->open();
    EXPECT_EQ(echoOver(client, "after"), "string:after");
}

TEST(OverlappedRequest, ServantsThatHoldTheWorkersLeaveOneReading)
{
    // One more held request than there are workers, and a pool with room for them all:
    // each is read whole and reaches its servant at once (on a worker while another is
    // left to read, or on the pool), none waiting behind another's servant, whether
    // they come one after another (each finding a worker free) or all at once (one
    // worker reading several).
    const int count = OverlappedListener::defaultWorkerCount() + 1;
    Request held("Gate", "hold");
    held << std::string(1000, 'g');
    held.finalize(true);
    const std::int64_t room = static_cast<std::int64_t>(held.size()) - Request::HeaderSize;
    for (const bool oneAfterAnother : {true, false}) {
        SCOPED_TRACE(oneAfterAnother ? "one after another" : "all at once");
        OverlappedServer server(count + 1);
        const OpenedAtTheEnd gate{makeCounted<GateServant>()};
        ConnectionManager::registerInterface(InterfacePtr(gate.gate));
        std::vector<ConnectionPtr> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(server.connect());
            clients.back()->sendData(held.data(), held.size());
            if (oneAfterAnother) {
                EXPECT_TRUE(eventually([&] { return gate.gate->waiting() == i + 1; }, 30)) << "request " << i;
            }
        }
        EXPECT_TRUE(eventually([&] { return gate.gate->waiting() == count; }, 30))
            << gate.gate->waiting() << " of " << count << " held";
        EXPECT_EQ(ServingLimits::heldIncoming(), count * room);
        gate.gate->open();
        for (const ConnectionPtr& client : clients)
            EXPECT_TRUE(client->waitForData(20, 0));
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
    }
}

TEST(OverlappedRequest, RepliesAsToolsPrintThem)
{
    for (const int mode : kOverlappedModes) {
        SCOPED_TRACE(overlappedModeName(mode));
        OverlappedServer server(mode);
        // Larger than one receive step: the buffer grows as the bytes come.
        const std::string big(OverlappedRequest::ReceiveStep + 4000, 'a');
        const struct {
            std::string args;
            std::string output;
            int exit;
        } cases[] = {
            {"Echo echo s:hello l:258", "string:hello\nlong:258\n", 0},
            {"--dribble Echo echo s:one-byte-a-segment l:9", "string:one-byte-a-segment\nlong:9\n", 0},
            {"Echo echo s:" + big, "string:" + big + "\n", 0},
            {"Echo fail l:77 s:bad", "exception 77: bad\n", 1},
            {"Echo nope", "exception 3075: Echo::nope not found\n", 1},
            {"Nope x", "exception 3074: Nope::x not found\n", 1},
            {"--dribble Nope x", "exception 3074: Nope::x not found\n", 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.substr(0, 60));
            int status = -1;
            EXPECT_EQ(server.client(c.args, &status), c.output);
            EXPECT_EQ(WEXITSTATUS(status), c.exit);
        }
    }
}

TEST(OverlappedRequest, BytesThatAreNoRequestCloseTheConnection)
{
    OverlappedServer server(4);
    const struct {
        const char* name;
        const char* hex;
        const char* logged; // a line the server writes, or nothing
    } cases[] = {
        {"no magic", "58585858585858585858585858585858", nullptr},
        {"no magic in the second byte", "5441", nullptr},
        {"text", "474554202f20485454502f312e300d0a0d0a", nullptr},
        {"a total below the header", "545701010a0000000000000000000000", "Message size specified is invalid!!!"},
        {"a total above 32 MiB", "54570101000000030000000000000000", "Maximum message size exceeded!!!"},
        {"a name longer than 128 bytes", "5457010114000000c8000000000000000f454e44", "Maximum interface size exceeded!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        LogCapture log("Net");
        int status = -1;
        EXPECT_EQ(server.client(std::string("--raw ") + c.hex, &status), "closed\n");
        EXPECT_EQ(status, 0);
        if (c.logged) {
            EXPECT_TRUE(eventually([&] { return log->contains(c.logged); }));
            EXPECT_TRUE(log->contains("While trying to parseMessageHeader, caught"));
        }
    }
    // The listener goes on serving.
    EXPECT_EQ(echoOver(server.connect(), "after"), "string:after");
}

TEST(OverlappedRequest, ClosedFromOutsideItsReaderEndsAndClosesIt)
{
    OverlappedServer server(4, nullptr, false);
    const auto port = makeCounted<CompletionPort>();
    std::thread worker([port] { port->runWorker(); });
    OverlappedSocketPair pair;
    const auto served =
        makeCounted<OverlappedConnection>(ISocket(pair.fds[1]), Endpoint("127.0.0.1", 4000), Endpoint("127.0.0.1", 5000));
    pair.fds[1] = -1; // the connection's now
    (new OverlappedRequest(port, served))->getNextMessage();
    Request echo("Echo", "echo");
    echo << 5;
    echo.finalize(true);
    ASSERT_EQ(::send(pair.fds[0], echo.data(), echo.size(), MSG_NOSIGNAL), static_cast<ssize_t>(echo.size()));
    pollfd readable{pair.fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    std::uint8_t reply[64];
    EXPECT_GT(::recv(pair.fds[0], reply, sizeof reply, 0), 16);
    ASSERT_TRUE(eventually([&] { return port->liveCount() == 1; }));
    // As the reaper does with an idle one: the reader waiting on it completes and closes it.
    served->disconnect();
    EXPECT_TRUE(eventually([&] { return port->liveCount() == 0; }));
    EXPECT_FALSE(served->socketValid());
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    EXPECT_EQ(::recv(pair.fds[0], reply, sizeof reply, 0), 0);
    port->postShutdown(1);
    worker.join();
    port->close();
}

TEST(OverlappedRequest, OneWayToAnUnknownInterfaceKeepsTheConnection)
{
    for (const int mode : kOverlappedModes) {
        SCOPED_TRACE(overlappedModeName(mode));
        // Its lines afresh: a peer repeats them at will, so those of the case before would hold them back.
        TWTest::SteppedLimiterClock clock;
        LogCapture log("Net");
        OverlappedServer server(mode);
        const ConnectionPtr connection = server.connect();
        Request oneWay("Nope", "x", RequestConnectionPtr(connection));
        oneWay.sendOneWay();
        EXPECT_EQ(echoOver(connection, "still here"), "string:still here");
        // A servant's own answer to a one-way reaches nobody: the caller reads only its echo.
        const auto stray = makeCounted<StrayReplyServant>();
        ConnectionManager::registerInterface(InterfacePtr(stray));
        Request answered("OvStray", "x", RequestConnectionPtr(connection));
        answered.sendOneWay();
        ASSERT_TRUE(eventually([&] { return stray->calls() == 1; }));
        EXPECT_EQ(echoOver(connection, "only this"), "string:only this");
        EXPECT_EQ(log->countOf("Creating IException: code(0xc02), message: 'Nope::x not found', but not returning a "
                               "one-way."),
                  1u);
    }
}

TEST(OverlappedRequest, PipelinedRequestsAreAnsweredInOrderAndOneWaysRunOnTheirPolicy)
{
    for (const int mode : kOverlappedModes) {
        SCOPED_TRACE(overlappedModeName(mode));
        OverlappedServer server(mode);
        const auto recorder = makeCounted<RecordingServant>("Rec");
        ConnectionManager::registerInterface(InterfacePtr(recorder));
        const auto peerGroup = makeCounted<RecordingServant>("OvPolicy");
        peerGroup->setOneWayMode(Interface::OneWayAll);
        ConnectionManager::registerInterface(InterfacePtr(peerGroup));
        const ConnectionPtr connection = server.connect();
        ASSERT_TRUE(connection->connected());
        // All written before any is read.
        Request first("Echo", "echo");
        first << std::string("first");
        Request oneWay("OvPolicy", "note");
        Request second("Rec", "note");
        // A command its servant runs one-way that wants a reply all the same gets it.
        Request answered("OvPolicy", "note");
        Request third("Echo", "echo");
        third << 3;
        for (auto [r, reply] :
             {std::pair{&first, true}, {&oneWay, false}, {&second, true}, {&answered, true}, {&third, true}}) {
            r->finalize(reply);
            connection->sendData(r->data(), r->size());
        }
        for (const char* expected : {"string:first", "string:done", "string:done", "long:3"}) {
            Request reply{RequestConnectionPtr(connection)};
            ASSERT_TRUE(reply.getNextMessage());
            EXPECT_EQ(briefValue(reply), expected);
        }
        ASSERT_TRUE(eventually([&] { return peerGroup->callCount() == 2; }));
        EXPECT_TRUE(ThreadManager::isRegistered("OvPolicy"));
    }
}

// Requests without a reply whose servant does not run them one-way are served as the
// other serving modes serve them: one at a time, each before the connection's next
// request is read, so they keep their order and all have run when a later reply comes.
TEST(OverlappedRequest, RequestsWithoutAReplyRunInOrderBeforeTheNextIsRead)
{
    constexpr std::int32_t kNotes = 64;
    for (const int mode : kOverlappedModes) {
        SCOPED_TRACE(overlappedModeName(mode));
        OverlappedServer server(mode);
        const auto order = makeCounted<OrderServant>();
        ConnectionManager::registerInterface(InterfacePtr(order));
        const ConnectionPtr connection = server.connect();
        ASSERT_TRUE(connection->connected());
        // All written before any is read.
        std::vector<std::uint8_t> bytes;
        std::vector<std::int32_t> sent;
        for (std::int32_t i = 0; i < kNotes; ++i) {
            Request note("OvOrder", "note");
            note << i;
            note.finalize(false);
            bytes.insert(bytes.end(), note.data(), note.data() + note.size());
            sent.push_back(i);
        }
        Request echo("Echo", "echo");
        echo << std::string("after");
        echo.finalize(true);
        bytes.insert(bytes.end(), echo.data(), echo.data() + echo.size());
        connection->sendData(bytes.data(), bytes.size());
        Request reply{RequestConnectionPtr(connection)};
        ASSERT_TRUE(reply.getNextMessage());
        EXPECT_EQ(briefValue(reply), "string:after");
        EXPECT_EQ(order->numbers(), sent);
        EXPECT_FALSE(order->overlapped());
    }
}

TEST(OverlappedRequest, SecureRequestsAndAWrongSessionKey)
{
    RsaKeyPair pair(1024);
    NetSecurity::setPublicKey(pair.publicDer());
    {
        LogCapture log("Net");
        OverlappedServer server(4);
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<NetSecurityServant>(readAll(pair.pem()))));
        const ConnectionPtr client = server.connect();
        const auto secureEcho = [&](const std::string& text, bool* secureReply) {
            std::unique_ptr<Request> r(client->createRequest("Echo", "echo"));
            r->setSecure(true);
            *r << text;
            r->invoke(true, true);
            *secureReply = r->isSecure();
            return briefValue(*r);
        };
        bool secureReply = false;
        EXPECT_EQ(secureEcho("first", &secureReply), "string:first");
        EXPECT_TRUE(secureReply);
        EXPECT_EQ(secureEcho("second", &secureReply), "string:second");
        EXPECT_TRUE(secureReply);
        // Another key than the one the server holds: the server answers the cipher's failure,
        // plain, so the client reads it and keeps its connection.
        const std::string key = dynamic_cast<DefaultSecureAlgorithm&>(client->secureAlgorithm()).key();
        client->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>());
        EXPECT_EQ(thrownBy([&] { secureEcho("third", &secureReply); }).code(), NetSecurity::CryptoFailure);
        EXPECT_TRUE(client->socketValid());
        EXPECT_TRUE(log->contains("and returning to caller at 127.0.0.1"));
        EXPECT_TRUE(log->contains("While trying to parseMessageHeader, caught"));
        // The server kept it too: with the right key again the same connection is served.
        client->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>(key));
        EXPECT_EQ(secureEcho("fourth", &secureReply), "string:fourth");
        EXPECT_TRUE(secureReply);
        // A secure message on a connection that never negotiated cannot be read: it is closed.
        const ConnectionPtr unkeyed = server.connect();
        unkeyed->setSecureAlgorithm(std::make_unique<DefaultSecureAlgorithm>());
        std::unique_ptr<Request> r(unkeyed->createRequest("Echo", "echo"));
        r->setSecure(true);
        *r << std::string("unread");
        EXPECT_EQ(thrownBy([&] { r->invoke(true, true); }).code(), NetError::NoResponse);
    }
    NetSecurity::setPublicKey(std::string());
}
