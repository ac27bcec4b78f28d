// Datagram connections and messages on loopback: the broadcast switch, the sender
// kept after a receive, borrowed sockets, the size limits and refusals of a received
// message, and the limit on what is sent (against udp_peer.py).
#include "net/DataGram.h"
#include "DatagramSupport.h"
#include "NetTestSupport.h"
#include "foundation/IException.h"
#include "foundation/LogLimiter.h"
#include "foundation/ScopedInstall.h"
#include "net/LocalPeerDiscovery.h"
#include "net/LocalPeerGroup.h"
#include "net/Message.h"
#include "support/PythonPeer.h"
#include "support/Run.h"
#include "support/SteppedLimiterClock.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "wire/NetError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A message on names "I" and "c" with one blob that makes it size bytes long.
Bytes datagramOfSize(std::size_t size)
{
    Request r("I", "c");
    r << Blob(size - 27, 0x41);
    r.finalize(false);
    return r.buffer();
}

void setTotal(Bytes& bytes, std::uint32_t total)
{
    std::memcpy(bytes.data() + 4, &total, sizeof total);
}

// A datagram connection listening on 127.0.0.1 at a free port.
struct BoundDataGram {
    ISocket socket;
    DataGramPtr datagram;
    Endpoint local;
    BoundDataGram()
    {
        EXPECT_TRUE(socket.create(ISocket::KindUdp, false));
        EXPECT_TRUE(socket.bind(Endpoint("127.0.0.1", 0)));
        EXPECT_TRUE(socket.getLocalEndpoint(local));
        datagram = makeCounted<DataGram>(socket, false);
    }
};

} // namespace

TEST(DataGram, BroadcastIsOnExactlyForAnEmptyHost)
{
    auto d = makeCounted<DataGram>(Endpoint("", 12499));
    const int fd = d->socket().handle();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_BROADCAST), 1);
    d->setRemoteEndpoint(Endpoint("127.0.0.1", 12499));
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_BROADCAST), 0);
    d->setRemoteEndpoint(Endpoint("", 12499));
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_TRUE(d->connectIfNeeded());
    EXPECT_FALSE(d->connected());
}

