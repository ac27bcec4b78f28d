// Timelines: the event order, updates on a stepped clock (completion, sync
// points, demo records, the run to the end), interpolations, times and their
// announcements, lookups, copies, stored forms of every version and bad input.
#include "RecordDoubles.h"
#include "VisualsDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/DebugTrace.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/NodeOwner.h"
#include "support/Python.h"
#include "support/ScriptCache.h"
#include "support/TestSceneGraph.h"
#include "support/Thrown.h"
#include "visuals/IJointNode.h"
#include "visuals/ISwitchNode.h"
#include "visuals/ITimeline2.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

// The tests compare and look up pins by atom, so names have to be interned the same way here.
NameAtom atom(const char* s)
{
    return NameAtomTable::intern(s);
}

// An event that records its firing and answers as told.
class Probe : public TLEvent_Marker {
public:
    // The log is borrowed and written to only when the probe fires. answer is what fire() returns
    // to the timeline.
    Probe(std::string tag, std::int32_t time, std::vector<std::string>* log, bool answer = true)
        : m_tag(std::move(tag)), m_log(log), m_answer(answer)
    {
        setTime(time);
    }
    // A copy shares the original's log, so firings of both would land in the same list.
    timelineEvent* clone() const override { return new Probe(*this); }
    // Logs the tag, with "!" added when the timeline already counts as completed at that moment.
    // "2900!" therefore tells that completion came before the firing.
    bool fire(ISceneGNode* timeline) override
    {
        auto* tl = dynamic_cast<ITimeline2*>(timeline);
        m_log->push_back(m_tag + (tl && tl->completed() ? "!" : ""));
        return m_answer;
    }

private:
    std::string m_tag;
    std::vector<std::string>* m_log;
    bool m_answer;
};

// An active stage that keeps what its children send: task codes and announced properties.
class Stage : public MGroup {
public:
    Stage() : MGroup("stage") { m_flags |= NodeFlag::Active; }
    // A property change with values is kept under the name of its first value. Anything else, a
    // change without values included, is kept as a bare code.
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::PropertyChanged && message.values && !message.values->empty())
            announced.push_back((*message.values)[0].descriptor->name().c_str());
        else
            codes.push_back(message.code);
    }
    std::vector<std::int32_t> codes;
    std::vector<std::string> announced;
};

// A timeline on a stage with two joints "A" and "B" as targets.
struct Rig {
    // The stage is created first because both owner and table are built from it. The timeline
    // stays in pending, outside the stage, so that a test can fill it before activate().
    Rig() : stage(new Stage()), owner(stage), table(stage)
    {
        a = new IJointNode("A");
        b = new IJointNode("B");
        tl = new ITimeline2("TL");
        pending.reset(tl);
        stage->AddChild(a);
        stage->AddChild(b);
        a->onActiveTraversal(true);
        b->onActiveTraversal(true);
        // Several tests count on this end, for example when an event at 3000 fires and one at 3001
        // does not.
        tl->setEndTime(3000);
    }
    // The order of these calls is the order of the controllers, which decides between events with
    // equal times.
    TLEventController* controller(ISceneGNode* target, std::uint32_t id, const char* pin = nullptr)
    {
        auto c = std::make_unique<TLEventController>();
        c->setTarget(target, &table);
        c->setProperty(prop(id));
        if (pin)
            c->setPinName(atom(pin));
        return tl->addController(std::move(c));
    }
    // Joins the active stage, which activates it.
    void activate()
    {
        // Only the first call moves the timeline into the stage. After a deactivation pending is
        // empty, and the traversal below starts it again.
        if (pending)
            stage->AddChild(pending.release());
        if (!tl->isActive())
            tl->onActiveTraversal(true);
    }
    // A frame at the scene clock.
    void at(std::uint32_t ms)
    {
        // The first update after activation sets the clock's zero, so a test can open at any
        // number: at(5000) and then at(5100) stand at 0 and 100.
        UpdateFrame frame;
        frame.sceneTime = ms;
        tl->Update(frame);
    }

    Stage* stage;
    NodeOwner owner;
    NodeRefTable table;
    // Declared after owner and so destroyed before it. Once released, the stage frees the timeline
    // instead.
    NodeOwner pending;
    IJointNode* a;
    IJointNode* b;
    ITimeline2* tl;
    std::vector<std::string> log;
};

// -999 stands for a property that returned no value; the angles expected here lie well away from
// it.
float floatOf(ISceneGNode* node, std::uint32_t id)
{
    PropertyValueList values;
    node->GetProperty(prop(id), values);
    return values.empty() ? -999.0f : values[0].value.toFloat();
}

