/*
 * Holds sample data between a source that writes and a channel that reads, either as a plain block
 * of memory or as a ring. In both, the writer asks for a region, fills it in place and commits the
 * bytes. A reader of the ring then consumes what it has used, while a reader of the memory block
 * keeps its own offset. AudioDataBuffer_SystemMemory owns one of the two and hands out its write
 * and read sides.
 */
#include "audio/AudioDataBuffer.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace TWAudio {

// ---- MemoryBuffer

MemoryBuffer::MemoryBuffer(std::int32_t capacity)
    : m_data(static_cast<std::size_t>(std::max(capacity, 0)), 0), m_capacity(std::max(capacity, 0))
{
}

void MemoryBuffer::getWriteRegion(AudioRegion& region)
{
    region.data = m_data.data() + m_written;
    region.bytes = m_capacity - m_written;
}

void MemoryBuffer::commitWrite(std::int32_t bytes)
{
    m_written = std::clamp(m_written + bytes, 0, m_capacity);
    m_readable = m_written;
}

void MemoryBuffer::getReadRegionAt(AudioRegion& region, std::int32_t offset)
{
    // An offset past the readable bytes gives an empty region at their end, not an error.
    offset = std::clamp(offset, 0, m_readable);
    region.data = m_data.data() + offset;
    region.bytes = m_readable - offset;
}

// ---- StreamingBuffer

std::int32_t StreamingBuffer::capacityFor(std::int32_t size)
{
    if (size <= 0)
        return kGranularity;
    // Computed in 64 bits so that rounding a size near the 32-bit limit cannot overflow. A size of
    // 70000 becomes 131072; the ceiling of 2^30 is itself a multiple of the granularity.
    const std::int64_t rounded = (static_cast<std::int64_t>(size) + kGranularity - 1) / kGranularity * kGranularity;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, 1 << 30));
}

StreamingBuffer::StreamingBuffer(std::int32_t size) : m_capacity(capacityFor(size))
{
    const auto cap = static_cast<std::size_t>(m_capacity);
    // One section of the capacity, shown twice inside one reservation of twice
    // its size: the fixed mappings replace the reservation's pages in place, so
    // no other mapping can slip in between.
    m_section = ::memfd_create("tw-audio-ring", MFD_CLOEXEC);
    if (m_section < 0)
        throw AudioException("StreamingBuffer: cannot create the ring's memory", errno);
    if (::ftruncate(m_section, static_cast<off_t>(cap)) != 0) {
        // Saved first, because close may change errno. The destructor does not run when a
        // constructor throws, so each failure path releases what it has acquired.
        const int error = errno;
        ::close(m_section);
        throw AudioException("StreamingBuffer: cannot size the ring's memory", error);
    }
    void* reserved = ::mmap(nullptr, 2 * cap, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        const int error = errno;
        ::close(m_section);
        throw AudioException("StreamingBuffer: cannot reserve the ring's addresses", error);
    }
    auto* base = static_cast<std::uint8_t*>(reserved);
    // Both views map the section from offset 0, so a byte written at base + cap + i also appears
    // at base + i.
    if (::mmap(base, cap, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_section, 0) == MAP_FAILED ||
        ::mmap(base + cap, cap, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_section, 0) == MAP_FAILED) {
        const int error = errno;
        ::munmap(base, 2 * cap);
        ::close(m_section);
        throw AudioException("StreamingBuffer: cannot map the ring twice", error);
    }
    m_data = base;
    // A new section reads as zeros in both views.
}

StreamingBuffer::~StreamingBuffer()
{
    if (m_data)
        ::munmap(m_data, 2 * static_cast<std::size_t>(m_capacity));
    if (m_section >= 0)
        ::close(m_section);
}

void StreamingBuffer::getWriteRegion(AudioRegion& region)
{
    // The free bytes may run on into the second view. With a capacity of 65536, a write offset of
    // 60000 and 10000 bytes filled, the region is 55536 bytes long and ends at 115536, inside the
    // double mapping.
    region.data = m_data + m_writeOffset;
    region.bytes = m_capacity - fill();
}

void StreamingBuffer::commitWrite(std::int32_t bytes)
{
    // The one writer commits at most the region it was given.
    TW_ASSERT(bytes >= 0 && bytes <= m_capacity - fill());
    bytes = std::clamp(bytes, 0, m_capacity - fill());
    m_writeOffset = (m_writeOffset + bytes) % m_capacity;
    // Adding to the count is what publishes the bytes, so it comes after the samples are in place;
    // the reader's acquiring load then sees them.
    m_fill.fetch_add(bytes, std::memory_order_acq_rel);
}

void StreamingBuffer::getReadRegion(AudioRegion& region)
{
    region.bytes = fill();
    region.data = m_data + m_readOffset;
}

void StreamingBuffer::consume(std::int32_t bytes)
{
    // The one reader consumes at most what it was shown.
    TW_ASSERT(bytes >= 0 && bytes <= fill());
    bytes = std::clamp(bytes, 0, fill());
    m_readOffset = (m_readOffset + bytes) % m_capacity;
    // This hands the space back to the writer, so the caller must have finished with those bytes.
    m_fill.fetch_sub(bytes, std::memory_order_acq_rel);
}

void StreamingBuffer::reset()
{
    m_writeOffset = 0;
    m_readOffset = 0;
    m_fill.store(0, std::memory_order_release);
}

void StreamingBuffer::rewind()
{
    m_readOffset = 0;
    m_fill.store(m_capacity, std::memory_order_release);
}

// ---- AudioDataBuffer_SystemMemory

AudioDataBuffer_SystemMemory::AudioDataBuffer_SystemMemory(bool streaming, std::int32_t size) : m_streaming(streaming)
{
    if (streaming)
        m_stream = std::make_unique<StreamingBuffer>(size);
    else
        m_memory = std::make_unique<MemoryBuffer>(size);
}

void AudioDataBuffer_SystemMemory::reset()
{
    if (m_stream)
        m_stream->reset();
    else if (m_memory)
        m_memory->reset();
}

void AudioDataBuffer_SystemMemory::rewind()
{
    if (m_stream)
        m_stream->rewind();
}

ProducerAccess* AudioDataBuffer_SystemMemory::producer()
{
    // The casts give both branches one common type, since the two buffer classes are not related
    // to each other.
    return m_stream ? static_cast<ProducerAccess*>(m_stream.get()) : static_cast<ProducerAccess*>(m_memory.get());
}

ConsumerAccess* AudioDataBuffer_SystemMemory::consumer()
{
    return m_stream ? static_cast<ConsumerAccess*>(m_stream.get()) : static_cast<ConsumerAccess*>(m_memory.get());
}

} // namespace TWAudio
