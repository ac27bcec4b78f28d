#pragma once
// Thread policies: where queued Work runs. "free" gives each work a new thread,
// "none" runs it on the caller's thread, "pool" keeps worker threads that take
// queued work by priority, and "fair" is a pool that rotates repeating works of
// equal priority.
//
// Lock order: ThreadManager registry lock, then a pool's own lock, then the policy
// lock. A pool lets go of its lock before it asks a running work to cancel.
//
// Policies are made by their create functions, which register them with the
// ThreadManager once they are whole (a later one of the same name replaces the entry).
#include "foundation/Condition.h"
#include "foundation/CountedBody.h"
#include "foundation/Mutex.h"
#include "foundation/TWString.h"
#include "foundation/Work.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <vector>

namespace TW {

class ThreadPolicy : public CountedBody {
public:
    ~ThreadPolicy() override = default;

    // Hands a work to the policy, which keeps a reference. Work queued on a policy
    // that has been stopped for shutdown never runs.
    virtual void queueWork(const CountedPointer<Work>& work) = 0;
    // The same with the caller's reference handed over: the queueing thread then
    // touches the work's count no more once another thread may run it.
    void queueWork(CountedPointer<Work>&& work) { queueOwned(std::move(work)); }
    // Sets the shutdown flag to the argument and asks every running work to cancel.
    virtual void stop(bool shutdown);
    virtual int runningCount();
    virtual int queuedCount();
    virtual bool shouldContinue(Work* work);
    // The runs of one work on the calling thread, then workFinished; nothing thrown
    // by the work leaves it.
    virtual void doWork(Work* work);
    virtual void workFinished(Work* work);
    virtual int highestRunningPriority();
    virtual void setPriority(Work* work, int priority);
    virtual void boost(Work* work);
    // A paused policy finishes the runs under way and starts no further run.
    virtual void pause();
    virtual void resume();
    virtual bool paused();
    virtual void waitWhilePaused();
    virtual TWString kind() const { return m_kind; }
    // Waits until nothing runs, at most the seconds; true when nothing runs.
    virtual bool waitUntilIdle(int seconds);

    const TWString& name() const { return m_name; }
    bool shuttingDown() const { return m_shutdown.load(std::memory_order_acquire); }

protected:
    ThreadPolicy(const TWString& name, const TWString& kind);
    // Registers with the ThreadManager; called by the create functions.
    void publish();

    // What queueWork does with a handed-over reference; by default as with a shared one.
    virtual void queueOwned(CountedPointer<Work> work) { queueWork(static_cast<const CountedPointer<Work>&>(work)); }
    // Adds the work to the running set unless the policy is shutting down.
    bool admit(Work* work);
    // Each takes the policy lock (recursive: callers may hold it already).
    void addRunning(Work* work);
    void removeRunning(Work* work);
    // One trip under the policy lock: the finished work leaves the running set and
    // the next one joins it; either may be null.
    void swapRunning(Work* finished, Work* next);
    // The same for a next work taken earlier, which joins only while the policy is not
    // shutting down and the work still has the priority it was taken at; false (and
    // nothing changed) otherwise.
    bool handOver(Work* finished, Work* next, int priority);
    // The runs of a series, nothing thrown leaving; false when the work never
    // started (shut down while paused): then it gets no done.
    bool runSeries(Work* work);
    // Logs what a step of a work threw; false when it threw.
    template <class Step>
    bool guardedStep(const char* stage, Step step);
    // Changes the priority and, when the work runs, its place in the running set.
    // Returns whether it runs.
    bool rekeyRunning(Work* work, int priority);
    // Under the policy lock: m_lowestRunning after a change of the running set.
    void noteLowestRunning();
    static void setWorkPriority(Work* work, int priority) { work->m_priority.store(priority); }
    // Logs what a work threw (null: not a known kind); stage is "start" or "done".
    void reportException(const char* stage, const TWString* what, int level);

