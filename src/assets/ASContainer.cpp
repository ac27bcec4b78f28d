/*
 * Keeps many files in one data file of appended records, with a separate index file that spares a
 * scan at start. create reserves a record, write fills it, promote moves the finished file from
 * the partial table into the folder tree, and remove marks its header while the bytes stay until
 * compact copies the live files to a new pair. Writing a record deletes the saved index first, and
 * a later save makes a new one. m_indexLock guards the tables and m_fileLock the data file; code
 * that needs both takes them in that order, and one thread may re-enter both.
 */
#include "assets/ASContainer.h"

#include "assets/ASArchive.h"
#include "assets/AssetGroup.h"
#include "foundation/AppLog.h"
#include "foundation/FileStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/TWTimer.h"
#include "platform/FileAccess.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace TW {

namespace {

constexpr std::uint32_t PurgeSeconds = 300;
// Folders nested deeper than the longest name allows mark a damaged index.
constexpr unsigned MaxDepth = ASContainer::MaxNameLength / 2 + 1;

std::atomic<ASContainer::CompactionHook> g_compactionHook{nullptr};

// The hook is loaded once, so the pointer tested is the pointer called even if setCompactionHook
// swaps it in between. compact calls this with m_indexLock held, and from OldIndexDeleted on with
// m_fileLock as well.
void reachedStep(ASContainer::CompactionStep step)
{
    if (const ASContainer::CompactionHook hook = g_compactionHook.load())
        hook(step);
}

TWString errorText(AFile& file)
{
    TWString text;
    file.lastError(text);
    return text;
}

// The download item the compaction copies through; nothing runs it.
class CopyGroup : public AssetGroup {
public:
    void run() override {}
};

// Writes a file's data through to the disk before it is renamed into place.
void syncToDisk(const TWString& path)
{
    Win32File file;
    if (file.open(path, FileAccess::Read, TW::OpenMode::OpenExisting, SeekOrigin::Begin))
        file.flush();
}

} // namespace

// ---- ContainerFileStorage

std::size_t ContainerFileStorage::write(const void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    // With no file attached the count is 0, so the call throws just as a short write does. The
    // record code relies on that: streamOut checks no results, and the catch blocks of create,
    // write and remove turn the exception into a failed call.
    const std::size_t written = file() ? file()->write(data, n) : 0;
    if (written < n)
        throw IException(ErrorCode::General, "Container data file write error");
    return written;
}

std::size_t ContainerFileStorage::read(void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    // Running past the end of the file throws too. readRecord and checkHeader count on this to
    // tell a record or header that is cut off from a whole one.
    const std::size_t got = file() ? file()->read(data, n) : 0;
    if (got < n)
        throw IException(ErrorCode::General, "Container data file read error");
    return got;
}

// ---- ContainerFileHandle

std::int32_t ContainerFileHandle::FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset)
{
    // Readers hold references, so a handle can outlive its container. clearTables marks the
    // handles invalid before the container lets go of them, and this test then keeps m_container
    // from being followed.
    if (!valid())
        return 0;
    return m_container->write(*this, data, count, offset);
}

std::int32_t ContainerFileHandle::read(void* destination, std::int32_t count, std::uint32_t offset)
{
    if (!valid())
        return 0;
    return m_container->readData(*this, destination, count, offset);
}

void ContainerFileHandle::streamOut(Storage& storage)
{
    // The same layout serves the data file and the index. findRecord picks the fields out of raw
    // bytes by position: capacity at byte 12 of the header, state at 16, header offset at 20, data
    // offset at 24. A change of order or width here must be matched in streamIn, findRecord and
    // HeaderBytes.
    AssetFileHandle::streamOut(storage);
    storage.writeCompactUInt(m_capacity);
    storage.writeCompactInt(m_state);
    storage.writeCompactUInt(m_headerOffset);
    storage.writeCompactUInt(m_dataOffset);
}

void ContainerFileHandle::streamIn(Storage& storage)
{
    AssetFileHandle::streamIn(storage);
    m_capacity = storage.readCompactUInt();
    m_state = storage.readCompactInt();
    m_headerOffset = storage.readCompactUInt();
    m_dataOffset = storage.readCompactUInt();
}

// ---- ASContainer: set-up

ASContainer::CompactionHook ASContainer::setCompactionHook(CompactionHook hook)
{
    // The hook that was set before is handed back, so a caller can restore it afterwards.
    return g_compactionHook.exchange(hook);
}

TWString ASContainer::basePath(const TWString& path)
{
    TWString base = IDir::absolutePath(path);
    // A path may be given with or without its extension: store.twc and store both lead to the base
    // store, from which the .twc and .twi names are formed. The length test comes first because
    // size() - 4 would wrap for a shorter name.
    const TWString name = IPath::fileName(base.view());
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".twc") == 0)
        base.resize(base.size() - 4);
    return base;
}

ASContainer::ASContainer(const TWString& path) : m_base(basePath(path))
{
    reopen(true);
    // The timer comes last, so that purge cannot run before the tables have been loaded. Its
    // callback keeps a bare pointer to this object, which is why the destructor has to stop it.
    m_purgeTimer = std::make_unique<TWTimer>(
        makeFuncHandle<void>([this] { purge(); }), PurgeSeconds, PurgeSeconds);
}

ASContainer::~ASContainer()
{
    // The timer's call takes the index lock: stop it before anything else.
    m_purgeTimer.reset();
    MutexLock indexLock(m_indexLock);
    // Saving has to come before clearTables and closeData: the index is written from the tables,
    // and its last field is the size of the data file that is still open here.
    if (m_dirty && !m_readOnly && m_dataFile)
        trySaveIndex();
    TW_LOG(LogLevel::Debug, "Download", "ASContainer", "~ASContainer", m_base << ": Clearing internal index.");
    clearTables();
    TW_LOG(LogLevel::Debug, "Download", "ASContainer", "~ASContainer", m_base << ": Done clearing index.");
    MutexLock fileLock(m_fileLock);
    closeData();
}

void ASContainer::closeData()
{
    // Callers hold m_fileLock. The blocks read ahead belong to the file being closed and must not
    // answer reads of the next one, and m_records is detached so that it keeps no pointer to the
    // freed file.
    dropReadAhead();
    if (m_dataFile)
        m_dataFile->close();
    m_dataFile.reset();
    m_records.attach(nullptr, false);
}

