// Proto references: the stored form with the renamed projects of old files, the
// external reference as text, and a scene written by scene_file.py whose
// references link an asset bag published in a real SQLite store: a copy of a
// key, and a component that hooks the bag's content group in, hands it back
// and is re-pointed to another bag.
#include "AssetBagDoubles.h"
#include "CommandTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IProtoRef.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestLog.h"
#include "support/TestSceneGraph.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

std::vector<std::string> childNames(const MGroup* group)
{
    std::vector<std::string> out;
    for (const ISceneGNode* n : group->children())
        out.push_back(n->name().text());
    return out;
}

// Every node of the subtree has (or has not) the saved bit.
bool allSaved(const ISceneGNode* node, bool saved)
{
    if (node->hasFlag(NodeFlag::Saved) != saved)
        return false;
    if (const MGroup* g = const_cast<ISceneGNode*>(node)->asGroup())
        for (const ISceneGNode* child : g->children())
            if (!allSaved(child, saved))
                return false;
    return true;
}

TWString get(ISceneGNode& node, std::uint32_t id)
{
    return getOne(node, id).toString();
}

// A stored reference of the file's format: the node part (resid 1, name "Ref",
// the dynamic-variable count from 0x90015 on), then key, sub-key, bag, project
// (indexes), the external reference when flagged, version, location and the
// saved-values count.
std::string storedRef(RecordFile& file, std::uint16_t baseflags, const char* project, const char* extRef = nullptr)
{
    MemStorage out;
    out.writeCompactUInt(1);
    out.writeCompactUInt(file.indexOfString(atom("Ref")));
    out << static_cast<unsigned short>(baseflags) << static_cast<unsigned short>(0x0004);
    if (file.formatVersion() >= RecordFormat::DynamicVariables)
        out.writeCompactInt(0);
    for (const char* name : {"Door", "main", "Props", project})
        out.writeCompactUInt(file.indexOfString(atom(name)));
    if (extRef)
        out.writeCompactUInt(file.indexOfString(atom(extRef)));
    out.writeCompactUInt(4);
    out << 2.0f << -1.0f;
    out.writeByte(0);
    return out.buffer();
}

} // namespace

