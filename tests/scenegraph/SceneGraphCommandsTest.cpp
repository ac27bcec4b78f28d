// The add, move and remove commands: what each does to a tree, undoing by
// executing again, failures that change nothing, and adding and moving nodes
// through a file's manager.
#include "CommandTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace TW;
using namespace SceneTest;

using Names = std::vector<std::string>;

TEST(SceneGraphCommands, KindNames)
{
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::Get), "SGGet");
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::Select), "SGSelect");
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::CanvasCoordsChanged), "SGCanvasCoordsChanged");
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::EventChange), "SGTL_EventChange");
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::Count), "");
    EXPECT_STREQ(sgCommandKindName(-1), "");
    EXPECT_EQ(ISGRemoveNodeCmd({}, nullptr).name(), "SGRemove");
}

TEST(SceneGraphCommands, AddTogglesAndRegistersTheNodesWithTheScene)
{
    TestScene scene;
    MGroup* target = groupWith("Target", {"X", "Y"});
    scene.AddChild(target);
    ISceneGNode* p = new MGroup("P");
    ISceneGNode* q = new MGroup("Q");
    {
        ISGAddNodeCmd add({p, nullptr, q, p, target}, &scene, target, 1, true);
        EXPECT_EQ(add.nodes(), (SGNodeList{p, q}));
        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(*target), (Names{"X", "P", "Q", "Y"}));
        EXPECT_NE(p->resid(), 0u);
        EXPECT_EQ(scene.registered.at(p->resid()), p);
        EXPECT_EQ(scene.registered.at(q->resid()), q);

        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Undone);
        EXPECT_EQ(childNames(*target), (Names{"X", "Y"}));
        EXPECT_EQ(p->parent(), nullptr);
        EXPECT_TRUE(scene.registered.empty());

        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(*target), (Names{"X", "P", "Q", "Y"}));
        add.Execute();
        // Undone nodes belong to the command and go with it (the address sanitizer watches).
    }
    EXPECT_EQ(childNames(*target), (Names{"X", "Y"}));
}

TEST(SceneGraphCommands, AddSkipsNodesTheTargetRefusesAndFailsWithoutATarget)
{
    MGroup target("Target");
    MGroup other("Other");
    ISceneGNode* placed = new MGroup("Placed");
    other.AddChild(placed);
    ISceneGNode* fresh = new MGroup("Fresh");
    ISGAddNodeCmd add({placed, fresh}, nullptr, &target, -1, true);
    add.Execute();
    EXPECT_EQ(add.state(), CommandState::Done);
    EXPECT_EQ(childNames(target), (Names{"Fresh"}));
    EXPECT_EQ(placed->parent(), &other);
    // Undoing takes back only what the command added.
    add.Execute();
    EXPECT_EQ(placed->parent(), &other);

    ISGAddNodeCmd nowhere({fresh}, nullptr, nullptr, -1, false);
    nowhere.Execute();
    EXPECT_EQ(nowhere.state(), CommandState::Failed);
}

