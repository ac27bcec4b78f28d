#include "foundation/ThreadPolicy.h"

#include "foundation/AppLog.h"
#include "foundation/CatchAll.h"
#include "foundation/Thread.h"
#include "foundation/ThreadManager.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace TW {

namespace {

// Runs a step of a work; what it throws is reported with the level to log it at.
template <class Step, class Report>
void guarded(Step step, Report report)
{
    catchAll(step,
             [&](const IException& e) {
                 const TWString text = e.toString();
                 report(&text, 7);
             },
             [&](const char* what) {
                 if (!what)
                     return report(nullptr, 3);
                 const TWString text = TWString("std::exception: ") + what;
                 report(&text, 3);
             });
}

// Starts a detached thread; a failure is logged and answered with false.
bool startDetached(Thread::Function body, void* argument, int priorityCode, const TWString& policy,
                   const char* className)
{
    TWString failure;
    if (catchAll([&] { Thread::create(body, argument, priorityCode); },
                 [&](const IException& e) { failure = e.toString(); },
                 [&](const char* what) { failure = what ? what : "unknown exception"; }))
        return true;
    TW_LOG(3, "Thread", className, "startThread", policy << ": Unable to start a thread: " << failure);
    return false;
}

} // namespace

// ---- ThreadPolicy

ThreadPolicy::ThreadPolicy(const TWString& name, const TWString& kind) : m_name(name), m_kind(kind) {}

void ThreadPolicy::publish()
{
    ThreadManager::registerPolicy(this);
}

void ThreadPolicy::insertRunning(Work* work)
{
    const int priority = work->priority();
    // Behind the others of its priority.
    auto at = std::find_if(m_running.begin(), m_running.end(),
                           [priority](const RunningEntry& entry) { return entry.priority > priority; });
    m_running.insert(at, RunningEntry{priority, work});
}

bool ThreadPolicy::eraseRunning(Work* work)
{
    auto at = std::find_if(m_running.begin(), m_running.end(),
                           [work](const RunningEntry& entry) { return entry.work == work; });
    if (at == m_running.end())
        return false;
    m_running.erase(at);
    return true;
}

void ThreadPolicy::addRunning(Work* work)
{
    MutexLock lock(m_lock);
    insertRunning(work);
    noteLowestRunning();
}

void ThreadPolicy::noteLowestRunning()
{
    // Written only when it changes: queueing threads read it on every work.
    if (!m_running.empty() && m_lowestRunning.load(std::memory_order_relaxed) != m_running.front().priority)
        m_lowestRunning.store(m_running.front().priority);
}

bool ThreadPolicy::admit(Work* work)
{
    MutexLock lock(m_lock);
    if (shuttingDown())
        return false;
    addRunning(work);
    return true;
}

void ThreadPolicy::removeRunning(Work* work)
{
    swapRunning(work, nullptr);
}

void ThreadPolicy::swapRunning(Work* finished, Work* next)
{
    MutexLock lock(m_lock);
    if (finished)
        eraseRunning(finished);
    if (next)
        insertRunning(next);
    noteLowestRunning();
    // Waiters for an idle policy look again.
    if (finished)
        m_condition.broadcast();
}

bool ThreadPolicy::handOver(Work* finished, Work* next, int priority)
{
    MutexLock lock(m_lock);
    if (shuttingDown() || next->priority() != priority)
        return false;
    eraseRunning(finished);
    insertRunning(next);
    noteLowestRunning();
    // The set stays as large: no waiter for an idle policy needs to look.
    return true;
}

bool ThreadPolicy::rekeyRunning(Work* work, int priority)
{
    MutexLock lock(m_lock);
    setWorkPriority(work, priority);
    if (!eraseRunning(work))
        return false;
    insertRunning(work);
    noteLowestRunning();
    return true;
}

void ThreadPolicy::reportException(const char* stage, const TWString* what, int level)
{
    if (what)
        TW_LOG(level, "Thread", "ThreadPolicy", "doWork", m_name << " (" << stage << "): Caught " << *what);
    else
        TW_LOG(level, "Thread", "ThreadPolicy", "doWork", m_name << " (" << stage << "): Caught Unknown Exception");
}

