// A whole text as one 32-bit number, written signed or unsigned (the cache indexes
// write both forms).
#include "foundation/TextNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

TEST(WholeNumber, SignedOrUnsigned32Bits)
{
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // Accepted numbers run from -2147483648 to 4294967295, with negatives stored modulo 2^32, so
    // "-1" and "4294967295" both give 0xFFFFFFFF. Spaces may surround the number but not split it.
    const Case cases[] = {
        {"0", 0u},
        {"  7 ", 7u},
        {"-1", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"2147483648", 0x80000000u},
        {"4294967296", std::nullopt},
        {"-2147483649", std::nullopt},
        {"12345678901", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1x", std::nullopt},
        {"0x10", std::nullopt},
        {"+5", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused text must leave this 99 in place; no accepted case yields 99, so a stray write
        // fails the second check.
        std::uint32_t out = 99;
        EXPECT_EQ(TW::parseWhole32(c.text, out), c.value.has_value());
        EXPECT_EQ(out, c.value.value_or(99));
    }
}
