// The view node proxy: Node as a path, drawing, hit testing (InputEnabled, a
// clipping part), bounds and invalidation forwarded to the part, the stored
// part, and proxies that would show themselves: a part that is the proxy or one
// of its ancestors, set through Node or read from a file, is no part.
#include "CommandTestDoubles.h"
#include "FileFixtures.h"
#include "SceneTestDoubles.h"
#include "foundation/MemStorage.h"
#include "scenegraph/IViewNodeProxy.h"
#include "scenegraph/PropertyIds.h"
#include "support/TestArtist.h"
#include "support/TestSceneGraph.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

// A group whose clip rectangle the test sets.
class ClipGroup : public MGroup {
public:
    using MGroup::MGroup;
    void setClip(const IRect& r) { m_clipRect = r; }
};

int setNode(IViewNodeProxy& proxy, const TWString& path)
{
    return setOne(proxy, PropId::Node, IVariant(path));
}

TWString nodeText(IViewNodeProxy& proxy)
{
    return getOne(proxy, PropId::Node).toString();
}

// Contents [Panel (clips at 0,0-50,50) [Wide 0,0-200,200], View [proxy]].
struct Views {
    Views()
    {
        MGroup* contents = graph->contentsGroup();
        contents->AddChild(panel);
        panel->AddChild(wide);
        contents->AddChild(view);
        view->AddChild(proxy);
        UpdateFrame frame;
        panel->updateBounds(frame);
        panel->setClip(IRect{0, 0, 50, 50});
    }
    ISceneGraphFactory factory;
    ManagedGraph* graph = new ManagedGraph("Lesson");
    std::unique_ptr<ISGMgr> manager = factory.CreateManagerFor(graph);
    ClipGroup* panel = new ClipGroup("Panel");
    LeafNode* wide = new LeafNode("Wide", FRect{0, 0, 200, 200});
    MGroup* view = new MGroup("View");
    IViewNodeProxy* proxy = new IViewNodeProxy("Proxy");
};

} // namespace

TEST(ViewProxy, ForwardsToItsPart)
{
    Views v;
    EXPECT_TRUE(v.proxy->hasFlag(NodeFlag::Stored));
    EXPECT_EQ(setNode(*v.proxy, v.panel->path()), 1);
    ASSERT_EQ(v.proxy->part(), v.panel);
    EXPECT_EQ(nodeText(*v.proxy), v.panel->path());
    EXPECT_EQ(v.proxy->cachedBounds(), v.panel->bounds());
    EXPECT_EQ(v.proxy->target(), v.panel) << "the scene graph's view target";

    TestArtist artist;
    DrawContext context(&artist);
    EXPECT_TRUE(v.proxy->Draw(context));
    EXPECT_EQ(artist.drawn, (std::vector<std::string>{"Wide"}));

    // Hits only inside the part's clip rectangle, though its child reaches further.
    HitTestResult result;
    EXPECT_TRUE(v.proxy->HitTest(HitPoint{10, 10}, result));
    EXPECT_EQ(result.hit, v.wide);
    HitTestResult outside;
    EXPECT_FALSE(v.proxy->HitTest(HitPoint{100, 100}, outside));
    v.proxy->SetInputEnabled(false);
    HitTestResult disabled;
    EXPECT_FALSE(v.proxy->HitTest(HitPoint{10, 10}, disabled)) << "only while the proxy takes input";

    DirtyList dirty;
    dirty.rects.push_back(IRect{1, 1, 2, 2});
    v.proxy->invalidate(dirty);
    EXPECT_GT(dirty.rects.size(), 1u) << "the part's rectangles are added";
    EXPECT_EQ(dirty.rects.front(), (IRect{1, 1, 2, 2}));

    // A clone shows the same part; an empty or unknown path shows nothing.
    std::unique_ptr<ISceneGNode> copy(v.proxy->Clone());
    EXPECT_EQ(dynamic_cast<IViewNodeProxy*>(copy.get())->part(), v.panel);
    EXPECT_EQ(setNode(*v.proxy, "/Nowhere"), 1);
    EXPECT_EQ(v.proxy->part(), nullptr);
    EXPECT_EQ(nodeText(*v.proxy), "");
    TestArtist none;
    DrawContext noneContext(&none);
    EXPECT_TRUE(v.proxy->Draw(noneContext));
    EXPECT_TRUE(none.drawn.empty());
}

