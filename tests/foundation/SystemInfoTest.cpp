/*
 * Compares what the system information functions report with what standard Linux tools and /proc
 * say, and checks the Windows version and DirectX rules with made-up input. Command output keeps
 * its final newline, so the tests either add one to the expected text or cut it off. Free memory
 * and disk space change during a run and are compared with a tolerance; fixed sizes must match
 * exactly. The cached system record is tested in a child process so that it cannot affect the
 * other tests.
 */
#include "foundation/SystemInfo.h"
#include "support/Run.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace TW;
using TWTest::runCommand;
using TWTest::shellQuote;

namespace {

// Parsing stops at the first character that is not part of the number, which takes care of the
// final newline. Empty output gives 0, and base 0 also accepts 0x hexadecimal.
std::uint64_t number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 0);
}

// /proc/meminfo figure in bytes, read through awk.
std::uint64_t meminfo(const char* key)
{
    // The kernel gives these figures in units of 1024 bytes, hence the factor. The colon in the
    // pattern keeps a key from matching a longer one that begins the same way.
    return number(runCommand(std::string("awk '/^") + key + ":/ {print $2}' /proc/meminfo")) * 1024;
}

// Unsigned subtraction would wrap round when b is the larger, so the smaller is always taken from
// the larger.
std::uint64_t distance(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

constexpr std::uint64_t kDrift = 256ull << 20; // free memory and disk move while the test runs

} // namespace

TEST(SystemInfo, ProcessorsAndPagesMatchTheTools)
{
    const unsigned nproc = TWTest::processorsByNproc();
    EXPECT_EQ(processorCount(), nproc);

    CpuInfo info;
    const std::string modelName =
        runCommand("awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo");
    const std::string mhz = runCommand("awk -F': ' '/^cpu MHz/ {print $2; exit}' /proc/cpuinfo");
    // Some processors list neither field in /proc/cpuinfo. The processor count has already been
    // checked by then; only the rest is skipped.
    if (modelName.empty() || mhz.empty())
        GTEST_SKIP() << "this processor describes itself without a model name or clock";
    ASSERT_TRUE(getCpuInfo(info));
    EXPECT_EQ(info.processorName + "\n", modelName);
    EXPECT_GT(info.speedMHz, 0);
    EXPECT_EQ(info.numberOfProcessors, static_cast<int>(nproc));
    EXPECT_EQ(std::to_string(info.pageSize) + "\n", runCommand("getconf PAGESIZE"));

    TWString arch;
    architectureName(getArchitectureCode(), arch);
    EXPECT_EQ(info.architecture, arch);
    const std::string machine = runCommand("uname -m");
    if (machine == "x86_64\n") {
        EXPECT_EQ(arch, "x86_64");
    } else if (machine == "aarch64\n") {
        EXPECT_EQ(arch, "arm64");
    }

    // taskset prints the affinity mask in hexadecimal.
    const std::string taskset = runCommand("taskset -p " + std::to_string(::getpid()));
    const auto colon = taskset.rfind(':');
    ASSERT_NE(colon, std::string::npos) << taskset;
    // Two characters after the colon begins the mask, and the length leaves out the newline: for "
    // ff" and a newline after the colon, that is 5 - 3 = 2 digits.
    const std::string hex = taskset.substr(colon + 2, taskset.size() - colon - 3);
    // The reported mask has 32 bits, so only the last 8 hex digits of a longer one count:
    // 1ffffffff becomes ffffffff.
    const std::string low = hex.size() > 8 ? hex.substr(hex.size() - 8) : hex;
    EXPECT_EQ(info.activeProcessorMask, static_cast<std::uint32_t>(std::strtoul(low.c_str(), nullptr, 16)));
}

