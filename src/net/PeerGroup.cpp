#include "net/PeerGroup.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"
#include "net/ConnectionManager.h"
#include "net/ISocket.h"
#include "net/NetApp.h"
#include "net/PeerRequestWork.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>

namespace TW {

namespace {

constexpr const char* kPeerGroupClass = "PeerGroup";

using GroupLock = std::lock_guard<std::recursive_mutex>;

// Runs the group's leave from the background, for a member told to join while it should not.
class PeerGroupLeaveWork : public Work {
public:
    explicit PeerGroupLeaveWork(const PeerGroupPtr& group) : Work(false, 0), m_group(group) {}
    void run() override { m_group->leaveGroup(); }

private:
    PeerGroupPtr m_group;
};

} // namespace

PeerGroup::PeerGroup(const TWString& name) : Interface(name), m_groupName(name)
{
    if (NetApp::isOnline())
        if (const auto local = ConnectionManager::currentLocalEndpoint())
            m_self = *local;
}

PeerGroup::~PeerGroup()
{
    try {
        if (m_role != waiting)
            PeerGroup::leaveGroup();
    } catch (...) {
        // A destructor never throws; leaveGroup logs its own failures.
    }
}

TWString PeerGroup::roleToString(std::int32_t role)
{
    switch (role) {
    case server: return "server";
    case backup: return "backup";
    case peer: return "peer";
    case waiting: return "waiting";
    default: break;
    }
    StringStream s;
    s << "Role " << role << " was invalid in PeerGroup::roleToString(Role r)";
    throw IException(3, s.str());
}

TWString PeerGroup::stateToString(std::int32_t status)
{
    switch (status) {
    case uninitialized: return "uninitialized";
    case available: return "available";
    case unavailable: return "unavailable";
    case inUse: return "inUse";
    case full: return "full";
    case notAllowed: return "notAllowed";
    case redirect: return "redirect";
    default: break;
    }
    StringStream s;
    s << "Status " << status << " was invalid in PeerGroup::stateToString(Status s)";
    throw IException(3, s.str());
}

std::int32_t PeerGroup::checkedRole(std::int32_t value)
{
    roleToString(value);
    return value;
}

std::int32_t PeerGroup::checkedStatus(std::int32_t value)
{
    stateToString(value);
    return value;
}

void PeerGroup::writeMemberList(Request& r, const MemberMap& list)
{
    r.writeMapHeader(list.size());
    for (const auto& [id, location] : list)
        r << id << location;
}

void PeerGroup::readMemberList(Request& r, MemberMap& list)
{
    // The count is checked against the bytes left before anything is read.
    const std::uint32_t count = r.readMapHeader();
    MemberMap read;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        read.emplace(id, location);
    }
    // Only a whole list is merged.
    for (const auto& entry : read)
        list.insert(entry);
}

// --- State ---

PeerGroup::MemberVector PeerGroup::getMembers()
{
    GroupLock lock(m_lock);
    return MemberVector(m_members.begin(), m_members.end());
}

std::size_t PeerGroup::getMemberCount()
{
    GroupLock lock(m_lock);
    return m_members.size();
}

std::int32_t PeerGroup::role()
{
    GroupLock lock(m_lock);
    return m_role;
}

std::int32_t PeerGroup::status()
{
    GroupLock lock(m_lock);
    return m_status;
}

std::uint32_t PeerGroup::id()
{
    GroupLock lock(m_lock);
    return m_id;
}

PeerLocation PeerGroup::self()
{
    GroupLock lock(m_lock);
    return m_self;
}

PeerLocation PeerGroup::serverLocation()
{
    GroupLock lock(m_lock);
    return m_server;
}

PeerLocation PeerGroup::backupLocation()
{
    GroupLock lock(m_lock);
    return m_backup;
}

void PeerGroup::setId(std::uint32_t id)
{
    GroupLock lock(m_lock);
    m_id = id;
}

void PeerGroup::setSelf(const PeerLocation& self)
{
    GroupLock lock(m_lock);
    m_self = self;
}

void PeerGroup::setConnectTimeout(int seconds)
{
    GroupLock lock(m_lock);
    m_connectTimeout = seconds;
}

void PeerGroup::addObserver(std::unique_ptr<PeerGroupObserver> observer)
{
    GroupLock lock(m_lock);
    m_observers.push_back(std::move(observer));
}

