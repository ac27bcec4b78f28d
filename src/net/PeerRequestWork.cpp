/*
 * Delivers one group message to one member: start() obtains a connection to the target, then
 * either invokes the request on it or reports the member to the group as AWOL. Shutdown decides
 * how failures end: once the network is going down they are logged at Debug level and dropped,
 * otherwise an IException reaches whoever ran the work. An exception of another type is logged and
 * goes no further.
 */
#include "net/PeerRequestWork.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"

namespace TW {

PeerRequestWork::PeerRequestWork(const PeerGroupPtr& group, const Request& request, std::uint32_t id,
                                 const Endpoint& target)
    : Work(false, 0), m_request(request), m_target(target), m_id(id), m_group(group)
{
    if (!m_request.isFinalized())
        m_request.finalize(false);
}

void PeerRequestWork::start()
{
    // Checked before connecting, so a stopped network or a draining group drops the message
    // without reporting the member.
    if (!ConnectionManager::running() || PeerGroup::draining())
        return;
    ConnectionPtr connection;
    try {
        connection = ConnectionManager::currentConnection(m_target, true, -1);
    } catch (const IException& e) {
        // Outside shutdown the exception leaves here, so a connect that throws never gets to the
        // AWOL report below.
        if (!ConnectionManager::shutDown())
            throw;
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", "PeerRequestWork", "start",
                          "Caught " << e.toString() << " while connecting. Low priority because network is shutdown.");
        return;
    } catch (...) {
        if (ConnectionManager::shutDown())
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", "PeerRequestWork", "start",
                           "Caught unknown exception while connecting. Low priority because network is shutdown.");
        else
            TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", "PeerRequestWork", "start",
                           "Caught unknown exception while trying to connect to " << m_target);
        return;
    }
    // Nobody to connect through any more: the member is not missing for that.
    if (!connection && !ConnectionManager::running())
        return;
    try {
        // A null connection and one no longer connected count alike: both report the member.
        if (connection && connection->connected())
            m_request.invoke(RequestConnectionPtr(connection), false, true);
        else
            m_group->reportAWOLPeer(m_id, m_target);
    } catch (const IException& e) {
        // Read once, so the log text and the decision to rethrow agree even if shutdown begins in
        // between.
        const bool down = ConnectionManager::shutDown();
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", "PeerRequestWork", "start",
                          "Caught " << e.toString() << " while processing request to " << m_target
                                    << (down ? ". Low priority because network is shutdown." : ". Rethowing."));
        if (!down)
            throw;
    } catch (...) {
        if (ConnectionManager::shutDown())
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", "PeerRequestWork", "start",
                           "Caught unknown exception while processing. Low priority because network is shutdown.");
        else
            TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", "PeerRequestWork", "start",
                           "Caught unknown exception while processing request to " << m_target);
    }
}

} // namespace TW
