/*
 * Checks the fixed descriptions of the node classes and the process-wide tables filled from them.
 * registerAll enters the properties that class lists name into PropertyIdTable and
 * PropertyNameIndex, and puts each class id's description into its slot; findPropertyDescriptor
 * then resolves plain and dotted names. The descriptions can be read without registering, so their
 * tests use a plain suite. The tables are never emptied here, so a test that changes a slot must
 * put it back, and tests that need empty tables run in a child process.
 */
#include "scenegraph/NodeClassRegistry.h"
#include "scenegraph/PropertyIds.h"
#include "scenegraph/SceneGraphNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace TW;

namespace {

// Order and repeats are kept, since the expected lists depend on both: ISwitchNode names 241 twice
// and ISimpleShape2d names 64 twice.
std::vector<std::uint32_t> propertyIds(PropertyList list)
{
    std::vector<std::uint32_t> ids;
    for (const PropertyDescriptor* d : list)
        ids.push_back(d->id());
    return ids;
}

// The span leaves out the terminator that ends the raw array, so the copy holds class ids only.
std::vector<std::int32_t> childIds(const ISceneGNodeClassDescription& d)
{
    auto span = d.childClassIds();
    return {span.begin(), span.end()};
}

// Sixty ids, compared in this order. ChildClassLists relies on the count when it looks for the
// terminator at index 60.
const std::vector<std::int32_t> kGroupChildren = {
    37, 10, 39, 14, 15, 16, 86, 17, 18, 57, 78, 7,  6,  9,  65, 63, 74, 43, 44, 45, 46, 75, 47, 48, 21, 42, 13, 12, 5,  56,
    58, 73, 83, 4,  24, 40, 49, 50, 51, 31, 32, 52, 23, 35, 53, 27, 29, 20, 54, 84, 68, 2,  85, 66, 67, 69, 70, 71, 72, 77};

// The group list with the six behaviour classes after 78.
std::vector<std::int32_t> screenChildren()
{
    std::vector<std::int32_t> ids = kGroupChildren;
    // The id 78 must stay in the group list: if it were missing, find would return the end and the
    // + 1 would step past it. The six ids land at indexes 11 to 16, which makes 66 in all.
    ids.insert(std::find(ids.begin(), ids.end(), 78) + 1, {41, 19, 61, 62, 34, 82});
    return ids;
}

// The ten ids that many classes list first. FileBase has exactly these, while IScene and IAssetBag
// put 162 before them.
const std::vector<std::uint32_t> kBaseProperties = {32, 34, 1, 3, 4, 2, 240, 57, 58, 181};

std::vector<std::uint32_t> baseAnd(std::initializer_list<std::uint32_t> more)
{
    std::vector<std::uint32_t> ids = kBaseProperties;
    ids.insert(ids.end(), more);
    return ids;
}

// Registers once for the whole suite. Doing so again in a process that has already registered is
// harmless, as AddReplacesTheSlotOfItsClassId shows.
class Registered : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NodeClassRegistry::registerAll(); }
};

} // namespace

