/*
 * Translates between numeric codes and names for operating systems, their families and processor
 * architectures, and answers questions about the running system. The tables at the top hold the
 * data; the parsers and printers search or index them, and the list parsers split a text and hand
 * each piece to the single-name parsers. Throughout, 0 stands for unknown, both as a result and as
 * the row used for codes out of range. The queries at the end compare the running system's family
 * and code with the numbers in these tables.
 */
#include "foundation/PlatformCodes.h"

#include "foundation/SystemInfo.h"

#include <algorithm>
#include <limits>

namespace TW {

namespace {

struct OSEntry {
    int code;
    // Also the row index in kPlatformNames and kFamilyDisplay: family 4 is "MacOSX" in the first
    // and the Mac OS X row in the second.
    int family;
    const char* shortName;
    const char* displayName; // null: the code has no display name of its own
};

// Codes are shared with content and services: never renumber.
constexpr OSEntry kOSTable[] = {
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
    {38, 0, "Unity3d Version 5", nullptr},
    {250, 8, "Unity+", "Unity3d"},
    {251, 7, "Android+", "Android"},
    {252, 6, "NaCl", "Chrome"},
    {253, 5, "IOS+", "iOS >= 5.0"},
    {254, 4, "OSX+", "Mac OS X > 10.13"},
    {255, 1, "Win+", "Windows Newest"},
};

// Names that parse besides the short names of codes 1 to 37.
constexpr OSEntry kExtraOSNames[] = {
    {25, 5, "IOS", nullptr},      {254, 4, "OSX+", nullptr},     {255, 1, "Win+", nullptr},
    {253, 5, "IOS+", nullptr},    {252, 6, "NaCl", nullptr},     {251, 7, "Android+", nullptr},
    {250, 8, "Unity3d+", nullptr}, {0, 1, "WIN", nullptr},       {0, 3, "MAC?", nullptr},
    {0, 2, "LNX", nullptr},       {0, 0, "UNK?", nullptr},
};

// The row index is the code, so rows must keep their places and new ones go at the end. Row 0 is
// the unknown case and has no parsed name.
struct NamePair {
    const char* printed;
    const char* parsed;
};

constexpr NamePair kPlatformNames[] = {
    {"Unknown", nullptr}, {"Windows", "WINDOWS"}, {"Linux", "LINUX"},     {"MacOS", "MACOS"},     {"MacOSX", "MACOSX"},
    {"IOS", "IOS"},       {"Chrome", "CHROME"},   {"Android", "ANDROID"}, {"Unity3d", "UNITY3D"},
};

constexpr NamePair kArchitectureNames[] = {
    {"", nullptr},        {"x86", "X86"},   {"x86_64", "X86_64"}, {"ppc", "PPC"},     {"ppc64", "PPC64"},
    {"arm", "ARM"},       {"pnacl", "PNACL"}, {"mips", "MIPS"},   {"arm64", "ARM64"},
};

// Display names by family: some families name each code, the others have one name.
struct FamilyDisplay {
    // When true, the name comes from kOSTable if the code belongs to the family, and the fallback
    // serves the rest. When false, the code is ignored.
    bool fromTable;
    const char* fallback;
};

constexpr FamilyDisplay kFamilyDisplay[] = {
    {false, "Unknown Platform!"}, {true, "Unknown Windows!"}, {false, "Linux"},
    {true, "Macintosh OS Unknown"}, {true, "Mac OS X > 10.13"}, {false, "iOS >= 5.0"},
    {false, "Chrome"},            {false, "Android"},         {false, "Unity3d"},
};

const OSEntry* findOS(int code)
{
    for (const auto& e : kOSTable)
        if (e.code == code)
            return &e;
    return nullptr;
}

// The table's display name when the code belongs to the family, else null.
const char* tableDisplayName(int family, int code)
{
    const OSEntry* e = findOS(code);
    // Code 9 asked for with family 4 gives null, because its row belongs to family 3; the caller
    // then uses the family's fallback.
    return e && e->family == family ? e->displayName : nullptr;
}

int parseNamePair(const NamePair* table, std::size_t count, const TWString& name)
{
    // Starts at 1 because row 0 has a null parsed name, and 0 is the answer for no match. Case is
    // ignored, so "windows" finds row 1.
    for (std::size_t i = 1; i < count; ++i)
        if (name.equalsNoCase(table[i].parsed))
            return static_cast<int>(i);
    return 0;
}

template <class Add>
void forEachListPiece(const TWString& text, Add add)
{
    Tokenizer<TWString> tokens(text, ", \t");
    TWString piece;
    while (!tokens.done()) {
        tokens.nextToken(piece);
        // Neighbouring separators, as in "x86, arm", must not produce a name, so empty pieces are
        // dropped.
        if (!piece.empty())
            add(piece);
    }
}

std::uint32_t kilobytes(std::uint64_t bytes)
{
    // Rounds down and stops at the largest 32-bit value: 1535 bytes give 1, while 4 TiB would give
    // 4294967296 and is held at 4294967295.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes / 1024, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// Looks through the short names of codes 1 to 37 first, then the extra names. Case matters here,
// unlike for platforms and architectures. Both results are 0 when nothing matches.
void parseOSName(const TWString& name, int& family, int& code)
{
    family = 0;
    code = 0;
    if (name.empty())
        return;
    for (const auto& e : kOSTable) {
        // Relies on kOSTable being in ascending order of code. Later rows are left to
        // kExtraOSNames, so "Unity+" does not parse but "Unity3d+" does.
        if (e.code > 37)
            break;
        // The first match wins where names repeat: "98" stands for codes 4 and 5 and parses as 4.
        if (name == e.shortName) {
            family = e.family;
            code = e.code;
            return;
        }
    }
    // Some of these names give a family without a code: "LNX" sets family 2 and leaves code 0.
    for (const auto& e : kExtraOSNames) {
        if (name == e.shortName) {
            family = e.family;
            code = e.code;
            return;
        }
    }
}

int osCodeOfName(const TWString& name)
{
    int family, code;
    parseOSName(name, family, code);
    // 0 means an unknown name or one that names just a family, such as "WIN".
    return code;
}

int osFamilyOfCode(int code)
{
    // From the table rather than through the short name: code 250 prints
    // "Unity+", which does not parse, yet belongs to Unity3d.
    const OSEntry* e = findOS(code);
    return e ? e->family : 0;
}

void osShortName(int code, TWString& out)
{
    const OSEntry* e = findOS(code);
    // The text for an unknown code parses back to family 0 and code 0.
    out = e ? e->shortName : "UNK?";
}

void osDisplayName(int family, int code, TWString& out)
{
    // Family 1 with code 20 prints "Windows 7", family 1 with code 12 prints "Unknown Windows!",
    // and family 5 prints "iOS >= 5.0" whatever the code. A family outside the table uses row 0.
    const bool known = family > 0 && family < static_cast<int>(std::size(kFamilyDisplay));
    const FamilyDisplay& d = kFamilyDisplay[known ? family : 0];
    const char* name = d.fromTable ? tableDisplayName(family, code) : nullptr;
    out = name ? name : d.fallback;
}

void platformName(int family, TWString& out)
{
    const bool known = family > 0 && family < static_cast<int>(std::size(kPlatformNames));
    out = kPlatformNames[known ? family : 0].printed;
}

int parsePlatform(const TWString& name)
{
    return parseNamePair(kPlatformNames, std::size(kPlatformNames), name);
}

void architectureName(int code, TWString& out)
{
    const bool known = code > 0 && code < static_cast<int>(std::size(kArchitectureNames));
    // An unknown code prints as the empty text, since row 0 has an empty name.
    out = kArchitectureNames[known ? code : 0].printed;
}

int parseArchitecture(const TWString& name)
{
    return parseNamePair(kArchitectureNames, std::size(kArchitectureNames), name);
}

bool parseArchitectureList(const TWString& text, std::set<int>& codes)
{
    codes.clear();
    forEachListPiece(text, [&](const TWString& piece) {
        // Unknown names are skipped without failing the list: "x86, foo" leaves {1} and returns
        // true. False means that no name was recognised.
        if (int code = parseArchitecture(piece))
            codes.insert(code);
    });
    return !codes.empty();
}

bool parseOSList(const TWString& text, int familyFilter, std::set<int>& codes)
{
    codes.clear();
    forEachListPiece(text, [&](const TWString& piece) {
        int family, code;
        parseOSName(piece, family, code);
        // "Win7, LNX, OSX9" gives {20} with filter 1 and {20, 27} with filter 0, which admits
        // every family. "LNX" drops out in both cases because it has no code.
        if (code != 0 && (familyFilter == 0 || familyFilter == family))
            codes.insert(code);
    });
    return !codes.empty();
}

int getOSFamily()
{
    int family, code;
    getOSVersion(family, code);
    return family;
}

int getOSCode()
{
    int family, code;
    return getOSVersion(family, code);
}

TWString getOSServicePack()
{
    return osVersionDetails().servicePack;
}

OSVersionInfo getOSVersionInfo()
{
    return osVersionDetails().info;
}

bool osIsIOS()
{
    return getOSFamily() == OSFamily::IOS;
}

bool osIsMacOSX()
{
    return getOSFamily() == OSFamily::MacOSX;
}

bool osIsWindows9x()
{
    const int code = getOSCode();
    // Windows 95, 98, 98 SE and ME. These codes belong to the Windows family alone, so no family
    // test is needed.
    return code == 2 || code == 4 || code == 5 || code == 8;
}

bool osIsWindowsNT()
{
    // Counts every Windows code outside the 9x group, including 255 and a Windows system whose
    // code is 0.
    return getOSFamily() == OSFamily::Windows && !osIsWindows9x();
}

bool osIsWindows2000OrLater()
{
    const int code = getOSCode();
    // Codes do not follow release order: 6 is Windows 2000, 7 is XP, but 8 is ME. From 17 on, the
    // Windows rows are all later than 2000, and the family test keeps out the Mac and iOS codes in
    // between.
    return getOSFamily() == OSFamily::Windows && (code == 6 || code == 7 || code >= 17);
}

bool osIsVistaOrLater()
{
    // Code 17 is Windows Server 2003, which came before Vista (18), so the comparison leaves it
    // out.
    return getOSFamily() == OSFamily::Windows && getOSCode() > 17;
}

bool osIsServer2008Or2012()
{
    const int code = getOSCode();
    // Windows Server 2008, 2008 R2 and 2012.
    return code == 21 || code == 22 || code == 29;
}

void getMemoryStatusKB(MemoryStatusKB& status)
{
    MemoryStatus m;
    getMemoryStatus(m);
    status.valid = true;
    // Copied as it is; the sizes below are converted and may be capped by kilobytes().
    status.memoryLoad = m.memoryLoad;
    status.totalPhysical = kilobytes(m.totalPhysical);
    status.availablePhysical = kilobytes(m.availablePhysical);
    status.totalPageFile = kilobytes(m.totalPageFile);
    status.availablePageFile = kilobytes(m.availablePageFile);
    status.totalVirtual = kilobytes(m.totalVirtual);
    status.availableVirtual = kilobytes(m.availableVirtual);
}

} // namespace TW
