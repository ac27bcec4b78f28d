/*
 * Answers questions about the machine by reading /proc and /sys text files and by asking the
 * system directly through sysconf, statvfs, sysinfo and uname. The /proc files pass through one
 * key and value reader, whose map the processor and memory functions then search. Affinity
 * questions go through a small class that owns a kernel processor set sized at run time. Nothing
 * is cached, so each call reads the current state, and several functions fall back to a second
 * source or a fixed value when the first gives nothing.
 */
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace TW::Platform {

namespace {

// Cuts blanks, tabs and line ends from both ends; text made only of these becomes empty.
std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// "key : value" lines of a /proc file; the first occurrence of a key wins (for
// /proc/cpuinfo, processor 0).
bool readKeyValueFile(const char* path, std::map<std::string, std::string>& values)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // The line is split at its first colon, so a value may hold further colons; lines without
        // one are skipped.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        values.emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return true;
}

// A /proc/meminfo figure ("12345 kB") in bytes.
bool meminfoBytes(const std::map<std::string, std::string>& values, const char* key, std::uint64_t& bytes)
{
    const auto it = values.find(key);
    if (it == values.end())
        return false;
    errno = 0;
    char* end = nullptr;
    // strtoull stops at the blank before the unit, so "2048 kB" gives 2048 and then 2097152 bytes.
    // Text without leading digits leaves end at the start and is refused, and so is a number out
    // of range.
    const unsigned long long kb = std::strtoull(it->second.c_str(), &end, 10);
    if (errno != 0 || end == it->second.c_str())
        return false;
    bytes = static_cast<std::uint64_t>(kb) * 1024;
    return true;
}

// The size of a process's user address space; a finite address-space limit
// lowers it.
std::uint64_t addressSpaceBytes()
{
#if defined(__x86_64__)
    std::uint64_t size = std::uint64_t(1) << 47;
#elif defined(__aarch64__)
    std::uint64_t size = std::uint64_t(1) << 48;
#elif UINTPTR_MAX == 0xFFFFFFFFu
    std::uint64_t size = std::uint64_t(3) << 30;
#else
    std::uint64_t size = std::uint64_t(1) << 47;
#endif
    // A limit larger than the architecture's size changes nothing, as the smaller of the two
    // counts.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < size)
        size = limit.rlim_cur;
    return size;
}

// The process's mapped address space (VmSize), in bytes.
std::uint64_t processVirtualBytes()
{
    std::map<std::string, std::string> status;
    std::uint64_t bytes = 0;
    // If the file or the key cannot be read, bytes stays 0 and the caller sees the whole address
    // space as available.
    if (readKeyValueFile("/proc/self/status", status))
        meminfoBytes(status, "VmSize", bytes);
    return bytes;
}

// The set of processors the calling thread may run on, fetched once by the constructor and freed
// by the destructor. Copying is disabled because two owners would free the same set. Check ok()
// before count() or has(), since m_set is null when the fetch failed.
class AffinitySet {
public:
    AffinitySet()
    {
        long configured = ::sysconf(_SC_NPROCESSORS_CONF);
        m_count = configured > 0 ? static_cast<int>(configured) : 1;
        // The kernel may know more processors than are configured: grow until it fits.
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_set = CPU_ALLOC(m_count);
            m_size = CPU_ALLOC_SIZE(m_count);
            if (!m_set)
                return;
            CPU_ZERO_S(m_size, m_set);
            if (::sched_getaffinity(0, m_size, m_set) == 0) {
                m_ok = true;
                return;
            }
            CPU_FREE(m_set);
            m_set = nullptr;
            // EINVAL means the set was too small for the kernel's mask; a larger set would not
            // help with another error.
            if (errno != EINVAL)
                return;
            // Starting from 4 processors, the tries ask for 4, 8, 16 and so on, up to 512 at the
            // eighth.
            m_count *= 2;
        }
    }
    ~AffinitySet()
    {
        if (m_set)
            CPU_FREE(m_set);
    }
    AffinitySet(const AffinitySet&) = delete;
    AffinitySet& operator=(const AffinitySet&) = delete;

    bool ok() const { return m_ok; }
    unsigned count() const { return static_cast<unsigned>(CPU_COUNT_S(m_size, m_set)); }
    // The bound keeps the test inside the processors asked for; a higher number counts as not in
    // the set.
    bool has(int cpu) const { return cpu < m_count && CPU_ISSET_S(static_cast<std::size_t>(cpu), m_size, m_set); }

private:
    cpu_set_t* m_set = nullptr;
    std::size_t m_size = 0;
    int m_count = 0;
    bool m_ok = false;
};

} // namespace

