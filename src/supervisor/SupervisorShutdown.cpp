// The logoff, the application's quit, and a supervisor taken apart at logout and at
// process shutdown, in a fixed order.
#include "supervisor/Supervisor.h"

#include "activity/DeferralWork.h"
#include "assets/IAssetDesc.h"
#include "distribution/IAssetProject.h"
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "runtime/SceneRequests.h"
#include "services/IAdmin.h"
#include "supervisor/SupervisorLogCalls.h"
#include "supervisor/SupervisorNames.h"

#include <map>
#include <utility>

namespace TW {

// Free functions defined outside this source; these declarations must be kept in step with the
// definitions by hand.
void stopSupervisorInactivityHandling();
Mutex& supervisorRegistryLock();
std::map<std::int32_t, CountedPointer<CSupervisor>> takeSupervisorMap();
void markSupervisorsShutDown();

namespace {

constexpr const char* kEndCategory = "Supervisor";
constexpr std::int32_t kLogoutKind = 23;

// A static inside the function is built on first use, so a host can be installed even during
// static initialization. The reference lets setSupervisorLogoffHost swap the content.
SupervisorLogoffHost& logoffHost()
{
    static SupervisorLogoffHost host;
    return host;
}

bool loggedInAs(std::int32_t oid)
{
    // hasInstance comes first, so that without an IAdmin the answer is false and instance() is not
    // called.
    return IAdmin::hasInstance() && IAdmin::instance().isLoggedIn() && IAdmin::instance().getLoginInfo().number == oid;
}

bool anyoneLoggedIn()
{
    return IAdmin::hasInstance() && IAdmin::instance().isLoggedIn();
}

// The supervisor of the oid when one exists, else none; never makes one.
CountedPointer<CSupervisor> existingSupervisor(std::int32_t oid)
{
    if (!CSupervisor::Exists(oid))
        return {};
    // The supervisor can be removed between the check and this call; a throw then counts as none.
    try {
        return CSupervisor::GetSupervisor(oid);
    } catch (const IException&) {
        return {};
    }
}

// One block of a clean-up: what it throws is logged and the next block runs.
template <class F>
void guarded(const char* method, int level, int unknownLevel, const char* unknownText, F&& block)
{
    // IException is caught first so that its text reaches the log; anything else leaves only
    // unknownText. The two levels are separate because Cleanup logs the first as Error and the
    // second as Critical.
    try {
        block();
    } catch (const IException& e) {
        TW_LOG(level, kEndCategory, "CSupervisor", method, "Caught " << e.toString());
    } catch (...) {
        TW_LOG(unknownLevel, kEndCategory, "CSupervisor", method, unknownText);
    }
}

} // namespace

SupervisorLogoffHost setSupervisorLogoffHost(SupervisorLogoffHost host)
{
    // The old host is returned so that the caller can put it back.
    return std::exchange(logoffHost(), std::move(host));
}

// Completes the activities, closes the dialogs and submits the logoff scene. It does not take the
// supervisor apart; that is left to the PreLogoutCleanup functions.
void CSupervisor::RunLogoff()
{
    TW_LOG(LogLevel::Info, kEndCategory, "CSupervisor", "RunLogoff", "Running Logoff.");
    CompleteAllActivities();
    IRuntime* runtime = IRuntime::instance();
    if (runtime)
        runtime->closeAllDialogs();
    // All three are needed: the scene is built from the node factory and the host's result, and
    // calling an empty std::function would throw.
    if (runtime && runtime->nodeFactory() && logoffHost())
        postSceneSubmit(new LogoffScene(*runtime->nodeFactory(), logoffHost()()));
    else
        TW_LOG(LogLevel::Warning, kEndCategory, "CSupervisor", "RunLogoff", "No runtime to show the logoff scene.");
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "RunLogoff", "Finished Running Logoff.");
}

void CSupervisor::RunAppShutdown()
{
    TW_LOG(LogLevel::Info, kEndCategory, "CSupervisor", "RunAppShutdown", "Running App Shutdown.");
    postQuit();
}

