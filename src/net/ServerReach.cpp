#include "net/ServerReach.h"

#include "foundation/AppLog.h"
#include "foundation/LimitedLog.h"

#include <atomic>
#include <string>

namespace TW::ServerReach {

namespace {

std::atomic<bool> g_toldUnreachable{false};

} // namespace

void unreachable(const TWString& host, std::uint16_t port)
{
    // One thread says it: the others found it said. A server that comes and goes at will
    // is said once a period.
    if (g_toldUnreachable.exchange(true))
        return;
    TW_LOG_LIMITED(LogLevel::Warning, "Net", "ServerReach", "unreachable",
           "The server at " << host << " port " << static_cast<unsigned>(port)
                            << " cannot be reached. Tarnwick goes on with what this computer holds (a learner who "
                               "logged in here before can log in again), and sends what is done meanwhile once the "
                               "server answers. Tarnwick.log has the details.");
}

void unreachable(const TWString& host, std::uint16_t port, IException& e)
{
    unreachable(host, port);
    e.markToldToLearner();
}

void reached()
{
    if (g_toldUnreachable.exchange(false))
        TW_LOG_LIMITED(LogLevel::Note, "Net", "ServerReach", "reached", "The server answers again.");
}

bool told()
{
    return g_toldUnreachable.load();
}

} // namespace TW::ServerReach