void ASContainer::reopen(bool withIndex)
{
    MutexLock indexLock(m_indexLock);
    MutexLock fileLock(m_fileLock);
    closeData();
    m_readOnly = false;
    // A folder that cannot be made shows as the open failing below.
    (void)IDir::makePath(IPath::directory(m_base.view()));
    const TWString path = dataPath();
    auto file = std::make_unique<StdioFile>();
    // Read and write access is tried first and creates the file if there is none. If that fails,
    // an existing file is opened for reading and the store becomes read-only, which create, write
    // and remove test before they change anything.
    if (!file->open(path, FileAccess::ReadWrite, TW::OpenMode::OpenAlways, SeekOrigin::End)) {
        m_readOnly = true;
        // An empty file that can only be read has no header and cannot be given one, so it counts
        // as not open. An m_end of 0 further down therefore means a writable file, which gets its
        // header there.
        if (file->open(path, FileAccess::Read, TW::OpenMode::OpenExisting, SeekOrigin::End) && file->tell() <= 0)
            file->close();
    }
    if (!file->isOpen()) {
        // No exception here: the store then exists without a data file, m_dataFile stays null, and
        // the operations test for that.
        m_readOnly = true;
        m_end = 0;
        return;
    }
    m_dataFile = std::move(file);
    const std::int64_t end = m_dataFile->tell();
    m_end = end < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(end, 0xFFFFFFFF));
    if (m_end == 0) {
        writeHeader(*m_dataFile, DataMagic);
        m_end = static_cast<std::uint32_t>(dataFileSize());
    }
    ContainerFileStorage header(m_dataFile.get());
    try {
        m_foreignOrder = checkHeader(*m_dataFile, DataMagic, header);
    } catch (...) {
        m_dataFile.reset();
        throw;
    }
    m_records.attach(m_dataFile.get(), !m_readOnly);
    // Records use words of fixed width. write and remove overwrite a header in place, and a
    // compact number that grew, say from 100 to 70000, would take more bytes and run into the data
    // behind it.
    m_records.setCompact(false);
    m_records.setMaxStringLength(MaxNameLength);
    m_records.setForeignByteOrder(m_foreignOrder);
    // create and write reopen without the index after a failure, since the tables in memory still
    // describe the file. The constructor and compact ask for it, and an index that is missing,
    // stale or unreadable leads to a full scan.
    if (withIndex && !loadIndex())
        buildIndex();
    // The product is taken in floating point because 32 bits would overflow: 50,000,000 unused
    // bytes times 100 is already 5,000,000,000. An empty container gives 0 instead of a division
    // by zero.
    const unsigned percent = m_total ? static_cast<unsigned>(m_unused * 100.0 / m_total) : 0;
    TW_LOG(LogLevel::Info, "Download", "ASContainer", "ASContainer",
           m_base << " stats: " << percent << "% of " << m_total / 1024 << "k unused");
}

void ASContainer::writeHeader(AFile& file, std::uint32_t magic)
{
    ContainerFileStorage header(&file);
    header.setCompact(true);
    header.seek(0, SeekOrigin::Begin);
    header.writeCompactUInt(magic);
    header.writeCompactUInt(CurrentFormat);
    file.flush();
}

bool ASContainer::checkHeader(AFile& file, std::uint32_t magic, Storage& storage)
{
    if (!file.isOpen())
        return false;
    storage.setCompact(true);
    // A file too short to hold the number makes the read throw. That counts as not found here, so
    // a short file ends in the same error as a file of another kind.
    const auto magicFound = [&] {
        try {
            return storage.seek(0, SeekOrigin::Begin) && storage.readCompactUInt() == magic;
        } catch (const IException&) {
            return false;
        }
    };
    storage.setForeignByteOrder(false);
    bool flipped = false;
    // The magic number also tells the byte order. It is tried in native order first, then from the
    // start again with the bytes swapped, and the order that matched stays set in the storage and
    // is returned to the caller.
    if (!magicFound()) {
        storage.setForeignByteOrder(true);
        flipped = true;
        if (!magicFound()) {
            file.close();
            throw IException(ErrorNotContainer, "Not a valid container.");
        }
    }
    std::uint32_t version = 0;
    try {
        version = storage.readCompactUInt();
    } catch (const IException&) {
        file.close();
        throw IException(ErrorNotContainer, "Not a valid container.");
    }
    // The member holds the version of whichever file was checked last. loadIndex depends on that,
    // as it reads the member right after checking the index file.
    m_formatVersion = version;
    if (version > CurrentFormat) {
        file.close();
        throw IException(ErrorNotContainer, "Invalid format");
    }
    return flipped;
}

std::uint32_t ASContainer::dataFileSize()
{
    // This leaves the file position at the end, so a caller has to seek before its next read or
    // write. If the size cannot be found, the last known end is returned.
    if (!m_dataFile || !m_dataFile->seek(0, SeekOrigin::End))
        return m_end;
    const std::int64_t end = m_dataFile->tell();
    return end < 0 ? m_end : static_cast<std::uint32_t>(std::min<std::int64_t>(end, 0xFFFFFFFF));
}

bool ASContainer::flushData(const char* method)
{
    // The result is true or an exception, so callers need not test it. The method name given goes
    // into the error text.
    if (m_dataFile->flush())
        return true;
    throw IException(ErrorFlush, TWString("ASContainer::") + method + ", flush error - " + errorText(*m_dataFile));
}

// ---- Names and the tree

