#include "supervisor/SupervisorLogin.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "runtime/IRuntime.h"
#include "supervisor/SuperLog.h"
#include "supervisor/Supervisor.h"
#include "supervisor/UserStatus.h"

namespace TW {

namespace {

class SupervisorLogin : public ILoginSupervisor {
public:
    bool exists(std::int32_t oid) override { return CSupervisor::Exists(oid); }
    std::int32_t load(std::int32_t) override
    {
        // The event log and its forwarder exist from the login on; storing follows
        // the account that logs in now.
        ISuperLog::instance();
        ISuperLog::setStoringOff(false);
        try {
            const std::int32_t loaded = CSupervisor::GetCurrent()->Load();
            // The logged-in user's status starts ticking with the loaded data.
            if (loaded == Loaded)
                if (const CountedPointer<UserStatus> status = CSupervisor::GetUserStatus())
                    status->updateStatusData();
            return loaded;
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "SupervisorLogin", "load", "Caught " << e.message());
            return 0;
        }
    }
    void logSupervisorLoaded() override
    {
        try {
            CSupervisor::GetCurrent()->LogSupervisorLoaded();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "SupervisorLogin", "logSupervisorLoaded", "Caught " << e.message());
        }
    }
    bool overrideGraph(const TWString& file, const TWString& section, std::int32_t oid) override
    {
        try {
            return CSupervisor::GetSupervisor(oid)->AddLocalCurriculum(file, section);
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "SupervisorLogin", "overrideGraph", "Caught " << e.message());
            return false;
        }
    }
    void setSharingAccount() override
    {
        ISuperLog::setStoringOff(true);
        m_least->setSharingAccount();
        if (const CountedPointer<UserStatus> status = CSupervisor::GetUserStatus())
            status->setProxyOff(true);
    }
    // The location is the connection manager's own by now; the status sends that.
    void setProxyLocation(const PeerLocation& location) override
    {
        m_least->setProxyLocation(location);
        if (const CountedPointer<UserStatus> status = CSupervisor::GetUserStatus())
            status->refreshLocation();
    }
    bool hasEvaluator() override { return currentEvaluator() != nullptr; }
    // On the login's thread: the first activity's content is local when the login ends.
    std::uint64_t preFetchDefaultActivity() override
    {
        try {
            if (const std::shared_ptr<ISupervisorEvaluator> evaluator = currentEvaluator()) {
                evaluator->PreFetchDefaultActivity(false);
                return evaluator->prefetchedBytes();
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "SupervisorLogin", "preFetchDefaultActivity",
                   "Caught " << e.message());
        }
        return 0;
    }
    // On a free thread while the runtime runs on; at its shutdown (or without one, in
    // the tools) on the caller's.
    void preLogoutCleanup(std::int32_t oid) override
    {
        if (runtimeRunning())
            CSupervisor::PreLogoutCleanupAsync(oid);
        else
            CSupervisor::PreLogoutCleanup(oid);
    }
    void discardFailedLogin(std::int32_t oid) override
    {
        if (runtimeRunning())
            CSupervisor::queueShutdownInBg(oid);
        else
            CSupervisor::shutdownInBg(oid);
    }

private:
    static bool runtimeRunning()
    {
        const IRuntime* runtime = IRuntime::instance();
        return runtime && !runtime->shuttingDown();
    }
    static std::shared_ptr<ISupervisorEvaluator> currentEvaluator()
    {
        try {
            return CSupervisor::GetCurrent()->getEvaluator();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Error, "Supervisor", "SupervisorLogin", "getEvaluator", "Caught " << e.message());
            return nullptr;
        }
    }

    std::shared_ptr<ILoginSupervisor> m_least = makeLeastLoginSupervisor();
};

} // namespace

std::shared_ptr<ILoginSupervisor> makeSupervisorLogin()
{
    return std::make_shared<SupervisorLogin>();
}

} // namespace TW
