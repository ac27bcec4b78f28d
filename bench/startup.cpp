// Start-up as a learner meets it: build/tarnwick started by exec, as from a shell
// (its shared libraries loaded and relocated, its static objects made), on the data
// folder tools/demo-data makes, on SDL's offscreen driver (unless SDL_VIDEODRIVER
// says otherwise) and OpenAL Soft's null back-end. A start is timed from just
// before the exec to the moment the program's log says it drew the first frame of
// the login scene; that line also says how long the start held the splash screen
// for the 2 seconds it must be seen (the start goes on behind it meanwhile).
//   - BM_ExecToTheFirstFrame: the whole wait, the splash's included;
//   - BM_ExecToTheFirstFrameLessTheSplashWait: the same less the time spent only
//     holding the splash: what the program itself costs. This is the judged figure
//     (column Time, and "judged_ms" beside "goal_ms");
//   - BM_ExecAsServiceBaseline: exec to the exit of a start that the folder's
//     TW.Ini asks to run as a service (the steps every start pays, up to the
//     application object, and the process's own start and end).
// The folders are made once, outside the timing; each start finds the previous
// one's files (TW.Ini, the store, the old log moved aside), as repeated starts do.
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"

#include <benchmark/benchmark.h>

#include "DemoFolder.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 250;
constexpr const char* kFirstFrame = "First frame of the login scene drawn ";
constexpr auto kStartLimit = std::chrono::seconds(60);

// The demo folder, as a service when asked; empty on failure.
std::string makeDemoFolder(bool service)
{
    const std::string folder = BenchDemo::makeDemoFolder();
    if (folder.empty() || !service)
        return folder;
    ConfigFile config(IPath::join({folder, "TW.Ini"}, "/"), 1);
    config.setValue("AppConfig", "RunAsService", IVariant(true));
    if (!config.save()) {
        std::filesystem::remove_all(folder);
        return {};
    }
    return folder;
}

// The program on the folder, its output set aside.
pid_t startProgram(const std::string& folder)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(126);
        ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        ::execl(TW_PROGRAM, TW_PROGRAM, "-d", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// The splash's hold (ms) from the first-frame line of the log, once it is there.
std::optional<double> firstFrameLine(const std::string& log)
{
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(kFirstFrame);
        if (at == std::string::npos)
            continue;
        // "... drawn N ms after the start (M ms of it holding the splash)."
        const auto open = line.find('(', at);
        if (open == std::string::npos)
            return std::nullopt;
        return std::strtod(line.c_str() + open + 1, nullptr);
    }
    return std::nullopt;
}

struct StartTimes {
    double wholeMs = -1;
    double splashMs = 0;
    std::string failure;
};

// One start to its first frame (then it is ended with SIGTERM, outside the timing).
StartTimes timeToFirstFrame(const std::string& folder)
{
    StartTimes times;
    const std::string log = IPath::join({folder, "Tarnwick.log"}, "/");
    std::filesystem::remove(log);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE) < 0) {
        times.failure = "inotify";
        return times;
    }
    const auto t0 = Clock::now();
    const pid_t child = startProgram(folder);
    int status = 0;
    bool exited = child <= 0;
    while (!exited && Clock::now() - t0 < kStartLimit) {
        pollfd fd{watch, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) { }
            if (const std::optional<double> splash = firstFrameLine(log)) {
                times.wholeMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                times.splashMs = *splash;
                break;
            }
        }
        exited = ::waitpid(child, &status, WNOHANG) == child;
    }
    ::close(watch);
    if (times.wholeMs < 0 && times.failure.empty())
        times.failure = exited ? "the program ended before its first frame (exit code " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"
                               : "no first frame within 60 s";
    if (!exited) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    return times;
}

// One start as a service, exec to exit.
StartTimes timeServiceStart(const std::string& folder)
{
    StartTimes times;
    const auto t0 = Clock::now();
    const pid_t child = startProgram(folder);
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        times.failure = "the start as a service failed";
        return times;
    }
    times.wholeMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return times;
}

enum class Figure { Whole, LessTheSplashWait, Service };

// Made at the first use, removed at the end of the program.
class DemoFolders {
public:
    ~DemoFolders()
    {
        for (const std::string& folder : m_folders)
            if (!folder.empty())
                std::filesystem::remove_all(folder);
    }
    const std::string& get(bool service)
    {
        std::string& folder = m_folders[service ? 1 : 0];
        if (folder.empty())
            folder = makeDemoFolder(service);
        return folder;
    }

private:
    std::string m_folders[2];
};

void startUp(benchmark::State& state, Figure figure)
{
    static DemoFolders folders;
    const bool service = figure == Figure::Service;
    const std::string& folder = folders.get(service);
    if (folder.empty()) {
        state.SkipWithError("the demo folder could not be made");
        return;
    }
    StartTimes last;
    for (auto _ : state) {
        last = service ? timeServiceStart(folder) : timeToFirstFrame(folder);
        if (last.wholeMs < 0) {
            state.SkipWithError(last.failure.c_str());
            break;
        }
        const double ms = figure == Figure::LessTheSplashWait ? last.wholeMs - last.splashMs : last.wholeMs;
        state.SetIterationTime(ms / 1000);
    }
    if (figure == Figure::Service)
        return;
    state.counters["splash_hold_ms"] = last.splashMs;
    if (figure == Figure::LessTheSplashWait) {
        state.counters["judged_ms"] = last.wholeMs - last.splashMs;
        state.counters["goal_ms"] = kGoalMs;
    }
}

void BM_ExecToTheFirstFrame(benchmark::State& state)
{
    startUp(state, Figure::Whole);
}

void BM_ExecToTheFirstFrameLessTheSplashWait(benchmark::State& state)
{
    startUp(state, Figure::LessTheSplashWait);
}

void BM_ExecAsServiceBaseline(benchmark::State& state)
{
    startUp(state, Figure::Service);
}

} // namespace

BENCHMARK(BM_ExecToTheFirstFrame)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecToTheFirstFrameLessTheSplashWait)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecAsServiceBaseline)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
