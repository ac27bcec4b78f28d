/*
 * Exchanges asset projects and root oids with the members of a local peer group, from both ends.
 * On the asking and announcing side, askPeersForProjects and askPeersForRootOid run their
 * questions through askEachMember, and what arrives goes to the store or into the returned oid;
 * announcements go out one-way. On the answering side, handleProjectPeerRequest checks the sender
 * first and only then reads the request, which it reuses for the reply. Writer and reader of each
 * message stream the same fields in the same order, so a change to one needs the same change in
 * the other.
 */
#include "distribution/ProjectPeers.h"

#include "foundation/AppLog.h"
#include "foundation/CRCStorage.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "net/Connection.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "wire/Request.h"
#include "wire/RequestRecords.h"

#include <map>

namespace TW {

const char* const kProjectUpdateRequest = "ProjectUpdateRequest";
const char* const kProjectUpdateNotify = "ProjectUpdateNotify";
const char* const kProjectUpdateRootRequest = "ProjectUpdateRootRequest";
const char* const kProjectUpdateRootNotify = "ProjectUpdateRootNotify";

namespace {

constexpr const char* kPeerRoot = "/";
constexpr int kPeerQuestionTimeout = 10;
// A member that does not serve a command answers with these.
constexpr std::int32_t kNoSuchCommand = 0xC02;
constexpr std::int32_t kNoSuchInterface = 0xC03;
constexpr std::int32_t kNotAuthorized = 4;

// Oids, CRCs and versions travel as signed numbers in an IntTriple but are ordered as unsigned
// ones: -1 becomes 4294967295 and ranks above 1.
std::uint32_t asUnsigned(std::int32_t n)
{
    return static_cast<std::uint32_t>(n);
}

// Zero stands for "no root stored"; callers test for it before they compare or answer. The oid is
// set back to 0 after a failed lookup, so nothing left in it can pass for a root.
std::int32_t storedRootOid(AssetProjectStore& store)
{
    std::int32_t oid = 0;
    if (!store.getProjectOid(kPeerRoot, oid))
        oid = 0;
    return oid;
}

// The local peer group with one user of the project exchange.
class LocalProjectPeers : public IProjectPeers {
public:
    // The group is used at once, so it must not be null. The user added here is given back by
    // leave, at the latest in the destructor.
    explicit LocalProjectPeers(LocalPeerGroupPtr group) : m_group(std::move(group)) { m_group->addUser(); }
    ~LocalProjectPeers() override { leave(); }

