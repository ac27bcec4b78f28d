// The Net natives as the interpreter calls them: the network layer's state, text
// encrypted under the services' key (deciphered again by openssl) and URL escaping
// both ways, including the order in which codes are decoded.
#include "NativeTestSupport.h"

#include "net/NetApp.h"
#include "net/NetSecurity.h"
#include "net/SecureTestSupport.h"
#include "support/TestLog.h"

#include <cstdio>
#include <string_view>

using namespace TW;
using namespace NativesTest;
using namespace TWTest;

namespace {

// Calls the natives of the Net class with string ids and compares the text that comes back.
// Escaping is checked byte by byte against the reserved set, unescaping by a table of nested
// codes, and encryption by deciphering the result with the matching private key. The public key
// and the online state belong to the process and not to the fixture, so the tests that change them
// set them again before they end.
const char* const kNet = "com.tarnwick.Net";
// The characters URLs reserve, escaped by escapeURL.
constexpr std::string_view kReserved = "+/= !\"#$%&',:;<>?@[\\]^`{|}~";

// Four chars hold the percent sign, two upper-case hex digits and the closing null. A space gives
// "%20". The unsigned parameter keeps bytes from 0x80 up at two digits.
std::string codeOf(unsigned char c)
{
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", c);
    return code;
}

class NetNatives : public ::testing::Test {
protected:
    std::string call(const char* method, const std::string& text) { return n.text(kNet, method, {n.str(text)}); }

    Natives n;
};

TEST_F(NetNatives, EscapeUrlReplacesTheReservedBytesOnly)
{
    for (int c = 1; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        SCOPED_TRACE(c);
        const bool reserved = kReserved.find(static_cast<char>(c)) != std::string_view::npos;
        // Every byte value but 0 is tried alone, so bytes from 0x80 up are shown to pass through
        // unchanged, like letters and digits.
        EXPECT_EQ(call("escapeURL", one), reserved ? codeOf(static_cast<unsigned char>(c)) : one);
    }
    EXPECT_EQ(call("escapeURL", "a b&c"), "a%20b%26c");
    EXPECT_EQ(call("escapeURL", "()*-._0189"), "()*-._0189");
    EXPECT_EQ(call("escapeURL", ""), "");
    // The string id 0 is accepted as an argument and gives empty text, not a failure.
    EXPECT_EQ(n.text(kNet, "escapeURL", {0}), "");
}

TEST_F(NetNatives, UnescapeUrlDecodesInTheOrderOfTheCodes)
{
    struct Row {
        const char* text;
        const char* decoded;
    };
    // Codes are replaced one kind after another over the whole text. "%252B" first becomes "%2B"
    // when %25 is decoded, and then "+" when the turn of %2B comes. "%2520" becomes "%20" and
    // stays so, because %20 had its turn earlier. Codes of characters outside the reserved set,
    // such as %41, are left alone.
    const Row rows[] = {
        {"a%20b%26c", "a b&c"},
        {"%2b%2B%2f%2F%3d%3D", "++//=="},
        {"%7e%7E%5c%5C%40", "~~\\\\@"},
        // A code the decoding makes is decoded again when its code comes later ...
        {"%252B", "+"},
        {"%253a", ":"},
        // ... or is the same one, at once ...
        {"%2525", "%"},
        // ... but not when its code came before.
        {"%2520", "%20"},
        {"%41%28%2A%2d", "%41%28%2A%2d"},
        {"%", "%"},
        {"%2", "%2"},
        {"50%25 off%21", "50% off!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(call("unescapeURL", r.text), r.decoded);
    }
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    // The round trip holds for this text but not for any text: "%2B" escapes to "%252B", which
    // decodes to "+". Here each "%" made by decoding is followed by a character that forms no code
    // with it.
    EXPECT_EQ(call("unescapeURL", call("escapeURL", all)), all);
}

TEST_F(NetNatives, EncryptUnderTheServicesKeyForOpenssl)
{
    const RsaKeyPair pair(2048);
    NetSecurity::setPublicKey(pair.publicDer());
    for (const bool forUrl : {false, true}) {
        SCOPED_TRACE(forUrl);
        const std::string text = forUrl ? "for a URL" : "hello there";
        const std::string encrypted = n.text(kNet, "encrypt", {n.str(text), forUrl});
        // 256 bytes of cipher end in "==" as Base64.
        EXPECT_EQ(encrypted.find_first_of("+/=") == std::string::npos, forUrl) << encrypted;
        std::string base64 = encrypted;
        if (forUrl)
            NetSecurity::urlUnescape(base64, encrypted);
        std::string cipher;
        ASSERT_TRUE(NetSecurity::base64Decode(cipher, base64));
        EXPECT_EQ(cipher.size(), 256u);
        EXPECT_EQ(pair.opensslDecrypt(cipher), text);
    }
    NetSecurity::setPublicKey(std::string());
}

TEST_F(NetNatives, AFailedEncryptionIsTheNativeFailure)
{
    // A 1024-bit key works on blocks of 128 bytes, so the text of 200 cannot fit, while "fits" is
    // encrypted at the end to show that the earlier failures left nothing behind.
    const RsaKeyPair pair(1024);
    struct Row {
        const char* what;
        std::string key;
        std::string text;
    };
    const Row rows[] = {
        {"no key", "", "text"},
        {"a key that does not read", "not a key at all", "text"},
        {"a text too long for the key", pair.publicDer(), std::string(200, 'x')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NetSecurity::setPublicKey(r.key);
        // A new capture for each row, so the count of one is for this failure alone.
        LogCapture log("Net");
        EXPECT_TRUE(n.fails(kNet, "encrypt", {n.str(r.text), 0}));
        EXPECT_EQ(log->countOf("Caught "), 1u);
    }
    NetSecurity::setPublicKey(pair.publicDer());
    EXPECT_FALSE(n.fails(kNet, "encrypt", {n.str("fits"), 1}));
    NetSecurity::setPublicKey(std::string());
}

TEST_F(NetNatives, ReadyFollowsTheNetworkLayer)
{
    EXPECT_EQ(n.one(kNet, "ready", {}), 0);
    NetApp::goOnline();
    ASSERT_TRUE(NetApp::isOnline());
    EXPECT_EQ(n.one(kNet, "ready", {}), 1);
    // The layer is shut down again here, as the first check of this test relies on starting
    // offline.
    NetApp::shutdown();
    EXPECT_EQ(n.one(kNet, "ready", {}), 0);
}

} // namespace
