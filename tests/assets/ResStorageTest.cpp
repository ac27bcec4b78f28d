// Reading asset files by handle and by name: plain, partial and packed files.
#include "MemoryStore.h"
#include "Packed.h"

#include "assets/AssetError.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/RemoteStoreBase.h"
#include "assets/ResStorage.h"
#include "foundation/MemStorage.h"
#include "support/Python.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// Asks for size() bytes in one read from the current position and ignores the count that comes
// back. A short read therefore leaves zero bytes at the end of the result, where a comparison with
// the expected text shows them.
std::string readAllOf(Storage& s)
{
    std::string out(s.size(), '\0');
    // Reading a ResStorage of size 0 throws (see NothingToReadThrows4096), so an empty storage
    // must skip the read to come back as "".
    if (!out.empty())
        s.read(out.data(), out.size());
    return out;
}

// A remote store that has every file: a local-only search must pass it by.
class EveryFileRemote : public RemoteStoreBase {
public:
    explicit EveryFileRemote(const CountedPointer<LocalStore>& local) : RemoteStoreBase(local) {}
    void preLoad(AssetGroup&) override {}
    CountedPointer<AssetFileHandle> open(const FileRef&, OpenMode) override
    {
        // Counted so that a test can prove the store was never asked, which the bytes of the
        // opened file alone would not show.
        ++opens;
        return makeCounted<MemoryFileHandle>(99, 6, "remote");
    }
    bool publish(const PublishRecord&) override { return false; }
    std::int32_t runtimeVersion() override { return 0; }
    void setRuntimeVersion(std::int32_t) override {}
    void setAllowRuntimeVersionChange(bool) override {}
    bool allowRuntimeVersionChange() override { return false; }
    int opens = 0;
};

// A "default" search path of a remote store followed by a memory store, taken out
// again after the test.
class DefaultPath : public testing::Test {
protected:
    void SetUp() override
    {
        // The search path is static state that outlives a fixture, so anything registered under
        // this name must go first. The remote store is then added ahead of the local one: a search
        // in path order that did not skip it would stop there.
        AssetStore::unregisterPath(AssetStore::DefaultPath);
        remote = CountedPointer<EveryFileRemote>::adopt(new EveryFileRemote(local));
        AssetStore::addStoreToPath(remote, AssetStore::DefaultPath);
        AssetStore::addStoreToPath(local, AssetStore::DefaultPath);
    }
    void TearDown() override { AssetStore::unregisterPath(AssetStore::DefaultPath); }

    // Made with the fixture object, before SetUp() hands it to the remote store's constructor.
    // Each test gets a new fixture and so starts with an empty store.
    CountedPointer<MemoryStore> local = makeCounted<MemoryStore>();
    CountedPointer<EveryFileRemote> remote;
};

} // namespace

TEST(ResStorage, PartialFileGivesItsPresentBytesThenNothing)
{
    const std::string present = testBytes(40);
    // Declares 100 bytes but holds 40. size() reports the declared number, so it says nothing
    // about how much can be read yet.
    ResStorage s(makeCounted<MemoryFileHandle>(3, 100, present), false);
    EXPECT_EQ(s.size(), 100u);
    EXPECT_FALSE(s.unpacked());
    char buffer[100];
    EXPECT_EQ(s.read(buffer, 30), 30u);
    // 30 of the 40 present bytes are gone, so 30 more asked for gives 10: a short count, not an
    // exception.
    EXPECT_EQ(s.read(buffer + 30, 30), 10u);
    EXPECT_EQ(std::string(buffer, 40), present);
    EXPECT_EQ(s.position(), 40u);
    // At the end of the present bytes a plain file answers 0, although 60 declared bytes are still
    // missing. An unpacked file throws at its end instead.
    EXPECT_EQ(s.read(buffer, 1), 0u);
    EXPECT_EQ(s.read(buffer, 10), 0u);
}

