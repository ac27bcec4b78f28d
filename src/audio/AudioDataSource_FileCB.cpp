/*
 * Plays a range of an audio file by copying it from a reader into an attached buffer and lending
 * out blocks of that buffer. open settles the format and the duration, and setPlayRange turns
 * times into the byte count that bounds both writing and reading. attachBuffer primes the buffer
 * with a seek and a first fill; for a ring, FillStreamingBuffer is then called again as space
 * frees up. The written and played counts are atomic, as filling and reading may run on different
 * threads. read releases the previous block before it lends the next.
 */
#include "audio/AudioDataSource_FileCB.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TWAudio {

namespace {

std::atomic<std::size_t> g_liveSources{0};

TW::TWString baseNameOf(const TW::TWString& fileName)
{
    // A slash is looked for only when there is no backslash: sounds/hit.wav gives hit.wav, but
    // a\b/c.wav gives b/c.wav.
    std::size_t at = fileName.rfind('\\');
    if (at == TW::TWString::npos)
        at = fileName.rfind('/');
    return at == TW::TWString::npos ? fileName : TW::TWString(fileName.substr(at + 1));
}

} // namespace

AudioDataSource_FileCB::AudioDataSource_FileCB(std::unique_ptr<IAudioDataIO> reader, const TW::TWString& fileName,
                                               const AudioFormat& requested, std::int32_t loopMode)
    : m_streamFormat(requested), m_loopMode(loopMode), m_reader(std::move(reader))
{
    g_liveSources.fetch_add(1, std::memory_order_relaxed);
    try {
        // A failed open does not escape the constructor, so callers have to ask isOpen.
        open(fileName, requested);
    } catch (...) {
        // The source stays, unopened.
    }
}

AudioDataSource_FileCB::~AudioDataSource_FileCB()
{
    audioTrace("===>AudioDataSource_FileCB in destructor: %s", m_name.c_str());
    if (m_reader)
        m_reader->close();
    m_reader.reset();
    m_buffer = nullptr;
    g_liveSources.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t AudioDataSource_FileCB::liveCount()
{
    return g_liveSources.load(std::memory_order_relaxed);
}

bool AudioDataSource_FileCB::isOpen() const
{
    return m_reader && m_reader->isOpen();
}

void AudioDataSource_FileCB::open(const TW::TWString& fileName, const AudioFormat& requested)
{
    audioTrace("AudioDataSource_FileCB::open filename=%s", fileName.c_str());
    m_atEnd = false;
    m_bytesWritten = 0;
    m_bytesPlayed = 0;
    m_pending = 0;
    m_name = baseNameOf(fileName);
    try {
        if (!m_reader || !m_reader->open(fileName))
            throw AudioException("Failed to open audio file:", 0);
        m_reader->getFormat(m_fileFormat);
        // The requested format is used only if its rate equals the file's, otherwise the file's
        // own is taken. The channel count comes from the file in both cases.
        m_streamFormat = requested.sampleRate == m_fileFormat.sampleRate ? requested : m_fileFormat;
        m_streamFormat.channels = m_fileFormat.channels;
        m_format = m_streamFormat;
        const bool accepted = m_reader->setFormat(m_streamFormat);
        m_fileFrames = m_reader->length();
        if (accepted && m_fileFormat.sampleRate > 0) {
            const std::uint32_t factor = m_streamFormat.sampleRate / m_fileFormat.sampleRate;
            m_fileFrames *= factor;
            m_duration = static_cast<float>(m_fileFrames) /
                static_cast<float>(m_streamFormat.sampleRate * std::max(m_streamFormat.channels, 1u));
        } else {
            m_streamFormat = m_fileFormat;
            m_format = m_fileFormat;
            m_duration = m_fileFormat.sampleRate
                ? static_cast<float>(m_fileFrames) / static_cast<float>(m_fileFormat.sampleRate)
                : 0.0f;
        }
        setPlayRange({0.0f, m_duration});
    } catch (...) {
        if (m_reader)
            m_reader->close();
        throw;
    }
}

void AudioDataSource_FileCB::setPlayRange(const AudioPlayRange& range)
{
    // Setting the same range again returns early, which spares an attached buffer a reset and a
    // new read of the file.
    if (range.start == m_startTime && range.end == m_endTime)
        return;
    m_endTime = std::min(range.end, m_duration);
    m_startTime = range.start;
    if (m_startTime > m_endTime)
        m_startTime = m_endTime;
    if (m_startTime < 0.0f)
        m_startTime = 0.0f;
    const std::uint32_t frameSize = m_format.frameSize();
    // The byte count is cut to a whole number, raised to even, limited to the sound and then cut
    // to whole frames. In 16-bit at 11025 Hz, 0.5 s of mono is 11025 bytes and becomes 11026; in
    // stereo it is 22050 and becomes 22048.
    const double exact = static_cast<double>(m_endTime - m_startTime) * frameSize * m_format.sampleRate;
    std::uint64_t bytes = exact > 0 ? static_cast<std::uint64_t>(exact) : 0;
    if (bytes & 1)
        ++bytes;
    const std::uint64_t whole = static_cast<std::uint64_t>(frameSize) * m_fileFrames;
    // The whole sound is every byte of it, whatever single precision made of its duration.
    if (m_startTime == 0.0f && m_endTime >= m_duration)
        bytes = whole + (whole & 1);
    bytes = std::min<std::uint64_t>(bytes, whole);
    // A stereo frame is 4 bytes: a range must end on a whole frame, or the
    // reader could never deliver its last two bytes.
    if (frameSize > 2)
        bytes -= bytes % frameSize;
    m_playBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0x7FFFFFFE));
    // What the buffer holds belongs to the old range, so it is emptied and filled from the new
    // start.
    if (m_buffer) {
        m_buffer->reset();
        prime();
    }
}

