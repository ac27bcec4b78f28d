#include "scenegraph/SceneHooks.h"

#include <atomic>

namespace TW {

namespace {

std::atomic<ISceneGraphicsSystem*> g_graphics{nullptr};
std::atomic<ISupervisorInactivity*> g_supervisor{nullptr};

} // namespace

ISceneGraphicsSystem* sceneGraphicsSystem()
{
    return g_graphics.load(std::memory_order_acquire);
}

void setSceneGraphicsSystem(ISceneGraphicsSystem* graphics)
{
    g_graphics.store(graphics, std::memory_order_release);
}

ISupervisorInactivity* supervisorInactivity()
{
    return g_supervisor.load(std::memory_order_acquire);
}

void setSupervisorInactivity(ISupervisorInactivity* supervisor)
{
    g_supervisor.store(supervisor, std::memory_order_release);
}

} // namespace TW
