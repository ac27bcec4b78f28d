/*
 * Fetches activity graph definitions through an installed loader, in the background or while the
 * caller waits, and caches them by oid. RequestDeferred() queues a DeferralWork, whose start()
 * loads, fills alreadyRetrieved(), takes its entry out of alreadyRequested() and then wakes the
 * waiters. RequestImmediate() uses the cache, waits for a pending work or loads on the calling
 * thread. deferralLock() guards both maps, and each work guards its state with m_lock. Code
 * holding deferralLock() may take m_lock, so taking them in the reverse order would risk a
 * deadlock.
 */
#include "activity/DeferralWork.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadMessage.h"
#include "foundation/VDictionary.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"
#include "services/IResSuper.h"

#include <atomic>
#include <utility>
#include <vector>

namespace TW {

namespace {

constexpr const char* kDeferralCategory = "Supervisor";
constexpr const char* kDeferPolicy = "defer";

// Not owned here: nothing deletes it, and a load may still be using the old loader after
// setAGDeferredLoader() has returned it.
std::atomic<IAGDeferredLoader*> g_deferredLoader{nullptr};

bool graphStillDeferred(const CountedPointer<IActivityGraph>& node)
{
    const CountedPointer<AGDefinition> definition = node ? node->GetDefinition() : CountedPointer<AGDefinition>();
    return definition && definition->IsDeferred();
}

// The loader's answer; without a loader every load fails.
bool loadDeferred(std::int32_t userOid, std::int32_t oid, CountedPointer<IActivityGraphDefinition>& definition)
{
    // Read once, so the null test and the call use the same loader even if it is replaced in
    // between.
    IAGDeferredLoader* loader = g_deferredLoader.load();
    return loader && loader->LoadDeferred(userOid, oid, definition);
}

} // namespace

IAGDeferredLoader* setAGDeferredLoader(IAGDeferredLoader* loader)
{
    return g_deferredLoader.exchange(loader);
}

// --- DeferralWork ---

DeferralWork::DeferralWork(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode)
    : Work(false, 0), m_graphNode(graphNode), m_oid(oid)
{
}

DeferralWork::~DeferralWork()
{
    MutexLock hold(m_lock);
    m_state = Failed;
    m_condition.broadcast();
}

std::int32_t DeferralWork::state() const
{
    MutexLock hold(m_lock);
    return m_state;
}

// Ends the work whatever its state was. Dropping m_graphNode keeps a finished work that is still
// referenced from holding on to the graph.
void DeferralWork::finish(std::int32_t state)
{
    MutexLock hold(m_lock);
    m_state = state;
    m_graphNode = nullptr;
    m_condition.broadcast();
}

// Acts on a queued work alone. start() tests the state under the same lock, so either the work
// runs and reports its own end or it fails here.
void DeferralWork::abandon()
{
    MutexLock hold(m_lock);
    if (m_state != Queued)
        return;
    m_state = Failed;
    m_graphNode = nullptr;
    m_condition.broadcast();
}

// Must be called without deferralLock(), which start() needs in order to finish. The state is
// tested again after each wait, since being woken does not by itself mean the work has ended.
void DeferralWork::waitUntilEnded()
{
    MutexLock hold(m_lock);
    ++m_waiters;
    while (m_state == Queued || m_state == Running) {
        if (m_condition.waitFor(1, 0))
            continue;
        // Works queued on a policy that was cleared never run.
        if (m_state == Queued && m_queuedOn && !(ThreadManager::isRegistered(kDeferPolicy) &&
                                                 ThreadManager::getPolicy(kDeferPolicy).get() == m_queuedOn)) {
            m_state = Failed;
            m_graphNode = nullptr;
            m_condition.broadcast();
        }
    }
    --m_waiters;
}

bool DeferralWork::pending() const
{
    MutexLock hold(m_lock);
    return m_state == Queued || m_state == Running;
}

// The address serves for comparison only. While it is null, waitUntilEnded() does not give up on
// the work; this matters because RequestDeferred() enters the work in the map before calling here.
void DeferralWork::setQueuedOn(const void* policy)
{
    MutexLock hold(m_lock);
    m_queuedOn = policy;
}

int DeferralWork::waiters() const
{
    MutexLock hold(m_lock);
    return m_waiters;
}

// The load itself runs under neither lock, so what was tested before it is tested again
// afterwards. Once the state is Running, the paths through here end in finish(), and exceptions
// are caught so that it is reached; without it waiters would stay blocked.
void DeferralWork::start()
{
    CountedPointer<IActivityGraph> node;
    {
        MutexLock hold(m_lock);
        // Abandoned before it ran.
        if (m_state != Queued)
            return;
        m_state = Running;
        node = m_graphNode;
    }
    if (!node) {
        finish(Failed);
        return;
    }
    std::int32_t state = Failed;
    try {
        {
            // The entry may be gone or belong to another work by now. This work then loads
            // nothing: its graph takes a cached definition if there is one, and otherwise the work
            // ends as NotNeeded.
            MutexLock hold(IActivityGraphDefinitionFactory::deferralLock());
            const auto& requested = IActivityGraphDefinitionFactory::alreadyRequested();
            const auto it = requested.find(m_oid);
            if (it == requested.end() || it->second.get() != this) {
                const auto& retrieved = IActivityGraphDefinitionFactory::alreadyRetrieved();
                const auto loaded = retrieved.find(m_oid);
                if (loaded != retrieved.end()) {
                    node->TakeDefinition(loaded->second);
                    state = Loaded;
                } else {
                    state = NotNeeded;
                }
                finish(state);
                return;
            }
        }
        bool loaded = false;
        CountedPointer<IActivityGraphDefinition> definition;
        {
            // Held for the duration of the load.
            const ISupervisor client;
            TW_LOG(LogLevel::Debug, kDeferralCategory, "DeferralWork", "start",
                   "Loading deferred definition " << node->GetDefinitionName());
            // The graph may have received its definition since the work was queued; the load is
            // then skipped and the outcome is NotNeeded.
            if (graphStillDeferred(node)) {
                try {
                    loaded = loadDeferred(node->GetUserOid(), m_oid, definition);
                } catch (const IException& e) {
                    TW_LOG(NetApp::isOnline() ? LogLevel::Error : LogLevel::Warning, kDeferralCategory,
                           "DeferralWork", "start", "Caught " << e.toString());
                    loaded = false;
                } catch (...) {
                    TW_LOG(NetApp::isOnline() ? LogLevel::Critical : LogLevel::Warning, kDeferralCategory,
                           "DeferralWork", "start", "Caught unknown exception.");
                    loaded = false;
                }
            }
        }
        {
            MutexLock hold(IActivityGraphDefinitionFactory::deferralLock());
            // A graph still deferred ends as Loaded or Failed, depending on the load. A graph no
            // longer deferred ends as NotNeeded, and a definition just loaded for it is neither
            // applied nor cached.
            const bool deferred = graphStillDeferred(node);
            if (loaded && definition && deferred) {
                IActivityGraphDefinitionFactory::alreadyRetrieved()[m_oid] = definition;
                node->TakeDefinition(definition);
                TW_LOG(LogLevel::Debug, kDeferralCategory, "DeferralWork", "start",
                       "Finished loading deferred definition with oid = " << m_oid
                                                                           << ", name = " << definition->GetName());
                state = Loaded;
            } else if (deferred) {
                TW_LOG(LogLevel::Warning, kDeferralCategory, "DeferralWork", "start",
                       "Error loading deferred definition with oid = " << m_oid << "!");
                state = Failed;
            } else {
                TW_LOG(LogLevel::Warning, kDeferralCategory, "DeferralWork", "start",
                       "Problem averted! Will not try to continue LoadDeferred process because another thread has "
                       "already loaded it.");
                state = NotNeeded;
            }
            auto& requested = IActivityGraphDefinitionFactory::alreadyRequested();
            const auto it = requested.find(m_oid);
            // Another work may have been entered under the same oid, and its entry must stay.
            if (it != requested.end() && it->second.get() == this)
                requested.erase(it);
        }
        VDictionary result;
        result["oid"] = IVariant(static_cast<int>(m_oid));
        // Tells whether the load brought a definition, not how the work ended: it is true even for
        // NotNeeded when the graph was served during the load.
        result["status"] = IVariant(loaded && definition);
        postThreadMessage("Super", "LoadDef", IVariant(result));
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kDeferralCategory, "DeferralWork", "start", "Caught " << e.toString());
    } catch (...) {
        TW_LOG(LogLevel::Error, kDeferralCategory, "DeferralWork", "start", "Caught unknown exception.");
    }
    // Comes last because it wakes the waiters: RequestImmediate() looks in alreadyRetrieved()
    // right after its wait, so the cache must be filled by now.
    finish(state);
}

