/*
 * Checks that a store builder is found by its type string while a scoped install is alive, and no
 * longer afterwards.
 */
#include "foundation/ScopedInstall.h"
#include "assets/StoreBuilders.h"
#include "foundation/AConfigFile.h"

#include <gtest/gtest.h>

using namespace TW;

namespace {

int g_built = 0;

CountedPointer<StoreBackend> countingBuilder(const TWString&, AConfigFile&)
{
    ++g_built;
    return CountedPointer<StoreBackend>();
}

} // namespace

TEST(StoreBuilders, RegisteredByTypeAndReplaceable)
{
    g_built = 0;
    EXPECT_EQ(findStoreBuilder("no-such-type"), nullptr);
    {
        ScopedInstall<StoreBuilder> kind([](StoreBuilder b) { return registerStoreBuilder("test-kind", b); },
                                         &countingBuilder);
        EXPECT_EQ(kind.previous(), nullptr);
        StoreBuilder builder = findStoreBuilder("test-kind");
        // Asserts rather than expects, since the call below would go through a null pointer.
        ASSERT_NE(builder, nullptr);
        MemoryConfigFile config;
        // The stub returns an empty pointer, so only the counter shows that it ran.
        EXPECT_FALSE(builder("store", config));
        EXPECT_EQ(g_built, 1);
    }
    EXPECT_EQ(findStoreBuilder("test-kind"), nullptr);
}
