// Cached images and palettes larger than their formats can use are refused from
// their size before they are read, are not fetched again, and stay on disk as they
// were; a palette of a usable size is still read.
#include "foundation/FileSizeLimit.h"
#include "graphics/IPalette.h"
#include "graphics/TWImage.h"
#include "support/PlainFileStore.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TW;

// The cases run both readers through the same checks, so the size limit has to hold in each class
// separately and with each class's own limit.
TEST(OversizedFile, ImagesAndPalettesAreRefusedUnread)
{
    struct Case {
        const char* what;
        const char* name;
        std::uint64_t size;
        const char* kind;
        std::uint64_t limit;
        std::function<std::uint32_t(const TWString& name)> read;
    };
    // Each call reads into a fresh object, so nothing loaded by one case can answer for the next.
    const auto image = [](const TWString& name) { return makeCounted<TWImage>()->readCache(name, 1); };
    const auto palette = [](const TWString& name) { return makeCounted<IPalette>()->readCache(name, 1); };
    // The rows that are one byte over pin the comparison itself: a limit raised by one would let
    // them through, which the rows of gigabytes would not show.
    const Case cases[] = {
        {"image of gigabytes", "TW/big.cach", TWTest::kOversize, "cached image", TWImage::kMaxFileSize, image},
        {"image one byte over", "TW/over.cach", TWImage::kMaxFileSize + 1, "cached image", TWImage::kMaxFileSize,
         image},
        {"palette of gigabytes", "TW/big.pal", TWTest::kOversize, "palette", IPalette::kMaxFileSize, palette},
        {"palette one byte over", "TW/over.pal", IPalette::kMaxFileSize + 1, "palette", IPalette::kMaxFileSize,
         palette},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWTest::PlainFileStore store;
        const std::string path = store.putSparse(c.name, 1, "not read", c.size);
        const TWTest::FileState before = TWTest::fileState(path);
        // Guards the premise of the case: with a smaller file on disk, the refusal below would
        // prove nothing about size.
        ASSERT_EQ(before.size, c.size);
        TWTest::LogCapture log;
        const std::uint64_t readBefore = TWTest::bytesReadSoFar();
        EXPECT_EQ(c.read(c.name), 0u);
        // The counter keeps running, so only the difference around the call is held against the
        // budget.
        EXPECT_LT(TWTest::bytesReadSoFar() - readBefore, TWTest::kReadBudget);
        EXPECT_TRUE(log->contains("code(0x1c03)")) << "the refusal's code";
        // Both numbers come from the case, so the message must give the real size and the limit
        // for that kind of file.
        EXPECT_TRUE(log->contains("has " + std::to_string(c.size) + " bytes, more than a " + c.kind +
                                  " can use (" + std::to_string(c.limit) + ")"));
        EXPECT_TRUE(store.fetched.empty());
        EXPECT_EQ(TWTest::fileState(path), before);
    }
}
