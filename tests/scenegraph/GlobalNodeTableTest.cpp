// The global node table on its own: setting, re-pointing and removing entries,
// entries that name a node through a property of another, and the stored form of
// persistent entries with and without a property.
#include "SceneGraphDoubles.h"
#include "scenegraph/PropertyIds.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// A group whose ActiveNode property names one of its children.
class Chooser : public MGroup {
public:
    explicit Chooser(const char* name) : MGroup(name) {}
    int GetProperty(const PropertyDescriptor* d, PropertyValueList& values, std::int32_t flags) override
    {
        if (d && d->id() == PropId::ActiveNode)
            return values.addOne(d, nodeValue(active));
        return MGroup::GetProperty(d, values, flags);
    }
    ISceneGNode* active = nullptr;
};

} // namespace

TEST(GlobalNodeTable, SettingAddsOrRepointsAndReplacesPropertyAndFlags)
{
    GraphWorld w;
    TestSceneGraph graph;
    auto* a = new MGroup("A");
    auto* b = new MGroup("B");
    graph.AddChild(a);
    graph.AddChild(b);
    GlobalNodeTable& table = graph.globalNodes();

    EXPECT_FALSE(table.Set(NameAtom(), nullptr));
    EXPECT_TRUE(table.Set(NameAtom(), a, atom("ActiveNode"), 0x7)); // by the node's name
    ASSERT_NE(table.entry(atom("A")), nullptr);
    EXPECT_EQ(table.Find(atom("A")), a);
    EXPECT_EQ(a->referenceCount(), 1);

    EXPECT_TRUE(table.Set(atom("A"), b, NameAtom(), 0x2));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.Find(atom("A")), b);
    EXPECT_EQ(table.entry(atom("A"))->flags, 0x2u);
    EXPECT_TRUE(table.entry(atom("A"))->property.isNull());
    EXPECT_EQ(a->referenceCount(), 0);
    EXPECT_EQ(b->referenceCount(), 1);

    EXPECT_TRUE(table.Set(atom("Z"), nullptr));
    EXPECT_EQ(table.Find(atom("Z")), nullptr);
    EXPECT_TRUE(table.remove(atom("A")));
    EXPECT_FALSE(table.remove(atom("A")));
    EXPECT_EQ(b->referenceCount(), 0);
    EXPECT_EQ(table.size(), 1u);
}

TEST(GlobalNodeTable, APropertyThatNamesAnotherNodeIsFollowed)
{
    GraphWorld w;
    TestSceneGraph graph;
    auto* chooser = new Chooser("Chooser");
    auto* picked = new MGroup("Picked");
    chooser->AddChild(picked);
    graph.AddChild(chooser);
    GlobalNodeTable& table = graph.globalNodes();
    table.Set(atom("Current"), chooser, atom("ActiveNode"));
    // Readable but naming no node: none.
    EXPECT_EQ(table.Find(atom("Current")), nullptr);
    chooser->active = picked;
    EXPECT_EQ(table.Find(atom("Current")), picked);
    // A property the node does not have: the node itself.
    table.Set(atom("Current"), picked, atom("ActiveNode"));
    EXPECT_EQ(table.Find(atom("Current")), picked);
}

TEST(GlobalNodeTable, PersistentEntriesAreStoredInTheOrderTheyWereAdded)
{
    GraphWorld w;
    TestSceneGraph graph;
    graph.setFactory(&w.factory);
    auto* a = new MGroup("A");
    auto* b = new MGroup("B");
    graph.AddChild(a);
    graph.AddChild(b);
    graph.AttachToScene(&graph);
    GlobalNodeTable& table = graph.globalNodes();
    table.Set(atom("Zeta"), b, NameAtom(), GlobalNodeTable::kPersistent | 0x10);
    table.Set(atom("Temp"), a);
    table.Set(atom("Alpha"), a, atom("ActiveNode"), GlobalNodeTable::kPersistent);
    table.Set(atom("Empty"), nullptr, NameAtom(), GlobalNodeTable::kPersistent);

    const std::string bytes = written(graph);
    TestSceneGraph again;
    again.setFactory(&w.factory);
    MemStorage in(bytes, false);
    again.readFile(in);
    const auto& entries = again.globalNodes().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->name, atom("Zeta"));
    EXPECT_EQ(entries[0]->flags, GlobalNodeTable::kPersistent | 0x10);
    EXPECT_EQ(entries[1]->name, atom("Alpha"));
    EXPECT_EQ(entries[1]->property, atom("ActiveNode"));
    EXPECT_EQ(entries[1]->flags, GlobalNodeTable::kPersistent);
    EXPECT_EQ(entries[2]->name, atom("Empty"));
    EXPECT_TRUE(entries[2]->ref.empty());
    EXPECT_EQ(again.findGlobalNode(atom("Zeta"))->name(), atom("B"));
    EXPECT_EQ(again.findGlobalNode(atom("Alpha"))->name(), atom("A"));
    EXPECT_EQ(again.findGlobalNode(atom("Temp")), nullptr);
    // The names of the stored entries are in the file's string table; the others are not.
    const StringTable& strings = again.keyAssetFile()->strings();
    EXPECT_NE(strings.indexOf(atom("Zeta")), 0u);
    EXPECT_NE(strings.indexOf(atom("ActiveNode")), 0u);
    EXPECT_EQ(strings.indexOf(atom("Temp")), 0u);
}

TEST(GlobalNodeTable, InsertingNamesIdsAndRetargeting)
{
    GraphWorld w;
    TestSceneGraph graph;
    auto* a = new MGroup("A");
    auto* b = new MGroup("B");
    graph.AddChild(a);
    graph.AddChild(b);
    GlobalNodeTable& table = graph.globalNodes();

    // Inserting keeps an entry that is there; a new one takes a copy of the reference.
    ASSERT_TRUE(table.Set(atom("Star"), a, atom("ActiveNode"), 0x2));
    NodeRefHolder toB(b);
    table.insert(atom("Star"), toB, NameAtom(), 0);
    EXPECT_EQ(table.entry(atom("Star"))->ref.get(), a);
    table.insert(atom("Moon"), toB, NameAtom(), 0x6);
    EXPECT_EQ(table.Find(atom("Moon")), b);
    EXPECT_EQ(table.entry(atom("Moon"))->flags, 0x6u);

    // Names by node and property.
    EXPECT_EQ(table.nameOf(a, atom("ActiveNode")), "Star");
    EXPECT_EQ(table.nameOf(a), "");
    EXPECT_EQ(table.nameOf(b), "Moon");
    EXPECT_EQ(table.nameOf(b, NameAtomTable::emptyAtom()), "Moon");
    EXPECT_EQ(table.nameOf(nullptr), "");

    // Ids by node, and entries re-pointed by id only when they no longer resolve.
    std::int32_t id = -7;
    EXPECT_TRUE(table.idOf(b, id));
    EXPECT_EQ(id, toB.entry()->trackerId());
    std::int32_t none = -7;
    EXPECT_FALSE(table.idOf(&graph, none));
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(table.retargetById(id, a));
    EXPECT_EQ(table.Find(atom("Moon")), b) << "an entry that resolves stays";
    EXPECT_FALSE(table.retargetById(12345, a));
    graph.RemoveChild(b, true);
    delete b;
    EXPECT_EQ(table.Find(atom("Moon")), nullptr);
    EXPECT_TRUE(table.retargetById(id, a));
    EXPECT_EQ(table.Find(atom("Moon")), a);
}
