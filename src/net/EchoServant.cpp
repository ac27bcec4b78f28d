#include "net/EchoServant.h"

#include "foundation/IException.h"
#include "foundation/Thread.h"
#include "wire/Request.h"

#include <algorithm>
#include <vector>

namespace TW {

namespace {

// The values behind the read position, up to the end marker, as they were encoded.
void echoRemainingValues(Request& r)
{
    const std::size_t end = r.size() >= 4 ? r.size() - 4 : r.size();
    const std::size_t from = std::min(r.position(), end);
    const std::vector<std::uint8_t> values(r.data() + from, r.data() + end);
    r.resetBuffer(r.messageByteOrder());
    r.appendEncoded(values);
}

} // namespace

bool EchoServant::handleRequest(Request* request)
{
    Request& r = *request;
    const TWString& command = r.commandName();
    if (command == "echo") {
        echoRemainingValues(r);
        return true;
    }
    if (command == "fail") {
        std::int32_t code = 0;
        std::string text;
        r >> code >> text;
        // The caller's own code: no kind of ours.
        throw IException::fromPeer(code, text);
    }
    if (command == "sleep") {
        std::int32_t milliseconds = 0;
        r >> milliseconds;
        sleepMilliseconds(static_cast<std::uint64_t>(std::clamp(milliseconds, 0, 60000)));
        echoRemainingValues(r);
        return true;
    }
    return false;
}

} // namespace TW
