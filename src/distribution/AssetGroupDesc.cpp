/*
 * Brings a group of assets, or the assets named by projects, into the local store in stages. A
 * project group first runs a ProjectWork that makes its keys usable; then an AssetGroup fetches
 * the key files, and in a second pass the files these name. startDownload begins a stage on a
 * thread policy, onNotify moves the state on when the work reports, and m_condition wakes the
 * threads in realWait. m_mutex guards the state, but is let go while a policy is asked for a
 * priority or a listener is removed, so m_assetGroup and m_projectWork must be looked at again
 * after such calls.
 */
#include "distribution/AssetGroupDesc.h"

#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "platform/NeverDestroyed.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace TW {

namespace {

constexpr const char* kGroupDescCategory = "Supervisor";
constexpr const char* kGroupDescClass = "IAssetGroupDesc";
constexpr const char* kGroupDescLocalStore = "localStore";

// The flag is a static inside the function, so it is constructed by the first call and can be used
// during static initialisation too.
std::atomic<bool>& groupsShutDown()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// Called by releaseGroup and releaseProjectWork while m_mutex is released, so a test can act in
// exactly that gap.
std::atomic<void (*)()> g_releaseHook{nullptr};

void releaseHook()
{
    if (void (*hook)() = g_releaseHook.load())
        hook();
}

long groupThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

NameAtom groupDoneName()
{
    static const NameAtom name = atom("done");
    return name;
}

// Decides how claimPriority treats a group: in these states it is given a priority number, while
// in the others, such as Queued or Processing, it is boosted.
bool groupIdle(AssetGroupRunState s)
{
    return s == AssetGroupRunState::Open || s == AssetGroupRunState::Stopping || s == AssetGroupRunState::Complete;
}

// The same choice for project work: after Error or Done a number is set, while Initialized,
// Working and Aborted lead to a boost.
bool workIdle(std::int32_t s)
{
    return s == ProjectWork::Error || s == ProjectWork::Done;
}

const char* projectWorkStateName(std::int32_t s)
{
    // Indexed by the state's number, so the order must follow the values of the ProjectWork
    // states.
    static const char* const names[] = {"Error", "Initialized", "Working", "Aborted", "Done"};
    return s >= 0 && s <= 4 ? names[s] : "<unknown>";
}

// One entry per file name, the higher version kept (the earlier on a tie), in order.
FileRefList oneEntryPerName(const FileRefList& files)
{
    // Maps each name to its place in out, so a higher version replaces the entry where it stands.
    // For a 1, b 1, a 3 the result is a 3, b 1. Versions are compared unsigned: -1 counts as
    // 4294967295 and wins over 3.
    std::map<TWString, std::size_t> at;
    FileRefList out;
    for (const FileRef& ref : files) {
        const auto [it, added] = at.emplace(ref.name, out.size());
        if (added)
            out.push_back(ref);
        else if (static_cast<std::uint32_t>(ref.version) > static_cast<std::uint32_t>(out[it->second].version))
            out[it->second] = ref;
    }
    return out;
}

SmartPointer<ThreadPolicy> policyNamed(const TWString& name)
{
    return ThreadManager::getPolicy(name);
}

} // namespace

const TWString& IAssetGroupDesc::policyName()
{
    static const NeverDestroyed<TWString> name("AssetGroup");
    return *name;
}

// ---- Creation

IAssetGroupDesc::IAssetGroupDesc(const TWString& name, const TWString& policy) : m_name(name), m_policyName(policy) {}

IAssetGroupDesc::Ptr IAssetGroupDesc::createForAsset(const IAssetDesc::DescPtr& asset, const TWString& name,
                                                     const TWString& policy)
{
    // A null asset leaves the list empty, and create then returns a description that is already
    // Downloaded.
    IAssetDesc::DescList list;
    if (asset)
        list.push_back(asset);
    return createForAssets(list, name, policy);
}

IAssetGroupDesc::Ptr IAssetGroupDesc::createForAssets(const IAssetDesc::DescList& assets, const TWString& name,
                                                      const TWString& policy)
{
    SubsetList members;
    for (const IAssetDesc::DescPtr& asset : assets)
        if (asset)
            members.push_back(makeCounted<IAssetDescSubset>(asset));
    return create(members, name, policy);
}

IAssetGroupDesc::Ptr IAssetGroupDesc::create(const SubsetList& members, const TWString& name, const TWString& policy)
{
    // Callers must expect null once shutdownAll has run.
    if (isShutDown())
        return nullptr;
    auto desc = makeCounted<IAssetGroupDesc>(name, policy);
    for (const AssetDescSubsetPtr& member : members)
        if (member)
            desc->m_members.push_back(member);
    // Decided after the null members were dropped, so a list holding nothing but nulls also counts
    // as Downloaded and never starts a work.
    desc->m_state = desc->m_members.empty() ? AssetGroupState::Downloaded : AssetGroupState::Initial;
    return desc;
}

IAssetGroupDesc::Ptr IAssetGroupDesc::createForProjects(const ProjectKeyList& keys, const TWString& name,
                                                        const TWString& policy)
{
    if (isShutDown())
        return nullptr;
    auto desc = makeCounted<IAssetGroupDesc>(name, policy);
    // The members are not known yet: startDownload turns these keys into subsets once the project
    // work is done.
    desc->m_projectKeys = keys;
    desc->m_state = keys.empty() ? AssetGroupState::Downloaded : AssetGroupState::PreLoadRequired;
    return desc;
}