void ThreadPolicy::stop(bool shutdown)
{
    m_shutdown.store(shutdown, std::memory_order_release);
    std::vector<CountedPointer<Work>> running;
    {
        MutexLock lock(m_lock);
        for (const auto& entry : m_running)
            running.push_back(CountedPointer<Work>::share(entry.work));
        // Paused workers wake up to see the shutdown.
        m_condition.broadcast();
    }
    for (const auto& work : running)
        work->requestCancel();
}

int ThreadPolicy::runningCount()
{
    MutexLock lock(m_lock);
    return static_cast<int>(m_running.size());
}

int ThreadPolicy::queuedCount()
{
    return 0;
}

bool ThreadPolicy::shouldContinue(Work* work)
{
    if (shuttingDown())
        return false;
    return work->shouldRun();
}

template <class Step>
bool ThreadPolicy::guardedStep(const char* stage, Step step)
{
    bool threw = true;
    guarded(
        [&] {
            step();
            threw = false;
        },
        [this, stage](const TWString* what, int level) { reportException(stage, what, level); });
    return !threw;
}

bool ThreadPolicy::runSeries(Work* work)
{
    for (bool ran = false;; ran = true) {
        if (paused()) {
            waitWhilePaused();
            if (shuttingDown())
                return ran;
        }
        guardedStep("start", [work] { work->run(); });
        bool again = false;
        guardedStep("start", [&] { again = shouldContinue(work); });
        if (!again)
            return true;
    }
}

void ThreadPolicy::doWork(Work* work)
{
    if (runSeries(work))
        guardedStep("done", [this, work] { workFinished(work); });
    else
        // Never started: let go as queued work is, without done.
        removeRunning(work);
}

void ThreadPolicy::workFinished(Work* work)
{
    // The work leaves the running set even when done throws.
    struct Remove {
        ThreadPolicy* policy;
        Work* work;
        ~Remove() { policy->removeRunning(work); }
    } remove{this, work};
    work->done();
}

int ThreadPolicy::highestRunningPriority()
{
    MutexLock lock(m_lock);
    return m_running.empty() ? 0 : m_running.back().priority;
}

void ThreadPolicy::setPriority(Work* work, int priority)
{
    if (work)
        rekeyRunning(work, priority);
}

void ThreadPolicy::boost(Work* work)
{
    if (work)
        setPriority(work, std::max(work->priority(), highestRunningPriority() + 1));
}

void ThreadPolicy::pause()
{
    MutexLock lock(m_lock);
    m_paused.store(true, std::memory_order_release);
}

void ThreadPolicy::resume()
{
    MutexLock lock(m_lock);
    m_paused.store(false, std::memory_order_release);
    m_condition.broadcast();
}

bool ThreadPolicy::paused()
{
    return m_paused.load(std::memory_order_acquire);
}

void ThreadPolicy::waitWhilePaused()
{
    MutexLock lock(m_lock);
    while (m_paused.load(std::memory_order_acquire) && !shuttingDown())
        m_condition.wait();
}

bool ThreadPolicy::waitUntilIdle(int seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
    MutexLock lock(m_lock);
    while (!m_running.empty()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        m_condition.waitFor(0, left);
    }
    return true;
}

// ---- FreeThreadPolicy

namespace {

struct FreeStart {
    SmartPointer<ThreadPolicy> policy;
    CountedPointer<Work> work;
};

} // namespace

FreeThreadPolicy::FreeThreadPolicy(int priorityCode, const TWString& name)
    : ThreadPolicy(name, "free"), m_priorityCode(priorityCode)
{
}

CountedPointer<FreeThreadPolicy> FreeThreadPolicy::create(int priorityCode, const TWString& name)
{
    auto policy = CountedPointer<FreeThreadPolicy>::adopt(new FreeThreadPolicy(priorityCode, name));
    policy->publish();
    return policy;
}

void FreeThreadPolicy::threadMain(void* argument)
{
    std::unique_ptr<FreeStart> start(static_cast<FreeStart*>(argument));
    start->policy->doWork(start->work.get());
}

void FreeThreadPolicy::queueWork(const CountedPointer<Work>& work)
{
    if (!work || !admit(work.get()))
        return;
    auto start = std::make_unique<FreeStart>(FreeStart{SmartPointer<ThreadPolicy>(this), work});
    if (startDetached(&FreeThreadPolicy::threadMain, start.get(), m_priorityCode, m_name, "FreeThreadPolicy"))
        start.release();
    else
        removeRunning(work.get());
}

