#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <time.h>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace TW::Platform {

static_assert(kAccessExists == F_OK && kAccessWrite == W_OK && kAccessRead == R_OK);

namespace {

// Keeps errno as it was on entry (lookups must not hide the cause of a failure).
struct ErrnoGuard {
    int saved = errno;
    ~ErrnoGuard() { errno = saved; }
};

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

locale_t utf8Locale()
{
    // Independent of the process locale; freed by the system at exit.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool globMatch(std::u32string_view p, std::u32string_view n)
{
    std::size_t pi = 0, ni = 0, star = std::u32string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u32string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

// The path without a leading drive ("C:").
std::string_view withoutDrive(std::string_view path)
{
    if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':')
        path.remove_prefix(2);
    return path;
}

// A native spelling made on the stack, for the calls on the hot paths.
struct SpelledPath {
    char text[kMaxPathLength + 1];
    std::size_t size = 0;

    // False for a path too long or holding a NUL: such paths go the looked-up way.
    bool spell(std::string_view path)
    {
        path = withoutDrive(path);
        if (path.size() > kMaxPathLength || path.find('\0') != std::string_view::npos)
            return false;
        std::replace_copy(path.begin(), path.end(), text, '\\', '/');
        text[path.size()] = '\0';
        size = path.size();
        return true;
    }
    std::string_view view() const { return {text, size}; }
};

bool isAbsolute(std::string_view native)
{
    return !native.empty() && native.front() == '/';
}

// Code points of the name upper-cased; out holds at least one per byte.
std::size_t foldInto(std::string_view s, char32_t* out);

// Hashes for maps looked up by views of their keys, without making a key.
template <class Char>
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::basic_string_view<Char> s) const
    {
        return std::hash<std::basic_string_view<Char>>{}(s);
    }
};

// A folder's names by folded name (the least spelling of each), as listed when the
// folder had that identity and modification time.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    std::unordered_map<std::u32string, std::string, ViewHash<char32_t>, std::equal_to<>> byFolded;
};

std::string listedMatch(const FolderListing& listing, std::string_view wanted)
{
    // Most names fit the buffer on the stack.
    char32_t buffer[256];
    std::u32string longer;
    std::u32string_view folded;
    if (wanted.size() <= std::size(buffer)) {
        folded = std::u32string_view(buffer, foldInto(wanted, buffer));
    } else {
        longer = foldName(wanted);
        folded = longer;
    }
    const auto it = listing.byFolded.find(folded);
    return it == listing.byFolded.end() ? std::string() : it->second;
}

// The name in the folder that equals the wanted one but for case. Listings are kept
// per folder and used again while the folder's modification time stands, so that
// opening many files of one folder does not list it each time. A listing is kept only
// when the folder last changed well before it was made: a change within the same tick
// of the file system's clock would not show in the time.
std::mutex& listingsLock()
{
    static std::mutex lock;
    return lock;
}

using KeptListings = std::unordered_map<std::string, FolderListing, ViewHash<char>, std::equal_to<>>;

KeptListings& keptListings()
{
    static KeptListings listings;
    return listings;
}

// The kept listing of the folder when it still stands: true with the match (empty when
// the folder holds no such name); false when there is none to go by. st: the folder's.
bool keptMatch(std::string_view folder, const struct stat& st, std::string_view wanted, std::string& match)
{
    const auto sameTime = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    std::lock_guard<std::mutex> guard(listingsLock());
    const auto& listings = keptListings();
    const auto it = listings.find(folder);
    if (it == listings.end() || it->second.device != st.st_dev || it->second.inode != st.st_ino ||
        !sameTime(it->second.modified, st.st_mtim))
        return false;
    match = listedMatch(it->second, wanted);
    return true;
}

bool findNoCase(const std::string& folder, std::string_view wanted, std::string& match)
{
    constexpr long kSettledNanoseconds = 100'000'000;
    constexpr std::size_t kMaxListings = 256;

    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (keptMatch(folder, st, wanted, match))
        return !match.empty();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    FolderListing listing{st.st_dev, st.st_ino, st.st_mtim, {}};
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        auto [entry, added] = listing.byFolded.try_emplace(foldName(name), name);
        if (!added && name < entry->second)
            entry->second.assign(name);
    }
    ::closedir(dir);
    match = listedMatch(listing, wanted);
    const std::int64_t age = (std::int64_t(now.tv_sec) - std::int64_t(st.st_mtim.tv_sec)) * 1'000'000'000 +
        (now.tv_nsec - st.st_mtim.tv_nsec);
    if (age > kSettledNanoseconds) {
        std::lock_guard<std::mutex> guard(listingsLock());
        auto& listings = keptListings();
        if (listings.size() >= kMaxListings)
            listings.clear();
        listings[folder] = std::move(listing);
    }
    return !match.empty();
}

