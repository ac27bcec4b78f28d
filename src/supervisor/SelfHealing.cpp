// Self-healing's request file, its start checks and the stage machine.
#include "supervisor/SelfHealing.h"

#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "platform/NeverDestroyed.h"
#include "supervisor/SuperCache.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace TW {

namespace {

// Runs a resumable repair job whose progress lives in an ini file, so a stopped run picks up at
// the stage it had reached. A request sets Start in the file. A later check reads it, tests memory
// and queues one work object, whose run then lists definitions, loads them with their
// dependencies, and downloads project assets. One process-wide state, guarded by its lock, holds
// the open file and the running flag. Live objects are counted, and the file stays open while
// there are some.
constexpr const char* kHealLogClass = "SelfHealing";
constexpr const char* kHealFile = "SelfHealing.ini";
constexpr const char* kHealControl = "Control";
constexpr const char* kHealDefinitions = "Definitions";
constexpr const char* kHealProjects = "Projects";

struct HealingState {
    Mutex lock;
    std::unique_ptr<ConfigFile> file;
    // Live SelfHealing objects, queued or not. The file is closed when this falls back to 0.
    int objects = 0;
    bool running = false;
    // Stays -1 until a run ends, then holds 4 for a completed run or 5 for one that stopped early
    // or was turned away.
    std::int32_t lastStage = -1;
    SelfHealing::MemoryReader memoryReader;
    SelfHealing::ProjectsFactory projectsFactory;
    // Submitted and its work not yet destroyed, for waiters: a policy may let go of a
    // finished work after it counts as idle, and the destructor still uses this state.
    std::mutex pendingLock;
    std::condition_variable pendingChanged;
    int pending = 0;
};

HealingState& healingState()
{
    static NeverDestroyed<HealingState> state;
    return *state;
}

// Under the lock. Null when it cannot be opened.
ConfigFile* openHealingFile()
{
    HealingState& s = healingState();
    if (!s.file) {
        try {
            s.file = std::make_unique<ConfigFile>(TWString(kHealFile), 1);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Supervisor", kHealLogClass, "open",
                   "While trying to open SelfHealing.ini, caught " << e);
            s.file.reset();
        }
    }
    return s.file.get();
}

// Under the lock: the file for one call, opened for it when no object keeps it open.
bool useHealingFile(const std::function<bool(ConfigFile&)>& use)
{
    HealingState& s = healingState();
    // Read before opening, because only a call that opened the file itself may close it again.
    // With an object alive the file is left open for that object.
    const bool opened = !s.file;
    ConfigFile* file = openHealingFile();
    if (file == nullptr)
        return false;
    const bool result = use(*file);
    if (opened && s.objects == 0)
        s.file.reset();
    return result;
}

void saveHealingFile(ConfigFile& file)
{
    if (!file.save())
        TW_LOG(LogLevel::Error, "Supervisor", kHealLogClass, "save", "Cannot write " << file.path());
}

void addHealingPending(int change)
{
    HealingState& s = healingState();
    // Notified under the lock: a waiter that returns may let the process end, and the
    // state with it.
    std::lock_guard<std::mutex> hold(s.pendingLock);
    s.pending += change;
    s.pendingChanged.notify_all();
}

} // namespace

SelfHealing::SelfHealing() : Work(false, 0)
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    // Only the step from 0 to 1 opens the file. A failed open leaves it null, which run() checks
    // before the stages use it.
    if (s.objects++ == 0)
        openHealingFile();
}

SelfHealing::~SelfHealing()
{
    HealingState& s = healingState();
    {
        MutexLock hold(s.lock);
        if (--s.objects == 0)
            s.file.reset();
    }
    // The last use of the state: waiters go on from here.
    if (m_submitted)
        addHealingPending(-1);
}

SelfHealing::MemoryReader SelfHealing::setMemoryReader(MemoryReader reader)
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    // The swap hands the previous reader back, so a caller can restore it later. An empty reader
    // selects the platform's own memory query.
    std::swap(s.memoryReader, reader);
    return reader;
}

