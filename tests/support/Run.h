#pragma once
// Runs a shell command and returns its standard output (tests compare with tools).
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace TW {}

namespace TWTest {
using namespace TW;

inline std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed: " + command);
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// The processors this process may run on (its affinity), as coreutils counts them; nproc also
// obeys OpenMP's variables, which say nothing of the processors.
inline unsigned processorsByNproc()
{
    return static_cast<unsigned>(std::stoul(runCommand("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc")));
}

inline std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs a case of this program that never runs on its own (a <Suite>Child.DISABLED_* body) in
// a process of its own: its exit status, its output (both streams) in out.
inline int runChildCase(const std::string& test, std::string& out)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        throw std::runtime_error("no /proc/self/exe");
    int status = 0;
    out = runCommand(shellQuote(self) + " --gtest_filter=" + shellQuote(test) + " --gtest_also_run_disabled_tests 2>&1",
                     &status);
    return status;
}

} // namespace TWTest
