/*
 * Registers the output drivers and plays channels through OpenAL. attachChannel fills a channel's
 * buffers and queues them on its source, the change to Playing starts that source, and
 * UpdateAudioChannel takes played buffers back and refills them until the last packet is sent and
 * the source has run dry. An OpenALChannelData record hung on the channel carries the queue's
 * state between these calls; attachChannel and UpdateAudioChannel return early for a channel
 * without one. open has to come before createChannel, which picks from the sources generated
 * there. The device itself is paused whenever no source plays, so every path that starts a source
 * wakes it first, unless the whole driver is paused.
 */
#include "audio/AudioDrivers.h"

#include "audio/AudioChannel_driver.h"
#include "foundation/Mutex.h"

#include <AL/alext.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace TWAudio {

// ---- Shared by both drivers

IAudioDataBuffer* IAudioDriver::createBuffer(std::int32_t kind, std::int32_t size)
{
    return new AudioDataBuffer_SystemMemory(kind == BufferKind::Streaming, size);
}

// Must not be called while the caller still counts on the buffer: with no references left it is
// deleted here.
void IAudioDriver::destroyBuffer(IAudioDataBuffer* buffer)
{
    // A buffer somebody still holds goes with its last reference.
    if (buffer && buffer->refCount() == 0)
        delete buffer;
}

// ---- Registry

namespace {

IAudioDriver* makeOpenAL()
{
    return new AudioDriver_openAL();
}

IAudioDriver* makeNull()
{
    return new AudioDriver_null();
}

const AudioDriverRegistration g_openALRegistration{"OpenAL", &makeOpenAL};
const AudioDriverRegistration g_nullRegistration{"None", &makeNull};

} // namespace

// The order matters: create falls back to the first entry, so OpenAL is the default for a name
// nobody registered.
AudioDriverRegistry::AudioDriverRegistry()
{
    add(&g_openALRegistration);
    add(&g_nullRegistration);
}

// Keeps the pointer, not a copy, so a registration has to outlive the registry. A null is ignored,
// and for a duplicate name the first registration stays.
void AudioDriverRegistry::add(const AudioDriverRegistration* registration)
{
    if (!registration)
        return;
    for (const AudioDriverRegistration* r : m_list) {
        if (r->name == registration->name) {
            audioTrace("Audio driver already registered with name: %s", registration->name.c_str());
            return;
        }
    }
    m_list.push_back(registration);
}

// Returns a new driver that the caller owns, or null when nothing is registered. An unknown name
// is not an error: "Foo" gives the front entry's driver.
IAudioDriver* AudioDriverRegistry::create(const TW::TWString& name) const
{
    if (m_list.empty())
        return nullptr;
    for (const AudioDriverRegistration* r : m_list) {
        if (r->name == name)
            return r->factory();
    }
    return m_list.front()->factory();
}

// ---- Null driver

IAudioChannel* AudioDriver_null::createChannel(const AudioFormat& format, std::int32_t index, std::int32_t secondIndex,
                                               AudioBGServices* service)
{
    return new AudioChannel_driver(this, format, index, secondIndex, service);
}

// Cuts the channel's tie to this driver but does not delete the channel. A null pointer stays null
// through the cast and is skipped.
void AudioDriver_null::destroyChannel(IAudioChannel* channel)
{
    if (auto* c = static_cast<AudioChannel_driver*>(channel))
        c->detachDriver();
}

// ---- OpenAL driver

namespace {

struct OpenerHook {
    TW::Mutex lock;
    AudioDriver_openAL::DeviceOpener opener;
};

// A function-local static is built on first use, so an opener can be installed at any point of
// start-up, whatever the order of static initialization.
OpenerHook& openerHook()
{
    static OpenerHook hook;
    return hook;
}

// Run when the sources are generated and again when a sound finishes, so the next sound on the
// source does not inherit gain, pan or pitch. AL_LOOPING stays off because a loop is made by
// queueing the data again; a looping source would never report a processed buffer to refill.
void setSourceDefaults(ALuint source)
{
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcei(source, AL_LOOPING, AL_FALSE);
}

const char* alErrorText(ALenum error)
{
    const ALchar* text = alGetString(error);
    return text ? text : "";
}

} // namespace

