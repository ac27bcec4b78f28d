// The runtime's pause count with the overlay's displays, focus, the pause key,
// lengthy operations and dialogs; thread messages posted from worker threads;
// commands, tools and script invocation, also while shutting down.
#include "SceneWorld.h"
#include "foundation/VDictionary.h"
#include "runtime/OverlayServices.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>

using namespace TW;
using namespace RuntimeTest;

namespace {

// The overlay as the runtime drives it: each call noted in the journal.
class TestOverlay : public IScene, public ISystemOverlay {
public:
    // The journal is held by reference, so the vector passed in has to outlive the overlay.
    explicit TestOverlay(std::vector<std::string>& journal) : IScene("SystemOverlay"), m_journal(journal) {}
    void showPauseGraphic(bool show) override { m_journal.push_back(show ? "overlay pause on" : "overlay pause off"); }
    void showWaiting(bool show) override
    {
        // The state is kept beside the journal line because getWaitingShown() answers from this
        // flag, not from the journal.
        waiting = show;
        m_journal.push_back(show ? "overlay waiting on" : "overlay waiting off");
    }
    bool getWaitingShown() const override { return waiting; }
    // Reports success without storing the node or writing a journal line, so tests that compare
    // whole journal sequences see nothing of it.
    bool setPauseGraphic(ISceneGNode*, bool) override { return true; }
    bool setWaitingGraphic(ISceneGNode*) override { return true; }
    ISceneGNode* getWaitingGraphic() const override { return nullptr; }
    // Returns the node it was given, which is what lets a test compare the result of showDialog()
    // with the address of its own group. The stack keeps bare pointers and owns nothing, so a
    // dialog has to be popped before its node is destroyed.
    ISceneGNode* pushDialog(ISceneGNode* node, const IVariant&) override
    {
        dialogs.push_back(node);
        return node;
    }
    void popDialog() override
    {
        // A pop on an empty stack is ignored here, since pop_back() on an empty vector is
        // undefined behaviour.
        if (!dialogs.empty())
            dialogs.pop_back();
    }
    bool hasDialog() const override { return !dialogs.empty(); }

    bool waiting = false;
    std::vector<ISceneGNode*> dialogs;

private:
    std::vector<std::string>& m_journal;
};

// A world with the overlay in place.
struct OverlayWorld {
    // Null until the factory has run. This is a plain view of the object that the factory
    // returned; nothing in this struct deletes it.
    TestOverlay* overlay = nullptr;
    // Takes the overlay's lines when it is made while w is still null, so the constructor has a
    // vector to refer to in that case too.
    std::vector<std::string> early;
    // The lambda captures this, so an OverlayWorld has to stay at one address while the factory is
    // installed. It reads w when it is called, not when it is installed; a test therefore sets o.w
    // before createSystemOverlay(), or the calls land in early and its journal checks find
    // nothing. InitNewScene() runs before the overlay is handed over.
    ScopedInstall<SystemOverlayFactory> factory{&setSystemOverlayFactory, SystemOverlayFactory([this] {
                                                    overlay = new TestOverlay(w ? w->journal : early);
                                                    overlay->InitNewScene();
                                                    return overlay;
                                                })};
    // Set by the test once both objects exist. It can't be a constructor argument, because the
    // world is built after this struct.
    SceneWorld* w = nullptr;
};

// rfind() with position 0 can match at the very start alone, so this is a "starts with" test:
// "IAERTPaused" counts the line "IAERTPaused @0" but not a line that has the word further on. An
// empty prefix would count each line.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0;
    }));
}

// Tools made through the registry, counted.
struct ToolLog {
    // Static because tools are made through a plain function that has no room for a test's own
    // context. The lines outlive both the tools and the runtime, which lets a test read what was
    // logged during shutdown, but they also carry over, so a test clears them first.
    static inline std::vector<std::string> lines;
    // How many of the next init() calls fail; zero or less means that they succeed.
    static inline int failInits = 0;
};

