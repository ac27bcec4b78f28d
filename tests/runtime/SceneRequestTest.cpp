// The scene-request queue: posted from any thread, also before the runtime
// exists, and handled in posting order at the start of the next frame inside
// one pause; what each kind of request does.
#include "SceneWorld.h"

#include <atomic>
#include <thread>

using namespace TW;
using namespace RuntimeTest;

TEST(SceneRequestQueue, RequestsFromWorkerThreadsAreAllHandledInTheirPostingOrderWhileFramesRun)
{
    SceneWorld w;
    IScene* a = w.load("Alpha");
    IScene* b = w.load("Beta");
    ASSERT_TRUE(a && b);
    // Loading a scene posts an announcement of its own; this frame uses those up, so that they
    // don't count among the workers' requests.
    w.runtime->runFrame();
    w.journal.clear();

    constexpr int kThreads = 4, kEach = 150;
    // Tells the main loop that each worker has begun. Without it the loop could see an empty queue
    // before any thread had posted and stop at once.
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < kEach; ++i)
                postSceneRequest(SceneRequest{(t + i) % 2 ? a : b, SceneRequest::AnnounceLoaded});
        });
    int frames = 0;
    // Runs at least one frame and goes on until all workers have started and the queue is empty.
    // It can still end in a gap between two posts, so the frame after the joins below picks up the
    // rest.
    while (started < kThreads || !sceneRequestsEmpty() || frames == 0) {
        w.runtime->runFrame();
        ++frames;
        EXPECT_EQ(w.runtime->pauseCount(), 0);
    }
    for (auto& t : workers)
        t.join();
    w.runtime->runFrame();
    // 4 threads with 150 requests each give 600 announcements: none lost, none doubled, although
    // only two graphs are involved.
    EXPECT_EQ(w.only({"SceneLoaded"}).size(), static_cast<std::size_t>(kThreads * kEach));
    // Every drain is one pause: each "Paused" is followed by its "Resumed" before the frame goes on.
    int open = 0;
    // The variable open goes from 0 to 1 at a pause and back at its resume, so a nested pause, a
    // stray resume or a frame start inside a drain fails at the line concerned.
    for (const std::string& line : w.only({"IAERTPaused", "IAERTResumed", "StartOfFrame"})) {
        if (line.rfind("IAERTPaused", 0) == 0)
            EXPECT_EQ(open++, 0);
        else if (line.rfind("IAERTResumed", 0) == 0)
            EXPECT_EQ(--open, 0);
        else
            EXPECT_EQ(open, 0) << "the frame goes on only after the drain";
    }
}

TEST(SceneRequestQueue, TheQueueWorksWithoutARuntimeAndRemovesAGraphsRequests)
{
    // The queue belongs to the process and outlives each runtime, so requests left by an earlier
    // test have to go first.
    clearSceneRequests();
    ASSERT_EQ(IRuntime::instance(), nullptr);
    auto first = std::make_unique<IScene>("First");
    auto second = std::make_unique<IScene>("Second");
    postSceneSubmit(first.get());
    postSceneRequest(SceneRequest{second.get(), SceneRequest::AnnounceLoaded});
    postSceneRequest(SceneRequest{first.get(), SceneRequest::Restore});
    EXPECT_EQ(sceneRequestCount(), 3u);
    // Takes out the first and the third request, both for this graph, and leaves the one between
    // them in place.
    removeSceneRequests(first.get());
    SceneRequest request;
    ASSERT_TRUE(popSceneRequest(request));
    EXPECT_EQ(request.graph, second.get());
    EXPECT_EQ(request.flags, SceneRequest::AnnounceLoaded);
    EXPECT_FALSE(popSceneRequest(request));
    // A graph deleted while its request waits is skipped.
    postSceneSubmit(second.get());
    // The request still waits when its graph is deleted. Popping must give false here and not hand
    // out a pointer to a dead graph.
    second.reset();
    EXPECT_FALSE(popSceneRequest(request));
}

