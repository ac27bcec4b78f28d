// Idle time as the runtime's inactivity timer reports it: recorded when it ends,
// an automatic logoff of the logged-in user, or, with nobody logged in, the
// application's quit.
#include "supervisor/Supervisor.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "scenegraph/SceneHooks.h"
#include "supervisor/SupervisorLogCalls.h"

#include <atomic>
#include <limits>

namespace TW {

namespace {

constexpr const char* kIdleCategory = "Supervisor";
// Shared by the "Inactivity Ended" and "Timeout" records; only the record name tells them apart.
constexpr std::int32_t kInactivityKind = 25;

// The three limits are in seconds and process-wide, and -1 switches the one concerned off. They
// are atomic because they are set and read without a lock.
std::atomic<std::int32_t> g_ignoreThreshold{CSupervisor::kDefaultIgnoreThreshold};
std::atomic<std::int32_t> g_logoffTimeout{CSupervisor::kDefaultLogoffTimeout};
std::atomic<std::int32_t> g_shutdownTimeout{CSupervisor::kDefaultShutdownTimeout};

class SupervisorIdleHook : public ISupervisorInactivity {
public:
    // Read anew on each call, so a change through SetInactivityParams shows the next time the
    // limit is asked for. HandleInactivity compares the threshold only when idle time has ended;
    // while it lasts, the reports it gets are acted on whatever the threshold.
    std::int64_t inactivityLimit() const override
    {
        const std::int32_t threshold = g_ignoreThreshold.load();
        // Switched off: an ignored idle time is never reported.
        return threshold == -1 ? std::numeric_limits<std::int64_t>::max() : threshold;
    }
    void HandleInactivity(std::int64_t idleSeconds, bool ended) override
    {
        CSupervisor::HandleInactivity(idleSeconds, ended);
    }
};

// Has static storage because only its address is handed to setSupervisorInactivity; it must
// outlive the time it is installed.
SupervisorIdleHook g_idleHook;
std::atomic<bool> g_idleHookInstalled{false};
ISupervisorInactivity* g_idleHookPrevious = nullptr;

// The logged-in user's supervisor when one exists; none otherwise.
CountedPointer<CSupervisor> supervisorForCurrentUser()
{
    if (!CSupervisor::ExistsForCurrentUser())
        return {};
    // GetCurrent can still throw after the check. That counts as no supervisor, so
    // HandleInactivity then takes the path for nobody logged in.
    try {
        return CSupervisor::GetCurrent();
    } catch (const IException&) {
        return {};
    }
}

} // namespace

void CSupervisor::SetInactivityParams(std::int32_t threshold, std::int32_t logoff, std::int32_t shutdown)
{
    g_ignoreThreshold = threshold;
    g_logoffTimeout = logoff;
    g_shutdownTimeout = shutdown;
}

void CSupervisor::GetInactivityParams(std::int32_t& threshold, std::int32_t& logoff, std::int32_t& shutdown)
{
    threshold = g_ignoreThreshold;
    logoff = g_logoffTimeout;
    shutdown = g_shutdownTimeout;
}

void CSupervisor::StartInactivityHandling()
{
    // The exchange lets only the first call install. A second one would get g_idleHook back as the
    // previous hook, and the stop would then restore the hook it is meant to remove.
    if (g_idleHookInstalled.exchange(true))
        return;
    g_idleHookPrevious = setSupervisorInactivity(&g_idleHook);
}

// Called by Cleanup.
void stopSupervisorInactivityHandling()
{
    // Without an earlier start the installed hook is left alone; after a stop, a new start
    // installs again.
    if (g_idleHookInstalled.exchange(false))
        setSupervisorInactivity(g_idleHookPrevious);
}

void CSupervisor::HandleInactivity(std::int64_t idleSeconds, bool ended)
{
    const CountedPointer<CSupervisor> supervisor = supervisorForCurrentUser();
    if (ended) {
        const std::int32_t threshold = g_ignoreThreshold;
        // With a threshold of 300, an idle time that ended after 299 seconds is dropped and one of
        // 300 is recorded.
        if (threshold == -1 || idleSeconds < threshold)
            return;
        if (!supervisor) {
            TW_LOG(LogLevel::Debug, kIdleCategory, "CSupervisor", "HandleInactivity",
                   "Inactivity timer has reached " << idleSeconds);
            return;
        }
        if (const std::shared_ptr<ISupervisorUserStatus> status = supervisor->getUserStatus())
            status->setTimerState(ISupervisorUserStatus::Active);
        // The record carries a 32-bit value, hence the narrowing from the 64-bit count.
        supervisorLogRecord(kInactivityKind, "Inactivity Ended", IVariant(static_cast<std::int32_t>(idleSeconds)));
        return;
    }
    if (!supervisor) {
        const std::int32_t timeout = g_shutdownTimeout;
        // With a timeout of 900, a report of 899 does nothing and one of 900 quits.
        if (timeout != -1 && idleSeconds >= timeout) {
            TW_LOG(LogLevel::Note, kIdleCategory, "CSupervisor", "HandleInactivity",
                   "Automatic shutdown will occur. Timeout occurred after " << idleSeconds);
            RunAppShutdown();
        }
        return;
    }
    // Set on every report while the idle time lasts, also when the logoff is switched off; the
    // ended report sets it back to Active.
    if (const std::shared_ptr<ISupervisorUserStatus> status = supervisor->getUserStatus())
        status->setTimerState(ISupervisorUserStatus::Idle);
    const std::int32_t timeout = g_logoffTimeout;
    if (timeout != -1 && idleSeconds >= timeout) {
        TW_LOG(LogLevel::Note, kIdleCategory, "CSupervisor", "HandleInactivity",
               "Automatic logoff will occur. Timeout occurred after " << idleSeconds);
        // Written before RunLogoff, which completes the activities, so the cause stands in the log
        // ahead of what it sets off.
        supervisorLogRecord(kInactivityKind, "Timeout", IVariant(static_cast<std::int32_t>(idleSeconds)));
        supervisor->RunLogoff();
    }
}

} // namespace TW
