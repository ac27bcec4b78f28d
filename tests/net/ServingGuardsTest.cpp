// What keeps one host from starving the others, in every serving mode, through the
// manager's own listener on 127.0.0.1 with other hosts at 127.0.0.2 and on: each
// host's share of the connections at the limit and one past it, a full server giving
// the place of the connection that waited longest between requests to a new one, the
// deadlines of the first byte, of a whole message (with its minimum rate) and of the
// idle time at the limit and one past it on a clock the test moves, trickling senders
// that cannot hold the pool, requests counted against the budget until their replies
// have gone, and each address's share of that budget at the limit and one past it.
// The new settings with their ranges.
#include "LimitedServing.h"
#include "foundation/AConfigFile.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include "net/Listener.h"
#include "wire/MessageBuffers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>

using namespace TW;
using namespace TWTest;

namespace {

// A whole "Echo" request of the command with the values, finalised to expect a reply.
Request echoRequest(const char* command, std::int32_t milliseconds, const std::string& text)
{
    Request r("Echo", command);
    if (std::string(command) == "sleep")
        r << milliseconds;
    r << text;
    r.finalize(true);
    return r;
}

// The text an echo reply carries, empty when none came.
std::string echoedText(LimitedClient& client, int milliseconds = 60000)
{
    auto answer = client.readMessage(milliseconds);
    std::string text;
    if (answer && !answer->isException())
        *answer >> text;
    return text;
}

} // namespace

TEST(ServingShares, AHostAtItsShareIsRefusedMoreAndAnotherHostIsServed)
{
    // One refusal line, however long the test takes.
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ServingRules rules;
        rules.cap = 8;
        rules.perHost = 3;
        LimitedServer server(mode, rules);
        // At the share: three silent connections of one host, each served.
        std::vector<std::unique_ptr<LimitedClient>> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(std::make_unique<LimitedClient>(server.port(), "127.0.0.1"));
        EXPECT_TRUE(held.front()->pings());
        // One past it: closed at once, however often it comes.
        for (int i = 0; i < 3; ++i) {
            LimitedClient past(server.port(), "127.0.0.1");
            EXPECT_TRUE(past.closedByServer());
        }
        EXPECT_EQ(refusedCount("Share"), 3);
        // Another host is served within a ping's wait, up to its own share.
        std::vector<std::unique_ptr<LimitedClient>> other;
        for (int i = 0; i < 3; ++i) {
            other.push_back(std::make_unique<LimitedClient>(server.port(), "127.0.0.2"));
            EXPECT_TRUE(other.back()->pings());
        }
        for (auto& c : held)
            EXPECT_TRUE(c->stillOpen());
        // A place its host gives up is its own again.
        held.pop_back();
        EXPECT_TRUE(eventually([&] { return LimitedClient(server.port(), "127.0.0.1").pings(); }));
        EXPECT_EQ(refusedCount("Cap"), 0);
    }
    EXPECT_EQ(log->countOf("connections from that address already"), 1u);
    EXPECT_TRUE(log->contains("Refused a connection from 127.0.0.1"));
}

// A listener's whole default cap of connections (16 addresses of 16), every one moving
// bytes at that moment: a newcomer from another address finds none that gives way and is
// refused at once, each connection looked at once; still again, the longest waiting one
// gives way.
TEST(ServingShares, BusyConnectionsKeepTheirPlacesAndAreLookedAtOnce)
{
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    DispatchMetrics::instance().clear();
    const ServingRules rules;
    const auto served = std::make_shared<ServedConnections>(rules);
    Endpoint local("127.0.0.1", 0);
    ISocket listening = createListeningSocket(local, 0);
    ASSERT_TRUE(listening.valid());
    std::vector<std::unique_ptr<LimitedClient>> clients;
    const auto accepted = [&](const std::string& from) {
        clients.push_back(std::make_unique<LimitedClient>(local.port(), from.c_str()));
        Endpoint peer;
        ISocket socket;
        if (!listening.accept(socket, peer))
            throw std::runtime_error("nothing accepted");
        return makeCounted<Connection>(socket, true, Endpoint(), Endpoint());
    };
    std::vector<ConnectionPtr> held;
    for (int i = 0; i < rules.cap; ++i) {
        held.push_back(accepted("127.0.7." + std::to_string(i / rules.perHost + 1)));
        ASSERT_TRUE(served->admit(*held.back())) << i;
    }
    std::vector<std::unique_ptr<Connection::Transfer>> moving;
    for (const ConnectionPtr& c : held)
        moving.push_back(std::make_unique<Connection::Transfer>(*c));
    const ConnectionPtr newcomer = accepted("127.0.8.1");
    std::atomic<int> admitted{-1};
    std::thread admission([&] { admitted = served->admit(*newcomer) ? 1 : 0; });
    EXPECT_TRUE(eventually([&] { return admitted.load() != -1; })) << "the admission waits for connections moving bytes";
    moving.clear();
    admission.join();
    EXPECT_EQ(admitted.load(), 0);
    EXPECT_EQ(refusedCount("Cap"), 1);
    EXPECT_EQ(served->count(), static_cast<std::size_t>(rules.cap));
    const ConnectionPtr next = accepted("127.0.8.2");
    EXPECT_TRUE(served->admit(*next));
    EXPECT_EQ(refusedCount("Shed"), 1);
    listening.close(true);
}