// Builds an event with one segment between two values. The value list says which property it
// drives, and the segment holds both ends and the length. The caller owns the event until a
// controller takes it.
TLEvent_PropInterp* interp(std::int32_t time, float from, float to, std::int32_t duration,
                           std::uint32_t id = PropId::Angle)
{
    auto* e = new TLEvent_PropInterp();
    e->setTime(time);
    PropertyValueList start;
    start.add(prop(id), IVariant(from));
    e->addValues(start.begin(), start.end());
    // A new event already has a segment, so front() is valid without adding one.
    BezCurveInfo& s = e->segments().front();
    s.startValue = IVariant(from);
    s.endValue = IVariant(to);
    s.duration = duration;
    return e;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// --- The event order.

TEST(TimelineOrder, EqualTimesFollowControllersAndLateSelectionsComeLast)
{
    Rig rig;
    auto* sw = new ISwitchNode("S");
    rig.stage->AddChild(sw);
    sw->AddChild(new MGroup("one"));
    sw->AddChild(new MGroup("two"));
    // A pin that selects through a search (pin flag 4) makes its event late.
    ASSERT_TRUE(sw->GetPinPackage()->addPin(IPin(atom("Sel"), prop(PropId::ActiveIndex), PinFlag::In | 0x4)));

    // This controller comes first, so by controller order alone its event would lead the others
    // due at 100. Being late puts it last.
    TLEventController* selecting = rig.controller(sw, PropId::ActiveIndex, "Sel");
    auto* late = new TLEvent_PropChange();
    late->setTime(100);
    PropertyValueList v;
    v.add(atom("Sel"), prop(PropId::ActiveIndex), IVariant(1));
    late->addValues(v.begin(), v.end());
    selecting->addEvent(late);
    TLEventController* first = rig.controller(rig.a, PropId::Angle);
    first->addEvent(new Probe("a100", 100, &rig.log));
    TLEventController* second = rig.controller(rig.b, PropId::Angle);
    second->addEvent(new Probe("b100", 100, &rig.log));
    second->addEvent(new Probe("b50", 50, &rig.log));
    rig.tl->syncController().addEvent(new TLEvent_SyncPt());
    // The time may still be set after adding, since activation comes later and sorts the active
    // list.
    rig.tl->syncController().events()[0]->setTime(100);
    rig.activate();

    std::vector<std::string> order;
    for (timelineEvent* e : rig.tl->activeEvents())
        order.push_back(e == late ? "late" : e->type() == TLEventType::SyncPt ? "sync" : std::to_string(e->time()));
    // At 100 the sync point goes first, then a100 and b100 in the order of their controllers, and
    // the selection last.
    EXPECT_EQ(joined(order), "50 sync 100 100 late");
    EXPECT_TRUE(late->late());
    rig.at(5000);
    // Time 100: b50 fires, then the sync point ends this pass, so the other events due now wait
    // for the next frame.
    rig.at(5100);
    EXPECT_EQ(joined(rig.log), "b50");  // the sync point stops the firing
    rig.at(5200);
    EXPECT_EQ(joined(rig.log), "b50 a100 b100");
    // All five events are used up: three probes, the sync point and the late selection.
    EXPECT_EQ(rig.tl->nextEventIndex(), 5u);
}

TEST(TimelineOrder, InsertionBeforeAndAfterCollectingEvents)
{
    Rig rig;
    TLEventController* other = rig.controller(rig.b, PropId::Angle);
    // Events at 0, 10 and 20 take positions 0 to 2 of the active list, so the two added below get
    // 3 and 4 on activation.
    for (int i = 0; i < 3; ++i)
        other->addEvent(new Probe("o", 10 * i, &rig.log));
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    auto* e1 = new Probe("e1", 100, &rig.log);
    auto* e2 = new Probe("e2", 100, &rig.log);
    c->addEvent(e1);
    c->addEvent(e2);
    // Not activated: numbered by the list, a new event goes after the equal ones.
    auto* early = new Probe("x", 100, &rig.log);
    // The number is the length of the controller's own list: e1 and e2 hold 0 and 1, and this one
    // gets 2.
    c->addEvent(early);
    EXPECT_EQ(c->events()[2], early);
    // remove only takes the event out of the list; the caller then has to delete it.
    c->events().remove(early);
    delete early;

    // Activated: the events carry their positions in the active list (3 and 4),
    // so a new one numbered 2 goes before them.
    rig.activate();
    EXPECT_EQ(e1->sequence(), 3);
    EXPECT_EQ(e2->sequence(), 4);
    auto* late = new Probe("y", 100, &rig.log);
    c->addEvent(late);
    // Two events are in the controller, so the new one is again numbered 2. At the same time of
    // 100 that sorts before 3 and 4.
    EXPECT_EQ(late->sequence(), 2);
    EXPECT_EQ(c->events()[0], late);

    // move gives the event back its number.
    c->events().move(e2, 50, 7);
    EXPECT_EQ(c->events()[0], e2);
    EXPECT_EQ(e2->sequence(), 4);
    EXPECT_EQ(e2->durationField(), 7);
}

// --- Updates on a stepped clock.

TEST(TimelineUpdate, CompletesFirstThenFiresUpToTheEnd)
{
    Rig rig;
    rig.tl->setBaseflag(BaseFlag::SendOnFinished, true);
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    // The times surround the limits: 0 is due on the first frame, 3000 is exactly the end and 3001
    // lies just past it.
    for (int t : {0, 1000, 2900, 3000, 3001})
        c->addEvent(new Probe(std::to_string(t), t, &rig.log));
    rig.activate();
    // Drops what activation sent, so that only messages from the updates are compared.
    rig.stage->announced.clear();
    rig.stage->codes.clear();

    rig.at(10000);
    EXPECT_EQ(joined(rig.log), "0");
    // One millisecond short of 1000, so nothing new is due.
    rig.at(10999);
    EXPECT_EQ(joined(rig.log), "0");
    rig.at(11000);
    EXPECT_EQ(joined(rig.log), "0 1000");
    // A second frame at the same clock value must not fire the event again.
    rig.at(11000);
    // Time 3100. The timeline is marked completed before the remaining events fire, hence the "!".
    // The event at 3001 stays unfired although the clock has passed it, because the end is 3000.
    rig.at(13100);
    EXPECT_EQ(joined(rig.log), "0 1000 2900! 3000!");
    EXPECT_TRUE(rig.tl->completed());
    // Both announcements appear once, Completed before Finished, and SendOnFinished adds a single
    // task code for the parent.
    EXPECT_EQ(joined(rig.stage->announced), "Completed Finished");
    EXPECT_EQ(rig.stage->codes, std::vector<std::int32_t>{NodeMessageCode::kTaskFinished});
    rig.at(20000);
    EXPECT_EQ(joined(rig.log), "0 1000 2900! 3000!");

    // A new activation plays it again from the start.
    rig.tl->onActiveTraversal(false);
    rig.activate();
    EXPECT_FALSE(rig.tl->completed());
    // The clock takes a new zero at 30000, so the event at 0 is due again.
    rig.at(30000);
    EXPECT_EQ(rig.log.back(), "0");
}

// The first frame counts as time 500, so the event at 400 fires at once. The frame at 1100 is time
// 600.
TEST(TimelineUpdate, StartTimeShiftsTheClockAndPausesHold)
{
    Rig rig;
    rig.tl->setStartTime(500);
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    for (int t : {400, 600, 900})
        c->addEvent(new Probe(std::to_string(t), t, &rig.log));
    rig.activate();
    rig.at(1000);
    EXPECT_EQ(joined(rig.log), "400");
    rig.tl->requestPause();
    rig.at(1100);  // the pause takes effect
    // Without the pause this frame would be time 1400 and the event at 900 would have fired.
    rig.at(1900);
    EXPECT_EQ(joined(rig.log), "400 600");
    // A resume carried into the subtree reaches the timeline's clock.
    PauseResumeVisitor resume(false, 0.0);
    // The visitor only files the request; the clock starts again with the next update.
    rig.tl->accept(resume);
    EXPECT_EQ(rig.tl->state(), MTimebasedNode::ResumeRequested);
    rig.at(2000);  // the paused time is left out
    EXPECT_EQ(joined(rig.log), "400 600");
    // The clock went on from 600 at 2000, so 300 ms later it stands at 900 and the last event is
    // due.
    rig.at(2300);
    EXPECT_EQ(joined(rig.log), "400 600 900");
}

// The interpolation runs from 0 to 100 over 1000 ms, so the angle shows which frames were applied:
// 25 at time 250, and unchanged in the frame where the sync point fires.
TEST(TimelineUpdate, SyncPointStopsFiringAndTheInterpolationPass)
{
    Rig rig;
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    c->addEvent(interp(0, 0.0f, 100.0f, 1000));
    TLEventController* d = rig.controller(rig.b, PropId::Angle);
    // Shares its time with the sync point, which comes first and so keeps the probe back for one
    // frame.
    d->addEvent(new Probe("after", 500, &rig.log));
    auto* sync = new TLEvent_SyncPt();
    sync->setTime(500);
    rig.tl->syncController().addEvent(sync);
    rig.activate();
    rig.at(100);
    rig.at(350);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 25.0f);
    rig.at(700);  // the sync point fires: no probe, no interpolation
    EXPECT_TRUE(rig.log.empty());
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 25.0f);
    rig.at(800);
    EXPECT_EQ(joined(rig.log), "after");
    // Time 700. The clock ran on through the sync frame, so the angle goes from 25 to 70 without
    // showing 60.
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 70.0f);

    // Holding keeps only the clock going.
    rig.tl->holdAtSyncPoint(true);
    EXPECT_TRUE(rig.tl->heldAtSyncPoint());
    // Times 800 and 850 would give 80 and 85; while held, the value stays at 70.
    rig.at(900);
    rig.at(950);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 70.0f);
}