std::vector<TWString> ASContainer::split(const TWString& name)
{
    // Both slashes separate and empty parts are dropped, so /Maps/a, Maps\a and Maps//a all give
    // Maps and a. joined turns them into Maps\a, the one spelling used as a key in the partial
    // table.
    std::vector<TWString> parts;
    Tokenizer<TWString> tokens(name, "/\\");
    TWString part;
    while (!tokens.done()) {
        tokens.nextToken(part);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

TWString ASContainer::joined(const std::vector<TWString>& parts)
{
    TWString out;
    for (const TWString& part : parts) {
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

ASContainer::Node* ASContainer::folderOf(const std::vector<TWString>& parts, bool make)
{
    Node* node = &m_root;
    // The last part is the file's own name and is not followed. The bound is written as i + 1
    // because size() - 1 would wrap on an empty list, for which the root is returned. A missing
    // folder gives null unless make is set.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = node->folders.find(parts[i]);
        if (it == node->folders.end()) {
            if (!make)
                return nullptr;
            it = node->folders.emplace(parts[i], std::make_unique<Node>()).first;
        }
        node = it->second.get();
    }
    return node;
}

void ASContainer::clearTables()
{
    // The tree is walked with a list of pending nodes instead of recursion. Handles are marked
    // before the tables drop them, because a reader may hold a reference that lasts longer than
    // the table's.
    std::vector<Node*> pending{&m_root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (auto& [name, handle] : node->files)
            handle->markInvalid();
        for (auto& [name, folder] : node->folders)
            pending.push_back(folder.get());
    }
    m_root.files.clear();
    m_root.folders.clear();
    for (auto& [name, handle] : m_partial)
        handle->markInvalid();
    for (auto& [name, handle] : m_retired)
        handle->markInvalid();
    m_partial.clear();
    m_retired.clear();
}

// A handle that was replaced or removed still points at this container while a reader holds it.
// The retired table keeps it within reach of clearTables, which can then mark it invalid when the
// container closes or is compacted.
void ASContainer::retire(const TWString& name, const Handle& handle)
{
    // The caller has dropped the table's entry and holds one reference of its own:
    // any further one belongs to a reader.
    if (handle->count() > 1)
        m_retired.emplace(name, handle);
}

void ASContainer::purge()
{
    MutexLock indexLock(m_indexLock);
    // A count of 1 means that the table's own reference is the last one: no reader is left to be
    // told, so the entry can go.
    for (auto it = m_retired.begin(); it != m_retired.end();)
        it = it->second->count() == 1 ? m_retired.erase(it) : std::next(it);
}

// ---- Store operations

std::uint32_t ASContainer::total()
{
    MutexLock indexLock(m_indexLock);
    return m_total;
}

std::uint32_t ASContainer::unused()
{
    MutexLock indexLock(m_indexLock);
    return m_unused;
}

bool ASContainer::dirty()
{
    MutexLock indexLock(m_indexLock);
    return m_dirty;
}

bool ASContainer::readOnly()
{
    MutexLock indexLock(m_indexLock);
    return m_readOnly;
}

std::vector<TWString> ASContainer::partialNames()
{
    MutexLock indexLock(m_indexLock);
    // The partial table can hold several revisions of one name, so a name may appear more than
    // once in the list.
    std::vector<TWString> names;
    for (const auto& [name, handle] : m_partial)
        names.push_back(name);
    return names;
}

bool ASContainer::isWriteable()
{
    MutexLock indexLock(m_indexLock);
    return !m_readOnly && m_dataFile && m_dataFile->isOpen();
}

void ASContainer::preLoad(AssetGroup& group)
{
    bool open;
    {
        MutexLock indexLock(m_indexLock);
        open = m_dataFile && m_dataFile->isOpen();
    }
    // The lock has been released by now, so the base class's pre-load does not keep other threads
    // out of the tables for its whole run.
    if (open)
        LocalStore::preLoad(group);
}

CountedPointer<AssetFileHandle> ASContainer::open(const FileRef& ref, OpenMode mode)
{
    return openLocked(ref, mode);
}

// Finds a file of at least the wanted version. A wanted version of 0 accepts whatever revision is
// there, while 5 finds revision 7 but not 4. Complete files are looked up first, and partial ones
// are considered just for IncludePartial. Null means nothing suitable was found.
ASContainer::Handle ASContainer::openLocked(const FileRef& ref, OpenMode mode)
{
    MutexLock indexLock(m_indexLock);
    const std::vector<TWString> parts = split(ref.name);
    if (parts.empty())
        return nullptr;
    const auto wanted = static_cast<std::uint32_t>(ref.version);
    if (const Node* node = folderOf(parts, false)) {
        const auto it = node->files.find(parts.back());
        if (it != node->files.end() && it->second->revision() >= wanted && it->second->state() != Removed)
            return it->second;
    }
    if (mode == IncludePartial) {
        const auto [first, last] = m_partial.equal_range(joined(parts));
        for (auto p = first; p != last; ++p)
            if (p->second->revision() >= wanted)
                return p->second;
    }
    return nullptr;
}

CountedPointer<AssetFileHandle> ASContainer::create(const FileRef& ref)
{
    MutexLock indexLock(m_indexLock);
    // A complete file of the same or a newer revision makes a new record pointless, so it is
    // refused here like a store that cannot be written.
    if (!isWriteable() || openLocked(ref, CompleteOnly))
        return nullptr;
    const std::vector<TWString> parts = split(ref.name);
    if (parts.empty() || ref.name.size() > MaxNameLength || ref.size < 0) {
        TW_LOG(LogLevel::Error, "Download", "ASContainer", "create",
               "Refusing file " << ref.name << " of size " << ref.size);
        return nullptr;
    }
    const TWString key = joined(parts);
    const auto revision = static_cast<std::uint32_t>(ref.version);
    // Another revision of the same name does not count as a match: it stays in the table beside
    // the new one until one of them is finished or removed.
    const auto [first, last] = m_partial.equal_range(key);
    for (auto p = first; p != last; ++p)
        if (p->second->revision() == revision)
            return p->second; // a download resumes

    const auto capacity = static_cast<std::uint32_t>(ref.size);
    // Offsets are 32-bit words: the container never grows past them.
    const std::uint64_t needed = std::uint64_t{4} + ref.name.size() + ContainerFileHandle::HeaderBytes + capacity;
    // The record needs a 4-byte name length, the name, the header and the reserved data. The sum
    // is taken in 64 bits, since in 32 bits an end near 4 GiB plus a large file would wrap to a
    // small number and pass.
    if (std::uint64_t{m_end} + needed > 0xFFFFFFFFu) {
        TW_LOG(LogLevel::Error, "Download", "ASContainer", "create",
               m_base << ": no room for " << ref.name << " of size " << capacity);
        return nullptr;
    }
    Handle handle = makeCounted<ContainerFileHandle>(this, revision, capacity);
    handle->m_capacity = capacity;
    try {
        MutexLock fileLock(m_fileLock);
        dropReadAhead();
        invalidateIndex();
        if (!m_dataFile->seek(0, SeekOrigin::End))
            throw IException(ErrorFailure, "Seek to end failure");
        std::int64_t at = m_dataFile->tell();
        if (at != static_cast<std::int64_t>(m_end))
            TW_LOG(LogLevel::Error, "Download", "ASContainer", "create", "Datafile out of sync");
        // The name goes in front of the header, and the header then stores its own position.
        // readRecord and findRecord use that stored position to recognise a real record.
        m_records << ref.name;
        handle->m_headerOffset = static_cast<std::uint32_t>(m_dataFile->tell());
        // The header goes to disk with a data offset of 0, as the real one is known once the
        // header has been written. The first write that extends the prefix stores it. Until then
        // plausibleHeader accepts the 0 and readRecord works the offset out.
        handle->m_dataOffset = 0;
        handle->streamOut(m_records);
        const std::int64_t dataOffset = m_dataFile->tell();
        handle->m_dataOffset = static_cast<std::uint32_t>(dataOffset);
        if (capacity != 0) {
            const char zero = 0;
            // One byte at the far end reserves the whole area. With data at 1000 and a capacity of
            // 100 the seek goes to 1099, the byte is written there, and the file ends at 1100,
            // which is the end expected below.
            if (!m_dataFile->seek(capacity - 1, SeekOrigin::Current) || m_dataFile->write(&zero, 1) != 1)
                throw IException(ErrorFailure, "Reservation failure");
        }
        flushData("create");
        at = m_dataFile->tell();
        const std::int64_t expected = dataOffset + capacity;
        if (at != expected) {
            TW_LOG(LogLevel::Warning, "Download", "ASContainer", "create",
                   "Preparing to throw because sanity check failed for file. Data offset = "
                       << handle->m_dataOffset << ", capacity = " << capacity << ", current eof = " << at
                       << ", and expected eof = " << expected);
            throw IException(ErrorFailure, "File creation error in container");
        }
        // The end, the total and the table change after the last check that can throw, so a
        // failure before this point leaves m_end at the old end, to which the handler cuts the
        // file back.
        m_end = static_cast<std::uint32_t>(at);
        m_total += capacity;
        m_partial.emplace(key, handle);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Download", "ASContainer", "create", "Caught " << e);
        handle->markInvalid();
        {
            MutexLock fileLock(m_fileLock);
            dropReadAhead();
            // What the failed create appended past the end is never indexed; a data
            // file that keeps it only wastes the space until the next compaction.
            if (m_dataFile && !m_dataFile->truncate(m_end))
                TW_LOG(LogLevel::Warning, "Download", "ASContainer", "create",
                       m_base << ": could not cut the data file back to " << m_end);
        }
        try {
            // The file is opened afresh without touching the tables. Files created earlier keep
            // their handles and offsets, which are still right.
            reopen(false);
        } catch (const IException& again) {
            TW_LOG(LogLevel::Warning, "Download", "ASContainer", "create", "Caught " << again);
        }
        return nullptr;
    }
    // No write will ever complete an empty file: it is complete now.
    if (capacity == 0)
        promote(*handle);
    return handle;
}

std::int32_t ASContainer::write(ContainerFileHandle& handle, const void* data, std::int32_t count,
                                std::uint32_t offset)
{
    if (!data || count <= 0)
        return 0;
    std::int32_t result = 0;
    {
        MutexLock indexLock(m_indexLock);
        MutexLock fileLock(m_fileLock);
        if (!m_dataFile || m_readOnly)
            return 0;
        dropReadAhead();
        // The sum is taken in 64 bits so that it cannot wrap. With a capacity of 100, 50 bytes at
        // offset 60 would end at 110 and are refused whole, since they would run into the next
        // record.
        const std::uint64_t endOfWrite = std::uint64_t{offset} + static_cast<std::uint32_t>(count);
        if (endOfWrite > handle.m_capacity)
            return 0; // never past the reservation
        try {
            if (!m_dataFile->seek(std::int64_t{handle.m_dataOffset} + offset, SeekOrigin::Begin))
                throw IException(ErrorFailure, "Seek to data failure");
            if (m_dataFile->write(data, static_cast<std::size_t>(count)) != static_cast<std::size_t>(count))
                throw IException(ErrorFailure, "Data write failure");
            // The stored count is the end of the written prefix: a piece beyond it
            // waits in the handle until the gap before it is filled.
            const std::uint64_t prefix =
                handle.m_pieces.add(handle.bytesWritten(), offset, static_cast<std::uint32_t>(count));
            if (prefix > handle.bytesWritten()) {
                handle.setBytesWritten(static_cast<std::uint32_t>(prefix));
                if (handle.size() < prefix)
                    handle.setSize(static_cast<std::uint32_t>(prefix));
                // This write happens inside the reserved area and leaves the size of the data file
                // unchanged. An index left in place would still match that size and be loaded with
                // the old count, so it has to go first.
                invalidateIndex();
                if (!m_dataFile->seek(handle.m_headerOffset, SeekOrigin::Begin))
                    throw IException(ErrorFailure, "Seek to header failure");
                handle.streamOut(m_records);
                // The header has to end exactly where the data begins. If it does not, its width
                // or its offset is wrong, and the write is reported as failed.
                if (m_dataFile->tell() != static_cast<std::int64_t>(handle.m_dataOffset))
                    throw IException(ErrorFailure, "Data offset corruption");
            }
            flushData("write");
            result = count;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Download", "ASContainer", "write", "Caught " << e);
            result = 0;
            try {
                reopen(false);
            } catch (const IException& again) {
                TW_LOG(LogLevel::Warning, "Download", "ASContainer", "write", "Caught " << again);
            }
        }
    }
    // promote takes the locks it needs itself. A write to a file that is already complete comes
    // through here too and has no effect, because its handle is no longer in the partial table.
    if (handle.bytesWritten() == handle.size())
        promote(handle);
    return result;
}

void ASContainer::promote(ContainerFileHandle& finished)
{
    MutexLock indexLock(m_indexLock);
    auto entry = m_partial.begin();
    // The search goes by the handle itself and not by name, as several revisions can share a name.
    // A handle that is not found has been promoted or removed before, and nothing is left to do.
    while (entry != m_partial.end() && entry->second.get() != &finished)
        ++entry;
    if (entry == m_partial.end())
        return;
    const TWString name = entry->first;
    Handle handle = entry->second;
    m_partial.erase(entry);
    const std::vector<TWString> parts = split(name);
    Node* node = folderOf(parts, true);
    const auto present = node->files.find(parts.back());
    if (present != node->files.end() && present->second->state() != Removed &&
        present->second->revision() >= handle->revision()) {
        retire(name, handle); // the newer file stays
        return;
    }
    if (present != node->files.end()) {
        // This copy keeps the older handle alive once its entry is erased. remove needs it to mark
        // the record on disk, and retire needs it to see whether a reader still holds it.
        Handle old = present->second;
        node->files.erase(present);
        remove(old);
        retire(name, old);
    }
    handle->setSize(handle->bytesWritten());
    node->files[parts.back()] = handle;
    invalidateIndex();
}

namespace {

// Reads up to this size may go through a block read ahead; larger ones are big enough
// to go to the file themselves.
constexpr std::uint32_t kReadAheadPiece = 16 * 1024;
constexpr std::uint32_t kReadAheadBlock = 64 * 1024;
// The limit applies both to the blocks held and to the remembered read ends, so about four runs of
// reads can be followed side by side.
constexpr std::size_t kReadAheadBlocks = 4;

} // namespace

std::uint64_t ASContainer::dataFileReads()
{
    MutexLock fileLock(m_fileLock);
    return m_fileReads;
}

void ASContainer::dropReadAhead()
{
    // The buffers are kept for later use, and a length of 0 marks them as empty. Callers hold
    // m_fileLock and call this before the data file changes, since a block would otherwise go on
    // giving out old bytes.
    for (ReadBlock& block : m_readBlocks)
        block.length = 0;
    m_readEnds.clear();
}

std::int32_t ASContainer::readData(ContainerFileHandle& handle, void* data, std::int32_t count,
                                   std::uint32_t offset)
{
    if (!data || count <= 0 || offset >= handle.m_capacity)
        return 0;
    // A read is cut at the end of the reserved area: with a capacity of 100, 20 bytes at offset 90
    // become 10. The following record is therefore out of reach through this handle.
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(count), handle.m_capacity - offset);
    // The lock keeps the file open, and writes whole, while it is read; the read
    // itself leaves the file's position alone.
    MutexLock fileLock(m_fileLock);
    if (!m_dataFile)
        return 0;
    const std::uint64_t at = std::uint64_t{handle.m_dataOffset} + offset;
    if (n > kReadAheadPiece) {
        ++m_fileReads;
        return static_cast<std::int32_t>(m_dataFile->readAt(data, n, static_cast<std::int64_t>(at)));
    }
    // A read that starts in a block, or where one ended, carries on a run.
    ReadBlock* carried = nullptr;
    // A position exactly at a block's end still matches. It has no bytes to give, but it shows
    // that the run which used up this block is going on, and the block is then refilled.
    for (ReadBlock& block : m_readBlocks) {
        if (block.length == 0 || at < block.start || at > block.start + block.length)
            continue;
        if (at + n <= block.start + block.length) {
            std::memcpy(data, block.block->bytes + (at - block.start), n);
            block.lastUse = ++m_readTick;
            return static_cast<std::int32_t>(n);
        }
        carried = &block;
    }
    // A small read at a file's start begins a run too: a reader mostly goes on from
    // there, and a file up to a block long then takes one read of the data file.
    bool carriesOn = carried != nullptr || offset == 0;
    // This catches a run that began in the middle of a file. The first small read there goes
    // straight to the file and notes where it ended; a second one starting at that spot is found
    // here and triggers the read-ahead.
    const auto ended = std::find(m_readEnds.begin(), m_readEnds.end(), at);
    carriesOn = carriesOn || ended != m_readEnds.end();
    if (ended != m_readEnds.end())
        m_readEnds.erase(ended);
    else if (m_readEnds.size() >= kReadAheadBlocks)
        m_readEnds.erase(m_readEnds.begin());
    m_readEnds.push_back(at + n);
    ++m_fileReads;
    if (!carriesOn)
        return static_cast<std::int32_t>(m_dataFile->readAt(data, n, static_cast<std::int64_t>(at)));

    // A run of small reads: the rest of the record, up to a block, in one read.
    // The run's own block is read again in place: its bytes are used up, and a reader
    // going through a file then copies out of one block that stays in the cache.
    if (!carried && m_readBlocks.size() < kReadAheadBlocks)
        m_readBlocks.push_back(ReadBlock{std::make_unique_for_overwrite<BlockBytes>(), 0, 0, 0});
    ReadBlock& block = carried
        ? *carried
        : *std::min_element(m_readBlocks.begin(), m_readBlocks.end(),
                            [](const ReadBlock& a, const ReadBlock& b) { return a.lastUse < b.lastUse; });
    // From the read's own offset: the pieces are then copied out of the block from
    // addresses aligned as the block is, as a caller's buffer mostly is (a copy between
    // addresses aligned unlike costs several times more).
    const std::uint64_t recordEnd = std::uint64_t{handle.m_dataOffset} + handle.m_capacity;
    // A 64 KiB file read in 4 KiB pieces costs one read of the data file: the first piece fills
    // the block and the other 15 are copied out of it. Near the end of a record the block gets
    // shorter and stops at the record's edge.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadAheadBlock, recordEnd - at));
    block.length =
        static_cast<std::uint32_t>(m_dataFile->readAt(block.block->bytes, wanted, static_cast<std::int64_t>(at)));
    block.start = at;
    block.lastUse = ++m_readTick;
    // The block may hold less than was asked for if the file gave less. The caller then gets the
    // smaller count, or 0 if nothing could be read.
    const std::uint32_t copied = std::min(n, block.length);
    std::memcpy(data, block.block->bytes, copied);
    return static_cast<std::int32_t>(copied);
}

bool ASContainer::remove(const Handle& handle)
{
    MutexLock indexLock(m_indexLock);
    MutexLock fileLock(m_fileLock);
    if (!handle || !m_dataFile || m_readOnly)
        return false;
    dropReadAhead();
    // The state in memory changes before the disk is touched, so openLocked passes over the file
    // from here on even if the header cannot be rewritten.
    handle->m_state = Removed;
    invalidateIndex();
    try {
        if (!m_dataFile->seek(handle->m_headerOffset, SeekOrigin::Begin))
            throw IException(ErrorFailure, "Seek to header failure");
        // The header on disk is read back first. If its own position or its capacity differs from
        // the handle's, this is not the expected record, and nothing is overwritten.
        ContainerFileHandle stored(nullptr, 0, 0);
        stored.streamIn(m_records);
        if (stored.m_headerOffset != handle->m_headerOffset || stored.m_capacity != handle->m_capacity)
            return false;
        // Reading the stored header moved the file position on, so it has to be set again before
        // the new header goes over the old one.
        if (!m_dataFile->seek(handle->m_headerOffset, SeekOrigin::Begin))
            throw IException(ErrorFailure, "Seek to header failure");
        handle->streamOut(m_records);
        m_unused += handle->size();
        flushData("remove");
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Download", "ASContainer", "remove", "Caught " << e);
        return false;
    }
}

bool ASContainer::remove(const FileRef& ref)
{
    MutexLock indexLock(m_indexLock);
    const std::vector<TWString> parts = split(ref.name);
    if (parts.empty())
        return false;
    const TWString key = joined(parts);
    const auto upTo = static_cast<std::uint32_t>(ref.version);
    bool removed = false;
    const auto [first, last] = m_partial.equal_range(key);
    for (auto p = first; p != last;) {
        if (p->second->revision() <= upTo) {
            Handle handle = p->second;
            p = m_partial.erase(p);
            // The call stands on the left of the || so that it runs even when an earlier revision
            // has already been removed.
            removed = remove(handle) || removed;
            retire(key, handle);
        } else {
            ++p;
        }
    }
    Handle complete = openLocked(ref, CompleteOnly);
    // A version of 0 stands for whatever complete revision is present. The folder looked up next
    // must exist, since openLocked has just found the file in it.
    if (complete && (ref.version == 0 || upTo >= complete->revision())) {
        Node* node = folderOf(parts, false);
        node->files.erase(parts.back());
        removed = remove(complete) || removed;
        retire(key, complete);
    }
    return removed;
}

bool ASContainer::files(const TWString& folder, std::vector<TWString>& out)
{
    MutexLock indexLock(m_indexLock);
    std::vector<TWString> parts = split(folder);
    parts.emplace_back(); // folderOf follows all but the last part
    const Node* node = folderOf(parts, false);
    if (!node)
        return false;
    for (const auto& [name, handle] : node->files)
        out.push_back(name);
    return true;
}

void ASContainer::flushCache(int flags)
{
    MutexLock indexLock(m_indexLock);
    // The bits work independently: a value of 12 saves the index and flushes the data file, 8 or 4
    // does one of the two. An index with no changes behind it is not written again.
    if ((flags & 8) && m_dirty && !m_readOnly && m_dataFile)
        trySaveIndex();
    if (flags & 4) {
        MutexLock fileLock(m_fileLock);
        if (m_dataFile)
            m_dataFile->flush();
    }
}

void ASContainer::listFiles(FileRefList& out)
{
    MutexLock indexLock(m_indexLock);
    listFiles(out, TWString(), m_root);
}

void ASContainer::listFiles(FileRefList& out, const TWString& prefix, const Node& node)
{
    // Names come out with a leading slash, such as /Maps/a for file a in folder Maps. split drops
    // the empty part in front, so such a name finds the same file again when it is passed back to
    // open.
    for (const auto& [name, handle] : node.files)
        out.emplace_back(prefix + "/" + name, static_cast<std::int32_t>(handle->revision()),
                         static_cast<std::int32_t>(handle->size()));
    for (const auto& [name, folder] : node.folders)
        listFiles(out, prefix + "/" + name, *folder);
}

// ---- The index

void ASContainer::invalidateIndex()
{
    // The index file is deleted at the first change after a save; while m_dirty is set it is
    // already gone. A read-only store leaves the file alone but still notes that its tables differ
    // from it.
    if (!m_dirty && !m_readOnly)
        IFile::unlink(indexPath());
    m_dirty = true;
}

void ASContainer::trySaveIndex()
{
    try {
        saveIndex();
    } catch (const IException& e) {
        // A half-written index must not survive to be trusted.
        IFile::unlink(indexPath());
        TW_LOG(LogLevel::Warning, "Download", "ASContainer", "saveIndex", "Caught " << e);
    }
}

void ASContainer::saveIndex()
{
    MutexLock indexLock(m_indexLock);
    FileStorage index(indexPath(), true);
    index.setMaxStringLength(MaxNameLength);
    index.writeCompactUInt(IndexMagic);
    index.writeCompactUInt(CurrentFormat);
    // The lambda is handed to itself because it cannot name itself while being defined. A root
    // with file a and a folder Maps holding file b is written as 1, a, 1, Maps, 1, b, 0. loadIndex
    // has to read in the same order.
    const auto writeNode = [&index](const Node& node, auto& self) -> void {
        index.writeCompactUInt(static_cast<std::uint32_t>(node.files.size()));
        for (const auto& [name, handle] : node.files) {
            index << name;
            handle->streamOut(index);
        }
        index.writeCompactUInt(static_cast<std::uint32_t>(node.folders.size()));
        for (const auto& [name, folder] : node.folders) {
            index << name;
            self(*folder, self);
        }
    };
    writeNode(m_root, writeNode);
    index.writeCompactUInt(static_cast<std::uint32_t>(m_partial.size()));
    for (const auto& [name, handle] : m_partial) {
        index << name;
        handle->streamOut(index);
    }
    index.writeCompactUInt(m_total);
    index.writeCompactUInt(m_unused);
    {
        MutexLock fileLock(m_fileLock);
        // The size of the data file goes last, as four bytes of fixed width, so that loadIndex can
        // find it from the end of the index before it reads any entries.
        index.writeUInt32BE(dataFileSize());
    }
    if (!index.file()->flush())
        throw IException(ErrorFlush, "ASContainer::saveIndex, flush error");
    // The flag is cleared after the flush has succeeded. An exception on the way leaves it set, so
    // a later flush or the destructor tries again.
    m_dirty = false;
}

bool ASContainer::loadIndex()
{
    MutexLock indexLock(m_indexLock);
    clearTables();
    try {
        FileStorage index(indexPath(), false);
        if (!index.file() || !index.file()->isOpen())
            return false;
        index.setMaxStringLength(MaxNameLength);
        checkHeader(*index.file(), IndexMagic, index);
        const std::uint64_t indexSize = index.size();
        std::uint32_t recorded = 0;
        if (m_formatVersion >= 1) {
            // The position right after the header is kept, because the entries begin there and the
            // recorded size is read from the end of the index first.
            const std::uint64_t here = index.position();
            if (!index.seek(-4, SeekOrigin::End))
                return false;
            recorded = index.readUInt32BE();
            index.seek(static_cast<std::int64_t>(here), SeekOrigin::Begin);
        } else {
            recorded = index.readCompactUInt();
        }
        {
            MutexLock fileLock(m_fileLock);
            m_end = dataFileSize();
        }
        // create makes the data file longer, so an index saved before that records a smaller size.
        // Changes that keep the size are covered by invalidateIndex, which deletes the index
        // beforehand.
        if (recorded != m_end)
            return false; // stale

        // An entry: its name and header. Null for a removed record, and (logged) for
        // one that does not lie whole inside the data file.
        const auto readEntry = [&](TWString& name, const TWString& folder) -> Handle {
            index >> name;
            Handle h = makeCounted<ContainerFileHandle>(this, 0, 0);
            h->streamIn(index);
            // The sums are taken in 64 bits: an offset of 0xFFFFFFF0 plus a capacity of 0x20 would
            // wrap to 0x10 in 32 bits and seem to lie inside the file.
            const bool inside = std::uint64_t{h->m_headerOffset} + h->m_capacity <= m_end &&
                                h->m_dataOffset == h->m_headerOffset + ContainerFileHandle::HeaderBytes &&
                                std::uint64_t{h->m_dataOffset} + h->m_capacity <= m_end &&
                                h->bytesWritten() <= h->m_capacity && h->size() <= h->m_capacity;
            if (!inside)
                TW_LOG(LogLevel::Note, "Download", "ASContainer", "loadIndex",
                       "Invalid index node for " << folder << name);
            if (inside && h->m_state != Removed)
                return h;
            // The entry's bytes have been read by now, so the next entry starts at the right place
            // even though this one is dropped.
            h->markInvalid();
            return nullptr;
        };
        const auto readNode = [&](Node& node, const TWString& path, unsigned depth, auto& self) -> void {
            // Each level costs a name at least one letter and a separator, so a name of 10
            // characters cannot pass through more than 5 folders. The limit also bounds the
            // recursion on a damaged index.
            if (depth > MaxDepth)
                throw IException(ErrorFailure, "Invalid length (number of directories) in container.");
            const std::uint32_t fileCount = index.readCompactUInt();
            for (std::uint32_t i = 0; i < fileCount; ++i) {
                TWString name;
                if (Handle handle = readEntry(name, path))
                    node.files[name] = handle;
            }
            const auto folderCount = static_cast<std::int32_t>(index.readCompactUInt());
            // Each folder takes up at least one byte of the index, so a count as large as the
            // index itself cannot be true. The test stops a damaged count before the loop starts
            // making folders.
            if (folderCount < 0 || static_cast<std::uint64_t>(folderCount) >= indexSize)
                throw IException(ErrorFailure, "Invalid length (number of directories) in container.");
            for (std::int32_t i = 0; i < folderCount; ++i) {
                TWString name;
                index >> name;
                auto folder = std::make_unique<Node>();
                self(*folder, path + name + "\\", depth + 1, self);
                node.folders[name] = std::move(folder);
            }
        };
        readNode(m_root, TWString(), 0, readNode);
        const std::uint32_t partialCount = index.readCompactUInt();
        for (std::uint32_t i = 0; i < partialCount; ++i) {
            TWString name;
            if (Handle handle = readEntry(name, TWString()))
                m_partial.emplace(joined(split(name)), handle);
        }
        m_total = index.readCompactUInt();
        m_unused = index.readCompactUInt();
        return true;
    } catch (const IException& e) {
        TW_LOG(LogLevel::Debug, "Download", "ASContainer", "loadIndex", "Caught " << e);
        // Entries read before the failure are dropped again, so that buildIndex, which reopen
        // calls next, does not meet half an index.
        clearTables();
        return false;
    }
}

namespace {

// The checks a record header must pass, on its plain words: its header follows the
// name where it says it does, its data area lies inside the file, its counts inside
// its data area, its state is known, and a data offset, once written, is its own.
bool plausibleHeader(std::uint32_t noted, std::uint64_t end, std::uint32_t written, std::uint32_t size,
                     std::uint32_t capacity, std::int32_t state, std::uint32_t headerOffset, std::uint32_t dataOffset)
{
    // Working in 64 bits matters here, as findRecord passes in words taken from arbitrary bytes,
    // and a huge capacity must not wrap round to a small end.
    const std::uint64_t afterHeader = std::uint64_t{noted} + ContainerFileHandle::HeaderBytes;
    return headerOffset == noted && afterHeader + capacity <= end && written <= capacity && size <= capacity &&
        (state == 0 || state == ASContainer::Removed) && (dataOffset == 0 || dataOffset == afterHeader);
}

} // namespace

ASContainer::Handle ASContainer::readRecord(std::uint32_t start, TWString& name)
{
    try {
        // Null covers a failed seek, a record cut off by the end of the file and a header that
        // does not fit. The caller treats all three as damage, so no exception leaves this method.
        if (!m_dataFile->seek(start, SeekOrigin::Begin))
            return nullptr;
        m_records >> name;
        const auto noted = static_cast<std::uint32_t>(m_dataFile->tell());
        Handle handle = makeCounted<ContainerFileHandle>(this, 0, 0);
        handle->streamIn(m_records);
        if (!plausibleHeader(noted, m_end, handle->bytesWritten(), handle->size(), handle->m_capacity, handle->m_state,
                             handle->m_headerOffset, handle->m_dataOffset))
            return nullptr;
        // The header may still hold 0 here if no write has extended the file yet. The offset
        // follows from the header's place, and buildIndex needs it to step to the next record.
        handle->m_dataOffset = noted + ContainerFileHandle::HeaderBytes;
        return handle;
    } catch (const IException&) {
        return nullptr;
    }
}

std::optional<std::uint32_t> ASContainer::findRecord(std::uint32_t from)
{
    // Read in blocks, each with room after it for the longest name and a header.
    constexpr std::size_t Block = 1 << 20;
    constexpr std::size_t Reach = 4 + MaxNameLength + ContainerFileHandle::HeaderBytes;
    std::vector<unsigned char> buffer;
    // The words are taken straight from the buffer and not through m_records, so bytes in foreign
    // order have to be swapped here as well.
    const auto word = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, buffer.data() + at, 4);
        return m_foreignOrder ? __builtin_bswap32(v) : v;
    };
    for (std::uint64_t block = from; block < m_end; block += Block) {
        // A record that starts at the last byte of a block still has its name and header in the
        // buffer thanks to the extra reach. Starting places beyond the block are left to the next
        // round, so none is tested twice.
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(Block + Reach, m_end - block));
        buffer.resize(length);
        if (m_dataFile->readAt(buffer.data(), length, static_cast<std::int64_t>(block)) != length)
            return std::nullopt;
        const std::size_t last = std::min<std::size_t>(Block, length);
        for (std::size_t at = 0; at < last; ++at) {
            if (at + 4 > length)
                break;
            // The four bytes are taken as a name length on trial. With a length of 5 at position
            // 10 the header would start at 19, and the word at 39 would have to give that same
            // place in the file.
            const std::uint32_t nameLength = word(at);
            if (nameLength > MaxNameLength || at + 4 + nameLength + ContainerFileHandle::HeaderBytes > length)
                continue;
            const std::size_t header = at + 4 + nameLength;
            const auto noted = static_cast<std::uint32_t>(block + header);
            if (word(header + 20) != noted)
                continue; // the cheapest test first: the header names its own place
            if (plausibleHeader(noted, m_end, word(header + 4), word(header + 8), word(header + 12),
                                static_cast<std::int32_t>(word(header + 16)), word(header + 20), word(header + 24))) {
                const auto candidate = static_cast<std::uint32_t>(block + at);
                TWString name;
                // The raw test looks at single words. The candidate is then read once more the way
                // buildIndex will read it, so the scan resumes at a place where readRecord
                // succeeds.
                if (readRecord(candidate, name))
                    return candidate;
            }
        }
    }
    return std::nullopt;
}

