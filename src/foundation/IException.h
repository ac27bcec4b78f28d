#pragma once
// The program's one exception: a code and a message, thrown by value.
#include "foundation/TWString.h"

namespace TW {

class IException {
public:
    IException(int code, const TWString& message) : m_code(code), m_message(message) {}
    IException(int code, const char* message) : m_code(code), m_message(message) {}
    // An exception whose code a peer gave (one read from a request or a reply): a log
    // line about it is of one kind whatever the code (foundation/LimitedLog.h).
    static IException fromPeer(int code, const TWString& message)
    {
        IException e(code, message);
        e.m_fromPeer = true;
        return e;
    }

    int code() const { return m_code; }
    bool fromPeer() const { return m_fromPeer; }
    // The person at the terminal was told its cause once, in their words (the server that
    // cannot be reached): a log line that formats it is a detail line (AppLog.h).
    bool toldToLearner() const { return m_told; }
    IException& markToldToLearner()
    {
        m_told = true;
        return *this;
    }
    // The area is the code's upper bits (code >> 10).
    int area() const { return m_code >> 10; }
    const TWString& message() const { return m_message; }
    // "IException: code(0x%0x), message: '%s'"
    TWString toString() const;

private:
    int m_code;
    TWString m_message;
    bool m_fromPeer = false;
    bool m_told = false;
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
