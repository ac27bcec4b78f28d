// The scene graph's standard groups and view: the default view chain and its
// settings, desktop and stage sizes, the default desktop scene, shortcuts,
// global references of the standard groups, sizing to parents after the update,
// forgetting nodes, the manager the graph takes, and the defaults of a plain graph.
#include "SceneGraphDoubles.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

namespace {

using Strings = std::vector<std::string>;

// A graph made ready with its standard groups, through the factory and runtime of the world.
std::unique_ptr<TestSceneGraph> readyGraph(GraphWorld& w, std::int32_t classId = NodeClassId::IScene)
{
    // The factory is set before InitNewScene, as the standard groups are made through it. A graph
    // accepts InitNewScene once; when it is ready already the call returns false.
    auto graph = std::make_unique<TestSceneGraph>("Lesson", classId);
    graph->setFactory(&w.factory);
    EXPECT_TRUE(graph->InitNewScene());
    return graph;
}

// Lists the calls expected each time the client area is set up. The scroll is minus half the size,
// so 800 by 600 gives "-400 -300". The position is set when the view is created but not when it is
// resized, hence the flag: eight calls with it, seven without.
Strings clientAreaCalls(int w, int h, bool position)
{
    Strings calls{"ClientArea option 2048 off", "ClientArea autoscroll off", "ClientArea keepviewer off",
                  "ClientArea sizing 0", "ClientArea pivot 0 0"};
    if (position)
        calls.push_back("ClientArea position 0 0");
    // Dividing by 2.0f keeps the half of an odd size: a height of 481 gives -240.5, where an
    // integer division would give -240.
    calls.push_back("ClientArea scroll " + fmt(-w / 2.0f) + " " + fmt(-h / 2.0f));
    calls.push_back(formatString(64, "ClientArea rect 0 0 %d %d", w, h));
    return calls;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
Strings plus(Strings a, const Strings& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SizedLeaf : public LeafNode {
public:
    // The sized mark is what makes the graph's update put this leaf on its list of nodes to size
    // to their parents.
    SizedLeaf(const char* name, FRect rect) : LeafNode(name, rect) { sized = true; }
    void sizeToParent() override { ++sizings; }
    int sizings = 0;
};

// Records when its references are let go.
class RecordingNode : public MGroup {
public:
    RecordingNode(const char* name, Strings* log) : MGroup(name), m_log(log) {}
    // Notes the name and does nothing else, so the log shows the order in which nodes are asked to
    // release.
    void releaseReferences() override { m_log->push_back(name().text()); }

private:
    Strings* m_log;
};

} // namespace

// The view is a chain of window, scrolling form and proxy below the view group, and the proxy
// shows the contents group. The recorded calls run from the outside in: five for the window, eight
// for the client area, then the proxy's target.
TEST(SceneGraphView, TheDefaultViewChainIsMadeInOrderAndShowsTheContents)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    MGroup* viewGroup = graph->GetViewGroup();
    ASSERT_NE(viewGroup, nullptr);
    graph->CreateDefaultView();

    EXPECT_EQ(viewCalls(), plus(Strings{"DefaultView option 2048 off", "DefaultView size 800 600",
                                        "DefaultView pivot 0 0", "DefaultView position 0 0",
                                        "DefaultView rect 0 0 800 600"},
                                plus(clientAreaCalls(800, 600, true), {"Proxy target Contents"})));
    ASSERT_EQ(viewGroup->childCount(), 1);
    auto* window = dynamic_cast<TestWindow*>(viewGroup->GetChild(0));
    ASSERT_NE(window, nullptr);
    auto* form = dynamic_cast<TestScrollingForm*>(window->GetChild(0));
    ASSERT_NE(form, nullptr);
    // The proxy is the form's only child, and index -1 reaches it as well as 0 would.
    auto* proxy = dynamic_cast<TestViewProxy*>(form->GetChild(-1));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->target(), graph->contentsGroup());
    EXPECT_EQ(graph->GetDefaultView(), window);
    EXPECT_EQ(graph->GetViewProxy(), proxy);
    // Each part belongs to the graph.
    for (ISceneGNode* part : {static_cast<ISceneGNode*>(window), static_cast<ISceneGNode*>(form),
                              static_cast<ISceneGNode*>(proxy)}) {
        EXPECT_NE(part->resid(), 0u);
        // Having an id is not enough: the graph must also find the same node by that id, which
        // shows that the part was attached and not merely linked in as a child.
        EXPECT_EQ(graph->findNode(part->resid()), part);
    }

