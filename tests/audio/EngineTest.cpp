// The engine: initialisation and its log, the choice of a bus, the reports of
// Play, driving the device, shutting down, and the drivers by name.
#include "AudioTestSupport.h"

using namespace TWTest;

namespace {

// The collector of reports is declared before the engine, so it is destroyed after it and outlives
// whatever the engine does while going down. The test keeps its own reference to the driver, so
// shutting the engine down does not leave this member dangling.
struct EngineFixture : testing::Test {
    ErrorReports errors;
    TWAudioEngine engine;
    Ref<RecordingDriver> driver{new RecordingDriver};

    // The arguments are 20 buses and a stream buffer length of 1000 ms. ASSERT_TRUE stops a test
    // here when the engine does not come up, since the test bodies rely on a working one.
    void SetUp() override { ASSERT_TRUE(engine.Initialize(driver.get(), 20, AudioFormat{}, 1000, 0.005f)); }
};

} // namespace

TEST(Engine, InitializeRaisesTheRateSizesStreamBuffersAndLogsItsLines)
{
    EngineLog log;
    TWAudioEngine engine;
    // A rate of 22050 is below what the engine accepts, so it is raised to 44100 before the sizes
    // are worked out.
    ASSERT_TRUE(engine.Initialize(new AudioDriver_null, 20, AudioFormat{22050, 2, 1, 0, 1}, 1000, 0.005f));
    EXPECT_EQ(engine.format().sampleRate, 44100u);
    // One frame is 2 x 1 = 2 bytes, so 44100 x 2 x 1 s = 88200, doubled to 176400. The requested
    // 22050 would have given half of that.
    EXPECT_EQ(engine.streamBufferSize(), 176400);
    EXPECT_EQ(engine.getChannelCount(), 20);
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineInitialized);
    // The log is searched as one text, so these checks fix the wording and line breaks of each
    // line but not the order of the lines.
    const std::string text = log.text();
    EXPECT_NE(text.find("\nRel: v-- Audio Engine Initializing...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Rel: ==> Using Audio Device: None\n"), std::string::npos);
    EXPECT_NE(text.find("Rel: AudioDriver modified output sample rate=44100 secs\n"), std::string::npos);
    EXPECT_NE(text.find("Rel: AudioDriver modified output format:\n"), std::string::npos);
    // The silent driver leaves the 20 buses as asked, and a line about the bus count is logged
    // only for a change.
    EXPECT_EQ(text.find("modified numOutputBuses"), std::string::npos);
    EXPECT_NE(text.find("Rel: ^-- Audio Engine Completed Initializing.\n\n"), std::string::npos);
}

TEST(Engine, ARateOf48000IsKept)
{
    EngineLog log;
    TWAudioEngine engine;
    engine.Initialize(new AudioDriver_null, 20, AudioFormat{48000, 2, 2, 0, 1}, 500, 0.005f);
    EXPECT_EQ(engine.format().sampleRate, 48000u);
    // 4 bytes x 48000 x 0.5 s = 96000, doubled.
    EXPECT_EQ(engine.streamBufferSize(), 192000);
    // This prefix covers the rate, format and bus lines together, so a format that is accepted
    // whole must log none of them.
    EXPECT_FALSE(log.has("AudioDriver modified"));
}

TEST(Engine, WithoutADriverItMakesTheSilentOne)
{
    TWAudioEngine engine;
    // A null driver is a valid argument here, not an error. The engine makes its own and has to be
    // as usable as with a driver passed in.
    engine.Initialize(nullptr, AudioEngineSettings{});
    ASSERT_NE(engine.driver(), nullptr);
    EXPECT_EQ(engine.driver()->getName(), "None");
    AudioEngineSettings settings;
    engine.getFormat(settings);
    EXPECT_EQ(settings.outputBuses, 20);
    EXPECT_EQ(settings.format.sampleRate, 44100u);
}