SelfHealing::ProjectsFactory SelfHealing::setProjectsFactory(ProjectsFactory factory)
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    std::swap(s.projectsFactory, factory);
    return factory;
}

std::int32_t SelfHealing::lastStage()
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    return s.lastStage;
}

bool SelfHealing::waitUntilIdle(int seconds)
{
    HealingState& s = healingState();
    std::unique_lock<std::mutex> hold(s.pendingLock);
    // True once no submitted work is left, at once if there is none, and false if the time runs
    // out first. It waits on pendingLock rather than the state's main lock, which the run itself
    // needs to make progress.
    return s.pendingChanged.wait_for(hold, std::chrono::seconds(seconds), [&s] { return s.pending == 0; });
}

bool SelfHealing::RequestHealing()
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    // Refused during a run, since a completed run removes the whole Control section and a Start
    // written meanwhile would go with it.
    if (s.running)
        return false;
    return useHealingFile([](ConfigFile& file) {
        file.setValue(kHealControl, "Start", IVariant(true));
        return file.save();
    });
}

bool SelfHealing::CheckForWork()
{
    HealingState& s = healingState();
    {
        MutexLock hold(s.lock);
        if (s.running || !useHealingFile([](ConfigFile& file) {
                return file.getValue(kHealControl, "Start", IVariant(false)).toBool();
            }))
            return false;
        Platform::MemoryStatus memory;
        const bool read = s.memoryReader ? s.memoryReader(memory) : Platform::readMemoryStatus(memory);
        // Both limits are exclusive: memory exactly equal to a minimum is still refused. Start
        // stays in the file, so a later check can try again.
        if (!read || memory.totalPhysical <= kMinTotalMemory || memory.availablePhysical <= kMinAvailableMemory) {
            TW_LOG(LogLevel::Note, "Supervisor", kHealLogClass, "CheckForWork",
                   "Not enough free RAM to perform SelfHealing. " << memory.availablePhysical << " bytes free.");
            return false;
        }
    }
    // Created after the lock is released, because the constructor takes the same lock. If the
    // policy turns out to be busy, the work is destroyed unsubmitted and the pending count is
    // untouched.
    auto work = makeCounted<SelfHealing>();
    SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy("healing");
    // The running flag is set only once run() begins, so a work still waiting in the queue has to
    // be detected here.
    if (!policy || policy->queuedCount() != 0 || policy->runningCount() != 0)
        return false;
    // Counted and marked before queueing. The work may finish and be destroyed on another thread
    // at once, and its destructor's -1 must follow this +1.
    addHealingPending(1);
    work->m_submitted = true;
    policy->queueWork(work);
    return true;
}

// Each stage calls this first, so the file names the stage in progress and an interrupted one is
// repeated by the next run. It takes the lock itself, so callers call it before taking theirs.
void SelfHealing::writeStage(std::int32_t stage)
{
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    s.file->setValue(kHealControl, "Stage", IVariant(stage));
    saveHealingFile(*s.file);
}

void SelfHealing::run()
{
    HealingState& s = healingState();
    {
        MutexLock hold(s.lock);
        if (!s.file || s.running) {
            // 5 is the stopped state: the loop below is skipped, and ran becomes false so that
            // this object does not clear a running flag set by another.
            m_stage = 5;
        } else {
            m_stage = s.file->getValue(kHealControl, "Stage", IVariant(0)).toInt();
            s.running = true;
        }
    }
    const bool ran = m_stage != 5;
    // A fresh run goes 0, 1, 2, 3, 4, with 0 doing no work. A saved Stage of 2 starts directly at
    // getDefinitions(). A stage returning false jumps to 5, which ends the loop but leaves the
    // file's sections for the next run.
    while (m_stage < 4) {
        bool ok = true;
        switch (m_stage) {
        case 1:
            ok = buildDefinitionList();
            break;
        case 2:
            ok = getDefinitions();
            break;
        case 3:
            ok = getProjects();
            break;
        default:
            break;
        }
        m_stage = ok ? m_stage + 1 : 5;
    }
    MutexLock hold(s.lock);
    if (ran && m_stage == 4) {
        // Removing Control drops both Start and Stage, so CheckForWork() finds nothing to do until
        // healing is requested again.
        for (const char* section : {kHealControl, kHealDefinitions, kHealProjects})
            s.file->removeSection(section);
        saveHealingFile(*s.file);
    }
    if (ran)
        s.running = false;
    s.lastStage = m_stage;
}

