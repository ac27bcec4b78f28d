// The one rewrite of loaded code: operands into machine order, the four fusions,
// and operands that run past the end refused.
#include "ovo/CodeFixup.h"
#include "OvoFixtures.h"
#include "foundation/IException.h"
#include "ovo/OvoError.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace OvoTest;

namespace {

std::string fixed(std::string code)
{
    CodeFixup(reinterpret_cast<std::uint8_t*>(code.data()), static_cast<std::uint32_t>(code.size()));
    return code;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

} // namespace

TEST(CodeFixup, RewritesOperandsAndFusesPairs)
{
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"iload_2 idiv", bytesOf({0x1C, 0x6C, 0xAC}), bytesOf({0xE5, 0x02, 0xAC})},
        {"iload 7 idiv", bytesOf({0x15, 0x07, 0x6C}), bytesOf({0xE6, 0x07, 0x00})},
        {"iinc 1,1 iload_1", bytesOf({0x84, 0x01, 0x01, 0x1B}), bytesOf({0xFE, 0x01, 0x01, 0x1B})},
        {"iinc 9,1 iload 9", bytesOf({0x84, 0x09, 0x01, 0x15, 0x09}), bytesOf({0xFF, 0x09, 0x01, 0x15, 0x09})},
        {"iinc 4,1 lload_0 stays", bytesOf({0x84, 0x04, 0x01, 0x1E}), bytesOf({0x84, 0x04, 0x01, 0x1E})},
        {"iinc 2,1 iload_1 stays", bytesOf({0x84, 0x02, 0x01, 0x1B}), bytesOf({0x84, 0x02, 0x01, 0x1B})},
        {"iinc 9,1 iload 8 stays", bytesOf({0x84, 0x09, 0x01, 0x15, 0x08}), bytesOf({0x84, 0x09, 0x01, 0x15, 0x08})},
        // The load kept after a fused iinc is skipped by it: it must stay a load.
        {"iinc 1,1 iload_1 idiv", bytesOf({0x84, 0x01, 0x01, 0x1B, 0x6C}), bytesOf({0xFE, 0x01, 0x01, 0x1B, 0x6C})},
        {"iinc 5,1 iload 5 idiv", bytesOf({0x84, 0x05, 0x01, 0x15, 0x05, 0x6C}),
         bytesOf({0xFF, 0x05, 0x01, 0x15, 0x05, 0x6C})},
        {"wide iload idiv", bytesOf({0xC4, 0x15, 0x01, 0x02, 0x6C}), bytesOf({0xC4, 0xE6, 0x02, 0x01, 0x00})},
        {"wide iinc", bytesOf({0xC4, 0x84, 0x01, 0x02, 0xFF, 0xFE}), bytesOf({0xC4, 0x84, 0x02, 0x01, 0xFE, 0xFF})},
        {"wide astore", bytesOf({0xC4, 0x3A, 0x01, 0x00}), bytesOf({0xC4, 0x3A, 0x00, 0x01})},
        {"sipush", bytesOf({0x11, 0x12, 0x34}), bytesOf({0x11, 0x34, 0x12})},
        {"goto back", bytesOf({0x00, 0xA7, 0xFF, 0xFF}), bytesOf({0x00, 0xA7, 0xFF, 0xFF})},
        {"invokestatic", bytesOf({0xB8, 0x00, 0x05}), bytesOf({0xB8, 0x05, 0x00})},
        {"multianewarray", bytesOf({0xC5, 0x01, 0x02, 0x03}), bytesOf({0xC5, 0x02, 0x01, 0x03})},
        {"bipush and ldc keep their byte", bytesOf({0x10, 0x6C, 0x12, 0x15}), bytesOf({0x10, 0x6C, 0x12, 0x15})},
        // At code offset 3 the table starts right after the opcode: default at 4.
        {"tableswitch at offset 3",
         bytesOf({0x00, 0x00, 0x00, 0xAA, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 12}),
         bytesOf({0x00, 0x00, 0x00, 0xAA, 20, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0})},
        {"lookupswitch padded", bytesOf({0xAB, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 5}),
         bytesOf({0xAB, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(fixed(c.in)), hex(c.out));
    }
}

TEST(CodeFixup, AnIdivThatIsABranchTargetIsNotFused)
{
    // iload_0 iload_1 ifeq +7 iload_2 goto +4 iload_3 idiv ireturn: the idiv at 10
    // is the goto's target, so iload_3 idiv stays as it is (iload_1 ifeq becomes
    // if_l, the test byte 0x21 for local 1 and "equal").
    const std::string code = bytesOf({0x1A, 0x1B, 0x99, 0x00, 0x07, 0x1C, 0xA7, 0x00, 0x04, 0x1D, 0x6C, 0xAC});
    EXPECT_EQ(hex(fixed(code)), hex(bytesOf({0x1A, 0xEB, 0x21, 0x07, 0x00, 0x1C, 0xA7, 0x04, 0x00, 0x1D, 0x6C, 0xAC})));
    // A switch's case counts as well.
    const std::string viaSwitch = bytesOf({0x1A, 0xAB, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0x1B, 0x6C, 0xAC});
    EXPECT_EQ(fixed(viaSwitch)[12], 0x1B);
}

TEST(CodeFixup, OperandsPastTheEndMakeTheFileCorrupt)
{
    const std::string cases[] = {
        bytesOf({0x11, 0x01}),
        bytesOf({0xB8, 0x00}),
        bytesOf({0x84, 0x01}),
        bytesOf({0xC4}),
        bytesOf({0xC4, 0x15, 0x00}),
        bytesOf({0xC4, 0x84, 0x00, 0x01, 0x00}),
        bytesOf({0xC5, 0x00, 0x01}),
        bytesOf({0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        bytesOf({0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
        bytesOf({0xAA, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}),
        bytesOf({0xAB, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}),
    };
    for (const std::string& code : cases) {
        SCOPED_TRACE(hex(code));
        EXPECT_EQ(TWTest::thrownBy([&] { fixed(code); }).code(), OvoError::CorruptClassFile);
    }
}
