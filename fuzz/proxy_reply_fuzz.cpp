// Arbitrary bytes as a "makeProxy" reply of the listen-proxy service: a reply that is
// no message, or whose values are not a bool and an endpoint, must end in an
// IException.
#include "foundation/IException.h"
#include "services/IProxy.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        Request reply;
        reply.setFromBuffer(data, size);
        Endpoint endpoint;
        IProxy::readProxyReply(reply, endpoint);
    } catch (const IException&) {
    }
    return 0;
}
