/*
 * Runs a program's self-update as a state machine. Start() queues a work item whose run() calls
 * start(), which steps through checking the version, fetching the new manifest, downloading the
 * files and staging them over the installed ones. Comparing the installed and new manifests fills
 * five entry maps, and the later steps work from those maps. Steps report through setState() and
 * progress(), while another thread follows with waitForProgress(). The domain, the update action
 * and the disabled flag are shared by the whole process, and the first constructor must have
 * registered the search paths before a run.
 */
#include "services/AppUpdate.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/LocalStore.h"
#include "distribution/Download.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/CRCStorage.h"
#include "foundation/IDir.h"
#include "foundation/IException.h"
#include "foundation/IFile.h"
#include "foundation/IPath.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "foundation/Work.h"
#include "runtime/PlatformUtilities.h"
#include "services/IResSuper.h"
#include "services/NetworkStart.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TW {

namespace {

constexpr const char* kUpdateCategory = "Update";
constexpr const char* kUpdateClass = "IAppUpdate";
constexpr const char* kManifestName = "tarnwick.man";
// The backup and staging folders are relative names, so they resolve against the working directory
// at the moment of use. Changing that directory during a run would separate the backups from the
// code that restores them.
constexpr const char* kBackupFolder = "backup";
constexpr const char* kStagingFolder = "update";
constexpr std::uint32_t kCopyChunk = 0x10000;

// Process-wide: manualOrOk() and download() change it during a run, and a later run in the same
// process starts from the changed value.
std::atomic<std::int32_t> s_updateAction{IAppUpdate::ActionUpdate};
// Off until the network start-up has read the configuration.
std::atomic<bool> s_autoUpdateDisabled{true};
// Guards s_domain, since a string cannot be read while another thread assigns it.
std::mutex s_domainMutex;
TWString s_domain;

AppUpdateSystem s_builtInSystem;
// Points at the built-in system or at one installed by setAppUpdateSystem(), which is not owned
// here.
std::atomic<AppUpdateSystem*> s_system{&s_builtInSystem};

// start() keeps the returned reference for its whole run, so an installed system must outlive a
// run that began with it, even after it was exchanged for another.
AppUpdateSystem& updateSystem()
{
    return *s_system.load();
}

TWString systemErrorText(int error)
{
    return TWString(std::strerror(error));
}

std::filesystem::path nativeOf(const TWString& path)
{
    return std::filesystem::path(IFile::nativePath(path).std());
}

// The path made absolute, its links resolved as far as it exists.
std::filesystem::path resolvedOf(const TWString& path)
{
    std::error_code error;
    // Resolving links matters because a link inside the permitted folder may point outside it,
    // which a purely textual check would miss. On an error the result is empty, and liesUnder()
    // rejects an empty path.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(nativeOf(path)), error);
    return error ? std::filesystem::path() : p.lexically_normal();
}

// Strictly below the root, component by component.
bool liesUnder(const std::filesystem::path& path, const std::filesystem::path& root)
{
    if (path.empty() || root.empty())
        return false;
    // Comparing components instead of characters keeps siblings apart: with the root /opt/app, the
    // path /opt/app/lib/a passes, while /opt/apple/a fails because "apple" differs from "app".
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break; // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
    }
    // The path needs a non-empty component beyond the root. The root itself, with or without a
    // trailing separator, is therefore refused, as it cannot be the target of a file.
    return p != path.end() && !p->empty();
}

// A linear search by entry name, whatever section the entry is in. The first match wins, and the
// pointer refers into the manifest, so it must not outlive it.
const ManifestFileEntry* entryNamed(const ManifestFile& manifest, const TWString& name)
{
    for (const auto& [section, entry] : manifest.entries())
        if (entry.name() == name)
            return &entry;
    return nullptr;
}

// Turns a set of names into full entries, preferring the first manifest. The order of the
// arguments therefore decides whose version, CRC and path the later steps use. A name found in
// neither manifest is dropped.
void fillEntries(const ManifestNameSet& names, const ManifestFile& first, const ManifestFile& second,
                 IAppUpdate::EntryMap& out)
{
    out.clear();
    for (const TWString& name : names) {
        const ManifestFileEntry* e = entryNamed(first, name);
        if (!e)
            e = entryNamed(second, name);
        if (e)
            out.emplace(name, *e);
    }
}

// Reads the stored file in blocks of 65536 bytes. A failed or empty read ends the loop early, and
// the CRC then covers only the bytes read so far, which the caller compares with the manifest's
// value.
std::uint32_t crcOfHandle(AssetFileHandle& handle, const TWString& name)
{
    CRCStorage crc(false);
    std::vector<char> buffer(kCopyChunk);
    const TWString context = "IAppUpdate-check: " + name;
    for (std::uint32_t offset = 0; offset < handle.size();) {
        const std::int32_t n = handle.FileSeekRead(buffer.data(), static_cast<std::int32_t>(buffer.size()), offset,
                                                   context.c_str());
        if (n <= 0)
            break;
        crc.write(buffer.data(), static_cast<std::size_t>(n));
        // Advances by what was really read, not by the buffer size, so a short read neither skips
        // nor repeats bytes.
        offset += static_cast<std::uint32_t>(n);
    }
    return crc.crc();
}

