/*
 * Checks the command line parser mostly through tables of argument vectors. parse() walks the
 * arguments from index 1, records option letters and values in the order met, and leaves the rest
 * as operands; the query methods then read that record. Strict and loose parsing differ in whether
 * a longer option text is accepted as the first argument. Failure details come from the last
 * parse, while hideValues goes back to the caller's own argument array and overwrites characters
 * there.
 */
#include "foundation/CommandLineOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TW;

namespace {

// A colon after a letter means that the option takes a value, so here only l is a plain flag.
const char* const kOptionLetters = "i:s:u:p:r:d:a:o:l";

// One parse and its expected record. letters and values run in parallel, so they need the same
// length, with "" as the value of a flag or of a missing value. firstOperand is an index into
// args; when options come first it is the argument after the last one consumed.
struct Case {
    std::vector<const char*> args;
    bool loose;
    bool result;
    const char* letters;
    std::vector<const char*> values;
    int firstOperand;
    std::vector<const char*> operands;
};

// Labels a failing row, as in "strict: [tw] [-d]". The arguments must not be null, since they are
// joined as C strings; null entries have a test of their own.
std::string describe(const Case& c)
{
    std::string s = c.loose ? "loose:" : "strict:";
    for (const char* a : c.args)
        s += std::string(" [") + a + "]";
    return s;
}

} // namespace

