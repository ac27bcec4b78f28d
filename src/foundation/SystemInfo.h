#pragma once
// Queries about the machine the program runs on. Start-up logs them, the login
// reports them, the "low" thread policy sizes itself by the processor count.
// None throws: failures come back as results.
#include "foundation/PlatformCodes.h"
#include "foundation/TWString.h"
#include "platform/SystemInfo.h"

#include <cstdint>
#include <functional>

namespace TW {

struct CpuInfo {
    TWString architecture;  // architectureName of getArchitectureCode ("x86_64", "arm64")
    TWString processorName; // at most 259 characters
    int numberOfProcessors = 0;
    int speedMHz = 0;
    int pageSize = 0;
    std::uint32_t activeProcessorMask = 0;
};

// False when the processor's name or clock cannot be read (each failure also
// goes to the debugger output).
bool getCpuInfo(CpuInfo& info);

// An empty folder means the current folder. Both '\' and '/' separate.
bool getDiskSpace(const TWString& folder, std::uint64_t& totalBytes, std::uint64_t& totalFreeBytes,
                  std::uint64_t& availableBytes, TWString& errorText);

using MemoryStatus = Platform::MemoryStatus;
void getMemoryStatus(MemoryStatus& status);

// Processors this process may use, read once.
unsigned processorCount();

// The architecture this program was built for and so runs as (Architecture codes).
int getArchitectureCode();

// The running system, detected on the first call and cached: on Linux the family
// is 2 and the code 0 (no OS code names a Linux release, so lists of Windows or
// Mac codes never match it). Returns the code.
int getOSVersion(int& family, int& code);

struct OSVersionDetails {
    int family = 0;
    int code = 0;
    TWString name;        // the kernel's name ("Linux")
    TWString servicePack; // the kernel release ("6.1.0-18-amd64"); there are no service packs
    OSVersionInfo info;   // build and service-pack numbers: none on Linux
};
const OSVersionDetails& osVersionDetails();

// The OS code of a Windows version (kept for reports that come from Windows
// machines): productType 1 is a desktop edition.
int windowsOSCode(bool ntPlatform, int major, int minor, int productType);

// DirectX, as far as the versions of its system files tell.
struct DirectXVersion {
    int major = 0;
    int minor = 0;
    char letter = 0; // 'a', 'b' or 0
};

// A file's fixed version a.b.c.d packed as a<<48 | b<<32 | c<<16 | d; false when
// the file is missing or has no version.
using FileVersionReader = std::function<bool(const char* fileName, std::uint64_t& version)>;
constexpr std::uint64_t fileVersion(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    return (a << 48) | (b << 32) | (c << 16) | d;
}

DirectXVersion probeDirectXVersion(const FileVersionReader& readVersion);
// (major * 256 + minor) * 256 + the letter's place in the alphabet.
int packDirectXVersion(const DirectXVersion& version);
// "%d.%d" or "%d.%d%c".
TWString directXVersionText(const DirectXVersion& version);
// Probes this machine: there is no DirectX here, so the answer is 0 and "0.0".
bool getDirectXVersion(int& packedVersion, TWString& text);

struct SystemRecord {
    int directXVersion = 0; // major * 256 + minor
    int reservedValues[2] = {0, 0};
    TWString reservedText;
    // From the graphics system's display modes of 24 or 32 bits per pixel.
    std::uint16_t displayModePairs[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    bool displayModeFlags[2] = {false, false};
};

// The graphics system fills the display-mode fields; without one they stay zero.
// Consulted once, by the first getSystemInfo.
// Returns the one installed before (install with ScopedInstall).
std::function<void(SystemRecord&)> setDisplayModeProvider(std::function<void(SystemRecord&)> provider);
bool getSystemInfo(SystemRecord& record);

} // namespace TW
