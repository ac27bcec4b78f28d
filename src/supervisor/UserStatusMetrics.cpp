/*
 * Keeps a session's time as closed totals per state plus one running stretch, and turns the result
 * into an action code. A state change moves the stretch into the total of the state being left and
 * restarts it; the getters add the running stretch on the fly, so they need no state change first.
 * The rule only reads the metrics, checking session limits before those of the current state.
 */
#include "supervisor/UserStatusMetrics.h"

#include "foundation/AppLog.h"
#include "foundation/VDictionary.h"
#include "services/IAdmin.h"

namespace TW {

namespace {

std::int64_t metricsNow()
{
    return IAdmin::getServerTime().seconds();
}

// Differences on the low 32 bits, as the counters are kept.
std::uint32_t metricsSince(std::int64_t start)
{
    // The result stays right when the low 32 bits roll over: start 0xFFFFFFFE and now 3 give 5.
    return static_cast<std::uint32_t>(metricsNow()) - static_cast<std::uint32_t>(start);
}

} // namespace

// Copies the first reading instead of taking a second, so session and first stretch start on the
// same second. This relies on m_sessionStart being declared first.
TimerMetrics::TimerMetrics() : m_sessionStart(metricsNow()), m_stateStart(m_sessionStart) {}

TimerMetrics::~TimerMetrics()
{
    TW_LOG(LogLevel::Info, "Supervisor", "TimerMetrics", "~TimerMetrics",
           "Closing TimerMetrics:\n\tTotal:\t" << sessionSeconds() << " seconds."
                                               << "\n\tWork:\t" << workSeconds() << " seconds."
                                               << "\n\tPlay:\t" << playSeconds() << " seconds."
                                               << "\n\tIdle:\t" << idleSeconds() << " seconds.");
}

std::uint32_t TimerMetrics::sessionSeconds() const
{
    return metricsSince(m_sessionStart);
}

std::uint32_t TimerMetrics::stateSeconds() const
{
    return metricsSince(m_stateStart);
}

std::uint32_t TimerMetrics::withRunning(std::uint32_t total, std::int32_t state) const
{
    // With 40 closed work seconds and 15 running, Work reads 55 while the other totals stand
    // still.
    return m_state == state ? total + stateSeconds() : total;
}

std::uint32_t TimerMetrics::workSeconds() const
{
    return withRunning(m_workTotal, Work);
}

std::uint32_t TimerMetrics::playSeconds() const
{
    return withRunning(m_playTotal, Play);
}

std::uint32_t TimerMetrics::idleSeconds() const
{
    return withRunning(m_idleTotal, Idle);
}

void TimerMetrics::setState(std::int32_t state)
{
    if (state == m_state)
        return;
    // Must be read before the restart below, and credited to the old state before m_state changes.
    const std::uint32_t stretch = stateSeconds();
    if (m_state == Work) {
        m_workTotal += stretch;
    } else if (m_state == Play) {
        m_playTotal += stretch;
        // Stops at zero, since an unsigned credit would otherwise wrap to a huge one.
        m_playCredit = m_playCredit > stretch ? m_playCredit - stretch : 0;
    } else if (m_state == Idle) {
        m_idleTotal += stretch;
    }
    m_stateStart = metricsNow();
    m_state = state;
}

void TimerMetrics::writeTo(VDictionary& out, bool longNames) const
{
    const auto asInt = [](std::uint32_t v) { return IVariant(static_cast<int>(v)); };
    if (longNames) {
        out["Session Time (seconds)"] = asInt(sessionSeconds());
        out["Work Time (seconds)"] = asInt(workSeconds());
        out["Play Time (seconds)"] = asInt(playSeconds());
        return;
    }
    out["SessionTime"] = asInt(sessionSeconds());
    out["WorkTime"] = asInt(workSeconds());
    out["PlayTime"] = asInt(playSeconds());
    out["IdleTime"] = asInt(idleSeconds());
}

std::int32_t TimeRule::evaluate(const TimerMetrics& metrics) const
{
    const std::uint32_t session = metrics.sessionSeconds();
    if (session >= sessionLimit)
        return 2;
    if (session >= secondSessionLimit)
        return 3;
    const std::uint32_t t = metrics.stateSeconds();
    switch (metrics.getState()) {
    case TimerMetrics::Work:
        // Both must hold, and the credit must exceed its limit: equal is not enough.
        if (t >= workLimit && metrics.getPlayCredit() > playCreditLimit)
            return 4;
        break;
    case TimerMetrics::Play:
        if (t >= playLimit)
            return 1;
        break;
    case TimerMetrics::Idle:
        return 0;
    default:
        break;
    }
    // Reached by work and play that met no limit of their own, and by unknown states; idle has
    // already returned.
    return t >= stretchLimit ? 1 : 0;
}

} // namespace TW