// Swaps under the lock and hands back the previous opener, which lets a caller put it back
// afterwards. An empty opener means openDefaultDevice is used.
AudioDriver_openAL::DeviceOpener AudioDriver_openAL::setDeviceOpener(DeviceOpener opener)
{
    OpenerHook& hook = openerHook();
    TW::MutexLock lock(hook.lock);
    std::swap(hook.opener, opener);
    return opener;
}

// May return a device without a context, or neither; open checks both. The attribute list is pairs
// ended by a zero.
OpenALDevice AudioDriver_openAL::openDefaultDevice()
{
    OpenALDevice out;
    out.device = alcOpenDevice(nullptr);
    if (out.device) {
        const ALCint attributes[] = {ALC_FREQUENCY, 44100, 0};
        out.context = alcCreateContext(out.device, attributes);
    }
    return out;
}

AudioDriver_openAL::AudioDriver_openAL() = default;

AudioDriver_openAL::~AudioDriver_openAL()
{
    close();
}

// On a throw, whatever was opened stays in m_device, and close (also run by the destructor)
// releases it.
int AudioDriver_openAL::open(std::int32_t& buses, AudioFormat&, float&)
{
    const std::string dashes(56, '-');
    audioLog(0, "%s", dashes.c_str());
    const struct {
        ALenum name;
        const char* format;
    } strings[] = {{AL_VERSION, "OpenAL version: %s"},
                   {AL_RENDERER, "OpenAL renderer: %s"},
                   {AL_VENDOR, "OpenAL vendor: %s"},
                   {AL_EXTENSIONS, "OpenAL extensions: %s"}};
    // A string OpenAL does not give comes back null and is skipped.
    for (const auto& s : strings) {
        if (const ALchar* text = alGetString(s.name))
            audioLog(0, s.format, text);
    }
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") == ALC_TRUE) {
        // The names lie one after another, each ended by a zero, with an empty name closing the
        // list: for "A", "BC", "" the pointer moves by 2, then by 3, then stops.
        for (const ALCchar* name = alcGetString(nullptr, ALC_DEVICE_SPECIFIER); name && *name;
             name += std::strlen(name) + 1)
            audioLog(0, "OpenAL device: %s", name);
    } else {
        audioLog(0, "OpenAL device enumeration extension isn't available.");
    }
    const ALCchar* defaultName = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    audioLog(0, "OpenAL default device: %s", defaultName ? defaultName : "");
    audioLog(0, "%s", dashes.c_str());

    // A negative bus count becomes zero sources, which opens the device but gives the channels
    // nothing to play on.
    m_sourceCount = static_cast<std::uint32_t>(std::max(buses, 0));
    DeviceOpener opener;
    {
        // The opener is copied under the lock and called after it is released, so a slow opener
        // holds nobody up and one that calls setDeviceOpener does not deadlock.
        OpenerHook& hook = openerHook();
        TW::MutexLock lock(hook.lock);
        opener = hook.opener;
    }
    m_device = opener ? opener() : openDefaultDevice();
    if (m_device.device && alcIsExtensionPresent(m_device.device, "ALC_SOFT_pause_device") == ALC_TRUE) {
        m_pauseDevice = reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(m_device.device, "alcDevicePauseSOFT"));
        m_resumeDevice =
            reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(m_device.device, "alcDeviceResumeSOFT"));
    }
    if (m_device.context)
        alcMakeContextCurrent(m_device.context);
    ALenum error = alGetError();
    if (!m_device.device || !m_device.context || error != AL_NO_ERROR) {
        // A missing device or context may leave no AL error behind. The exception then carries the
        // device's own ALC error, or AL_INVALID_OPERATION when there is no device to ask.
        if (error == AL_NO_ERROR)
            error = m_device.device ? static_cast<ALenum>(alcGetError(m_device.device)) : AL_INVALID_OPERATION;
        throw AudioException("Error initializing device", error);
    }

    alDistanceModel(AL_INVERSE_DISTANCE);
    m_sources.assign(m_sourceCount, 0);
    if (m_sourceCount)
        alGenSources(static_cast<ALsizei>(m_sourceCount), m_sources.data());
    if ((error = alGetError()) != AL_NO_ERROR) {
        // alGenSources makes all the names or none, so after a failure the list holds only zeros.
        // Clearing it keeps close from trying to delete them.
        m_sources.clear();
        throw AudioException("Error generating sources", error);
    }
    alGetError();
    // Runs parallel to m_sources: entry i is the channel that plays on source i, or null.
    m_channels.assign(m_sourceCount, nullptr);
    for (ALuint source : m_sources) {
        setSourceDefaults(source);
        // Reference distance 1 and positions relative to the listener go with setChannelPan, which
        // puts a source at distance 1, where the inverse distance model leaves the gain at 1.
        // setSourceDefaults does not touch these two, so setting them once is enough.
        alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    }
    if ((error = alGetError()) != AL_NO_ERROR)
        throw AudioException("Error initializing sources", error);
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alListenerf(AL_GAIN, 1.0f);
    // The wave writer records the output's timeline, silence included, and a writer
    // stopped and started again writes over its file's header: it never rests.
    const ALCchar* fullName = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE
        ? alcGetString(m_device.device, ALC_ALL_DEVICES_SPECIFIER)
        : nullptr;
    const bool writesAFile = fullName && std::strcmp(fullName, "Wave File Writer") == 0;
    m_canRest = !writesAFile && m_pauseDevice && m_resumeDevice;
    // No source plays yet, so a device that can rest does so from the start.
    restIfIdle();
    return 0;
}