void ASContainer::markDamaged(std::uint32_t start, std::uint32_t next)
{
    // The damaged span becomes one removed record without a name, so that later
    // scans pass over it; its bytes stay until compaction.
    dropReadAhead();
    ContainerFileHandle filler(nullptr, 0, 0);
    filler.m_state = Removed;
    // The 4 is the word that holds the name's length; as there is no name, the header follows
    // directly.
    filler.m_headerOffset = start + 4;
    filler.m_dataOffset = start + 4 + ContainerFileHandle::HeaderBytes;
    // A gap too small for a header cannot hold a filler record. It stays as it is, and the next
    // scan has to search its way across it again.
    if (next < filler.m_dataOffset)
        return;
    // The capacity is chosen so that the data area ends at the next record. With start 1000 and
    // next 5000, header offset 1004 plus the header's size plus this capacity comes to 5000, which
    // is where a later scan goes on.
    filler.m_capacity = next - filler.m_dataOffset;
    try {
        invalidateIndex();
        if (!m_dataFile->seek(start, SeekOrigin::Begin))
            throw IException(ErrorFailure, "Seek to header failure");
        m_records << TWString();
        filler.streamOut(m_records);
        flushData("buildIndex");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Download", "ASContainer", "buildIndex", "Caught " << e);
    }
}

