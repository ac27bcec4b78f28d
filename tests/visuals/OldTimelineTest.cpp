// The older timeline: placing children by class, passing pause and resume on,
// reporting its end (and an aborted end) and wiring lip-sync pins.
#include "VisualsDoubles.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "scenegraph/IPinPackage.h"
#include "support/TestSceneGraph.h"
#include "visuals/IActorTransitions.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IJointNode.h"
#include "visuals/ITimeline.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

// The parent that the timeline reports to. It is flagged active from construction, before any
// child joins, and it keeps the reason of each finish message in order of arrival. No message is
// passed on to the base class, so reports end here.
class TimelineStage : public MGroup {
public:
    TimelineStage() : MGroup("stage") { m_flags |= NodeFlag::Active; }
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::kTaskFinished)
            reasons.push_back(message.value.toInt());
    }
    std::vector<std::int32_t> reasons;
};

// A scene graph with the stage under its contents group and the timeline under the stage. The raw
// pointers own nothing: the nodes belong to the tree. The stage is made by its member initialiser,
// so it exists when the constructor body adds it.
struct OldRig {
    explicit OldRig(bool withGroups = true)
    {
        graph.InitNew(false);
        graph.contentsGroup()->AddChild(stage);
        tl = new ITimeline("TL");
        stage->AddChild(tl);
        if (withGroups) {
            // These fill the timeline's first three places, which take children as they come.
            // Later children are sorted by class into the groups with these names.
            for (const char* name : {"_Audio Tracks", "_Actor Transitions", "_Markers"})
                EXPECT_TRUE(tl->AddChild(new MGroup(name)));
        }
    }
    // Needs a rig built with the groups, since the found child is used without a check.
    MGroup* group(const char* name) { return tl->FindChild(1, NameAtomTable::intern(name))->asGroup(); }
    static std::string names(MGroup* g)
    {
        std::string out;
        for (ISceneGNode* c : g->children())
            out += std::string(out.empty() ? "" : " ") + c->name().c_str();
        return out;
    }

    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    TimelineStage* stage = new TimelineStage();
    ITimeline* tl;
};

// The sequence takes over the children, and the caller must give the sequence itself an owner. Its
// name, S, turns up later in the lip-sync path.
ISequence* sequenceOf(std::initializer_list<ISceneGNode*> children)
{
    auto* s = new ISequence("S");
    for (ISceneGNode* c : children)
        s->AddChild(c);
    return s;
}

TEST(OldTimeline, PlacesChildrenByClass)
{
    OldRig rig;
    // A fourth child that is a visual is refused and stays outside.
    std::unique_ptr<ISceneGNode> visual(new IJointNode("J"));
    // A refusal leaves the node without a parent, so the unique_ptr still owns it and frees it.
    EXPECT_FALSE(rig.tl->AddChild(visual.get()));
    EXPECT_EQ(visual->parent(), nullptr);

    // A bare audio track is wrapped in a new sequence named after its position, so two tracks give
    // Track 0 and Track 1.
    EXPECT_TRUE(rig.tl->AddChild(new IAudioTrack2("speech")));
    EXPECT_TRUE(rig.tl->AddChild(new IAudioTrack2("music")));
    MGroup* tracks = rig.group("_Audio Tracks");
    EXPECT_EQ(OldRig::names(tracks), "Track 0 Track 1");
    auto* track0 = dynamic_cast<ISequence*>(tracks->GetChild(0));
    ASSERT_NE(track0, nullptr);
    EXPECT_EQ(track0->sequenceFlags() & SequenceFlag::ExactTiming, SequenceFlag::ExactTiming);
    EXPECT_EQ(OldRig::names(track0), "speech");

    // A sequence that already holds an audio track, with only pauses beside it, goes in as it is.
    // The three refused below break that rule: one has a visual, one has no audio and one is
    // empty.
    EXPECT_TRUE(rig.tl->AddChild(sequenceOf({new IPause("p"), new IAudioTrack2("a"), new IPause("q")})));
    EXPECT_EQ(tracks->children().size(), 3u);
    for (ISequence* refused : {sequenceOf({new IAudioTrack2("a"), new IJointNode("v")}), sequenceOf({new IPause("p")}),
                               sequenceOf({})}) {
        std::unique_ptr<ISceneGNode> keep(refused);
        EXPECT_FALSE(rig.tl->AddChild(refused));
    }
    EXPECT_TRUE(rig.tl->AddChild(new IActorTransitions("Poses")));
    EXPECT_EQ(OldRig::names(rig.group("_Actor Transitions")), "Poses");

    // Pin-connection nodes join the timeline itself while it has at most three children.
    EXPECT_TRUE(rig.tl->AddChild(new IPinConnectionsNode("Pins")));
    // The three groups and the pin node make four, so the next pin node finds no room.
    EXPECT_EQ(rig.tl->children().size(), 4u);
    std::unique_ptr<ISceneGNode> fifth(new IPinConnectionsNode("More"));
    EXPECT_FALSE(rig.tl->AddChild(fifth.get()));
}

TEST(OldTimeline, MissingSubGroupsRefusePlacementAndSkipForwarding)
{
    OldRig rig(false);
    // Plain groups with other names use up the first three places. A track or transitions node
    // then has to be sorted by class, finds no group of the right name and is refused.
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(rig.tl->AddChild(new MGroup(name)));
    for (ISceneGNode* node : {static_cast<ISceneGNode*>(new IAudioTrack2("t")),
                              static_cast<ISceneGNode*>(new IActorTransitions("p"))}) {
        std::unique_ptr<ISceneGNode> keep(node);
        EXPECT_FALSE(rig.tl->AddChild(node));
    }
    rig.tl->requestPause();
    EXPECT_EQ(rig.tl->state(), MTimebasedNode::PauseRequested);
}