    // Made again: nothing new, the client area settings once more.
    viewCalls().clear();
    // Calling it again must be harmless. The window and proxy are found and left alone, and the
    // child counts below prove that no second chain was added.
    graph->CreateDefaultView();
    EXPECT_EQ(viewCalls(), clientAreaCalls(800, 600, true));
    EXPECT_EQ(viewGroup->childCount(), 1);
    EXPECT_EQ(window->childCount(), 1);
    EXPECT_EQ(form->childCount(), 1);
}

TEST(SceneGraphView, OtherChildrenOfTheViewGroupMakeWayForTheDefaultView)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    MGroup* viewGroup = graph->GetViewGroup();
    auto* stray = new MGroup("Stray");
    viewGroup->AddChild(stray);
    viewGroup->AddChild(new MGroup("Other"));
    // The handle is taken while the node is alive. Afterwards the pointer may no longer be used,
    // but the handle can still be resolved and gives null once the node is deleted.
    const std::uint32_t handle = stray->handle();
    graph->CreateDefaultView();
    EXPECT_EQ(NodeHandles::resolve(handle), nullptr);
    ASSERT_EQ(viewGroup->childCount(), 1);
    EXPECT_EQ(viewGroup->GetChild(0)->name(), sgNames().DefaultView);

    // A window without its form gets one; the window itself is left alone.
    auto* window = viewGroup->GetChild(0)->asGroup();
    // Removes only the form, and the proxy with it. The expected calls then lack the five window
    // lines, which shows that the existing window was kept and not set up again.
    window->removeAndDelete(window->GetChild(0));
    viewCalls().clear();
    graph->CreateDefaultView();
    EXPECT_EQ(viewCalls(), plus(clientAreaCalls(800, 600, true), {"Proxy target Contents"}));
}

TEST(SceneGraphView, ANewDesktopSizeResizesTheViewWithoutMovingIt)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    graph->CreateDefaultView();
    viewCalls().clear();
    graph->setDesktopSize(1024, 768);
    EXPECT_EQ(viewCalls(), plus(Strings{"DefaultView pivot 0 0", "DefaultView rect 0 0 1024 768"},
                                clientAreaCalls(1024, 768, false)));
    EXPECT_EQ(graph->desktopWidth(), 1024);
    EXPECT_EQ(graph->desktopHeight(), 768);
    viewCalls().clear();
    // Setting the size it already has returns without touching the view, so no layout work is
    // done.
    graph->setDesktopSize(1024, 768);
    EXPECT_TRUE(viewCalls().empty());
    // A view made later takes the size too.
    auto other = readyGraph(w);
    other->setDesktopSize(640, 481);
    viewCalls().clear();
    other->CreateDefaultView();
    EXPECT_EQ(viewCalls()[1], "DefaultView size 640 481");
    // Index 11 follows from the order of the calls: 0 to 4 belong to the window, 5 to 9 are the
    // first client area settings, 10 is the position and 11 the scroll.
    EXPECT_EQ(viewCalls()[11], "ClientArea scroll -320 -240.5");
}

TEST(SceneGraphView, TheDesktopSceneResizesTheRuntimesDesktopWithItsStage)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    EXPECT_EQ(graph->stageWidth(), 800);
    EXPECT_EQ(graph->stageHeight(), 600);
    // While the graph is not the runtime's desktop scene, a new stage size changes the graph
    // alone.
    graph->setStageSize(1280, 720);
    EXPECT_EQ(graph->stageWidth(), 1280);
    EXPECT_TRUE(w.runtime.desktopSizes.empty());
    w.runtime.desktop = graph.get();
    // Now the graph is the desktop, but the size is unchanged, so the runtime is still not asked.
    // It takes both conditions, being the desktop and a real change, to resize.
    graph->setStageSize(1280, 720);
    EXPECT_TRUE(w.runtime.desktopSizes.empty());
    graph->setStageSize(1024, 700);
    ASSERT_EQ(w.runtime.desktopSizes.size(), 1u);
    EXPECT_EQ(w.runtime.desktopSizes[0].width, 1024);
    EXPECT_EQ(w.runtime.desktopSizes[0].height, 700);
    EXPECT_TRUE(w.runtime.desktopSizes[0].redraw);
}

