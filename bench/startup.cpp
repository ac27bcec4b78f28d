// Start-up as a learner sees it: build/tarnwick started by exec, as from a shell (its
// shared libraries loaded and relocated, its static objects made), on the data folder
// tools/demo-data makes, with OpenAL Soft's null back-end, on an X server of the
// benchmark's own (Xvfb, 1280 x 1024, no window manager: a window is on the screen from
// its MapNotify to its UnmapNotify). Every figure is from just before the exec:
//   - first_splash_ms: the splash's first pixels on the screen (its window mapped and
//     its light background read back from the server). The judged figure: column Time
//     of BM_ExecToTheFirstSplashFrame, goal_ms beside it (the median of 5);
//   - login_frame_ms: the login scene's first frame (the log line the program writes
//     once that frame is presented);
//   - no_window_ms: the longest stretch between the two with no window of the program
//     on the screen (the server's map and unmap events, in their order);
//   - the program's own cost beside them: cpu_to_splash_ms and cpu_to_login_ms, the
//     processor time of all its threads up to each moment (far less load-dependent than
//     wall time), faults_to_splash, its page faults until the splash showed (what loading
//     costs the kernel; the same count on a busy machine), and login_less_hold_ms, the
//     login frame less the time the start only held the splash for the 2 seconds it must
//     be seen.
// Baselines: BM_HelpBaseline, `tarnwick --help` exec to exit (loading the program and
// its libraries, and nothing else); BM_ExecAsServiceBaseline, a start that TW.Ini asks
// to run as a service (every step up to the application object, no display).
// Pin it (taskset -c 0,1) on a shared machine; each row is the median of 5 starts. The
// folders are made once, outside the timing; each start finds the previous one's files.
// TW_STARTUP_PROGRAM names another build of the program to time (two builds compared
// under the same load).
#include "foundation/ConfigFile.h"
#include "foundation/IPath.h"

#include <benchmark/benchmark.h>

#include "DemoFolder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TW;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 250;
constexpr const char* kFirstFrame = "First frame of the login scene drawn ";
constexpr auto kStartLimit = std::chrono::seconds(60);
// The main window is wider than any splash.
constexpr int kSplashMaxWidth = 640;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// The X server of the benchmark's own, and its connection that watches the screen.
class VirtualScreen {
public:
    ~VirtualScreen() { stop(); }

    // Started at the first use; false (with why) when there is none.
    bool ready(std::string& why)
    {
        if (!m_tried) {
            m_tried = true;
            start();
        }
        why = m_failure;
        return m_display != nullptr;
    }
    Display* display() const { return m_display; }
    const std::string& name() const { return m_name; }

private:
    static int ignoreErrors(Display*, XErrorEvent*) { return 0; }

    void start()
    {
        // Xvfb makes /tmp/.X11-unix when it is not there; what this run made goes with it.
        m_madeSocketFolder = ::access("/tmp/.X11-unix", F_OK) != 0;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_failure = "pipe";
            return;
        }
        const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        std::fflush(nullptr);
        m_server = ::fork();
        if (m_server == 0) {
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            // -noreset: connections being set up as the last client leaves are not dropped.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (m_server > 0 && Clock::now() < until) {
            pollfd fd{fds[0], POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            m_failure = "Xvfb did not start (is it installed?)";
            stop();
            return;
        }
        m_name = ":" + number;
        m_display = XOpenDisplay(m_name.c_str());
        if (!m_display) {
            m_failure = "no connection to Xvfb on " + m_name;
            stop();
            return;
        }
        // A window that goes between an event and a look at it is no error of ours.
        XSetErrorHandler(ignoreErrors);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }

    void stop()
    {
        if (m_display) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            int status = 0;
            ::waitpid(m_server, &status, 0);
            m_server = -1;
        }
        if (m_madeSocketFolder)
            ::rmdir("/tmp/.X11-unix");
        m_madeSocketFolder = false;
    }

    bool m_tried = false;
    bool m_madeSocketFolder = false;
    pid_t m_server = -1;
    Display* m_display = nullptr;
    std::string m_name;
    std::string m_failure;
};

VirtualScreen& virtualScreen()
{
    static VirtualScreen screen;
    return screen;
}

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

const char* program()
{
    const char* other = std::getenv("TW_STARTUP_PROGRAM");
    return other && *other ? other : TW_PROGRAM;
}

