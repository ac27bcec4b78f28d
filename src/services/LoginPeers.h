#pragma once
// The peer group through which the login cache keeps its sections in step with the
// other clients of the local network: who the members are, and sending one request
// to each of them. The program's form sits on the local peer group; tests give their
// own members.
//
// Called from any thread; invokeToMembers waits for each member in turn and holds no
// lock of the caller's while it does.
#include "foundation/TWString.h"
#include "net/LocalPeerGroup.h"
#include "wire/Endpoint.h"

#include <functional>
#include <memory>
#include <vector>

namespace TW {

class Request;

class ILoginPeers {
public:
    virtual ~ILoginPeers() = default;

    // The interface name the group's requests are addressed to.
    virtual TWString interfaceName() = 0;
    // The members' endpoints now.
    virtual void members(std::vector<Endpoint>& out) = 0;
    // Sends a copy of the request to each member in turn (5 s each) and hands the copy
    // holding the reply to the callback; a true answer ends the round.
    virtual void invokeToMembers(const Request& request, const std::function<bool(Request&)>& reply) = 0;
    // Sends the request one-way to every member on a background work.
    virtual void invokeToMembersAsync(const Request& request) = 0;
    virtual void addCallback(const TWString& command, PeerDispatchCallback callback) = 0;
    virtual void removeCallback(const TWString& command) = 0;
    // Leaves the group (the last user of it closes it).
    virtual void leave() = 0;
};

// The group named, found or created among the local peer groups, with one user added.
std::shared_ptr<ILoginPeers> joinLocalLoginPeers(const TWString& groupName);

} // namespace TW
