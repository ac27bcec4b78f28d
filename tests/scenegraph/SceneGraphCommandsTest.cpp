// The edit commands: what each does to a tree, reversing by executing again,
// failures that change nothing, labels, unique names, hold counts, global
// references that follow moved nodes, list-box cells, node-reference lists, and
// adding and moving nodes through a graph's manager.
#include "CommandTestDoubles.h"
#include "scenegraph/INodeReference.h"
#include "support/TestListBox.h"
#include "support/TestSequence.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace TW;
using namespace SceneTest;

using Names = std::vector<std::string>;

// The position in the table is the kind's value. The loop runs up to Count and indexes the table
// with it, so a new kind needs its entry here in the same place, or the loop reads the wrong name
// or runs past the end.
TEST(SceneGraphCommands, KindNames)
{
    const char* expected[] = {"SGGet",
                              "SGAdd",
                              "SGRemove",
                              "SGMove",
                              "SGCopy",
                              "SGPaste",
                              "SGRename",
                              "SGSelect",
                              "SGPropChange",
                              "SGTransitionChange",
                              "SGReference",
                              "SGUnreference",
                              "SGSetCell",
                              "SGCanvasCoordsChanged",
                              "SGPropChangeRequest",
                              "SGSimpleCommand",
                              "SGTL_EventControllerChange",
                              "SGTL_EventChange"};
    for (std::int32_t kind = 0; kind < SGCommandKind::Count; ++kind)
        EXPECT_STREQ(sgCommandKindName(kind), expected[kind]);
    // Values just outside the range on either side give an empty string, not null, so callers can
    // print the result without a check.
    EXPECT_STREQ(sgCommandKindName(SGCommandKind::Count), "");
    EXPECT_STREQ(sgCommandKindName(-1), "");
    EXPECT_EQ(ISGRemoveNodeCmd(ISGSelection(), nullptr).name(), "SGRemove");
    EXPECT_EQ(ISGUnreferenceCmd(ISGSelection(), nullptr).name(), "SGUnreference");
    EXPECT_EQ(ISGSetCellCmd(ISGSelection(), nullptr, nullptr, 0, 0).name(), "SGSetCell");
}

// The commands are only built and asked for their labels, none is executed, which is why nodes on
// the stack will do. One node is named in the label, any other number is given as a count, and the
// undo flag turns "Move" into "Move back to".
TEST(SceneGraphCommands, Labels)
{
    MGroup box("Box");
    MGroup other("Other");
    MGroup third("Third");
    MGroup target("Target");
    const ISGSelection one = selectionOf({&box});
    const ISGSelection three = selectionOf({&box, &other, &third});
    // Each pair is a node and the second node it is tied to. The pair form is switched on before
    // the first pair is added.
    ISGSelection pairs;
    pairs.setPairForm(true);
    pairs.addPair(&box, &target);
    pairs.addPair(&other, &target);
    ISGSelection onePair;
    onePair.setPairForm(true);
    onePair.addPair(&box, &target);

    struct Case {
        std::unique_ptr<ACommand> command;
        bool undo;
        const char* label;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ISGAddNodeCmd>(one, nullptr, &target, -1, false, false), false, "Add 'Box'"});
    cases.push_back({std::make_unique<ISGMoveNodeCmd>(one, nullptr, &target, 0), false, "Move 'Box'"});
    cases.push_back({std::make_unique<ISGMoveNodeCmd>(one, nullptr, &target, 0), true, "Move back to 'Box'"});
    cases.push_back({std::make_unique<ISGMoveNodeCmd>(three, nullptr, &target, 0), true, "Move back to '3 Objects'"});
    cases.push_back({std::make_unique<ISGRemoveNodeCmd>(three, nullptr), false, "Remove '3 Objects'"});
    cases.push_back({std::make_unique<ISGRemoveNodeCmd>(ISGSelection(), nullptr), false, "Remove '0 Objects'"});
    cases.push_back({std::make_unique<ISGSetCellCmd>(one, nullptr, &target, 1, 2), false, "Set Cell 'Box'"});
    // The same selection of pairs is labelled differently by command: unreferencing counts the
    // pairs and gives '2 Objects', while the move commands below do not and give 0.
    cases.push_back({std::make_unique<ISGUnreferenceCmd>(pairs, nullptr), false, "RemoveRef '2 Objects'"});
    cases.push_back({std::make_unique<ISGUnreferenceCmd>(onePair, nullptr), false, "RemoveRef 'Box'"});
    // A selection of pairs that does not count them gives 0 objects.
    cases.push_back({std::make_unique<ISGMoveNodeCmd>(pairs, nullptr, &target, 0), false, "Move '0 Objects'"});
    cases.push_back({std::make_unique<ISGMoveNodeCmd>(onePair, nullptr, &target, 0), false, "Move '0 Objects'"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TWString label;
        c.command->getDescription(c.undo, label);
        EXPECT_EQ(label, c.label);
    }
    // The base label is the command's name.
    PlainCommand plain("Plain", nullptr);
    TWString label;
    plain.getDescription(false, label);
    EXPECT_EQ(label, "Plain");
}

