// Pins and pin packages: the class's pins, finding pins by dotted names through
// node-valued pins, adding and replacing pins, sub-property names, the referred
// node (by path, by search, through a foreign pin, fanned out to children), the
// stored form, and the node flags pins keep.
#include "PinTestDoubles.h"
#include "RecordFixtures.h"
#include "foundation/MemStorage.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

TEST(Pins, APackageFromAClassTableHasOnePinPerPinProperty)
{
    MGroup node("Node");
    node.setHasPins(true);
    IPinPackage package(&node);
    const PropertyDescriptor* table[] = {
        prop(PropId::Active),      prop(PropId::ThisNode), prop(PropId::SyncFinishedTrigger),
        prop(PropId::MaxChildren), prop(PropId::Location), nullptr};
    EXPECT_EQ(package.createFromDescriptors(PropertyList(table)), 4);
    EXPECT_FALSE(node.hasFlag(NodeFlag::HasPins));
    struct Case {
        const char* name;
        std::uint32_t pflags;
    };
    // The upper half of the access flags, plus out for a readable property, else in for a settable one.
    const Case cases[] = {{"Active", 0x3}, {"ThisNode", 0x2}, {"SyncFinishedTrigger", 0x3}, {"Location", 0x83}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        IPin* pin = package.GetPin(i);
        EXPECT_EQ(pin->name().text(), cases[i].name);
        EXPECT_EQ(pin->pflags(), cases[i].pflags);
        EXPECT_EQ(pin->datatype(), 0u);
        EXPECT_TRUE(pin->ndref().isNull());
        EXPECT_EQ(pin->package(), &package);
    }
    EXPECT_EQ(package.FindPin(atom("MaxChildren")), nullptr);

    // A node builds its package from its class on first use.
    MGroup group("Group");
    IPinPackage* own = group.GetPinPackage();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->node(), &group);
    EXPECT_NE(own->FindPin(atom("Visible")), nullptr);
    EXPECT_NE(own->FindPin(atom("GroupLocation")), nullptr);
    EXPECT_EQ(group.GetPinPackage(), own);
}

TEST(Pins, DottedNamesFollowNodeValuedPinsOrNameSubProperties)
{
    MGroup root("Root");
    auto* other = new ValueNode("Other");
    root.AddChild(other);
    IPin* far = addPin(other, "Far", PropId::Visible);
    IPin* self = addPin(&root, "Self", PropId::ThisNode, PinFlag::Out, "Other");
    IPin* place = addPin(&root, "Place", PropId::GroupLocation);
    IPinPackage* package = root.GetPinPackage();

    // a.b through a pin of ThisNode: pin b of the node pin a resolves to.
    EXPECT_EQ(package->FindPin(atom("Self.Far")), far);
    EXPECT_EQ(package->FindPin(atom("Self.Nothing")), nullptr);
    // Through an ordinary property the tail is a sub-property path.
    EXPECT_EQ(package->FindPin(atom("Place.X")), place);
    EXPECT_EQ(package->FindPin(atom("Place")), place);
    EXPECT_EQ(package->FindPin(atom("Nothing.X")), nullptr);
    EXPECT_EQ(self->getNode(), other);

    // Sub-properties by name, and back.
    EXPECT_EQ(place->findSubProperty(atom("Place")), prop(PropId::GroupLocation));
    EXPECT_EQ(place->findSubProperty(atom("Place.X")), prop(PropId::GroupLocationX));
    EXPECT_EQ(place->findSubProperty(atom("GroupLocation.Y")), prop(PropId::GroupLocationY));
    EXPECT_EQ(place->findSubProperty(atom("Self.Place.Y")), prop(PropId::GroupLocationY));
    EXPECT_EQ(place->findSubProperty(atom("Place.Z")), nullptr);
    EXPECT_EQ(far->findSubProperty(atom("Far.Whatever")), prop(PropId::Visible)) << "no sub-properties";
    EXPECT_EQ(place->stripToProperty(atom("a.b.GroupLocation.X")).text(), "GroupLocation.X");
    EXPECT_EQ(place->stripToProperty(atom("groupLOCATION.X")).text(), "groupLOCATION.X");
    EXPECT_EQ(place->stripToProperty(atom("Pos.X")).text(), "X");
    EXPECT_EQ(place->stripToProperty(atom("Plain")).text(), "Plain");
    EXPECT_EQ(package->GetSubPropertyPath(atom("Place"), prop(PropId::GroupLocationX)), "Place.X");
    EXPECT_EQ(package->GetSubPropertyPath(atom("Place"), prop(PropId::GroupLocation)), "Place");
    EXPECT_EQ(package->GetSubPropertyPath(atom("Place"), prop(PropId::LocationX)), "");
    EXPECT_EQ(package->GetSubPropertyPath(atom("Nothing"), prop(PropId::GroupLocationX)), "");
    EXPECT_EQ(IPinPackage::buildSubPropertyPath(prop(PropId::Location), prop(PropId::LocationY)), "Location.Y");

    // The pin pushed into for a child's change: its property or a sub-property, its node, its bits.
    EXPECT_EQ(package->findPinFor(other, prop(PropId::ThisNode), PinFlag::Out), self);
    EXPECT_EQ(package->findPinFor(other, prop(PropId::ThisNode), PinFlag::In), nullptr);
    // The class's own pins come first.
    EXPECT_EQ(package->findPinFor(&root, prop(PropId::ThisNode), PinFlag::Out), package->FindPin(atom("ThisNode")));
    EXPECT_EQ(package->findPinFor(&root, prop(PropId::GroupLocation), PinFlag::Out),
              package->FindPin(atom("GroupLocation")));
    package->removePin(package->FindPin(atom("GroupLocation")));
    EXPECT_EQ(package->findPinFor(&root, prop(PropId::GroupLocation), PinFlag::Out), place);
    EXPECT_EQ(package->findPinFor(&root, prop(PropId::GroupLocationX), PinFlag::Out), nullptr)
        << "a pin of a sub-property is found for its property, not the other way round";
}

