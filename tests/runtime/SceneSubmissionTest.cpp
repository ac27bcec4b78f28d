// Scenes in the runtime: the order of submission with and without the system
// overlay, termination inside and outside a frame, preempting and restoring the
// desktop scene, the shutdown of every scene and bag, and the desktop size.
#include "SceneWorld.h"
#include "runtime/KeyCommands.h"
#include "runtime/OverlayServices.h"
#include "scenegraph/FileBase.h"

using namespace TW;
using namespace RuntimeTest;

namespace {

// Makes an empty, ready scene as the system overlay.
class OverlayFactory {
public:
    // One entry for each run of the factory, so a test can count how often an overlay was made. It
    // is declared before m_install, so the list exists before the lambda can be called and
    // outlives the installation.
    std::vector<std::string> made;

private:
    // The lambda captures this, so an OverlayFactory has to stay where it was built for as long as
    // it is installed.
    ScopedInstall<SystemOverlayFactory> m_install{&setSystemOverlayFactory, SystemOverlayFactory([this] {
                                                      made.push_back("overlay");
                                                      IScene* overlay = IScene::findOrCreateScene(
                                                          NameAtom(), NameAtomTable::intern("SystemOverlay"));
                                                      overlay->InitNewScene();
                                                      return overlay;
                                                  })};
};

} // namespace

// The overlay is created first and the desktop scene submitted last, the reverse of the expected
// order. The list therefore shows that a scene's place follows from its role, while Alpha and
// Beta, which share a role, keep the order of their submission.
TEST(SceneSubmission, TheDesktopSceneComesFirstAndTheOverlayStaysLast)
{
    struct Case {
        const char* name;
        bool overlay;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{"without the overlay", false, {"Lesson", "Alpha", "Beta"}},
                          Case{"with the overlay", true, {"Lesson", "Alpha", "Beta", "SystemOverlay"}}}) {
        SCOPED_TRACE(c.name);
        OverlayFactory factory;
        // Built after the factory and so destroyed before it: the runtime shuts down while the
        // factory is still installed.
        SceneWorld w;
        IScene* lesson = w.load("Lesson");
        IScene* alpha = w.load("Alpha");
        IScene* beta = w.load("Beta");
        ASSERT_TRUE(lesson && alpha && beta);
        if (c.overlay) {
            ASSERT_TRUE(w.runtime->createSystemOverlay());
        }
        EXPECT_TRUE(w.runtime->SubmitScene(alpha, true));
        EXPECT_TRUE(w.runtime->SubmitScene(beta, true));
        // The repeated call also answers true. Its traces are the single "already been submitted"
        // line and the single Beta in the expected list.
        EXPECT_TRUE(w.runtime->SubmitScene(beta, true)) << "a second submission changes nothing";
        // A started runtime already has DefaultDesktopScene at the head of its list. Lesson takes
        // that place, and the terminated scenes are processed before the list is read, so the
        // default scene must not appear in it.
        w.runtime->SubmitDesktopScene(lesson, true);
        w.runtime->processTerminatedScenes();
        EXPECT_EQ(w.active(), c.expected);
        // only() matches by prefix, and debug output enters the journal with "trace " in front, so
        // the expected text has to carry that word too.
        EXPECT_EQ(w.only({"trace SubmitScene: Scene 'Beta' has already been submitted"}).size(), 1u);
        EXPECT_EQ(factory.made.size(), c.overlay ? 1u : 0u);
    }
}

