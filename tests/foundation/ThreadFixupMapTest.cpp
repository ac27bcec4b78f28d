/*
 * Checks maps that hold separate contents for each thread and are emptied when the thread's
 * outermost guard ends. Guards nest and carry a level, and registered cleaners are then called
 * with the highest level reached. A recording cleaner notes these calls so that the tests can
 * compare them. Guard depth and registrations are reached through static functions and outlive a
 * test body, so the fixture resets them after each test.
 */
#include "foundation/IException.h"
#include "foundation/ThreadFixupMap.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace TW;

namespace {

using IdMap = ThreadFixupMap<int, std::string>;

struct RecordingCleaner : ThreadFixupMapCleaner {
    std::vector<int> levels;
    bool throwIException = false;
    bool throwOther = false;
    void cleanThread(int level) override
    {
        // Noted before any throw, so a failing cleaner still shows that it was called.
        levels.push_back(level);
        if (throwIException)
            throw IException(7, "cleaner failed");
        if (throwOther)
            throw 42;
    }
    // -1 tells this call apart from cleanThread in the same list.
    void cleanAll() override { levels.push_back(-1); }
};

struct FixupTest : ::testing::Test {
    void TearDown() override { ThreadFixupMapGuard::cleanAll(); }
};

} // namespace

TEST_F(FixupTest, MapsSurviveInnerGuardsAndEmptyAtTheOutermost)
{
    IdMap map;
    {
        ThreadFixupMapGuard outer;
        map.mapForCurrentThread()[1] = "project";
        {
            ThreadFixupMapGuard inner;
            map.mapForCurrentThread()[2] = "asset";
            EXPECT_EQ(ThreadFixupMapGuard::depth(), 2);
        }
        EXPECT_EQ(map.mapForCurrentThread().size(), 2u);
    }
    EXPECT_EQ(ThreadFixupMapGuard::depth(), 0);
    // The thread's entry itself must be gone, not merely empty.
    EXPECT_EQ(map.threadCount(), 0u);
}

TEST_F(FixupTest, CleanersReceiveTheHighestLevel)
{
    RecordingCleaner cleaner;
    {
        ThreadFixupMapGuard outer(0);
        ThreadFixupMapGuard::registerCleaner(&cleaner);
        {
            ThreadFixupMapGuard inner(2);
        }
        // The end of an inner guard calls no cleaner; its level 2 is kept for the outer guard,
        // which began at 0.
        EXPECT_TRUE(cleaner.levels.empty());
    }
    EXPECT_EQ(cleaner.levels, std::vector<int>{2});

    RecordingCleaner raised;
    {
        ThreadFixupMapGuard guard;
        ThreadFixupMapGuard::registerCleaner(&raised);
        guard.raiseLevel(3);
        // A lower level must not undo the 3 already reached.
        guard.raiseLevel(1);
    }
    EXPECT_EQ(raised.levels, std::vector<int>{3});
}

TEST_F(FixupTest, AFailingCleanerDoesNotStopTheOthers)
{
    // The capture has to exist before the guard ends, because the failures are logged at that
    // point.
    TWTest::LogCapture log("", 0x1FF, 0);
    RecordingCleaner first, second, third;
    first.throwIException = true;
    second.throwOther = true;
    {
        ThreadFixupMapGuard guard;
        for (auto* c : {&first, &second, &third})
            ThreadFixupMapGuard::registerCleaner(c);
    }
    EXPECT_EQ(first.levels.size(), 1u);
    EXPECT_EQ(second.levels.size(), 1u);
    EXPECT_EQ(third.levels.size(), 1u);
    EXPECT_TRUE(log->contains("Caught IException: code(0x7), message: 'cleaner failed' while calling CleanThreadFixupMap!"));
    EXPECT_TRUE(log->contains("Caught unknown exception while calling CleanThreadFixupMap!"));
}

TEST_F(FixupTest, ThreadsAreIndependent)
{
    IdMap map;
    ThreadFixupMapGuard mine;
    map.mapForCurrentThread()[1] = "main";
    std::thread other([&map] {
        ThreadFixupMapGuard guard;
        map.mapForCurrentThread()[1] = "other";
        EXPECT_EQ(map.threadCount(), 2u);
    });
    // After the join the other thread's guard has ended, so the count falls from 2 to 1 while this
    // thread's map keeps its entry.
    other.join();
    EXPECT_EQ(map.threadCount(), 1u);
    EXPECT_EQ(map.mapForCurrentThread().at(1), "main");
}

TEST_F(FixupTest, ADestroyedCleanerIsNeverCalled)
{
    RecordingCleaner live;
    {
        ThreadFixupMapGuard guard;
        ThreadFixupMapGuard::registerCleaner(&live);
        auto shortLived = std::make_unique<RecordingCleaner>();
        ThreadFixupMapGuard::registerCleaner(shortLived.get());
        shortLived.reset(); // leaves the registry; the guard's end must not call it
    }
    EXPECT_EQ(live.levels, std::vector<int>{0});
    // The surviving cleaner is still known after its guard has ended, which is why -1 follows the
    // 0.
    ThreadFixupMapGuard::cleanAll();
    EXPECT_EQ(live.levels, (std::vector<int>{0, -1}));
}

TEST_F(FixupTest, CleanAllEmptiesEveryThreadAndForgetsRegistrations)
{
    IdMap map;
    RecordingCleaner cleaner;
    // Declared last, so it is destroyed first, at a time when cleanAll has already set the depth
    // back to 0.
    ThreadFixupMapGuard guard;
    map.mapForCurrentThread()[5] = "x";
    ThreadFixupMapGuard::registerCleaner(&cleaner);
    ThreadFixupMapGuard::cleanAll();
    EXPECT_EQ(map.threadCount(), 0u);
    EXPECT_EQ(cleaner.levels, std::vector<int>{-1});
    EXPECT_EQ(ThreadFixupMapGuard::depth(), 0);
}