IAssetGroupDesc::~IAssetGroupDesc()
{
    // No notification may reach this object from here on.
    m_listener.disconnectAll();
    // Both pointers are taken out under the lock but stopped after it is released, so that abort
    // and stop do not run with m_mutex held.
    CountedPointer<ProjectWork> work;
    CountedPointer<AssetGroup> group;
    {
        MutexLock lock(m_mutex);
        m_state = AssetGroupState::Shutdown;
        work = std::move(m_projectWork);
        m_projectWork = nullptr;
        group = std::move(m_assetGroup);
        m_assetGroup = nullptr;
    }
    if (work)
        work->abort();
    // The queued closure holds its own counted reference, which keeps the group alive after this
    // object is gone. Without an interrupts policy, or after shutdown, the group is merely asked
    // to cancel.
    if (group) {
        // The stop waits for a run under way: never on the releasing thread.
        if (SmartPointer<ThreadPolicy> interrupts = policyNamed("interrupts"); interrupts && !isShutDown())
            interrupts->queueWork(makeBackgroundWork("IAssetGroupDesc::Abort", [group] { group->stop(); }));
        else
            group->requestCancel();
    }
}

// ---- Shutdown

void IAssetGroupDesc::shutdownAll()
{
    // The flag goes up before the policies are cleared, so a notification that arrives during the
    // clearing finds shuttingDown() true and starts no new stage.
    groupsShutDown().store(true);
    ThreadManager::ClearPolicy("AssetGroup");
    ThreadManager::ClearPolicy("PushDownload");
}

bool IAssetGroupDesc::isShutDown()
{
    return groupsShutDown().load();
}

void IAssetGroupDesc::resetShutdownForTests()
{
    groupsShutDown().store(false);
}

void IAssetGroupDesc::setReleaseHookForTests(void (*hook)())
{
    g_releaseHook.store(hook);
}

bool IAssetGroupDesc::shuttingDown() const
{
    // Either this description is going down or the whole process is. The state is read without
    // taking the lock, so the caller holds m_mutex.
    return m_state == AssetGroupState::Shutdown || isShutDown();
}

// ---- State

void IAssetGroupDesc::setState(AssetGroupState state)
{
    // Needs m_mutex held. The broadcast lets realWait test its condition again; code that assigns
    // m_state directly has to broadcast on its own.
    m_state = state;
    m_condition.broadcast();
}

void IAssetGroupDesc::fail(const TWString& why)
{
    // The first reason is kept: a later failure, often a result of the first, does not overwrite
    // it.
    if (m_failure.empty())
        m_failure = why;
    setState(AssetGroupState::Error);
}

TWString IAssetGroupDesc::failure()
{
    MutexLock lock(m_mutex);
    // The text is given out in the Error state only, since m_failure is not cleared when the state
    // moves on.
    return m_state == AssetGroupState::Error ? m_failure : TWString();
}

AssetGroupState IAssetGroupDesc::state()
{
    MutexLock lock(m_mutex);
    return m_state;
}

bool IAssetGroupDesc::isDownloaded()
{
    MutexLock lock(m_mutex);
    return m_state == AssetGroupState::Downloaded || m_state == AssetGroupState::DownloadedPartial;
}

bool IAssetGroupDesc::isFinal() const
{
    // Error ends a wait as well, although isDownloaded() is false for it. Shutdown is not
    // included, so loops have to test shuttingDown() beside this.
    return m_state == AssetGroupState::Downloaded || m_state == AssetGroupState::DownloadedPartial ||
           m_state == AssetGroupState::Error;
}

const char* IAssetGroupDesc::stateToString(std::int32_t state)
{
    // The position in the table is the number of the state, so a new state must be added at the
    // matching place and the upper limit of 9 raised with it.
    static const char* const names[] = {"Error",       "PreLoadRequired", "InPreLoadPass", "PreLoadComplete",
                                        "Initial",     "InFirstPass",     "InSecondPass",  "Downloaded",
                                        "DownloadedPartial", "Shutdown"};
    return state >= 0 && state <= 9 ? names[state] : "<unknown>";
}

CountedPointer<AssetGroup> IAssetGroupDesc::assetGroup()
{
    MutexLock lock(m_mutex);
    return m_assetGroup;
}

CountedPointer<ProjectWork> IAssetGroupDesc::projectWork()
{
    MutexLock lock(m_mutex);
    return m_projectWork;
}

// ---- Walking the assets

void IAssetGroupDesc::listAssets(IAssetDesc::DescList& out)
{
    IAssetDesc::DescSet seen;
    std::vector<IAssetDesc::DescPtr> stack;
    // Goes depth first and lists an asset before its dependencies. If A needs B and C, and B needs
    // C, the result is A, B, C: C is reached through B and skipped when A comes to it. The seen
    // set also ends cycles and is shared by all members.
    std::function<void(const IAssetDesc::DescPtr&)> walk = [&](const IAssetDesc::DescPtr& root) {
        if (!root || !seen.insert(root.get()).second)
            return;
        out.push_back(root);
        IAssetDesc::MemberList deps;
        root->allMembers(deps);
        for (const IAssetDesc::MemberPtr& dep : deps)
            if (dep)
                walk(dep->desc());
    };
    for (const AssetDescSubsetPtr& member : m_members) {
        // A member whose description cannot be found throws from getDesc; it is logged and left
        // out, and the other members are still listed.
        try {
            walk(member->getDesc());
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "listAssets", m_name << ": Caught " << e);
        }
    }
}

