/*
 * Builds the application's two modules as function-local statics, each made on the first call and
 * kept until the program ends, and enters them in a registry along with the runtime's Supervisor
 * module. The registry therefore gets references that outlive its use of them during the run.
 */
#include "app/ApplicationModules.h"

#include "app/TarnwickApp.h"
#include "ui/ImeCandidateScene.h"

namespace TW {

namespace {
// The maker returns the tool in a std::unique_ptr, whose owner deletes it, so the descriptor's
// destroy function has nothing left to free.
void destroyNothing(ITool*) {}

std::unique_ptr<ITool> makeMainShell(IRuntime* owner, ApplicationModule* module)
{
    return std::make_unique<MainShell>(owner, module);
}
} // namespace

ApplicationModule& mainApplicationModule()
{
    static ApplicationModule module(ApplicationDescriptor{"TarnwickMain", "Tarnwick", "",
                                                          ApplicationDescriptor::MainApplication, &makeMainShell,
                                                          &destroyNothing});
    return module;
}

ApplicationModule& imeCandidateModule()
{
    static ApplicationModule module(ApplicationDescriptor{"ImeCandidate", "ImeCandidate Tool", "",
                                                          ApplicationDescriptor::Tool, &makeImeCandidateTool,
                                                          &destroyNothing});
    return module;
}

void registerApplicationModules(ExtensionRegistry& registry)
{
    registry.addModule(mainApplicationModule());
    registry.addModule(imeCandidateModule());
    registry.addModule(supervisorModule());
}

} // namespace TW
