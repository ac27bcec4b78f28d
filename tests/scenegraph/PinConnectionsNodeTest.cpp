// The pin-connections node: connecting on activation (one live connection per
// expansion, owned by its file's manager), disconnecting on deactivation (also
// with the keep flag), InitialConnections in the in-process value form, the
// stored list, and clones without live connections.
#include "PinTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IPinConnectionsNode.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

ConnSpec spec(const char* from, const char* to, std::uint32_t flags = 0)
{
    return ConnSpec(TWString(from), TWString("Max"), TWString(to), TWString("Max"), flags);
}

// A managed graph whose contents hold A, B, C (with a pin "Max" each), a group
// Row of two such nodes, and the pin-connections node.
struct Wired {
    Wired()
    {
        for (ValueNode* n : {a, b, c, r1, r2}) {
            n->hold(PropId::MaxChildren, {IVariant(0)});
            addPin(n, "Max", PropId::MaxChildren);
        }
        MGroup* contents = graph->contentsGroup();
        for (ValueNode* n : {a, b, c})
            contents->AddChild(n);
        contents->AddChild(row);
        row->AddChild(r1);
        row->AddChild(r2);
        contents->AddChild(node);
    }
    static void set(ValueNode* n, int value)
    {
        PropertyValueList list;
        list.add(prop(PropId::MaxChildren), IVariant(value));
        PropertyValueIter cursor = list.begin();
        n->SetProperty(cursor, list.end());
    }
    static IVariant value(ValueNode* n) { return n->value(PropId::MaxChildren); }

    ISceneGraphFactory factory;
    ManagedGraph* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    ValueNode* a = new ValueNode("A");
    ValueNode* b = new ValueNode("B");
    ValueNode* c = new ValueNode("C");
    MGroup* row = new MGroup("Row");
    ValueNode* r1 = new ValueNode("R1");
    ValueNode* r2 = new ValueNode("R2");
    IPinConnectionsNode* node = new IPinConnectionsNode("Wiring");
};

Blob initialConnections(IPinConnectionsNode& node)
{
    PropertyValueList values;
    EXPECT_EQ(node.GetProperty(prop(PropId::InitialConnections), values), 1);
    return values[0].value.toBlob();
}

int setInitialConnections(IPinConnectionsNode& node, const Blob& blob)
{
    PropertyValueList values;
    values.add(prop(PropId::InitialConnections), IVariant(blob));
    PropertyValueIter cursor = values.begin();
    const int taken = node.SetProperty(cursor, values.end());
    EXPECT_EQ(cursor, values.end());
    return taken;
}

} // namespace

TEST(PinConnectionsNode, ConnectsWhileActiveAndDropsEveryConnectionOnDeactivation)
{
    Wired w;
    // A missing from node makes nothing and does not stop the ones after it; a
    // wildcard makes one connection per child; the keep flag changes nothing here.
    w.node->SetConnections({spec("/A", "/B"), spec("/Nobody", "/C"), spec("/A", "/Row.*", ConnFlag::Keep)}, true);
    EXPECT_EQ(w.node->liveConnectionCount(), 0u) << "an inactive node only stores";

    w.graph->contentsGroup()->onActiveTraversal(true);
    ASSERT_EQ(w.node->liveConnectionCount(), 3u);
    for (const auto& connection : w.node->liveConnections()) {
        EXPECT_EQ(connection->owner(), w.manager.get()) << "owned by the file's manager";
        EXPECT_EQ(connection->state(), IPinConnection::kConnected);
    }
    Wired::set(w.a, 7);
    EXPECT_EQ(Wired::value(w.b).toInt(), 7);
    EXPECT_EQ(Wired::value(w.r1).toInt(), 7);
    EXPECT_EQ(Wired::value(w.r2).toInt(), 7);
    EXPECT_EQ(Wired::value(w.c).toInt(), 0);

    w.node->onActiveTraversal(false);
    EXPECT_EQ(w.node->liveConnectionCount(), 0u);
    EXPECT_EQ(w.a->pinPackage()->connectionCount(), 0u) << "the keep flag concerns pin packages only";
    Wired::set(w.a, 9);
    EXPECT_EQ(Wired::value(w.b).toInt(), 7);

    // Activated again: connected again.
    w.node->onActiveTraversal(true);
    EXPECT_EQ(w.node->liveConnectionCount(), 3u);
    // A clone has the list and no connection.
    std::unique_ptr<ISceneGNode> copy(w.node->Clone());
    auto* cloned = dynamic_cast<IPinConnectionsNode*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->connSpecs(), w.node->connSpecs());
    EXPECT_EQ(cloned->liveConnectionCount(), 0u);
}

TEST(PinConnectionsNode, InitialConnectionsCopiesAnotherNodesListWithoutDuplicates)
{
    Wired w;
    w.node->SetConnections({spec("/A", "/B"), spec("/B", "/C")}, true);
    const Blob blob = initialConnections(*w.node);

    // Into a node that holds one of them already: the set replaces the list.
    auto* other = new IPinConnectionsNode("Other");
    w.graph->contentsGroup()->AddChild(other);
    other->SetConnections({spec("/C", "/A")}, true);
    EXPECT_EQ(setInitialConnections(*other, blob), 1);
    EXPECT_EQ(other->connSpecs(), (ConnSpecList{spec("/A", "/B"), spec("/B", "/C")}));
    EXPECT_EQ(other->liveConnectionCount(), 0u) << "inactive: stored only";

    // A list with a duplicate reads once each.
    w.node->SetConnections({spec("/A", "/B"), spec("/A", "/B"), spec("/B", "/C")}, false);
    EXPECT_EQ(setInitialConnections(*other, initialConnections(*w.node)), 1);
    EXPECT_EQ(other->connSpecs().size(), 2u);

    // On an active node the new list is connected at once, the old one dropped.
    w.graph->contentsGroup()->onActiveTraversal(true);
    EXPECT_EQ(other->liveConnectionCount(), 2u);
    IPinConnectionsNode empty;
    EXPECT_EQ(setInitialConnections(*other, initialConnections(empty)), 1);
    EXPECT_EQ(other->liveConnectionCount(), 0u);
    EXPECT_TRUE(other->connSpecs().empty());
}

TEST(PinConnectionsNode, TheListIsStoredWithTheNode)
{
    ISceneGraphFactory factory;
    RecordFile file(factory, RecordFormat::Current);
    IPinConnectionsNode node("Wiring");
    node.SetConnections({spec("A", "B", ConnFlag::TwoWay), spec("B", "C")}, false);
    node.registerStrings(file);
    MemStorage out;
    node.Write(file, out);

    IPinConnectionsNode back;
    MemStorage in = recordBody(out.buffer());
    back.Read(file, in);
    EXPECT_EQ(in.position(), in.size());
    // The stored form adds its presence bits to the flags.
    ASSERT_EQ(back.connSpecs().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const ConnSpec& a = back.connSpecs()[i];
        const ConnSpec& b = node.connSpecs()[i];
        EXPECT_TRUE(a.fromName == b.fromName && a.fromPin == b.fromPin && a.toName == b.toName && a.toPin == b.toPin);
        EXPECT_EQ(a.ioflags & ConnFlag::TwoWay, b.ioflags & ConnFlag::TwoWay);
    }
    EXPECT_EQ(back.liveConnectionCount(), 0u);
}
