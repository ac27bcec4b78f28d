#include "platform/FileAccess.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace TW::Platform {

int refusedAccess(std::string_view path, AccessNeed need, std::string* owner)
{
    const std::string native = nativePath(path);
    const int how = need == AccessNeed::Read ? R_OK : need == AccessNeed::ReadWrite ? R_OK | W_OK : R_OK | W_OK | X_OK;
    if (::faccessat(AT_FDCWD, native.c_str(), how, AT_EACCESS) == 0 || errno == ENOENT)
        return 0;
    const int error = errno;
    if (owner)
        *owner = ownerAndMode(path);
    return error;
}

std::string refusedAccessText(std::string_view path, std::string_view name, AccessNeed need)
{
    std::string owner;
    const int error = refusedAccess(path, need, &owner);
    if (error == 0)
        return {};
    const bool folder = need == AccessNeed::Folder;
    return std::string("its ") + (folder ? "folder '" : "file '") + std::string(name) + "' cannot be " +
        (folder ? "written" : need == AccessNeed::Read ? "read" : "read and written") + " (" + std::strerror(error) +
        (owner.empty() ? "" : "; " + owner) + ")";
}

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

LockHolder flockHolder(const struct stat& file)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    std::string exact, sameInode;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        // A lock others wait for is listed again after "->": never the holder.
        if (!(fields >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK")
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || inode != file.st_ino)
            continue;
        if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev)) {
            exact = pid;
            break;
        }
        if (sameInode.empty())
            sameInode = pid;
    }
    const std::string& pid = exact.empty() ? sameInode : exact;
    LockHolder holder;
    holder.pid = pid.empty() ? -1 : std::strtol(pid.c_str(), nullptr, 10);
    struct stat process{};
    if (holder.pid > 0 && ::stat(("/proc/" + pid).c_str(), &process) == 0)
        holder.uid = static_cast<long>(process.st_uid);
    return holder;
}

} // namespace TW::Platform
