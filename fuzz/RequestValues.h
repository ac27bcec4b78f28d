#pragma once
// Reads a request's values one by one to its end, as a servant would; a value that
// does not read ends it.
#include "wire/Request.h"
#include "wire/RequestText.h"

namespace TWFuzz {

inline void readAllValues(TW::Request& r)
{
    try {
        while (r.peekType() != TW::Request::TagEnd && r.remaining() > 0)
            TW::briefValue(r);
    } catch (const TW::IException&) {
    }
}

} // namespace TWFuzz