void FreeThreadPolicy::stop(bool shutdown)
{
    ThreadPolicy::stop(shutdown);
    if (shutdown)
        waitUntilIdle(ThreadManager::stopWaitSeconds());
}

// ---- NoneThreadPolicy

NoneThreadPolicy::NoneThreadPolicy() : ThreadPolicy("none", "none") {}

CountedPointer<NoneThreadPolicy> NoneThreadPolicy::create()
{
    auto policy = CountedPointer<NoneThreadPolicy>::adopt(new NoneThreadPolicy());
    policy->publish();
    return policy;
}

void NoneThreadPolicy::queueWork(const CountedPointer<Work>& work)
{
    if (work && admit(work.get()))
        doWork(work.get());
}

// ---- WorkRing

void WorkRing::makeRoom()
{
    if (m_count < m_slots.size())
        return;
    std::vector<CountedPointer<Work>> slots(std::max<std::size_t>(16, m_slots.size() * 2));
    for (std::size_t i = 0; i < m_count; ++i)
        slots[i] = std::move(m_slots[slot(i)]);
    m_slots.swap(slots);
    m_head = 0;
}

void WorkRing::pushBack(CountedPointer<Work> work)
{
    makeRoom();
    m_slots[slot(m_count)] = std::move(work);
    ++m_count;
}

void WorkRing::pushFront(CountedPointer<Work> work)
{
    makeRoom();
    m_head = slot(m_slots.size() - 1);
    m_slots[m_head] = std::move(work);
    ++m_count;
}

CountedPointer<Work> WorkRing::popFront()
{
    CountedPointer<Work> taken = std::move(m_slots[m_head]);
    m_head = slot(1);
    --m_count;
    return taken;
}

CountedPointer<Work> WorkRing::remove(Work* work)
{
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_slots[slot(i)].get() != work)
            continue;
        CountedPointer<Work> taken = std::move(m_slots[slot(i)]);
        // The later ones close the gap, keeping their order.
        for (std::size_t j = i; j + 1 < m_count; ++j)
            m_slots[slot(j)] = std::move(m_slots[slot(j + 1)]);
        --m_count;
        return taken;
    }
    return {};
}

// ---- PoolThreadPolicy

namespace {

// Bands of priorities no longer queued are kept for reuse up to this many.
constexpr std::size_t kKeptBands = 8;
// How long an idle worker looks for new work before it sleeps: long enough to
// bridge the gaps of a producer that queues work after work, short against a
// thread's wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(50);

} // namespace

PoolThreadPolicy::PoolThreadPolicy(int minimum, int maximum, int priorityCode, const TWString& name,
                                   const TWString& kind)
    : ThreadPolicy(name, kind), m_minimum(std::max(minimum, 0)), m_maximum(std::max(maximum, 0)),
      m_priorityCode(priorityCode)
{
}

CountedPointer<PoolThreadPolicy> PoolThreadPolicy::create(int minimum, int maximum, int priorityCode,
                                                          const TWString& name)
{
    auto policy =
        CountedPointer<PoolThreadPolicy>::adopt(new PoolThreadPolicy(minimum, maximum, priorityCode, name, "pool"));
    policy->startWorkers();
    policy->publish();
    return policy;
}

CountedPointer<PoolThreadPolicy> PoolThreadPolicy::create(int count, int priorityCode, const TWString& name)
{
    return create(count, count, priorityCode, name);
}

void PoolThreadPolicy::startWorkers()
{
    MutexLock lock(m_poolLock);
    while (m_workers < m_minimum && startWorker()) {
    }
}

bool PoolThreadPolicy::startWorker()
{
    // The stored priority code is not given to the workers: they all run at normal.
    auto policy = std::make_unique<SmartPointer<PoolThreadPolicy>>(this);
    if (!startDetached(&PoolThreadPolicy::workerMain, policy.get(), Thread::PriorityNormal, m_name, "PoolThreadPolicy"))
        return false;
    policy.release();
    // The new worker asks for work under the pool lock, so it sees this count.
    ++m_workers;
    return true;
}

// Works a worker took from the queue together with the one it runs, all of one
// priority, to start one after the other without the pool lock. The worker claims the
// next by moving next on; the pool takes back what is left, under its lock, by moving
// next to the end. Slots and count change only under the pool lock, while none is left.
struct PoolThreadPolicy::Taken {
    static constexpr int kMost = 7;

