/*
 * Enciphers requests under a session key kept by the connection, and provides the RSA, base64 and
 * URL-escape helpers around it. A secure request enters through the sender that installSenders
 * registers and goes to secureSend, which negotiates a key if the connection has none, wraps the
 * message with encipher and sends it. Negotiation needs the server's public key, which must have
 * been set from configuration or by a setter; it is process-wide state under its own lock. A stage
 * number follows each send and decides whether a failure may be retried.
 */
#include "net/NetSecurity.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/ByteOrder.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/Mutex.h"
#include "net/NetProxy.h"
#include "platform/NeverDestroyed.h"
#include "wire/NetError.h"
#include "wire/Request.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace TW {

namespace {

// The string holds base64 text or DER bytes, and the flag says which. The two must change together
// under the lock.
struct PublicKeyState {
    Mutex lock;
    std::string der;
    bool base64 = false;
};

PublicKeyState& publicKeyState()
{
    static NeverDestroyed<PublicKeyState> state;
    return *state;
}

// Gives key and cipher failures one error code, CryptoFailure, which
// OverlappedRequest::messageComplete tests to decide on answering in plain.
[[noreturn]] void throwCryptoFailure(const char* className, const char* method, const std::string& text)
{
    TW_LOG(LogLevel::Warning, "Net", className, method, "Caught " << text);
    throw IException(NetSecurity::CryptoFailure, TWString(text));
}

struct UrlEscape {
    char character;
    const char* escape;
};

// The characters that URLs reserve, with their escapes.
constexpr std::array<UrlEscape, 27> kUrlEscapes{{
    {'+', "%2B"}, {'/', "%2F"}, {'=', "%3D"}, {' ', "%20"}, {'!', "%21"}, {'"', "%22"},  {'#', "%23"},
    {'<', "%3C"}, {'?', "%3F"}, {'$', "%24"}, {'%', "%25"}, {'&', "%26"}, {'\'', "%27"}, {',', "%2C"},
    {':', "%3A"}, {';', "%3B"}, {'>', "%3E"}, {'}', "%7D"}, {'@', "%40"}, {'[', "%5B"},  {'\\', "%5C"},
    {']', "%5D"}, {'^', "%5E"}, {'`', "%60"}, {'{', "%7B"}, {'|', "%7C"}, {'~', "%7E"},
}};

// Null means that the character is copied as it stands. With base64Only the table is consulted for
// three characters alone, so '&' gives null there and "%26" otherwise.
const char* escapeOf(char c, bool base64Only)
{
    if (base64Only && c != '+' && c != '/' && c != '=')
        return nullptr;
    for (const UrlEscape& e : kUrlEscapes)
        if (e.character == c)
            return e.escape;
    return nullptr;
}

// Every escape (its lower-case form too where it has a letter) in ascending byte order.
const std::vector<std::pair<std::string, char>>& unescapeOrder()
{
    // Built once, on first use. Of the 27 escapes 17 contain a letter and are entered twice, which
    // makes 44 entries.
    static const NeverDestroyed<std::vector<std::pair<std::string, char>>> order([] {
        std::vector<std::pair<std::string, char>> all;
        for (const UrlEscape& e : kUrlEscapes) {
            std::string upper = e.escape;
            std::string lower = upper;
            // Lowered by hand for ASCII, so the result does not depend on the locale.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            all.emplace_back(upper, e.character);
            // "%2B" also gets "%2b", while "%20" has no letter and would only be entered twice.
            if (lower != upper)
                all.emplace_back(lower, e.character);
        }
        std::sort(all.begin(), all.end());
        return all;
    }());
    return *order;
}

// Restores the connection's may-connect flag when the scope ends.
class MayConnectRestore {
public:
    // The old value is read in the initialiser list, before the body switches the flag off;
    // reading it later would save false.
    explicit MayConnectRestore(Connection& connection) : m_connection(connection), m_saved(connection.mayConnect())
    {
        m_connection.setMayConnect(false);
    }
    ~MayConnectRestore() { restore(); }
    MayConnectRestore(const MayConnectRestore&) = delete;
    MayConnectRestore& operator=(const MayConnectRestore&) = delete;
    // Works once: after an explicit call the destructor does nothing, so a value set in between is
    // not overwritten.
    void restore()
    {
        if (!m_restored)
            m_connection.setMayConnect(m_saved);
        m_restored = true;
    }

private:
    Connection& m_connection;
    bool m_saved;
    bool m_restored = false;
};

// The stage is the caller's variable, so it still tells how far the send came after an exception
// has unwound this function. The flag is restored by then too, before secureSend tries to
// reconnect.
void sendEnciphered(Request& request, Connection& connection, int& stage)
{
    stage = 2;
    MayConnectRestore mayConnect(connection);
    stage = 3;
    std::vector<std::uint8_t> outer = NetSecurity::encipher(request, connection);
    // Set right before the send, because 5 is the one stage that secureSend retries. From 6 on the
    // message has gone, and a retry would send it twice.
    stage = 5;
    connection.sendBuffer(outer);
    stage = 6;
    mayConnect.restore();
}

} // namespace

