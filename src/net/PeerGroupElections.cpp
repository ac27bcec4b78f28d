// The moving of roles in a peer group, the delivery of requests to its server and
// members, and the removal of members that cannot be reached.
#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/ConnectionManager.h"
#include "net/PeerGroup.h"
#include "net/PeerRequestWork.h"

namespace TW {

namespace {

// Moves the server and backup roles between members, carries requests to the server or to the
// members, and drops members that are gone. A role change usually starts on one computer, which
// sends a command, and ends in the matching _i handler on another, which checks its own role and
// the sender's location before it changes anything. The results reach the other members through a
// role broadcast or a sync round. Role, server, backup and member list are shared state under one
// recursive lock, which must stay recursive because these methods call each other while holding
// it.
constexpr const char* kElectionClass = "PeerGroup";

using ElectionLock = std::lock_guard<std::recursive_mutex>;

} // namespace

// Splits the work with holdElections: a role this member holds is passed on here, one it does not
// hold goes to an election. holdElections calls back only when the role is held, so the two do not
// call each other endlessly. Peer and waiting cannot be handed off and give false.
bool PeerGroup::handOffRole(std::int32_t asked)
{
    const std::int32_t current = role();
    if (asked == server)
        return current == server ? promoteBackupToServer() : holdElections(server);
    if (asked == backup)
        return current == backup ? tellServerToPickNewBackup() : holdElections(backup);
    return false;
}

bool PeerGroup::holdElections(std::int32_t asked)
{
    if (asked == peer)
        return false;
    ElectionLock lock(m_lock);
    if (m_role == asked)
        return handOffRole(asked);
    // Only two cases can be settled locally: a backup may take over as server, and a server may
    // name a new backup. A plain peer falls through to false, whichever of the two roles is asked
    // for.
    if ((m_role == backup && asked == server) || (m_role == server && asked == backup)) {
        PeerLocation elected;
        return pleaseHoldElections_i(m_id, asked, elected);
    }
    return false;
}

bool PeerGroup::promoteBackupToServer()
{
    ElectionLock lock(m_lock);
    if (m_role != server || m_backup.first().isEmpty())
        return false;
    // The local state changes before the backup is asked: this member is already a peer with an
    // empty list when the request goes out. A false result from here on therefore does not mean
    // that it is still the server.
    m_server = m_backup;
    m_backup = PeerLocation();
    m_members.clear();
    setRole(peer);
    ConnectionPtr connection = connectTo(m_server);
    if (!connection)
        return false;
    try {
        std::unique_ptr<Request> r(connection->createRequest(m_groupName, "promoteBackupToServer"));
        *r << m_id << m_self;
        r->setTimeout(CommandTimeout);
        r->invoke(true, true);
        bool answer = false;
        *r >> answer;
        return answer;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", kElectionClass, "promoteBackupToServer",
                          "Caught " << e.toString());
        return false;
    }
}

bool PeerGroup::promoteBackupToServer_i(std::uint32_t sender, const PeerLocation& location)
{
    ElectionLock lock(m_lock);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "promoteBackupToServer_i",
                   m_groupName << " promoteBackupToServer_i(" << sender << ")");
    // Only the location this backup knows as its server can promote it. A local election meets the
    // same test by setting m_server to its own location first.
    if (!(location == m_server) || m_role != backup)
        return false;
    m_server = m_self;
    setRole(server);
    m_backup = PeerLocation();
    // The new backup is the lowest id that is neither the sender nor this member. With sender 2,
    // own id 5 and members 2, 5 and 9, the first two are passed over and 9 is chosen. If nobody is
    // left, m_backup stays empty, which means the group has no backup.
    for (const auto& [memberId, member] : m_members) {
        if (memberId != sender && memberId != m_id) {
            m_backup = member;
            break;
        }
    }
    syncGroupAll();
    return true;
}

bool PeerGroup::tellServerToPickNewBackup()
{
    ElectionLock lock(m_lock);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "tellServerToPickNewBackup",
                   m_groupName << " tellServerToPickNewBackup(" << m_id << ")");
    if (m_role != backup)
        return false;
    ConnectionPtr connection = connectTo(m_server);
    if (!connection)
        return false;
    try {
        std::unique_ptr<Request> r(connection->createRequest(m_groupName, "tellServerToPickNewBackup"));
        *r << m_id << m_self;
        r->setTimeout(CommandTimeout);
        r->invoke(true, true);
        bool answer = false;
        *r >> answer;
        // The role is given up only after the server agreed. The server leaves the old backup out
        // of its broadcast, so this answer is how the member learns of the change.
        if (answer)
            setRole(peer);
        return answer;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", kElectionClass, "tellServerToPickNewBackup",
                          "Caught " << e.toString());
        return false;
    }
}

