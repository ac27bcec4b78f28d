// Actor transitions: poses on a switch in time (dead time, late frames, the
// strict comparison), switch and pin targets, the lists, properties, the
// stored form of both modes and of old versions, and the pause visitor.
#include "RecordDoubles.h"
#include "VisualsDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IPinPackage.h"
#include "support/TestSceneGraph.h"
#include "visuals/IActorTransitions.h"
#include "visuals/ISwitchNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace VisualsTest;

NameAtom name(const char* s)
{
    return NameAtomTable::intern(s);
}

// A parent that is active from construction and keeps the task codes its children send up. The
// override does not call MGroup, so messages with other codes end here.
class ActorStage : public MGroup {
public:
    ActorStage() : MGroup("stage") { m_flags |= NodeFlag::Active; }
    void HandleChildMessage(NodeMessage& message) override
    {
        if (message.code == NodeMessageCode::kRegisterTaskFinished ||
            message.code == NodeMessageCode::kUnregisterTaskFinished)
            codes.push_back(message.code);
    }
    std::vector<std::int32_t> codes;
};

// A switch with children A, B and C under an active stage, plus transitions that have no parent
// until start(). Tests fill the lists, call start() and then feed frames through run().
struct ActorRig {
    ActorRig()
    {
        graph.InitNew(false);
        graph.contentsGroup()->AddChild(stage);
        sw = new ISwitchNode("Sw");
        for (const char* child : {"A", "B", "C"})
            sw->AddChild(new MGroup(child));
        stage->AddChild(sw);
        poses = new IActorTransitions("Poses");
    }
    // Holds 500, 1000, 1000: the dead time, then B and C.
    void standard()
    {
        // The first entry, with a null name, is read back as the dead time. B and C are children 1
        // and 2 of the switch, so entry and child indices agree here, and the holds add up to
        // 2500.
        poses->addTransition(500, NameAtom());
        poses->addTransition(1000, name("B"));
        poses->addTransition(1000, name("C"));
        poses->setSwitchTarget(sw, false);
    }
    void start() { stage->AddChild(poses); }
    // Frames at the scene clock; answers "ms:index" at every change and "ms:done" when finished.
    std::string run(const std::vector<std::uint32_t>& frames)
    {
        std::string out;
        // Starting from the current child keeps the initial pose out of the text. The index is
        // compared after Update(), so a pose passed over within one frame leaves no entry.
        std::int32_t last = sw->activeIndex();
        bool done = false;
        for (std::uint32_t ms : frames) {
            UpdateFrame frame;
            frame.sceneTime = ms;
            poses->Update(frame);
            if (sw->activeIndex() != last) {
                last = sw->activeIndex();
                out += std::to_string(ms) + ":" + std::to_string(last) + " ";
            }
            if (poses->isFinished() && !done) {
                done = true;
                out += std::to_string(ms) + ":done ";
            }
        }
        return out;
    }

    SceneTest::TestSceneGraph graph;
    ActorStage* stage = new ActorStage();
    ISwitchNode* sw;
    IActorTransitions* poses;
};

std::vector<std::uint32_t> every100(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t t = from; t <= to; t += 100)
        out.push_back(t);
    return out;
}

TEST(ActorTransitions, PosesFollowTheHoldsAfterTheDeadTime)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> frames;
        const char* expected;
    };
    // The holds count from the first frame, at 100. With regular frames the dead time ends at 600,
    // B at 1600 and C at 2600, so a frame exactly on the end of the hold in progress takes the
    // step. In the late row, 1700 is 1600 ms in, past 500 + 1000, so C shows without B. In the
    // last row, the frame at 2600 uses up the dead time and B together; C then has exactly 1000 of
    // its 1000 behind it and ends one frame later.
    const Case cases[] = {
        {"every 100 ms", every100(100, 3000), "600:1 1600:2 2600:done "},
        // A frame late by more than one hold takes two steps at once.
        {"late frame", {100, 1700, 1800, 2700}, "1700:2 2700:done "},
        // A hold that has run out exactly at that frame waits for the next one.
        {"exact end", {100, 2600, 2700}, "2600:2 2700:done "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActorRig rig;
        rig.standard();
        rig.start();
        EXPECT_EQ(rig.poses->getDeadTime(), 500u);
        EXPECT_EQ(rig.poses->totalTime(), 2500);
        EXPECT_EQ(rig.run(c.frames), c.expected);
    }
}

