// Selections (building, copying, the operations on nodes and pairs, nested
// nodes, clones) and visitors (one operation per node class, the generic visit
// as default, walking a read scene).
#include "CommandTestDoubles.h"
#include "FileFixtures.h"
#include "scenegraph/IAssetBag.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IVisitor.h"
#include "scenegraph/PlaceholderNodes.h"

#include <gtest/gtest.h>

#include <set>

using namespace TW;
using namespace SceneTest;

namespace {

// The tree G [C [D]], E.
struct Tree {
    Tree()
    {
        // The child nodes already exist here, as member initialisers run before this body, which
        // only links them. None of the tests deletes g, c, d or e: they are left to the tree under
        // root, which goes with the Tree.
        root.AddChild(g);
        g->AddChild(c);
        c->AddChild(d);
        root.AddChild(e);
    }
    MGroup root{"Root"};
    MGroup* g = new MGroup("G");
    MGroup* c = new MGroup("C");
    MGroup* d = new MGroup("D");
    MGroup* e = new MGroup("E");
};

// Keeps the selection's order, so the comparisons check order as well as content. A null entry
// becomes "-" and shows up as a mismatch instead of being dereferenced.
std::vector<std::string> namesIn(const ISGSelection& s)
{
    std::vector<std::string> out;
    for (const ISceneGNode* n : s.nodes())
        out.push_back(n ? n->name().text() : "-");
    return out;
}

} // namespace

TEST(Selection, BuiltFromANode)
{
    Tree t;
    TestScene file;
    file.AddChild(new MGroup("Top"));
    auto* top = static_cast<MGroup*>(file.GetChild(0));
    top->AddChild(new MGroup("Leaf"));
    struct Case {
        ISceneGNode* node;
        bool childrenOnly;
        std::vector<std::string> names;
        ISceneFile* fileBase;
    };
    // With childrenOnly set, only direct children are taken: G gives C but not D. Without it the
    // node itself is the one entry. The file base is the scene a node hangs under, so the nodes of
    // Tree, whose root is a plain MGroup, have none.
    const Case cases[] = {
        {t.g, true, {"C"}, nullptr},
        {t.g, false, {"G"}, nullptr},
        {t.d, true, {}, nullptr},
        {nullptr, true, {}, nullptr},
        {&t.root, true, {"G", "E"}, nullptr},
        {top, true, {"Leaf"}, &file},
        {top->GetChild(0), false, {"Leaf"}, &file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.node ? c.node->name().c_str() : "none") << " " << c.childrenOnly);
        ISGSelection s(c.node, c.childrenOnly);
        EXPECT_EQ(namesIn(s), c.names);
        EXPECT_EQ(s.fileBase(), c.fileBase);
        EXPECT_FALSE(s.isPairForm());
    }
    // D above was a group without children; a LeafNode is no group at all, and asking for its
    // children also gives an empty selection.
    LeafNode leaf("Plain");
    EXPECT_TRUE(ISGSelection(&leaf, true).empty());
}

