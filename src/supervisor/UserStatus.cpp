/*
 * Counts a session's work, play and idle seconds, judges them by limits, and publishes the times
 * and the network state. For the logged-in user a one-second timer calls the tick through the
 * target; each 60th tick queues a location report on a worker, each 5th checks the rule and
 * rewrites the "Status" section. Service calls leave their outcome in the status dictionary, which
 * the status's own mutex guards and the section is copied from. A separate shared gate ties the
 * worker to the object's lifetime, so destruction must stop the timer before it empties the gate.
 */
#include "supervisor/UserStatus.h"

#include "foundation/AppLog.h"
#include "foundation/IBackgroundWork.h"
#include "foundation/IException.h"
#include "foundation/TWTimer.h"
#include "foundation/ThreadManager.h"
#include "net/ConnectionManager.h"
#include "net/NetApp.h"
#include "platform/SystemInfo.h"
#include "services/IAdmin.h"
#include "services/NamedServiceClient.h"
#include "supervisor/Supervisor.h"

#include <utility>

namespace TW {

namespace {

constexpr const char* kStatusCategory = "Supervisor";
constexpr const char* kHeartbeatPolicy = "heartbeat";
constexpr const char* kStatusSection = "Status";
constexpr const char* kNetworkActive = "NetworkActive";

std::uint32_t secondsSince(const ITime& start)
{
    // Unsigned subtraction works modulo 2^32, so the difference holds even when the low 32 bits of
    // the clock roll over: start 0xFFFFFFF0 and now 0x10 give 32.
    return static_cast<std::uint32_t>(IAdmin::getServerTime().seconds()) - static_cast<std::uint32_t>(start.seconds());
}

// The server last used for the service is disabled by its failures (the connection
// manager's failure list); no manager, no failure.
bool serviceFailing(const TWString& service)
{
    bool down = false;
    ConnectionManager::withInstance([&](ConnectionManager& manager) { down = manager.interfaceDown(service); });
    return down;
}

} // namespace

// --- TimerMetrics ---

TimerMetrics::TimerMetrics() : m_sessionStart(IAdmin::getServerTime()), m_stateStart(m_sessionStart) {}

// The getters add the running stretch to the current state's total, so the log is complete without
// a last setState.
TimerMetrics::~TimerMetrics()
{
    TW_LOG(LogLevel::Info, kStatusCategory, "TimerMetrics", "~TimerMetrics",
           "Closing TimerMetrics:\n\tTotal:\t" << sessionSeconds() << " seconds."
                                                << "\n\tWork:\t" << workSeconds() << " seconds."
                                                << "\n\tPlay:\t" << playSeconds() << " seconds."
                                                << "\n\tIdle:\t" << idleSeconds() << " seconds.");
}

std::uint32_t TimerMetrics::sessionSeconds() const { return secondsSince(m_sessionStart); }

std::uint32_t TimerMetrics::stateSeconds() const { return secondsSince(m_stateStart); }

void TimerMetrics::setState(int state)
{
    // Setting the same state again must not restart the stretch, or repeated calls would keep it
    // from reaching a limit.
    if (state == m_state)
        return;
    // Taken before m_stateStart moves, which would make the stretch zero.
    const std::uint32_t stretch = stateSeconds();
    switch (m_state) {
    case Work:
        m_workTotal += stretch;
        break;
    case Play:
        m_playTotal += stretch;
        // Spending stops at zero instead of wrapping: a credit of 100 after 30 seconds of play
        // leaves 70, a credit of 20 leaves 0.
        m_playCredit = m_playCredit > stretch ? m_playCredit - stretch : 0;
        break;
    case Idle:
        m_idleTotal += stretch;
        break;
    // Time in an unknown state enters no total and shows only in the session time.
    default:
        break;
    }
    m_stateStart = IAdmin::getServerTime();
    m_state = state;
}

void TimerMetrics::addPlayCredit(std::uint32_t seconds)
{
    // Saturates: with a credit of 0xFFFFFFF0 there is room for 15 more, so adding 32 gives
    // 0xFFFFFFFF.
    m_playCredit = seconds > 0xFFFFFFFFu - m_playCredit ? 0xFFFFFFFFu : m_playCredit + seconds;
}

void TimerMetrics::writeTo(VDictionary& out, bool longNames) const
{
    if (longNames) {
        out["Session Time (seconds)"] = IVariant(sessionSeconds());
        out["Work Time (seconds)"] = IVariant(workSeconds());
        out["Play Time (seconds)"] = IVariant(playSeconds());
        return;
    }
    out["SessionTime"] = IVariant(sessionSeconds());
    out["WorkTime"] = IVariant(workSeconds());
    out["PlayTime"] = IVariant(playSeconds());
    out["IdleTime"] = IVariant(idleSeconds());
}

// --- TimeRule ---

int TimeRule::evaluate(const TimerMetrics& metrics) const
{
    // The session limits come before the state, so even an idle user can be logged off. If both
    // are reached, 2 wins over 3.
    const std::uint32_t session = metrics.sessionSeconds();
    if (session >= sessionLimit)
        return 2;
    if (session >= secondSessionLimit)
        return 3;
    const std::uint32_t stretch = metrics.stateSeconds();
    switch (metrics.getState()) {
    case TimerMetrics::Work:
        // With the default limits (0 seconds, credit 1) a credit of 2 answers 4 at once, while a
        // credit of 1 falls through to the stretch limit below.
        if (stretch >= workLimit && metrics.getPlayCredit() > playCreditLimit)
            return 4;
        break;
    case TimerMetrics::Play:
        if (stretch >= playLimit)
            return 1;
        break;
    case TimerMetrics::Idle:
        // Returns here so that the general stretch limit does not apply to idling.
        return 0;
    default:
        break;
    }
    return stretch >= stretchLimit ? 1 : 0;
}

// --- UserStatus ---

void UserStatusTarget::tick(UserStatus& status)
{
    status.timerCallback();
}

void UserStatusTarget::heartbeat(UserStatus& status)
{
    status.refreshLocation();
}

// Makes no timer and leaves m_proxyOff at its initial true, so refreshLocation does nothing until
// someone clears the flag.
UserStatus::UserStatus(std::int32_t userOid)
    : m_userOid(userOid), m_metrics(std::make_unique<TimerMetrics>()), m_target(std::make_unique<UserStatusTarget>())
{
}

UserStatus::UserStatus(std::unique_ptr<UserStatusTarget> target)
    : m_userOid(IAdmin::instance().getLoginInfo().number), m_metrics(std::make_unique<TimerMetrics>()),
      m_target(target ? std::move(target) : std::make_unique<UserStatusTarget>()), m_proxyOff(false)
{
    // Started in the body, when all members exist, because the tick uses them. It captures a bare
    // pointer, which holds only because the destructor resets the timer first.
    m_timer = std::make_unique<TWTimer>(makeFuncHandle<void>([this] { m_target->tick(*this); }), 1, 1);
}

UserStatus::~UserStatus()
{
    // The tick and the heartbeat reach only this class's own members and the target, which
    // are all still here: the tick ends first, a heartbeat under way is waited for (it holds
    // the gate).
    m_timer.reset();
    {
        std::lock_guard<std::mutex> hold(m_heartbeatGate->lock);
        // A work item still queued shares ownership of the gate, so it can lock it after the
        // status is gone, find null and do nothing.
        m_heartbeatGate->status = nullptr;
    }
    ThreadManager::ClearPolicy(kHeartbeatPolicy);
    m_metrics.reset();
}

VDictionary UserStatus::statusValues()
{
    MutexLock hold(m_lock);
    return m_status;
}

void UserStatus::refreshLocation()
{
    if (!m_proxyOff)
        setProxyLocation();
}

void UserStatus::callStatusService(const char* method,
                                   const std::function<void(NamedServiceClient&, const PeerLocation&)>& call)
{
    // Offline, the call is skipped and recorded as a failure. An IException is logged and recorded
    // the same way, and does not reach the caller.
    bool ok = NetApp::isOnline();
    if (ok) {
        try {
            NamedServiceClient service("UserStatus");
            call(service, NetApp::connMgr().getLocalEndpoint());
        } catch (const IException& e) {
            TW_LOG(LogLevel::Note, kStatusCategory, "UserStatus", method, "Caught " << e.message());
            ok = false;
        }
    }
    // Locked only after the call, so a slow service does not block readers of the status.
    MutexLock hold(m_lock);
    m_status[kNetworkActive] = IVariant(ok);
}

void UserStatus::setProxyLocation()
{
    callStatusService("setProxyLocation", [this](NamedServiceClient& service, const PeerLocation& location) {
        service.setLocation(m_userOid, location);
    });
}

// A flag outside 0 to 255 throws before the service is tried, so "NetworkActive" keeps its value:
// 255 goes out, 256 throws.
void UserStatus::updateStatus(const TWString& status, std::int32_t flag)
{
    // The request carries the flag in one byte.
    if (flag < 0 || flag > 0xFF)
        throw IException(2, "UserStatus::updateStatus: the flag " + std::to_string(flag) + " does not fit a byte");
    callStatusService("updateStatus", [&](NamedServiceClient& service, const PeerLocation& location) {
        service.updateStatus(m_userOid, location, status, static_cast<std::uint8_t>(flag));
    });
}

void UserStatus::updateStatusData()
{
    CountedPointer<AGData> data;
    try {
        // The Supervisor can vanish between the two calls, hence the catch. Once fetched, the
        // counted pointer keeps the data alive for the rest of the method.
        if (CSupervisor::Exists(m_userOid))
            data = CSupervisor::GetSupervisor(m_userOid)->GetAGData();
    } catch (const IException&) {
        return; // the Supervisor went away meanwhile
    }
    if (!data)
        return;
    // The copy lets the entries be written to the activity data without holding m_lock.
    VDictionary values;
    {
        MutexLock hold(m_lock);
        m_metrics->writeTo(m_status, false);
        values = m_status;
    }
    // Counts as active when no service call has stored a result yet.
    bool active = true;
    for (const auto& [key, value] : values) {
        if (key == kNetworkActive)
            active = value.toBool();
        data->setTransientData(kStatusSection, key, value);
    }
    // A stored false is not reconsidered here; only a successful service call sets it back. After
    // a failed report the 5-second updates keep publishing false until, say, the next heartbeat's
    // report succeeds, and then this check takes over again.
    if (active) {
        const bool now = NetApp::isOnline() && !serviceFailing("Supervisor") && !serviceFailing("Download");
        {
            MutexLock hold(m_lock);
            m_status[kNetworkActive] = IVariant(now);
        }
        data->setTransientData(kStatusSection, kNetworkActive, IVariant(now));
    }
    // Goes to the activity data only, so statusValues does not contain it.
    data->setTransientData(kStatusSection, "CurrentTime", IVariant(ITime()));
}

void UserStatus::DoTimeBasedAction()
{
    // Evaluated afresh, independently of the timer's own check; 0 ends here before any Supervisor
    // is looked up.
    const int action = m_rule.evaluate(*m_metrics);
    if (action == 0)
        return;
    const CountedPointer<CSupervisor> supervisor = CSupervisor::GetSupervisor(m_userOid);
    if (action == 1 || action == 4)
        supervisor->RunDefaultActivity();
    else if (action == 2 || action == 3)
        supervisor->RunLogoff();
}

void UserStatus::timerCallback()
{
    // Both counters start at 0, so the first rule check comes on the 5th tick and the first
    // heartbeat on the 60th. On that tick the heartbeat is queued before the rule is checked.
    if (++m_heartbeatTicks >= 60) {
        m_heartbeatTicks = 0;
        runHeartbeatFromTimer();
        logMemory();
    }
    if (++m_ruleTicks >= 5) {
        m_ruleTicks = 0;
        checkTimeRule();
    }
}

void UserStatus::runHeartbeatFromTimer()
{
    const SmartPointer<ThreadPolicy> policy = ThreadManager::getPolicy(kHeartbeatPolicy);
    // Skips this minute's report while an earlier one is queued or running, so slow calls do not
    // pile up.
    if (!policy || policy->runningCount() > 0 || policy->queuedCount() > 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_heartbeatGate->lock);
        m_heartbeatGate->status = this;
    }
    // The work item captures the gate and not the status, which may be destroyed before the worker
    // gets to it.
    policy->queueWork(makeBackgroundWork("UserStatus::runHeartbeatFromTimer", [gate = m_heartbeatGate] {
        // Held for the whole heartbeat; this is what makes the destructor wait for it.
        std::lock_guard<std::mutex> hold(gate->lock);
        if (gate->status)
            gate->status->heartbeat();
    }));
}

