/*
 * Parses manifests from text and from data files, then checks what their entries say, where their
 * files belong and how two manifests differ. The parsing tests cover both formats, the fallback
 * for unknown values and the rejection of bad input. The entry tests decide whether a file applies
 * to a system and which path it gets from the location folders, which the whole process shares.
 * The comparison tests build an installed and a newer manifest from short texts and look at the
 * severity and the five sets of names. Several expectations hold on Linux only, where entries
 * meant for Windows do not apply.
 */
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/ManifestFile.h"
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"

#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <filesystem>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace TW;
using TWTest::TempFolder;
using TWTest::writeAll;

namespace {

const std::string kDataDir = std::string(TW_TEST_DATA_DIR) + "/manifest";

// Returns a reference into the manifest, which must therefore outlive it. A missing name throws,
// so the test ends there with the name in its message instead of reading past the end of the map.
const ManifestFileEntry& entryOf(const ManifestFile& m, const char* name)
{
    const auto it = m.entries().find(name);
    if (it == m.entries().end())
        throw std::runtime_error(std::string("no entry ") + name);
    return it->second;
}

ManifestFile parsed(const std::string& text)
{
    ManifestFile m;
    m.parseText(text, "test.man");
    return m;
}

// A format-2 manifest of the given version with the given entry sections appended.
ManifestFile manifest(int version, const std::string& entries)
{
    ManifestFile m = parsed("[Header]\nformat = 2\nversion = " + std::to_string(version) + "\n" + entries);
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that has to return one.
    EXPECT_FALSE(m.bad());
    return m;
}

struct CompareResult {
    int severity;
    ManifestNameSet fetch, update, skip, prune, orphan;
};

// The receiver is the installed manifest and the argument the newer one; swapping them would turn
// new names into dropped ones.
CompareResult compare(const ManifestFile& installed, const ManifestFile& newer)
{
    CompareResult r;
    r.severity = installed.compare(newer, r.fetch, r.update, r.skip, r.prune, r.orphan);
    return r;
}

// Restores the process-wide location folders.
struct LocationFoldersGuard {
    // The folders are static, so without this a later test would resolve its paths into a
    // temporary folder that has been deleted.
    ~LocationFoldersGuard() { ManifestFile::setLocationFolders(".", ".", ".", "."); }
};

} // namespace

TEST(ManifestFile, FileNameWithAndWithoutSuffix)
{
    EXPECT_EQ(ManifestFile::fileName(), "tarnwick.man");
    // The suffix goes in front of the extension, joined by an underscore.
    EXPECT_EQ(ManifestFile::fileName("beta"), "tarnwick_beta.man");
}