Endpoint PeerGroup::chooseEndpoint(const PeerLocation& location)
{
    GroupLock lock(m_lock);
    return m_self.reachableEndpoint(location);
}

bool PeerGroup::isMember(const Endpoint& endpoint)
{
    GroupLock lock(m_lock);
    for (const auto& [id, location] : m_members)
        if (m_self.reachableEndpoint(location) == endpoint)
            return true;
    return false;
}

bool PeerGroup::isMemberAt(std::uint32_t id, const PeerLocation& location)
{
    GroupLock lock(m_lock);
    const auto it = m_members.find(id);
    return it != m_members.end() && it->second == location;
}

void PeerGroup::setRole(std::int32_t role)
{
    GroupLock lock(m_lock);
    if (role == m_role)
        return;
    const std::int32_t old = m_role;
    OnRoleChanged(old, role);
    notifyObservers([&](PeerGroupObserver& o) { o.roleChanged(*this, old, role); });
    m_role = role;
}

void PeerGroup::setStatus(std::int32_t status)
{
    GroupLock lock(m_lock);
    if (status == m_status)
        return;
    const std::int32_t old = m_status;
    OnStatusChanged(old, status);
    notifyObservers([&](PeerGroupObserver& o) { o.statusChanged(*this, old, status); });
    m_status = status;
}

ConnectionPtr PeerGroup::connectTo(const PeerLocation& location)
{
    const Endpoint target = chooseEndpoint(location);
    if (target.isEmpty())
        return nullptr;
    int timeout = -1;
    {
        GroupLock lock(m_lock);
        timeout = m_connectTimeout;
    }
    return ConnectionManager::currentConnection(target, true, timeout);
}

ThreadPolicy* PeerGroup::workPolicy()
{
    GroupLock lock(m_lock);
    if (!m_workPolicy)
        m_workPolicy = ThreadManager::getPolicy("PeerGroup");
    return m_workPolicy.get();
}

void PeerGroup::OnSync()
{
    GroupLock lock(m_lock);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "OnSync",
                   m_groupName << " Server: " << m_server.first().host() << " Backup: " << m_backup.first().host()
                               << " (" << m_members.size() << " peers)");
}

// --- Commands ---

bool PeerGroup::handleRequest(Request* request)
{
    try {
        if (handleCommand(*request))
            return true;
    } catch (const IException& e) {
        // A role or status outside its table, or a list that does not fit the message.
        TW_LOG_LIMITED_AS(e.code(), LogLevel::Note, "PeerGroup", kPeerGroupClass, "handleRequest",
                          m_groupName << "::" << request->commandName() << ": " << e.toString());
        throw;
    }
    if (forwardsUnknownCommands() && role() == server) {
        sendToMembers(*request, PeerLocation());
    }
    return false;
}

