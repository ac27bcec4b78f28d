// A server that does not answer is said once to the learner, in their words; every try
// after that, and each line that tells of it, is detail for the log file, until a server
// answers again. A server that comes and goes is said once a period.
#include "net/ServerReach.h"
#include "support/SteppedLimiterClock.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace TW;

TEST(ServerReach, AServerThatDoesNotAnswerIsSaidOnceUntilOneAnswers)
{
    TWTest::SteppedLimiterClock clock;
    ServerReach::reached();
    TWTest::LogCapture log;
    const std::string said = "The server at 127.0.0.1 port 12500 cannot be reached.";
    // Many tries at once, from the threads that make them: one line.
    std::vector<std::thread> tries;
    for (int i = 0; i < 8; ++i)
        tries.emplace_back([] {
            IException e(3079, "no answer");
            ServerReach::unreachable("127.0.0.1", 12500, e);
            EXPECT_TRUE(e.toldToLearner());
        });
    for (std::thread& t : tries)
        t.join();
    EXPECT_TRUE(ServerReach::told());
    EXPECT_EQ(log->countOf(said), 1u);
    ServerReach::unreachable("127.0.0.1", 12501);
    EXPECT_EQ(log->countOf("cannot be reached"), 1u);
    // An answer, then the server gone again in the next period: said again.
    ServerReach::reached();
    EXPECT_FALSE(ServerReach::told());
    EXPECT_EQ(log->countOf("The server answers again."), 1u);
    clock.advance(std::chrono::seconds(10));
    ServerReach::unreachable("127.0.0.1", 12500);
    EXPECT_EQ(log->countOf(said), 2u);
    // Gone again within the same period: held back, and counted by the next line said.
    ServerReach::reached();
    ServerReach::unreachable("127.0.0.1", 12500);
    EXPECT_EQ(log->countOf(said), 2u);
    clock.advance(std::chrono::seconds(10));
    ServerReach::reached();
    ServerReach::unreachable("127.0.0.1", 12500);
    EXPECT_EQ(log->countOf(said), 3u);
    EXPECT_EQ(log->countOf("cannot be reached. Tarnwick goes on"), 3u);
    EXPECT_EQ(log->countOf("(1 more like it since the last line)"), 1u);
    ServerReach::reached();
}
