#include "foundation/LogLimiter.h"

namespace TW {

bool LogLimiter::allow(std::uint64_t& held)
{
    const auto now = std::chrono::steady_clock::now();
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

} // namespace TW
