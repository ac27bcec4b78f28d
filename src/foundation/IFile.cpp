/*
 * Answers questions about files and changes them by handing each path to the platform layer and
 * turning the outcome into a plain result. Most operations reject an empty path before the
 * platform is asked. The two link operations share one helper that logs a failure.
 */
#include "foundation/IFile.h"

#include "foundation/AppLog.h"
#include "platform/FileSystem.h"

#include <cstdint>

namespace TW {

bool IFile::access(const TWString& path, int mode)
{
    // Mode 0 and unlisted modes such as 8 keep this value, because the switch leaves it alone.
    int how = Platform::kAccessExists;
    switch (mode) {
    case 2:
        how = Platform::kAccessWrite;
        break;
    case 3:
    case 6:
    case 7:
        how = Platform::kAccessRead | Platform::kAccessWrite;
        break;
    case 1:
    case 4:
    case 5:
        how = Platform::kAccessRead;
        break;
    default:
        break;
    }
    return !path.empty() && Platform::accessible(path, how);
}

bool IFile::exists(const TWString& path)
{
    return access(path, 0);
}

bool IFile::existsMostlyAbsent(const TWString& path)
{
    return Platform::entryExists(path);
}

bool IFile::copyFile(const TWString& from, const TWString& to, bool failIfExists)
{
    return !from.empty() && !to.empty() && Platform::copyFile(from, to, failIfExists);
}

namespace {

bool linkMade(bool made, const char* method)
{
    if (made)
        return true;
    // Read before anything is logged, since the logging may make system calls that replace the
    // last error code.
    const int code = Platform::lastErrorCode();
    TW_LOG(LogLevel::Warning, "Util", "IFile", method, "Last error = " << code);
    return false;
}

} // namespace

bool IFile::hardlink(const TWString& existing, const TWString& link)
{
    return linkMade(Platform::hardLink(existing, link), "hardlink");
}

bool IFile::symlink(const TWString& link, const TWString& target)
{
    return linkMade(Platform::symbolicLink(link, target), "symlink");
}

bool IFile::unlink(const TWString& path)
{
    return !path.empty() && Platform::removeFile(path);
}

bool IFile::rename(const TWString& from, const TWString& to)
{
    return !from.empty() && !to.empty() && Platform::renameEntry(from, to);
}

std::int32_t IFile::size(const TWString& path)
{
    Platform::FileStatus status;
    if (path.empty() || !Platform::fileStatus(path, status))
        return -1;
    // Decided before the size test, so whatever size the system records for a folder has no
    // effect.
    if (status.isFolder)
        return 0;
    // 2147483647 bytes is the largest size returned; 2147483648 gives -1 instead of wrapping in
    // the cast.
    return status.size > INT32_MAX ? -1 : static_cast<std::int32_t>(status.size);
}

std::int64_t IFile::modificationTime(const TWString& path)
{
    Platform::FileStatus status;
    if (path.empty() || !Platform::fileStatus(path, status))
        return 0;
    return status.modified;
}

TWString IFile::nativePath(const TWString& path)
{
    return Platform::nativePath(path);
}

} // namespace TW