class CountingTool : public ITool {
public:
    using ITool::ITool;
    bool init() override
    {
        ToolLog::lines.push_back("init " + name().std());
        // The old value is compared and then lowered. With failInits at 1, the first call tests 1
        // <= 0, fails and leaves 0; the next tests 0 <= 0, succeeds and leaves -1. The value keeps
        // sinking with further tools, so a test has to assign it, not add to it.
        return ToolLog::failInits-- <= 0;
    }
    bool run(const ToolCommand* c) override
    {
        // A null command is allowed and logged as "-", so running a tool without a command can be
        // told from running it with an empty one.
        ToolLog::lines.push_back("run " + name().std() + " " + (c ? c->command.std() : "-"));
        // The word after the dot decides the result: "Shaky.fail" arrives with the command "fail"
        // and makes the run fail, while another word or no command at all succeeds.
        return !c || c->command != "fail";
    }
    // Probes the runtime from inside its own shutdown. With an owner each close adds four lines in
    // a fixed order (close, send, paused, invoke), and the shutdown test compares them as one
    // list, so a line added here changes that expectation too.
    bool close() override
    {
        ToolLog::lines.push_back("close " + name().std());
        if (IRuntime* rt = owner()) {
            // Shutting down: commands are refused, "Sys" still works, scripts give nothing.
            ToolLog::lines.push_back(std::string("send ") + (rt->sendCommand(nullptr, ToolCommand("Sys.Pause")) ? "true" : "false"));
            // The answer of sendCommand() doesn't tell whether the pause was carried out, so the
            // count is logged right after it. The pause isn't undone, which is why the next tool
            // to close sees a count one higher.
            ToolLog::lines.push_back("paused " + std::to_string(rt->pauseCount()));
            const TWString text("x");
            ToolLog::lines.push_back(
                "invoke " + std::string(rt->InvokeMethodWithValue(NameAtomTable::intern("OnCommand"), rt->desktopScene(),
                                                                  &text, 0, 1)
                                            .isNull()
                                            ? "empty"
                                            : "value"));
        }
        return true;
    }
    void reactivate(std::int32_t) override {}
};

// A free function, because the module descriptor takes a function pointer. Ownership of the new
// tool passes to the caller.
std::unique_ptr<ITool> makeCounting(IRuntime* owner, ApplicationModule* module)
{
    return std::make_unique<CountingTool>(owner, module);
}

// Gives the same module for the same name on each call and makes it on the first one.
ApplicationModule& countingModule(const char* name)
{
    // Kept until the process ends, so the reference given to a registry stays valid beyond the
    // test that asked for it. Each module sits behind its own pointer and doesn't move when
    // another name is added.
    static std::map<std::string, std::unique_ptr<ApplicationModule>> modules;
    // For a new name operator[] inserts a null pointer, which the check below then fills.
    auto& m = modules[name];
    if (!m)
        m = std::make_unique<ApplicationModule>(ApplicationDescriptor{name, name, "", 1, &makeCounting, nullptr});
    return *m;
}

} // namespace

