#pragma once
// Error codes of the network area (code >> 10 == 3).
namespace TW::NetError {
constexpr int MalformedMessage = 3072;
// Shares its code with the malformed message.
constexpr int SecondConnectionManager = 3072;
constexpr int TypeMismatch = 3076;
constexpr int NoResponse = 3078;
// A socket error without a code of its own, or a failed or missing connection.
constexpr int SocketError = 3079;
constexpr int TimedOut = 3106;
constexpr int NoProxy = 3111;
constexpr int NotSecure = 3113;
constexpr int KeyNegotiation = 3115;
} // namespace TW::NetError
