/*
 * Keeps a peer group running on a local network: computers find each other by UDP broadcast, then
 * join, search and sync over connections. The first addUser publishes the group. Requests enter at
 * handleRequest, which checks the sender and passes them to the presence, search, callback or base
 * handlers; announce_i decides who joins whom by role and age. The server's periodic keep-alive,
 * the members' answers and the recovery timer find lost members, and restoreOrderFromChaos starts
 * the group over. The recursive m_lock guards group state; where the registry lock is needed as
 * well, it is taken first.
 */
#include "net/LocalPeerGroup.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadPolicy.h"
#include "foundation/Work.h"
#include "net/ConnectionManager.h"
#include "net/DataGram.h"
#include "net/ISocket.h"
#include "net/LocalPeerDiscovery.h"
#include "net/Message.h"
#include "net/NetApp.h"
#include "platform/NeverDestroyed.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

namespace TW {

namespace {

constexpr const char* kLocalGroupClass = "LocalPeerGroup";
using LocalGroupLock = std::lock_guard<std::recursive_mutex>;

// Never destroyed: a group a timer tick or a served request still holds at exit
// leaves the registry after the statics are gone.
std::mutex g_localGroupRegistryLock;
NeverDestroyed<std::map<TWString, LocalPeerGroup*>> g_localGroupRegistryStore;
// Maps the prefixed group name to a raw pointer, so the registry keeps no group alive. Readers
// hold the registry lock and turn the pointer into a reference with tryShare, which fails for a
// group on its way out.
std::map<TWString, LocalPeerGroup*>& g_localGroupRegistry = *g_localGroupRegistryStore;
NeverDestroyed<TWString> g_localDefaultGroupStore;
TWString& g_localDefaultGroup = *g_localDefaultGroupStore;
int g_localMaskBits = 26;
// In seconds. The constructor copies it, so a later change reaches groups created after it and not
// those already running.
int g_localConnectTimeout = 4;
// Set by tests while groups' timers may read it: read and swapped under its lock.
std::mutex g_localPortQueryLock;
NeverDestroyed<LocalPeerGroup::PortQuery> g_localPortQueryStore;
LocalPeerGroup::PortQuery& g_localPortQuery = *g_localPortQueryStore;

// Work on the "PeerGroup" policy that runs without the group lock: a sync may hold
// it, and neither cancelling a timer nor asking the server may happen under it.
class LocalGroupAfterSyncWork : public Work {
public:
    // Takes over the timer, which may be null, so that cancelling it happens on the thread that
    // runs the work.
    LocalGroupAfterSyncWork(const CountedPointer<LocalPeerGroup>& group, std::unique_ptr<TWTimer> timer, bool endSearch)
        : Work(false, 0), m_group(group), m_timer(std::move(timer)), m_endSearch(endSearch)
    {
    }
    void run() override
    {
        // Cancels first, which waits for a tick in progress. That tick may need the group lock, so
        // the wait has to happen here, where the lock is not held.
        m_timer.reset();
        if (m_endSearch && !PeerGroup::draining())
            m_group->endSearch();
    }

private:
    // Declared first and therefore destroyed last: the activity lasts until the group reference
    // and the timer below are gone.
    PeerGroup::Activity m_activity;
    CountedPointer<LocalPeerGroup> m_group;
    std::unique_ptr<TWTimer> m_timer;
    bool m_endSearch;
};

// The target of one of a group's timers: it enters the group only through a reference
// taken for the call. So a tick never runs once the group's destruction has begun (a
// subclass's part may be gone by then), and no destruction begins while a tick runs: the
// tick that drops the last reference ends the group after its own work.
std::unique_ptr<FuncHandle<void>> presenceTick(LocalPeerGroup* group, void (LocalPeerGroup::*callback)())
{
    return makeFuncHandle<void>([group, callback] {
        // Once the groups drain, no tick begins.
        const PeerGroup::Activity ticking(false);
        if (!ticking)
            return;
        // Once the last reference has gone, tryShare gives null and the tick does nothing.
        if (const auto alive = CountedPointer<LocalPeerGroup>::tryShare(group))
            (alive.get()->*callback)();
    });
}

// Asks a member named by a leave datagram whether it is still in the group.
class LocalGroupLeaveCheckWork : public Work {
public:
    // Holds a reference, so the group outlives the check. leaveByDatagram has noted the id in
    // m_leaveChecks, and finishLeaveCheck takes it out again.
    LocalGroupLeaveCheckWork(const CountedPointer<LocalPeerGroup>& group, std::uint32_t id, const PeerLocation& location)
        : Work(false, 0), m_group(group), m_id(id), m_location(location)
    {
    }
    void run() override { m_group->finishLeaveCheck(m_id, m_location); }

private:
    PeerGroup::Activity m_activity;
    CountedPointer<LocalPeerGroup> m_group;
    std::uint32_t m_id;
    PeerLocation m_location;
};

} // namespace

LocalPeerGroup::LocalPeerGroup(const TWString& groupName) : PeerGroup(TWString(InterfacePrefix) + groupName)
{
    // The endpoint may have no host yet; the id needs one, so the computer's own address fills in.
    TWString host = m_self.first().host();
    if (host.empty())
        host = NetApp::getHostIPAddress();
    m_id = peerId(host, m_self.first().port());
    m_connectTimeout = g_localConnectTimeout;
    // Whole seconds in 32 bits. announce_i compares these times between computers: the smaller one
    // is the older group, which the others join.
    m_startTime = static_cast<std::uint32_t>(TWTimer::now());
    // The timer may be given this before the constructor ends, because a tick enters the group
    // through a reference of its own.
    m_keepAliveTimer = std::make_unique<TWTimer>(presenceTick(this, &LocalPeerGroup::keepAliveCallback),
                                                 KeepAlivePeriod, KeepAlivePeriod);
}

LocalPeerGroup::~LocalPeerGroup()
{
    {
        // A scope of its own: the registry lock is released before m_lock is taken below, so the
        // two are not held together here.
        std::lock_guard registry(g_localGroupRegistryLock);
        // Looked up by value: a renamed group may sit under its old key.
        std::erase_if(g_localGroupRegistry, [this](const auto& entry) { return entry.second == this; });
    }
    // No tick runs on the group any more (see presenceTick); destroyed outside the lock,
    // each handle still waits for a call that has begun and found the group going.
    std::unique_ptr<TWTimer> recovery, keepAlive, announceTimer;
    {
        LocalGroupLock lock(m_lock);
        recovery = std::move(m_recoveryTimer);
        keepAlive = std::move(m_keepAliveTimer);
        announceTimer = std::move(m_announceTimer);
        m_dispatchCallbacks.clear();
        m_stragglers.clear();
    }
}

// ---------------------------------------------------------------- process-wide

CountedPointer<LocalPeerGroup> LocalPeerGroup::findOrCreate(const TWString& groupName)
{
    // Held from the lookup to the new entry, so two callers asking for the same name at once end
    // up with one group.
    std::lock_guard registry(g_localGroupRegistryLock);
    const TWString key = TWString(InterfacePrefix) + groupName;
    // Three cases follow: a new entry, which is null; an entry whose group is alive and is
    // returned; and an entry whose group is going, which the new group overwrites.
    auto [it, inserted] = g_localGroupRegistry.try_emplace(key, nullptr);
    if (!inserted && it->second != nullptr) {
        if (auto alive = CountedPointer<LocalPeerGroup>::tryShare(it->second))
            return alive;
        // Its last holder is releasing it; the new group takes the entry.
    } else if (!inserted) {
        TW_LOG(LogLevel::Note, "PeerGroup", kLocalGroupClass, "findOrCreate", "Race condition detected");
    }
    auto group = CountedPointer<LocalPeerGroup>::adopt(new LocalPeerGroup(groupName));
    // The entry is not a reference: when the last caller lets go, the group ends and its
    // destructor removes the entry.
    it->second = group.get();
    return group;
}

std::uint32_t LocalPeerGroup::hostAddress(const TWString& host)
{
    return ntohl(ISocket::resolveHost(host));
}

// Compares addresses and ignores ports, since a member's connections come from other ports than
// the one it lists.
bool LocalPeerGroup::isMemberAddress(const std::vector<Endpoint>& members, const Endpoint& sender)
{
    // Addresses only: no name a peer chose is looked up on the serving thread.
    const std::uint32_t address = numericAddress(sender.host());
    // Without this return, a sender whose host yields 0 would match a member whose host yields 0
    // as well.
    if (address == 0)
        return false;
    for (const Endpoint& m : members)
        if (numericAddress(m.host()) == address)
            return true;
    return false;
}

std::uint32_t LocalPeerGroup::peerId(const TWString& host, std::uint16_t port)
{
    return (hostAddress(host) << 16) + port;
}

TWString LocalPeerGroup::networkName(const TWString& name, std::uint32_t address, int bits)
{
    // 0 bits keep the whole address; a 32-bit shift of a 32-bit value is undefined.
    const std::uint32_t mask = (bits <= 0 || bits >= 32) ? 0xffffffffu : (0xffffffffu << (32 - bits));
    const std::uint32_t network = address & mask;
    // An address of zero names no network, so the name stays without a suffix.
    if (network == 0)
        return name;
    in_addr out{};
    out.s_addr = htonl(network);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &out, text, sizeof text);
    return name + "/" + text;
}

