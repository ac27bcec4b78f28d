#include "foundation/TWTimer.h"

#include "foundation/AppLog.h"
#include "foundation/Condition.h"
#include "foundation/LogCaught.h"
#include "foundation/Mutex.h"
#include "foundation/Thread.h"
#include "platform/NeverDestroyed.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace TW {

// Shared by the handle and the list: the list holds it while it is pending or
// running, the handle until it is destroyed, so neither frees it under the other.
class TimerEntry : public CountedBody {
public:
    TimerEntry(std::unique_ptr<FuncHandle<void>> c, ITime d, std::uint32_t i)
        : due(d), interval(i), call(std::move(c))
    {
    }

    ITime due;
    std::uint32_t interval;
    std::unique_ptr<FuncHandle<void>> call;
    bool cancelled = false;
};

using TimerEntryRef = CountedPointer<TimerEntry>;

class TimerList {
public:
    static TimerList& instance();

    void add(const TimerEntryRef& entry);
    void cancel(TimerEntry* entry);
    void processList();
    std::int64_t now() const { return m_clock ? m_clock() : ITime::now().seconds(); }
    bool isPending(const TimerEntry* entry) const { return findPending(entry) != m_pending.end(); }

private:
    friend class TWTimer;
    friend class NeverDestroyed<TimerList>;
    using Pending = std::multimap<std::int64_t, TimerEntryRef>;

    TimerList() = default;
    Pending::const_iterator findPending(const TimerEntry* entry) const;
    void startWorker();
    static void workerMain(void*);
    void releaseDoomed();
    static void atExit();

    // Recursive: a call runs with it released completely and may add or cancel.
    mutable Mutex m_lock;
    // By due time; an entry goes after those due no later, so equal times keep
    // the order of scheduling.
    Pending m_pending;
    // References the worker gives up; released with the lock free, as dropping
    // the last one destroys a bound call, which may run code of its own.
    std::vector<TimerEntryRef> m_doomed;
    TimerEntry* m_running = nullptr;
    std::thread::id m_runningThread;
    // The worker waits on m_wake; cancellers (for a run to end) and the exit (for
    // the worker to end) wait on m_changed, so neither takes the other's wake-up.
    Condition m_wake{m_lock};
    Condition m_changed{m_lock};
    bool m_worker = false;
    int m_liveWorkers = 0;
    std::uint64_t m_workersStarted = 0;
    bool m_stop = false;
    bool m_shutdown = false;
    bool m_exitRegistered = false;
    int m_waitingCancels = 0;
    TWTimer::Clock m_clock;
};

namespace {

constexpr const char* logCategory = "Util";
// How long the exit waits for a call in progress before it lets the process end.
constexpr std::int64_t exitWaitMilliseconds = 5000;

thread_local bool t_timerThread = false;

// Made at static initialisation at the latest and never destroyed, so a worker
// still running at exit and handles destroyed late never meet a freed list.
[[maybe_unused]] TimerList* const g_timerList = &TimerList::instance();

} // namespace

TimerList& TimerList::instance()
{
    static NeverDestroyed<TimerList> list;
    return *list;
}

TimerList::Pending::const_iterator TimerList::findPending(const TimerEntry* entry) const
{
    auto [it, end] = m_pending.equal_range(entry->due.seconds());
    for (; it != end; ++it) {
        if (it->second.get() == entry)
            return it;
    }
    return m_pending.end();
}

void TimerList::add(const TimerEntryRef& entry)
{
    MutexLock lock(m_lock);
    const auto it = m_pending.emplace(entry->due.seconds(), entry);
    // After exit has begun nothing runs any more.
    if (m_shutdown)
        return;
    m_stop = false;
    if (!m_worker) {
        try {
            startWorker();
        } catch (...) {
            // The handle is not made, so nobody could cancel the entry.
            m_pending.erase(it);
            throw;
        }
    } else if (it == m_pending.begin()) {
        m_wake.signal();
    }
}

void TimerList::startWorker()
{
    if (!m_exitRegistered) {
        // Registered when the first worker starts, so it runs before the exit
        // destroys what was made earlier and what the calls may still use.
        std::atexit(&TimerList::atExit);
        m_exitRegistered = true;
    }
    m_worker = true;
    ++m_liveWorkers;
    try {
        Thread::create(&TimerList::workerMain, this, Thread::PriorityNormal);
    } catch (...) {
        m_worker = false;
        --m_liveWorkers;
        throw;
    }
    ++m_workersStarted;
}

void TimerList::cancel(TimerEntry* entry)
{
    // Declared before the lock: the list's reference goes after the lock is released.
    TimerEntryRef released;
    MutexLock lock(m_lock);
    if (!entry->cancelled) {
        bool found = false;
        if (m_running == entry) {
            found = true;
        } else if (auto it = findPending(entry); it != m_pending.end()) {
            released = std::move(m_pending.extract(it).mapped());
            found = true;
        }
        // Otherwise it has run once and is no longer listed: nothing to cancel.
        if (found) {
            entry->cancelled = true;
            if (m_pending.empty() && m_worker)
                m_stop = true;
            if (m_worker)
                m_wake.signal();
        }
    }
    // A run in progress on another thread ends before the caller goes on, cancelled
    // now or before. The thread running the call (cancelling itself) cannot wait.
    if (m_running == entry && m_runningThread != std::this_thread::get_id()) {
        ++m_waitingCancels;
        while (m_running == entry)
            m_changed.wait();
        --m_waitingCancels;
    }
}

