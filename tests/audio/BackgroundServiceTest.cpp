// The background service: its states, waking, passes, channels leaving during
// a pass, late passes and failing channels.
#include "AudioTestSupport.h"
#include "foundation/AppClock.h"
#include "foundation/AppLog.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace TWTest;
using namespace std::chrono_literals;

namespace {

// A channel whose refill the test controls.
class ScriptedChannel : public AudioChannel_driver {
public:
    // Both pointers given to the base are null and the format is left at its default, so the
    // object has no real stream behind it. The service reaches the test through the overridden
    // serviceStream().
    ScriptedChannel() : AudioChannel_driver(nullptr, AudioFormat{}, 0, 0, nullptr) { }
    // Runs on the service's thread while the test thread watches. The count goes up before the
    // wait and the throw, so a test that sees calls > 0 knows the refill has been entered, even if
    // it is still held at the gate or about to fail.
    bool serviceStream() override
    {
        ++calls;
        if (block)
            block->wait();
        if (throws)
            throw AudioException("AudioData_TW::readFromFile CGsm::SeekRead() failed", -1);
        // True tells the service that the stream has ended and the channel can leave its list;
        // false keeps it registered for the next pass.
        return done;
    }
    // Atomic because the service's thread raises it while the test thread polls it.
    std::atomic<int> calls{0};
    // Not owned: the future has to outlive the pass that waits on it. This pointer and the two
    // flags below are plain fields read by the service's thread, so a test sets them before it
    // registers the channel.
    std::shared_future<void>* block = nullptr;
    bool throws = false;
    bool done = false;
};

// Polls every 2 ms and returns on the first true answer, so the long default limit costs time only
// when a test fails. The predicate is tried before the deadline is checked, so a condition that
// already holds succeeds whatever the limit.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 60000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

TEST(BackgroundService, StatesAndTheirTexts)
{
    AudioBGServices service;
    EXPECT_EQ(service.state(), AudioBGServices::NotRunning);
    service.start();
    EXPECT_EQ(service.state(), AudioBGServices::Sleeping);
    // Works with no channel registered. The resume that follows gives Running, not the Sleeping
    // that start() left behind.
    service.pauseService();
    EXPECT_EQ(service.state(), AudioBGServices::Paused);
    service.resumeService();
    EXPECT_EQ(service.state(), AudioBGServices::Running);
    service.stop();
    EXPECT_EQ(service.state(), AudioBGServices::ShuttingDown);
    EXPECT_FALSE(service.hasThread());
    // ShuttingDown is final: a later setState() must not bring a stopped service back to Running.
    service.setState(AudioBGServices::Running);
    EXPECT_EQ(service.state(), AudioBGServices::ShuttingDown);
    EXPECT_STREQ(AudioBGServices::stateText(AudioBGServices::Sleeping), "Sleeping");
    EXPECT_STREQ(AudioBGServices::stateText(17), "INVALID STATE");
}

TEST(BackgroundService, ARegistrationWakesASleepingThreadAtOnceButNotAPausedOne)
{
    AudioBGServices service;
    service.start();
    Ref<ScriptedChannel> first(new ScriptedChannel);
    // Taken before the registration, so the measured time covers the wake-up as well as the start
    // of the refill.
    const auto before = std::chrono::steady_clock::now();
    service.StartStreamingData(first.get());
    ASSERT_TRUE(waitFor([&] { return first->calls > 0; }));
    // Well inside the 250 ms a timed wait would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
    EXPECT_EQ(service.state(), AudioBGServices::Running);

    service.pauseService();
    const int seen = first->calls;
    Ref<ScriptedChannel> second(new ScriptedChannel);
    service.StartStreamingData(second.get());
    // Longer than the 250 ms timed wait, so a paused thread that woke by timeout and ran a pass
    // would show up as a call on the second channel.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(second->calls, 0);
    EXPECT_LE(first->calls, seen + 1); // at most the pass that was under way
    service.resumeService();
    EXPECT_TRUE(waitFor([&] { return second->calls > 0; }));
    service.stop();
}

TEST(BackgroundService, RegistrationWithoutAThreadStartsOne)
{
    AudioBGServices service;
    Ref<ScriptedChannel> channel(new ScriptedChannel);
    // start() was not called, so the registration itself has to create the thread.
    service.StartStreamingData(channel.get());
    EXPECT_TRUE(service.hasThread());
    // One reference is the test's own Ref, the other belongs to the service's list.
    EXPECT_EQ(channel->refCount(), 2);
    EXPECT_TRUE(waitFor([&] { return channel->calls > 0; }));
}

TEST(BackgroundService, AChannelStoppedDuringAPassLeavesAtOnceAndIsReleasedAtItsEnd)
{
    AudioBGServices service;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    Ref<ScriptedChannel> channel(new ScriptedChannel);
    // Set before the registration, so the first refill stops at the gate and holds the pass open
    // for as long as the test needs.
    channel->block = &gate;
    channel->setStreamState(StreamActive);
    static_cast<AudioChannel_driver&>(*channel).clearStreamingFlag();
    service.StartStreamingData(channel.get());
    ASSERT_TRUE(waitFor([&] { return channel->calls > 0; }));
    // The pass is inside the channel's refill now.
    service.StopStreamingData(channel.get());
    EXPECT_FALSE(service.isRegistered(channel.get()));
    EXPECT_EQ(channel->refCount(), 2); // the list's reference waits for the pass
    // Read while the gate still holds the pass. A larger value after the release therefore means
    // that this pass has ended, which is when the list's reference should go and the count fall
    // from 2 to 1.
    const std::uint64_t passes = service.passes();
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return service.passes() > passes; }));
    EXPECT_EQ(channel->refCount(), 1);
    service.stop();
}