bool PeerGroup::handleCommand(Request& r)
{
    const TWString& command = r.commandName();
    if (command == "joinMe") {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        const bool answer = joinMe_i(id, location);
        r.resetBuffer();
        r << answer;
        return true;
    }
    if (command == "joinYou") {
        std::uint32_t id = 0;
        PeerLocation joiner;
        MemberMap list;
        r >> id >> joiner;
        readMemberList(r, list);
        notifyObservers([&](PeerGroupObserver& o) { o.joinRequestReceived(*this, r); });
        std::int32_t status = 0;
        std::int32_t givenRole = waiting;
        PeerLocation backupOut;
        PeerLocation redirectTo;
        const bool accepted = joinYou_i(id, joiner, status, givenRole, backupOut, list, redirectTo);
        r.resetBuffer();
        r << accepted << static_cast<char>(givenRole) << static_cast<char>(status);
        if (accepted) {
            r << backupOut;
            writeMemberList(r, list);
        } else if (status == redirect) {
            r << redirectTo;
        }
        notifyObservers([&](PeerGroupObserver& o) { o.joinReplyWritten(*this, r); });
        return true;
    }
    if (command == "canIJoinYou" || command == "canYouJoinMe") {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        std::int32_t status = 0;
        PeerLocation redirectTo;
        const bool answer = command == "canIJoinYou" ? canIJoinYou_i(id, location, status, redirectTo)
                                                     : canYouJoinMe_i(id, location, status, redirectTo);
        r.resetBuffer();
        r << answer << static_cast<char>(status) << redirectTo;
        return true;
    }
    if (command == "spliceGroups") {
        PeerLocation location;
        r >> location;
        const bool answer = spliceGroups_i(location);
        r.resetBuffer();
        r << answer;
        return true;
    }
    if (command == "leaveGroup") {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        leaveGroup_i(id, location);
        r.resetBuffer();
        return true;
    }
    if (command == "abandonGroup") {
        PeerLocation location;
        r >> location;
        resetGroup(location, false);
        r.resetBuffer();
        return true;
    }
    if (command == "sync") {
        std::uint32_t asker = 0;
        r >> asker;
        GroupLock lock(m_lock);
        notifyObservers([&](PeerGroupObserver& o) { o.syncRequestReceived(*this, r); });
        MemberMap list;
        fillMemberList(asker, list);
        r.resetBuffer();
        r << m_id << m_server << m_backup;
        writeMemberList(r, list);
        notifyObservers([&](PeerGroupObserver& o) { o.syncReplyWritten(*this, r); });
        return true;
    }
    if (command == "syncGroup") {
        std::uint32_t id = 0;
        PeerLocation serverIn;
        PeerLocation backupIn;
        MemberMap list;
        r >> id >> serverIn >> backupIn;
        readMemberList(r, list);
        notifyObservers([&](PeerGroupObserver& o) { o.syncGroupReceived(*this, r); });
        syncGroup_i(id, serverIn, backupIn, list);
        r.resetBuffer();
        return true;
    }
    if (command == "tellServerToPickNewBackup" || command == "promoteBackupToServer") {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        const bool answer = command == "promoteBackupToServer" ? promoteBackupToServer_i(id, location)
                                                               : tellServerToPickNewBackup_i(id, location);
        r.resetBuffer();
        r << answer;
        return true;
    }
    if (command == "pleaseHoldElections") {
        std::uint32_t id = 0;
        char roleByte = 0;
        r >> id >> roleByte;
        const std::int32_t asked = checkedRole(static_cast<unsigned char>(roleByte));
        PeerLocation elected;
        const bool answer = pleaseHoldElections_i(id, asked, elected);
        r.resetBuffer();
        r << answer << elected;
        return true;
    }
    if (command == "notifyPeersOfNewRole") {
        std::uint32_t id = 0;
        PeerLocation location;
        char roleByte = 0;
        r >> id >> location >> roleByte;
        const std::int32_t newRole = checkedRole(static_cast<unsigned char>(roleByte));
        const bool answer = notifyPeersOfNewRole_i(id, location, newRole);
        r.resetBuffer();
        r << answer;
        return true;
    }
    if (command == "reportAWOLPeer") {
        std::uint32_t id = 0;
        r >> id;
        reportAWOLPeer_i(id);
        r.resetBuffer();
        return true;
    }
    return false;
}

// --- Client calls ---

namespace {

// A request on the connection, owned here.
std::unique_ptr<Request> groupRequest(const ConnectionPtr& connection, const TWString& name, const TWString& command)
{
    return std::unique_ptr<Request>(connection->createRequest(name, command));
}

} // namespace

bool PeerGroup::askToJoin(const TWString& command, PeerLocation& location, std::int32_t& status)
{
    ConnectionPtr connection = connectTo(location);
    if (!connection) {
        status = 0;
        return false;
    }
    try {
        auto r = groupRequest(connection, m_groupName, command);
        *r << id() << self();
        r->setTimeout(CommandTimeout);
        r->invoke(true, true);
        bool answer = false;
        char statusByte = 0;
        *r >> answer >> statusByte;
        status = checkedStatus(static_cast<unsigned char>(statusByte));
        if (!answer && status == redirect)
            *r >> location;
        return answer;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(e.code(), LogLevel::Debug, "PeerGroup", kPeerGroupClass, command.c_str(),
                          "Caught " << e.toString());
        status = 0;
        return false;
    }
}

bool PeerGroup::canIJoinYou(PeerLocation& location, std::int32_t& status)
{
    return askToJoin("canIJoinYou", location, status);
}

bool PeerGroup::canYouJoinMe(PeerLocation& location, std::int32_t& status)
{
    return askToJoin("canYouJoinMe", location, status);
}

bool PeerGroup::joinMe(const PeerLocation& location)
{
    ConnectionPtr connection = connectTo(location);
    if (!connection)
        return false;
    try {
        auto r = groupRequest(connection, m_groupName, "joinMe");
        *r << id() << self();
        r->setTimeout(CommandTimeout);
        r->invoke(true, true);
        bool answer = false;
        *r >> answer;
        return answer;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(e.code(), LogLevel::Debug, "PeerGroup", kPeerGroupClass, "joinMe", "Caught " << e.toString());
        return false;
    }
}

