// Nodes made by class id, the classes that are placeholders here, and the
// handles by which nodes travel inside values.
#include "foundation/ScopedInstall.h"
#include "SceneTestDoubles.h"
#include "scenegraph/IClassNode.h"
#include "scenegraph/PlaceholderNodes.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestLog.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

// The registry decides what to expect for an id: CreateNode must return null where there is no
// description or an abstract one, and a node of the described class elsewhere.
TEST(NodeFactory, EveryRegisteredClassIdMakesANodeOfThatClass)
{
    ISceneGraphFactory factory;
    int made = 0;
    for (std::int32_t id = 0; id < kNodeClassSlots; ++id) {
        SCOPED_TRACE(id);
        const ISceneGNodeClassDescription* d = NodeClassRegistry::descriptionById(id);
        std::unique_ptr<ISceneGNode> node(factory.CreateNode(id));
        // The null test has to come first, because isAbstract() is called through d.
        if (!d || d->isAbstract()) {
            EXPECT_EQ(node, nullptr); // ids without a class, and abstract bases
            continue;
        }
        ASSERT_NE(node, nullptr);
        ++made;
        EXPECT_EQ(node->GetClassID(), id);
        EXPECT_EQ(node->GetClassDescription(), d);
        EXPECT_EQ(node->asGroup() != nullptr, isGroupClass(d));
        // Scenes are named "Scene" from the start.
        EXPECT_EQ(node->name().text(), id == NodeClassId::IScene ? "Scene" : "Node");
        EXPECT_EQ(node->parent(), nullptr);
        EXPECT_EQ(node->resid(), 0u);
        EXPECT_NE(factory.prototype(id), nullptr);
        // The node is deleted at the end of this pass, so handing out the prototype itself would
        // leave the factory with a dangling pointer.
        EXPECT_NE(factory.prototype(id), node.get());
        // Clones keep the class.
        std::unique_ptr<ISceneGNode> copy(node->Clone());
        EXPECT_EQ(copy->GetClassDescription(), d);
    }
    // Without this floor the loop could pass on an empty registry, where every id takes the null
    // branch.
    EXPECT_GE(made, 55);
    // Lookup by class name and by id must lead to one shared prototype, so the pointers are
    // compared, not the contents.
    EXPECT_EQ(factory.prototype(TWString("MGroup")), factory.prototype(NodeClassId::MGroup));
}

TEST(NodeFactory, ClassIdsOutOfRangeThrow)
{
    ISceneGraphFactory factory;
    // The bad ids lie on both sides of the range, down to the smallest 32-bit value. The lambda
    // deletes what CreateNode returns, so a call that does not throw leaks nothing.
    for (std::int32_t id : {87, -1, 1000, std::numeric_limits<std::int32_t>::min()}) {
        const IException e = TWTest::thrownBy([&] { delete factory.CreateNode(id); });
        EXPECT_EQ(e.code(), 5120);
        EXPECT_EQ(e.message(), "ISceneGraphFactory::CreateNode() passed invalid node type");
    }
    // Ids 0 and 1 are inside the range but give no node, so a caller has to expect a null result
    // as well as an exception.
    EXPECT_EQ(factory.CreateNode(0), nullptr);
    EXPECT_EQ(factory.CreateNode(1), nullptr);
}

TEST(NodeFactory, GroupsAreDistinctAndNamed)
{
    ISceneGraphFactory factory;
    std::unique_ptr<MGroup> a(factory.CreateMGroup());
    std::unique_ptr<MGroup> b(factory.CreateMGroup("Named"));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->name().text(), "Node");
    EXPECT_EQ(b->name().text(), "Named");
    // The whole flag word is compared, so an extra default bit fails the test just as a missing
    // one does.
    EXPECT_EQ(a->baseflags(), BaseFlag::SendOnFinished | BaseFlag::GroupActivateTopDown);
    EXPECT_EQ(a->maxChildren(), 1000);
    EXPECT_EQ(a->flags(), NodeFlag::Default);
    EXPECT_EQ(factory.defaultFont().face, "Arial");
    EXPECT_EQ(factory.defaultFont().pointSize, 10);
    std::unique_ptr<ISceneGNode> classNode(factory.CreateNode(NodeClassId::IClassNode));
    // The cast checks the C++ type, which a matching class id alone would not prove.
    EXPECT_NE(dynamic_cast<IClassNode*>(classNode.get()), nullptr);
    std::unique_ptr<ISceneGNode> sequence(factory.CreateISequence("seq"));
    EXPECT_EQ(sequence->GetClassID(), NodeClassId::ISequence);
}

