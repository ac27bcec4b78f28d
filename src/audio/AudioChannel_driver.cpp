/*
 * Carries one source at a time through a driver channel's play states. assign takes a source while
 * the channel is Available and leaves it Paused; play, pause and Stop then move the state, and
 * setPlayState passes changes on to the driver. Samples move on request: fillBlock reads a block
 * from the source, fades it where a stop or a cut end calls for that, and moves on to
 * LastPacketSent. For a streaming source, serviceStream refills the ring and zeroes the silence
 * range in the new bytes. After Finished, releaseIfFinished drops the source and makes the channel
 * Available again.
 */
#include "audio/AudioChannel_driver.h"

#include "audio/AudioBGServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TWAudio {

const std::array<float, FadeTable::kEntries>& FadeTable::gains()
{
    static const std::array<float, kEntries> table = [] {
        std::array<float, kEntries> t{};
        const float step = -60.0f / 512.0f;
        for (int i = 0; i < kEntries; ++i)
            t[i] = static_cast<float>(std::pow(10.0, static_cast<double>(step * static_cast<float>(i)) / 20.0));
        return t;
    }();
    return table;
}

const char* playStateText(std::int32_t state)
{
    switch (state) {
    case Available:
        return "Available";
    case Playing:
        return "Playing";
    case Paused:
        return "Paused";
    case LastPacketSent:
        return "LastPacketSent";
    case Finished:
        return "Finished";
    default:
        return "** INVALID **";
    }
}

AudioChannel_driver::AudioChannel_driver(IAudioDriver* driver, const AudioFormat& format, std::int32_t index,
                                         std::int32_t secondIndex, AudioBGServices* service)
    : m_format(format), m_driver(driver), m_index(index), m_secondIndex(secondIndex), m_service(service)
{
}

AudioChannel_driver::~AudioChannel_driver()
{
    m_source = nullptr;
}

void AudioChannel_driver::detachDriver()
{
    m_driver = nullptr;
    m_service = nullptr;
    m_driverData = nullptr;
}

bool AudioChannel_driver::applySettings(const AudioChannelSettings& settings)
{
    setVolume(settings.volume);
    setPan(settings.pan);
    setFrequency(settings.frequency, settings.frequencyScale);
    return true;
}

void AudioChannel_driver::setVolume(float volume)
{
    m_volume = volume;
    if (m_driver)
        m_driver->setChannelGain(this, volume);
}

void AudioChannel_driver::setPan(float pan)
{
    m_pan = pan;
    if (m_driver)
        m_driver->setChannelPan(this, pan);
}

void AudioChannel_driver::setFrequency(float frequency, float scale)
{
    // A frequency of 0 stands for 11025 Hz, so 0 with a scale of 2 gives 22050. The result is held
    // within 100 to 200000: 44100 scaled by 0.001 is 44.1 and becomes 100.
    float f = frequency == 0.0f ? 11025.0f * scale : frequency * scale;
    if (!(f >= 100.0f)) // NaN too
        f = 100.0f;
    f = std::min(f, 200000.0f);
    if (m_driver)
        m_driver->setChannelFrequency(this, f);
}

bool AudioChannel_driver::play()
{
    const std::int32_t s = playState();
    if (s == Paused || s == LastPacketSent)
        setPlayState(Playing);
    return true;
}

void AudioChannel_driver::pause()
{
    const std::int32_t s = playState();
    const std::int32_t stream = streamState();
    // Pausing needs a stream that is starting or active; with an idle or stopped stream the play
    // state stays as it is.
    if ((s == Available || s == Playing) && (stream == StreamStarting || stream == StreamActive))
        setPlayState(Paused);
}

void AudioChannel_driver::resumeIfPaused()
{
    if (playState() == Paused)
        play();
}

bool AudioChannel_driver::isPlaying() const
{
    const std::int32_t s = playState();
    return s == Playing || s == LastPacketSent;
}

void AudioChannel_driver::Stop()
{
    const std::int32_t s = playState();
    if (s != Playing && s != Paused && s != LastPacketSent)
        return;
    IAudioDataSource* source = m_source.get();
    audioTrace("AudioChannel_Driver.Stop [%d]: isStreaming=%d  %s", m_index, source && source->isStreaming() ? 1 : 0,
               source ? source->getName().c_str() : "<none>");
    // The service is told to stop only while fills may still be due: a source that does not loop
    // and has written its whole play range needs no more of them.
    if (source && source->isStreaming() &&
        (static_cast<std::uint32_t>(source->getBytesWritten()) != source->getPlayBytes() || source->isLooping()) &&
        m_service)
        m_service->StopStreamingData(this);
    // Tested before the driver is told to stop, since that call may change the play state. The
    // flag makes fillBlock cut its next block short, fade it and treat it as the last.
    if (isPlaying())
        m_stopRequested = true;
    if (m_driver)
        m_driver->stopChannel(this);
    m_fadeFlags |= kFadeLastBlock;
}

