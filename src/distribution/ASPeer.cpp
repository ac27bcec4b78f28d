/*
 * Looks through the members of a local peer group for missing files and newer versions, leaving
 * the network transfers to an inner ASNet. A preLoad round starts a search, runs the inner store
 * against one member after another, synchronises the group if a member threw, and then releases
 * the search. Meanwhile onPeerRequest reads the same search state to decide whether an incoming
 * request may share. Construction ties the store to the registered download servant, and
 * destruction unties it before the group and the inner store are let go.
 */
#include "distribution/ASPeer.h"

#include "assets/AssetGroup.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "distribution/Download.h"
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "net/ConnectionManager.h"

namespace TW {

namespace {

constexpr const char* kPeerClass = "ASPeer";
// Only this machine may publish into the stores through the servant the peer store makes.
constexpr const char* kPeerServantPublishHosts = "127.0.0.0/8";

// The local peer group with one user of the peer store.
class LocalStorePeerGroup : public IStorePeerGroup {
public:
    // The user added here is taken back by the destructor; copying is deleted because a copy would
    // remove a user it never added.
    explicit LocalStorePeerGroup(LocalPeerGroupPtr group) : m_group(std::move(group)) { m_group->addUser(); }
    ~LocalStorePeerGroup() override { m_group->removeUser(); }
    LocalStorePeerGroup(const LocalStorePeerGroup&) = delete;
    LocalStorePeerGroup& operator=(const LocalStorePeerGroup&) = delete;

