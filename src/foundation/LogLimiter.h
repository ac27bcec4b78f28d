#pragma once
// Lets one log line of a kind through per period and counts the lines held back, so
// that an event a peer can repeat at will (a refused connection, an ignored request
// flag) cannot flood the log. The first line always passes; the next one that passes
// says how many were held back meanwhile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace TW {

class LogLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // What every limiter reads the time from; empty: the steady clock.
    using Clock = std::function<TimePoint()>;

    explicit LogLimiter(std::chrono::milliseconds period = std::chrono::seconds(10)) : m_period(period) {}
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // True when a line may be written now; held receives how many were held back
    // since the last line that passed.
    bool allow(std::uint64_t& held);
    // Every limiter, those of TW_LOG_LIMITED's places too, forgets its last line and what
    // it held back: the next line of each passes as the first (tests).
    static void resetAll();

    // Installs the clock of all limiters (tests: one they step, so that what passes does
    // not depend on how long they take); returns the one installed before.
    static Clock setClock(Clock clock);

private:
    std::mutex m_mutex;
    const std::chrono::milliseconds m_period;
    TimePoint m_last{};
    bool m_passed = false;
    std::uint64_t m_held = 0;
    std::uint64_t m_epoch = 0;
};

} // namespace TW