bool LocalPeerGroup::getConfiguredGroupName(TWString& name, AConfigFile& config, const TWString& fallback)
{
    // Prefers the host of the connection manager's local endpoint while online, and otherwise asks
    // for the computer's address. The overload below does the rest.
    TWString host;
    if (NetApp::isOnline())
        if (const auto local = ConnectionManager::currentLocalEndpoint())
            host = local->first().host();
    if (host.empty())
        host = NetApp::getHostIPAddress();
    return getConfiguredGroupName(name, config, fallback, host);
}

bool LocalPeerGroup::getConfiguredGroupName(TWString& name, AConfigFile& config, const TWString& fallback,
                                            const TWString& host)
{
    // Tries the group name, then the default domain, then the fallback. The result tells whether
    // the configuration supplied the name; the network suffix is added either way.
    name = config.getValue("Network", "LocalPeerGroupName", TWString()).toString();
    bool named = !name.empty();
    if (!named) {
        TWString domain = config.getValue("UserConfig", "DefaultDomain", TWString()).toString();
        // For this one domain the name server's host takes its place. If that host is empty, the
        // name counts as unset and the fallback applies.
        if (domain == "tarnwick") {
            Endpoint nameServer;
            NetApp::getNameServerEndpoint(nameServer);
            domain = nameServer.host();
        }
        named = !domain.empty();
        name = named ? domain : fallback;
    }
    // Just the first name found becomes the default, and it is kept without the network suffix.
    if (g_localDefaultGroup.empty())
        g_localDefaultGroup = name;
    // A missing value reads as the current limit, so it changes nothing; a value below 1 is logged
    // and ignored.
    const int limit = config.getValue("Network", "LocalPeerGroupMaxMembers", static_cast<int>(memberLimit())).toInt();
    if (limit < 1)
        TW_LOG(LogLevel::Warning, "PeerGroup", kLocalGroupClass, "getConfiguredGroupName",
               "LocalPeerGroupMaxMembers " << limit << " is below 1; keeping " << memberLimit());
    else
        setMemberLimit(static_cast<std::size_t>(limit));
    // Accepts 0 to 32, both ends included. With 0, sameSubnet takes in every address, while
    // networkName puts the whole address into the name.
    const int bits = config.getValue("Network", "LocalPeerGroupMask", g_localMaskBits).toInt();
    if (bits < 0 || bits > 32)
        TW_LOG(LogLevel::Warning, "PeerGroup", kLocalGroupClass, "getConfiguredGroupName",
               "LocalPeerGroupMask " << bits << " is outside 0 to 32; keeping " << g_localMaskBits);
    else
        g_localMaskBits = bits;
    // Comes last because it needs the mask read just above.
    name = networkName(name, hostAddress(host), g_localMaskBits);
    return named;
}

void LocalPeerGroup::setDefaultGroup(const TWString& name, AConfigFile& config)
{
    const TWString oldName = g_localDefaultGroup;
    // Set before the rename. If the name is empty, getConfiguredGroupName, called from
    // renameGroup, finds the default empty and fills it from what the configuration still offers.
    g_localDefaultGroup = name;
    if (!name.empty())
        config.setValue("Network", "LocalPeerGroupName", name);
    else
        config.removeValue("Network", "LocalPeerGroupName");
    // A failed save is logged and the running group is renamed all the same; the new name then
    // lasts as long as the process.
    if (!config.save())
        TW_LOG(LogLevel::Warning, "PeerGroup", kLocalGroupClass, "setDefaultGroup",
               "Could not save the configuration with the group name " << name);
    renameGroup(oldName, name, config);
}

void LocalPeerGroup::renameGroup(const TWString& oldName, const TWString& name, AConfigFile& config)
{
    // Declared first, so that its reference goes after the registry lock is released.
    CountedPointer<LocalPeerGroup> group;
    std::lock_guard registry(g_localGroupRegistryLock);
    TWString target = name;
    // An empty name means going back to the configured one, with the old name as the last resort.
    // The result carries the network suffix.
    if (target.empty())
        getConfiguredGroupName(target, config, oldName);
    const TWString newKey = TWString(InterfacePrefix) + target;
    const TWString oldKey = TWString(InterfacePrefix) + oldName;
    if (newKey == oldKey)
        return;
    auto it = g_localGroupRegistry.find(oldKey);
    if (it == g_localGroupRegistry.end() || it->second == nullptr)
        return;
    group = CountedPointer<LocalPeerGroup>::tryShare(it->second);
    if (!group)
        return;
    // Takes m_lock inside the registry lock. Code that holds m_lock must therefore not ask for the
    // registry lock.
    group->rename(newKey);
    // The entry follows the group, so that the new default name finds the running group;
    // a group already known by that name keeps its entry.
    if (g_localGroupRegistry.try_emplace(newKey, group.get()).second)
        g_localGroupRegistry.erase(oldKey);
}

// Moves a published group to another name by withdrawing it, renaming it and publishing it again.
// An unpublished group, one without users, just gets the name.
void LocalPeerGroup::rename(const TWString& interfaceName)
{
    LocalGroupLock lock(m_lock);
    const bool published = m_userCount > 0;
    // Making a reference from this needs one that already exists; renameGroup holds it during the
    // call.
    const auto me = CountedPointer<LocalPeerGroup>::share(this);
    if (published) {
        LocalPeerDiscovery::removeGroup(me);
        makeUnavailable();
        // Has to run while m_groupName is still the old name, under which the interface was
        // registered.
        ConnectionManager::unregisterInterface(m_groupName);
    }
    TW_LOG(LogLevel::Info, "PeerGroup", kLocalGroupClass, "rename",
           "Renaming " << m_groupName << " to " << interfaceName);
    {
        // Both copies of the name change together under m_nameLock, which is the lock getName
        // reads under.
        std::lock_guard name(m_nameLock);
        setName(interfaceName);
        m_groupName = interfaceName;
    }
    if (!published)
        return;
    if (NetApp::isOnline())
        if (const auto local = ConnectionManager::currentLocalEndpoint())
            m_self = *local;
    // Registered before makeAvailable, whose announce brings requests under the new name.
    ConnectionManager::registerInterface(me);
    makeAvailable();
    LocalPeerDiscovery::addGroup(me);
}

TWString LocalPeerGroup::getName() const
{
    // Uses the small name lock instead of m_lock, so asking for the name does not wait while a
    // sync or another long step holds the group.
    std::lock_guard name(m_nameLock);
    return Interface::getName();
}