bool PeerGroup::joinYou(PeerLocation& target, std::int32_t& status, std::int32_t& roleOut, bool follow)
{
    std::set<PeerLocation> tried{self()};
    bool accepted = false;
    for (;;) {
        if (!tried.insert(target).second) {
            status = notAllowed;
            TW_LOG_LIMITED(LogLevel::Warning, "PeerGroup", kPeerGroupClass, "joinYou",
                           "Cannot attempt to join to " << chooseEndpoint(target)
                                                        << ", which would cause an endless loop.");
            return false;
        }
        ConnectionPtr connection = connectTo(target);
        if (!connection) {
            status = 0;
            return false;
        }
        try {
            auto r = groupRequest(connection, m_groupName, "joinYou");
            notifyObservers([&](PeerGroupObserver& o) { o.joinStarted(*this); });
            GroupLock lock(m_lock);
            *r << m_id << m_self;
            writeMemberList(*r, m_members);
            r->setTimeout(JoinTimeout);
            notifyObservers([&](PeerGroupObserver& o) { o.joinRequestSent(*this, *r); });
            r->invoke(true, true);
            char roleByte = 0;
            char statusByte = 0;
            *r >> accepted >> roleByte >> statusByte;
            const std::int32_t givenRole = checkedRole(static_cast<unsigned char>(roleByte));
            status = checkedStatus(static_cast<unsigned char>(statusByte));
            roleOut = givenRole;
            if (accepted) {
                PeerLocation backupIn;
                MemberMap list;
                *r >> backupIn;
                readMemberList(*r, list);
                setRole(givenRole);
                setStatus(inUse);
                m_server = givenRole == server ? m_self : target;
                m_backup = backupIn;
                m_members.insert(list.begin(), list.end());
                notifyObservers([&](PeerGroupObserver& o) {
                    o.joinReplyRead(*this, *r);
                    o.joined(*this);
                });
                const Endpoint at = m_self.reachableEndpoint(target);
                TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kPeerGroupClass, "joinYou",
                               m_groupName << ": Joined with server at " << at.host() << ":" << at.port() << " as "
                                           << roleToString(givenRole));
                OnJoined();
                break;
            }
            notifyObservers([&](PeerGroupObserver& o) { o.joinReplyRead(*this, *r); });
            if (status == redirect) {
                *r >> target;
                if (!follow)
                    return false;
                TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "joinYou",
                               "Performing automatic redirect to " << m_self.reachableEndpoint(target));
                continue;
            }
            TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kPeerGroupClass, "joinYou",
                           "Join failed with reason " << stateToString(status));
            break;
        } catch (const IException& e) {
            accepted = false;
            status = 0;
            roleOut = waiting;
            TW_LOG_LIMITED_AS(e.code(), LogLevel::Debug, "PeerGroup", kPeerGroupClass, "joinYou",
                              "Caught " << e.toString());
            break;
        }
    }
    if (role() == server)
        syncGroupAll();
    return accepted;
}

bool PeerGroup::spliceGroups(const PeerLocation& location)
{
    try {
        ConnectionPtr connection;
        auto r = createServerRequest("spliceGroups", connection);
        *r << location;
        sendToServer(*r, true);
        bool answer = false;
        *r >> answer;
        return answer;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(e.code(), LogLevel::Note, "PeerGroup", kPeerGroupClass, "spliceGroups",
                          "Caught " << e.toString());
        return false;
    }
}

void PeerGroup::leaveGroup()
{
    PeerLocation target;
    {
        GroupLock lock(m_lock);
        OnLeave();
        notifyObservers([&](PeerGroupObserver& o) { o.leaving(*this); });
        if ((m_role == server && m_members.empty()) || m_id == 0) {
            resetGroup(m_server, true);
            return;
        }
    }
    const std::int32_t before = role();
    bool handedOff = false;
    if (before == server || before == backup)
        handedOff = handOffRole(before);
    {
        GroupLock lock(m_lock);
        target = (before == server && !handedOff) ? m_backup : m_server;
        TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kPeerGroupClass, "leaveGroup",
                       "Leaving " << m_groupName << " group");
    }
    try {
        ConnectionPtr connection = connectTo(target);
        if (connection) {
            auto r = groupRequest(connection, m_groupName, "leaveGroup");
            *r << id() << self();
            r->setTimeout(CommandTimeout);
            r->invoke(true, true);
        }
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(e.code(), LogLevel::Debug, "PeerGroup", kPeerGroupClass, "leaveGroup",
                          "Caught " << e.toString());
    } catch (...) {
        if (!ConnectionManager::shutDown())
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "leaveGroup", "Caught unknown exception");
    }
    GroupLock lock(m_lock);
    resetGroup(m_server, true);
}

