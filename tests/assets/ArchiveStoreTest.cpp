// The archive store copying files from a source into a local store during a
// download's pre-load, the archiving container that rotates its data file into an
// archive, and the builders of both.
#include "foundation/ScopedInstall.h"
#include "MemoryStore.h"
#include "Packed.h"
#include "StoreFiles.h"

#include "assets/ASArchive.h"
#include "assets/ASContainer.h"
#include "assets/ArchivingContainer.h"
#include "assets/LocalStoreBuilders.h"
#include "foundation/AConfigFile.h"
#include "foundation/IFile.h"
#include "support/TempDir.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

using namespace TW;
using namespace TWTest;

namespace {

// 24 bytes that begin with the four letters the validation test relies on: with this content
// good.irt is copied, while a file starting with "XXXX" is skipped as corrupt.
const std::string kScene = "SCEN" + std::string(20, 's');

// Keeps the group's order. The tests call it after preLoad to see which entries were left in the
// list.
std::vector<std::string> namesOf(const AssetGroup& group)
{
    std::vector<std::string> out;
    for (const FileRef& ref : group.files())
        out.push_back(ref.name);
    return out;
}

// A handle that claims all its bytes but delivers only the first `limit` of them.
class ShortHandle : public MemoryFileHandle {
public:
    ShortHandle(std::uint32_t revision, const std::string& bytes, std::uint32_t limit)
        : MemoryFileHandle(revision, static_cast<std::uint32_t>(bytes.size()), bytes), m_limit(limit)
    {
    }

protected:
    // Cuts a read at the limit while the size still claims everything. With 100 bytes and a limit
    // of 60, a read of 100 at offset 0 asks the base for 60, and a read at offset 60 gives 0.
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override
    {
        if (offset >= m_limit)
            return 0;
        return MemoryFileHandle::read(destination, std::min<std::int32_t>(count, static_cast<std::int32_t>(m_limit - offset)), offset);
    }

private:
    std::uint32_t m_limit;
};

// A memory store that records the files reported done and can answer one short file.
class RecordingStore : public MemoryStore {
public:
    CountedPointer<AssetFileHandle> open(const FileRef& ref, OpenMode mode) override
    {
        // The short handle is matched by name alone, so the asked version and mode play no part.
        // While m_short is null, this name goes to the base store like the rest.
        if (m_short && ref.name == "short.dat")
            return m_short;
        return MemoryStore::open(ref, mode);
    }
    // Records the name and reports success without calling the base class. The order of m_done is
    // therefore the order in which preLoad finished its files.
    bool done(const FileRef& ref) override
    {
        m_done.push_back(ref.name);
        return true;
    }
    CountedPointer<AssetFileHandle> create(const FileRef& ref) override
    {
        return m_refuse ? nullptr : MemoryStore::create(ref);
    }

    CountedPointer<AssetFileHandle> m_short;
    std::vector<std::string> m_done;
    bool m_refuse = false;
};

// A group that stops running after a number of looks.
class StoppingGroup : public TestAssetGroup {
public:
    explicit StoppingGroup(int looks) : m_looks(looks) {}
    // Each call uses up one look, even from a const method, hence the mutable counter. With looks
    // = 1 the first call compares 1 > 0 and gives true, the second compares 0 > 0 and gives false.
    bool isRunning() const override { return m_looks-- > 0; }

private:
    mutable int m_looks;
};

using ArchiveStoreFiles = TempDir;

} // namespace

TEST(ArchiveStore, CopiesWhatTheSourceHoldsAndLeavesTheRest)
{
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<RecordingStore>();
    source->put("a.irt", 4, kScene);
    source->put("b\\c.dat", 9, "DATA and more");
    // Four bytes are stored under a claimed size of 10, which makes this source file incomplete.
    source->put("partial.dat", 2, "part", 10);
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    TestAssetGroup group;
    group.addFiles({FileRef("a.irt", 1), FileRef("missing.dat", 1), FileRef("b\\c.dat", 9),
                    FileRef("partial.dat", 1)});
    // The group asks for a.irt at version 1 and the source has 4, which is still good enough to
    // copy. The partial file is also newer than asked (2 against 1) but stays in the group because
    // it is incomplete.
    archive->preLoad(group);
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"missing.dat", "partial.dat"}));
    EXPECT_EQ(local->contents("a.irt"), kScene);
    EXPECT_EQ(local->handleOf("a.irt")->revision(), 4u); // the source's revision
    EXPECT_EQ(local->contents("b\\c.dat"), "DATA and more");
    EXPECT_EQ(local->m_done, (std::vector<std::string>{"a.irt", "b\\c.dat"}));
    EXPECT_FALSE(local->has("partial.dat"));
}