TEST_F(Registered, PropertyIdTableHoldsWhatTheClassesList)
{
    EXPECT_EQ(PropertyIdTable::count(), 299u);
    std::uint32_t highest = 0;
    std::vector<std::uint32_t> unlisted;
    for (std::uint32_t id = 0; id < PropertyIdTable::kSize; ++id) {
        const PropertyDescriptor* registered = PropertyIdTable::at(id);
        if (registered) {
            // Ids are walked upwards, so the last assignment leaves the highest registered id.
            highest = id;
            // The table must hold the very same descriptor object, not an equal one.
            EXPECT_EQ(registered, AllPropertyDescriptors::at(id)) << id;
        } else if (AllPropertyDescriptors::at(id)) {
            unlisted.push_back(id);
        }
    }
    EXPECT_EQ(highest, 335u);
    // Descriptors that exist but are named by no class list. If a class starts to list one of
    // these 27 ids, it has to leave this list and the count of 299 goes up by one. Id 336 is among
    // them, which is why the highest registered id is 335.
    const std::vector<std::uint32_t> expected = {12,  14,  16,  37,  67,  71,  81,  95,  96,  97,  106, 110, 111, 115,
                                                 161, 168, 175, 182, 266, 286, 308, 309, 310, 319, 320, 321, 336};
    EXPECT_EQ(unlisted, expected);
    // The last two values would be negative as signed 32-bit numbers, so the range check has to
    // hold for the full unsigned range.
    for (std::uint32_t id : {500u, 501u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(PropertyIdTable::at(id), nullptr) << id;
}

TEST_F(Registered, NameIndexKeepsTheDescriptorRegisteredFirst)
{
    // Several descriptors carry each of these names, and the id given is the one that owns it
    // after a normal registerAll. HorzAlignment belongs to 120 although 224 has the same name, so
    // a change in the order of registration can change this table.
    const std::map<std::string, std::uint32_t> shared = {
        {"Alpha", 268}, {"Angle", 10},   {"Bottom", 129}, {"Color", 114}, {"Height", 91},        {"HorzAlignment", 120},
        {"Left", 128},  {"Location", 86}, {"Name", 32},    {"Rect", 201},  {"Right", 130},       {"Top", 127},
        {"Trigger", 19}, {"VertAlignment", 121}, {"Width", 90}, {"X", 87}, {"Y", 88},
    };
    for (const auto& [name, id] : shared) {
        EXPECT_EQ(PropertyNameIndex::find(atom(name)), AllPropertyDescriptors::at(id)) << name;
        EXPECT_EQ(findPropertyDescriptor(atom(name)), AllPropertyDescriptors::at(id)) << name;
    }
    // Every registered descriptor's name leads to a registered descriptor of that
    // name, and the index has one entry per distinct name.
    std::set<NameAtom> names;
    for (std::uint32_t id = 0; id < PropertyIdTable::kSize; ++id) {
        const PropertyDescriptor* d = PropertyIdTable::at(id);
        if (!d)
            continue;
        names.insert(d->name());
        // The descriptor found may differ from d when the name is shared: 224 leads to 120. Only
        // the name has to agree, and the result has to be a registered descriptor.
        const PropertyDescriptor* found = PropertyNameIndex::find(d->name());
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(found->name(), d->name());
        EXPECT_EQ(PropertyIdTable::at(found->id()), found);
    }
    // The set keeps one atom per name, so a shared name counts once on both sides.
    EXPECT_EQ(PropertyNameIndex::size(), names.size());
    // Names that only unlisted descriptors carry are not in the index.
    for (const char* name : {"SegmentTime", "Envelope", "PathData", "ProperyList", "LineContraints"})
        EXPECT_EQ(PropertyNameIndex::find(atom(name)), nullptr) << name;
}

TEST_F(Registered, LookupsByDottedAndUndottedName)
{
    // The earlier parts of a dotted name decide what the last one means: "Left" alone is 128, but
    // "Insets.Left" is 132. The path may also stop early, as "Joint.Location" gives 86 and
    // "Joint.Location.X" gives 87. One part that does not resolve fails the whole name, so
    // "Nothing.X" finds nothing although "X" exists, and the empty part after the dot in "Joint."
    // fails too.
    const struct {
        const char* name;
        std::uint32_t id; // 0: not found
    } cases[] = {
        {"Joint.Location.X", 87},
        {"Joint.Location.Y", 88},
        {"Location.X", 87},
        {"Insets.Left", 132},
        {"X", 87},
        {"Rect", 201},
        {"Joint.Location", 86},
        {"Joint.Rect.Top", 127},
        {"Viewport.ViewportRect.Left", 128},
        {"FileVer.Filename", 160},
        {"Pen.ColorComponents.RGB.Red", 270},
        {"~", 1},
        {"Number Times", 163},
        {"Active.X", 0},
        {"Joint.Nothing", 0},
        {"Nothing.X", 0},
        {"NoSuchProperty", 0},
        {"joint", 0},
        {"", 0},
        {".", 0},
        {"Joint.", 0},
        {"SegmentTime", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findPropertyDescriptor(atom(c.name)), c.id ? AllPropertyDescriptors::at(c.id) : nullptr) << c.name;
    }
    // A default-made atom is tried apart from the empty text in the table above.
    EXPECT_EQ(findPropertyDescriptor(NameAtom()), nullptr);
    // The dotted text is one atom of its own, not a descriptor's name.
    EXPECT_EQ(findPropertyDescriptor(sgNames().JointLocationX), AllPropertyDescriptors::at(PropId::LocationX));
    EXPECT_EQ(PropertyNameIndex::find(sgNames().JointLocationX), nullptr);
    // Present in the table of every descriptor, absent from the registered ones.
    EXPECT_EQ(PropertyIdTable::at(12), nullptr);
    EXPECT_EQ(PropertyIdTable::at(309), nullptr);
    EXPECT_NE(AllPropertyDescriptors::at(12), nullptr);
    EXPECT_NE(AllPropertyDescriptors::at(309), nullptr);
}

TEST_F(Registered, ClassSlotsByClassId)
{
    const std::map<std::int32_t, std::string> slots = {
        {2, "IDataTable"},        {3, "IAssetBag"},          {4, "ISyncPtGroup"},         {5, "MGroup"},
        {6, "ISequence"},         {7, "ISwitchNode"},        {8, "IClassNode"},           {9, "IScript"},
        {10, "IVisualImage"},     {12, "UIScreenComponent"}, {13, "IPaletteNode"},        {15, "IVisualLine2d"},
        {16, "ISimpleShape2d"},   {18, "IVisualPolygon2d"},  {19, "UIButtonBehavior_FSM"}, {20, "IAudioTrack2"},
        {21, "TW::UIWindow"},     {22, "IScene"},            {23, "UIScrollingForm"},     {24, "IViewNodeProxy"},
        {27, "UIScrollbar"},      {29, "UIListBox"},         {30, "INodeReference"},      {31, "UISingleLineEdit"},
        {32, "UIMultiLineEdit"},  {33, "IVisualPanel"},      {34, "UIDialogBehavior"},    {35, "UIFrameDrawn"},
        {36, "ISceneGNode"},      {37, "AShapeNode"},        {39, "IVisualText"},         {41, "ABehaviorScreenComponent"},
        {47, "IJointNode"},       {51, "TW::UIButton"},      {56, "UIRadioButtonBehavior"}, {57, "IPause"},
        {58, "ITimeline"},        {61, "IBehaviorDrag"},     {62, "IBehaviorDrop"},       {63, "IActorTransitions"},
        {64, "UITextCursor"},     {65, "IMethod"},           {66, "AFactoryNode"},        {67, "IFactoryPath2dNode"},
        {68, "ICanvasNode"},      {69, "IFactoryNumericNode"}, {73, "ILayoutFrame"},      {74, "IPinConnectionsNode"},
        {75, "IPropSetterNode"},  {76, "IProtoNode"},        {77, "IProtoRef"},           {78, "IVisualPen"},
        {80, "FileBase"},         {81, "IDataFileNode"},     {82, "IListenerNode"},       {83, "ITimeline2"},
        {84, "IAudioTrackGroup"}, {85, "IDataGridNode"},     {86, "ICustomShape2d"},
    };
    // A map silently drops a repeated key, so this catches an id entered twice in the table above.
    ASSERT_EQ(slots.size(), 59u);
    for (std::int32_t id = 0; id < NodeClassRegistry::kSlots; ++id) {
        const ISceneGNodeClassDescription* d = NodeClassRegistry::descriptionById(id);
        auto it = slots.find(id);
        if (it == slots.end()) {
            EXPECT_EQ(d, nullptr) << id;
            continue;
        }
        ASSERT_NE(d, nullptr) << id;
        // The right side is a std::string, so the text is compared and not the pointers.
        EXPECT_EQ(d->name(), it->second);
        EXPECT_EQ(d->classId(), id);
    }
    // 86 is the highest class id in use, so 87 is the first one beyond it. Negative ids must give
    // null as well.
    for (std::int32_t id : {87, 88, 1000, -1, -87})
        EXPECT_EQ(NodeClassRegistry::descriptionById(id), nullptr) << id;
    // Three descriptions share id 37 but a slot holds only one; after registerAll it is
    // AShapeNode's.
    EXPECT_EQ(NodeClassRegistry::descriptionById(37), &nodeClassDescription(NodeClass::AShapeNode));
}

TEST_F(Registered, AddReplacesTheSlotOfItsClassId)
{
    const ISceneGNodeClassDescription& rect = nodeClassDescription(NodeClass::AVisualRect);
    const ISceneGNodeClassDescription& shape = nodeClassDescription(NodeClass::AShapeNode);
    NodeClassRegistry::add(&rect);
    EXPECT_EQ(NodeClassRegistry::descriptionById(37), &rect);
    // Puts the slot back. The table lives as long as the process, and a second registerAll would
    // not repair it, so later tests would otherwise find the wrong class under 37.
    NodeClassRegistry::add(&shape);
    EXPECT_EQ(NodeClassRegistry::descriptionById(37), &shape);
    // A null description is ignored; the checks below still find everything in place.
    NodeClassRegistry::add(nullptr);
    // A second registration changes nothing.
    NodeClassRegistry::registerAll();
    EXPECT_EQ(PropertyIdTable::count(), 299u);
    EXPECT_EQ(NodeClassRegistry::descriptionById(37), &shape);
}

TEST(NodeClassDescriptions, GlobalListRunsFromTheLastBuiltToTheFirst)
{
    std::vector<const ISceneGNodeClassDescription*> walk;
    for (const ISceneGNodeClassDescription* d = nodeClassDescriptionList(); d; d = d->nextDescription())
        walk.push_back(d);
    // Stops the test on a wrong length. The lines below read the first and last entry, and the
    // loop turns each index into an enumerator, which a longer list would push below zero.
    ASSERT_EQ(walk.size(), kNodeClassCount);
    EXPECT_STREQ(walk.front()->name(), "IDataGridNode");
    EXPECT_STREQ(walk.back()->name(), "IScene");
    // The enumerators follow the order of building, so entry 0 is kNodeClassCount - 1 and the last
    // entry is enumerator 0.
    for (std::size_t i = 0; i < walk.size(); ++i)
        EXPECT_EQ(walk[i], &nodeClassDescription(static_cast<NodeClass>(kNodeClassCount - 1 - i))) << i;
    // Slot 37: AShapeNode is built before AVisual and AVisualRect, so the walk from
    // the head reaches it last.
    std::vector<std::string> sharing37;
    for (const ISceneGNodeClassDescription* d : walk)
        if (d->classId() == 37)
            sharing37.push_back(d->name());
    EXPECT_EQ(sharing37, (std::vector<std::string>{"AVisualRect", "AVisual", "AShapeNode"}));
}

// One expected description. An empty children list stands for a class whose child pointer is null.
// The property list needs its own flag, because a class with no list at all is told apart by
// isNone() and not by the ids.
struct ClassCase {
    NodeClass key;
    const char* name;
    std::int32_t id;
    const char* parent; // null: none
    std::int32_t category;
    std::vector<std::int32_t> children;
    bool hasPropertyList;
    std::vector<std::uint32_t> properties;
    bool abstract;
};

TEST(NodeClassDescriptions, SampleRowsFieldByField)
{
    // Lists are given in full because they are not put together by one rule: IActorTransitions has
    // none of the base properties, and IProtoNode names only child 5 although its parent
    // ISwitchNode takes the whole group list.
    const ClassCase cases[] = {
        {NodeClass::IScene, "IScene", 22, "FileBase", 7,
         {12, 48, 21, 5, 56, 58, 73, 83, 4, 40, 49, 50, 51, 31, 32, 52, 23, 35, 53, 27, 29, 7}, true,
         {162, 32, 34, 1, 3, 4, 2, 240, 57, 58, 181, 26, 228, 304, 313}, false},
        {NodeClass::ISceneGNode, "ISceneGNode", 36, nullptr, 12, {}, false, {}, true},
        {NodeClass::AVisual, "AVisual", 37, nullptr, 4, {}, false, {}, true},
        {NodeClass::AShapeNode, "AShapeNode", 37, "AVisualRect", 4, {}, true, {}, false},
        {NodeClass::IActorTransitions, "IActorTransitions", 63, "ISceneGNode", 3, {}, true, {242, 8, 172, 187, 6, 7}, false},
        {NodeClass::ISwitchNode, "ISwitchNode", 7, "MGroup", 3, kGroupChildren, true,
         baseAnd({242, 8, 5, 13, 280, 164, 165, 166, 18, 281, 241, 211, 241}), false},
        {NodeClass::IProtoNode, "IProtoNode", 76, "ISwitchNode", 3, {5}, true, baseAnd({13}), false},
        {NodeClass::ITimeline2, "ITimeline2", 83, "MGroup", 3, {5, 6, 57, 20, 4}, true,
         baseAnd({217, 221, 170, 327, 333, 242, 8}), false},
        {NodeClass::UIDialogBehavior, "UIDialogBehavior", 34, "ABehaviorScreenComponent", 5, {}, true, baseAnd({35}), false},
        {NodeClass::UIButton, "TW::UIButton", 51, "UIScreenComponent", 0, screenChildren(), true, kBaseProperties, false},
        {NodeClass::ISimpleShape2d, "ISimpleShape2d", 16, "AShapeNode", 4, {}, true,
         baseAnd({64, 65, 66, 62, 289, 86, 107, 135, 72, 238, 287, 56, 38, 40, 64, 59, 61, 279}), false},
        {NodeClass::IAudioTrackGroup, "IAudioTrackGroup", 84, "ISwitchNode", 10, kGroupChildren, true,
         baseAnd({60, 176, 17, 41, 173, 174, 317}), false},
        {NodeClass::IAssetBag, "IAssetBag", 3, "FileBase", 7, {5, 76}, true,
         {162, 32, 34, 1, 3, 4, 2, 240, 57, 58, 181, 188, 228, 313}, false},
        {NodeClass::ISyncPtGroup, "ISyncPtGroup", 4, "MGroup", 3, {74}, true, baseAnd({242, 8, 217, 311, 312}), false},
        {NodeClass::ITimeline, "ITimeline", 58, "MGroup", 3, {5, 6, 57, 20}, true, baseAnd({242, 8}), false},
        {NodeClass::IDataGridNode, "IDataGridNode", 85, "ISceneGNode", 16, {}, true, baseAnd({47}), false},
        {NodeClass::FileBase, "FileBase", 80, "IClassNode", 7, kGroupChildren, true, kBaseProperties, false},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ISceneGNodeClassDescription& d = nodeClassDescription(c.key);
        EXPECT_STREQ(d.name(), c.name);
        EXPECT_EQ(d.classId(), c.id);
        if (c.parent) {
            // Has to stop the test, since the next line reads through the pointer.
            ASSERT_NE(d.parent(), nullptr);
            EXPECT_STREQ(d.parent()->name(), c.parent);
            EXPECT_EQ(d.parentDescription(), findNodeClassDescription(c.parent));
        } else {
            EXPECT_EQ(d.parent(), nullptr);
        }
        EXPECT_EQ(d.category(), c.category);
        EXPECT_EQ(childIds(d), c.children);
        // A class without children has a null pointer, not an array that holds only the
        // terminator.
        EXPECT_EQ(d.childClasses() == nullptr, c.children.empty());
        EXPECT_EQ(!d.properties().isNone(), c.hasPropertyList);
        EXPECT_EQ(propertyIds(d.properties()), c.properties);
        EXPECT_EQ(d.isAbstract(), c.abstract);
        // Concrete classes gain their factories when the first scene-graph
        // factory is made, which an earlier test in this process may have done.
        if (c.abstract) {
            EXPECT_EQ(d.factory(), nullptr);
            EXPECT_EQ(d.createInstance(), nullptr);
        }
        EXPECT_EQ(findNodeClassDescription(c.name), &d);
    }
    // Lookup needs the full name with its exact case: this class is described as "TW::UIWindow",
    // and "MGroup" is not found as "mgroup".
    EXPECT_EQ(findNodeClassDescription("UIWindow"), nullptr);
    EXPECT_EQ(findNodeClassDescription("mgroup"), nullptr);
}

TEST(NodeClassDescriptions, ClassIdConstantsFollowTheDescriptions)
{
    EXPECT_EQ(NodeClassId::MGroup, 5);
    EXPECT_EQ(NodeClassId::UIWindow, 21);
    EXPECT_EQ(NodeClassId::AShapeNode, 37);
    EXPECT_EQ(NodeClassId::AVisual, 37);
    EXPECT_EQ(NodeClassId::ICustomShape2d, 86);
    for (std::size_t i = 0; i < kNodeClassCount; ++i) {
        const ISceneGNodeClassDescription& d = nodeClassDescription(static_cast<NodeClass>(i));
        EXPECT_GE(d.classId(), 0);
        // Staying below kNodeClassSlots is what lets that value end the child lists: it can never
        // be a real class id.
        EXPECT_LT(d.classId(), kNodeClassSlots);
        EXPECT_EQ(d.isAbstract(), d.name() == std::string("ISceneGNode") || d.name() == std::string("AVisual"));
    }
}

TEST(NodeClassDescriptions, ChildClassLists)
{
    const ISceneGNodeClassDescription& group = nodeClassDescription(NodeClass::MGroup);
    const ISceneGNodeClassDescription& screen = nodeClassDescription(NodeClass::UIScreenComponent);
    EXPECT_EQ(childIds(group), kGroupChildren);
    EXPECT_EQ(childIds(screen), screenChildren());
    EXPECT_EQ(screenChildren().size(), 66u);
    // Index 60 is one past the last child, where the raw array holds its terminator; the longer
    // list has it at 66.
    EXPECT_EQ(group.childClasses()[60], kNodeClassSlots);
    EXPECT_EQ(screen.childClasses()[66], kNodeClassSlots);
    // The lists are shared, not copied.
    EXPECT_EQ(nodeClassDescription(NodeClass::FileBase).childClasses(), group.childClasses());
    EXPECT_EQ(nodeClassDescription(NodeClass::IBehaviorDrop).childClasses(), screen.childClasses());

    // Ids that lists name although no class is described under them.
    std::set<std::int32_t> described;
    std::set<std::int32_t> listed;
    for (std::size_t i = 0; i < kNodeClassCount; ++i) {
        const ISceneGNodeClassDescription& d = nodeClassDescription(static_cast<NodeClass>(i));
        described.insert(d.classId());
        for (std::int32_t id : d.childClassIds())
            listed.insert(id);
    }
    // A child list may name an id that has no class. Describing a class under one of these ids
    // means taking it out of the expected set.
    std::set<std::int32_t> orphans;
    for (std::int32_t id : listed)
        if (!described.count(id))
            orphans.insert(id);
    EXPECT_EQ(orphans, (std::set<std::int32_t>{14, 17, 40, 42, 43, 44, 45, 46, 48, 49, 50, 52, 53, 54, 70, 71, 72}));
}

TEST(NodeClassDescriptions, CanContainClass)
{
    const ISceneGNodeClassDescription& scene = nodeClassDescription(NodeClass::IScene);
    EXPECT_TRUE(scene.canContainClass(21));
    EXPECT_FALSE(scene.canContainClass(20));
    const ISceneGNodeClassDescription& protoNode = nodeClassDescription(NodeClass::IProtoNode);
    const ISceneGNodeClassDescription& image = nodeClassDescription(NodeClass::IVisualImage);
    // The range goes one past each end, so it covers a negative id, the terminator value
    // kNodeClassSlots and the id after it.
    for (std::int32_t id = -1; id <= kNodeClassSlots + 1; ++id) {
        EXPECT_EQ(protoNode.canContainClass(id), id == 5) << id;
        // This class has no child list at all, so the question must be answered without reading
        // one.
        EXPECT_FALSE(image.canContainClass(id)) << id;
        // The terminator is not a member.
        EXPECT_EQ(nodeClassDescription(NodeClass::MGroup).canContainClass(id),
                  std::find(kGroupChildren.begin(), kGroupChildren.end(), id) != kGroupChildren.end())
            << id;
    }
}

namespace {
// The factory returns null, just as createInstance does when there is no factory, so the counter
// is the only sign that it was called.
std::atomic<int> g_factoryCalls{0};
ISceneGNode* countingFactory()
{
    ++g_factoryCalls;
    return nullptr;
}
} // namespace

TEST(NodeClassDescriptions, FactoriesAttachToConcreteClassesOnly)
{
    // An abstract class refuses a factory and says so by returning false; its pointer stays null.
    EXPECT_FALSE(setNodeFactory(NodeClass::ISceneGNode, &countingFactory));
    EXPECT_FALSE(setNodeFactory(NodeClass::AVisual, &countingFactory));
    EXPECT_EQ(nodeClassDescription(NodeClass::ISceneGNode).factory(), nullptr);

    const ISceneGNodeClassDescription& pause = nodeClassDescription(NodeClass::IPause);
    ASSERT_TRUE(setNodeFactory(NodeClass::IPause, &countingFactory));
    EXPECT_EQ(pause.factory(), &countingFactory);
    // Compared as a difference, since the counter keeps its value if the test is repeated in the
    // same process.
    const int before = g_factoryCalls;
    EXPECT_EQ(pause.createInstance(), nullptr);
    EXPECT_EQ(g_factoryCalls, before + 1);
    // Passing null takes the factory away and still counts as success. createInstance then returns
    // null without a call, so the counter stays at before + 1.
    ASSERT_TRUE(setNodeFactory(NodeClass::IPause, nullptr));
    EXPECT_EQ(pause.createInstance(), nullptr);
    EXPECT_EQ(g_factoryCalls, before + 1);
}

// These start from an empty registry, so they run in a fresh process.
class FreshRegistry : public ::testing::Test {
protected:
    // In this style the child process starts the test program afresh and runs only the one test,
    // so nothing has been registered when the statement begins. For the same reason the fixture
    // does not derive from Registered, whose suite set-up would fill the tables first.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshRegistry, NothingIsRegisteredBeforeRegisterAll)
{
    // The block runs in the child, where a failed expectation would not reach the parent. The
    // results are therefore gathered in ok and passed back as the exit code, 0 for success.
    EXPECT_EXIT(
        {
            bool ok = PropertyIdTable::count() == 0 && PropertyNameIndex::size() == 0 &&
                      findPropertyDescriptor(atom("Active")) == nullptr &&
                      NodeClassRegistry::descriptionById(5) == nullptr;
            NodeClassRegistry::registerAll();
            ok = ok && PropertyIdTable::count() == 299 && NodeClassRegistry::descriptionById(5) != nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshRegistry, TheNameGoesToTheFirstDescriptorRegistered)
{
    // Order decides only who owns a shared name. HorzAlignment goes to 224 here and to 120 after a
    // plain registerAll, while X stays with 87 and the count is 299 either way.
    EXPECT_EXIT(
        {
            // The layout frame lists the layout's own HorzAlignment (224); entered
            // before the others, it keeps the name.
            registerPropIDs(nodeClassDescription(NodeClass::ILayoutFrame).properties());
            NodeClassRegistry::registerAll();
            bool ok = findPropertyDescriptor(atom("HorzAlignment")) == AllPropertyDescriptors::at(224) &&
                      findPropertyDescriptor(atom("X")) == AllPropertyDescriptors::at(87) &&
                      PropertyIdTable::count() == 299;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshRegistry, ConcurrentRegistrationRegistersOnce)
{
    // All four threads are joined before good is read, so the exit code covers every one of them.
    // A count of 299 shows that the four calls together entered each property once.
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            std::atomic<int> good{0};
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&good] {
                    // registerAll may return only when the tables are complete, even to a thread
                    // that did not do the work, because the lookups follow at once. A thread that
                    // came back too early would miss its ++good, and the total would fall short of
                    // 4.
                    NodeClassRegistry::registerAll();
                    if (findPropertyDescriptor(atom("Joint.Location.X")) == AllPropertyDescriptors::at(87) &&
                        NodeClassRegistry::descriptionById(37) == &nodeClassDescription(NodeClass::AShapeNode))
                        ++good;
                });
            for (auto& t : threads)
                t.join();
            std::exit(good == 4 && PropertyIdTable::count() == 299 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
