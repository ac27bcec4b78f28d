// Posting thread messages from worker threads and dispatching them on one thread,
// beside a plain mutex-protected std::deque doing the same hand-over: a heap message
// carrying the same value, the handlers looked up by source, the poster threads made
// before the timing.
#include "foundation/ThreadMessage.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

// Poster threads made once, before the timing, and started together for each pass.
class Posters {
public:
    Posters(int count, std::function<void(int)> post) : m_post(std::move(post))
    {
        for (int p = 0; p < count; ++p)
            m_threads.emplace_back([this] { loop(); });
    }
    ~Posters()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_start.notify_all();
        for (auto& t : m_threads)
            t.join();
    }
    void startPass()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_pass;
        }
        m_start.notify_all();
    }

private:
    void loop()
    {
        for (long seen = 0;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_stop || m_pass != seen; });
                if (m_stop)
                    return;
                seen = m_pass;
            }
            for (int i = 0; i < perPoster; ++i)
                m_post(i);
        }
    }

    std::function<void(int)> m_post;
    std::mutex m_mutex;
    std::condition_variable m_start;
    long m_pass = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// The hand-over itself: `posters` threads post perPoster messages each while this
// thread dispatches until every one has been delivered, resting a little whenever
// nothing was there (as a frame loop would) rather than spinning on a worker's core.
template <class Post, class Dispatch>
void runHandOver(benchmark::State& state, Post post, Dispatch dispatch)
{
    const int posters = static_cast<int>(state.range(0));
    const long total = static_cast<long>(posters) * perPoster;
    Posters threads(posters, post);
    for (auto _ : state) {
        long delivered = 0;
        threads.startPass();
        while (delivered < total) {
            const long n = dispatch();
            delivered += n;
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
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

// The baseline's message: a heap object with the same source, name and value.
struct PlainMessage {
    NameAtom source;
    NameAtom name;
    IVariant value;
};

class PlainHandler {
public:
    virtual ~PlainHandler() = default;
    virtual void handle(const PlainMessage& m) { sum += m.value.toInt(); }
    long sum = 0;
};

// A mutex-protected deque of heap messages, each handed to the handlers registered
// for its source, found in a map as the dispatcher finds its own.
void BM_MutexDequeBaseline(benchmark::State& state)
{
    std::mutex mutex;
    std::deque<std::unique_ptr<PlainMessage>> queue;
    PlainHandler handler;
    const NameAtom source = atom("Bench.Source");
    const NameAtom name = atom("Progress");
    std::multimap<NameAtom, PlainHandler*> handlers{{source, &handler}};
    runHandOver(
        state,
        [&](int i) {
            auto message = std::make_unique<PlainMessage>(PlainMessage{source, name, IVariant(i)});
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(message));
        },
        [&] {
            std::deque<std::unique_ptr<PlainMessage>> taken;
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken.swap(queue);
            }
            for (const auto& m : taken) {
                const auto range = handlers.equal_range(m->source);
                for (auto it = range.first; it != range.second; ++it)
                    it->second->handle(*m);
            }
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
