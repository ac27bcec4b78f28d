// com.tarnwick.Sys through a started runtime whose interpreter is the program's
// (the class files of tests/data/natives in the runtime's store): random numbers
// against an independent generator, the debug channels, the stack dump, the
// screen's pixels, the overlay, leaving and restarting, the browser launch, and
// loading scenes.
#include "../runtime/SceneWorld.h"
#include "StoredClasses.h"
#include "assets/AssetStore.h"
#include "assets/LocalStore.h"
#include "foundation/AppLog.h"
#include "foundation/LogChannelTable.h"
#include "foundation/SystemInfo.h"
#include "graphics/IGraphicsSystem.h"
#include "natives/NativeBuilders.h"
#include "natives/SysNatives.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/NativeInterface.h"
#include "ovo/NativeSupport.h"
#include "platform/Desktop.h"
#include "runtime/IRuntime.h"
#include "runtime/InterpreterServices.h"
#include "runtime/OverlayServices.h"
#include "runtime/ScreenServices.h"
#include "scenegraph/IScene.h"
#include "scenegraph/MGroup.h"
#include "ui/UIScreenComponent.h"
#include "support/GraphicsDoubles.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestLog.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace TW;
using namespace RuntimeTest;
namespace fs = std::filesystem;

// The application as Sys sees it: full screen or not, and what the browser
// launch found (the launch flag while it asked about full screen).
class SysApp : public TestApp {
public:
    // The runtime asks through a const method, so the list it appends to is mutable. Each entry
    // tells whether the launch flag was up at that question.
    bool isFullScreen() const override
    {
        launchingSeen.push_back(launching());
        return fullScreen;
    }
    // Clears the flag as well, so a later question in the same launch sees a window.
    void leaveFullScreen() override
    {
        journal.push_back("leave full screen");
        fullScreen = false;
    }
    bool fullScreen = false;
    mutable std::vector<bool> launchingSeen;
};

// An overlay that does what the program's does with its groups, in memory.
class SysOverlay : public IScene, public ISystemOverlay {
public:
    SysOverlay() : IScene("SystemOverlay") {}
    void showPauseGraphic(bool show) override { pauseShown = show; }
    void showWaiting(bool show) override { waiting = show; }
    bool getWaitingShown() const override { return waiting; }
    // Keeps only the name, so the graphic itself need not outlive the call; null leaves an empty
    // name.
    bool setPauseGraphic(ISceneGNode* graphic, bool) override
    {
        pauseGraphic = graphic ? graphic->name().text().std() : std::string();
        return true;
    }
    bool setWaitingGraphic(ISceneGNode* graphic) override
    {
        waitingGraphic = graphic;
        return true;
    }
    ISceneGNode* getWaitingGraphic() const override { return waitingGraphic; }
    // Records the dialog and its handler and returns the node, which the native passes on as its
    // result.
    ISceneGNode* pushDialog(ISceneGNode* node, const IVariant& handler) override
    {
        // A null handler is kept as -1 and one of a type other than 64-bit integer as -2, so a
        // wrongly typed handler shows up in the comparison.
        dialogs.push_back(node);
        // Kept as a 64-bit integer.
        handlers.push_back(handler.isNull() ? -1 : handler.type() == IVariant::TInt64 ? handler.toLongLong() : -2);
        return node;
    }
    void popDialog() override
    {
        // Popping without a dialog does nothing. The handlers stay, so that list is the history of
        // all pushes.
        if (!dialogs.empty())
            dialogs.pop_back();
    }
    bool hasDialog() const override { return !dialogs.empty(); }

    bool pauseShown = false;
    bool waiting = false;
    std::string pauseGraphic;
    ISceneGNode* waitingGraphic = nullptr;
    std::vector<ISceneGNode*> dialogs;
    std::vector<std::int64_t> handlers;
};

// A scene that may refuse the program's end.
class SysRefusingScene : public IScene, public ISceneShutdownQuery {
public:
    SysRefusingScene() : IScene("Refusing") {}
    bool acceptsShutdown() override { return accepts; }
    // Refuses until a test says otherwise.
    bool accepts = false;
};

// Calls the Sys natives in two ways: call() and its wrappers run a native directly on the slots,
// with no script frame, while runStatic() goes through a script method. The direct way suits plain
// values; the script way is needed for call chains, receivers and their counters.
class SysWorld : public testing::Test {
protected:
    void SetUp() override
    {
        // The desktop test reads 640 and 480 back as the desktop's size.
        vm = NativesTest::startScriptRuntime(runtime, app, 640, 480);
        ASSERT_NE(vm, nullptr);
        // Added after the start, so lines logged while the runtime came up are not in it.
        AppLog::addLogger(SmartPointer<Logger>(log), "");
    }
    void TearDown() override
    {
        AppLog::clearLoggers(2, "");
        runtime.reset();
        LogChannelTable::reset();
        // The quit and restart requests belong to the process and not to the runtime, so without
        // these two lines one test's exit would be seen by the next.
        Platform::clearQuitRequest();
        setRestartRequested(false);
    }