bool IAssetGroupDesc::isAssetAvailable(const TWString& name)
{
    MutexLock lock(m_mutex);
    // Dependencies are searched too, not just the members. The first asset with the name decides,
    // and an unknown name gives false.
    IAssetDesc::DescList assets;
    listAssets(assets);
    for (const IAssetDesc::DescPtr& asset : assets)
        if (asset->name() == name)
            return asset->available();
    return false;
}

std::int32_t IAssetGroupDesc::collectKeyFiles(IAssetDescSubset::SubsetSet& visited, IAssetDescSubset& member,
                                              IAssetDesc::DescSet& assets, FileRefList& files)
{
    // The visited set belongs to the caller and spans its whole loop, so a subset listed twice
    // adds its key files once.
    if (shuttingDown() || !visited.insert(&member).second)
        return 0;
    const IAssetDesc::DescPtr desc = member.getDesc();
    std::int32_t count = 0;
    // The asset and then the dependencies known so far, each asset once.
    const int authoringScene = IAssetDesc::AuthoringScene;
    const int authoringBag = IAssetDesc::AuthoringAssetBag;
    // An asset already loaded adds no key file, but its dependencies are still walked. With a root
    // not loaded, one dependency loaded and available and another not, the count is 2: the root
    // and the second dependency. The count tells startDownload whether a second pass is needed.
    std::function<void(const IAssetDesc::DescPtr&, bool)> walk = [&](const IAssetDesc::DescPtr& asset, bool loaded) {
        if (!asset || !assets.insert(asset.get()).second)
            return;
        if (!loaded) {
            if (asset->kind() == authoringScene || asset->kind() == authoringBag) {
                // Authoring key files are local: loading fetches nothing.
                if (asset.get() == desc.get())
                    member.ensureLoaded();
                else
                    asset->load();
            } else {
                FileRef key;
                asset->getKeyFileName(key);
                files.push_back(key);
                ++count;
            }
        }
        // Asked for after the loading above, so dependencies that an authoring asset makes known
        // by its load are walked as well.
        IAssetDesc::MemberList deps;
        asset->allMembers(deps);
        for (const IAssetDesc::MemberPtr& dep : deps)
            if (dep && dep->desc())
                walk(dep->desc(), dep->desc()->available() && dep->desc()->isLoaded());
    };
    walk(desc, member.isLoaded());
    return count;
}

void IAssetGroupDesc::queueFiles(FileRefList& files)
{
    if (!files.empty() && m_assetGroup) {
        // The group gets the whole reduced list, including names known from the first pass; only
        // the m_groupFiles record, used for the byte counts, leaves those out.
        const FileRefList queued = oneEntryPerName(files);
        // The second pass asks for the key files again: each file counts once.
        for (const FileRef& ref : queued)
            if (std::none_of(m_groupFiles.begin(), m_groupFiles.end(),
                             [&](const FileRef& known) { return known.name == ref.name; }))
                m_groupFiles.push_back(ref);
        m_assetGroup->addFiles(queued);
    }
    // The caller's list is emptied in every case, also when there was no group to take the files.
    files.clear();
}

std::uint64_t IAssetGroupDesc::localBytes()
{
    MutexLock lock(m_mutex);
    // A size the store cannot tell is reported as 0.
    return AssetStore::storedBytes(kGroupDescLocalStore, m_groupFiles).value_or(0);
}

void IAssetGroupDesc::logDownloaded(std::int32_t priority)
{
    // The process-wide size last reported: a group that changed nothing is not logged.
    static std::atomic<std::uint64_t> lastReported{0};
    const std::optional<std::uint64_t> bytes = AssetStore::storedBytes(kGroupDescLocalStore, m_groupFiles);
    if (!bytes)
        return;
    // The exchange stores the new size and fetches the old one in one step, as groups on several
    // threads share this value. The difference is formed unsigned and then read as signed: from
    // 5000 to 4000 bytes it is logged as -1000.
    const std::uint64_t before = lastReported.exchange(*bytes);
    if (*bytes == before)
        return;
    TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "onNotify",
           "Downloaded: " << m_name << ", container is " << *bytes << " bytes in size. Delta = "
                          << static_cast<std::int64_t>(*bytes - before) << ", priority = " << priority);
}

// ---- Download

void IAssetGroupDesc::Download(std::int32_t priority)
{
    MutexLock lock(m_mutex);
    // With a priority of 1 or more the caller may be blocked until the download ends; a lower one
    // just starts it or changes its priority.
    startDownload(priority, true);
}

