// IDir and IFile natives on a real folder; the names a pattern finds are checked
// against python3's fnmatch on lowered names (with the "*.*" and "name.*" rules of
// the searches scripts were written for).
#include "NativeTestSupport.h"
#include "ovo/NativeSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {
using namespace NativesTest;
namespace fs = std::filesystem;

// Runs the directory-search and file natives by class and method name against a scratch folder
// that is built for a test and deleted after it. A search belongs to a script object and is held
// through its m_handle field, so the tests read that field beside the results to see what state
// the natives left. The pattern test exhausts a search for each pattern and compares the sorted
// names with those a python3 child process prints for the same folder. The remaining tests use
// fixed expectations for closing, restarting, forged handles and path splitting.
class DirFileNatives : public ::testing::Test {
protected:
    DirFileNatives()
    {
        char pattern[] = "/tmp/tw-dirnatives-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        m_folder = mkdtemp(pattern);
        // Between them the names cover mixed-case extensions, no dot, two dots, a space and a
        // leading dot, the cases in which pattern rules differ.
        for (const char* name : {"a.txt", "B.TXT", "c.log", "noext", "d.txt.bak", "e.Txt", "long name.md", ".hidden"})
            std::ofstream(m_folder / name) << name;
        fs::create_directory(m_folder / "sub.dir");
    }
    ~DirFileNatives() override { fs::remove_all(m_folder); }

    std::int32_t newDir()
    {
        static const NameAtom cls = NameAtomTable::intern("com.tarnwick.IDir");
        JClass* c = n.vm->loader().LoadClassFile(cls, {});
        n.vm->loader().initClass(c, {});
        return n.vm->newObject(cls, false, 0);
    }
    std::int32_t handleOf(std::int32_t dir) { return getObjectField(*n.vm, dir, NameAtomTable::intern("m_handle")); }

    // What python3 finds for each pattern: pattern, then the names, a line each; "" ends a pattern.
    std::map<std::string, std::vector<std::string>> pythonMatches(const std::vector<std::string>& patterns)
    {
        // The shell gets the script in single quotes, so the Python inside may use only double
        // ones. os.listdir leaves out "." and "..", hence they are added. For a name without a
        // dot, "noext.*" is cut to "noext" and matches; "*." is cut to "*" and matches noext too.
        std::string command =
            "python3 -c 'import fnmatch, os, sys\n"
            "names = os.listdir(sys.argv[1]) + [\".\", \"..\"]\n"
            "def match(p, n):\n"
            "    p, n = p.lower(), n.lower()\n"
            "    if p in (\"*\", \"*.*\") or fnmatch.fnmatchcase(n, p): return True\n"
            "    if \".\" not in n and p.endswith(\".*\"): return fnmatch.fnmatchcase(n, p[:-2])\n"
            "    if \".\" not in n and p.endswith(\".\"): return fnmatch.fnmatchcase(n, p[:-1])\n"
            "    return False\n"
            "for p in sys.argv[2:]:\n"
            "    print(p)\n"
            "    for n in sorted(x for x in names if match(p, x)): print(n)\n"
            "    print()\n' " +
            m_folder.string();
        // Quoted so that the shell passes "*" on instead of expanding it; a pattern must not
        // contain a single quote itself.
        for (const std::string& p : patterns)
            command += " '" + p + "'";
        std::map<std::string, std::vector<std::string>> out;
        FILE* pipe = popen(command.c_str(), "r");
        // An empty map makes the caller's size check stop the test, instead of comparing against
        // nothing.
        if (!pipe)
            return out;
        char line[512];
        std::string current;
        bool inPattern = false;
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            // A line is read by position: the first of a block is the pattern, the following ones
            // are names, and an empty line ends the block.
            if (!inPattern) {
                current = text;
                // Makes the entry even when no name follows, so "zzz*" counts in the size check
                // and at() finds its empty list.
                out[current];
                inPattern = true;
            } else if (text.empty()) {
                inPattern = false;
            } else {
                out[current].push_back(text);
            }
        }
        pclose(pipe);
        return out;
    }

    std::string text(std::int32_t h) { return std::string(n.vm->stringText(h).view()); }

    Natives n;
    fs::path m_folder;
};