TEST(SceneGraphView, TheDefaultDesktopSceneIsMadeReadyOnceAndTakesTheDesktopSize)
{
    GraphWorld w;
    // The scene is looked up by name in the runtime. With no graph registered under that name the
    // answer is null, which callers must expect.
    EXPECT_EQ(ISceneGraph::getDefaultDesktopScene(), nullptr);
    TestSceneGraph desktop("DefaultDesktopScene");
    desktop.setFactory(&w.factory);
    w.runtime.graphs["DefaultDesktopScene"] = &desktop;
    w.runtime.desktopWidth = 1280;
    w.runtime.desktopHeight = 800;
    // The first request initialises the graph and copies the runtime's desktop size, 1280 by 800,
    // into its stage size. The second request finds it ready, so initNews stays at 1.
    EXPECT_EQ(ISceneGraph::getDefaultDesktopScene(), &desktop);
    EXPECT_EQ(desktop.initNews, 1);
    EXPECT_EQ(desktop.loadState(), LoadState::Ready);
    EXPECT_EQ(desktop.stageWidth(), 1280);
    EXPECT_EQ(desktop.stageHeight(), 800);
    EXPECT_EQ(ISceneGraph::getDefaultDesktopScene(), &desktop);
    EXPECT_EQ(desktop.initNews, 1);
    EXPECT_FALSE(desktop.InitNewScene());
}

TEST(SceneGraphView, TheStandardGroupsAreGlobalReferencesThatAreNotStored)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    const SceneGraphNames& n = sgNames();
    // Making the groups does not register them: by name they can be found only after
    // FindStandardGroups has run.
    EXPECT_EQ(graph->findGlobalNode(n.Contents), nullptr);
    graph->FindStandardGroups();
    ASSERT_NE(graph->contentsGroup(), nullptr);
    EXPECT_EQ(graph->findGlobalNode(n.Contents), graph->contentsGroup());
    EXPECT_EQ(graph->findGlobalNode(n.ViewGroup), graph->GetViewGroup());
    EXPECT_EQ(graph->findGlobalNode(n.Shortcuts), graph->GetShortcutsGroup());
    ASSERT_EQ(graph->globalNodes().size(), 3u);
    EXPECT_EQ(graph->globalNodes().entries()[0]->name, n.Contents);
    EXPECT_EQ(graph->globalNodes().entries()[1]->name, n.ViewGroup);
    EXPECT_EQ(graph->globalNodes().entries()[2]->name, n.Shortcuts);

    // Written while the table holds its three entries, so the empty table after reading shows that
    // they were left out. The groups themselves are stored, as the three children prove, and
    // FindStandardGroups can register them again.
    const std::string bytes = written(*graph);
    TestSceneGraph again("Lesson");
    again.setFactory(&w.factory);
    MemStorage in(bytes, false);
    again.readFile(in);
    EXPECT_TRUE(again.globalNodes().empty());
    EXPECT_EQ(again.childCount(), 3);

    // A graph without the groups registers empty references.
    TestSceneGraph bare("Bare");
    bare.FindStandardGroups();
    EXPECT_EQ(bare.globalNodes().size(), 3u);
    // The entry exists but has no node, so a lookup gives null just as it does for a name that was
    // never registered.
    EXPECT_EQ(bare.findGlobalNode(n.Contents), nullptr);
}

