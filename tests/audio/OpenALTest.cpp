// The OpenAL driver over a loopback device the test renders: pan, pitch and
// formats read back from OpenAL, the end of a sound, the starved queue, device
// pause and resume, and what reaches the output.
#include "AudioTestSupport.h"
#include "support/WaitUntil.h"

#include <cmath>
#include <filesystem>
#include <iterator>

using namespace TWTest;

namespace {

// The loopback is declared first and therefore destroyed last, after the engine and its driver.
// Time in these tests is the audio rendered by frame(), not the clock, so apart from the
// background service's thread a test advances only as far as it renders.
struct OpenALFixture : testing::Test {
    Loopback loopback;
    ErrorReports errors;
    EngineLog log;
    TWAudioEngine engine;
    // Not an owning pointer: the engine was handed the driver and keeps it alive, so it may be
    // used only while the engine still has it.
    AudioDriver_openAL* driver = nullptr;
    // Interleaved 16-bit stereo, left sample first. Each render adds to the end, so an index of 2
    // x frame + side counts from the start of the test.
    std::vector<std::int16_t> output;

    void SetUp() override
    {
        driver = new AudioDriver_openAL;
        ASSERT_TRUE(engine.Initialize(driver, 20, AudioFormat{}, 1000, 0.005f));
        ASSERT_NE(driver->device(), nullptr);
    }
    // One frame of the program: 1024 frames of output (23 ms), then the engine's update.
    void frame(int frames = 1024)
    {
        // Rendering comes first because it is what makes OpenAL consume queued buffers. The update
        // after it then sees the result and can refill, finish or free the channel.
        Loopback::render(driver->device(), output, frames);
        engine.update();
    }
    template <class Pred>
    bool runUntil(Pred pred, int maxFrames = 2000)
    {
        // The condition is checked before each frame and once more after the last, so one that
        // already holds renders nothing. The default limit of 2000 frames is about 46 s of output
        // and keeps a sound that never ends from hanging the test.
        for (int i = 0; i < maxFrames; ++i) {
            if (pred())
                return true;
            frame();
        }
        return pred();
    }
    ALuint sourceOf(const Ref<IAudioChannel>& c) const { return driver->sourceOf(c.get()); }
    // RMS of one channel (0 left, 1 right) of the stereo output, from a frame on.
    double rms(int side, std::size_t from = 0, std::size_t to = SIZE_MAX) const
    {
        // Each step of 2 stays on the chosen side, and i / 2 is the frame number, so the range
        // includes from and excludes to. Dividing by 32768 makes full scale 1.0. With no samples
        // in the range the answer is 0, the same as silence.
        double sum = 0;
        std::size_t n = 0;
        for (std::size_t i = from * 2 + side; i < output.size() && i / 2 < to; i += 2, ++n)
            sum += static_cast<double>(output[i]) * output[i];
        return n ? std::sqrt(sum / n) / 32768.0 : 0.0;
    }
};

ALint sourceState(ALuint source)
{
    // 0 is none of the OpenAL source states, so a query that fails without writing matches no
    // expected state.
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

} // namespace

TEST_F(OpenALFixture, ATonePannedLeftPlaysOnTheLeftAtItsPitchAndFinishes)
{
    Ref<IAudioDataSource> tone = toneSource(500);
    AudioPlaySettings settings;
    settings.pan = -1.0f;
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, settings);
    ASSERT_TRUE(c);
    ASSERT_TRUE(runUntil([&] { return c->isAvailable(); }));
    // Freeing the bus also lets go of the source, although the test still holds the channel.
    EXPECT_EQ(c->getSource(), nullptr);
    // Half a second of sound, then silence.
    EXPECT_GT(rms(0, 0, 22050), 0.3);
    EXPECT_LT(rms(1, 0, 22050), 0.001);
    // Rising crossings, with hysteresis against the resampler's ripple.
    int periods = 0;
    // A period counts only when the signal was below -1000 and then rises above 1000. Small
    // wobbles around zero cannot cross both limits and so are not counted twice.
    bool low = false;
    for (std::size_t i = 0; i < 22050 * 2; i += 2) {
        if (output[i] < -1000)
            low = true;
        else if (low && output[i] > 1000) {
            ++periods;
            low = false;
        }
    }
    // A 440 Hz tone has 220 periods in this half second. The tolerance of 4 Hz allows for 2
    // periods more or less, for example one cut off at either end.
    EXPECT_NEAR(periods / 0.5, 440.0, 4.0);
    // Starting at 23000 leaves 950 frames, about 21 ms, for the end of the sound to die away.
    EXPECT_LT(rms(0, 23000), 0.001);
    EXPECT_TRUE(errors.texts().empty());
}