TWString LocalPeerGroup::getDefaultGroup() { return g_localDefaultGroup; }
void LocalPeerGroup::setDefaultGroupName(const TWString& name) { g_localDefaultGroup = name; }
void LocalPeerGroup::setConnectionTimeout(int seconds) { g_localConnectTimeout = seconds; }
int LocalPeerGroup::getConnectionTimeout() { return g_localConnectTimeout; }
int LocalPeerGroup::maskBits() { return g_localMaskBits; }
void LocalPeerGroup::setMaskBits(int bits) { g_localMaskBits = bits; }

int LocalPeerGroup::readConnectionTimeout(const TWString& groupName, AConfigFile& config)
{
    // Each group may have its own section; without a value there, the process-wide timeout is
    // returned. Nothing is applied here, that is left to the caller.
    return config.getValue("Network/LocalPeerGroup/" + groupName, "ConnectionTimeout", g_localConnectTimeout, false)
        .toInt();
}

LocalPeerGroup::PortQuery LocalPeerGroup::setBroadcastPortQuery(PortQuery query)
{
    std::lock_guard lock(g_localPortQueryLock);
    // After the swap the parameter holds the previous query, which goes back to the caller so that
    // it can be restored later.
    std::swap(g_localPortQuery, query);
    return query;
}

std::uint16_t LocalPeerGroup::broadcastPort()
{
    PortQuery query;
    {
        std::lock_guard lock(g_localPortQueryLock);
        // Works on a copy, so the query runs without the lock and may itself replace the query. A
        // result of 0 means there is no UDP port, and then nothing is broadcast.
        query = g_localPortQuery;
    }
    if (query)
        return query();
    return ConnectionManager::currentListenerPort("udp");
}

// ---------------------------------------------------------------- users and callbacks

int LocalPeerGroup::addUser()
{
    LocalGroupLock lock(m_lock);
    // The first user publishes the group; later ones just raise the count. The order matters: the
    // endpoint is refreshed before it is announced, and the interface is registered before
    // makeAvailable announces, so that replies find it.
    if (++m_userCount == 1) {
        if (NetApp::isOnline())
            if (const auto local = ConnectionManager::currentLocalEndpoint())
                m_self = *local;
        const auto me = CountedPointer<LocalPeerGroup>::share(this);
        ConnectionManager::registerInterface(me);
        makeAvailable();
        LocalPeerDiscovery::addGroup(me);
    }
    return m_userCount;
}

int LocalPeerGroup::removeUser()
{
    LocalGroupLock lock(m_lock);
    // The last user withdraws the group: it leaves discovery, becomes unavailable, and is
    // unregistered last. Extra calls at zero change nothing.
    if (m_userCount > 0 && --m_userCount == 0) {
        const auto me = CountedPointer<LocalPeerGroup>::share(this);
        LocalPeerDiscovery::removeGroup(me);
        makeUnavailable();
        ConnectionManager::unregisterInterface(m_groupName);
    }
    return m_userCount;
}

void LocalPeerGroup::addDispatchCallback(const TWString& command, PeerDispatchCallback callback)
{
    LocalGroupLock lock(m_lock);
    // A second callback for the same command replaces the first. handleRequest looks here after
    // its presence and search commands but before the base class, so a callback can take over a
    // base command.
    m_dispatchCallbacks[command] = std::move(callback);
}

void LocalPeerGroup::removeDispatchCallback(const TWString& command)
{
    LocalGroupLock lock(m_lock);
    // A call already in progress runs on its own copy of the callback, so removal does not wait
    // for it.
    m_dispatchCallbacks.erase(command);
}

// Appends the members in ring order, beginning after the own id. With ids 10, 20 and 30 and the
// own id 20, the order is 30, 10, 20. Members thus start at different places instead of all
// turning to the lowest id first.
void LocalPeerGroup::getMembers(std::vector<Endpoint>& out)
{
    MemberMap members;
    PeerLocation me;
    std::uint32_t own = 0;
    {
        // Takes copies under the lock; the endpoints are worked out after it is released.
        LocalGroupLock lock(m_lock);
        members = m_members;
        me = m_self;
        own = m_id;
    }
    auto start = members.upper_bound(own);
    for (auto it = start; it != members.end(); ++it)
        out.push_back(me.reachableEndpoint(it->second));
    for (auto it = members.begin(); it != start; ++it)
        out.push_back(me.reachableEndpoint(it->second));
}

// Sends the request to the members one after another, without holding the group lock. With onReply
// it waits for each answer and stops at the first one the callback accepts; without it, no answer
// is awaited. One member's failure does not keep the others from being asked.
void LocalPeerGroup::invokeToGroupMembers(Request& request, const ReplyCallback& onReply)
{
    std::vector<Endpoint> targets;
    getMembers(targets);
    int timeout = -1;
    TWString name;
    {
        LocalGroupLock lock(m_lock);
        timeout = m_connectTimeout;
        name = m_groupName;
    }
    bool failed = false;
    for (const Endpoint& target : targets) {
        // NetApp is asked outside the manager's use: its shutdown holds its lock while it waits for one.
        if (!NetApp::isOnline())
            break;
        // The list is a copy, so a member may have left while earlier ones were being asked.
        if (!isMember(target))
            continue;
        try {
            const ConnectionPtr connection = ConnectionManager::currentConnection(target, true, timeout);
            // Nobody to connect through any more: the rest go unasked.
            if (!connection && !ConnectionManager::running())
                break;
            // An unreachable member is noted and skipped; the sync at the end deals with it.
            if (!connection || !connection->connected()) {
                failed = true;
                continue;
            }
            if (NetApp::trace())
                TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                               "Invoking " << request.interfaceName() << "::" << request.commandName() << " to "
                                           << connection->remoteEndpoint().host() << ": "
                                           << connection->remoteEndpoint().port());
            if (onReply) {
                // A fresh copy for each member, so one member's answer does not end up in the
                // request sent to the next.
                Request copy(request);
                copy.setTimeout(5);
                copy.invoke(RequestConnectionPtr(connection), true, true);
                // An accepted answer ends the whole call, including the sync for members that
                // failed before it.
                if (onReply(copy))
                    return;
            } else {
                request.invoke(RequestConnectionPtr(connection), false, true);
            }
        } catch (const IException& e) {
            TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                              name << ": Caught " << e.toString());
            failed = true;
        } catch (...) {
            // An unknown exception while the network is going down is expected, so the rest is
            // given up without an error or a sync.
            if (!NetApp::isOnline()) {
                TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                               name << ": Abandoning " << request.commandName());
                return;
            }
            TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                           name << ": Caught unknown exception.");
            failed = true;
        }
    }
    // One sync covers however many members failed, and it is skipped when all could be reached.
    if (!failed)
        return;
    try {
        sync();
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                          name << ": In sync: Caught " << e.toString());
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", kLocalGroupClass, "invokeToGroupMembers",
                       name << ": In sync: Caught unknown exception.");
    }
}

void LocalPeerGroup::invokeToGroupMembersAsync(const Request& request)
{
    // The work runs later, so it owns a copy of the request, a reference to the group and an
    // activity. The activity sits in a shared pointer and lasts until the queued work is
    // destroyed.
    auto copy = std::make_shared<Request>(request);
    const auto me = CountedPointer<LocalPeerGroup>::share(this);
    const auto activity = std::make_shared<Activity>();
    queueGroupWork(makeBackgroundWork("LocalPeerGroup::invokeToGroupMembersAsync", [me, copy, activity] {
        if (!draining())
            me->invokeToGroupMembers(*copy);
    }));
}