float AudioChannel_driver::getPosition()
{
    if (!m_source || !m_driver)
        return 0.0f;
    return m_driver->getChannelPosition(this);
}

bool AudioChannel_driver::SetExclusiveUse(bool exclusive)
{
    m_exclusive = exclusive;
    audioTrace("AudioChannel_Driver [%d]: SetExclusiveUse to '%d' AudioSource:%s", m_index, exclusive ? 1 : 0,
               m_source ? m_source->getName().c_str() : "<none>");
    return true;
}

void AudioChannel_driver::markStreamStopped()
{
    std::int32_t expected = StreamActive;
    m_streamState.compare_exchange_strong(expected, StreamStopped, std::memory_order_acq_rel);
}

AudioFormat AudioChannel_driver::getSourceFormat() const
{
    return m_source ? m_source->getFormat() : kDefaultAudioFormat;
}

void AudioChannel_driver::setSilenceRange(float start, float end)
{
    m_silenceStart.store(start, std::memory_order_release);
    m_silenceEnd.store(end, std::memory_order_release);
}

void AudioChannel_driver::getSilenceRange(float& start, float& end) const
{
    start = m_silenceStart.load(std::memory_order_acquire);
    end = m_silenceEnd.load(std::memory_order_acquire);
}

void AudioChannel_driver::setPlayState(std::int32_t state)
{
    const std::int32_t old = playState();
    if (old == state)
        return;
    // A request to play keeps a channel that has sent its last packet there;
    // the driver is told all the same and plays its source again.
    const std::int32_t stored = (state == Playing && old == LastPacketSent) ? old : state;
    m_playState.exchange(stored, std::memory_order_acq_rel);
    audioTrace("AudioChannel_Driver [%d]: setPlayState to '%s' AudioSource:%s", m_index, playStateText(state),
               m_source ? m_source->getName().c_str() : "<none>");
    if (m_driver)
        m_driver->onPlayStateChanged(this, old, state);
}

void AudioChannel_driver::releaseIfFinished()
{
    // The cleared streaming flag matters as much as the two states: dropping the source while the
    // channel is still registered could take it away from serviceStream on the background thread.
    if (playState() != Finished || streamState() != StreamIdle || streamingRegistered())
        return;
    // The source goes first, because Available is what lets assign put a new one here.
    m_source = nullptr;
    setPlayState(Available);
}

bool AudioChannel_driver::silenceBytes(std::int64_t& start, std::int64_t& end) const
{
    float s = 0.0f;
    float e = 0.0f;
    getSilenceRange(s, e);
    if (!(e > s) || !m_source)
        return false;
    const AudioFormat format = m_source->getFormat();
    // Times become byte offsets at the source's own rate, with the lowest bit cleared so that
    // 16-bit samples stay whole. With 2-byte frames at 22050 Hz, 0.5 s is byte 22050.
    const double perSecond = static_cast<double>(format.frameSize()) * format.sampleRate;
    start = static_cast<std::int64_t>(std::max(0.0, s * perSecond)) & ~std::int64_t{1};
    end = static_cast<std::int64_t>(std::max(0.0, e * perSecond)) & ~std::int64_t{1};
    return end > start;
}

void AudioChannel_driver::silenceStretch(std::uint8_t* data, std::int64_t position, std::int64_t bytes,
                                         std::int64_t start, std::int64_t end)
{
    // Intersects the two ranges as stream positions, then subtracts position to index into data.
    // With silence from 100 to 200 and 100 bytes held from position 150, the first 50 bytes are
    // zeroed.
    const std::int64_t from = std::max(start, position);
    const std::int64_t to = std::min(end, position + bytes);
    if (data && to > from)
        std::memset(data + (from - position), 0, static_cast<std::size_t>(to - from));
}

void AudioChannel_driver::silenceBuffered()
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (!silenceBytes(start, end))
        return;
    ConsumerAccess* consumer = m_source->getConsumer();
    if (!consumer)
        return;
    AudioRegion region;
    // A ring shows its unread bytes, which begin at the position already played; a memory buffer
    // is taken from its start. Each buffer type leaves the other's read call empty, so the two
    // cannot be swapped.
    if (m_source->isStreaming()) {
        consumer->getReadRegion(region);
        silenceStretch(region.data, m_source->getBytesPlayed(), region.bytes, start, end);
    } else {
        consumer->getReadRegionAt(region, 0);
        silenceStretch(region.data, 0, region.bytes, start, end);
    }
}