    std::atomic<bool> m_shutdown{false};
    TWString m_name;
    TWString m_kind;
    Mutex m_lock;
    // By priority, ascending; equal priorities in the order they joined. The thread
    // that runs a work holds a reference to it until the work has left the set, so
    // the set needs none of its own; what takes a work out of the set to use it
    // outside the lock shares it first. A few entries at most (one per running work):
    // a vector keeps its room and is searched faster than a tree.
    struct RunningEntry {
        int priority;
        Work* work;
    };
    std::vector<RunningEntry> m_running;
    // At or below the priority of every running work (INT_MAX: none ran yet), written
    // under the policy lock: queueing reads it without the lock, and takes the lock
    // to look closer only when the new work outranks it. On a line of its own, away
    // from what the workers write for every work.
    alignas(64) std::atomic<int> m_lowestRunning{std::numeric_limits<int>::max()};

private:
    // Both with the policy lock held; erase returns whether the work was there.
    void insertRunning(Work* work);
    bool eraseRunning(Work* work);

protected:
    Condition m_condition{m_lock};
    // Written under the policy lock; read without it before every run.
    std::atomic<bool> m_paused{false};
};

// A new detached thread per work.
class FreeThreadPolicy : public ThreadPolicy {
public:
    static CountedPointer<FreeThreadPolicy> create(int priorityCode, const TWString& name);

    using ThreadPolicy::queueWork;
    void queueWork(const CountedPointer<Work>& work) override;
    // When shutting down, also waits for the running works (bounded).
    void stop(bool shutdown) override;
    int priorityCode() const { return m_priorityCode; }

protected:
    FreeThreadPolicy(int priorityCode, const TWString& name);

private:
    static void threadMain(void* argument);
    int m_priorityCode;
};

// The caller's thread.
class NoneThreadPolicy : public ThreadPolicy {
public:
    static CountedPointer<NoneThreadPolicy> create();
    using ThreadPolicy::queueWork;
    void queueWork(const CountedPointer<Work>& work) override;

protected:
    NoneThreadPolicy();
};

// Works of one priority in the order they are taken. The ring keeps its room when it
// empties, so a pool that fills and drains allocates nothing per work.
class WorkRing {
public:
    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    void pushBack(CountedPointer<Work> work);
    void pushFront(CountedPointer<Work> work);
    CountedPointer<Work> popFront();
    // Takes the work out wherever it is; null when it is not here.
    CountedPointer<Work> remove(Work* work);

private:
    void makeRoom();
    std::size_t slot(std::size_t index) const { return (m_head + index) & (m_slots.size() - 1); }

    // A power of two in size (or empty).
    std::vector<CountedPointer<Work>> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

class PoolThreadPolicy : public ThreadPolicy {
public:
    // Both start the minimum number of workers at once.
    static CountedPointer<PoolThreadPolicy> create(int minimum, int maximum, int priorityCode, const TWString& name);
    static CountedPointer<PoolThreadPolicy> create(int count, int priorityCode, const TWString& name);

    using ThreadPolicy::queueWork;
    void queueWork(const CountedPointer<Work>& work) override;
    void stop(bool shutdown) override;
    // Works in the queue and works a worker took with the one it runs and has not
    // started yet (they start in queue order, and go back to the queue when the pool
    // stops, a priority changes, higher priority work comes or a worker is idle).
    int queuedCount() override;
    bool shouldContinue(Work* work) override;
    void workFinished(Work* work) override;
    void setPriority(Work* work, int priority) override;

    // A running work of priority p gives way when queued work outranks it.
    virtual bool yieldsTo(int priority);
    // Queues a repeating work again after its series.
    virtual void requeue(Work* work);

    // Also restarts a stopped pool: clears the shutdown flag and starts workers up
    // to the minimum. Workers above a lowered maximum end at their next request.
    void setThreadCounts(int minimum, int maximum);
    void setThreadCount(int count) { setThreadCounts(count, count); }

    int minimumThreads();
    int maximumThreads();
    // Worker threads that exist now.
    int workerCount();
    // Workers asleep waiting for work now.
    int sleepingWorkers();
    int priorityCode() const { return m_priorityCode; }

protected:
    // Where a work joins the others of its priority: behind them (first come, first
    // served) or ahead of them (taken next).
    enum class Place { Behind, Ahead };

