#pragma once
// What turns the engine's channels into sound, and the registry that makes a
// driver by name ("OpenAL", "None").
#include "audio/AudioDataBuffer.h"
#include "audio/IAudioChannel.h"

#include <vector>

namespace TWAudio {

class AudioBGServices;

// All operations run on the main thread.
class IAudioDriver : public MReferenceCounted {
public:
    virtual TW::TWString getName() const = 0;
    // May change its arguments; 0 on success, else the driver's error number.
    virtual int open(std::int32_t& buses, AudioFormat& format, float& blockIOSeconds) = 0;
    virtual bool reservedQuery1(void*) { return true; }
    virtual int reservedQuery2(void*) { return 0; }
    virtual void close() = 0;
    virtual int start() = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    virtual float getMasterVolume() = 0;
    virtual void setMasterVolume(float volume) = 0;
    // Refills and requeues a playing channel's output, once per frame.
    virtual void UpdateAudioChannel(IAudioChannel* channel) = 0;
    // An in-memory or (kind 2) streaming sample buffer; shared by both drivers.
    virtual IAudioDataBuffer* createBuffer(std::int32_t kind, std::int32_t size);
    virtual void destroyBuffer(IAudioDataBuffer* buffer);
    virtual IAudioChannel* createChannel(const AudioFormat& format, std::int32_t index, std::int32_t secondIndex,
                                         AudioBGServices* service) = 0;
    virtual void destroyChannel(IAudioChannel* channel) = 0;
    virtual void onPlayStateChanged(IAudioChannel* channel, std::int32_t oldState, std::int32_t newState) = 0;
    virtual void setChannelGain(IAudioChannel* channel, float gain) = 0;
    virtual void setChannelPan(IAudioChannel* channel, float pan) = 0;
    virtual void setChannelFrequency(IAudioChannel* channel, float hz) = 0;
    virtual void stopChannel(IAudioChannel* channel) = 0;
    virtual float getChannelPosition(IAudioChannel* channel) = 0;
    virtual int attachChannel(IAudioChannel* channel) = 0;
    virtual int resetChannel(IAudioChannel* channel) = 0;
    virtual bool driverQuery(std::int32_t, std::int32_t, std::int32_t) { return false; }
};

// Buffer kinds of createBuffer.
namespace BufferKind {
inline constexpr std::int32_t Choose = 0;
inline constexpr std::int32_t InMemory = 1;
inline constexpr std::int32_t Streaming = 2;
} // namespace BufferKind

struct AudioDriverRegistration {
    TW::TWString name;
    IAudioDriver* (*factory)();
};

// "OpenAL" first, then "None".
class AudioDriverRegistry {
public:
    AudioDriverRegistry();
    // Adds a registration unless one of that name is there.
    void add(const AudioDriverRegistration* registration);
    // A new driver (no reference yet): the registration of exactly that name
    // (case-sensitive), else the first one; none when the list is empty.
    IAudioDriver* create(const TW::TWString& name) const;
    const std::vector<const AudioDriverRegistration*>& registrations() const { return m_list; }

private:
    std::vector<const AudioDriverRegistration*> m_list;
};

} // namespace TWAudio