bool SelfHealing::buildDefinitionList()
{
    writeStage(1);
    EntryPointList entries;
    if (!CSuperCache::LoadAllEntryPoints(entries))
        return false;
    HealingState& s = healingState();
    MutexLock hold(s.lock);
    s.file->removeSection(kHealDefinitions);
    saveHealingFile(*s.file);
    // The set merges shared dependencies: entries needing {5, 7} and {7, 9} give the keys 5, 7 and
    // 9, each false for not yet loaded.
    IntSet definitions;
    for (const EntryPointData& entry : entries)
        definitions.insert(entry.dependencies.begin(), entry.dependencies.end());
    for (const std::int32_t oid : definitions)
        s.file->setValue(kHealDefinitions, TWString(std::to_string(oid)), IVariant(false));
    saveHealingFile(*s.file);
    return true;
}

// Works in passes until no key is false. If 10 depends on 11, the first pass loads 10 and adds 11
// as false, the second loads 11, and the third finds nothing left and returns true. An oid that
// fails is remembered and its key erased in the next pass, so one bad definition cannot keep the
// loop going.
bool SelfHealing::getDefinitions()
{
    writeStage(2);
    HealingState& s = healingState();
    IntSet failed{-1};
    for (;;) {
        std::vector<std::int32_t> todo;
        {
            MutexLock hold(s.lock);
            ConfigNameSet sections;
            s.file->getSections(sections);
            if (sections.count(kHealDefinitions) == 0) {
                // Without a list there is nothing to resume, so the next run is sent back to the
                // start to build it again.
                s.file->setValue(kHealControl, "Stage", IVariant(0));
                saveHealingFile(*s.file);
                return false;
            }
            ConfigNameSet keys;
            s.file->getKeys(kHealDefinitions, keys);
            bool erased = false;
            for (const TWString& key : keys) {
                if (s.file->getValue(kHealDefinitions, key, IVariant(true)).toBool())
                    continue;
                const std::int32_t oid = IVariant(key).toInt();
                if (failed.count(oid) != 0) {
                    TW_LOG(LogLevel::Warning, "Supervisor", kHealLogClass, "getDefinitions",
                           "Skipping " << key << ", oid = " << oid);
                    TW_LOG(LogLevel::Debug, "Supervisor", kHealLogClass, "getDefinitions", "Erasing " << key);
                    s.file->removeValue(kHealDefinitions, key);
                    erased = true;
                    continue;
                }
                todo.push_back(oid);
            }
            if (erased)
                saveHealingFile(*s.file);
        }
        if (todo.empty())
            return true;
        for (const std::int32_t oid : todo) {
            if (cancelRequested()) {
                TW_LOG(LogLevel::Debug, "Supervisor", kHealLogClass, "getDefinitions",
                       "serviceInterrupt is true, stopping LoadDeferred's.");
                return false;
            }
            CountedPointer<IActivityGraphDefinition> definition;
            IntSet dependencies;
            // Called without the lock, so other callers can use the state during a load.
            const bool loaded = CSuperCache::LoadDeferred(0, oid, definition, dependencies, false);
            MutexLock hold(s.lock);
            if (!loaded) {
                failed.insert(oid);
                continue;
            }
            // Marked before its dependencies are looked at, so a definition that lists itself is
            // not queued again.
            s.file->setValue(kHealDefinitions, TWString(std::to_string(oid)), IVariant(true));
            for (const std::int32_t dependency : dependencies) {
                const TWString key(std::to_string(dependency));
                // A dependency already true keeps its mark. Resetting it would make two
                // definitions that depend on each other reload forever.
                if (!s.file->getValue(kHealDefinitions, key, IVariant(false)).toBool())
                    s.file->setValue(kHealDefinitions, key, IVariant(false));
            }
            // Saved after every loaded definition, so an interrupted run repeats at most the one
            // in progress.
            saveHealingFile(*s.file);
        }
    }
}

