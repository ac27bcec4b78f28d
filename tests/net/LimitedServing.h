#pragma once
// What the tests of the serving limits share: the serving modes, a manager with
// "Echo" on its own TCP listener under the limits a test sets (all back to their
// defaults afterwards), a client of it from any loopback address (127.0.0.0/8 is all
// this machine's, so 127.0.0.2 is another host to the server), the refusals the
// metrics counted, and a clock the test moves by hand.
#include "ServingSupport.h"
#include "net/ConnectionManager.h"
#include "net/DispatchMetrics.h"
#include "net/EchoServant.h"
#include "net/NetApp.h"
#include "net/SanitizerHints.h"
#include "net/ServingLimits.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace TWTest {

struct LimitedMode {
    const char* name;
    int maxThreads;
    bool pool;
    bool overlapped;
};

inline constexpr LimitedMode kLimitedModes[] = {
    {"a thread per connection", -1, false, false},
    {"pooled", 4, false, false},
    {"pooled listener", 4, true, false},
    {"completion-style", 4, false, true},
};

class LimitedClient;

// A manager in the mode with "Echo" and its own TCP listener on a free port, under
// the rules, the budget, each address's share of it and the part of it kept for
// addresses that hold none given.
class LimitedServer {
public:
    LimitedServer(const LimitedMode& mode, const TW::ServingRules& rules,
                  std::int64_t budget = TW::ServingLimits::DefaultMessageBudget,
                  std::int64_t hostShare = TW::ServingLimits::AutomaticHostShare,
                  std::int64_t reserve = TW::ServingLimits::AutomaticReserve)
    {
        TW::NetApp::setMaxThreads(mode.maxThreads);
        TW::NetApp::setUseOverlappedIO(mode.overlapped);
        TW::ServingLimits::setMaxConnections(rules.cap);
        TW::ServingLimits::setMaxConnectionsPerHost(rules.perHost);
        TW::ServingLimits::setIdleSeconds(rules.idleSeconds);
        TW::ServingLimits::setFirstByteSeconds(rules.firstByteSeconds);
        TW::ServingLimits::setMessageSeconds(rules.messageSeconds);
        TW::ServingLimits::setMinBytesPerSecond(rules.minBytesPerSecond);
        TW::ServingLimits::setReplySeconds(rules.replySeconds);
        TW::ServingLimits::setMessageBudget(budget);
        TW::ServingLimits::setMessageBudgetPerHost(hostShare);
        TW::ServingLimits::setMessageBudgetReserve(reserve);
        TW::DispatchMetrics::instance().clear();
        m_manager = std::make_unique<TW::ConnectionManager>();
        TW::ConnectionManager::registerInterface(TW::InterfacePtr(TW::makeCounted<TW::EchoServant>()));
        m_port = m_manager->addListenerOnPort(0, TW::TWString(), mode.pool, nullptr, true);
    }
    // The cap and the idle time given, the other rules as they are by default.
    LimitedServer(const LimitedMode& mode, int cap, int idleSeconds,
                  std::int64_t budget = TW::ServingLimits::DefaultMessageBudget)
        : LimitedServer(mode, rulesOf(cap, idleSeconds), budget)
    {
    }
    LimitedServer(const LimitedServer&) = delete;
    LimitedServer& operator=(const LimitedServer&) = delete;
    ~LimitedServer()
    {
        m_manager.reset();
        TW::ConnectionManager::clearInterfaces();
        TW::NetApp::setMaxThreads(-1);
        TW::NetApp::setUseOverlappedIO(false);
        const TW::ServingRules defaults;
        TW::ServingLimits::setMaxConnections(defaults.cap);
        TW::ServingLimits::setMaxConnectionsPerHost(defaults.perHost);
        TW::ServingLimits::setIdleSeconds(defaults.idleSeconds);
        TW::ServingLimits::setFirstByteSeconds(defaults.firstByteSeconds);
        TW::ServingLimits::setMessageSeconds(defaults.messageSeconds);
        TW::ServingLimits::setMinBytesPerSecond(defaults.minBytesPerSecond);
        TW::ServingLimits::setReplySeconds(defaults.replySeconds);
        TW::ServingLimits::setMessageBudget(TW::ServingLimits::DefaultMessageBudget);
        TW::ServingLimits::setMessageBudgetPerHost(TW::ServingLimits::AutomaticHostShare);
        TW::ServingLimits::setMessageBudgetReserve(TW::ServingLimits::AutomaticReserve);
    }
    int port() const { return m_port; }
    // The server has caught up with what the client saw of its connection: the server's
    // side of it is neither moving bytes, nor serving a request, nor sending a reply, and
    // every reply on it is seen taken (looked at now, on the serving clock where the test
    // put it). A client reads an answer before the server's thread that sent it has told
    // of it, and its system acknowledges the answer later still: on a busy machine, long
    // after. Before the test moves the serving clock on, what happened before it should
    // be told at the time it happened. Defined below LimitedClient.
    bool settled(const LimitedClient& client);

