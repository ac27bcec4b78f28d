#pragma once
// Error codes of the network area (code >> 10 == 3).
namespace TW::NetError {
constexpr int MalformedMessage = 3072;
// Shares its code with the malformed message.
constexpr int SecondConnectionManager = 3072;
constexpr int UnsupportedListener = 3073;
constexpr int UnknownInterface = 3074;
constexpr int UnknownCommand = 3075;
constexpr int TypeMismatch = 3076;
constexpr int NoResponse = 3078;
// A socket error without a code of its own, or a failed or missing connection.
constexpr int SocketError = 3079;
constexpr int TimedOut = 3106;
constexpr int NoProxy = 3111;
constexpr int NotSecure = 3113;
constexpr int KeyNegotiation = 3115;
// Outside the area: a caller refused by its address.
constexpr int NotAuthorized = 4;
} // namespace TW::NetError
