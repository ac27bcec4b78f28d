// The serving limits in every serving mode (a thread per connection, pooled, a pooled
// listener, completion-style), through the manager's own listener on 127.0.0.1: the
// cap on served connections at the limit and one past it, silent connections closed
// but not while a request of theirs runs, the budget of incomplete messages at the
// limit and one byte past it, the refusals in the metrics and the log without a
// flood, and the settings with their ranges.
#include "foundation/AConfigFile.h"
#include "foundation/LogLimiter.h"
#include "LimitedServing.h"
#include "net/ServingLimits.h"
#include "NetTestSupport.h"
#include "ServingSupport.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

// The refusals' log lines start afresh in each test, on a clock that stands still unless
// the test steps it: one line per kind, however long the test takes.
class ServingLimitsTest : public ::testing::Test {
protected:
    SteppedLimiterClock clock;
};

} // namespace

TEST_F(ServingLimitsTest, TheConnectionPastTheCapIsClosedAtOnceAndCounted)
{
    // One capture for every mode: the refusals of all of them make one line.
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // Still: the messages under way keep the minimum rate.
        ManualServingClock still;
        LimitedServer server(mode, 3, 0);
        std::vector<std::unique_ptr<LimitedClient>> served;
        // Each with a request under way at the minimum rate: none waits between requests
        // or falls behind, so none gives its place up.
        EchoUnderWay underWay("still served");
        for (int i = 0; i < 3; ++i) {
            served.push_back(std::make_unique<LimitedClient>(server.port()));
            EXPECT_TRUE(served.back()->echoes("at the cap " + std::to_string(i)));
            ASSERT_TRUE(underWay.begin(*served.back()));
        }
        // One past the cap, four times: each closed at once, one log line for all.
        for (int i = 0; i < 4; ++i) {
            LimitedClient past(server.port());
            EXPECT_TRUE(past.closedByServer());
        }
        EXPECT_EQ(refusedCount("Cap"), 4);
        for (auto& c : served) {
            EXPECT_TRUE(c->stillOpen());
            EXPECT_TRUE(underWay.finish(*c));
        }
        // A place that frees up is taken by the next connection.
        served.pop_back();
        EXPECT_TRUE(eventually([&] { return LimitedClient(server.port()).echoes("a freed place"); }));
    }
    EXPECT_EQ(log->countOf("Refused a connection from 127.0.0.1"), 1u);
    EXPECT_TRUE(log->contains("this listener serves 3 connections already"));
}

TEST_F(ServingLimitsTest, SilentConnectionsCloseButNotWhileTheirRequestRuns)
{
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        LimitedServer server(mode, 16, 1);
        const auto opened = std::chrono::steady_clock::now();
        LimitedClient silent(server.port());
        LimitedClient busy(server.port());
        // The request sleeps past the idle time; its connection stays for the reply.
        Request r("Echo", "sleep");
        r << std::int32_t(1500) << std::string("slept");
        ASSERT_TRUE(busy.sendRequest(r));
        EXPECT_TRUE(silent.closedByServer());
        EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(900));
        auto answer = busy.readMessage();
        ASSERT_TRUE(answer.has_value());
        std::string text;
        *answer >> text;
        EXPECT_EQ(text, "slept");
        // Silent after its reply, it goes too.
        EXPECT_TRUE(busy.closedByServer());
        EXPECT_EQ(refusedCount("Idle"), 2);
        // The sweep writes its lines once it has closed the connections.
        EXPECT_TRUE(sweptTwice());
    }
    // Eight closings within the limiter's ten seconds: one line.
    EXPECT_EQ(log->countOf("): silent for 1 seconds"), 1u);
}

TEST_F(ServingLimitsTest, IncompleteMessagesStayWithinTheBudget)
{
    constexpr std::int64_t kBudget = 256 * 1024;
    constexpr std::int64_t kStep = 64 * 1024;
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // One address may take the whole budget here, none of it kept for others.
        LimitedServer server(mode, LimitedServer::rulesOf(16, 0), kBudget, kBudget, 0);
        // Announces a megabyte and sends a piece and a half: the reader holds room for more.
        auto holder = std::make_unique<LimitedClient>(server.port());
        std::vector<std::uint8_t> bytes = announcedEcho(1 << 20);
        bytes.resize(Request::HeaderSize + kStep + kStep / 2, 0);
        ASSERT_TRUE(holder->trySendBytes(bytes.data(), bytes.size()));
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() >= 2 * kStep; }));
        const std::int64_t held = ServingLimits::heldIncoming();
        EXPECT_LE(held, kBudget);
        // The next one gets what is left and is refused more.
        LimitedClient greedy(server.port());
        greedy.trySendBytes(bytes.data(), bytes.size());
        EXPECT_TRUE(greedy.closedByServer());
        EXPECT_EQ(refusedCount("Budget"), 1);
        EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == held; }));
        // Small requests still find room; the holder's room comes back when it goes.
        EXPECT_TRUE(LimitedClient(server.port()).echoes("room enough"));
        EXPECT_TRUE(holder->stillOpen());
        holder.reset();
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
    }
    EXPECT_EQ(log->countOf("Refused a message from 127.0.0.1"), 1u);
}

