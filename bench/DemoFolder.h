// The demo data folder as ./scripts/run makes it: by the demo data tool (its path
// given by the build as TW_DEMO_DATA_TOOL), into a new folder of the temporary folder
// ($TMPDIR, else /tmp).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace TW::BenchDemo {

// Runs a program to its end, its output set aside; true when it exited with 0.
inline bool runTool(const char* path, const std::string& argument)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!::freopen("/dev/null", "w", stdout))
            ::_exit(126);
        ::execl(path, path, argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The new folder's path; empty on failure.
inline std::string makeDemoFolder()
{
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "tw-bench-XXXXXX").string();
    if (error || !::mkdtemp(pattern.data()))
        return {};
    const std::string folder = pattern;
    if (!runTool(TW_DEMO_DATA_TOOL, folder)) {
        std::filesystem::remove_all(folder);
        return {};
    }
    return folder;
}

} // namespace TW::BenchDemo
