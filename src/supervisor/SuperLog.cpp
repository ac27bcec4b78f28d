/*
 * Gathers the events of the current activity into one record, which is stored and reset when the
 * activity's name changes or the log is finished. The static ISuperLog calls reach the single log
 * of the process through liveSuperLog, which yields nothing between Shutdown and
 * reopenAfterShutdown. Both logging and reading first ask the host for the current activity and
 * then, under m_lock, replace a record that belongs to another one. A customization alters the
 * name, category and scoring reported to readers; during a transaction a separate copy of it is
 * used until commit or rollback.
 */
#include "supervisor/SuperLog.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/TWTimer.h"
#include "foundation/Uuid.h"
#include "platform/NeverDestroyed.h"
#include "services/IAdmin.h"
#include "supervisor/Supervisor.h"
#include "supervisor/SuperLogInternal.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace TW {

namespace {

constexpr const char* kSuperLogCategory = "Supervisor";

// The program's answers: the IAdmin session and the logged-in user's CSupervisor.
class ProgramSuperLogHost : public ISuperLogHost {
public:
    // On false the outputs may already be partly filled, since getSessionID can throw after login
    // was set. Callers may use them only after true.
    bool session(NumberedName& login, TWString& sessionId) override
    {
        if (!IAdmin::hasInstance() || !IAdmin::instance().isLoggedIn())
            return false;
        try {
            login = IAdmin::instance().getLoginInfo();
            sessionId = TWString();
            uuidToString(IAdmin::instance().getSessionID(), sessionId);
            return true;
        } catch (const IException&) {
            // Logged out meanwhile.
            return false;
        }
    }
    Activity currentActivity(IActivityInfo& info, bool& scoring) override
    {
        scoring = false;
        const CountedPointer<CSupervisor> supervisor = current();
        if (!supervisor)
            return Activity::NoSupervisor;
        return supervisor->getCurrentActivityInfo(info, true, scoring) ? Activity::Current : Activity::NoInformation;
    }
    // Empty both without a supervisor and when GetActivityPath fails; the path is reset so that no
    // partial text gets into the record.
    TWString activityPath() override
    {
        TWString path;
        if (const CountedPointer<CSupervisor> supervisor = current())
            if (!supervisor->GetActivityPath(path))
                path = TWString();
        return path;
    }
    VDictionary runtimeContext() override
    {
        VDictionary context;
        if (const CountedPointer<CSupervisor> supervisor = current())
            supervisor->snapshotRuntimeContext(context);
        return context;
    }
    bool inTransaction() override { return ISuperLog::inTransaction(); }
    TWString cacheFolder() override { return IAdmin::clientCacheFolder(); }

private:
    // The user can log out between the check and GetCurrent, so the exception is turned into the
    // same null pointer as a missing supervisor, and callers have one case to test.
    static CountedPointer<CSupervisor> current()
    {
        if (!CSupervisor::ExistsForCurrentUser())
            return {};
        try {
            return CSupervisor::GetCurrent();
        } catch (const IException&) {
            return {};
        }
    }
};

// Null selects the program's own host. The pointer is not owned, so an installed host has to
// outlive its use.
std::atomic<ISuperLogHost*> g_superLogHost{nullptr};

// The one log of the process and the shut-down flag. Callers copy the pointer under
// the lock and use the log without it, so Shutdown never frees a log in use.
struct SuperLogProcess {
    // Guards the pointer and the flag below. The contents of the log have their own m_lock.
    Mutex lock;
    std::shared_ptr<SuperLog> log;
    bool shutDown = false;
};

SuperLogProcess& superLogProcess()
{
    // Not destroyed at exit, so the lock stays usable for code that still logs while other static
    // objects are being torn down.
    static NeverDestroyed<SuperLogProcess> process;
    return *process;
}

// Returns null after Shutdown whatever create says, so a late call cannot bring the log back. With
// create false it is also null when no log was made yet, which lets pure queries leave none
// behind.
std::shared_ptr<SuperLog> liveSuperLog(bool create)
{
    SuperLogProcess& process = superLogProcess();
    MutexLock hold(process.lock);
    if (process.shutDown)
        return {};
    if (!process.log && create)
        process.log = std::make_shared<SuperLog>();
    return process.log;
}

} // namespace

// Returns the previous host so that the caller can put it back.
ISuperLogHost* setSuperLogHost(ISuperLogHost* host)
{
    return g_superLogHost.exchange(host);
}

ISuperLogHost& programSuperLogHost()
{
    static ProgramSuperLogHost program;
    return program;
}

