// The replica store over a file-system store in a temporary folder: replica names,
// links kept and made, files that cannot be linked, removal of the replicas of every
// version, requests forgotten on the timer's stepped clock, and the builder's keys.
#include "DownloadSupport.h"

#include "assets/ASFileSystem.h"
#include "distribution/ASFSReplica.h"
#include "distribution/RemoteStoreBuilders.h"
#include "foundation/ConfigFile.h"
#include "foundation/TWTimer.h"
#include "support/CurrentFolder.h"
#include "support/TestLog.h"

#include <sys/stat.h>

#include <filesystem>

using namespace TW;
using namespace DownloadTest;

namespace {

namespace fs = std::filesystem;

// Keeps the data files under "fs" and their replicas under "www" of one temporary folder, so a
// test can look at either side on disk. The members are built in declaration order: folder has to
// come first because files takes its path from it, and files before replica, which wraps it. They
// go in reverse, so the folder outlives both pointers.
struct ReplicaFixture {
    explicit ReplicaFixture(const char* pattern = "%b/%f/%v.ver")
        : folder("tw-replica-"), files(makeCounted<ASFileSystem>(TWString(folder / "fs"), 100)),
          replica(makeCounted<ASFSReplica>(files))
    {
        replica->setReplicaPattern(pattern);
        replica->setReplicaBase(TWString(folder / "www"));
    }

    // A complete file of the store, written through the replica.
    void put(const TWString& name, std::int32_t version, const std::string& bytes)
    {
        // The ASSERT macros here return from put only; the calling test runs on with its failure
        // recorded.
        const auto size = static_cast<std::int32_t>(bytes.size());
        const CountedPointer<AssetFileHandle> handle = replica->create(FileRef(name, version, size));
        ASSERT_TRUE(handle) << name;
        if (size != 0) {
            ASSERT_EQ(handle->FileSeekWrite(bytes.data(), size, 0), size);
        }
        // The handle is still held while done is called, and done gets the same name, version and
        // size as create did.
        ASSERT_TRUE(replica->done(FileRef(name, version, size)));
    }

    // lstat does not follow a symbolic link, so the count belongs to the name itself. A missing
    // path gives 0, which no existing file has.
    static nlink_t links(const std::string& path)
    {
        struct stat s {};
        return ::lstat(path.c_str(), &s) == 0 ? s.st_nlink : 0;
    }

    TWTest::TempFolder folder;
    CountedPointer<ASFileSystem> files;
    CountedPointer<ASFSReplica> replica;
};

} // namespace

