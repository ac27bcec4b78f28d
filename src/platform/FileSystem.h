#pragma once
// The file system as the program sees it: paths in the program's form ('\' or '/'
// between components, an optional drive such as "C:" in front) are turned into native
// paths here and nowhere else. A component that is missing under its exact spelling is
// looked up case-insensitively, as on the file system the program was written for.
//
// Every call reports failure by its result and leaves the cause in errno.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace TW::Platform {

// Longest native path the system accepts; longer paths fail without a lookup.
constexpr std::size_t kMaxPathLength = 4096;

// The native spelling without any lookup: separators become '/', a leading drive
// ("C:") is dropped, so "C:\x" names "/x" and "C:x" names "x" in the current folder.
std::string nativeSpelling(std::string_view path);
// The native path of an existing entry, or of the entry a create would make: every
// component missing under its exact spelling is replaced by a case-insensitive match
// (the smallest in byte order when several differ only by case); components after the
// first one with no match at all are kept as given.
std::string nativePath(std::string_view path);

// Equal under the file system's case rule (simple Unicode upper-casing of UTF-8 text).
bool namesEqualNoCase(std::string_view a, std::string_view b);
// The form names are compared in: code points of UTF-8 text upper-cased; a byte that
// is not part of valid UTF-8 becomes a code point of its own that no valid character
// maps to.
std::u32string foldName(std::string_view s);
// Wildcard match as folder searches do it: '*' any run, '?' one character, case
// ignored; "*.*" matches every name, a pattern ending in ".*" also matches the name
// without a dot, and one ending in "." matches names without an extension.
bool matchesPattern(std::string_view pattern, std::string_view name);

struct FileStatus {
    bool isFolder = false;
    std::int64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970-01-01 UTC
};
// Follows symbolic links.
bool fileStatus(std::string_view path, FileStatus& out);
constexpr int kAccessExists = 0;
constexpr int kAccessWrite = 2;
constexpr int kAccessRead = 4;
// how: kAccessExists, or kAccessRead and kAccessWrite combined.
bool accessible(std::string_view path, int how);
// accessible(path, kAccessExists), answered from the kept listing of the entry's folder
// while the folder is unchanged: a name that is not there then costs one look at the
// folder.
bool entryExists(std::string_view path);

// Creation for openFile: the four dispositions of the handle-based files.
enum class Creation { New, Always, Existing, OpenAlways };
// A descriptor, or -1. Folders are refused (EISDIR). Never inherited by children.
// length, when given, receives the file's length as opened.
int openFile(std::string_view path, bool read, bool write, Creation creation, std::int64_t* length = nullptr);
// fopen with the given mode text; folders are refused (EISDIR).
std::FILE* openStream(std::string_view path, const char* mode);
// An existing regular file opened for reading. Anything else is refused at once, with
// errno EISDIR for a folder and EINVAL for a FIFO, a device or a socket (a FIFO is
// never waited on): -1 or null.
int openRegularFile(std::string_view path);
std::FILE* openRegularStream(std::string_view path);
// Keeps a descriptor opened with O_NONBLOCK when it is a regular file, blocking from now
// on; anything else is closed at once, -1 with errno as openRegularFile sets it. status,
// when given, receives what fstat saw.
int keepRegularFile(int fd, struct ::stat* status = nullptr);

// Descriptor operations. Reads and writes go on until the count is done, the end of
// the file is reached or an error occurs, and give the bytes transferred.
std::size_t readHandle(int fd, void* buffer, std::size_t count);
// At the offset, leaving the descriptor's position alone.
std::size_t readHandleAt(int fd, void* buffer, std::size_t count, std::int64_t offset);
std::size_t writeHandle(int fd, const void* buffer, std::size_t count);
// whence as lseek; the new position or -1.
std::int64_t seekHandle(int fd, std::int64_t offset, int whence);
bool flushHandle(int fd);
// Cuts or extends the file at the current position.
[[nodiscard]] bool setHandleEnd(int fd);
bool closeHandle(int fd);
bool handleIsValid(int fd);
[[nodiscard]] bool truncateStream(std::FILE* stream, std::int64_t size);

[[nodiscard]] bool makeFolder(std::string_view path);
[[nodiscard]] bool removeFolder(std::string_view path);
[[nodiscard]] bool removeFile(std::string_view path);
// Fails with EEXIST when the target exists, unless it is the source itself under
// another spelling (a change of case).
[[nodiscard]] bool renameEntry(std::string_view from, std::string_view to);
// One atomic rename that replaces an existing target: at every moment the target
// names either the old file or the new one.
[[nodiscard]] bool replaceEntry(std::string_view from, std::string_view to);
// Copies the bytes and the modification time. A new copy has the source's permission
// bits less the umask, as the folder's default access list gives them; a target
// written over keeps its own. Never truncates the source: a target that is the source
// fails with EBUSY.
[[nodiscard]] bool copyFile(std::string_view from, std::string_view to, bool failIfExists);
[[nodiscard]] bool hardLink(std::string_view existing, std::string_view link);
// A relative target is looked up from the link's folder and stored relative.
[[nodiscard]] bool symbolicLink(std::string_view link, std::string_view target);
bool currentFolder(std::string& out);
[[nodiscard]] bool setCurrentFolder(std::string_view path);

int lastErrorCode();
// The system's text for an error code.
std::string errorText(int code);

// A user's name; "uid N" when the system knows none.
std::string userName(long uid);
// The user's name and home folder from the password database; false when it has no entry.
bool userEntry(long uid, std::string* name, std::string* home);
// The owner and permission bits of an entry itself (a link is not followed), as
// "owner NAME, mode 0600"; "" when it cannot be examined.
std::string ownerAndMode(std::string_view path);

// One search of a folder: the entries that match a pattern, in case-insensitive name
// order, "." and ".." included.
class FolderSearch {
public:
    struct Entry {
        std::string name;
        bool isFolder = false; // after following a symbolic link
        bool isLink = false;
    };
    // False (ENOENT) when the folder cannot be read or nothing matches.
    bool open(std::string_view folder, std::string_view pattern);
    bool next(Entry& out);

private:
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

} // namespace TW::Platform