TEST(ProtoRef, OldFilesRenameTheirProjects)
{
    ISceneGraphFactory factory;
    const std::vector<std::string> strings{"",      "Ref",   "Door",           "main", "Props", "Special_Effects",
                                           "LettrRecogExploreVisuals", "Components", "Other", "Panel.Left"};
    struct Case {
        std::uint32_t version;
        const char* stored;
        const char* read;
        std::uint16_t baseflags;
        bool component;
    } cases[] = {
        {0x8000C, "Special_Effects", "Props", 0, false},
        {0x8000D, "Special_Effects", "Special_Effects", 0, false},
        {0x8000C, "LettrRecogExploreVisuals", "LetterRecognition", 0, false},
        {0x90028, "LettrRecogExploreVisuals", "LettrRecogExploreVisuals", 0, false},
        {0x90028, "Components", "Components", 0, true},           // a component by its project
        {0x90028, "Components", "Components", 0x2, false},        // not with an external reference
        {0x90028, "Other", "Other", 0x1, true},                   // by its base flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " at " + std::to_string(c.version));
        RecordFile file(factory, c.version, strings);
        const std::string bytes = storedRef(file, c.baseflags, c.stored, (c.baseflags & 0x2) ? "Panel.Left" : nullptr);
        IProtoRef ref;
        MemStorage in = recordBody(bytes);
        ref.Read(file, in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(ref.project().text(), c.read);
        EXPECT_EQ(ref.key().text(), "Door");
        EXPECT_EQ(ref.subkey().text(), "main");
        EXPECT_EQ(ref.assetBag().text(), "Props");
        EXPECT_EQ(ref.version(), 4u);
        EXPECT_EQ(ref.locationX(), 2.0f);
        EXPECT_EQ(ref.locationY(), -1.0f);
        EXPECT_EQ(ref.isComponent(), c.component);
        EXPECT_EQ(ref.extRefText(), (c.baseflags & 0x2) ? "Panel.Left" : "");
        EXPECT_TRUE(ref.needsLoad());

        // Written back: the same fields, with the flags that follow from them.
        RecordFile again(factory, RecordFormat::Current);
        ref.registerStrings(again);
        MemStorage out;
        ref.Write(again, out);
        IProtoRef back;
        MemStorage backIn = recordBody(out.buffer());
        back.Read(again, backIn);
        EXPECT_EQ(backIn.position(), backIn.size());
        EXPECT_EQ(back.project(), ref.project());
        EXPECT_EQ(back.isComponent(), ref.isComponent());
        EXPECT_EQ(back.extRef(), ref.extRef());
    }
}

TEST(ProtoRef, PropertiesAndTheExternalReferenceText)
{
    IProtoRef ref("Ref");
    struct Case {
        const char* text;
        const char* read;
        bool global;
    } cases[] = {{"G:Hero", "G:Hero", true}, {"Panel.Left", "Panel.Left", false}, {"G:", "G:", false},
                 {"", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(setOne(ref, PropId::ProtoExtRef, IVariant(TWString(c.text))), 1);
        EXPECT_EQ(get(ref, PropId::ProtoExtRef), c.read);
        EXPECT_EQ((ref.baseflags() & IProtoRef::kGlobalExtRef) != 0, c.global);
    }
    EXPECT_EQ(setOne(ref, PropId::ProtoProj, IVariant(TWString("Shared"))), 1);
    EXPECT_EQ(setOne(ref, PropId::ProtoBag, IVariant(TWString("Props"))), 1);
    EXPECT_EQ(setOne(ref, PropId::ProtoKey, IVariant(TWString("Door"))), 1);
    EXPECT_EQ(setOne(ref, PropId::PRNeedsBag, IVariant(true)), 1);
    EXPECT_EQ(setOne(ref, PropId::IsComponent, IVariant(true)), 1);
    EXPECT_EQ(get(ref, PropId::ProtoProj), "Shared");
    EXPECT_EQ(get(ref, PropId::ProtoBag), "Props");
    EXPECT_EQ(get(ref, PropId::ProtoKey), "Door");
    EXPECT_TRUE(ref.baseflags() & IProtoRef::kNeedsBag);
    EXPECT_TRUE(ref.isComponent());

    // Without a runtime's bag nothing links, and a reference without a project reports false.
    IProtoRef lost("Lost");
    EXPECT_FALSE(lost.LoadDependency());
    EXPECT_EQ(lost.childCount(), 0);
}

TEST(ProtoRefComponentHook, HooksUnhooksAndRepointsAPublishedBag)
{
    BagWorld w;
    TWTest::LogCapture log("", 0xFF, LogFormat::Category | LogFormat::Class | LogFormat::Method);
    IAssetBag* props = w.publishedBag("assetbag", "Shared");
    IAssetBag* actors = w.publishedBag("assetbag-nested", "Shared");
    ASSERT_TRUE(props && actors);
    auto scene = readFixtureWith("protoref-scene", w.factory, [](const FileFixture& f, ISceneGraphFactory& factory) {
        auto graph = std::make_unique<TestSceneGraph>(f.name.c_str());
        graph->setFactory(&factory);
        return graph;
    });
    scene->InitNew(false); // finds its standard groups
    MGroup* contents = scene->contentsGroup();
    ASSERT_NE(contents, nullptr);
    auto* door = dynamic_cast<IProtoRef*>(contents->FindChild(1, atom("Door")));
    auto* widget = dynamic_cast<IProtoRef*>(contents->FindChild(1, atom("Widget")));
    ASSERT_TRUE(door && widget);
    EXPECT_FALSE(door->isComponent());
    EXPECT_TRUE(widget->isComponent());
    EXPECT_EQ(door->childCount(), 0) << "nothing is linked before activation";

    contents->onActiveTraversal(true);
    // The key's sub-key group copied, unsaved.
    EXPECT_EQ(childNames(door), (std::vector<std::string>{"Frame", "Knock"}));
    for (const ISceneGNode* child : door->children())
        EXPECT_TRUE(allSaved(child, false));
    EXPECT_EQ(door->loadedBag(), props);
    EXPECT_EQ(door->version(), static_cast<std::uint32_t>(props->revision()));

    // The component holds the bag's content group itself.
    MGroup* bagContents = props->contentsGroup();
    ASSERT_NE(bagContents, nullptr);
    EXPECT_EQ(bagContents->parent(), widget);
    EXPECT_EQ(widget->GetChild(-1), bagContents);
    EXPECT_FALSE(props->ContainsChild(bagContents));
    EXPECT_TRUE(allSaved(bagContents, false)) << "lent content is not written with the scene";
    EXPECT_TRUE(bagContents->isActive());
    EXPECT_EQ(props->useCount(), 2);
    EXPECT_TRUE(log->contains("-->Hooking to *Component* Us="));
    EXPECT_EQ(widget->GetTopFileBase(), props) << "its scripts run in the bag";

    // Written with the scene: the references, not what they link.
    const std::string bytes = written(*scene);
    EXPECT_EQ(bytes.find("Knock"), std::string::npos);
    EXPECT_EQ(bytes.find("Window"), std::string::npos);

    // Re-pointed at another bag: the first gets its group back, saved again.
    widget->SetProperties(NameAtom(), atom("Actors"), NameAtom(), true);
    EXPECT_EQ(bagContents->parent(), props);
    EXPECT_TRUE(props->ContainsChild(bagContents));
    EXPECT_TRUE(bagContents->hasFlag(NodeFlag::Saved));
    EXPECT_FALSE(bagContents->isActive());
    EXPECT_EQ(props->useCount(), 1);
    EXPECT_TRUE(log->contains("-->Unhooking *Component* Us="));
    EXPECT_TRUE(log->contains("WeOwn=Yes"));
    MGroup* actorContents = actors->contentsGroup();
    ASSERT_NE(actorContents, nullptr);
    EXPECT_EQ(actorContents->parent(), widget);
    EXPECT_EQ(widget->loadedBag(), actors);

    // A bag that cannot be found leaves the reference empty.
    door->SetProperties(NameAtom(), atom("Nowhere"), NameAtom(), true);
    EXPECT_EQ(door->childCount(), 0);
    EXPECT_TRUE(log->contains("!!! ERROR: loading asset bag Nowhere"));

    // Deleting the scene hands the second bag its group back (the test holds the
    // bag, which would otherwise go with its last holder).
    IAssetBag::acquire(actors);
    contents->onActiveTraversal(false);
    scene.reset();
    EXPECT_EQ(actorContents->parent(), actors);
    EXPECT_TRUE(actorContents->hasFlag(NodeFlag::Saved));
    EXPECT_EQ(actors->useCount(), 1);
    IAssetBag::release(actors);
}

TEST(ProtoRef, TheComponentNodeIsNeverTheReferenceOrAnAncestor)
{
    ISceneGraphFactory factory;
    auto* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    MGroup* contents = graph->contentsGroup();
    auto* panel = new MGroup("Panel");
    auto* hero = new MGroup("Hero");
    auto* ref = new IProtoRef("Ref");
    contents->AddChild(panel);
    contents->AddChild(hero);
    panel->AddChild(ref);
    graph->globalNodes().Set(atom("Star"), hero);
    graph->globalNodes().Set(atom("Home"), panel);

    struct Case {
        const char* text;
        ISceneGNode* node;
    } cases[] = {{"Hero", hero}, {"G:Star", hero}, {"Panel", nullptr}, {"Panel.Ref", nullptr},
                 {"G:Home", nullptr}, {"Nobody", nullptr}, {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ref->setExtRefText(c.text);
        EXPECT_EQ(ref->GetComponentNode(), c.node);
    }
    // Pins come from the named node; references that name each other end.
    ref->setExtRefText("Hero");
    EXPECT_EQ(ref->componentPins(), hero->GetPinPackage());
    auto* other = new IProtoRef("Other");
    hero->AddChild(other);
    other->setExtRefText("Panel.Ref");
    ref->setExtRefText("Hero.Other");
    EXPECT_EQ(ref->componentPins(), nullptr);

    // In a bag the reference stands for itself.
    auto* bag = new ManagedGraph("Props", NodeClassId::IAssetBag);
    std::unique_ptr<ISGMgr> bagManager = factory.CreateManagerFor(bag);
    auto* inBag = new IProtoRef("InBag");
    bag->contentsGroup()->AddChild(inBag);
    inBag->setExtRefText("Anything");
    EXPECT_EQ(inBag->GetComponentNode(), inBag);
}

namespace {

// A group that notes each notification that reaches it, with its sender.
class NotedGroup : public MGroup {
public:
    NotedGroup(const char* name, std::vector<std::string>& notes) : MGroup(name), m_notes(notes) {}
    void BubbleNotification(SceneNotification& notification) override
    {
        m_notes.push_back(name().text() + "<-" + (notification.sender ? notification.sender->name().text() : "-"));
        MGroup::BubbleNotification(notification);
    }

private:
    std::vector<std::string>& m_notes;
};

} // namespace

TEST(ProtoRefNotifications, GoUpFromTheContentAndDownFromAnywhereElse)
{
    struct Case {
        const char* what;
        bool component;
        bool protoFirst;   // the component's first child is a proto node
        bool groupInside;  // the proto node's first child is a group holding "Deep"
        bool fromChild;    // sent by the reference's first child
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"into an ordinary reference's first child", false, false, false, false, {"First<-Ref"}},
        {"from a child: up as in a group", false, false, false, true, {"Parent<-Ref"}},
        {"into a component's proto node's group's first child, then up", true, true, true, false,
         {"Deep<-Ref", "State<-Deep", "Parent<-Ref"}},
        {"into the proto node's first child when it holds no group", true, true, false, false,
         {"State<-Ref", "Parent<-Ref"}},
        {"a component without a proto node: its first child", true, false, false, false, {"First<-Ref"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> notes;
        NotedGroup parent("Parent", notes);
        auto* ref = new IProtoRef();
        ref->SetName(atom("Ref"));
        ref->setComponent(c.component);
        parent.AddChild(ref);
        ISceneGNode* first = nullptr;
        if (c.protoFirst) {
            auto* proto = new IProtoNode("Proto");
            auto* state = new NotedGroup("State", notes);
            if (c.groupInside)
                state->AddChild(new NotedGroup("Deep", notes));
            proto->AddChild(state);
            first = proto;
        } else {
            first = new NotedGroup("First", notes);
        }
        ref->AddChild(first);
        ref->AddChild(new NotedGroup("Second", notes));

        SceneNotification n;
        n.name = atom("Knock");
        n.sender = c.fromChild ? first : nullptr;
        ref->BubbleNotification(n);
        EXPECT_EQ(n.sender, c.fromChild ? first : nullptr); // the caller's sender comes back
        // Notes of the proto node itself are not taken (it is no NotedGroup).
        EXPECT_EQ(notes, c.expected);
        ref->setComponent(false); // lets go of the test's own content
    }
}

TEST(ProtoRefNotifications, TheEndTimeLoadsTheContentFirst)
{
    BagWorld w;
    TWTest::LogCapture log;
    ASSERT_TRUE(w.publishedBag("assetbag", "Shared"));
    auto scene = readFixtureWith("protoref-scene", w.factory, [](const FileFixture& f, ISceneGraphFactory& factory) {
        auto graph = std::make_unique<TestSceneGraph>(f.name.c_str());
        graph->setFactory(&factory);
        return graph;
    });
    scene->InitNew(false);
    auto* door = dynamic_cast<IProtoRef*>(scene->contentsGroup()->FindChild(1, atom("Door")));
    ASSERT_TRUE(door);
    ASSERT_EQ(door->childCount(), 0);
    EXPECT_EQ(door->GetEndTime(), 0.0);
    EXPECT_EQ(childNames(door), (std::vector<std::string>{"Frame", "Knock"}));
}