TEST(ManifestFile, ReadsEveryKeyOfAFormat2Manifest)
{
    ManifestFile m;
    m.parseFile(kDataDir + "/format2.man");
    ASSERT_FALSE(m.bad());
    EXPECT_EQ(m.format(), 2);
    EXPECT_EQ(m.version(), 41); // the header's, not the MAN entry's
    // Tells a date written in the manifest from a default, which the returned value alone could
    // not.
    bool given = false;
    EXPECT_EQ(m.minEffectiveDate(&given).dayNumber(), IDate(2024, 3, 15, 0, 0, 0).dayNumber());
    EXPECT_TRUE(given);
    const IDate& maxDate = m.maxEffectiveDate(&given);
    EXPECT_TRUE(given);
    EXPECT_EQ(maxDate.dayNumber(), IDate(2030, 12, 31, 0, 0, 0).dayNumber());
    // The time of day is kept as well: 23:59:59 is second 86399, so the last day counts to its
    // end.
    EXPECT_EQ(maxDate.secondOfDay(), 23 * 3600 + 59 * 60 + 59);
    EXPECT_EQ(m.product().size(), 2u);
    EXPECT_EQ(m.product().find("channel")->toString(), "stable");

    // Header, Product and filelist are not entries.
    std::vector<std::string> names;
    for (const auto& [name, entry] : m.entries())
        names.push_back(name);
    // The order is the map's own: the capital T comes before the small f, so these keys are sorted
    // with regard to case, although compare() matches names without it.
    EXPECT_EQ(names, (std::vector<std::string>{"Tarnwick.exe", "fonts", "old.ini", "sound.dat", "tarnwick",
                                               "tarnwick.man"}));

    const ManifestFileEntry& program = entryOf(m, "Tarnwick.exe");
    EXPECT_EQ(program.sectionName(), "program");
    EXPECT_EQ(program.fileClass(), ManifestFileEntry::kExecutable); // "exe", any case
    EXPECT_EQ(program.version(), 42);                                // 0x2A
    EXPECT_TRUE(program.lock());
    EXPECT_EQ(program.platform(), OSFamily::Windows);
    // OSX6 belongs to another family and Bogus to none: both dropped.
    EXPECT_EQ(program.systems(), (std::set<int>{20, 33}));
    EXPECT_EQ(program.crc(), 0x78563412u); // written most significant byte first
    EXPECT_TRUE(program.crcGiven());
    EXPECT_TRUE(program.compress());
    EXPECT_TRUE(program.computeCRC());
    EXPECT_EQ(program.location(), ManifestFileEntry::kApp);
    EXPECT_EQ(program.status(), ManifestFileEntry::kCurrent);

    const ManifestFileEntry& unnamed = entryOf(m, "tarnwick"); // named after its section
    EXPECT_EQ(unnamed.sectionName(), "tarnwick");
    EXPECT_EQ(unnamed.platform(), OSFamily::Linux);
    EXPECT_EQ(unnamed.architectures(), (std::set<int>{Architecture::X86_64, Architecture::ARM64}));
    EXPECT_TRUE(unnamed.systems().empty());

    const ManifestFileEntry& fonts = entryOf(m, "fonts");
    EXPECT_EQ(fonts.fileClass(), ManifestFileEntry::kNormalFile); // "folder" is no class
    EXPECT_EQ(fonts.location(), ManifestFileEntry::kResource);
    EXPECT_EQ(fonts.relativePath(), "share");
    EXPECT_EQ(fonts.crc(), 0u);
    // A checksum of 0 could also be a real one, so crcGiven() is what tells that the key was
    // absent.
    EXPECT_FALSE(fonts.crcGiven());
    EXPECT_FALSE(fonts.compress());

    const ManifestFileEntry& sound = entryOf(m, "sound.dat");
    EXPECT_EQ(sound.status(), ManifestFileEntry::kPrune);
    EXPECT_EQ(sound.location(), ManifestFileEntry::kCache);
    EXPECT_EQ(sound.relativePath(), "audio\\en");

    const ManifestFileEntry& old = entryOf(m, "old.ini");
    EXPECT_EQ(old.status(), ManifestFileEntry::kOrphan);
    EXPECT_EQ(old.location(), ManifestFileEntry::kData);

    ManifestFileEntry man;
    // Copies the entry of type MAN out and reports whether there was one. Its version stays 40,
    // although the manifest as a whole answers with the header's 41.
    ASSERT_TRUE(m.manifestEntry(man));
    EXPECT_EQ(man.name(), "tarnwick.man");
    EXPECT_EQ(man.version(), 40);
}

TEST(ManifestFile, BooleanKeysTakeTheFirstCharacter)
{
    // Only y, t and 1, in either case where it is a letter, are shown to mean true. "on" starts
    // with o and so counts as false, as does an empty value.
    const struct {
        const char* text;
        bool lock;
    } cases[] = {{"yes", true}, {"no", false}, {"1", true}, {"0", false}, {"True", true},
                 {"false", false}, {"", false}, {"on", false}};
    for (const auto& c : cases) {
        const ManifestFile m = manifest(1, std::string("[f]\nlock = ") + c.text + "\n");
        EXPECT_EQ(entryOf(m, "f").lock(), c.lock) << "lock = " << c.text;
    }
}

