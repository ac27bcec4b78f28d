/*
 * Tests a recursive lock for many readers or one writer, first step by step through its state and
 * then under load. The state is 0 when free, a positive count of readers, or a negative count of
 * the levels one writer holds, its own reads included. Reader puts a competing reader on another
 * thread, so a test can see whether it is held off or let in. Steps that could block forever run
 * inside finishesWithin. The last test mixes reads, nested writes and upgrades on eight threads.
 */
#include "foundation/ReadWriteLock.h"
#include "foundation/Thread.h"

#include "WaitHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace TW;
using TWTest::eventually;
using TWTest::finishesWithin;

namespace {

// A reader on another thread; `in` tells whether it got the lock.
struct Reader {
    explicit Reader(ReadWriteLock& lock)
        : thread([this, &lock] {
              lock.lockRead();
              in = true;
              // The lock is held until the test asks for it back, so the state can be examined in
              // between.
              while (!leave)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              lock.unlockRead();
          })
    {
    }
    ~Reader()
    {
        // The flag must be set before the join, or the thread would never end. The lock must also
        // become available to it, since a reader still waiting in lockRead does not look at the
        // flag.
        leave = true;
        thread.join();
    }
    // Not in yet after a while: it is being held off (a short look cannot prove more).
    bool heldOff() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !in;
    }
    std::atomic<bool> in{false};
    std::atomic<bool> leave{false};
    // Declared last, because members are initialised in this order: the thread uses both flags as
    // soon as it starts.
    std::thread thread;
};

} // namespace

TEST(ReadWriteLock, WriterReadsWithoutBlockingAndItsReadReleaseLetsNoReaderIn)
{
    ReadWriteLock lock;
    EXPECT_TRUE(finishesWithin([&] {
        lock.lockWrite();
        lock.lockRead();
        // The write counts one level and the writer's own read another, which makes -2.
        EXPECT_EQ(lock.state(), -2);
        Reader reader(lock);
        EXPECT_TRUE(reader.heldOff());
        lock.unlockRead();
        // Releasing that read goes back to -1 and not to 0, so the waiting reader stays out until
        // unlockWrite.
        EXPECT_EQ(lock.state(), -1);
        EXPECT_TRUE(reader.heldOff());
        lock.unlockWrite();
        EXPECT_TRUE(eventually([&] { return reader.in.load(); }));
    }));
    EXPECT_EQ(lock.state(), 0);
}

TEST(ReadWriteLock, ReadersHoldTheLockTogether)
{
    ReadWriteLock lock;
    lock.lockRead();
    {
        Reader reader(lock);
        EXPECT_TRUE(eventually([&] { return reader.in.load(); }));
        // One hold belongs to this thread and one to the reader, whose destructor gives its own
        // back at the end of the scope.
        EXPECT_EQ(lock.state(), 2);
    }
    lock.unlockRead();
    EXPECT_EQ(lock.state(), 0);
}

TEST(ReadWriteLock, UpgradeAndDowngrade)
{
    ReadWriteLock lock;
    EXPECT_TRUE(finishesWithin([&] {
        lock.lockRead();
        // The only reader becomes the writer, and the state goes from 1 to -1.
        lock.upgrade();
        EXPECT_EQ(lock.state(), -1);
        Reader reader(lock);
        EXPECT_TRUE(reader.heldOff());
        lock.downgrade();
        // Now a reader among readers.
        EXPECT_TRUE(eventually([&] { return reader.in.load(); }));
        // The downgrade keeps a read hold, so this thread and the admitted reader make 2.
        EXPECT_EQ(lock.state(), 2);
        lock.unlockRead();
    }));
    EXPECT_EQ(lock.state(), 0);
}

