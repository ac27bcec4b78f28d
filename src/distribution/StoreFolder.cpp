/*
 * Turns a plain folder into a store, either by copying its files into a writable LocalStore in
 * pieces or by serving them in place through FolderStore. For the latter, scan() has to run first:
 * it opens the folder and records each file's name, size and time, and open() and files() answer
 * only from that record. open() then reaches the file beneath the held folder, compares its stamp
 * with the recorded one and settles its revision before handing out a handle that owns the
 * descriptor.
 */
#include "distribution/StoreFolder.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace TW {

namespace {

// 1 MiB per write, which fits the signed 32-bit count of FileSeekWrite. A file of 2.5 MiB goes out
// in three pieces, at offsets 0, 1 MiB and 2 MiB, the last one half as long.
constexpr std::uint32_t kStoreFolderPiece = 1u << 20;

// The store's name of a file below the folder: relative, '\' between folders.
std::string storeName(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

std::string storeNameOf(const std::filesystem::path& path, const std::string& dir)
{
    return storeName(std::filesystem::relative(path, dir).generic_string());
}

// One file of a folder store, read where it lies.
class FolderFileHandle : public AssetFileHandle {
public:
    // Takes over the descriptor, which the destructor closes. The whole size is reported as
    // written at once, because the file is already complete on disk.
    FolderFileHandle(int fd, std::uint32_t size, std::uint32_t version) : AssetFileHandle(version, size), m_fd(fd)
    {
        setBytesWritten(size);
    }
    ~FolderFileHandle() override { Platform::closeHandle(m_fd); }
    FolderFileHandle(const FolderFileHandle&) = delete;
    FolderFileHandle& operator=(const FolderFileHandle&) = delete;
    std::int32_t FileSeekWrite(const void*, std::int32_t, std::uint32_t) override { return 0; }
    // The revision word a file with a known signature carries, else 0.
    std::uint32_t embeddedRevision()
    {
        // Bytes 8 to 11, high byte first: 00 00 01 02 gives 258. The minimum of 12 bytes makes
        // sure the word lies wholly inside the file.
        unsigned char word[4];
        if (bytesWritten() < 12 || !AssetStore::hasKnownSignature(*this) || read(word, 4, 8) != 4)
            return 0;
        return std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 | std::uint32_t{word[2]} << 8 | word[3];
    }
    void useRevision(std::uint32_t revision) { setRevision(revision); }

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override
    {
        // Checked before the cast to size_t, which would turn a negative count into a huge one.
        if (count <= 0)
            return 0;
        return static_cast<std::int32_t>(
            Platform::readHandleAt(m_fd, destination, static_cast<std::size_t>(count), offset));
    }

private:
    // Read at offsets only (pread), so readers on several threads need no lock.
    const int m_fd;
};

} // namespace

bool putFolderIntoStore(LocalStore& store, const std::string& dir, std::int32_t version,
                        std::vector<std::string>& failed, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    std::string buffer;
    // The error code makes a failing step end the loop instead of throwing; it is looked at after
    // the loop, and files stored by then stay in the store.
    for (fs::recursive_directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file())
            continue;
        const std::string name = storeNameOf(it->path(), dir);
        std::ifstream in(it->path(), std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const FileRef ref(name, version, static_cast<std::int32_t>(buffer.size()));
        CountedPointer<AssetFileHandle> handle = store.create(ref);
        bool written = handle && !in.bad();
        for (std::uint32_t at = 0; written && at < buffer.size(); at += kStoreFolderPiece) {
            const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(buffer.size() - at, kStoreFolderPiece));
            // A short write ends the loop and sends the name to failed. done() is reached only
            // when each piece was taken in full.
            written = handle->FileSeekWrite(buffer.data() + at, piece, at) == piece;
        }
        if (written) {
            handle->MarkEOF();
            store.done(ref);
        } else {
            failed.push_back(name);
        }
    }
    if (code) {
        error = code.message();
        return false;
    }
    return true;
}

FolderStore::FolderStore(std::string dir, std::int32_t version) : m_dir(std::move(dir)), m_version(version) { }

FolderStore::~FolderStore()
{
    if (m_root >= 0)
        Platform::closeHandle(m_root);
}