void PeerGroup::abandonGroup()
{
    GroupLock lock(m_lock);
    if (m_role != server) {
        leaveGroup();
        return;
    }
    m_backup = PeerLocation();
    Request r(m_groupName, "abandonGroup");
    r << m_self;
    sendToMembers(r, PeerLocation());
    resetGroup(m_self, false);
}

void PeerGroup::readSyncReply(Request& reply)
{
    GroupLock lock(m_lock);
    std::uint32_t serverId = 0;
    PeerLocation serverIn;
    PeerLocation backupIn;
    MemberMap list;
    reply >> serverId >> serverIn >> backupIn;
    readMemberList(reply, list);
    m_server = serverIn;
    m_backup = backupIn;
    m_members.insert(list.begin(), list.end());
    if (m_backup == m_self && m_role == peer)
        setRole(backup);
}

void PeerGroup::sync()
{
    std::int32_t current = role();
    if (current == waiting)
        return;
    if (current == server) {
        if (getMemberCount() > 0)
            syncGroupAll();
    } else {
        ConnectionPtr connection = connectTo(serverLocation());
        if (!connection) {
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "sync",
                           "Could not connect to local server. Connection was nil.");
        } else {
            try {
                GroupLock lock(m_lock);
                auto r = groupRequest(connection, m_groupName, "sync");
                *r << m_id;
                r->setTimeout(CommandTimeout);
                notifyObservers([&](PeerGroupObserver& o) { o.syncRequestSent(*this, *r); });
                r->invoke(true, true);
                readSyncReply(*r);
                notifyObservers([&](PeerGroupObserver& o) { o.syncReplyRead(*this, *r); });
            } catch (const IException& e) {
                TW_LOG_LIMITED_AS(e.code(), LogLevel::Debug, "PeerGroup", kPeerGroupClass, "sync",
                                  "Caught " << e.toString());
            }
        }
    }
    OnSync();
}

bool PeerGroup::makeAvailable()
{
    GroupLock lock(m_lock);
    if (m_status != uninitialized && m_status != unavailable)
        return true;
    notifyObservers([&](PeerGroupObserver& o) { o.madeAvailable(*this); });
    setStatus(available);
    setRole(waiting);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "makeAvailable",
                   m_groupName << " (" << m_self.first().host() << ", port #" << m_self.first().port() << ")");
    return true;
}

bool PeerGroup::makeUnavailable()
{
    GroupLock lock(m_lock);
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kPeerGroupClass, "makeUnavailable",
                   m_groupName << " (" << m_self.first().host() << ", port #" << m_self.first().port() << ")");
    if (m_role != waiting)
        leaveGroup();
    if (m_status != unavailable)
        notifyObservers([&](PeerGroupObserver& o) { o.madeUnavailable(*this); });
    setStatus(unavailable);
    return true;
}

// --- Handlers of joining and leaving ---

bool PeerGroup::joinMe_i(std::uint32_t, const PeerLocation& location)
{
    return spliceGroups(location);
}

bool PeerGroup::spliceGroups_i(const PeerLocation& location)
{
    const std::int32_t current = role();
    if (current != server && current != waiting)
        return false;
    PeerLocation target = location;
    std::int32_t status = 0;
    std::int32_t givenRole = waiting;
    return joinYou(target, status, givenRole, true);
}

