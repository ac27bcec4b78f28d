// The scene-graph manager: refusing commands by its block mask, the runtime's
// current scene graph while a command runs, the notification after each
// command, the scene's manager with its load-pending flag and requester, the
// managers the node factory makes, and handing a manager to another scene.
#include "CommandTestDoubles.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

using namespace TW;
using namespace SceneTest;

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
    TestScene scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " kind " << c.kind);
        ISGMgr manager(&factory);
        manager.setScene(&scene);
        manager.setBlockMask(c.mask);
        RecordingListener listener;
        manager.addListener(sgChangedName(), &listener);
        int deaths = 0;
        bool ran = false;
        EXPECT_EQ(manager.Execute(std::make_unique<ScriptedCommand>(c.kind, &deaths,
                                                                    [&](ScriptedCommand&) { ran = true; })),
                  !c.blocked);
        EXPECT_EQ(ran, !c.blocked);
        EXPECT_EQ(deaths, 1);
        // A refused command is not announced.
        EXPECT_EQ(listener.heard.size(), c.blocked ? 0u : 1u);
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
}

TEST(SceneGraphManager, TheRuntimeWorksInTheManagersSceneWhileACommandRuns)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    TestScene scene;
    TestScene elsewhere("Elsewhere");
    runtime.current = &elsewhere;
    ISceneSGMgr manager(&factory);
    manager.setScene(&scene);
    RecordingListener listener;
    manager.addListener(sgChangedName(), &listener);

    int deaths = 0;
    ISceneFile* during = nullptr;
    EXPECT_TRUE(manager.Execute(std::make_unique<ScriptedCommand>(
        SGCommandKind::SimpleCommand, &deaths, [&](ScriptedCommand&) { during = sceneRuntime()->currentSceneGraph(); })));
    EXPECT_EQ(during, &scene);
    EXPECT_EQ(runtime.current, &elsewhere);
    // The change is announced once the previous scene graph is back.
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].currentScene, &elsewhere);

    // Also when the command throws: the exception passes, the command is gone, nothing is announced.
    const IException e = TWTest::thrownBy([&] {
        manager.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths, [&](ScriptedCommand&) {
            during = sceneRuntime()->currentSceneGraph();
            throw IException(7, "command broke");
        }));
    });
    EXPECT_EQ(e.message(), "command broke");
    EXPECT_EQ(during, &scene);
    EXPECT_EQ(runtime.current, &elsewhere);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(listener.heard.size(), 1u);
}

TEST(SceneGraphManager, CommandsRunWithoutARuntime)
{
    ISceneGraphFactory factory;
    ASSERT_EQ(sceneRuntime(), nullptr);
    TestScene scene;
    ISGMgr manager(&factory);
    manager.setScene(&scene);
    int deaths = 0;
    EXPECT_TRUE(manager.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::SimpleCommand, &deaths)));
    EXPECT_EQ(deaths, 1);
}

TEST(SceneGraphManager, ListenersSeeEveryCommandWhileItIsAlive)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    TestScene scene;
    ISceneSGMgr manager(&factory);
    manager.setScene(&scene);
    RecordingListener listener;
    manager.addListener(sgChangedName(), &listener);
    int deaths = 0;
    int deathsWhenHeard = -1;
    listener.onHeard = [&](const Notification&) { deathsWhenHeard = deaths; };

    EXPECT_TRUE(manager.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Add, &deaths)));
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].name, "SGChanged");
    EXPECT_EQ(listener.heard[0].sender, static_cast<MNotificationSender*>(&manager));
    EXPECT_EQ(listener.heard[0].commandName, "SGAdd");
    EXPECT_EQ(listener.heard[0].commandState, CommandState::Done);
    EXPECT_EQ(deathsWhenHeard, 0);
    EXPECT_EQ(deaths, 1);

    // A failed command is announced too, and Execute answers false.
    EXPECT_FALSE(manager.Execute(
        std::make_unique<ScriptedCommand>(SGCommandKind::Move, &deaths, [](ScriptedCommand& c) { c.fail(); })));
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[1].commandName, "SGMove");
    EXPECT_EQ(listener.heard[1].commandState, CommandState::Failed);
    EXPECT_EQ(deathsWhenHeard, 1);
    EXPECT_EQ(deaths, 2);

    // A listener may run another command while it is told of one.
    bool nested = false;
    listener.onHeard = [&](const Notification& n) {
        if (static_cast<const SGCommandNotification&>(n).command->name() == "SGGet")
            manager.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Rename, &deaths,
                                                              [&](ScriptedCommand&) { nested = true; }));
    };
    EXPECT_TRUE(manager.Execute(std::make_unique<ScriptedCommand>(SGCommandKind::Get, &deaths)));
    EXPECT_TRUE(nested);
    ASSERT_EQ(listener.heard.size(), 4u);
    EXPECT_EQ(listener.heard[3].commandName, "SGRename");
    EXPECT_EQ(deaths, 4);
}