TEST(DataGram, ReceiveKeepsTheSender)
{
    BoundDataGram receiver;
    auto sender = makeCounted<DataGram>(receiver.local);
    sender->sendData("abc", 3);
    char buffer[8] = {};
    ASSERT_EQ(receiver.datagram->recvData(buffer, sizeof buffer), 3);
    Endpoint senderLocal;
    ASSERT_TRUE(sender->socket().getLocalEndpoint(senderLocal, true));
    EXPECT_EQ(receiver.datagram->remoteEndpoint().port(), senderLocal.port());
    EXPECT_EQ(receiver.datagram->remoteEndpoint().host(), "127.0.0.1");
    // A reply goes back to the sender.
    receiver.datagram->sendData("de", 2);
    ASSERT_EQ(sender->recvData(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "de");
}

TEST(DataGram, BorrowedSocketStaysOpen)
{
    for (const bool borrowed : {true, false}) {
        SCOPED_TRACE(borrowed);
        ISocket s;
        ASSERT_TRUE(s.create(ISocket::KindUdp, false));
        const int fd = s.handle();
        makeCounted<DataGram>(s, borrowed);
        EXPECT_EQ(::fcntl(fd, F_GETFD) != -1, borrowed);
        if (borrowed)
            s.close(false);
    }
}

TEST(DatagramMessage, ReceivedSizesAndKinds)
{
    // The refusal lines of this test pass whatever an earlier one wrote.
    TWTest::SteppedLimiterClock clock;
    Bytes full = datagramOfSize(512);
    Bytes over = datagramOfSize(512);
    setTotal(over, 513);
    Bytes padded = datagramOfSize(40);
    padded.resize(60, 0x5A);
    Bytes secure = datagramOfSize(40);
    secure[1] = 'X';
    Bytes shortOfTotal = datagramOfSize(40);
    setTotal(shortOfTotal, 60);
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t acceptedSize;
        const char* refusal;
    };
    const Case cases[] = {
        {"512 of 512", full, 512, ""},
        {"total 513", over, 0, "Maximum message size exceeded!!!"},
        {"40 of 60", padded, 40, ""},
        {"secure", secure, 0, "Not valid header on incoming request."},
        {"60 announced, 40 sent", shortOfTotal, 0, "Message size specified is invalid!!!"},
        {"10 bytes", Bytes(full.begin(), full.begin() + 10), 0, "Message is not a valid message!!!"},
    };
    BoundDataGram receiver;
    auto sender = makeCounted<DataGram>(receiver.local);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("Net");
        ISocket raw(sender->socket());
        ASSERT_EQ(raw.sendTo(receiver.local, c.bytes.data(), static_cast<int>(c.bytes.size())),
                  static_cast<int>(c.bytes.size()));
        try {
            Message m(receiver.datagram);
            EXPECT_EQ(m.size(), c.acceptedSize);
            EXPECT_EQ(m.interfaceName(), "I");
            Blob blob;
            m >> blob;
            EXPECT_EQ(blob.size(), c.acceptedSize - 27);
        } catch (const IException& e) {
            EXPECT_EQ(c.acceptedSize, 0u) << e.toString();
            EXPECT_EQ(e.code(), NetError::MalformedMessage);
            EXPECT_EQ(e.message(), c.refusal);
        }
        if (std::string(c.name) == "total 513") {
            EXPECT_TRUE(log->contains("Maximum Message Size (512 bytes) is too small for Message of 513 bytes"));
            EXPECT_NE(std::find(log->levels().begin(), log->levels().end(), LogLevel::Error), log->levels().end());
        }
    }
}

TEST(DatagramMessage, SentToUdpPeerAndRefusedAbove512)
{
    TempFolder folder("tw-udp-");
    const std::string out = folder.path() + "/got";
    PythonPeer peer(kPeersDir, "udp_peer.py", {"--out", out, "--count", "2"});
    auto datagram = makeCounted<DataGram>(Endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port())));
    {
        Message big("Peer", "big", datagram);
        big << Blob(600, 0);
        LogCapture log("Net");
        try {
            big.sendOneWay();
            ADD_FAILURE() << "a datagram above 512 bytes was sent";
        } catch (const IException& e) {
            EXPECT_EQ(e.message(), "Maximum message size exceeded!!!");
        }
    }
    Message exact("Peer", "exact", datagram);
    // Header, names, the blob's tag and length and the end marker take 34 bytes.
    exact << Blob(478, 0x41);
    exact.sendOneWay();
    EXPECT_EQ(exact.size(), 512u);
    Message small("Peer", "small", datagram);
    small << std::string("school") << 258;
    small.sendOneWay();
    // The peer ends after two datagrams; its lines are then complete.
    std::vector<std::string> lines;
    for (int tries = 0; lines.size() < 2 && tries < 2000; ++tries) {
        std::ifstream in(out);
        lines.clear();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() < 2)
            ::usleep(5000);
    }
    ASSERT_EQ(lines.size(), 2u);
    std::string hex;
    for (int i = 0; i < 478; ++i)
        hex += "41";
    EXPECT_EQ(lines[0], "Peer::exact blob:" + hex);
    EXPECT_EQ(lines[1], "Peer::small string:school long:258");
}