TEST(Pins, AddingAPinOfANamePresentReplacesIt)
{
    ValueNode node("Node");
    IPinPackage* package = node.GetPinPackage();
    const std::size_t before = package->pinCount();
    EXPECT_FALSE(node.hasFlag(NodeFlag::HasPins));
    addPin(&node, "Speed", PropId::Visible);
    EXPECT_TRUE(node.hasFlag(NodeFlag::HasPins));
    IPin* replaced = addPin(&node, "Speed", PropId::InputEnabled, PinFlag::In);
    EXPECT_EQ(package->pinCount(), before + 1);
    EXPECT_EQ(package->FindPin(atom("Speed")), replaced);
    EXPECT_EQ(replaced->descriptor(), prop(PropId::InputEnabled));
    // Rebuilding from the class drops the node's own pins and its flag.
    package->createFromDescriptors(node.GetClassDescription()->properties());
    EXPECT_EQ(package->FindPin(atom("Speed")), nullptr);
    EXPECT_FALSE(node.hasFlag(NodeFlag::HasPins));
}

TEST(Pins, ThePinsNodeByPathSearchForeignAndFanOut)
{
    MGroup root("Root");
    auto* holder = new ValueNode("Holder");
    auto* inner = new ValueNode("Inner");
    auto* target = new ValueNode("Target");
    root.AddChild(holder);
    holder->AddChild(inner);
    inner->AddChild(target);
    root.onActiveTraversal(true);
    for (ValueNode* n : {holder, inner, target})
        n->hold(PropId::MaxChildren, {IVariant(1)});

    // By path from the package's node; the node found is marked pin-connected.
    IPin* byPath = addPin(holder, "Deep", PropId::MaxChildren, PinFlag::In | PinFlag::Out, "./Inner.Target");
    EXPECT_EQ(byPath->getNode(), target);
    EXPECT_TRUE(target->hasFlag(NodeFlag::PinsBound));
    IPin* missing = addPin(holder, "Missing", PropId::MaxChildren, PinFlag::Out, "./Nowhere");
    EXPECT_FALSE(missing->resolveNode());
    PropertyValueList none;
    EXPECT_EQ(missing->getValues(prop(PropId::MaxChildren), none, 0), 0);

    // By search below the root: looked up again once the node found is not active.
    IPin* search = addPin(holder, "Found", PropId::MaxChildren, PinFlag::In | PinFlag::Out | PinFlag::Search, "Target");
    EXPECT_EQ(search->getNode(), target);
    inner->RemoveChild(target, false);
    auto* second = new ValueNode("Target");
    second->hold(PropId::MaxChildren, {IVariant(2)});
    inner->AddChild(second);
    EXPECT_FALSE(target->isActive());
    EXPECT_EQ(search->getNode(), second);
    delete target;
    // With a search root of its own.
    IPin* rooted = addPin(holder, "Rooted", PropId::MaxChildren, PinFlag::Out | PinFlag::Search, "Target");
    rooted->setSearch(atom("./Inner"));
    EXPECT_EQ(rooted->getNode(), second);
    // A package of a node that is no group searches nothing.
    ISceneGNode* leaf = new LeafNode("Leaf");
    holder->AddChild(leaf);
    IPin* fromLeaf = addPin(leaf, "Found", PropId::Visible, PinFlag::Search, "Target");
    EXPECT_EQ(fromLeaf->getNode(), nullptr);

    // Through a foreign pin of the referred node.
    addPin(second, "Count", PropId::MaxChildren);
    IPin* foreign =
        addPin(holder, "Other", PropId::Visible, PinFlag::In | PinFlag::Out | PinFlag::Foreign, "./Inner.Target");
    foreign->setForeign(atom("Count"));
    PropertyValueList values;
    EXPECT_EQ(foreign->getValues(prop(PropId::MaxChildren), values, 0), 1);
    EXPECT_EQ(values[0].value.toInt(), 2);
    EXPECT_EQ(values[0].pinName.text(), "Other");
    PropertyValueList in;
    in.add(prop(PropId::MaxChildren), IVariant(5));
    PropertyValueIter cursor = in.begin();
    EXPECT_EQ(foreign->setValues(cursor, in.end()), 1);
    EXPECT_EQ(second->value(PropId::MaxChildren).toInt(), 5);
    foreign->setForeign(atom("NoSuchPin"));
    values.clear();
    EXPECT_EQ(foreign->getValues(prop(PropId::MaxChildren), values, 0), 0);

    // Fanned out to the children of the referred group: each takes the same values.
    auto* fan = new ValueNode("Fan");
    root.AddChild(fan);
    std::vector<ValueNode*> children;
    for (const char* name : {"A", "B", "C"}) {
        children.push_back(new ValueNode(name));
        children.back()->hold(PropId::MaxChildren, {IVariant(0)});
        fan->AddChild(children.back());
    }
    IPin* fanOut = addPin(fan, "All", PropId::MaxChildren, PinFlag::In | PinFlag::FanOut);
    PropertyValueList seven;
    seven.add(prop(PropId::MaxChildren), IVariant(7));
    seven.add(prop(PropId::Visible), IVariant(false));
    cursor = seven.begin();
    EXPECT_EQ(fanOut->setValues(cursor, seven.end()), 1);
    EXPECT_EQ(cursor, seven.begin() + 1);
    for (ValueNode* child : children)
        EXPECT_EQ(child->value(PropId::MaxChildren).toInt(), 7);
    // Not a group, or no children: nothing is written.
    IPin* fanLeaf = addPin(leaf, "All", PropId::Visible, PinFlag::In | PinFlag::FanOut);
    cursor = seven.begin();
    EXPECT_EQ(fanLeaf->setValues(cursor, seven.end()), 0);
    auto* empty = new ValueNode("Empty");
    root.AddChild(empty);
    cursor = seven.begin();
    EXPECT_EQ(addPin(empty, "All", PropId::MaxChildren, PinFlag::FanOut)->setValues(cursor, seven.end()), 0);
}