// Carries an update onto a thread of the pool. The counted pointer keeps the IAppUpdate alive
// until the work item is gone, even if the caller of Start() has already let go of it.
class AppUpdateWork : public Work {
public:
    AppUpdateWork(IAppUpdate* update, std::int32_t priority)
        : Work(false, priority), m_update(CountedPointer<IAppUpdate>::share(update))
    {
    }
    void run() override { m_update->start(); }

private:
    CountedPointer<IAppUpdate> m_update;
};

} // namespace

// These are names of search paths registered with AssetStore, not folders on disk.
const char* const IAppUpdate::kUpdatePath = "update";
const char* const IAppUpdate::kManifestPath = "updatemanifest";

// ---- The system seam

bool AppUpdateSystem::latestVersion(const TWString& domain, std::int32_t& version)
{
    // The supervisor is told the domain by the ping before it is asked for the manifest's version.
    // The server time is not used. If this returns false or throws an IException,
    // initializeUpdate() turns to the peer group.
    IResSuper supervisor;
    ITime serverTime;
    supervisor.ping(IVariant(domain), serverTime);
    return supervisor.getAssetVer(kManifestName, "R", version);
}

std::int32_t AppUpdateSystem::serverRuntimeFormat()
{
    checkServerRTFormatVersion(false, false);
    return getServerRTFormatVersion();
}

std::int32_t AppUpdateSystem::ownRuntimeFormat()
{
    return static_cast<std::int32_t>(getRuntimeFormatVersion());
}

void AppUpdateSystem::sleepSeconds(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

IDate AppUpdateSystem::now()
{
    return IDate(ITime::now(), true);
}

TWString AppUpdateSystem::programFolder()
{
    return getProgramFolderOnly();
}

void AppUpdateSystem::shutdownDownloads(std::int32_t seconds)
{
    Download_i::shutdownRegistered(seconds);
}

// Null puts the built-in system back, and null is also returned when the built-in one was active.
// A caller can thus hand the returned value back later to restore exactly what was there before.
AppUpdateSystem* setAppUpdateSystem(AppUpdateSystem* system)
{
    // One atomic exchange, so two threads installing systems at the same time each receive a
    // distinct predecessor.
    AppUpdateSystem* previous = s_system.exchange(system ? system : &s_builtInSystem);
    return previous == &s_builtInSystem ? nullptr : previous;
}

// ---- Construction

IAppUpdate::IAppUpdate(const AConfigFile& config) : m_priority(kStartupPriority), m_condition(m_mutex)
{
    // Only read: the configuration's readers are not const.
    auto& writable = const_cast<AConfigFile&>(config);
    {
        // The value is read before the mutex is taken, so the lock is held for the assignment
        // alone.
        const TWString domain = writable.getValue("UserConfig", "DefaultDomain", IVariant("Domain not set!")).toString();
        std::lock_guard<std::mutex> lock(s_domainMutex);
        s_domain = domain;
    }
    // Update files come only from the update stores: a peer could hand over a program
    // whose CRC-32 it forged, and the local peer group has no sender authentication.
    AssetStore::registerPath(kUpdatePath, "updatefs updatenet", &writable);
    // A manifest decides what is written where: it comes from the same stores, and so
    // does every file it gives no CRC for (it vouches for such a file as it came).
    AssetStore::registerPath(kManifestPath, "updatefs updatenet", &writable);
    // targetPath() measures each entry against these location folders, so they must be set before
    // a manifest entry is turned into a path.
    const TWString program = updateSystem().programFolder();
    ManifestFile::setLocationFolders(program, getDataDir(), program, getCacheDir());
    TW_LOG(LogLevel::Info, kUpdateCategory, kUpdateClass, "IAppUpdate(const AConfigFile&)",
           "Using version 2 of the manifest code.");
    checkUpdateStore("IAppUpdate(const AConfigFile&)");
}

// Unlike the constructor with a configuration, this one registers no search paths and sets neither
// the domain nor the location folders. It relies on those process-wide settings having been made
// earlier.
IAppUpdate::IAppUpdate(std::int32_t priority) : m_priority(priority), m_condition(m_mutex)
{
    checkUpdateStore("IAppUpdate(int)");
}

// Looks up no store, so m_updateStore stays unset unless something else sets it. copyEntry() and
// the staging steps test for that case.
IAppUpdate::IAppUpdate(Scripted) : m_condition(m_mutex) {}

IAppUpdate::~IAppUpdate() = default;

// Finds the local store that downloads are read from later. Without one the state is Error from
// the start, so the loop in start() is never entered and the run goes straight to its closing
// message.
void IAppUpdate::checkUpdateStore(const char* method)
{
    const CountedPointer<StoreBackend> store = AssetStore::createStore("updatefs", nullptr);
    if (store && store->isLocalStore()) {
        // The store is needed as a LocalStore, so both its own claim to be local and the cast have
        // to succeed before it is kept.
        if (auto* local = dynamic_cast<LocalStore*>(store.get())) {
            m_updateStore = CountedPointer<LocalStore>::share(local);
            return;
        }
    }
    TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method, "updatefs is not configured as a local store");
    setState(Error);
}

// ---- Names and process-wide settings

const char* IAppUpdate::stateName(std::int32_t state)
{
    switch (state) {
    case Initialized: return "initialized";
    case Prepare: return "prepare";
    case Download: return "download";
    case Staging: return "staging";
    case Complete: return "complete";
    case VersionOk: return "versionOk";
    case Error: return "error";
    default: return "<unknown>";
    }
}

std::int32_t IAppUpdate::parseAction(const TWString& text)
{
    return updateActionCode(text);
}

