/*
 * Times frames and main-loop passes to decide whether the desktop can stay stretched. start()
 * empties the two samplers, timedFrame() feeds them once per pass, and finish() logs their trimmed
 * means and may switch stretching off through the application. start() must have run before
 * timedFrame(), which uses the monitor without testing for it. autoStartDue() works from the
 * interval and the end time that finish() leaves behind.
 */
#include "runtime/PerformanceMonitor.h"

#include "foundation/AppClock.h"
#include "foundation/AppLog.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"

namespace TW {

namespace {

std::int32_t setting(IRuntimeApp& app, const char* key, std::int32_t defaultValue)
{
    return app.settings().getValue(AppSettings::PerformanceMonitor(), key, IVariant(defaultValue)).toInt();
}

std::uint32_t roundedMs(double seconds)
{
    // Adding 0.5 before truncating rounds to the nearest: 0.0996 s gives 100.1 and so 100 ms,
    // which is no longer below a limit of 100.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds * 1000.0 + 0.5));
}

} // namespace

PerformanceMonitor::PerformanceMonitor(std::uint32_t sampleSize, std::uint32_t maxPeriod)
    : maxPeriodMs(maxPeriod), m_runGL("RunGL", PerformanceSampler::Duration, sampleSize),
      m_osUpdate("OSUpdate", PerformanceSampler::Duration, sampleSize)
{
}

bool PerformanceMonitor::complete(std::uint32_t now) const
{
    // The comparison is strict, so a limit of 10000 ms ends the check at 10001. The unsigned
    // difference stays right when the clock wraps.
    return m_runGL.count() >= m_runGL.history() || (startTime != 0 && now - startTime > maxPeriodMs);
}

std::uint32_t PerformanceCheck::checkIntervalFor(std::int32_t seconds)
{
    if (seconds >= 1 && seconds <= 59)
        return 1;
    return static_cast<std::uint32_t>(seconds) * 1000u;
}

void PerformanceCheck::readCheckInterval()
{
    m_checkInterval = checkIntervalFor(setting(m_app, "CheckEverySecs", 1));
}

bool PerformanceCheck::autoStartDue(bool stretching, std::int32_t desktopWidth) const
{
    if (!stretching || desktopWidth != 800 || m_checkInterval == 0)
        return false;
    return m_lastCheckEnd == 0 || getAppClockMs() - m_lastCheckEnd >= m_checkInterval;
}

void PerformanceCheck::start(bool adjust)
{
    if (!m_active) {
        if (!m_monitor) {
            const std::int32_t size = setting(m_app, "SampleSize", 40);
            const std::int32_t period = setting(m_app, "MaxPeriodMS", 10000);
            // At least one sample is asked for, since a history of 0 would make complete() true
            // before anything was measured.
            m_monitor = std::make_unique<PerformanceMonitor>(static_cast<std::uint32_t>(size > 0 ? size : 1),
                                                             static_cast<std::uint32_t>(period));
        }
        m_active = true;
        m_monitor->startTime = 0;
        m_monitor->runGL().reset();
        m_monitor->osUpdate().reset();
    }
    m_adjust = adjust;
}

void PerformanceCheck::timedFrame(const std::function<void()>& frame)
{
    PerformanceMonitor& m = *m_monitor;
    // OSUpdate spans one pass to the next, so it is stopped before it is started again. stop()
    // answers -1 only when that sampler was never started, and such a pass adds no sample.
    if (m.osUpdate().stop() < 0)
        m.startTime = getAppClockMs();
    m.osUpdate().start();
    m.runGL().start();
    frame();
    m.runGL().stop();
    if (m_active && m.complete(getAppClockMs()))
        finish();
}

void PerformanceCheck::finish()
{
    PerformanceMonitor& m = *m_monitor;
    m_lastCheckEnd = getAppClockMs();
    // Cleared before the start(false) below, which empties the samplers only when no check is
    // active.
    m_active = false;
    // An interval of 1 stands for a single automatic check; at 0 autoStartDue() answers false,
    // while start() still works.
    if (m_checkInterval == 1)
        m_checkInterval = 0;
    const bool dump = m_app.settings().getValue(AppSettings::PerformanceMonitor(), "LogSamples", IVariant(false)).toBool();
    const std::int32_t ignore = setting(m_app, "HiLoSamplesToIgnore", 5);
    const double runGL = m.runGL().trimmedMean(ignore, dump);
    const double osUpdate = m.osUpdate().trimmedMean(ignore, dump);
    const std::uint32_t runGLms = roundedMs(runGL);
    const std::uint32_t osUpdateMs = roundedMs(osUpdate);
    TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run", "==> Performance Monitor Results <<==");
    TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run",
           "  Avg OSUpdate=" << osUpdateMs << "ms (" << osUpdate << ")  RunGL=" << runGLms << "ms (" << runGL
                             << ")");
    if (!m_adjust)
        return;
    const auto maxBetween = static_cast<std::uint32_t>(setting(m_app, "MaxAcceptableTimeBetweenUpdatesMS", 100));
    const auto maxInLoop = static_cast<std::uint32_t>(setting(m_app, "MaxAcceptableTimeInGameLoopMS", 100));
    TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run",
           "  MaxAcceptableTimeBetweenUpdatesMS=" << maxBetween << "  MaxAcceptableTimeInGameLoopMS=" << maxInLoop
                                                  << "  HiLoSamplesToIgnore=" << ignore);
    if (osUpdateMs < maxBetween && runGLms < maxInLoop) {
        TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run",
               "==> Performance Monitor: Performance is satisfactory, no changes made");
        return;
    }
    TW_LOG(LogLevel::Info, "RT", "IAppFramework", "Run",
           "==> Performance Monitor: Performance is unsatisfactory, disabling screen stretching; "
           "MaxAcceptableTimeBetweenUpdatesMS="
               << maxBetween << "  MaxAcceptableTimeInGameLoopMS=" << maxInLoop);
    m_app.SetStretchDesktopToWindow(false);
    // The means were read above, so the samples can go. With adjust false the next finish()
    // returns after logging them, which keeps this from repeating.
    start(false);
}

} // namespace TW
