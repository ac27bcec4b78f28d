// Node-reference lists: their flags and properties, the list, the stored form
// (node_records.py), sub-keys of the key asset file they are written with,
// passing asset bags and keys on to proto references, and their use as the
// shortcuts the scene-graph manager drops proto references from.
#include "CommandTestDoubles.h"
#include "FileFixtures.h"
#include "RecordFixtures.h"
#include "foundation/MemStorage.h"
#include "scenegraph/EditServices.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// A proto reference that records what it is re-pointed at.
class RecordingProtoRef : public MGroup, public IProtoRefProperties {
public:
    explicit RecordingProtoRef(const char* name) : MGroup(name) { }
    const ISceneGNodeClassDescription* GetClassDescription() const override
    {
        // Answers with the IProtoRef class although the object is a plain group, so code that asks
        // for the class sees a proto reference.
        return &nodeClassDescription(NodeClass::IProtoRef);
    }
    void SetProperties(NameAtom project, NameAtom assetBag, NameAtom key, bool reload) override
    {
        // Keeps the four arguments in call order and does nothing else, so a test can compare
        // exactly what a list passed on.
        calls.push_back({project, assetBag, key, reload});
    }
    struct Call {
        NameAtom project, assetBag, key;
        bool reload;
    };
    std::vector<Call> calls;
};

bool boolProperty(ISceneGNode& node, std::uint32_t id)
{
    PropertyValueList values;
    // Expects exactly one value. When none comes back the check has already failed, and the
    // function returns false instead of reading past the end of the list.
    EXPECT_EQ(node.GetProperty(prop(id), values, 0), 1);
    return values.empty() ? false : values[0].value.toBool();
}

void setBool(ISceneGNode& node, std::uint32_t id, bool on)
{
    PropertyValueList values;
    values.add(prop(id), IVariant(on));
    PropertyValueIter cursor = values.begin();
    // SetProperty takes the cursor by reference and moves it past the entries it took, so a taken
    // single entry gives 1 and leaves the cursor at the end.
    EXPECT_EQ(node.SetProperty(cursor, values.end()), 1);
    EXPECT_EQ(cursor, values.end());
}

} // namespace

TEST(NodeReference, FlagsPropertiesAndTheList)
{
    ISceneGraphFactory factory;
    NodeOwner made(factory.CreateNode(NodeClassId::INodeReference, "Shortcut"));
    auto* ref = dynamic_cast<INodeReference*>(made.get());
    ASSERT_NE(ref, nullptr);
    // A new list starts with bit 0x1 alone, which the two properties read as true below both
    // answer from.
    EXPECT_EQ(ref->nflags(), 1u);
    EXPECT_EQ(ref->nodeReferenceFlags(), 1u);
    EXPECT_TRUE(boolProperty(*ref, PropId::AutoSaveGame));
    EXPECT_TRUE(boolProperty(*ref, PropId::SupervisorControlled));
    EXPECT_FALSE(boolProperty(*ref, PropId::NeedsAssetBagName));
    // AutoSaveGame and SupervisorControlled are one bit.
    setBool(*ref, PropId::SupervisorControlled, false);
    EXPECT_FALSE(boolProperty(*ref, PropId::AutoSaveGame));
    setBool(*ref, PropId::AutoSaveGame, true);
    setBool(*ref, PropId::NeedsAssetBagName, true);
    setBool(*ref, PropId::NeedsKeyName, true);
    // The three bits add up: 0x1 from AutoSaveGame, 0x2 from NeedsAssetBagName and 0x4 from
    // NeedsKeyName make 7.
    EXPECT_EQ(ref->nflags(), 7u);
    // By name, and the common properties underneath.
    VDictionary byName;
    byName["NeedsKeyName"] = IVariant(false);
    byName["Visible"] = IVariant(false);
    ref->SetPropertiesByName(byName);
    // Clearing NeedsKeyName takes 0x4 out of 7 and leaves 3. Visible goes to the node's common
    // properties and does not touch these bits.
    EXPECT_EQ(ref->nflags(), 3u);
    VDictionary read;
    ref->GetPropertiesByName(read, true);
    EXPECT_EQ(read["AutoSaveGame"].toBool(), true);
    EXPECT_EQ(read["NeedsKeyName"].toBool(), false);
    EXPECT_TRUE(boolProperty(*ref, PropId::Active) == false);

    // The list only refers to its nodes. Both groups live on the stack and are destroyed before
    // the list, which drops a node when it is deleted.
    MGroup a("A");
    MGroup b("B");
    EXPECT_TRUE(ref->addNode(&a));
    // A node is listed once at most: the second add is refused, as is null, and neither changes
    // the list.
    EXPECT_FALSE(ref->addNode(&a));
    EXPECT_FALSE(ref->addNode(nullptr));
    EXPECT_TRUE(ref->addNode(&b));
    EXPECT_TRUE(ref->containsNode(&b));
    EXPECT_TRUE(ref->removeNode(&a));
    EXPECT_FALSE(ref->removeNode(&a));
    EXPECT_EQ(ref->nodes(), (std::vector<ISceneGNode*>{&b}));
    // A clone lists the same nodes with the same flags.
    NodeOwner copy(ref->Clone());
    auto* clone = dynamic_cast<INodeReference*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->nodes(), (std::vector<ISceneGNode*>{&b}));
    EXPECT_EQ(clone->nflags(), 3u);
    // A listed node that is deleted leaves the list.
    auto* gone = new MGroup("Gone");
    ref->addNode(gone);
    delete gone;
    EXPECT_EQ(ref->nodes(), (std::vector<ISceneGNode*>{&b}));
}

