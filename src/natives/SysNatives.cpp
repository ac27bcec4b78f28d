/*
 * Implements the natives of one script class over services shared by the whole process: the
 * runtime, its scenes, the graphics system, the settings and the log. Each native reads its
 * arguments by slot and answers through NativeArgs, directly or by a small helper. Those that need
 * the runtime get it from sysRuntime, which fails the native when there is none, while leaving,
 * opening a URL and asking for the server host also work without it. The scene load limit is the
 * one piece of changeable state kept here; the random seed is held by the natives object.
 */
#include "natives/SysNatives.h"

#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "foundation/SystemInfo.h"
#include "graphics/IGraphicsSystem.h"
#include "natives/NativeArgs.h"
#include "natives/NodeRecords.h"
#include "ovo/Interpreter.h"
#include "ovo/NativeSupport.h"
#include "runtime/AppServices.h"
#include "runtime/AppSettings.h"
#include "runtime/IRuntime.h"
#include "runtime/PlatformUtilities.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraph.h"
#include "scenegraph/NodeHandles.h"
#include "scenegraph/SceneEvents.h"
#include "services/NetworkStart.h"
#include "supervisor/Supervisor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace TW {

namespace {

// The scene-file format of this runtime.
constexpr std::int32_t kSysRuntimeFormatVersion = 0x90028;
// The walk's default behaviour while a script reviews a range of activities.
constexpr std::int32_t kSysReviewBehavior = 14;
// Put into the runtime context as SceneRunMode when a review opens its own transaction.
constexpr std::int32_t kSysReviewRunMode = 4;

// In milliseconds. Being atomic, it may be changed on another thread while setScene runs; a wait
// that has begun keeps the limit it read at its start.
std::atomic<std::int64_t> g_sysSceneLoadLimitMs{60000};

// Fails the native when there is no runtime, so callers use the reference without a test.
IRuntime& sysRuntime()
{
    IRuntime* runtime = theRuntime();
    if (!runtime)
        NativeArgs::fail();
    return *runtime;
}

// The node argument, or null for 0 or a value that names no live node.
ISceneGNode* sysOptionalNode(NativeArgs& a, int slot)
{
    return NativeInterface::nodeOf(a.i(slot));
}

// The way back from sysOptionalNode: turns a node into the value a script holds for it.
std::int32_t* sysRetNode(NativeArgs& a, ISceneGNode* node)
{
    return a.ret(NativeInterface::valueOf(node));
}

void sysInfo(const char* method, const char* text)
{
    TW_LOG(LogLevel::Info, "interp", "NI", method, text);
}

// ---- Scenes

ISceneGraph* sysSceneNamed(NativeArgs& a, int slot)
{
    const TWString name = a.needString(slot);
    // Scenes are looked up by interned name. The result is null both for an unknown name and for a
    // graph that is not an ISceneGraph, and callers treat the two alike.
    return dynamic_cast<ISceneGraph*>(sysRuntime().getSceneGraph(NameAtomTable::intern(name)));
}

// Load problems go to the log only: setScene answers nothing in either case, and the script runs
// on.
void sysSceneLoadProblem(const TWString& name, const char* what)
{
    TW_LOG(LogLevel::Error, "interp", "NI", "Sys_setScene", "The scene " << name << " " << what);
}

// Loads the scene on this thread and waits until it is loaded, has failed, or
// the limit passed (scripts that switch scenes go on once it is there).
std::int32_t* sysSetScene(NativeArgs& a)
{
    const std::int32_t script = a.i(0);
    const TWString name = a.needString(1);
    ISceneGraph* graph = sysSceneNamed(a, 1);
    if (!graph) {
        sysSceneLoadProblem(name, "cannot be found");
        return a.none();
    }
    // The script is registered for the scene before loading starts, and this is not taken back
    // here if the load then fails.
    a.vm().registerSceneGraphObject(script, graph->name());
    auto* scene = dynamic_cast<IScene*>(graph);
    // An IScene is asked to load and says whether it took the request. Any other graph is not
    // loaded here and counts as reading only if it has already reached Read.
    const bool reading = scene ? scene->LoadScene() : graph->loadState() >= LoadState::Read;
    const auto limit = std::chrono::milliseconds(g_sysSceneLoadLimitMs.load());
    // The steady clock keeps the wait right when the system time is changed. Counting starts after
    // LoadScene has returned, so time spent inside that call does not use up the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Taken while the graph is known to exist. The loop resolves this handle to learn whether the
    // graph is still there without touching a pointer that may dangle.
    const std::uint32_t handle = graph->handle();
    for (;;) {
        // The load may have dropped the graph.
        ISceneGNode* live = NodeHandles::resolve(handle);
        // Only the addresses are compared here. This test has to stay ahead of the loadState calls
        // below, which read the graph.
        if (live != graph) {
            sysSceneLoadProblem(name, "went away while it loaded");
            break;
        }
        if (graph->loadState() >= LoadState::Ready)
            break;
        // A refused load is no failure if the state shows that reading is under way anyway; the
        // loop then waits on. When LoadScene answered true this test does not fire, and the wait
        // ends by readiness, loss of the graph or the deadline.
        if (!reading && graph->loadState() < LoadState::BeingRead) {
            sysSceneLoadProblem(name, "failed to load");
            break;
        }
        // Tested after readiness, so a scene that becomes ready in the last round is not reported
        // as late.
        if (std::chrono::steady_clock::now() >= deadline) {
            sysSceneLoadProblem(name, "did not load in time");
            break;
        }
        // Gives the processor to the loading threads between checks; without it the loop would
        // spin at full load.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return a.none();
}

// Starts a load without waiting for it, unlike setScene. A scene that is already ready is
// announced at once from here, since no load will follow to do it. An unknown name is passed over
// without a log entry.
std::int32_t* sysDownloadScene(NativeArgs& a)
{
    const std::int32_t script = a.i(0);
    ISceneGraph* graph = sysSceneNamed(a, 1);
    if (!graph)
        return a.none();
    Interpreter& vm = a.vm();
    if (graph->loadState() >= LoadState::Ready) {
        // The broadcast passes the scene's script class along, so a missing one is created first.
        if (graph->scriptClass() == 0)
            graph->createOvoClassRef();
        vm.registerSceneGraphObject(script, graph->name());
        vm.broadcastOnSceneLoaded(graph->name(), graph->scriptClass());
        return a.none();
    }
    vm.registerSceneGraphObject(script, graph->name());
    if (ISceneSGMgr* manager = graph->sceneManager())
        manager->setLoadPending(false);
    // The runtime announces the scene once it is loaded; the script hears of it then.
    graph->runLoadStages(nullptr, true, true);
    return a.none();
}

// The script value of a scene, or 0 for a null scene or one that is not an ISceneGraph.
std::int32_t sysScriptOf(ISceneFile* scene)
{
    auto* graph = dynamic_cast<ISceneGraph*>(scene);
    return graph ? graph->scriptClass() : 0;
}

std::int32_t* sysGetCurrentScene(NativeArgs& a)
{
    IRuntime& runtime = sysRuntime();
    ISceneFile* current = runtime.currentSceneGraph();
    // With no current scene, the desktop scene answers in its place.
    return a.ret(sysScriptOf(current ? current : runtime.desktopScene()));
}

std::int32_t* sysSendCommand(NativeArgs& a)
{
    ISceneGraph* graph = sysSceneNamed(a, 0);
    // A command for an unknown scene is dropped without a log entry.
    if (graph)
        graph->HandleCommand(ToolCommand(a.s(1)));
    return a.none();
}

// ---- Leaving

std::int32_t* sysExit(NativeArgs& a)
{
    a.vm().stop();
    IRuntime* runtime = theRuntime();
    IRuntimeApp* app = runtime ? runtime->app() : nullptr;
    // The app decides when there is one, otherwise the runtime's scenes do. With neither, nothing
    // can refuse and the quit is posted.
    const bool mayClose = app ? app->mayClose() : (!runtime || runtime->scenesAcceptShutdown());
    if (mayClose)
        postQuit();
    else
        TW_LOG(LogLevel::Info, "interp", "NI", "Sys_exit", "An active scene refused to close");
    return a.none();
}

std::int32_t* sysRestart(NativeArgs& a)
{
    IRuntime* runtime = theRuntime();
    // The wish to restart is recorded before the quit is posted, so it is in place when the
    // process winds down. Without an app the process-wide flag carries it. Unlike exit, no scene
    // is asked for consent.
    if (IRuntimeApp* app = runtime ? runtime->app() : nullptr)
        app->requestRestart();
    else
        setRestartRequested(true);
    postQuit();
    return a.none();
}

std::int32_t* sysURL(NativeArgs& a)
{
    const TWString url = a.s(0);
    IRuntime* runtime = theRuntime();
    IRuntimeApp* app = runtime ? runtime->app() : nullptr;
    // The earlier launching state is kept and put back at the end, so a launch inside another one
    // does not clear the outer one's mark.
    const bool before = app ? app->setLaunching(true) : false;
    // A full-screen window could cover the browser, so it is left before the launch; it is not
    // entered again here.
    if (app && app->isFullScreen())
        app->leaveFullScreen();
    // A failed launch shows its box there.
    openInBrowser(url);
    if (app)
        app->setLaunching(before);
    return a.none();
}

// ---- The Supervisor

std::int32_t* sysReviewActivity(NativeArgs& a)
{
    const TWString from = a.s(0), to = a.s(1);
    const bool stopBefore = a.b(2);
    CountedPointer<CSupervisor> supervisor = CSupervisor::GetCurrent();
    // No oid is passed: the review works on the current Supervisor and fails the native if there
    // is none.
    if (!supervisor)
        NativeArgs::fail();
    // The transaction stays open: the review ends when the script ends it.
    if (!supervisor->InTransaction()) {
        // A second review in a row finds the transaction open, so it neither nests another one nor
        // sets the run mode again.
        supervisor->beginTransaction();
        // Set after beginTransaction, so the change falls inside the transaction.
        supervisor->setRuntimeContextValue("SceneRunMode", IVariant(kSysReviewRunMode), true);
    }
    // Set on each call, also within an open transaction, and before the range runs.
    supervisor->SetDefaultBehavior(kSysReviewBehavior);
    return a.ret(supervisor->ExecuteActivityRange(from, to, stopBefore));
}

// ---- The overlay and the pointer

std::int32_t* sysShowSystemDialog(NativeArgs& a)
{
    ISceneGNode* node = sysOptionalNode(a, 0);
    // A value that names no live node answers 0 and shows no dialog.
    if (!node)
        return a.ret(std::int32_t{0});
    const std::int32_t handler = a.i(1);
    // A handler value of 0 becomes an empty variant rather than a variant holding the number 0,
    // which keeps "no handler" distinct.
    const IVariant stored = handler != 0 ? IVariant(std::int64_t{handler}) : IVariant();
    return sysRetNode(a, sysRuntime().showDialog(node, stored, a.b(2)));
}

std::int32_t* sysInstallMouse(NativeArgs& a)
{
    // No component would take the custom cursor away: that is uninstallMouse.
    if (ISceneGNode* component = sysOptionalNode(a, 0))
        sysRuntime().InstallSystemMouseCursor(component);
    return a.none();
}

std::int32_t* sysGetActorBeingBrowsed(NativeArgs& a)
{
    ISceneGNode* target = nullptr;
    ISceneGNode* subTarget = nullptr;
    // The call fills two targets; the second is fetched only because the signature asks for it.
    sysRuntime().getMouseTargets(target, subTarget);
    return sysRetNode(a, target);
}

std::int32_t* sysGetMouseLocation(NativeArgs& a)
{
    std::int32_t x = 0, y = 0;
    sysRuntime().getLastPointerPosition(x, y);
    // Floats hold whole numbers exactly up to 16777216, so pixel positions pass through unchanged.
    return retPoint2d(a, static_cast<float>(x), static_cast<float>(y));
}

std::int32_t* sysGetDesktopDimensions(NativeArgs& a)
{
    IRuntime& runtime = sysRuntime();
    return retDimensions(a, static_cast<float>(runtime.desktopWidth()), static_cast<float>(runtime.desktopHeight()));
}

// ---- The screen

IGraphicsSystem* sysGraphics()
{
    // Null both without a graphics system and when it is of another type, so callers test the
    // result.
    return dynamic_cast<IGraphicsSystem*>(graphicsSystem());
}

// The pixel at column `column` and row `row`, its bytes in memory order p0..p3
// answered as p3 p0 p1 p2 (high to low); -1 outside the canvas or without one.
std::int32_t* sysGetPixel(NativeArgs& a)
{
    // The script passes the row first, while getPixel of the canvas takes the column first.
    const std::int32_t row = a.i(0), column = a.i(1);
    IGraphicsSystem* graphics = sysGraphics();
    ACanvas* canvas = graphics ? graphics->getScreenCanvas() : nullptr;
    // On a canvas 800 wide the last valid column is 799; 800 already answers -1.
    if (!canvas || column < 0 || row < 0 || column >= canvas->width() || row >= canvas->height())
        return a.ret(std::int32_t{-1});
    const std::uint32_t word = canvas->getPixel(column, row);
    std::uint8_t p[4];
    std::memcpy(p, &word, 4);
    // Bytes 11 22 33 44 (hex) in memory give 0x44112233. Copying them out with memcpy makes the
    // order depend on memory, not on how the processor reads a word.
    const std::uint32_t value = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    return a.ret(static_cast<std::int32_t>(value));
}

std::int32_t* sysUseLocalFont(NativeArgs& a)
{
    const TWString file = a.s(0);
    IGraphicsSystem* graphics = sysGraphics();
    if (!graphics || file.empty())
        return a.none();
    FontInstaller& fonts = graphics->fontInstaller();
    const auto& installed = fonts.installed();
    // A file already in the list is not installed again, so scripts may call this repeatedly for
    // the same font.
    if (std::find(installed.begin(), installed.end(), file) == installed.end())
        fonts.installFont(file);
    return a.none();
}

// ---- Simulated input

std::int32_t* sysQueue(std::unique_ptr<IEvent> event, NativeArgs& a)
{
    // Posted on the user's behalf, not typed or clicked.
    event->setHardwareEvent(false);
    // The queue takes ownership of the event. If there is no runtime the native fails first, and
    // the unique_ptr frees the event.
    sysRuntime().eventQueue().push(std::move(event));
    return a.none();
}

std::int32_t* sysSimulateButtonEvent(NativeArgs& a)
{
    std::int32_t x = 0, y = 0;
    sysRuntime().getLastPointerPosition(x, y);
    // The button event takes place at the last known pointer position, as the script passes none.
    // Slot 2 is cut to 16 bits: 65537 would arrive as 1.
    return sysQueue(std::make_unique<IEvent>(a.i(0), a.i(1), static_cast<std::uint16_t>(a.i(2)), false, x, y), a);
}

// ---- The machine

TWString sysCpuTypeText()
{
    switch (getArchitectureCode()) {
    case Architecture::X86:
        return "x86";
    case Architecture::X86_64:
        return "x64";
    default:
        return "Unknown Proc";
    }
}

std::int32_t* sysGetCPUSpeed(NativeArgs& a)
{
    CpuInfo info;
    getCpuInfo(info);
    // The braces refuse to compile if the field were ever wider than 32 bits, where a cast would
    // cut it silently.
    return a.ret(std::int32_t{info.speedMHz});
}

// The C run-time generator's multiplier and increment; the sums wrap in 32 bits.
std::int32_t sysRandom(std::uint32_t& seed, std::int32_t low, std::int32_t high)
{
    // The number of values in the range, both ends included: 5 to 10 gives 6. Unsigned arithmetic
    // makes an overflow wrap instead of being undefined.
    const std::uint32_t n = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) + 1u;
    // The count wraps to 0 for the full 32-bit range, and also when high is low - 1. The modulo
    // below would then divide by zero, so low is answered and the seed stays as it was.
    if (n == 0)
        return low;
    seed = seed * 214013u + 2531011u;
    // Uses 15 bits of the seed, so a draw reaches at most low + 32767. With seed 1 and the range 5
    // to 10, the new seed is 2745024, its upper part is 41, 41 % 6 is 5, and the answer is 10.
    const std::uint32_t drawn = ((seed >> 16) & 0x7FFFu) % n;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + drawn);
}

