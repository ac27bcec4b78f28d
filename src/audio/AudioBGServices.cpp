/*
 * Runs one worker thread that repeatedly calls serviceStream() on the registered channels and
 * unregisters those that report they are done. Registering a channel starts or wakes the thread;
 * serviceLoop() waits, checks the state and hands each pass to runPass(), which works from raw
 * pointers copied under the lock. A channel removed during a pass moves from m_registered to
 * m_leaving, so its pointer stays valid until the pass ends. ShuttingDown is final: after stop(),
 * registering a channel no longer starts a thread.
 */
#include "audio/AudioBGServices.h"

#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "foundation/Assert.h"
#include "foundation/CatchAll.h"
#include "foundation/Thread.h"

#include <algorithm>
#include <atomic>

namespace TWAudio {

namespace {

// Shared by all instances. Relaxed order is enough, because the count guards no other data.
std::atomic<std::uint32_t> g_delays{0};

} // namespace

AudioBGServices::AudioBGServices()
{
    m_snapshot.reserve(32);
}

AudioBGServices::~AudioBGServices()
{
    // The worker must be joined before the lists are cleared, because a running pass uses raw
    // pointers to channels that those lists keep alive.
    if (state() != NotRunning)
        stop();
    TW::MutexLock lock(m_lock);
    m_registered.clear();
    m_leaving.clear();
    m_snapshot.clear();
}

const char* AudioBGServices::stateText(std::int32_t state)
{
    switch (state) {
    case NotRunning:
        return "NotRunning";
    case Running:
        return "Running";
    case Paused:
        return "Paused";
    case ShuttingDown:
        return "ShuttingDown";
    case Sleeping:
        return "Sleeping";
    default:
        return "INVALID STATE";
    }
}

void AudioBGServices::setState(std::int32_t state)
{
    TW::MutexLock lock(m_lock);
    // Without the second test, a pause arriving during stop() could overwrite ShuttingDown, and
    // the join would wait for a thread that never leaves its loop.
    if (m_state == state || m_state == ShuttingDown)
        return;
    audioTrace("==> AudioBGServices setting state to %s", stateText(state));
    m_state = state;
}

std::int32_t AudioBGServices::state() const
{
    TW::MutexLock lock(m_lock);
    return m_state;
}

void AudioBGServices::start()
{
    TW::MutexLock lock(m_lock);
    if (m_thread)
        return;
    // setState() takes the lock again, which a recursive mutex allows. The new thread needs the
    // same lock for its first look at the state, so m_thread is stored by then.
    setState(m_registered.empty() ? Sleeping : Running);
    m_thread = TW::Thread::create(&AudioBGServices::threadMain, this, TW::Thread::PriorityNormal);
}

void AudioBGServices::stop()
{
    // The pointer is taken over under the lock, so a second caller finds none and returns. The
    // join comes after the lock is released, because the worker needs the lock to see
    // ShuttingDown.
    TW::Thread* thread = nullptr;
    {
        TW::MutexLock lock(m_lock);
        if (!m_thread)
            return;
        setState(ShuttingDown);
        m_wakeUp.signal();
        thread = m_thread;
        m_thread = nullptr;
    }
    thread->join(nullptr);
}

void AudioBGServices::pauseService()
{
    TW::MutexLock lock(m_lock);
    setState(Paused);
}

void AudioBGServices::resumeService()
{
    TW::MutexLock lock(m_lock);
    // Only a pause is undone; a sleeping or stopped service stays as it is. The signal ends the
    // worker's untimed wait.
    if (m_state == Paused) {
        setState(Running);
        m_wakeUp.signal();
    }
}

void AudioBGServices::StartStreamingData(IAudioChannel* channel)
{
    if (!channel)
        return;
    TW::MutexLock lock(m_lock);
    m_registered.emplace_back(channel);
    if (m_snapshot.capacity() < m_registered.size())
        m_snapshot.reserve(m_registered.size() + 10);
    // A running worker is not signalled: it finds the channel when it next copies the list, after
    // its timed wait. The state stays Sleeping here until the worker itself changes it.
    if (m_state == Sleeping)
        m_wakeUp.signal();
    else if (!m_thread && m_state != ShuttingDown)
        start();
}

void AudioBGServices::StopStreamingData(IAudioChannel* channel)
{
    TW::MutexLock lock(m_lock);
    const auto it = std::find_if(m_registered.begin(), m_registered.end(),
                                 [channel](const Ref<IAudioChannel>& c) { return c.get() == channel; });
    if (it == m_registered.end()) {
        audioTrace("Warning - AudioBGServices.StopStreamingData: audio channel is not registered %s",
                   channel && channel->getSource() ? channel->getSource()->getName().c_str() : "<none>");
        return;
    }
    // The local reference keeps the channel alive across the erase. During a pass it moves on to
    // m_leaving, as the snapshot may still hold the raw pointer.
    Ref<IAudioChannel> held = std::move(*it);
    m_registered.erase(it);
    if (m_iterating) {
        m_leaving.push_back(std::move(held));
        return;
    }
    held->clearStreamingFlag();
}

std::int32_t AudioBGServices::registeredCount() const
{
    TW::MutexLock lock(m_lock);
    return static_cast<std::int32_t>(m_registered.size());
}

bool AudioBGServices::isRegistered(const IAudioChannel* channel) const
{
    TW::MutexLock lock(m_lock);
    return std::any_of(m_registered.begin(), m_registered.end(),
                       [channel](const Ref<IAudioChannel>& c) { return c.get() == channel; });
}

bool AudioBGServices::hasThread() const
{
    TW::MutexLock lock(m_lock);
    return m_thread != nullptr;
}

std::uint64_t AudioBGServices::passes() const
{
    TW::MutexLock lock(m_lock);
    return m_passes;
}

std::uint32_t AudioBGServices::delayCount()
{
    return g_delays.load(std::memory_order_relaxed);
}

void* AudioBGServices::threadMain(void* self)
{
    static_cast<AudioBGServices*>(self)->serviceLoop();
    return nullptr;
}

void AudioBGServices::serviceLoop()
{
    std::int64_t lastPass = TW::getAppClockMs();
    for (;;) {
        {
            TW::MutexLock lock(m_lock);
            // A sleeping thread with channels was woken before it waited: the
            // wake-up is not kept, so it goes straight to its pass.
            if (m_state == Paused || (m_state == Sleeping && m_registered.empty())) {
                // Tested again after each wake-up, since a signal alone does not prove that there
                // is work.
                while (m_state == Paused || (m_state == Sleeping && m_registered.empty()))
                    m_wakeUp.wait();
            } else if (m_state == Running) {
                m_wakeUp.waitFor(0, m_waitTime);
            }
            if (m_state == ShuttingDown) {
                // The channels are left as they are: the engine stops and destroys them.
                m_registered.clear();
                m_leaving.clear();
                return;
            }
            // Paused while the thread waited: no pass until resumed.
            if (m_state == Paused)
                continue;
            // Turns Sleeping into Running, so that the following rounds use the timed wait.
            setState(Running);
        }
        const std::int64_t now = TW::getAppClockMs();
        // The clock wraps at 32 bits.
        const auto elapsed = static_cast<std::uint32_t>(now - lastPass);
        // lastPass is the start of the previous pass, so elapsed covers that pass as well as the
        // wait. A 400 ms pass and a 250 ms wait give 650 and are reported; exactly 600 is not.
        if (elapsed > kDelayedMs) {
            const std::uint32_t delays = g_delays.fetch_add(1, std::memory_order_relaxed) + 1;
            audioLog(0,
                     ">> AudioBGServices BG Thread Substantially DELAYED (%d ms) from updating '%d' Audio Buffers  "
                     "numDelays=%d",
                     static_cast<int>(elapsed), static_cast<int>(registeredCount()), static_cast<int>(delays));
        }
        TW::catchAll([&] { runPass(); }, [](const TW::IException&) { TW::AppLog::countLevel(TW::LogLevel::Error); },
                     [](const char*) { TW::AppLog::countLevel(TW::LogLevel::Error); });
        lastPass = now;
    }
}

void AudioBGServices::runPass()
{
    {
        TW::MutexLock lock(m_lock);
        // Set in the same locked section that takes the snapshot, so that no removal can slip in
        // between and release a channel about to be serviced.
        m_iterating = true;
        m_snapshot.clear();
        for (const Ref<IAudioChannel>& c : m_registered)
            m_snapshot.push_back(c.get());
    }
    // The snapshot is not updated by removals, so a channel unregistered during this pass may
    // still be serviced once more.
    for (IAudioChannel* channel : m_snapshot) {
        bool done = false;
        // One channel's failing source must not keep the others unserved.
        TW::catchAll([&] { done = channel->serviceStream(); },
                     [](const TW::IException&) { TW::AppLog::countLevel(TW::LogLevel::Error); },
                     [](const char*) { TW::AppLog::countLevel(TW::LogLevel::Error); });
        // m_iterating is still set, so this only moves the reference to m_leaving.
        if (done)
            StopStreamingData(channel);
    }
    std::vector<Ref<IAudioChannel>> leaving;
    {
        TW::MutexLock lock(m_lock);
        TW_ASSERT(m_iterating);
        // The flags are cleared only after the last serviceStream() call of the pass, whereas a
        // removal between passes clears the flag at once.
        for (Ref<IAudioChannel>& c : m_leaving)
            c->clearStreamingFlag();
        leaving.swap(m_leaving);
        m_iterating = false;
        m_snapshot.clear();
        ++m_passes;
    }
    // The last reference may go here: outside the lock.
}

} // namespace TWAudio
