// Reading messages from a connection (a scripted one: chunks of bytes in memory) and
// the invocation rules that need no network: crafted headers, growth of the buffer
// as bytes arrive, the reply's exception, toBlob, the protocol test of the next bytes
// and the paths that are not there yet.
#include "support/ScriptedConnection.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <gtest/gtest.h>

#include "AllocationProbe.h"

#include <chrono>
#include <cstring>
#include <string>

using namespace TW;
using namespace TWTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A plain message in this machine's order: header, names, values and end marker.
Bytes message(const std::string& interfaceName, const std::string& command, const Bytes& body = {},
              std::uint32_t total = 0, char kind = 'W')
{
    // Bytes 0 to 3 are two magic bytes, the byte order and the reply flag, which stays 0. The
    // order byte names this machine's order because the three words below are copied in just as
    // memory holds them.
    Bytes out = {'T', static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(ByteOrder::machine()), 0};
    // The true length counts the 16-byte header, both names, the body and the 4-byte end marker:
    // message("I", "c") gives 16 + 1 + 1 + 0 + 4 = 22. A non-zero total replaces it in the header
    // without changing the bytes that follow, so a test can announce a false size; 0 cannot be
    // announced.
    const std::uint32_t size = static_cast<std::uint32_t>(16 + interfaceName.size() + command.size() + body.size() + 4);
    const std::uint32_t fields[3] = {total ? total : size, static_cast<std::uint32_t>(interfaceName.size()),
                                     static_cast<std::uint32_t>(command.size())};
    out.resize(16);
    std::memcpy(out.data() + 4, fields, sizeof fields);
    out.insert(out.end(), interfaceName.begin(), interfaceName.end());
    out.insert(out.end(), command.begin(), command.end());
    out.insert(out.end(), body.begin(), body.end());
    const Bytes end = {Request::TagEnd, 'E', 'N', 'D'};
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

Bytes bytesOf(Request& r)
{
    r.finalize(false);
    return r.buffer();
}

CountedPointer<ScriptedConnection> scripted(const std::vector<Bytes>& chunks)
{
    auto c = makeCounted<ScriptedConnection>();
    for (const Bytes& chunk : chunks)
        c->addChunk(chunk);
    return c;
}

} // namespace

TEST(RequestReceive, CraftedHeaders)
{
    Bytes badMagic = message("I", "c");
    badMagic[1] = 'Q';
    // Built as 20 bytes and cut to 16, so the end marker is gone and the length agrees with the
    // announced total of 16.
    Bytes headerOnly = message("", "", {}, 16);
    headerOnly.resize(16);
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
        const char* logged;
    };
    // The sizes stand next to the limits: 15 is one below the 16-byte header, 33554433 one above
    // 32 * 1024 * 1024, and 129 one above the longest name that passes, 128.
    const Case cases[] = {
        {"bad magic", badMagic, false, "Not valid header on incoming request."},
        {"total 15", message("I", "c", {}, 15), false, "Message size specified is invalid!!!"},
        {"total 33554433", message("I", "c", {}, 33554433), false, "Maximum message size exceeded!!!"},
        {"name of 129 bytes", message(std::string(129, 'i'), "c"), false, "Maximum interface size exceeded!!!"},
        {"command of 129 bytes", message("I", std::string(129, 'c')), false, "Maximum command size exceeded!!!"},
        {"name of 128 bytes", message(std::string(128, 'i'), "c"), true, ""},
        {"header only, total 16", headerOnly, true, ""},
    };
    // The refusals' lines pass once a period: each case has a period of its own.
    SteppedLimiterClock limiterClock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limiterClock.advance(std::chrono::seconds(10));
        LogCapture log("Net");
        // Split in two chunks, so the message arrives in parts.
        const std::size_t half = c.bytes.size() / 2;
        // For the 16-byte case the cut falls at 8, and for the 22-byte messages at 11, both inside
        // the header, so the header too has to be put together from parts.
        auto connection = scripted({Bytes(c.bytes.begin(), c.bytes.begin() + half),
                                    Bytes(c.bytes.begin() + half, c.bytes.end())});
        // The braces matter: with round brackets this line would declare a function instead of a
        // request.
        Request r{RequestConnectionPtr(connection)};
        EXPECT_EQ(r.getNextMessage(), c.accepted);
        EXPECT_EQ(connection->disconnects, c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_TRUE(log->contains(c.logged));
        }
    }
}

TEST(RequestReceive, LargeAnnouncementGrowsOnlyAsBytesArrive)
{
    // Announces 33554432 bytes, the largest total that is accepted, so the size check cannot be
    // what ends the read.
    Bytes header = message("I", "c", {}, 32 * 1024 * 1024);
    header.resize(24);
    auto connection = scripted({header});
    Request r{RequestConnectionPtr(connection)};
    AllocationProbe probe;
    EXPECT_FALSE(r.getNextMessage());
    // Had the buffer been sized from the header, one allocation would be 32 MiB; the bound of 1
    // MiB shows that it follows the bytes received.
    EXPECT_LT(probe.largest(), 1024u * 1024u);
    EXPECT_EQ(connection->failures, 1);
    EXPECT_GE(connection->disconnects, 1);
}

TEST(RequestReceive, MessageOfManyChunksReadsWhole)
{
    Request values("Svc", "cmd");
    values << std::string(200000, 'z') << 7;
    const Bytes whole = bytesOf(values);
    std::vector<Bytes> chunks;
    // The message is a little over 200000 bytes, which makes three chunks: two of 70000 and the
    // rest. The min keeps the end of the last one inside the buffer.
    for (std::size_t i = 0; i < whole.size(); i += 70000)
        chunks.emplace_back(whole.begin() + i, whole.begin() + std::min(whole.size(), i + 70000));
    auto connection = scripted(chunks);
    Request r{RequestConnectionPtr(connection)};
    ASSERT_TRUE(r.getNextMessage());
    std::string text;
    int n = 0;
    // The number comes out right only if the reader stands exactly behind the long text, so it
    // checks the text's end as well.
    r >> text >> n;
    EXPECT_EQ(text.size(), 200000u);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(r.interfaceName(), "Svc");
}

