// Editing a Timeline2 at run time: property changes, interpolations with their
// curve shapes and ease parts, audio-track groups, pin paths and the natives'
// work.
#include "VisualsDoubles.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/NodeOwner.h"
#include "support/TestSceneGraph.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/IJointNode.h"
#include "visuals/ITimeline2.h"
#include "visuals/Timeline2Editor.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

// Interns the text, so equal words give equal atoms and can be compared directly.
NameAtom word(const char* s)
{
    return NameAtomTable::intern(s);
}

// Places a timeline, a group with three children and a joint side by side under the graph's
// contents. The group serves as a target with children, the joint as one without.
struct EditRig {
    EditRig() : table(graph.contentsGroup() ? graph.contentsGroup() : nullptr)
    {
        graph.InitNew(false);
        tl = new ITimeline2("TL");
        graph.contentsGroup()->AddChild(tl);
        tracks = new MGroup("Tracks");
        for (const char* name : {"Track 0", "Track 1", "Track 2"})
            tracks->AddChild(new MGroup(name));
        graph.contentsGroup()->AddChild(tracks);
        joint = new IJointNode("J");
        graph.contentsGroup()->AddChild(joint);
    }
    // Sets target, property and, when given, the pin name before the timeline takes the controller
    // over. The returned pointer stays the timeline's.
    TLEventController* controller(ISceneGNode* target, std::uint32_t id, const char* pin = nullptr)
    {
        auto c = std::make_unique<TLEventController>();
        c->setTarget(target, &refs);
        c->setProperty(prop(id));
        if (pin)
            c->setPinName(word(pin));
        return tl->addController(std::move(c));
    }

    // Declared above the graph, so the factories are in place before it is built and outlive it.
    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    NodeRefTable table;
    NodeRefTable refs{nullptr};
    // These three belong to the graph's contents group; the rig only points at them.
    ITimeline2* tl;
    MGroup* tracks;
    IJointNode* joint;
};

// Without a value, a group target supplies the name of its last child, here "Track 2". The joint
// has no children to name, so the same call returns null and leaves its controller empty.
TEST(Timeline2Editor, PropertyChangesTakeAValueOrTheLastChildsName)
{
    EditRig rig;
    Timeline2Editor editor(rig.tl);
    TLEventController* c = rig.controller(rig.tracks, PropId::ActiveIndex);
    TLEvent_PropChange* byName = editor.addPropChangeEvent(*c, 300, std::nullopt);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->values()[0].value.toAtom(), word("Track 2"));
    EXPECT_EQ(byName->time(), 300);
    TLEvent_PropChange* byValue = editor.addPropChangeEvent(*c, 100, IVariant(1));
    EXPECT_EQ(byValue->values()[0].value.toInt(), 1);
    // Added second but due at 100, so it stands before the event at 300.
    EXPECT_EQ(c->events()[0], byValue); // in time order

    // A target that is no group: with a value an event all the same, without one nothing.
    TLEventController* j = rig.controller(rig.joint, PropId::Angle);
    EXPECT_EQ(editor.addPropChangeEvent(*j, 0, std::nullopt), nullptr);
    EXPECT_TRUE(j->events().empty());
    ASSERT_NE(editor.addPropChangeEvent(*j, 0, IVariant(45.0f)), nullptr);
    EXPECT_EQ(j->events().size(), 1u);
}

// A shape gives two direction vectors: the first two components are for the start control and the
// last two for the end control. Shapes 0, 1 and 11 give zeros.
TEST(Timeline2Editor, CurveShapes)
{
    struct Case {
        int shape;
        float v[4];
    };
    const Case cases[] = {{0, {0, 0, 0, 0}},  {1, {0, 0, 0, 0}},   {2, {0, -1, 0, -1}}, {3, {0, 1, 0, 1}},
                          {4, {1, 0, -1, 0}}, {5, {0, 1, 0, -1}},  {6, {1, 0, 0, -1}},  {7, {0, -1, -1, 0}},
                          {8, {1, 0, 0, 1}},  {9, {0, 1, -1, 0}},  {10, {0, -1, 0, 1}}, {11, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        // Nothing is preset, so the function has to fill all four components, also for the shapes
        // made of zeros.
        float v[4];
        Timeline2Editor::curveShapeVectors(c.shape, v);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], c.v[i]) << "shape " << c.shape << " component " << i;
    }
}

