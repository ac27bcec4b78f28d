// Posting thread messages from worker threads and dispatching them on one thread,
// beside a plain mutex-protected std::deque doing the same hand-over.
#include "foundation/ThreadMessage.h"

#include <benchmark/benchmark.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace TW;

namespace {

constexpr int perPoster = 2000;

class Counter {
public:
    bool onMessage(NameAtom, NameAtom, const IVariant& value)
    {
        sum += value.toInt();
        ++count;
        return true;
    }
    long sum = 0;
    long count = 0;
    IThreadMessageHandler<Counter> handler{this, &Counter::onMessage};
};

// The hand-over itself: `posters` threads post perPoster messages each while this
// thread dispatches until every one has been delivered.
template <class Post, class Dispatch>
void runHandOver(benchmark::State& state, Post post, Dispatch dispatch)
{
    const int posters = static_cast<int>(state.range(0));
    const long total = static_cast<long>(posters) * perPoster;
    for (auto _ : state) {
        long delivered = 0;
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p) {
            threads.emplace_back([&post] {
                for (int i = 0; i < perPoster; ++i)
                    post(i);
            });
        }
        while (delivered < total)
            delivered += dispatch();
        for (auto& t : threads)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * total);
}

void BM_ThreadMessagesPostAndDispatch(benchmark::State& state)
{
    const NameAtom source = atom("Bench.Source");
    const NameAtom name = atom("Progress");
    Counter counter;
    counter.handler.addSource(source);
    runHandOver(
        state, [&](int i) { postThreadMessage(source, name, IVariant(i)); },
        [] { return static_cast<long>(dispatchThreadMessages()); });
    benchmark::DoNotOptimize(counter.sum);
}
BENCHMARK(BM_ThreadMessagesPostAndDispatch)->Arg(1)->Arg(4)->UseRealTime();

struct PlainMessage {
    const void* source;
    const void* name;
    int value;
};

class PlainHandler {
public:
    virtual ~PlainHandler() = default;
    virtual void handle(const PlainMessage& m) { sum += m.value; }
    long sum = 0;
};

void BM_MutexDequeBaseline(benchmark::State& state)
{
    std::mutex mutex;
    std::deque<PlainMessage> queue;
    PlainHandler handler;
    PlainHandler* target = &handler;
    const NameAtom source = atom("Bench.Source");
    const NameAtom name = atom("Progress");
    runHandOver(
        state,
        [&](int i) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back({source.get(), name.get(), i});
        },
        [&] {
            std::deque<PlainMessage> taken;
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken.swap(queue);
            }
            for (const auto& m : taken)
                target->handle(m);
            return static_cast<long>(taken.size());
        });
    benchmark::DoNotOptimize(handler.sum);
}
BENCHMARK(BM_MutexDequeBaseline)->Arg(1)->Arg(4)->UseRealTime();

// One thread posting a burst and dispatching it: the cost per message without contention.
void BM_ThreadMessagesBurstSameThread(benchmark::State& state)
{
    const NameAtom source = atom("Bench.Burst");
    const NameAtom name = atom("Tick");
    Counter bySource, everything;
    bySource.handler.addSource(source);
    everything.handler.addSource(NameAtom());
    const int burst = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            postThreadMessage(source, name, IVariant(i));
        benchmark::DoNotOptimize(dispatchThreadMessages());
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_ThreadMessagesBurstSameThread)->Arg(1)->Arg(64);

} // namespace