    // Calls the native on the slots; the slots it left.
    std::int32_t call(const char* method, std::vector<std::int32_t> args = {})
    {
        // Looks the function up in the same table that the interpreter's natives are bound in.
        const NativeInterface::NativeFunction* f =
            vm->natives().find(NameAtomTable::intern("com.tarnwick.Sys"), NameAtomTable::intern(method));
        if (!f)
            throw std::runtime_error(std::string("not bound: ") + method);
        // Arguments and results share the eight slots. Clearing all of them makes unused arguments
        // read as 0 and keeps an earlier result from passing for a new one.
        std::fill(std::begin(slots), std::end(slots), 0);
        std::copy(args.begin(), args.end(), slots);
        // A native returns the position after its last result, so the distance from the start is
        // the number of slots: 0 for no result, 1 for an int or a handle.
        return static_cast<std::int32_t>((*f)(vm->natives(), slots, vm->objectTable()) - slots);
    }
    // Checks that exactly one slot was left and returns it. The value must be used or copied
    // before the next call, which overwrites the slots.
    std::int32_t one(const char* method, std::vector<std::int32_t> args = {})
    {
        EXPECT_EQ(call(method, std::move(args)), 1) << method;
        return slots[0];
    }
    void none(const char* method, std::vector<std::int32_t> args = {})
    {
        EXPECT_EQ(call(method, std::move(args)), 0) << method;
    }
    std::int32_t str(const std::string& s) { return vm->newString(TWString(s)); }
    // Returns null when the class cannot be loaded; otherwise the class is initialised before
    // anyone runs a method on it.
    JClass* scriptClass(const char* name)
    {
        JClass* c = vm->loader().LoadClassFile(NameAtomTable::intern(name), {});
        if (c)
            vm->loader().initClass(c, {});
        return c;
    }
    // A static method's result slot (an int, or an object's handle).
    std::int32_t runStatic(const char* cls, const char* method)
    {
        IVariant result;
        std::int32_t raw = 0;
        vm->executeMethod(result, scriptClass(cls), 0, NameAtomTable::intern(method), {}, true, &raw);
        return raw;
    }
    // Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0.
    static float floatOf(std::int32_t bits)
    {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    std::unique_ptr<NativeBuilders> builders = installNativeBuilders();
    // Declared above runtime, so it is installed before SetUp and removed only after the runtime
    // is gone.
    ScopedInstall<InterpreterFactory> factory{&setInterpreterFactory,
                                              InterpreterFactory([] { return std::make_unique<Interpreter>(); })};
    // Set when the factory below runs, so it is null until a test creates the system overlay.
    SysOverlay* overlay = nullptr;
    // Captures this to note the overlay it made, which the runtime otherwise returns only through
    // its interfaces. The scene is initialised before it is handed over.
    ScopedInstall<SystemOverlayFactory> overlays{&setSystemOverlayFactory, SystemOverlayFactory([this] {
                                                     overlay = new SysOverlay;
                                                     overlay->InitNewScene();
                                                     return overlay;
                                                 })};
    SysApp app;
    Boxes boxes;
    std::unique_ptr<IRuntime> runtime;
    Interpreter* vm = nullptr;
    // A counted pointer, so the test can still read the lines while the log holds its own
    // reference.
    CountedPointer<TWTest::CapturingLogger> log = makeCounted<TWTest::CapturingLogger>(0x1FF, 0);
    std::int32_t slots[8] = {};
};

using SysNatives = SysWorld;
using SysSceneNatives = SysWorld;

// The generator the C run-time library uses, written again in python: the draws of
// each row from its seed.
const char* const kSysLcg = R"(
import sys
args = [int(a) for a in sys.argv[1:]]
for i in range(0, len(args), 4):
    seed, low, high, count = args[i:i + 4]
    seed &= 0xFFFFFFFF
    out = []
    for _ in range(count):
        n = (high - low + 1) & 0xFFFFFFFF
        if n == 0:
            out.append(low)
            continue
        seed = (seed * 214013 + 2531011) & 0xFFFFFFFF
        v = (low + ((seed >> 16) & 0x7FFF) % n) & 0xFFFFFFFF
        out.append(v - (1 << 32) if v >= 1 << 31 else v)
    print(' '.join(str(v) for v in out))
)";

