// Arbitrary bytes as what the administration client reads from others. The first
// byte chooses: 0 a "login" reply, 1 a "getConfigItems" reply, 2 a peer's
// "LoginUpdateNotify", 3 a peer's "LoginUpdateRequest" (both from a member, merged
// into a login cache in a folder of the target's own). Bad input must end in an
// IException or a refusal, never a crash.
#include "FuzzFolder.h"
#include "foundation/IException.h"
#include "net/LocalPeerGroup.h"
#include "services/IAdmin.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace TW;

namespace {

// One member, the sender of every fuzzed peer message; nothing is sent anywhere.
class FuzzLoginPeers : public ILoginPeers {
public:
    TWString interfaceName() override { return "LocalPeer::fuzz"; }
    void members(std::vector<Endpoint>& out) override { out = {Endpoint("127.0.0.1", 1)}; }
    void invokeToMembers(const Request&, const std::function<bool(Request&)>&) override {}
    void invokeToMembersAsync(const Request&) override {}
    void addCallback(const TWString&, PeerDispatchCallback) override {}
    void removeCallback(const TWString&) override {}
    void leave() override {}
};

// The cache's folder for the process, removed at its end.
struct FuzzCache {
    FuzzCache()
    {
        IAdmin::setPeersFactory([](const TWString&) { return std::make_shared<FuzzLoginPeers>(); });
        IAdmin::initialize(TWString(folder.path()));
        LocalPeerGroup::setDefaultGroupName("fuzz");
        IAdmin::initPeerGroup();
    }
    ~FuzzCache() { IAdmin::deinitialize(); }
    FuzzFolder folder{"admin_replies_fuzz."};
};

void openFuzzCache()
{
    static FuzzCache cache;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0] % 4;
    try {
        Request message;
        message.setFromBuffer(data + 1, size - 1);
        if (choice == 0) {
            LoginReply reply;
            IAdmin::parseLoginReply(message, reply);
        } else if (choice == 1) {
            VDictionary temp, perm;
            ITime time(0);
            IAdmin::parseConfigItems(message, temp, perm, time);
        } else {
            openFuzzCache();
            Request peer("LocalPeer::fuzz", choice == 2 ? "LoginUpdateNotify" : "LoginUpdateRequest");
            peer.appendEncoded(std::span<const std::uint8_t>(message.data() + message.position(), message.remaining()));
            peer.finalize(true);
            peer.seekToBody();
            peer.setDestination(Endpoint("127.0.0.1", 40000));
            IAdmin::onPeerDispatchCallback(peer);
        }
    } catch (const IException&) {
    }
    return 0;
}