// The program with the arguments, its output set aside, on the display when one is named.
pid_t startProgram(const std::vector<std::string>& arguments, const std::string& display)
{
    std::vector<char*> argv{const_cast<char*>(program())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(126);
        if (!display.empty()) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("SDL_VIDEODRIVER", "x11", 1);
            ::unsetenv("WAYLAND_DISPLAY");
        }
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// Processor time (ms) of every thread of the process so far.
double processorMs(pid_t pid)
{
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
            double onCpu = 0;
            if (in >> onCpu)
                ns += onCpu;
        }
        ::closedir(dir);
    }
    return ns / 1e6;
}

// Page faults of the process so far (every thread's): what loading and first touches
// cost the kernel, counted the same on a busy machine as on a quiet one.
double pageFaults(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After "pid (name) ": state ppid pgrp session tty tpgid flags minflt cminflt majflt.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double minor = 0, major = 0;
    for (int i = 1; i <= 10 && fields >> field; ++i) {
        if (i == 8)
            minor = std::strtod(field.c_str(), nullptr);
        if (i == 10)
            major = std::strtod(field.c_str(), nullptr);
    }
    return minor + major;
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

// Whether the window shows the splash: most of it its light background (as drawn, 0.94 grey).
bool showsSplash(Display* display, Window window, int width, int height)
{
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    long light = 0, all = 0;
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            light += std::abs(r - 240) <= 3 && std::abs(g - 240) <= 3 && std::abs(b - 240) <= 3;
            ++all;
        }
    XDestroyImage(image);
    return all > 0 && light * 2 > all;
}

struct StartTimes {
    double firstSplashMs = -1;
    double loginFrameMs = -1;
    double noWindowMs = 0;
    double cpuToSplashMs = 0;
    double cpuToLoginMs = 0;
    double faultsToSplash = 0;
    double splashHoldMs = 0;
    std::string failure;
};

// The windows of the screen as its events tell, and the longest time with none mapped
// once the splash has shown.
class WindowWatch {
public:
    explicit WindowWatch(Display* display) : m_display(display) { }

    void drain(Clock::time_point now)
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            switch (event.type) {
            case CreateNotify:
                m_width[event.xcreatewindow.window] = {event.xcreatewindow.width, event.xcreatewindow.height};
                break;
            case ConfigureNotify:
                m_width[event.xconfigure.window] = {event.xconfigure.width, event.xconfigure.height};
                break;
            case MapNotify: {
                const Window w = event.xmap.window;
                m_mapped.insert(w);
                if (!m_splash && m_width[w].first <= kSplashMaxWidth)
                    m_splash = w;
                break;
            }
            case UnmapNotify:
                m_mapped.erase(event.xunmap.window);
                break;
            case DestroyNotify:
                m_mapped.erase(event.xdestroywindow.window);
                m_width.erase(event.xdestroywindow.window);
                break;
            default:
                break;
            }
            noteGap(now);
        }
    }
    // The splash is mapped and its first pixels are not known yet.
    bool splashPending() const { return !m_shown && m_splash && m_mapped.count(m_splash); }
    bool lookAtSplash(Clock::time_point now)
    {
        const auto [width, height] = m_width[m_splash];
        if (width <= 0 || height <= 0 || !showsSplash(m_display, m_splash, width, height))
            return false;
        m_shown = true;
        noteGap(now);
        return true;
    }
    // Ends the watch at the login frame.
    double longestGapUntil(Clock::time_point now)
    {
        if (m_gapFrom)
            m_longest = std::max(m_longest, msSince(*m_gapFrom, now));
        return m_longest;
    }

private:
    void noteGap(Clock::time_point now)
    {
        if (!m_shown)
            return;
        if (m_mapped.empty() && !m_gapFrom)
            m_gapFrom = now;
        if (!m_mapped.empty() && m_gapFrom) {
            m_longest = std::max(m_longest, msSince(*m_gapFrom, now));
            m_gapFrom.reset();
        }
    }

    Display* m_display;
    std::map<Window, std::pair<int, int>> m_width;
    std::set<Window> m_mapped;
    Window m_splash = 0;
    bool m_shown = false;
    std::optional<Clock::time_point> m_gapFrom;
    double m_longest = 0;
};

// Waits until the screen shows no window (the previous start's are gone).
void waitForEmptyScreen(Display* display)
{
    for (int look = 0; look < 200; ++look) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        int viewable = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    ++viewable;
            }
            if (children)
                XFree(children);
        }
        if (viewable == 0)
            break;
        ::usleep(10000);
    }
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

