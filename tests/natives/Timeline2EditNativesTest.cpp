// The Timeline2 editing natives over a timeline with a joint's controller:
// controller look-ups, property-change and interpolation events read from
// script records by field name and read back from the controller, and the audio
// controllers and pin connections a javac-made script (TimelineEdits) adds.
#include "NativeTestSupport.h"
#include "natives/NativeArgs.h"
#include "ovo/JObject.h"
#include "ovo/NativeHandleTable.h"
#include "ovo/NativeSupport.h"
#include "scenegraph/NodeClassDescription.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/PropertyValue.h"
#include "support/TestSceneGraph.h"
#include "visuals/IAudioTrack2.h"
#include "visuals/IAudioTrackGroup.h"
#include "visuals/IJointNode.h"
#include "visuals/ITimeline2.h"
#include "visuals/TimelineEvents.h"
#include "visuals/VisualNodeFactories.h"

#include <cstring>

namespace {
using namespace NativesTest;

// Calls natives and scripts by class and method name through the Natives harness, then checks
// their effect on the C++ timeline objects directly. Each test builds a fresh TimelineEditWorld,
// so events and nodes never carry over between tests, though they do build up across the rows of a
// case table within one. Nodes, strings, arrays and records cross into the VM as 32-bit handles,
// while the assertions read controllers, events and nodes through plain pointers. The checks
// separate two outcomes: a call that fails outright, and one that completes but finds or adds
// nothing.
const char* const kT2 = "com.tarnwick.Timeline2";

struct TimelineEditWorld {
    TimelineEditWorld()
    {
        graph.InitNew(false);
        timeline = new ITimeline2("TL");
        graph.contentsGroup()->AddChild(timeline);
        joint = new IJointNode("J");
        graph.contentsGroup()->AddChild(joint);
        // The target and property are set while the fixture still owns the controller. After the
        // move the timeline owns it, and only the returned pointer may be used. Together they make
        // the path "J.Angle" that the tests look up.
        auto made = std::make_unique<TLEventController>();
        made->setTarget(joint, &refs);
        made->setProperty(propertyDescriptor(PropId::Angle));
        controller = timeline->addController(std::move(made));
        // Comes last, so the timeline has had its active traversal, with the controller in place,
        // before a test adds any event.
        timeline->onActiveTraversal(true);
    }
    // T must have the element size that the type code stands for, because the bytes are copied
    // raw: four floats fill 16 bytes of an array allocated for four elements. The compiler can't
    // check that the two agree.
    template <class T>
    std::int32_t array(int type, std::vector<T> values)
    {
        const std::int32_t made = n.vm->newArray(static_cast<std::int32_t>(values.size()), type);
        auto* a = static_cast<JArray*>(n.vm->entryOf(made)->data);
        // An empty vector may hand out a null data pointer, which memcpy must not be given even
        // for zero bytes.
        if (!values.empty())
            std::memcpy(a->bytes(), values.data(), values.size() * sizeof(T));
        return made;
    }
    // Fills in only the path and the start time. Callers set the other fields their native reads,
    // and one test leaves the variant out on purpose.
    std::int32_t record(const std::string& path, std::int32_t start)
    {
        NativeArgs args(n.vm->natives(), n.slots);
        const std::int32_t r = args.newValueObject(NameAtomTable::intern("TimelineEventRecord"));
        setObjectStringField(*n.vm, r, NameAtomTable::intern("m_ctrlrPath"), TWString(path));
        set(r, "m_startTime", start);
        return r;
    }
    // Every field is written as a raw 32-bit value, be it a number, a handle or the bits of a
    // float. The field name is printed on failure, so a misspelt one shows up here and not as a
    // puzzling result later.
    void set(std::int32_t r, const char* field, std::int32_t value)
    {
        EXPECT_TRUE(setObjectField(*n.vm, r, NameAtomTable::intern(field), value)) << field;
    }
    std::int32_t tl() const { return NativeInterface::valueOf(timeline); }
    // A track beside the timeline, made on first use.
    IAudioTrack2* track()
    {
        if (!m_track) {
            m_track = new IAudioTrack2("say");
            graph.contentsGroup()->AddChild(m_track);
        }
        return m_track;
    }
    // The TimelineEdits script: a new audio controller, then the track put into it.
    std::int32_t audio(const char* name, std::int32_t time)
    {
        // The first call also puts the shared source track into the scene. Later calls reuse it,
        // so "Voice" and "Music" get their clips from the same node.
        return n.run("TimelineEdits", "audio", {tl(), n.str(name), NativeInterface::valueOf(track()), time}).toInt();
    }
    // Matches on the target node's name alone, skips controllers without a target and returns the
    // first hit, or null. The timeline keeps ownership of the result.
    TLEventController* controllerOf(const char* name) const
    {
        for (const auto& c : timeline->controllers())
            if (c->targetNode() && c->targetNode()->name() == NameAtomTable::intern(name))
                return c.get();
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse, so the harness and the factories
    // exist before the graph and outlive it. The constructor body relies on all of them being
    // ready.
    Natives n;
    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    NodeRefTable refs{nullptr};
    ITimeline2* timeline = nullptr;
    IJointNode* joint = nullptr;
    TLEventController* controller = nullptr;

private:
    IAudioTrack2* m_track = nullptr;
};

std::int32_t nodeHandle(ISceneGNode* node)
{
    return NativeInterface::valueOf(node);
}

TEST(TimelineNatives, ControllerLookUpsAnswerAsTheEditorDoes)
{
    TimelineEditWorld w;
    // Taken before the look-ups so that the later comparison proves that neither finding a
    // controller nor missing one creates another.
    const std::size_t controllers = w.timeline->controllers().size();
    EXPECT_EQ(w.n.one(kT2, "_addController", {w.tl(), NativeInterface::valueOf(w.joint), w.n.str("Angle")}), 1);
    // Only a path with both a known node and a pin is found: "J" has no pin, "Nobody" is no node
    // and ".Angle" has an empty node name.
    for (auto [path, found] : {std::pair{"J.Angle", 1}, {"J", 0}, {"Nobody.Angle", 0}, {".Angle", 0}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(w.n.one(kT2, "_addControllerPath", {w.tl(), w.n.str(path)}), found);
    }
    EXPECT_EQ(w.timeline->controllers().size(), controllers);
    // A null node handle makes the call fail, unlike an unknown path, which is answered with 0.
    EXPECT_TRUE(w.n.fails(kT2, "_addController", {w.tl(), 0, w.n.str("Angle")}));
}

TEST(TimelineNatives, EventRecordsAreReadByNameAndAddedToTheController)
{
    TimelineEditWorld w;
    // A property change carrying the variant.
    const std::int32_t value = w.n.vm->natives().handles().addVariant(std::make_unique<IVariant>(45.0f));
    const std::int32_t change = w.record("J.Angle", 200);
    w.set(change, "m_variantResource", value);
    EXPECT_EQ(w.n.one(kT2, "_addEventPropCh", {w.tl(), change}), 1);
    ASSERT_EQ(w.controller->events().size(), 1u);
    auto* pc = dynamic_cast<TLEvent_PropChange*>(w.controller->events()[0]);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->time(), 200);
    EXPECT_EQ(pc->values()[0].value.toFloat(), 45.0f);
    // Interpolations: the curve type maps to the integral type, short arrays and
    // negative starts add nothing.
    struct Case {
        const char* name;
        const char* path;
        // Each row that adds an event needs a start time of its own, because the new event is
        // found again by time: 300, 400 and 500 here, with the property change already at 200.
        std::int32_t start, curve;
        std::vector<std::int32_t> times;
        std::vector<float> values;
        bool added;
    } cases[] = {
        {"linear", "J.Angle", 300, 1, {0, 100, 200, 300}, {0, 10, 20, 30}, true},
        {"constant", "J.Angle", 400, 0, {9, 50, 60, 70}, {5, 5, 5, 5}, true},
        {"other curve types count as Bezier", "J.Angle", 500, 7, {0, 10, 20, 40}, {1, 2, 3, 4}, true},
        {"negative start", "J.Angle", -1, 1, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
        {"no such controller", "J.Nothing", 100, 1, {0, 1, 2, 3}, {0, 1, 2, 3}, false},
        {"three times", "J.Angle", 100, 1, {0, 1, 2}, {0, 1, 2, 3}, false},
        {"three values", "J.Angle", 100, 1, {0, 1, 2, 3}, {0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller is shared by all rows, so the count is compared with the one just before
        // the call: it climbs from 1 to 4 over the three accepted rows and then stays there.
        const std::size_t before = w.controller->events().size();
        const std::int32_t r = w.record(c.path, c.start);
        w.set(r, "m_times", w.array(JType::Int, c.times));
        w.set(r, "m_values", w.array(JType::Float, c.values));
        w.set(r, "m_bezCurveType", c.curve);
        w.set(r, "m_easeInType", 2);
        w.set(r, "m_easeOutType", 3);
        // The setter takes integers, so the float range limits travel as their bit patterns and
        // are compared as floats further down.
        w.set(r, "m_minValue", Natives::bits(-1.0f));
        w.set(r, "m_maxValue", Natives::bits(99.0f));
        EXPECT_EQ(w.n.one(kT2, "_addEventInterp", {w.tl(), r}), c.added ? 1 : 0);
        ASSERT_EQ(w.controller->events().size(), before + (c.added ? 1 : 0));
        if (!c.added)
            continue;
        TLEvent_PropInterp* added = nullptr;
        for (timelineEvent* e : w.controller->events())
            if (e->time() == c.start)
                added = dynamic_cast<TLEvent_PropInterp*>(e);
        ASSERT_NE(added, nullptr);
        ASSERT_FALSE(added->segments().empty());
        // Curve 0 gives integral type 0 and curve 1 gives 1; anything else gives 2, which the row
        // with curve 7 exercises.
        EXPECT_EQ(added->segments().front().integralType, c.curve == 0 ? 0 : c.curve == 1 ? 1 : 2);
        // The first segment runs from the end of the ease-in.
        EXPECT_EQ(added->segments().front().startValue.toFloat(), c.values[1]);
        EXPECT_EQ(added->minRange(), -1.0f);
        EXPECT_EQ(added->maxRange(), 99.0f);
    }
    // This record never gets a variant handle, and the call fails instead of adding an empty
    // property change.
    const std::int32_t noValue = w.record("J.Angle", 100);
    EXPECT_TRUE(w.n.fails(kT2, "_addEventPropCh", {w.tl(), noValue}));
    EXPECT_TRUE(w.n.fails(kT2, "_addEventInterp", {w.tl(), 0}));
}

TEST(TimelineNatives, AudioEventsCloneTheTrackIntoAnAudioControllersGroup)
{
    TimelineEditWorld w;
    auto* voice = new IAudioTrackGroup("Voice");
    w.graph.contentsGroup()->AddChild(voice);
    auto made = std::make_unique<TLEventController>();
    made->setTarget(voice, &w.refs);
    made->setProperty(propertyDescriptor(PropId::ActiveIndex));
    TLEventController* controller = w.timeline->addController(std::move(made));
    // The pin name is taken from the descriptor, so the path follows the property's registered
    // name.
    const std::string path = "Voice." + std::string(propertyDescriptor(PropId::ActiveIndex)->name().text().view());
    auto* track = new IAudioTrack2("say");
    w.graph.contentsGroup()->AddChild(track);
    struct Case {
        const char* name;
        std::string path;
        ISceneGNode* node;
        // Running totals after the row, not increments: the three rejected rows stay at 1 and the
        // repeated first row brings both to 2.
        std::int32_t children, events;
    } cases[] = {
        {"a track to the audio controller", path, track, 1, 1},
        {"no such controller", "Voice.Nothing", track, 1, 1},
        {"not an audio controller", "J.Angle", track, 1, 1},
        {"not an audio track", path, w.joint, 1, 1},
        {"a second time", path, track, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The native answers 0 whether or not it added anything, so only the child and event
        // counts tell the rows apart.
        EXPECT_EQ(w.n.one(kT2, "_addEventAudio", {w.tl(), NativeInterface::valueOf(c.node), w.n.str(c.path), 250}), 0);
        EXPECT_EQ(voice->childCount(), c.children);
        EXPECT_EQ(static_cast<std::int32_t>(controller->events().size()), c.events);
    }
    // A different pointer with the same class ID shows that the group received a copy and the
    // source track was not moved into it.
    auto* copy = voice->GetChild(0);
    EXPECT_NE(copy, track);
    EXPECT_EQ(copy->GetClassID(), track->GetClassID());
    EXPECT_EQ(controller->events()[0]->time(), 250);
    EXPECT_TRUE(w.n.fails(kT2, "_addEventAudio", {w.tl(), 0, w.n.str(path), 0}));
}

TEST(TimelineNatives, AnAudioControllerIsOwnedByTheTimelinesAudioTracks)
{
    TimelineEditWorld w;
    const std::size_t before = w.timeline->controllers().size();
    EXPECT_EQ(w.audio("Voice", 250), 0);
    ASSERT_EQ(w.timeline->controllers().size(), before + 1);
    TLEventController* voice = w.controllerOf("Voice");
    ASSERT_NE(voice, nullptr);
    auto* group = dynamic_cast<IAudioTrackGroup*>(voice->targetNode());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetClassID(), 84);
    EXPECT_EQ(voice->property(), propertyDescriptor(PropId::Audio));
    // One owner: the timeline's "_Audio Tracks" group, which frees it with the scene.
    ASSERT_NE(group->parent(), nullptr);
    EXPECT_EQ(group->parent()->name(), NameAtomTable::intern("_Audio Tracks"));
    EXPECT_EQ(group->parent()->parent(), w.timeline);
    // "<Silence>" first, then the copy of the track the audio event added.
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_EQ(group->GetChild(0)->GetClassID(), 57);
    EXPECT_EQ(group->GetChild(0)->name(), NameAtomTable::intern("<Silence>"));
    EXPECT_EQ(group->GetChild(1)->GetClassID(), w.track()->GetClassID());
    EXPECT_NE(group->GetChild(1), w.track());
    // Two children but a single event: the silence entry gets none, only the copied track does.
    ASSERT_EQ(voice->events().size(), 1u);
    EXPECT_EQ(voice->events()[0]->time(), 250);

    // A second controller shares the one "_Audio Tracks" group.
    EXPECT_EQ(w.audio("Music", 0), 0);
    TLEventController* music = w.controllerOf("Music");
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->targetNode()->parent(), group->parent());
    std::int32_t audioTracks = 0;
    for (ISceneGNode* child : w.timeline->children())
        audioTracks += child->name() == NameAtomTable::intern("_Audio Tracks");
    EXPECT_EQ(audioTracks, 1);
    // The handle is valid but names a joint instead of a timeline, and that makes the call fail.
    EXPECT_TRUE(w.n.fails("com.tarnwick.Timeline2", "_addAudioController", {nodeHandle(w.joint), w.n.str("X")}));
}

TEST(TimelineNatives, PinConnectionsRunFromTheStartToTheirEndEvent)
{
    TimelineEditWorld w;
    // Creates the "Voice.Audio" end point used by the table. It also leaves an audio event on that
    // controller, so later counts must be differences.
    ASSERT_EQ(w.audio("Voice", 0), 0);
    TLEventController* voice = w.controllerOf("Voice");
    ASSERT_NE(voice, nullptr);
    TWString voicePath, jointPath;
    // The script is given short paths such as "Voice.Audio", while the stored connection holds
    // paths relative to the timeline, so the expected names are asked from the timeline itself.
    w.timeline->GetRelativePath(voice->targetNode(), voicePath);
    w.timeline->GetRelativePath(w.joint, jointPath);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        std::int32_t flags, time;
        TLEventController* owner; // null: nothing added
        // An audio controller as the source gets ".*" appended to its node path; as the target, in
        // the second row, its path stays plain.
        std::string fromNode, fromPin, toNode, toPin;
        // For the row with time -1 this is read while the table is built, before any connection
        // has been added.
        std::int32_t end;
    } cases[] = {
        {"from an audio controller: every clip", "Voice.Audio", "J.Angle", 0x4, 700, voice,
         voicePath.std() + ".*", "Audio", jointPath.std(), "Angle", 700},
        {"time -1: the total time", "J.Angle", "Voice.Audio", 0, -1, w.controller, jointPath.std(), "Angle",
         voicePath.std(), "Audio", static_cast<std::int32_t>(w.timeline->GetEndTime())},
        {"no such source", "Nobody.Angle", "J.Angle", 0, 10, nullptr, "", "", "", "", 0},
        {"no such target pin", "Voice.Audio", "J.Nothing", 0, 10, nullptr, "", "", "", "", 0},
        {"a path without a pin", "J", "Voice.Audio", 0, 10, nullptr, "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events are summed over all controllers as well as for the owner, so one that landed on
        // the wrong controller would be noticed.
        std::size_t events = 0;
        for (const auto& controller : w.timeline->controllers())
            events += controller->events().size();
        const std::size_t ownerBefore = c.owner ? c.owner->events().size() : 0;
        EXPECT_EQ(w.n.run("TimelineEdits", "connect",
                          {nodeHandle(w.timeline), w.n.str(c.from), w.n.str(c.to), c.flags, c.time})
                      .toInt(),
                  0);
        std::size_t after = 0;
        for (const auto& controller : w.timeline->controllers())
            after += controller->events().size();
        if (!c.owner) {
            EXPECT_EQ(after, events);
            continue;
        }
        ASSERT_EQ(c.owner->events().size(), ownerBefore + 2);
        EXPECT_EQ(after, events + 2);
        TLEvent_PinConnection* connection = nullptr;
        TLEvent_End* end = nullptr;
        // The owner may hold other events already, so the pair is picked out by content: the
        // connection by its source name, the end by its time. Specs are checked for emptiness
        // before the first is read.
        for (timelineEvent* e : c.owner->events()) {
            if (auto* p = dynamic_cast<TLEvent_PinConnection*>(e); p && !p->specs().empty() &&
                                                                   p->specs()[0].fromName.c_str() == c.fromNode)
                connection = p;
            if (auto* x = dynamic_cast<TLEvent_End*>(e); x && x->time() == c.end)
                end = x;
        }
        ASSERT_NE(connection, nullptr);
        ASSERT_NE(end, nullptr);
        // The requested time moves only the end event: in the first row the connection sits at the
        // timeline's start and its end at 700.
        EXPECT_EQ(connection->time(), w.timeline->startTime());
        ASSERT_EQ(connection->specs().size(), 1u);
        const ConnSpec& spec = connection->specs()[0];
        EXPECT_EQ(std::string(spec.fromPin.c_str()), c.fromPin);
        EXPECT_EQ(std::string(spec.toName.c_str()), c.toNode);
        EXPECT_EQ(std::string(spec.toPin.c_str()), c.toPin);
        EXPECT_EQ(spec.ioflags, static_cast<std::uint32_t>(c.flags));
        // The link must hold in both directions, so either event leads to its partner.
        EXPECT_EQ(end->linked(), connection);
        EXPECT_EQ(connection->linked(), end);
        // Both are in the timeline's running order.
        std::int32_t listed = 0;
        for (timelineEvent* e : w.timeline->activeEvents())
            listed += e == connection || e == end;
        EXPECT_EQ(listed, 2);
    }
}

} // namespace
