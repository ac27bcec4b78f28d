#pragma once
// Whether this user may use a file or a folder another user of a shared folder made,
// and which process holds the lock of a file. Both answer for the moment of the call.
//
// Paths are in the program's form (see FileSystem.h).
#include <string>
#include <string_view>

struct stat;

namespace TW::Platform {

enum class AccessNeed {
    Read,      // a file read only
    ReadWrite, // a file read and written
    Folder,    // a folder whose entries are listed, made and removed
};

// Why this user cannot use the entry as the need says: the errno of the refusal (EACCES,
// EPERM, EROFS, ...), with its owner and mode in ownerAndMode when asked for. 0 when it
// can, and when the entry is not there: whoever makes it then makes it theirs.
int refusedAccess(std::string_view path, AccessNeed need, std::string* ownerAndMode = nullptr);

// refusedAccess in the words a learner is shown: "its file 'NAME' cannot be read and
// written (Permission denied; owner USER, mode 0600)"; "" when it can be used. name is
// how the entry is spoken of, as the caller shows it (raw bytes escaped).
std::string refusedAccessText(std::string_view path, std::string_view name, AccessNeed need);

// Whether an error of an open is one of permission (the file is there and sound).
bool isPermissionError(int error);

struct LockHolder {
    long pid = -1; // -1: none seen
    long uid = -1; // the user it runs as, -1 where unknown
};
// The process that holds an flock on the file, from the kernel's list of locks. The list
// shows only the holders this process can see (not those of another PID namespace): none
// seen is no proof that none holds it. A line names the file by device and inode; where
// no line has the device stat gives (btrfs subvolumes print another), a line of the same
// inode is taken: the mistake it may make is a lock said held, never one said free.
LockHolder flockHolder(const struct stat& file);

} // namespace TW::Platform
