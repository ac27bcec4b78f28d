// Floods of every kind of line a peer can make a server write at will, against real
// listeners on 127.0.0.1: connections opened and closed, malformed requests of every
// kind, requests that fail (with the peer's own error codes too), remote-control
// requests, and datagrams of each kind. The log is a file as the program's main log
// writes it (every level down to debug, in its form); each kind of flood may add only a
// bounded number of bytes to it, measured on the file, and the server still answers.
// The limiters' clock stands still, so what a flood writes depends on nothing but the
// flood; a step of the clock then lets each kind say how many lines it held back.
#include "DatagramSupport.h"
#include "LimitedServing.h"
#include "net/AppControl.h"
#include "support/MainLogFile.h"
#include "support/SteppedLimiterClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

using namespace TW;
using namespace TWTest;

namespace {

using FloodBytes = std::vector<std::uint8_t>;

// Connections (or datagrams) of each kind in a flood.
constexpr int kFloodSize = 50;
// What one kind's flood may add to the log: a few lines, however long the flood.
constexpr std::uintmax_t kFloodLogBound = 2048;

FloodBytes requestBytes(Request& r, bool replyExpected)
{
    r.finalize(replyExpected);
    return r.buffer();
}

FloodBytes requestBytes(const char* interfaceName, const char* command, bool replyExpected)
{
    Request r(interfaceName, command);
    return requestBytes(r, replyExpected);
}

// Echo's "fail" with the peer's error code and text.
FloodBytes failureBytes(std::int32_t code, bool replyExpected)
{
    Request r("Echo", "fail");
    r << code << std::string("flooded");
    return requestBytes(r, replyExpected);
}

// A whole "Echo" "echo" with one header field (at the byte offset) set to the value.
FloodBytes echoWithField(std::size_t offset, std::uint32_t value)
{
    Request r("Echo", "echo");
    r << std::string("text");
    FloodBytes bytes = requestBytes(r, true);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

FloodBytes textBytes(const std::string& text)
{
    return FloodBytes(text.begin(), text.end());
}

// How many requests the servants were handed.
long long dispatchedCount()
{
    VDictionary report;
    DispatchMetrics::instance().report(report);
    const IVariant* total = report.find("");
    const IVariant* num = total && total->dictionary() ? total->dictionary()->find("Num") : nullptr;
    return num ? num->toLongLong() : 0;
}

struct StreamKind {
    const char* name;
    // The bytes the i-th connection of the flood sends.
    std::function<FloodBytes(int)> bytes;
    // A reply comes back.
    bool answered;
    // Its servant is handed each request.
    bool dispatched;
    // What its first line says in every serving mode (null: a line of another kind says it).
    const char* line;
};

const std::vector<StreamKind>& streamKinds()
{
    static const std::vector<StreamKind> kinds = {
        {"connect and close", [](int) { return FloodBytes(); }, false, false, nullptr},
        {"bytes of another protocol", [](int) { return textBytes("GET / HTTP/1.0\r\n\r\n"); }, false, false, nullptr},
        {"a lone first byte", [](int) { return textBytes("T"); }, false, false, nullptr},
        {"a header cut short",
         [](int) {
             FloodBytes b = requestBytes("Echo", "echo", true);
             b.resize(9);
             return b;
         },
         false, false, nullptr},
        {"a total shorter than a header", [](int) { return echoWithField(4, 10); }, false, false,
         "Message size specified is invalid!!!"},
        {"a total past the largest message", [](int) { return echoWithField(4, 0xFFFFFFFF); }, false, false,
         "Maximum Message Size (33554432 bytes) is too small for Request of 4294967295 bytes"},
        // Refused with the code of the refusals before at the same places: of their kind.
        {"an interface name past its limit", [](int) { return echoWithField(8, 200); }, false, false, nullptr},
        {"a command name past its limit", [](int) { return echoWithField(12, 200); }, false, false, nullptr},
        {"names past the message's end", [](int) { return echoWithField(8, 100); }, false, false, nullptr},
        {"a message cut short", [](int) { return echoWithField(4, 1000); }, false, false, nullptr},
        {"a secure message without a key",
         [](int) {
             FloodBytes b = requestBytes("Echo", "echo", true);
             b[1] = 'X';
             return b;
         },
         false, false, nullptr},
        {"an unknown interface", [](int) { return requestBytes("Nope", "x", true); }, true, false,
         "'Nope::x not found' and returning to caller"},
        {"an unknown interface, one-way", [](int) { return requestBytes("Nope", "y", false); }, false, false,
         "'Nope::y not found', but not returning a one-way"},
        {"an unknown command", [](int) { return requestBytes("Echo", "nope", true); }, true, true,
         "'Echo::nope not found' and returning to caller"},
        {"an unknown command, one-way", [](int) { return requestBytes("Echo", "none", false); }, false, true,
         "'Echo::none not found', but not returning a one-way"},
        {"a servant's failure", [](int) { return failureBytes(77, true); }, true, true,
         "Returning IException: code(0x4d), message: 'flooded' to caller"},
        // The peer's codes are one kind: the line of the failure before says it.
        {"a servant's failure with the peer's code, new each time", [](int i) { return failureBytes(5000 + i, true); },
         true, true, nullptr},
        {"a servant's failure, one-way", [](int) { return failureBytes(78, false); }, false, true,
         "Caught IException: code(0x4e), message: 'flooded', but Echo::fail is a one-way"},
        {"a value of another type than asked",
         [](int) {
             Request r("Echo", "sleep");
             r << std::string("not a number");
             return requestBytes(r, true);
         },
         true, true, "Type mismatch"},
        {"a remote-control command from a refused host", [](int) { return requestBytes("AppControl", "maxLvl", true); },
         true, true, "AppControl_i::maxLvl denied to 127.0.0.1"},
        {"a remote-control ping", [](int) { return requestBytes("AppControl", "ping", true); }, true, true,
         "Called AppControl ping."},
    };
    return kinds;
}

// One connection of the flood: its bytes, the reply when one comes, then its end; done
// once the server has closed its side too.
void floodOnce(int port, const FloodBytes& bytes, bool answered)
{
    LimitedClient client(port);
    if (!bytes.empty()) {
        ASSERT_TRUE(client.trySendBytes(bytes.data(), bytes.size()));
    }
    if (answered) {
        ASSERT_TRUE(client.readMessage(60000).has_value());
    }
    ::shutdown(client.fd(), SHUT_WR);
    ASSERT_TRUE(client.closedByServer(60000));
}

} // namespace

TEST(PeerLogFlood, ConnectionsAndRequestsOfEveryKindInEveryServingMode)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // Afresh in each mode: its first lines are written whatever the mode before wrote.
        SteppedLimiterClock clock;
        MainLogFile log;
        LimitedServer server(mode, ServingRules());
        // The remote control takes nobody on this machine.
        ConnectionManager::registerInterface(makeCounted<AppControl_i>(TWString(), "10.0.0.0/8"));
        for (const StreamKind& kind : streamKinds()) {
            SCOPED_TRACE(kind.name);
            const std::uintmax_t before = log.size();
            const long long dispatchedBefore = dispatchedCount();
            for (int i = 0; i < kFloodSize; ++i) {
                floodOnce(server.port(), kind.bytes(i), kind.answered);
                if (HasFatalFailure())
                    return;
            }
            // One-way requests may run after their connection ended.
            if (kind.dispatched) {
                ASSERT_TRUE(eventually([&] { return dispatchedCount() >= dispatchedBefore + kFloodSize; }));
            }
            const std::uintmax_t written = log.size() - before;
            const std::string text = log.since(before);
            EXPECT_LE(written, kFloodLogBound) << text.substr(0, 4096);
            if (kind.line) {
                EXPECT_EQ(MainLogFile::occurrences(text, kind.line), 1u) << text.substr(0, 4096);
            }
            LimitedClient after(server.port());
            EXPECT_TRUE(after.echoes("still served"));
        }
        // A period later each place writes again, saying how many it held back.
        clock.advance(std::chrono::seconds(10));
        const std::uintmax_t before = log.size();
        floodOnce(server.port(), failureBytes(77, true), true);
        const std::string text = log.since(before);
        EXPECT_NE(text.find("Returning IException: code(0x4d), message: 'flooded' to caller (127.0.0.1:"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" (" + std::to_string(2 * kFloodSize - 1) + " more like it since the last line)"),
                  std::string::npos)
            << text;
    }
}

