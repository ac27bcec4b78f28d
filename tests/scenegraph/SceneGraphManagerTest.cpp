// The scene-graph manager: refusing commands by its block mask, the runtime's
// current scene graph while a command runs and while it is announced, the
// notification after each command, removing nodes with their shortcut
// references, property announcements, its own selection, the scene's manager
// with its load-pending flag and requester, the managers the node factory
// makes, and the manager owning its graph.
#include "CommandTestDoubles.h"
#include "FileDoubles.h"
#include "scenegraph/FileBase.h"
#include "scenegraph/INodeReference.h"
#include "scenegraph/PropertyIds.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

using Names = std::vector<std::string>;

namespace {

// A manager that owns a new graph; the graph's death is reported.
struct Managed {
    explicit Managed(ISceneGraphFactory& factory, std::int32_t classId = NodeClassId::IScene, bool* deleted = nullptr)
        : graph(new ManagedGraph("Lesson", classId, deleted)), manager(factory.CreateManagerFor(graph))
    {
        manager->addListener(sgChangedName(), &listener);
        manager->addListener(sgPropertyChangedName(), &listener);
    }
    ManagedGraph* graph;
    RecordingListener listener;
    std::unique_ptr<ISGMgr> manager;
};

MGroup* contentsOf(ISceneGraph* graph)
{
    return graph->contentsGroup();
}

} // namespace

TEST(SceneGraphManager, TheBlockMaskRefusesCommands)
{
    struct Case {
        std::int32_t mask;
        std::int32_t kind;
        bool blocked;
    };
    const Case cases[] = {
        {SGBlockMask::None, SGCommandKind::Select, false}, {SGBlockMask::Select, SGCommandKind::Select, true},
        {SGBlockMask::Select, SGCommandKind::Add, false},  {0x2, SGCommandKind::Select, false},
        {SGBlockMask::All, SGCommandKind::Add, true},      {SGBlockMask::All, SGCommandKind::SimpleCommand, true},
    };
    ISceneGraphFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " kind " << c.kind);
        Managed m(factory);
        m.manager->setBlockMask(c.mask);
        int deaths = 0;
        bool ran = false;
        EXPECT_EQ(m.manager->Execute(
                      std::make_unique<ScriptedCommand>(c.kind, &deaths, [&](ScriptedCommand&) { ran = true; })),
                  !c.blocked);
        EXPECT_EQ(ran, !c.blocked);
        EXPECT_EQ(deaths, 1);
        // A refused command is not announced.
        EXPECT_EQ(m.listener.heard.size(), c.blocked ? 0u : 1u);
    }
    // Commands that are not the scene graph's are refused only by the full mask.
    ISGMgr manager(&factory);
    int deaths = 0;
    manager.setBlockMask(SGBlockMask::Select);
    EXPECT_TRUE(manager.Execute(std::make_unique<PlainCommand>("SGSelect", &deaths)));
    manager.setBlockMask(SGBlockMask::All);
    EXPECT_FALSE(manager.Execute(std::make_unique<PlainCommand>("Plain", &deaths)));
    EXPECT_EQ(deaths, 2);

    EXPECT_TRUE(manager.isLocked(0x4));
    manager.setBlockMask(0x5);
    EXPECT_TRUE(manager.isLocked(0x4));
    EXPECT_FALSE(manager.isLocked(0x2));
    EXPECT_FALSE(manager.isLocked(0));
    // No history is kept.
    EXPECT_FALSE(manager.hasHistory());
    manager.clearHistory();
    EXPECT_FALSE(manager.ExecuteByName("SGAdd"));
}

TEST(SceneGraphManager, TheRuntimeWorksInTheManagersSceneWhileACommandRunsAndIsAnnounced)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    TestScene elsewhere("Elsewhere");
    runtime.current = &elsewhere;
    Managed m(factory);
    ISceneFile* scene = m.graph;

    int deaths = 0;
    ISceneFile* during = nullptr;
    EXPECT_TRUE(m.manager->Execute(
        std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths,
                                          [&](ScriptedCommand&) { during = sceneRuntime()->currentSceneGraph(); })));
    EXPECT_EQ(during, scene);
    EXPECT_EQ(runtime.current, &elsewhere);
    // The change is announced before the previous scene graph comes back.
    ASSERT_EQ(m.listener.heard.size(), 1u);
    EXPECT_EQ(m.listener.heard[0].currentScene, scene);

    // Also when the command throws: the exception passes, the command is gone,
    // nothing is announced, the scene is back.
    const IException e = TWTest::thrownBy([&] {
        m.manager->Execute(
            std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths, [&](ScriptedCommand&) {
                during = sceneRuntime()->currentSceneGraph();
                throw IException(7, "command broke");
            }));
    });
    EXPECT_EQ(e.message(), "command broke");
    EXPECT_EQ(during, scene);
    EXPECT_EQ(runtime.current, &elsewhere);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(m.listener.heard.size(), 1u);
}

