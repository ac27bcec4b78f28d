#pragma once
// The running process and the processes it starts: the program file, the
// memory figures of a process from /proc, and starting a program detached.
#include <cstdint>
#include <string>
#include <vector>

namespace TW::Platform {

// The full path of the program file as it started (/proc/self/exe at the first
// call); "" when unreadable.
std::string executablePath();

// The figures of /proc/<pid>: page faults (minor and major), resident set and
// its peak, virtual size and its peak, in bytes. False when the process
// cannot be read.
struct ProcessMemory {
    std::uint64_t pageFaults = 0;
    std::uint64_t peakResident = 0;
    std::uint64_t resident = 0;
    std::uint64_t virtualSize = 0;
    std::uint64_t peakVirtualSize = 0;
};
bool readProcessMemory(int pid, ProcessMemory& out);
int currentProcessId();

// Starts the program (looked up on PATH) with the arguments, each passed as it
// is, no shell; does not wait for it. False when it cannot be started.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

} // namespace TW::Platform
