/*
 * Checks a 16-byte variant value: the type each constructor picks, conversion to the other types,
 * copying and ownership, equality and order. Large tables drive most tests, with one row per input
 * and the expected result of each accessor, and SCOPED_TRACE names the failing row. Number
 * formatting and parsing are compared with the C library instead of fixed text. Ownership tests
 * watch addresses and reference counts, because dictionaries passed by CountedPointer are shared
 * while copying a variant copies its dictionary. Comparison has two layers: values of one type use
 * that type's own rule, and mixed types go through compare().
 */
#include "foundation/IException.h"
#include "foundation/VDictionary.h"
#include "foundation/Variant.h"

#include "support/Run.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace TW;

namespace {

// Returns a counted handle, so a test can watch the reference count while variants take and drop
// the dictionary.
CountedPointer<VDictionary> dictionaryOf(VDictionary::Entries entries)
{
    return makeCounted<VDictionary>(entries);
}

// The longest %g result has six significant digits, a sign and an exponent, so 64 characters are
// ample.
std::string printfG(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

} // namespace

TEST(IVariant, TypeCodes)
{
    int object = 0;
    // Several C++ types share one code: unsigned int and unsigned char are stored as int (4), and
    // the unsigned 64-bit type as the signed one (14). A null const char* gives a null variant,
    // not an empty string, while a pointer to any other object gives code 15.
    const std::pair<IVariant, int> cases[] = {
        {IVariant(), 0},
        {IVariant(static_cast<const char*>(nullptr)), 0},
        {IVariant(nullptr), 0},
        {IVariant(true), 1},
        {IVariant('x'), 2},
        {IVariant(static_cast<short>(3)), 3},
        {IVariant(4), 4},
        {IVariant(4u), 4},
        {IVariant(static_cast<unsigned char>(200)), 4},
        {IVariant(5.0), 5},
        {IVariant("six"), 6},
        {IVariant(TWString("six")), 6},
        {IVariant(std::string("six")), 6},
        {IVariant(std::string_view("six")), 6},
        {IVariant(ITime(7)), 7},
        {IVariant(IDate(2000, 1, 1, 0, 0, 0)), 8},
        {IVariant(atom("nine")), 9},
        {IVariant(Blob{1, 0}), 10},
        {IVariant(11.0f), 11},
        {IVariant(VDictionary()), 12},
        {IVariant(makeCounted<VDictionary>()), 12},
        {IVariant(VArray{1, 2}), 13},
        {IVariant(14LL), 14},
        {IVariant(14ULL), 14},
        // long and int64_t are 64 bits here
        {IVariant(14L), 14},
        {IVariant(static_cast<std::int64_t>(1) << 40), 14},
        {IVariant(static_cast<void*>(&object)), 15},
        {IVariant(static_cast<const int*>(&object)), 15},
    };
    for (const auto& [value, code] : cases)
        EXPECT_EQ(value.type(), code) << value.toString();
    // Scalars, times and dates need no allocation: they sit in the 16 bytes.
    EXPECT_EQ(sizeof(IVariant), 16u);
}

TEST(IVariant, ScalarConversionTable)
{
    // One value with the result expected from each accessor. As bool, a dictionary counts as true
    // even when empty, whereas an empty array or a variant that holds no dictionary is false.
    struct Case {
        IVariant value;
        bool b;
        char c;
        short s;
        int i;
        long long ll;
        double d;
        // Left empty where the row doesn't fix the text; the string check is then skipped.
        std::optional<std::string> text;
    };
    int object = 0;
    void* pointer = &object;
    // A pointer converts to its address, and toInt() keeps only the low 32 bits, so the expected
    // numbers are computed at run time.
    const auto pointerBits = reinterpret_cast<std::intptr_t>(pointer);
    // Narrowing keeps the low bits: 0x12345678 gives 0x5678 as short and 0x78 as char. 1e300 is
    // first held at INT_MAX, whose low bits are all ones, hence -1 for short and char. The text
    // "4294967295" is read as unsigned, so all 32 bits are set and int gives -1; "4294967296" is
    // held at that same maximum. As char, text gives its first character. A time of 172805 seconds
    // is two days and five seconds, so its date number is 25569 + 2 plus 5/86400.
    const Case cases[] = {
        {IVariant(), false, 0, 0, 0, 0, 0.0, ""},
        {IVariant(true), true, 1, 1, 1, 1, 1.0, "true"},
        {IVariant(false), false, 0, 0, 0, 0, 0.0, "false"},
        // The character '1' is true, the number 1 is not.
        {IVariant('1'), true, '1', 49, 49, 49, 49.0, "1"},
        {IVariant(static_cast<char>(1)), false, 1, 1, 1, 1, 1.0, "\x01"},
        {IVariant('y'), true, 'y', 121, 121, 121, 121.0, "y"},
        {IVariant('n'), false, 'n', 110, 110, 110, 110.0, "n"},
        {IVariant(static_cast<char>(-5)), false, -5, -5, -5, -5, -5.0, "\xFB"},
        {IVariant(static_cast<short>(-2)), true, -2, -2, -2, -2, -2.0, "-2"},
        {IVariant(0x12345678), true, 0x78, 0x5678, 0x12345678, 0x12345678, 305419896.0, "305419896"},
        {IVariant(-1), true, -1, -1, -1, -1, -1.0, "-1"},
        {IVariant(0x100000002LL), true, 2, 2, 2, 0x100000002LL, 4294967298.0, "4294967298"},
        {IVariant(LLONG_MIN), true, 0, 0, 0, LLONG_MIN, -9223372036854775808.0, "-9223372036854775808"},
        {IVariant(-2.7), true, -2, -2, -2, -2, -2.7, "-2.7"},
        {IVariant(0.0), false, 0, 0, 0, 0, 0.0, "0"},
        // Beyond the integer range the truncation is held at the limits.
        {IVariant(1e300), true, -1, -1, INT_MAX, LLONG_MAX, 1e300, "1e+300"},
        {IVariant(-1e300), true, 0, 0, INT_MIN, LLONG_MIN, -1e300, "-1e+300"},
        {IVariant(2.5f), true, 2, 2, 2, 2, 2.5, "2.5"},
        {IVariant(0x1F0000), true, 0, 0, 0x1F0000, 0x1F0000, 2031616.0, "2031616"},
        // Text: unsigned automatic base for the small integers, signed for 64 bits,
        // decimal for double.
        {IVariant("0x1F"), false, '0', 31, 31, 31, 0.0, "0x1F"},
        {IVariant("017"), false, '0', 15, 15, 15, 17.0, "017"},
        {IVariant("-1"), false, '-', -1, -1, -1, -1.0, "-1"},
        {IVariant("Yes"), true, 'Y', 0, 0, 0, 0.0, "Yes"},
        {IVariant("true"), true, 't', 0, 0, 0, 0.0, "true"},
        {IVariant("T"), true, 'T', 0, 0, 0, 0.0, "T"},
        {IVariant("1.5e3xyz"), true, '1', 1, 1, 1, 1500.0, "1.5e3xyz"},
        {IVariant(""), false, 0, 0, 0, 0, 0.0, ""},
        {IVariant("no digits"), false, 'n', 0, 0, 0, 0.0, "no digits"},
        {IVariant("  42"), false, ' ', 42, 42, 42, 42.0, "  42"},
        {IVariant("4294967295"), false, '4', -1, -1, 4294967295LL, 4294967295.0, "4294967295"},
        {IVariant("4294967296"), false, '4', -1, -1, 4294967296LL, 4294967296.0, "4294967296"},
        {IVariant("-99999999999999999999"), false, '-', -1, -1, LLONG_MIN, -1e20, "-99999999999999999999"},
        {IVariant("inf"), false, 'i', 0, 0, 0, 0.0, "inf"},
        {IVariant("0x10p1"), false, '0', 16, 16, 16, 0.0, "0x10p1"},
        {IVariant(atom("t")), true, 't', 0, 0, 0, 0.0, "t"},
        {IVariant(atom("0x10")), false, '0', 16, 16, 16, 0.0, "0x10"},
        {IVariant(NameAtom()), false, 0, 0, 0, 0, 0.0, ""},
        {IVariant(ITime(172805)), false, 0, 0, 172805, 172805, 25571.0 + 5.0 / 86400, std::nullopt},
        {IVariant(ITime(0x100000001LL)), false, 0, 0, 1, 0x100000001LL, IDate(ITime(0x100000001LL), false).toOleDate(),
         std::nullopt},
        {IVariant(IDate(2000, 1, 1, 12, 0, 0)), false, 0, 0, 0, 0, 36526.5, "01/01/2000 12:00:00"},
        {IVariant(Blob{'1', '2'}), false, 0, 0, 0, 0, 0.0, "BLOB"},
        {IVariant(VDictionary()), true, 0, 0, 0, 0, 0.0, ""},
        {IVariant(CountedPointer<VDictionary>()), false, 0, 0, 0, 0, 0.0, ""},
        {IVariant(VArray{1, "a"}), true, 0, 0, 0, 0, 0.0, "(1, a)"},
        {IVariant(VArray{}), false, 0, 0, 0, 0, 0.0, "()"},
        {IVariant(pointer), false, 0, 0, static_cast<int>(pointerBits), pointerBits, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.value.type() << " '" << c.value.toString() << "'");
        EXPECT_EQ(c.value.toBool(), c.b);
        EXPECT_EQ(c.value.toChar(), c.c);
        EXPECT_EQ(c.value.toShort(), c.s);
        EXPECT_EQ(c.value.toInt(), c.i);
        EXPECT_EQ(c.value.toLongLong(), c.ll);
        EXPECT_DOUBLE_EQ(c.value.toDouble(), c.d);
        // Casting a double beyond the float range is undefined in C++, so rows such as 1e300 are
        // left out here; the next test gives their float result directly.
        if (std::fabs(c.d) <= FLT_MAX) {
            EXPECT_FLOAT_EQ(c.value.toFloat(), static_cast<float>(c.d));
        }
        if (c.text) {
            EXPECT_EQ(c.value.toString(), *c.text);
        }
    }
}

TEST(IVariant, NonNumbersAndFloatRange)
{
    // A NaN is true because it differs from zero, but it has no integer value, so both integer
    // conversions give 0.
    const IVariant nan(std::nan(""));
    EXPECT_TRUE(nan.toBool());
    EXPECT_EQ(nan.toInt(), 0);
    EXPECT_EQ(nan.toLongLong(), 0);
    EXPECT_TRUE(std::isnan(nan.toFloat()));
    EXPECT_EQ(nan.toString(), printfG(std::nan("")));
    // Past the float range a double becomes infinity; just past FLT_MAX it rounds down.
    EXPECT_EQ(IVariant(1e300).toFloat(), HUGE_VALF);
    EXPECT_EQ(IVariant(-1e300).toFloat(), -HUGE_VALF);
    // Neighbouring floats near FLT_MAX lie about 6e-8 apart in relative terms, so an excess of
    // 1e-9 is far below half a step.
    EXPECT_EQ(IVariant(static_cast<double>(FLT_MAX) * (1 + 1e-9)).toFloat(), FLT_MAX);
    // Text too large for a double becomes infinity, and text too small becomes zero, instead of
    // failing.
    EXPECT_EQ(IVariant("1e400").toDouble(), HUGE_VAL);
    EXPECT_EQ(IVariant("-1e-400").toDouble(), 0.0);
    // A float keeps its bits.
    const float odd = std::nextafter(1.0f, 2.0f);
    EXPECT_EQ(IVariant(odd).toFloat(), odd);
}

TEST(IVariant, NumberTextMatchesPrintf)
{
    // Chosen around the points where %g changes form: 1e-4 prints as 0.0001 but 1e-5 as 1e-05, and
    // 123456 stays whole while 1234567 becomes 1.23457e+06. 999999.5 rounds up to seven digits and
    // so turns into 1e+06.
    const double values[] = {0.1, -0.0, 1e-5, 1e-4, 123456.0, 1234567.0, 1.0 / 3, 100000.0, 1e21, 5e-324,
                             DBL_MAX, HUGE_VAL, -HUGE_VAL, 2.5e-7, 999999.5, 0.0001234567};
    for (double v : values)
        EXPECT_EQ(IVariant(v).toString(), printfG(v));
    // 16777217 is 2^24 + 1, which a float can't hold; the literal is already 16777216 before the
    // variant sees it.
    for (float v : {0.1f, 1e-5f, FLT_MAX, FLT_MIN, 16777217.0f, -2.75f})
        EXPECT_EQ(IVariant(v).toString(), printfG(v));
    for (short v : {static_cast<short>(SHRT_MIN), static_cast<short>(0), static_cast<short>(SHRT_MAX)})
        EXPECT_EQ(IVariant(v).toString(), std::to_string(v));
}

TEST(IVariant, DecimalTextMatchesStrtod)
{
    // Parsing takes the longest valid start and ignores the rest: "0.1e1e1" stops at the second e
    // and gives 1, "12e" has no exponent digits and gives 12, and "3.e2" gives 300.
    for (const char* text : {"1.5", " -2.25e-3x", ".5", "5.", "+7", "1e+308", "2.2250738585072014e-308", "0.1e1e1",
                             "-0", "12e", "3.e2"}) {
        const double expected = std::strtod(text, nullptr);
        EXPECT_EQ(IVariant(text).toDouble(), expected) << text;
        // "1e+308" fits a double but not a float, so the cast on the next line would be undefined
        // for it.
        if (std::fabs(expected) <= FLT_MAX) {
            EXPECT_EQ(IVariant(text).toFloat(), static_cast<float>(expected)) << text;
        }
    }
}

TEST(IVariant, TimesAndDatesFromOtherTypes)
{
    // 64-bit integers keep every bit as seconds; 32-bit ones are sign-extended.
    const std::int64_t after2038 = 4107542400LL; // 2100-03-01
    EXPECT_EQ(IVariant(after2038).toTime().seconds(), after2038);
    EXPECT_EQ(IVariant(after2038).toDate(), IDate(2100, 3, 1, 0, 0, 0));
    EXPECT_EQ(IVariant(-1).toTime().seconds(), -1);
    // An integer counts seconds from 1970, so 86400 is exactly one day later.
    EXPECT_EQ(IVariant(86400).toDate(), IDate(1970, 1, 2, 0, 0, 0));
    EXPECT_EQ(IVariant(true).toTime().seconds(), 1);
    // Date numbers
    EXPECT_EQ(IVariant(36526.25).toDate(), IDate(2000, 1, 1, 6, 0, 0));
    // Floating-point values count days from 30 December 1899 rather than seconds, so 0.5 is noon
    // on that day.
    EXPECT_EQ(IVariant(0.5f).toDate(), IDate(1899, 12, 30, 12, 0, 0));
    EXPECT_EQ(IVariant(ITime(after2038)).toDate(), IDate(2100, 3, 1, 0, 0, 0));
    EXPECT_EQ(IVariant(IDate(2100, 3, 1, 0, 0, 0)).toTime().seconds(), after2038);
    // Text with a two-digit year reads the clock's year.
    const int year = std::stoi(TWTest::runCommand("date +%Y"));
    // The year is passed in explicitly and must match the one the variant takes from the clock, so
    // both sides read "03" as the same year.
    EXPECT_EQ(IVariant("1/2/03 4:05:06").toDate(), IDate::parse("1/2/03 4:05:06", year));
    EXPECT_EQ(IVariant(atom("12/31/1999")).toDate(), IDate(1999, 12, 31, 0, 0, 0));
    EXPECT_EQ(IVariant("12/31/1999 1:2:3").toDate().format("%H:%M:%S"), "01:02:03");
}

TEST(IVariant, ArraysFromText)
{
    struct Case {
        IVariant value;
        VArray expected;
    };
    // Text is split only if its very first character is "(", so " (a)" stays one element. Blanks
    // around a piece are trimmed and blanks inside it stay. Nothing between two separators gives
    // no element, as in ",,", but a lone blank gives an empty string: "( , x)" becomes "" and "x".
    // Inner parentheses also separate, so "((1)(2),3)" gives 1, 2 and 3 in one flat array.
    const Case cases[] = {
        {IVariant(), {}},
        {IVariant("(a, b ,, c)"), {"a", "b", "c"}},
        {IVariant("( , x)"), {"", "x"}},
        {IVariant("((1)(2),3)"), {"1", "2", "3"}},
        {IVariant("()"), {}},
        {IVariant("(\tone two )"), {"one two"}},
        {IVariant("a, b"), {"a, b"}},
        {IVariant(" (a)"), {" (a)"}},
        {IVariant(atom("(a)")), {atom("(a)")}},
        {IVariant(5), {5}},
        {IVariant(VArray{1, "x"}), {1, "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(c.value.getVArray(), c.expected);
        // Starts with an element so that the check also proves the old content is replaced, not
        // appended to.
        VArray out{"stale"};
        c.value.getVArray(out);
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(IVariant(VArray{1, "a"}).toString(), "(1, a)");
    // Nested arrays keep their own parentheses in the text, even though reading such text back
    // would flatten them.
    EXPECT_EQ(IVariant(VArray{VArray{1, 2}, VArray{}, 2.5}).toString(), "((1, 2), (), 2.5)");
}

TEST(IVariant, ConvertToInPlace)
{
    struct Case {
        IVariant value;
        int target;
        IVariant expected;
    };
    // The expected variants check type and value together, since an int 42 and a short 42 are
    // unequal. Converting to a blob goes through the text, so 7 becomes the byte '7'. Converting 7
    // to an array wraps it as one element, while "(a,b)" is split. Dictionaries are tested
    // separately below, because two distinct ones never compare equal.
    const Case cases[] = {
        {IVariant("42"), IVariant::TInt, IVariant(42)},
        {IVariant("42"), IVariant::TShort, IVariant(static_cast<short>(42))},
        {IVariant("42"), IVariant::TInt64, IVariant(42LL)},
        {IVariant("y"), IVariant::TBool, IVariant(true)},
        {IVariant("x"), IVariant::TChar, IVariant('x')},
        {IVariant("2.5"), IVariant::TDouble, IVariant(2.5)},
        {IVariant("2.5"), IVariant::TFloat, IVariant(2.5f)},
        {IVariant(7), IVariant::TString, IVariant("7")},
        {IVariant(7), IVariant::TAtom, IVariant(atom("7"))},
        {IVariant(7), IVariant::TBlob, IVariant(Blob{'7'})},
        {IVariant(7), IVariant::TArray, IVariant(VArray{7})},
        {IVariant("(a,b)"), IVariant::TArray, IVariant(VArray{"a", "b"})},
        {IVariant(86400), IVariant::TTime, IVariant(ITime(86400))},
        {IVariant(86400), IVariant::TDate, IVariant(IDate(1970, 1, 2, 0, 0, 0))},
        {IVariant("text"), IVariant::TNull, IVariant()},
        // Not a target: unchanged.
        {IVariant("text"), IVariant::TObject, IVariant("text")},
        {IVariant("text"), 99, IVariant("text")},
        {IVariant("text"), -1, IVariant("text")},
        {IVariant(3), IVariant::TInt, IVariant(3)},
    };
    // Takes a copy of each row, because convertTo changes the variant itself and the table is
    // const.
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value.toString() << " to " << c.target);
        c.value.convertTo(c.target);
        EXPECT_EQ(c.value, c.expected);
    }
    // A string converted to a dictionary leaves a new empty dictionary.
    IVariant v("text");
    v.convertTo(IVariant::TDictionary);
    ASSERT_EQ(v.type(), IVariant::TDictionary);
    ASSERT_NE(v.dictionary(), nullptr);
    EXPECT_TRUE(v.dictionary()->empty());
    EXPECT_EQ(v.dictionary()->count(), 1);
    // makeVArray converts in place and hands out the array.
    IVariant m("(p, q)");
    // The returned reference is the variant's own array, so the pushed element must show up in m.
    m.makeVArray().push_back(3);
    EXPECT_EQ(m, IVariant(VArray{"p", "q", 3}));
}

TEST(IVariant, ReferenceAccessorsThrowOnOtherTypes)
{
    const IVariant number(1);
    // Runs the call and requires an IException with exactly this code and message. If the call
    // returns normally, ADD_FAILURE records that; without it a missing exception would pass
    // unnoticed.
    const auto expectConversionError = [](auto call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "no exception: " << message;
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 0x1C00);
            EXPECT_EQ(e.message(), message);
        }
    };
    expectConversionError([&] { (void)number.toStringRef(); }, "IVariant::toStringRef - conversion not suppored");
    expectConversionError([&] { (void)number.toBlobRef(); }, "IVariant::toBlobRef - conversion not suppored");
    expectConversionError([&] { (void)number.toVArray(); }, "IVariant::toVArray - conversion not supported");

