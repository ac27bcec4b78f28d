#pragma once
// The text builder behind log messages: << appends numbers in fixed printf forms.
#include "foundation/TWString.h"

#include <cstdint>

namespace TW {

class IException;
class NameAtom;

class StringStream {
public:
    StringStream() : m_target(&m_own) {}
    // Appends to the given string, which must outlive the stream.
    explicit StringStream(TWString* target) : m_target(target ? target : &m_own) {}
    StringStream(const StringStream&) = delete;
    StringStream& operator=(const StringStream&) = delete;
    virtual ~StringStream() = default;

    const TWString& str() const { return *m_target; }
    TWString& str() { return *m_target; }

    StringStream& operator<<(const TWString& s);
    StringStream& operator<<(std::string_view s);
    StringStream& operator<<(const std::string& s) { return *this << std::string_view(s); }
    StringStream& operator<<(const char* s);
    StringStream& operator<<(char c);
    StringStream& operator<<(unsigned char c);
    StringStream& operator<<(signed char c);
    StringStream& operator<<(bool b);
    StringStream& operator<<(short v);
    StringStream& operator<<(unsigned short v);
    StringStream& operator<<(int v);
    StringStream& operator<<(unsigned int v);
    StringStream& operator<<(long v);
    StringStream& operator<<(unsigned long v);
    StringStream& operator<<(long long v);
    StringStream& operator<<(unsigned long long v);
    StringStream& operator<<(double v);
    StringStream& operator<<(float v) { return *this << static_cast<double>(v); }
    StringStream& operator<<(const void* p);
    StringStream& operator<<(const IException& e);
    StringStream& operator<<(const NameAtom& a);

    // "0x%0*llx": at least width digits, lower-case.
    StringStream& appendHex(int width, std::uint64_t value);

private:
    TWString* m_target;
    TWString m_own;
};

// "0x%0*llx" with the given width as a string.
TWString hexText(std::uint64_t value, int width = 1);

} // namespace TW