TEST(ResStorage, NothingToReadThrows4096)
{
    const struct {
        const char* what;
        CountedPointer<AssetFileHandle> handle;
        bool writing;
    } cases[] = {
        {"no handle", nullptr, false},
        {"empty file", makeCounted<MemoryFileHandle>(1, 0), false},
        {"writing", makeCounted<MemoryFileHandle>(1, 4, "abcd"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResStorage s(c.handle, c.writing);
        // The "writing" case has four bytes in its handle and still reports 0: a storage made for
        // writing offers nothing to read.
        EXPECT_EQ(s.size(), 0u);
        char b;
        const IException e = thrownBy([&] { s.read(&b, 1); });
        EXPECT_EQ(e.code(), AssetError::ResStorageFailed);
        EXPECT_EQ(e.message(), "ResStorage::Read");
    }
}

TEST(ResStorage, WritesGoThroughTheHandleAtThePosition)
{
    auto handle = makeCounted<MemoryFileHandle>(1, 8);
    ResStorage s(handle, true);
    EXPECT_EQ(s.write("abcd", 4), 4u);
    // Starts at position 4, where the first write ended, so "efgh" fits and "ij" is dropped. The
    // returned count is the sole sign of the loss.
    EXPECT_EQ(s.write("efghij", 6), 4u); // the file holds 8 bytes
    EXPECT_EQ(s.position(), 8u);
    EXPECT_EQ(handle->bytes(), "abcdefgh");

    // Without a handle a write throws, where a full file gives a short count.
    ResStorage none(CountedPointer<AssetFileHandle>(), true);
    const IException e = thrownBy([&] { none.write("a", 1); });
    EXPECT_EQ(e.code(), AssetError::ResStorageFailed);
    EXPECT_EQ(e.message(), "ResStorage::Write");
}

TEST(ResStorage, SeekAnswersTrueOnlyWhereThePositionIs)
{
    ResStorage s(makeCounted<MemoryFileHandle>(1, 10, "0123456789"), false);
    char b[3];
    // Puts the position at 3 of 10. The refused seeks below aim at 0, 4 and 9; the accepted ones
    // all come to 3, the last as 10 - 7.
    s.read(b, 3);
    EXPECT_FALSE(s.canSeek());
    EXPECT_FALSE(s.seek(0, SeekOrigin::Begin));
    EXPECT_FALSE(s.seek(1, SeekOrigin::Current));
    EXPECT_FALSE(s.seek(-1, SeekOrigin::End));
    EXPECT_TRUE(s.seek(3, SeekOrigin::Begin));
    EXPECT_TRUE(s.seek(0, SeekOrigin::Current));
    EXPECT_TRUE(s.seek(-7, SeekOrigin::End));
    s.read(b, 3);
    EXPECT_EQ(std::string(b, 3), "345"); // the position never moved
}

TEST(ResStorage, PackedFileUnpacksWithTheHeadersRevisionWord)
{
    const std::string data = testBytes(1000);
    const std::string file = packed("REVW", 1000, gzipTool(data));
    auto handle = makeCounted<MemoryFileHandle>(7, file.size(), file);
    ResStorage unpacked(handle, false);
    EXPECT_TRUE(unpacked.unpacked());
    EXPECT_EQ(unpacked.handle(), nullptr); // released once unpacked
    EXPECT_EQ(handle->count(), 1);
    EXPECT_EQ(unpacked.size(), 1000u);
    std::string expected = data;
    // The header's revision word replaces bytes 8 to 11 of the unpacked data. Here those were 59,
    // 66, 73 and 80 by the formula in testBytes, so a word left out or put elsewhere fails the
    // comparison.
    expected.replace(8, 4, "REVW");
    EXPECT_EQ(readAllOf(unpacked), expected);
    char b;
    // Everything has been read by now, and one byte more throws rather than giving 0.
    EXPECT_EQ(thrownBy([&] { unpacked.read(&b, 1); }).code(), AssetError::ResStorageFailed);
}

TEST(ResStorage, ShortFileStartingWithCMP2IsPlain)
{
    // The header takes 16 bytes (4 + 4 + 4 + 4), so 15 bytes are one too few to be a packed file.
    // The second string needs its explicit length, as the literal would otherwise end at its first
    // zero byte.
    for (const std::string& bytes : {std::string("CMP2"), std::string("CMP2\0\0\0\0abcdefg", 15)}) {
        SCOPED_TRACE(bytes.size());
        ResStorage s(makeCounted<MemoryFileHandle>(1, bytes.size(), bytes), false);
        EXPECT_FALSE(s.unpacked());
        EXPECT_EQ(s.size(), bytes.size());
        EXPECT_EQ(readAllOf(s), bytes);
    }
}

TEST(ResStorage, DamagedPackedBodyFailsWith7170)
{
    const std::string body = gzipTool(testBytes(5000));
    std::string flipped = body;
    // A gzip header without a name is 10 bytes long, so bytes 20 to 59 lie in the compressed data
    // itself.
    for (std::size_t i = 20; i < 60; ++i)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    std::string badCrc = body;
    // The last 8 bytes of a gzip stream are the CRC and then the length, 4 bytes each. The sixth
    // from the end is in the CRC, so the data unpacks correctly and just the final check can
    // reject it.
    badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 1);
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"flipped", packed("REVW", 5000, flipped)},
        {"cut", packed("REVW", 5000, body.substr(0, body.size() / 2))},
        {"no body", packed("REVW", 5000, "")},
        {"not gzip", packed("REVW", 5000, testBytes(300))},
        {"bad crc", packed("REVW", 5000, badCrc)},
        {"partial file", packed("REVW", 5000, body.substr(0, 100))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("", 0x1FF, LogFormat::Class | LogFormat::Method);
        // The partial case declares the whole file but holds only its start.
        const std::uint32_t size = std::string(c.what) == "partial file" ? 16 + body.size() : c.file.size();
        const IException e = thrownBy([&] { ResStorage s(makeCounted<MemoryFileHandle>(1, size, c.file), false); });
        EXPECT_EQ(e.code(), AssetError::UnpackFailed);
        EXPECT_FALSE(e.message().empty());
        // Must be an ASSERT: the lines below index both entries. One failure is logged twice,
        // first by initialize and then by the constructor, with code 0x1c02, which is 7170.
        ASSERT_EQ(log->lines().size(), 2u);
        EXPECT_NE(log->lines()[0].find("From (ResStorage::initialize): CaughtIException: code(0x1c02)"),
                  std::string::npos)
            << log->lines()[0];
        EXPECT_NE(log->lines()[1].find("From (ResStorage::ResStorage): Caught IException: code(0x1c02)"),
                  std::string::npos)
            << log->lines()[1];
        EXPECT_EQ(log->levels()[1], LogLevel::Warning);
    }
}

