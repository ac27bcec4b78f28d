/*
 * Checks the text form of UUIDs, with Python's uuid module as an independent judge of field order,
 * version and variant.
 */
#include "foundation/Uuid.h"
#include "support/Python.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(Uuid, ZeroUuidText)
{
    TWString text = "stale";
    EXPECT_TRUE(uuidToString(UUID(), text));
    EXPECT_EQ(text, "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, FieldsInTextOrder)
{
    // Python takes the last eight bytes as two single bytes and one 48-bit number, so 0x45 to 0xEF
    // appear there as 0x456789abcdef.
    const UUID u{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    TWString text;
    ASSERT_TRUE(uuidToString(u, text));
    // Python builds the same UUID from the same fields.
    const std::string python = TWTest::runPython(
        "import uuid\nprint(uuid.UUID(fields=(0x12345678, 0x9abc, 0xdef0, 0x01, 0x23, 0x456789abcdef)))\n");
    EXPECT_EQ(text + "\n", python);
}

TEST(Uuid, CreatedUuidsParseAsRandomUuids)
{
    UUID a, b;
    ASSERT_TRUE(uuidCreate(a));
    ASSERT_TRUE(uuidCreate(b));
    TWString ta, tb;
    ASSERT_TRUE(uuidToString(a, ta));
    ASSERT_TRUE(uuidToString(b, tb));
    EXPECT_NE(ta, tb);
    // Comparing str(u) with the text accepts only the canonical lower-case form with hyphens,
    // which uuid.UUID alone would not insist on.
    const std::string python = TWTest::runPython(
        "import sys, uuid\n"
        "for t in sys.argv[1:]:\n"
        "    u = uuid.UUID(t)\n"
        "    print(str(u) == t, u.version, u.variant == uuid.RFC_4122)\n",
        {ta, tb});
    EXPECT_EQ(python, "True 4 True\nTrue 4 True\n");
}
