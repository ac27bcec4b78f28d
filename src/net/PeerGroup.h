#pragma once
// A group of computers on one network with one server, one backup and plain peers.
// The group is a servant registered under its own name: every command between the
// members is a request to that interface. Members are named by a 32-bit id and found
// through their PeerLocation; the server keeps every other member, the others keep
// the list the server sent last (which holds the server too).
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "net/Interface.h"
#include "wire/Endpoint.h"
#include "wire/Request.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace TW {

class ThreadPolicy;
class PeerGroup;
class Work;

// Told of every change of a group. Every operation is empty here.
class PeerGroupObserver {
public:
    virtual ~PeerGroupObserver() = default;
    virtual void statusChanged(PeerGroup&, std::int32_t /*oldStatus*/, std::int32_t /*newStatus*/) {}
    virtual void roleChanged(PeerGroup&, std::int32_t /*oldRole*/, std::int32_t /*newRole*/) {}
    virtual void madeAvailable(PeerGroup&) {}
    virtual void madeUnavailable(PeerGroup&) {}
    virtual void leaving(PeerGroup&) {}
    virtual void reset(PeerGroup&) {}
    virtual void joinStarted(PeerGroup&) {}
    virtual void joined(PeerGroup&) {}
    virtual void memberRemoved(PeerGroup&, std::uint32_t /*id*/) {}
    virtual void beforeRoleBroadcast(PeerGroup&, std::uint32_t, std::int32_t, const PeerLocation&) {}
    virtual void afterRoleBroadcast(PeerGroup&, std::uint32_t, std::int32_t, const PeerLocation&) {}
    virtual void joinRequestSent(PeerGroup&, Request&) {}
    virtual void joinReplyRead(PeerGroup&, Request&) {}
    virtual void joinRequestReceived(PeerGroup&, Request&) {}
    virtual void joinReplyWritten(PeerGroup&, Request&) {}
    virtual void syncRequestSent(PeerGroup&, Request&) {}
    virtual void syncReplyRead(PeerGroup&, Request&) {}
    virtual void syncRequestReceived(PeerGroup&, Request&) {}
    virtual void syncReplyWritten(PeerGroup&, Request&) {}
    virtual void syncGroupBuilt(PeerGroup&, Request&) {}
    virtual void syncGroupReceived(PeerGroup&, Request&) {}
};

class PeerGroup : public Interface {
public:
    enum Role : std::int32_t { server = 0, backup = 1, peer = 2, waiting = 3 };
    enum Status : std::int32_t {
        uninitialized = 0,
        available = 1,
        unavailable = 2,
        inUse = 3,
        full = 4,
        notAllowed = 5,
        redirect = 6,
    };
    // Ordered by the id as an unsigned number.
    using MemberMap = std::map<std::uint32_t, PeerLocation>;
    using MemberVector = std::vector<std::pair<std::uint32_t, PeerLocation>>;

    static constexpr int CommandTimeout = 20;
    static constexpr int JoinTimeout = 10;
    // The members one group lists at most, unless setMemberLimit says otherwise: a join
    // past it is refused with status full, and so is a joiner's list longer than it.
    static constexpr std::size_t DefaultMemberLimit = 256;

    explicit PeerGroup(const TWString& name);
    // A group still in use leaves first.
    ~PeerGroup() override;

    // Throw IException 3 for values outside the tables.
    static TWString roleToString(std::int32_t role);
    static TWString stateToString(std::int32_t status);

    bool handleRequest(Request* request) override;

    // --- State ---
    virtual MemberVector getMembers();
    virtual std::size_t getMemberCount();
    std::int32_t role();
    std::int32_t status();
    std::uint32_t id();
    PeerLocation self();
    PeerLocation serverLocation();
    PeerLocation backupLocation();
    void setId(std::uint32_t id);
    void setSelf(const PeerLocation& self);
    void setConnectTimeout(int seconds);
    // The group owns the observer.
    void addObserver(std::unique_ptr<PeerGroupObserver> observer);
    // Whether the endpoint chosen for some member equals the one given.
    bool isMember(const Endpoint& endpoint);
    // Whether the member of that id is at that location: what a member's own messages
    // carry, and what one member cannot claim for another.
    bool isMemberAt(std::uint32_t id, const PeerLocation& location);
    // Where the member at this location is reached from here.
    Endpoint chooseEndpoint(const PeerLocation& location);

