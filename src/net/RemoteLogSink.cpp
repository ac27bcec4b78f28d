/*
 * Turns a log line into a one-way request over the current connection to the destination,
 * answering false instead of throwing when a step fails.
 */
#include "net/RemoteLogSink.h"

#include "net/ConnectionManager.h"
#include "wire/Request.h"

namespace TW {

bool RemoteLogSink::write(int, const TWString& line)
{
    // The sending's own lines would come back here.
    const AppLog::ThreadSilence silence;
    try {
        const ConnectionPtr connection = ConnectionManager::currentConnection(m_destination, true, -1);
        if (!connection)
            return false;
        Endpoint own;
        // The request leads with this program's endpoint, so a false here drops the line before
        // one is built.
        if (!ConnectionManager::withInstance(
                [&](ConnectionManager& manager) { manager.getListenerEndpoint(own, TWString()); }))
            return false;
        Request request("NetLog", "logMsg", RequestConnectionPtr(connection));
        request << own << line.std();
        request.sendOneWay();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace TW