// Leaves the request itself unchanged, so a retry can encipher the same plain message again under
// a new key.
std::vector<std::uint8_t> NetSecurity::encipher(const Request& request, Connection& connection)
{
    // The header's room comes first and the cipher text goes in behind it.
    std::vector<std::uint8_t> outer(Request::HeaderSize, 0);
    request.fillMagic(outer.data(), true);
    connection.secureAlgorithm().encrypt(request.data(), request.size(), outer);
    // The limit applies to header and cipher text together, so a plain message just under it can
    // still be refused here.
    if (outer.size() > Request::MaxMessageSize)
        throw IException(NetError::MalformedMessage, "Maximum message size exceeded!!!");
    // In the order the outer header announces (this machine's, unless the request was built in the other).
    const std::uint32_t total =
        ByteOrder::convert(static_cast<std::uint32_t>(outer.size()), request.messageByteOrder());
    // Bytes 4 to 7 carry the total length, header included, and can be filled only now that the
    // cipher's size is known: 16 bytes of header and 48 of cipher text give 64.
    std::memcpy(outer.data() + 4, &total, sizeof total);
    return outer;
}

void NetSecurity::readSettings(AConfigFile& config, const TWString& section)
{
    // As with the other settings, an absent key keeps what was read before.
    const TWString text = config.getValue(section, "ServerPublicKey", "").toString();
    if (!text.empty())
        setPublicKeyText(text);
}

// The text is stored undecoded, so a malformed key is not reported here but by the first publicKey
// call.
void NetSecurity::setPublicKeyText(const TWString& base64)
{
    PublicKeyState& s = publicKeyState();
    MutexLock lock(s.lock);
    s.der = base64;
    s.base64 = true;
}

void NetSecurity::setPublicKey(const std::string& der)
{
    PublicKeyState& s = publicKeyState();
    MutexLock lock(s.lock);
    s.der = der;
    s.base64 = false;
}

// Decodes a base64 key on first use and keeps the DER form, so later calls only copy it.
std::string NetSecurity::publicKey()
{
    PublicKeyState& s = publicKeyState();
    MutexLock lock(s.lock);
    if (s.base64) {
        std::string der;
        // Decoded into a local: on failure the stored text and flag stay, and each later call
        // fails the same way until another key is set.
        if (!base64Decode(der, s.der))
            throwCryptoFailure("NetSecurity", "publicKey", "ServerPublicKey is not base64");
        s.der = std::move(der);
        s.base64 = false;
    }
    // Also catches a text of blanks alone, which decodes without error to nothing.
    if (s.der.empty())
        throwCryptoFailure("NetSecurity", "publicKey", "No ServerPublicKey configured");
    // Returned by value, so the caller works with its own copy after the lock is released.
    return s.der;
}

// The cipher text is added to the output only after encryption succeeded, so a failure leaves the
// output as it was.
void NetSecurity::RSAEncrypt(std::string& out, std::string_view plaintext, const std::string& publicKeyDer)
{
    try {
        CryptoPP::RSA::PublicKey key;
        CryptoPP::StringSource source(publicKeyDer, true);
        key.Load(source);
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(key);
        // OAEP with SHA-1 takes 42 bytes of the block: a 2048-bit key has 256, so at most 214
        // bytes of text fit. The exception is caught below and leaves as CryptoFailure.
        if (plaintext.size() > encryptor.FixedMaxPlaintextLength())
            throw CryptoPP::InvalidArgument("RSAEncrypt: the text is too long for the key (" +
                                            std::to_string(plaintext.size()) + " bytes, at most " +
                                            std::to_string(encryptor.FixedMaxPlaintextLength()) + ")");
        // OAEP mixes in fresh random bytes, so the same text gives a different cipher text each
        // time.
        CryptoPP::AutoSeededRandomPool random;
        std::string cipher(encryptor.FixedCiphertextLength(), '\0');
        encryptor.Encrypt(random, reinterpret_cast<const CryptoPP::byte*>(plaintext.data()), plaintext.size(),
                          reinterpret_cast<CryptoPP::byte*>(cipher.data()));
        out += cipher;
    } catch (const CryptoPP::Exception& e) {
        throwCryptoFailure("NetSecurity", "RSAEncrypt", e.what());
    }
}

// The new key stays local until the server has answered. A refusal or an exception destroys it and
// leaves the connection without it.
bool NetSecurity::negotiate(const ConnectionPtr& connection)
{
    auto algorithm = std::make_unique<DefaultSecureAlgorithm>();
    Request request("NetSecurity", "negotiate", RequestConnectionPtr(connection));
    request.setTimeout(10);
    std::string wrapped;
    // Comes before the invoke, so a missing or unreadable server key fails with nothing sent.
    RSAEncrypt(wrapped, algorithm->key(), publicKey());
    request << Version << Blob(wrapped.begin(), wrapped.end());
    request.invoke(true, true);
    char accepted = 0;
    request >> accepted;
    if (accepted == 0)
        return false;
    // Installed only after acceptance; earlier, messages could be enciphered under a key that the
    // server does not hold.
    connection->setSecureAlgorithm(std::move(algorithm));
    return true;
}

