// ovo.lang's Integer, Long, String and Math natives on slots laid out as scripts do.
#include "NativeTestSupport.h"
#include "natives/LangNatives.h"
#include "ovo/NativeSupport.h"
#include "visuals/VisualNumerics.h"

#include <climits>
#include <cmath>

namespace {
using namespace NativesTest;

// Checks the language natives by laying arguments out in 32-bit slots and reading the results back
// from the slots. Doubles and longs take two slots, so two small helpers cut them into a lo and hi
// pair before a call. Expected values come from the C library, from the visuals' own fast sine and
// cosine, or from a random generator stepped by hand. The srand test also needs a new Natives for
// each fresh start, because the random state carries on between calls within one.
struct LangSlots {
    std::int32_t lo = 0, hi = 0;
};
LangSlots langDouble(double d)
{
    LangSlots s;
    Natives::split(d, s.lo, s.hi);
    return s;
}
// Copies the raw bytes, so the first slot gets whichever half the machine stores first; on a
// little-endian machine 1 becomes {1, 0} and -1 becomes {-1, -1}. Long results are read back with
// the same kind of copy, so the two must stay matched.
LangSlots langLong(std::int64_t v)
{
    std::int32_t w[2];
    std::memcpy(w, &v, 8);
    return {w[0], w[1]};
}

TEST(LanguageNatives, NumberTextsReadAsTheCLibraryDoes)
{
    Natives n;
    // Leading blanks and one sign are accepted, then decimal digits up to the first other
    // character. So "- 5" gives 0 because a blank follows the sign, and "0x1F" gives 0 because
    // reading stops at the x. Values out of range clamp to the nearest limit: 99999999999 becomes
    // INT_MAX as an int but fits a long unchanged.
    const struct {
        const char* text;
        std::int32_t asInt;
        std::int64_t asLong;
    } cases[] = {
        {"12abc", 12, 12},
        {"", 0, 0},
        {"abc", 0, 0},
        {"  \t-42", -42, -42},
        {"+7", 7, 7},
        {"- 5", 0, 0},
        {"99999999999", INT_MAX, 99999999999LL},
        {"-99999999999", INT_MIN, -99999999999LL},
        {"9223372036854775807", INT_MAX, LLONG_MAX},
        {"99999999999999999999", INT_MAX, LLONG_MAX},
        {"-99999999999999999999", INT_MIN, LLONG_MIN},
        {"0x1F", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(n.one("ovo.lang.Integer", "valueOf", {n.str(c.text)}), c.asInt);
        // A long fills two slots, so the call must report 2 before the bytes are read as one
        // 64-bit value.
        ASSERT_EQ(n.call("ovo.lang.Long", "valueOf", {n.str(c.text)}), 2);
        std::int64_t v;
        std::memcpy(&v, n.slots, 8);
        EXPECT_EQ(v, c.asLong);
    }
    // A null text has no digits.
    EXPECT_EQ(n.one("ovo.lang.Integer", "valueOf", {0}), 0);

    for (const std::int32_t v : {0, -5, 123456, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(n.text("ovo.lang.Integer", "toString", {v}), std::to_string(v));
    }
    for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-99999999999LL}, std::int64_t{LLONG_MIN},
                                 std::int64_t{LLONG_MAX}}) {
        SCOPED_TRACE(v);
        const LangSlots s = langLong(v);
        EXPECT_EQ(n.text("ovo.lang.Long", "toString", {s.lo, s.hi}), std::to_string(v));
    }
}

