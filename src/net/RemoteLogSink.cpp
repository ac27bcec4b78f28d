#include "net/RemoteLogSink.h"

#include "net/ConnectionManager.h"
#include "wire/Request.h"

namespace TW {

bool RemoteLogSink::write(int, const TWString& line)
{
    // The sending's own lines would come back here.
    const AppLog::ThreadSilence silence;
    try {
        ConnectionManager* manager = ConnectionManager::instance();
        if (!manager || ConnectionManager::shutDown())
            return false;
        const ConnectionPtr connection = manager->getConnection(m_destination, true, -1);
        if (!connection)
            return false;
        Endpoint own;
        manager->getListenerEndpoint(own, TWString());
        Request request("NetLog", "logMsg", RequestConnectionPtr(connection));
        request << own << line.std();
        request.sendOneWay();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace TW
