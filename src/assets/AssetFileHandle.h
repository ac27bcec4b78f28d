#pragma once
// An open file of a store: its revision, its full size, how many of its bytes are
// present, and reads and writes at offsets. Every store's files derive from it; the
// base bounds reading by the bytes present and streams the three numbers.
//
// Handles are shared between download threads and readers; the numbers are single
// words, and each back-end serialises its own reads and writes.
#include "foundation/CountedBody.h"

#include <atomic>
#include <cstdint>

namespace TW {

class Storage;

class AssetFileHandle : public CountedBody {
public:
    static constexpr std::uint32_t InvalidRevision = 0xFFFFFFFF;

    AssetFileHandle(std::uint32_t revision, std::uint32_t size) : m_revision(revision), m_size(size) {}
    ~AssetFileHandle() override = default;

    // FileSeekWrite at offset 0.
    virtual std::int32_t Save(const void* data, std::int32_t count) { return FileSeekWrite(data, count, 0); }
    // FileSeekRead at offset 0.
    virtual std::int32_t Load(void* data, std::int32_t count) { return FileSeekRead(data, count, 0); }
    // Reads what is present from offset on: at most count bytes (all of them for a
    // negative count), 0 at the end of the present bytes. An offset beyond them is
    // logged and throws AssetError::SeekPastEnd.
    virtual std::int32_t FileSeekRead(void* data, std::int32_t count, std::uint32_t offset);
    virtual std::int32_t FileSeekWrite(const void* data, std::int32_t count, std::uint32_t offset) = 0;
    virtual void MarkEOF() {}
    virtual std::uint32_t revision() const { return m_revision.load(std::memory_order_relaxed); }
    virtual std::uint32_t size() const { return m_size.load(std::memory_order_relaxed); }
    virtual std::uint32_t bytesWritten() const { return m_bytesWritten.load(std::memory_order_relaxed); }
    // revision, bytesWritten and size as unsigned integers in the storage's encoding;
    // back-ends append their own fields.
    virtual void streamOut(Storage& storage);
    virtual void streamIn(Storage& storage);
    // A back-end stops acting for an invalid handle.
    virtual void markInvalid() { m_valid.store(false, std::memory_order_relaxed); }

    // The same read for callers that must not fail (the audio sources): an offset
    // beyond the present bytes, or a failing back-end, is logged with the context
    // and answers 0.
    std::int32_t FileSeekRead(void* data, std::int32_t count, std::uint32_t offset, const char* context);

    bool valid() const { return m_valid.load(std::memory_order_relaxed); }
    bool complete() const { return bytesWritten() == size(); }

protected:
    // The back-end's raw read, unchecked; FileSeekRead is its only caller.
    virtual std::int32_t read(void* destination, std::int32_t count, std::uint32_t offset) = 0;

    void setRevision(std::uint32_t revision) { m_revision.store(revision, std::memory_order_relaxed); }
    void setSize(std::uint32_t size) { m_size.store(size, std::memory_order_relaxed); }
    void setBytesWritten(std::uint32_t n) { m_bytesWritten.store(n, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_revision;
    std::atomic<std::uint32_t> m_size;
    std::atomic<std::uint32_t> m_bytesWritten{0};
    std::atomic<bool> m_valid{true};
};

} // namespace TW
