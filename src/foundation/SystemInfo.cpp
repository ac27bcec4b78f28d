/*
 * Describes the machine by combining readings from Platform with tables kept here. The processor
 * count, the OS details and the system record are worked out once, in function-local statics, so
 * later changes do not show. The DirectX version comes from an ordered table of file-version
 * rules, fed by a reader function, and is packed into an int that the system record stores without
 * its letter. A display provider has to be installed before the first getSystemInfo, which builds
 * the record.
 */
#include "foundation/SystemInfo.h"

#include "foundation/AppLog.h"

#include <mutex>

namespace TW {

namespace {

enum class RuleKind {
    AtLeast,   // the file's version is at least the first threshold
    ByMajor,   // major 4 against the first threshold, major 5 against the second
    Readable,  // the file has a version at all
};

// One line of the table. Readable looks at neither threshold, and thresholdMajor5 matters to
// ByMajor alone, so the other rules leave it 0.
struct DirectXRule {
    const char* file;
    RuleKind kind;
    std::uint64_t threshold;
    std::uint64_t thresholdMajor5;
    DirectXVersion result;
};

// Applied in order; every rule that holds sets the version, so the last one wins.
const DirectXRule kDirectXRules[] = {
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 2, 0, 95), 0, {1, 0, 0}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 3, 0, 1096), 0, {2, 0, 0}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 4, 0, 68), 0, {3, 0, 0}},
    {"d3drg8x.dll", RuleKind::AtLeast, fileVersion(4, 4, 0, 70), 0, {3, 0, 'a'}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 5, 0, 155), 0, {5, 0, 0}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 6, 0, 318), 0, {6, 0, 0}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 6, 0, 436), 0, {6, 1, 0}},
    {"dplayx.dll", RuleKind::AtLeast, fileVersion(4, 6, 3, 518), 0, {6, 1, 'a'}},
    {"ddraw.dll", RuleKind::AtLeast, fileVersion(4, 7, 0, 700), 0, {7, 0, 0}},
    {"dinput.dll", RuleKind::AtLeast, fileVersion(4, 7, 0, 716), 0, {7, 0, 'a'}},
    {"ddraw.dll", RuleKind::ByMajor, fileVersion(4, 8, 0, 400), fileVersion(5, 1, 2258, 400), {8, 0, 0}},
    {"d3d8.dll", RuleKind::ByMajor, fileVersion(4, 8, 1, 881), fileVersion(5, 1, 2600, 881), {8, 1, 0}},
    {"d3d8.dll", RuleKind::ByMajor, fileVersion(4, 8, 1, 901), fileVersion(5, 1, 2600, 901), {8, 1, 'a'}},
    {"mpg2splt.ax", RuleKind::AtLeast, fileVersion(6, 3, 1, 885), 0, {8, 1, 'b'}},
    {"dpnet.dll", RuleKind::ByMajor, fileVersion(4, 9, 0, 134), fileVersion(5, 2, 3677, 134), {8, 2, 0}},
    {"d3d9.dll", RuleKind::Readable, 0, 0, {9, 0, 0}},
    {"d3d10.dll", RuleKind::Readable, 0, 0, {10, 0, 0}},
};

// Packed versions compare as plain integers, because the most significant part sits in the highest
// bits.
bool ruleHolds(const DirectXRule& rule, std::uint64_t version)
{
    switch (rule.kind) {
    case RuleKind::AtLeast:
        return version >= rule.threshold;
    case RuleKind::ByMajor:
        switch (version >> 48) {
        case 4:
            return version >= rule.threshold;
        case 5:
            return version >= rule.thresholdMajor5;
        default:
            return false;
        }
    case RuleKind::Readable:
        return true;
    }
    return false;
}

// Built on first use, so it is ready even for a provider installed during static initialisation.
std::mutex& displayProviderMutex()
{
    static std::mutex m;
    return m;
}

// Read or replace it only with displayProviderMutex held.
std::function<void(SystemRecord&)>& displayProvider()
{
    static std::function<void(SystemRecord&)> provider;
    return provider;
}

} // namespace

// The checks come before the first assignment, so a false result leaves info as it was.
bool getCpuInfo(CpuInfo& info)
{
    const Platform::ProcessorDescription d = Platform::readProcessorDescription();
    if (!d.readable)
        return false;
    if (!d.haveSpeed) {
        debugOutput("Failed to get CPU Speed information!\n");
        return false;
    }
    if (!d.haveName) {
        debugOutput("Failed to get vendor information!\n");
        return false;
    }
    info.speedMHz = d.speedMHz;
    info.processorName = d.name.substr(0, 259);
    architectureName(getArchitectureCode(), info.architecture);
    info.numberOfProcessors = static_cast<int>(processorCount());
    info.pageSize = static_cast<int>(Platform::pageSize());
    info.activeProcessorMask = Platform::usableProcessorMask();
    return true;
}

// The errorText is written on failure only, cut to 512 characters; a success leaves its old
// content.
bool getDiskSpace(const TWString& folder, std::uint64_t& totalBytes, std::uint64_t& totalFreeBytes,
                  std::uint64_t& availableBytes, TWString& errorText)
{
    // Works on a copy, so that "data\save" can become "data/save" without touching the caller's
    // string.
    std::string path = folder;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::string error;
    if (!Platform::diskSpace(path, totalBytes, totalFreeBytes, availableBytes, error)) {
        errorText = error.substr(0, 512);
        return false;
    }
    return true;
}