ProcessorDescription readProcessorDescription()
{
    ProcessorDescription d;
    std::map<std::string, std::string> values;
    if (!readKeyValueFile("/proc/cpuinfo", values))
        return d;
    d.readable = true;

    // x86 names the model; other architectures use one of the other keys.
    for (const char* key : {"model name", "Processor", "cpu model", "Hardware", "cpu"}) {
        // Keys are tried in the order listed, and one with an empty value passes the search on to
        // the next.
        const auto it = values.find(key);
        if (it != values.end() && !it->second.empty()) {
            d.name = it->second;
            d.haveName = true;
            break;
        }
    }

    const auto mhz = values.find("cpu MHz");
    if (mhz != values.end()) {
        char* end = nullptr;
        const double v = std::strtod(mhz->second.c_str(), &end);
        // Zero, negative and absurdly large clocks are refused, which also keeps the rounded value
        // within an int.
        if (end != mhz->second.c_str() && v > 0 && v < 1e6) {
            d.speedMHz = static_cast<int>(std::lround(v));
            d.haveSpeed = true;
        }
    }
    // Without a usable clock in cpuinfo, the highest frequency of processor 0 is taken instead.
    if (!d.haveSpeed) {
        std::ifstream in("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
        long long khz = 0;
        if (in >> khz && khz > 0 && khz < 1000000000LL) {
            // The file counts in kHz; adding 500 rounds to the nearest MHz, so 2399600 becomes
            // 2400.
            d.speedMHz = static_cast<int>((khz + 500) / 1000);
            d.haveSpeed = true;
        }
    }
    return d;
}

unsigned usableProcessorCount()
{
    AffinitySet set;
    if (set.ok() && set.count() > 0)
        return set.count();
    // When the affinity set is unavailable or empty, the processors online stand in for it, with 1
    // as the floor.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::uint32_t usableProcessorMask()
{
    AffinitySet set;
    // Without an affinity set the mask names processor 0 alone, so the caller still gets a
    // non-zero value.
    if (!set.ok())
        return 1u;
    std::uint32_t mask = 0;
    for (int cpu = 0; cpu < 32; ++cpu)
        if (set.has(cpu))
            mask |= std::uint32_t(1) << cpu;
    return mask;
}

long pageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? size : 4096;
}

bool diskSpace(const std::string& folder, std::uint64_t& total, std::uint64_t& totalFree, std::uint64_t& available,
               std::string& errorText)
{
    struct statvfs fs;
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) {
        errorText = std::strerror(errno);
        return false;
    }
    // statvfs counts blocks in fragments, so f_frsize is the unit; f_bsize serves only when that
    // is 0.
    const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    total = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    totalFree = static_cast<std::uint64_t>(fs.f_bfree) * unit;
    // f_bavail leaves out the blocks reserved for privileged users, so this can be less than
    // totalFree.
    available = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    return true;
}

bool readMemoryStatus(MemoryStatus& status)
{
    status = MemoryStatus();
    std::map<std::string, std::string> info;
    std::uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;
    bool ok = readKeyValueFile("/proc/meminfo", info) && meminfoBytes(info, "MemTotal", total);
    if (ok) {
        if (!meminfoBytes(info, "MemAvailable", available)) {
            // Kernels before 3.14: free plus what the caches would give back.
            std::uint64_t free = 0, buffers = 0, cached = 0;
            // A key that is missing here leaves its figure at 0 and the sum goes on without it.
            meminfoBytes(info, "MemFree", free);
            meminfoBytes(info, "Buffers", buffers);
            meminfoBytes(info, "Cached", cached);
            available = free + buffers + cached;
        }
        meminfoBytes(info, "SwapTotal", swapTotal);
        meminfoBytes(info, "SwapFree", swapFree);
    } else {
        struct sysinfo si;
        if (::sysinfo(&si) != 0)
            return false;
        // sysinfo gives its figures in multiples of mem_unit, so each is scaled to bytes.
        const std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        total = si.totalram * unit;
        available = (si.freeram + si.bufferram) * unit;
        swapTotal = si.totalswap * unit;
        swapFree = si.freeswap * unit;
    }
    // Keeps total - available below from wrapping around, as both are unsigned.
    if (available > total)
        available = total;

    status.totalPhysical = total;
    status.availablePhysical = available;
    // Rounded down: with 8000 bytes in total and 3000 available, 5000 * 100 / 8000 gives 62. A
    // total of 0 gives 0 rather than a division by zero.
    status.memoryLoad = total ? static_cast<std::uint32_t>((total - available) * 100 / total) : 0;
    status.totalPageFile = total + swapTotal;
    status.availablePageFile = available + std::min(swapFree, swapTotal);
    status.totalVirtual = addressSpaceBytes();
    const std::uint64_t used = processVirtualBytes();
    // A process that maps as much as the limit or more gets 0 instead of a wrapped difference.
    status.availableVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
    return true;
}

bool readKernelVersion(KernelVersion& version)
{
    struct utsname u;
    if (::uname(&u) != 0)
        return false;
    version.systemName = u.sysname;
    version.release = u.release;
    return true;
}

} // namespace TW::Platform