TEST(LanguageNatives, StringsJoinCompareSliceAndGiveSignedBytes)
{
    Natives n;
    const std::int32_t hello = n.str("hello"), world = n.str(" world");
    EXPECT_EQ(n.text("ovo.lang.String", "concat", {hello, world}), "hello world");
    // A null operand gives the other string itself, not a copy.
    EXPECT_EQ(n.one("ovo.lang.String", "concat", {0, world}), world);
    EXPECT_EQ(n.one("ovo.lang.String", "concat", {hello, 0}), hello);
    EXPECT_EQ(n.one("ovo.lang.String", "concat", {0, 0}), 0);

    const struct {
        const char* a;
        const char* b;
        bool equal;
    } pairs[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"", "", true}, {"A", "a", false}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + "|" + p.b);
        EXPECT_EQ(n.one("ovo.lang.String", "equals", {n.str(p.a), n.str(p.b)}), p.equal ? 1 : 0);
    }
    // Null is treated differently on each side: as the argument it is merely unequal, as the
    // receiver it is a native failure.
    EXPECT_EQ(n.one("ovo.lang.String", "equals", {hello, 0}), 0);
    EXPECT_TRUE(n.fails("ovo.lang.String", "equals", {0, hello}));

    // The end is exclusive, and -1 stands for the length of the text. In "hello", {1, 3} takes
    // characters 1 and 2, "el". A begin equal to the end gives an empty string, but a begin past
    // the end gives null: {6, -1} becomes 6..5.
    const struct {
        std::int32_t begin, end;
        const char* part; // null: the null string
    } slices[] = {{2, -1, "llo"}, {0, 5, "hello"}, {1, 3, "el"}, {5, 5, ""}, {3, 2, nullptr}, {0, -1, "hello"}, {6, -1, nullptr}};
    for (const auto& s : slices) {
        SCOPED_TRACE(std::to_string(s.begin) + ".." + std::to_string(s.end));
        const std::int32_t h = n.one("ovo.lang.String", "substring", {hello, s.begin, s.end});
        if (!s.part)
            EXPECT_EQ(h, 0);
        else
            EXPECT_EQ(std::string(n.vm->stringText(h).view()), s.part);
    }
    // A negative begin or an end beyond the five characters is a failure, not a null result, even
    // for {-2, -1}, where the end alone would be valid.
    for (const auto& bad : {std::pair{-1, 2}, std::pair{0, 6}, std::pair{-2, -1}}) {
        SCOPED_TRACE(std::to_string(bad.first) + ".." + std::to_string(bad.second));
        EXPECT_TRUE(n.fails("ovo.lang.String", "substring", {hello, bad.first, bad.second}));
    }
    EXPECT_TRUE(n.fails("ovo.lang.String", "substring", {0, 0, -1}));

    const std::int32_t bytes = n.str("a\xE9\x7F\x80");
    // Bytes of 128 and above come back negative: 0xE9 is 233, and 233 - 256 = -23; 0x80 is 128,
    // giving -128. 0x7F is the largest that stays positive.
    const std::int32_t wanted[] = {'a', -23, 127, -128};
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n.one("ovo.lang.String", "charAt", {bytes, i}), wanted[i]);
    }
    EXPECT_TRUE(n.fails("ovo.lang.String", "charAt", {bytes, 4}));
    EXPECT_TRUE(n.fails("ovo.lang.String", "charAt", {bytes, -1}));
    EXPECT_TRUE(n.fails("ovo.lang.String", "charAt", {0, 0}));
}