TEST(RequestReceive, IsTWRequestLooksAtTheNextBytes)
{
    struct Case {
        Bytes next;
        bool expected;
    };
    // Both 'W' and 'X' count as second byte. A lone 'T' is accepted too, since nothing yet speaks
    // against it, while no bytes at all give false.
    const Case cases[] = {{{'T', 'W'}, true}, {{'T', 'X'}, true}, {{'T'}, true}, {{'T', 'Q'}, false},
                          {{'G', 'E'}, false}, {{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.next.begin(), c.next.end()));
        auto connection = scripted(c.next.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.next});
        Request r{RequestConnectionPtr(connection)};
        EXPECT_EQ(r.isTWRequest(), c.expected);
        // Only looked at: the bytes are still there.
        EXPECT_EQ(connection->waitForData(0, 0), !c.next.empty());
    }
    Request detached;
    EXPECT_FALSE(detached.isTWRequest());
}

TEST(RequestInvoke, ReplyExceptionOnlyWhenFirst)
{
    Request first("I", "c");
    first << IException(3074, "Unknown interface") << 5;
    Request later("I", "c");
    later << 5 << IException(3074, "Unknown interface");
    struct Case {
        const char* name;
        Request* reply;
        bool throws;
    };
    // Both replies hold the same two values in a different order: the exception is raised by
    // invoke when it is the first value, otherwise it stays in the reply as data.
    const Case cases[] = {{"first", &first, true}, {"later", &later, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = scripted({bytesOf(*c.reply)});
        Request r("I", "c", RequestConnectionPtr(connection));
        r << 1;
        bool threw = false;
        try {
            r.invoke(true, true);
        } catch (const IException& e) {
            threw = true;
            EXPECT_EQ(e.code(), 3074);
            EXPECT_EQ(e.message(), "Unknown interface");
        }
        EXPECT_EQ(threw, c.throws);
        // The lock is released whatever the reply held.
        EXPECT_EQ(connection->lockDepth, 0);
        if (!c.throws) {
            int n = 0;
            r >> n;
            EXPECT_EQ(n, 5);
            EXPECT_TRUE(r.isException());
        }
    }
}

TEST(RequestInvoke, ToBlobThenInvokeSendsNoReplyFlag)
{
    auto connection = scripted({});
    Request r("I", "c", RequestConnectionPtr(connection));
    r << std::string("x");
    // toBlob finalises the request without the reply flag and gives a view of the request's own
    // buffer, as the equal data pointers show. Byte 3 is the flag.
    const auto view = r.toBlob();
    ASSERT_GE(view.size(), 4u);
    EXPECT_EQ(view[3], 0);
    EXPECT_EQ(view.data(), r.data());
    try {
        r.invoke(true, true);
        ADD_FAILURE() << "no reply came, yet invoke returned";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), NetError::TimedOut);
        EXPECT_EQ(e.message(), "Connection: errno (10060): Connection timed out");
    }
    ASSERT_GE(connection->sent.size(), 4u);
    // The message was already final, so invoke sends it as it is: the flag remains 0 even though
    // invoke goes on to wait for a reply.
    EXPECT_EQ(connection->sent[3], 0);
    EXPECT_EQ(connection->failures, 1);
}

TEST(RequestInvoke, NoResponseAndMissingPaths)
{
    // A reply that arrives but has a wrong first byte is reported as NoResponse, unlike a reply
    // that does not come, which is TimedOut.
    Bytes broken = message("I", "c");
    broken[0] = 'X';
    auto connection = scripted({broken});
    Request r("I", "c", RequestConnectionPtr(connection));
    try {
        r.invoke(true, true);
        ADD_FAILURE();
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), NetError::NoResponse);
        EXPECT_EQ(e.message(), "Error while getting response");
    }

    struct Case {
        const char* name;
        bool secure;
        int code;
        const char* text;
    };
    const Case cases[] = {{"secure", true, 3115, "Key negotiation failure"},
                          {"tunnel", false, 3111, "NetProxy instance not loaded."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto quiet = scripted({});
        Request q("I", "c", RequestConnectionPtr(quiet));
        q.setSecure(c.secure);
        q.setThroughTunnel(!c.secure);
        try {
            q.invoke(true, true);
            ADD_FAILURE();
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.text);
        }
        // The error comes before anything is written: no byte of the request has left on the plain
        // connection.
        EXPECT_TRUE(quiet->sent.empty());
    }
}

TEST(RequestInvoke, CopiesKeepAllButTheDestination)
{
    auto connection = scripted({});
    Request r("I", "c", RequestConnectionPtr(connection));
    EXPECT_EQ(r.timeout(), 20);
    r.setTimeout(7);
    r.setDestination(Endpoint("dest", 9));
    r << 3;
    Request detached("I", "c");
    detached.setDestination(Endpoint("dest", 9));
    EXPECT_EQ(detached.getEndpoint(), Endpoint("dest", 9));
    const Request copy(detached);
    EXPECT_EQ(copy.getEndpoint(), Endpoint());
    const Request bound(r);
    EXPECT_EQ(bound.timeout(), 7);
    EXPECT_EQ(bound.buffer(), r.buffer());
    // The copy keeps the connection and reports that connection's endpoint, not the "dest" set on
    // r.
    EXPECT_EQ(bound.getEndpoint(), Endpoint("scripted", 1));
}