TEST(ManifestFile, EnumeratedKeysIgnoreCaseAndFallBack)
{
    // An unknown word does not reject the manifest; it leaves the default: normal file, current,
    // app folder, or 0 for the platform. Words have to match whole, so "Win" is not taken for
    // WINDOWS.
    const struct {
        const char* key;
        const char* text;
        int expected;
    } cases[] = {
        {"type", "file", ManifestFileEntry::kNormalFile},  {"type", "Man", ManifestFileEntry::kManifest},
        {"type", "exe", ManifestFileEntry::kExecutable},   {"type", "pkg", ManifestFileEntry::kMacOSXPackage},
        {"type", "DIR", ManifestFileEntry::kNormalDir},    {"type", "folder", ManifestFileEntry::kNormalFile},
        {"status", "prune", ManifestFileEntry::kPrune},    {"status", "ORPHAN", ManifestFileEntry::kOrphan},
        {"status", "gone", ManifestFileEntry::kCurrent},   {"location", "cache", ManifestFileEntry::kCache},
        {"location", "Data", ManifestFileEntry::kData},    {"location", "home", ManifestFileEntry::kApp},
        {"platform", "macosx", OSFamily::MacOSX},          {"platform", "Unity3D", OSFamily::Unity3d},
        {"platform", "Win", 0},
    };
    for (const auto& c : cases) {
        const ManifestFile m = manifest(1, std::string("[f]\n") + c.key + " = " + c.text + "\n");
        const ManifestFileEntry& e = entryOf(m, "f");
        // The key of the row selects the getter to compare; what is neither type, status nor
        // location is the platform.
        const int got = std::string(c.key) == "type"     ? e.fileClass()
                        : std::string(c.key) == "status" ? e.status()
                        : std::string(c.key) == "location" ? e.location()
                                                             : e.platform();
        EXPECT_EQ(got, c.expected) << c.key << " = " << c.text;
    }
}

TEST(ManifestFile, SystemsWithoutAPlatformTakeEveryFamily)
{
    // Commas and runs of spaces both separate the names, and an unknown name is dropped. With no
    // platform to limit them, OSX6 (19) and Win7 (20) may stand side by side, whereas the WINDOWS
    // entry of the data file loses its OSX6.
    const ManifestFile m = manifest(1, "[f]\nsystems = Win7,OSX6  IOS5 nonsense\n");
    EXPECT_EQ(entryOf(m, "f").systems(), (std::set<int>{19, 20, 25}));
}

TEST(ManifestFile, ManifestEntrySetsTheVersionOnlyWithoutOne)
{
    // The header gives no version, so the 9 of the MAN entry takes its place; below, the header's
    // 12 wins over the same 9.
    const ManifestFile noVersion = parsed("[Header]\nformat = 2\n[m]\nname = tarnwick.man\ntype = MAN\nversion = 9\n");
    ASSERT_FALSE(noVersion.bad());
    EXPECT_EQ(noVersion.version(), 9);

    const ManifestFile withVersion = manifest(12, "[m]\ntype = MAN\nversion = 9\n");
    EXPECT_EQ(withVersion.version(), 12);

    ManifestFileEntry out;
    // Without an entry of type MAN the answer is false.
    EXPECT_FALSE(manifest(1, "[a]\n").manifestEntry(out));
}

TEST(ManifestFile, ClassifiesFormat1EntriesByName)
{
    ManifestFile m;
    m.parseFile(kDataDir + "/format1.man");
    ASSERT_FALSE(m.bad());
    EXPECT_EQ(m.format(), 1);
    EXPECT_EQ(m.version(), 17);
    EXPECT_EQ(m.entries().size(), 8u);

    // Format 1 gives a name and a version, and the rest is worked out from the name. Tarnwick.exe
    // is an executable, while helper.EXE is a normal file that is merely bound to Windows.
    // TWcodec.dll is locked but codec.dll is not, and the .twc file is the one that goes to the
    // data folder. A name that fits no rule, such as readme.txt, keeps the defaults.
    const struct {
        const char* name;
        int fileClass;
        bool lock;
        int platform;
        int location;
        int version;
    } cases[] = {
        {"tarnwick.man", ManifestFileEntry::kManifest, false, 0, ManifestFileEntry::kApp, 17},
        {"Tarnwick.exe", ManifestFileEntry::kExecutable, true, OSFamily::Windows, ManifestFileEntry::kApp, 12},
        {"TWcodec.dll", ManifestFileEntry::kNormalFile, true, OSFamily::Windows, ManifestFileEntry::kApp, 5},
        {"codec.dll", ManifestFileEntry::kNormalFile, false, OSFamily::Windows, ManifestFileEntry::kApp, 5},
        {"helper.EXE", ManifestFileEntry::kNormalFile, false, OSFamily::Windows, ManifestFileEntry::kApp, 2},
        {"tw.twc", ManifestFileEntry::kNormalFile, true, 0, ManifestFileEntry::kData, 9},
        {"Serif.TTF", ManifestFileEntry::kNormalFile, true, 0, ManifestFileEntry::kApp, 1},
        {"readme.txt", ManifestFileEntry::kNormalFile, false, 0, ManifestFileEntry::kApp, 16},
    };
    for (const auto& c : cases) {
        const ManifestFileEntry& e = entryOf(m, c.name);
        EXPECT_EQ(e.fileClass(), c.fileClass) << c.name;
        EXPECT_EQ(e.lock(), c.lock) << c.name;
        EXPECT_EQ(e.platform(), c.platform) << c.name;
        EXPECT_EQ(e.location(), c.location) << c.name;
        EXPECT_EQ(e.version(), c.version) << c.name;
        EXPECT_EQ(e.status(), ManifestFileEntry::kCurrent) << c.name;
        // These entries have no section of their own, so they all carry the name of the common
        // one.
        EXPECT_EQ(e.sectionName(), "filelist") << c.name;
    }
}

