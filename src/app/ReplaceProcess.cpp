/*
 * Starts another program in this same process. Once the exec succeeds nothing after it runs,
 * destructors included, so whatever must be saved has to be saved before the call. When it fails,
 * the caller carries on with its descriptors still open, though they stay marked.
 */
#include "app/ReplaceProcess.h"

#include "foundation/AppLog.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TW {

void closeDescriptorsOnExec()
{
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Older kernels: each descriptor the process has open.
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The names "." and ".." stop the parse at their first character, so *end drops them; the
        // listing's own descriptor is closed below.
        if (!end || *end != '\0' || fd <= 2 || fd == own)
            continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(fds);
}

bool replaceProcess(const TWString& absolutePath, const std::vector<std::string>& arguments)
{
    // The first argument becomes the new program's argv[0], so an empty list is refused too.
    if (absolutePath.empty() || absolutePath[0] != '/' || arguments.empty()) {
        TW_LOG(LogLevel::Error, "RT", "AppSequencer", "execUpdater",
               "Refusing to start a program without an absolute path: " << absolutePath);
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    closeDescriptorsOnExec();
    ::execv(absolutePath.c_str(), argv.data());
    // Saved first, since logging may overwrite errno.
    const int error = errno;
    TW_LOG(LogLevel::Error, "RT", "AppSequencer", "execUpdater",
           "Could not start " << absolutePath << ": " << std::strerror(error));
    return false;
}

} // namespace TW