TEST_F(ServingLimitsTest, AMessageAsLargeAsTheBudgetIsServedAndOneByteMoreIsNot)
{
    constexpr std::int64_t kBudget = 256 * 1024;
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // One address may take the whole budget here, none of it kept for others.
        LimitedServer server(mode, LimitedServer::rulesOf(16, 0), kBudget, kBudget, 0);
        for (const std::int64_t body : {kBudget, kBudget + 1}) {
            SCOPED_TRACE(body);
            // A string whose message holds exactly that many bytes behind the header.
            Request r("Echo", "echo");
            r << std::string("x");
            r.finalize(true);
            const std::size_t overhead = r.size() - Request::HeaderSize - 1;
            Request sized("Echo", "echo");
            sized << std::string(static_cast<std::size_t>(body) - overhead, 'x');
            sized.finalize(true);
            ASSERT_EQ(static_cast<std::int64_t>(sized.size() - Request::HeaderSize), body);
            LimitedClient client(server.port());
            client.sendRequest(sized);
            const auto answer = client.readMessage();
            EXPECT_EQ(answer.has_value(), body <= kBudget);
            if (body > kBudget) {
                EXPECT_TRUE(client.closedByServer());
            }
            EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
        }
        EXPECT_EQ(refusedCount("Budget"), 1);
    }
}

TEST_F(ServingLimitsTest, SettingsWithTheirRanges)
{
    struct Row {
        const char* key;
        const char* value; // null: absent
        long long expected;
    };
    const Row rows[] = {
        {"MaxServedConnections", nullptr, ServingLimits::DefaultMaxConnections},
        {"MaxServedConnections", "1", 1},
        {"MaxServedConnections", "0", ServingLimits::DefaultMaxConnections},
        {"MaxServedConnections", "many", ServingLimits::DefaultMaxConnections},
        {"ServedConnectionIdleSeconds", nullptr, ServingLimits::DefaultIdleSeconds},
        {"ServedConnectionIdleSeconds", "0", 0},
        {"ServedConnectionIdleSeconds", "-1", ServingLimits::DefaultIdleSeconds},
        {"IncomingMessageBudget", nullptr, ServingLimits::DefaultMessageBudget},
        {"IncomingMessageBudget", "65536", 65536},
        {"IncomingMessageBudget", "65535", ServingLimits::DefaultMessageBudget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.value ? row.value : "(absent)"));
        LogCapture log("Net");
        MemoryConfigFile config;
        if (row.value)
            config.setValue("AppConfig", row.key, IVariant(row.value));
        ServingLimits::readSettings(config, "AppConfig");
        const long long got = std::string(row.key) == "MaxServedConnections" ? ServingLimits::maxConnections()
                              : std::string(row.key) == "ServedConnectionIdleSeconds"
                                  ? ServingLimits::idleSeconds()
                                  : ServingLimits::messageBudget();
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(log->contains(std::string("[AppConfig] ") + row.key), row.value && got != std::atoll(row.value));
    }
    ServingLimits::setMaxConnections(ServingLimits::DefaultMaxConnections);
    ServingLimits::setIdleSeconds(ServingLimits::DefaultIdleSeconds);
    ServingLimits::setMessageBudget(ServingLimits::DefaultMessageBudget);
}

TEST_F(ServingLimitsTest, RefusalsInTheMetricsReportAndTheLogLimiter)
{
    DispatchMetrics& metrics = DispatchMetrics::instance();
    metrics.clear();
    VDictionary before;
    metrics.report(before);
    EXPECT_EQ(before.find("*Refused"), nullptr);
    metrics.countRefusal("Cap");
    metrics.countRefusal("Cap");
    EXPECT_EQ(refusedCount("Cap"), 2);
    metrics.clear();
    EXPECT_EQ(refusedCount("Cap"), 0);

    LogLimiter limiter(std::chrono::hours(1));
    std::uint64_t held = 99;
    EXPECT_TRUE(limiter.allow(held));
    EXPECT_EQ(held, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(limiter.allow(held));
    LogLimiter quick(std::chrono::milliseconds(0));
    EXPECT_TRUE(quick.allow(held));
    EXPECT_TRUE(quick.allow(held));

    // The budget's refusals: one line per ten seconds, the next one counting those held
    // back; after a reset the next line is the first again.
    LogCapture log("Net");
    ServingLimits::setMessageBudget(ServingLimits::MinimumMessageBudget);
    const Endpoint from("127.0.0.1", 4000);
    const auto share = ServingLimits::shareOf(from.host());
    const auto refuseThrice = [&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(ServingLimits::holdIncoming(ServingLimits::MinimumMessageBudget + 1, *share, from));
    };
    const std::string line = "Refused a message from 127.0.0.1 (4000)";
    refuseThrice();
    clock.advance(std::chrono::milliseconds(9999));
    refuseThrice();
    EXPECT_EQ(log->countOf(line), 1u);
    clock.advance(std::chrono::milliseconds(1));
    refuseThrice();
    EXPECT_EQ(log->countOf(line), 2u);
    EXPECT_EQ(log->countOf(line + ": incomplete messages hold 0 bytes of the 65536 allowed (5 more like it since "
                                  "the last line)"),
              1u);
    LogLimiter::resetAll();
    refuseThrice();
    EXPECT_EQ(log->countOf(line), 3u);
    EXPECT_EQ(log->countOf("more like it"), 1u);
    EXPECT_EQ(refusedCount("Budget"), 12);
    ServingLimits::setMessageBudget(ServingLimits::DefaultMessageBudget);
    metrics.clear();
}