TEST(ReadWriteLock, WriteLockUnlockerLetsGoOfEveryLevelAndTakesThemBack)
{
    ReadWriteLock lock;
    EXPECT_TRUE(finishesWithin([&] {
        lock.lockWrite();
        lock.lockWrite();
        lock.lockRead();
        {
            WriteLockUnlocker unlocker(lock);
            // Two writes and one read are three levels, all released at once.
            EXPECT_EQ(unlocker.levels(), 3);
            EXPECT_EQ(lock.state(), 0);
            std::thread other([&] {
                WriteLock write(lock);
                EXPECT_EQ(lock.state(), -1);
            });
            // The join belongs inside the scope: the other writer must finish before the
            // unlocker's destructor takes the three levels back.
            other.join();
        }
        EXPECT_EQ(lock.state(), -3);
        lock.unlockRead();
        lock.unlockWrite();
        lock.unlockWrite();
    }));
    EXPECT_EQ(lock.state(), 0);
    // Not the writer: nothing to let go of.
    WriteLockUnlocker idle(lock);
    EXPECT_EQ(idle.levels(), 0);
}

// The write hold let go before the writer's read: the last release frees the lock.
TEST(ReadWriteLock, WriterReleasingInEitherOrderFreesTheLock)
{
    ReadWriteLock lock;
    lock.lockWrite();
    lock.lockRead();
    lock.unlockWrite();
    lock.unlockRead();
    EXPECT_EQ(lock.state(), 0);
    // Taking the lock both ways confirms by use what the state says; a level left over could make
    // either of them wait.
    EXPECT_TRUE(finishesWithin([&] {
        WriteLock write(lock);
    }));
    EXPECT_TRUE(finishesWithin([&] {
        ReadLock read(lock);
    }));
}

// Readers and writers (plain, recursive, upgrading) on shared plain data: a writer
// must be alone, readers must see no writer. ThreadSanitizer builds also see any
// unguarded access to the data.
TEST(ReadWriteLock, ReadersAndWritersExcludeEachOther)
{
    ReadWriteLock lock;
    std::atomic<int> readers{0}, writers{0}, violations{0};
    // Plain variables on purpose: they are equal whenever no writer is at work, so a reader that
    // finds them different has met a writer halfway.
    long long first = 0, second = 0;
    std::atomic<long long> writes{0};
    // The counter rises once per outer write hold and not for the nested one, so a lone writer
    // sees exactly 1.
    const auto checkAlone = [&] {
        if (writers.load() != 1 || readers.load() != 0)
            ++violations;
    };
    // The atomic counter gives the true total. If two writers overlapped, an increment of the
    // plain variables could be lost and the sums at the end would differ.
    const auto write = [&] {
        ++first;
        ++second;
        ++writes;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number repeats the same choice of operations in each run;
            // only the interleaving varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 1500; ++i) {
                switch (random() % 4) {
                case 0:
                case 1: {
                    ReadLock read(lock);
                    ++readers;
                    if (writers.load() != 0 || first != second)
                        ++violations;
                    // The count drops while the read lock is still held. After the release a
                    // writer could enter and still see this reader.
                    --readers;
                    break;
                }
                case 2: {
                    WriteLock outer(lock);
                    ++writers;
                    checkAlone();
                    {
                        // The writer takes a read and a second write inside its own hold, which
                        // would block without recursion. The check after the block shows that
                        // giving them back did not let others in.
                        ReadLock ownRead(lock);
                        WriteLock inner(lock);
                        checkAlone();
                        write();
                    }
                    checkAlone();
                    --writers;
                    break;
                }
                default: {
                    lock.lockRead();
                    // Several threads can hold a read and ask for the upgrade together. They must
                    // get through one at a time, and none may wait forever for another's read.
                    lock.upgrade();
                    ++writers;
                    checkAlone();
                    write();
                    // The writer count drops before the downgrade, because readers may enter right
                    // after it and would report a writer that is no longer there.
                    --writers;
                    lock.downgrade();
                    ++readers;
                    if (writers.load() != 0 || first != second)
                        ++violations;
                    --readers;
                    lock.unlockRead();
                }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    // Equal totals show that no write was lost, and the final state of 0 that the holds were all
    // given back.
    EXPECT_EQ(first, writes.load());
    EXPECT_EQ(second, writes.load());
    EXPECT_EQ(lock.state(), 0);
}
