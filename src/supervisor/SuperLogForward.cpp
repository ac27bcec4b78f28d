// The forwarder: uploads the record files to "SuperLog" on the timer thread while
// the network is online, and starts again at each "NetworkStatusChange".
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/MNotificationSender.h"
#include "foundation/NameAtom.h"
#include "foundation/TWTimer.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "services/NamedServiceClient.h"
#include "supervisor/SuperLog.h"
#include "supervisor/SuperLogInternal.h"

#include <algorithm>
#include <cxxabi.h>
#include <filesystem>
#include <memory>
#include <vector>

namespace TW {

namespace {

namespace fs = std::filesystem;

constexpr const char* kForwardCategory = "Supervisor";

void onSuperLogNetworkStatus(const Notification&)
{
    SuperLog::startForwarding();
}

struct SuperLogForwarder {
    // Guards the timers and the listener flag; never held while a timer is destroyed
    // (a running step takes it).
    Mutex lock;
    // Every kForwardIntervalSeconds while files wait.
    std::unique_ptr<TWTimer> timer;
    // One step at once, asked (a record stored, the network back) while the timer waits
    // out its interval after a failed upload, or finishes a step that found nothing left.
    std::unique_ptr<TWTimer> soon;
    NotifyViaFunction listener{&onSuperLogNetworkStatus};
    bool listening = false;
};

SuperLogForwarder& superLogForwarder()
{
    static NeverDestroyed<SuperLogForwarder> forwarder;
    return *forwarder;
}

NameAtom networkStatusAtom()
{
    return NameAtomTable::intern("NetworkStatusChange");
}

} // namespace

void SuperLog::forwardStep()
{
    SuperLogForwarder& forwarder = superLogForwarder();
    std::unique_ptr<TWTimer> spent;
    {
        // This step is the one asked for: a later ask makes another.
        MutexLock hold(forwarder.lock);
        spent = std::move(forwarder.soon);
    }
    // Destroyed without the lock; on the timer thread the run in progress is this one
    // and is not waited for.
    spent.reset();
    if (!NetApp::isOnline())
        return;
    if (SuperLog::forwardLogs() != 0) {
        // The files wait for the next try, also when this was the one-shot step.
        MutexLock hold(forwarder.lock);
        if (!forwarder.timer)
            forwarder.timer = std::make_unique<TWTimer>(makeFuncHandle([] { forwardStep(); }),
                                                        kForwardIntervalSeconds, kForwardIntervalSeconds);
        return;
    }
    {
        MutexLock hold(forwarder.lock);
        spent = std::move(forwarder.timer);
    }
    spent.reset();
}

namespace {

// The record files of the folder whose names begin with 0, in text order.
std::vector<fs::path> listSuperLogFiles()
{
    const TWString folder = SuperLog::folder();
    MutexLock hold(superLogFolderLock());
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(std::string(folder.view()), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '0' && it->is_regular_file(error))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return files;
}

bool removeSuperLogFile(const fs::path& file)
{
    std::error_code error;
    return fs::remove(file, error) && !error;
}

enum class ForwardResult { Sent, Stop };

// One file: read, then sent and removed, or removed unsent when unreadable.
ForwardResult forwardSuperLogFile(const fs::path& file)
{
    const TWString path(file.string());
    NumberedName login;
    ISuperLogRecord record;
    TWString sessionId;
    bool readable = true;
    if (!fs::is_regular_file(file)) {
        TW_LOG(LogLevel::Note, kForwardCategory, "SuperLog", "forwardLogs",
               "Unabled to open file, or invalid file, while opening " << path);
        readable = false;
    } else {
        try {
            SuperLog::readRecordFile(path, login, record, sessionId);
            TW_LOG(LogLevel::Debug, kForwardCategory, "SuperLog", "forwardLogs",
                   "Processing " << path << " for session ID: " << sessionId);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            TW_LOG(LogLevel::Warning, kForwardCategory, "SuperLog", "forwardLogs",
                   "Removing corrupt Supervisor Logfile: " << path);
            readable = false;
        }
    }
    if (!readable) {
        TW_LOG(LogLevel::Info, kForwardCategory, "SuperLog", "forwardLogs",
               "Removing file without uploading: " << path);
        return removeSuperLogFile(file) ? ForwardResult::Sent : ForwardResult::Stop;
    }
    try {
        NamedServiceClient client("SuperLog");
        std::int64_t recordOid = 0;
        if (!client.sendLogEx(login, record, sessionId, recordOid)) {
            TW_LOG(LogLevel::Warning, kForwardCategory, "SuperLog", "forwardLogs",
                   "NSuperLog::sendLogEx() returned false for activity in " << path << ".  Suspending upload.");
            return ForwardResult::Stop;
        }
        TW_LOG(LogLevel::Debug, kForwardCategory, "SuperLog", "forwardLogs",
               "Successfully uploaded " << path << " for session{ID: " << sessionId << ", Oid: " << recordOid
                                        << "} removing file.");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kForwardCategory, "SuperLog", "forwardLogs",
               "Caught " << e << " while sending log for activity in " << path);
        return ForwardResult::Stop;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        TW_LOG(LogLevel::Error, kForwardCategory, "SuperLog", "forwardLogs",
               "Unknown exception caught while sending log for activity in " << path);
        return ForwardResult::Stop;
    }
    if (!removeSuperLogFile(file)) {
        TW_LOG(LogLevel::Error, kForwardCategory, "SuperLog", "forwardLogs", "Unable to remove " << path);
        return ForwardResult::Stop;
    }
    return ForwardResult::Sent;
}

} // namespace

