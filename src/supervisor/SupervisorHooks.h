#pragma once
// What a supervisor is given from outside: its look-ahead evaluator and its user
// status (each made per supervisor, on first use, by the factory installed; none
// without one), and the application's side of the logoff scene. Installed with
// ScopedInstall by the program (and by tests).
#include "foundation/VDictionary.h"
#include "runtime/SupervisorServices.h"
#include "services/LogoffScene.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace TW {

// The look-ahead of one user. Its calls take their own locks.
class ISupervisorEvaluator : public IEvaluator {
public:
    // Brings the next activity's content local; immediate skips the wait.
    virtual void PreFetchNextActivity(bool immediate) = 0;
    // The same for the default activity; the login asks for it on its own thread.
    virtual void PreFetchDefaultActivity(bool immediate) = 0;
    // The bytes the groups of the last immediate fetch take in the local store.
    virtual std::uint64_t prefetchedBytes() { return 0; }
    virtual void StopPredictionChecks() = 0;
    // The download ranges scripts ask for; nothing unless the look-ahead keeps them.
    virtual void AddRangeToDownload(const TWString& /*start*/, const TWString& /*stop*/, bool /*stopBefore*/) {}
    virtual void ClearDownloadRanges() {}
    virtual void PreFetchActivityRanges(bool /*onWorker*/) {}
};
using SupervisorEvaluatorFactory = std::function<std::unique_ptr<ISupervisorEvaluator>(std::int32_t userOid)>;
SupervisorEvaluatorFactory setSupervisorEvaluatorFactory(SupervisorEvaluatorFactory factory);

// The user status of one user: its time metrics.
class ISupervisorUserStatus {
public:
    static constexpr std::int32_t Active = 0;
    static constexpr std::int32_t Idle = 2;
    virtual ~ISupervisorUserStatus() = default;
    virtual void setTimerState(std::int32_t state) = 0;
    // The metrics as a record value; final at logout.
    virtual void fillTimerMetrics(VDictionary& out, bool final) = 0;
};
using SupervisorUserStatusFactory = std::function<std::unique_ptr<ISupervisorUserStatus>(std::int32_t userOid)>;
SupervisorUserStatusFactory setSupervisorUserStatusFactory(SupervisorUserStatusFactory factory);

// The application's part of the logoff scene; without it the logoff submits no scene.
using SupervisorLogoffHost = std::function<LogoffSceneHost()>;
SupervisorLogoffHost setSupervisorLogoffHost(SupervisorLogoffHost host);

} // namespace TW
