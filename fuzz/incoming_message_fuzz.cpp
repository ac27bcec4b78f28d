// Arbitrary bytes as incoming messages. The first byte chooses: bit 0 clear, a
// stream read message after message through a scripted connection in chunks of
// (byte >> 1) + 1 bytes; bit 0 set, one datagram read by a Message. Every message
// accepted is read value by value to its end.
#include "net/DataGram.h"
#include "net/Message.h"
#include "RequestValues.h"
#include "support/ScriptedConnection.h"
#include "wire/Request.h"
#include "wire/RequestText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace TW;

namespace {

// A datagram connection whose one datagram is the input.
class ScriptedDataGram : public DataGram {
public:
    ScriptedDataGram(const std::uint8_t* data, std::size_t size) : DataGram(ISocket(), true), m_bytes(data, data + size)
    {
    }
    int recvData(void* buffer, int length) override
    {
        const int n = static_cast<int>(std::min<std::size_t>(m_bytes.size(), static_cast<std::size_t>(length)));
        if (n > 0)
            std::memcpy(buffer, m_bytes.data(), static_cast<std::size_t>(n));
        m_bytes.clear();
        return n;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    if ((choice & 1) != 0) {
        try {
            Message m(makeCounted<ScriptedDataGram>(data, size));
            if (m.size() > Request::MaxDatagramSize)
                std::abort();
            TWFuzz::readAllValues(m);
        } catch (const IException&) {
        }
        return 0;
    }
    const std::size_t chunk = (choice >> 1) + 1u;
    auto connection = makeCounted<TWTest::ScriptedConnection>();
    for (std::size_t i = 0; i < size; i += chunk)
        connection->addChunk(std::vector<std::uint8_t>(data + i, data + std::min(size, i + chunk)));
    // Each message read ends with the connection dropped or the next message.
    for (int messages = 0; messages < 64; ++messages) {
        Request r{RequestConnectionPtr(connection)};
        if (!r.getNextMessage())
            break;
        if (r.size() < Request::HeaderSize || r.position() > r.size())
            std::abort();
        TWFuzz::readAllValues(r);
    }
    return 0;
}
