#pragma once
// Reads a request's values one by one to its end, as a servant would; a value that
// does not read ends it.
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <cstdint>
#include <span>

namespace TWFuzz {

inline void readAllValues(TW::Request& r)
{
    try {
        while (r.peekType() != TW::Request::TagEnd && r.remaining() > 0)
            TW::briefValue(r);
    } catch (const TW::IException&) {
    }
}

// A request of SERVICE and COMMAND carrying the fuzz bytes as its encoded values,
// read back from its written frame as a servant receives it; false when the
// frame does not read back.
inline bool receiveWritten(TW::Request& received, const char* service, const char* command,
                           std::span<const std::uint8_t> bytes, bool replyExpected = true)
{
    TW::Request written(service, command);
    written.appendEncoded(bytes);
    written.finalize(replyExpected);
    try {
        received.setFromBuffer(written.data(), written.size());
    } catch (const TW::IException&) {
        return false;
    }
    return true;
}

} // namespace TWFuzz
