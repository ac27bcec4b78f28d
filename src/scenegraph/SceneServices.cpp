#include "scenegraph/SceneServices.h"

#include "foundation/AppLog.h"
#include "scenegraph/PinServices.h"

#include <atomic>
#include <cstdlib>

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

void sceneFatalError(const TWString& text)
{
    TW_LOG(LogLevel::Critical, "RT", "IRuntime", "FatalError", text);
    if (ISceneRuntime* rt = sceneRuntime())
        rt->FatalError(text);
    std::abort();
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