    EXPECT_EQ(IVariant("s").toStringRef(), "s");
    EXPECT_EQ(IVariant(atom("a")).toStringRef(), "a");
    // An atom that holds nothing still yields a reference to an empty string instead of throwing.
    EXPECT_EQ(IVariant(NameAtom()).toStringRef(), "");
    EXPECT_EQ(IVariant(Blob{1, 2}).toBlobRef(), (Blob{1, 2}));
    EXPECT_EQ(IVariant(VArray{1}).toVArray().size(), 1u);
}

TEST(IVariant, OtherAccessors)
{
    EXPECT_EQ(IVariant(12).toAtom(), atom("12"));
    EXPECT_EQ(IVariant("name").toAtom(), atom("name"));
    // The get forms write into the caller's variable and convert just as the to forms do.
    NameAtom a;
    IVariant(atom("held")).getAtom(a);
    EXPECT_EQ(a, atom("held"));
    EXPECT_EQ(IVariant("ab").toBlob(), (Blob{'a', 'b'}));
    // A value that is not a blob gives the bytes of its text, here the two characters "-3".
    EXPECT_EQ(IVariant(-3).toBlob(), (Blob{'-', '3'}));
    Blob b;
    IVariant(Blob{0, 255}).getBlob(b);
    EXPECT_EQ(b, (Blob{0, 255}));
    TWString s;
    IVariant(2.5).getString(s);
    EXPECT_EQ(s, "2.5");
    int i = 0;
    IVariant("0x10").getInt(i);
    EXPECT_EQ(i, 16);
    ITime t(0);
    IVariant(ITime(99)).getTime(t);
    EXPECT_EQ(t.seconds(), 99);
    IDate d;
    IVariant(IDate(2001, 2, 3, 4, 5, 6)).getDate(d);
    EXPECT_EQ(d, IDate(2001, 2, 3, 4, 5, 6));

    StringStream stream;
    // The null variant at the end adds nothing, so the text stops right after "true".
    stream << "v=" << IVariant(VArray{1, "a"}) << ' ' << IVariant(true) << IVariant();
    EXPECT_EQ(stream.str(), "v=(1, a) true");
}