TEST(PeerLogFlood, DatagramsOfEveryKind)
{
    SteppedLimiterClock clock;
    MainLogFile log;
    ServedDatagrams served;
    ConnectionManager::registerInterface(makeCounted<EchoServant>());
    ConnectionManager::registerInterface(makeCounted<AppControl_i>(TWString(), "10.0.0.0/8"));
    FloodBytes longName = requestBytes("Echo", "echo", false);
    const std::uint32_t nameLength = 200;
    std::memcpy(longName.data() + 8, &nameLength, sizeof nameLength);
    FloodBytes secure = requestBytes("Echo", "echo", false);
    secure[1] = 'X';
    Request big("Echo", "echo");
    big << std::string(600, 'b');
    const struct {
        const char* name;
        std::function<FloodBytes(int)> bytes;
        const char* line;
    } kinds[] = {
        {"bytes of another protocol", [](int) { return FloodBytes(40, 'x'); }, nullptr},
        {"an empty datagram", [](int) { return FloodBytes(); }, nullptr},
        {"a lone first byte", [](int) { return textBytes("T"); }, nullptr},
        {"past the largest datagram", [&](int) { return requestBytes(big, false); },
         "Maximum Message Size (512 bytes) is too small for Message of 633 bytes"},
        // Refused at the place and with the code of the bytes of another protocol: of their kind.
        {"secure", [&](int) { return secure; }, nullptr},
        {"a name past its limit", [&](int) { return longName; }, nullptr},
        {"an unknown interface", [](int) { return requestBytes("Nope", "x", false); }, nullptr},
        {"an unknown command", [](int) { return requestBytes("Echo", "nope", false); },
         "'Echo::nope not found', but not returning a one-way"},
        {"a servant's failure with the peer's code, new each time", [](int i) { return failureBytes(6000 + i, false); },
         "Caught IException: code(0x1770), message: 'flooded', but Echo::fail is a one-way"},
        {"a remote-control command", [](int) { return requestBytes("AppControl", "maxLvl", false); },
         "AppControl_i::maxLvl denied to 127.0.0.2 (datagram)"},
        {"a remote-control ping", [](int) { return requestBytes("AppControl", "ping", false); },
         "Called AppControl ping."},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::uintmax_t before = log.size();
        for (int i = 0; i < kFloodSize; ++i) {
            ASSERT_TRUE(served.sendFrom("127.0.0.2", kind.bytes(i)));
            // A few at a time, well inside the socket's receive buffer.
            if (i % 8 == 7) {
                ASSERT_TRUE(served.settled());
            }
        }
        ASSERT_TRUE(served.settled());
        const std::string text = log.since(before);
        EXPECT_LE(log.size() - before, kFloodLogBound) << text.substr(0, 4096);
        if (kind.line) {
            EXPECT_EQ(MainLogFile::occurrences(text, kind.line), 1u) << text.substr(0, 4096);
        }
    }
    // A period later: the datagrams still reach their servant, and each place says how many it held back.
    clock.advance(std::chrono::seconds(10));
    const std::uintmax_t before = log.size();
    ASSERT_TRUE(served.sendFrom("127.0.0.2", requestBytes("AppControl", "ping", false)));
    ASSERT_TRUE(served.settled());
    EXPECT_NE(log.since(before).find("Called AppControl ping. (" + std::to_string(kFloodSize - 1) +
                                     " more like it since the last line)"),
              std::string::npos)
        << log.since(before);
}
