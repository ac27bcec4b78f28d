/*
 * Adapts a shared local peer group to the peer interface the login cache works with. Joining finds
 * or creates the group by name and adds one user to it; the calls then pass straight to that group
 * until leaving takes the user off again.
 */
#include "services/LoginPeers.h"

#include "wire/Request.h"

namespace TW {

namespace {

// The local peer group with one user of the login cache.
class LocalLoginPeers : public ILoginPeers {
public:
    explicit LocalLoginPeers(LocalPeerGroupPtr group) : m_group(std::move(group)) { m_group->addUser(); }
    ~LocalLoginPeers() override { leave(); }

    TWString interfaceName() override { return m_group->getName(); }
    void members(std::vector<Endpoint>& out) override { m_group->getMembers(out); }
    void invokeToMembers(const Request& request, const std::function<bool(Request&)>& reply) override
    {
        // The group call takes a request it may change, so it works on a copy and the caller's
        // const request stays as it was.
        Request copy(request);
        m_group->invokeToGroupMembers(copy, reply);
    }
    void invokeToMembersAsync(const Request& request) override { m_group->invokeToGroupMembersAsync(request); }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_group->addDispatchCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_group->removeDispatchCallback(command); }
    void leave() override
    {
        // The flag pairs the constructor's addUser with exactly one removeUser: an explicit leave
        // followed by the destructor must not count this user off twice.
        if (m_joined) {
            m_joined = false;
            m_group->removeUser();
        }
    }

private:
    LocalPeerGroupPtr m_group;
    bool m_joined = true;
};

} // namespace

std::shared_ptr<ILoginPeers> joinLocalLoginPeers(const TWString& groupName)
{
    return std::make_shared<LocalLoginPeers>(LocalPeerGroup::findOrCreate(groupName));
}

} // namespace TW