    int waiting() const { return count - next.load(std::memory_order_acquire); }

    PoolThreadPolicy* pool = nullptr;
    CountedPointer<Work> works[kMost];
    int count = 0;
    int priority = 0;
    std::atomic<int> next{0};
    // In the pool's list of taken sets.
    bool listed = false;
};

namespace {
// The taken works of the pool worker on this thread, if it is one.
thread_local void* t_workerTaken = nullptr;
} // namespace

void PoolThreadPolicy::workerMain(void* argument)
{
    SmartPointer<PoolThreadPolicy> policy;
    {
        std::unique_ptr<SmartPointer<PoolThreadPolicy>> start(static_cast<SmartPointer<PoolThreadPolicy>*>(argument));
        policy = std::move(*start);
    }
    Taken mine;
    mine.pool = policy.get();
    t_workerTaken = &mine;
    // As doWork and workFinished do, with the hand-over from one work to the next
    // under one pool lock, or under none when the next was taken earlier.
    CountedPointer<Work> work;
    for (bool whole = false;;) {
        CountedPointer<Work> next;
        if (work && !(whole && work->repeat())) {
            next = policy->startTaken(mine, work.get());
            if (!next)
                policy->dropWhenIdle(work, mine);
        }
        if (!next)
            next = policy->nextWork(work, whole, mine);
        // The finished work (when still held) is let go outside the lock.
        work = std::move(next);
        if (!work)
            break;
        whole = policy->runSeries(work.get());
        whole = whole && policy->guardedStep("done", [&work] { work->done(); });
    }
    t_workerTaken = nullptr;
}

CountedPointer<Work> PoolThreadPolicy::startTaken(Taken& mine, Work* finished)
{
    int at = mine.next.load(std::memory_order_relaxed);
    if (at >= mine.count || shuttingDown())
        return {};
    // Work of a higher priority queued since: it goes first, taken under the lock.
    if (m_topQueued.load(std::memory_order_relaxed) > mine.priority)
        return {};
    if (!mine.next.compare_exchange_strong(at, at + 1, std::memory_order_acq_rel))
        return {};
    CountedPointer<Work> next = std::move(mine.works[at]);
    if (handOver(finished, next.get(), mine.priority))
        return next;
    // Shut down or given another priority since it was taken: queued again, where
    // it was or, with its new priority, behind the others of it.
    MutexLock lock(m_poolLock);
    giveBack(mine);
    const Place place = next->priority() == mine.priority ? Place::Ahead : Place::Behind;
    insertAt(place, std::move(next));
    return {};
}

void PoolThreadPolicy::dropWhenIdle(CountedPointer<Work>& finished, const Taken& taken)
{
    // A hint only: work queued meanwhile is found under the lock all the same.
    if (m_queuedSeen.load(std::memory_order_relaxed) != 0 || taken.waiting() > 0)
        return;
    removeRunning(finished.get());
    // Its owner may queue more from its destructor: no lock is held here.
    finished.reset();
}

void PoolThreadPolicy::giveBack(Taken& taken)
{
    // Read first: mostly nothing waits, and then the owner's line is not written.
    if (taken.waiting() <= 0)
        return;
    const int from = taken.next.exchange(taken.count, std::memory_order_acq_rel);
    if (from >= taken.count)
        return;
    for (int i = taken.count; i-- > from;) {
        const int priority = taken.works[i]->priority();
        bandOf(priority).pushFront(std::move(taken.works[i]));
        if (priority > m_topQueued.load(std::memory_order_relaxed))
            m_topQueued.store(priority, std::memory_order_relaxed);
    }
    const std::size_t back = static_cast<std::size_t>(taken.count - from);
    m_queued += back;
    m_queuedSeen.store(m_queued, std::memory_order_relaxed);
    wakeForQueued();
}

void PoolThreadPolicy::wakeForQueued()
{
    // Every woken worker comes back granted (waits here have no time limit), so while
    // one is counted on its way it will take the queue's front and wake the next when
    // more waits: nothing queued is left with every worker asleep.
    if (m_waking > 0 || m_sleeping <= 0 || m_queued <= static_cast<std::size_t>(m_spinning))
        return;
    m_poolCondition.signal();
    ++m_waking;
}