// The inner handler decides on a retry, the outer ones log the stage and pass the error on. Stage
// 0 covers the negotiation and 1 means that a key is in place.
void NetSecurity::secureSend(Request& request, const ConnectionPtr& connection, int retries)
{
    int stage = 0;
    try {
        if (!connection->hasSecureAlgorithm()) {
            if (connection->serverSide())
                throw IException(NetError::NotSecure, "not a secure connection");
            if (!negotiate(connection)) {
                const Endpoint& remote = connection->remoteEndpoint();
                // A peer refuses keys at will, and peers' messages make us ask them.
                TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "secureSend",
                               "Key negotiation failure with " << request.interfaceName()
                                                               << "::" << request.commandName() << " at "
                                                               << remote.host() << ":" << remote.port());
                throw IException(NetError::KeyNegotiation, "Key negotiation failure");
            }
        }
        stage = 1;
        try {
            sendEnciphered(request, *connection, stage);
        } catch (const IException& e) {
            // The tests run left to right, so reconnect is tried only for a failed send with
            // retries left. The recursive call starts at the key check again, and its own errors
            // leave through the outer handlers here.
            if (stage == 5 && retries > 0 && connection->reconnect()) {
                secureSend(request, connection, retries - 1);
                return;
            }
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "Net", "Request", "secureSend", "Caught " << e.toString());
            throw;
        }
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(stage, LogLevel::Debug, "Net", "Request", "secureSend",
                          "stage = " << stage << ", caught " << e.toString());
        throw;
    } catch (const std::exception& e) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "secureSend",
                       "stage = " << stage << ", caught std::exception " << e.what());
        throw;
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Debug, "Net", "Request", "secureSend",
                       "stage = " << stage << ", caught exception unknown");
        // Something thrown that is neither of the types above becomes an IException, so callers do
        // not meet foreign types.
        throw IException(ErrorCode::General, "unknown: secureSend(conn,retry)");
    }
}

// The once flag makes repeated calls harmless: the senders are registered a single time.
void NetSecurity::installSenders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Request::setSecureSender([](Request& request) {
            // The share is null when the request has no connection or one of another type; neither
            // can hold a session key.
            const ConnectionPtr connection = dynamicShare<Connection>(request.connection());
            if (!connection)
                throw IException(NetError::NotSecure, "not a secure connection");
            // One retry, so a request is sent at most twice.
            secureSend(request, connection, 1);
        });
        Request::setTunnelSender([](Request& request) { NetProxy::sendThroughProxy(request); });
    });
}

// Appends to the output. The encoder owns the sink made here and deletes it. 256 bytes become 344
// characters in five lines, 349 with the line feeds.
void NetSecurity::base64Encode(std::string& out, const void* bytes, std::size_t length)
{
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out), true, 72);
    encoder.Put(static_cast<const CryptoPP::byte*>(bytes), length);
    // Flushes the last incomplete group and the closing line feed; without it the end of the text
    // would be missing.
    encoder.MessageEnd();
}

bool NetSecurity::base64Decode(std::string& out, std::string_view text)
{
    // Checked beforehand because the decoder silently skips characters it does not know. On false
    // nothing has been added to the output.
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=';
        if (!alphabet && c != '\n' && c != '\r' && c != ' ' && c != '\t')
            return false;
    }
    CryptoPP::Base64Decoder decoder(new CryptoPP::StringSink(out));
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    decoder.MessageEnd();
    return true;
}

// Replaces the output, unlike the base64 functions, which append. The text must not be a view of
// the output, since that is cleared first. "a+b" becomes "a%2Bb".
void NetSecurity::urlEscape(std::string& out, std::string_view text, bool base64Only)
{
    out.clear();
    out.reserve(text.size());
    for (const char c : text) {
        if (const char* escape = escapeOf(c, base64Only))
            out += escape;
        else
            out += c;
    }
}

// Goes through the whole text once for each known escape. Escapes outside the table stay as they
// are: "%41" is not turned into "A".
void NetSecurity::urlUnescape(std::string& out, std::string_view text)
{
    out.assign(text);
    for (const auto& [escape, character] : unescapeOrder()) {
        std::size_t at = 0;
        while ((at = out.find(escape, at)) != std::string::npos)
            out.replace(at, escape.size(), 1, character);
    }
}

// Text too long for the server key throws CryptoFailure, as in RSAEncrypt. The intermediate
// results are locals because the helpers append, and the output is replaced only once everything
// that reports CryptoFailure is done.
void NetSecurity::encryptText(std::string& out, std::string_view text, bool urlSafe)
{
    std::string cipher;
    RSAEncrypt(cipher, text, publicKey());
    std::string encoded;
    base64Encode(encoded, cipher.data(), cipher.size());
    if (urlSafe)
        urlEscape(out, encoded, true);
    else
        out = std::move(encoded);
}

} // namespace TW
