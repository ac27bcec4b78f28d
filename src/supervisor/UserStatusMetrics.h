#pragma once
// The session's time accounting (work, play and idle stretches on the server
// time) and the rule that decides from it whether the user should be sent to the
// default activity or logged off.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

class VDictionary;

class TimerMetrics {
public:
    enum State : std::int32_t { Work = 0, Play = 1, Idle = 2 };

    // Both start times are the server time now.
    TimerMetrics();
    // Logs the closing totals.
    ~TimerMetrics();
    TimerMetrics(const TimerMetrics&) = delete;
    TimerMetrics& operator=(const TimerMetrics&) = delete;

    std::uint32_t sessionSeconds() const;
    std::uint32_t stateSeconds() const;
    std::uint32_t workSeconds() const;
    std::uint32_t playSeconds() const;
    std::uint32_t idleSeconds() const;
    std::int32_t getState() const { return m_state; }
    std::uint32_t getPlayCredit() const { return m_playCredit; }
    // The stretch being left goes to its total (play also uses up credit).
    void setState(std::int32_t state);
    // Long names: the three entries of the logout event; short names: four.
    void writeTo(VDictionary& out, bool longNames) const;

private:
    std::uint32_t withRunning(std::uint32_t total, std::int32_t state) const;

    std::int64_t m_sessionStart;
    std::int64_t m_stateStart;
    std::uint32_t m_workTotal = 0;
    std::uint32_t m_playTotal = 0;
    std::uint32_t m_idleTotal = 0;
    std::uint32_t m_playCredit = 0;
    std::int32_t m_state = Work;
};

class TimeRule {
public:
    static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

    virtual ~TimeRule() = default;
    // 0 nothing, 1 or 4 the default activity, 2 or 3 log off.
    std::int32_t evaluate(const TimerMetrics& metrics) const;

    std::uint32_t sessionLimit = kNoLimit;
    std::uint32_t playLimit = kNoLimit;
    std::uint32_t workLimit = 0;
    std::uint32_t playCreditLimit = 1;
    std::uint32_t secondSessionLimit = kNoLimit;
    std::uint32_t stretchLimit = kNoLimit;
};

} // namespace TW