TEST(SceneGraphManager, CommandsRunWithoutARuntime)
{
    ISceneGraphFactory factory;
    ASSERT_EQ(sceneRuntime(), nullptr);
    Managed m(factory);
    int deaths = 0;
    EXPECT_TRUE(m.manager->Execute(std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths)));
    EXPECT_EQ(deaths, 1);
}

TEST(SceneGraphManager, ListenersSeeEveryCommandWhileItIsAlive)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    Managed m(factory);
    RecordingListener& listener = m.listener;
    int deaths = 0;
    int deathsWhenHeard = -1;
    listener.onHeard = [&](const Notification&) { deathsWhenHeard = deaths; };

    EXPECT_TRUE(m.manager->Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Add, &deaths)));
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].name, "SGChanged");
    EXPECT_EQ(listener.heard[0].sender, static_cast<MNotificationSender*>(m.manager.get()));
    EXPECT_EQ(listener.heard[0].commandName, "SGAdd");
    EXPECT_EQ(listener.heard[0].commandState, CommandState::Done);
    EXPECT_EQ(deathsWhenHeard, 0);
    EXPECT_EQ(deaths, 1);

    // A failed command is announced too, and Execute answers false.
    EXPECT_FALSE(m.manager->Execute(
        std::make_unique<ScriptedCommand>(SGCommandKind::Move, &deaths, [](ScriptedCommand& c) { c.fail(); })));
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[1].commandName, "SGMove");
    EXPECT_EQ(listener.heard[1].commandState, CommandState::Failed);
    EXPECT_EQ(deathsWhenHeard, 1);
    EXPECT_EQ(deaths, 2);

    // So is a real move into the moved node's own subtree.
    MGroup* outer = groupWith("Outer", {"Inner"});
    contentsOf(m.graph)->AddChild(outer);
    auto* inner = static_cast<MGroup*>(outer->GetChild(0));
    EXPECT_FALSE(m.manager->Execute(m.manager->CreateMoveNodeCmd(selectionOf({outer}), inner, 0)));
    ASSERT_EQ(listener.heard.size(), 3u);
    EXPECT_EQ(listener.heard[2].commandState, CommandState::Failed);
    EXPECT_EQ(outer->parent(), contentsOf(m.graph));

    // A listener may run another command while it is told of one.
    bool nested = false;
    listener.onHeard = [&](const Notification& n) {
        if (static_cast<const SGCommandNotification&>(n).command->name() == "SGGet")
            m.manager->Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Rename, &deaths,
                                                                 [&](ScriptedCommand&) { nested = true; }));
    };
    EXPECT_TRUE(m.manager->Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Get, &deaths)));
    EXPECT_TRUE(nested);
    ASSERT_EQ(listener.heard.size(), 5u);
    EXPECT_EQ(listener.heard[4].commandName, "SGRename");
    EXPECT_EQ(deaths, 4);
    listener.onHeard = nullptr;
}