const char* IAppUpdate::actionName(std::int32_t code)
{
    // The lookup gives an empty string for a code it does not know, which is replaced here so that
    // log lines always have a word to show.
    const char* name = updateActionName(code);
    return *name ? name : "unknown";
}

void IAppUpdate::setUpdateAction(std::int32_t code)
{
    s_updateAction.store(code);
}

std::int32_t IAppUpdate::getUpdateAction()
{
    return s_updateAction.load();
}

void IAppUpdate::setAutoUpdateDisabled(bool disabled)
{
    s_autoUpdateDisabled.store(disabled);
}

bool IAppUpdate::autoUpdateDisabled()
{
    return s_autoUpdateDisabled.load();
}

TWString IAppUpdate::domain()
{
    // The copy for the caller is made while the lock is still held.
    std::lock_guard<std::mutex> lock(s_domainMutex);
    return s_domain;
}

// ---- Running

void IAppUpdate::Start()
{
    // A disabled update counts as finished with the version in order. No work is queued, so the
    // installed manifest is not even read.
    if (autoUpdateDisabled()) {
        setState(VersionOk);
        return;
    }
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("AssetGroup");
    if (!policy)
        return;
    // Raised before the work is queued. A worker might finish the whole run at once and clear the
    // flag in its last progress() call; raising it afterwards would leave it set for a run that is
    // already over.
    m_queuedRun.store(true, std::memory_order_release);
    policy->queueWork(makeCounted<AppUpdateWork>(this, m_priority));
}

// Waits for one report at most and returns true while the update is still going, so callers use it
// in a loop. A timeout also returns true, with the previous message unchanged. Messages are not
// queued: if two arrive between calls, only the later one is seen.
bool IAppUpdate::waitForProgress(std::int32_t seconds, TWString& message)
{
    MutexLock lock(m_mutex);
    // Tested under the mutex that progress() also takes, so the last broadcast cannot slip in
    // between this test and the wait. An update that is already finished returns at once.
    if (!isFinished())
        m_condition.waitFor(seconds, 0);
    message = m_message;
    return !isFinished();
}

// Ends the downloads first, allowing 10 seconds or none, and only then removes the search paths
// they were started with. The paths belong to the process, so this affects other IAppUpdate
// objects too.
void IAppUpdate::shutdownUpdateServices(bool wait)
{
    updateSystem().shutdownDownloads(wait ? 10 : 0);
    AssetStore::unregisterPath(kUpdatePath);
    AssetStore::unregisterPath(kManifestPath);
}

void IAppUpdate::progress(const TWString& message, bool last)
{
    MutexLock lock(m_mutex);
    m_message = message;
    // The flag is cleared under the same lock as the final message is set, so a waiter that sees
    // the end also gets the closing text. Callers set the final state before this call.
    if (last)
        m_queuedRun.store(false, std::memory_order_release);
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "progress",
           "State = " << stateName(state()) << ", msg = " << message);
    m_condition.broadcast();
}

// The body of the worker thread. Each pass of the loop runs the step for the current state, and
// that step must move the state on, or the same step runs again. No exception leaves the try
// block: each becomes the state Error, so a waiter still gets a final message.
void IAppUpdate::start()
{
    AppUpdateSystem& system = updateSystem();
    try {
        const TWString manifestPath = IPath::join({system.programFolder(), TWString(kManifestName)}, "/");
        m_installed.parseFile(manifestPath);
        m_serverRt = system.serverRuntimeFormat();
        m_ownRt = system.ownRuntimeFormat();
        const std::int32_t ourVersion = m_installed.version();
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "start",
               "Our version is " << ourVersion << ", with a format version of " << m_installed.format());
        // Set to the installed version first. download() and downloadFiles() change it to the new
        // manifest's version in the cases where they adopt that version or fetch it ahead of time.
        AssetStore::defaultRuntimeVersion(ourVersion);
        // The order of the enumerators matters here: states up to Staging still have work to do,
        // and those above it end the loop. A new working state has to be numbered accordingly.
        while (state() <= Staging) {
            switch (state()) {
            case Initialized: {
                progress("Checking for updates...");
                std::int32_t latest = 0;
                const bool found = initializeUpdate(latest);
                m_latest = latest;
                setState(found ? Prepare : Error);
                break;
            }
            case Prepare: prepare(static_cast<std::uint32_t>(ourVersion), static_cast<std::uint32_t>(m_latest)); break;
            case Download: download(); break;
            case Staging:
                switch (system.kind()) {
                case AppUpdateSystem::Windows9x: stageWin9x(); break;
                case AppUpdateSystem::Modern: stageModern(); break;
                default: setState(Error); break;
                }
                // The staging methods touch the state only when they fail, so a state still at
                // Staging means success.
                if (state() == Staging)
                    setState(Complete);
                break;
            default: setState(Error); break;
            }
        }
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "start", "Finished state machine.");
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, "start", "Caught " << e << " in state " << state());
        setState(Error);
    } catch (...) {
        TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, "start",
               "Caught unknown exception in state " << state());
        setState(Error);
    }
    // The store and group are released before the last report, so that a waiter who sees the end
    // no longer finds them held. The object is good for one run: without m_updateStore, download()
    // throws.
    m_updateStore.reset();
    m_group.reset();
    const std::int32_t final = state();
    progress(final == Error              ? "The update process encountered errors."
                 : final == ManualUpdate ? "An update is available, but a manual update is needed."
                                         : "Update process completed successfully.",
             true);
}

