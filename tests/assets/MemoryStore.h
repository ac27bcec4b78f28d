/*
 * Keeps named files in a map and serves them through the store interface, while the bytes
 * themselves are read and written through the handle that open or create returns. A handle counts
 * the bytes it has, and whether that makes it complete decides if a strict open finds it and if
 * create continues it or starts afresh. One mutex guards the map and another the bytes of each
 * handle. Tests fill the map directly with put and read counters for reads, removals and flushes
 * afterwards.
 */
#pragma once
// A local store that keeps its files in memory: a real implementation of the store
// interface for tests of anything that reads, writes, pre-loads or publishes assets.
// One live handle per file name, as the file stores keep them; a replaced or removed
// file's handle is marked invalid and stops acting.
#include "assets/AssetGroup.h"
#include "assets/LocalStore.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace TWTest {

class MemoryFileHandle : public TW::AssetFileHandle {
public:
    MemoryFileHandle(std::uint32_t revision, std::uint32_t size, std::string bytes = std::string())
        : AssetFileHandle(revision, size), m_bytes(std::move(bytes))
    {
        // Bytes passed in count as written, so a handle with 4 bytes and size 10 starts out
        // partial.
        setBytesWritten(static_cast<std::uint32_t>(m_bytes.size()));
    }

    // Overwrites or continues the present bytes, never beyond the file's size and
    // never leaving a gap.
    std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) override
    {
        TW::MutexLock lock(m_lock);
        // An offset equal to the bytes present appends; one beyond them would leave a gap and
        // writes nothing. The test against size() also keeps the subtraction below from wrapping
        // around.
        if (!valid() || !data || count <= 0 || offset > m_bytes.size() || offset >= size())
            return 0;
        // Cuts the write at the file's end: with size 10, offset 8 and count 5 only 2 bytes are
        // taken, and the caller sees that from the return value.
        const std::uint32_t n = std::min(static_cast<std::uint32_t>(count), size() - offset);
        // Grows only. Rewriting an earlier piece leaves the bytes behind it, and so the
        // completeness, as they were.
        if (offset + n > m_bytes.size())
            m_bytes.resize(offset + n);
        std::memcpy(m_bytes.data() + offset, data, n);
        setBytesWritten(static_cast<std::uint32_t>(m_bytes.size()));
        return static_cast<std::int32_t>(n);
    }

    // Returns a copy made under the lock, so the caller's string stays the same while writes go
    // on.
    std::string bytes()
    {
        TW::MutexLock lock(m_lock);
        return m_bytes;
    }

    int reads() const { return m_reads; }
    std::uint64_t bytesRead() const { return m_bytesRead; }

protected:
    std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) override
    {
        TW::MutexLock lock(m_lock);
        // Counted before the checks, so reads() includes calls that returned nothing, while
        // bytesRead() adds up only what was copied.
        ++m_reads;
        if (!valid() || count <= 0 || offset >= m_bytes.size())
            return 0;
        // Limited by the bytes present, not by the file's size, so a partial file reads short
        // instead of returning bytes it lacks.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), m_bytes.size() - offset);
        std::memcpy(destination, m_bytes.data() + offset, n);
        m_bytesRead += n;
        return static_cast<std::int32_t>(n);
    }

private:
    TW::Mutex m_lock;
    std::string m_bytes;
    int m_reads = 0;
    std::uint64_t m_bytesRead = 0;
};

class MemoryStore : public TW::LocalStore {
public:
    using Handle = TW::CountedPointer<MemoryFileHandle>;

    // ---- Test set-up and inspection

    // A file with these bytes present out of size (the whole file by default).
    Handle put(const TW::TWString& name, std::uint32_t revision, const std::string& bytes,
               std::uint32_t size = 0xFFFFFFFF)
    {
        TW::MutexLock lock(m_lock);
        // The default size stands for "as many as the bytes given", which makes the file complete;
        // a larger size makes it partial.
        Handle h = TW::makeCounted<MemoryFileHandle>(revision, size == 0xFFFFFFFF ? bytes.size() : size, bytes);
        replace(name, h);
        return h;
    }
    bool has(const TW::TWString& name)
    {
        TW::MutexLock lock(m_lock);
        return m_files.count(name) != 0;
    }
    Handle handleOf(const TW::TWString& name)
    {
        TW::MutexLock lock(m_lock);
        const auto it = m_files.find(name);
        return it == m_files.end() ? Handle() : it->second;
    }
    // A missing file and an empty one both give an empty string; has() tells them apart.
    std::string contents(const TW::TWString& name)
    {
        Handle h = handleOf(name);
        return h ? h->bytes() : std::string();
    }
    std::size_t fileCount()
    {
        TW::MutexLock lock(m_lock);
        return m_files.size();
    }
    int removals() const { return m_removals; }
    int flushes() const { return m_flushes; }
    void setEnabled(bool on) { m_enabled = on; }

