// The steps every local store shares (stat, pre-load, publish), the store cache and
// the search paths, run over a store that keeps its files in memory.
#include "MemoryStore.h"
#include "Packed.h"

#include "assets/AssetStore.h"
#include "assets/RemoteStoreBase.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// Flattens what is left in a group to "name:size" in list order, so one comparison shows which
// files stayed, where they stand and the size the pre-load gave them, as in "partial.iab:40".
std::vector<std::string> namesOf(const AssetGroup& group)
{
    std::vector<std::string> out;
    for (const FileRef& ref : group.files())
        out.push_back(ref.name + ":" + std::to_string(ref.size));
    return out;
}

// A 24-byte body: four bytes of a known signature and 20 of filler, enough to pass as a complete
// file when validation looks at it.
const std::string kScene = "SCEN" + std::string(20, 'x');

} // namespace

TEST(LocalStore, StatAnswersTheCompleteFileOnly)
{
    auto store = makeCounted<MemoryStore>();
    store->put("a.dat", 7, "0123456789");
    store->put("partial.dat", 3, "0123", 10);

    // Version 5 and size 9 go in so that the zeros afterwards prove a failed stat clears both
    // fields.
    FileRef missing("none.dat", 5, 9);
    EXPECT_FALSE(store->stat(missing));
    EXPECT_EQ(missing.version, 0);
    EXPECT_EQ(missing.size, 0);

    FileRef a("a.dat", 99, 0); // the version asked for is reset: any revision answers
    EXPECT_TRUE(store->stat(a));
    // MemoryStore::open refuses a revision below the one asked for, and 7 is below 99, so the
    // success itself shows that the reset came first.
    EXPECT_EQ(a.version, 7);
    EXPECT_EQ(a.size, 10);

    // The two entries in the middle fail, one for a missing file and one for a file with 4 of its
    // 10 bytes. The second a.dat at the end shows whether the loop got past them.
    FileRefList list{FileRef("a.dat", 1), FileRef("none.dat", 1), FileRef("partial.dat", 1)};
    list.push_back(FileRef("a.dat", 1));
    EXPECT_FALSE(store->statFiles(list));
    EXPECT_EQ(list[0].version, 7);
    EXPECT_EQ(list[1].version, 0);
    EXPECT_EQ(list[2].version, 0);
    EXPECT_EQ(list[3].version, 7); // stats go on after a failure
    // Takes out entries 1 and 2, the failing ones; with only the two a.dat entries left the result
    // turns true.
    list.erase(list.begin() + 1, list.begin() + 3);
    EXPECT_TRUE(store->statFiles(list));
}

TEST(LocalStore, PreLoadTakesCompleteFilesOffTheList)
{
    auto store = makeCounted<MemoryStore>();
    store->put("complete.irt", 4, kScene);
    // 40 bytes of 100 are present. The file stays on the list, and 40 is put in its size as the
    // point to resume from.
    store->put("partial.iab", 4, "ASBG" + std::string(36, 'y'), 100);
    // As an unsigned revision this is above any version asked for, so MemoryStore::open hands the
    // file out; the pre-load itself must recognise the value and remove the copy.
    store->put("invalid.pcm", 0xFFFFFFFF, "AUDO0000");
    // Revision 2 is older than the 3 asked for. The file has to be downloaded from byte 0, but the
    // old copy stays in the store.
    store->put("old.irt", 2, kScene);
    TestAssetGroup group;
    group.addFiles({FileRef("complete.irt", 4), FileRef("partial.iab", 1), FileRef("missing.dat", 1),
                    FileRef("invalid.pcm", 1), FileRef("old.irt", 3)});

    LogCapture log("", 0x1FF, LogFormat::Category);
    store->preLoad(group);
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"partial.iab:40", "missing.dat:0", "invalid.pcm:0", "old.irt:0"}));
    EXPECT_FALSE(store->has("invalid.pcm"));
    EXPECT_TRUE(store->has("old.irt"));
    EXPECT_TRUE(store->has("partial.iab"));
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->lines()[0], "Download: Removing file with invalid version: invalid.pcm version 4294967295\n");
    EXPECT_EQ(log->levels()[0], LogLevel::Warning);
}