TEST(TimelineUpdate, DemoRecordEndsTheUpdateAndTheRunToTheEnd)
{
    Rig rig;
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    auto* demo = new TLEvent_Demo();
    demo->setTime(500);
    c->addEvent(demo);
    // Equal in time to the demo record but added after it, so it has to wait until the frame after
    // the one the demo record ends.
    c->addEvent(new Probe("500", 500, &rig.log));
    rig.activate();
    rig.at(100);
    rig.at(700);
    EXPECT_TRUE(rig.log.empty());
    rig.at(701);
    EXPECT_EQ(joined(rig.log), "500");

    // The run to the end on an early deactivation.
    Rig run;
    run.tl->setBaseflag(TimelineFlag::OnAbortRunToEnd, true);
    run.tl->setBaseflag(BaseFlag::SendOnFinished, true);
    ISceneGraphFactory factory;
    ISceneGNode* tracks = factory.CreateNode(NodeClassId::IAudioTrackGroup, "Tracks");
    run.stage->AddChild(tracks);
    TLEventController* plain = run.controller(run.a, PropId::Angle);
    // The target is an audio-track group; the run to the end leaves this controller's event
    // unfired.
    TLEventController* audio = run.controller(tracks, PropId::Audio);
    plain->addEvent(new Probe("200", 200, &run.log));
    audio->addEvent(new Probe("audio", 400, &run.log));
    plain->addEvent(new Probe("500", 500, &run.log));
    auto* stop = new TLEvent_Demo();
    stop->setTime(600);
    plain->addEvent(stop);
    plain->addEvent(new Probe("700", 700, &run.log));
    auto* sync = new TLEvent_SyncPt();
    sync->setTime(300);
    run.tl->syncController().addEvent(sync);
    run.activate();
    run.at(1000);
    // Time 100, before the first event, so whatever the log holds later was fired by the
    // deactivation.
    run.at(1100);
    run.stage->codes.clear();
    run.tl->onActiveTraversal(false);
    // The run passes the sync point at 300 without stopping and leaves out the audio event at 400.
    // The demo record at 600 ends it, so the probe at 700 is not reached.
    EXPECT_EQ(joined(run.log), "200 500");
    EXPECT_TRUE(run.tl->completed());
    // A timeline ended by deactivation reports another code than the kTaskFinished of a normal
    // end, and reports it once.
    EXPECT_EQ(run.stage->codes, std::vector<std::int32_t>{NodeMessageCode::kUnregisterTaskFinished});
    EXPECT_TRUE(run.tl->activeEvents().empty());
}