TEST(SceneGraphCommands, NumericSuffixesAndUniqueNames)
{
    // A suffix is an underscore followed by digits at the very end, and only one is taken off:
    // "a_1_2" becomes "a_1". "Box_" has no digits and "12" no underscore, so both stay whole,
    // while "_5" leaves an empty base.
    const std::pair<const char*, const char*> suffixes[] = {
        {"Box_12", "Box"}, {"Box_", "Box_"}, {"Box12", "Box12"}, {"12", "12"},
        {"_5", ""},        {"a_1_2", "a_1"}, {"Box_1", "Box"},   {"", ""},
    };
    for (const auto& [name, base] : suffixes)
        EXPECT_EQ(stripNumericSuffix(TWString(name)), base) << name;

    // Box, Box and Box_7 into a group that holds Box and Box_1.
    MGroup target("Target");
    target.AddChild(new MGroup("Box"));
    target.AddChild(new MGroup("Box_1"));
    auto* p = new MGroup("Box");
    auto* q = new MGroup("Box");
    auto* r = new MGroup("Box_7");
    // The first Box finds Box and Box_1 taken and becomes Box_2. The second must also see the name
    // just given and becomes Box_3. Box_7 is free, so that node keeps its name and its number is
    // not packed down to 4.
    ISGAddNodeCmd add(selectionOf({p, q, r}), nullptr, &target, -1, true, false);
    add.Execute();
    EXPECT_EQ(childNames(target), (Names{"Box", "Box_1", "Box_2", "Box_3", "Box_7"}));

    // Every candidate taken: the node keeps its name.
    MGroup full("Full");
    // Box and Box_1 to Box_999 make 1000 children before the add. The limit is raised because a
    // full group disposes of its oldest child, which would free a name and spoil the case.
    full.SetMaxChildren(2000);
    full.AddChild(new MGroup("Box"));
    for (int n = 1; n <= 999; ++n)
        full.AddChild(new MGroup(("Box_" + std::to_string(n)).c_str()));
    // Its own name is taken, and so are the base Box and each number up to 999. The add still goes
    // through and leaves two children named Box_12.
    auto* s = new MGroup("Box_12");
    ISGAddNodeCmd crowded(selectionOf({s}), nullptr, &full, -1, true, false);
    crowded.Execute();
    EXPECT_EQ(s->parent(), &full);
    EXPECT_EQ(s->name().text(), "Box_12");

    // Without unique names, a duplicate keeps its name.
    auto* t = new MGroup("Box");
    ISGAddNodeCmd plain(selectionOf({t}), nullptr, &target, 0, false, false);
    plain.Execute();
    // Index 0 puts the new Box in front of the old one, and both keep the name.
    EXPECT_EQ(childNames(target), (Names{"Box", "Box", "Box_1", "Box_2", "Box_3", "Box_7"}));
}

// The nodes go in as one run in selection order: from index 1, P lands at 1, Q at 2 and R at 3,
// which pushes B to 4. Both -1 and an index past the end, such as 7 in a group of two, append.
TEST(SceneGraphCommands, AddPlacesTheNodesInOrderFromTheIndex)
{
    for (const auto& [index, expected] :
         {std::pair{0, Names{"P", "Q", "R", "A", "B"}}, std::pair{-1, Names{"A", "B", "P", "Q", "R"}},
          std::pair{1, Names{"A", "P", "Q", "R", "B"}}, std::pair{7, Names{"A", "B", "P", "Q", "R"}}}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        std::unique_ptr<MGroup> group(groupWith("G", {"A", "B"}));
        ISGAddNodeCmd add(selectionOf({new MGroup("P"), new MGroup("Q"), new MGroup("R")}), nullptr, group.get(), index,
                          false, false);
        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(*group), expected);
    }
}