TEST(ManifestFile, BadManifests)
{
    using namespace std::string_literals;
    TempFolder tmp;
    // The last text has zero bytes inside; its s suffix makes it a std::string of full length,
    // where a plain literal would end at the first of them.
    const struct {
        const char* what;
        std::optional<std::string> text; // none: no file at all
    } cases[] = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"neither header nor filelist", "[Product]\nname = x\n[a]\nversion = 1\n"},
        {"header without format", "[Header]\nversion = 3\n[a]\nversion = 1\n"},
        {"format 1 with a header", "[Header]\nformat = 1\n[filelist]\na = 1\n"},
        {"format 3", "[Header]\nformat = 3\nversion = 4\n[a]\nversion = 1\n"},
        {"format not a number", "[Header]\nformat = two\n[a]\nversion = 1\n"},
        {"binary junk", "\x7f" "ELF\x02\x01\x01\0\0\0\0\xff\xfe[\x01\n=\0\n"s},
    };
    TWTest::LogCapture log;
    for (const auto& c : cases) {
        const std::string path = tmp / "tarnwick.man";
        // Clears what the previous row wrote, so that a row without text really finds no file.
        std::filesystem::remove(path);
        if (c.text)
            writeAll(path, *c.text);
        ManifestFile m;
        m.parseFile(path);
        EXPECT_TRUE(m.bad()) << c.what;
        // Several rows hold a well-formed [a] section. It must not show up either, so that a
        // caller cannot act on half of a rejected manifest.
        EXPECT_TRUE(m.entries().empty()) << c.what;
    }
    EXPECT_TRUE(log->contains("manifest format 3 is not supported"));
}

TEST(ManifestFile, ParsingAgainForgetsTheOldContent)
{
    ManifestFile m;
    m.parseFile(kDataDir + "/format2.man");
    ASSERT_FALSE(m.entries().empty());
    // The file is missing, so whatever could still be read now would be left over from the first
    // parse.
    m.parseFile(kDataDir + "/no-such.man");
    EXPECT_TRUE(m.bad());
    EXPECT_TRUE(m.entries().empty());
    EXPECT_EQ(m.version(), 0);
    m.parseFile(kDataDir + "/format1.man");
    EXPECT_FALSE(m.bad());
    // The first manifest had two product keys and this one has none, so a leftover would show
    // here.
    EXPECT_TRUE(m.product().empty());
}

// A sysfs file claims 4096 bytes and delivers a few: a real short read.
TEST(ManifestFile, ShortReadIsReportedAndBad)
{
    const std::string path = "/sys/devices/system/cpu/online";
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) <= TWTest::readAll(path).size())
        GTEST_SKIP() << "no file that reads shorter than its size";
    TWTest::LogCapture log;
    ManifestFile m;
    m.parseFile(path);
    EXPECT_TRUE(m.bad());
    const auto lines = log->lines();
    const auto levels = log->levels();
    // Fatal, because the checks below index the first two lines and levels.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("We tried to read 4096 characters but got "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" characters for " + path), std::string::npos) << lines[0];
    EXPECT_EQ(levels[0], LogLevel::Error);
    EXPECT_NE(lines[1].find("Error state is: ("), std::string::npos) << lines[1];
    EXPECT_EQ(levels[1], LogLevel::Warning);
}