// With no active events the finished child takes the count from 1 to 0 and the call answers true.
// One waiting event is enough to make it answer false.
TEST(TimelineUpdate, TaskFinishedOnlyWithoutActiveEvents)
{
    Rig empty;
    empty.activate();
    empty.tl->setSyncCount(1);
    EXPECT_TRUE(empty.tl->childTaskFinished());
    EXPECT_EQ(empty.tl->getSyncCount(), 0);

    Rig busy;
    busy.controller(busy.a, PropId::Angle)->addEvent(new Probe("p", 10, &busy.log));
    busy.activate();
    EXPECT_FALSE(busy.tl->childTaskFinished());
}

// --- Interpolations.

TEST(TimelineInterp, LinearEasedBezierConstantAndCompound)
{
    Rig rig;
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    c->addEvent(interp(0, 0.0f, 100.0f, 1000));
    rig.activate();
    // Sets the clock's zero, so the angle is the start value; 250 ms later a quarter of the way to
    // 100 is done.
    rig.at(1000);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 0.0f);
    rig.at(1250);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 25.0f);

    // The middle in single precision, converted to the start value's type.
    TLEvent_PropInterp* e = interp(100, 0.0f, 100.0f, 1000);
    // Not added to any controller, so the test has to free it.
    std::unique_ptr<TLEvent_PropInterp> owned(e);
    e->segments().front().startValue = IVariant(0);
    e->segments().front().endValue = IVariant(10);
    EXPECT_EQ(e->valueAt(433).type(), IVariant::TInt);
    // valueAt takes the timeline's time. The event starts at 100, so 433 is 333 of 1000 ms, or
    // 3.33 of 10, cut to 3 because the start value is an integer.
    EXPECT_EQ(e->valueAt(433).toInt(), 3);
    // Before its start the event gives the start value, and after its end the end value, so 50 and
    // 5000 need no check by the caller.
    EXPECT_EQ(e->valueAt(50).toInt(), 0);
    EXPECT_EQ(e->valueAt(5000).toInt(), 10);
    EXPECT_EQ(e->endTime(), 1100);

    // Ease in (quad in) 0..200 from 0 to 20, linear middle 20 to 80, ease out (quad out) 800..1000 to 100.
    TLEvent_PropInterp eased;
    eased.setTime(0);
    eased.segments().front() = BezCurveInfo{};
    eased.segments().front().startValue = IVariant(20.0f);
    eased.segments().front().endValue = IVariant(80.0f);
    // The middle fills the gap between the ease parts, from 200 to 800.
    eased.segments().front().duration = 600;
    eased.setEaseIn(200, IVariant(0.0f), IVariant(20.0f), 3);
    eased.setEaseOut(800, 1000, IVariant(80.0f), IVariant(100.0f), 2);
    PropertyValueList v;
    v.add(prop(PropId::Angle), IVariant(0.0f));
    eased.addValues(v.begin(), v.end());
    EXPECT_EQ(eased.endTime(), 1000);
    // Halfway through the ease in: 0.5 squared is 0.25, and a quarter of 20 is 5. The ease parts
    // give doubles, while the middle keeps the type of its start value.
    EXPECT_DOUBLE_EQ(eased.valueAt(100).toDouble(), 5.0);
    EXPECT_EQ(eased.valueAt(100).type(), IVariant::TDouble);
    // 300 of the middle's 600 ms are done, so the value is halfway between 20 and 80.
    EXPECT_FLOAT_EQ(eased.valueAt(500).toFloat(), 50.0f);
    // Halfway through the ease out: 1 - 0.25 is 0.75 of the way from 80 to 100, which is 95.
    EXPECT_DOUBLE_EQ(eased.valueAt(900).toDouble(), 95.0);
    float low = 0, high = 0;
    // The range takes in the ease parts, 0 to 100, not only the 20 to 80 of the middle.
    EXPECT_TRUE(eased.valueRange(low, high));
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 100.0f);

    // An ease part of no length has reached its end value.
    TLEvent_PropInterp zero;
    zero.setTime(0);
    zero.addValues(v.begin(), v.end());
    // A length of 0 leaves no fraction to compute, so the end value 7 has to come back directly
    // instead of a division by zero.
    zero.setEaseIn(0, IVariant(1.0f), IVariant(7.0f), 3);
    EXPECT_DOUBLE_EQ(zero.valueAt(0).toDouble(), 7.0);

    // Bézier middle with flat controls: halfway is halfway; constant middle: the start.
    TLEvent_PropInterp curve;
    curve.setTime(0);
    curve.addValues(v.begin(), v.end());
    curve.segments().front().integralType = 2;
    curve.segments().front().startValue = IVariant(0.0f);
    curve.segments().front().endValue = IVariant(40.0f);
    curve.segments().front().duration = 800;
    // The middle controls coincide with the ends, so the curve is symmetric: at 400 of 800 ms it
    // stands at 20 of 40. The tolerance allows for reading between samples.
    curve.segments().front().curve.sample({{0.0f, 0.0f}, {0.0f, 0.0f}, {800.0f, 40.0f}, {800.0f, 40.0f}}, 26);
    EXPECT_NEAR(curve.valueAt(400).toFloat(), 20.0f, 1e-4f);
    EXPECT_EQ(curve.valueAt(400).type(), IVariant::TFloat);
    // Type 0 holds the start value through the whole middle; the end value of 40 is not used.
    curve.segments().front().integralType = 0;
    EXPECT_FLOAT_EQ(curve.valueAt(400).toFloat(), 0.0f);
    EXPECT_EQ(curve.endTime(), 1000);
}

