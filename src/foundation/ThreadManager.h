#pragma once
// The process-wide registry of thread policies by name. The names used across the
// program and the size of each policy come from one table (makePolicy).
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"
#include "foundation/ThreadPolicy.h"

#include <vector>

namespace TW {

class ThreadManager {
public:
    // The registered policy of that name, else the default policy for the default
    // name or "default", else a new one from the table. Never null.
    static SmartPointer<ThreadPolicy> getPolicy(const TWString& name);
    static SmartPointer<ThreadPolicy> getDefaultPolicy();
    // A new policy from the table (registered).
    static SmartPointer<ThreadPolicy> makePolicy(const TWString& name);
    // A policy of a name already registered replaces the old entry.
    static void registerPolicy(ThreadPolicy* policy);

    // Removes the policy and stops it for shutdown: its queued work never runs,
    // running work is asked to cancel and waited for (bounded). Unknown names do nothing.
    static void ClearPolicy(const TWString& name);
    // Clears every policy, in name order, those registered meanwhile included.
    static void Shutdown();

    static TWString defaultPolicyName();
    static bool isRegistered(const TWString& name);
    static std::vector<TWString> policyNames();

    // How long stopping a policy for shutdown waits for running work (10 s).
    static int stopWaitSeconds();
    static void setStopWaitSeconds(int seconds);
};

} // namespace TW