// Asks the server first and the peer group second. An exception from the server counts as no
// answer. False means that neither knew a version, which start() turns into Error.
bool IAppUpdate::initializeUpdate(std::int32_t& latest)
{
    AppUpdateSystem& system = updateSystem();
    bool found = false;
    try {
        found = system.latestVersion(domain(), latest);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "initializeUpdate", "Caught " << e);
        found = false;
    }
    // The pause is taken whether or not the server answered. It goes through the system object, so
    // a replacement can leave it out.
    system.sleepSeconds(1);
    if (!found) {
        TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, "initializeUpdate",
               "Querying peer group for latest version");
        // Version 0 in the reference is a placeholder that findLatestVersion() overwrites with the
        // version it found.
        FileRef ref(kManifestName, 0, 0);
        if (AssetStore::findLatestVersion(ref, kManifestPath)) {
            latest = ref.version;
            found = true;
        }
    }
    return found;
}

// Reached when this step installs no program files. A server format of 5 against our own 4 gives
// ManualUpdate, because this program is too old for the server; 4 against 4 gives VersionOk.
void IAppUpdate::manualOrOk()
{
    if (m_serverRt > m_ownRt) {
        setState(ManualUpdate);
        // Only the default action is lowered to ActionSoft, which makes later runs report an
        // update instead of downloading it. An action chosen as notify, ignore or fail is kept.
        if (getUpdateAction() == ActionUpdate)
            setUpdateAction(ActionSoft);
    } else {
        setState(VersionOk);
    }
}

// Fetches only the new manifest. Installed version 12 against latest 12 or 11 ends the run here,
// while latest 13 goes on to Download.
void IAppUpdate::prepare(std::uint32_t ourVersion, std::uint32_t latest)
{
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "start",
           "This Version: " << ourVersion << "  Current Version: " << latest);
    if (ourVersion >= latest) {
        manualOrOk();
        if (state() == VersionOk)
            progress("Current version OK.");
        return;
    }
    progress("Getting list of updates...");
    m_group = makeCounted<AssetGroup>(kManifestPath);
    m_group->addFile(FileRef(kManifestName, static_cast<std::int32_t>(latest), 0));
    m_group->post("none");
    // The outcome is read directly after post(), so a run under the policy "none" has to be over
    // when post() returns. The count is taken before the group is reset below.
    const std::size_t lacking = m_group->failed().size();
    if (m_group->hasException()) {
        IException e(0, "");
        m_group->getException(e);
        TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "start", "Caught " << e);
        setState(Error);
    } else if (lacking != 0) {
        setState(Error);
        TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "start", "Still lacking " << lacking << " files");
    } else {
        setState(Download);
    }
    m_group->reset();
    // The group is emptied and pointed at the update path because downloadFiles() uses it again
    // for the program files.
    m_group->setSearchPath(kUpdatePath);
}

// Reads the fetched manifest from the store, compares it with the installed one and lets the
// result choose the path: 0 writes nothing, 1 replaces only the manifest, and higher values need
// files and depend on the update action.
void IAppUpdate::download()
{
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download", "Downloading new files");
    if (!m_updateStore)
        throw IException(kNoUpdateStore, "No updatefs container configured");
    progress("Downloading new version...");
    CountedPointer<AssetFileHandle> handle =
        m_updateStore->open(FileRef(kManifestName, m_latest, 0), StoreBackend::CompleteOnly);
    if (!handle) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "download", "I thought I had the manifest");
        setState(Error);
        return;
    }
    const std::uint32_t size = handle->size();
    if (handle->bytesWritten() != size)
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "download",
               "Unexpected situation - manifest has " << handle->bytesWritten() << " while expected size was "
                                                      << size);
    std::string text(size, '\0');
    std::uint32_t got = 0;
    // A read may return fewer bytes than asked for, so the loop continues from what it has. The
    // text is then cut to the bytes received, which keeps the parser from seeing the zero padding.
    while (got < size) {
        const std::int32_t n = handle->FileSeekRead(text.data() + got, static_cast<std::int32_t>(size - got), got,
                                                    "IAppUpdate-read-manifest");
        if (n <= 0)
            break;
        got += static_cast<std::uint32_t>(n);
    }
    text.resize(got);
    ManifestFile newer;
    newer.parseText(text, kManifestName);
    if (!compareWith(newer))
        return;

    const IDate now = updateSystem().now();
    // Entries can have different effective dates. With dates on day 10 and day 20, day 5 gives
    // notYetEffective without canStart, day 15 gives both, and day 25 gives canStart alone.
    const bool notYetEffective = newer.maxEffectiveDate() > now;
    const bool canStart = newer.minEffectiveDate() < now;
    switch (m_compareResult) {
    case 0: manualOrOk(); break;
    case 1: {
        AssetStore::defaultRuntimeVersion(newer.version());
        ManifestFileEntry manEntry;
        // The new manifest may list itself with a location of its own. If it does not, it goes to
        // the program folder, where start() reads it on the next run. An empty target means that
        // targetPath() refused it.
        TWString target = newer.manifestEntry(manEntry)
                              ? targetPath(manEntry)
                              : IPath::join({updateSystem().programFolder(), TWString(kManifestName)}, "/");
        const bool copied = !target.empty() && copyFileFromAFH(*handle, target, false);
        if (copied && m_serverRt > m_ownRt)
            manualOrOk();
        else
            setState(VersionOk);
        break;
    }
    default: {
        const std::int32_t action = getUpdateAction();
        if (action == ActionSoft) {
            setState(ManualUpdate);
            // Once the new manifest is fully in effect, the soft setting is raised to notify for
            // later runs.
            if (!notYetEffective)
                setUpdateAction(ActionNotify);
        } else if (action == ActionNotify || action == ActionIgnore || action == ActionFail) {
            setState(ManualUpdate);
        } else {
            downloadFiles(newer, notYetEffective, canStart);
        }
        break;
    }
    }
}

