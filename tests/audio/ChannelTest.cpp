// The channel: its two state machines, assignment, frequency limits, block
// filling with the fade at a stop, and the silence range.
#include "AudioTestSupport.h"

#include <cmath>
#include <cstring>

using namespace TWTest;

namespace {

// Gives each test its own driver, service and channel. Members are destroyed in reverse order, so
// the channel reference goes before the service and the driver it was created with.
struct ChannelFixture : testing::Test {
    Ref<RecordingDriver> driver{new RecordingDriver};
    AudioBGServices service;
    // 44100 Hz mono with 16-bit samples, so one frame is two bytes; the byte counts in the tests
    // below build on this.
    Ref<IAudioChannel> channel{driver->createChannel(AudioFormat{44100, 2, 1, 0, 1}, 3, 3, &service)};
    // For calls that the interface lacks, such as setPlayState(). The cast is unchecked and relies
    // on the driver creating an AudioChannel_driver.
    AudioChannel_driver& concrete() { return static_cast<AudioChannel_driver&>(*channel); }

    // A source with its buffer, as the engine's Play gives it.
    Ref<IAudioDataSource> primed(double ms, std::int32_t kind = BufferKind::InMemory, std::int32_t size = 0,
                                 std::uint32_t channels = 1)
    {
        Ref<IAudioDataSource> s = toneSource(ms, 44100, channels);
        // A size of 0 stands for the source's own play length, enough for the whole sound in
        // memory. Streaming tests pass a small ring size instead, so that refills are needed.
        Ref<IAudioDataBuffer> b(driver->createBuffer(kind, size ? size : static_cast<std::int32_t>(s->getPlayBytes())));
        s->attachBuffer(b.get());
        return s;
    }
    ~ChannelFixture() override
    {
        // Comes first so that the service's thread is not in a pass over this channel while the
        // driver destroys it.
        service.stop();
        driver->destroyChannel(channel.get());
    }
};

// A source whose reads throw, as a reader does on a damaged file.
class ThrowingSource : public AudioDataSource_FileCB {
public:
    // The base gets a working tone reader, so attaching and assigning go through as usual and the
    // failure comes from read() alone.
    ThrowingSource() : AudioDataSource_FileCB(std::make_unique<ToneAudioIO>(440, 44100, 4410), "bad", {}, 0) { }
    int read(AudioBlock&, std::uint32_t&, std::uint32_t&, int*) override
    {
        throw AudioException("AudioData_TW::readFromFile CGsm::SeekRead() failed", -1);
    }
};

} // namespace