namespace {

// Who may send each command a local peer group takes. What a command names (an id, a
// location) is checked against the address the request came from: a datagram's sender,
// or the peer of the connection it came over. A request from anyone else is dropped
// with a limited line and changes nothing.
enum class SentBy {
    Itself, // the computer whose location it names
    NamedMember, // the member whose id and location it names, from that location
    MemberById, // the member whose id it names, from that member's location
    AnyMember, // any member (on a member: its server or another member it lists)
    Server, // the group's server
    ServerOrBackup, // the group's server or backup, by the id it names
    ServerItNames, // the server it names, when that is ours, lists ours (a splice), or we wait or serve
};

// How the command names its sender.
enum class Names { IdAndLocation, Location, Id, IdAndServer };

// One rule for sentByWhoMay: the column "names" says which fields stand at the start of the
// command's body, and sentBy what they are checked against.
struct CommandSender {
    const char* command;
    SentBy sentBy;
    Names names;
    bool byDatagram; // also taken as a datagram (the presence broadcasts)
};

// A command without a row gets no sender check over a connection and is refused as a datagram, so
// a new group command needs a row here. The row's index also serves as the key that limits the log
// lines of dropped requests.
constexpr CommandSender kCommandSenders[] = {
    {"announce", SentBy::Itself, Names::Location, true},
    {"keepAlive", SentBy::NamedMember, Names::IdAndLocation, true},
    {"leaveGroup", SentBy::Itself, Names::IdAndLocation, true}, // leaveGroup_i takes members only
    {"getPeersToSearch", SentBy::NamedMember, Names::IdAndLocation, false},
    {"endSearch", SentBy::NamedMember, Names::IdAndLocation, false},
    {"joinMe", SentBy::Itself, Names::IdAndLocation, false},
    {"joinYou", SentBy::Itself, Names::IdAndLocation, false}, // joinYou_i moves no member by its id
    {"canIJoinYou", SentBy::Itself, Names::IdAndLocation, false},
    {"canYouJoinMe", SentBy::Itself, Names::IdAndLocation, false},
    {"spliceGroups", SentBy::AnyMember, Names::Location, false},
    {"abandonGroup", SentBy::Server, Names::Location, false},
    {"sync", SentBy::MemberById, Names::Id, false},
    {"syncGroup", SentBy::ServerItNames, Names::IdAndServer, false},
    {"tellServerToPickNewBackup", SentBy::NamedMember, Names::IdAndLocation, false},
    {"promoteBackupToServer", SentBy::NamedMember, Names::IdAndLocation, false},
    {"pleaseHoldElections", SentBy::ServerOrBackup, Names::Id, false},
    {"notifyPeersOfNewRole", SentBy::Server, Names::IdAndLocation, false},
    {"reportAWOLPeer", SentBy::AnyMember, Names::Id, false},
};

// The row of the command; -1 for the commands of the users' callbacks (their users take
// peer messages from members only, LocalPeerGroup::isMemberAddress) and unknown ones.
int senderRuleOf(const TWString& command)
{
    for (std::size_t i = 0; i < std::size(kCommandSenders); ++i)
        if (command == kCommandSenders[i].command)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Passes a request through a fixed order of gates: draining, datagram or connection, sender, then
// the presence, search, callback and base handlers. Requests that are dropped return true with an
// empty reply, so they count as handled.
bool LocalPeerGroup::handleRequest(Request* request)
{
    // The groups drain before the process ends: a request that comes later gets no answer.
    const Activity serving(false);
    if (!serving) {
        request->resetBuffer();
        return true;
    }
    Request& r = *request;
    const TWString command = r.commandName();
    const int rule = senderRuleOf(command);
    // Applies to commands without a row as well: a user's callback is not reached by datagram.
    if (dynamic_cast<const Message*>(request) != nullptr && (rule < 0 || !kCommandSenders[rule].byDatagram))
        return dropRequest(r, "it is not sent by datagram", rule);
    // A request without a connection is the group's own (a server handles its own).
    if (rule >= 0 && r.connection()) {
        TWString why;
        bool stranger = true;
        // The check reads the start of the body and rewinds it, so the handlers below read the
        // same fields from the beginning.
        if (!sentByWhoMay(r, rule, why, stranger))
            return dropRequest(r, why, rule, stranger);
    }
    if (command == "announce" || command == "keepAlive" || command == "leaveGroup")
        return handlePresence(r);
    if (command == "getPeersToSearch" || command == "endSearch") {
        std::uint32_t id = 0;
        PeerLocation location;
        r >> id >> location;
        MemberMap list;
        const bool ok = command == "endSearch" ? endSearch_i(id, location) : getPeersToSearch_i(id, location, list);
        // The arguments are read by now, so the same buffer is emptied and takes the reply: one
        // byte, 1 or 0, followed by the list after a successful getPeersToSearch.
        r.resetBuffer();
        r << static_cast<char>(ok ? 1 : 0);
        if (ok && command == "getPeersToSearch")
            writeMemberList(r, list);
        return true;
    }
    PeerDispatchCallback callback;
    {
        // Copied out under the lock and called after it, so a callback may use the group or remove
        // itself.
        LocalGroupLock lock(m_lock);
        auto it = m_dispatchCallbacks.find(command);
        if (it != m_dispatchCallbacks.end())
            callback = it->second;
    }
    if (callback)
        return callback(r);
    const bool handled = PeerGroup::handleRequest(request);
    // Let go by its server (which joined another group), a computer announces itself at
    // once, and so joins the group it is to be in by its own request.
    if (command == "abandonGroup") {
        LocalGroupLock lock(m_lock);
        if (m_role == waiting && m_status == available)
            announce();
    }
    return handled;
}

// Compares hosts and leaves out the port, which differs for an outgoing connection. A location
// without a host matches nobody.
bool LocalPeerGroup::fromItsSender(const Endpoint& sender, const PeerLocation& location)
{
    return !location.first().host().empty() && sameComputer(sender.host(), location.first().host());
}

// Decides by the command's row whether the sender may send it. On refusal, "why" holds the reason
// for the log, and stranger tells whether the sender failed to show that it is the computer or
// member it names.
bool LocalPeerGroup::sentByWhoMay(Request& r, int rule, TWString& why, bool& stranger)
{
    const CommandSender& row = kCommandSenders[rule];
    std::uint32_t id = 0;
    PeerLocation named;
    MemberMap list;
    switch (row.names) {
    case Names::IdAndLocation:
        r >> id >> named;
        break;
    case Names::Location:
        r >> named;
        break;
    case Names::Id:
        r >> id;
        break;
    case Names::IdAndServer: {
        PeerLocation backupIn;
        r >> id >> named >> backupIn;
        // The list is read for syncGroup because the check below looks for our present server
        // among its entries.
        readMemberList(r, list);
        break;
    }
    }
    // Rewinds, so the handler that follows can read the body from its start.
    r.seekToBody();
    const Endpoint sender = r.getEndpoint();
    const TWString host = sender.host();
    LocalGroupLock lock(m_lock);
    // The own broadcasts come back: each is one the handlers ignore.
    if (row.byDatagram && !named.first().isEmpty() && named.first() == m_self.first())
        return true;
    // Looks for a location under whatever id it is listed; isMemberAt, by contrast, is given the
    // id as well.
    const auto memberAt = [&](const PeerLocation& location) {
        for (const auto& [memberId, member] : m_members)
            if (member == location)
                return true;
        return false;
    };
    stranger = true;
    switch (row.sentBy) {
    case SentBy::Itself:
    case SentBy::NamedMember:
    case SentBy::ServerItNames:
        // First the named computer must be the one the request came from; the finer rules follow
        // for commands that need them.
        if (!fromItsSender(sender, named)) {
            why = "it speaks for " + named.first().host();
            return false;
        }
        // From here on the sender is the computer it says it is. A refusal is then likely a matter
        // of timing between members and is logged at the lower level.
        stranger = false;
        // The id and the location have to belong to the same member, so a computer cannot use its
        // own location beside another member's id.
        if (row.sentBy == SentBy::NamedMember && !isMemberAt(id, named)) {
            why = "it names no member";
            return false;
        }
        // A server that hears of another announces itself (LocalPeerGroup::syncGroup_i).
        // Our backup names itself when it has taken over from a server it could not
        // reach; its list need not name that server any more.
        if (row.sentBy == SentBy::ServerItNames && m_role != waiting && m_role != server && !(named == m_server) &&
            !(named == m_backup && !m_backup.first().isEmpty()) &&
            !std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.second == m_server; })) {
            why = "it names another server";
            return false;
        }
        return true;
    case SentBy::MemberById:
    case SentBy::ServerOrBackup: {
        // The location compared with the sender is the one in our own list, since the command
        // itself brings just the id.
        const auto member = m_members.find(id);
        if (member == m_members.end() || !fromItsSender(sender, member->second)) {
            why = "it is sent by no member of that id";
            return false;
        }
        if (row.sentBy == SentBy::ServerOrBackup && !(member->second == m_server) && !(member->second == m_backup)) {
            why = "it is sent by neither the server nor the backup";
            return false;
        }
        return true;
    }
    case SentBy::AnyMember:
        for (const auto& [memberId, member] : m_members)
            if (fromItsSender(sender, member))
                return true;
        why = "it is sent by no member";
        return false;
    case SentBy::Server:
        // The server must be known, must not be this computer, and must still be listed, before
        // the sender is compared with it.
        if (!m_server.first().isEmpty() && !(m_server == m_self) && memberAt(m_server) &&
            fromItsSender(sender, m_server))
            return true;
        why = "it is not sent by the group's server";
        return false;
    }
    // Each enumerator returns inside the switch, so just a value outside the enumeration gets
    // here.
    why = "it is sent by no one who may";
    return false;
}