// --- IActivityGraphDefinitionFactory ---

Mutex& IActivityGraphDefinitionFactory::deferralLock()
{
    static Mutex lock;
    return lock;
}

// Hands out the map itself, so callers hold deferralLock() for as long as they use the reference
// or an iterator into it. The same goes for alreadyRetrieved().
std::map<std::int32_t, CountedPointer<DeferralWork>>& IActivityGraphDefinitionFactory::alreadyRequested()
{
    static NeverDestroyed<std::map<std::int32_t, CountedPointer<DeferralWork>>> requested;
    return *requested;
}

std::map<std::int32_t, CountedPointer<IActivityGraphDefinition>>& IActivityGraphDefinitionFactory::alreadyRetrieved()
{
    static NeverDestroyed<std::map<std::int32_t, CountedPointer<IActivityGraphDefinition>>> retrieved;
    return *retrieved;
}

CountedPointer<DeferralWork> IActivityGraphDefinitionFactory::requestedWork(std::int32_t oid)
{
    MutexLock hold(deferralLock());
    const auto it = alreadyRequested().find(oid);
    return it == alreadyRequested().end() ? CountedPointer<DeferralWork>() : it->second;
}

CountedPointer<IActivityGraphDefinition> IActivityGraphDefinitionFactory::retrievedDefinition(std::int32_t oid)
{
    MutexLock hold(deferralLock());
    const auto it = alreadyRetrieved().find(oid);
    return it == alreadyRetrieved().end() ? CountedPointer<IActivityGraphDefinition>() : it->second;
}

