// Sync-point groups: holding a timeline until the switch children chosen by
// the group's events complete, the count, the starting time and the stored form.
#include "RecordDoubles.h"
#include "VisualsDoubles.h"
#include "foundation/IException.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IPinPackage.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/NodeRecordFile.h"
#include "support/TestSceneGraph.h"
#include "visuals/ISyncPtGroup.h"
#include "visuals/ITimeline2.h"

#include <gtest/gtest.h>

namespace {
using namespace VisualsTest;

// Sets the active flag directly, so a timeline added to it joins an active parent without a
// traversal first. The empty handler swallows what the children send.
class SyncStage : public MGroup {
public:
    SyncStage() : MGroup("stage") { m_flags |= NodeFlag::Active; }
    void HandleChildMessage(NodeMessage&) override { }
};

// Converts the first value GetProperty returns, so booleans such as Finished can be read through
// it too. An empty answer gives -999, which cannot be confused with the count of -1 that one test
// expects.
std::int32_t intOf(ISceneGNode* node, std::uint32_t id)
{
    PropertyValueList values;
    node->GetProperty(prop(id), values);
    return values.empty() ? -999 : values[0].value.toInt();
}

// Writes through applyValues as a list of one and drops the result, so a caller has to read a
// property back to see the effect. Takes any variant; booleans are passed as well.
void setInt(ISceneGNode* node, std::uint32_t id, const IVariant& v)
{
    PropertyValueList values;
    values.add(prop(id), v);
    (void)node->applyValues(values);
}

// A switch with two sequences, the second chosen by the group's event.
struct SyncRig {
    // Leaves the group without a parent, so that a test can add events to it first. start(), or
    // the test itself, must then put it under the timeline to give it an owner.
    SyncRig() : stage(new SyncStage()), table(stage)
    {
        graph.InitNew(false);
        graph.contentsGroup()->AddChild(stage);
        tl = new ITimeline2("TL");
        // The timeline has no parent yet; pending owns it until it is released into the stage,
        // also when a test ends early.
        pending.reset(tl);
        tl->setEndTime(5000);
        group = new ISyncPtGroup("Sync");
        for (const char* name : {"SwA", "SwB"}) {
            auto* sw = new ISwitchNode(name);
            // idle becomes child 0 and anim child 1. chosen() and the index 1 passed to choose()
            // rely on this order.
            for (const char* child : {"idle", "anim"}) {
                auto* seq = new ISequence(child);
                seq->addChildWithHold(new IPause("p"), -1, 1000);
                sw->AddChild(seq);
            }
            stage->AddChild(sw);
            switches.push_back(sw);
        }
    }
    // Adds an event to the group's own controller that writes index to the property id of sw. With
    // ActiveIndex it picks a child of the switch; with another id it is a plain property write.
    // The controller takes the event, so the returned pointer is not the caller's to delete.
    TLEvent_PropChange* choose(ISwitchNode* sw, std::int32_t index, std::uint32_t id = PropId::ActiveIndex)
    {
        auto* e = new TLEvent_PropChange();
        NodeRefHolder ref;
        ref.set(sw, &table);
        e->setTargetRef(ref);
        PropertyValueList v;
        v.add(prop(id), IVariant(index));
        e->addValues(v.begin(), v.end());
        group->controller().addEvent(e);
        return e;
    }
    // Puts the group under the timeline, adds a sync point at 200 that refers to it, and only then
    // lets the timeline join the active stage, so everything is in place by that time. The tests
    // that use choose() call it before this.
    void start()
    {
        tl->AddChild(group);
        auto* point = new TLEvent_SyncPt();
        NodeRefHolder ref;
        ref.set(group, &table);
        point->setTargetRef(ref);
        point->setTime(200);
        tl->syncController().addEvent(point);
        stage->AddChild(pending.release());
    }
    // ms is the scene clock, not the timeline's time. The first call sets the zero: after
    // at(1000), at(1300) stands at 300, past the sync point at 200.
    void at(std::uint32_t ms)
    {
        UpdateFrame frame;
        frame.sceneTime = ms;
        tl->Update(frame);
    }
    ISequence* chosen(std::size_t i) { return static_cast<ISequence*>(switches[i]->GetChild(1)); }

