#pragma once
// The self-update: learns the newest version of the installation, fetches its
// manifest ("tarnwick.man") through the update stores, compares it with the
// installed one, downloads the files that differ into the local update store
// ("updatefs") and stages them into the installation, keeping what it replaces in
// "backup" and rolling back on failure. One work item on the policy "AssetGroup"
// runs it; callers read its state and its last progress message.
//
// A manifest comes from the network, so before anything is replaced: the newer
// manifest must name no path outside its roots, the manifest and every file it lists
// are only taken from the local update store and the update server (never a peer),
// a file whose entry gives no "CRC" only from an update store on a local path or
// reached over https, every downloaded file must be complete and equal to its
// entry's "CRC" where one is given, and a program ("EXE") entry must carry one.
// Every write, rename and delete target is checked to lie under its root or under
// "backup".
//
// Threads: start() runs on the worker; waitForProgress and progress take m_mutex;
// state() and isFinished() read the state without it (one 32-bit word). A run queued
// by Start() is finished only once it has posted its last message: the state turns
// final a moment earlier.
#include "assets/AssetFileHandle.h"
#include "assets/StoreBackend.h"
#include "foundation/Condition.h"
#include "foundation/CountedBody.h"
#include "foundation/ManifestFile.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "foundation/Time.h"
#include "foundation/TWString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

namespace TW {

class AConfigFile;
class AssetGroup;
class LocalStore;

// What the update asks of the world outside the asset store. The program uses the
// built-in one; tests install their own (setAppUpdateSystem). Called on the
// update's worker thread, shutdownDownloads on the caller's.
class AppUpdateSystem {
public:
    enum Kind : int { Windows9x = 0, Modern = 1, Other = 2 };

    virtual ~AppUpdateSystem() = default;
    // Pings the "Supervisor" service with the domain and asks getAssetVer
    // ("tarnwick.man", "R"); throws IException when the service fails.
    virtual bool latestVersion(const TWString& domain, std::int32_t& version);
    // Asks the server's runtime format version and answers it.
    virtual std::int32_t serverRuntimeFormat();
    virtual std::int32_t ownRuntimeFormat();
    // How files are staged here: this system stages like the modern systems.
    virtual Kind kind() { return Modern; }
    virtual void sleepSeconds(int seconds);
    virtual IDate now();
    // The folder of the program file.
    virtual TWString programFolder();
    // Stops the download service, waiting up to the seconds for its transfers.
    virtual void shutdownDownloads(std::int32_t seconds);
};
// Returns the one installed before (install with ScopedInstall); null restores the built-in one.
AppUpdateSystem* setAppUpdateSystem(AppUpdateSystem* system);

class IAppUpdate : public MTNotificationSender, public CountedBody {
public:
    enum State : std::int32_t {
        Initialized = 0,
        Prepare = 1,
        Download = 2,
        Staging = 3,
        Complete = 4, // a new version is installed: the program must restart
        VersionOk = 5,
        ManualUpdate = 6,
        Error = 7,
    };
    enum Action : std::int32_t { ActionUpdate = 0, ActionSoft = 1, ActionNotify = 2, ActionIgnore = 3, ActionFail = 4 };
    // The work priority of an update made after a scene asked for a newer runtime.
    static constexpr std::int32_t kMismatchPriority = 100;
    static constexpr std::int32_t kStartupPriority = -1000;
    static constexpr std::int32_t kBackgroundPriority = -10000;
    static constexpr std::int32_t kNoUpdateStore = 4096;

    // From the configuration: the domain, the search paths, the manifest's roots.
    explicit IAppUpdate(const AConfigFile& config);
    // Without the configuration steps.
    explicit IAppUpdate(std::int32_t priority);
    ~IAppUpdate() override;
    IAppUpdate(const IAppUpdate&) = delete;
    IAppUpdate& operator=(const IAppUpdate&) = delete;

    // Automatic update off: state 5 and nothing runs. Else the work "IAppUpdate::Start"
    // on the policy "AssetGroup".
    virtual void Start();
    // Waits up to the seconds for a progress message and copies the last one; true
    // while the update is not finished.
    virtual bool waitForProgress(std::int32_t seconds, TWString& message);
    // The state is final and a run queued by Start() has ended with its last message.
    virtual bool isFinished() const { return isFinal(state()) && !m_queuedRun.load(std::memory_order_acquire); }
    virtual std::int32_t state() const { return m_state.load(std::memory_order_relaxed); }
    // For a manual update (state 6): the update action, 1 and 3 optional, 2 and 4 required.
    virtual std::int32_t manualUpdateKind() const { return getUpdateAction(); }
    // Stops the download service (10 s with wait) and removes the update search paths.
    virtual void shutdownUpdateServices(bool wait);

