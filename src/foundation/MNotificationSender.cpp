#include "foundation/MNotificationSender.h"

#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"

#include <algorithm>

namespace TW {

namespace NotificationDetail {

struct ListenerRecord {
    NameAtom name;
    ANotifyMethod* listener;
    bool removed = false;
};

struct TimedRecord {
    NameAtom name;
    ANotifyMethod* listener;
    std::uint32_t time;
    // Keeps records of equal time in the order they were queued.
    std::uint64_t sequence;
};

// std heap functions build a max-heap: "later" at the top gives the earliest first.
struct TimedLater {
    bool operator()(const TimedRecord& a, const TimedRecord& b) const
    {
        return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
    }
};

struct SenderCore {
    // Taken by locked senders around every operation, and by a listener leaving a
    // locked sender.
    Mutex mutex;
    bool locked = false;
    std::atomic<bool> disabled{false};
    // Walks under way (notifications and disconnections).
    int depth = 0;
    std::list<ListenerRecord> records;
    std::vector<TimedRecord> timed;
    std::uint64_t nextSequence = 0;
    // Marked records may stand behind the position of the walk that marked them.
    bool marksPending = false;

    // The first to mark a record drops the listener's link to this core.
    void markRemoved(ListenerRecord& record)
    {
        if (record.removed)
            return;
        record.removed = true;
        marksPending = true;
        record.listener->unlink(this);
    }

    // At the end of an outermost walk: the marks the walk did not pass.
    void sweep()
    {
        if (!marksPending)
            return;
        records.remove_if([](const ListenerRecord& r) { return r.removed; });
        marksPending = false;
    }

    // A listener that has already given up its links goes: its records are marked, or
    // erased when no walk is under way, and its timed records go.
    void listenerLeaving(const ANotifyMethod* listener)
    {
        for (auto it = records.begin(); it != records.end();) {
            auto current = it++;
            if (current->listener != listener)
                continue;
            current->removed = true;
            if (depth == 0)
                records.erase(current);
            else
                marksPending = true;
        }
        const auto end = std::remove_if(timed.begin(), timed.end(),
                                        [listener](const TimedRecord& r) { return r.listener == listener; });
        if (end != timed.end()) {
            timed.erase(end, timed.end());
            std::make_heap(timed.begin(), timed.end(), TimedLater());
        }
    }
};

} // namespace NotificationDetail

using NotificationDetail::ListenerRecord;
using NotificationDetail::SenderCore;
using NotificationDetail::TimedLater;
using NotificationDetail::TimedRecord;

namespace {

// Calls a listener; what it throws is reported (the IException, or the text of a
// std::exception, or neither) and goes no further.
template <class Report>
void callListener(ANotifyMethod* listener, const Notification& notification, Report report)
{
    catchAll([&] { listener->notify(notification); }, [&](const IException& e) { report(&e, nullptr); },
             [&](const char* what) { report(nullptr, what); });
}

void logListenerFailure(const Notification& notification, const IException* e, const char* what)
{
    const TWString text = e ? e->toString() : what ? TWString("std::exception: ") + what : TWString("unknown exception");
    TW_LOG(3, "RT", "MNotificationSender", "notify",
           "Caught " << text << " from a listener of " << notification.name.text());
}

void deliver(ANotifyMethod* listener, const Notification& notification)
{
    callListener(listener, notification,
                 [&](const IException* e, const char* what) { logListenerFailure(notification, e, what); });
}

void deliverDisconnect(ANotifyMethod* listener, const Notification& notification)
{
    callListener(listener, notification, [](const IException*, const char*) {
        TW_LOG(3, "RT", "MNotificationSender", "disconnectFromListeners",
               "A Listener has failed to call disconnect before it was deleted!");
    });
}

struct DepthGuard {
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& m_depth;
};

// Takes the core's lock when the sender is a locked one.
class CoreLock {
public:
    explicit CoreLock(SenderCore& core) : m_mutex(core.locked ? &core.mutex : nullptr)
    {
        if (m_mutex)
            m_mutex->lock();
    }
    ~CoreLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;

private:
    Mutex* m_mutex;
};

} // namespace

NameAtom disconnectNotificationName()
{
    // Every listener adapter compares with it on every notification.
    static const NameAtom name = atom("Disconnect");
    return name;
}

// ---- ANotifyMethod

ANotifyMethod::~ANotifyMethod()
{
    disconnectAll();
}

void ANotifyMethod::disconnectAll()
{
    for (;;) {
        std::vector<std::shared_ptr<SenderCore>> links;
        {
            std::lock_guard<std::mutex> lock(m_linksMutex);
            links.swap(m_links);
        }
        if (links.empty())
            return;
        std::sort(links.begin(), links.end());
        links.erase(std::unique(links.begin(), links.end()), links.end());
        // The links are given up before any core is locked: a sender that is
        // delivering to this listener meanwhile finds nothing to unlink, and this
        // thread waits for the delivery to end before it marks the records.
        for (const auto& core : links) {
            CoreLock lock(*core);
            core->listenerLeaving(this);
        }
    }
}

std::size_t ANotifyMethod::senderLinkCount() const
{
    std::lock_guard<std::mutex> lock(m_linksMutex);
    return m_links.size();
}

void ANotifyMethod::link(const std::shared_ptr<SenderCore>& core)
{
    std::lock_guard<std::mutex> lock(m_linksMutex);
    m_links.push_back(core);
}

void ANotifyMethod::unlink(const SenderCore* core)
{
    std::lock_guard<std::mutex> lock(m_linksMutex);
    auto it = std::find_if(m_links.begin(), m_links.end(), [core](const auto& l) { return l.get() == core; });
    if (it != m_links.end())
        m_links.erase(it);
}

// ---- MNotificationSender

MNotificationSender::MNotificationSender() : m_core(std::make_shared<SenderCore>()) {}

MNotificationSender::~MNotificationSender()
{
    CoreLock lock(*m_core);
    MNotificationSender::disconnectFromListeners();
}

void MNotificationSender::addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow)
{
    if (!listener)
        return;
    SenderCore& core = *m_core;
    for (const ListenerRecord& r : core.records)
        if (r.name == name && r.listener == listener && !r.removed)
            return;
    core.records.push_back(ListenerRecord{name, listener});
    listener->link(m_core);
    if (notifyNow)
        deliver(listener, Notification(name, this));
}

