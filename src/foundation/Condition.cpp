#include "foundation/Condition.h"

#include <system_error>

namespace TW {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps deadline arithmetic far from overflow; nobody waits a century.
constexpr std::int64_t maxWaitSeconds = 100LL * 365 * 24 * 3600;

Clock::time_point deadlineAfter(std::int64_t seconds, std::int64_t nanoseconds)
{
    if (seconds < 0 || (seconds == 0 && nanoseconds <= 0))
        return Clock::time_point::min();
    if (seconds > maxWaitSeconds)
        seconds = maxWaitSeconds;
    return Clock::now() + std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
}

} // namespace

Condition::Condition(Mutex& mutex) : m_mutex(&mutex) {}

Condition::Condition(Mutex* mutex) : m_mutex(mutex)
{
    if (!mutex)
        throw IException(ErrorCode::ConditionCreate, "Error creating condition.");
}

void Condition::wait()
{
    waitUntil(nullptr);
}

bool Condition::waitFor(std::int64_t seconds, std::int64_t milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    seconds += milliseconds / 1000;
    const Deadline deadline = deadlineAfter(seconds, (milliseconds % 1000) * 1000000);
    return waitUntil(&deadline);
}

bool Condition::timedWait(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Turned into a span at entry: the wait does not follow later changes of the clock.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const std::int64_t nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - nowSeconds).count();
    std::int64_t restSeconds = seconds - nowSeconds.count();
    std::int64_t restNanos = nanoseconds - nowNanos;
    restSeconds += restNanos / 1000000000;
    restNanos %= 1000000000;
    if (restNanos < 0) {
        restNanos += 1000000000;
        --restSeconds;
    }
    const Deadline deadline = deadlineAfter(restSeconds, restNanos);
    return waitUntil(&deadline);
}

bool Condition::waitUntil(const Deadline* deadline)
{
    Mutex& mutex = *m_mutex;
    if (!mutex.heldByCurrentThread())
        throw IException(ErrorCode::ConditionWait, "Error waiting on condition.");

    if (deadline && *deadline <= Clock::now()) {
        // Nothing to wait for. A wake-up granted to earlier waiters is reported once
        // (as a spurious wake-up, not taken from them), so that a caller polling in a
        // loop under the mutex sees it and then stops.
        if (m_pending > 0 && m_polledGeneration != m_generation) {
            m_polledGeneration = m_generation;
            return true;
        }
        return false;
    }

    const int depth = mutex.m_depth;
    const std::uint64_t generation = m_generation;
    ++m_waiters;

    // Give up every recursion level; the std::mutex itself is released by the wait.
    mutex.m_depth = 0;
    mutex.m_owner.store(std::thread::id(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    const auto granted = [&] { return m_pending > 0 && m_generation != generation; };
    bool woken = true;
    bool failed = false;
    try {
        if (deadline)
            woken = m_cv.wait_until(lock, *deadline, granted);
        else
            m_cv.wait(lock, granted);
    } catch (const std::exception&) {
        failed = true;
    }
    lock.release();
    mutex.m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mutex.m_depth = depth;

    --m_waiters;
    if (failed || !woken) {
        if (m_waiters == 0)
            m_pending = 0;
        if (failed)
            throw IException(ErrorCode::ConditionWait, "Error waiting on condition.");
        return false;
    }
    if (--m_pending < 0 || m_waiters == 0)
        m_pending = 0;
    return true;
}

void Condition::signal()
{
    try {
        MutexLock lock(*m_mutex);
        // One more waiter may go; a second signal before it ran lets a second one go.
        if (m_waiters > m_pending) {
            ++m_pending;
            ++m_generation;
            // Under the mutex every thread blocked on m_cv began waiting before this
            // signal, so whichever one is woken may take the wake-up: one is enough.
            m_cv.notify_one();
        }
    } catch (const std::system_error&) {
        throw IException(ErrorCode::ConditionSignal, "Error signaling on condition.");
    }
}

void Condition::broadcast()
{
    try {
        MutexLock lock(*m_mutex);
        if (m_waiters > m_pending) {
            m_pending = m_waiters;
            ++m_generation;
            m_cv.notify_all();
        }
    } catch (const std::system_error&) {
        throw IException(ErrorCode::ConditionSignal, "Error broadcasting on condition.");
    }
}

} // namespace TW