    SceneTest::TestSceneGraph graph;
    SyncStage* stage;
    // Built from stage, and members are initialised in declaration order, so it has to stay below
    // it.
    NodeRefTable table;
    NodeOwner pending;
    ITimeline2* tl;
    ISyncPtGroup* group;
    std::vector<ISwitchNode*> switches;
};

// Two chosen children give a count of 2. Finishing them one by one takes it to 1 and 0, and only
// the last one releases the timeline and drops the connections.
TEST(SyncPoint, HoldsTheTimelineUntilEveryChosenChildCompletes)
{
    SyncRig rig;
    rig.choose(rig.switches[0], 1);
    rig.choose(rig.switches[1], 1);
    rig.start();
    ASSERT_EQ(rig.group->connSpecs().size(), 2u);
    EXPECT_EQ(rig.group->connSpecs()[0].ioflags, 0x4u);
    EXPECT_EQ(std::string(rig.group->connSpecs()[0].fromName.c_str()), "../SwA.anim");
    EXPECT_EQ(std::string(rig.group->connSpecs()[0].toName.c_str()), "Sync");
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), 2);

    rig.at(1000);
    rig.at(1300); // the sync point fires
    EXPECT_TRUE(rig.tl->heldAtSyncPoint());
    EXPECT_EQ(rig.switches[0]->activeIndex(), 1);
    EXPECT_EQ(rig.switches[1]->activeIndex(), 1);
    // The specs exist as soon as the rig is started; the live connections are counted once the
    // point has fired, one for each spec.
    EXPECT_EQ(rig.group->connectionCount(), 2u);
    EXPECT_FALSE(intOf(rig.group, PropId::Finished));

    // The second switch's child finishes first, so the release cannot depend on the order of the
    // switches.
    rig.chosen(1)->finish();
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), 1);
    EXPECT_TRUE(rig.tl->heldAtSyncPoint());
    rig.chosen(0)->finish();
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), 0);
    EXPECT_TRUE(intOf(rig.group, PropId::Finished));
    EXPECT_FALSE(rig.tl->heldAtSyncPoint());
    EXPECT_EQ(rig.group->connectionCount(), 0u);
}

// The event writes Visible, which chooses no child, so there is no spec and the sync point fires
// without holding. The count still stands at 1 and Finished stays false until the trigger property
// is written once.
TEST(SyncPoint, AnotherPropertyMakesNoConnectionAndCountsOnlyWrites)
{
    SyncRig rig;
    rig.choose(rig.switches[0], 1, PropId::Visible);
    rig.start();
    EXPECT_TRUE(rig.group->connSpecs().empty());
    rig.at(1000);
    rig.at(1300);
    EXPECT_FALSE(rig.tl->heldAtSyncPoint());
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), 1);
    EXPECT_FALSE(intOf(rig.group, PropId::Finished));
    setInt(rig.group, PropId::SyncFinishedTrigger, IVariant(false)); // any value counts
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), 0);
    EXPECT_TRUE(intOf(rig.group, PropId::Finished));
}

// No frame is run, so the sync point has not fired. One chosen child counts 1, and two writes take
// it through 0 to -1: the count is not stopped at zero.
TEST(SyncPoint, EarlyTriggerBeforeSyncTouchesNoTimeline)
{
    SyncRig rig;
    rig.choose(rig.switches[0], 1);
    rig.start();
    setInt(rig.group, PropId::SyncFinishedTrigger, IVariant(true));
    setInt(rig.group, PropId::SyncFinishedTrigger, IVariant(true));
    EXPECT_EQ(intOf(rig.group, PropId::SyncCtRemaining), -1);
    EXPECT_FALSE(rig.tl->heldAtSyncPoint());
}

// The new time reaches the events already in the group's controller: both read 750 and keep a
// duration of -1.
TEST(SyncPoint, StartingTimeMovesEveryEvent)
{
    SyncRig rig;
    rig.choose(rig.switches[0], 1);
    rig.choose(rig.switches[1], 0);
    setInt(rig.group, PropId::StartingTime, IVariant(750));
    EXPECT_EQ(intOf(rig.group, PropId::StartingTime), 750);
    for (timelineEvent* e : rig.group->controller().events()) {
        EXPECT_EQ(e->time(), 750);
        EXPECT_EQ(e->durationField(), -1);
    }
    // Nothing is checked after this; the call gives the group and the timeline their parents,
    // which own them.
    rig.start();
}

