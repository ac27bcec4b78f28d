/*
 * Calls that drive the engine are written to a journal owned by the test before public flags
 * decide their outcome, so a call that throws leaves its line too. Engines sharing one journal are
 * told apart by name, and the lines then show the order across them. Pausing and volume are plain
 * values with no device behind them.
 */
#pragma once
// The audio engine as the runtime and start-up hold it, for tests: every call
// noted in a journal ("<name> pause", ...), a shutdown that can fail, an
// initialisation that can throw.
#include "runtime/AudioServices.h"

#include <string>
#include <vector>

namespace TWTest {

class TestAudioEngine : public TWAudio::AAudioEngine {
public:
    // The journal is kept by pointer and must outlive the engine, as even the destructor writes to
    // it.
    explicit TestAudioEngine(std::vector<std::string>& journal, const char* name = "engine")
        : m_journal(&journal), m_name(name)
    {
    }
    ~TestAudioEngine() override { note("deleted"); }
    bool Initialize(const TW::TWString& driver, std::int32_t, const TWAudio::AudioFormat&, std::int32_t,
                    float) override
    {
        note("Initialize " + driver.std());
        if (initializeThrows)
            throw TWAudio::AudioException("Error initializing device", -1);
        return true;
    }
    bool Shutdown() override
    {
        note("shutdown");
        return shutdownWorks;
    }
    void pauseDevice() override
    {
        note("pause");
        // Throwing before the assignment leaves the state as it was: after a failed pause of a
        // running engine, isPaused still answers false.
        if (deviceFails)
            throw TWAudio::AudioException("Pausing AudioDevice", 40964);
        paused = true;
    }
    void resumeDevice() override
    {
        note("resume");
        if (deviceFails)
            throw TWAudio::AudioException("Resuming AudioDevice", 40964);
        paused = false;
    }
    bool isPaused() const override { return paused; }
    float getMasterVolume() override { return volume; }
    void setMasterVolume(float v) override { volume = v; }
    void update() override { note("update"); }

    bool paused = false;
    bool shutdownWorks = true;
    bool initializeThrows = false;
    // Makes both pauseDevice and resumeDevice throw.
    bool deviceFails = false;
    float volume = 1.0f;

private:
    void note(const std::string& what) { m_journal->push_back(m_name + " " + what); }

    std::vector<std::string>* m_journal;
    std::string m_name;
};

} // namespace TWTest
