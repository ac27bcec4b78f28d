// Audio tracks and the dynamic audio list: the frame's pass pauses the tracks
// of paused or missing scenes, resumes them once, updates the others, reports
// finished tracks as "AudioFinished" and deletes them; purges by scene.
#include "SceneDoubles.h"
#include "scenegraph/IAudioTrackBase.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

using Lines = std::vector<std::string>;

// Notes the name of every track reported as finished, while it is still whole.
class FinishedTracks : public ANotifyMethod {
public:
    // Starts listening as soon as it is built and keeps only a pointer to the journal, so the
    // journal must outlive it. AudioWorld ensures this by declaring journal before finished:
    // members are destroyed in reverse order.
    explicit FinishedTracks(Lines& journal) : m_journal(&journal)
    {
        AudioNotifier::instance().addListener(AudioFinishedNotification::audioFinishedName(), this);
    }
    ~FinishedTracks() override { disconnectAll(); }
    void notify(const Notification& n) override
    {
        // The cast relies on the name compared just above. The track's name is copied into the
        // journal at once, because the list deletes the track after the report.
        if (n.name == AudioFinishedNotification::audioFinishedName())
            m_journal->push_back(static_cast<const AudioFinishedNotification&>(n).track->name().text() + " finished");
    }

private:
    Lines* m_journal;
};

class Player : public IAudioMultitrackPlayer {
public:
    explicit Player(Lines& journal) : m_journal(&journal) {}
    void update() override { m_journal->push_back("player"); }

private:
    Lines* m_journal;
};

// Two scenes, the runtime's player and the list emptied at the end.
struct AudioWorld {
    AudioWorld() : player(journal), finished(journal) { world.runtime().player = &player; }
    // The list is shared by the whole program, so tracks left in it would turn up in the next
    // test. The body of a destructor runs before the members go, so the journal and both scenes
    // still exist while the tracks are deleted.
    ~AudioWorld() { purgeDynamicAudio(nullptr); }

    // Gives the track to the list and returns a bare pointer that holds only until the list
    // deletes the track. The handle is noted before that, so that alive() can ask about a deleted
    // track without touching it.
    TestAudioTrack* add(const char* name, ISceneGraph* scene)
    {
        auto track = std::make_unique<TestAudioTrack>(name, &journal);
        TestAudioTrack* raw = track.get();
        handles[name] = raw->handle();
        DynAudioOut::instance().add(std::move(track), scene);
        return raw;
    }
    bool alive(const char* name) { return NodeHandles::resolve(handles[name]) != nullptr; }
    // One frame of the list; what happened in it.
    Lines pass()
    {
        // Emptied first, so that the result holds the lines of this frame alone.
        journal.clear();
        UpdateFrame f;
        updateDynamicAudio(f);
        return journal;
    }

    SceneWorld world;
    Lines journal;
    Player player;
    FinishedTracks finished;
    IScene sceneA{"A"};
    IScene sceneB{"B"};
    std::map<std::string, std::uint32_t> handles;
};

} // namespace