// Called after anything that may have silenced the last source. One source in AL_PLAYING is enough
// to keep the device running.
void AudioDriver_openAL::restIfIdle()
{
    if (m_deviceResting || !m_canRest)
        return;
    for (ALuint source : m_sources) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_PLAYING)
            return;
    }
    // Clears an older error, so that the check after the pause speaks of the pause alone. If the
    // pause is refused, m_canRest goes false and it is not tried again until the next open.
    alcGetError(m_device.device);
    m_pauseDevice(m_device.device);
    // A loopback device, which its owner renders, cannot be paused: it is left as it is.
    if (alcGetError(m_device.device) != ALC_NO_ERROR) {
        m_canRest = false;
        return;
    }
    m_deviceResting = true;
}

// Has to run before alSourcePlay, since a paused device mixes nothing. Does nothing when the
// device is already running.
void AudioDriver_openAL::wakeDevice()
{
    if (!m_deviceResting)
        return;
    m_resumeDevice(m_device.device);
    m_deviceResting = false;
}

// May be called repeatedly: with neither device nor context it returns at once.
void AudioDriver_openAL::close()
{
    if (!m_device.context && !m_device.device)
        return;
    if (!m_sources.empty() && m_device.context) {
        // Deleting sources acts on the current context, which need not be this one by now.
        alcMakeContextCurrent(m_device.context);
        alDeleteSources(static_cast<ALsizei>(m_sources.size()), m_sources.data());
    }
    m_sources.clear();
    // The channels are not owned here; only the pointers go. Their records and AL buffers are
    // released by destroyChannel.
    m_channels.clear();
    // The device's mixer thread reads the context until the context is gone: it is
    // stopped (and joined) first, so nothing the mixer reads is freed under it.
    if (m_pauseDevice && !m_deviceResting)
        m_pauseDevice(m_device.device);
    if (m_device.context) {
        // A context must not be current while it is destroyed, but another driver's current
        // context is left alone.
        if (alcGetCurrentContext() == m_device.context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_device.context);
    }
    if (m_device.device)
        alcCloseDevice(m_device.device);
    m_device = {};
    m_pauseDevice = nullptr;
    m_resumeDevice = nullptr;
    m_canRest = false;
    m_deviceResting = false;
}

