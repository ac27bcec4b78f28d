#pragma once
// Folder operations. The static routines work on paths; an IDir value holds one folder
// search at a time (findFirst, findNext, closeFind).
#include "foundation/TWString.h"

#include <memory>
#include <vector>

namespace TW {

namespace Platform {
class FolderSearch;
}

class IDir {
public:
    // Kinds reported by a search.
    static constexpr int KindFile = 1;
    static constexpr int KindFolder = 2;

    IDir();
    ~IDir();
    IDir(const IDir&) = delete;
    IDir& operator=(const IDir&) = delete;
    IDir(IDir&&) noexcept;
    IDir& operator=(IDir&&) noexcept;

    static bool exists(const TWString& path);
    // One folder; its parent must exist.
    [[nodiscard]] static bool create(const TWString& path);
    // One empty folder.
    static bool remove(const TWString& path);
    // The folder and every missing folder above it; true for "", "." and a drive.
    [[nodiscard]] static bool makePath(const TWString& path);
    [[nodiscard]] static bool currentDirectory(TWString& path);
    [[nodiscard]] static bool setCurrentDirectory(const TWString& path);
    // The current folder in front of a relative path; no "." or ".." is resolved.
    // A relative path on another drive throws IException code 1; "" when the current
    // folder is gone.
    static TWString absolutePath(const TWString& path);
    // Appends the full paths of the sub-folders; depth 0 lists one level, a negative
    // depth every level. Symbolic links to folders are listed but not entered.
    static void listDirectories(const TWString& folder, std::vector<TWString>& out, int depth = 0,
                                const TWString& pattern = "*.*");
    // Appends the full paths of the entries matching the pattern that are not folders,
    // in the folder and its sub-folders down to depth levels.
    static void listFiles(const TWString& folder, const TWString& pattern, std::vector<TWString>& out, int depth = 0);
    static bool dotEntry(const TWString& name);

    // pattern: a folder, a separator and a wildcard name ("data\*.irt").
    bool findFirst(const TWString& pattern, TWString& name, int& kind);
    // False, and the search closed, when there are no more entries.
    bool findNext(TWString& name, int& kind);
    void closeFind();
    // The last entry found is a symbolic link.
    bool lastWasLink() const { return m_lastWasLink; }

private:
    std::unique_ptr<Platform::FolderSearch> m_search;
    TWString m_path;
    bool m_lastWasLink = false;
};

} // namespace TW