TWString sysServerHost()
{
    IRuntime* runtime = theRuntime();
    IRuntimeApp* app = runtime ? runtime->app() : nullptr;
    const TWString fallback(ServiceNetwork::kDefaultNSHost);
    if (!app)
        return fallback;
    // The same default host serves twice: as the answer without an app, and as the fallback handed
    // to the settings lookup.
    return app->settings().getValue(AppSettings::AppConfig(), "NSHost", IVariant(fallback)).toString();
}

// ---- The log

std::int32_t* sysPrintln(NativeArgs& a)
{
    // A null string logs nothing, not even an empty line.
    if (a.i(0) == 0)
        return a.none();
    TW_LOG(LogLevel::Info, "Interp", "", "", a.s(0));
    return a.none();
}

std::int32_t* sysDumpStack(NativeArgs& a)
{
    try {
        const Interpreter& vm = a.vm();
        const ScriptFrame* frames = vm.frames();
        const std::uint32_t depth = vm.frameDepth();
        TWString text = "DumpStack:";
        // Goes from the innermost frame outwards and stops after ReportedFrames lines. The counter
        // runs from depth down to 1 and indexes i - 1, so it does not wrap below zero: a depth of
        // 3 lists frames 2, 1 and 0.
        for (std::uint32_t i = depth, shown = 0; i > 0 && shown < Interpreter::ReportedFrames; --i, ++shown) {
            const ScriptFrame& f = frames[i - 1];
            text += "\n    " + f.cls->m_name.text() + "." + f.method->m_name.text() + " " +
                f.method->m_signature.text() + " " + std::to_string(f.pc);
        }
        // The entry is logged under the innermost class and method. With no frames the fixed names
        // stand in, as frames[depth - 1] would lie outside the array.
        const TWString className = depth ? frames[depth - 1].cls->m_name.text() : TWString("UnknownClass");
        const TWString methodName = depth ? frames[depth - 1].method->m_name.text() : TWString("UnknownMethod");
        TW_LOG(LogLevel::Info, "Interp", className.c_str(), methodName.c_str(), text);
    } catch (...) {
        // A stack that cannot be read is not worth a failure of the script.
    }
    return a.none();
}

