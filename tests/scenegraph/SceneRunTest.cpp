// A scene loaded from the store as the runtime runs it: activation with
// "OnEnter", the tree and "OnStart"; frames with the scene time of the frame
// before; "OnExit"; a restart; the inactivity rule and the process-wide idle
// timer; nodes deleted before the frame is drawn; pauses that take the audio
// of the contents along; commands, notifications, animators and the script.
#include "foundation/ScopedInstall.h"
#include "SceneDoubles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TW;
using namespace SceneTest;

namespace {

using Lines = std::vector<std::string>;

// One frame of the runtime for the scene, ms of the application clock later.
void frame(SceneWorld& sw, IScene& scene, std::uint32_t ms)
{
    // The clock moves before Update, so the scene finds the time already passed when it works out
    // its step. Passing 0 still runs a frame, which the tests use to bring a fresh scene to scene
    // time 1.
    sw.clocks.appMs += ms;
    UpdateFrame f;
    scene.Update(f);
}

// The script calls of that method since the index, as "argument/flags".
Lines callsOf(const TestRuntime& rt, const std::string& method, std::size_t from = 0)
{
    Lines out;
    // Starting at an index taken earlier limits the result to the calls of one step. A matching
    // call must have at least one argument, since args.back() is read without a check;
    // OnInactivity with argument 2 and flags 0 gives "2/0".
    for (std::size_t i = from; i < rt.calls.size(); ++i)
        if (rt.calls[i].method == method)
            out.push_back(rt.calls[i].args.back().toString() + "/" + std::to_string(rt.calls[i].flags));
    return out;
}

// Stands in as the supervisor and notes each report as the idle seconds, with " ended" added when
// activity closed the idle time. Its limit of 600 seconds matters when the timer is told to ignore
// idle time.
class Supervisor : public ISupervisorInactivity {
public:
    std::int64_t inactivityLimit() const override { return limit; }
    void HandleInactivity(std::int64_t idle, bool ended) override
    {
        heard.push_back(std::to_string(idle) + (ended ? " ended" : ""));
    }
    std::int64_t limit = 600;
    Lines heard;

private:
    // Keep this member last, so that the limit and the list exist before the supervisor is
    // installed and are destroyed after the installer.
    ScopedInstall<ISupervisorInactivity*> m_install{&setSupervisorInactivity, this};
};

} // namespace

TEST(SceneRun, TheRuntimeRunsALoadedSceneThroughItsHandlersInOrder)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    // The probe writes into the runtime's own journal, so node activity and script handlers land
    // in one list and their order can be compared directly.
    Lines& journal = sw.runtime().journal;
    scene->contentsGroup()->AddChild(new ActivationRecorder("Probe", journal));
    // Going in, OnEnter runs before the tree is activated and OnStart after it. Going out, the
    // tree is deactivated first and OnExit follows, so both handlers at the outer ends find the
    // nodes inactive.
    const Lines enter{"being activated Lesson", "OnEnter", "activate Probe", "OnStart"};
    const Lines exit{"being activated Lesson", "deactivate Probe", "OnExit", "being activated -"};
    auto concat = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const Lines& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    ASSERT_TRUE(scene->Activate(true));
    EXPECT_TRUE(scene->isActive());
    EXPECT_EQ(sw.runtime().frameNotifications.listenerCount(), 1u);
    // Each frame's nodes see the scene time as it stood before the frame's step.
    frame(sw, *scene, 40);
    frame(sw, *scene, 40);
    frame(sw, *scene, 25);
    const Lines frames{"OnUpdateTraversal Lesson", "update Probe at 0", "OnUpdateTraversal Lesson",
                       "update Probe at 1",        "OnUpdateTraversal Lesson", "update Probe at 41"};
    EXPECT_EQ(journal, concat({enter, frames}));
    EXPECT_EQ(scene->GetSimulationTime()->msOfDay(), 66);

    // A restart goes out and in again; the scene time starts over.
    journal.clear();
    // A restart must give the full exit sequence and then the full enter sequence, and the next
    // frame shows the probe at 0 again. Any state kept across it would show up in this list.
    EXPECT_TRUE(scene->Restart());
    frame(sw, *scene, 40);
    EXPECT_EQ(journal, concat({exit, enter, {"OnUpdateTraversal Lesson", "update Probe at 0"}}));

    journal.clear();
    EXPECT_TRUE(scene->Deactivate());
    EXPECT_EQ(journal, exit);
    EXPECT_FALSE(scene->isActive());
    EXPECT_EQ(scene->scriptClass(), 0);
    // The frame listener added on activation has to be gone, or the runtime would go on notifying
    // a scene that no longer runs.
    EXPECT_EQ(sw.runtime().frameNotifications.listenerCount(), 0u);
    EXPECT_EQ(sw.runtime().beingActivated, nullptr);
}