// A cached definition is applied at once. Otherwise one work per oid is entered: a second call for
// oid 7 returns without queuing while the first work is in the map and pending.
void IActivityGraphDefinitionFactory::RequestDeferred(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode)
{
    if (oid == 0 || !graphNode)
        return;
    CountedPointer<DeferralWork> work;
    {
        MutexLock hold(deferralLock());
        const auto loaded = alreadyRetrieved().find(oid);
        if (loaded != alreadyRetrieved().end()) {
            graphNode->TakeDefinition(loaded->second);
            return;
        }
        // A work that ended without taking its entry along (dropped with its policy)
        // counts as not requested.
        const auto it = alreadyRequested().find(oid);
        if (it != alreadyRequested().end() && it->second && it->second->pending())
            return;
        work = makeCounted<DeferralWork>(oid, graphNode);
        // Entered under the same lock as the tests above, so two threads cannot both find the oid
        // free and queue a work for it.
        alreadyRequested()[oid] = work;
    }
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kDeferPolicy);
    // Set before queueWork(), as the work may run as soon as it is queued.
    work->setQueuedOn(policy.get());
    policy->queueWork(work);
}

// Blocks until the definition is there or the attempt has failed. The caller is not told of a
// failure: the graph stays deferred, and as nothing was cached, a later call tries again.
void IActivityGraphDefinitionFactory::RequestImmediate(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode)
{
    if (oid == 0 || !graphNode)
        return;
    const std::int32_t userOid = graphNode->GetUserOid();
    CountedPointer<DeferralWork> work;
    {
        MutexLock hold(deferralLock());
        const auto loaded = alreadyRetrieved().find(oid);
        if (loaded != alreadyRetrieved().end()) {
            graphNode->TakeDefinition(loaded->second);
            return;
        }
        // A pending work is waited for below; an entry whose work has ended is removed, and this
        // thread loads instead.
        const auto it = alreadyRequested().find(oid);
        if (it != alreadyRequested().end()) {
            if (it->second && it->second->pending())
                work = it->second;
            else
                alreadyRequested().erase(it);
        }
    }
    if (work) {
        if (work->state() == DeferralWork::Queued)
            ThreadManager::getPolicy(kDeferPolicy)->boost(work.get());
        work->waitUntilEnded();
        MutexLock hold(deferralLock());
        // The cache decides, not the state of the work. This graph takes the definition itself,
        // because the work served the graph it was created with.
        const auto loaded = alreadyRetrieved().find(oid);
        if (loaded != alreadyRetrieved().end()) {
            graphNode->TakeDefinition(loaded->second);
        } else {
            TW_LOG(LogLevel::Critical, kDeferralCategory, "IActivityGraphDefinitionFactory", "RequestImmediate",
                   "Unexpected condition: Waited for a deferral to be done, and it wasn't cached when we finished "
                   "waiting for oid = "
                       << oid << "\n\tSo - there was probably an error loading from the network.");
        }
        return;
    }
    if (!graphStillDeferred(graphNode))
        return;
    CountedPointer<IActivityGraphDefinition> definition;
    bool loaded = false;
    try {
        loaded = loadDeferred(userOid, oid, definition);
    } catch (const IException& e) {
        TW_LOG(LogLevel::Error, kDeferralCategory, "IActivityGraphDefinitionFactory", "RequestImmediate",
               "Caught " << e.toString());
    } catch (...) {
        TW_LOG(LogLevel::Error, kDeferralCategory, "IActivityGraphDefinitionFactory", "RequestImmediate",
               "Caught unknown exception.");
    }
    // The load ran without the lock, so the graph is tested again: if another thread has supplied
    // its definition meanwhile, that one is kept.
    MutexLock hold(deferralLock());
    if (loaded && definition && graphStillDeferred(graphNode)) {
        alreadyRetrieved()[oid] = definition;
        graphNode->TakeDefinition(definition);
    }
}

