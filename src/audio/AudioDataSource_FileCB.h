#pragma once
// A sound file played through a reader: the whole play range decoded into
// memory, or streamed through a ring that the background thread keeps filled.
//
// Threads: for a streaming source, FillStreamingBuffer, readFromFile and the
// reader run on the background thread and read on the main thread; they share
// the ring, the bytes-played and bytes-written counters (atomic) and nothing
// else. prime, seekTime, restart and setPlayRange run on the main thread while
// the background service does not hold the source.
#include "audio/IAudioDataSource.h"

#include <atomic>
#include <memory>

namespace TWAudio {

class AudioDataSource_FileCB : public IAudioDataSource {
public:
    // Opens the file at once; a file that cannot be opened leaves the source
    // unopened (the engine refuses to play it).
    AudioDataSource_FileCB(std::unique_ptr<IAudioDataIO> reader, const TW::TWString& fileName,
                           const AudioFormat& requested, std::int32_t loopMode);
    ~AudioDataSource_FileCB() override;

    bool isOpen() const override;
    bool isInMemory() const override { return !isStreaming(); }
    bool isAtEnd() const override { return m_atEnd; }
    void setPlayRange(const AudioPlayRange& range) override;
    float getPlayLength() const override { return m_endTime - m_startTime; }
    float getDuration() const override { return m_duration; }
    std::uint32_t getPlayBytes() const override { return m_playBytes; }
    bool convertsFormat() const override { return false; }
    void setOutputFormat(const AudioFormat&) override { }
    AudioFormat getFormat() const override { return m_format; }
    bool needsBuffer() const override { return true; }
    bool attachBuffer(IAudioDataBuffer* buffer) override;
    void getBuffer(Ref<IAudioDataBuffer>& buffer) const override { buffer = m_buffer; }
    ProducerAccess* getProducer() override { return m_buffer ? m_buffer->producer() : nullptr; }
    ConsumerAccess* getConsumer() override { return m_buffer ? m_buffer->consumer() : nullptr; }
    int read(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags, int* reserved) override;
    bool isStreaming() const override { return m_buffer && m_buffer->isStreaming(); }
    std::int32_t readFromFile(void* destination, std::int32_t bytes) override;
    bool prime() override;
    bool FillStreamingBuffer() override;
    void restart() override;
    void seekTime(float seconds) override;
    std::int32_t getBytesPlayed() const override { return m_bytesPlayed.load(std::memory_order_acquire); }
    std::int32_t getBytesWritten() const override { return m_bytesWritten.load(std::memory_order_acquire); }
    TW::TWString getName() const override { return m_name; }
    bool isLooping() const override { return m_loopMode == 1; }
    std::int32_t lastFillBytes() const override { return m_lastFill; }

    float startTime() const { return m_startTime; }
    float endTime() const { return m_endTime; }
    std::uint32_t fileFrames() const { return m_fileFrames; }
    AudioFormat fileFormat() const { return m_fileFormat; }
    IAudioDataIO* reader() const { return m_reader.get(); }

    // Every live source, for the tracker list.
    static std::size_t liveCount();

private:
    void open(const TW::TWString& fileName, const AudioFormat& requested);

    Ref<IAudioDataBuffer> m_buffer;
    AudioFormat m_format;
    float m_duration = 0.0f;
    std::uint32_t m_fileFrames = 0;
    std::uint32_t m_playBytes = 0;
    TW::TWString m_name;
    AudioFormat m_fileFormat;
    AudioFormat m_streamFormat;
    std::int32_t m_loopMode;
    float m_startTime = 0.0f;
    float m_endTime = 3.4028235e38f;
    bool m_atEnd = false;
    std::atomic<std::int32_t> m_bytesWritten{0};
    std::atomic<std::int32_t> m_bytesPlayed{0};
    std::int32_t m_pending = 0;
    std::int32_t m_lastFill = 0; // the filling thread's
    // Set when the reader gave nothing although bytes of the range were left
    // (a damaged or short file): the sound ends where the reader stopped.
    std::atomic<bool> m_readerDone{false};
    std::unique_ptr<IAudioDataIO> m_reader;
};

} // namespace TWAudio
