// A start that cannot succeed fails at once: build/tarnwick started by exec on a data
// folder that keeps it off the network and holds no login scene, headless (SDL's dummy
// driver, OpenAL Soft's null back-end), timed from just before the exec to its exit
// with 6. Nothing in that start may wait: not for the network (it is off), not for the
// splash's 2 seconds (a start that fails does not hold it).
//   - BM_ExecAsServiceBaseline: exec to the exit of a start that the folder's TW.Ini asks
//     to run as a service: the steps every start pays, up to the application object, and
//     the process's own start and end;
//   - BM_ExecToTheStartFailure: exec to the exit with 6, judged by "failure/service" (its
//     time over the baseline's) and by "judged_ms" against "goal_ms", the splash's hold.
// Each folder is made once, outside the timing; each start finds the previous one's files.
#include "BenchRatios.h"
#include "ExecTime.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The splash's hold: a start that fails must end well within it.
constexpr double kGoalMs = 2000;

// An empty folder whose TW.Ini holds the lines given; empty on failure.
std::string makeFolder(const char* ini)
{
    char pattern[] = "/tmp/tw-bench-failure-XXXXXX";
    if (!::mkdtemp(pattern))
        return {};
    std::ofstream(std::string(pattern) + "/TW.Ini") << ini;
    return pattern;
}

class Folder {
public:
    explicit Folder(const char* ini) : m_path(makeFolder(ini)) {}
    ~Folder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Milliseconds from the exec to the program's exit with the code wanted; negative when it
// ended otherwise.
double timeStart(const std::string& folder, int wanted)
{
    return TW::BenchExec::execToExit({TW_PROGRAM, "-d", folder}, wanted,
                                     {{"SDL_VIDEODRIVER", "dummy"}, {"ALSOFT_DRIVERS", "null"}});
}

void timeStarts(benchmark::State& state, int wanted, const char* failure)
{
    static Folder service("[AppConfig]\nRunAsService = true\n");
    static Folder offline("[AppConfig]\nGoOnline = false\nAllowListeners = false\nUdpPort = 0\n");
    const Folder& folder = wanted == 0 ? service : offline;
    if (folder.path().empty()) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    double ms = 0;
    for (auto _ : state) {
        ms = timeStart(folder.path(), wanted);
        if (ms < 0) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
    if (wanted != 0 && ms >= 0) {
        state.counters["judged_ms"] = ms;
        state.counters["goal_ms"] = kGoalMs;
    }
}

void BM_ExecAsServiceBaseline(benchmark::State& state)
{
    timeStarts(state, 0, "the start as a service did not end with 0");
}

void BM_ExecToTheStartFailure(benchmark::State& state)
{
    timeStarts(state, 6, "the start did not end with 6");
}

} // namespace

BENCHMARK(BM_ExecAsServiceBaseline)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecToTheStartFailure)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

TW_BENCH_RATIOS({"failure/service", "BM_ExecToTheStartFailure", "BM_ExecAsServiceBaseline",
                 TW::BenchRatios::Ratio::Growth})
