#pragma once
// The application's modules for the runtime's extension registry: the main
// application ("TarnwickMain", which makes the main shell) and the input-method
// candidate tool ("ImeCandidate", whose tool comes with the candidate window;
// until then its descriptor makes none). The Supervisor
// tool's module is the runtime's (supervisorModule).
#include "runtime/Extensions.h"

namespace TW {

ApplicationModule& mainApplicationModule();
ApplicationModule& imeCandidateModule();

// The three modules in their order: main application, candidate tool, Supervisor.
void registerApplicationModules(ExtensionRegistry& registry);

} // namespace TW
