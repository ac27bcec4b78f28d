#include "supervisor/SupervisorNetwork.h"

#include "supervisor/Supervisor.h"

namespace TW {

bool runSupervisorNetworkStep(NetworkServices::Step step)
{
    switch (step) {
    case NetworkServices::Step::EventLog:
        CSupervisor::StartInactivityHandling();
        return true;
    case NetworkServices::Step::SupervisorCleanup:
        CSupervisor::Cleanup();
        return true;
    default:
        return false;
    }
}

NetworkServices::InactivityLimits supervisorInactivityLimits()
{
    NetworkServices::InactivityLimits limits;
    CSupervisor::GetInactivityParams(limits.ignoreThreshold, limits.logout, limits.shutdown);
    return limits;
}

void setSupervisorInactivityLimits(const NetworkServices::InactivityLimits& limits)
{
    CSupervisor::SetInactivityParams(limits.ignoreThreshold, limits.logout, limits.shutdown);
}

} // namespace TW