TEST(CommandLineOptions, ArgumentVectors)
{
    // Two rows traced: in "-l -lxd v" the second l is recorded, then x is unknown, so parse
    // returns false and the whole of "-lxd" becomes the first operand at index 2. In "file1 file2
    // -d x tail" the leading operands end at -d, and firstOperand stays 1.
    const Case cases[] = {
        // Nothing but the program.
        {{"tw"}, false, true, "", {}, 1, {}},
        {{"tw", "-d", "/data"}, false, true, "d", {"/data"}, 3, {}},
        {{"tw", "-l", "-o", "tw://open"}, false, true, "lo", {"", "tw://open"}, 4, {}},
        // Letters bundled after a first option; a value attached to its letter.
        {{"tw", "-d", "x", "-lo", "url"}, false, true, "dlo", {"x", "", "url"}, 5, {}},
        {{"tw", "-d", "x", "-dC:\\x"}, false, true, "dd", {"x", "C:\\x"}, 4, {}},
        {{"tw", "-l", "-ld", "x"}, false, true, "lld", {"", "", "x"}, 4, {}},
        {{"tw", "-l", "-dl"}, false, true, "ld", {"", "l"}, 3, {}},
        // As the first argument a longer option text is an operand, unless options are loose.
        {{"tw", "-lo", "url"}, false, true, "", {}, 1, {"-lo", "url"}},
        {{"tw", "-dC:\\x"}, false, true, "", {}, 1, {"-dC:\\x"}},
        {{"tw", "-lo", "url"}, true, true, "lo", {"", "url"}, 3, {}},
        {{"tw", "-ddir", "rest"}, true, true, "d", {"dir"}, 2, {"rest"}},
        // A lone '-' ends the options.
        {{"tw", "-"}, false, true, "", {}, 1, {"-"}},
        {{"tw", "-d", "x", "-", "y"}, false, true, "d", {"x"}, 3, {"-", "y"}},
        // A value is taken whatever it begins with; none is left at the end.
        {{"tw", "-d", "-o"}, false, true, "d", {"-o"}, 3, {}},
        {{"tw", "-l", "-d"}, false, true, "ld", {"", ""}, 3, {}},
        // The same option twice.
        {{"tw", "-d", "a", "-d", "b"}, false, true, "dd", {"a", "b"}, 5, {}},
        // Unknown letters end the parse; earlier options stay.
        {{"tw", "-l", "-x", "-d", "y"}, false, false, "l", {""}, 2, {"-x", "-d", "y"}},
        {{"tw", "-l", "-lxd", "v"}, false, false, "ll", {"", ""}, 2, {"-lxd", "v"}},
        {{"tw", "--"}, false, false, "", {}, 1, {"--"}},
        {{"tw", "-l", "--", "x"}, false, false, "l", {""}, 2, {"--", "x"}},
        {{"tw", "-:"}, false, false, "", {}, 1, {"-:"}},
        // Leading operands, then options; what follows them is not recorded.
        {{"tw", "file1", "file2", "-d", "x", "tail"}, false, true, "d", {"x"}, 1, {"file1", "file2"}},
        {{"tw", "file"}, false, true, "", {}, 1, {"file"}},
        // Every letter the application knows.
        {{"tw", "-i", "1", "-s", "2", "-u", "3", "-p", "4", "-r", "5", "-a", "6", "-l", "x"},
         false,
         true,
         "isupral",
         {"1", "2", "3", "4", "5", "6", ""},
         14,
         {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        CommandLineOptions options(kOptionLetters, c.loose);
        EXPECT_EQ(options.parse(static_cast<int>(c.args.size()), c.args.data()), c.result);
        EXPECT_EQ(options.programName(), c.args.empty() ? "" : c.args[0]);
        // Fatal on a mismatch, because the loop below indexes the row's letters and values by the
        // parser's count.
        ASSERT_EQ(options.optionCount(), static_cast<int>(std::string(c.letters).size()));
        for (int i = 0; i < options.optionCount(); ++i) {
            EXPECT_EQ(options.letterAt(i), c.letters[i]) << i;
            EXPECT_EQ(options.valueAt(i), c.values[static_cast<std::size_t>(i)]) << i;
            EXPECT_TRUE(options.has(c.letters[i]));
        }
        EXPECT_EQ(options.firstOperand(), c.firstOperand);
        ASSERT_EQ(options.operandCount(), static_cast<int>(c.operands.size()));
        for (int i = 0; i < options.operandCount(); ++i)
            EXPECT_EQ(options.operand(i), c.operands[static_cast<std::size_t>(i)]) << i;
    }
}

// Repeated options are all kept, so optionCount is 3, but value() answers with the last one. A
// letter that wasn't given and one that isn't known both give "".
TEST(CommandLineOptions, ValueGivesTheLastOccurrenceOrNothing)
{
    const char* args[] = {"tw", "-d", "first", "-o", "url", "-d", "second"};
    CommandLineOptions options(kOptionLetters, false);
    ASSERT_TRUE(options.parse(7, args));
    EXPECT_TRUE(options.has('d'));
    EXPECT_EQ(options.value('d'), "second");
    EXPECT_EQ(options.value('o'), "url");
    EXPECT_EQ(options.optionCount(), 3);
    EXPECT_FALSE(options.has('l'));
    EXPECT_EQ(options.value('l'), "");
    EXPECT_EQ(options.value('z'), "");
    // Neither may count as an option, though a plain search of the letters would find ':' and
    // strchr would even find the closing zero.
    EXPECT_FALSE(options.has('\0'));
    EXPECT_FALSE(options.has(':'));
    // Out of range asks give empty answers.
    EXPECT_EQ(options.valueAt(-1), "");
    // Three options were recorded, at indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(options.valueAt(3), "");
    EXPECT_EQ(options.letterAt(3), '\0');
    EXPECT_EQ(options.letterAt(-5), '\0');
    // Each argument was used up as an option or a value, so no operand is left.
    EXPECT_EQ(options.operand(0), "");
    EXPECT_EQ(options.operand(-1), "");
}

// A count of zero or less means there is nothing to read: parse succeeds without touching the null
// array. firstOperand is 1 even before a parse.
TEST(CommandLineOptions, NoArgumentsAtAll)
{
    CommandLineOptions options(kOptionLetters, false);
    EXPECT_EQ(options.firstOperand(), 1);
    EXPECT_TRUE(options.parse(0, nullptr));
    EXPECT_EQ(options.optionCount(), 0);
    EXPECT_EQ(options.firstOperand(), 1);
    EXPECT_EQ(options.operandCount(), 0);
    EXPECT_TRUE(options.parse(-3, nullptr));
    EXPECT_EQ(options.operandCount(), 0);
    EXPECT_EQ(options.programName(), "");
}

// A null entry stops the parse without making it fail: -d behind it isn't recorded, although the
// count of 5 covers it.
TEST(CommandLineOptions, NullEntriesEndTheOptions)
{
    const char* args[] = {"tw", "-l", nullptr, "-d", "x"};
    CommandLineOptions options(kOptionLetters, false);
    EXPECT_TRUE(options.parse(5, args));
    EXPECT_EQ(options.optionCount(), 1);
    EXPECT_EQ(options.operand(0), "");

    // A value-taking option in front of a missing entry gets no value.
    const char* withHole[] = {"tw", "-d", nullptr};
    CommandLineOptions second(kOptionLetters, false);
    EXPECT_TRUE(second.parse(3, withHole));
    EXPECT_TRUE(second.has('d'));
    EXPECT_EQ(second.value('d'), "");
}

// addOption accepts only letters of the current specification, and ':' is never one of them.
// Options already recorded survive both a new specification and a later parse, which appends to
// them.
TEST(CommandLineOptions, AddOptionAndOptionLetters)
{
    CommandLineOptions options(kOptionLetters, false);
    options.addOption('d', "/added");
    options.addOption('z', "ignored");
    options.addOption(':', "ignored");
    EXPECT_EQ(options.optionCount(), 1);
    EXPECT_EQ(options.value('d'), "/added");
    EXPECT_FALSE(options.has('z'));

    // Replaces the known letters instead of adding to them, so -d below is unknown and ends the
    // parse. The three options are the added d, the added z and the z parsed before the failure.
    options.setOptionSpec("z");
    options.addOption('z', "");
    EXPECT_TRUE(options.has('z'));
    const char* args[] = {"tw", "-z", "-d"};
    EXPECT_FALSE(options.parse(3, args));
    EXPECT_EQ(options.optionCount(), 3);
    EXPECT_EQ(options.letterAt(2), 'z');
    EXPECT_EQ(options.valueAt(2), "");
}

// Strict takes exactly two characters beginning with '-', so "--" passes and "-dx" doesn't. Loose
// asks only for the leading '-', which lets a lone one through. Null is answered with false.
TEST(CommandLineOptions, LooksLikeOption)
{
    struct LooksCase {
        const char* arg;
        bool strict;
        bool loose;
    };
    const LooksCase cases[] = {
        {"-d", true, true}, {"-dx", false, true}, {"-", false, true}, {"d", false, false},
        {"", false, false}, {"--", true, true},   {nullptr, false, false},
    };
    CommandLineOptions strict(kOptionLetters, false);
    CommandLineOptions loose(kOptionLetters, true);
    for (const LooksCase& c : cases) {
        // The null row is printed as a word, since streaming a null char pointer is undefined.
        EXPECT_EQ(strict.looksLikeOption(c.arg), c.strict) << (c.arg ? c.arg : "(null)");
        EXPECT_EQ(loose.looksLikeOption(c.arg), c.loose) << (c.arg ? c.arg : "(null)");
    }
}

// Values of 1048576 characters, one attached and one separate, must come back whole. The -l stands
// in front because strict parsing would take a long first argument for an operand.
TEST(CommandLineOptions, LongArguments)
{
    const std::string longValue(1 << 20, 'v');
    const std::string longOption = "-d" + longValue;
    const char* args[] = {"tw", "-l", longOption.c_str(), "-o", longValue.c_str()};
    CommandLineOptions options(kOptionLetters, false);
    EXPECT_TRUE(options.parse(5, args));
    EXPECT_EQ(options.value('d'), longValue);
    EXPECT_EQ(options.value('o'), longValue);
}

// The two results are independent. failedArgument is the index of the argument with the unknown
// letter; 0 can mean none because index 0 is the program. missingValue names an option that stood
// last without its value, which doesn't make parse fail: "-l -d" returns true and gives 'd'.
TEST(CommandLineOptions, TheArgumentThatEndedTheParseIsKnown)
{
    struct Failure {
        std::vector<const char*> args;
        int failedArgument;
        char missingValue;
    };
    const Failure cases[] = {
        {{"tw", "-d", "x"}, 0, '\0'},
        {{"tw", "-x", "-d", "y"}, 1, '\0'},
        {{"tw", "-l", "-lxd", "v"}, 2, '\0'},
        {{"tw", "file", "-z"}, 2, '\0'},
        {{"tw", "-l", "-d"}, 0, 'd'},
        {{"tw", "-d", "x", "-lo"}, 0, 'o'},
        // An attached value is never missing.
        {{"tw", "-l", "-dx"}, 0, '\0'},
    };
    for (const Failure& c : cases) {
        // Only args and loose matter to describe; the other members just fill the struct.
        SCOPED_TRACE(describe({c.args, false, true, "", {}, 0, {}}));
        CommandLineOptions options(kOptionLetters, false);
        EXPECT_EQ(options.parse(static_cast<int>(c.args.size()), c.args.data()), c.failedArgument == 0);
        EXPECT_EQ(options.failedArgument(), c.failedArgument);
        EXPECT_EQ(options.missingValue(), c.missingValue);
    }
}

// A secret's characters are overwritten where the arguments hold them (what ps shows); the
// values read, the other arguments and an added option stay.
TEST(CommandLineOptions, HideValuesOverwritesTheLettersValuesInTheArguments)
{
    // shown is the argument array after hiding. Lengths stay the same, one '*' for each character:
    // "bcd" becomes "***", and in "-ppw" the option letter itself stays. The p in "-dp" is the
    // value of d, so it isn't touched.
    struct HideCase {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const HideCase cases[] = {
        {{"tw", "-p", "pw", "-d", "x"}, {"tw", "-p", "**", "-d", "x"}},
        {{"tw", "-d", "x", "-ppw"}, {"tw", "-d", "x", "-p**"}},
        {{"tw", "-l", "-lp", "pw"}, {"tw", "-l", "-lp", "**"}},
        {{"tw", "-l", "-dp"}, {"tw", "-l", "-dp"}},
        {{"tw", "-p", "a", "-p", "bcd"}, {"tw", "-p", "*", "-p", "***"}},
        {{"tw", "-p", ""}, {"tw", "-p", ""}},
        // No value: nothing to hide, and the letter that ended the parse is left as it is.
        {{"tw", "-l", "-p"}, {"tw", "-l", "-p"}},
        {{"tw", "-l", "-x", "-p", "pw"}, {"tw", "-l", "-x", "-p", "pw"}},
    };
    for (const HideCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A writable copy, since hideValues changes the characters in place. It must not be
        // resized while argv points into its strings.
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& arg : storage)
            argv.push_back(arg.data());
        CommandLineOptions options(kOptionLetters, false);
        options.parse(static_cast<int>(argv.size()), argv.data());
        // This value isn't in the arguments, so hiding has to pass over it and write nothing for
        // it.
        options.addOption('p', "added");
        // Taken before hiding: the same values afterwards show that the program can still read the
        // secret once the arguments no longer hold it.
        std::vector<TWString> before;
        for (int i = 0; i < options.optionCount(); ++i)
            before.push_back(options.valueAt(i));
        options.hideValues('p', argv.data());
        for (std::size_t i = 0; i < argv.size(); ++i)
            EXPECT_EQ(std::string(argv[i]), c.shown[i]) << i;
        for (int i = 0; i < options.optionCount(); ++i)
            EXPECT_EQ(options.valueAt(i), before[static_cast<std::size_t>(i)]) << i;
    }
}