bool PeerGroup::tellServerToPickNewBackup_i(std::uint32_t, const PeerLocation& location)
{
    ElectionLock lock(m_lock);
    if (!(location == m_backup) || m_role != server)
        return false;
    // A copy is needed because location may refer to m_backup itself, as it does when removePeer
    // calls, and the next line clears that.
    const PeerLocation old = m_backup;
    m_backup = PeerLocation();
    for (const auto& [memberId, member] : m_members) {
        if (!(member == old)) {
            m_backup = member;
            // Id and location are copied so that the broadcast, which runs observers, does not
            // work on references into m_members. The loop is not resumed afterwards.
            const std::uint32_t chosen = memberId;
            const PeerLocation at = member;
            notifyPeersOfNewRole(chosen, at, old, backup);
            return true;
        }
    }
    return false;
}

bool PeerGroup::pleaseHoldElections_i(std::uint32_t sender, std::int32_t asked, PeerLocation& elected)
{
    ElectionLock lock(m_lock);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "pleaseHoldElections_i",
                   m_groupName << " pleaseHoldElections_i(" << sender << "," << asked << ")");
    if (asked == server && m_role == backup) {
        // promoteBackupToServer_i accepts only the known server's location, so this member names
        // itself the server first and then passes its own location.
        m_server = m_self;
        elected = m_self;
        return promoteBackupToServer_i(m_id, m_self);
    }
    if (asked == backup && m_role == server) {
        // Clearing m_backup makes the empty location passed next equal to it, which satisfies the
        // handler's check. The handler then has no old backup to pass over and takes the first
        // member in id order whose location is not empty.
        m_backup = PeerLocation();
        const bool answer = tellServerToPickNewBackup_i(m_id, PeerLocation());
        elected = m_backup;
        return answer;
    }
    elected = PeerLocation();
    return false;
}

// Tells one member of a role without waiting for a reply: true means that the request was sent
// without an exception, not that the member took the role.
bool PeerGroup::notifyPeerOfNewRole(std::uint32_t id, const PeerLocation& location, std::int32_t newRole)
{
    ElectionLock lock(m_lock);
    ConnectionPtr connection = connectTo(location);
    if (!connection)
        return false;
    try {
        std::unique_ptr<Request> r(connection->createRequest(m_groupName, "notifyPeersOfNewRole"));
        *r << id << location << static_cast<char>(newRole);
        r->invoke(false, true);
        return true;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", kElectionClass, "notifyPeerOfNewRole",
                          "Caught " << e.toString());
        return false;
    }
}

bool PeerGroup::notifyPeersOfNewRole(std::uint32_t id, const PeerLocation& location, const PeerLocation& excluded,
                                     std::int32_t newRole)
{
    ElectionLock lock(m_lock);
    notifyObservers([&](PeerGroupObserver& o) { o.beforeRoleBroadcast(*this, id, newRole, location); });
    Request r(m_groupName, "notifyPeersOfNewRole");
    r << id << location << static_cast<char>(newRole);
    // Deliveries are only queued here, so the observers' second call means that the broadcast was
    // handed over, not that members have received it.
    sendToMembers(r, excluded);
    notifyObservers([&](PeerGroupObserver& o) { o.afterRoleBroadcast(*this, id, newRole, location); });
    return true;
}

bool PeerGroup::notifyPeersOfNewRole_i(std::uint32_t id, const PeerLocation& location, std::int32_t newRole)
{
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "notifyPeersOfNewRole_i",
                   " notifyPeersOfNewRole_i(" << id << "," << newRole << ")");
    ElectionLock lock(m_lock);
    if (newRole == server)
        m_server = location;
    else if (newRole == backup)
        m_backup = location;
    // A member learns of its own new role by finding its own location in the message. A new server
    // takes the first member in id order as backup and starts a sync round; with an empty list it
    // has neither a backup nor anybody to tell.
    if (location == m_self) {
        setRole(newRole);
        if (newRole == server) {
            m_backup = m_members.empty() ? PeerLocation() : m_members.begin()->second;
            if (!m_members.empty())
                syncGroupAll();
        }
    } else {
        // An id already listed keeps its old location, since emplace does not overwrite.
        m_members.emplace(id, location);
    }
    return true;
}

