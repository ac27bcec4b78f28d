#pragma once
// The peer group through which the cached-object store exchanges newer copies of its
// objects with the other clients of the local network. The program's form sits on
// the local peer group; tests give their own members.
#include "foundation/TWString.h"
#include "net/LocalPeerGroup.h"
#include "services/LoginPeers.h"
#include "wire/Endpoint.h"

#include <memory>
#include <vector>

namespace TW {

class Request;

class ICachedObjectPeers {
public:
    virtual ~ICachedObjectPeers() = default;

    // The interface name the group's requests are addressed to.
    virtual TWString interfaceName() = 0;
    virtual void members(std::vector<Endpoint>& out) = 0;
    virtual bool isMember(const Endpoint& member) = 0;
    // Sends the request to the member and reads its reply into it (5 s). False when no
    // connection could be had; a failed exchange throws IException.
    virtual bool invokeMember(const Endpoint& member, Request& request) = 0;
    // Sends the request one-way to every member on a background work.
    virtual void invokeToMembersAsync(const Request& request) = 0;
    virtual void addCallback(const TWString& command, PeerDispatchCallback callback) = 0;
    virtual void removeCallback(const TWString& command) = 0;
    // Has the group check its membership again.
    virtual void sync() = 0;
    // Leaves the group (the last user of it closes it).
    virtual void leave() = 0;
};

// The group named, found or created among the local peer groups, with one user added.
std::shared_ptr<ICachedObjectPeers> joinLocalCachedObjectPeers(const TWString& groupName);

} // namespace TW
