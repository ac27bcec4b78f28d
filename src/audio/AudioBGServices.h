#pragma once
// The background service: one thread that refills the rings of the registered
// streaming channels every 250 ms.
//
// The lock (recursive) guards the list, its count, the iterating flag and the
// state. The thread services channels outside the lock from a snapshot of the
// list; the list's references keep the snapshot alive until the pass ends,
// which is why a channel unregistered during a pass is released at its end.
#include "audio/IAudioChannel.h"
#include "foundation/Condition.h"
#include "foundation/Mutex.h"

#include <cstdint>
#include <vector>

namespace TW {
class Thread;
}

namespace TWAudio {

class AudioBGServices {
public:
    enum State : std::int32_t { NotRunning = 0, Running = 1, Paused = 2, ShuttingDown = 3, Sleeping = 4 };
    static constexpr std::int32_t kWaitMs = 250;
    static constexpr std::int64_t kDelayedMs = 600;

    AudioBGServices();
    ~AudioBGServices();
    AudioBGServices(const AudioBGServices&) = delete;
    AudioBGServices& operator=(const AudioBGServices&) = delete;

    // Starts the thread: Running with channels registered, else Sleeping.
    void start();
    // Shuts the thread down and joins it.
    void stop();
    // Never leaves ShuttingDown.
    void setState(std::int32_t state);
    std::int32_t state() const;
    static const char* stateText(std::int32_t state);

    // Registers a streaming channel (one reference more); wakes a sleeping
    // thread, starts one when there is none.
    void StartStreamingData(IAudioChannel* channel);
    // Unregisters it; released at once, or at the end of the pass that runs.
    void StopStreamingData(IAudioChannel* channel);

    // The engine's pause and resume, under the lock.
    void pauseService();
    void resumeService();

    TW::Mutex& lock() { return m_lock; }
    std::int32_t registeredCount() const;
    bool isRegistered(const IAudioChannel* channel) const;
    bool hasThread() const;
    // Passes run so far (tests wait for them).
    std::uint64_t passes() const;
    static std::uint32_t delayCount();

private:
    static void* threadMain(void* self);
    void serviceLoop();
    void runPass();

    std::int32_t m_state = NotRunning;
    std::int32_t m_waitTime = kWaitMs;
    TW::Thread* m_thread = nullptr;
    mutable TW::Mutex m_lock;
    TW::Condition m_wakeUp{m_lock};
    std::vector<Ref<IAudioChannel>> m_registered;
    // Unregistered during a pass: held until the pass ends.
    std::vector<Ref<IAudioChannel>> m_leaving;
    std::vector<IAudioChannel*> m_snapshot;
    bool m_iterating = false;
    std::uint64_t m_passes = 0;
};

} // namespace TWAudio
