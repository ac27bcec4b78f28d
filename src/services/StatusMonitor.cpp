/*
 * Declines requests without reading them and returns a status built anew on each call.
 */
#include "services/StatusMonitor.h"

namespace TW {

StatusMonitor_i::StatusMonitor_i(IRuntimeApp* app) : Interface("StatusMonitor"), m_app(app) {}

bool StatusMonitor_i::handleRequest(Request*)
{
    return false;
}

Blob StatusMonitor_i::getStatus() const
{
    return Blob{1};
}

} // namespace TW
