#pragma once
// Doubles and captures shared by the audio tests: the engine log (channel 14)
// and the error callback captured, a driver that records what the channels
// ask of it, generated tone sources and an OpenAL loopback device the tests
// render themselves.
#include "audio/AudioChannel_driver.h"
#include "audio/AudioDataSource_FileCB.h"
#include "audio/AudioDrivers.h"
#include "audio/TWAudioEngine.h"
#include "audio/ToneAudioIO.h"
#include "foundation/LogChannelTable.h"
#include "foundation/ScopedInstall.h"
#include "platform/DebugOutput.h"

#define AL_ALEXT_PROTOTYPES 1
#include <AL/alext.h>

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace TWTest {
using namespace TWAudio;

// The lines of channel 14 while it lives (the background thread logs too).
class EngineLog {
public:
    EngineLog()
        : m_sink(&TW::Platform::setDebugOutputSink, [this](std::string_view text) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_text.append(text);
          })
    {
        TW::LogChannelTable::registerChannel(kAudioLogChannel, "Release", "Rel: ", TW::ChannelMode::DebugOutput,
                                             nullptr);
        TW::LogChannelTable::setLevel(kAudioLogChannel, 5);
    }
    ~EngineLog() { TW::LogChannelTable::setOutput(kAudioLogChannel, TW::ChannelMode::Off, nullptr); }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    TW::ScopedInstall<std::function<void(std::string_view)>> m_sink;
};

// The error callback's reports while it lives.
class ErrorReports {
public:
    ErrorReports()
        : m_install(&setAudioErrorCallback, [this](int, const char* text, int code) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_texts.emplace_back(text);
              m_codes.push_back(code);
          })
    {
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::vector<int> codes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& t : texts())
            n += t == text;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<int> m_codes;
    TW::ScopedInstall<AudioErrorCallback> m_install;
};

// A silent driver that records what the channels ask of it. With
// finishOnStop it stops a channel as OpenAL does (Finished at once).
class RecordingDriver : public AudioDriver_null {
public:
    struct Change {
        int channel;
        std::int32_t from;
        std::int32_t to;
    };
    TW::TWString getName() const override { return "Recording"; }
    void onPlayStateChanged(IAudioChannel* c, std::int32_t from, std::int32_t to) override
    {
        changes.push_back({c->getIndex(), from, to});
    }
    void setChannelFrequency(IAudioChannel*, float hz) override { frequencies.push_back(hz); }
    void setChannelGain(IAudioChannel*, float gain) override { gains.push_back(gain); }
    void setChannelPan(IAudioChannel*, float pan) override { pans.push_back(pan); }
    int attachChannel(IAudioChannel*) override
    {
        ++attaches;
        return 0;
    }
    void stopChannel(IAudioChannel* c) override
    {
        ++stops;
        if (finishOnStop) {
            c->setPlayState(Finished);
            c->setStreamState(StreamStopped);
            resetChannel(c);
        }
    }
    int resetChannel(IAudioChannel* c) override
    {
        if (c->streamState() == StreamStopped)
            c->setStreamState(StreamIdle);
        return 0;
    }

    bool finishOnStop = false;
    std::vector<Change> changes;
    std::vector<float> frequencies;
    std::vector<float> gains;
    std::vector<float> pans;
    int attaches = 0;
    int stops = 0;
};

inline Ref<IAudioDataSource> toneSource(double ms, std::uint32_t rate = 44100, std::uint32_t channels = 1,
                                        double hz = 440, std::int32_t loop = 0)
{
    const auto frames = static_cast<std::uint32_t>(ms * rate / 1000.0);
    return Ref<IAudioDataSource>(new AudioDataSource_FileCB(std::make_unique<ToneAudioIO>(hz, rate, frames, channels),
                                                            "tone", AudioFormat{rate, 2, channels, 0, 1}, loop));
}

// A reader that never opens.
class ClosedReader : public ToneAudioIO {
public:
    ClosedReader() : ToneAudioIO(440, 44100, 100) { }
    bool open(const TW::TWString&) override { return false; }
};

// An OpenAL driver over a loopback device: 16-bit stereo at 44100 Hz, rendered
// by the test, so nothing waits on a clock.
class Loopback {
public:
    Loopback()
        : m_install(&AudioDriver_openAL::setDeviceOpener, AudioDriver_openAL::DeviceOpener([] {
              OpenALDevice out;
              out.device = alcLoopbackOpenDeviceSOFT(nullptr);
              if (!out.device)
                  return out;
              const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                           ALC_STEREO_SOFT,
                                           ALC_FORMAT_TYPE_SOFT,
                                           ALC_SHORT_SOFT,
                                           ALC_FREQUENCY,
                                           44100,
                                           0};
              out.context = alcCreateContext(out.device, attributes);
              return out;
          }))
    {
    }
    // Renders frames of stereo output; appended to what was rendered before.
    static void render(ALCdevice* device, std::vector<std::int16_t>& out, int frames)
    {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(frames) * 2);
        alcRenderSamplesSOFT(device, out.data() + at, frames);
    }

private:
    TW::ScopedInstall<AudioDriver_openAL::DeviceOpener> m_install;
};

} // namespace TWTest
