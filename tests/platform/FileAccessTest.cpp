// Whose a file is and who holds its lock, as a start that meets another user's file asks.
#include "platform/FileAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace TW;

// The lock's holder is found by its file's device and inode, and by the inode alone where
// the device the list of locks prints is not the one stat gives (btrfs subvolumes); a file
// no process locks has no holder.
TEST(FileAccess, TheHolderOfALockIsFoundByItsInodeWhereTheDeviceDiffers)
{
    TWTest::TempFolder folder("tw-access-");
    const std::string path = folder / "lock";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(Platform::flockHolder(st).pid, -1);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    struct Row {
        const char* what;
        dev_t device;
        ino_t inode;
        long pid;
    };
    const Row rows[] = {
        {"as stat gives it", st.st_dev, st.st_ino, static_cast<long>(::getpid())},
        {"another device", makedev(4095, 1048575), st.st_ino, static_cast<long>(::getpid())},
        {"another inode", st.st_dev, st.st_ino + 1000003, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        struct stat seen = st;
        seen.st_dev = row.device;
        seen.st_ino = row.inode;
        const Platform::LockHolder holder = Platform::flockHolder(seen);
        EXPECT_EQ(holder.pid, row.pid);
        EXPECT_EQ(holder.uid, row.pid > 0 ? static_cast<long>(::geteuid()) : -1);
    }
    ::close(fd);
}

// The inode alone names a file only where the list has no line of its device (of any lock,
// a waiter's too): a lock of another file system's file of the same inode is not this file's.
TEST(FileAccess, ALineOfTheSameInodeOnAnotherDeviceCountsOnlyWhereNoLineHasTheFilesDevice)
{
    struct stat file{};
    file.st_dev = makedev(0xfd, 3);
    file.st_ino = 321;
    struct Row {
        const char* what;
        const char* locks;
        long pid;
    };
    const Row rows[] = {
        {"device and inode",
         "1: FLOCK  ADVISORY  WRITE 100 fe:03:321 0 EOF\n2: FLOCK  ADVISORY  WRITE 200 fd:03:321 0 EOF\n", 200},
        {"the inode where no line has the device", "1: FLOCK  ADVISORY  WRITE 100 fe:03:321 0 EOF\n", 100},
        {"another inode on the device, the inode on another",
         "1: FLOCK  ADVISORY  WRITE 100 fe:03:321 0 EOF\n2: FLOCK  ADVISORY  WRITE 200 fd:03:322 0 EOF\n", -1},
        {"a waiter is no holder",
         "1: FLOCK  ADVISORY  WRITE 100 fd:03:321 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 300 fd:03:321 0 EOF\n", 100},
        {"a POSIX lock is no flock", "1: POSIX  ADVISORY  WRITE 100 fd:03:321 0 EOF\n", -1},
        {"a POSIX lock's line has the device",
         "1: POSIX  ADVISORY  WRITE 100 fd:03:999 0 EOF\n2: FLOCK  ADVISORY  WRITE 200 fe:03:321 0 EOF\n", -1},
        {"a waiter's line has the device",
         "1: FLOCK  ADVISORY  WRITE 100 fe:03:500 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 300 fd:03:777 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 200 fe:03:321 0 EOF\n",
         -1},
        {"none", "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Platform::flockHolderIn(row.locks, file), row.pid);
    }
}

} // namespace