// Runs both phases on the caller's thread. The first, with the Logout record and the save, is for
// the logged-in user only; a supervisor of another oid is just released.
void CSupervisor::PreLogoutCleanup(std::int32_t oid)
{
    // The pointer lives only as long as this if statement, so it no longer holds the supervisor
    // when shutdownInBg releases it.
    if (const CountedPointer<CSupervisor> supervisor = existingSupervisor(oid))
        if (loggedInAs(oid))
            supervisor->preLogoutShutdown();
    shutdownInBg(oid);
}

// Only the release is queued. The first phase still runs on the caller's thread, so the data is
// saved before this returns.
void CSupervisor::PreLogoutCleanupAsync(std::int32_t oid)
{
    if (const CountedPointer<CSupervisor> supervisor = existingSupervisor(oid))
        supervisor->preLogoutShutdown();
    queueShutdownInBg(oid);
}

void CSupervisor::queueShutdownInBg(std::int32_t oid)
{
    // The work captures the oid, not the supervisor. It looks the supervisor up again when it runs
    // and does nothing if it has gone by then.
    ThreadManager::getPolicy("free")->queueWork(
        makeBackgroundWork("CSupervisor::ShutdownAsync", [oid] { shutdownInBg(oid); }));
}

bool CSupervisor::shuttingDown()
{
    MutexLock hold(m_lock);
    return m_shuttingDown;
}

// First phase of the teardown, run while the user is still logged in. The order is: Logout record,
// message sources, look-ahead, activities, save, log. The data and the graph stay in place for
// postLogoutShutdown.
void CSupervisor::preLogoutShutdown()
{
    // Stands before the check, so it runs even when the rest is skipped.
    abortTxnAtShutdown();
    {
        MutexLock hold(m_lock);
        // Tested and set under one lock, so of two threads arriving together only one goes on.
        // Without m_data there is nothing to save.
        if (!anyoneLoggedIn() || !m_data || m_shuttingDown)
            return;
        m_shuttingDown = true;
    }
    std::shared_ptr<ISupervisorUserStatus> status;
    {
        MutexLock hold(m_lock);
        // Moved out under the lock and used after it, so that filling the metrics and writing the
        // record do not hold m_lock. The member is empty from here on.
        status = std::move(m_userStatus);
    }
    // The record's value is the metrics, so without a status no Logout record is written.
    if (status) {
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Recording logout to clickstream!");
        VDictionary metrics;
        status->fillTimerMetrics(metrics, true);
        supervisorLogRecord(kLogoutKind, "Logout", IVariant(metrics));
        status.reset();
    }
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown",
           "Preparing to shutdown supervisor instance " << m_userOid);
    // Removed before the look-ahead and the activities end, so that messages from these two
    // sources do not arrive in the middle of the teardown.
    m_handler.removeSource(superEventSuper());
    m_handler.removeSource(superEventRuntime());

    std::shared_ptr<ISupervisorEvaluator> evaluator;
    {
        MutexLock hold(m_lock);
        evaluator = std::move(m_evaluator);
    }
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Stopping prediction checks... ");
    // Stopped explicitly, because the reset below only drops this reference; another holder of the
    // shared pointer could keep the evaluator alive. It runs outside m_lock, as the evaluator
    // takes locks of its own.
    if (evaluator)
        evaluator->StopPredictionChecks();
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Stopped prediction checks... ");
    evaluator.reset();
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Deleted evaluator... ");

    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Completing All Activities... ");
    // Before saveData, so that whatever completing the activities changes in the data is saved
    // with it.
    CompleteAllActivities();

    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Saving Knowledge Base to the server...");
    m_data->saveData(static_cast<std::uint32_t>(m_userOid), true);
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown",
           "Finished Saving Knowledge Base to the server.");

    // Comes last, so that the Logout record and anything logged while completing and saving are in
    // before the record is finished.
    supervisorLogFinishRecord();
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "preLogoutShutdown", "Finished Processing SuperLogQueue.");
}