void IActivityGraphDefinitionFactory::ClearCachedDeferrals()
{
    // The policy goes first, without the deferral lock: a work that runs now takes that
    // lock to finish, and the policy waits for it.
    ThreadManager::ClearPolicy(kDeferPolicy);
    // Declared outside the locked block, so the entries swapped into them are released after
    // deferralLock() is given up and their destructors do not run under it.
    std::map<std::int32_t, CountedPointer<DeferralWork>> requested;
    std::map<std::int32_t, CountedPointer<IActivityGraphDefinition>> retrieved;
    {
        MutexLock hold(deferralLock());
        TW_LOG(LogLevel::Debug, kDeferralCategory, "IActivityGraphDefinitionFactory", "ClearCachedDeferrals",
               "Clearing alreadyRequested.");
        requested.swap(alreadyRequested());
        TW_LOG(LogLevel::Debug, kDeferralCategory, "IActivityGraphDefinitionFactory", "ClearCachedDeferrals",
               "Clearing alreadyRetrieved.");
        retrieved.swap(alreadyRetrieved());
        TW_LOG(LogLevel::Debug, kDeferralCategory, "IActivityGraphDefinitionFactory", "ClearCachedDeferrals",
               "Finished with ClearCachedDeferrals.");
    }
    // Works dropped with the policy never run: their waiters are woken here.
    for (const auto& [oid, work] : requested)
        if (work)
            work->abandon();
}

} // namespace TW