TEST(SceneGraphManager, TheScenesManagerCarriesTheLoadPendingFlagAndTheRequester)
{
    ISceneGraphFactory factory;
    TestScene scene;
    TestScene requester("Requester");
    std::unique_ptr<ISceneSGMgr> manager = factory.CreateSGMgr();
    manager->setScene(&scene);
    EXPECT_FALSE(manager->isLoadPending());
    EXPECT_EQ(manager->requestingScene(), nullptr);
    manager->setLoadPending(true);
    EXPECT_TRUE(manager->isLoadPending());
    EXPECT_TRUE(factory.CreateBaseSGMgr()->isLoadPending());

    // A scene that loads itself is not its own requester.
    EXPECT_FALSE(manager->noteRequester(&scene));
    EXPECT_EQ(manager->requestingScene(), nullptr);
    EXPECT_TRUE(manager->noteRequester(&requester));
    EXPECT_EQ(manager->requestingScene(), &requester);
    EXPECT_FALSE(manager->noteRequester(&scene));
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
        if (manager)
            manager->setScene(&file);
        file.manager = manager.get();
        EXPECT_EQ(sceneGraphManager(&file), manager.get());
        EXPECT_EQ(isPendingDesktopScene(&file), c.submitted);
    }
    EXPECT_FALSE(isPendingDesktopScene(nullptr));
    EXPECT_EQ(sceneGraphManager(nullptr), nullptr);
}

TEST(SceneGraphManager, TheNodeFactoryMakesTheRightManagerForAFile)
{
    ISceneGraphFactory factory;
    TestScene scene;
    TestScene bag("Bag", NodeClassId::IAssetBag);
    TestFile plainFile;

    std::unique_ptr<ISGMgr> forScene = factory.CreateManagerFor(&scene);
    EXPECT_NE(dynamic_cast<ISceneSGMgr*>(forScene.get()), nullptr);
    EXPECT_EQ(forScene->scene(), &scene);
    EXPECT_EQ(forScene->factory(), &factory);
    EXPECT_EQ(scene.toldManagers, (std::vector<ISGMgr*>{forScene.get()}));
    // The first scene is only taken: nothing is loaded again.
    EXPECT_TRUE(scene.loadStages.empty());

    std::unique_ptr<ISGMgr> forBag = factory.CreateManagerFor(&bag);
    EXPECT_EQ(dynamic_cast<ISceneSGMgr*>(forBag.get()), nullptr);
    EXPECT_EQ(forBag->scene(), &bag);

    // A file that does not implement the managed-graph interface is simply not told;
    // the file holds its manager as its commands.
    std::unique_ptr<ISceneGraphCommands> commands = factory.CreateManagerFor(&plainFile);
    plainFile.manager = commands.get();
    EXPECT_EQ(sceneGraphManager(&plainFile)->scene(), &plainFile);

    EXPECT_EQ(factory.CreateSGMgr()->scene(), nullptr);
    EXPECT_EQ(factory.CreateBaseSGMgr()->factory(), &factory);
}

TEST(SceneGraphManager, ASecondSceneReplacesTheFirstThroughOneRemoveCommand)
{
    ISceneGraphFactory factory;
    TestRuntime runtime;
    TestScene first("First");
    TestScene second("Second");
    MGroup* a = factory.CreateMGroup("A");
    MGroup* b = factory.CreateMGroup("B");
    first.AddChild(a);
    first.AddChild(b);
    second.setLoadState(LoadState::Ready);

    ISceneSGMgr manager(&factory);
    manager.setScene(&first);
    RecordingListener listener;
    manager.addListener(sgChangedName(), &listener);
    manager.setScene(&second);

    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].commandName, "SGRemove");
    EXPECT_EQ(first.childCount(), 0);
    // A scene deletes removed nodes after the frame.
    EXPECT_EQ(first.deferred, (std::vector<ISceneGNode*>{a, b}));
    EXPECT_EQ(first.toldManagers, (std::vector<ISGMgr*>{&manager, nullptr}));
    EXPECT_EQ(second.toldManagers, (std::vector<ISGMgr*>{&manager}));
    EXPECT_EQ(manager.scene(), &second);
    ASSERT_EQ(second.loadStages.size(), 1u);
    EXPECT_EQ(second.loadStages[0].visitor, nullptr);
    EXPECT_TRUE(second.loadStages[0].addToReadyToRun);
    EXPECT_TRUE(second.loadStages[0].loadDependencies);
    EXPECT_EQ(second.loadStages[0].loadStateThen, 1);
    EXPECT_EQ(runtime.current, nullptr);
}

TEST(SceneGraphManager, ALoadedSceneBecomesTheManagersAndTakesItsData)
{
    ISceneGraphFactory factory;
    TestScene scene;
    ISceneSGMgr manager(&factory);
    EXPECT_TRUE(manager.onSceneLoaded(&scene));
    EXPECT_EQ(manager.scene(), &scene);
    EXPECT_EQ(scene.dataLoaded, 1);
    // Taking the scene this way tells it nothing else.
    EXPECT_TRUE(scene.toldManagers.empty());
    EXPECT_TRUE(scene.loadStages.empty());
}