void IAssetGroupDesc::startDownload(std::int32_t priority, bool mayWait)
{
    // Runs with m_mutex held. The notification handlers pass mayWait as false, because a wait
    // there would block the very thread that has to report the end of the work.
    const long tid = groupThreadId();
    if (priority >= 1)
        TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "Download",
               "Entering Download (), thread id = (" << tid << ")");
    if (shuttingDown())
        return;
    try {
        // Kept in a copy because setState changes m_state below, while later steps still depend on
        // the state the call came in with.
        const AssetGroupState entry = m_state;
        switch (entry) {
        case AssetGroupState::PreLoadRequired: {
            // Several keys may share a base name; the set makes the work load each such project
            // once.
            std::set<TWString> projects;
            for (const ProjectKey& key : m_projectKeys) {
                TWString project;
                key.first.baseName(project);
                projects.insert(project);
            }
            m_projectWork = makeCounted<ProjectWork>(projects, priority);
            setState(AssetGroupState::InPreLoadPass);
            // State and listener are set before the work is queued, so a work that finishes at
            // once is still heard and finds the state it expects.
            m_projectWork->addListener(ProjectWork::completeNotificationName(), &m_listener);
            if (SmartPointer<ThreadPolicy> policy = policyNamed(m_policyName))
                policy->queueWork(CountedPointer<Work>(m_projectWork));
            if (priority >= 1 && mayWait)
                WaitForCompletion();
            return;
        }
        case AssetGroupState::PreLoadComplete:
        case AssetGroupState::Initial: {
            if (!m_assetGroup) {
                m_assetGroup = makeCounted<AssetGroup>();
                if (SmartPointer<ThreadPolicy> policy = policyNamed(m_policyName))
                    policy->setPriority(m_assetGroup.get(), priority);
            } else if (m_assetGroup->priority() < 1) {
                // setPriority releases m_mutex while it asks the policy, so an Abort may have
                // taken the group by the time it returns.
                setPriority(priority);
                if (!m_assetGroup)
                    return;
            }
            if (entry == AssetGroupState::PreLoadComplete) {
                for (const ProjectKey& key : m_projectKeys)
                    m_members.push_back(makeCounted<IAssetDescSubset>(key.first, key.second));
                // With the keys turned into members, an empty list makes Abort fall back to
                // Initial, so a new start does not load the projects again.
                m_projectKeys.clear();
            }
            setState(AssetGroupState::InFirstPass);
            m_needsSecondPass = false;
            m_groupFiles.clear();
            IAssetDescSubset::SubsetSet visited;
            IAssetDesc::DescSet assets;
            FileRefList files;
            std::int32_t queued = 0;
            for (const AssetDescSubsetPtr& member : SubsetList(m_members))
                queued += collectKeyFiles(visited, *member, assets, files);
            // Key files still to come mean that the files they name cannot be listed yet: just the
            // key files are queued and doPassTwo does the rest. With none to fetch, all files are
            // collected now and one pass is enough.
            if (queued > 0) {
                m_needsSecondPass = true;
            } else {
                IAssetDescSubset::Visited all;
                for (const AssetDescSubsetPtr& member : SubsetList(m_members))
                    member->collectFiles(files, all);
            }
            queueFiles(files);
            // A counted copy, needed to see after claimPriority whether m_assetGroup is still the
            // same group.
            const CountedPointer<AssetGroup> group = m_assetGroup;
            group->addListener(groupDoneName(), &m_listener);
            const bool foreground = priority >= 1 && entry != AssetGroupState::PreLoadComplete && mayWait;
            if (foreground) {
                claimPriority();
                // Aborted while the policy was asked.
                if (m_assetGroup.get() != group.get())
                    return;
            }
            // Posted even when no file was queued: the state moves on only through the group's
            // "done", so without the post a group with nothing to fetch would stay in InFirstPass.
            group->post(m_policyName);
            if (foreground && !isDownloaded())
                WaitForCompletion();
            return;
        }
        default:
            // The download is under way or has failed, and nothing is started anew. A background
            // call adjusts the group's priority at most, while a foreground call pushes the work
            // ahead and waits for it.
            if (isDownloaded() || shuttingDown())
                return;
            if (priority < 1) {
                if (m_assetGroup && m_assetGroup->priority() != priority)
                    setPriority(priority);
            } else if (mayWait) {
                claimPriority();
                WaitForCompletion();
            }
            return;
        }
    } catch (const IException& e) {
        // Exceptions such as the one for a missing description end here: the caller sees them
        // through the Error state and failure(), not as a throw.
        TW_LOG(LogLevel::Error, kGroupDescCategory, kGroupDescClass, "Download", m_name << ": Caught " << e);
        fail("Caught " + e.toString());
    }
}

// ---- Priorities

// The policy may cancel a running work, which waits for a "done" under way; that
// "done" wants m_mutex. So the policy is asked with m_mutex released.
void IAssetGroupDesc::claimPriority()
{
    if (shuttingDown())
        return;
    // Counted copies, because once the lock is released another thread may clear the members or
    // release the work.
    const CountedPointer<AssetGroup> group = m_assetGroup;
    const CountedPointer<ProjectWork> work = m_projectWork;
    const TWString policyName = m_policyName;
    MutexUnlocker unlock(m_mutex);
    SmartPointer<ThreadPolicy> policy = policyNamed(policyName);
    if (!policy)
        return;
    if (group) {
        // An idle group gets a number above everything running: with 3 as the highest running
        // priority it becomes 4. A group that is queued or processing is boosted by the policy
        // instead. The lock is taken again when unlock goes out of scope, so callers must check
        // m_assetGroup afresh.
        if (groupIdle(group->state()))
            policy->setPriority(group.get(), policy->highestRunningPriority() + 1);
        else
            policy->boost(group.get());
    } else if (work) {
        if (workIdle(work->getState()))
            policy->setPriority(work.get(), policy->highestRunningPriority() + 1);
        else
            policy->boost(work.get());
    }
}

void IAssetGroupDesc::setPriority(std::int32_t priority)
{
    if (shuttingDown())
        return;
    // Copies and released lock serve the same purpose as in claimPriority, and here too the
    // members may have changed on return.
    const CountedPointer<AssetGroup> group = m_assetGroup;
    const CountedPointer<ProjectWork> work = m_projectWork;
    const TWString policyName = m_policyName;
    MutexUnlocker unlock(m_mutex);
    SmartPointer<ThreadPolicy> policy = policyNamed(policyName);
    if (!policy)
        return;
    if (group) {
        policy->setPriority(group.get(), priority);
    } else if (work) {
        if (workIdle(work->getState()))
            policy->setPriority(work.get(), priority);
        else
            policy->boost(work.get());
    }
}

// ---- Waiting