void UserStatus::heartbeat()
{
    m_target->heartbeat(*this);
}

void UserStatus::logMemory()
{
    Platform::MemoryStatus memory;
    if (!Platform::readMemoryStatus(memory))
        return;
    // The integer division drops fractions of a megabyte.
    constexpr std::uint64_t kMegabyte = 1048576;
    TW_LOG(LogLevel::Info, kStatusCategory, "UserStatus", "timerCallback",
           "RAM: " << memory.availablePhysical / kMegabyte << " MB free, " << memory.totalPhysical / kMegabyte
                   << " MB total, " << memory.memoryLoad << "% used.");
}

// Acts on answer 2 alone; 1, 3 and 4 take effect only through DoTimeBasedAction.
void UserStatus::checkTimeRule()
{
    // An exception loses only this check; the tick goes on.
    try {
        // On the timer thread: the logoff is posted to run on the main thread.
        if (m_rule.evaluate(*m_metrics) == 2)
            CSupervisor::GetCurrent()->NI_RunLogoff();
        // Runs even when a logoff was just posted, but not when posting it threw.
        updateStatusData();
    } catch (const IException& e) {
        TW_LOG(LogLevel::Note, kStatusCategory, "UserStatus", "checkTimeRule", "Caught " << e.message());
    }
}