// Logs the refusal and empties the buffer, so the sender gets a reply without content. The rule's
// index is the key of the log limit: a flood of one refused command does not hide the lines of
// another. Refusals of strangers are warnings, the rest debug lines.
bool LocalPeerGroup::dropRequest(Request& r, const TWString& why, int key, bool stranger)
{
    const TWString line =
        "Dropped " + r.commandName() + " for " + getName() + " from " + r.getEndpoint().host() + ": " + why;
    if (stranger)
        TW_LOG_LIMITED_AS(key, LogLevel::Warning, "PeerGroup", kLocalGroupClass, "handleRequest", line);
    else
        TW_LOG_LIMITED_AS(key, LogLevel::Debug, "PeerGroup", kLocalGroupClass, "handleRequest", line);
    r.resetBuffer();
    return true;
}

bool LocalPeerGroup::handlePresence(Request& r)
{
    // Who sent it was checked before: each names the computer it comes from.
    const TWString command = r.commandName();
    PeerLocation location;
    char role = 0;
    std::uint32_t id = 0, time = 0;
    // The fields are read in the order announce() writes them: location, role, id and start time.
    // The other two commands carry the id and then the location.
    if (command == "announce")
        r >> location >> role >> id >> time;
    else
        r >> id >> location;
    // Emptied once the fields are read, so a reply over a connection carries no data.
    r.resetBuffer();
    // The own broadcasts come back: each is one the handlers ignore.
    if (location.first() == self().first())
        return true;
    // A datagram's sender can be forged; a connection's cannot.
    const bool overConnection = dynamic_cast<const Message*>(&r) == nullptr;
    // The role arrives as a plain byte and passes checkedRole before use. A leave over a
    // connection takes effect directly, while one by datagram is first checked with the member
    // itself.
    if (command == "announce")
        announce_i(location, checkedRole(role), id, time);
    else if (command == "keepAlive")
        keepAlive_i(id, location, overConnection);
    else if (overConnection)
        leaveGroup_i(id, location);
    else
        leaveByDatagram(id, location);
    return true;
}

// ---------------------------------------------------------------- search list

bool LocalPeerGroup::getPeersToSearch(std::vector<SearchCandidate>& out)
{
    bool another = false;
    {
        LocalGroupLock lock(m_lock);
        // True when a search of this computer is already running. The count goes up before the
        // request and stays up if that fails; releaseSearch takes it down.
        another = m_searchCount++ > 0;
    }
    bool ok = false;
    try {
        ConnectionPtr connection;
        auto r = createServerRequest("getPeersToSearch", connection);
        *r << id() << self();
        sendToServer(*r, true);
        char answer = 0;
        *r >> answer;
        ok = answer != 0;
        if (ok) {
            MemberMap searchable;
            readMemberList(*r, searchable);
            // Locked after the exchange with the server, so the group is not blocked while waiting
            // for it. The members are those listed at this moment.
            LocalGroupLock lock(m_lock);
            auto start = m_members.upper_bound(m_id);
            auto add = [&](const MemberMap::value_type& m) {
                // With a search already running, no member is marked free, whatever the server's
                // list says.
                out.push_back({m_self.reachableEndpoint(m.second), !another && searchable.count(m.first) > 0});
            };
            for (auto it = start; it != m_members.end(); ++it)
                add(*it);
            for (auto it = m_members.begin(); it != start; ++it)
                add(*it);
        } else {
            // The handler on the other side refuses when it is not the server, so our idea of who
            // serves is out of date.
            TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "getPeersToSearch",
                           "Peer server has rejected our request");
        }
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kLocalGroupClass, "getPeersToSearch",
                          "Caught " << e.toString());
        ok = false;
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", kLocalGroupClass, "getPeersToSearch", "Unknown exception caught!");
        ok = false;
    }
    if (!ok)
        restoreOrderFromChaos(true);
    return ok;
}

bool LocalPeerGroup::releaseSearch()
{
    {
        LocalGroupLock lock(m_lock);
        // Nested searches share one entry at the server: going from 2 to 1 returns at once, and
        // the step to 0 reports the end. At 0 already, the end is reported again.
        if (m_searchCount > 0)
            --m_searchCount;
        if (m_searchCount > 0)
            return true;
    }
    return endSearch();
}

bool LocalPeerGroup::endSearch()
{
    // Remembered from before the request, to tell after a failure whether the group has changed
    // servers meanwhile.
    const PeerLocation serverCopy = serverLocation();
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "endSearch",
                   "Invoking endSearch to " << serverCopy.first().host());
    bool ok = false;
    try {
        ConnectionPtr connection;
        auto r = createServerRequest("endSearch", connection);
        *r << id() << self();
        sendToServer(*r, true);
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "endSearch",
                       "Finished invoking endSearch to " << serverCopy.first().host());
        char answer = 0;
        *r >> answer;
        ok = answer != 0;
        if (!ok)
            TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "endSearchX",
                           "Peer server has rejected our request");
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kLocalGroupClass, "endSearch",
                          "Caught " << e.toString());
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", kLocalGroupClass, "endSearch", "Unknown exception caught!");
    }
    // If another server has taken over during the call, the failure concerns the old one and the
    // group is left as it is. Otherwise it starts over.
    if (!ok && serverLocation() == serverCopy)
        restoreOrderFromChaos(true);
    return ok;
}

bool LocalPeerGroup::getPeersToSearch_i(std::uint32_t askerId, const PeerLocation&, MemberMap& list)
{
    LocalGroupLock lock(m_lock);
    if (m_role != server)
        return false;
    // The asker begins a search, so it leaves the list of free computers and does not find itself
    // in the answer. endSearch_i puts it back.
    m_currentSearchList.erase(askerId);
    list = m_currentSearchList;
    return true;
}

bool LocalPeerGroup::endSearch_i(std::uint32_t askerId, const PeerLocation& location)
{
    LocalGroupLock lock(m_lock);
    if (m_role != server)
        return false;
    // Enters the asker as free, or refreshes its location if it is listed already.
    m_currentSearchList[askerId] = location;
    return true;
}

PeerGroup::MemberMap LocalPeerGroup::currentSearchList()
{
    LocalGroupLock lock(m_lock);
    return m_currentSearchList;
}

int LocalPeerGroup::searchCount()
{
    LocalGroupLock lock(m_lock);
    return m_searchCount;
}

void LocalPeerGroup::OnRoleChanged(std::int32_t oldRole, std::int32_t)
{
    LocalGroupLock lock(m_lock);
    // The search list belongs to the serving role; a former server clears it, so old entries do
    // not return if it serves again.
    if (oldRole == server)
        m_currentSearchList.clear();
}

