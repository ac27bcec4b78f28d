#pragma once
// The one inactivity timer of the process, shared by every scene: when the user
// last did something, in seconds of the wall clock, and the idle time at which
// the Supervisor is told next. Scripts can ask for idle time to be ignored; the
// Supervisor is then told only of an idle time that reaches its own limit.
//
// Used by the thread that runs the scenes.
#include <cstdint>
#include <functional>

namespace TW {

class InactivityTimer {
public:
    // The first threshold, and the step by which it grows after each report.
    static constexpr std::int64_t kThreshold = 30;
    // Activity after this long is reported as the end of an inactivity.
    static constexpr std::int64_t kLongIdle = 300;
    // Input switched on less than this long after the last activity counts as activity.
    static constexpr std::int64_t kRecentActivity = 1200;

    // Seconds of the wall clock.
    using Clock = std::function<std::int64_t()>;

    static InactivityTimer& instance();
    // Replaces the clock (tests); an empty one restores the wall clock. Returns
    // the one installed before.
    static Clock setClock(Clock clock);
    static std::int64_t now();

    // Once per frame: past the threshold, the Supervisor hears of the idle time
    // (unless it is ignored and below the Supervisor's limit), and the threshold
    // moves 30 seconds past it.
    void checkIdle();
    // Input: after a long or reported idle time the Supervisor hears that it
    // ended (with the same exception), the threshold goes back to 30; the last
    // activity becomes now.
    void noteUserActivity();
    // A scene starts: activity now, threshold 30.
    void restart();
    // Input is switched on: recent activity moves to now; threshold 30.
    void inputEnabled();

    void setIgnoreIdle(bool ignore) { m_ignoreIdle = ignore; }
    bool ignoreIdle() const { return m_ignoreIdle; }
    std::int64_t lastActivity() const { return m_lastActivity; }
    std::int64_t threshold() const { return m_threshold; }
    // Seconds since the last activity.
    std::int64_t idleSeconds() const { return now() - m_lastActivity; }

private:
    InactivityTimer();
    // True when the Supervisor is to hear of this idle time.
    bool reports(std::int64_t idle) const;

    std::int64_t m_lastActivity;
    std::int64_t m_threshold = kThreshold;
    bool m_ignoreIdle = false;
};

} // namespace TW