// Each project's value is its progress: 0 listed, 1 refreshed, 2 downloaded. The key "/" is no
// project but the mark that the list was fetched, which lets a resumed run skip asking for it.
bool SelfHealing::getProjects()
{
    writeStage(3);
    HealingState& s = healingState();
    std::unique_ptr<IProjects> projects;
    {
        MutexLock hold(s.lock);
        projects = s.projectsFactory ? s.projectsFactory() : makeProgramProjects();
    }
    MutexLock hold(s.lock);
    const bool listed = s.file->getValue(kHealProjects, "/", IVariant(0)).toInt() != 0;
    if (!listed) {
        std::vector<TWString> subProjects;
        if (!projects || !projects->refreshRoot(subProjects)) {
            TW_LOG(LogLevel::Warning, "Supervisor", kHealLogClass, "getProjects",
                   "Unable to retrieve projectList from server. Cannot finish Self Healing process.");
            return false;
        }
        for (const TWString& name : subProjects) {
            // A name the file cannot hold as a key is left out.
            if (name.empty() || name.find_first_of("\r\n=]") != TWString::npos || name == "/") {
                TW_LOG(LogLevel::Warning, "Supervisor", kHealLogClass, "getProjects",
                       "Leaving out the project " << name << ": not a key SelfHealing.ini can hold.");
                continue;
            }
            s.file->setValue(kHealProjects, name, IVariant(0));
        }
        s.file->setValue(kHealProjects, "/", IVariant(1));
        saveHealingFile(*s.file);
    }
    if (cancelRequested())
        return false;
    ConfigNameSet names;
    s.file->getKeys(kHealProjects, names);
    std::set<TWString> stale;
    // Includes projects at 1, so one refreshed by an earlier run but never downloaded is refreshed
    // again before its download.
    for (const TWString& name : names)
        if (name != "/" && s.file->getValue(kHealProjects, name, IVariant(0)).toInt() < 2)
            stale.insert(name);
    if (!stale.empty()) {
        std::set<TWString> loaded;
        const bool all = projects->refresh(stale, loaded);
        for (const TWString& name : stale)
            if (all || loaded.count(name) != 0)
                s.file->setValue(kHealProjects, name, IVariant(1));
        saveHealingFile(*s.file);
    }
    if (cancelRequested())
        return false;
    bool allDownloaded = true;
    // Iterates over a local copy of the names, which stays valid while the lock is released inside
    // the loop.
    for (const TWString& name : names) {
        if (name == "/" || s.file->getValue(kHealProjects, name, IVariant(0)).toInt() != 1)
            continue;
        // Not held while downloading.
        s.lock.unlock();
        const bool downloaded = projects->downloadAssets(name, [this] { return cancelRequested(); });
        // Taken back before anything else, since the file is used next and the guard releases the
        // lock on return.
        s.lock.lock();
        // Tested before the result, so a download during which cancelling was requested is not
        // marked 2.
        if (cancelRequested())
            return false;
        if (!downloaded) {
            allDownloaded = false;
            continue;
        }
        s.file->setValue(kHealProjects, name, IVariant(2));
        saveHealingFile(*s.file);
    }
    // One failed download does not stop the others, but it makes the stage fail. The file then
    // still says Stage 3, and the next run skips the projects already at 2.
    return allDownloaded;
}

} // namespace TW
