/*
 * Finds out what the effective user may do with files and folders, and words a refusal for a
 * person to read. The access checks build on one another: refusedAccess yields an errno value,
 * refusedAccessText makes a sentence of it, refusedEntry adds path and ownership, and
 * refusedOnPath applies that along a whole path. The rest opens files that must be private to the
 * user, handles sticky folders and finds a lock's holder in the kernel's list. No state is kept
 * between calls, so an answer holds only for the moment it was asked.
 */
#include "platform/FileAccess.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace TW::Platform {

// Answers 0 when the access is granted and also when nothing exists at the path, so a missing file
// is no refusal; otherwise the errno value. AT_EACCESS makes the check use the effective ids, as a
// real open would.
int refusedAccess(std::string_view path, AccessNeed need, std::string* owner)
{
    const std::string native = nativePath(path);
    const int how = need == AccessNeed::Read ? R_OK : need == AccessNeed::ReadWrite ? R_OK | W_OK : R_OK | W_OK | X_OK;
    if (::faccessat(AT_FDCWD, native.c_str(), how, AT_EACCESS) == 0 || errno == ENOENT)
        return 0;
    // Saved before ownerAndMode runs, whose own system calls could overwrite errno.
    const int error = errno;
    if (owner)
        *owner = ownerAndMode(path);
    return error;
}

// Asks for the rights one by one, because the combined check in refusedAccess does not tell which
// of them was refused.
std::string refusedUse(std::string_view path, AccessNeed need)
{
    const std::string native = nativePath(path);
    auto refused = [&native](int how) { return ::faccessat(AT_FDCWD, native.c_str(), how, AT_EACCESS) != 0; };
    if (need != AccessNeed::Folder)
        return refused(need == AccessNeed::Read ? R_OK : R_OK | W_OK)
            ? std::string(need == AccessNeed::Read ? "read" : "read and written")
            : std::string();
    // A folder that cannot be entered cannot be used at all, whatever else it allows.
    for (const auto& [how, use] : {std::pair{X_OK, "entered"}, {W_OK, "written"}, {R_OK, "listed"}})
        if (refused(how))
            return use;
    return {};
}

std::string refusedAccessText(std::string_view path, std::string_view name, AccessNeed need)
{
    std::string owner;
    const int error = refusedAccess(path, need, &owner);
    if (error == 0)
        return {};
    const bool folder = need == AccessNeed::Folder;
    std::string use = refusedUse(path, need);
    // The access is asked twice, so it may have been granted in between; the sentence then still
    // needs a verb to go with the error already taken.
    if (use.empty())
        use = folder ? "written" : need == AccessNeed::Read ? "read" : "read and written";
    return std::string("its ") + (folder ? "folder '" : "file '") + std::string(name) + "' cannot be " + use + " (" +
        std::strerror(error) + (owner.empty() ? "" : "; " + owner) + ")";
}

// Works in two passes: the first finds the deepest folder that exists, the second looks from the
// root down for the first one that refuses. For /a/b/c with c missing, / and /a must allow
// entering, and /a/b entering and writing, since c would be made there.
ClosedFolder closedFolderOnPath(std::string_view folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(nativeSpelling(folder)), error).lexically_normal();
    if (error)
        return {};
    fs::path walked;
    fs::path last;
    for (const fs::path& part : path) {
        if (part.empty())
            continue;
        walked /= part;
        struct stat st{};
        // A folder that cannot be entered also ends the walk here, as stat fails on whatever lies
        // inside it; the second pass then reports that folder.
        if (::stat(walked.c_str(), &st) != 0)
            break;
        if (!S_ISDIR(st.st_mode))
            return {};
        last = walked;
    }
    if (last.empty())
        return {};
    // Each folder there on the way is entered; the last one there gets the next folder.
    fs::path entered;
    for (const fs::path& part : last) {
        entered /= part;
        const bool isLast = entered == last;
        const int how = isLast && last != path ? X_OK | W_OK : X_OK;
        if (::faccessat(AT_FDCWD, entered.c_str(), how, AT_EACCESS) == 0)
            continue;
        const int refused = errno;
        ClosedFolder closed;
        closed.path = entered.string();
        // Entering is asked again alone: if it is allowed, the refusal came from the write right.
        closed.use = ::faccessat(AT_FDCWD, entered.c_str(), X_OK, AT_EACCESS) != 0 ? "entered" : "written";
        const std::string owner = ownerAndMode(closed.path);
        closed.why = std::string(std::strerror(refused)) + (owner.empty() ? "" : "; " + owner);
        struct stat st{};
        closed.own = ::stat(entered.c_str(), &st) == 0 && st.st_uid == ::geteuid();
        return closed;
    }
    return {};
}

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