    TWString interfaceName() override { return m_group->getName(); }
    void members(std::vector<Endpoint>& out) override { m_group->getMembers(out); }
    bool isMember(const Endpoint& member) override { return m_group->isMember(member); }
    bool invoke(const Endpoint& member, Request& request) override
    {
        const ConnectionPtr connection =
            ConnectionManager::currentConnection(member, true, LocalPeerGroup::getConnectionTimeout());
        if (!connection || !connection->connected())
            return false;
        if (NetApp::trace())
            TW_LOG(LogLevel::Debug, "Res", "IAssetProject", "invoke",
                   "Invoking " << request.interfaceName() << "::" << request.commandName() << " to "
                               << connection->remoteEndpoint().host() << ": " << connection->remoteEndpoint().port());
        request.invoke(RequestConnectionPtr(connection), true, true);
        return true;
    }
    void invokeToMembersAsync(const Request& request) override { m_group->invokeToGroupMembersAsync(request); }
    void sync() override
    {
        // A failed sync is only logged, so a round of questions that ends with one still returns
        // its result. Exceptions other than IException pass through.
        try {
            m_group->sync();
        } catch (const IException& e) {
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", "sync", "Sync threw " << e);
        }
    }
    void addCallback(const TWString& command, PeerDispatchCallback callback) override
    {
        m_group->addDispatchCallback(command, std::move(callback));
    }
    void removeCallback(const TWString& command) override { m_group->removeDispatchCallback(command); }
    void leave() override
    {
        if (m_joined) {
            // Cleared before the call, so an explicit leave followed by the destructor's removes
            // one user, not two.
            m_joined = false;
            m_group->removeUser();
        }
    }

private:
    LocalPeerGroupPtr m_group;
    bool m_joined = true;
};

// Each triple is the oid, CRC and version the asker holds; only the oid and version decide the
// answer, the CRC is not looked at. Without a store the answer is a plain false.
void answerProjects(Request& request, AssetProjectStore* store)
{
    std::vector<IntTriple> asked;
    request >> asked;
    // The question must be read out completely before this, because the reply is written into the
    // same request.
    request.resetBuffer();
    std::map<TWString, AssetProjectData> answer;
    for (const IntTriple& triple : asked) {
        if (!store)
            break;
        std::int32_t oid = triple.first;
        // An asker that does not know the root's oid sends 0; it is replaced by the root oid
        // stored here, and skipped if there is none.
        if (oid == 0)
            oid = storedRootOid(*store);
        if (oid == 0)
            continue;
        TWString name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        // Only a strictly newer version is sent: asked with version 5, a stored 5 is skipped and a
        // stored 6 goes out. An asker without the project sends version 0, so any stored version
        // above 0 qualifies.
        if (!store->getProjectInfo(oid, name, crc, version) || version <= asUnsigned(triple.third))
            continue;
        AssetProjectData& entry = answer[name];
        ProjectOidSet dependencies;
        // The version is tested again because the store may have changed since getProjectInfo. The
        // key is built from the values of this second read, so that it describes the data sent
        // with it.
        if (store->readProject(oid, name, crc, version, entry.data, dependencies) && version > asUnsigned(triple.third)) {
            entry.key = IntTriple{oid, static_cast<std::int32_t>(crc), static_cast<std::int32_t>(version)};
            entry.dependencies = std::move(dependencies);
        } else {
            // The entry was created before the read, to receive the data in place; left here after
            // a failure, it would be sent as an empty project.
            answer.erase(name);
        }
    }
    // The map follows only after true; the asker stops reading after false.
    request << !answer.empty();
    if (!answer.empty())
        request << answer;
}

} // namespace

std::shared_ptr<IProjectPeers> joinLocalProjectPeers(const TWString& groupName)
{
    return std::make_shared<LocalProjectPeers>(LocalPeerGroup::findOrCreate(groupName));
}

// Data whose CRC-32 is 0x11223344 passes with 0x11223344 and with 0x44332211.
bool projectCrcMatches(const Blob& data, std::uint32_t crc) { return crc32MatchesEitherOrder(data, crc); }

bool handleProjectPeerRequest(Request& request, ProjectPeerHost& host)
{
    const TWString command = request.commandName();
    const Endpoint sender = request.getEndpoint();
    if (NetApp::trace())
        TW_LOG(LogLevel::Debug, "Res", "IAssetProject", "onPeerDispatchCallback",
               "Received " << request.interfaceName() << "::" << command << " from " << sender.host() << ": "
                           << sender.port());
    // Any other command is turned down before the membership test and before anything is read from
    // the request.
    const bool question = command == kProjectUpdateRequest || command == kProjectUpdateRootRequest;
    if (!question && command != kProjectUpdateNotify && command != kProjectUpdateRootNotify)
        return false;
    // A question gets an exception because its sender waits for a reply. An announcement is
    // one-way, so it is dropped with a log line and still counts as handled.
    if (!LocalPeerGroup::isMemberAddress(host.members, sender)) {
        if (question)
            throw IException(kNotAuthorized, "IAssetProject::" + command + " - Not Authorized");
        TW_LOG_LIMITED(LogLevel::Note, "Res", "IAssetProject", "onPeerDispatchCallback",
                       "Dropped " << command << " from " << sender.host() << ", not a member");
        return true;
    }
    AssetProjectStore* store = host.store;
    if (command == kProjectUpdateNotify) {
        std::int32_t oid = 0;
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        Blob data;
        std::vector<std::int32_t> dependencies;
        request >> oid >> name >> crc >> version >> data >> dependencies;
        if (!projectCrcMatches(data, crc)) {
            TW_LOG_LIMITED(LogLevel::Note, "Res", "IAssetProject", "onPeerDispatchCallback",
                           "Dropped project " << asUnsigned(oid) << " from " << sender.host()
                                              << ": its data does not match its CRC");
            return true;
        }
        // Versions are not compared here, and the store's verdict is not passed on: the
        // announcement counts as handled either way.
        if (store)
            store->updateProj(oid, TWString(name), crc, version, data,
                              ProjectOidSet(dependencies.begin(), dependencies.end()));
        return true;
    }
    if (command == kProjectUpdateRequest) {
        answerProjects(request, store);
        return true;
    }
    // Both root commands carry the same two fields, so they are read once for the question and the
    // announcement.
    std::int32_t oid = 0;
    Endpoint nameServer;
    request >> oid >> nameServer;
    const std::int32_t stored = store ? storedRootOid(*store) : 0;
    const bool sameServer = nameServer == host.nameServer;
    if (command == kProjectUpdateRootRequest) {
        request.resetBuffer();
        // The test is for a different root, not a higher one; the asker picks the highest. Asked
        // with 7 while 5 is stored, this replies true and 5, and the asker keeps 7. With no root
        // stored the reply is false.
        const bool differs = sameServer && stored != 0 && stored != oid;
        request << differs;
        if (differs)
            request << stored;
        return true;
    }
    // The announced oid is neither stored nor handed on; it only triggers onNewRoot. Either
    // callback may be empty, and then nothing happens.
    if (sameServer && stored != 0 && stored != oid && host.rootLoaded && host.rootLoaded() && host.onNewRoot)
        host.onNewRoot();
    return true;
}

namespace {

// How a round of questions treats a member's failure.
struct PeerRound {
    const char* command;
    // Goes into the log lines as the method name.
    const char* method;
    // "not found" answers (a member without the command) are ignored without a line.
    bool ignoreUnserved;
    // Other exceptions than IException count the member unreachable instead of leaving.
    bool catchAll;
};

// Asks each member in turn (10 s each), skipping those no longer members; a member
// unreachable or failing is logged and makes the group sync once after the round.
void askEachMember(IProjectPeers& peers, const PeerRound& round, const std::function<void(Request&)>& write,
                   const std::function<void(Request&, const Endpoint&)>& read)
{
    std::vector<Endpoint> members;
    peers.members(members);
    bool unreachable = false;
    for (const Endpoint& member : members) {
        // The list was copied before the round, and each question can take seconds, so a member
        // may have left by the time its turn comes.
        if (!peers.isMember(member))
            continue;
        try {
            // A fresh request for each member, since invoke puts the reply into the one it sent.
            // Calling write each time also lets a question include what earlier replies changed.
            Request request(peers.interfaceName(), round.command);
            write(request);
            request.setTimeout(kPeerQuestionTimeout);
            if (!peers.invoke(member, request)) {
                unreachable = true;
                continue;
            }
            read(request, member);
        } catch (const IException& e) {
            // Such a member was reached, so it does not cause a sync.
            if (round.ignoreUnserved && (e.code() == kNoSuchCommand || e.code() == kNoSuchInterface))
                continue;
            // An IException from write or read lands here too, so a reply that cannot be read
            // counts like a failed exchange, and the round goes on with the next member.
            unreachable = true;
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", round.method,
                   "Caught " << e << ", while trying to send to " << member.host() << " (" << member.port() << ")");
        } catch (...) {
            // Rethrowing ends the round: the remaining members are not asked and the group is not
            // synced.
            if (!round.catchAll)
                throw;
            unreachable = true;
            TW_LOG(LogLevel::Warning, "Res", "IAssetProject", round.method,
                   "Caught unknown exception, while trying to send to " << member.host() << " (" << member.port()
                                                                        << ")");
        }
    }
    if (unreachable)
        peers.sync();
}

// Stores a peer's answer when its data matches its CRC; whether the store took it.
bool storeFromPeer(AssetProjectStore& store, const TWString& name, const AssetProjectData& entry, const Endpoint& from)
{
    const std::uint32_t crc = asUnsigned(entry.key.second);
    if (!projectCrcMatches(entry.data, crc)) {
        TW_LOG_LIMITED(LogLevel::Note, "Res", "IAssetProject", "getLatestProjectFromGroup",
                       "Dropped project " << asUnsigned(entry.key.first) << " from " << from.host()
                                          << ": its data does not match its CRC");
        return false;
    }
    return store.updateProj(entry.key.first, name, crc, asUnsigned(entry.key.third), entry.data, entry.dependencies);
}

} // namespace