void PoolThreadPolicy::takeBackAll()
{
    for (Taken* taken : m_taken)
        giveBack(*taken);
}

bool PoolThreadPolicy::spinForWork()
{
    ++m_spinning;
    bool found = false;
    {
        MutexUnlocker unlock(m_poolLock);
        const auto end = std::chrono::steady_clock::now() + kSpinTime;
        for (int round = 0; !found && !shuttingDown(); ++round) {
            for (int i = 0; i < 64 && !found; ++i) {
                cpuRelax();
                found = m_queuedSeen.load(std::memory_order_relaxed) != 0;
            }
            if (!found && std::chrono::steady_clock::now() >= end)
                break;
            // Where the workers outnumber the processors, the producer may need this one.
            if (!found)
                std::this_thread::yield();
        }
    }
    --m_spinning;
    return found;
}

CountedPointer<Work> PoolThreadPolicy::nextWork(CountedPointer<Work>& previous, bool whole, Taken& mine)
{
    MutexLock lock(m_poolLock);
    if (!mine.listed) {
        m_taken.push_back(&mine);
        mine.listed = true;
    }
    // Ahead of a repeating previous work queued again ahead of its priority.
    giveBack(mine);
    // The finished work, until it has left the running set.
    Work* finished = previous.get();
    if (finished && whole && finished->repeat() && !shuttingDown()) {
        // Out of the running set before it is queued: another worker may take it
        // while queueing lets go of the lock.
        removeRunning(finished);
        requeue(finished);
        finished = nullptr;
    }
    CountedPointer<Work> taken;
    bool spun = false;
    while (!shuttingDown() && m_workers <= m_maximum) {
        // Works other workers took and have not started are ahead of the queue: they go
        // back to its front, so works start in queue order whoever takes them.
        takeBackAll();
        if (m_queued > 0) {
            taken = takeHighest(&mine);
            // More waits: the next sleeper wakes, from here rather than from the queueing thread.
            wakeForQueued();
            swapRunning(finished, taken.get());
            finished = nullptr;
            break;
        }
        if (finished) {
            removeRunning(finished);
            finished = nullptr;
        }
        if (previous) {
            // Nothing to take: what the finished work holds goes before this worker
            // waits, outside the lock (its owner may queue more from its destructor).
            MutexUnlocker unlock(m_poolLock);
            previous.reset();
            continue;
        }
        if (m_workers > m_minimum)
            break;
        // One idle worker at a time looks for work before sleeping: a producer that
        // keeps queueing then hands over without waking anyone.
        if (!spun && m_spinning == 0 && m_poolLock.depth() == 1) {
            spun = true;
            spinForWork();
            continue;
        }
        ++m_sleeping;
        m_poolCondition.wait();
        --m_sleeping;
        // Back: whichever wake-up brought this worker, it stands for the one counted on
        // its way (it looks at the queue next, as that one would).
        if (m_waking > 0)
            --m_waking;
        spun = false;
    }
    if (finished)
        removeRunning(finished);
    // Counted out under the same lock as the test, so a work queued now either
    // finds this worker or starts another.
    if (!taken) {
        --m_workers;
        m_taken.erase(std::find(m_taken.begin(), m_taken.end(), &mine));
        mine.listed = false;
        // A work this worker left (its count was over the maximum) goes to a sleeper.
        if (m_queued > 0 && m_sleeping > 0 && !shuttingDown())
            m_poolCondition.signal();
    }
    return taken;
}

WorkRing& PoolThreadPolicy::bandOf(int priority)
{
    auto band = std::find_if(m_bands.begin(), m_bands.end(), [priority](const Band& b) { return b.priority >= priority; });
    if (band == m_bands.end() || band->priority != priority)
        band = m_bands.insert(band, Band{priority, WorkRing()});
    return band->works;
}

void PoolThreadPolicy::dropEmptyBand(std::size_t index)
{
    if (m_bands[index].works.empty() && m_bands.size() > kKeptBands)
        m_bands.erase(m_bands.begin() + static_cast<std::ptrdiff_t>(index));
}

int PoolThreadPolicy::highestQueuedPriority() const
{
    for (auto band = m_bands.rbegin(); band != m_bands.rend(); ++band)
        if (!band->works.empty())
            return band->priority;
    return std::numeric_limits<int>::min();
}

