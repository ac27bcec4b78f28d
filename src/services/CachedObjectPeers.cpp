/*
 * Joins the cached-object store to a local peer group: the factory function finds or creates the
 * group by its name and wraps it in an adapter that hands its calls on to that group. The adapter
 * counts as one user of the group from its construction until it leaves, on request or on
 * destruction.
 */
#include "services/CachedObjectPeers.h"

#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "wire/Request.h"

namespace TW {

namespace {

// The local peer group with one user of the cached-object store.
class LocalCachedObjectPeers : public ICachedObjectPeers {
public:
    explicit LocalCachedObjectPeers(LocalPeerGroupPtr group) : m_group(std::move(group)) { m_group->addUser(); }
    ~LocalCachedObjectPeers() override { leave(); }

    TWString interfaceName() override { return m_group->getName(); }
    void members(std::vector<Endpoint>& out) override { m_group->getMembers(out); }
    bool isMember(const Endpoint& member) override { return m_group->isMember(member); }
    bool invokeMember(const Endpoint& member, Request& request) override
    {
        const ConnectionPtr connection = NetApp::connMgr().getConnection(member, true, -1);
        // Checked before sending, so false means that nothing went out; once invoke() runs, a
        // failure arrives as an exception.
        if (!connection || !connection->connected())
            return false;
        request.setTimeout(5);
        request.invoke(connection, true, true);
        return true;
    }
    void invokeToMembersAsync(const Request& request) override { m_group->invokeToGroupMembersAsync(request); }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_group->addDispatchCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_group->removeDispatchCallback(command); }
    void sync() override { m_group->sync(); }
    void leave() override
    {
        // An explicit leave() is followed by the destructor's own call, so the flag makes sure the
        // one user is given back once.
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

std::shared_ptr<ICachedObjectPeers> joinLocalCachedObjectPeers(const TWString& groupName)
{
    return std::make_shared<LocalCachedObjectPeers>(LocalPeerGroup::findOrCreate(groupName));
}

} // namespace TW
