// A folder served where it lies, changed after it was read: a file or a folder on a
// file's way swapped for a link (to a file or folder outside the folder or inside it,
// of the same size and time as the file it replaces) is never followed, with the
// kernel resolving the path and with the walk one component at a time that stands in
// where it cannot; a file whose size or time moved is not served either. Over the wire
// such a file is one the server does not have: "dir" gives it version 0 and size 0, and
// a transfer under way gets no page of it after its first.
#include "DownloadSupport.h"
#include "distribution/StoreFolder.h"
#include "foundation/ScopedInstall.h"
#include "platform/FilesBeneath.h"
#include "support/SteppedLimiterClock.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = 4096;
constexpr std::int32_t kFolderVersion = 3;

// The served folder and, beside it, a folder of the same shape whose files hold what
// must never be served.
class LinkedFolders {
public:
    LinkedFolders() : m_served("tw-links-served-"), m_outside("tw-links-outside-")
    {
        for (const char* name : {"Main/a.bin", "Main/Deep/e.bin", "top.bin"}) {
            TWTest::writeAll(m_served / name, std::string(kFileSize, name[0] == 't' ? 't' : name[5]));
            TWTest::writeAll(m_outside / name, std::string(kFileSize, 'S'));
            // Stamped alike: only the refusal of links keeps the outside bytes out.
            fs::last_write_time(m_outside / name, fs::last_write_time(m_served / name));
        }
    }
    std::string served(const std::string& name) const { return m_served / name; }
    std::string outside(const std::string& name) const { return m_outside / name; }
    const std::string& root() const { return m_served.path(); }

    // Puts a link where the served entry was.
    void swapForLink(const std::string& name, const std::string& target) const
    {
        fs::remove_all(served(name));
        fs::create_symlink(target, served(name));
    }

private:
    TWTest::TempFolder m_served;
    TWTest::TempFolder m_outside;
};

CountedPointer<FolderStore> scanned(const std::string& root)
{
    auto store = makeCounted<FolderStore>(root, kFolderVersion);
    std::vector<std::string> skipped;
    std::string error;
    EXPECT_TRUE(store->scan(skipped, error)) << error;
    return store;
}

std::string bytesOfHandle(AssetFileHandle& handle)
{
    std::string bytes(handle.size(), '\0');
    if (!bytes.empty())
        bytes.resize(static_cast<std::size_t>(
            std::max(0, handle.FileSeekRead(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0))));
    return bytes;
}

// What the store answers for the name: its bytes, or "(none)".
std::string servedBytes(FolderStore& store, const char* name)
{
    const auto handle = store.open(FileRef(name, 0, 0), StoreBackend::CompleteOnly);
    return handle ? bytesOfHandle(*handle) : "(none)";
}

// Runs the body for each case with either way of resolving a path, each time on folders
// of its own read by a store of its own, with the lines of that run alone.
template <class Case, std::size_t N, class Body>
void forEachResolverAndCase(const Case (&cases)[N], Body body)
{
    TWTest::SteppedLimiterClock limiterClock;
    for (const bool kernel : {true, false}) {
        const ScopedInstall<bool> resolver(&Platform::setBeneathResolvedByKernel, kernel);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kernel ? ", openat2" : ", one component at a time"));
            limiterClock.advance(std::chrono::seconds(10));
            TWTest::LogCapture log("Download");
            const LinkedFolders folders;
            const auto store = scanned(folders.root());
            body(c, folders, *store, *log);
        }
    }
}

} // namespace

TEST(FolderStoreLinks, ALinkSwappedInAfterTheStartIsNeverFollowed)
{
    struct Case {
        const char* name;
        const char* asked;
        std::function<void(const LinkedFolders&)> swap;
    };
    const Case cases[] = {
        {"the file, for a link to a file outside", "Main\\a.bin",
         [](const LinkedFolders& f) { f.swapForLink("Main/a.bin", f.outside("Main/a.bin")); }},
        {"the file, for a relative link to a file outside", "Main\\a.bin",
         [](const LinkedFolders& f) {
             f.swapForLink("Main/a.bin", fs::relative(f.outside("Main/a.bin"), f.served("Main")).string());
         }},
        {"the file, for a link to a file inside", "Main\\a.bin",
         [](const LinkedFolders& f) { f.swapForLink("Main/a.bin", "../top.bin"); }},
        {"its folder, for a link to a folder outside", "Main\\Deep\\e.bin",
         [](const LinkedFolders& f) { f.swapForLink("Main/Deep", f.outside("Main/Deep")); }},
        {"its folder, for a link to a folder inside", "Main\\Deep\\e.bin",
         [](const LinkedFolders& f) {
             fs::rename(f.served("Main/Deep"), f.served("Moved"));
             fs::create_symlink("../Moved", f.served("Main/Deep"));
         }},
        {"the first folder, for a link to a folder outside", "Main\\Deep\\e.bin",
         [](const LinkedFolders& f) { f.swapForLink("Main", f.outside("Main")); }},
        {"the first folder, for a link to a folder outside (a file in it)", "Main\\a.bin",
         [](const LinkedFolders& f) { f.swapForLink("Main", f.outside("Main")); }},
    };
    forEachResolverAndCase(
        cases, [](const Case& c, const LinkedFolders& folders, FolderStore& store, const TWTest::CapturingLogger& log) {
            ASSERT_EQ(servedBytes(store, c.asked).size(), kFileSize);
            c.swap(folders);
            EXPECT_EQ(servedBytes(store, c.asked), "(none)");
            EXPECT_TRUE(log.contains("a link on its way")) << (log.lines().empty() ? "" : log.lines().back());
            // The files the swap left alone are served as before.
            EXPECT_EQ(servedBytes(store, "top.bin"), std::string(kFileSize, 't'));
        });
}

