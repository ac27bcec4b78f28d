// Queueing small work items on a pool thread policy, beside a plain queue guarded by a
// mutex and a condition variable with std::thread workers doing the same work: each
// item a heap object run through a virtual call, one counter step, the threads made
// before the timing starts, and the main thread asleep until a batch is through.
// "pool/plain": the pool's speed as a share of the plain queue's, same worker count.
// (Batches of the two taken in turn are no fairer: the pool's workers look for work a
// moment before they sleep, on the processors the other side's batch then needs.)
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

// The baseline: a FIFO of items under one mutex, workers woken one per item.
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            std::unique_ptr<PlainItem> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job->run();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<PlainItem>> m_jobs;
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

// Batches of work made by make(counter) on a pool of state.range(0) workers.
template <class Make>
void queueBatches(benchmark::State& state, const char* prefix, Make make)
{
    const int workers = static_cast<int>(state.range(0));
    const TWString name = prefix + std::to_string(workers);
    auto pool = PoolThreadPolicy::create(workers, 3, name);
    std::atomic<int> counter{0};
    int target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            pool->queueWork(make(counter));
        target += kBatch;
        waitFor(counter, target);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["cores"] = cores();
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
    const char* const four = cores() >= 4 ? "pool/plain" : "pool/plain (under 4 cores, not judged)";
    std::vector<TW::BenchRatios::Ratio> out;
    for (const char* pool : {"BM_PoolPolicyQueueWork", "BM_PoolPolicyQueueBackgroundWork"}) {
        out.push_back({"pool/plain", std::string(pool) + "/1", "BM_PlainQueueBaseline/1"});
        out.push_back({four, std::string(pool) + "/4", "BM_PlainQueueBaseline/4"});
    }
    return out;
}

} // namespace

TW_BENCH_RATIO_LIST(poolRatios())