TEST_F(EngineFixture, BadSourcesAreReportedAndAnswerNone)
{
    // This source exists but its reader is closed, so Play has to look at the open state as well
    // as at the pointer.
    Ref<IAudioDataSource> unopened(
        new AudioDataSource_FileCB(std::make_unique<ClosedReader>(), "missing", AudioFormat{}, 0));
    EXPECT_FALSE(unopened->isOpen());
    EXPECT_FALSE(engine.Play(nullptr, 0, -1, {}));
    EXPECT_FALSE(engine.Play(unopened.get(), 0, -1, {}));
    EXPECT_FALSE(engine.playAutoStart(nullptr, 0, -1, {}));
    // Three calls are refused, but only two reports of this text are expected. Adding or dropping
    // a report on any of these paths changes the count.
    EXPECT_EQ(errors.count("TWAudioEngine:: Invalid audioSource passed to Submit"), 2u);
    EXPECT_EQ(audioLastError(), "TWAudioEngine:: Invalid audioSource passed to Submit");
    EXPECT_EQ(errors.codes().back(), -1);
}

// Each row gets an engine of its own, fills some buses, optionally marks one as exclusive, and
// then asks for one more bus. The rules fixed here: -1 takes the lowest free bus that is not
// exclusive, a valid index gets that bus or is refused, and a busy index never falls over to
// another bus.
TEST_F(EngineFixture, TheChoiceOfABus)
{
    const char* none = "TWAudioEngine::Play No available channnels for playing audio";
    const char* busy = "TWAudioEngine::Play Audio cannot be assigned to an audio channel that is currently play audio.";
    const struct {
        const char* name;
        std::vector<int> busy;
        // An exclusive bus is passed over by the automatic choice, even when it is the last one
        // free, and can be had only by naming its index.
        int exclusive; // -1 none
        // Valid indexes are 0 to 19. Anything outside, such as -5, 20 or 99, is treated like -1
        // and gets bus 0 on an idle engine.
        int index;
        int chosen; // -1: refused
        const char* report;
    } rows[] = {
        {"-1 takes the first free bus", {0, 1}, -1, -1, 2, nullptr},
        {"-1 with all busy", {}, -1, -1, -1, none},
        {"-1 with only an exclusive bus free", {}, 7, -1, -1, none},
        {"-1 skips an exclusive bus", {0}, 1, -1, 2, nullptr},
        {"index 3 busy, others free", {3}, -1, 3, -1, busy},
        {"index 3 free", {}, -1, 3, 3, nullptr},
        {"an exclusive bus by its index", {}, 5, 5, 5, nullptr},
        {"-5 is taken as any bus", {}, -1, -5, 0, nullptr},
        {"20 is taken as any bus", {}, -1, 20, 0, nullptr},
        {"99 is taken as any bus", {}, -1, 99, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TWAudioEngine e;
        // This collector starts empty for each row, so the counts below cannot pick up reports
        // from an earlier row.
        ErrorReports reports;
        e.Initialize(new RecordingDriver, 20, AudioFormat{}, 1000, 0.005f);
        std::vector<Ref<IAudioChannel>> held;
        std::vector<Ref<IAudioDataSource>> sources;
        // True for the two rows that refuse an automatic choice without listing busy buses. With
        // exclusive at -1 the loop below then fills all 20 buses, and with exclusive at 7 it fills
        // the other 19 and leaves bus 7 free.
        const bool allBusy = row.busy.empty() && row.chosen < 0 && row.index < 0;
        for (int i = 0; i < 20; ++i) {
            const bool makeBusy =
                allBusy ? i != row.exclusive : std::find(row.busy.begin(), row.busy.end(), i) != row.busy.end();
            if (makeBusy) {
                // The references are kept until the end of the row, so both the sound and its
                // channel stay alive while the bus has to count as busy. Play leaves the channel
                // paused, and a paused channel occupies its bus too.
                sources.push_back(toneSource(10));
                held.push_back(e.Play(sources.back().get(), 0, i, {}));
                ASSERT_TRUE(held.back());
            }
        }
        // The mark is set after the filling, so it can affect only the request under test.
        if (row.exclusive >= 0)
            e.getChannel(row.exclusive)->SetExclusiveUse(true);
        Ref<IAudioDataSource> s = toneSource(10);
        Ref<IAudioChannel> got = e.Play(s.get(), 0, row.index, {});
        if (row.chosen < 0) {
            EXPECT_FALSE(got);
            EXPECT_EQ(reports.count(row.report), 1u);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->getIndex(), row.chosen);
            // The collector was already in place while the buses were being filled, so this also
            // shows that the filling caused no report.
            EXPECT_TRUE(reports.texts().empty());
        }
    }
}

