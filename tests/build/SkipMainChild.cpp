// Cases that tests/build/suite_rules.py runs one at a time through the suite's GoogleTest
// main (tests/support/TestMain.cpp), reading their exit codes; never run on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// A case that crashes after making something in the current folder: the folder goes too
// (its watcher removes it).
TEST(SkipMainChild, DISABLED_CrashesAfterMakingACache)
{
    ASSERT_EQ(std::system("mkdir -p cache && touch cache/left"), 0);
    std::abort();
}

// Cases with a value: numbered ones are named by the value, ones their instantiation
// names by that name alone.
class SkipMainValues : public testing::TestWithParam<int> { };

TEST_P(SkipMainValues, DISABLED_Passes)
{
    EXPECT_GT(GetParam(), 0);
}

INSTANTIATE_TEST_SUITE_P(Numbered, SkipMainValues, testing::Values(4));
INSTANTIATE_TEST_SUITE_P(Named, SkipMainValues, testing::Values(5),
                         [](const testing::TestParamInfo<int>&) { return std::string("Five"); });
