// The Timeline2 editing natives over a timeline with a joint's controller:
// controller look-ups, and property-change and interpolation events read from
// script records by field name and read back from the controller.
#include "NativeTestSupport.h"
#include "natives/NativeArgs.h"
#include "ovo/JObject.h"
#include "ovo/NativeHandleTable.h"
#include "ovo/NativeSupport.h"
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

const char* const kT2 = "com.tarnwick.Timeline2";

struct TimelineEditWorld {
    TimelineEditWorld()
    {
        graph.InitNew(false);
        timeline = new ITimeline2("TL");
        graph.contentsGroup()->AddChild(timeline);
        joint = new IJointNode("J");
        graph.contentsGroup()->AddChild(joint);
        auto made = std::make_unique<TLEventController>();
        made->setTarget(joint, &refs);
        made->setProperty(propertyDescriptor(PropId::Angle));
        controller = timeline->addController(std::move(made));
        timeline->onActiveTraversal(true);
    }
    template <class T>
    std::int32_t array(int type, std::vector<T> values)
    {
        const std::int32_t made = n.vm->newArray(static_cast<std::int32_t>(values.size()), type);
        auto* a = static_cast<JArray*>(n.vm->entryOf(made)->data);
        if (!values.empty())
            std::memcpy(a->bytes(), values.data(), values.size() * sizeof(T));
        return made;
    }
    std::int32_t record(const std::string& path, std::int32_t start)
    {
        NativeArgs args(n.vm->natives(), n.slots);
        const std::int32_t r = args.newValueObject(NameAtomTable::intern("TimelineEventRecord"));
        setObjectStringField(*n.vm, r, NameAtomTable::intern("m_ctrlrPath"), TWString(path));
        set(r, "m_startTime", start);
        return r;
    }
    void set(std::int32_t r, const char* field, std::int32_t value)
    {
        EXPECT_TRUE(setObjectField(*n.vm, r, NameAtomTable::intern(field), value)) << field;
    }
    std::int32_t tl() const { return NativeInterface::valueOf(timeline); }

    Natives n;
    VisualNodeFactories factories;
    SceneTest::TestSceneGraph graph;
    NodeRefTable refs{nullptr};
    ITimeline2* timeline = nullptr;
    IJointNode* joint = nullptr;
    TLEventController* controller = nullptr;
};

TEST(TimelineNatives, ControllerLookUpsAnswerAsTheEditorDoes)
{
    TimelineEditWorld w;
    const std::size_t controllers = w.timeline->controllers().size();
    EXPECT_EQ(w.n.one(kT2, "_addController", {w.tl(), NativeInterface::valueOf(w.joint), w.n.str("Angle")}), 1);
    for (auto [path, found] : {std::pair{"J.Angle", 1}, {"J", 0}, {"Nobody.Angle", 0}, {".Angle", 0}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(w.n.one(kT2, "_addControllerPath", {w.tl(), w.n.str(path)}), found);
    }
    EXPECT_EQ(w.timeline->controllers().size(), controllers);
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
        const std::size_t before = w.controller->events().size();
        const std::int32_t r = w.record(c.path, c.start);
        w.set(r, "m_times", w.array(JType::Int, c.times));
        w.set(r, "m_values", w.array(JType::Float, c.values));
        w.set(r, "m_bezCurveType", c.curve);
        w.set(r, "m_easeInType", 2);
        w.set(r, "m_easeOutType", 3);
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
        EXPECT_EQ(added->segments().front().integralType, c.curve == 0 ? 0 : c.curve == 1 ? 1 : 2);
        // The first segment runs from the end of the ease-in.
        EXPECT_EQ(added->segments().front().startValue.toFloat(), c.values[1]);
        EXPECT_EQ(added->minRange(), -1.0f);
        EXPECT_EQ(added->maxRange(), 99.0f);
    }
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
    const std::string path = "Voice." + std::string(propertyDescriptor(PropId::ActiveIndex)->name().text().view());
    auto* track = new IAudioTrack2("say");
    w.graph.contentsGroup()->AddChild(track);
    struct Case {
        const char* name;
        std::string path;
        ISceneGNode* node;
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
        EXPECT_EQ(w.n.one(kT2, "_addEventAudio", {w.tl(), NativeInterface::valueOf(c.node), w.n.str(c.path), 250}), 0);
        EXPECT_EQ(voice->childCount(), c.children);
        EXPECT_EQ(static_cast<std::int32_t>(controller->events().size()), c.events);
    }
    auto* copy = voice->GetChild(0);
    EXPECT_NE(copy, track);
    EXPECT_EQ(copy->GetClassID(), track->GetClassID());
    EXPECT_EQ(controller->events()[0]->time(), 250);
    EXPECT_TRUE(w.n.fails(kT2, "_addEventAudio", {w.tl(), 0, w.n.str(path), 0}));
}

} // namespace
