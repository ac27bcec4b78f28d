#pragma once
// What the connections this process serves may take of it, whatever the serving mode:
// - each listener serves at most [AppConfig] MaxServedConnections connections at once,
//   and at most [AppConfig] MaxServedConnectionsPerHost of them from one address; a
//   connection past the host's share is closed at once; one past the cap takes the
//   place of the connection whose message is furthest behind the minimum rate below,
//   else of the one that has waited longest between requests (closed), among those of
//   addresses holding more places than the newcomer's (and its own), and is closed at
//   once when no connection gives way (each has a request served, bytes moving,
//   replies its reader takes, or a message that keeps the rate);
// - a served connection waits for its first byte at most [AppConfig]
//   ServedFirstByteSeconds, and between complete requests (from its last reply's last
//   byte) at most [AppConfig] ServedConnectionIdleSeconds (0: no limit; a connection
//   that never sent a byte gets the shorter of the two);
// - each message, header and body, must be whole within [AppConfig]
//   ServedMessageSeconds of its first byte, plus a second for every [AppConfig]
//   ServedMessageMinBytesPerSecond bytes of it received (a large body keeps its time as
//   long as it comes at that rate), and its bytes may not stand still for longer than
//   ServedMessageSeconds, whatever they bought; past that its connection is shut down.
//   Bytes of an incomplete message do not count as activity: only whole requests keep
//   a connection;
// - replies must be taken by their reader by the same rule with [AppConfig]
//   ServedReplySeconds (0: no limit), by the bytes the reader's system acknowledged,
//   from the first byte of a reply that found none outstanding to the last byte of the
//   last one (replies waiting behind others are one run); one that falls behind is
//   cut, which frees the worker sending it (if any: a pooled one never waits for room),
//   its place and its request's room in the budget;
// - incoming messages of all served connections together hold at most [AppConfig]
//   IncomingMessageBudget bytes, from their first byte until their request's reply has
//   gone (or the one-way request ran), and those of one address at most [AppConfig]
//   IncomingMessageBudgetPerHost bytes (by default a quarter of the budget, raised to
//   the largest message a peer may send as long as that is at most half of it); the
//   last [AppConfig] IncomingMessageBudgetReserve bytes of the budget (a sixteenth by
//   default) take only the first piece of an address that holds none; a message that
//   needs more ends its connection;
// - the buffers of large messages kept for the next ones hold at most [AppConfig]
//   SpareMessageBufferBytes bytes (MessageBuffers, 128 MiB by default; 0: none kept).
// A value that is no whole number keeps the default, as one out of range does.
// Each of them is counted in the dispatch metrics ("*Refused": "Cap", "Share", "Shed",
// "ShedSlow", "Idle", "FirstByte", "Deadline", "Reply", "Budget", "BudgetShare") and
// logged at level 4, one line per kind every ten seconds at most. A refused peer gets no
// answer: its connection is closed.
//
// The listeners admit what they accept (ServedConnections, one per listener); the
// readers tell each served connection where it stands (Connection's serving phase);
// the message readers hold their buffers' growth against the budget (holdIncoming).
#include "foundation/TWString.h"
#include "net/Connection.h"
#include "wire/Endpoint.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace TW {

class AConfigFile;
class Connection;
class ServedSlot;

// What the incoming messages of one address hold of the budget; shared by its served
// connections, made with the first of them and gone with the last.
class IncomingShare {
public:
    explicit IncomingShare(const TWString& host) : m_host(host) { }
    ~IncomingShare();
    IncomingShare(const IncomingShare&) = delete;
    IncomingShare& operator=(const IncomingShare&) = delete;
    const TWString& host() const { return m_host; }
    std::int64_t held() const { return m_held.load(); }

private:
    friend class ServingLimits;
    const TWString m_host;
    std::atomic<std::int64_t> m_held{0};
};

class ServingLimits {
public:
    static constexpr int DefaultMaxConnections = 256;
    static constexpr int DefaultMaxConnectionsPerHost = 16;
    static constexpr int DefaultIdleSeconds = 120;
    static constexpr int DefaultFirstByteSeconds = 10;
    static constexpr int DefaultMessageSeconds = 20;
    static constexpr std::int64_t DefaultMinBytesPerSecond = 4096;
    static constexpr int DefaultReplySeconds = 30;
    static constexpr std::int64_t DefaultMessageBudget = 64 * 1024 * 1024;
    // The smallest budget: one piece of a message as the readers take it.
    static constexpr std::int64_t MinimumMessageBudget = 64 * 1024;