void IAssetGroupDesc::WaitForCompletion()
{
    // Waits without a time limit. The foreground flag sets m_waiting, which holds off an Abort
    // that is not forced; the priority of 1 matters only if the download has yet to be started.
    realWait(1, true, -1);
}

void IAssetGroupDesc::WaitForCompletion(std::int32_t seconds)
{
    // A background wait: it does not set m_waiting, so an Abort can still take the work away. The
    // value -1 means no limit here as well.
    realWait(BackgroundPriority, false, seconds);
}

TWString IAssetGroupDesc::stateTexts()
{
    StringStream out;
    out << "with desc state = " << stateToString(static_cast<std::int32_t>(m_state)) << ", with group state = "
        << (m_assetGroup ? assetGroupStateName(m_assetGroup->state()) : "<null>")
        << ", with project work state = " << (m_projectWork ? projectWorkStateName(m_projectWork->getState()) : "<null>");
    return TWString(out.str());
}

void IAssetGroupDesc::realWait(std::int32_t priority, bool foreground, std::int32_t seconds)
{
    // startDownload gets here with m_mutex already held by the same thread, so the mutex has to
    // allow nested locking.
    MutexLock lock(m_mutex);
    const long tid = groupThreadId();
    TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
           "Called WaitForCompletion for " << m_name << " thread id = (" << tid << ") at priority = " << priority);
    if (m_state == AssetGroupState::Downloaded || m_state == AssetGroupState::DownloadedPartial)
        return;
    // Nothing has been started yet. startDownload does the waiting itself when the priority calls
    // for it, so the loop below is not entered from this call.
    if (m_state == AssetGroupState::PreLoadRequired || m_state == AssetGroupState::Initial) {
        startDownload(priority, true);
        return;
    }
    const bool bounded = seconds != -1;
    // Uses the steady clock, so setting the system time does not stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bounded ? seconds : 0);
    std::int32_t count = 0;
    bool waited = false;
    while (!isFinal() && !shuttingDown()) {
        // Set again on every round, since another foreground waiter clears the flag when it
        // leaves.
        if (foreground) {
            m_waiting = true;
            waited = true;
        }
        bool signalled = false;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // Waits in slices of at most 1000 ms: with 2400 ms left and no signal, they are 1000,
            // 1000 and 400. A slice that runs out goes straight back to the loop test, without the
            // priority checks below.
            signalled = m_condition.waitFor(0, std::min<std::int64_t>(left.count(), 1000));
            if (!signalled) {
                if (std::chrono::steady_clock::now() >= deadline)
                    break;
                continue;
            }
        } else {
            // An unbounded wait wakes after a second even without a signal, so a work stuck behind
            // others is noticed and pushed forward.
            signalled = m_condition.waitFor(1, 0);
        }
        bool claimLogged = false;
        if (!signalled) {
            if (!isFinal() && !shuttingDown()) {
                SmartPointer<ThreadPolicy> policy =
                    ThreadManager::isRegistered(m_policyName) ? policyNamed(m_policyName) : SmartPointer<ThreadPolicy>();
                const std::int32_t running = policy ? policy->highestRunningPriority() : BackgroundPriority;
                const int n = policy ? policy->runningCount() : 0;
                const int w = policy ? policy->queuedCount() : 0;
                // With neither a group nor a project work no notification can arrive, and the wait
                // would go on for ever. The Error state ends it.
                if (!m_assetGroup && !m_projectWork) {
                    TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                           "We were waiting on a null asset group and a null project work!! Setting state to error!");
                    fail("it was waited on with nothing under way");
                } else {
                    // The work we wait on: behind more urgent work, or not running while others do.
                    const CountedPointer<Work> work =
                        m_assetGroup ? CountedPointer<Work>(m_assetGroup) : CountedPointer<Work>(m_projectWork);
                    const std::int32_t p = work->priority();
                    // Project work that is Done still counts as active, because its notification
                    // has yet to move the state on.
                    const bool active = m_assetGroup ? m_assetGroup->state() == AssetGroupRunState::Processing
                                                     : m_projectWork->getState() == ProjectWork::Working ||
                                                           m_projectWork->getState() == ProjectWork::Done;
                    // Two cases call for a claim. Priority 0 while something runs at 1 is behind
                    // more urgent work. Priority 2 against a running 1 is high enough, but if the
                    // work is not active while another runs, it is claimed too.
                    if (p < running || (n > 0 && !active)) {
                        TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                               "We were waiting on " << (m_assetGroup ? "asset group" : "project work") << " with pri = "
                                                     << p << ", but something is running with pri = " << running
                                                     << ", and we have " << n << " running, and we have " << w
                                                     << " waiting., thread id = (" << tid << ")");
                        claimPriority();
                        claimLogged = true;
                        TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                               "Reprioritized to claim priority = " << work->priority() << ", thread id = (" << tid
                                                                    << ")");
                    }
                }
                // Counts the waits that ran out, which is close to seconds. The progress line
                // appears at every tenth, or whenever a claim was made.
                ++count;
                if (count % 10 == 0 || claimLogged)
                    TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                           "Waited " << count << " seconds for Download to finish for " << m_name << ", "
                                     << stateTexts() << ", thread id = (" << tid << ")");
            } else {
                TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "Condition timed out after waiting "
                           << count << " seconds for Download to finish for " << m_name << ", with state = "
                           << stateToString(static_cast<std::int32_t>(m_state))
                           << ", and bShutdown = " << (shuttingDown() ? "true" : "false"));
            }
        } else if (count > 5) {
            if (!m_assetGroup || m_assetGroup->priority() == BackgroundPriority)
                TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "Download finished after waiting " << count << " seconds for " << m_name << ", thread id = ("
                                                          << tid << ")");
            else
                TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "Condition signaled after waiting " << count << " seconds for Download to finish for " << m_name
                                                           << ", with priority = " << m_assetGroup->priority()
                                                           << ", thread id = (" << tid << ")");
        }
        // The one who waits says what failed in its own words: the group's state is detail.
        if (m_state == AssetGroupState::Error)
            TW_LOG_DETAIL(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                          "IAssetGroupDesc is in error state. Aborting wait! Should not happen!, thread id = (" << tid
                                                                                                                << ")");
        // Shutdown is not a final state, so it needs its own way out of the loop.
        if (shuttingDown()) {
            TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                   "IAssetGroupDesc is shutting down.");
            break;
        }
        // Held in copies because claimPriority lets go of m_mutex, after which the members may be
        // null while the messages still read the priority.
        const CountedPointer<AssetGroup> group = m_assetGroup;
        const CountedPointer<ProjectWork> work = m_projectWork;
        if (isFinal()) {
            if (group && group->state() != AssetGroupRunState::Processing &&
                group->state() != AssetGroupRunState::Complete) {
                claimPriority();
                TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "We're waiting on an asset group, but it got interrupted. Reprioritizing to claim priority = "
                           << group->priority() << ", thread id = (" << tid << ")");
            }
        } else if (group && group->state() != AssetGroupRunState::Processing) {
            // Reached after a signal too, such as the broadcast of onGroupDone for a group put
            // back in the queue. claimLogged holds back just the message: the claim itself may be
            // the second one in this round.
            claimPriority();
            if (!claimLogged)
                TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "We're waiting on an asset group, but it got interrupted. Reprioritizing to claim priority = "
                           << group->priority() << ", thread id = (" << tid << ")");
        } else if (!group && work && work->getState() != ProjectWork::Working && work->getState() != ProjectWork::Done) {
            claimPriority();
            if (!claimLogged)
                TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                       "We're waiting on project work, but it got interrupted. Reprioritizing to claim priority = "
                           << work->priority() << ", thread id = (" << tid << ")");
        }
    }
    if (m_state == AssetGroupState::Error && !shuttingDown() && waited)
        TW_LOG_DETAIL(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "WaitForCompletion ",
                      "Error state in IAssetGroupDesc that is waiting! ==> " << m_name << ", thread id = (" << tid
                                                                             << ")");
    // A wait that never set the flag leaves it alone, so a background waiter does not clear it for
    // a foreground one.
    if (waited)
        m_waiting = false;
}