TEST(ManifestFile, PlatformRules)
{
    const int win = OSFamily::Windows, lnx = OSFamily::Linux, mac = OSFamily::MacOSX;
    // 0 as a version or an architecture stands for "unknown", and an unknown value does not rule
    // an entry out as long as the family fits.
    const int win7 = 20, win10 = 33, osx6 = 19;
    const int x64 = Architecture::X86_64, arm64 = Architecture::ARM64;
    const struct {
        const char* keys;
        int family, os, arch;
        bool applies;
    } cases[] = {
        // A platform without systems: every version of the family.
        {"platform = WINDOWS", win, win7, x64, true},
        {"platform = WINDOWS", win, win10, x64, true},
        {"platform = WINDOWS", lnx, 0, x64, false},
        // A platform with systems: only those versions.
        {"platform = WINDOWS\nsystems = Win7", win, win7, x64, true},
        {"platform = WINDOWS\nsystems = Win7", win, win10, x64, false},
        {"platform = WINDOWS\nsystems = Win7", win, 0, x64, true}, // version unknown: the family decides
        {"platform = WINDOWS\nsystems = Win7", lnx, 0, x64, false},
        // Systems alone.
        {"systems = Win7 OSX6", mac, osx6, x64, true},
        {"systems = Win7 OSX6", win, win10, x64, false},
        {"systems = Win7 OSX6", lnx, 0, x64, false},
        // Neither.
        {"", lnx, 0, x64, true},
        {"platform = LINUX", lnx, 0, x64, true},
        // Architectures, when the running one is known.
        {"architectures = X86_64", lnx, 0, x64, true},
        {"architectures = X86_64", lnx, 0, arm64, false},
        {"architectures = X86_64", lnx, 0, 0, true},
        {"platform = LINUX\narchitectures = arm64", lnx, 0, x64, false},
    };
    for (const auto& c : cases) {
        const ManifestFile m = manifest(1, std::string("[f]\n") + c.keys + "\n");
        // The machine is passed in, so the table gives the same answers wherever the test runs;
        // the form without arguments asks the running system.
        EXPECT_EQ(entryOf(m, "f").applies(c.family, c.os, c.arch), c.applies)
            << c.keys << " on " << c.family << "/" << c.os << "/" << c.arch;
    }
}

TEST(ManifestFile, AppliesOnThisLinuxMachine)
{
    ASSERT_EQ(getOSFamily(), OSFamily::Linux);
    TWString arch;
    architectureName(getArchitectureCode(), arch);
    TWString otherArch;
    // Picks an architecture that is certain to differ: X86 on an ARM64 machine and ARM64 on every
    // other one.
    architectureName(getArchitectureCode() == Architecture::ARM64 ? Architecture::X86 : Architecture::ARM64,
                     otherArch);
    const ManifestFile m = manifest(1, "[any]\n[linux]\nplatform = linux\n[windows]\nplatform = WINDOWS\n"
                                       "[win10]\nsystems = Win10\n[thisArch]\narchitectures = " +
                                           arch + "\n[otherArch]\narchitectures = " + otherArch + "\n");
    EXPECT_TRUE(entryOf(m, "any").applies());
    EXPECT_TRUE(entryOf(m, "linux").applies());
    EXPECT_FALSE(entryOf(m, "windows").applies());
    // The entry names no platform; its system alone keeps it off Linux, because Win10 belongs to
    // another family.
    EXPECT_FALSE(entryOf(m, "win10").applies());
    EXPECT_TRUE(entryOf(m, "thisArch").applies());
    EXPECT_FALSE(entryOf(m, "otherArch").applies());
}

