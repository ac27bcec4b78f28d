// The demo data folder's learning session as demo-data writes it: its curriculum
// loads through the definition-file parser with no problem and walks login ->
// Activity One -> Activity Two -> Log off; every class file it ships loads in the
// machine with the program's natives, each native it declares bound; and its scenes
// read back from the folder's store with their named nodes, each button's listener
// answered by a method of the scene's script class.
#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IActivityGraphDefinition.h"
#include "assets/AssetStore.h"
#include "assets/KeyAssetFile.h"
#include "assets/ResStorage.h"
#include "foundation/ConfigFile.h"
#include "foundation/IDir.h"
#include "natives/NativeBuilders.h"
#include "ovo/Interpreter.h"
#include "ovo/JClass.h"
#include "ovo/JClassLoader.h"
#include "ovo/NativeInterface.h"
#include "scenegraph/IListenerNode.h"
#include "scenegraph/IScene.h"
#include "scenegraph/ISceneGraphFactory.h"
#include "scenegraph/MGroup.h"
#include "supervisor/SupervisorNames.h"
#include "support/TempFolder.h"
#include "support/TestRuntime.h"
#include "ui/ScreenComponentFactories.h"
#include "visuals/VisualNodeFactories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace TW;

namespace {

// One demo data folder for the whole suite, made by the tool itself.
class DemoCurriculum : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TWTest::TempFolder>("tw-demo-");
        s_folder = *s_dir / "demo";
        const std::string command = std::string(TW_DEMO_DATA_TOOL) + " '" + s_folder + "' >/dev/null";
        s_made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override { ASSERT_TRUE(s_made) << "demo-data failed on " << s_folder; }

    static std::string path(const char* relative) { return s_folder + "/" + relative; }

    static std::unique_ptr<TWTest::TempFolder> s_dir;
    static std::string s_folder;
    static bool s_made;
};
std::unique_ptr<TWTest::TempFolder> DemoCurriculum::s_dir;
std::string DemoCurriculum::s_folder;
bool DemoCurriculum::s_made = false;

// The folder's store chain (its TW.Ini), entered as the program enters its data folder.
class DemoFolderStores {
public:
    explicit DemoFolderStores(const std::string& folder) : m_config(TWString(folder + "/TW.Ini"), 0)
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        m_ready = AssetStore::initialize(m_config, "Download");
    }
    ~DemoFolderStores()
    {
        AssetStore::deinitialize();
        std::filesystem::current_path(m_previous);
    }
    DemoFolderStores(const DemoFolderStores&) = delete;
    DemoFolderStores& operator=(const DemoFolderStores&) = delete;
    bool ready() const { return m_ready; }

private:
    ConfigFile m_config;
    std::filesystem::path m_previous;
    bool m_ready = false;
};

// The walk from a node as lines: flow nodes by type and name, a graph node with its
// definition and default start point (and the walk goes in there), an activity with
// its definition, the scene its action runs, its information and save point.
std::vector<std::string> demoWalkOf(CountedPointer<AGNode> node)
{
    std::vector<std::string> lines;
    std::set<const AGNode*> seen;
    while (node && seen.insert(node.get()).second) {
        if (node->IsGraph()) {
            const CountedPointer<IActivityGraphDefinition> definition =
                static_cast<IActivityGraph*>(node.get())->GetGraphDefinition();
            if (!definition) {
                lines.push_back("graph " + node->GetName().std() + " without a definition");
                break;
            }
            lines.push_back("graph " + node->GetName().std() + " " + definition->GetName().std() + " start " +
                            definition->GetDefaultStartPointName().std());
            node = definition->GetDefaultStartPoint();
            continue;
        }
        if (node->IsActivity()) {
            auto* activity = dynamic_cast<AActivityDefinition*>(node.get());
            const CountedPointer<AGDefinition> definition = activity->GetDefinition();
            auto* content = dynamic_cast<IActivityDefinition*>(definition.get());
            const CountedPointer<AGAction> action = content ? content->GetAction() : CountedPointer<AGAction>();
            const CountedPointer<IActivityInformation> info = activity->GetInformation();
            lines.push_back("activity " + node->GetName().std() + "|" +
                            (definition ? definition->GetName().std() : "-") + "|" +
                            (action ? action->kind().std() + " " + action->assignment().std() : "-") + "|" +
                            (info ? info->m_name.std() + " " + info->m_category.std() : "-") + "|" +
                            std::to_string(activity->GetSavePoint()));
            node = activity->GetFollower();
            continue;
        }
        lines.push_back(node->GetTypeName().std() + " " + node->GetName().std());
        std::vector<CountedPointer<AGNode>> followers;
        node->GetFollowers(followers);
        node = followers.empty() ? CountedPointer<AGNode>() : followers.front();
    }
    return lines;
}

ISceneGNode* demoNodeNamed(ISceneGNode* node, const std::string& name)
{
    if (!node)
        return nullptr;
    if (node->name().text() == name)
        return node;
    if (MGroup* group = node->asGroup())
        for (ISceneGNode* child : group->children())
            if (ISceneGNode* found = demoNodeNamed(child, name))
                return found;
    return nullptr;
}

} // namespace

