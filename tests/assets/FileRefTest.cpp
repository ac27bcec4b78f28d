// File references stored as indexes into a key asset file's file-version table, and
// the replacement map they pass through.
#include "assets/AssetError.h"
#include "assets/FileReferenceReplacement.h"
#include "assets/KeyAssetFile.h"
#include "foundation/MemStorage.h"
#include "support/Python.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace TWTest;

namespace {

// Writes the table and then the node indexes; reads both back.
class FileTable : public testing::Test {
protected:
    // The replacement map is one instance for the whole process, so an entry left by one test
    // would redirect references in the next.
    void TearDown() override { FileReferenceReplacement::instance().clear(); }

    // The stored indexes of the references, as a reader would meet them after the table.
    std::string storedIndexes(KeyAssetFile& file, const std::vector<FileRef>& refs, bool remap = false)
    {
        // Writes indexes only, no names. A reference therefore has to be registered in `file`
        // first; one that is not comes out as the five-byte "no index" value.
        MemStorage out(true);
        for (const FileRef& ref : refs)
            ref.Write(file, out, remap);
        return out.buffer();
    }
};

} // namespace

TEST_F(FileTable, NoIndexReadsAsTheEmptyReference)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    // 0xFF announces a four-byte value and the next four bytes are 0xFFFFFFFF, the index that
    // stands for no file.
    MemStorage in(std::string("\xFF\xFF\xFF\xFF\xFF", 5), false);
    FileRef ref("old.pcm", 9, 33);
    ref.Read(file, in);
    EXPECT_EQ(ref.GetFileName(), "");
    EXPECT_EQ(ref.version, 1);
    EXPECT_EQ(ref.size, 33); // the size word is not stored
    EXPECT_EQ(FileRef().version, 1);
}

TEST_F(FileTable, EntriesReadWithVersionZeroAsOne)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    FileRef("zero.png", 0).registerIn(file);
    FileRef("five.png", 5).registerIn(file);
    // The lookup goes by name: version 1 of five.png still finds the entry registered with version
    // 5. Indexes follow the order of registering, so five.png is 1 and zero.png is 0.
    const std::string stored = storedIndexes(file, {FileRef("five.png", 1), FileRef("zero.png", 0)});
    EXPECT_EQ(hexOf(stored), "0100");
    MemStorage in(stored, false);
    FileRef a, b;
    a.Read(file, in);
    b.Read(file, in);
    // The version comes from the table entry, not from the reference that was written.
    EXPECT_EQ(a, FileRef("five.png", 5, 0));
    EXPECT_EQ(b, FileRef("zero.png", 1, 0));
}

TEST_F(FileTable, SameNameRegistersOnceWithTheLargerVersion)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    const FileRef v2("snd\\a.pcm", 2), v7("snd\\a.pcm", 7);
    EXPECT_TRUE(v2 < v7);
    EXPECT_FALSE(v7 < v2);
    // The larger version goes in first, so the later registering of version 2 must not lower the
    // entry.
    v7.registerIn(file);
    v2.registerIn(file);
    ASSERT_EQ(file.files().size(), 1u);
    EXPECT_EQ(file.files()[0].version, 7);
    // The length is given because the expected bytes start with two zeros, which would end a plain
    // C string.
    EXPECT_EQ(storedIndexes(file, {v2, v7, FileRef("unregistered", 1)}), std::string("\0\0\xFF\xFF\xFF\xFF\xFF", 7));
}

TEST_F(FileTable, IndexThatNamesNoEntryIsCorrupt)
{
    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    FileRef("a", 1).registerIn(file);
    // With one entry only index 0 is valid. The three values are 1, just past the end; 256 in the
    // two-byte form; and 0xFFFFFFFE, one below the value that means no file.
    for (const std::string& stored : {std::string("\x01", 1), std::string("\xFE\x00\x01", 3),
                                     std::string("\xFF\xFE\xFF\xFF\xFF", 5)}) {
        MemStorage in(stored, false);
        FileRef ref("kept", 3);
        const IException e = thrownBy([&] { ref.Read(file, in); });
        EXPECT_EQ(e.code(), AssetError::CorruptFile);
        // The index is checked before the reference is changed, so a failed read leaves the old
        // name.
        EXPECT_EQ(ref.name, "kept");
    }
}

TEST_F(FileTable, ReplacementsApplyToRegisteringAndWriting)
{
    auto& replacement = FileReferenceReplacement::instance();
    const FileRef original("img\\old.png", 4, 10);
    replacement.setReplacement(original, FileRef("img\\new.png", 8));

    MemStorage out(true);
    KeyAssetFile file(&out, 1, KeyAssetFile::Scene);
    original.registerIn(file, true);
    FileRef("img\\old.png", 5).registerIn(file, true); // another version: not in the map
    ASSERT_EQ(file.files().size(), 2u);
    // The entry takes the new name and the original's size 10, but version 1 rather than the 8
    // given in the map.
    EXPECT_EQ(file.files()[0], FileRef("img\\new.png", 1, 10));
    EXPECT_EQ(file.files()[1], FileRef("img\\old.png", 5, 0));
    // With remapping both writes give index 0, the new name. Without it the original's name finds
    // img\old.png at index 1, although that entry has version 5.
    EXPECT_EQ(hexOf(storedIndexes(file, {original, original}, true) + storedIndexes(file, {original})), "000001");

    FileRef out1;
    EXPECT_TRUE(replacement.replace(original, out1));
    EXPECT_EQ(out1.name, "img\\new.png");
    FileRefList remapped;
    // The result counts the replaced references, 2 of 3. Order and duplicates are kept, and x
    // passes through as it was.
    EXPECT_EQ(replacement.remapList({original, FileRef("x", 2, 3), original}, remapped, 1), 2);
    EXPECT_EQ(remapped, (FileRefList{FileRef("img\\new.png", 1, 10), FileRef("x", 2, 3), FileRef("img\\new.png", 1, 10)}));
}

TEST_F(FileTable, EmptyMapChangesNothing)
{
    FileRef out("before", 9, 9);
    // False means that nothing was replaced, yet `out` still receives the source reference, with
    // its version 3 untouched by the last argument.
    EXPECT_FALSE(FileReferenceReplacement::instance().replaceInto(FileRef("a", 3, 4), out, 0));
    EXPECT_EQ(out, FileRef("a", 3, 4));
}

TEST(FileRef, SharePath)
{
    FileRef::setShareRoot("/srv/share/");
    // The cache prefix is cut off and the rest is appended to the root with its separators
    // unchanged. The prefix matches in either case and with either separator.
    EXPECT_EQ(FileRef("TW\\CACHE\\lesson\\a.pcm", 1).getSharePath(), "/srv/share/lesson\\a.pcm");
    EXPECT_EQ(FileRef("", 1).getSharePath(), "");
    EXPECT_EQ(FileRef("tw/cache/lesson/a.pcm", 1).getSharePath(), "/srv/share/lesson/a.pcm");
    // Names the share must not serve: outside the cache folder, or leaving the share.
    for (const char* refused :
         {"short", "TW\\CACHE\\", "TW\\OTHER\\a.pcm", "XX\\CACHE\\a.pcm", "TW\\CACHE\\..\\..\\etc\\passwd",
          "TW\\CACHE\\lesson/../../x", "TW\\CACHE\\\\server\\x", "TW\\CACHE\\/etc/passwd", "TW\\CACHE\\C:\\x"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(FileRef(refused, 1).getSharePath(), "");
    }
    // The share root is static and would otherwise stay set for later tests.
    FileRef::setShareRoot("");
}
