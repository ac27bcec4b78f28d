/*
 * Drives a list of files through AssetStore::preLoad and shares the fetching among groups that run
 * at the same time. A run makes a local pass, then fetchLoop repeats full attempts, each between
 * claimFiles and releaseFiles, and waitForSharedFiles puts files left to other groups back on the
 * list for a further run. done then picks the next state and notifies listeners, among them the
 * groups that wait for this one. The state changes under m_mutex, and one condition on that mutex
 * serves every wait here. The registry of fetching groups and the wait graph are shared by the
 * whole process.
 */
#include "assets/AssetGroup.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"
#include "foundation/LimitedLog.h"
#include "foundation/NameAtom.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <cxxabi.h>
#include <map>

// A group made for a peer's request writes its lines through the limiter.
#define TW_GROUP_LOG(level, method, expr)                                                                              \
    do {                                                                                                               \
        if (m_forPeer)                                                                                                 \
            TW_LOG_LIMITED(level, kGroupCategory, kGroupClass, method, expr);                                          \
        else                                                                                                           \
            TW_LOG(level, kGroupCategory, kGroupClass, method, expr);                                                  \
    } while (0)

namespace TW {

namespace {

constexpr const char* kGroupCategory = "Download";
constexpr const char* kGroupClass = "AssetGroup";

NameAtom doneName()
{
    static const NameAtom name = atom("done");
    return name;
}

NameAtom interruptName()
{
    static const NameAtom name = atom("interrupt");
    return name;
}

// The groups in a fetching attempt, in the order they registered, each with the
// names it is fetching (AssetGroup::m_inFlight, under this lock).
struct InFlightRegistry {
    Mutex mutex;
    std::list<CountedPointer<AssetGroup>> groups;
};

InFlightRegistry& inFlight()
{
    static NeverDestroyed<InFlightRegistry> registry;
    return *registry;
}

// Which group waits for which other group's "done". A group never leaves a file to
// a group that already waits for it, directly or through others: both would wait
// for each other's end for ever. A leaf lock: nothing is taken while it is held.
struct WaitGraph {
    std::mutex mutex;
    std::multimap<const AssetGroup*, const AssetGroup*> edges;

