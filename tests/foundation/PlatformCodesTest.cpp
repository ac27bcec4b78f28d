/*
 * Checks the numeric codes for systems, platforms and processor architectures in both directions,
 * from code to name and back, then the queries about the running machine. One table of known
 * systems drives the round trip, and the following tests cover the exceptions: names without a
 * code, codes without a family and values out of range. List parsing builds on the single names
 * and collects codes in a set. The last two tests expect a Linux host and compare the results with
 * uname and /proc/meminfo.
 */
#include "foundation/PlatformCodes.h"
#include "foundation/SystemInfo.h"
#include "support/Run.h"

#include <gtest/gtest.h>
#include <limits>

using namespace TW;

namespace {

struct OSRow {
    int code;
    int family;
    const char* shortName;
    const char* displayName; // null: the family's fallback text is not the row's own
};

// Short names are meant for parsing back, but codes 4 and 5 share "98", and display names repeat
// more often: all the iOS rows read "iOS >= 5.0". The table leaves out 38 to 249, which the tests
// below treat separately.
const OSRow kRows[] = {
    {1, 1, "N351", "Windows NT 3.51"},
    {2, 1, "95", "Windows 95"},
    {3, 1, "NT4", "Windows NT 4.0"},
    {4, 1, "98", "Windows 98"},
    {5, 1, "98", "Windows 98 SE"},
    {6, 1, "2K", "Windows 2000"},
    {7, 1, "XP", "Windows XP"},
    {8, 1, "Me", "Windows ME"},
    {9, 3, "OS8", "Macintosh OS 8"},
    {10, 3, "OS9", "Macintosh OS 9"},
    {11, 4, "OSX0", "Mac OS X 10.0"},
    {12, 4, "OSX1", "Mac OS X 10.1"},
    {13, 4, "OSX2", "Mac OS X 10.2"},
    {14, 4, "OSX3", "Mac OS X 10.3"},
    {15, 4, "OSX4", "Mac OS X 10.4"},
    {16, 4, "OSX5", "Mac OS X 10.5"},
    {17, 1, "2K3", "Windows Server 2003"},
    {18, 1, "Vista", "Windows Vista"},
    {19, 4, "OSX6", "Mac OS X 10.6"},
    {20, 1, "Win7", "Windows 7"},
    {21, 1, "2K8", "Windows Server 2008"},
    {22, 1, "2K8R2", "Windows Server 2008 R2"},
    {23, 4, "OSX7", "Mac OS X 10.7"},
    {24, 4, "OSX8", "Mac OS X 10.8"},
    {25, 5, "IOS5", "iOS >= 5.0"},
    {26, 5, "IOS6", "iOS >= 5.0"},
    {27, 4, "OSX9", "Mac OS X 10.9"},
    {28, 1, "Win8", "Windows 8"},
    {29, 1, "2K12", "Windows Server 2012"},
    {30, 5, "IOS7", "iOS >= 5.0"},
    {31, 5, "IOS8", "iOS >= 5.0"},
    {32, 5, "IOS9", "iOS >= 5.0"},
    {33, 1, "Win10", "Windows 10"},
    {34, 4, "OSX10", "Mac OS X 10.10"},
    {35, 4, "OSX11", "Mac OS X 10.11"},
    {36, 4, "OSX12", "Mac OS X 10.12"},
    {37, 4, "OSX13", "Mac OS X 10.13"},
    {250, 8, "Unity+", "Unity3d"},
    {251, 7, "Android+", "Android"},
    {252, 6, "NaCl", "Chrome"},
    {253, 5, "IOS+", "iOS >= 5.0"},
    {254, 4, "OSX+", "Mac OS X > 10.13"},
    {255, 1, "Win+", "Windows Newest"},
};

// The library function fills an output argument; returning the text lets it stand inside an
// expectation.
TWString shortName(int code)
{
    TWString s;
    osShortName(code, s);
    return s;
}

TWString displayName(int family, int code)
{
    TWString s;
    osDisplayName(family, code, s);
    return s;
}

} // namespace

TEST(PlatformCodes, OSTablePrintsAndParsesBothWays)
{
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(shortName(row.code), row.shortName);
        EXPECT_EQ(displayName(row.family, row.code), row.displayName);
        EXPECT_EQ(osFamilyOfCode(row.code), row.family);
        // The -1 values are results the parser should not leave behind, so an output it failed to
        // set would show.
        int family = -1, code = -1;
        parseOSName(row.shortName, family, code);
        if (row.code == 250) {
            // Printed "Unity+", parsed as "Unity3d+".
            EXPECT_EQ(code, 0);
            // The second parse replaces both outputs, so the shared checks below serve this row
            // too.
            parseOSName("Unity3d+", family, code);
        }
        EXPECT_EQ(family, row.family);
        EXPECT_EQ(code, row.code == 5 ? 4 : row.code); // both print "98"; the first parses
        // Looking up the code alone has the same two exceptions: "98" gives 4, and "Unity+" is
        // unknown and gives 0.
        EXPECT_EQ(osCodeOfName(row.shortName), row.code == 5 ? 4 : row.code == 250 ? 0 : row.code);
    }
}

