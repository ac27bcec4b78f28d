#pragma once
// The application's modules for the runtime's extension registry: the main
// application ("TarnwickMain", its shell tool) and the input-method candidate
// tool ("ImeCandidate"). Their tools come with the application object and the
// candidate window; until then their descriptors make none. The Supervisor
// tool's module is the runtime's (supervisorModule).
#include "runtime/Extensions.h"

namespace TW {

ApplicationModule& mainApplicationModule();
ApplicationModule& imeCandidateModule();

// The three modules in their order: main application, candidate tool, Supervisor.
void registerApplicationModules(ExtensionRegistry& registry);

} // namespace TW
