// Arbitrary bytes as the deciphered body of an event-log record file (the user, the
// record, the session id), read as the forwarder reads it. A record that reads is
// written again and its events turned to text. Bad input must end in an IException,
// never a crash, a hang or an allocation the bytes do not justify.
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "supervisor/SuperLog.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace TW;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        NumberedName login;
        ISuperLogRecord record;
        TWString sessionId;
        SuperLog::readRecordBody(body, login, record, sessionId);
        MemStorage again(true);
        again << record;
        for (const auto& event : record.m_events)
            if (event)
                event->toString();
    } catch (const IException&) {
    }
    return 0;
}
