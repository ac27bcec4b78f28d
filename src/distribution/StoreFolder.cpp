#include "distribution/StoreFolder.h"

#include "assets/AssetStore.h"
#include "foundation/AFile.h"
#include "foundation/AppLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace TW {

namespace {

constexpr std::uint32_t kStoreFolderPiece = 1u << 20;

// The store's name of a file below the folder: relative, '\' between folders.
std::string storeNameOf(const std::filesystem::path& path, const std::string& dir)
{
    std::string name = std::filesystem::relative(path, dir).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// One file of a folder store, read where it lies.
class FolderFileHandle : public AssetFileHandle {
public:
    FolderFileHandle(std::unique_ptr<Win32File> file, std::uint32_t size, std::uint32_t version)
        : AssetFileHandle(version, size), m_file(std::move(file))
    {
        setBytesWritten(size);
    }
    std::int32_t FileSeekWrite(const void*, std::int32_t, std::uint32_t) override { return 0; }
    // The revision word a file with a known signature carries, else 0.
    std::uint32_t embeddedRevision()
    {
        unsigned char word[4];
        if (bytesWritten() < 12 || !AssetStore::hasKnownSignature(*this) || read(word, 4, 8) != 4)
            return 0;
        return std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 | std::uint32_t{word[2]} << 8 | word[3];
    }
    void useRevision(std::uint32_t revision) { setRevision(revision); }

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override
    {
        if (count <= 0)
            return 0;
        return static_cast<std::int32_t>(m_file->readAt(destination, static_cast<std::size_t>(count), offset));
    }

private:
    // Read at offsets only (pread), so readers on several threads need no lock.
    std::unique_ptr<Win32File> m_file;
};

} // namespace

bool putFolderIntoStore(LocalStore& store, const std::string& dir, std::int32_t version,
                        std::vector<std::string>& failed, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    std::string buffer;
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

bool FolderStore::scan(std::vector<std::string>& skipped, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    m_files.clear();
    for (fs::recursive_directory_iterator it(m_dir, code), end; !code && it != end; it.increment(code)) {
        std::error_code statCode;
        if (!it->is_regular_file(statCode))
            continue;
        const std::string name = storeNameOf(it->path(), m_dir);
        if (it->file_size(statCode) > std::numeric_limits<std::uint32_t>::max() - 1 || statCode)
            skipped.push_back(name);
        else
            m_files.emplace(TWString(name), it->path().string());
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
    if (found == m_files.end())
        return nullptr;
    auto file = std::make_unique<Win32File>();
    if (!file->openRegular(TWString(found->second)) || !file->seek(0, SeekOrigin::End)) {
        TW_LOG(LogLevel::Warning, "Download", "FolderStore", "open", "Cannot read " << found->second);
        return nullptr;
    }
    const std::int64_t size = file->tell();
    if (size < 0 || size >= std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    auto handle = makeCounted<FolderFileHandle>(std::move(file), static_cast<std::uint32_t>(size),
                                                static_cast<std::uint32_t>(m_version));
    if (const std::uint32_t embedded = handle->embeddedRevision(); embedded != 0)
        handle->useRevision(embedded);
    if (handle->revision() < static_cast<std::uint32_t>(ref.version))
        return nullptr;
    return CountedPointer<AssetFileHandle>(std::move(handle));
}

bool FolderStore::files(const TWString& folder, std::vector<TWString>& out)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '\\')
        prefix += '\\';
    bool any = false;
    for (const auto& [name, path] : m_files) {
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
