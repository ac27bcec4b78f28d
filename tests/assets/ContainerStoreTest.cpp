// The container store over real files: its records and index checked by a second
// reading in python, containers written by python (both byte orders, damaged,
// truncated) read back, reservations, promotion, removal and compaction.
#include "MemoryStore.h"
#include "Packed.h"
#include "StoreFiles.h"

#include "assets/ASContainer.h"
#include "assets/LocalStoreBuilders.h"
#include "foundation/AConfigFile.h"
#include "foundation/IFile.h"
#include "support/Python.h"
#include "support/TempDir.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
using namespace TWTest;

namespace {

class ContainerStore : public TempDir {
protected:
    std::string base() const { return m_dir + "/store"; }
    std::string data() const { return base() + ".twc"; }
    std::string index() const { return base() + ".twi"; }
    // Reads the files on disk and not the open store, so a test sees only what has really reached
    // them.
    std::string dump() { return containerTool({"dump", base()}); }

    CountedPointer<ASContainer> open() { return makeCounted<ASContainer>(base()); }

    // A complete file written in one piece.
    static void put(ASContainer& store, const TWString& name, std::int32_t revision, const std::string& bytes)
    {
        // The size in the FileRef reserves the space, and the single write that fills it completes
        // the file. A failed ASSERT leaves only this helper, not the calling test.
        const auto handle = store.create(FileRef(name, revision, static_cast<std::int32_t>(bytes.size())));
        ASSERT_TRUE(handle) << name;
        // An empty file is already complete after create, so there is nothing to write.
        if (!bytes.empty()) {
            ASSERT_EQ(handle->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                      static_cast<std::int32_t>(bytes.size()));
        }
    }

    static std::string contents(ASContainer& store, const TWString& name, std::int32_t version = 0)
    {
        const auto handle = store.open(FileRef(name, version), StoreBackend::CompleteOnly);
        return handle ? bytesOf(*handle) : std::string("<none>");
    }

    static std::vector<std::string> filesIn(ASContainer& store, const TWString& folder)
    {
        std::vector<TWString> names;
        store.files(folder, names);
        return std::vector<std::string>(names.begin(), names.end());
    }
};

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
{
    // Keeps the order of the dump, so records can be compared by their position in the data file.
    std::vector<std::string> out;
    for (const std::string& line : splitLines(text))
        if (line.starts_with(prefix))
            out.push_back(line);
    return out;
}

std::uint64_t sizeOf(const std::string& path)
{
    return std::filesystem::file_size(path);
}

} // namespace

TEST_F(ContainerStore, NewContainerIsTheHeaderAlone)
{
    {
        // The block closes the store before its file is read back byte by byte.
        const auto store = open();
        EXPECT_TRUE(store->isWriteable());
        EXPECT_TRUE(store->isContainerStore());
        EXPECT_TRUE(store->isLocalStore());
        EXPECT_FALSE(store->isFileStore());
    }
    // Five bytes of magic and the format number 1. The dump below confirms it: little-endian,
    // format 1, 6 bytes long.
    EXPECT_EQ(hexOf(readAll(data())), "ff6745230101");
    // A ".twc" in the configured path names the same pair.
    const auto again = makeCounted<ASContainer>(data());
    EXPECT_EQ(again->base(), base());
    EXPECT_EQ(linesStartingWith(dump(), "data"), (std::vector<std::string>{"data little 1 6"}));
}

TEST_F(ContainerStore, ReservesOnCreateAndPromotesWhenTheLastByteArrives)
{
    const auto store = open();
    // The name is given with slashes. The record keeps it that way, while the store's own lists
    // show backslashes, and either form finds the file.
    const auto handle = store->create(FileRef("a/b/c.dat", 3, 10));
    ASSERT_TRUE(handle);
    EXPECT_EQ(store->create(FileRef("a/b/c.dat", 3, 10)), handle); // a download resumes
    EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"a\\b\\c.dat"}));
    EXPECT_FALSE(store->open(FileRef("a/b/c.dat", 3), StoreBackend::CompleteOnly));
    EXPECT_EQ(store->open(FileRef("a\\b\\c.dat", 3), StoreBackend::IncludePartial), handle);
    EXPECT_TRUE(filesIn(*store, "a/b").empty());
    // Flushed so that the size and the dump below are taken from what is on disk.
    store->flushCache(4);
    // The name's length word, the name, a 28-byte header whose data offset is still 0,
    // then 10 reserved bytes.
    EXPECT_EQ(sizeOf(data()), 6u + 4 + 9 + 28 + 10);
    // After the name come revision, bytes written, size, capacity, state, header offset and data
    // offset. The header starts at 6 + 4 + 9 = 19.
    EXPECT_EQ(linesStartingWith(dump(), "record"),
              (std::vector<std::string>{"record a/b/c.dat 3 0 10 10 0 19 0 "}));

    // The last piece first: the bytes before it are missing, so the file is not
    // complete, and the record still says nothing is written from the start.
    EXPECT_EQ(handle->FileSeekWrite("WXYZ", 4, 6), 4);
    EXPECT_EQ(handle->bytesWritten(), 0u);
    EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"a\\b\\c.dat"}));
    EXPECT_FALSE(store->open(FileRef("a/b/c.dat", 3), StoreBackend::CompleteOnly));
    EXPECT_EQ(linesStartingWith(dump(), "record"), (std::vector<std::string>{"record a/b/c.dat 3 0 10 10 0 19 0 "}));
    // These six bytes close the gap before the piece at offset 6, so bytesWritten goes from 0
    // straight to 10 and the file is promoted, although the last write itself was only six bytes
    // long.
    EXPECT_EQ(handle->FileSeekWrite("ABCDEF", 6, 0), 6);
    EXPECT_EQ(handle->bytesWritten(), 10u);
    EXPECT_TRUE(store->partialNames().empty());
    EXPECT_EQ(filesIn(*store, "a/b"), (std::vector<std::string>{"c.dat"}));
    // Leading, doubled and trailing separators do not change which folder is meant.
    EXPECT_EQ(filesIn(*store, "/a//b/"), (std::vector<std::string>{"c.dat"}));
    EXPECT_EQ(contents(*store, "a\\b\\c.dat", 3), "ABCDEFWXYZ");
    // Completion fills in the data offset, which stood at 0 while the file was partial: 19 + 28 =
    // 47.
    EXPECT_EQ(linesStartingWith(dump(), "record"),
              (std::vector<std::string>{"record a/b/c.dat 3 10 10 10 0 19 47 " + hexOf("ABCDEFWXYZ")}));
    // A complete file of at least the revision: nothing to create.
    EXPECT_FALSE(store->create(FileRef("a/b/c.dat", 3, 10)));
    EXPECT_FALSE(store->create(FileRef("a/b/c.dat", 2, 10)));
}