// Executing the same command again and again switches it between done and undone, and the tree and
// the scene's registry have to follow each time.
TEST(SceneGraphCommands, AddTogglesAndRegistersTheNodesWithTheScene)
{
    TestScene scene;
    MGroup* target = groupWith("Target", {"X", "Y"});
    scene.AddChild(target);
    ISceneGNode* p = new MGroup("P");
    ISceneGNode* q = new MGroup("Q");
    {
        // The selection is deliberately untidy: a null, P twice and the target itself.
        ISGAddNodeCmd add(selectionOf({p, nullptr, q, p, target}), &scene, target, 1, false, true);
        // The target is never among the nodes added to it; nulls and repeats are dropped.
        EXPECT_EQ(add.nodes(), (SGNodeList{p, q}));
        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(*target), (Names{"X", "P", "Q", "Y"}));
        // A node gets a non-zero resid when it is registered, and the scene finds it under that
        // number.
        EXPECT_NE(p->resid(), 0u);
        EXPECT_EQ(scene.registered.at(p->resid()), p);
        EXPECT_EQ(scene.registered.at(q->resid()), q);

        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Undone);
        EXPECT_EQ(childNames(*target), (Names{"X", "Y"}));
        EXPECT_EQ(p->parent(), nullptr);
        // Empty, not merely smaller: the target was put in with a plain AddChild and is not
        // registered, so only the command's own nodes ever were.
        EXPECT_TRUE(scene.registered.empty());

        // Doing it again must use the first places, between X and Y, and not append.
        add.Execute();
        EXPECT_EQ(add.state(), CommandState::Done);
        EXPECT_EQ(childNames(*target), (Names{"X", "P", "Q", "Y"}));
        // The command is left undone on purpose, so P and Q have no parent when it is destroyed.
        // After the closing brace both pointers dangle, and only the target may be looked at.
        add.Execute();
        // Reversed nodes belong to the command and go with it (the address sanitizer watches).
    }
    EXPECT_EQ(childNames(*target), (Names{"X", "Y"}));
}

// One selection mixes a node that has another parent, a node already in the target and a new one.
// The command counts as done although it could place only the last of them.
TEST(SceneGraphCommands, AddSkipsNodesTheTargetRefusesAndFailsWithoutATarget)
{
    MGroup target("Target");
    MGroup other("Other");
    ISceneGNode* placed = new MGroup("Placed");
    other.AddChild(placed);
    ISceneGNode* child = new MGroup("Child");
    target.AddChild(child);
    ISceneGNode* fresh = new MGroup("Fresh");
    ISGAddNodeCmd add(selectionOf({placed, child, fresh}), nullptr, &target, 0, false, true);
    add.Execute();
    EXPECT_EQ(add.state(), CommandState::Done);
    // The refused nodes take no place: Fresh goes to index 0.
    EXPECT_EQ(childNames(target), (Names{"Fresh", "Child"}));
    EXPECT_EQ(placed->parent(), &other);
    // Reversing takes back only what the command added.
    add.Execute();
    EXPECT_EQ(placed->parent(), &other);
    EXPECT_EQ(childNames(target), (Names{"Child"}));

    // Without a target there is nothing to do or reverse, so the state is Failed and Child stays
    // where it was.
    ISGAddNodeCmd nowhere(selectionOf({child}), nullptr, nullptr, -1, false, false);
    nowhere.Execute();
    EXPECT_EQ(nowhere.state(), CommandState::Failed);
}