    // The settings of the section; a value out of range keeps the default. Listeners
    // made afterwards take the cap, the share and the times; the budget applies at once.
    static void readSettings(AConfigFile& config, const TWString& section);
    static int maxConnections();
    static void setMaxConnections(int count);
    static int maxConnectionsPerHost();
    static void setMaxConnectionsPerHost(int count);
    static int idleSeconds();
    static void setIdleSeconds(int seconds);
    static int firstByteSeconds();
    static void setFirstByteSeconds(int seconds);
    static int messageSeconds();
    static void setMessageSeconds(int seconds);
    static std::int64_t minBytesPerSecond();
    static void setMinBytesPerSecond(std::int64_t bytes);
    static int replySeconds();
    static void setReplySeconds(int seconds);
    static std::int64_t messageBudget();
    static void setMessageBudget(std::int64_t bytes);
    // One address's share of the budget: the bytes set, or (AutomaticHostShare) what
    // the budget gives by default.
    static constexpr std::int64_t AutomaticHostShare = -1;
    static std::int64_t messageBudgetPerHost();
    static void setMessageBudgetPerHost(std::int64_t bytes);
    // The last part of the budget, kept for addresses that hold none of it: the bytes
    // set (at most half the budget), or (AutomaticReserve) a sixteenth of the budget.
    static constexpr std::int64_t AutomaticReserve = -1;
    static std::int64_t messageBudgetReserve();
    static void setMessageBudgetReserve(std::int64_t bytes);

    // The share of the address's connections: the one there is, or a new one.
    static std::shared_ptr<IncomingShare> shareOf(const TWString& host);
    // Room for the bytes in the address's share and in the budget; false (counted and
    // logged) when either has none.
    static bool holdIncoming(std::size_t bytes, IncomingShare& share, const Endpoint& from);
    static void releaseIncoming(std::size_t bytes, IncomingShare& share);
    // Bytes held now (status and tests): in all, and by the address.
    static std::int64_t heldIncoming();
    static std::int64_t heldIncoming(const TWString& host);

    // The clock of the serving phases and their limits, in milliseconds: the steady
    // clock unless a test installs its own (null: the steady clock again).
    using Clock = std::int64_t (*)();
    static void setClock(Clock clock);
    static std::int64_t now();
    // Passes of the listeners' sweeps finished so far (tests wait for one).
    static std::uint64_t sweepPasses();
};

// What a listener holds its connections to, taken from the settings when it is made.
struct ServingRules {
    int cap = ServingLimits::DefaultMaxConnections;
    int perHost = ServingLimits::DefaultMaxConnectionsPerHost;
    int idleSeconds = ServingLimits::DefaultIdleSeconds;
    int firstByteSeconds = ServingLimits::DefaultFirstByteSeconds;
    int messageSeconds = ServingLimits::DefaultMessageSeconds;
    std::int64_t minBytesPerSecond = ServingLimits::DefaultMinBytesPerSecond;
    int replySeconds = ServingLimits::DefaultReplySeconds;
    static ServingRules current();
    // Whether a sweep has anything to close.
    bool timed() const { return idleSeconds > 0 || firstByteSeconds > 0 || messageSeconds > 0 || replySeconds > 0; }
};

// The connections one listener serves now. Shared by the listener and the slots of
// its connections, which may outlive it.
class ServedConnections : public std::enable_shared_from_this<ServedConnections> {
public:
    explicit ServedConnections(const ServingRules& rules);
    ServedConnections(const ServedConnections&) = delete;
    ServedConnections& operator=(const ServedConnections&) = delete;

    // Counts the accepted connection in; false (counted and logged) when its host holds
    // its share already, or when the listener serves its cap and none of its connections
    // waits between requests: the caller closes it at once. Otherwise the one that
    // waited longest is shut down to make room.
    bool admit(Connection& connection);
    // Shuts down the connections past their deadline (the first byte, the message under
    // way, the idle time between requests, the reply under way); their serving then
    // closes them. A request being served is never cut.
    void sweep();
    // The connections counted (those shut down and not yet closed are not).
    std::size_t count() const;
    int cap() const { return m_rules.cap; }
    const ServingRules& rules() const { return m_rules; }

private:
    friend class ServedSlot;
    // Under the lock.
    void leaveHost(const TWString& host);
    // Under the lock: the shut-down mark set and the socket shut down (its serving then
    // closes it; abortive: at once, with what it had still to send).
    void shutDownLocked(ServedSlot& slot, bool abortive);
    // Under the lock, the server full: the connection that gives its place to a new one
    // from the host holding the places given (slow: its message is behind the minimum
    // rate), or none.
    ServedSlot* placeToGive(const TWString& host, int ofHost, bool& slow);
    // A connection that may give its place (placeToGive, under the lock): behind the
    // minimum rate by key, or waiting since key.
    struct PlaceCandidate {
        ServedSlot* slot;
        ServingPhase phase;
        bool behind;
        std::int64_t key;
    };
    const ServingRules m_rules;
    mutable std::mutex m_lock;
    std::set<ServedSlot*> m_slots;
    // Under the lock: kept, so that a full listener's admission allocates nothing.
    std::vector<PlaceCandidate> m_candidates;
    // Live slots per remote host.
    std::map<TWString, int> m_perHost;
};

} // namespace TW