// Control points are the shape's vectors scaled by half the middle's length across and half the
// range upwards. Shape 4, {1, 0, -1, 0}, over 1001 ms gives 500 and -500, the half being dropped.
// Shape 2 has -1 upwards, which over a range of 10 gives -5.
TEST(Timeline2Editor, InterpolationsControlVectorsAndEaseValues)
{
    EditRig rig;
    ASSERT_TRUE(rig.joint->GetPinPackage()->addPin(IPin(word("Rot"), prop(PropId::Angle), PinFlag::In | PinFlag::Out)));
    TLEventController* c = rig.controller(rig.joint, PropId::Angle, "Rot");
    Timeline2Editor editor(rig.tl);
    InterpEventSpec spec;
    spec.curveShape = 4;
    spec.integralType = InterpEventSpec::integralTypeOf(4);
    // These are end times counted from the event's start, not lengths: the middle runs from 100 to
    // 1101 and the ease out from there to 1300.
    spec.easeInEnd = 100;
    spec.middleEnd = 1101; // a middle of 1001 ms
    spec.easeOutEnd = 1300;
    spec.minimum = 0.0f;
    spec.maximum = 10.0f;
    // k1 and k2 are the ends of the middle, k0 and k3 the outer ends of the ease parts. Which pair
    // becomes the event's start and end values depends on the ease types.
    spec.k0 = IVariant(1.0f);
    spec.k1 = IVariant(2.0f);
    spec.k2 = IVariant(3.0f);
    spec.k3 = IVariant(4.0f);
    TLEvent_PropInterp* e = editor.addInterpEvent(*c, 50, spec);
    const BezCurveInfo& s = e->segments().front();
    EXPECT_EQ(s.integralType, 2);
    EXPECT_EQ(s.duration, 1001);
    EXPECT_EQ(s.startControl, (FloatPoint{500.0f, 0.0f}));
    EXPECT_EQ(s.endControl, (FloatPoint{-500.0f, 0.0f}));
    EXPECT_EQ(e->minRange(), 0.0f);
    EXPECT_EQ(e->maxRange(), 10.0f);
    // The ease-out part begins where the middle ends, even while its type is 0.
    EXPECT_EQ(e->easeOut().begin, 1101);
    ASSERT_EQ(e->values().size(), 1u);
    // Ease types 0: the middle's own ends.
    EXPECT_EQ(e->values()[0].value.toFloat(), 2.0f);
    EXPECT_EQ(e->endValues()[0].value.toFloat(), 3.0f);

    spec.easeInType = 2;
    spec.easeOutType = 3;
    spec.curveShape = 2;
    TLEvent_PropInterp* eased = editor.addInterpEvent(*c, 60, spec);
    // With both ease types set, the event starts at k0 and ends at k3, so 1 and 4 replace the 2
    // and 3 of the event before.
    EXPECT_EQ(eased->values()[0].value.toFloat(), 1.0f);
    EXPECT_EQ(eased->endValues()[0].value.toFloat(), 4.0f);
    EXPECT_EQ(eased->segments().front().startControl, (FloatPoint{0.0f, -5.0f}));

    // Without the pin nothing is read.
    TLEventController* bare = rig.controller(rig.joint, PropId::Angle);
    // The spec is the same as above; only the controller has no pin name, and that alone leaves
    // the values empty.
    EXPECT_TRUE(editor.addInterpEvent(*bare, 0, spec)->values().empty());
}

