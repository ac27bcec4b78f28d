#pragma once
// What a stretch of work cost the whole process, every thread counted: processor time
// and context switches (each one a thread that waited and was woken, or was pushed
// off its core). Per item, these depend far less on how busy the machine is than
// wall-clock time does.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>

namespace TW::BenchCost {

class ProcessCost {
public:
    struct Sample {
        double cpu = 0;
        double switches = 0;
    };
    // The whole process's processor seconds and context switches so far.
    static Sample now()
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return {seconds(u.ru_utime) + seconds(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
    }

    ProcessCost() { m_start = now(); }

    // What runs between pause and resume (a baseline paired with the subject) is left out.
    void pause() { m_paused = now(); }
    void resume()
    {
        const Sample n = now();
        m_left.cpu += n.cpu - m_paused.cpu;
        m_left.switches += n.switches - m_paused.switches;
    }

    // Adds "cpu us/item" and "switches/item" for the items since construction.
    void report(benchmark::State& state, double items) const
    {
        if (items <= 0)
            return;
        const Sample n = now();
        state.counters["cpu us/item"] = (n.cpu - m_start.cpu - m_left.cpu) * 1e6 / items;
        state.counters["switches/item"] = (n.switches - m_start.switches - m_left.switches) / items;
    }

private:
    static double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }
    Sample m_start;
    Sample m_paused;
    Sample m_left;
};

} // namespace TW::BenchCost
