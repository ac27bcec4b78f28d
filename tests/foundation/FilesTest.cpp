/*
 * Runs the file and folder operations against the real file system, giving them backslashes, names
 * in the wrong case and drive letters, and checks the outcome with std::filesystem and POSIX
 * calls. The fixture hands out each name in two forms: a native one for preparing and inspecting,
 * and the program's own for the calls under test. Tests of open files loop over the kinds that the
 * factories make, so these have to agree on the shared rules, and separate tests cover what is
 * particular to one class. Some tests move the current folder of the process, which the fixture
 * puts back.
 */
#include "foundation/AFile.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "platform/FileSystem.h"
#include "support/Run.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace TW;
namespace fs = std::filesystem;

namespace {

using TWTest::readAll;
using TWTest::TempFolder;
using TWTest::writeAll;

// Applied to the temporary folder's own path as well, so the names given to the tested calls hold
// no native separator unless a test puts one in.
std::string backslashed(std::string s)
{
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Keeps the current folder of the process from leaking out of a test: SetUp() notes it and
// TearDown() goes back to it.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null buffer glibc allocates the result itself, hence the free(). On failure the
        // root stands in, and free() accepts the null pointer.
        char* cwd = ::getcwd(nullptr, 0);
        m_cwd = cwd ? cwd : "/";
        std::free(cwd);
    }
    // Runs before the members are destroyed, so the process has left m_tmp by the time that object
    // goes.
    void TearDown() override { ASSERT_EQ(::chdir(m_cwd.c_str()), 0); }

    // The native path of a name in the temporary folder.
    fs::path native(const std::string& rel) const { return fs::path(m_tmp.path()) / rel; }
    // The program's form of it: every separator a backslash.
    TWString path(const std::string& rel) const { return backslashed(m_tmp.path() + "/" + rel); }

    TempFolder m_tmp;
    std::string m_cwd;
};

// The file kinds every open-file test runs against.
const int kKinds[] = {0, 1, 2};

// Null for a kind without a factory. The tests take their kinds from kKinds and use the result
// without a check.
std::unique_ptr<AFile> makeFile(int kind)
{
    FileFactory* factory = FileFactory::forKind(kind);
    return factory ? factory->create() : nullptr;
}

} // namespace

// ---- Case-insensitive lookup, separators and drives

TEST_F(FilesTest, NamesAreFoundRegardlessOfCase)
{
    writeAll(native("Data/Scene.IRT"), "scene bytes");
    // Lets the relative names that follow start in the temporary folder.
    ASSERT_EQ(::chdir(m_tmp.path().c_str()), 0);

    EXPECT_TRUE(IFile::exists("data\\scene.irt"));
    EXPECT_TRUE(IFile::exists("DATA/SCENE.IRT"));
    EXPECT_TRUE(IDir::exists("data"));
    EXPECT_EQ(IFile::size("data\\scene.irt"), 11);
    // Each part is looked up on its own: "data" finds "Data", and inside it "scene.irt" finds
    // "Scene.IRT". A "." part is kept, not resolved.
    EXPECT_EQ(IFile::nativePath("data\\scene.irt"), "Data/Scene.IRT");
    EXPECT_EQ(IFile::nativePath(".\\data\\.\\scene.irt"), "./Data/./Scene.IRT");
    // A missing name keeps its spelling; what follows it is not looked up.
    EXPECT_EQ(IFile::nativePath("data\\new\\scene.irt"), "Data/new/scene.irt");
    // A separator at the end is kept as '/', whether the folder was spelt exactly or not.
    EXPECT_EQ(IFile::nativePath("Data\\"), "Data/");
    EXPECT_EQ(IFile::nativePath("DATA\\"), "Data/");

    StdioFile in("data\\scene.irt", FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin);
    ASSERT_TRUE(in.isOpen());
    // Zeroed and longer than the 11 bytes of the file, so the text compared below ends in a NUL.
    char buffer[32] = {};
    EXPECT_EQ(in.read(buffer, sizeof buffer), 11u);
    EXPECT_STREQ(buffer, "scene bytes");

    // Absolute paths with backslashes work too.
    EXPECT_TRUE(IFile::exists(path("DATA\\scene.IRT")));

    // Creating inside a folder spelt differently uses the existing folder; creating a file
    // whose name exists in another case opens that file (no second file appears).
    Win32File created("DATA\\new.txt", FileAccess::Write, OpenMode::CreateNew, SeekOrigin::Begin);
    EXPECT_TRUE(created.isOpen());
    EXPECT_TRUE(fs::exists(native("Data/new.txt")));
    Win32File truncated("data\\SCENE.irt", FileAccess::Write, OpenMode::CreateAlways, SeekOrigin::Begin);
    ASSERT_TRUE(truncated.isOpen());
    // The existing file was emptied in place under its old spelling, so the folder holds just this
    // file and new.txt.
    EXPECT_EQ(fs::file_size(native("Data/Scene.IRT")), 0u);
    std::size_t entries = std::distance(fs::directory_iterator(native("Data")), fs::directory_iterator());
    EXPECT_EQ(entries, 2u);
    // "Scene.IRT" counts as this name already being taken, so creating a new file has to fail.
    Win32File again("data\\scene.irt", FileAccess::Write, OpenMode::CreateNew, SeekOrigin::Begin);
    EXPECT_FALSE(again.isOpen());
}

TEST_F(FilesTest, CaseRulesForUnicodeAndTwins)
{
    writeAll(native("\xC3\x84rger.txt"), "a"); // "Ärger.txt"
    // The twins need a file system that tells case apart; elsewhere the second write would land in
    // the first file.
    writeAll(native("dup"), "lower");
    writeAll(native("DUP"), "upper");
    EXPECT_TRUE(IFile::exists(path("\xC3\xA4RGER.TXT"))); // "äRGER.TXT"
    // The exact name wins; otherwise the smallest of the twins in byte order.
    EXPECT_EQ(IFile::nativePath(path("dup")), native("dup").string());
    // "Dup" matches neither twin exactly. 'D' (0x44) comes before 'd' (0x64), so "DUP" is chosen.
    EXPECT_EQ(IFile::nativePath(path("Dup")), native("DUP").string());
    // Bytes that are not UTF-8 only match themselves.
    writeAll(native("bad\xFF"), "x");
    // The letters in front still match without regard to case, while the byte 0xFF has to be the
    // same one; 0xFE in its place finds nothing.
    EXPECT_TRUE(IFile::exists(path("BAD\xFF")));
    // A NUL inside a name names nothing (it would cut the name short).
    EXPECT_FALSE(IFile::exists(path(std::string("dup\0x", 5))));
    EXPECT_FALSE(IFile::exists(path("BAD\xFE")));
}

