#pragma once
// The event log: what a signed-in user does, activity by activity. One SuperLog per
// process, reached through ISuperLog's static functions, holds the record of the
// activity in progress; when the activity changes (and at logout and shutdown) the
// finished record goes enciphered into its own numbered file below
// "<cache>/superlog", and a forwarder uploads the files to "SuperLog" whenever the
// network is online, removing each one the service accepted.
#include "activity/AGSupervisor.h"
#include "foundation/CountedBody.h"
#include "foundation/ScopedInstall.h"
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "services/SuperLogRecord.h"
#include "wire/RequestRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace TW {

class AConfigFile;
class SuperLog;

// What scripts set for the stored form of the current record.
class LogRecordCustomization : public CountedBody {
public:
    // 0 the activity's name; 1 custom + name; 2 name + custom; 3 custom alone.
    void setNameMode(std::int32_t mode) { m_nameMode = (mode >= 0 && mode <= 3) ? mode : 0; }
    // The record's name after the name mode (modes 1 and 2 keep it in the combined name).
    TWString nameFor(const TWString& recordName);
    // The custom category unless it is empty.
    TWString categoryFor(const TWString& recordCategory) const;
    // 0 the record's flag, 1 false, 2 true.
    bool scoringFor(bool recordScoring) const;
    // Modes 0, texts emptied.
    void clear();
    void copyFrom(const LogRecordCustomization& other);

    TWString m_combinedName;
    std::int32_t m_nameMode = 0;
    TWString m_customName;
    TWString m_customCategory;
    std::int32_t m_scoreMode = 0;
};

// What the event log asks of the session and the Supervisor. Without an installation
// the program's own answers: IAdmin's session, the logged-in user's CSupervisor and
// the session services' cache folder.
class ISuperLogHost {
public:
    virtual ~ISuperLogHost() = default;
    // False when nobody is logged in.
    virtual bool session(NumberedName& login, TWString& sessionId) = 0;

    enum class Activity { NoSupervisor, NoInformation, Current };
    // The current activity's information and scoring flag. NoInformation still fills
    // info as the Supervisor reports it.
    virtual Activity currentActivity(IActivityInfo& info, bool& scoring) = 0;
    // The current activity path; empty when it cannot be built.
    virtual TWString activityPath() = 0;
    // A copy of the runtime context of the Supervisor's current state.
    virtual VDictionary runtimeContext() = 0;
    // Whether the Supervisor is inside a transaction. The program's answer is the
    // log's own depth, which the Supervisor's transactions keep in step.
    virtual bool inTransaction() = 0;
    // The folder below which "superlog" lies.
    virtual TWString cacheFolder() = 0;
};
// Returns the one installed before (install with ScopedInstall).
ISuperLogHost* setSuperLogHost(ISuperLogHost* host);
// The program's own answers, for a host that changes only some of them.
ISuperLogHost& programSuperLogHost();

// The process-wide front of the event log. After Shutdown every function does
// nothing or answers its default.
class ISuperLog {
public:
    // Created on first use (with the forwarder); none after Shutdown.
    static SuperLog* instance();
    // Hands the event to logEvent; dropped after Shutdown.
    static void Log(const CountedPointer<SuperLogEvent>& event);
    static void Log(const TWString& name, std::int32_t kind, const IVariant& value = IVariant());

    // The current record (a new one is started first when the activity changed).
    static TWString CurrentLogCategory();
    static std::int32_t CurrentLogDifficulty();
    static TWString getCurrentLogName();
    static bool CurrentLogScoring();
    static ITime getStartTimeForCurrentLog();
    // The transaction copy when there is one, else the customization; after Shutdown a
    // new one that belongs to nothing.
    static SmartPointer<LogRecordCustomization> getCustomization();

    // Driven by the Supervisor's transactions.
    static void beginTransaction();
    static void commitTransaction();
    static void rollbackTransaction();
    static void abortTransactionAtShutdown();
    static bool inTransaction();