TEST(Pins, AValueWithoutADescriptorIsAddressedByItsPinName)
{
    ValueNode node("Node");
    node.hold(PropId::Location, {IVariant(1.0f), IVariant(2.0f)});
    IPin* pin = addPin(&node, "Pos", PropId::Location);
    TraceCapture trace;
    PropertyValueList list;
    list.add(atom("Pos"), nullptr, IVariant(5.0f));
    list.add(NameAtom(), continuationDescriptor(), IVariant(6.0f));
    PropertyValueIter cursor = list.begin();
    EXPECT_EQ(pin->setValues(cursor, list.end()), 2);
    EXPECT_EQ(cursor, list.end());
    EXPECT_EQ(node.value(PropId::Location, 1).toFloat(), 6.0f);

    // A name the pin cannot place: nothing is written and the trace says why.
    PropertyValueList unknown;
    unknown.add(atom("Pos.Z"), nullptr, IVariant(1.0f));
    cursor = unknown.begin();
    EXPECT_EQ(pin->setValues(cursor, unknown.end()), 0);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_NE(trace.lines[0].find("Property Descriptor not found for requested Property."), std::string::npos);
    EXPECT_NE(trace.lines[0].find("PinName      : Pos.Z"), std::string::npos);
}

TEST(Pins, PackagesAreStoredWithAOneByteCount)
{
    NumberedPins pins("Node", 300, 300);
    IPinPackage* package = pins.package;
    RecordFile& file = pins.file;
    // More than the count holds (refused past it): the first 255 are stored.
    ValueNode back("Back");
    IPinPackage read(&back);
    EXPECT_TRUE(pins.writeAndRead(read));
    ASSERT_EQ(read.pinCount(), 255u);
    EXPECT_EQ(read.GetPin(254)->name().text(), "P254");
    EXPECT_TRUE(read.GetPin(0)->equal(*package->GetPin(0)));

    // A property id without a descriptor gives a pin that reads and writes nothing,
    // and keeps the id it was stored with.
    MemStorage odd;
    odd.writeByte(1);
    odd.writeCompactUInt(1);
    odd.writeByte(0x3);
    odd.writeByte(0);
    odd.writeCompactUInt(0);
    odd.writeCompactUInt(9999);
    MemStorage oddIn(odd.buffer(), false);
    IPinPackage unknown(&back);
    unknown.Read(file, oddIn);
    ASSERT_EQ(unknown.pinCount(), 1u);
    IPin* pin = unknown.GetPin(0);
    EXPECT_EQ(pin->descriptor(), nullptr);
    EXPECT_EQ(pin->uid(), 9999u);
    PropertyValueList values;
    EXPECT_EQ(pin->getValues(pin->descriptor(), values, 0), 0);
    MemStorage again;
    unknown.Write(file, again);
    EXPECT_EQ(again.buffer(), odd.buffer());
}