TEST(ArchiveStore, ValidationSkipsDamagedSourceFiles)
{
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<RecordingStore>();
    source->put("bad.irt", 3, "XXXX not a known signature");
    source->put("good.irt", 3, kScene);
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    TestAssetGroup group;
    // Validation is switched on for the group, and preLoad then looks at the content before it
    // copies.
    group.setValidate(true);
    group.addFiles({FileRef("bad.irt", 2), FileRef("good.irt", 2)});
    LogCapture log("", 1 << LogLevel::Note, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    archive->preLoad(group);
    // A skipped file stays in the group, unlike the short file in the next test, which leaves it.
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"bad.irt"}));
    EXPECT_FALSE(local->has("bad.irt"));
    EXPECT_TRUE(local->has("good.irt"));
    ASSERT_EQ(log->lines().size(), 1u);
    // The message names the version the group asked for, 2, and not the source's revision, 3.
    EXPECT_EQ(log->lines()[0], "Download: From (ASArchive::preLoad): Skipping corrupt file: bad.irt version 2\n");
}

TEST_F(ArchiveStoreFiles, AShortFileIsLoggedAndLeftPartial)
{
    auto source = makeCounted<RecordingStore>();
    // The source claims 100 bytes at revision 5 but hands out 60, so the fault shows up in the
    // middle of the copy, after the local file has been created.
    source->m_short = makeCounted<ShortHandle>(5, testBytes(100), 60);
    const auto local = makeCounted<ASContainer>(m_dir + "/local");
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    TestAssetGroup group;
    group.addFile(FileRef("short.dat", 3));
    LogCapture log("", 1 << LogLevel::Note);
    archive->preLoad(group);
    EXPECT_TRUE(group.files().empty());
    EXPECT_TRUE(log->contains("Skipping corrupt (short) file: short.dat version 3"));
    EXPECT_EQ(local->partialNames(), (std::vector<TWString>{"short.dat"}));
    // The local file carries the source's revision 5, not the 3 in the group, and has to be opened
    // with IncludePartial because it was never completed.
    const auto partial = local->open(FileRef("short.dat", 5), StoreBackend::IncludePartial);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->size(), 100u);
    // The size is the full claimed 100, yet nothing counts as written: the 60 bytes that did
    // arrive were not stored as a shortened piece.
    EXPECT_EQ(partial->bytesWritten(), 0u);
}

TEST(ArchiveStore, AFileTheLocalStoreRefusesStillLeavesTheList)
{
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<RecordingStore>();
    local->m_refuse = true;
    source->put("a.dat", 1, "a");
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    TestAssetGroup group;
    group.addFile(FileRef("a.dat", 1));
    archive->preLoad(group);
    EXPECT_TRUE(group.files().empty());
    // Even with no local handle to write to, the file is reported done and its entry removed. An
    // entry gone from the group is thus no proof that the local store has the file.
    EXPECT_EQ(local->m_done, (std::vector<std::string>{"a.dat"}));
}

TEST(ArchiveStore, AGroupThatStopsKeepsItsRemainingEntries)
{
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<MemoryStore>();
    for (const char* name : {"1.dat", "2.dat", "3.dat"})
        source->put(name, 1, name);
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    // One look lets 1.dat through. The next look says stopped, so the other two are neither copied
    // nor removed.
    StoppingGroup group(1);
    group.addFiles({FileRef("1.dat", 1), FileRef("2.dat", 1), FileRef("3.dat", 1)});
    archive->preLoad(group);
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"2.dat", "3.dat"}));
    EXPECT_EQ(local->fileCount(), 1u);
}

