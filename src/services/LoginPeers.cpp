#include "services/LoginPeers.h"

#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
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
        std::vector<Endpoint> list;
        m_group->getMembers(list);
        invokeEachMember(list, request, reply, m_group->getName());
    }
    void invokeToMembersAsync(const Request& request) override
    {
        auto copy = std::make_shared<Request>(request);
        LocalPeerGroupPtr group = m_group;
        ThreadManager::getPolicy("PeerGroup")
            ->queueWork(makeBackgroundWork("LocalPeerGroup::invokeToGroupMembersAsync", [group, copy] {
                std::vector<Endpoint> list;
                group->getMembers(list);
                invokeEachMember(list, *copy, {}, group->getName());
            }));
    }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_group->addDispatchCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_group->removeDispatchCallback(command); }
    void leave() override
    {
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

bool invokeEachMember(const std::vector<Endpoint>& members, const Request& request,
                      const std::function<bool(Request&)>& reply, const TWString& groupName)
{
    bool allReached = true;
    for (const Endpoint& member : members) {
        if (!NetApp::isOnline())
            break;
        try {
            const ConnectionPtr connection =
                NetApp::connMgr().getConnection(member, true, LocalPeerGroup::getConnectionTimeout());
            if (!connection || !connection->connected()) {
                allReached = false;
                continue;
            }
            Request copy(request);
            if (reply) {
                copy.setTimeout(5);
                copy.invoke(connection, true, true);
                if (reply(copy))
                    return allReached;
            } else {
                copy.invoke(connection, false, true);
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "PeerGroup", "LocalPeerGroup", "invokeToGroupMembers",
                   groupName << ": Caught " << e.toString());
            allReached = false;
        }
    }
    return allReached;
}

} // namespace TW