bool PeerGroup::joinYou_i(std::uint32_t id, const PeerLocation& joiner, std::int32_t& status, std::int32_t& roleOut,
                          PeerLocation& backupOut, MemberMap& list, PeerLocation& redirectTo)
{
    GroupLock lock(m_lock);
    // An id names a member only at its own address: a joiner that bears a member's id from
    // another computer moves no member (the member itself joins from its own address).
    const auto held = m_members.find(id);
    if (held != m_members.end() && !(held->second == joiner) &&
        !sameComputer(held->second.first().host(), joiner.first().host())) {
        TW_LOG_LIMITED(LogLevel::Warning, "PeerGroup", kPeerGroupClass, "joinYou_i",
                       m_groupName << ": Refusing the join of " << joiner.first().host() << " with the id " << id
                                   << " of the member at " << held->second.first().host());
        status = notAllowed;
        roleOut = waiting;
        return false;
    }
    if (m_status == available || (m_status == inUse && m_role == server)) {
        setRole(server);
        setStatus(inUse);
        m_server = m_self;
        status = inUse;
    } else if (m_role == backup && joiner == m_server) {
        status = inUse;
    } else {
        if (!canIJoinYou_i(id, joiner, status, redirectTo)) {
            roleOut = waiting;
            return false;
        }
    }
    bool changed = addToList(id, joiner, roleOut);
    for (const auto& [memberId, location] : list) {
        // The joiner's word adds members; it moves or replaces none.
        if (memberId == m_id || m_members.count(memberId) != 0 ||
            std::any_of(m_members.begin(), m_members.end(),
                        [&location = location](const auto& m) { return m.second == location; }))
            continue;
        std::int32_t ignored = peer;
        changed = addToList(memberId, location, ignored) || changed;
    }
    backupOut = m_backup;
    const Endpoint at = m_self.reachableEndpoint(joiner);
    TW_LOG_LIMITED_AS(id, LogLevel::Info, "PeerGroup", kPeerGroupClass, "joinYou_i",
                          at.host() << ":" << at.port() << " has joined the " << m_groupName << " group");
    list.clear();
    fillMemberList(id, list);
    if (changed && m_role == server)
        syncGroupAll();
    return true;
}

bool PeerGroup::sameComputer(const TWString& host, const TWString& other)
{
    if (host == other)
        return true;
    const std::uint32_t address = ntohl(ISocket::resolveHost(host));
    return address != 0 && address == ntohl(ISocket::resolveHost(other));
}

bool PeerGroup::canIJoinYou_i(std::uint32_t id, const PeerLocation& location, std::int32_t& status,
                              PeerLocation& redirectTo)
{
    GroupLock lock(m_lock);
    if (m_status == available || (m_status == inUse && m_role == server)) {
        status = available;
        return true;
    }
    if (m_status == inUse) {
        if (m_self.reachableEndpoint(location) != m_self.reachableEndpoint(m_server) && !(m_self == m_server)) {
            ConnectionPtr connection = connectTo(m_server);
            if (connection && connection->connected()) {
                status = redirect;
                redirectTo = m_server;
            } else {
                status = 0;
            }
            return false;
        }
        if (handOffRole(server))
            return canIJoinYou_i(id, location, status, redirectTo);
        status = unavailable;
        return false;
    }
    status = m_status;
    return false;
}

bool PeerGroup::canYouJoinMe_i(std::uint32_t, const PeerLocation&, std::int32_t& status, PeerLocation& redirectTo)
{
    GroupLock lock(m_lock);
    if (m_status == available) {
        status = available;
        return true;
    }
    if (m_status == inUse) {
        status = redirect;
        redirectTo = m_server;
        return false;
    }
    status = unavailable;
    return false;
}