TEST(ReplicaStore, NamesFromThePattern)
{
    struct Case {
        const char* pattern;
        const char* name;
        std::int32_t version;
        const char* expected;
    };
    // A backslash in a name becomes a slash, while '#' stays as it is. The version is printed as
    // unsigned 32 bits: -2 gives 4294967296 - 2 = 4294967294.
    const Case cases[] = {
        {"%b/%f;%v", "a/b.png", 3, "R/a/b.png;3"},
        {"%b/%f/%v.ver", "Main\\a.irt", 7, "R/Main/a.irt/7.ver"},
        {"%b/v%v/%f", "x.txt", 12, "R/v12/x.txt"},
        {"%b/%f", "a#b", 1, "R/a#b"},
        {"%b/%f;%v", "big", -2, "R/big;4294967294"},
    };
    TWTest::TempFolder folder("tw-replica-");
    const auto replica = makeCounted<ASFSReplica>(makeCounted<ASFileSystem>(TWString(folder / "fs"), 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        replica->setReplicaPattern(c.pattern);
        replica->setReplicaBase("R");
        EXPECT_EQ(replica->replicaName(FileRef(c.name, c.version)), c.expected);
    }
}

TEST(ReplicaStore, LinksEveryFileItCreatesOrOpens)
{
    for (const std::int32_t type : {ASFSReplica::HardLinks, ASFSReplica::SymbolicLinks}) {
        SCOPED_TRACE(type);
        ReplicaFixture f;
        f.replica->setLinkType(type);
        const std::string bytes = randomBytes(3000, 3);
        f.put("Main\\a.irt", 2, bytes);
        const std::string replicaPath = f.folder / "www/Main/a.irt/2.ver";
        EXPECT_EQ(TWTest::readAll(replicaPath), bytes);
        if (type == ASFSReplica::HardLinks)
            EXPECT_EQ(ReplicaFixture::links(replicaPath), 2u);
        else
            EXPECT_TRUE(fs::is_symlink(replicaPath));
        // A replica lost is made again by the next open.
        fs::remove(replicaPath);
        FileRef ref("Main\\a.irt", 2);
        // Removing the replica took away just that one name, so the data under fs is still
        // complete and open can link it again.
        ASSERT_TRUE(f.replica->open(ref, StoreBackend::CompleteOnly));
        EXPECT_EQ(TWTest::readAll(replicaPath), bytes);
    }
}

TEST(ReplicaStore, AnExistingReplicaIsKept)
{
    ReplicaFixture f;
    fs::create_directories(f.folder / "www/Main/a.irt");
    TWTest::writeAll(f.folder / "www/Main/a.irt/2.ver", "someone else's");
    // put also asserts that create and done succeed, so a file already standing at the replica's
    // name counts as success, and its bytes are not overwritten.
    f.put("Main\\a.irt", 2, "the data");
    EXPECT_EQ(TWTest::readAll(f.folder / "www/Main/a.irt/2.ver"), "someone else's");
    FileRef ref("Main\\a.irt", 2);
    EXPECT_TRUE(f.replica->open(ref, StoreBackend::CompleteOnly));
}

TEST(ReplicaStore, AFileThatCannotBeLinkedIsAbsent)
{
    ReplicaFixture f;
    // Linked before the obstacle is put in place, so the last check has a file whose replica is in
    // order.
    f.put("Main\\a.irt", 2, "the data");
    // A plain file where the replica's folder should be.
    TWTest::writeAll(f.folder / "www/Other", "in the way");
    // The replica would be www/Other/b.txt/1.ver, which needs www/Other to be a folder.
    EXPECT_FALSE(f.replica->create(FileRef("Other\\b.txt", 1, 4)));
    // The data file is the file store's all the same.
    EXPECT_TRUE(fs::exists(f.folder / "fs/Other/b.txt"));
    FileRef ref("Other\\b.txt", 1);
    // Nothing was written to this file, so it is opened with partial files allowed; otherwise its
    // being unfinished could explain the refusal as well.
    EXPECT_FALSE(f.replica->open(ref, StoreBackend::IncludePartial));
    // Linking the others goes on.
    FileRef kept("Main\\a.irt", 2);
    EXPECT_TRUE(f.replica->open(kept, StoreBackend::CompleteOnly));
}

TEST(ReplicaStore, WriteableOnlyWithAUsableBase)
{
    ReplicaFixture f;
    EXPECT_TRUE(f.replica->isWriteable());
    TWTest::writeAll(f.folder / "plain", "a file");
    // No folder can be made below "plain", because it is a regular file.
    f.replica->setReplicaBase(TWString(f.folder / "plain/www"));
    EXPECT_FALSE(f.replica->baseUsable());
    EXPECT_FALSE(f.replica->isWriteable());
    f.replica->setReplicaBase(TWString(f.folder / "made/on/demand"));
    EXPECT_TRUE(f.replica->isWriteable());
    EXPECT_TRUE(fs::is_directory(f.folder / "made/on/demand"));
}

TEST(ReplicaStore, RemoveDeletesTheReplicasOfEveryVersionUpToTheFiles)
{
    // Index 0 to 2 are versions at or below the removed version 3; index 3 is version 5, which has
    // to survive.
    struct Case {
        const char* pattern;
        std::vector<std::string> replicas; // of versions 1, 2, 3 and 5
    };
    // The version stands in a file name of its own, behind the file's name, or in a folder above
    // it, so finding the other versions takes a different search for each pattern.
    const Case cases[] = {
        {"%b/%f/%v.ver", {"www/a.irt/1.ver", "www/a.irt/2.ver", "www/a.irt/3.ver", "www/a.irt/5.ver"}},
        {"%b/%f;%v", {"www/a.irt;1", "www/a.irt;2", "www/a.irt;3", "www/a.irt;5"}},
        {"%b/v%v/%f", {"www/v1/a.irt", "www/v2/a.irt", "www/v3/a.irt", "www/v5/a.irt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ReplicaFixture f(c.pattern);
        // These are plain files planted by hand, with no data file behind versions 1, 2 and 5.
        // Removal therefore has to find them by name.
        for (const std::string& path : c.replicas) {
            fs::create_directories(fs::path(f.folder / path).parent_path());
            TWTest::writeAll(f.folder / path, "old");
        }
        // "old" already stands at the replica name of version 3 and is kept, so even this replica
        // is no link to the data when it is removed.
        f.put("a.irt", 3, "current");
        // It has the same version on purpose: with "%b/v%v/%f" both replicas lie in www/v3, and
        // only a.irt may leave it.
        f.put("b.irt", 3, "neighbour");
        EXPECT_TRUE(f.replica->remove(FileRef("a.irt", 3)));
        EXPECT_FALSE(fs::exists(f.folder / c.replicas[0]));
        EXPECT_FALSE(fs::exists(f.folder / c.replicas[1]));
        EXPECT_FALSE(fs::exists(f.folder / c.replicas[2]));
        // A later version and another file keep theirs.
        EXPECT_TRUE(fs::exists(f.folder / c.replicas[3]));
        EXPECT_TRUE(fs::exists(TWString(f.replica->replicaName(FileRef("b.irt", 3))).std()));
        EXPECT_FALSE(fs::exists(f.folder / "fs/a.irt"));
    }
}

TEST(ReplicaStore, RequestsForgottenAtTheThirdPurge)
{
    // Atomic because the timer's worker may read the clock while the test thread moves it.
    std::atomic<std::int64_t> now{1700000000};
    // Declared after now, which its lambda refers to, and before the fixture, so the stepped clock
    // is still installed while the stores are torn down.
    const ScopedInstall<TWTimer::Clock> clock(&TWTimer::setClock, TWTimer::Clock([&] { return now.load(); }));
    ReplicaFixture f;
    // Moves the clock, wakes the worker and waits until the purge count is exactly runs. Without
    // the wait, the checks after a step could run before the purge did.
    const auto step = [&](std::int64_t seconds, std::int32_t runs) {
        now += seconds;
        TWTimer::wakeWorker();
        ASSERT_TRUE(waitFor([&] { return f.replica->purgeRuns() == runs; })) << runs;
    };
    // Two versions of one name make one entry; the set holds names without versions.
    f.replica->requested(FileRef("a.irt", 4));
    f.replica->requested(FileRef("a.irt", 5));
    EXPECT_EQ(f.replica->requestedNames(), std::set<TWString>{"a.irt"});
    // The first run comes after 90 seconds and the next ones after 180 each. a.irt sees runs 1, 2
    // and 3 and is dropped at 450 seconds; b.irt, requested after run 2, has seen one run by then
    // and stays.
    step(90, 1);
    step(180, 2);
    EXPECT_EQ(f.replica->requestedNames(), std::set<TWString>{"a.irt"});
    f.replica->requested(FileRef("b.irt", 2));
    step(180, 3);
    EXPECT_EQ(f.replica->requestedNames(), std::set<TWString>{"b.irt"});
    // Completed after it was forgotten: only the completed version is linked.
    f.put("a.irt", 3, "data");
    EXPECT_TRUE(fs::exists(f.folder / "www/a.irt/3.ver"));
    EXPECT_FALSE(fs::exists(f.folder / "www/a.irt/5.ver"));
    // Completed while requested: the highest version asked for is linked too.
    f.put("b.irt", 1, "data");
    // Version 1 was completed but version 2 was requested, so the same data gets both names.
    EXPECT_TRUE(fs::exists(f.folder / "www/b.irt/1.ver"));
    EXPECT_TRUE(fs::exists(f.folder / "www/b.irt/2.ver"));
    // Completing b.irt also took its request off the list; a.irt had already gone with the third
    // purge.
    EXPECT_TRUE(f.replica->requestedNames().empty());
}

TEST(ReplicaStore, DoneOfAMissingFileIsLogged)
{
    ReplicaFixture f;
    // The capture has to exist before done is called, or the message would be missed.
    TWTest::LogCapture log;
    EXPECT_FALSE(f.replica->done(FileRef("gone.irt", 2)));
    EXPECT_TRUE(log->contains("Unable to open requested file when it should be there! gone.irt(2)"));
}

TEST(ReplicaStore, BuiltFromItsSection)
{
    const RemoteStoreBuilders builders;
    TWTest::TempFolder folder("tw-replica-");
    struct Case {
        std::string section;
        const char* pattern;
        std::int32_t linkType;
        std::string base;
    };
    // The first case shows the defaults: hard links, "%b/%f;%v" and the base "rep". The type is
    // read without regard to case, and "SoFt" and "Symbolic" both give symbolic links.
    const Case cases[] = {
        {"fileStore=files\n", "%b/%f;%v", ASFSReplica::HardLinks, "rep"},
        {"fileStore=files\nreplicaType=SoFt\nreplicaPath=%b/%f/%v.ver\nreplicaBase=" + folder / "www" + "\n",
         "%b/%f/%v.ver", ASFSReplica::SymbolicLinks, folder / "www"},
        {"fileStore=files\nreplicaType=Symbolic\n", "%b/%f;%v", ASFSReplica::SymbolicLinks, "rep"},
        {"fileStore=files\nreplicaType=hard\n", "%b/%f;%v", ASFSReplica::HardLinks, "rep"},
    };
    // The default base "rep" is a relative path, so working inside the temporary folder keeps
    // whatever is made for it out of the folder the tests were started in.
    const TWTest::InCurrentFolder here(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // The replica section names its file store by section: fileStore=files leads to [files],
        // which has the type fs.
        TWTest::writeAll(folder / "c.ini", "[rep]\ntype=replica\n" + c.section +
                                               "[files]\ntype=fs\npath=" + folder / "fs" + "\n");
        ConfigFile config{TWString(folder / "c.ini"), 0};
        const CountedPointer<StoreBackend> store = AssetStore::createStore("rep", &config);
        // The plain pointer borrows from store, which has to stay alive while it is used.
        auto* replica = dynamic_cast<ASFSReplica*>(store.get());
        ASSERT_NE(replica, nullptr);
        EXPECT_EQ(replica->replicaPattern(), c.pattern);
        EXPECT_EQ(replica->linkType(), c.linkType);
        EXPECT_EQ(replica->replicaBase(), c.base);
        EXPECT_TRUE(replica->isWriteable());
        // The next case uses the same section names with other keys, so the asset store is reset
        // in between.
        AssetStore::deinitialize();
    }
    // Without a file-system store there is no replica store.
    TWTest::writeAll(folder / "c.ini", "[rep]\ntype=replica\nfileStore=nothing\n");
    ConfigFile config{TWString(folder / "c.ini"), 0};
    // fileStore names a section this file does not have, so the result is an empty pointer.
    EXPECT_FALSE(AssetStore::createStore("rep", &config));
    AssetStore::deinitialize();
}