// Rows 1 and 2 show that the index counts in the group as it was before the move: A to 2 lands in
// front of C, giving B, A, C, D. Both -1 and 9 go to the end. Selection order does not always
// survive: B and A moved to 0 end up as A, B, but C and A moved to 4 stay C, A.
TEST(SceneGraphCommands, MoveFollowsTheIndexArithmetic)
{
    struct Case {
        Names moved;
        std::int32_t index;
        Names result;
    };
    const Case cases[] = {
        {{"A"}, 2, {"B", "A", "C", "D"}},       {{"A", "B"}, 3, {"C", "A", "B", "D"}},
        {{"A", "B"}, -1, {"C", "D", "A", "B"}}, {{"D", "A"}, 1, {"B", "A", "D", "C"}},
        {{"D"}, 0, {"D", "A", "B", "C"}},       {{"C", "A"}, 4, {"B", "D", "C", "A"}},
        {{"B"}, 9, {"A", "C", "D", "B"}},       {{"B", "A"}, 0, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.moved.size() << " to " << c.index);
        std::unique_ptr<MGroup> group(groupWith("G", {"A", "B", "C", "D"}));
        SGNodeList nodes;
        for (const std::string& name : c.moved)
            nodes.push_back(group->FindChild(1, atom(name)));
        ISGMoveNodeCmd move(selectionOf(nodes), nullptr, group.get(), c.index);
        move.Execute();
        EXPECT_EQ(move.state(), CommandState::Done);
        EXPECT_EQ(childNames(*group), c.result);
        // Whatever order the move produced, reversing must give back the original one exactly.
        move.Execute();
        EXPECT_EQ(move.state(), CommandState::Undone);
        EXPECT_EQ(childNames(*group), (Names{"A", "B", "C", "D"}));
    }
    // Where the count goes past a record's own position, the node goes first
    // rather than to the end or nowhere.
    MGroup root("Root");
    MGroup* group = groupWith("G", {"A", "B", "C"});
    root.AddChild(group);
    auto* x = new MGroup("X");
    root.AddChild(x);
    // X comes from the root, while A and B are already in the group. The result reads as if each
    // were put first in turn: X, then A before it, then B before both, with the untouched C last.
    ISGMoveNodeCmd move(selectionOf({x, group->GetChild(0), group->GetChild(1)}), nullptr, group, 0);
    move.Execute();
    EXPECT_EQ(move.state(), CommandState::Done);
    EXPECT_EQ(childNames(*group), (Names{"B", "A", "X", "C"}));
}

TEST(SceneGraphCommands, MoveBetweenGroupsAndBack)
{
    MGroup root("Root");
    MGroup* from = groupWith("From", {"A", "B", "C"});
    MGroup* to = groupWith("To", {"X"});
    root.AddChild(from);
    root.AddChild(to);
    ISceneGNode* loose = new MGroup("Loose");
    // The selection takes C before A and has a node without a parent between them. All three
    // arrive in that order in front of X.
    ISGMoveNodeCmd move(selectionOf({from->GetChild(2), loose, from->GetChild(0)}), nullptr, to, 0);
    move.Execute();
    EXPECT_EQ(childNames(*from), (Names{"B"}));
    EXPECT_EQ(childNames(*to), (Names{"C", "Loose", "A", "X"}));
    move.Execute();
    // C and A return to their own places, not in the order they were selected.
    EXPECT_EQ(childNames(*from), (Names{"A", "B", "C"}));
    EXPECT_EQ(childNames(*to), (Names{"X"}));
    EXPECT_EQ(loose->parent(), nullptr);
    // Loose came from nowhere, so reversing leaves it without a parent and the test has to delete
    // it.
    delete loose;
}

// A sequence keeps a hold count for each child. Where the count comes from depends on the way in:
// the end time when added or moved from a plain group, the old count when moved from another
// sequence, and none when moved without a parent.
TEST(SceneGraphCommands, HoldCountsFollowTheNodes)
{
    MGroup root("Root");
    auto* first = new TestSequence("First");
    auto* second = new TestSequence("Second");
    auto* plain = new MGroup("Plain");
    // The casts give the braced list a single element type; without them the three pointer types
    // differ and it does not compile.
    for (MGroup* g : {static_cast<MGroup*>(first), static_cast<MGroup*>(second), plain})
        root.AddChild(g);

    // Adding into a sequence holds each node for its end time (0 sets nothing).
    auto* timed = new TimedNode("Timed", 40.0);
    auto* instant = new TimedNode("Instant", 0.0);
    ISGAddNodeCmd add(selectionOf({timed, instant}), nullptr, first, -1, false, false);
    add.Execute();
    EXPECT_EQ(first->holdOf(timed), 40);
    // The check is for a missing entry, not for a stored zero.
    EXPECT_EQ(first->holds.count(instant), 0u);

    // Moving between sequences keeps the hold count.
    first->holds[instant] = 7;
    ISGMoveNodeCmd between(selectionOf({instant}), nullptr, second, 0);
    between.Execute();
    EXPECT_EQ(instant->parent(), second);
    EXPECT_EQ(second->holdOf(instant), 7);

    // From a plain group the node's end time becomes its hold count.
    auto* planned = new TimedNode("Planned", 25.0);
    plain->AddChild(planned);
    ISGMoveNodeCmd fromPlain(selectionOf({planned}), nullptr, second, -1);
    fromPlain.Execute();
    EXPECT_EQ(second->holdOf(planned), 25);
    // A node without a parent brings no hold count.
    auto* loose = new TimedNode("Loose", 9.0);
    ISGMoveNodeCmd fromNowhere(selectionOf({loose}), nullptr, second, -1);
    fromNowhere.Execute();
    EXPECT_EQ(loose->parent(), second);
    // The end time of 9 is ignored here, whereas adding a parentless node, as with Timed above,
    // does use it.
    EXPECT_EQ(second->holds.count(loose), 0u);
}

