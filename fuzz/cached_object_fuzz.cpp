// Arbitrary bytes as what the cached-object store reads. The first byte chooses: 0 an
// object blob (header, then the enciphered body), 1 a change journal, 2 the values of
// a member's "COUpdateNotify2" (applied to a file store in a folder of the target's
// own, offline). Bad input must end in an IException or a refusal, never a crash.
#include "FuzzFolder.h"
#include "foundation/ConfigFile.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "net/LocalPeerGroup.h"
#include "net/NetApp.h"
#include "services/CachedObjectProxy.h"
#include "services/IAdmin.h"
#include "wire/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

using namespace TW;

namespace {

// One member, the sender of every fuzzed peer message; nothing is sent anywhere.
class FuzzObjectPeers : public ICachedObjectPeers {
public:
    TWString interfaceName() override { return "LocalPeer::fuzz"; }
    void members(std::vector<Endpoint>& out) override { out = {Endpoint("127.0.0.1", 1)}; }
    bool isMember(const Endpoint&) override { return true; }
    bool invokeMember(const Endpoint&, Request&) override { return false; }
    void invokeToMembersAsync(const Request&) override {}
    void addCallback(const TWString&, PeerDispatchCallback) override {}
    void removeCallback(const TWString&) override {}
    void sync() override {}
    void leave() override {}
};

struct FuzzStore {
    FuzzStore()
    {
        NetApp::setOnlineQuery([] { return false; });
        ACachedObjectProxy::setPeersFactory([](const TWString&) { return std::make_shared<FuzzObjectPeers>(); });
        IAdmin::initialize(TWString(folder.path()));
        ConfigFile config;
        config.setValue("CachedObject", "type", IVariant("file"));
        ACachedObjectProxy::initialize(&config);
        LocalPeerGroup::setDefaultGroupName("fuzz");
        ACachedObjectProxy::startSharing();
    }
    ~FuzzStore()
    {
        ACachedObjectProxy::deinitialize();
        IAdmin::deinitialize();
    }
    FuzzFolder folder{"cached_object_fuzz."};
};

void openFuzzStore()
{
    static FuzzStore store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0] % 3;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (choice == 0) {
            readCachedObjectHeader(bytes);
            VDictionary values;
            std::set<TWString> changed;
            readCachedObjectBody(bytes, values, changed);
        } else if (choice == 1) {
            MemStorage records(bytes, false);
            records.setCompact(true);
            while (records.position() < records.size()) {
                CachedObjectJournalRecord record;
                records >> record;
            }
        } else {
            openFuzzStore();
            Request message;
            message.setFromBuffer(data + 1, size - 1);
            Request peer("LocalPeer::fuzz", "COUpdateNotify2");
            peer.appendEncoded(std::span<const std::uint8_t>(message.data() + message.position(), message.remaining()));
            peer.finalize(true);
            peer.seekToBody();
            peer.setDestination(Endpoint("127.0.0.1", 40000));
            ACachedObjectProxy::onPeerDispatchCallback(peer);
        }
    } catch (const IException&) {
    }
    return 0;
}