TEST(Timeline2Editor, AudioTrackGroupWithSilence)
{
    EditRig rig;
    Timeline2Editor editor(rig.tl);
    // The group is returned without a parent, so the caller has to own it.
    std::unique_ptr<ISceneGNode> group(editor.createAudioTrackGroup("Voice"));
    ASSERT_NE(dynamic_cast<IAudioTrackGroup*>(group.get()), nullptr);
    EXPECT_EQ(group->parent(), nullptr);
    MGroup* g = group->asGroup();
    ASSERT_EQ(g->children().size(), 1u);
    EXPECT_EQ(std::string(g->GetChild(0)->name().c_str()), "<Silence>");
    EXPECT_EQ(g->GetChild(0)->GetClassID(), NodeClassId::IPause);
    // Creating the group also gives the timeline its "_Audio Tracks" child, although the new group
    // itself is not put into it.
    EXPECT_NE(rig.tl->FindChild(1, word("_Audio Tracks")), nullptr);
}

// The paths do not follow the order of the pins. The search pin was added first and comes last;
// the angle leads, and the location follows with its two components. A pin without the In flag is
// left out.
TEST(Timeline2Editor, PinPathsInThreeListsAndTheFallback)
{
    EditRig rig;
    Timeline2Editor editor(rig.tl);
    IPinPackage* pins = rig.joint->GetPinPackage();
    const std::uint32_t part = PinFlag::In | PinFlag::NodePath;
    ASSERT_TRUE(pins->addPin(IPin(word("Late"), prop(PropId::Visible), part | PinFlag::Search)));
    ASSERT_TRUE(pins->addPin(IPin(word("Rot"), prop(PropId::Angle), part)));
    ASSERT_TRUE(pins->addPin(IPin(word("Where"), prop(PropId::Location), part)));
    ASSERT_TRUE(pins->addPin(IPin(word("Out"), prop(PropId::Angle), PinFlag::Out)));
    std::vector<TWString> paths;
    // Five paths from three pins: one for Rot, three for Where (the location itself, X and Y) and
    // one for Late.
    EXPECT_EQ(editor.addPackage(rig.joint, -1, TWString("P"), 1, &paths), 5u);
    std::vector<std::string> got;
    for (const TWString& p : paths)
        got.push_back(p.std());
    const std::string head = "@J:../J:J";
    EXPECT_EQ(got, (std::vector<std::string>{head + ":Rot:Angle", head + ":Where:Location", head + ":Where:Location.X",
                                             head + ":Where:Location.Y", head + ":Late:Visible"}));

    // No pin with both flags: every input pin whose property is not excluded.
    auto* plain = new MGroup("G");
    rig.graph.contentsGroup()->AddChild(plain);
    // Takes pins from the front until none is left, so that pins the group came with cannot add
    // paths.
    while (plain->GetPinPackage()->pinCount() != 0) // only the pins below
        plain->GetPinPackage()->removePin(plain->GetPinPackage()->GetPin(0));
    // Of these three only Shown passes: Called names an excluded property, and Read is an output
    // pin.
    ASSERT_TRUE(plain->GetPinPackage()->addPin(IPin(word("Shown"), prop(PropId::Visible), PinFlag::In)));
    ASSERT_TRUE(plain->GetPinPackage()->addPin(IPin(word("Called"), prop(PropId::Name), PinFlag::In)));
    ASSERT_TRUE(plain->GetPinPackage()->addPin(IPin(word("Read"), prop(PropId::Angle), PinFlag::Out)));
    paths.clear();
    editor.collectPinPaths(plain, TWString("pre"), paths);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].std(), "pre:Shown:Visible");
}