    // ---- The store

    bool enabled() override { return m_enabled; }

    TW::CountedPointer<TW::AssetFileHandle> open(const TW::FileRef& ref, OpenMode mode) override
    {
        TW::MutexLock lock(m_lock);
        const auto it = m_files.find(ref.name);
        if (it == m_files.end())
            return nullptr;
        const Handle& h = it->second;
        // Compared as unsigned: version 0 accepts any revision, while -1 becomes 4294967295 and
        // matches only a file stored with that very revision.
        if (h->revision() < static_cast<std::uint32_t>(ref.version))
            return nullptr;
        if (mode == CompleteOnly && !h->complete())
            return nullptr;
        return h;
    }

    TW::CountedPointer<TW::AssetFileHandle> create(const TW::FileRef& ref) override
    {
        TW::MutexLock lock(m_lock);
        const auto it = m_files.find(ref.name);
        // An unfinished file of the same version is continued with its bytes and its own size,
        // whatever size ref gives. A different version, or a file already complete, is replaced by
        // an empty one.
        if (it != m_files.end() && it->second->revision() == static_cast<std::uint32_t>(ref.version) &&
            !it->second->complete())
            return it->second;
        Handle h = TW::makeCounted<MemoryFileHandle>(static_cast<std::uint32_t>(ref.version),
                                                     static_cast<std::uint32_t>(ref.size));
        replace(ref.name, h);
        return h;
    }

    bool isWriteable() override { return true; }

    bool remove(const TW::FileRef& ref) override
    {
        TW::MutexLock lock(m_lock);
        const auto it = m_files.find(ref.name);
        if (it == m_files.end())
            return false;
        const auto upTo = static_cast<std::uint32_t>(ref.version);
        // For an ordinary version, only revisions up to it are removed. Versions 0 and -1 remove
        // any revision.
        if (ref.version != 0 && ref.version != -1 && it->second->revision() > upTo)
            return false;
        // Marked before the erase, which may drop the last reference and destroy the handle.
        it->second->markInvalid();
        m_files.erase(it);
        ++m_removals;
        return true;
    }

    bool files(const TW::TWString& folder, std::vector<TW::TWString>& out) override
    {
        TW::MutexLock lock(m_lock);
        // An empty folder becomes ".", the same value given below to names without a separator, so
        // top-level files are found that way.
        const TW::TWString wanted = normalized(folder.empty() ? TW::TWString(".") : folder);
        bool any = false;
        for (const auto& entry : m_files) {
            const TW::TWString name = normalized(entry.first);
            const std::size_t slash = name.rfind('\\');
            const TW::TWString dir = slash == std::string::npos ? TW::TWString(".") : TW::TWString(name.substr(0, slash));
            // Compares the whole folder part, so "TW\a" lists "TW\a\one.dat" but not files in
            // folders below it. Matches are added to out, which is not cleared first.
            if (dir == wanted) {
                out.push_back(name.substr(slash == std::string::npos ? 0 : slash + 1));
                any = true;
            }
        }
        return any;
    }

    void flushCache(int) override { ++m_flushes; }

private:
    // Serves the folder listing only. The other lookups take names as given, so "TW/a/x" and
    // "TW\a\x" are two different files to them.
    static TW::TWString normalized(TW::TWString s)
    {
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }

    // Takes no lock itself: put and create call it with m_lock held. Whoever still holds the old
    // handle keeps the object, but its reads and writes then return 0.
    void replace(const TW::TWString& name, const Handle& h)
    {
        const auto it = m_files.find(name);
        if (it != m_files.end())
            it->second->markInvalid();
        m_files[name] = h;
    }

    TW::Mutex m_lock;
    std::map<TW::TWString, Handle> m_files;
    bool m_enabled = true;
    int m_removals = 0;
    int m_flushes = 0;
};

// A download group for store tests: the stores do the work, running it does nothing.
class TestAssetGroup : public TW::AssetGroup {
public:
    using AssetGroup::AssetGroup;
    void run() override {}
};

} // namespace TWTest