TEST(IVariant, DictionaryAccessorsShareOnlyAHeldDictionary)
{
    auto shared = dictionaryOf({{"k", 1}});
    const IVariant holder(shared);
    // One reference is held by the local pointer and one by the variant.
    EXPECT_EQ(shared->count(), 2);
    EXPECT_EQ(holder.toDictionary().get(), shared.get());
    CountedPointer<VDictionary> out;
    holder.getDictionary(out);
    EXPECT_EQ(out.get(), shared.get());

    // Any other type hands out a new empty dictionary that it does not keep.
    IVariant number(5);
    auto fresh = number.toDictionary();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->empty());
    // The test's own pointer is the sole owner, which shows that the variant kept no reference.
    EXPECT_EQ(fresh->count(), 1);
    EXPECT_EQ(number.type(), IVariant::TInt);
    // The first dictionary is still alive here, so a second one can't reuse its address and the
    // comparison is meaningful.
    EXPECT_NE(number.toDictionary().get(), fresh.get());
    // A dictionary variant that holds none also gives a fresh one.
    EXPECT_TRUE(IVariant(CountedPointer<VDictionary>()).toDictionary());
}

TEST(IVariant, CopiesAreDeep)
{
    IVariant text("abc");
    IVariant textCopy = text;
    textCopy = IVariant("changed");
    EXPECT_EQ(text.toStringRef(), "abc");

    IVariant nested(VArray{1, VArray{"inner"}});
    IVariant nestedCopy(nested);
    EXPECT_EQ(nestedCopy, nested);
    // Writes two levels down, since a copy of the outer array alone could still share the inner
    // one.
    nestedCopy.toVArray()[1].toVArray()[0] = "other";
    EXPECT_EQ(nested.toVArray()[1].toVArray()[0], IVariant("inner"));

    IVariant blob(Blob{1, 2, 3});
    IVariant blobCopy;
    blobCopy = blob;
    EXPECT_EQ(blobCopy, blob);
    // Equal content at different addresses: the bytes were duplicated.
    EXPECT_NE(&blobCopy.toBlobRef(), &blob.toBlobRef());

    // A copied dictionary is another object with the same content (nested ones too),
    // so the variants are unequal.
    auto inner = dictionaryOf({{"x", 1}});
    auto outer = dictionaryOf({{"a", "b"}});
    (*outer)["inner"] = inner;
    // Held by the local pointer and by the entry in outer. The same count is checked again at the
    // end, which proves that copying the variant duplicated inner instead of taking another
    // reference.
    EXPECT_EQ(inner->count(), 2);
    IVariant dict(outer);
    IVariant dictCopy = dict;
    EXPECT_NE(dictCopy, dict);
    ASSERT_NE(dictCopy.dictionary(), dict.dictionary());
    EXPECT_EQ(dictCopy.toString(), dict.toString());
    (*dictCopy.dictionary())["a"] = "changed";
    (*(*dictCopy.dictionary())["inner"].dictionary())["x"] = 2;
    EXPECT_EQ((*dict.dictionary())["a"], IVariant("b"));
    EXPECT_EQ((*inner)["x"], IVariant(1));
    EXPECT_EQ(inner->count(), 2); // untouched by the copy

    // Two variants made from one CountedPointer share it and are equal.
    auto shared = dictionaryOf({{"k", 1}});
    IVariant first(shared), second(shared);
    EXPECT_EQ(first, second);
    // The local pointer, first and second each hold one reference.
    EXPECT_EQ(shared->count(), 3);
    (*first.dictionary())["k"] = 2;
    EXPECT_EQ((*second.dictionary())["k"], IVariant(2));
}

