// Arbitrary bytes as a "retrieveHeaders" reply of the e-mail service, read into an
// inbox that already holds a message: bad input must end in an IException with the
// inbox as it was, never a crash or a count sized before it is checked.
#include "foundation/IException.h"
#include "services/NamedServiceClient.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const EmailMessagePtr held = makeCounted<EmailMessage>();
    held->setSubject("held");
    EmailBox inbox = {held};
    std::int32_t count = -1;
    try {
        Request reply;
        reply.setFromBuffer(data, size);
        NamedServiceClient::readHeadersReply(reply, count, inbox);
    } catch (const IException&) {
        if (inbox.size() != 1 || count != -1)
            std::abort();
    }
    if (inbox.empty() || inbox[0] != held || held->subject() != "held")
        std::abort();
    return 0;
}