// Pauses the sources without touching the channels' play states or their started flags, which is
// how resume can tell which ones to play again.
int AudioDriver_openAL::pause()
{
    if (!m_sources.empty()) {
        alSourcePausev(static_cast<ALsizei>(m_sources.size()), m_sources.data());
        m_paused = true;
    }
    restIfIdle();
    return 0;
}

int AudioDriver_openAL::resume()
{
    // Both tests are needed: the source must be waiting and its record started. A sound paused by
    // itself during the driver's pause has started false and stays silent.
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        ALint state = 0;
        alGetSourcei(m_sources[i], AL_SOURCE_STATE, &state);
        const IAudioChannel* channel = i < m_channels.size() ? m_channels[i] : nullptr;
        const OpenALChannelData* data = record(channel);
        if ((state == AL_PAUSED || state == AL_INITIAL) && channel && channel->isPlaying() && data && data->started) {
            wakeDevice();
            alSourcePlay(m_sources[i]);
        }
    }
    m_paused = false;
    return 0;
}

float AudioDriver_openAL::getMasterVolume()
{
    ALfloat gain = 1.0f;
    alGetListenerf(AL_GAIN, &gain);
    return gain;
}

void AudioDriver_openAL::setMasterVolume(float volume)
{
    alListenerf(AL_GAIN, volume);
}

// Gives null for a null channel and for one whose record destroyChannel has already taken away.
OpenALChannelData* AudioDriver_openAL::record(const IAudioChannel* channel)
{
    return channel ? static_cast<OpenALChannelData*>(channel->getDriverData()) : nullptr;
}

ALuint AudioDriver_openAL::sourceOf(const IAudioChannel* channel) const
{
    const OpenALChannelData* r = record(channel);
    return r ? r->source : 0;
}

// An index outside the generated sources still yields a channel, but its source stays 0, which
// names no OpenAL source, and resume never sees it. The record belongs to the driver until
// destroyChannel.
IAudioChannel* AudioDriver_openAL::createChannel(const AudioFormat& format, std::int32_t index,
                                                 std::int32_t secondIndex, AudioBGServices* service)
{
    auto* channel = new AudioChannel_driver(this, format, index, secondIndex, service);
    auto* data = new OpenALChannelData;
    data->driver = this;
    if (index >= 0 && static_cast<std::size_t>(index) < m_sources.size()) {
        data->source = m_sources[static_cast<std::size_t>(index)];
        m_channels[static_cast<std::size_t>(index)] = channel;
    }
    data->buffers.assign(kBuffersPerChannel, 0);
    alGenBuffers(kBuffersPerChannel, data->buffers.data());
    channel->setDriverData(data);
    return channel;
}

void AudioDriver_openAL::destroyChannel(IAudioChannel* channel)
{
    if (!channel)
        return;
    // OpenAL refuses to delete a buffer that is still attached to a source, so the source lets go
    // of its queue before the buffers are deleted.
    if (OpenALChannelData* data = record(channel)) {
        if (data->source)
            alSourcei(data->source, AL_BUFFER, 0);
        alDeleteBuffers(static_cast<ALsizei>(data->buffers.size()), data->buffers.data());
        delete data;
    }
    channel->setDriverData(nullptr);
    // Without this, resume would read a channel that may be gone.
    std::replace(m_channels.begin(), m_channels.end(), channel, static_cast<IAudioChannel*>(nullptr));
    static_cast<AudioChannel_driver*>(channel)->detachDriver();
}

