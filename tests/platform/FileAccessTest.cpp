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

// The learner's own file left open to others is closed to them on the descriptor and
// refused all the same; private, another user's, a link and a missing file are as before.
TEST(FileAccess, AnOwnFileOpenToOthersIsMadePrivateOnTheDescriptorAndRefused)
{
    TWTest::TempFolder folder("tw-access-");
    const std::string path = folder / "secret";
    struct Row {
        const char* what;
        unsigned mode;        // the file's before (0: a link to a private file)
        bool asked;           // madePrivateFrom given
        int opened;           // 1 opened, 0 refused
        unsigned madeFrom;    // *madePrivateFrom
        unsigned modeAfter;   // of the file
        const char* why;
    };
    const Row rows[] = {
        {"private", 0600, true, 1, 0, 0600, ""},
        {"open, not asked", 0644, false, 0, 0, 0644, "can be read or written by other users"},
        {"readable by all", 0644, true, 0, 0644, 0600, "was open to other users and is made private now"},
        {"group-writable", 0660, true, 0, 0660, 0600, "was open to other users and is made private now"},
        {"writable by others", 0602, true, 0, 0602, 0600, "was open to other users and is made private now"},
        {"owner may only read", 0444, true, 0, 0444, 0400, "was open to other users and is made private now"},
        {"a link", 0, true, 0, 0, 0600, "is no regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(path.c_str());
        ::unlink((path + ".target").c_str());
        const std::string made = row.mode == 0 ? path + ".target" : path;
        ::close(::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_EQ(::chmod(made.c_str(), row.mode == 0 ? 0600 : row.mode), 0);
        if (row.mode == 0) {
            ASSERT_EQ(::symlink(made.c_str(), path.c_str()), 0);
        }
        std::string why;
        unsigned from = 12345;
        const int fd = Platform::openPrivateFile(path, false, why, row.asked ? &from : nullptr);
        EXPECT_EQ(fd >= 0, row.opened == 1);
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(why, row.why);
        if (row.asked) {
            EXPECT_EQ(from, row.madeFrom);
        }
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.modeAfter);
    }
}

// A folder made in a folder with the sticky bit gets the bit; one made elsewhere, or there
// already, is left as it is.
TEST(FileAccess, AFolderMadeInAStickyFolderGetsTheBit)
{
    TWTest::TempFolder folder("tw-access-");
    struct Row {
        const char* what;
        unsigned parentMode;
        bool there;
        bool sticky;
    };
    const Row rows[] = {
        {"made in a sticky folder", 01770, false, true},
        {"made in a plain folder", 0770, false, false},
        {"already there", 01770, true, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string parent = folder / ("p" + std::to_string(n++));
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(parent.c_str(), row.parentMode), 0);
        const std::string made = parent + "/cache";
        if (row.there) {
            ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
        }
        EXPECT_TRUE(Platform::makeFolderStickyLikeItsParent(made));
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ((st.st_mode & S_ISVTX) != 0, row.sticky);
    }
    // Its missing parents are made too; a file in its place is no folder.
    EXPECT_TRUE(Platform::makeFolderStickyLikeItsParent(folder / "a/b/c"));
    ::close(::open((folder / "file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_FALSE(Platform::makeFolderStickyLikeItsParent(folder / "file"));
}

} // namespace