TEST_F(DemoCurriculum, TheCurriculumLoadsWithNoProblemAndWalksToTheLogoff)
{
    registerSupervisorFactories();
    AGIniParser::Problems problems;
    const CountedPointer<AGNode> root =
        AGIniParser::LoadNode(TWString(path("curriculum/demo.ini")), "DemoStart", &problems);
    for (const TWString& problem : problems)
        ADD_FAILURE() << problem.std();
    ASSERT_TRUE(root);
    // Save point "A" is 1; graphs and activities take flow nodes as followers ("link").
    const std::vector<std::string> expected = {
        "start DemoStart",
        "graph DemoLesson Demo Lesson start LessonStart",
        "start LessonStart",
        "activity Activity1|Activity One|scene Main.Activity1|Activity One Teach|1",
        "link ",
        "activity Activity2|Activity Two|scene Main.Activity2|Activity Two Teach|1",
        "link ",
        "activity Logoff|Log off|scene Main.Logoff|Log off Teach|1",
        "stop ",
    };
    EXPECT_EQ(demoWalkOf(root), expected);
    releaseAGGraph(root);
}

TEST_F(DemoCurriculum, EveryClassLoadsAndEveryNativeItDeclaresIsBound)
{
    DemoFolderStores stores(s_folder);
    ASSERT_TRUE(stores.ready());
    const auto builders = installNativeBuilders();
    Interpreter vm;
    SceneTest::TestRuntime runtime;
    runtime.ovo = &vm;
    vm.start(&runtime);
    vm.loader().loadCoreClasses();
    std::size_t classes = 0, natives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TW_DEMO_CLASSES_DIR)) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        JClass* cls = vm.loader().LoadClassFile(NameAtomTable::intern(name), {});
        ASSERT_TRUE(cls);
        vm.loader().initClass(cls, {});
        ++classes;
        for (const auto& method : cls->m_methods) {
            if (!method->isNative())
                continue;
            ++natives;
            EXPECT_TRUE(vm.natives().find(cls->m_name, method->m_name))
                << "not bound: " << name << "." << method->m_name.text().std();
        }
    }
    EXPECT_GT(classes, 10u);
    EXPECT_GT(natives, 0u);
    vm.stop();
}

TEST_F(DemoCurriculum, TheScenesReadBackWithTheirNamedNodesAndTheirListenersAnswered)
{
    struct Row {
        const char* scene;
        std::vector<const char*> nodes;
        const char* listener;
    };
    const Row rows[] = {
        {"TarnwickLogin", {"LoginPanel", "UserName", "Password", "Buttons", "LogIn", "StatusLine", "StatusText"},
         "LogInListener"},
        {"Activity1", {"StagePanel", "Title", "Done"}, "DoneListener"},
        {"Activity2", {"StagePanel", "Title", "Done"}, "DoneListener"},
        {"Logoff", {"StagePanel", "Title", "LogOff"}, "LogOffListener"},
    };
    DemoFolderStores stores(s_folder);
    ASSERT_TRUE(stores.ready());
    const auto builders = installNativeBuilders();
    ISceneGraphFactory factory;
    const VisualNodeFactories visuals;
    const ScreenComponentFactories components;
    Interpreter vm;
    SceneTest::TestRuntime runtime;
    runtime.ovo = &vm;
    vm.start(&runtime);
    vm.loader().loadCoreClasses();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scene);
        IScene scene(r.scene);
        scene.setFactory(&factory);
        scene.setProjectName(NameAtomTable::intern("Main"));
        FileRef file;
        makeFileName(TWString("Main.") + r.scene, 1, AssetKinds::Scene, file);
        ResStorage in(file, false);
        ASSERT_TRUE(in.handle());
        ASSERT_TRUE(scene.LoadSceneFromStorage(in, nullptr));
        for (const char* name : r.nodes)
            EXPECT_TRUE(demoNodeNamed(scene.contentsGroup(), name)) << name;
        // The scene's script class bears its name.
        const std::string className = std::string("Main.") + r.scene;
        ASSERT_EQ(scene.classList().size(), 1u);
        EXPECT_EQ(scene.classList()[0].name.text().std(), className);
        auto* listener = dynamic_cast<IListenerNode*>(demoNodeNamed(scene.contentsGroup(), r.listener));
        ASSERT_TRUE(listener);
        // The button's clicks reach "<handler prefix>OnButton" of the script object.
        JClass* cls = vm.loader().LoadClassFile(NameAtomTable::intern(className), {});
        ASSERT_TRUE(cls);
        const TWString method = listener->handlerPrefix().text() + "OnButton";
        bool found = false;
        for (const JMethod* m : cls->m_methodTable)
            found = found || (m->m_name.text() == method && !m->isStatic());
        EXPECT_TRUE(found) << method.std() << " is not a method of " << className;
    }
    vm.stop();
}
