#include "assets/ASFileSystem.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/FileStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace TW {

namespace {

const char* const SidecarPrefix = "_#_";
const char* const IndexName = "idx";
constexpr std::uint32_t NoFile = 0xFFFFFFFF;

// Both separators of the program's paths.
bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

// ---- FileSystemFileHandle

FileSystemFileHandle::FileSystemFileHandle(const TWString& name, ASFileSystem* store, bool readOnly)
    : AssetFileHandle(0, 0), m_store(CountedPointer<ASFileSystem>::share(store)), m_name(name), m_readOnly(readOnly)
{
    if (!m_file.open(store->dataPath(name), readOnly ? FileAccess::Read : FileAccess::ReadWrite,
                     TW::OpenMode::OpenExisting, SeekOrigin::Begin)) {
        setBytesWritten(NoFile);
        markInvalid();
        return;
    }
    std::int64_t length = m_file.lengthAtOpen();
    if (length < 0)
        length = m_file.seek(0, SeekOrigin::End) ? m_file.tell() : -1;
    setBytesWritten(length < 0 ? 0 : static_cast<std::uint32_t>(length));
    std::uint32_t revision = 0;
    std::uint32_t size = 0;
    const ASFileSystem::SideFile side = store->readSidecar(name, revision, size);
    if (side == ASFileSystem::SideFile::Read && bytesWritten() < size) {
        setRevision(revision);
        setSize(size);
        // A prefix of the side file's revision unless something names another one: then
        // it is an earlier build's replace cut short (see the store's rule).
        const std::uint32_t embedded = embeddedRevision();
        const std::uint32_t named = embedded != 0 ? embedded : store->lookupRevision(*this);
        m_proven = named == 0 || named == revision;
        return;
    }
    setSize(bytesWritten());
    if (readOnly && bytesWritten() != 0 && bytesWritten() <= WholeReadLimit) {
        m_whole = std::make_unique_for_overwrite<char[]>(bytesWritten());
        m_wholeSize = bytesWritten();
        // A file cut since its length was taken is read from the file as before.
        if (m_file.readAt(m_whole.get(), m_wholeSize, 0) != m_wholeSize)
            dropWhole();
    }
    const std::uint32_t embedded = embeddedRevision();
    setRevision(embedded != 0 ? embedded : store->lookupRevision(*this));
    // A side file beside all of its bytes: the writer got as far as recording its
    // revision (in the file or in the index) and no further. Anything else the side
    // file cannot vouch for: a replace cut short leaves another revision's bytes
    // under it, and a side file cut short says nothing.
    if (side != ASFileSystem::SideFile::None)
        m_proven = side == ASFileSystem::SideFile::Read && bytesWritten() == size && this->revision() == revision;
}

FileSystemFileHandle::~FileSystemFileHandle()
{
    m_store->forget(m_name, this);
    m_file.close();
}


void FileSystemFileHandle::markInvalid()
{
    AssetFileHandle::markInvalid();
    MutexLock lock(m_lock);
    dropWhole();
}

void FileSystemFileHandle::dropWhole()
{
    m_whole.reset();
    m_wholeSize = 0;
}

std::uint32_t FileSystemFileHandle::embeddedRevision()
{
    if (!AssetStore::hasKnownSignature(*this) || bytesWritten() < 12)
        return 0;
    unsigned char word[4];
    if (read(word, 4, 8) != 4)
        return 0;
    return std::uint32_t{word[0]} << 24 | std::uint32_t{word[1]} << 16 | std::uint32_t{word[2]} << 8 | word[3];
}

std::int32_t FileSystemFileHandle::FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset)
{
    if (!data || count <= 0)
        return 0;
    MutexLock lock(m_lock);
    if (!m_file.isOpen())
        return 0;
    const bool wasIncomplete = bytesWritten() != size();
    if (!m_file.seek(offset, SeekOrigin::Begin))
        return 0;
    const std::size_t written = m_file.write(data, static_cast<std::size_t>(count));
    if (written != 0)
        dropWhole();
    m_file.seek(0, SeekOrigin::End);
    const std::int64_t length = m_file.tell();
    setBytesWritten(length < 0 ? 0 : static_cast<std::uint32_t>(length));
    if (wasIncomplete && bytesWritten() >= size() && valid()) {
        // The revision is recorded before the side file goes: the file is never
        // without both.
        if (embeddedRevision() == 0)
            m_store->updateIndex(m_name, true, revision());
        IFile::unlink(m_store->sidecarPath(m_name));
        setSize(bytesWritten());
    }
    return static_cast<std::int32_t>(written);
}

