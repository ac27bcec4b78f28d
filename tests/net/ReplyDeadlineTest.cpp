// Replies their readers never take, in every serving mode: 4, 8 and 16 connections that
// each ask for an echo too large for the system's buffers and read none of it keep
// their places at the reply deadline and lose them one past it, on a clock the test
// moves; what they held comes back (the workers, so that another host is served, and
// their rooms in the budget). A reply another thread sends on a pooled connection
// never stops the pooled reading of the others, and that connection is read again once
// the sender lets it go.
#include "LimitedServing.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/ioctl.h>

using namespace TW;
using namespace TWTest;

namespace {

constexpr int kReplySeconds = 30;

// The address of the i-th reader that never reads.
std::string stuckReaderAddress(int i)
{
    return "127.0.3." + std::to_string(i + 1);
}

// "Late"/"big": answered a second later (the reply sent by the delayed-reply policy's
// thread, not by the connection's reader) with a text of the size given.
class LateServant : public Interface {
public:
    explicit LateServant(std::size_t size) : Interface("Late"), m_size(size) { }
    bool dispatch(Request* request, ThrottleRecord* throttle) override
    {
        if (request->commandName() == "big")
            throttle->seconds = 1;
        return handleRequest(request);
    }
    bool handleRequest(Request* request) override
    {
        if (request->commandName() != "big")
            return false;
        request->resetBuffer();
        *request << std::string(m_size, 'l');
        return true;
    }

private:
    std::size_t m_size;
};

// 4, 8 and 16 readers that never read, in the mode.
void repliesNobodyReads(const LimitedMode& mode)
{
    // One line for every reply cut, however long the test takes.
    SteppedLimiterClock logClock;
    LogCapture log("Net");
    const Request echo = echoOf(std::string(textNoBufferHolds(), 'r'));
    const std::int64_t held = static_cast<std::int64_t>(echo.size()) - Request::HeaderSize;
    constexpr std::int64_t limit = std::int64_t{kReplySeconds} * 1000;
    for (const int readers : {4, 8, 16}) {
        SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(readers) + " readers that never read");
        ManualServingClock clock;
        const std::int64_t start = clock.get();
        // Only the reply deadline: nothing else closes a connection here.
        ServingRules rules;
        rules.idleSeconds = 0;
        rules.firstByteSeconds = 0;
        rules.messageSeconds = 0;
        rules.replySeconds = kReplySeconds;
        // Room for every request and a ping: the budget turns none of them away.
        const std::int64_t budget = (readers + 1) * held;
        LimitedServer server(mode, rules, budget, budget);
        std::vector<std::unique_ptr<LimitedClient>> stuck;
        for (int i = 0; i < readers; ++i) {
            stuck.push_back(
                std::make_unique<LimitedClient>(server.port(), stuckReaderAddress(i).c_str(), kSmallReceiveBuffer));
            ASSERT_TRUE(stuck.back()->trySendBytes(echo.data(), echo.size()));
        }
        // Whole, each request holds its room until its reply has gone.
        ASSERT_TRUE(eventually([&] { return ServingLimits::heldIncoming() == readers * held; }));
        const auto replying = [&](int i) { return stuck[i]->established() && stuck[i]->readable(0); };
        const auto anyReplying = [&] {
            for (int i = 0; i < readers; ++i)
                if (replying(i))
                    return true;
            return false;
        };
        const auto begunNow = [&] {
            std::vector<int> begun;
            for (int i = 0; i < readers; ++i)
                if (replying(i))
                    begun.push_back(i);
            return begun;
        };
        const auto closedAll = [&](const std::vector<int>& begun) {
            return eventually([&] {
                for (const int i : begun)
                    if (stuck[i]->established())
                        return false;
                return true;
            });
        };
        // The replies stand still once what their readers' systems took stops
        // growing over two sweeps (each of which notes what the readers took).
        const auto takenByReaders = [&] {
            std::vector<int> taken;
            for (auto& c : stuck) {
                int bytes = 0;
                ::ioctl(c->fd(), FIONREAD, &bytes);
                taken.push_back(bytes);
            }
            return taken;
        };
        const auto standStill = [&] {
            return eventually([&] {
                const std::vector<int> before = takenByReaders();
                return sweptTwice() && takenByReaders() == before;
            });
        };
        ASSERT_TRUE(eventually(anyReplying));
        ASSERT_TRUE(standStill());
        // Begun on the clock's start, and standing still since.
        const std::vector<int> first = begunNow();
        // At the limit: every connection stands.
        clock.set(start + limit);
        ASSERT_TRUE(sweptTwice());
        for (auto& c : stuck)
            EXPECT_TRUE(c->established()) << "closed at the limit";
        EXPECT_EQ(refusedCount("Reply"), 0);
        // One past it.
        clock.set(start + limit + 1);
        ASSERT_TRUE(closedAll(first)) << "a reply past its deadline stands";
        // Each reply cut frees its worker for the next one, cut in turn.
        for (int round = 0; round < readers; ++round) {
            bool left = false;
            for (auto& c : stuck)
                left = left || c->established();
            if (!left)
                break;
            ASSERT_TRUE(eventually(anyReplying)) << "round " << round << ": no reply began after the last ones";
            ASSERT_TRUE(standStill());
            const std::vector<int> begun = begunNow();
            clock.set(clock.get() + limit + 1);
            ASSERT_TRUE(closedAll(begun)) << "round " << round << ": a reply past its deadline stands";
        }
        for (auto& c : stuck)
            EXPECT_FALSE(c->established());
        EXPECT_EQ(refusedCount("Reply"), readers);
        EXPECT_TRUE(eventually([] { return ServingLimits::heldIncoming() == 0; }));
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "another host was not served after";
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").echoes("and its message is taken"));
    }
    EXPECT_EQ(log->countOf("its reply could not move for 30 seconds"), 1u);
}

} // namespace