    static bool isFinal(std::int32_t state) { return state >= Complete && state <= Error; }
    static void stateName(std::int32_t state, TWString& out) { out = stateName(state); }
    // "initialized" ... "error"; "<unknown>" for 6 and anything else.
    static const char* stateName(std::int32_t state);
    // Ignoring case: "update" or "" 0, "soft" 1, "notify" 2, "ignore" 3, "fail" 4, else 5.
    static std::int32_t parseAction(const TWString& text);
    // "unknown" for any other code.
    static const char* actionName(std::int32_t code);

    // Process-wide, set by the network start-up. Automatic update is off until then.
    static void setUpdateAction(std::int32_t code);
    static std::int32_t getUpdateAction();
    static void setAutoUpdateDisabled(bool disabled);
    static bool autoUpdateDisabled();
    static TWString domain();

    // The work's body: the state machine and the final message.
    void start();
    // The last message of a run (last) also ends the run queued by Start().
    void progress(const TWString& message, bool last = false);
    // Copies the handle's bytes into the target (made executable on request).
    bool copyFileFromAFH(AssetFileHandle& handle, const TWString& target, bool makeExecutable);
    bool safeRename(const TWString& from, const TWString& to);

    // Compares the newer manifest with the installed one into the five lists staging
    // works from; false (state 7, lists untouched) when it names a path outside its roots.
    // Throws IException for an entry of a kind that cannot be updated.
    bool compareWith(const ManifestFile& newer);
    // The manifest start() reads from the program folder.
    ManifestFile& installedManifest() { return m_installed; }

    // What the comparison found.
    std::int32_t compareResult() const { return m_compareResult; }
    using EntryMap = std::map<TWString, ManifestFileEntry, ByteStringLess>;
    const EntryMap& updatedFiles() const { return m_updatedFiles; }
    const EntryMap& newFiles() const { return m_newFiles; }
    const EntryMap& prunedFiles() const { return m_prunedFiles; }

    // The search path of the update's files, and the one its manifest comes through
    // (the update stores alone), which the files it gives no CRC for come through too.
    static const char* const kUpdatePath;
    static const char* const kManifestPath;

protected:
    struct Scripted {};
    // For doubles that script their own answers: no stores, nothing logged.
    explicit IAppUpdate(Scripted);

private:
    void checkUpdateStore(const char* method);
    void setState(std::int32_t state) { m_state.store(state, std::memory_order_relaxed); }
    bool initializeUpdate(std::int32_t& latest);
    void prepare(std::uint32_t ourVersion, std::uint32_t latest);
    void download();
    // The three update actions' download of the listed files; true when staging may go on.
    void downloadFiles(const ManifestFile& newer, bool notYetEffective, bool canStart);
    bool checkDownloads(const ManifestFile& newer);
    bool refuseUnsafe(const ManifestFile& newer);
    void manualOrOk();
    // Logs the ignored and orphaned entries and moves the pruned ones into "backup"
    // (busy ones stay where they are with keepBusy).
    void pruneFiles(const char* method, bool keepBusy);
    void stageModern();
    void stageWin9x();
    void rollback(const std::vector<TWString>& backedUp);
    // The full path of an entry, checked to lie under its root; empty when it does not.
    TWString targetPath(ManifestFileEntry& entry);
    TWString backupPath(const TWString& name);
    bool makeFolderOf(const TWString& path, const char* method);
    bool copyEntry(ManifestFileEntry& entry, const TWString& path, const char* method, bool rollbackOnFail);

    Mutex m_mutex;
    std::atomic<std::int32_t> m_state{Initialized};
    // Set by Start() before the work is queued; cleared with the run's last message.
    std::atomic<bool> m_queuedRun{false};
    CountedPointer<AssetGroup> m_group;
    EntryMap m_newFiles;
    EntryMap m_updatedFiles;
    EntryMap m_ignoredFiles;
    EntryMap m_prunedFiles;
    EntryMap m_orphanedFiles;
    std::int32_t m_compareResult = 0;
    CountedPointer<LocalStore> m_updateStore;
    std::int32_t m_priority = kStartupPriority;
    Condition m_condition;
    TWString m_message;

    ManifestFile m_installed;
    std::int32_t m_latest = 0;
    std::int32_t m_serverRt = 0;
    std::int32_t m_ownRt = 0;
};

} // namespace TW