TEST(SceneGraphManager, RemovingNodesFirstDropsTheirProtoReferencesFromEveryShortcutList)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    Managed m(factory);
    MGroup* shortcuts = m.graph->GetShortcutsGroup();
    ASSERT_NE(shortcuts, nullptr);
    auto* first = new INodeReference("First");
    auto* unrelated = new INodeReference("Unrelated");
    auto* second = new INodeReference("Second");
    for (ISceneGNode* list :
         {static_cast<ISceneGNode*>(first), static_cast<ISceneGNode*>(unrelated), static_cast<ISceneGNode*>(second)})
        shortcuts->AddChild(list);
    // A proto reference below a group of the selection, held by two lists.
    MGroup* holder = factory.CreateMGroup("Holder");
    ISceneGNode* reference = factory.CreateNode(NodeClassId::IProtoRef, "Ref");
    ISceneGNode* other = factory.CreateMGroup("Other");
    holder->AddChild(reference);
    contentsOf(m.graph)->AddChild(holder);
    contentsOf(m.graph)->AddChild(other);
    first->addNode(reference);
    second->addNode(reference);
    second->addNode(other);
    unrelated->addNode(other);

    EXPECT_TRUE(m.manager->RemoveNodes(selectionOf({holder})));
    EXPECT_EQ(m.listener.commandNames(), (Names{"SGUnreference", "SGUnreference", "SGRemove"}));
    EXPECT_TRUE(first->nodes().empty());
    EXPECT_EQ(second->nodes(), (std::vector<ISceneGNode*>{other}));
    EXPECT_EQ(unrelated->nodes(), (std::vector<ISceneGNode*>{other}));
    EXPECT_EQ(holder->parent(), nullptr);
    EXPECT_EQ(m.graph->deferred, (std::vector<ISceneGNode*>{holder}));

    // Without a "Shortcuts" group only the remove command runs.
    m.listener.heard.clear();
    m.graph->removeAndDelete(shortcuts);
    EXPECT_TRUE(m.manager->RemoveNodes(selectionOf({other})));
    EXPECT_EQ(m.listener.commandNames(), (Names{"SGRemove"}));
}

TEST(SceneGraphManager, PropertyChangesOfCertainNodesAreAnnounced)
{
    ISceneGraphFactory factory;
    Managed m(factory);
    MGroup* plain = factory.CreateMGroup("Plain");
    MGroup* timeline = factory.CreateMGroup("Timeline");
    ISceneGNode* form = factory.CreateNode(NodeClassId::UIScrollingForm, "Form");
    for (ISceneGNode* n : {static_cast<ISceneGNode*>(plain), static_cast<ISceneGNode*>(timeline), form})
        contentsOf(m.graph)->AddChild(n);
    m.manager->selectNode(timeline);
    m.manager->selectNode(timeline);
    EXPECT_TRUE(m.manager->isNodeSelected(timeline));
    EXPECT_EQ(m.manager->selection().size(), 1u);

    struct Case {
        ISceneGNode* node;
        std::uint32_t property;
        bool announced;
    };
    const Case cases[] = {
        {plain, PropId::HoldCounts, true},
        {plain, PropId::HoldCount, false},
        {plain, PropId::Active, true},
        {plain, PropId::Name, true},
        {plain, PropId::AuthoringOnlyNode, true},
        {plain, PropId::Visible, false},
        {timeline, PropId::Visible, true},
        {form, PropId::Visible, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.node->name().c_str() << " " << c.property);
        m.listener.heard.clear();
        PropertyValueList values;
        values.add(propertyDescriptor(c.property), IVariant(1));
        m.manager->OnPropertiesChanged(ISGSelection(c.node, false), values);
        ASSERT_EQ(m.listener.heard.size(), c.announced ? 1u : 0u);
        if (c.announced) {
            EXPECT_EQ(m.listener.heard[0].name, "PropertyChanged");
            EXPECT_EQ(m.listener.heard[0].node, c.node);
            EXPECT_EQ(m.listener.heard[0].property, c.property);
        }
    }
    m.manager->deselectNode(timeline);
    EXPECT_FALSE(m.manager->isNodeSelected(timeline));

    // Nodes tell the manager only while the graph's announcement switch is on.
    m.listener.heard.clear();
    plain->SetName(TWString("Renamed"));
    EXPECT_TRUE(m.listener.heard.empty());
    EXPECT_FALSE(m.graph->announcesPropertyChanges());
    m.graph->setAnnouncesPropertyChanges(true);
    plain->SetName(TWString("Again"));
    ASSERT_EQ(m.listener.heard.size(), 1u);
    EXPECT_EQ(m.listener.heard[0].node, plain);
    EXPECT_EQ(m.listener.heard[0].property, PropId::Name);
}