TEST(ProxyAncestor, APartThatHoldsTheProxyIsNoPart)
{
    Views v;
    // Itself, its parent and the file's contents: none of them.
    for (const TWString& path : {v.proxy->path(), v.view->path(), TWString("/")}) {
        SCOPED_TRACE(path);
        setNode(*v.proxy, v.panel->path());
        EXPECT_EQ(setNode(*v.proxy, path), 1);
        EXPECT_EQ(v.proxy->part(), nullptr);
        TestArtist artist;
        DrawContext context(&artist);
        EXPECT_TRUE(v.proxy->Draw(context));
        HitTestResult result;
        EXPECT_FALSE(v.proxy->HitTest(HitPoint{10, 10}, result));
        DirtyList dirty;
        v.proxy->invalidate(dirty);
        UpdateFrame frame;
        EXPECT_FALSE(v.proxy->updateBounds(frame));
    }
    // Set directly, and moved below its part later.
    v.proxy->setPart(v.view);
    EXPECT_EQ(v.proxy->part(), nullptr);
    v.proxy->setPart(v.panel);
    ASSERT_EQ(v.proxy->part(), v.panel);
    v.view->RemoveChild(v.proxy, true);
    v.panel->AddChild(v.proxy);
    EXPECT_EQ(v.proxy->part(), nullptr);
    TestArtist artist;
    DrawContext context(&artist);
    EXPECT_TRUE(v.panel->Draw(context));
    EXPECT_EQ(artist.drawn, (std::vector<std::string>{"Wide"})) << "drawn once, not again through the proxy";
}

TEST(ProxyAncestor, ReadFromAFile)
{
    ISceneGraphFactory factory;
    RecordFile file(factory, RecordFormat::Current);
    auto* parent = new MGroup("Parent");
    file.put(2, parent);
    auto* sibling = new MGroup("Sibling");
    file.put(3, sibling);
    MGroup root("Root");
    root.AddChild(parent);
    root.AddChild(sibling);

    struct Case {
        std::uint8_t type;
        std::uint32_t resid;
        ISceneGNode* part;
    } cases[] = {{NodeClassId::MGroup, 2, nullptr}, // its own parent
                 {NodeClassId::MGroup, 3, sibling},
                 {NodeClassId::IProtoNode, 3, nullptr}, // a proto node is not restored
                 {0, 3, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        auto* proxy = new IViewNodeProxy("Proxy");
        parent->AddChild(proxy);
        MemStorage out;
        proxy->ISceneGNode::Write(file, out);
        out.writeByte(static_cast<char>(c.type));
        out.writeCompactUInt(c.resid);
        MemStorage in = recordBody(out.buffer());
        proxy->Read(file, in);
        EXPECT_EQ(in.position(), in.size());
        EXPECT_EQ(proxy->part(), c.part);
        TestArtist artist;
        DrawContext context(&artist);
        parent->Draw(context); // ends: the proxy does not draw its parent again
        if (!c.part) {
            EXPECT_TRUE(proxy->Draw(context));
        }

        // Written back: the part's class and resid, or zeros.
        MemStorage again;
        proxy->Write(file, again);
        MemStorage back = recordBody(again.buffer());
        IViewNodeProxy reread;
        reread.Read(file, back);
        const std::string stored = c.part ? std::string{char(NodeClassId::MGroup), char(3)} : std::string(2, '\0');
        EXPECT_EQ(again.buffer().substr(again.buffer().size() - 2), stored);
        parent->removeAndDelete(proxy);
    }
}

TEST(ViewProxy, ASceneOfTheLogicClassesReadsAndWritesBack)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    auto scene = readFixtureWith("logic-scene", factory, [](const FileFixture& f, ISceneGraphFactory& fac) {
        auto graph = std::make_unique<TestSceneGraph>(f.name.c_str());
        graph->setFactory(&fac);
        return graph;
    });
    scene->InitNew(false); // finds its standard groups
    MGroup* contents = scene->contentsGroup();
    ASSERT_NE(contents, nullptr);
    auto* proxy = dynamic_cast<IViewNodeProxy*>(contents->FindChild(1, atom("Proxy")));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->part(), contents->FindChild(1, atom("Panel")));
    for (const char* name : {"Scores", "Setter", "States", "Numbers"})
        EXPECT_NE(contents->FindChild(1, atom(name)), nullptr) << name;
    EXPECT_EQ(written(*scene), fileFixture("logic-scene").bytes);
}
