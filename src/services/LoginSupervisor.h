#pragma once
// What a login asks of the Supervisor: whether the user's previous Supervisor is
// still logging off, loading the current one (answer 5: loaded; 0, 4, 6, 7 and others
// are failures the session reports), the activity-graph override of options -i and
// -s, the sharing-account flags, the proxy location of the user status, the first
// activity's prefetch, the clean-up before a logout and after a failed login.
//
// Installed with setLoginSupervisor (through ScopedInstall); until the Supervisor is
// built, the program keeps the least form: every load answers 5, no Supervisor is
// still logging off, and the evaluator prefetches nothing. Called on the login
// worker, and (preLogoutCleanup) on the main thread.
#include "foundation/TWString.h"
#include "wire/Endpoint.h"

#include <cstdint>
#include <memory>

namespace TW {

class ILoginSupervisor {
public:
    static constexpr std::int32_t Loaded = 5;

    virtual ~ILoginSupervisor() = default;
    // A Supervisor for this oid is still shutting down.
    virtual bool exists(std::int32_t oid) = 0;
    // Takes the current Supervisor and loads it for the user.
    virtual std::int32_t load(std::int32_t oid) = 0;
    virtual void logSupervisorLoaded() = 0;
    // The definition (section empty: the node "main") of the file, handed to the
    // Supervisor for the user; false when it cannot be read.
    virtual bool overrideGraph(const TWString& file, const TWString& section, std::int32_t oid) = 0;
    virtual void setSharingAccount() = 0;
    virtual void setProxyLocation(const PeerLocation& location) = 0;
    // False when the Supervisor has no evaluator.
    virtual bool hasEvaluator() = 0;
    // Brings the first activity's content local; the bytes its files take in the
    // local store, as the store reports them.
    virtual std::uint64_t preFetchDefaultActivity() = 0;
    virtual void preLogoutCleanup(std::int32_t oid) = 0;
    // After a failed post-login step, once the user is logged off the network again:
    // the Supervisor the load made goes as a logout's goes (its shutdown in the
    // background while the runtime runs), without the logout's record or save, for
    // nothing of the user's was loaded. A later login of the user then signs in.
    virtual void discardFailedLogin(std::int32_t oid) = 0;
};

// The least form, its loads answering as given.
std::shared_ptr<ILoginSupervisor> makeLeastLoginSupervisor(std::int32_t loadAnswer = ILoginSupervisor::Loaded);
// The one installed, or the least form when none is.
std::shared_ptr<ILoginSupervisor> loginSupervisor();
std::shared_ptr<ILoginSupervisor> setLoginSupervisor(std::shared_ptr<ILoginSupervisor> supervisor);

} // namespace TW
