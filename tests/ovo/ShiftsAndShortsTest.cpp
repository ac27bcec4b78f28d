// The long shifts and short arrays, run from javac-made methods: each with its
// Java meaning, and the operand stack balanced afterwards.
#include "OvoFixtures.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace OvoTest;

namespace {

// Shifts as unsigned, so zeros come in from the left: 0x123456789ABCDEF0 gives 0x12345678. The
// cast back to std::int64_t selects the integer overload of lowWord.
std::int32_t highWord(std::int64_t v)
{
    return lowWord(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) >> 32));
}

bool loggedScriptError(const TWTest::CapturingLogger& log, const std::string& text)
{
    // Message and call stack are expected in one logged entry, with the text ending right before
    // the line break; a longer message that merely begins with the text does not match.
    for (const std::string& line : log.lines())
        if (line.find(text + "\nCallStack:") != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(LongShifts, EachShiftGivesItsJavaResult)
{
    Vm v;
    // Passed to the script method as its last operand, so the values 0, 1 and 2 have to agree with
    // what LongShifts expects.
    enum { Left, Right, UnsignedRight };
    struct Case {
        std::int64_t value;
        std::int32_t distance;
        int kind;
        std::int64_t expected;
    };
    // Distances outside 0 to 63 are reduced first: 68 counts as 4, and -1 as 63, which leaves just
    // the top bit of -1, giving 1.
    const Case cases[] = {
        {1, 40, Left, 0x0000010000000000},
        {0x123456789ABCDEF0, 4, Left, 0x23456789ABCDEF00},
        {1, 64, Left, 1}, // only the low six bits of the distance count
        {1, 65, Left, 2},
        {-1, 63, Left, INT64_MIN},
        {INT64_MIN, 63, Right, -1},
        {-256, 4, Right, -16},
        {0x7000000000000000, 60, Right, 7},
        {0x0123456789ABCDEF, 36, Right, 0x0000000000123456},
        {-1, 60, UnsignedRight, 15},
        {INT64_MIN, 1, UnsignedRight, 0x4000000000000000},
        {-16, 68, UnsignedRight, 0x0FFFFFFFFFFFFFFF},
        {-1, -1, UnsignedRight, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " kind " + std::to_string(c.kind) + " by " +
                     std::to_string(c.distance));
        const std::vector<std::int32_t> args = {lowWord(c.value), highWord(c.value), c.distance, c.kind};
        // A result variant carries one 32-bit word, so two methods return the halves of the same
        // shift.
        EXPECT_EQ(v.call("LongShifts", "low", args), IVariant(lowWord(c.expected)));
        EXPECT_EQ(v.call("LongShifts", "high", args), IVariant(highWord(c.expected)));
        EXPECT_EQ(v.vm.frameDepth(), 0u);
    }
    // (-1000 << 3) + (-1000 >> 3) - (-1000 >>> 3) is 0xDFFFFFFFFFFFE0C0; its words xored.
    EXPECT_EQ(v.call("LongShifts", "mixed", {-1000, -1, 3}), IVariant(0x20001F3F));
}

TEST(ShortArrays, ElementsKeepSixteenSignedBits)
{
    Vm v;
    struct Case {
        const char* method;
        std::vector<std::int32_t> args;
        IVariant expected; // null: the call fails as a script error
    };
    // For "sum", the multiples of 1000 from 0 to 39000 add up to 780000; seven of them wrap and
    // lose 65536 each, which leaves 321248.
    const Case cases[] = {
        {"roundTrip", {1234}, IVariant(1234)},
        {"roundTrip", {-2}, IVariant(-2)},
        {"roundTrip", {32767}, IVariant(32767)},
        {"roundTrip", {40000}, IVariant(-25536)}, // the store keeps the low 16 bits
        {"roundTrip", {70000}, IVariant(4464)},
        {"sum", {40}, IVariant(321248)}, // 33000..39000 wrap to negative
        {"grid", {}, IVariant(-497)},
        {"at", {2}, IVariant(0)},
        {"at", {3}, IVariant()},
        {"at", {-1}, IVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.args.empty() ? "" : " " + std::to_string(c.args[0])));
        // A new capture for each case, so an earlier case's error is not found again.
        TWTest::LogCapture log;
        EXPECT_EQ(v.call("ShortArrays", c.method, c.args), c.expected);
        // Checks both directions: a failing call must log the error, and a succeeding one must
        // not.
        EXPECT_EQ(loggedScriptError(*log, "Array out of bounds"), c.expected.isNull());
        // Holds after a script error too: the failed call's frames must be gone before the next
        // case uses the same interpreter.
        EXPECT_EQ(v.vm.frameDepth(), 0u);
    }
}
