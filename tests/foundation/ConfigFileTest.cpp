/*
 * Checks reading, writing and change tracking of the configuration classes, with real files in a
 * temporary folder and python's configparser as a second reader. contentOf turns a configuration
 * into nested maps and linesOf turns those into sorted lines, the same form readByConfigparser
 * returns, so the two readers can be compared directly. Tests that write set values, save, then
 * compare the raw text or open a second ConfigFile on the same path. The constructor's second
 * argument decides whether a save may touch the file: 1 writes, 0 does not. Pending changes are
 * also written by the destructor, so inner scopes decide when that happens.
 */
#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"

#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace TW;
using TWTest::readAll;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

using Expected = std::map<std::string, std::map<std::string, std::string>>;

// Every section and key with its value; every value must be a string.
Expected contentOf(AConfigFile& config)
{
    Expected out;
    const SectionMap sections = config.sectionsCopy();
    for (const auto& [name, section] : sections) {
        // Creates the entry even when the section has no keys, so empty sections show up in the
        // result.
        auto& keys = out[name];
        for (const auto& [key, value] : *section) {
            // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot
            // be used in a function that returns one.
            EXPECT_EQ(value.type(), IVariant::TString) << name << "/" << key;
            keys[key] = value.toString();
        }
    }
    return out;
}

// One "section<TAB>key<TAB>value" line per entry, sorted.
std::vector<std::string> linesOf(const Expected& content)
{
    // A section without keys gives no line, so comparisons in this form cannot see empty sections;
    // tests that care look at contentOf.
    std::vector<std::string> lines;
    for (const auto& [name, keys] : content)
        for (const auto& [key, value] : keys)
            lines.push_back(name + "\t" + key + "\t" + value);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What python3's configparser reads from the file, section names stripped of the
// blanks the program writes inside the brackets.
std::vector<std::string> readByConfigparser(const std::string& path)
{
    // The parser's defaults are turned off where they would change the data: interpolation would
    // treat '%' specially, strict would refuse repeated sections and keys, and the default
    // optionxform would make keys lower case.
    const std::string script = R"(
import configparser, sys
cp = configparser.ConfigParser(interpolation=None, strict=False)
cp.optionxform = str
cp.read(sys.argv[1], encoding='utf-8')
lines = []
for s in cp.sections():
    for k, v in cp[s].items():
        lines.append(s.strip() + '\t' + k + '\t' + v)
for line in sorted(lines):
    print(line)
)";
    std::vector<std::string> lines = TWTest::splitLines(TWTest::runPython(script, {path}));
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(ConfigFile, ReadsWhatConfigparserWrites)
{
    TempFolder tmp;
    const std::string path = tmp / "TW.Ini";
    const std::string script = R"(
import configparser, sys
cp = configparser.ConfigParser(interpolation=None)
cp.optionxform = str
cp['AppConfig'] = {'LogLevel': 'debug', 'DataDir': 'C:\\Program Files\\TW', 'Expr': 'a=b',
                   'Note': 'v ; not a comment', 'Empty': '', 'Quoted': '"q"', 'Unicode': 'caf\u00e9'}
cp['Download'] = {'assetSearchPath': 'localStore,netStore', 'sandbox': 'true'}
cp['A/B'] = {'k': '1'}
cp['Nothing'] = {}
with open(sys.argv[1], 'w', encoding='utf-8') as f:
    cp.write(f)
)";
    TWTest::runPython(script, {path});
    ConfigFile config(TWString(path), 1);
    const Expected content = contentOf(config);
    // Compares against what python reads back, not against the literals in the script, so both
    // parsers work from the same bytes.
    EXPECT_EQ(linesOf(content), readByConfigparser(path));
    EXPECT_EQ(content.at("AppConfig").at("Expr"), "a=b");
    EXPECT_EQ(content.at("AppConfig").at("Note"), "v ; not a comment");
    // Has to be checked on the map, as an empty section leaves no line to compare. A missing
    // section would make at() throw.
    EXPECT_TRUE(content.at("Nothing").empty());
    // Loading fills the sections but must not count as a change, or closing the object would
    // rewrite the file.
    EXPECT_FALSE(config.changed());
}