void LocalPeerGroup::OnRemoveDeadPeer(std::uint32_t memberId, const PeerLocation& location)
{
    LocalGroupLock lock(m_lock);
    // A computer that does not serve should hold no list, so it clears the whole of it; the server
    // takes out just the dead member.
    if (m_role != server) {
        m_currentSearchList.clear();
        return;
    }
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "OnRemoveDeadPeer",
                   "Removing (" << memberId << ", " << location.first().host() << ") from the currentSearchList.");
    m_currentSearchList.erase(memberId);
}

// Runs after the group has been synced. A completed sync proves the group works, so the pending
// recovery is dropped and the keep-alive clock restarts; a server also removes searchers that are
// no longer members.
void LocalPeerGroup::OnSync()
{
    std::unique_ptr<TWTimer> recovery;
    bool idle = false;
    {
        LocalGroupLock lock(m_lock);
        recovery = std::move(m_recoveryTimer);
        m_lastKeepAlive = TWTimer::now();
        if (m_role == server) {
            for (auto it = m_currentSearchList.begin(); it != m_currentSearchList.end();) {
                // The own id is kept even when the member list does not contain it.
                if (it->first != m_id && m_members.count(it->first) == 0) {
                    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "OnSync",
                                   "Removing (" << it->first << ", " << it->second.first().host()
                                                << ") from the currentSearchList");
                    it = m_currentSearchList.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // With no search running, the queued work calls endSearch, which enters this computer as
        // free at the present server.
        idle = m_searchCount == 0;
    }
    PeerGroup::OnSync();
    // The callers of OnSync may hold the group lock: the rest runs on the group's policy.
    // A group that is being destroyed has no work left to queue.
    if (auto alive = CountedPointer<LocalPeerGroup>::tryShare(this))
        queueGroupWork(makeCounted<LocalGroupAfterSyncWork>(std::move(alive), std::move(recovery), idle));
}

// ---------------------------------------------------------------- presence

bool LocalPeerGroup::broadcast(const TWString& command, const std::function<void(Request&)>& write)
{
    // Callers hold m_lock, since the group name and the fields that the write function sends are
    // read here. False means no UDP port is known and nothing was sent.
    const std::uint16_t port = broadcastPort();
    if (port == 0)
        return false;
    auto datagram = makeCounted<DataGram>(Endpoint(TWString(), port));
    Message message(m_groupName, command, datagram);
    write(message);
    message.broadcast();
    return true;
}

void LocalPeerGroup::announce()
{
    LocalGroupLock lock(m_lock);
    // The order of the fields has to match what handlePresence reads. The start time lets the
    // receiver decide which group is older.
    const bool sent = broadcast("announce", [this](Request& r) {
        r << m_self << static_cast<char>(m_role) << m_id << m_startTime;
    });
    // A peer's announces make us announce at will: both lines pass once a period.
    if (!sent) {
        TW_LOG_LIMITED(LogLevel::Note, "PeerGroup", kLocalGroupClass, "announce",
                       "Cannot announce masters by broadcast - not listening for udp.");
        return;
    }
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announce",
                   "Broadcast message for " << m_groupName << " on port " << broadcastPort());
}

bool LocalPeerGroup::sameSubnet(const TWString& host)
{
    if (g_localMaskBits == 0)
        return true;
    const std::uint32_t mask = g_localMaskBits >= 32 ? 0xffffffffu : (0xffffffffu << (32 - g_localMaskBits));
    // The sender's host is what it announced: an address, never a name looked up here.
    return (hostAddress(m_self.first().host()) & mask) == (numericAddress(host) & mask);
}

// Fires once after the delay. A timer already running stays as it is, even if the new delay is
// shorter. Callers hold m_lock.
void LocalPeerGroup::startRecoveryTimer(std::uint32_t seconds)
{
    if (m_recoveryTimer)
        return;
    m_recoveryTimer = std::make_unique<TWTimer>(presenceTick(this, &LocalPeerGroup::recoveryCallback), seconds);
}

std::unique_ptr<TWTimer> LocalPeerGroup::clearAnnounceTimer()
{
    LocalGroupLock lock(m_lock);
    if (m_ignoredAnnounces > 0)
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "clearAnnounceTimer",
                       "Cancelling Announce Timer.  We ignored " << m_ignoredAnnounces << " announces while waiting.");
    m_ignoredAnnounces = 0;
    // Ownership goes to the caller, which destroys the timer after releasing its own hold on the
    // lock: the destruction waits for a tick that may want it. Null when no timer was running.
    return std::move(m_announceTimer);
}

// A computer announces as often as it likes: each decision's line passes once a period.
#define TW_LPG_ANNOUNCE_NOTE(how, tail)                                                                                \
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announce_i",                                       \
                   "Received broadcast message " << m_groupName << how << from << tail)

// Weighs a computer's announce against our own role and age. Under the lock it just chooses;
// dropping timers, splicing and joining happen after the lock is released, because they may wait
// for a tick or for another computer.
void LocalPeerGroup::announce_i(const PeerLocation& location, std::int32_t senderRole, std::uint32_t senderId,
                                std::uint32_t senderTime)
{
    std::unique_ptr<TWTimer> droppedAnnounce, droppedRecovery;
    bool again = false;
    // A splice asks the server, which may be this group: it runs once the lock is released.
    enum class Then { nothing, splice, join } then = Then::nothing;
    {
        LocalGroupLock lock(m_lock);
        if (location.first() == m_self.first())
            return;
        if (!sameSubnet(location.first().host()))
            return;
        if (m_status == uninitialized || m_status == unavailable)
            return;
        // Breaks a tie so that both sides reach opposite results. With equal times of 100 and ids
        // 5 and 9, computer 5 sees 101 and takes itself for the older, while computer 9 sees 99
        // and takes the other for the older.
        if (senderTime == m_startTime)
            senderTime = m_id < senderId ? senderTime + 1 : senderTime - 1;
        if (m_role != waiting)
            droppedAnnounce = clearAnnounceTimer();
        const bool older = senderTime < m_startTime;
        // The macro above uses this variable by name.
        const TWString from = location.first().host();
        switch (m_role) {
        case server:
            // Two servers met: the younger splices its group into the older one. The older
            // announces itself instead, so that the other side makes the same comparison and comes
            // over.
            if (senderRole == server && older) {
                TW_LPG_ANNOUNCE_NOTE("::announce_i from ", ", and splicing groups.");
                then = Then::splice;
            } else {
                TW_LPG_ANNOUNCE_NOTE("::announce from ", ", and expecting a join.");
                announce();
            }
            break;
        case waiting:
            // A waiting computer joins a server of whatever age, or an older computer that waits
            // too.
            if (senderRole == server || older) {
                TW_LPG_ANNOUNCE_NOTE("::announce_i from ", ", and joining.");
                then = Then::join;
            } else {
                TW_LPG_ANNOUNCE_NOTE("::announce from ", ", and waiting for join.");
                // A younger computer should join us, so we announce once and then stay quiet until
                // the timer expires, just counting. That keeps two waiting computers from
                // answering each other without end.
                if (m_announceTimer) {
                    ++m_ignoredAnnounces;
                } else {
                    announce();
                    m_ignoredAnnounces = 0;
                    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announce_i",
                                   "Starting announce timer for " << m_groupName);
                    m_announceTimer = std::make_unique<TWTimer>(
                        presenceTick(this, &LocalPeerGroup::announceCallback),
                        m_connectTimeout == -1 ? 60u : static_cast<std::uint32_t>(m_connectTimeout));
                }
            }
            break;
        default: // backup or peer
            // Our own server says it is waiting, so it has given the group up. We reset as well
            // and judge the same announce again in the new role.
            if (senderRole == waiting && isOurServer(senderId, location)) {
                TW_LOG_LIMITED(LogLevel::Note, "PeerGroup", kLocalGroupClass, "announce_i",
                               "Our server is presumably restoring order from chaos.");
                resetGroup(m_server, false);
                again = true;
            } else if (senderRole == waiting) {
                // Some other computer is waiting for a group. If our server does not announce
                // itself within 4 seconds, the branch below does not cancel the timer, and the
                // group starts over.
                if (!m_recoveryTimer) {
                    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announce_i",
                                   "Starting recovery timer for " << m_groupName);
                    startRecoveryTimer(4);
                }
            } else if (senderRole == server && isOurServer(senderId, location) && m_recoveryTimer) {
                TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announce_i",
                               "Cancelling recovery timer for " << m_groupName);
                droppedRecovery = std::move(m_recoveryTimer);
            }
            break;
        }
    }
    // Destroyed outside the lock, because cancelling waits for a tick in progress, which takes
    // that lock.
    droppedAnnounce.reset();
    droppedRecovery.reset();
    if (then == Then::splice) {
        spliceGroups(location);
    } else if (then == Then::join) {
        // On the group's policy, one join at a time, and only while still waiting: another
        // announce may lead to one meanwhile.
        queueJoin(location, true);
    }
    // senderTime has already been moved off a tie, so the second pass keeps the same order of age.
    if (again)
        announce_i(location, senderRole, senderId, senderTime);
}

