// The desktop sequencer's folders: the registry layer, the data and cache
// folders from -d, DataDir, CacheDir and AddSubDir with their fallbacks, the
// working folder, and the maintenance of the program's folder.
#include "app/AppSequencer.h"
#include "foundation/AConfigFile.h"
#include "foundation/IDir.h"
#include "runtime/PlatformUtilities.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

using namespace TW;
namespace fs = std::filesystem;

namespace {

// The command line, made before the sequencer that parses it.
struct CommandLine {
    // Builds an argv the sequencer may write to. The program's name goes in first, and m_args must
    // be complete before the pointers are taken: adding a string later could move the others and
    // leave m_argv dangling.
    explicit CommandLine(std::vector<std::string> args) : m_args(std::move(args))
    {
        m_args.insert(m_args.begin(), "tarnwick");
        for (auto& a : m_args)
            m_argv.push_back(a.data());
        // argv ends with a null pointer by convention; argc, taken from m_args, does not count it.
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_args.size()); }
    char** argv() { return m_argv.data(); }

    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

// A sequencer whose registry holds the given [AppConfig] values and whose
// program lies in the given folder; the process's folders start there and are
// put back afterwards, the working folder too.
class FolderSequencer : private CommandLine, public AppSequencer_Win32 {
public:
    // CommandLine is the first base so that its strings and pointers are ready when
    // AppSequencer_Win32 receives them. As members of this class they would be built too late.
    FolderSequencer(const std::string& program, std::vector<std::string> args,
                    std::map<std::string, std::string> registry)
        : CommandLine(std::move(args)), AppSequencer_Win32(nullptr, CommandLine::argc(), CommandLine::argv()),
          m_program(program), m_registry(std::move(registry))
    {
        // The data and cache folders belong to the process, not to this object, so the old values
        // are read before being overwritten. Starting both at the program's folder makes it the
        // fallback that the cases expect.
        m_savedData = getDataDir();
        m_savedCache = getCacheDir();
        (void)IDir::currentDirectory(m_savedCwd);
        setDataDir(program);
        setCacheDir(program);
    }
    ~FolderSequencer() override
    {
        setDataDir(m_savedData);
        setCacheDir(m_savedCache);
        (void)IDir::setCurrentDirectory(m_savedCwd);
    }
    // Stands in for the registry with a layer in memory. The values reach the sequencer through
    // addRegistryConfig, so a test that uses them must call that before resolveFolders.
    std::unique_ptr<AConfigFile> createRegistryConfig() override
    {
        auto layer = std::make_unique<MemoryConfigFile>();
        for (const auto& [key, value] : m_registry)
            layer->setValue("AppConfig", key.c_str(), TWString(value));
        return layer;
    }
    // The test's folder in place of the one the test binary lies in.
    TWString programFolder() override { return m_program; }

private:
    std::string m_program;
    std::map<std::string, std::string> m_registry;
    TWString m_savedData, m_savedCache, m_savedCwd;
};

// Brings a path to one form for comparing. weakly_canonical also accepts a path whose end does not
// exist, and the loop drops a trailing slash, so "/a/b/" equals "/a/b"; the size test keeps the
// root "/" itself.
std::string canonical(const std::string& p)
{
    std::error_code ec;
    const auto c = fs::weakly_canonical(p, ec);
    std::string s = c.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. Existing contents are replaced.
void write(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string.
std::string read(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(Folders, CommandLineAndRegistrySettingsChooseTheFoldersAndUnusableOnesFallBack)
{
    TWTest::TempFolder root("tw-folders-");
    const std::string P = root.path();
    write(root / "file", "x"); // no folder can be made under a file
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> registry;
        std::string data, cache;
    };
    // Each case gives the arguments, the registry and the two folders expected. In the -d case the
    // cache starts from P and becomes P/sub, while the data folder stays exactly as given. Paths
    // below P/file cannot be made, since file is a regular file, and P takes their place.
    const std::vector<Case> cases = {
        {"nothing configured", {}, {}, P, P},
        {"-d makes its folder; DataDir is not read; AddSubDir extends only the cache",
         {"-d", P + "/given/deep"},
         {{"DataDir", P + "/ignored"}, {"AddSubDir", "sub"}},
         P + "/given/deep",
         P + "/sub"},
        {"DataDir and CacheDir", {}, {{"DataDir", P + "/data"}, {"CacheDir", P + "/cache"}}, P + "/data", P + "/cache"},
        {"AddSubDir alone", {}, {{"AddSubDir", "sub"}}, P + "/sub", P + "/sub"},
        {"a data folder that cannot be made falls back",
         {},
         {{"DataDir", P + "/file/x"}, {"CacheDir", P + "/cache"}},
         P,
         P + "/cache"},
        {"a cache folder that cannot be made falls back to the program's folder",
         {},
         {{"DataDir", P + "/data"}, {"CacheDir", P + "/file/y"}},
         P + "/data",
         P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop so that its destructor puts the process's folders back before the
        // next case.
        FolderSequencer sequencer(P, c.args, c.registry);
        ASSERT_TRUE(sequencer.addRegistryConfig());
        TWString data, cache;
        EXPECT_TRUE(sequencer.resolveFolders(data, cache));
        EXPECT_EQ(canonical(data.std()), canonical(c.data));
        EXPECT_EQ(canonical(cache.std()), canonical(c.cache));
        // The result must arrive twice: in the output arguments above and in the process-wide
        // folders that other code asks for.
        EXPECT_EQ(canonical(getDataDir().std()), canonical(c.data));
        EXPECT_EQ(canonical(getCacheDir().std()), canonical(c.cache));
        EXPECT_EQ(canonical(getCurrentFolder().std()), canonical(c.data)) << "the working folder is the data folder";
        EXPECT_TRUE(fs::is_directory(c.data) && fs::is_directory(c.cache));
    }
    // With -d given, DataDir must not even be created.
    EXPECT_FALSE(fs::exists(P + "/ignored"));
}

TEST(Folders, DefaultFoldersThatCannotBeUsedEndStartUpWithEight)
{
    TWTest::TempFolder root("tw-folders-");
    write(root / "file", "x");
    // Here the program's folder itself lies below a regular file, so there is nothing left to fall
    // back on.
    FolderSequencer sequencer(root / "file/none", {}, {});
    TWString data, cache;
    EXPECT_FALSE(sequencer.resolveFolders(data, cache));
    EXPECT_EQ(data, "");
}

TEST(Folders, TheCommandLinesFolderIsNeverReplacedByAnother)
{
    TWTest::TempFolder root("tw-folders-");
    const std::string P = root / "program";
    fs::create_directories(P);
    write(root / "file", "x");
    fs::create_directories(root / "locked");
    // Without the owner's write permission the folder exists but nothing can be made in it, a
    // different failure from the missing folder of the first case.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* name;
        std::string folder;
        // Marks a case that depends on permissions, which do not hold root back.
        bool onlyWhenNotRoot;
    };
    for (const Case& c : {Case{"a folder that cannot be made", root / "file/x", false},
                          Case{"a folder that cannot be written", root / "locked", true}}) {
        SCOPED_TRACE(c.name);
        // Root writes anywhere.
        if (c.onlyWhenNotRoot && ::geteuid() == 0)
            continue;
        FolderSequencer sequencer(P, {"-d", c.folder}, {});
        TWString data, cache;
        EXPECT_FALSE(sequencer.resolveFolders(data, cache));
        EXPECT_EQ(data, "");
        EXPECT_NE(canonical(getCurrentFolder().std()), canonical(P)) << "the program's folder was taken instead";
        // A fallback that was tried and then given up would show as files left in P.
        EXPECT_TRUE(fs::is_empty(P));
    }
    // Write permission is given back before root is destroyed.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(ProgramFolderMaintenance, FilesMoveOnceLegacyFilesGoOncePerDataFolderAndOneFolderIsNeverEmptied)
{
    TWTest::TempFolder root("tw-maintain-");
    const std::string P = root / "program", D = root / "data";
    fs::create_directories(P);
    fs::create_directories(D);
    // Each file holds its own name, so a file found in D can be recognised as the one moved from
    // P.
    for (const char* f : {"tw.twc", "tw.twi", "Tarnwick.log"})
        write(P + "/" + f, f);
    // The two names differ in case, yet the data folder's TW.Ini counts as the existing copy: the
    // program's file goes and this one keeps its text.
    write(P + "/TW.ini", "program copy");
    write(D + "/TW.Ini", "data copy");

    {
        // The inner block ends the sequencer, and with it the changed process folders, before the
        // files are examined.
        FolderSequencer sequencer(P, {"-d", D}, {});
        TWString data, cache;
        ASSERT_TRUE(sequencer.resolveFolders(data, cache));
        EXPECT_TRUE(sequencer.createProgramFiles());
    }
    EXPECT_FALSE(fs::exists(P + "/TW.ini")) << "the data folder's copy exists: the program's is deleted";
    EXPECT_EQ(read(D + "/TW.Ini"), "data copy");
    EXPECT_FALSE(fs::exists(P + "/Tarnwick.log"));
    EXPECT_EQ(read(D + "/Tarnwick.log"), "Tarnwick.log");
    EXPECT_FALSE(fs::exists(P + "/tw.twc"));
    EXPECT_FALSE(fs::exists(P + "/tw.twi"));
    EXPECT_GT(fs::file_size(D + "/maintain.txt"), 0u);

    // Once per data folder: the marker keeps new legacy files.
    write(P + "/tw.twc", "again");
    {
        FolderSequencer sequencer(P, {"-d", D}, {});
        TWString data, cache;
        ASSERT_TRUE(sequencer.resolveFolders(data, cache));
        sequencer.createProgramFiles();
    }
    EXPECT_TRUE(fs::exists(P + "/tw.twc"));
    // The marker alone decides: with it gone, the next run treats D as a folder not yet
    // maintained.
    fs::remove(D + "/maintain.txt");
    {
        FolderSequencer sequencer(P, {"-d", D}, {});
        TWString data, cache;
        ASSERT_TRUE(sequencer.resolveFolders(data, cache));
        sequencer.createProgramFiles();
    }
    EXPECT_FALSE(fs::exists(P + "/tw.twc")) << "without the marker they go again";

    // The program's folder named in another form is the same folder: nothing is moved away.
    write(P + "/TW.ini", "only copy");
    {
        // As text P/./ differs from P. Taken for two folders, TW.ini would be found in the "data
        // folder" and the program's copy deleted, which here is the same and last file.
        FolderSequencer sequencer(P, {"-d", P + "/./"}, {});
        TWString data, cache;
        ASSERT_TRUE(sequencer.resolveFolders(data, cache));
        sequencer.createProgramFiles();
    }
    EXPECT_EQ(read(P + "/TW.ini"), "only copy");
    // P is the data folder in this run, so the marker is written there.
    EXPECT_TRUE(fs::exists(P + "/maintain.txt"));
}
