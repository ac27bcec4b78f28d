/*
 * Supplies the defaults a servant inherits for dispatch, priority and one-way commands.
 */
#include "net/Interface.h"

#include "wire/Request.h"

namespace TW {

bool Interface::dispatch(Request* request, ThrottleRecord*)
{
    return handleRequest(request);
}

bool Interface::isOneWay(Request* request)
{
    // A null request is not one-way, even under OneWayAll.
    if (m_oneWayMode == OneWayNone || !request)
        return false;
    if (m_oneWayMode == OneWayAll)
        return true;
    return m_oneWay.count(request->commandName()) != 0;
}

std::int32_t Interface::getPriority(Request*)
{
    return 0;
}

} // namespace TW
