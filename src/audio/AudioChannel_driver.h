#pragma once
// The engine's channel: its two state machines, block filling with the fade at
// a stop, the silence range, and the refill of a streaming source's ring for
// the background service.
//
// The play and stream states are exchanged atomically; the silence range and
// the streaming flag are atomic too, since serviceStream reads them on the
// background thread. Everything else belongs to the main thread.
#include "audio/IAudioChannel.h"
#include "audio/IAudioDriver.h"

#include <array>
#include <atomic>

namespace TWAudio {

class AudioBGServices;

// Gains from 0 dB down to about -59.9 dB in 512 steps.
struct FadeTable {
    static constexpr int kEntries = 512;
    static const std::array<float, kEntries>& gains();
    // A fade longer than the table keeps its last entry.
    static float gain(std::size_t index) { return gains()[index < kEntries ? index : kEntries - 1]; }
};

class AudioChannel_driver : public IAudioChannel {
public:
    AudioChannel_driver(IAudioDriver* driver, const AudioFormat& format, std::int32_t index, std::int32_t secondIndex,
                        AudioBGServices* service);
    ~AudioChannel_driver() override;

    bool applySettings(const AudioChannelSettings& settings) override;
    void setVolume(float volume) override;
    void setPan(float pan) override;
    void setFrequency(float frequency, float scale) override;
    float getVolume() const override { return m_volume; }
    float getPan() const override { return m_pan; }
    float getFrequency() const override { return m_frequency; }
    bool play() override;
    void pause() override;
    void resumeIfPaused() override;
    void Stop() override;
    bool isAvailable() const override { return playState() == Available; }
    bool isPlaying() const override;
    bool isPaused() const override { return playState() == Paused; }
    bool isFinished() const override { return playState() == Finished && streamState() == StreamIdle; }
    float getPosition() override;
    bool SetExclusiveUse(bool exclusive) override;
    bool isExclusive() const override { return m_exclusive; }
    std::int32_t getIndex() const override { return m_index; }
    void markStreamStopped() override;
    AudioFormat getSourceFormat() const override;
    const AudioFormat& channelFormat() const override { return m_format; }
    int fillBlock(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags) override;
    IAudioDataSource* getSource() const override { return m_source.get(); }
    void setDriverData(void* data) override { m_driverData = data; }
    void* getDriverData() const override { return m_driverData; }
    void setSilenceRange(float start, float end) override;
    void getSilenceRange(float& start, float& end) const override;
    void clearStreamingFlag() override { m_streamingRegistered.store(false, std::memory_order_release); }
    void releaseIfFinished() override;
    bool assign(IAudioDataSource* source, const AudioPlaySettings* settings) override;
    bool serviceStream() override;

    void setPlayState(std::int32_t state) override;
    std::int32_t playState() const override { return m_playState.load(std::memory_order_acquire); }
    std::int32_t streamState() const override { return m_streamState.load(std::memory_order_acquire); }
    void setStreamState(std::int32_t state) override { m_streamState.exchange(state, std::memory_order_acq_rel); }

    // The driver is done with the channel: what holds it after that plays nothing.
    void detachDriver();

    bool streamingRegistered() const { return m_streamingRegistered.load(std::memory_order_acquire); }
    bool stopRequested() const { return m_stopRequested; }
    std::uint8_t fadeFlags() const { return m_fadeFlags; }

    // Fades the first samples of the entry in place (16-bit and float samples).
    static void fade(const AudioFormat& format, AudioBlockEntry& entry);
    // Zeroes the part of the silence range [start, end) of the stream bytes that
    // falls inside the stretch [position, position + bytes) held at data.
    static void silenceStretch(std::uint8_t* data, std::int64_t position, std::int64_t bytes, std::int64_t start,
                               std::int64_t end);

private:
    // The silence range in bytes of the source's stream; false when none is set.
    bool silenceBytes(std::int64_t& start, std::int64_t& end) const;
    void silenceBuffered();

    AudioFormat m_format;
    void* m_driverData = nullptr;
    IAudioDriver* m_driver;
    Ref<IAudioDataSource> m_source;
    std::atomic<std::int32_t> m_playState{Available};
    std::atomic<std::int32_t> m_streamState{StreamIdle};
    std::int32_t m_index;
    std::int32_t m_secondIndex;
    AudioBGServices* m_service;
    float m_volume = 1.0f;
    float m_pan = 0.0f;
    float m_frequency = 0.0f;
    std::atomic<float> m_silenceStart{0.0f};
    std::atomic<float> m_silenceEnd{0.0f};
    std::atomic<bool> m_streamingRegistered{false};
    bool m_stopRequested = false;
    bool m_exclusive = false;
    std::uint8_t m_fadeFlags = 0;
};

inline constexpr std::uint8_t kFadeLastBlock = 2;

} // namespace TWAudio