bool AudioChannel_driver::assign(IAudioDataSource* source, const AudioPlaySettings* settings)
{
    if (!isAvailable())
        throw AudioException("AudioChannel_Driver::assign: already connected", -3);
    setStreamState(StreamStarting);
    setPlayState(Paused);
    m_source = source;
    m_stopRequested = false;
    m_fadeFlags = 0;

    const AudioFormat sourceFormat = source ? source->getFormat() : kDefaultAudioFormat;
    m_format.channels = sourceFormat.channels;
    m_frequency = static_cast<float>(sourceFormat.sampleRate);
    setFrequency(m_frequency, 1.0f);
    if (settings) {
        setFrequency(m_frequency, settings->frequencyScale);
        m_volume = settings->volume;
        m_pan = settings->pan;
        setSilenceRange(settings->silenceStart, settings->silenceEnd);
        silenceBuffered();
    }
    if (source && source->convertsFormat()) {
        AudioFormat out = m_format;
        out.sampleRate = static_cast<std::uint32_t>(m_frequency + 0.5f);
        source->setOutputFormat(out);
    }
    setVolume(m_volume);
    setPan(m_pan);
    // A play length other than the duration means the sound may be cut in mid-wave, so its last
    // block is marked for a fade.
    if (source && source->getPlayLength() != source->getDuration())
        m_fadeFlags |= kFadeLastBlock;
    if (m_driver)
        m_driver->attachChannel(this);
    const bool streaming = source && source->isStreaming();
    // Stored before the service is started, so that a clear coming after the start is not
    // overwritten here.
    m_streamingRegistered.store(streaming, std::memory_order_release);
    if (streaming && m_service)
        m_service->StartStreamingData(this);
    return true;
}

bool AudioChannel_driver::serviceStream()
{
    IAudioDataSource* source = m_source.get();
    if (!source)
        return true;
    std::int64_t start = 0;
    std::int64_t end = 0;
    ProducerAccess* producer = source->getProducer();
    if (!producer || !silenceBytes(start, end))
        return source->FillStreamingBuffer();
    // Position and region are taken before the fill, which moves both; a looping source even sets
    // its written count back to 0 at the end of its range. The saved region still points at the
    // new bytes afterwards.
    const std::int64_t position = source->getBytesWritten();
    AudioRegion before;
    producer->getWriteRegion(before);
    const bool done = source->FillStreamingBuffer();
    const std::int32_t written = source->lastFillBytes();
    if (written > 0)
        silenceStretch(before.data, position, written, start, end);
    return done;
}

void AudioChannel_driver::fade(const AudioFormat& format, AudioBlockEntry& entry)
{
    // The shared silence is read-only, and silent already.
    if (!entry.data || entry.data == silenceBlock())
        return;
    // Samples in other formats pass unchanged. In the 16-bit case the result is rounded: 1000 at
    // index 256 becomes 32.
    if (format.bytesPerSample == 2 && !format.isFloat) {
        auto* samples = static_cast<std::int16_t*>(entry.data);
        const std::size_t n = entry.bytes / 2;
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = static_cast<std::int16_t>(std::lround(samples[i] * FadeTable::gain(i)));
    } else if (format.bytesPerSample == 4 && format.isFloat) {
        auto* samples = static_cast<float*>(entry.data);
        const std::size_t n = entry.bytes / 4;
        for (std::size_t i = 0; i < n; ++i)
            samples[i] *= FadeTable::gain(i);
    }
}

int AudioChannel_driver::fillBlock(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags)
{
    try {
        const std::int32_t s = playState();
        IAudioDataSource* source = m_source.get();
        // LastPacketSent is left out on purpose: once the last block has gone, the source is read
        // no more and silence follows.
        if ((s == Playing || s == Paused) && source) {
            if (m_stopRequested)
                frames = std::min<std::uint32_t>(frames, 128);
            const int result = source->read(block, frames, flags, nullptr);
            // Asked after the read, because it is the read that can bring the source to its end.
            const bool last = source->isAtEnd() || m_stopRequested;
            if (m_stopRequested || (last && (m_fadeFlags & kFadeLastBlock))) {
                const AudioFormat format = source->getFormat();
                for (std::uint32_t i = 0; i < std::min<std::uint32_t>(block.count, 1); ++i)
                    fade(format, block.entries[i]);
            }
            if (last)
                setPlayState(LastPacketSent);
            return result;
        }
        const std::uint32_t frameSize = std::max(m_format.frameSize(), 1u);
        AudioBlockEntry& e = block.entries[0];
        if (e.data && e.data != silenceBlock())
            std::memset(e.data, 0, e.bytes);
        else {
            // Without a buffer in the entry the shared silence is lent out, and its size caps the
            // block. The frame count is then taken from the bytes really given, so it can be lower
            // than requested.
            e.data = const_cast<void*>(silenceBlock());
            e.bytes = std::min(frameSize * frames, kSilenceBytes);
        }
        frames = e.bytes / frameSize;
        flags |= kReadFlagEnd;
        return 0;
    } catch (...) {
        return -1;
    }
}

} // namespace TWAudio