TEST(OldTimeline, PauseAndResumeReachSequencesAndTransitions)
{
    OldRig rig;
    ASSERT_TRUE(rig.tl->AddChild(new IAudioTrack2("speech")));
    ASSERT_TRUE(rig.tl->AddChild(new IActorTransitions("Poses")));
    // This is the wrapping sequence, not the audio track itself.
    auto* track = dynamic_cast<ISequence*>(rig.group("_Audio Tracks")->GetChild(0));
    auto* poses = dynamic_cast<IActorTransitions*>(rig.group("_Actor Transitions")->GetChild(0));
    PauseResumeVisitor pause(true, 0.0);
    rig.tl->accept(pause);
    EXPECT_EQ(rig.tl->state(), MTimebasedNode::PauseRequested);
    EXPECT_EQ(track->state(), MTimebasedNode::PauseRequested);
    EXPECT_EQ(poses->state(), MTimebasedNode::PauseRequested);
    PauseResumeVisitor resume(false, 0.0);
    rig.tl->accept(resume);
    EXPECT_EQ(track->state(), MTimebasedNode::Running);
    EXPECT_EQ(poses->state(), MTimebasedNode::Running);
}

TEST(OldTimeline, FinishedAbortedAndMarkers)
{
    OldRig rig;
    rig.stage->reasons.clear(); // what the groups' own activation reported
    // The 7 does not reach the parent: a normal end is reported as reason 1.
    rig.tl->SignalTaskFinished(7);
    EXPECT_TRUE(rig.tl->isFinished());
    ASSERT_EQ(rig.stage->reasons, (std::vector<std::int32_t>{1}));

    // A marker's task messages go nowhere.
    NodeMessage marker;
    marker.origin = rig.group("_Markers");
    marker.forwarder = marker.origin;
    marker.code = NodeMessageCode::kRegisterTaskFinished;
    // Registering a task would normally raise the sync count and hold back the end. It stays 0
    // because the message comes from the markers group.
    rig.tl->HandleChildMessage(marker);
    EXPECT_EQ(rig.tl->getSyncCount(), 0);

    // Deactivated while a registered task runs: finished with reason 0.
    auto* running = new ITimeline("Running");
    running->AddChild(sequenceOf({new IPause("long")}));
    // The long hold keeps the task running, so the timeline is still unfinished when it is
    // deactivated. Reason 0 then sets this end apart from the normal 1.
    static_cast<ISequence*>(running->GetChild(0))->setHoldCount(0, 100000);
    rig.stage->AddChild(running);
    EXPECT_FALSE(running->isFinished());
    rig.stage->reasons.clear();
    running->onActiveTraversal(false);
    EXPECT_EQ(rig.stage->reasons, (std::vector<std::int32_t>{0}));
}

TEST(OldTimeline, LipSyncConnectionsAreMadeOnce)
{
    OldRig rig;
    auto* actor = new MGroup("Actor");
    rig.stage->AddChild(actor);
    // The connection is made to an input pin of this name on the actor.
    ASSERT_TRUE(actor->GetPinPackage()->addPin(IPin(NameAtomTable::intern("Mouth"), prop(PropId::ActiveIndex), PinFlag::In)));
    ISequence* speech = sequenceOf({new IAudioTrack2("a")});
    ASSERT_TRUE(rig.tl->AddChild(speech));

    rig.tl->addLipSyncConnections(speech, actor);
    // An equal connection is already there, so the second call adds nothing.
    rig.tl->addLipSyncConnections(speech, actor);
    IPinConnectionsNode* pins = rig.tl->getPinConnectionsNode();
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(pins->parent(), rig.tl);
    ASSERT_EQ(pins->connSpecs().size(), 1u);
    const ConnSpec& spec = pins->connSpecs()[0];
    // Paths start from the pin node, so ".." is the timeline and "../.." is the stage, where the
    // actor lives.
    EXPECT_EQ(std::string(spec.fromName.c_str()), "../_Audio Tracks.S.*");
    EXPECT_EQ(std::string(spec.fromPin.c_str()), "MouthPos");
    EXPECT_EQ(std::string(spec.toName.c_str()), "../../Actor");
    EXPECT_EQ(std::string(spec.toPin.c_str()), "Mouth");

    // A global name of the actor becomes a "G " path.
    rig.graph.globalNodes().Set(NameAtomTable::intern("Hero"), actor);
    // The target path now differs from the stored one, so this counts as a new connection and the
    // first one stays.
    rig.tl->addLipSyncConnections(speech, actor);
    ASSERT_EQ(pins->connSpecs().size(), 2u);
    EXPECT_EQ(std::string(pins->connSpecs()[1].toName.c_str()), "G Hero");
    EXPECT_EQ(pins->connSpecs()[1].expr.std(), "G Hero");

    // No audio track, no mouth: nothing changes.
    ISequence* silent = sequenceOf({new IPause("p")});
    rig.stage->AddChild(silent);
    // The first call fails for want of an audio track, the second because the stage has no Mouth
    // pin.
    rig.tl->addLipSyncConnections(silent, actor);
    rig.tl->addLipSyncConnections(speech, rig.stage);
    EXPECT_EQ(pins->connSpecs().size(), 2u);
}

} // namespace
