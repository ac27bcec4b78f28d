/*
 * Holds two process-wide settings, the project service factory and the local cache folder, under
 * one mutex. Each setter swaps the new value in and hands back the old one, so a caller can put it
 * back later. Being function-local statics, they are built at first use.
 */
#include "distribution/ProjectService.h"

#include "foundation/IException.h"
#include "foundation/Mutex.h"

#include <utility>

namespace TW {

namespace {

Mutex& projectServiceLock()
{
    static Mutex lock;
    return lock;
}

ProjectServiceFactory& installedProjectService()
{
    static ProjectServiceFactory factory;
    return factory;
}

TWString& cacheFolderSetting()
{
    static TWString folder = "cache";
    return folder;
}

} // namespace

ProjectServiceFactory setProjectServiceFactory(ProjectServiceFactory factory)
{
    MutexLock hold(projectServiceLock());
    std::swap(installedProjectService(), factory);
    return factory;
}

std::unique_ptr<IProjectService> makeProjectService()
{
    ProjectServiceFactory factory;
    {
        // Only the copy is made under the lock; the factory runs after it is released, so a slow
        // one holds up no other caller.
        MutexLock hold(projectServiceLock());
        factory = installedProjectService();
    }
    if (!factory)
        throw IException(3111, "No project service installed");
    std::unique_ptr<IProjectService> service = factory();
    if (!service)
        throw IException(3111, "No project service installed");
    return service;
}

TWString localCacheFolder()
{
    MutexLock hold(projectServiceLock());
    return cacheFolderSetting();
}

TWString setLocalCacheFolder(TWString folder)
{
    MutexLock hold(projectServiceLock());
    std::swap(cacheFolderSetting(), folder);
    return folder;
}

} // namespace TW
