// A configuration file larger than any configuration is refused from its size
// before it is read, and never written over; one a little smaller is read.
#include "foundation/ConfigFile.h"
#include "support/OversizedFiles.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;

// Three sizes go through one scenario, so the accepted file proves that the refusals come from the
// size alone and not from how the file was made.
TEST(OversizedFile, ConfigurationFileIsRefusedUnreadAndKept)
{
    struct Case {
        const char* what;
        std::uint64_t size;
        bool refused;
    };
    const Case cases[] = {
        {"inside the limit", ConfigFile::MaxFileSize, false},
        {"one byte over", ConfigFile::MaxFileSize + 1, true},
        {"gigabytes", TWTest::kOversize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWTest::TempFolder dir("tw-bigini-");
        const std::string path = dir / "TW.Ini";
        // The text is written before the file is enlarged, because the accepted case must still
        // find "yes" in it.
        TWTest::writeAll(path, "[General]\nkept = yes\n");
        TWTest::makeSparse(path, c.size);
        const TWTest::FileState before = TWTest::fileState(path);
        ASSERT_EQ(before.size, c.size);
        TWTest::LogCapture log;
        const std::uint64_t readBefore = TWTest::bytesReadSoFar();
        {
            // The inner scope destroys config before the file is compared again, so a write made
            // by its destructor would be noticed too.
            ConfigFile config(path, 1);
            // The default "no" differs from the stored "yes", which tells a refused file from one
            // that was parsed.
            EXPECT_EQ(config.getValue("General", "kept", "no").toString(), c.refused ? "no" : "yes");
            if (c.refused) {
                // The budget applies to the difference of the two counters, so bytes read earlier
                // in the process do not count.
                EXPECT_LT(TWTest::bytesReadSoFar() - readBefore, TWTest::kReadBudget);
                EXPECT_TRUE(log->contains("Cannot read " + path + ": IException: code(0x1c03), message: '" + path +
                                          " has " + std::to_string(c.size) +
                                          " bytes, more than a configuration file can use (" +
                                          std::to_string(ConfigFile::MaxFileSize) + ")'"));
                // A setting changed afterwards is not written over the file.
                config.setValue("General", "changed", "now");
                (void)config.save();
            }
        }
        if (c.refused) {
            EXPECT_EQ(TWTest::fileState(path), before);
        }
    }
}
