#pragma once
// Whether this user may use a file or a folder another user of a shared folder made,
// and which process holds the lock of a file. Both answer for the moment of the call.
//
// Paths are in the program's form (see FileSystem.h).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// What this user may not do with the entry that the need asks for, in words: a file that
// cannot be "read" or "read and written", a folder that cannot be "entered" (searched),
// "written" or "listed", the first of these that is refused; "" when none is.
std::string refusedUse(std::string_view path, AccessNeed need);

// refusedAccess in the words a learner is shown: "its file 'NAME' cannot be read and
// written (Permission denied; owner USER, mode 0600)", "its folder 'NAME' cannot be entered
// (...)"; "" when it can be used. name is how the entry is spoken of, as the caller shows
// it (raw bytes escaped).
std::string refusedAccessText(std::string_view path, std::string_view name, AccessNeed need);

// The first folder on the way to a folder that is not there which this user cannot enter,
// or the last one there, which it cannot write (the next is made in it): the folder and
// the words ("entered"/"written", the error, its owner and mode); nothing when none refuses.
struct ClosedFolder {
    std::string path;
    std::string use;   // "entered" or "written"
    std::string why;   // "Permission denied; owner USER, mode 0700"
    bool own = false;  // this user's own
    explicit operator bool() const { return !path.empty(); }
};
ClosedFolder closedFolderOnPath(std::string_view folder);

// Whether an error of an open is one of permission (the file is there and sound).
bool isPermissionError(int error);

// An entry this user cannot use as the need says, and whose it is.
struct RefusedEntry {
    std::string path; // as it was looked at
    std::string text; // refusedAccessText's words; "" when it can be used
    bool folder = false;
    bool own = false; // this user's own: it can give itself the access back
    // Further entries beside it of the same kind this user cannot use and owns (a
    // file's companions), to be given back with it.
    std::vector<std::string> more;
    explicit operator bool() const { return !text.empty(); }
};
RefusedEntry refusedEntry(std::string_view path, std::string_view name, AccessNeed need);

// The path of an entry below a folder, '/' between its components; "" when it is not below
// it. A relative entry is taken from base. Taken as written: what lies in a folder this user
// cannot search cannot be resolved.
std::string pathBelow(std::string_view entry, std::string_view base, std::string_view folder);

// The first of a file's folders on the way to it from one of the folders, the file itself
// and its companions (names with the suffixes appended) that this user cannot read and
// write, named from that folder as shown gives the name (with the file's and its
// companions' that are this user's own too in more): nothing when it can use them all,
// and when the file lies below none of the folders (nothing else is looked at).
RefusedEntry refusedOnPath(std::string_view file, std::string_view base, const std::vector<std::string>& folders,
                           const std::vector<std::string>& companionSuffixes,
                           const std::function<std::string(std::string_view)>& shown);

// The first entry on a folder's path that is there and is no folder ("" when none).
std::string fileOnPath(std::string_view folder);

// Why a file that must be its owner's alone is not private to this user: another user's
// ("is another user's"), one other users may read or write ("can be read or written by
// other users"), or no regular file; "" when it is this user's and private.
std::string notPrivateReason(const struct stat& file);

// Opens a file that must be this user's alone: for reading, or (write) for writing it anew,
// made 0600 when it is not there and emptied only once it is known to be private. Never
// follows a link. -1 with why ("is another user's", "cannot be opened (Permission
// denied)", ...) when it is not this user's private regular file or cannot be opened; -1
// with why empty when reading one that is not there.
// With madePrivateFrom, this user's own regular file that others may read or write is
// made private at once, on the descriptor opened (only its owner's bits stay, and an
// access list's mask closes): *madePrivateFrom is its mode before. It is refused all the
// same (what it holds may be others' writing); why then says it was made private.
int openPrivateFile(std::string_view path, bool write, std::string& why, unsigned* madePrivateFrom = nullptr);

// Whether a folder with the sticky bit keeps this user from removing or renaming the
// entry (or replacing it by a rename): it is neither this user's nor in a folder of this
// user's, and this user is not root. False when the entry is not there.
bool stickyFolderKeeps(std::string_view path);

// Makes the folder with its missing parents. Made here inside a folder with the sticky
// bit, it gets the bit too: a shared folder's rule that what each user makes in it stays
// that user's to remove or rename reaches a folder made later. False when no folder is
// there afterwards.
bool makeFolderStickyLikeItsParent(std::string_view path);

struct LockHolder {
    long pid = -1; // -1: none seen
    long uid = -1; // the user it runs as, -1 where unknown
};
// The process that holds an flock on the file, from the kernel's list of locks. The list
// shows only the holders this process can see (not those of another PID namespace): none
// seen is no proof that none holds it. A line names the file by device and inode; where
// no line of any lock (a waiter's too) has the device stat gives (btrfs subvolumes print
// another), an flock's line of the same inode is taken: the mistake it may make is a lock
// said held, never one said free.
LockHolder flockHolder(const struct stat& file);
// The same rule over a list's text: the holder's process id, -1 when no line names the file.
long flockHolderIn(std::string_view locks, const struct stat& file);

} // namespace TW::Platform