// Whether lookUp may resolve only the last component once the rest exists as spelled:
// no empty, "." or ".." component and no trailing separator, so that the spelling walked
// component by component would come out the same.
bool plainComponents(std::string_view native)
{
    if (native.empty() || native.back() == '/' || native.find("//") != std::string_view::npos)
        return false;
    std::size_t pos = native.front() == '/' ? 1 : 0;
    while (pos <= native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string_view::npos)
            end = native.size();
        const std::string_view comp = native.substr(pos, end - pos);
        if (comp == "." || comp == "..")
            return false;
        pos = end + 1;
    }
    return true;
}

// Looks a native spelling up component by component. Relative paths are looked up
// from base (empty: the current folder) and stay relative.
std::string lookUp(const std::string& native, const std::string& base)
{
    // A NUL would cut the name short at the system call: such a path names nothing.
    if (native.find('\0') != std::string::npos)
        return std::string();
    if (native.empty() || native.size() > kMaxPathLength)
        return native;
    ErrnoGuard keepErrno;
    auto onDisk = [&](const std::string& p) {
        if (isAbsolute(p) || base.empty())
            return p.empty() ? std::string(".") : p;
        return p.empty() ? base : base + "/" + p;
    };
    struct stat st;
    if (::lstat(onDisk(native).c_str(), &st) == 0)
        return native;
    const int missing = errno;
    // Most misses are of the last component alone (a file not there, or spelled in
    // another case) in a folder spelled right.
    const std::size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && plainComponents(native)) {
        const std::string parent = native.substr(0, slash);
        if (::lstat(onDisk(parent).c_str(), &st) == 0) {
            const std::string_view comp(native.data() + slash + 1, native.size() - slash - 1);
            std::string match;
            if (missing == ENOENT && findNoCase(onDisk(parent), comp, match))
                return parent + "/" + match;
            return native;
        }
    }

    std::string out = isAbsolute(native) ? "/" : "";
    bool resolving = true;
    std::size_t pos = 0;
    while (pos < native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        const std::string_view comp(native.data() + pos, end - pos);
        pos = end + 1;
        if (comp.empty())
            continue;
        const std::size_t folderLength = out.size();
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += comp;
        if (!resolving || comp == "." || comp == "..")
            continue;
        if (::lstat(onDisk(out).c_str(), &st) == 0)
            continue;
        std::string match;
        if (errno == ENOENT && findNoCase(onDisk(out.substr(0, folderLength)), comp, match)) {
            out.replace(out.size() - comp.size(), comp.size(), match);
        } else {
            resolving = false;
        }
    }
    if (native.back() == '/' && out.back() != '/')
        out += '/';
    return out;
}

std::string parentOf(const std::string& native)
{
    const std::size_t slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::u32string foldName(std::string_view s)
{
    // Never more code points than bytes.
    std::u32string out(s.size(), U'\0');
    out.resize(foldInto(s, out.data()));
    return out;
}

namespace {

std::size_t foldInto(std::string_view s, char32_t* out)
{
    std::size_t n = 0;
    const locale_t loc = utf8Locale();
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            len = 4;
        }
        bool valid = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (valid &&
            ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
             (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out[n++] = 0x110000 + b;
            ++i;
            continue;
        }
        if (cp < 0x80)
            cp = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
        else if (loc)
            cp = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), loc));
        out[n++] = cp;
        i += len;
    }
    return n;
}

} // namespace

std::string nativeSpelling(std::string_view path)
{
    std::string out(withoutDrive(path));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string nativePath(std::string_view path)
{
    return lookUp(nativeSpelling(path), std::string());
}

bool namesEqualNoCase(std::string_view a, std::string_view b)
{
    // Plain ASCII on both sides, nearly always, compares without folding copies.
    // One side alone in ASCII is not enough: some other letters fold to ASCII ones.
    bool ascii = a.size() == b.size();
    for (std::size_t i = 0; ascii && i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x | y) >= 0x80)
            ascii = false;
        else if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z'))
            return false;
    }
    if (ascii)
        return true;
    return foldName(a) == foldName(b);
}

bool matchesPattern(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*" || pattern == "*")
        return true;
    const std::u32string p = foldName(pattern);
    const std::u32string n = foldName(name);
    if (globMatch(p, n))
        return true;
    const bool hasDot = name.find('.') != std::string_view::npos;
    if (!hasDot && p.size() >= 2 && p.compare(p.size() - 2, 2, U".*") == 0)
        return globMatch(std::u32string_view(p).substr(0, p.size() - 2), n);
    if (!hasDot && p.size() >= 2 && p.back() == U'.')
        return globMatch(std::u32string_view(p).substr(0, p.size() - 1), n);
    return false;
}

