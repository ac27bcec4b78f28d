#pragma once
// What the start-up and the runtime ask of the audio engine: it is made through
// the installed factory, initialised on an output driver, adopted by the
// runtime, paused and resumed with the runtime, updated once per frame and shut
// down. The audio engine implements it; until it is built the application
// installs a stand-in factory (tests install failing ones).
#include "foundation/TWString.h"
#include "scenegraph/IAudioTrackBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace TWAudio {

// The output format of the engine's buses.
struct AudioOutputFormat {
    std::int32_t samplesPerSecond = 22050;
    std::int32_t channels = 2;
    std::int32_t third = 1;
    std::uint8_t flag1 = 0;
    std::uint8_t flag2 = 1;
};

// What the engine throws when its device cannot be initialised.
class AudioException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The runtime holds the engine through this interface; update() (once per frame)
// comes from the scene graph's player.
class AAudioEngine : public TW::IAudioMultitrackPlayer {
public:
    // Initialises the engine on the driver of that name (the first registered
    // one when no driver has it). Throws AudioException when the device fails.
    virtual void Initialize(const TW::TWString& driverName, std::int32_t outputBuses, const AudioOutputFormat& format,
                            std::int32_t bufferMs, double bufferIOSeconds) = 0;
    // False on failure.
    virtual bool shutdown() = 0;
    virtual void pauseDevice(std::int32_t which) = 0;
    // Acts only while the device is paused.
    virtual void resumeDevice(std::int32_t which) = 0;
    virtual bool isDevicePaused() const = 0;
    // Clamped to 0 to 1.
    virtual void setMasterVolume(float volume) = 0;
};

using AudioEngineFactory = std::function<std::unique_ptr<AAudioEngine>()>;
// A new engine, not yet initialised; null when no factory is installed.
std::unique_ptr<AAudioEngine> makeAudioEngine();
// Returns the one installed before (install with ScopedInstall).
AudioEngineFactory setAudioEngineFactory(AudioEngineFactory factory);

} // namespace TWAudio