TEST(TimelineInterp, NextEventEndsItAndCompoundValuesAreSetOnce)
{
    Rig rig;
    TLEventController* c = rig.controller(rig.a, PropId::Angle);
    c->addEvent(interp(0, 0.0f, 100.0f, 1000));
    c->addEvent(new Probe("next", 400, &rig.log));
    // Tells each event when the next one in its controller starts, which shortens the
    // interpolation from 1000 to 400 ms.
    rig.tl->linkEventTimes();
    auto* place = new TLEvent_PropInterp();
    place->setTime(0);
    PropertyValueList at;
    // The array is split into one entry per component, so the list holds two values.
    at.addValue(NameAtom(), prop(PropId::Location), IVariant(VArray{IVariant(5.0f), IVariant(6.0f)}));
    ASSERT_EQ(at.size(), 2u);
    place->addValues(at.begin(), at.end());
    rig.controller(rig.b, PropId::Location)->addEvent(place);
    rig.activate();
    rig.at(1000);
    // An event with more than one value is applied once and not kept running; valueAt has no
    // single value for it and gives 0.
    EXPECT_FALSE(place->running());
    EXPECT_EQ(place->valueAt(500).toInt(), 0);
    EXPECT_EQ(place->describe(), TWString("=5, ..."));
    rig.at(1200);
    // 200 of 400 ms, so half of 100. Counted over its own 1000 ms the value would be 20.
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 50.0f);  // 100 over the 400 ms to the next event
    rig.at(1400);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 100.0f);
    // Sets the angle by hand after the interpolation is over. The next frame must leave the 3
    // alone, which shows that a finished event no longer writes.
    PropertyValueList three;
    three.add(prop(PropId::Angle), IVariant(3.0f));
    rig.a->applyValues(three);
    rig.at(1700);
    EXPECT_FLOAT_EQ(floatOf(rig.a, PropId::Angle), 3.0f);
}

TEST(TimelineEvents, ChangeFiresDescribesAndRanges)
{
    Rig rig;
    auto* sw = new ISwitchNode("S");
    rig.stage->AddChild(sw);
    auto* one = new MGroup("one");
    sw->AddChild(one);
    sw->AddChild(new MGroup("two"));
    sw->onActiveTraversal(true);
    TLEventController* c = rig.controller(one, PropId::Visible);
    auto* show = new TLEvent_PropChange();
    show->setTime(0);
    PropertyValueList v;
    v.add(prop(PropId::Visible), IVariant(true));
    show->addValues(v.begin(), v.end());
    c->addEvent(show);
    rig.activate();
    rig.at(10);
    float low = 0, high = 0;
    // A boolean counts as a number here: true gives a range that begins at 1.
    EXPECT_TRUE(show->valueRange(low, high));
    EXPECT_EQ(low, 1.0f);
    EXPECT_EQ(show->describe(), TWString("=true"));
    EXPECT_EQ(show->duration(), -1);

    std::vector<TWString> traces;
    // Puts in a trace hook that collects into traces for the rest of this scope; traces is
    // declared first and so outlives it.
    ScopedInstall<DebugTraceHook> hook(&setDebugTraceHook, [&](const TWString& t) { traces.push_back(t); });
    auto* wrong = new TLEvent_PropChange();
    PropertyValueList w;
    w.add(prop(PropId::ActiveIndex), IVariant(1));
    wrong->addValues(w.begin(), w.end());
    // The event is in no controller, so its target has to be set by hand, and it has to be deleted
    // below.
    wrong->setTargetRef(c->targetRef());
    // A property the node does not have is only traced. fire() still answers true, so one bad
    // event does not stop the ones after it.
    EXPECT_TRUE(wrong->fire(rig.tl));
    delete wrong;
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), TWString("Timeline2: attempted to set a Property='ActiveIndex' that doesn't exist on node=one."));

    TLEvent_PropChange empty;
    EXPECT_EQ(empty.describe(), TWString("Event"));
    EXPECT_TRUE(empty.fire(rig.tl));
    TLEvent_SyncPt sync;
    // A false answer is what ends the firing pass, as the order and update tests show.
    EXPECT_FALSE(sync.fire(rig.tl));
    TLEvent_PinConnection pins;
    EXPECT_EQ(pins.describe(), TWString("No Connection"));
    pins.addSpec(ConnSpec(TWString("//Contents/Panel.Left"), TWString("Angle"), TWString("B"), TWString("Angle")));
    // An equal spec is not stored twice, so the count stays 1.
    pins.addSpec(ConnSpec(TWString("//Contents/Panel.Left"), TWString("Angle"), TWString("B"), TWString("Angle")));
    EXPECT_EQ(pins.specs().size(), 1u);
    // The description drops the path up to the last slash and adds the property to what is left.
    EXPECT_EQ(pins.describe(), TWString("Panel.Left.Angle"));
    // The default range is a rounded constant slightly below the largest float, so it must not be
    // compared with max().
    EXPECT_EQ(TLEvent_PropInterp::defaultRange(), 3.4028e38f);
    EXPECT_NE(TLEvent_PropInterp::defaultRange(), std::numeric_limits<float>::max());
}