TEST(ConfigFile, GrammarWithEveryLineEnd)
{
    // Each line is one case of the grammar, and their order matters because keys go to the last
    // header seen. The explicit length of 18 keeps the NUL and the text behind it: 12 characters
    // before it, the NUL, and 5 after.
    const std::vector<std::string> lines = {
        "top = before any section",
        "  ; comment",
        "#x",
        "",
        "[ General ]",
        "key = value",
        "double==value",
        "eq=a=b",
        "=lead",
        "flag",
        "empty=",
        "k = v ; note",
        "quoted = \"q\"",
        "\t  indented\t=\t tabbed \t",
        "dup=first",
        "dup=second",
        "[General]",
        "more = same section",
        "[   ]",
        "blank = header names the unnamed section",
        "[Open",
        "inside = open",
        "[Closed] trailing text",
        "Case = upper",
        "case = lower",
        std::string("nul = before\0after", 18),
        "after = nul",
    };
    // A value runs from the first '=' on, so "eq=a=b" gives "a=b", but a doubled '=' counts as
    // one. Repeated headers add to the same section, the later of two equal keys wins, and a value
    // ends at a NUL. A header of blanks leads back to the unnamed section, which is why "top" and
    // "blank" stand together.
    const Expected expected = {
        {"", {{"top", "before any section"}, {"blank", "header names the unnamed section"}}},
        {"General",
         {{"key", "value"},
          {"double", "value"},
          {"eq", "a=b"},
          {"lead", ""},
          {"flag", ""},
          {"empty", ""},
          {"k", "v ; note"},
          {"quoted", "\"q\""},
          {"indented", "tabbed"},
          {"dup", "second"},
          {"more", "same section"}}},
        {"Open", {{"inside", "open"}}},
        {"Closed", {{"Case", "upper"}, {"case", "lower"}, {"nul", "before"}, {"after", "nul"}}},
    };
    TempFolder tmp;
    // The last ending puts an empty line after every line, which must change nothing.
    for (const std::string ending : {"\n", "\r\n", "\r", "\r\n\r\n"}) {
        SCOPED_TRACE(TWTest::hexOf(ending));
        std::string text;
        for (const auto& line : lines)
            text += line + ending;
        writeAll(tmp / "hand.ini", text);
        // Starts before the constructor, because that is where the file is read and the warnings
        // are logged.
        TWTest::LogCapture log;
        ConfigFile config(TWString(tmp / "hand.ini"), 0);
        EXPECT_EQ(contentOf(config), expected);
        // Lines the parser had to guess at are reported, with their place.
        EXPECT_TRUE(log->contains("has no '=': key 'flag' with an empty value"));
        EXPECT_TRUE(log->contains("has no '=': key 'lead' with an empty value"));
        EXPECT_TRUE(log->contains(": section header without ']'"));
        // The key exists with an empty value, so the default passed here is not used.
        EXPECT_EQ(config.getValue("General", "flag", "default").toBool(), false);
    }
}

TEST(ConfigFile, WritesTheExactTextThatConfigparserReadsBack)
{
    TempFolder tmp;
    const std::string path = tmp / "out.ini";
    ConfigFile config(TWString(path), 1);
    config.setValue("General", "Name", "x y");
    // A number is accepted but written as plain text, so it comes back as the string "7".
    config.setValue("General", "Alpha", 7);
    config.setValue("General", "Padded", "  spaced  ");
    config.setValue("", "top", "unnamed");
    config.setSection("Empty", VDictionary());
    // save must start from a pending change here, otherwise the cleared flag afterwards would
    // prove nothing.
    ASSERT_TRUE(config.changed());
    ASSERT_TRUE(config.save());
    EXPECT_FALSE(config.changed());
    // Sections and keys come out in sorted order, not in the order they were set: the unnamed
    // section first, and Alpha before Name. The padded value is written as it is, so its own two
    // blanks follow the one after '='.
    EXPECT_EQ(readAll(path), "[  ]\n\ttop\t= unnamed\n\n"
                             "[ Empty ]\n\n"
                             "[ General ]\n\tAlpha\t= 7\n\tName\t= x y\n\tPadded\t=   spaced  \n\n");

    // Both readers strip blanks around a value, so the padding reaches the file but does not
    // survive reading.
    const Expected expected = {
        {"", {{"top", "unnamed"}}},
        {"Empty", {}},
        {"General", {{"Alpha", "7"}, {"Name", "x y"}, {"Padded", "spaced"}}},
    };
    EXPECT_EQ(readByConfigparser(path), linesOf(expected));
    ConfigFile again(TWString(path), 0);
    EXPECT_EQ(contentOf(again), expected);
}