void MNotificationSender::removeListener(NameAtom name, ANotifyMethod* listener)
{
    SenderCore& core = *m_core;
    for (auto it = core.records.begin(); it != core.records.end();) {
        auto current = it++;
        if (current->name != name || current->listener != listener)
            continue;
        core.markRemoved(*current);
        if (core.depth == 0)
            core.records.erase(current);
    }
}

void MNotificationSender::notify(const Notification& notification)
{
    SenderCore& core = *m_core;
    if (core.disabled.load(std::memory_order_relaxed))
        return;
    DepthGuard depth(core.depth);
    // Nothing erases records while a walk is under way except the outermost walk,
    // and it erases only the record it stands on: the record called stays in place,
    // and the step to the next one, taken after the call, reaches records appended
    // meanwhile.
    for (auto it = core.records.begin(); it != core.records.end();) {
        auto current = it;
        if (current->removed) {
            ++it;
            if (core.depth == 1)
                core.records.erase(current);
            continue;
        }
        if (current->name == notification.name)
            callListener(current->listener, notification,
                         [&](const IException* e, const char* what) { listenerFailed(notification, e, what); });
        it = std::next(current);
    }
    if (core.depth == 1)
        core.sweep();
}

void MNotificationSender::listenerFailed(const Notification& notification, const IException* e, const char* what)
{
    logListenerFailure(notification, e, what);
}

void MNotificationSender::notify(NameAtom name)
{
    notify(Notification(name, this));
}

void MNotificationSender::disconnectFromListeners()
{
    SenderCore& core = *m_core;
    if (core.records.empty())
        return;
    const Notification disconnect(disconnectNotificationName(), this);
    // Inside a notification the walk under way owns the records: mark them only.
    const bool insideWalk = core.depth > 0;
    DepthGuard depth(core.depth);
    if (insideWalk) {
        for (auto it = core.records.end(); it != core.records.begin();) {
            --it;
            if (it->removed)
                continue;
            deliverDisconnect(it->listener, disconnect);
            core.markRemoved(*it);
        }
        return;
    }
    while (!core.records.empty()) {
        auto last = std::prev(core.records.end());
        if (!last->removed) {
            // The record stays while the listener is called: a listener destroyed
            // meanwhile (here or on another thread) finds it and marks it.
            deliverDisconnect(last->listener, disconnect);
            core.markRemoved(*last);
        }
        core.records.erase(last);
    }
}