// Returns false only after refuseUnsafe() has set Error, so the caller can simply return. The
// check comes before the comparison so that no map is filled from a refused manifest.
bool IAppUpdate::compareWith(const ManifestFile& newer)
{
    if (refuseUnsafe(newer))
        return false;
    ManifestNameSet fetch, update, ignore, prune, orphan;
    m_compareResult = m_installed.compare(newer, fetch, update, ignore, prune, orphan);
    fillEntries(fetch, newer, m_installed, m_newFiles);
    fillEntries(update, newer, m_installed, m_updatedFiles);
    fillEntries(ignore, newer, m_installed, m_ignoredFiles);
    fillEntries(prune, newer, m_installed, m_prunedFiles);
    // The manifests are swapped for orphans, so the installed entry is preferred for a file that
    // is left behind. The other sets prefer the new entry, whose version and CRC are those to be
    // fetched and checked.
    fillEntries(orphan, m_installed, newer, m_orphanedFiles);
    return true;
}

// One bad entry refuses the whole manifest, before a program file is fetched or written. This
// looks at the entry's own path; targetPath() checks again later against the folders and links
// really on disk.
bool IAppUpdate::refuseUnsafe(const ManifestFile& newer)
{
    for (const auto& [section, entry] : newer.entries())
        if (!entry.pathIsSafe()) {
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "download",
                   "The new manifest's entry " << entry.name() << " (relative path '" << entry.relativePath()
                                               << "') leads outside its folder: the update is refused");
            setState(Error);
            return true;
        }
    return false;
}

// Sorts the files into two groups by where they may be fetched from, then either posts them in the
// background for a later run or waits for them and moves on to Staging.
void IAppUpdate::downloadFiles(const ManifestFile& newer, bool notYetEffective, bool canStart)
{
    // A program is only run after it was checked.
    for (const EntryMap* files : {&m_newFiles, &m_updatedFiles})
        for (const auto& [name, entry] : *files)
            if (entry.fileClass() == ManifestFileEntry::kExecutable && !entry.crcGiven()) {
                TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "download",
                       "The program " << name << " has no CRC in the new manifest: the update is refused");
                setState(Error);
                return;
            }
    if (!m_group)
        m_group = makeCounted<AssetGroup>(kUpdatePath);
    // A manifest the new one lists, and a file it gives no CRC for, are fetched through
    // the update stores the new one came from.
    const auto fromManifestStores = makeCounted<AssetGroup>(kManifestPath);
    // Starts as false when no entry is in effect yet, which forces the background branch for such
    // a manifest even if the files are already here.
    bool allLocal = canStart;
    for (const EntryMap* files : {&m_newFiles, &m_updatedFiles}) {
        const bool isNew = files == &m_newFiles;
        for (const auto& [name, entry] : *files) {
            // Only a manifest with future dates needs this look into the store, and the first file
            // that is absent or incomplete settles the question for the rest.
            if (notYetEffective && allLocal) {
                CountedPointer<AssetFileHandle> local =
                    m_updateStore->open(FileRef(entry.name(), entry.version(), 0), StoreBackend::CompleteOnly);
                allLocal = local && local->bytesWritten() == local->size();
            }
            TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download",
                   entry.name() << " revision " << entry.version()
                                << (isNew ? " is a new file which must be downloaded."
                                          : " is an updated file which must be downloaded."));
            // Only files with a CRC in the manifest may use the ordinary update path, since
            // checkDownloads() can verify those afterwards. Manifests and files without a CRC
            // depend on their source alone.
            const bool checked = entry.fileClass() != ManifestFileEntry::kManifest && entry.crcGiven();
            if (!checked && entry.fileClass() != ManifestFileEntry::kManifest)
                TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download",
                       entry.name() << " has no CRC: it is taken from the update stores of the manifest");
            (checked ? *m_group : *fromManifestStores).addFile(FileRef(entry.name(), entry.version(), 0));
        }
    }
    std::vector<CountedPointer<AssetGroup>> groups{m_group};
    if (!fromManifestStores->files().empty())
        groups.push_back(fromManifestStores);
    // Nothing is installed in this run: the files are fetched at low priority and the current
    // version stays in use. A later run that finds them complete can stage them, provided at least
    // one effective date has passed.
    if (notYetEffective && !allLocal) {
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download",
               "All files in the not yet effective manifest are NOT yet local, so go ahead and download in the "
               "background.");
        AssetStore::defaultRuntimeVersion(newer.version());
        const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("AssetGroup");
        for (const CountedPointer<AssetGroup>& group : groups) {
            if (policy)
                policy->setPriority(group.get(), kBackgroundPriority);
            group->post("AssetGroup");
        }
        // The queued groups no longer belong to this run, so the member is dropped before the
        // state ends it.
        m_group.reset();
        setState(VersionOk);
        return;
    }
    if (notYetEffective)
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download",
               "All files in the not yet effective manifest are local, so go ahead and update.");
    // The groups run one after the other, and an interrupted one stops the rest. Files that could
    // not be fetched are collected over both groups, so that a single log entry can name them
    // together.
    AssetGroup::FileList missing;
    for (const CountedPointer<AssetGroup>& group : groups) {
        group->post("none");
        if (group->state() != AssetGroupRunState::Complete || group->hasException()) {
            TW_LOG(LogLevel::Info, kUpdateCategory, kUpdateClass, "download", "Download interrupted");
            setState(Error);
            return;
        }
        missing.splice(missing.end(), group->failed());
    }
    if (!missing.empty()) {
        std::ostringstream text;
        text << "Update missing " << missing.size() << " files:\n";
        for (const FileRef& ref : missing)
            text << "\t" << ref.name << " version " << ref.version << "\n";
        TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, "download", text.str());
        setState(Error);
        return;
    }
    // The last gate before installed files are touched. It sets Error itself when it refuses.
    if (!checkDownloads(newer))
        return;
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "download", "Update download complete");
    setState(Staging);
}

