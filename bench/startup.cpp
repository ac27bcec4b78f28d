// Start-up as ./scripts/run starts the program: on the data folder tools/demo-data
// makes (the login scene in the local store), with everything the program installs
// (ProgramInstallations: its services, remote store builders, visual node classes,
// screen components, user session and administration answers), on SDL's offscreen
// driver (unless SDL_VIDEODRIVER says otherwise) and OpenAL Soft's null back-end.
//
// Each start runs in a child process of its own (a start's clean-up ends
// process-wide state, as at the program's exit) and is timed there from the top of
// the program to the end of its first frame:
//   - BM_StartToTheFirstFrame: the whole start, the splash's 2 s wait included;
//   - BM_StartToTheFirstFrameLessTheSplashWait: the same start less the time spent
//     in the start-up's sleeps (the splash's wait), i.e. what the program itself costs;
//   - BM_StartAsServiceBaseline: the steps every start pays, up to the application
//     object alone (the folder's TW.Ini asks for a start as a service).
// The folders (one for the program, one asking for a service) are made once, outside
// the timing; every start runs on them, as repeated runs of ./scripts/run do.
#include "app/AppHooks.h"
#include "app/AppSequencer.h"
#include "app/IAppFramework.h"
#include "app/MainWindow.h"
#include "app/ProgramInstallations.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"
#include "foundation/Thread.h"
#include "platform/Desktop.h"
#include "services/IAdmin.h"

#include <benchmark/benchmark.h>

#include "DemoFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;

namespace {

using Clock = std::chrono::steady_clock;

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

struct StartTimes {
    double whole = -1;
    double slept = 0;
    int code = -1;
};

// One start in a child process, as the program's main makes it; the child's times,
// or a negative whole on failure.
StartTimes timedStart(const std::string& folder, bool service)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The program's console lines are not the benchmark's output.
        if (!::freopen("/dev/null", "w", stdout))
            ::_exit(126);
        ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        StartTimes times;
        Clock::duration slept{};
        setSleepHook([&slept](std::uint32_t milliseconds) {
            const auto before = Clock::now();
            sleepMilliseconds(milliseconds);
            slept += Clock::now() - before;
        });
        const auto t0 = Clock::now();
        {
            Platform::setWindowClassName(kWindowClassName);
            const ProgramInstallations installations;
            std::string program = "tarnwick", option = "-d", data = folder;
            char* argv[] = {program.data(), option.data(), data.data(), nullptr};
            AppSequencer_Win32 sequencer(nullptr, 3, argv);
            const int code = sequencer.Execute();
            times.code = code;
            if (code == 0 && sequencer.application() && !service)
                sequencer.application()->RunGameLoopOnce();
            const auto t1 = Clock::now();
            if (code == 0) {
                times.whole = std::chrono::duration<double>(t1 - t0).count();
                times.slept = std::chrono::duration<double>(slept).count();
            }
            sequencer.Cleanup();
        }
        IAdmin::deinitialize();
        AppLog::clearLoggers(2, "");
        Platform::stopVideo();
        const bool written = ::write(fds[1], &times, sizeof times) == sizeof times;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    StartTimes times;
    if (child < 0 || ::read(fds[0], &times, sizeof times) != sizeof times)
        times = StartTimes{};
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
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
    double slept = 0;
    for (auto _ : state) {
        const StartTimes times = timedStart(folder, service);
        if (times.whole < 0) {
            const std::string error = "start-up failed (exit code " + std::to_string(times.code) + ")";
            state.SkipWithError(error.c_str());
            break;
        }
        slept = times.slept;
        state.SetIterationTime(figure == Figure::LessTheSplashWait ? times.whole - times.slept : times.whole);
    }
    state.counters["slept_ms"] = slept * 1000;
}

void BM_StartToTheFirstFrame(benchmark::State& state)
{
    startUp(state, Figure::Whole);
}

void BM_StartToTheFirstFrameLessTheSplashWait(benchmark::State& state)
{
    startUp(state, Figure::LessTheSplashWait);
}

void BM_StartAsServiceBaseline(benchmark::State& state)
{
    startUp(state, Figure::Service);
}

} // namespace

BENCHMARK(BM_StartToTheFirstFrame)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToTheFirstFrameLessTheSplashWait)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartAsServiceBaseline)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
