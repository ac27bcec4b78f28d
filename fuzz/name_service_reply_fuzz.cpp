// Arbitrary bytes as replies of the name server. The first byte chooses: bit 0
// clear, a "GetServerList" reply (bit 1 set: the further names are read too); bit 0
// set, a "LocateServer" reply. A reply that is no message, or whose values are not
// of the expected kinds, must end in an IException.
#include "net/NameService.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    try {
        Request reply;
        reply.setFromBuffer(data + 1, size - 1);
        if ((choice & 1) == 0) {
            std::vector<Endpoint> endpoints;
            std::set<TWString> names;
            NameService::readServerList(reply, endpoints, (choice & 2) != 0 ? &names : nullptr);
        } else {
            TWString host;
            std::uint16_t port = 0;
            NameService::readLocation(reply, host, port);
        }
    } catch (const IException&) {
    }
    return 0;
}