void ASContainer::buildIndex()
{
    MutexLock indexLock(m_indexLock);
    TW_LOG(LogLevel::Note, "Download", "ASContainer", "buildIndex", m_base << ": Building Index");
    m_total = 0;
    m_unused = 0;
    clearTables();
    // Records that newer ones supersede. A crash between writing a newer record
    // and marking the older one removed leaves both; the older one is marked now,
    // or removing the newer one later would bring the older one back.
    std::vector<Handle> superseded;
    {
        MutexLock fileLock(m_fileLock);
        // readRecord and findRecord test records against m_end, so it has to be right before the
        // scan starts.
        m_end = dataFileSize();
        ContainerFileStorage header(m_dataFile.get());
        checkHeader(*m_dataFile, DataMagic, header);
        // checkHeader leaves the file position just behind the header, which is where the first
        // record begins.
        std::uint32_t recordStart = static_cast<std::uint32_t>(m_dataFile->tell());
        while (recordStart < m_end) {
            TWString name;
            Handle handle = readRecord(recordStart, name);
            if (!handle) {
                // A damaged record loses itself only: the scan goes on at the next
                // place where a whole record passes every check. Nothing intact after
                // it: the damage is a record cut short, and the file ends before it.
                const std::optional<std::uint32_t> next = findRecord(recordStart + 1);
                if (!next) {
                    TW_LOG(LogLevel::Warning, "", "ASContainer", "buidIndex",
                           "Corruption detected in container " << m_base << ". Truncating");
                    // The index ends at the cut either way; a tail that stays is appended over.
                    if (!m_readOnly && !m_dataFile->truncate(recordStart))
                        TW_LOG(LogLevel::Warning, "Download", "ASContainer", "buildIndex",
                               m_base << ": could not cut the damaged tail at " << recordStart);
                    // Later records are checked against this end, and the tables hold nothing
                    // beyond it, whether or not the file itself could be cut.
                    m_end = recordStart;
                    break;
                }
                TW_LOG(LogLevel::Warning, "", "ASContainer", "buidIndex",
                       "Corruption detected in container " << m_base << " at " << recordStart
                                                           << ". Skipping to the next record at " << *next);
                if (!m_readOnly)
                    markDamaged(recordStart, *next);
                recordStart = *next;
                continue;
            }
            m_total += handle->size();
            if (handle->m_state == Removed) {
                m_unused += handle->size();
                handle->markInvalid();
            } else if (handle->bytesWritten() < handle->size()) {
                // Fewer bytes written than the file's size means an unfinished download, which
                // goes back to the partial table and can be resumed through create.
                m_partial.emplace(joined(split(name)), handle);
            } else {
                const std::vector<TWString> parts = split(name);
                if (!parts.empty()) {
                    Node* node = folderOf(parts, true);
                    // Of several complete records with one name the highest revision wins; among
                    // equal revisions the first one found stays. With revisions 3, 5 and 4 in the
                    // file, 5 ends up in the tree, and 3 and 4 go to the superseded list.
                    Handle& slot = node->files[parts.back()];
                    if (!slot) {
                        slot = handle;
                    } else if (slot->revision() < handle->revision()) {
                        superseded.push_back(slot);
                        slot = handle;
                    } else {
                        superseded.push_back(handle);
                    }
                }
            }
            // Records lie end to end, so the end of the reserved area is the start of the next
            // record, even if just part of that area has been written.
            recordStart = handle->m_dataOffset + handle->m_capacity;
        }
    }
    // A partial file that a complete one of at least its revision supersedes is dead.
    std::vector<TWString> names;
    // The names are gathered first because the next loop erases from the table. Equal names are
    // neighbours in it, so comparing with the last one gathered is enough to leave out repeats.
    for (const auto& [name, handle] : m_partial)
        if (names.empty() || names.back() != name)
            names.push_back(name);
    for (const TWString& name : names) {
        // Version 0 asks for whatever complete revision there is. A partial file newer than that
        // one is kept, as it is an update still on its way.
        const Handle complete = openLocked(FileRef(name, 0), CompleteOnly);
        if (!complete)
            continue;
        const auto [first, last] = m_partial.equal_range(name);
        for (auto p = first; p != last;) {
            if (p->second->revision() <= complete->revision()) {
                superseded.push_back(p->second);
                p = m_partial.erase(p);
            } else {
                ++p;
            }
        }
    }
    for (const Handle& old : superseded) {
        // remove adds the size to m_unused when it succeeds. It is added here for a read-only
        // store, where remove does nothing, and for a record that could not be marked.
        if (m_readOnly || !remove(old))
            m_unused += old->size();
        old->markInvalid();
    }
    // The tables now come from the scan and not from the index file, so that file is deleted and
    // the tables count as unsaved.
    invalidateIndex();
}