// The python script prints one line for each row, and the native must draw the same numbers from
// the same seed. For the die, seed 7 moves to 7 * 214013 + 2531011 = 4029102; shifted right by 16
// that is 61, 61 % 6 is 1, and the first throw is 2.
TEST_F(SysNatives, RandomDrawsFollowTheGeneratorWithBothEndsIncluded)
{
    // The size of the range is high - low + 1 in 32 bits. For 10 and 0 it wraps to 4294967287, so
    // the remainder leaves the draw whole and results run from 10 to 32777. For 4 and 3, and for
    // the whole int range, it is 0, and low is returned without a draw.
    struct Case {
        const char* name;
        std::int32_t seed, low, high, count;
    } cases[] = {
        {"one value, the seed still moves", 1, 5, 5, 6},
        {"a die", 7, 1, 6, 40},
        {"high below low wraps to a huge range", 12345, 10, 0, 20},
        {"negative range", -5, -100, 100, 30},
        {"high one below low: low, the seed kept", 99, 4, 3, 3},
        {"the whole int range: low", 3, INT_MIN, INT_MAX, 3},
        {"a wide range past the 15 bits", 42, 0, 1000000, 10},
    };
    std::vector<std::string> args;
    for (const Case& c : cases)
        for (std::int32_t v : {c.seed, c.low, c.high, c.count})
            args.push_back(std::to_string(v));
    // The lines come in the order of the rows, so both loops must walk the same table.
    std::istringstream expected(TWTest::runPython(kSysLcg, args));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_TRUE(std::getline(expected, line));
        // Seeding for each row makes it independent of how many draws the rows before it took.
        none("seedRandom", {c.seed});
        std::string drawn;
        for (std::int32_t i = 0; i < c.count; ++i)
            drawn += (i ? " " : "") + std::to_string(one("random", {c.low, c.high}));
        EXPECT_EQ(drawn, line);
    }
    // A range that leaves the seed as it was: the next draw is the seed's first.
    none("seedRandom", {77});
    EXPECT_EQ(one("random", {8, 7}), 8);
    // A range of 32768 values passes all 15 bits through. From seed 77 the first draw is 19010012
    // shifted right by 16, which is 290; a seed moved by the call above would give another number.
    const std::int32_t first = one("random", {0, 32767});
    none("seedRandom", {77});
    EXPECT_EQ(one("random", {0, 32767}), first);
}