TEST(FolderStoreLinks, NamesWithANulOrAFolderLinkOnTheWayAreRefusedByOpenAndStamp)
{
    // What the kernel would read of a name with a NUL is the part before it: such a name
    // is refused whole. A folder link before the last component is refused by the look at
    // a file as by its open. Both with the kernel resolving and with the walk.
    struct Case {
        const char* name;
        std::function<std::string(const LinkedFolders&)> relative;
        int error;
    };
    const auto outsideFolderName = [](const LinkedFolders& f) {
        return fs::path(f.outside("")).parent_path().filename().string();
    };
    const Case cases[] = {
        {"a file's name with a NUL behind it", [](const LinkedFolders&) { return std::string("top.bin\0", 8); },
         EINVAL},
        {"a NUL behind the name of its folder", [](const LinkedFolders&) { return std::string("Main\0/a.bin", 12); },
         EINVAL},
        {"\"..\" with a NUL behind it, to a file outside",
         [&](const LinkedFolders& f) { return std::string("..\0/", 4) + outsideFolderName(f) + "/top.bin"; }, EINVAL},
        {"the first folder a link to a folder outside",
         [](const LinkedFolders& f) {
             f.swapForLink("Main", f.outside("Main"));
             return std::string("Main/a.bin");
         },
         ELOOP},
        {"the second folder a link to a folder outside",
         [](const LinkedFolders& f) {
             f.swapForLink("Main/Deep", f.outside("Main/Deep"));
             return std::string("Main/Deep/e.bin");
         },
         ELOOP},
    };
    for (const bool kernel : {true, false}) {
        const ScopedInstall<bool> resolver(&Platform::setBeneathResolvedByKernel, kernel);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kernel ? ", openat2" : ", one component at a time"));
            const LinkedFolders folders;
            const std::string relative = c.relative(folders);
            const int folder = Platform::openFolder(folders.root());
            ASSERT_GE(folder, 0);
            errno = 0;
            const int fd = Platform::openRegularBeneath(folder, relative);
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, c.error);
            if (fd >= 0)
                ::close(fd);
            Platform::FileStamp stamp;
            errno = 0;
            EXPECT_FALSE(Platform::stampBeneath(folder, relative, stamp));
            EXPECT_EQ(errno, c.error);
            // The names beside them are read and looked at as before.
            const int top = Platform::openRegularBeneath(folder, "top.bin");
            EXPECT_GE(top, 0);
            if (top >= 0)
                ::close(top);
            EXPECT_TRUE(Platform::stampBeneath(folder, "top.bin", stamp));
            EXPECT_EQ(stamp.size, static_cast<std::int64_t>(kFileSize));
            ::close(folder);
        }
    }
}