TEST(ResStorage, DeclaredSizeBoundsTheUnpackedData)
{
    // 256 MiB of zeros packs into about 250 KiB; declared as 1 MiB it must fail
    // after the first chunk of the body, long before unpacking it all.
    const std::string body = gzipZeros(256u << 20);
    // Makes the bytesRead() bound below mean something: the body has to be far larger than the
    // 65568 bytes allowed there, or reading all of it would pass too.
    ASSERT_GT(body.size(), 200000u);
    const std::string file = packed("REVW", 1u << 20, body);
    auto handle = makeCounted<MemoryFileHandle>(1, file.size(), file);
    const IException e = thrownBy([&] { ResStorage s(handle, false); });
    EXPECT_EQ(e.code(), AssetError::UnpackFailed);
    EXPECT_NE(e.message().find("beyond its declared 1048576 bytes"), std::string::npos) << e.message();
    EXPECT_LT(handle->bytesRead(), 16u + 65536u + 16u);

    // One byte more than declared fails too; exactly the declared size does not.
    const std::string exact = gzipZeros(4096);
    EXPECT_EQ(thrownBy([&] {
                  ResStorage s(makeCounted<MemoryFileHandle>(1, 16 + exact.size(), packed("REVW", 4095, exact)), false);
              }).code(),
              AssetError::UnpackFailed);
    ResStorage s(makeCounted<MemoryFileHandle>(1, 16 + exact.size(), packed("REVW", 4096, exact)), false);
    EXPECT_EQ(s.size(), 4096u);
}