TEST(SceneGraphView, ShortcutsAreFoundByNameAndReportedByTheirFlags)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    std::vector<ISceneGraph::Shortcut> list;
    MGroup* shortcuts = graph->GetShortcutsGroup();
    ASSERT_NE(shortcuts, nullptr);
    // Bit 0x1 decides whether a shortcut is reported and 0x8 is dropped from the result: Intro has
    // 0xD and is reported as 0x5. Hidden has 0x6, without 0x1, and is skipped. Plain is not a
    // shortcut node and is skipped too.
    shortcuts->AddChild(new ShortcutNode("Intro", 0x1 | 0x4 | 0x8));
    shortcuts->AddChild(new ShortcutNode("Hidden", 0x2 | 0x4));
    shortcuts->AddChild(new MGroup("Plain"));
    shortcuts->AddChild(new ShortcutNode("Bag", 0x1 | 0x2));
    graph->collectShortcuts(list);
    EXPECT_EQ(list, (std::vector<ISceneGraph::Shortcut>{{atom("Intro"), 0x5}, {atom("Bag"), 0x3}}));
    // Finding by name does not look at the flags, so a shortcut missing from the collected list
    // can still be found.
    EXPECT_EQ(graph->FindShortcut(atom("Hidden")), shortcuts->GetChild(1));
    EXPECT_EQ(graph->FindShortcut(atom("Missing")), nullptr);

    TestSceneGraph bare("Bare");
    list.clear();
    bare.collectShortcuts(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(bare.FindShortcut(atom("Intro")), nullptr);
    EXPECT_EQ(bare.GetViewProxy(), nullptr);
}

TEST(SceneGraphView, NodesSizedToTheirParentsAreSizedInTheFrameOfTheView)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    graph->CreateDefaultView();
    MGroup* contents = graph->contentsGroup();
    auto* panel = new MGroup("Panel");
    auto* leaf = new SizedLeaf("Leaf", FRect{0, 0, 10, 10});
    panel->AddChild(leaf);
    contents->AddChild(panel);

    // Nothing listed: nothing happens.
    graph->sizeToParentPass();
    EXPECT_EQ(leaf->sizings, 0);

    // The frame's update lists the node.
    UpdateFrame frame = UpdateFrame::forSceneGraph(graph.get());
    // The update fills the list and the later pass works through it. Without an update first, the
    // pass has nothing to size.
    graph->Update(frame);
    ASSERT_EQ(graph->sizedToParent(), (std::vector<ISceneGNode*>{leaf}));
    // Bounds already taken in the view's frame (the form lays its contents out
    // at 400, 300) are taken again only because the parent lays out again.
    UpdateFrame viewFrame;
    viewFrame.transform = AffineTransform2D::translation(400, 300);
    contents->updateBounds(viewFrame);
    // The one call comes from updateBounds above; the graph's update listed the leaf without
    // taking its bounds.
    ASSERT_EQ(leaf->boundsCalls, 1);
    graph->sizeToParentPass();
    EXPECT_EQ(leaf->sizings, 1);
    EXPECT_EQ(leaf->boundsCalls, 2);
    // The pass must reuse the view's frame: the leaf's rectangle 0, 0, 10, 10 moved by 400, 300
    // gives 400, 300, 410, 310. Taken in the graph's own frame it would lie at the origin.
    EXPECT_EQ(leaf->windowRect, (FRect{400, 300, 410, 310}));

    // Without contents nothing happens.
    graph->setContentsGroup(nullptr);
    // The leaf is still listed here, so it is the missing contents group that stops the pass.
    graph->sizeToParentPass();
    EXPECT_EQ(leaf->sizings, 1);
    graph->clearSizedToParent();
    EXPECT_TRUE(graph->sizedToParent().empty());
}

TEST(SceneGraphView, AForgottenNodeLetsGoOfItsReferencesDepthFirst)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    Strings released;
    auto* a = new RecordingNode("A", &released);
    auto* b = new RecordingNode("B", &released);
    auto* c = new RecordingNode("C", &released);
    auto* d = new RecordingNode("D", &released);
    b->AddChild(c);
    a->AddChild(b);
    a->AddChild(d);
    // The tree is A with children B and D, and C below B. Depth first with the parent before its
    // children gives A, B, C, D; going level by level would put D before C.
    graph->contentsGroup()->AddChild(a);
    a->AttachToScene(graph.get());
    // The holders point at the forgotten node itself and at one two levels down, to show that the
    // whole branch loses its incoming references.
    NodeRefHolder toC(c), toA(a);
    EXPECT_EQ(c->referenceCount(), 1);
    graph->addSizedToParent(d);

    graph->forgetNode(a);
    EXPECT_EQ(released, (Strings{"A", "B", "C", "D"}));
    EXPECT_EQ(c->referenceCount(), 0);
    EXPECT_EQ(a->referenceCount(), 0);
    EXPECT_FALSE(toC.entry()->isResolved());
    // Kept by its path below the contents group.
    EXPECT_EQ(toC.pathText(), "/A.B.C");
    // D was listed, not A, so nodes below the forgotten one are taken off the list too. Otherwise
    // the next sizing pass could reach a node that has gone.
    EXPECT_TRUE(graph->sizedToParent().empty());
    // Still there: found again by path.
    EXPECT_EQ(toC.get(), c);
}