// For a sound in memory, bytesQueued is also the read offset. A 70000-byte sound goes out as
// 32768, 32768 and 4464 bytes; the third brings bytesQueued to 70000 and marks the last packet. A
// streaming source is asked for a full buffer each time and its bytesQueued is only a running
// total.
std::int32_t AudioDriver_openAL::fillOutputBuffer(ALuint buffer, IAudioChannel* channel, OpenALChannelData& record)
{
    IAudioDataSource* source = channel->getSource();
    if (!source)
        return 0;
    const AudioFormat format = source->getFormat();
    const auto frequency = static_cast<ALsizei>(channel->getFrequency());
    std::int32_t asked = kOutputBufferBytes;
    if (!source->isStreaming()) {
        AudioRegion region;
        if (ConsumerAccess* consumer = source->getConsumer())
            consumer->getReadRegionAt(region, static_cast<std::int32_t>(record.bytesQueued));
        // The end of a looping sound: the offset goes back to 0 and the region is read again from
        // the start. If it is still empty there is no data at all, and the sound ends below
        // instead of looping on nothing.
        if (region.bytes <= 0 && source->isLooping()) {
            record.bytesQueued = 0;
            if (ConsumerAccess* consumer = source->getConsumer())
                consumer->getReadRegionAt(region, 0);
        }
        if (region.bytes <= 0) {
            channel->setPlayState(LastPacketSent);
            return 0;
        }
        asked = std::min(region.bytes, kOutputBufferBytes);
    }
    AudioBlock block;
    block.entries[0] = {format.channels, static_cast<std::uint32_t>(asked), nullptr};
    // With frames of 4 bytes, 32768 bytes make 8192 frames. The lower bound of 1 avoids a division
    // by zero for an empty format.
    std::uint32_t frames = static_cast<std::uint32_t>(asked) / std::max(format.frameSize(), 1u);
    std::uint32_t flags = 0;
    if (channel->fillBlock(block, frames, flags) != 0)
        return 0;
    const AudioBlockEntry& entry = block.entries[0];
    alGetError();
    // alBufferData copies the samples, so the block's memory may be reused as soon as it returns.
    alBufferData(buffer, record.format, entry.data, static_cast<ALsizei>(entry.bytes), frequency);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        std::fprintf(stderr, "[%d] alBufferData failed err=%d  %s\n", channel->getIndex(), error, alErrorText(error));
        audioTrace("audioChannel [%d], alBuffer [%d] alBufferData failed err=%d  %s", channel->getIndex(),
                   static_cast<int>(buffer), error, alErrorText(error));
        reportAudioError("alBufferData failed", error);
    }
    record.bytesQueued += entry.bytes;
    // Marks the end along with the last bytes, before a later call finds an empty region. A
    // looping sound is left out, as it wraps on the next call.
    if (record.bytesQueued == static_cast<std::int64_t>(source->getPlayBytes()) && !source->isStreaming() &&
        !source->isLooping())
        channel->setPlayState(LastPacketSent);
    return static_cast<std::int32_t>(entry.bytes);
}

// Prepares the queue but starts nothing; the source plays on the change to Playing. The counters
// and the free list start afresh, so the position counts from this call.
int AudioDriver_openAL::attachChannel(IAudioChannel* channel)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return 0;
    const AudioFormat format = channel->getSourceFormat();
    r->sampleRate = format.sampleRate;
    r->bytesQueued = 0;
    r->queuedAtStart = 0;
    r->format = format.channels < 2 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    r->started = false;
    r->freeBuffers.clear();
    std::vector<ALuint> filled;
    std::size_t i = 0;
    // Stops at the first buffer that gets no data. The loop after it goes on from the same i, so
    // each buffer ends up either queued or free: a sound that fills three leaves three free.
    for (; i < r->buffers.size(); ++i) {
        if (fillOutputBuffer(r->buffers[i], channel, *r) <= 0)
            break;
        filled.push_back(r->buffers[i]);
    }
    for (; i < r->buffers.size(); ++i)
        r->freeBuffers.push_back(r->buffers[i]);
    r->queuedAtStart = static_cast<std::int32_t>(filled.size());
    r->bytesProcessed = 0;
    alGetError();
    if (!filled.empty())
        alSourceQueueBuffers(r->source, static_cast<ALsizei>(filled.size()), filled.data());
    if (alGetError() != AL_NO_ERROR)
        reportAudioError("Failed to attach OpenAL buffers to source", -1);
    if (channel->streamState() == StreamStarting)
        channel->setStreamState(channel->playState() == Finished ? StreamIdle : StreamActive);
    return 0;
}