// ---- Abort

void IAssetGroupDesc::Abort(bool force)
{
    MutexLock lock(m_mutex);
    if (m_state == AssetGroupState::Downloaded || m_state == AssetGroupState::DownloadedPartial)
        return;
    // The state from which a new download can start: while project keys remain the projects have
    // to be loaded again, otherwise the members are already known.
    const AssetGroupState rest = m_projectKeys.empty() ? AssetGroupState::Initial : AssetGroupState::PreLoadRequired;
    if (m_projectWork && (!m_waiting || force)) {
        CountedPointer<ProjectWork> work;
        // The member is cleared before the lock is released, so a notification that still comes in
        // finds a sender other than the current work and is ignored.
        work = std::move(m_projectWork);
        m_projectWork = nullptr;
        if (!shuttingDown())
            m_state = rest;
        {
            // onNotify takes m_mutex, so the listener is removed with the lock released; otherwise
            // a delivery under way and this call could wait for each other.
            MutexUnlocker unlock(m_mutex);
            work->removeListener(ProjectWork::completeNotificationName(), &m_listener);
        }
        TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "Abort", "Aborting project work for: " << m_name);
        m_condition.broadcast();
        work->abort();
    }
    if (m_assetGroup && (!m_waiting || force)) {
        CountedPointer<AssetGroup> group;
        group = std::move(m_assetGroup);
        m_assetGroup = nullptr;
        {
            MutexUnlocker unlock(m_mutex);
            group->removeListener(groupDoneName(), &m_listener);
        }
        // After shutdown no stop is queued and the state stays as it is; the waiters are woken to
        // see it.
        if (shuttingDown()) {
            m_condition.broadcast();
            return;
        }
        TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "Abort", "Aborting asyncronously! " << m_name);
        // stop waits for a run under way, so it is left to the interrupts policy. The closure
        // keeps the group alive until then.
        if (SmartPointer<ThreadPolicy> interrupts = policyNamed("interrupts"))
            interrupts->queueWork(makeBackgroundWork("IAssetGroupDesc::Abort", [group] { group->stop(); }));
        setState(rest);
    }
}

// ---- Missing files