TEST(ResStorage, DeclaredSizeIsNotReservedUpFront)
{
    // A body smaller than it declares: the storage reports the declared size and
    // fails only when a read passes what really unpacked.
    const std::string file = packed("REVW", 0xFFFFFFF0u, gzipTool("0123456789ABCDEF"));
    ResStorage s(makeCounted<MemoryFileHandle>(1, file.size(), file), false);
    EXPECT_EQ(s.size(), 0xFFFFFFF0u);
    char b[16];
    // Only 16 bytes really unpacked, of almost 4 GiB declared. They come back with "89AB" replaced
    // by the revision word.
    EXPECT_EQ(s.read(b, 16), 16u);
    EXPECT_EQ(std::string(b, 16), "01234567REVWCDEF");
    EXPECT_EQ(thrownBy([&] { s.read(b, 1); }).code(), AssetError::ResStorageFailed);
}

TEST_F(DefaultPath, OpensByNameThroughTheLocalStoresOnly)
{
    local->put("TW\\lesson\\a.dat", 4, "local bytes");
    ResStorage s(FileRef("TW\\lesson\\a.dat", 2), false);
    // The remote store stands first in the path, so 0 opens means it was passed over and not
    // merely never reached.
    EXPECT_EQ(remote->opens, 0);
    // Version 2 was asked for and 4 is stored: a newer revision will do, and fileRef() then tells
    // what was found, with its size of 11 bytes.
    EXPECT_EQ(s.fileRef().version, 4);
    EXPECT_EQ(s.fileRef().size, 11);
    EXPECT_EQ(readAllOf(s), "local bytes");

    // A revision below the one asked for is not an answer.
    ResStorage old(FileRef("TW\\lesson\\a.dat", 5), false);
    EXPECT_EQ(old.handle(), nullptr);
}

TEST_F(DefaultPath, MissingFileFailsAtTheFirstReadNotBefore)
{
    // The constructor does not throw for a missing file. Code that must know before reading can
    // look at size() or at handle(), which is null when nothing was found.
    ResStorage s(FileRef("TW\\nowhere.dat", 1), false);
    EXPECT_EQ(s.size(), 0u);
    char b;
    const IException e = thrownBy([&] { s.read(&b, 1); });
    EXPECT_EQ(e.code(), AssetError::ResStorageFailed);
    EXPECT_EQ(e.message(), "ResStorage::Read");
}

TEST_F(DefaultPath, KeyAssetFileReadsPackedThroughAStore)
{
    MemStorage out(true);
    KeyAssetFile w(&out, 0x11223344, KeyAssetFile::AssetBag);
    w.addNodeRef(atom("Packed"), false, true);
    w.write();
    std::string envelope = out.buffer();
    // Unpacking writes the header's word over bytes 8 to 11, so the word is taken from the same
    // place in the envelope. Any other word would change the content the reader parses.
    local->put("TW\\bag.iab", 2, packed(envelope.substr(8, 4), envelope.size(), gzipTool(envelope)));

    ResStorage s(FileRef("TW\\bag.iab", 1), false);
    ASSERT_TRUE(s.unpacked());
    // The reader is given revision 0, so the 0x11223344 expected below has to come out of the
    // unpacked bytes.
    KeyAssetFile r(&s, 0, KeyAssetFile::AssetBag);
    EXPECT_EQ(r.revision(), 0x11223344u);
    ASSERT_EQ(r.nodeRefs().size(), 1u);
    EXPECT_EQ(r.nodeRefs()[0].name.text(), "Packed");
    EXPECT_EQ(r.nodeRefs()[0].flags, 5u);
}

TEST_F(DefaultPath, ConstructionFailureIsLoggedWithTheName)
{
    local->put("TW\\broken.iab", 2, packed("REVW", 100, "definitely not gzip"));
    LogCapture log("", 0x1FF, LogFormat::Method);
    EXPECT_EQ(thrownBy([&] { ResStorage s(FileRef("TW\\broken.iab", 1), false); }).code(), AssetError::UnpackFailed);
    ASSERT_EQ(log->lines().size(), 2u);
    // The second line is the constructor's. When the storage was opened by name, that line starts
    // its message with the file's name.
    EXPECT_NE(log->lines()[1].find("TW\\broken.iab: IException: code(0x1c02)"), std::string::npos) << log->lines()[1];
}