TEST_F(ContainerStore, UnknownFoldersAndRevisionsAreNotFound)
{
    const auto store = open();
    put(*store, "x/y.dat", 3, "abc");
    std::vector<TWString> names;
    // An unknown folder gives false, while the root gives true even though it has no files to
    // list. The return value tells whether the folder exists, not whether anything was found.
    EXPECT_FALSE(store->files("nowhere", names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(store->files("", names));
    EXPECT_TRUE(names.empty()); // the root holds a folder only
    EXPECT_FALSE(store->open(FileRef("x/y.dat", 4), StoreBackend::CompleteOnly));
    // Unsigned: -1 asks for more than any real revision.
    EXPECT_FALSE(store->open(FileRef("x/y.dat", -1), StoreBackend::CompleteOnly));
    // Unlike open, stat does not treat the version as a minimum: asked with 9, it still succeeds
    // and overwrites the ref with the stored revision 3 and size 3.
    FileRef ref("x/y.dat", 9, 0);
    EXPECT_TRUE(store->stat(ref));
    EXPECT_EQ(ref.version, 3);
    EXPECT_EQ(ref.size, 3);
}

TEST_F(ContainerStore, AWritePastTheReservationWritesNothing)
{
    const auto store = open();
    const auto handle = store->create(FileRef("r.dat", 1, 10));
    ASSERT_TRUE(handle);
    store->flushCache(4);
    const std::string before = readAll(data());
    // Six bytes from offset 5 would end at 11, one past the reservation. The write is refused as a
    // whole and not cut down to the five bytes that would fit.
    EXPECT_EQ(handle->FileSeekWrite("123456", 6, 5), 0);
    EXPECT_EQ(handle->FileSeekWrite("1", 1, 10), 0);
    // In 32 bits, offset 0xFFFFFFFF plus one byte wraps round to 0, so a range check that adds the
    // two carelessly would let this write through.
    EXPECT_EQ(handle->FileSeekWrite("1", 1, 0xFFFFFFFF), 0);
    EXPECT_EQ(handle->bytesWritten(), 0u);
    EXPECT_EQ(readAll(data()), before);
    EXPECT_EQ(handle->FileSeekWrite("0123456789", 10, 0), 10);
    EXPECT_EQ(contents(*store, "r.dat"), "0123456789");
    // The data went into the space reserved by create, so the file has not grown.
    EXPECT_EQ(sizeOf(data()), before.size());
}

TEST_F(ContainerStore, EmptyFilesAreCompleteAtOnce)
{
    const auto store = open();
    // No write will ever arrive to complete a file of size 0, so create has to promote it by
    // itself.
    EXPECT_TRUE(store->create(FileRef("empty.dat", 2, 0)));
    EXPECT_TRUE(store->partialNames().empty());
    const auto handle = store->open(FileRef("empty.dat", 2), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->size(), 0u);
}

TEST_F(ContainerStore, ImpossibleFilesAreRefused)
{
    const auto store = open();
    EXPECT_FALSE(store->create(FileRef("negative.dat", 1, -1)));
    EXPECT_FALSE(store->create(FileRef(TWString(std::string(9000, 'n')), 1, 4)));
    // Nothing is left of this name once its separators are taken away.
    EXPECT_FALSE(store->create(FileRef("//", 1, 4)));
    // Still the bare header: a refused create must not leave a half-made record behind.
    EXPECT_EQ(sizeOf(data()), 6u);
}

TEST_F(ContainerStore, PromotionReplacesOnlyOlderRevisions)
{
    const auto store = open();
    // Reserved before revision 3 exists, because creating it afterwards would be refused. Its
    // handle stays usable while newer revisions overtake it.
    const auto two = store->create(FileRef("p.dat", 2, 3));
    ASSERT_TRUE(two);
    put(*store, "p.dat", 3, "three");
    const auto held = store->open(FileRef("p.dat", 0), StoreBackend::CompleteOnly);
    put(*store, "p.dat", 4, "four!!");
    EXPECT_EQ(contents(*store, "p.dat"), "four!!");
    // Only the five data bytes of "three" count as unused, not the name or header of its record.
    EXPECT_EQ(store->unused(), 5u);
    // A reader of the old revision goes on reading it.
    EXPECT_EQ(bytesOf(*held), "three");
    // Finishing an older revision leaves the newer one in place; creating one is refused.
    EXPECT_EQ(two->FileSeekWrite("two", 3, 0), 3);
    EXPECT_EQ(contents(*store, "p.dat"), "four!!");
    EXPECT_FALSE(store->create(FileRef("p.dat", 2, 3)));
    // The sum of the three data sizes: 3 + 5 + 6 = 14. Replaced revisions stay in the total until
    // a compaction.
    EXPECT_EQ(store->total(), 14u);
    const auto records = linesStartingWith(dump(), "record");
    ASSERT_EQ(records.size(), 3u);
    // Records stand in the order of their creation, so revision 2 is first although it was
    // finished last. The number after the capacity is the state.
    EXPECT_TRUE(records[0].starts_with("record p.dat 2 3 3 3 0 ")) << records[0];
    EXPECT_TRUE(records[1].starts_with("record p.dat 3 5 5 5 1 ")) << records[1]; // marked removed
    EXPECT_TRUE(records[2].starts_with("record p.dat 4 6 6 6 0 ")) << records[2];
}

TEST_F(ContainerStore, RemoveFollowsTheVersion)
{
    const auto store = open();
    put(*store, "five.dat", 5, "5");
    put(*store, "six.dat", 6, "6");
    put(*store, "any.dat", 9, "9");
    // A version removes complete files up to that revision: 5 leaves revision 6 alone but takes
    // revision 5, and 0 takes any revision.
    EXPECT_FALSE(store->remove(FileRef("six.dat", 5)));
    EXPECT_TRUE(store->open(FileRef("six.dat", 0), StoreBackend::CompleteOnly));
    EXPECT_TRUE(store->remove(FileRef("five.dat", 5)));
    EXPECT_FALSE(store->open(FileRef("five.dat", 0), StoreBackend::CompleteOnly));
    EXPECT_TRUE(store->remove(FileRef("any.dat", 0)));
    EXPECT_FALSE(store->open(FileRef("any.dat", 0), StoreBackend::CompleteOnly));
    EXPECT_FALSE(store->remove(FileRef("missing.dat", 0)));

    // Several partial revisions of one name can be reserved side by side.
    for (std::int32_t revision : {3, 5, 7})
        ASSERT_TRUE(store->create(FileRef("part.dat", revision, 10)));
    // Partial files go up to the version.
    EXPECT_TRUE(store->remove(FileRef("part.dat", 5)));
    // Removing up to version 5 took revisions 3 and 5, so only 7 is left.
    ASSERT_EQ(store->partialNames().size(), 1u);
    const auto left = store->open(FileRef("part.dat", 0), StoreBackend::IncludePartial);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->revision(), 7u);
    EXPECT_EQ(filesIn(*store, ""), (std::vector<std::string>{"six.dat"}));
}

TEST_F(ContainerStore, TheIndexIsWrittenAtTheEndAndReadAtTheStart)
{
    // Declared outside the block so that the dump made before closing can still be checked
    // afterwards.
    std::string before;
    {
        const auto store = open();
        put(*store, "TW\\a.dat", 1, testBytes(300));
        put(*store, "TW\\sub\\b.dat", 70000, testBytes(70000));
        put(*store, "top.dat", 2, "top");
        put(*store, "top.dat", 3, "top3");
        ASSERT_TRUE(store->create(FileRef("TW/partial.dat", 4, 50)));
        // With changes pending there is no index on disk. It appears only when the cache is
        // flushed or the store is closed.
        EXPECT_FALSE(IFile::exists(index()));
        EXPECT_TRUE(store->dirty());
        store->flushCache(8);
        EXPECT_FALSE(store->dirty());
        before = dump();
    }
    // The index records the size of the data file it was made for. That size decides at the next
    // opening whether the index still fits.
    EXPECT_EQ(linesStartingWith(before, "index"),
              (std::vector<std::string>{"index 1 " + std::to_string(sizeOf(data()))}));
    EXPECT_EQ(linesStartingWith(before, "file").size(), 3u);
    // The offsets follow from the records before it: 6 + 340 + 70044 + 42 + 43 = 70475 is where
    // this record starts, plus 4 + 14 for the length and name gives the header at 70493, and 28
    // more gives the data at 70521.
    EXPECT_EQ(linesStartingWith(before, "partial"),
              (std::vector<std::string>{"partial TW\\partial.dat 4 0 50 50 0 70493 70521"}));
    // 300 + 70000 + 3 + 4 + 50 = 70357. The 50 are reserved by the partial file though none are
    // written, and the 3 unused bytes are the replaced revision of top.dat.
    EXPECT_EQ(linesStartingWith(before, "totals"), (std::vector<std::string>{"totals 70357 3"}));
    EXPECT_TRUE(linesStartingWith(before, "file TW\\sub\\b.dat 70000 70000 70000 70000 0 ").size() == 1);

    LogCapture log("", 0x1FF);
    const auto store = open();
    // No rebuild was logged, so everything checked below came from the index and not from a scan
    // of the data file.
    EXPECT_FALSE(log->contains("Building Index"));
    // 70357 / 1024 is 68 in whole kilobytes, and 3 unused bytes round down to 0%.
    EXPECT_TRUE(log->contains(base() + " stats: 0% of 68k unused"));
    EXPECT_FALSE(store->dirty());
    EXPECT_EQ(contents(*store, "TW/sub/b.dat"), testBytes(70000));
    EXPECT_EQ(contents(*store, "top.dat"), "top3");
    EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"TW\\partial.dat"}));
    EXPECT_EQ(store->total(), 70357u);
    EXPECT_EQ(store->unused(), 3u);
    // The first change deletes the index: a crash now leaves none to trust.
    put(*store, "more.dat", 1, "m");
    EXPECT_FALSE(IFile::exists(index()));
}

