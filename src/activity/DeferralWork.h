#pragma once
// Loading graph definitions that arrived as stubs: one background work per definition
// oid on the "defer" policy, the loads queued or done, and a load at once for a walk
// that cannot wait.
#include "activity/AActivityDefinition.h"
#include "activity/IActivityGraphDefinition.h"
#include "foundation/Condition.h"
#include "foundation/Mutex.h"
#include "foundation/Work.h"

#include <cstdint>
#include <map>

namespace TW {

// Where deferred definitions come from (the super cache installs it). Until one is
// installed every load fails.
class IAGDeferredLoader {
public:
    virtual ~IAGDeferredLoader() = default;
    // The definition of that oid for the user; false when it could not be loaded.
    // May throw.
    virtual bool LoadDeferred(std::int32_t userOid, std::int32_t oid,
                              CountedPointer<IActivityGraphDefinition>& definition) = 0;
};
// Returns the one installed before.
IAGDeferredLoader* setAGDeferredLoader(IAGDeferredLoader* loader);

class DeferralWork : public Work {
public:
    enum State : std::int32_t { Failed = 0, Queued = 1, Running = 2, NotNeeded = 3, Loaded = 4 };

    DeferralWork(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode);
    // Ends with state 0 and wakes its waiters.
    ~DeferralWork() override;

    void run() override { start(); }
    // Loads the definition unless someone else did; never throws.
    void start();
    // A work dropped with its policy ends with state 0 unless it already runs or ended.
    void abandon();

    std::int32_t state() const;
    std::int32_t oid() const { return m_oid; }
    // Until the state leaves 1 and 2; a spurious wake-up does not end the wait. A work
    // still queued when its policy has gone (dropped at shutdown) ends with state 0.
    void waitUntilEnded();
    // Queued or running.
    bool pending() const;
    // The policy it was queued on, compared by identity only.
    void setQueuedOn(const void* policy);
    // Threads in waitUntilEnded now.
    int waiters() const;

private:
    void finish(std::int32_t state);

    mutable Mutex m_lock;
    Condition m_condition{m_lock};
    std::int32_t m_state = Queued;
    int m_waiters = 0;
    const void* m_queuedOn = nullptr;
    CountedPointer<IActivityGraph> m_graphNode;
    const std::int32_t m_oid;
};

class IActivityGraphDefinitionFactory {
public:
    // A loaded oid is handed over at once; else one work per oid on "defer".
    static void RequestDeferred(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode);
    // Waits for a pending work (raised above the queued ones), else loads on the
    // calling thread.
    static void RequestImmediate(std::int32_t oid, const CountedPointer<IActivityGraph>& graphNode);
    // Drops the "defer" policy and both tables; waiters of dropped works are woken.
    static void ClearCachedDeferrals();

    // For tests and diagnostics.
    static CountedPointer<DeferralWork> requestedWork(std::int32_t oid);
    static CountedPointer<IActivityGraphDefinition> retrievedDefinition(std::int32_t oid);

private:
    friend class DeferralWork;
    static Mutex& deferralLock();
    static std::map<std::int32_t, CountedPointer<DeferralWork>>& alreadyRequested();
    static std::map<std::int32_t, CountedPointer<IActivityGraphDefinition>>& alreadyRetrieved();
};

} // namespace TW
