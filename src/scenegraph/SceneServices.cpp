#include "scenegraph/SceneServices.h"

#include "foundation/AppLog.h"

#include <atomic>
#include <cstdlib>

namespace TW {

namespace {
std::atomic<ISceneRuntime*> g_runtime{nullptr};
} // namespace

ISceneRuntime* sceneRuntime()
{
    return g_runtime.load(std::memory_order_acquire);
}

ISceneRuntime* setSceneRuntime(ISceneRuntime* runtime)
{
    return g_runtime.exchange(runtime, std::memory_order_acq_rel);
}

void sceneFatalError(const TWString& text)
{
    TW_LOG(LogLevel::Critical, "RT", "IRuntime", "FatalError", text);
    ISceneRuntime* rt = sceneRuntime();
    if (!rt)
        std::abort();
    rt->FatalError(text);
}

} // namespace TW