// The name belongs to a child of the group that moves, not to the group itself, so the command has
// to look after the references of everything below the nodes it moves.
TEST(SceneGraphCommands, GlobalReferencesFollowMovedNodes)
{
    TestSceneGraph graph("Lesson");
    graph.InitNew(true);
    MGroup* contents = graph.contentsGroup();
    MGroup* from = groupWith("From", {"Named"});
    MGroup* to = groupWith("To", {});
    contents->AddChild(from);
    contents->AddChild(to);
    ISceneGNode* named = from->GetChild(0);
    ASSERT_TRUE(graph.globalNodes().Set(atom("Star"), named));

    ISGMoveNodeCmd move(selectionOf({from}), &graph, to, -1);
    move.Execute();
    EXPECT_EQ(move.state(), CommandState::Done);
    EXPECT_EQ(from->parent(), to);
    // The table is asked both ways, name to node and node to name, and then through a path, since
    // each could lose the node separately.
    EXPECT_EQ(graph.globalNodes().Find(atom("Star")), named);
    EXPECT_EQ(graph.globalNodes().nameOf(named), "Star");
    EXPECT_EQ(contents->GetNodeFromPath("G Star"), named);
    // Reversing takes the subtree out once more, so the reference has to survive that as well.
    move.Execute();
    EXPECT_EQ(from->parent(), contents);
    EXPECT_EQ(graph.globalNodes().Find(atom("Star")), named);
}

// A full group disposes of its oldest children as others come in, which may be
// nodes the command itself brought: the command goes on with the live ones
// (the address sanitizer watches every step).
TEST(SceneGraphCommands, CommandsIntoAFullGroupGoOnWithTheNodesThatLive)
{
    {
        // With room for two, P and Q go in and R pushes out P, which is deleted. The command must
        // forget P: reversing takes out Q and R, and doing it again puts back just those two.
        MGroup target("Target");
        target.SetMaxChildren(2);
        ISGAddNodeCmd add(selectionOf({new MGroup("P"), new MGroup("Q"), new MGroup("R")}), nullptr, &target, -1, false,
                          false);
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
        // To already holds X. A fits, B pushes out X, and C pushes out A, which leaves B and C.
        ISGMoveNodeCmd move(selectionOf({from->GetChild(0), from->GetChild(1), from->GetChild(2)}), nullptr, to, -1);
        move.Execute();
        EXPECT_EQ(childNames(*from), Names{});
        EXPECT_EQ(childNames(*to), (Names{"B", "C"}));
        move.Execute();
        // A was deleted on the way, so reversing brings back only B and C, and X does not return
        // to the target either.
        EXPECT_EQ(childNames(*from), (Names{"B", "C"}));
        EXPECT_EQ(childNames(*to), Names{});
        move.Execute();
        EXPECT_EQ(childNames(*to), (Names{"B", "C"}));
    }
    {
        // A group that holds nothing still takes the last one in; a limit read
        // from a damaged file cannot overflow the count.
        for (std::int32_t limit : {0, -5, INT32_MIN}) {
            // For limits of zero and below, P goes in first and is then disposed of when Q
            // arrives, so one child remains and not none.
            MGroup target("Target");
            target.SetMaxChildren(limit);
            ISGAddNodeCmd add(selectionOf({new MGroup("P"), new MGroup("Q")}), nullptr, &target, 0, false, false);
            add.Execute();
            EXPECT_EQ(childNames(target), Names{"Q"});
        }
    }
}