    PoolThreadPolicy(int minimum, int maximum, int priorityCode, const TWString& name, const TWString& kind);
    void queueOwned(CountedPointer<Work> work) override;
    // Under the pool lock: queues the work, then starts a worker or asks a lower
    // running work to give way.
    virtual void insertAt(Place place, CountedPointer<Work> work);
    // Under the pool lock: the highest queued priority (INT_MIN when none).
    int highestQueuedPriority() const;
    // Under the pool lock: the same over the queue and the works workers have taken
    // with the one they run and not started yet.
    int highestWaitingPriority() const;
    void startWorkers();

    // On a line of its own: queueing writes it for every work, and a worker reads the
    // policy's flags before every run.
    alignas(64) Mutex m_poolLock;
    int m_workers = 0;
    int m_minimum;
    int m_maximum;
    int m_priorityCode;
    Condition m_poolCondition{m_poolLock};
    // Works in the queue; under the pool lock.
    std::size_t m_queued = 0;

private:
    // Queued works of one priority.
    struct Band {
        int priority;
        WorkRing works;
    };
    struct Taken;

    static void workerMain(void* argument);
    // Under one pool lock: the worker's previous work (null at first) leaves the
    // running set, is queued again when it repeats and its series ended whole
    // (its done returned), and the next work is taken. What the worker had taken
    // and not started goes back to the queue first. The previous reference is let
    // go outside the lock before the worker waits, else by the caller.
    CountedPointer<Work> nextWork(CountedPointer<Work>& previous, bool whole, Taken& taken);
    // Without the pool lock: the next of the works the worker took, in the running
    // set in place of the finished one; null (and the finished one still running)
    // when there is none, or when it must not start now.
    CountedPointer<Work> startTaken(Taken& taken, Work* finished);
    // Without the pool lock, for a finished work that is not queued again: when nothing
    // waits to be handed over to, it leaves the running set and is let go now, and the
    // worker takes the pool lock only to look for work (once, not three times).
    void dropWhenIdle(CountedPointer<Work>& finished, const Taken& taken);
    // Under the pool lock: the taken works not started go back to the front of the
    // queue, in their order.
    void giveBack(Taken& taken);
    // Under the pool lock: every worker's taken works go back.
    void takeBackAll();
    // Under the pool lock, held once: lets it go while the worker looks for new
    // work for a short while; true when work came.
    bool spinForWork();
    // Under the pool lock: wakes a sleeping worker for queued work unless one is on
    // its way already (a woken worker that takes work wakes the next while more waits).
    void wakeForQueued();
    // Under the pool lock.
    bool startWorker();
    WorkRing& bandOf(int priority);
    // The highest queued work; when the taken set is given, also up to a few more of
    // the same priority behind it, when no other worker could start them sooner.
    CountedPointer<Work> takeHighest(Taken* more = nullptr);
    CountedPointer<Work> takeQueued(Work* work);
    void dropEmptyBand(std::size_t index);
    // Under the pool lock, after works left the queue.
    void noteTopQueued();

    // Ascending priority; workers take from the highest band.
    std::vector<Band> m_bands;
    // The same, written under the pool lock and read by a spinning worker without it.
    std::atomic<std::size_t> m_queuedSeen{0};
    // The highest queued priority (INT_MIN: none), written under the pool lock when it
    // changes: a worker reads it before it starts a work it took earlier. On a line
    // away from the count that queueing writes for every work.
    alignas(64) std::atomic<int> m_topQueued{std::numeric_limits<int>::min()};
    // Every worker's taken works; under the pool lock.
    std::vector<Taken*> m_taken;
    // Workers looking for work outside the lock (at most one), workers asleep on the
    // pool condition, and of those the ones woken for queued work that have not yet
    // come back; all under the pool lock. While one is on its way, queueing wakes no
    // other: the queueing thread pays for one wake-up a burst, not one a worker.
    int m_spinning = 0;
    int m_sleeping = 0;
    int m_waking = 0;
};

class FairThreadPolicy : public PoolThreadPolicy {
public:
    static CountedPointer<FairThreadPolicy> create(int minimum, int maximum, int priorityCode, const TWString& name);
    static CountedPointer<FairThreadPolicy> create(int count, int priorityCode, const TWString& name);

    bool yieldsTo(int priority) override;
    void requeue(Work* work) override;

protected:
    FairThreadPolicy(int minimum, int maximum, int priorityCode, const TWString& name);
};

} // namespace TW
