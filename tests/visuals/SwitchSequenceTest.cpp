// Switches, sequences and pauses: the active child through triggers, inserts and
// removals; sequences stepped on a fixed clock (holds in ms, the child's end, its
// tasks; exact timing, jumps, loops, pauses); the hold list blob; stored forms.
#include "VisualsDoubles.h"
#include "foundation/MemStorage.h"
#include "foundation/ScopedInstall.h"
#include "scenegraph/NodeOwner.h"
#include "scenegraph/SceneEvents.h"
#include "support/TestAudioTrack.h"
#include "support/TestSequence.h"
#include "support/Thrown.h"
#include "visuals/ISequence.h"
#include "visuals/ISimpleShape2d.h"
#include "visuals/IVisualLine2d.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

// An active parent that keeps the task messages of its children.
class Holder : public MGroup {
public:
    // The holder is marked active and given the child before the child is activated, so that
    // messages sent during activation find a parent. They arrive while this constructor runs; the
    // two lists are already made by then.
    explicit Holder(ISceneGNode* child) : MGroup("holder")
    {
        m_flags |= NodeFlag::Active;
        AddChild(child);
        child->onActiveTraversal(true);
    }
    // A property change is kept by the name of its first value only; one without values goes to
    // the codes like any other message. Nothing is passed on to the base class.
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

// A leaf that registers a task with its parent when activated; finish() ends it.
class TaskNode : public ISceneGNode {
public:
    explicit TaskNode(const char* name) : ISceneGNode(name) { setBaseflag(BaseFlag::SendOnFinished, true); }
    // Registers on the change from inactive to active, so a second activation in a row adds no
    // second task. The old state has to be read before the base call, which changes it.
    bool onActiveTraversal(bool active) override
    {
        const bool wasActive = isActive();
        ISceneGNode::onActiveTraversal(active);
        if (active && !wasActive) {
            NodeMessage message;
            message.origin = message.forwarder = this;
            message.code = NodeMessageCode::kRegisterTaskFinished;
            sendChildNotification(message);
        }
        return false;
    }
    // Ends the task registered above; a parent that counts tasks has then one less to wait for.
    void finish() { SignalTaskFinished(1); }
};

// The children are pauses named as given, with the first one active. The caller has to take the
// switch into an owner or a parent.
ISwitchNode* switchOf(std::initializer_list<const char*> names)
{
    auto* sw = new ISwitchNode("switch");
    for (const char* n : names)
        sw->AddChild(new IPause(n));
    sw->SetActiveChildIndex(0, false);
    return sw;
}

// Answers "-" when no child is active, so a failed comparison prints text instead of reading
// through null.
std::string activeName(const ISwitchNode& sw)
{
    return sw.activeChild() ? std::string(sw.activeChild()->name().text()) : std::string("-");
}

TEST(Switch, TriggerResults)
{
    struct Case {
        std::int32_t result, from, children;
        std::string after;
    };
    // Next and Previous wrap: from 2 of three children Next gives "a", and from 0 Previous gives
    // "c". A result outside the known ones, 9, leaves the child as it is, and a single child stays
    // active whatever the direction.
    const Case cases[] = {
        {SwitchResult::Next, 0, 3, "b"},     {SwitchResult::Next, 2, 3, "a"},     {SwitchResult::Previous, 0, 3, "c"},
        {SwitchResult::Previous, 2, 3, "b"}, {SwitchResult::Initial, 2, 3, "a"},  {SwitchResult::Nothing, 1, 3, "b"},
        {9, 1, 3, "b"},                      {SwitchResult::Next, 0, 1, "a"},     {SwitchResult::Previous, 0, 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " from " << c.from << " of " << c.children);
        NodeOwner owner(c.children == 1 ? switchOf({"a"}) : switchOf({"a", "b", "c"}));
        auto* sw = static_cast<ISwitchNode*>(owner.get());
        sw->SetActiveChildIndex(c.from, false);
        sw->setTriggerResult(c.result);
        sw->trigger();
        EXPECT_EQ(activeName(*sw), c.after);
    }
}

// With two children a draw of the active one has to be repeated, so each of the six triggers must
// end on the other child.
TEST(Switch, RandomDrawsAnotherChildAtMostTwentyOneTimes)
{
    std::srand(7);
    NodeOwner owner(switchOf({"a", "b"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    sw->setTriggerResult(SwitchResult::Random);
    for (int i = 0; i < 6; ++i) {
        const std::int32_t before = sw->activeIndex();
        sw->trigger();
        EXPECT_NE(sw->activeIndex(), before);
    }
    std::int32_t draws = 0;
    // This source answers the active child every time, so no draw can succeed. The switch must
    // give up after 21 draws and keep its child. The lambda refers to `draws` and `sw`, which are
    // declared earlier and so outlast the installation.
    ScopedInstall<ISwitchNode::RandomSource> always(&ISwitchNode::setRandomSource,
                                                    ISwitchNode::RandomSource([&] {
                                                        ++draws;
                                                        return sw->activeIndex();
                                                    }));
    const std::int32_t before = sw->activeIndex();
    sw->trigger();
    EXPECT_EQ(draws, 21);
    EXPECT_EQ(sw->activeIndex(), before);
}

TEST(Switch, InsertsAndRemovalsKeepTheActiveChild)
{
    NodeOwner owner(switchOf({"a", "b", "c"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    // Under an active holder the checks below can tell the active child's own active state, not
    // just the index.
    Holder holder(owner.release());
    sw->SetActiveChildIndex(1, false);
    // The insert goes in front of "b", so its index moves from 1 to 2 while the child itself stays
    // active.
    sw->AddChild(new IPause("x"), 0);
    EXPECT_EQ(activeName(*sw), "b");
    EXPECT_EQ(sw->activeIndex(), 2);
    EXPECT_TRUE(sw->activeChild()->isActive());

    // The child is put into an owner before it is taken out of the switch, as are "b" and "c"
    // below; "b" is still asked for its state after its removal.
    NodeOwner removed(sw->GetChild(0));
    sw->RemoveChildAt(0, false);
    EXPECT_EQ(activeName(*sw), "b");

    // The active child goes: the one taking its index becomes active.
    NodeOwner b(sw->GetChild(1));
    // Of a, b, c the middle one goes, and "c" moves to index 1 and is activated. "b" must have
    // been deactivated on its way out.
    sw->RemoveChildAt(1, false);
    EXPECT_EQ(activeName(*sw), "c");
    EXPECT_TRUE(sw->activeChild()->isActive());
    EXPECT_FALSE(b->isActive());

    // The last one goes: the new last one.
    NodeOwner c(sw->GetChild(1));
    // Index 1 no longer exists once "c" is gone, so the choice falls back to "a" at 0.
    sw->RemoveChildAt(1, false);
    EXPECT_EQ(activeName(*sw), "a");
    EXPECT_TRUE(sw->activeChild()->isActive());
}

TEST(Switch, BadIndexesAndNamesChangeNothing)
{
    NodeOwner owner(switchOf({"a", "b"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    // -1 stands for no child, so -2 is the first bad index below; with two children 2 is the first
    // bad one above.
    EXPECT_FALSE(sw->SetActiveChildIndex(-2, false));
    EXPECT_FALSE(sw->SetActiveChildIndex(2, false));
    IPause stranger("stranger");
    EXPECT_FALSE(sw->SetActiveChild(&stranger, false));
    for (const IVariant& v : {IVariant(-2), IVariant(5), IVariant(TWString("nobody"))}) {
        PropertyValueList values;
        values.add(prop(PropId::ActiveIndex), v);
        // applyValues answers true even though the index or name fits no child: the value is taken
        // as handled and the active child stays.
        EXPECT_TRUE(sw->applyValues(values));
        EXPECT_EQ(activeName(*sw), "a");
    }
    PropertyValueList byName;
    byName.add(prop(PropId::ActiveIndex), IVariant(TWString("b")));
    ASSERT_TRUE(sw->applyValues(byName));
    EXPECT_EQ(activeName(*sw), "b");
    PropertyValueList name;
    // The index is set by number or by name, but read this way it comes back as the name of the
    // active child.
    ASSERT_EQ(sw->GetProperty(prop(PropId::ActiveIndex), name, 1), 1);
    EXPECT_EQ(name[0].value.toString(), "b");
}

TEST(Switch, TriggerInFiresAndReads99)
{
    NodeOwner owner(switchOf({"a", "b"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    PropertyValueList fire;
    // The value is false on purpose: setting the property is what fires the trigger, whatever it
    // holds.
    fire.add(prop(PropId::TriggerIn), IVariant(false));
    ASSERT_TRUE(sw->applyValues(fire));
    EXPECT_EQ(activeName(*sw), "b");
    PropertyValueList read;
    ASSERT_EQ(sw->GetProperty(prop(PropId::TriggerIn), read), 1);
    EXPECT_EQ(read[0].value.toInt(), 99);
}

TEST(Switch, ALeftPressTriggersAndOtherButtonsOnlyWhenAsked)
{
    NodeOwner owner(switchOf({"a", "b", "c"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    // The release of the left button and the event of another button must both pass without
    // effect; the press then moves from "a" to "b".
    sw->setTriggerOn(SwitchTrigger::LeftPress);
    IEvent leftDown(EventKind::ButtonDown, 1, 0, false, 5, 5);
    IEvent leftUp(EventKind::ButtonUp, 1, 0, false, 5, 5);
    IEvent other(7, 2, 0, false, 5, 5);
    sw->HandleEvent(&leftUp);
    sw->HandleEvent(&other);
    EXPECT_EQ(activeName(*sw), "a");
    sw->HandleEvent(&leftDown);
    EXPECT_EQ(activeName(*sw), "b");
    // Now the roles are turned round: the left press is ignored and the other button alone moves
    // on, from "b" to "c". With input disabled the same event does nothing.
    sw->setTriggerOn(SwitchTrigger::OtherButtons);
    sw->HandleEvent(&leftDown);
    sw->HandleEvent(&other);
    EXPECT_EQ(activeName(*sw), "c");
    sw->SetInputEnabled(false);
    sw->HandleEvent(&other);
    EXPECT_EQ(activeName(*sw), "c");
}

TEST(Switch, DeactivationTriggerReturnsToTheInitialChild)
{
    NodeOwner owner(switchOf({"a", "b", "c"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    sw->setTriggerOn(SwitchTrigger::Deactivation);
    sw->setTriggerResult(SwitchResult::Initial);
    Holder holder(owner.release());
    sw->SetActiveChildIndex(2, false);
    // The trigger runs while the switch is being deactivated. It moves the index from 2 to 0, but
    // must not activate "a", as the whole branch is going inactive. Only the next activation does
    // that.
    sw->onActiveTraversal(false);
    EXPECT_EQ(activeName(*sw), "a");
    for (ISceneGNode* child : sw->children())
        EXPECT_FALSE(child->isActive());
    sw->onActiveTraversal(true);
    EXPECT_TRUE(sw->activeChild()->isActive());
    EXPECT_FALSE(sw->GetChild(2)->isActive());
}

TEST(Switch, ActivationCountsTheTasksOfTheActiveChild)
{
    auto* sw = new ISwitchNode("switch");
    auto* task = new TaskNode("task");
    sw->AddChild(task);
    sw->AddChild(new IPause("idle"));
    // The switch reports its own end only with this flag, and the flag has to be set before the
    // holder activates it.
    sw->setBaseflag(BaseFlag::SendOnFinished, true);
    Holder holder(sw);
    // The holder sees a single registration, that of the switch. The task registers with the
    // switch, which counts it and reports its own end once that count has run out.
    EXPECT_EQ(holder.codes, (std::vector<std::int32_t>{NodeMessageCode::kRegisterTaskFinished}));
    EXPECT_EQ(sw->getSyncCount(), 1);
    task->finish();
    EXPECT_EQ(holder.codes.back(), NodeMessageCode::kTaskFinished);
}

TEST(Switch, StoredFormSkipsAnOldExtraWordAndInitialisesAll)
{
    NodeOwner owner(switchOf({"a", "b"}));
    auto* sw = static_cast<ISwitchNode*>(owner.get());
    sw->setInitialActiveIndex(1);
    sw->setTriggerOn(3);
    sw->setTriggerResult(4);
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    // Without children in the record: a switch of none.
    ISwitchNode empty("empty");
    // The three values differ from one another, so fields read in the wrong order would show.
    empty.setInitialActiveIndex(1);
    empty.setTriggerOn(3);
    empty.setTriggerResult(4);
    empty.Write(writing, out);
    // Files of that age have no count of dynamic variables after the flag words.
    std::string bytes = out.buffer();
    ASSERT_EQ(bytes.at(6), '\0');
    // The record is written in today's form and then cut to the old one: the zero checked above is
    // the count that the old form lacks. 05 is the extra word to be skipped and 2A a byte that
    // belongs to whatever follows.
    bytes.erase(6, 1);
    bytes.push_back('\x05');
    bytes.push_back('\x2A');
    MemStorage in(bytes, false);
    // Read expects the first two words of the record to have been taken already, so they are read
    // here.
    in.readCompactUInt();
    in.readCompactUInt();
    ISwitchNode read("read");
    PlainRecordFile old(0x90014);
    read.Read(old, in);
    EXPECT_EQ(read.initialActiveIndex(), 1);
    // The index is taken from the record even though the switch has no children yet.
    EXPECT_EQ(read.activeIndex(), 1);
    EXPECT_EQ(read.triggerOn(), 3);
    EXPECT_EQ(read.triggerResult(), 4);
    // One byte, the 2A, must be left. Had the extra word not been skipped, two would be.
    EXPECT_EQ(in.position() + 1, in.size());

    auto* group = new MGroup("group");
    group->AddChild(owner.release());
    NodeOwner tree(group);
    // Starts at the group and reaches the switch below it, whose initial index was set to 1 while
    // "a" was still active.
    ISwitchNode::initAllSwitches(group);
    EXPECT_EQ(activeName(*sw), "b");
}

// --- Sequences on a fixed clock.

struct Stepper {
    // Making the holder activates the sequence, so loops and flags that matter at the start must
    // be set before a Stepper is made.
    explicit Stepper(ISequence* s) : sequence(s), holder(s) { }
    // Frames at the clock values; the active index after each.
    std::vector<std::int32_t> run(std::initializer_list<std::uint32_t> clocks)
    {
        std::vector<std::int32_t> out;
        // The values are points on the scene clock, not steps, so a later call of run has to go on
        // from where the last one stopped.
        for (std::uint32_t ms : clocks) {
            UpdateFrame frame;
            frame.sceneTime = ms;
            sequence->Update(frame);
            // -9 marks a finished sequence; it cannot be mistaken for an index, which goes no
            // lower than -1.
            out.push_back(sequence->isFinished() ? -9 : sequence->activeIndex());
        }
        return out;
    }
    ISequence* sequence;
    Holder holder;
};

// Each child is a timed node of 250 ms added at the end, so hold i belongs to child i. `last`
// takes the place of the final child; with no holds it would not be used.
ISequence* sequenceOf(std::vector<std::int32_t> holds, ISceneGNode* last = nullptr)
{
    auto* s = new ISequence("seq");
    for (std::size_t i = 0; i < holds.size(); ++i) {
        ISceneGNode* child = (last && i + 1 == holds.size()) ? last : new SceneTest::TimedNode("timed", 250);
        s->addChildWithHold(child, -1, holds[i]);
    }
    return s;
}

TEST(Sequence, HoldsInMsTheChildsEndAndItsTasks)
{
    auto* task = new TaskNode("task");
    ISequence* s = sequenceOf({100, Hold::ChildEnd, Hold::ChildTasks}, task);
    // -1 says the total is unknown, as two of the three holds depend on the child.
    EXPECT_EQ(s->totalTime(), -1);
    Stepper stepper(s);
    // The first frame, at 10, starts the clock. The 100 ms hold ends at 110, and the timed child
    // then runs its 250 ms to 360. The third step waits for its task, however late the frames.
    EXPECT_EQ(stepper.run({10, 60, 109, 110, 300, 359, 360, 500, 2000}),
              (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(s->getSyncCount(), 1);
    task->finish();
    // The end is noticed at the next update after the task has finished.
    EXPECT_EQ(stepper.run({2010}), (std::vector<std::int32_t>{-9}));
    EXPECT_EQ(stepper.holder.codes.back(), NodeMessageCode::kTaskFinished);

    // Without a registered task a -2 step ends at once.
    ISequence* quick = sequenceOf({100, Hold::ChildTasks});
    Stepper second(quick);
    EXPECT_EQ(second.run({10, 110}), (std::vector<std::int32_t>{0, -9}));
}

TEST(Sequence, ExactTimingStartsEachStepWhenTheLastHoldEnded)
{
    const std::vector<std::int32_t> holds{100, 100, 100, 100};
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact);
        ISequence* s = sequenceOf(holds);
        s->setSequenceFlags(exact ? SequenceFlag::ExactTiming : 0);
        Stepper stepper(s);
        const auto got = stepper.run({10, 70, 130, 190, 250, 310, 370, 430});
        // Exactly timed steps start at 10, 110, 210 and 310 and end at 410, so 430 finds the
        // sequence finished. Otherwise a step starts at the frame that noticed the last end: 130,
        // 250 and 370, and the delay adds up.
        EXPECT_EQ(got, exact ? (std::vector<std::int32_t>{0, 0, 1, 1, 2, 3, 3, -9})
                             : (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    }
}

TEST(Sequence, AFrameJumpingHoldsStepsAtMostOncePerChild)
{
    ISequence* s = sequenceOf({10, 10, 500});
    s->setSequenceFlags(SequenceFlag::ExactTiming);
    Stepper stepper(s);
    EXPECT_EQ(stepper.run({10, 100}), (std::vector<std::int32_t>{0, 2}));
    // Two holds of 10 have gone by. The step start is counted from the start of the sequence, not
    // on the scene clock, where it would be 30.
    EXPECT_EQ(s->stepStart(), 20);

    // Endless: one round of steps at most, back at the first child.
    ISequence* endless = sequenceOf({10, 10, 10});
    endless->setSequenceFlags(SequenceFlag::ExactTiming);
    endless->setNumberOfLoops(-1);
    Stepper again(endless);
    // 990 ms would be 99 steps of 10. Three are taken, one for each child, which keeps an endless
    // sequence with short holds from looping on in one frame; the step start is then at 30, far
    // behind.
    EXPECT_EQ(again.run({10, 1000}), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(endless->stepStart(), 30);
    EXPECT_FALSE(endless->isFinished());
}

TEST(Sequence, LoopsPlayTheChildrenAgainThenFinish)
{
    ISequence* s = sequenceOf({50, 50});
    s->setNumberOfLoops(2);
    // Two loops of 50 + 50. Started at 1, the sequence ends at 201.
    EXPECT_EQ(s->totalTime(), 200);
    Stepper stepper(s);
    EXPECT_EQ(stepper.run({1, 51, 101, 151, 201}), (std::vector<std::int32_t>{0, 1, 0, 1, -9}));
    const std::vector<std::string> wanted{"Finished", "Completed"};
    // Only the last two announcements are compared, and their order counts: Finished comes before
    // Completed.
    std::vector<std::string> last(stepper.holder.announced.end() - 2, stepper.holder.announced.end());
    EXPECT_EQ(last, wanted);
    EXPECT_EQ(stepper.holder.codes.back(), NodeMessageCode::kTaskFinished);

    ISequence* none = sequenceOf({50, 50});
    none->setNumberOfLoops(0);
    Stepper zero(none);
    // With no loops to play, activation leaves no child active, and the first update finishes the
    // sequence.
    EXPECT_EQ(none->activeIndex(), -1);
    EXPECT_EQ(zero.run({1}), (std::vector<std::int32_t>{-9}));

    // Without children the end is reported during activation: no update is run here.
    auto* empty = new ISequence("empty");
    Holder holder(empty);
    EXPECT_TRUE(empty->isFinished() || holder.codes.back() == NodeMessageCode::kTaskFinished);
    EXPECT_EQ(holder.codes.back(), NodeMessageCode::kTaskFinished);
}

TEST(Sequence, APauseStopsTheStepsAndReachesTheActiveAudioTrack)
{
    // Declared before the stepper, as the track writes into it through a pointer for as long as it
    // lives.
    std::vector<std::string> journal;
    auto* track = new SceneTest::TestAudioTrack("track", &journal);
    ISequence* s = sequenceOf({100, 100}, nullptr);
    // The track is put in front of the two timed children, so it is child 0 and needs a hold of
    // its own.
    s->AddChild(track, 0);
    s->setHoldCount(0, 100);
    Stepper stepper(s);
    EXPECT_EQ(stepper.run({10, 50}), (std::vector<std::int32_t>{0, 0}));
    journal.clear();
    // A request through the mix-in takes effect at the next advance, which sends
    // the pause into the active child.
    s->requestPause();
    EXPECT_EQ(stepper.run({60, 500, 900}), (std::vector<std::int32_t>{0, 0, 0}));
    // Three frames, yet one update: the track is paused first, gets the update of the frame at 60,
    // and none at 500 and 900.
    EXPECT_EQ(journal, (std::vector<std::string>{"track pause", "track update"}));
    EXPECT_EQ(s->state(), MTimebasedNode::Paused);
    s->requestResume();
    // 50 ms ran before the pause took effect at 60; 50 more end the step.
    EXPECT_EQ(stepper.run({1000, 1049, 1050}), (std::vector<std::int32_t>{0, 0, 1}));
    EXPECT_EQ(journal.at(2), "track resume");

    // From outside, the visitor asks the sequence and pauses the active track at once.
    s->SetActiveChildIndex(0, false);
    journal.clear();
    PauseResumeVisitor pause(true, 0);
    s->accept(pause);
    // The state says requested and not yet paused, since the sequence itself waits for its next
    // update while the track is paused straight away.
    EXPECT_EQ(s->state(), MTimebasedNode::PauseRequested);
    EXPECT_EQ(journal, (std::vector<std::string>{"track pause"}));
}

TEST(Sequence, EndTimeAndDuration)
{
    ISequence* s = sequenceOf({100, 200});
    Stepper stepper(s);
    // Before the start the end is the sum of the holds, 100 + 200. During the first step it is -1,
    // since without exact timing the second step starts only at whichever frame ends the first.
    // Once that step runs, its start at 100 plus 200 gives 300 again.
    EXPECT_EQ(s->GetEndTime(), 300.0);
    stepper.run({1});
    EXPECT_EQ(s->GetEndTime(), -1.0);
    stepper.run({101});
    EXPECT_EQ(s->GetEndTime(), 300.0);
    s->setSequenceFlags(SequenceFlag::ExactTiming);
    EXPECT_EQ(s->GetEndTime(), 300.0);
    s->setSequenceFlags(SequenceFlag::NoEndTime);
    EXPECT_EQ(s->GetEndTime(), 0.0);
    EXPECT_EQ(s->GetDuration(), 0.0);

    ISequence* open = sequenceOf({100, Hold::ChildEnd});
    Stepper other(open);
    EXPECT_EQ(open->GetEndTime(), -1.0);
    other.run({1, 101});
    // The second step started at 100 and its child runs 250 ms, which makes 350.
    EXPECT_EQ(open->GetEndTime(), 350.0);
    // The duration asks the child for its duration, which a timed node leaves at 0.
    EXPECT_EQ(open->GetDuration(), 100.0);
}

TEST(Sequence, HoldCountsBlob)
{
    const Blob blob = ISequence::holdCountsBlob({100, -1});
    // The count 2 and the hold 100 take one byte each; -1 takes the marker 255 and four bytes.
    EXPECT_EQ(blob, (Blob{2, 100, 255, 0xFF, 0xFF, 0xFF, 0xFF}));
    std::vector<std::int32_t> holds;
    ASSERT_TRUE(ISequence::parseHoldCountsBlob(blob, holds));
    EXPECT_EQ(holds, (std::vector<std::int32_t>{100, -1}));

    ISequence* s = sequenceOf({1, 2, 3});
    NodeOwner owner(s);
    struct Case {
        Blob blob;
        std::vector<std::int32_t> after;
    };
    // More holds than the three children are cut to three, while fewer are kept as they are, not
    // filled up. In the last case the count promises 3 and just one value follows.
    const Case cases[] = {
        {ISequence::holdCountsBlob({7, 8, 9, 10}), {7, 8, 9}},
        {ISequence::holdCountsBlob({5}), {5}},
        {Blob{0x7F}, {}}, // a negative count reads as none
        {Blob{3, 1}, {1}}, // a blob that ends early replaces what it holds
    };
    for (const Case& c : cases) {
        // Sets the list back for each case, so that an empty or short result is known to come from
        // the blob.
        s->setHoldCounts(3, std::vector<std::int32_t>{1, 2, 3}.data());
        PropertyValueList values;
        values.add(prop(PropId::HoldCounts), IVariant(c.blob));
        ASSERT_TRUE(s->applyValues(values));
        EXPECT_EQ(s->holdCounts(), c.after);
    }
}

TEST(Sequence, StoredFormAndAHostileHoldCount)
{
    ISequence a("a");
    a.setSequenceFlags(SequenceFlag::ExactTiming);
    a.setHoldCounts(2, std::vector<std::int32_t>{40, Hold::ChildTasks}.data());
    a.setNumberOfLoops(3);
    // 114 is 3 x (40 - 2): the value -2 that stands for the child's tasks goes into this sum as a
    // plain number.
    EXPECT_EQ(a.totalTime(), 114);
    ISequence b("b");
    copyRecord(a, b, RecordFormat::Current);
    EXPECT_EQ(b.holdCounts(), (std::vector<std::int32_t>{40, -2}));
    EXPECT_EQ(b.numberOfLoops(), 3);
    EXPECT_EQ(b.sequenceFlags(), SequenceFlag::ExactTiming);
    EXPECT_EQ(b.totalTime(), 114);

    // A hold count far beyond the bytes left is refused before any list is made:
    // the record's own four fields (total, loops, flags, count) replaced.
    ISequence empty("empty");
    PlainRecordFile writing(RecordFormat::Current);
    MemStorage out;
    empty.Write(writing, out);
    MemStorage hostile;
    hostile.writeCompactUInt(0);
    hostile.writeCompactInt(1);
    hostile.writeCompactUInt(0);
    hostile.writeCompactUInt(0x7FFFFFFF);
    std::string broken = out.buffer();
    // Cutting four bytes works because each of the four fields takes one byte in an empty
    // sequence. A default that needed more would put the cut in the middle of a field.
    broken.resize(broken.size() - 4);
    broken += hostile.buffer();
    MemStorage in(broken, false);
    in.readCompactUInt();
    in.readCompactUInt();
    ISequence c("c");
    // The count asks for 2147483647 holds with no byte behind it. Making the list first would ask
    // for about 8 GB at four bytes a hold.
    EXPECT_THROW(c.Read(writing, in), IException);
}

// Each class calls the visitor operation its class description names.
class SlotVisitor : public IVisitor {
public:
    // A class that does not call an operation of its own ends up here, which the test below treats
    // as a failure.
    void visit(ISceneGNode*) override { slot = VisitSlot::Generic; }
// Makes one override for each row of TW_VISITOR_SLOTS that records the row's number, so a new row
// is covered without a change here.
#define TW_RECORD_SLOT(number, operation, type)                                                                      \
    void operation(type*) override { slot = number; }
    TW_VISITOR_SLOTS(TW_RECORD_SLOT)
#undef TW_RECORD_SLOT
    int slot = 0;
};

TEST(Visits, EachClassCallsItsOwnOperation)
{
    IVisualLine2d line("line");
    ISimpleShape2d shape("shape");
    ISwitchNode sw("switch");
    ISequence sequence("sequence");
    IPause pause("pause");
    for (ISceneGNode* node : std::vector<ISceneGNode*>{&line, &shape, &sw, &sequence, &pause}) {
        SCOPED_TRACE(node->name().c_str());
        SlotVisitor visitor;
        node->accept(visitor);
        // The slot called is compared with the one found from the class description. The check
        // after it is needed because two generic answers would agree as well.
        EXPECT_EQ(visitor.slot, visitSlotOf(node->GetClassDescription()));
        EXPECT_NE(visitor.slot, VisitSlot::Generic);
    }
}

} // namespace
