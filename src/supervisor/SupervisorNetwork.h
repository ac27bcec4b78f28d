#pragma once
// The Supervisor's part of the network start and shutdown, for the program's
// NetworkServices: the event-log step also lets the runtime's idle check reach the
// Supervisor (until Cleanup, so the idle quit works while nobody is logged in), the
// clean-up step is CSupervisor::Cleanup, and the inactivity limits are the
// Supervisor's process-wide parameters.
#include "services/NetworkStart.h"

namespace TW {

// True when the step is the Supervisor's (EventLog, SupervisorCleanup) and was run.
bool runSupervisorNetworkStep(NetworkServices::Step step);
NetworkServices::InactivityLimits supervisorInactivityLimits();
void setSupervisorInactivityLimits(const NetworkServices::InactivityLimits& limits);

} // namespace TW