std::int32_t FileSystemFileHandle::read(void* destination, std::int32_t count, std::uint32_t offset)
{
    if (!destination || count <= 0)
        return 0;
    MutexLock lock(m_lock);
    auto* const out = static_cast<char*>(destination);
    const auto wanted = static_cast<std::size_t>(count);
    std::size_t done = 0;
    if (offset < m_wholeSize) {
        done = std::min<std::size_t>(wanted, m_wholeSize - offset);
        std::memcpy(out, m_whole.get() + offset, done);
    }
    // One positioned read for the rest; the file's position is the writes' business.
    if (done < wanted)
        done += m_file.readAt(out + done, wanted - done, std::int64_t{offset} + std::int64_t(done));
    return static_cast<std::int32_t>(done);
}

// ---- ASFileSystem

ASFileSystem::ASFileSystem(const TWString& path, std::uint32_t cacheLimit)
    : m_root(IDir::absolutePath(path)), m_cacheLimit(cacheLimit)
{
    m_writeable = IDir::makePath(m_root) && IFile::access(m_root, 6);
}

TWString ASFileSystem::dataPath(const TWString& name) const
{
    TWString out;
    out.reserve(m_root.size() + 1 + name.size());
    out.append(m_root).append("/").append(name);
    return out;
}

TWString ASFileSystem::sidecarPath(const TWString& name) const
{
    // The folder as IPath::directory gives it ("." for none), then the prefixed name;
    // made in one piece, as every open of a complete file looks for one.
    const std::string_view whole = name.view();
    std::size_t last = whole.size();
    while (last > 0 && !isSeparator(whole[last - 1]))
        --last;
    std::string_view folder = whole.substr(0, last == 0 ? 0 : last - 1);
    if (last == 0)
        folder = ".";
    else if (last == 1)
        folder = "\\";
    const std::string_view file = whole.substr(last);
    TWString out;
    out.reserve(m_root.size() + folder.size() + file.size() + 6);
    out.append(m_root).append("/").append(folder).append("/").append(SidecarPrefix).append(file);
    return out;
}

TWString ASFileSystem::indexPath(const TWString& name) const
{
    return dataPath(IPath::directory(name.view())) + "\\" + IndexName;
}

bool ASFileSystem::safeName(const TWString& name)
{
    if (name.empty())
        return true;
    if (isSeparator(name[0]) || IPath::driveLength(name.view()) != 0)
        return false;
    // Every component, without copying it (names are checked on every open).
    const std::string_view whole = name.view();
    for (std::size_t start = 0; start <= whole.size();) {
        std::size_t end = start;
        while (end < whole.size() && !isSeparator(whole[end]))
            ++end;
        if (whole.substr(start, end - start) == IPath::parentFolder().view())
            return false;
        start = end + 1;
    }
    return true;
}

bool ASFileSystem::refused(const TWString& name, const char* method)
{
    if (safeName(name))
        return false;
    TW_LOG(LogLevel::Error, "Download", "ASFileSystem", method, "Refusing a name outside the store: " << name);
    return true;
}

ASFileSystem::SideFile ASFileSystem::readSidecar(const TWString& name, std::uint32_t& revision, std::uint32_t& size)
{
    // Only files being written have one.
    const TWString path = sidecarPath(name);
    if (!IFile::existsMostlyAbsent(path))
        return SideFile::None;
    try {
        FileStorage sidecar(path, false);
        revision = sidecar.readCompactUInt();
        size = sidecar.readCompactUInt();
        return SideFile::Read;
    } catch (const IException&) {
        // Gone since it was seen, or cut short.
        return IFile::existsMostlyAbsent(path) ? SideFile::Unreadable : SideFile::None;
    }
}

CountedPointer<AssetFileHandle> ASFileSystem::open(const FileRef& ref, OpenMode mode)
{
    if (refused(ref.name, "open"))
        return nullptr;
    return openLocked(ref, mode);
}

