#include "foundation/LogLimiter.h"

#include "platform/NeverDestroyed.h"

#include <atomic>
#include <utility>

namespace TW {

namespace {

// Limiters of static objects may still ask for the time while the process ends.
struct LimiterClock {
    std::mutex lock;
    LogLimiter::Clock clock;
};

LimiterClock& limiterClock()
{
    static NeverDestroyed<LimiterClock> clock;
    return *clock;
}

LogLimiter::TimePoint limiterNow()
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    return c.clock ? c.clock() : std::chrono::steady_clock::now();
}

// Bumped by resetAll: a limiter that last saw an older value starts afresh.
std::atomic<std::uint64_t> limiterEpoch{0};

} // namespace

bool LogLimiter::allow(std::uint64_t& held)
{
    const TimePoint now = limiterNow();
    const std::uint64_t epoch = limiterEpoch.load(std::memory_order_acquire);
    std::lock_guard lock(m_mutex);
    if (m_epoch != epoch) {
        m_epoch = epoch;
        m_passed = false;
        m_held = 0;
    }
    if (m_passed && now - m_last < m_period) {
        ++m_held;
        return false;
    }
    m_passed = true;
    m_last = now;
    held = m_held;
    m_held = 0;
    return true;
}

void LogLimiter::resetAll()
{
    limiterEpoch.fetch_add(1, std::memory_order_acq_rel);
}

LogLimiter::Clock LogLimiter::setClock(Clock clock)
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    std::swap(c.clock, clock);
    return clock;
}

} // namespace TW
