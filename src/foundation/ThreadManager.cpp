/*
 * Hands out thread policies by name, building one from a fixed table when the name has no entry
 * yet. makePolicy only chooses kind and size; entries enter the map through registerPolicy and
 * leave it through stopEntry, which serves both ClearPolicy and Shutdown. Nested calls take the
 * registry lock again, so it has to be recursive.
 */
#include "foundation/ThreadManager.h"

#include "foundation/AppLog.h"
#include "foundation/Mutex.h"
#include "foundation/SystemInfo.h"
#include "foundation/Thread.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace TW {

namespace {

struct Registry {
    // Guards the policies map alone: defaultName never changes and stopWaitSeconds is atomic, so
    // both are read without it.
    Mutex lock;
    std::map<TWString, SmartPointer<ThreadPolicy>> policies;
    const TWString defaultName{"free"};
    std::atomic<int> stopWaitSeconds{10};
};

Registry& registry()
{
    static NeverDestroyed<Registry> r;
    return *r;
}

enum class Kind { Free, None, Pool, Fair };

// A maximum of -1 stands for the number of processors; the Free and None kinds use neither size.
struct TableEntry {
    const char* name;
    Kind kind;
    int minimum;
    int maximum;
    int priorityCode;
};

// The policies the program uses by name; "low" is sized by the processors.
constexpr TableEntry kPolicyTable[] = {
    {"free", Kind::Free, 0, 0, 3},      {"pool", Kind::Pool, 5, 5, 3},        {"fairpool", Kind::Fair, 5, 5, 3},
    {"AssetGroup", Kind::Pool, 1, 1, 3}, {"prediction", Kind::Pool, 1, 1, 2}, {"interrupts", Kind::Pool, 0, 2, 3},
    {"defer", Kind::Pool, 0, 1, 3},      {"PeerGroup", Kind::Pool, 1, 8, 3},   {"priority", Kind::Pool, 0, 1, 4},
    {"reaper", Kind::Pool, 1, 1, 2},     {"ASHttp", Kind::Pool, 0, 2, 3},      {"none", Kind::None, 0, 0, 0},
    {"low", Kind::Fair, 0, -1, 2},
};

// Removes the entry and stops the policy with the registry lock let go (also while
// logging: a log target may need a policy); the lock is held on entry and on return.
void stopEntry(Registry& r, std::map<TWString, SmartPointer<ThreadPolicy>>::iterator entry, bool shutdown)
{
    // Copied because erasing the entry destroys its key, which the log lines still need.
    const TWString name = entry->first;
    SmartPointer<ThreadPolicy> policy = entry->second;
    // Erased before the lock is let go, so a getPolicy during the stop cannot find this entry.
    r.policies.erase(entry);
    MutexUnlocker unlock(r.lock);
    if (shutdown)
        TW_LOG(7, "", "ThreadManager", "Shutdown", "Shutting Down Thread Policy (" << name << ")");
    else
        TW_LOG(7, "", "ThreadManager", "ClearPolicy", "Clearing Thread Policy (" << name << ")");
    if (policy)
        policy->stop(true);
    if (shutdown)
        TW_LOG(7, "", "ThreadManager", "Shutdown", "Shut Down Complete for Thread Policy (" << name << ")");
    else
        TW_LOG(7, "", "ThreadManager", "ClearPolicy", "Clearing Complete for Thread Policy (" << name << ")");
    // Drops this reference while the lock is still released; at the end of the scope it would go
    // only after unlock had taken the lock back.
    policy = nullptr;
}

} // namespace

SmartPointer<ThreadPolicy> ThreadManager::getPolicy(const TWString& name)
{
    Registry& r = registry();
    // Held from the search to the creation, so that two threads asking for the same new name do
    // not both build it.
    MutexLock lock(r.lock);
    auto it = r.policies.find(name);
    if (it != r.policies.end() && it->second)
        return it->second;
    if (name == r.defaultName || name == "default")
        return getDefaultPolicy();
    return makePolicy(name);
}

SmartPointer<ThreadPolicy> ThreadManager::getDefaultPolicy()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = r.policies.find(r.defaultName);
    if (it != r.policies.end() && it->second)
        return it->second;
    SmartPointer<ThreadPolicy> policy = makePolicy(r.defaultName);
    if (!policy)
        policy = FreeThreadPolicy::create(Thread::PriorityNormal, r.defaultName);
    return policy;
}

SmartPointer<ThreadPolicy> ThreadManager::makePolicy(const TWString& name)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    const TableEntry* entry = nullptr;
    for (const TableEntry& e : kPolicyTable)
        if (name == e.name)
            entry = &e;
    // An unknown name is no error: it gets a pool of minimum 0 and maximum 1 at normal priority.
    if (!entry)
        return PoolThreadPolicy::create(0, 1, 3, name);
    // With 8 processors "low" gets a maximum of 8; a processor count of 0 is raised to 1.
    const int maximum = entry->maximum < 0 ? static_cast<int>(std::max(1u, processorCount())) : entry->maximum;
    switch (entry->kind) {
    case Kind::Free:
        return FreeThreadPolicy::create(entry->priorityCode, name);
    case Kind::None:
        return NoneThreadPolicy::create();
    case Kind::Fair:
        return FairThreadPolicy::create(entry->minimum, maximum, entry->priorityCode, name);
    case Kind::Pool:
        break;
    }
    return PoolThreadPolicy::create(entry->minimum, maximum, entry->priorityCode, name);
}

void ThreadManager::registerPolicy(ThreadPolicy* policy)
{
    if (!policy)
        return;
    Registry& r = registry();
    // Declared before the lock and so destroyed after it: a last reference to the old policy is
    // not dropped under the lock taken here.
    SmartPointer<ThreadPolicy> replaced;
    MutexLock lock(r.lock);
    SmartPointer<ThreadPolicy>& slot = r.policies[policy->name()];
    replaced = slot;
    slot = policy;
}

void ThreadManager::ClearPolicy(const TWString& name)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    auto it = r.policies.find(name);
    if (it == r.policies.end())
        return;
    stopEntry(r, it, false);
}

void ThreadManager::Shutdown()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    // The map may change while stopEntry has the lock released, so no iterator is kept: if "free"
    // is registered while "pool" stops, the next round takes it.
    while (!r.policies.empty()) {
        stopEntry(r, r.policies.begin(), true);
    }
}

TWString ThreadManager::defaultPolicyName()
{
    return registry().defaultName;
}

bool ThreadManager::isRegistered(const TWString& name)
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    return r.policies.count(name) != 0;
}

std::vector<TWString> ThreadManager::policyNames()
{
    Registry& r = registry();
    MutexLock lock(r.lock);
    std::vector<TWString> names;
    for (const auto& entry : r.policies)
        names.push_back(entry.first);
    return names;
}

int ThreadManager::stopWaitSeconds()
{
    return registry().stopWaitSeconds.load(std::memory_order_relaxed);
}

void ThreadManager::setStopWaitSeconds(int seconds)
{
    // Relaxed order is enough, as no other data is published through this number.
    registry().stopWaitSeconds.store(seconds, std::memory_order_relaxed);
}

} // namespace TW
