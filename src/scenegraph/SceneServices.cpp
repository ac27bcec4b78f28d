#include "scenegraph/SceneServices.h"

#include "scenegraph/PinServices.h"

#include <atomic>

namespace TW {

namespace {
std::atomic<ISceneRuntime*> g_runtime{nullptr};
std::atomic<IPinPackageFactory*> g_pinFactory{nullptr};
} // namespace

ISceneRuntime* sceneRuntime()
{
    return g_runtime.load(std::memory_order_acquire);
}

void setSceneRuntime(ISceneRuntime* runtime)
{
    g_runtime.store(runtime, std::memory_order_release);
}

IPinPackageFactory* pinPackageFactory()
{
    return g_pinFactory.load(std::memory_order_acquire);
}

void setPinPackageFactory(IPinPackageFactory* factory)
{
    g_pinFactory.store(factory, std::memory_order_release);
}

} // namespace TW
