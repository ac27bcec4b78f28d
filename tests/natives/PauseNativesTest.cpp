// Sequence.pause and Timeline.pause from the natives: a paused sequence holds its
// step however far the scene's clock runs, and after resume goes on where it
// stopped; the timeline's pause reaches the sequences of its "_Audio Tracks" and
// the transitions of its "_Actor Transitions".
#include "NativeTestSupport.h"
#include "support/TestSceneGraph.h"
#include "visuals/IActorTransitions.h"
#include "visuals/ISequence.h"
#include "visuals/ITimeline.h"
#include "visuals/VisualNodeFactories.h"

#include <initializer_list>
#include <vector>

namespace {
using namespace NativesTest;

struct PausedTimeline {
    PausedTimeline()
    {
        graph.InitNew(false);
        timeline = new ITimeline("TL");
        graph.contentsGroup()->AddChild(timeline);
        auto* tracks = new MGroup("_Audio Tracks");
        auto* transitions = new MGroup("_Actor Transitions");
        for (MGroup* group : {tracks, transitions, new MGroup("_Markers")})
            EXPECT_TRUE(timeline->AddChild(group));
        // Put in place directly: the timeline itself places only sequences that speak.
        sequence = new ISequence("S");
        for (const char* name : {"first", "second"})
            sequence->addChildWithHold(new MGroup(name), -1, 100);
        EXPECT_TRUE(tracks->AddChild(sequence));
        poses = new IActorTransitions("Poses");
        EXPECT_TRUE(transitions->AddChild(poses));
        sequence->onActiveTraversal(true);
    }
    // The sequence's step after a frame at each clock value.
    std::vector<std::int32_t> steps(std::initializer_list<std::uint32_t> clocks)
    {
        std::vector<std::int32_t> out;
        for (std::uint32_t ms : clocks) {
            UpdateFrame frame;
            frame.sceneTime = ms;
            sequence->Update(frame);
            out.push_back(sequence->activeIndex());
        }
        return out;
    }

    Natives n;
    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    ITimeline* timeline = nullptr;
    ISequence* sequence = nullptr;
    IActorTransitions* poses = nullptr;
};

TEST(SequenceSwitchJointNatives, PausedStepsHoldAndResumeGoesOnWhereTheyStopped)
{
    struct Case {
        const char* cls;
        bool throughTimeline;
    } cases[] = {{"com.tarnwick.Sequence", false}, {"com.tarnwick.Timeline", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        PausedTimeline w;
        const std::int32_t target = NativeInterface::valueOf(c.throughTimeline ? static_cast<ISceneGNode*>(w.timeline)
                                                                              : static_cast<ISceneGNode*>(w.sequence));
        EXPECT_EQ(w.steps({10, 50}), (std::vector<std::int32_t>{0, 0}));
        w.n.none(c.cls, "pause", {target});
        EXPECT_EQ(w.sequence->state(), MTimebasedNode::PauseRequested);
        EXPECT_EQ(w.poses->state(), c.throughTimeline ? MTimebasedNode::PauseRequested : MTimebasedNode::Running);
        // The pause takes effect at 60: 50 ms of the first step ran.
        EXPECT_EQ(w.steps({60, 500, 900}), (std::vector<std::int32_t>{0, 0, 0}));
        EXPECT_EQ(w.sequence->state(), MTimebasedNode::Paused);
        w.n.none(c.cls, "resume", {target});
        EXPECT_EQ(w.poses->state(), MTimebasedNode::Running);
        EXPECT_EQ(w.steps({1000, 1049, 1050}), (std::vector<std::int32_t>{0, 0, 1}));
        EXPECT_EQ(w.sequence->state(), MTimebasedNode::Running);
    }
}

} // namespace