TEST(ActorTransitions, TasksOnlyWithNamesAndNoActionSelectsNothing)
{
    ActorRig rig;
    rig.poses->setSwitchTarget(rig.sw, false);
    rig.start();
    EXPECT_FALSE(rig.poses->isTraced());
    EXPECT_TRUE(rig.stage->codes.empty());

    ActorRig named;
    named.poses->addTransition(100, name("<no_action>"));
    named.poses->addTransition(100, name("C"));
    named.poses->setSwitchTarget(named.sw, false);
    named.start();
    EXPECT_TRUE(named.poses->isTraced());
    ASSERT_EQ(named.stage->codes.size(), 1u);
    EXPECT_EQ(named.stage->codes[0], NodeMessageCode::kRegisterTaskFinished);
    // The "<no_action>" entry leaves child A selected and makes moveTo() answer false. Entry 1 is
    // C, which is child 2 of the switch. Index 5 lies past the two entries: the call answers
    // false, yet currentIndex() keeps the 5.
    EXPECT_FALSE(named.poses->moveTo(0));
    EXPECT_EQ(named.sw->activeIndex(), 0);
    EXPECT_TRUE(named.poses->moveTo(1));
    EXPECT_EQ(named.sw->activeIndex(), 2);
    EXPECT_FALSE(named.poses->moveTo(5));
    EXPECT_EQ(named.poses->currentIndex(), 5);
}

TEST(ActorTransitions, ListsAndDeadTime)
{
    IActorTransitions t("T");
    t.addTransition(100, name("B"));
    t.addTransition(200, name("C"));
    EXPECT_FALSE(t.setHolds({1, 2, 3}));
    EXPECT_EQ(t.holds(), (std::vector<std::uint32_t>{100, 200}));
    EXPECT_TRUE(t.setHolds({300, 400}));
    EXPECT_EQ(t.totalTime(), 700);
    // With no dead time present, the value goes in as a new first entry. The next call changes
    // that entry, and 0 takes it out again, which brings the list back to two names.
    t.setDeadTime(50);
    EXPECT_EQ(t.holds(), (std::vector<std::uint32_t>{50, 300, 400}));
    t.setDeadTime(70);
    EXPECT_EQ(t.getDeadTime(), 70u);
    t.setDeadTime(0);
    EXPECT_EQ(t.names().size(), 2u);
    // The list becomes B, X, C, and -1 then appends Y at index 3. Taking out X moves Y down to
    // index 2, where removeTransitionAt() finds it. The holds of B and C remain: 300 + 400 = 700.
    EXPECT_EQ(t.insertTransition(1, 10, name("X")), 1);
    EXPECT_EQ(t.insertTransition(-1, 20, name("Y")), 3);
    EXPECT_EQ(t.removeTransition(name("X")), 1);
    EXPECT_EQ(t.removeTransition(name("nothing")), 0);
    EXPECT_EQ(std::string(t.removeTransitionAt(2).c_str()), "Y");
    EXPECT_TRUE(t.removeTransitionAt(9).isNull());
    t.setHold(9, 5); // refused past the end
    EXPECT_EQ(t.totalTime(), 700);
    EXPECT_TRUE(t.Validate());
}