TEST(ServingShares, AFullServerGivesThePlaceOfTheLongestWaitingConnectionToANewOne)
{
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        ServingRules rules;
        rules.cap = 3;
        LimitedServer server(mode, rules);
        // Three hosts, each between requests, the first the longest.
        const char* hosts[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
        std::vector<std::unique_ptr<LimitedClient>> idle;
        for (const char* host : hosts) {
            idle.push_back(std::make_unique<LimitedClient>(server.port(), host));
            EXPECT_TRUE(idle.back()->pings());
            EXPECT_TRUE(server.settled(*idle.back()));
            clock.set(clock.get() + 1000);
        }
        LimitedClient newcomer(server.port(), "127.0.0.2");
        EXPECT_TRUE(newcomer.pings());
        EXPECT_TRUE(idle[0]->closedByServer());
        EXPECT_TRUE(idle[1]->stillOpen());
        EXPECT_TRUE(idle[2]->stillOpen());
        EXPECT_EQ(refusedCount("Shed"), 1);
        // With every connection in the middle of a request, the next one is refused.
        EchoUnderWay underWay("under way");
        for (LimitedClient* c : {idle[1].get(), idle[2].get(), &newcomer})
            ASSERT_TRUE(underWay.begin(*c));
        LimitedClient refused(server.port(), "127.0.0.6");
        EXPECT_TRUE(refused.closedByServer());
        EXPECT_EQ(refusedCount("Cap"), 1);
        for (LimitedClient* c : {idle[1].get(), idle[2].get(), &newcomer})
            EXPECT_TRUE(underWay.finish(*c));
    }
    EXPECT_EQ(log->countOf("which waited longest between requests"), 1u);
}

// A full server takes a place only from an address holding more of them than the
// newcomer's: an address near its share that comes back gives up its own longest
// waiting connection, not the place of a host that pings now and then, however long
// that one waited; a new address takes that place.
TEST(ServingShares, AnAddressNearItsShareTakesNoPlaceFromAHostHoldingFewer)
{
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        ServingRules rules;
        rules.cap = 5;
        rules.perHost = 4;
        LimitedServer server(mode, rules);
        const auto between = [&](const char* host) {
            auto c = std::make_unique<LimitedClient>(server.port(), host);
            EXPECT_TRUE(c->pings());
            EXPECT_TRUE(server.settled(*c));
            clock.set(clock.get() + 1000);
            return c;
        };
        // Two hosts that pinged first, then three connections of a host whose share is four.
        const auto pinger = between("127.0.0.41");
        const auto other = between("127.0.0.42");
        std::vector<std::unique_ptr<LimitedClient>> near;
        for (int i = 0; i < 3; ++i)
            near.push_back(between("127.0.0.43"));
        LimitedClient again(server.port(), "127.0.0.43");
        EXPECT_TRUE(again.pings());
        EXPECT_TRUE(near[0]->closedByServer()) << "the address's own longest waiting connection stands";
        EXPECT_TRUE(pinger->stillOpen());
        EXPECT_TRUE(other->stillOpen());
        EXPECT_EQ(refusedCount("Shed"), 1);
        // A new address takes the place of the one that waited longest.
        LimitedClient newcomer(server.port(), "127.0.0.44");
        EXPECT_TRUE(newcomer.pings());
        EXPECT_TRUE(pinger->closedByServer());
        EXPECT_TRUE(other->stillOpen());
        EXPECT_EQ(refusedCount("Shed"), 2);
        EXPECT_EQ(refusedCount("Cap"), 0);
    }
}