    // --- Client calls ---
    virtual bool canIJoinYou(PeerLocation& location, std::int32_t& status);
    virtual bool canYouJoinMe(PeerLocation& location, std::int32_t& status);
    virtual bool joinMe(const PeerLocation& location);
    virtual bool joinYou(PeerLocation& target, std::int32_t& status, std::int32_t& role, bool follow);
    // joinYou (following redirects) on the group's policy, so that nobody waits for the group
    // joined: one join at a time, false (nothing queued) while another is queued or under
    // way. With whileWaiting only a group still waiting then joins; else a server or a
    // waiting group does.
    bool queueJoin(const PeerLocation& location, bool whileWaiting);
    void runQueuedJoin(const PeerLocation& location, bool whileWaiting);
    virtual bool spliceGroups(const PeerLocation& location);
    virtual void leaveGroup();
    virtual void abandonGroup();
    virtual void sync();
    virtual bool makeUnavailable();
    virtual bool makeAvailable();
    virtual void reportAWOLPeer(std::uint32_t id, const Endpoint& endpoint);

    // --- Members ---
    virtual bool addToList(std::uint32_t id, const PeerLocation& location, std::int32_t& role);
    virtual bool removePeer(const PeerLocation& location);
    virtual bool removePeer(MemberMap::iterator position);
    virtual bool removePeerById(std::uint32_t id);

    // --- Delivery and elections ---
    virtual void sendToMember(Request& request, std::uint32_t id, const PeerLocation& member, bool inlineRun);
    virtual void sendToMembers(Request& request, const PeerLocation& excluded);
    virtual bool handOffRole(std::int32_t role);
    virtual bool notifyPeerOfNewRole(std::uint32_t id, const PeerLocation& location, std::int32_t role);
    virtual bool notifyPeersOfNewRole(std::uint32_t id, const PeerLocation& location, const PeerLocation& excluded,
                                      std::int32_t role);
    virtual bool holdElections(std::int32_t role);
    virtual bool promoteBackupToServer();
    // Without inlineRun, one round of "syncGroup" to every member is queued unless one waits
    // already; the round (runSyncRound) tells each member the state of its moment.
    virtual void syncGroupAll(bool inlineRun = false);
    void runSyncRound();
    virtual void syncGroup(std::uint32_t id, const PeerLocation& member, bool inlineRun);
    virtual bool tellServerToPickNewBackup();
    virtual bool restoreOrderFromChaos(bool candidate);

    // A request to the server on a connection to it (given back through connection),
    // or detached for a server, a waiting group or when no connection could be made.
    std::unique_ptr<Request> createServerRequest(const TWString& command, ConnectionPtr& connection);
    // Throws IException 3072 when no server could be reached even after elections.
    void sendToServer(Request& request, bool expectReply);
    // Takes the server's answer to "sync": its id, server, backup and member list.
    void readSyncReply(Request& reply);

    // --- Command handlers ---
    virtual bool joinMe_i(std::uint32_t id, const PeerLocation& location);
    virtual bool joinYou_i(std::uint32_t id, const PeerLocation& joiner, std::int32_t& status, std::int32_t& role,
                           PeerLocation& backupOut, MemberMap& list, PeerLocation& redirectTo);
    virtual bool spliceGroups_i(const PeerLocation& location);
    virtual bool canIJoinYou_i(std::uint32_t id, const PeerLocation& location, std::int32_t& status,
                               PeerLocation& redirectTo);
    virtual bool canYouJoinMe_i(std::uint32_t id, const PeerLocation& location, std::int32_t& status,
                                PeerLocation& redirectTo);
    virtual bool tellServerToPickNewBackup_i(std::uint32_t id, const PeerLocation& location);
    virtual bool promoteBackupToServer_i(std::uint32_t id, const PeerLocation& location);
    virtual bool notifyPeersOfNewRole_i(std::uint32_t id, const PeerLocation& location, std::int32_t role);
    virtual bool pleaseHoldElections_i(std::uint32_t id, std::int32_t role, PeerLocation& elected);
    virtual void leaveGroup_i(std::uint32_t id, const PeerLocation& location);
    virtual void resetGroup(const PeerLocation& location, bool notify);
    virtual void fillMemberList(std::uint32_t id, MemberMap& list);
    virtual void syncGroup_i(std::uint32_t id, const PeerLocation& server, const PeerLocation& backup,
                             MemberMap& list);
    virtual void reportAWOLPeer_i(std::uint32_t id);