    bool getPeersToSearch(std::vector<LocalPeerGroup::SearchCandidate>& out) override
    {
        return m_group->getPeersToSearch(out);
    }
    void releaseSearch() override { m_group->releaseSearch(); }
    void members(std::vector<Endpoint>& out) override { m_group->getMembers(out); }
    bool isMember(const Endpoint& member) override { return m_group->isMember(member); }
    void sync() override { m_group->sync(); }
    // True from the moment a search is counted until the matching releaseSearch, which is why
    // preLoad must release on each path after getPeersToSearch.
    bool searching() override { return m_group->searchCount() != 0; }
    bool waiting() override { return m_group->role() == PeerGroup::waiting; }
    LocalPeerGroup* localGroup() override { return m_group.get(); }

private:
    LocalPeerGroupPtr m_group;
};

// Gives null both when nothing is registered under the name and when what is registered is not a
// Download_i.
CountedPointer<Download_i> registeredDownloadServant()
{
    const InterfacePtr found = ConnectionManager::findInterface("Download");
    auto* servant = dynamic_cast<Download_i*>(found.get());
    return servant ? CountedPointer<Download_i>::share(servant) : CountedPointer<Download_i>();
}

} // namespace

std::shared_ptr<IStorePeerGroup> joinStorePeerGroup(const TWString& groupName)
{
    return std::make_shared<LocalStorePeerGroup>(LocalPeerGroup::findOrCreate(groupName));
}

// The group is joined under the group key even when a separate peer key is given; the peer key
// only names the store that is served and asked for.
ASPeer::ASPeer(const CountedPointer<LocalStore>& localStore, const TWString& groupKey, const TWString& peerKey)
    : ASPeer(localStore, groupKey, peerKey, joinStorePeerGroup(groupKey),
             makeCounted<ASNet>(localStore, TWString()))
{
}

ASPeer::ASPeer(const CountedPointer<LocalStore>& localStore, const TWString& groupKey, const TWString& peerKey,
               std::shared_ptr<IStorePeerGroup> group, CountedPointer<ASNet> net)
    : RemoteStoreBase(localStore),
      m_peerRequestListener(this, &ASPeer::onPeerRequest),
      m_groupKey(groupKey),
      m_peerKey(peerKey.empty() ? groupKey : peerKey),
      m_net(std::move(net)),
      m_peerGroup(std::move(group))
{
    // Done before attachServant, which comes last because requests may reach onPeerRequest as soon
    // as the listener is added.
    m_net->setStoreName(m_peerKey);
    attachServant();
}

void ASPeer::attachServant()
{
    CountedPointer<Download_i> servant = registeredDownloadServant();
    if (!servant) {
        Download_i::setPushThreads(1, 1);
        // The publish hosts apply only to a servant made here; one that is already registered
        // keeps its own. Registering it lets the next peer store find and reuse it.
        servant = makeCounted<Download_i>("Download", kPeerServantPublishHosts, TWString());
        ConnectionManager::registerInterface(InterfacePtr(servant));
    }
    servant->addListener(PeerRequestNotification::atom(), &m_peerRequestListener);
    // Members ask for the files under the peer key.
    Download_i::serveStore(m_peerKey);
}

ASPeer::~ASPeer()
{
    // Looked up afresh, as no pointer to the servant is kept. The listener goes first, so that
    // requests stop arriving before the group they consult is released.
    if (const CountedPointer<Download_i> servant = registeredDownloadServant())
        servant->removeListener(PeerRequestNotification::atom(), &m_peerRequestListener);
    m_peerRequestListener.disconnectAll();
    // Undoes the serveStore call of attachServant, under the same key.
    Download_i::stopServingStore(m_peerKey);
    AssetStore::unregisterPath(m_peerKey);
    // Drops this store's hold on the group; when it is the last one, a LocalStorePeerGroup gives
    // back its user.
    m_peerGroup.reset();
    m_net = nullptr;
}

void ASPeer::onPeerRequest(const Notification& notification)
{
    // The name is what makes the cast below valid, so this test must stay ahead of it.
    if (notification.name != PeerRequestNotification::atom())
        return;
    const auto* asked = static_cast<const PeerRequestNotification*>(&notification);
    // The request is matched against the group key, not the peer key. One that already declines to
    // share needs no answer.
    if (asked->storeName != m_groupKey || !asked->share || !m_peerGroup)
        return;
    if (m_peerGroup->searching())
        asked->share = false;
}

bool ASPeer::enabled()
{
    return m_net->enabled() && m_peerGroup && !m_peerGroup->waiting();
}

// Lets no exception out, because preLoad still has to release its search afterwards.
void ASPeer::syncAfterFailure(const char* method)
{
    try {
        m_peerGroup->sync();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Warning, "Download", kPeerClass, method, "Sync threw " << e);
    } catch (...) {
        TW_LOG(LogLevel::Error, "Download", kPeerClass, method, "Sync threw unknown exception!");
    }
}

void ASPeer::preLoad(AssetGroup& group)
{
    if (m_groupKey.empty() || !m_peerGroup)
        return;
    // Tested before a search is started, so this way out has nothing to release.
    if (group.files().empty()) {
        TW_LOG(LogLevel::Debug, "Download", kPeerClass, "preLoad", "Not trying peers, since we have all assets.");
        return;
    }
    TW_LOG(LogLevel::Debug, "Download", kPeerClass, "preLoad",
           "Starting peer search, looking for " << group.files().size() << " assets.");
    std::vector<LocalPeerGroup::SearchCandidate> candidates;
    if (!m_peerGroup->getPeersToSearch(candidates)) {
        TW_LOG(LogLevel::Warning, "Download", kPeerClass, "preLoad", "Could not get peers to search!");
        // The search was counted all the same; it must end, or our own requests would
        // keep refusing to share for good.
        m_peerGroup->releaseSearch();
        return;
    }
    // Remembered rather than acted on, so that several failing members cause one sync and not one
    // each.
    bool failed = false;
    for (const LocalPeerGroup::SearchCandidate& candidate : candidates) {
        // Asked again for each candidate, since a member may have left while earlier ones were
        // being tried.
        if (m_peerGroup->isMember(candidate.endpoint)) {
            TW_LOG(LogLevel::Debug, "Download", kPeerClass, "preLoad",
                   "Trying peer download from " << candidate.endpoint);
            // Without waiting the value is 255 for each candidate; with waiting it is 1 for a
            // searchable one and 0 for the others.
            const std::uint32_t share = !m_waitOnPeer ? 255u : (candidate.searchable ? 1u : 0u);
            try {
                // Finished files leave the group's list during this call, so the next member is
                // asked only for the rest.
                m_net->preLoad(group, candidate.endpoint, share);
            } catch (const IException& e) {
                // The version mismatch that ASNet::preLoad rethrows stops here, so a member on
                // another runtime version costs only its own turn.
                TW_LOG(LogLevel::Warning, "Download", kPeerClass, "preLoad", "Caught " << e);
                failed = true;
            } catch (...) {
                TW_LOG(LogLevel::Error, "Download", kPeerClass, "preLoad", "Caught unknown exception!");
                failed = true;
            }
        }
        if (group.files().empty()) {
            TW_LOG(LogLevel::Debug, "Download", kPeerClass, "preLoad", "All assets retrieved.");
            break;
        }
    }
    if (failed)
        syncAfterFailure("preLoad");
    // Comes after the sync, so this client still counts as searching while the group is
    // synchronised.
    m_peerGroup->releaseSearch();
    if (!group.files().empty())
        TW_LOG(LogLevel::Debug, "Download", kPeerClass, "preLoad",
               "Peer search finished with " << group.files().size() << " assets remaining.");
}

