#pragma once
// Helpers for tests of the stores kept in files: the python reading of container
// files, whole-handle reads, and child processes that run one disabled test of this
// program (so that they can be killed at any moment, or run with other rights).
#include "assets/AssetFileHandle.h"
#include "support/Run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace TWTest {

inline std::string containerScript()
{
    return std::string(TW_TEST_SOURCE_DIR) + "/container_files.py";
}

// Runs the container script with the arguments; its output.
inline std::string containerTool(const std::vector<std::string>& args)
{
    std::string command = "python3 " + shellQuote(containerScript());
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    int status = 0;
    std::string out = runCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// The bytes present in a handle.
inline std::string bytesOf(TW::AssetFileHandle& handle)
{
    std::string out(handle.bytesWritten(), '\0');
    if (!out.empty())
        out.resize(static_cast<std::size_t>(std::max(0, handle.FileSeekRead(out.data(), -1, 0))));
    return out;
}

// Writes the bytes in pieces of at most `piece` bytes, in order; false when a write
// comes back short.
inline bool writePieces(TW::AssetFileHandle& handle, const std::string& bytes, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto n = static_cast<std::int32_t>(std::min(piece, bytes.size() - at));
        if (handle.FileSeekWrite(bytes.data() + at, n, static_cast<std::uint32_t>(at)) != n)
            return false;
    }
    return true;
}

// A run of this test program limited to one disabled test, with more environment.
// The child's descriptor 3 is the write end of a pipe whose read end is `report`.
class ChildRun {
public:
    ChildRun(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env)
    {
        // Everything the child needs is built before fork: between fork and exec only
        // plain system calls run.
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e)
            entries.emplace_back(*e);
        for (const auto& [key, value] : env)
            entries.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=" + test;
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 3);
            if (fds[0] != 3)
                ::close(fds[0]);
            if (fds[1] != 3)
                ::close(fds[1]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                ::dup2(quiet, 1);
            ::execve(self.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_report = fds[0];
    }
    ~ChildRun()
    {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        ::close(m_report);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Everything written to the pipe until the child closes it (ends).
    std::string readAll()
    {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_report, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        return out;
    }
    // One line from the pipe (without its newline); false at the end.
    bool readLine(std::string& line)
    {
        line.clear();
        char c;
        for (;;) {
            const ssize_t n = ::read(m_report, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    return true;
                line += c;
            } else if (n == 0 || errno != EINTR) {
                return !line.empty();
            }
        }
    }
    void kill() { ::kill(m_pid, SIGKILL); }
    // The wait status.
    int wait()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_waited = true;
        m_status = status;
        return status;
    }
    bool killed() const { return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL; }
    bool exitedWith(int code) const { return WIFEXITED(m_status) && WEXITSTATUS(m_status) == code; }

private:
    pid_t m_pid = -1;
    int m_report = -1;
    bool m_waited = false;
    int m_status = 0;
};

// What a child test writes to its parent.
inline void reportToParent(const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(3, text.data(), text.size());
}

// The environment entry a child test reads, or "".
inline std::string childSetting(const char* key)
{
    const char* value = std::getenv(key);
    return value ? value : "";
}

} // namespace TWTest