// --- Times and their announcements.

TEST(TimelineTimes, StartAndEndKeepTheirOrder)
{
    // An empty announced means that the setter must stay silent, because the value did not change.
    struct Case {
        bool start;
        std::int32_t value;
        std::int32_t wantStart, wantEnd;
        const char* announced;
    };
    // A start beyond the end is held one below it, 5000 giving 2999, yet a start equal to the end
    // is kept. An end at or below the start becomes the start plus one, so 0 and -5 both give 1.
    // Setting the value already held announces nothing.
    for (const Case& c : {Case{true, 5000, 2999, 3000, "StartingTime"}, Case{true, 3000, 3000, 3000, "StartingTime"},
                          Case{true, 0, 0, 3000, ""}, Case{false, 0, 0, 1, "EndingTime"},
                          Case{false, -5, 0, 1, "EndingTime"}, Case{false, 3000, 0, 3000, ""},
                          Case{false, 4500, 0, 4500, "EndingTime"}}) {
        // Every case gets a fresh timeline, so an earlier clamp cannot carry over. The stage owns
        // it and frees it at the end of the round.
        auto* tl = new ITimeline2("TL");
        Stage stage;
        stage.AddChild(tl);
        tl->onActiveTraversal(true);
        stage.announced.clear();
        if (c.start)
            tl->setStartTime(c.value);
        else
            tl->setEndTime(c.value);
        EXPECT_EQ(tl->startTime(), c.wantStart) << c.value;
        EXPECT_EQ(tl->endTime(), c.wantEnd) << c.value;
        EXPECT_EQ(joined(stage.announced), c.announced) << c.value;
        PropertyValueList total;
        tl->GetProperty(prop(PropId::TotalTime), total);
        // TotalTime follows the end and not the length: with a start of 2999 it reads 3000 while
        // GetDuration gives 1.
        EXPECT_EQ(total[0].value.toInt(), c.wantEnd);
        EXPECT_EQ(tl->GetDuration(), c.wantEnd - c.wantStart);
    }
}

TEST(TimelineTimes, PropertiesAndFlags)
{
    ITimeline2 tl("TL");
    EXPECT_EQ(tl.endTime(), 3000);
    PropertyValueList set;
    set.add(prop(PropId::OnAbortRunToEnd), IVariant(true));
    set.add(prop(PropId::SendOnFinished), IVariant(true));
    set.add(prop(PropId::EndingTime), IVariant(1200));
    EXPECT_TRUE(tl.applyValues(set));
    // Both flags arrive through the property list, and each can be read back as a boolean below.
    EXPECT_EQ(tl.baseflags() & (TimelineFlag::OnAbortRunToEnd | BaseFlag::SendOnFinished),
              TimelineFlag::OnAbortRunToEnd | BaseFlag::SendOnFinished);
    for (std::uint32_t id : {PropId::OnAbortRunToEnd, PropId::SendOnFinished}) {
        PropertyValueList got;
        EXPECT_EQ(tl.GetProperty(prop(id), got), 1);
        EXPECT_TRUE(got[0].value.toBool());
    }
    // A copy starts with OnAbortRunToEnd off.
    NodeOwner copy(tl.Clone());
    EXPECT_EQ(copy->baseflags() & TimelineFlag::OnAbortRunToEnd, 0);
    // The flag is left out of the copy, but the ending time of 1200 comes along.
    EXPECT_EQ(dynamic_cast<ITimeline2*>(copy.get())->endTime(), 1200);
}

// --- Lookups and copies.