// Takes the plain member list and starts no search, so requests from members may go on sharing
// meanwhile.
bool ASPeer::statFiles(FileRefList& files)
{
    if (m_groupKey.empty() || !m_peerGroup)
        return false;
    TW_LOG(LogLevel::Debug, "Download", kPeerClass, "statFiles", "Starting peer search");
    std::vector<Endpoint> members;
    m_peerGroup->members(members);
    bool changed = false;
    bool failed = false;
    for (const Endpoint& member : members) {
        if (!m_peerGroup->isMember(member))
            continue;
        try {
            // Each member works on a copy of the best answers so far, so one that throws halfway
            // leaves the list as it was.
            FileRefList theirs = files;
            // The result is not needed: even a partial answer is compared entry by entry below.
            m_net->statFiles(theirs, member);
            // Entries are matched by position. Versions compare as unsigned, where -1 would be
            // 4294967295 and beat all others, hence its separate tests. From version 7, a member
            // with 9 replaces the entry, and a later one with 8 does not.
            for (std::size_t i = 0; i < files.size() && i < theirs.size(); ++i) {
                // -1 is no version: any version a member has is newer.
                if (theirs[i].version != -1 &&
                    (files[i].version == -1 || static_cast<std::uint32_t>(theirs[i].version) >
                                                   static_cast<std::uint32_t>(files[i].version))) {
                    files[i] = theirs[i];
                    changed = true;
                }
            }
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Download", kPeerClass, "statFiles", "Caught " << e << " from " << member);
            failed = true;
        } catch (...) {
            TW_LOG(LogLevel::Error, "Download", kPeerClass, "statFiles", "Caught unknown exception from " << member);
            failed = true;
        }
    }
    if (failed)
        syncAfterFailure("statFiles");
    // Says that something newer was found, not that the files exist: it is false when the members
    // only have the versions already listed.
    return changed;
}

bool ASPeer::stat(FileRef& file)
{
    FileRefList one{file};
    // Also false when no member has a newer version; the caller's entry is then unchanged.
    if (!statFiles(one) || one.size() != 1)
        return false;
    file = one.front();
    return true;
}

bool ASPeer::publish(const PublishRecord& record)
{
    // Goes to the local store alone; no member is contacted.
    return localStore() && localStore()->publish(record);
}

void ASPeer::setRuntimeVersion(std::int32_t version)
{
    RemoteStoreBase::setRuntimeVersion(version);
    // The inner store sends its own version with each preLoad request, so it has to follow this
    // one.
    m_net->setRuntimeVersion(version);
}

} // namespace TW
