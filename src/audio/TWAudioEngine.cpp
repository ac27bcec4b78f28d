/*
 * Owns the output driver, a background service and one channel for each output bus, and plays
 * sources on those channels. Initialize() has to come first: it opens the driver, sizes the
 * streaming buffers from the resulting format and creates the channels. A source then gets a
 * buffer, held in memory or streamed according to its length, and is assigned to a free channel,
 * which update() keeps supplied and releases when it has finished. m_state guards starting,
 * pausing, resuming and shutting down, and Shutdown() takes everything apart again.
 */
#include "audio/TWAudioEngine.h"

#include "audio/AudioDrivers.h"
#include "foundation/LogChannelTable.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace TWAudio {

namespace {

// Microseconds since the engine clock was first read.
std::int64_t engineClockMicros()
{
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count();
}

// A line as it stands (an empty one carries no tag).
void logText(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TW::LogChannelTable::vprint(level, kAudioLogChannel, format, args);
    va_end(args);
}

} // namespace

TWAudioEngine::TWAudioEngine() : m_service(std::make_unique<AudioBGServices>()) { }

// Shutdown() leaves no driver behind when it completes. One is still set here only if it stopped
// partway or returned early, and then it is closed here.
TWAudioEngine::~TWAudioEngine()
{
    Shutdown();
    if (m_driver)
        m_driver->close();
    m_service.reset();
    m_channels.clear();
    m_driver = nullptr;
}

double TWAudioEngine::secondsSinceStart() const
{
    return static_cast<double>(engineClockMicros() - m_startTime) / 1e6;
}

bool TWAudioEngine::Initialize(IAudioDriver* driver, const AudioEngineSettings& settings)
{
    return Initialize(driver, settings.outputBuses, settings.format, settings.bufferLengthMs, settings.blockIOSecs);
}

bool TWAudioEngine::Initialize(const TW::TWString& driverName, std::int32_t outputBuses, const AudioFormat& format,
                               std::int32_t bufferLengthMs, float blockIOSecs)
{
    return Initialize(AudioDriverRegistry().create(driverName), outputBuses, format, bufferLengthMs, blockIOSecs);
}

// The other two overloads end here. A null driver is replaced by the null device, so the engine
// has a driver to call afterwards.
bool TWAudioEngine::Initialize(IAudioDriver* driver, std::int32_t outputBuses, const AudioFormat& format,
                               std::int32_t bufferLengthMs, float blockIOSecs)
{
    TW::LogChannelTable::setLevel(15, 0);
    logText(0, "");
    logText(0, "v-- Audio Engine Initializing...");

    if (!driver)
        driver = new AudioDriver_null();
    m_driver = driver;

    m_outputBuses = std::max(outputBuses, 0);
    m_format = format;
    m_bufferLengthMs = bufferLengthMs;
    m_blockIOSecs = blockIOSecs;
    // Lower rates are raised before the driver is opened: a request for 22050 opens the device at
    // 44100.
    if (m_format.sampleRate < 44100)
        m_format.sampleRate = 44100;
    m_startTime = engineClockMicros();

    audioLog(0, "==> Using Audio Device: %s", m_driver->getName().c_str());
    // The driver is given the members, not the parameters, and everything below works from the
    // members as they stand after the call. A nonzero result throws before any channel exists and
    // before m_state changes.
    if (const int result = m_driver->open(m_outputBuses, m_format, m_blockIOSecs); result != 0)
        throw AudioException("Initializing AudioDevice", result);

    // These comparisons use the caller's values, so a rate raised to 44100 or a negative bus count
    // raised to 0 above is logged as well.
    if (m_outputBuses != outputBuses)
        audioLog(3, "AudioDriver modified numOutputBuses=%d", m_outputBuses);
    if (m_blockIOSecs != blockIOSecs)
        audioLog(3, "AudioDriver modified bufferIOSizeSecs=%f secs", static_cast<double>(m_blockIOSecs));
    if (m_format.sampleRate != format.sampleRate)
        audioLog(3, "AudioDriver modified output sample rate=%d secs", static_cast<int>(m_format.sampleRate));
    if (!(m_format == format))
        audioLog(1, "AudioDriver modified output format:");

    // Bytes of bufferLengthMs of sound, rounded to the nearest. The stream buffer is twice that,
    // or twice 65536 if that is more, up to 1 << 30. At 44100 Hz with 4-byte frames, 500 ms are
    // 88200 bytes and give 176400, while 100 ms are only 17640 and give 131072.
    const float bytes = static_cast<float>(m_format.frameSize()) * static_cast<float>(m_format.sampleRate) *
            static_cast<float>(m_bufferLengthMs) / 1000.0f +
        0.5f;
    const std::int64_t oneBuffer = bytes > 0 ? static_cast<std::int64_t>(bytes) : 0;
    m_streamBufferSize =
        static_cast<std::int32_t>(std::min<std::int64_t>(2 * std::max<std::int64_t>(65536, oneBuffer), 1 << 30));

    m_channels.resize(static_cast<std::size_t>(m_outputBuses));
    for (std::int32_t i = 0; i < m_outputBuses; ++i)
        m_channels[static_cast<std::size_t>(i)] = m_driver->createChannel(m_format, i, i, m_service.get());

    m_state = EngineInitialized;
    logText(0, "^-- Audio Engine Completed Initializing.");
    logText(0, "");
    return true;
}