// Looks for a new server when the old order is lost, by offering the role to members in ascending
// id order until one can be sent the message. A candidate offers it only to ids below its own and
// otherwise takes it: with own id 7 and members 3 and 9, only 3 is tried. A member that is no
// candidate tries the whole list and gives false if nobody is reached.
bool PeerGroup::restoreOrderFromChaos(bool candidate)
{
    try {
        ElectionLock lock(m_lock);
        m_server = PeerLocation();
        m_backup = PeerLocation();
        const MemberMap members = m_members;
        for (const auto& [memberId, location] : members) {
            if (candidate && memberId >= m_id)
                continue;
            // The member is sent its own location with the server role, which its handler
            // recognises as a promotion.
            if (notifyPeerOfNewRole(memberId, location, server)) {
                m_server = location;
                return true;
            }
        }
        if (candidate)
            return notifyPeersOfNewRole_i(m_id, m_self, server);
        TW_LOG_LIMITED(LogLevel::Note, "PeerGroup", kElectionClass, "restoreOrderFromChaos",
                       "Unable to restore order to " << m_groupName << ".  Abandoning group");
        return false;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", kElectionClass, "restoreOrderFromChaos",
                          "Caught " << e.toString());
        return false;
    }
}

bool PeerGroup::removePeer(MemberMap::iterator position)
{
    ElectionLock lock(m_lock);
    if (position == m_members.end())
        return false;
    // Id and location are copied because both are still used after the entry, and the iterator
    // with it, is erased.
    const std::uint32_t memberId = position->first;
    const PeerLocation location = position->second;
    const Endpoint at = m_self.reachableEndpoint(location);
    const int kind = location == m_server ? 0 : location == m_backup ? 1 : 2;
    const char* tag = kind == 0 ? " SRV " : kind == 1 ? " BAK " : " PEER ";
    TW_LOG_LIMITED_AS(kind, LogLevel::Debug, "PeerGroup", kElectionClass, "removePeer",
                      m_groupName << tag << memberId << "@" << at.host() << "," << at.port() << " is gone");
    if (m_role == server) {
        OnRemoveDeadPeer(memberId, location);
        notifyObservers([&](PeerGroupObserver& o) { o.memberRemoved(*this, memberId); });
    }
    const bool wasBackup = location == m_backup;
    m_members.erase(position);
    // The entry is erased first, so the lost backup cannot be chosen again. The handler refuses
    // unless this member is the server, so elsewhere the removal picks no new backup.
    if (wasBackup)
        tellServerToPickNewBackup_i(m_id, m_backup);
    return true;
}

bool PeerGroup::removePeer(const PeerLocation& location)
{
    ElectionLock lock(m_lock);
    for (auto it = m_members.begin(); it != m_members.end(); ++it)
        if (it->second == location)
            return removePeer(it);
    return false;
}

bool PeerGroup::removePeerById(std::uint32_t memberId)
{
    ElectionLock lock(m_lock);
    // An unknown id yields the end iterator, which removePeer answers with false.
    return removePeer(m_members.find(memberId));
}

void PeerGroup::reportAWOLPeer(std::uint32_t memberId, const Endpoint& endpoint)
{
    if (role() != server) {
        try {
            ConnectionPtr connection;
            auto r = createServerRequest("reportAWOLPeer", connection);
            // Without a connection the request is detached, and the report is dropped instead of
            // being handled here.
            if (connection) {
                *r << memberId;
                r->invoke(RequestConnectionPtr(connection), false, true);
            }
        } catch (const IException& e) {
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Note, "PeerGroup", kElectionClass, "reportAWOLPeer",
                              "Caught " << e.toString());
        }
        return;
    }
    ElectionLock lock(m_lock);
    const auto it = m_members.find(memberId);
    // The reported endpoint must still be where the member is reached, so a late report about an
    // earlier address does not remove a member now listed elsewhere.
    if (it != m_members.end() && m_self.reachableEndpoint(it->second) == endpoint) {
        // Of a kind per role the member had: the id is the reporter's to choose.
        const int role = it->second == m_server ? 0 : it->second == m_backup ? 1 : 2;
        TW_LOG_LIMITED_AS(role, LogLevel::Note, "PeerGroup", kElectionClass, "reportAWOLPeer",
                          endpoint << " has been reported AWOL.  Removing from group.");
        removePeer(it);
        syncGroupAll();
    } else {
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "reportAWOLPeer",
                       endpoint << " is not a peer.  Ignoring");
    }
}

