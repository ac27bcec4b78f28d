/*
 * Appends values as text to the end of one string, the stream's own or one the caller passed in.
 * The operators write through m_target and return the stream, so a chain runs left to right.
 * Numbers pass through formatString with a size limit, and text over that limit throws instead of
 * being cut.
 */
#include "foundation/StringStream.h"

#include "foundation/IException.h"
#include "foundation/NameAtom.h"

namespace TW {

StringStream& StringStream::operator<<(const TWString& s)
{
    m_target->append(s);
    return *this;
}

StringStream& StringStream::operator<<(std::string_view s)
{
    m_target->append(s);
    return *this;
}

StringStream& StringStream::operator<<(const char* s)
{
    // A null pointer adds nothing, and the chain goes on.
    if (s)
        m_target->append(s);
    return *this;
}

StringStream& StringStream::operator<<(char c)
{
    m_target->push_back(c);
    return *this;
}

// Taken as a character, not a number: 65 appends "A".
StringStream& StringStream::operator<<(unsigned char c)
{
    m_target->push_back(static_cast<char>(c));
    return *this;
}

StringStream& StringStream::operator<<(signed char c)
{
    m_target->push_back(static_cast<char>(c));
    return *this;
}

StringStream& StringStream::operator<<(bool b)
{
    m_target->append(b ? "true" : "false");
    return *this;
}

// The limit counts the terminator, so 16 leaves 15 characters; the longest 32-bit int,
// "-2147483648", takes 11. The format must match the type exactly, since the value travels as a
// variable argument.
#define TW_STREAM_NUMBER(type, limit, format)                                                                          \
    StringStream& StringStream::operator<<(type v)                                                                     \
    {                                                                                                                  \
        m_target->append(formatString(limit, format, v));                                                              \
        return *this;                                                                                                  \
    }

TW_STREAM_NUMBER(short, 16, "%hd")
TW_STREAM_NUMBER(unsigned short, 16, "%hu")
TW_STREAM_NUMBER(int, 16, "%d")
TW_STREAM_NUMBER(unsigned int, 16, "%u")
TW_STREAM_NUMBER(long, 32, "%ld")
TW_STREAM_NUMBER(unsigned long, 32, "%lu")
TW_STREAM_NUMBER(long long, 64, "%lld")
TW_STREAM_NUMBER(unsigned long long, 64, "%llu")
TW_STREAM_NUMBER(double, 128, "%g")
TW_STREAM_NUMBER(const void*, 64, "%p")

#undef TW_STREAM_NUMBER

StringStream& StringStream::operator<<(const IException& e)
{
    m_target->append(e.toString());
    return *this;
}

StringStream& StringStream::operator<<(const NameAtom& a)
{
    m_target->append(a.text());
    return *this;
}

StringStream& StringStream::appendHex(int width, std::uint64_t value)
{
    // The width counts digits without the prefix: width 4 and value 255 give "0x00ff". The cast
    // makes the argument match %llx where uint64_t is unsigned long.
    m_target->append(formatString(64, "0x%0*llx", width, static_cast<unsigned long long>(value)));
    return *this;
}

TWString hexText(std::uint64_t value, int width)
{
    return formatString(64, "0x%0*llx", width, static_cast<unsigned long long>(value));
}

} // namespace TW