TEST(IVariant, AssigningADictionaryReplacesTheSharedReference)
{
    auto a = dictionaryOf({{"a", 1}});
    auto b = dictionaryOf({{"b", 2}});
    IVariant v(a);
    EXPECT_EQ(a->count(), 2);
    v = b;
    // Assigning b released the variant's reference to a; a count still at 2 would mean that a is
    // never freed.
    EXPECT_EQ(a->count(), 1);
    EXPECT_EQ(b->count(), 2);
    EXPECT_EQ(v.dictionary(), b.get());
    v = CountedPointer<VDictionary>();
    // A null CountedPointer leaves a variant of dictionary type that holds none. That differs from
    // a null variant, although both are false.
    EXPECT_EQ(v.type(), IVariant::TDictionary);
    EXPECT_EQ(v.dictionary(), nullptr);
    EXPECT_EQ(b->count(), 1);
    EXPECT_FALSE(v.toBool());
    v = 5;
    // Here the variant holds an int, so there is no earlier dictionary to release before taking
    // the new reference.
    v = a;
    EXPECT_EQ(a->count(), 2);
    v.clear();
    EXPECT_EQ(a->count(), 1);
    EXPECT_TRUE(v.isNull());
}

TEST(IVariant, AssignmentFromItsOwnPayload)
{
    IVariant v(VArray{"first", VArray{1, 2}});
    v = v;
    EXPECT_EQ(v.toVArray().size(), 2u);
    // The source is an element of the array that the assignment replaces. The value has to be
    // secured before the old array is freed, or it would be read from released memory.
    v = v.toVArray()[1];
    EXPECT_EQ(v, IVariant(VArray{1, 2}));
    // The same with a move: v is now the array (1, 2), and its first element has to survive the
    // end of that array.
    v = std::move(v.toVArray()[0]);
    EXPECT_EQ(v, IVariant(1));
    IVariant s("text");
    // The argument refers to the string inside s, so s must not free it before taking the new
    // value.
    s = s.toStringRef();
    EXPECT_EQ(s, IVariant("text"));
    IVariant moved(std::move(s));
    // A moved-from variant is null rather than a string with unspecified content.
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(moved, IVariant("text"));
}