TEST(OverlayDuringPause, AnOverlayMadeWhilePausedShowsThePauseDisplay)
{
    struct Case {
        const char* what;
        int pauses; // before the overlay is made
        std::vector<std::string> expected;
    };
    // Two pauses expect the same single line as one: the display depends on whether the count is
    // above 0, not on how high it is.
    const Case cases[] = {
        {"running", 0, {}},
        {"paused", 1, {"overlay pause on"}},
        {"paused twice", 2, {"overlay pause on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the world and so destroyed after it: the factory is in place for the whole
        // life of the runtime, and o is still there while the runtime goes down.
        OverlayWorld o;
        SceneWorld w;
        o.w = &w;
        // These pauses ask for no display and there is no overlay yet to show one. The line
        // expected below can therefore come only from createSystemOverlay() finding the runtime
        // already paused.
        for (int i = 0; i < c.pauses; ++i)
            ASSERT_TRUE(w.runtime->Pause(false));
        w.journal.clear();
        ASSERT_TRUE(w.runtime->createSystemOverlay());
        // The journal also holds lines that don't come from the overlay, so those with its prefix
        // are picked out before the exact comparison.
        std::vector<std::string> overlayCalls;
        for (const std::string& line : w.journal)
            if (line.rfind("overlay ", 0) == 0)
                overlayCalls.push_back(line);
        EXPECT_EQ(overlayCalls, c.expected);
        // The last resume takes it away again.
        w.journal.clear();
        for (int i = 0; i < c.pauses; ++i)
            w.runtime->Resume();
        // With two pauses the first resume goes from 2 to 1 and shows nothing; the second reaches
        // 0 and gives the one "off". With no pause the loop doesn't run and no line is expected.
        EXPECT_EQ(countOf(w.journal, "overlay pause off"), c.pauses > 0 ? 1u : 0u);
    }
}

TEST(RuntimePause, OnlyTheFirstPauseAndTheLastResumeTakeEffect)
{
    std::vector<std::string> audio; // outlives the engine
    OverlayWorld o;
    SceneWorld w;
    // Has to come before createSystemOverlay(), since the factory picks the overlay's journal at
    // that moment.
    o.w = &w;
    w.runtime->AdoptAudioWavePlayer(std::make_unique<TestEngine>(audio));
    ASSERT_TRUE(w.runtime->createSystemOverlay());
    IScene* lesson = w.load("Lesson");
    ASSERT_TRUE(lesson);
    w.runtime->SubmitDesktopScene(lesson, true);
    // Loading and submitting the lesson write lines of their own; both journals start empty here
    // so that the counts below belong to the pauses.
    w.journal.clear();
    audio.clear();

    EXPECT_TRUE(w.runtime->Pause(true));
    EXPECT_TRUE(w.runtime->Pause(true));
    // The count goes 1, 2 and back to 1, so this resume is accepted and returns true although the
    // runtime stays paused.
    EXPECT_TRUE(w.runtime->Resume());
    EXPECT_TRUE(w.runtime->isPaused());
    EXPECT_EQ(countOf(w.journal, "IAERTPaused"), 1u);
    EXPECT_EQ(countOf(w.journal, "IAERTResumed"), 0u);
    EXPECT_EQ(countOf(w.journal, "overlay pause on"), 1u);
    EXPECT_EQ(countOf(audio, "engine pause"), 1u);
    EXPECT_TRUE(lesson->isPaused()) << "scenes stay paused while the count is above 0";
    // The overlay is a scene as well, yet it is left out when the scenes are paused, so it can go
    // on showing the pause graphic.
    EXPECT_FALSE(o.overlay->isPaused()) << "the overlay is never paused";

    // This one goes from 1 to 0 and takes effect. The next finds 0 and returns false, and the
    // count doesn't drop below zero, where a later pause would fail to bring it above 0.
    EXPECT_TRUE(w.runtime->Resume());
    EXPECT_FALSE(w.runtime->Resume()) << "a resume without a pause is ignored";
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    EXPECT_EQ(countOf(w.journal, "IAERTResumed"), 1u);
    EXPECT_EQ(countOf(w.journal, "overlay pause off"), 1u);
    EXPECT_FALSE(lesson->isPaused());

    // Without the display the graphic stays hidden.
    w.journal.clear();
    // The argument decides about the graphic alone; the pause itself still counts and needs its
    // own resume.
    w.runtime->Pause(false);
    EXPECT_EQ(countOf(w.journal, "overlay pause on"), 0u);
    w.runtime->Resume();
}

TEST(RuntimePause, FocusAndThePauseKey)
{
    struct Case {
        const char* what;
        bool pauseWhenLoseFocus;
        bool keyFirst;
        // Two entries without the key and three with it, so a case's list has to match its
        // keyFirst.
        std::vector<int> counts; // after the key (if any), losing and gaining the focus
    };
    // In the first case the key takes the count from 0 to 1, losing the focus adds nothing because
    // the runtime is already paused, and gaining it returns to 0. The return of the focus thus
    // ends a pause that the key began.
    for (const Case& c : {Case{"paused by the key, focus lost and gained", true, true, {1, 1, 0}},
                          Case{"focus lost and gained", true, false, {1, 0}},
                          Case{"focus does not pause when switched off", false, false, {0, 0}}}) {
        SCOPED_TRACE(c.what);
        SceneWorld w;
        // Written after the runtime was built, so the three cases hold only if the runtime takes
        // up the setting without a restart.
        w.app.config().setValue("AppConfig", "PauseWhenLoseFocus", c.pauseWhenLoseFocus);
        std::vector<int> counts;
        if (c.keyFirst) {
            w.runtime->onKeyPress();
            counts.push_back(w.runtime->pauseCount());
        }
        w.runtime->onChangeOfFocus(false);
        counts.push_back(w.runtime->pauseCount());
        w.runtime->onChangeOfFocus(true);
        counts.push_back(w.runtime->pauseCount());
        EXPECT_EQ(counts, c.counts);
    }
    // A fresh world without focus changes: the key alone is a toggle, taking the count from 0 to 1
    // and back, with one announcement each way.
    SceneWorld w;
    w.runtime->onKeyPress();
    w.runtime->onKeyPress();
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    EXPECT_EQ(countOf(w.journal, "IAERTPaused"), 1u);
    EXPECT_EQ(countOf(w.journal, "IAERTResumed"), 1u);
}

TEST(RuntimePause, ModalDialogsLockThePauseStateUntilClosed)
{
    OverlayWorld o;
    SceneWorld w;
    o.w = &w;
    ASSERT_TRUE(w.runtime->createSystemOverlay());
    MGroup dialog("Quit?");
    // The last argument makes the dialog modal. The result is whatever the overlay's pushDialog()
    // returned, here the same node.
    EXPECT_EQ(w.runtime->showDialog(&dialog, IVariant(), true), &dialog);
    EXPECT_TRUE(w.runtime->hasDialogs());
    EXPECT_EQ(w.runtime->pauseCount(), 1);
    EXPECT_EQ(w.runtime->keyboardRequest(), 1);
    // The dialog's own pause is taken before the lock matters: the count is already 1 when further
    // changes are refused.
    EXPECT_FALSE(w.runtime->pauseChangesAllowed());
    w.runtime->onKeyPress();
    // Called directly too, because onKeyPress() gives no result to check; a refused pause returns
    // false and leaves the count alone.
    EXPECT_FALSE(w.runtime->Pause(true));
    EXPECT_EQ(w.runtime->pauseCount(), 1) << "the pause key does nothing inside a modal dialog";
    // Closing has to lift the lock as well as the pause. With the lock left on, neither the key
    // nor Pause() would work again.
    w.runtime->closeTopDialog();
    EXPECT_FALSE(w.runtime->hasDialogs());
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    EXPECT_TRUE(w.runtime->pauseChangesAllowed());

    // However deep the pauses, closing every dialog leaves the count at 0.
    w.runtime->Pause(true);
    // This operation isn't ended in the test, so no matching endLengthyOp() can take its pause
    // away. The 0 expected below is reached by forcing the count, which the trace line confirms.
    w.runtime->beginLengthyOp();
    // Locals declared after w, so they are destroyed before the runtime; the overlay must hold no
    // pointer to them by then.
    MGroup first("First"), second("Second");
    w.runtime->showDialog(&first, IVariant(), true);
    // Not modal and placed on top of a modal one, so closeAllDialogs() has to deal with both kinds
    // in one go.
    w.runtime->showDialog(&second, IVariant(), false);
    w.runtime->closeAllDialogs();
    EXPECT_FALSE(w.runtime->hasDialogs());
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    EXPECT_EQ(countOf(w.journal, "trace Forcing RUNTIME TO UNPAUSE"), 1u);
}

TEST(RuntimePause, WithoutAnOverlayDialogsAndWaitingDoNothing)
{
    SceneWorld w;
    MGroup dialog("Quit?");
    // Without an overlay there is nowhere to put the dialog, so showDialog() gives null and
    // neither pauses nor locks, although a modal dialog was asked for.
    EXPECT_EQ(w.runtime->showDialog(&dialog, IVariant(), true), nullptr);
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    EXPECT_TRUE(w.runtime->pauseChangesAllowed());
    w.runtime->beginLengthyOp();
    // The pause and the waiting display are separate: the operation still pauses the runtime, as
    // the count of 1 shows, while isWaiting() stays false with no overlay to show it.
    EXPECT_FALSE(w.runtime->isWaiting());
    EXPECT_EQ(w.runtime->pauseCount(), 1);
    w.runtime->endLengthyOp();
    EXPECT_FALSE(w.runtime->setPauseDisplay(&dialog));
    EXPECT_EQ(w.runtime->getWaitingDisplay(), nullptr);
}

TEST(RuntimePause, LengthyOperationsNestAndShowTheWaitingDisplay)
{
    OverlayWorld o;
    SceneWorld w;
    o.w = &w;
    ASSERT_TRUE(w.runtime->createSystemOverlay());
    // Drops whatever the making of the overlay wrote, since the whole sequence is compared at the
    // end.
    w.journal.clear();
    w.runtime->beginLengthyOp();
    w.runtime->beginLengthyOp();
    // Two begins and one end leave one operation open, so the display stays. The pause count is 1,
    // not 2, because the nested begin takes no pause of its own.
    w.runtime->endLengthyOp();
    EXPECT_TRUE(w.runtime->isWaiting());
    EXPECT_EQ(w.runtime->pauseCount(), 1);
    w.runtime->endLengthyOp();
    // One end too many; it has to be ignored and must not push either count below zero.
    w.runtime->endLengthyOp();
    EXPECT_FALSE(w.runtime->isWaiting());
    EXPECT_EQ(w.runtime->pauseCount(), 0);
    // The pause is announced before the waiting display comes up, and the resume before it goes.
    // No "overlay pause on" appears, as a lengthy operation shows the waiting display in its
    // place, yet the last resume still sends "overlay pause off". The nested begin and the surplus
    // end add no lines.
    EXPECT_EQ(w.only({"overlay", "IAERT"}), (std::vector<std::string>{"IAERTPaused @0", "overlay waiting on",
                                                                       "overlay pause off", "IAERTResumed @0",
                                                                       "overlay waiting off"}));
}

TEST(RuntimeThreadMessages, PostedFromWorkersAndDeliveredInAFrame)
{
    std::vector<std::string> audio; // outlives the engine
    OverlayWorld o;
    SceneWorld w;
    o.w = &w;
    w.runtime->AdoptAudioWavePlayer(std::make_unique<TestEngine>(audio));
    ASSERT_TRUE(w.runtime->createSystemOverlay());
    IScene* lesson = w.load("Lesson", true);
    ASSERT_TRUE(lesson && lesson->createOvoClassRef());
    w.runtime->SubmitDesktopScene(lesson, true);
    // The engine was moved into the runtime, so the test gets it back from there to read its
    // volume; a null result stops the test here.
    auto* engine = dynamic_cast<TestEngine*>(w.runtime->audioEngine());
    ASSERT_TRUE(engine);

    // Builds a message body from key and value pairs and wraps it in the variant that
    // postThreadMessage() takes.
    auto dict = [](std::initializer_list<std::pair<const char*, IVariant>> entries) {
        VDictionary d;
        for (const auto& [k, v] : entries)
            d[k] = v;
        return IVariant(d);
    };
    // Each worker's own messages follow one another, but the order between the two workers is
    // open. The checks below therefore count lines or search the log and don't compare one full
    // sequence.
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        postThreadMessage("AssetGroup", "Progress", dict({{"State", IVariant("Update")}}));
        postThreadMessage("AssetGroup", "Progress", dict({{"State", IVariant("Update")}}));
    });
    workers.emplace_back([&] {
        postThreadMessage("Runtime", "AudioCmd",
                          dict({{"AudioCmd", IVariant("SetMasterVolume")}, {"AudioVolume", IVariant(3.5f)}}));
        postThreadMessage("Runtime", "AudioCmd", dict({{"AudioCmd", IVariant("Louder")}}));
        postThreadMessage("Runtime", "PlayState", IVariant(7)); // not a dictionary: nothing
    });
    // Joining before the frame makes sure that all five messages are waiting when it runs, so a
    // single runFrame() has to deliver them all.
    for (auto& t : workers)
        t.join();
    w.journal.clear();
    TWTest::LogCapture log("RT");
    w.runtime->runFrame();
    // Two "Update" messages came in, but only the first begins an operation. If each began one,
    // the single "Complete" below would leave the runtime waiting.
    EXPECT_EQ(w.runtime->lengthyOpCount(), 1) << "one lengthy operation for the progress";
    EXPECT_TRUE(w.runtime->isWaiting());
    // 3.5 was posted, and the engine receives the upper limit of 1.0.
    EXPECT_FLOAT_EQ(engine->volume, 1.0f) << "the volume is clamped";
    EXPECT_TRUE(log->contains(" Invalid Runtime Audio Command: Louder"));
    EXPECT_TRUE(log->contains(" Invalid Runtime Command: "));
    EXPECT_EQ(countOf(w.journal, "script AssetGroupProgress Lesson"), 2u);
    // Both audio commands reach the script, also "Louder", which the runtime itself rejects.
    EXPECT_EQ(countOf(w.journal, "script RuntimeAudioCmd Lesson"), 2u);

    postThreadMessage("AssetGroup", "Progress", dict({{"State", IVariant("Complete")}}));
    w.runtime->runFrame();
    EXPECT_EQ(w.runtime->lengthyOpCount(), 0);
    EXPECT_FALSE(w.runtime->isWaiting());

    // The script hears of the play state before the runtime pauses.
    w.journal.clear();
    postThreadMessage("Runtime", "PlayState", dict({{"PlayState", IVariant("Pause")}}));
    w.runtime->runFrame();
    // only() keeps the journal's order, so the first entry being the script's line proves that it
    // came before the pause. The size is asserted first because the next check indexes the list.
    const auto order = w.only({"script RuntimePlayState", "IAERTPaused"});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].rfind("script RuntimePlayState Lesson", 0), 0u);
    EXPECT_EQ(w.runtime->pauseCount(), 1);
    // Direct calls of Pause() nest, but this message sets a state: a second "Pause" leaves the
    // count at 1, so that the one "Resume" below is enough to reach 0.
    postThreadMessage("Runtime", "PlayState", dict({{"PlayState", IVariant("Pause")}}));
    w.runtime->runFrame();
    EXPECT_EQ(w.runtime->pauseCount(), 1) << "a pause while paused changes nothing";
    postThreadMessage("Runtime", "PlayState", dict({{"PlayState", IVariant("Resume")}}));
    w.runtime->runFrame();
    EXPECT_EQ(w.runtime->pauseCount(), 0);

    // The version mismatch is acted on once per process.
    w.journal.clear();
    std::vector<std::string> heard;
    struct Heard : ANotifyMethod {
        std::vector<std::string>* lines;
        void notify(const Notification& n) override { lines->push_back(n.name.text()); }
    } listener;
    listener.lines = &heard;
    w.runtime->addListener(IRuntime::sceneVersionMismatchAtom(), &listener);
    // Two equal messages wait for the same frame, and the listener must hear of the mismatch a
    // single time.
    for (int i = 0; i < 2; ++i)
        postThreadMessage("Runtime", "VersionMismatch",
                          dict({{"message", IVariant("Please update")}, {"priority", IVariant(2)}}));
    w.runtime->runFrame();
    EXPECT_EQ(heard, (std::vector<std::string>{"RTSceneVersionMismatch"}));
    EXPECT_TRUE(log->contains("Handling Please update, at priority 2"));
    // The listener is a local declared after w and so is destroyed before the runtime, which would
    // otherwise keep a pointer to it.
    w.runtime->removeListener(IRuntime::sceneVersionMismatchAtom(), &listener);
}

