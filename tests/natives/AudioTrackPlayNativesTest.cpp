// AudioTrack natives playing into an OpenAL loopback device the test renders: what
// a chunk and a paused and resumed track play is measured in the rendered samples,
// not by a clock.
#include "../audio/TrackWorld.h"
#include "NativeTestSupport.h"

#include <algorithm>
#include <cstdlib>

namespace {
using namespace SpeechTest;

// Rendered output: 16-bit stereo at 44100 Hz. The mixer dithers, so silence
// rattles in the lowest bits; the test tone is a thousand times louder.
constexpr double kFramesPerMs = 44.1;
constexpr int kQuiet = 64;

bool sounding(std::int16_t sample)
{
    return std::abs(static_cast<int>(sample)) > kQuiet;
}

// The sounding frames of the output: from the first to the last frame that is
// not quiet, less the longest quiet run between them.
struct Heard {
    std::size_t first = 0, last = 0, longestGap = 0;
    bool any = false;
    double spanMs() const { return any ? static_cast<double>(last - first + 1) / kFramesPerMs : 0.0; }
    double soundingMs() const { return any ? static_cast<double>(last - first + 1 - longestGap) / kFramesPerMs : 0.0; }
    double gapMs() const { return static_cast<double>(longestGap) / kFramesPerMs; }
};

Heard heardIn(const std::vector<std::int16_t>& output)
{
    Heard h;
    std::size_t gap = 0;
    for (std::size_t frame = 0; frame * 2 + 1 < output.size(); ++frame) {
        if (!sounding(output[frame * 2]) && !sounding(output[frame * 2 + 1])) {
            ++gap;
            continue;
        }
        if (!h.any)
            h.first = frame;
        else
            h.longestGap = std::max(h.longestGap, gap);
        h.any = true;
        h.last = frame;
        gap = 0;
    }
    return h;
}

class AudioTrackPlayNatives : public TrackWorld {
protected:
    // The interpreter's runtime is the scene runtime while it lives: it plays too.
    void SetUp() override
    {
        TrackWorld::SetUp();
        n.runtime.player = &engine;
        n.runtime.factory = &factory;
    }
    void call(const char* method, std::initializer_list<std::int32_t> args) { n.none(kTrack, method, args); }
    static std::int32_t handle(ISceneGNode* node) { return NativeInterface::valueOf(node); }

    static constexpr const char* kTrack = "com.tarnwick.AudioTrack";
    NativesTest::Natives n;
};

TEST_F(AudioTrackPlayNatives, AChunkPlaysItsLengthWhileTheTrackStaysStopped)
{
    struct Case {
        const char* name;
        std::int32_t from, to;
        double ms;
    } cases[] = {
        {"500 to 1500", 500, 1500, 1000},
        {"to -1: the end", 1200, -1, 800},
        {"past the end: the end", 1700, 5000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        IAudioTrack2* t = track(2000);
        call("playChunk", {handle(t), c.from, c.to});
        ASSERT_EQ(DynAudioOut::instance().size(), 1u);
        // The dynamic list plays the copy; the track itself is not updated.
        ASSERT_TRUE(framesUntil([] { return DynAudioOut::instance().empty(); }, nullptr, 200));
        for (int i = 0; i < 4; ++i)
            frame();
        const Heard heard = heardIn(output);
        ASSERT_TRUE(heard.any);
        EXPECT_NEAR(heard.spanMs(), c.ms, 30.0);
        EXPECT_EQ(t->getPlayState(), IAudioTrack2::Waiting);
        EXPECT_FALSE(t->isPlaying());
    }
}

TEST_F(AudioTrackPlayNatives, PauseAndResumeGoOnWhereTheTrackStopped)
{
    // Long enough not to be queued to the device whole at its start (a channel whose
    // last packet went out takes no pause).
    const std::uint32_t length = 8000;
    IAudioTrack2* t = track(length);
    frame(t);
    ASSERT_TRUE(t->isPlaying());
    for (int i = 0; i < 9; ++i) // about 200 ms
        frame(t);
    call("pause", {handle(t)});
    // The mixer fades a paused source out within the first block it renders.
    frame(t);
    const std::size_t pausedAt = output.size();
    for (int i = 0; i < 19; ++i) // about 440 ms, silent
        frame(t);
    EXPECT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(pausedAt), output.end(),
                            [](std::int16_t s) { return !sounding(s); }));
    call("resume", {handle(t)});
    ASSERT_TRUE(framesUntil([&] { return t->getPlayState() == IAudioTrack2::Finished; }, t, 1000));
    const Heard heard = heardIn(output);
    // Played once through, with the pause in between: not again from the start.
    EXPECT_NEAR(heard.soundingMs(), static_cast<double>(length), 30.0);
    EXPECT_GE(heard.gapMs(), 19 * 1024 / kFramesPerMs);
}

} // namespace
