#pragma once
// Files reached beneath a folder held open, never through a symbolic link: what lies
// under a served folder is served, whatever links are put into it meanwhile.
//
// Every call reports failure by its result and leaves the cause in errno.
#include <cstdint>
#include <string_view>

namespace TW::Platform {

// What one look at a file saw; a file whose stamp moved is another version of it.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since 1970-01-01 UTC
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The folder at the native path, held to open files beneath it; -1 on failure. Links on
// the way to the folder itself are followed: the caller named it.
int openFolder(std::string_view nativePath);

// An existing regular file at the relative path ('/' between components) beneath the
// folder, for reading, reached without following any link: a link anywhere on the way
// is refused (ELOOP), so are an absolute path, "." or ".." (EXDEV), a folder (EISDIR)
// and anything that is not a regular file (EINVAL; a FIFO is never waited on). stamp,
// when given, receives the opened file's size and modification time.
int openRegularBeneath(int folder, std::string_view relative, FileStamp* stamp = nullptr);

// The regular file at the relative path beneath the folder as it is now, a link not
// followed (EINVAL for anything but a regular file).
bool stampBeneath(int folder, std::string_view relative, FileStamp& out);

// Whether openRegularBeneath asks the kernel to resolve the path (openat2) or walks
// it one component at a time with O_NOFOLLOW, as it does where openat2 is missing.
// Returns the previous choice (tests run both ways).
bool setBeneathResolvedByKernel(bool kernel);

} // namespace TW::Platform