// Second phase: releases the data and the graph, then empties the caches they were built with.
// Each block is guarded on its own, so a throw while the data is released does not keep the graph
// or the caches.
void CSupervisor::postLogoutShutdown()
{
    CountedPointer<AGData> data;
    CountedPointer<IActivityGraph> schedule;
    {
        MutexLock hold(m_lock);
        // Both are gone after a first run, or were never loaded; the caches are then left as they
        // are.
        if (!m_data && !m_schedule)
            return;
    }
    constexpr const char* kUnknown = "Caught unknown exception.";
    guarded("postLogoutShutdown", LogLevel::Warning, LogLevel::Warning, kUnknown, [&] {
        {
            // The lock covers only the hand-over to the locals. The data and the graph are
            // released after it, so their destructors do not run under m_lock.
            MutexLock hold(m_lock);
            data = std::move(m_data);
            schedule = std::move(m_schedule);
        }
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown", "Deleting AGData...");
        data = {};
    });
    guarded("postLogoutShutdown", LogLevel::Warning, LogLevel::Warning, kUnknown, [&] {
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown", "Deleting Activity Graph...");
        schedule = {};
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown", "Deleted Activity Graph.");
    });
    guarded("postLogoutShutdown", LogLevel::Warning, LogLevel::Warning, kUnknown, [&] {
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown", "Cleaning Fixup maps.");
        // Done after the graph's release. None of these calls takes an oid: the caches belong to
        // the process, not to one supervisor.
        AGNodeFactory::instance().CleanThreadFixupMap();
        IActivityInformation::CleanupFixupMaps();
        AActivityDefinitionFactory::instance().CleanupFixupMaps();
        IAssetDesc::cleanupFixupMaps();
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown", "Clearing Cached Deferrals.");
        IActivityGraphDefinitionFactory::ClearCachedDeferrals();
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Trying clear of all IAssetDesc fixup maps...");
        // A second pass, now that the cached deferrals have been cleared as well.
        IAssetDesc::cleanupFixupMaps();
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Finished trying clear of all IAssetDesc fixup maps...");
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Trying clear of IAssetDesc name cache...");
        IAssetDesc::ClearNameCache();
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Finished trying clear of IAssetDesc name cache...");
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Trying clear of IAssetProject cache...");
        IAssetProject::resetProjects();
        TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
               "Finished trying clear of IAssetProject cache...");
    });
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "postLogoutShutdown",
           "Finished Shutdown of supervisor instance " << m_userOid);
}

// Works on the thread it is called on; queueShutdownInBg is what moves it to a free one. A second
// call for the same oid finds no supervisor and returns.
void CSupervisor::shutdownInBg(std::int32_t oid)
{
    CountedPointer<CSupervisor> supervisor = existingSupervisor(oid);
    if (!supervisor)
        return;
    supervisor->postLogoutShutdown();
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "shutdownInBg",
           "Preparing to release supervisor instance " << oid);
    // Dropped before removeFromMap, so that this local does not keep the supervisor alive once the
    // map has let go of it.
    supervisor = {};
    removeFromMap(oid);
    TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "shutdownInBg",
           "Finished release of supervisor instance " << oid);
}

// The end for all supervisors at process shutdown. It saves nothing and writes no Logout record;
// that is the work of preLogoutShutdown, which has to come earlier.
void CSupervisor::Cleanup()
{
    std::map<std::int32_t, CountedPointer<CSupervisor>> dropped;
    {
        // Held through the whole block, since clearFactories needs the registry lock and the map
        // must not change meanwhile.
        MutexLock hold(supervisorRegistryLock());
        constexpr const char* kUnknown = "Caught unknown exception!";
        guarded("Cleanup", LogLevel::Error, LogLevel::Critical, kUnknown, [] {
            TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "Cleanup", "Calling ISuperLog::Shutdown.");
            supervisorLogShutdown();
        });
        guarded("Cleanup", LogLevel::Error, LogLevel::Critical, kUnknown, [&] {
            TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "Cleanup", "Clearing sm_SuperMap.");
            // If this throws, dropped stays empty and the blocks below still run.
            dropped = takeSupervisorMap();
        });
        guarded("Cleanup", LogLevel::Error, LogLevel::Critical, kUnknown, [] {
            TW_LOG(LogLevel::Debug, kEndCategory, "CSupervisor", "Cleanup", "Calling clearFactories.");
            clearFactories();
        });
        // Under the same lock as the emptied map, so that a thread taking the lock afterwards
        // finds both changes.
        markSupervisorsShutDown();
    }
    stopSupervisorInactivityHandling();
    // Released outside the lock: a supervisor's destructor takes the dispatcher's lock.
    dropped.clear();
}

} // namespace TW