TEST_F(DirFileNatives, PatternsFindWhatFnmatchFindsOnLoweredNames)
{
    const std::vector<std::string> patterns = {"*.txt", "*", "*.*", "?.txt", "*.TXT", "c*", "noext", "noext.*",
                                               "*.bak", "zzz*", "d.*", "*name*", "sub.dir", ".*", "*."};
    const auto expected = pythonMatches(patterns);
    // The counts agree only while the patterns are distinct, since a repeated one would share a
    // map key.
    ASSERT_EQ(expected.size(), patterns.size()) << "python3 did not answer";
    for (const std::string& p : patterns) {
        SCOPED_TRACE(p);
        const std::int32_t dir = newDir();
        std::vector<std::string> found;
        const std::string path = (m_folder / p).string();
        // Handle 0 ends the loop from either call, so a pattern without matches never reaches
        // findNext.
        for (std::int32_t h = n.one("com.tarnwick.IDir", "findFirst", {dir, n.str(path), 0}); h != 0;
             h = n.one("com.tarnwick.IDir", "findNext", {dir, 0}))
            found.push_back(text(h));
        // A folder lists its entries in no promised order, while the Python side prints them
        // sorted.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected.at(p));
        // The entries ran out: the search closed itself, so closing finds nothing open.
        EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 0);
        EXPECT_EQ(handleOf(dir), 0);
    }
}

TEST_F(DirFileNatives, SearchStateAndItsEdges)
{
    const std::int32_t dir = newDir();
    // Nothing to close: false, the handle stays 0.
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 0);
    EXPECT_EQ(handleOf(dir), 0);
    // findNext without findFirst: null (its state is made), then closing it twice.
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findNext", {dir, 0}), 0);
    EXPECT_NE(handleOf(dir), 0);
    // The handle is non-zero here although no search is open: findClose answers 0 for that, yet
    // still resets the field.
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 0);
    EXPECT_EQ(handleOf(dir), 0);
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 0);

    // An open search closes with true; a second findFirst starts over.
    const std::string all = (m_folder / "*.txt").string();
    const std::string first = text(n.one("com.tarnwick.IDir", "findFirst", {dir, n.str(all), 0}));
    // Moves past the first match, so the next findFirst can give the same name only by starting
    // again.
    n.one("com.tarnwick.IDir", "findNext", {dir, 0});
    EXPECT_EQ(text(n.one("com.tarnwick.IDir", "findFirst", {dir, n.str(all), 0})), first);
    // "*.txt" matches a.txt, B.TXT and e.Txt; only one was taken since the restart, so the search
    // is still open and closing gives 1.
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 1);
    EXPECT_EQ(handleOf(dir), 0);

    // A missing folder or no match: null.
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findFirst", {dir, n.str((m_folder / "none" / "*").string()), 0}), 0);
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findFirst", {dir, n.str((m_folder / "*.zip").string()), 0}), 0);
    EXPECT_EQ(n.one("com.tarnwick.IDir", "findClose", {dir}), 0);

    // A handle the script forged names no search: the native failure.
    setObjectField(*n.vm, dir, NameAtomTable::intern("m_handle"), 0x12345);
    EXPECT_TRUE(n.fails("com.tarnwick.IDir", "findNext", {dir, 0}));
    EXPECT_TRUE(n.fails("com.tarnwick.IDir", "findClose", {dir}));
    // A null receiver fails as well, unlike an object whose handle is 0.
    EXPECT_TRUE(n.fails("com.tarnwick.IDir", "findNext", {0, 0}));
}

TEST_F(DirFileNatives, FilesAndPaths)
{
    const struct {
        std::string path;
        bool exists;
    } entries[] = {{(m_folder / "a.txt").string(), true},
                   {(m_folder / "sub.dir").string(), true},
                   {(m_folder / "missing").string(), false},
                   {"", false}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(n.one("com.tarnwick.IFile", "exists", {n.str(e.path)}), e.exists ? 1 : 0);
    }
    // A null string counts as a path that does not exist, not as a failure.
    EXPECT_EQ(n.one("com.tarnwick.IFile", "exists", {0}), 0);
    // A bare name has the folder ".", a file in the root keeps "/", and a backslash separates like
    // a slash.
    const struct {
        const char* path;
        const char* base;
        const char* folder;
    } paths[] = {{"/a/b/c.txt", "c.txt", "/a/b"}, {"c.txt", "c.txt", "."}, {"/c.txt", "c.txt", "/"},
                 {"a\\b\\c", "c", "a\\b"}};
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(n.text("com.tarnwick.IFile", "getBasename", {n.str(p.path)}), p.base);
        EXPECT_EQ(n.text("com.tarnwick.IFile", "getPath", {n.str(p.path)}), p.folder);
    }
}

} // namespace