TEST(RuntimeCommands, SysPausesInAnyCaseAndToolsAreMadeOnce)
{
    SceneWorld w;
    ExtensionRegistry& registry = w.runtime->extensions();
    registry.addModule(countingModule("Counter"));
    registry.addModule(countingModule("Shaky"));
    // The log is static, so lines from an earlier test would spoil the exact comparison below.
    ToolLog::lines.clear();

    struct Case {
        const char* text;
        bool answer;
        int pauseCount;
    };
    // The cases build on one another: the count runs 1, 2, 1 and then stays at 1, because an
    // unknown target and an unknown "Sys" command change nothing. Reordering them changes the
    // expected numbers. The answer is false even where the command was carried out, so the count
    // is what shows the effect.
    for (const Case& c : {Case{"sys.pause", false, 1}, Case{"Sys.Pause", false, 2}, Case{"SYS.resume", false, 1},
                          Case{"Nobody.Pause", false, 1}, Case{"Sys.Other", false, 1}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(w.runtime->sendCommand(nullptr, ToolCommand(c.text)), c.answer);
        EXPECT_EQ(w.runtime->pauseCount(), c.pauseCount);
    }

    // A named object, since routeToTool() writes word1 and word2 back into the command it is
    // given.
    ToolCommand first("Counter.one");
    EXPECT_TRUE(w.runtime->routeToTool(first));
    EXPECT_EQ(first.word1, 1);
    EXPECT_EQ(first.word2, 0);
    EXPECT_TRUE(w.runtime->sendCommand(nullptr, ToolCommand("Counter.two")));
    // One "init" for two commands: the first makes the tool and the second finds it again.
    EXPECT_EQ(ToolLog::lines, (std::vector<std::string>{"init Counter", "run Counter one", "run Counter two"}));

    // A tool whose start fails is made again next time.
    ToolLog::lines.clear();
    ToolLog::failInits = 1;
    // The answer is true although the tool could not start; the failure shows in the error box and
    // in findTool() returning null on the next line.
    EXPECT_TRUE(w.runtime->sendCommand(nullptr, ToolCommand("Shaky.go")));
    EXPECT_EQ(w.runtime->findTool("Shaky"), nullptr);
    // The one failure is used up, so the tool is made a second time and now starts, and this time
    // it is kept.
    EXPECT_TRUE(w.runtime->runTool("Shaky", nullptr));
    EXPECT_NE(w.runtime->findTool("Shaky"), nullptr);
    const ToolCommand failing("Shaky.fail");
    EXPECT_FALSE(w.runtime->runTool("Shaky", &failing));
    EXPECT_FALSE(w.runtime->runTool("Nope", nullptr));
    std::vector<std::string> boxes;
    // Caption and text are joined so that one comparison covers the number, the order and the
    // wording: a failed start, a failed run and an unknown tool, one box each. The successful
    // calls in between add none.
    for (const auto& b : w.boxes.shown)
        boxes.push_back(b.caption + "|" + b.text);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Tarnwick - Error|Unable to initialize tool: Shaky",
                                               "Tarnwick - Error|Unable to Run Tool: Shaky",
                                               "Tarnwick - Error|Tool not found: Nope"}));

    // At shutdown the tools close from the last made to the first, with the
    // runtime refusing commands and scripts but still carrying out "Sys".
    ToolLog::lines.clear();
    // The "Sys" cases left a pause behind. The count has to start from 0 here, or the numbers
    // logged while closing would be shifted.
    while (w.runtime->isPaused())
        w.runtime->Resume();
    // Destroying the runtime is what closes the tools; the static log can still be read
    // afterwards.
    w.runtime.reset();
    // Each closing tool adds one pause and none is taken back, hence 1 for Shaky and 2 for
    // Counter. The same "Sys.Pause" that answered false while running answers true here.
    EXPECT_EQ(ToolLog::lines, (std::vector<std::string>{"close Shaky", "send true", "paused 1", "invoke empty",
                                                        "close Counter", "send true", "paused 2", "invoke empty"}));
}