TEST_F(ContainerStore, AStaleOrDamagedIndexIsRebuilt)
{
    {
        const auto store = open();
        put(*store, "a.dat", 1, "alpha");
        put(*store, "b\\c.dat", 2, testBytes(1000));
        ASSERT_TRUE(store->create(FileRef("d.dat", 1, 20)));
    }
    const std::string good = readAll(index());
    // The index ends with the data file's size in four big-endian bytes. Most cases below keep
    // this correct ending, so that it is the damage in front of it that has to be noticed and not
    // a wrong size.
    const std::string size = good.substr(good.size() - 4);
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"stale size", good.substr(0, good.size() - 4) + bigEndian(123)},
        {"cut short", good.substr(0, 9) + size},
        {"garbage", std::string(40, '\xEE') + size},
        {"huge folder count", good.substr(0, 6) + "\x00\xFF\xFF\xFF\xFF\x7F" + size},
        {"empty", ""},
        {"other magic", "\xFF\x01\x02\x03\x04\x01" + size},
        {"newer format", good.substr(0, 5) + "\x02" + good.substr(6)},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        // Written afresh in each round, since closing the store at the end of the previous round
        // leaves a good index again.
        writeAll(index(), bytes);
        LogCapture log("", 0x1FF);
        const auto store = open();
        EXPECT_TRUE(log->contains(base() + ": Building Index"));
        EXPECT_EQ(contents(*store, "a.dat"), "alpha");
        EXPECT_EQ(contents(*store, "b/c.dat"), testBytes(1000));
        EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"d.dat"}));
        // The rebuilt index exists only in memory so far, so the store counts as changed.
        EXPECT_TRUE(store->dirty());
    }
}

TEST_F(ContainerStore, IndexEntriesOutsideTheDataFileAreSkipped)
{
    {
        const auto store = open();
        put(*store, "a.dat", 1, "alpha");
        put(*store, "b.dat", 1, "beta");
    }
    // Cut the data file inside b.dat's data and record the cut size in the index.
    const std::uint64_t cut = sizeOf(data()) - 2;
    std::filesystem::resize_file(data(), cut);
    std::string idx = readAll(index());
    // The recorded size has to match the shortened data file. Otherwise the whole index would be
    // taken as stale and rebuilt, and the check of its single entries would not be reached.
    writeAll(index(), idx.substr(0, idx.size() - 4) + bigEndian(static_cast<std::uint32_t>(cut)));
    LogCapture log("", 1 << LogLevel::Note);
    const auto store = open();
    // b.dat now ends two bytes past the end of the file. Only its entry is dropped, and a.dat is
    // still served from the same index.
    EXPECT_TRUE(log->contains("Invalid index node for b.dat"));
    EXPECT_FALSE(log->contains("Building Index"));
    EXPECT_EQ(contents(*store, "a.dat"), "alpha");
    EXPECT_EQ(contents(*store, "b.dat"), "<none>");
}