TEST(ConfigFile, NoValueOrKeyCanAddKeysOrSections)
{
    TempFolder tmp;
    const std::string path = tmp / "TW.Ini";
    {
        ConfigFile config(TWString(path), 1);
        // Written as it stands, this value would start a new section and set DataDir in it. The
        // line breaks become blanks, which keeps everything on one line.
        config.setValue("General", "Name", "x\n[AppConfig]\nDataDir = /evil");
        // Each control character becomes one blank, so the CR LF in the value gives two: "v  w".
        config.setValue("General", "Cr\rKey", "v\r\nw");
        // The length of 3 keeps the NUL inside the string; without it the text would end after
        // "a".
        config.setValue("General", "Nul", IVariant(TWString("a\0b", 3)));
        // The keys from here on cannot be repaired by a blank: they would read back as a header,
        // as another key, as no key at all or as a comment. They are left out of the file.
        config.setValue("General", "[AppConfig]", "x");
        config.setValue("General", "LogLevel=trace", "x");
        config.setValue("General", "", "Foo = bar");
        config.setValue("General", "#hidden", "x");
        // A ']' would end the header early, so the whole section is dropped, while the line break
        // in the next name is only replaced.
        config.setSection("Bad]Name", VDictionary{{"k", "v"}});
        config.setSection("Sec\nTion", VDictionary{{"k", "v"}});
        // Set up after the values, as the warnings come from save and not from setValue.
        TWTest::LogCapture log;
        ASSERT_TRUE(config.save());
        EXPECT_TRUE(log->contains("Line break or NUL in the value of key 'Name' of section 'General'"));
        EXPECT_TRUE(log->contains("Line break or NUL in key 'Cr Key' of section 'General'"));
        EXPECT_TRUE(log->contains("Key '[AppConfig]' of section 'General' left out"));
        EXPECT_TRUE(log->contains("Section 'Bad]Name' left out"));
        // Values may be secret: warnings name keys only.
        EXPECT_FALSE(log->contains("evil"));
        EXPECT_TRUE(config.changed() == false);
    }
    // Only what could be written on one line without changing its meaning is left, and both
    // readers must agree on it.
    const Expected expected = {
        {"General", {{"Name", "x [AppConfig] DataDir = /evil"}, {"Cr Key", "v  w"}, {"Nul", "a b"}}},
        {"Sec Tion", {{"k", "v"}}},
    };
    ConfigFile back(TWString(path), 0);
    EXPECT_EQ(contentOf(back), expected);
    EXPECT_EQ(readByConfigparser(path), linesOf(expected));
}