TEST(ArchiveStore, AnswersNoFileItselfAndForwardsTheRest)
{
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<MemoryStore>();
    source->put("a.dat", 6, "abc");
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    // The source does hold a.dat, but open doesn't reach through to it in either mode. Files come
    // out of the archive by being copied in preLoad.
    EXPECT_FALSE(archive->open(FileRef("a.dat", 0), StoreBackend::CompleteOnly));
    EXPECT_FALSE(archive->open(FileRef("a.dat", 0), StoreBackend::IncludePartial));
    EXPECT_FALSE(archive->isLocalStore());
    EXPECT_FALSE(archive->isContainerStore());
    EXPECT_FALSE(archive->publish(PublishRecord{}));
    FileRef ref("a.dat", 0);
    // stat does forward: it overwrites the version 0 in ref with the source's 6 and fills in the
    // size, 3 for "abc".
    EXPECT_TRUE(archive->stat(ref));
    EXPECT_EQ(ref.version, 6);
    EXPECT_EQ(ref.size, 3);
    archive->flushCache(8);
    EXPECT_EQ(source->flushes(), 1);
    EXPECT_EQ(local->flushes(), 1);
    // The archive counts as enabled when both stores are. Each is switched off in turn with the
    // other on, to show that one is enough to disable it.
    EXPECT_TRUE(archive->enabled());
    local->setEnabled(false);
    EXPECT_FALSE(archive->enabled());
    local->setEnabled(true);
    source->setEnabled(false);
    EXPECT_FALSE(archive->enabled());
}

TEST_F(ArchiveStoreFiles, LargeFilesAreCopiedInPieces)
{
    // Two full chunks and a rest of 12345 bytes, so the copy takes more than one round and ends on
    // an uneven piece.
    const std::string big = testBytes(ASArchive::CopyChunk * 2 + 12345);
    const auto source = makeCounted<ASContainer>(m_dir + "/source");
    {
        // The handle lives in its own block and is released before the copy starts, leaving the
        // finished file to be read through the container.
        const auto handle = source->create(FileRef("big.dat", 3, static_cast<std::int32_t>(big.size())));
        ASSERT_TRUE(handle);
        ASSERT_TRUE(writePieces(*handle, big, 1 << 20));
    }
    const auto local = makeCounted<ASContainer>(m_dir + "/local");
    auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    TestAssetGroup group;
    group.addFile(FileRef("big.dat", 1));
    archive->preLoad(group);
    EXPECT_TRUE(group.files().empty());
    const auto copy = local->open(FileRef("big.dat", 3), StoreBackend::CompleteOnly);
    ASSERT_TRUE(copy);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(bytesOf(*copy) == big);
}

// ---- The archiving container

namespace {

class ArchivingStore : public TempDir {
protected:
    // The path without its extension. The tests hand the archiving container either this or the
    // same with ".twc" added, and both lead to the same data file.
    std::string base() const { return m_dir + "/tw"; }
    std::string archiveData() const { return base() + "_archive.twc"; }

    // Fills the current data file through a plain container, which is released on return, so an
    // archiving container can be built on the same path afterwards. A failed ASSERT leaves just
    // this helper, and the calling test runs on.
    void fillCurrent(const std::vector<std::pair<std::string, std::string>>& files)
    {
        const auto store = makeCounted<ASContainer>(base());
        for (const auto& [name, bytes] : files) {
            const auto handle = store->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size())));
            ASSERT_TRUE(handle);
            ASSERT_TRUE(writePieces(*handle, bytes, 64));
        }
    }
    // Sets the write time back from the present moment, so repeated calls don't add up. Rotation
    // goes by the age of the archive's data file, which lets a test pass days without waiting.
    static void age(const std::string& path, std::chrono::hours by)
    {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
    }
};

// In seconds, the unit of the container's rotation period: 10 * Day is 864000.
constexpr std::int64_t Day = 86400;

} // namespace