void askPeersForProjects(IProjectPeers& peers, AssetProjectStore& store, const std::set<std::int32_t>& wanted)
{
    std::vector<IntTriple> asked;
    for (const std::int32_t oid : wanted) {
        TWString name;
        std::uint32_t crc = 0;
        std::uint32_t version = 0;
        // Zeros mark a project not held here, whatever the failed lookup left behind.
        if (!store.getProjectInfo(oid, name, crc, version))
            crc = version = 0;
        asked.push_back(IntTriple{oid, static_cast<std::int32_t>(crc), static_cast<std::int32_t>(version)});
    }
    const PeerRound round{kProjectUpdateRequest, "getLatestProjectFromGroup", false, false};
    // Both lambdas share the list by reference, so it must outlive the round. If 7 is held at
    // version 3 and the first member sends version 5, the second is asked with 5 and answers only
    // with 6 or higher.
    askEachMember(
        peers, round, [&asked](Request& request) { request << asked; },
        [&asked, &store](Request& reply, const Endpoint& member) {
            bool newer = false;
            reply >> newer;
            if (!newer)
                return;
            std::map<TWString, AssetProjectData> received;
            reply >> received;
            for (const auto& [name, entry] : received) {
                // A refused entry leaves its triple as it was, so the next member can still supply
                // that project.
                if (!storeFromPeer(store, name, entry, member))
                    continue;
                // Members asked later are asked only for versions newer than this one.
                for (IntTriple& triple : asked) {
                    // A triple asked with oid 0 cannot match by oid, so the root is recognised by
                    // its name; the triple then takes on the real oid for the members still to be
                    // asked.
                    if (triple.first == entry.key.first || (triple.first == 0 && name == kPeerRoot)) {
                        triple = entry.key;
                        break;
                    }
                }
            }
        });
}

