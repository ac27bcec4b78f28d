#pragma once
// The sample buffers of the sources: a whole sound in memory, or a streaming
// ring that the background service keeps filled.
//
// The ring has one writer at a time (the main thread while its source is primed,
// then the background thread) and one reader (the main thread). Each side owns
// its offset; they meet only in the fill count, changed by atomic addition, so
// the reader never sees bytes that were not committed and the writer never
// overwrites bytes that were not consumed. Its memory is mapped twice back to
// back, so a region that runs past the end continues at the start: nobody
// splits a copy at the wrap.
#include "audio/AudioTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace TWAudio {

struct AudioRegion {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 0;
};

// The write side.
class ProducerAccess {
public:
    virtual ~ProducerAccess() = default;
    virtual bool isFull() const = 0;
    virtual void getWriteRegion(AudioRegion& region) = 0;
    virtual void commitWrite(std::int32_t bytes) = 0;
};

// The read side.
class ConsumerAccess {
public:
    virtual ~ConsumerAccess() = default;
    virtual bool isEmpty() const = 0;
    // Random access by the reader's own position (memory buffers only).
    virtual void getReadRegionAt(AudioRegion& region, std::int32_t offset) = 0;
    virtual void getReadRegion(AudioRegion& region) = 0;
    virtual void consume(std::int32_t bytes) = 0;
};

// The whole sound: written once while its source is primed, then read at any offset.
class MemoryBuffer : public ProducerAccess, public ConsumerAccess {
public:
    explicit MemoryBuffer(std::int32_t capacity);

    // Complete once anything is written.
    bool isFull() const override { return m_readable > 0; }
    void getWriteRegion(AudioRegion& region) override;
    void commitWrite(std::int32_t bytes) override;

    bool isEmpty() const override { return m_readable == 0; }
    void getReadRegionAt(AudioRegion& region, std::int32_t offset) override;
    void getReadRegion(AudioRegion&) override { }
    void consume(std::int32_t) override { }

    void reset() { m_readable = m_written = 0; }
    std::int32_t capacity() const { return m_capacity; }

private:
    std::vector<std::uint8_t> m_data;
    std::int32_t m_capacity;
    std::int32_t m_readable = 0;
    std::int32_t m_written = 0;
};

// The mirrored ring.
class StreamingBuffer : public ProducerAccess, public ConsumerAccess {
public:
    static constexpr std::int32_t kGranularity = 65536;

    // The capacity is the size rounded up to a multiple of 65536. A ring that
    // cannot be mapped throws AudioException: nothing is ever written to a ring
    // without storage.
    explicit StreamingBuffer(std::int32_t size);
    ~StreamingBuffer() override;
    StreamingBuffer(const StreamingBuffer&) = delete;
    StreamingBuffer& operator=(const StreamingBuffer&) = delete;

    static std::int32_t capacityFor(std::int32_t size);

    bool isFull() const override { return fill() == m_capacity; }
    void getWriteRegion(AudioRegion& region) override;
    void commitWrite(std::int32_t bytes) override;

    bool isEmpty() const override { return fill() == 0; }
    void getReadRegionAt(AudioRegion&, std::int32_t) override { }
    void getReadRegion(AudioRegion& region) override;
    void consume(std::int32_t bytes) override;

    // Empty; while nobody services the ring.
    void reset();
    // Everything readable again from the start.
    void rewind();

    std::int32_t capacity() const { return m_capacity; }
    std::int32_t fill() const { return m_fill.load(std::memory_order_acquire); }
    std::int32_t writeOffset() const { return m_writeOffset; }
    std::int32_t readOffset() const { return m_readOffset; }
    // The start of the first view; the second follows at base + capacity.
    std::uint8_t* base() const { return m_data; }

private:
    std::uint8_t* m_data = nullptr;
    std::int32_t m_capacity = 0;
    std::atomic<std::int32_t> m_fill{0};
    std::int32_t m_writeOffset = 0; // the writer's
    std::int32_t m_readOffset = 0; // the reader's
    int m_section = -1;
};

class IAudioDataBuffer : public MReferenceCounted {
public:
    virtual bool isStreaming() const = 0;
    virtual void reset() = 0;
    virtual void rewind() = 0;
    virtual ProducerAccess* producer() = 0;
    virtual ConsumerAccess* consumer() = 0;
};

class AudioDataBuffer_SystemMemory : public IAudioDataBuffer {
public:
    AudioDataBuffer_SystemMemory(bool streaming, std::int32_t size);

    bool isStreaming() const override { return m_streaming; }
    void reset() override;
    void rewind() override;
    ProducerAccess* producer() override;
    ConsumerAccess* consumer() override;

    StreamingBuffer* streamingBuffer() const { return m_stream.get(); }
    MemoryBuffer* memoryBuffer() const { return m_memory.get(); }

private:
    bool m_streaming;
    std::unique_ptr<StreamingBuffer> m_stream;
    std::unique_ptr<MemoryBuffer> m_memory;
};

} // namespace TWAudio