TEST(ManifestFile, PathJoinsTheLocationFolderAndFindsTheFile)
{
    // Declared first and so destroyed last, after the folders it replaces are no longer needed.
    LocationFoldersGuard restore;
    TempFolder tmp;
    writeAll(tmp / "app/bin/tool.so", "x");
    writeAll(tmp / "cache/audio/en/sound.dat", "x");
    // The order is app, data, resource, cache.
    ManifestFile::setLocationFolders(tmp / "app", tmp / "data", tmp / "res", tmp / "cache");
    ManifestFile m = manifest(1, "[tool.so]\nrelativePath = bin\n[sound.dat]\nlocation = CACHE\n"
                                 "relativePath = audio\\en\n[top]\nlocation = data\n");
    ManifestFileEntry& tool = m.entries().at("tool.so");
    // The slash operator binds before the plus, so the backslashes are appended to the finished
    // folder name. Entries are joined with backslashes on Linux too.
    EXPECT_EQ(tool.path(), tmp / "app" + "\\bin\\tool.so");
    // The file was created with forward slashes, so IFile must accept the backslash form of the
    // same path.
    EXPECT_TRUE(IFile::exists(tool.path()));
    EXPECT_TRUE(IFile::exists(m.entries().at("sound.dat").path()));
    EXPECT_EQ(m.entries().at("top").path(), tmp / "data" + "\\top");

    // Worked out once: a later change of folders does not move an entry.
    ManifestFile::setLocationFolders("a", "d", "r", "c");
    // The first path() call stored its result in the entry, which is why it still names the
    // temporary folder.
    EXPECT_EQ(tool.path(), tmp / "app" + "\\bin\\tool.so");
    ManifestFile::setLocationFolders(".", ".", ".", ".");
    EXPECT_EQ(manifest(1, "[x]\n").entries().at("x").path(), ".\\x");
}

TEST(ManifestFile, UnsafePathsHaveNoPathAndNeverApply)
{
    // Both slashes separate parts, and a part that is exactly ".." is refused, even in sub\..
    // where it would not climb above the start. Names that merely contain two dots pass. A colon
    // counts as a drive in second place only: C:evil.dll is refused and ab:c is not.
    const struct {
        const char* keys;
        bool safe;
    } cases[] = {
        {"name = /etc/passwd", false},
        {"name = \\Windows\\system32\\x.dll", false},
        {"name = C:evil.dll", false},
        {"name = c:\\evil.dll", false},
        {"name = ..\\up.dll", false},
        {"name = sub/../../up.dll", false},
        {"name = sub\\..", false},
        {"relativePath = ..", false},
        {"relativePath = /tmp", false},
        {"relativePath = D:", false},
        {"relativePath = a\\b/../../..", false},
        {"name = a..b.dll", true},
        {"name = ..dots", true},
        {"name = sub/x.dll\nrelativePath = bin\\lib", true},
        {"name = ab:c", true}, // a colon past the drive place is a plain character
        {"relativePath = .", true},
    };
    TWTest::LogCapture log;
    for (const auto& c : cases) {
        ManifestFile m = manifest(1, std::string("[f]\n") + c.keys + "\n");
        ASSERT_EQ(m.entries().size(), 1u);
        // Taken from the front of the map, because a row with a name key files the entry under
        // that name and not under "f".
        ManifestFileEntry& e = m.entries().begin()->second;
        EXPECT_EQ(e.pathIsSafe(), c.safe) << c.keys;
        // The rows name no platform, so on Linux nothing but the path can make this false.
        EXPECT_EQ(e.applies(OSFamily::Linux, 0, 0), c.safe) << c.keys;
        // An empty path leaves a caller nothing to open, should it not have asked pathIsSafe()
        // first.
        EXPECT_EQ(e.path().empty(), !c.safe) << c.keys;
    }
    EXPECT_TRUE(log->contains("leads outside its folder"));
}

TEST(ManifestFile, CompareWithItselfIsZero)
{
    ManifestFile m;
    m.parseFile(kDataDir + "/format2.man");
    ManifestFile copy = m;
    const CompareResult r = compare(m, copy);
    // The versions are equal, so the comparison ends with 0 and no name is sorted into a set, not
    // even into skip.
    EXPECT_EQ(r.severity, 0);
    EXPECT_TRUE(r.fetch.empty() && r.update.empty() && r.skip.empty() && r.prune.empty() && r.orphan.empty());

    // An older newer manifest is not newer either; stale content of the sets goes.
    ManifestNameSet fetch{"stale"}, update, skip, prune, orphan;
    // The installed version is 41 and the offered one 40, which is no update. The sets are still
    // emptied, so a caller may reuse them.
    EXPECT_EQ(m.compare(manifest(40, "[a]\n"), fetch, update, skip, prune, orphan), 0);
    EXPECT_TRUE(fetch.empty());
}

