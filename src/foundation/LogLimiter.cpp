#include "foundation/LogLimiter.h"

#include <utility>

namespace TW {

namespace {

// Never destroyed: limiters of static objects may still ask it while the process ends.
struct LimiterClock {
    std::mutex lock;
    LogLimiter::Clock clock;
};

LimiterClock& limiterClock()
{
    static LimiterClock* const clock = new LimiterClock;
    return *clock;
}

LogLimiter::TimePoint limiterNow()
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    return c.clock ? c.clock() : std::chrono::steady_clock::now();
}

} // namespace

bool LogLimiter::allow(std::uint64_t& held)
{
    const TimePoint now = limiterNow();
    std::lock_guard lock(m_mutex);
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

void LogLimiter::reset()
{
    std::lock_guard lock(m_mutex);
    m_passed = false;
    m_last = {};
    m_held = 0;
}

LogLimiter::Clock LogLimiter::setClock(Clock clock)
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    std::swap(c.clock, clock);
    return clock;
}

} // namespace TW