    // Member lists travel as one map value: the count, then id and location per entry.
    static void writeMemberList(Request& r, const MemberMap& list);
    // Merges into list: an id already present keeps its location.
    static void readMemberList(Request& r, MemberMap& list);
    // Whether two texts are one computer's address: the same text, or dotted addresses
    // of the same value. A host name is never looked up (a peer chooses it).
    static bool sameComputer(const TWString& host, const TWString& other);
    // A dotted IPv4 address in host order; 0 for anything else (names are not looked up).
    static std::uint32_t numericAddress(const TWString& text);

    // The process-wide bound of every group's member table (and of a joiner's list).
    static void setMemberLimit(std::size_t members);
    static std::size_t memberLimit();

    // The groups' own works (deliveries, sync rounds, checks), the local groups' timer
    // ticks and the requests they serve, process-wide. drainAll stops new ones (a tick
    // or work that comes later does nothing) and waits up to the seconds for those
    // under way: what runs a group calls it before main returns, so that no group is
    // used, or ended, on another thread while the process exits. False when some are
    // still running at the end.
    static bool drainAll(int seconds = 30);
    static bool draining();
    // Counts one of them for as long as it lives. A tick or a request that begins once
    // the groups drain passes false and is not counted: it does nothing.
    class Activity {
    public:
        explicit Activity(bool evenWhileDraining = true);
        ~Activity();
        Activity(const Activity&) = delete;
        Activity& operator=(const Activity&) = delete;
        explicit operator bool() const { return m_counted; }

    private:
        bool m_counted = false;
    };
    // A role or status byte from a peer; refuses values outside the tables (IException 3).
    static std::int32_t checkedRole(std::int32_t value);
    static std::int32_t checkedStatus(std::int32_t value);

protected:
    // Hooks.
    virtual void OnLeave() {}
    virtual void OnReset() {}
    virtual void OnJoined() {}
    virtual void OnStatusChanged(std::int32_t, std::int32_t) {}
    virtual void OnRoleChanged(std::int32_t, std::int32_t) {}
    virtual void OnSync();
    virtual bool forwardsUnknownCommands() { return true; }
    virtual void OnRemoveDeadPeer(std::uint32_t, const PeerLocation&) {}

    void setRole(std::int32_t role);
    void setStatus(std::int32_t status);
    ConnectionPtr connectTo(const PeerLocation& location);
    ThreadPolicy* workPolicy();
    // Holds one of the group's "one at a time" flags for a call; false when it was taken.
    class OneAtATime {
    public:
        OneAtATime(std::recursive_mutex& lock, bool& flag) : m_lock(lock), m_flag(flag)
        {
            std::lock_guard hold(m_lock);
            m_taken = !m_flag;
            m_flag = true;
        }
        ~OneAtATime()
        {
            if (!m_taken)
                return;
            std::lock_guard hold(m_lock);
            m_flag = false;
        }
        OneAtATime(const OneAtATime&) = delete;
        OneAtATime& operator=(const OneAtATime&) = delete;
        explicit operator bool() const { return m_taken; }

    private:
        std::recursive_mutex& m_lock;
        bool& m_flag;
        bool m_taken = false;
    };

    // Queues a work of the group on its policy; nothing once the groups drain.
    void queueGroupWork(const CountedPointer<Work>& work);
    template <class F>
    void notifyObservers(F&& f)
    {
        for (auto& o : m_observers)
            f(*o);
    }

    std::recursive_mutex m_lock;
    TWString m_groupName;
    PeerLocation m_server;
    PeerLocation m_backup;
    PeerLocation m_self;
    MemberMap m_members;
    std::vector<std::unique_ptr<PeerGroupObserver>> m_observers;
    std::uint32_t m_id = 0;
    std::int32_t m_status = uninitialized;
    std::int32_t m_role = waiting;
    int m_connectTimeout = -1;
    SmartPointer<ThreadPolicy> m_workPolicy;
    // A sync round is queued and has not begun: another syncGroupAll joins it.
    bool m_syncRoundQueued = false;
    // A joinMe is under way, or a join is queued or under way: the next is refused until it ends.
    bool m_joinMeUnderWay = false;
    bool m_joining = false;

private:
    bool handleCommand(Request& r);
    // "canIJoinYou" or "canYouJoinMe" to the location.
    bool askToJoin(const TWString& command, PeerLocation& location, std::int32_t& status);
};

using PeerGroupPtr = CountedPointer<PeerGroup>;

} // namespace TW
