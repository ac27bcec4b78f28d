// Presence datagrams and search requests to a local peer group servant. The first byte
// chooses the command, the second the group's state (role in the low two bits, status
// above); the rest are the request's values as they travel. Broadcasts go nowhere (no
// "udp" listener) and no connection manager exists.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/LocalPeerGroup.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>

using namespace TW;

namespace {

const char* const kLocalFuzzCommands[] = {"announce", "keepAlive", "leaveGroup", "getPeersToSearch", "endSearch",
                                          "LoginUpdateRequest", "unknown"};
constexpr std::size_t kLocalFuzzCount = sizeof kLocalFuzzCommands / sizeof kLocalFuzzCommands[0];

class FuzzLocalGroup : public LocalPeerGroup {
public:
    FuzzLocalGroup(std::int32_t role, std::int32_t status) : LocalPeerGroup("school")
    {
        m_id = 0x7f000001u << 16 | 1;
        m_self = PeerLocation(Endpoint("127.0.0.1", 1));
        m_role = role;
        m_status = status;
        if (role != waiting)
            m_server = role == server ? m_self : PeerLocation(Endpoint("127.0.0.1", 2));
        m_members.emplace(0x10002, PeerLocation(Endpoint("127.0.0.1", 2)));
    }
    ~FuzzLocalGroup() override
    {
        std::lock_guard lock(m_lock);
        m_role = waiting;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const int threshold = AppLog::threshold();
    static const bool quiet = [] {
        LocalPeerGroup::setBroadcastPortQuery([] { return std::uint16_t(0); });
        return true;
    }();
    (void)quiet;
    const char* command = kLocalFuzzCommands[data[0] % kLocalFuzzCount];
    Request received;
    if (!TWFuzz::receiveWritten(received, "LocalPeer::school", command, {data + 2, size - 2}))
        return 0;
    try {
        auto group = CountedPointer<FuzzLocalGroup>::adopt(new FuzzLocalGroup(data[1] % 4, (data[1] >> 2) % 7));
        group->addDispatchCallback("LoginUpdateRequest", [](Request& r) {
            std::uint32_t value = 0;
            r >> value;
            return value != 0;
        });
        group->handleRequest(&received);
    } catch (const IException&) {
        // Refused: the dispatch answers it.
    }
    AppLog::clearLoggers(2, "");
    AppLog::setThreshold(threshold);
    return 0;
}