TEST(NamesEqualNoCase, Table)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // '@' and '`', like '[' and '{', lie 0x20 apart just as a capital and its small letter do, so
    // a comparison that merely ignored that bit would call them equal. "ſoft" takes five bytes and
    // "SOFT" four, so unequal byte lengths do not settle the matter either.
    const Case cases[] = {
        {"Key7", "KEY7", true},       {"key7", "Key70", false},       {"@", "`", false},
        {"[", "{", false},            {"a_z", "A_Z", true},           {"", "", true},
        {"\xC3\x84rger", "\xC3\xA4RGER", true}, // "Ärger", "äRGER"
        {"\xC5\xBFoft", "SOFT", true},         // "ſoft": the long s upper-cases to S
        {"\xC5\xBFoft", "SOF", false},         {"bad\xFF", "BAD\xFF", true},
        {"bad\xFF", "BAD\xFE", false},
    };
    for (const Case& c : cases) {
        // Asked both ways round, since the order of the two names must not matter.
        EXPECT_EQ(Platform::namesEqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(Platform::namesEqualNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

// Listings of a folder are kept while it stands unchanged; names added, removed or
// renamed afterwards are found as they are now.
TEST_F(FilesTest, CaseLookupsFollowTheFolderAsItChanges)
{
    writeAll(native("Kept/First.txt"), "1");
    // An old modification time (a new one each time, as every change gives): the
    // folder's listing is kept after the first lookup.
    time_t past = 1000000;
    // Gives the folder a modification time that is old and yet differs from the one before:
    // 1000001 at first, then 1000002 and so on. A listing kept for an earlier state can therefore
    // be told from the current one.
    const auto settle = [&] {
        ++past;
        // The first entry is the access time and the second the modification time.
        const struct timespec old[2] = {{past, 0}, {past, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, native("Kept").c_str(), old, 0), 0);
    };
    settle();
    // Each step starts from the folder as the earlier ones left it, so their order is part of the
    // test. In the last one "SECOND.TXT" is chosen over "Second.txt" because 'E' comes before 'e'
    // in byte order.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* lookedUp;
        const char* found; // "" for none
    } steps[] = {
        {"first listing", [] {}, "kept/FIRST.TXT", "Kept/First.txt"},
        {"a miss from the kept listing", [] {}, "kept/second.txt", ""},
        {"a file added", [&] { writeAll(native("Kept/Second.txt"), "2"); }, "kept/SECOND.txt", "Kept/Second.txt"},
        {"a file renamed", [&] { fs::rename(native("Kept/First.txt"), native("Kept/Third.txt")); },
         "kept/first.txt", ""},
        {"and found by its new name", [] {}, "KEPT/third.TXT", "Kept/Third.txt"},
        {"a twin of a smaller spelling", [&] { writeAll(native("Kept/SECOND.TXT"), "3"); }, "kept/second.txt",
         "Kept/SECOND.TXT"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(IFile::exists(path(step.lookedUp)), *step.found != 0);
        // The quick look for names that are mostly absent answers the same.
        errno = 0;
        EXPECT_EQ(IFile::existsMostlyAbsent(path(step.lookedUp)), *step.found != 0);
        if (!*step.found) {
            // errno was cleared just before the call, so ENOENT here was set by the look-up
            // itself.
            EXPECT_EQ(errno, ENOENT);
        }
        if (*step.found) {
            EXPECT_EQ(IFile::nativePath(path(step.lookedUp)), native(step.found).string());
        }
        // Comes after the look-ups, so the next step meets a folder whose listing may have been
        // kept and whose change still has to be noticed.
        settle();
    }
}

TEST_F(FilesTest, DriveLettersNameTheRoot)
{
    writeAll(native("f.txt"), "x");
    // The letter itself makes no difference: "C:" and "z:" in front of the same absolute path lead
    // to the same file.
    EXPECT_TRUE(IFile::exists("C:" + path("f.txt")));
    EXPECT_TRUE(IFile::exists("z:" + path("F.TXT")));
    EXPECT_TRUE(IDir::exists("C:\\"));
    // The root is there already, so there is nothing to make and the answer is true, with or
    // without the separator.
    EXPECT_TRUE(IDir::makePath("C:"));
    EXPECT_TRUE(IDir::makePath("C:\\"));
    ASSERT_EQ(::chdir(m_tmp.path().c_str()), 0);
    // "C:name" is relative to the current folder.
    EXPECT_TRUE(IFile::exists("C:f.txt"));
}

// ---- Folders

TEST_F(FilesTest, CreateRemoveAndExists)
{
    const TWString a = path("a");
    EXPECT_FALSE(IDir::exists(a));
    EXPECT_TRUE(IDir::create(a));
    EXPECT_TRUE(fs::is_directory(native("a")));
    EXPECT_FALSE(IDir::create(a));              // exists already
    EXPECT_FALSE(IDir::create(path("A")));      // so it does in another case
    EXPECT_FALSE(IDir::create(path("x\\y")));   // parent missing
    EXPECT_TRUE(IDir::exists(path("A\\")));      // trailing separator
    writeAll(native("a/f"), "x");
    EXPECT_FALSE(IDir::exists(path("a\\f")));   // a file is not a folder
    EXPECT_FALSE(IDir::remove(a));              // not empty
    EXPECT_FALSE(IDir::remove(path("a\\f")));   // not a folder
    // Empties the folder, after which the removal that was refused above can succeed, this time
    // through the name "A".
    fs::remove(native("a/f"));
    EXPECT_TRUE(IDir::remove(path("A")));
    EXPECT_FALSE(fs::exists(native("a")));
    EXPECT_FALSE(IDir::remove(a));
}

TEST_F(FilesTest, MakePath)
{
    // An empty path and "." both stand for the current folder, which needs no making.
    EXPECT_TRUE(IDir::makePath(""));
    EXPECT_TRUE(IDir::makePath("."));
    // Three levels in one call, with both separators mixed and two at the end; the empty part
    // behind the last one makes no folder.
    EXPECT_TRUE(IDir::makePath(path("one\\two/three\\\\")));
    EXPECT_TRUE(fs::is_directory(native("one/two/three")));

    // An existing folder: true, nothing made or changed.
    const auto before = fs::last_write_time(native("one"));
    EXPECT_TRUE(IDir::makePath(path("ONE\\Two")));
    // Making an entry changes the time of the folder it is made in, so an equal time shows that no
    // "Two" was put beside "two". The count of entries confirms it.
    EXPECT_EQ(fs::last_write_time(native("one")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(native("one")), fs::directory_iterator()), 1);

    // Parents found in another case are used.
    EXPECT_TRUE(IDir::makePath(path("ONE\\TWO\\four")));
    EXPECT_TRUE(fs::is_directory(native("one/two/four")));

    // A plain file in the way.
    writeAll(native("file"), "x");
    // A file can neither stand for the folder asked for nor have one made below it.
    EXPECT_FALSE(IDir::makePath(path("file")));
    EXPECT_FALSE(IDir::makePath(path("file\\below")));

    // Relative to the current folder.
    ASSERT_EQ(::chdir(m_tmp.path().c_str()), 0);
    EXPECT_TRUE(IDir::makePath("rel\\x"));
    EXPECT_TRUE(fs::is_directory(native("rel/x")));
}

TEST_F(FilesTest, ListingFoldersAndFiles)
{
    writeAll(native("root/a.txt"), "a");
    writeAll(native("root/b.IRT"), "b");
    writeAll(native("root/.hidden"), "h");
    writeAll(native("root/sub1/c.txt"), "c");
    writeAll(native("root/sub1/deep/d.txt"), "d");
    fs::create_directories(native("root/Sub2"));
    fs::create_directory_symlink(native("root/sub1"), native("root/link"));
    fs::create_directory_symlink(native("root"), native("root/sub1/loop")); // leads back up
    fs::create_symlink(native("root/a.txt"), native("root/filelink"));
    const TWString root = path("ROOT");

    std::vector<TWString> dirs;
    IDir::listDirectories(root, dirs);
    // With no depth given just the folder itself is listed. Names are ordered without regard to
    // case, so "sub1" comes before "Sub2" although 'S' is the smaller byte. The root keeps the
    // spelling it was given, and a link to a folder counts as a folder.
    EXPECT_EQ(dirs, (std::vector<TWString>{root + "\\link", root + "\\sub1", root + "\\Sub2"}));

    dirs.clear();
    IDir::listDirectories(root, dirs, -1);
    // Depth -1 sets no limit. "link" and "loop" are listed but not entered, as following "loop"
    // would lead back to the root again and again. A folder comes right before its own subfolders.
    EXPECT_EQ(dirs, (std::vector<TWString>{root + "\\link", root + "\\sub1", root + "\\sub1\\deep",
                                           root + "\\sub1\\loop", root + "\\Sub2"}));

    dirs.clear();
    // The pattern ignores case, since "s*" also takes "Sub2", and it leaves out "link".
    IDir::listDirectories(root, dirs, 5, "s*");
    EXPECT_EQ(dirs.front(), root + "\\sub1");
    EXPECT_EQ(dirs.back(), root + "\\Sub2");

    std::vector<TWString> files;
    IDir::listFiles(root, "*.txt", files);
    // c.txt and d.txt match the pattern too but lie deeper than the folder searched.
    EXPECT_EQ(files, (std::vector<TWString>{root + "\\a.txt"}));

    files.clear();
    IDir::listFiles(root, "*.irt", files);
    EXPECT_EQ(files, (std::vector<TWString>{root + "\\b.IRT"}));

    files.clear();
    IDir::listFiles(root, "*.*", files, 1);
    // Depth 1 adds the direct subfolders, the linked one included, so c.txt appears twice. "*.*"
    // also takes "filelink", which has no dot. The files of a folder come before those of its
    // subfolders.
    EXPECT_EQ(files, (std::vector<TWString>{root + "\\.hidden", root + "\\a.txt", root + "\\b.IRT",
                                            root + "\\filelink", root + "\\link\\c.txt", root + "\\sub1\\c.txt"}));

    files.clear();
    IDir::listFiles(root, "d.txt", files, -1);
    // The unlimited search stays out of "link" here too; otherwise the same file would appear
    // again as "link\\deep\\d.txt".
    EXPECT_EQ(files, (std::vector<TWString>{root + "\\sub1\\deep\\d.txt"}));

    // A folder given with a trailing separator is joined without doubling it.
    files.clear();
    IDir::listFiles(root + "\\", "a.*", files);
    EXPECT_EQ(files, (std::vector<TWString>{root + "\\a.txt"}));

    files.clear();
    IDir::listFiles(path("missing"), "*", files, -1);
    // A folder that does not exist leaves the list empty and raises no error.
    EXPECT_TRUE(files.empty());
}

TEST_F(FilesTest, FolderSearch)
{
    writeAll(native("s/file.txt"), "x");
    fs::create_directories(native("s/Folder"));
    IDir search;
    TWString name;
    int kind = 0;
    std::vector<std::pair<std::string, int>> seen;
    // findNext() gives false once the names run out and ends the search with it, so the further
    // call below has to fail as well.
    for (bool more = search.findFirst(path("S\\*"), name, kind); more; more = search.findNext(name, kind))
        seen.emplace_back(name, kind);
    // Kind 1 is a file and 2 a folder. The dot entries come first, then the names without regard
    // to case: in byte order "Folder" would precede "file.txt".
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{".", 2}, {"..", 2}, {"file.txt", 1}, {"Folder", 2}}));
    EXPECT_FALSE(search.findNext(name, kind)); // closed

    EXPECT_TRUE(search.findFirst(path("s\\FILE.TXT"), name, kind));
    // The pattern was in capitals; the name comes back as it is spelt on disk.
    EXPECT_EQ(name, "file.txt");
    search.closeFind();
    EXPECT_FALSE(search.findNext(name, kind));

    // None of these matches, which findFirst() reports as a failure. The empty pattern is no
    // request for the folder itself.
    const char* patterns[] = {"*.doc", "x?", "", "fi?e.txtx"};
    for (const char* p : patterns)
        EXPECT_FALSE(search.findFirst(path("s\\") + p, name, kind)) << p;
    // The searches below follow one another without closeFind(), so findFirst() has to start
    // afresh while an earlier search may still be open.
    EXPECT_TRUE(search.findFirst(path("s\\fi?e.*"), name, kind));
    EXPECT_TRUE(search.findFirst(path("s\\folder.*"), name, kind)); // ".*" also matches no extension
    EXPECT_TRUE(search.findFirst(path("s\\Folder."), name, kind));
    EXPECT_FALSE(search.findFirst(path("nowhere\\*"), name, kind));

    EXPECT_TRUE(IDir::dotEntry("."));
    EXPECT_TRUE(IDir::dotEntry(".."));
    EXPECT_FALSE(IDir::dotEntry("..."));
    EXPECT_FALSE(IDir::dotEntry(""));
}

