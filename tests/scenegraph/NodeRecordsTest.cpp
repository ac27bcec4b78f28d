// Node and group records written by node_records.py from byte tables, read here
// and written back; the version rules, loops in damaged files, and records of
// classes or parts that are not built.
#include "RecordFixtures.h"
#include "SceneTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// Gives each test its own factory and the string table that the fixture records index into. Tests
// make their own RecordFile, because the nodes a file knows by resid must not leak from one
// reading into another.
class NodeRecords : public ::testing::Test {
protected:
    NodeRecords() : strings(fixtureStrings()) {}

    // The fixtures are loaded once and kept in a static list, so the returned reference stays
    // valid after the call. An unknown name throws, so a misspelt record fails the test at once.
    const Fixture& record(const std::string& name)
    {
        static const std::vector<Fixture> all = fixtures("records");
        for (const Fixture& f : all)
            if (f.name == name)
                return f;
        throw std::runtime_error("no fixture " + name);
    }

    static std::vector<Fixture> allRecords() { return fixtures("records"); }

    // Reads what the file reads before the node: resid and name.
    ISceneGNode* readInto(ISceneGNode* node, RecordFile& file, MemStorage& in)
    {
        // The stream is read strictly in sequence: resid, then the index of the name, then the
        // part that Read() expects. Swapping the first two would give the node a wrong resid and
        // name.
        node->rebindResID(in.readCompactUInt());
        node->SetName(file.stringAt(in.readCompactUInt()));
        node->Read(file, in);
        return node;
    }

    std::string written(ISceneGNode* node)
    {
        // Writing uses the current format whatever version the node was read from. Names are
        // stored as indexes, so the output file starts with the same strings to give the same
        // numbers. Unlike Read(), Write() covers the resid and name as well.
        RecordFile out(factory, RecordFormat::Current, strings);
        MemStorage storage;
        node->Write(out, storage);
        return TWTest::hexOf(storage.buffer());
    }

    ISceneGraphFactory factory;
    std::vector<std::string> strings;
};

// Lists the children in order as class:resid, the form used in the fixture table: two children of
// class 5 with resids 2 and 3 give "5:2,5:3", and a group without children gives "-".
std::string childList(const MGroup* g)
{
    std::string out;
    for (const ISceneGNode* c : g->children())
        out += (out.empty() ? "" : ",") + std::to_string(c->GetClassID()) + ":" + std::to_string(c->resid());
    return out.empty() ? "-" : out;
}

} // namespace

TEST_F(NodeRecords, FixturesReadAndWriteBack)
{
    // Counts the records that pass the filter, so that a changed table or kind cannot make the
    // loop check nothing. Adding or removing a group or node fixture means changing the 9 below.
    int seen = 0;
    for (const Fixture& f : allRecords()) {
        if (f["kind"] != "group" && f["kind"] != "node")
            continue;
        SCOPED_TRACE(f.name);
        ++seen;
        RecordFile file(factory, f.hexNumber("version"), strings);
        MemStorage in(bytesOf(f["bytes"]), false);
        std::unique_ptr<ISceneGNode> node(f["kind"] == "group" ? factory.CreateNode(NodeClassId::MGroup)
                                                               : new LeafNode(nullptr));
        readInto(node.get(), file, in);
        // Nothing may be left over: a field read too short could otherwise go unnoticed when the
        // values checked below still fit.
        EXPECT_TRUE(in.remaining().empty());
        EXPECT_EQ(node->resid(), f.number("resid"));
        EXPECT_EQ(node->name().text(), strings.at(f.number("nameindex")));
        EXPECT_EQ(node->baseflags(), f.number("baseflags"));
        // Adding children to a visible group also marks it for redrawing.
        EXPECT_EQ(node->flags() & ~NodeFlag::NeedsRedraw, f.number("flags"));
        // Reading a record does not end the loading state; the node stays in BeingRead after
        // Read() returns.
        EXPECT_EQ(node->loadState(), LoadState::BeingRead);
        EXPECT_EQ(node->dynamicVariables(), nullptr);
        if (MGroup* g = node->asGroup()) {
            EXPECT_EQ(g->clipsChildren(), f.number("clip") != 0);
            EXPECT_FLOAT_EQ(g->locationX(), std::stof(f["x"]));
            EXPECT_FLOAT_EQ(g->locationY(), std::stof(f["y"]));
            EXPECT_EQ(g->maxChildren(), static_cast<std::int32_t>(f.number("maxchildren")));
            EXPECT_EQ(childList(g), f["children"]);
        }
        // Compared with the rewrite column, not with the bytes that were read, since a record of
        // an older version comes out in the current format.
        EXPECT_EQ(written(node.get()), f["rewrite"]);
    }
    EXPECT_EQ(seen, 9);
}

