// Cases that tests/build/suite_rules.py runs one at a time through the suite's GoogleTest
// main (tests/support/TestMain.cpp), reading their exit codes; never run on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(SkipMainChild, DISABLED_Skips)
{
    GTEST_SKIP() << "what it needs is not here";
}

TEST(SkipMainChild, DISABLED_Passes)
{
    EXPECT_EQ(1 + 1, 2);
}

// A failure whose output holds the words of a skip stays a failure.
TEST(SkipMainChild, DISABLED_FailsSayingSkipped)
{
    std::puts("[  SKIPPED ] SkipMainChild.Other\nskipped: SKIP: a child's words");
    ADD_FAILURE() << "a failure";
}

// A skip after a failure is a failure.
TEST(SkipMainChild, DISABLED_FailsThenSkips)
{
    ADD_FAILURE() << "a failure";
    GTEST_SKIP() << "and then a skip";
}

// What a case makes relative to the current folder (as the program's caches do) is gone
// with the run: the main gave it a working folder of its own.
TEST(SkipMainChild, DISABLED_MakesACacheInTheCurrentFolder)
{
    ASSERT_EQ(std::system("mkdir -p cache/superlog && touch cache/superlog/0001"), 0);
}