    // Stores the current record (when it is one to keep) and resets it.
    static void finishCurrentLog();
    // Once: finishes the record, deletes the log, and from then on nothing is logged.
    static void Shutdown();
    // Set by the login for a sharing account: no record is written.
    static void setStoringOff(bool off);
    static bool storingOff();

    // For a process that starts over (tests): the log may be made again.
    static void reopenAfterShutdown();
};

class SuperLog {
public:
    static constexpr std::uint32_t kForwardIntervalSeconds = 300;

    SuperLog();
    ~SuperLog();
    SuperLog(const SuperLog&) = delete;
    SuperLog& operator=(const SuperLog&) = delete;

    void logEvent(const CountedPointer<SuperLogEvent>& event);
    void startNewRecord();
    void finishRecord();
    void storeLog();

    // Uploads every record file present through NSuperLog::sendLogEx, in number order;
    // the number of files left.
    static std::int32_t forwardLogs();
    // When online: a forward timer (now, then every 300 s); when one exists, a step now
    // besides (at most one waiting), so that nothing new waits for the timer's interval.
    static void startForwarding();
    // What the forward timer runs: nothing while offline; forwardLogs, and the timer
    // deleted once nothing is left (made again, due in 300 s, when files are left and
    // there was none).
    static void forwardStep();
    static bool forwardTimerRunning();

    static std::int32_t kindOfName(const TWString& name) { return superLogKindOfName(name); }
    static TWString nameOfKind(std::int32_t kind) { return superLogNameOfKind(kind); }

    // The pass phrase from [AppConfig] SuperLogKeyNumber, SuperLogKeyText1 and
    // SuperLogKeyText2 (null config: the defaults). A value of another form is logged
    // once and its default used. Kept in memory only.
    static void configure(AConfigFile* config);
    // "<cache>/superlog", created when first needed.
    static TWString folder();
    // "<folder>/%08d".
    static TWString recordPath(std::int32_t number);
    // The number the next record file gets.
    static std::int32_t nextRecordNumber();

    // The whole file: login record, record and session id, enciphered. Throws
    // IException (or a standard exception) when it cannot.
    static void writeRecordFile(const TWString& path, const NumberedName& login, const ISuperLogRecord& record,
                                const TWString& sessionId);
    // Reads what writeRecordFile wrote; the session id stays empty when the file
    // ends after the record. Throws IException when it does not decipher or parse.
    static void readRecordFile(const TWString& path, NumberedName& login, ISuperLogRecord& record,
                               TWString& sessionId);
    // The deciphered body, as readRecordFile reads it (the fuzz target's entry).
    static void readRecordBody(const std::string& body, NumberedName& login, ISuperLogRecord& record,
                               TWString& sessionId);

    // Diagnostics and tests: a copy of the current record.
    ISuperLogRecord currentRecord();
    // Runs read under the lock on the current record and the customization in force,
    // after starting a new record when the activity changed (or there is none).
    using RecordReader = std::function<void(const ISuperLogRecord&, LogRecordCustomization&)>;
    void readCurrent(const RecordReader& read);

private:
    friend class ISuperLog;
    // Under m_lock: finishes the record and starts the activity's.
    void replaceRecordLocked(const IActivityInfo& info, bool scoring);
    LogRecordCustomization& customizationLocked();

    Mutex m_lock;
    ISuperLogRecord m_record;
    bool m_storingOff = false;
    SmartPointer<LogRecordCustomization> m_customization;
    SmartPointer<LogRecordCustomization> m_transactionCopy;
    std::int32_t m_transactionDepth = 0;
};

// Puts the event log in place for the activity graph's nodes and actions (their
// records of activities begun and completed, scenes run, values and parameters)
// while it lives.
class SuperLogNodeServices : public IAGEventLog {
public:
    void Log(std::int32_t kind, const TWString& name, const IVariant& value) override
    {
        ISuperLog::Log(name, kind, value);
    }

private:
    ScopedInstall<IAGEventLog*> m_installed{&setAGEventLog, this};
};

} // namespace TW