TEST(SceneRun, OnInactivityComesAfterTheTimeoutOnceUntilInputClearsIt)
{
    enum Input { None, Press, Move, Off };
    // Steps build on each other within a case: the clock advances, the frame runs and its call is
    // checked, and only then is the input applied. An input therefore takes effect from the
    // following step.
    struct Step {
        std::uint32_t ms; // application time before the frame
        Input input;      // after the frame, at its scene time
        const char* call; // the "OnInactivity" argument of the frame, or none
    };
    struct Case {
        const char* what;
        std::int32_t timeout;
        std::vector<Step> steps;
    };
    // Scene time is 1 after the first frame.
    const std::vector<Case> cases{
        {"no rule", 0, {{60000, None, nullptr}}},
        {"input off", 10000, {{0, Off, nullptr}, {60000, None, nullptr}}},
        {"idle: once, with 2",
         10000,
         {{9999, None, nullptr}, {1, None, "2/0"}, {60000, None, nullptr}}},
        {"a press soon after: the full timeout from the report",
         10000,
         {{10500, None, "2/0"}, {1000, Press, nullptr}, {9000, None, nullptr}, {1, None, "1/0"}}},
        {"a press long after: 500 ms at the earliest",
         10000,
         {{10500, None, "2/0"}, {30000, Press, nullptr}, {499, None, nullptr}, {2, None, "1/0"}}},
        {"one move does not clear, two close ones do",
         10000,
         {{10500, None, "2/0"},
          {100, Move, nullptr},
          {20000, None, nullptr},
          {100, Move, nullptr},
          {50, Move, nullptr},
          {400, None, nullptr},
          {200, None, "1/0"}}},
    };
    // In the soon-press case the report is at 10501, so 20501 is exactly the timeout later and
    // silent, and 20502 fires. In the late-press case the press is at 40501, where that period is
    // long over: 499 ms after it is silent, 501 fires. In the last case the moves at 30701 and
    // 30751 clear the report, while the lone one at 10601 did not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneWorld sw;
        SceneStore store;
        IScene* scene = loadedLesson(sw, store);
        ASSERT_TRUE(scene);
        scene->setInactivityTimeout(c.timeout);
        scene->Activate(false);
        frame(sw, *scene, 0);
        // The timer is one object for the whole process, so each case sets the flag itself. It is
        // true here so that the check below can see a report switch it back to false.
        InactivityTimer::instance().setIgnoreIdle(true);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            const std::size_t before = sw.runtime().calls.size();
            frame(sw, *scene, s.ms);
            EXPECT_EQ(callsOf(sw.runtime(), "OnInactivity", before), s.call ? Lines{s.call} : Lines{});
            if (s.call) {
                EXPECT_TRUE(scene->inactivityFired());
                EXPECT_EQ(scene->timeBeforeInactivity(), 0);
                EXPECT_FALSE(InactivityTimer::instance().ignoreIdle());
            }
            switch (s.input) {
            case Press:
                scene->onInputEvent(IEvent(EventKind::ButtonDown));
                break;
            case Move:
                scene->onInputEvent(IEvent(EventKind::Move));
                break;
            case Off:
                scene->enableInput(false);
                break;
            case None:
                break;
            }
        }
    }
}