// A reply whose last byte went at a moment, and which its reader took at once, waits
// from that moment however late the sender tells of it: a look that came between the
// bytes going and the sender's word (the serving clock moved on meanwhile) does not
// make the connection wait from the look, which would put it behind connections that
// waited less (and keep them from giving their places in the right order).
TEST(ServingShares, ALookBetweenAReplysLastByteAndItsSendersWordDoesNotMoveItsWait)
{
    ManualServingClock clock;
    const std::int64_t start = clock.get();
    Endpoint local("127.0.0.1", 0);
    ISocket listening = createListeningSocket(local, 0);
    ASSERT_TRUE(listening.valid());
    LimitedClient reader(local.port(), "127.0.0.3");
    Endpoint peer;
    ISocket accepted;
    ASSERT_TRUE(listening.accept(accepted, peer));
    const auto served = makeCounted<Connection>(accepted, true, Endpoint(), Endpoint());
    const Request ping = echoRequest("ping", 0, "");
    served->messageWhole();
    ASSERT_TRUE(served->replyStarted());
    // The reply's bytes go (read before: start), and its reader takes them.
    const int sent = Platform::send(served->socket().handle(), ping.data(), static_cast<int>(ping.size()), 0);
    ASSERT_EQ(sent, static_cast<int>(ping.size()));
    ASSERT_TRUE(reader.readMessage(60000).has_value());
    ASSERT_TRUE(eventually([&] {
        int unacknowledged = 0;
        return ::ioctl(served->socket().handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    // A look a second later, before the sender told of its last byte.
    clock.set(start + 1000);
    ReplyLook look;
    served->observeReplies(clock.get(), look);
    served->bytesSent(start, ping.size(), true);
    EXPECT_FALSE(served->observeReplies(clock.get(), look));
    EXPECT_EQ(served->repliesTakenAt(), start) << "the look moved the moment the reply was taken";
    ServingLook idle;
    ASSERT_TRUE(served->lookAtServing(idle));
    EXPECT_EQ(idle.phase, ServingPhase::Idle);
    EXPECT_EQ(idle.since, start);
    served->disconnect();
    listening.close(true);
}

TEST(ServingShares, AConnectionWaitsFromTheLastByteOfItsReply)
{
    const Request large = echoOf(std::string(textNoBufferHolds(), 'w'));
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        const std::int64_t start = clock.get();
        ServingRules rules;
        rules.cap = 2;
        LimitedServer server(mode, rules);
        // A long reply begins now, and its reader takes it only later.
        LimitedClient reader(server.port(), "127.0.0.3", kSmallReceiveBuffer);
        ASSERT_TRUE(reader.trySendBytes(large.data(), large.size()));
        ASSERT_TRUE(eventually([&] { return reader.readable(0); }));
        clock.set(start + 1000);
        LimitedClient other(server.port(), "127.0.0.4");
        EXPECT_TRUE(other.pings());
        EXPECT_TRUE(server.settled(other));
        clock.set(start + 5000);
        EXPECT_GT(drainMessage(reader), textNoBufferHolds());
        // The reply's last byte went after the other connection's: that one waited longest.
        LimitedClient newcomer(server.port(), "127.0.0.2");
        EXPECT_TRUE(newcomer.pings());
        EXPECT_TRUE(other.closedByServer());
        EXPECT_TRUE(reader.stillOpen());
        EXPECT_EQ(refusedCount("Shed"), 1);
    }
}

TEST(MessageDeadlines, EachDeadlineAtTheLimitAndOnePast)
{
    struct Row {
        const char* name;
        ServingRules rules;
        // What the client does before the clock moves to the limit (the clock moves with
        // it from the start, the server having read what came before each step).
        std::function<void(LimitedClient&, ManualServingClock&)> act;
        // How long the connection may wait from then on, in milliseconds.
        std::int64_t limit;
        const char* reason;
    };
    const auto rulesWith = [](int firstByte, int idle, int message, std::int64_t rate) {
        ServingRules rules;
        rules.firstByteSeconds = firstByte;
        rules.idleSeconds = idle;
        rules.messageSeconds = message;
        rules.minBytesPerSecond = rate;
        return rules;
    };
    const Request whole = echoRequest("echo", 0, "between requests");
    const std::vector<std::uint8_t> large = [] {
        std::vector<std::uint8_t> bytes = announcedEcho(100000);
        bytes.resize(4000, 'x');
        return bytes;
    }();
    const auto nothing = [](LimitedClient&, ManualServingClock&) {};
    const Row rows[] = {
        {"nothing sent", rulesWith(10, 120, 20, 4096), nothing, 10000, "FirstByte"},
        {"nothing sent, the idle time shorter", rulesWith(10, 5, 20, 4096), nothing, 5000, "Idle"},
        {"between requests", rulesWith(10, 120, 20, 4096),
         [&](LimitedClient& c, ManualServingClock&) {
             c.sendBytes(whole.data(), whole.size());
             EXPECT_EQ(echoedText(c), "between requests");
         },
         120000, "Idle"},
        // Eight header bytes, then nothing: the 1 ms they bought at 4096 a second does not
        // count once they stood still for the 20 s.
        {"a message begun", rulesWith(10, 120, 20, 4096),
         [&](LimitedClient& c, ManualServingClock&) {
             for (int i = 0; i < 8; ++i)
                 c.sendBytes(whole.data() + i, 1);
         },
         20000, "Deadline"},
        // 4000 bytes of a large body at 1000 a second buy four seconds, spent once they
        // stand still for the 2 s.
        {"a large body standing still", rulesWith(10, 120, 2, 1000),
         [&](LimitedClient& c, ManualServingClock&) { c.sendBytes(large.data(), large.size()); }, 2000,
         "Deadline"},
        // Kept coming, a byte every 1.5 s, they and the three bytes more buy their time.
        {"a large body still coming", rulesWith(10, 120, 2, 1000),
         [&](LimitedClient& c, ManualServingClock& clock) {
             c.sendBytes(large.data(), large.size());
             for (int i = 1; i <= 3; ++i) {
                 ASSERT_TRUE(sweptTwice());
                 clock.set(clock.get() + 1500);
                 c.sendBytes(large.data() + large.size() - 1, 1);
             }
         },
         2000 + 4003, "Deadline"},
    };
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
            ManualServingClock clock;
            const std::int64_t start = clock.get();
            LimitedServer server(mode, row.rules);
            LimitedClient client(server.port());
            row.act(client, clock);
            // The server has read what came before the clock moves.
            ASSERT_TRUE(sweptTwice());
            clock.set(start + row.limit);
            ASSERT_TRUE(sweptTwice());
            EXPECT_FALSE(client.readable(200)) << "closed at the limit";
            EXPECT_EQ(refusedCount(row.reason), 0);
            clock.set(start + row.limit + 1);
            EXPECT_TRUE(client.closedByServer()) << "open one past the limit";
            EXPECT_EQ(refusedCount(row.reason), 1);
            // The sweep writes its line once it has closed the connection.
            EXPECT_TRUE(sweptTwice());
        }
    }
    EXPECT_TRUE(log->contains("its message stood still for more than 20 s (8 bytes of it came in 20 s)"));
    EXPECT_TRUE(log->contains("its message was not whole within its time (2 s, and a second for every 1000 bytes"));
    EXPECT_TRUE(log->contains("nothing came within 10 seconds"));
}

TEST(MessageDeadlines, ATricklingSenderLosesItsConnectionWhileAWholeMessageIsServed)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        LimitedServer server(mode, ServingRules());
        const Request whole = echoRequest("echo", 0, "trickled");
        // One header byte every 15 seconds: each is activity, none makes the message whole.
        LimitedClient trickler(server.port());
        LimitedClient steady(server.port());
        bool closed = false;
        for (std::size_t i = 0; i < whole.size() && !closed; ++i) {
            if (!trickler.trySendBytes(whole.data() + i, 1) || trickler.closedByServer(0)) {
                closed = true;
                break;
            }
            ASSERT_TRUE(sweptTwice());
            closed = trickler.closedByServer(200);
            clock.set(clock.get() + 15000);
            // Meanwhile a whole request of another connection is served.
            ASSERT_TRUE(steady.trySendBytes(whole.data(), whole.size()));
            EXPECT_EQ(echoedText(steady), "trickled");
        }
        EXPECT_TRUE(closed || trickler.closedByServer());
        EXPECT_EQ(refusedCount("Deadline"), 1);
        EXPECT_TRUE(steady.stillOpen());
    }
}