// Channels 0 to 29 exist; for 30, -1 and 1000 both natives answer -1. The rows build on each
// other: channel 0 is set to 3 first, so its second row finds 3 as the previous level.
TEST_F(SysNatives, DebugLevelsOfTheThirtyChannels)
{
    struct Case {
        std::int32_t channel, level, previous, after;
    } cases[] = {{0, 3, 0, 3}, {29, 5, 0, 5}, {0, 1, 3, 1}, {30, 2, -1, -1}, {-1, 2, -1, -1}, {1000, 4, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // The level comes before the channel in the slots, and the result is the level that was
        // replaced.
        EXPECT_EQ(one("setDebugLevel", {c.level, c.channel}), c.previous);
        EXPECT_EQ(one("getDebugLevel", {c.channel}), c.after);
    }
}

TEST_F(SysNatives, DumpStackLogsTheCallChainInnermostFirst)
{
    // The 3 comes back through both script methods, so the script carried on after the dump.
    ASSERT_EQ(runStatic("SysChecks", "dumpFromInside"), 3);
    std::string dump;
    // Other lines may be in the log; the last one with the heading is kept.
    for (const std::string& line : log->lines())
        if (line.find("DumpStack:") != std::string::npos)
            dump = line;
    ASSERT_FALSE(dump.empty());
    // The native's own frame first; each frame's code offset after its signature.
    const std::regex shape(R"(DumpStack:\n    com\.tarnwick\.Sys\.dumpStack \(\)V 0)"
                           R"(\n    SysChecks\.inner \(I\)I [1-9]\d*\n    SysChecks\.dumpFromInside \(\)I [1-9]\d*\n)");
    // The whole text has to match, so an extra frame or a different order fails. The native frame
    // has offset 0, and the two script frames must have offsets above 0.
    EXPECT_TRUE(std::regex_match(dump, shape)) << dump;
    // No script runs: nothing but the heading.
    log->clear();
    // Called directly on the slots, so the interpreter has no script frame to list.
    none("dumpStack");
    EXPECT_EQ(log->lines(), std::vector<std::string>{"DumpStack:\n"});
}

TEST_F(SysNatives, GetPixelReadsThePaintedScreenCanvasByRowAndColumn)
{
    // Without a screen canvas nothing can be read.
    EXPECT_EQ(one("getPixel", {0, 0}), -1);
    IGraphicsSystem graphics;
    ASSERT_TRUE(graphics.init({"Skia"}, std::make_unique<TWTest::TestVideoCard>(nullptr)));
    // 32 wide and 16 high, so the rows run from 0 to 15 and the columns from 0 to 31.
    ASSERT_EQ(graphics.setOffscreenMode(32, 16, PixelFormat::kPix32), 0);
    ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, static_cast<AGraphicsSystem*>(&graphics));
    // Painted as 0xAARRGGBB; read as alpha, blue, green, red (high to low).
    struct Case {
        // Red and blue change places: 0xFF102030 has red 10, green 20 and blue 30 in hex, and is
        // read as 0xFF302010. The pure red and pure blue rows show the swap on its own.
        std::uint32_t colour;
        std::int32_t expected;
    } cases[] = {{0xFF102030u, static_cast<std::int32_t>(0xFF302010u)}, {0xFFFF0000u, static_cast<std::int32_t>(0xFF0000FFu)},
                 {0xFF0000FFu, static_cast<std::int32_t>(0xFFFF0000u)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        // Fills the whole canvas, so the first and last pixel and one in between must all read the
        // same.
        graphics.getScreenCanvas()->clear(c.colour);
        // The pair 15, 31 is the last valid row and column; one step further in either direction
        // is refused below.
        for (auto [row, column] : {std::pair{0, 0}, std::pair{15, 31}, std::pair{7, 20}})
            EXPECT_EQ(one("getPixel", {row, column}), c.expected);
        // Row and column are not swapped: row 20 is past the 16 rows.
        for (auto [row, column] : {std::pair{20, 7}, std::pair{-1, 0}, std::pair{0, 32}, std::pair{16, 0}})
            EXPECT_EQ(one("getPixel", {row, column}), -1);
    }
    graphics.shutdown();
}

// Walks the overlay natives in one sequence, where later checks depend on earlier steps: the
// handler list grows through the test, and each pause has to be ended before the next one.
TEST_F(SysNatives, OverlayGraphicsDialogsAndTheWaitingDisplay)
{
    // This call runs the installed factory, which is what sets overlay.
    ASSERT_NE(runtime->createSystemOverlay(), nullptr);
    ASSERT_NE(overlay, nullptr);
    MGroup spinner("Spinner"), pauseSign("PauseSign"), dialog("Dialog1");
    const std::int32_t spinnerValue = NativeInterface::valueOf(&spinner);

    // Only the default graphic: nothing installed.
    EXPECT_EQ(one("_getWaitingGraphic"), 0);
    none("_installWaitingGraphic", {spinnerValue});
    EXPECT_EQ(one("_getWaitingGraphic"), spinnerValue);
    none("installPauseGraphic", {NativeInterface::valueOf(&pauseSign)});
    EXPECT_EQ(overlay->pauseGraphic, "PauseSign");

    // Showing twice and hiding once ends hidden, so the native sets a state and does not count its
    // calls.
    struct Case {
        bool show;
        bool shown;
    } waits[] = {{true, true}, {true, true}, {false, false}};
    for (const Case& c : waits) {
        SCOPED_TRACE(c.show);
        none("showWaitingGraphic", {c.show});
        EXPECT_EQ(one("isWaitingGraphicShown"), c.shown ? 1 : 0);
    }

    // A dialog that pauses, with its handler; then one without either.
    EXPECT_EQ(one("_showSystemDialog", {NativeInterface::valueOf(&dialog), 1234, 1}), NativeInterface::valueOf(&dialog));
    // The 1 in the last slot asks for the pause, which holds the runtime without putting up the
    // pause graphic.
    EXPECT_TRUE(runtime->isPaused());
    EXPECT_FALSE(overlay->pauseShown);
    // No dialog to show: the answer is 0, and neither the handler 5 nor a further pause is kept.
    EXPECT_EQ(one("_showSystemDialog", {0, 5, 1}), 0);
    none("_destroySystemDialog");
    EXPECT_TRUE(overlay->dialogs.empty());
    // A single destroy ends the pause, so the refused dialog above did not add one of its own.
    EXPECT_FALSE(runtime->isPaused());
    EXPECT_EQ(overlay->handlers, (std::vector<std::int64_t>{1234}));
    EXPECT_EQ(one("_showSystemDialog", {NativeInterface::valueOf(&dialog), 0, 0}), NativeInterface::valueOf(&dialog));
    EXPECT_FALSE(runtime->isPaused());
    // A handler of 0 reaches the overlay as a null variant, recorded as -1.
    EXPECT_EQ(overlay->handlers, (std::vector<std::int64_t>{1234, -1}));
    none("_destroySystemDialog");

    // The pause natives: with and without the pause graphic, logged.
    none("pause");
    EXPECT_TRUE(overlay->pauseShown);
    none("resume");
    EXPECT_FALSE(runtime->isPaused());
    none("_pauseParam1", {0});
    EXPECT_TRUE(runtime->isPaused());
    EXPECT_FALSE(overlay->pauseShown);
    none("resume");
    // pause and _pauseParam1 log the same text, so one call of each makes two.
    EXPECT_EQ(log->countOf("NI_pause"), 2u);
    EXPECT_EQ(log->countOf("NI_resume"), 2u);
}

// Refusal is tried first and agreement second. The script stops in both cases; only the quit
// request depends on the scene's answer.
TEST_F(SysNatives, ExitQuitsOnlyWhenEveryActiveSceneAgrees)
{
    auto* scene = new SysRefusingScene;
    scene->InitNewScene();
    // The scene is asked only when it is active, so the test makes sure of that before it calls
    // exit.
    ASSERT_TRUE(runtime->SubmitScene(scene, true));
    ASSERT_TRUE(runtime->isActiveScene(scene));
    for (bool accepts : {false, true}) {
        SCOPED_TRACE(accepts);
        Platform::clearQuitRequest();
        // The exit of the previous pass stopped the interpreter, so it is started again; otherwise
        // the check for stopped would prove nothing.
        vm->start(runtime.get());
        scene->accepts = accepts;
        none("exit");
        EXPECT_TRUE(vm->stopped());
        EXPECT_EQ(Platform::quitRequested(), accepts);
    }
    // Leaving for good must not set the flag that would bring the program up again.
    EXPECT_FALSE(restartRequested());
}

// Unlike exit, this sets both requests: the restart flag and the end of the loop. TearDown clears
// the two.
TEST_F(SysNatives, RestartIsRequestedAndTheLoopAskedToEnd)
{
    EXPECT_FALSE(restartRequested());
    none("restart");
    EXPECT_TRUE(restartRequested());
    EXPECT_TRUE(Platform::quitRequested());
}

TEST_F(SysNatives, UrlHandsTheAddressAsOneArgumentToTheLauncher)
{
    TWTest::TempFolder bin("tw-sys-url-");
    const std::string record = bin.path() + "/argv";
    {
        // A launcher in shell that writes the number of its arguments and then each of them on a
        // line. It writes to a temporary name and moves it, so a record that exists is complete.
        std::ofstream script(bin.path() + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
               << record << "'\n";
    }
    // The script must be executable, or the search through PATH would pass it over.
    fs::permissions(bin.path() + "/xdg-open", fs::perms::owner_all);
    // The recording launcher first in PATH while the test runs.
    struct PathFirst {
        // An unset PATH is kept as an empty string, because building a string from a null pointer
        // is undefined.
        explicit PathFirst(const std::string& dir) : old(std::getenv("PATH") ? std::getenv("PATH") : "")
        {
            ::setenv("PATH", (dir + ":" + old).c_str(), 1);
        }
        // Runs on an early return by a failed ASSERT too. The object is declared after bin, so
        // PATH is restored before the folder goes.
        ~PathFirst() { ::setenv("PATH", old.c_str(), 1); }
        // A copy, since the text getenv points to may change with setenv.
        std::string old;
    } path(bin.path());
    struct Case {
        // The first address holds a semicolon, an ampersand, a command substitution, quotes and a
        // blank. If a shell took part, they would split or change it.
        const char* url;
        bool fullScreen;
        bool launched;
    } cases[] = {{"http://127.0.0.1/a;b&c=$(id) 'q'", true, true},
                 {"https://127.0.0.1/x y", false, true},
                 {"file:///etc/passwd", false, false},
                 {"javascript:alert(1)", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Removed for each row, so a record found later can only come from this launch.
        fs::remove(record);
        boxes.shown.clear();
        app.journal.clear();
        app.launchingSeen.clear();
        app.fullScreen = c.fullScreen;
        none("URL", {str(c.url)});
        // Asked exactly once, with the launch flag up, for refused addresses as well; the next
        // line checks that the flag is down again.
        EXPECT_EQ(app.launchingSeen, std::vector<bool>{true});
        EXPECT_FALSE(app.launching());
        EXPECT_EQ(app.journal, c.fullScreen ? std::vector<std::string>{"leave full screen"} : std::vector<std::string>{});
        if (c.launched) {
            // The launcher runs as a process of its own, so its record can appear after the native
            // has returned.
            ASSERT_TRUE(TWTest::waitUntil([&] { return fs::exists(record); }, 10));
            std::ifstream in(record);
            const std::string argv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The leading 1 is the argument count: the address arrived whole and unchanged.
            EXPECT_EQ(argv, "1\n" + std::string(c.url) + "\n");
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            // A scheme other than http and https gets the error box, and the launcher leaves no
            // record.
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].caption, "Error");
            EXPECT_EQ(boxes.shown[0].text, "Unable to launch the default Browser");
            EXPECT_FALSE(fs::exists(record));
        }
    }
}

TEST_F(SysNatives, MachineClockAndSettings)
{
    EXPECT_EQ(one("getPlatform"), getOSFamily());
    EXPECT_EQ(one("getSystemOS"), getOSCode());
    CpuInfo cpu;
    getCpuInfo(cpu);
    EXPECT_EQ(one("getCPUSpeed"), cpu.speedMHz);
    // The result slot is a string's handle, so the text is fetched before it is compared with the
    // processor the test was built for.
    const std::string type(vm->stringText(one("getCPUType")).view());
#if defined(__x86_64__)
    EXPECT_EQ(type, "x64");
#elif defined(__i386__)
    EXPECT_EQ(type, "x86");
#else
    EXPECT_EQ(type, "Unknown Proc");
#endif
    EXPECT_EQ(one("getRuntimeFormatVersion"), 589864);
    // The clock is read before and after the native, whose time must lie between the two; equal
    // values are allowed, as all three may fall in one millisecond.
    const std::uint32_t before = getAppClockMs();
    const auto now = static_cast<std::uint32_t>(one("getTime"));
    EXPECT_GE(now, before);
    EXPECT_LE(now, getAppClockMs());
    EXPECT_EQ(std::string(vm->stringText(one("server")).view()), "localhost");
    // Set while the runtime is up: the native looks at the configuration at each call and answers
    // localhost only when the entry is absent.
    app.config().setValue("AppConfig", "NSHost", "names.example.test");
    EXPECT_EQ(std::string(vm->stringText(one("server")).view()), "names.example.test");
    // The desktop's size and the pointer as records.
    const std::int32_t size = one("getDesktopDimensions");
    // The record's fields come back as raw slots, so floatOf turns the bits into the number.
    EXPECT_EQ(floatOf(getObjectField(*vm, size, NameAtomTable::intern("w"))), 640.0f);
    EXPECT_EQ(floatOf(getObjectField(*vm, size, NameAtomTable::intern("h"))), 480.0f);
    // The key event below has no position of its own and takes this one, while the move carries
    // its own 5 and 6.
    runtime->setLastPointerPosition(12, 34);
    const std::int32_t at = one("getMouseLocation");
    EXPECT_EQ(floatOf(getObjectField(*vm, at, NameAtomTable::intern("x"))), 12.0f);
    EXPECT_EQ(floatOf(getObjectField(*vm, at, NameAtomTable::intern("y"))), 34.0f);
    // Simulated input is queued at the pointer, marked as not from the devices.
    runtime->eventQueue().clear();
    none("simulateButtonEvent", {0, 'K', 2});
    none("simulateMouseMoveEvent", {5, 6, 1});
    ASSERT_EQ(runtime->eventQueue().size(), 2u);
    const std::unique_ptr<IEvent> key = runtime->eventQueue().pop();
    // In order: kind, key, modifiers, x, y, repeat and the hardware mark. The 12 and 34 are the
    // pointer position set above.
    EXPECT_EQ(std::vector<std::int32_t>({key->kind(), key->key(), static_cast<std::int32_t>(key->modifiers()), key->x(),
                                         key->y(), key->repeat(), key->isHardwareEvent()}),
              std::vector<std::int32_t>({0, 'K', 2, 12, 34, 0, 0}));
    const std::unique_ptr<IEvent> move = runtime->eventQueue().pop();
    EXPECT_EQ(std::vector<std::int32_t>({move->x(), move->y(), move->isHardwareEvent()}),
              std::vector<std::int32_t>({5, 6, 0}));
    // The refusals of a lesson that is not there.
    EXPECT_EQ(one("downloadActivity", {str("a"), str("b")}), 0);
    EXPECT_EQ(one("cancelDownloadForActivity", {str("a"), str("b")}), 0);
    // Only the ranges are checked, 0 to 3 for the status and 0 to 99 for the percentage. The many
    // rounds hold the natives to them even if the answers vary.
    for (int i = 0; i < 50; ++i) {
        const std::int32_t status = one("getActivityAvailibilityStatus", {str("a")});
        const std::int32_t percent = one("getActivityPercentDownloaded", {str("a")});
        ASSERT_TRUE(status >= 0 && status <= 3 && percent >= 0 && percent <= 99) << status << " " << percent;
    }
    // println logs its text; null logs nothing.
    none("println", {str("hello from a script")});
    EXPECT_EQ(log->countOf("hello from a script"), 1u);
    // Counted before the null call, so any added line shows, whatever its text.
    const std::size_t lines = log->lines().size();
    none("println", {0});
    EXPECT_EQ(log->lines().size(), lines);
}

TEST_F(SysSceneNatives, SetSceneReturnsWhenTheLoadFailsOrTheLimitPasses)
{
    // Cuts the wait for the scene that never loads to 50 milliseconds, for this test only.
    ScopedInstall<std::chrono::milliseconds> limit{&setSceneLoadLimit, std::chrono::milliseconds(50)};
    const std::int32_t receiver = runStatic("SysChecks", "receiver");
    // Nothing in the store has that name: the read fails.
    none("setScene", {receiver, str("Unit1.Missing")});
    EXPECT_EQ(log->countOf("The scene Unit1.Missing failed to load"), 1u);
    // Being read elsewhere and never done: the limit ends the wait.
    auto* stuck = dynamic_cast<IScene*>(runtime->getSceneGraph(NameAtomTable::intern("Unit1.Stuck")));
    ASSERT_NE(stuck, nullptr);
    // Nothing in the test moves the scene on from this state, so only the limit can end the wait.
    stuck->setLoadState(LoadState::BeingRead);
    none("setScene", {receiver, str("Unit1.Stuck")});
    EXPECT_EQ(log->countOf("The scene Unit1.Stuck did not load in time"), 1u);
    // Neither a failed load nor a passed limit may reach the receiver.
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 0);
}