TEST(IVariant, AdoptTakesOverHeapObjects)
{
    auto text = std::make_unique<TWString>("owned");
    // The raw address is kept because the unique_ptr is empty after the move. Finding the same
    // address in the variant proves that the object was taken over, not copied.
    const TWString* raw = text.get();
    IVariant v(3);
    v.adoptString(std::move(text));
    EXPECT_EQ(&v.toStringRef(), raw);

    auto array = std::make_unique<VArray>(VArray{1});
    const VArray* rawArray = array.get();
    // The variant still owns the adopted string here and has to give it up for a value of another
    // type.
    v.adoptVArray(std::move(array));
    EXPECT_EQ(&v.toVArray(), rawArray);

    auto blob = std::make_unique<Blob>(Blob{9});
    const Blob* rawBlob = blob.get();
    v.adoptBlob(std::move(blob));
    EXPECT_EQ(&v.toBlobRef(), rawBlob);

    // Adopting a null pointer leaves a null variant, not a string variant without a string.
    v.adoptString(nullptr);
    EXPECT_TRUE(v.isNull());
}

TEST(IVariant, Equality)
{
    struct Case {
        IVariant a, b;
        bool equal;
    };
    int x = 0, y = 0;
    // Equality needs the same type first, so 1 and 1LL differ, and so do arrays whose elements
    // differ in type. Arrays and blobs compare by content, but dictionaries by identity, which
    // makes two empty ones unequal. Floating-point values follow the usual rules: 0.0 equals -0.0,
    // and a NaN equals nothing, itself included.
    const Case cases[] = {
        {IVariant(), IVariant(), true},
        {IVariant(1), IVariant(1LL), false}, // types differ
        {IVariant(1), IVariant(true), false},
        {IVariant("a"), IVariant(atom("a")), false},
        {IVariant(atom("a")), IVariant(atom("a")), true},
        {IVariant(0.0), IVariant(-0.0), true},
        {IVariant(std::nan("")), IVariant(std::nan("")), false},
        {IVariant(std::nanf("")), IVariant(std::nanf("")), false},
        {IVariant(ITime(5)), IVariant(ITime(5)), true},
        {IVariant(IDate(2000, 1, 1, 0, 0, 0)), IVariant(IDate(2000, 1, 1, 0, 0, 1)), false},
        {IVariant(Blob{1, 2}), IVariant(Blob{1, 2}), true},
        {IVariant(Blob{1, 2}), IVariant(Blob{1}), false},
        {IVariant(VArray{1, "a"}), IVariant(VArray{1, "a"}), true},
        {IVariant(VArray{1, "a"}), IVariant(VArray{1}), false},
        {IVariant(VArray{1}), IVariant(VArray{1LL}), false},
        {IVariant(VDictionary()), IVariant(VDictionary()), false},
        {IVariant(static_cast<void*>(&x)), IVariant(static_cast<void*>(&x)), true},
        {IVariant(static_cast<void*>(&x)), IVariant(static_cast<void*>(&y)), false},
        {IVariant('a'), IVariant('a'), true},
        {IVariant(static_cast<short>(7)), IVariant(static_cast<short>(8)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.toString() << " / " << c.b.toString());
        // Both operators are checked, so that they can't drift apart.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(IVariant, ThreeWayCompare)
{
    struct Case {
        IVariant a, b;
        int expected;
    };
    // One object serves as both sides of the first row, so even identity does not yield 0.
    const IVariant blob(Blob{1});
    // The chosen type decides the result. 2 against "10" compares as int and gives -1, whereas
    // text order would give 1. true against 5 compares as bool, where both are true. 0x100000000
    // against 1 uses 64 bits, since cutting it to an int would leave 0. Short 3 against '3'
    // compares 3 with 49. A NaN is neither equal nor less, which leaves 1. The null pointer falls
    // through to text, where its empty string comes before "x".
    const Case cases[] = {
        // Aggregates have no order, not even against themselves.
        {blob, blob, -1},
        {IVariant(VArray{}), IVariant(VArray{}), -1},
        {IVariant(1), IVariant(VDictionary()), -1},
        {IVariant(VDictionary()), IVariant(1), -1},
        // Same type
        {IVariant(3), IVariant(3), 0},
        {IVariant(2), IVariant(3), -1},
        {IVariant("b"), IVariant("a"), 1},
        {IVariant(), IVariant(), 0},
        // Null sides
        {IVariant(), IVariant(0), -1},
        {IVariant(0), IVariant(), 1},
        {IVariant(), IVariant(""), -1},
        // Mixed types convert to the first type of bool, double, float, int64, time,
        // date, int, short, char that either has, else text.
        {IVariant(2), IVariant("10"), -1},
        {IVariant("abc"), IVariant(atom("abc")), 0},
        {IVariant("abd"), IVariant(atom("abc")), 1},
        {IVariant(true), IVariant(5), 0},
        {IVariant(false), IVariant("yes"), -1},
        {IVariant(2.5), IVariant(2), 1},
        {IVariant(2.5f), IVariant("2.5"), 0},
        {IVariant(2.5), IVariant(2.5f), 0},
        {IVariant(0x100000000LL), IVariant(1), 1},
        {IVariant(ITime(100)), IVariant(50), 1},
        {IVariant(IDate(2000, 1, 1, 0, 0, 0)), IVariant("1/1/2000"), 0},
        {IVariant(IDate(2000, 1, 1, 0, 0, 0)), IVariant(ITime(946684800)), 0},
        {IVariant(static_cast<short>(3)), IVariant('3'), -1},
        {IVariant('b'), IVariant("a"), 1},
        {IVariant(static_cast<void*>(nullptr)), IVariant("x"), -1},
        {IVariant(std::nan("")), IVariant(1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.type() << ":" << c.a.toString() << " vs " << c.b.type() << ":"
                                          << c.b.toString());
        EXPECT_EQ(c.a.compare(c.b), c.expected);
    }
}

TEST(IVariant, Ordering)
{
    struct Case {
        IVariant a, b;
        bool less;
    };
    // Elements of one array have a defined address order, so the first is certainly lower. The row
    // that uses them still expects false, which means pointer variants are not ordered by address.
    int objects[2] = {0, 0};
    auto d1 = makeCounted<VDictionary>();
    auto d2 = makeCounted<VDictionary>();
    // Two separate allocations can come in either order, so the expected result is worked out at
    // run time. std::less is used because the plain < on unrelated pointers gives no guaranteed
    // order.
    const bool d1First = std::less<VDictionary*>{}(d1.get(), d2.get());
    // Strings and blobs compare byte by byte as unsigned values, so "z" (0x7A) comes before 0xC3,
    // whereas single characters are signed and -1 comes before 1. The first difference decides:
    // blob {1, 0xFF} precedes {2} although it is longer. If one array or string is the start of
    // the other, the shorter comes first. An atom that holds nothing sorts before the atom of the
    // empty string. In the mixed rows a blob against 1 is less, because compare() gives -1 for it.
    const Case cases[] = {
        {IVariant(), IVariant(), false},
        {IVariant(false), IVariant(true), true},
        {IVariant(static_cast<char>(-1)), IVariant(static_cast<char>(1)), true}, // signed characters
        {IVariant(-1), IVariant(1), true},
        {IVariant(-1LL), IVariant(1LL), true},
        {IVariant(1.5), IVariant(2.0), true},
        {IVariant(std::nan("")), IVariant(2.0), false},
        {IVariant("Z"), IVariant("a"), true},
        {IVariant("z"), IVariant("\xC3\xA9"), true}, // bytes compare unsigned
        {IVariant("ab"), IVariant("abc"), true},
        {IVariant(NameAtom()), IVariant(atom("")), true},
        {IVariant(atom("")), IVariant(NameAtom()), false},
        {IVariant(atom("b")), IVariant(atom("a")), false},
        {IVariant(atom("a")), IVariant(atom("b")), true},
        {IVariant(ITime(1)), IVariant(ITime(2)), true},
        {IVariant(IDate(2000, 1, 1, 0, 0, 5)), IVariant(IDate(2000, 1, 2, 0, 0, 0)), true},
        {IVariant(Blob{1, 0xFF}), IVariant(Blob{2}), true},
        {IVariant(Blob{0x80}), IVariant(Blob{0x7F}), false},
        {IVariant(d1), IVariant(d2), d1First},
        {IVariant(d2), IVariant(d1), !d1First},
        {IVariant(VArray{1, 2}), IVariant(VArray{1, 3}), true},
        {IVariant(VArray{1, 2}), IVariant(VArray{1}), false},
        {IVariant(VArray{1}), IVariant(VArray{1, 0}), true},
        {IVariant(static_cast<void*>(&objects[0])), IVariant(static_cast<void*>(&objects[1])), false},
        // Different types go through compare.
        {IVariant(2), IVariant("10"), true},
        {IVariant(Blob{}), IVariant(1), true},
        {IVariant(1), IVariant(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.toString() << " < " << c.b.toString());
        EXPECT_EQ(c.a < c.b, c.less);
    }
}