TEST(MessageDeadlines, SettingsWithTheirRanges)
{
    struct Row {
        const char* key;
        const char* value; // null: absent
        long long expected;
        std::function<long long()> read;
    };
    const auto share = [] { return static_cast<long long>(ServingLimits::maxConnectionsPerHost()); };
    const auto first = [] { return static_cast<long long>(ServingLimits::firstByteSeconds()); };
    const auto message = [] { return static_cast<long long>(ServingLimits::messageSeconds()); };
    const auto rate = [] { return static_cast<long long>(ServingLimits::minBytesPerSecond()); };
    const auto reply = [] { return static_cast<long long>(ServingLimits::replySeconds()); };
    const Row rows[] = {
        {"MaxServedConnectionsPerHost", nullptr, 16, share},
        {"MaxServedConnectionsPerHost", "1", 1, share},
        {"MaxServedConnectionsPerHost", "0", 16, share},
        {"ServedFirstByteSeconds", nullptr, 10, first},
        {"ServedFirstByteSeconds", "0", 0, first},
        {"ServedFirstByteSeconds", "-1", 10, first},
        {"ServedMessageSeconds", nullptr, 20, message},
        {"ServedMessageSeconds", "0", 0, message},
        {"ServedMessageSeconds", "-1", 20, message},
        {"ServedMessageMinBytesPerSecond", nullptr, 4096, rate},
        {"ServedMessageMinBytesPerSecond", "1", 1, rate},
        {"ServedMessageMinBytesPerSecond", "0", 4096, rate},
        {"ServedReplySeconds", nullptr, 30, reply},
        {"ServedReplySeconds", "0", 0, reply},
        {"ServedReplySeconds", "-1", 30, reply},
        {"ServedReplySeconds", "31536000", 31536000, reply},
        {"ServedReplySeconds", "1", 1, reply},
        {"ServedReplySeconds", "31536001", 30, reply},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + (row.value ? row.value : "(absent)"));
        LogCapture log("Net");
        MemoryConfigFile config;
        if (row.value)
            config.setValue("AppConfig", row.key, IVariant(row.value));
        ServingLimits::readSettings(config, "AppConfig");
        EXPECT_EQ(row.read(), row.expected);
        EXPECT_EQ(log->contains(std::string("[AppConfig] ") + row.key),
                  row.value && row.expected != std::atoll(row.value));
    }
    const ServingRules defaults;
    ServingLimits::setMaxConnectionsPerHost(defaults.perHost);
    ServingLimits::setFirstByteSeconds(defaults.firstByteSeconds);
    ServingLimits::setMessageSeconds(defaults.messageSeconds);
    ServingLimits::setMinBytesPerSecond(defaults.minBytesPerSecond);
    ServingLimits::setReplySeconds(defaults.replySeconds);
}

