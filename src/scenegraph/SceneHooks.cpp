#include "scenegraph/SceneHooks.h"

#include "assets/AssetGroupMember.h"
#include "foundation/IException.h"

#include <atomic>
#include <mutex>

namespace TW {

namespace {

std::atomic<ISceneGraphicsSystem*> g_graphics{nullptr};
std::atomic<ISupervisorInactivity*> g_supervisor{nullptr};

std::mutex& makerLock()
{
    static std::mutex lock;
    return lock;
}

AssetGroupMaker& maker()
{
    static AssetGroupMaker m;
    return m;
}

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

AssetGroupMaker setAssetGroupMaker(AssetGroupMaker m)
{
    std::lock_guard<std::mutex> hold(makerLock());
    std::swap(maker(), m);
    return m;
}

CountedPointer<IAssetGroupDesc> createAssetGroupDesc(const AssetGroupMemberList& members, const TWString& name,
                                                     const TWString& policy)
{
    AssetGroupMaker m;
    {
        std::lock_guard<std::mutex> hold(makerLock());
        m = maker();
    }
    if (!m)
        throw IException(ErrorCode::NotImplemented, "No asset groups can be downloaded: " + name);
    return m(members, name, policy);
}

} // namespace TW