TEST(BackgroundService, ADoneStreamLeavesAndAFailingOneDoesNotEndTheThread)
{
    AudioBGServices service;
    Ref<ScriptedChannel> done(new ScriptedChannel);
    done->done = true;
    Ref<ScriptedChannel> failing(new ScriptedChannel);
    failing->throws = true;
    // The error count belongs to the whole process and other tests may have raised it, so the
    // checks below compare against this starting value.
    const unsigned errorsBefore = TW::AppLog::count(TW::LogLevel::Error);
    // Registered ahead of the finished stream, so that one is served by a thread that has a
    // throwing channel in its list too.
    service.StartStreamingData(failing.get());
    service.StartStreamingData(done.get());
    // The count grows when a refill starts and the error is logged after it throws: wait for both.
    ASSERT_TRUE(waitFor(
        [&] { return failing->calls >= 2 && TW::AppLog::count(TW::LogLevel::Error) >= errorsBefore + 2; }, 3000ms));
    // One call is enough, as the first refill already returned true. Two calls on the failing
    // channel meanwhile show that the thread outlived its first exception.
    EXPECT_EQ(done->calls, 1);
    EXPECT_FALSE(service.isRegistered(done.get()));
    EXPECT_EQ(done->refCount(), 1);
    EXPECT_TRUE(service.isRegistered(failing.get()));
    EXPECT_GE(TW::AppLog::count(TW::LogLevel::Error), errorsBefore + 2);
    service.stop();
}

TEST(BackgroundService, APassLaterThanSixHundredMillisecondsIsLogged)
{
    EngineLog log;
    // Declared outside the inner block because the installed clock reads it by reference from the
    // service's thread; atomic because the test moves it meanwhile.
    std::atomic<std::uint32_t> now{5000};
    {
        // Installed before the service is built, so the service is destroyed first and its thread
        // is gone before this object goes.
        TW::ScopedInstall<std::function<std::uint32_t()>> clock(&TW::setAppClockSource, [&] { return now.load(); });
        AudioBGServices service;
        Ref<ScriptedChannel> channel(new ScriptedChannel);
        service.StartStreamingData(channel.get());
        ASSERT_TRUE(waitFor([&] { return service.passes() >= 1; }));
        const std::uint64_t passes = service.passes();
        // The fake clock stands still apart from this step, so one gap measures 700 ms, above the
        // 600 ms limit, and the others measure 0.
        now += 700;
        // Two more passes, because one may already have been under way when the clock moved; the
        // second then has to see the jump.
        ASSERT_TRUE(waitFor([&] { return service.passes() >= passes + 2; }));
        service.stop();
    }
    const std::string text = log.text();
    // The '1' is the single registered channel. The delay number is a process-wide count, so it is
    // read back instead of being written as a fixed figure.
    const std::string line =
        ">> AudioBGServices BG Thread Substantially DELAYED (700 ms) from updating '1' Audio Buffers  numDelays=" +
        std::to_string(AudioBGServices::delayCount());
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("DELAYED (0 ms)"), std::string::npos);
}
