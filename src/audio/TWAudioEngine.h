#pragma once
// The one object through which the program plays sound: a fixed set of
// channels, one per output bus, over an output driver, with the background
// service that refills streaming channels.
//
// Threads: every operation runs on the main thread (the one that runs the
// frame). The background service touches only the channels registered with
// it and their sources. Play and the start-up never throw for bad input: a
// missing source, a busy or unknown bus are reported through the error
// callback (AudioTypes.h) and answer none. Initialize, startDriver,
// pauseDevice and resumeDevice throw AudioException when the driver fails.
#include "audio/AudioBGServices.h"
#include "audio/IAudioDriver.h"
#include "runtime/AudioServices.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace TWAudio {

struct AudioEngineSettings {
    std::int32_t outputBuses = 20;
    AudioFormat format;
    std::int32_t bufferLengthMs = 1000;
    float blockIOSecs = 0.005f;
};

// The player the runtime holds (as its AAudioEngine) and the audio tracks play
// through. Its update is the scene graph's per-frame call.
class IAudioMultitrackPlayer : public AAudioEngine {
public:
    using AAudioEngine::Initialize;
    virtual bool Initialize(IAudioDriver* driver, std::int32_t outputBuses, const AudioFormat& format,
                            std::int32_t bufferLengthMs, float blockIOSecs) = 0;
    virtual bool Initialize(IAudioDriver* driver, const AudioEngineSettings& settings) = 0;
    virtual void getFormat(AudioEngineSettings& settings) const = 0;
    virtual Ref<IAudioChannel> Play(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                                    const AudioPlaySettings& settings) = 0;
    virtual Ref<IAudioChannel> playAutoStart(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                                             const AudioPlaySettings& settings) = 0;
    virtual void startDriver() = 0;
    virtual bool isRunning() const = 0;
    virtual const AudioFormat& format() const = 0;
    virtual std::int32_t getChannelCount() const = 0;
    virtual IAudioChannel* getChannel(std::int32_t index) const = 0;
    virtual Ref<IAudioDataBuffer> createBuffer(IAudioDataSource* source, std::int32_t kind, std::int32_t size) = 0;
    virtual Ref<IAudioDataBuffer> createBuffer(std::int32_t kind, std::int32_t size) = 0;
    virtual bool driverQuery(std::int32_t a, std::int32_t b, std::int32_t c) = 0;
    virtual void dumpBusStatus() = 0;
};

class TWAudioEngine : public IAudioMultitrackPlayer {
public:
    enum State : std::int32_t {
        EngineCreated = 0,
        EngineInitialized = 1,
        EngineRunning = 2,
        EnginePaused = 3,
        EngineShutDown = 5,
    };

    TWAudioEngine();
    ~TWAudioEngine() override;
    TWAudioEngine(const TWAudioEngine&) = delete;
    TWAudioEngine& operator=(const TWAudioEngine&) = delete;

    bool Initialize(IAudioDriver* driver, std::int32_t outputBuses, const AudioFormat& format,
                    std::int32_t bufferLengthMs, float blockIOSecs) override;
    bool Initialize(IAudioDriver* driver, const AudioEngineSettings& settings) override;
    // On the driver of that name from AudioDriverRegistry: exactly that name,
    // else the first registered driver ("OpenAL").
    bool Initialize(const TW::TWString& driverName, std::int32_t outputBuses, const AudioFormat& format,
                    std::int32_t bufferLengthMs, float blockIOSecs) override;
    // Always true; harmless twice.
    bool Shutdown() override;
    void getFormat(AudioEngineSettings& settings) const override;
    void update() override;
    // Leaves the channel Paused.
    Ref<IAudioChannel> Play(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                            const AudioPlaySettings& settings) override;
    Ref<IAudioChannel> playAutoStart(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                                     const AudioPlaySettings& settings) override;
    void startDriver() override;
    void pauseDevice() override;
    void resumeDevice() override;
    bool isRunning() const override { return m_state == EngineRunning || m_state == EnginePaused; }
    bool isPaused() const override { return m_state == EnginePaused; }
    float getMasterVolume() override;
    void setMasterVolume(float volume) override;
    const AudioFormat& format() const override { return m_format; }
    std::int32_t getChannelCount() const override { return static_cast<std::int32_t>(m_channels.size()); }
    IAudioChannel* getChannel(std::int32_t index) const override;
    Ref<IAudioDataBuffer> createBuffer(IAudioDataSource* source, std::int32_t kind, std::int32_t size) override;
    Ref<IAudioDataBuffer> createBuffer(std::int32_t kind, std::int32_t size) override;
    bool driverQuery(std::int32_t a, std::int32_t b, std::int32_t c) override;
    void dumpBusStatus() override;

    std::int32_t state() const { return m_state; }
    std::int32_t streamBufferSize() const { return m_streamBufferSize; }
    IAudioDriver* driver() const { return m_driver.get(); }
    AudioBGServices& backgroundService() { return *m_service; }
    // Seconds on the engine clock since Initialize.
    double secondsSinceStart() const;

private:
    std::int32_t chooseKind(std::int32_t kind, std::int64_t bytes, std::int32_t& size) const;

    std::int64_t m_startTime = 0;
    std::int32_t m_streamBufferSize = 0;
    std::int32_t m_state = EngineCreated;
    Ref<IAudioDriver> m_driver;
    std::vector<Ref<IAudioChannel>> m_channels;
    std::int32_t m_outputBuses = 20;
    AudioFormat m_format;
    std::int32_t m_bufferLengthMs = 1000;
    float m_blockIOSecs = 0.005f;
    std::unique_ptr<AudioBGServices> m_service;
};

} // namespace TWAudio
