// Secure ('X') frames read on a connection that holds a fixed session key. The first
// byte chooses: bit 0 clear, the rest is the stream as received (real enciphered frames
// seed it); bit 0 set, the rest is a plain message that is enciphered under the key and
// framed here first, so the reading behind the cipher is reached too. The rest also goes
// through the decoders of the same layer: the session cipher, base64 and URL unescaping.
#include "RequestValues.h"
#include "net/NetSecurity.h"
#include "support/ScriptedConnection.h"
#include "wire/Request.h"
#include "wire/SecureAlgorithm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace TW;

namespace {

const std::string kFuzzSessionKey = "fuzz-session-key";

class KeyedConnection : public TWTest::ScriptedConnection {
public:
    SecureAlgorithm* sessionCipher() override { return &m_cipher; }

private:
    DefaultSecureAlgorithm m_cipher{kFuzzSessionKey};
};

std::vector<std::uint8_t> framed(const std::uint8_t* data, std::size_t size)
{
    DefaultSecureAlgorithm cipher(kFuzzSessionKey);
    std::vector<std::uint8_t> out(Request::HeaderSize, 0);
    out[0] = 'T';
    out[1] = 'X';
    out[2] = 1;
    cipher.encrypt(data, size, out);
    const auto total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    return out;
}

void decoders(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    NetSecurity::base64Decode(out, text);
    NetSecurity::urlUnescape(out, text);
    try {
        DefaultSecureAlgorithm cipher(kFuzzSessionKey);
        std::vector<std::uint8_t> plain;
        cipher.decrypt(data, size, plain);
    } catch (const IException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    decoders(data, size);
    auto connection = makeCounted<KeyedConnection>();
    std::vector<std::uint8_t> stream =
        (choice & 1) != 0 ? framed(data, size) : std::vector<std::uint8_t>(data, data + size);
    if (!stream.empty())
        connection->addChunk(std::move(stream));
    for (int messages = 0; messages < 16; ++messages) {
        Request r{RequestConnectionPtr(connection)};
        if (!r.getNextMessage()) {
            // A frame that cannot be read drops the connection.
            if (connection->disconnects == 0)
                std::abort();
            break;
        }
        // What was framed here is read as a secure message.
        if (((choice & 1) != 0 && messages == 0 && !r.isSecure()) || r.size() < Request::HeaderSize ||
            r.position() > r.size())
            std::abort();
        TWFuzz::readAllValues(r);
    }
    return 0;
}
