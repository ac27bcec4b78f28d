#pragma once
// What the machine is: processors, pages, memory, disks and the kernel, read from
// the kernel's own interfaces (sysconf, sched affinity, statvfs, /proc, uname).
#include <cstdint>
#include <string>

namespace TW::Platform {

// The processor's marketing name and nominal clock; either may be missing.
struct ProcessorDescription {
    bool readable = false; // the description could be opened at all
    bool haveName = false;
    std::string name;
    bool haveSpeed = false;
    int speedMHz = 0;
};

ProcessorDescription readProcessorDescription();

// Processors this process may run on (its affinity set), at least 1.
unsigned usableProcessorCount();
// Bit n set when processor n (n < 32) is in the affinity set.
std::uint32_t usableProcessorMask();
long pageSize();

// Space on the file system that holds the folder, in bytes. False with the
// system's error text when the folder cannot be examined.
bool diskSpace(const std::string& folder, std::uint64_t& total, std::uint64_t& totalFree, std::uint64_t& available,
               std::string& errorText);

// Memory figures in bytes. The page file is physical memory plus swap (the
// commit limit's counterpart); virtual memory is this process's address space.
struct MemoryStatus {
    std::uint32_t memoryLoad = 0; // percent of physical memory in use
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalPageFile = 0;
    std::uint64_t availablePageFile = 0;
    std::uint64_t totalVirtual = 0;
    std::uint64_t availableVirtual = 0;
};

bool readMemoryStatus(MemoryStatus& status);

struct KernelVersion {
    std::string systemName; // "Linux"
    std::string release;    // "6.1.0-18-amd64"
};

bool readKernelVersion(KernelVersion& version);

} // namespace TW::Platform
