#pragma once
// A generated sine tone read like a sound file: 16-bit samples, mono or
// interleaved stereo. The sound tool and the engine's checks play it where a
// sound without a file is wanted.
#include "audio/IAudioDataSource.h"

namespace TWAudio {

class ToneAudioIO : public IAudioDataIO {
public:
    ToneAudioIO(double hz, std::uint32_t rate, std::uint32_t frames, std::uint32_t channels = 1,
                double amplitude = 0.5);

    bool open(const TW::TWString&) override;
    void close() override { m_open = false; }
    bool read(std::uint32_t& frames, AudioBlock& block) override;
    bool seek(std::uint32_t frame) override;
    std::uint32_t length() override { return m_frames; }
    bool isOpen() const override { return m_open; }
    bool getFormat(AudioFormat& format) override;
    bool setFormat(const AudioFormat&) override { return false; }

    // The sample of frame i (every channel carries the same).
    std::int16_t sampleAt(std::uint32_t frame) const;

private:
    double m_hz;
    std::uint32_t m_rate;
    std::uint32_t m_frames;
    std::uint32_t m_channels;
    double m_amplitude;
    std::uint32_t m_position = 0;
    bool m_open = false;
};

} // namespace TWAudio
