#pragma once
// The program's one exception: a code and a message, thrown by value.
#include "foundation/TWString.h"

namespace TW {

class IException {
public:
    IException(int code, const TWString& message) : m_code(code), m_message(message) {}
    IException(int code, const char* message) : m_code(code), m_message(message) {}

    int code() const { return m_code; }
    // The area is the code's upper bits (code >> 10).
    int area() const { return m_code >> 10; }
    const TWString& message() const { return m_message; }
    // "IException: code(0x%0x), message: '%s'"
    TWString toString() const;

private:
    int m_code;
    TWString m_message;
};

// Codes shared by several areas.
namespace ErrorCode {
constexpr int General = 1;
constexpr int CheckFailed = 3;
constexpr int ConversionNotSupported = 0x1C00;
constexpr int NotImplemented = 0x1C01;
constexpr int LibraryFailure = 0x1C02;
} // namespace ErrorCode

} // namespace TW
