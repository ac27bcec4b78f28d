/*
 * Holds the one login supervisor the process uses, behind a mutex, and supplies a do-nothing
 * implementation when none is installed. The getter creates that default on first use, and the
 * setter swaps in another and hands back the previous one.
 */
#include "services/LoginSupervisor.h"

#include <mutex>

namespace TW {

namespace {

// Until the Supervisor is built: loads answer "loaded" and nothing is fetched.
class LeastLoginSupervisor : public ILoginSupervisor {
public:
    explicit LeastLoginSupervisor(std::int32_t loadAnswer) : m_loadAnswer(loadAnswer) {}
    bool exists(std::int32_t) override { return false; }
    std::int32_t load(std::int32_t) override { return m_loadAnswer; }
    void logSupervisorLoaded() override {}
    bool overrideGraph(const TWString&, const TWString&, std::int32_t) override { return false; }
    void setSharingAccount() override {}
    void setProxyLocation(const PeerLocation&) override {}
    bool hasEvaluator() override { return true; }
    std::uint64_t preFetchDefaultActivity() override { return 0; }
    void preLogoutCleanup(std::int32_t) override {}
    void discardFailedLogin(std::int32_t) override {}

private:
    std::int32_t m_loadAnswer;
};

std::mutex g_supervisorLock;
std::shared_ptr<ILoginSupervisor> g_supervisor;

} // namespace

std::shared_ptr<ILoginSupervisor> makeLeastLoginSupervisor(std::int32_t loadAnswer)
{
    return std::make_shared<LeastLoginSupervisor>(loadAnswer);
}

std::shared_ptr<ILoginSupervisor> loginSupervisor()
{
    std::lock_guard<std::mutex> hold(g_supervisorLock);
    // Also true after a null was installed, so a caller never gets a null pointer; the default
    // made here stays until the next swap.
    if (!g_supervisor)
        g_supervisor = makeLeastLoginSupervisor();
    return g_supervisor;
}

std::shared_ptr<ILoginSupervisor> setLoginSupervisor(std::shared_ptr<ILoginSupervisor> supervisor)
{
    std::lock_guard<std::mutex> hold(g_supervisorLock);
    // After the swap the parameter holds the previous supervisor, or null if none was installed or
    // asked for yet. Returning it lets the caller restore it later.
    std::swap(g_supervisor, supervisor);
    return supervisor;
}

} // namespace TW