TEST(SystemInfo, DiskSpaceMatchesDf)
{
    // A writable array is needed because mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/tw-disk-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Sizes are asked for in single bytes to avoid rounding, and tail drops the heading line. If
    // df fails, size stays 0 and the next check stops the test.
    std::istringstream df(runCommand(std::string("df -B1 --output=size,used,avail ") + folder + " | tail -1"));
    std::uint64_t size = 0, used = 0, avail = 0;
    df >> size >> used >> avail;
    ASSERT_GT(size, 0u);

    std::uint64_t total = 0, free = 0, available = 0;
    TWString error;
    ASSERT_TRUE(getDiskSpace(folder, total, free, available, error)) << error;
    EXPECT_EQ(total, size);
    // Free space is the total less what is used. The space available to ordinary users can be
    // smaller, because file systems may reserve some, so the two are checked separately.
    EXPECT_LE(distance(free, size - used), kDrift);
    EXPECT_LE(distance(available, avail), kDrift);
    EXPECT_LE(available, free);

    // Backslashes separate too.
    std::string windowsStyle = folder;
    for (char& c : windowsStyle)
        if (c == '/')
            c = '\\';
    // A separate total, so that the value left by the first call cannot satisfy the check.
    std::uint64_t total2 = 0;
    EXPECT_TRUE(getDiskSpace(windowsStyle, total2, free, available, error));
    EXPECT_EQ(total2, size);
    ::rmdir(folder);

    // The empty folder is the current one.
    std::istringstream here(runCommand("df -B1 --output=size . | tail -1"));
    here >> size;
    EXPECT_TRUE(getDiskSpace("", total, free, available, error));
    EXPECT_EQ(total, size);

    // Cleared so that the text checked below must come from this call.
    error.clear();
    EXPECT_FALSE(getDiskSpace("/no/such/folder/anywhere", total, free, available, error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(SystemInfo, MemoryMatchesProcMeminfo)
{
    // Free memory moves while other processes run: the figures taken between two readings of
    // /proc/meminfo lie within what those readings saw (give or take the drift), on some try.
    MemoryStatus m;
    std::uint64_t memTotal = 0;
    bool within = false;
    // Both readings must surround the call, so the whole group is repeated on each try. The loop
    // ends at the first try that fits, or after 50.
    for (int attempt = 0; attempt < 50 && !within; ++attempt) {
        const std::uint64_t availableBefore = meminfo("MemAvailable");
        const std::uint64_t swapFreeBefore = meminfo("SwapFree");
        getMemoryStatus(m);
        const std::uint64_t availableAfter = meminfo("MemAvailable");
        const std::uint64_t swapFreeAfter = meminfo("SwapFree");
        memTotal = meminfo("MemTotal");
        const auto between = [](std::uint64_t value, std::uint64_t a, std::uint64_t b) {
            // The drift is added to either side and never subtracted, because an unsigned figure
            // smaller than the drift would wrap to a huge number.
            return value + kDrift >= std::min(a, b) && value <= std::max(a, b) + kDrift;
        };
        // The page file figure counts memory and swap together, so its bounds are the sums of
        // both.
        within = between(m.availablePhysical, availableBefore, availableAfter) &&
                 between(m.availablePageFile, availableBefore + swapFreeBefore, availableAfter + swapFreeAfter);
    }
    EXPECT_TRUE(within) << "available " << m.availablePhysical << ", with swap " << m.availablePageFile;
    ASSERT_GT(memTotal, 0u);
    EXPECT_EQ(m.totalPhysical, memTotal);
    EXPECT_EQ(m.totalPageFile, memTotal + meminfo("SwapTotal"));
    // The load is the used share in whole percent, rounded down: 16 GiB in total with 5 GiB
    // available gives 68. It is computed from the structure's own fields, so both sides use the
    // same reading.
    EXPECT_EQ(m.memoryLoad, (m.totalPhysical - m.availablePhysical) * 100 / m.totalPhysical);
    EXPECT_GT(m.totalVirtual, m.availableVirtual);
    // This process maps at least its own code and stacks.
    EXPECT_GT(m.totalVirtual - m.availableVirtual, 1u << 20);
}

TEST(SystemInfo, OSVersionIsTheKernel)
{
    // Starting at -1 shows that the call really sets both values, as 0 is an expected result.
    int family = -1, code = -1;
    EXPECT_EQ(getOSVersion(family, code), 0);
    EXPECT_EQ(family, OSFamily::Linux);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(osVersionDetails().name + "\n", runCommand("uname -s"));
    EXPECT_EQ(osVersionDetails().servicePack + "\n", runCommand("uname -r"));
}

TEST(SystemInfo, WindowsVersionCodes)
{
    // The product type matters only for some versions: 6.0 gives 18 for type 1 and 21 for type 3,
    // while 10.0 gives 33 for both. 6.2 and 6.3 share code 28 for type 1. Versions without a code,
    // and anything not marked nt, give 255.
    const struct {
        bool nt;
        int major, minor, productType, code;
    } cases[] = {
        {true, 4, 0, 1, 3},    {true, 4, 10, 3, 3},  {true, 5, 0, 1, 6},   {true, 5, 1, 1, 7},  {true, 5, 2, 3, 17},
        {true, 5, 3, 1, 7},    {true, 6, 0, 1, 18},  {true, 6, 0, 3, 21},  {true, 6, 1, 1, 20}, {true, 6, 1, 2, 22},
        {true, 6, 2, 1, 28},   {true, 6, 3, 1, 28},  {true, 6, 3, 3, 29},  {true, 6, 4, 1, 255}, {true, 10, 0, 1, 33},
        {true, 10, 0, 3, 33},  {true, 10, 1, 1, 255}, {true, 3, 51, 1, 255}, {false, 4, 10, 1, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsOSCode(c.nt, c.major, c.minor, c.productType), c.code)
            << c.nt << " " << c.major << "." << c.minor << " type " << c.productType;
}

TEST(SystemInfo, DirectXProbeRules)
{
    using Files = std::map<std::string, std::uint64_t>;
    const struct {
        Files files;
        int major, minor;
        char letter;
        const char* text;
    } cases[] = {
        {{}, 0, 0, 0, "0.0"},
        {{{"d3d9.dll", 0}}, 9, 0, 0, "9.0"},
        {{{"ddraw.dll", fileVersion(4, 2, 0, 95)}}, 1, 0, 0, "1.0"},
        {{{"ddraw.dll", fileVersion(4, 2, 0, 94)}}, 0, 0, 0, "0.0"},
        {{{"d3drg8x.dll", fileVersion(4, 4, 0, 70)}}, 3, 0, 'a', "3.0a"},
        {{{"ddraw.dll", fileVersion(4, 7, 0, 700)}, {"dinput.dll", fileVersion(4, 7, 0, 716)}}, 7, 0, 'a', "7.0a"},
        {{{"ddraw.dll", fileVersion(5, 1, 2258, 400)}}, 8, 0, 0, "8.0"},
        {{{"ddraw.dll", fileVersion(5, 1, 2258, 399)}}, 7, 0, 0, "7.0"},
        // Majors other than 4 and 5 never satisfy the by-major rules.
        {{{"ddraw.dll", fileVersion(6, 0, 0, 0)}, {"d3d8.dll", fileVersion(6, 0, 0, 0)}}, 7, 0, 0, "7.0"},
        {{{"d3d8.dll", fileVersion(5, 1, 2600, 901)}}, 8, 1, 'a', "8.1a"},
        {{{"d3d8.dll", fileVersion(4, 8, 1, 881)}}, 8, 1, 0, "8.1"},
        {{{"mpg2splt.ax", fileVersion(6, 3, 1, 885)}}, 8, 1, 'b', "8.1b"},
        {{{"dpnet.dll", fileVersion(4, 9, 0, 134)}}, 8, 2, 0, "8.2"},
        // The last rule that holds wins, whatever came before.
        {{{"d3d10.dll", 0}, {"d3d8.dll", fileVersion(5, 1, 2600, 901)}}, 10, 0, 0, "10.0"},
        {{{"d3d9.dll", fileVersion(5, 3, 0, 0)}, {"ddraw.dll", fileVersion(5, 3, 0, 0)}}, 9, 0, 0, "9.0"},
    };
    for (const auto& c : cases) {
        // Stands in for looking at the disk: false means that the file does not exist, and the
        // version is set only when it does.
        const DirectXVersion v = probeDirectXVersion([&](const char* file, std::uint64_t& version) {
            auto it = c.files.find(file);
            if (it == c.files.end())
                return false;
            version = it->second;
            return true;
        });
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.letter, c.letter);
        EXPECT_EQ(directXVersionText(v), c.text);
        // The letter is packed as its place in the alphabet, with 0 for none. 8.1a becomes (8 *
        // 256 + 1) * 256 + 1 = 524545.
        const int letter = c.letter ? c.letter - 'a' + 1 : 0;
        EXPECT_EQ(packDirectXVersion(v), (c.major * 256 + c.minor) * 256 + letter);
    }
    EXPECT_EQ(packDirectXVersion({8, 1, 'a'}), (8 * 256 + 1) * 256 + 1);
}

TEST(SystemInfo, NoDirectXHere)
{
    // Preset to -1 because the expected 0 must come from the call. Finding no DirectX still counts
    // as success, with version 0 and the text "0.0".
    int packed = -1;
    TWString text;
    EXPECT_TRUE(getDirectXVersion(packed, text));
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(text, "0.0");
}

// The second provider would change the first width to 1, but the record must still show 640, since
// the modes are taken only while it is first filled. The child reports through its exit code: 0 if
// all fields are as expected, 1 if not.
TEST(SystemInfo, SystemRecordTakesDisplayModesOnce)
{
    // The record is cached for the process: run in a child.
    EXPECT_EXIT(
        {
            setDisplayModeProvider([](SystemRecord& r) {
                r.displayModePairs[0][0] = 640;
                r.displayModePairs[0][1] = 480;
                r.displayModePairs[1][0] = 1920;
                r.displayModePairs[1][1] = 1080;
                // Only the second mode is flagged, so the check can tell a flag kept in its place
                // from one set for all modes.
                r.displayModeFlags[1] = true;
            });
            SystemRecord first;
            getSystemInfo(first);
            setDisplayModeProvider([](SystemRecord& r) { r.displayModePairs[0][0] = 1; });
            SystemRecord second;
            const bool ok = getSystemInfo(second);
            const bool same = second.displayModePairs[0][0] == 640 && second.displayModePairs[1][1] == 1080 &&
                              second.displayModeFlags[1] && !second.displayModeFlags[0];
            std::exit(ok && same && second.directXVersion == 0 && second.reservedValues[0] == 0 &&
                              second.reservedText.empty()
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