bool FolderStore::scan(std::vector<std::string>& skipped, std::string& error)
{
    namespace fs = std::filesystem;
    // A repeated scan starts afresh, so the earlier listing and the earlier folder descriptor are
    // dropped first.
    m_files.clear();
    if (m_root >= 0)
        Platform::closeHandle(m_root);
    // Held from here on: what is served lies beneath this folder, whatever its path
    // names later.
    m_root = Platform::openFolder(m_dir);
    if (m_root < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::error_code code;
    // Links are neither followed into folders nor listed: only the folder's own files.
    for (fs::recursive_directory_iterator it(m_dir, code), end; !code && it != end; it.increment(code)) {
        std::error_code statCode;
        // symlink_status() looks at the link itself, so a link to a regular file does not pass. A
        // file whose status cannot be read is passed over as well.
        if (!fs::is_regular_file(it->symlink_status(statCode)))
            continue;
        const std::string relative = fs::relative(it->path(), m_dir).generic_string();
        Platform::FileStamp stamp;
        // Stamped through the held folder, the same way open() will reach the file, and not
        // through the path. A file that cannot be stamped is left out.
        if (!Platform::stampBeneath(m_root, relative, stamp))
            continue;
        // open() later narrows the size to 32 bits. This limit, together with the stamp check
        // there, keeps that cast from losing anything; the largest size accepted is 4294967294
        // bytes.
        if (stamp.size > std::numeric_limits<std::uint32_t>::max() - 1)
            skipped.push_back(storeName(relative));
        else
            m_files.emplace(TWString(storeName(relative)), Scanned{relative, stamp});
    }
    if (code) {
        error = code.message();
        return false;
    }
    return true;
}

CountedPointer<AssetFileHandle> FolderStore::open(const FileRef& ref, OpenMode)
{
    const auto found = m_files.find(ref.name);
    if (found == m_files.end() || m_root < 0)
        return nullptr;
    const Scanned& scanned = found->second;
    Platform::FileStamp stamp;
    const int fd = Platform::openRegularBeneath(m_root, scanned.relative, &stamp);
    // Each line below is written again for each request of the name.
    if (fd < 0) {
        // Copied at once, because the calls made while logging may change errno.
        const int error = errno;
        TW_LOG_LIMITED_AS(error, LogLevel::Warning, "Download", "FolderStore", "open",
                          "Cannot read " << scanned.relative << " beneath " << m_dir << ": "
                                         << (error == ELOOP ? "a link on its way" : std::strerror(error)));
        return nullptr;
    }
    // Another size or time is another version of the file: its pages must not follow
    // those of the version the folder was read with.
    if (!(stamp == scanned.stamp)) {
        // No handle owns the descriptor yet, so it is closed by hand; once the handle below
        // exists, its destructor does that.
        Platform::closeHandle(fd);
        TW_LOG_LIMITED(LogLevel::Warning, "Download", "FolderStore", "open",
                       "Refusing " << scanned.relative << " beneath " << m_dir
                                   << ": changed since the folder was read");
        return nullptr;
    }
    auto handle = makeCounted<FolderFileHandle>(fd, static_cast<std::uint32_t>(stamp.size),
                                                static_cast<std::uint32_t>(m_version));
    if (const std::uint32_t embedded = handle->embeddedRevision(); embedded != 0)
        handle->useRevision(embedded);
    // With store version 3, a request for version 200 is refused for a file without an embedded
    // revision, but served for one that carries 258. On refusal the handle goes out of scope and
    // closes the file.
    if (handle->revision() < static_cast<std::uint32_t>(ref.version))
        return nullptr;
    return CountedPointer<AssetFileHandle>(std::move(handle));
}

// Lists direct children only and appends to out without emptying it. For "maps" the prefix is
// "maps\", so maps\a.txt gives a.txt, while maps\old\b.txt and maps2\c.txt are passed over. An
// empty folder name lists the top level.
bool FolderStore::files(const TWString& folder, std::vector<TWString>& out)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '\\')
        prefix += '\\';
    bool any = false;
    for (const auto& [name, scanned] : m_files) {
        const std::string_view whole = name.view();
        if (whole.size() <= prefix.size() || whole.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = whole.substr(prefix.size());
        if (rest.find('\\') != std::string_view::npos)
            continue;
        out.emplace_back(std::string(rest));
        any = true;
    }
    return any;
}

} // namespace TW