// Needs calling often enough that the queued buffers do not run out between two calls.
void AudioDriver_openAL::UpdateAudioChannel(IAudioChannel* channel)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return;
    ALint processed = 0;
    alGetSourcei(r->source, AL_BUFFERS_PROCESSED, &processed);
    // A stopped source means the end only once the last packet is sent; while the channel is
    // Playing it means the data came late. The stream state is set before resetChannel because
    // that does nothing unless it is StreamStopped.
    auto finishIfStopped = [&]() {
        ALint state = 0;
        alGetSourcei(r->source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            channel->setPlayState(Finished);
            channel->setStreamState(StreamStopped);
            resetChannel(channel);
        }
    };
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(r->source, 1, &buffer);
        r->freeBuffers.push_back(buffer);
        ALint size = 0;
        alGetBufferi(buffer, AL_SIZE, &size);
        // An unqueued buffer no longer counts in the source's own offset, so its size is kept here
        // for getChannelPosition.
        r->bytesProcessed += size;
        // No more data will come, so nothing is refilled. One buffer is taken back per call from
        // here on, until the source is found stopped.
        if (channel->playState() == LastPacketSent) {
            finishIfStopped();
            break;
        }
        // The front buffer leaves the free list only after it was filled, so one that got no data
        // is kept for a later try.
        if (!r->freeBuffers.empty() && fillOutputBuffer(r->freeBuffers.front(), channel, *r) > 0) {
            const ALuint refill = r->freeBuffers.front();
            r->freeBuffers.pop_front();
            alSourceQueueBuffers(r->source, 1, &refill);
        }
    }
    // A sound that queued nothing at all (an empty play range) stops without
    // ever processing a buffer.
    if (processed == 0 && channel->playState() == LastPacketSent)
        finishIfStopped();
    // The source ran dry before the refill. The loop above has already unqueued the played
    // buffers, so playing again begins with new data rather than repeating old. The m_paused test
    // keeps this from undoing the driver's pause.
    if (channel->playState() == Playing && !m_paused) {
        ALint state = 0;
        alGetSourcei(r->source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) {
            audioLog(0,
                     "UpdateAudioChannel: Failed to provide audio data in time, having to re-play source  channel=%d.",
                     channel->getIndex());
            wakeDevice();
            alSourcePlay(r->source);
        }
    }
}

// States without a case, LastPacketSent among them, change nothing: the source has to go on
// playing what is queued.
void AudioDriver_openAL::onPlayStateChanged(IAudioChannel* channel, std::int32_t, std::int32_t newState)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return;
    switch (newState) {
    case Playing:
        r->started = true;
        if (!m_paused)
            wakeDevice();
        alGetError();
        // While the driver is paused the source is played and paused at once. That leaves it in
        // AL_PAUSED with started true, which is what resume looks for, and the resting device is
        // not woken.
        alSourcePlay(r->source);
        if (m_paused)
            alSourcePause(r->source);
        if (alGetError() != AL_NO_ERROR)
            reportAudioError("Failed to begin playing source", -1);
        break;
    case Paused:
        r->started = false;
        alGetError();
        alSourcePause(r->source);
        if (alGetError() != AL_NO_ERROR)
            reportAudioError("Failed to pause source", -1);
        restIfIdle();
        break;
    case Finished:
        r->started = false;
        // The order counts: OpenAL rejects a change of AL_BUFFER on a playing or paused source, so
        // it is stopped before the queue is detached.
        alSourceStop(r->source);
        setSourceDefaults(r->source);
        alSourcei(r->source, AL_BUFFER, 0);
        alGetError();
        restIfIdle();
        break;
    default:
        break;
    }
}