ISuperLogHost& superLogHost()
{
    ISuperLogHost* host = g_superLogHost.load();
    return host ? *host : programSuperLogHost();
}

// --- LogRecordCustomization ---

TWString LogRecordCustomization::nameFor(const TWString& recordName)
{
    // With the custom name "A_" and the record name "Sum", mode 1 gives "A_Sum", mode 2 "SumA_"
    // and mode 3 "A_". Any other mode leaves "Sum".
    switch (m_nameMode) {
    case 1:
        m_combinedName = m_customName + recordName;
        return m_combinedName;
    case 2:
        m_combinedName = recordName + m_customName;
        return m_combinedName;
    case 3:
        return m_customName;
    default:
        return recordName;
    }
}

// Empty means that no category was set, so a customization cannot be used to blank out a record's
// category.
TWString LogRecordCustomization::categoryFor(const TWString& recordCategory) const
{
    return m_customCategory.empty() ? recordCategory : m_customCategory;
}

bool LogRecordCustomization::scoringFor(bool recordScoring) const
{
    // Mode 1 forces scoring off and mode 2 forces it on; any other value, including the 0 set by
    // clear, keeps the record's own.
    switch (m_scoreMode) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return recordScoring;
    }
}

void LogRecordCustomization::clear()
{
    m_combinedName = TWString();
    m_nameMode = 0;
    m_customName = TWString();
    m_customCategory = TWString();
    m_scoreMode = 0;
}

// Copies values into the existing object instead of swapping objects, so pointers handed out by
// getCustomization see a committed change.
void LogRecordCustomization::copyFrom(const LogRecordCustomization& other)
{
    m_combinedName = other.m_combinedName;
    m_nameMode = other.m_nameMode;
    m_customName = other.m_customName;
    m_customCategory = other.m_customCategory;
    m_scoreMode = other.m_scoreMode;
}

// --- SuperLog ---

SuperLog::SuperLog() : m_customization(makeCounted<LogRecordCustomization>())
{
    superLogFirstMade();
}

SuperLog::~SuperLog()
{
    superLogLastGone();
}

// The caller must hold m_lock. While a transaction is open its copy is returned, so readers see
// the changes not yet committed.
LogRecordCustomization& SuperLog::customizationLocked()
{
    return m_transactionCopy ? *m_transactionCopy : *m_customization;
}

// Without a supervisor the event is dropped. Without activity information it is still recorded,
// under the name the host left in info.
void SuperLog::logEvent(const CountedPointer<SuperLogEvent>& event)
{
    if (!event)
        return;
    ISuperLogHost& host = superLogHost();
    IActivityInfo info;
    bool scoring = false;
    const ISuperLogHost::Activity state = host.currentActivity(info, scoring);
    if (state == ISuperLogHost::Activity::NoSupervisor) {
        TW_LOG(LogLevel::Info, kSuperLogCategory, "ISuperLog", "logEvent",
               "Trying to log when the Supervisor is no longer loaded.");
        return;
    }
    if (state == ISuperLogHost::Activity::NoInformation)
        TW_LOG(LogLevel::Warning, kSuperLogCategory, "ISuperLog", "logEvent",
               "Possible problem. No good IActivityInfo from getCurrentActivityInfo()!");
    // An event of kind 29 that opens a record gets no "Context" event before it, and the activity
    // path is not asked for.
    const bool withContext = event->m_kind != 29;
    // What a new record begins with is asked of the Supervisor before the lock is
    // taken: the Supervisor logs while holding its own lock.
    bool changed = false;
    {
        // A first look under the lock, just to learn whether the opening answers will be needed.
        // The lock is released again before the host is asked.
        MutexLock hold(m_lock);
        changed = info.name != m_record.m_info.name;
    }
    TWString path;
    bool inTransaction = false;
    VDictionary context;
    const auto askOpening = [&] {
        if (withContext)
            path = host.activityPath();
        inTransaction = host.inTransaction();
        if (inTransaction)
            context = host.runtimeContext();
    };
    if (changed)
        askOpening();
    MutexLock hold(m_lock);
    // Another thread may have replaced the record since the first look, so the names are compared
    // again. If it already opened the record for this activity, the answers are dropped and no
    // second opening is written.
    if (info.name != m_record.m_info.name) {
        if (!changed)
            askOpening();
        replaceRecordLocked(info, scoring);
        // The opening events go in before the caller's event, so a record starts with its path
        // and, inside a transaction, with the runtime context.
        if (withContext)
            m_record.m_events.push_back(makeCounted<SuperLogEvent>("Context", 28, IVariant(path), 0));
        if (inTransaction)
            m_record.m_events.push_back(
                makeCounted<SuperLogEvent>("Continue transaction.", 37, IVariant(context), 0));
    }
    const std::int64_t elapsed = TWTimer::now() - m_record.m_start.seconds();
    // Seconds since the start of the record. The clamp keeps a clock that was set back from
    // wrapping: an elapsed -5 is stored as 0, not as 4294967291.
    event->m_seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, UINT32_MAX));
    m_record.m_events.push_back(event);
}