TEST_F(EngineFixture, PlayLeavesThePausedChannelAndAutoStartPlaysAndStartsTheDriver)
{
    Ref<IAudioDataSource> a = toneSource(100);
    Ref<IAudioChannel> paused = engine.Play(a.get(), 0, -1, {});
    ASSERT_TRUE(paused);
    EXPECT_TRUE(paused->isPaused());
    // Play only prepares a sound. The engine stays initialised but not running until something
    // starts the driver.
    EXPECT_FALSE(engine.isRunning());

    Ref<IAudioDataSource> b = toneSource(100);
    Ref<IAudioChannel> playing = engine.playAutoStart(b.get(), 0, -1, {});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->playState(), Playing);
    // Nobody called startDriver here: playAutoStart brings up the driver itself, and the
    // background service has its thread by then.
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineRunning);
    EXPECT_TRUE(engine.backgroundService().hasThread());
}

TEST_F(EngineFixture, TheBufferKindFollowsThePlayBytes)
{
    // 100000 bytes fit the power of two above the stream buffer size (262144);
    // 300000 do not.
    Ref<IAudioDataSource> shortOne = toneSource(100000.0 / 88.2);
    // The tone takes 44100 x 2 bytes a second, or 88.2 bytes a millisecond, so dividing by 88.2
    // turns a wanted byte count into a length. 300000 bytes come to about 3401 ms.
    Ref<IAudioDataSource> longOne = toneSource(300000.0 / 88.2);
    ASSERT_EQ(shortOne->getPlayBytes(), 100000u);
    ASSERT_EQ(longOne->getPlayBytes(), 300000u);
    // A kind of 0 leaves the choice to the size of the source, while a BufferKind, as used further
    // down, fixes it.
    EXPECT_FALSE(engine.createBuffer(shortOne.get(), 0, 0)->isStreaming());
    EXPECT_TRUE(engine.createBuffer(longOne.get(), 0, 0)->isStreaming());
    Ref<IAudioDataBuffer> ring = engine.createBuffer(BufferKind::Streaming, 0);
    ASSERT_TRUE(ring->isStreaming());
    // 196608 is 6 x 32768. The ring's capacity is thus a different number from the 262144 that
    // decides between the two kinds.
    EXPECT_EQ(static_cast<AudioDataBuffer_SystemMemory&>(*ring).streamingBuffer()->capacity(), 196608);
    Ref<IAudioDataBuffer> whole = engine.createBuffer(shortOne.get(), BufferKind::InMemory, 0);
    // A buffer held in memory is exactly as large as the play bytes, without rounding up.
    EXPECT_EQ(static_cast<AudioDataBuffer_SystemMemory&>(*whole).memoryBuffer()->capacity(), 100000);

    Ref<IAudioChannel> c = engine.Play(longOne.get(), 0, -1, {});
    ASSERT_TRUE(c);
    EXPECT_TRUE(longOne->isStreaming());
    // A streamed channel is registered with the background service as soon as Play returns,
    // although it is still paused.
    EXPECT_TRUE(engine.backgroundService().isRegistered(c.get()));
}