TEST(Selection, NodesAndPairs)
{
    Tree t;
    ISGSelection s;
    EXPECT_FALSE(s.addNode(nullptr));
    EXPECT_TRUE(s.addNode(t.c));
    // A repeated add answers true but stores nothing new, so the result tells that the node is
    // held, not that the list grew.
    EXPECT_TRUE(s.addNode(t.c));
    EXPECT_TRUE(s.addNode(t.e));
    EXPECT_EQ(namesIn(s), (std::vector<std::string>{"C", "E"}));
    EXPECT_TRUE(s.containsNode(t.c));
    EXPECT_FALSE(s.containsNode(t.g));
    EXPECT_FALSE(s.containsNode(nullptr));
    // The search goes upwards from the node asked about: D lies below the held C and counts, while
    // G lies above it and does not.
    EXPECT_TRUE(s.containsNodeOrAncestor(t.d));
    EXPECT_FALSE(s.containsNodeOrAncestor(t.g));
    EXPECT_TRUE(s.containsClassID(NodeClassId::MGroup));
    EXPECT_FALSE(s.containsClassID(NodeClassId::ISequence));
    // Removing a node that is not held still answers true.
    EXPECT_TRUE(s.removeNode(t.g));
    EXPECT_TRUE(s.removeNode(t.c));
    EXPECT_FALSE(s.removeNode(nullptr));
    EXPECT_EQ(namesIn(s), (std::vector<std::string>{"E"}));
    EXPECT_FALSE(s.removePair(t.e, nullptr)) << "not in pair form";

    // In pair form the node operations answer false even for held nodes.
    ISGSelection pairs;
    // Set while the selection is still empty, before the first pair goes in.
    pairs.setPairForm(true);
    INodeReference list1("L1");
    INodeReference list2("L2");
    EXPECT_TRUE(pairs.addPair(t.c, &list1));
    // Two pairs are the same only if node and holder both match. The three accepted adds for C
    // therefore leave two entries, one for L1 and one for L2.
    EXPECT_TRUE(pairs.addPair(t.c, &list1));
    EXPECT_TRUE(pairs.addPair(t.c, &list2));
    EXPECT_FALSE(pairs.addPair(nullptr, &list2));
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(pairs.containsPair(t.c, &list2));
    EXPECT_FALSE(pairs.containsPair(t.e, &list2));
    EXPECT_FALSE(pairs.containsNode(t.c));
    EXPECT_FALSE(pairs.containsNodeOrAncestor(t.c));
    EXPECT_FALSE(pairs.removeNode(t.c));
    EXPECT_EQ(pairs.size(), 2u);
    // Unlike removeNode in node form, removing a pair that is not held answers false.
    EXPECT_FALSE(pairs.removePair(t.e, &list1));
    EXPECT_TRUE(pairs.removePair(t.c, &list1));
    EXPECT_EQ(pairs.holders(), (std::vector<ISceneGNode*>{&list2}));

    // Walks, forwards and backwards, stopping when the function says so.
    ISGSelection three = selectionOf({t.g, t.c, t.e});
    std::vector<std::string> seen;
    three.forEachNode(
        [&](ISceneGNode* n) {
            seen.push_back(n->name().text());
            return true;
        },
        true);
    EXPECT_EQ(seen, (std::vector<std::string>{"E", "C", "G"}));
    seen.clear();
    // The function is called before its answer is looked at, so C is still recorded when it stops
    // the walk; only E is left out.
    three.forEachNode(
        [&](ISceneGNode* n) {
            seen.push_back(n->name().text());
            return n != t.c;
        },
        false);
    EXPECT_EQ(seen, (std::vector<std::string>{"G", "C"}));
    // An empty function must be accepted too; calling it unchecked would throw
    // std::bad_function_call.
    three.forEachNode({}, false);
    std::vector<ISceneGNode*> holders;
    // Appended behind the remaining pair of C and L2, so the backward walk meets L1 first.
    pairs.addPair(t.e, &list1);
    pairs.forEachPair(
        [&](ISceneGNode*, ISceneGNode* holder) {
            holders.push_back(holder);
            return true;
        },
        true);
    EXPECT_EQ(holders, (std::vector<ISceneGNode*>{&list1, &list2}));

    // Clearing resets the pair form and the file base; label-pairs stays.
    pairs.setLabelPairs(true);
    pairs.clear();
    EXPECT_TRUE(pairs.empty());
    EXPECT_FALSE(pairs.isPairForm());
    EXPECT_TRUE(pairs.labelsPairs());
}

