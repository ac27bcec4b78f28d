// A full server and messages that come slower than the minimum rate, in every serving
// mode, on a clock the test moves: the connection whose message is furthest behind the
// rate gives its place to a new connection (before one that waits between requests),
// while a message that keeps the rate, at the limit, keeps its place and the new
// connection is refused.
#include "LimitedServing.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace TW;
using namespace TWTest;

namespace {

// What the third place of the full server holds beside a request held by the gate and
// the first connection's message of eight header bytes.
enum class Third {
    // Another request held by the gate: under way, never given up.
    Held,
    // A message of four header bytes.
    FourBytes,
    // A connection waiting between requests.
    Waiting,
};

// The bytes of a header that begin a message.
void beginMessage(LimitedClient& client, std::size_t bytes)
{
    const Request whole = echoOf("begun");
    ASSERT_TRUE(client.trySendBytes(whole.data(), bytes));
}

} // namespace

TEST(SlowMessagesGiveWay, TheMessageFurthestBehindTheMinimumRateGivesItsPlaceToANewConnection)
{
    // At 1,000 bytes a second each byte received buys a millisecond.
    struct Row {
        const char* name;
        Third third;
        // When the new connection comes, in milliseconds after the messages began.
        std::int64_t after;
        // The connection that gives way: 1 the first message, 3 the third place, 0 none.
        int givesWay;
    };
    const Row rows[] = {
        {"eight bytes after eight milliseconds: at the rate", Third::Held, 8, 0},
        {"eight bytes after nine milliseconds: a millisecond behind", Third::Held, 9, 1},
        {"four bytes are further behind than eight", Third::FourBytes, 9, 3},
        {"a message behind the rate before a connection waiting", Third::Waiting, 9, 1},
    };
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
            ManualServingClock clock;
            const std::int64_t start = clock.get();
            ServingRules rules;
            rules.cap = 3;
            rules.minBytesPerSecond = 1000;
            LimitedServer server(mode, rules);
            const OpenedAtTheEnd gate{makeCounted<GateServant>()};
            ConnectionManager::registerInterface(InterfacePtr(gate.gate));
            Request hold("Gate", "hold");
            hold << std::string("held");
            LimitedClient held(server.port(), "127.0.0.3");
            ASSERT_TRUE(held.sendRequest(hold));
            ASSERT_TRUE(eventually([&] { return gate.gate->waiting() == 1; }));
            LimitedClient first(server.port(), "127.0.0.4");
            beginMessage(first, 8);
            LimitedClient third(server.port(), "127.0.0.5");
            switch (row.third) {
            case Third::Held: {
                Request another("Gate", "hold");
                another << std::string("held too");
                ASSERT_TRUE(third.sendRequest(another));
                ASSERT_TRUE(eventually([&] { return gate.gate->waiting() == 2; }));
                break;
            }
            case Third::FourBytes:
                beginMessage(third, 4);
                break;
            case Third::Waiting:
                ASSERT_TRUE(third.pings());
                break;
            }
            // The server has read what came before the clock moves.
            ASSERT_TRUE(sweptTwice());
            clock.set(start + row.after);
            LimitedClient newcomer(server.port(), "127.0.0.2");
            if (row.givesWay == 0) {
                EXPECT_TRUE(newcomer.closedByServer());
                EXPECT_EQ(refusedCount("Cap"), 1);
                EXPECT_EQ(refusedCount("ShedSlow"), 0);
                EXPECT_TRUE(first.stillOpen());
            } else {
                EXPECT_TRUE(newcomer.pings());
                EXPECT_EQ(refusedCount("ShedSlow"), 1);
                EXPECT_EQ(refusedCount("Cap"), 0);
                LimitedClient& gone = row.givesWay == 1 ? first : third;
                LimitedClient& kept = row.givesWay == 1 ? third : first;
                EXPECT_TRUE(gone.closedByServer());
                EXPECT_TRUE(kept.stillOpen());
            }
            EXPECT_EQ(refusedCount("Shed"), 0);
            EXPECT_TRUE(held.stillOpen());
            gate.gate->open();
            ConnectionManager::unregisterInterface("Gate");
        }
    }
    EXPECT_EQ(log->countOf("whose message was furthest behind 1000 bytes a second"), 1u);
}

TEST(SlowMessagesGiveWay, AMessageThatKeepsTheRateKeepsItsPlace)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        const std::int64_t start = clock.get();
        ServingRules rules;
        rules.cap = 1;
        rules.minBytesPerSecond = 1000;
        LimitedServer server(mode, rules);
        const Request whole = echoOf("kept its place");
        LimitedClient steady(server.port(), "127.0.0.3");
        // A byte for every millisecond that passes, the server full all along.
        std::size_t sent = 0;
        for (; sent < 12; sent += 4) {
            ASSERT_TRUE(steady.trySendBytes(whole.data() + sent, 4));
            ASSERT_TRUE(sweptTwice());
            clock.set(start + static_cast<std::int64_t>(sent) + 4);
            EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").closedByServer()) << sent + 4 << " bytes";
        }
        EXPECT_EQ(refusedCount("ShedSlow"), 0);
        // The rest of it, and its echo.
        ASSERT_TRUE(steady.trySendBytes(whole.data() + sent, whole.size() - sent));
        auto answer = steady.readMessage(60000);
        std::string text;
        if (answer && !answer->isException())
            *answer >> text;
        EXPECT_EQ(text, "kept its place");
    }
}