void superLogFirstMade()
{
    superLogNumberFolder();
    SuperLogForwarder& forwarder = superLogForwarder();
    {
        MutexLock hold(forwarder.lock);
        if (!forwarder.listening) {
            NetApp::notifier().addListener(networkStatusAtom(), &forwarder.listener);
            forwarder.listening = true;
        }
    }
    SuperLog::startForwarding();
}

void superLogLastGone()
{
    SuperLogForwarder& forwarder = superLogForwarder();
    std::unique_ptr<TWTimer> timer;
    std::unique_ptr<TWTimer> soon;
    {
        MutexLock hold(forwarder.lock);
        if (forwarder.listening) {
            NetApp::notifier().removeListener(networkStatusAtom(), &forwarder.listener);
            forwarder.listening = false;
        }
        timer = std::move(forwarder.timer);
        soon = std::move(forwarder.soon);
    }
    timer.reset();
    soon.reset();
}

void SuperLog::startForwarding()
{
    if (!NetApp::isOnline())
        return;
    SuperLogForwarder& forwarder = superLogForwarder();
    MutexLock hold(forwarder.lock);
    if (!forwarder.timer)
        forwarder.timer = std::make_unique<TWTimer>(makeFuncHandle([] { forwardStep(); }), 0,
                                                    kForwardIntervalSeconds);
    else if (!forwarder.soon)
        // A timer that waits would send what is new only at its next interval (or, with its
        // last step ending, never): a learner's records go now.
        forwarder.soon = std::make_unique<TWTimer>(makeFuncHandle([] { forwardStep(); }), 0);
}

bool SuperLog::forwardTimerRunning()
{
    SuperLogForwarder& forwarder = superLogForwarder();
    MutexLock hold(forwarder.lock);
    return forwarder.timer != nullptr;
}

std::int32_t SuperLog::forwardLogs()
{
    bool goOn = true;
    std::size_t listed = 0;
    std::size_t sent = 0;
    do {
        sent = 0;
        std::vector<fs::path> files;
        try {
            files = listSuperLogFiles();
            if (!files.empty())
                TW_LOG(LogLevel::Debug, kForwardCategory, "SuperLog", "forwardLogs",
                       "About to process " << files.size() << " clickstream records");
            for (const fs::path& file : files) {
                if (forwardSuperLogFile(file) == ForwardResult::Stop) {
                    goOn = false;
                    break;
                }
                ++sent;
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Note, kForwardCategory, "SuperLog", "forwardLogs",
                   "Caught IException: " << e << ", and stopping loop.");
            goOn = false;
        }
        listed = files.size();
    } while (goOn && listed != 0 && sent == listed);
    if (sent != listed)
        TW_LOG(LogLevel::Info, kForwardCategory, "SuperLog", "forwardLogs",
               "Deferring upload with " << (listed - sent) << " files remaining");
    return static_cast<std::int32_t>(listed - sent);
}

} // namespace TW
