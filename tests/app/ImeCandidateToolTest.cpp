// The input-method candidate module as the runtime's registry sees it: its one
// descriptor, attach in both modes, the name it is known by, and one tool for every
// command, with the candidate scene made and loaded once and submitted again.
#include "app/ApplicationModules.h"
#include "runtime/Extensions.h"
#include "runtime/IRuntime.h"
#include "scenegraph/IScene.h"
#include "ui/ImeCandidateScene.h"
#include "ui/ScreenComponentFactories.h"
#include "ui/UIListBox.h"
#include "ui/UISingleLineEdit.h"
#include "visuals/BehaviourDoubles.h"
#include "visuals/IVisualText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace TW;

TEST(ImeCandidateTool, TheDescriptorAndTheModuleAnswersOfTheTable)
{
    ApplicationModule& module = imeCandidateModule();
    // With a count of 1 only index 0 has a descriptor. The loop below checks that indexes past the
    // end and below zero answer null.
    EXPECT_EQ(module.count(), 1);
    const ApplicationDescriptor* d = module.descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, TWString("ImeCandidate"));
    EXPECT_EQ(d->title, TWString("ImeCandidate Tool"));
    EXPECT_EQ(d->kind, 1);
    EXPECT_NE(d->factory, nullptr);
    // One vendor text for every descriptor of the program.
    EXPECT_EQ(d->company, mainApplicationModule().descriptor(0)->company);
    EXPECT_EQ(d->company, supervisorModule().descriptor(0)->company);
    for (const std::int32_t index : {1, 2, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(module.descriptor(index), nullptr);
    }
    BehaviourTest::DragWorld world;
    // The module is one shared object, so the second attach meets a module that is already
    // attached. It is accepted, and the owner is still the runtime.
    for (const bool mode : {false, true}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(module.attach(world.runtime.get(), mode));
        EXPECT_EQ(module.owner(), world.runtime.get());
    }
}

TEST(ImeCandidateTool, TheRegistryKnowsItByItsNameOnly)
{
    BehaviourTest::DragWorld world;
    // A registry of the test's own, apart from the one inside the runtime, so the list of names
    // below holds just what registerApplicationModules() put in.
    ExtensionRegistry registry(world.runtime.get());
    registerApplicationModules(registry);
    EXPECT_TRUE(registry.hasTool("ImeCandidate"));
    // The title is for display and is no key: a command has to use the name.
    EXPECT_FALSE(registry.hasTool("ImeCandidate Tool"));
    const std::vector<TWString> names = registry.names();
    // The whole list is compared, order included, so a module added to the registration has to be
    // added here as well.
    EXPECT_EQ(names, (std::vector<TWString>{"ImeCandidate", "Supervisor", "TarnwickMain"}));
    std::unique_ptr<ITool> tool = registry.createTool("ImeCandidate");
    ASSERT_TRUE(tool);
    // The registry hands out the general tool type. The cast shows that the descriptor's factory
    // made the right class.
    EXPECT_NE(dynamic_cast<ImeCandidateTool*>(tool.get()), nullptr);
    EXPECT_EQ(tool->name(), TWString("ImeCandidate"));
    EXPECT_EQ(tool->owner(), world.runtime.get());
    EXPECT_TRUE(tool->init());
}

TEST(ImeCandidateTool, CommandsThroughTheRuntimeMakeOneToolAndLoadTheSceneOnce)
{
    const ScreenComponentFactories components;
    BehaviourTest::DragWorld world;
    // The runtime may have the module already, and it is added only where it is missing.
    if (!world.runtime->extensions().hasTool("ImeCandidate"))
        world.runtime->extensions().addModule(imeCandidateModule());
    auto* edit = world.add(world.contents, new UISingleLineEdit("Name"));
    world.activate();
    world.runtime->setKeyboardFocus(edit, false);
    // The candidate scene, in memory as if its content had been loaded.
    IScene* candidates = IScene::findOrCreateScene(NameAtomTable::intern(ImeCandidateScene::kContentGroup),
                                                   NameAtomTable::intern(ImeCandidateScene::kSceneName));
    auto* contents = new MGroup("Contents");
    candidates->AddChild(contents);
    auto* list = new UIListBox("CandidateLB");
    contents->AddChild(list, -1);
    contents->AddChild(new IVisualText("Status"), -1);

    // Each command carries the edit field it concerns, and each has to be taken by the runtime,
    // the unknown one included.
    auto send = [&](const char* text) {
        ToolCommand command(text, edit);
        EXPECT_TRUE(world.runtime->sendCommand(nullptr, command));
    };
    // Registering the module makes no tool. The first command does, so this check has to come
    // before it.
    EXPECT_EQ(world.runtime->findTool("ImeCandidate"), nullptr);
    send("ImeCandidate.Show");
    auto* tool = dynamic_cast<ImeCandidateTool*>(world.runtime->findTool("ImeCandidate"));
    ASSERT_NE(tool, nullptr);
    ImeCandidateScene* scene = tool->scene();
    ASSERT_NE(scene, nullptr);
    ISceneGraph* graph = scene->graph();
    EXPECT_NE(graph, nullptr);
    // Nothing is really loaded here, so the notice that the scene has arrived is sent by hand.
    // After it the tool's scene is bound to the nodes added above.
    world.runtime->notify(IRuntime::SceneNotification(NameAtomTable::intern("SceneLoaded"), world.runtime.get(),
                                                      candidates));
    EXPECT_TRUE(scene->bound());

    // The candidates are set on the field first, since the command only says that they changed.
    // Two entries with index 1 chosen give two rows with row 1 selected.
    edit->setCandidates({u"one", u"two"}, 1, 0, 5);
    send("ImeCandidate.CandidateChange");
    EXPECT_EQ(list->getNumberOfRows(), 2);
    EXPECT_EQ(list->selectedRow(), 1);
    // Hiding changes the shown state but keeps the tool, its scene and its graph, which the
    // comparisons at the end rely on.
    send("ImeCandidate.Hide");
    EXPECT_FALSE(tool->shown());
    send("ImeCandidate.Show");
    // An unknown command is taken without effect: the tool is still shown afterwards.
    send("ImeCandidate.Unknown");
    // The same tool, scene and graph: made and loaded once, shown again.
    EXPECT_EQ(world.runtime->findTool("ImeCandidate"), tool);
    EXPECT_EQ(tool->scene(), scene);
    EXPECT_EQ(scene->graph(), graph);
    EXPECT_TRUE(tool->shown());
    delete candidates;
}

} // namespace