RefusedEntry refusedEntry(std::string_view path, std::string_view name, AccessNeed need)
{
    RefusedEntry refused;
    refused.path = std::string(path);
    refused.folder = need == AccessNeed::Folder;
    refused.text = refusedAccessText(path, name, need);
    struct stat st{};
    // lstat looks at the entry itself, so for a symbolic link the link's owner counts, not its
    // target's.
    refused.own = !refused.text.empty() && ::lstat(nativePath(path).c_str(), &st) == 0 && st.st_uid == ::geteuid();
    return refused;
}

namespace fs = std::filesystem;

// Compares spellings only, without touching the disk or resolving links. With base /g/bin, the
// entry ../x/a.txt becomes /g/x/a.txt: below /g/x that gives "a.txt", below /g/y the result starts
// with ".." and the answer is empty. The folder itself gives an empty answer too.
std::string pathBelow(std::string_view entry, std::string_view base, std::string_view folder)
{
    const fs::path written{std::string(entry)};
    const fs::path path = (written.is_absolute() ? written : fs::path(std::string(base)) / written).lexically_normal();
    const fs::path relative = path.lexically_relative(fs::path(std::string(folder)).lexically_normal());
    return relative.empty() || *relative.begin() == ".." || relative == "." ? std::string() : relative.generic_string();
}

RefusedEntry refusedOnPath(std::string_view file, std::string_view base, const std::vector<std::string>& folders,
                           const std::vector<std::string>& companionSuffixes,
                           const std::function<std::string(std::string_view)>& shown)
{
    for (const std::string& folder : folders) {
        const std::string relative = pathBelow(file, base, folder);
        if (relative.empty())
            continue;
        fs::path inner;
        for (const fs::path& part : fs::path(relative).parent_path()) {
            inner /= part;
            if (RefusedEntry why = refusedEntry((fs::path(folder) / inner).string(), shown(inner.generic_string()),
                                                AccessNeed::Folder))
                return why;
        }
        std::vector<std::string> suffixes{std::string()};
        suffixes.insert(suffixes.end(), companionSuffixes.begin(), companionSuffixes.end());
        RefusedEntry first;
        for (const std::string& suffix : suffixes) {
            RefusedEntry why = refusedEntry((fs::path(folder) / relative).string() + suffix, shown(relative + suffix),
                                            AccessNeed::ReadWrite);
            if (!why)
                continue;
            // The first refusal is the one reported; later ones are only added to its list when
            // this user owns both entries.
            if (!first)
                first = std::move(why);
            else if (first.own && why.own)
                first.more.push_back(why.path);
        }
        return first;
    }
    return {};
}

// Finds the first part of the path that exists but is no folder, the case closedFolderOnPath
// answers with an empty result. stat follows links, so a link to a folder counts as a folder.
std::string fileOnPath(std::string_view folder)
{
    fs::path walked;
    for (const fs::path& part : fs::path(nativeSpelling(folder))) {
        walked /= part;
        struct stat st{};
        if (::stat(walked.c_str(), &st) != 0)
            return {};
        if (!S_ISDIR(st.st_mode))
            return walked.string();
    }
    return {};
}

// Only read and write bits for group and others count: 0640 & 0066 leaves 0040 and is refused,
// while 0711 leaves 0 and passes.
std::string notPrivateReason(const struct stat& file)
{
    if (!S_ISREG(file.st_mode))
        return "is no regular file";
    if (file.st_uid != ::geteuid())
        return "is another user's";
    // Under an access list the group bits are its mask: nobody else gets more than they give.
    if ((file.st_mode & 0066) != 0)
        return "can be read or written by other users";
    return {};
}

