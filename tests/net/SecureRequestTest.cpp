// Secure requests: the session cipher, the text encoders and the negotiation and
// enciphered exchange against servant.py with a key of its own (its cipher and its
// RSA are python's, written apart from ours).
#include "NetTestSupport.h"
#include "SecureTestSupport.h"
#include "foundation/IException.h"
#include "foundation/XStorage.h"
#include "net/Connection.h"
#include "net/NetSecurity.h"
#include "support/PythonPeer.h"
#include "support/Seed.h"
#include "support/TestLog.h"
#include "wire/Request.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace TW;
using namespace TWTest;

namespace {

// Holds our cipher and encoders against other implementations: Crypto++'s own decryptors, the
// base64 tool, openssl and the Python servant. The cipher and encoder tests compare bytes
// directly. The exchange tests send real requests through a connection, then read the servant's
// log, where one line per message shows whether a negotiation took place. The server's public key
// is process-wide state in NetSecurity, so each test that needs one sets it before encrypting and
// clears it afterwards.
std::string sealed(DefaultSecureAlgorithm& cipher, const std::string& text)
{
    std::vector<std::uint8_t> out;
    const std::size_t n = cipher.encrypt(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
    EXPECT_EQ(n, out.size());
    return std::string(out.begin(), out.end());
}

// The result of decrypt is not looked at, so a failure reaches the caller only as an exception;
// AnotherKeyFailsWith7170 relies on that.
std::string opened(DefaultSecureAlgorithm& cipher, const std::string& bytes)
{
    std::vector<std::uint8_t> out;
    cipher.decrypt(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    return std::string(out.begin(), out.end());
}

// Runs a Crypto++ decryptor over the bytes; false when it throws.
bool opensWith(CryptoPP::BufferedTransformation* decryptor, const std::string& bytes, std::string& out)
{
    // Takes over the decryptor that callers pass as a bare new, so it is freed on the throwing
    // path too.
    std::unique_ptr<CryptoPP::BufferedTransformation> owner(decryptor);
    try {
        owner->Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
        // The filters hold back the last block until the message ends. Without this call the text
        // would lack its tail, and damage found there would go unnoticed.
        owner->MessageEnd();
        // No sink was attached, so the plain text waits inside the decryptor, and its length is
        // known only now.
        out.resize(static_cast<std::size_t>(owner->MaxRetrievable()));
        owner->Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
        // True says only that nothing was thrown; callers compare the text as well.
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

// The public key in use for the scope.
struct ServerKey {
    explicit ServerKey(const std::string& der) { NetSecurity::setPublicKey(der); }
    // Puts back an empty key, not the one that was set before, so two of these must not be nested.
    ~ServerKey() { NetSecurity::setPublicKey(std::string()); }
    // The destructor of a copy would clear the key while the first object still needs it.
    ServerKey(const ServerKey&) = delete;
    ServerKey& operator=(const ServerKey&) = delete;
};

// A failed negotiation or an unreadable reply leaves here as an exception, which the refusal tests
// catch with thrownBy around this call.
std::string echoed(const ConnectionPtr& connection, const std::string& text)
{
    std::unique_ptr<Request> r(connection->createRequest("Echo", "echo"));
    r->setSecure(true);
    *r << text;
    r->invoke(true, true);
    std::string back;
    *r >> back;
    return back;
}

} // namespace

TEST(SessionCipher, KeysAreFreshAndDistinct)
{
    std::set<std::string> keys;
    for (int i = 0; i < 1000; ++i) {
        DefaultSecureAlgorithm cipher;
        ASSERT_EQ(cipher.key().size(), DefaultSecureAlgorithm::KeySize);
        keys.insert(cipher.key());
    }
    // A set keeps equal keys once, so a single repeat among the 1000 ciphers would make it
    // smaller.
    EXPECT_EQ(keys.size(), 1000u);
}

TEST(SessionCipher, RoundTripInTheLegacyFormat)
{
    DefaultSecureAlgorithm cipher;
    // 7, 8 and 9 lie around the 8-byte block of the legacy cipher, where padding changes the
    // number of blocks; 0 is a message of padding alone and 4096 one of many blocks.
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 4096u}) {
        SCOPED_TRACE(size);
        const std::string plain = randomBytes(size, static_cast<unsigned>(size));
        const std::string secret = sealed(cipher, plain);
        // An empty text is found at position 0 of any string, and a few bytes can turn up in
        // cipher text by chance, so the search means something only for longer texts.
        if (size >= 8) {
            EXPECT_EQ(secret.find(plain), std::string::npos);
        }
        // One cipher object seals and opens all six sizes, so a call must leave nothing behind
        // that disturbs the next.
        EXPECT_EQ(opened(cipher, secret), plain);
        // The legacy pass-phrase format of the peers: its decryptor opens it, the AES one does not.
        const auto* key = reinterpret_cast<const CryptoPP::byte*>(cipher.key().data());
        std::string legacy;
        EXPECT_TRUE(opensWith(new CryptoPP::LegacyDecryptor(key, cipher.key().size()), secret, legacy));
        EXPECT_EQ(legacy, plain);
        std::string aes;
        // The secret of an empty text still carries a salt and a key check, so the AES decryptor
        // has something to fail on at size 0 too.
        EXPECT_FALSE(opensWith(new CryptoPP::DefaultDecryptor(key, cipher.key().size()), secret, aes));
    }
}

TEST(SessionCipher, AnotherKeyFailsWith7170)
{
    DefaultSecureAlgorithm mine;
    DefaultSecureAlgorithm other;
    const std::string secret = sealed(mine, "the login of somebody");
    LogCapture log("Net");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // All four go to the cipher that did not seal them. The second also ends inside a block, and
    // the third has 5 bytes where the salt alone takes 8.
    const Case cases[] = {{"another key", secret},
                          {"cut short", secret.substr(0, secret.size() - 3)},
                          {"too short for the key check", secret.substr(0, 5)},
                          {"empty", std::string()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IException e = thrownBy([&] { opened(other, c.bytes); });
        EXPECT_EQ(e.code(), NetSecurity::CryptoFailure);
        EXPECT_FALSE(e.message().empty());
    }
    // Proves that the failures were logged at all; on an empty log the search for the keys below
    // would pass without showing anything.
    EXPECT_TRUE(log->contains("Caught "));
    // The key is never written anywhere.
    for (const std::string& line : log->lines()) {
        EXPECT_EQ(line.find(mine.key()), std::string::npos);
        EXPECT_EQ(line.find(other.key()), std::string::npos);
    }
}

TEST(TextEncoders, Base64MatchesTheBase64Tool)
{
    TempFolder folder("tw-b64-");
    // 54 bytes give 54 / 3 * 4 = 72 characters, exactly one line. 53 and 55 fall on either side of
    // that, 108 fills two lines, and 1, 2 and 3 go through each padding length.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 53u, 54u, 55u, 108u, 1000u}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, 7u + static_cast<unsigned>(size));
        writeAll(folder / "in", bytes);
        // The library's encoder ends even no bytes with its line feed; the tool writes nothing.
        const std::string expected = size == 0 ? "\n" : runCommand("base64 -w 72 " + shellQuote(folder / "in"));
        std::string encoded;
        NetSecurity::base64Encode(encoded, bytes.data(), bytes.size());
        EXPECT_EQ(encoded, expected);
        std::string decoded;
        // The decoder gets the encoder's output as it stands, so it has to pass over the line
        // feeds.
        EXPECT_TRUE(NetSecurity::base64Decode(decoded, encoded));
        EXPECT_EQ(decoded, bytes);
    }
    std::string line;
    // The temporary string lives until the end of the whole call, so its data pointer stays valid
    // for the encoder.
    NetSecurity::base64Encode(line, randomBytes(54, 1).data(), 54);
    // 72 characters and the line feed that also ends a full line.
    EXPECT_EQ(line.size(), 73u);
    EXPECT_EQ(line.back(), '\n');
    std::string two;
    NetSecurity::base64Encode(two, randomBytes(55, 1).data(), 55);
    // The 55th byte opens a second line: 72 characters, a line feed, one group of 4 with its
    // padding, and a line feed make 78.
    EXPECT_EQ(two.size(), 72u + 1 + 4 + 1);
    std::string refused;
    // One character outside the alphabet refuses the whole text, even after a complete group of
    // four.
    EXPECT_FALSE(NetSecurity::base64Decode(refused, "QUJD%"));
}

TEST(TextEncoders, UrlEscapes)
{
    struct Case {
        const char* text;
        // When true, only +, / and = are escaped, the three base64 characters that have a meaning
        // in a URL; a space or a percent sign then stays as it is.
        bool base64Only;
        const char* escaped;
    };
    const Case cases[] = {
        {"a+b c", true, "a%2Bb c"},
        {"a+b c", false, "a%2Bb%20c"},
        {"x/y=z", true, "x%2Fy%3Dz"},
        {"+/= !\"#$%&'(),:;<>?@[\\]^`{|}~", false,
         "%2B%2F%3D%20%21%22%23%24%25%26%27()%2C%3A%3B%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E"},
        {"AZaz09-._()*\n\xc3\xa9", false, "AZaz09-._()*\n\xc3\xa9"},
        {"100% sure?", true, "100% sure?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        NetSecurity::urlEscape(out, c.text, c.base64Only);
        EXPECT_EQ(out, c.escaped);
        std::string back;
        NetSecurity::urlUnescape(back, out);
        // Unescaping is not told which mode was used. "100% sure?" survives because the percent
        // sign there is not followed by an escape.
        EXPECT_EQ(back, c.text);
    }
}

TEST(TextEncoders, UrlUnescapeOrder)
{
    struct Case {
        const char* text;
        const char* plain;
    };
    // A percent sign that comes out of an escape can begin another one: %2525 becomes %25 and then
    // %, and %252B becomes %2B and then +. Hex digits count in either case, while %41 stays, since
    // a letter is never escaped by urlEscape.
    const Case cases[] = {
        {"%2b%2B%3c", "++<"}, {"%252B", "+"},         {"%2525", "%"},
        {"%7e%7E%5b", "~~["}, {"%41%zz%", "%41%zz%"}, {"a%20b%20", "a b "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        NetSecurity::urlUnescape(out, c.text);
        EXPECT_EQ(out, c.plain);
    }
}

TEST(TextEncoders, EncryptTextUnderTheServerKey)
{
    RsaKeyPair pair(2048);
    ServerKey key(pair.publicDer());
    for (const bool urlSafe : {false, true}) {
        SCOPED_TRACE(urlSafe);
        std::string out;
        NetSecurity::encryptText(out, "pupil 42", urlSafe);
        std::string base64 = out;
        if (urlSafe) {
            // Escaped text may hold percent signs but none of the three characters, so it has to
            // be unescaped before it is decoded.
            EXPECT_EQ(out.find_first_of("+/="), std::string::npos);
            NetSecurity::urlUnescape(base64, out);
        }
        std::string cipher;
        ASSERT_TRUE(NetSecurity::base64Decode(cipher, base64));
        // RSA output is as long as the modulus whatever the text: 2048 / 8 = 256 bytes.
        EXPECT_EQ(cipher.size(), 256u);
        EXPECT_EQ(pair.opensslDecrypt(cipher), "pupil 42");
    }
}

TEST(TextEncoders, ServerKeyFailures)
{
    RsaKeyPair small(512);
    struct Case {
        const char* name;
        std::string key;
        bool base64;
        std::string text;
    };
    std::string der64;
    NetSecurity::base64Encode(der64, small.publicDer().data(), small.publicDer().size());
    // The second key already fails as base64, while the third decodes but is no key. In the last
    // the key is good and the text too long: OAEP with SHA-1 leaves 64 - 2 * 20 - 2 = 22 bytes of
    // a 512-bit block, and 23 are given.
    const Case cases[] = {
        {"no key", "", false, "x"},
        {"not base64", "****", true, "x"},
        {"not a key", "QUJDREVG", true, "x"},
        {"longer than a 512-bit key takes", small.publicDer(), false, std::string(23, 'k')},
    };
    LogCapture log("Net");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setters run outside thrownBy: a bad key is accepted quietly here and reported when
        // it is first used.
        if (c.base64)
            NetSecurity::setPublicKeyText(c.key);
        else
            NetSecurity::setPublicKey(c.key);
        std::string out;
        EXPECT_EQ(thrownBy([&] { NetSecurity::encryptText(out, c.text, false); }).code(), NetSecurity::CryptoFailure);
    }
    // Base64 with its line breaks, as the setting holds it, reads; 22 bytes fit a 512-bit key.
    NetSecurity::setPublicKeyText(der64);
    // The getter gives the decoded DER bytes, not the text that was set.
    EXPECT_EQ(NetSecurity::publicKey(), small.publicDer());
    std::string out;
    NetSecurity::encryptText(out, std::string(22, 'k'), false);
    EXPECT_FALSE(out.empty());
    // No ServerKey guards this test, so the key is cleared by hand for those that follow.
    NetSecurity::setPublicKey(std::string());
}

TEST(SecureRequest, NegotiatesOncePerConnection)
{
    // At 512 bits the session key has to fit in the 22 bytes that OAEP leaves.
    for (const int bits : {512, 2048}) {
        SCOPED_TRACE(bits);
        RsaKeyPair pair(bits);
        ServerKey key(pair.publicDer());
        TempFolder folder("tw-secure-");
        const std::string log = folder / "servant.log";
        PythonPeer servant(kPeersDir, "servant.py", {"--security-key", pair.pem(), "--log", log});
        const auto connection = makeCounted<Connection>(loopback(servant.port()), 10);

        // The first request sends two messages: the negotiation, then the request.
        EXPECT_EQ(echoed(connection, "first"), "first");
        std::vector<std::string> lines = fileLines(log);
        // The lines are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("negotiate ", 0), 0u);
        // The names travel only inside the cipher text: bytes 8 to 15 of the outer header are zero.
        EXPECT_EQ(lines[1], "secure Echo::echo 0000000000000000");
        // The RSA blob opens to the key in use.
        const std::string blob = fromHexText(lines[0].substr(10));
        // "negotiate " has ten characters and the hex of the blob follows it. One RSA block is 64
        // bytes for the small key and 256 for the large one.
        EXPECT_EQ(blob.size(), static_cast<std::size_t>(bits / 8));
        auto* cipher = dynamic_cast<DefaultSecureAlgorithm*>(&connection->secureAlgorithm());
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(pair.opensslDecrypt(blob), cipher->key());

        // The second sends one.
        EXPECT_EQ(echoed(connection, "second"), "second");
        // One line more than before: the session key was used again without a negotiation.
        EXPECT_EQ(fileLines(log).size(), 3u);

        // After the connection was dropped and made again, the next one negotiates anew.
        const std::string before = cipher->key();
        // The old key was copied as a string first, because the connection takes a new cipher
        // after this and the pointer to the old one must not be used again.
        connection->disconnect();
        EXPECT_EQ(echoed(connection, "third"), "third");
        lines = fileLines(log);
        // Three lines from before, then a negotiation and a request.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3].rfind("negotiate ", 0), 0u);
        EXPECT_EQ(lines[4], "secure Echo::echo 0000000000000000");
        auto* again = dynamic_cast<DefaultSecureAlgorithm*>(&connection->secureAlgorithm());
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->key(), before);
    }
}

TEST(SecureRequest, RepliesAndRefusals)
{
    RsaKeyPair pair(1024);
    ServerKey key(pair.publicDer());
    struct Case {
        const char* name;
        std::vector<std::string> servantArgs;
        int code; // 0: the echo comes back
        // Whether the connection still has a session cipher after the call, successful or not.
        bool holdsKey;
    };
    const Case cases[] = {
        {"a plain reply to a secure request", {"--plain-replies"}, 0, true},
        {"the key refused (accept 0)", {"--accept", "0"}, NetError::KeyNegotiation, false},
        // The connection is dropped; its next socket starts without the key.
        {"a reply under another key", {"--wrong-reply-key"}, NetSecurity::CryptoFailure, true},
    };
    LogCapture log("Net");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--security-key", pair.pem()};
        // The case's options come after the key that every servant here is given.
        args.insert(args.end(), c.servantArgs.begin(), c.servantArgs.end());
        PythonPeer servant(kPeersDir, "servant.py", args);
        const auto connection = makeCounted<Connection>(loopback(servant.port()), 10);
        if (c.code == 0) {
            EXPECT_EQ(echoed(connection, "hello"), "hello");
        } else {
            EXPECT_EQ(thrownBy([&] { echoed(connection, "hello"); }).code(), c.code);
        }
        EXPECT_EQ(connection->hasSecureAlgorithm(), c.holdsKey);
        // Only a reply that cannot be deciphered is expected to close the socket; nothing is asked
        // about it in the other cases.
        if (c.code == NetSecurity::CryptoFailure) {
            EXPECT_FALSE(connection->socketValid());
        }
    }
    // Written by the refused-key case. The text stops at the colon because the port differs from
    // one servant to the next.
    EXPECT_TRUE(log->contains("Key negotiation failure with Echo::echo at 127.0.0.1:"));
}

TEST(SecureRequest, ServersWithoutTheInterface)
{
    // A servant that knows no "NetSecurity" answers the negotiation with its exception.
    RsaKeyPair pair(1024);
    ServerKey key(pair.publicDer());
    PythonPeer servant(kPeersDir, "servant.py", {});
    const auto connection = makeCounted<Connection>(loopback(servant.port()), 10);
    const IException e = thrownBy([&] { echoed(connection, "hello"); });
    // The servant's own exception code reaches the caller of the echo, not the KeyNegotiation code
    // of a refused key.
    EXPECT_EQ(e.code(), 3074);
    // A negotiation that failed must leave no cipher behind, or the next secure request would go
    // out under a key the server never took.
    EXPECT_FALSE(connection->hasSecureAlgorithm());
}