TEST(PoolTakesCompleteMessages, FourTricklingSendersCannotStarveThePool)
{
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        LimitedServer server(mode, ServingRules());
        const Request whole = echoRequest("echo", 0, "at last");
        // As many senders as the pool has threads, and more, each one header byte in.
        std::vector<std::unique_ptr<LimitedClient>> tricklers;
        for (int i = 0; i < 8; ++i) {
            tricklers.push_back(std::make_unique<LimitedClient>(server.port()));
            ASSERT_TRUE(tricklers.back()->trySendBytes(whole.data(), 1));
        }
        for (int round = 0; round < 3; ++round) {
            LimitedClient other(server.port(), "127.0.0.2");
            EXPECT_TRUE(other.pings()) << "round " << round;
        }
        // Their messages are still theirs to finish.
        for (auto& t : tricklers) {
            ASSERT_TRUE(t->trySendBytes(whole.data() + 1, whole.size() - 1));
            EXPECT_EQ(echoedText(*t), "at last");
        }
    }
}

TEST(WorkInFlightBudget, WholeRequestsCountUntilTheirRepliesHaveGone)
{
    // Four requests held by a slow servant fill the budget exactly; a fifth is one past it.
    const Request sleeper = echoRequest("sleep", 3000, std::string(100000, 'x'));
    const std::int64_t held = static_cast<std::int64_t>(sleeper.size()) - Request::HeaderSize;
    const std::int64_t budget = 4 * held;
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // One address may take the whole budget here, none of it kept for others.
        LimitedServer server(mode, ServingRules(), budget, budget, 0);
        std::vector<std::unique_ptr<LimitedClient>> sleeping;
        for (int i = 0; i < 4; ++i) {
            sleeping.push_back(std::make_unique<LimitedClient>(server.port()));
            ASSERT_TRUE(sleeping.back()->trySendBytes(sleeper.data(), sleeper.size()));
        }
        // Whole and being served, they still hold their room.
        EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == budget; }));
        LimitedClient past(server.port());
        past.trySendBytes(sleeper.data(), sleeper.size());
        EXPECT_TRUE(past.closedByServer());
        EXPECT_EQ(refusedCount("Budget"), 1);
        for (auto& c : sleeping)
            EXPECT_EQ(echoedText(*c).size(), 100000u);
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
        // Room again once the replies went.
        LimitedClient after(server.port());
        ASSERT_TRUE(after.trySendBytes(sleeper.data(), sleeper.size()));
        EXPECT_EQ(echoedText(after).size(), 100000u);
    }
}

TEST(WorkInFlightBudget, AOneWayRequestCountsUntilItHasRun)
{
    const Request sleeper = [] {
        Request r("Echo", "sleep");
        r << std::int32_t(2000) << std::string(50000, 'y');
        r.finalize(false);
        return r;
    }();
    const std::int64_t held = static_cast<std::int64_t>(sleeper.size()) - Request::HeaderSize;
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        LimitedServer server(mode, ServingRules());
        LimitedClient client(server.port());
        ASSERT_TRUE(client.trySendBytes(sleeper.data(), sleeper.size()));
        EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == held; }));
        // The connection serves its next request too.
        EXPECT_TRUE(client.echoes("beside a one-way"));
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
    }
}

TEST(WorkInFlightBudget, AHostAtItsShareCannotStopAnotherHostsRequest)
{
    // One refusal line, however long the test takes.
    TWTest::SteppedLimiterClock clock;
    // Room for three requests in all, two of them from one address.
    const std::string text(100000, 'h');
    Request held("Gate", "hold");
    held << text;
    held.finalize(true);
    const Request echo = echoRequest("echo", 0, text);
    ASSERT_EQ(held.size(), echo.size());
    const std::int64_t unit = static_cast<std::int64_t>(held.size()) - Request::HeaderSize;
    struct Row {
        const char* name;
        // Requests the first address sends, one after another, each held by the gate.
        int sent;
        int refused;
    };
    const Row rows[] = {{"at its share", 2, 0}, {"one past its share", 3, 1}};
    LogCapture log("Net");
    for (const LimitedMode& mode : kLimitedModes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
            // Exact rooms: none of the budget kept back.
            LimitedServer server(mode, ServingRules(), 3 * unit, 2 * unit, 0);
            const OpenedAtTheEnd gate{makeCounted<GateServant>()};
            ConnectionManager::registerInterface(InterfacePtr(gate.gate));
            std::vector<std::unique_ptr<LimitedClient>> first;
            for (int i = 0; i < row.sent; ++i) {
                first.push_back(std::make_unique<LimitedClient>(server.port(), "127.0.0.1"));
                ASSERT_TRUE(first.back()->trySendBytes(held.data(), held.size()) || i >= 2);
                if (i < 2) {
                    // Whole, and held by the gate, before the next one comes.
                    EXPECT_TRUE(eventually([&] { return gate.gate->waiting() == i + 1; }));
                    EXPECT_EQ(ServingLimits::heldIncoming("127.0.0.1"), (i + 1) * unit);
                } else {
                    EXPECT_TRUE(first.back()->closedByServer());
                }
            }
            EXPECT_EQ(refusedCount("BudgetShare"), row.refused);
            // Another address's request of the same size is served while they wait.
            LimitedClient other(server.port(), "127.0.0.2");
            ASSERT_TRUE(other.trySendBytes(echo.data(), echo.size()));
            EXPECT_TRUE(echoedText(other) == text) << "the other address's request was not served";
            EXPECT_EQ(refusedCount("Budget"), 0);
            gate.gate->open();
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(echoedText(*first[static_cast<std::size_t>(i)]) == text) << "request " << i;
            EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
            EXPECT_EQ(ServingLimits::heldIncoming("127.0.0.1"), 0);
            ConnectionManager::unregisterInterface("Gate");
        }
    }
    EXPECT_TRUE(log->contains("Refused a message from 127.0.0.1"));
    EXPECT_EQ(log->countOf("one address may"), 1u);
}

