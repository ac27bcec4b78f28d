#include "platform/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TW::Platform {

namespace {

std::string readExecutableLink()
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

} // namespace

std::string executablePath()
{
    // The path the program started from: a self-update moves the running file into
    // its backup, and the link would follow it there.
    static const std::string path = readExecutableLink();
    return path;
}

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

bool readProcessMemory(int pid, ProcessMemory& out)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    if (!status)
        return false;
    out = ProcessMemory{};
    std::string line;
    auto kilobytes = [](const std::string& l) {
        std::istringstream in(l.substr(l.find(':') + 1));
        std::uint64_t kb = 0;
        in >> kb;
        return kb * 1024;
    };
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            out.peakResident = kilobytes(line);
        else if (line.rfind("VmRSS:", 0) == 0)
            out.resident = kilobytes(line);
        else if (line.rfind("VmSize:", 0) == 0)
            out.virtualSize = kilobytes(line);
        else if (line.rfind("VmPeak:", 0) == 0)
            out.peakVirtualSize = kilobytes(line);
    }
    // Fields 10 and 12 of stat: minor and major faults. The name (field 2) may
    // hold blanks, so counting starts after its closing parenthesis.
    std::ifstream statFile(base + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream in(stat.substr(close + 1));
        std::string field;
        std::uint64_t minor = 0, major = 0;
        for (int i = 3; i <= 12 && in >> field; ++i) {
            if (i == 10)
                minor = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 12)
                major = std::strtoull(field.c_str(), nullptr, 10);
        }
        out.pageFaults = minor + major;
    }
    return true;
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // Reaped at once when it ends quickly; otherwise left to init once we exit.
    int status = 0;
    ::waitpid(child, &status, WNOHANG);
    return true;
}

} // namespace TW::Platform