TEST_F(SysSceneNatives, DownloadSceneOfALoadedSceneCallsItsReceiverAtOnce)
{
    // A ready scene with its script object (Unit1.SysLesson of the class files).
    auto* lesson = dynamic_cast<IScene*>(runtime->getSceneGraph(NameAtomTable::intern("Unit1.SysLesson")));
    ASSERT_NE(lesson, nullptr);
    // The class list has to be in before InitNewScene, and the script object can be made only
    // after it.
    lesson->setClassList({KeyAssetClass{NameAtomTable::intern("Unit1.SysLesson"), 1, true}});
    ASSERT_TRUE(lesson->InitNewScene());
    ASSERT_TRUE(lesson->createOvoClassRef());
    // Kept to compare with what the receiver is handed, and later with the current scene's object.
    const std::int32_t script = lesson->scriptClass();
    ASSERT_NE(script, 0);

    const std::int32_t receiver = runStatic("SysChecks", "receiver");
    none("downloadScene", {receiver, str("Unit1.SysLesson")});
    // No frame has run since the call, so the receiver was called from inside the native.
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 1);
    EXPECT_EQ(runStatic("SysChecks", "lastLoadedWith"), script);
    // Once: the registration went with the call.
    none("downloadScene", {receiver, str("Unit1.SysLesson")});
    // Two calls in all. Had the first registration stayed, the second download would have raised
    // the count to 3.
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 2);
    // A scene that is not there yet: registered, not called.
    none("downloadScene", {receiver, str("Unit1.Absent")});
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 2);

    // A command goes to the scene's script.
    for (const char* command : {"Quiz.Next", "Quiz;Again"}) {
        SCOPED_TRACE(command);
        none("sendCommand", {str("Unit1.SysLesson"), str(command)});
        EXPECT_EQ(std::string(vm->stringText(runStatic("Unit1.SysLesson", "lastCommand")).view()), command);
    }

    // The current scene's script object, else the desktop scene's.
    runtime->setCurrentSceneGraph(nullptr);
    // Without a desktop scene the expected answer is 0, the null handle.
    const std::int32_t desktop = runtime->desktopSceneGraph() ? runtime->desktopSceneGraph()->scriptClass() : 0;
    EXPECT_EQ(one("getCurrentScene"), desktop);
    EXPECT_EQ(one("getDesktopScene"), desktop);
    runtime->setCurrentSceneGraph(lesson);
    EXPECT_EQ(one("getCurrentScene"), script);
    // The runtime is left without a current scene before the teardown.
    runtime->setCurrentSceneGraph(nullptr);
}

