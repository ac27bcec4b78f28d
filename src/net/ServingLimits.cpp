#include "net/ServingLimits.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/LogLimiter.h"
#include "foundation/StringStream.h"
#include "net/Connection.h"
#include "net/DispatchMetrics.h"
#include "platform/NeverDestroyed.h"
#include "wire/MessageBuffers.h"
#include "wire/Request.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace TW {

namespace {

std::atomic<int> g_maxConnections{ServingLimits::DefaultMaxConnections};
std::atomic<int> g_maxConnectionsPerHost{ServingLimits::DefaultMaxConnectionsPerHost};
std::atomic<int> g_idleSeconds{ServingLimits::DefaultIdleSeconds};
std::atomic<int> g_firstByteSeconds{ServingLimits::DefaultFirstByteSeconds};
std::atomic<int> g_messageSeconds{ServingLimits::DefaultMessageSeconds};
std::atomic<std::int64_t> g_minBytesPerSecond{ServingLimits::DefaultMinBytesPerSecond};
std::atomic<int> g_replySeconds{ServingLimits::DefaultReplySeconds};
std::atomic<std::int64_t> g_messageBudget{ServingLimits::DefaultMessageBudget};
std::atomic<std::int64_t> g_messageBudgetPerHost{ServingLimits::AutomaticHostShare};
std::atomic<std::int64_t> g_messageBudgetReserve{ServingLimits::AutomaticReserve};
std::atomic<std::int64_t> g_heldIncoming{0};
std::atomic<ServingLimits::Clock> g_clock{nullptr};
std::atomic<std::uint64_t> g_sweepPasses{0};

// One line every so often for each kind of refusal.
enum RefusalKind : std::size_t {
    CapRefusal,
    IdleRefusal,
    BudgetRefusal,
    ShareRefusal,
    ShedRefusal,
    FirstByteRefusal,
    DeadlineRefusal,
    BudgetShareRefusal,
    ReplyRefusal,
    SlowShedRefusal,
    // Lines of their own, counted as Deadline and Reply: bytes that stood still.
    StalledMessageRefusal,
    StalledReplyRefusal,
    RefusalKinds
};

LogLimiter& refusalLog(RefusalKind kind)
{
    static NeverDestroyed<std::array<LogLimiter, RefusalKinds>> limiters;
    return (*limiters)[kind];
}

// The addresses whose connections hold shares now: serving threads may give their
// room back while the process ends.
struct ShareRegistry {
    std::mutex lock;
    std::map<TWString, std::weak_ptr<IncomingShare>> shares;
};

ShareRegistry& shareRegistry()
{
    static NeverDestroyed<ShareRegistry> registry;
    return *registry;
}

// One address's share as it applies now.
std::int64_t effectiveHostShare()
{
    const std::int64_t set = g_messageBudgetPerHost.load();
    if (set != ServingLimits::AutomaticHostShare)
        return set;
    // A quarter of the budget, but room for the largest message a peer may send
    // while that leaves the other addresses half of it.
    const std::int64_t budget = g_messageBudget.load();
    return std::max(budget / 4, std::min<std::int64_t>(Request::MaxMessageSize, budget / 2));
}

// The part of the budget kept for addresses that hold none of it, as it applies now.
std::int64_t effectiveReserve()
{
    const std::int64_t budget = g_messageBudget.load();
    const std::int64_t set = g_messageBudgetReserve.load();
    if (set == ServingLimits::AutomaticReserve)
        return budget / 16;
    return std::min(set, budget / 2);
}

std::int64_t steadyNowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Logs what the limits turned away, one line per kind every so often.
template <class Describe>
void logRefusal(LogLimiter& limiter, const char* className, const char* method, Describe describe)
{
    std::uint64_t held = 0;
    if (!limiter.allow(held))
        return;
    std::string more;
    if (held != 0)
        more = " (" + std::to_string(held) + " more like it since the last line)";
    TW_LOG(LogLevel::Warning, "Net", className, method, describe() << more);
}

// Counts what the limits turned away (before the peer can see it) and logs it.
template <class Describe>
void noteRefusal(const char* reason, LogLimiter& limiter, const char* className, const char* method,
                 Describe describe)
{
    DispatchMetrics::instance().countRefusal(reason);
    logRefusal(limiter, className, method, describe);
}

// A setting within its range, else the default (named by its text, when given) with a
// line that says so.
std::int64_t settingInRange(AConfigFile& config, const TWString& section, const char* key, std::int64_t fallback,
                            std::int64_t low, std::int64_t high, const char* fallbackText = nullptr)
{
    const IVariant value = config.getValue(section, key, IVariant(static_cast<long long>(fallback)));
    long long n = value.toLongLong();
    // Text that is no whole number is no value of the range (it would read as 0, which
    // for some of these turns the limit off).
    bool number = true;
    if (value.type() == IVariant::TString) {
        const std::string text = value.toString();
        const char* first = text.data();
        const char* last = text.data() + text.size();
        while (first != last && (*first == ' ' || *first == '\t'))
            ++first;
        while (last != first && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        const auto [end, error] = std::from_chars(first, last, n);
        number = error == std::errc() && end == last && first != last;
    }
    if (number && (n == fallback || (n >= low && n <= high)))
        return n;
    TW_LOG(LogLevel::Warning, "Net", "ServingLimits", "readSettings",
           "[" << section << "] " << key << " = " << value.toString() << " is not between " << low << " and " << high
               << ": " << (fallbackText ? fallbackText : std::to_string(fallback)) << " is used");
    return fallback;
}

} // namespace

// A served connection's entry in its listener's set. The set's lock guards the
// connection pointer and the shut-down mark.
class ServedSlot : public ConnectionSlot {
public:
    ServedSlot(std::shared_ptr<ServedConnections> owner, Connection& connection)
        : m_owner(std::move(owner)), m_connection(&connection), m_host(connection.remoteEndpoint().host())
    {
    }
    ~ServedSlot() override
    {
        std::lock_guard lock(m_owner->m_lock);
        if (!m_shutDown)
            m_owner->leaveHost(m_host);
        m_owner->m_slots.erase(this);
    }
    void attach(Connection& connection) override
    {
        std::lock_guard lock(m_owner->m_lock);
        m_connection = &connection;
    }