TEST(FolderStoreLinks, LinksPresentAtTheStartAreNeitherListedNorFollowed)
{
    const LinkedFolders folders;
    fs::create_symlink(folders.outside("top.bin"), folders.served("Main/linked.bin"));
    fs::create_symlink(folders.outside("Main/Deep"), folders.served("Main/Linked"));
    const auto store = scanned(folders.root());
    std::vector<TWString> listed;
    EXPECT_TRUE(store->files("Main", listed));
    EXPECT_EQ(listed, std::vector<TWString>{"a.bin"});
    listed.clear();
    EXPECT_FALSE(store->files("Main\\Linked", listed));
    for (const char* name : {"Main\\linked.bin", "Main\\Linked\\e.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(servedBytes(*store, name), "(none)");
    }
}

TEST(FolderStoreLinks, TheHeldFolderIsServedWhateverItsPathNamesLater)
{
    // The folder's own path swapped for a link elsewhere: the folder read is the one served.
    const LinkedFolders folders;
    const auto store = scanned(folders.root());
    // The folder goes aside for the test, and back where its own removal finds it.
    struct Aside {
        explicit Aside(const std::string& root) : root(root), aside(root + ".aside") { fs::rename(root, aside); }
        ~Aside()
        {
            std::error_code ignored;
            fs::remove(root, ignored);
            fs::rename(aside, root, ignored);
        }
        const std::string root, aside;
    } moved(folders.root());
    fs::create_symlink(folders.outside(""), folders.root());
    EXPECT_EQ(servedBytes(*store, "top.bin"), std::string(kFileSize, 't'));
    EXPECT_EQ(servedBytes(*store, "Main\\a.bin"), std::string(kFileSize, 'a'));
}

TEST(FolderStoreLinks, AFileChangedAfterTheScanIsNotServed)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        const char* logged;
    };
    const auto later = [](const std::string& path) {
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
    };
    const Case cases[] = {
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << 'x'; },
         "changed since the folder was read"},
        {"rewritten in place, the same size, at a later time",
         [&](const std::string& path) {
             const auto time = fs::last_write_time(path);
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "other";
             fs::last_write_time(path, time);
             later(path);
         },
         "changed since the folder was read"},
        {"replaced by another file of the same size",
         [&](const std::string& path) {
             TWTest::writeAll(path + ".new", std::string(kFileSize, 'n'));
             fs::last_write_time(path + ".new", fs::last_write_time(path) + std::chrono::seconds(2));
             fs::rename(path + ".new", path);
         },
         "changed since the folder was read"},
        {"removed", [](const std::string& path) { fs::remove(path); }, "No such file or directory"},
        {"replaced by a folder",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         "Is a directory"},
        {"replaced by a FIFO, which is never waited on",
         [](const std::string& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         "Invalid argument"},
    };
    forEachResolverAndCase(
        cases, [](const Case& c, const LinkedFolders& folders, FolderStore& store, const TWTest::CapturingLogger& log) {
            ASSERT_EQ(servedBytes(store, "Main\\Deep\\e.bin"), std::string(kFileSize, 'D'));
            c.change(folders.served("Main/Deep/e.bin"));
            EXPECT_EQ(servedBytes(store, "Main\\Deep\\e.bin"), "(none)");
            EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines().back());
        });
}

TEST(FolderStoreLinks, TheClientGetsNoPageOfAFileSwappedOrChangedMeanwhile)
{
    // A transfer's first page comes from the file the folder was read with; once it is
    // swapped for a link or changed, the transfer ends without another page of it, and
    // "dir" answers for it as for a file the server does not have.
    using namespace DownloadTest;
    struct Case {
        const char* name;
        std::function<void(const LinkedFolders&)> change;
    };
    const Case cases[] = {
        {"swapped for a link to a file outside",
         [](const LinkedFolders& f) { f.swapForLink("Main/big.bin", f.outside("Main/big.bin")); }},
        {"its folder swapped for a link to a folder outside",
         [](const LinkedFolders& f) { f.swapForLink("Main", f.outside("Main")); }},
        {"grown", [](const LinkedFolders& f) { std::ofstream(f.served("Main/big.bin"), std::ios::app) << 'x'; }},
    };
    constexpr std::int32_t kPage = 0x10000;
    const std::string big = randomBytes(3 * kPage, 7);
    TWTest::SteppedLimiterClock limiterClock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkedFolders folders;
        TWTest::writeAll(folders.served("Main/big.bin"), big);
        TWTest::writeAll(folders.outside("Main/big.bin"), std::string(big.size(), 'S'));
        fs::last_write_time(folders.outside("Main/big.bin"), fs::last_write_time(folders.served("Main/big.bin")));
        const auto store = scanned(folders.root());
        DownloadServer server("127.0.0.0/8", CountedPointer<StoreBackend>(store));
        const auto client = server.client(kPage);

        FileDataList page;
        const std::uint32_t token = client->prepare({{"Main\\big.bin", 0, 0}}, TWString(), 1, false, -1, page);
        ASSERT_NE(token, 0u);
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(std::string(page[0].data.begin(), page[0].data.end()), big.substr(0, kPage));

        c.change(folders);
        page.clear();
        EXPECT_FALSE(client->getNext(token, page));
        for (const FileData& record : page) {
            EXPECT_NE(record.name, "Main\\big.bin");
            EXPECT_EQ(std::string(record.data.begin(), record.data.end()).find('S'), std::string::npos);
        }
        std::vector<FileRef> asked = {{"Main\\big.bin", 0, 0}, {"top.bin", 0, 0}};
        EXPECT_FALSE(client->dir(asked, TWString()));
        EXPECT_EQ(asked[0].version, 0);
        EXPECT_EQ(asked[0].size, 0);
        EXPECT_EQ(asked[1].version, kFolderVersion);
        EXPECT_EQ(asked[1].size, static_cast<std::int32_t>(kFileSize));
        page.clear();
        EXPECT_EQ(client->prepare({{"Main\\big.bin", 0, 0}}, TWString(), 1, false, -1, page), 0u);
        EXPECT_TRUE(page.empty());
    }
}