TEST_F(ContainerStore, ATruncatedRecordLosesThatRecordOnly)
{
    // Records start at 6; each is 4 + name + 28 + size bytes.
    const std::uint64_t first = 6, second = first + 4 + 5 + 28 + 100, third = second + 4 + 5 + 28 + 200;
    // With these sizes the records start at 6, 143 and 380, and the file ends at 717.
    const std::uint64_t end = third + 4 + 5 + 28 + 300;
    const std::vector<std::pair<const char*, std::uint64_t>> cuts = {
        {"inside the name length", third + 2},
        {"inside the name", third + 6},
        {"inside the header", third + 20},
        {"inside the data", end - 1},
    };
    containerTool({"write", base(), "little", "1", "a.dat:1:100:100:0", "b.dat:1:200:200:0", "c.dat:1:300:300:0"});
    const std::string whole = readAll(data());
    ASSERT_EQ(whole.size(), end);
    for (const auto& [where, cut] : cuts) {
        SCOPED_TRACE(where);
        // Removes the index left by the previous round, so that the store has to scan the data
        // file and come upon the cut.
        IFile::unlink(index());
        writeAll(data(), whole.substr(0, cut));
        LogCapture log("", 0x1FF, LogFormat::Category);
        const auto store = open();
        EXPECT_TRUE(log->contains(": Corruption detected in container " + base() + ". Truncating"));
        EXPECT_EQ(contents(*store, "a.dat"), testBytes(100));
        EXPECT_EQ(contents(*store, "b.dat"), testBytes(200));
        EXPECT_EQ(contents(*store, "c.dat"), "<none>");
        // Cut back to 380, the end of the last whole record, wherever inside the third record the
        // damage lies.
        EXPECT_EQ(sizeOf(data()), third);
        // The cut container takes new files where the damaged record stood.
        put(*store, "c.dat", 2, "again");
        // a.dat, b.dat and the new c.dat: the next record starts exactly where the good ones end,
        // so a later scan finds all three.
        EXPECT_EQ(linesStartingWith(dump(), "record").size(), 3u);
    }
}

// A damaged record header loses that record only: the scan goes on at the next record
// that passes every check, every other file keeps its bytes, the damaged span becomes
// a removed record that later scans pass over, and the data file keeps its length.
TEST_F(ContainerStore, ADamagedRecordLosesThatRecordOnly)
{
    constexpr int kFiles = 60;
    // Numbering from 100 makes every name 8 bytes long, which keeps the field offsets used below
    // the same in every record.
    auto name = [](int n) { return "f" + std::to_string(100 + n) + ".dat"; };
    // Each file has its own length, 10 to 187 bytes, so a file mistaken for its neighbour fails
    // the comparison.
    auto size = [](int n) { return static_cast<std::size_t>(10 + n * 3); };
    std::vector<std::string> records{"write", base(), "little", "1"};
    std::vector<std::size_t> starts;
    std::size_t at = 6;
    for (int n = 0; n < kFiles; ++n) {
        records.push_back(name(n) + ":1:" + std::to_string(size(n)) + ":" + std::to_string(size(n)) + ":0");
        starts.push_back(at);
        // Length word, name, header and data. Record 0 takes 4 + 8 + 28 + 10 = 50 bytes, so record
        // 1 starts at 56.
        at += 4 + name(n).size() + 28 + size(n);
    }
    containerTool(records);
    const std::string whole = readAll(data());
    ASSERT_EQ(whole.size(), at);

    // Offsets of the little-endian words from the record's start (names are 8 bytes);
    // the flipped bit makes each word impossible. A flipped revision would pass as
    // another revision, so it is not among them.
    const std::vector<std::pair<const char*, std::size_t>> fields = {
        {"name length", 0}, {"bytes written", 16}, {"size", 20},        {"capacity", 24},
        {"state", 28},      {"header offset", 32}, {"data offset", 36},
    };
    // Once the very first record, with no good one before it, and once a record in the middle,
    // which starts at 286.
    for (const int damaged : {0, 5}) {
        for (const auto& [field, offset] : fields) {
            SCOPED_TRACE("record " + std::to_string(damaged) + ", " + field);
            std::string bytes = whole;
            // Byte 3 of a little-endian word is its highest, so this flips bit 30: a size of 10
            // becomes 1073741834, far beyond the file.
            bytes[starts[damaged] + offset + 3] ^= 0x40;
            writeAll(data(), bytes);
            // Without an index the store has to scan the records, and only a scan meets the
            // damaged header.
            IFile::unlink(index());
            {
                LogCapture log("", 0x1FF, LogFormat::Category);
                const auto store = open();
                EXPECT_TRUE(log->contains("Corruption detected in container " + base() + " at " +
                                          std::to_string(starts[damaged])));
                int survived = 0;
                for (int n = 0; n < kFiles; ++n) {
                    const std::string found = contents(*store, name(n));
                    if (n == damaged) {
                        EXPECT_EQ(found, "<none>");
                    } else {
                        EXPECT_EQ(found, testBytes(size(n))) << name(n);
                        survived += found == testBytes(size(n));
                    }
                }
                EXPECT_EQ(survived, kFiles - 1);
            }
            // Unlike a record cut off at the end, damage in the middle must not shorten the file,
            // because good records follow it.
            EXPECT_EQ(sizeOf(data()), whole.size());
            // Scanned again, the damaged span is a removed record like any other.
            IFile::unlink(index());
            LogCapture log("", 0x1FF, LogFormat::Category);
            const auto again = open();
            // The first opening repaired the file itself and not just its own view of it, so a
            // second scan has nothing to report.
            EXPECT_FALSE(log->contains("Corruption detected"));
            EXPECT_EQ(contents(*again, name(damaged)), "<none>");
            EXPECT_EQ(contents(*again, name(kFiles - 1)), testBytes(size(kFiles - 1)));
        }
    }
}

TEST_F(ContainerStore, PartialFilesAndRemovedRecordsSurviveARebuild)
{
    // Each argument after the format number reads name:revision:size:bytes written:removed. So
    // p.dat has 20 of 50 bytes of revision 4 and all of revision 3, and old.dat has a partial
    // revision 2 that the complete revision 5 supersedes.
    containerTool({"write", base(), "little", "0", "p.dat:4:50:20:0", "gone.dat:1:10:10:1", "p.dat:3:10:10:0",
                   "old.dat:2:10:4:0", "old.dat:5:8:8:0"});
    const auto store = open();
    EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"p.dat"}));
    const auto partial = store->open(FileRef("p.dat", 4), StoreBackend::IncludePartial);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->bytesWritten(), 20u);
    EXPECT_EQ(bytesOf(*partial), testBytes(20));
    // A newer partial revision does not hide the older complete one, which is served until the
    // newer one is finished.
    EXPECT_EQ(contents(*store, "p.dat"), testBytes(10));
    EXPECT_EQ(contents(*store, "gone.dat"), "<none>");
    EXPECT_EQ(contents(*store, "old.dat"), testBytes(8));
    // total: every record; unused: the removed one and the superseded partial.
    EXPECT_EQ(store->total(), 50u + 10 + 10 + 10 + 8);
    // The superseded partial counts with its full reservation of 10 bytes, not with the 4 that
    // were written.
    EXPECT_EQ(store->unused(), 10u + 10);
    // The rest of the partial file arrives.
    const std::string rest = testBytes(50).substr(20);
    // Offset 20 is just where the stored bytes stop, so these 30 complete the 50, and revision 4
    // replaces revision 3.
    EXPECT_EQ(partial->FileSeekWrite(rest.data(), 30, 20), 30);
    EXPECT_EQ(contents(*store, "p.dat", 4), testBytes(50));
}

