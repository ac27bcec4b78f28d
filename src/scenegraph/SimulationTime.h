#pragma once
// The clock of one scene or asset bag: scene time stands still while paused and
// restarts at reset. Listeners waiting for a scene time get "TimeExpired".
#include "foundation/MNotificationSender.h"

#include <cstdint>

namespace TW {

// "TimeExpired", with the scene time at which it was sent.
struct TimeExpiredNotification : Notification {
    TimeExpiredNotification(MNotificationSender* sender, std::int32_t ms)
        : Notification(timeExpiredName(), sender), msOfDay(ms)
    {
    }
    static NameAtom timeExpiredName();
    std::int32_t msOfDay;
};

class ISimulationTime : public MNotificationSenderPriorityQ {
public:
    static constexpr std::int32_t kMsPerDay = 86400000;

    ISimulationTime();

    void reset();
    // Returns the time between the last step and this first pause (0 when nested).
    std::int32_t pause();
    // Returns the new last clock when the last pause ends, else 0.
    std::int32_t resume(std::int32_t at = 0);
    void advance(std::int32_t clock);
    void advanceToNow();
    void sendTimeExpired();
    // Takes over the other clock's time and pause state; queued listeners stay
    // with the clock they joined.
    void copyTimeFrom(const ISimulationTime& other);

    bool paused() const { return m_pauseCount != 0; }
    float rate() const { return m_rate; }
    // The time-scale factor (the key commands' time scaling).
    void setRate(float rate) { m_rate = rate; }
    std::int32_t days() const { return m_days; }
    std::int32_t msOfDay() const { return m_msOfDay; }
    std::int32_t lastStep() const { return m_lastStep; }
    std::int32_t lastClock() const { return m_lastClock; }
    std::int32_t pauseCount() const { return m_pauseCount; }

private:
    float m_rate = 1.0f;
    std::int32_t m_days = 0;
    std::int32_t m_msOfDay = 0;
    std::int32_t m_lastStep = 0;
    std::int32_t m_lastClock = 0;
    std::int32_t m_pausedElapsed = 0;
    std::int32_t m_pauseCount = 0;
};

} // namespace TW