TEST_F(FilesTest, CurrentFolderAndAbsolutePath)
{
    fs::create_directories(native("Work/Sub"));
    EXPECT_TRUE(IDir::setCurrentDirectory(path("work")));
    TWString cwd;
    ASSERT_TRUE(IDir::currentDirectory(cwd));
    // Given with native separators and the folder's real spelling, although it was entered as
    // "work".
    EXPECT_EQ(cwd, native("Work").string());
    EXPECT_FALSE(IDir::setCurrentDirectory(path("nowhere")));
    EXPECT_FALSE(IDir::setCurrentDirectory(""));

    struct Case {
        const char* path;
        std::string expected;
    };
    // A leading separator of either sort, or a drive followed by one, makes a path absolute, and
    // it comes back unchanged. Other names are joined to the current folder with a backslash,
    // while the folder's own part keeps its '/'.
    const Case cases[] = {
        {"file.txt", cwd + "\\file.txt"},
        {"sub\\f.txt", cwd + "\\sub\\f.txt"},
        {"..\\f.txt", cwd + "\\..\\f.txt"}, // nothing is resolved
        {"\\x\\y", "\\x\\y"},
        {"/x/y", "/x/y"},
        {"C:\\x\\y", "C:\\x\\y"},
        {"C:\\b.txt", "C:\\b.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IDir::absolutePath(c.path), c.expected) << c.path;
    // A relative path on a drive: this system has no current drive.
    try {
        IDir::absolutePath("D:rel");
        // Reached if the call returns normally, so a missing exception fails the test instead of
        // passing unnoticed.
        FAIL() << "no throw";
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "IDir::absolutePath()");
    }

    // The current folder gone: no current folder, no absolute path.
    ASSERT_TRUE(IDir::setCurrentDirectory("sub"));
    // Linux allows a folder to be removed while it is a process's current one, and asking for the
    // current folder fails from then on. TearDown() can still leave, as m_cwd is an absolute path.
    fs::remove(native("Work/Sub"));
    EXPECT_FALSE(IDir::currentDirectory(cwd));
    EXPECT_EQ(IDir::absolutePath("x"), "");
}

// ---- Whole files

TEST_F(FilesTest, AccessModesAndStatus)
{
    writeAll(native("rw.txt"), "12345");
    // The file may be read and written, so each mode gives true as long as the name is found, and
    // values outside the usual range are no exception.
    for (int mode = -1; mode <= 9; ++mode) {
        EXPECT_TRUE(IFile::access(path("RW.txt"), mode)) << mode;
        EXPECT_FALSE(IFile::access(path("missing"), mode)) << mode;
    }
    EXPECT_TRUE(IFile::exists(m_tmp.path()));
    EXPECT_EQ(IFile::size(path("rw.txt")), 5);
    EXPECT_EQ(IFile::size(path("missing")), -1);
    // A folder has size 0, while a missing name gives -1, so the two can be told apart.
    EXPECT_EQ(IFile::size(m_tmp.path()), 0);
    struct stat st;
    ASSERT_EQ(::stat(native("rw.txt").c_str(), &st), 0);
    EXPECT_EQ(IFile::modificationTime(path("RW.TXT")), st.st_mtime);
    EXPECT_EQ(IFile::modificationTime(path("missing")), 0);

    // Beyond 31 bits the size cannot be given.
    ASSERT_EQ(::truncate(native("rw.txt").c_str(), 3LL << 30), 0);
    // 3 << 30 bytes are 3 GiB, more than the largest signed 32-bit value of 2147483647. truncate()
    // leaves a sparse file, so the disk does not have to hold that much.
    EXPECT_EQ(IFile::size(path("rw.txt")), -1);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWriting)
{
    // Root passes every permission test: check as an ordinary user in a child.
    writeAll(native("ro.txt"), "read only");
    fs::permissions(native("ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The ordinary user has to be able to reach the file and to create copy.txt beside it.
    fs::permissions(m_tmp.path(), fs::perms::all);
    const TWString ro = path("RO.TXT");
    // Runs in the child process of EXPECT_EXIT, so giving up root's rights ends with that child
    // and does not touch the tests that follow.
    auto check = [&] {
        // The group has to change first: once setuid() has given up root, setgid() is no longer
        // allowed. Exit code 3 keeps a failed switch apart from a failed check, which gives 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(3);
        // Collects the results because failures recorded by EXPECT macros in the child would not
        // reach the parent; the exit code does.
        bool ok = true;
        // The bit of value 2 asks for writing. 0, 1, 4, 5 and 8 lack it and are granted; 2, 3, 6
        // and 7 hold it and are refused.
        for (int mode : {0, 1, 4, 5, 8})
            ok = ok && IFile::access(ro, mode);
        for (int mode : {2, 3, 6, 7})
            ok = ok && !IFile::access(ro, mode);
        for (int kind : kKinds) {
            auto file = makeFile(kind);
            // The refused open and the granted one use the same object, so a failure has to leave
            // it fit for another try.
            ok = ok && !file->open(ro, FileAccess::Write, OpenMode::OpenExisting, SeekOrigin::Begin);
            ok = ok && file->open(ro, FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin);
        }
        // Overwriting a read-only file by a copy is refused too.
        ok = ok && IFile::copyFile(ro, path("copy.txt"), true) && !IFile::copyFile(path("copy.txt"), ro, false);
        // _Exit() skips exit handlers and static destructors, so nothing set up by the parent is
        // run a second time in the child.
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readAll(native("ro.txt")), "read only");
}

TEST_F(FilesTest, CopyFile)
{
    // A NUL and 0xFF in front and 200000 bytes behind them, so a copy that stopped at a NUL or
    // after one modest buffer would show.
    writeAll(native("src.bin"), std::string("\0binary\xFF", 8) + std::string(200000, 'z'));
    ::chmod(native("src.bin").c_str(), 0640);
    // Two days back, so a time carried over to the copy cannot be confused with the moment of
    // copying.
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(native("src.bin"), old);

    ASSERT_TRUE(IFile::copyFile(path("SRC.bin"), path("dst.bin"), true));
    EXPECT_EQ(readAll(native("dst.bin")), readAll(native("src.bin")));
    // The source's bits as the umask leaves them.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can be read only by setting a new one, hence the two calls above. For mode 0640 a
    // mask of 022 takes nothing away, while 077 leaves 0600.
    EXPECT_EQ(fs::status(native("dst.bin")).permissions(),
              fs::status(native("src.bin")).permissions() & ~static_cast<fs::perms>(mask));
    EXPECT_EQ(IFile::modificationTime(path("dst.bin")), IFile::modificationTime(path("src.bin")));

    writeAll(native("other.txt"), "other");
    // The third argument asks for failure when the target exists, and "DST.bin" counts as existing
    // because of "dst.bin".
    EXPECT_FALSE(IFile::copyFile(path("other.txt"), path("DST.bin"), true));
    EXPECT_EQ(readAll(native("dst.bin")), readAll(native("src.bin")));
    EXPECT_TRUE(IFile::copyFile(path("other.txt"), path("DST.bin"), false));
    EXPECT_EQ(readAll(native("dst.bin")), "other");
    // The overwriting went into the existing "dst.bin" and made no second file in the new
    // spelling.
    EXPECT_FALSE(fs::exists(native("DST.bin")));

    // Never onto itself: the source would be emptied.
    EXPECT_FALSE(IFile::copyFile(path("other.txt"), path("OTHER.TXT"), false));
    EXPECT_EQ(readAll(native("other.txt")), "other");

    EXPECT_FALSE(IFile::copyFile(path("missing"), path("x"), false));
    EXPECT_FALSE(IFile::copyFile(m_tmp.path(), path("x"), false)); // a folder
    EXPECT_FALSE(IFile::copyFile(path("other.txt"), m_tmp.path(), false));
    EXPECT_FALSE(IFile::copyFile(path("other.txt"), path("no\\folder\\x"), false));
    // No refused copy may leave a target behind, as would happen if the target were made before
    // the source had been opened and found to be a file.
    EXPECT_FALSE(fs::exists(native("x")));
}

TEST_F(FilesTest, HardAndSymbolicLinks)
{
    writeAll(native("Data/Target.txt"), "target");
    TWTest::LogCapture log("Util", 0x1FF, LogFormat::Prefix | LogFormat::Category | LogFormat::Class |
                                              LogFormat::Method);

    ASSERT_TRUE(IFile::hardlink(path("data\\target.txt"), path("data\\hard.txt")));
    struct stat a, b;
    ASSERT_EQ(::stat(native("Data/Target.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat(native("Data/hard.txt").c_str(), &b), 0);
    // The same inode with a count of two: one file under two names and not a copy.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);

    // A relative target is looked up from the link's folder and kept relative.
    ASSERT_TRUE(IFile::symlink(path("DATA\\soft.txt"), "TARGET.TXT"));
    // The target is stored in its real spelling, because the system itself follows a link by the
    // exact name.
    EXPECT_EQ(fs::read_symlink(native("Data/soft.txt")), "Target.txt");
    EXPECT_EQ(readAll(native("Data/soft.txt")), "target");
    ASSERT_TRUE(IFile::symlink(path("up.txt"), "data\\target.txt"));
    // Seen from the folder of "up.txt", so the path goes through "Data", with the backslash turned
    // into '/'.
    EXPECT_EQ(fs::read_symlink(native("up.txt")), "Data/Target.txt");
    EXPECT_EQ(readAll(native("up.txt")), "target");
    ASSERT_TRUE(IFile::symlink(path("abs.txt"), path("DATA\\TARGET.txt")));
    EXPECT_EQ(fs::read_symlink(native("abs.txt")), native("Data/Target.txt"));
    // A link to something not there yet.
    EXPECT_TRUE(IFile::symlink(path("dangling"), "later.txt"));
    // The successful calls logged nothing, so the lines compared at the end come from the failures
    // alone.
    EXPECT_TRUE(log->lines().empty());

    EXPECT_FALSE(IFile::hardlink(path("missing"), path("h2")));
    EXPECT_FALSE(IFile::symlink(path("data\\soft.txt"), "other"));
    EXPECT_FALSE(IFile::hardlink("", ""));
    // Each line carries the system's error number: ENOENT for the missing source and for the empty
    // names, EEXIST for a link name that is already taken.
    const std::vector<std::string> expected = {
        "WARNING:Util: From (IFile::hardlink): Last error = " + std::to_string(ENOENT) + "\n",
        "WARNING:Util: From (IFile::symlink): Last error = " + std::to_string(EEXIST) + "\n",
        "WARNING:Util: From (IFile::hardlink): Last error = " + std::to_string(ENOENT) + "\n",
    };
    EXPECT_EQ(log->lines(), expected);
    EXPECT_EQ(log->levels(), (std::vector<int>{4, 4, 4}));
}

TEST_F(FilesTest, RenameAndUnlink)
{
    writeAll(native("a.txt"), "a");
    writeAll(native("b.txt"), "b");
    // "B.TXT" is taken by "b.txt", so the rule holds across a difference in case.
    EXPECT_FALSE(IFile::rename(path("a.txt"), path("B.TXT"))); // never replaces
    EXPECT_EQ(readAll(native("b.txt")), "b");
    EXPECT_TRUE(IFile::rename(path("A.TXT"), path("c.txt")));
    EXPECT_EQ(readAll(native("c.txt")), "a");
    EXPECT_FALSE(fs::exists(native("a.txt")));
    // A change of case only.
    EXPECT_TRUE(IFile::rename(path("c.txt"), path("C.TXT")));
    // Here the look-up of the target finds the source itself, which must not be taken for another
    // file in the way.
    EXPECT_TRUE(fs::exists(native("C.TXT")));
    EXPECT_FALSE(fs::exists(native("c.txt")));
    // The same name twice counts as success with nothing to do, whereas a missing source fails.
    EXPECT_TRUE(IFile::rename(path("C.TXT"), path("C.TXT")));
    EXPECT_FALSE(IFile::rename(path("missing"), path("x")));
    // Folders move the same way.
    fs::create_directories(native("Dir"));
    EXPECT_TRUE(IFile::rename(path("dir"), path("Moved")));
    EXPECT_TRUE(fs::is_directory(native("Moved")));

    EXPECT_TRUE(IFile::unlink(path("c.TXT")));
    EXPECT_FALSE(fs::exists(native("C.TXT")));
    EXPECT_FALSE(IFile::unlink(path("c.txt")));
    EXPECT_FALSE(IFile::unlink(path("moved"))); // a folder
    EXPECT_TRUE(fs::exists(native("Moved")));
}

// ---- Open files

TEST_F(FilesTest, OpenRules)
{
    for (int kind : kKinds) {
        // The casts turn the loop numbers into each pairing of three access values and four open
        // modes, with the file present and absent: 3 * 4 * 2 = 24 rounds for each kind.
        for (int a = 0; a <= 2; ++a) {
            for (int m = 0; m <= 3; ++m) {
                const auto access = static_cast<FileAccess>(a);
                const auto mode = static_cast<OpenMode>(m);
                for (bool exists : {false, true}) {
                    SCOPED_TRACE("kind " + std::to_string(kind) + " access " + std::to_string(a) + " mode " +
                                 std::to_string(m) + (exists ? " existing" : " missing"));
                    // Made under one spelling, opened under another.
                    const fs::path p = native("Rules.txt");
                    // The round before may have left either spelling: an existing file stays
                    // "Rules.txt", while a new one is made as "RULES.txt".
                    fs::remove(p);
                    fs::remove(native("RULES.txt"));
                    if (exists)
                        writeAll(p, "old");
                    // Reading alone may neither create nor empty a file. Both Create modes are
                    // therefore refused with Read, even where the file exists, and OpenAlways with
                    // Read succeeds just when OpenExisting would.
                    const bool readOnly = access == FileAccess::Read;
                    bool expected = true;
                    if (mode == OpenMode::CreateNew)
                        expected = !readOnly && !exists;
                    else if (mode == OpenMode::CreateAlways)
                        expected = !readOnly;
                    else if (mode == OpenMode::OpenExisting)
                        expected = exists;
                    else
                        expected = !(readOnly && !exists);

                    auto file = makeFile(kind);
                    EXPECT_EQ(file->open(path("RULES.txt"), access, mode, SeekOrigin::Begin), expected);
                    EXPECT_EQ(file->isOpen(), expected);
                    if (!expected) {
                        EXPECT_EQ(fs::exists(p), exists); // nothing made
                        EXPECT_FALSE(fs::exists(native("RULES.txt")));
                        continue;
                    }
                    // The object reports the name it was asked for and not the spelling found on
                    // disk.
                    EXPECT_EQ(file->path(), path("RULES.txt"));
                    // Of the modes that can open an existing file, CreateAlways is the one that
                    // drops its content.
                    const std::string kept = (exists && mode != OpenMode::CreateAlways) ? "old" : "";
                    EXPECT_EQ(readAll(exists ? p : native("RULES.txt")), kept);
                    EXPECT_EQ(fs::exists(native("RULES.txt")), !exists);
                    char c;
                    if (access != FileAccess::Write) {
                        // One byte from "old", none from a file that is new or was emptied.
                        EXPECT_EQ(file->read(&c, 1), kept.size() ? 1u : 0u);
                    }
                    file->close();
                    EXPECT_FALSE(file->isOpen());
                }
            }
        }
        auto file = makeFile(kind);
        // Values outside the sets, as a cast from a stored or computed number gives them.
        EXPECT_FALSE(file->open(path("x"), static_cast<FileAccess>(3), OpenMode::CreateAlways, SeekOrigin::Begin));
        EXPECT_FALSE(file->open(path("x"), FileAccess::Write, static_cast<OpenMode>(4), SeekOrigin::Begin));
        EXPECT_FALSE(file->open(path("x"), static_cast<FileAccess>(-1), OpenMode::CreateAlways, SeekOrigin::Begin));
        EXPECT_FALSE(file->open("", FileAccess::ReadWrite, OpenMode::OpenAlways, SeekOrigin::Begin));
        EXPECT_FALSE(file->open(m_tmp.path(), FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin)); // a folder
        // Several of the refused calls named "x" with a creating mode, so the values have to be
        // checked before anything is made.
        EXPECT_FALSE(fs::exists(native("x")));
    }
}

TEST_F(FilesTest, ReadWriteSeekTruncate)
{
    for (int kind : kKinds) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const TWString name = path("rw" + std::to_string(kind));
        auto file = makeFile(kind);
        ASSERT_TRUE(file->open(name, FileAccess::ReadWrite, OpenMode::CreateAlways, SeekOrigin::Begin));
        EXPECT_EQ(file->write("hello ", 6), 6u);
        EXPECT_EQ(file->writeString("world\n"), 6u);
        // Two writes of 6 bytes each; the position counts both.
        EXPECT_EQ(file->tell(), 12);
        // The file is read by other means while it is still open, so bytes waiting in a buffer
        // have to be sent out first.
        EXPECT_TRUE(file->flush());
        EXPECT_EQ(readAll(native("rw" + std::to_string(kind))), "hello world\n");

        char buffer[16] = {};
        // Besides going back to the start, the seek is what the C library demands between writing
        // and reading on one stream.
        EXPECT_TRUE(file->seek(0, SeekOrigin::Begin));
        EXPECT_EQ(file->read(buffer, 5), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        // From 5, one further is 6, and 6 back from the end at 12 is 6 as well, so the read below
        // begins at "world".
        EXPECT_TRUE(file->seek(1, SeekOrigin::Current));
        EXPECT_EQ(file->tell(), 6);
        EXPECT_TRUE(file->seek(-6, SeekOrigin::End));
        EXPECT_EQ(file->tell(), 6);
        EXPECT_EQ(file->read(buffer, sizeof buffer), 6u);
        EXPECT_EQ(file->read(buffer, sizeof buffer), 0u); // at the end
        // A position before the start, an origin outside the set and a null buffer are each
        // refused without any harm to the open file.
        EXPECT_FALSE(file->seek(-100, SeekOrigin::Begin));
        EXPECT_FALSE(file->seek(0, static_cast<SeekOrigin>(3)));
        EXPECT_EQ(file->read(nullptr, 4), 0u);
        EXPECT_EQ(file->write(nullptr, 4), 0u);

        // The position stands at 12, and truncate() goes by its argument alone. After cutting to
        // 5, growing to 8 must bring zeros and not the old bytes " wo".
        EXPECT_TRUE(file->truncate(5));
        EXPECT_EQ(fs::file_size(native("rw" + std::to_string(kind))), 5u);
        EXPECT_TRUE(file->truncate(8)); // extends with zeros
        EXPECT_EQ(readAll(native("rw" + std::to_string(kind))), std::string("hello\0\0\0", 8));
        file->close();

        // Opening at the end.
        ASSERT_TRUE(file->open(name, FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::End));
        EXPECT_EQ(file->tell(), 8);
        // Opening again closes first.
        ASSERT_TRUE(file->open(name, FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin));
        // A fresh open sets the position anew; nothing is left of the 8 from the open before.
        EXPECT_EQ(file->tell(), 0);
        // Read-only: the end cannot be set.
        EXPECT_FALSE(file->truncate(2));
        EXPECT_EQ(fs::file_size(native("rw" + std::to_string(kind))), 8u);
    }
}

// A read at an offset sees bytes still buffered for writing and leaves the position
// where it was.
TEST_F(FilesTest, ReadAtLeavesThePositionAlone)
{
    for (int kind : kKinds) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto file = makeFile(kind);
        ASSERT_TRUE(file->open(path("at" + std::to_string(kind)), FileAccess::ReadWrite, OpenMode::CreateAlways,
                               SeekOrigin::Begin));
        EXPECT_EQ(file->write("0123456789", 10), 10u);
        char buffer[8] = {};
        // Four bytes from offset 3 are the digits 3 to 6, still waiting to be flushed when they
        // are asked for.
        EXPECT_EQ(file->readAt(buffer, 4, 3), 4u);
        EXPECT_EQ(std::string(buffer, 4), "3456");
        // Offsets 7, 8 and 9 are all that is left, so 3 of the 8 bytes come back. At the end
        // itself, and before the start, the count is 0.
        EXPECT_EQ(file->readAt(buffer, 8, 7), 3u) << "short at the end";
        EXPECT_EQ(file->readAt(buffer, 4, 10), 0u);
        EXPECT_EQ(file->readAt(buffer, 4, -1), 0u);
        // Still where the write ended, so "ab" goes to offsets 10 and 11 and the read from 9 joins
        // the old last byte to the two new ones.
        EXPECT_EQ(file->tell(), 10);
        EXPECT_EQ(file->write("ab", 2), 2u);
        EXPECT_EQ(file->readAt(buffer, 3, 9), 3u);
        EXPECT_EQ(std::string(buffer, 3), "9ab");
        file->close();
        EXPECT_EQ(file->readAt(buffer, 1, 0), 0u);
    }
}

TEST_F(FilesTest, ClosedFilesDoNothing)
{
    for (int kind : kKinds) {
        auto file = makeFile(kind);
        char c = 0;
        EXPECT_FALSE(file->isOpen());
        EXPECT_EQ(file->read(&c, 1), 0u);
        EXPECT_EQ(file->write(&c, 1), 0u);
        EXPECT_EQ(file->writeString("x"), 0u);
        EXPECT_FALSE(file->seek(0, SeekOrigin::Begin));
        // 0 would be a real position, so a closed file answers -1.
        EXPECT_EQ(file->tell(), -1);
        EXPECT_FALSE(file->flush());
        EXPECT_FALSE(file->truncate(0));
        // close() must be harmless on a file that was never opened, and when called twice.
        file->close();
        file->close();
        EXPECT_EQ(file->path(), "");
    }
}

TEST_F(FilesTest, LastErrorGivesCodeAndText)
{
    for (int kind : kKinds) {
        auto file = makeFile(kind);
        EXPECT_FALSE(file->open(path("missing\\deeper"), FileAccess::Read, OpenMode::OpenExisting, SeekOrigin::Begin));
        TWString text = "before: ";
        // Returns the number and appends its text, so "before: " has to stay in front. The wording
        // is the C library's own for ENOENT.
        EXPECT_EQ(file->lastError(text), ENOENT);
        EXPECT_EQ(text, "before: No such file or directory");
    }
    writeAll(native("exists"), "x");
    Win32File file;
    EXPECT_FALSE(file.open(path("exists"), FileAccess::Write, OpenMode::CreateNew, SeekOrigin::Begin));
    TWString text;
    EXPECT_EQ(file.lastError(text), EEXIST);
    EXPECT_EQ(text, "File exists");
}

TEST_F(FilesTest, StdioFileSpecifics)
{
    StdioFile file;
    EXPECT_EQ(file.modeChar(), 'b');
    // The cast relies on kind 1 being a StdioFile. The temporary owner lives until the whole
    // expression has ended, so the pointer is still good when modeChar() is called.
    EXPECT_EQ(static_cast<StdioFile*>(makeFile(1).get())->modeChar(), 't');
    EXPECT_EQ(FileFactory::forKind(3), nullptr);
    EXPECT_EQ(FileFactory::forKind(-1), nullptr);

    // Text mode writes line ends as they are.
    file.setModeChar('t');
    ASSERT_TRUE(file.open(path("text.txt"), FileAccess::Write, OpenMode::CreateAlways, SeekOrigin::Begin));
    file.writeString("a\nb\r\n");
    file.close();
    EXPECT_EQ(readAll(native("text.txt")), "a\nb\r\n");

    // A stream of the caller's stays open.
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        // Given a stream, the object uses it without owning it. The reading below the block
        // depends on the destructor leaving it open.
        StdioFile borrowed(stream);
        EXPECT_TRUE(borrowed.isOpen());
        EXPECT_EQ(borrowed.writeString("borrowed"), 8u);
        // Sends the eight bytes to the file before it is cut to three, so none of them can follow
        // from the buffer later.
        EXPECT_TRUE(borrowed.flush());
        EXPECT_TRUE(borrowed.truncate(3));
    }
    std::rewind(stream);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream), 3u);
    EXPECT_STREQ(buffer, "bor");
    std::fclose(stream);
    // A null stream makes an object that is simply not open.
    EXPECT_FALSE(StdioFile(nullptr).isOpen());

    // Positions past 4 GiB (a sparse file).
    StdioFile big(path("big"), FileAccess::ReadWrite, OpenMode::CreateAlways, SeekOrigin::Begin);
    // 5 << 30 does not fit into 32 bits, so the position has to be carried in 64 bits all the way.
    // No byte is written, and the file takes up no room.
    EXPECT_TRUE(big.seek(5LL << 30, SeekOrigin::Begin));
    EXPECT_EQ(big.tell(), 5LL << 30);
}

TEST_F(FilesTest, Win32FileSpecifics)
{
    writeAll(native("handle.txt"), "by handle");
    const int fd = ::open(native("handle.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        Win32File file;
        file.attachHandle(fd);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.handle(), fd);
        char buffer[16] = {};
        EXPECT_EQ(file.read(buffer, sizeof buffer), 9u);
        EXPECT_STREQ(buffer, "by handle");
        file.close();
        // For an attached descriptor close() just lets go of it: handle() turns invalid, while the
        // fcntl() call after the block still finds the descriptor open.
        EXPECT_EQ(file.handle(), Win32File::InvalidHandle);
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1); // still the caller's
    ::close(fd);

    Win32File invalid;
    invalid.attachHandle(-1);
    EXPECT_FALSE(invalid.isOpen());
    // The number looks valid, so the system has to be asked whether it is open. Nothing may be
    // opened between the close() and this call, because the lowest free number is given out next
    // and could be the same one.
    invalid.attachHandle(fd); // closed by now
    EXPECT_FALSE(invalid.isOpen());

    // An existing file opened under its own spelling, under another case, or missing:
    // the length it had, and where the file stands after the open.
    writeAll(native("Spelled.txt"), "0123456789");
    // The missing name expects -1 for both numbers, which is also what a closed file reports.
    const struct {
        const char* name;
        SeekOrigin origin;
        std::int64_t length;   // -1: not opened
        std::int64_t position; // after the open
    } opens[] = {
        {"Spelled.txt", SeekOrigin::Begin, 10, 0},
        {"SPELLED.TXT", SeekOrigin::End, 10, 10},
        {"spelled.txt", SeekOrigin::Current, 10, 0},
        {"missing.txt", SeekOrigin::Begin, -1, -1},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.name);
        Win32File opened;
        errno = 0;
        EXPECT_EQ(opened.open(path(o.name), FileAccess::Read, OpenMode::OpenExisting, o.origin), o.length >= 0);
        // The length is noted when the file is opened and goes back to -1 with close(), as checked
        // at the end of the round.
        EXPECT_EQ(opened.lengthAtOpen(), o.length);
        EXPECT_EQ(opened.tell(), o.position);
        if (o.length < 0) {
            EXPECT_EQ(errno, ENOENT);
            continue;
        }
        char head[4] = {};
        // In the second row the file stands at its end, and a read at offset 0 has to work all the
        // same.
        EXPECT_EQ(opened.readAt(head, 3, 0), 3u);
        EXPECT_STREQ(head, "012");
        opened.close();
        EXPECT_EQ(opened.lengthAtOpen(), -1);
    }
    // A name cut short by a NUL names nothing, even where its first part is a file.
    Win32File cut;
    EXPECT_FALSE(cut.open(TWString(path("Spelled.txt") + std::string("\0x", 2)), FileAccess::Read,
                          OpenMode::OpenExisting, SeekOrigin::Begin));

    // Offsets are 32-bit.
    Win32File file(path("handle.txt"), FileAccess::ReadWrite, OpenMode::OpenExisting, SeekOrigin::Begin);
    ASSERT_TRUE(file.isOpen());
    // The lower 32 bits of 1 << 32 are zero. Cut down instead of refused, the seek would go to the
    // start and the truncate() after it would empty the file.
    EXPECT_FALSE(file.seek(1LL << 32, SeekOrigin::Begin));
    EXPECT_FALSE(file.truncate(1LL << 32));
    // The largest offset that is still accepted, one below 1 << 31.
    EXPECT_TRUE(file.seek(INT32_MAX, SeekOrigin::Begin));
    EXPECT_EQ(file.tell(), INT32_MAX);
    // Seeking past the end without writing does not lengthen the file, and the refused truncate()
    // took nothing away: "by handle" is still 9 bytes.
    EXPECT_EQ(IFile::size(path("handle.txt")), 9);
}

TEST_F(FilesTest, FactoriesForwardToWholeFileOperations)
{
    writeAll(native("f.txt"), "abc");
    for (int kind : kKinds) {
        FileFactory* factory = FileFactory::forKind(kind);
        ASSERT_NE(factory, nullptr);
        auto file = factory->create();
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(file->isOpen());
        // Ownership goes back to the factory with the move, so file must not be used after this.
        factory->destroy(std::move(file));
        EXPECT_TRUE(factory->exists(path("F.txt")));
        EXPECT_TRUE(factory->access(path("f.txt"), 6));
        EXPECT_EQ(factory->size(path("f.txt")), 3);
        // Renamed there and back, so the next kind finds "f.txt" again.
        EXPECT_TRUE(factory->rename(path("f.txt"), path("g.txt")));
        EXPECT_TRUE(factory->rename(path("g.txt"), path("f.txt")));
    }
    EXPECT_TRUE(FileFactory::forKind(0)->unlink(path("f.txt")));
    // What the factory of kind 0 removed is gone for kind 2 as well: the factories work on the
    // same files and keep no view of their own.
    EXPECT_FALSE(FileFactory::forKind(2)->exists(path("f.txt")));
}

// ---- Odd inputs

TEST_F(FilesTest, OddInputsAreFailuresNotCrashes)
{
    // Linux file systems commonly allow 255 bytes for a name and 4096 for a path given to a call;
    // 300 and 5000 go past these limits.
    const std::string longName(300, 'n');
    const std::string longPath = backslashed(m_tmp.path()) + std::string(5000, 'p');
    // Here each part is short and the sum is too long: 3000 times two characters make 6000 behind
    // the folder's own path.
    std::string deepPath = backslashed(m_tmp.path());
    for (int i = 0; i < 3000; ++i)
        deepPath += "\\d";
    const std::string hugePath(1 << 20, '\\');
    // 300000 parts in 600000 characters. A look-up that called itself once for each part would
    // need a stack that deep.
    const std::string hugeDeep = [] {
        std::string s;
        for (int i = 0; i < 300000; ++i)
            s += "a\\";
        return s;
    }();
    // Whatever the creating calls below make from a relative name lands in the temporary folder.
    ASSERT_EQ(::chdir(m_tmp.path().c_str()), 0);

    const std::vector<std::string> inputs = {"",       "\\",     "/",       "\\\\\\", ":",          "C:",
                                             longName, longPath, deepPath, hugeDeep, std::string("a\0b", 3)};
    // Calls cast to void may answer either way; getting through them is the check. The expected
    // answers hold for each input in the list: none of them can be unlinked, renamed or copied.
    for (const std::string& in : inputs) {
        // Shortened because some of the inputs are hundreds of thousands of characters long.
        SCOPED_TRACE(in.substr(0, 40));
        TWString out;
        int kind = 0;
        (void)IFile::exists(in);
        EXPECT_EQ(IFile::existsMostlyAbsent(in), IFile::exists(in));
        (void)IFile::size(in);
        (void)IFile::modificationTime(in);
        (void)IFile::access(in, 6);
        EXPECT_FALSE(IFile::unlink(in));
        EXPECT_FALSE(IFile::rename(in, in + "x"));
        EXPECT_FALSE(IFile::copyFile(in, in + "x", false));
        (void)IDir::exists(in);
        (void)IDir::makePath(in);
        (void)IDir().findFirst(in, out, kind);
        std::vector<TWString> list;
        // Depth 0 matters for the inputs that name the root: a deeper search would wander through
        // the whole file system.
        IDir::listFiles(in, "*", list, 0);
        IDir::listDirectories(in, list, 0);
        for (int k : kKinds)
            (void)makeFile(k)->open(in, FileAccess::ReadWrite, OpenMode::OpenAlways, SeekOrigin::Begin);
        (void)IFile::nativePath(in);
    }
    EXPECT_FALSE(IDir::makePath(hugePath + "x"));
    EXPECT_FALSE(IDir::makePath(hugeDeep));
    EXPECT_FALSE(IDir::create(longName));
    EXPECT_FALSE(IDir::makePath(longPath));
    EXPECT_FALSE(IFile::exists(longName + ".txt"));
    Win32File tooLong(longName, FileAccess::Write, OpenMode::CreateAlways, SeekOrigin::Begin);
    EXPECT_FALSE(tooLong.isOpen());
    // Trailing separators after a file name.
    writeAll(native("plain"), "x");
    // A separator at the end asks for a folder, so a plain file of that name does not count as
    // existing and has no size.
    EXPECT_FALSE(IFile::exists("plain\\"));
    EXPECT_FALSE(IDir::exists("plain\\"));
    EXPECT_EQ(IFile::size("plain\\"), -1);
}
