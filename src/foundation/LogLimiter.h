#pragma once
// Lets one log line of a kind through per period and counts the lines held back, so
// that an event a peer can repeat at will (a refused connection, an ignored request
// flag) cannot flood the log. The first line always passes; the next one that passes
// says how many were held back meanwhile.
//
// A place that reports several kinds of failure (told apart by a key: an error code)
// limits each kind on its own, so one kind repeated never hides the first line of
// another. The kinds a place keeps apart are bounded (keysPerPlace): a new kind takes the
// slot of one whose period has passed and that holds nothing back; while none has, the
// kinds past the bound share one more slot between them. A key is never a value a peer
// chooses (an address, a member's id, the error code of a peer's reply): it tells apart
// the kinds of this program's own lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace TW {

class LogLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // What every limiter reads the time from; empty: the steady clock.
    using Clock = std::function<TimePoint()>;
    static constexpr std::size_t DefaultKeysPerPlace = 32;

    explicit LogLimiter(std::chrono::milliseconds period = std::chrono::seconds(10)) : m_period(period) {}
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // True when a line may be written now; held receives how many were held back
    // since the last line that passed.
    bool allow(std::uint64_t& held) { return allow(0, held); }
    // The same for the lines of one kind.
    bool allow(std::int64_t key, std::uint64_t& held);
    // Every limiter, those of TW_LOG_LIMITED's places too, forgets its last line and what
    // it held back: the next line of each passes as the first (tests).
    static void resetAll();

    // Installs the clock of all limiters (tests: one they step, so that what passes does
    // not depend on how long they take); returns the one installed before.
    static Clock setClock(Clock clock);

    // How many kinds each limiter keeps apart (at least 1); returns the previous bound.
    static std::size_t setKeysPerPlace(std::size_t keys);
    static std::size_t keysPerPlace();

private:
    struct Slot {
        TimePoint last{};
        bool passed = false;
        std::uint64_t held = 0;
    };
    bool allowIn(Slot& slot, TimePoint now, std::uint64_t& held);
    // Makes room for a new kind; false when every slot is still in use.
    bool freeSlot(TimePoint now);

    std::mutex m_mutex;
    const std::chrono::milliseconds m_period;
    std::map<std::int64_t, Slot> m_slots;
    Slot m_beyond; // the kinds past the bound
    std::uint64_t m_epoch = 0;
};

} // namespace TW