TEST(DatagramMessage, BroadcastReachesListenersOfThePort)
{
    if (!networkNamespacesAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    // A veth pair and a default route: the limited broadcast has a way out, inside the namespace only.
    expectPassesInNamespace("ip link add twv0 type veth peer name twv1 && ip addr add 10.0.0.1/24 dev twv0 && "
                            "ip addr add 10.0.0.2/24 dev twv1 && ip link set twv0 up && ip link set twv1 up && "
                            "ip link set lo up && ip route add default dev twv0",
                            "DatagramChild.DISABLED_BroadcastInANamespace");
}

// Runs in a network namespace of its own (see BroadcastReachesListenersOfThePort).
TEST(DatagramChild, DISABLED_BroadcastInANamespace)
{
    ISocket listening;
    ASSERT_TRUE(listening.create(ISocket::KindUdp, false));
    ASSERT_TRUE(listening.bind(Endpoint("", 0)));
    Endpoint at;
    ASSERT_TRUE(listening.getLocalEndpoint(at));
    auto receiver = makeCounted<DataGram>(listening, false);
    auto sender = makeCounted<DataGram>(Endpoint("10.0.0.7", at.port()));
    Message m("Peer", "announce", sender);
    m << std::string("here");
    m.broadcast();
    EXPECT_EQ(sender->remoteEndpoint(), Endpoint("", at.port()));
    EXPECT_EQ(intOption(sender->socket().handle(), SOL_SOCKET, SO_BROADCAST), 1);
    ASSERT_TRUE(receiver->waitForData(30, 0));
    Message got(receiver);
    EXPECT_EQ(got.commandName(), "announce");
    std::string text;
    got >> text;
    EXPECT_EQ(text, "here");
}

TEST(DatagramLogLimits, AFloodWritesABoundedNumberOfLines)
{
    // Rounds of every kind of datagram a peer can make us refuse or fail on, each kind
    // repeated at will: the log gets one line per place that reports such a datagram in
    // each 10-s period (on a clock the test steps), and the datagrams after it are still
    // served.
    TWTest::SteppedLimiterClock clock;
    TWTest::ServedDatagrams served;
    ConnectionManager::registerInterface(makeCounted<TWTest::RecordingServant>("Rec"));
    const auto group = LocalPeerGroup::findOrCreate("flood");
    ConnectionManager::registerInterface(group);
    auto request = [](const char* interfaceName, const char* command, bool reply) {
        Request r(interfaceName, command);
        r.finalize(reply);
        return r.buffer();
    };
    Bytes over = datagramOfSize(512);
    setTotal(over, 513);
    Bytes secure = datagramOfSize(40);
    secure[1] = 'X';
    Bytes longName = datagramOfSize(40);
    const std::uint32_t nameLength = 200;
    std::memcpy(longName.data() + 8, &nameLength, sizeof nameLength);
    Request forged(group->getName(), "announce");
    forged << PeerLocation(Endpoint("127.0.0.3", 4000)) << static_cast<char>(PeerGroup::server) << 3u << 1u;
    // A header that says more than any message may hold.
    Bytes huge = datagramOfSize(40);
    setTotal(huge, 0xFFFFFFFF);
    // The groups of another computer, with the number only a line reports.
    struct Listening : DiscoveryHandler {
        Listening() { LocalPeerDiscovery::addListener(this); }
        ~Listening() override { LocalPeerDiscovery::removeListener(this); }
        void discoveredGroups(const std::set<std::string>&, const std::string&) override { }
    } listening;
    Request groups("LocalPeerDiscovery", "announce");
    groups << std::set<std::string>{"school"} << std::string("school") << 42;
    const struct {
        const char* from;
        Bytes bytes;
    } kinds[] = {
        {"127.0.0.1", Bytes(40, 'x')},
        {"127.0.0.1", Bytes(10, 'T')},
        {"127.0.0.1", Bytes()},
        {"127.0.0.1", over},
        {"127.0.0.1", secure},
        {"127.0.0.1", longName},
        {"127.0.0.1", request("Rec", "nothing", false)},
        {"127.0.0.1", request("Rec", "nothing", true)},
        {"127.0.0.1", request("Rec", "throwI", false)},
        {"127.0.0.1", request("Rec", "throwI", true)},
        {"127.0.0.1", request("Rec", "throwX", false)},
        {"127.0.0.1", request(group->getName().c_str(), "joinMe", false)},
        {"127.0.0.2", TWTest::ServedDatagrams::bytesOf(forged)},
        {"127.0.0.1", huge},
        {"127.0.0.2", TWTest::ServedDatagrams::bytesOf(groups)},
    };
    LogCapture log("");
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& kind : kinds)
            ASSERT_TRUE(served.sendFrom(kind.from, kind.bytes));
        // A few rounds at a time, well inside the socket's receive buffer.
        if (round % 4 == 3) {
            ASSERT_TRUE(served.settled()) << "round " << round;
        }
    }
    ASSERT_TRUE(served.settled());
    const std::size_t firstPeriod = log->lines().size();
    EXPECT_LE(firstPeriod, 20u) << firstPeriod << " lines for " << kRounds * std::size(kinds) << " datagrams";
    EXPECT_TRUE(log->contains("Not valid header on incoming request."));
    EXPECT_TRUE(log->contains("Maximum Message Size (512 bytes) is too small for Message of 513 bytes"));
    const char* const tooLarge = "Maximum Message Size (33554432 bytes) is too small for Request of 4294967295 bytes";
    EXPECT_EQ(log->countOf(tooLarge), 1u);
    EXPECT_EQ(log->countOf("Received annouce 42"), 1u);
    EXPECT_FALSE(log->contains("more like it"));
    // The next period: each place writes again, saying how many it held back.
    clock.advance(std::chrono::seconds(10));
    for (const auto& kind : kinds)
        ASSERT_TRUE(served.sendFrom(kind.from, kind.bytes));
    ASSERT_TRUE(served.settled());
    EXPECT_LE(log->lines().size(), 2 * firstPeriod);
    EXPECT_TRUE(log->contains("Maximum Message Size (512 bytes) is too small for Message of 513 bytes ("));
    EXPECT_TRUE(log->contains(std::string(tooLarge) + " (" + std::to_string(kRounds - 1) + " more like it"));
    EXPECT_TRUE(log->contains(" more like it since the last line)"));
    ConnectionManager::unregisterInterface(group->getName());
}