TEST(ReplyDeadlines, RepliesNobodyReadsCloseOnAThreadPerConnection)
{
    repliesNobodyReads(kLimitedModes[0]);
}

TEST(ReplyDeadlines, RepliesNobodyReadsFreeThePool)
{
    repliesNobodyReads(kLimitedModes[1]);
}

TEST(ReplyDeadlines, RepliesNobodyReadsFreeThePoolOfAPooledListener)
{
    repliesNobodyReads(kLimitedModes[2]);
}

TEST(ReplyDeadlines, RepliesNobodyReadsCloseInCompletionStyle)
{
    repliesNobodyReads(kLimitedModes[3]);
}

TEST(ReplyDeadlines, AReplyAnotherThreadSendsNeverStopsThePooledReading)
{
    const std::size_t size = textNoBufferHolds();
    for (const LimitedMode& mode : kLimitedModes) {
        if (mode.maxThreads < 1 || mode.overlapped)
            continue;
        SCOPED_TRACE(mode.name);
        // Still: no deadline passes while the delayed reply stands.
        ManualServingClock clock;
        LimitedServer server(mode, ServingRules());
        ConnectionManager::registerInterface(InterfacePtr(makeCounted<LateServant>(size)));
        LimitedClient slow(server.port(), "127.0.0.1", kSmallReceiveBuffer);
        Request late("Late", "big");
        ASSERT_TRUE(slow.sendRequest(late));
        // The delayed reply has begun and stands still: its sender holds the connection.
        ASSERT_TRUE(eventually([&] { return slow.readable(0); }));
        // The connection's next request waits to be read meanwhile.
        Request next = echoOf("read once the reply has gone");
        ASSERT_TRUE(slow.trySendBytes(next.data(), next.size()));
        EXPECT_TRUE(LimitedClient(server.port(), "127.0.0.2").pings()) << "the pooled reading stopped";
        // Taken whole, the delayed reply lets the connection go, and its next request is read.
        EXPECT_GT(drainMessage(slow), size);
        auto answer = slow.readMessage(60000);
        std::string text;
        if (answer && !answer->isException())
            *answer >> text;
        EXPECT_EQ(text, "read once the reply has gone");
        ConnectionManager::unregisterInterface("Late");
    }
}
