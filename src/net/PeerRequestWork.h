#pragma once
// One message from a group to one member, sent one-way from the "PeerGroup" pool
// (or on the caller's thread). A member that cannot be reached is reported.
#include "foundation/Work.h"
#include "net/PeerGroup.h"
#include "wire/Endpoint.h"
#include "wire/Request.h"

#include <cstdint>

namespace TW {

class PeerRequestWork : public Work {
public:
    // Takes a copy of the message; one not finalised yet travels one-way.
    PeerRequestWork(const PeerGroupPtr& group, const Request& request, std::uint32_t id, const Endpoint& target);
    void run() override { start(); }
    void start();

private:
    PeerGroup::Activity m_activity;
    Request m_request;
    Endpoint m_target;
    std::uint32_t m_id;
    PeerGroupPtr m_group;
};

} // namespace TW