TEST_F(SysSceneNatives, SetSceneWaitsForAStoredSceneAndItsReceiverHearsAtTheNextFrame)
{
    // The scene is written to the local store under the path its name maps to, Unit1.Lesson
    // becoming Unit1\Lesson, so the read finds it without a server.
    const std::string& bytes = lessonBytes();
    ASSERT_FALSE(bytes.empty());
    auto* local = dynamic_cast<LocalStore*>(AssetStore::cachedStore("localStore").get());
    auto file = local->create(FileRef("TW\\Unit1\\Lesson.irt", 1, static_cast<std::int32_t>(bytes.size())));
    ASSERT_TRUE(file);
    file->FileSeekWrite(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    const std::int32_t receiver = runStatic("SysChecks", "receiver");
    none("setScene", {receiver, str("Unit1.Lesson")});
    auto* lesson = dynamic_cast<IScene*>(runtime->getSceneGraph(NameAtomTable::intern("Unit1.Lesson")));
    ASSERT_NE(lesson, nullptr);
    // setScene returns only after the load, so the state is final here without running a frame.
    EXPECT_GE(lesson->loadState(), LoadState::Ready);
    // Both messages, for a failed load and for a passed limit, begin this way, so one check rules
    // out the two.
    EXPECT_FALSE(log->contains("The scene Unit1.Lesson"));
    // Still 0 although the scene is ready: setScene leaves the receiver to the next frame, where
    // downloadScene calls it at once for a loaded scene.
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 0);
    runtime->runFrame();
    EXPECT_EQ(runStatic("SysChecks", "loadedCount"), 1);
}