    // Walks the edges depth first from one group, following waiter to waited-for. With B waiting
    // for C and C for A, reaches(B, A) visits B, C, A and answers true, so A may not leave a file
    // to B. The seen set keeps a group that is reached by several edges from being expanded twice.
    bool reaches(const AssetGroup* from, const AssetGroup* to) const
    {
        std::vector<const AssetGroup*> todo{from};
        std::set<const AssetGroup*> seen;
        while (!todo.empty()) {
            const AssetGroup* at = todo.back();
            todo.pop_back();
            if (at == to)
                return true;
            if (!seen.insert(at).second)
                continue;
            const auto [first, last] = edges.equal_range(at);
            for (auto it = first; it != last; ++it)
                todo.push_back(it->second);
        }
        return false;
    }
    void remove(const AssetGroup* from, const AssetGroup* to)
    {
        const auto [first, last] = edges.equal_range(from);
        for (auto it = first; it != last; ++it)
            if (it->second == to) {
                edges.erase(it);
                return;
            }
    }
};

WaitGraph& waitGraph()
{
    static NeverDestroyed<WaitGraph> graph;
    return *graph;
}

} // namespace

const char* assetGroupStateName(AssetGroupRunState state)
{
    switch (state) {
    case AssetGroupRunState::Open:
        return "open";
    case AssetGroupRunState::Queued:
        return "queued";
    case AssetGroupRunState::Processing:
        return "processing";
    case AssetGroupRunState::Stopping:
        return "stopping";
    case AssetGroupRunState::Complete:
        return "complete";
    }
    return "unknown";
}

AssetGroup::AssetGroup(const TWString& searchPath) : Work(true, 0), m_searchPath(searchPath) {}

AssetGroup::~AssetGroup()
{
    // No group may reach this one's listener from here on. Nothing is sent from a
    // group that is going: a queued one was dropped by its policy unrun.
    m_sharedListener.disconnectAll();
    forgetWaits();
}

// ---- The file list

bool AssetGroup::addFile(const FileRef& ref)
{
    MutexLock lock(m_mutex);
    // The running thread walks m_files without the lock, so the list may grow only while the group
    // is open.
    if (m_state != AssetGroupRunState::Open)
        return false;
    m_files.push_back(ref);
    return true;
}

bool AssetGroup::addFiles(const FileRefList& refs)
{
    MutexLock lock(m_mutex);
    if (m_state != AssetGroupRunState::Open)
        return false;
    m_files.insert(m_files.end(), refs.begin(), refs.end());
    return true;
}

AssetGroup::FileList AssetGroup::failed() const
{
    MutexLock lock(m_mutex);
    return m_failed;
}

AssetGroup::FileList AssetGroup::deferred() const
{
    MutexLock lock(m_mutex);
    return m_deferred;
}

TWString AssetGroup::searchPath() const
{
    MutexLock lock(m_mutex);
    return m_searchPath;
}

void AssetGroup::setSearchPath(const TWString& path)
{
    MutexLock lock(m_mutex);
    m_searchPath = path;
}

AssetGroupRunState AssetGroup::state() const
{
    MutexLock lock(m_mutex);
    return m_state;
}

std::int32_t AssetGroup::deferBudget() const
{
    MutexLock lock(m_mutex);
    return m_deferBudget;
}

void AssetGroup::setDeferBudget(std::int32_t budget)
{
    MutexLock lock(m_mutex);
    m_deferBudget = budget;
}

// ---- Posting

bool AssetGroup::post(const TWString& policy)
{
    bool marked = false;
    bool hand = false;
    {
        MutexLock lock(m_mutex);
        if (m_state != AssetGroupRunState::Open)
            return false;
        m_state = AssetGroupRunState::Queued;
        // m_posted stays set until run begins. If a queued group is stopped and posted again
        // before its work item has run, it becomes queued once more but is not handed over twice:
        // the item already with the policy serves the new post, and this call returns false.
        if (!m_posted) {
            m_posted = true;
            marked = true;
        }
        // Inside done the group is only marked: done keeps it runnable and the
        // policy queues it again.
        hand = marked && m_doneThread == std::thread::id();
    }
    if (hand) {
        // Done with m_mutex released, because a policy that runs the work at once on this thread
        // enters run, which takes the same lock.
        SmartPointer<ThreadPolicy> worker = ThreadManager::getPolicy(policy);
        if (worker)
            worker->queueWork(CountedPointer<Work>::share(this));
    }
    return marked;
}

// ---- The run

void AssetGroup::run()
{
    TWString path;
    {
        MutexLock lock(m_mutex);
        // The work item has arrived, so a later post may hand the group over again.
        m_posted = false;
        const bool runnable = m_state == AssetGroupRunState::Queued || m_state == AssetGroupRunState::Processing;
        // Set before any store is asked, since isRunning reads the repeat flag and stores stop
        // walking when it is false. A group that was stopped while queued is open by now; its
        // leftover work item ends here without touching the list.
        setRepeat(runnable);
        if (!runnable)
            return;
        m_state = AssetGroupRunState::Processing;
        // Copied under the lock, so a setSearchPath during the run takes effect with the next run.
        path = m_searchPath;
    }
    const bool ended = catchAll(
        [&] {
            // The local pass comes before any claim, so files it takes off the list are neither
            // registered as in flight nor left to another group.
            if (shouldRun())
                AssetStore::preLoad(*this, path, true);
            {
                MutexLock lock(m_mutex);
                // A total of 0 means no count is under way. The total is taken after the local
                // pass, so files satisfied there are not part of it.
                if (m_reportProgress && m_totalFiles == 0) {
                    m_totalFiles = static_cast<std::uint32_t>(m_files.size());
                    m_currentFiles = 0;
                    m_currentBytes = 0;
                }
            }
            fetchLoop(path);
            if (shouldRun()) {
                {
                    MutexLock lock(m_mutex);
                    // What the attempts could not obtain becomes failed. This must come before
                    // waitForSharedFiles, which refills m_files with the files left to other
                    // groups; in the other order those would be counted as failed without a try.
                    // After a cancel neither step is taken and the files stay where they are.
                    m_failed.splice(m_failed.end(), m_files);
                }
                waitForSharedFiles();
            }
            MutexLock lock(m_mutex);
            // After an uncancelled run m_files holds just the files handed back by
            // waitForSharedFiles, so the series goes on for those alone. A repeat flag already
            // cleared by a cancel is not set again here.
            setRepeat(repeat() && (!m_files.empty() || !m_deferred.empty()));
            if (m_reportProgress)
                postProgressLocked(repeat() ? "Aborted" : "Complete");
        },
        [&](const IException& e) {
            MutexLock lock(m_mutex);
            setRepeat(false);
            // Kept for done, which makes the group complete when an exception is held, whatever
            // the lists contain.
            m_exception = std::make_unique<IException>(e);
        },
        [&](const char*) {
            MutexLock lock(m_mutex);
            setRepeat(false);
            // Code 1 marks something unknown thrown outside the attempts; fetchLoop recasts its
            // own unknown exceptions to code 2, and those arrive in the handler above.
            m_exception = std::make_unique<IException>(1, "Unknown exception in AssetGroup::start");
            TW_GROUP_LOG(LogLevel::Error, "start", "Caught unknown exception");
        });
    if (!ended) {
        MutexLock lock(m_mutex);
        if (m_reportProgress)
            postProgressLocked("Aborted");
    }
}

void AssetGroup::fetchLoop(const TWString& path)
{
    try {
        // The size before the last attempt, 0 while none was made. Five files of which three
        // remain give another attempt; if three remain again, the loop ends and run moves them to
        // the failed list. Files that claimFiles leaves to other groups shrink the list too and so
        // count as progress.
        std::size_t previous = 0;
        while (shouldRun() && !m_files.empty() && m_files.size() != previous) {
            if (previous != 0)
                TW_GROUP_LOG(LogLevel::Note, "start",
                             "Retrying download.  " << m_files.size() << " remaining, down from " << previous);
            previous = m_files.size();
            // Claimed anew for each attempt, so a file can also be left to a group that registered
            // since the last one.
            claimFiles();
            AssetStore::preLoad(*this, path, false);
            releaseFiles();
        }
    } catch (const abi::__forced_unwind&) {
        releaseFiles();
        throw;
    } catch (const IException& e) {
        TW_GROUP_LOG(LogLevel::Note, "start", "Caught and rethrowing " << e);
        releaseFiles();
        throw;
    } catch (...) {
        TW_GROUP_LOG(LogLevel::Warning, "start", "Caught and recasting unknown exception.");
        releaseFiles();
        throw IException(2, "AssetGroup::start");
    }
}

// ---- Sharing files with other groups

void AssetGroup::claimFiles()
{
    // The groups newly waited for, each with the count of its dones so far.
    std::vector<std::pair<CountedPointer<AssetGroup>, std::uint64_t>> joined;
    {
        InFlightRegistry& registry = inFlight();
        // Held from the search for owners until this group is registered, so two groups cannot
        // both find a file free and both claim it. If A is registered with x and y and B claims y
        // and z, y moves to B's deferred list and B registers with z alone.
        MutexLock registryLock(registry.mutex);
        if (m_registered)
            return;
        MutexLock lock(m_mutex);
        // With the budget used up nothing is left to others: the group fetches every file itself,
        // even one that is in flight elsewhere.
        if (m_deferBudget > 0) {
            for (auto entry = m_files.begin(); entry != m_files.end();) {
                AssetGroup* owner = nullptr;
                for (const CountedPointer<AssetGroup>& group : registry.groups)
                    if (group->m_inFlight.count(entry->name)) {
                        // This group is not in the registry at this point, so the owner found is a
                        // different group. The plain pointer stays good because the registry holds
                        // a reference and its lock is held.
                        owner = group.get();
                        break;
                    }
                bool leave = false;
                if (owner) {
                    WaitGraph& graph = waitGraph();
                    std::lock_guard<std::mutex> graphLock(graph.mutex);
                    // The test and the new edge share one hold of the graph lock; otherwise two
                    // groups could each pass the test and then wait for each other. If the owner
                    // already waits for this group, the file stays on the list and is fetched by
                    // both.
                    if (!graph.reaches(owner, this)) {
                        graph.edges.emplace(this, owner);
                        leave = true;
                    }
                }
                if (!leave) {
                    ++entry;
                    continue;
                }
                // Taken before the splice, after which entry belongs to m_deferred and stepping it
                // would walk the wrong list.
                auto next = std::next(entry);
                m_deferred.splice(m_deferred.end(), m_files, entry);
                entry = next;
                // However many files are left to one owner, it is entered once in m_waitingOn and
                // joined once.
                const bool known = std::any_of(m_waitingOn.begin(), m_waitingOn.end(),
                                               [owner](const auto& group) { return group.get() == owner; });
                if (!known) {
                    m_waitingOn.push_back(CountedPointer<AssetGroup>::share(owner));
                    // The owner is still registered here. The done that ends its run comes after
                    // releaseFiles, which needs the registry lock, so the count read now is from
                    // before that done.
                    joined.emplace_back(m_waitingOn.back(), owner->m_dones.load(std::memory_order_acquire));
                }
            }
        }
        // Only what remains on the list is published. A deferred file is not being fetched here,
        // so no other group may be led to wait for it on this group.
        m_inFlight.clear();
        for (const FileRef& ref : m_files)
            m_inFlight.insert(ref.name);
        registry.groups.push_back(CountedPointer<AssetGroup>::share(this));
        m_registered = true;
    }
    // Joined with no lock of this group held: the other group takes its listener
    // lock first and then this group's lock when it sends "done".
    for (const auto& [owner, dones] : joined) {
        // If the count was 4 when the files were left and is 5 once the listener is in place, the
        // handler is called directly. Should the notification arrive as well, the second call
        // finds the owner gone from m_waitingOn and merely wakes the waiters.
        owner->addListener(doneName(), &m_sharedListener);
        // A done that began before the listener was there may have missed it.
        if (owner->m_dones.load(std::memory_order_acquire) != dones)
            onSharedGroupDone(Notification(doneName(), owner.get()));
    }
}

void AssetGroup::releaseFiles()
{
    InFlightRegistry& registry = inFlight();
    // Declared before the lock so that it is destroyed after it: should the registry's reference
    // be the last one, the group is not destroyed with the registry locked.
    CountedPointer<AssetGroup> self;
    MutexLock registryLock(registry.mutex);
    // May be false when fetchLoop cleans up after an exception thrown before the group was
    // registered; the call is then harmless.
    if (m_registered) {
        const auto it = std::find_if(registry.groups.begin(), registry.groups.end(),
                                     [this](const auto& group) { return group.get() == this; });
        if (it != registry.groups.end()) {
            self = std::move(*it);
            registry.groups.erase(it);
        }
        m_registered = false;
    }
    m_inFlight.clear();
}

void AssetGroup::waitForSharedFiles()
{
    MutexLock lock(m_mutex);
    // The wait gives up m_mutex, which onSharedGroupDone needs in order to strike off a finished
    // group. Both conditions are tested again after each wake-up, because the condition is also
    // broadcast for other reasons.
    while (!m_waitingOn.empty() && shouldRun())
        m_condition.wait();
    // After a cancel with groups still outstanding, the deferred files stay where they are.
    if (m_waitingOn.empty() && !m_deferred.empty()) {
        m_files.splice(m_files.end(), m_deferred);
        // Charged once per round of waiting, not per file. From 2, the first run that leaves files
        // brings it to 1 and the second to 0, so the third fetches everything itself and the
        // series cannot go on waiting for ever.
        --m_deferBudget;
    }
}

void AssetGroup::onSharedGroupDone(const Notification& notification)
{
    // Keeps the finished group alive after it leaves m_waitingOn, until the listener has been
    // removed below.
    CountedPointer<AssetGroup> finished;
    {
        MutexLock lock(m_mutex);
        if (notification.name == doneName()) {
            const auto it = std::find_if(m_waitingOn.begin(), m_waitingOn.end(), [&](const auto& group) {
                // The sender is known by its notification base, which need not lie at the group's
                // own address, so the group pointer is converted before the two are compared.
                return static_cast<MNotificationSender*>(group.get()) == notification.sender;
            });
            if (it != m_waitingOn.end()) {
                finished = std::move(*it);
                m_waitingOn.erase(it);
                WaitGraph& graph = waitGraph();
                std::lock_guard<std::mutex> graphLock(graph.mutex);
                graph.remove(this, finished.get());
            }
        }
        // Broadcast, as threads in stop or requestCancel may wait on the same condition for
        // something else and a single wake-up could reach the wrong one.
        m_condition.broadcast();
    }
    // Without this group's lock (see claimFiles). The sender holds its own reference
    // while it notifies, so this one may go last.
    if (finished)
        finished->removeListener(doneName(), &m_sharedListener);
}

void AssetGroup::forgetWaits()
{
    WaitGraph& graph = waitGraph();
    std::lock_guard<std::mutex> graphLock(graph.mutex);
    // Erases by key, so only edges leading out of this group go; those of groups that wait for
    // this one are keyed by the waiting group and stay.
    graph.edges.erase(this);
}

// ---- The end of a series, cancelling, stopping

void AssetGroup::done()
{
    // A listener may drop the last other reference.
    CountedPointer<AssetGroup> self = CountedPointer<AssetGroup>::share(this);
    MutexLock lock(m_mutex);
    // Marks a done under way. Other threads in stop and requestCancel wait until it is cleared,
    // while a listener on this thread may call them without waiting for itself. post reads it too,
    // to avoid handing the group over twice.
    m_doneThread = std::this_thread::get_id();
    // Raised before the listeners are called, so a group that adds its listener during or after
    // the notification sees a changed count and does not wait for a done it missed.
    m_dones.fetch_add(1, std::memory_order_acq_rel);
    if (m_exception) {
        m_state = AssetGroupRunState::Complete;
    } else if (m_state == AssetGroupRunState::Queued || m_state == AssetGroupRunState::Stopping) {
        m_state = AssetGroupRunState::Open;
    } else if (m_state == AssetGroupRunState::Processing) {
        // Files handed back after a wait make the group queued for another run; with both lists
        // empty it is complete, even if some files ended in the failed list.
        m_state = !m_files.empty() || !m_deferred.empty() ? AssetGroupRunState::Queued : AssetGroupRunState::Complete;
    }
    TW_GROUP_LOG(LogLevel::Debug, "done", "Sending done, state " << assetGroupStateName(m_state));
    {
        // Listeners run unlocked because they may post, reset or stop this group, and a waiting
        // group's handler takes its own lock.
        MutexUnlocker unlocked(m_mutex);
        catchAll([&] { notify(doneName()); }, [&](const IException& e) { listenerFailed(Notification(doneName(), this), &e, nullptr); },
                 [&](const char* what) { listenerFailed(Notification(doneName(), this), nullptr, what); });
    }
    // The state is read again because listeners may have changed it. If the group was complete and
    // a listener reset it, added files and posted it, it is queued now and the policy is told to
    // run it again. The done mark is cleared under the same hold of the lock, so waiting threads
    // see the settled state.
    setRepeat(m_state == AssetGroupRunState::Queued);
    m_doneThread = std::thread::id();
    m_condition.broadcast();
}

void AssetGroup::listenerFailed(const Notification& notification, const IException* e, const char*)
{
    const char* method = notification.name == doneName() ? "done" : "interrupt";
    if (e)
        TW_LOG(LogLevel::Error, kGroupCategory, kGroupClass, method, "While notifying listeners, Caught " << *e);
    else
        TW_LOG(LogLevel::Critical, kGroupCategory, kGroupClass, method,
               "While notifying listeners, Caught Unknown Exception");
}

bool AssetGroup::takeCancelRequest()
{
    const bool requested = Work::takeCancelRequest();
    if (requested)
        setRepeat(false);
    return requested;
}

void AssetGroup::requestCancel()
{
    Work::requestCancel();
    m_condition.broadcast();
    {
        MutexLock lock(m_mutex);
        // A listener that cancels from within done runs on the marked thread and must pass, or it
        // would wait for its own return.
        const auto self = std::this_thread::get_id();
        while (m_doneThread != std::thread::id() && m_doneThread != self)
            m_condition.wait();
    }
    notify(interruptName());
}

void AssetGroup::stop()
{
    MutexLock lock(m_mutex);
    const auto self = std::this_thread::get_id();
    // A done under way on another thread decides the state first.
    while (m_doneThread != std::thread::id() && m_doneThread != self)
        m_condition.wait();
    TW_GROUP_LOG(LogLevel::Debug, "stop", "Stopping, state " << assetGroupStateName(m_state));
    switch (m_state) {
    case AssetGroupRunState::Open:
        return;
    case AssetGroupRunState::Queued: {
        // done turns stopping into open. The work item may still be with the policy; when it runs,
        // it finds the group open and returns.
        m_state = AssetGroupRunState::Stopping;
        MutexUnlocker unlocked(m_mutex);
        done();
        return;
    }
    case AssetGroupRunState::Processing: {
        // Set before the interrupt, so that the done following the run opens the group again
        // instead of queueing it for the files left over.
        m_state = AssetGroupRunState::Stopping;
        {
            MutexUnlocker unlocked(m_mutex);
            interrupt();
        }
        break;
    }
    case AssetGroupRunState::Stopping:
        break;
    case AssetGroupRunState::Complete: {
        MutexUnlocker unlocked(m_mutex);
        // reset takes m_mutex itself, hence the unlock around it.
        reset();
        return;
    }
    }
    // Until the run has ended and its done has gone out (a held exception leaves the
    // group complete instead of open).
    while (m_state == AssetGroupRunState::Stopping || m_doneThread != std::thread::id())
        m_condition.wait();
}

bool AssetGroup::reset()
{
    if (state() == AssetGroupRunState::Queued)
        stop();
    std::vector<CountedPointer<AssetGroup>> waited;
    bool open = false;
    {
        MutexLock lock(m_mutex);
        if (m_state == AssetGroupRunState::Open || m_state == AssetGroupRunState::Complete) {
            m_files.clear();
            m_failed.clear();
            m_deferred.clear();
            // Moves the references out, so the groups stay alive until their listeners are removed
            // after the lock is released. A done arriving in between finds no entry and changes no
            // list.
            waited.swap(m_waitingOn);
            m_exception.reset();
            m_state = AssetGroupRunState::Open;
        }
        clearProgressLocked();
        open = m_state == AssetGroupRunState::Open;
    }
    // The other groups' listener locks are taken without this group's lock: one of
    // them may be sending "done" to this group right now.
    for (const CountedPointer<AssetGroup>& group : waited)
        group->removeListener(doneName(), &m_sharedListener);
    if (!waited.empty())
        forgetWaits();
    return open;
}

// ---- Exceptions

bool AssetGroup::hasException() const
{
    MutexLock lock(m_mutex);
    return m_exception != nullptr;
}

void AssetGroup::getException(IException& out) const
{
    MutexLock lock(m_mutex);
    if (m_exception)
        out = *m_exception;
    else
        out = IException(0, "No exception in AssetGroup, but exception called!");
}

// ---- Progress

void AssetGroup::setReportProgress(bool on, const TWString& name)
{
    MutexLock lock(m_mutex);
    m_reportProgress = on;
    m_progressName = name;
}

bool AssetGroup::reportProgress() const
{
    MutexLock lock(m_mutex);
    return m_reportProgress;
}

bool AssetGroup::addProgress(std::uint32_t files, std::uint64_t bytes)
{
    MutexLock lock(m_mutex);
    if (!m_reportProgress)
        return false;
    m_currentFiles += files;
    m_currentBytes += bytes;
    postProgressLocked("Update");
    // With a total of 3, a call that brings the count to 2 answers false and the next file answers
    // true.
    return m_currentFiles >= m_totalFiles;
}

void AssetGroup::postProgressLocked(const char* state)
{
    auto message = makeCounted<VDictionary>();
    (*message)["Name"] = IVariant(m_progressName);
    (*message)["TotalFiles"] = IVariant(static_cast<std::int32_t>(m_totalFiles));
    (*message)["CurrentFiles"] = IVariant(static_cast<std::int32_t>(m_currentFiles));
    (*message)["CurrentBytes"] = IVariant(static_cast<unsigned long long>(m_currentBytes));
    (*message)["State"] = IVariant(state);
    postThreadMessage("AssetGroup", "Progress", IVariant(message));
    // Made a string so that the comparison is by content, not by pointer. Both final states clear
    // the counters, and the total of 0 lets a later run start a new count.
    const TWString name(state);
    if (name == "Complete" || name == "Aborted")
        clearProgressLocked();
}

void AssetGroup::clearProgressLocked()
{
    m_currentBytes = 0;
    m_totalFiles = 0;
    m_currentFiles = 0;
    m_progressName.clear();
}

// ---- One file now

bool AssetGroup::fetchFile(const FileRef& ref)
{
    auto group = makeCounted<AssetGroup>();
    group->addFile(ref);
    group->setValidate(true);
    group->post("none");
    MutexLock lock(group->m_mutex);
    // Both lists matter: a run that ended by an exception or a cancel leaves the file in m_files,
    // while one that tried and could not obtain it moves it to m_failed.
    return group->m_files.empty() && group->m_failed.empty();
}

std::size_t AssetGroup::inFlightCount()
{
    InFlightRegistry& registry = inFlight();
    MutexLock lock(registry.mutex);
    return registry.groups.size();
}

} // namespace TW
