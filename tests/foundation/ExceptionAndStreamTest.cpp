/*
 * Settles the exact text that exceptions and the string stream produce, and the area that goes
 * with an exception's code. The append table holds small functions, each run on a new stream, so
 * the static type of the argument picks the overload. A stream either keeps its own text or adds
 * to a string lent by the caller.
 */
#include "foundation/IException.h"
#include "foundation/NameAtom.h"
#include "foundation/StringStream.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>

using namespace TW;

TEST(IException, TextFormAndArea)
{
    IException e(3, "x");
    EXPECT_EQ(e.toString(), "IException: code(0x3), message: 'x'");
    EXPECT_EQ(e.area(), 0);
    // 0x1C02 is 7170, which holds 1024 seven times; 0x1802 is 6146, which holds it six times.
    EXPECT_EQ(IException(0x1C02, "").area(), 7);
    EXPECT_EQ(IException(0x1802, "").area(), 6);
    IException copy = e;
    // Assigning to the copy must not reach the exception it was copied from.
    copy = IException(5122, "Runtime is wrong minor version.");
    EXPECT_EQ(copy.code(), 5122);
    EXPECT_EQ(e.message(), "x");
    // A long message still fits the limit of message length + 128.
    TWString long_(5000, 'm');
    // A negative code is shown as its 32-bit pattern, so -1 gives eight f digits.
    EXPECT_EQ(IException(-1, long_).toString(), "IException: code(0xffffffff), message: '" + long_ + "'");
}

TEST(StringStream, AppendTable)
{
    struct Case {
        std::function<void(StringStream&)> append;
        const char* text;
    };
    // The casts choose the overload: a plain -32768 would be an int and leave the one for short
    // untried.
    const Case cases[] = {
        {[](StringStream& s) { s << "a"; }, "a"},
        {[](StringStream& s) { s << static_cast<const char*>(nullptr); }, ""},
        {[](StringStream& s) { s << TWString("b"); }, "b"},
        {[](StringStream& s) { s << 'c'; }, "c"},
        {[](StringStream& s) { s << true << false; }, "truefalse"},
        {[](StringStream& s) { s << static_cast<short>(-32768); }, "-32768"},
        {[](StringStream& s) { s << static_cast<unsigned short>(65535); }, "65535"},
        {[](StringStream& s) { s << INT_MIN; }, "-2147483648"},
        {[](StringStream& s) { s << UINT_MAX; }, "4294967295"},
        {[](StringStream& s) { s << LONG_MIN; }, "-9223372036854775808"},
        {[](StringStream& s) { s << ULLONG_MAX; }, "18446744073709551615"},
        {[](StringStream& s) { s << 0.5 << ' ' << 1e100 << ' ' << -1e-300; }, "0.5 1e+100 -1e-300"},
        {[](StringStream& s) { s << 2.5f; }, "2.5"},
        {[](StringStream& s) { s << atom("atom") << NameAtom(); }, "atom"},
    };
    for (const auto& c : cases) {
        StringStream s;
        c.append(s);
        EXPECT_EQ(s.str(), c.text);
    }
}

TEST(StringStream, AppendsToATarget)
{
    TWString target = "x=";
    StringStream s(&target);
    s << 42;
    // Read from the string itself and not through str(): the text goes behind what target already
    // held.
    EXPECT_EQ(target, "x=42");
    s << IException(3, "y");
    EXPECT_EQ(target, "x=42IException: code(0x3), message: 'y'");
}

TEST(StringStream, Hex)
{
    struct Case {
        // The least number of digits. Shorter values are filled with zeros, so 10 at width 4 gives
        // "0x000a"; longer ones are not cut.
        int width;
        std::uint64_t value;
        const char* text;
    };
    for (Case c : {Case{1, 10, "0xa"}, Case{4, 10, "0x000a"}, Case{1, 0, "0x0"},
                   Case{1, 0xFFFFFFFFFFFFFFFFull, "0xffffffffffffffff"}, Case{8, 0x1C00, "0x00001c00"}}) {
        StringStream s;
        s.appendHex(c.width, c.value);
        EXPECT_EQ(s.str(), c.text);
    }
}
