#pragma once
// The network layer's process-wide services: the one table through which every
// socket error number becomes the text and code of an IException, and the client
// of the name server.
#include "foundation/IException.h"
#include "foundation/TWString.h"
#include "wire/Endpoint.h"
#include "wire/NetError.h"

#include <cstdint>
#include <memory>

namespace TW {

class NameService;

class NetApp {
public:
    // The text and IException code of a Winsock error number; false (and nothing
    // set) for 0. A number outside the table is "Unknown socket error", 3079.
    static bool socketErrorText(int error, TWString& text, int& code);

    // Made on first use for the name server set last ("localhost", 12500 at first).
    static std::shared_ptr<NameService> getNameService();
    // Replaces the client; the connection manager forgets where services were found.
    static void setNameService(std::shared_ptr<NameService> client);
    // Drops the client; the next use makes one for this server.
    static void setNameServer(const TWString& host, std::uint16_t port);
    static void getNameServerEndpoint(Endpoint& out);
};

// Turns a socket error into the exception in place: 0 takes the fallback error;
// when both are 0 the answer is false and the exception stays as it was. Else the
// message is the prefix, then "Connection: errno (N): " and the table's text, and
// the code the table's. Callers start from IException(1, "IException thrown.").
bool fillSocketException(int error, IException& exception, int fallbackError = 0, const TWString& prefix = TWString());

} // namespace TW