TEST_F(ArchivingStore, TheFirstStartMovesTheDataFileIntoTheArchive)
{
    fillCurrent({{"a.irt", kScene}, {"b.dat", "bee"}});
    // No archive exists yet, so building the container rotates at once, whatever the period. The
    // current store starts out empty and both files are found in archived().
    const auto store = makeCounted<ArchivingContainer>(base() + ".twc", 183 * Day);
    EXPECT_TRUE(IFile::exists(archiveData()));
    EXPECT_TRUE(store->isLocalStore());
    EXPECT_FALSE(store->isContainerStore());
    EXPECT_FALSE(store->open(FileRef("a.irt", 0), StoreBackend::CompleteOnly));
    std::vector<TWString> names;
    EXPECT_TRUE(store->files("", names)); // always true
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(store->archived()->open(FileRef("a.irt", 0), StoreBackend::CompleteOnly));

    // A download finds its files in the archive and gets them back into the current.
    TestAssetGroup group;
    group.addFiles({FileRef("a.irt", 1), FileRef("c.dat", 1)});
    store->preLoad(group);
    // a.irt was copied back from the archive and left the list. c.dat is in neither place, so it
    // remains to be downloaded.
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"c.dat"}));
    const auto back = store->open(FileRef("a.irt", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesOf(*back), kScene);
    EXPECT_TRUE(store->isWriteable());
    store->flushCache(8); // does nothing
}

TEST_F(ArchivingStore, TheArchiveRotatesOncePerPeriod)
{
    fillCurrent({{"old.dat", "old"}});
    // The container is a temporary that is gone at the end of the statement, before fillCurrent
    // writes a new data file under the same path.
    makeCounted<ArchivingContainer>(base(), 10 * Day); // rotates: no archive yet
    fillCurrent({{"new.dat", "new"}});
    // Only the current file is made 30 days old here. The archive's own time decides about
    // rotation, so the next start must leave both files where they are.
    age(base() + ".twc", std::chrono::hours(24 * 30)); // an old write time moves with the file
    // The archive was made just now: no rotation.
    {
        const auto store = makeCounted<ArchivingContainer>(base(), 10 * Day);
        EXPECT_TRUE(store->archived()->open(FileRef("old.dat", 0), StoreBackend::CompleteOnly));
        EXPECT_TRUE(store->open(FileRef("new.dat", 0), StoreBackend::CompleteOnly));
    }
    // Eleven days exceed the period of ten, so the next start rotates. The former archive is
    // replaced, not merged: old.dat is gone, new.dat takes its place, and the current store is
    // empty again.
    age(archiveData(), std::chrono::hours(24 * 11));
    {
        const auto store = makeCounted<ArchivingContainer>(base(), 10 * Day);
        EXPECT_FALSE(store->archived()->open(FileRef("old.dat", 0), StoreBackend::CompleteOnly));
        EXPECT_TRUE(store->archived()->open(FileRef("new.dat", 0), StoreBackend::CompleteOnly));
        EXPECT_FALSE(store->open(FileRef("new.dat", 0), StoreBackend::CompleteOnly));
    }
    // The moved index went with its data file, and the rotation started the period again.
    const auto store = makeCounted<ArchivingContainer>(base(), 10 * Day);
    // Had the archive kept the 30-day-old time of the moved file, this start would have rotated
    // once more and new.dat would be lost from it.
    EXPECT_TRUE(store->archived()->open(FileRef("new.dat", 0), StoreBackend::CompleteOnly));
    EXPECT_FALSE(store->archived()->dirty());
}

// ---- Builders

namespace {

// The resolver is a plain function and can't capture anything, so the tests share this map with
// it. It is built on first use.
std::map<std::string, CountedPointer<StoreBackend>>& namedStores()
{
    static std::map<std::string, CountedPointer<StoreBackend>> stores;
    return stores;
}

// An unknown name gives null, which the builder tests use to stand for a store that doesn't exist.
CountedPointer<StoreBackend> byName(const TWString& name, AConfigFile*)
{
    const auto it = namedStores().find(name);
    return it == namedStores().end() ? nullptr : it->second;
}

// Installs the resolver for the test and takes it away again.
class ResolverScope {
public:
    ResolverScope() { registerLocalStoreBuilders(); }
    // The body runs before the members are destroyed, so the map is emptied while the resolver is
    // still installed. Clearing it drops the references to the stores and keeps one test's names
    // out of the next.
    ~ResolverScope() { namedStores().clear(); }

private:
    ScopedInstall<StoreResolver> m_resolver{&setStoreResolver, &byName};
};

} // namespace

