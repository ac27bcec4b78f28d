// The figure a benchmark is judged by, printed as a user counter on the subject's rows,
// so a reader sees "store/direct 0.93" without arithmetic. A ratio pairs two runs of one
// program: per repetition, and the ratio of the medians on the median row.
//
//   Speed: the subject's speed as a share of the baseline's (items per second when both
//          count items, else time per iteration); 1.0 means as fast, higher is better.
//   Growth: the subject's cost per item over the baseline's (e.g. per file at 100k files
//          over per file at 1k); 1.0 means flat.
//
// A program using these defines its own main with TW_BENCH_RATIOS; the runs are named as
// Google Benchmark prints them without the time-type suffix ("BM_Pool/1"), and a
// baseline must run before its subjects (be registered first).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TW::BenchRatios {

struct Ratio {
    enum Kind { Speed, Growth };
    std::string counter;
    std::string subject;
    std::string baseline;
    Kind kind = Speed;
};

inline std::string runKey(const benchmark::BenchmarkReporter::Run& run)
{
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
    if (!run.run_name.threads.empty())
        key += "/" + run.run_name.threads;
    return key;
}

// A "paired" figure: each sample a ratio of the two sides timed one right after the
// other, so that both met the same load; the counter shows their median.
inline void setPairedMedian(benchmark::State& state, const char* counter, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    const auto middle = samples.begin() + std::ptrdiff_t(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    state.counters[counter] = *middle;
}

// Cost of one unit of work: seconds per item when the run counts items, else per iteration
// (a run timed by hand keeps its time where real time goes).
inline double unitCost(const benchmark::BenchmarkReporter::Run& run)
{
    const auto items = run.counters.find("items_per_second");
    if (items != run.counters.end() && items->second.value > 0)
        return 1.0 / items->second.value;
    const bool wall = run.run_name.time_type == "real_time" || run.run_name.time_type == "manual_time";
    return wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
}

// Adds the ratios to the rows of the runs it sees, then reports them as Base does.
template <class Base>
class RatioReporter : public Base {
public:
    template <class... Args>
    RatioReporter(std::vector<Ratio> ratios, Args&&... args) : Base(std::forward<Args>(args)...), m_ratios(std::move(ratios))
    {
    }

    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        std::vector<benchmark::BenchmarkReporter::Run> rows(runs);
        for (auto& row : rows) {
            const std::string key = runKey(row);
            const std::string slot = slotOf(row);
            if (slot.empty())
                continue;
            m_costs[key][slot] = unitCost(row);
            for (const Ratio& ratio : m_ratios) {
                if (ratio.subject != key)
                    continue;
                const auto base = m_costs.find(ratio.baseline);
                if (base == m_costs.end() || !base->second.count(slot))
                    continue;
                const double own = m_costs[key][slot], other = base->second[slot];
                if (own <= 0 || other <= 0)
                    continue;
                row.counters[ratio.counter] = benchmark::Counter(ratio.kind == Ratio::Speed ? other / own : own / other);
            }
        }
        Base::ReportRuns(rows);
    }

private:
    // The repetition a row stands for, or the aggregate it is; empty for rows not compared.
    static std::string slotOf(const benchmark::BenchmarkReporter::Run& row)
    {
        if (row.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration)
            return "#" + std::to_string(row.repetition_index);
        if (row.aggregate_name == "median" || row.aggregate_name == "mean")
            return row.aggregate_name;
        return {};
    }

    std::vector<Ratio> m_ratios;
    std::map<std::string, std::map<std::string, double>> m_costs;
};

inline const char* flagValue(int argc, char** argv, const char* name)
{
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return nullptr;
}

// JSON, or the console's table for anything else.
template <template <class> class Wrap>
std::unique_ptr<benchmark::BenchmarkReporter> makeReporter(const char* format, std::vector<Ratio> ratios)
{
    const std::string f = format ? format : "console";
    if (f == "json")
        return std::make_unique<Wrap<benchmark::JSONReporter>>(std::move(ratios));
    return std::make_unique<Wrap<benchmark::ConsoleReporter>>(std::move(ratios));
}

inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios)
{
    // Read before Initialize, which takes the benchmark flags out of argv.
    const char* displayFormat = flagValue(argc, argv, "--benchmark_format");
    const char* out = flagValue(argc, argv, "--benchmark_out");
    const char* outFormat = flagValue(argc, argv, "--benchmark_out_format");
    const std::string outFormatText = outFormat ? outFormat : "json";
    const std::string displayFormatText = displayFormat ? displayFormat : "console";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto display = makeReporter<RatioReporter>(displayFormatText.c_str(), ratios);
    auto file = out ? makeReporter<RatioReporter>(outFormatText.c_str(), ratios) : nullptr;
    benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
    benchmark::Shutdown();
    return 0;
}

} // namespace TW::BenchRatios

#define TW_BENCH_RATIOS(...) TW_BENCH_RATIO_LIST((std::vector<TW::BenchRatios::Ratio>{__VA_ARGS__}))

// The ratios from an expression giving a std::vector<Ratio>.
#define TW_BENCH_RATIO_LIST(list)                                \
    int main(int argc, char** argv)                              \
    {                                                            \
        return TW::BenchRatios::runWithRatios(argc, argv, list); \
    }