TEST(LocalStore, ValidatingPreLoadRemovesDamagedCopies)
{
    auto store = makeCounted<MemoryStore>();
    const std::string body = gzipTool(kScene);
    store->put("good.irt", 4, kScene);
    store->put("packed.irt", 4, packed("REVW", kScene.size(), body));
    store->put("unknown.dat", 4, "ZZZZ-not-a-signature");
    store->put("tiny.irt", 4, "SCEN");
    // The gzip body is three bytes short while the size passed along is still 24. The signature
    // matches that of packed.irt, so the signature alone cannot tell the two apart.
    store->put("damaged.irt", 4, packed("REVW", kScene.size(), body.substr(0, body.size() - 3)));
    TestAssetGroup group;
    group.setValidate(true);
    for (const char* name : {"good.irt", "packed.irt", "unknown.dat", "tiny.irt", "damaged.irt"})
        group.addFile(FileRef(name, 1));

    LogCapture log("", 1 << LogLevel::Warning);
    store->preLoad(group);
    // Rejected files stay on the list with size 0, so nothing of the damaged copy is resumed. The
    // sound plain file and the sound packed one leave the list and are the two still stored.
    EXPECT_EQ(namesOf(group), (std::vector<std::string>{"unknown.dat:0", "tiny.irt:0", "damaged.irt:0"}));
    EXPECT_EQ(store->fileCount(), 2u);
    // Picks out the removal lines only, since the checks may log other warnings about the same
    // files.
    std::vector<std::string> removals;
    for (const std::string& line : log->lines())
        if (line.starts_with("Removing"))
            removals.push_back(line);
    EXPECT_EQ(removals, (std::vector<std::string>{"Removing corrupt file: unknown.dat version 4\n",
                                                      "Removing corrupt file: tiny.irt version 4\n",
                                                      "Removing corrupt file: damaged.irt version 4\n"}));
}

TEST(LocalStore, PreLoadStopsWhenTheGroupIsCancelled)
{
    auto store = makeCounted<MemoryStore>();
    store->put("a.irt", 1, kScene);
    TestAssetGroup group;
    group.addFile(FileRef("a.irt", 1));
    // The file is complete and would normally leave the list, so finding it still there shows that
    // the pre-load stopped before handling it.
    group.requestCancel();
    store->preLoad(group);
    EXPECT_EQ(group.files().size(), 1u);
    EXPECT_TRUE(group.cancelRequested()); // looking does not take the request
}

TEST(LocalStore, PublishWritesChunkByChunk)
{
    auto store = makeCounted<MemoryStore>();
    const std::string data = "0123456789abcdefghij";
    LogCapture log("", 1 << LogLevel::Info);
    PublishList records;
    // The 20 bytes become three records at offsets 0, 8 and 16 with lengths 8, 8 and 4. Each
    // carries the full file size, and its data pointer points into the string above, which must
    // outlive the records.
    for (std::uint32_t at = 0; at < data.size(); at += 8) {
        PublishRecord r;
        r.file = FileRef("TW\\pub.dat", 6, static_cast<std::int32_t>(data.size()));
        r.offset = at;
        r.data = data.data() + at;
        r.length = std::min<std::uint32_t>(8, data.size() - at);
        records.push_back(r);
    }
    EXPECT_TRUE(store->publishFiles(records));
    // The chunks add up because MemoryStore::create returns the same unfinished handle as long as
    // the version matches; a new handle for each record would lose the earlier chunks.
    EXPECT_EQ(store->contents("TW\\pub.dat"), data);
    EXPECT_TRUE(store->handleOf("TW\\pub.dat")->complete());
    EXPECT_EQ(log->lines().size(), 3u);
    EXPECT_EQ(log->lines()[0], "TW\\pub.dat 6\n");

    // Only the file reference differs from a good record. One record with version -1 makes the
    // whole call return false even though a valid one follows, and no file is created for it.
    PublishRecord invalid = records[0];
    invalid.file = FileRef("TW\\other.dat", -1, 20);
    PublishList mixed{invalid, records[0]};
    EXPECT_FALSE(store->publishFiles(mixed));
    EXPECT_FALSE(store->has("TW\\other.dat"));
}