bool IAssetGroupDesc::checkMissingFiles()
{
    if (shuttingDown())
        return static_cast<bool>(m_assetGroup);
    if (!m_assetGroup) {
        TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "checkMissingFiles",
               "Unexpected! m_assetGroup.is_nil ()");
        return false;
    }
    // Availability is settled by the first check alone, when the result of the key files is in;
    // later checks leave it as it is.
    const bool first = !m_checkedMissing;
    m_checkedMissing = true;
    IAssetDesc::DescList assets;
    if (first || !m_needsSecondPass)
        listAssets(assets);
    const AssetGroup::FileList failed = m_assetGroup->failed();
    if (!failed.empty()) {
        TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "checkMissingFiles",
               "Unable to retrieve all files for '" << m_name << "'!");
        for (const FileRef& ref : failed)
            TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "checkMissingFiles",
                   "Unable to retrieve " << ref.name << " (" << ref.version << ")");
        if (first) {
            for (const IAssetDesc::DescPtr& asset : assets) {
                FileRef key;
                asset->getKeyFileName(key);
                // An asset counts as missing when its key file's name is among the failed ones. If
                // just the key file of A failed out of A and B, then A becomes unavailable and B
                // available.
                bool missing = false;
                for (const FileRef& ref : failed)
                    missing = missing || ref.name == key.name;
                if (missing)
                    TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "checkMissingFiles",
                           "Unable to retrieve AD: " << key.name << " (" << key.version << ")");
                asset->setAvailable(!missing);
            }
            // As many failures as assets is taken to mean that no asset came. With two assets, two
            // failures end in Error; one failure lets the download go on with the other asset.
            if (failed.size() == assets.size()) {
                TWString names;
                for (const FileRef& ref : failed)
                    names += (names.empty() ? "" : ", ") + ref.name + " (version " + std::to_string(ref.version) + ")";
                fail("no store of its search path had " + names);
            }
        }
        // True means that something was missing, which onGroupDone turns into DownloadedPartial.
        return true;
    }
    for (const IAssetDesc::DescPtr& asset : assets)
        if (first)
            asset->setAvailable(true);
    if (!m_needsSecondPass)
        for (const AssetDescSubsetPtr& member : m_members)
            if (member->desc() && member->desc()->available())
                member->checkMissingFiles();
    return false;
}

// ---- The second pass

void IAssetGroupDesc::doPassTwo()
{
    if (shuttingDown())
        return;
    // The order matters: the check reads both the group's failed files and m_needsSecondPass, so
    // it comes before the flag is cleared and the group is reset. With the flag cleared, the next
    // "done" finishes the download.
    checkMissingFiles();
    m_needsSecondPass = false;
    if (m_state == AssetGroupState::Error) {
        // No key file came: there is nothing to fetch a second pass for.
        releaseGroup();
        m_condition.broadcast();
        return;
    }
    m_assetGroup->reset();
    setState(AssetGroupState::InSecondPass);
    FileRefList files;
    IAssetDescSubset::Visited visited;
    for (const AssetDescSubsetPtr& member : SubsetList(m_members)) {
        if (shuttingDown())
            break;
        const IAssetDesc::DescPtr desc = member->getDesc();
        // A member whose key file did not come is passed over, so the others still get their
        // files.
        if (desc->available()) {
            // Dependencies are known once the key file is local.
            desc->loadDependencies(nullptr, false);
            IAssetDesc::releaseDependencyCache();
            member->collectFiles(files, visited);
        } else if (m_waiting) {
            TW_LOG(LogLevel::Error, kGroupDescCategory, kGroupDescClass, "doPassTwo",
                   "Missing TOP LEVEL scene:" << desc->name());
        }
    }
    // Someone waits in the foreground, so the group is moved ahead before it is posted again. The
    // lock is released during the call.
    if (m_waiting)
        claimPriority();
    queueFiles(files);
    // An Abort while the policy was asked took the group.
    if (!shuttingDown() && m_assetGroup) {
        m_assetGroup->addListener(groupDoneName(), &m_listener);
        m_assetGroup->post(m_policyName);
    }
}

// ---- Notifications

void IAssetGroupDesc::releaseGroup()
{
    // The member is null before the lock is released, and the local pointer keeps the group alive
    // until the listener is removed. Callers must expect other threads to have run in between.
    CountedPointer<AssetGroup> group;
    group = std::move(m_assetGroup);
    m_assetGroup = nullptr;
    if (group) {
        MutexUnlocker unlock(m_mutex);
        group->removeListener(groupDoneName(), &m_listener);
        releaseHook();
    }
}

void IAssetGroupDesc::releaseProjectWork()
{
    CountedPointer<ProjectWork> work;
    work = std::move(m_projectWork);
    m_projectWork = nullptr;
    if (work) {
        MutexUnlocker unlock(m_mutex);
        work->removeListener(ProjectWork::completeNotificationName(), &m_listener);
        releaseHook();
    }
}

void IAssetGroupDesc::onNotify(const Notification& notification)
{
    // Names other than the two this description listens for are dropped before the lock is taken.
    if (notification.name != groupDoneName() && notification.name != ProjectWork::completeNotificationName())
        return;
    // Held while the notification runs: it lets go of the group or the work with the lock
    // released, and the last other holder may let go of this description meanwhile. None
    // is taken once the description is going (its destructor waits for this delivery).
    const auto self = CountedPointer<IAssetGroupDesc>::tryShare(this);
    if (!self)
        return;
    MutexLock lock(m_mutex);
    try {
        // Nothing new is started during shutdown: both works are let go and the waiters are woken
        // so that they can leave.
        if (shuttingDown()) {
            m_state = AssetGroupState::Shutdown;
            releaseGroup();
            releaseProjectWork();
            m_condition.broadcast();
            return;
        }
        // A sender of another type becomes null in the cast, and both handlers test for that.
        if (notification.name == groupDoneName())
            onGroupDone(dynamic_cast<AssetGroup*>(notification.sender));
        else
            onProjectWorkComplete(dynamic_cast<ProjectWork*>(notification.sender));
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kGroupDescCategory, kGroupDescClass, "onNotify", "Caught " << e);
        fail("Caught " + e.toString());
    } catch (...) {
        TW_LOG(LogLevel::Critical, kGroupDescCategory, kGroupDescClass, "onNotify", "Unknown exception caught.");
        fail("an unknown exception");
    }
}