// ---- Compaction

void ASContainer::compact()
{
    MutexLock indexLock(m_indexLock);
    if (!isWriteable())
        return;
    // Another user's pair in a folder with the sticky bit cannot be replaced: it stays as
    // it is, for a start of its maker's to compact.
    for (const TWString& file : {dataPath(), indexPath()})
        if (Platform::stickyFolderKeeps(file.std())) {
            TW_LOG(LogLevel::Info, "Download", "ASContainer", "compact",
                   m_base << ": not compacted, as " << file << " is another user's in a folder that keeps it theirs");
            return;
        }
    FileRefList live;
    // The list holds complete files from the tree. Partial downloads and removed records are not
    // in it, so they do not reach the new data file.
    listFiles(live);
    const TWString temporary = m_base + "_#_";
    // Leftovers of an earlier run would be opened as an existing store, and create would refuse
    // the files already in them.
    IFile::unlink(temporary + ".twc");
    IFile::unlink(temporary + ".twi");
    bool copied = false;
    try {
        // The new container has to be destroyed at the end of this block, since its destructor
        // writes the index. The archive holds a second reference and is therefore confined to the
        // inner block.
        auto fresh = makeCounted<ASContainer>(temporary);
        {
            auto archive = makeCounted<ASArchive>(CountedPointer<StoreBackend>::share(this),
                                                  CountedPointer<LocalStore>(fresh));
            CopyGroup group;
            group.addFiles(live);
            archive->preLoad(group);
        }
        copied = true;
        for (const FileRef& ref : live) {
            // The archive leaves out a file that it cannot open or that fails its check. Each
            // listed file is therefore looked up in the copy with the same revision and size, and
            // a single mismatch gives up the compaction with the old pair untouched.
            const Handle copy = fresh->openLocked(ref, CompleteOnly);
            if (!copy || copy->revision() != static_cast<std::uint32_t>(ref.version) ||
                copy->size() != static_cast<std::uint32_t>(ref.size)) {
                TW_LOG(LogLevel::Error, "Download", "ASContainer", "compact",
                       m_base << ": compaction could not copy " << ref.name);
                copied = false;
                break;
            }
        }
        // The fresh pair is complete on disk once its index is written at its end.
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, "Download", "ASContainer", "compact", "Caught " << e);
        copied = false;
    }
    if (!copied) {
        IFile::unlink(temporary + ".twc");
        IFile::unlink(temporary + ".twi");
        return;
    }
    syncToDisk(temporary + ".twc");
    syncToDisk(temporary + ".twi");
    reachedStep(CompactionStep::Copied);
    {
        MutexLock fileLock(m_fileLock);
        // Handles given out so far hold offsets into the old data file. They are marked invalid
        // before the new file takes its place, where those offsets would point at other bytes.
        clearTables();
        closeData();
        // The old pair stays whole until the new data file replaces it in one step;
        // without an index the store rebuilds one at its next start.
        IFile::unlink(indexPath());
        m_dirty = true;
        reachedStep(CompactionStep::OldIndexDeleted);
        // The data file goes first. If the run stops between the two replacements, the new data
        // file is there without an index, and the next start scans it.
        if (Platform::replaceEntry(temporary + ".twc", dataPath())) {
            reachedStep(CompactionStep::DataReplaced);
            if (!Platform::replaceEntry(temporary + ".twi", indexPath())) {
                // The new data file is whole; without an index the reopen rebuilds one from it.
                TW_LOG(LogLevel::Warning, "Download", "ASContainer", "compact",
                       m_base << ": the compacted index could not be put in place; it is rebuilt");
                // The moved data file is kept in this case; just the index that found no place is
                // deleted, so that no temporary file stays behind.
                IFile::unlink(temporary + ".twi");
            }
            reachedStep(CompactionStep::IndexReplaced);
        } else {
            TW_LOG(LogLevel::Error, "Download", "ASContainer", "compact",
                   m_base << ": the compacted data file could not replace the old one");
            IFile::unlink(temporary + ".twc");
            IFile::unlink(temporary + ".twi");
        }
    }
    // The index now in place belongs to the data file and counts as saved. If reopen has to scan
    // instead, the cleared flag lets invalidateIndex delete an index that does not fit. This also
    // serves a failed replacement, where the old data file is opened again and indexed afresh.
    m_dirty = false;
    reopen(true);
}

} // namespace TW