// The answer is true on every path. The driver is paused and the service stopped before the
// channels are stopped and destroyed, and the driver is closed after its last channel is gone.
bool TWAudioEngine::Shutdown()
{
    if (m_state == EngineShutDown)
        return true;
    // The destructor calls this, and an exception leaving a destructor would end the program.
    // After a caught one m_state is not yet EngineShutDown, so a later call tries again.
    try {
        logText(0, "v-- AudioEngine Shutting down...");
        if (m_driver)
            m_driver->pause();
        dumpBusStatus();
        m_service->stop();
        for (const Ref<IAudioChannel>& channel : m_channels) {
            if (channel && channel->isPlaying())
                channel->Stop();
        }
        for (Ref<IAudioChannel>& slot : m_channels) {
            // This second reference keeps the channel alive after its slot is emptied, until the
            // driver has destroyed it.
            Ref<IAudioChannel> check = slot;
            if (!check)
                continue;
            // The slot and check make two; a higher count means that someone outside the engine
            // still holds the channel. That is reported, and the channel is destroyed all the
            // same.
            if (check->refCount() != 2)
                reportAudioError("AudioChannel has outstanding references!", -1);
            slot = nullptr;
            if (m_driver)
                m_driver->destroyChannel(check.get());
        }
        m_channels.clear();
        if (m_driver)
            m_driver->close();
        m_driver = nullptr;
        m_state = EngineShutDown;
        logText(0, "^-- AudioEngine Shutdown completed...");
    } catch (...) {
        logText(0, "ERROR: AudioEngine caught unknown exception shutting down.");
        logText(0, "^-- AudioEngine Shutdown completed...");
    }
    return true;
}

// Gives the values in use, after Initialize() and the driver have adjusted them, not those first
// asked for.
void TWAudioEngine::getFormat(AudioEngineSettings& settings) const
{
    settings.outputBuses = m_outputBuses;
    settings.format = m_format;
    settings.bufferLengthMs = m_bufferLengthMs;
    settings.blockIOSecs = m_blockIOSecs;
}

void TWAudioEngine::update()
{
    for (const Ref<IAudioChannel>& channel : m_channels) {
        if (!channel)
            continue;
        // Finished is asked first, so that such a channel is released instead of being passed to
        // the driver for more sound.
        if (channel->isFinished())
            channel->releaseIfFinished();
        else if (channel->isPlaying() && m_driver)
            m_driver->UpdateAudioChannel(channel.get());
    }
}

