#include "foundation/LogLimiter.h"

#include "platform/NeverDestroyed.h"

#include <atomic>
#include <utility>

namespace TW {

namespace {

// Limiters of static objects may still ask for the time while the process ends.
struct LimiterClock {
    std::mutex lock;
    LogLimiter::Clock clock;
};

LimiterClock& limiterClock()
{
    static NeverDestroyed<LimiterClock> clock;
    return *clock;
}

LogLimiter::TimePoint limiterNow()
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    return c.clock ? c.clock() : std::chrono::steady_clock::now();
}

// Bumped by resetAll: a limiter that last saw an older value starts afresh.
std::atomic<std::uint64_t> limiterEpoch{0};

std::atomic<std::size_t> limiterKeys{LogLimiter::DefaultKeysPerPlace};

} // namespace

bool LogLimiter::allowIn(Slot& slot, TimePoint now, std::uint64_t& held)
{
    if (slot.passed && now - slot.last < m_period) {
        ++slot.held;
        return false;
    }
    slot.passed = true;
    slot.last = now;
    held = slot.held;
    slot.held = 0;
    return true;
}

bool LogLimiter::allow(std::int64_t key, std::uint64_t& held)
{
    const TimePoint now = limiterNow();
    const std::uint64_t epoch = limiterEpoch.load(std::memory_order_acquire);
    const std::size_t bound = keysPerPlace();
    std::lock_guard lock(m_mutex);
    if (m_epoch != epoch) {
        m_epoch = epoch;
        m_slots.clear();
        m_beyond = Slot();
    }
    auto it = m_slots.find(key);
    if (it == m_slots.end()) {
        if (m_slots.size() >= bound && !freeSlot(now))
            return allowIn(m_beyond, now, held);
        it = m_slots.emplace(key, Slot()).first;
    }
    return allowIn(it->second, now, held);
}

bool LogLimiter::freeSlot(TimePoint now)
{
    // A kind whose period has passed and that holds nothing back has nothing left to
    // say: its slot goes to the new kind, so that kinds seen long ago never keep a new
    // one's first line out. One that holds lines back keeps its slot, to report them.
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
        if (it->second.held == 0 && now - it->second.last >= m_period) {
            m_slots.erase(it);
            return true;
        }
    }
    return false;
}

void LogLimiter::resetAll()
{
    limiterEpoch.fetch_add(1, std::memory_order_acq_rel);
}

LogLimiter::Clock LogLimiter::setClock(Clock clock)
{
    LimiterClock& c = limiterClock();
    std::lock_guard lock(c.lock);
    std::swap(c.clock, clock);
    return clock;
}

std::size_t LogLimiter::setKeysPerPlace(std::size_t keys)
{
    return limiterKeys.exchange(keys == 0 ? 1 : keys);
}

std::size_t LogLimiter::keysPerPlace()
{
    return limiterKeys.load();
}

} // namespace TW