// Builds the sync-point event straight from its target. A group passes on its starting time, here
// 480, and remembers the event; a switch leaves the time at -1.
TEST(SyncPoint, AnEventMadeForTheGroupTakesItsTimeAndIsRecorded)
{
    SyncRig rig;
    rig.group->setStartingTime(480);
    // Done by hand, because start() would add a sync point of its own.
    rig.tl->AddChild(rig.group);
    {
        // The inner block ends this event's life before the check that the group has let go of it.
        TLEvent_SyncPt point(rig.group, &rig.table);
        EXPECT_EQ(point.target(), rig.group);
        EXPECT_EQ(point.time(), 480);
        EXPECT_EQ(point.durationField(), -1);
        EXPECT_EQ(rig.group->syncEvent(), &point);
        // Read back, the event is recorded again.
        RecordDouble file(&rig.table);
        MemStorage out;
        point.Write(file, out, rig.group->controller().events());
        TLEvent_SyncPt back;
        MemStorage in(out.buffer(), false);
        back.Read(file, in, 20);
        EXPECT_EQ(back.target(), rig.group);
        // The event read last replaces the one recorded before, while both are alive. back is
        // destroyed first, and the group must end with none, not with the older event.
        EXPECT_EQ(rig.group->syncEvent(), &back);
    }
    // Gone with the event.
    EXPECT_EQ(rig.group->syncEvent(), nullptr);
    // Another kind of node is only the target.
    TLEvent_SyncPt other(rig.switches[0], &rig.table);
    EXPECT_EQ(other.target(), rig.switches[0]);
    EXPECT_EQ(other.time(), -1);
    rig.stage->AddChild(rig.pending.release());
}

TEST(SyncPoint, StoredFormKeepsTheStartingTimeAboveVersionThirteen)
{
    SyncRig rig;
    rig.choose(rig.switches[0], 1);
    rig.group->setStartingTime(640);
    rig.start();
    RecordDouble file(&rig.table);
    // Runs before both writes, so the head and the whole record are written against the same
    // strings.
    rig.group->registerStrings(file);
    MemStorage head;
    // Writing the base part alone gives its length. The full record begins with the same part, so
    // that length is the offset of the version byte patched below.
    rig.group->MGroup::Write(file, head);
    MemStorage out;
    rig.group->Write(file, out);
    const std::string bytes = out.buffer();
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[head.buffer().size()]), 20);

    MemStorage tail;
    // The starting time is the last item of the record, so the length of 640 in compact form is
    // what has to be cut off for version 13.
    tail.writeCompactInt(640);
    for (int version : {20, 14, 13}) {
        SCOPED_TRACE(version);
        // Versions 13 and below end after the controller.
        std::string record = version > 13 ? bytes : bytes.substr(0, bytes.size() - tail.buffer().size());
        record[head.buffer().size()] = static_cast<char>(version);
        ISyncPtGroup back;
        MemStorage in(record, false);
        (void)in.readCompactUInt(); // resid and name, which the file reads
        (void)in.readCompactUInt();
        back.Read(file, in);
        // Every byte must be used: skipping the starting time in version 14 would stop short, and
        // reading it in version 13 would run past the end.
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(back.startingTime(), version > 13 ? 640 : 0);
        ASSERT_EQ(back.controller().events().size(), 1u);
        // The event keeps its own stored time, 640, even in version 13, where the group's starting
        // time falls back to 0.
        EXPECT_EQ(back.controller().events()[0]->time(), 640);
    }

    // A count of events longer than the bytes left fails cleanly.
    std::string cut = bytes.substr(0, head.buffer().size() + 1);
    cut += std::string("\xff\xff\xff\x7f", 4);
    ISyncPtGroup broken;
    MemStorage in(cut, false);
    (void)in.readCompactUInt();
    (void)in.readCompactUInt();
    EXPECT_THROW(broken.Read(file, in), IException);
}

} // namespace
