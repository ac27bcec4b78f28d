#pragma once
// The session's time metrics, the rule that judges them, and the user's status:
// a one-second tick that writes the "Status" section of the activity data every
// five seconds and tells the "UserStatus" service where this client is every minute.
#include "foundation/CountedBody.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/VDictionary.h"
#include "supervisor/SupervisorHooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace TW {

class NamedServiceClient;
class PeerLocation;
class TWTimer;

// Session, work, play and idle time, all taken on the server time.
class TimerMetrics {
public:
    static constexpr int Work = 0;
    static constexpr int Play = 1;
    static constexpr int Idle = 2;

    TimerMetrics();
    // Logs the totals.
    ~TimerMetrics();
    TimerMetrics(const TimerMetrics&) = delete;
    TimerMetrics& operator=(const TimerMetrics&) = delete;

    std::uint32_t sessionSeconds() const;
    std::uint32_t stateSeconds() const;
    int getState() const { return m_state; }
    std::uint32_t getPlayCredit() const { return m_playCredit; }
    std::uint32_t workSeconds() const { return totalWith(Work, m_workTotal); }
    std::uint32_t playSeconds() const { return totalWith(Play, m_playTotal); }
    std::uint32_t idleSeconds() const { return totalWith(Idle, m_idleTotal); }

    // Closes the current stretch into its total (play also spends the credit).
    void setState(int state);
    // Play time the rule may grant; nothing in the program grants any yet.
    void addPlayCredit(std::uint32_t seconds);
    // Long names: the logout event's three entries; short names: the status section's four.
    void writeTo(VDictionary& out, bool longNames) const;

private:
    std::uint32_t totalWith(int state, std::uint32_t total) const
    {
        return m_state == state ? total + stateSeconds() : total;
    }

    ITime m_sessionStart;
    ITime m_stateStart;
    std::uint32_t m_workTotal = 0;
    std::uint32_t m_playTotal = 0;
    std::uint32_t m_idleTotal = 0;
    std::uint32_t m_playCredit = 0;
    int m_state = Work;
};

// What the metrics call for: 0 nothing, 1 or 4 the default activity, 2 or 3 log off.
class TimeRule {
public:
    virtual ~TimeRule() = default;
    int evaluate(const TimerMetrics& metrics) const;

    std::uint32_t sessionLimit = 0xFFFFFFFFu;
    std::uint32_t playLimit = 0xFFFFFFFFu;
    std::uint32_t workLimit = 0;
    std::uint32_t playCreditLimit = 1;
    std::uint32_t secondSessionLimit = 0xFFFFFFFFu;
    std::uint32_t stretchLimit = 0xFFFFFFFFu;
};

class UserStatus;

// What a user status's timer and heartbeat run: by default the status's own tick and
// location report. The status owns it and ends its timer and heartbeats before anything
// of it goes, so neither reaches a half-destroyed object; tests give one that counts or
// holds them.
class UserStatusTarget {
public:
    virtual ~UserStatusTarget() = default;
    // Every second, on the timer thread.
    virtual void tick(UserStatus& status);
    // Every minute, on the "heartbeat" worker.
    virtual void heartbeat(UserStatus& status);
};

class UserStatus : public MTNotificationSender, public CountedBody {
public:
    // Another user's: never ticks, never reports a location.
    explicit UserStatus(std::int32_t userOid);
    // The logged-in user's: ticks every second from one second on, through the target
    // (the status's own without one).
    explicit UserStatus(std::unique_ptr<UserStatusTarget> target = nullptr);
    // Ends the ticks and waits for a heartbeat under way first.
    ~UserStatus() override;
    UserStatus(const UserStatus&) = delete;
    UserStatus& operator=(const UserStatus&) = delete;

    std::int32_t userOid() const { return m_userOid; }
    TimerMetrics& metrics() { return *m_metrics; }
    TimeRule& timeRule() { return m_rule; }
    bool proxyOff() const { return m_proxyOff.load(); }
    // The login sets it for a sharing account.
    void setProxyOff(bool on) { m_proxyOff = on; }
    // A copy of the status dictionary.
    VDictionary statusValues();

    // setProxyLocation unless proxy off is set.
    void refreshLocation();
    // A status text and flag for the "UserStatus" service, with the user and the
    // client's endpoint; "NetworkActive" records whether it went out.
    void updateStatus(const TWString& status, std::int32_t flag);
    // "setLocation" while online; "NetworkActive" records whether it went out.
    void setProxyLocation();
    // The metrics, "NetworkActive" and "CurrentTime" into the "Status" section; while
    // active, "NetworkActive" is online with neither "Supervisor" nor "Download" failing
    // (the server last used for it disabled in the connection manager's failure list).
    void updateStatusData();
    // On the main thread: the default activity or the logoff the rule calls for.
    void DoTimeBasedAction();
    // The one-second tick (the timer thread).
    void timerCallback();

private:
    // The "UserStatus" service while online; a throw is logged under the method.
    void callStatusService(const char* method,
                           const std::function<void(NamedServiceClient&, const PeerLocation&)>& call);
    void runHeartbeatFromTimer();
    void heartbeat();
    void checkTimeRule();
    void logMemory();

    Mutex m_lock;
    int m_ruleTicks = 0;
    int m_heartbeatTicks = 0;
    std::int32_t m_userOid = 0;
    VDictionary m_status;
    TimeRule m_rule;
    std::unique_ptr<TimerMetrics> m_metrics;
    std::unique_ptr<UserStatusTarget> m_target;
    std::unique_ptr<TWTimer> m_timer;
    std::atomic<bool> m_proxyOff{true};
    // What a queued heartbeat reaches the status through: the destructor empties it,
    // waiting for a heartbeat that is running, so none runs on a destroyed status.
    struct HeartbeatGate {
        std::mutex lock;
        UserStatus* status = nullptr;
    };
    std::shared_ptr<HeartbeatGate> m_heartbeatGate = std::make_shared<HeartbeatGate>();
};

// A Supervisor's user status as the Supervisor holds it: the inactivity's state
// changes and the logout's metrics go to the status's own.
class SupervisorUserStatus : public ISupervisorUserStatus {
public:
    explicit SupervisorUserStatus(CountedPointer<UserStatus> status) : m_status(std::move(status)) {}
    void setTimerState(std::int32_t state) override;
    void fillTimerMetrics(VDictionary& out, bool final) override;
    const CountedPointer<UserStatus>& status() const { return m_status; }

private:
    CountedPointer<UserStatus> m_status;
};

// Makes the logged-in user's ticking status for that user's Supervisor, a quiet one
// for any other.
SupervisorUserStatusFactory makeUserStatusFactory();

} // namespace TW
