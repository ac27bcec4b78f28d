// The tee store (primary answers, secondaries compared and disagreements logged)
// and the partition store (files spread over inner stores by a hash of the name),
// over stores that keep their files in memory.
#include "MemoryStore.h"

#include "assets/ASPartition.h"
#include "assets/ASTee.h"
#include "assets/NameHash.h"
#include "foundation/MemStorage.h"
#include "foundation/MurmurHash3.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace TW;
using namespace TWTest;

namespace {

// The order of the addStore calls decides the roles: the store added first answers, the one added
// second is only compared with it. The test keeps its own pointers to both, so it can change or
// inspect one side without going through the tee.
struct Tee {
    CountedPointer<MemoryStore> primary = makeCounted<MemoryStore>();
    CountedPointer<MemoryStore> secondary = makeCounted<MemoryStore>();
    CountedPointer<ASTee> tee = makeCounted<ASTee>();
    Tee()
    {
        tee->addStore(primary);
        tee->addStore(secondary);
    }
};

// "<op> primary = <ms> millsec vs secondary = <ms> millsec." with two numbers.
bool isTimingLine(const std::string& line, const std::string& op)
{
    // The two times differ from run to run, so the fixed text is compared exactly and the numbers
    // only have to parse. Both ends are tested first, which rules out lines of other operations
    // before any number is read.
    const std::string head = "AssetFileHandleTee: " + op + " primary = ";
    const std::string middle = " millsec vs secondary = ";
    const std::string tail = " millsec.\n";
    if (!line.starts_with(head) || !line.ends_with(tail))
        return false;
    // strtod leaves end at the first character it did not use, so end == p means there was no
    // number at all. In "0.5 millsec vs secondary = 0.7 millsec." the first parse stops before "
    // millsec vs", and the second starts just after the equals sign and its space.
    const char* p = line.c_str() + head.size();
    char* end = nullptr;
    std::strtod(p, &end);
    if (end == p || std::string(end).compare(0, middle.size(), middle) != 0)
        return false;
    p = end + middle.size();
    std::strtod(p, &end);
    return end != p && std::string(end) == tail;
}

std::vector<std::string> linesWith(const CapturingLogger& log, const std::string& text)
{
    // Order and repeats are kept, so comparing the result with a whole vector also checks how
    // often a line was logged. The lines are copies and stay usable after the log is cleared.
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace

TEST(TeeStore, PrimaryAnswersAndDisagreementsAreLogged)
{
    Tee t;
    // Only the primary holds the file, so its remove succeeds while the secondary's fails. The tee
    // must return the primary's true and report the difference in a second line, also at Debug
    // level. The reference carries version 0 and still removes the file stored as version 3.
    t.primary->put("TW\\a.dat", 3, "primary");
    LogCapture log("", 0x1FF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    EXPECT_TRUE(t.tee->remove(FileRef("TW\\a.dat", 0)));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"ASTee: From (B::remove): remove\n",
                                                      "ASTee: From (B::): remove failed!\n"}));
    EXPECT_EQ(log->levels(), (std::vector<int>{LogLevel::Debug, LogLevel::Debug}));
    EXPECT_FALSE(t.primary->has("TW\\a.dat"));

    // The log is emptied before each step, so every "failed!" list below belongs to a single tee
    // call.
    log->clear();
    t.secondary->setEnabled(false);
    EXPECT_TRUE(t.tee->enabled());
    EXPECT_EQ(linesWith(*log, "failed!"), (std::vector<std::string>{"ASTee: From (B::): enabled failed!\n"}));

    log->clear();
    t.primary->put("TW\\f\\one.dat", 1, "1");
    std::vector<TWString> names;
    EXPECT_TRUE(t.tee->files("TW\\f", names));
    EXPECT_EQ(names, (std::vector<TWString>{"one.dat"}));
    EXPECT_EQ(linesWith(*log, "failed!"), (std::vector<std::string>{"ASTee: From (B::): files failed!\n"}));

