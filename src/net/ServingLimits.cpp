#include "net/ServingLimits.h"

#include "foundation/AConfigFile.h"
#include "foundation/AppLog.h"
#include "foundation/LogLimiter.h"
#include "foundation/StringStream.h"
#include "net/Connection.h"
#include "net/DispatchMetrics.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace TW {

namespace {

std::atomic<int> g_maxConnections{ServingLimits::DefaultMaxConnections};
std::atomic<int> g_idleSeconds{ServingLimits::DefaultIdleSeconds};
std::atomic<std::int64_t> g_messageBudget{ServingLimits::DefaultMessageBudget};
std::atomic<std::int64_t> g_heldIncoming{0};

// One line every so often for each kind of refusal.
enum RefusalKind : std::size_t { CapRefusal, IdleRefusal, BudgetRefusal, RefusalKinds };

LogLimiter& refusalLog(RefusalKind kind)
{
    static LogLimiter limiters[RefusalKinds];
    return limiters[kind];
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

// A setting within its range, else the default with a line that says so.
std::int64_t settingInRange(AConfigFile& config, const TWString& section, const char* key, std::int64_t fallback,
                            std::int64_t low, std::int64_t high)
{
    const IVariant value = config.getValue(section, key, IVariant(static_cast<long long>(fallback)));
    const long long n = value.toLongLong();
    if (n >= low && n <= high)
        return n;
    TW_LOG(LogLevel::Warning, "Net", "ServingLimits", "readSettings",
           "[" << section << "] " << key << " = " << value.toString() << " is not between " << low << " and " << high
               << ": " << fallback << " is used");
    return fallback;
}

} // namespace

// A served connection's entry in its listener's set. The set's lock guards the
// connection pointer and the shut-down mark.
class ServedSlot : public ConnectionSlot {
public:
    ServedSlot(std::shared_ptr<ServedConnections> owner, Connection& connection)
        : m_owner(std::move(owner)), m_connection(&connection)
    {
    }
    ~ServedSlot() override
    {
        std::lock_guard lock(m_owner->m_lock);
        m_owner->m_slots.erase(this);
    }
    void attach(Connection& connection) override
    {
        std::lock_guard lock(m_owner->m_lock);
        m_connection = &connection;
    }

    std::shared_ptr<ServedConnections> m_owner;
    Connection* m_connection;
    bool m_shutDown = false;
};

// --- ServingLimits ---

void ServingLimits::resetRefusalLogs()
{
    for (std::size_t kind = 0; kind < RefusalKinds; ++kind)
        refusalLog(static_cast<RefusalKind>(kind)).reset();
}

void ServingLimits::readSettings(AConfigFile& config, const TWString& section)
{
    setMaxConnections(static_cast<int>(
        settingInRange(config, section, "MaxServedConnections", DefaultMaxConnections, 1, 1000000)));
    setIdleSeconds(static_cast<int>(
        settingInRange(config, section, "ServedConnectionIdleSeconds", DefaultIdleSeconds, 0, 86400 * 365)));
    setMessageBudget(settingInRange(config, section, "IncomingMessageBudget", DefaultMessageBudget,
                                    MinimumMessageBudget, std::int64_t(1) << 40));
}

int ServingLimits::maxConnections()
{
    return g_maxConnections.load();
}

void ServingLimits::setMaxConnections(int count)
{
    g_maxConnections.store(count);
}

int ServingLimits::idleSeconds()
{
    return g_idleSeconds.load();
}

void ServingLimits::setIdleSeconds(int seconds)
{
    g_idleSeconds.store(seconds);
}

std::int64_t ServingLimits::messageBudget()
{
    return g_messageBudget.load();
}

void ServingLimits::setMessageBudget(std::int64_t bytes)
{
    g_messageBudget.store(bytes);
}

bool ServingLimits::holdIncoming(std::size_t bytes, const Endpoint& from)
{
    const auto wanted = static_cast<std::int64_t>(bytes);
    const std::int64_t budget = g_messageBudget.load();
    std::int64_t held = g_heldIncoming.load();
    do {
        if (held + wanted > budget) {
            noteRefusal("Budget", refusalLog(BudgetRefusal), "ServingLimits", "holdIncoming", [&] {
                StringStream text;
                text << "Refused a message from " << from.host() << " (" << from.port()
                     << "): incomplete messages hold " << held << " bytes of the " << budget << " allowed";
                return text.str();
            });
            return false;
        }
    } while (!g_heldIncoming.compare_exchange_weak(held, held + wanted));
    return true;
}

void ServingLimits::releaseIncoming(std::size_t bytes)
{
    g_heldIncoming.fetch_sub(static_cast<std::int64_t>(bytes));
}

std::int64_t ServingLimits::heldIncoming()
{
    return g_heldIncoming.load();
}

// --- ServedConnections ---

ServedConnections::ServedConnections(int cap, int idleSeconds) : m_cap(cap), m_idleSeconds(idleSeconds) {}

bool ServedConnections::admit(Connection& connection)
{
    std::unique_ptr<ServedSlot> slot;
    {
        std::lock_guard lock(m_lock);
        if (m_slots.size() < static_cast<std::size_t>(m_cap)) {
            slot = std::make_unique<ServedSlot>(shared_from_this(), connection);
            m_slots.insert(slot.get());
        }
    }
    if (!slot) {
        const Endpoint& from = connection.remoteEndpoint();
        noteRefusal("Cap", refusalLog(CapRefusal), "ServedConnections", "admit", [&] {
            StringStream text;
            text << "Refused a connection from " << from.host() << " (" << from.port() << "): this listener serves "
                 << m_cap << " connections already";
            return text.str();
        });
        return false;
    }
    connection.holdSlot(std::move(slot));
    return true;
}

void ServedConnections::sweep()
{
    if (m_idleSeconds <= 0)
        return;
    const std::int64_t now = steadyNowMilliseconds();
    const std::int64_t limit = static_cast<std::int64_t>(m_idleSeconds) * 1000;
    std::vector<Endpoint> closed;
    {
        // A slot leaves the set before its connection's socket closes, so every socket
        // seen here is still its connection's. The connections' locks are only tried:
        // one that is held belongs to a request in progress.
        std::lock_guard lock(m_lock);
        for (ServedSlot* slot : m_slots) {
            Connection& c = *slot->m_connection;
            if (slot->m_shutDown || c.serving() || now - c.lastActive() < limit || !c.tryLock())
                continue;
            if (c.socketValid() && !c.serving()) {
                DispatchMetrics::instance().countRefusal("Idle");
                ISocket(c.socket()).shutdownCopy(false);
                slot->m_shutDown = true;
                closed.push_back(c.remoteEndpoint());
            }
            c.unlock();
        }
    }
    for (const Endpoint& from : closed) {
        logRefusal(refusalLog(IdleRefusal), "ServedConnections", "sweep", [&] {
            StringStream text;
            text << "Closing the connection from " << from.host() << " (" << from.port() << "): silent for "
                 << m_idleSeconds << " seconds";
            return text.str();
        });
    }
}

std::size_t ServedConnections::count() const
{
    std::lock_guard lock(m_lock);
    return m_slots.size();
}

} // namespace TW
