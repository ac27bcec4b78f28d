// Requests to a peer group servant and discovery datagrams. The first byte chooses the
// command (the group's fourteen, an unknown one, then the discovery servant's
// "announce" and "discover"), the second the group's state (role and status) before
// the request; the rest are the request's values as they travel. No connection
// manager exists, so whatever the group would send goes nowhere.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/LocalPeerDiscovery.h"
#include "net/PeerGroup.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>

using namespace TW;

namespace {

const char* const kPeerFuzzCommands[] = {
    "joinMe",        "joinYou",       "canIJoinYou",   "canYouJoinMe",
    "spliceGroups",  "leaveGroup",    "abandonGroup",  "sync",
    "syncGroup",     "tellServerToPickNewBackup",      "pleaseHoldElections",
    "promoteBackupToServer",          "notifyPeersOfNewRole",
    "reportAWOLPeer", "unknown",      "announce",      "discover"};
constexpr std::size_t kPeerFuzzCount = sizeof kPeerFuzzCommands / sizeof kPeerFuzzCommands[0];

// A group put straight into the state the input asks for.
class FuzzPeerGroup : public PeerGroup {
public:
    FuzzPeerGroup(std::int32_t role, std::int32_t status) : PeerGroup("school")
    {
        m_id = 0x10001;
        m_self = PeerLocation(Endpoint("127.0.0.1", 1));
        m_role = role;
        m_status = status;
        if (role != waiting)
            m_server = role == server ? m_self : PeerLocation(Endpoint("127.0.0.1", 2));
        m_members.emplace(0x10002, PeerLocation(Endpoint("127.0.0.1", 2)));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const int threshold = AppLog::threshold();
    const std::size_t index = data[0] % kPeerFuzzCount;
    const bool discovery = index >= kPeerFuzzCount - 2;
    Request received;
    if (!TWFuzz::receiveWritten(received, discovery ? "LocalPeerDiscovery" : "school", kPeerFuzzCommands[index],
                                {data + 2, size - 2}, !discovery))
        return 0;
    try {
        if (discovery) {
            auto servant = makeCounted<LocalPeerDiscovery>();
            LocalPeerDiscovery::setDomain((data[1] & 1) ? "school" : "");
            servant->handleRequest(&received);
        } else {
            auto group = makeCounted<FuzzPeerGroup>(data[1] % 4, (data[1] >> 2) % 7);
            group->handleRequest(&received);
        }
    } catch (const IException&) {
        // Refused: the dispatch answers it.
    }
    AppLog::clearLoggers(2, "");
    AppLog::setThreshold(threshold);
    return 0;
}