TEST(Selection, CopiesKeepTheListsAndDropFlagsAndNulls)
{
    Tree t;
    TestScene file;
    ISGSelection s;
    s.setPairForm(true);
    s.setLabelPairs(true);
    // The nodes belong to t, so the selection must not delete them when it goes.
    s.setOwnsNodes(false);
    s.addPair(t.c, t.g);
    // A pair needs a node but not a holder: this one leaves no entry in the copy, while E with a
    // null holder is kept. Nodes and holders thus stay the same length, and an index means the
    // same pair in both.
    s.addPair(nullptr, t.g);
    s.addPair(t.e, nullptr);
    ISGSelection copy(s);
    EXPECT_TRUE(copy.isPairForm());
    EXPECT_FALSE(copy.labelsPairs());
    EXPECT_FALSE(copy.ownsNodes());
    EXPECT_EQ(copy.nodes(), (std::vector<ISceneGNode*>{t.c, t.e}));
    EXPECT_EQ(copy.holders(), (std::vector<ISceneGNode*>{t.g, nullptr}));

    auto* inFile = new MGroup("InFile");
    file.AddChild(inFile);
    ISGSelection fromFile(inFile, false);
    EXPECT_EQ(ISGSelection(fromFile).fileBase(), &file);
}

TEST(Selection, RemovingNestedNodesKeepsTheOutermost)
{
    Tree t;
    ISGSelection s = selectionOf({t.g, t.c, t.d});
    // C and D both lie below the held G, so two entries go and G stays.
    EXPECT_EQ(s.removeNestedNodes(), 2);
    EXPECT_EQ(namesIn(s), (std::vector<std::string>{"G"}));
    // D is listed before its parent C and still goes, so the outcome does not depend on the order
    // of adding. E and C keep their relative order.
    ISGSelection deep = selectionOf({t.d, t.e, t.c});
    EXPECT_EQ(deep.removeNestedNodes(), 1);
    EXPECT_EQ(namesIn(deep), (std::vector<std::string>{"E", "C"}));
}

TEST(Selection, ClonesAreDeactivatedAndNotOwned)
{
    Tree t;
    // The sources have to be active first, or finding the clone inactive would prove nothing.
    t.root.onActiveTraversal(true);
    ASSERT_TRUE(t.g->isActive());
    ISGSelection source = selectionOf({t.g, t.e});
    ISGSelection clones;
    clones.cloneFrom(source);
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(clones.size(), 2u);
    EXPECT_NE(clones.nodes()[0], t.g);
    EXPECT_EQ(namesIn(clones), (std::vector<std::string>{"G", "E"}));
    EXPECT_FALSE(clones.nodes()[0]->isActive());
    // The child C came along, so a clone brings the group's contents and not just the node.
    EXPECT_EQ(clones.nodes()[0]->asGroup()->childCount(), 1);
    EXPECT_FALSE(clones.ownsNodes());
    // Source and target are the same object here; the two entries must neither be lost nor doubled
    // to four.
    clones.cloneFrom(clones);
    EXPECT_EQ(clones.size(), 2u);
    // Owned, they go with the selection (the address sanitizer watches).
    clones.setOwnsNodes(true);
}

namespace {

// Records the slot of every operation it is called through.
struct SlotRecorder : IVisitor {
    void visit(ISceneGNode*) override { slots.push_back(VisitSlot::Generic); }
// Expanded once for each entry of TW_VISITOR_SLOTS, so every listed operation is overridden and
// none falls back to visit. A Generic entry in slots therefore means that visit was called
// directly.
#define TW_RECORD_SLOT(slot, operation, type)                                                                          \
    void operation(type*) override                                                                                     \
    {                                                                                                                  \
        slots.push_back(slot);                                                                                         \
    }
    TW_VISITOR_SLOTS(TW_RECORD_SLOT)
#undef TW_RECORD_SLOT
    std::vector<int> slots;
};

} // namespace

