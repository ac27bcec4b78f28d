#pragma once
// Lets one log line of a kind through per period and counts the lines held back, so
// that an event a peer can repeat at will (a refused connection, an ignored request
// flag) cannot flood the log. The first line always passes; the next one that passes
// says how many were held back meanwhile.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace TW {

class LogLimiter {
public:
    explicit LogLimiter(std::chrono::milliseconds period = std::chrono::seconds(10)) : m_period(period) {}
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // True when a line may be written now; held receives how many were held back
    // since the last line that passed.
    bool allow(std::uint64_t& held);

private:
    std::mutex m_mutex;
    const std::chrono::milliseconds m_period;
    std::chrono::steady_clock::time_point m_last{};
    bool m_passed = false;
    std::uint64_t m_held = 0;
};

} // namespace TW