    log->clear();
    // The setter reaches both stores. The secondary is then moved to 5 behind the tee's back, so
    // the getter has two different answers to compare: it returns the primary's 4 and logs the
    // disagreement.
    t.tee->publishingIncrement(4);
    EXPECT_EQ(t.secondary->publishingIncrement(), 4);
    t.secondary->publishingIncrement(5);
    EXPECT_EQ(t.tee->publishingIncrement(), 4);
    EXPECT_EQ(linesWith(*log, "failed!"),
              (std::vector<std::string>{"ASTee: From (B::): publishingIncrement failed!\n"}));

    log->clear();
    // The reference asks for version 9 and comes back holding 1, since stat writes the version it
    // found into its argument. The secondary lacks this file, yet the one "B::" line is the call
    // itself: a stat that differs is not reported.
    FileRef ref("TW\\f\\one.dat", 9);
    EXPECT_TRUE(t.tee->stat(ref));
    EXPECT_EQ(ref.version, 1);
    EXPECT_EQ(linesWith(*log, "B::"), (std::vector<std::string>{"ASTee: From (B::dir): dir\n"}));
    EXPECT_TRUE(t.tee->isLocalStore());
    EXPECT_FALSE(t.tee->isContainerStore() || t.tee->isSQLiteStore() || t.tee->isFileStore());
    EXPECT_TRUE(t.tee->isWriteable());
}