TEST(SceneGraphView, DeletingAllChildrenDeactivatesAndLosesTheContents)
{
    GraphWorld w;
    auto graph = readyGraph(w);
    graph->Activate(false);
    ASSERT_NE(graph->contentsGroup(), nullptr);
    graph->DeleteAllChildren();
    EXPECT_FALSE(graph->isActive());
    // The last record is a deactivation, so the graph was properly deactivated on the way and did
    // not merely lose its active mark.
    EXPECT_EQ(graph->activations.back(), false);
    EXPECT_EQ(graph->childCount(), 0);
    EXPECT_EQ(graph->contentsGroup(), nullptr);
}

TEST(SceneGraphView, AGraphTakesItsManagerFromTheFactoryAndRunsCommandsThroughIt)
{
    GraphWorld w;
    auto scene = readyGraph(w);
    auto bag = readyGraph(w, NodeClassId::IAssetBag);
    // Asking for commands does not make a manager; it is null until takeManager has been called.
    EXPECT_EQ(scene->commands(), nullptr);
    ISGMgr* manager = scene->takeManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(scene->sceneManager(), nullptr);
    // A second call returns the manager already held, so a graph has one manager however often it
    // is asked for.
    EXPECT_EQ(scene->takeManager(), manager);
    EXPECT_EQ(sceneGraphManager(scene.get()), manager);
    EXPECT_EQ(manager->scene(), static_cast<ISceneFile*>(scene.get()));
    ISGMgr* plain = bag->takeManager();
    ASSERT_NE(plain, nullptr);
    // A bag gets a manager too, but not a scene manager, so code that needs the latter must check
    // for null even after takeManager succeeded.
    EXPECT_EQ(bag->sceneManager(), nullptr);

    // Commands run with the graph as the runtime's current one and attach what they add.
    ISceneFile* seen = nullptr;
    w.runtime.current = nullptr;
    auto* node = new MGroup("Added");
    // Attaching is the moment at which the current graph can be observed. The probe notes it and
    // then passes the call on to MGroup, so the node is still attached as usual.
    struct Probe : MGroup {
        explicit Probe(ISceneFile** seen) : MGroup("Probe"), m_seen(seen) {}
        void AttachToScene(ISceneFile* s) override
        {
            *m_seen = sceneRuntime()->currentSceneGraph();
            MGroup::AttachToScene(s);
        }
        ISceneFile** m_seen;
    };
    // The probe sits below the added node, so it sees anything only if attaching goes down through
    // the children.
    node->AddChild(new Probe(&seen));
    ASSERT_TRUE(scene->commands()->addNodes({node}, scene->contentsGroup(), -1));
    EXPECT_EQ(node->parent(), scene->contentsGroup());
    EXPECT_EQ(scene->findNode(node->resid()), node);
    EXPECT_EQ(seen, static_cast<ISceneFile*>(scene.get()));
    // The command puts back what was current before, here null, and does not leave its own graph
    // behind.
    EXPECT_EQ(w.runtime.current, nullptr);

    // Without a factory there is no manager to take.
    w.runtime.factory = nullptr;
    TestSceneGraph orphan("Orphan");
    EXPECT_EQ(orphan.takeManager(), nullptr);
}

TEST(SceneGraphView, AManagerGivenToAnotherGraphLetsGoOfTheFirst)
{
    GraphWorld w;
    // The manager owns the graph it takes: the test lets go of it.
    TestSceneGraph* first = readyGraph(w).release();
    // Kept because the pointer is of no use once the manager has deleted the first graph;
    // resolving the handle is how the deletion is seen.
    const std::uint32_t firstHandle = first->handle();
    auto second = std::make_unique<TestSceneGraph>("Second");
    second->setFactory(&w.factory);
    ISGMgr* manager = first->takeManager();
    manager->SetSceneGraph(second.get());
    EXPECT_EQ(NodeHandles::resolve(firstHandle), nullptr);
    EXPECT_EQ(second->manager(), manager);
    EXPECT_EQ(second->commands(), manager);
    // A plain graph loads nothing by itself.
    EXPECT_EQ(second->loadState(), 1);
    second.reset();
}