void TimerList::processList()
{
    const std::int64_t time = now();
    unsigned late = 0;
    while (!m_pending.empty() && !m_stop) {
        auto first = m_pending.begin();
        if (first->first > time)
            break;
        if (time - first->first >= 2 && late++ == 0)
            TW_LOG(LogLevel::Info, logCategory, "TWTimer", "processList", "We're behind processing");
        TimerEntryRef entry = std::move(m_pending.extract(first).mapped());
        m_running = entry.get();
        m_runningThread = std::this_thread::get_id();
        {
            MutexUnlocker unlock(m_lock);
            callLoggingExceptions([&] { entry->call->invoke(); }, LogLevel::Info, logCategory, "TWTimer",
                                  "processList");
        }
        m_running = nullptr;
        m_runningThread = std::thread::id();
        if (entry->cancelled) {
            m_doomed.push_back(std::move(entry));
            m_changed.broadcast();
        } else if (entry->interval != 0) {
            // From the previous due time, not from now: a late run does not shift the period.
            entry->due.addSeconds(entry->interval);
            const std::int64_t due = entry->due.seconds();
            m_pending.emplace(due, std::move(entry));
            // A cancel during the run may have found the list empty; it is not any more.
            if (!m_shutdown)
                m_stop = false;
        } else {
            // Done; the handle keeps the entry until it is destroyed.
            m_doomed.push_back(std::move(entry));
        }
    }
    if (late != 0)
        TW_LOG(LogLevel::Info, logCategory, "TWTimer", "processList",
               "We are caught up.  Processed " << late << " late.");
}

void TimerList::releaseDoomed()
{
    if (m_doomed.empty())
        return;
    std::vector<TimerEntryRef> doomed;
    doomed.swap(m_doomed);
    MutexUnlocker unlock(m_lock);
    doomed.clear();
}

void TimerList::workerMain(void* argument)
{
    TimerList& list = *static_cast<TimerList*>(argument);
    t_timerThread = true;
    MutexLock lock(list.m_lock);
    for (;;) {
        TWTimer::processList();
        list.releaseDoomed();
        // Tested before waiting too: a stop set while a call ran signalled nobody.
        if (list.m_stop)
            break;
        if (list.m_pending.empty()) {
            list.m_wake.wait();
        } else {
            const std::int64_t wait = list.m_pending.begin()->first - list.now();
            if (wait > 0)
                list.m_wake.waitFor(wait, 0);
        }
        if (list.m_stop)
            break;
    }
    list.m_worker = false;
    list.releaseDoomed();
    --list.m_liveWorkers;
    list.m_changed.broadcast();
}

void TimerList::atExit()
{
    TimerList& list = instance();
    MutexLock lock(list.m_lock);
    list.m_shutdown = true;
    list.m_stop = true;
    if (list.m_worker)
        list.m_wake.signal();
    // A call that exits the process cannot wait for itself.
    if (t_timerThread)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exitWaitMilliseconds);
    while (list.m_liveWorkers > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || !list.m_changed.waitFor(0, left.count()))
            break;
    }
}

TWTimer::TWTimer(std::unique_ptr<FuncHandle<void>> call, std::uint32_t delay, std::uint32_t interval)
    : m_interval(interval)
{
    TW_CHECK(call != nullptr);
    TimerList& list = TimerList::instance();
    std::int64_t start;
    {
        MutexLock lock(list.m_lock);
        start = list.now();
    }
    m_entry = makeCounted<TimerEntry>(std::move(call), ITime(start + static_cast<std::int64_t>(delay)), interval);
    list.add(m_entry);
}

TWTimer::TWTimer(FuncHandle<void>* call, std::uint32_t delay, std::uint32_t interval)
    : TWTimer(std::unique_ptr<FuncHandle<void>>(call), delay, interval)
{
}

TWTimer::~TWTimer()
{
    cancel();
    m_entry.reset();
}

void TWTimer::cancel()
{
    if (m_entry)
        TimerList::instance().cancel(m_entry.get());
}

ITime TWTimer::due() const
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return m_entry->due;
}

bool TWTimer::pending() const
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.isPending(m_entry.get());
}

bool TWTimer::cancelled() const
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return m_entry->cancelled;
}

void TWTimer::processList()
{
    TimerList::instance().processList();
}

TWTimer::Clock TWTimer::setClock(Clock clock)
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    std::swap(list.m_clock, clock);
    if (list.m_worker)
        list.m_wake.signal();
    return clock;
}

std::int64_t TWTimer::now()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.now();
}

void TWTimer::wakeWorker()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    if (list.m_worker)
        list.m_wake.signal();
}

std::size_t TWTimer::pendingCount()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.m_pending.size();
}

bool TWTimer::workerRunning()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.m_worker;
}

std::uint64_t TWTimer::workersStarted()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.m_workersStarted;
}

int TWTimer::waitingCancels()
{
    TimerList& list = TimerList::instance();
    MutexLock lock(list.m_lock);
    return list.m_waitingCancels;
}

bool TWTimer::onTimerThread()
{
    return t_timerThread;
}

} // namespace TW
