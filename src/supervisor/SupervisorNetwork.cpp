/*
 * Maps the steps of the network start and shutdown onto static calls of the services. The start
 * side acts on the event-log step alone, by installing the idle hook; on the shutdown side each
 * case of a switch ends one service. The switch holds no order of its own: that comes from
 * runNetworkShutdownSteps, which gets it as a callback.
 */
#include "supervisor/SupervisorNetwork.h"

#include "assets/IAssetDesc.h"
#include "distribution/IAssetProject.h"
#include "foundation/SQLiteDB.h"
#include "foundation/ThreadManager.h"
#include "net/NetApp.h"
#include "services/CachedObjectProxy.h"
#include "services/EmailClient.h"
#include "services/IAdmin.h"
#include "supervisor/SuperCache.h"
#include "supervisor/Supervisor.h"

namespace TW {

bool runSupervisorNetworkStep(NetworkServices::Step step)
{
    if (step != NetworkServices::Step::EventLog)
        return false;
    // Running the step again changes nothing while the hook is installed.
    CSupervisor::StartInactivityHandling();
    return true;
}

bool runServiceShutdownStep(NetworkServices::Step step)
{
    using Step = NetworkServices::Step;
    switch (step) {
    case Step::EmailShutdown:
        EmailClient::Shutdown();
        return true;
    case Step::CachedObjectsDeinitialize:
        ACachedObjectProxy::deinitialize();
        return true;
    case Step::AdminDeinitialize:
        IAdmin::deinitialize();
        return true;
    case Step::SupervisorCleanup:
        // Also takes out the idle hook that the EventLog step installed.
        CSupervisor::Cleanup();
        return true;
    case Step::SuperCacheCleanup:
        CSuperCache::Cleanup();
        return true;
    case Step::AssetProjectsCleanup:
        IAssetProject::Cleanup();
        return true;
    case Step::AssetNameCacheClear:
        IAssetDesc::ClearNameCache();
        return true;
    case Step::SqliteShutdown:
        SQLiteDB::shutdownAll();
        return true;
    case Step::NetShutdown:
        NetApp::shutdown();
        return true;
    case Step::ThreadManagerShutdown:
        ThreadManager::Shutdown();
        return true;
    // Start steps such as EventLog end up here.
    default:
        return false;
    }
}

bool shutDownSessionServices()
{
    // The lambda drops the answer of each step, so a step the switch does not handle is passed
    // over; the result is that of runNetworkShutdownSteps.
    return runNetworkShutdownSteps([](NetworkServices::Step step) { runServiceShutdownStep(step); });
}

NetworkServices::InactivityLimits supervisorInactivityLimits()
{
    NetworkServices::InactivityLimits limits;
    CSupervisor::GetInactivityParams(limits.ignoreThreshold, limits.logout, limits.shutdown);
    return limits;
}

void setSupervisorInactivityLimits(const NetworkServices::InactivityLimits& limits)
{
    CSupervisor::SetInactivityParams(limits.ignoreThreshold, limits.logout, limits.shutdown);
}

} // namespace TW
