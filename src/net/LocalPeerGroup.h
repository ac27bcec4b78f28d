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
#include <vector>

namespace TW {

class AConfigFile;
class TWTimer;

using PeerDispatchCallback = std::function<bool(Request&)>;

class LocalPeerGroup : public PeerGroup {
public:
    static constexpr std::uint32_t KeepAlivePeriod = 60;
    static constexpr const char* InterfacePrefix = "LocalPeer::";

    explicit LocalPeerGroup(const TWString& groupName);
    ~LocalPeerGroup() override;

    // --- Process-wide ---
    static CountedPointer<LocalPeerGroup> findOrCreate(const TWString& groupName);
    // The group name the configuration asks for (true when it named one), with "/" and the
    // masked network address appended when that is not 0.
    static bool getConfiguredGroupName(TWString& name, AConfigFile& config, const TWString& fallback);
    // The name with "/" + the address kept by the mask bits; 0 bits keep the whole address.
    static TWString networkName(const TWString& name, std::uint32_t hostAddress, int maskBits);
    static TWString getDefaultGroup();
    static void setDefaultGroupName(const TWString& name);
    static int readConnectionTimeout(const TWString& groupName, AConfigFile& config);
    static void setConnectionTimeout(int seconds);
    static int getConnectionTimeout();
    static int maskBits();
    static void setMaskBits(int bits);
    // The IPv4 address of a host name or dotted address in host order; 0 when unknown.
    static std::uint32_t hostAddress(const TWString& host);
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
    void keepAlive_i(std::uint32_t id, const PeerLocation& location);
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
    static std::uint16_t broadcastPort();
    void startRecoveryTimer(std::uint32_t seconds);
    // Takes the handle out under the lock; the caller deletes it after releasing it.
    std::unique_ptr<TWTimer> clearAnnounceTimer();
    bool sameSubnet(const TWString& host);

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
};

using LocalPeerGroupPtr = CountedPointer<LocalPeerGroup>;

} // namespace TW
