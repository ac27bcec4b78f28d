/*
 * Publishes the names of local peer groups by UDP broadcast and collects the names other computers
 * publish. Groups and listeners count as users: the first one creates and registers the servant,
 * and the last one to go unregisters it. An "announce" that arrives passes through handleRequest
 * to notifyListeners, which calls the handlers: one posts it as a thread message, the other
 * gathers answers until a tick limit or a first answer. One lock guards the process-wide state and
 * another the handler list; code that needs both takes the state lock first.
 */
#include "net/LocalPeerDiscovery.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadMessage.h"
#include "foundation/Variant.h"
#include "net/ConnectionManager.h"
#include "net/DataGram.h"
#include "net/Message.h"
#include "platform/NeverDestroyed.h"

#include <algorithm>

namespace TW {

namespace {

constexpr const char* kDiscoveryName = "LocalPeerDiscovery";
constexpr std::string_view kLocalPeerPrefix = "LocalPeer::";

// The process-wide state of discovery, under g_discoveryLock; never destroyed, since
// threads still serving at exit may reach it.
std::recursive_mutex g_discoveryLock;
NeverDestroyed<CountedPointer<LocalPeerDiscovery>> g_discoveryInstanceStore;
// A plain name for the object inside the store, so the code below reads as if it were an ordinary
// global.
CountedPointer<LocalPeerDiscovery>& g_discoveryInstance = *g_discoveryInstanceStore;
int g_discoveryUsers = 0;
NeverDestroyed<std::vector<PeerGroupPtr>> g_discoveryGroupsStore;
std::vector<PeerGroupPtr>& g_discoveryGroups = *g_discoveryGroupsStore;
NeverDestroyed<TWString> g_discoveryDomainStore;
TWString& g_discoveryDomain = *g_discoveryDomainStore;

// The listeners; held while they are told, so that one removed is never called after.
std::recursive_mutex g_discoveryListenerLock;
NeverDestroyed<std::vector<DiscoveryHandler*>> g_discoveryListenersStore;
std::vector<DiscoveryHandler*>& g_discoveryListeners = *g_discoveryListenersStore;

// Callers hold g_discoveryLock. A group followed by a listener brings the count to 2, but just the
// step from 0 creates and registers the servant.
void addDiscoveryUser()
{
    if (g_discoveryUsers++ == 0 && !g_discoveryInstance) {
        g_discoveryInstance = makeCounted<LocalPeerDiscovery>();
        ConnectionManager::registerInterface(g_discoveryInstance);
    }
}

// The test for a positive count keeps it from going below zero. A pointer obtained from instance()
// may outlive the global reference dropped here.
void dropDiscoveryUser()
{
    if (g_discoveryUsers > 0 && --g_discoveryUsers == 0) {
        ConnectionManager::unregisterInterface(kDiscoveryName);
        g_discoveryInstance = nullptr;
    }
}

} // namespace

LocalPeerDiscovery::LocalPeerDiscovery() : Interface(kDiscoveryName) {}

void LocalPeerDiscovery::addGroup(const PeerGroupPtr& group)
{
    std::lock_guard lock(g_discoveryLock);
    g_discoveryGroups.push_back(group);
    addDiscoveryUser();
}

void LocalPeerDiscovery::removeGroup(const PeerGroupPtr& group)
{
    std::lock_guard lock(g_discoveryLock);
    const auto it = std::find(g_discoveryGroups.begin(), g_discoveryGroups.end(), group);
    // An unknown group returns before the user count is touched; lowering it here would take the
    // servant away from the remaining users.
    if (it == g_discoveryGroups.end())
        return;
    g_discoveryGroups.erase(it);
    dropDiscoveryUser();
}

void LocalPeerDiscovery::addListener(DiscoveryHandler* listener)
{
    std::lock_guard lock(g_discoveryLock);
    // The servant is registered before the handler is listed, so it is there to receive the
    // answers.
    addDiscoveryUser();
    std::lock_guard listeners(g_discoveryListenerLock);
    g_discoveryListeners.push_back(listener);
}

void LocalPeerDiscovery::removeListener(DiscoveryHandler* listener)
{
    std::lock_guard lock(g_discoveryLock);
    {
        // Waits for a round of notifyListeners on another thread to end, so after the return the
        // handler is called no more and may be destroyed. The list lock is released before the
        // servant may go.
        std::lock_guard listeners(g_discoveryListenerLock);
        const auto it = std::find(g_discoveryListeners.begin(), g_discoveryListeners.end(), listener);
        if (it == g_discoveryListeners.end())
            return;
        g_discoveryListeners.erase(it);
    }
    dropDiscoveryUser();
}

void LocalPeerDiscovery::setDomain(const TWString& domain)
{
    std::lock_guard lock(g_discoveryLock);
    g_discoveryDomain = domain;
}

TWString LocalPeerDiscovery::domain()
{
    std::lock_guard lock(g_discoveryLock);
    return g_discoveryDomain;
}

CountedPointer<LocalPeerDiscovery> LocalPeerDiscovery::instance()
{
    std::lock_guard lock(g_discoveryLock);
    return g_discoveryInstance;
}

std::set<std::string> LocalPeerDiscovery::announcedNames(const std::vector<PeerGroupPtr>& groups)
{
    std::set<std::string> names;
    for (const auto& group : groups) {
        const std::int32_t role = group->role();
        // Counts a group that serves, or one that waits and is available to open. Backups and
        // ordinary peers add nothing, since their server announces the group.
        if (role != PeerGroup::server && !(role == PeerGroup::waiting && group->status() == PeerGroup::available))
            continue;
        const std::string name = group->getName();
        const std::size_t at = name.find(kLocalPeerPrefix);
        names.insert(at == std::string::npos ? name : name.substr(at + kLocalPeerPrefix.size()));
    }
    return names;
}

bool LocalPeerDiscovery::broadcastMessage(const TWString& command, const std::set<std::string>* groups,
                                          const TWString& domain)
{
    const std::uint16_t port = ConnectionManager::currentListenerPort("udp");
    if (port == 0)
        return false;
    auto datagram = makeCounted<DataGram>(Endpoint(TWString(), port));
    Message message(kDiscoveryName, command, datagram);
    // "discover" passes null and travels without a body; "announce" carries the names, then the
    // domain, in the order handleRequest reads them.
    if (groups != nullptr)
        message << *groups << std::string_view(domain);
    message.broadcast();
    return true;
}

void LocalPeerDiscovery::announce()
{
    if (ConnectionManager::currentListenerPort("udp") == 0)
        return;
    std::set<std::string> names;
    TWString domain;
    {
        // Copies the names and the domain under the lock and broadcasts after releasing it, so
        // sending does not hold up other users.
        std::lock_guard lock(g_discoveryLock);
        names = announcedNames(g_discoveryGroups);
        domain = g_discoveryDomain;
    }
    if (names.empty())
        return;
    // Every "discover" a peer sends brings one.
    TW_LOG_LIMITED(LogLevel::Debug, "Net", "LocalPeerDiscovery", "announce",
                   "Announcing " << names.size() << " group(s)");
    broadcastMessage("announce", &names, domain);
}

void LocalPeerDiscovery::discover()
{
    if (ConnectionManager::currentListenerPort("udp") == 0)
        return;
    TW_LOG(LogLevel::Debug, "Net", "LocalPeerDiscovery", "discover", "Issuing discover");
    broadcastMessage("discover", nullptr, TWString());
}

bool LocalPeerDiscovery::handleRequest(Request* request)
{
    Request& r = *request;
    if (r.commandName() == "announce") {
        std::set<std::string> groups;
        std::string domain;
        r >> groups;
        // Tells whether another field follows. The domain and the number are optional: an announce
        // with names alone is passed on with an empty domain.
        auto more = [&r] {
            const int tag = r.peekType();
            return tag != 0 && tag != Request::TagEnd;
        };
        if (more()) {
            r >> domain;
            if (more()) {
                std::int32_t number = 0;
                r >> number;
                TW_LOG_LIMITED(LogLevel::Info, "Net", "LocalPeerDiscovery", "dispatch", "Received annouce " << number);
            }
        }
        notifyListeners(groups, domain);
        return true;
    }
    if (r.commandName() == "discover") {
        // A computer without a domain stays silent when asked, though the command still counts as
        // handled.
        if (!domain().empty())
            announce();
        return true;
    }
    return false;
}

void LocalPeerDiscovery::notifyListeners(const std::set<std::string>& groups, const std::string& domain)
{
    // Held through the calls, so a handler that takes long delays removeListener on other threads.
    std::lock_guard listeners(g_discoveryListenerLock);
    for (DiscoveryHandler* listener : g_discoveryListeners)
        listener->discoveredGroups(groups, domain);
}

// --- Listeners ---

DiscoveryListener::DiscoveryListener()
{
    // Listed before the question goes out, so an answer that comes back quickly is not missed.
    LocalPeerDiscovery::addListener(this);
    if (auto discovery = LocalPeerDiscovery::instance())
        discovery->discover();
}

DiscoveryListener::~DiscoveryListener()
{
    LocalPeerDiscovery::removeListener(this);
}

void DiscoveryListener::discoveredGroups(const std::set<std::string>& groups, const std::string& domain)
{
    // Runs on the thread that serves the announce, so it just packs the answer and posts it.
    VArray names;
    for (const auto& name : groups)
        names.emplace_back(name);
    VDictionary answer;
    answer["groups"] = IVariant(std::move(names));
    answer["domain"] = IVariant(domain);
    postThreadMessage("PeerQuery", "Discover", IVariant(answer));
}

DiscoveryWaiter::DiscoveryWaiter(int tickLimit, bool finishOnFirst)
    : m_tickLimit(tickLimit), m_finishOnFirst(finishOnFirst)
{
    LocalPeerDiscovery::addListener(this);
    // The timer's first tick is due at once; it waits on this mutex until m_timer is set.
    MutexLock lock(m_mutex);
    if (!m_timer) {
        m_done = false;
        m_ticks = 0;
        m_timer = std::make_unique<TWTimer>(makeFuncHandle<void>([this] { tick(); }), 0, 1);
    }
}

DiscoveryWaiter::~DiscoveryWaiter()
{
    // Unlisting comes first, so no answer can reach the waiter while finish() cancels the timer
    // and its members go.
    LocalPeerDiscovery::removeListener(this);
    finish();
}

void DiscoveryWaiter::tick()
{
    bool broadcast = false;
    bool finished = false;
    {
        MutexLock lock(m_mutex);
        if (m_done)
            return;
        // With a limit of 3, the ticks see 0, 1, 2 and 3: they broadcast, do nothing, broadcast
        // and finish. A limit of 0 finishes on the first tick without a broadcast.
        const int old = m_ticks++;
        finished = old >= m_tickLimit;
        broadcast = !finished && old % 2 == 0;
    }
    if (finished)
        finish();
    else if (broadcast)
        if (auto discovery = LocalPeerDiscovery::instance())
            discovery->discover();
}

void DiscoveryWaiter::discoveredGroups(const std::set<std::string>& groups, const std::string& domain)
{
    {
        MutexLock lock(m_mutex);
        if (m_done)
            return;
        // When two senders announce the same name, the later domain replaces the earlier one.
        for (const auto& name : groups)
            m_answers[name] = domain;
        if (!m_finishOnFirst)
            return;
    }
    // Outside the lock: finishing waits for a tick in progress, which takes it.
    finish();
}

void DiscoveryWaiter::finish()
{
    std::unique_ptr<TWTimer> timer;
    {
        MutexLock lock(m_mutex);
        // Taking the handle out under the lock leaves null for a second caller, so the timer is
        // cancelled once however often this runs.
        timer = std::move(m_timer);
        m_done = true;
        m_condition.broadcast();
    }
    // Cancelling waits for a tick in progress, which takes the lock.
    timer.reset();
}

std::map<std::string, std::string> DiscoveryWaiter::wait()
{
    MutexLock lock(m_mutex);
    // The loop tests the flag again after each wake-up, since a condition may wake without cause.
    // A call made after the end returns the answers at once.
    while (!m_done)
        m_condition.wait();
    return m_answers;
}

bool DiscoveryWaiter::done()
{
    MutexLock lock(m_mutex);
    return m_done;
}

} // namespace TW
