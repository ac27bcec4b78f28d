#pragma once
// A condition variable bound to one recursive Mutex. A waiter releases every level
// of the mutex it holds and takes them all back before it returns. Wake-ups can be
// spurious: callers always wait in a loop that tests their predicate.
#include "foundation/IException.h"
#include "foundation/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace TW {

namespace ErrorCode {
constexpr int ConditionCreate = 0x180C;
constexpr int ConditionDestroy = 0x180D;
constexpr int ConditionWait = 0x180E;
constexpr int ConditionSignal = 0x180F;
} // namespace ErrorCode

class Condition {
public:
    explicit Condition(Mutex& mutex);
    explicit Condition(Mutex* mutex);
    ~Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // The calling thread must hold the mutex (at any depth) for the three waits.
    void wait();
    // Waits at most seconds * 1000 + milliseconds ms; false on time-out.
    bool waitFor(std::int64_t seconds, std::int64_t milliseconds);
    // Waits until the absolute UTC time (seconds and nanoseconds since 1970); a time
    // already past does not wait. False on time-out.
    bool timedWait(std::int64_t seconds, std::int64_t nanoseconds);

    // Both take the mutex themselves, so they may be called with or without it.
    // Without waiters they do nothing: a later wait is not woken by them.
    void signal();
    void broadcast();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    bool waitUntil(const Deadline* deadline);

    Mutex* m_mutex;
    // All three are guarded by the mutex.
    int m_waiters = 0;
    // Wake-ups granted and not yet taken; never more than the waiters.
    int m_pending = 0;
    // Bumped by every signal and broadcast; a waiter takes a wake-up only when
    // it was already waiting when one was granted, so a late waiter cannot steal it.
    std::uint64_t m_generation = 0;
    // The generation last reported to a wait whose time had already run out.
    std::uint64_t m_polledGeneration = 0;
    std::condition_variable m_cv;
};

} // namespace TW