TEST(Visitor, EveryClassOfTheRegistryReachesItsOperation)
{
    ISceneGraphFactory factory;
    // Class name to the slot its accept must reach. Several classes may share a slot, as IScene
    // and MGroup do with 10, and 0 means that accept calls no operation.
    const std::map<std::string, int> expected = {
        {"IScene", 10},
        {"MGroup", 10},
        {"FileBase", 10},
        {"UIScreenComponent", 26},
        {"TW::UIWindow", 40},
        {"UIScrollingForm", 37},
        {"UITextCursor", 39},
        {"IAssetBag", 27},
        {"IProtoRef", 13},
        {"ISequence", 28},
        {"UIFrameDrawn", 44},
        {"TW::UIButton", 32},
        {"ISwitchNode", 25},
        {"IProtoNode", 29},
        {"IVisualLine2d", 48},
        {"ISimpleShape2d", 49},
        {"ICustomShape2d", 51},
        {"IVisualPolygon2d", 50},
        {"IVisualPen", 0},
        {"IPaletteNode", 5},
        {"IAudioTrack2", 3},
        {"IScript", 12},
        {"UISingleLineEdit", 38},
        {"UIMultiLineEdit", 35},
        {"UIDialogBehavior", 17},
        {"UIRadioButtonBehavior", 2},
        {"ITimeline", 53},
        {"ITimeline2", 54},
        {"ISyncPtGroup", 10},
        {"IAudioTrackGroup", 55},
        {"IBehaviorDrag", 21},
        {"IBehaviorDrop", 22},
        {"IActorTransitions", 56},
        {"IMethod", 8},
        {"IFactoryPath2dNode", 57},
        {"IJointNode", 58},
        {"ICanvasNode", 59},
        {"IFactoryNumericNode", 60},
        {"ILayoutFrame", 64},
        {"IPinConnectionsNode", 63},
        {"IPropSetterNode", 2},
        {"INodeReference", 2},
        {"IDataTable", 14},
        {"IDataFileNode", 65},
        {"IListenerNode", 66},
        {"IViewNodeProxy", 24},
        {"IVisualText", 46},
        {"IPause", 52},
        {"IVisualImage", 45},
        {"IClassNode", 10},
        {"UIScrollbar", 36},
        {"AShapeNode", 0},
        {"IVisualPanel", 47},
        {"UIButtonBehavior_FSM", 23},
        {"AVisualRect", 0},
        {"ABehaviorScreenComponent", 9},
        {"AFactoryNode", 2},
        {"UIListBox", 34},
        {"IDataGridNode", 15},
    };
    std::size_t checked = 0;
    for (std::size_t key = 0; key < kNodeClassCount; ++key) {
        const ISceneGNodeClassDescription& d = nodeClassDescription(static_cast<NodeClass>(key));
        if (d.isAbstract())
            continue;
        SCOPED_TRACE(d.name());
        NodeOwner node(d.createInstance());
        ASSERT_NE(node, nullptr);
        // Compares addresses: the node must answer the registry's own description object, not an
        // equal copy.
        ASSERT_EQ(node->GetClassDescription(), &d);
        auto it = expected.find(d.name());
        // A concrete class added to the registry needs a row in the table, or the test stops here.
        // The count after the loop covers the other direction, a row whose class is no longer
        // created.
        ASSERT_NE(it, expected.end());
        SlotRecorder recorder;
        node->accept(recorder);
        // Compares the whole list, so a second call made by the same accept fails as well.
        EXPECT_EQ(recorder.slots, it->second == 0 ? std::vector<int>{} : std::vector<int>{it->second});
        ++checked;
    }
    EXPECT_EQ(checked, expected.size());

    // The two abstract bases answer their own operations for classes derived from them.
    EXPECT_EQ(visitSlotOf(&nodeClassDescription(NodeClass::AVisual)), VisitSlot::visitVisual);
    EXPECT_EQ(visitSlotOf(&nodeClassDescription(NodeClass::ISceneGNode)), VisitSlot::visitSceneGNode);
    // Without a description the slot is the same as for ISceneGNode.
    EXPECT_EQ(visitSlotOf(nullptr), VisitSlot::visitSceneGNode);
}