TEST(TimelineLookups, ControllersByNameNodePinAndPath)
{
    Rig rig;
    TLEventController* angle = rig.controller(rig.a, PropId::Angle);
    TLEventController* pin = rig.controller(rig.b, PropId::Visible, "Shown");
    TLEventController* again = rig.controller(rig.a, PropId::Visible);
    pin->setPinPath(TWString("B.Shown"));
    // A controller with neither target nor property stays in the list, so the lookups below have
    // to step over it.
    auto bare = std::make_unique<TLEventController>();
    TLEventController* unresolved = rig.tl->addController(std::move(bare));

    // Node and property names are matched without regard to case.
    EXPECT_EQ(rig.tl->findController(TWString("a.ANGLE")), angle);
    EXPECT_EQ(rig.tl->findController(TWString("B.shown")), pin);
    // A controller with a pin is found by its property's name as well as by the pin's.
    EXPECT_EQ(rig.tl->findController(TWString("B.Visible")), pin);
    // Later pieces walk on through the following controllers.
    EXPECT_EQ(rig.tl->findController(TWString("A.Angle.Visible")), again);
    // A node name alone is not enough; a property or pin has to follow.
    EXPECT_EQ(rig.tl->findController(TWString("A")), nullptr);
    EXPECT_EQ(rig.tl->findController(TWString("C.Angle")), nullptr);
    // Only the node part counts here, so anything may follow the dot.
    EXPECT_EQ(rig.tl->findControllerNode(TWString("b.anything")), rig.b);
    EXPECT_EQ(rig.tl->findControllerNode(TWString("nobody")), nullptr);
    // Starts at a value no lookup here returns, so both the position 2 and the -1 for a failed
    // lookup must have been written by the calls.
    std::int32_t index = 9;
    EXPECT_EQ(rig.tl->findControllerFor(rig.a, NameAtom(), prop(PropId::Visible), index), again);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(rig.tl->findControllerFor(nullptr, NameAtom(), nullptr, index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(rig.tl->findControllerByPath(TWString("B.Shown")), pin);
    // Unlike the search by names, the stored pin path has to match in case.
    EXPECT_EQ(rig.tl->findControllerByPath(TWString("B.shown")), nullptr);
    (void)unresolved;

    // The first call creates the group as the timeline's child 0. Later calls return the same one,
    // so the child count stays 1.
    MGroup* tracks = rig.tl->getAudioTracksGroup();
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(rig.tl->GetChild(0), tracks);
    EXPECT_EQ(rig.tl->getAudioTracksGroup(), tracks);
    EXPECT_EQ(rig.tl->childCount(), 1);
}

TEST(TimelineCopies, ControllersFindTheirTargetsInTheCopyAndLinksFollowPositions)
{
    auto* graph = new SceneTest::TestSceneGraph("Lesson");
    NodeOwner owner(graph);
    auto* tl = new ITimeline2("TL");
    graph->AddChild(tl);
    auto* inner = new IJointNode("Inner");
    tl->AddChild(inner);
    auto c = std::make_unique<TLEventController>();
    c->setTarget(inner);
    ASSERT_EQ(c->targetNode(), inner);
    c->setProperty(prop(PropId::Angle));
    TLEventController* controller = tl->addController(std::move(c));
    auto* connect = new TLEvent_PinConnection();
    connect->setTime(10);
    auto* end = new TLEvent_End();
    end->setTime(20);
    // Linking one side is enough; the copy below shows the link in both directions.
    end->link(connect);
    controller->addEvent(connect);
    controller->addEvent(end);
    // Added last but due at 0, so it takes position 0 and moves the linked pair to 1 and 2. A
    // copied link has to follow these positions.
    controller->addEvent(interp(0, 0.0f, 10.0f, 100));

    NodeOwner copy(tl->Clone());
    auto* tl2 = dynamic_cast<ITimeline2*>(copy.get());
    ASSERT_NE(tl2, nullptr);
    TLEventController* c2 = tl2->controllers()[0].get();
    // The copy carries the path to its target, and bind() turns that path into a node.
    EXPECT_EQ(c2->nodePath(), TWString("Inner"));
    const TimelineEventList& events = c2->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]->linked(), events[2]);
    EXPECT_EQ(events[2]->linked(), events[1]);
    EXPECT_NE(events[1], connect);
    // Binding looks the path up below the copied timeline, so it must find the copy's own joint
    // and not the original's. The events get the same target.
    c2->bind(tl2, true);
    ASSERT_NE(c2->targetNode(), nullptr);
    EXPECT_EQ(c2->targetNode(), tl2->GetChild(0));
    EXPECT_NE(c2->targetNode(), inner);
    EXPECT_EQ(events[0]->target(), tl2->GetChild(0));
    // Passing false undoes this: the events lose their target too.
    c2->bind(tl2, false);
    EXPECT_EQ(events[0]->target(), nullptr);
    // Deleting one side of a link leaves the other without a partner.
    timelineEvent* partner = events[2];
    timelineEvent* gone = events[1];
    // Taken out of the list before the delete, so the list is not left with a dead pointer.
    // Destroying the event then clears the partner's link.
    c2->events().remove(gone);
    delete gone;
    EXPECT_EQ(partner->linked(), nullptr);
}

// --- Stored forms.

std::string bytesOf(const std::string& hex)
{
    std::string out;
    // Each pair of hex digits gives one byte. The bound i + 1 leaves out a single digit at the
    // end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct RecordRig {
    // The stored records refer to strings and nodes by number, so the order in which both are
    // entered here has to match those records.
    RecordRig() : owner(stage), table(stage), file(&table)
    {
        for (const char* s : {"TL", "J", "Pin", "Sync", "demo one", "demo two", "Pin.Path"})
            file.addString(atom(s));
        stage->AddChild(joint);
        stage->AddChild(sync);
        table.findByNode(joint, true);
        table.findByNode(sync, true);
    }
    // Reads the record (resid and name first) into a new timeline.
    std::unique_ptr<ITimeline2> read(const std::string& bytes)
    {
        auto tl = std::make_unique<ITimeline2>();
        MemStorage in(bytes, false);
        // The resid and the name stand before the timeline's own part and have to be taken off
        // first, in this order.
        tl->rebindResID(in.readCompactUInt());
        tl->SetName(file.stringAt(in.readCompactUInt()));
        tl->Read(file, in);
        // A reader that stops short of the end of the record fails here, for whichever test called
        // it.
        EXPECT_EQ(in.position(), in.size());
        return tl;
    }
    std::string write(ITimeline2& tl)
    {
        MemStorage out;
        tl.Write(file, out);
        return out.buffer();
    }

    // Initialised before owner and table, which are built from it; moving it below them would hand
    // them an unset pointer.
    MGroup* stage = new MGroup("stage");
    NodeOwner owner;
    NodeRefTable table;
    RecordDouble file;
    IJointNode* joint = new IJointNode("J");
    MGroup* sync = new MGroup("Sync");
};