TEST(SceneGraphView, APlainGraphHasTheDefaultsScenesAndBagsOverride)
{
    GraphWorld w;
    // A bare ISceneGraph, not the test double, so that the answers are those of the base class
    // itself.
    ISceneGraph graph("Plain");
    EXPECT_EQ(graph.GetFileType(), KeyAssetFile::Character);
    EXPECT_EQ(graph.GetFileSignature(), ISceneGraph::kSignature);
    EXPECT_EQ(graph.ownerScene(), static_cast<ISceneFile*>(&graph));
    EXPECT_EQ(graph.revision(), 1);
    EXPECT_TRUE(graph.isDisposable());
    EXPECT_EQ(graph.GetViewGroup(), nullptr);
    EXPECT_EQ(graph.GetDefaultView(), nullptr);
    EXPECT_EQ(graph.GetSimulationTime(), nullptr);
    // Joined with "or", so one call that returns true is enough to fail the check. A plain graph
    // has no running time, and each of these requests is refused.
    EXPECT_FALSE(graph.isRunning() || graph.isPaused() || graph.resumeAt(5) || graph.Pause(true) ||
                 graph.Resume(true, 0) || graph.Stop() || graph.Restart() || graph.HandleCommand({"a.b", 1}));
    // Starts at 99 so that the 0 expected below must have been written by the call.
    std::int32_t time = 99;
    graph.GetSceneTime(time);
    EXPECT_EQ(time, 0);
    EXPECT_TRUE(graph.DataLoaded());
    EXPECT_FALSE(graph.runLoadStages(nullptr, true, true));
    // The two states on either side of the limit: 4 is not yet ready, 5 is.
    for (std::int32_t state : {4, 5}) {
        graph.setLoadState(state);
        EXPECT_EQ(graph.isReady(), state > 4);
    }
    // The view is made only where there is a view group.
    graph.CreateDefaultView();
    EXPECT_TRUE(viewCalls().empty());

    // Reload and releaseReferences forget the globals and the sized list.
    auto* child = new MGroup("Child");
    graph.AddChild(child);
    // Marked persistent on purpose: Reload has to drop even such entries, not only the temporary
    // ones.
    graph.globalNodes().Set(atom("Child"), child, NameAtom(), GlobalNodeTable::kPersistent);
    graph.addSizedToParent(child);
    EXPECT_TRUE(graph.Reload(nullptr, false));
    EXPECT_TRUE(graph.globalNodes().empty());
    EXPECT_TRUE(graph.sizedToParent().empty());
    // Filled again because Reload has just emptied both; otherwise the checks after
    // releaseReferences would hold without it doing anything.
    graph.globalNodes().Set(atom("Child"), child);
    graph.addSizedToParent(child);
    graph.releaseReferences();
    EXPECT_TRUE(graph.globalNodes().empty());
    EXPECT_TRUE(graph.sizedToParent().empty());

    // A copy takes the sizes and the demo mode, not the script class, manager or globals.
    graph.setStageSize(1000, 500);
    graph.setDesktopSize(900, 450);
    graph.setDemoMode(true);
    graph.globalNodes().Set(atom("Child"), child);
    std::unique_ptr<ISceneGNode> clone(graph.Clone());
    auto* copy = dynamic_cast<ISceneGraph*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->stageWidth(), 1000);
    EXPECT_EQ(copy->desktopHeight(), 450);
    EXPECT_TRUE(copy->isDemoMode());
    EXPECT_TRUE(copy->globalNodes().empty());
    EXPECT_EQ(copy->manager(), nullptr);
    // The copy must name itself as its owner scene. A pointer copied over unchanged would still
    // lead to the first graph and dangle once that is gone.
    EXPECT_EQ(copy->ownerScene(), static_cast<ISceneFile*>(copy));
    EXPECT_EQ(copy->childCount(), 1);
}