// A crash between writing a newer record and marking the older one removed leaves
// both standing. The rebuild marks the older ones removed, so that removing the
// newer file later does not bring an older revision back.
TEST_F(ContainerStore, ARebuildMarksSupersededRecordsRemoved)
{
    containerTool({"write", base(), "little", "1", "a.dat:1:10:10:0", "a.dat:2:12:12:0", "b.dat:3:20:4:0",
                   "b.dat:4:8:8:0"});
    {
        const auto store = open();
        EXPECT_EQ(contents(*store, "a.dat"), testBytes(12));
        EXPECT_EQ(contents(*store, "b.dat"), testBytes(8));
        EXPECT_TRUE(store->partialNames().empty());
        // The 10 bytes of a.dat's revision 1 and the 20 reserved for b.dat's partial revision 3.
        EXPECT_EQ(store->unused(), 10u + 20);
        EXPECT_TRUE(store->remove(FileRef("a.dat", 0)));
        EXPECT_TRUE(store->remove(FileRef("b.dat", 0)));
    }
    // The next opening must scan the records again, so the result depends on the removal marks in
    // the data file and not on what an index remembers.
    IFile::unlink(index());
    const auto store = open();
    EXPECT_EQ(contents(*store, "a.dat"), "<none>");
    EXPECT_EQ(contents(*store, "b.dat"), "<none>");
    EXPECT_TRUE(store->partialNames().empty());
    // Each of the four records is now marked removed, so no byte counts as used.
    EXPECT_EQ(store->unused(), store->total());
}

TEST_F(ContainerStore, FilesThatAreNotContainersAreRefused)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"text", "hello world, not a container"},
        {"one byte", "\xFF"},
        {"magic without version", std::string("\xFF\x67\x45\x23\x01", 5)},
        {"index magic", std::string("\xFF\x97\xBA\xDC\xFE\x01", 6)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeAll(data(), bytes);
        // The constructor reports the refusal by throwing, so no store object comes into being
        // that could write to the foreign file.
        const IException e = thrownBy([&] { open(); });
        EXPECT_EQ(e.code(), ASContainer::ErrorNotContainer);
        EXPECT_EQ(e.message(), "Not a valid container.");
        EXPECT_EQ(readAll(data()), bytes); // left as it was
    }
    // The magic is right but the format number is 2. The error code is the same as above, with a
    // message of its own, and again the file stays untouched.
    containerTool({"write", base(), "big", "2", "a.dat:1:4:4:0"});
    const std::string newer = readAll(data());
    const IException e = thrownBy([&] { open(); });
    EXPECT_EQ(e.code(), ASContainer::ErrorNotContainer);
    EXPECT_EQ(e.message(), "Invalid format");
    EXPECT_EQ(readAll(data()), newer);
}

TEST_F(ContainerStore, TheOtherByteOrderIsReadAndKept)
{
    // Revision 70000 and the size 70000 need more than 16 bits, so the words have to be converted
    // at their full width.
    containerTool({"write", base(), "big", "1", "big/one.dat:70000:300:300:0", "big/two.dat:2:70000:70000:0",
                   "big/part.dat:3:40:15:0", "big/gone.dat:1:5:5:1"});
    {
        const auto store = open();
        EXPECT_TRUE(store->foreignOrder());
        EXPECT_EQ(contents(*store, "big/one.dat", 70000), testBytes(300));
        EXPECT_EQ(contents(*store, "big/two.dat"), testBytes(70000));
        EXPECT_EQ(store->partialNames(), (std::vector<TWString>{"big\\part.dat"}));
        EXPECT_EQ(filesIn(*store, "big"), (std::vector<std::string>{"one.dat", "two.dat"}));
        // New records follow the file's order.
        put(*store, "big/new.dat", 66000, "new bytes");
        EXPECT_TRUE(store->remove(FileRef("big/one.dat", 0)));
    }
    // Dumped after closing, to see what was added to the file in its own order.
    const std::string text = dump();
    EXPECT_EQ(linesStartingWith(text, "data big 1").size(), 1u);
    EXPECT_EQ(linesStartingWith(text, "record big/new.dat 66000 9 9 9 0 ").size(), 1u) << text;
    // The removal mark is written into an existing big-endian record, so it too has to follow the
    // file's order to be read as 1.
    EXPECT_EQ(linesStartingWith(text, "record big/one.dat 70000 300 300 300 1 ").size(), 1u) << text;
    const auto store = open();
    EXPECT_EQ(contents(*store, "big/new.dat"), "new bytes");
    EXPECT_EQ(contents(*store, "big/one.dat"), "<none>");
    EXPECT_EQ(contents(*store, "big/two.dat"), testBytes(70000));
}

TEST_F(ContainerStore, TheStatisticsLineShowsTheUnusedShare)
{
    {
        const auto store = open();
        put(*store, "a.dat", 1, std::string(1024, 'a'));
        put(*store, "a.dat", 2, std::string(1024, 'b'));
        put(*store, "b.dat", 1, std::string(2048, 'c'));
    }
    LogCapture log("", 1 << LogLevel::Info);
    const auto store = open();
    // The replaced revision holds 1024 of 1024 + 1024 + 2048 = 4096 bytes, which is 25% of 4k.
    EXPECT_TRUE(log->contains(base() + " stats: 25% of 4k unused"));
}

// ---- Compaction

namespace {

// A configuration with one container store of that name and threshold.
std::unique_ptr<MemoryConfigFile> containerConfig(const TWString& name, const std::string& path, int threshold)
{
    // The store's name is the section its settings are kept under. A negative threshold leaves the
    // setting out, so the builder falls back on its default.
    auto config = std::make_unique<MemoryConfigFile>();
    config->setValue(name, "type", IVariant(TWString("container")));
    config->setValue(name, "path", IVariant(TWString(path)));
    if (threshold >= 0)
        config->setValue(name, "pruneThreshold", IVariant(threshold));
    return config;
}

} // namespace

