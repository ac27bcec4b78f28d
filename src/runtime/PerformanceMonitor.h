#pragma once
// The check of whether stretching the content to the window is affordable.
// While a check runs, the main loop times each pass ("OSUpdate", from one pass
// to the next) and each frame ("RunGL"); after [PerformanceMonitor] SampleSize
// frames, or once MaxPeriodMS have passed, the trimmed means are logged and,
// when the check adjusts, stretching is switched off if either is too slow (one
// more check without adjusting then shows the effect). The application
// framework owns it and runs its timed frame. Main thread only.
#include "runtime/PerformanceSampler.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

class IRuntimeApp;

// The two samplers and the limits, read once when made.
class PerformanceMonitor {
public:
    PerformanceMonitor(std::uint32_t sampleSize, std::uint32_t maxPeriodMs);

    PerformanceSampler& runGL() { return m_runGL; }
    PerformanceSampler& osUpdate() { return m_osUpdate; }
    // Application-clock ms of the first timed pass; 0 until then.
    std::uint32_t startTime = 0;
    std::uint32_t maxPeriodMs;
    // "RunGL" holds a full history, or more than maxPeriodMs passed since the start.
    bool complete(std::uint32_t now) const;

private:
    PerformanceSampler m_runGL;
    PerformanceSampler m_osUpdate;
};

class PerformanceCheck {
public:
    explicit PerformanceCheck(IRuntimeApp& app) : m_app(app) {}

    // [PerformanceMonitor] CheckEverySecs: 1 to 59 give 1 (one check only),
    // any other value that many seconds in ms (0: no automatic check).
    static std::uint32_t checkIntervalFor(std::int32_t seconds);
    // Reads CheckEverySecs (default 1).
    void readCheckInterval();
    // Stretching on, an 800-wide desktop, an interval, and no check yet or the
    // interval passed since the last one ended.
    bool autoStartDue(bool stretching, std::int32_t desktopWidth) const;
    // Made on first use; an inactive monitor restarts with empty samples. The
    // adjust flag takes the argument in any case.
    void start(bool adjust);
    // One pass of the main loop with the frame timed; finishes the check when complete.
    void timedFrame(const std::function<void()>& frame);

    bool active() const { return m_active; }
    bool adjust() const { return m_adjust; }
    std::uint32_t checkInterval() const { return m_checkInterval; }
    std::uint32_t lastCheckEnd() const { return m_lastCheckEnd; }
    PerformanceMonitor* monitor() const { return m_monitor.get(); }

private:
    void finish();

    IRuntimeApp& m_app;
    std::unique_ptr<PerformanceMonitor> m_monitor;
    std::uint32_t m_checkInterval = 1;
    std::uint32_t m_lastCheckEnd = 0;
    bool m_active = false;
    bool m_adjust = false;
};

} // namespace TW
