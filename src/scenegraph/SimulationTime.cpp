/*
 * Turns readings of the application clock into scene time, kept as days plus milliseconds of the
 * day. Each step is measured from m_lastClock, scaled by the rate and added, after which the
 * listeners that are due get their notification. Pauses nest through a counter, and ending the
 * last one moves m_lastClock forward so that the paused time drops out of the next step.
 */
#include "scenegraph/SimulationTime.h"

#include "foundation/AppClock.h"

namespace TW {

namespace {

std::int32_t appClock()
{
    return static_cast<std::int32_t>(getAppClockMs());
}

} // namespace

NameAtom TimeExpiredNotification::timeExpiredName()
{
    static const NameAtom name = NameAtomTable::intern("TimeExpired");
    return name;
}

ISimulationTime::ISimulationTime()
{
    reset();
}

void ISimulationTime::reset()
{
    m_days = 0;
    m_msOfDay = 0;
    m_lastStep = 0;
    // Outstanding pauses are dropped too: a resume that arrives later for one of them, with no new
    // pause, finds zero and returns 0.
    m_pauseCount = 0;
    m_pausedElapsed = 0;
    m_rate = 1.0f;
    // One millisecond back, so the first step is never empty.
    m_lastClock = static_cast<std::int32_t>(static_cast<std::uint32_t>(appClock()) - 1u);
}

std::int32_t ISimulationTime::pause()
{
    if (m_pauseCount++ != 0)
        return 0;
    m_pausedElapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(appClock()) -
                                                static_cast<std::uint32_t>(m_lastClock));
    return m_pausedElapsed;
}

std::int32_t ISimulationTime::resume(std::int32_t at)
{
    if (m_pauseCount == 0)
        return 0;
    if (--m_pauseCount != 0)
        return 0;
    // The time between the last step and the pause still counts; the pause does not.
    const std::uint32_t back = static_cast<std::uint32_t>(at != 0 ? at : m_pausedElapsed);
    // With the last step at 1000, a pause at 1040 and a resume at 5000, back is 40 and the last
    // clock becomes 4960, so a step at 5010 covers 50 ms.
    m_lastClock = static_cast<std::int32_t>(static_cast<std::uint32_t>(appClock()) - back);
    return m_lastClock;
}

void ISimulationTime::advance(std::int32_t clock)
{
    // The 32-bit clock wrapped since the last step.
    if (static_cast<std::int64_t>(m_lastClock) - clock > 0x3FFFFFFF)
        m_lastClock = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_lastClock) - 0x7FFFFFFFu);
    const std::int32_t delta =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(clock) - static_cast<std::uint32_t>(m_lastClock));
    // In double: a float would round steps above 2^24 ms (about 4.6 hours).
    m_lastStep = static_cast<std::int32_t>(static_cast<double>(delta) * static_cast<double>(m_rate));
    if (m_pauseCount != 0)
        return;
    std::uint32_t step = static_cast<std::uint32_t>(m_lastStep);
    // A step of 90000000 ms adds one day and leaves 3600000, which is also what m_lastStep then
    // reports.
    if (step >= static_cast<std::uint32_t>(kMsPerDay)) {
        m_days += static_cast<std::int32_t>(step / kMsPerDay);
        step %= kMsPerDay;
        m_lastStep = static_cast<std::int32_t>(step);
    }
    m_msOfDay += static_cast<std::int32_t>(step);
    // Both parts were below one day, so a single carry is enough.
    if (m_msOfDay >= kMsPerDay) {
        ++m_days;
        m_msOfDay -= kMsPerDay;
    }
    m_lastClock = clock;
    // Dispatched last, so that listeners see the finished time and last clock.
    if (queuedCount() != 0)
        sendTimeExpired();
}

void ISimulationTime::copyTimeFrom(const ISimulationTime& other)
{
    m_rate = other.m_rate;
    m_days = other.m_days;
    m_msOfDay = other.m_msOfDay;
    m_lastStep = other.m_lastStep;
    m_lastClock = other.m_lastClock;
    m_pausedElapsed = other.m_pausedElapsed;
    m_pauseCount = other.m_pauseCount;
}

void ISimulationTime::advanceToNow()
{
    advance(appClock());
}

void ISimulationTime::sendTimeExpired()
{
    if (m_pauseCount != 0)
        return;
    TimeExpiredNotification notification(this, m_msOfDay);
    dispatchDue(static_cast<std::uint32_t>(m_msOfDay), notification);
}

} // namespace TW
