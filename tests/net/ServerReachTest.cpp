// A server that does not answer is said once to the learner, in their words; every try
// after that, and each line that tells of it, is detail for the log file, until a server
// answers again.
#include "net/ServerReach.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace TW;

TEST(ServerReach, AServerThatDoesNotAnswerIsSaidOnceUntilOneAnswers)
{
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
    // An answer, then the server gone again: said again.
    ServerReach::reached();
    EXPECT_FALSE(ServerReach::told());
    ServerReach::unreachable("127.0.0.1", 12500);
    EXPECT_EQ(log->countOf(said), 2u);
    ServerReach::reached();
}