TEST(LocalStore, RemoveAndFiles)
{
    auto store = makeCounted<MemoryStore>();
    store->put("TW\\a\\one.dat", 5, "1");
    store->put("TW/a/two.dat", 5, "2");
    store->put("TW\\b\\three.dat", 5, "3");
    std::vector<TWString> names;
    EXPECT_TRUE(store->files("TW\\a", names));
    // The listing follows the order of the map's keys, which are spelled with different slashes,
    // so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<TWString>{"one.dat", "two.dat"}));
    names.clear();
    EXPECT_FALSE(store->files("TW\\c", names));

    // Taken before the removal: the counted pointer keeps the object alive, so its invalid mark
    // can still be read afterwards.
    auto handle = store->handleOf("TW\\a\\one.dat");
    // Version 4 means "up to 4", and the stored revision 5 is newer, so the file is kept. Below,
    // -1 and 0 skip that comparison and remove whatever revision is there.
    EXPECT_FALSE(store->remove(FileRef("TW\\a\\one.dat", 4)));
    EXPECT_TRUE(store->remove(FileRef("TW\\a\\one.dat", 5)));
    EXPECT_FALSE(handle->valid());
    EXPECT_TRUE(store->remove(FileRef("TW/a/two.dat", -1)));
    EXPECT_TRUE(store->remove(FileRef("TW\\b\\three.dat", 0)));
    EXPECT_EQ(store->fileCount(), 0u);
}

TEST(StoreBackend, DefaultsOfTheBase)
{
    auto store = makeCounted<MemoryStore>();
    EXPECT_TRUE(store->isLocalStore());
    EXPECT_FALSE(store->isFileStore() || store->isContainerStore() || store->isSQLiteStore());
    EXPECT_EQ(store->publishingIncrement(), 1);
    store->setPublishingIncrement(5);
    EXPECT_EQ(store->publishingIncrement(), 5);
    EXPECT_TRUE(store->done(FileRef("x", 1)));
}

TEST(StoreBackend, DestroyedStoreLeavesTheCache)
{
    // A raw pointer, so that the test owns the first reference and can give it up by hand below.
    auto* store = new MemoryStore;
    AssetStore::cacheStore("memory", store);
    AssetStore::cacheStore("alias", store);
    CountedPointer<StoreBackend> hit = AssetStore::cachedStore("memory");
    EXPECT_EQ(hit.get(), store);
    // One reference is the test's and one is held by hit. The two cache entries add none, which is
    // why they cannot keep a store alive.
    EXPECT_EQ(store->count(), 2);
    EXPECT_EQ(AssetStore::cachedName(store), "alias");
    // Gives up the test's own reference. The store lives on through hit, so both names still
    // resolve until hit is reset and the destructor takes them out of the cache.
    CountedBody::release(store);
    EXPECT_TRUE(AssetStore::cachedStore("alias"));
    hit.reset();
    EXPECT_FALSE(AssetStore::cachedStore("memory"));
    EXPECT_FALSE(AssetStore::cachedStore("alias"));
}

