#pragma once
// One output bus of the engine: plays at most one source at a time through the
// driver. All operations run on the main thread except serviceStream, which the
// background service calls for registered streaming channels.
#include "audio/IAudioDataSource.h"

namespace TWAudio {

enum AudioPlayState : std::int32_t {
    Available = 0,
    Playing = 1,
    Paused = 2,
    LastPacketSent = 3,
    Finished = 4,
};

enum AudioStreamState : std::int32_t {
    StreamIdle = 0,
    StreamStarting = 1,
    StreamActive = 2,
    StreamStopped = 3,
};

// "Available", "Playing", "Paused", "LastPacketSent", "Finished" or "** INVALID **".
const char* playStateText(std::int32_t state);

// The settings applySettings takes.
struct AudioChannelSettings {
    float volume = 1.0f;
    float pan = 0.0f;
    float frequency = 0.0f;
    float frequencyScale = 1.0f;
};

class IAudioChannel : public MReferenceCounted {
public:
    virtual bool applySettings(const AudioChannelSettings& settings) = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setPan(float pan) = 0;
    virtual void setFrequency(float frequency, float scale) = 0;
    virtual float getVolume() const = 0;
    virtual float getPan() const = 0;
    virtual float getFrequency() const = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void resumeIfPaused() = 0;
    virtual void Stop() = 0;
    virtual bool isAvailable() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isPaused() const = 0;
    virtual bool isFinished() const = 0;
    virtual float getPosition() = 0;
    virtual bool SetExclusiveUse(bool exclusive) = 0;
    virtual bool isExclusive() const = 0;
    virtual std::int32_t getIndex() const = 0;
    virtual void markStreamStopped() = 0;
    virtual AudioFormat getSourceFormat() const = 0;
    virtual const AudioFormat& channelFormat() const = 0;
    // 0, or -1 when the source threw.
    virtual int fillBlock(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags) = 0;
    virtual IAudioDataSource* getSource() const = 0;
    virtual void setDriverData(void* data) = 0;
    virtual void* getDriverData() const = 0;
    virtual void setSilenceRange(float start, float end) = 0;
    virtual void getSilenceRange(float& start, float& end) const = 0;
    virtual void clearStreamingFlag() = 0;
    virtual void releaseIfFinished() = 0;
    // Throws AudioException -3 when the channel is not available.
    virtual bool assign(IAudioDataSource* source, const AudioPlaySettings* settings) = 0;
    virtual bool serviceStream() = 0;

    // The state changes of the channel and the driver.
    virtual void setPlayState(std::int32_t state) = 0;
    virtual std::int32_t playState() const = 0;
    virtual std::int32_t streamState() const = 0;
    virtual void setStreamState(std::int32_t state) = 0;
};

} // namespace TWAudio