    static TW::ServingRules rulesOf(int cap, int idleSeconds)
    {
        TW::ServingRules rules;
        rules.cap = cap;
        rules.idleSeconds = idleSeconds;
        return rules;
    }

private:
    std::unique_ptr<TW::ConnectionManager> m_manager;
    int m_port = 0;
};

// One TCP connection of the test to the server, from the loopback address given; a
// receive buffer of the bytes given, when given (a client that never reads then holds
// a large reply back at once).
class LimitedClient : public StreamEnd {
public:
    explicit LimitedClient(int port, const char* from = "127.0.0.1", int receiveBuffer = 0)
    {
        setFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0)
            ::setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd() < 0 || ::bind(fd(), reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
    }

    // False once the server closed its side.
    bool sendRequest(TW::Request& request)
    {
        request.finalize(true);
        return trySendBytes(request.data(), request.size());
    }
    // An echo of the text comes back.
    bool echoes(const std::string& text)
    {
        TW::Request r("Echo", "echo");
        r << text;
        if (!sendRequest(r))
            return false;
        auto answer = readMessage();
        std::string back;
        if (answer)
            *answer >> back;
        return answer && back == text;
    }
    // "ping" is answered (within a minute: the wait of a machine ten times slower than
    // a ping's own 10 s).
    bool pings()
    {
        TW::Request r("Echo", "ping");
        if (!sendRequest(r))
            return false;
        auto answer = readMessage(60000);
        return answer && answer->peekType() != TW::Request::TagException;
    }
    // Nothing came and nothing ended.
    bool stillOpen() { return !readable(0); }
    // The connection stands, whatever waits unread on it: the server neither closed nor
    // reset it. Read from the system's state of the socket, so nothing is taken from it.
    bool established()
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        return ::getsockopt(fd(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_ESTABLISHED;
    }
};

// An echo sent but for its last byte: its connection is in the middle of a request,
// which no limit takes it away for, until the message deadline.
class EchoUnderWay {
public:
    explicit EchoUnderWay(const std::string& text) : m_text(text), m_request("Echo", "echo")
    {
        m_request << text;
        m_request.finalize(true);
    }
    bool begin(StreamEnd& client) { return client.trySendBytes(m_request.data(), m_request.size() - 1); }
    // The last byte sent: whether the echo comes back.
    bool finish(StreamEnd& client)
    {
        if (!client.trySendBytes(m_request.data() + m_request.size() - 1, 1))
            return false;
        auto answer = client.readMessage();
        std::string text;
        if (answer && !answer->isException())
            *answer >> text;
        return text == m_text;
    }

private:
    std::string m_text;
    TW::Request m_request;
};

inline bool LimitedServer::settled(const LimitedClient& client)
{
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return false;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &mine.sin_addr, host, sizeof host);
    const auto port = ntohs(mine.sin_port);
    return eventually([&] {
        // Looked at without the listener's lock: the server closes it at any moment.
        const TW::UnownedDescriptorLook unowned;
        for (const TW::ConnectionPtr& c : m_manager->managedConnections()) {
            if (!c->serverSide() || c->remoteEndpoint().port() != port || c->remoteEndpoint().host() != host)
                continue;
            if (!c->socketValid())
                return true;
            TW::ReplyLook replies;
            if (c->observeReplies(TW::ServingLimits::now(), replies))
                return false;
            TW::ServingLook look;
            return c->lookAtServing(look, false) && look.phase != TW::ServingPhase::Serving &&
                   look.phase != TW::ServingPhase::Replying;
        }
        // Not among them yet, or let go.
        return false;
    });
}

