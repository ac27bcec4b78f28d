// Queueing small work items on a pool thread policy, beside a plain queue guarded by a
// mutex and a condition variable with std::thread workers doing the same work: each
// item a heap object run through a virtual call, one counter step, the threads made
// before the timing starts, and the main thread asleep until a batch is through.
// "pool/plain": the pool's speed as a share of the plain queue's, same worker count;
// "pool/plain paired": the median of the same ratio over the row's iterations, each
// timing 8 batches on the pool and then, once the pool's workers sleep (they look for
// work a moment first), 8 on a plain queue of its own, so that both meet the same load
// and start with their workers asleep. "goal_min" beside them: the least the ratio is
// to be (0.8 with one worker, 1.0 with four).
// "cores": the processors the benchmark may run on (its affinity). Four workers are
// judged on four cores or more: on fewer, workers wait for a processor and the
// figures tell the scheduler more than the queue, so the ratio is then named
// "... (under 4 cores, not judged)".
#include "foundation/IBackgroundWork.h"
#include "foundation/ThreadManager.h"
#include "foundation/ThreadPolicy.h"

#include "BenchRatios.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

constexpr int kBatch = 1000;

// One counter step; the last step of a batch wakes the main thread.
void step(std::atomic<int>& counter)
{
    if ((counter.fetch_add(1) + 1) % kBatch == 0)
        counter.notify_all();
}

// The smallest useful work.
class StepWork : public Work {
public:
    explicit StepWork(std::atomic<int>* counter) : Work(false, 0), m_counter(counter) {}
    void run() override { step(*m_counter); }

private:
    std::atomic<int>* m_counter;
};

void waitFor(std::atomic<int>& counter, int target)
{
    for (int seen; (seen = counter.load()) < target;)
        counter.wait(seen);
}

// The baseline's item: a heap object with a virtual run, as a Work is.
class PlainItem {
public:
    explicit PlainItem(std::atomic<int>* counter) : m_counter(counter) { }
    virtual ~PlainItem() = default;
    virtual void run() { step(*m_counter); }

private:
    std::atomic<int>* m_counter;
};

// The baseline: a FIFO of items under one std::mutex and a std::condition_variable,
// as an expert writes one for bursts: one wake-up at a time is on its way (queueing
// wakes a sleeper only when none is), and a woken worker that sees more queued wakes
// the next. Each worker takes one item per lock.
class PlainQueue {
public:
    explicit PlainQueue(int workers)
    {
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~PlainQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_all();
        for (auto& t : m_threads)
            t.join();
    }
    void push(std::unique_ptr<PlainItem> job)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
            wake = claimWake();
        }
        if (wake)
            m_ready.notify_one();
    }

private:
    // Under the mutex: whether the caller is to wake a sleeper now.
    bool claimWake()
    {
        if (m_waking || m_sleeping == 0 || m_jobs.empty())
            return false;
        m_waking = true;
        return true;
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            while (!m_stop && m_jobs.empty()) {
                ++m_sleeping;
                m_ready.wait(lock);
                --m_sleeping;
                // Whatever woke it, the wake-up on its way has come.
                m_waking = false;
            }
            if (m_jobs.empty())
                return;
            std::unique_ptr<PlainItem> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            const bool wake = claimWake();
            lock.unlock();
            if (wake)
                m_ready.notify_one();
            job->run();
            job.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<PlainItem>> m_jobs;
    int m_sleeping = 0;
    bool m_waking = false;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// The processors this process may run on.
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The ratios' names: four workers are judged on four processors or more.
const char* ratioName(int workers)
{
    return workers < 4 || cores() >= 4 ? "pool/plain" : "pool/plain (under 4 cores, not judged)";
}

const char* pairedName(int workers)
{
    return workers < 4 || cores() >= 4 ? "pool/plain paired" : "pool/plain paired (under 4 cores, not judged)";
}

// One batch through the plain queue, waited for.
void plainBatch(PlainQueue& queue, std::atomic<int>& counter, int& target)
{
    for (int i = 0; i < kBatch; ++i)
        queue.push(std::make_unique<PlainItem>(&counter));
    target += kBatch;
    waitFor(counter, target);
}

void BM_PlainQueueBaseline(benchmark::State& state)
{
    PlainQueue queue(static_cast<int>(state.range(0)));
    std::atomic<int> counter{0};
    int target = 0;
    for (auto _ : state)
        plainBatch(queue, counter, target);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["cores"] = cores();
}
BENCHMARK(BM_PlainQueueBaseline)->Arg(1)->Arg(4)->UseRealTime();

// Batches of work made by make(counter) on a pool of state.range(0) workers; each
// iteration runs kBlock of them, then (not timed) as many on a plain queue of as many
// workers, for the paired figure.
constexpr int kBlock = 8;

template <class Make>
void queueBatches(benchmark::State& state, const char* prefix, Make make)
{
    using Clock = std::chrono::steady_clock;
    const int workers = static_cast<int>(state.range(0));
    const TWString name = prefix + std::to_string(workers);
    auto pool = PoolThreadPolicy::create(workers, 3, name);
    PlainQueue plain(workers);
    std::atomic<int> counter{0}, plainCounter{0};
    int target = 0, plainTarget = 0;
    std::vector<double> paired;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int b = 0; b < kBlock; ++b) {
            for (int i = 0; i < kBatch; ++i)
                pool->queueWork(make(counter));
            target += kBatch;
            waitFor(counter, target);
        }
        const std::chrono::duration<double> own = Clock::now() - start;
        state.PauseTiming();
        while (pool->sleepingWorkers() < workers)
            std::this_thread::yield();
        const auto plainStart = Clock::now();
        for (int b = 0; b < kBlock; ++b)
            plainBatch(plain, plainCounter, plainTarget);
        const std::chrono::duration<double> baseline = Clock::now() - plainStart;
        if (own.count() > 0)
            paired.push_back(baseline / own);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBlock * kBatch);
    state.counters["cores"] = cores();
    state.counters["goal_min"] = workers == 1 ? 0.8 : 1.0;
    TW::BenchRatios::setPairedMedian(state, pairedName(workers), paired);
    ThreadManager::ClearPolicy(name);
}

void BM_PoolPolicyQueueWork(benchmark::State& state)
{
    queueBatches(state, "bench.pool.", [](std::atomic<int>& counter) { return makeCounted<StepWork>(&counter); });
}
BENCHMARK(BM_PoolPolicyQueueWork)->Arg(1)->Arg(4)->UseRealTime();

void BM_PoolPolicyQueueBackgroundWork(benchmark::State& state)
{
    queueBatches(state, "bench.bgpool.",
                 [](std::atomic<int>& counter) { return makeBackgroundWork("step", [&counter] { step(counter); }); });
}
BENCHMARK(BM_PoolPolicyQueueBackgroundWork)->Arg(1)->Arg(4)->UseRealTime();

} // namespace

namespace {

std::vector<TW::BenchRatios::Ratio> poolRatios()
{
    std::vector<TW::BenchRatios::Ratio> out;
    for (const char* pool : {"BM_PoolPolicyQueueWork", "BM_PoolPolicyQueueBackgroundWork"}) {
        out.push_back({ratioName(1), std::string(pool) + "/1", "BM_PlainQueueBaseline/1"});
        out.push_back({ratioName(4), std::string(pool) + "/4", "BM_PlainQueueBaseline/4"});
    }
    return out;
}

} // namespace

TW_BENCH_RATIO_LIST(poolRatios())