TEST(NodeReference, ProtoReferencesTakeTheBagAndKeyOnlyWhenTheListNeedsThem)
{
    INodeReference shortcut("Shortcut");
    RecordingProtoRef first("First");
    RecordingProtoRef second("Second");
    MGroup plain("Plain");
    shortcut.addNode(&first);
    // The plain group sits between the two proto references, so a call reaching the second one
    // shows that other nodes are passed over without ending the walk.
    shortcut.addNode(&plain);
    shortcut.addNode(&second);
    struct Case {
        std::uint32_t nflags;
        NameAtom bag;
        NameAtom key;
    };
    // Bit 0x2 lets the bag through and bit 0x4 the key. With 0x5, for example, the key Door
    // arrives and the bag arrives as a null atom, while the project is passed in every row.
    const Case cases[] = {
        {0x1, NameAtom(), NameAtom()},
        {0x3, atom("Props"), NameAtom()},
        {0x5, NameAtom(), atom("Door")},
        {0x7, atom("Props"), atom("Door")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nflags);
        // Cleared on each round, so the size of 1 checked below counts this round's call alone.
        first.calls.clear();
        second.calls.clear();
        shortcut.setNflags(c.nflags);
        shortcut.retargetProtoRefs(atom("Unit1"), atom("Props"), atom("Door"), false);
        ASSERT_EQ(first.calls.size(), 1u);
        ASSERT_EQ(second.calls.size(), 1u);
        EXPECT_EQ(first.calls[0].project, atom("Unit1"));
        EXPECT_EQ(first.calls[0].assetBag, c.bag);
        EXPECT_EQ(first.calls[0].key, c.key);
        EXPECT_FALSE(first.calls[0].reload);
    }
    // Empty names pass as none.
    first.calls.clear();
    // The flags are still 7 from the last row, so the bag is let through here. It arrives null
    // because the empty atom is turned into a null one, not because a flag holds it back.
    shortcut.retargetProtoRefs(NameAtomTable::emptyAtom(), NameAtomTable::emptyAtom(), atom("Door"), true);
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_TRUE(first.calls[0].project.isNull());
    EXPECT_TRUE(first.calls[0].assetBag.isNull());
    EXPECT_TRUE(first.calls[0].reload);
    // The factory's own proto reference takes the project.
    ISceneGraphFactory factory;
    NodeOwner made(factory.CreateNode(NodeClassId::IProtoRef, "Made"));
    shortcut.addNode(made.get());
    shortcut.retargetProtoRefs(atom("Unit1"), NameAtom(), NameAtom(), false);
    auto* real = dynamic_cast<IProtoRef*>(made.get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->project(), atom("Unit1"));
    EXPECT_TRUE(real->assetBag().isNull());
}

TEST(NodeReference, WrittenAsASubKeyOfItsFile)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    TestSceneGraph graph("Lesson");
    graph.setFactory(&factory);
    graph.InitNew(true);
    MGroup* shortcuts = graph.GetShortcutsGroup();
    auto* reported = new INodeReference("Reported");
    // 0x5 is 0x1 plus 0x4: the auto-save bit and the need for a key name, without the need for a
    // bag.
    reported->setNflags(0x5);
    auto* quiet = new INodeReference("Quiet");
    quiet->setNflags(0x0);
    auto* target = new MGroup("Target");
    shortcuts->AddChild(reported);
    shortcuts->AddChild(quiet);
    graph.contentsGroup()->AddChild(target);
    graph.AttachToScene(&graph);
    reported->addNode(target);
    const std::string bytes = written(graph);
    const std::vector<KeyAssetNodeRef>& subkeys = graph.keyAssetFile()->nodeRefs();
    // Two lists were added but one sub-key is written. Quiet, which has no flags and no nodes,
    // does not appear.
    ASSERT_EQ(subkeys.size(), 1u);
    EXPECT_EQ(subkeys[0].name, atom("Reported"));
    EXPECT_EQ(subkeys[0].flags, 0x5u);

    // Read back: the list finds its node through the file.
    TestSceneGraph again("Lesson");
    again.setFactory(&factory);
    MemStorage in(bytes, false);
    again.readFile(in);
    // Children keep their order through the file, so the list added first is child 0 again.
    auto* back = dynamic_cast<INodeReference*>(again.GetShortcutsGroup()->GetChild(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->nflags(), 0x5u);
    ASSERT_EQ(back->nodes().size(), 1u);
    EXPECT_EQ(back->nodes()[0]->name().text(), "Target");
    std::vector<ISceneGraph::Shortcut> reportedShortcuts;
    again.collectShortcuts(reportedShortcuts);
    // The collected shortcuts leave out Quiet as well, and carry the same name and flags as the
    // sub-key.
    EXPECT_EQ(reportedShortcuts, (std::vector<ISceneGraph::Shortcut>{{atom("Reported"), 0x5}}));
}

TEST(NodeReference, AManagerRemovingAProtoReferenceTakesItOffRealLists)
{
    ISceneGraphFactory factory;
    auto* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    RecordingListener listener;
    manager->addListener(sgChangedName(), &listener);
    auto* list = new INodeReference("List");
    graph->GetShortcutsGroup()->AddChild(list);
    auto* reference = new RecordingProtoRef("Ref");
    graph->contentsGroup()->AddChild(reference);
    list->addNode(reference);
    EXPECT_TRUE(manager->RemoveNodes(ISGSelection(reference, false)));
    // The order matters: the reference comes off the lists while it is still in the tree, and only
    // then is it removed. The command names also show that the list was emptied by a command and
    // not merely by the node's deletion.
    EXPECT_EQ(listener.commandNames(), (std::vector<std::string>{"SGUnreference", "SGRemove"}));
    EXPECT_TRUE(list->nodes().empty());
}