namespace {

// Fails each request with the error code it carries: one place in the dispatch reports
// every such failure of a one-way request.
class FailingServant : public Interface {
public:
    FailingServant() : Interface("Fails") {}
    bool handleRequest(Request* request) override
    {
        std::int32_t code = 0;
        *request >> code;
        throw IException(code, "failure " + std::to_string(code));
    }
};

Bytes failureWith(std::int32_t code)
{
    Request r("Fails", "fail");
    r << code;
    return ServedDatagrams::bytesOf(r);
}

} // namespace

TEST(DatagramLogLimits, EachKindOfErrorAtOnePlaceHasItsFirstLineInEachPeriod)
{
    // Time-outs, again and again, then one "not a secure connection": both first lines are
    // written in the one period. Of more kinds than a place keeps apart, the kinds up to
    // the bound each have their first line, the one past it too (in the slot the kinds
    // past the bound share), and the next one past waits for the next period.
    TWTest::SteppedLimiterClock clock;
    ServedDatagrams served;
    ConnectionManager::registerInterface(makeCounted<FailingServant>());
    LogCapture log("");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(NetError::TimedOut)));
    ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(NetError::NotSecure)));
    ASSERT_TRUE(served.settled());
    const std::string timeout = "failure " + std::to_string(NetError::TimedOut);
    const std::string notSecure = "failure " + std::to_string(NetError::NotSecure);
    EXPECT_EQ(log->countOf(timeout), 1u);
    EXPECT_EQ(log->countOf(notSecure), 1u);
    EXPECT_FALSE(log->contains("more like it"));

    constexpr std::size_t kBound = 3;
    const ScopedInstall<std::size_t> bound(&LogLimiter::setKeysPerPlace, kBound);
    LogLimiter::resetAll();
    log->clear();
    const auto kind = [](int k) { return 1000 + k; };
    for (int k = 1; k <= static_cast<int>(kBound) + 2; ++k)
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(kind(k))));
    ASSERT_TRUE(served.settled());
    for (int k = 1; k <= static_cast<int>(kBound) + 1; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(log->countOf("failure " + std::to_string(kind(k))), 1u);
    }
    EXPECT_EQ(log->countOf("failure " + std::to_string(kind(kBound + 2))), 0u);
    // The next period: the kinds past the bound, still sharing their slot, say how many waited.
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(kind(kBound + 2))));
    ASSERT_TRUE(served.settled());
    EXPECT_TRUE(log->contains("failure " + std::to_string(kind(kBound + 2)) + "', but Fails::fail is a one-way"));
    EXPECT_TRUE(log->contains("(5 more like it since the last line)"));
}

