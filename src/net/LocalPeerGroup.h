#pragma once
// The peer group of the computers of one local network sharing a group name. It names
// itself from the configuration and the local address, finds the other members by UDP
// broadcast ("announce"), keeps the group alive with keep-alives, rebuilds it when the
// server goes silent, and carries the peer messages of other subsystems through the
// callbacks registered per command name.
#include "foundation/TWString.h"
#include "net/PeerGroup.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace TW {

class AConfigFile;
class TWTimer;

using PeerDispatchCallback = std::function<bool(Request&)>;

class LocalPeerGroup : public PeerGroup {
public:
    static constexpr std::uint32_t KeepAlivePeriod = 60;
    // How long a member has to answer whether it is still in the group (a leave by datagram).
    static constexpr int LeaveCheckTimeout = 5;
    static constexpr const char* InterfacePrefix = "LocalPeer::";

    explicit LocalPeerGroup(const TWString& groupName);
    ~LocalPeerGroup() override;

    // --- Process-wide ---
    static CountedPointer<LocalPeerGroup> findOrCreate(const TWString& groupName);
    // The group name the configuration asks for (true when it named one), with "/" and the
    // masked network address appended when that is not 0.
    static bool getConfiguredGroupName(TWString& name, AConfigFile& config, const TWString& fallback);
    // The same for a given local address (dotted or a host name) instead of the network layer's.
    static bool getConfiguredGroupName(TWString& name, AConfigFile& config, const TWString& fallback,
                                       const TWString& localHost);
    // The name with "/" + the address kept by the mask bits; 0 bits keep the whole address.
    static TWString networkName(const TWString& name, std::uint32_t hostAddress, int maskBits);
    static TWString getDefaultGroup();
    static void setDefaultGroupName(const TWString& name);
    // Makes the name the default group, stores it in [Network] LocalPeerGroupName (an
    // empty name removes the key), saves, and moves the running default group to it.
    static void setDefaultGroup(const TWString& name, AConfigFile& config);
    static int readConnectionTimeout(const TWString& groupName, AConfigFile& config);
    static void setConnectionTimeout(int seconds);
    static int getConnectionTimeout();
    static int maskBits();
    static void setMaskBits(int bits);
    // The IPv4 address of a host name or dotted address in host order; 0 when unknown.
    static std::uint32_t hostAddress(const TWString& host);
    // Whether the sender's address (resolved) is that of one of the members: what the
    // group's users take from peers, they take from members only.
    static bool isMemberAddress(const std::vector<Endpoint>& members, const Endpoint& sender);
    // A member's id: that address shifted up 16 bits (wrapping), plus its listener port.
    static std::uint32_t peerId(const TWString& host, std::uint16_t port);

    // --- Users and callbacks ---
    int addUser();
    int removeUser();
    void addDispatchCallback(const TWString& command, PeerDispatchCallback callback);
    void removeDispatchCallback(const TWString& command);
    // Members' endpoints starting with the member after the own id.
    void getMembers(std::vector<Endpoint>& out);
    using PeerGroup::getMembers;

    // Sends the request to every member in getMembers order. With a reply callback each
    // member answers a copy (5 s) and a true from the callback ends the pass; without
    // one the request goes one-way. A member that failed makes the group sync after it.
    using ReplyCallback = std::function<bool(Request&)>;
    void invokeToGroupMembers(Request& request, const ReplyCallback& onReply = ReplyCallback());
    // The same, one-way, from the "PeerGroup" policy on a copy of the request.
    void invokeToGroupMembersAsync(const Request& request);

    // Leaves the group under the old name and publishes and announces it under the new
    // interface name (users only: a group without users stays withdrawn).
    void rename(const TWString& interfaceName);
    TWString getName() const override;

    bool handleRequest(Request* request) override;

    // --- Search list ---
    struct SearchCandidate {
        Endpoint endpoint;
        bool searchable = false;
    };
    // Asks the server which members are not searching now; every call ends with releaseSearch.
    bool getPeersToSearch(std::vector<SearchCandidate>& out);
    bool releaseSearch();
    bool endSearch();
    bool getPeersToSearch_i(std::uint32_t id, const PeerLocation& location, MemberMap& list);
    bool endSearch_i(std::uint32_t id, const PeerLocation& location);
    MemberMap currentSearchList();
    int searchCount();