bool AudioDataSource_FileCB::attachBuffer(IAudioDataBuffer* buffer)
{
    m_buffer = buffer;
    return prime();
}

void AudioDataSource_FileCB::seekTime(float seconds)
{
    seconds = std::clamp(seconds, 0.0f, m_duration);
    if (m_reader && m_reader->isOpen())
        m_reader->seek(static_cast<std::uint32_t>(static_cast<float>(m_fileFormat.sampleRate) * seconds));
}

bool AudioDataSource_FileCB::prime()
{
    m_bytesWritten.store(0, std::memory_order_release);
    m_readerDone.store(false, std::memory_order_release);
    seekTime(m_startTime);
    bool done = FillStreamingBuffer();
    // A memory buffer gets no refills from the background service, so when the first fill stops
    // short a second one follows at once.
    if (m_buffer && !m_buffer->isStreaming() && !done)
        done = FillStreamingBuffer();
    return done;
}

bool AudioDataSource_FileCB::FillStreamingBuffer()
{
    m_lastFill = 0;
    ProducerAccess* producer = getProducer();
    if (!producer)
        return false;
    AudioRegion region;
    producer->getWriteRegion(region);
    // A full buffer is not the end of the sound: false means that a later call may still have
    // bytes to write.
    if (region.bytes <= 0)
        return false;
    const std::int32_t n = readFromFile(region.data, region.bytes);
    audioTrace("AudioDataSource_FileCB::FillStreamingBuffer: %s bytesWritten=%d", m_name.c_str(), n);
    producer->commitWrite(n);
    m_lastFill = n;
    const std::int32_t written = m_bytesWritten.fetch_add(n, std::memory_order_acq_rel) + n;
    const bool reachedEnd = static_cast<std::uint32_t>(written) >= m_playBytes;
    // The loop is made on the writing side: the file goes back to the range start and the count to
    // 0, so the next fill puts the start right behind the end. Returning false keeps the fills
    // coming.
    if (reachedEnd && m_loopMode == 1) {
        audioTrace("===>AudioDataSource_FileCB LOOPING: %s", m_name.c_str());
        seekTime(m_startTime);
        m_bytesWritten.store(0, std::memory_order_release);
        return false;
    }
    return reachedEnd || m_readerDone.load(std::memory_order_acquire);
}