TEST(ManifestFile, CompareClassifiesEveryName)
{
    const ManifestFile installed = manifest(1, "[same]\nversion = 3\n"
                                               "[Older]\nversion = 2\n"
                                               "[winNow]\nversion = 1\n"
                                               "[winBefore]\nplatform = WINDOWS\nversion = 5\n"
                                               "[dropped]\n"
                                               "[removed]\n"
                                               "[retired]\nstatus = orphan\n");
    const ManifestFile newer = manifest(2, "[same]\nversion = 3\n"
                                           "[older]\nversion = 4\n" // the same name in other case
                                           "[winNow]\nplatform = WINDOWS\nversion = 9\n"
                                           "[winBefore]\nversion = 5\n"
                                           "[added]\n"
                                           "[addedWin]\nplatform = WINDOWS\n"
                                           "[removed]\nstatus = prune\n"
                                           "[retired]\nstatus = prune\n");
    const CompareResult r = compare(installed, newer);
    // winBefore has version 5 on both sides, but the installed entry was for Windows and so was
    // not present here; it is fetched as if it were new.
    EXPECT_EQ(r.fetch, (ManifestNameSet{"added", "winBefore"}));
    EXPECT_EQ(r.update, (ManifestNameSet{"older"}));
    // winNow has a higher version, yet it no longer applies on Linux, and that is decided before
    // the versions count.
    EXPECT_EQ(r.skip, (ManifestNameSet{"addedWin", "same", "winNow"}));
    // "retired" is to be pruned as well, but the installed manifest already had it as an orphan,
    // so it appears in no set.
    EXPECT_EQ(r.prune, (ManifestNameSet{"removed"}));
    // A name that the newer manifest no longer lists is orphaned; removal needs an explicit prune,
    // as for "removed".
    EXPECT_EQ(r.orphan, (ManifestNameSet{"dropped"}));
    EXPECT_EQ(r.severity, 2);
}

TEST(ManifestFile, CompareSeverityComesFromTheUpdatedClasses)
{
    // The highest class among the updates decides: 1 for the manifest itself, 2 for a normal file,
    // 3 for an executable or a locked file. A lock in either manifest is enough, so an update that
    // removes the lock still gives 3.
    const struct {
        const char* installed;
        const char* newer;
        int severity;
    } cases[] = {
        {"[m]\ntype = MAN\nversion = 1\n", "[m]\ntype = MAN\nversion = 2\n", 1},
        {"[f]\nversion = 1\n", "[f]\nversion = 2\n", 2},
        {"[e]\ntype = EXE\nversion = 1\n", "[e]\ntype = EXE\nversion = 2\n", 3},
        {"[f]\nversion = 1\nlock = yes\n", "[f]\nversion = 2\n", 3},
        {"[m]\ntype = MAN\nversion = 1\n", "[m]\ntype = MAN\nversion = 2\nlock = 1\n", 3},
        {"[m]\ntype = MAN\nversion = 1\n[f]\nversion = 1\n", "[m]\ntype = MAN\nversion = 2\n[f]\nversion = 2\n", 2},
        // Nothing updated: 1; a fetch alone: 2; skips only: 1.
        {"[f]\nversion = 1\n", "[f]\nversion = 1\n", 1},
        {"[m]\ntype = MAN\nversion = 1\n", "[m]\ntype = MAN\nversion = 2\n[new]\n", 2},
        {"", "[w]\nplatform = WINDOWS\n", 1},
        // A package or folder that is only fetched or skipped does not throw.
        {"", "[p]\ntype = PKG\n[d]\ntype = DIR\n", 2},
    };
    for (const auto& c : cases) {
        const CompareResult r = compare(manifest(1, c.installed), manifest(2, c.newer));
        EXPECT_EQ(r.severity, c.severity) << c.installed << "->" << c.newer;
    }
}