TEST(AssetStore, OpenAsksTheEnabledStoresInTurn)
{
    // The first two stores are each passed over for a different reason: one is disabled although
    // it has the newest f.dat, the other has an invalid revision of f.dat and only 7 of 20 bytes
    // of g.dat.
    auto first = makeCounted<MemoryStore>(), second = makeCounted<MemoryStore>(), third = makeCounted<MemoryStore>();
    first->put("f.dat", 9, "disabled");
    first->setEnabled(false);
    second->put("f.dat", 0xFFFFFFFF, "invalid");
    second->put("g.dat", 1, "partial", 20);
    third->put("f.dat", 3, "third");
    third->put("g.dat", 1, "complete");
    for (const auto& s : {first, second, third})
        AssetStore::addStoreToPath(s, "test-path");

    FileRef f("f.dat", 2);
    auto handle = AssetStore::open(f, "test-path", false);
    ASSERT_TRUE(handle);
    // The reference asked for version 2 and comes back with what the third store really has:
    // revision 3 and the five bytes of "third".
    EXPECT_EQ(f.version, 3);
    EXPECT_EQ(f.size, 5);
    FileRef g("g.dat", 1);
    handle = AssetStore::open(g, "test-path", true);
    ASSERT_TRUE(handle);
    EXPECT_EQ(g.size, 8);
    // The third store's revision 3 is too old for 4, and the invalid revision in the second store
    // must not answer in its place.
    FileRef newer("f.dat", 4);
    EXPECT_FALSE(AssetStore::open(newer, "test-path", false));
    EXPECT_FALSE(AssetStore::open(f, "no-such-path", false));
    EXPECT_EQ(AssetStore::pathStores("test-path").size(), 3u);
    AssetStore::unregisterPath("test-path");
    EXPECT_TRUE(AssetStore::pathStores("test-path").empty());
    // Unregistering dropped the path's reference, leaving only the local variable's.
    EXPECT_EQ(third->count(), 1);
}

TEST(AssetStore, KnownSignatures)
{
    // At least one byte must follow the four of the signature, so "SCEN" alone is unknown, and
    // case matters. The binary signature gets its "0" appended separately because a hex escape
    // would otherwise take that digit in.
    const struct {
        std::string bytes;
        bool known;
    } cases[] = {
        {"SCEN0", true}, {"ASBG0", true}, {"CHAR0", true}, {"CMP2x", true}, {"CACH0", true}, {"PHOS0", true},
        {"AUDO0", true}, {"GSMA0", true}, {"ADPC0", true}, {"TMSS0", true}, {"DATA0", true},
        {std::string("\xCA\xFE\xB0\xEF", 4) + "0", true}, {"SCEN", false}, {"scen0", false}, {"RIFF0", false},
    };
    for (const auto& c : cases) {
        MemoryFileHandle handle(1, c.bytes.size(), c.bytes);
        EXPECT_EQ(AssetStore::hasKnownSignature(handle), c.known) << c.bytes;
    }
}

TEST(RemoteStoreBase, FlushCacheReachesTheLocalStore)
{
    // Supplies the least a remote store needs to be created, so that what is tested is the base's
    // handling of the local store it is given.
    class Remote : public RemoteStoreBase {
    public:
        using RemoteStoreBase::RemoteStoreBase;
        void preLoad(AssetGroup&) override {}
        CountedPointer<AssetFileHandle> open(const FileRef&, OpenMode) override { return nullptr; }
        bool publish(const PublishRecord&) override { return false; }
        std::int32_t runtimeVersion() override { return m_version; }
        void setRuntimeVersion(std::int32_t v) override { m_version = v; }
        void setAllowRuntimeVersionChange(bool) override {}
        bool allowRuntimeVersionChange() override { return true; }

    private:
        std::int32_t m_version = -1;
    };
    auto local = makeCounted<MemoryStore>();
    {
        Remote remote(local);
        EXPECT_FALSE(remote.isLocalStore());
        // The test and the remote store hold one reference each. The count is back to 1 once the
        // inner scope ends, so the remote store releases its share.
        EXPECT_EQ(local->count(), 2);
        remote.flushCache(2);
        EXPECT_EQ(local->flushes(), 1);
        remote.setRuntimeVersion(7);
        EXPECT_EQ(remote.runtimeVersion(), 7);
    }
    EXPECT_EQ(local->count(), 1);
}