#undef TW_LPG_ANNOUNCE_NOTE

void LocalPeerGroup::announceCallback()
{
    // When the timer has run out, the next announce of a younger waiting computer is answered
    // again.
    LocalGroupLock lock(m_lock);
    if (m_ignoredAnnounces > 0)
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "announceCallback",
                       "Announce Timer has expired.  We ignored " << m_ignoredAnnounces << " announces while waiting.");
    m_ignoredAnnounces = 0;
    // On the timer thread dropping its own handle does not wait.
    m_announceTimer.reset();
}

// Runs once a period and does what the role asks: a waiting computer announces itself, a server
// calls its members, and the others check that their server has been heard lately. Without a UDP
// port it does nothing, so silence is not held against the server.
void LocalPeerGroup::keepAliveCallback()
{
    LocalGroupLock lock(m_lock);
    if (broadcastPort() == 0)
        return;
    const std::int64_t now = TWTimer::now();
    switch (m_role) {
    case waiting:
        m_lastKeepAlive = now;
        // A computer in no group says so every period until it is in one: two computers
        // left waiting (a lost announce, a split) find each other again.
        if (m_status == available)
            announce();
        break;
    case server: {
        // Starts with all members under suspicion; each answer takes one off in keepAlive_i. Those
        // still listed when the recovery timer fires have not answered.
        m_stragglers = m_members;
        broadcast("keepAlive", [this](Request& r) { r << m_id << m_self; });
        m_lastKeepAlive = now;
        if (!m_recoveryTimer && !m_stragglers.empty()) {
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAliveCallback",
                           "Starting recovery timer for " << m_groupName);
            // Members have 8 seconds to answer. If one does not, recoveryCallback makes the server
            // give the group up and start over.
            startRecoveryTimer(8);
        }
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAliveCallback",
                       "Broadcast message for " << m_groupName << " on port " << broadcastPort());
        break;
    }
    default: {
        const std::int64_t since = now - m_lastKeepAlive;
        // A gap of up to two periods is accepted, so a single lost broadcast does not break up the
        // group.
        if (since > 2 * static_cast<std::int64_t>(KeepAlivePeriod)) {
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAliveCallback",
                           now << " - " << m_lastKeepAlive << " = " << since
                               << " secs since last keepalive.  Restoring order from chaos.");
            // Set before starting over, so the gap is measured afresh from here.
            m_lastKeepAlive = now;
            restoreOrderFromChaos(true);
        }
        break;
    }
    }
}

// Means two things by role: for the server it is a member's answer, for a member it is the
// server's call, which it answers over a connection. Ids and locations are compared together in
// both cases.
void LocalPeerGroup::keepAlive_i(std::uint32_t senderId, const PeerLocation& location, bool overConnection)
{
    std::unique_ptr<TWTimer> dropped;
    std::unique_lock lock(m_lock);
    if (senderId == m_id)
        return;
    if (m_role == server) {
        // Members answer the server's keep-alive over TCP; a datagram that names one could
        // come from anyone, and would keep a member that is gone listed.
        if (!overConnection) {
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                           "Ignoring a keepAlive datagram naming " << location.first().host()
                                                                   << ": members answer over TCP");
            return;
        }
        // A computer the server does not list speaks for no member: its keep-alive
        // changes nothing (else any computer could make the group start over at will).
        if (!isMemberAt(senderId, location)) {
            TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                           "Ignoring keepAlive from " << location.first().host() << ", which is no member of "
                                                      << m_groupName);
            return;
        }
        auto straggler = m_stragglers.find(senderId);
        // The location has to match as well as the id before the member counts as heard.
        if (straggler != m_stragglers.end() && straggler->second == location)
            m_stragglers.erase(straggler);
        // The last missing answer cancels the recovery. If members are still missing and no timer
        // runs, one with 2 seconds is started.
        if (m_stragglers.empty()) {
            if (m_recoveryTimer) {
                TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                               "Cancelling recovery timer for " << m_groupName);
                dropped = std::move(m_recoveryTimer);
            }
        } else if (!m_recoveryTimer) {
            TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                           "Scheduling recovery to recover stragglers " << m_groupName);
            startRecoveryTimer(2);
        }
        // Released before the dropped timer is destroyed at the end of the function, which may
        // wait for a tick.
        lock.unlock();
        return;
    }
    if (!isOurServer(senderId, location))
        return;
    m_lastKeepAlive = TWTimer::now();
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                   "Invoking keepAlive to " << m_server.first().toString());
    bool failed = false;
    // Released before the network is used, since connecting may take as long as the timeout and
    // other requests need the lock.
    lock.unlock();
    try {
        ConnectionPtr connection;
        auto r = createServerRequest("keepAlive", connection);
        *r << id() << self();
        // Sends without asking for a reply: that the server can be reached is all the member needs
        // to know.
        sendToServer(*r, false);
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Warning, "PeerGroup", kLocalGroupClass, "keepAlive_i",
                          "Caught " << e.toString());
        failed = true;
    } catch (...) {
        TW_LOG_LIMITED(LogLevel::Error, "PeerGroup", kLocalGroupClass, "keepAlive_i", "Unknown exception caught!");
        failed = true;
    }
    if (failed)
        restoreOrderFromChaos(true);
}

void LocalPeerGroup::recoveryCallback()
{
    TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "recoveryCallback",
                   "Recovery Timer has expired.  Restoring order from chaos");
    LocalGroupLock lock(m_lock);
    // The timer may have been cancelled while this tick waited for the lock. The handle is then
    // gone, and the group is left alone.
    if (m_recoveryTimer) {
        // Cleared before starting over, because restoreOrderFromChaos does not announce while a
        // recovery timer is set.
        m_recoveryTimer.reset();
        restoreOrderFromChaos(true);
    }
}

// Gives up the present group, if there is one, and announces this computer so that a group forms
// again. While a recovery timer is set the announce is left to a later step. A waiting computer
// has nothing to reset and just announces.
bool LocalPeerGroup::restoreOrderFromChaos(bool announceAfter)
{
    LocalGroupLock lock(m_lock);
    if (m_role != waiting) {
        TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "restoreOrderFromChaos",
                       "Abandoning " << m_groupName << " group and starting over.");
        resetGroup(m_server, false);
    }
    if (announceAfter && !m_recoveryTimer)
        announce();
    return true;
}

void LocalPeerGroup::leaveGroup()
{
    LocalGroupLock lock(m_lock);
    if (broadcastPort() != 0) {
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "leaveGroup",
                       "Leaving " << m_groupName << " group");
        // Sent first, while the id, the location and the group are still in place; the reset comes
        // last.
        broadcast("leaveGroup", [this](Request& r) { r << m_id << m_self; });
    }
    OnLeave();
    notifyObservers([&](PeerGroupObserver& o) { o.leaving(*this); });
    resetGroup(m_server, true);
}

