#pragma once
// The store that fetches files from the other clients of the local network before the
// servers are asked: it joins the local peer group of its group key, asks the group's
// server which members may be searched, and pulls the group's missing files from each
// of them in turn through an inner network store pointed at that member (asking for
// the store named by its peer key). It also makes sure this client serves its own
// stores to the members: it registers the download servant "Download" when none is,
// and while its own search runs it keeps a member's request for its group key from
// joining downloads already running here.
//
// A peer that fails, leaves or has nothing never fails the group: its files stay for
// the next store of the path, and the group is synchronised once after the round.
#include "assets/RemoteStoreBase.h"
#include "distribution/ASNet.h"
#include "foundation/MNotificationSender.h"
#include "foundation/TWString.h"
#include "net/LocalPeerGroup.h"

#include <memory>
#include <vector>

namespace TW {

class Download_i;

// What the peer store asks of its local peer group; tests give their own.
class IStorePeerGroup {
public:
    virtual ~IStorePeerGroup() = default;
    // Starts a search: the members to try, each searchable or not.
    virtual bool getPeersToSearch(std::vector<LocalPeerGroup::SearchCandidate>& out) = 0;
    virtual void releaseSearch() = 0;
    virtual void members(std::vector<Endpoint>& out) = 0;
    virtual bool isMember(const Endpoint& member) = 0;
    // Throws IException when it fails.
    virtual void sync() = 0;
    // A search of this client is under way.
    virtual bool searching() = 0;
    // Still finding its group.
    virtual bool waiting() = 0;
    // The local peer group behind it (null for other forms).
    virtual LocalPeerGroup* localGroup() = 0;
};

// The named local peer group, found or created, with one user counted until released.
std::shared_ptr<IStorePeerGroup> joinStorePeerGroup(const TWString& groupName);

class ASPeer : public RemoteStoreBase {
public:
    // The inner network store, its server-side store name set to the peer key (the group
    // key when empty); the "Download" servant found or made; the group joined.
    ASPeer(const CountedPointer<LocalStore>& localStore, const TWString& groupKey, const TWString& peerKey);
    // The same over a group and an inner store of the caller's.
    ASPeer(const CountedPointer<LocalStore>& localStore, const TWString& groupKey, const TWString& peerKey,
           std::shared_ptr<IStorePeerGroup> group, CountedPointer<ASNet> net);
    ~ASPeer() override;
    ASPeer(const ASPeer&) = delete;
    ASPeer& operator=(const ASPeer&) = delete;

    // The inner store is enabled and the group is past finding itself.
    bool enabled() override;
    void preLoad(AssetGroup& group) override;
    // The newest version of each file among the members: true when any entry changed.
    bool statFiles(FileRefList& files) override;
    bool stat(FileRef& file) override;
    [[nodiscard]] bool publish(const PublishRecord& record) override;
    void setRuntimeVersion(std::int32_t version) override;

    void setWaitOnPeer(bool wait) { m_waitOnPeer = wait; }
    bool waitOnPeer() const { return m_waitOnPeer; }
    const TWString& groupKey() const { return m_groupKey; }
    const TWString& peerKey() const { return m_peerKey; }
    ASNet& net() { return *m_net; }
    IStorePeerGroup* peerGroup() { return m_peerGroup.get(); }

private:
    void onPeerRequest(const Notification& notification);
    void syncAfterFailure(const char* method);
    void attachServant();

    INotifyViaMember<ASPeer> m_peerRequestListener;
    TWString m_groupKey;
    TWString m_peerKey;
    bool m_waitOnPeer = true;
    CountedPointer<ASNet> m_net;
    std::shared_ptr<IStorePeerGroup> m_peerGroup;
};

} // namespace TW