TEST(SceneRun, TimeBeforeInactivityCountsDownAndInputOnStartsAnewPeriod)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    scene->Activate(false);
    frame(sw, *scene, 0);
    frame(sw, *scene, 4000);
    // The first period counts from scene time 0, and the two frames have brought the time to 1 +
    // 4000 = 4001, leaving 5999 ms.
    EXPECT_EQ(scene->timeBeforeInactivity(), 10000 - 4001);
    scene->enableInput(false);
    EXPECT_FALSE(scene->contentsGroup()->isInputEnabled());
    EXPECT_EQ(scene->GetCursorType(), SceneCursor::NoInput);
    // Three times the timeout passes with input off and no call is made. That time must not count
    // later either: switching input on at 34001 gives back the full 10000.
    frame(sw, *scene, 30000);
    EXPECT_TRUE(callsOf(sw.runtime(), "OnInactivity").empty());
    // Input back on: the period starts at the scene time now.
    scene->enableInput(true);
    EXPECT_TRUE(scene->contentsGroup()->isInputEnabled());
    EXPECT_EQ(scene->timeBeforeInactivity(), 10000);
    EXPECT_EQ(scene->GetCursorType(), SceneCursor::Normal);
    // The scene mode changes the cursor on its own, with input still enabled. It does not hold
    // back the inactivity rule, which fires after the next frame.
    scene->SetSceneMode(1);
    EXPECT_EQ(scene->GetCursorType(), SceneCursor::NoInput);
    frame(sw, *scene, 10001);
    EXPECT_EQ(callsOf(sw.runtime(), "OnInactivity"), Lines{"2/0"});
}

TEST(SceneRun, TheIdleTimerTellsTheSupervisorOfLongIdleTimes)
{
    enum Action { Check, Activity };
    // Seconds here count from the start of the case, not from the step before, unlike the
    // milliseconds of the scene's inactivity steps.
    struct Step {
        std::int64_t seconds; // wall clock since the start
        Action action;
        const char* heard;
    };
    struct Case {
        const char* what;
        bool ignoreIdle;
        std::vector<Step> steps;
    };
    // A report needs more than 30 seconds since the last one: 30 is silent, 31 reports, 61 is
    // silent and 62 reports. Activity at 70 starts a new count, so 100 is silent again. Activity
    // also reports with no check before it, as the 301 seconds of the second case show.
    const std::vector<Case> cases{
        {"reports every 30 seconds past the last",
         false,
         {{30, Check, nullptr}, {31, Check, "31"}, {61, Check, nullptr}, {62, Check, "62"}, {70, Activity, "70 ended"},
          {100, Check, nullptr}}},
        {"activity after five idle minutes", false, {{301, Activity, "301 ended"}, {331, Check, nullptr}}},
        {"idle time ignored below the Supervisor's limit",
         true,
         {{31, Check, nullptr}, {599, Check, nullptr}, {630, Check, "630"}, {700, Activity, "700 ended"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrivenClocks clocks;
        Supervisor supervisor;
        InactivityTimer& timer = InactivityTimer::instance();
        const std::int64_t start = clocks.wallSeconds;
        // The restart comes after the driven clock is in place, so the idle time counts from this
        // start and nothing is left over from an earlier case or test.
        timer.restart();
        timer.setIgnoreIdle(c.ignoreIdle);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.seconds);
            const std::size_t before = supervisor.heard.size();
            clocks.wallSeconds = start + s.seconds;
            if (s.action == Check)
                timer.checkIdle();
            else
                timer.noteUserActivity();
            const Lines heard(supervisor.heard.begin() + static_cast<std::ptrdiff_t>(before), supervisor.heard.end());
            EXPECT_EQ(heard, s.heard ? Lines{s.heard} : Lines{});
        }
    }
}

TEST(SceneRun, NodesDeletedDuringAFrameGoBeforeItIsDrawn)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    scene->Activate(false);
    MGroup* contents = scene->contentsGroup();
    auto* panel = scene->findNode(4)->asGroup();
    ASSERT_TRUE(panel);
    Lines journal;
    // The 99 second lengths keep both animators from finishing by themselves, so whatever happens
    // to "left" comes from the deletion of its parent.
    scene->addAnimator(std::make_unique<TestAnimator>(panel->GetChild(0), 99.0f, journal, "left"));
    scene->addAnimator(std::make_unique<TestAnimator>(contents, 99.0f, journal, "contents"));
    const std::uint32_t panelHandle = panel->handle();

    // The removal works in two steps. The node leaves the tree at once, so findNode(4) gives null,
    // but the object waits in the scene's list and its handle still resolves until the runtime is
    // about to draw.
    contents->removeAndDelete(panel);
    EXPECT_NE(NodeHandles::resolve(panelHandle), nullptr);
    EXPECT_EQ(scene->deletedNodeCount(), 1u);
    EXPECT_EQ(scene->findNode(4), nullptr);
    // The animator of the node's subtree is finished as interrupted and goes at
    // the next update.
    EXPECT_EQ(journal, Lines{"left interrupted"});
    // The interrupted animator gets no further step, while "contents" runs as before. It is
    // deleted only after the others were stepped, so the list is not changed while it is being
    // walked.
    scene->UpdateAnimators();
    EXPECT_EQ(journal, (Lines{"left interrupted", "contents 0", "left deleted"}));
    EXPECT_EQ(scene->animatorCount(), 1u);
    sw.runtime().preRender();
    EXPECT_EQ(NodeHandles::resolve(panelHandle), nullptr);
    EXPECT_EQ(scene->deletedNodeCount(), 0u);

    // A node put back into the tree before the frame stays with the tree.
    auto* back = new MGroup("Back");
    contents->AddChild(back);
    const std::uint32_t backHandle = back->handle();
    contents->removeAndDelete(back);
    // The node now has a parent again while its deletion is still waiting. Deleting it regardless
    // would leave Contents with a dangling child.
    contents->AddChild(back);
    sw.runtime().preRender();
    EXPECT_EQ(NodeHandles::resolve(backHandle), back);
    EXPECT_EQ(back->parent(), contents);

    // Deactivation deletes what waits; while the runtime tears its scenes down
    // a node goes at once.
    auto* late = new MGroup("Late");
    contents->AddChild(late);
    const std::uint32_t lateHandle = late->handle();
    contents->removeAndDelete(late);
    scene->Deactivate();
    EXPECT_EQ(NodeHandles::resolve(lateHandle), nullptr);
    auto* last = new MGroup("Last");
    contents->AddChild(last);
    const std::uint32_t lastHandle = last->handle();
    // During teardown there may be no further frame to do the deletion, so the node goes right
    // inside removeAndDelete and the waiting list stays empty.
    sw.runtime().runtimePhase = RuntimePhase::TearingDown;
    contents->removeAndDelete(last);
    EXPECT_EQ(NodeHandles::resolve(lastHandle), nullptr);
    EXPECT_EQ(scene->deletedNodeCount(), 0u);
    // The phase is put back so that the scene world is destroyed in the phase it started with.
    sw.runtime().runtimePhase = 0;
}

