#include "supervisor/SupervisorLogin.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "supervisor/Supervisor.h"

namespace TW {

namespace {

class SupervisorLogin : public ILoginSupervisor {
public:
    bool exists(std::int32_t oid) override { return CSupervisor::Exists(oid); }
    std::int32_t load(std::int32_t) override
    {
        try {
            return CSupervisor::GetCurrent()->Load();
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
    void setSharingAccount() override { m_least->setSharingAccount(); }
    void setProxyLocation(const PeerLocation& location) override { m_least->setProxyLocation(location); }
    bool hasEvaluator() override { return m_least->hasEvaluator(); }
    void preFetchDefaultActivity() override { m_least->preFetchDefaultActivity(); }
    void preLogoutCleanup(std::int32_t oid) override { m_least->preLogoutCleanup(oid); }

private:
    std::shared_ptr<ILoginSupervisor> m_least = makeLeastLoginSupervisor();
};

} // namespace

std::shared_ptr<ILoginSupervisor> makeSupervisorLogin()
{
    return std::make_shared<SupervisorLogin>();
}

} // namespace TW