// Settles BufferKind::Choose and writes size only in that case; a kind named by the caller comes
// back unchanged, and so does its size.
std::int32_t TWAudioEngine::chooseKind(std::int32_t kind, std::int64_t bytes, std::int32_t& size) const
{
    if (kind == BufferKind::Choose) {
        // The limit is the stream buffer size rounded up to a power of two. With 176400 it is
        // 262144: a sound of 262144 bytes is held in memory at its own size, and one byte more
        // makes it stream through a buffer of 176400.
        std::int64_t rounded = 1;
        while (rounded < m_streamBufferSize)
            rounded <<= 1;
        if (rounded < bytes) {
            kind = BufferKind::Streaming;
            size = m_streamBufferSize;
        } else {
            kind = BufferKind::InMemory;
            size = static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, 0, 0x7FFFFFFF));
        }
    }
    return kind;
}

Ref<IAudioDataBuffer> TWAudioEngine::createBuffer(IAudioDataSource* source, std::int32_t kind, std::int32_t size)
{
    if (!m_driver)
        return nullptr;
    const std::int64_t playBytes = source ? source->getPlayBytes() : 0;
    const std::int32_t chosen = chooseKind(kind, playBytes, size);
    // A named kind with size 0 gets a default: the whole sound for a buffer in memory, the stream
    // buffer size otherwise.
    if (kind != BufferKind::Choose && size == 0)
        size = chosen == BufferKind::InMemory ? static_cast<std::int32_t>(std::min<std::int64_t>(playBytes, 0x7FFFFFFF))
                                              : m_streamBufferSize;
    return Ref<IAudioDataBuffer>(m_driver->createBuffer(chosen, size));
}

Ref<IAudioDataBuffer> TWAudioEngine::createBuffer(std::int32_t kind, std::int32_t size)
{
    if (!m_driver)
        return nullptr;
    const std::int32_t requested = size;
    // With no source to measure, the requested size stands in for the length of the sound.
    const std::int32_t chosen = chooseKind(kind, requested, size);
    if (kind != BufferKind::Choose && size == 0)
        size = m_streamBufferSize;
    return Ref<IAudioDataBuffer>(m_driver->createBuffer(chosen, size));
}

// Assigns the source to a channel and returns that channel; playAutoStart() calls play() on it
// afterwards. Null means that nothing was assigned.
Ref<IAudioChannel> TWAudioEngine::Play(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                                       const AudioPlaySettings& settings)
{
    if (!source || !source->isOpen()) {
        reportAudioError("TWAudioEngine:: Invalid audioSource passed to Submit", -1);
        return nullptr;
    }
    audioTrace("[%5.3f] AudioEngine Submitting audio: audioSource=%s", secondsSinceStart(), source->getName().c_str());
    try {
        // A source that already has a consumer, or needs no buffer, is restarted instead of being
        // given a buffer.
        if (source->needsBuffer() && !source->getConsumer()) {
            Ref<IAudioDataBuffer> buffer = createBuffer(source, kind, 0);
            if (!buffer)
                return nullptr;
            source->attachBuffer(buffer.get());
        } else {
            source->restart();
        }

        IAudioChannel* chosen = nullptr;
        const auto count = static_cast<std::int32_t>(m_channels.size());
        // An index outside the channels, such as -1, asks for the first available one that is not
        // exclusive. The other branch does not test for exclusive, so such a channel is reached
        // only by its own index.
        if (index < 0 || index >= count) {
            for (const Ref<IAudioChannel>& channel : m_channels) {
                if (channel && channel->isAvailable() && !channel->isExclusive()) {
                    chosen = channel.get();
                    break;
                }
            }
            if (!chosen) {
                reportAudioError("TWAudioEngine::Play No available channnels for playing audio", -1);
                return nullptr;
            }
        } else {
            chosen = m_channels[static_cast<std::size_t>(index)].get();
            if (!chosen || !chosen->isAvailable()) {
                reportAudioError(
                    "TWAudioEngine::Play Audio cannot be assigned to an audio channel that is currently play audio.",
                    -1);
                return nullptr;
            }
        }
        chosen->assign(source, &settings);
        return Ref<IAudioChannel>(chosen);
    } catch (const AudioException& e) {
        reportAudioError(e.message(), e.code());
        return nullptr;
    }
}