TEST(TeeStore, HandlesOfEveryStoreThatHasTheFile)
{
    Tee t;
    // The tee handle collects just the handles that could be opened, here one, and answers from it
    // even though it came from the secondary. Version 1 is asked for and revision 6 is delivered,
    // with the 15 bytes of the text.
    t.secondary->put("TW\\only.dat", 6, "secondary-bytes");
    auto handle = t.tee->open(FileRef("TW\\only.dat", 1), StoreBackend::CompleteOnly);
    ASSERT_TRUE(handle);
    auto* tee = dynamic_cast<AssetFileHandleTee*>(handle.get());
    ASSERT_NE(tee, nullptr);
    EXPECT_EQ(tee->handleCount(), 1u);
    EXPECT_EQ(handle->revision(), 6u);
    EXPECT_EQ(handle->size(), 15u);
    EXPECT_FALSE(t.tee->open(FileRef("TW\\none.dat", 1), StoreBackend::IncludePartial));

    // Written through both, read from the primary, each timed.
    auto created = t.tee->create(FileRef("TW\\both.dat", 2, 10));
    ASSERT_TRUE(created);
    EXPECT_EQ(dynamic_cast<AssetFileHandleTee*>(created.get())->name(), "TW\\both.dat");
    LogCapture log("", 0x1FF, LogFormat::Category);
    EXPECT_EQ(created->FileSeekWrite("0123456789", 10, 0), 10);
    EXPECT_EQ(t.primary->contents("TW\\both.dat"), "0123456789");
    EXPECT_EQ(t.secondary->contents("TW\\both.dat"), "0123456789");
    // The secondary's copy becomes "XXXX456789" so the two differ. Six bytes from offset 2 are
    // "234567" in the primary and "XX4567" in the secondary, which shows whose bytes reach the
    // caller.
    t.secondary->handleOf("TW\\both.dat")->FileSeekWrite("XXXX", 4, 0);
    char buffer[6] = {};
    EXPECT_EQ(created->FileSeekRead(buffer, 6, 2), 6);
    EXPECT_EQ(std::string(buffer, 6), "234567");

    const auto timings = linesWith(*log, "primary = ");
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_TRUE(isTimingLine(timings[0], "FileSeekWrite")) << timings[0];
    EXPECT_TRUE(isTimingLine(timings[1], "FileSeekRead")) << timings[1];
    EXPECT_EQ(linesWith(*log, "AssetFileHandleTee: FileSeekRead\n").size(), 1u);

    // A secondary that cannot serve the read does not disturb the answer.
    t.secondary->remove(FileRef("TW\\both.dat", 0));
    EXPECT_EQ(created->FileSeekRead(buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST(TeeStore, StreamsThroughThePrimary)
{
    AssetFileHandleTee tee;
    EXPECT_EQ(tee.revision(), 0u);
    EXPECT_EQ(tee.size(), 0u);
    EXPECT_EQ(tee.bytesWritten(), 0u);
    auto first = makeCounted<MemoryFileHandle>(1, 1);
    auto second = makeCounted<MemoryFileHandle>(2, 2);
    tee.addHandle(first);
    // An empty pointer is ignored, not counted, so a caller may pass on the result of a failed
    // open unchecked.
    tee.addHandle(CountedPointer<AssetFileHandle>());
    tee.addHandle(second);
    EXPECT_EQ(tee.handleCount(), 2u);

    // The handle's record is three numbers: 9 comes back as the revision and 5 as the size. Both
    // handles must be filled from one record. If the second handle read further on in the stream,
    // it would swallow the 77 that belongs to whatever follows.
    MemStorage in(true);
    in.writeCompactUInt(9);
    in.writeCompactUInt(3);
    in.writeCompactUInt(5);
    in.writeCompactUInt(77); // what follows the handle's fields
    MemStorage reading(in.buffer(), false);
    tee.streamIn(reading);
    EXPECT_EQ(reading.readCompactUInt(), 77u);
    for (const auto& h : {first, second}) {
        EXPECT_EQ(h->revision(), 9u);
        EXPECT_EQ(h->size(), 5u);
    }
    MemStorage out(true);
    tee.streamOut(out);
    // Each of these small numbers takes one byte, so the first three bytes are the record without
    // the 77. Two handles still write one record.
    EXPECT_EQ(out.buffer(), in.buffer().substr(0, 3));
}

TEST(TeeStore, EmptyTeeAndSecondaryWork)
{
    // With no stores there is nobody to ask, and each call falls back to a fixed answer. These are
    // not uniform: publish reports success, while remove, done and files report failure and open
    // and create give no handle.
    auto empty = makeCounted<ASTee>();
    EXPECT_TRUE(empty->enabled());
    EXPECT_TRUE(empty->isLocalStore());
    EXPECT_TRUE(empty->isFileStore());
    EXPECT_FALSE(empty->isWriteable());
    EXPECT_TRUE(empty->publish(PublishRecord{FileRef("a", 1, 1), 0, 0, "a", 1}));
    EXPECT_FALSE(empty->remove(FileRef("a", 1)));
    EXPECT_FALSE(empty->done(FileRef("a", 1)));
    std::vector<TWString> names;
    EXPECT_FALSE(empty->files("", names));
    EXPECT_EQ(empty->publishingIncrement(), 0);
    EXPECT_FALSE(empty->open(FileRef("a", 1), StoreBackend::IncludePartial));
    EXPECT_FALSE(empty->create(FileRef("a", 1, 1)));

    // The secondary pre-loads a group of its own: the caller's list is the primary's business.
    Tee t;
    // Each store holds a file the other lacks. The primary takes y.dat off the caller's list;
    // x.dat has to stay on it, although the secondary has that file.
    t.secondary->put("x.dat", 1, "x");
    t.primary->put("y.dat", 1, "y");
    TestAssetGroup group;
    group.addFiles({FileRef("x.dat", 1), FileRef("y.dat", 1)});
    t.tee->preLoad(group);
    ASSERT_EQ(group.files().size(), 1u);
    EXPECT_EQ(group.files().front().name, "x.dat");

    // Publishing reaches both; flushes and requests reach every store.
    EXPECT_TRUE(t.tee->publish(PublishRecord{FileRef("p.dat", 1, 2), 0, 0, "pp", 2}));
    EXPECT_EQ(t.primary->contents("p.dat"), "pp");
    EXPECT_EQ(t.secondary->contents("p.dat"), "pp");
    t.tee->flushCache(1);
    EXPECT_EQ(t.primary->flushes() + t.secondary->flushes(), 2);
}

TEST(NameHash, SeparatorsAgreeAndPartitionsCover)
{
    const MurmurNameHash hash(4);
    std::set<std::int32_t> numbers;
    hash.partitions(numbers);
    EXPECT_EQ(numbers, (std::set<std::int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(hash.isValid(3));
    EXPECT_FALSE(hash.isValid(4) || hash.isValid(-1));
    EXPECT_EQ(hash.hash("TW\\classes\\x.twcls"), hash.hash("TW/classes/x.twcls"));
    // The hash is taken over the backslash form with seed 0, so a name written with forward
    // slashes is converted first. Changing the form or the seed would send names to other
    // partitions than the ones their files were stored in.
    const std::string backslashed = "TW\\classes\\x.twcls";
    EXPECT_EQ(MurmurNameHash::nameHash("TW/classes/x.twcls"),
              murmurHash3_x86_32(backslashed.data(), backslashed.size(), 0));
    std::set<std::int32_t> hit;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t n = hash.hash("file" + std::to_string(i));
        EXPECT_TRUE(hash.isValid(n));
        hit.insert(n);
    }
    EXPECT_EQ(hit, numbers);

    const MurmurNameHash none(0);
    // The set still holds 0 to 3 from above, so this also shows that partitions replaces the
    // contents and does not add to them. With no partitions, hash still returns 0, a number that
    // isValid rejects.
    none.partitions(numbers);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(none.hash("x"), 0);
    EXPECT_FALSE(none.isValid(0));
}

TEST(PartitionStore, SpreadsByNameAndFindsAgain)
{
    auto hash = makeCounted<MurmurNameHash>(4);
    auto partition = makeCounted<ASPartition>(hash);
    std::vector<CountedPointer<MemoryStore>> stores;
    // All four stores go into the vector so that its index equals the partition number, but number
    // 2 is never added to the partition store. Names that hash to 2 therefore have nowhere to go.
    for (int n = 0; n < 4; ++n) {
        stores.push_back(makeCounted<MemoryStore>());
        if (n != 2) // partition 2 was not built
            partition->add(n, stores.back());
    }
    int published = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "TW\\p\\f" + std::to_string(i) + ".dat";
        const std::int32_t n = hash->hash(name);
        const bool ok = partition->publish(PublishRecord{FileRef(name, 1, 3), 0, 0, "abc", 3});
        EXPECT_EQ(ok, n != 2) << name;
        if (!ok) {
            // For a name whose partition is absent, open and create give no handle and remove
            // fails, but done answers true.
            EXPECT_FALSE(partition->open(FileRef(name, 1), StoreBackend::IncludePartial));
            EXPECT_FALSE(partition->create(FileRef(name, 1, 3)));
            EXPECT_TRUE(partition->done(FileRef(name, 1)));
            EXPECT_FALSE(partition->remove(FileRef(name, 1)));
            continue;
        }
        ++published;
        EXPECT_EQ(stores[n]->contents(name), "abc");
        for (int other = 0; other < 4; ++other) {
            if (other != n) {
                EXPECT_FALSE(stores[other]->has(name));
            }
        }
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // The memory stores file names as given: the partition is what the forms share.
        EXPECT_EQ(partition->storeFor(FileRef(slashed, 1)).get(), stores[n].get());
    }
    EXPECT_GT(published, 0);
    EXPECT_EQ(partition->partitionCount(), 3u);

    // Every partition appends; the answer is true only when each one had files.
    std::vector<TWString> names;
    // How 40 names spread depends on the hash, so the expected answer is worked out from the
    // stores and not written down. Store 2 is left out because the partition does not know it.
    const bool everyOne = stores[0]->fileCount() && stores[1]->fileCount() && stores[3]->fileCount();
    EXPECT_EQ(partition->files("TW\\p", names), everyOne);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(published));
    names.clear();
    EXPECT_FALSE(partition->files("TW\\elsewhere", names));
    EXPECT_TRUE(partition->isWriteable());
    EXPECT_TRUE(partition->isLocalStore() && partition->enabled());
    EXPECT_FALSE(partition->isSQLiteStore() || partition->isContainerStore() || partition->isFileStore());

    TestAssetGroup group;
    group.addFiles({FileRef("TW\\p\\f0.dat", 1), FileRef("TW\\p\\f1.dat", 1), FileRef("TW\\p\\f2.dat", 1)});
    partition->preLoad(group);
    // Files found in partitions 0, 1 and 3 are taken off the list, so whatever remains must hash
    // to the absent partition 2.
    for (const FileRef& left : group.files())
        EXPECT_EQ(hash->hash(left.name), 2) << left.name;
}