TEST_F(ChannelFixture, PlayStateTable)
{
    enum Op { PlayOp, PauseOp, ResumeOp, ReleaseOp, MarkStoppedOp };
    // One row gives the two states to start from, one operation, the states expected afterwards
    // and the play state reported to the driver.
    const struct {
        const char* name;
        std::int32_t play, stream;
        Op op;
        std::int32_t playAfter, streamAfter;
        int told; // driver notifications, -1 none
    } rows[] = {
        {"play from Paused", Paused, StreamActive, PlayOp, Playing, StreamActive, Playing},
        {"play keeps LastPacketSent, driver still told", LastPacketSent, StreamActive, PlayOp, LastPacketSent,
         StreamActive, Playing},
        {"play from Available", Available, StreamIdle, PlayOp, Available, StreamIdle, -1},
        {"play from Finished", Finished, StreamIdle, PlayOp, Finished, StreamIdle, -1},
        {"pause Playing while Active", Playing, StreamActive, PauseOp, Paused, StreamActive, Paused},
        {"pause Playing while Starting", Playing, StreamStarting, PauseOp, Paused, StreamStarting, Paused},
        {"pause Playing once Stopped", Playing, StreamStopped, PauseOp, Playing, StreamStopped, -1},
        {"pause Playing once Idle", Playing, StreamIdle, PauseOp, Playing, StreamIdle, -1},
        {"pause LastPacketSent", LastPacketSent, StreamActive, PauseOp, LastPacketSent, StreamActive, -1},
        {"pause Finished", Finished, StreamActive, PauseOp, Finished, StreamActive, -1},
        {"resume Paused", Paused, StreamActive, ResumeOp, Playing, StreamActive, Playing},
        {"resume Playing", Playing, StreamActive, ResumeOp, Playing, StreamActive, -1},
        {"release Finished and Idle", Finished, StreamIdle, ReleaseOp, Available, StreamIdle, Available},
        {"release Finished still Stopped", Finished, StreamStopped, ReleaseOp, Finished, StreamStopped, -1},
        {"release Playing", Playing, StreamIdle, ReleaseOp, Playing, StreamIdle, -1},
        {"mark Active stopped", Playing, StreamActive, MarkStoppedOp, Playing, StreamStopped, -1},
        {"mark Starting stays", Playing, StreamStarting, MarkStoppedOp, Playing, StreamStarting, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The states are forced, not reached through real calls, so combinations that are hard to
        // time can be tested.
        concrete().setPlayState(row.play);
        channel->setStreamState(row.stream);
        // Cleared after the set-up, so that notifications caused by forcing the states are not
        // counted for the operation.
        driver->changes.clear();
        switch (row.op) {
        case PlayOp:
            // True is expected even from Available and Finished, where play() changes nothing, so
            // the result does not tell whether playback began.
            EXPECT_TRUE(channel->play());
            break;
        case PauseOp:
            channel->pause();
            break;
        case ResumeOp:
            channel->resumeIfPaused();
            break;
        case ReleaseOp:
            channel->releaseIfFinished();
            break;
        case MarkStoppedOp:
            channel->markStreamStopped();
            break;
        }
        EXPECT_EQ(channel->playState(), row.playAfter);
        EXPECT_EQ(channel->streamState(), row.streamAfter);
        if (row.told < 0) {
            EXPECT_TRUE(driver->changes.empty());
        } else {
            // Exactly one notification. It carries the requested state, which can differ from the
            // channel's own: play() in LastPacketSent reports a change to Playing while the
            // channel stays in LastPacketSent.
            ASSERT_EQ(driver->changes.size(), 1u);
            EXPECT_EQ(driver->changes[0].from, row.play);
            EXPECT_EQ(driver->changes[0].to, row.told);
        }
    }
    EXPECT_STREQ(playStateText(LastPacketSent), "LastPacketSent");
    EXPECT_STREQ(playStateText(9), "** INVALID **");
}

TEST_F(ChannelFixture, QueriesFollowTheStates)
{
    // LastPacketSent still counts as playing. Finished answers true to isFinished() once the
    // stream is Idle; while the stream is just Stopped, all four queries say no.
    const struct {
        std::int32_t play, stream;
        bool available, playing, paused, finished;
    } rows[] = {
        {Available, StreamIdle, true, false, false, false},        {Playing, StreamActive, false, true, false, false},
        {LastPacketSent, StreamActive, false, true, false, false}, {Paused, StreamStarting, false, false, true, false},
        {Finished, StreamStopped, false, false, false, false},     {Finished, StreamIdle, false, false, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(playStateText(row.play));
        concrete().setPlayState(row.play);
        channel->setStreamState(row.stream);
        EXPECT_EQ(channel->isAvailable(), row.available);
        EXPECT_EQ(channel->isPlaying(), row.playing);
        EXPECT_EQ(channel->isPaused(), row.paused);
        EXPECT_EQ(channel->isFinished(), row.finished);
    }
}

TEST_F(ChannelFixture, AssignTakesTheSourceAndItsSettingsAndRefusesABusyChannel)
{
    // Two channels against the mono format the channel was created with, so the check of
    // channelFormat() below shows that assign() takes over the source's format.
    Ref<IAudioDataSource> stereo = primed(100, BufferKind::InMemory, 0, 2);
    AudioPlaySettings settings;
    settings.volume = 0.25f;
    settings.pan = -0.5f;
    settings.frequencyScale = 2.0f;
    EXPECT_TRUE(channel->assign(stereo.get(), &settings));
    EXPECT_EQ(channel->playState(), Paused);
    EXPECT_EQ(channel->streamState(), StreamStarting);
    EXPECT_EQ(channel->channelFormat().channels, 2u);
    // The channel reports the unscaled frequency, while the driver is given 44100 x 2 = 88200.
    EXPECT_EQ(channel->getFrequency(), 44100.0f);
    EXPECT_EQ(channel->getVolume(), 0.25f);
    EXPECT_EQ(channel->getPan(), -0.5f);
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(driver->frequencies.empty());
    EXPECT_EQ(driver->frequencies.back(), 88200.0f);
    EXPECT_EQ(driver->gains.back(), 0.25f);
    EXPECT_EQ(driver->pans.back(), -0.5f);
    EXPECT_EQ(driver->attaches, 1);
    EXPECT_EQ(concrete().fadeFlags(), 0); // the whole sound: no fade at its end
    EXPECT_EQ(channel->getSource(), stereo.get());

    try {
        // After the first assign the channel is Paused and no longer Available, so even the same
        // source is refused, and by an exception instead of a false result.
        channel->assign(stereo.get(), nullptr);
        ADD_FAILURE() << "a busy channel took a second source";
    } catch (const AudioException& e) {
        EXPECT_STREQ(e.message(), "AudioChannel_Driver::assign: already connected");
        EXPECT_EQ(e.code(), -3);
    }
}

TEST_F(ChannelFixture, APartialPlayRangeFadesItsLastBlock)
{
    Ref<IAudioDataSource> s = toneSource(200);
    // Plays the first 0.1 s of a 0.2 s sound. Set before the buffer is sized and before assign(),
    // which decides on the fade from the range it finds.
    s->setPlayRange({0.0f, 0.1f});
    Ref<IAudioDataBuffer> b(driver->createBuffer(BufferKind::InMemory, static_cast<std::int32_t>(s->getPlayBytes())));
    s->attachBuffer(b.get());
    channel->assign(s.get(), nullptr);
    EXPECT_EQ(concrete().fadeFlags(), kFadeLastBlock);
}

TEST_F(ChannelFixture, FrequencyIsScaledAndClamped)
{
    const struct {
        // A frequency of 0 falls back to 11025 before scaling, so a scale of 2 gives 22050. 44100
        // x 10 = 441000 is cut to 200000; 44100 x 0.001 = 44.1 is raised to 100, and so is a
        // negative product.
        float frequency, scale, asked;
    } rows[] = {{0, 1.0f, 11025},     {0, 2.0f, 22050},     {44100, 10.0f, 200000},
                {44100, 0.001f, 100}, {22050, 2.0f, 44100}, {44100, -1.0f, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.frequency << " x " << row.scale);
        driver->frequencies.clear();
        channel->setFrequency(row.frequency, row.scale);
        ASSERT_EQ(driver->frequencies.size(), 1u);
        EXPECT_FLOAT_EQ(driver->frequencies[0], row.asked);
    }
}

TEST(FadeTable, FallsFromZeroToSixtyDecibelsInFiveHundredTwelveSteps)
{
    const auto& gains = FadeTable::gains();
    EXPECT_EQ(gains[0], 1.0f);
    // A step is 60/512 dB, so entry 511 lies at -59.88 dB, which is a factor of 0.001014. The
    // table ends just short of the full 60 dB.
    EXPECT_NEAR(gains[511], 0.001014, 1e-6);
    for (int i = 1; i < FadeTable::kEntries; ++i)
        EXPECT_LT(gains[i], gains[i - 1]) << i;
    // Beyond the table the last entry holds.
    EXPECT_EQ(FadeTable::gain(600), gains[511]);
}

TEST(FadeTable, SixteenBitSamplesTakeTheRoundedFloatGain)
{
    // Longer than the 512 table entries, so the tail checks that samples past the table keep the
    // last gain instead of reading beyond it.
    std::vector<std::int16_t> samples(700, 20000);
    AudioBlockEntry entry{1, static_cast<std::uint32_t>(samples.size() * 2), samples.data()};
    AudioChannel_driver::fade(AudioFormat{44100, 2, 1, 0, 1}, entry);
    EXPECT_EQ(samples[0], 20000);
    EXPECT_EQ(samples[100], static_cast<std::int16_t>(std::lround(20000 * FadeTable::gain(100))));
    // 20000 x 0.001014 = 20.28, rounded to 20.
    EXPECT_EQ(samples[511], 20); // 20000 x 0.001014, not the whole-number table's 0
    EXPECT_EQ(samples[699], 20);

    std::vector<float> floats(3, 0.5f);
    // 12 bytes are three floats. The format passed along decides how fade() reads the memory,
    // which it changes in place.
    AudioBlockEntry floatEntry{1, 12, floats.data()};
    AudioChannel_driver::fade(AudioFormat{44100, 4, 1, 1, 1}, floatEntry);
    EXPECT_FLOAT_EQ(floats[2], 0.5f * FadeTable::gain(2));
}

TEST_F(ChannelFixture, AStopCutsTheNextBlockToOneHundredTwentyEightFramesAndFadesIt)
{
    // A driver that keeps the channel playing after its stop shows the cut.
    Ref<IAudioDataSource> s = primed(500);
    channel->assign(s.get(), nullptr);
    channel->play();
    channel->Stop();
    EXPECT_TRUE(concrete().stopRequested());
    EXPECT_EQ(driver->stops, 1);
    EXPECT_EQ(channel->playState(), Playing);

    auto* tone = static_cast<AudioDataSource_FileCB*>(s.get());
    // Gives the samples as they were before the fade, to compute the expected values from. Both
    // casts are unchecked and rely on how toneSource() builds its source.
    auto* reader = static_cast<ToneAudioIO*>(tone->reader());
    AudioBlock block;
    // A null data pointer asks the channel to supply the memory. The 4096 bytes match the 2048
    // mono frames asked for below.
    block.entries[0] = {1, 4096, nullptr};
    std::uint32_t frames = 2048;
    std::uint32_t flags = 0;
    EXPECT_EQ(channel->fillBlock(block, frames, flags), 0);
    EXPECT_EQ(frames, 128u);
    // 128 frames of two bytes. Frame count and byte count have to be cut together, or the driver
    // would play beyond the faded part.
    EXPECT_EQ(block.entries[0].bytes, 256u);
    const auto* samples = static_cast<const std::int16_t*>(block.entries[0].data);
    // The fade starts at gain 0 on the first frame of the block and moves one table entry per
    // frame, down by about 15 dB at frame 127.
    for (int i : {0, 1, 50, 127})
        EXPECT_EQ(samples[i], static_cast<std::int16_t>(std::lround(reader->sampleAt(i) * FadeTable::gain(i)))) << i;
    // The shortened block is the last one with sound; in this state further requests get silence.
    EXPECT_EQ(channel->playState(), LastPacketSent);
}

TEST_F(ChannelFixture, BlocksOutsidePlayingAndPausedAreSilent)
{
    for (std::int32_t state : {Available, LastPacketSent, Finished}) {
        SCOPED_TRACE(playStateText(state));
        concrete().setPlayState(state);
        AudioBlock block;
        block.entries[0] = {1, 4096, nullptr};
        std::uint32_t frames = 2048;
        std::uint32_t flags = 0;
        EXPECT_EQ(channel->fillBlock(block, frames, flags), 0);
        // With no memory of its own the caller gets a pointer to the shared silence: 1024 bytes or
        // 512 frames, less than the 2048 asked for, so it has to use the returned sizes.
        EXPECT_EQ(block.entries[0].data, silenceBlock());
        EXPECT_EQ(block.entries[0].bytes, 1024u);
        EXPECT_EQ(frames, 512u);
        EXPECT_EQ(flags & kReadFlagEnd, kReadFlagEnd);

        // Here the caller brings its own memory, which has to be cleared instead of replaced. The
        // 0xFF filling makes a byte left untouched visible.
        std::vector<std::uint8_t> own(64, 0xFF);
        block.entries[0] = {1, 64, own.data()};
        channel->fillBlock(block, frames, flags);
        EXPECT_EQ(own, std::vector<std::uint8_t>(64, 0));
    }
}

TEST_F(ChannelFixture, ASourceThatThrowsGivesMinusOne)
{
    Ref<IAudioDataSource> bad(new ThrowingSource);
    Ref<IAudioDataBuffer> b(driver->createBuffer(BufferKind::InMemory, 8820));
    bad->attachBuffer(b.get());
    channel->assign(bad.get(), nullptr);
    channel->play();
    AudioBlock block;
    std::uint32_t frames = 100;
    std::uint32_t flags = 0;
    // The exception from read() must not leave fillBlock(), whose caller is told of the failure by
    // the result alone.
    EXPECT_EQ(channel->fillBlock(block, frames, flags), -1);
}

TEST_F(ChannelFixture, TheSilenceRangeZeroesWhatIsBufferedAtAssign)
{
    Ref<IAudioDataSource> s = primed(300);
    AudioPlaySettings settings;
    settings.silenceStart = 0.1f;
    settings.silenceEnd = 0.2f;
    channel->assign(s.get(), &settings);
    AudioRegion region;
    s->getConsumer()->getReadRegionAt(region, 0);
    // 0.3 s x 44100 frames x 2 bytes = 26460: the whole sound is already in the buffer when
    // assign() returns.
    ASSERT_EQ(region.bytes, 26460);
    const auto* samples = reinterpret_cast<const std::int16_t*>(region.data);
    // Bytes [8820, 17640): samples 4410 to 8819.
    int loudOutside = 0;
    for (int i = 0; i < 13230; ++i) {
        if (i >= 4410 && i < 8820)
            ASSERT_EQ(samples[i], 0) << i;
        else
            loudOutside += std::abs(samples[i]) > 1000;
    }
    // 8820 samples lie outside the range. A tone passes through zero, so not all of them exceed
    // 1000, but more than 7000 must, or the silence has spread too far.
    EXPECT_GT(loudOutside, 7000);
}

TEST_F(ChannelFixture, TheSilenceRangeZeroesEveryRefillOfAStream)
{
    // Five seconds through a 64 KiB ring; silence from 1.0 to 1.5 s.
    Ref<IAudioDataSource> s = primed(5000, BufferKind::Streaming, 65536);
    AudioPlaySettings settings;
    settings.silenceStart = 1.0f;
    settings.silenceEnd = 1.5f;
    // Assigning a streaming source registers the channel and with that starts the service's
    // thread, so the stop has to come after this call.
    channel->assign(s.get(), &settings);
    service.stop(); // the test refills by hand
    std::vector<std::int16_t> stream;
    ConsumerAccess* consumer = s->getConsumer();
    // 220500 samples are five seconds. The ring is emptied before each refill to make room, and
    // the guard ends the loop if the stream stalls.
    for (int guard = 0; guard < 1000 && stream.size() < 220500; ++guard) {
        AudioRegion region;
        consumer->getReadRegion(region);
        const auto* p = reinterpret_cast<const std::int16_t*>(region.data);
        stream.insert(stream.end(), p, p + region.bytes / 2);
        // An odd byte at the end of the region stays in the ring, so the next read starts on a
        // sample boundary again.
        consumer->consume(region.bytes & ~1);
        channel->serviceStream();
    }
    ASSERT_EQ(stream.size(), 220500u);
    int loudOutside = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // The ring holds 32768 samples, about 0.74 s, so the range starts well after the first
        // filling and the zeroing has to follow stream positions, not ring offsets.
        if (i >= 44100 && i < 66150)
            ASSERT_EQ(stream[i], 0) << i;
        else
            loudOutside += std::abs(stream[i]) > 1000;
    }
    EXPECT_GT(loudOutside, 150000);
}

TEST_F(ChannelFixture, StopOnAStreamUnregistersItAndReleaseWaitsForTheDriver)
{
    // Makes the driver end playback within Stop(), so the finished state can be checked directly
    // afterwards.
    driver->finishOnStop = true;
    Ref<IAudioDataSource> s = primed(5000, BufferKind::Streaming, 65536);
    channel->assign(s.get(), nullptr);
    EXPECT_TRUE(concrete().streamingRegistered());
    EXPECT_TRUE(service.isRegistered(channel.get()));
    channel->play();
    channel->Stop();
    EXPECT_FALSE(service.isRegistered(channel.get()));
    EXPECT_FALSE(concrete().streamingRegistered());
    // Tests this one bit, so other fade flags may be set as well.
    EXPECT_EQ(concrete().fadeFlags() & kFadeLastBlock, kFadeLastBlock);
    EXPECT_TRUE(channel->isFinished());
    // Makes the channel Available again and drops its source.
    channel->releaseIfFinished();
    EXPECT_TRUE(channel->isAvailable());
    EXPECT_EQ(channel->getSource(), nullptr);
    // Stop on an available channel does nothing.
    channel->Stop();
    EXPECT_EQ(driver->stops, 1);
}

TEST_F(ChannelFixture, AStreamingChannelStaysUnreleasedWhileRegistered)
{
    Ref<IAudioDataSource> s = primed(5000, BufferKind::Streaming, 65536);
    channel->assign(s.get(), nullptr);
    // Finished and Idle would normally be enough for a release. Here the registration with the
    // service alone holds it back, as a pass could still refill the channel.
    concrete().setPlayState(Finished);
    channel->setStreamState(StreamIdle);
    channel->releaseIfFinished();
    EXPECT_EQ(channel->playState(), Finished);
    // Ends the registration, after which the same call succeeds with both states unchanged.
    service.StopStreamingData(channel.get());
    channel->releaseIfFinished();
    EXPECT_TRUE(channel->isAvailable());
}

TEST_F(ChannelFixture, TheEndOfAPartialRangeFadesItsLastBytesButNeverTheSharedSilence)
{
    Ref<IAudioDataSource> s = toneSource(1000);
    s->setPlayRange({0.0f, 0.5f});
    Ref<IAudioDataBuffer> ring(driver->createBuffer(BufferKind::Streaming, 65536));
    s->attachBuffer(ring.get());
    channel->assign(s.get(), nullptr);
    // From here on the test calls serviceStream() itself, so no second thread fills the ring at
    // the same time.
    service.stop();
    channel->play();
    std::uint32_t blocks = 0;
    // The 0.5 s range is 44100 bytes and needs more than one block of 32768. The loop ends when
    // the channel leaves Playing, and the limit of 100 stops it if that fails to happen.
    while (channel->playState() == Playing && blocks < 100) {
        channel->serviceStream();
        AudioBlock block;
        block.entries[0] = {1, 32768, nullptr};
        std::uint32_t frames = 16384;
        std::uint32_t flags = 0;
        ASSERT_EQ(channel->fillBlock(block, frames, flags), 0);
        ++blocks;
        if (flags & kReadFlagEnd) {
            // The block that carries the end flag points at the shared silence, so the fade has to
            // be applied to sound already in the ring and not to this memory.
            EXPECT_EQ(block.entries[0].data, silenceBlock());
        }
    }
    EXPECT_EQ(channel->playState(), LastPacketSent);
    EXPECT_TRUE(s->isAtEnd());
    // Other channels hand out the same block as their silence, so a byte changed here would be
    // heard there. It is checked in full after the fade has run.
    const auto* zeros = static_cast<const std::uint8_t*>(silenceBlock());
    EXPECT_EQ(std::count(zeros, zeros + kSilenceBytes, 0), static_cast<long>(kSilenceBytes));
}