void MNotificationSender::setDisabled(bool disabled)
{
    m_core->disabled.store(disabled, std::memory_order_relaxed);
}

bool MNotificationSender::disabled() const
{
    return m_core->disabled.load(std::memory_order_relaxed);
}

std::size_t MNotificationSender::listenerCount() const
{
    CoreLock lock(*m_core);
    return static_cast<std::size_t>(std::count_if(m_core->records.begin(), m_core->records.end(),
                                                  [](const ListenerRecord& r) { return !r.removed; }));
}

std::size_t MNotificationSender::recordCount() const
{
    CoreLock lock(*m_core);
    return m_core->records.size();
}

// ---- MTNotificationSender

MTNotificationSender::MTNotificationSender()
{
    m_core->locked = true;
}

MTNotificationSender::~MTNotificationSender()
{
    MutexLock lock(m_core->mutex);
    MNotificationSender::disconnectFromListeners();
}

void MTNotificationSender::addListener(NameAtom name, ANotifyMethod* listener, bool notifyNow)
{
    MutexLock lock(m_core->mutex);
    MNotificationSender::addListener(name, listener, notifyNow);
}

void MTNotificationSender::removeListener(NameAtom name, ANotifyMethod* listener)
{
    MutexLock lock(m_core->mutex);
    MNotificationSender::removeListener(name, listener);
}

void MTNotificationSender::notify(const Notification& notification)
{
    MutexLock lock(m_core->mutex);
    MNotificationSender::notify(notification);
}

void MTNotificationSender::disconnectFromListeners()
{
    MutexLock lock(m_core->mutex);
    MNotificationSender::disconnectFromListeners();
}

Mutex& MTNotificationSender::mutex()
{
    return m_core->mutex;
}

// ---- MNotificationSenderPriorityQ

MNotificationSenderPriorityQ::~MNotificationSenderPriorityQ()
{
    SenderCore& core = *m_core;
    const Notification disconnect(disconnectNotificationName(), this);
    while (!core.timed.empty()) {
        std::pop_heap(core.timed.begin(), core.timed.end(), TimedLater());
        const TimedRecord record = core.timed.back();
        core.timed.pop_back();
        record.listener->unlink(&core);
        deliverDisconnect(record.listener, disconnect);
    }
}

void MNotificationSenderPriorityQ::addListener(NameAtom, ANotifyMethod*, bool) {}

void MNotificationSenderPriorityQ::removeListener(NameAtom name, ANotifyMethod* listener)
{
    SenderCore& core = *m_core;
    const auto end = std::remove_if(core.timed.begin(), core.timed.end(), [&](const TimedRecord& r) {
        return r.name == name && r.listener == listener;
    });
    if (end == core.timed.end())
        return;
    for (auto it = end; it != core.timed.end(); ++it)
        it->listener->unlink(&core);
    core.timed.erase(end, core.timed.end());
    std::make_heap(core.timed.begin(), core.timed.end(), TimedLater());
}

void MNotificationSenderPriorityQ::addTimedListener(NameAtom name, std::uint32_t time, ANotifyMethod* listener)
{
    if (!listener)
        return;
    SenderCore& core = *m_core;
    for (const TimedRecord& r : core.timed)
        if (r.name == name && r.listener == listener)
            return;
    core.timed.push_back(TimedRecord{name, listener, time, core.nextSequence++});
    std::push_heap(core.timed.begin(), core.timed.end(), TimedLater());
    listener->link(m_core);
}

void MNotificationSenderPriorityQ::dispatchDue(std::uint32_t time, const Notification& notification)
{
    SenderCore& core = *m_core;
    if (core.disabled.load(std::memory_order_relaxed))
        return;
    // The record leaves the heap before its listener runs: the listener may queue
    // itself again, remove others or be destroyed.
    while (!core.timed.empty() && core.timed.front().time <= time) {
        std::pop_heap(core.timed.begin(), core.timed.end(), TimedLater());
        const TimedRecord record = core.timed.back();
        core.timed.pop_back();
        record.listener->unlink(&core);
        deliver(record.listener, notification);
    }
}

std::size_t MNotificationSenderPriorityQ::queuedCount() const
{
    return m_core->timed.size();
}

bool MNotificationSenderPriorityQ::nextTime(std::uint32_t& time) const
{
    if (m_core->timed.empty())
        return false;
    time = m_core->timed.front().time;
    return true;
}

} // namespace TW