TEST(SceneRun, AnimatorsRunOnSceneSecondsAndGoWhenFinishedOrDeactivated)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    scene->Activate(false);
    frame(sw, *scene, 0);
    Lines journal;
    scene->addAnimator(std::make_unique<TestAnimator>(scene->findNode(4), 0.5f, journal, "short"));
    scene->addAnimator(std::make_unique<TestAnimator>(scene->findNode(5), 9.0f, journal, "long"));
    // The scene time goes from 1 to 500 ms, which the animators see as 0.5 seconds. That is just
    // the length of "short", so reaching the end counts as finished, and its deletion waits until
    // "long" has been stepped.
    frame(sw, *scene, 499);
    EXPECT_EQ(journal, (Lines{"short 0.5", "short finished", "long 0.5", "short deleted"}));
    EXPECT_EQ(scene->animatorCount(), 1u);
    journal.clear();
    scene->Deactivate();
    // Deactivation deletes a running animator without a "finished" or "interrupted" line, so an
    // animator's clean-up cannot depend on either of them.
    EXPECT_EQ(journal, Lines{"long deleted"});
    EXPECT_EQ(scene->animatorCount(), 0u);
}

TEST(SceneRun, PausesStopTheSceneTimeAndTakeTheContentsAudioAlong)
{
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    Lines journal;
    auto* track = new TestAudioTrack("Voice", &journal);
    scene->findNode(4)->asGroup()->AddChild(track);
    scene->Activate(false);
    frame(sw, *scene, 0);
    EXPECT_TRUE(scene->isRunning());

    // The steps run in order on one scene, so each starts from the state the previous one left.
    // Adding or moving a step has to keep pauses and resumes alternating.
    struct Step {
        const char* what;
        std::function<void()> act;
        Lines audio;
        bool paused;
    };
    const std::vector<Step> steps{
        {"pause with audio", [&] { scene->Pause(true); }, {"Voice pause"}, true},
        {"resume with audio", [&] { scene->Resume(true, 0); }, {"Voice resume"}, false},
        {"pause alone", [&] { scene->Pause(false); }, {}, true},
        {"resume alone", [&] { scene->resumeAt(0); }, {}, false},
        {"stop", [&] { scene->Stop(); }, {}, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        journal.clear();
        std::int32_t before = 0, after = 0;
        scene->GetSceneTime(before);
        s.act();
        EXPECT_EQ(journal, s.audio);
        // The clock advances by 100 ms in paused steps too. The step after a resume must still
        // show a difference of 100, not 200, so the time spent paused is not caught up.
        frame(sw, *scene, 100);
        scene->GetSceneTime(after);
        EXPECT_EQ(scene->isPaused(), s.paused);
        EXPECT_EQ(after - before, s.paused ? 0 : 100);
    }
}

ToolCommand quizNext()
{
    ToolCommand command("Quiz.next");
    command.word1 = 7;
    return command;
}

TEST(SceneRun, CommandsAndNotificationsGoToTheScriptFirst)
{
    struct Case {
        const char* what;
        IVariant scriptAnswer;
        bool routed;   // the runtime's routing handles it
        bool handled;
        Lines journal;
    };
    // A false answer and an empty one both mean the script did not take the command, and it goes
    // on to the runtime's routing. With a true answer the journal ends at "OnCommand" because
    // routing is not tried.
    const std::vector<Case> cases{
        {"the script handles it", IVariant(true), false, true, {"OnCommand"}},
        {"the runtime routes it", IVariant(false), true, true, {"OnCommand", "sendCommand Lesson Quiz.next"}},
        {"nobody takes it", IVariant(), false, false, {"OnCommand", "sendCommand Lesson Quiz.next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneWorld sw;
        SceneStore store;
        IScene* scene = loadedLesson(sw, store);
        ASSERT_TRUE(scene);
        sw.runtime().handlers["OnCommand"] = [&](const std::vector<IVariant>&) { return c.scriptAnswer; };
        sw.runtime().routeCommands = c.routed;
        EXPECT_EQ(scene->HandleCommand(quizNext()), c.handled);
        EXPECT_EQ(sw.runtime().journal, c.journal);
        const TestRuntime::Call& call = sw.runtime().calls.front();
        EXPECT_EQ(call.args.front().toString(), "Quiz.next");
        // The last argument is the command's word1, here 7, and the call carries flags 1;
        // notifications and inactivity calls carry 0.
        EXPECT_EQ(callsOf(sw.runtime(), "OnCommand"), Lines{"7/1"});
    }
    // System notifications reach an active scene only.
    SceneWorld sw;
    SceneStore store;
    IScene* scene = loadedLesson(sw, store);
    ASSERT_TRUE(scene);
    // Sent before activation, notification 3 must leave no trace, so that 5 is the only one found
    // below.
    scene->SystemNotification(3, &sw.runtime());
    scene->Activate(false);
    scene->SystemNotification(5, &sw.runtime());
    EXPECT_EQ(callsOf(sw.runtime(), "OnSystemNotification"), Lines{"5/0"});
}

TEST(SceneRun, TheActivitysScriptIsPreparedAndAskedForItsExterns)
{
    SceneWorld sw;
    SceneStore store;
    store.put(kLessonFile, 9, lessonBytes());
    IScene* scene = lessonByName();
    ASSERT_TRUE(scene);
    TWTest::LogCapture log;
    std::vector<TWString> externs;
    // Asking before the script class exists is not an error for the caller: the list stays empty
    // and one log line tells of it.
    scene->GetExterns(externs);
    EXPECT_TRUE(externs.empty());
    EXPECT_EQ(linesWith(*log, "No Ovo ref: "),
              Lines{"No Ovo ref: Unit1.Lesson will die miserable death now.\n"});
    // Not read yet: read (its dependencies left for later, not posted), and its
    // script class made.
    EXPECT_TRUE(scene->prepareScript());
    // The state stops at Read, one stage short of Ready, and no request reaches the runtime.
    // Preparing the script is thus not the same as loading the scene to run it.
    EXPECT_EQ(scene->loadState(), LoadState::Read);
    EXPECT_TRUE(sw.runtime().requests.empty());
    scene->GetExterns(externs);
    EXPECT_EQ(externs, std::vector<TWString>{"Narrator"});
    scene->setScriptField(NameAtomTable::intern("level"), IVariant(3));
    EXPECT_EQ(sw.world.ovo.calls.back(), "field " + std::to_string(scene->scriptClass()) + " level 3");
    // Active with a script class: it is told to leave first.
    scene->Activate(false);
    sw.runtime().journal.clear();
    EXPECT_TRUE(scene->prepareScript());
    // OnExit stands alone here. The rest of the exit sequence, such as the "being activated" lines
    // of Deactivate, does not take place.
    EXPECT_EQ(sw.runtime().journal, Lines{"OnExit"});
}
