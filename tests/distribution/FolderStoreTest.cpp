// A folder served where it lies answers as a file-system store given the same files at
// the same version: the same names, revisions (embedded in a key file, else the
// version), sizes and bytes, and nothing for a name outside the folder; it writes nothing.
#include "assets/ASFileSystem.h"
#include "distribution/StoreFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace TW;

namespace {

// A scene file: its signature, a format version, then the revision word it carries.
std::string keyFileWithRevision(std::uint32_t revision)
{
    // The header takes twelve bytes: signature, format version and revision, four each, with the
    // revision's high byte first, so 7 is written as 0, 0, 0, 7. The 500 filler bytes bring the
    // file to 512.
    std::string bytes = "SCEN";
    // The length is given because a string built from the bare literal would end at its first zero
    // byte and add nothing.
    bytes += std::string("\0\0\0\1", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((revision >> shift) & 0xFF);
    return bytes + std::string(500, 'k');
}

// Reads the file in one call from offset 0 and expects the full count back. An empty file is not
// read, so only its size of 0 matters.
std::string contentOf(AssetFileHandle& handle)
{
    std::string bytes(handle.size(), '\0');
    if (!bytes.empty()) {
        EXPECT_EQ(handle.FileSeekRead(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0),
                  static_cast<std::int32_t>(bytes.size()));
    }
    return bytes;
}

std::vector<std::string> folderListing(const std::string& dir)
{
    // Full paths at every depth, sorted because the iterator's order is unspecified, so that two
    // listings of an unchanged folder compare equal. Sizes and contents are not part of the
    // comparison.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FolderStore, AnswersAsAFileSystemStoreGivenTheSameFiles)
{
    TWTest::TempFolder source("tw-folder-src-");
    TWTest::TempFolder copy("tw-folder-copy-");
    TWTest::writeAll(source / "Main/a.irt", keyFileWithRevision(7));
    TWTest::writeAll(source / "Main/p.bin", std::string(70000, 'p'));
    TWTest::writeAll(source / "Main/Deep/e.txt", "");
    TWTest::writeAll(source / "top.txt", "top");
    const std::vector<std::string> before = folderListing(source.path());

    constexpr std::int32_t kVersion = 3;
    auto folder = makeCounted<FolderStore>(source.path(), kVersion);
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(folder->scan(skipped, error)) << error;
    EXPECT_TRUE(skipped.empty());
    auto files = makeCounted<ASFileSystem>(TWString(copy.path()), 1000);
    std::vector<std::string> failed;
    ASSERT_TRUE(putFolderIntoStore(*files, source.path(), kVersion, failed, error)) << error;

    struct Case {
        const char* name;
        std::int32_t askedVersion;
        bool held;
        std::uint32_t revision;
    };
    // a.irt carries revision 7, so version 3 does not count for it; p.bin and e.txt carry none and
    // take 3. Asking for 0 accepts the revision held, while another number must equal it. Names
    // are divided by backslashes, so Main/p.bin is not found, nor is the folder Main itself.
    const Case cases[] = {
        {"Main\\a.irt", 0, true, 7},      {"Main\\a.irt", 7, true, 7},    {"Main\\a.irt", 8, false, 0},
        {"Main\\p.bin", 3, true, 3},      {"Main\\p.bin", 4, false, 0},   {"Main/p.bin", 3, false, 0},
        {"Main\\Deep\\e.txt", 3, true, 3}, {"top.txt", -1, false, 0},      {"Main\\none", 0, false, 0},
        {"..\\..\\etc\\passwd", 0, false, 0}, {"/etc/passwd", 0, false, 0}, {"Main", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.askedVersion));
        const FileRef ref(c.name, c.askedVersion, 0);
        const auto served = folder->open(ref, StoreBackend::CompleteOnly);
        const auto stored = files->open(ref, StoreBackend::CompleteOnly);
        EXPECT_EQ(static_cast<bool>(served), c.held);
        EXPECT_EQ(static_cast<bool>(stored), c.held);
        // A refusal by both leaves nothing to compare. If only one refused, an expectation above
        // has already failed, and going on would use an empty handle.
        if (!served || !stored)
            continue;
        EXPECT_EQ(served->revision(), c.revision);
        EXPECT_EQ(stored->revision(), c.revision);
        EXPECT_EQ(served->size(), stored->size());
        EXPECT_TRUE(served->complete());
        EXPECT_EQ(contentOf(*served), contentOf(*stored));
        // Starts at version 0, so the revision checked below must have been filled in by stat.
        FileRef statted(c.name, 0, 0);
        EXPECT_TRUE(folder->stat(statted));
        EXPECT_EQ(statted.version, static_cast<std::int32_t>(c.revision));
    }
    std::vector<TWString> listed;
    EXPECT_TRUE(folder->files("Main", listed));
    // The listing holds the files directly in Main, without the folder's name: Deep and its e.txt
    // are left out.
    EXPECT_EQ(listed, (std::vector<TWString>{"a.irt", "p.bin"}));
    // Read-only: nothing is made, published or removed, and the folder is as it was.
    EXPECT_FALSE(folder->isWriteable());
    EXPECT_FALSE(folder->create(FileRef("Main\\new.bin", 3, 1)));
    const char byte = 'x';
    PublishRecord record{FileRef("Main\\p.bin", 4, 1), 0, 0, &byte, 1};
    EXPECT_FALSE(folder->publish(record));
    EXPECT_FALSE(folder->remove(FileRef("Main\\p.bin", 3, 0)));
    EXPECT_EQ(folderListing(source.path()), before);
}
