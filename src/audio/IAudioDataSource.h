#pragma once
// A sound that can be played, and the reader under it that decodes a sound
// file into 16-bit samples.
#include "audio/AudioDataBuffer.h"
#include "audio/AudioTypes.h"

#include <cstdint>

namespace TWAudio {

// Start and end of the play range, in seconds.
struct AudioPlayRange {
    float start = 0.0f;
    float end = 0.0f;
};

// Decodes one sound file. A streaming source's reader runs on the background
// thread, a memory source's on the main thread while it is primed.
class IAudioDataIO {
public:
    virtual ~IAudioDataIO() = default;
    // The name without its extension; each reader appends its own.
    [[nodiscard]] virtual bool open(const TW::TWString& name) = 0;
    virtual void close() = 0;
    // Fills the block's entry with up to frames frames; frames becomes what was given.
    virtual bool read(std::uint32_t& frames, AudioBlock& block) = 0;
    virtual bool seek(std::uint32_t frame) = 0;
    virtual std::uint32_t length() = 0;
    virtual bool isOpen() const = 0;
    virtual bool getFormat(AudioFormat& format) = 0;
    // True when the reader will deliver that format.
    virtual bool setFormat(const AudioFormat& format) = 0;
};

class IAudioDataSource : public MReferenceCounted {
public:
    virtual bool isOpen() const = 0;
    virtual bool isInMemory() const = 0;
    virtual bool isAtEnd() const = 0;
    virtual void setPlayRange(const AudioPlayRange& range) = 0;
    virtual float getPlayLength() const = 0;
    virtual float getDuration() const = 0;
    virtual std::uint32_t getPlayBytes() const = 0;
    virtual bool convertsFormat() const = 0;
    virtual void setOutputFormat(const AudioFormat& format) = 0;
    virtual AudioFormat getFormat() const = 0;
    virtual bool needsBuffer() const = 0;
    // Holds the buffer and primes it; the result is prime's.
    virtual bool attachBuffer(IAudioDataBuffer* buffer) = 0;
    virtual void getBuffer(Ref<IAudioDataBuffer>& buffer) const = 0;
    virtual ProducerAccess* getProducer() = 0;
    virtual ConsumerAccess* getConsumer() = 0;
    // The channel's read on the main thread: points the block at the next
    // bytes. Flag bit 1 is set at the end of a sound that does not loop.
    virtual int read(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags, int* reserved) = 0;
    virtual bool isStreaming() const = 0;
    virtual std::int32_t readFromFile(void* destination, std::int32_t bytes) = 0;
    virtual bool prime() = 0;
    // True once all play bytes are written.
    virtual bool FillStreamingBuffer() = 0;
    virtual void restart() = 0;
    virtual void seekTime(float seconds) = 0;
    virtual std::int32_t getBytesPlayed() const = 0;
    virtual std::int32_t getBytesWritten() const = 0;
    virtual TW::TWString getName() const = 0;
    virtual bool isLooping() const = 0;
    // Bytes the last FillStreamingBuffer committed (the channel silences them
    // when they fall in its silence range).
    virtual std::int32_t lastFillBytes() const = 0;
};

// The read flag set when a sound that does not loop has given its last bytes.
inline constexpr std::uint32_t kReadFlagEnd = 1;

} // namespace TWAudio