// Called with m_lock held, which finishRecord locks again, so Mutex has to allow the same thread
// to lock twice.
void SuperLog::replaceRecordLocked(const IActivityInfo& info, bool scoring)
{
    // Must come first: it stores the old record and then resets m_record, which would wipe the new
    // values if they were set before it.
    finishRecord();
    m_record.m_info = info;
    m_record.m_start = ITime(TWTimer::now());
    m_record.m_scoring = scoring;
}

// Without a current activity the new record has an empty name, and finishRecord will later store
// it without starting to forward.
void SuperLog::startNewRecord()
{
    IActivityInfo info;
    bool scoring = false;
    if (superLogHost().currentActivity(info, scoring) != ISuperLogHost::Activity::Current) {
        info = IActivityInfo();
        scoring = false;
    }
    MutexLock hold(m_lock);
    replaceRecordLocked(info, scoring);
}

// The reader runs with m_lock held and gets references into the log, so it should be short and
// copy what it needs. Even a query can close the record of the previous activity this way.
void SuperLog::readCurrent(const RecordReader& read)
{
    IActivityInfo info;
    bool scoring = false;
    const bool current = superLogHost().currentActivity(info, scoring) == ISuperLogHost::Activity::Current;
    if (!current) {
        info = IActivityInfo();
        scoring = false;
    }
    MutexLock hold(m_lock);
    if (!current || info.name != m_record.m_info.name)
        replaceRecordLocked(info, scoring);
    read(m_record, customizationLocked());
}

// The record must be stored before the reset empties it. Forwarding is started for named records
// only.
void SuperLog::finishRecord()
{
    MutexLock hold(m_lock);
    storeLog();
    if (!m_record.m_info.name.empty())
        startForwarding();
    m_record.reset();
}

ISuperLogRecord SuperLog::currentRecord()
{
    MutexLock hold(m_lock);
    return m_record;
}

// --- ISuperLog ---

SuperLog* ISuperLog::instance()
{
    return liveSuperLog(true).get();
}

void ISuperLog::Log(const CountedPointer<SuperLogEvent>& event)
{
    if (const std::shared_ptr<SuperLog> log = liveSuperLog(true))
        log->logEvent(event);
}

void ISuperLog::Log(const TWString& name, std::int32_t kind, const IVariant& value)
{
    Log(makeCounted<SuperLogEvent>(name, kind, value));
}

namespace {

// The reader's answer on the current record once it belongs to the current activity.
template <class T, class Read>
T readCurrentSuperLog(T fallback, Read read)
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    if (!log)
        return fallback;
    // The fallback is what callers get after Shutdown. Otherwise the answer is copied out while
    // the lock is held, so it does not depend on the record afterwards.
    T answer = fallback;
    log->readCurrent([&](const ISuperLogRecord& record, LogRecordCustomization& custom) {
        answer = read(record, custom);
    });
    return answer;
}

} // namespace

TWString ISuperLog::CurrentLogCategory()
{
    return readCurrentSuperLog(TWString(), [](const ISuperLogRecord& record, LogRecordCustomization& custom) {
        return custom.categoryFor(record.m_info.category);
    });
}

std::int32_t ISuperLog::CurrentLogDifficulty()
{
    return readCurrentSuperLog(std::int32_t(0), [](const ISuperLogRecord& record, LogRecordCustomization&) {
        return record.m_info.difficulty;
    });
}

TWString ISuperLog::getCurrentLogName()
{
    return readCurrentSuperLog(TWString(), [](const ISuperLogRecord& record, LogRecordCustomization& custom) {
        return custom.nameFor(record.m_info.name);
    });
}

bool ISuperLog::CurrentLogScoring()
{
    return readCurrentSuperLog(false, [](const ISuperLogRecord& record, LogRecordCustomization& custom) {
        return custom.scoringFor(record.m_scoring);
    });
}

