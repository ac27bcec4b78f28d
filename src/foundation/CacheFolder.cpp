/*
 * Marks a cache folder with a format version and clears it when asked. cacheFolderCurrent reads
 * the number in the version file; resetCacheFolder lists the contents, deletes them, and writes
 * the new number last.
 */
#include "foundation/CacheFolder.h"

#include "foundation/FileStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace TW {

bool cacheFolderCurrent(const TWString& folder, std::uint32_t version, std::uint32_t& found)
{
    found = 0;
    const TWString versionPath = folder + "/version";
    if (!IFile::access(versionPath, 4))
        return false;
    try {
        FileStorage file(versionPath, false);
        found = file.readCompactUInt();
    } catch (const IException&) {
        found = 0;
        return false;
    }
    return found == version;
}

bool resetCacheFolder(const TWString& folder, std::uint32_t version)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    // The tree is listed before anything is deleted, so the deletions do not disturb the iterator.
    // A missing folder sets error and the loop is skipped.
    for (fs::recursive_directory_iterator it(fs::path(folder.std()), error), end; !error && it != end;
         it.increment(error)) {
        // symlink_status does not follow links, so a link to a folder counts as a file here.
        if (fs::is_directory(it->symlink_status(error)))
            folders.push_back(it->path());
        else
            files.push_back(it->path());
    }
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        fs::remove(*it, error);
    // Deepest first: a folder goes once it is empty.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        fs::remove(*it, error);
    if (!IDir::exists(folder))
        static_cast<void>(IDir::makePath(folder));
    try {
        FileStorage file(folder + "/version", true);
        file.writeCompactUInt(version);
    } catch (const IException&) {
        return false;
    }
    return true;
}

} // namespace TW
