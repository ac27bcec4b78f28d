#pragma once
// Local discovery: one UDP broadcast asks which peer groups exist on the segment and
// which domain their computers belong to. The servant "LocalPeerDiscovery" exists
// while a group is published or a listener waits for answers; it answers "discover"
// by broadcasting "announce" with the groups it leads or is ready to open, and hands
// every "announce" it hears to its listeners.
#include "foundation/Condition.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/VDictionary.h"
#include "net/Interface.h"
#include "net/PeerGroup.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TW {

class TWTimer;

// Told of each "announce": the group names and the domain of one sender.
class DiscoveryHandler {
public:
    virtual ~DiscoveryHandler() = default;
    virtual void discoveredGroups(const std::set<std::string>& groups, const std::string& domain) = 0;
};

class LocalPeerDiscovery : public Interface {
public:
    LocalPeerDiscovery();

    static void addGroup(const PeerGroupPtr& group);
    static void removeGroup(const PeerGroupPtr& group);
    static void addListener(DiscoveryHandler* listener);
    static void removeListener(DiscoveryHandler* listener);
    static void setDomain(const TWString& domain);
    static TWString domain();
    // Null while nobody uses discovery.
    static CountedPointer<LocalPeerDiscovery> instance();

    // Broadcast on the port of the "udp" listener; nothing without one.
    void announce();
    void discover();
    bool handleRequest(Request* request) override;

    // The names announced for these groups: the prefix "LocalPeer::" stripped.
    static std::set<std::string> announcedNames(const std::vector<PeerGroupPtr>& groups);

private:
    void notifyListeners(const std::set<std::string>& groups, const std::string& domain);
    // Sends the message to 255.255.255.255 on the "udp" listener's port.
    static bool broadcastMessage(const TWString& command, const std::set<std::string>* groups,
                                 const TWString& domain);
};

// Posts each answer as the thread message ("PeerQuery", "Discover", {"groups", "domain"}).
class DiscoveryListener : public DiscoveryHandler {
public:
    DiscoveryListener();
    ~DiscoveryListener() override;
    DiscoveryListener(const DiscoveryListener&) = delete;
    DiscoveryListener& operator=(const DiscoveryListener&) = delete;
    void discoveredGroups(const std::set<std::string>& groups, const std::string& domain) override;
};

// Collects answers for a number of one-second ticks: discovery is broadcast at once
// and every other second; the waiter is done at the tick after the limit, or at the
// first answer when asked to finish on it.
class DiscoveryWaiter : public DiscoveryHandler {
public:
    DiscoveryWaiter(int tickLimit, bool finishOnFirst);
    ~DiscoveryWaiter() override;
    DiscoveryWaiter(const DiscoveryWaiter&) = delete;
    DiscoveryWaiter& operator=(const DiscoveryWaiter&) = delete;

    void discoveredGroups(const std::set<std::string>& groups, const std::string& domain) override;
    void tick();
    // Blocks until done; group name to domain.
    std::map<std::string, std::string> wait();
    bool done();

private:
    void finish();

    Mutex m_mutex;
    Condition m_condition{m_mutex};
    std::unique_ptr<TWTimer> m_timer;
    int m_tickLimit;
    int m_ticks = 0;
    bool m_done = false;
    bool m_finishOnFirst;
    std::map<std::string, std::string> m_answers;
};

} // namespace TW