bool fileStatus(std::string_view path, FileStatus& out)
{
    struct stat st;
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return false;
    out.isFolder = S_ISDIR(st.st_mode);
    out.size = st.st_size;
    out.modified = st.st_mtime;
    return true;
}

bool accessible(std::string_view path, int how)
{
    return ::access(nativePath(path).c_str(), how) == 0;
}

bool entryExists(std::string_view path)
{
    SpelledPath native;
    const std::size_t slash = native.spell(path) ? native.view().find_last_of('/') : std::string_view::npos;
    if (slash != std::string_view::npos && slash > 0 && plainComponents(native.view())) {
        const std::string_view parent = native.view().substr(0, slash);
        const std::string_view name = native.view().substr(slash + 1);
        native.text[slash] = '\0'; // the folder alone
        struct stat st;
        std::string match;
        if (::stat(native.text, &st) == 0 && S_ISDIR(st.st_mode) && keptMatch(parent, st, name, match)) {
            if (!match.empty())
                return ::access((std::string(parent) + "/" + match).c_str(), F_OK) == 0;
            errno = ENOENT;
            return false;
        }
    }
    return accessible(path, kAccessExists);
}

int openFile(std::string_view path, bool read, bool write, Creation creation, std::int64_t* length)
{
    int flags = O_CLOEXEC;
    flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
    switch (creation) {
    case Creation::New:
        flags |= O_CREAT | O_EXCL;
        break;
    case Creation::Always:
        flags |= O_CREAT | O_TRUNC;
        break;
    case Creation::Existing:
        break;
    case Creation::OpenAlways:
        flags |= O_CREAT;
        break;
    }
    // An existing file is tried under its own spelling first: when that opens, the
    // lookup would have kept the spelling as well.
    int fd = -1;
    if (creation == Creation::Existing) {
        SpelledPath spelled;
        if (spelled.spell(path))
            fd = ::open(spelled.text, flags, 0666);
    }
    if (fd < 0)
        fd = ::open(nativePath(path).c_str(), flags, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    if (length)
        *length = known ? static_cast<std::int64_t>(st.st_size) : -1;
    return fd;
}

int openRegularFile(std::string_view path)
{
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? -1 : keepRegularFile(fd);
}

int keepRegularFile(int fd, struct ::stat* status)
{
    struct stat st;
    int refusal = 0;
    if (::fstat(fd, &st) != 0)
        refusal = errno;
    else if (S_ISDIR(st.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(st.st_mode))
        refusal = EINVAL;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        refusal = errno;
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    if (status)
        *status = st;
    return fd;
}

std::FILE* openRegularStream(std::string_view path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

std::FILE* openStream(std::string_view path, const char* mode)
{
    std::FILE* f = std::fopen(nativePath(path).c_str(), mode);
    if (!f)
        return nullptr;
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

namespace {

// Repeats a read or write until the count is done, the end is reached or it fails.
template <class Byte, class Call>
std::size_t transferAll(Byte* bytes, std::size_t count, Call call)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = call(bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

std::size_t readHandle(int fd, void* buffer, std::size_t count)
{
    return transferAll(static_cast<char*>(buffer), count, [fd](char* at, std::size_t n) { return ::read(fd, at, n); });
}

std::size_t readHandleAt(int fd, void* buffer, std::size_t count, std::int64_t offset)
{
    if (offset < 0)
        return 0;
    char* const start = static_cast<char*>(buffer);
    return transferAll(start, count, [fd, start, offset](char* at, std::size_t n) {
        return ::pread(fd, at, n, static_cast<off_t>(offset + (at - start)));
    });
}

std::size_t writeHandle(int fd, const void* buffer, std::size_t count)
{
    return transferAll(static_cast<const char*>(buffer), count,
                       [fd](const char* at, std::size_t n) { return ::write(fd, at, n); });
}

std::int64_t seekHandle(int fd, std::int64_t offset, int whence)
{
    const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

bool flushHandle(int fd)
{
    return ::fsync(fd) == 0;
}

bool setHandleEnd(int fd)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(fd, at) == 0;
}

bool closeHandle(int fd)
{
    return ::close(fd) == 0;
}

bool handleIsValid(int fd)
{
    ErrnoGuard keepErrno;
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

bool truncateStream(std::FILE* stream, std::int64_t size)
{
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

bool makeFolder(std::string_view path)
{
    return ::mkdir(nativePath(path).c_str(), 0777) == 0;
}

bool removeFolder(std::string_view path)
{
    return ::rmdir(nativePath(path).c_str()) == 0;
}

bool removeFile(std::string_view path)
{
    return ::unlink(nativePath(path).c_str()) == 0;
}

bool renameEntry(std::string_view from, std::string_view to)
{
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    struct stat s, t;
    if (::lstat(source.c_str(), &s) != 0)
        return false;
    if (::lstat(target.c_str(), &t) == 0) {
        if (!sameFile(s, t)) {
            errno = EEXIST;
            return false;
        }
        // The same entry under another spelling: take the new spelling of the name.
        const std::string spelled = nativeSpelling(to);
        const std::size_t slash = spelled.find_last_of('/');
        std::string renamed = slash == std::string::npos ? spelled : parentOf(target) + spelled.substr(slash);
        if (renamed == source)
            return true;
        return ::rename(source.c_str(), renamed.c_str()) == 0;
    }
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: test, then rename.
    if (::lstat(target.c_str(), &t) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool replaceEntry(std::string_view from, std::string_view to)
{
    return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

bool copyFile(std::string_view from, std::string_view to, bool failIfExists)
{
    const int in = ::open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat s;
    const bool examined = ::fstat(in, &s) == 0;
    if (!examined || S_ISDIR(s.st_mode)) {
        const int err = examined ? EISDIR : errno;
        ::close(in);
        errno = err;
        return false;
    }
    const std::string target = nativePath(to);
    struct stat t;
    const bool existed = ::stat(target.c_str(), &t) == 0;
    int err = 0;
    if (existed && failIfExists)
        err = EEXIST;
    else if (existed && sameFile(s, t))
        err = EBUSY;
    else if (existed && S_ISDIR(t.st_mode))
        err = EISDIR;
    if (err) {
        ::close(in);
        errno = err;
        return false;
    }
    // A new copy takes the source's permission bits as the umask and the folder's rules
    // leave them (never more open); a file written over keeps its own.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0),
                           s.st_mode & 0777);
    if (out < 0) {
        err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (writeHandle(out, buffer.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        const struct timespec times[2] = {{0, UTIME_NOW}, s.st_mtim};
        ok = ::futimens(out, times) == 0;
    }
    err = errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    if (!ok) {
        // A partial copy is worth nothing: do not leave it behind as if it were the file.
        if (!existed)
            ::unlink(target.c_str());
        errno = err;
    }
    return ok;
}

bool hardLink(std::string_view existing, std::string_view link)
{
    return ::link(nativePath(existing).c_str(), nativePath(link).c_str()) == 0;
}

bool symbolicLink(std::string_view link, std::string_view target)
{
    const std::string linkPath = nativePath(link);
    const std::string spelled = nativeSpelling(target);
    const std::string stored = isAbsolute(spelled) ? lookUp(spelled, std::string()) : lookUp(spelled, parentOf(linkPath));
    return ::symlink(stored.c_str(), linkPath.c_str()) == 0;
}

bool currentFolder(std::string& out)
{
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return false;
    out.assign(cwd);
    std::free(cwd);
    return true;
}

bool setCurrentFolder(std::string_view path)
{
    return ::chdir(nativePath(path).c_str()) == 0;
}

int lastErrorCode()
{
    return errno;
}

std::string errorText(int code)
{
    char buffer[512];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

bool userEntry(long uid, std::string* name, std::string* home)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The entry may need more room than the system suggests; stop growing at 1 MiB.
    while (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return false;
    if (name)
        *name = found->pw_name ? found->pw_name : "";
    if (home)
        *home = found->pw_dir ? found->pw_dir : "";
    return true;
}

std::string userName(long uid)
{
    std::string name;
    return userEntry(uid, &name, nullptr) && !name.empty() ? name : "uid " + std::to_string(uid);
}

std::string ownerAndMode(std::string_view path)
{
    struct stat st{};
    if (::lstat(nativePath(path).c_str(), &st) != 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + userName(static_cast<long>(st.st_uid)) + ", mode " + mode;
}

bool FolderSearch::open(std::string_view folder, std::string_view pattern)
{
    m_entries.clear();
    m_next = 0;
    std::string native = nativePath(folder);
    if (native.empty())
        native = ".";
    DIR* dir = ::opendir(native.c_str());
    if (!dir)
        return false;
    const int dirFd = ::dirfd(dir);
    std::vector<std::pair<std::u32string, Entry>> found;
    while (const dirent* e = ::readdir(dir)) {
        if (!matchesPattern(pattern, e->d_name))
            continue;
        Entry entry;
        entry.name = e->d_name;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isLink = S_ISLNK(st.st_mode);
            if (entry.isLink)
                entry.isFolder = ::fstatat(dirFd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            else
                entry.isFolder = S_ISDIR(st.st_mode);
        }
        found.emplace_back(foldName(entry.name), std::move(entry));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    for (auto& f : found)
        m_entries.push_back(std::move(f.second));
    if (m_entries.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

bool FolderSearch::next(Entry& out)
{
    if (m_next >= m_entries.size())
        return false;
    out = std::move(m_entries[m_next++]);
    return true;
}

} // namespace TW::Platform