void SupervisorUserStatus::setTimerState(std::int32_t state) { m_status->metrics().setState(state); }

// Ignores the flag and always writes the three long-named entries.
void SupervisorUserStatus::fillTimerMetrics(VDictionary& out, bool) { m_status->metrics().writeTo(out, true); }

SupervisorUserStatusFactory makeUserStatusFactory()
{
    return [](std::int32_t userOid) -> std::unique_ptr<ISupervisorUserStatus> {
        // hasInstance is asked first so that instance() is not called without an admin object.
        const bool current = IAdmin::hasInstance() && IAdmin::instance().isLoggedIn() &&
                             IAdmin::instance().getLoginInfo().number == userOid;
        // The constructor without a user number is the ticking one and takes the number from the
        // login itself.
        return std::make_unique<SupervisorUserStatus>(current ? makeCounted<UserStatus>()
                                                              : makeCounted<UserStatus>(userOid));
    };
}

CountedPointer<UserStatus> CSupervisor::GetUserStatus()
{
    if (!ExistsForCurrentUser())
        return {};
    const std::shared_ptr<ISupervisorUserStatus> held = GetCurrent()->getUserStatus();
    // Gives null both for no status and for another implementation of the interface; either way
    // the caller gets an empty pointer.
    const auto* status = dynamic_cast<const SupervisorUserStatus*>(held.get());
    return status ? status->status() : CountedPointer<UserStatus>();
}

} // namespace TW