TEST(WorkInFlightBudget, AnAddressShareIsItsSettingOrFollowsTheBudget)
{
    // Absent, the share follows the budget: a quarter of it, but room for the largest
    // message a peer may send while that leaves half of it to the others.
    struct Row {
        std::int64_t budget;
        const char* value; // null: absent
        std::int64_t expected;
        bool logged;
    };
    constexpr std::int64_t MiB = 1 << 20;
    const Row rows[] = {
        {64 * MiB, nullptr, 32 * MiB, false},       {1024 * MiB, nullptr, 256 * MiB, false},
        {8 * MiB, nullptr, 4 * MiB, false},         {64 * MiB, "65536", 65536, false},
        {64 * MiB, "65535", 32 * MiB, true},        {64 * MiB, "many", 32 * MiB, true},
        {8 * MiB, "1073741824", 1024 * MiB, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.budget) + ", " + (row.value ? row.value : "(absent)"));
        LogCapture log("Net");
        MemoryConfigFile config;
        config.setValue("AppConfig", "IncomingMessageBudget", IVariant(static_cast<long long>(row.budget)));
        if (row.value)
            config.setValue("AppConfig", "IncomingMessageBudgetPerHost", IVariant(row.value));
        ServingLimits::readSettings(config, "AppConfig");
        EXPECT_EQ(ServingLimits::messageBudgetPerHost(), row.expected);
        EXPECT_EQ(log->contains("[AppConfig] IncomingMessageBudgetPerHost"), row.logged);
    }
    ServingLimits::setMessageBudget(ServingLimits::DefaultMessageBudget);
    ServingLimits::setMessageBudgetPerHost(ServingLimits::AutomaticHostShare);
}

namespace {

// A whole request of one text whose message holds exactly the bytes given behind its
// header ("Echo" "echo" unless named).
Request echoHolding(std::int64_t held, const char* interfaceName = "Echo", const char* command = "echo")
{
    const auto sized = [&](std::size_t length) {
        Request r(interfaceName, command);
        r << std::string(length, 'x');
        r.finalize(true);
        return r;
    };
    const auto overhead = static_cast<std::int64_t>(sized(1).size() - Request::HeaderSize) - 1;
    return sized(static_cast<std::size_t>(held - overhead));
}

} // namespace

