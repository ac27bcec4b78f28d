// The word delimiters and word stepping, against a python splitter of the same characters.
#include "RichTextDoubles.h"
#include "richtext/TText.h"
#include "richtext/TextWords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>

namespace RichTextTest {
namespace {

// Checks how text is cut into words: which characters end a word, where words start and end, which
// separator follows the nth word, and how many words begin before a position. The stepping test
// sends one set of escaped texts down two paths, through a python script and through wordRanges
// after decoding, and compares the results as lines of numbers. The helper here builds such a
// line, so "a-b c" becomes "0 3 4 5". The other tests compare with fixed answers.
std::string rangesText(const std::vector<TSelection>& ranges)
{
    std::string out;
    for (const TSelection& r : ranges)
        out += (out.empty() ? "" : " ") + std::to_string(r.start) + " " + std::to_string(r.end);
    return out;
}

// The python splitter's lines for the texts, given as \uXXXX-escaped ASCII.
std::vector<std::string> pythonWords(const std::vector<std::string>& escaped)
{
    std::string command = "python3 " TW_TEST_SOURCE_DIR "/text_words.py";
    // Single quotes keep the shell from touching the backslashes, so the script gets each escape
    // as written; a text must therefore hold no single quote itself.
    for (const std::string& e : escaped)
        command += " '" + e + "'";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The empty list returned here fails the caller's size check, so a missing pipe cannot pass
    // for texts without words.
    if (!pipe)
        return lines;
    char buffer[4096];
    std::string all;
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        all.append(buffer, n);
    ::pclose(pipe);
    std::istringstream in(all);
    // getline keeps blank lines, so a text with no words still has its own entry and later results
    // stay in step.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// \uXXXX escapes and ASCII to UTF-16.
TWWString unescaped(const std::string& text)
{
    TWWString out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test makes sure all six characters of an escape are there before its four
        // digits are read.
        if (text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size()) {
            out.push_back(char16_t(std::stoul(text.substr(i + 2, 4), nullptr, 16)));
            i += 5;
        } else {
            out.push_back(char16_t(text[i]));
        }
    }
    return out;
}

TEST(TextWords, TheDelimitersAndTheSkipSet)
{
    EXPECT_EQ(wordDelimiters.size(), 37u);
    // Also the reference for the sweep below, where isBreakChar must agree with this set for all
    // 65536 code units.
    const std::set<char16_t> distinct(wordDelimiters.begin(), wordDelimiters.end());
    EXPECT_EQ(distinct.size(), 35u); // ']' and '^' twice
    for (char16_t c : wordDelimiters) {
        SCOPED_TRACE(int(c));
        EXPECT_TRUE(isBreakChar(c));
        EXPECT_TRUE(isWordSkipChar(c));
    }
    // The hyphen is the one character here that is skipped before a word yet does not end one; the
    // others do neither.
    for (char16_t c : {u'-', u'a', u'_', u'\'', u'\t', u'\n', u'\u00E9', u'\u2013'}) {
        SCOPED_TRACE(int(c));
        EXPECT_FALSE(isBreakChar(c));
        EXPECT_EQ(isWordSkipChar(c), c == u'-');
    }
    // Every code unit answers as the list does (the ASCII ones come from a table).
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c)
        ASSERT_EQ(isBreakChar(char16_t(c)), distinct.count(char16_t(c)) == 1) << c;
}

TEST(TextWords, StepsAsThePythonSplitter)
{
    const std::vector<std::string> texts = {
        "a-b c", "-x", "hello world", "  lead and trail  ", "--x--y", "a,b.c?d!e", "x-", "-", "",
        "\\u201Cquoted\\u201D text", "dash\\u2014dash", "\\u00BFque?\\u00A1si!", "tab\\there",
        "\\ud83d\\ude00 emoji 2", "under_score x/y", "a]b^c",
    };
    const std::vector<std::string> expected = pythonWords(texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(rangesText(wordRanges(unescaped(texts[i]).view())), expected[i]);
        std::istringstream numbers(expected[i]);
        // Each word prints a start and an end, so "0 3 4 5" is four numbers for two words.
        const std::size_t ends = std::distance(std::istream_iterator<std::string>(numbers),
                                               std::istream_iterator<std::string>());
        EXPECT_EQ(std::size_t(wordCountOf(unescaped(texts[i]).view())), ends / 2);
    }
}

TEST(TextWords, HyphensInsideWordsStay)
{
    const TWWString text = u"a-b c";
    const std::vector<TSelection> words = wordRanges(text.view());
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(text.substr(0, 3), u"a-b");
    // Ends are exclusive: the hyphen at 1 lies inside the word, the space at 3 does not.
    EXPECT_EQ(words[0], TSelection(0, 3));
    EXPECT_EQ(words[1], TSelection(4, 5));
    EXPECT_EQ(wordRanges(u"-x"), (std::vector<TSelection>{{1, 2}}));
    EXPECT_EQ(findWordStart(u"--", 0), -1);
    EXPECT_EQ(findWordDelimiter(u"ab", 0), -1);
}

TEST(TextWords, ARunAnswersTheSeparatorAfterItsNthWord)
{
    struct Case {
        const char16_t* text;
        std::int32_t n;
        bool answer;
        const char16_t* out; // null: left untouched
        TSelection range;
    };
    // The expected range is a start and a length, unlike the start and end of wordRanges: the ", "
    // after "one" is {3, 2}. The answer is true in the rows where the last separator passed holds
    // a comma, even if out is left alone.
    const Case cases[] = {
        {u"one two three", 1, false, u" ", {3, 1}},
        {u"one, two three", 1, true, u", ", {3, 2}},
        {u"one two three", 2, false, u" ", {7, 1}},
        {u"one two three", 3, false, nullptr, {}},       // the last word has no separator after it
        {u"one,two three", 3, false, nullptr, {}},       // the last separator passed was a space
        {u"one two,three", 3, true, nullptr, {}},        // ... or a comma
        {u"single", 1, false, nullptr, {}},              // no separator passed at all
        {u"", 1, false, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n));
        const TText run{TWWString(c.text)};
        TWWString out = u"untouched";
        TSelection range(-1, -1);
        EXPECT_EQ(run.getWord(c.n, out, range), c.answer);
        if (c.out) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(range, c.range);
        } else {
            EXPECT_EQ(out, u"untouched");
        }
    }
}

TEST(TextWords, WordAtCountsWordsBeforeThePosition)
{
    struct Case {
        const char16_t* text;
        std::int32_t position;
        bool answer;
        std::int32_t count;
        std::int32_t offset;
    };
    // The count starts at 5 and grows by one for each word that starts before the position. The
    // offset is the position less the start of the last such word, less one: position 13 with
    // "three" starting at 8 gives 4, and the count is 5 + 3 = 8. At position 0 no word has
    // started, which gives -1.
    const Case cases[] = {
        {u"", 3, false, 5, 0},
        {u"one two three", 0, true, 5, -1},
        {u"one two three", 2, true, 6, 1},   // inside the first word: c is its start
        {u"one two three", 5, true, 7, 0},   // inside "two"
        {u"one two three", 13, true, 8, 4},
        {u"-x", 2, true, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position));
        const TText run{TWWString(c.text)};
        std::int32_t count = 5, offset = 0;
        EXPECT_EQ(run.wordAt(TCursor(), TCursor(c.position), count, offset, false), c.answer);
        EXPECT_EQ(count, c.count); // added to, not set
        EXPECT_EQ(offset, c.offset);
    }
}

} // namespace
} // namespace RichTextTest