TEST_F(OpenALFixture, PanPitchAndGainReadBack)
{
    Ref<IAudioDataSource> tone = toneSource(100);
    // The channel is never started and nothing is rendered, so the values read back below are
    // those the setters passed to OpenAL directly.
    Ref<IAudioChannel> c = engine.Play(tone.get(), 0, 2, {});
    ASSERT_TRUE(c);
    const ALuint source = sourceOf(c);
    // A pan becomes a point on the unit circle around the listener: x is the pan and y is the
    // square root of 1 - x squared, so 0.6 gives 0.8. The distance stays 1 for every pan, so
    // panning does not make the sound quieter by moving it away.
    const struct {
        float pan, x, y;
    } pans[] = {{0.0f, 0.0f, 1.0f}, {-1.0f, -1.0f, 0.0f}, {0.6f, 0.6f, 0.8f}, {1.0f, 1.0f, 0.0f}};
    for (const auto& row : pans) {
        SCOPED_TRACE(row.pan);
        c->setPan(row.pan);
        // No row expects a 9, so a query that wrote nothing would show up as a failure.
        ALfloat x = 9, y = 9, z = 9;
        alGetSource3f(source, AL_POSITION, &x, &y, &z);
        EXPECT_FLOAT_EQ(x, row.x);
        EXPECT_NEAR(y, row.y, 1e-6);
        EXPECT_EQ(z, 0.0f);
    }
    // The position has to be relative to the listener, otherwise moving the listener would change
    // the pan.
    ALint relative = 0;
    alGetSourcei(source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_TRUE);

    // The pitch is the wanted rate over the tone's own rate, times the second argument: 22050 /
    // 44100 x 1.0 = 0.5 here, and 44100 / 44100 x 1.5 = 1.5 below.
    c->setFrequency(22050, 1.0f);
    ALfloat pitch = 0;
    alGetSourcef(source, AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 0.5f);
    c->setFrequency(44100, 1.5f);
    alGetSourcef(source, AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 1.5f);

    c->setVolume(0.25f);
    ALfloat gain = 0;
    alGetSourcef(source, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    engine.setMasterVolume(0.4f);
    EXPECT_FLOAT_EQ(engine.getMasterVolume(), 0.4f);
}

TEST_F(OpenALFixture, MonoAndStereoSourcesQueueTheirFormats)
{
    const struct {
        std::uint32_t channels;
        ALint alChannels;
    } rows[] = {{1, 1}, {2, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.channels);
        Ref<IAudioDataSource> tone = toneSource(1000, 44100, row.channels);
        Ref<IAudioChannel> c = engine.Play(tone.get(), BufferKind::InMemory, -1, {});
        ASSERT_TRUE(c);
        // The driver keeps its OpenAL names and counts with the channel, which lets the test
        // compare them with what OpenAL itself reports.
        const auto* data = static_cast<const OpenALChannelData*>(c->getDriverData());
        EXPECT_EQ(data->format, row.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        ALint queued = 0;
        alGetSourcei(data->source, AL_BUFFERS_QUEUED, &queued);
        // 88200 or 176400 bytes in 32768-byte buffers.
        EXPECT_EQ(queued, row.channels == 1 ? 3 : 6);
        EXPECT_EQ(data->queuedAtStart, queued);
        ALint bufferChannels = 0;
        alGetBufferi(data->buffers[0], AL_CHANNELS, &bufferChannels);
        EXPECT_EQ(bufferChannels, row.alChannels);
        EXPECT_EQ(c->streamState(), StreamActive);
        c->Stop();
        EXPECT_TRUE(c->isFinished());
        // Stopping marks the channel finished at once, but the bus becomes available only in the
        // next update. Code that needs the bus back has to let one pass.
        engine.update();
        EXPECT_TRUE(c->isAvailable());
    }
}

TEST_F(OpenALFixture, AShortSoundIsLastPacketSentAtOnceAndFinishedWhenOpenALStops)
{
    Ref<IAudioDataSource> tone = toneSource(100); // 8820 bytes, one buffer
    Ref<IAudioChannel> c = engine.Play(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    // All the data fits into the first buffer, so the last packet is already queued when Play
    // returns, before the sound has started. This state therefore does not mean that anything has
    // been heard.
    EXPECT_EQ(c->playState(), LastPacketSent);
    c->play();
    EXPECT_EQ(sourceState(sourceOf(c)), AL_PLAYING);
    // Both outcomes are accepted because Finished may be passed through within a single update. 20
    // frames are 0.46 s, ample for a sound of 0.1 s.
    ASSERT_TRUE(runUntil([&] { return c->playState() == Finished || c->isAvailable(); }, 20));
    EXPECT_NEAR(c->getPosition(), 0.0f, 0.2f);
}

TEST_F(OpenALFixture, ALoopingSoundNeverSendsItsLastPacket)
{
    Ref<IAudioDataSource> tone = toneSource(100, 44100, 1, 440, 1);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    // The tone lasts 100 ms, so these 100 frames go round it about 23 times. Without looping, its
    // only buffer would be the last packet from the start.
    for (int i = 0; i < 100; ++i) { // 2.3 s of output
        frame();
        ASSERT_EQ(c->playState(), Playing);
    }
    // Frame 88200 is 2.0 s into the output, so this shows that the later rounds are really heard
    // and not just reported as Playing.
    EXPECT_GT(rms(0, 88200), 0.15);
    c->Stop();
}

TEST_F(OpenALFixture, PositionFollowsTheOutput)
{
    Ref<IAudioDataSource> tone = toneSource(3000);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    // 43 x 1024 is 44032 frames, or 0.998 s. The tolerance below is about two frames of the
    // program.
    for (int i = 0; i < 43; ++i) // 1.0 s
        frame();
    EXPECT_NEAR(c->getPosition(), 1.0f, 0.05f);
    c->Stop();
}

TEST_F(OpenALFixture, AStarvedStreamIsPlayedAgainWithItsLine)
{
    Ref<IAudioDataSource> tone = toneSource(20000);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(tone->isStreaming());
    // Nobody refills the ring: the queue runs dry after the primed bytes.
    engine.backgroundService().stop();
    ASSERT_TRUE(runUntil([&] { return log.has("UpdateAudioChannel: Failed to provide audio data in time"); }, 300));
    EXPECT_TRUE(
        log.has("UpdateAudioChannel: Failed to provide audio data in time, having to re-play source  channel=0.\n"));
    c->Stop();
}

TEST_F(OpenALFixture, ResumePlaysOnlyTheSoundsThatWerePlaying)
{
    // Longer than six buffers, so none has sent its last packet yet; and one
    // short one that has, never started.
    Ref<IAudioDataSource> a = toneSource(3000);
    Ref<IAudioDataSource> b = toneSource(100);
    Ref<IAudioDataSource> d = toneSource(3000);
    // The sounds are held in memory as a whole, so no refilling by the background service takes
    // part. 3000 ms are 264600 bytes, which need 9 buffers.
    Ref<IAudioChannel> playing = engine.playAutoStart(a.get(), BufferKind::InMemory, -1, {});
    Ref<IAudioChannel> neverStarted = engine.Play(b.get(), BufferKind::InMemory, -1, {});
    Ref<IAudioChannel> pausedAlone = engine.playAutoStart(d.get(), BufferKind::InMemory, -1, {});
    ASSERT_TRUE(neverStarted);
    EXPECT_EQ(neverStarted->playState(), LastPacketSent);
    ASSERT_TRUE(playing && neverStarted && pausedAlone);
    // This channel is paused on its own before the device is, and resuming the device must not
    // undo that.
    pausedAlone->pause();
    frame();
    engine.pauseDevice();
    EXPECT_EQ(sourceState(sourceOf(playing)), AL_PAUSED);
    // Started while the device is paused: paused straight away.
    Ref<IAudioDataSource> e = toneSource(3000);
    Ref<IAudioChannel> late = engine.playAutoStart(e.get(), BufferKind::InMemory, -1, {});
    ASSERT_TRUE(late);
    EXPECT_EQ(sourceState(sourceOf(late)), AL_PAUSED);
    frame();
    // A source that is silent because of the pause must not be mistaken for one that ran out of
    // data and be played again.
    EXPECT_FALSE(log.has("Failed to provide audio data in time"));

    engine.resumeDevice();
    EXPECT_EQ(sourceState(sourceOf(playing)), AL_PLAYING);
    EXPECT_EQ(sourceState(sourceOf(late)), AL_PLAYING);
    // Its state is LastPacketSent, so resume cannot take that state alone as a sign that the sound
    // was playing.
    EXPECT_NE(sourceState(sourceOf(neverStarted)), AL_PLAYING);
    EXPECT_NE(sourceState(sourceOf(pausedAlone)), AL_PLAYING);
    EXPECT_TRUE(pausedAlone->isPaused());
    for (auto* c : {&playing, &neverStarted, &pausedAlone, &late})
        (*c)->Stop();
}

TEST(OpenALDriver, NoDeviceThrowsErrorInitializingDevice)
{
    // The opener answers an empty device, so the failure does not depend on the audio hardware or
    // settings of the machine.
    TW::ScopedInstall<AudioDriver_openAL::DeviceOpener> none(&AudioDriver_openAL::setDeviceOpener,
                                                             [] { return OpenALDevice{}; });
    TWAudioEngine engine;
    try {
        engine.Initialize(new AudioDriver_openAL, 20, AudioFormat{}, 1000, 0.005f);
        // Without this line the test would pass when Initialize returns normally, since the checks
        // are all in the handler.
        ADD_FAILURE() << "no exception";
    } catch (const AudioException& e) {
        EXPECT_STREQ(e.message(), "Error initializing device");
        EXPECT_NE(e.code(), 0);
    }
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineCreated);
}

TEST(OpenALDriver, TheDefaultDeviceOpensWithTheNullBackEndAndLogsItsLines)
{
    // The test environment picks OpenAL Soft's null back-end.
    EngineLog log;
    TWAudioEngine engine;
    // No driver is registered as "Default", so the registry falls back to its first entry, the
    // OpenAL driver.
    ASSERT_TRUE(engine.Initialize(AudioDriverRegistry().create("Default"), 20, AudioFormat{}, 1000, 0.005f));
    EXPECT_EQ(engine.driver()->getName(), "OpenAL");
    EXPECT_TRUE(log.has("Rel: " + std::string(56, '-') + "\n"));
    // The line goes on with a device name that depends on the machine, so only its beginning is
    // checked.
    EXPECT_TRUE(log.has("Rel: OpenAL default device: "));
    EXPECT_TRUE(log.has("Rel: ==> Using Audio Device: OpenAL\n"));
    EXPECT_TRUE(engine.Shutdown());
}

namespace {

// The threads of this process: the null back-end runs a mixer thread while its device plays.
int threadCount()
{
    // Linux lists one directory here for each thread of the process, so counting the entries
    // counts the threads.
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<int>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

} // namespace

TEST(OpenALDriver, TheDeviceRestsWhileNothingPlaysAndWakesForASound)
{
    // The test environment picks OpenAL Soft's null back-end, which mixes in real time.
    ErrorReports errors;
    TWAudioEngine engine;
    ASSERT_TRUE(engine.Initialize(AudioDriverRegistry().create("OpenAL"), 20, AudioFormat{}, 1000, 0.005f));
    auto* driver = static_cast<AudioDriver_openAL*>(engine.driver());
    // Opening the device is not enough to set it mixing: it rests from the start until the first
    // sound.
    EXPECT_TRUE(driver->deviceResting());
    // The frames of the program until the sound's bus is free again.
    auto playedToTheEnd = [&](const Ref<IAudioChannel>& c) {
        // This device mixes by the clock and is not rendered by the test, so the wait has to let
        // real time pass while it keeps updating the engine.
        return TWTest::waitUntil([&] {
            engine.update();
            return c->isAvailable();
        });
    };
    // The second round shows that a device which has gone to rest can be woken again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Ref<IAudioDataSource> tone = toneSource(60);
        Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
        ASSERT_TRUE(c);
        EXPECT_FALSE(driver->deviceResting());
        // Counted after the start, so the engine's own background thread is included and the mixer
        // thread is the only one expected to be missing later.
        const int playing = threadCount();
        // Only a mixing device takes the sound's buffers and lets it finish.
        ASSERT_TRUE(playedToTheEnd(c));
        EXPECT_TRUE(driver->deviceResting());
        // The mixer thread ended with the rest.
        EXPECT_EQ(threadCount(), playing - 1);
    }
    // A paused program rests too, and its paused sound wakes the device when it resumes.
    Ref<IAudioDataSource> tone = toneSource(60);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    // The driver is paused directly, without the engine, so the resting and waking seen here are
    // the driver's own doing.
    driver->pause();
    EXPECT_TRUE(driver->deviceResting());
    driver->resume();
    EXPECT_FALSE(driver->deviceResting());
    EXPECT_TRUE(playedToTheEnd(c));
    EXPECT_TRUE(errors.texts().empty());
    EXPECT_TRUE(engine.Shutdown());
}

TEST_F(OpenALFixture, ALoopbackDeviceNeverRests)
{
    // A loopback device has no mixer thread to save and advances only when the test renders it, so
    // it stays active before, during and after a sound.
    EXPECT_FALSE(driver->deviceResting());
    Ref<IAudioDataSource> tone = toneSource(100);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(runUntil([&] { return c->isAvailable(); }));
    EXPECT_FALSE(driver->deviceResting());
    // 4410 frames are the whole 100 ms of the tone, so the sound did reach the output.
    EXPECT_GT(rms(0, 0, 4410), 0.1);
}

TEST_F(OpenALFixture, AnEmptyPlayRangeStillFinishesAndFreesItsBus)
{
    Ref<IAudioDataSource> tone = toneSource(2000);
    // The range ends before it starts, which gives 0 play bytes and not an error.
    tone->setPlayRange({1.0f, 0.5f});
    ASSERT_EQ(tone->getPlayBytes(), 0u);
    Ref<IAudioChannel> c = engine.playAutoStart(tone.get(), 0, -1, {});
    ASSERT_TRUE(c);
    // With no data there is no buffer whose end could finish the sound, yet the channel must still
    // come free, or each such sound would cost a bus. 10 frames are about 0.23 s.
    EXPECT_TRUE(runUntil([&] { return c->isAvailable(); }, 10));
}
