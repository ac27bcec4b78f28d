// The demo data folder's learning session as demo-data writes it: its curriculum
// loads through the definition-file parser with no problem and walks login ->
// Activity One -> Activity Two -> Log off; every class file it ships loads in the
// machine with the program's natives, each native it declares bound; and its scenes
// read back from the folder's store with their named nodes, each button shown by its
// state switch and answered by a method of the scene's script class.
#include "DemoFolder.h"

#include "activity/AActivityDefinition.h"
#include "activity/AGAction.h"
#include "activity/AGIniParser.h"
#include "activity/AGStream.h"
#include "activity/IActivityGraphDefinition.h"
#include "ovo/NativeInterface.h"
#include "supervisor/SupervisorNames.h"
#include "ui/UIBehaviors.h"
#include "visuals/ISwitchNode.h"

#include <set>
#include <vector>

using namespace TW;
using namespace DemoTest;

namespace {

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

class DemoCurriculum : public DemoWorldTest {};

} // namespace

TEST_F(DemoCurriculum, TheCurriculumLoadsWithNoProblemAndWalksToTheLogoff)
{
    registerSupervisorFactories();
    AGIniParser::Problems problems;
    const CountedPointer<AGNode> root =
        AGIniParser::LoadNode(TWString(demoPath("curriculum/demo.ini")), "DemoStart", &problems);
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
    std::size_t classes = 0, natives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TW_DEMO_CLASSES_DIR)) {
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        JClass* cls = world().scriptClass(name);
        ASSERT_TRUE(cls);
        ++classes;
        for (const auto& method : cls->m_methods) {
            if (!method->isNative())
                continue;
            ++natives;
            EXPECT_TRUE(world().vm.natives().find(cls->m_name, method->m_name))
                << "not bound: " << name << "." << method->m_name.text().std();
        }
    }
    EXPECT_GT(classes, 10u);
    EXPECT_GT(natives, 0u);
}

TEST_F(DemoCurriculum, TheScenesReadBackWithTheirNamedNodesAndTheirButtonsAnswered)
{
    struct Row {
        const char* scene;
        std::vector<const char*> nodes;
        std::vector<const char*> buttons;
    };
    const Row rows[] = {
        {"TarnwickLogin", {"LoginPanel", "UserName", "Password", "StatusLine", "StatusText"}, {"LogIn"}},
        {"Activity1", {"StagePanel", "Title", "Speaker", "Show", "Ball"}, {"Done"}},
        {"Activity2", {"StagePanel", "Title", "Question", "Answers", "Feedback"}, {"Check", "Done"}},
        {"Logoff", {"StagePanel", "Title"}, {"LogOff"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scene);
        const std::unique_ptr<IScene> scene = world().scene(r.scene);
        ASSERT_TRUE(scene);
        for (const char* name : r.nodes)
            EXPECT_TRUE(demoNodeNamed(scene->contentsGroup(), name)) << name;
        // The scene's script class bears its name.
        const std::string className = std::string("Main.") + r.scene;
        ASSERT_EQ(scene->classList().size(), 1u);
        EXPECT_EQ(scene->classList()[0].name.text().std(), className);
        JClass* cls = world().scriptClass(className);
        ASSERT_TRUE(cls);
        for (const char* button : r.buttons) {
            SCOPED_TRACE(button);
            // Its state switch shows a face for each state of its behaviour.
            auto* states =
                dynamic_cast<ISwitchNode*>(demoNodeNamed(demoNodeNamed(scene->contentsGroup(), button), "States"));
            ASSERT_TRUE(states);
            for (std::int32_t state = 0; state < 4; ++state)
                EXPECT_TRUE(states->FindChild(1, NameAtomTable::intern(UIButtonBehavior_FSM::stateChildName(state))))
                    << UIButtonBehavior_FSM::stateChildName(state);
            // Its firing reaches the method named after the behaviour, with the behaviour and the event.
            auto* behaviour = demoNode<UIButtonBehavior_FSM>(*scene, std::string(button) + "Button");
            ASSERT_TRUE(behaviour);
            const TWString method = behaviour->handlerPrefix().text();
            bool found = false;
            for (const JMethod* m : cls->m_methodTable)
                found = found || (m->m_name.text() == method && !m->isStatic());
            EXPECT_TRUE(found) << method.std() << " is not a method of " << className;
        }
    }
}