TEST(ArchiveStoreBuilder, BuildsOverALocalStoreAndAnExistingSource)
{
    ResolverScope scope;
    auto source = makeCounted<MemoryStore>();
    auto local = makeCounted<MemoryStore>();
    source->put("x.dat", 1, "x");
    // These two names are the ones the builder falls back on when its section sets neither
    // "source" nor "localStore", as with the empty section "arch" below. "mine" is found only
    // through an explicit setting.
    namedStores()["archive"] = source;
    namedStores()["localStore"] = local;
    namedStores()["mine"] = local;
    MemoryConfigFile config;
    const StoreBuilder build = findStoreBuilder("archive");
    ASSERT_TRUE(build);

    const auto defaults = build("arch", config);
    ASSERT_TRUE(defaults);
    // A cast to a reference throws if the builder made some other type, so the test can't go on
    // with a null pointer.
    auto& archive = dynamic_cast<ASArchive&>(*defaults);
    EXPECT_EQ(archive.source().get(), source.get());
    EXPECT_EQ(archive.localStore().get(), local.get());

    config.setValue("named", "localStore", IVariant(TWString("mine")));
    config.setValue("named", "source", IVariant(TWString("nowhere")));
    // "mine" resolves but "nowhere" does not, and one missing store is enough for the builder to
    // return null.
    EXPECT_FALSE(build("named", config)); // no source

    auto remote = makeCounted<ASArchive>(CountedPointer<StoreBackend>(source), CountedPointer<LocalStore>(local));
    namedStores()["remote"] = remote;
    // The source is valid this time, so the refusal comes from "remote" alone: it is an ASArchive,
    // whose isLocalStore() is false.
    config.setValue("named", "localStore", IVariant(TWString("remote")));
    config.setValue("named", "source", IVariant(TWString("archive")));
    EXPECT_FALSE(build("named", config)); // the local store is not local
}

TEST(ArchiveStoreBuilder, BuildsNothingWithoutAResolver)
{
    registerLocalStoreBuilders();
    ScopedInstall<StoreResolver> none(&setStoreResolver, nullptr);
    MemoryConfigFile config;
    // The builder itself is still registered and can be called. With no resolver to look up its
    // stores it returns null.
    EXPECT_FALSE(findStoreBuilder("archive")("arch", config));
}

TEST_F(ArchivingStore, TheBuilderReadsPathAndRotationDays)
{
    registerLocalStoreBuilders();
    fillCurrent({{"a.dat", "a"}});
    MemoryConfigFile config;
    config.setValue("auto", "path", IVariant(TWString(base())));
    // The setting is in days, while the container's constructor takes seconds.
    config.setValue("auto", "rotateDays", IVariant(30));
    // Each call builds a new container and lets it go again, which amounts to one program start
    // with its check for rotation. The result tells whether a.dat is in the archive after that
    // start.
    const auto archived = [&config] {
        const auto built = findStoreBuilder("autoArchive")("auto", config);
        EXPECT_TRUE(built);
        return built && dynamic_cast<ArchivingContainer&>(*built).archived()->open(FileRef("a.dat", 0),
                                                                                     StoreBackend::CompleteOnly);
    };
    // The first call finds no archive and moves the current file there, a.dat included.
    EXPECT_TRUE(archived());
    // 29 days later there is no rotation yet; 31 days later there is.
    age(archiveData(), std::chrono::hours(24 * 29));
    EXPECT_TRUE(archived());
    age(archiveData(), std::chrono::hours(24 * 31));
    // At 31 days the limit of 30 is passed, and the archive with a.dat gives way to the current
    // data, which no longer has that file.
    EXPECT_FALSE(archived());
}
