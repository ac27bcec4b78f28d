#pragma once
// What the start-up and the runtime ask of the audio engine: it is made through
// the installed factory, initialised on an output driver named by the settings,
// adopted by the runtime, paused and resumed with the runtime, updated once per
// frame and shut down. The audio engine (TWAudio::TWAudioEngine) implements it
// and the program installs its factory; tests install their own (failing ones
// among them). Main thread only.
//
// The sample format and the sound system's exception live here, below the
// audio library, so that start-up and the engine speak of the same ones.
#include "foundation/TWString.h"
#include "scenegraph/IAudioTrackBase.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace TWAudio {

// A sample format: {22050, 2, 1, 0, 1} is 22050 Hz, two bytes per sample, one
// channel, integer, interleaved (what start-up asks the engine for).
struct AudioFormat {
    std::uint32_t sampleRate = 22050;
    std::uint32_t bytesPerSample = 2;
    std::uint32_t channels = 1;
    std::uint8_t isFloat = 0;
    std::uint8_t interleaved = 1;

    // Bytes of one frame; a non-interleaved frame is one sample.
    std::uint32_t frameSize() const { return interleaved ? channels * bytesPerSample : bytesPerSample; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Thrown by value: a constant text and the driver's error number (or -3, 0, -1).
class AudioException : public std::exception {
public:
    AudioException(const char* message, int code) : m_message(message ? message : ""), m_code(code) { }
    const char* message() const { return m_message; }
    int code() const { return m_code; }
    const char* what() const noexcept override { return m_message; }

private:
    const char* m_message;
    int m_code;
};

// The engine as the runtime holds it; update() (once per frame) comes from the
// scene graph's player.
class AAudioEngine : public TW::IAudioMultitrackPlayer {
public:
    // Initialises the engine on the output driver of that name (the first
    // registered driver when none has it) with the bus count, the output
    // format, the buffer length and the block I/O size. Throws AudioException
    // when the device cannot be initialised.
    virtual bool Initialize(const TW::TWString& driverName, std::int32_t outputBuses, const AudioFormat& format,
                            std::int32_t bufferLengthMs, float blockIOSecs) = 0;
    // False on failure; harmless twice.
    virtual bool Shutdown() = 0;
    // Pauses the device; resumeDevice acts only while it is paused. Both throw
    // AudioException when the driver fails.
    virtual void pauseDevice() = 0;
    virtual void resumeDevice() = 0;
    virtual bool isPaused() const = 0;
    virtual float getMasterVolume() = 0;
    // Clamped to 0 to 1.
    virtual void setMasterVolume(float volume) = 0;
};

using AudioEngineFactory = std::function<std::unique_ptr<AAudioEngine>()>;
// A new engine, not yet initialised; null when no factory is installed.
std::unique_ptr<AAudioEngine> makeAudioEngine();
// Returns the one installed before (install with ScopedInstall).
AudioEngineFactory setAudioEngineFactory(AudioEngineFactory factory);

} // namespace TWAudio