TEST(SceneGraphCommands, MovePlacesTheNodesBeforeTheChildThatWasAtTheIndex)
{
    struct Case {
        Names moved;
        std::int32_t index;
        Names result;
    };
    const Case cases[] = {
        {{"A"}, 2, {"B", "A", "C", "D"}},      {{"A", "B"}, 3, {"C", "A", "B", "D"}},
        {{"A", "B"}, -1, {"C", "D", "A", "B"}}, {{"B", "A"}, 0, {"B", "A", "C", "D"}},
        {{"D"}, 0, {"D", "A", "B", "C"}},      {{"C", "A"}, 4, {"B", "D", "C", "A"}},
        {{"B"}, 9, {"A", "C", "D", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index);
        std::unique_ptr<MGroup> group(groupWith("G", {"A", "B", "C", "D"}));
        SGNodeList nodes;
        for (const std::string& name : c.moved)
            nodes.push_back(group->FindChild(1, atom(name)));
        ISGMoveNodeCmd move(nodes, nullptr, group.get(), c.index);
        move.Execute();
        EXPECT_EQ(move.state(), CommandState::Done);
        EXPECT_EQ(childNames(*group), c.result);
        move.Execute();
        EXPECT_EQ(move.state(), CommandState::Undone);
        EXPECT_EQ(childNames(*group), (Names{"A", "B", "C", "D"}));
    }
}

TEST(SceneGraphCommands, MoveBetweenGroupsAndBack)
{
    MGroup root("Root");
    MGroup* from = groupWith("From", {"A", "B", "C"});
    MGroup* to = groupWith("To", {"X"});
    root.AddChild(from);
    root.AddChild(to);
    ISceneGNode* loose = new MGroup("Loose");
    ISGMoveNodeCmd move({from->GetChild(2), loose, from->GetChild(0)}, nullptr, to, 0);
    move.Execute();
    EXPECT_EQ(childNames(*from), (Names{"B"}));
    EXPECT_EQ(childNames(*to), (Names{"C", "Loose", "A", "X"}));
    move.Execute();
    EXPECT_EQ(childNames(*from), (Names{"A", "B", "C"}));
    EXPECT_EQ(childNames(*to), (Names{"X"}));
    EXPECT_EQ(loose->parent(), nullptr);
    delete loose;
}

// A full group disposes of its oldest children as others come in, which may be
// nodes the command itself brought: the command goes on with the live ones
// (the address sanitizer watches every step).
TEST(SceneGraphCommands, CommandsIntoAFullGroupGoOnWithTheNodesThatLive)
{
    {
        MGroup target("Target");
        target.SetMaxChildren(2);
        ISGAddNodeCmd add({new MGroup("P"), new MGroup("Q"), new MGroup("R")}, nullptr, &target, -1, false);
        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(target), (Names{"Q", "R"}));
        add.Execute();
        EXPECT_EQ(childNames(target), Names{});
        add.Execute();
        EXPECT_EQ(childNames(target), (Names{"Q", "R"}));
    }
    {
        MGroup root("Root");
        MGroup* from = groupWith("From", {"A", "B", "C"});
        MGroup* to = groupWith("To", {"X"});
        root.AddChild(from);
        root.AddChild(to);
        to->SetMaxChildren(2);
        ISGMoveNodeCmd move({from->GetChild(0), from->GetChild(1), from->GetChild(2)}, nullptr, to, -1);
        move.Execute();
        EXPECT_EQ(childNames(*from), Names{});
        EXPECT_EQ(childNames(*to), (Names{"B", "C"}));
        move.Execute();
        EXPECT_EQ(childNames(*from), (Names{"B", "C"}));
        EXPECT_EQ(childNames(*to), Names{});
        move.Execute();
        EXPECT_EQ(childNames(*to), (Names{"B", "C"}));
    }
    {
        // A group that holds nothing still takes the last one in; a limit read
        // from a damaged file cannot overflow the count.
        for (std::int32_t limit : {0, -5, INT32_MIN}) {
            MGroup target("Target");
            target.SetMaxChildren(limit);
            ISGAddNodeCmd add({new MGroup("P"), new MGroup("Q")}, nullptr, &target, 0, false);
            add.Execute();
            EXPECT_EQ(childNames(target), Names{"Q"});
        }
    }
}

TEST(SceneGraphCommands, MoveIntoItselfOrBelowItselfFailsAndChangesNothing)
{
    MGroup root("Root");
    MGroup* a = groupWith("A", {"A1"});
    root.AddChild(a);
    root.AddChild(new MGroup("B"));
    auto* below = static_cast<MGroup*>(a->GetChild(0));
    for (MGroup* target : {a, below, static_cast<MGroup*>(nullptr)}) {
        ISGMoveNodeCmd move({root.GetChild(1), a}, nullptr, target, 0);
        move.Execute();
        EXPECT_EQ(move.state(), CommandState::Failed);
        EXPECT_EQ(childNames(root), (Names{"A", "B"}));
        EXPECT_EQ(childNames(*a), (Names{"A1"}));
    }
}

