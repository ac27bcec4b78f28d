/*
 * Keeps two process-wide pointers, the supervisor registry and the event log, and forwards lookups
 * and log calls through them. While a pointer is null, lookups give an empty result and log calls
 * do nothing. Neither object is owned here, so whoever installs one must keep it alive until it is
 * exchanged.
 */
#include "activity/AGSupervisor.h"

#include "activity/AGData.h"

#include <atomic>

namespace TW {

namespace {
std::atomic<IAGSupervisors*> g_agSupervisors{nullptr};
std::atomic<IAGEventLog*> g_agEventLog{nullptr};
} // namespace

IAGSupervisors* setAGSupervisors(IAGSupervisors* supervisors)
{
    return g_agSupervisors.exchange(supervisors);
}

CountedPointer<IAGSupervisor> agSupervisorOf(std::int32_t userOid)
{
    // Loaded once, so the null test and the call use the same pointer even when another thread
    // exchanges it.
    IAGSupervisors* supervisors = g_agSupervisors.load();
    return supervisors ? supervisors->GetSupervisor(userOid) : CountedPointer<IAGSupervisor>();
}

CountedPointer<IAGSupervisor> agCurrentSupervisor()
{
    IAGSupervisors* supervisors = g_agSupervisors.load();
    return supervisors ? supervisors->GetCurrent() : CountedPointer<IAGSupervisor>();
}

CountedPointer<AGData> agOwnerData(std::int32_t userOid)
{
    const CountedPointer<IAGSupervisor> supervisor = agSupervisorOf(userOid);
    return supervisor ? supervisor->GetAGData() : CountedPointer<AGData>();
}

IAGEventLog* setAGEventLog(IAGEventLog* log)
{
    return g_agEventLog.exchange(log);
}

void agLogEvent(std::int32_t kind, const TWString& name, const IVariant& value)
{
    if (IAGEventLog* log = g_agEventLog.load())
        log->Log(kind, name, value);
}

} // namespace TW