TEST_F(EngineFixture, MasterVolumeIsClampedAndChannelsOutsideTheCountAreNone)
{
    // This driver stores whatever it is given without limits, so the clamping seen below must
    // happen in the engine.
    struct VolumeDriver : RecordingDriver {
        float volume = 1.0f;
        float getMasterVolume() override { return volume; }
        void setMasterVolume(float v) override { volume = v; }
    };
    TWAudioEngine e;
    auto* d = new VolumeDriver;
    e.Initialize(d, 20, AudioFormat{}, 1000, 0.005f);
    e.setMasterVolume(1.5f);
    EXPECT_EQ(e.getMasterVolume(), 1.0f);
    e.setMasterVolume(-0.2f);
    EXPECT_EQ(e.getMasterVolume(), 0.0f);
    e.setMasterVolume(0.3f);
    EXPECT_EQ(e.getMasterVolume(), 0.3f);
    EXPECT_EQ(e.getChannel(20), nullptr);
    EXPECT_EQ(e.getChannel(-1), nullptr);
    EXPECT_NE(e.getChannel(19), nullptr);
    // An engine that was never initialised has no driver to ask. It answers full volume, accepts a
    // new volume without harm and answers false to a query.
    TWAudioEngine bare;
    EXPECT_EQ(bare.getMasterVolume(), 1.0f);
    bare.setMasterVolume(0.5f);
    EXPECT_FALSE(bare.driverQuery(1, 2, 3));
}

TEST_F(EngineFixture, PauseAndResumeTheDeviceAndTheService)
{
    engine.startDriver();
    engine.pauseDevice();
    EXPECT_TRUE(engine.isPaused());
    // Running and paused are not opposites here: a paused engine still counts as running.
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.backgroundService().state(), AudioBGServices::Paused);
    // The second pause changes nothing and is not counted, so the single resume below is enough to
    // undo both. A resume without a pause is harmless as well.
    engine.pauseDevice();
    engine.resumeDevice();
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineRunning);
    EXPECT_EQ(engine.backgroundService().state(), AudioBGServices::Running);
    engine.resumeDevice();
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineRunning);
}

TEST_F(EngineFixture, DriverFailuresThrowTheirTexts)
{
    // Every call has its own failure code, so a code that turns up in an exception shows which
    // driver call it came from. Opening succeeds unless failOpen is set.
    struct FailingDriver : AudioDriver_null {
        int open(std::int32_t&, AudioFormat&, float&) override { return failOpen; }
        int start() override { return 11; }
        int pause() override { return 12; }
        int resume() override { return 13; }
        int failOpen = 0;
    };
    // Answers the text and code of the exception, or an empty text and 0 when nothing was thrown,
    // so a missing exception fails the comparison instead of passing unnoticed.
    const auto thrown = [](auto&& op) -> std::pair<std::string, int> {
        try {
            op();
        } catch (const AudioException& e) {
            return {e.message(), e.code()};
        }
        return {"", 0};
    };
    {
        TWAudioEngine e;
        auto* d = new FailingDriver;
        d->failOpen = 7;
        EXPECT_EQ(thrown([&] { e.Initialize(d, 20, AudioFormat{}, 1000, 0.005f); }),
                  std::make_pair(std::string("Initializing AudioDevice"), 7));
        // A failed open leaves the engine in the state it had before Initialize.
        EXPECT_EQ(e.state(), TWAudioEngine::EngineCreated);
    }
    TWAudioEngine e;
    e.Initialize(new FailingDriver, 20, AudioFormat{}, 1000, 0.005f);
    EXPECT_EQ(thrown([&] { e.startDriver(); }), std::make_pair(std::string("Starting Audio Driver"), 11));
    EXPECT_EQ(e.state(), TWAudioEngine::EngineRunning);
    EXPECT_EQ(thrown([&] { e.pauseDevice(); }), std::make_pair(std::string("Pausing AudioDevice"), 12));
    // A failed pause must not leave the engine marked as paused.
    EXPECT_EQ(e.state(), TWAudioEngine::EngineRunning);
}