TEST_F(SysNatives, MouseFocusAndCapsLock)
{
    MGroup group("NotACursor");
    auto* cursor = new UIScreenComponent("Arrow");
    // The test keeps ownership of the component, because the runtime works on a clone of it.
    std::unique_ptr<ISceneGNode> owned(cursor);
    // Only a cursor component is taken; nothing at all changes nothing.
    none("installMouse", {NativeInterface::valueOf(&group)});
    EXPECT_EQ(runtime->installedCursor(), nullptr);
    none("installMouse", {0});
    EXPECT_EQ(runtime->installedCursor(), nullptr);
    EXPECT_TRUE(runtime->systemCursorShown());
    // Installing a cursor also hides the system's own; uninstalling brings it back.
    none("installMouse", {NativeInterface::valueOf(cursor)});
    ASSERT_NE(runtime->installedCursor(), nullptr);
    EXPECT_NE(runtime->installedCursor(), cursor) << "the runtime keeps a clone";
    EXPECT_FALSE(runtime->systemCursorShown());
    none("uninstallMouse");
    EXPECT_EQ(runtime->installedCursor(), nullptr);
    EXPECT_TRUE(runtime->systemCursorShown());
    for (bool show : {false, true}) {
        none("showSystemMouse", {show});
        EXPECT_EQ(runtime->systemCursorShown(), show);
    }

    EXPECT_EQ(one("_getActorWithFocus"), 0);
    runtime->setKeyboardFocus(&group, false);
    EXPECT_EQ(one("_getActorWithFocus"), NativeInterface::valueOf(&group));
    // The group is a local, so the focus is taken off it before the test ends.
    runtime->setKeyboardFocus(nullptr, false);
    EXPECT_EQ(one("_getActorWithTextCursor"), 0);
    EXPECT_EQ(one("_getActorBeingBrowsed"), 0);

    // Each state is set twice in a row: a native that toggled would fail on the second call. The
    // last pass leaves the lock off.
    for (bool on : {true, true, false, false}) {
        SCOPED_TRACE(on);
        none("setCapsLock", {on});
        EXPECT_EQ(one("getCapsLock"), on ? 1 : 0);
    }
}