    std::shared_ptr<ServedConnections> m_owner;
    Connection* m_connection;
    // The address it counts under for its host's share.
    const TWString m_host;
    // Shut down by the limits: no longer counted, its serving closes it.
    bool m_shutDown = false;
};

// --- ServingLimits ---

void ServingLimits::readSettings(AConfigFile& config, const TWString& section)
{
    constexpr std::int64_t aYear = 86400 * 365;
    setMaxConnections(static_cast<int>(
        settingInRange(config, section, "MaxServedConnections", DefaultMaxConnections, 1, 1000000)));
    setMaxConnectionsPerHost(static_cast<int>(
        settingInRange(config, section, "MaxServedConnectionsPerHost", DefaultMaxConnectionsPerHost, 1, 1000000)));
    setIdleSeconds(
        static_cast<int>(settingInRange(config, section, "ServedConnectionIdleSeconds", DefaultIdleSeconds, 0, aYear)));
    setFirstByteSeconds(
        static_cast<int>(settingInRange(config, section, "ServedFirstByteSeconds", DefaultFirstByteSeconds, 0, aYear)));
    setMessageSeconds(
        static_cast<int>(settingInRange(config, section, "ServedMessageSeconds", DefaultMessageSeconds, 0, aYear)));
    setMinBytesPerSecond(settingInRange(config, section, "ServedMessageMinBytesPerSecond", DefaultMinBytesPerSecond, 1,
                                        std::int64_t(1) << 40));
    setReplySeconds(
        static_cast<int>(settingInRange(config, section, "ServedReplySeconds", DefaultReplySeconds, 0, aYear)));
    setMessageBudget(settingInRange(config, section, "IncomingMessageBudget", DefaultMessageBudget,
                                    MinimumMessageBudget, std::int64_t(1) << 40));
    // Absent, the share follows the budget.
    setMessageBudgetPerHost(settingInRange(config, section, "IncomingMessageBudgetPerHost", AutomaticHostShare,
                                           MinimumMessageBudget, std::int64_t(1) << 40, "the share the budget gives"));
    // Absent, so does the part kept for new addresses.
    setMessageBudgetReserve(settingInRange(config, section, "IncomingMessageBudgetReserve", AutomaticReserve, 0,
                                           std::int64_t(1) << 40, "a sixteenth of the budget"));
    MessageBuffers::setSpareBytes(static_cast<std::size_t>(
        settingInRange(config, section, "SpareMessageBufferBytes",
                       static_cast<std::int64_t>(MessageBuffers::DefaultSpareBytes), 0, std::int64_t(1) << 40)));
}

int ServingLimits::maxConnections()
{
    return g_maxConnections.load();
}

void ServingLimits::setMaxConnections(int count)
{
    g_maxConnections.store(count);
}

int ServingLimits::maxConnectionsPerHost()
{
    return g_maxConnectionsPerHost.load();
}

void ServingLimits::setMaxConnectionsPerHost(int count)
{
    g_maxConnectionsPerHost.store(count);
}

int ServingLimits::idleSeconds()
{
    return g_idleSeconds.load();
}

void ServingLimits::setIdleSeconds(int seconds)
{
    g_idleSeconds.store(seconds);
}

int ServingLimits::firstByteSeconds()
{
    return g_firstByteSeconds.load();
}

void ServingLimits::setFirstByteSeconds(int seconds)
{
    g_firstByteSeconds.store(seconds);
}

int ServingLimits::messageSeconds()
{
    return g_messageSeconds.load();
}

void ServingLimits::setMessageSeconds(int seconds)
{
    g_messageSeconds.store(seconds);
}

std::int64_t ServingLimits::minBytesPerSecond()
{
    return g_minBytesPerSecond.load();
}

void ServingLimits::setMinBytesPerSecond(std::int64_t bytes)
{
    g_minBytesPerSecond.store(bytes);
}

int ServingLimits::replySeconds()
{
    return g_replySeconds.load();
}

void ServingLimits::setReplySeconds(int seconds)
{
    g_replySeconds.store(seconds);
}

void ServingLimits::setClock(Clock clock)
{
    g_clock.store(clock);
}

std::int64_t ServingLimits::now()
{
    if (const Clock clock = g_clock.load(std::memory_order_relaxed))
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t ServingLimits::sweepPasses()
{
    return g_sweepPasses.load();
}

ServingRules ServingRules::current()
{
    ServingRules rules;
    rules.cap = ServingLimits::maxConnections();
    rules.perHost = ServingLimits::maxConnectionsPerHost();
    rules.idleSeconds = ServingLimits::idleSeconds();
    rules.firstByteSeconds = ServingLimits::firstByteSeconds();
    rules.messageSeconds = ServingLimits::messageSeconds();
    rules.minBytesPerSecond = ServingLimits::minBytesPerSecond();
    rules.replySeconds = ServingLimits::replySeconds();
    return rules;
}

std::int64_t ServingLimits::messageBudget()
{
    return g_messageBudget.load();
}

void ServingLimits::setMessageBudget(std::int64_t bytes)
{
    g_messageBudget.store(bytes);
}

std::int64_t ServingLimits::messageBudgetPerHost()
{
    return effectiveHostShare();
}

void ServingLimits::setMessageBudgetPerHost(std::int64_t bytes)
{
    g_messageBudgetPerHost.store(bytes);
}

std::int64_t ServingLimits::messageBudgetReserve()
{
    return effectiveReserve();
}

void ServingLimits::setMessageBudgetReserve(std::int64_t bytes)
{
    g_messageBudgetReserve.store(bytes);
}

IncomingShare::~IncomingShare()
{
    ShareRegistry& registry = shareRegistry();
    std::lock_guard lock(registry.lock);
    // A share made for the address since this one went stays.
    const auto it = registry.shares.find(m_host);
    if (it != registry.shares.end() && it->second.expired())
        registry.shares.erase(it);
}

std::shared_ptr<IncomingShare> ServingLimits::shareOf(const TWString& host)
{
    ShareRegistry& registry = shareRegistry();
    std::lock_guard lock(registry.lock);
    std::weak_ptr<IncomingShare>& entry = registry.shares[host];
    std::shared_ptr<IncomingShare> share = entry.lock();
    if (!share) {
        share = std::make_shared<IncomingShare>(host);
        entry = share;
    }
    return share;
}

namespace {

// Adds the bytes to the count unless that passes the limit; the count before when it did not.
bool holdWithin(std::atomic<std::int64_t>& count, std::int64_t bytes, std::int64_t limit, std::int64_t& held)
{
    held = count.load();
    do {
        if (held + bytes > limit)
            return false;
    } while (!count.compare_exchange_weak(held, held + bytes));
    return true;
}

} // namespace

bool ServingLimits::holdIncoming(std::size_t bytes, IncomingShare& share, const Endpoint& from)
{
    const auto wanted = static_cast<std::int64_t>(bytes);
    const std::int64_t budget = g_messageBudget.load();
    const std::int64_t ofHost = effectiveHostShare();
    // The address's share first: its own hold says whether the address held none before,
    // so that of two first pieces arriving together only one counts as the first.
    std::int64_t ofHostHeld = 0;
    const bool withinShare = holdWithin(share.m_held, wanted, ofHost, ofHostHeld);
    // The last part of the budget takes only the first piece of an address that holds
    // none: however much a few addresses hold, a small message from another is taken.
    const std::int64_t limit = ofHostHeld == 0 ? budget : budget - effectiveReserve();
    std::int64_t held = 0;
    bool withinBudget = false;
    if (withinShare) {
        withinBudget = holdWithin(g_heldIncoming, wanted, limit, held);
        if (!withinBudget)
            share.m_held.fetch_sub(wanted);
    } else {
        // Refused by its share; when the budget has no room either, the budget is named.
        held = g_heldIncoming.load();
        withinBudget = held + wanted <= limit;
    }
    if (!withinBudget) {
        noteRefusal("Budget", refusalLog(BudgetRefusal), "ServingLimits", "holdIncoming", [&] {
            StringStream text;
            text << "Refused a message from " << from.host() << " (" << from.port() << "): incomplete messages hold "
                 << held << " bytes of the " << budget << " allowed";
            if (limit != budget)
                text << " (the last " << budget - limit << " kept for addresses that hold none)";
            return text.str();
        });
        return false;
    }
    if (!withinShare) {
        noteRefusal("BudgetShare", refusalLog(BudgetShareRefusal), "ServingLimits", "holdIncoming", [&] {
            StringStream text;
            text << "Refused a message from " << from.host() << " (" << from.port()
                 << "): messages from that address hold " << ofHostHeld << " bytes of the " << ofHost
                 << " one address may";
            return text.str();
        });
        return false;
    }
    return true;
}

void ServingLimits::releaseIncoming(std::size_t bytes, IncomingShare& share)
{
    const auto n = static_cast<std::int64_t>(bytes);
    share.m_held.fetch_sub(n);
    g_heldIncoming.fetch_sub(n);
}

std::int64_t ServingLimits::heldIncoming()
{
    return g_heldIncoming.load();
}

std::int64_t ServingLimits::heldIncoming(const TWString& host)
{
    ShareRegistry& registry = shareRegistry();
    // Let go after the lock: the last holder's share leaves the registry under it.
    std::shared_ptr<IncomingShare> share;
    std::lock_guard lock(registry.lock);
    const auto it = registry.shares.find(host);
    if (it != registry.shares.end())
        share = it->second.lock();
    return share ? share->held() : 0;
}

// --- ServedConnections ---

namespace {

// The milliseconds the bytes take at the minimum rate.
std::int64_t bytesAtTheRate(const ServingRules& rules, std::uint64_t bytes)
{
    const auto rate = static_cast<std::uint64_t>(std::max<std::int64_t>(rules.minBytesPerSecond, 1));
    // Far beyond any real count: saturated, not wrapped.
    constexpr std::uint64_t kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
    return static_cast<std::int64_t>(std::min(bytes, kMost / 1000) * 1000 / rate);
}

// How long a served connection may wait for its first byte, or between requests, in
// milliseconds; 0: no limit.
std::int64_t waitLimit(const ServingRules& rules, ServingPhase phase)
{
    if (phase == ServingPhase::Idle)
        return std::int64_t{rules.idleSeconds} * 1000;
    const int first = rules.firstByteSeconds;
    const int idle = rules.idleSeconds;
    const int seconds = first <= 0 ? idle : idle <= 0 ? first : std::min(first, idle);
    return std::int64_t{seconds} * 1000;
}

const char* refusalReason(RefusalKind kind)
{
    switch (kind) {
    case DeadlineRefusal:
        return "Deadline";
    case FirstByteRefusal:
        return "FirstByte";
    case ReplyRefusal:
        return "Reply";
    default:
        return "Idle";
    }
}

// How far a message is behind the minimum rate, in bytes times milliseconds: what the
// rate asks for the time since its first byte less what came. Above 0: behind.
std::int64_t behindTheRate(const ServingRules& rules, const ServingLook& look, std::int64_t now)
{
    const std::int64_t rate = std::max<std::int64_t>(rules.minBytesPerSecond, 1);
    const std::int64_t elapsed = std::max<std::int64_t>(now - look.since, 0);
    const auto received = static_cast<std::int64_t>(
        std::min<std::uint64_t>(look.messageBytes, std::numeric_limits<std::int64_t>::max() / 2000));
    // Far beyond any real rate and time: saturated, not wrapped.
    constexpr std::int64_t kMostAsked = std::numeric_limits<std::int64_t>::max() / 2;
    const std::int64_t asked = elapsed > kMostAsked / rate ? kMostAsked : rate * elapsed;
    return asked - received * 1000;
}

struct Closing {
    Endpoint from;
    RefusalKind kind;
    std::int64_t seconds;
    // Its bytes stood still past the grace, whatever time they had bought.
    bool stalled = false;
    // A message's bytes, or what the reader of its replies took, and since their first byte.
    std::uint64_t bytes = 0;
    std::int64_t elapsedSeconds = 0;
};

// Whether a served connection is past a deadline at the time given, and which; its
// replies outstanding, when given, as its reader took them.
std::optional<Closing> pastDeadline(const ServingRules& rules, Connection& c, const ReplyLook* replies, std::int64_t now)
{
    // Bytes moving right now are no lateness.
    if (c.transferring())
        return std::nullopt;
    if (replies && replies->behind) {
        // However many replies wait behind one another, their reader keeps its time as
        // long as it takes their bytes at the minimum rate, and loses it once it takes
        // none for the grace.
        const std::int64_t grace = std::int64_t{rules.replySeconds} * 1000;
        const bool stalled = now - replies->movedAt > grace;
        if (stalled || now - replies->since > grace + bytesAtTheRate(rules, replies->taken))
            return Closing{c.remoteEndpoint(), ReplyRefusal, rules.replySeconds, stalled, replies->taken,
                           (now - replies->since) / 1000};
    }
    switch (const ServingPhase phase = c.servingPhase()) {
    case ServingPhase::FirstByte:
    case ServingPhase::Idle: {
        // A reader taking its replies waits for nothing: their deadline holds it.
        if (replies)
            break;
        const std::int64_t limit = waitLimit(rules, phase);
        std::int64_t since = c.phaseSince();
        if (phase == ServingPhase::Idle)
            since = std::max(since, c.repliesTakenAt());
        if (limit <= 0 || now - since <= limit)
            break;
        const bool firstByte = phase == ServingPhase::FirstByte && limit != std::int64_t{rules.idleSeconds} * 1000;
        return Closing{c.remoteEndpoint(), firstByte ? FirstByteRefusal : IdleRefusal, (limit + 999) / 1000};
    }
    case ServingPhase::Message: {
        if (rules.messageSeconds <= 0)
            break;
        // Every byte received buys its share of a second at the minimum rate, while
        // bytes keep coming: a message that stands still for the grace has spent it.
        const std::int64_t grace = std::int64_t{rules.messageSeconds} * 1000;
        const std::uint64_t received = c.messageBytes();
        const bool stalled = now - c.messageMovedAt() > grace;
        if (stalled || now - c.phaseSince() > grace + bytesAtTheRate(rules, received))
            return Closing{c.remoteEndpoint(), DeadlineRefusal, rules.messageSeconds, stalled, received,
                           (now - c.phaseSince()) / 1000};
        break;
    }
    case ServingPhase::Serving:
    case ServingPhase::Replying:
        // A request being served is never cut; its reply's bytes are judged above.
        break;
    }
    return std::nullopt;
}

} // namespace

ServedConnections::ServedConnections(const ServingRules& rules) : m_rules(rules) { }

void ServedConnections::leaveHost(const TWString& host)
{
    const auto it = m_perHost.find(host);
    if (it != m_perHost.end() && --it->second <= 0)
        m_perHost.erase(it);
}

void ServedConnections::shutDownLocked(ServedSlot& slot, bool abortive)
{
    // A slot leaves the set before its connection's socket closes, so the socket seen
    // under the lock is still its connection's; shut down, not closed, it stays so.
    slot.m_shutDown = true;
    leaveHost(slot.m_host);
    ISocket(slot.m_connection->socket()).shutdownCopy(abortive);
}

bool ServedConnections::admit(Connection& connection)
{
    const TWString host = connection.remoteEndpoint().host();
    std::unique_ptr<ServedSlot> slot;
    RefusalKind refused = RefusalKinds;
    std::optional<Endpoint> shed;
    bool shedSlow = false;
    {
        std::lock_guard lock(m_lock);
        const auto counted = m_perHost.find(host);
        const int ofHost = counted == m_perHost.end() ? 0 : counted->second;
        std::size_t live = 0;
        for (const ServedSlot* s : m_slots)
            live += s->m_shutDown ? 0 : 1;
        const bool full = live >= static_cast<std::size_t>(m_rules.cap);
        ServedSlot* givesWay = full && ofHost < m_rules.perHost ? placeToGive(host, ofHost, shedSlow) : nullptr;
        if (ofHost >= m_rules.perHost) {
            refused = ShareRefusal;
        } else if (full && !givesWay) {
            refused = CapRefusal;
        } else {
            if (givesWay) {
                shed = givesWay->m_connection->remoteEndpoint();
                DispatchMetrics::instance().countRefusal(shedSlow ? "ShedSlow" : "Shed");
                shutDownLocked(*givesWay, false);
            }
            slot = std::make_unique<ServedSlot>(shared_from_this(), connection);
            m_slots.insert(slot.get());
            ++m_perHost[host];
        }
    }
    const Endpoint& from = connection.remoteEndpoint();
    if (shed) {
        logRefusal(refusalLog(shedSlow ? SlowShedRefusal : ShedRefusal), "ServedConnections", "admit", [&] {
            StringStream text;
            text << "Closing the connection from " << shed->host() << " (" << shed->port() << "), ";
            if (shedSlow)
                text << "whose message was furthest behind " << m_rules.minBytesPerSecond << " bytes a second";
            else
                text << "which waited longest between requests";
            text << ", for one from " << from.host() << " (" << from.port() << "): this listener serves " << m_rules.cap
                 << " connections";
            return text.str();
        });
    }
    if (refused == ShareRefusal) {
        noteRefusal("Share", refusalLog(ShareRefusal), "ServedConnections", "admit", [&] {
            StringStream text;
            text << "Refused a connection from " << from.host() << " (" << from.port() << "): this listener serves "
                 << m_rules.perHost << " connections from that address already";
            return text.str();
        });
        return false;
    }
    if (refused == CapRefusal) {
        noteRefusal("Cap", refusalLog(CapRefusal), "ServedConnections", "admit", [&] {
            StringStream text;
            text << "Refused a connection from " << from.host() << " (" << from.port() << "): this listener serves "
                 << m_rules.cap << " connections already";
            return text.str();
        });
        return false;
    }
    connection.holdSlot(std::move(slot));
    return true;
}

ServedSlot* ServedConnections::placeToGive(const TWString& host, int ofHost, bool& slow)
{
    // What each connection shows at one moment, its bytes settled: one that is moving
    // them right now, or whose next message waits unread, is busy and keeps its place.
    const std::int64_t now = ServingLimits::now();
    std::vector<PlaceCandidate>& candidates = m_candidates;
    candidates.clear();
    for (ServedSlot* s : m_slots) {
        if (s->m_shutDown)
            continue;
        // Places go only from an address that holds more of them than the newcomer's
        // (or from its own): an address near its share never takes the place of one
        // that holds a few, however long that one waited.
        if (s->m_host != host) {
            const auto counted = m_perHost.find(s->m_host);
            if (counted == m_perHost.end() || counted->second <= ofHost)
                continue;
        }
        Connection& c = *s->m_connection;
        if (!c.serverSide())
            continue;
        // Replies taken since the last sweep end their run now.
        ReplyLook replies;
        if (m_rules.replySeconds > 0)
            c.observeReplies(now, replies);
        // Its socket is asked only once it is the one to give way (below).
        ServingLook look;
        if (!c.lookAtServing(look, false))
            continue;
        // Its reader takes its replies: their deadline holds it, not the newcomer.
        if (look.replying && m_rules.replySeconds > 0)
            continue;
        if (look.phase == ServingPhase::Message) {
            // A message that keeps the minimum rate keeps its place.
            const std::int64_t by = behindTheRate(m_rules, look, now);
            if (by > 0)
                candidates.push_back({s, look.phase, true, by});
        } else if (look.phase == ServingPhase::FirstByte || look.phase == ServingPhase::Idle) {
            candidates.push_back({s, look.phase, false, look.since});
        }
    }
    // A message behind the rate is late already, the furthest first; a connection between
    // requests is not, the longest waiting first.
    std::sort(candidates.begin(), candidates.end(), [](const PlaceCandidate& a, const PlaceCandidate& b) {
        if (a.behind != b.behind)
            return a.behind;
        return a.behind ? a.key > b.key : a.key < b.key;
    });
    for (const PlaceCandidate& candidate : candidates) {
        // Looked at again with its socket: one whose next message arrived meanwhile, or
        // that moves bytes now, keeps its place, and the next in line gives way.
        ServingLook look;
        if (!candidate.slot->m_connection->lookAtServing(look) || look.bytesWaiting || look.phase != candidate.phase)
            continue;
        slow = candidate.behind;
        return candidate.slot;
    }
    slow = false;
    return nullptr;
}

void ServedConnections::sweep()
{
    const std::int64_t now = ServingLimits::now();
    std::vector<Closing> closed;
    {
        std::lock_guard lock(m_lock);
        for (ServedSlot* slot : m_slots) {
            if (slot->m_shutDown)
                continue;
            Connection& c = *slot->m_connection;
            if (!c.serverSide()) {
                // This side uses it as a client now (a push under way): closed only when
                // silent past the idle time while nobody holds it.
                const std::int64_t limit = std::int64_t{m_rules.idleSeconds} * 1000;
                if (limit <= 0 || steadyNowMilliseconds() - c.lastActive() < limit || !c.tryLock())
                    continue;
                const bool valid = c.socketValid();
                c.unlock();
                if (valid) {
                    closed.push_back({c.remoteEndpoint(), IdleRefusal, m_rules.idleSeconds});
                    DispatchMetrics::instance().countRefusal(refusalReason(IdleRefusal));
                    shutDownLocked(*slot, false);
                }
                continue;
            }
            // Replies its reader has still to take, judged by what its system acknowledged.
            ReplyLook replies;
            const bool replying = m_rules.replySeconds > 0 && c.observeReplies(now, replies);
            const std::optional<Closing> closing = pastDeadline(m_rules, c, replying ? &replies : nullptr, now);
            if (!closing)
                continue;
            closed.push_back(*closing);
            // Counted before the peer can see it.
            DispatchMetrics::instance().countRefusal(refusalReason(closing->kind));
            // The rest of a reply its reader does not take is dropped, not left to the system to send.
            shutDownLocked(*slot, closing->kind == ReplyRefusal);
        }
    }
    for (const Closing& closing : closed) {
        RefusalKind line = closing.kind;
        if (closing.stalled)
            line = closing.kind == ReplyRefusal ? StalledReplyRefusal : StalledMessageRefusal;
        logRefusal(refusalLog(line), "ServedConnections", "sweep", [&] {
            StringStream text;
            text << "Closing the connection from " << closing.from.host() << " (" << closing.from.port() << "): ";
            if (closing.kind == DeadlineRefusal && closing.stalled)
                text << "its message stood still for more than " << m_rules.messageSeconds << " s ("
                     << closing.bytes << " bytes of it came in " << closing.elapsedSeconds << " s)";
            else if (closing.kind == DeadlineRefusal)
                text << "its message was not whole within its time (" << m_rules.messageSeconds
                     << " s, and a second for every " << m_rules.minBytesPerSecond << " bytes of it)";
            else if (closing.kind == ReplyRefusal && closing.stalled)
                text << "its reply fell behind " << m_rules.minBytesPerSecond << " bytes a second: its reader took "
                     << "nothing for more than " << m_rules.replySeconds << " s (" << closing.bytes
                     << " bytes taken in " << closing.elapsedSeconds << " s)";
            else if (closing.kind == ReplyRefusal)
                text << "its reply fell behind " << m_rules.minBytesPerSecond << " bytes a second (" << closing.bytes
                     << " bytes taken in " << closing.elapsedSeconds << " s, after " << m_rules.replySeconds
                     << " s of grace)";
            else if (closing.kind == FirstByteRefusal)
                text << "nothing came within " << closing.seconds << " seconds";
            else
                text << "silent for " << closing.seconds << " seconds";
            return text.str();
        });
    }
    g_sweepPasses.fetch_add(1);
}

std::size_t ServedConnections::count() const
{
    std::lock_guard lock(m_lock);
    std::size_t live = 0;
    for (const ServedSlot* slot : m_slots)
        live += slot->m_shutDown ? 0 : 1;
    return live;
}

} // namespace TW