Ref<IAudioChannel> TWAudioEngine::playAutoStart(IAudioDataSource* source, std::int32_t kind, std::int32_t index,
                                                const AudioPlaySettings& settings)
{
    if (!source)
        return nullptr;
    // A driver that fails to start throws out of this call, unlike an AudioException inside
    // Play(), which is reported there.
    if (!isRunning())
        startDriver();
    Ref<IAudioChannel> channel = Play(source, kind, index, settings);
    if (channel)
        channel->play();
    return channel;
}

void TWAudioEngine::startDriver()
{
    if (isRunning() || !m_driver)
        return;
    // The service starts ahead of the driver here and in resumeDevice(), and pauseDevice() goes
    // the other way round, so the driver is not left running over a paused service.
    m_service->start();
    m_state = EngineRunning;
    if (const int result = m_driver->start(); result != 0)
        throw AudioException("Starting Audio Driver", result);
}

void TWAudioEngine::pauseDevice()
{
    if (m_state == EnginePaused || !m_driver)
        return;
    // If the driver refuses, this throws with m_state and the service untouched.
    if (const int result = m_driver->pause(); result != 0)
        throw AudioException("Pausing AudioDevice", result);
    m_state = EnginePaused;
    m_service->pauseService();
}

void TWAudioEngine::resumeDevice()
{
    if (m_state != EnginePaused)
        return;
    m_service->resumeService();
    if (m_driver) {
        if (const int result = m_driver->resume(); result != 0)
            throw AudioException("Resuming AudioDevice", result);
    }
    m_state = EngineRunning;
}

float TWAudioEngine::getMasterVolume()
{
    return m_driver ? m_driver->getMasterVolume() : 1.0f;
}

void TWAudioEngine::setMasterVolume(float volume)
{
    if (!m_driver)
        return;
    // std::clamp would let NaN through, because every comparison with it is false.
    if (std::isnan(volume))
        volume = 0.0f;
    m_driver->setMasterVolume(std::clamp(volume, 0.0f, 1.0f));
}

// The pointer is not counted: m_channels holds the reference, and Shutdown() drops it.
IAudioChannel* TWAudioEngine::getChannel(std::int32_t index) const
{
    if (index < 0 || index >= getChannelCount())
        return nullptr;
    return m_channels[static_cast<std::size_t>(index)].get();
}

bool TWAudioEngine::driverQuery(std::int32_t a, std::int32_t b, std::int32_t c)
{
    return m_driver ? m_driver->driverQuery(a, b, c) : false;
}

// Logs one line for each occupied bus that has a source, and nothing when all are available.
// Shutdown() calls it before stopping the channels, so the log still shows what was playing.
void TWAudioEngine::dumpBusStatus()
{
    const bool allAvailable = std::all_of(m_channels.begin(), m_channels.end(),
                                          [](const Ref<IAudioChannel>& c) { return !c || c->isAvailable(); });
    if (allAvailable)
        return;
    for (std::size_t i = 0; i < m_channels.size(); ++i) {
        IAudioChannel* channel = m_channels[i].get();
        if (!channel || channel->isAvailable() || !channel->getSource())
            continue;
        IAudioDataSource* source = channel->getSource();
        // The first state that applies is named; a channel in none of them gets an empty text.
        const char* state = channel->isPlaying() ? "Playing"
            : channel->isPaused()                ? "Paused"
            : channel->isFinished()              ? "Finished"
                                                 : "";
        audioLog(0, "   bus[%d]=> [%s, %s] played=%d of %d : %s", static_cast<int>(i), state,
                 source->isStreaming() ? "Streaming" : "InMemory", source->getBytesPlayed(),
                 static_cast<int>(source->getPlayBytes()), source->getName().c_str());
    }
}

} // namespace TWAudio
