#pragma once
// The log limiters' clock, stepped by the test for as long as it lives, every limiter
// (TW_LOG_LIMITED's places too) afresh when it comes and when it goes: which lines pass
// then depends on the steps alone, not on how long the test takes or what ran before.
#include "foundation/LogLimiter.h"
#include "foundation/ScopedInstall.h"

#include <atomic>
#include <chrono>

namespace TWTest {

class SteppedLimiterClock {
public:
    SteppedLimiterClock() { TW::LogLimiter::resetAll(); }
    ~SteppedLimiterClock() { TW::LogLimiter::resetAll(); }
    SteppedLimiterClock(const SteppedLimiterClock&) = delete;
    SteppedLimiterClock& operator=(const SteppedLimiterClock&) = delete;

    void advance(std::chrono::milliseconds step) { m_ms += step.count(); }

private:
    // Far from the steady clock's zero, which a limiter that never passed a line holds.
    std::atomic<std::int64_t> m_ms{1000000000};
    TW::ScopedInstall<TW::LogLimiter::Clock> m_install{&TW::LogLimiter::setClock, [this] {
        return TW::LogLimiter::TimePoint(std::chrono::milliseconds(m_ms.load()));
    }};
};

} // namespace TWTest