void PeerGroup::reportAWOLPeer_i(std::uint32_t memberId)
{
    // The member is checked by the next round of "syncGroup", which goes to it too: one
    // round waits at most, however many reports come.
    ElectionLock lock(m_lock);
    if (m_members.count(memberId) != 0)
        syncGroupAll();
}

std::unique_ptr<Request> PeerGroup::createServerRequest(const TWString& command, ConnectionPtr& connection)
{
    PeerLocation target;
    {
        ElectionLock lock(m_lock);
        if (m_role == server || m_role == waiting)
            return std::make_unique<Request>(m_groupName, command);
        // The location is copied so that connecting happens after the lock is released.
        target = m_server;
    }
    connection = connectTo(target);
    if (!connection)
        return std::make_unique<Request>(m_groupName, command);
    return std::unique_ptr<Request>(connection->createRequest(m_groupName, command));
}

// Tries until the request is handled here or sent to a server, holding an election after each
// failure. A detached request of a peer or backup has no connection and goes straight to the
// election.
void PeerGroup::sendToServer(Request& request, bool expectReply)
{
    RequestConnectionPtr connection = request.connection();
    for (;;) {
        bool here = false;
        {
            ElectionLock lock(m_lock);
            here = m_role == server || m_role == waiting;
        }
        if (here) {
            // Handled without the group's lock held throughout (each handler takes it): a
            // splice it starts waits for another computer.
            request.seekToBody();
            handleRequest(&request);
            // The request is rewound again so that the caller reads it from the start of its body,
            // as it would a reply from a remote server.
            request.seekToBody();
            return;
        }
        bool sent = false;
        if (connection) {
            try {
                if (expectReply) {
                    // The call runs on a copy, so a failed attempt leaves the original intact for
                    // the next pass. On success the copy with the reply replaces it, and the
                    // connection is set again.
                    Request copy(request);
                    copy.setTimeout(CommandTimeout);
                    copy.invoke(connection, true, true);
                    request = copy;
                    request.setConnection(connection);
                } else {
                    request.invoke(connection, false, true);
                }
                sent = true;
            } catch (const IException& e) {
                TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kElectionClass, "sendToServer",
                                  "Caught " << e.toString());
            }
        }
        if (sent)
            return;
        PeerLocation lost;
        {
            ElectionLock lock(m_lock);
            lost = m_server;
            // The server changed while this request was under way: it is not retried.
            if (connection && connection->remoteEndpoint() != m_self.reachableEndpoint(m_server))
                break;
            TW_LOG_LIMITED(LogLevel::Warning, "PeerGroup", kElectionClass, "sendToServer",
                           m_groupName << ": Asking backup to hold elections");
            removePeer(lost);
            // A backup promotes itself here, and the next pass handles the request locally. A
            // plain peer gets false, so the call ends in the exception below.
            if (!holdElections(server))
                break;
            if (m_role == server || m_role == waiting || m_server.first().isEmpty()) {
                TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kElectionClass, "sendToServer",
                               "Avoiding attempt to connect to myself after elections.");
                continue;
            }
            lost = m_server;
        }
        ConnectionPtr next = connectTo(lost);
        connection = next ? RequestConnectionPtr(next) : RequestConnectionPtr();
    }
    TW_LOG_LIMITED(LogLevel::Warning, "PeerGroup", kElectionClass, "sendToServer",
                   m_groupName << ": Elections failed or still incomplete. Unable to send " << request.interfaceName()
                               << "::" << request.commandName());
    throw IException(3072, "Elections failed or still incomplete in sendToServer.");
}

void PeerGroup::sendToMember(Request& request, std::uint32_t memberId, const PeerLocation& member, bool inlineRun)
{
    // The work shares ownership of the group, so the group outlives a queued delivery. The
    // endpoint is chosen now, not when the work runs.
    auto work = makeCounted<PeerRequestWork>(PeerGroupPtr::share(this), request, memberId, chooseEndpoint(member));
    if (inlineRun)
        work->start();
    else
        queueGroupWork(work);
}

void PeerGroup::sendToMembers(Request& request, const PeerLocation& excluded)
{
    ElectionLock lock(m_lock);
    // Each delivery is queued rather than run inline, so the lock is not held while members are
    // contacted.
    for (const auto& [memberId, member] : m_members)
        if (!(member == excluded))
            sendToMember(request, memberId, member, false);
}

} // namespace TW
