/*
 * Checks that interning gives one shared atom per text, whatever string type or thread it comes
 * from, and tests the edges of splitToAtoms and ObjectIndexMap, which work on atoms. The tests
 * share one process-wide table, so the test that empties it does so in a child process.
 */
#include "foundation/ExitHandlers.h"
#include "foundation/NameAtom.h"

#include <gtest/gtest.h>
#include <thread>

using namespace TW;

TEST(NameAtom, SameTextSameAtom)
{
    NameAtom a = NameAtomTable::intern("onSceneLoaded");
    NameAtom b = NameAtomTable::intern(TWString("onSceneLoaded"));
    // The 13 characters of this view are followed by an X and not by a terminator, so intern must
    // go by the view's length.
    NameAtom c = NameAtomTable::intern(std::string_view("onSceneLoadedX").substr(0, 13));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.text(), "onSceneLoaded");
    EXPECT_NE(a, NameAtomTable::intern("onsceneloaded"));
}

TEST(NameAtom, NullAndEmptyGiveTheEmptyAtom)
{
    NameAtom fromNull = NameAtomTable::intern(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull, NameAtomTable::intern(""));
    EXPECT_EQ(fromNull, NameAtomTable::emptyAtom());
    EXPECT_FALSE(fromNull.isNull());
    // A default-built atom reads as empty text, yet it differs from the atom of the empty string.
    NameAtom null;
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.text(), "");
    EXPECT_NE(null, NameAtomTable::emptyAtom());
}

TEST(NameAtom, InterningFromManyThreadsAgrees)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 2000;
    // Sized in advance, and each thread writes its own row, so no lock is needed.
    std::vector<std::vector<const TWString*>> seen(kThreads, std::vector<const TWString*>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Each thread walks the names in its own order.
            for (int i = 0; i < kNames; ++i) {
                // 7 and 2000 share no factor, so a thread meets each n once. Thread 0 begins 0, 7
                // and thread 1 begins 131, 138.
                int n = (i * 7 + t * 131) % kNames;
                seen[t][n] = NameAtomTable::intern(formatString(32, "concurrent-%d", n)).get();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int n = 0; n < kNames; ++n) {
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(seen[t][n], seen[0][n]) << n;
        ASSERT_EQ(*seen[0][n], formatString(32, "concurrent-%d", n));
    }
}

TEST(NameAtom, ExitHandlersFreeTheTable)
{
    // The exit code carries the result out of the child: 0 if the table held atoms before the
    // handlers ran and none afterwards.
    EXPECT_EXIT(
        {
            NameAtomTable::intern("before-exit");
            bool hadAtoms = NameAtomTable::size() > 0;
            runExitHandlers();
            std::exit(hadAtoms && NameAtomTable::size() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SplitToAtoms, SkipsBlanksAndEmptyFields)
{
    std::vector<NameAtom> out;
    splitToAtoms(out, " alpha , beta,,\tgamma ,", ',');
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], atom("alpha"));
    EXPECT_EQ(out[1], atom("beta"));
    EXPECT_EQ(out[2], atom("gamma"));
    out.clear();
    splitToAtoms(out, " ,, ", ',');
    EXPECT_TRUE(out.empty());
}

TEST(ObjectIndexMap, NumbersInOrderOfFirstAddition)
{
    ObjectIndexMap map;
    map.add(atom("first"));
    map.add(atom("second"));
    map.add(atom("first"));
    map.add(NameAtom());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.indexOf(atom("first")), 0);
    EXPECT_EQ(map.indexOf(atom("second")), 1);
    // An atom that was never added gets 0, as the first one does, so indexOf alone cannot tell
    // them apart.
    EXPECT_EQ(map.indexOf(atom("never-added")), 0);
    EXPECT_EQ(map.indexOf(NameAtom()), 0);
    EXPECT_EQ(map.objects()[1], atom("second"));
}
