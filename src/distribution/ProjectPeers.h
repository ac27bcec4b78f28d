#pragma once
// Asset projects shared among the clients of the local network through the default
// local peer group. Two questions go to one member after the other, each waiting up
// to 10 s for its reply: "ProjectUpdateRequest" (triples of oid, stored CRC and
// version → bool, then name → AssetProjectData of newer versions) and
// "ProjectUpdateRootRequest" (stored root oid and name-server Endpoint → bool, then
// the answerer's root oid). Two announcements go to all members one-way:
// "ProjectUpdateNotify" (oid, name, CRC, version, data, dependencies) and
// "ProjectUpdateRootNotify" (root oid, name-server Endpoint). Root oids are compared
// only between clients of one name server.
//
// Only members are served: a question from any other address is refused (IException
// 4 "IAssetProject::<command> - Not Authorized"), an announcement dropped. Project
// data from a peer is stored only when its CRC-32 matches the CRC sent with it, in
// either byte order.
#include "distribution/AssetProjectStore.h"
#include "foundation/TWString.h"
#include "net/LocalPeerGroup.h"
#include "wire/Endpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace TW {

class Request;

extern const char* const kProjectUpdateRequest;
extern const char* const kProjectUpdateNotify;
extern const char* const kProjectUpdateRootRequest;
extern const char* const kProjectUpdateRootNotify;

// The group as the project exchange uses it; the program's form sits on a local peer
// group, tests give their own members.
class IProjectPeers {
public:
    virtual ~IProjectPeers() = default;

    // The interface name the group's requests are addressed to.
    virtual TWString interfaceName() = 0;
    virtual void members(std::vector<Endpoint>& out) = 0;
    virtual bool isMember(const Endpoint& member) = 0;
    // Sends the request to the member and reads its reply into it; false when no
    // connection could be made. Throws IException for a failed exchange.
    virtual bool invoke(const Endpoint& member, Request& request) = 0;
    // One-way to every member, on a background work.
    virtual void invokeToMembersAsync(const Request& request) = 0;
    virtual void sync() = 0;
    virtual void addCallback(const TWString& command, PeerDispatchCallback callback) = 0;
    virtual void removeCallback(const TWString& command) = 0;
    // Stops using the group (the last user closes it).
    virtual void leave() = 0;
};

// The named local peer group, found or created, with one user added.
std::shared_ptr<IProjectPeers> joinLocalProjectPeers(const TWString& groupName);

// The answering side, over one store: what a client knows of itself.
struct ProjectPeerHost {
    AssetProjectStore* store = nullptr;
    // The own name server: root oids are compared only with its clients.
    Endpoint nameServer;
    // The members now: only their addresses are served.
    std::vector<Endpoint> members;
    // A member announced another root oid than the stored one while "/" is loaded.
    std::function<void()> onNewRoot;
    // Whether the project "/" is loaded here.
    std::function<bool()> rootLoaded;
};

// Whether the data's CRC-32 equals the CRC, or the CRC with its bytes reversed.
bool projectCrcMatches(const Blob& data, std::uint32_t crc);

// Handles one of the four commands (true) or answers false for any other. Throws
// IException 4 for a question from a non-member.
bool handleProjectPeerRequest(Request& request, ProjectPeerHost& host);

// The asking side.
// Asks each member in turn for newer versions of the oids and stores what comes.
void askPeersForProjects(IProjectPeers& peers, AssetProjectStore& store, const std::set<std::int32_t>& wanted);
// The highest (unsigned) of the stored root oid and the members' answers.
std::int32_t askPeersForRootOid(IProjectPeers& peers, AssetProjectStore& store, const Endpoint& nameServer);
void announceProject(IProjectPeers& peers, std::int32_t oid, const TWString& name, std::uint32_t crc,
                     std::uint32_t version, const Blob& data, const std::set<std::int32_t>& dependencies);
void announceRootOid(IProjectPeers& peers, std::int32_t oid, const Endpoint& nameServer);

} // namespace TW