// Handles another computer's departure by role. The server lets the base class remove it, the
// backup takes over if the server left, and a plain peer resets if the server left. In the
// remaining cases a timer gives the server time to sync.
void LocalPeerGroup::leaveGroup_i(std::uint32_t senderId, const PeerLocation& location)
{
    LocalGroupLock lock(m_lock);
    if (m_role == waiting || senderId == m_id)
        return;
    if (m_role == server) {
        // The role is server here, and the base class does the removal; nothing below applies to a
        // server.
        PeerGroup::leaveGroup_i(senderId, location);
        return;
    }
    // Only a member leaves, named by its id and its location both: a computer that names
    // itself beside another member's id speaks for no one here.
    if (!isMemberAt(senderId, location)) {
        const Endpoint at = m_self.reachableEndpoint(location);
        TW_LOG_LIMITED(LogLevel::Note, "PeerGroup", kLocalGroupClass, "leaveGroup_i",
                       m_groupName << " NON-PEER: leaveGroup_i(" << senderId << "@" << at.host() << "," << at.port()
                                   << ")");
        return;
    }
    if (m_role == backup && location == m_server) {
        // The old server is removed before the promotion, so the new server does not start with it
        // as a member.
        removePeerById(senderId);
        promoteBackupToServer_i(senderId, location);
        return;
    }
    if (location == m_server)
        resetGroup(m_server, false);
    // Four seconds for order to return: a sync drops the timer in OnSync; otherwise
    // recoveryCallback starts over and announces.
    if (!m_recoveryTimer) {
        TW_LOG_LIMITED(LogLevel::Debug, "PeerGroup", kLocalGroupClass, "leaveGroup_i",
                       "Starting recovery timer for " << m_groupName);
        startRecoveryTimer(4);
    }
}

// A leave by datagram does not prove who sent it, so the named member is asked before anything
// changes. Asking may block, so it is queued as work instead of done on the serving thread.
void LocalPeerGroup::leaveByDatagram(std::uint32_t senderId, const PeerLocation& location)
{
    {
        LocalGroupLock lock(m_lock);
        if (m_role == waiting || senderId == m_id)
            return;
        if (!isMemberAt(senderId, location)) {
            // Nobody to check: the line of a leave that names no member.
            leaveGroup_i(senderId, location);
            return;
        }
        // One check of a member at a time, however many leaves name it.
        if (!m_leaveChecks.insert(senderId).second)
            return;
    }
    if (auto alive = CountedPointer<LocalPeerGroup>::tryShare(this))
        queueGroupWork(makeCounted<LocalGroupLeaveCheckWork>(alive, senderId, location));
}

void LocalPeerGroup::finishLeaveCheck(std::uint32_t senderId, const PeerLocation& location)
{
    // Asked before the lock is taken, since it connects to the member and waits for its reply.
    const bool stays = !draining() && answersAsMember(location);
    LocalGroupLock lock(m_lock);
    // Taken out whatever the result, so a later leave of the same member is checked again.
    m_leaveChecks.erase(senderId);
    // Draining makes "stays" false without an answer from the member, which must not be taken for
    // its leave.
    if (draining())
        return;
    if (stays) {
        const Endpoint at = m_self.reachableEndpoint(location);
        TW_LOG_LIMITED(LogLevel::Note, "PeerGroup", kLocalGroupClass, "leaveGroup_i",
                       m_groupName << ": Ignoring the leave of " << at.host() << ":" << at.port()
                                   << ", which still answers as a member");
        return;
    }
    // Tests the role and the membership once more, because both may have changed while the member
    // was asked.
    leaveGroup_i(senderId, location);
}

// Uses canYouJoinMe as a question: a computer that is in a group declines with "redirect" and
// names its server. If that is our server, the member is still with us. An agreement, another
// status, another server or an error all count as having left.
bool LocalPeerGroup::answersAsMember(const PeerLocation& location)
{
    const PeerLocation ours = serverLocation();
    if (ours.first().isEmpty())
        return false;
    const ConnectionPtr connection = connectTo(location);
    if (!connection || !connection->connected())
        return false;
    try {
        std::unique_ptr<Request> r(connection->createRequest(getName(), "canYouJoinMe"));
        *r << id() << self();
        r->setTimeout(LeaveCheckTimeout);
        r->invoke(true, true);
        bool answer = false;
        char status = 0;
        *r >> answer >> status;
        // The status arrives as a char, which may be signed, so it is converted before the
        // comparison.
        if (answer || static_cast<unsigned char>(status) != redirect)
            return false;
        PeerLocation itsServer;
        *r >> itsServer;
        return itsServer == ours;
    } catch (const IException& e) {
        TW_LOG_LIMITED_AS(logKindOf(e), LogLevel::Debug, "PeerGroup", kLocalGroupClass, "answersAsMember",
                          "Caught " << e.toString());
        return false;
    }
}

bool LocalPeerGroup::makeAvailable()
{
    const bool made = PeerGroup::makeAvailable();
    // Announces when the base class reports success; a false result sends nothing.
    if (made)
        announce();
    return made;
}

void LocalPeerGroup::syncGroup_i(std::uint32_t senderId, const PeerLocation& serverLocation,
                                 const PeerLocation& backupLocation, MemberMap& list)
{
    {
        LocalGroupLock lock(m_lock);
        // A server does not take the member list of another server. It announces itself instead,
        // and the two then settle by age in announce_i which group is spliced into the other.
        if (m_role == server) {
            TW_LOG_LIMITED(LogLevel::Info, "PeerGroup", kLocalGroupClass, "syncGroup_i",
                           "Dueling Servers with " << serverLocation.first().host());
            announce();
            return;
        }
    }
    PeerGroup::syncGroup_i(senderId, serverLocation, backupLocation, list);
}

void LocalPeerGroup::OnReset()
{
    LocalGroupLock lock(m_lock);
    m_currentSearchList.clear();
    // Keep-alives of the abandoned group no longer count; OnJoined sets the clock again.
    m_lastKeepAlive = 0;
}

void LocalPeerGroup::OnJoined()
{
    LocalGroupLock lock(m_lock);
    // Starts the clock at the join. Left at the 0 of OnReset, the next keepAliveCallback would
    // measure the gap from 0 and could abandon the new group before its server had called.
    m_lastKeepAlive = TWTimer::now();
}

// ---------------------------------------------------------------- inspection

std::uint32_t LocalPeerGroup::startTime()
{
    LocalGroupLock lock(m_lock);
    return m_startTime;
}

void LocalPeerGroup::setStartTime(std::uint32_t seconds)
{
    LocalGroupLock lock(m_lock);
    // Changes this computer's age for later comparisons: a smaller value makes other groups join
    // this one. It is sent with the next announce.
    m_startTime = seconds;
}

std::int64_t LocalPeerGroup::lastKeepAlive()
{
    LocalGroupLock lock(m_lock);
    return m_lastKeepAlive;
}

void LocalPeerGroup::setLastKeepAlive(std::int64_t seconds)
{
    LocalGroupLock lock(m_lock);
    // A value more than two periods back makes a backup or peer start over at its next
    // keepAliveCallback.
    m_lastKeepAlive = seconds;
}

int LocalPeerGroup::ignoredAnnounces()
{
    LocalGroupLock lock(m_lock);
    return m_ignoredAnnounces;
}

bool LocalPeerGroup::recoveryTimerRunning()
{
    LocalGroupLock lock(m_lock);
    // The handle itself is the state: it is set when the timer starts, and emptied when the timer
    // fires or is cancelled.
    return m_recoveryTimer != nullptr;
}

bool LocalPeerGroup::announceTimerRunning()
{
    LocalGroupLock lock(m_lock);
    return m_announceTimer != nullptr;
}

PeerGroup::MemberMap LocalPeerGroup::stragglers()
{
    LocalGroupLock lock(m_lock);
    // A copy of the members that have not answered the latest keep-alive; entries remain from an
    // earlier round until the next one replaces them.
    return m_stragglers;
}

} // namespace TW