TEST(LanguageNatives, MathFunctions)
{
    Natives n;
    auto unary = [&](const char* method, double x) {
        const LangSlots s = langDouble(x);
        return n.real("ovo.lang.Math", method, {s.lo, s.hi});
    };
    // Two doubles take four slots, the first operand's pair before the second's.
    auto binary = [&](const char* method, double a, double b) {
        const LangSlots x = langDouble(a), y = langDouble(b);
        return n.real("ovo.lang.Math", method, {x.lo, x.hi, y.lo, y.hi});
    };
    EXPECT_EQ(unary("sin", 0.0), 0.0);
    EXPECT_EQ(unary("cos", 0.0), 1.0);
    // The polynomial's value at the quadrant's end, not 1.
    EXPECT_NEAR(unary("sin", 1.570796251296997), 0.9999976, 5e-8);
    EXPECT_TRUE(std::isnan(unary("sin", HUGE_VAL)));
    // Exact equality, because the native must give the very values of fastSin and fastCos rather
    // than the C library's. The inputs include a negative angle and some far beyond one turn.
    for (const double x : {-7.5, 0.3, 3.0, 6.283185005187988, 1e3, 5e7}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(unary("sin", x), fastSin(x));
        EXPECT_EQ(unary("cos", x), fastCos(x));
    }
    // Here the results must equal the C library's to the last bit. Both ln and log are the natural
    // logarithm; only log10 uses base ten.
    const struct {
        const char* method;
        double x, want;
    } plain[] = {{"sqrt", 2.0, std::sqrt(2.0)}, {"ln", 10.0, std::log(10.0)},   {"log", 10.0, std::log(10.0)},
                 {"log10", 1e5, 5.0},           {"ceil", -1.5, -1.0},           {"floor", -1.5, -2.0},
                 {"exp", 1.0, std::exp(1.0)},   {"tan", 0.5, std::tan(0.5)},    {"asin", 0.5, std::asin(0.5)},
                 {"acos", 0.5, std::acos(0.5)}, {"atan", 2.0, std::atan(2.0)}};
    for (const auto& c : plain) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(unary(c.method, c.x), c.want);
    }
    EXPECT_EQ(binary("pow", 2.0, 10.0), 1024.0);
    EXPECT_EQ(binary("atan2", 0.0, 0.0), 0.0);
    // With both operands tiny the native answers 0, where the C library would give about 2.356,
    // three quarters of pi. The next line has only one tiny operand and gets the library's value.
    EXPECT_EQ(binary("atan2", 1e-8, -1e-8), 0.0);
    EXPECT_EQ(binary("atan2", 1e-8, -1.0), std::atan2(1e-8, -1.0));
    EXPECT_NEAR(binary("atan2Degs", 1.0, 0.0), 90.00000433, 1e-8);
    // A quarter turn comes out slightly above 90. This check would catch a change to an exact
    // conversion from radians.
    EXPECT_GT(binary("atan2Degs", 1.0, 0.0), 90.0);

    // Floats travel as their bit patterns, one slot each, and the result takes one slot too. The
    // remainder has the sign of the dividend: -7.5 is -3 times 2 with -1.5 left over. A zero
    // divisor gives NaN and no failure.
    auto mod = [&](float a, float b) {
        EXPECT_EQ(n.call("ovo.lang.Math", "mod", {Natives::bits(a), Natives::bits(b)}), 1);
        return Natives::asFloat(n.slots[0]);
    };
    EXPECT_EQ(mod(7.5f, 2.0f), 1.5f);
    EXPECT_EQ(mod(-7.5f, 2.0f), -1.5f);
    EXPECT_TRUE(std::isnan(mod(1.0f, 0.0f)));
}

TEST(LanguageNatives, SrandMixesIntoTheCurrentState)
{
    auto draws = [](Natives& n, int count) {
        std::vector<double> out;
        for (int i = 0; i < count; ++i)
            out.push_back(n.real("ovo.lang.Math", "rand", {}));
        return out;
    };
    std::vector<double> early, late;
    {
        Natives first;
        first.none("ovo.lang.Math", "srand", {7});
        early = draws(first, 3);
        // Seeding again with the same number does not restart the sequence, because srand mixes
        // the seed into whatever state the earlier draws left.
        first.none("ovo.lang.Math", "srand", {7});
        late = draws(first, 3);
    }
    // The state srand starts from has moved on between the two.
    EXPECT_NE(early, late);
    for (const double r : early) {
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
    }
    {
        // The same calls from the same start give the same values.
        Natives second;
        second.none("ovo.lang.Math", "srand", {7});
        EXPECT_EQ(draws(second, 3), early);
    }
    // The start is the generator seeded with 0; srand mixes into it, sign-extended.
    RanGenerator g(0);
    // Sign extension turns -3 into 0xFFFFFFFFFFFFFFFD; widening it without the sign would give
    // 0x00000000FFFFFFFD, a different value to mix in.
    g.mix(static_cast<std::uint64_t>(std::int64_t{-3}));
    Natives third;
    third.none("ovo.lang.Math", "srand", {-3});
    EXPECT_EQ(third.real("ovo.lang.Math", "rand", {}), langMathRand(g));
}

} // namespace
