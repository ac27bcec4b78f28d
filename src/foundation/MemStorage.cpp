/*
 * Implements a byte stream over a std::string and a second stream that drops whatever it is given.
 * Reading and writing share one 32-bit position that is kept between 0 and the buffer's length:
 * write moves it past the stored bytes, seek refuses targets beyond the end, and truncate pulls it
 * back. write relies on this when it subtracts the position from the size, which would otherwise
 * wrap around. Failed reads and oversized writes throw before anything has changed.
 */
#include "foundation/MemStorage.h"

#include "foundation/IException.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace TW {

MemStorage::MemStorage(bool writing)
{
    setWriting(writing);
}

MemStorage::MemStorage(const std::string& bytes, bool writing) : m_buffer(bytes)
{
    setWriting(writing);
}

MemStorage::MemStorage(std::string&& bytes, bool writing) : m_buffer(std::move(bytes))
{
    setWriting(writing);
}

MemStorage::MemStorage(const MemStorage& o) = default;

MemStorage& MemStorage::operator=(const MemStorage& o)
{
    if (this != &o) {
        setMaxStringLength(o.maxStringLength());
        setWriting(o.isWriting());
        m_position = o.m_position;
        m_buffer = o.m_buffer;
    }
    return *this;
}

std::size_t MemStorage::write(const void* data, std::size_t n)
{
    if (n == 0)
        return 0;
    // Added in 64 bits, so a sum past the 32-bit range is seen here instead of wrapping to a small
    // position.
    const std::uint64_t end = std::uint64_t(m_position) + n;
    // Positions are 32-bit: a longer buffer could not be addressed.
    if (end > std::numeric_limits<std::uint32_t>::max())
        throw IException(ErrorCode::General, "MemStorage::Write past 4 GiB");
    // Counts all n bytes as appended, so an overwrite inside the buffer may reserve more than it
    // uses.
    const std::size_t needed = m_buffer.size() + n;
    if (m_buffer.capacity() < needed) {
        // A capacity of 100 grows to 1024, 600 to 1200 and 70000 to 135536; a write that needs
        // more than this step gets exactly what it needs.
        std::size_t capacity = m_buffer.capacity();
        if (capacity >= 65536)
            capacity += 65536;
        else
            capacity = 2 * (capacity < 512 ? 512 : capacity);
        m_buffer.reserve(capacity < needed ? needed : capacity);
    }
    // Overwrite what lies at the position, append the rest.
    const std::size_t overlap = std::min<std::size_t>(n, m_buffer.size() - m_position);
    const auto* bytes = static_cast<const char*>(data);
    // With 10 bytes held, position 8 and n = 5, two bytes are overwritten and three appended; size
    // and position both end at 13.
    if (overlap)
        std::memcpy(m_buffer.data() + m_position, bytes, overlap);
    if (overlap < n)
        m_buffer.append(bytes + overlap, n - overlap);
    m_position = static_cast<std::uint32_t>(end);
    return n;
}

std::size_t MemStorage::read(void* data, std::size_t n)
{
    if (std::uint64_t(m_position) + n > m_buffer.size())
        throw IException(ErrorCode::General, "MemStorage::Read past end");
    if (n) {
        std::memcpy(data, m_buffer.data() + m_position, n);
        m_position += static_cast<std::uint32_t>(n);
    }
    return n;
}

bool MemStorage::seek(std::int64_t offset, SeekOrigin whence)
{
    const auto length = static_cast<std::uint32_t>(m_buffer.size());
    // Negative offsets work through unsigned wrap-around. With length 10, End and -4 give 6;
    // Current at position 3 and -5 gives 4294967294, which exceeds the length and is refused
    // below.
    const auto delta = static_cast<std::uint32_t>(offset);
    std::uint32_t target;
    switch (whence) {
    case SeekOrigin::Begin:
        target = delta;
        break;
    case SeekOrigin::End:
        target = length + delta;
        break;
    case SeekOrigin::Current:
        target = m_position + delta;
        break;
    default:
        return false;
    }
    if (target > length)
        return false;
    m_position = target;
    return true;
}

void MemStorage::truncate(std::uint32_t n)
{
    m_buffer.resize(n);
    if (m_position > n)
        m_position = n;
}

void MemStorage::setBuffer(const std::string& bytes)
{
    m_buffer = bytes;
    m_position = 0;
}

void MemStorage::setBuffer(const std::string& bytes, bool writing)
{
    setBuffer(bytes);
    setWriting(writing);
}

std::string MemStorage::takeBuffer()
{
    m_position = 0;
    // The exchange leaves a truly empty string behind, where a plain move would leave its content
    // unspecified.
    return std::exchange(m_buffer, std::string());
}

// ---- NullStorage

NullStorage::NullStorage()
{
    setWriting(true);
    setCompact(false);
}

std::size_t NullStorage::read(void*, std::size_t n)
{
    // A read of zero bytes succeeds, as it does in MemStorage.
    if (n)
        throw IException(ErrorCode::General, "NullStorage::Read past end");
    return 0;
}

bool NullStorage::seek(std::int64_t, SeekOrigin)
{
    throw IException(ErrorCode::NotImplemented, "IException thrown.");
}

} // namespace TW