void getMemoryStatus(MemoryStatus& status)
{
    Platform::readMemoryStatus(status);
}

unsigned processorCount()
{
    // The static is initialised once even when threads race here; a later change of the process's
    // affinity is not seen.
    static const unsigned count = Platform::usableProcessorCount();
    return count;
}

// Decided by the preprocessor: a 32-bit x86 build answers X86 on a 64-bit machine too.
int getArchitectureCode()
{
#if defined(__x86_64__)
    return Architecture::X86_64;
#elif defined(__i386__)
    return Architecture::X86;
#elif defined(__aarch64__)
    return Architecture::ARM64;
#elif defined(__arm__)
    return Architecture::ARM;
#elif defined(__powerpc64__)
    // Tested before the plain PowerPC macro, which 64-bit PowerPC compilers define as well.
    return Architecture::PPC64;
#elif defined(__powerpc__)
    return Architecture::PPC;
#elif defined(__mips__)
    return Architecture::MIPS;
#else
    return Architecture::Unknown;
#endif
}

const OSVersionDetails& osVersionDetails()
{
    static const OSVersionDetails details = [] {
        OSVersionDetails d;
        d.family = OSFamily::Linux;
        d.code = 0;
        Platform::KernelVersion kernel;
        if (Platform::readKernelVersion(kernel)) {
            d.name = kernel.systemName;
            d.servicePack = kernel.release;
        } else {
            // Without a kernel reading the name still gets a value, while servicePack stays empty.
            d.name = "Linux";
        }
        return d;
    }();
    return details;
}

int getOSVersion(int& family, int& code)
{
    const OSVersionDetails& d = osVersionDetails();
    family = d.family;
    code = d.code;
    return code;
}

// Maps version numbers to codes, with 255 for whatever matches no case. The edition counts only
// for major 6: 6.1 gives 20 for productType 1 and 22 for any other.
int windowsOSCode(bool ntPlatform, int major, int minor, int productType)
{
    if (!ntPlatform)
        return 255;
    const bool desktop = productType == 1;
    if (major == 4)
        return 3;
    // 5.0 gives 6, 5.2 gives 17, and every other minor gives 7.
    if (major == 5)
        return minor == 0 ? 6 : minor == 2 ? 17 : 7;
    if (major == 6) {
        switch (minor) {
        case 0:
            return desktop ? 18 : 21;
        case 1:
            return desktop ? 20 : 22;
        case 2:
        case 3:
            return desktop ? 28 : 29;
        default:
            return 255;
        }
    }
    if (major == 10 && minor == 0)
        return 33;
    return 255;
}

DirectXVersion probeDirectXVersion(const FileVersionReader& readVersion)
{
    DirectXVersion found;
    for (const DirectXRule& rule : kDirectXRules) {
        std::uint64_t version = 0;
        // A file whose version cannot be read satisfies no rule.
        if (readVersion && readVersion(rule.file, version) && ruleHolds(rule, version))
            found = rule.result;
    }
    return found;
}

// 8.1a packs to (8 * 256 + 1) * 256 + 1 = 524545. Packed values sort in release order, 6.1 before
// 6.1a before 7.0, as long as the minor number stays below 256. A letter outside a to z counts as
// 0.
int packDirectXVersion(const DirectXVersion& v)
{
    const int letter = v.letter >= 'a' && v.letter <= 'z' ? v.letter - 'a' + 1 : 0;
    return (v.major * 256 + v.minor) * 256 + letter;
}

TWString directXVersionText(const DirectXVersion& v)
{
    if (v.letter)
        return formatString(32, "%d.%d%c", v.major, v.minor, v.letter);
    return formatString(32, "%d.%d", v.major, v.minor);
}

bool getDirectXVersion(int& packedVersion, TWString& text)
{
    // No system folder holds DirectX files here: every file reads as missing.
    const DirectXVersion v = probeDirectXVersion([](const char*, std::uint64_t&) { return false; });
    packedVersion = packDirectXVersion(v);
    text = directXVersionText(v);
    return true;
}

// The swap leaves the former provider in the parameter, which is then returned. An empty function
// uninstalls the current one. Once the record is cached, a change here no longer affects it.
std::function<void(SystemRecord&)> setDisplayModeProvider(std::function<void(SystemRecord&)> provider)
{
    std::lock_guard<std::mutex> lock(displayProviderMutex());
    std::swap(displayProvider(), provider);
    return provider;
}

bool getSystemInfo(SystemRecord& record)
{
    static const SystemRecord cached = [] {
        SystemRecord r;
        int packed = 0;
        TWString text;
        // Dividing by 256 drops the letter: 524545 becomes 2049, which is 8 * 256 + 1.
        r.directXVersion = getDirectXVersion(packed, text) ? packed / 256 : 0;
        std::function<void(SystemRecord&)> provider;
        {
            // Copied under the lock and called after its release, so a provider may itself call
            // setDisplayModeProvider. It must not call getSystemInfo, which would re-enter the
            // initialisation of this static.
            std::lock_guard<std::mutex> lock(displayProviderMutex());
            provider = displayProvider();
        }
        if (provider)
            provider(r);
        return r;
    }();
    record = cached;
    return true;
}

} // namespace TW