TEST_F(NodeRecords, NewNodeWritesOnlyVisibleAndTheDynamicVariableCount)
{
    // uflags 0x4 (only Visible); three variables are counted, not stored.
    LeafNode leaf("Leaf");
    leaf.rebindResID(9);
    leaf.setDynamicVariable("a", IVariant(1));
    leaf.setDynamicVariable("b", TWString("two"));
    leaf.setDynamicVariable("c", IVariant(3.0));
    EXPECT_EQ(written(&leaf), record("node_dynvars")["bytes"]);

    LeafNode disabled("Leaf");
    disabled.rebindResID(9);
    disabled.SetInputEnabled(false);
    MemStorage storage;
    RecordFile out(factory, RecordFormat::Current, strings);
    disabled.Write(out, storage);
    // 0x0C is 0x4, as for the untouched leaf, plus 0x8 for the cleared InputEnabled. The second
    // bit stands for disabled, so a node with input enabled stores nothing for it.
    EXPECT_EQ(static_cast<std::uint8_t>(storage.buffer()[4]), 0x0C); // uflags: Visible, InputEnabled clear
}

TEST_F(NodeRecords, ReferencesToAncestorsAndSecondParentsAreSkipped)
{
    for (bool rootFirst : {true, false}) {
        SCOPED_TRACE(rootFirst ? "root first" : "child first");
        // Captured anew for each order, so messages logged in the first pass cannot satisfy the
        // checks of the second.
        TWTest::LogCapture log;
        RecordFile file(factory, RecordFormat::Current, strings);
        MGroup* root = factory.CreateMGroup();
        // The root is registered under resid 1 before anything is read, so references to 1 find
        // this node and the test's pointer stays the one in the tree.
        file.put(1, root);
        const std::vector<std::string> order =
            rootFirst ? std::vector<std::string>{"cycle_root", "cycle_child"}
                      : std::vector<std::string>{"cycle_child", "cycle_root"};
        for (const std::string& name : order) {
            MemStorage in(bytesOf(record(name)["bytes"]), false);
            const std::uint32_t resid = in.readCompactUInt();
            in.readCompactUInt();
            // The resid is needed to find the node before its record can be read, so readInto()
            // does not fit here; the name index is only read to get past it. A node already made
            // for a reference is filled, not made twice.
            file.lookupOrCreate(NodeClassId::MGroup, resid)->Read(file, in);
            EXPECT_TRUE(in.remaining().empty());
        }
        ISceneGNode* child = file.lookupOrCreate(NodeClassId::MGroup, 2);
        ISceneGNode* three = file.lookupOrCreate(NodeClassId::MGroup, 3);
        // Whatever the order, the tree is a tree: no node is its own ancestor.
        for (ISceneGNode* n : {static_cast<ISceneGNode*>(root), child, three}) {
            int depth = 0;
            // The limit of 10 ends the walk if the parents form a loop, so the test fails instead
            // of hanging. With three nodes the longest valid chain has two parents, hence the
            // check for less than 3.
            for (ISceneGNode* p = n->parent(); p && depth < 10; p = p->parent())
                ++depth;
            EXPECT_LT(depth, 3);
        }
        EXPECT_EQ(three->parent(), child);
        EXPECT_FALSE(child->asGroup()->ContainsChild(child));

        MemStorage in(bytesOf(record("cycle_duplicate")["bytes"]), false);
        in.readCompactUInt();
        in.readCompactUInt();
        MGroup* other = file.lookupOrCreate(NodeClassId::MGroup, 4)->asGroup();
        other->Read(file, in);
        // The record refers to node 3, which already has a parent. The reference is dropped and
        // logged, and node 3 stays where it was.
        EXPECT_EQ(other->childCount(), 0);
        EXPECT_EQ(three->parent(), child);
        EXPECT_TRUE(log->contains("Duplicate Node insertion attempted:"));
        EXPECT_TRUE(log->contains("This node already has a parent:"));
        // The top of whichever order built the tree deletes it.
        ISceneGNode* top = root;
        while (top->parent())
            top = top->parent();
        delete top;
        // This group took no children and has no parent, so deleting the tree above does not reach
        // it.
        delete other;
    }
}