TEST(SceneGraphManager, DeletingTheManagerDeletesItsGraph)
{
    ISceneGraphFactory factory;
    RegistryCleanup cleanup;
    struct Case {
        const char* what;
        bool registered;
    };
    for (const Case c : {Case{"registered", true}, Case{"not registered", false}}) {
        SCOPED_TRACE(c.what);
        bool deleted = false;
        auto m = std::make_unique<Managed>(factory, NodeClassId::IScene, &deleted);
        m->graph->setProjectName(atom("Project"));
        if (c.registered) {
            ASSERT_TRUE(FileBase::registerFileBase(m->graph));
        }
        // A node that holds a reference into the tree lets go of it first.
        MGroup* target = factory.CreateMGroup("Target");
        contentsOf(m->graph)->AddChild(target);
        NodeRefHolder held(target);
        ASSERT_EQ(target->referenceCount(), 1);
        const std::size_t files = FileBase::registeredFileCount();
        const std::uint32_t handle = target->handle();
        m->manager.reset();
        EXPECT_TRUE(deleted);
        EXPECT_EQ(NodeHandles::resolve(handle), nullptr);
        EXPECT_EQ(held.get(), nullptr);
        EXPECT_EQ(FileBase::registeredFileCount(), c.registered ? files - 1 : files);
        EXPECT_EQ(FileBase::findFileBase(atom("Project"), atom("Lesson")), nullptr);
    }

    // A graph that goes first takes its manager with it, whichever way it goes.
    {
        bool deleted = false;
        auto* graph = new ManagedGraph("Bag", NodeClassId::IAssetBag, &deleted);
        graph->setProjectName(atom("Project"));
        ASSERT_TRUE(FileBase::registerFileBase(graph));
        ISGMgr* manager = graph->takeManager(&factory);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->sceneGraph(), graph);
        EXPECT_TRUE(FileBase::removeFileBase(atom("Project"), atom("Bag")));
        EXPECT_TRUE(deleted);
    }
    {
        auto graph = std::make_unique<ManagedGraph>("Plain");
        RecordingListener listener;
        graph->takeManager(&factory)->addListener(sgChangedName(), &listener);
        graph.reset();
        // The manager went and told its listener.
        EXPECT_EQ(listener.senderLinkCount(), 0u);
    }
}

TEST(SceneGraphManager, TheScenesManagerCarriesTheLoadPendingFlagAndTheRequester)
{
    ISceneGraphFactory factory;
    TestScene requester("Requester");
    std::unique_ptr<ISceneSGMgr> manager = factory.CreateSGMgr();
    auto* scene = new ManagedGraph("Scene");
    manager->SetSceneGraph(scene);
    EXPECT_EQ(scene->manager(), manager.get());
    EXPECT_EQ(scene->sceneManager(), manager.get());
    EXPECT_FALSE(manager->isLoadPending());
    EXPECT_EQ(manager->requestingScene(), nullptr);
    manager->setLoadPending(true);
    EXPECT_TRUE(manager->isLoadPending());
    EXPECT_TRUE(factory.CreateBaseSGMgr()->isLoadPending());

    // A scene that loads itself is not its own requester.
    EXPECT_FALSE(manager->noteRequester(scene));
    EXPECT_EQ(manager->requestingScene(), nullptr);
    EXPECT_TRUE(manager->noteRequester(&requester));
    EXPECT_EQ(manager->requestingScene(), &requester);
    EXPECT_FALSE(manager->noteRequester(scene));
    EXPECT_EQ(manager->requestingScene(), &requester);
    EXPECT_TRUE(manager->noteRequester(nullptr));
    EXPECT_EQ(manager->requestingScene(), nullptr);
}