// Checks new and updated files before staging begins, so one damaged file stops the update while
// the installed program is still whole. A file without a CRC is checked for completeness only.
bool IAppUpdate::checkDownloads(const ManifestFile&)
{
    for (const EntryMap* files : {&m_newFiles, &m_updatedFiles})
        for (const auto& [name, entry] : *files) {
            CountedPointer<AssetFileHandle> handle =
                m_updateStore->open(FileRef(entry.name(), entry.version(), 0), StoreBackend::CompleteOnly);
            const char* fault = nullptr;
            // Completeness is tested first, which avoids reading a partial file just to find that
            // its CRC differs.
            if (!handle || handle->bytesWritten() != handle->size())
                fault = "is incomplete";
            else if (entry.crcGiven() && crcOfHandle(*handle, entry.name()) != entry.crc())
                fault = "does not match its CRC";
            if (fault) {
                TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "download",
                       "The downloaded file " << entry.name() << " revision " << entry.version() << " " << fault
                                              << ": nothing is staged");
                setState(Error);
                return false;
            }
        }
    return true;
}

// ---- Files

TWString IAppUpdate::targetPath(ManifestFileEntry& entry)
{
    // Returns the path as the entry gives it, or an empty string if it is refused, which callers
    // have to test. Links can change between steps, so the staging code asks again before each use
    // instead of keeping an earlier answer.
    const TWString path = entry.path();
    const std::filesystem::path root = resolvedOf(ManifestFile::locationFolder(entry.location()));
    if (path.empty() || !liesUnder(resolvedOf(path), root)) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "targetPath",
               "Refusing " << entry.name() << ": its path leads outside its folder");
        return TWString();
    }
    return path;
}

// Refuses names that climb out of the folder: "../a" becomes "backup/../a", which resolves to a
// place beside backup and gives an empty result.
TWString IAppUpdate::backupPath(const TWString& name)
{
    const TWString path = IPath::join({TWString(kBackupFolder), name}, "/");
    if (!liesUnder(resolvedOf(path), resolvedOf(kBackupFolder))) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "backupPath",
               "Refusing " << name << ": its backup leads outside " << kBackupFolder);
        return TWString();
    }
    return path;
}

// A path without a parent part lies in the working directory and needs no folder, so it counts as
// success.
bool IAppUpdate::makeFolderOf(const TWString& path, const char* method)
{
    const TWString folder = TWString(nativeOf(path).parent_path().string());
    if (folder.empty() || IDir::exists(folder) || IDir::makePath(folder))
        return true;
    TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method, "Cannot create directory " << folder);
    return false;
}

// Overwrites the target in place, and a failure can leave it cut short. Callers therefore move a
// file worth keeping to the backup folder first and treat false as a failed step.
bool IAppUpdate::copyFileFromAFH(AssetFileHandle& handle, const TWString& target, bool makeExecutable)
{
    const std::string native = IFile::nativePath(target).std();
    // As open as the umask and the folder's own rules allow, no more.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, makeExecutable ? 0777 : 0666);
    if (fd < 0) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
               "Unable to create " << target << ": " << systemErrorText(errno));
        return false;
    }
    const std::uint32_t size = handle.size();
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
           "Preparing to copy " << size << " byte from revision " << handle.revision() << " to file " << target);
    std::vector<char> buffer(kCopyChunk);
    const TWString context = "copyFileFromAFH: " + target;
    for (std::uint32_t offset = 0; offset < handle.size();) {
        // The last block is smaller: for 150000 bytes the offsets are 0, 65536 and 131072, and the
        // last request is for 18928 bytes.
        const std::uint32_t want = std::min<std::uint32_t>(kCopyChunk, handle.size() - offset);
        const std::int32_t n =
            handle.FileSeekRead(buffer.data(), static_cast<std::int32_t>(want), offset, context.c_str());
        const ssize_t written = n > 0 ? ::write(fd, buffer.data(), static_cast<std::size_t>(n)) : -1;
        // A read that yields nothing is reported as EIO because errno would describe some earlier
        // call. A write shorter than the block counts as a failure and is not continued.
        if (n <= 0 || written != n) {
            const int error = n <= 0 ? EIO : errno;
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
                   "Error writing file " << target << ": " << systemErrorText(error));
            ::close(fd);
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
                   "Unable to copy " << target << ", # bytes = " << size);
            return false;
        }
        offset += static_cast<std::uint32_t>(n);
    }
    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
           "Finished copying " << target << ", # bytes = " << size);
    if (makeExecutable) {
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
               "Indicated we need to make file executable " << target);
        // A file that was there keeps its mode: run by whoever may read it. Set on the
        // descriptor, never by name (the name may meanwhile be another file's).
        struct stat st{};
        // Each read bit is shifted down by two to become the execute bit of the same class: 0644
        // becomes 0755, and 0640 becomes 0750, leaving others without access.
        if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0) {
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
                   "Unable to make " << target << " executable: " << systemErrorText(errno));
            ::close(fd);
            return false;
        }
    }
    // Some file systems report a delayed write error only on close, so a failure here means the
    // copy cannot be relied on.
    if (::close(fd) != 0) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "copyFileFromAFH",
               "Unable to copy " << target << ", # bytes = " << size << ": " << systemErrorText(errno));
        return false;
    }
    return true;
}

