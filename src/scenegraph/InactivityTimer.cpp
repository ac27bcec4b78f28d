/*
 * Measures idle time against a replaceable clock and tells the Supervisor when it passes a growing
 * threshold and when it ends. checkIdle raises the threshold, and noteUserActivity reads a raised
 * threshold as the sign that an idle period was already noticed.
 */
#include "scenegraph/InactivityTimer.h"

#include "foundation/Time.h"
#include "scenegraph/SceneHooks.h"

#include <mutex>

namespace TW {

namespace {

std::mutex& clockLock()
{
    static std::mutex lock;
    return lock;
}

InactivityTimer::Clock& clockSource()
{
    static InactivityTimer::Clock clock;
    return clock;
}

} // namespace

InactivityTimer& InactivityTimer::instance()
{
    static InactivityTimer timer;
    return timer;
}

InactivityTimer::InactivityTimer() : m_lastActivity(now()) {}

InactivityTimer::Clock InactivityTimer::setClock(Clock clock)
{
    std::lock_guard<std::mutex> hold(clockLock());
    std::swap(clockSource(), clock);
    return clock;
}

std::int64_t InactivityTimer::now()
{
    Clock clock;
    {
        // The clock is copied under the lock but called after its release, so a clock that itself
        // calls setClock does not deadlock.
        std::lock_guard<std::mutex> hold(clockLock());
        clock = clockSource();
    }
    return clock ? clock() : ITime::now().seconds();
}

bool InactivityTimer::reports(std::int64_t idle) const
{
    ISupervisorInactivity* supervisor = supervisorInactivity();
    return supervisor && (!m_ignoreIdle || idle >= supervisor->inactivityLimit());
}

void InactivityTimer::checkIdle()
{
    const std::int64_t idle = idleSeconds();
    if (idle <= m_threshold)
        return;
    if (reports(idle))
        supervisorInactivity()->HandleInactivity(idle, false);
    // Raised even when nothing was reported. Idle 31 passes 30 and sets 61, so the next step comes
    // at 62.
    m_threshold = idle + kThreshold;
}

void InactivityTimer::noteUserActivity()
{
    const std::int64_t t = now();
    const std::int64_t idle = t - m_lastActivity;
    if (idle > kLongIdle || m_threshold > kThreshold) {
        if (reports(idle))
            supervisorInactivity()->HandleInactivity(idle, true);
        m_threshold = kThreshold;
    }
    m_lastActivity = t;
}

void InactivityTimer::restart()
{
    m_lastActivity = now();
    m_threshold = kThreshold;
}

void InactivityTimer::inputEnabled()
{
    const std::int64_t t = now();
    // After a longer gap the old time stays, so the next checkIdle still sees the whole idle time.
    if (t - m_lastActivity < kRecentActivity)
        m_lastActivity = t;
    m_threshold = kThreshold;
}

} // namespace TW