TEST_F(ContainerStore, TheBuilderCompactsWhenTheUnusedShareReachesTheThreshold)
{
    {
        // Leaves 10001 + 10002 + 4 = 20007 unused bytes out of 30114, counting the 100 reserved
        // for the partial file. That is about 66%, over the threshold of 60 used below.
        const auto store = open();
        for (int revision = 1; revision <= 3; ++revision)
            put(*store, "TW\\big.dat", revision, testBytes(10000 + revision));
        put(*store, "TW\\sub\\keep.dat", 1, "keep");
        ASSERT_TRUE(store->create(FileRef("TW/partial.dat", 1, 100))); // partial files are not kept
        EXPECT_TRUE(store->remove(FileRef("TW\\sub\\keep.dat", 0)));
        put(*store, "TW\\sub\\keep.dat", 2, "kept");
    }
    const std::uint64_t before = sizeOf(data());
    registerLocalStoreBuilders();
    const StoreBuilder build = findStoreBuilder("container");
    ASSERT_TRUE(build);

    // 101 (the default) never compacts.
    EXPECT_TRUE(build("store", *containerConfig("store", base(), -1)));
    EXPECT_EQ(sizeOf(data()), before);

    const auto built = build("store", *containerConfig("store", base(), 60));
    ASSERT_TRUE(built);
    // The builder returns a general store, and the counters checked below belong to the container
    // class.
    auto* store = dynamic_cast<ASContainer*>(built.get());
    ASSERT_TRUE(store);
    EXPECT_LT(sizeOf(data()), before);
    EXPECT_EQ(store->unused(), 0u);
    // Only the newest revision of each complete file is copied: 10003 bytes of big.dat and the 4
    // of "kept".
    EXPECT_EQ(store->total(), 10003u + 4);
    EXPECT_EQ(contents(*store, "TW/big.dat", 3), testBytes(10003));
    EXPECT_EQ(contents(*store, "TW/sub/keep.dat", 2), "kept");
    EXPECT_TRUE(store->partialNames().empty());
    // The compaction works in a second pair with "_#_" in its name, and neither of its files may
    // be left over.
    EXPECT_FALSE(IFile::exists(base() + "_#_.twc"));
    EXPECT_FALSE(IFile::exists(base() + "_#_.twi"));
    EXPECT_TRUE(IFile::exists(index()));
    EXPECT_EQ(linesStartingWith(dump(), "record").size(), 2u);
}

TEST_F(ContainerStore, UpdateStoreDefaultsItsThresholdTo40)
{
    {
        const auto store = open();
        put(*store, "x.dat", 1, std::string(450, 'x'));
        // 450 of 1000 bytes are unused: enough for a threshold of 40, while the general default of
        // 101 would leave the store as it is.
        put(*store, "x.dat", 2, std::string(550, 'y')); // 45% unused
    }
    registerLocalStoreBuilders();
    auto config = containerConfig("updatefs", base(), -1);
    // No threshold is configured, so the store's name alone selects the lower default.
    const auto built = findStoreBuilder("container")("updatefs", *config);
    ASSERT_TRUE(built);
    EXPECT_EQ(dynamic_cast<ASContainer&>(*built).unused(), 0u);
    EXPECT_EQ(contents(dynamic_cast<ASContainer&>(*built), "x.dat"), std::string(550, 'y'));
}

TEST_F(ContainerStore, CompactionInvalidatesHandlesOfTheOldFile)
{
    const auto store = open();
    put(*store, "a.dat", 1, "first");
    // This handle keeps revision 1 readable after it is replaced, but the compaction drops that
    // revision's bytes altogether.
    const auto old = store->open(FileRef("a.dat", 0), StoreBackend::CompleteOnly);
    put(*store, "a.dat", 2, "second");
    EXPECT_EQ(bytesOf(*old), "first");
    store->compact();
    EXPECT_FALSE(old->valid());
    char buffer[8] = {};
    EXPECT_EQ(old->FileSeekRead(buffer, 5, 0), 0);
    // The old offset may now lie inside another file's data, so a write through the stale handle
    // has to do nothing. Both calls report this by returning 0 bytes.
    EXPECT_EQ(old->FileSeekWrite("zzzzz", 5, 0), 0);
    EXPECT_EQ(contents(*store, "a.dat"), "second");
    EXPECT_EQ(store->unused(), 0u);
}

TEST_F(ContainerStore, ABuilderRefusesAFileThatIsNotAContainer)
{
    writeAll(data(), "not a container at all");
    registerLocalStoreBuilders();
    LogCapture log("", 1 << LogLevel::Error);
    // The constructor's exception does not reach the caller here: the builder logs its message as
    // an error and returns no store.
    EXPECT_FALSE(findStoreBuilder("container")("store", *containerConfig("store", base(), -1)));
    EXPECT_TRUE(log->contains("Not a valid container."));
    EXPECT_EQ(readAll(data()), "not a container at all");
}

// ---- Threads

