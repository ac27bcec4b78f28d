#pragma once
// What the connections this process serves may take of it, whatever the serving mode:
// - each listener serves at most [AppConfig] MaxServedConnections connections at once;
//   one accepted past that is closed at once;
// - a served connection that stays silent for [AppConfig] ServedConnectionIdleSeconds
//   while none of its requests is in progress is shut down (0: never);
// - the incomplete incoming messages of all served connections together hold at most
//   [AppConfig] IncomingMessageBudget bytes; a message that needs more ends its
//   connection.
// Each of them is counted in the dispatch metrics ("*Refused": "Cap", "Idle",
// "Budget") and logged at level 4, one line per kind every ten seconds at most.
//
// The listeners admit what they accept (ServedConnections, one per listener); the
// message readers hold their buffers' growth against the budget (holdIncoming).
#include "foundation/TWString.h"
#include "wire/Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace TW {

class AConfigFile;
class Connection;
class ServedSlot;

class ServingLimits {
public:
    static constexpr int DefaultMaxConnections = 256;
    static constexpr int DefaultIdleSeconds = 120;
    static constexpr std::int64_t DefaultMessageBudget = 64 * 1024 * 1024;
    // The smallest budget: one piece of a message as the readers take it.
    static constexpr std::int64_t MinimumMessageBudget = 64 * 1024;

    // The three settings of the section; a value out of range keeps the default.
    // Listeners made afterwards take the cap and the idle time; the budget applies at once.
    static void readSettings(AConfigFile& config, const TWString& section);
    static int maxConnections();
    static void setMaxConnections(int count);
    static int idleSeconds();
    static void setIdleSeconds(int seconds);
    static std::int64_t messageBudget();
    static void setMessageBudget(std::int64_t bytes);

    // Room for the bytes in the budget; false (counted and logged) when there is none.
    static bool holdIncoming(std::size_t bytes, const Endpoint& from);
    static void releaseIncoming(std::size_t bytes);
    // Bytes held now (status and tests).
    static std::int64_t heldIncoming();
    // The refusals' log lines start afresh: the next of each kind is written (tests).
    static void resetRefusalLogs();
};

// The connections one listener serves now. Shared by the listener and the slots of
// its connections, which may outlive it.
class ServedConnections : public std::enable_shared_from_this<ServedConnections> {
public:
    ServedConnections(int cap, int idleSeconds);
    ServedConnections(const ServedConnections&) = delete;
    ServedConnections& operator=(const ServedConnections&) = delete;

    // Counts the accepted connection in; false (counted and logged) when the listener
    // serves its cap already: the caller closes it at once.
    bool admit(Connection& connection);
    // Shuts down the connections silent past the idle time whose lock nobody holds and
    // that serve no request; their serving then closes them.
    void sweep();
    std::size_t count() const;
    int cap() const { return m_cap; }
    int idleSeconds() const { return m_idleSeconds; }

private:
    friend class ServedSlot;
    const int m_cap;
    const int m_idleSeconds;
    mutable std::mutex m_lock;
    std::set<ServedSlot*> m_slots;
};

} // namespace TW