TEST_F(NodeRecords, ManyChildrenAreNotDroppedWhileTheyAreRead)
{
    // A group whose limit was raised is read whole, then takes its stored limit.
    MGroup big;
    // Raised before the children are added, so that the limit cannot turn any of the 1200 away.
    big.SetMaxChildren(1500);
    for (int i = 0; i < 1200; ++i) {
        auto* child = factory.CreateMGroup();
        // The numbers run from 100 to 1299 without repeats. References are resolved by resid, so
        // two children with one number would be read back as the same node and the second
        // reference skipped.
        child->rebindResID(static_cast<std::uint32_t>(100 + i));
        big.AddChild(child);
    }
    RecordFile out(factory, RecordFormat::Current, strings);
    MemStorage storage;
    big.Write(out, storage);

    RecordFile file(factory, RecordFormat::Current, strings);
    MemStorage in(storage.buffer(), false);
    // Starts with the limit of a new group, not 1500; that number has to come from the record, and
    // all 1200 children must be taken in spite of it.
    MGroup copy;
    readInto(&copy, file, in);
    EXPECT_EQ(copy.childCount(), 1200);
    EXPECT_EQ(copy.maxChildren(), 1500);
}

TEST_F(NodeRecords, DamagedRecordsFailWithAnException)
{
    const std::string bytes = bytesOf(record("group_children")["bytes"]);
    // The cuts fall near the start and in the last bytes, so reading runs out at different fields.
    // Each one has to end in an exception, not in a group that is only partly filled.
    for (std::size_t cut : {std::size_t(3), std::size_t(8), bytes.size() - 3, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        RecordFile file(factory, RecordFormat::Current, strings);
        MemStorage in(bytes.substr(0, cut), false);
        MGroup group;
        EXPECT_THROW(readInto(&group, file, in), IException);
    }
    // A child reference of a class id without a description names nothing to make.
    std::string unknownClass = bytes;
    // The search starts at offset 12 to pass over earlier bytes that happen to be 5. The fixture
    // must keep a child's class id of 5 at or after that offset, because find() gives no valid
    // index otherwise.
    unknownClass[bytes.find('\x05', 12)] = '\x00';
    RecordFile file(factory, RecordFormat::Current, strings);
    MemStorage in(unknownClass, false);
    MGroup group;
    const IException e = TWTest::thrownBy([&] { readInto(&group, file, in); });
    EXPECT_NE(e.message().find("no node of class 0"), std::string::npos);
}

TEST_F(NodeRecords, RecordsOfClassesNotBuiltFailClearly)
{
    TWTest::LogCapture log;
    RecordFile file(factory, RecordFormat::Current, strings);
    for (std::int32_t id : {NodeClassId::IVisualText, NodeClassId::ISequence, NodeClassId::IAudioTrack2}) {
        std::unique_ptr<ISceneGNode> node(factory.CreateNode(id));
        // The record of a plain group serves for all three classes: the read is refused because of
        // the node's class, so the content does not matter.
        MemStorage in(bytesOf(record("group_plain")["bytes"]), false);
        const IException e = TWTest::thrownBy([&] { readInto(node.get(), file, in); });
        EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
        EXPECT_NE(e.message().find(std::string(node->GetClassDescription()->name()) + " is not built yet"),
                  std::string::npos);
        MemStorage out;
        EXPECT_THROW(node->Write(file, out), IException);
    }
    EXPECT_TRUE(log->contains("is not built yet: its file record cannot be read"));
}

TEST_F(NodeRecords, PinPackagesAreStoredWithTheirNode)
{
    const Fixture& f = record("node_pins");
    RecordFile file(factory, RecordFormat::Current, strings);
    MemStorage in(bytesOf(f["bytes"]), false);
    LeafNode leaf(nullptr);
    readInto(&leaf, file, in);
    EXPECT_TRUE(in.remaining().empty());
    EXPECT_EQ(leaf.flags(), f.number("flags"));
    // Asked for before any GetPinPackage(), which could build a package from the class; a package
    // found here can only come from the record.
    IPinPackage* package = leaf.pinPackage();
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(package->pinCount(), 2u);
    EXPECT_EQ(package->GetPin(0)->name().text(), "Pin");
    EXPECT_EQ(package->GetPin(0)->descriptor(), prop(PropId::Visible));
    EXPECT_EQ(package->GetPin(1)->name().text(), "Root");
    EXPECT_EQ(package->GetPin(1)->descriptor(), prop(PropId::InputEnabled));
    EXPECT_EQ(written(&leaf), f["rewrite"]);
    // A stored package is the node's own: fetching it builds nothing from the class.
    EXPECT_EQ(leaf.GetPinPackage(), package);
    EXPECT_TRUE(leaf.hasFlag(NodeFlag::HasPins));

    // Values by pin name reach the pins' properties.
    EXPECT_TRUE(leaf.SetPinValue(atom("Pin"), IVariant(false)));
    EXPECT_FALSE(leaf.isVisible());
    IVariant out;
    EXPECT_TRUE(leaf.GetPinValue(atom("Pin"), out));
    EXPECT_FALSE(out.toBool());
    PropertyValueList tagged;
    // The entry has a name but no property descriptor, so applyValues() has to find its target
    // through the pin called "Root".
    tagged.add(atom("Root"), nullptr, IVariant(false));
    EXPECT_TRUE(leaf.applyValues(tagged));
    EXPECT_FALSE(leaf.isInputEnabled());

    // The pins go with a clone, and their names with the strings.
    std::unique_ptr<ISceneGNode> copy(leaf.Clone());
    ASSERT_NE(copy->pinPackage(), nullptr);
    EXPECT_EQ(copy->pinPackage()->pinCount(), 2u);
    // The clone's package must point to the clone: with the leaf's own package shared, values set
    // through the copy would reach the original.
    EXPECT_EQ(copy->pinPackage()->node(), copy.get());
    // Made without the fixture strings, so the count below shows only what the leaf registers
    // besides the entry for the empty string.
    RecordFile names(factory, RecordFormat::Current);
    leaf.registerStrings(names);
    EXPECT_EQ(names.strings().size(), 4u); // "", the node's name, "Pin", "Root"
}

TEST_F(NodeRecords, NodeReferenceListsStoreClassAndResidOfEachNode)
{
    const Fixture& f = record("node_reference");
    RecordFile file(factory, RecordFormat::Current, strings);
    MemStorage in(bytesOf(f["bytes"]), false);
    INodeReference list(nullptr);
    readInto(&list, file, in);
    EXPECT_TRUE(in.remaining().empty());
    EXPECT_EQ(list.nflags(), f.number("nflags"));
    // The entry without a resid is dropped; the others are the file's nodes of those resids.
    std::string listed;
    for (ISceneGNode* node : list.nodes())
        listed +=
            (listed.empty() ? "" : ",") + std::to_string(node->GetClassID()) + ":" + std::to_string(node->resid());
    EXPECT_EQ(listed, f["listed"]);
    // The list holds the file's own node for resid 30, not a copy, so a record read for that resid
    // later fills the node listed here.
    EXPECT_EQ(list.nodes()[0], file.lookupOrCreate(NodeClassId::MGroup, 30));
    EXPECT_EQ(written(&list), f["rewrite"]);
}

TEST_F(NodeRecords, RegisterStringsOnlyForSavableNodes)
{
    RecordFile file(factory, RecordFormat::Current);
    LeafNode saved("Saved");
    LeafNode authoring("AuthoringOnly");
    // Setting this pin is what keeps the node from being saved. Neither its name nor the pin's may
    // appear among the strings.
    authoring.SetPinValue(atom("AuthoringOnlyNode"), IVariant(true));
    LeafNode transient("Transient");
    transient.setPersistentTree(false, false);
    for (ISceneGNode* n : {static_cast<ISceneGNode*>(&saved), static_cast<ISceneGNode*>(&authoring),
                           static_cast<ISceneGNode*>(&transient)})
        n->registerStrings(file);
    // The empty string at index 0 and "Saved" at index 1 are all there is; the transient node,
    // taken out by setPersistentTree(), adds nothing either.
    ASSERT_EQ(file.strings().size(), 2u);
    EXPECT_EQ(file.strings()[1].text(), "Saved");
}
