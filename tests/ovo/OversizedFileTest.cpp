// A class file larger than any class is refused from its size before it is read,
// is not fetched again, and stays on disk as it was; one just inside the limit is
// read (and, being no class, fails as corrupt and is fetched again).
#include "OvoFixtures.h"
#include "support/PlainFileStore.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(OversizedFile, ClassFileIsRefusedUnreadAndNotFetchedAgain)
{
    struct Case {
        const char* what;
        std::uint64_t size;
        bool refused;
    };
    const Case cases[] = {
        {"at the limit", JClassLoader::MaxFileSize, false},
        {"one byte over", JClassLoader::MaxFileSize + 1, true},
        {"gigabytes", TWTest::kOversize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWTest::PlainFileStore store;
        const NameAtom name = NameAtomTable::intern("Big");
        const std::string path = store.putSparse(JClassLoader::fileNameOf(name), 1, "no class", c.size);
        const TWTest::FileState before = TWTest::fileState(path);
        ASSERT_EQ(before.size, c.size);
        TWTest::LogCapture log;
        JClassLoader loader;
        const std::uint64_t readBefore = TWTest::bytesReadSoFar();
        EXPECT_FALSE(loader.LoadClassFile(name, {}));
        EXPECT_FALSE(loader.find(name));
        const std::string refusal = "has " + std::to_string(c.size) + " bytes, more than a class file can use (" +
            std::to_string(JClassLoader::MaxFileSize) + ")";
        EXPECT_EQ(log->contains(refusal), c.refused);
        if (c.refused) {
            EXPECT_LT(TWTest::bytesReadSoFar() - readBefore, TWTest::kReadBudget);
            EXPECT_TRUE(store.fetched.empty());
        } else {
            EXPECT_EQ(store.fetched.size(), 1u);
        }
        EXPECT_EQ(TWTest::fileState(path), before);
    }
}