TEST(Visitor, OperationsDefaultToTheGenericVisitAndVisitNoChildren)
{
    ISceneGraphFactory factory;
    MGroup group("Group");
    ISceneGNode* text = factory.CreateNode(NodeClassId::IVisualText, "Text");
    ISceneGNode* sequence = factory.CreateNode(NodeClassId::ISequence, "Sequence");
    group.AddChild(text);
    group.AddChild(sequence);
    // Only visual texts are handled apart.
    struct Texts : IVisitor {
        void visit(ISceneGNode* n) override { generic.push_back(n); }
        void visitVisualText(ISceneGNode* n) override { texts.push_back(n); }
        std::vector<ISceneGNode*> generic;
        std::vector<ISceneGNode*> texts;
    } visitor;
    // Accepting the group must not touch its children. If it did, text and sequence would be
    // recorded twice, as each is also accepted on its own below.
    group.accept(visitor);
    text->accept(visitor);
    sequence->accept(visitor);
    EXPECT_EQ(visitor.generic, (std::vector<ISceneGNode*>{&group, sequence}));
    EXPECT_EQ(visitor.texts, (std::vector<ISceneGNode*>{text}));

    // A slot given a node of the wrong kind takes the generic visit; slot 0 calls nothing.
    SlotRecorder recorder;
    LeafNode leaf("Leaf");
    // The leaf is no group and the group no asset bag, so both calls end in visit. None and 99
    // call nothing, which leaves three entries from five calls.
    visitBySlot(recorder, VisitSlot::visitGroup, &leaf);
    visitBySlot(recorder, VisitSlot::visitAssetBag, &group);
    visitBySlot(recorder, VisitSlot::None, &leaf);
    visitBySlot(recorder, 99, &leaf);
    // This slot takes the plain leaf without falling back, so whether a node's kind matters
    // depends on the slot.
    visitBySlot(recorder, VisitSlot::visitListenerNode, &leaf);
    EXPECT_EQ(recorder.slots, (std::vector<int>{VisitSlot::Generic, VisitSlot::Generic, 66}));
}

TEST(Visitor, AWalkingVisitorReachesEveryNodeOfAReadScene)
{
    // These three are declared before the file and so are destroyed after it.
    RefNodeClass refs;
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    const FileFixture& fixture = fileFixture("scene");
    auto file = fixtureFile(fixture, factory);
    readFixtureInto(*file, fixture);
    // An empty node table would let the loop over registered nodes below pass without checking
    // anything.
    ASSERT_FALSE(file->nodes().empty());

    struct Walker : IVisitor {
        // No operation is overridden, so all of them default to this one. A class with slot 0,
        // such as IVisualPen, calls no operation and would be missed; the counts below agree only
        // for a scene without such nodes.
        void visit(ISceneGNode* node) override
        {
            reached.push_back(node);
            if (MGroup* group = node->asGroup())
                for (ISceneGNode* child : group->children())
                    child->accept(*this);
        }
        std::vector<ISceneGNode*> reached;
    } walker;
    file->accept(walker);

    // Collects the nodes a second way, with a stack and without accept, so that a dispatch error
    // cannot hide in both results.
    std::set<ISceneGNode*> expected{file.get()};
    std::vector<ISceneGNode*> pending{file.get()};
    // Nodes are not checked for an earlier visit; the loop ends because the children form a tree.
    while (!pending.empty()) {
        ISceneGNode* n = pending.back();
        pending.pop_back();
        if (MGroup* g = n->asGroup())
            for (ISceneGNode* child : g->children()) {
                expected.insert(child);
                pending.push_back(child);
            }
    }
    for (const auto& [resid, node] : file->nodes())
        EXPECT_EQ(expected.count(node), 1u) << "registered node " << resid << " is in the tree";
    // The walker keeps a list and expected is a set, so a node reached twice makes the list
    // longer. The set comparison after it then ignores the order, which differs between the two
    // walks.
    EXPECT_EQ(walker.reached.size(), expected.size()) << "each node once";
    EXPECT_EQ(std::set<ISceneGNode*>(walker.reached.begin(), walker.reached.end()), expected);
}