bool PeerGroup::addToList(std::uint32_t id, const PeerLocation& location, std::int32_t& roleOut)
{
    GroupLock lock(m_lock);
    if (id == m_id || location == m_self) {
        TW_LOG_LIMITED(LogLevel::Warning, "PeerGroup", kPeerGroupClass, "addToList",
                       m_groupName << ": Failing attempt to add self to peer list");
        return false;
    }
    auto roleOf = [this](const PeerLocation& at) -> std::int32_t {
        if (at == m_backup)
            return backup;
        if (at == m_server)
            return server;
        return peer;
    };
    bool present = false;
    bool moved = false;
    const Endpoint at = m_self.reachableEndpoint(location);
    for (auto it = m_members.begin(); it != m_members.end();) {
        if (it->second == location && it->first == id) {
            present = true;
            roleOut = roleOf(location);
            TW_LOG_LIMITED_AS(id, LogLevel::Info, "PeerGroup", kPeerGroupClass, "addToList",
                                  "This location host:" << at.host() << " (" << at.port() << ") oid = " << id
                                                        << " was already in the list with oid = " << it->first
                                                        << ", updating!");
            ++it;
        } else if (it->second == location) {
            TW_LOG_LIMITED_AS(id, LogLevel::Info, "PeerGroup", kPeerGroupClass, "addToList",
                                  "This location host:" << at.host() << " (" << at.port() << ") oid = " << id
                                                        << " was in the list with oid = " << it->first
                                                        << ", erasing old oid!");
            const auto next = std::next(it);
            if (m_backup == location)
                m_backup = PeerLocation();
            else if (m_server == location)
                m_server = PeerLocation();
            removePeer(it);
            it = next;
        } else if (it->first == id) {
            if (m_backup == it->second)
                m_backup = location;
            if (m_server == it->second)
                m_server = location;
            it->second = location;
            roleOut = roleOf(location);
            moved = true;
            ++it;
        } else {
            ++it;
        }
    }
    if (present)
        return false;
    if (moved)
        return true;
    m_members.emplace(id, location);
    if (m_backup.first().isEmpty()) {
        m_backup = location;
        roleOut = backup;
    } else if (m_server.first().isEmpty()) {
        m_server = location;
        roleOut = server;
    } else {
        roleOut = peer;
    }
    return true;
}

void PeerGroup::fillMemberList(std::uint32_t id, MemberMap& list)
{
    GroupLock lock(m_lock);
    for (const auto& [memberId, location] : m_members)
        if (memberId != id)
            list.insert_or_assign(memberId, location);
    list.insert_or_assign(m_id, m_self);
}

void PeerGroup::leaveGroup_i(std::uint32_t id, const PeerLocation& location)
{
    GroupLock lock(m_lock);
    const Endpoint at = m_self.reachableEndpoint(location);
    // A leave names its member by id and location both: another member's id beside the
    // sender's own location removes no one.
    if (isMemberAt(id, location) && removePeerById(id)) {
        TW_LOG_LIMITED_AS(id, LogLevel::Info, "PeerGroup", kPeerGroupClass, "leaveGroup_i",
                              at.host() << ":" << at.port() << " has left the " << m_groupName << " group");
    } else {
        TW_LOG_LIMITED_AS(id, LogLevel::Note, "PeerGroup", kPeerGroupClass, "leaveGroup_i",
                              m_groupName << " NON-PEER: leaveGroup_i(" << id << "@" << at.host() << "," << at.port() << ")");
    }
    syncGroupAll();
}

void PeerGroup::resetGroup(const PeerLocation& location, bool notify)
{
    GroupLock lock(m_lock);
    if (!(location == m_server))
        return;
    m_server = PeerLocation();
    m_backup = PeerLocation();
    m_members.clear();
    setRole(waiting);
    setStatus(available);
    if (notify) {
        notifyObservers([&](PeerGroupObserver& o) { o.reset(*this); });
        OnReset();
    }
}

void PeerGroup::syncGroupAll(bool inlineRun)
{
    GroupLock lock(m_lock);
    if (m_members.empty()) {
        leaveGroup();
        return;
    }
    const MemberMap members = m_members;
    for (const auto& [memberId, location] : members)
        syncGroup(memberId, location, inlineRun);
    OnSync();
}

void PeerGroup::syncGroup(std::uint32_t id, const PeerLocation& member, bool inlineRun)
{
    GroupLock lock(m_lock);
    MemberMap list;
    fillMemberList(id, list);
    Request r(m_groupName, "syncGroup");
    r << m_id << m_server << m_backup;
    writeMemberList(r, list);
    notifyObservers([&](PeerGroupObserver& o) { o.syncGroupBuilt(*this, r); });
    sendToMember(r, id, member, inlineRun);
}

void PeerGroup::syncGroup_i(std::uint32_t, const PeerLocation& serverIn, const PeerLocation& backupIn,
                            MemberMap& list)
{
    GroupLock lock(m_lock);
    m_server = serverIn;
    m_backup = backupIn;
    m_members.insert(list.begin(), list.end());
    if (m_backup == m_self) {
        setRole(backup);
    } else {
        const std::int32_t before = m_status;
        const bool wasWaiting = m_role == waiting;
        setRole(peer);
        if (wasWaiting) {
            if (before == uninitialized || before == unavailable)
                workPolicy()->queueWork(makeCounted<PeerGroupLeaveWork>(PeerGroupPtr::share(this)));
            else
                setStatus(inUse);
        }
    }
    OnSync();
}

} // namespace TW