// Two addresses that each send a message of half the budget and read its reply slowly,
// and two that each stop one byte short of a message as large as the part of the budget
// not kept back, hold no room that a new address's small message needs: it is taken at
// once. The part kept back takes no more of theirs (the second half is refused), and the
// messages standing still are cut past their grace, whatever their bytes bought.
TEST(WorkInFlightBudget, AddressesHoldingTheBudgetLeaveRoomForANewHostsMessage)
{
    const Request half = echoOf(std::string(textNoBufferHolds(), 'h'));
    const std::int64_t unit = static_cast<std::int64_t>(half.size()) - Request::HeaderSize;
    // Half of it an address's share; a sixteenth kept for addresses that hold none.
    const std::int64_t budget = 2 * unit;
    const std::int64_t open = budget - budget / 16;
    const std::string small(150, 's');
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        ManualServingClock clock;
        const std::int64_t start = clock.get();
        {
            SCOPED_TRACE("two readers of half the budget");
            LimitedServer server(mode, ServingRules(), budget);
            ASSERT_EQ(ServingLimits::messageBudgetPerHost(), unit);
            LimitedClient first(server.port(), "127.0.0.21", kSmallReceiveBuffer);
            ASSERT_TRUE(first.trySendBytes(half.data(), half.size()));
            ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == unit && first.readable(0); }));
            LimitedClient second(server.port(), "127.0.0.22", kSmallReceiveBuffer);
            second.trySendBytes(half.data(), half.size());
            EXPECT_TRUE(second.closedByServer()) << "the part kept back took the second half";
            EXPECT_EQ(refusedCount("Budget"), 1);
            EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == unit; }));
            LimitedClient other(server.port(), "127.0.0.23");
            EXPECT_TRUE(other.echoes(small)) << "a new address's small message was refused";
            EXPECT_TRUE(first.established());
            EXPECT_EQ(refusedCount("Budget"), 1);
        }
        {
            SCOPED_TRACE("two messages one byte short");
            LimitedServer server(mode, ServingRules(), budget);
            const Request most = echoHolding(open / 2);
            std::vector<std::unique_ptr<LimitedClient>> stalled;
            for (const char* host : {"127.0.0.24", "127.0.0.25"}) {
                stalled.push_back(std::make_unique<LimitedClient>(server.port(), host));
                ASSERT_TRUE(stalled.back()->trySendBytes(most.data(), most.size() - 1));
            }
            ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == open; }));
            LimitedClient other(server.port(), "127.0.0.23");
            EXPECT_TRUE(other.echoes(small)) << "a new address's small message was refused";
            // Their bytes bought them far more than the grace; standing still, they lose it.
            ASSERT_TRUE(sweptTwice());
            clock.set(start + 20000);
            ASSERT_TRUE(sweptTwice());
            for (auto& c : stalled)
                EXPECT_TRUE(c->established()) << "cut at the limit";
            EXPECT_EQ(refusedCount("Deadline"), 0);
            clock.set(start + 20001);
            for (auto& c : stalled)
                EXPECT_TRUE(c->closedByServer()) << "standing one past the grace";
            EXPECT_EQ(refusedCount("Deadline"), 2);
            EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
        }
    }
}

// The part kept back at the limit and one past: with the rest of the budget held, a new
// address's message of exactly that part is taken and one a byte larger is refused, and
// so is a small one from the address that holds the rest.
TEST(WorkInFlightBudget, ThePartKeptForNewAddressesAtTheLimitAndOnePast)
{
    constexpr std::int64_t kBudget = 1 << 20;
    constexpr std::int64_t kKept = 32 * 1024;
    // Held by the gate, it holds the rest of the budget.
    const Request rest = echoHolding(kBudget - kKept, "Gate", "hold");
    ASSERT_EQ(static_cast<std::int64_t>(rest.size()) - Request::HeaderSize, kBudget - kKept);
    for (const LimitedMode& mode : kLimitedModes) {
        SCOPED_TRACE(mode.name);
        // One address may take the whole budget but for the part kept.
        LimitedServer server(mode, ServingRules(), kBudget, kBudget, kKept);
        const OpenedAtTheEnd gate{makeCounted<GateServant>()};
        ConnectionManager::registerInterface(InterfacePtr(gate.gate));
        LimitedClient holder(server.port(), "127.0.0.31");
        ASSERT_TRUE(holder.trySendBytes(rest.data(), rest.size()));
        ASSERT_TRUE(eventually([&] { return gate.gate->waiting() == 1; }));
        EXPECT_EQ(ServingLimits::heldIncoming(), kBudget - kKept);
        struct Row {
            const char* name;
            const char* from;
            std::int64_t held;
            bool taken;
        };
        const Row rows[] = {
            {"a new address, the part kept", "127.0.0.32", kKept, true},
            {"a new address, a byte more", "127.0.0.33", kKept + 1, false},
            {"the holder, a small message", "127.0.0.31", 200, false},
        };
        int refused = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Request message = echoHolding(row.held);
            LimitedClient client(server.port(), row.from);
            client.trySendBytes(message.data(), message.size());
            const auto answer = client.readMessage(60000);
            EXPECT_EQ(answer.has_value(), row.taken);
            if (!row.taken) {
                EXPECT_TRUE(client.closedByServer());
                ++refused;
            }
            EXPECT_EQ(refusedCount("Budget"), refused);
            EXPECT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == kBudget - kKept; }));
        }
        gate.gate->open();
        EXPECT_TRUE(holder.readMessage(60000).has_value());
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
        ConnectionManager::unregisterInterface("Gate");
    }
}

