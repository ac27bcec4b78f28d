/*
 * Watches sockets on one epoll thread and tells their owner which are ready. addSocket books a
 * socket in m_watched and arms it; a report moves it to m_disarmed and m_signalled and signals the
 * condition, after which the owner collects it with takeSignalled and adds it back to have it
 * watched again. A timed sweep finds numbers whose sockets were closed without being removed.
 * m_lock guards the maps and m_changeLock keeps bookings and their epoll calls in one order; where
 * both are held, m_changeLock is taken first.
 */
#include "net/SocketMonitor.h"

#include "foundation/AppLog.h"
#include "foundation/IException.h"
#include "foundation/LimitedLog.h"
#include "net/DispatchMetrics.h"
#include "net/NetApp.h"
#include "net/SanitizerHints.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

// Once per socket or per pass through the limiter: peers bring sockets at will.
constexpr TW::LogSource kSocketMonitorLog{"Net", "ISocketMonitor"};

namespace TW {

namespace {

// How often the watched numbers are checked for sockets closed by their owners.
constexpr int kMonitorSweepMs = 250;
// How long the thread looks for the next report before it sleeps, while reports come
// closer together than this.
constexpr auto kLookAgain = std::chrono::microseconds(50);
// The most reports one wait takes; sockets ready beyond that stay ready in epoll and come with the
// next wait.
constexpr int kMonitorEvents = 256;

// Packs the booking's generation above the socket number, so a late report can be told from a
// newer booking of the same number: socket 5 in generation 3 gives 0x0000000300000005. The cast
// through 32 bits keeps a sign from spreading into the generation.
std::uint64_t monitorToken(SOCKET handle, std::uint32_t generation)
{
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(handle);
}

} // namespace

// --- Conditions ---

void ConditionSocketCondition::signal()
{
    // The flag keeps a signal that comes before anyone waits. Several signals before a wait count
    // as one, and of several waiters woken together the first to run takes it while the others go
    // on waiting.
    MutexLock lock(m_mutex);
    m_pending = true;
    m_condition.broadcast();
}

void ConditionSocketCondition::wait()
{
    MutexLock lock(m_mutex);
    while (!m_pending)
        m_condition.wait();
    m_pending = false;
}

bool ConditionSocketCondition::timedWait(std::int64_t seconds, std::int64_t milliseconds)
{
    // The deadline is fixed once, so a wake-up without a signal does not lengthen the wait: with 2
    // s and 500 ms, a stray wake-up after 1000 ms leaves 1500 ms. A signal already pending returns
    // true even when the time given is zero.
    MutexLock lock(m_mutex);
    const std::int64_t deadline = dispatchClockMilliseconds() + seconds * 1000 + milliseconds;
    while (!m_pending) {
        const std::int64_t left = deadline - dispatchClockMilliseconds();
        if (left <= 0)
            return false;
        m_condition.waitFor(0, left);
    }
    m_pending = false;
    return true;
}

NameAtom NotifyingSocketCondition::readableName()
{
    return NameAtomTable::intern("SocketReadable");
}

// Keeps no pending flag, unlike the waiting form: every signal is a notification of its own.
// notify is called on the signalling thread, which is the monitor's own for epoll reports.
void NotifyingSocketCondition::signal()
{
    notify(Notification(readableName(), this));
}

// --- Monitor ---

ISocketMonitor::ISocketMonitor(bool conditionForm)
{
    if (conditionForm)
        m_condition = std::make_unique<ConditionSocketCondition>(this);
    else
        m_condition = std::make_unique<NotifyingSocketCondition>(this);
}

ISocketMonitor::~ISocketMonitor()
{
    // The thread must be joined before the descriptors are closed, since it waits on one and reads
    // the other.
    stop();
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    // A waiting owner wakes once more and finds the monitor going.
    m_condition->signal();
}

// Null when the monitor was made with the notifying form; notifyingCondition is null in the
// opposite case.
ConditionSocketCondition* ISocketMonitor::waitCondition() const
{
    return dynamic_cast<ConditionSocketCondition*>(m_condition.get());
}

NotifyingSocketCondition* ISocketMonitor::notifyingCondition() const
{
    return dynamic_cast<NotifyingSocketCondition*>(m_condition.get());
}

// Whether the number still names the socket that was booked. The system hands out closed numbers
// again, so device and inode are compared as well; a closed number fails fstat and counts as gone.
bool ISocketMonitor::stillSame(SOCKET handle, const Watched& w) const
{
    struct stat st {};
    int rc = 0;
    {
        const UnownedDescriptorLook look;
        rc = ::fstat(handle, &st);
    }
    if (rc != 0)
        return false;
    return static_cast<std::uint64_t>(st.st_dev) == w.device && static_cast<std::uint64_t>(st.st_ino) == w.inode;
}

// Records which socket the number names now, before any lock is taken. False for an invalid or
// closed socket, which is then not booked at all.
bool ISocketMonitor::prepareBooking(const ISocket& socket, Booking& booking)
{
    booking.handle = socket.handle();
    struct stat st {};
    if (booking.handle == INVALID_SOCKET || ::fstat(booking.handle, &st) != 0)
        return false;
    booking.device = static_cast<std::uint64_t>(st.st_dev);
    booking.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// Enters the socket in the maps and decides how arm is to register it; needs m_lock. False means
// there is nothing to arm: the monitor is stopping, the same socket is already watched for the
// same readiness, or there is no epoll set.
bool ISocketMonitor::bookLocked(Booking& booking)
{
    const SOCKET handle = booking.handle;
    if (m_stop.load())
        return false;
    const auto it = m_watched.find(handle);
    const bool same = it != m_watched.end() && it->second.device == booking.device && it->second.inode == booking.inode;
    if (same && it->second.writable == booking.writable)
        return false;
    // The thread starts with the first booking. If that fails m_epoll stays negative, so the next
    // booking tries again.
    if (m_epoll < 0)
        startThread();
    if (m_epoll < 0)
        return false;
    // A new generation for each booking makes reports of earlier ones recognisably stale.
    const Watched fresh{++m_generation, booking.device, booking.inode, booking.writable};
    // A socket reported earlier is still known to epoll, disarmed: re-armed in one call;
    // so is one watched now for the other readiness.
    booking.rearm = same;
    const auto disarmed = m_disarmed.find(handle);
    if (disarmed != m_disarmed.end()) {
        // Only the same socket can be re-armed. If the number was closed and reused, epoll has
        // dropped the old registration and the new socket must be added.
        booking.rearm = same || (disarmed->second.device == booking.device && disarmed->second.inode == booking.inode);
        m_disarmed.erase(disarmed);
    }
    booking.token = monitorToken(handle, fresh.generation);
    // Entered before arm runs, because the report may arrive as soon as epoll knows the socket,
    // and markSignaled drops tokens it finds no entry for.
    m_watched[handle] = fresh;
    m_signalled.erase(handle);
    // A thread waiting with its sweep's time limit sees the socket without a wake-up.
    booking.wake = m_waitingWithoutLimit;
    return true;
}

// Called with m_changeLock held but m_lock released, as the failure path takes m_lock itself.
void ISocketMonitor::arm(const Booking& booking)
{
    epoll_event event{};
    // With EPOLLONESHOT a socket is reported once and then stays silent until re-armed, so one
    // being served does not wake the thread again.
    event.events = (booking.writable ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.u64 = booking.token;
    int rc = epollArm(&m_epoll, booking.rearm ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, booking.handle, &event);
    // The guess about the registration can be wrong. ENOENT on a re-arm means epoll no longer has
    // the socket, and EEXIST on an add means it still has it; the other call then does the job.
    if (rc != 0 && errno == (booking.rearm ? ENOENT : EEXIST))
        rc = epollArm(&m_epoll, booking.rearm ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, booking.handle, &event);
    if (rc != 0) {
        const int error = errno;
        {
            // Never armed, so never reported: the entry is still this booking's.
            MutexLock lock(m_lock);
            const auto it = m_watched.find(booking.handle);
            if (it != m_watched.end() && monitorToken(booking.handle, it->second.generation) == booking.token)
                m_watched.erase(it);
        }
        TW_LOG_LIMITED_AT(kSocketMonitorLog, error, LogLevel::Warning, "addSocket",
                          "Cannot watch socket " << booking.handle << ": " << std::strerror(error));
        return;
    }
    // epoll notices the new socket even during a wait. The wake-up ends a wait without limit, so
    // that the next pass takes the sweep's time limit.
    if (booking.wake)
        wake();
}

// Needs both locks. A number is in at most one of the two maps, since booking takes it out of
// m_disarmed and a report moves it there from m_watched.
void ISocketMonitor::removeLocked(SOCKET handle)
{
    auto* from = &m_watched;
    auto it = m_watched.find(handle);
    if (it == m_watched.end()) {
        from = &m_disarmed;
        it = m_disarmed.find(handle);
        if (it == m_disarmed.end())
            return;
    }
    // A number that now names another socket was never registered for it.
    if (m_epoll >= 0 && stillSame(handle, it->second))
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle, nullptr);
    from->erase(it);
}

void ISocketMonitor::addSockets(const std::vector<ISocket>& sockets)
{
    // addSocket takes m_changeLock again on this thread, so the lock has to be recursive. Holding
    // it here keeps other changes from coming between the sockets of one call.
    MutexLock change(m_changeLock);
    for (const ISocket& s : sockets)
        addSocket(s);
}

void ISocketMonitor::addSocket(const ISocket& socket)
{
    Booking booking;
    if (!prepareBooking(socket, booking))
        return;
    MutexLock change(m_changeLock);
    {
        MutexLock lock(m_lock);
        if (!bookLocked(booking))
            return;
    }
    arm(booking);
}

void ISocketMonitor::removeSockets(const std::vector<ISocket>& sockets)
{
    MutexLock change(m_changeLock);
    MutexLock lock(m_lock);
    for (const ISocket& s : sockets)
        removeLocked(s.handle());
    wake();
}

void ISocketMonitor::removeSocket(const ISocket& socket)
{
    MutexLock change(m_changeLock);
    MutexLock lock(m_lock);
    removeLocked(socket.handle());
    // A report not yet collected goes too, so takeSignalled does not hand out a socket already
    // removed.
    m_signalled.erase(socket.handle());
    wake();
}

// Adds to what the caller's set already holds and empties the monitor's own, so each report is
// collected once. The sockets are not watched again until they are added back.
void ISocketMonitor::takeSignalled(std::set<SOCKET>& out)
{
    MutexLock lock(m_lock);
    out.insert(m_signalled.begin(), m_signalled.end());
    m_signalled.clear();
}

// Reports a socket without waiting for epoll. Its booking, if it has one, stays armed, so epoll
// may report it as well.
void ISocketMonitor::markSocketSignaled(const ISocket& socket)
{
    {
        MutexLock lock(m_lock);
        if (socket.handle() == INVALID_SOCKET)
            return;
        m_signalled.insert(socket.handle());
    }
    m_condition->signal();
}

std::size_t ISocketMonitor::watchedCount()
{
    MutexLock lock(m_lock);
    return m_watched.size();
}

bool ISocketMonitor::watching(SOCKET handle)
{
    MutexLock lock(m_lock);
    return m_watched.count(handle) != 0;
}

void ISocketMonitor::wake()
{
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void ISocketMonitor::startThread()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    // The wake descriptor's own token. No socket can share it, as its low half would have to be
    // the number -1.
    event.data.u64 = ~std::uint64_t(0);
    if (m_epoll < 0 || m_wakeFd < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) != 0) {
        TW_LOG_AT(kSocketMonitorLog, LogLevel::Error, "startThread",
                  "Cannot make the monitor's wait set: " << std::strerror(errno));
        if (m_epoll >= 0)
            ::close(m_epoll);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        m_epoll = m_wakeFd = -1;
        return;
    }
    m_started = true;
    m_thread = std::thread([this] { selectThread(); });
}

// Bookings are refused once m_stop is set. A second call finds nothing to join and returns; the
// monitor's thread must not call this, as it cannot join itself.
void ISocketMonitor::stop()
{
    m_stop = true;
    if (!m_thread.joinable())
        return;
    wake();
    m_thread.join();
}

// Also drops closed sockets from m_disarmed. Left there, they would pile up and keep the thread on
// its 250 ms limit with nothing to watch.
bool ISocketMonitor::anyWatchedGone()
{
    MutexLock lock(m_lock);
    // Closed, a reported socket left epoll by itself.
    for (auto it = m_disarmed.begin(); it != m_disarmed.end();)
        it = stillSame(it->first, it->second) ? std::next(it) : m_disarmed.erase(it);
    for (const auto& [handle, w] : m_watched)
        if (!stillSame(handle, w))
            return true;
    return false;
}

void ISocketMonitor::selectThread()
{
    try {
        std::vector<epoll_event> events(kMonitorEvents);
        m_lastSweep = dispatchClockMilliseconds();
        while (!m_stop.load()) {
            ++m_passes;
            int timeout = -1;
            {
                // Sockets out being served keep the time limit too: most come back soon,
                // and then need no wake-up.
                MutexLock lock(m_lock);
                if (!m_watched.empty() || !m_disarmed.empty())
                    timeout = kMonitorSweepMs;
                // Set under the lock that bookLocked reads it under, so no booking slips between:
                // one made earlier gives this wait its limit, and one made later sees the flag and
                // wakes the thread.
                m_waitingWithoutLimit = timeout < 0;
            }
            if (NetApp::trace())
                TW_LOG_AT(kSocketMonitorLog, LogLevel::Debug, "selectThread", "Preparing to wait on select.");
            const int n = waitForReports(events, timeout);
            // Kept at once, before the trace output can change errno.
            const int error = errno;
            if (NetApp::trace())
                TW_LOG_AT(kSocketMonitorLog, LogLevel::Debug, "selectThread", "Select returned.");
            if (m_stop.load())
                break;
            if (n < 0) {
                if (error == EINTR)
                    continue;
                TW_LOG_AT(kSocketMonitorLog, LogLevel::Error, "selectThread",
                          "Select returned error: SOCKERRNO = " << error << ", msg = " << std::strerror(error));
                recoverFromErrorInSelect();
                continue;
            }
            std::vector<std::uint64_t> ready;
            for (int i = 0; i < n; ++i) {
                // Copied out: epoll_event is packed, its field no place for a reference.
                const std::uint64_t token = events[static_cast<std::size_t>(i)].data.u64;
                if (token == ~std::uint64_t(0)) {
                    std::uint64_t count = 0;
                    // Reading resets the counter; left unread, it would make every following wait
                    // return immediately.
                    [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
                    continue;
                }
                ready.push_back(token);
            }
            if (!ready.empty()) {
                markSignaled(ready);
                m_lastReport = std::chrono::steady_clock::now();
            }
            const std::int64_t now = dispatchClockMilliseconds();
            // Measured by the clock and not by waits that time out: with a report every 10 ms no
            // wait would reach its 250 ms limit, yet the sweep still comes due.
            if (now - m_lastSweep >= kMonitorSweepMs) {
                m_lastSweep = now;
                if (anyWatchedGone())
                    recoverFromErrorInSelect();
            }
        }
    } catch (const IException& e) {
        TW_LOG_AT(kSocketMonitorLog, LogLevel::Error, "selectThread", "Caught " << e.toString());
    } catch (...) {
        TW_LOG_AT(kSocketMonitorLog, LogLevel::Alert, "selectThread", "Caught unknown exception!");
    }
}

int ISocketMonitor::waitForReports(std::vector<epoll_event>& events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const int size = static_cast<int>(events.size());
    int n = 0;
    // Polls without blocking for up to 50 microseconds, yielding between looks, and falls through
    // to the sleeping wait when nothing came.
    if (m_lookAgain) {
        // Reports came close together: the next one is likely on its way, and finding
        // the thread awake it wakes nobody (nor the processor its sender runs on).
        const auto end = Clock::now() + kLookAgain;
        while ((n = ::epoll_wait(m_epoll, events.data(), size, 0)) == 0 && Clock::now() < end && !m_stop.load())
            std::this_thread::yield();
        m_lookAgain = n > 0;
        epollReported(&m_epoll, n);
        if (n != 0)
            return n;
    }
    n = ::epoll_wait(m_epoll, events.data(), size, timeoutMs);
    const int error = errno;
    epollReported(&m_epoll, n);
    // Looking again pays only while reports follow each other that closely.
    m_lookAgain = n > 0 && Clock::now() - m_lastReport <= kLookAgain;
    // The caller reads errno after the return, so the wait's own value is put back.
    errno = error;
    return n;
}

void ISocketMonitor::markSignaled(const std::vector<std::uint64_t>& tokens)
{
    if (NetApp::trace())
        TW_LOG_AT(kSocketMonitorLog, LogLevel::Debug, "markSignaled",
                  "Marking " << tokens.size() << " sockets as signalled.");
    bool any = false;
    {
        MutexLock lock(m_lock);
        for (const std::uint64_t token : tokens) {
            // The low half of the token is the socket number. If socket 5 was booked again as
            // generation 4, a report still carrying generation 3 does not match and is skipped.
            const auto handle = static_cast<SOCKET>(static_cast<std::uint32_t>(token));
            const auto it = m_watched.find(handle);
            // A number removed, or added again since, is not this report's socket.
            if (it == m_watched.end() || monitorToken(handle, it->second.generation) != token)
                continue;
            // Reported once, epoll keeps it disarmed until it is added back.
            m_disarmed[handle] = it->second;
            m_watched.erase(it);
            m_signalled.insert(handle);
            any = true;
        }
    }
    // One signal covers the whole batch, and none is sent when every token was stale. It comes
    // after the lock is released, so a woken owner can collect at once.
    if (any)
        m_condition->signal();
}

// Tests each watched socket by itself, after a failed wait or when a sweep found one gone. Sockets
// closed or in error are dropped without a report, and readable ones are handed to the owner.
void ISocketMonitor::recoverFromErrorInSelect()
{
    int tested = 0;
    int removed = 0;
    int marked = 0;
    std::size_t remaining = 0;
    {
        // Its epoll calls stay in order with those of the changes under way.
        MutexLock change(m_changeLock);
        MutexLock lock(m_lock);
        TW_LOG_LIMITED_AT(kSocketMonitorLog, 0, LogLevel::Debug, "recoverFromErrorInSelect",
                          "Testing " << m_watched.size() << " socket(s).");
        for (auto it = m_watched.begin(); it != m_watched.end();) {
            ++tested;
            const SOCKET handle = it->first;
            bool erase = false;
            bool readable = false;
            if (!stillSame(handle, it->second)) {
                erase = true;
            } else {
                // A zero timeout makes poll only look, so the locks are not held while waiting for
                // a peer.
                pollfd p{handle, POLLIN, 0};
                const int r = ::poll(&p, 1, 0);
                if (r < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0)
                    erase = true;
                else if ((p.revents & (POLLIN | POLLHUP)) != 0)
                    readable = true;
            }
            if (erase) {
                if (NetApp::trace())
                    TW_LOG_AT(kSocketMonitorLog, LogLevel::Debug, "recoverFromErrorInSelect",
                              "Erasing invalid socket.");
                // A number that now names another socket is left alone in epoll; only the booked
                // socket's registration is deleted.
                if (m_epoll >= 0 && stillSame(handle, it->second))
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle, nullptr);
                it = m_watched.erase(it);
                ++removed;
            } else if (readable) {
                if (NetApp::trace())
                    TW_LOG_AT(kSocketMonitorLog, LogLevel::Debug, "recoverFromErrorInSelect",
                              "Marking socket " << handle << " as signalled.");
                // Taken out of epoll altogether and not put in m_disarmed, so its next booking
                // registers it with an add.
                if (m_epoll >= 0)
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle, nullptr);
                it = m_watched.erase(it);
                m_signalled.insert(handle);
                ++marked;
            } else {
                ++it;
            }
        }
        remaining = m_watched.size();
    }
    // A socket a peer's connection left behind brings this pass at will.
    TW_LOG_LIMITED_AT(kSocketMonitorLog, 0, LogLevel::Debug, "recoverFromErrorInSelect",
                      "Finished testing " << tested << " socket(s).");
    TW_LOG_LIMITED_AT(kSocketMonitorLog, 0, LogLevel::Debug, "recoverFromErrorInSelect",
                      "\t" << remaining << " socket(s) remaining unsignalled.");
    TW_LOG_LIMITED_AT(kSocketMonitorLog, 0, LogLevel::Debug, "recoverFromErrorInSelect",
                      "\t" << removed << " socket(s) removed because of error state.");
    TW_LOG_LIMITED_AT(kSocketMonitorLog, 0, LogLevel::Debug, "recoverFromErrorInSelect",
                      "\t" << marked << " socket(s) marked signalled.");
    if (marked > 0)
        m_condition->signal();
}

} // namespace TW
