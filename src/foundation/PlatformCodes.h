#pragma once
// Operating systems, platform families and processor architectures by the small
// codes shared with content packages and services, their names, and what the
// running system is.
#include "foundation/TWString.h"

#include <cstdint>
#include <set>

namespace TW {

namespace OSFamily {
constexpr int Unknown = 0;
constexpr int Windows = 1;
constexpr int Linux = 2;
constexpr int MacOS = 3;
constexpr int MacOSX = 4;
constexpr int IOS = 5;
constexpr int Chrome = 6;
constexpr int Android = 7;
constexpr int Unity3d = 8;
} // namespace OSFamily

namespace Architecture {
constexpr int Unknown = 0;
constexpr int X86 = 1;
constexpr int X86_64 = 2;
constexpr int PPC = 3;
constexpr int PPC64 = 4;
constexpr int ARM = 5;
constexpr int PNaCl = 6;
constexpr int MIPS = 7;
constexpr int ARM64 = 8;
} // namespace Architecture

// Exact (case-sensitive) parse of an OS name; unknown or empty names give 0, 0.
void parseOSName(const TWString& name, int& family, int& code);
int osCodeOfName(const TWString& name);
// The family a code belongs to; 0 for codes of no family.
int osFamilyOfCode(int code);

void osShortName(int code, TWString& out);
void osDisplayName(int family, int code, TWString& out);
void platformName(int family, TWString& out);
int parsePlatform(const TWString& name);
void architectureName(int code, TWString& out);
int parseArchitecture(const TWString& name);

// Lists are cut at commas and blanks; empty pieces and unknown names are dropped.
// True when the resulting set is not empty.
bool parseArchitectureList(const TWString& text, std::set<int>& codes);
// familyFilter 0 accepts every family.
bool parseOSList(const TWString& text, int familyFilter, std::set<int>& codes);

// The running system (detected once, see SystemInfo.h).
struct OSVersionInfo {
    int buildNumber = 0;
    int servicePackMajor = 0;
    int servicePackMinor = 0;
};

int getOSFamily();
int getOSCode();
TWString getOSServicePack();
OSVersionInfo getOSVersionInfo();
bool osIsIOS();
bool osIsMacOSX();
bool osIsWindows9x();
bool osIsWindowsNT();
bool osIsWindows2000OrLater();
bool osIsVistaOrLater();
bool osIsServer2008Or2012();

// The memory status in kilobytes; a count beyond 32 bits saturates.
struct MemoryStatusKB {
    bool valid = false;
    std::uint32_t memoryLoad = 0;
    std::uint32_t totalPhysical = 0;
    std::uint32_t availablePhysical = 0;
    std::uint32_t totalPageFile = 0;
    std::uint32_t availablePageFile = 0;
    std::uint32_t totalVirtual = 0;
    std::uint32_t availableVirtual = 0;
};

void getMemoryStatusKB(MemoryStatusKB& status);

} // namespace TW
