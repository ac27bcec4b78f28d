/*
 * Formats the exception's code in hexadecimal with its message, and reports an already told cause
 * to the log first.
 */
#include "foundation/IException.h"

#include "foundation/AppLog.h"

namespace TW {

TWString IException::toString() const
{
    if (m_told)
        AppLog::markToldCause();
    TWString s;
    s.sprintf(m_message.size() + 128, "IException: code(0x%0x), message: '%s'", static_cast<unsigned>(m_code),
              m_message.c_str());
    return s;
}

} // namespace TW
