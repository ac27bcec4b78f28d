#pragma once
// Watches a changing set of sockets on one thread and reports those that became
// readable. A reported socket leaves the watched set: its owner takes it from the
// signalled set and adds it back when it wants to hear from it again. The thread
// waits in epoll on the watched sockets, which report once each (one-shot): a
// reported socket stays known to epoll, disarmed, so adding it back re-arms it in
// one call, and the thread needs no wake-up for it. Only a thread waiting without a
// time limit (nothing watched or out) is woken by an add, through an eventfd that
// remove and stop write to as well. While reports follow each other closely, the
// thread looks for the next one a little before it sleeps. An owner may watch a socket
// for room to write instead (Booking::writable), reported the same way. A socket closed by its
// owner while watched is found (its number gone, or reused by another socket) and
// dropped; the reused number is never reported for the later socket.
#include "foundation/Condition.h"
#include "foundation/MNotificationSender.h"
#include "foundation/Mutex.h"
#include "net/ISocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

struct epoll_event;

namespace TW {

class ISocketMonitor;

// The wake-up object of a socket monitor, owned by it; signalled from the monitor's
// thread when watched sockets became readable.
class ISocketCondition {
public:
    virtual ~ISocketCondition() = default;
    virtual void signal() = 0;
};

// For an owner with a thread of its own that waits. A signal given while nobody
// waits is kept for the next wait.
class ConditionSocketCondition : public ISocketCondition {
public:
    explicit ConditionSocketCondition(ISocketMonitor* monitor) : m_monitor(monitor) {}
    void signal() override;
    void wait();
    // False on time-out.
    bool timedWait(std::int64_t seconds, std::int64_t milliseconds);
    ISocketMonitor* monitor() const { return m_monitor; }

private:
    ISocketMonitor* m_monitor;
    Mutex m_mutex;
    Condition m_condition{m_mutex};
    bool m_pending = false;
};

// Sends "SocketReadable" (itself as sender) to its listeners on the monitor's thread.
class NotifyingSocketCondition : public ISocketCondition, public MTNotificationSender {
public:
    explicit NotifyingSocketCondition(ISocketMonitor* monitor) : m_monitor(monitor) {}
    void signal() override;
    ISocketMonitor* monitor() const { return m_monitor; }
    static NameAtom readableName();

private:
    ISocketMonitor* m_monitor;
};

class ISocketMonitor {
public:
    // conditionForm: a condition a thread waits on; else the notifying form.
    explicit ISocketMonitor(bool conditionForm);
    virtual ~ISocketMonitor();
    ISocketMonitor(const ISocketMonitor&) = delete;
    ISocketMonitor& operator=(const ISocketMonitor&) = delete;

    // Adding and removing wake the thread; the first add starts it. A socket already
    // watched is not added twice.
    virtual void addSockets(const std::vector<ISocket>& sockets);
    virtual void addSocket(const ISocket& socket);
    virtual void removeSockets(const std::vector<ISocket>& sockets);
    virtual void removeSocket(const ISocket& socket);
    // Hands over the signalled sockets and empties the set.
    virtual void takeSignalled(std::set<SOCKET>& out);
    virtual void markSocketSignaled(const ISocket& socket);

    // Ends the thread; the monitor reports nothing afterwards.
    void stop();

    ISocketCondition* condition() const { return m_condition.get(); }
    // Null unless the monitor was made in that form.
    ConditionSocketCondition* waitCondition() const;
    NotifyingSocketCondition* notifyingCondition() const;

    bool threadStarted() const { return m_started.load(); }
    std::size_t watchedCount();
    bool watching(SOCKET handle);
    // Passes of the thread's wait loop: how tests see it woken.
    std::uint64_t passes() const { return m_passes.load(); }

protected:
    // Guards the watched and signalled sets; subclasses guard their own tables with it.
    // The thread takes it only to record what epoll reported, never across a system call.
    Mutex& monitorLock() { return m_lock; }
    // Taken before monitorLock() by whatever changes the sets: the changes and their
    // epoll calls, made after monitorLock() is let go, stay in order.
    Mutex& changeLock() { return m_changeLock; }

    // A socket being added: entered in the watched set under monitorLock(), then told to
    // epoll with only changeLock() held, so that a report the epoll call brings at once
    // finds the set free.
    struct Booking {
        SOCKET handle = INVALID_SOCKET;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t token = 0;
        // What to watch for: readable (the default), or room to write (writable).
        bool writable = false;
        // Known to epoll already (reported earlier, or watched for the other): re-armed, not added.
        bool rearm = false;
        // The thread waits without a time limit and must look again.
        bool wake = false;
    };
    // Reads what the socket is, without a lock; false for a socket not open.
    static bool prepareBooking(const ISocket& socket, Booking& booking);
    // Under both locks; false when there is nothing to tell epoll.
    bool bookLocked(Booking& booking);
    // Under changeLock() only.
    void arm(const Booking& booking);

private:
    struct Watched {
        std::uint32_t generation;
        // Which socket the number belonged to when it was added.
        std::uint64_t device;
        std::uint64_t inode;
        bool writable = false;
    };

    // Under both locks.
    void removeLocked(SOCKET handle);
    void wake();
    void startThread();
    void selectThread();
    // One wait of the thread: the epoll_wait result (errno kept).
    int waitForReports(std::vector<epoll_event>& events, int timeoutMs);
    void markSignaled(const std::vector<std::uint64_t>& tokens);
    void recoverFromErrorInSelect();
    // Whether a watched number no longer names the socket that was added; also forgets
    // reported sockets whose number went the same way.
    bool anyWatchedGone();
    bool stillSame(SOCKET handle, const Watched& w) const;

    Mutex m_changeLock;
    Mutex m_lock;
    std::map<SOCKET, Watched> m_watched;
    // Reported sockets still known to epoll, disarmed until added back.
    std::map<SOCKET, Watched> m_disarmed;
    std::set<SOCKET> m_signalled;
    // Under the lock: the thread waits (or is about to) without a time limit.
    bool m_waitingWithoutLimit = false;
    std::unique_ptr<ISocketCondition> m_condition;
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_passes{0};
    std::uint32_t m_generation = 0;
    std::int64_t m_lastSweep = 0;
    // The thread's own: when it last reported, and whether it looks again before sleeping.
    std::chrono::steady_clock::time_point m_lastReport;
    bool m_lookAgain = false;
};

} // namespace TW