TEST(ActorTransitions, PinTargetsFindTheSwitch)
{
    ActorRig rig;
    rig.standard();
    // A pin on a holder that refers to the switch; flags decide the rest.
    auto* holder = new MGroup("Holder");
    rig.stage->AddChild(holder);
    // The reference is relative to the holder: up to the stage, then down to Sw. The second pin is
    // given no reference, so it leads to the holder itself.
    IPin toSwitch(name("Anims"), prop(PropId::ActiveIndex), PinFlag::In | PinFlag::FanOut);
    toSwitch.setNdref(name("../Sw"));
    ASSERT_TRUE(holder->GetPinPackage()->addPin(toSwitch));
    IPin toHolder(name("Plain"), prop(PropId::Visible), PinFlag::In);
    ASSERT_TRUE(holder->GetPinPackage()->addPin(toHolder));

    rig.start();
    rig.poses->setPinTarget(holder, name("Missing"), false); // nothing happens
    EXPECT_EQ(rig.poses->modeFlags(), IActorTransitions::kSwitchMode);
    rig.poses->setPinTarget(holder, name("Anims"), false);
    // The fan-out bit follows the flags of the pin that was found, and the node is kept as a
    // relative path.
    EXPECT_EQ(rig.poses->modeFlags(), IActorTransitions::kPinMode | IActorTransitions::kFanOutPin);
    EXPECT_EQ(std::string(rig.poses->pinNode().c_str()), "../Holder");
    EXPECT_EQ(rig.poses->getSwitch(), rig.sw);
    EXPECT_FALSE(rig.poses->reResolves());
    rig.poses->onActiveTraversal(false); // a run from the start
    rig.poses->onActiveTraversal(true);
    EXPECT_EQ(rig.run(every100(100, 1700)), "600:1 1600:2 ");

    // A pin that leads to something other than a switch leaves the transitions without effect.
    ActorRig other;
    other.standard();
    auto* plain = new MGroup("Holder");
    other.stage->AddChild(plain);
    ASSERT_TRUE(plain->GetPinPackage()->addPin(toHolder));
    other.start();
    other.poses->setPinTarget(plain, name("Plain"), false);
    EXPECT_EQ(other.poses->getSwitch(), nullptr);
    other.poses->onActiveTraversal(false);
    other.poses->onActiveTraversal(true);
    // Time runs on without a switch, so the finish still comes at 2600, but no index change is
    // reported.
    EXPECT_EQ(other.run(every100(100, 3000)), "2600:done ");
}

TEST(ActorTransitions, NodeAndPinProperties)
{
    ActorRig rig;
    rig.standard();
    rig.start();
    PropertyValueList values;
    rig.poses->GetProperty(prop(PropId::Node), values);
    EXPECT_EQ(values[0].value.toString().std(), "/stage.Sw");
    values.clear();
    rig.poses->GetProperty(prop(PropId::Pin), values);
    EXPECT_TRUE(values[0].value.toAtom().isNull());

    // The text given for the node decides the mode. The leading G selects a global pin and stays
    // part of the stored text, while a path that resolves to a switch leads back to switch mode.
    PropertyValueList set;
    set.add(prop(PropId::Node), IVariant(TWString("G Actor")));
    rig.poses->applyValues(set);
    EXPECT_EQ(rig.poses->modeFlags(), IActorTransitions::kPinMode | IActorTransitions::kGlobalPin);
    EXPECT_EQ(std::string(rig.poses->pinNode().c_str()), "G Actor");

    PropertyValueList back;
    back.add(prop(PropId::Node), IVariant(TWString("../Sw")));
    rig.poses->applyValues(back);
    EXPECT_EQ(rig.poses->modeFlags(), IActorTransitions::kSwitchMode);
    EXPECT_EQ(rig.poses->getSwitch(), rig.sw);

    PropertyValueList holds;
    holds.add(prop(PropId::HoldCounts), IVariant(ISequence::holdCountsBlob({1, 2})));
    rig.poses->applyValues(holds); // of another length: refused
    EXPECT_EQ(rig.poses->totalTime(), 2500);
    PropertyValueList dead;
    dead.add(prop(PropId::DeadTime), IVariant(300));
    rig.poses->applyValues(dead);
    EXPECT_EQ(rig.poses->totalTime(), 2300);
}

