/*
 * Checks a byte string class and its tokenizer against small tables of inputs and expected
 * results: bounded formatting, ordering, case folding, trimming and splitting. The tests share no
 * state, so they can run in any order. Splitting goes through one helper that makes a fixed number
 * of calls, so the behaviour after the last token is pinned as well. The number format test takes
 * its expected text from python3, which must be runnable on the machine.
 */
#include "foundation/IException.h"
#include "foundation/TWString.h"
#include "support/Run.h"

#include <climits>
#include <gtest/gtest.h>

using namespace TW;

TEST(TWString, SprintfWithinLimit)
{
    TWString s;
    s.sprintf(16, "%d", INT_MIN);
    EXPECT_EQ(s, "-2147483648");
    // The limit counts the terminator: "123" needs three characters plus one, so 4 is the smallest
    // limit that works.
    s.sprintf(4, "%d", 123);
    EXPECT_EQ(s, "123");
}

TEST(TWString, SprintfOverrunThrowsAndWritesNothingPastTheLimit)
{
    struct Case {
        std::size_t limit;
        int value;
    };
    // Every limit is too small for the text plus its terminator: "1234" needs 5 bytes, "0" needs 2
    // and "-10" needs 4, while limit 0 has room for nothing.
    for (Case c : {Case{4, 1234}, Case{1, 0}, Case{0, 5}, Case{3, -10}}) {
        // At eight characters this differs from every limit in the table, so the size check below
        // shows that the failed call replaced the old length.
        TWString s = "previous";
        try {
            s.sprintf(c.limit, "%d", c.value);
            FAIL() << "no throw for limit " << c.limit;
        } catch (const IException& e) {
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.message(), "TWString<char>::sprintf: Memory overrun");
        }
        // The string keeps the padded length; its terminator is intact.
        EXPECT_EQ(s.size(), c.limit);
        EXPECT_EQ(s.c_str()[c.limit], '\0');
    }
}

TEST(TWString, GeneralNumberFormMatchesPython)
{
    // %g changes to exponent form below 1e-4 and from 1e6 up, so the values sit on both sides:
    // 0.0001 and 123456 stay plain, 1e-5 and 1234567 do not.
    const double values[] = {0.0, 1.0, -1.5, 0.1, 1e-5, 123456.0, 1234567.0, 3.14159265358979, 1e300, -2.5e-300,
                             100000.0, 0.0001};
    std::string script = "import sys\nfor v in [";
    // Seventeen significant digits are enough for Python to read back exactly the same double.
    for (double v : values)
        script += formatString(64, "%.17g,", v);
    script += "]: print('%g' % v)";
    const std::string expected = TWTest::runCommand("python3 -c " + TWTest::shellQuote(script));
    std::string actual;
    // The newline matches the one that print adds after each value.
    for (double v : values)
        actual += formatString(128, "%g", v) + "\n";
    EXPECT_EQ(actual, expected);
}

TEST(TWString, ByteOrderIsUnsigned)
{
    // Where char is signed, 0xE9 is negative, and a signed comparison would put it before "a".
    EXPECT_LT(TWString("a"), TWString("\xe9"));
    EXPECT_LT(TWString("ab"), TWString("abc"));
    // The explicit length keeps the zero byte inside the string; stopping at it would give size 1.
    EXPECT_EQ(TWString(std::string("a\0b", 3)).size(), 3u);
    EXPECT_EQ(TWString(static_cast<const char*>(nullptr)), "");
}

TEST(TWString, CaseAndTrim)
{
    EXPECT_EQ(TWString("  Hello \t\r\n").trimmed(), "Hello");
    EXPECT_EQ(TWString("MiXeD").lowered(), "mixed");
    EXPECT_EQ(TWString("abc").compareNoCase("ABD"), -1);
    EXPECT_TRUE(TWString("Tarnwick").equalsNoCase("TARNWICK"));
}

namespace {

// Never asks done(), so calls beyond the last token are made on purpose and their results are
// kept.
std::vector<std::string> tokens(const char* text, const char* delims, bool keepEmpty, int calls)
{
    Tokenizer<TWString> t(text, delims, keepEmpty);
    std::vector<std::string> out;
    TWString token;
    for (int i = 0; i < calls; ++i)
        out.push_back(t.nextToken(token));
    return out;
}

} // namespace

