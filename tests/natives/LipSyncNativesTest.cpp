// Timeline.addLipSyncConnections from a script: only a sequence is wired, and
// of a sequence with two audio tracks only the first track's mouth position.
#include "NativeTestSupport.h"
#include "scenegraph/IPinConnectionsNode.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "support/TestSceneGraph.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/ISequence.h"
#include "visuals/ITimeline.h"
#include "visuals/VisualNodeFactories.h"

namespace {
using namespace NativesTest;

// Builds a small stage with a timeline, an actor that has a Mouth pin, a sequence with two audio
// tracks and a plain group with one, then asks the native to connect them. Two calls that each
// lack one requirement come first and must leave no connection. The valid call then must leave
// exactly one, so the order of the calls matters to the counts.
TEST(TimelineNatives, LipSyncWiresOnlyTheFirstAudioTrackOfASequence)
{
    Natives n;
    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    graph.InitNew(false);
    auto* stage = new MGroup("stage");
    graph.contentsGroup()->AddChild(stage);
    auto* tl = new ITimeline("TL");
    stage->AddChild(tl);
    for (const char* name : {"_Audio Tracks", "_Actor Transitions", "_Markers"})
        ASSERT_TRUE(tl->AddChild(new MGroup(name)));
    auto* actor = new MGroup("Actor");
    stage->AddChild(actor);
    // This input pin is what the native needs on a character. The stage has no such pin, so it
    // serves below as the character that cannot be wired.
    ASSERT_TRUE(actor->GetPinPackage()->addPin(
        IPin(NameAtomTable::intern("Mouth"), propertyDescriptor(PropId::ActiveIndex), PinFlag::In)));
    auto* speech = new ISequence("S");
    for (const char* name : {"first", "second"})
        speech->AddChild(new IAudioTrack2(name));
    ASSERT_TRUE(tl->AddChild(speech));
    auto* plain = new MGroup("Plain");
    plain->AddChild(new IAudioTrack2("third"));
    stage->AddChild(plain);
    auto h = [](ISceneGNode* node) { return NativeInterface::valueOf(node); };

    // Not a sequence, or a character without a mouth: nothing is wired.
    n.none("com.tarnwick.Timeline", "addLipSyncConnections", {h(tl), h(plain), h(actor)});
    n.none("com.tarnwick.Timeline", "addLipSyncConnections", {h(tl), h(speech), h(stage)});
    IPinConnectionsNode* pins = tl->getPinConnectionsNode();
    // The connections node may be absent while nothing is wired, so null and an empty list both
    // count.
    EXPECT_TRUE(pins == nullptr || pins->connSpecs().empty());

    n.none("com.tarnwick.Timeline", "addLipSyncConnections", {h(tl), h(speech), h(actor)});
    pins = tl->getPinConnectionsNode();
    ASSERT_NE(pins, nullptr);
    ASSERT_EQ(pins->connSpecs().size(), 1u);
    const ConnSpec& spec = pins->connSpecs()[0];
    EXPECT_EQ(std::string(spec.fromPin.c_str()), "MouthPos");
    EXPECT_EQ(std::string(spec.toPin.c_str()), "Mouth");
    // Two steps up must reach the stage, the parent of Actor, so the path is counted from a node
    // two levels beneath the stage and not from the timeline itself.
    EXPECT_EQ(std::string(spec.toName.c_str()), "../../Actor");
    EXPECT_EQ(std::string(spec.fromName.c_str()).find("second"), std::string::npos);
    // A null timeline fails, whereas an unsuitable sequence or character above is quietly ignored.
    EXPECT_TRUE(n.fails("com.tarnwick.Timeline", "addLipSyncConnections", {0, h(speech), h(actor)}));
}

} // namespace
