#pragma once
// The Supervisor's part of the network start and shutdown, for the program's
// NetworkServices: the event-log step also lets the runtime's idle check reach the
// Supervisor (until Cleanup, so the idle quit works while nobody is logged in), the
// clean-up step is CSupervisor::Cleanup, and the inactivity limits are the
// Supervisor's process-wide parameters. The shutdown's steps on the process-wide
// services are here too, so that a tool ends the session services in the program's
// order, never through the statics at exit.
#include "services/NetworkStart.h"

namespace TW {

// True when the step is the Supervisor's start step (EventLog) and was run.
bool runSupervisorNetworkStep(NetworkServices::Step step);
// Runs one of the shutdown's steps on the process-wide services; false (nothing run)
// for a step that is not a shutdown step.
bool runServiceShutdownStep(NetworkServices::Step step);
// Every shutdown step in the program's order (runNetworkShutdownSteps); for the tools
// that run the session services without the program's network object.
bool shutDownSessionServices();
NetworkServices::InactivityLimits supervisorInactivityLimits();
void setSupervisorInactivityLimits(const NetworkServices::InactivityLimits& limits);

} // namespace TW