// Answers an open descriptor that the caller must close, or -1 with the reason in why. Reading a
// missing file gives -1 with why empty and errno ENOENT, so callers can tell it from a refusal.
int openPrivateFile(std::string_view path, bool write, std::string& why, unsigned* madePrivateFrom)
{
    why.clear();
    if (madePrivateFrom)
        *madePrivateFrom = 0;
    const std::string native = nativePath(path);
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. O_TRUNC is left out on purpose: a file that fails the checks below must
    // keep its contents.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd =
        write ? ::open(native.c_str(), O_WRONLY | O_CREAT | kFlags, 0600) : ::open(native.c_str(), O_RDONLY | kFlags);
    struct stat st{};
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !write)
            return -1;
        // Whose the file is says more than the refusal.
        if (::lstat(native.c_str(), &st) == 0)
            why = notPrivateReason(st);
        if (why.empty())
            why = std::string("cannot be opened (") + std::strerror(error) + ")";
        errno = error;
        return -1;
    }
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot be looked at (") + std::strerror(errno) + ")";
    else
        why = notPrivateReason(st);
    // This user's own file left open to others: closed to them at once, on the file
    // opened (never by name). fchmod also sets an access list's mask to the group bits.
    if (madePrivateFrom && !why.empty() && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0066) != 0 && ::fchmod(fd, st.st_mode & 0700) == 0) {
        *madePrivateFrom = st.st_mode & 07777;
        why = "was open to other users and is made private now";
    }
    const int flags = why.empty() ? ::fcntl(fd, F_GETFL) : -1;
    // Only now, with the file accepted, is blocking mode restored and, for writing, the old
    // content dropped.
    if (why.empty() &&
        (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (write && ::ftruncate(fd, 0) != 0)))
        why = std::string("cannot be written (") + std::strerror(errno) + ")";
    if (!why.empty()) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool stickyFolderKeeps(std::string_view path)
{
    const std::string native = nativePath(path);
    struct stat entry{}, folder{};
    if (::geteuid() == 0 || ::lstat(native.c_str(), &entry) != 0)
        return false;
    const std::string parent = fs::path(native).parent_path().string();
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0)
        return false;
    // In a sticky folder an entry can be removed or renamed only by its owner, the folder's owner
    // or root; root was ruled out above.
    return (folder.st_mode & S_ISVTX) != 0 && entry.st_uid != ::geteuid() && folder.st_uid != ::geteuid();
}

bool makeFolderStickyLikeItsParent(std::string_view path)
{
    const std::string native = nativePath(path);
    std::error_code error;
    if (fs::is_directory(native, error))
        return true;
    // create_directories also answers false when another process made the folder first, so its
    // presence is asked again.
    if (!fs::create_directories(native, error) && !fs::is_directory(native, error))
        return false;
    struct stat parent{};
    const std::string above = fs::path(native).lexically_normal().parent_path().string();
    if (::stat(above.empty() ? "." : above.c_str(), &parent) != 0 || (parent.st_mode & S_ISVTX) == 0)
        return true;
    // On the folder opened, never by name again: it is this user's, just made.
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat made{};
    // The owner is checked because the folder may be another process's work; 0755 becomes 01755.
    // Failing to set the bit is no failure of the call: the folder exists.
    if (fd >= 0 && ::fstat(fd, &made) == 0 && made.st_uid == ::geteuid() && (made.st_mode & S_ISVTX) == 0)
        (void)::fchmod(fd, (made.st_mode & 07777) | S_ISVTX);
    if (fd >= 0)
        ::close(fd);
    return true;
}

long flockHolderIn(std::string_view text, const struct stat& file)
{
    std::istringstream locks{std::string(text)};
    std::string line;
    std::string exact, sameInode;
    bool deviceListed = false;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        if (!(fields >> number >> kind))
            continue;
        // A lock others wait for is listed again after "->": never the holder, but its
        // line names its file's device as any other does.
        const bool waiting = kind == "->";
        if ((waiting && !(fields >> kind)) || !(fields >> advisory >> access >> pid >> where))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // The field reads major:minor:inode, the first two in hexadecimal and the inode in
        // decimal: "fd:01:77" is device 253:1, inode 77.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        const bool sameDevice = major == ::major(file.st_dev) && minor == ::minor(file.st_dev);
        deviceListed = deviceListed || sameDevice;
        if (waiting || kind != "FLOCK" || inode != file.st_ino)
            continue;
        if (sameDevice && exact.empty())
            exact = pid;
        if (sameInode.empty())
            sameInode = pid;
    }
    // The inode alone names the file only where the list shows no line of its device.
    const std::string& pid = !exact.empty() ? exact : deviceListed ? std::string() : sameInode;
    return pid.empty() ? -1 : std::strtol(pid.c_str(), nullptr, 10);
}

// An unreadable list gives an empty text and so pid -1. The uid is taken from the owner of the
// process's folder in /proc, and stays at its default when that process has ended.
LockHolder flockHolder(const struct stat& file)
{
    std::ifstream in("/proc/locks");
    std::stringstream text;
    text << in.rdbuf();
    LockHolder holder;
    holder.pid = flockHolderIn(text.str(), file);
    struct stat process{};
    if (holder.pid > 0 && ::stat(("/proc/" + std::to_string(holder.pid)).c_str(), &process) == 0)
        holder.uid = static_cast<long>(process.st_uid);
    return holder;
}

} // namespace TW::Platform