int PoolThreadPolicy::highestWaitingPriority() const
{
    int highest = highestQueuedPriority();
    for (const Taken* taken : m_taken)
        if (taken->waiting() > 0)
            highest = std::max(highest, taken->priority);
    return highest;
}

void PoolThreadPolicy::noteTopQueued()
{
    const int top = highestQueuedPriority();
    if (m_topQueued.load(std::memory_order_relaxed) != top)
        m_topQueued.store(top, std::memory_order_relaxed);
}

CountedPointer<Work> PoolThreadPolicy::takeHighest(Taken* more)
{
    for (std::size_t i = m_bands.size(); i-- > 0;) {
        WorkRing& band = m_bands[i].works;
        if (band.empty())
            continue;
        CountedPointer<Work> taken = band.popFront();
        --m_queued;
        // A few more of the same priority when every worker is busy and the pool is
        // full, at most a fair share of what waits: no other worker could start them
        // sooner, and an idle one takes them back.
        if (more && m_spinning == 0 && m_sleeping == 0 && m_workers >= m_maximum && m_workers > 0) {
            const std::size_t share = std::min({static_cast<std::size_t>(Taken::kMost), band.size(),
                                                m_queued / static_cast<std::size_t>(m_workers)});
            for (std::size_t k = 0; k < share; ++k)
                more->works[k] = band.popFront();
            m_queued -= share;
            more->count = static_cast<int>(share);
            more->priority = m_bands[i].priority;
            more->next.store(0, std::memory_order_release);
        }
        m_queuedSeen.store(m_queued, std::memory_order_relaxed);
        if (band.empty()) {
            dropEmptyBand(i);
            noteTopQueued();
        }
        return taken;
    }
    return {};
}

CountedPointer<Work> PoolThreadPolicy::takeQueued(Work* work)
{
    for (std::size_t i = 0; i < m_bands.size(); ++i) {
        CountedPointer<Work> taken = m_bands[i].works.remove(work);
        if (!taken)
            continue;
        m_queuedSeen.store(--m_queued, std::memory_order_relaxed);
        dropEmptyBand(i);
        noteTopQueued();
        return taken;
    }
    return {};
}

void PoolThreadPolicy::queueWork(const CountedPointer<Work>& work)
{
    // The queue's reference is taken before the lock: less to do under it.
    queueOwned(work);
}

void PoolThreadPolicy::queueOwned(CountedPointer<Work> work)
{
    if (!work)
        return;
    MutexLock lock(m_poolLock);
    insertAt(Place::Behind, std::move(work));
}

void PoolThreadPolicy::insertAt(Place place, CountedPointer<Work> work)
{
    MutexLock lock(m_poolLock);
    const int priority = work->priority();
    WorkRing& band = bandOf(priority);
    if (place == Place::Behind)
        band.pushBack(std::move(work));
    else
        band.pushFront(std::move(work));
    m_queuedSeen.store(++m_queued, std::memory_order_relaxed);
    if (priority > m_topQueued.load(std::memory_order_relaxed))
        m_topQueued.store(priority, std::memory_order_relaxed);
    if (shuttingDown())
        return;
    if (static_cast<int>(m_queued) < m_workers || m_workers >= m_maximum) {
        CountedPointer<Work> lowest;
        // Most works outrank nothing that runs: then the policy lock is not needed.
        if (m_lowestRunning.load() < priority) {
            MutexLock policyLock(m_lock);
            if (!m_running.empty() && m_running.front().priority < priority)
                lowest = CountedPointer<Work>::share(m_running.front().work);
        }
        if (lowest) {
            MutexUnlocker unlock(m_poolLock);
            lowest->requestCancel();
            lowest.reset();
        }
    } else {
        startWorker();
    }
    // A worker looking for work takes one of them; a sleeper is woken for the rest.
    wakeForQueued();
}

int PoolThreadPolicy::queuedCount()
{
    MutexLock lock(m_poolLock);
    // Works taken by a worker and not started count as queued.
    std::size_t queued = m_queued;
    for (const Taken* taken : m_taken)
        queued += static_cast<std::size_t>(std::max(taken->waiting(), 0));
    return static_cast<int>(queued);
}

