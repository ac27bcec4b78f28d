#pragma once
// The two output drivers: OpenAL (one source per bus, each fed by a queue of
// six buffers refilled once per frame) and the silent one, which accepts
// everything and plays nothing. Both run on the main thread only.
#include "audio/IAudioDriver.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <functional>
#include <list>
#include <vector>

namespace TWAudio {

class AudioChannel_driver;

// The bytes one OpenAL buffer takes from a channel at most.
inline constexpr std::int32_t kOutputBufferBytes = 32768;
inline constexpr int kBuffersPerChannel = 6;

class AudioDriver_null : public IAudioDriver {
public:
    TW::TWString getName() const override { return "None"; }
    int open(std::int32_t&, AudioFormat&, float&) override { return 0; }
    void close() override { }
    int start() override { return 0; }
    int pause() override { return 0; }
    int resume() override { return 0; }
    float getMasterVolume() override { return 1.0f; }
    void setMasterVolume(float) override { }
    void UpdateAudioChannel(IAudioChannel*) override { }
    IAudioChannel* createChannel(const AudioFormat& format, std::int32_t index, std::int32_t secondIndex,
                                 AudioBGServices* service) override;
    void destroyChannel(IAudioChannel* channel) override;
    void onPlayStateChanged(IAudioChannel*, std::int32_t, std::int32_t) override { }
    void setChannelGain(IAudioChannel*, float) override { }
    void setChannelPan(IAudioChannel*, float) override { }
    void setChannelFrequency(IAudioChannel*, float) override { }
    void stopChannel(IAudioChannel*) override { }
    float getChannelPosition(IAudioChannel*) override { return 0.0f; }
    int attachChannel(IAudioChannel*) override { return 0; }
    int resetChannel(IAudioChannel*) override { return 0; }
};

// The per-channel record of the OpenAL driver.
struct OpenALChannelData {
    class AudioDriver_openAL* driver = nullptr;
    std::vector<ALuint> buffers;
    std::list<ALuint> freeBuffers;
    ALuint source = 0;
    std::int32_t queuedAtStart = 0;
    std::uint32_t sampleRate = 0;
    ALenum format = AL_FORMAT_MONO16;
    std::int64_t bytesQueued = 0;
    std::int64_t bytesProcessed = 0;
    // Told to play and not paused or finished since: what resume plays again.
    bool started = false;
};

// An open OpenAL device and its context.
struct OpenALDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

class AudioDriver_openAL : public IAudioDriver {
public:
    // Opens the output the driver plays into. The program's opener opens the
    // default device with a 44100 Hz context; tests install one that opens a
    // loopback device they render themselves.
    using DeviceOpener = std::function<OpenALDevice()>;
    static DeviceOpener setDeviceOpener(DeviceOpener opener);
    static OpenALDevice openDefaultDevice();

    AudioDriver_openAL();
    ~AudioDriver_openAL() override;

    TW::TWString getName() const override { return "OpenAL"; }
    // Throws AudioException "Error initializing device", "Error generating
    // sources" or "Error initializing sources" with the OpenAL error.
    int open(std::int32_t& buses, AudioFormat& format, float& blockIOSeconds) override;
    void close() override;
    int start() override { return 0; }
    int pause() override;
    // Plays again the paused sources whose channel plays: a sound paused by
    // itself, or never started, stays silent.
    int resume() override;
    float getMasterVolume() override;
    void setMasterVolume(float volume) override;
    void UpdateAudioChannel(IAudioChannel* channel) override;
    IAudioChannel* createChannel(const AudioFormat& format, std::int32_t index, std::int32_t secondIndex,
                                 AudioBGServices* service) override;
    void destroyChannel(IAudioChannel* channel) override;
    void onPlayStateChanged(IAudioChannel* channel, std::int32_t oldState, std::int32_t newState) override;
    void setChannelGain(IAudioChannel* channel, float gain) override;
    void setChannelPan(IAudioChannel* channel, float pan) override;
    void setChannelFrequency(IAudioChannel* channel, float hz) override;
    void stopChannel(IAudioChannel* channel) override;
    float getChannelPosition(IAudioChannel* channel) override;
    int attachChannel(IAudioChannel* channel) override;
    int resetChannel(IAudioChannel* channel) override;

    bool paused() const { return m_paused; }
    // True while the device's mixer is stopped because no source plays.
    bool deviceResting() const { return m_deviceResting; }
    ALCdevice* device() const { return m_device.device; }
    ALuint sourceOf(const IAudioChannel* channel) const;

private:
    // Bytes given to OpenAL; 0 when the channel had nothing.
    std::int32_t fillOutputBuffer(ALuint buffer, IAudioChannel* channel, OpenALChannelData& record);
    static OpenALChannelData* record(const IAudioChannel* channel);
    // A playback device mixes silence at full rate while it is open: it is paused while
    // no source plays and started again before one does.
    void restIfIdle();
    void wakeDevice();

    std::vector<ALuint> m_sources;
    std::uint32_t m_sourceCount = 0;
    OpenALDevice m_device;
    bool m_paused = false;
    // The device's pause and resume, where it has them.
    void(ALC_APIENTRY* m_pauseDevice)(ALCdevice*) = nullptr;
    void(ALC_APIENTRY* m_resumeDevice)(ALCdevice*) = nullptr;
    // A loopback device and the wave writer never rest.
    bool m_canRest = false;
    bool m_deviceResting = false;
    // The channel of each source, for resume.
    std::vector<IAudioChannel*> m_channels;
};

} // namespace TWAudio