// The result is not written to the store. It equals the stored oid, or 0 without one, when no
// member offers a higher one.
std::int32_t askPeersForRootOid(IProjectPeers& peers, AssetProjectStore& store, const Endpoint& nameServer)
{
    const std::int32_t stored = storedRootOid(store);
    std::int32_t root = stored;
    // Both flags are set: members without this command are passed over silently, and a failure of
    // any kind leaves the round running.
    const PeerRound round{kProjectUpdateRootRequest, "getNewRootProjOidFromGroup", true, true};
    askEachMember(
        peers, round, [&](Request& request) { request << stored << nameServer; },
        [&root](Request& reply, const Endpoint&) {
            bool differs = false;
            reply >> differs;
            if (!differs)
                return;
            std::int32_t theirs = 0;
            reply >> theirs;
            if (asUnsigned(theirs) > asUnsigned(root))
                root = theirs;
        });
    return root;
}

void announceProject(IProjectPeers& peers, std::int32_t oid, const TWString& name, std::uint32_t crc,
                     std::uint32_t version, const Blob& data, const std::set<std::int32_t>& dependencies)
{
    // The CRC must match the data in one of the two byte orders, or the receivers drop the
    // project. The dependencies travel as a vector, which the receiver turns back into a set.
    Request request(peers.interfaceName(), kProjectUpdateNotify);
    request << oid << name.std() << crc << version << data
            << std::vector<std::int32_t>(dependencies.begin(), dependencies.end());
    peers.invokeToMembersAsync(request);
}

void announceRootOid(IProjectPeers& peers, std::int32_t oid, const Endpoint& nameServer)
{
    Request request(peers.interfaceName(), kProjectUpdateRootNotify);
    // The name server goes along so that clients of another one ignore the oid.
    request << oid << nameServer;
    peers.invokeToMembersAsync(request);
}

} // namespace TW
