#pragma once
// A program of the build started by exec, timed from just before the exec to its exit,
// its output thrown away.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace TW::BenchExec {

// Milliseconds from the exec to the program's exit with the code wanted; negative when
// it ended otherwise. The environment's variables given are set in the child only.
inline double execToExit(const std::vector<std::string>& argv, int wanted,
                         const std::vector<std::pair<const char*, const char*>>& environment = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(126);
        for (const auto& [name, value] : environment)
            ::setenv(name, value, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != wanted)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace TW::BenchExec