TEST_F(EngineFixture, ShutdownReportsHeldChannelsAndIsHarmlessTwice)
{
    EngineLog log;
    Ref<IAudioDataSource> s = toneSource(100);
    Ref<IAudioChannel> held = engine.playAutoStart(s.get(), 0, 4, {});
    ASSERT_TRUE(held);
    // Shutdown succeeds even though the test still holds a channel. The held reference is
    // reported, but it does not stop the engine from giving up its channels and its driver.
    EXPECT_TRUE(engine.Shutdown());
    EXPECT_EQ(engine.state(), TWAudioEngine::EngineShutDown);
    EXPECT_EQ(errors.count("AudioChannel has outstanding references!"), 1u);
    EXPECT_EQ(engine.getChannelCount(), 0);
    EXPECT_EQ(engine.driver(), nullptr);
    EXPECT_TRUE(log.has("Rel: v-- AudioEngine Shutting down...\n"));
    // 8820 is the size of the 100 ms tone, 100 x 88.2 bytes. Played stays at 0 because the
    // recording driver consumed nothing.
    EXPECT_TRUE(log.has("Rel:    bus[4]=> [Playing, InMemory] played=0 of 8820 : tone\n"));
    EXPECT_TRUE(log.has("Rel: ^-- AudioEngine Shutdown completed...\n"));
    // The channel someone held plays nothing more and does not crash.
    held->play();
    held->Stop();
    EXPECT_EQ(held->getPosition(), 0.0f);
    // The second call finds nothing left to do, so it answers true and adds no further report
    // about the channel that is still held.
    EXPECT_TRUE(engine.Shutdown());
    EXPECT_EQ(errors.count("AudioChannel has outstanding references!"), 1u);
}

TEST(Engine, TheSilentDriverTakesTwentySoundsForGood)
{
    ErrorReports errors;
    TWAudioEngine engine;
    engine.Initialize(AudioDriverRegistry().create("None"), 20, AudioFormat{}, 1000, 0.005f);
    engine.startDriver();
    EXPECT_EQ(engine.getMasterVolume(), 1.0f);
    std::vector<Ref<IAudioDataSource>> sources;
    std::vector<Ref<IAudioChannel>> channels;
    // One more than the 20 buses, so that exactly one request is refused and reported.
    for (int i = 0; i < 21; ++i) {
        sources.push_back(toneSource(50));
        channels.push_back(engine.playAutoStart(sources.back().get(), 0, -1, {}));
    }
    EXPECT_EQ(std::count_if(channels.begin(), channels.end(), [](const auto& c) { return bool(c); }), 20);
    EXPECT_EQ(errors.count("TWAudioEngine::Play No available channnels for playing audio"), 1u);
    for (auto& c : channels) {
        if (c)
            c->Stop();
    }
    // On the OpenAL driver, a stop followed by an update frees the bus. The silent driver does not
    // free it however many updates follow, so the late sound below is refused.
    for (int frame = 0; frame < 5; ++frame)
        engine.update();
    Ref<IAudioDataSource> late = toneSource(50);
    EXPECT_FALSE(engine.Play(late.get(), 0, -1, {}));
}

TEST(DriverRegistry, MakesDriversByExactNameElseTheFirst)
{
    AudioDriverRegistry registry;
    ASSERT_EQ(registry.registrations().size(), 2u);
    // Adding a registration that is already there leaves the list as it was.
    registry.add(registry.registrations()[1]);
    EXPECT_EQ(registry.registrations().size(), 2u);
    // Names are compared with case, so "openal" is not a match. Anything unmatched, "Default" and
    // the empty name included, gets the first registration, which is why "NONE" yields OpenAL and
    // not the silent driver.
    const struct {
        const char* asked;
        const char* made;
    } rows[] = {{"OpenAL", "OpenAL"}, {"None", "None"}, {"Default", "OpenAL"},    {"openal", "OpenAL"},
                {"NONE", "OpenAL"},   {"", "OpenAL"},   {"DirectSound", "OpenAL"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        Ref<IAudioDriver> d(registry.create(row.asked));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->getName(), row.made);
        // The registry keeps no reference to what it makes, so this Ref is the only owner.
        EXPECT_EQ(d->refCount(), 1);
    }
}
