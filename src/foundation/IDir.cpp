/*
 * Tests, makes and removes folders, builds absolute paths and walks folder trees, with Platform
 * doing the system calls. The listings rest on one search per IDir: findFirst() splits the pattern
 * into folder and name and opens the search, and findNext() delivers entries until it closes the
 * search at the end.
 */
#include "foundation/IDir.h"

#include "foundation/IException.h"
#include "foundation/IPath.h"
#include "platform/FileSystem.h"

namespace TW {

namespace {

const char* const kSeparators = "\\/";

// Gives "C" for "C:\x" and an empty string for a path without a drive.
TWString driveOf(const TWString& path)
{
    return TWString(path.substr(0, IPath::driveLength(path) ? 1 : 0));
}

} // namespace

IDir::IDir() = default;
IDir::~IDir() = default;
IDir::IDir(IDir&&) noexcept = default;
IDir& IDir::operator=(IDir&&) noexcept = default;

bool IDir::exists(const TWString& path)
{
    Platform::FileStatus status;
    return !path.empty() && Platform::fileStatus(path, status) && status.isFolder;
}

bool IDir::create(const TWString& path)
{
    return !path.empty() && Platform::makeFolder(path);
}

bool IDir::remove(const TWString& path)
{
    return !path.empty() && Platform::removeFolder(path);
}

bool IDir::makePath(const TWString& path)
{
    // The folders still to make, deepest first.
    std::vector<TWString> missing;
    TWString current = path;
    // Climbs from the full path to the nearest folder that exists. With only "a" there, "a\b\c"
    // collects "a\b\c" and "a\b". An empty path collects nothing and succeeds.
    for (;;) {
        if (current.empty() || current == IPath::currentFolder())
            break;
        // No system call takes a longer path; do not walk it either.
        if (current.size() > Platform::kMaxPathLength)
            return false;
        const TWString drive = IPath::driveLength(current) ? TWString(current.substr(0, 2)) : TWString();
        if (!drive.empty() && current == drive) {
            // A drive cannot be made, so a missing one fails before any folder is created.
            if (!exists(drive + "\\"))
                return false;
            break;
        }
        // A plain file in the way is not a folder: creating it below fails.
        if (exists(current))
            break;
        const TWString stripped = IPath::stripTrailing(current, kSeparators);
        missing.push_back(stripped);
        TWString parent = IPath::directory(stripped, true, kSeparators, ":");
        if (parent.size() >= stripped.size())
            break; // a root: nothing above it to make
        current = std::move(parent);
    }
    // Backwards, because a parent has to exist before its child; folders made before a failure
    // stay.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!create(*it))
            return false;
    return true;
}

bool IDir::currentDirectory(TWString& path)
{
    std::string cwd;
    if (!Platform::currentFolder(cwd) || cwd.empty())
        return false;
    path = cwd;
    return true;
}

bool IDir::setCurrentDirectory(const TWString& path)
{
    return !path.empty() && Platform::setCurrentFolder(path);
}

TWString IDir::absolutePath(const TWString& path)
{
    const TWString folder = IPath::directory(path, false, kSeparators, ":");
    const TWString drive = driveOf(path);
    TWString cwd;
    if (!currentDirectory(cwd))
        return TWString();
    const TWString cwdDrive = driveOf(cwd);
    // Rooted when a separator follows the drive (the folder part of "C:\x" is empty).
    const std::size_t afterDrive = IPath::driveLength(path);
    if (path.size() > afterDrive && TWString(kSeparators).find(path[afterDrive]) != TWString::npos) {
        // With the current folder on C, "C:\x" is returned as it is and "\x" becomes "C:\x".
        if (!drive.empty() || cwdDrive.empty())
            return path;
        return cwdDrive + ":" + path;
    }
    // A path like "D:x" is relative to a folder on D, which a current folder on C cannot supply.
    if (!drive.empty() && drive != cwdDrive)
        throw IException(ErrorCode::General, "IDir::absolutePath()");
    // Current folder "C:\w", folder part "a" and file name "b.txt" give "C:\w\a\b.txt".
    TWString result = cwd;
    if (folder != IPath::currentFolder()) {
        result += '\\';
        result += folder;
    }
    result += '\\';
    result += IPath::fileName(path, kSeparators);
    return result;
}

// Depth 0 lists the direct subfolders, 1 their subfolders too, and a negative depth counts away
// from 0, so it sets no limit. The given pattern filters the first level alone, as the recursive
// call does not pass it on.
void IDir::listDirectories(const TWString& folder, std::vector<TWString>& out, int depth, const TWString& pattern)
{
    IDir search;
    TWString name;
    int kind = 0;
    for (bool more = search.findFirst(IPath::join({folder, pattern}), name, kind); more;
         more = search.findNext(name, kind)) {
        // Entering "." or ".." would list the same folders over and over.
        if (kind != KindFolder || dotEntry(name))
            continue;
        const TWString sub = IPath::join({folder, name});
        out.push_back(sub);
        // A link may lead back up the tree: list it, never enter it.
        if (depth != 0 && !search.lastWasLink())
            listDirectories(sub, out, depth - 1);
    }
}

void IDir::listFiles(const TWString& folder, const TWString& pattern, std::vector<TWString>& out, int depth)
{
    // The folder itself is searched first. Depth 0 stops there, 1 adds its direct subfolders, and
    // a negative depth sets no limit.
    std::vector<TWString> folders{folder};
    if (depth != 0)
        listDirectories(folder, folders, depth - 1);
    for (const TWString& f : folders) {
        IDir search;
        TWString name;
        int kind = 0;
        for (bool more = search.findFirst(IPath::join({f, pattern}), name, kind); more;
             more = search.findNext(name, kind))
            if (kind != KindFolder)
                out.push_back(IPath::join({f, name}));
    }
}

bool IDir::dotEntry(const TWString& name)
{
    return name == IPath::currentFolder() || name == IPath::parentFolder();
}

bool IDir::findFirst(const TWString& pattern, TWString& name, int& kind)
{
    closeFind();
    const std::size_t last = pattern.find_last_of(kSeparators);
    TWString folder;
    // A pattern without a separator searches the current folder; "\*" keeps its slash, since
    // cutting it off would leave no folder at all.
    if (last == TWString::npos)
        folder = IPath::currentFolder();
    else if (last == 0)
        folder = pattern.substr(0, 1);
    else
        folder = pattern.substr(0, last);
    const std::string_view namePattern =
        last == TWString::npos ? std::string_view(pattern) : std::string_view(pattern).substr(last + 1);
    auto search = std::make_unique<Platform::FolderSearch>();
    if (!search->open(folder, namePattern))
        return false;
    m_search = std::move(search);
    m_path = folder;
    return findNext(name, kind);
}

bool IDir::findNext(TWString& name, int& kind)
{
    Platform::FolderSearch::Entry entry;
    // Closing at the end makes further calls return false too, with name and kind left as they
    // were.
    if (!m_search || !m_search->next(entry)) {
        closeFind();
        return false;
    }
    name = entry.name;
    kind = entry.isFolder ? KindFolder : KindFile;
    m_lastWasLink = entry.isLink;
    return true;
}

void IDir::closeFind()
{
    m_search.reset();
    m_path.clear();
    m_lastWasLink = false;
}

} // namespace TW