void IAssetGroupDesc::onGroupDone(AssetGroup* sender)
{
    const long tid = groupThreadId();
    if (!sender)
        return;
    // Read at the start, as releaseGroup gives up the reference held here before the value is last
    // used or could be.
    const std::int32_t p = sender->priority();
    switch (sender->state()) {
    case AssetGroupRunState::Open:
        TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Open Asset Group was interrupted. Re-closing for '" << m_name << "', thread id = (" << tid << ")"
                                                                    << ", priority = " << p);
        // The group went back to Open before it was complete, so it is posted again, but only if
        // it is still the current one.
        if (sender == m_assetGroup.get() && !shuttingDown())
            sender->post(m_policyName);
        return;
    case AssetGroupRunState::Queued:
        TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Asset Group was interrupted. Its still in the queue for '" << m_name << "', thread id = (" << tid
                                                                           << ")" << ", priority = " << p);
        // A queued group will run again by itself. A foreground waiter is woken nonetheless, so
        // that realWait finds the group not processing and claims the priority for it.
        if (m_waiting) {
            TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "onNotify",
                   "We were interrupted while waiting! That's not acceptable. Reclaim the head of the queue. Priority = "
                       << p);
            m_condition.broadcast();
        }
        return;
    case AssetGroupRunState::Complete:
        break;
    default:
        TW_LOG(LogLevel::Note, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Asset Group was has unexpected state = " << assetGroupStateName(sender->state()) << " for " << m_name
                                                         << "', thread id = (" << tid << ")" << ", priority = " << p);
        fail(TWString("its asset group ended in state ") + assetGroupStateName(sender->state()));
        return;
    }
    // Happens when an Abort has taken the group meanwhile: its late report must not change the
    // state of this description.
    if (sender != m_assetGroup.get()) {
        TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Got onNotify for asset group " << static_cast<const void*>(sender) << ", which is different than our "
                                               << static_cast<const void*>(m_assetGroup.get()));
        m_condition.broadcast();
        return;
    }
    if (sender->hasException()) {
        IException e(0, "");
        sender->getException(e);
        TW_LOG(LogLevel::Error, kGroupDescCategory, kGroupDescClass, "onNotify", m_name << ": Caught " << e);
        // Keeps the first reason as fail() does, but without its broadcast: the waiters are woken
        // once the group has been let go.
        if (m_failure.empty())
            m_failure = "Caught " + e.toString();
        m_state = AssetGroupState::Error;
        releaseGroup();
        m_condition.broadcast();
        return;
    }
    if (m_needsSecondPass) {
        // Caught here so that the message can name the group and its priority; fail() wakes the
        // waiters.
        try {
            doPassTwo();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, kGroupDescCategory, kGroupDescClass, "onNotify",
                   m_name << ": Caught " << e << ", priority = " << p);
            fail("Caught " + e.toString());
        }
        return;
    }
    const bool missing = checkMissingFiles();
    if (m_state != AssetGroupState::Error) {
        // Set before releaseGroup lets go of the lock. A waiter whose second runs out in that gap
        // would otherwise find no group in a state that is not final, and turn the download into
        // an error.
        m_state = missing ? AssetGroupState::DownloadedPartial : AssetGroupState::Downloaded;
        logDownloaded(p);
    }
    releaseGroup();
    m_condition.broadcast();
}

void IAssetGroupDesc::onProjectWorkComplete(ProjectWork* sender)
{
    const long tid = groupThreadId();
    if (!sender || sender != m_projectWork.get()) {
        TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Got onNotify for project work " << static_cast<const void*>(sender) << ", which is different than our "
                                                << static_cast<const void*>(m_projectWork.get()));
        m_condition.broadcast();
        return;
    }
    // Read before releaseProjectWork gives up the reference held here, since startDownload needs
    // the value afterwards.
    const std::int32_t p = sender->priority();
    switch (sender->getState()) {
    case ProjectWork::Initialized:
        TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "onNotify",
               "The project work was interrupted for '" << m_name << "', thread id = (" << tid << ")");
        // The work was put back to its start. The woken waiters see that it is neither Working nor
        // Done and claim the priority for it.
        m_condition.broadcast();
        return;
    case ProjectWork::Aborted:
        TW_LOG(LogLevel::Info, kGroupDescCategory, kGroupDescClass, "onNotify",
               "The project work was aborted for '" << m_name << "', thread id = (" << tid << ")");
        // An aborted work is replaced: back in PreLoadRequired, startDownload makes a new one with
        // the same priority.
        setState(AssetGroupState::PreLoadRequired);
        releaseProjectWork();
        startDownload(p, false);
        return;
    case ProjectWork::Done:
        if (p > 0)
            TW_LOG(LogLevel::Debug, kGroupDescCategory, kGroupDescClass, "onNotify",
                   "The project work completed for '" << m_name << "', thread id = (" << tid
                                                      << "), and priority = " << p);
        setState(AssetGroupState::PreLoadComplete);
        releaseProjectWork();
        // Goes on with the first pass at the priority of the project work, and without waiting,
        // since this runs inside the notification.
        startDownload(p, false);
        return;
    default:
        TW_LOG(LogLevel::Warning, kGroupDescCategory, kGroupDescClass, "onNotify",
               "Got unexpected state in notify (" << sender->getState() << "), the project work has an error for '"
                                                  << m_name << "', thread id = (" << tid << ")");
        {
            // Joins the names with commas, so keys a and b give "the projects of a, b could not be
            // loaded".
            TWString names;
            for (const ProjectKey& key : m_projectKeys)
                names += (names.empty() ? "" : ", ") + key.first.name;
            fail("the projects of " + names + " could not be loaded");
        }
        releaseProjectWork();
        return;
    }
}

} // namespace TW