// The natives work on controllers that exist already. Asking for one on J.Angle answers true
// without adding another, while "J" has no property part and "Nobody" no node, so both are
// refused.
TEST(Timeline2Editor, NativesLookUpAndAddEventsButNoControllers)
{
    EditRig rig;
    Timeline2Editor editor(rig.tl);
    TLEventController* c = rig.controller(rig.joint, PropId::Angle);
    // The timeline has to be active for the later additions to show up in activeEvents(), which
    // grows to 1 and then 2.
    rig.tl->onActiveTraversal(true);
    const std::size_t controllers = rig.tl->controllers().size();
    EXPECT_TRUE(editor.nativeAddController(rig.joint, word("Angle")));
    EXPECT_FALSE(editor.nativeAddControllerPath(TWString("J")));
    EXPECT_FALSE(editor.nativeAddControllerPath(TWString("Nobody.Angle")));
    EXPECT_TRUE(editor.nativeAddControllerPath(TWString("J.Angle")));
    // The returned group is the caller's to free, and no controller is added for it.
    std::unique_ptr<ISceneGNode> audio(editor.nativeAddAudioController("Voice"));
    EXPECT_NE(audio, nullptr);
    EXPECT_EQ(rig.tl->controllers().size(), controllers);

    // A negative time is refused and leaves nothing behind: after the next call the controller
    // holds one event, not two.
    EXPECT_FALSE(editor.nativeAddEventPropCh(TWString("J.Angle"), -1, IVariant(5.0f)));
    EXPECT_TRUE(editor.nativeAddEventPropCh(TWString("J.Angle"), 200, IVariant(5.0f)));
    EXPECT_EQ(c->events().size(), 1u);
    EXPECT_EQ(rig.tl->activeEvents().size(), 1u);
    InterpEventSpec spec;
    EXPECT_TRUE(editor.nativeAddEventInterp(TWString("J.Angle"), 300, spec));
    EXPECT_EQ(rig.tl->activeEvents().size(), 2u);
    // Audio events only for an audio-track group's controller.
    IAudioTrack2 track("say");
    // J.Angle does have a controller, but its target is a joint, so the audio event is turned
    // down.
    EXPECT_FALSE(editor.nativeAddEventAudio(TWString("J.Angle"), &track, 0));
}

TEST(Timeline2Editor, ExcludedPropertiesAndTheFilter)
{
    EditRig rig;
    Timeline2Editor editor(rig.tl);
    for (std::uint32_t id : {1u, 32u, 34u, 46u, 62u, 92u, 113u, 120u, 121u, 124u, 125u, 131u, 132u, 133u, 134u, 181u,
                             201u, 240u, 280u})
        EXPECT_TRUE(Timeline2Editor::excludedProperty(prop(id))) << id;
    EXPECT_FALSE(Timeline2Editor::excludedProperty(prop(PropId::Angle)));
    bool excluded = false;
    // A null result alone could mean that no controller exists; the flag tells that the property
    // itself was excluded.
    EXPECT_EQ(editor.findControllerForProperty(rig.tracks, NameAtom(), prop(PropId::Name), true, &excluded), nullptr);
    EXPECT_TRUE(excluded);
    TLEventController* c = rig.controller(rig.joint, PropId::Angle);
    EXPECT_EQ(editor.findControllerForProperty(rig.joint, NameAtom(), prop(PropId::Angle), true, &excluded), c);
    // An editor without a timeline has nothing to search and answers null.
    Timeline2Editor unbound(nullptr);
    EXPECT_EQ(unbound.findControllerForProperty(rig.joint, NameAtom(), prop(PropId::Angle), true), nullptr);
}

// The path is looked up from the track's surroundings: "Track 1" is a sibling under the same
// parent. A track without a parent finds nothing by the same path, and unknown or empty paths give
// null.
TEST(Timeline2Editor, AudioTrackPinBindings)
{
    EditRig rig;
    auto* track = new IAudioTrack2("say");
    rig.tracks->AddChild(track);
    EXPECT_EQ(track->findNodeByPath("Track 1"), rig.tracks->GetChild(1));
    EXPECT_EQ(track->findNodeByPath("Nothing"), nullptr);
    EXPECT_EQ(track->findNodeByPath(""), nullptr);
    IAudioTrack2 loose("loose");
    EXPECT_EQ(loose.findNodeByPath("Track 1"), nullptr);
    const std::size_t controllers = rig.tl->controllers().size();
    Timeline2Editor editor(rig.tl);
    // Neither call, with an editor or with null, adds a controller to the timeline.
    IAudioTrack2::registerPinTarget(&editor, rig.joint, word("Rot"), prop(PropId::Angle));
    IAudioTrack2::registerPinTarget(nullptr, rig.joint, word("Rot"), prop(PropId::Angle));
    EXPECT_EQ(rig.tl->controllers().size(), controllers);
}

} // namespace
