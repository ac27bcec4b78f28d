/*
 * Holds two process-wide pointers, to the graphics system and to the inactivity handler, each null
 * until its setter swaps one in.
 */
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

ISceneGraphicsSystem* setSceneGraphicsSystem(ISceneGraphicsSystem* graphics)
{
    // The exchange publishes a finished object to the acquiring getter and hands back the previous
    // pointer for restoring.
    return g_graphics.exchange(graphics, std::memory_order_acq_rel);
}

ISupervisorInactivity* supervisorInactivity()
{
    return g_supervisor.load(std::memory_order_acquire);
}

ISupervisorInactivity* setSupervisorInactivity(ISupervisorInactivity* supervisor)
{
    return g_supervisor.exchange(supervisor, std::memory_order_acq_rel);
}

} // namespace TW