// Refusal has three signs, all checked here: the answer is false, one error is traced, and the
// scene stays out of the active list.
TEST(SceneSubmission, ASceneWithoutContentIsRefused)
{
    SceneWorld w;
    // The name was never put in the store, so the runtime hands out a scene graph that has no
    // content loaded.
    ISceneGraph* empty = w.runtime->getSceneGraph(SceneWorld::unit1(), NameAtomTable::intern("Hollow"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(w.runtime->SubmitScene(empty, true));
    EXPECT_EQ(w.only({"trace ERROR: Scene 'Hollow' does NOT have a ContentNode!"}).size(), 1u);
    EXPECT_FALSE(w.runtime->isActiveScene(empty));
}

// One world goes through four steps in turn, each starting from the scenes the one before left
// active. The journal is cleared before the steps that read it, so a check sees only the lines of
// its own step.
TEST(SceneTermination, InsideAFrameAtItsEndOutsideAtOnceAndTheDesktopSceneIsReplaced)
{
    SceneWorld w;
    IScene* alpha = w.load("Alpha");
    IScene* beta = w.load("Beta");
    ASSERT_TRUE(alpha && beta);
    ASSERT_TRUE(w.runtime->SubmitScene(alpha, true));
    ASSERT_TRUE(w.runtime->SubmitScene(beta, true));

    // Outside a frame: at once.
    w.journal.clear();
    w.runtime->requestTerminateScene(alpha);
    EXPECT_EQ(w.active(), (std::vector<std::string>{"DefaultDesktopScene", "Beta"}));
    // The number after @ is runtime->phase() at the moment of the notice; 0 means no frame was
    // running.
    EXPECT_EQ(w.only({"SceneFinished"}), std::vector<std::string>{"SceneFinished Alpha @0"});

    // Inside a frame: still active after the request, gone at the frame's end (phase 3).
    struct Terminator : ANotifyMethod {
        IRuntime* runtime;
        ISceneGraph* scene;
        std::vector<std::string> seen;
        void notify(const Notification&) override
        {
            runtime->requestTerminateScene(scene);
            // Looks at once after the request, still within the notification, to catch a
            // termination that does not wait for the end of the frame.
            seen.push_back(runtime->isActiveScene(scene) ? "still active" : "gone");
        }
    } terminator;
    terminator.runtime = w.runtime.get();
    terminator.scene = beta;
    // The start-of-frame notice is sent from within runFrame, which puts the request inside the
    // frame.
    w.runtime->addListener(IRuntime::startOfFrameAtom(), &terminator);
    w.journal.clear();
    w.runtime->runFrame();
    // The terminator is declared after the world and dies before it, so it is taken off while both
    // still exist.
    w.runtime->removeListener(IRuntime::startOfFrameAtom(), &terminator);
    EXPECT_EQ(terminator.seen, std::vector<std::string>{"still active"});
    // The lines are in journal order: the end of the frame is announced first, in phase 10, and
    // Beta finishes afterwards, in phase 3. Phase numbers name a stage and do not rise steadily
    // through a frame.
    EXPECT_EQ(w.only({"SceneFinished", "EndOfFrame"}),
              (std::vector<std::string>{"EndOfFrame @10", "SceneFinished Beta @3"}));
    EXPECT_EQ(w.active(), std::vector<std::string>{"DefaultDesktopScene"});

    // Terminating a scene that is not active changes nothing.
    w.journal.clear();
    w.runtime->TerminateScene(beta);
    // The prefix "Scene" covers every scene notice at once, such as SceneFinished and
    // SceneUnloaded. Trace lines start with "trace" and are not caught by it.
    EXPECT_TRUE(w.only({"Scene"}).empty());

    // The desktop scene: the default desktop scene takes its place.
    w.runtime->SubmitDesktopScene(alpha, true);
    // Alpha was terminated earlier in this test and is submitted again without a new load, so
    // termination does not use a scene up.
    w.runtime->processTerminatedScenes();
    ASSERT_EQ(w.runtime->desktopSceneGraph(), alpha);
    w.runtime->requestTerminateScene(alpha);
    w.runtime->processTerminatedScenes();
    ASSERT_TRUE(w.runtime->desktopSceneGraph());
    EXPECT_EQ(w.runtime->desktopSceneGraph()->name().text(), "DefaultDesktopScene");
    // The list does not become empty when the desktop scene goes: the default scene is back in it,
    // and Alpha is out.
    EXPECT_EQ(w.active(), std::vector<std::string>{"DefaultDesktopScene"});
}

// The walk runs a scene again after it was terminated (a second session resuming at
// the activity the first one ended with): the scene takes input again.
TEST(SceneTermination, ASceneSubmittedAgainShowsAndTakesInputAgain)
{
    SceneWorld w;
    IScene* alpha = w.load("Alpha");
    ASSERT_TRUE(alpha);
    ISceneGNode* window = alpha->GetDefaultView();
    ASSERT_TRUE(window);
    // Both rounds use the same Alpha, so the second starts with a scene that has already been
    // through two terminations.
    for (const bool asDesktop : {false, true}) {
        SCOPED_TRACE(asDesktop ? "as the desktop scene" : "as a scene");
        ASSERT_TRUE(w.runtime->SubmitScene(alpha, true));
        w.runtime->requestTerminateScene(alpha);
        ASSERT_FALSE(w.runtime->isActiveScene(alpha));
        // Termination switches off input and visibility on the scene's default view. Submitting
        // has to switch both on again, or the scene would be active but unseen and deaf to input.
        EXPECT_FALSE(window->isInputEnabled());
        EXPECT_FALSE(window->isVisible());
        if (asDesktop) {
            w.runtime->SubmitDesktopScene(alpha, true);
            w.runtime->processTerminatedScenes();
        } else {
            ASSERT_TRUE(w.runtime->SubmitScene(alpha, true));
        }
        EXPECT_TRUE(w.runtime->isActiveScene(alpha));
        EXPECT_TRUE(window->isInputEnabled());
        EXPECT_TRUE(window->isVisible());
        if (asDesktop)
            w.runtime->SubmitDesktopScene(nullptr, true);
        else
            w.runtime->requestTerminateScene(alpha);
        w.runtime->processTerminatedScenes();
    }
}

TEST(ScenePreemption, ThePreemptedSceneIsToldPausedPutAsideAndComesBackWhenRestored)
{
    SceneWorld w;
    // The second argument gives the scene a class list with one script class, so that it has a
    // script to be told of the preemption.
    IScene* lesson = w.load("Lesson", true);
    IScene* quiz = w.load("Quiz", true);
    ASSERT_TRUE(lesson && quiz);
    clearSceneRequests();
    w.runtime->SubmitDesktopScene(lesson, true);
    w.runtime->processTerminatedScenes();
    // Drops the lines from starting Lesson, so the checks below see only what the preemption
    // caused.
    w.journal.clear();

    // With the Preempt flag the scene on the desktop goes to preemptedScenes() instead of being
    // finished, and it leaves the active list.
    w.runtime->SubmitDesktopScene(SceneRequest{quiz, SceneRequest::Submit | SceneRequest::Preempt});
    w.runtime->processTerminatedScenes();
    // The interpreter writes the method, the current scene and the arguments. "Lesson true" thus
    // shows both that Lesson was the current scene during the call and that the argument was true.
    EXPECT_EQ(w.only({"script OnPreempted"}), std::vector<std::string>{"script OnPreempted Lesson true"});
    EXPECT_EQ(w.active(), std::vector<std::string>{"Quiz"});
    EXPECT_EQ(w.names(w.runtime->preemptedScenes()), std::vector<std::string>{"Lesson"});
    EXPECT_TRUE(lesson->isPaused());
    EXPECT_TRUE(w.only({"SceneFinished Lesson"}).empty()) << "put aside, not terminated";

    w.journal.clear();
    EXPECT_TRUE(w.runtime->restorePreemptedScene());
    EXPECT_FALSE(w.runtime->restorePreemptedScene()) << "the stack is empty";
    // The frame completes the exchange: Quiz, which Lesson displaces, finishes at the frame's end
    // in phase 3.
    w.runtime->runFrame();
    EXPECT_EQ(w.runtime->desktopSceneGraph(), lesson);
    EXPECT_FALSE(lesson->isPaused());
    EXPECT_EQ(w.only({"script OnPreempted"}), std::vector<std::string>{"script OnPreempted Lesson false"});
    // SceneUnloaded is asked for as well and must be absent: Quiz is finished but not unloaded.
    EXPECT_EQ(w.only({"SceneFinished", "SceneUnloaded"}), std::vector<std::string>{"SceneFinished Quiz @3"});
}

// The set-up puts one scene in each place the shutdown has to empty: Quiz on the desktop, Lesson
// preempted, Idle marked for deletion, plus the overlay and the bag Props.
TEST(SceneShutdown, EveryActivePreemptedAndMarkedSceneAndEveryBagIsDeleted)
{
    OverlayFactory factory;
    SceneWorld w;
    IScene* lesson = w.load("Lesson");
    IScene* quiz = w.load("Quiz");
    IScene* idle = w.load("Idle");
    ASSERT_TRUE(lesson && quiz && idle);
    w.runtime->SubmitDesktopScene(lesson, true);
    w.runtime->processTerminatedScenes();
    w.runtime->SubmitDesktopScene(SceneRequest{quiz, SceneRequest::Submit | SceneRequest::Preempt});
    ASSERT_TRUE(w.runtime->createSystemOverlay());
    // This only marks Idle; the scene stays in scenesToDelete() until the deletions are carried
    // out.
    w.runtime->DeleteSceneGraph(idle);
    ASSERT_TRUE(w.runtime->openAssetBag(SceneWorld::unit1(), NameAtomTable::intern("Props")));
    w.journal.clear();

    w.runtime->shutdownScenes();
    EXPECT_EQ(w.runtime->phase(), 0) << "the phase is restored";
    EXPECT_TRUE(w.runtime->activeScenes().empty());
    EXPECT_TRUE(w.runtime->preemptedScenes().empty());
    EXPECT_TRUE(w.runtime->scenesToDelete().empty());
    EXPECT_EQ(w.runtime->systemOverlay(), nullptr);
    // Searches by class instead of through the runtime's lists, so a scene that left the lists
    // without being deleted would still be found.
    EXPECT_EQ(FileBase::findFileBaseByClass(NodeClassId::IScene), nullptr);
    EXPECT_EQ(FileBase::findFileBaseByClass(NodeClassId::IAssetBag), nullptr);
    EXPECT_EQ(w.only({"trace Deleting 1 preempted scenes..."}).size(), 1u);
    // Exactly one notice for each name: a scene that is reachable from two lists must not be
    // deleted twice.
    for (const char* name : {"Lesson", "Quiz", "Idle"})
        EXPECT_EQ(w.only({(std::string("SceneUnloaded ") + name).c_str()}).size(), 1u) << name;
}

TEST(SceneDeletion, ABagLookedUpAgainBeforeTheFramesEndIsKept)
{
    SceneWorld w;
    ISceneGraph* bag = w.runtime->openAssetBag(SceneWorld::unit1(), NameAtomTable::intern("Props"));
    ASSERT_TRUE(bag);
    w.runtime->DeleteSceneGraph(bag);
    EXPECT_EQ(w.names(w.runtime->scenesToDelete()), std::vector<std::string>{"Props"});
    // The lookup returns the same object and takes it off the deletion list, so pointers to the
    // bag that were held before stay valid.
    EXPECT_EQ(w.runtime->openAssetBag(SceneWorld::unit1(), NameAtomTable::intern("Props")), bag);
    EXPECT_TRUE(w.runtime->scenesToDelete().empty());
}

TEST(SceneDesktopSize, AChangeIsLoggedToldAndNotifiedAndTheSameSizeIsNoChange)
{
    SceneWorld w;
    IScene* lesson = w.load("Lesson", true);
    ASSERT_TRUE(lesson);
    w.runtime->SubmitScene(lesson, true);
    struct Case {
        std::int32_t width, height;
        bool notify;
        bool changed;
        std::vector<std::string> script;
        std::vector<std::string> app;
    };
    // Read from the runtime, so the first case repeats whatever size is current.
    const std::int32_t w0 = w.runtime->desktopWidth(), h0 = w.runtime->desktopHeight();
    // The cases share one world and build on each other: the second leaves 640x480, from which the
    // third changes to 1280x720. The application is told of both changes, the script only when
    // notify is true.
    for (const Case& c : {Case{w0, h0, true, false, {}, {}},
                          Case{640, 480, false, true, {}, {"desktop 640x480"}},
                          Case{1280, 720, true, true, {"script OnSystemNotification Lesson 0"}, {"desktop 1280x720"}}}) {
        SCOPED_TRACE(std::to_string(c.width));
        w.journal.clear();
        w.app.journal.clear();
        // A new capture for each round, so a log line from an earlier case cannot satisfy this
        // one.
        TWTest::LogCapture log;
        EXPECT_EQ(w.runtime->SetDesktopSize(c.width, c.height, c.notify), c.changed);
        EXPECT_EQ(w.only({"script OnSystemNotification"}), c.script);
        EXPECT_EQ(w.app.journal, c.app);
        EXPECT_EQ(log->contains("Changing desktop size to " + std::to_string(c.width) + "x" +
                                std::to_string(c.height)),
                  c.changed);
    }
}

namespace {

// Notes the developer commands the runtime runs and answers who is a developer.
class SceneChangeKeyCommands : public IKeyCommands {
public:
    void timeScaling(IRuntime&, const IEvent&) override {}
    // Only records the command; nothing reaches the clipboard in this test.
    bool developerCommand(IRuntime&, const TWString& command) override
    {
        commands.push_back(command.std());
        return true;
    }
    void requestStretchToggle(IRuntime&) override {}
    void saveScreenCapture(IRuntime&) override {}
    std::int32_t findDeveloperUser(IRuntime&) override { return developer; }
    std::vector<std::string> commands;
    std::int32_t developer = 0;
};

} // namespace

TEST(RoutingPathText, GoesToTheClipboardOnASceneChangeForDevelopersWithTheSetting)
{
    struct Case {
        const char* what;
        const char* setting; // [Debug] CopySceneNameToClipboard, null: absent
        // What findDeveloperUser answers: 1 for a developer, 0 for another user, -1 while the user
        // is not known. Only 1 leads to a copy.
        std::int32_t developer;
        bool copied;
    };
    const Case cases[] = {
        {"developer with the setting on", "1", 1, true},
        {"developer with the setting off", "0", 1, false},
        {"developer without the setting", nullptr, 1, false},
        {"other user with the setting on", "1", 0, false},
        {"user not known yet", "1", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneChangeKeyCommands commands;
        commands.developer = c.developer;
        ScopedInstall<IKeyCommands*> installed(&setKeyCommands, &commands);
        SceneWorld w;
        // A null setting skips the call, so the key is really absent and not merely empty. The
        // value is set before either test scene reaches the desktop.
        if (c.setting)
            w.app.config().setValue("Debug", "CopySceneNameToClipboard", c.setting);
        IScene* lesson = w.load("Lesson");
        IScene* alpha = w.load("Alpha");
        ASSERT_TRUE(lesson && alpha);
        // No frame runs and no terminated scenes are processed between here and the count, so the
        // command is given during SubmitDesktopScene itself.
        w.runtime->SubmitDesktopScene(lesson, true);
        w.runtime->SubmitDesktopScene(alpha, true);
        // Once for each scene that became the desktop scene.
        EXPECT_EQ(commands.commands.size(), c.copied ? 2u : 0u);
        for (const std::string& command : commands.commands)
            EXPECT_EQ(command, "RoutingPathToClipboard");
    }
}