// Reads whole frames, limited to what is left of the range. With 100000 play bytes, 65536 already
// written and 65536 free, at most 34464 are read, and a looping source begins again with the next
// fill.
std::int32_t AudioDataSource_FileCB::readFromFile(void* destination, std::int32_t bytes)
{
    const std::int32_t written = m_bytesWritten.load(std::memory_order_acquire);
    if (static_cast<std::uint32_t>(written) >= m_playBytes || bytes <= 0 || !m_reader)
        return 0;
    // Never past the end of the range: a looping ring holds the range end to end.
    bytes = std::min<std::int64_t>(bytes, static_cast<std::int64_t>(m_playBytes) - written);
    const std::uint32_t frameSize = std::max(m_streamFormat.frameSize(), 1u);
    std::uint32_t frames = static_cast<std::uint32_t>(bytes) / frameSize;
    if (frames == 0)
        return 0;
    AudioBlock block;
    block.entries[0] = {m_streamFormat.channels, frames * frameSize, destination};
    bool given = false;
    try {
        given = m_reader->read(frames, block) && frames > 0;
    } catch (...) {
        // A reader that fails mid-sound ends it there.
        m_readerDone.store(true, std::memory_order_release);
        throw;
    }
    if (!given) {
        m_readerDone.store(true, std::memory_order_release);
        return 0;
    }
    return static_cast<std::int32_t>(frames * frameSize);
}

int AudioDataSource_FileCB::read(AudioBlock& block, std::uint32_t& frames, std::uint32_t& flags, int*)
{
    ConsumerAccess* consumer = getConsumer();
    const std::uint32_t frameSize = std::max(m_format.frameSize(), 1u);
    // The block lent out by the previous call is released only now. Until then its bytes count as
    // unread, so the writer cannot overwrite them while the caller is still using the pointer.
    if (m_pending > 0) {
        if (consumer)
            consumer->consume(m_pending);
        m_bytesPlayed.fetch_add(m_pending, std::memory_order_acq_rel);
        m_pending = 0;
    }
    const std::int32_t played = m_bytesPlayed.load(std::memory_order_acquire);
    const bool rangeDone = static_cast<std::uint32_t>(played) >= m_playBytes;
    // A reader that ended early stops the sound only after the bytes it did deliver have been
    // played, and then even a looping source ends.
    const bool readerStopped =
        m_readerDone.load(std::memory_order_acquire) && played >= m_bytesWritten.load(std::memory_order_acquire);
    if (rangeDone || readerStopped) {
        if (m_loopMode == 0 || readerStopped) {
            m_atEnd = true;
            flags |= kReadFlagEnd;
            for (std::uint32_t i = 0; i < block.count && i < 1; ++i) {
                AudioBlockEntry& e = block.entries[i];
                if (e.data && e.data != silenceBlock())
                    std::memset(e.data, 0, e.bytes);
                else {
                    e.data = const_cast<void*>(silenceBlock());
                    e.bytes = std::min(frameSize * frames, kSilenceBytes);
                }
            }
            frames = block.entries[0].bytes / frameSize;
            return 0;
        }
        // Looping goes on without a gap: a memory buffer is read from offset 0 again, and a ring
        // already has the range start as its next bytes.
        m_bytesPlayed.store(0, std::memory_order_release);
    }
    AudioRegion region;
    if (consumer) {
        if (isStreaming())
            consumer->getReadRegion(region);
        else
            consumer->getReadRegionAt(region, m_bytesPlayed.load(std::memory_order_acquire));
    }
    // The block is the smallest of what was asked for, what is buffered and what is left of the
    // range. Asked for 512 frames of 4 bytes with 1500 bytes buffered and 5000 left, it gives 375
    // frames. An empty ring gives 0 frames without the end flag.
    const std::int64_t left = static_cast<std::int64_t>(m_playBytes) - m_bytesPlayed.load(std::memory_order_acquire);
    std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(frameSize) * frames, region.bytes);
    n = std::max<std::int64_t>(std::min(n, left), 0);
    block.entries[0].bytes = static_cast<std::uint32_t>(n);
    block.entries[0].data = region.data;
    frames = static_cast<std::uint32_t>(n) / frameSize;
    m_pending += static_cast<std::int32_t>(n);
    return 0;
}

void AudioDataSource_FileCB::restart()
{
    m_atEnd = false;
    if (m_bytesPlayed.load(std::memory_order_acquire) == 0)
        return;
    m_bytesPlayed.store(0, std::memory_order_release);
    m_pending = 0;
    // A memory buffer still holds its samples, so resetting the count is enough. A ring has given
    // up the bytes it played and must be filled again from the range start.
    if (isStreaming()) {
        m_buffer->reset();
        prime();
    }
}

} // namespace TWAudio