// Each output line is one record as key=value words. The record is read, compared with the fields,
// and written back, and the bytes must match the script's version 20 form.
TEST(TimelineRecords, EveryVersionReadsAndWritesBackAsVersionTwenty)
{
    const std::string out =
        TWTest::cachedScriptOutput(std::string(TW_TEST_SOURCE_DIR) + "/timeline_scenes.py", "records");
    std::istringstream lines(out);
    std::string line;
    int versions = 0;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> f;
        std::istringstream words(line);
        std::string word;
        // The first word of a line is no key=value pair and is passed over.
        words >> word;
        while (words >> word)
            f[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        SCOPED_TRACE("version " + f["v"]);
        RecordRig rig;
        std::unique_ptr<ITimeline2> tl = rig.read(bytesOf(f["bytes"]));
        EXPECT_EQ(tl->startTime(), std::stoi(f["start"]));
        EXPECT_EQ(tl->endTime(), std::stoi(f["end"]));
        // Stops the test on a wrong count, because the lines below index the controllers.
        ASSERT_EQ(tl->controllers().size(), std::stoul(f["controllers"]));
        std::string types;
        for (const auto& c : tl->controllers()) {
            // Types are joined by commas within a controller and by slashes between controllers,
            // so an empty controller still leaves its place.
            types += types.empty() ? "" : "/";
            for (std::size_t i = 0; i < c->events().size(); ++i)
                types += (i ? "," : "") + std::to_string(c->events()[i]->type());
        }
        EXPECT_EQ(types, f["events"]);
        EXPECT_EQ(TWTest::hexOf(rig.write(*tl)), f["rewrite"]);
        if (f["v"] == "20") {
            // A record that is already version 20 must come back byte for byte.
            EXPECT_EQ(f["bytes"], f["rewrite"]);
        }
        // Links come back by position; the interpolations end at the next event.
        const TimelineEventList& pins = tl->controllers()[1]->events();
        EXPECT_EQ(pins[0]->linked(), pins[1]);
        EXPECT_EQ(tl->controllers()[0]->events()[0]->nextTime(), 200);
        // Before version 4 the controller comes back without a target; from 4 on it resolves to
        // the joint.
        EXPECT_EQ(tl->controllers()[0]->targetNode(), std::stoi(f["v"]) >= 4 ? rig.joint : nullptr);
        EXPECT_EQ(tl->baseflags() & TimelineFlag::OnAbortRunToEnd, TimelineFlag::OnAbortRunToEnd);
        ++versions;
    }
    // Without this count an empty script output would pass, as the loop would not run at all.
    EXPECT_EQ(versions, 14);
}

TEST(TimelineRecords, BadInputFailsOrStaysInside)
{
    const std::string head = bytesOf("09018040040000"  // resid 9, name 1, baseflags, uflags, no dynamic variables
                                     "0100" "7ee803"  // clip, no children, max children 1000
                                     "14" "00" "7ee803");  // version 20, start 0, end 1000
    // Most cases put this in front of their controllers, so that the fault lies in the part under
    // test.
    const std::string emptySync = bytesOf("ff" "00" "00" "00");
    struct Case {
        const char* what;
        std::string tail;
        // A positive code has to match exactly; -1 leaves the code unchecked.
        int code;  // 0: reads
    };
    // The events are appended as they are, so a case can supply a damaged list.
    const auto controller = [](const std::string& events) { return bytesOf("00" "fe0002" "63") + events; };
    for (const Case& c : {
             Case{"unknown event type", emptySync + bytesOf("01") + controller(bytesOf("01" "03" "0000")), 0x1007},
             Case{"huge controller count", emptySync + bytesOf("7f00ffff7f"), 0x1007},
             Case{"huge event count", emptySync + bytesOf("01") + controller(bytesOf("7f00ffff7f")), 0x1007},
             Case{"reference past the table", bytesOf("05" "00" "00" "00") + bytesOf("00"), kNodeRefTableError},
             Case{"property 500 and string 99", emptySync + bytesOf("01") + controller(bytesOf("00")), 0},
             Case{"truncated", emptySync + bytesOf("01" "00"), -1},
         }) {
        SCOPED_TRACE(c.what);
        RecordRig rig;
        if (c.code == 0) {
            std::unique_ptr<ITimeline2> tl = rig.read(head + c.tail);
            ASSERT_EQ(tl->controllers().size(), 1u);
            // A property or string number that is not known reads as null instead of failing, and
            // a lookup by name has to cope with such a controller.
            EXPECT_EQ(tl->controllers()[0]->property(), nullptr);
            EXPECT_TRUE(tl->controllers()[0]->pinName().isNull());
            EXPECT_EQ(tl->findController(TWString("J.x")), nullptr);
            continue;
        }
        // The reading is wrapped in a lambda, so the exception is caught inside the helper and its
        // code can be compared below.
        const IException thrown = TWTest::thrownBy([&] { rig.read(head + c.tail); });
        if (c.code > 0) {
            EXPECT_EQ(thrown.code(), c.code);
        }
    }

    // A stored link outside the list gives no partner; zero segments give the default one.
    RecordRig rig;
    auto tl = std::make_unique<ITimeline2>();
    auto* c = new TLEventController();
    auto* end = new TLEvent_End();
    end->setTime(5);
    // The only event in the controller, so 0 is the only position a link could refer to.
    c->addEvent(end);
    tl->addController(std::unique_ptr<TLEventController>(c));
    MemStorage out;
    tl->Write(rig.file, out);
    std::string bytes = out.buffer();
    // The link (-1, the last byte) becomes 7, past the list.
    bytes.back() = 7;
    // The altered byte has to be read as an ordinary number; only afterwards is position 7 looked
    // up, and it finds no event.
    std::unique_ptr<ITimeline2> back = rig.read(bytes);
    EXPECT_EQ(back->controllers()[0]->events()[0]->linked(), nullptr);
}

} // namespace