ITime ISuperLog::getStartTimeForCurrentLog()
{
    return readCurrentSuperLog(ITime(0), [](const ISuperLogRecord& record, LogRecordCustomization&) {
        return record.m_start;
    });
}

// Callers get the shared object itself, so their changes take effect directly. A pointer fetched
// before beginTransaction still refers to the lasting customization, not to the copy, so fetch it
// again inside the transaction.
SmartPointer<LogRecordCustomization> ISuperLog::getCustomization()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    // After Shutdown a detached object is returned, so callers need no null test; changes to it
    // reach no log.
    if (!log)
        return SmartPointer<LogRecordCustomization>(makeCounted<LogRecordCustomization>());
    MutexLock hold(log->m_lock);
    return log->m_transactionCopy ? log->m_transactionCopy : log->m_customization;
}

void ISuperLog::beginTransaction()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    if (!log)
        return;
    MutexLock hold(log->m_lock);
    // Only the outermost begin makes a copy. Going from depth 1 to 2 just counts, so nested
    // transactions share the same copy.
    if (log->m_transactionDepth++ == 0) {
        SmartPointer<LogRecordCustomization> copy(makeCounted<LogRecordCustomization>());
        copy->copyFrom(*log->m_customization);
        log->m_transactionCopy = copy;
    }
}

void ISuperLog::commitTransaction()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    if (!log)
        return;
    MutexLock hold(log->m_lock);
    // A commit without a matching begin is ignored, which keeps the depth from falling below zero.
    if (log->m_transactionDepth == 0)
        return;
    // From depth 2 this only goes down to 1 and the changes stay in the copy; they reach the
    // lasting customization when the depth gets to 0.
    if (--log->m_transactionDepth == 0) {
        if (log->m_transactionCopy)
            log->m_customization->copyFrom(*log->m_transactionCopy);
        log->m_transactionCopy = nullptr;
    }
}

void ISuperLog::rollbackTransaction()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    if (!log)
        return;
    MutexLock hold(log->m_lock);
    if (log->m_transactionDepth == 0)
        return;
    // An inner rollback lowers the depth and leaves the copy in place; the copy is discarded when
    // the depth reaches 0.
    if (--log->m_transactionDepth == 0)
        log->m_transactionCopy = nullptr;
}

// Ends nested transactions of any depth in one call, discarding the copy. It has to come before
// Shutdown, after which there is no log to reach.
void ISuperLog::abortTransactionAtShutdown()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(true);
    if (!log)
        return;
    MutexLock hold(log->m_lock);
    if (log->m_transactionDepth == 0)
        return;
    log->m_transactionDepth = 0;
    log->m_transactionCopy = nullptr;
}

bool ISuperLog::inTransaction()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(false);
    if (!log)
        return false;
    MutexLock hold(log->m_lock);
    return log->m_transactionDepth != 0;
}

void ISuperLog::finishCurrentLog()
{
    if (const std::shared_ptr<SuperLog> log = liveSuperLog(true))
        log->finishRecord();
}

void ISuperLog::Shutdown()
{
    std::shared_ptr<SuperLog> log;
    {
        SuperLogProcess& process = superLogProcess();
        MutexLock hold(process.lock);
        if (process.shutDown)
            return;
        process.shutDown = true;
        // Taken out under the process lock but finished outside it, so other threads asking for
        // the log get null at once instead of waiting while the record is stored.
        log = std::move(process.log);
    }
    if (log)
        log->finishRecord();
    // Deleted here unless a caller still uses it; the last holder deletes it then.
}

void ISuperLog::setStoringOff(bool off)
{
    // Creates the log if there is none, so that the setting is kept for events logged later.
    if (const std::shared_ptr<SuperLog> log = liveSuperLog(true)) {
        MutexLock hold(log->m_lock);
        log->m_storingOff = off;
    }
}

bool ISuperLog::storingOff()
{
    const std::shared_ptr<SuperLog> log = liveSuperLog(false);
    if (!log)
        return false;
    MutexLock hold(log->m_lock);
    return log->m_storingOff;
}

// A log still present is dropped without finishRecord, so call Shutdown first if its events are to
// be stored.
void ISuperLog::reopenAfterShutdown()
{
    std::shared_ptr<SuperLog> log;
    {
        SuperLogProcess& process = superLogProcess();
        MutexLock hold(process.lock);
        log = std::move(process.log);
        process.shutDown = false;
    }
    // Let go before the numbering is reset, so that if this was the last holder, the destructor's
    // superLogLastGone has already run by then.
    log.reset();
    superLogResetNumbering();
}

} // namespace TW