TEST(SceneGraphManager, ALoadedSceneIsSubmittedOnlyWhenItsManagerHasALoadPending)
{
    ISceneGraphFactory factory;
    struct Case {
        const char* what;
        std::int32_t classId;
        int manager; // 0 none, 1 a scene's, 2 a plain one
        bool pending;
        bool submitted;
    };
    const Case cases[] = {
        {"scene, load pending", NodeClassId::IScene, 1, true, true},
        {"scene, nothing pending", NodeClassId::IScene, 1, false, false},
        {"scene with a plain manager", NodeClassId::IScene, 2, false, true},
        {"scene without a manager", NodeClassId::IScene, 0, false, false},
        {"asset bag", NodeClassId::IAssetBag, 2, false, false},
        {"asset bag with a scene's manager", NodeClassId::IAssetBag, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestScene file("File", c.classId);
        std::unique_ptr<ISGMgr> manager;
        if (c.manager == 1) {
            auto sceneManager = factory.CreateSGMgr();
            sceneManager->setLoadPending(c.pending);
            manager = std::move(sceneManager);
        } else if (c.manager == 2) {
            manager = factory.CreateBaseSGMgr();
        }
        file.manager = manager.get();
        EXPECT_EQ(sceneGraphManager(&file), manager.get());
        EXPECT_EQ(isPendingDesktopScene(&file), c.submitted);
        file.manager = nullptr;
    }
    EXPECT_FALSE(isPendingDesktopScene(nullptr));
    EXPECT_EQ(sceneGraphManager(nullptr), nullptr);
}

TEST(SceneGraphManager, TheNodeFactoryMakesTheRightManagerForAGraph)
{
    ISceneGraphFactory factory;
    auto* scene = new ManagedGraph("Scene");
    auto* bag = new ManagedGraph("Bag", NodeClassId::IAssetBag);

    std::unique_ptr<ISGMgr> forScene = factory.CreateManagerFor(scene);
    EXPECT_NE(dynamic_cast<ISceneSGMgr*>(forScene.get()), nullptr);
    EXPECT_EQ(forScene->scene(), static_cast<ISceneFile*>(scene));
    EXPECT_EQ(forScene->factory(), &factory);
    EXPECT_EQ(scene->manager(), forScene.get());
    EXPECT_EQ(sceneGraphManager(scene), forScene.get());
    // The first graph is only taken: nothing is loaded again.
    EXPECT_TRUE(scene->loadStages.empty());

    std::unique_ptr<ISGMgr> forBag = factory.CreateManagerFor(bag);
    EXPECT_EQ(dynamic_cast<ISceneSGMgr*>(forBag.get()), nullptr);
    EXPECT_EQ(forBag->sceneGraph(), bag);

    EXPECT_EQ(factory.CreateSGMgr()->scene(), nullptr);
    EXPECT_EQ(factory.CreateBaseSGMgr()->factory(), &factory);

    // A graph given to a second manager lets go of (and deletes) the first.
    std::unique_ptr<ISGMgr> second = factory.CreateBaseSGMgr();
    RecordingListener listener;
    forBag->addListener(sgChangedName(), &listener);
    second->SetSceneGraph(bag);
    (void)forBag.release();
    EXPECT_EQ(listener.senderLinkCount(), 0u);
    EXPECT_EQ(bag->manager(), second.get());
}

TEST(SceneGraphManager, ASecondGraphReplacesTheFirstThroughOneRemoveCommand)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    bool firstDeleted = false;
    Managed m(factory, NodeClassId::IScene, &firstDeleted);
    MGroup* a = factory.CreateMGroup("A");
    contentsOf(m.graph)->AddChild(a);
    auto* second = new ManagedGraph("Second");
    second->setLoadState(LoadState::Ready);

    m.manager->SetSceneGraph(second);
    ASSERT_EQ(m.listener.heard.size(), 1u);
    EXPECT_EQ(m.listener.heard[0].commandName, "SGRemove");
    // The first graph was the manager's: it is gone.
    EXPECT_TRUE(firstDeleted);
    EXPECT_EQ(m.manager->sceneGraph(), second);
    EXPECT_EQ(second->manager(), m.manager.get());
    ASSERT_EQ(second->loadStages.size(), 1u);
    EXPECT_EQ(second->loadStages[0].visitor, nullptr);
    EXPECT_TRUE(second->loadStages[0].addToReadyToRun);
    EXPECT_TRUE(second->loadStages[0].loadDependencies);
    EXPECT_EQ(second->loadStages[0].loadStateThen, 1);
    EXPECT_EQ(runtime.current, nullptr);
}

TEST(SceneGraphManager, ALoadedSceneBecomesTheManagersAndTakesItsData)
{
    ISceneGraphFactory factory;
    auto manager = std::make_unique<ISceneSGMgr>(&factory);
    auto* scene = new ManagedGraph("Scene");
    EXPECT_TRUE(manager->onSceneLoaded(scene));
    EXPECT_EQ(manager->sceneGraph(), scene);
    EXPECT_EQ(scene->manager(), manager.get());
    EXPECT_EQ(scene->dataLoaded, 1);
    EXPECT_TRUE(scene->loadStages.empty());
}