TEST(DatagramLogLimits, KindsSeenAnHourAgoLeaveRoomForANewOnesFirstLine)
{
    // As many kinds as a place keeps apart, then an hour later a junk kind every 5 s and,
    // among them, a real one: its first line is written.
    TWTest::SteppedLimiterClock clock;
    ServedDatagrams served;
    ConnectionManager::registerInterface(makeCounted<FailingServant>());
    LogCapture log("");
    const int kinds = static_cast<int>(LogLimiter::keysPerPlace());
    for (int k = 0; k < kinds; ++k)
        ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(2000 + k)));
    ASSERT_TRUE(served.settled());
    for (int k = 0; k < kinds; ++k)
        EXPECT_EQ(log->countOf("failure " + std::to_string(2000 + k)), 1u) << k;
    clock.advance(std::chrono::hours(1));
    const std::string real = "failure " + std::to_string(NetError::NotSecure);
    for (int step = 0; step < 12; ++step) {
        ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(3000 + step)));
        if (step == 7) {
            ASSERT_TRUE(served.sendFrom("127.0.0.2", failureWith(NetError::NotSecure)));
        }
        ASSERT_TRUE(served.settled());
        clock.advance(std::chrono::seconds(5));
    }
    EXPECT_EQ(log->countOf(real), 1u);
    EXPECT_EQ(log->countOf("failure 3011"), 1u);
}

TEST(DatagramLogLimits, AKindStillInItsPeriodOrHoldingLinesBackKeepsItsSlot)
{
    // Three kinds apart: A, B and C, and A again (held back). A period later D and E take
    // the slots of B and C, which hold nothing; A's slot, which holds a line back, is not
    // taken, nor are D's and E's, in their period: F goes to the slot of the kinds past the
    // bound (its first line written), G after it waits. A then says what it held back.
    TWTest::SteppedLimiterClock clock;
    ServedDatagrams served;
    ConnectionManager::registerInterface(makeCounted<FailingServant>());
    const ScopedInstall<std::size_t> bound(&LogLimiter::setKeysPerPlace, 3);
    LogLimiter::resetAll();
    LogCapture log("");
    const auto send = [&](int code) { return served.sendFrom("127.0.0.2", failureWith(code)); };
    for (const int code : {4001, 4002, 4003, 4001})
        ASSERT_TRUE(send(code));
    ASSERT_TRUE(served.settled());
    clock.advance(std::chrono::seconds(10));
    for (const int code : {4004, 4005, 4006, 4007, 4001})
        ASSERT_TRUE(send(code));
    ASSERT_TRUE(served.settled());
    for (const int code : {4002, 4003, 4004, 4005, 4006}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(log->countOf("failure " + std::to_string(code)), 1u);
    }
    EXPECT_EQ(log->countOf("failure 4007"), 0u);
    EXPECT_EQ(log->countOf("failure 4001"), 2u);
    EXPECT_TRUE(log->contains("failure 4001', but Fails::fail is a one-way. From: 127.0.0.2:"));
    EXPECT_TRUE(log->contains(" (1 more like it since the last line)"));
}
