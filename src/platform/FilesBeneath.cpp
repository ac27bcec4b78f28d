#include "platform/FilesBeneath.h"

#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TW::Platform {

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Cleared for good once the kernel (or a sandbox in front of it) has refused openat2.
std::atomic<bool> g_kernelResolves{true};

FileStamp stampOf(const struct stat& st)
{
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Names that could leave the folder or stand for it are refused before any lookup; so
// is a name holding a NUL, which the kernel would read as ending there.
bool plainRelative(std::string_view relative)
{
    if (relative.empty() || relative.front() == '/') {
        errno = relative.empty() ? ENOENT : EXDEV;
        return false;
    }
    if (relative.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('/', start);
        const std::string_view part = relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") {
            errno = EXDEV;
            return false;
        }
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// The flags of the last component: kReadFlags to read the file, kStampFlags to look at it.
constexpr int kStampFlags = O_PATH | O_CLOEXEC;

int openByKernel(int folder, const std::string& relative, int flags)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
}

// One component at a time, none of them followed when it is a link.
int openByComponents(int folder, std::string_view relative, int flags)
{
    int at = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('/', start);
        const bool last = end == std::string_view::npos;
        const std::string part(relative.substr(start, last ? end : end - start));
        const int fd = last ? ::openat(at, part.c_str(), flags | O_NOFOLLOW)
                            : ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat st;
        // O_PATH opens a link itself, which then is no folder: told as the link it is.
        if (fd < 0 && !last && error == ENOTDIR && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            error = ELOOP;
        if (at != folder)
            ::close(at);
        errno = error;
        if (fd < 0 || last)
            return fd;
        at = fd;
        start = end + 1;
    }
}

// The entry at the plain relative path, reached without following a link, opened with
// the flags; the kernel resolves it where it can.
int openBeneath(int folder, std::string_view relative, int flags)
{
    const std::string path(relative);
    if (g_kernelResolves.load()) {
        const int fd = openByKernel(folder, path, flags);
        // Older kernels lack the call; some sandboxes refuse calls they do not know.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
        g_kernelResolves = false;
    }
    return openByComponents(folder, relative, flags);
}

} // namespace

int openFolder(std::string_view nativePath)
{
    return ::open(std::string(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openRegularBeneath(int folder, std::string_view relative, FileStamp* stamp)
{
    if (!plainRelative(relative))
        return -1;
    int fd = openBeneath(folder, relative, kReadFlags);
    if (fd < 0)
        return -1;
    struct stat st;
    fd = keepRegularFile(fd, &st);
    if (fd >= 0 && stamp)
        *stamp = stampOf(st);
    return fd;
}

bool stampBeneath(int folder, std::string_view relative, FileStamp& out)
{
    if (!plainRelative(relative))
        return false;
    // Looked at through the same resolution as the open: a link on the way is refused.
    const int fd = openBeneath(folder, relative, kStampFlags);
    if (fd < 0)
        return false;
    struct stat st;
    const bool seen = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!seen) {
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    out = stampOf(st);
    return true;
}

bool setBeneathResolvedByKernel(bool kernel)
{
    return g_kernelResolves.exchange(kernel);
}

} // namespace TW::Platform
