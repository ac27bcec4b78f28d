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
#include <limits>
#include <list>
#include <map>
#include <vector>

namespace TW {

class ThreadPolicy : public CountedBody {
public:
    ~ThreadPolicy() override = default;

    // Hands a work to the policy, which keeps a reference. Work queued on a policy
    // that has been stopped for shutdown never runs.
    virtual void queueWork(const CountedPointer<Work>& work) = 0;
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

    // Adds the work to the running set unless the policy is shutting down.
    bool admit(Work* work);
    // Under the policy lock.
    void addRunning(Work* work);
    void removeRunning(Work* work);
    // Changes the priority and, when the work runs, its place in the running set.
    // Returns whether it runs.
    bool rekeyRunning(Work* work, int priority);
    static void setWorkPriority(Work* work, int priority) { work->m_priority.store(priority); }
    // Logs what a work threw (null: not a known kind); stage is "start" or "done".
    void reportException(const char* stage, const TWString* what, int level);

    std::atomic<bool> m_shutdown{false};
    TWString m_name;
    TWString m_kind;
    Mutex m_lock;
    using RunningSet = std::multimap<int, CountedPointer<Work>>;
    // Keyed by priority, ascending.
    RunningSet m_running;
    // Nodes of works that finished, kept for the next ones (no allocation per work).
    std::vector<RunningSet::node_type> m_spareRunning;
    // The priority of the first running work (INT_MAX when none), written under the
    // policy lock: queueing reads it without the lock.
    std::atomic<int> m_lowestRunning{std::numeric_limits<int>::max()};
    Condition m_condition{m_lock};
    // Written under the policy lock; read without it before every run.
    std::atomic<bool> m_paused{false};
};

// A new detached thread per work.
class FreeThreadPolicy : public ThreadPolicy {
public:
    static CountedPointer<FreeThreadPolicy> create(int priorityCode, const TWString& name);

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
    void queueWork(const CountedPointer<Work>& work) override;

protected:
    NoneThreadPolicy();
};

class PoolThreadPolicy : public ThreadPolicy {
public:
    // Both start the minimum number of workers at once.
    static CountedPointer<PoolThreadPolicy> create(int minimum, int maximum, int priorityCode, const TWString& name);
    static CountedPointer<PoolThreadPolicy> create(int count, int priorityCode, const TWString& name);

    void queueWork(const CountedPointer<Work>& work) override;
    void stop(bool shutdown) override;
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
    int priorityCode() const { return m_priorityCode; }

protected:
    struct Queued {
        int priority;
        CountedPointer<Work> work;
    };
    using Queue = std::list<Queued>;

    PoolThreadPolicy(int minimum, int maximum, int priorityCode, const TWString& name, const TWString& kind);
    // Under the pool lock: inserts before the position, then starts a worker or asks a
    // lower running work to give way.
    virtual void insertAt(Queue::iterator position, const CountedPointer<Work>& work);
    // The first queued work of at least the priority (equal priorities stay first
    // come, first served).
    Queue::iterator queuePosition(int priority);
    // Under the pool lock: a queue entry inserted before the position, made from a
    // spare node when there is one; and the last entry taken out, its node kept.
    Queue::iterator emplaceQueued(Queue::iterator position, int priority, const CountedPointer<Work>& work);
    CountedPointer<Work> takeLast();
    void startWorkers();

    Mutex m_poolLock;
    // Ascending priority; workers take from the back.
    Queue m_queue;
    // Nodes of taken entries, spliced back into the queue for new ones.
    Queue m_spareQueued;
    int m_workers = 0;
    int m_minimum;
    int m_maximum;
    int m_priorityCode;
    Condition m_poolCondition{m_poolLock};

private:
    static void workerMain(void* argument);
    CountedPointer<Work> nextWork();
    // Under the pool lock.
    bool startWorker();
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