    // --- Presence ---
    void announce();
    void announce_i(const PeerLocation& location, std::int32_t role, std::uint32_t id, std::uint32_t startTime);
    // A server takes its members' answers over a connection only: a keep-alive datagram
    // (overConnection false) names a member without showing that it is there.
    void keepAlive_i(std::uint32_t id, const PeerLocation& location, bool overConnection = true);
    // A leave by datagram: the member named is asked over TCP whether it is still in the
    // group, and leaves only when it answers that it is not, or does not answer.
    void leaveByDatagram(std::uint32_t id, const PeerLocation& location);
    void finishLeaveCheck(std::uint32_t id, const PeerLocation& location);
    // Whether the computer at the location answers that it is in this group ("canYouJoinMe",
    // answered with a redirect to this group's server).
    bool answersAsMember(const PeerLocation& location);
    void leaveGroup() override;
    void leaveGroup_i(std::uint32_t id, const PeerLocation& location) override;
    bool makeAvailable() override;
    bool restoreOrderFromChaos(bool announce) override;
    void syncGroup_i(std::uint32_t id, const PeerLocation& server, const PeerLocation& backup,
                     MemberMap& list) override;
    virtual void recoveryCallback();
    virtual void keepAliveCallback();
    virtual void announceCallback();

    // --- Inspection ---
    std::uint32_t startTime();
    void setStartTime(std::uint32_t seconds);
    std::int64_t lastKeepAlive();
    void setLastKeepAlive(std::int64_t seconds);
    int ignoredAnnounces();
    bool recoveryTimerRunning();
    bool announceTimerRunning();
    MemberMap stragglers();
    // Where broadcasts go: the "udp" listener's port, 0 without one. Tests set their own.
    using PortQuery = std::function<std::uint16_t()>;
    static PortQuery setBroadcastPortQuery(PortQuery query);

protected:
    void OnReset() override;
    void OnJoined() override;
    void OnRoleChanged(std::int32_t oldRole, std::int32_t newRole) override;
    void OnRemoveDeadPeer(std::uint32_t id, const PeerLocation& location) override;
    void OnSync() override;
    bool forwardsUnknownCommands() override { return false; }
    // Sends one presence datagram; false without a "udp" listener.
    virtual bool broadcast(const TWString& command, const std::function<void(Request&)>& write);

private:
    static void renameGroup(const TWString& oldName, const TWString& newName, AConfigFile& config);
    static std::uint16_t broadcastPort();
    void startRecoveryTimer(std::uint32_t seconds);
    // Takes the handle out under the lock; the caller deletes it after releasing it.
    std::unique_ptr<TWTimer> clearAnnounceTimer();
    bool sameSubnet(const TWString& host);
    // "announce", "keepAlive" and "leaveGroup", by datagram or over a connection.
    bool handlePresence(Request& r);
    static bool fromItsSender(const Endpoint& sender, const PeerLocation& location);
    // Whether the request comes from whom its command may come from (the table in
    // LocalPeerGroup.cpp); why receives the reason when it does not. Leaves the request
    // at its first value.
    bool sentByWhoMay(Request& r, int rule, TWString& why, bool& stranger);
    // Answers a request it does not take as handled, with nothing in the answer; the
    // line is limited per command (key) and kind (a stranger's at warning level).
    bool dropRequest(Request& r, const TWString& why, int key, bool stranger = true);
    // The server of this group, by its id and its location both.
    bool isOurServer(std::uint32_t id, const PeerLocation& location)
    {
        return location == m_server && isMemberAt(id, location);
    }

    std::unique_ptr<TWTimer> m_recoveryTimer;
    std::unique_ptr<TWTimer> m_keepAliveTimer;
    int m_ignoredAnnounces = 0;
    std::unique_ptr<TWTimer> m_announceTimer;
    MemberMap m_currentSearchList;
    int m_searchCount = 0;
    std::uint32_t m_startTime = 0;
    std::int64_t m_lastKeepAlive = 0;
    int m_userCount = 0;
    std::map<TWString, PeerDispatchCallback> m_dispatchCallbacks;
    MemberMap m_stragglers;
    // Members whose leave by datagram is being checked.
    std::set<std::uint32_t> m_leaveChecks;
    // Guards the interface name for readers outside the group lock.
    mutable std::mutex m_nameLock;
};

using LocalPeerGroupPtr = CountedPointer<LocalPeerGroup>;

} // namespace TW
