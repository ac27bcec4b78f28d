// Copies of files, as the program's start moves its settings and log into the data folder.
#include "platform/FileSystem.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace TW;

unsigned modeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// A new copy takes the source's bits as the umask leaves them, never more open; a file
// written over keeps its own mode.
TEST(FileSystem, ACopyTakesTheModeTheUmaskLeaves)
{
    TWTest::TempFolder folder("tw-copy-");
    struct Row {
        unsigned mask;
        unsigned source;
        unsigned copy;
    };
    const Row rows[] = {
        {077, 0644, 0600}, {077, 0755, 0700}, {077, 0600, 0600}, {022, 0644, 0644},
        {022, 0755, 0755}, {022, 0600, 0600}, {022, 0666, 0644},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("umask " + std::to_string(row.mask) + ", source " + std::to_string(row.source));
        const std::string source = folder / "source";
        const std::string copy = folder / "copy";
        const std::string kept = folder / "kept";
        std::ofstream(source) << "bytes";
        ASSERT_EQ(::chmod(source.c_str(), row.source), 0);
        std::ofstream(kept) << "old";
        ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
        const mode_t before = ::umask(row.mask);
        const bool copied = Platform::copyFile(source, copy, true);
        const bool overwritten = Platform::copyFile(source, kept, false);
        ::umask(before);
        ASSERT_TRUE(copied);
        ASSERT_TRUE(overwritten);
        EXPECT_EQ(modeOf(copy), row.copy);
        EXPECT_EQ(modeOf(kept), 0600u);
        std::remove(source.c_str());
        std::remove(copy.c_str());
        std::remove(kept.c_str());
    }
}

} // namespace