std::string recordOf(IActorTransitions& t, RecordDouble& file)
{
    t.registerStrings(file);
    MemStorage out;
    t.Write(file, out);
    return out.buffer();
}

std::unique_ptr<IActorTransitions> readBack(const std::string& bytes, RecordDouble& file, ISceneGNode* parentTo)
{
    auto t = std::make_unique<IActorTransitions>();
    // Read() expects the stream to stand after the two leading integers, so they are consumed
    // here. The position check then catches a reader that takes too few bytes of the record.
    MemStorage in(bytes, false);
    (void)in.readCompactUInt();
    (void)in.readCompactUInt();
    t->Read(file, in);
    EXPECT_EQ(in.position(), in.size());
    (void)parentTo;
    return t;
}

TEST(ActorTransitions, StoredFormsOfBothModesAndOldVersions)
{
    ActorRig rig;
    rig.standard();
    rig.start();
    NodeRefTable refs(rig.stage);
    RecordDouble file(&refs);
    // The switch gets id 41 and the file double maps the same id back to it, so that reading the
    // record can yield this very object.
    rig.sw->bindToScene(41, nullptr);
    file.byResid[41] = rig.sw;
    const std::string direct = recordOf(*rig.poses, file);
    auto copy = readBack(direct, file, rig.stage);
    EXPECT_EQ(copy->modeFlags(), IActorTransitions::kSwitchMode);
    EXPECT_EQ(copy->holds(), rig.poses->holds());
    EXPECT_EQ(copy->names(), rig.poses->names());
    EXPECT_EQ(copy->getSwitch(), rig.sw);
    EXPECT_EQ(copy->totalTime(), 2500);

    // Pin mode with a global pin node text; old files gain the global flag.
    IActorTransitions pinned("P");
    pinned.addTransition(10, name("B"));
    // No global "Actor" exists: the pin node is kept, the pin name is not taken.
    pinned.setGlobalPinTarget(TWString("Actor"), name("Anims"), false);
    EXPECT_TRUE(pinned.pinName().isNull());
    const std::string bytes = recordOf(pinned, file);
    struct Case {
        std::uint32_t version;
        bool stripFlag;
        std::uint16_t expected;
    };
    // At version 0x90018 a record stored without bit 0x4 gets it back on reading, so 0x1 becomes
    // 0x5. At 0x90019 the stored flags are taken as they are and 0x1 stays.
    for (const Case& c : {Case{RecordFormat::Current, false, 0x5}, Case{0x90018, true, 0x5}, Case{0x90019, true, 0x1}}) {
        SCOPED_TRACE(c.version);
        std::string record = bytes;
        if (c.stripFlag)
            record[4] = static_cast<char>(record[4] & ~0x4); // the flags word follows resid, name, base flags
        file.setVersion(c.version);
        auto back = readBack(record, file, rig.stage);
        EXPECT_EQ(back->modeFlags(), c.expected);
        EXPECT_EQ(std::string(back->pinNode().c_str()), "G Actor");
    }

    // Counts past the bytes left fail cleanly.
    std::string cut = direct.substr(0, direct.size() - 4);
    cut += std::string("\xff\xff\xff\x0f", 4);
    // The loop above leaves the file at 0x90019, so the current version has to be set again before
    // this read.
    file.setVersion(RecordFormat::Current);
    IActorTransitions broken;
    MemStorage in(cut, false);
    (void)in.readCompactUInt();
    (void)in.readCompactUInt();
    EXPECT_THROW(broken.Read(file, in), IException);
}

TEST(ActorTransitions, PauseVisitorPassesItBy)
{
    IActorTransitions t("T");
    // The visitor is built to pause, not to resume, so a node that reacted to it would no longer
    // be running.
    PauseResumeVisitor pause(true, 0.0);
    t.accept(pause);
    EXPECT_EQ(t.state(), MTimebasedNode::Running);
}

} // namespace
