// Start-up on the demo data folder, headless: the sequencer's steps to the end
// of the first frame (goal: under a second), beside the steps up to the
// application object alone (a start as a service), which every start pays.
// Each run is a start of its own in a child process, timed there from Execute
// to the end of the frame; the folder is made and removed outside the timing.
#include "app/AppSequencer.h"
#include "app/IAppFramework.h"
#include "app/ProgramServices.h"
#include "assets/AssetStore.h"
#include "foundation/AppLog.h"
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;

namespace {

// The demo folder as tools/demo-data makes it, with its own settings.
std::string makeDemoFolder(bool service)
{
    char pattern[] = "/tmp/tw-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    ConfigFile config(IPath::join({folder, "TW.Ini"}, "/"), 1);
    config.setValue("AppConfig", "RunInWindow", IVariant(true));
    config.setValue("AppConfig", "RunAsService", IVariant(service));
    config.setValue("Download", "assetSearchPath", IVariant("localStore"));
    config.setValue("localStore", "type", IVariant("sqlite"));
    config.setValue("localStore", "name", IVariant("demo"));
    config.setValue("localStore", "filename", IVariant(IPath::join({folder, "localstore.db"}, "/")));
    config.save();
    return folder;
}

// One start in a child process of its own (a start's clean-up ends process-wide
// state, as at the program's exit); the child's seconds, or a negative value.
double timedStart(const std::string& folder, bool service)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        double seconds = -1;
        {
            ProgramServices services;
            std::string program = "tarnwick", option = "-d", data = folder;
            char* argv[] = {program.data(), option.data(), data.data(), nullptr};
            AppSequencer_Win32 sequencer(nullptr, 3, argv);
            const auto t0 = std::chrono::steady_clock::now();
            const int code = sequencer.Execute();
            if (code == 0 && sequencer.application() && !service)
                sequencer.application()->RunGameLoopOnce();
            const auto t1 = std::chrono::steady_clock::now();
            if (code == 0)
                seconds = std::chrono::duration<double>(t1 - t0).count();
            sequencer.Cleanup();
        }
        AppLog::clearLoggers(2, "");
        const bool written = ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    double seconds = -1;
    if (child < 0 || ::read(fds[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return seconds;
}

void startUp(benchmark::State& state, bool service)
{
    for (auto _ : state) {
        const std::string folder = makeDemoFolder(service);
        const double seconds = timedStart(folder, service);
        std::filesystem::remove_all(folder);
        if (seconds < 0) {
            state.SkipWithError("start-up failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_StartToTheEndOfTheFirstFrame(benchmark::State& state)
{
    startUp(state, false);
}

void BM_StartAsServiceBaseline(benchmark::State& state)
{
    startUp(state, true);
}

} // namespace

BENCHMARK(BM_StartToTheEndOfTheFirstFrame)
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