// Lets a script call the method without effect; bound to copyFont and debugBreak.
std::int32_t* sysNothing(NativeArgs& a)
{
    return a.none();
}

std::int32_t* sysZero(NativeArgs& a)
{
    return a.ret(std::int32_t{0});
}

} // namespace

std::chrono::milliseconds setSceneLoadLimit(std::chrono::milliseconds limit)
{
    // The exchange stores the new limit and fetches the old one in a single step, so no change
    // made in between is lost to a caller that restores it later.
    return std::chrono::milliseconds(g_sysSceneLoadLimitMs.exchange(limit.count()));
}

// These methods take no oid, so slot 0 is the script's first argument.
void bindSysNatives(NativeBindingTable& t)
{
    const char* c = "com.tarnwick.Sys";
    // Scenes: the value stack never moves, so the slots stay valid across the
    // script handlers these may run.
    t.bind(c, "setScene", nativeFn(sysSetScene));
    t.bind(c, "downloadScene", nativeFn(sysDownloadScene));
    t.bind(c, "getCurrentScene", nativeFn(sysGetCurrentScene));
    t.bind(c, "getDesktopScene", nativeFn([](NativeArgs& a) { return a.ret(sysScriptOf(sysRuntime().desktopScene())); }));
    t.bind(c, "sendCommand", nativeFn(sysSendCommand));

    t.bind(c, "pause", nativeFn([](NativeArgs& a) {
               sysInfo("Sys_pause", "NI_pause");
               sysRuntime().Pause(true);
               return a.none();
           }));
    // Logs the same entry as pause, so the two look alike in the log; the script's flag goes where
    // pause passes true.
    t.bind(c, "_pauseParam1", nativeFn([](NativeArgs& a) {
               sysInfo("Sys_pause", "NI_pause");
               sysRuntime().Pause(a.b(0));
               return a.none();
           }));
    t.bind(c, "resume", nativeFn([](NativeArgs& a) {
               sysInfo("Sys_resume", "NI_resume");
               sysRuntime().Resume();
               return a.none();
           }));
    t.bind(c, "exit", nativeFn(sysExit));
    t.bind(c, "restart", nativeFn(sysRestart));
    t.bind(c, "URL", nativeFn(sysURL));

    t.bind(c, "reviewActivity", nativeFn(sysReviewActivity));
    t.bind(c, "downloadActivity", nativeFn(sysZero));
    t.bind(c, "cancelDownloadForActivity", nativeFn(sysZero));
    t.bind(c, "getActivityAvailibilityStatus",
           nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{std::rand() % 3999 / 1000}); }));
    t.bind(c, "getActivityPercentDownloaded", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{std::rand() % 100}); }));

    t.bind(c, "_showSystemDialog", nativeFn(sysShowSystemDialog));
    t.bind(c, "_destroySystemDialog", nativeFn([](NativeArgs& a) {
               sysRuntime().closeTopDialog();
               return a.none();
           }));
    t.bind(c, "_installWaitingGraphic", nativeFn([](NativeArgs& a) {
               // A value that names no node is passed on as null, while installMouse ignores such
               // a value.
               sysRuntime().setWaitingDisplay(sysOptionalNode(a, 0));
               return a.none();
           }));
    t.bind(c, "_getWaitingGraphic", nativeFn([](NativeArgs& a) { return sysRetNode(a, sysRuntime().getWaitingDisplay()); }));
    t.bind(c, "isWaitingGraphicShown", nativeFn([](NativeArgs& a) { return a.ret(sysRuntime().isWaiting()); }));
    t.bind(c, "showWaitingGraphic", nativeFn([](NativeArgs& a) {
               sysRuntime().setWaiting(a.b(0));
               return a.none();
           }));
    t.bind(c, "installPauseGraphic", nativeFn([](NativeArgs& a) {
               sysRuntime().setPauseDisplay(sysOptionalNode(a, 0));
               return a.none();
           }));
    t.bind(c, "installMouse", nativeFn(sysInstallMouse));
    t.bind(c, "uninstallMouse", nativeFn([](NativeArgs& a) {
               // The null component that installMouse holds back is passed here on purpose, to
               // take the custom cursor away.
               sysRuntime().InstallSystemMouseCursor(nullptr);
               return a.none();
           }));
    t.bind(c, "showSystemMouse", nativeFn([](NativeArgs& a) {
               sysRuntime().showSystemCursor(a.b(0));
               return a.none();
           }));
    t.bind(c, "_getActorBeingBrowsed", nativeFn(sysGetActorBeingBrowsed));
    t.bind(c, "_getActorWithFocus", nativeFn([](NativeArgs& a) { return sysRetNode(a, sysRuntime().getKeyboardFocus()); }));
    t.bind(c, "_getActorWithTextCursor",
           nativeFn([](NativeArgs& a) { return sysRetNode(a, sysRuntime().getKeyEditControl()); }));
    t.bind(c, "getMouseLocation", nativeFn(sysGetMouseLocation));
    t.bind(c, "getDesktopDimensions", nativeFn(sysGetDesktopDimensions));
    t.bind(c, "getPixel", nativeFn(sysGetPixel));

    t.bind(c, "simulateButtonEvent", nativeFn(sysSimulateButtonEvent));
    t.bind(c, "simulateMouseMoveEvent", nativeFn([](NativeArgs& a) {
               // Unlike the button event, this one is built from the script's three values alone
               // and does not ask for the pointer position.
               return sysQueue(std::make_unique<IEvent>(a.i(0), a.i(1), a.i(2)), a);
           }));
    t.bind(c, "getCapsLock", nativeFn([](NativeArgs& a) { return a.ret(getCapsLock()); }));
    t.bind(c, "setCapsLock", nativeFn([](NativeArgs& a) {
               setCapsLock(a.b(0));
               return a.none();
           }));

    // The clock is cut to 32 bits: past 2147483647 ms, about 24.8 days, the answer turns negative.
    t.bind(c, "getTime", nativeFn([](NativeArgs& a) { return a.ret(static_cast<std::int32_t>(getAppClockMs())); }));
    t.bind(c, "getRuntimeFormatVersion", nativeFn([](NativeArgs& a) { return a.ret(kSysRuntimeFormatVersion); }));
    t.bind(c, "getCPUType", nativeFn([](NativeArgs& a) { return a.retString(sysCpuTypeText()); }));
    t.bind(c, "getCPUSpeed", nativeFn(sysGetCPUSpeed));
    t.bind(c, "getPlatform", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{getOSFamily()}); }));
    t.bind(c, "getSystemOS", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{getOSCode()}); }));
    // sysRandom updates the seed by reference, so successive calls continue one sequence.
    t.bind(c, "random", nativeFn([](NativeArgs& a) { return a.ret(sysRandom(a.natives().randomSeed(), a.i(0), a.i(1))); }));
    t.bind(c, "seedRandom", nativeFn([](NativeArgs& a) {
               // The same seed brings back the same sequence of numbers for the same ranges. A
               // negative argument is taken as its unsigned 32-bit pattern.
               a.natives().randomSeed() = static_cast<std::uint32_t>(a.i(0));
               return a.none();
           }));

    t.bind(c, "getDebugLevel", nativeFn([](NativeArgs& a) { return a.ret(std::int32_t{LogChannelTable::getDebugLevel(a.i(0))}); }));
    t.bind(c, "setDebugLevel", nativeFn([](NativeArgs& a) {
               return a.ret(std::int32_t{LogChannelTable::setDebugLevel(a.i(0), a.i(1))});
           }));
    t.bind(c, "println", nativeFn(sysPrintln));
    t.bind(c, "dumpStack", nativeFn(sysDumpStack));
    t.bind(c, "server", nativeFn([](NativeArgs& a) { return a.retString(sysServerHost()); }));
    t.bind(c, "useLocalFont", nativeFn(sysUseLocalFont));
    t.bind(c, "copyFont", nativeFn(sysNothing));
    t.bind(c, "debugBreak", nativeFn(sysNothing));
}

} // namespace TW
