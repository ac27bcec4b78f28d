#pragma once
// What the runtime asks of the Supervisor: at start, whether self-healing has
// repair work (done when it has); for the Supervisor tool, the logged-in user's
// supervisor and its evaluator. The Supervisor installs both; without a check
// there is no repair work, without a source there is no supervisor.
#include "foundation/CountedBody.h"
#include "foundation/TWString.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

// True when it did repair work; false without a check installed.
bool selfHealingCheckForWork();
// Returns the one installed before (install with ScopedInstall).
std::function<bool()> setSelfHealingCheck(std::function<bool()> check);

// The supervisor's evaluator of predictions. Its calls take their own locks.
class IEvaluator {
public:
    virtual ~IEvaluator() = default;
    // Schedules a prediction check.
    virtual void RequestPredictionCheck() = 0;
    // Schedules the background check unless one runs or the evaluator is shut down.
    virtual void CheckPredictionChangeAsync() = 0;
};

// The logged-in user's supervisor, as the Supervisor tool drives it. Its calls
// take their own locks and may come from the main thread only.
class IRunningSupervisor : public CountedBody {
public:
    // Posts the request to run the default activity; the first activity counts as started.
    virtual void RunFirstActivity() = 0;
    virtual void RunDefaultActivity() = 0;
    virtual void CompleteCurrentActivity(bool runNext) = 0;
    // An activity path that does not resolve runs the default activity.
    virtual void ExecuteNewActivity(const TWString& path) = 0;
    // An empty stop path with the flag false stops at the start path.
    virtual void ExecuteActivityRange(const TWString& start, const TWString& stop, bool flag) = 0;
    // Made on first use; null while the supervisor shuts down. The caller holds it for
    // its call: a logout may let go of the supervisor's own meanwhile.
    virtual std::shared_ptr<IEvaluator> getEvaluator() = 0;
    // The mode word of the supervisor's state: the open transaction's copy while
    // there is one, else the current state (a review of an activity sets 14).
    virtual std::int32_t getStateMode() { return 0; }
    virtual void setStateMode(std::int32_t /*mode*/) {}
    // The names of the activity stack joined with '.' (empty for an empty stack).
    virtual TWString buildActivityPath() { return TWString(); }
};

// The source gives the current user's supervisor, made on first use; it throws
// IException 9219 "Cannot start a supervisor after shutdown." once shutdown began.
using SupervisorSource = std::function<CountedPointer<IRunningSupervisor>()>;
// The source's supervisor (its exception passes); null without a source.
CountedPointer<IRunningSupervisor> currentSupervisor();
// Returns the one installed before (install with ScopedInstall).
SupervisorSource setSupervisorSource(SupervisorSource source);

} // namespace TW