TEST_F(SysNatives, ALocalFontIsInstalledOnce)
{
    int status = 0;
    // Asks fontconfig for the file. It may answer with another font when this one is absent, which
    // serves as well, since only the file is needed.
    const std::string face = TWTest::runCommand("fc-match -f '%{file}' 'DejaVu Sans'", &status);
    if (status != 0 || face.empty() || !fs::exists(face))
        GTEST_SKIP() << "no DejaVu Sans file";
    TWTest::TempFolder dir("tw-sys-font-");
    // The font is copied under a name of its own, so the count below cannot include a system
    // font's path.
    const std::string copy = dir.path() + "/Lesson.ttf";
    fs::copy_file(face, copy);
    IGraphicsSystem graphics;
    ASSERT_TRUE(graphics.init({"Skia"}, std::make_unique<TWTest::TestVideoCard>(nullptr)));
    ScopedInstall<AGraphicsSystem*> installed(&setGraphicsSystem, static_cast<AGraphicsSystem*>(&graphics));
    for (int i = 0; i < 2; ++i)
        none("useLocalFont", {str(copy)});
    // Counted by path: the second call with the same file must not add an entry.
    EXPECT_EQ(std::count(graphics.fontInstaller().installed().begin(), graphics.fontInstaller().installed().end(),
                         TWString(copy)),
              1);
    none("copyFont");
    none("debugBreak");
    graphics.shutdown();
}

// The fixture signs nobody in. The native is called directly on the slots, so its failure arrives
// here as a C++ exception; its type is not checked.
TEST_F(SysNatives, ReviewActivityNeedsASignedInUser)
{
    bool failed = false;
    try {
        call("reviewActivity", {str("A"), str("B"), 0});
    } catch (...) {
        failed = true;
    }
    EXPECT_TRUE(failed);
}

} // namespace