void AudioDriver_openAL::setChannelGain(IAudioChannel* channel, float gain)
{
    if (OpenALChannelData* r = record(channel))
        alSourcef(r->source, AL_GAIN, gain);
}

// Moves the source along a half circle of radius 1 so that panning does not change the loudness:
// pan 0.6 gives (0.6, 0.8, 0), pan 0 gives (0, 1, 0). The lower bound of 0 keeps the root valid
// for a pan beyond 1 or -1.
void AudioDriver_openAL::setChannelPan(IAudioChannel* channel, float pan)
{
    if (OpenALChannelData* r = record(channel))
        alSource3f(r->source, AL_POSITION, pan, std::sqrt(std::max(0.0f, 1.0f - pan * pan)), 0.0f);
}

void AudioDriver_openAL::setChannelFrequency(IAudioChannel* channel, float hz)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return;
    const AudioFormat format = channel->getSourceFormat();
    // Pitch is the ratio to the source's own rate: 22050 Hz for a 44100 Hz sound gives 0.5. An
    // unknown rate or a negative result plays at normal pitch.
    float pitch = format.sampleRate ? hz / static_cast<float>(format.sampleRate) : 1.0f;
    if (pitch < 0.0f)
        pitch = 1.0f;
    alSourcef(r->source, AL_PITCH, pitch);
}

// Ends the sound at once, dropping what is still queued. As in UpdateAudioChannel, StreamStopped
// has to be set before resetChannel.
void AudioDriver_openAL::stopChannel(IAudioChannel* channel)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return;
    alSourceStop(r->source);
    alSourcei(r->source, AL_BUFFER, 0);
    channel->setPlayState(Finished);
    channel->setStreamState(StreamStopped);
    resetChannel(channel);
}

// Seconds played since attachChannel, not a place in the file: the start of the play range is not
// added, and a looping sound counts on through its passes. Returns 0 without a record or when
// OpenAL reports an error.
float AudioDriver_openAL::getChannelPosition(IAudioChannel* channel)
{
    OpenALChannelData* r = record(channel);
    if (!r)
        return 0.0f;
    alGetError();
    ALint offset = 0;
    ALint processed = 0;
    alGetSourcei(r->source, AL_BYTE_OFFSET, &offset);
    alGetSourcei(r->source, AL_BUFFERS_PROCESSED, &processed);
    if (alGetError() != AL_NO_ERROR)
        return 0.0f;
    // Processed buffers still in the queue are counted as full ones, and the offset adds only its
    // part within a buffer. With 2 processed and an offset of 70000, that is 4464 + 65536 = 70000,
    // plus the bytes already unqueued.
    std::int64_t position = 0;
    if (processed == 0)
        position = offset + r->bytesProcessed;
    else
        position = (offset % kOutputBufferBytes) + static_cast<std::int64_t>(processed) * kOutputBufferBytes +
            r->bytesProcessed;
    const AudioFormat format = channel->getSourceFormat();
    // At 4 bytes a frame and 44100 Hz this is 176400, so a position of 352800 bytes is 2 seconds.
    // An empty format gives 0 instead of a division by zero.
    const double perSecond = static_cast<double>(format.frameSize()) * format.sampleRate;
    return perSecond > 0 ? static_cast<float>(static_cast<double>(position) / perSecond) : 0.0f;
}

// Takes a stopped stream back to idle and leaves any other state alone. Clearing the free list
// loses no buffer: the names remain in the record's buffers, from which attachChannel builds the
// list again.
int AudioDriver_openAL::resetChannel(IAudioChannel* channel)
{
    OpenALChannelData* r = record(channel);
    if (channel->streamState() != StreamStopped)
        return 0;
    channel->setStreamState(StreamIdle);
    if (r)
        r->freeBuffers.clear();
    return 0;
}

} // namespace TWAudio
