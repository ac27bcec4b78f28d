/*
 * Pins down the path helpers as plain text operations on tables of inputs and expected results.
 * Both "\" and "/" separate by default, and the first character of the separator set is the one
 * inserted when a path is put together. The splitting functions depend on the last separator, so
 * dots before it do not count as extensions. Callers can pass other separator or dot sets,
 * including an empty one. The last test repeats the calls on very long strings and on one with a
 * zero byte.
 */
#include "foundation/IPath.h"

#include <gtest/gtest.h>
#include <string>

using namespace TW;

namespace {

struct Case {
    const char* input;
    const char* expected;
};

} // namespace

TEST(IPath, SharedConstants)
{
    EXPECT_EQ(IPath::separators(), "\\/");
    EXPECT_EQ(IPath::currentFolder(), ".");
    EXPECT_EQ(IPath::parentFolder(), "..");
    EXPECT_EQ(IPath::driveSeparators(), ":");
}

TEST(IPath, FileName)
{
    // The name is what follows the last separator, so a path ending in one has an empty name. A
    // colon is not a separator here, and "C:x.txt" stays whole.
    const Case cases[] = {
        {"C:\\a\\b.txt", "b.txt"}, {"a/b/c", "c"},  {"a\\b/c", "c"}, {"name.txt", "name.txt"},
        {"dir\\", ""},             {"\\", ""},      {"", ""},        {"C:x.txt", "C:x.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IPath::fileName(c.input), c.expected) << c.input;
    // A backslash is an ordinary character when the set holds only "/", and an empty set leaves
    // the path uncut.
    EXPECT_EQ(IPath::fileName("a/b\\c", "/"), "b\\c");
    EXPECT_EQ(IPath::fileName("a/b", ""), "a/b");
}

TEST(IPath, RemoveExtensionBaseNameAndExtension)
{
    // Only a dot after the last separator starts an extension: "a.b\c" is unchanged. Just the last
    // extension goes, so "c.tar.gz" keeps ".tar", and a leading dot counts, which leaves nothing
    // of ".hidden".
    const Case removed[] = {
        {"a.b\\c", "a.b\\c"}, {"c.tar.gz", "c.tar"}, {"dir\\f.txt", "dir\\f"}, {"noext", "noext"},
        {".hidden", ""},      {"x.", "x"},           {"", ""},                 {"a.b/c", "a.b/c"},
    };
    for (const Case& c : removed)
        EXPECT_EQ(IPath::removeExtension(c.input), c.expected) << c.input;

    // The folder and the last extension are both cut: "C:\a\b.txt" becomes "b.txt" and then "b".
    const Case base[] = {
        {"C:\\a\\b.txt", "b"}, {"a.b\\c", "c"}, {"c.tar.gz", "c.tar"}, {"dir\\", ""}, {"", ""},
    };
    for (const Case& c : base)
        EXPECT_EQ(IPath::baseName(c.input), c.expected) << c.input;

    const Case ext[] = {
        {"c.tar.gz", "gz"}, {"a.b\\c", ""}, {"a.b/c", ""}, {"file.", ""}, {"x\\y.IRT", "IRT"}, {"", ""},
    };
    for (const Case& c : ext)
        EXPECT_EQ(IPath::extension(c.input), c.expected) << c.input;
    // Other dot sets.
    EXPECT_EQ(IPath::extension("a.b_c", "._"), "c");
    // The dot set is only "_" here, so the cut falls at the underscore and the real dot goes with
    // the rest.
    EXPECT_EQ(IPath::removeExtension("a_b.c", "\\/", "_"), "a");
}

TEST(IPath, Directory)
{
    struct DirCase {
        const char* path;
        bool keepDrive;
        const char* expected;
    };
    // A path without a separator lies in the current folder, ".", and this holds for "C:" too. A
    // separator at the very start gives the root, written as "\" even for "/name.txt". For
    // "C:\b.txt" the separator is dropped and "C:" remains, or nothing when the drive is not kept.
    const DirCase cases[] = {
        {"name.txt", true, "."},
        {"\\name.txt", true, "\\"},
        {"/name.txt", true, "\\"},
        {"C:\\a\\b.txt", true, "C:\\a"},
        {"C:\\a\\b.txt", false, "\\a"},
        {"C:\\b.txt", true, "C:"},
        {"C:\\b.txt", false, ""},
        {"a/b/c", false, "a/b"},
        {"a\\b\\", true, "a\\b"},
        {"", true, "."},
        {"C:", true, "."},
        // A colon inside a name is not a drive.
        {"/tmp/a:b/c", false, "/tmp/a:b"},
        {"ab:c\\d", false, "ab:c"},
    };
    for (const DirCase& c : cases)
        EXPECT_EQ(IPath::directory(c.path, c.keepDrive), c.expected) << c.path << " keepDrive " << c.keepDrive;
    // The first separator of the given set stands for the root.
    EXPECT_EQ(IPath::directory("/x", true, "/\\"), "/");
}

TEST(IPath, StripTrailingAndPrefix)
{
    // A path made only of separators keeps one, so the root does not turn into an empty path.
    const Case stripped[] = {
        {"a\\b\\\\", "a\\b"}, {"a/b/", "a/b"}, {"\\", "\\"}, {"\\\\\\", "\\"}, {"", ""}, {"abc", "abc"},
    };
    for (const Case& c : stripped)
        EXPECT_EQ(IPath::stripTrailing(c.input), c.expected) << c.input;

    // The prefix is the text before the colon. No colon, or one at the very start, gives an empty
    // prefix.
    const Case prefixes[] = {
        {"C:\\x", "C"}, {"D:rel", "D"}, {"noDrive", ""}, {":x", ""}, {"", ""},
    };
    for (const Case& c : prefixes)
        EXPECT_EQ(IPath::prefix(c.input, ":"), c.expected) << c.input;
}

TEST(IPath, JoinAndAppend)
{
    struct JoinCase {
        std::vector<TWString> parts;
        const char* expected;
    };
    // A separator is added only after text that does not already end in one: "a/" and "b" give
    // "a/b", then "c.txt" follows after "\". Empty parts at the front vanish, but an empty last
    // part still leaves "a\".
    const JoinCase cases[] = {
        {{"a\\", "b"}, "a\\b"},
        {{"a", "b"}, "a\\b"},
        {{"a/", "b", "c.txt"}, "a/b\\c.txt"},
        {{"", "", "b", "c"}, "b\\c"},
        {{"a", ""}, "a\\"},
        {{}, ""},
        {{"a", "\\b"}, "a\\\\b"}, // nothing is normalised
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(IPath::join(c.parts), c.expected) << c.expected;
    EXPECT_EQ(IPath::join({"x", "y"}, "/"), "x/y");
    // With an empty set there is no separator to insert, and the parts run together.
    EXPECT_EQ(IPath::join({"x", "y"}, ""), "xy");

    struct AppendCase {
        const char* base;
        const char* name;
        const char* separators;
        const char* expected;
    };
    // The rules are those of join for two parts: nothing is inserted after an empty base, and an
    // empty name still adds the separator.
    const AppendCase appends[] = {
        {"", "n", "\\/", "n"},      {"a", "n", "\\/", "a\\n"}, {"a\\", "n", "\\/", "a\\n"},
        {"a/", "n", "\\/", "a/n"},  {"a", "n", "", "an"},      {"a", "", "\\/", "a\\"},
    };
    for (const AppendCase& c : appends)
        EXPECT_EQ(IPath::append(c.base, c.name, c.separators), c.expected) << c.base << " + " << c.name;
}

TEST(IPath, DriveLength)
{
    // A drive is a letter at the start followed by a colon, two characters in all. A digit before
    // the colon, or a colon further in, gives 0.
    EXPECT_EQ(IPath::driveLength("C:\\x"), 2u);
    EXPECT_EQ(IPath::driveLength("z:"), 2u);
    EXPECT_EQ(IPath::driveLength("1:x"), 0u);
    EXPECT_EQ(IPath::driveLength("C"), 0u);
    EXPECT_EQ(IPath::driveLength(""), 0u);
    EXPECT_EQ(IPath::driveLength("/a:b"), 0u);
}

TEST(IPath, OddInputsDoNotCrash)
{
    const std::string longName(100000, 'x');
    const std::string separators(5000, '\\');
    const std::string mixed = longName + "\\" + longName + ".ext" + separators;
    // The explicit length 3 keeps the leading zero byte. Built from the literal alone, the string
    // would end there and be empty.
    for (const std::string& s : {longName, separators, mixed, std::string("\0\\.", 3)}) {
        EXPECT_LE(IPath::fileName(s).size(), s.size());
        EXPECT_LE(IPath::directory(s, false).size(), s.size());
        EXPECT_LE(IPath::baseName(s).size(), s.size());
        EXPECT_LE(IPath::extension(s).size(), s.size());
        EXPECT_LE(IPath::stripTrailing(s).size(), s.size());
        EXPECT_GE(IPath::join({s, s}).size(), s.size());
    }
    EXPECT_EQ(IPath::stripTrailing(separators), "\\");
    // The trailing separators put ".ext" before the last separator, so there is no extension. The
    // next line drops them and finds it.
    EXPECT_EQ(IPath::extension(mixed), "");
    EXPECT_EQ(IPath::extension(longName + "\\" + longName + ".ext"), "ext");
}
