#pragma once
// Whole-file operations on paths. Failures are results, never exceptions.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

class IFile {
public:
    // mode: 0 existence, 2 write, 3, 6 and 7 read and write, 1, 4 and 5 read; any
    // other mode tests existence.
    static bool access(const TWString& path, int mode);
    // True for folders too.
    static bool exists(const TWString& path);
    // The same answer, quicker for a name that is usually absent (a side file): from
    // the folder's kept listing while the folder is unchanged.
    static bool existsMostlyAbsent(const TWString& path);
    // Copies the bytes, the permission bits and the modification time.
    [[nodiscard]] static bool copyFile(const TWString& from, const TWString& to, bool failIfExists);
    // A new name for an existing file; logs the error code on failure.
    [[nodiscard]] static bool hardlink(const TWString& existing, const TWString& link);
    // A symbolic link at link that points to target; logs the error code on failure.
    [[nodiscard]] static bool symlink(const TWString& link, const TWString& target);
    static bool unlink(const TWString& path);
    // Never replaces an existing entry: fails when the target exists.
    [[nodiscard]] static bool rename(const TWString& from, const TWString& to);
    // -1 when the file cannot be examined or its size does not fit in 31 bits;
    // 0 for a folder.
    static std::int32_t size(const TWString& path);
    // Seconds since 1970-01-01 UTC; 0 when the file cannot be examined.
    static std::int64_t modificationTime(const TWString& path);

    // The path as the system spells it, for handing to a library that opens files by
    // name itself (separators converted, each name found regardless of case).
    static TWString nativePath(const TWString& path);
};

} // namespace TW
