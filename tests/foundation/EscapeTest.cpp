/*
 * Checks the text escaping helpers against tables of input and expected output, with Python's
 * urllib as an outside judge for the URL form. One map of percent codes serves both directions:
 * encoding uses it as it is, and decoding uses the pairs made by turning it round. Further tests
 * settle where a replacement resumes, how backslash escapes are undone and how raw bytes become
 * printable text.
 */
#include "foundation/Escape.h"

#include "support/Run.h"

#include <gtest/gtest.h>
#include <cctype>
#include <cstdio>
#include <string>

using namespace TW;

namespace {

// Every printable ASCII character outside the unreserved set, as a percent code.
std::map<char, TWString> urlEscapes()
{
    std::map<char, TWString> map;
    for (int c = 0x20; c < 0x7F; ++c) {
        // These are the characters Python's quote() leaves alone when its safe set is empty, so
        // the two encodings can be compared directly.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            continue;
        // Room for '%', two hex digits and the closing NUL. With c below 0x7F two digits are
        // enough: a space gives "%20".
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", c);
        map[static_cast<char>(c)] = code;
    }
    return map;
}

// The reverse pairs, with "%25" last so that a decoded '%' is not decoded again.
ReplacementList urlUnescapes()
{
    ReplacementList pairs;
    for (const auto& [c, code] : urlEscapes()) {
        if (c != '%')
            pairs.emplace_back(code, TWString(1, c));
    }
    // The text "%41" is encoded as "%2541". Were this pair first, that would turn into "%41" and
    // then on into "A".
    pairs.emplace_back("%25", "%");
    return pairs;
}

// All 95 characters from the space to '~', quotes and the backslash among them, which is why
// callers pass the text through shellQuote().
std::string printableAscii()
{
    std::string text;
    for (int c = 0x20; c < 0x7F; ++c)
        text += static_cast<char>(c);
    return text;
}

} // namespace

TEST(Escape, UrlEncodingMatchesPython)
{
    const std::string text = printableAscii() + " a b&c=d/e?f";
    // The empty safe set matters because quote() would otherwise keep '/'. Writing to stdout
    // directly adds no line end, as print would.
    const std::string expected = TWTest::runCommand(
        "python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.quote(sys.argv[1], safe=\"\"))' " +
        TWTest::shellQuote(text));
    // Stops when the command printed nothing, so a missing python3 is not mistaken for a wrong
    // encoding.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(escapeChars(TWString(text), urlEscapes()), expected);
    EXPECT_EQ(escapeChars(TWString("a b"), urlEscapes()), "a%20b");
    EXPECT_EQ(escapeChars(TWString(""), urlEscapes()), "");
}

TEST(Escape, UrlDecodingWithTheReversePairs)
{
    const std::string text = printableAscii();
    const TWString encoded = escapeChars(TWString(text), urlEscapes());
    // Python agrees on the text, and replaceAll undoes the encoding.
    const std::string decodedByPython = TWTest::runCommand(
        "python3 -c 'import sys, urllib.parse; sys.stdout.write(urllib.parse.unquote(sys.argv[1]))' " +
        TWTest::shellQuote(encoded));
    EXPECT_EQ(decodedByPython, text);
    EXPECT_EQ(replaceAll(encoded, urlUnescapes()), text);
}

TEST(Escape, ReplaceAllResumesWhereTheReplacementWent)
{
    struct Case {
        const char* text;
        ReplacementList pairs;
        const char* expected;
    };
    // Pairs are applied one after another to the whole text, so "a-b-c" passes through "a+b+c".
    // Within a pair the search resumes at the inserted text: "%252525" becomes "%2525", "%25" and
    // at last "%". An empty find string is passed over.
    const Case cases[] = {
        // The inserted '%' forms "%25" again with the text behind it.
        {"%252525", {{"%25", "%"}}, "%"},
        {"%2541", {{"%25", "%"}, {"%41", "A"}}, "A"},
        {"%2541", {{"%41", "A"}, {"%25", "%"}}, "%41"},
        {"a-b-c", {{"-", "+"}, {"+", " "}}, "a b c"},
        {"aaa", {{"aa", "b"}}, "ba"},
        {"abc", {{"", "x"}, {"b", ""}}, "ac"},
        // A replacement holding its own find string must not loop.
        {"aXa", {{"a", "aa"}}, "aaXaa"},
        {"", {{"a", "b"}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceAll(TWString(c.text), c.pairs), c.expected) << c.text;
}

TEST(Escape, UnescapeWithBackslash)
{
    const std::map<char, TWString> strings = {{'n', "\n"}, {'t', "\t"}, {'q', "\"\""}};
    const std::map<char, char> chars = {{'n', '\n'}, {'t', '\t'}};
    struct Case {
        const char* text;
        const char* expected;
    };
    // A doubled escape character gives one and uses up both, so two backslashes and an 'n' end as
    // a backslash and an 'n', not as a line feed. An escape missing from the map vanishes with its
    // letter, while a lone backslash at the end stays.
    const Case cases[] = {
        {"a\\nb", "a\nb"},
        {"\\\\", "\\"},
        {"\\\\n", "\\n"},
        {"x\\ty\\", "x\ty\\"},
        {"\\z", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescapeChars(TWString(c.text), '\\', strings), c.expected) << c.text;
        EXPECT_EQ(unescapeChars(TWString(c.text), '\\', chars), c.expected) << c.text;
    }
    // Just the map to strings can do this, as the replacement is two characters long.
    EXPECT_EQ(unescapeChars(TWString("say \\q"), '\\', strings), "say \"\"");

    // Escaping and unescaping with the same table are inverse.
    const std::map<char, TWString> escapes = {{'\n', "\\n"}, {'\t', "\\t"}, {'\\', "\\\\"}};
    const TWString text("line\tone\\\nline two");
    // The backslashes put in for the tab and the line feed are not escaped in their turn, although
    // '\\' is in the table: the source text is gone over once.
    const TWString escaped = escapeChars(text, escapes);
    EXPECT_EQ(escaped, "line\\tone\\\\\\nline two");
    EXPECT_EQ(unescapeChars(escaped, '\\', chars), text);
}

TEST(Escape, ReplaceAllChars)
{
    EXPECT_EQ(replaceAllChars(TWString("a\\b\\c"), '\\', '/'), "a/b/c");
    EXPECT_EQ(replaceAllChars(TWString("abc"), 'x', 'y'), "abc");
    EXPECT_EQ(replaceAllChars(TWString(""), 'x', 'y'), "");
}

TEST(Escape, RawBytesReachALogLineAsPrintableText)
{
    struct Case {
        std::string bytes;
        bool keepLineFeeds;
        const char* shown;
    };
    // Valid UTF-8 stays and other bytes become \x with two upper-case digits. A tab is kept even
    // when line feeds are not. The explicit length of 7 keeps the NUL and the 0xFF behind it in
    // the input.
    const Case cases[] = {
        {"plain [section] = value", false, "plain [section] = value"},
        {std::string("\x01\x02[ l\x00\xff", 7), false, "\\x01\\x02[ l\\x00\\xFF"},
        {"caf\xC3\xA9 \xE2\x82\xAC", false, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"a\tb\nc\x1B[31m\x7F", false, "a\tb\\x0Ac\\x1B[31m\\x7F"},
        {"a\nb", true, "a\nb"},
        // Overlong, surrogate, cut short, C1 control.
        {"\xC0\xAF \xED\xA0\x80 \xE2\x82 \xC2\x9B", false,
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x82 \\xC2\\x9B"},
        {"\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapeRawBytes(c.bytes, c.keepLineFeeds), c.shown);
    }
}