TEST(SceneGraphCommands, RemoveTogglesAndDisposesOfTheNodesWhenItGoes)
{
    // In a scene the removed nodes wait for the end of the frame.
    TestScene scene;
    MGroup* g = groupWith("G", {"A", "B", "C"});
    scene.AddChild(g);
    ISceneGNode* a = g->GetChild(0);
    ISceneGNode* c = g->GetChild(2);
    g->AttachToScene(&scene);
    const std::size_t registered = scene.registered.size();
    {
        ISGRemoveNodeCmd remove({c, a, c, &scene}, &scene);
        remove.Execute();
        EXPECT_EQ(remove.state(), CommandState::Done);
        EXPECT_EQ(childNames(*g), (Names{"B"}));
        EXPECT_EQ(scene.registered.size(), registered - 2);
        remove.Execute();
        EXPECT_EQ(remove.state(), CommandState::Undone);
        EXPECT_EQ(childNames(*g), (Names{"A", "B", "C"}));
        EXPECT_EQ(scene.registered.size(), registered);
        remove.Execute();
        EXPECT_TRUE(scene.deferred.empty());
    }
    EXPECT_EQ(scene.deferred, (SGNodeList{c, a}));

    // Anywhere else they are deleted at once (the address sanitizer watches);
    // an undone remove leaves them in the tree.
    TestFile bag(NodeClassId::IAssetBag, "Bag");
    MGroup* h = groupWith("H", {"D", "E"});
    bag.AddChild(h);
    {
        ISGRemoveNodeCmd remove({h->GetChild(0)}, &bag);
        remove.Execute();
    }
    EXPECT_EQ(childNames(*h), (Names{"E"}));
    EXPECT_TRUE(bag.deferred.empty());
    {
        ISGRemoveNodeCmd remove({h->GetChild(0)}, &bag);
        remove.Execute();
        remove.Execute();
    }
    EXPECT_EQ(childNames(*h), (Names{"E"}));
}

TEST(SceneGraphCommands, AFileAddsAndMovesNodesThroughItsManager)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    TestScene scene;
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(&scene);
    scene.manager = manager.get();
    RecordingListener listener;
    manager->addListener(sgChangedName(), &listener);

    MGroup* left = groupWith("Left", {"A", "B"});
    MGroup* right = factory.CreateMGroup("Right");
    EXPECT_TRUE(scene.commands()->addNodes({left, right}, &scene, 0));
    EXPECT_EQ(childNames(scene), (Names{"Left", "Right"}));
    EXPECT_EQ(scene.registered.at(left->resid()), left);
    EXPECT_EQ(scene.registered.at(left->GetChild(0)->resid()), left->GetChild(0));

    // A node moved by itself goes through the manager of the target's file.
    ISceneGNode* a = left->GetChild(0);
    EXPECT_TRUE(a->moveTo(right, 0));
    EXPECT_EQ(childNames(*left), (Names{"B"}));
    EXPECT_EQ(childNames(*right), (Names{"A"}));
    EXPECT_TRUE(scene.commands()->moveNodes({left->GetChild(0)}, right, -1));
    EXPECT_EQ(childNames(*right), (Names{"A", "B"}));
    // A move below itself is refused.
    EXPECT_FALSE(scene.commands()->moveNodes({&scene}, right, 0));

    EXPECT_EQ(listener.names(), (Names{"SGChanged", "SGChanged", "SGChanged", "SGChanged"}));
    std::vector<std::string> commands;
    for (const auto& h : listener.heard)
        commands.push_back(h.commandName);
    EXPECT_EQ(commands, (Names{"SGAdd", "SGMove", "SGMove", "SGMove"}));
    EXPECT_EQ(listener.heard.back().commandState, CommandState::Failed);
    scene.manager = nullptr;
}
