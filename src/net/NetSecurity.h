#pragma once
// Secure requests and the text encoders that go with them. The first secure request
// on a connection negotiates a session key: a fresh key, RSA-OAEP enciphered under the
// server's public key, sent as "NetSecurity"/"negotiate". From then on each secure
// message on the connection is the plain message enciphered whole behind a 16-byte
// outer header of kind 'X'. The server key is a deployment setting: [AppConfig]
// ServerPublicKey, the DER SubjectPublicKeyInfo in base64.
#include "foundation/TWString.h"
#include "net/Connection.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace TW {

class AConfigFile;
class Request;

class NetSecurity {
public:
    // The version the negotiation announces (sent as a char).
    static constexpr char Version = 2;
    static constexpr int CryptoFailure = 7170;

    // Reads ServerPublicKey from the section (checked when first used; absent: unchanged).
    static void readSettings(AConfigFile& config, const TWString& section);
    // The key as base64 text of its DER form, or the DER bytes themselves.
    static void setPublicKeyText(const TWString& base64);
    static void setPublicKey(const std::string& der);
    // The server key's DER bytes; missing or unreadable: 7170.
    static std::string publicKey();

    // Appends the RSA-OAEP (SHA-1, MGF1-SHA-1, empty label) cipher text of the
    // plaintext under the DER public key; library failures (a key that does not
    // read, a plaintext too long for it) are 7170.
    static void RSAEncrypt(std::string& out, std::string_view plaintext, const std::string& publicKeyDer);

    // Hands a new session key to the server; true when it accepted it (the connection
    // then holds it). Errors of the call pass to the caller.
    static bool negotiate(const ConnectionPtr& connection);
    // Sends the finalised request enciphered, negotiating first when the connection
    // has no key; a failed send reconnects (and so negotiates again) while retries
    // remain. A server-side connection never negotiates: without a key it is 3113.
    static void secureSend(Request& request, const ConnectionPtr& connection, int retries);
    // The finalised request as a secure message under the connection's key (3113 without one).
    static std::vector<std::uint8_t> encipher(const Request& request, Connection& connection);
    // Puts the secure sender (and the tunnel's) in place for every request; once.
    static void installSenders();

    // Base64, standard alphabet, a line feed after every 72 characters and at the end.
    static void base64Encode(std::string& out, const void* bytes, std::size_t length);
    // Reads base64 (line breaks and blanks skipped); false when other characters occur.
    static bool base64Decode(std::string& out, std::string_view text);
    // Percent escapes of the characters URLs reserve; with base64Only just '+', '/', '='.
    static void urlEscape(std::string& out, std::string_view text, bool base64Only);
    static void urlUnescape(std::string& out, std::string_view text);
    // The text RSA-enciphered under the server key, in base64; URL-safe escapes
    // '+', '/' and '=' as well.
    static void encryptText(std::string& out, std::string_view text, bool urlSafe);
};

} // namespace TW