bool PoolThreadPolicy::shouldContinue(Work* work)
{
    if (!ThreadPolicy::shouldContinue(work))
        return false;
    // Another run: what this worker took with the work waits behind it no longer.
    auto* mine = static_cast<Taken*>(t_workerTaken);
    if (mine && mine->pool == this && mine->waiting() > 0) {
        MutexLock lock(m_poolLock);
        giveBack(*mine);
    }
    return !yieldsTo(work->priority());
}

bool PoolThreadPolicy::yieldsTo(int priority)
{
    MutexLock lock(m_poolLock);
    return highestWaitingPriority() > priority;
}

void PoolThreadPolicy::workFinished(Work* work)
{
    ThreadPolicy::workFinished(work);
    if (work->repeat() && !shuttingDown())
        requeue(work);
}

void PoolThreadPolicy::requeue(Work* work)
{
    // Ahead of the others of its priority: taken before them.
    CountedPointer<Work> queued = CountedPointer<Work>::share(work);
    MutexLock lock(m_poolLock);
    insertAt(Place::Ahead, std::move(queued));
}

void PoolThreadPolicy::setPriority(Work* work, int priority)
{
    if (!work)
        return;
    MutexLock lock(m_poolLock);
    // A work some worker took and has not started is queued again to be found.
    takeBackAll();
    if (CountedPointer<Work> keep = takeQueued(work)) {
        setWorkPriority(work, priority);
        insertAt(Place::Behind, std::move(keep));
        return;
    }
    if (rekeyRunning(work, priority) && m_queued > 0 && highestQueuedPriority() > priority) {
        CountedPointer<Work> keep = CountedPointer<Work>::share(work);
        MutexUnlocker unlock(m_poolLock);
        keep->requestCancel();
        keep.reset();
    }
    m_poolCondition.signal();
}

void PoolThreadPolicy::stop(bool shutdown)
{
    ThreadPolicy::stop(shutdown);
    m_poolCondition.broadcast();
    if (shutdown)
        waitUntilIdle(ThreadManager::stopWaitSeconds());
    m_poolCondition.broadcast();
}

void PoolThreadPolicy::setThreadCounts(int minimum, int maximum)
{
    MutexLock lock(m_poolLock);
    m_minimum = std::max(minimum, 0);
    m_maximum = std::max(maximum, 0);
    m_shutdown.store(false, std::memory_order_release);
    while (m_workers < m_minimum && startWorker()) {
    }
    if (m_maximum < m_workers) {
        MutexUnlocker unlock(m_poolLock);
        stop(false);
    }
    m_poolCondition.broadcast();
}

int PoolThreadPolicy::minimumThreads()
{
    MutexLock lock(m_poolLock);
    return m_minimum;
}

int PoolThreadPolicy::maximumThreads()
{
    MutexLock lock(m_poolLock);
    return m_maximum;
}

int PoolThreadPolicy::workerCount()
{
    MutexLock lock(m_poolLock);
    return m_workers;
}

int PoolThreadPolicy::sleepingWorkers()
{
    MutexLock lock(m_poolLock);
    return m_sleeping;
}

// ---- FairThreadPolicy

FairThreadPolicy::FairThreadPolicy(int minimum, int maximum, int priorityCode, const TWString& name)
    : PoolThreadPolicy(minimum, maximum, priorityCode, name, "fair")
{
}

CountedPointer<FairThreadPolicy> FairThreadPolicy::create(int minimum, int maximum, int priorityCode,
                                                          const TWString& name)
{
    auto policy = CountedPointer<FairThreadPolicy>::adopt(new FairThreadPolicy(minimum, maximum, priorityCode, name));
    policy->startWorkers();
    policy->publish();
    return policy;
}

CountedPointer<FairThreadPolicy> FairThreadPolicy::create(int count, int priorityCode, const TWString& name)
{
    return create(count, count, priorityCode, name);
}

bool FairThreadPolicy::yieldsTo(int priority)
{
    MutexLock lock(m_poolLock);
    return highestWaitingPriority() >= priority;
}

void FairThreadPolicy::requeue(Work* work)
{
    // Behind the others of its priority, as a new work.
    CountedPointer<Work> queued = CountedPointer<Work>::share(work);
    MutexLock lock(m_poolLock);
    insertAt(Place::Behind, std::move(queued));
}

} // namespace TW