// Moves a file over another and treats a missing source as success. In that case the target has
// still been removed, which rollback() relies on: a file that had no backup because it did not
// exist before is simply deleted again.
bool IAppUpdate::safeRename(const TWString& from, const TWString& to)
{
    const std::string target = IFile::nativePath(to).std();
    const std::string source = IFile::nativePath(from).std();
    struct stat info{};
    // lstat() looks at a link itself, so even a dangling link at the target is found and removed
    // without touching what it points to. A failed removal is only logged, since rename() may
    // still replace the target.
    if (::lstat(target.c_str(), &info) == 0 && ::unlink(target.c_str()) != 0)
        TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "safeRename",
               "Unable to remove " << to << " prior to rename: " << systemErrorText(errno));
    if (::lstat(source.c_str(), &info) != 0)
        return true;
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "safeRename",
           "Unable to rename " << from << " to " << to << ": " << systemErrorText(errno));
    return false;
}

// Copies one stored file to its place and makes it executable if its class says so. rollbackOnFail
// only chooses the log level; the caller has to do the rollback itself.
bool IAppUpdate::copyEntry(ManifestFileEntry& entry, const TWString& path, const char* method, bool rollbackOnFail)
{
    CountedPointer<AssetFileHandle> handle =
        m_updateStore ? m_updateStore->open(FileRef(entry.name(), entry.version(), 0), StoreBackend::CompleteOnly)
                      : CountedPointer<AssetFileHandle>();
    if (!handle) {
        TW_LOG(rollbackOnFail ? LogLevel::Warning : LogLevel::Error, kUpdateCategory, kUpdateClass, method,
               "I thought I had " << entry.name());
        return false;
    }
    return copyFileFromAFH(*handle, path, entry.fileClass() == ManifestFileEntry::kExecutable);
}

// ---- Staging

void IAppUpdate::pruneFiles(const char* method, bool keepBusy)
{
    // Ignored and orphaned files are only logged and stay on disk. Pruned files leave the store
    // and are moved to the backup folder instead of being deleted. A failed move is logged and
    // does not fail the update.
    for (auto& [name, entry] : m_ignoredFiles)
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Ignoring: " << entry.path());
    for (auto& [name, entry] : m_orphanedFiles)
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Orphaning: " << entry.path());
    for (auto& [name, entry] : m_prunedFiles) {
        progress("Removing file " + name);
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Removing from container: " << name);
        if (m_updateStore)
            m_updateStore->remove(FileRef(entry.name(), entry.version(), 0));
        const TWString path = targetPath(entry);
        const TWString backup = backupPath(entry.name());
        if (path.empty() || backup.empty())
            continue;
        if (!IFile::exists(path)) {
            TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method,
                   "File has already been deleted, nothing to do: " << path);
        } else if (keepBusy && entry.lock()) {
            TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, method,
                   "Not backing up or deleting busy file since Windows 9x won't co-operate.");
        } else {
            TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method,
                   "Preparing to backup file to delete: " << path);
            makeFolderOf(backup, method);
            (void)safeRename(path, backup);
        }
    }
}

// Works in phases: prune, add new files, back up the updated ones, then copy their new content.
// Copying begins only after the backups are complete, so that a failure in the last phase can
// restore each updated file.
void IAppUpdate::stageModern()
{
    const char* method = "stageModern";
    if (!IDir::exists(kBackupFolder) && !IDir::makePath(kBackupFolder)) {
        TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method, "Cannot create directory backup");
        setState(Error);
        return;
    }
    pruneFiles(method, false);

    for (auto it = m_newFiles.begin(); it != m_newFiles.end();) {
        ManifestFileEntry& entry = it->second;
        progress("Adding new file: " + it->first);
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Preparing to add new file: " << it->first);
        const TWString path = targetPath(entry);
        if (path.empty() || !makeFolderOf(path, method)) {
            setState(Error);
            break;
        }
        if (IFile::exists(path)) {
            TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, method,
                   "File was not new, will attempt an update for: " << it->first);
            // A file already on disk must be backed up before it is overwritten, so it joins the
            // updated files handled below. The insertion comes before the erase because entry
            // refers to the element about to be erased.
            m_updatedFiles.insert_or_assign(it->first, entry);
            it = m_newFiles.erase(it);
            continue;
        }
        if (!copyEntry(entry, path, method, true)) {
            setState(Error);
            break;
        }
        ++it;
    }

    // Holds only names whose move succeeded, so rollback() never tries to restore a file that was
    // left in place.
    std::vector<TWString> backedUp;
    for (auto& [name, entry] : m_updatedFiles) {
        progress("Backing up file " + name);
        const TWString path = targetPath(entry);
        const TWString backup = backupPath(entry.name());
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Backing up file to update: " << path);
        if (path.empty() || backup.empty() || !makeFolderOf(path, method) || !makeFolderOf(backup, method)) {
            rollback(backedUp);
            return;
        }
        if (!safeRename(path, backup)) {
            // The lock flag only changes the wording of the message; a busy file that cannot be
            // moved stops the update like another file.
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method,
                   (entry.lock() ? "Failed to backup a busy file: " : "Failed to backup a non-busy file: ") << path);
            rollback(backedUp);
            return;
        }
        backedUp.push_back(name);
    }
    for (auto& [name, entry] : m_updatedFiles) {
        progress("Copying file " + name);
        const TWString path = targetPath(entry);
        TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Copying " << path);
        if (!copyEntry(entry, path, method, true)) {
            rollback(backedUp);
            return;
        }
    }
}