TEST(DynamicAudio, TracksOfPausedScenesPauseEveryFrameAndResumeOnce)
{
    AudioWorld w;
    // The player is updated even when the list is empty, and its line comes first in every pass
    // below.
    EXPECT_EQ(w.pass(), Lines{"player"});
    w.add("a", &w.sceneA);
    w.add("free", nullptr);
    w.add("b", &w.sceneB);
    struct Step {
        const char* what;
        std::function<void()> before;
        Lines pass;
    };
    // The steps run in order on one world. In the fourth, track a gets both its resume and its
    // update in the same frame; in the fifth the resume is not repeated. The track without a scene
    // is paused in all five.
    const std::vector<Step> steps{
        {"running", [] {}, {"player", "a update", "free pause", "b update"}},
        {"A paused", [&] { w.sceneA.Pause(false); }, {"player", "a pause", "free pause", "b update"}},
        {"still paused", [] {}, {"player", "a pause", "free pause", "b update"}},
        {"A resumed", [&] { w.sceneA.Resume(false, 0); }, {"player", "a resume", "a update", "free pause", "b update"}},
        {"running again", [] {}, {"player", "a update", "free pause", "b update"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        EXPECT_EQ(w.pass(), s.pass);
    }
    EXPECT_EQ(DynAudioOut::instance().size(), 3u);
}

TEST(DynamicAudio, FinishedTracksAreReportedAndDeletedPausedOrNot)
{
    struct Case {
        const char* what;
        bool pauseScene;
        Lines pass;
    };
    for (const Case& c : {Case{"playing", false, {"player", "a update", "a finished", "b update"}},
                          Case{"paused", true, {"player", "a pause", "a finished", "b update"}}}) {
        SCOPED_TRACE(c.what);
        AudioWorld w;
        TestAudioTrack* a = w.add("a", &w.sceneA);
        w.add("b", &w.sceneB);
        // A paused track gets no update that could end it, so it is marked finished beforehand;
        // the playing one ends inside its own update. Both must be reported in the same pass.
        if (c.pauseScene) {
            w.sceneA.Pause(false);
            a->finished = true;
        } else {
            a->finishOnUpdate = true;
        }
        // The update of b comes after a has been reported and deleted, so removing a track during
        // the walk must not skip the one behind it.
        EXPECT_EQ(w.pass(), c.pass);
        EXPECT_FALSE(w.alive("a"));
        EXPECT_TRUE(w.alive("b"));
        EXPECT_EQ(DynAudioOut::instance().size(), 1u);
    }
}

TEST(DynamicAudio, PurgingASceneTakesItsTracksAndThoseWithoutAScene)
{
    AudioWorld w;
    w.add("a1", &w.sceneA);
    w.add("free", nullptr);
    w.add("b", &w.sceneB);
    w.add("a2", &w.sceneA);
    purgeDynamicAudio(&w.sceneA);
    EXPECT_EQ(DynAudioOut::instance().tracks().size(), 1u);
    for (const char* gone : {"a1", "free", "a2"})
        EXPECT_FALSE(w.alive(gone)) << gone;
    EXPECT_TRUE(w.alive("b"));
    // With null, the tracks that still have a scene go too, here b.
    purgeDynamicAudio(nullptr);
    EXPECT_FALSE(w.alive("b"));
    EXPECT_TRUE(DynAudioOut::instance().empty());
    // Purging reports nothing as finished.
    EXPECT_EQ(w.journal, Lines{});
}

TEST(DynamicAudio, AGraphThatIsNoSceneIsLoggedAndTheTrackHasNoScene)
{
    AudioWorld w;
    TestSceneGraph bag("Bag", NodeClassId::IAssetBag, KeyAssetFile::AssetBag);
    // The capture has to exist before the track is added, since that is when the message is
    // logged.
    TWTest::LogCapture log;
    TestAudioTrack* track = w.add("t", &bag);
    EXPECT_EQ(linesWith(*log, "DynAudioData passed a non-scene pointer").size(), 1u);
    const DynAudioData* entry = DynAudioOut::instance().entryOf(track);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->scene(), nullptr);
    // With its scene refused, the track is treated like one added with null: paused in the pass
    // and never updated.
    EXPECT_EQ(w.pass(), (Lines{"player", "t pause"}));
}

TEST(DynamicAudio, ATrackReportsTheEndOfItsTaskAndLoadsNoDependency)
{
    TestAudioTrack track("t");
    EXPECT_TRUE(track.baseflags() & BaseFlag::SendOnFinished);
    EXPECT_FALSE(track.LoadDependency());
    // Sent by the track itself when it finishes inside its scene.
    Lines journal;
    // The track is in no list here; the listener hears of it directly through sendAudioFinished.
    FinishedTracks finished(journal);
    sendAudioFinished(&track);
    EXPECT_EQ(journal, Lines{"t finished"});
}