// With the rest of the budget held by one address, a new address's first piece takes
// from the part kept back; two first pieces of one new address that arrive at the same
// moment (two of its connections) are one first piece and a second, which the part kept
// does not take, though it has room for both. Each round starts both holds together.
TEST(WorkInFlightBudget, TwoFirstPiecesOfOneAddressAtOnceTakeThePartKeptOnce)
{
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    constexpr std::int64_t kBudget = 1 << 20;
    constexpr std::int64_t kKept = 256 * 1024;
    constexpr std::int64_t kPiece = 64 * 1024;
    constexpr int kRounds = 2000;
    ServingLimits::setMessageBudget(kBudget);
    ServingLimits::setMessageBudgetPerHost(kBudget);
    ServingLimits::setMessageBudgetReserve(kKept);
    DispatchMetrics::instance().clear();
    const Endpoint holderAt("127.0.0.51", 1);
    const auto holder = ServingLimits::shareOf(holderAt.host());
    ASSERT_TRUE(ServingLimits::holdIncoming(kBudget - kKept, *holder, holderAt));
    const Endpoint newcomerAt("127.0.0.52", 1);
    {
        SCOPED_TRACE("one first piece");
        const auto share = ServingLimits::shareOf(newcomerAt.host());
        EXPECT_TRUE(ServingLimits::holdIncoming(kPiece, *share, newcomerAt));
        EXPECT_FALSE(ServingLimits::holdIncoming(kPiece, *share, newcomerAt)) << "a second piece took the part kept";
        ServingLimits::releaseIncoming(kPiece, *share);
    }
    int bothTaken = 0;
    int noneTaken = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto share = ServingLimits::shareOf(newcomerAt.host());
        std::atomic<int> ready{0};
        bool taken[2] = {false, false};
        const auto firstPiece = [&](int i) {
            ready.fetch_add(1);
            // Yielding: on a busy machine the other thread may not be running yet.
            while (ready.load() < 2)
                std::this_thread::yield();
            taken[i] = ServingLimits::holdIncoming(kPiece, *share, newcomerAt);
        };
        std::thread other(firstPiece, 1);
        firstPiece(0);
        other.join();
        bothTaken += taken[0] && taken[1];
        noneTaken += !taken[0] && !taken[1];
        for (const bool t : taken)
            if (t)
                ServingLimits::releaseIncoming(kPiece, *share);
    }
    EXPECT_EQ(bothTaken, 0) << "rounds in which the part kept took both first pieces of " << kRounds;
    EXPECT_EQ(noneTaken, 0) << "rounds in which neither first piece was taken of " << kRounds;
    EXPECT_EQ(refusedCount("Budget"), kRounds + 1);
    ServingLimits::releaseIncoming(kBudget - kKept, *holder);
    EXPECT_EQ(ServingLimits::heldIncoming(), 0);
    ServingLimits::setMessageBudget(ServingLimits::DefaultMessageBudget);
    ServingLimits::setMessageBudgetPerHost(ServingLimits::AutomaticHostShare);
    ServingLimits::setMessageBudgetReserve(ServingLimits::AutomaticReserve);
}

TEST(WorkInFlightBudget, ThePartKeptIsItsSettingOrFollowsTheBudget)
{
    struct Row {
        std::int64_t budget;
        const char* value; // null: absent
        std::int64_t expected;
        bool logged;
    };
    constexpr std::int64_t MiB = 1 << 20;
    const Row rows[] = {
        {64 * MiB, nullptr, 4 * MiB, false}, {MiB, nullptr, 64 * 1024, false}, {64 * MiB, "0", 0, false},
        {64 * MiB, "1", 1, false},           {64 * MiB, "-2", 4 * MiB, true},  {64 * MiB, "1099511627777", 4 * MiB, true},
        {MiB, "524288", 512 * 1024, false},  {MiB, "524289", 512 * 1024, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.budget) + ", " + (row.value ? row.value : "(absent)"));
        LogCapture log("Net");
        MemoryConfigFile config;
        config.setValue("AppConfig", "IncomingMessageBudget", IVariant(static_cast<long long>(row.budget)));
        if (row.value)
            config.setValue("AppConfig", "IncomingMessageBudgetReserve", IVariant(row.value));
        ServingLimits::readSettings(config, "AppConfig");
        EXPECT_EQ(ServingLimits::messageBudgetReserve(), row.expected);
        EXPECT_EQ(log->contains("[AppConfig] IncomingMessageBudgetReserve"), row.logged);
    }
    ServingLimits::setMessageBudget(ServingLimits::DefaultMessageBudget);
    ServingLimits::setMessageBudgetReserve(ServingLimits::AutomaticReserve);
}

TEST(WorkInFlightBudget, TheSpareBuffersBoundIsItsSetting)
{
    struct Row {
        const char* value; // null: absent
        std::size_t expected;
        bool logged;
    };
    constexpr std::size_t kDefault = MessageBuffers::DefaultSpareBytes;
    const Row rows[] = {
        {nullptr, kDefault, false},       {"0", 0, false},
        {"1048576", 1048576, false},      {"1099511627776", std::size_t{1} << 40, false},
        {"1099511627777", kDefault, true}, {"-1", kDefault, true},
        {"plenty", kDefault, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(absent)");
        LogCapture log("Net");
        MemoryConfigFile config;
        if (row.value)
            config.setValue("AppConfig", "SpareMessageBufferBytes", IVariant(row.value));
        ServingLimits::readSettings(config, "AppConfig");
        EXPECT_EQ(MessageBuffers::spareBytes(), row.expected);
        EXPECT_EQ(log->contains("[AppConfig] SpareMessageBufferBytes"), row.logged);
    }
    MessageBuffers::setSpareBytes(kDefault);
}
