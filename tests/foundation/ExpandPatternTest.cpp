// Names built from patterns with '%' escapes, and one character turned into another.
#include "foundation/ExpandPattern.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(ExpandPattern, EscapesOfTheMapAndTheRestCopied)
{
    const std::map<char, TWString> values = {{'b', "R"}, {'f', "a/b.png"}, {'v', "3"}};
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // In "%%b" the first '%' is followed by a character without an entry, so it is copied alone
    // and the second one starts "%b", giving "%R". Keys differ by case, and a '%' at the end
    // stands for itself.
    const Case cases[] = {
        {"%b/%f;%v", "R/a/b.png;3"},
        {"%b/%f/%v.ver", "R/a/b.png/3.ver"},
        {"", ""},
        {"plain", "plain"},
        {"%v%v", "33"},
        {"%x stays", "%x stays"},
        {"100%", "100%"},
        {"%%b", "%R"},
        {"%B is not %b", "%B is not R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(expandPattern(c.pattern, values), c.expected);
    }
}

TEST(ExpandPattern, ValuesAreNotExpandedAgain)
{
    // The "%b" brought in by 'a' is output and is not read again. Replacing key after key over the
    // whole text would give "x-x" instead.
    EXPECT_EQ(expandPattern("%a-%b", {{'a', "%b"}, {'b', "x"}}), "%b-x");
}

TEST(ExpandPattern, ReplaceCharThroughout)
{
    struct Case {
        const char* text;
        char from;
        char to;
        const char* expected;
    };
    const Case cases[] = {
        {"Main\\sub\\a.irt", '\\', '/', "Main/sub/a.irt"},
        {"a#b#c", '#', '|', "a|b|c"},
        {"none", '#', '|', "none"},
        {"", '#', '|', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(replaceChar(c.text, c.from, c.to), c.expected);
    }
}