TEST(Tokenizer, Cases)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* delims;
        bool keepEmpty;
        V expected;
    };
    // The size of each expected list sets the number of calls, and its last "" is the call after
    // the final token. With ",,,", where nothing is left once empty tokens are skipped, that is
    // the only call.
    const Case cases[] = {
        {",one,,two,", ",", false, V{"one", "two", "", ""}},
        {",one,,two,", ",", true, V{"", "one", "", "two", ""}},
        {"whole text", "", false, V{"whole text", ""}},
        {"whole text", "", true, V{"whole text", ""}},
        {"", ",", false, V{"", ""}},
        {"", ",", true, V{"", ""}},
        {",,,", ",", false, V{""}},
        {"a b;c", " ;", false, V{"a", "b", "c", ""}},
        {"a", ",", true, V{"a", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokens(c.text, c.delims, c.keepEmpty, static_cast<int>(c.expected.size())), c.expected)
            << "text '" << c.text << "' keepEmpty " << c.keepEmpty;
    }
}

TEST(Tokenizer, DoneAfterLastTokenAndLastStart)
{
    Tokenizer<TWString> t(",one,,two,", ",", true);
    TWString token;
    t.nextToken(token);
    EXPECT_EQ(t.lastStart(), 0);
    t.nextToken(token);
    EXPECT_EQ(t.lastStart(), 1);
    t.nextToken(token);
    t.nextToken(token);
    EXPECT_EQ(token, "two");
    // The trailing comma opens no further empty token, even though empty tokens are kept.
    EXPECT_TRUE(t.done());

    // With empty tokens skipped, the start is known before any nextToken call: two commas are
    // passed, giving 2. Text made of delimiters alone gives -1.
    Tokenizer<TWString> skipping(",,x", ",", false);
    EXPECT_EQ(skipping.lastStart(), 2);
    Tokenizer<TWString> empty(",,", ",", false);
    EXPECT_TRUE(empty.done());
    EXPECT_EQ(empty.lastStart(), -1);
}

TEST(Tokenizer, ChangingDelimitersMidway)
{
    Tokenizer<TWString> t("a,b;c", ",", false);
    TWString token;
    EXPECT_EQ(t.nextToken(token), "a");
    // The first call ended at the comma, so "b;c" remains and the new delimiter splits it.
    EXPECT_EQ(t.nextToken(token, ";", false), "b");
    EXPECT_EQ(t.nextToken(token), "c");
    EXPECT_TRUE(t.done());
}

namespace {

bool isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

TEST(TrimPredicate, SidesAndPredicates)
{
    struct Case {
        const char* text;
        int side;
        TWString::CharPredicate accept;
        const char* expected;
    };
    // Trimming stops at the first rejected character, so the space inside "a b" stays. A null
    // predicate, or side 7, must leave the text unchanged.
    const Case cases[] = {
        {" \t a b \r\n", TWString::TrimBoth, &TWString::isWhiteSpace, "a b"},
        {" \t a b \r\n", TWString::TrimLeft, &TWString::isWhiteSpace, "a b \r\n"},
        {" \t a b \r\n", TWString::TrimRight, &TWString::isWhiteSpace, " \t a b"},
        {"\v\f", TWString::TrimBoth, &TWString::isWhiteSpace, ""},
        {"", TWString::TrimBoth, &TWString::isWhiteSpace, ""},
        {"12ab34", TWString::TrimBoth, &isDigitChar, "ab"},
        {"12ab34", TWString::TrimLeft, &isDigitChar, "ab34"},
        {"12ab34", TWString::TrimRight, &isDigitChar, "12ab"},
        // Non-breaking and ideographic spaces are UTF-8 sequences: their bytes stay whole.
        {"\xC2\xA0x\xC2\xA0", TWString::TrimBoth, &TWString::isWhiteSpace, "\xC2\xA0x\xC2\xA0"},
        {" \xE3\x80\x80 ", TWString::TrimBoth, &TWString::isWhiteSpace, "\xE3\x80\x80"},
        {" x ", TWString::TrimBoth, nullptr, " x "},
        {" x ", 7, &TWString::isWhiteSpace, " x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' side " + std::to_string(c.side));
        TWString s(c.text);
        // Comparing addresses pins that trim works in place and returns the string itself, so
        // calls can be chained.
        EXPECT_EQ(&s.trim(c.side, c.accept), &s);
        EXPECT_EQ(s, c.expected);
    }
    // The white-space trims are the predicate trims with isWhiteSpace.
    TWString both(" \ta\n"), left(" \ta\n"), right(" \ta\n");
    EXPECT_EQ(both.trim(), TWString(" \ta\n").trim(TWString::TrimBoth, &TWString::isWhiteSpace));
    EXPECT_EQ(left.trimLeft(), "a\n");
    EXPECT_EQ(right.trimRight(), " \ta");
    // U+3000 is a single unit here and still does not count as white space, so it also shields the
    // space after it; only the trailing space goes.
    TWBasicString<char16_t> wide(u"\u3000 w ");
    EXPECT_EQ(wide.trim(TWBasicString<char16_t>::TrimBoth, &TWBasicString<char16_t>::isWhiteSpace), u"\u3000 w");
}