// The targets tried are the node itself, its own child and null. The first two would cut the
// branch off from the root and close it into a ring.
TEST(SceneGraphCommands, MoveIntoItselfOrBelowItselfFailsAndChangesNothing)
{
    MGroup root("Root");
    MGroup* a = groupWith("A", {"A1"});
    root.AddChild(a);
    root.AddChild(new MGroup("B"));
    auto* below = static_cast<MGroup*>(a->GetChild(0));
    for (MGroup* target : {a, below, static_cast<MGroup*>(nullptr)}) {
        // B is selected ahead of A and could be moved by itself. That it stays put shows that the
        // whole selection is checked before the first node is touched.
        ISGMoveNodeCmd move(selectionOf({root.GetChild(1), a}), nullptr, target, 0);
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
    // Attaching registers the group and its children, so the count taken next has something to
    // fall by.
    g->AttachToScene(&scene);
    const std::size_t registered = scene.registered.size();
    {
        // C is listed twice and the scene itself is in the selection. Only A and C may go, as the
        // drop of exactly two in the registry shows.
        ISGRemoveNodeCmd remove(selectionOf({c, a, c, &scene}), &scene);
        remove.Execute();
        EXPECT_EQ(remove.state(), CommandState::Done);
        EXPECT_EQ(childNames(*g), (Names{"B"}));
        EXPECT_EQ(scene.registered.size(), registered - 2);
        remove.Execute();
        EXPECT_EQ(remove.state(), CommandState::Undone);
        // C was selected before A, yet both return to their old places around B.
        EXPECT_EQ(childNames(*g), (Names{"A", "B", "C"}));
        EXPECT_EQ(scene.registered.size(), registered);
        remove.Execute();
        // As long as the command lives it can still be reversed, so the removed nodes must not be
        // handed over for disposal yet.
        EXPECT_TRUE(scene.deferred.empty());
    }
    // The command ended in the done state and passed its nodes on, in selection order.
    EXPECT_EQ(scene.deferred, (SGNodeList{c, a}));

    // Anywhere else they are deleted at once (the address sanitizer watches);
    // a reversed remove leaves them in the tree.
    TestFile bag(NodeClassId::IAssetBag, "Bag");
    MGroup* h = groupWith("H", {"D", "E"});
    bag.AddChild(h);
    {
        ISGRemoveNodeCmd remove(selectionOf({h->GetChild(0)}), &bag);
        remove.Execute();
    }
    EXPECT_EQ(childNames(*h), (Names{"E"}));
    // Nothing was put off here: the bag is not a scene, so D was deleted together with the
    // command.
    EXPECT_TRUE(bag.deferred.empty());
    {
        ISGRemoveNodeCmd remove(selectionOf({h->GetChild(0)}), &bag);
        remove.Execute();
        // The second call puts E back, and the command then goes without owning anything.
        remove.Execute();
    }
    EXPECT_EQ(childNames(*h), (Names{"E"}));
}

// The filter works when the manager builds the command, so a selection of everything in the graph
// can be passed in without losing the groups it is built from.
TEST(SceneGraphCommands, RemoveNeverTakesTheStandardGroupsAndDropsProtoReferencesFromShortcuts)
{
    ISceneGraphFactory factory;
    auto* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    MGroup* contents = graph->contentsGroup();
    MGroup* view = graph->GetViewGroup();
    MGroup* shortcuts = graph->GetShortcutsGroup();
    ASSERT_TRUE(contents && view && shortcuts);
    auto* list = new INodeReference("List");
    shortcuts->AddChild(list);
    ISceneGNode* reference = factory.CreateNode(NodeClassId::IProtoRef, "Ref");
    MGroup* box = factory.CreateMGroup("Box");
    contents->AddChild(reference);
    contents->AddChild(box);
    // Both nodes are put in the shortcut list so that the different treatment shows: only the
    // proto reference is taken out.
    list->addNode(reference);
    list->addNode(box);

    auto remove = manager->CreateRemoveNodeCmd(selectionOf({graph, contents, view, shortcuts, reference, box}));
    // Looked at before Execute, because the command is then moved into the manager and the local
    // pointer is empty.
    EXPECT_EQ(remove->nodes(), (SGNodeList{reference, box}));
    EXPECT_TRUE(manager->Execute(std::move(remove)));
    EXPECT_EQ(childNames(*graph), (Names{"Shortcuts", "ViewGroup", "Contents"}));
    EXPECT_EQ(contents->childCount(), 0);
    // The proto reference left the list; other nodes are the lists' own business.
    EXPECT_EQ(list->nodes(), (std::vector<ISceneGNode*>{box}));
    // A remove hands over its nodes only when it is destroyed, so finding them here shows that the
    // manager has already let go of the command.
    EXPECT_EQ(graph->deferred, (SGNodeList{reference, box}));
}

TEST(SceneGraphCommands, SetCellPutsTheNodesIntoTheListBoxAndBack)
{
    TestScene scene;
    auto* list = new TestListBox("List");
    MGroup* group = groupWith("Group", {"A", "B"});
    scene.AddChild(list);
    scene.AddChild(group);
    ISceneGNode* a = group->GetChild(0);
    auto* loose = new MGroup("Loose");

    // The list box is dropped from the selection; the test double takes only
    // nodes without a parent, so A is not recorded and stays where it was.
    ISGSetCellCmd set(selectionOf({list, a, loose}), &scene, list, 1, 2);
    set.Execute();
    EXPECT_EQ(set.nodes(), (SGNodeList{a, loose}));
    EXPECT_EQ(set.state(), CommandState::Done);
    EXPECT_EQ(loose->parent(), list);
    // The pair is row and column, in the order the command was given them.
    EXPECT_EQ(list->cells.at(loose), std::make_pair(1, 2));
    EXPECT_EQ(a->parent(), group);
    // A resid shows that the node was also registered with the scene, as an add would do.
    EXPECT_NE(loose->resid(), 0u);

    // Reversing takes every node out of where it is and puts the recorded ones
    // back: Loose had no place, A was never recorded.
    set.Execute();
    EXPECT_EQ(set.state(), CommandState::Undone);
    EXPECT_EQ(loose->parent(), nullptr);
    EXPECT_EQ(a->parent(), nullptr);
    // Taking the node out gives up its registration, and its number goes back to 0.
    EXPECT_EQ(loose->resid(), 0u);
    delete loose;
    // After the reversal neither node has a parent, so no tree will delete them and the test must.
    delete a;

    // A list box that takes nothing records nothing; the command is still done.
    auto* refusedNode = new MGroup("Refused");
    // From here on setCell fails. The command tolerates that, so its Done state does not prove
    // that a node was placed; the parent does.
    list->refusing = true;
    ISGSetCellCmd refused(selectionOf({refusedNode}), nullptr, list, 0, 0);
    refused.Execute();
    EXPECT_EQ(refused.state(), CommandState::Done);
    EXPECT_EQ(refusedNode->parent(), nullptr);
    delete refusedNode;
}

TEST(SceneGraphCommands, SetCellRestoresACellOfTheOldListBox)
{
    TestScene scene;
    auto* list = new TestListBox("List");
    auto* old = new TestListBox("Old");
    scene.AddChild(list);
    scene.AddChild(old);
    auto* node = new MGroup("Node");
    // The node starts in a cell, so its old place is a row and a column and not just an index
    // among children.
    old->setCell(3, 4, node);
    // A list box that takes nodes from others: the node leaves its old box first.
    struct Taking : TestListBox {
        using TestListBox::TestListBox;
        // The base box refuses nodes that have a parent, so the node is taken out first. The false
        // must leave it alive, because it is put into a cell right afterwards.
        bool setCell(std::int32_t row, std::int32_t column, ISceneGNode* n) override
        {
            if (n->parent())
                n->parent()->RemoveChild(n, false);
            return TestListBox::setCell(row, column, n);
        }
    };
    auto* taking = new Taking("Taking");
    scene.AddChild(taking);
    ISGSetCellCmd set(selectionOf({node}), &scene, taking, 1, 1);
    set.Execute();
    EXPECT_EQ(node->parent(), taking);
    set.Execute();
    EXPECT_EQ(node->parent(), old);
    // Being a child of the old box again is not enough; the node has to be back at row 3, column
    // 4.
    EXPECT_EQ(old->cells.at(node), std::make_pair(3, 4));
}

// The lists only refer to the nodes, which live on the stack. They are declared before the lists,
// so they outlive them.
TEST(SceneGraphCommands, UnreferenceDropsNodesFromTheirListsAndBack)
{
    MGroup a("A");
    MGroup b("B");
    INodeReference first("First");
    INodeReference second("Second");
    first.addNode(&a);
    first.addNode(&b);
    second.addNode(&a);
    ISGSelection pairs;
    pairs.setPairForm(true);
    // Each pair names one node and one list to drop it from. A stands in two lists and therefore
    // needs two pairs.
    pairs.addPair(&a, &first);
    pairs.addPair(&a, &second);
    pairs.addPair(&b, &first);
    ISGUnreferenceCmd unreference(pairs, nullptr);
    EXPECT_TRUE(unreference.selection().isPairForm());
    // The selection was given only its pair form above; the command itself turned on the counting
    // of pairs that its label uses.
    EXPECT_TRUE(unreference.selection().labelsPairs());
    unreference.Execute();
    EXPECT_EQ(unreference.state(), CommandState::Done);
    EXPECT_TRUE(first.nodes().empty());
    EXPECT_TRUE(second.nodes().empty());
    // A is put back into the second list by hand before the reversal, which must then not add it
    // twice.
    second.addNode(&a);
    unreference.Execute();
    EXPECT_EQ(unreference.state(), CommandState::Undone);
    // The order within the list comes back too, A before B.
    EXPECT_EQ(first.nodes(), (std::vector<ISceneGNode*>{&a, &b}));
    EXPECT_EQ(second.nodes(), (std::vector<ISceneGNode*>{&a}));
}

// The graph's own calls, a node's moveTo and the manager's builders all end in the same commands,
// so the listener hears each of them.
TEST(SceneGraphCommands, AGraphAddsAndMovesNodesThroughItsManager)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    auto* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    RecordingListener listener;
    manager->addListener(sgChangedName(), &listener);
    MGroup* contents = graph->contentsGroup();

    MGroup* left = groupWith("Left", {"A", "B"});
    MGroup* right = factory.CreateMGroup("Right");
    EXPECT_TRUE(graph->commands()->addNodes({left, right}, contents, 0));
    EXPECT_EQ(childNames(*contents), (Names{"Left", "Right"}));
    EXPECT_EQ(graph->findNode(left->resid()), left);
    // Children that came in with their group can be found by number as well, so the whole subtree
    // is registered and not just the nodes that were passed.
    EXPECT_EQ(graph->findNode(left->GetChild(0)->resid()), left->GetChild(0));

    // A node moved by itself goes through the manager of the target's file.
    ISceneGNode* a = left->GetChild(0);
    // Only the node and the target are named here; the command is made and executed for the
    // caller.
    EXPECT_TRUE(a->moveTo(right, 0));
    EXPECT_EQ(childNames(*left), (Names{"B"}));
    EXPECT_EQ(childNames(*right), (Names{"A"}));
    EXPECT_TRUE(graph->commands()->moveNodes({left->GetChild(0)}, right, -1));
    EXPECT_EQ(childNames(*right), (Names{"A", "B"}));
    // A move below itself is refused.
    EXPECT_FALSE(graph->commands()->moveNodes({contents}, right, 0));

    // Builders with unique names and set cell reach the same place.
    auto* again = new MGroup("Right");
    EXPECT_TRUE(manager->Execute(manager->CreateAddNodeCmd(selectionOf({again}), contents, -1, true, true)));
    // Unique names were asked for and Right is taken, so the first free number is added.
    EXPECT_EQ(again->name().text(), "Right_1");
    auto* box = new TestListBox("Box");
    // Added directly and not through a command, which is why the listener hears nothing of it.
    contents->AddChild(box);
    auto* cell = new MGroup("Cell");
    EXPECT_TRUE(manager->Execute(manager->CreateSetCellCmd(selectionOf({cell}), box, 0, 1)));
    EXPECT_EQ(cell->parent(), box);

    // One entry for each command in order: the first add, moveTo, moveNodes, the refused move, the
    // add with a new name and the set cell.
    EXPECT_EQ(listener.commandNames(), (Names{"SGAdd", "SGMove", "SGMove", "SGMove", "SGAdd", "SGSetCell"}));
    // Index 3 is the move below itself: listeners are told of failed commands too and have to look
    // at the state.
    EXPECT_EQ(listener.heard[3].commandState, CommandState::Failed);
}