TEST(NodeFactory, PlaceholdersCarryTheBasePartAndSaySoForTheRest)
{
    ISceneGraphFactory factory;
    // The capture has to exist before the failing read, or the logged message checked below would
    // be missed.
    TWTest::LogCapture log;
    std::unique_ptr<ISceneGNode> text(factory.CreateIVisualText("caption"));
    ASSERT_NE(text, nullptr);
    text->SetVisible(false);
    EXPECT_FALSE(text->isVisible());
    PropertyValueList values;
    // Reading from a placeholder has three outcomes: a property of the base part is returned and
    // counted (1), one the class does not have gives 0, and one it has but cannot serve yet throws
    // NotImplemented.
    EXPECT_EQ(text->GetProperty(prop(PropId::Name), values, 0), 1);
    EXPECT_EQ(values[0].value.toString(), "caption");
    EXPECT_EQ(text->GetProperty(prop(PropId::Finished), values, 0), 0); // not one of its properties
    const IException e = TWTest::thrownBy([&] { text->GetProperty(prop(PropId::Text), values, 0); });
    EXPECT_EQ(e.code(), ErrorCode::NotImplemented);
    EXPECT_EQ(e.message(), "IVisualText is not built yet: Text");
    EXPECT_TRUE(log->contains("IVisualText is not built yet: Text"));
    PropertyValueList set;
    set.add(prop(PropId::Text), IVariant("words"));
    PropertyValueIter cursor = set.begin();
    EXPECT_THROW(text->SetProperty(cursor, set.end()), IException);
    VDictionary byName;
    EXPECT_THROW(text->GetPropertiesByName(byName, true), IException);

    // Group placeholders hold children like any group.
    std::unique_ptr<ISceneGNode> window(factory.CreateNode(NodeClassId::UIWindow));
    MGroup* g = window->asGroup();
    ASSERT_NE(g, nullptr);
    // The group takes over the new child, so nothing here deletes it. Cloning the window must copy
    // that child and the group's location as well.
    g->AddChild(factory.CreateNode(NodeClassId::IVisualImage));
    g->SetGroupLocation(4, 5);
    std::unique_ptr<ISceneGNode> copy(window->Clone());
    EXPECT_EQ(copy->asGroup()->childCount(), 1);
    EXPECT_EQ(copy->asGroup()->GetChild(0)->GetClassID(), NodeClassId::IVisualImage);
    EXPECT_FLOAT_EQ(copy->asGroup()->locationX(), 4.0f);
}

TEST(NodeFactory, AttachedFactoriesAreKept)
{
    // Static, so that the lambda can count without capturing anything. It outlives the test body,
    // hence the reset to 0 before use.
    static int made;
    made = 0;
    const NodeFactory own = [] () -> ISceneGNode* {
        ++made;
        return new MGroup("own");
    };
    {
        // The slot has to be filled before the factory is constructed. The guard puts the former
        // entry back when the block ends.
        ScopedInstall<NodeFactory> pause(nodeFactorySlot(NodeClass::IPause), own);
        ISceneGraphFactory factory; // attaches its own only where none is
        std::unique_ptr<ISceneGNode> node(factory.CreateIPause());
        EXPECT_EQ(node->name().text(), "own");
        EXPECT_EQ(made, 1);
    }
    registerSceneGraphNodeFactories();
    // A guard that left own in the slot would be noticed here, after its block.
    EXPECT_NE(nodeClassDescription(NodeClass::IPause).factory(), own);
}

TEST(NodeHandlesTest, HandlesNameLiveNodesOnly)
{
    // Held by raw pointer because the test deletes the nodes itself to see what becomes of their
    // handles.
    auto* node = new LeafNode("n");
    const std::uint32_t h = node->handle();
    EXPECT_GE(h, NodeHandles::kFirst);
    EXPECT_EQ(node->handle(), h);
    EXPECT_EQ(NodeHandles::resolve(h), node);
    // A value may carry a handle as int or long long, but digits in a string are not converted, so
    // "65536" gives null.
    EXPECT_EQ(nodeFromValue(IVariant(static_cast<int>(h))), node);
    EXPECT_EQ(nodeFromValue(IVariant(static_cast<long long>(h))), node);
    EXPECT_EQ(nodeFromValue(nodeValue(node)), node);
    EXPECT_EQ(nodeFromValue(IVariant(TWString("65536"))), nullptr);
    EXPECT_TRUE(nodeValue(nullptr).isNull());
    auto* other = new LeafNode("other");
    EXPECT_NE(other->handle(), h);
    delete node;
    EXPECT_EQ(NodeHandles::resolve(h), nullptr); // never a reused object
    // later may be allocated at the address just freed, so its handle must differ even where the
    // pointer is the same.
    auto* later = new LeafNode("later");
    EXPECT_NE(later->handle(), h);
    // Numbers up to 65535 name no node, so a small integer in a value is not mistaken for a
    // handle.
    for (int small : {0, 1, 2, 100, 65535})
        EXPECT_EQ(NodeHandles::resolve(static_cast<std::uint32_t>(small)), nullptr);
    delete other;
    delete later;
}