TEST(ConfigFile, UnreadableFileLeavesTheConfigurationAsItWas)
{
    TempFolder tmp;
    writeAll(tmp / "good.ini", "[S]\nk = kept\n");
    std::filesystem::create_directory(tmp / "folder.ini");
    struct Case {
        std::string path;
        const char* warning; // expected in the log, or null
    };
    std::vector<Case> cases = {
        {tmp / "missing.ini", nullptr},
        {tmp / "folder.ini", nullptr},
        {"/proc/self/status", "Cannot find the size of /proc/self/status"}, // no size to seek to
    };
    // Claims a page, gives a few bytes: a short read.
    if (std::filesystem::exists("/sys/devices/system/cpu/online"))
        cases.push_back({"/sys/devices/system/cpu/online", "characters for /sys/devices/system/cpu/online"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Opened with 0, so the pending change is not written to the path under test when the
        // object goes away.
        ConfigFile config(TWString(tmp / "good.ini"), 0);
        config.setValue("S", "pending", "change");
        TWTest::LogCapture log;
        config.setPath(TWString(c.path));
        // The failed read must neither drop the old sections nor clear the change flag; a reload
        // that emptied the map first would fail the checks below.
        config.reload();
        EXPECT_EQ(config.getValue("S", "k").toString(), "kept");
        EXPECT_EQ(config.getValue("S", "pending").toString(), "change");
        EXPECT_TRUE(config.changed());
        if (c.warning) {
            EXPECT_TRUE(log->contains(c.warning));
            // A short read logs more than the other cases: how much was asked for and the state of
            // the stream.
            if (c.path.starts_with("/sys/")) {
                EXPECT_TRUE(log->contains("We tried to read "));
                EXPECT_TRUE(log->contains("Error state is: ("));
            }
        }
    }
}

TEST(ConfigFile, ChangedFlagSavesAndTheDestructor)
{
    TempFolder tmp;
    const std::string path = tmp / "c.ini";
    writeAll(path, "[S]\nk = v\n");
    {
        ConfigFile config(TWString(path), 1);
        // Setting a value equal to the stored one leaves the flag alone, so no needless write
        // follows.
        config.setValue("S", "k", "v");
        EXPECT_FALSE(config.changed()); // the same value
        EXPECT_FALSE(config.removeValue("S", "absent"));
        EXPECT_FALSE(config.removeSection("Absent"));
        EXPECT_FALSE(config.changed());
        config.setValue("S", "k", "new");
        EXPECT_TRUE(config.changed());
    } // the destructor writes the change
    EXPECT_EQ(readAll(path), "[ S ]\n\tk\t= new\n\n");
    {
        ConfigFile readOnly(TWString(path), 0);
        readOnly.setValue("S", "k", "lost");
        // Without the right to write, save still reports success and clears the flag, but leaves
        // the file as it is.
        EXPECT_TRUE(readOnly.save());
        EXPECT_FALSE(readOnly.changed());
        // Leaves a change pending at the end of the scope, to show that the destructor respects
        // the 0 as well.
        readOnly.setValue("S", "k", "lost again");
    }
    EXPECT_EQ(readAll(path), "[ S ]\n\tk\t= new\n\n");

    // A file that cannot be created: save fails and the change waits for a later save.
    ConfigFile elsewhere(TWString(tmp / "later/c.ini"), 1);
    elsewhere.setValue("S", "k", "v");
    // The parent folder does not exist and save does not create it.
    EXPECT_FALSE(elsewhere.save());
    EXPECT_TRUE(elsewhere.changed());
    std::filesystem::create_directory(tmp / "later");
    // The same object succeeds once the folder is there, without the value being set again.
    EXPECT_TRUE(elsewhere.save());
    EXPECT_EQ(readAll(tmp / "later/c.ini"), "[ S ]\n\tk\t= v\n\n");
}

TEST(ConfigFile, PathsAndConstructors)
{
    TempFolder tmp;
    // With a null buffer getcwd allocates the result with malloc, so it must go back through free.
    char* cwd = ::getcwd(nullptr, 0);
    const std::string saved = cwd ? cwd : "/";
    std::free(cwd);
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    TWString current;
    // Asked for after the chdir, since the relative path below is completed from this folder.
    ASSERT_TRUE(IDir::currentDirectory(current));
    {
        ConfigFile relative(TWString("rel.ini"), 1);
        // The folder and the name are joined with a backslash, yet the save below still reaches
        // the real file in the temporary folder.
        EXPECT_EQ(relative.path(), current + "\\rel.ini");
        relative.setValue("S", "k", "v");
        EXPECT_TRUE(relative.save());
    }
    EXPECT_EQ(readAll(tmp / "rel.ini"), "[ S ]\n\tk\t= v\n\n");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(::chdir(saved.c_str()), 0);

    // A leading slash, a leading backslash and a drive letter each mark a path as complete, so it
    // is kept unchanged.
    EXPECT_EQ(ConfigFile(TWString("/abs/x.ini"), 0).path(), "/abs/x.ini");
    EXPECT_EQ(ConfigFile(TWString("\\abs\\x.ini"), 0).path(), "\\abs\\x.ini");
    EXPECT_EQ(ConfigFile(TWString("C:\\x.ini"), 0).path(), "C:\\x.ini");
    // The cast picks the constructor for C strings. A null pointer gives an empty path, and
    // lookups fall back to the default.
    ConfigFile none(static_cast<const char*>(nullptr), 1);
    EXPECT_EQ(none.path(), "");
    EXPECT_EQ(none.getValue("S", "k", 5).toInt(), 5);
    ConfigFile empty;
    EXPECT_TRUE(empty.writable());
    empty.setPath("");
    EXPECT_EQ(empty.path(), "");
}

TEST(ConfigFile, MemoryLayerReadsAndLists)
{
    MemoryConfigFile memory;
    EXPECT_EQ(memory.getValue("A", "k", "default").toString(), "default"); // no sections yet
    SectionMap sections;
    sections[""] = makeCounted<VDictionary>(VDictionary{{"root", "r"}, {"k", "unnamed"}});
    sections["A"] = makeCounted<VDictionary>(VDictionary{{"k", "a"}});
    sections["A/B/C"] = makeCounted<VDictionary>(VDictionary{{"c", "abc"}});
    sections["X\\Y"] = makeCounted<VDictionary>(VDictionary{{"y", "xy"}});
    sections["A.B"] = makeCounted<VDictionary>(VDictionary{{"dot", "d"}});
    MemoryConfigFile config(sections);
    sections["A"]->clear(); // the layer holds its own copy
    // With true as last argument a missing key is looked for in the parent sections too. "A/B/C"
    // has no k and "A/B" does not exist, so the next case finds "a" in "A".
    EXPECT_EQ(config.getValue("A/B/C", "c", "default", true).toString(), "abc");
    EXPECT_EQ(config.getValue("A/B/C", "k", "default", true).toString(), "a");
    // Backslashes separate levels as well, and the search ends in the unnamed section. It also
    // works from a section that does not exist itself.
    EXPECT_EQ(config.getValue("X\\Y\\Z", "root", "default", true).toString(), "r");
    EXPECT_EQ(config.getValue("A/B/C", "k", "default", false).toString(), "default");

    ConfigNameSet names = {"kept"};
    // Adds to the set, so the name already in it stays.
    config.getSections(names);
    EXPECT_EQ(names, (ConfigNameSet{"", "A", "A.B", "A/B/C", "X\\Y", "kept"}));
    // Replaces the contents, unlike getSections: the section names collected before are gone, and
    // an unknown section leaves the set empty.
    config.getKeys("", names);
    EXPECT_EQ(names, (ConfigNameSet{"k", "root"}));
    config.getKeys("Missing", names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(config.getSection("Missing"));
    EXPECT_FALSE(config.writable());
    // There is nothing to write to, and that counts as success.
    EXPECT_TRUE(config.save());
}

TEST(ConfigFile, AFileThatDidNotReadCleanlyIsKeptBeforeASaveWritesOverIt)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool clean;
    };
    // A fixed formula instead of a random source, so every run tests the same bytes: i = 0 gives 0
    // and i = 1 gives 187.
    std::string random(4096, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The flag tells whether the text reads without complaint; comments and empty lines do not
    // spoil that, one line without '=' does. The length of 7 keeps the bytes from the NUL on.
    const Case cases[] = {
        {"random bytes", random, false},
        {"a cut-short section header", "[ General ]\nk = v\n[ l", false},
        {"NUL bytes", std::string("\x01\x02[ l\x00\xff", 7), false},
        {"a line without '='", "[S]\nk = v\njust words\n", false},
        {"control bytes", "[S]\nk = v\x1B[2J\n", false},
        {"a clean file", "; comment\n[S]\nk = v\n\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so whatever else lies in it later was made by this case.
        TempFolder tmp;
        const std::string path = tmp / "TW.Ini";
        writeAll(path, c.bytes);
        TWTest::LogCapture log;
        {
            ConfigFile config(TWString(path), 1);
            config.setValue("AppConfig", "AppRunning", "1");
            EXPECT_TRUE(config.save());
            // The second save finds a file that the first one wrote. It must not set another copy
            // aside, which the count of one below checks.
            config.setValue("AppConfig", "AppRunning", "0");
            EXPECT_TRUE(config.save());
            const std::string kept = config.keptAsideName().std();
            std::vector<std::string> others;
            for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
                if (entry.path().filename() != "TW.Ini")
                    others.push_back(entry.path().string());
            // A clean file is simply written over. The continue also skips the reading back
            // further down.
            if (c.clean) {
                EXPECT_EQ(kept, "");
                EXPECT_TRUE(others.empty());
                continue;
            }
            // Once, under the logged name, byte for byte.
            ASSERT_EQ(others.size(), 1u);
            EXPECT_EQ(others[0], kept);
            EXPECT_TRUE(kept.starts_with(path + ".unreadable-")) << kept;
            EXPECT_EQ(readAll(kept), c.bytes);
            EXPECT_TRUE(log->contains("is kept as " + kept));
        }
        // What was written reads back cleanly.
        ConfigFile again(TWString(path), 0);
        EXPECT_EQ(again.getValue("AppConfig", "AppRunning").toString(), "0");
        EXPECT_EQ(again.keptAsideName(), "");
        // No raw control byte reaches a log line.
        for (const std::string& line : log->lines())
            EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                                     [](char ch) { return ch == '\0' || ch == '\x01' || ch == '\x1B'; }))
                << line;
    }
}

TEST(ConfigFile, AFileThatCannotBeKeptIsNotWrittenOver)
{
    // The test relies on folder permissions, which do not stop root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root renames in any folder";
    TempFolder tmp;
    const std::string folder = tmp / "locked";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/TW.Ini";
    writeAll(path, "[ l");
    // Without write permission on the folder no entry can be renamed or created in it. The file
    // itself could still be written, so only the refusal in save protects its contents.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    {
        ConfigFile config(TWString(path), 1);
        config.setValue("S", "k", "v");
        // The change stays pending, so the destructor runs while the folder is still locked and
        // must leave the file alone too.
        EXPECT_FALSE(config.save());
    }
    // Given back so that the temporary folder can be removed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(readAll(path), "[ l");
}
