/*
 * Computes a sine tone from the frame number on demand and stores no samples: open goes back to
 * the start, read writes from the current position and moves it on, and seek only changes that
 * position.
 */
#include "audio/ToneAudioIO.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TWAudio {

// A rate of at least 1 keeps the division in sampleAt valid, and an amplitude of at most 1 keeps
// its result within 16 bits.
ToneAudioIO::ToneAudioIO(double hz, std::uint32_t rate, std::uint32_t frames, std::uint32_t channels, double amplitude)
    : m_hz(hz), m_rate(std::max(rate, 1u)), m_frames(frames), m_channels(std::clamp(channels, 1u, 2u)),
      m_amplitude(std::clamp(amplitude, 0.0, 1.0))
{
}

bool ToneAudioIO::open(const TW::TWString&)
{
    m_open = true;
    m_position = 0;
    return true;
}

std::int16_t ToneAudioIO::sampleAt(std::uint32_t frame) const
{
    const double phase = 2.0 * std::numbers::pi * m_hz * static_cast<double>(frame) / m_rate;
    return static_cast<std::int16_t>(std::lround(32767.0 * m_amplitude * std::sin(phase)));
}

bool ToneAudioIO::read(std::uint32_t& frames, AudioBlock& block)
{
    if (!m_open)
        throw AudioException("Audio file was not opened successfully", 0);
    // With 100 frames and the position at 90, a request for 20 gives 10; at the end it gives 0 and
    // read answers false.
    const std::uint32_t n = std::min(frames, m_frames - std::min(m_position, m_frames));
    auto* out = static_cast<std::int16_t*>(block.entries[0].data);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int16_t s = sampleAt(m_position + i);
        for (std::uint32_t c = 0; c < m_channels; ++c)
            *out++ = s;
    }
    m_position += n;
    frames = n;
    return n > 0;
}

bool ToneAudioIO::seek(std::uint32_t frame)
{
    m_position = std::min(frame, m_frames);
    return true;
}

bool ToneAudioIO::getFormat(AudioFormat& format)
{
    format = {m_rate, 2, m_channels, 0, 1};
    return true;
}

} // namespace TWAudio