// One start on the screen to its login frame (then it is ended with SIGTERM, outside the timing).
StartTimes timeAsSeen(const std::string& folder, VirtualScreen& screen)
{
    StartTimes times;
    Display* display = screen.display();
    waitForEmptyScreen(display);
    const std::string log = IPath::join({folder, "Tarnwick.log"}, "/");
    std::filesystem::remove(log);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE) < 0) {
        times.failure = "inotify";
        return times;
    }
    WindowWatch windows(display);
    const auto t0 = Clock::now();
    const pid_t child = startProgram({"-d", folder}, screen.name());
    int status = 0;
    bool exited = child <= 0;
    while (!exited && Clock::now() - t0 < kStartLimit) {
        // A mapped splash not yet drawn is looked at every millisecond; otherwise events wake.
        pollfd fds[2] = {{watch, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        const bool lookSoon = windows.splashPending();
        if (XPending(display) == 0)
            ::poll(fds, 2, lookSoon ? 1 : 100);
        auto now = Clock::now();
        windows.drain(now);
        if (windows.splashPending() && windows.lookAtSplash(now)) {
            times.firstSplashMs = msSince(t0, now);
            times.cpuToSplashMs = processorMs(child);
            times.faultsToSplash = pageFaults(child);
        }
        if (fds[0].revents & POLLIN) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) { }
            if (const std::optional<double> hold = firstFrameLine(log)) {
                now = Clock::now();
                times.cpuToLoginMs = processorMs(child);
                windows.drain(now);
                times.loginFrameMs = msSince(t0, now);
                times.noWindowMs = windows.longestGapUntil(now);
                times.splashHoldMs = *hold;
                break;
            }
        }
        exited = ::waitpid(child, &status, WNOHANG) == child;
    }
    ::close(watch);
    if (times.loginFrameMs < 0 && times.failure.empty())
        times.failure = exited ? "the program ended before its first frame (exit code " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"
                               : "no first frame within 60 s";
    else if (times.firstSplashMs < 0)
        times.failure = "the splash was never seen on the screen";
    if (!exited) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    return times;
}

struct RunTimes {
    double wholeMs = -1;
    double cpuMs = 0;
    double faults = 0;
    std::string failure;
};

// One run to its exit, which must be 0: exec to exit, and its processor time.
RunTimes timeToExit(const std::vector<std::string>& arguments)
{
    RunTimes times;
    const auto t0 = Clock::now();
    const pid_t child = startProgram(arguments, {});
    int status = 0;
    rusage usage{};
    if (child <= 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        times.failure = "the program did not end with 0";
        return times;
    }
    times.wholeMs = msSince(t0, Clock::now());
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    times.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    times.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    return times;
}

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

DemoFolders& demoFolders()
{
    static DemoFolders folders;
    return folders;
}

void BM_ExecToTheFirstSplashFrame(benchmark::State& state)
{
    const std::string& folder = demoFolders().get(false);
    std::string why;
    if (folder.empty()) {
        state.SkipWithError("the demo folder could not be made");
        return;
    }
    if (!virtualScreen().ready(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    StartTimes last;
    for (auto _ : state) {
        last = timeAsSeen(folder, virtualScreen());
        if (!last.failure.empty()) {
            state.SkipWithError(last.failure.c_str());
            return;
        }
        state.SetIterationTime(last.firstSplashMs / 1000);
    }
    state.counters["first_splash_ms"] = last.firstSplashMs;
    state.counters["goal_ms"] = kGoalMs;
    state.counters["login_frame_ms"] = last.loginFrameMs;
    state.counters["no_window_ms"] = last.noWindowMs;
    state.counters["cpu_to_splash_ms"] = last.cpuToSplashMs;
    state.counters["faults_to_splash"] = last.faultsToSplash;
    state.counters["cpu_to_login_ms"] = last.cpuToLoginMs;
    state.counters["login_less_hold_ms"] = last.loginFrameMs - last.splashHoldMs;
}

void exitRow(benchmark::State& state, std::vector<std::string> arguments)
{
    RunTimes last;
    for (auto _ : state) {
        last = timeToExit(arguments);
        if (!last.failure.empty()) {
            state.SkipWithError(last.failure.c_str());
            return;
        }
        state.SetIterationTime(last.wholeMs / 1000);
    }
    state.counters["cpu_ms"] = last.cpuMs;
    state.counters["faults"] = last.faults;
}

void BM_HelpBaseline(benchmark::State& state)
{
    exitRow(state, {"--help"});
}

void BM_ExecAsServiceBaseline(benchmark::State& state)
{
    const std::string& folder = demoFolders().get(true);
    if (folder.empty()) {
        state.SkipWithError("the demo folder could not be made");
        return;
    }
    exitRow(state, {"-d", folder});
}

} // namespace

BENCHMARK(BM_ExecToTheFirstSplashFrame)
    ->Iterations(1)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelpBaseline)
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