TEST(RuntimeCommands, ScriptCrashesAreFatalAndIExceptionsPass)
{
    SceneWorld w;
    IScene* lesson = w.load("Lesson", true);
    ASSERT_TRUE(lesson && lesson->createOvoClassRef());
    ASSERT_TRUE(w.script);
    const NameAtom onCommand = NameAtomTable::intern("OnCommand");

    w.script->answer = [](NameAtom) { return IVariant(true); };
    const TWString text("Quiz.next");
    EXPECT_TRUE(w.runtime->InvokeMethodWithValue(onCommand, lesson, &text, 7, 1).toBool());
    // Without a scene there is no script object to call, so the result is empty even though the
    // script would answer true.
    EXPECT_TRUE(w.runtime->InvokeMethodWithValue(onCommand, nullptr, &text, 7, 1).isNull());

    // An IException is passed on to the caller unchanged, so code that invokes scripts has to be
    // ready for it.
    w.script->answer = [](NameAtom) -> IVariant { throw IException(0x4242, "script said no"); };
    EXPECT_THROW(w.runtime->InvokeMethodWithValue(onCommand, lesson, &text, 7, 1), IException);

    TWTest::LogCapture log("RT");
    // Another kind of exception is caught in the runtime: the caller gets an empty value, and the
    // user sees the fatal box.
    w.script->answer = [](NameAtom) -> IVariant { throw std::runtime_error("stack smashed"); };
    EXPECT_TRUE(w.runtime->InvokeMethod(onCommand, lesson, NameAtom(), VArray{}, 1).isNull());
    EXPECT_TRUE(log->contains("Caught unknown exception while invoking method."));
    // Exactly one box also shows that the IException above raised none.
    ASSERT_EQ(w.boxes.shown.size(), 1u);
    EXPECT_EQ(w.boxes.shown[0].caption, "Tarnwick - Critical Error");
    EXPECT_EQ(w.boxes.shown[0].text, "Crash invoking method OnCommand on scene Lesson\n\nTarnwick will now exit.");

    // The update traversal calls "OnUpdateTraversal" with the scene's name.
    w.script->answer = nullptr;
    // Cleared so that the one script line expected below can only come from the traversal.
    w.journal.clear();
    w.runtime->scriptUpdateTraversal(lesson);
    EXPECT_EQ(w.only({"script "}), (std::vector<std::string>{"script OnUpdateTraversal Lesson Lesson 0"}));
    EXPECT_TRUE(interpreterRunning(w.runtime->runtimeInterpreter()));
    // Calls made after the stop don't throw or report; they come back empty.
    w.runtime->stopInterpreter();
    EXPECT_FALSE(interpreterRunning(w.runtime->runtimeInterpreter()));
    EXPECT_TRUE(w.runtime->InvokeMethodWithValue(onCommand, lesson, &text, 7, 1).isNull());
}