ASFileSystem::Handle ASFileSystem::openLocked(const FileRef& ref, OpenMode mode)
{
    MutexLock lock(m_lock);
    const auto wanted = static_cast<std::uint32_t>(ref.version);
    const auto [entry, inserted] = m_openFiles.try_emplace(ref.name, nullptr);
    // The table does not hold its handles: one that is going is not shared again.
    const Handle existing = inserted ? nullptr : Handle::tryShare(entry->second);
    if (existing) {
        if (existing->revision() < wanted)
            return nullptr;
        if (mode == IncludePartial ? existing->revision() != wanted : existing->bytesWritten() < existing->size())
            return nullptr;
        if (!existing->readOnly() || mode == CompleteOnly)
            return existing;
    }
    Handle handle = makeCounted<FileSystemFileHandle>(ref.name, this, mode == CompleteOnly);
    if (handle->m_proven && handle->bytesWritten() != NoFile && handle->revision() >= wanted &&
        (handle->bytesWritten() >= handle->size() || mode == IncludePartial)) {
        if (existing)
            existing->markInvalid();
        entry->second = handle.get();
        return handle;
    }
    if (inserted)
        m_openFiles.erase(entry);
    handle->markInvalid();
    return nullptr;
}

CountedPointer<AssetFileHandle> ASFileSystem::create(const FileRef& ref)
{
    if (refused(ref.name, "create") || !m_writeable || ref.size < 0)
        return nullptr;
    MutexLock lock(m_lock);
    const auto version = static_cast<std::uint32_t>(ref.version);
    const auto entry = m_openFiles.find(ref.name);
    if (const Handle existing = entry != m_openFiles.end() ? Handle::tryShare(entry->second) : nullptr) {
        if (existing->revision() != version || existing->size() != static_cast<std::uint32_t>(ref.size))
            return nullptr;
        if (existing->readOnly())
            return openLocked(ref, IncludePartial);
        return existing;
    }
    const TWString data = dataPath(ref.name);
    const TWString sidecar = sidecarPath(ref.name);
    std::uint32_t revision = 0;
    std::uint32_t size = 0;
    // A side file of the same revision means a download resumes where the file ends,
    // when the side file proves the bytes there (else they are fetched again).
    if (readSidecar(ref.name, revision, size) == SideFile::Read && revision == version) {
        if (Handle resumed = openLocked(ref, IncludePartial)) {
            if (resumed->bytesWritten() >= resumed->size())
                IFile::unlink(sidecar); // all there: only the side file was left
            return resumed;
        }
    }
    // The store's rule (ASFileSystem.h): the old bytes go first, then the name's index
    // entry; the side file (or the index entry of an empty file) comes while there is
    // no data file, and the new data file last.
    // A folder that cannot be made shows as the writes below failing.
    (void)IDir::makePath(IPath::directory(data.view()));
    if (!IFile::unlink(data) && IFile::exists(data)) {
        TW_LOG(LogLevel::Warning, "Download", "ASFileSystem", "create", "Unable to remove the old " << data);
        return nullptr;
    }
    bool made = true;
    if (ref.size != 0) {
        dropIndexEntry(ref.name);
        try {
            FileStorage out(sidecar, true);
            out.writeCompactUInt(version);
            out.writeCompactUInt(static_cast<std::uint32_t>(ref.size));
            made = out.file()->flush();
        } catch (const IException&) {
            made = false;
        }
    } else {
        updateIndex(ref.name, true, version);
        IFile::unlink(sidecar);
    }
    Win32File file;
    if (!made || !file.open(data, FileAccess::Write, TW::OpenMode::CreateAlways, SeekOrigin::Begin)) {
        IFile::unlink(sidecar);
        return nullptr;
    }
    file.close();
    return openLocked(ref, IncludePartial);
}

bool ASFileSystem::remove(const FileRef& ref)
{
    if (refused(ref.name, "remove"))
        return false;
    // The data first: a side file left alone vouches for nothing.
    const bool removed = IFile::unlink(dataPath(ref.name));
    IFile::unlink(sidecarPath(ref.name));
    if (!removed)
        return false;
    updateIndex(ref.name, false, 0);
    return true;
}

bool ASFileSystem::files(const TWString& folder, std::vector<TWString>& out)
{
    if (refused(folder, "files"))
        return false;
    IDir search;
    TWString name;
    int kind = 0;
    bool any = false;
    for (bool more = search.findFirst(IPath::join({dataPath(folder), "*"}), name, kind); more;
         more = search.findNext(name, kind)) {
        if (kind != IDir::KindFile || name == IndexName || name.compare(0, 3, SidecarPrefix) == 0)
            continue;
        out.push_back(name);
        any = true;
    }
    return any;
}

void ASFileSystem::flushCache(int flags)
{
    if (!(flags & 1))
        return;
    MutexLock lock(m_lock);
    m_revisions.clear();
    m_recent.clear();
}

std::vector<std::pair<TWString, std::uint32_t>> ASFileSystem::cachedRevisions()
{
    MutexLock lock(m_lock);
    return {m_recent.begin(), m_recent.end()};
}

