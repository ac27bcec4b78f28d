// The thread messages of "Super" and "Runtime", the posters scripts and actions
// call, and the supervisor as the runtime's Supervisor tool drives it.
#include "supervisor/Supervisor.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "services/IAdmin.h"
#include "supervisor/SupervisorNames.h"

#include <utility>

namespace TW {

namespace {

constexpr const char* kEventsCategory = "Supervisor";

// Function-local static, built on the first call, so a factory can be installed during another
// file's static initialisation without depending on construction order.
SupervisorEvaluatorFactory& evaluatorFactory()
{
    static SupervisorEvaluatorFactory factory;
    return factory;
}

SupervisorUserStatusFactory& userStatusFactory()
{
    static SupervisorUserStatusFactory factory;
    return factory;
}

// A dictionary value's entry, null when the value is no dictionary or lacks the key.
IVariant entryOf(const IVariant& value, const char* key)
{
    // A missing key and an entry holding null look the same to the caller; one that must tell them
    // apart asks contains() as well, as the start/end run in onSuperEvent does for stopBefore.
    const VDictionary* dictionary = value.dictionary();
    const IVariant* found = dictionary ? dictionary->find(std::string_view(key)) : nullptr;
    return found ? *found : IVariant();
}

// The tool's view: every call goes to the supervisor it holds.
class RunningSupervisor : public IRunningSupervisor {
public:
    // The counted pointer keeps the supervisor alive for as long as the tool holds this view, even
    // once it has left the registry. The methods use it unchecked, so it must not be null;
    // runningOf sees to that.
    explicit RunningSupervisor(CountedPointer<CSupervisor> supervisor) : m_supervisor(std::move(supervisor)) { }
    void RunFirstActivity() override { m_supervisor->RunFirstActivity(); }
    void RunDefaultActivity() override { m_supervisor->RunDefaultActivity(); }
    void CompleteCurrentActivity(bool runNext) override { m_supervisor->CompleteCurrentActivity(runNext); }
    void ExecuteNewActivity(const TWString& path) override { m_supervisor->ExecuteNewActivity(path); }
    void ExecuteActivityRange(const TWString& start, const TWString& stop, bool flag) override
    {
        m_supervisor->ExecuteActivityRange(start, stop, flag);
    }
    std::shared_ptr<IEvaluator> getEvaluator() override { return m_supervisor->getEvaluator(); }
    TWString buildActivityPath() override
    {
        // The bool result is dropped, so the path is the empty default when nothing was written to
        // it.
        TWString path;
        m_supervisor->GetActivityPath(path);
        return path;
    }

private:
    CountedPointer<CSupervisor> m_supervisor;
};

} // namespace

SupervisorEvaluatorFactory setSupervisorEvaluatorFactory(SupervisorEvaluatorFactory factory)
{
    // Hands back the previous factory so the caller can put it back later. An evaluator that a
    // supervisor already holds is not replaced.
    return std::exchange(evaluatorFactory(), std::move(factory));
}

SupervisorUserStatusFactory setSupervisorUserStatusFactory(SupervisorUserStatusFactory factory)
{
    return std::exchange(userStatusFactory(), std::move(factory));
}

// Carries out what the NI_ methods below only post. True means the message was recognised, not
// that its work succeeded: the result of ExecuteActivityRange, for one, is not passed on.
bool CSupervisor::onSuperEvent(NameAtom source, NameAtom name, const IVariant& value)
{
    if (source == superEventRuntime()) {
        if (name != superEventVersionMismatch())
            return false;
        // The next begin of a save point runs the logoff instead.
        setLogoffRequested(true);
        return true;
    }
    if (source != superEventSuper())
        return false;
    if (name == superEventCompleteCurrent()) {
        // A message without a value counts as true and goes on to the next activity;
        // NI_CompleteCurrentActivity(false) posts an explicit false, which completes the current
        // one without running another.
        CompleteCurrentActivity(value.isNull() || value.toBool());
    } else if (name == superEventRunDefault()) {
        RunDefaultActivity();
    } else if (name == superEventRunLogoff()) {
        RunLogoff();
    } else if (name == superEventActivityReady()) {
        bool waited = false;
        {
            MutexLock hold(m_lock);
            // Read and cleared in one step under the lock, so one wait completes one activity: a
            // second ready message, or one after the wait was cancelled, finds false and does
            // nothing. The lock is released before the walk is entered.
            waited = std::exchange(m_waitingForDownload, false);
        }
        if (waited)
            CompleteCurrentActivity(true);
    } else if (name == superEventDownloadAborted()) {
        MutexLock hold(m_lock);
        // The current activity is not completed; a ready message that still arrives is ignored
        // because the wait is over.
        m_waitingForDownload = false;
    } else if (name == superEventLoadDef()) {
        const CountedPointer<IActivityGraph> schedule = GetSchedule();
        // A missing or false status leaves the schedule's caches alone, but the prediction check
        // below runs either way.
        if (schedule && entryOf(value, "status").toBool())
            if (auto* definition = dynamic_cast<IActivityGraphDefinition*>(schedule->GetDefinition().get()))
                definition->InvalidateCachesDeep();
        std::shared_ptr<ISupervisorEvaluator> evaluator;
        {
            MutexLock hold(m_lock);
            // Reads the member instead of calling getEvaluator, so this message does not create an
            // evaluator just to check it. The copy keeps the object alive after the lock is
            // released.
            evaluator = m_evaluator;
        }
        if (evaluator)
            evaluator->CheckPredictionChangeAsync();
    } else if (name == superEventRunStartEndTag()) {
        const IVariant stopBefore = entryOf(value, "stopBefore");
        const VDictionary* dictionary = value.dictionary();
        // Presence is tested apart from the value because a missing stopBefore means true. With
        // only startTag "A" and endTag "B" the call is ExecuteActivityRange("A", "B", true); an
        // explicit stopBefore of false makes the last argument false.
        const bool present = dictionary && dictionary->contains(std::string_view("stopBefore"));
        ExecuteActivityRange(entryOf(value, "startTag").toString(), entryOf(value, "endTag").toString(),
                             present ? stopBefore.toBool() : true);
    } else if (name == superEventCcoStatus()) {
        // A status for another user is skipped but still counts as taken: with m_userOid 7, a
        // message for 8 stores nothing and the method returns true.
        if (entryOf(value, "iuserOid").toInt() == m_userOid)
            m_data->setTransientData("CCOStatus", entryOf(value, "type").toString(), entryOf(value, "status"));
    } else if (name == superEventDownloadBegin() || name == superEventDownloadProgress() ||
               name == superEventDownloadRangeComplete() || name == superEventExecuteError() ||
               name == superEventRunDefaultOverridden() || name == superEventRunStartEndFinished() ||
               name == superEventResumeCurrentActivity()) {
        // For the scripts and the runtime's displays.
    } else {
        return false;
    }
    return true;
}

void CSupervisor::NI_CompleteCurrentActivity(bool waitForDownload)
{
    TW_LOG(LogLevel::Debug, kEventsCategory, "CSupervisor", "NI_CompleteCurrentActivity",
           "Calling NI_CompleteCurrentActivity (" << (waitForDownload ? "true" : "false") << ")");
    if (!waitForDownload) {
        postThreadMessage(superEventSuper(), superEventCompleteCurrent(), IVariant(false));
        return;
    }
    postThreadMessage(superEventSuper(), superEventDownloadBegin(), IVariant(true));
    {
        MutexLock hold(m_lock);
        // Set before the prefetch starts, because a ready message that finds the flag false is
        // ignored and the activity would then never be completed by it. The block ends first since
        // getEvaluator takes the same lock.
        m_waitingForDownload = true;
    }
    if (const std::shared_ptr<ISupervisorEvaluator> evaluator = getEvaluator())
        evaluator->PreFetchNextActivity(true);
    else
        // Nothing looks ahead, so nothing is downloading: the next activity is as ready as it gets.
        postThreadMessage(superEventSuper(), superEventActivityReady(), IVariant());
}

void CSupervisor::NI_RunDefaultActivity()
{
    TW_LOG(LogLevel::Debug, kEventsCategory, "CSupervisor", "NI_RunDefaultActivity",
           "Calling NI_RunDefaultActivity ()");
    {
        MutexLock hold(m_lock);
        // The default run replaces any wait for a download; otherwise a late ready message would
        // complete whatever activity is current by then.
        m_waitingForDownload = false;
    }
    postThreadMessage(superEventSuper(), superEventRunDefault(), IVariant());
}

void CSupervisor::NI_RunLogoff()
{
    TW_LOG(LogLevel::Debug, kEventsCategory, "CSupervisor", "NI_RunLogoff", "Calling NI_RunLogoff ()");
    {
        MutexLock hold(m_lock);
        // Ends the wait as in NI_RunDefaultActivity, so a late ready message cannot advance the
        // walk during the logoff.
        m_waitingForDownload = false;
    }
    postThreadMessage(superEventSuper(), superEventRunLogoff(), IVariant());
}

void CSupervisor::RunFirstActivity()
{
    // Called before the lock is taken here, since it takes m_lock itself.
    NI_RunDefaultActivity();
    MutexLock hold(m_lock);
    m_firstActivityPending = true;
}

bool CSupervisor::waitingForDownload()
{
    MutexLock hold(m_lock);
    return m_waitingForDownload;
}

bool CSupervisor::firstActivityPending()
{
    MutexLock hold(m_lock);
    return m_firstActivityPending;
}

std::shared_ptr<ISupervisorEvaluator> CSupervisor::getEvaluator()
{
    MutexLock hold(m_lock);
    // Test and creation share one lock, so two callers cannot make two evaluators; the factory
    // therefore runs with m_lock held. If it returns null, the next call asks it again. Once
    // shutdown has begun nothing new is made, but an evaluator still held is returned.
    if (!m_evaluator && !m_shuttingDown && evaluatorFactory())
        m_evaluator = evaluatorFactory()(m_userOid);
    return m_evaluator;
}

std::shared_ptr<ISupervisorUserStatus> CSupervisor::getUserStatus()
{
    MutexLock hold(m_lock);
    // Same rules as getEvaluator: one object per supervisor, made under the lock, and none created
    // during shutdown.
    if (!m_userStatus && !m_shuttingDown && userStatusFactory())
        m_userStatus = userStatusFactory()(m_userOid);
    return m_userStatus;
}

CountedPointer<IRunningSupervisor> CSupervisor::runningCurrent()
{
    // Nobody logged in: no supervisor to drive (none is made for nobody).
    if (!IAdmin::hasInstance() || !IAdmin::instance().isLoggedIn())
        return {};
    return runningOf(GetCurrent());
}

CountedPointer<IRunningSupervisor> CSupervisor::runningOf(const CountedPointer<CSupervisor>& supervisor)
{
    if (!supervisor)
        return {};
    // Each call makes a new view; views of one supervisor share its state.
    return makeCounted<RunningSupervisor>(supervisor);
}

} // namespace TW