TEST(SceneRequestQueue, TwoRequestsOfOneFrameAreHandledInOrderInsideOnePauseAndAnEmptyQueueDoesNotPause)
{
    SceneWorld w;
    IScene* a = w.load("Alpha", true);
    IScene* b = w.load("Beta", true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sceneRequestCount(), 2u) << "a loaded scene announces itself (16)";
    w.journal.clear();
    w.runtime->runFrame();
    // Both scenes are handled between one pause and one resume, Alpha completely before Beta. The
    // drain and StartOfFrame carry the same "@1", so it is the place in the list that shows the
    // drain to come first.
    EXPECT_EQ(w.only({"IAERTPaused", "IAERTResumed", "SceneLoaded", "script", "StartOfFrame", "PreRender", "EndOfFrame"}),
              (std::vector<std::string>{"IAERTPaused @1", "SceneLoaded Alpha @1", "script create Unit1.Alpha",
                                        "script onSceneLoaded Alpha", "script onSceneLoaded Alpha",
                                        "SceneLoaded Beta @1", "script create Unit1.Beta", "script onSceneLoaded Beta",
                                        "script onSceneLoaded Beta", "IAERTResumed @1", "StartOfFrame @1",
                                        "PreRender @7", "EndOfFrame @10"}));
    EXPECT_EQ(w.runtime->desktopSceneGraph()->name().text(), "DefaultDesktopScene") << "16 only announces";
    w.journal.clear();
    w.runtime->runFrame();
    // The prefix "Scene" covers any scene announcement, so the empty list means that an idle frame
    // neither pauses nor announces anything.
    EXPECT_EQ(w.only({"IAERTPaused", "IAERTResumed", "Scene"}), std::vector<std::string>{});
    EXPECT_EQ(w.runtime->phase(), 0);
}

TEST(SceneRequestHandling, EachKindOfRequestDoesWhatItsFlagsAndTheGraphsStateSay)
{
    SceneWorld w;
    IScene* lesson = w.load("Lesson", true);
    ASSERT_TRUE(lesson);
    // The lesson's own announcement is dropped, because this test calls onSceneStateChanged()
    // directly and wants no other request in play.
    clearSceneRequests();

    // Not loaded yet: only "SceneDownloaded".
    IScene* pending = IScene::findOrCreateScene(SceneWorld::unit1(), NameAtomTable::intern("Pending"));
    ASSERT_TRUE(pending);
    pending->InitNewScene();
    // Read but not Ready: that state, not the flags, is why a submit request leads to no script
    // call and no change of desktop here.
    pending->setLoadState(LoadState::Read);
    w.journal.clear();
    EXPECT_TRUE(w.runtime->onSceneStateChanged(SceneRequest{pending, SceneRequest::Submit}));
    EXPECT_EQ(w.only({"Scene", "script"}), std::vector<std::string>{"SceneDownloaded Pending @0"});
    EXPECT_TRUE(w.only({"trace IRuntime::onSceneStateChanged:  scene='Pending' type=22"}).size() == 1);

    // Submission: the desktop scene, then the script object and the broadcast.
    w.journal.clear();
    EXPECT_TRUE(w.runtime->onSceneStateChanged(SceneRequest{lesson, SceneRequest::Submit}));
    EXPECT_EQ(w.runtime->desktopSceneGraph(), lesson);
    // The script object has to exist before it can be told of the loading and the start, and the
    // "SceneNew" broadcast follows once OnStart has run.
    EXPECT_EQ(w.only({"Scene", "script create", "script onSceneLoaded", "script OnStart"}),
              (std::vector<std::string>{"script create Unit1.Lesson", "script onSceneLoaded Lesson",
                                        "script OnStart Lesson 0", "SceneNew Lesson @0",
                                        "script onSceneLoaded Lesson"}));
    // No frame has run since the submission, so the old scene can still be looked up by name and
    // is merely marked to end.
    EXPECT_TRUE(w.runtime->isTerminating(w.runtime->getSceneGraph(NameAtom(), NameAtomTable::intern("DefaultDesktopScene"))))
        << "the old desktop scene ends with the frame";
}

TEST(SceneRequestHandling, AGraphWithoutContentIsReportedDroppedWithItsOtherRequestsAndNoLongerFound)
{
    SceneWorld w;
    clearSceneRequests();
    // Asking for an unknown name still gives a graph object, just one without content, so a
    // non-null result doesn't mean that the scene exists.
    ISceneGraph* empty = w.runtime->getSceneGraph(SceneWorld::unit1(), NameAtomTable::intern("Missing"));
    ASSERT_TRUE(empty);
    // Two requests for the same graph: handling the first must also remove the second, or the user
    // would see the error twice and a dropped graph would be handled again.
    postSceneSubmit(empty);
    postSceneRequest(SceneRequest{empty, SceneRequest::AnnounceLoaded});
    w.runtime->runFrame();
    ASSERT_EQ(w.boxes.shown.size(), 1u);
    EXPECT_EQ(w.boxes.shown[0].caption, "Tarnwick - Error");
    EXPECT_EQ(w.boxes.shown[0].text, "Tarnwick was not able to find scene: 'Missing'");
    EXPECT_TRUE(sceneRequestsEmpty());
    EXPECT_EQ(w.only({"trace IRuntime::onSceneStateChanged:  SCENE not found"}).size(), 1u);
    // Looked up by name instead of through the pointer, which must not be used once the runtime
    // has let the graph go.
    EXPECT_EQ(FileBase::findFileBase(SceneWorld::unit1(), NameAtomTable::intern("Missing")), nullptr);
}
