// The six commands of the super cache's peer exchange into its handler, over a file
// cache in a folder of this process. The first byte chooses the command, the second the
// case: bit 0 the sender is a member; the rest are the request's values as they travel.
// Bad values must end in an IException, never a crash; stored data must match its CRC.
#include "foundation/IException.h"
#include "net/LocalPeerGroup.h"
#include "supervisor/SuperCache.h"
#include "wire/Request.h"
#include "RequestValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace TW;

namespace {

// The cache, started once with a definition, an entry point and a user.
void startPeerFuzzCache()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    std::string folder = (std::filesystem::temp_directory_path() / "super-peer-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        std::abort();
    static const std::string kept = folder;
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(kept, error);
    });
    LocalPeerGroup::setDefaultGroupName("");
    CSuperCache::setLocation(TWString(folder), Endpoint("ns.example", 12500));
    const Blob bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const std::uint32_t crc = CSuperCache::crc32(bytes);
    CSuperCache::updateDef(20, crc, 2, bytes, {5});
    CSuperCache::updateEp(30, crc, 3, bytes, {20});
    CSuperCache::saveUserEPs(4242, ITime(100), {{30, static_cast<std::int32_t>(crc), 3}}, {{500, {30}}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    startPeerFuzzCache();
    const char* command = kSuperCacheCommands[data[0] % 6];
    const bool fromMember = (data[1] & 1) != 0;
    Request received;
    if (!TWFuzz::receiveWritten(received, "LocalPeer::school", command, {data + 2, size - 2}))
        return 0;
    received.setDestination(Endpoint(fromMember ? "127.0.0.2" : "127.0.0.9", 5000));
    try {
        CSuperCache::handlePeerRequest(received, {Endpoint("127.0.0.1", 5000), Endpoint("127.0.0.2", 5000)});
    } catch (const IException&) {
        // Malformed: the dispatch answers it.
    }
    // Whatever a peer left in the cache reads back whole or not at all.
    for (const std::int32_t oid : {20, 30, 31}) {
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob stored;
        IntSet dependencies;
        if (CSuperCache::getDef(oid, crc, version, stored, dependencies) && !CSuperCache::crcMatches(stored, crc))
            std::abort();
    }
    return 0;
}