void ASFileSystem::forget(const TWString& name, const FileSystemFileHandle* handle)
{
    MutexLock lock(m_lock);
    const auto entry = m_openFiles.find(name);
    if (entry != m_openFiles.end() && entry->second == handle)
        m_openFiles.erase(entry);
}

void ASFileSystem::updateIndex(const TWString& name, bool add, std::uint32_t revision)
{
    MutexLock lock(m_lock);
    std::map<TWString, std::uint32_t> entries;
    readIndex(name, entries);
    if (add) {
        entries[name] = revision;
        mergeCache(entries);
        writeIndex(name, entries);
        return;
    }
    entries.erase(name);
    mergeCache(entries);
    const auto cached = m_revisions.find(name.view());
    if (cached != m_revisions.end()) {
        const auto entry = cached->second;
        m_revisions.erase(cached);
        m_recent.erase(entry);
    }
}

void ASFileSystem::dropIndexEntry(const TWString& name)
{
    MutexLock lock(m_lock);
    std::map<TWString, std::uint32_t> entries;
    readIndex(name, entries);
    if (entries.erase(name) != 0)
        writeIndex(name, entries);
    updateIndex(name, false, 0);
}

void ASFileSystem::readIndex(const TWString& name, std::map<TWString, std::uint32_t>& out)
{
    out.clear();
    const TWString path = indexPath(name);
    if (!IFile::exists(path))
        return;
    try {
        FileStorage index(path, false);
        const std::uint32_t count = index.readCompactUInt();
        for (std::uint32_t i = 0; i < count; ++i) {
            TWString entry;
            index >> entry;
            out[entry] = index.readCompactUInt();
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, "Download", "ASFileSystem", "readIndex", e.message());
    }
}

void ASFileSystem::writeIndex(const TWString& name, const std::map<TWString, std::uint32_t>& entries)
{
    try {
        FileStorage index(indexPath(name), true);
        index.writeCompactUInt(static_cast<std::uint32_t>(entries.size()));
        for (const auto& [entry, revision] : entries) {
            index << entry;
            index.writeCompactUInt(revision);
        }
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Download", "ASFileSystem", "writeIndex", "Caught " << e);
    }
}

void ASFileSystem::mergeCache(const std::map<TWString, std::uint32_t>& entries)
{
    // The oldest entries make room first; their nodes and name buffers then carry new
    // entries, so that a folder read again into a full cache allocates nothing.
    Revisions spare;
    std::vector<RevisionIndex::node_type> spareKeys;
    std::int64_t excess = std::int64_t(entries.size()) + std::int64_t(m_revisions.size()) - m_cacheLimit;
    for (; excess > 0 && !m_recent.empty(); --excess) {
        spareKeys.push_back(m_revisions.extract(m_recent.front().first.view()));
        spare.splice(spare.end(), m_recent, m_recent.begin());
    }
    for (const auto& [name, stored] : entries) {
        const std::uint32_t revision = stored == NoFile ? 0 : stored;
        const auto cached = m_revisions.find(name.view());
        if (cached != m_revisions.end()) {
            if (cached->second->second < revision)
                cached->second->second = revision;
            continue;
        }
        if (spare.empty()) {
            m_recent.emplace_back(name, revision);
        } else {
            spare.front().first = name; // in the buffer it has when long enough
            spare.front().second = revision;
            m_recent.splice(m_recent.end(), spare, spare.begin());
        }
        const auto entry = std::prev(m_recent.end());
        if (spareKeys.empty()) {
            m_revisions.emplace(entry->first.view(), entry);
            continue;
        }
        auto key = std::move(spareKeys.back());
        spareKeys.pop_back();
        key.key() = entry->first.view();
        key.mapped() = entry;
        m_revisions.insert(std::move(key));
    }
    // A folder larger than the cache keeps its last entries only.
    while (m_revisions.size() > m_cacheLimit && !m_recent.empty()) {
        m_revisions.erase(m_recent.front().first.view());
        m_recent.pop_front();
    }
}

std::uint32_t ASFileSystem::lookupRevision(const FileSystemFileHandle& handle)
{
    MutexLock lock(m_lock);
    const auto cached = m_revisions.find(handle.name().view());
    if (cached != m_revisions.end())
        return cached->second->second;
    std::map<TWString, std::uint32_t> entries;
    readIndex(handle.name(), entries);
    mergeCache(entries);
    const auto found = entries.find(handle.name());
    return found == entries.end() || found->second == NoFile ? 0 : found->second;
}

} // namespace TW