TEST(ManifestFile, CompareRefusesPackagesAndFoldersToUpdate)
{
    const struct {
        const char* type;
        const char* message;
    } cases[] = {
        {"PKG", "ManifestFileEntry::kMacOSXPackage is not supported."},
        {"DIR", "ManifestFileEntry::kNormalDir is not supported."},
    };
    for (const auto& c : cases) {
        // The installed entry has no type and so is a normal file; the type in the newer manifest
        // is what makes the update fail.
        const ManifestFile installed = manifest(1, "[x]\nversion = 1\n");
        const ManifestFile newer = manifest(2, std::string("[x]\nversion = 2\ntype = ") + c.type + "\n");
        // The throw needs a real update, here from version 1 to 2; packages and folders that are
        // only fetched pass, as the severity test shows.
        const IException e = TWTest::thrownBy([&] { compare(installed, newer); });
        EXPECT_EQ(e.code(), 0x1C01);
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(ManifestFile, CompareReplacingEverything)
{
    ManifestFile installed = manifest(1, "[kept]\nversion = 9\n[gone]\n");
    const ManifestFile newer = manifest(2, "[kept]\nversion = 1\n[win]\nplatform = WINDOWS\n[new]\n"
                                           "[p]\nstatus = prune\n[o]\nstatus = orphan\n");
    // Set on the installed manifest, which is the one that compare() is called on.
    installed.setReplaceAll(true);
    const CompareResult r = compare(installed, newer);
    EXPECT_EQ(r.severity, 3);
    // The version no longer matters: "kept" goes from 9 to 1. A new name counts as an update too,
    // which leaves fetch empty.
    EXPECT_EQ(r.update, (ManifestNameSet{"kept", "new"}));
    EXPECT_EQ(r.skip, (ManifestNameSet{"win"}));
    EXPECT_EQ(r.prune, (ManifestNameSet{"p"}));
    // Only the newer manifest's own orphan status counts here; "gone", which it does not list, is
    // in no set, where the usual comparison would orphan it.
    EXPECT_EQ(r.orphan, (ManifestNameSet{"o"}));
    EXPECT_TRUE(r.fetch.empty());
}

TEST(ManifestFile, CompareSkipsEntriesThatLeadOutsideTheirFolder)
{
    TWTest::LogCapture log;
    const ManifestFile installed = manifest(1, "[evilOld]\nname = ..\\..\\bin\\sh\n"
                                               "[both]\nversion = 1\n");
    const ManifestFile newer = manifest(2, "[evilNew]\nname = /etc/cron.d/job\n"
                                           "[both]\nversion = 2\nrelativePath = ../../home\n"
                                           "[evilPrune]\nname = C:\\boot.ini\nstatus = prune\n"
                                           "[fine]\n");
    CompareResult r = compare(installed, newer);
    // Three ways lead to skip: an installed name that would have been orphaned, a new name that
    // would have been fetched, and "both", whose newer entry moves out of its folder although the
    // installed one was in order. C:\boot.ini was not installed, so the prune entry is in no set.
    EXPECT_EQ(r.skip, (ManifestNameSet{"..\\..\\bin\\sh", "/etc/cron.d/job", "both"}));
    EXPECT_EQ(r.fetch, (ManifestNameSet{"fine"}));
    EXPECT_TRUE(r.update.empty());
    EXPECT_TRUE(r.prune.empty());
    EXPECT_TRUE(r.orphan.empty());
    // The 2 comes from fetching "fine"; skipped names do not raise the severity.
    EXPECT_EQ(r.severity, 2);
    EXPECT_TRUE(log->contains("'/etc/cron.d/job'"));
    EXPECT_TRUE(log->contains("leads outside its folder: skipped"));

    // Replacing everything: no unsafe entry is updated or removed either.
    ManifestFile all = installed;
    // Works on a copy, because the installed manifest is const.
    all.setReplaceAll(true);
    r = compare(all, newer);
    EXPECT_EQ(r.update, (ManifestNameSet{"fine"}));
    // Now the names of the newer manifest alone are sorted: C:\boot.ini lands in skip instead of
    // prune, and the installed ..\..\bin\sh no longer appears.
    EXPECT_EQ(r.skip, (ManifestNameSet{"/etc/cron.d/job", "C:\\boot.ini", "both"}));
    EXPECT_TRUE(r.prune.empty());
}