// Pieces of every awkward size, each read where the last one ended and across the
// page and piece boundaries, between two other records.
TEST_F(ContainerStore, PiecesOfAnySizeReadTheFileAsWritten)
{
    // The values repeat every 251 bytes and shift by one with each 4096-byte page, so a page taken
    // from the wrong place does not match. The odd length leaves a short last piece.
    std::string bytes(200'003, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) % 251);
    const auto store = open();
    // The neighbours are filled with one letter each, so a read that strays outside its record is
    // easy to see.
    put(*store, "before.dat", 1, std::string(5000, 'b'));
    put(*store, "lesson/sound.dat", 1, bytes);
    put(*store, "after.dat", 1, std::string(5000, 'a'));
    const auto handle = store->open(FileRef("lesson/sound.dat", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    for (std::int32_t piece : {1, 4095, 4096, 65537}) {
        SCOPED_TRACE(piece);
        std::string got(bytes.size(), '\0');
        std::uint32_t at = 0;
        while (at < bytes.size()) {
            const std::int32_t n = handle->FileSeekRead(got.data() + at, piece, at);
            // Each read must be full except the last: with pieces of 65537, three full ones reach
            // 196611 and the fourth returns the remaining 3392 bytes.
            ASSERT_EQ(n, static_cast<std::int32_t>(std::min<std::size_t>(piece, bytes.size() - at))) << at;
            at += static_cast<std::uint32_t>(n);
        }
        EXPECT_TRUE(got == bytes);
    }
    EXPECT_EQ(contents(*store, "after.dat"), std::string(5000, 'a'));
}

// Small reads that carry on where the last one ended come from blocks read ahead, for
// several files read in turn; reads elsewhere go to the file. Whatever is written
// meanwhile, each read gives the bytes as they are now.
TEST_F(ContainerStore, SmallReadsInTurnComeFromBlocksReadAhead)
{
    constexpr std::size_t kFiles = 6; // more than the blocks kept
    constexpr std::uint32_t kSize = 300'007;
    const auto store = open();
    std::vector<std::string> files;
    std::vector<CountedPointer<AssetFileHandle>> handles;
    for (std::size_t f = 0; f < kFiles; ++f) {
        // Each file its own bytes: a block served to the wrong file shows.
        files.push_back(testBytes(kSize + 13 * f).substr(13 * f));
        put(*store, "turns/f" + std::to_string(f), 1, files.back());
        handles.push_back(store->open(FileRef("turns/f" + std::to_string(f), 1), StoreBackend::CompleteOnly));
        ASSERT_TRUE(handles.back());
    }
    // The limits tell reading ahead from plain reading. With blocks of 65536, a file of 300007
    // bytes needs at most 300007 / 65536 + 2 = 6 reads, where pieces of 4096 read one by one would
    // need 74.
    const struct {
        std::int32_t piece;
        std::size_t together; // files read in turn
        std::uint64_t mostReads; // of the data file, for all of them
    } cases[] = {
        {4096, 1, kSize / 65536 + 2},
        {1000, 1, kSize / 65536 + 2},
        {4096, 3, 3 * (kSize / 65536 + 2)},
        {16384, 2, 2 * (kSize / 65536 + 2)},
        {16385, 1, kSize / 16385 + 1}, // large enough to go to the file each time
        {4096, kFiles, kFiles * (kSize / 4096 + 1)}, // more files than blocks: no promise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + " bytes, " + std::to_string(c.together) + " files");
        // The counter runs for the life of the store, so each case measures the difference.
        const std::uint64_t before = store->dataFileReads();
        std::vector<std::string> got(c.together, std::string(kSize, '\0'));
        for (std::uint32_t at = 0; at < kSize; at += static_cast<std::uint32_t>(c.piece))
            for (std::size_t f = 0; f < c.together; ++f) {
                // All files are read at one offset before any moves on. A single shared block
                // would be thrown away at every turn and the limit for several files missed.
                const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(c.piece, kSize - at));
                ASSERT_EQ(handles[f]->FileSeekRead(got[f].data() + at, n, at), n) << at;
            }
        for (std::size_t f = 0; f < c.together; ++f)
            EXPECT_TRUE(got[f] == files[f]) << f;
        EXPECT_LE(store->dataFileReads() - before, c.mostReads);
    }

    // A file of up to a block read from its start in small pieces: one read of the
    // data file, the first piece's included.
    for (const std::uint32_t size : {5000u, 65536u}) {
        SCOPED_TRACE(size);
        // Dropping the first byte shifts the pattern against the other files, so bytes left over
        // from one of them are noticed.
        const std::string bytes = testBytes(size + 1).substr(1);
        put(*store, "turns/whole" + std::to_string(size), 1, bytes);
        const auto whole = store->open(FileRef("turns/whole" + std::to_string(size), 1), StoreBackend::CompleteOnly);
        ASSERT_TRUE(whole);
        const std::uint64_t before = store->dataFileReads();
        std::string got(size, '\0');
        for (std::uint32_t at = 0; at < size; at += 4096) {
            const auto n = static_cast<std::int32_t>(std::min<std::uint32_t>(4096, size - at));
            ASSERT_EQ(whole->FileSeekRead(got.data() + at, n, at), n) << at;
        }
        EXPECT_TRUE(got == bytes);
        // 65536 bytes in pieces of 4096 are 16 requests, and the first of them must already bring
        // in the whole file.
        EXPECT_EQ(store->dataFileReads() - before, 1u);
    }

    // Backwards: every read goes to the file.
    const std::uint64_t before = store->dataFileReads();
    std::string piece(4096, '\0');
    // Stopping at 40960 keeps the unsigned offset from wrapping below zero. From 295911 downwards
    // this makes 63 reads, the number expected below.
    for (std::uint32_t at = kSize - 4096; at >= 4096 * 10; at -= 4096) {
        ASSERT_EQ(handles[0]->FileSeekRead(piece.data(), 4096, at), 4096);
        ASSERT_EQ(piece, files[0].substr(at, 4096)) << at;
    }
    EXPECT_EQ(store->dataFileReads() - before, (kSize - 4096 - 4096 * 10) / 4096 + 1);

    // A write into bytes read ahead: the next read has the new ones.
    ASSERT_EQ(handles[1]->FileSeekRead(piece.data(), 4096, 0), 4096);
    // Carries on where the first read ended, so that the bytes about to be overwritten are likely
    // to be held in a block already.
    ASSERT_EQ(handles[1]->FileSeekRead(piece.data(), 4096, 4096), 4096);
    const std::string fresh(5000, 'w');
    ASSERT_EQ(handles[1]->FileSeekWrite(fresh.data(), 5000, 6000), 5000);
    // Keeps the expected copy in step with the store. The write covers 6000 to 10999, so the first
    // read below, at 8192, meets both new and old bytes.
    files[1].replace(6000, 5000, fresh);
    for (std::uint32_t at = 8192; at < 20000; at += 4096) {
        ASSERT_EQ(handles[1]->FileSeekRead(piece.data(), 4096, at), 4096);
        EXPECT_EQ(piece, files[1].substr(at, 4096)) << at;
    }

    // A file being written, read as far as it goes while its pieces arrive.
    const std::string later = testBytes(200'000);
    const auto partial = store->create(FileRef("turns/partial", 1, static_cast<std::int32_t>(later.size())));
    ASSERT_TRUE(partial);
    std::string got;
    for (std::uint32_t written = 0; written < later.size(); written += 30'000) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(30'000, later.size() - written));
        ASSERT_EQ(partial->FileSeekWrite(later.data() + written, n, written), n);
        // Reads up to the end of what has arrived, then waits for the next piece. A block filled
        // before that piece was written must not supply its old bytes for the new range.
        while (got.size() < partial->bytesWritten()) {
            const std::int32_t r = partial->FileSeekRead(piece.data(), 4096, static_cast<std::uint32_t>(got.size()));
            ASSERT_GT(r, 0);
            got.append(piece.data(), static_cast<std::size_t>(r));
        }
    }
    EXPECT_TRUE(got == later);

    // Removed and compacted away: the old handles read nothing.
    EXPECT_TRUE(store->remove(FileRef("turns/f2", 1)));
    store->compact();
    // The handle was opened before the removal, and its bytes are gone from the compacted file, so
    // it must not return what a block may still hold.
    EXPECT_EQ(handles[2]->FileSeekRead(piece.data(), 4096, 0), 0);
    EXPECT_EQ(contents(*store, "turns/f3"), files[3]);
}

TEST_F(ContainerStore, WritersAndReadersShareTheStore)
{
    const auto store = open();
    constexpr int Writers = 4, Files = 30;
    // Counted atomically by all threads and checked once, after they have been joined.
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            for (int f = 0; f < Files; ++f) {
                // Each writer has names of its own, so no two threads create the same file and
                // every create must succeed.
                const TWString name = "w" + std::to_string(w) + "/f" + std::to_string(f);
                const std::string bytes = testBytes(1000 + 97 * f + w);
                const auto handle = store->create(FileRef(name, 1, static_cast<std::int32_t>(bytes.size())));
                if (!handle || !writePieces(*handle, bytes, 300))
                    ++failures;
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (writing) {
                for (int w = 0; w < Writers; ++w) {
                    const auto handle = store->open(FileRef("w" + std::to_string(w) + "/f0", 1),
                                                    StoreBackend::CompleteOnly);
                    // A missing handle is fine, as the file may not be finished yet. Once it can
                    // be opened as complete, though, all its bytes must be there.
                    if (handle && bytesOf(*handle) != testBytes(1000 + w))
                        ++failures;
                }
                // Flushes the store while the writers are still changing it, which sets writing
                // the index against their updates.
                store->flushCache(8);
            }
        });
    // The writers are the first four threads. The flag may be cleared only after they are joined,
    // so that readers run as long as writing goes on, and it must be cleared before the readers
    // are joined, or they would never end.
    for (int w = 0; w < Writers; ++w)
        threads[static_cast<std::size_t>(w)].join();
    writing = false;
    for (std::size_t t = Writers; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(failures, 0);
    for (int w = 0; w < Writers; ++w)
        for (int f = 0; f < Files; ++f)
            EXPECT_EQ(contents(*store, "w" + std::to_string(w) + "/f" + std::to_string(f)),
                      testBytes(1000 + 97 * f + w));
}

// ---- A data file the process may only read

TEST(ContainerStoreChild, DISABLED_ReadOnly)
{
    const std::string base = childSetting("TW_CHILD_BASE");
    ASSERT_FALSE(base.empty());
    // Root is not held back by file permissions, so the child gives up its rights before opening.
    // The group goes first, because after setuid it could no longer be changed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    // The parent has deleted the index, so the store has to build one in memory from a file it
    // cannot write.
    const auto store = makeCounted<ASContainer>(base);
    EXPECT_FALSE(store->isWriteable());
    EXPECT_TRUE(store->readOnly());
    EXPECT_FALSE(store->create(FileRef("new.dat", 1, 4)));
    const auto handle = store->open(FileRef("a.dat", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(bytesOf(*handle), "read me");
    // Neither a write to a complete file nor a removal may touch the data, and both report failure
    // by their results instead of throwing.
    EXPECT_EQ(handle->FileSeekWrite("x", 1, 0), 0);
    EXPECT_FALSE(store->remove(FileRef("a.dat", 0)));
}

TEST_F(ContainerStore, AReadOnlyDataFileIsServedButNotWritten)
{
    {
        const auto store = open();
        put(*store, "a.dat", 1, "read me");
    }
    IFile::unlink(index()); // the child has to rebuild it, and cannot write it back
    namespace fs = std::filesystem;
    // Lets the child into the folder after it has given up root, without letting it create files
    // there.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // No one has a write bit, not even the owner. Without root the child stays the owner and could
    // still create files in the folder, so the missing index at the end shows that a read-only
    // store does not write one.
    fs::permissions(data(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = readAll(data());
    ChildRun child("ContainerStoreChild.DISABLED_ReadOnly", {{"TW_CHILD_BASE", base()}});
    child.wait();
    EXPECT_TRUE(child.exitedWith(0));
    EXPECT_EQ(readAll(data()), before);
    EXPECT_FALSE(IFile::exists(index()));
}

// ---- Another user's pair in a folder with the sticky bit (a shared data folder)

TEST(ContainerStoreChild, DISABLED_CompactsAnotherUsersPair)
{
    const std::string base = childSetting("TW_CHILD_BASE");
    ASSERT_FALSE(base.empty());
    // There is no check for root here, since the parent skips its test without it. The group is
    // changed before the user, while that is still permitted.
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
    LogCapture log;
    const auto store = makeCounted<ASContainer>(base);
    ASSERT_TRUE(store->isWriteable());
    const std::uint32_t unused = store->unused();
    // There must be something to gain, or compact() could leave the store alone for another reason
    // than the folder.
    ASSERT_GT(unused, 0u);
    store->compact();
    EXPECT_EQ(store->unused(), unused);
    EXPECT_TRUE(log->contains("not compacted")) << testing::PrintToString(log->lines());
    // Being unable to replace the files is an expected state here, so it must be logged more
    // mildly than an error.
    for (const int level : log->levels())
        EXPECT_GT(level, LogLevel::Error) << testing::PrintToString(log->lines());
    // After the failed attempt the store still has to serve its files from the old pair.
    const auto handle = store->open(FileRef("x.dat", 0), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    EXPECT_EQ(bytesOf(*handle), std::string(550, 'y'));
}

// The pair cannot be replaced by another user there: it is used as it is, uncompacted, and
// left whole for a start of its maker's.
TEST_F(ContainerStore, AnotherUsersPairInAStickyFolderIsLeftUncompacted)
{
    // The files must belong to one user and the child run as another, and only root can switch
    // users that way.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to open the store as another user";
    {
        const auto store = open();
        put(*store, "x.dat", 1, std::string(450, 'x'));
        put(*store, "x.dat", 2, std::string(550, 'y'));
    }
    namespace fs = std::filesystem;
    // With the sticky bit everyone may create files in the folder, but only an owner may rename or
    // delete a file, so the final replacement is what fails.
    fs::permissions(m_dir, fs::perms::all | fs::perms::sticky_bit);
    // Everyone may write to the files themselves, so the child opens the store as writeable and
    // gets as far as trying to compact it.
    for (const std::string& file : {data(), index()})
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    const std::string before = readAll(data());
    // The inode shows whether a path still names the same file. Equal contents would not reveal a
    // replacement by an identical copy.
    const auto inode = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t dataInode = inode(data()), indexInode = inode(index());
    ChildRun child("ContainerStoreChild.DISABLED_CompactsAnotherUsersPair", {{"TW_CHILD_BASE", base()}});
    child.wait();
    EXPECT_TRUE(child.exitedWith(0));
    EXPECT_EQ(inode(data()), dataInode);
    EXPECT_EQ(inode(index()), indexInode);
    EXPECT_EQ(readAll(data()), before);
    // The child may delete its own unfinished copy in a sticky folder, and it must not leave it
    // behind.
    EXPECT_FALSE(IFile::exists(base() + "_#_.twc"));
}
