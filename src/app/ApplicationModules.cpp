#include "app/ApplicationModules.h"

namespace TW {

namespace {
void destroyNothing(ITool*) {}
} // namespace

ApplicationModule& mainApplicationModule()
{
    static ApplicationModule module(ApplicationDescriptor{"TarnwickMain", "Tarnwick", "",
                                                          ApplicationDescriptor::MainApplication, nullptr,
                                                          &destroyNothing});
    return module;
}

ApplicationModule& imeCandidateModule()
{
    static ApplicationModule module(ApplicationDescriptor{"ImeCandidate", "ImeCandidate Tool", "",
                                                          ApplicationDescriptor::Tool, nullptr, &destroyNothing});
    return module;
}

void registerApplicationModules(ExtensionRegistry& registry)
{
    registry.addModule(mainApplicationModule());
    registry.addModule(imeCandidateModule());
    registry.addModule(supervisorModule());
}

} // namespace TW