// The connection a servant's request came on, taken as the client's side of it (the
// servant turns it around, as a push does); throws as the transform does.
inline TW::ConnectionPtr turnedAround(TW::Request* request)
{
    return TW::ConnectionManager::instance()->transformToClient(
        TW::dynamicShare<TW::Connection>(request->connection()));
}

// What the metrics counted as turned away for the reason; 0 when nothing was.
inline long long refusedCount(const char* reason)
{
    TW::VDictionary report;
    TW::DispatchMetrics::instance().report(report);
    const TW::IVariant* refused = report.find("*Refused");
    if (!refused || !refused->dictionary())
        return 0;
    const TW::IVariant* count = refused->dictionary()->find(reason);
    return count ? count->toLongLong() : 0;
}

// A plain header announcing total bytes for "Echo::echo", and the two names behind it.
inline std::vector<std::uint8_t> announcedEcho(std::uint32_t total)
{
    std::vector<std::uint8_t> bytes{'T', 'W', 1, 1};
    const std::uint32_t fields[] = {total, 4, 4};
    for (const std::uint32_t field : fields) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
    for (const char c : std::string("Echoecho"))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// A text larger than what the system buffers for one connection, so that a reply
// carrying it stands still while its reader, with a small receive buffer, reads
// nothing: the largest send buffer the system gives a socket, and a little more.
inline std::size_t textNoBufferHolds()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    long long smallest = 0;
    long long initial = 0;
    long long largest = 0;
    if (!(limits >> smallest >> initial >> largest) || largest <= 0)
        largest = 4 << 20;
    return static_cast<std::size_t>(largest) + (1 << 20);
}

// What LimitedClient's small receive buffer asks for.
inline constexpr int kSmallReceiveBuffer = 4096;

// A whole "Echo" "echo" of the text, finalised to expect a reply.
inline TW::Request echoOf(const std::string& text)
{
    TW::Request r("Echo", "echo");
    r << text;
    r.finalize(true);
    return r;
}

// Reads one message of any size and forgets its bytes: its total length, 0 when the
// connection ended or nothing came within the time.
inline std::size_t drainMessage(StreamEnd& end, int milliseconds = 60000)
{
    // Room to take it in large steps, whatever the receive buffer was while it stood still.
    const int room = 1 << 20;
    ::setsockopt(end.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::uint8_t header[TW::Request::HeaderSize];
    std::size_t got = 0;
    std::uint32_t total = TW::Request::HeaderSize;
    std::vector<std::uint8_t> sink(64 * 1024);
    while (got < total) {
        if (!end.readable(milliseconds))
            return 0;
        std::uint8_t* into = got < sizeof header ? header + got : sink.data();
        const std::size_t want =
            got < sizeof header ? sizeof header - got : std::min<std::size_t>(sink.size(), total - got);
        const ssize_t n = ::recv(end.fd(), into, want, 0);
        if (n <= 0)
            return 0;
        got += static_cast<std::size_t>(n);
        if (got == sizeof header) {
            std::memcpy(&total, header + 4, 4);
            if (header[2] == 0)
                total = __builtin_bswap32(total);
            if (total < TW::Request::HeaderSize)
                return 0;
        }
    }
    return total;
}

// Two whole passes of the listeners' sweeps from now: what came before has been read
// and looked at (the clock where the test put it).
inline bool sweptTwice()
{
    const std::uint64_t before = TW::ServingLimits::sweepPasses();
    return eventually([&] { return TW::ServingLimits::sweepPasses() >= before + 2; }, 60);
}

// The serving limits' clock, moved by the test while one is installed.
class ManualServingClock {
public:
    explicit ManualServingClock(std::int64_t start = 1000000)
    {
        now().store(start);
        TW::ServingLimits::setClock(&read);
    }
    ManualServingClock(const ManualServingClock&) = delete;
    ManualServingClock& operator=(const ManualServingClock&) = delete;
    ~ManualServingClock() { TW::ServingLimits::setClock(nullptr); }
    void set(std::int64_t ms) { now().store(ms); }
    std::int64_t get() const { return now().load(); }

private:
    static std::atomic<std::int64_t>& now()
    {
        static std::atomic<std::int64_t> value{0};
        return value;
    }
    static std::int64_t read() { return now().load(); }
};

} // namespace TWTest