TEST(PlatformCodes, ParseOSNameSpecialNames)
{
    // Matching is exact in case and spacing, so "win7" and " Win7" are unknown and give 0 for both
    // values. Names such as "WIN" or "LNX" carry a family but no code. "IOS" gives 25, the same as
    // "IOS5".
    const struct {
        const char* name;
        int family;
        int code;
    } cases[] = {
        {"Win7", 1, 20},  {"win7", 0, 0},     {"WIN7", 0, 0},  {"98", 1, 4},       {"IOS", 5, 25},
        {"OSX+", 4, 254}, {"Win+", 1, 255},   {"IOS+", 5, 253}, {"NaCl", 6, 252},   {"Android+", 7, 251},
        {"Unity3d+", 8, 250}, {"WIN", 1, 0},  {"MAC?", 3, 0},  {"LNX", 2, 0},      {"UNK?", 0, 0},
        {"", 0, 0},       {"Unity3d Version 5", 0, 0}, {"Unity+", 0, 0}, {" Win7", 0, 0}, {"Linux", 0, 0},
    };
    for (const auto& c : cases) {
        int family = -1, code = -1;
        parseOSName(c.name, family, code);
        EXPECT_EQ(family, c.family) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(PlatformCodes, ShortNamesOfCodesOutsideTheFamilies)
{
    // Code 38 has a name of its own but no family, and that name does not parse back, as the table
    // above shows.
    EXPECT_EQ(shortName(38), "Unity3d Version 5");
    EXPECT_EQ(osFamilyOfCode(38), 0);
    for (int code : {0, 39, 100, 249, 256, -1})
        EXPECT_EQ(shortName(code), "UNK?") << code;
}

TEST(PlatformCodes, DisplayNameFallbacksByFamily)
{
    // The family is decided first, and the code refines the name only within it. Family 1 with
    // code 9, a Macintosh code, falls back to "Unknown Windows!", while family 2 says "Linux" even
    // with the Windows 7 code 20. A family outside 1 to 8 gives "Unknown Platform!" whatever the
    // code.
    const struct {
        int family;
        int code;
        const char* name;
    } cases[] = {
        {1, 0, "Unknown Windows!"},     {1, 9, "Unknown Windows!"},   {1, 38, "Unknown Windows!"},
        {2, 0, "Linux"},                {2, 20, "Linux"},             {3, 9, "Macintosh OS 8"},
        {3, 11, "Macintosh OS Unknown"}, {4, 20, "Mac OS X > 10.13"}, {4, 0, "Mac OS X > 10.13"},
        {5, 0, "iOS >= 5.0"},           {6, 1, "Chrome"},             {7, 1, "Android"},
        {8, 1, "Unity3d"},              {0, 20, "Unknown Platform!"}, {9, 20, "Unknown Platform!"},
        {-1, 1, "Unknown Platform!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayName(c.family, c.code), c.name) << c.family << "/" << c.code;
}

TEST(PlatformCodes, PlatformAndArchitectureNamesBothWays)
{
    // The position in the array is the family number, so the order matters.
    const char* platforms[] = {"Unknown", "Windows", "Linux", "MacOS", "MacOSX", "IOS", "Chrome", "Android", "Unity3d"};
    for (int family = 0; family < 9; ++family) {
        TWString printed;
        platformName(family, printed);
        EXPECT_EQ(printed, platforms[family]);
        EXPECT_EQ(parsePlatform(printed), family) << printed; // "Unknown" parses to 0 like any other word
        // Platform names parse in lower and upper case as well, unlike the short system names.
        EXPECT_EQ(parsePlatform(printed.lowered()), family);
        TWString upper = printed;
        EXPECT_EQ(parsePlatform(upper.toUpper()), family);
    }
    TWString s;
    platformName(9, s);
    EXPECT_EQ(s, "Unknown");
    // Abbreviations are not accepted: the whole word has to match.
    EXPECT_EQ(parsePlatform("Win"), 0);
    EXPECT_EQ(parsePlatform(""), 0);

    // Code 0 has the empty name, and an empty name parses to 0, so the round trip holds for it
    // too.
    const char* architectures[] = {"", "x86", "x86_64", "ppc", "ppc64", "arm", "pnacl", "mips", "arm64"};
    for (int code = 0; code < 9; ++code) {
        architectureName(code, s);
        EXPECT_EQ(s, architectures[code]);
        TWString upper = s;
        EXPECT_EQ(parseArchitecture(upper.toUpper()), code);
        EXPECT_EQ(parseArchitecture(s), code);
    }
    // The string still holds "arm64" from the loop above, so a code out of range has to clear it,
    // not just leave it alone.
    for (int code : {-1, 9, 100}) {
        architectureName(code, s);
        EXPECT_EQ(s, "") << code;
    }
    EXPECT_EQ(parseArchitecture("Arm64"), 8);
    EXPECT_EQ(parseArchitecture("amd64"), 0);
    EXPECT_EQ(parseArchitecture(" x86"), 0);
}

TEST(PlatformCodes, Lists)
{
    // The 99 put in beforehand must be gone afterwards: the result replaces the set and is not
    // added to it.
    std::set<int> codes = {99};
    // Commas and spaces both separate, case is ignored and unknown words are skipped. The return
    // value tells whether at least one name was recognised.
    EXPECT_TRUE(parseArchitectureList("x86, X86_64,toaster", codes));
    EXPECT_EQ(codes, (std::set<int>{1, 2}));
    EXPECT_FALSE(parseArchitectureList("toaster, ,kettle", codes));
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(parseArchitectureList("", codes));
    // Empty entries between separators are ignored. The set orders the codes, so 8 and 5 compare
    // equal to {5, 8}.
    EXPECT_TRUE(parseArchitectureList(",,arm64  ARM,", codes));
    EXPECT_EQ(codes, (std::set<int>{5, 8}));

    // The second argument limits the list to one family: OSX9 belongs to family 4 and is dropped
    // for family 1. With 0 there is no limit, and its code 27 is added.
    EXPECT_TRUE(parseOSList("XP, Win7 OSX9", 1, codes));
    EXPECT_EQ(codes, (std::set<int>{7, 20}));
    EXPECT_TRUE(parseOSList("XP,Win7,OSX9", 0, codes));
    EXPECT_EQ(codes, (std::set<int>{7, 20, 27}));
    EXPECT_FALSE(parseOSList("XP,Win7", 4, codes));
    EXPECT_TRUE(codes.empty());
    // Family-only names carry code 0 and are never added.
    EXPECT_FALSE(parseOSList("WIN,LNX,UNK?,xp", 0, codes));
    EXPECT_TRUE(parseOSList("98 Unity3d+", 0, codes));
    EXPECT_EQ(codes, (std::set<int>{4, 250}));
}

TEST(PlatformCodes, RunningSystemIsLinux)
{
    EXPECT_EQ(getOSFamily(), OSFamily::Linux);
    // Linux has a family but no system code, which is why the display name below comes from the
    // family.
    EXPECT_EQ(getOSCode(), 0);
    TWString name;
    osDisplayName(getOSFamily(), getOSCode(), name);
    EXPECT_EQ(name, "Linux");
    platformName(getOSFamily(), name);
    EXPECT_EQ(name, "Linux");
    // The newline is added because uname ends its output with one.
    EXPECT_EQ(getOSServicePack() + "\n", TWTest::runCommand("uname -r"));
    const OSVersionInfo info = getOSVersionInfo();
    EXPECT_EQ(info.buildNumber, 0);
    EXPECT_EQ(info.servicePackMajor, 0);
    EXPECT_FALSE(osIsIOS());
    EXPECT_FALSE(osIsMacOSX());
    EXPECT_FALSE(osIsWindows9x());
    EXPECT_FALSE(osIsWindowsNT());
    EXPECT_FALSE(osIsWindows2000OrLater());
    EXPECT_FALSE(osIsVistaOrLater());
    EXPECT_FALSE(osIsServer2008Or2012());
    // Lists written for other systems never match the running one.
    std::set<int> codes;
    // Since code 0 is never added to a list, a system whose code is 0 cannot be matched by one.
    parseOSList("Win7,Win10,Win+,OSX+", 0, codes);
    EXPECT_EQ(codes.count(getOSCode()), 0u);
}

TEST(PlatformCodes, MemoryStatusInKilobytes)
{
    MemoryStatusKB kb;
    getMemoryStatusKB(kb);
    EXPECT_TRUE(kb.valid);
    // MemTotal is given in kilobytes, so it is compared without conversion; awk adds the newline.
    const std::string memTotal = TWTest::runCommand("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
    EXPECT_EQ(std::to_string(kb.totalPhysical) + "\n", memTotal);
    EXPECT_LE(kb.availablePhysical, kb.totalPhysical);
    EXPECT_GE(kb.totalPageFile, kb.totalPhysical);
    EXPECT_LE(kb.memoryLoad, 100u);

    // The 64-bit address space does not fit 32 bits of kilobytes: it saturates.
    MemoryStatus bytes;
    getMemoryStatus(bytes);
    // The limit is 2^32 - 1 kilobytes, just under 4 TiB. An address space of 2^47 bytes would be
    // 2^37 kilobytes and is cut to that limit.
    const std::uint64_t expected =
        std::min<std::uint64_t>(bytes.totalVirtual / 1024, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(kb.totalVirtual, expected);
}