// Moves each backup back over whatever the copy phase left at its path, so half-written files
// disappear too. Only the names given are restored, and they must be keys of m_updatedFiles
// because at() throws otherwise. One failure is logged and the rest are still tried.
void IAppUpdate::rollback(const std::vector<TWString>& backedUp)
{
    progress("Rolling back changes due to error in update.");
    TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, "stageModern",
           "Rolling back modifications due to error in update process.");
    for (const TWString& name : backedUp) {
        ManifestFileEntry& entry = m_updatedFiles.at(name);
        const TWString path = targetPath(entry);
        const TWString backup = backupPath(entry.name());
        if (path.empty() || backup.empty() || !safeRename(backup, path))
            TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, "stageModern",
                   "Unable to rollback " << backup << " to " << path);
    }
    setState(Error);
}

// Here a busy file cannot be moved aside, so its new content goes to the staging folder under the
// entry's name. Files that are absent, or could be moved to the backup folder, are written
// straight to their target.
void IAppUpdate::stageWin9x()
{
    const char* method = "stageWin9x";
    for (const char* folder : {kBackupFolder, kStagingFolder})
        if (!IDir::exists(folder) && !IDir::makePath(folder)) {
            TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method, "Cannot create directory " << folder);
            setState(Error);
            return;
        }
    const char* busy = "Not backing up or deleting busy file since Windows 9x won't co-operate.";
    pruneFiles(method, true);
    for (EntryMap* files : {&m_newFiles, &m_updatedFiles}) {
        for (auto& [name, entry] : *files) {
            // Leaves the inner loop only, but the test runs again for the first updated file, so
            // an error among the new files also keeps the updated ones from being touched.
            if (state() == Error)
                break;
            const TWString path = targetPath(entry);
            const TWString backup = backupPath(entry.name());
            const TWString staged = IPath::join({TWString(kStagingFolder), entry.name()}, "/");
            if (path.empty() || backup.empty() || !liesUnder(resolvedOf(staged), resolvedOf(kStagingFolder)) ||
                !makeFolderOf(path, method)) {
                setState(Error);
                break;
            }
            progress("Copying file: " + name);
            TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method, "Copying " << path);
            // Opened before the existing file is moved, so content missing from the store leaves
            // the installed file where it was.
            CountedPointer<AssetFileHandle> handle =
                m_updateStore ? m_updateStore->open(FileRef(entry.name(), entry.version(), 0),
                                                    StoreBackend::CompleteOnly)
                              : CountedPointer<AssetFileHandle>();
            if (!handle) {
                TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method, "I thought I had " << name);
                setState(Error);
                break;
            }
            if (IFile::exists(path)) {
                if (entry.lock()) {
                    // A comparison result of 2 would let the code below write over the busy file.
                    // Raising it to 3 sends the file to the staging folder, and the raised value
                    // stays for the remaining files.
                    if (m_compareResult <= 2) {
                        TW_LOG(LogLevel::Note, kUpdateCategory, kUpdateClass, method,
                               "Although the manifest compare told us we did not need to rerun, since we are "
                               "Windows 98, and this is an existing busy file, we WILL rerun.");
                        m_compareResult = 3;
                    }
                    TW_LOG(LogLevel::Warning, kUpdateCategory, kUpdateClass, method, busy);
                } else {
                    TW_LOG(LogLevel::Debug, kUpdateCategory, kUpdateClass, method,
                           "Preparing to backup file to delete: " << path);
                    (void)safeRename(path, backup);
                }
            }
            const bool executable = entry.fileClass() == ManifestFileEntry::kExecutable;
            // Asked again after the backup: with result 3, a file that was moved away no longer
            // exists and is written directly, while a busy one, or one whose move failed, still
            // exists and is staged.
            if (m_compareResult != 2 && IFile::exists(path)) {
                if (!makeFolderOf(staged, method) || !copyFileFromAFH(*handle, staged, executable)) {
                    TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method,
                           "Unable to create " << name << " in staging area");
                    setState(Error);
                    break;
                }
            } else if (!copyFileFromAFH(*handle, path, executable)) {
                TW_LOG(LogLevel::Error, kUpdateCategory, kUpdateClass, method,
                       "Unable to create " << path << " in target directory.");
                setState(Error);
                break;
            }
        }
    }
}

} // namespace TW
